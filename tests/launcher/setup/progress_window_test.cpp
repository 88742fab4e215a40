// The "Setup progress" dialog in real frames while a fake job waits: the
// status fitted to two lines, urgent statuses, the bar's place and the
// job's error.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>

#include "launcher/launcher_setup_jobs.h"
#include "launcher/ui/launcher_setup_progress.h"
#include "tests/support/launcher_harness.h"
#include "tests/support/scoped_temp_cwd.h"

namespace {

// The test thread and the job's thread share these two values. set_text writes both under this
// lock and waiting_generate copies both under it, so a status is never published with the fraction
// of an earlier one.
std::mutex g_text_lock;
std::string g_text;
float g_fraction = -1.0f;

// Changes what the running job reports. The generator picks it up on its next pass, so a script
// has to wait some frames before it dumps.
void set_text(const std::string &t, float fraction = -1.0f)
{
    std::lock_guard<std::mutex> g(g_text_lock);
    g_text = t;
    g_fraction = fraction;
}

// Publishes the test's text until the launcher closes.
int waiting_generate(const char *, char *, size_t, RecompLauncherProgressFn progress, void *user)
{
    // The same pointer serves twice: here as the job's context, for the cancel flag, and below as
    // the handle passed back to progress.
    SetupJobContext *ctx = static_cast<SetupJobContext *>(user);
    while (!ctx->cancelled()) {
        std::string t;
        float f;
        {
            // Only the copy happens under the lock; progress is called after it is released, so
            // set_text never has to wait for that callback.
            std::lock_guard<std::mutex> g(g_text_lock);
            t = g_text;
            f = g_fraction;
        }
        progress(user, f, t.c_str());
        std::this_thread::yield();
    }
    // Returns 0 without writing to the error buffer, which is why the test ends with the general
    // failure text and not one of the generator's own.
    return 0;
}

std::string dump_run(LauncherHarness &h, LauncherModel &m, const std::string &script, const char *name)
{
    const std::string dump = (std::filesystem::current_path() / name).string();
    h.run(m, script + "; dump " + dump);
    return harness_slurp(dump);
}

}  // namespace

TEST(LauncherSetupProgress, StatusLineBarAndError)
{
    ScopedTempCwd tmp;
    LauncherHarness h(1180, 760);
    ASSERT_TRUE(h.ok());
    std::FILE *f = std::fopen("game.cue", "wb");
    std::fputs("FILE x", f);
    std::fclose(f);
    HarnessGame g;
    g.info.setup_generate = waiting_generate;
    launcher_model_init(&g.m, &g.settings, &g.info, "", "game.cue");
    LauncherModel &m = g.m;
    // Set before the job starts, so its first report is an empty status and the dialog has to show
    // its own "Working" text.
    set_text("");
    launcher_model_start_prepare_disc(&m, "game.cue");
    ASSERT_TRUE(m.job_busy);

    std::string j = dump_run(h, m, "wait 4", "empty.json");
    DumpedWidget st = dumped_widget(j, "setup_status");
    EXPECT_EQ(st.label, "Working\xE2\x80\xA6");
    EXPECT_EQ(st.role, "accent");
    const float bar_y = dumped_widget(j, "setup_bar").y0;
    EXPECT_NE(j.find("\"label\":\"Generate & rebuild\""), std::string::npos) << "the job title";

    // Five lines of text with two-byte characters: two lines and an ellipsis.
    std::string longer;
    // The literal is split because "b" is a hex digit: joined up, \xA9b would be read as one
    // escape. Each round adds 9 bytes, so the status is 360 bytes and 320 characters long.
    for (int i = 0; i < 40; ++i)
        longer += "r\xC3\xA9" "build ";
    set_text(longer, 0.0f);
    j = dump_run(h, m, "wait 4", "long.json");
    st = dumped_widget(j, "setup_status");
    // The ellipsis is three bytes in UTF-8; without this check the subtractions below could wrap
    // around.
    ASSERT_GE(st.label.size(), 3u);
    EXPECT_EQ(st.label.substr(st.label.size() - 3), "\xE2\x80\xA6");
    const std::string head = st.label.substr(0, st.label.size() - 3);
    EXPECT_EQ(longer.compare(0, head.size(), head), 0) << "a prefix of the status";
    // Looks at the first byte that was cut off. A cut between C3 and A9 would leave A9 here, and
    // A9 & C0 is 80, the mark of a continuation byte.
    EXPECT_NE((unsigned char)longer[head.size()] & 0xC0, 0x80) << "never inside a character";
    EXPECT_LE(st.y1 - st.y0, 2.0f * 18.0f + 8.0f) << "two lines";
    EXPECT_GT(head.size(), 20u);
    EXPECT_FLOAT_EQ(dumped_widget(j, "setup_bar").y0, bar_y) << "the bar keeps its place";
    EXPECT_EQ(dumped_widget(j, "setup_bar").label, "0.00") << "a fraction of 0 is an empty bar";

    // The rows fix how case counts: "WARNING" is urgent only in capitals, while "do not" is urgent
    // as "Do not" and as "DO NOT", also in mid-sentence.
    const struct {
        const char *text, *role;
    } urgency[] = {{"WARNING: disk almost full", "warning"},
                   {"warning: disk almost full", "accent"},
                   {"Linking. Do not close the launcher.", "warning"},
                   {"DO NOT unplug", "warning"}};
    for (const auto &u : urgency) {
        set_text(u.text, 0.5f);
        j = dump_run(h, m, "wait 4", "urgent.json");
        EXPECT_EQ(dumped_widget(j, "setup_status").label, u.text);
        EXPECT_EQ(dumped_widget(j, "setup_status").role, u.role) << u.text;
        EXPECT_EQ(setup_status_urgent(u.text), std::string(u.role) == "warning");
    }

    // The job ends: the dialog goes and the failure stays as the setup error.
    launcher_setup_jobs_close();
    j = dump_run(h, m, "wait 4", "ended.json");
    EXPECT_FALSE(m.job_busy);
    EXPECT_FALSE(dumped_widget(j, "setup_status").found);
    EXPECT_STREQ(m.setup_error, "Generating the sources failed.");
}
