// The launcher hand-over's records and value tables, the system profile,
// the warning dialog and the setup sidecars.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/launcher_handover.h"
#include "host/launcher_profile.h"
#include "host/present_cadence.h"
#include "host/startup_options.h"
#include "host/video_state.h"
#include "launcher/launcher_model.h"
#include "tests/support/scoped_temp_cwd.h"

namespace fs = std::filesystem;

namespace {

// The table probes both sides of each accepted range: 26 and 111 are kept while 27 and 112 fall
// back to the default. Zero is kept even when the default is not zero, so a cleared hotkey stays
// cleared; a negative value does not.
TEST(LauncherValues, HotkeyPadsAreNormalised)
{
    struct Case {
        int value, dflt, want;
    } cases[] = {
        {0, 1272, 0},   {-4, 1272, 1272}, {1, 2040, 1},       {26, 2040, 26},       {27, 2040, 2040},
        {50, 1272, 1272}, {99, 0, 0},     {100, 1528, 100},   {111, 1528, 111},     {112, 1528, 1528},
        {999, 1272, 1272}, {1000, 1272, 1272}, {1001, 1272, 1001}, {2098151, 0, 2098151},
    };
    // The input value is streamed into the failure message because a failing row would otherwise
    // show only the two results, not which case produced them.
    for (const Case &c : cases)
        EXPECT_EQ(launcher_normalize_hotkey_pad(c.value, c.dflt), c.want) << c.value;
}

// These conversions sit between the stored settings and the launcher's record. Several lose
// information, so the expected numbers pin the rounding, the clamping and the fallbacks.
TEST(LauncherValues, DeadzoneVsyncAndAspectTables)
{
    // 3277 of 32767 is just over 10 %, and 10 % of 32767 is 3276.7, cut to 3276. A pass through
    // the launcher can therefore lower a stored deadzone by one.
    EXPECT_EQ(launcher_deadzone_pct(3277), 10);
    EXPECT_EQ(launcher_deadzone_from_pct(10), 3276);
    EXPECT_EQ(launcher_deadzone_pct(0), 0);
    EXPECT_EQ(launcher_deadzone_pct(32767), 100);
    // A stored value above 32767 is clamped; unclamped, 40000 would give 122 %.
    EXPECT_EQ(launcher_deadzone_pct(40000), 100);
    EXPECT_EQ(launcher_deadzone_from_pct(100), 32767);

    // vsync: 0 off, -1 adaptive, anything else on; 2 (never owns the
    // cadence) survives the launcher when left on.
    EXPECT_EQ(launcher_vsync_to_record(0), 2);
    EXPECT_EQ(launcher_vsync_to_record(-1), 3);
    EXPECT_EQ(launcher_vsync_to_record(1), 1);
    EXPECT_EQ(launcher_vsync_to_record(2), 1);
    // The second argument is the setting in force before the launcher ran. Record value 1 only
    // says "on", so it alone cannot tell 2 from 1; the earlier value decides.
    EXPECT_EQ(launcher_vsync_from_record(1, 2), 2);
    EXPECT_EQ(launcher_vsync_from_record(1, 0), 1);
    EXPECT_EQ(launcher_vsync_from_record(2, 1), 0);
    EXPECT_EQ(launcher_vsync_from_record(3, 1), -1);
    // 7 is not one of the record values 1 to 3, and the earlier setting comes back.
    EXPECT_EQ(launcher_vsync_from_record(7, -1), -1);

    EXPECT_EQ(launcher_aspect_index(16, 9), 1);
    // 32:18 lands on the 16:9 entry, so the proportion counts and not the exact pair of numbers.
    EXPECT_EQ(launcher_aspect_index(32, 18), 1);
    EXPECT_EQ(launcher_aspect_index(21, 9), 2);
    EXPECT_EQ(launcher_aspect_index(4, 3), 0);
}

// A height that the eight standard entries already cover adds nothing; any other positive height
// gets a ninth entry, so that the current setting can still be shown as selected.
TEST(LauncherValues, ResolutionPresets)
{
    LauncherIrList l = launcher_ir_presets(1080, 240);
    // ASSERT rather than EXPECT, since the checks after it read list elements and must not run on
    // a list of the wrong size.
    ASSERT_EQ(l.values.size(), 8u);
    EXPECT_EQ(l.labels.front(), "Native");
    EXPECT_EQ(l.labels.back(), "Match display");
    EXPECT_EQ(l.values.back(), -1);

    l = launcher_ir_presets(900, 240);
    ASSERT_EQ(l.values.size(), 9u);
    // The extra entry goes after "Match display", at index 8. Its label rounds to a whole
    // multiple: 900 / 240 is 3.75, shown as 4x.
    EXPECT_EQ(l.labels[8], "4x (900 lines)");
    EXPECT_EQ(l.values[8], 900);

    l = launcher_ir_presets(200, 0);  // reference 240; at or below it: 1x
    ASSERT_EQ(l.values.size(), 9u);
    EXPECT_EQ(l.labels[8], "1x (200 lines)");
    // -1 is the value of "Match display", which is already in the list, so no ninth entry appears.
    EXPECT_EQ(launcher_ir_presets(-1, 240).values.size(), 8u);
}

// A snapshot as start-up builds it: every key present.
KorvantelV4::UserSettings full_snapshot()
{
    KorvantelV4::UserSettings s;
    s.renderer = 1;
    s.supersampling = 2;
    s.internal_resolution = 1080;
    s.window_width = 1280;
    s.antialiasing = true;
    s.texture_filtering = 1;
    s.fmv_filter = 3;
    s.crt_filter = 2;
    s.aspect_ratio_num = 16;
    s.aspect_ratio_den = 9;
    s.rewind = true;
    s.rewind_depth = 100;
    s.rewind_interval = 8;
    s.frequency = 48000;
    s.rewind_pad = 1001;
    // 50 is a pad value the normaliser rejects, chosen so that the record shows the default
    // instead.
    s.save_state_menu_pad = 50;
    s.fast_forward_pad = 105;
    s.fast_forward_toggle_pad = 0;
    s.deadzone = {3277, 0, 3277, 3277, 3277};
    s.device = {"keyboard", "Pad Pro", "none", "none", "none"};
    s.pad_mode = {2, 1, 1, 1, 1};
    s.scanlines = true;
    s.scanline_strength = 0.35;
    s.has_scanline_strength = true;
    s.has_bios_path = true;
    s.bios_path = "/nowhere/SCPH1001.BIN";
    s.language = "fr";
    return s;
}

// Settings go into the record with launcher_settings_fill and come back with
// launcher_settings_copy_back. Values survive except where the record is coarser or a value was
// rejected: the deadzone drops to 3276 and the menu pad 50 becomes 2040.
TEST(LauncherRecord, FilledAndReadBackUnchanged)
{
    // The vsync setting in force lives in this global, which copy-back also updates, so the test
    // sets it instead of relying on what an earlier test left.
    g_video_vsync = 2;
    g_video_win_w = 1280;
    const KorvantelV4::UserSettings snap = full_snapshot();
    LauncherRecordContext ctx;
    ctx.renderer_named = true;
    ctx.languages = {"en", "fr"};
    RecompLauncherCSettings rec;
    std::memset(&rec, 0, sizeof rec);
    launcher_settings_fill(snap, ctx, &rec);

    EXPECT_EQ(rec.reserved0, 2);
    EXPECT_EQ(rec.window_scale, 4);
    EXPECT_EQ(rec.widescreen, 1);
    EXPECT_EQ(rec.aspect, 1);
    EXPECT_EQ(rec.player_deadzone_pct[0], 10);
    EXPECT_EQ(rec.player_source[0], 1);
    // Source 2 is a gamepad, told apart by its name in gamepad_name; source 1 is the keyboard.
    EXPECT_EQ(rec.player_source[1], 2);
    EXPECT_STREQ(rec.gamepad_name[1], "Pad Pro");
    EXPECT_EQ(rec.rewind_pad, 1001);
    EXPECT_EQ(rec.save_state_menu_pad, 2040);
    EXPECT_EQ(rec.fast_forward_pad, 105);
    // The record's number is one above the stored one here; copy-back turns 4 into 3 again.
    EXPECT_EQ(rec.fmv_filter, 4);
    EXPECT_EQ(rec.vsync, 1);
    EXPECT_EQ(rec.scanline_strength_pct, 35);
    // The index counts into ctx.languages, where "fr" is second. The same list must be used for
    // copy-back, or the index would name another language.
    EXPECT_EQ(rec.language_index, 1);
    EXPECT_EQ(rec.card_enabled[0], 1);
    EXPECT_STREQ(rec.bios_path, "/nowhere/SCPH1001.BIN");

    KorvantelV4::UserSettings back = snap;
    launcher_settings_copy_back(rec, true, "", ctx, &back);
    EXPECT_EQ(back.renderer, 1);
    EXPECT_EQ(back.deadzone[0], 3276);  // 10 % of 32767, rounded down
    EXPECT_EQ(back.global_deadzone, 3276);
    EXPECT_EQ(back.aspect_ratio_num, 16);
    EXPECT_EQ(back.aspect_ratio_den, 9);
    EXPECT_EQ(back.fmv_filter, 3);
    EXPECT_EQ(back.rewind_depth, 100);
    EXPECT_EQ(back.rewind_interval, 8);
    EXPECT_EQ(back.rewind_pad, 1001);
    EXPECT_EQ(back.save_state_menu_pad, 2040);
    EXPECT_EQ(back.frequency, 48000);
    EXPECT_EQ(back.device[1], "Pad Pro");
    EXPECT_EQ(back.pad_mode[0], 2);
    EXPECT_EQ(back.language, "fr");
    EXPECT_EQ(g_video_vsync, 2);  // left on: 2 stays 2
    EXPECT_EQ(back.vsync, 2);
    // A BIOS that does not exist is kept as typed.
    EXPECT_TRUE(back.has_bios_path);
    EXPECT_EQ(back.bios_path, "/nowhere/SCPH1001.BIN");
    // Owned by mods: never written back.
    EXPECT_FALSE(back.has_auto_skip_fmv);
    EXPECT_FALSE(back.has_turbo_loads);
}

// The first half checks what the launcher shows for unset or unusual settings, the second what
// copy-back makes of edited and out-of-range record values.
TEST(LauncherRecord, DefaultsAndUserEdits)
{
    KorvantelV4::UserSettings snap = full_snapshot();
    snap.renderer = 0;
    snap.rewind_depth = 0;
    snap.aspect_ratio_num = 21;
    LauncherRecordContext ctx;
    RecompLauncherCSettings rec;
    std::memset(&rec, 0, sizeof rec);
    launcher_settings_fill(snap, ctx, &rec);
    EXPECT_EQ(rec.renderer, 1);  // software from defaults only shows OpenGL
    EXPECT_EQ(rec.rewind_depth, 50);
    EXPECT_EQ(rec.aspect, 2);
    // The same snapshot is filled again with only this flag changed, so renderer 0 now counts as
    // an explicit choice and is shown as it is.
    ctx.renderer_named = true;
    launcher_settings_fill(snap, ctx, &rec);
    EXPECT_EQ(rec.renderer, 0);
    snap.renderer = 5;
    launcher_settings_fill(snap, ctx, &rec);
    EXPECT_EQ(rec.renderer, 1);  // outside the offered list

    // The user's edits come back.
    g_video_vsync = 1;
    // No aspect entry has index 7, and copy-back falls back to 4:3. Likewise the depth -3 becomes
    // 50 and the filter 9 becomes 0.
    rec.aspect = 7;
    rec.rewind_depth = -3;
    rec.fmv_filter = 9;
    rec.vsync = 3;
    rec.player_source[0] = 0;
    rec.player_source[1] = 2;
    // A gamepad source without a name is stored as the generic "gamepad".
    rec.gamepad_name[1][0] = '\0';
    rec.gamepad_choice[1] = 4;
    rec.fast_forward_toggle_pad = 1000;
    rec.language_index = 5;
    KorvantelV4::UserSettings back = snap;
    // The snapshot names "Pad Pro" here; clearing it shows that "gamepad" comes from the record's
    // source.
    back.device[1] = "none";
    launcher_settings_copy_back(rec, false, "/discs/other.cue", ctx, &back);
    EXPECT_EQ(back.aspect_ratio_num, 4);
    EXPECT_EQ(back.aspect_ratio_den, 3);
    EXPECT_EQ(back.rewind_depth, 50);
    EXPECT_EQ(back.fmv_filter, 0);
    EXPECT_EQ(g_video_vsync, -1);
    EXPECT_EQ(back.device[0], "none");
    EXPECT_EQ(back.device[1], "gamepad");
    // The pad choice has its result in the context, so copy-back writes to ctx as well as to the
    // settings.
    EXPECT_EQ(ctx.gamepad_choice[1], 4);
    EXPECT_EQ(back.fast_forward_toggle_pad, 0);
    EXPECT_EQ(back.language, "fr");  // index outside the list: unchanged
    EXPECT_NE(back.disc_path, "/discs/other.cue");  // only play takes the disc
}

// The name comparison ignores case but needs equal length, and null matches nothing.
TEST(LauncherProfile, NamesAndFlags)
{
    EXPECT_TRUE(lps_streq_ci("PSX", "psx"));
    EXPECT_TRUE(lps_streq_ci("Psx", "psx"));
    EXPECT_FALSE(lps_streq_ci("psx1", "psx"));
    EXPECT_FALSE(lps_streq_ci("ps", "psx"));
    EXPECT_FALSE(lps_streq_ci(nullptr, "psx"));

    RecompLauncherCGameInfo g;
    std::memset(&g, 0, sizeof g);
    // Set before the profile is applied, to show that applying it leaves this field alone.
    g.max_players = 7;
    launcher_profile_apply(&g);
    EXPECT_STREQ(g.system_name, "PLAYSTATION");
    EXPECT_STREQ(g.system_id, "psx");
    EXPECT_STREQ(g.media_noun, "Disc");
    EXPECT_EQ(g.bios_choice, 1);
    EXPECT_EQ(g.display_option_e, 0);
    EXPECT_EQ(g.display_option_g, 1);
    EXPECT_EQ(g.scanlines_offered, 1);
    EXPECT_EQ(g.max_players, 7);  // not the profile's
}

// The sink is a plain function pointer and cannot carry state, so the recorded boxes are kept at
// file level.
std::vector<std::string> s_boxes;
void record_box(const char *title, const char *text) { s_boxes.push_back(std::string(title) + "|" + text); }

// The message must reach stderr in all four cases; the box appears only when both flags are 0.
TEST(LauncherWarning, BoxOnlyWhenAWindowMayBeShown)
{
    launcher_warning_set_box_sink(record_box);
    struct Case {
        int headless, hidden;
        bool box;
    } cases[] = {{1, 0, false}, {0, 1, false}, {1, 1, false}, {0, 0, true}};
    for (const Case &c : cases) {
        // Emptied for each case so that the count below covers one warning only.
        s_boxes.clear();
        g_headless = c.headless;
        g_hidden_window = c.hidden;
        testing::internal::CaptureStderr();
        launcher_warning("Title", "Some text");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "Title: Some text\n");
        EXPECT_EQ(s_boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(s_boxes[0], "Title|Some text");
        }
    }
    // The flags and the sink are process-wide, so they are put back for the tests that run later.
    g_headless = 0;
    g_hidden_window = 0;
    launcher_warning_set_box_sink(nullptr);
}

// A missing file also reads as an empty string, which is why absence is checked with fs::exists
// instead.
std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The program's remembered files go beside the program only: the working
// folder (the player's) and the project root keep their files of the same
// names untouched.
TEST(LauncherSidecars, WrittenBesideTheProgramOnlyAndRemovedWhenEmpty)
{
    ScopedTempCwd tmp;
    const fs::path cwd = fs::current_path();
    fs::create_directories("exe");
    fs::create_directories("root");
    LauncherModel m;
    // Zeroing leaves every path empty and the roster count at 0, so the first call writes
    // game_file_path.
    std::memset(&m, 0, sizeof m);
    m.disc_media = 1;
    std::snprintf(m.exe_dir, sizeof m.exe_dir, "%s", (cwd / "exe").c_str());
    std::snprintf(m.project_root, sizeof m.project_root, "%s", (cwd / "root").c_str());
    std::snprintf(m.game_file_path, sizeof m.game_file_path, "/games/one.cue");
    std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "/bios/SCPH1001.BIN");
    // disc.cfg is not seeded, so finding one in a folder later proves that the call wrote it
    // there. Each stream is a temporary that closes at the end of its statement, so the text is on
    // disk before the call.
    for (const fs::path &d : {cwd, cwd / "exe", cwd / "root"})
        for (const char *name : {"rom.cfg", "bios.cfg"})
            std::ofstream(d / name) << "players\n";
    EXPECT_EQ(lm_persist_setup_sidecars(&m), 1);
    EXPECT_EQ(slurp(cwd / "exe" / "disc.cfg"), "/games/one.cue\n");
    EXPECT_EQ(slurp(cwd / "exe" / "bios.cfg"), "/bios/SCPH1001.BIN\n");
    // With disc media the path goes to disc.cfg, and the rom.cfg beside the program is removed.
    EXPECT_FALSE(fs::exists(cwd / "exe" / "rom.cfg"));
    for (const fs::path &d : {cwd, cwd / "root"}) {
        EXPECT_FALSE(fs::exists(d / "disc.cfg")) << d;
        EXPECT_EQ(slurp(d / "bios.cfg"), "players\n") << d;
        EXPECT_EQ(slurp(d / "rom.cfg"), "players\n") << d;
    }
    // A roster: one path per line. No BIOS: bios.cfg goes.
    m.disc_roster_count = 2;
    // game_file_path still holds "/games/one.cue", yet it is missing from the expected text: a
    // filled roster takes its place.
    std::snprintf(m.disc_paths[0], sizeof m.disc_paths[0], "/games/d1.cue");
    std::snprintf(m.disc_paths[1], sizeof m.disc_paths[1], "/games/d2.cue");
    m.settings.bios_path[0] = '\0';
    EXPECT_EQ(lm_persist_setup_sidecars(&m), 1);
    EXPECT_EQ(slurp(cwd / "exe" / "disc.cfg"), "/games/d1.cue\n/games/d2.cue\n");
    EXPECT_FALSE(fs::exists(cwd / "exe" / "bios.cfg"));
    EXPECT_EQ(slurp(cwd / "bios.cfg"), "players\n");
    // No program folder: nothing is written anywhere.
    m.exe_dir[0] = '\0';
    EXPECT_EQ(lm_persist_setup_sidecars(&m), 0);
    // An empty program folder must not end up meaning the working folder.
    EXPECT_FALSE(fs::exists(cwd / "disc.cfg"));
    EXPECT_EQ(lm_persist_setup_sidecars(nullptr), 0);
}

}  // namespace
