// settings.toml reader: accepted values, skipped keys, coercions, and a
// write/read round trip over random records.
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "config/settings_writer.h"
#include "config/user_settings.h"
#include "temp_dir.h"

using KorvantelV4::UserSettings;
using KorvantelV4::load_user_settings;

namespace {

// Feeds small TOML texts to the reader and checks the record that comes back. Each text goes
// through a real file in the test's own folder, so opening the file and parsing it are covered
// together. The first test covers files that cannot be used as a whole, the second covers single
// keys, and the third sends generated records through the writer and back. A setting is a value
// plus a has_ flag, and a refused value shows as a flag left false.
class UserSettingsRead : public TempDirTest {
protected:
    // Reuses one file name, so a test that needs two files at once must write the second itself.
    UserSettings load(const std::string &text) { return load_user_settings(write("settings.toml", text)); }
};

} // namespace

TEST_F(UserSettingsRead, MissingEmptyAndBrokenFiles)
{
    // No path, no file and an empty file all come back as the default record, so callers need no
    // special case for a first start.
    EXPECT_EQ(load_user_settings(""), UserSettings{});
    EXPECT_EQ(load_user_settings(dir / "absent.toml"), UserSettings{});
    EXPECT_EQ(load(""), UserSettings{});

    // The renderer line is valid and comes before the fault. That lets the comparison further down
    // show that keys read ahead of an error are dropped too.
    UserSettings broken = load("[video]\nrenderer = \"opengl\"\nsupersampling = \n");
    EXPECT_TRUE(broken.toml_error);
    // Where the parser stopped: line 3, after the "=" with nothing behind it.
    EXPECT_EQ(broken.toml_error_line, 3u);
    // Columns count from 1: "supersampling" fills 1 to 13, "=" is at 15 and the space after it at
    // 16, so the missing value is reported at 17.
    EXPECT_EQ(broken.toml_error_column, 17u);
    EXPECT_FALSE(broken.toml_error_text.empty());
    // The place of the fault, not the start of the line or region quoted.
    struct Case {
        std::string text;
        uint32_t line, column;
    } cases[] = {
        {"[video]\nscale = 2\nvsync = 1\nrewind = true\nrenderer = \"opengl\n", 5, 12},
        {"[video]\n  scale == 3\n", 2, 10},
        {"[video]\nx = [1, 2\n", 3, 1},                 // the separator the array still needs
        {"[video]\nscale = 1\nscale = 2\n", 3, 9},     // the second definition
        {"[video\nrenderer = \n", 1, 1},
    };
    for (const Case &c : cases) {
        const UserSettings u = load(c.text);
        EXPECT_TRUE(u.toml_error) << c.text;
        EXPECT_EQ(u.toml_error_line, c.line) << c.text;
        EXPECT_EQ(u.toml_error_column, c.column) << c.text;
    }
    // Clears the error fields first, so the comparison below is about the settings alone.
    broken.toml_error = false;
    broken.toml_error_line = broken.toml_error_column = 0;
    broken.toml_error_text.clear();
    EXPECT_EQ(broken, UserSettings{}) << "nothing of a broken file is used";

    // Nesting deep enough to exhaust the parser's stack is refused as a
    // broken file instead of crashing the program.
    EXPECT_TRUE(load("a = " + std::string(200000, '[')).toml_error);
    // Inline tables nest as arrays do, so braces need the same refusal. Both texts are also
    // unclosed, so the flag is only half of the check; the other half is that the call returns at
    // all.
    EXPECT_TRUE(load("a = " + std::string(150, '{')).toml_error);
    // So are a 70,000-part dotted key or table name, a line the parser would
    // take seconds over, and a FIFO (read without waiting for a writer).
    std::string dotted;
    // Builds 140,000 characters of "a."; the final "a" added below makes the name complete, so the
    // key and the table header are well-formed TOML and are refused for their size.
    for (int i = 0; i < 70000; ++i)
        dotted += "a.";
    EXPECT_TRUE(load(dotted + "a = 1\n").toml_error);
    EXPECT_TRUE(load("[" + dotted + "a]\n").toml_error);
    // One array element of 20,000 digits. The valid renderer line after it does not rescue the
    // file.
    EXPECT_TRUE(load("[video]\nx = [" + std::string(20000, '1') + "]\nrenderer = \"vulkan\"\n").toml_error);
    // Must succeed, or the checks below would look at an absent path instead. With no writer on
    // the other end, a reader that opened the FIFO in blocking mode would hang the test rather
    // than fail it.
    ASSERT_EQ(mkfifo((dir / "fifo.toml").c_str(), 0644), 0);
    // A FIFO is no settings file: said so, and not a syntax error (the file
    // would be set aside as broken).
    const UserSettings fifo = load_user_settings(dir / "fifo.toml");
    EXPECT_FALSE(fifo.toml_error);
    EXPECT_EQ(fifo.not_a_file, "a FIFO");
    // The name ends in .toml like a real settings file, so only the type of the entry can tell it
    // apart.
    std::filesystem::create_directory(dir / "folder.toml");
    EXPECT_EQ(load_user_settings(dir / "folder.toml").not_a_file, "a folder");
    // Brackets inside strings and comments do not count.
    const UserSettings quoted = load("# " + std::string(500, '[') + "\n[video]\nx = '" + std::string(500, '[') +
                                     "'\ny = \"\"\"" + std::string(500, '{') + "\"\"\"\nrenderer = \"vulkan\"\n");
    // The 500 brackets stand in a comment, a literal string and a multi-line string, each run
    // longer than the 150 braces refused above. Reading renderer after them shows that parsing
    // went on to the end.
    EXPECT_FALSE(quoted.toml_error);
    EXPECT_EQ(quoted.renderer, 2);

    // A section that is not a table is ignored like a missing one.
    const UserSettings scalar = load("video = 1\n[audio]\nfrequency = 48000\n");
    // A number where a table belongs is valid TOML, so it is no syntax error and the [audio]
    // section after it still counts.
    EXPECT_FALSE(scalar.toml_error);
    EXPECT_FALSE(scalar.has_renderer);
    EXPECT_EQ(scalar.frequency, 48000);
}

// A bad value costs only its own key: the file stays valid and the other keys in it are still
// read.
TEST_F(UserSettingsRead, KeysAreValidatedOneByOne)
{
    struct Case {
        const char *text;
        // The checks are generic lambdas; through this signature their auto &u becomes a const
        // UserSettings &.
        std::function<void(const UserSettings &)> check;
    };
    // An unusable value ends in one of two ways. It is refused, as supersampling = 33 is, and the
    // flag stays false; or it is replaced, as fullscreen = 5 is by 0, and the flag is true. Rewind
    // values move to a permitted step: interval 14 becomes 15, while 10, midway between 8 and 12,
    // becomes 8. Depth 175 becomes 150 and 75 becomes 50, so a tie goes to the lower step.
    const Case cases[] = {
        {"[video]\nrenderer = \"Vulkan\"", [](auto &u) { EXPECT_FALSE(u.has_renderer); }},
        {"[video]\nrenderer = \"vulkan\"", [](auto &u) { EXPECT_TRUE(u.has_renderer); EXPECT_EQ(u.renderer, 2); }},
        {"[video]\nsupersampling = 0", [](auto &u) { EXPECT_FALSE(u.has_supersampling); }},
        {"[video]\nsupersampling = 33", [](auto &u) { EXPECT_FALSE(u.has_supersampling); }},
        {"[video]\nsupersampling = 32", [](auto &u) { EXPECT_EQ(u.supersampling, 32); }},
        {"[video]\ninternal_resolution = \"1080p\"", [](auto &u) { EXPECT_EQ(u.internal_resolution, 1080); }},
        {"[video]\ninternal_resolution = \"Display\"", [](auto &u) { EXPECT_EQ(u.internal_resolution, -1); }},
        {"[video]\ninternal_resolution = 1", [](auto &u) { EXPECT_FALSE(u.has_internal_resolution); }},
        {"[video]\ninternal_resolution = 1.5", [](auto &u) { EXPECT_FALSE(u.has_internal_resolution); }},
        {"[video]\ndynamic_resolution_min = 8640", [](auto &u) { EXPECT_EQ(u.dynamic_resolution_min, 8640); }},
        {"[video]\ndynamic_resolution_min = \"8641\"", [](auto &u) { EXPECT_FALSE(u.has_dynamic_resolution_min); }},
        {"[video]\nwindow_width = \"1280\"", [](auto &u) { EXPECT_FALSE(u.has_window_width); }},
        {"[video]\nwindow_width = 639", [](auto &u) { EXPECT_FALSE(u.has_window_width); }},
        {"[video]\nantialiasing = 1", [](auto &u) { EXPECT_FALSE(u.has_antialiasing); }},
        {"[video]\nfullscreen = 5", [](auto &u) { EXPECT_TRUE(u.has_fullscreen); EXPECT_EQ(u.fullscreen, 0); }},
        {"[video]\nfullscreen = true", [](auto &u) { EXPECT_TRUE(u.has_fullscreen); EXPECT_EQ(u.fullscreen, 1); }},
        // Beyond 32 bits is a failed conversion, not a number wrapped to 1.
        {"[video]\nfullscreen = 4294967297", [](auto &u) { EXPECT_FALSE(u.has_fullscreen); }},
        {"[video]\nframe_interpolation_fps = 60", [](auto &u) { EXPECT_FALSE(u.has_frame_interpolation_fps); }},
        {"[video]\nframe_interpolation_fps = 90", [](auto &u) { EXPECT_EQ(u.frame_interpolation_fps, 90); }},
        {"[video]\nframe_interpolation_fps = 0", [](auto &u) { EXPECT_TRUE(u.has_frame_interpolation_fps); }},
        {"[video]\nrewind_depth = 175\nrewind_interval = 14",
         [](auto &u) { EXPECT_EQ(u.rewind_depth, 150); EXPECT_EQ(u.rewind_interval, 15); }},
        {"[video]\nrewind_depth = 1000\nrewind_interval = 10",
         [](auto &u) { EXPECT_EQ(u.rewind_depth, 200); EXPECT_EQ(u.rewind_interval, 8); }},
        {"[video]\nrewind_depth = 75\nrewind_interval = -3",
         [](auto &u) { EXPECT_EQ(u.rewind_depth, 50); EXPECT_EQ(u.rewind_interval, 1); }},
        {"[video]\nscanline_strength = 3\nfov_scale = 2", [](auto &u) {
             // Whole numbers are accepted for keys that hold a double. The strength is clamped to
             // 1.0 at the top, and to 0.0 at the bottom in the next case, while fov_scale takes 2
             // unchanged.
             EXPECT_EQ(u.scanline_strength, 1.0);
             EXPECT_EQ(u.fov_scale, 2.0);
         }},
        {"[video]\nscanline_strength = -2.5", [](auto &u) { EXPECT_EQ(u.scanline_strength, 0.0); }},
        {"[video]\nscanline_strength = nan", [](auto &u) { EXPECT_FALSE(u.has_scanline_strength); }},
        {"[video]\nvsync = \"immediate\"", [](auto &u) { EXPECT_EQ(u.vsync, 0); }},
        {"[video]\nvsync = \"vrr\"", [](auto &u) { EXPECT_EQ(u.vsync, 2); }},
        {"[video]\naspect_ratio = \"16:9\"",
         [](auto &u) { EXPECT_EQ(u.aspect_ratio_num, 16); EXPECT_EQ(u.aspect_ratio_den, 9); }},
        {"[video]\naspect_ratio = \"5:4\"", [](auto &u) { EXPECT_FALSE(u.has_aspect_ratio); }},
        {"[video]\nturbo_loads = true", [](auto &u) { EXPECT_TRUE(u.has_turbo_loads && u.turbo_loads); }},
        {"[audio]\nfrequency = 22050", [](auto &u) { EXPECT_FALSE(u.has_frequency); }},
        {"[hotkeys]\nrewind_pad = 2098152\nfast_forward_pad = 2098151", [](auto &u) {
             // 2098151 is the highest value accepted and one more is refused. Both keys share a
             // section, so this also shows that the refusal does not spread.
             EXPECT_FALSE(u.has_rewind_pad);
             EXPECT_EQ(u.fast_forward_pad, 2098151);
         }},
        {"[netplay]\nplayer_name = \"\"", [](auto &u) { EXPECT_FALSE(u.has_player_name); }},
        {"[disc]\nselected = -4", [](auto &u) { EXPECT_TRUE(u.has_disc_selected); EXPECT_EQ(u.disc_selected, 1); }},
        {"[bios]\npath = \"\"", [](auto &u) { EXPECT_FALSE(u.has_bios_path); }},
        {"[controller]\np2_analog = false\np2_mode = \"analog\"", [](auto &u) { EXPECT_EQ(u.pad_mode[1], 1); }},
        {"[controller]\np2_mode = \"digital\"\np3_mode = \"HYBRID\"\np4_mode = \"odd\"", [](auto &u) {
             // Index 1 is player 2. "digital" gives 2, while an unknown word such as "odd" gives 1
             // with the flag set, so it is replaced rather than refused.
             EXPECT_EQ(u.pad_mode[1], 2);
             EXPECT_EQ(u.pad_mode[2], 1);
             EXPECT_TRUE(u.has_pad_mode[3]);
             EXPECT_EQ(u.pad_mode[3], 1);
         }},
        {"[controller]\np1_deadzone = 1000\ndeadzone = 2000", [](auto &u) {
             // The player's own key wins although the shared key follows it in the text.
             EXPECT_EQ(u.deadzone[0], 1000);
             for (int p = 1; p < 5; ++p)
                 EXPECT_EQ(u.deadzone[p], 2000);
             // Players filled from the shared key have their flag set as well, so the record does
             // not show whose value was given directly. The round trip below has to allow for
             // this.
             for (int p = 0; p < 5; ++p)
                 EXPECT_TRUE(u.has_deadzone[p]);
         }},
        {"[controller]\np5_deadzone = 32768\np5_device = \"pad\"", [](auto &u) {
             // 32768 is one above the limit, and with no shared deadzone in the file nothing fills
             // the gap.
             EXPECT_FALSE(u.has_deadzone[4]);
             EXPECT_EQ(u.device[4], "pad");
         }},
        {"[tessaly_timing]\nmode = \"PERMISSIVE\"\nextra_late = 61\nextra_early = 60", [](auto &u) {
             // The mode is matched without regard to case and stored in lower case.
             EXPECT_EQ(u.tessaly_mode, "permissive");
             EXPECT_FALSE(u.has_extra_late);
             EXPECT_EQ(u.extra_early, 60);
         }},
        {"[tessaly_timing]\nmode = \"hard\"", [](auto &u) { EXPECT_FALSE(u.has_tessaly_mode); }},
    };
    for (const Case &c : cases) {
        // The checks run inside lambdas in the table, so a failure there needs the text to say
        // which case it belongs to.
        SCOPED_TRACE(c.text);
        const UserSettings u = load(c.text);
        // Holds for the refused values too: a value out of range must not mark the file as broken.
        EXPECT_FALSE(u.toml_error);
        c.check(u);
    }
}

// Random records written and read back. The writer's rules define the
// exceptions, applied to the expectation:
//  - turbo_loads is retired and never written;
//  - the deadzone line carries player 1's deadzone when set, else the global
//    one, and the reader fills every player without its own from it;
//  - doubles keep six significant digits (the generator stays within them);
//  - paths outside the settings folder stay absolute (inside ones are
//    covered by the writer tests).
TEST_F(UserSettingsRead, RandomRecordsRoundTrip)
{
    // A fixed seed makes a failing round repeatable with the same standard library. Adding or
    // moving a draw changes the records that follow it.
    std::mt19937 rng(19);
    auto coin = [&] { return (rng() & 1) != 0; };
    // Both ends are included, so an index into a table goes up to its size minus one.
    auto pick = [&](int lo, int hi) { return int(std::uniform_int_distribution<int>(lo, hi)(rng)); };
    auto text = [&] {
        // Characters that need escaping in a TOML string, or that would mean something outside
        // one. The two bytes of the accented letter form a single piece, so every generated string
        // is valid UTF-8.
        static const char *const pieces[] = {"a", "Z", "7", " ", "\"", "\\", "\t", "\n", "\x01", "\x7f", "\xc3\xa9", "#", "=", "["};
        std::string s;
        // At least one piece, because the reader refuses an empty player name and the flag would
        // not come back.
        const int n = pick(1, 12);
        for (int i = 0; i < n; ++i)
            s += pieces[pick(0, int(std::size(pieces)) - 1)];
        return s;
    };
    // Nothing creates these files, so only the text of the path is compared.
    auto path = [&] { return std::filesystem::path("/kv_elsewhere") / ("d" + std::to_string(pick(0, 99))) / "f.bin"; };

    // The reader refuses a bare 1 for internal_resolution, so that entry comes back only if the
    // writer spells it differently. The draws below use indexes 0 to 10; a new entry needs them
    // widened.
    static const int32_t resolutions[] = {1, 720, 1080, 1440, 2160, 2880, 4320, -1, 2, 999, 8640};
    static const char *const modes[] = {"stock", "off", "medium", "permissive", "easy", "custom"};
    static const int32_t freqs[] = {32000, 32040, 44100, 48000};

    for (int round = 0; round < 150; ++round) {
        // Starts from the defaults, so a field whose flag stays false holds what the reader leaves
        // there.
        UserSettings s;
        // The assignment inside the condition is intended: it sets the flag, and the value is
        // drawn only when the flag is true. Values must be ones the reader keeps unchanged, since
        // a refused or adjusted one would make the records differ.
        if ((s.has_renderer = coin())) s.renderer = pick(0, 2);
        if ((s.has_supersampling = coin())) s.supersampling = pick(1, 32);
        if ((s.has_internal_resolution = coin())) s.internal_resolution = resolutions[pick(0, 10)];
        if ((s.has_dynamic_resolution = coin())) s.dynamic_resolution = coin();
        if ((s.has_dynamic_resolution_min = coin())) s.dynamic_resolution_min = resolutions[pick(0, 10)];
        if ((s.has_window_width = coin())) s.window_width = pick(640, 7680);
        if ((s.has_antialiasing = coin())) s.antialiasing = coin();
        if ((s.has_texture_filtering = coin())) s.texture_filtering = std::array{0, 1, 3}[pick(0, 2)];
        if ((s.has_fmv_filter = coin())) s.fmv_filter = pick(0, 3);
        if ((s.has_geometry_correction = coin())) s.geometry_correction = coin();
        if ((s.has_perspective_texturing = coin())) s.perspective_texturing = coin();
        if ((s.has_crt_filter = coin())) s.crt_filter = pick(0, 3);
        if ((s.has_scanlines = coin())) s.scanlines = coin();
        if ((s.has_scanline_strength = coin())) s.scanline_strength = pick(0, 1000) / 1000.0;
        // At most five significant digits, as in -499.99. The division gives the double nearest to
        // that decimal, which is also what parsing the written text gives, so an exact comparison
        // works.
        if ((s.has_fov_scale = coin())) s.fov_scale = pick(-50000, 50000) / 100.0;
        if ((s.has_auto_skip_fmv = coin())) s.auto_skip_fmv = coin();
        if ((s.has_turbo_loads = coin())) s.turbo_loads = coin();
        if ((s.has_fast_boot = coin())) s.fast_boot = coin();
        if ((s.has_bios_hle = coin())) s.bios_hle = coin();
        if ((s.has_fullscreen = coin())) s.fullscreen = pick(0, 2);
        if ((s.has_low_latency_input = coin())) s.low_latency_input = coin();
        if ((s.has_render_thread = coin())) s.render_thread = coin();
        if ((s.has_present_thread = coin())) s.present_thread = coin();
        if ((s.has_frame_generation = coin())) s.frame_generation = coin();
        if ((s.has_vsync = coin())) s.vsync = pick(-1, 2);
        if ((s.has_frame_interpolation = coin())) s.frame_interpolation = coin();
        // Either 0 or at least 90, since the reader refuses 60.
        if ((s.has_frame_interpolation_fps = coin())) s.frame_interpolation_fps = coin() ? 0 : pick(90, 500);
        if ((s.has_skip_launcher = coin())) s.skip_launcher = coin();
        if ((s.has_player_name = coin())) s.player_name = text();
        if ((s.has_lobby_url = coin())) s.lobby_url = text();
        if ((s.has_aspect_ratio = coin())) {
            // The denominator comes first because the numerator's range depends on it.
            s.aspect_ratio_den = pick(1, 20);
            // Keeps the ratio between 4:3 and 32:9; the reader refuses 5:4. The +2 rounds the
            // lower bound up and the upper one rounds down: for a denominator of 4 the numerator
            // runs from 18 / 3 = 6 to 128 / 9 = 14.
            s.aspect_ratio_num = pick((s.aspect_ratio_den * 4 + 2) / 3, s.aspect_ratio_den * 32 / 9);
        }
        if ((s.has_adaptive_view = coin())) s.adaptive_view = coin();
        if ((s.has_rewind = coin())) s.rewind = coin();
        if ((s.has_rewind_depth = coin())) s.rewind_depth = 50 * pick(1, 4);
        // Only the steps themselves, because a value between them would come back moved to one.
        if ((s.has_rewind_interval = coin())) s.rewind_interval = std::array{1, 4, 8, 12, 15}[pick(0, 4)];
        if ((s.has_rewind_pad = coin())) s.rewind_pad = pick(0, 2098151);
        if ((s.has_save_state_menu_pad = coin())) s.save_state_menu_pad = pick(0, 2098151);
        if ((s.has_fast_forward_pad = coin())) s.fast_forward_pad = pick(0, 2098151);
        if ((s.has_fast_forward_toggle_pad = coin())) s.fast_forward_toggle_pad = pick(0, 2098151);
        if ((s.has_spu_hq = coin())) s.spu_hq = coin();
        if ((s.has_frequency = coin())) s.frequency = freqs[pick(0, 3)];
        if ((s.has_bios_path = coin())) s.bios_path = path();
        if ((s.has_disc_path = coin())) s.disc_path = path();
        if ((s.has_disc_game = coin())) s.disc_game = text();
        if ((s.has_disc_selected = coin())) s.disc_selected = pick(1, 9);
        // A folder is wanted here, so the file name is cut off.
        if ((s.has_memcard_dir = coin())) s.memcard_dir = path().parent_path();
        if ((s.has_card1 = coin())) s.card1 = path();
        if ((s.has_card2 = coin())) s.card2 = path();
        if ((s.has_enable1 = coin())) s.enable1 = coin();
        if ((s.has_enable2 = coin())) s.enable2 = coin();
        for (int p = 0; p < 5; ++p) {
            if ((s.has_device[p] = coin())) s.device[p] = text();
            if ((s.has_pad_mode[p] = coin())) s.pad_mode[p] = pick(1, 2);
            if ((s.has_deadzone[p] = coin())) s.deadzone[p] = pick(0, 32767);
        }
        if ((s.has_global_deadzone = coin())) s.global_deadzone = pick(0, 32767);
        if ((s.has_multitap = coin())) s.multitap = coin();
        if ((s.has_multitap_analog = coin())) s.multitap_analog = coin();
        if ((s.has_language = coin())) s.language = text();
        if ((s.has_tessaly_mode = coin())) s.tessaly_mode = modes[pick(0, 5)];
        if ((s.has_extra_early = coin())) s.extra_early = pick(0, 60);
        if ((s.has_extra_late = coin())) s.extra_late = pick(0, 60);

        // From here on only the expectation changes; s is written as generated.
        UserSettings want = s;
        want.has_turbo_loads = false;
        // The value is reset along with the flag, because a leftover true would differ from the
        // default the reader returns.
        want.turbo_loads = UserSettings{}.turbo_loads;
        // The game a disc was chosen for is kept only with the disc.
        if (!s.has_disc_path) {
            want.has_disc_game = false;
            want.disc_game.clear();
        }
        if (s.has_deadzone[0] || s.has_global_deadzone) {
            want.has_global_deadzone = true;
            // With player 1 at 1000 and a global value of 2000, the file's shared line says 1000,
            // so the global value is expected back as 1000.
            want.global_deadzone = s.has_deadzone[0] ? s.deadzone[0] : s.global_deadzone;
            for (int p = 0; p < 5; ++p) {
                // A player with a deadzone of their own keeps it. If only the global one was set,
                // player 1 is filled here as well.
                if (!want.has_deadzone[p]) {
                    want.has_deadzone[p] = true;
                    want.deadzone[p] = want.global_deadzone;
                }
            }
        }

        const std::filesystem::path file = dir / "settings.toml";
        // Every round writes the same file, so after a failed save the load would read the record
        // of the round before.
        ASSERT_TRUE(KorvantelV4::save_user_settings(file, s));
        const UserSettings got = load_user_settings(file);
        // Stops at the first mismatch and prints the file, which shows whether the writer or the
        // reader changed the value.
        ASSERT_EQ(got, want) << "round " << round << ":\n" << read(file);
    }
}
