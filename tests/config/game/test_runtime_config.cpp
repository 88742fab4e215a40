/*
 * Checks how parse_runtime_block turns TOML text into a RuntimeConfig, and the exact words it
 * refuses bad input with. Most checks are rows of one table: each row carries a snippet, a reader
 * for the result and the expected text, and a single parameterised body parses the snippet and
 * compares either the value read or the message caught. The last test parses whole snippets
 * directly, because it is about which of several keys or blocks wins. Nothing is shared between
 * rows, as each one parses its own text into its own config.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "config/runtime_config.h"
#include "config_test_util.h"

using namespace KorvantelV4;

namespace {

// Takes TOML as a string, so no config file is needed on disk. The default root is what relative
// paths are joined to: memcard_dir = "cards" reads back as "/proj/cards", while "/abs/cards" stays
// as written. Changing the default breaks the row that expects "/proj/cards".
RuntimeConfig parse(const std::string &text, const std::filesystem::path &root = "/proj")
{
    std::istringstream in(text);
    // "snippet.toml" is only the source name the TOML library may quote in its own errors.
    // Exceptions from the library and from parse_runtime_block both pass through, so the caller
    // has to catch them.
    return parse_runtime_block(toml::parse(in, "snippet.toml"), root);
}

using Get = std::function<std::string(const RuntimeConfig &)>;

// Builds a reader from a pointer to member. T is deduced, so integers, strings and floating-point
// members all end up as the same Get type and fit in one table. It suits members that fmt can
// format directly; a path, a vector element or several members at once need a lambda written in
// the row.
template <typename T> Get member(T RuntimeConfig::*m)
{
    // m is captured by value because the reader is stored in a Case and runs long after this call
    // has returned.
    return [m](const RuntimeConfig &r) { return fmt::format("{}", r.*m); };
}

// One row of the table. The fields work together in three shapes: a value has get and want with
// error false, an exact refusal has want but no get, and a library refusal has neither. The
// helpers below fill the fields by position, so reordering the members means changing them too.
struct Case {
    const char *snippet;
    // Empty in refusal rows, and calling an empty std::function throws, so it may be used only
    // when error is false.
    Get get;           // the value read, as text
    // The stored form, which can differ from what the snippet says: supersample = 1.25 is expected
    // as "1250", held in thousandths, and scanline_strength = 2 as "1", because that key is
    // clamped where others are refused. Null is allowed only together with error, and then means
    // that any message will do.
    const char *want;  // that text, or the exact error message
    bool error;
};

// A value: the snippet is accepted and the member reads as want.
Case V(const char *s, Get g, const char *want) { return {s, std::move(g), want, false}; }
// A refusal: the snippet fails with exactly this message.
Case E(const char *s, const char *message) { return {s, nullptr, message, true}; }
// A refusal by the TOML library (wrong type or missing key); its text is the library's.
Case T(const char *s) { return {s, nullptr, nullptr, true}; }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Case. Without it a failing row would be shown as raw bytes instead of its snippet.
void PrintTo(const Case &c, std::ostream *os) { *os << c.snippet; }

// Has no members of its own; it exists to tie the parameter type Case to the test body.
class RuntimeBlocks : public ::testing::TestWithParam<Case> {};

TEST_P(RuntimeBlocks, ValueOrMessage)
{
    const Case &c = GetParam();
    // Stays empty when the snippet is accepted, so the checks below use empty text to mean that
    // nothing was thrown.
    std::string error;
    // Declared outside the try so that it can be read afterwards. After a throw it still holds its
    // defaults, which say nothing about the snippet.
    RuntimeConfig r;
    try {
        r = parse(c.snippet);
    } catch (const std::exception &e) {
        // Catching the common base covers both the parser's own refusals and those of the TOML
        // library.
        error = e.what();
    }
    if (!c.error) {
        // ASSERT rather than EXPECT, so an unexpected refusal stops here and shows its message.
        // Going on would read a default config, and some readers index into vectors, such as
        // warm_cd_routes[1], that the parse was meant to fill.
        ASSERT_EQ(error, "") << c.snippet;
        EXPECT_EQ(c.get(r), c.want) << c.snippet;
    } else if (c.want) {
        // The whole message is compared, including the bounds and the echoed value, so changing a
        // limit or a word in the parser means changing its row here.
        EXPECT_EQ(error, c.want) << c.snippet;
    } else {
        // Here it matters only that the wrong type is refused and not converted: debug_port = "80"
        // must fail even though the text looks like a number.
        EXPECT_NE(error, "") << c.snippet;
    }
}

using R = RuntimeConfig;

// Rows mostly sit on the edges of a range: debug_port accepts 65535 and refuses -1 and 65536. The
// anisotropic_filtering row with 4294967297, which is 2^32 + 1, shows that the check must come
// before narrowing, since cut to 32 bits it would be 1 and pass. For overlay_region_floor the
// range applies to the physical address but the prefix is kept: "80010000" is stored as
// 0x80010000, or 2147549184, while "A0000000" is physical 0 and falls below 0x10000. Test names
// carry the row index, so inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Ranges, RuntimeBlocks,
    ::testing::Values(
        // [runtime]
        V("[runtime]\ndebug_port = 65535", member(&R::debug_port), "65535"),
        E("[runtime]\ndebug_port = -1", "[runtime] debug_port out of range (0..65535): -1"),
        E("[runtime]\ndebug_port = 65536", "[runtime] debug_port out of range (0..65535): 65536"),
        T("[runtime]\ndebug_port = \"80\""),
        V("[runtime]\ncontroller = \"DualShock\"", member(&R::controller), "dualshock"),
        E("[runtime]\ncontroller = \"Pad\"", "[runtime] controller must be 'digital' or 'dualshock', got 'pad'"),
        V("[runtime]\ninstant_max_per_frame = 4096", member(&R::instant_max_per_frame), "4096"),
        E("[runtime]\ninstant_max_per_frame = 0", "[runtime] instant_max_per_frame out of range (1..4096): 0"),
        V("[runtime]\nmemcard_dir = \"cards\"", [](const R &r) { return r.memcard_dir.string(); }, "/proj/cards"),
        V("[runtime]\nmemcard_dir = \"/abs/cards\"", [](const R &r) { return r.memcard_dir.string(); },
          "/abs/cards"),
        V("[runtime]\noverlay_capture_persist_dir = \"a/..b\"", member(&R::overlay_capture_persist_dir), "a/..b"),
        V("[runtime]\noverlay_capture_persist_dir = \"a//b\"", member(&R::overlay_capture_persist_dir), "a//b"),
        E("[runtime]\noverlay_capture_persist_dir = \"../x\"",
          "runtime.overlay_capture_persist_dir must stay inside the project"),
        E("[runtime]\noverlay_capture_persist_dir = 'a\\..\\b'",
          "runtime.overlay_capture_persist_dir must stay inside the project"),
        E("[runtime]\noverlay_capture_persist_dir = \"/abs\"",
          "runtime.overlay_capture_persist_dir must be project-relative"),
        E("[runtime]\noverlay_capture_persist_dir = \"C:x\"",
          "runtime.overlay_capture_persist_dir must be project-relative"),
        E("[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"",
          "runtime.overlay_capture_persist_dir must not contain a NUL byte"),
        V("[runtime]\noverlay_region_floor = \"80010000\"", member(&R::overlay_region_floor), "2147549184"),
        V("[runtime]\noverlay_region_floor = 0x10000", member(&R::overlay_region_floor), "65536"),
        E("[runtime]\noverlay_region_floor = 0x800000",
          "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
          "0x00800000"),
        E("[runtime]\noverlay_region_floor = \"A0000000\"",
          "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
          "0xA0000000"),
        E("[runtime]\noverlay_region_floor = 0x100000000",
          "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): "
          "4294967296"),
        E("[runtime]\noverlay_region_floor = -5",
          "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): -5"),
        E("[runtime]\noverlay_native_block = [\"80010000\", \"q\"]",
          "config field 'runtime.overlay_native_block': expected hex string, got 'q' (stoul)"),
        V("[runtime]\nwarm_cd_routes = [{arm_lba = 5, lbas = [6, 7]}, {arm_lba = 5, lbas = [8]}]",
          [](const R &r) { return fmt::format("{} {}", r.warm_cd_routes.size(), r.warm_cd_routes[1].instant_max_per_frame); },
          "2 32"),
        E("[runtime]\nwarm_cd_route = {arm_lba = 5, lbas = [6]}\nwarm_cd_routes = [{arm_lba = 5, lbas = [6, 9]}]",
          "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 5 / first LBA 6"),
        E("[runtime]\nwarm_cd_routes = []", "[[runtime.warm_cd_routes]] must contain 1..16 routes"),
        E("[runtime]\nwarm_cd_routes = 3", "[[runtime.warm_cd_routes]] must contain 1..16 routes"),
        E("[runtime]\nwarm_cd_routes = [1]", "[[runtime.warm_cd_routes]] entries must be tables"),
        E("[runtime]\nwarm_cd_routes = [{arm_lba = 1}]", "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required"),
        E("[runtime]\nwarm_cd_routes = [{arm_lba = -1, lbas = [1]}]", "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"),
        E("[runtime]\nwarm_cd_routes = [{arm_lba = 1, lbas = [1, -2]}]", "[[runtime.warm_cd_routes]] entry 0 LBA out of range: -2"),
        E("[runtime]\nwarm_cd_routes = [{arm_lba = 1, lbas = []}]", "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"),
        E("[runtime]\nwarm_cd_route = {arm_lba = 1, lbas = [2], instant_max_per_frame = 4097}",
          "[runtime.warm_cd_route] instant_max_per_frame out of range (1..4096): 4097"),
        // [tessaly_timing], [timing]
        V("[tessaly_timing]\nmode = \"Late\"\nextra_late = 60", [](const R &r) {
            // Joining several members into one string lets a single row check them together: the
            // block is marked as present, "Late" comes back in lower case, and 60 is the highest
            // extra_late accepted.
            return fmt::format("{} {} {}", r.has_tessaly_timing, r.tessaly_mode, r.tessaly_extra_late); },
          "true late 60"),
        E("[tessaly_timing]\nextra_early = 61", "[tessaly_timing] extra_early out of range (0..60): 61"),
        E("[tessaly_timing]\nextra_late = -1", "[tessaly_timing] extra_late out of range (0..60): -1"),
        V("[timing]\nguest_cycle_scale = 64", member(&R::guest_cycle_scale), "64"),
        E("[timing]\nguest_cycle_scale = 0", "[timing] guest_cycle_scale must be 1..64"),
        E("[timing]\nguest_cycle_scale = -3", "[timing] guest_cycle_scale must be 1..64"),
        V("[timing]\nguest_cycle_scale_gate = {addr = 0x80001000, value = 1}",
          [](const R &r) { return fmt::format("{} {} {:X}", r.guest_cycle_scale_gate.size(), r.guest_cycle_scale_gate[0].size,
                                             r.guest_cycle_scale_gate[0].mask); },
          "1 4 FFFFFFFF"),
        V("[timing]\nguest_cycle_scale_gate = [{addr = 0xA0000000, value = 1}, {addr = 0x11, size = 1, value = 0}]",
          [](const R &r) { return std::to_string(r.guest_cycle_scale_gate.size()); }, "2"),
        E("[timing]\nguest_cycle_scale_gate = {addr = 0x80000001, size = 2, value = 1}",
          "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"),
        E("[timing]\nguest_cycle_scale_gate = {addr = 0x1F800000, value = 1}",
          "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"),
        E("[timing]\nguest_cycle_scale_gate = {addr = 0, size = 0, value = 1}",
          "[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4"),
        E("[timing]\nguest_cycle_scale_gate = {addr = 0, value = -1}",
          "[timing] guest_cycle_scale_gate: value must be 0..0xFFFFFFFF"),
        T("[timing]\nguest_cycle_scale_gate = {value = 1}"),
        E("[timing]\nguest_cycle_scale_gate = [{addr=0,value=0},{addr=0,value=0},{addr=0,value=0},{addr=0,value=0},"
          "{addr=0,value=0},{addr=0,value=0},{addr=0,value=0},{addr=0,value=0},{addr=0,value=0}]",
          "[timing] guest_cycle_scale_gate: at most 8 predicates"),
        // [video]
        V("[video]\nsupersampling = 32", member(&R::supersampling), "32"),
        E("[video]\nsupersampling = -1", "[video] supersampling out of range (1..32): -1"),
        E("[video]\ndepth24_trailing_margin = 65", "[video] depth24_trailing_margin out of range (0..64): 65"),
        V("[video]\ninternal_resolution = \"8K\"", member(&R::internal_resolution), "4320"),
        V("[video]\ninternal_resolution = \"native\"", member(&R::internal_resolution), "1"),
        V("[video]\ninternal_resolution = 1080", member(&R::internal_resolution), "1080"),
        E("[video]\ninternal_resolution = 1",
          "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines"),
        E("[video]\ninternal_resolution = true",
          "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines"),
        E("[video]\ndynamic_resolution_min = -720",
          "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines"),
        E("[video]\nresolution_reference_lines = 119", "[video] resolution_reference_lines out of range (120..1024): 119"),
        E("[video]\nwindow_width = -640", "[video] window_width out of range (640..7680): -640"),
        V("[video]\nantialiasing_mode = \"fxaa_hq\"", member(&R::antialiasing_mode), "2"),
        V("[video]\nsupersample = 1.25", member(&R::supersample), "1250"),
        V("[video]\nsupersample = 4", member(&R::supersample), "4000"),
        E("[video]\nsupersample = 4.0001", "[video] supersample out of range (1.0..4.0): 4.0001"),
        E("[video]\nsupersample = -2", "[video] supersample out of range (1.0..4.0): -2"),
        T("[video]\nsupersample = \"2\""),
        V("[video]\ntexture_filtering = \"xbr\"", member(&R::texture_filtering), "3"),
        E("[video]\ntexture_filtering = \"Bilinear\"",
          "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": Bilinear"),
        E("[video]\nfmv_filter = \"smooth\"",
          "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": smooth"),
        V("[video]\nrenderer = \"vulkan\"", member(&R::renderer), "2"),
        E("[video]\nrenderer = \"d3d\"", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": d3d"),
        T("[video]\nrenderer = 1"),
        V("[video]\npgxp_tolerance = 2", [](const R &r) { return fmt::format("{} {}", r.pgxp_tolerance, r.has_pgxp_tolerance); },
          "2 true"),
        T("[video]\npgxp_tolerance = \"2\""),
        E("[video]\ntexture_lod = \"on\"", "[video] texture_lod must be \"off\" or \"mipmap\": on"),
        V("[video]\nanisotropic_filtering = 16", member(&R::anisotropic_filtering), "16"),
        E("[video]\nanisotropic_filtering = 0", "[video] anisotropic_filtering must be 1..16: 0"),
        E("[video]\nanisotropic_filtering = 4294967297", "[video] anisotropic_filtering must be 1..16: 4294967297"),
        E("[video]\npgxp_seam = \"x\"", "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""),
        E("[video]\ncrt_filter = \"pvm\"", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pvm"),
        V("[video]\nscanline_strength = 2", member(&R::scanline_strength), "1"),
        V("[video]\nscanline_strength = -3", member(&R::scanline_strength), "0"),
        V("[video]\nfmv_skip_movie_id = -1", member(&R::fmv_skip_movie_id), "4294967295"),
        E("[video]\nfmv_skip_no_xa_hold = 3", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"),
        E("[video]\nframe_generation_method = \"warp\"",
          "[video] frame_generation_method must be \"redraw\"|\"reprojection\": warp"),
        V("[video]\nvsync = \"adaptive\"", member(&R::vsync), "-1"),
        V("[video]\nvsync = \"vsync\"", member(&R::vsync), "1"),
        E("[video]\nvsync = \"ON\"", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": ON"),
        V("[video]\nframe_interpolation_fps = 90", member(&R::frame_interpolation_fps), "90"),
        E("[video]\nframe_interpolation_fps = 60", "[video] frame_interpolation_fps must be 0 (display) or >= 90"),
        E("[video]\nframe_interpolation_fps = -1", "[video] frame_interpolation_fps must be 0 (display) or >= 90"),
        V("[video]\naspect_ratio = \"16:9\"", [](const R &r) { return fmt::format("{}:{}", r.aspect_w, r.aspect_h); }, "16:9"),
        E("[video]\naspect_ratio = \"5:4\"",
          "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 5:4"),
        T("[video]\nscanlines = 1"),
        // [audio]
        V("[audio]\nbuffer_ms = 30", member(&R::buffer_ms), "30"),
        E("[audio]\nbuffer_ms = 501", "[audio] buffer_ms out of range (30..500): 501"),
        E("[audio]\nbuffer_ms = -100", "[audio] buffer_ms out of range (30..500): -100"),
        T("[audio]\nbuffer_ms = 100.0"),
        // [controller]
        E("[controller]\ndeadzone = 32768", "[controller] deadzone out of range (0..32767): 32768"),
        E("[controller]\ndeadzone = -1", "[controller] deadzone out of range (0..32767): -1"),
        V("[controller]\nanti_deadzone = 0", [](const R &r) { return fmt::format("{}", r.has_anti_deadzone); }, "true"),
        E("[controller]\nmultitap_port = 0", "[controller] multitap_port must be 1 or 2, got 0"),
        V("[controller]\nmultitap = false", [](const R &r) { return fmt::format("{} {}", r.has_multitap, r.multitap); },
          "true false"),
        V("[controller]\np1_mode = \"dualshock\"", member(&R::p1_mode), "1"),
        E("[controller]\np1_mode = \"Hybrid\"",
          "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
          "value. Use \"analog\" or \"digital\" here."),
        E("[controller]\ndirect_shortcut = \"rewind\"", "[controller] direct_shortcut needs direct_shortcut_button"),
        E("[controller]\ndirect_shortcut = \"pause\"\ndirect_shortcut_button = \"l3\"",
          "[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or fast_forward_toggle, got 'pause'"),
        V("[controller]\ndirect_shortcut_button = \"l3\"", member(&R::direct_shortcut_button), ""),
        V("[controller]\np1_device = \"\"", [](const R &r) { return fmt::format("{}", r.has_p1_device); }, "false"),
        T("[controller]\nlock_mode = \"yes\"")));

} // namespace

// Covers cases where several keys set the same thing, which a one-value row cannot show well. Each
// snippet gives competing keys different values, so the result reveals which one was used.
TEST(RuntimeBlocksPrecedence, LaterKeysWin)
{
    // [runtime] language over [localization] default over its language.
    EXPECT_EQ(parse("[localization]\nlanguage = \"de\"\ndefault = \"fr\"\n[runtime]\nlanguage = \"ja\"").language, "ja");
    // The same table without [runtime], so the next source in line decides.
    EXPECT_EQ(parse("[localization]\nlanguage = \"de\"\ndefault = \"fr\"").language, "fr");
    // Four entries go in and two are kept. The one with an empty code and the one with no code are
    // dropped without an error, even though both have a label.
    const RuntimeConfig l = parse("[localization]\nlanguages = [{code = \"en\"}, {code = \"\", label = \"x\"}, "
                                  "{label = \"none\"}, {code = \"de\", label = \"Deutsch\"}]");
    // Must stop the test on a wrong size, because the next lines index both elements.
    ASSERT_EQ(l.languages.size(), 2u);
    // This entry gave no label, so its code is used as the label.
    EXPECT_EQ(l.languages[0].label, "en");
    // Index 1 shows that the kept entries stay in order, with no gap where the dropped ones were.
    EXPECT_EQ(l.languages[1].label, "Deutsch");

    // Pad modes: per-pad mode > default_mode > per-pad analog > default_analog.
    const RuntimeConfig a = parse("[controller]\ndefault_analog = false\np1_mode = \"analog\"");
    // 1 is the analog mode, the same number the table expects for "dualshock", and 2 is digital.
    // The pad's own mode beats default_analog = false.
    EXPECT_EQ(a.p1_mode, 1);
    // Pad 2 has no key of its own, so default_analog = false reaches it and gives digital.
    EXPECT_EQ(a.p2_mode, 2);
    EXPECT_TRUE(a.has_pad_mode);
    // Both analog keys say true, yet default_mode is expected to put both pads in digital: it
    // outranks the general default_analog for pad 1 and even the pad-specific p2_analog for pad 2.
    const RuntimeConfig b = parse("[controller]\ndefault_analog = true\np2_analog = true\ndefault_mode = \"digital\"");
    EXPECT_EQ(b.p1_mode, 2);
    EXPECT_EQ(b.p2_mode, 2);
    // An unrecognised default_mode is not refused, unlike p1_mode = "Hybrid" in the table. It
    // counts as analog and still outranks p1_analog = false, so pad 1 gets 1. Pad 2 has its own
    // mode, matched without regard to case, and gets 2.
    const RuntimeConfig c = parse("[controller]\np1_analog = false\ndefault_mode = \"unknown\"\np2_mode = \"Digital\"");
    EXPECT_EQ(c.p1_mode, 1);
    EXPECT_EQ(c.p2_mode, 2);

    // The first failing block in reading order decides the message.
    EXPECT_EQ(config_test::error_of([] { parse("[audio]\nbuffer_ms = 1\n[timing]\nguest_cycle_scale = 0"); }),
              "[timing] guest_cycle_scale must be 1..64");
}
