// Generated frames drawn on llvmpipe under Xvfb: a cube of flat faces whose
// vertices carry GTE sources, recorded through the render thread; the
// generated frame half-way between two guest frames equals the guest's own
// picture of the cube at the half-way camera away from edges, and the held
// real frame is shown when the pair ends.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "gl_fixture.h"
#include "gpu/gl/gl_frame_gen.h"
#include "gpu/gl/gl_frame_gen_rt.h"
#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_render_thread.h"
#include "render/render_thread.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new GlEnv);

#define REQUIRE_GL()                                                     \
    do {                                                                 \
        if (!gl_available()) GTEST_SKIP() << "no X server or GL window"; \
    } while (0)

constexpr double kH = 600.0;
constexpr int kGrid = 4;  // quads per face side

struct V3 {
    double x, y, z;
};

V3 rot_y(const V3& p, double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {c * p.x + s * p.z, p.y, -s * p.x + c * p.z};
}

// The cube in camera space at time s (frames): the camera turns a little
// about y and backs away between frames; P(s) = R(s d) P(0) + s t, the
// rigid motion the in-between camera follows. Backing away keeps the
// picture of the later frame inside the earlier one's, so the background
// copied from the real frame shows nowhere but at the edges.
V3 cube_at(const V3& model, double s) {
    const V3 p0 = rot_y(model, 0.6);
    const V3 base{p0.x + 60.0, p0.y - 40.0, p0.z + 3000.0};
    const V3 r = rot_y(base, 0.004 * s);
    return {r.x, r.y, r.z + 150.0 * s};
}

struct Screen {
    int x, y;
};
Screen project(const V3& c, int by) {
    return {(int)std::lround(kH * c.x / c.z + 160.0), (int)std::lround(kH * c.y / c.z + 120.0) + by};
}

// One guest frame of the cube at time s into the buffer at (0, by): the
// background, then the faces turned to the camera, each triangle preceded
// by its GTE sources as the GPU's precise set-up sends them.
void draw_cube(double s, int by, bool sources) {
    gr_set_draw_area(0, by, 319, by + 239);
    gr_set_draw_offset(0, by);
    gr_fill_rect(0, by, 320, 240, 0x00404040u);
    static const uint32_t colours[6] = {0x0000C0u, 0x00C000u, 0xC00000u, 0x00C0C0u, 0xC000C0u, 0xC0C000u};
    for (int face = 0; face < 6; ++face) {
        const int axis = face / 2;
        const double side = (face & 1) ? 400.0 : -400.0;
        auto corner = [&](int i, int j) {
            const double u = -400.0 + 800.0 * i / kGrid, v = -400.0 + 800.0 * j / kGrid;
            return axis == 0 ? V3{side, u, v} : axis == 1 ? V3{u, side, v} : V3{u, v, side};
        };
        // Facing test on the centre's normal.
        const V3 n = axis == 0 ? V3{side, 0, 0} : axis == 1 ? V3{0, side, 0} : V3{0, 0, side};
        const V3 cc = cube_at(n, s), c0 = cube_at({0, 0, 0}, s);
        const V3 nn{cc.x - c0.x, cc.y - c0.y, cc.z - c0.z};
        if (nn.x * cc.x + nn.y * cc.y + nn.z * cc.z >= 0) continue;
        for (int i = 0; i < kGrid; ++i)
            for (int j = 0; j < kGrid; ++j) {
                const int q[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
                for (int t = 0; t < 2; ++t) {
                    const int* idx[3] = {q[0], q[1 + t], q[2 + t]};
                    uint32_t ids[3];
                    int32_t pos[9], h[3], xs[3], ys[3];
                    for (int k = 0; k < 3; ++k) {
                        const V3 c = cube_at(corner(idx[k][0], idx[k][1]), s);
                        const Screen p = project(c, by);
                        ids[k] = (uint32_t)(face * 100 + idx[k][0] * 10 + idx[k][1] + 1);
                        pos[3 * k] = (int32_t)std::lround(c.x);
                        pos[3 * k + 1] = (int32_t)std::lround(c.y);
                        pos[3 * k + 2] = (int32_t)std::lround(c.z);
                        h[k] = (int32_t)kH;
                        xs[k] = p.x;
                        ys[k] = p.y;
                    }
                    if (sources) gl_renderer_fg_source(ids, pos, h, xs, ys);
                    gr_draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], colours[face]);
                }
            }
    }
}

std::vector<uint32_t> g_generated;
double g_x = -1.0;
int g_probes = 0;

int g_probe_y = -1;

// Keeps the last generated picture.
void probe(const GlFgList* l, double x) {
    ++g_probes;
    g_x = x;
    g_probe_y = l->buffer[1];
    g_generated.assign(320 * 240, 0);
    gl_fg_target_read(l->buffer[0], l->buffer[1], 320, 240, g_generated.data());
}

TEST(GlFrameGenDraw, HalfWayFrameMatchesTheGuestsOwnPicture) {
    REQUIRE_GL();
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    gl_fg_set_draw_probe(probe);
    ASSERT_NE(gl_renderer_render_thread_start(2), 0);
    gl_renderer_set_frame_generation_method(0);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(120.0, 60.0);  // two slots: one frame at 0.5
    uint64_t gen0 = 0, real0 = 0;
    gl_renderer_frame_gen_counts(&gen0, &real0);

    // Frames -5 .. -1 alternate between the buffers at y 240 and 0 (the
    // first goes out directly: switching generation on took the context);
    // the pair is the last two (-2 in buffer 240, -1 in buffer 0).
    for (int f = -5; f <= -1; ++f) {
        const int by = (f & 1) ? 0 : 240;
        draw_cube((double)f, by, true);
        gl_renderer_present_vram(0, by, 320, 240, false, true);
        gl_renderer_render_thread_frame_boundary();
    }
    gl_renderer_render_thread_sync("test");  // drains the ring; the pair ends
    uint64_t gen = 0, real = 0;
    gl_renderer_frame_gen_counts(&gen, &real);
    std::vector<char> json(8192);
    gl_renderer_frame_gen_json(json.data(), (int)json.size());
    EXPECT_EQ(gen - gen0, 1u) << json.data();
    EXPECT_EQ(real - real0, 1u);
    ASSERT_EQ(g_probes, 1);
    EXPECT_EQ(g_probe_y, 0);
    EXPECT_NEAR(g_x, 0.5, 1e-6);
    EXPECT_NE(std::string(json.data()).find("\"verdict_ok\":1"), std::string::npos) << json.data();

    // The guest's own picture at the half-way camera, drawn directly.
    draw_cube(-1.5, 240, false);
    std::vector<uint32_t> ref(320 * 240);
    ASSERT_EQ(gl_fg_target_read(0, 240, 320, 240, ref.data()), 1);
    auto at = [](const std::vector<uint32_t>& img, int x, int y) { return img[(size_t)y * 320 + (size_t)x] & 0xFFFFFFu; };
    int compared = 0, differ = 0, face_px = 0;
    for (int y = 3; y < 237; ++y)
        for (int x = 3; x < 317; ++x) {
            bool flat = true;
            for (int dy = -3; dy <= 3 && flat; ++dy)
                for (int dx = -3; dx <= 3 && flat; ++dx)
                    flat = at(ref, x + dx, y + dy) == at(ref, x, y) &&
                           at(g_generated, x + dx, y + dy) == at(g_generated, x, y);
            if (!flat) continue;
            ++compared;
            if (at(ref, x, y) != at(ref, 0, 0)) ++face_px;
            if (at(ref, x, y) != at(g_generated, x, y)) ++differ;
        }
    EXPECT_GT(face_px, 2000);
    EXPECT_EQ(differ, 0) << "of " << compared;

    gl_renderer_render_thread_stop();
    gl_renderer_set_frame_generation(0);
    gl_fg_set_draw_probe(nullptr);
    unsetenv("PSX_FRAME_GEN_FORCE");
}

}  // namespace
