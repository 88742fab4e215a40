#include <gtest/gtest.h>

#include <string>

#include "config/config_values.h"
#include "config_test_util.h"

using namespace KorvantelV4;
using config_test::error_of;

TEST(ConfigValues, ParseHex)
{
    struct Case {
        const char *text;
        uint32_t value;
    } ok[] = {{"80010000", 0x80010000u}, {"0x80010000", 0x80010000u}, {"  0X1f", 0x1Fu},
              {"-1", 0xFFFFFFFFu},       {"FFFFFFFF", 0xFFFFFFFFu},   {"1f \t", 0x1Fu}};
    for (const Case &c : ok)
        EXPECT_EQ(parse_hex(c.text, "f"), c.value) << c.text;
    EXPECT_EQ(error_of([] { parse_hex("zz", "game.entry_pc"); }),
              "config field 'game.entry_pc': expected hex string, got 'zz' (stoul)");
    for (const char *bad : {"", "100000000", "-", " +x"})
        EXPECT_EQ(error_of([&] { parse_hex(bad, "x"); }),
                  std::string("config field 'x': expected hex string, got '") + bad + "' (stoul)");
    // Text after the digits is refused, not cut off.
    const struct {
        const char *text, *rest;
    } trailing[] = {{"0x8001OOOO", "OOOO"}, {"0x1_0000", "_0000"}, {"12zz", "zz"}, {"0xzz", "xzz"},
                    {"0x", "x"},            {"80 01", " 01"}};
    for (const auto &c : trailing)
        EXPECT_EQ(error_of([&] { parse_hex(c.text, "game.load_address"); }),
                  std::string("config field 'game.load_address': expected hex string, got '") + c.text +
                      "' (text after the digits: '" + c.rest + "')");
}

TEST(ConfigValues, InternalResolutionAndAspect)
{
    struct Ir {
        const char *text;
        bool ok;
        int32_t value;
    } irs[] = {{"4K", true, 2160},  {"Display", true, -1}, {"native", true, 1}, {"2", true, 2},
               {"8640", true, 8640}, {"00720", true, 720}, {"1", false, 0},     {"8641", false, 0},
               {"+720", false, 0},  {" 720", false, 0},    {"720p ", false, 0}, {"", false, 0},
               {"99999999999999999999", false, 0}};
    for (const Ir &c : irs) {
        int32_t out = 12345;
        EXPECT_EQ(psx_ir_parse(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 12345) << c.text;
    }
    EXPECT_FALSE(psx_ir_parse(nullptr, nullptr));

    struct Ar {
        const char *text;
        bool ok;
    } ars[] = {{"16:9", true}, {"4:3", true},   {"32:9", true},  {"5:4", false},  {"33:9", false},
               {"100:50", false}, {":9", false}, {"16:", false}, {"16:9x", false}, {"99999999999:1", false}};
    for (const Ar &c : ars) {
        int32_t w = 0, h = 0;
        EXPECT_EQ(parse_aspect_ratio(c.text, &w, &h), c.ok) << c.text;
    }
}

TEST(ConfigValues, InternalScaleForATargetAndBack)
{
    struct Scale {
        int32_t target, ref, display, max, ss;
        uint32_t scale;
    } scales[] = {
        {1080, 240, 0, 16, 1000, 5},     // ceil(1080 / 240)
        {720, 240, 0, 16, 2000, 6},      // 2x supersampling: 1440 lines
        {-1, 240, 2160, 16, 1000, 9},    // the display's 2160 physical lines
        {-1, 240, 2160, 8, 1000, 8},     // capped by the renderer
        {-1, 240, 0, 16, 2000, 1},       // display unknown
        {1, 240, 0, 16, 3000, 1},        // native, any supersampling
        {240, 240, 0, 16, 1000, 1},      // the reference itself
        {1080, 0, 0, 16, 1000, 5},       // reference 0 reads as 240
        {720, 288, 0, 16, 1000, 3},      // PAL reference
        {1080, 240, 0, 32, 9000, 18},    // supersampling capped at 4x: 4320 lines
        {9000, 240, 0, 64, 4000, 64},    // beyond 34,560 lines: capped there, 144, then max 64
        {9000, 0, 0, 12, 4000, 12},      // ... without a reference: the renderer's maximum
        {9000, 0, 0, 0, 4000, 1},
        {1080, 240, 0, 0, 1000, 1},      // no usable maximum
    };
    for (const Scale &c : scales)
        EXPECT_EQ(psx_resolve_internal_scale_ss(c.target, c.ref, c.display, c.max, c.ss), c.scale)
            << c.target << " ref " << c.ref << " disp " << c.display << " max " << c.max << " ss " << c.ss;

    struct Back {
        int32_t scale, ref, lines;
    } backs[] = {{5, 240, 1080}, {3, 240, 720}, {7, 240, 1680}, {40, 240, 8640}, {1, 240, 1},
                 {0, 240, 1},    {9, 240, 2160}, {4, 0, 960},    {6, 240, 1440}};
    for (const Back &c : backs)
        EXPECT_EQ(psx_ir_from_supersampling(c.scale, c.ref), c.lines) << c.scale << " ref " << c.ref;
}

TEST(ConfigValues, PadModesStemsAndRegisterReads)
{
    EXPECT_EQ(pad_mode_from_string("Digital", 1), 2);
    EXPECT_EQ(pad_mode_from_string("dualshock", 1), 1);
    EXPECT_NE(error_of([] { pad_mode_from_string("HYBRID", 1); }).find("[controller] pad mode \"hybrid\""),
              std::string::npos);
    EXPECT_EQ(pad_mode_from_settings_string("Hybrid", 2), 1);
    EXPECT_EQ(pad_mode_to_string(2), "digital");
    EXPECT_EQ(pad_mode_to_string(7), "analog");

    EXPECT_EQ(derive_out_stem("SCPH1001.BIN"), "SCPH1001");
    EXPECT_EQ(derive_out_stem(".exe"), "");
    EXPECT_EQ(derive_out_stem("game.elf"), "game.elf");
    EXPECT_EQ(derive_out_stem("bin"), "bin");

    const uint32_t addiu_rs4_rt5 = (9u << 26) | (4u << 21) | (5u << 16) | 1;
    EXPECT_TRUE(draw_distance_clamp_reads(addiu_rs4_rt5, 4));
    EXPECT_FALSE(draw_distance_clamp_reads(addiu_rs4_rt5, 5));
    EXPECT_FALSE(draw_distance_clamp_reads(0, 0));
    EXPECT_TRUE(draw_distance_clamp_reads((6u << 16) | (6u << 11) | (2u << 6) | 0, 6));  // sll
    EXPECT_TRUE(draw_distance_clamp_reads((7u << 21) | (8u << 16) | (9u << 11) | 42, 8));  // slt
    EXPECT_FALSE(draw_distance_clamp_reads((35u << 26) | (4u << 21), 4));                   // lw
    EXPECT_FALSE(draw_distance_clamp_reads(addiu_rs4_rt5, 36));
}

TEST(ConfigValues, ProjectRootSearchStopsAfterEightFolders)
{
    const auto base = config_test::fresh_dir();
    config_test::write_file(base / "top" / ".git", "");
    // Seven folders below the marker: the search (8 folders) still reaches it.
    std::filesystem::path near = base / "top";
    for (int i = 0; i < 7; ++i)
        near /= "d" + std::to_string(i);
    config_test::write_file(near / "game.toml", "");
    EXPECT_EQ(find_project_root(near / "game.toml"), base / "top");
    // Nine folders below it: the search gives up and keeps the file's folder.
    std::filesystem::path far = base / "top";
    for (int i = 0; i < 9; ++i)
        far /= "d" + std::to_string(i);
    config_test::write_file(far / "game.toml", "");
    EXPECT_EQ(find_project_root(far / "game.toml"), far);
    // The nearest marker wins, CMakeLists.txt counts as one too.
    config_test::write_file(base / "top" / "d0" / "CMakeLists.txt", "");
    EXPECT_EQ(find_project_root(near / "game.toml"), base / "top" / "d0");
}

TEST(ConfigValues, NestingGuardSkipsStringsAndComments)
{
    EXPECT_TRUE(toml_nesting_within("a = [[1], [2]]\n[t]\n[[u]]\n", 2));
    EXPECT_FALSE(toml_nesting_within("a = [[[1]]]\n", 2));
    EXPECT_TRUE(toml_nesting_within("a = \"[[[\\\"[[\"\nb = '[[[' # [[[[\nc = \"\"\"\n[[[\"\"\"\nd = '''[[['''\n", 1));
    EXPECT_FALSE(toml_nesting_within("a = {b = {c = [1]}}\n", 2));
    // Dotted keys and table names count one level per part, on top of the
    // brackets they stand in; quoted dots and a value's point do not add up.
    EXPECT_TRUE(toml_nesting_within("a.b = 1.5\n[c.d]\ne = [1.5, 2.5]\n", 2));
    EXPECT_TRUE(toml_nesting_within("a.b.c = 1\n", 2));
    EXPECT_FALSE(toml_nesting_within("a.b.c.d = 1\n", 2));
    EXPECT_FALSE(toml_nesting_within("[a.b.c]\n", 2));
    EXPECT_FALSE(toml_nesting_within("x = {a.b.c = 1}\n", 2));
    EXPECT_TRUE(toml_nesting_within("\"a.b.c.d\" = 'x.y.z'\n", 1));
}

// Text whose strings may be long: a long line may hold a key and its
// string, not many values; nesting is refused as everywhere.
TEST(ConfigValues, LongStringTextRule)
{
    std::string values = "x = [1";
    for (int i = 0; i < 3000; ++i)
        values += ",1";
    std::string strings = "x = [\"" + std::string(4100, 'a') + "\"";
    for (int i = 0; i < 8; ++i)
        strings += ", \"b\"";
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {"hex = \"" + std::string(1 << 20, 'f') + "\"\nw = 1\n", true},
        {"hex = '''\n" + std::string(5000, 'f') + "\n'''\n", true},
        {"x = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]\n", true},  // many values on a short line
        {values + "]\n", false},
        {strings + "]\n", false},
        {"x = " + std::string(150, '['), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(toml_long_string_text_within(c.text), c.ok) << c.text.substr(0, 40);
}

// Refusals made before the parser sees the text, each with its reason.
TEST(ConfigValues, TextRefusals)
{
    std::string deep_key;
    for (int i = 0; i < 70000; ++i)
        deep_key += "a.";
    const struct {
        std::string text, reason;
    } cases[] = {
        {"a = 1\n[t]\nb.c = [1, {d = 2}]\n", ""},
        {deep_key + "a = 1\n", "dotted keys or table names nested deeper than 100 levels"},
        {"[" + deep_key + "a]\n", "dotted keys or table names nested deeper than 100 levels"},
        {"x = " + std::string(150, '{'), "arrays or inline tables nested deeper than 100 levels"},
        // A multi-line string closed by four or five quotes, then a comment
        // ending in a backslash: the deep array after them is still seen.
        {"s = \"\"\"a\"\"\"\" # \\\n# \\\nx = " + std::string(150, '[') + std::string(150, ']') + "\n",
         "arrays or inline tables nested deeper than 100 levels"},
        {"s = '''a''''' # \\\nx = " + std::string(150, '['), "arrays or inline tables nested deeper than 100 levels"},
        {"s = \"a\\\nx = " + std::string(150, '['), "arrays or inline tables nested deeper than 100 levels"},
        {"s = \"\"\"a\"\"\"\"\nt = \"[[[\\\"\"\n", ""},
        // A bad byte in a string would make the parser read outside its copy.
        {"s = '''\xff'''\n", "the text is not valid UTF-8"},
        {"s = \"\xc0\xaf\"\n", "the text is not valid UTF-8"},
        {"s = \"\xed\xa0\x80\"\n", "the text is not valid UTF-8"},
        {"s = \"\xc3\xa9 \xf0\x9f\x98\x80\"\n", ""},
        {"a = 1\nb = \"" + std::string(4091, 'x') + "\"\n", "line 2 is longer than 4096 bytes (write long arrays over several lines)"},
        {"b = \"" + std::string(4090, 'x') + "\"\n", ""},
        {std::string((1u << 20) + 1, '\n'), "the file is larger than 1024 KiB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(toml_text_refusal(c.text), c.reason) << c.text.substr(0, 40);
}
