// Setup jobs with fake hooks: what the poll copies, the indeterminate
// value, results and failures, one job at a time, and closing the
// launcher while a job's child waits for input.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "launcher/launcher_setup_jobs.h"
#include "platform/process.h"
#include "tests/support/launcher_harness.h"
#include "tests/support/scoped_temp_cwd.h"

namespace {

// Shared between the test thread and the job's worker thread. Each test resets the ones it uses
// before starting a job, since values survive from one test to the next.
std::atomic<bool> g_release{false};
std::atomic<int> g_generate_calls{0};
std::atomic<int> g_rebuild_calls{0};
std::atomic<int> g_child_pid{0};
// A plain int will do because the tests write it only while no job runs. 1 means success; another
// value becomes the status in the error text.
int g_generate_exit = 1;

// Reports "step i" with fraction i / 50, then waits for the test.
int counting_generate(const char *, char *err, size_t err_size, RecompLauncherProgressFn progress, void *user)
{
    ++g_generate_calls;
    for (int i = 0; i < 50; ++i) {
        const std::string s = "step " + std::to_string(i);
        progress(user, i / 50.0f, s.c_str());
    }
    // Holds the job busy after its last report until the test sets g_release. A test that sets it
    // beforehand lets the worker run straight through.
    while (!g_release.load())
        std::this_thread::yield();
    // With g_generate_exit at 2, err becomes "generator exited with status 2" and the hook returns
    // 0, the failure result.
    if (g_generate_exit != 1)
        std::snprintf(err, err_size, "generator exited with status %d", g_generate_exit);
    return g_generate_exit == 1;
}

// Also stands in as the FMV optimize hook, so g_rebuild_calls counts those runs too.
int ok_rebuild(const char *, char *, size_t, RecompLauncherProgressFn progress, void *user)
{
    ++g_rebuild_calls;
    progress(user, 1.0f, "[2/2] Linking CXX executable bin/korvantel");
    return 1;
}

// Starts a child that waits for input, then waits for the child.
int blocked_generate(const char *, char *, size_t, RecompLauncherProgressFn, void *user)
{
    PlatformProcessOptions o;
    // Nothing is ever written to this pipe, so cat blocks on its read until it is killed.
    o.pipe_stdin = true;
    PlatformProcess *p = platform_process_spawn(std::vector<std::string>{"cat"}, o);
    if (!p)
        return 0;
    SetupJobContext *ctx = static_cast<SetupJobContext *>(user);
    // Tracking lets launcher_setup_jobs_close() reach the child. The pid is published only
    // afterwards, so a test that sees it non-zero knows the child is already tracked.
    ctx->track(p);
    g_child_pid = platform_process_pid(p);
    int status = 0;
    platform_process_wait(p, -1, &status);
    // Untracked before the handle is closed, so the context never holds a closed process.
    ctx->untrack(p);
    platform_process_close(p);
    return 0;
}

// Writes game.cue into the current folder, so a ScopedTempCwd has to be declared before it; it is
// then also destroyed first, ending the worker while the folder still exists.
struct JobGame : HarnessGame {
    JobGame(RecompLauncherSetupHookFn gen, RecompLauncherSetupHookFn rebuild)
    {
        std::FILE *f = std::fopen("game.cue", "wb");
        std::fputs("FILE x", f);
        std::fclose(f);
        info.setup_generate = gen;
        info.setup_rebuild = rebuild;
        launcher_model_init(&m, &settings, &info, "", "game.cue");
    }
    ~JobGame() { launcher_setup_jobs_close(); }
};

// Polls until the job ended (no timing: the worker is released first).
void poll_until_idle(LauncherModel &m)
{
    // The worker's outcome reaches the model through the poll, so waiting without polling would
    // never see job_busy drop.
    while (m.job_busy) {
        launcher_model_poll_prepare_disc(&m);
        std::this_thread::yield();
    }
}

}  // namespace

TEST(LauncherSetupJobs, PollCopiesWhatTheWorkerWroteAndResultsArrive)
{
    ScopedTempCwd tmp;
    g_release = false;
    g_generate_calls = g_rebuild_calls = 0;
    g_generate_exit = 1;
    JobGame g(counting_generate, ok_rebuild);
    LauncherModel &m = g.m;
    launcher_model_start_prepare_disc(&m, "game.cue");
    ASSERT_TRUE(m.job_busy);
    EXPECT_FLOAT_EQ(m.job_progress, -1.0f);
    EXPECT_STREQ(m.setup_error, "");

    // A second start while busy does nothing.
    launcher_model_start_prepare_disc(&m, "other.cue");
    // The refused start must leave the model untouched, its path included.
    EXPECT_STREQ(m.game_file_path, "game.cue");

    // Every polled status is one the worker wrote, with its own fraction.
    std::set<std::string> seen;
    bool wrapped = false;
    float last = 0.0f;
    for (int i = 0; i < 200; ++i) {
        launcher_model_poll_prepare_disc(&m);
        const std::string s = m.setup_status;
        seen.insert(s);
        if (s.rfind("step ", 0) == 0) {
            // Skips the five characters of "step ": "step 7" gives 7 and must come with 7 / 50 =
            // 0.14. Text from one report paired with the fraction of another would fail here.
            const int n = std::atoi(s.c_str() + 5);
            EXPECT_FLOAT_EQ(m.job_progress, n / 50.0f) << s;
        } else {
            EXPECT_EQ(s, "Generating sources\xE2\x80\xA6");
            EXPECT_FLOAT_EQ(m.job_progress, -1.0f);
        }
        // A value lower than at the previous poll has started over, so the 200 polls must carry it
        // past 1 at least once.
        if (m.job_indeterminate < last)
            wrapped = true;
        EXPECT_LE(m.job_indeterminate, 1.0f);
        last = m.job_indeterminate;
        std::this_thread::yield();
    }
    EXPECT_TRUE(wrapped) << "the indeterminate value starts over above 1";
    EXPECT_TRUE(m.job_busy) << "the worker still waits";
    // "step 49" is the last report before the worker parks, so it stays readable until the
    // release; after that the rebuild's reports replace it.
    while (std::string(m.setup_status) != "step 49")
        launcher_model_poll_prepare_disc(&m);

    g_release = true;
    poll_until_idle(m);
    EXPECT_EQ(g_generate_calls.load(), 1) << "the second start never ran";
    EXPECT_EQ(g_rebuild_calls.load(), 1);
    EXPECT_EQ(m.action, LAUNCHER_ACTION_RELAUNCH);
    EXPECT_STREQ(m.setup_status, "Build ready.");
    EXPECT_STREQ(m.setup_error, "");
    EXPECT_TRUE(seen.count("step 0") || seen.count("Generating sources\xE2\x80\xA6"));
}

TEST(LauncherSetupJobs, GeneratorFailureIsTheSetupError)
{
    ScopedTempCwd tmp;
    g_release = true;
    g_generate_calls = g_rebuild_calls = 0;
    g_generate_exit = 2;
    JobGame g(counting_generate, ok_rebuild);
    LauncherModel &m = g.m;
    launcher_model_start_prepare_disc(&m, "game.cue");
    poll_until_idle(m);
    EXPECT_STREQ(m.setup_error, "generator exited with status 2");
    // A failed generate ends the job before the rebuild hook is called.
    EXPECT_EQ(g_rebuild_calls.load(), 0);
    EXPECT_EQ(m.action, LAUNCHER_ACTION_NONE);
    // A new job may start afterwards.
    g_generate_exit = 1;
    launcher_model_start_prepare_disc(&m, "game.cue");
    EXPECT_TRUE(m.job_busy);
    EXPECT_STREQ(m.setup_error, "") << "a new job empties the error";
    poll_until_idle(m);
    EXPECT_EQ(g_generate_calls.load(), 2);
}

TEST(LauncherSetupJobs, ClosingEndsAChildWaitingForInput)
{
    ScopedTempCwd tmp;
    // Zero means no child yet; a pid left from an earlier run would end the wait below too soon.
    g_child_pid = 0;
    JobGame g(blocked_generate, nullptr);
    LauncherModel &m = g.m;
    launcher_model_start_prepare_disc(&m, "game.cue");
    ASSERT_TRUE(m.job_busy);
    while (g_child_pid.load() == 0)
        std::this_thread::yield();
    const int pid = g_child_pid.load();
    // Signal 0 delivers nothing and only asks whether the process exists. A killed child that
    // nobody has waited for still counts as existing, so the failing call after the close proves
    // it was reaped as well.
    EXPECT_EQ(kill(pid, 0), 0) << "the child runs";
    launcher_setup_jobs_close();  // kills the group and joins the worker
    EXPECT_NE(kill(pid, 0), 0) << "the child was ended and reaped";
    launcher_model_poll_prepare_disc(&m);
    EXPECT_FALSE(m.job_busy);
}

TEST(LauncherSetupJobs, FmvOptimizeRunsAfterItsConfirmation)
{
    ScopedTempCwd tmp;
    g_rebuild_calls = 0;
    JobGame g(nullptr, nullptr);
    // Set after launcher_model_init(), so the model has to look the hook up through info when
    // asked, not keep a copy from its start.
    g.info.setup_fmv_optimize = ok_rebuild;
    LauncherModel &m = g.m;
    launcher_model_request_pgo_optimize(&m);
    ASSERT_TRUE(m.pgo_confirm_open);
    launcher_model_pgo_confirm_cancel(&m);
    EXPECT_FALSE(m.job_busy) << "cancelled: nothing runs";
    launcher_model_request_pgo_optimize(&m);
    launcher_model_pgo_confirm_accept(&m);
    ASSERT_TRUE(m.job_busy);
    // The hook may already have returned, but job_busy stays set until the next poll, so this
    // request meets a busy model whatever the thread timing.
    launcher_model_request_pgo_optimize(&m);
    EXPECT_FALSE(m.pgo_confirm_open) << "not while a job runs";
    poll_until_idle(m);
    EXPECT_EQ(g_rebuild_calls.load(), 1);
    EXPECT_EQ(m.action, LAUNCHER_ACTION_RELAUNCH);
}
