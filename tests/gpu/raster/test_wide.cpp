// Native-wide surfaces of the software backend, driven through the renderer
// interface as the widescreen layer drives them.
#include <functional>
#include <vector>

#include "gpu/gl/gl_wide_settings.h"
#include "raster_fixture.h"
#include "widescreen/ws_backdrop.h"

// This test's own backdrop answer: which primitives belong to the backdrop,
// and how often the rasteriser asked.
static int s_backdrop = 0;
static int s_backdrop_asks = 0;
// Returns whatever the running case stored in s_backdrop and counts the call, so a case can check
// how often the question was asked as well as what was drawn. Two triangles with the stretch on
// count 2; a rectangle drawn with g_ws_bd_stretch_on at 0 counts 0.
int psx_ws_prim_in_backdrop() {
    ++s_backdrop_asks;
    return s_backdrop;
}

namespace {

constexpr uint16_t kA = 0x001F;  // red
constexpr uint16_t kB = 0x03E0;  // green
constexpr uint16_t kTexpage15 = 8 | (2 << 7);  // 15-bit texels from VRAM x = 512

// One dumped surface: result is the return value of gr_wide_dump_full, and px holds w * h packed
// 32-bit pixels from its start. Check result before relying on an absent colour, because span() on
// a dump with w = 0 also answers {-1, -1}.
struct Surface {
    int result = 0, w = 0, h = 0;
    std::vector<uint32_t> px;
    // Does no bounds check, so x must stay below w and y below h.
    uint16_t at(int x, int y) const {  // back to 15 bits (the conversion keeps the top bits)
        const uint32_t p = px[(size_t)y * w + x];
        // Red moves from bits 19..23 to 0..4, green from 11..15 to 5..9 and blue from 3..7 to
        // 10..14. Bit 15 cannot come back, so expected colours must have it clear.
        return (uint16_t)(((p >> 19) & 31) | (((p >> 11) & 31) << 5) | (((p >> 3) & 31) << 10));
    }
    // Columns of row y that hold `c`, as [first, last]; {-1, -1} when none.
    std::pair<int, int> span(int y, uint16_t c) const {
        // Records just the outermost matches: a hole between first and last goes unnoticed.
        int a = -1, b = -1;
        for (int x = 0; x < w; ++x)
            if (at(x, y) == c) {
                if (a < 0) a = x;
                b = x;
            }
        return {a, b};
    }
};

class WideTest : public RasterTest {
protected:
    void SetUp() override {
        RasterTest::SetUp();
        reset(1);
    }
    // The stretch settings and s_backdrop are globals that outlive the fixture object, so they go
    // back to their defaults here or a later test would start with them changed.
    void TearDown() override {
        gr_wide_configure(0, 0);
        gr_wide_set_view(0, 0, 0, 0);
        g_ws_bd_stretch_on = 1;
        g_ws_bd_stretch_pct = 0;
        s_backdrop = 0;
        RasterTest::TearDown();
    }
    // Fresh state: no surfaces, scale S, no view, default stretch settings.
    void reset(int scale) {
        // Going through width 0 matters: configuring the same width twice keeps the surfaces, so a
        // case that asks for 426 again would otherwise inherit the pixels of the one before it.
        gr_wide_configure(0, 0);
        gr_set_scale(scale);
        gr_wide_set_view(0, 0, 0, 0);
        gr_set_draw_area(0, 0, 1023, 511);
        gr_set_semi_transparency(0, 0);
        // The last argument turns raw texturing on, so texels arrive unchanged and the tests can
        // compare them exactly.
        gr_set_color_modulation(128, 128, 128, 1);
        g_ws_bd_stretch_on = 1;
        g_ws_bd_stretch_pct = 0;
        s_backdrop = 0;
        // Zeroed last, so a count covers the draws of one case alone.
        s_backdrop_asks = 0;
    }
    static Surface dump(int key) {
        Surface s;
        const int S = gr_scale();
        // sw_wide_width() is in unscaled columns, so both sides are multiplied by S: 426 columns
        // at scale 2 need 852 * 1024 pixels. The minimum of 1 keeps the buffer non-empty when no
        // width is configured.
        const size_t cap = (size_t)std::max(1, sw_wide_width()) * S * 512 * S;
        s.px.assign(cap, 0);
        s.result = gr_wide_dump_full(s.px.data(), (int)cap, &s.w, &s.h, key);
        return s;
    }
    // A 15-bit texture at VRAM (512, 0): texel (u, v) holds 0x0400 | u for v < 16.
    void upload_texture() {
        // The 0x0400 bit keeps texel u = 0 different from an untouched black pixel, and the low
        // bits tell which u was sampled: 0x0413 is u = 19.
        for (int v = 0; v < 16; ++v)
            for (int u = 0; u < 256; ++u) px(512 + u, v) = (uint16_t)(0x0400 | u);
    }
};

}  // namespace

// The edge cases of the wide surfaces, one scenario per row, each from a
// fresh state (scale 1, 426 columns with 53 extra on each side unless the
// row says otherwise).
TEST_F(WideTest, EdgeCases) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"five keys: the fifth target gets no surface",
         [&] {
             gr_wide_configure(426, 53);
             const int keys[5] = {0, 320, 640, 960, 100};
             for (int i = 0; i < 5; ++i) {
                 gr_wide_set_target(keys[i]);
                 // The 10 * i offset and the colour kA + i make each draw recognisable. For key
                 // 640, i = 2, x is 660 and lands on column 660 - 640 + 53 = 73 with colour kA +
                 // 2.
                 gr_draw_flat_rect(keys[i] + 10 * i, 10, 4, 4, (uint16_t)(kA + i));
             }
             for (int i = 0; i < 4; ++i) {
                 const Surface s = dump(keys[i]);
                 ASSERT_EQ(s.result, 426 * 512) << i;
                 EXPECT_EQ(s.at(53 + 10 * i, 10), kA + i) << i;
             }
             EXPECT_EQ(dump(100).result, 0);
             // The fifth draw reached VRAM and nothing else.
             EXPECT_EQ(px(140, 10), kA + 4);
             // Column 193 is where x = 140 would appear in the surface of key 0, had the fifth
             // draw leaked into it.
             EXPECT_EQ(dump(0).at(140 + 53, 10), 0);
         }},
        {"configure twice keeps the surfaces; a new width starts black",
         [&] {
             gr_wide_configure(426, 53);
             gr_wide_set_target(0);
             gr_draw_flat_rect(10, 10, 4, 4, kA);
             gr_wide_configure(426, 53);
             EXPECT_EQ(dump(0).at(63, 10), kA);
             gr_draw_flat_rect(20, 10, 4, 4, kA);  // target kept too
             EXPECT_EQ(dump(0).at(73, 10), kA);
             gr_wide_configure(432, 56);
             EXPECT_EQ(dump(0).result, 0);
             gr_draw_flat_rect(30, 10, 4, 4, kA);  // no target after a new width
             gr_wide_set_target(0);
             const Surface s = dump(0);
             // The size is asserted first because an empty dump would also pass the span check
             // below.
             ASSERT_EQ(s.result, 432 * 512);
             EXPECT_EQ(s.w, 432);
             EXPECT_EQ(s.span(10, kA).first, -1);
         }},
        {"backdrop stretch: x 0 lands on column 0 and x 320 on column 426",
         [&] {
             gr_wide_configure(426, 53);
             gr_wide_set_target(0);
             s_backdrop = 1;
             // The two triangles split the rectangle (0,0)-(320,240) along one diagonal. The
             // stretch is 426 / 320 about the centre, so x = 320 becomes 426, and as right edges
             // are exclusive the last lit column is 425. Rows are not stretched: 239 is lit and
             // 240 is empty.
             gr_draw_flat_triangle(0, 0, 320, 0, 0, 240, kA);
             gr_draw_flat_triangle(320, 0, 320, 240, 0, 240, kA);
             const Surface s = dump(0);
             for (int y : {0, 100, 239}) EXPECT_EQ(s.span(y, kA), std::make_pair(0, 425)) << y;
             EXPECT_EQ(s.span(240, kA).first, -1);
             EXPECT_EQ(s_backdrop_asks, 2);
             // The centre stays: x 160 lands on 160 + 53.
             gr_draw_flat_rect(0, 300, 160, 1, kB);
             // The right edge 160 maps to 160 * 426 / 320 = 213, exclusive, hence 212.
             EXPECT_EQ(dump(0).span(300, kB), std::make_pair(0, 212));
         }},
        {"no stretch without the backdrop answer or with the setting off",
         [&] {
             gr_wide_configure(426, 53);
             gr_wide_set_target(0);
             gr_draw_flat_triangle(0, 0, 320, 0, 0, 240, kA);
             gr_draw_flat_triangle(320, 0, 320, 240, 0, 240, kA);
             EXPECT_EQ(dump(0).span(100, kA), std::make_pair(53, 372));
             g_ws_bd_stretch_on = 0;
             s_backdrop = 1;
             // The triangles above were drawn with the setting on and may have been counted, so
             // the count restarts before the check that a disabled stretch never asks.
             s_backdrop_asks = 0;
             gr_draw_flat_rect(0, 300, 160, 1, kB);
             EXPECT_EQ(dump(0).span(300, kB), std::make_pair(53, 212));
             EXPECT_EQ(s_backdrop_asks, 0);
         }},
        {"fixed stretch percent",
         [&] {
             gr_wide_configure(426, 53);
             gr_wide_set_target(0);
             s_backdrop = 1;
             g_ws_bd_stretch_pct = 200;  // about centre 160: 80 -> 0, 160 -> 160
             gr_draw_flat_rect(80, 5, 80, 1, kA);
             // Without the stretch the rectangle would cover 133..212; the right edge coincides
             // because 160 is the fixed point, so the left edge is what proves the scaling.
             EXPECT_EQ(dump(0).span(5, kA), std::make_pair(53, 212));
         }},
        {"a stretched textured rectangle is drawn scaled",
         [&] {
             upload_texture();
             gr_wide_configure(426, 53);
             gr_wide_set_target(0);
             s_backdrop = 1;
             g_ws_bd_stretch_pct = 200;
             gr_draw_textured_rect(80, 20, 160, 1, 0, 0, 0, 0, kTexpage15);  // to columns 0..320
             // The source range runs from u = 10 to an exclusive end of 20, so its ten texels
             // spread over the 320 stretched columns 53..372 and the last one is 19.
             gr_draw_textured_rect_scaled(80, 30, 160, 1, 10, 0, 20, 1, 0, 0, kTexpage15);
             const Surface s = dump(0);
             for (int k = 0; k < 160; ++k) {
                 // Each texel covers two columns: k = 5 must fill columns 63 and 64 with 0x0405.
                 ASSERT_EQ(s.at(53 + 2 * k, 20), 0x0400 | k) << k;
                 ASSERT_EQ(s.at(54 + 2 * k, 20), 0x0400 | k) << k;
             }
             EXPECT_EQ(s.at(52, 20), 0);
             EXPECT_EQ(s.at(373, 20), 0);
             EXPECT_EQ(s.at(53, 30), 0x0400 | 10);
             EXPECT_EQ(s.at(372, 30), 0x0400 | 19);
             EXPECT_EQ(s.at(373, 30), 0);
             // VRAM keeps one texel per pixel.
             EXPECT_EQ(px(80, 20), 0x0400);
             EXPECT_EQ(px(81, 20), 0x0401);
         }},
        {"full-width flat rectangle: 320 fills the surface, 319 is only shifted",
         [&] {
             gr_wide_configure(426, 53);
             gr_wide_set_target(0);
             s_backdrop = 1;  // the full-width rule comes first
             gr_draw_flat_rect(0, 10, 320, 2, kA);
             // One pixel short of full width, so the backdrop stretch applies instead: 319 * 426 /
             // 320 is about 424.7, the exclusive edge becomes 425 and the last lit column is 424.
             gr_draw_flat_rect(0, 20, 319, 2, kB);
             s_backdrop = 0;
             gr_wide_set_target(320);
             gr_draw_flat_rect(320, 10, 320, 2, kA);
             gr_draw_flat_rect(0, 20, 319, 2, kB);
             const Surface s = dump(0);
             EXPECT_EQ(s.span(10, kA), std::make_pair(0, 425));
             EXPECT_EQ(s.span(11, kA), std::make_pair(0, 425));
             EXPECT_EQ(s.span(20, kB), std::make_pair(0, 424));  // stretched, not widened
             EXPECT_EQ(dump(320).span(10, kA), std::make_pair(0, 425));
             EXPECT_EQ(dump(320).span(20, kB), std::make_pair(0, 51));  // x 0..318 land on -267..51
         }},
        {"full-width rectangle without the backdrop: 319 is shifted",
         [&] {
             gr_wide_configure(426, 53);
             gr_wide_set_target(0);
             gr_draw_flat_rect(0, 20, 319, 1, kB);
             EXPECT_EQ(dump(0).span(20, kB), std::make_pair(53, 371));
         }},
        {"clear from y -10 clears rows 0 to 9",
         [&] {
             gr_wide_configure(426, 53);
             gr_wide_set_target(0);
             gr_draw_flat_rect(0, 0, 320, 30, kA);
             // The cleared range is -10 up to but not including -10 + 20 = 10. The part above the
             // surface is cut off, not moved down, so row 10 keeps kA.
             gr_wide_clear(0, -10, 20, kB);
             const Surface s = dump(0);
             for (int y = 0; y < 10; ++y) ASSERT_EQ(s.span(y, kB), std::make_pair(0, 425)) << y;
             EXPECT_EQ(s.span(10, kA), std::make_pair(0, 425));
         }},
        {"a clear creates the surface of its key",
         [&] {
             gr_wide_configure(426, 53);
             // No target is set in this case, so the surface of key 640 can come from the clear
             // alone. Rows 500..599 are asked for and the surface ends at 511.
             gr_wide_clear(640, 500, 100, kB);
             const Surface s = dump(640);
             ASSERT_EQ(s.result, 426 * 512);
             EXPECT_EQ(s.span(499, kB).first, -1);
             EXPECT_EQ(s.span(511, kB), std::make_pair(0, 425));
         }},
        {"margin clear: extra 0 changes nothing; sides pick the margins",
         [&] {
             // With no extra columns there are no margins, so even a clear of both sides must
             // leave the row intact.
             gr_wide_configure(320, 0);
             gr_wide_set_target(0);
             gr_draw_flat_rect(0, 0, 320, 4, kA);
             gr_wide_clear_margins(0, 0, 4, kB, 3);
             EXPECT_EQ(dump(0).span(1, kA), std::make_pair(0, 319));
             gr_wide_configure(426, 53);
             gr_wide_set_target(0);
             gr_draw_flat_rect(0, 0, 320, 4, kA);
             // The last argument is a mask: 1 clears the left margin (columns 0..52), 2 the right
             // (373..425) and 3 both. Row 3 is left out of the clears as a control.
             gr_wide_clear_margins(0, 0, 1, kB, 1);
             gr_wide_clear_margins(0, 1, 1, kB, 2);
             gr_wide_clear_margins(0, 2, 1, kB, 3);
             const Surface s = dump(0);
             EXPECT_EQ(s.span(0, kB), std::make_pair(0, 52));
             EXPECT_EQ(s.span(0, kA), std::make_pair(53, 425));
             EXPECT_EQ(s.span(1, kB), std::make_pair(373, 425));
             EXPECT_EQ(s.span(1, kA), std::make_pair(0, 372));
             EXPECT_EQ(s.span(2, kA), std::make_pair(53, 372));
             EXPECT_EQ(s.span(3, kA), std::make_pair(0, 425));
         }},
        {"dump one pixel short returns 0 and leaves the size alone",
         [&] {
             gr_wide_configure(426, 53);
             gr_wide_set_target(0);
             std::vector<uint32_t> buf(426 * 512, 0x12345678u);
             int w = -7, h = -7;
             // A buffer that is too small is refused as a whole: neither the size outputs nor the
             // first pixel may change. The exact capacity on the next call succeeds.
             EXPECT_EQ(gr_wide_dump_full(buf.data(), 426 * 512 - 1, &w, &h, 0), 0);
             EXPECT_EQ(w, -7);
             EXPECT_EQ(h, -7);
             EXPECT_EQ(buf[0], 0x12345678u);
             EXPECT_EQ(gr_wide_dump_full(buf.data(), 426 * 512, &w, &h, 0), 426 * 512);
             EXPECT_EQ(w, 426);
             EXPECT_EQ(h, 512);
             EXPECT_EQ(buf[0], 0xFF000000u);
         }},
        {"display rows below 512 repeat the last row; a key without surface gives 0",
         [&] {
             gr_wide_configure(426, 53);
             gr_wide_set_target(0);
             gr_draw_flat_rect(0, 511, 320, 1, kA);
             // Rows are 430 pixels apart but 426 wide, which leaves a gap of 4 pixels. The pitch
             // is passed in bytes, 430 * 4, while out is indexed in pixels.
             std::vector<uint32_t> out(430 * 4, 0);
             EXPECT_EQ(gr_render_wide_display(out.data(), 430 * 4, 320, 0, 4), 0);
             // Asks for rows 510..513. The result counts the pixels written without the gap, 426 *
             // 4, including the two repeated rows.
             EXPECT_EQ(gr_render_wide_display(out.data(), 430 * 4, 0, 510, 4), 426 * 4);
             const uint32_t a = sw_pixel_to_rgb32(kA);
             EXPECT_EQ(out[0], 0xFF000000u);         // row 510
             EXPECT_EQ(out[430 + 425], a);           // row 511
             EXPECT_EQ(out[2 * 430], a);             // clamped
             EXPECT_EQ(out[3 * 430 + 200], a);       // clamped
             EXPECT_EQ(out[3 * 430 + 426], 0u);      // pitch gap untouched
             EXPECT_EQ(gr_render_wide_display(out.data(), 430 * 4, 0, 0, 0), 0);
         }},
        {"pad 10 keeps every draw off the first 10 columns",
         [&] {
             for (int S : {1, 2}) {
                 // The second pass needs its own reset, because the outer loop prepares a case
                 // once and at scale 1.
                 reset(S);
                 gr_wide_configure(426, 53);
                 gr_wide_set_target(0);
                 gr_wide_set_view(1, 0, 10, 0);
                 gr_draw_flat_rect(0, 10, 320, 1, kA);
                 // Starts at column -60 + 53 = -7, left of the pad, and ends at 10 + 53 = 63
                 // inclusive. At scale 2 the lit columns are therefore 20..127.
                 gr_draw_line(-60, 20, 10, 20, kA);
                 gr_draw_flat_triangle(-60, 30, 0, 30, -60, 40, kA);
                 const Surface s = dump(0);
                 EXPECT_EQ(s.span(10 * S, kA), std::make_pair(10 * S, 426 * S - 1)) << S;
                 EXPECT_EQ(s.span(20 * S, kA), std::make_pair(10 * S, 64 * S - 1)) << S;
                 EXPECT_EQ(s.span(31 * S, kA).first, 10 * S) << S;
             }
         }},
        {"a scale change releases the surfaces",
         [&] {
             gr_wide_configure(426, 53);
             gr_wide_set_target(0);
             gr_draw_flat_rect(0, 0, 4, 4, kA);
             gr_set_scale(2);
             EXPECT_EQ(dump(0).result, 0);
             gr_draw_flat_rect(0, 0, 4, 4, kA);  // no target any more
             gr_wide_set_target(0);
             const Surface s = dump(0);
             ASSERT_EQ(s.result, 852 * 1024);
             EXPECT_EQ(s.span(0, kA).first, -1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset(1);
        // A failed ASSERT inside a case returns from its lambda alone, so the cases after it still
        // run.
        c.run();
    }
}

// Where a VRAM column lands in the surface, for every kind of primitive:
// column (x + shift + extra - key) * S, the shift only while the view is on.
TEST_F(WideTest, ColumnMapping) {
    enum Kind { RECT, TRIANGLE, LINE, SPRITE, PRECISE };
    struct Row {
        int scale, width, extra, key, view, shift, x;
        Kind kind;
        int first;  // first surface column lit on the probe row
    };
    // The third LINE-or-later mix of scale and shift shows the formula best: scale 3, shift -3, x
    // 7 and key 0 give (7 - 3 + 53 - 0) * 3 = 171.
    const Row rows[] = {
        {1, 426, 53, 0, 0, 0, 0, RECT, 53},
        {1, 426, 53, 0, 0, 0, 100, RECT, 153},
        {1, 426, 53, 320, 0, 0, 320, RECT, 53},
        {1, 426, 53, 320, 0, 0, 300, RECT, 33},
        {1, 426, 53, 0, 1, 10, 0, RECT, 63},
        {1, 426, 53, 0, 1, -20, 100, RECT, 133},
        {1, 426, 53, 0, 0, 10, 0, RECT, 53},  // view off: the shift is not kept
        {2, 426, 53, 0, 0, 0, 0, RECT, 106},
        {2, 426, 53, 320, 1, 5, 330, RECT, 136},
        {1, 320, 0, 0, 0, 0, 5, RECT, 5},
        {1, 426, 53, 0, 0, 0, 100, TRIANGLE, 153},
        {2, 426, 53, 320, 1, 5, 330, TRIANGLE, 136},
        {1, 426, 53, 0, 0, 0, 100, LINE, 153},
        {3, 426, 53, 0, 1, -3, 7, LINE, 171},
        {1, 426, 53, 0, 0, 0, 100, SPRITE, 153},
        {2, 426, 53, 640, 0, 0, 650, SPRITE, 126},
        // Sub-pixel vertices at x + 0.5: S * delta + round(S * (x + 0.5)).
        {1, 426, 53, 0, 0, 0, 100, PRECISE, 154},
        {2, 426, 53, 0, 0, 0, 100, PRECISE, 307},
        {4, 426, 53, 320, 1, 2, 330, PRECISE, 4 * (2 + 53 - 320) + 1322},
    };
    upload_texture();
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "scale " << r.scale << " key " << r.key << " x " << r.x
                                        << " kind " << r.kind);
        reset(r.scale);
        gr_wide_configure(r.width, r.extra);
        gr_wide_set_view(r.view, r.shift, 0, 0);
        gr_wide_set_target(r.key);
        // Rows from 20 down lie below the texture in VRAM rows 0..15. It is uploaded once for all
        // rows of the table, and the draw at x = 650 falls inside its columns 512..767, so a
        // smaller y could overwrite texels.
        const int y = 20;
        switch (r.kind) {
        case RECT:
            gr_draw_flat_rect(r.x, y, 4, 4, kA);
            break;
        case TRIANGLE:
            gr_draw_flat_triangle(r.x, y, r.x + 8, y, r.x, y + 8, kA);
            break;
        case LINE:
            gr_draw_line(r.x, y + 2, r.x + 3, y + 2, kA);
            break;
        case SPRITE:
            gr_draw_textured_rect(r.x, y, 4, 4, 0x1F, 0, 0, 0, kTexpage15);
            break;
        case PRECISE:
            // Coordinates are 16.16 fixed point, so 0x8000 adds half a pixel to the left edge. At
            // scale 1, 100.5 rounds to 101 and lands on 154, where the integer vertex would give
            // 153. The setting lasts for one triangle, so it must come right before the draw.
            gr_set_precise_triangle(1, (r.x << 16) + 0x8000, y << 16, (r.x + 8) << 16, y << 16,
                                    (r.x << 16) + 0x8000, (y + 8) << 16);
            gr_draw_flat_triangle(r.x, y, r.x + 8, y, r.x, y + 8, kA);
            break;
        }
        const Surface s = dump(r.key);
        ASSERT_EQ(s.result, r.width * r.scale * 512 * r.scale);
        // Two rows below the top is inside the 4-row rectangle and sprite, is the row the line is
        // drawn on, and still crosses the triangles.
        const int probe = (y + 2) * r.scale, S = r.scale;
        if (r.kind == SPRITE) {
            // Texels 31..34, each S pixels wide.
            EXPECT_EQ(s.at(r.first - 1, probe), 0);
            EXPECT_EQ(s.at(r.first, probe), 0x0400 | 31);
            EXPECT_EQ(s.at(r.first + 4 * S - 1, probe), 0x0400 | 34);
            EXPECT_EQ(s.at(r.first + 4 * S, probe), 0);
            EXPECT_EQ(s.at(r.first, y * S - 1), 0);
            continue;
        }
        const auto sp = s.span(probe, kA);
        EXPECT_EQ(sp.first, r.first);
        // The line includes both end points, so x to x + 3 is 4 pixels wide like the rectangle.
        // The triangles are checked on the left edge alone, as their right edge is sloped.
        if (r.kind == RECT || r.kind == LINE) {
            EXPECT_EQ(sp.second, r.first + 4 * S - 1);
        }
        // Rows land at y * S as well.
        EXPECT_EQ(s.span(y * S - 1, kA).first, -1);
    }
}

// A 16 x 16 tile goes to the current surface only, limited to 240 rows
// from y_base; the modulation it set stays for the next draws.
TEST_F(WideTest, TileIntoTheCurrentSurface) {
    upload_texture();
    gr_set_color_modulation(64, 64, 64, 0);  // half brightness
    gr_wide_configure(426, 53);
    // Without a target the call must also leave the modulation alone. The next sprite shows this:
    // texel 0x0403 at half brightness has red 3 become 1 and blue 1 become 0, giving 0x0001.
    sw_wide_emit_tile(0, 0, 0, 0, 0, 0, 0, kTexpage15, 0x808080, 0, 0, 1);  // no target: nothing
    gr_draw_textured_rect(600, 100, 1, 1, 3, 0, 0, 0, kTexpage15);
    EXPECT_EQ(px(600, 100), 0x0001) << "the modulation was left alone";
    gr_wide_set_target(0);
    gr_wide_set_view(1, 4, 0, 0);
    // Rows 332..347 at y_base 100: only rows up to 339 are drawn.
    sw_wide_emit_tile(100, -60, 332, 16, 0, 0, 0, kTexpage15, 0x808080, 0, 0, 1);
    const Surface s = dump(0);
    // The tile covers columns -3..12 and its texels start at u = 16, so column 0 shows 16 + 3 = 19
    // and column 12 shows 31.
    EXPECT_EQ(s.at(0, 332), 0x0400 | 19);  // column -60 + 4 + 53 = -3 starts off the surface
    EXPECT_EQ(s.at(12, 339), 0x0400 | 31);
    EXPECT_EQ(s.at(13, 339), 0);
    EXPECT_EQ(s.span(331, 0x0400 | 19).first, -1);
    // Row 340 = 100 + 240 is the first one past the limit, although the tile itself would reach
    // 347.
    EXPECT_EQ(s.span(340, 0x0400 | 19).first, -1);
    EXPECT_EQ(px(0, 332), 0);  // VRAM untouched
    // Raw texturing stays on: a sprite afterwards is not modulated.
    gr_wide_disable_target();
    gr_draw_textured_rect(600, 101, 1, 1, 3, 0, 0, 0, kTexpage15);
    // The full texel value shows that the tile replaced the half-brightness setting, which would
    // have given 0x0001 again.
    EXPECT_EQ(px(600, 101), 0x0403);
}
