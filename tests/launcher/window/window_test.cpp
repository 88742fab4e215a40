// The launcher window end to end in process: the entry point's results,
// the frame limit, the background colour, the UI scale override and the
// start-up lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "launcher/launcher.h"
#include "launcher/online/emoji.h"
#include "launcher/ui/launcher_imgui.h"
#include "tests/support/launcher_harness.h"
#include "tests/support/png_read.h"
#include "tests/support/scoped_temp_cwd.h"

namespace fs = std::filesystem;

namespace {

struct EntryRun {
    int result = -1;
    std::string err;
    RecompLauncherCSettings settings{};
    char out[1024] = {};
};

// The host's way in: SDL video up, then the entry point.
EntryRun run_entry(const std::string &disc, const char *script, int smoke, RecompLauncherCGameInfo *info = nullptr)
{
    EntryRun r;
    XvfbServer x;
    EXPECT_TRUE(x.ok());
    EXPECT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0);
    RecompLauncherCGameInfo local{};
    local.title = "Demo";
    if (!info)
        info = &local;
    r.settings.volume = 77;
    r.settings.window_width = 1280;
    ScopedEnv s("LNG_SCRIPT", script);
    const std::string n = std::to_string(smoke);
    ScopedEnv f("LNG_SMOKE_FRAMES", smoke > 0 ? n.c_str() : nullptr);
    {
        StderrCapture cap((fs::current_path() / "stderr.txt").string());
        recomp_launcher_set_preserve_sdl(1);
        r.result = recomp_launcher_run_window("Demo - Launcher", &r.settings, info, ".", disc.c_str(), r.out,
                                              sizeof r.out);
        r.err = cap.stop();
    }
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "SDL stays up for the game window";
    SDL_Quit();
    return r;
}

}  // namespace

TEST(LauncherWindow, FrameLimitClosesTheWindowAsAClose)
{
    ScopedTempCwd tmp;
    launcher_style_reset_for_tests();  // the backend line comes once per process
    recomp_emoji_flags_reset_for_tests();  // no sheet an earlier case loaded
    const EntryRun r = run_entry("", nullptr, 3);
    EXPECT_EQ(r.result, 1);  // closed
    EXPECT_EQ(r.settings.volume, 77);
    EXPECT_EQ(r.settings.window_width, 1280);
    EXPECT_EQ(r.out[0], '\0');
    // The flag sheet the build puts beside the program: flags come from it.
    EXPECT_NE(r.err.find("[rui] color emoji backend: none; flags: bundled sheet\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[rui] no flag sheet"), std::string::npos) << r.err;
    EXPECT_EQ(recomp_emoji_flags_has('U', 'S'), 1);
    EXPECT_EQ(recomp_emoji_flags_has('A', 'A'), 0);
}

TEST(LauncherWindow, PlayReturnsTheChosenDiscAndTheEditedSettings)
{
    ScopedTempCwd tmp;
    const std::string disc = (fs::current_path() / "game.cue").string();
    std::ofstream(disc) << "FILE \"game.bin\" BINARY\n";
    // The footer's checkbox opens the skip confirmation; its Cancel keeps
    // the setting, then PLAY.
    const EntryRun r =
        run_entry(disc, "wait 2; click skip_launcher; wait 2; click skip; wait 2; click play; wait 5", 0);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(std::string(r.out), disc);
    EXPECT_EQ(r.settings.skip_launcher, 0);
    EXPECT_NE(r.err.find("[dbg] script: 7 commands"), std::string::npos) << r.err;
}

TEST(LauncherWindow, SkipOnBootIsConfirmedThroughItsDialog)
{
    ScopedTempCwd tmp;
    const EntryRun r = run_entry("", "wait 2; click skip_launcher; wait 2; click Skip on Boot; wait 2", 0);
    EXPECT_EQ(r.result, 1);  // the script ran out: closed
    EXPECT_EQ(r.settings.skip_launcher, 1);
}

TEST(LauncherWindow, ScriptReportsUnknownCommandsAndMissingWidgets)
{
    ScopedTempCwd tmp;
    const EntryRun r = run_entry("", "bogus 1; click nothing_here; quit; click play", 0);
    EXPECT_EQ(r.result, 1);
    EXPECT_NE(r.err.find("[dbg] unknown command: bogus 1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[dbg] click: no widget \"nothing_here\""), std::string::npos) << r.err;
}

TEST(LauncherWindow, BackgroundIsTheThemeBackground)
{
    ScopedTempCwd tmp;
    LauncherHarness h;
    ASSERT_TRUE(h.ok());
    HarnessGame game;
    LauncherModel &m = game.m;
    const std::string shot = (fs::current_path() / "frame.png").string();
    EXPECT_EQ(h.run(m, "wait 2; shot " + shot), 2);
    PngRgb png;
    ASSERT_TRUE(png_read_rgb(shot, png));
    EXPECT_EQ(png.width, (uint32_t)h.platform().pixel_width);
    EXPECT_EQ(png.height, (uint32_t)h.platform().pixel_height);
    // The backdrop's gradient ends in the background colour at the bottom
    // edge, below the window's padding.
    for (uint32_t x : {0u, png.width / 2, png.width - 1}) {
        const uint8_t *p = png.at(x, png.height - 1);
        EXPECT_NEAR(p[0], 0x0A, 1) << x;
        EXPECT_NEAR(p[1], 0x0C, 1) << x;
        EXPECT_NEAR(p[2], 0x14, 1) << x;
    }
    // The top glow band tints the top towards the accent.
    const uint8_t *top = png.at(png.width / 2, 0);
    EXPECT_GT(top[2], 0x14 + 10);
}

TEST(LauncherWindow, ForcedScaleHalvesTheLogicalSize)
{
    ScopedTempCwd tmp;
    const std::string dump = (fs::current_path() / "dump.json").string();
    float lw1 = 0, lh1 = 0, lw2 = 0, lh2 = 0, pw = 0, ph = 0;
    float play1 = 0, play2 = 0, dummy = 0;
    for (const char *scale : {(const char *)nullptr, "2"}) {
        ScopedEnv s("LNG_FORCE_SCALE", scale);
        LauncherHarness h;
        ASSERT_TRUE(h.ok());
        HarnessGame game;
        LauncherModel &m = game.m;
        EXPECT_EQ(h.run(m, "wait 2; dump " + dump), 2);
        const std::string json = harness_slurp(dump);
        const DumpedWidget play = dumped_widget(json, "play");
        ASSERT_TRUE(play.found) << json;
        if (!scale) {
            ASSERT_TRUE(dumped_pair(json, "logical", &lw1, &lh1));
            play1 = play.x1;
        } else {
            ASSERT_TRUE(dumped_pair(json, "logical", &lw2, &lh2));
            ASSERT_TRUE(dumped_pair(json, "pixels", &pw, &ph));
            play2 = play.x1;
        }
    }
    (void)dummy;
    EXPECT_EQ(lw2, std::floor(pw / 2));
    EXPECT_EQ(lh2, std::floor(ph / 2));
    EXPECT_EQ(lw1, pw);
    EXPECT_EQ(lh1, ph);
    // PLAY keeps its logical place at the right edge (window padding 24).
    EXPECT_FLOAT_EQ(play1, lw1 - 24);
    EXPECT_FLOAT_EQ(play2, lw2 - 24);
}
