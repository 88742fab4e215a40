// Setup jobs on a worker thread and the model functions that start, poll
// and finish them.
#include "launcher/launcher_setup_jobs.h"

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_toolchain.h"
#include "platform/process.h"

namespace {

// The job record: written by the worker under `lock`, read by the poll.
struct JobRecord {
    // Guards what the worker and the UI thread share. The worker itself never touches `running`;
    // the start, the poll and the close change it.
    std::mutex lock;
    std::thread worker;
    bool running = false;  // a job was started and not yet collected
    // Also set when the body threw a std::exception, so the poll collects that job as a failed
    // one.
    bool ended = false;    // the body returned
    float progress = -1.0f;
    std::string status;
    SetupJobResult result;
    std::vector<PlatformProcess *> children;
    // Atomic so that cancelled() can read it from inside a long body without taking the lock.
    std::atomic<bool> cancel{false};
};

// One record serves the whole process, which is why a single job can run at a time. Destroying a
// std::thread that is still joinable terminates the program, so launcher_setup_jobs_close has to
// join a running worker before static objects are destroyed at exit.
JobRecord &job()
{
    static JobRecord r;
    return r;
}

void copy_into(char *dst, size_t cap, const std::string &s) { launcher_copy_text(dst, cap, s.c_str()); }

const RecompLauncherCGameInfo *gi(const LauncherModel *m) { return m ? m->game_info : nullptr; }

// Runs a host hook (path, err, progress) and turns its answer into a result.
SetupJobResult run_hook(RecompLauncherSetupHookFn hook, const std::string &path, SetupJobContext &ctx,
                        const char *fallback_error)
{
    SetupJobResult r;
    // Starts empty so that a hook which fails without writing a message gets the fallback text. A
    // nonzero return from the hook means success.
    char err[256] = "";
    r.ok = hook(path.c_str(), err, sizeof err, launcher_setup_job_progress, &ctx) != 0;
    if (!r.ok)
        r.error = err[0] ? err : fallback_error;
    return r;
}

// Generate, then rebuild when the host can: a relaunch of the new program.
void start_generate_job(LauncherModel *m, const std::string &source, const char *status)
{
    // The hooks and paths are copied out of the model here and captured by value, so the worker
    // never reads the model while the UI thread changes it.
    RecompLauncherSetupHookFn gen = m->game_info->setup_generate, rebuild = m->game_info->setup_rebuild;
    const std::string bios = m->settings.bios_path;
    launcher_setup_job_start(m, "Generate & rebuild", status, [gen, rebuild, source, bios](SetupJobContext &ctx) {
        ctx.bios = bios;
        SetupJobResult r = run_hook(gen, source, ctx, "Generating the sources failed.");
        r.generated = r.ok;
        if (r.ok && rebuild) {
            // This replaces the whole result of the first hook, so `generated` has to be set again
            // afterwards. Without a rebuild hook the job ends after generating and asks for no
            // relaunch.
            r = run_hook(rebuild, source, ctx, "The rebuild failed.");
            r.generated = true;
            r.relaunch = r.ok;
        }
        if (r.ok)
            r.status = "Build ready.";
        return r;
    });
}

}  // namespace

void SetupJobContext::progress(float fraction, const char *text)
{
    JobRecord &j = job();
    std::lock_guard<std::mutex> g(j.lock);
    j.progress = fraction;
    // A null text moves the progress and leaves the last status line standing.
    if (text)
        j.status = text;
}

void SetupJobContext::track(PlatformProcess *process)
{
    JobRecord &j = job();
    std::lock_guard<std::mutex> g(j.lock);
    if (process)
        j.children.push_back(process);
    // Covers a child that is registered after launcher_setup_jobs_close has gone through the list.
    // Both take the lock, so a child is either in the list when the close kills its members or
    // meets the cancel flag here.
    if (j.cancel.load())
        platform_process_kill(process);
}

void SetupJobContext::untrack(PlatformProcess *process)
{
    JobRecord &j = job();
    std::lock_guard<std::mutex> g(j.lock);
    // Call this before closing the process, as the tool-chain download does; otherwise a closing
    // launcher could kill through a handle that is already closed. A process that is not in the
    // list changes nothing.
    j.children.erase(std::remove(j.children.begin(), j.children.end(), process), j.children.end());
}

bool SetupJobContext::cancelled() const { return job().cancel.load(); }

void launcher_setup_job_progress(void *user, float fraction, const char *text)
{
    if (user)
        static_cast<SetupJobContext *>(user)->progress(fraction, text);
}

bool launcher_setup_job_start(LauncherModel *m, const char *title, const char *status,
                              std::function<SetupJobResult(SetupJobContext &)> body)
{
    JobRecord &j = job();
    // Both flags are tested: job_busy belongs to the model passed in, `running` to the
    // process-wide record, so a second model cannot start a job beside the first.
    if (!m || m->job_busy || j.running)
        return false;
    // Assigning a new thread to one that is still joinable would terminate the program.
    if (j.worker.joinable())
        j.worker.join();
    {
        // The record is reset before the thread exists, so the worker's first progress report
        // cannot be overwritten. Clearing `cancel` here also lets a job start after an earlier
        // close.
        std::lock_guard<std::mutex> g(j.lock);
        j.running = true;
        j.ended = false;
        j.progress = -1.0f;
        j.status = status ? status : "";
        j.result = SetupJobResult{};
        j.children.clear();
        j.cancel = false;
    }
    // The model is marked busy on the calling thread; the thread started below receives no pointer
    // to it, and the poll brings the results back.
    m->job_busy = 1;
    m->job_progress = -1.0f;
    m->job_indeterminate = 0.0f;
    launcher_copy_text(m->job_title, sizeof m->job_title, title);
    launcher_copy_text(m->setup_status, sizeof m->setup_status, status);
    m->setup_error[0] = '\0';
    j.worker = std::thread([body = std::move(body)]() {
        SetupJobContext ctx;
        SetupJobResult r;
        // An exception that leaves a thread's function terminates the program, so a std::exception
        // becomes a failed result carrying its text.
        try {
            r = body(ctx);
        } catch (const std::exception &e) {
            r.ok = false;
            r.error = e.what();
        }
        JobRecord &rec = job();
        // The result and `ended` change under one lock, so a poll that sees `ended` also sees the
        // complete result.
        std::lock_guard<std::mutex> g(rec.lock);
        rec.result = std::move(r);
        rec.ended = true;
    });
    return true;
}

void launcher_setup_jobs_close()
{
    JobRecord &j = job();
    {
        std::lock_guard<std::mutex> g(j.lock);
        // The flag goes up before the kills, so a body that survives the loss of its child can
        // notice through cancelled() and stop.
        j.cancel = true;
        for (PlatformProcess *p : j.children)
            platform_process_kill(p);
    }
    // Joined without the lock: the worker needs it to report progress, untrack its child and store
    // its result, and would otherwise wait forever for the thread that waits for it.
    if (j.worker.joinable())
        j.worker.join();
    std::lock_guard<std::mutex> g(j.lock);
    j.running = false;
    j.children.clear();
}

void launcher_model_poll_prepare_disc(LauncherModel *m)
{
    if (!m || !m->job_busy)
        return;
    // Advances per call, not per second: the value runs from 0 to 1 in about 50 polls and then
    // starts again.
    m->job_indeterminate += 0.02f;
    if (m->job_indeterminate > 1.0f)
        m->job_indeterminate = 0.0f;
    JobRecord &j = job();
    SetupJobResult r;
    {
        std::lock_guard<std::mutex> g(j.lock);
        m->job_progress = j.progress;
        copy_into(m->setup_status, sizeof m->setup_status, j.status);
        // While the job runs, just the progress and the status line reach the model.
        if (!j.ended)
            return;
        r = j.result;
        j.running = false;
    }
    // The lock is released before joining. The worker has stored its result by now, so this waits
    // at most for the thread to return.
    if (j.worker.joinable())
        j.worker.join();
    m->job_busy = 0;
    if (r.ok) {
        // An empty success text leaves the job's last progress line on show.
        if (!r.status.empty())
            copy_into(m->setup_status, sizeof m->setup_status, r.status);
        m->setup_error[0] = '\0';
        // Setting the same game again is skipped; a path differs here when disc preparation wrote
        // a new image.
        if (!r.game_path.empty() && r.game_path != m->game_file_path)
            launcher_model_set_rom(m, r.game_path.c_str());
        if (r.relaunch)
            m->action = LAUNCHER_ACTION_RELAUNCH;
        if (r.generated)
            m->sources_generated = 1;
        // The version string doubles as the sign that this was a tool-chain job; other jobs leave
        // it empty and these fields untouched.
        if (!r.toolchain.empty()) {
            m->toolchain_ready = 1;
            m->toolchain_passed = 1;
            m->toolchain_update_available = 0;
            launcher_copy_text(m->toolchain_installed_version, sizeof m->toolchain_installed_version,
                               r.toolchain.c_str());
        }
    } else {
        // The error says what failed; the job's last progress line is no
        // status of the outcome.
        m->setup_status[0] = '\0';
        copy_into(m->setup_error, sizeof m->setup_error, r.error.empty() ? "The setup job failed." : r.error);
    }
    // Runs after failures too, so the BIOS state is looked at again whatever the job managed to
    // do.
    launcher_model_refresh_bios(m);
}

// ---- Starting the jobs.

bool launcher_model_setup_media_confirm_only(const LauncherModel *m)
{
    const RecompLauncherCGameInfo *g = gi(m);
    // Needs a host that can prepare or generate, and sources that are already there.
    return g && !m->sources_missing && (g->prepare_disc || g->setup_generate);
}

void launcher_model_start_prepare_disc(LauncherModel *m, const char *path)
{
    const RecompLauncherCGameInfo *g = gi(m);
    if (!g || m->job_busy || !path || !path[0] || (!g->prepare_disc && !g->setup_generate))
        return;
    // The path may be the model's own buffer, when the current game is confirmed again; the
    // comparison then skips the set.
    if (std::strcmp(path, m->game_file_path) != 0)
        launcher_model_set_rom(m, path);
    // Written before the job starts, so the choice is stored whether or not the job succeeds.
    lm_persist_setup_sidecars(m);
    const std::string source = path;
    // Disc preparation wins when the host offers both hooks; generation is then not started from
    // here.
    if (g->prepare_disc) {
        RecompLauncherPrepareDiscFn fn = g->prepare_disc;
        launcher_setup_job_start(m, "Preparing disc image", "Preparing disc image\xE2\x80\xA6",
                                 [fn, source](SetupJobContext &) {
                                     SetupJobResult r;
                                     char out[512] = "", err[256] = "";
                                     r.ok = fn(source.c_str(), out, sizeof out, err, sizeof err) != 0;
                                     if (r.ok) {
                                         // The hook's output path travels in the result, and the
                                         // poll makes it the model's game file on the UI thread.
                                         r.game_path = out;
                                         r.status = "Disc image ready.";
                                     } else {
                                         r.error = err[0] ? err : "The disc image could not be prepared.";
                                     }
                                     return r;
                                 });
        return;
    }
    start_generate_job(m, source, "Generating sources\xE2\x80\xA6");
}

// This definition takes the place of the weak, empty one in launcher_seams.cpp when both are
// linked. A host that can prepare the BIOS itself gets that job; otherwise the sources are
// generated again with the BIOS path from the settings, which start_generate_job picks up.
void launcher_model_setup_start_bios_regen(LauncherModel *m)
{
    if (!m || launcher_model_setup_bios_regen_blocker(m))
        return;
    const RecompLauncherCGameInfo *g = gi(m);
    if (launcher_model_bios_prepare_available(m)) {
        RecompLauncherBiosPrepareFn fn = g->bios_prepare;
        // Copied because the worker may still need these strings after the settings have changed.
        const std::string bios = m->settings.bios_path;
        const std::string done = g->bios_prepare_done ? g->bios_prepare_done : "BIOS ready.";
        launcher_setup_job_start(m, launcher_model_bios_prepare_title(m),
                                 g->bios_prepare_progress ? g->bios_prepare_progress : "Preparing BIOS\xE2\x80\xA6",
                                 [fn, bios, done](SetupJobContext &ctx) {
                                     SetupJobResult r;
                                     char err[256] = "";
                                     r.ok = fn(bios.c_str(), err, sizeof err, launcher_setup_job_progress, &ctx) != 0;
                                     if (r.ok)
                                         r.status = done;
                                     else
                                         r.error = err[0] ? err : "The BIOS could not be prepared.";
                                     return r;
                                 });
        return;
    }
    lm_persist_setup_sidecars(m);
    start_generate_job(m, m->game_file_path, "Generating sources for the chosen BIOS\xE2\x80\xA6");
}

// ---- Finishing setup and the tool-chain step.

bool launcher_model_can_finish_setup(const LauncherModel *m)
{
    if (!m || m->job_busy || !m->game_file_chosen || !m->game_file_path[0])
        return false;
    if (launcher_model_bios_applies(m) && !m->bios_usable)
        return false;
    // Counts matter from two discs up: with three discs and two ready, setup cannot finish.
    const int discs = launcher_model_disc_count(m);
    if (discs > 1 && launcher_model_discs_ready_count(m) < discs)
        return false;
    if (m->sources_missing && !m->sources_generated)
        return false;
    // Media other than discs skip this block. Netplay asks for more than an accepted verdict: the
    // track layout has to be right as well.
    if (m->disc_media) {
        if (m->disc_verdict != 1 && m->disc_verdict != 2)
            return false;
        if (m->netplay && !m->disc_track_layout_ok)
            return false;
    }
    return true;
}

void launcher_model_finish_setup(LauncherModel *m)
{
    // Tested again here, so a caller that did not ask first cannot close the wizard early.
    if (!launcher_model_can_finish_setup(m))
        return;
    lm_persist_setup_sidecars(m);
    m->setup_wizard_open = 0;
    m->setup_status[0] = '\0';
    m->setup_error[0] = '\0';
}

bool launcher_model_can_advance_toolchain(const LauncherModel *m)
{
    if (!m || m->job_busy)
        return false;
    if (!m->toolchain_applies)
        return true;
    // An installed tool chain is enough if no update waits or the user declined it. With an update
    // pending, the last line decides whether there is a source to install from.
    if (m->toolchain_ready && (!m->toolchain_update_available || m->toolchain_update_skipped))
        return true;
    return m->toolchain_auto_download || m->toolchain_zip[0];
}

void launcher_model_skip_toolchain_update(LauncherModel *m)
{
    if (!m || !m->toolchain_update_available)
        return;
    // Remembering the refusal makes launcher_model_start_ensure_toolchain accept the installed
    // version later instead of installing the update.
    m->toolchain_update_skipped = 1;
    m->toolchain_passed = 1;
    launcher_copy_text(m->setup_status, sizeof m->setup_status,
                       "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
}

// Goes through the same cases as launcher_model_can_advance_toolchain: nothing needed, installed
// version good enough, or an install job. The first two pass the step at once; the third passes it
// when the poll collects a successful job.
void launcher_model_start_ensure_toolchain(LauncherModel *m)
{
    if (!m || m->job_busy)
        return;
    if (!m->toolchain_applies) {
        m->toolchain_passed = 1;
        return;
    }
    if (m->toolchain_ready && (!m->toolchain_update_available || m->toolchain_update_skipped)) {
        m->toolchain_passed = 1;
        char text[256];
        std::snprintf(text, sizeof text, "Using the installed toolchain (%s).", m->toolchain_installed_version);
        launcher_copy_text(m->setup_status, sizeof m->setup_status, text);
        return;
    }
    if (!m->toolchain_auto_download && !m->toolchain_zip[0])
        return;
    const RecompLauncherCGameInfo *g = gi(m);
    LauncherToolchainPack pack;
    // Null host strings become empty ones, since building a std::string from null is undefined;
    // the installer refuses an empty version.
    pack.url = g && g->toolchain_pack_url ? g->toolchain_pack_url : "";
    pack.version = g && g->toolchain_version ? g->toolchain_version : "";
    pack.sha256 = g && g->toolchain_sha256 ? g->toolchain_sha256 : "";
    // An empty path tells the installer to download, so automatic download takes precedence over a
    // ZIP the user chose.
    const std::string zip = m->toolchain_auto_download ? std::string() : std::string(m->toolchain_zip);
    launcher_setup_job_start(m, "Build tools", "Installing the portable toolchain\xE2\x80\xA6",
                             [pack, zip](SetupJobContext &ctx) {
                                 SetupJobResult r;
                                 r.ok = launcher_toolchain_install(pack, zip, &r.error, &ctx);
                                 if (r.ok) {
                                     r.status = "Toolchain ready.";
                                     // Not empty on success, because the installer refuses an
                                     // empty version; the poll relies on that to mark the tool
                                     // chain ready.
                                     r.toolchain = pack.version;
                                 }
                                 return r;
                             });
}

void launcher_model_start_fmv_optimize(LauncherModel *m)
{
    const RecompLauncherCGameInfo *g = gi(m);
    if (!g || !g->setup_fmv_optimize || m->job_busy || !m->game_file_chosen || !m->game_file_path[0])
        return;
    RecompLauncherSetupHookFn fmv = g->setup_fmv_optimize;
    const std::string source = m->game_file_path;
    launcher_setup_job_start(m, "Optimize FMV Playback", "Training on the intro FMV\xE2\x80\xA6",
                             [fmv, source](SetupJobContext &ctx) {
                                 SetupJobResult r = run_hook(fmv, source, ctx, "The FMV optimization failed.");
                                 // Success asks for a relaunch but does not set `generated`, so
                                 // the model's record of generated sources stays as it was.
                                 r.relaunch = r.ok;
                                 return r;
                             });
}
