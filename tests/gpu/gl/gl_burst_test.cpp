// Screenshot bursts (PSX_PRESENT_SHOT_BURST, read once per process, hence a
// program of its own): one request captures that many presents and writes
// them when the last is in.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gl_fixture.h"
#include "host/present_shot.h"
#include "tests/support/png_read.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new GlEnv);

TEST(GlBurst, ThreePresentsWrittenWhenTheLastIsCaptured) {
    if (!gl_available()) GTEST_SKIP() << "no X server or GL window";
    // Must come before the first capture request: the burst length is read only once, so a later
    // change would have no effect.
    setenv("PSX_PRESENT_SHOT_BURST", "3", 1);
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    const std::string base = std::string(::testing::TempDir()) + "gl_burst_" + std::to_string(getpid());
    const uint32_t seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(base.c_str()), 1);
    for (int i = 0; i < 3; ++i) {
        // Red steps through 0, 10 and 20, so a file holding the wrong present fails the pixel
        // check below.
        gpu_write_gp0(0x02000000u | c24(i * 10, 31 - i * 10, 5));
        gpu_write_gp0(xy(0, 0));
        gpu_write_gp0(240u << 16 | 320u);
        gl_renderer_present_vram(0, 0, 320, 240, false, true);
        // The sequence number moves once for the whole burst: it stays at seq for i = 0 and 1,
        // then becomes seq + 1 at i = 2.
        EXPECT_EQ(present_shot_seq(), seq + (i == 2 ? 1u : 0u)) << "after present " << i;
    }
    EXPECT_EQ(present_shot_ok(), 1);
    for (int i = 0; i < 3; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "_%02d_r_f0.png", i);
        PngRgb png;
        ASSERT_TRUE(png_read_rgb(base + name, png)) << name;
        EXPECT_EQ(png.width, 640u);
        // Five-bit red is expected shifted up with its low bits zero, giving 0, 80 and 160; bit
        // replication would turn 20 into 165 and fail.
        EXPECT_EQ(png.at(320, 240)[0], (i * 10) << 3) << name;
        std::remove((base + name).c_str());
    }
}

}  // namespace
