// The OpenGL renderer's render-pass refusal checks on llvmpipe: what each
// kind needs before a transaction may begin, and the debug refusal.
#include <cstdlib>

#include "gl_fixture.h"
#include "gpu/gl/gl_render_pass.h"
#include "render/render_pass.h"

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new GlEnv);

#define REQUIRE_GL()                                                     \
    do {                                                                 \
        if (!gl_available()) GTEST_SKIP() << "no X server or GL window"; \
    } while (0)

// A 320 x 240 display at (0, 0), 15-bit or 24-bit.
void display(bool depth24) {
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 8u * 320u) << 12);
    gpu_write_gp1(0x07000000u | 16u | 256u << 10);
    gpu_write_gp1(0x08000001u | (depth24 ? 0x10u : 0u));
}

void present() { gl_renderer_present_vram(0, 0, 320, 240, false, false); }

TEST(GlRenderPass, RefusalChecks) {
    REQUIRE_GL();
    unsetenv("PSX_RENDER_PASS_REFUSE");
    // No context: every kind is unavailable.
    gl_renderer_shutdown();
    EXPECT_EQ(gl_renderer_pass_unavailable(), 1);
    EXPECT_EQ(gl_renderer_stereo_unavailable(), 1);
    EXPECT_EQ(gl_renderer_local_view_unavailable(), 1);

    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 2));
    display(false);
    // Passes need flip-aware temporal blending; eyes are ready; local views
    // need the CPU-authoritative dual raster, which is off.
    EXPECT_EQ(gl_renderer_pass_unavailable(), 1);
    EXPECT_EQ(gl_renderer_stereo_unavailable(), 0);
    EXPECT_EQ(gl_renderer_local_view_unavailable(), 2);
    gl_renderer_set_interpolation(1, 60.0, 120, 59.94, 2);
    EXPECT_EQ(gl_renderer_pass_unavailable(), 1);  // source: every present
    gl_renderer_set_interpolation_source(1);
    EXPECT_EQ(gl_renderer_pass_unavailable(), 6);  // no capture yet
    present();
    EXPECT_EQ(gl_renderer_pass_unavailable(), 0);
    EXPECT_EQ(gl_renderer_pass_ready(), 1);
    gl_renderer_set_interpolation_suspended(true);
    EXPECT_EQ(gl_renderer_pass_unavailable(), 1);
    gl_renderer_set_interpolation_suspended(false);
    EXPECT_EQ(gl_renderer_pass_unavailable(), 6);  // the capture went with the suspension
    present();

    // The debug refusal covers every kind.
    EXPECT_EQ(gl_renderer_pass_force_refuse(1), 1);
    EXPECT_EQ(gl_renderer_pass_unavailable(), 2);
    EXPECT_EQ(gl_renderer_stereo_unavailable(), 2);
    EXPECT_EQ(gl_renderer_pass_force_refuse(0), 0);
    EXPECT_EQ(gl_renderer_pass_unavailable(), 0);

    // A 24-bit display leaves no stereo eye.
    display(true);
    EXPECT_EQ(gl_renderer_stereo_unavailable(), 1);
    EXPECT_EQ(gl_renderer_local_view_unavailable(), 1);
    display(false);
    EXPECT_EQ(gl_renderer_stereo_unavailable(), 0);

    // The transaction engine reads the same answers.
    render_pass_reset_session();
    EXPECT_EQ(transaction_status(1), 0);
    EXPECT_EQ(transaction_status(0), 0);
    gl_renderer_pass_set_flip_shown(1);
    EXPECT_EQ(gl_renderer_pass_flip_shown(), 1);
    render_pass_reset_session();
    EXPECT_EQ(gl_renderer_pass_flip_shown(), 0);

    gl_renderer_set_interpolation_source(0);
    gl_renderer_set_interpolation(0, 60.0, 0, 59.94, 0);
    EXPECT_EQ(gl_renderer_pass_unavailable(), 1);
}

}  // namespace
