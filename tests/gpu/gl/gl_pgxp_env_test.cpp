// PGXP depth's environment values (read once per process, so this program
// sets them before anything runs): the depth tolerance is clamped to 0.5, a
// negative fine seam width gives no widening, and the triangle log follows
// its ".on" file without a restart.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "gl_fixture.h"
#include "gpu/gl/gl_internal.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

std::string log_path() {
    static const std::string p =
        std::string(::testing::TempDir()) + "gl_pgxp_log_" + std::to_string(getpid()) + ".txt";
    return p;
}

const int s_env_set = [] {
    setenv("PSX_PGXP_DEPTH_TOL", "0.9", 1);
    setenv("PSX_PGXP_SEAM_PX", "-1", 1);
    setenv("PSX_PGXP_TRI_LOG", log_path().c_str(), 1);
    return 0;
}();

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new GlEnv);

void draw_tri(const float* x, const float* y, const float* z, uint32_t colour) {
    auto fx = [](float v) { return (int32_t)std::lround(v * 65536.0f); };
    gr_set_precise_triangle(1, fx(x[0]), fx(y[0]), fx(x[1]), fx(y[1]), fx(x[2]), fx(y[2]));
    gr_set_depth_triangle(1, z[0], z[1], z[2]);
    gr_draw_flat_triangle((int)x[0], (int)y[0], (int)x[1], (int)y[1], (int)x[2], (int)y[2], colour);
}

void draw_quad(float x0, float y0, float x1, float y1, float zl, float zr, uint32_t colour) {
    const float ax[3] = {x0, x1, x0}, ay[3] = {y0, y0, y1}, az[3] = {zl, zr, zl};
    const float bx[3] = {x1, x0, x1}, by[3] = {y0, y1, y1}, bz[3] = {zr, zl, zr};
    draw_tri(ax, ay, az, colour);
    draw_tri(bx, by, bz, colour);
}

std::string read_all(const std::string& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The colour pass tests depth pulled nearer by the tolerance: with 0.5 the
// later, farther quad wins where its halved depth (less 48) is still nearer,
// and loses where it is not. 0.9 taken as is would let it win at x = 22 too.
TEST(GlPgxpEnv, ToleranceIsClampedToOneHalf) {
    if (!gl_available()) GTEST_SKIP() << "no X server or GL window";
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    gl_renderer_set_pgxp_depth(1);
    draw_quad(20, 20, 120, 100, 2000, 6000, rgb15(31, 0, 0));  // red, nearer on the left
    draw_quad(20, 20, 120, 100, 6000, 2000, rgb15(0, 31, 0));  // green, drawn last
    gl_renderer_sync_cpu();
    const uint16_t* v = gpu_get_vram();
    // x = 22: red 2080, green 5920 -> 2912 with 0.5 (red stays), 544 with 0.9.
    EXPECT_EQ(v[50 * 1024 + 22] & 0x7FFF, rgb15(31, 0, 0));
    // x = 40: red 2800, green 5200 -> 2552: green passes.
    EXPECT_EQ(v[50 * 1024 + 40] & 0x7FFF, rgb15(0, 31, 0));
    gl_renderer_set_pgxp_depth(0);
}

TEST(GlPgxpEnv, NegativeFineSeamGivesNoWidening) {
    if (!gl_available()) GTEST_SKIP() << "no X server or GL window";
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 4));
    gl_renderer_set_pgxp_seam(1);
    EXPECT_EQ(pgxp_seam_width(), 0.0f);
    gl_renderer_set_pgxp_seam(2);
    EXPECT_EQ(pgxp_seam_width(), 0.5f);
    gl_renderer_set_pgxp_seam(0);
}

TEST(GlPgxpEnv, TriangleLogFollowsItsOnFile) {
    if (!gl_available()) GTEST_SKIP() << "no X server or GL window";
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    const std::string on = log_path() + ".on";
    std::remove(log_path().c_str());
    std::remove(on.c_str());
    gl_renderer_set_pgxp_depth(1);
    const float x[3] = {10, 60, 10}, y[3] = {10, 10, 60}, z[3] = {2000, 2000, 2000};
    draw_tri(x, y, z, rgb15(5, 5, 5));
    EXPECT_FALSE(std::ifstream(log_path()).good()) << "no log without the .on file";
    { std::ofstream(on) << ""; }
    gr_set_draw_area(0, 0, 1023, 500);  // the next tested triangle clears first
    draw_tri(x, y, z, rgb15(5, 5, 5));
    gr_set_semi_transparency(1, 0);
    draw_tri(x, y, z, rgb15(5, 5, 5));
    gr_set_semi_transparency(0, 0);
    std::remove(on.c_str());
    draw_tri(x, y, z, rgb15(5, 5, 5));  // not logged: the file is gone
    gl_renderer_set_pgxp_depth(0);
    EXPECT_EQ(read_all(log_path()),
              "C\n"
              "G 1 -1 1 10.000 10.000 2000.0 60.000 10.000 2000.0 10.000 60.000 2000.0 area 0 0 1023 500\n"
              "G 0 0 1 10.000 10.000 2000.0 60.000 10.000 2000.0 10.000 60.000 2000.0 area 0 0 1023 500\n");
    std::remove(log_path().c_str());
}

}  // namespace
