// Native-wide surfaces on the OpenGL backend, driven directly through the
// renderer interface's slots 32-39: where VRAM columns land on the wide
// surface, agreement with the software rasteriser's surfaces, the slot and
// clear rules, the fast mode's centre copy, the wide stencil rebuild, and
// the projected triangles of native-wide 3D pieces, and the window draw
// queue the wide draws go through (PSX_GL_WIDE_QUEUE).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "gl_fixture.h"
#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_wide_settings.h"
#include "gpu/gl/gl_render_thread.h"
#include "gpu/gl/gl_renderer.h"
#include "host/present_shot.h"
#include "tests/support/png_read.h"
#include "widescreen/ws_backdrop.h"
#include "diag/trace_rings.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new GlEnv);

constexpr int kWide = 424, kMargin = 52;  // a 320-wide display widened to 16:9

#define REQUIRE_GL()                                                     \
    do {                                                                 \
        if (!gl_available()) GTEST_SKIP() << "no X server or GL window"; \
    } while (0)

void wide_defaults() {
    g_ws_bd_stretch_on = 0;
    g_ws_bd_stretch_pct = 0;
    gl_renderer_set_wide_fast(1);
    gl_renderer_set_ws_ablate(0);
}

// Rows [y, y + h) of the wide surface for fb_x at the backend's scale.
std::vector<uint32_t> wide_rows(int fb_x, int y, int h, int scale, int* written = nullptr) {
    const int W = kWide * scale;
    std::vector<uint32_t> px((size_t)W * h * scale, 0);
    const int n = gr_render_wide_display(px.data(), W * 4, fb_x, y, h);
    if (written) *written = n;
    return px;
}

inline uint32_t rgb5(uint32_t argb) { return argb & 0xF8F8F8u; }
inline uint32_t rgb5_of(uint16_t c) { return rgb5(sw_pixel_to_rgb32(c)); }

// First and last columns of row `r` holding colour c (-1 when none).
std::pair<int, int> span_of(const std::vector<uint32_t>& px, int W, int r, uint16_t c) {
    int a = -1, b = -1;
    for (int x = 0; x < W; ++x)
        if (rgb5(px[(size_t)r * W + x]) == rgb5_of(c)) {
            if (a < 0) a = x;
            b = x;
        }
    return {a, b};
}

TEST(GlWide, VramColumnsLandShiftedByMarginViewAndBase) {
    REQUIRE_GL();
    const uint16_t red = rgb15(31, 0, 0);
    const struct {
        int fb_x, view_shift, x, w, first;
    } cases[] = {
        {0, 0, 10, 40, 62},     // 10..49 -> 62..101
        {320, 0, 330, 40, 62},  // the second framebuffer of a double buffer
        {0, 8, 10, 40, 70},     // a view shift moves everything right
        {0, 0, -40, 30, 12},    // left of VRAM: only the margin shows it
        {0, 0, 330, 30, 382},   // right of the display: the right margin
    };
    for (int scale : {1, 2})
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "scale " << scale << " fb_x " << c.fb_x << " x " << c.x);
            ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, scale));
            wide_defaults();
            gr_wide_configure(kWide, kMargin);
            gr_wide_set_view(c.view_shift != 0, c.view_shift, 0, 0);
            gr_wide_clear(c.fb_x, 0, 240, 0);
            gr_wide_set_target(c.fb_x);
            gr_draw_flat_rect(c.x, 20, c.w, 10, rgb15(31, 0, 0));
            gr_wide_disable_target();
            int n = 0;
            const auto px = wide_rows(c.fb_x, 0, 240, scale, &n);
            EXPECT_EQ(n, kWide * scale * 240 * scale);
            const auto s = span_of(px, kWide * scale, 25 * scale, red);
            EXPECT_EQ(s.first, c.first * scale);
            EXPECT_EQ(s.second, (c.first + c.w) * scale - 1);
            gr_wide_set_view(0, 0, 0, 0);
            gr_wide_configure(0, 0);
        }
}

// The same wide drawing on both renderers, without backdrop stretch: every
// pixel of the wide surface agrees (in 5-bit channels).
void wide_scene() {
    std::vector<uint16_t> tex(16 * 16);
    for (int i = 0; i < 256; ++i) tex[i] = (uint16_t)(rgb15(i & 31, (i >> 3) & 31, 31 - (i & 31)) | 1);
    gr_vram_transfer_in(640, 0, 16, 16, tex.data());
    // The game draws its whole 4:3 frame; the fast mode relies on that.
    gr_fill_rect(0, 0, 320, 240, rgb15(2, 4, 6));
    gr_wide_configure(kWide, kMargin);
    gr_wide_clear(0, 0, 240, rgb15(2, 4, 6));
    gr_wide_set_target(0);
    gr_draw_flat_rect(10, 20, 40, 30, rgb15(31, 0, 0));
    gr_draw_flat_rect(-40, 60, 30, 20, rgb15(0, 31, 0));
    gr_draw_flat_rect(330, 60, 40, 20, rgb15(0, 0, 31));
    gr_draw_flat_triangle(-30, 100, 60, 100, 0, 150, rgb15(20, 10, 5));
    gr_draw_flat_triangle(300, 110, 370, 120, 340, 160, rgb15(5, 25, 15));
    gr_draw_flat_rect(0, 200, 320, 20, rgb15(9, 9, 9));  // spans the display: the whole wide width
    gr_draw_textured_rect(100, 160, 16, 16, 0, 0, 0, 0, 10 | 2 << 7);
    gr_draw_textured_rect(-20, 170, 16, 16, 0, 0, 0, 0, 10 | 2 << 7);
    // Lines shifted into the margins, both ends drawn.
    gr_draw_line(-45, 30, 60, 55, rgb15(31, 31, 0));
    gr_draw_shaded_line(350, 10, gr_colour24(rgb15(0, 31, 0)), 335, 90, gr_colour24(rgb15(31, 0, 31)));
    gr_wide_disable_target();
}

TEST(GlWide, SoftwareAndOpenGlSurfacesAgreeWithoutStretch) {
    REQUIRE_GL();
    for (int fast = 0; fast <= 1; ++fast) {
        SCOPED_TRACE(::testing::Message() << "fast " << fast);
        gpu_power_on(RENDERER_BACKEND_SOFTWARE, 1);
        wide_defaults();
        wide_scene();
        const auto sw = wide_rows(0, 0, 240, 1);
        ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
        wide_defaults();
        gl_renderer_set_wide_fast(fast);
        wide_scene();
        const auto gl = wide_rows(0, 0, 240, 1);
        int diff = 0, first = -1;
        for (size_t i = 0; i < sw.size(); ++i)
            if (rgb5(sw[i]) != rgb5(gl[i])) {
                if (first < 0) first = (int)i;
                ++diff;
            }
        EXPECT_EQ(diff, 0) << "first at column " << first % kWide << " row " << first / kWide;
        // The backdrop band covers the margins too.
        EXPECT_EQ(rgb5(gl[205 * kWide + 1]), rgb5_of(rgb15(9, 9, 9)));
        EXPECT_EQ(rgb5(gl[205 * kWide + kWide - 1]), rgb5_of(rgb15(9, 9, 9)));
        gr_wide_configure(0, 0);
    }
}

int bases_in_use() {
    int base[4], w, m, cur;
    gl_wide_mirror_source(base, &w, &m, &cur);
    int n = 0;
    for (int b : base) n += b >= 0;
    return n;
}

TEST(GlWide, SlotsConfigurationClearsAndReadbackRules) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    wide_defaults();
    gr_wide_configure(kWide, kMargin);
    // Readback without a surface returns 0 and creates none.
    std::vector<uint32_t> px((size_t)kWide * 512);
    EXPECT_EQ(gr_render_wide_display(px.data(), kWide * 4, 0, 0, 240), 0);
    int w = -1, h = -1;
    EXPECT_EQ(gr_wide_dump_full(px.data(), (int)px.size(), &w, &h, 0), 0);
    EXPECT_EQ(bases_in_use(), 0);
    // Four framebuffers get surfaces; a fifth does not.
    for (int fb : {0, 100, 200, 300}) gr_wide_set_target(fb);
    EXPECT_EQ(bases_in_use(), 4);
    gr_wide_set_target(400);
    int base[4], ww, mm, cur;
    gl_wide_mirror_source(base, &ww, &mm, &cur);
    EXPECT_EQ(cur, 0);
    EXPECT_EQ(gr_render_wide_display(px.data(), kWide * 4, 400, 0, 240), 0);
    gr_wide_set_target(100);
    gl_wide_mirror_source(base, &ww, &mm, &cur);
    EXPECT_EQ(cur, 1);
    // The same width again keeps them; a new width or 0 frees them.
    gr_wide_configure(kWide, kMargin);
    EXPECT_EQ(bases_in_use(), 4);
    gr_wide_configure(kWide + 2, kMargin + 1);
    EXPECT_EQ(bases_in_use(), 0);
    gl_wide_mirror_source(base, &ww, &mm, &cur);
    EXPECT_EQ(ww, kWide + 2);
    EXPECT_EQ(cur, 0);
    gr_wide_configure(0, 0);
    gl_wide_mirror_source(base, &ww, &mm, &cur);
    EXPECT_EQ(ww, 0);

    // Clear-margins with sides 2 clears only the right margin.
    const uint16_t a = rgb15(3, 6, 9), b = rgb15(30, 20, 10) | 0x8000;
    gr_wide_configure(kWide, kMargin);
    gr_wide_clear(0, 0, 512, a);
    gr_wide_clear_margins(0, 10, 20, b, 2);
    auto rows = wide_rows(0, 0, 40, 1);
    EXPECT_EQ(span_of(rows, kWide, 15, b), std::make_pair(kWide - kMargin, kWide - 1));
    EXPECT_EQ(rgb5(rows[15 * kWide + kMargin - 1]), rgb5_of(a));
    EXPECT_EQ(rgb5(rows[5 * kWide + kWide - 1]), rgb5_of(a));  // rows outside stay
    gr_wide_clear_margins(0, 10, 20, b, 1);
    rows = wide_rows(0, 0, 40, 1);
    EXPECT_EQ(span_of(rows, kWide, 15, b).first, 0);
    // A dump one pixel short of the surface leaves out its last row.
    std::fill(px.begin(), px.end(), 0u);
    EXPECT_EQ(gr_wide_dump_full(px.data(), kWide * 512 - 1, &w, &h, 0), kWide * 511);
    EXPECT_EQ(w, kWide);
    EXPECT_EQ(h, 511);
    EXPECT_EQ(rgb5(px[0]), rgb5_of(a));  // a margin column: the centre copy leaves it
    EXPECT_EQ(gr_wide_dump_full(px.data(), kWide - 1, &w, &h, 0), 0);
    // With a margin of 0 it does nothing.
    gr_wide_configure(kWide, 0);
    gr_wide_clear(0, 0, 512, a);
    gr_wide_clear_margins(0, 0, 512, b, 3);
    rows = wide_rows(0, 0, 40, 1);
    EXPECT_EQ(span_of(rows, kWide, 15, b).first, -1);
    gr_wide_configure(0, 0);
}

// Fast mode: a primitive inside the 4:3 centre is not drawn wide; the
// centre copy brings it in before the surface is read.
TEST(GlWide, FastModeCopiesTheCentreBeforeReadback) {
    REQUIRE_GL();
    for (int scale : {1, 3}) {
        ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, scale));
        wide_defaults();
        gr_wide_configure(kWide, kMargin);
        gr_wide_clear(0, 0, 240, 0);
        gr_wide_set_target(0);
        gr_draw_flat_rect(100, 50, 20, 20, rgb15(0, 31, 31));
        gr_wide_disable_target();
        // Without the centre copy (ablation 2 draws nothing wide) the
        // surface is still the clear colour inside; with it the rectangle
        // appears at +52.
        const auto px = wide_rows(0, 0, 240, scale);
        const auto s = span_of(px, kWide * scale, 60 * scale, rgb15(0, 31, 31));
        EXPECT_EQ(s.first, 152 * scale);
        EXPECT_EQ(s.second, 172 * scale - 1);
        gr_wide_configure(0, 0);
    }
}

// STP texels drawn into the left margin with mask-set off are protected
// once the mask check turns on: the wide stencil is rebuilt from alpha.
TEST(GlWideStencil, StpTexelsInTheMarginAreProtectedOnceTheCheckTurnsOn) {
    REQUIRE_GL();
    std::vector<uint16_t> stp(16 * 16, (uint16_t)(rgb15(31, 31, 0) | 0x8000));
    for (int fast = 0; fast <= 1; ++fast)
        for (int scale : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << "fast " << fast << " scale " << scale);
            ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, scale));
            wide_defaults();
            gl_renderer_set_wide_fast(fast);
            gr_vram_transfer_in(640, 0, 16, 16, stp.data());
            gr_wide_configure(kWide, kMargin);
            gr_wide_clear(0, 0, 240, 0);
            gr_wide_set_target(0);
            gr_draw_textured_rect(-30, 40, 16, 16, 0, 0, 0, 0, 10 | 2 << 7);  // left margin only
            gr_set_mask_bits(0, 1);
            gr_draw_flat_rect(-45, 30, 40, 40, rgb15(0, 0, 31));
            gr_set_mask_bits(0, 0);
            gr_wide_disable_target();
            const auto px = wide_rows(0, 0, 240, scale);
            const int W = kWide * scale;
            // Texels at wide columns 22..37, rows 40..55 kept; around them blue.
            EXPECT_EQ(rgb5(px[(size_t)(48 * scale) * W + 30 * scale]), rgb5_of(rgb15(31, 31, 0)));
            EXPECT_EQ(rgb5(px[(size_t)(35 * scale) * W + 30 * scale]), rgb5_of(rgb15(0, 0, 31)));
            EXPECT_EQ(rgb5(px[(size_t)(48 * scale) * W + 10 * scale]), rgb5_of(rgb15(0, 0, 31)));
            gr_wide_configure(0, 0);
        }
}

// At scale 2, a wide frame drawn over its whole width (pending 0..424 x
// 0..240) into surface 0, still the target; an STP texture at (640, 0).
bool wide_frame_at_scale_2() {
    if (!gpu_power_on(RENDERER_BACKEND_OPENGL, 2)) return false;
    wide_defaults();
    std::vector<uint16_t> stp(16 * 16, (uint16_t)(rgb15(1, 2, 3) | 0x8000));
    gr_vram_transfer_in(640, 0, 16, 16, stp.data());
    gr_wide_configure(kWide, kMargin);
    gr_wide_set_target(0);
    gr_draw_flat_rect(0, 0, 320, 240, rgb15(4, 4, 4));
    return true;
}

// At scale 2 in fast mode a full rebuild covers only the margins of the
// pending rectangle and leaves the centre pending for the centre copy.
TEST(GlWideStencil, FastModeRebuildsMarginsAndLeavesTheCentrePending) {
    REQUIRE_GL();
    ASSERT_TRUE(wide_frame_at_scale_2());
    int r[4];
    ASSERT_EQ(gl_wide_pending_stencil(0, r), 1);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[2], kWide);
    EXPECT_EQ(r[3], 240);
    // An STP sprite with mask-set off leaves the stencil stale; turning the
    // check on rebuilds.
    gr_draw_textured_rect(100, 100, 16, 16, 0, 0, 0, 0, 10 | 2 << 7);
    uint64_t px0 = 0, def0 = 0, px1 = 0, def1 = 0;
    const uint64_t n0 = gl_wide_stencil_counts(&px0, &def0);
    gr_set_mask_bits(0, 1);
    const uint64_t n1 = gl_wide_stencil_counts(&px1, &def1);
    EXPECT_EQ(n1 - n0, 2u);
    EXPECT_EQ(px1 - px0, 2u * kMargin * 240);
    EXPECT_EQ(def1 - def0, 1u);
    ASSERT_EQ(gl_wide_pending_stencil(0, r), 1);
    EXPECT_EQ(r[0], kMargin);
    EXPECT_EQ(r[2], kWide - kMargin);
    EXPECT_EQ(r[3], 240);
    gr_set_mask_bits(0, 0);
    gr_wide_disable_target();
    gr_wide_configure(0, 0);
}

// PSX_GL_WIDE_STENCIL_FULL=1: every wide rebuild covers the whole surface
// (no margins-only pass, nothing left pending), and a flush with the check
// on rebuilds nothing of its own.
TEST(GlWideStencil, FullSwitchRebuildsWholeSurfacesOnly) {
    REQUIRE_GL();
    setenv("PSX_GL_WIDE_STENCIL_FULL", "1", 1);
    gl_env_reread_for_tests();
    ASSERT_TRUE(wide_frame_at_scale_2());
    gr_draw_textured_rect(100, 100, 16, 16, 0, 0, 0, 0, 10 | 2 << 7);
    uint64_t px0 = 0, def0 = 0, px1 = 0, def1 = 0;
    const uint64_t n0 = gl_wide_stencil_counts(&px0, &def0);
    gr_set_mask_bits(0, 1);
    uint64_t n1 = gl_wide_stencil_counts(&px1, &def1);
    EXPECT_EQ(n1 - n0, 1u);
    EXPECT_EQ(px1 - px0, (uint64_t)kWide * 512);
    EXPECT_EQ(def1, def0);
    int r[4];
    EXPECT_EQ(gl_wide_pending_stencil(0, r), 0);
    // The centre copy of a read leaves the centre pending; a batch drawn
    // with the check on outside fast mode does not rebuild it first.
    wide_rows(0, 0, 240, 2);
    ASSERT_EQ(gl_wide_pending_stencil(0, r), 1);
    EXPECT_EQ(r[0], kMargin);
    gl_renderer_set_wide_fast(0);
    gr_draw_flat_rect(-40, 20, 30, 30, rgb15(9, 0, 0));
    gl_renderer_sync_cpu();
    EXPECT_EQ(gl_wide_stencil_counts(nullptr, nullptr), n1);
    EXPECT_EQ(gl_wide_pending_stencil(0, r), 1);
    gr_set_mask_bits(0, 0);
    gr_wide_disable_target();
    gr_wide_configure(0, 0);
    unsetenv("PSX_GL_WIDE_STENCIL_FULL");
    gl_env_reread_for_tests();
}

// Projected triangles (homogeneous X, Y, W with u, v and colour): drawn
// into the wide margin beyond the VRAM columns, cut at the near plane
// W = 1 (a triangle wholly in front of it draws nothing), and through the
// render thread as a record that draws the same pixels.
void projected(double x0, double y0, double x1, double y1, double x2, double y2, double w0, double w1, double w2) {
    const double v[3][8] = {{x0 * w0, y0 * w0, w0, 0, 0, 1, 1, 1},
                            {x1 * w1, y1 * w1, w1, 15, 0, 1, 1, 1},
                            {x2 * w2, y2 * w2, w2, 0, 15, 1, 1, 1}};
    gl_renderer_draw_projected_triangle(v, 10 | 2 << 7, 0, 0, 1, -1, 1);
}

TEST(GlWide, ProjectedTrianglesReachTheMarginAndStopAtTheNearPlane) {
    REQUIRE_GL();
    const uint16_t bg = rgb15(2, 4, 6), texel = rgb15(31, 16, 0);
    for (int thread = 0; thread <= 1; ++thread) {
        SCOPED_TRACE(::testing::Message() << "render thread " << thread);
        ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
        wide_defaults();
        const std::vector<uint16_t> tex(16 * 16, texel);
        gr_vram_transfer_in(640, 0, 16, 16, tex.data());
        gr_fill_rect(0, 0, 320, 240, bg);
        if (thread) ASSERT_NE(gl_renderer_render_thread_start(2), 0);
        EXPECT_EQ(gl_renderer_projective_supported(), 0);  // no wide surface current
        gr_wide_configure(kWide, kMargin);
        gr_wide_clear(0, 0, 240, bg);
        gr_wide_set_target(0);
        EXPECT_EQ(gl_renderer_projective_supported(), 1);
        // Into the left margin, at depth 2.
        projected(-45, 20, 60, 20, -45, 120, 2, 2, 2);
        // Wholly nearer than the near plane: nothing.
        projected(150, 20, 250, 20, 150, 120, 0.5, 0.5, 0.5);
        // Its lower corner nearer than the near plane: only the piece where
        // W >= 1 is drawn, the rows above y 166.
        projected(200, 150, 300, 150, 200, 230, 4, 4, 0.25);
        gr_wide_disable_target();
        EXPECT_EQ(gl_renderer_projective_supported(), 0);
        if (thread) gl_renderer_render_thread_stop();
        const auto px = wide_rows(0, 0, 240, 1);
        auto at = [&](int x, int y) { return rgb5(px[(size_t)y * kWide + (size_t)(x + kMargin)]); };
        EXPECT_EQ(at(-40, 25), rgb5_of(texel));  // in the margin
        EXPECT_EQ(at(0, 25), rgb5_of(texel));
        EXPECT_EQ(at(50, 25), rgb5_of(texel));
        EXPECT_EQ(at(-40, 110), rgb5_of(texel));
        EXPECT_EQ(at(50, 110), rgb5_of(bg));  // beyond the hypotenuse
        EXPECT_EQ(at(-50, 25), rgb5_of(bg));  // left of the triangle: the cleared margin
        for (int y = 25; y < 120; y += 10)
            for (int x = 155; x < 245; x += 10) EXPECT_EQ(at(x, y), rgb5_of(bg)) << x << "," << y;
        EXPECT_EQ(at(202, 152), rgb5_of(texel));
        EXPECT_EQ(at(290, 152), rgb5_of(texel));
        EXPECT_EQ(at(202, 163), rgb5_of(texel));
        EXPECT_EQ(at(202, 170), rgb5_of(bg));  // nearer than the near plane
        EXPECT_EQ(at(202, 200), rgb5_of(bg));
        gr_wide_configure(0, 0);
    }
}

// ---------------------------------------------------------------- the window draw queue

void wide_queue_switch(const char* value) {
    if (value)
        setenv("PSX_GL_WIDE_QUEUE", value, 1);
    else
        unsetenv("PSX_GL_WIDE_QUEUE");
    gl_env_reread_for_tests();
}

int queue_pending(uint64_t* cmds = nullptr) {
    int pending = 0;
    gl_hiw_queue_counts(cmds, nullptr, &pending);
    return pending;
}

// One precise triangle with depths (PGXP depth testing). The precise and
// depth values are for this triangle only, as the GPU sets them for each
// triangle command: the triangles after it (and later tests) draw without.
void depth_tri(float x0, float y0, float x1, float y1, float x2, float y2, float z, uint16_t c) {
    auto fx = [](float v) { return (int32_t)std::lround(v * 65536.0f); };
    gr_set_precise_triangle(1, fx(x0), fx(y0), fx(x1), fx(y1), fx(x2), fx(y2));
    gr_set_depth_triangle(1, z, z + 40.0f, z + 80.0f);
    gr_draw_flat_triangle((int)std::floor(x0), (int)std::floor(y0), (int)std::floor(x1), (int)std::floor(y1),
                          (int)std::floor(x2), (int)std::floor(y2), c);
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    gr_set_depth_triangle(0, 0.0f, 0.0f, 0.0f);
}

constexpr uint16_t kRed = rgb15(31, 0, 0), kGreen = rgb15(0, 31, 0), kBlue = rgb15(0, 0, 31),
                   kCyan = rgb15(0, 31, 31), kYellow = rgb15(31, 31, 0), kBg = rgb15(2, 4, 6);

// A wide frame over two framebuffers with what a queued draw carries:
// untextured and textured batches overlapping in order, a lines batch
// between triangles, semi-transparency, mask bits set and checked, PGXP
// depth drawn far-last, a backdrop stretch in the centre, and a switch of
// target and back. Ends with the target current and batches queued.
void queue_scene() {
    std::vector<uint16_t> tex(16 * 16);
    for (int i = 0; i < 256; ++i)
        tex[i] = (uint16_t)(rgb15(i & 31, (i >> 3) & 31, 31 - (i & 31)) | ((i & 3) == 0 ? 0x8000 : 0));
    gr_vram_transfer_in(640, 0, 16, 16, tex.data());
    gr_fill_rect(0, 0, 320, 240, kBg);
    gr_wide_configure(kWide, kMargin);
    gr_wide_clear(0, 0, 240, kBg);
    gr_wide_clear(320, 0, 240, rgb15(6, 4, 2));
    gr_wide_set_target(0);
    gr_draw_flat_triangle(-50, 10, 0, 10, -50, 60, kRed);
    gr_draw_gouraud_triangle(-40, 20, gr_colour24(kGreen), 10, 20, gr_colour24(kBlue), -40, 70, gr_colour24(kRed));
    gr_draw_textured_rect(-30, 30, 16, 16, 0, 0, 0, 0, 10 | 2 << 7);
    gr_draw_flat_rect(-25, 35, 20, 5, kBlue);
    gr_draw_line(-50, 50, 30, 52, kYellow);
    gr_draw_line(-50, 62, 300, 66, kYellow);
    gr_draw_flat_triangle(-45, 45, 0, 45, -45, 58, kCyan);
    gr_set_semi_transparency(1, 1);
    gr_draw_flat_rect(-48, 12, 40, 16, rgb15(8, 8, 8));
    gr_draw_textured_rect(-20, 80, 16, 16, 0, 0, 0, 0, 10 | 2 << 7 | 1 << 5);
    gr_set_semi_transparency(0, 0);
    gr_set_mask_bits(1, 0);
    gr_draw_flat_rect(330, 100, 20, 20, rgb15(9, 0, 9));
    gr_draw_textured_rect(-40, 100, 16, 16, 0, 0, 0, 0, 10 | 2 << 7);
    gr_set_mask_bits(0, 1);
    gr_draw_flat_rect(325, 95, 40, 40, rgb15(0, 20, 0));
    gr_draw_flat_rect(-45, 95, 30, 30, rgb15(20, 0, 0));
    gr_set_mask_bits(0, 0);
    // The nearer red first; the farther green after it stays behind.
    gl_renderer_set_pgxp_depth(1);
    depth_tri(-50, 150, -5, 150, -50, 200, 2000.0f, kRed);
    depth_tri(-45, 140, -10, 145, -30, 210, 3000.0f, kGreen);
    gl_renderer_set_pgxp_depth(0);
    gr_draw_flat_rect(100, 100, 60, 40, rgb15(4, 20, 8));
    gr_draw_textured_rect(200, 150, 16, 16, 0, 0, 0, 0, 10 | 2 << 7);
    gr_wide_set_target(320);
    gr_draw_flat_triangle(280, 10, 360, 10, 280, 80, kYellow);
    gr_draw_textured_rect(290, 40, 16, 16, 0, 0, 0, 0, 10 | 2 << 7);
    gr_wide_set_target(0);
    gr_draw_flat_rect(-10, 160, 30, 20, kCyan);
    gr_draw_flat_triangle(-50, 215, 300, 215, -50, 235, kGreen);
}

struct QueueRun {
    std::vector<uint32_t> fb0, fb320;
    std::vector<uint16_t> vram;
    int pending = 0;
    uint64_t cmds = 0;
};

QueueRun run_queue_scene(int scale, int fast, int stretch) {
    QueueRun r;
    if (!gpu_power_on(RENDERER_BACKEND_OPENGL, scale)) return r;
    wide_defaults();
    gl_renderer_set_wide_fast(fast);
    g_ws_bd_stretch_on = stretch;
    g_ws_bd_phase_mode = stretch ? 0 : 1;  // the geometric backdrop test
    uint64_t c0 = 0;
    queue_pending(&c0);
    queue_scene();
    // Flushed batches but not the queue: the read below must replay it.
    r.pending = queue_pending(&r.cmds);
    r.cmds -= c0;
    r.fb0 = wide_rows(0, 0, 240, scale);
    EXPECT_EQ(queue_pending(), 0);
    r.fb320 = wide_rows(320, 0, 240, scale);
    gl_renderer_sync_cpu();
    r.vram = vram_copy();
    gr_wide_disable_target();
    gr_wide_configure(0, 0);
    g_ws_bd_stretch_on = 0;
    g_ws_bd_phase_mode = 1;
    return r;
}

size_t differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// Queued wide draws land as drawing each batch at once does (the switch
// off), pixel for pixel on both surfaces and in VRAM, and in their order.
TEST(GlWideQueue, QueuedDrawsEqualDrawingAtOnceInOrderDepthAndStretch) {
    REQUIRE_GL();
    const struct {
        int scale, fast, stretch;
    } cases[] = {{1, 1, 0}, {1, 0, 1}, {2, 1, 0}, {2, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scale " << c.scale << " fast " << c.fast << " stretch " << c.stretch);
        wide_queue_switch(nullptr);
        const QueueRun q = run_queue_scene(c.scale, c.fast, c.stretch);
        wide_queue_switch("0");
        const QueueRun d = run_queue_scene(c.scale, c.fast, c.stretch);
        wide_queue_switch(nullptr);
        ASSERT_FALSE(q.fb0.empty());
        EXPECT_GT(q.cmds, 0u);
        EXPECT_GT(q.pending, 0);
        EXPECT_EQ(d.cmds, 0u);
        EXPECT_EQ(d.pending, 0);
        EXPECT_EQ(differing(q.fb0, d.fb0), 0u);
        EXPECT_EQ(differing(q.fb320, d.fb320), 0u);
        EXPECT_TRUE(q.vram == d.vram);
        const int W = kWide * c.scale, S = c.scale;
        auto at = [&](const std::vector<uint32_t>& px, int x, int y) {
            return rgb5(px[(size_t)(y * S) * W + (size_t)((x + kMargin) * S)]);
        };
        EXPECT_EQ(at(q.fb0, -40, 51), rgb5_of(kCyan));     // over the line drawn before it
        EXPECT_EQ(at(q.fb0, -20, 37), rgb5_of(kBlue));     // over the sprite drawn before it
        if (!c.stretch) {  // the stretched cyan backdrop covers these
            EXPECT_EQ(at(q.fb0, -40, 160), rgb5_of(kRed));  // the nearer, drawn first
            EXPECT_EQ(at(q.fb0, -5, 170), rgb5_of(kCyan));  // after the switch of target and back
        }
        EXPECT_EQ(at(q.fb0, -45, 5), rgb5_of(kBg));
        EXPECT_EQ(at(q.fb320, -30, 20), rgb5_of(kYellow));  // the other framebuffer's margin
    }
}

// Native-wide presents note path 1 on the GPU timeline with the buffer's
// x and y, and once nothing changes the present is skipped and noted as a
// "present_skip" of path 1.
TEST(GlWide, PresentsNoteTheNativeWidePathOnTheTimeline) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    wide_defaults();
    gr_wide_configure(kWide, kMargin);
    gr_wide_clear(320, 0, 240, rgb15(3, 6, 9));
    gr_wide_set_target(320);
    gr_draw_flat_rect(300, 20, 60, 30, rgb15(31, 0, 0));
    gr_wide_disable_target();
    gpu_timeline_set_frozen(0);
    const uint64_t first = gpu_timeline_total();
    for (int i = 0; i < 12; ++i) ASSERT_EQ(gl_renderer_present_wide_fbo(320, 16, 224, false), 1);
    int drawn = 0, skipped = 0, last_kind = 0;
    for (uint64_t seq = first; seq < gpu_timeline_total(); ++seq) {
        GpuTimelineEntry e{};
        if (!gpu_timeline_get(seq, &e) || (e.kind != 6 && e.kind != 7)) continue;
        EXPECT_EQ(e.a, 1) << "kind " << (int)e.kind;
        EXPECT_EQ(e.b, 320u | 16u << 16) << "kind " << (int)e.kind;
        (e.kind == 6 ? drawn : skipped) += 1;
        last_kind = e.kind;
    }
    EXPECT_GE(drawn, 1);
    EXPECT_GE(skipped, 1);
    EXPECT_EQ(drawn + skipped, 12);
    EXPECT_EQ(last_kind, 7);
    gr_wide_configure(0, 0);
}

// A present of the wide surface replays what is queued first: the picture
// is the one drawn without the queue.
TEST(GlWideQueue, PresentShowsWhatDrawingAtOnceShows) {
    REQUIRE_GL();
    auto shoot = [](const char* value, int* pending) {
        wide_queue_switch(value);
        PngRgb png;
        if (!gpu_power_on(RENDERER_BACKEND_OPENGL, 2)) return png;
        wide_defaults();
        queue_scene();
        *pending = queue_pending();
        const std::string path = std::string(::testing::TempDir()) + "gl_wide_queue_" + std::to_string(getpid()) +
                                 (value ? "_off" : "_on") + ".png";
        std::remove(path.c_str());
        const uint32_t seq = present_shot_seq();
        EXPECT_EQ(present_shot_request(path.c_str()), 1);
        EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, false), 1);
        EXPECT_EQ(present_shot_seq(), seq + 1);
        EXPECT_EQ(present_shot_ok(), 1);
        EXPECT_TRUE(png_read_rgb(path, png));
        std::remove(path.c_str());
        gr_wide_disable_target();
        gr_wide_configure(0, 0);
        return png;
    };
    int pending_on = 0, pending_off = 0;
    const PngRgb on = shoot(nullptr, &pending_on);
    const PngRgb off = shoot("0", &pending_off);
    wide_queue_switch(nullptr);
    EXPECT_GT(pending_on, 0);
    EXPECT_EQ(pending_off, 0);
    ASSERT_GT(on.width, 0u);
    EXPECT_EQ(on.width, off.width);
    EXPECT_EQ(on.height, off.height);
    EXPECT_TRUE(on.rgb == off.rgb);
}

}  // namespace
