// Generated frames drawn on llvmpipe under Xvfb: a cube of flat faces whose
// vertices carry GTE sources, recorded through the render thread; the
// generated frame half-way between two guest frames equals the guest's own
// picture of the cube at the half-way camera away from edges, and the held
// real frame is shown when the pair ends.
#include <cstdlib>
#include <vector>

#include "gl_fixture.h"
#include "gpu/gl/gl_frame_gen.h"
#include "gpu/gl/gl_frame_gen_rt.h"
#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_render_thread.h"
#include "render/render_thread.h"
#include "tests/support/fg_cube.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new GlEnv);

#define REQUIRE_GL()                                                     \
    do {                                                                 \
        if (!gl_available()) GTEST_SKIP() << "no X server or GL window"; \
    } while (0)

void draw_cube(double s, int by, bool sources) { fg_cube::draw(s, by, sources); }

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
