// The in-game menu drawn into real 32-bit frames: panel geometry at both
// scales, the backdrop dim, the built-in font, the toast, refused surfaces,
// and the menu over the demo disc's frame written as a PNG.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/png_writer.h"
#include "launcher/runtime_ui/recomp_runtime_ui.h"
#include "launcher/runtime_ui/recomp_runtime_ui_internal.h"
#include "tests/launcher/runtime_ui/menu_host.h"
#include "tests/support/png_read.h"

namespace fs = std::filesystem;

namespace {

// Owns a w x h picture of 0xAARRGGBB pixels with tightly packed rows, so the stride given to the
// renderer is w * 4 bytes. The fill plays the game picture under the menu.
struct Frame {
    int w, h;
    std::vector<uint32_t> px;
    Frame(int width, int height, uint32_t fill) : w(width), h(height), px((size_t)width * height, fill) {}
    // Unchecked: x must stay in 0..w-1 and y in 0..h-1, since x = w would quietly read the first
    // pixel of the next row.
    uint32_t at(int x, int y) const { return px[(size_t)y * w + x]; }
    void draw(RecompRuntimeUi *m) { recomp_runtime_ui_render_argb8888(m, px.data(), w, h, w * 4); }
};

constexpr uint32_t kAccent = 0xFF9A5CFF;       // default palette
constexpr uint32_t kToastAccent = 0xFF9A5CFF;  // 0.604, 0.361, 1.0 truncated

// The expected pixel after black is laid over c with the given alpha (0..255). Each channel keeps
// (255 - alpha) / 255 of its value, rounded down: 0x80 at alpha 130 becomes 128 * 125 / 255 = 62,
// or 0x3E. The result is opaque whatever alpha c had.
uint32_t blend_black(uint32_t c, int alpha)
{
    auto ch = [&](int sh) { return ((((c >> sh) & 0xFF) * (255u - alpha)) / 255u) << sh; };
    return 0xFF000000u | ch(16) | ch(8) | ch(0);
}

// Is the glyph cell at (x, y), scale 1, lit exactly where mask says?
::testing::AssertionResult glyph_matches(const Frame &f, int x, int y, uint64_t mask, uint32_t ink)
{
    // Five bits per row with the top row in the lowest bits; within a row the highest bit is the
    // leftmost dot. 0xF8000 sets bits 15 to 19, so it is row 3 fully lit, a dash.
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 5; ++c) {
            const bool lit = (mask >> (5 * r + (4 - c))) & 1;
            // An unlit dot only has to differ from the ink; its exact background colour is not
            // compared.
            if ((f.at(x + c, y + r) == ink) != lit)
                return ::testing::AssertionFailure() << "dot row " << r << " column " << c << " at x " << x;
        }
    return ::testing::AssertionSuccess();
}

// The descriptor points into item and host, so both are declared before menu: members are
// destroyed in reverse order, and destroying an open menu still calls back into the host.
struct OneItemMenu {
    RecompRuntimeUiItem item = menu_item("a", "Page");
    MenuHost host;
    MenuPtr menu{nullptr};
    explicit OneItemMenu(const char *title = nullptr)
    {
        RecompRuntimeUiDesc d = host.desc(&item, 1);
        d.title = title;
        menu.m = recomp_runtime_ui_create(&d);
    }
};

}  // namespace

TEST(RuntimeUiArgb, PanelGeometryAtBothScales)
{
    // px and pw are the panel's left edge and width, s the scale. The panel is centred: (320 -
    // 244) / 2 = 38, and at scale 3 it is 244 * 3 = 732 wide with (1280 - 732) / 2 = 274. On a 200
    // pixel frame 244 does not fit, which leaves 200 - 2 * 6 = 188.
    struct Case {
        int w, h, px, pw, s;
    } cases[] = {{320, 240, 38, 244, 1}, {1280, 720, 274, 732, 3}, {200, 100, 6, 188, 1}};
    for (const Case &c : cases) {
        OneItemMenu m;
        recomp_runtime_ui_open(m.menu);
        Frame f(c.w, c.h, 0xFF808080);
        f.draw(m.menu);
        const uint32_t dimmed = blend_black(0xFF808080, 130);
        const int top = 6 * c.s, bottom = c.h - 6 * c.s;  // panel rows top..bottom-1
        const int mid = c.h / 2;
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // The probes come in pairs on both sides of an edge: the last dimmed pixel outside and the
        // first accent pixel of the outline. An error of one pixel in position or size fails one
        // of them.
        EXPECT_EQ(f.at(c.px - 1, mid), dimmed);
        EXPECT_EQ(f.at(c.px, mid), kAccent);
        EXPECT_EQ(f.at(c.px + c.s - 1, mid), kAccent);
        EXPECT_EQ(f.at(c.px + c.pw - 1, mid), kAccent);
        EXPECT_EQ(f.at(c.px + c.pw, mid), dimmed);
        EXPECT_EQ(f.at(c.w / 2, top - 1), dimmed);
        EXPECT_EQ(f.at(c.w / 2, top), kAccent);
        EXPECT_EQ(f.at(c.w / 2, bottom - 1), kAccent);
        EXPECT_EQ(f.at(c.w / 2, bottom), dimmed);
        // Inside: the panel colour 0x131A28 at alpha 238 over the dimmed game.
        const uint32_t d = dimmed & 0xFF;
        // With d = 62 the red channel is (19 * 238 + 62 * 17) / 255 = 21; the whole pixel comes to
        // 0xFF151C29. 17 is 255 - 238, the share of the dimmed game that still shows.
        const uint32_t want = 0xFF000000u | (((0x13 * 238 + d * 17) / 255) << 16) | (((0x1A * 238 + d * 17) / 255) << 8) |
                              ((0x28 * 238 + d * 17) / 255);
        EXPECT_EQ(f.at(c.px + c.s + 1, mid), want);
    }
}

TEST(RuntimeUiArgb, BackdropDimAndOpacity)
{
    struct Case {
        float dim;
        int alpha;
    } cases[] = {{150.0f / 255.0f, 130}, {1.0f, 220}, {0.0f, 0}};
    for (const Case &c : cases) {
        OneItemMenu m;
        recomp_runtime_ui_open(m.menu);
        // The first row sets nothing and so checks the dim a new menu starts with. Comparing
        // floats exactly works here because both sides are the same expression.
        if (c.dim != 150.0f / 255.0f)
            recomp_runtime_ui_set_backdrop(m.menu, c.dim, 1.0f);
        Frame f(320, 240, 0xFFFFFFFF);
        f.draw(m.menu);
        // The corner lies outside the panel, so only the dim touches it: white becomes 125 at
        // alpha 130, 35 at alpha 220 and stays 255 at alpha 0.
        EXPECT_EQ(f.at(0, 0), blend_black(0xFFFFFFFF, c.alpha)) << "dim " << c.dim;
    }
    // Opacity 0 leaves the dimmed game visible inside the panel.
    OneItemMenu m;
    recomp_runtime_ui_open(m.menu);
    recomp_runtime_ui_set_backdrop(m.menu, 150.0f / 255.0f, 0.0f);
    // The fill has alpha 0, so the opaque result expected below can only come from the renderer.
    // Column 40 is just inside the outline at column 38.
    Frame f(320, 240, 0x00FFFFFF);
    f.draw(m.menu);
    EXPECT_EQ(f.at(40, 120), blend_black(0xFFFFFFFF, 130)) << "written pixels get alpha 0xFF";
}

TEST(RuntimeUiArgb, FontGlyphs)
{
    // kQ is the question mark, which also stands in for printable or control characters without a
    // shape. The masks use the bit order of glyph_matches.
    constexpr uint64_t kA = 0x4631FC62EULL, kQ = 0x100420A2EULL, kDash = 0xF8000ULL;
    // Title at (px + 8, 14) = (46, 14); a glyph every 6 pixels.
    struct Case {
        // In the third row the literal is split before the A because a hex escape takes in every
        // hex digit that follows, so A would become part of the escape.
        const char *title;
        std::vector<uint64_t> glyphs;
    } cases[] = {
        {"A?-", {kA, kQ, kDash}},
        {"a-", {kA, kDash}},                  // lower case draws as capitals
        {"\xC3\xA9" "A", {kA}},               // bytes above 127 take no space
        {"@`\x7F", {kQ, kQ, kQ}},             // no shape of their own
    };
    for (const Case &c : cases) {
        OneItemMenu m(c.title);
        recomp_runtime_ui_open(m.menu);
        // Black stays black under the dim, so accent pixels in the title row can only be glyph
        // dots.
        Frame f(320, 240, 0xFF000000);
        f.draw(m.menu);
        for (size_t i = 0; i < c.glyphs.size(); ++i)
            EXPECT_TRUE(glyph_matches(f, 46 + 6 * (int)i, 14, c.glyphs[i], kAccent)) << c.title << " glyph " << i;
        // Nothing after the last glyph.
        const int after = 46 + 6 * (int)c.glyphs.size();
        // Checks one more character cell, rows 14 to 20, so a skipped byte that still drew a glyph
        // behind the expected ones would be noticed.
        for (int y = 14; y < 21; ++y)
            for (int x = after; x < after + 6; ++x)
                EXPECT_NE(f.at(x, y), kAccent) << c.title;
    }
}

TEST(RuntimeUiArgb, ToastLines)
{
    // Title "T" and body lines of two characters: box 12 + 8 = 20 wide at
    // x 150, 9 x lines + 6 high from y 4; the outline in the toast accent.
    struct Case {
        // lines is the number of drawn lines, title included: 1 + 2 = 3 in the first row, 1 + 10
        // cut to 8 in the second. In the third, an empty title takes no line and the final newline
        // adds no blank one.
        const char *title;
        std::string body;
        int lines;
    } cases[] = {
        {"T", "L1\nL2", 3},
        {"T", "L0\nL1\nL2\nL3\nL4\nL5\nL6\nL7\nL8\nL9", 8},
        {"", "L1\n", 1},
    };
    for (const Case &c : cases) {
        OneItemMenu m;
        recomp_runtime_ui_set_toast(m.menu, c.title, c.body.c_str());
        Frame f(320, 240, 0xFF102030);
        f.draw(m.menu);
        // The first row below the box. Three lines give 4 + 27 + 6 = 37, so the box covers rows 4
        // to 36.
        const int bottom = 4 + 9 * c.lines + 6;
        SCOPED_TRACE(c.body);
        EXPECT_EQ(f.at(150, 4), kToastAccent);
        EXPECT_EQ(f.at(150, bottom - 1), kToastAccent);
        EXPECT_EQ(f.at(150, bottom), 0xFF102030u);
        // The box covers columns 150 to 169, so this is its last column and the next probe is the
        // first pixel beyond it.
        EXPECT_EQ(f.at(169, 5), kToastAccent);
        EXPECT_EQ(f.at(170, 5), 0xFF102030u);
        EXPECT_EQ(f.at(0, 0), 0xFF102030u) << "a closed menu draws only the toast";
    }
    // The first line in the accent when it is the title, else in the text colour.
    OneItemMenu m;
    recomp_runtime_ui_set_toast(m.menu, "-", "-");
    Frame f(320, 240, 0xFF000000);
    f.draw(m.menu);
    EXPECT_TRUE(glyph_matches(f, 157, 8, 0xF8000ULL, kToastAccent));  // box 14 wide at x 153
    // Truncated like the toast accent: 235, 237 and 246, so 0xFFEBEDF6.
    const uint32_t text = 0xFF000000u | ((uint32_t)(0.925f * 255) << 16) | ((uint32_t)(0.933f * 255) << 8) |
                          (uint32_t)(0.965f * 255);
    // The body line starts 9 below the title, at 17, and the dash is row 3 of its glyph: 17 + 3 =
    // 20.
    EXPECT_EQ(f.at(157, 20), text);

    // Nothing set, menu closed: nothing drawn.
    OneItemMenu none;
    // The odd alpha 0x12 also shows a pixel that was rewritten with its old colour but made
    // opaque.
    Frame g(64, 64, 0x12345678);
    g.draw(none.menu);
    for (uint32_t p : g.px)
        ASSERT_EQ(p, 0x12345678u);
}

TEST(RuntimeUiArgb, RefusedSurfacesStayUntouched)
{
    OneItemMenu m;
    recomp_runtime_ui_open(m.menu);
    Frame f(64, 64, 0x12345678);
    // One bad argument per call: a stride one byte shorter than a row, zero width, negative height
    // and null pixels. The menu is open, so an accepted surface would be dimmed at the very least.
    recomp_runtime_ui_render_argb8888(m.menu, f.px.data(), 64, 64, 64 * 4 - 1);
    recomp_runtime_ui_render_argb8888(m.menu, f.px.data(), 0, 64, 64 * 4);
    recomp_runtime_ui_render_argb8888(m.menu, f.px.data(), 64, -1, 64 * 4);
    recomp_runtime_ui_render_argb8888(m.menu, nullptr, 64, 64, 64 * 4);
    for (uint32_t p : f.px)
        ASSERT_EQ(p, 0x12345678u);
    // A wider stride leaves the bytes between rows alone.
    std::vector<uint32_t> wide(64 * 80, 0x12345678);
    // Rows are 80 pixels apart but only 64 are drawn; the 16 columns behind each row belong to the
    // caller.
    recomp_runtime_ui_render_argb8888(m.menu, wide.data(), 64, 64, 80 * 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 64; x < 80; ++x)
            ASSERT_EQ(wide[(size_t)y * 80 + x], 0x12345678u);
}

TEST(RuntimeUiArgb, StatusCountsDownPerDrawnFrame)
{
    OneItemMenu m;
    recomp_runtime_ui_open(m.menu);
    recomp_runtime_ui_set_status(m.menu, "HI");
    Frame f(320, 240, 0xFF000000);
    f.draw(m.menu);
    // A plain status starts at 180 and each drawn frame of the open menu takes one off.
    EXPECT_EQ(m.menu.m->status_timer, 179);
    // Right-aligned to px + pw - 8 = 274 at y 240 - 18 = 222: 'I' ends at 273.
    bool lit = false;
    // "HI" is two cells of 6 pixels, 262 to 273. One accent dot in the top glyph row is enough to
    // prove the text and its alignment.
    for (int x = 262; x < 274; ++x)
        lit = lit || f.at(x, 222) == kAccent;
    EXPECT_TRUE(lit);
    // No confirmation is pending here, so closing leaves the status and its timer as they were.
    recomp_runtime_ui_close(m.menu);
    f.draw(m.menu);
    EXPECT_EQ(m.menu.m->status_timer, 179) << "a closed menu does not count";
}

TEST(RuntimeUiArgb, MenuOverTheDemoFrame)
{
    PngRgb demo;
    ASSERT_TRUE(png_read_rgb((fs::path(KV_SOURCE_DIR) / "tests/bios/demo_frame_120.png").string(), demo));
    ASSERT_EQ(demo.width, 320u);
    ASSERT_EQ(demo.height, 240u);
    Frame f(320, 240, 0);
    for (uint32_t y = 0; y < 240; ++y)
        for (uint32_t x = 0; x < 320; ++x) {
            const uint8_t *p = demo.at(x, y);
            f.px[(size_t)y * 320 + x] = 0xFF000000u | (p[0] << 16) | (p[1] << 8) | p[2];
        }

    // Declared before the menu, which is still open at the end of the test and reports its close
    // to this host while being destroyed.
    MenuHost host;
    host.values["display.window_scale"] = 3;
    host.values["audio.volume"] = 80;
    host.values["audio.enabled"] = 1;
    RecompRuntimeUiStandardDesc cfg{};
    // No items of its own: the standard menu builds them from features, whereas the plain create
    // call refuses an empty list.
    cfg.desc = host.desc(nullptr, 0);
    cfg.desc.title = "Korvantel";
    cfg.desc.system_name = "PSX";
    cfg.features = (1ull << 0) | (1ull << 1) | (1ull << 10) | (1ull << 11) | (1ull << 12) | (1ull << 18);
    MenuPtr m(recomp_runtime_ui_create_standard(&cfg));
    ASSERT_TRUE(m.m);
    recomp_runtime_ui_open(m);
    // Down picks the second page, Accept enters it, Down moves to its second entry and Left lowers
    // audio.volume by one step of 5, from 80 to 75.
    recomp_runtime_ui_handle_input(m, RECOMP_RUNTIME_UI_INPUT_DOWN, 1, 0);
    recomp_runtime_ui_handle_input(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    recomp_runtime_ui_handle_input(m, RECOMP_RUNTIME_UI_INPUT_DOWN, 1, 0);
    recomp_runtime_ui_handle_input(m, RECOMP_RUNTIME_UI_INPUT_LEFT, 1, 0);
    recomp_runtime_ui_set_toast(m, "Saved state", "Slot 1");
    f.draw(m);
    EXPECT_EQ(host.values["audio.volume"], 75);

    std::vector<uint8_t> rgb((size_t)320 * 240 * 3);
    for (size_t i = 0; i < f.px.size(); ++i) {
        rgb[i * 3] = (f.px[i] >> 16) & 0xFF;
        rgb[i * 3 + 1] = (f.px[i] >> 8) & 0xFF;
        rgb[i * 3 + 2] = f.px[i] & 0xFF;
    }
    const fs::path out = fs::path(KV_BINARY_DIR) / "runtime_ui_menu_over_demo.png";
    FILE *file = std::fopen(out.string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(png_write_channels(file, rgb.data(), 320, 240, 3), 1);
    // Closed before the picture is read back, because buffered bytes may not have reached the file
    // until then.
    std::fclose(file);

    PngRgb back;
    ASSERT_TRUE(png_read_rgb(out.string(), back));
    ASSERT_EQ(back.rgb, rgb);
    // The system name "PSX" selects a palette with another accent than the default one; column 38
    // is the panel's left outline. The value is truncated: 0.18 * 255 = 45.9 gives 0x2D.
    const uint8_t *edge = back.at(38, 120);  // the PS accent 0x2D7CFF outline
    EXPECT_EQ(edge[0], 0x2D);
    EXPECT_EQ(edge[1], 0x7C);
    EXPECT_EQ(edge[2], 0xFF);
    // Outside the panel the demo shows through, dimmed at 130.
    const uint8_t *src = demo.at(10, 120), *dst = back.at(10, 120);
    // 125 is 255 - 130, as in blend_black; a source value of 200 would become 98.
    EXPECT_EQ(dst[0], src[0] * 125 / 255);
    EXPECT_EQ(dst[2], src[2] * 125 / 255);
}
