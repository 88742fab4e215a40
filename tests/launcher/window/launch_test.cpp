// PLAY and the launch commit in real frames: a recording mod provider
// answers commit, error and the preparation step.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/launcher_harness.h"
#include "tests/support/scoped_temp_cwd.h"

namespace fs = std::filesystem;

namespace {

// What the provider does and what it saw.
struct Recorder {
    // Nonzero means the commit succeeded; 0 makes the launcher ask rec_error for the text.
    int commit_result = 1;
    // 1 means ready to start, 0 means a full commit is needed first, and 2 is a failure.
    int quick_result = 1;
    enum Throw { NONE, STD, OTHER } quick_throws = NONE;
    const char *error = "";
    bool push_quit_in_commit = false;
    // Atomic because the commit may run on the launcher's worker thread while other threads use
    // the recorder.
    std::atomic<int> commits{0};
    std::atomic<bool> committed{false};
    int quicks = 0;
    std::atomic<bool> commit_off_ui_thread{false};
    std::thread::id ui_thread;
    std::string path;
};
// The callbacks ignore their context argument and reach the current test's recorder through this
// pointer. SetUp sets it and TearDown clears it, so they may run only in between.
Recorder *s_rec = nullptr;

int rec_commit(void *, const char *path)
{
    s_rec->path = path;
    s_rec->commit_off_ui_thread = std::this_thread::get_id() != s_rec->ui_thread;
    ++s_rec->commits;
    if (s_rec->push_quit_in_commit) {
        // The window is closed while the commit runs: wait until the UI
        // thread has taken the close from the queue.
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
        // This would spin forever on the UI thread, which could not then empty its own queue. The
        // flag is therefore combined with quick(0), which moves the commit to the worker.
        while (SDL_HasEvent(SDL_QUIT))
            std::this_thread::yield();
    }
    s_rec->committed = s_rec->commit_result != 0;
    return s_rec->commit_result;
}
const char *rec_error(void *) { return s_rec->error; }
// Counts the call before it may throw. With quick(0) the first answer is 0, the commit then sets
// `committed`, and a later call answers 1, so the launch can go on.
int rec_quick(void *, const char *)
{
    ++s_rec->quicks;
    if (s_rec->quick_throws == Recorder::STD)
        throw std::runtime_error("manifest vanished");
    // An int is not a std::exception and carries no text, so the launcher has to supply its own
    // message.
    if (s_rec->quick_throws == Recorder::OTHER)
        throw 7;
    // A selection that was committed is in force.
    return s_rec->quick_result == 0 && s_rec->committed ? 1 : s_rec->quick_result;
}
// The same token on each call, so a changed token cannot be the cause of a repeated check.
uint64_t rec_token(void *) { return 42; }

class LaunchTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(h.ok());
        disc = (fs::current_path() / "game.cue").string();
        std::ofstream(disc) << "FILE \"game.bin\" BINARY\n";
        harness_model(m, info, settings, disc.c_str());
        rec.ui_thread = std::this_thread::get_id();
        s_rec = &rec;
        provider.commit = rec_commit;
        provider.error = rec_error;
    }
    void TearDown() override { s_rec = nullptr; }
    // Adds the preparation step to the provider. Without this call its fields stay zero, and PLAY
    // commits synchronously on the UI thread.
    void quick(int result)
    {
        provider.quick_commit_enabled = 1;
        provider.quick_commit = rec_quick;
        provider.quick_commit_token = rec_token;
        rec.quick_result = result;
    }
    // The provider is attached here rather than in SetUp, so a test can also run without one. The
    // result is 1 when the game starts and 2 when the run ends otherwise.
    int play()
    {
        m.mod_provider = &provider;
        return h.run(m, "wait 2; click play; wait 3");
    }

    // Declared before the harness, so the temporary folder is current when the launcher starts and
    // is removed last.
    ScopedTempCwd tmp;
    LauncherHarness h;
    LauncherModel m;
    RecompLauncherCGameInfo info;
    RecompLauncherCSettings settings;
    RecompLauncherCModProvider provider{};
    Recorder rec;
    std::string disc;
};

}  // namespace

TEST_F(LaunchTable, WithoutAProviderPlayStartsAtOnce)
{
    EXPECT_EQ(h.run(m, "wait 2; click play; wait 3"), 1);
    EXPECT_EQ(m.view, 0);
}

TEST_F(LaunchTable, SynchronousCommitOnTheUiThread)
{
    EXPECT_EQ(play(), 1);
    EXPECT_EQ(rec.commits, 1);
    EXPECT_FALSE(rec.commit_off_ui_thread);
    EXPECT_EQ(rec.path, disc);
    EXPECT_EQ(m.mod_message[0], '\0');
}

TEST_F(LaunchTable, FailedCommitOpensTheModsViewWithItsText)
{
    for (const char *error : {"Feature X needs a newer disc", ""}) {
        rec.commits = 0;
        rec.commit_result = 0;
        rec.error = error;
        // The previous pass ended in view 4, so the model is put back before PLAY is clicked
        // again.
        launcher_model_set_view(&m, 0);
        m.action = 0;
        EXPECT_EQ(play(), 2);  // the script ran out: nothing started
        EXPECT_EQ(rec.commits, 1);
        EXPECT_EQ(m.view, 4);
        // An empty provider text is replaced by the general message, so the Mods view never opens
        // without a reason.
        EXPECT_STREQ(m.mod_message, error[0] ? error : "The mod operation failed.");
    }
}

TEST_F(LaunchTable, QuickCommitReadyStartsWithoutACommit)
{
    quick(1);
    EXPECT_EQ(play(), 1);
    EXPECT_EQ(rec.commits, 0);
}

TEST_F(LaunchTable, QuickCommitNeedingACommitRunsItOnTheWorker)
{
    quick(0);
    EXPECT_EQ(play(), 1);
    EXPECT_EQ(rec.commits, 1);
    EXPECT_TRUE(rec.commit_off_ui_thread);
}

TEST_F(LaunchTable, WorkerCommitFailureOpensTheModsView)
{
    quick(0);
    rec.commit_result = 0;
    rec.error = "disc changed";
    // A failure on the worker has to reach the player in the same way as one on the UI thread:
    // nothing starts, and the Mods view shows the provider's text.
    EXPECT_EQ(play(), 2);
    EXPECT_EQ(m.view, 4);
    EXPECT_STREQ(m.mod_message, "disc changed");
}

TEST_F(LaunchTable, QuickCommitFailuresAndExceptions)
{
    const struct {
        int result;
        Recorder::Throw throws;
        const char *error;
        const char *message;
    } cases[] = {
        {2, Recorder::NONE, "plan broken", "plan broken"},
        {2, Recorder::NONE, "", "The mod operation failed."},
        {0, Recorder::STD, "", "manifest vanished"},
        {0, Recorder::OTHER, "", "The mod preparation callback raised an exception."},
    };
    for (const auto &c : cases) {
        quick(c.result);
        rec.quick_throws = c.throws;
        rec.error = c.error;
        rec.commits = 0;
        m.action = 0;
        // Cleared so that the text checked below must come from this case and not from the one
        // before.
        m.mod_message[0] = '\0';
        launcher_model_set_view(&m, 0);
        m.mod_provider = &provider;
        // The background check runs first, fails once, and keeps its
        // failure: PLAY asks again.
        EXPECT_EQ(h.run(m, "wait 2; click play; wait 3"), 2) << c.message;
        EXPECT_EQ(rec.commits, 0);
        EXPECT_EQ(m.view, 4);
        EXPECT_STREQ(m.mod_message, c.message);
    }
}

TEST_F(LaunchTable, BackgroundCheckDoesNotRetryAFailure)
{
    quick(2);
    rec.error = "plan broken";
    m.mod_provider = &provider;
    // No PLAY here: the background check alone opens the Mods view. Over the whole wait it must
    // call the provider once, not again on each frame.
    EXPECT_EQ(h.run(m, "wait 12"), 2);
    EXPECT_EQ(rec.quicks, 1);
    EXPECT_EQ(m.view, 4);
    EXPECT_STREQ(m.mod_message, "plan broken");
}

TEST_F(LaunchTable, ClosingDuringTheJobEndsAsAClose)
{
    quick(0);
    rec.push_quit_in_commit = true;
    // The commit itself succeeds, and without the close this run would return 1 as in the worker
    // test above. The close has to win over the finished job.
    EXPECT_EQ(play(), 2);
    EXPECT_EQ(rec.commits, 1);
}
