// PGXP depth on the OpenGL backend, driven through the renderer interface's
// precise-position and depth slots: depth-tested polygons resolve per pixel
// whatever their order, depth clears are counted per reason, and seam
// widening grows depth-tested triangles at output scales above 1.
#include <cmath>

#include "gl_fixture.h"
#include "gpu/gl/gl_internal.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new GlEnv);

constexpr uint16_t kTexpage15 = 10 | 2 << 7;  // 15-bit texels at x 640
constexpr int kRedU = 0, kGreenU = 16;       // 16 x 16 blocks of each colour in that page

struct Tri {
    float x[3], y[3], z[3];
};

// One triangle with precise positions and depths (depths 0: none).
void draw_tri(const Tri& t, uint32_t colour, bool textured, int u_base = 0) {
    auto fx = [](float v) { return (int32_t)std::lround(v * 65536.0f); };
    gr_set_precise_triangle(1, fx(t.x[0]), fx(t.y[0]), fx(t.x[1]), fx(t.y[1]), fx(t.x[2]), fx(t.y[2]));
    gr_set_depth_triangle(t.z[0] > 0 ? 1 : 0, t.z[0], t.z[1], t.z[2]);
    int xi[3], yi[3];
    for (int i = 0; i < 3; ++i) {
        xi[i] = (int)std::floor(t.x[i]);
        yi[i] = (int)std::floor(t.y[i]);
    }
    if (!textured) {
        gr_draw_flat_triangle(xi[0], yi[0], xi[1], yi[1], xi[2], yi[2], colour);
        return;
    }
    // Every texel of the block is the same, so the mapping does not matter.
    gr_draw_shaded_textured_triangle(xi[0], yi[0], u_base, 0, 0x808080, xi[1], yi[1], u_base + 15, 0, 0x808080,
                                     xi[2], yi[2], u_base, 15, 0x808080, 0, 0, kTexpage15, 1);
}

// A quad as two triangles with depth zl along its left edge and zr along
// its right edge.
void draw_quad(float x0, float y0, float x1, float y1, float zl, float zr, uint32_t colour, bool textured,
               int u_base = 0) {
    draw_tri({{x0, x1, x0}, {y0, y0, y1}, {zl, zr, zl}}, colour, textured, u_base);
    draw_tri({{x1, x0, x1}, {y0, y1, y1}, {zr, zl, zr}}, colour, textured, u_base);
}

void texture_blocks() {
    std::vector<uint16_t> red(16 * 16, rgb15(31, 0, 0)), green(16 * 16, rgb15(0, 31, 0));
    gr_vram_transfer_in(640 + kRedU, 0, 16, 16, red.data());
    gr_vram_transfer_in(640 + kGreenU, 0, 16, 16, green.data());
}

void pgxp_defaults() {
    gl_renderer_set_pgxp_depth(0);
    gl_renderer_set_pgxp_seam(0);
    gl_renderer_set_pgxp_color_perspective(0);
    gl_renderer_set_pgxp_depth_threshold(4096.0f);
}

uint64_t depth_tris() {
    uint64_t d = 0, c = 0, s = 0;
    gl_renderer_pgxp_render_stats(&d, &c, &s);
    return d;
}
uint64_t seam_tris() {
    uint64_t d = 0, c = 0, s = 0;
    gl_renderer_pgxp_render_stats(&d, &c, &s);
    return s;
}

// Two quads that cross at x = 70: red is nearer on the left, green on the
// right. Red is drawn first, so without depth green would cover both halves.
TEST(GlPgxpDepth, NearerColourWinsPerPixelWhateverTheOrder) {
    if (!gl_available()) GTEST_SKIP() << "no X server or GL window";
    const uint16_t red = rgb15(31, 0, 0), green = rgb15(0, 31, 0);
    for (int depth_on = 0; depth_on <= 1; ++depth_on)
        for (int textured = 0; textured <= 1; ++textured)
            for (int scale : {1, 2}) {
                SCOPED_TRACE(::testing::Message() << "depth " << depth_on << " textured " << textured << " scale "
                                                  << scale);
                ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, scale));
                pgxp_defaults();
                texture_blocks();
                gl_renderer_set_pgxp_depth(depth_on);
                draw_quad(20, 20, 120, 100, 2000, 6000, rgb15(31, 0, 0), textured, kRedU);
                draw_quad(20, 20, 120, 100, 6000, 2000, rgb15(0, 31, 0), textured, kGreenU);
                gl_renderer_sync_cpu();
                const uint16_t* v = gpu_get_vram();
                int wrong = 0;
                for (int y = 22; y < 98; ++y) {
                    for (int x = 22; x < 118; ++x) {
                        if (std::abs(x - 70) < 6) continue;  // the tolerance moves the crossing to x = 66.7
                        const uint16_t want = (depth_on && x < 70) ? red : green;
                        if ((v[y * 1024 + x] & 0x7FFF) != want) ++wrong;
                    }
                }
                EXPECT_EQ(wrong, 0);
            }
    pgxp_defaults();
}

TEST(GlPgxpDepth, ClearsAreCountedPerReasonAndNearAndSemiExcludeTriangles) {
    if (!gl_available()) GTEST_SKIP() << "no X server or GL window";
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    pgxp_defaults();
    gl_renderer_set_pgxp_depth_threshold(500.0f);
    auto flat = [](float z0, float z1, float z2) {
        draw_tri({{10, 60, 10}, {10, 10, 60}, {z0, z1, z2}}, rgb15(10, 10, 10), false);
    };
    uint64_t base[5], now[5];
    gl_renderer_pgxp_depth_clear_reasons(base);
    auto delta = [&](int reason) {
        gl_renderer_pgxp_depth_clear_reasons(now);
        return now[reason] - base[reason];
    };
    gl_renderer_set_pgxp_depth(1);
    flat(2000, 2000, 2000);  // the switch's clear comes before the first tested triangle
    EXPECT_EQ(delta(0), 1u);
    flat(2000, 2000, 2000);
    EXPECT_EQ(delta(0), 1u);
    gr_set_draw_area(0, 0, 1023, 510);
    EXPECT_EQ(delta(1), 0u) << "a clear waits for the next tested triangle";
    flat(2000, 2000, 2000);
    EXPECT_EQ(delta(1), 1u);
    gr_fill_rect(200, 200, 8, 8, 0);
    flat(2000, 2000, 2000);
    EXPECT_EQ(delta(2), 1u);
    flat(2600, 2600, 2600);  // mean 600 further: a jump
    EXPECT_EQ(delta(3), 1u);
    flat(1100, 1100, 1100);  // nearer by any amount: no clear
    flat(1600, 1600, 1600);  // 500 further: exactly the threshold
    EXPECT_EQ(delta(3), 2u);
    gl_renderer_present_vram(0, 0, 320, 240, false, false);
    EXPECT_EQ(delta(4), 0u);
    flat(1600, 1600, 1600);
    EXPECT_EQ(delta(4), 1u);

    // Near limit 1,024 and semi-transparency.
    const uint64_t d0 = depth_tris();
    flat(1000, 2000, 3000);
    EXPECT_EQ(depth_tris(), d0);
    flat(1024, 1024, 5000);
    EXPECT_EQ(depth_tris(), d0 + 1);
    gr_set_semi_transparency(1, 1);
    flat(2000, 2000, 2000);
    EXPECT_EQ(depth_tris(), d0 + 1);
    gr_set_semi_transparency(0, 0);
    pgxp_defaults();
    // Switching depth off requests no clear of its own beyond reason 0, and
    // nothing is tested while it is off.
    flat(2000, 2000, 2000);
    EXPECT_EQ(depth_tris(), d0 + 1);
}

TEST(GlPgxpSeam, WidthFollowsTheOutputScaleAndSetting) {
    if (!gl_available()) GTEST_SKIP() << "no X server or GL window";
    const struct {
        int scale, seam;
        float width;
    } cases[] = {{1, 1, 0.0f}, {1, 2, 0.0f}, {4, 0, 0.0f}, {4, 1, 0.25f}, {4, 2, 0.5f}, {2, 1, 0.5f}};
    for (const auto& c : cases) {
        ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, c.scale));
        gl_renderer_set_pgxp_seam(c.seam);
        EXPECT_FLOAT_EQ(pgxp_seam_width(), c.width) << "scale " << c.scale << " seam " << c.seam;
    }
    pgxp_defaults();
}

TEST(GlPgxpSeam, CornersMoveByTheMiterOrTwiceTheWidth) {
    // Right-angled corner: sqrt(2) w along the bisector; the other two
    // corners are 45 degrees (miter 1 / sin(22.5) < 2 sqrt(2)).
    float x[3] = {0, 10, 0}, y[3] = {0, 0, 10}, b[9];
    ASSERT_EQ(seam_expand(x, y, 1.0f, b), 1);
    EXPECT_NEAR(x[0], -1.0f, 1e-5);
    EXPECT_NEAR(y[0], -1.0f, 1e-5);
    const float m45 = 1.0f / std::sin(22.5f * 3.14159265f / 180.0f);
    EXPECT_NEAR(std::hypot(x[1] - 10, y[1]), m45, 1e-4);
    // The weights rebuild the new positions from the old triangle.
    const float ox[3] = {0, 10, 0}, oy[3] = {0, 0, 10};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(b[3 * k] + b[3 * k + 1] + b[3 * k + 2], 1.0f, 1e-5);
        EXPECT_NEAR(b[3 * k] * ox[0] + b[3 * k + 1] * ox[1] + b[3 * k + 2] * ox[2], x[k], 1e-4);
        EXPECT_NEAR(b[3 * k] * oy[0] + b[3 * k + 1] * oy[1] + b[3 * k + 2] * oy[2], y[k], 1e-4);
    }
    // A needle: the sharp corner at the origin moves exactly 2w along its bisector.
    float nx[3] = {0, 100, 100}, ny[3] = {0, -1, 1};
    ASSERT_EQ(seam_expand(nx, ny, 0.5f, b), 1);
    EXPECT_NEAR(nx[0], -1.0f, 1e-4);
    EXPECT_NEAR(ny[0], 0.0f, 1e-4);
    // Degenerate triangles and widths of 0 change nothing.
    float dx[3] = {0, 5, 10}, dy[3] = {0, 5, 10};
    EXPECT_EQ(seam_expand(dx, dy, 1.0f, b), 0);
    EXPECT_EQ(dx[1], 5.0f);
    float zx[3] = {0, 10, 0}, zy[3] = {0, 0, 10};
    EXPECT_EQ(seam_expand(zx, zy, 0.0f, b), 0);
    EXPECT_EQ(zx[0], 0.0f);
    // Depths: z' = 1 / sum(b / z), clamped to 1..65535.
    const float bw[9] = {0.5f, 0.5f, 0, 0, 1, 0, 2, -1, 0};
    float z[3] = {1000, 3000, 500};
    seam_sz(bw, z);
    EXPECT_NEAR(z[0], 1500.0f, 0.01);
    EXPECT_NEAR(z[1], 3000.0f, 0.01);
    EXPECT_NEAR(z[2], 1.0f / (2.0f / 1000 - 1.0f / 3000), 0.01);
    // Attributes, plain and weighted.
    float a[6] = {0, 1, 2, 10, 11, 12};
    const float b2[9] = {1, 0, 0, 0.5f, 0.5f, 0, 0, 0, 1};
    float a3[9] = {0, 0, 0, 10, 20, 30, 5, 5, 5};
    const float p[3] = {1, 3, 1};
    seam_attr(b2, a3, 3, p);
    EXPECT_NEAR(a3[3], 7.5f, 1e-5);  // (0.5 * 1 * 0 + 0.5 * 3 * 10) / 2
    EXPECT_NEAR(a3[5], 22.5f, 1e-5);
    (void)a;
}

// At scale 4 a depth-tested triangle grows by the seam; a semi-transparent
// one never does.
TEST(GlPgxpSeam, WidenedTrianglesCoverMoreTexels) {
    if (!gl_available()) GTEST_SKIP() << "no X server or GL window";
    auto covered = [](int seam, bool semi) {
        EXPECT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 4));
        pgxp_defaults();
        gl_renderer_set_pgxp_depth(1);
        gl_renderer_set_pgxp_seam(seam);
        if (semi) gr_set_semi_transparency(1, 1);
        const uint64_t s0 = seam_tris();
        draw_tri({{10.25f, 50.5f, 12.0f}, {10.5f, 14.0f, 40.75f}, {3000, 3000, 3000}}, rgb15(31, 31, 31), false);
        const uint64_t widened = seam_tris() - s0;
        gr_set_semi_transparency(0, 0);
        std::vector<uint32_t> px(64 * 4 * 64 * 4);
        int w = 0, h = 0;
        EXPECT_GT(gl_renderer_read_display_hires(0, 0, 64, 64, px.data(), px.size(), &w, &h), 0);
        int n = 0;
        for (uint32_t c : px) n += (c & 0xFFFFFF) != 0;
        pgxp_defaults();
        return std::pair<int, uint64_t>(n, widened);
    };
    const auto off = covered(0, false), fine = covered(1, false), wide = covered(2, false);
    const auto semi = covered(2, true);
    EXPECT_EQ(off.second, 0u);
    EXPECT_EQ(fine.second, 1u);
    EXPECT_EQ(wide.second, 1u);
    EXPECT_EQ(semi.second, 0u);
    EXPECT_GT(fine.first, off.first);
    EXPECT_GT(wide.first, fine.first);
    // Fine widening at scale 4 is one output texel per edge: the growth is
    // about the perimeter (some 110 VRAM pixels, 440 texels).
    EXPECT_LT(fine.first - off.first, 700);
    EXPECT_EQ(semi.first, off.first);
}

}  // namespace
