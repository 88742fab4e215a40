// Setup jobs: disc preparation, generate and rebuild, BIOS preparation,
// each on a worker thread of its own. The worker writes only the job
// record, under the job lock; launcher_model_poll_prepare_disc copies it
// into the model on the UI thread. One job at a time: a start while one is
// busy does nothing. Closing the launcher kills the process groups the job
// started and joins its worker.
#pragma once

#include <functional>
#include <string>

struct LauncherModel;
struct PlatformProcess;

// What a job's body reports back (read by the poll once the job ended).
struct SetupJobResult {
    bool ok = false;
    std::string error;      // the setup error message on failure
    std::string status;     // the setup status message on success
    std::string game_path;  // a new game file (empty: unchanged)
    bool relaunch = false;  // the program was rebuilt: relaunch it
    bool generated = false; // the game's sources were generated
    std::string toolchain;  // the tool chain version now installed
};

// The worker's side of a running job.
struct SetupJobContext {
    // Progress 0..1 (negative: unknown) and one status line.
    void progress(float fraction, const char *text);
    // Children the job starts: killed when the launcher closes meanwhile.
    void track(PlatformProcess *process);
    void untrack(PlatformProcess *process);
    // True once the launcher is closing (a long body should stop).
    bool cancelled() const;
    // The BIOS a generate job builds in (empty: OpenBIOS).
    std::string bios;
};

// Starts `body` on the worker when no job is busy and marks the model busy
// with `title` and `status`; false when a job was already running.
bool launcher_setup_job_start(LauncherModel *model, const char *title, const char *status,
                              std::function<SetupJobResult(SetupJobContext &)> body);
// Kills the running job's process groups and joins its worker (nothing
// without a job). The window calls it when it closes.
void launcher_setup_jobs_close();
// The progress callback handed to the host's hooks (user: the context).
void launcher_setup_job_progress(void *user, float fraction, const char *text);
