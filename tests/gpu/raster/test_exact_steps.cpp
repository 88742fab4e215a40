// The software rasteriser's fixed-point spans against its exact plane
// stepping: every texture depth, colour rule (modulated, raw, dithered),
// blending mode and mask rule, with and without a texture window and at
// scales 1 and 2, must give the same VRAM and scaled copy bit for bit.
#include <random>
#include <vector>

#include "gpu/sw_internal.h"
#include "raster_fixture.h"

namespace {

struct Vert {
    int x, y, u, v;
    uint32_t c;  // 24-bit colour
};
struct Tri {
    Vert a, b, c;
};

// Shapes that reach the corners of the arithmetic: wrapping and reversed
// texture coordinates, slivers, clipped and off-target vertices, a
// one-pixel triangle, triangles drawn over their own texture page and
// colours that brighten past full and fall to black.
const std::vector<Tri> kTris = {
    {{10, 10, 0, 0, 0x808080}, {120, 30, 200, 20, 0xFF40C0}, {40, 140, 30, 250, 0x102030}},
    {{200, 5, 250, 3, 0xFFFFFF}, {390, 9, 10, 7, 0x000000}, {201, 12, 251, 60, 0x80FF80}},
    {{0, 150, 255, 255, 0x4080C0}, {230, 190, 0, 128, 0xC08040}, {60, 300, 128, 0, 0xFFFFFF}},
    {{-50, -20, 5, 5, 0x202020}, {300, 250, 240, 200, 0xF0F0F0}, {380, -40, 100, 250, 0x8080FF}},
    {{150, 150, 3, 3, 0x808080}, {152, 151, 4, 3, 0x808080}, {151, 153, 3, 5, 0x808080}},
    {{500, 20, 0, 0, 0xA0A0A0}, {600, 40, 100, 0, 0x606060}, {520, 200, 0, 180, 0x90C0F0}},
    {{-900, 320, 0, 10, 0x00FF00}, {1400, 330, 255, 20, 0xFF0000}, {250, 420, 128, 240, 0x0000FF}},
    // Each pixel's 15-bit texel is the pixel just left of it, drawn a moment before.
    {{520, 0, 7, 0, 0x808080}, {700, 0, 187, 0, 0x808080}, {520, 60, 7, 60, 0x808080}},
};

std::vector<uint16_t> random_vram() {
    std::mt19937 rng(7);
    std::vector<uint16_t> v(1024 * 512);
    for (auto& p : v) p = (uint16_t)rng();
    return v;
}

struct Combo {
    int depth;   // texture page depth 0..2
    int colour;  // 0 modulated, 1 raw, 2 dithered
    int rule;    // 0 plain, 1..4 blending modes 0..3, 5 mask check, 6 mask set, 7 both
    bool window;
};

void apply(const Combo& k) {
    sw_set_semi_transparency(k.rule >= 1 && k.rule <= 4, k.rule - 1);
    sw_set_mask_bits(k.rule == 6 || k.rule == 7, k.rule == 5 || k.rule == 7);
    sw_set_dither(k.colour == 2);
    sw_set_texture_window(k.window ? (3u | (2u << 5) | (1u << 10) | (1u << 15)) : 0u);
    sw_set_color_modulation(0xC0, 0x50, 0x90, k.colour == 1);
}

void draw_all(const Combo& k) {
    const uint16_t texpage = (uint16_t)(8 | (k.depth << 7));  // page (512, 0)
    const uint16_t clut_x = 16, clut_y = 480;
    for (const Tri& t : kTris) {
        const Vert& a = t.a;
        const Vert& b = t.b;
        const Vert& c = t.c;
        sw_draw_shaded_textured_triangle(a.x, a.y, a.u, a.v, a.c, b.x, b.y, b.u, b.v, b.c, c.x, c.y, c.u, c.v,
                                         c.c, clut_x, clut_y, texpage, k.colour == 1);
        sw_draw_textured_triangle(a.x + 3, a.y + 1, a.u, a.v, b.x + 3, b.y + 1, b.u, b.v, c.x + 3, c.y + 1,
                                  c.u, c.v, clut_x, clut_y, texpage);
        sw_draw_gouraud_triangle(a.x + 1, a.y + 2, a.c, b.x + 1, b.y + 2, b.c, c.x + 1, c.y + 2, c.c);
    }
}

}  // namespace

TEST_F(RasterTest, FixedPointSpansMatchExactSteppingForEveryPixelRule) {
    const std::vector<uint16_t> start = random_vram();
    std::vector<uint16_t> exact_vram, exact_hr;
    int n = 0;
    for (int depth = 0; depth < 3; ++depth)
        for (int colour = 0; colour < 3; ++colour)
            for (int rule = 0; rule < 8; ++rule, ++n) {
                const Combo k{depth, colour, rule, n % 2 == 1};
                // Scale 2 on every third combination keeps the test short.
                const int scale = n % 3 == 0 ? 2 : 1;
                SCOPED_TRACE(testing::Message() << "depth " << depth << " colour " << colour << " rule " << rule
                                                << " window " << k.window << " scale " << scale);
                for (int exact = 1; exact >= 0; --exact) {
                    sw_renderer_set_scale(scale);
                    gr_init(vram);
                    sw_vram_transfer_in(0, 0, 1024, 512, start.data());  // also fills the scaled copy
                    sw_set_draw_area(0, 0, n % 4 == 1 ? 380 : 1023, n % 4 == 1 ? 290 : 511);
                    apply(k);
                    sw_set_exact_steps(exact);
                    const uint32_t fixed_before = sw_fixed_step_triangles();
                    draw_all(k);
                    sw_set_exact_steps(0);
                    const uint16_t* hr = sw_hires_pixels();
                    const size_t hr_n = hr ? (size_t)sw_hires_width() * sw_hires_height() : 0;
                    if (exact) {
                        EXPECT_EQ(sw_fixed_step_triangles(), fixed_before);
                        exact_vram.assign(vram, vram + 1024 * 512);
                        exact_hr.assign(hr, hr + hr_n);
                        continue;
                    }
                    // Most triangles of each target take the fixed-point spans.
                    EXPECT_GE(sw_fixed_step_triangles() - fixed_before, (uint32_t)(kTris.size() * 3 * scale / 2));
                    size_t diff = 0;
                    for (size_t i = 0; i < exact_vram.size(); ++i) diff += exact_vram[i] != vram[i];
                    EXPECT_EQ(diff, 0u) << "VRAM pixels differ";
                    ASSERT_EQ(exact_hr.size(), hr_n);
                    diff = 0;
                    for (size_t i = 0; i < hr_n; ++i) diff += exact_hr[i] != hr[i];
                    EXPECT_EQ(diff, 0u) << "scaled-copy pixels differ";
                }
            }
}
