// Bring-up under PSX_GL_MAX_DIM and PSX_GL_VRAM_BUDGET_MB (read once per
// process, so this program sets them before anything runs): the surface
// scale follows the smaller limit and the clamp line names the reasons.
#include <cstdlib>
#include <string>

#include "gl_fixture.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

const int s_env_set = [] {
    setenv("PSX_GL_MAX_DIM", "3000", 1);
    setenv("PSX_GL_VRAM_BUDGET_MB", "16", 1);
    setenv("PSX_GL_HIRES_WINDOW", "0", 1);
    return 0;
}();

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new GlEnv);

TEST(GlEnvScale, LimitsClampTheSurfaceAndAreReported) {
    if (!gl_available()) GTEST_SKIP() << "no X server or GL window";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 8));
    const std::string out = testing::internal::GetCapturedStdout();
    // 8x down to 3x fail both limits (3072 > 3000, 9 * 4 MiB > 16 MiB);
    // 2x passes both (2048 <= 3000, 4 * 4 MiB = 16 MiB).
    EXPECT_NE(out.find("korvantel: GL internal scale 8x clamped to 2x (texture limit memory budget ; GPU max texture "
                       "3000, budget 16 MiB)"),
              std::string::npos)
        << out;
    GlScaleInfo info;
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.requested_scale, 8);
    EXPECT_EQ(info.effective_scale, 2);
    EXPECT_EQ(info.max_dim, 3000);
    EXPECT_EQ(info.budget_mb, 16);
    EXPECT_EQ(info.clamp_reason, 3);
    EXPECT_EQ(info.alloc_retries, 0);
    EXPECT_EQ(info.surface_w, 2048);
    EXPECT_EQ(info.window_mode, 0);
    // Drawing still reads back at the clamped scale.
    GpuScript s;
    gp0(s, {0x02000000u | c24(31, 0, 0), xy(16, 16), 16u << 16 | 32u});
    gp0(s, {0x20000000u | c24(0, 31, 0), xy(100, 100), xy(120, 100), xy(100, 120)});
    play(s);
    gl_renderer_sync_cpu();
    EXPECT_EQ(gpu_get_vram()[20 * 1024 + 20], rgb15(31, 0, 0));
    EXPECT_EQ(gpu_get_vram()[101 * 1024 + 101], rgb15(0, 31, 0));
    EXPECT_EQ(gpu_get_vram()[119 * 1024 + 119], 0);
}

}  // namespace
