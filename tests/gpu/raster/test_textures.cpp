// 4-, 8- and 15-bit textures with CLUT, texture window and page wrap,
// checked against a plain bitmap model of the console's texture addressing.
#include <random>

#include "raster_fixture.h"

namespace {

// Texel of the model: page base (px, py), depth, CLUT at (cx, cy).
uint16_t model_texel(const std::vector<uint16_t>& vr, int depth, int px, int py, int cx, int cy, int u, int v) {
    auto at = [&](int x, int y) { return vr[(y % 512) * 1024 + (x % 1024)]; };
    const int y = py + v;
    if (depth == 0) {
        const uint16_t w = at(px + u / 4, y);
        return at(cx + ((w >> ((u % 4) * 4)) & 15), cy);
    }
    if (depth == 1) {
        const uint16_t w = at(px + u / 2, y);
        return at(cx + ((w >> ((u % 2) * 8)) & 255), cy);
    }
    return at(px + u, y);
}

int window(int c, int mask, int off) {
    // Bits selected by the mask (in units of 8 texels) come from the offset.
    int out = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const int from_off = bit >= 3 && ((mask >> (bit - 3)) & 1);
        const int b = from_off ? ((off >> (bit - 3)) & 1) : ((c >> bit) & 1);
        out |= b << bit;
    }
    return out;
}

}  // namespace

TEST_F(RasterTest, TexturesMatchTheBitmapModel) {
    std::mt19937 rng(77);
    for (int i = 0; i < 1024 * 512; ++i) vram[i] = (uint16_t)rng();
    struct Setup {
        int depth, page_x, page_y, clut_x, clut_y;
        int mask_x, mask_y, off_x, off_y;
        int u0, v0;
    };
    const Setup setups[] = {
        {0, 3, 0, 1008, 480, 0, 0, 0, 0, 0, 0},      // 4-bit, CLUT near the right edge
        {1, 5, 1, 900, 300, 0, 0, 0, 0, 0, 0},       // 8-bit, CLUT wraps past column 1023
        {2, 15, 1, 0, 0, 0, 0, 0, 0, 0, 0},          // 15-bit, page 15 wraps round the VRAM width
        {3, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0},          // depth 3 reads like 15-bit
        {0, 2, 0, 32, 200, 0x1F, 0x03, 0x03, 0x01, 0, 0},  // window on 4-bit
        {1, 9, 1, 64, 220, 0x0C, 0x10, 0x15, 0x0A, 0, 0},  // window on 8-bit
        {2, 7, 0, 0, 0, 0, 0, 0, 0, 200, 180},       // u, v wrap past 255
    };
    for (const Setup& s : setups) {
        SCOPED_TRACE(testing::Message() << "depth " << s.depth << " page " << s.page_x);
        std::vector<uint16_t> model(vram, vram + 1024 * 512);
        sw_set_color_modulation(128, 128, 128, 1);
        sw_set_texture_window(s.mask_x | (s.mask_y << 5) | (s.off_x << 10) | (s.off_y << 15));
        const uint16_t texpage = (uint16_t)(s.page_x | (s.page_y << 4) | (s.depth << 7));
        // Draw into a destination the texture never reads (rows 0-99 under
        // page row 1, columns 0-127 off every page used with page row 0).
        const int dx = 0, dy = 0;
        const int w = 128, h = 96;
        // Pages used above never cover columns 0-127 of rows 0-95 except the
        // 15-bit page 15 wrap (columns 0-191 of rows 256+), which is row 1.
        sw_draw_textured_rect(dx, dy, w, h, s.u0, s.v0, s.clut_x, s.clut_y, texpage);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int u = window((s.u0 + x) & 0xFF, s.mask_x, s.off_x);
                const int v = window((s.v0 + y) & 0xFF, s.mask_y, s.off_y);
                const uint16_t t = model_texel(model, s.depth, s.page_x * 64, s.page_y * 256, s.clut_x, s.clut_y, u, v);
                const uint16_t want = t == 0 ? model[y * 1024 + x] : t;
                ASSERT_EQ(px(x, y), want) << x << "," << y;
            }
    }
}

// Equal weights make perspective-correct texturing affine; the perspective
// path is the plain per-pixel one, so this also checks the vectorised
// affine spans pixel for pixel (all depths, modulation, mask set).
TEST_F(RasterTest, EqualPerspectiveWeightsGiveAffineTexels) {
    std::mt19937 rng(5);
    for (int y = 256; y < 512; ++y)
        for (int x = 512; x < 768; ++x) px(x, y) = (uint16_t)((rng() & 0xFFF0) | ((x & 7) ? 1 : 0));
    for (int x = 0; x < 256; ++x) px(x, 300) = (uint16_t)(x % 5 ? rng() | 1 : 0);  // CLUT, some entries transparent
    for (int depth = 0; depth < 3; ++depth) {
        SCOPED_TRACE(depth);
        for (int y = 0; y < 100; ++y) std::memset(&px(0, y), 0, 400 * 2);
        const uint16_t texpage = (uint16_t)(8 | (1 << 4) | (depth << 7));
        sw_set_mask_bits(depth == 1, 0);
        sw_draw_shaded_textured_triangle(3, 1, 10, 250, 0x102030, 90, 20, 200, 7, 0xF0A080, 17, 80, 33, 120,
                                         0x0000FF, 0, 300, texpage, 0);
        sw_set_perspective_triangle(1, 2.0f, 2.0f, 2.0f);
        sw_draw_shaded_textured_triangle(103, 1, 10, 250, 0x102030, 190, 20, 200, 7, 0xF0A080, 117, 80, 33, 120,
                                         0x0000FF, 0, 300, texpage, 0);
        int n = 0;
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 100; ++x) {
                ASSERT_EQ(px(x, y), px(x + 100, y)) << x << "," << y;
                n += px(x, y) != 0;
            }
        EXPECT_GT(n, 2000);
        // Unequal weights do change the mapping (and only for that triangle).
        sw_set_perspective_triangle(1, 1.0f, 8.0f, 1.0f);
        sw_draw_textured_triangle(203, 1, 10, 250, 290, 20, 200, 7, 217, 80, 33, 120, 0, 300, texpage);
        sw_draw_textured_triangle(303, 1, 10, 250, 390, 20, 200, 7, 317, 80, 33, 120, 0, 300, texpage);
        for (int y = 0; y < 100; ++y) std::memset(&px(0, y), 0, 100 * 2);
        sw_set_perspective_triangle(1, 3.0f, 3.0f, 3.0f);
        sw_draw_textured_triangle(3, 1, 10, 250, 90, 20, 200, 7, 17, 80, 33, 120, 0, 300, texpage);
        int diff = 0;
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 100; ++x) {
                diff += px(x + 200, y) != px(x + 300, y);
                ASSERT_EQ(px(x + 300, y), px(x, y)) << x << "," << y;
            }
        EXPECT_GT(diff, 100);
    }
}

TEST_F(RasterTest, ScaledRectangleStretchesAndMirrors) {
    for (int u = 0; u < 64; ++u) px(512 + u, 0) = (uint16_t)(0x100 + u);
    const uint16_t texpage = 8 | (2 << 7);
    sw_set_color_modulation(128, 128, 128, 1);
    sw_draw_textured_rect_scaled(0, 10, 128, 1, 0, 0, 64, 1, 0, 0, texpage);
    for (int x = 0; x < 128; ++x) ASSERT_EQ(px(x, 10), 0x100 + x / 2);
    sw_draw_textured_rect_scaled(0, 11, 64, 1, 63, 0, -1, 1, 0, 0, texpage);
    for (int x = 0; x < 64; ++x) ASSERT_EQ(px(x, 11), 0x100 + 63 - x);
}

TEST_F(RasterTest, BilinearFilterBlendsAndKeepsTransparency) {
    const uint16_t texpage = 8 | (2 << 7);
    px(512, 0) = rgb15(0, 0, 0) | 0x8000;
    px(513, 0) = rgb15(20, 0, 0);
    px(514, 0) = 0;
    // At a texel centre the texel itself; at the corner between two texels
    // in one row (window off, limits whole page) the average.
    EXPECT_EQ(texel_fetch_bilinear(1.5f, 0.5f, texpage, 0, 0), rgb15(20, 0, 0));
    const uint16_t mid = texel_fetch_bilinear(1.0f, 0.5f, texpage, 0, 0);
    EXPECT_EQ(mid & 0x1F, 10);
    // A transparent neighbour drops out of the average.
    EXPECT_EQ(texel_fetch_bilinear(1.75f, 0.5f, texpage, 0, 0), rgb15(20, 0, 0));
    // A transparent centre stays transparent.
    EXPECT_EQ(texel_fetch_bilinear(2.5f, 0.5f, texpage, 0, 0), 0);
    // Faithful authority turns the filter off.
    sw_set_faithful_authority(1);
    sw_set_texture_filter(1);
    EXPECT_EQ(sw_texture_filter(), 0);
    sw_set_faithful_authority(0);
    EXPECT_EQ(sw_texture_filter(), 1);
}

TEST(UvLimits, RulesForSpritesAndTriangles) {
    UvLimits l = uv_limits_rect(32, 48, 64, 80);
    EXPECT_EQ(l.u_min, 32);
    EXPECT_EQ(l.v_min, 64);
    EXPECT_EQ(l.u_max, 47);
    EXPECT_EQ(l.v_max, 79);
    l = uv_limits_rect(250, 260, 0, 10);
    EXPECT_EQ(l.u_min, 0);
    EXPECT_EQ(l.u_max, 255);
    // u grows to the right only: the largest u is dropped in either winding.
    const int x[3] = {0, 16, 0}, y[3] = {0, 0, 16}, u[3] = {0, 16, 0}, v[3] = {0, 0, 16};
    const int xr[3] = {0, 0, 16}, yr[3] = {0, 16, 0}, ur[3] = {0, 0, 16}, vr[3] = {0, 16, 0};
    l = uv_limits_triangle(x, y, u, v, 0);
    UvLimits r = uv_limits_triangle(xr, yr, ur, vr, 0);
    EXPECT_EQ(l.u_max, 15);
    EXPECT_EQ(l.v_max, 15);
    EXPECT_EQ(r.u_max, 15);
    EXPECT_EQ(r.v_max, 15);
    // Skipping the adjustment keeps the plain range.
    EXPECT_EQ(uv_limits_triangle(x, y, u, v, 1).u_max, 16);
    // u varying along both axes keeps its range; collinear keeps plain min/max.
    const int ud[3] = {0, 16, 16};
    EXPECT_EQ(uv_limits_triangle(x, y, ud, v, 0).u_max, 16);
    const int xc[3] = {0, 1, 2}, yc[3] = {0, 1, 2};
    EXPECT_EQ(uv_limits_triangle(xc, yc, u, v, 0).u_max, 16);
}
