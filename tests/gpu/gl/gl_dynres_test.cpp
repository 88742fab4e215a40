// Dynamic resolution on the OpenGL renderer (llvmpipe under Xvfb): scale
// steps keep the packed 1x VRAM word for word, carry the displayed area over
// sub-pixel for sub-pixel, refuse a growth whose surface cannot be
// allocated, and travel through the render ring as kind 36 while the render
// thread runs.
#include <cstdio>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gpu/gl/gl_dynres.h"
#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_render_thread.h"
#include "gpu/gl_backend.h"
#include "render/render_thread.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new GlEnv);

#define REQUIRE_GL()                                                     \
    do {                                                                 \
        if (!gl_available()) GTEST_SKIP() << "no X server or GL window"; \
    } while (0)

// A 256 x 240 display at (0, 0); the drawing area as given.
void display_and_area(int ax0, int ay0, int ax1, int ay1) {
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 10u * 256u) << 12);
    gpu_write_gp1(0x07000000u | 16u | 256u << 10);
    gpu_write_gp1(0x08000000u);
    gpu_write_gp0(0xE3000000u | (uint32_t)ay0 << 10 | (uint32_t)ax0);
    gpu_write_gp0(0xE4000000u | (uint32_t)ay1 << 10 | (uint32_t)ax1);
}

// Slanted edges (sub-pixel detail at every scale), mask bits, a sprite far
// from the display and an upload.
GpuScript scene() {
    GpuScript s;
    gp0(s, {0x02000000u | c24(2, 4, 6), xy(0, 0), 512u << 16 | 1024u});
    gp0(s, {0x30000000u | c24(31, 0, 0), xy(3, 7), 0x00001F00u, xy(250, 30), 0x001F0000u, xy(40, 230)});
    gp0(s, {0x20000000u | c24(0, 31, 9), xy(200, 5), xy(251, 200), xy(120, 120)});
    gp0(s, {0xE6000001u});
    gp0(s, {0x28000000u | c24(9, 9, 31), xy(600, 300), xy(700, 310), xy(610, 400), xy(690, 420)});
    gp0(s, {0xE6000000u});
    std::vector<uint16_t> px(32 * 16);
    for (size_t i = 0; i < px.size(); ++i) px[i] = (uint16_t)(i * 2654435761u >> 7);
    upload(s, 900, 480, 32, 16, px);
    return s;
}

std::vector<uint16_t> peek_all() {
    std::vector<uint16_t> v(1024 * 512);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, v.data()), 1);
    return v;
}

int effective_scale() {
    GlScaleInfo info{};
    gl_renderer_scale_info(&info);
    return info.effective_scale;
}

// The renderer's counters run for the whole process: each test reads them
// from where they stood when it began.
GlDynresStats s_base{};

GlDynresStats raw_stats() {
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    return st;
}

GlDynresStats stats() {
    GlDynresStats st = raw_stats();
    st.steps -= s_base.steps;
    st.deferred -= s_base.deferred;
    st.refused -= s_base.refused;
    st.hr_reallocs -= s_base.hr_reallocs;
    st.wide_reallocs -= s_base.wide_reallocs;
    return st;
}

// The GPU on at `scale` with dynamic resolution switched on before the
// context (the start-up order), the drawing area whole VRAM.
bool power_on_dynres(int scale) {
    gl_renderer_shutdown();
    gl_renderer_set_dynamic_resolution(1);
    return gpu_power_on(RENDERER_BACKEND_OPENGL, scale);
}

struct Teardown {
    Teardown() { s_base = raw_stats(); }
    ~Teardown() {
        gl_dynres_fail_allocs_for_tests(0);
        gl_renderer_set_dynamic_resolution(0);
        gl_renderer_shutdown();
    }
};

TEST(GlDynres, CeilingAndLevelClamps) {
    REQUIRE_GL();
    Teardown td;
    ASSERT_TRUE(power_on_dynres(1));
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);  // nothing to step under at 1x
    EXPECT_EQ(gl_renderer_request_internal_scale(1), 0);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 0);

    ASSERT_TRUE(power_on_dynres(3));
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 3);
    const GlDynresStats st0 = stats();
    EXPECT_EQ(st0.level, 3);
    EXPECT_EQ(st0.ceiling, 3);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(3), 1);  // the current scale: nothing drawn
    EXPECT_EQ(stats().steps, 0u);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(-4), 1);  // clamps to 1
    EXPECT_EQ(effective_scale(), 1);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(99), 1);  // clamps to the ceiling
    EXPECT_EQ(effective_scale(), 3);
    EXPECT_EQ(stats().steps, 2u);

    // A request waits for the next present; equal to the scale it clears.
    EXPECT_EQ(gl_renderer_request_internal_scale(0), 1);
    EXPECT_EQ(stats().pending, 1);
    EXPECT_EQ(gl_renderer_request_internal_scale(3), 1);
    EXPECT_EQ(stats().pending, 0);
    EXPECT_EQ(gl_renderer_request_internal_scale(2), 1);
    EXPECT_EQ(effective_scale(), 3);
    gl_renderer_present_vram(0, 0, 256, 240, false, true);
    EXPECT_EQ(effective_scale(), 2);
    EXPECT_EQ(stats().pending, 0);

    // Switching off returns to the ceiling at the next present.
    gl_renderer_set_dynamic_resolution(0);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
    EXPECT_EQ(stats().ceiling, 0);
    gl_renderer_present_vram(0, 0, 256, 240, false, true);
    EXPECT_EQ(effective_scale(), 3);
}

TEST(GlDynres, StepsKeepPackedVramWordForWord) {
    REQUIRE_GL();
    Teardown td;
    ASSERT_TRUE(power_on_dynres(4));
    display_and_area(0, 0, 1023, 511);
    play(scene());
    const std::vector<uint16_t> want = peek_all();
    for (int level : {2, 3, 2, 4}) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        ASSERT_EQ(gl_renderer_step_internal_scale_now(level), 1);
        EXPECT_EQ(effective_scale(), level);
        const std::vector<uint16_t> got = peek_all();
        size_t diff = 0, first = 0;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != want[i] && diff++ == 0) first = i;
        EXPECT_EQ(diff, 0u) << "first at (" << first % 1024 << ", " << first / 1024 << ")";
    }
    const GlDynresStats st = stats();
    EXPECT_EQ(st.steps, 4u);
    EXPECT_EQ(st.last_from, 2);
    EXPECT_EQ(st.last_to, 4);
    EXPECT_EQ(st.hr_reallocs, 4u);
    // The drawing area (all of VRAM) is not inside the displayed area: both
    // are kept.
    EXPECT_EQ(st.rects, 2);
    // Drawing after a step lands at the new scale as a fresh surface would.
    GpuScript more;
    gp0(more, {0x60000000u | c24(31, 31, 31), xy(500, 100), 20u << 16 | 30u});
    play(more);
    std::vector<uint16_t> got = peek_all();
    EXPECT_EQ(got[110 * 1024 + 510], rgb15(31, 31, 31));
    EXPECT_EQ(got[90 * 1024 + 510], want[90 * 1024 + 510]);
}

TEST(GlDynres, KeptRectanglesCarrySubPixels) {
    REQUIRE_GL();
    Teardown td;
    ASSERT_TRUE(power_on_dynres(3));
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    // The drawing area inside the displayed area: one rectangle.
    display_and_area(10, 10, 200, 200);
    play(scene());
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int W = (int)info.width, H = (int)info.lines;
    ASSERT_GT(W, 0);
    ASSERT_GT(H, 0);
    std::vector<uint32_t> before((size_t)W * 2 * H * 2), after((size_t)W * 3 * H * 3);
    ASSERT_GT(gl_renderer_capture_display_hires(before.data(), W * 2 * 4, 0, 0, W, H), 0);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(3), 1);
    EXPECT_EQ(stats().rects, 1);
    ASSERT_GT(gl_renderer_capture_display_hires(after.data(), W * 3 * 4, 0, 0, W, H), 0);
    // Sub-pixel r of a native pixel at 3x is sub-pixel (r * 2) / 3 at 2x.
    size_t wrong = 0, varied = 0;
    for (int y = 0; y < H * 3; ++y)
        for (int x = 0; x < W * 3; ++x) {
            const int sx = x / 3 * 2 + (x % 3) * 2 / 3, sy = y / 3 * 2 + (y % 3) * 2 / 3;
            const uint32_t src = before[(size_t)sy * W * 2 + sx];
            if (after[(size_t)y * W * 3 + x] != src) ++wrong;
            if (src != before[(size_t)(y / 3 * 2) * W * 2 + x / 3 * 2]) ++varied;
        }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(varied, 0u);  // the scene has sub-pixel detail to carry

    // The drawing area outside it: two rectangles.
    display_and_area(600, 300, 800, 450);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(stats().rects, 2);
}

TEST(GlDynres, FailedAllocationReusesWhenShrinkingAndRefusesGrowth) {
    REQUIRE_GL();
    Teardown td;
    ASSERT_TRUE(power_on_dynres(4));
    display_and_area(0, 0, 1023, 511);
    play(scene());
    const std::vector<uint16_t> want = peek_all();
    gl_dynres_fail_allocs_for_tests(1);
    // 4 -> 2 keeps the 4x surface and draws into its top-left part.
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(stats().hr_reallocs, 0u);
    EXPECT_EQ(peek_all(), want);
    gl_renderer_present_vram(0, 0, 256, 240, false, true);
    gl_dynres_fail_allocs_for_tests(0);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(3), 1);  // a 3x surface of its own
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(stats().hr_reallocs, 2u);
    // 2 -> 4 with a 2x surface cannot grow: refused with the message, the
    // scale and the picture stay.
    gl_dynres_fail_allocs_for_tests(1);
    const uint64_t refused = stats().refused;
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("korvantel: dynamic resolution 2x -> 4x refused (the surface could not be allocated)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(stats().refused, refused + 1);
    EXPECT_EQ(effective_scale(), 2);
    EXPECT_EQ(peek_all(), want);
}

// Rows 0..239 of the native-wide surface for framebuffer x 0.
std::vector<uint32_t> wide_rows(int wide, int scale) {
    std::vector<uint32_t> px((size_t)wide * scale * 240 * scale, 0);
    EXPECT_EQ(gr_render_wide_display(px.data(), wide * scale * 4, 0, 0, 240), wide * scale * 240 * scale);
    return px;
}

TEST(GlDynres, NativeWideSurfacesFollowTheStep) {
    REQUIRE_GL();
    Teardown td;
    constexpr int kWide = 400, kMargin = 40;
    ASSERT_TRUE(power_on_dynres(4));
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    gl_renderer_set_wide_fast(0);  // every column is the surface's own
    gr_wide_configure(kWide, kMargin);
    gr_wide_clear(0, 0, 240, rgb15(2, 4, 6));
    gr_wide_set_target(0);
    gr_draw_flat_triangle(-30, 10, 350, 40, 20, 230, rgb15(31, 10, 5));
    gr_draw_flat_rect(330, 60, 40, 20, rgb15(0, 0, 31));
    gr_wide_disable_target();
    const std::vector<uint32_t> at2 = wide_rows(kWide, 2);
    // 2 -> 4 on a new surface: sub-pixel r of 4 takes (r * 2) / 4 of 2.
    const uint64_t reallocs = stats().wide_reallocs;
    ASSERT_EQ(gl_renderer_step_internal_scale_now(4), 1);
    EXPECT_EQ(stats().wide_reallocs, reallocs + 1);
    const std::vector<uint32_t> at4 = wide_rows(kWide, 4);
    size_t wrong = 0;
    for (int y = 0; y < 240 * 4; ++y)
        for (int x = 0; x < kWide * 4; ++x)
            if (at4[(size_t)y * kWide * 4 + x] != at2[(size_t)(y / 4 * 2 + y % 4 / 2) * kWide * 2 + x / 4 * 2 + x % 4 / 2])
                ++wrong;
    EXPECT_EQ(wrong, 0u);
    // Without new surfaces the same surface is rescaled in place, both ways:
    // 4 -> 2 gives back the 2x picture, 2 -> 4 the 4x one.
    gl_dynres_fail_allocs_for_tests(1);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(wide_rows(kWide, 2), at2);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(4), 1);
    EXPECT_EQ(wide_rows(kWide, 4), at4);
    EXPECT_EQ(stats().wide_reallocs, reallocs + 1);
    gr_wide_configure(0, 0);
    gl_renderer_set_wide_fast(1);
}

TEST(GlDynres, RenderThreadStepTravelsAsKind36BetweenPresents) {
    REQUIRE_GL();
    Teardown td;
    ASSERT_TRUE(power_on_dynres(4));
    display_and_area(0, 0, 1023, 511);
    play(scene());
    const std::vector<uint16_t> want = peek_all();
    ASSERT_NE(gl_renderer_render_thread_start(2), 0);
    ASSERT_EQ(gr_current_table(), &GL_RT_BACKEND);
    const uint64_t records0 = [] {
        RtStats rs{};
        rt_get_stats(&rs);
        return rs.records;
    }();
    gl_renderer_present_vram(0, 0, 256, 240, false, true);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);  // recorded
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);  // already recorded: no second record
    GlDynresStats st = stats();
    EXPECT_EQ(st.level, 2);  // the main thread's view
    EXPECT_EQ(st.pending, 0);
    gl_renderer_present_vram(0, 0, 256, 240, false, true);
    RtStats rs{};
    rt_get_stats(&rs);
    EXPECT_EQ(rs.records - records0, 5u);  // clock, present, step, clock, present
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(peek_all(), want);  // takes the context back after the replay
    EXPECT_EQ(effective_scale(), 2);
    st = stats();
    EXPECT_EQ(st.steps, 1u);
    EXPECT_EQ(st.last_from, 4);
    EXPECT_EQ(st.last_to, 2);
    gl_renderer_render_thread_stop();
}

}  // namespace
