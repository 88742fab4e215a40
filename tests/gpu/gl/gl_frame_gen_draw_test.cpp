// Generated frames drawn on llvmpipe under Xvfb: a cube of flat faces whose
// vertices carry GTE sources, recorded through the render thread; the
// generated frame half-way between two guest frames equals the guest's own
// picture of the cube at the half-way camera away from edges (also on a
// native-wide surface, with or without a wide view shift, and when depth
// reprojection has no picture to warp),
// and the held real frame is shown when the pair ends; a generated frame
// carries the on-screen message of the real frame before it; projected
// triangles are redrawn in generated frames like the other triangles.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "gl_fixture.h"
#include "gpu/gl/gl_frame_gen.h"
#include "gpu/gl/gl_frame_gen_rt.h"
#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_render_thread.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gl/gl_wide_settings.h"
#include "host/osd.h"
#include "host/present_shot.h"
#include "render/frame_gen.h"
#include "render/render_thread.h"
#include "tests/support/fg_cube.h"
#include "tests/support/png_read.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

// The renderer's own generation operations (gl_frame_gen_draw.cpp).
const GlFgOps* gl_fg_renderer_ops();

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
int g_element_frame = 0;  // the guest frame being sent
std::atomic<uint64_t> g_clock_ns{1000000000ull};

// The render thread's clock, moved only by send_clocked.
const RtClock kTestClock{[] { return g_clock_ns.load(); }, nullptr};

// Every test starts from the figures of a fresh process with generation
// off, on the test clock, and leaves nothing switched on behind it.
class GlFrameGenDraw : public ::testing::Test {
protected:
    void SetUp() override {
        gl_renderer_set_frame_generation(0);
        gl_renderer_set_frame_generation_method(0);
        gl_frame_gen_reset_for_tests();
        rt_set_clock(&kTestClock);
        g_probes = 0;
        g_element_frame = 0;
    }
    void TearDown() override {
        gl_renderer_render_thread_stop();
        rt_set_clock(nullptr);
        gl_renderer_set_frame_generation(0);
        gl_renderer_set_frame_generation_method(0);
        gl_fg_set_draw_probe(nullptr);
        gl_fg_set_ops(nullptr);
        for (const char* v : {"PSX_FRAME_GEN_FORCE", "PSX_RP_DEBUG", "PSX_RP_NOPREV", "PSX_PRESENT_SHOT_GENERATED"})
            unsetenv(v);
    }
};

// Keeps the last generated picture.
void probe(const GlFgList* l, double x) {
    ++g_probes;
    g_x = x;
    g_probe_y = l->buffer[1];
    g_generated.assign(320 * 240, 0);
    gl_fg_target_read(l->buffer[0], l->buffer[1], 320, 240, g_generated.data());
}

// The probe of the pair between guest frames -2 and -1 only.
void last_frame_probe(const GlFgList* l, double x) {
    if (g_element_frame == -1) probe(l, x);
}

// Runs the five guest frames of the cube at 120 Hz through the render
// thread on the test clock (the last two make the pair probed by
// last_frame_probe, one frame at 0.5).
void run_cube_pair(int method);

// Pixels of two W x 240 pictures that differ where both are flat over
// 7 x 7 (away from edges); face: those not of the background. Columns
// x0 .. x1 - 1 only, when given.
void compare_flat(const std::vector<uint32_t>& ref, const std::vector<uint32_t>& gen, int* compared, int* differ,
                  int* face, int W = 320, int x0 = 0, int x1 = -1) {
    auto at = [W](const std::vector<uint32_t>& img, int x, int y) {
        return img[(size_t)y * (size_t)W + (size_t)x] & 0xFFFFFFu;
    };
    if (x1 < 0) x1 = W;
    *compared = *differ = *face = 0;
    for (int y = 3; y < 237; ++y)
        for (int x = std::max(x0, 3); x < std::min(x1, W - 3); ++x) {
            bool flat = true;
            for (int dy = -3; dy <= 3 && flat; ++dy)
                for (int dx = -3; dx <= 3 && flat; ++dx)
                    flat = at(ref, x + dx, y + dy) == at(ref, x, y) && at(gen, x + dx, y + dy) == at(gen, x, y);
            if (!flat) continue;
            ++*compared;
            if (at(ref, x, y) != at(ref, 0, 0)) ++*face;
            if (at(ref, x, y) != at(gen, x, y)) ++*differ;
        }
}

// The generated picture equals the guest's own at the half-way camera
// between frames -2 and -1 (drawn directly) where both are flat.
void expect_half_way_picture(const std::vector<uint32_t>& gen) {
    draw_cube(-1.5, 240, false);
    std::vector<uint32_t> ref(320 * 240);
    ASSERT_EQ(gl_fg_target_read(0, 240, 320, 240, ref.data()), 1);
    int compared = 0, differ = 0, face = 0;
    compare_flat(ref, gen, &compared, &differ, &face);
    EXPECT_GT(face, 2000);
    EXPECT_EQ(differ, 0) << "of " << compared;
}

std::string fg_member(const char* key) {
    std::vector<char> json(8192);
    gl_renderer_frame_gen_json(json.data(), (int)json.size());
    const std::string text(json.data());
    const std::string k = std::string("\"") + key + "\":";
    const size_t p = text.find(k);
    if (p == std::string::npos) return "<missing>";
    const size_t e = text.find_first_of(",}", p + k.size());
    return text.substr(p + k.size(), e - p - k.size());
}

TEST_F(GlFrameGenDraw, DepthReprojectionWarpsTheNewerPicture) {
    REQUIRE_GL();
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    gl_fg_set_draw_probe(last_frame_probe);
    g_probes = 0;
    ASSERT_NE(gl_renderer_render_thread_start(2), 0);
    const uint64_t rp0 = std::stoull(fg_member("reprojected"));
    const uint64_t gen0 = std::stoull(fg_member("generated"));
    GlFgRpStats st0{};
    gl_fg_rp_stats(&st0);
    run_cube_pair(1);
    ASSERT_EQ(g_probes, 1);
    EXPECT_NEAR(g_x, 0.5, 1e-6);
    const uint64_t gen = std::stoull(fg_member("generated")) - gen0;
    EXPECT_GE(gen, 1u);
    EXPECT_EQ(std::stoull(fg_member("reprojected")) - rp0, gen) << fg_member("reproject_fallback");
    GlFgRpStats st{};
    gl_fg_rp_stats(&st);
    EXPECT_EQ(st.depth_passes - st0.depth_passes, gen);
    EXPECT_GT(std::stoul(fg_member("rp_zn")), 100u);

    // The warped picture equals the guest's own at the half-way camera
    // away from edges.
    expect_half_way_picture(g_generated);
    draw_cube(-1.0, 240, false);
    std::vector<uint32_t> newer(320 * 240);
    ASSERT_EQ(gl_fg_target_read(0, 240, 320, 240, newer.data()), 1);

    // PSX_RP_DEBUG=2 shows the id map: faces move with the camera (id 1,
    // black), the background fill keeps its pixels (id 0); =1 the warp's
    // source positions (blue 0.5) over the faces.
    auto rgb = [](uint32_t p) { return p & 0xFFFFFFu; };
    for (const char* dbg : {"2", "1"}) {
        gl_renderer_set_frame_generation(0);  // the programs are made again
        setenv("PSX_RP_DEBUG", dbg, 1);
        g_probes = 0;
        run_cube_pair(1);
        unsetenv("PSX_RP_DEBUG");
        ASSERT_EQ(g_probes, 1) << dbg;
        if (dbg[0] == '2') {
            EXPECT_EQ(rgb(g_generated[120 * 320 + 160]), 0x000000u);
            EXPECT_EQ(rgb(g_generated[2 * 320 + 2]), 0x8000FFu);  // red 1, blue 0.5 (RGBA bytes)
        } else {
            EXPECT_NEAR((double)(g_generated[120 * 320 + 160] >> 16 & 0xFF), 128.0, 1.0);
            EXPECT_EQ(rgb(g_generated[2 * 320 + 2]), rgb(newer[2 * 320 + 2]));  // the background's own pixels
        }
    }

    gl_renderer_render_thread_stop();
    gl_renderer_set_frame_generation(0);
    gl_renderer_set_frame_generation_method(0);
    gl_fg_set_draw_probe(nullptr);
    g_probes = 0;
    unsetenv("PSX_FRAME_GEN_FORCE");
}

TEST_F(GlFrameGenDraw, HalfWayFrameMatchesTheGuestsOwnPicture) {
    REQUIRE_GL();
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    gl_fg_set_draw_probe(last_frame_probe);
    ASSERT_NE(gl_renderer_render_thread_start(2), 0);
    uint64_t gen0 = 0, real0 = 0;
    gl_renderer_frame_gen_counts(&gen0, &real0);

    // Frames -5 .. -1 alternate between the buffers at y 240 and 0 (the
    // first goes out directly: switching generation on took the context);
    // two slots give one frame at 0.5 of each pair, the last pair is -2 in
    // buffer 240 and -1 in buffer 0.
    run_cube_pair(0);
    uint64_t gen = 0, real = 0;
    gl_renderer_frame_gen_counts(&gen, &real);
    std::vector<char> json(8192);
    gl_renderer_frame_gen_json(json.data(), (int)json.size());
    EXPECT_GE(gen - gen0, 1u) << json.data();
    EXPECT_EQ(real - real0, gen - gen0);  // every held real frame was shown
    ASSERT_EQ(g_probes, 1);
    EXPECT_EQ(g_probe_y, 0);
    EXPECT_NEAR(g_x, 0.5, 1e-6);
    EXPECT_NE(std::string(json.data()).find("\"verdict_ok\":1"), std::string::npos) << json.data();

    // The guest's own picture at the half-way camera, drawn directly.
    expect_half_way_picture(g_generated);

    gl_renderer_render_thread_stop();
    gl_renderer_set_frame_generation(0);
    gl_fg_set_draw_probe(nullptr);
    unsetenv("PSX_FRAME_GEN_FORCE");
}

// A small flat element without GTE sources (two triangles, 8 x 8) that
// moves 20 pixels right per guest frame at the bottom of the picture,
// below the cube.
int element_x(int f) { return 200 + 20 * f; }
void draw_cube_and_element(int f, int by) {
    draw_cube((double)f, by, true);
    const int x = element_x(f), y = by + 226;
    gr_draw_flat_triangle(x, y, x + 8, y, x, y + 8, 0x00FFFFFFu);
    gr_draw_flat_triangle(x + 8, y, x + 8, y + 8, x, y + 8, 0x00FFFFFFu);
}

struct ElementProbe {
    bool ghost;  // the newer frame's element still shows where it was drawn
    bool moved;  // the element drawn half-way between its two positions
};
std::vector<ElementProbe> g_element;
void element_probe(const GlFgList* l, double x) {
    probe(l, x);
    // The probe runs while the pair of the frame just sent starts.
    const int f = g_element_frame;
    const auto white = [](uint32_t p) { return (p & 0xF0F0F0u) == 0xF0F0F0u; };
    g_element.push_back({white(g_generated[230 * 320 + (size_t)element_x(f) + 4]),
                         white(g_generated[230 * 320 + (size_t)element_x(f) - 10 + 4])});
}

// A member of the render thread's report.
unsigned long long rt_member(const char* key) {
    std::vector<char> json(4096);
    gl_renderer_render_thread_json(json.data(), json.size());
    const std::string text(json.data());
    const std::string k = std::string("\"") + key + "\":";
    const size_t p = text.find(k);
    return p == std::string::npos ? 0 : std::stoull(text.substr(p + k.size()));
}

// Waits until the render thread has taken every frame handed to it, so
// that the next guest frame cannot cut the pair short; taking the context
// back would draw the next frame directly.
void wait_frames_consumed() { rt_drain(); }

// Waits (yielding) until the held real frame of the pair has been shown.
void wait_real_after(uint64_t real) {
    while (std::stoull(fg_member("real")) <= real) std::this_thread::yield();
}


// Sends guest frames first .. last (buffers at y 240 and 0 by turns):
// draw(f, by), then present(by). Every frame is taken by the render thread
// before the next is sent, and its clock moves one guest frame per frame in
// two halves: a pair's frame at 0.5 is drawn at once and its held real
// frame shown at the second half, however long llvmpipe takes.
template <class Draw, class Present>
void send_clocked(int first, int last, Draw draw, Present present) {
    for (int f = first; f <= last; ++f) {
        const int by = (f & 1) ? 0 : 240;
        g_element_frame = f;
        const uint64_t real = std::stoull(fg_member("real")), gen = std::stoull(fg_member("generated"));
        draw(f, by);
        present(by);
        gl_renderer_render_thread_frame_boundary();
        wait_frames_consumed();
        g_clock_ns.fetch_add(8333333);
        if (std::stoull(fg_member("generated")) > gen) wait_real_after(real);
        g_clock_ns.fetch_add(8333334);
    }
    gl_renderer_render_thread_sync("test");
}

void run_cube_pair(int method) {
    gl_renderer_set_frame_generation_method(method);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(120.0, 60.0);
    send_clocked(-5, -1, [](int f, int by) { draw_cube((double)f, by, true); },
                 [](int by) { gl_renderer_present_vram(0, by, 320, 240, false, true); });
}

// The clocks of the swap test. The emulation thread's moves one guest frame
// per frame sent (g_clock_ns); the render thread's moves kRecordNs with
// every record it executes (the real frames' rendering work) and g_swap_ns
// inside each of the renderer's buffer swaps, so nothing else it does takes
// time on it.
constexpr uint64_t kRecordNs = 20000;
std::atomic<uint64_t> g_swap_ns{0}, g_swaps0{0}, g_exec0{0}, g_rt_base{1000000000ull};
uint64_t swap_clock_rt() {
    return g_rt_base.load() + g_swap_ns.load() * (gl_renderer_swaps_total() - g_swaps0.load()) +
           kRecordNs * (rt_records_executed() - g_exec0.load());
}
const RtClock kSwapClock{[] { return rt_on_render_thread() ? swap_clock_rt() : g_clock_ns.load(); }, nullptr};

// The render thread's clock starts again from where it stands, with the
// swaps taking delay_ns beyond the refresh (the render thread waits).
void set_swap_delay(uint64_t delay_ns) {
    gl_renderer_render_thread_sync("clock");
    g_rt_base.store(swap_clock_rt());
    g_swaps0.store(gl_renderer_swaps_total());
    g_exec0.store(rt_records_executed());
    g_swap_ns.store(delay_ns);
}

// Plans that found no room for a generated frame (the last of the report's
// not-planned reasons).
uint64_t no_room() {
    std::vector<char> json(8192);
    gl_renderer_frame_gen_json(json.data(), (int)json.size());
    const char* p = std::strstr(json.data(), "\"np\":[");
    unsigned long long n[4] = {0, 0, 0, 0};
    if (!p || std::sscanf(p, "\"np\":[%llu,%llu,%llu,%llu]", &n[0], &n[1], &n[2], &n[3]) != 4) return ~0ull;
    return n[3];
}

// Pairs of the cube planned by their cost (not forced), every swap taking
// no time or a whole 60 Hz refresh: frame generation's real-frame cost is
// the same in both and not zero (nothing of the swaps counts as the real
// frame's work), and the swaps are measured as the average swap, which the
// plans weigh: with swaps of no time there is room for generated frames,
// with a refresh-long swap no plan finds room. The generated frames' own
// costs are kept cold.
TEST_F(GlFrameGenDraw, SwapTimeStaysOutOfTheRealFrameCost) {
    REQUIRE_GL();
    unsetenv("PSX_FRAME_GEN_FORCE");
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    g_swaps0.store(gl_renderer_swaps_total());
    g_exec0.store(rt_records_executed());
    rt_set_clock(&kSwapClock);
    ASSERT_NE(gl_renderer_render_thread_start(2), 0);
    std::string real_ms[2], swap_ms[2];
    uint64_t generated[2] = {0, 0}, no_room_plans[2] = {0, 0};
    const uint64_t delays[2] = {0, 16666667};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(delays[run]);
        gl_renderer_set_frame_generation(0);
        gl_renderer_set_frame_generation_method(0);
        gl_renderer_set_frame_generation(1);
        gl_renderer_frame_gen_configure(120.0, 60.0);
        // A frame in each buffer: the first hands the context back after the
        // switch (its present goes out on this thread), and both buffers are
        // known to generation before the measured frames.
        for (int f = -8; f <= -7; ++f) {
            draw_cube((double)f, (f & 1) ? 0 : 240, true);
            gl_renderer_present_vram(0, (f & 1) ? 0 : 240, 320, 240, false, true);
            gl_renderer_render_thread_frame_boundary();
            wait_frames_consumed();
        }
        set_swap_delay(delays[run]);
        fg_cost_init(gl_frame_gen_cost(), 2.0, 16.0);
        fg_cost_cold(gl_frame_gen_cost(), 1000);
        gl_frame_gen_state()->real_ema = 0.0;
        gl_frame_gen_state()->swap_ema = 0.0;
        const uint64_t gen0 = std::stoull(fg_member("generated")), room0 = no_room();
        for (int f = -6; f <= 1; ++f) {
            const int by = (f & 1) ? 0 : 240;
            draw_cube((double)f, by, true);
            gl_renderer_present_vram(0, by, 320, 240, false, true);
            gl_renderer_render_thread_frame_boundary();
            wait_frames_consumed();
            g_clock_ns.fetch_add(16666667);
        }
        gl_renderer_render_thread_sync("check");
        real_ms[run] = fg_member("real_ms");
        swap_ms[run] = fg_member("swap_ms");
        generated[run] = std::stoull(fg_member("generated")) - gen0;
        no_room_plans[run] = no_room() - room0;
        set_swap_delay(0);
    }
    EXPECT_EQ(real_ms[1], real_ms[0]);
    EXPECT_NE(real_ms[0], "0.000") << "no real-frame cost measured";
    EXPECT_EQ(swap_ms[0], "0.000");
    EXPECT_EQ(swap_ms[1], "16.667");
    EXPECT_EQ(no_room_plans[0], 0u);
    EXPECT_GE(generated[0], 1u);
    EXPECT_GT(no_room_plans[1], 0u);
    gl_renderer_render_thread_stop();
    rt_set_clock(nullptr);
    gl_renderer_set_frame_generation(0);
}

TEST_F(GlFrameGenDraw, MovingFlatElementsFillFromThePreviousPictureUnlessNoPrev) {
    // Every guest frame is taken by the render thread before the next is
    // sent, so every pair generates its frame at 0.5 at once. The moving
    // element is filled (id 3) from the previous real picture, where it
    // was not yet: no ghost is left at its newer place. The first pair
    // after switching the method on has no previous picture (its older
    // frame was never the newer one of a pair), and PSX_RP_NOPREV keeps
    // the current picture there: the ghost shows.
    REQUIRE_GL();
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    rt_set_clock(&kTestClock);
    gl_fg_set_draw_probe(element_probe);
    ASSERT_NE(gl_renderer_render_thread_start(2), 0);
    for (const char* noprev : {"", "1"}) {
        SCOPED_TRACE(noprev);
        gl_renderer_set_frame_generation(0);  // the programs read the switch again
        gl_renderer_set_frame_generation_method(0);
        if (noprev[0]) setenv("PSX_RP_NOPREV", noprev, 1);
        gl_renderer_set_frame_generation_method(1);
        gl_renderer_set_frame_generation(1);
        gl_renderer_frame_gen_configure(120.0, 60.0);
        const uint64_t rp0 = std::stoull(fg_member("reprojected"));
        g_element.clear();
        send_clocked(-5, 1, draw_cube_and_element,
                     [](int by) { gl_renderer_present_vram(0, by, 320, 240, false, true); });
        unsetenv("PSX_RP_NOPREV");
        GlFgRpStats st{};
        gl_fg_rp_stats(&st);
        EXPECT_EQ(st.noprev, noprev[0] ? 1 : 0);
        {
            std::vector<char> json(8192);
            gl_renderer_frame_gen_json(json.data(), (int)json.size());
            ASSERT_GE(g_element.size(), 2u) << json.data();
        }
        EXPECT_EQ(std::stoull(fg_member("reprojected")) - rp0, g_element.size()) << fg_member("reproject_fallback");
        for (size_t i = 0; i < g_element.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(g_element[i].moved);
            EXPECT_EQ(g_element[i].ghost, i == 0 || noprev[0] != 0);
        }
    }
    gl_renderer_render_thread_stop();
    rt_set_clock(nullptr);
    gl_renderer_set_frame_generation(0);
    gl_renderer_set_frame_generation_method(0);
    gl_fg_set_draw_probe(nullptr);
    g_probes = 0;
    unsetenv("PSX_FRAME_GEN_FORCE");
}

// A projected triangle (the native-wide projective path) 16 pixels a side,
// textured from a white 15-bit page at VRAM x 640, drawn with W = 2, that
// moves 20 pixels right per guest frame like the flat element.
void draw_cube_and_projected(int f, int by) {
    draw_cube((double)f, by, true);
    const double x = element_x(f), y = by + 222, w = 2.0;
    const double v[3][8] = {{x * w, y * w, w, 0, 0, 1, 1, 1},
                            {(x + 16) * w, y * w, w, 15, 0, 1, 1, 1},
                            {x * w, (y + 16) * w, w, 0, 15, 1, 1, 1}};
    gl_renderer_draw_projected_triangle(v, 10 | 2 << 7, 0, 0, 1, -1, 0);
}

TEST_F(GlFrameGenDraw, ProjectedTrianglesAreRedrawnAtTheirHalfWayPlace) {
    // Method 0 copies the newer real picture as the background and replays
    // the list: the projected triangle shows half-way between its two
    // places (10 pixels left of the newer one) only when its record is
    // replayed.
    REQUIRE_GL();
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    gpu_write_gp0(0x02FFFFFFu);  // the white texture page
    gpu_write_gp0(0x00000280u);
    gpu_write_gp0(0x00400040u);
    rt_set_clock(&kTestClock);
    gl_fg_set_draw_probe(element_probe);
    ASSERT_NE(gl_renderer_render_thread_start(2), 0);
    gl_renderer_set_frame_generation_method(0);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(120.0, 60.0);
    g_element.clear();
    send_clocked(-5, -1, draw_cube_and_projected,
                 [](int by) { gl_renderer_present_vram(0, by, 320, 240, false, true); });
    gl_renderer_render_thread_stop();
    rt_set_clock(nullptr);
    ASSERT_GE(g_element.size(), 1u);
    for (size_t i = 0; i < g_element.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(g_element[i].moved);
    }
    gl_renderer_set_frame_generation(0);
    gl_fg_set_draw_probe(nullptr);
    g_probes = 0;
    unsetenv("PSX_FRAME_GEN_FORCE");
}

TEST_F(GlFrameGenDraw, ReprojectionWithoutAPictureFallsBackToTheReplay) {
    // The newer list's picture is never kept: every reprojection falls back,
    // and the frame is the 2-D method's, the guest's own half-way picture.
    REQUIRE_GL();
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    static GlFgOps no_picture;
    no_picture = *gl_fg_renderer_ops();
    no_picture.scene = nullptr;
    gl_fg_set_ops(&no_picture);
    gl_fg_set_draw_probe(last_frame_probe);
    g_probes = 0;
    rt_set_clock(&kTestClock);
    ASSERT_NE(gl_renderer_render_thread_start(2), 0);
    gl_renderer_set_frame_generation(0);  // no picture is left from before
    gl_renderer_set_frame_generation_method(1);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(120.0, 60.0);
    const uint64_t rp0 = std::stoull(fg_member("reprojected")), fb0 = std::stoull(fg_member("reproject_fallback"));
    const uint64_t gen0 = std::stoull(fg_member("generated"));
    send_clocked(-5, -1, [](int f, int by) { draw_cube((double)f, by, true); },
                 [](int by) { gl_renderer_present_vram(0, by, 320, 240, false, true); });
    gl_renderer_render_thread_stop();
    rt_set_clock(nullptr);
    gl_fg_set_ops(nullptr);
    ASSERT_EQ(g_probes, 1);
    EXPECT_NEAR(g_x, 0.5, 1e-6);
    const uint64_t gen = std::stoull(fg_member("generated")) - gen0;
    EXPECT_GE(gen, 1u);
    EXPECT_EQ(std::stoull(fg_member("reprojected")) - rp0, 0u);
    EXPECT_EQ(std::stoull(fg_member("reproject_fallback")) - fb0, gen);
    expect_half_way_picture(g_generated);
    gl_renderer_set_frame_generation(0);
    gl_renderer_set_frame_generation_method(0);
    gl_fg_set_draw_probe(nullptr);
    unsetenv("PSX_FRAME_GEN_FORCE");
}

// A native-wide display: 320 columns widened to 424 (52 each side), both
// buffers at framebuffer x 0. The cube's projection centre is cx: at 40 its
// left part lies in the left margin, drawn on the wide surface only; at
// 160 it lies inside the 4:3 centre, which the fast mode does not draw on
// the wide surface (the centre is copied there before it is shown). A
// still rectangle in the left margin either way, and with g_wide_element
// the moving flat element in the centre. The cube, the element and the
// rectangle are drawn under wide views shifted by g_wide_view[0], [1] and
// [2] columns (0: no view); the list starts with the cube's, and the others
// are set where they change.
constexpr int kWide = 424, kMargin = 52;
const uint16_t kWideBg = 8 | 8 << 5 | 8 << 10;
double g_wide_cx = 40.0;
bool g_wide_element = false;
int g_wide_view[3] = {0, 0, 0};
void draw_wide_cube(double s, int by, bool sources) {
    gr_wide_clear(0, by, 240, kWideBg);
    gr_wide_set_target(0);
    gr_wide_set_view(g_wide_view[0] != 0, g_wide_view[0], 0, 0);
    fg_cube::draw(s, by, sources, g_wide_cx);
    gr_wide_set_target(0);  // the cube's batch ends here
    for (int part = 1; part < 3; ++part) {
        const int v = g_wide_view[part];
        if (v != g_wide_view[part - 1]) gr_wide_set_view(v != 0, v, 0, 0);
        if (part == 1 && g_wide_element) {
            const int x = (int)std::lround(element_x(0) + 20.0 * s), y = by + 226;
            gr_draw_flat_triangle(x, y, x + 8, y, x, y + 8, 0x00FFFFFFu);
            gr_draw_flat_triangle(x + 8, y, x + 8, y + 8, x, y + 8, 0x00FFFFFFu);
        }
    }
    gr_draw_flat_rect(-44, by + 180, 30, 24, 0x00C0C0C0u);
    gr_wide_disable_target();
}

// Rows 240 .. 479 of the wide surface of framebuffer x 0 as the display
// shows them, in the probe's RGBA order (empty when it cannot be read).
std::vector<uint32_t> wide_display_rgba() {
    std::vector<uint32_t> px((size_t)kWide * 240);
    if (gr_render_wide_display(px.data(), kWide * 4, 0, 240, 240) <= 0) return {};
    for (uint32_t& p : px) p = (p & 0xFF00FF00u) | (p >> 16 & 0xFFu) | (p & 0xFFu) << 16;  // from BGRA
    return px;
}

std::vector<uint32_t> g_wide_generated;
int g_wide_list_w = 0;
void wide_probe(const GlFgList* l, double x) {
    if (g_element_frame != -1) return;
    ++g_probes;
    g_x = x;
    g_wide_list_w = l->wide ? l->wide_w : 0;
    g_wide_generated.assign((size_t)kWide * 240, 0);
    if (!gl_fg_target_read_wide(l->buffer[0], l->buffer[1], 240, g_wide_generated.data())) g_wide_generated.clear();
}

// Sends the wide cube's guest frames through the render thread with the
// method and the fast mode given: the generated wide frame at 0.5 of the
// last pair is left in g_wide_generated.
void run_wide_pair(int method, int fast) {
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    g_ws_bd_stretch_on = 0;
    gl_renderer_set_wide_fast(fast);
    gl_renderer_set_ws_ablate(0);
    gl_fg_set_draw_probe(wide_probe);
    g_probes = 0;
    g_wide_generated.clear();
    rt_set_clock(&kTestClock);
    ASSERT_NE(gl_renderer_render_thread_start(2), 0);
    const uint64_t rp0 = std::stoull(fg_member("reprojected"));
    gl_renderer_set_frame_generation_method(method);
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(120.0, 60.0);
    gr_wide_configure(kWide, kMargin);
    uint64_t gen0 = 0, real0 = 0;
    gl_renderer_frame_gen_counts(&gen0, &real0);
    send_clocked(-5, -1, [](int f, int by) { draw_wide_cube((double)f, by, true); },
                 [](int by) { gl_renderer_present_wide_fbo(0, by, 240, false); });
    uint64_t gen = 0, real = 0;
    gl_renderer_frame_gen_counts(&gen, &real);
    EXPECT_GE(gen - gen0, 1u) << fg_member("noplan_why");
    EXPECT_EQ(real - real0, gen - gen0);  // every held real frame was shown
    ASSERT_EQ(g_probes, 1);
    EXPECT_NEAR(g_x, 0.5, 1e-6);
    EXPECT_EQ(g_wide_list_w, kWide);
    ASSERT_EQ(g_wide_generated.size(), (size_t)kWide * 240);
    EXPECT_EQ(std::stoull(fg_member("reprojected")) - rp0, method == 1 ? gen - gen0 : 0u);
    gl_renderer_render_thread_stop();
    rt_set_clock(nullptr);
}

// Generation off and the wide surfaces away after run_wide_pair.
void end_wide_run() {
    gl_renderer_set_frame_generation(0);
    gl_renderer_set_frame_generation_method(0);
    gr_wide_configure(0, 0);
    gl_renderer_set_wide_fast(1);
    gl_fg_set_draw_probe(nullptr);
}

TEST_F(GlFrameGenDraw, NativeWideListsGenerateWideFrames) {
    // Both methods, with and without the fast mode's centre copy, with and
    // without a wide view shift: the generated wide picture equals the
    // guest's own wide picture at the half-way camera, in the margin as in
    // the centre.
    REQUIRE_GL();
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    const struct {
        int method, fast;
        double cx;
        bool element;
        int view[3];  // the wide view shifts of the cube, the element, the rectangle
    } cases[] = {{0, 1, 40, false, {0, 0, 0}},  {0, 0, 40, false, {0, 0, 0}},    {1, 1, 40, false, {0, 0, 0}},
                 {1, 0, 40, false, {0, 0, 0}},  {0, 1, 160, false, {0, 0, 0}},   {1, 1, 160, false, {0, 0, 0}},
                 {1, 1, 160, true, {0, 0, 0}},  {1, 1, 160, true, {20, 20, 20}}, {1, 0, 40, true, {0, 24, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "method " << c.method << " fast " << c.fast << " cx " << c.cx
                                          << " element " << c.element << " views " << c.view[0] << ", "
                                          << c.view[1] << ", " << c.view[2]);
        g_wide_cx = c.cx;
        g_wide_element = c.element;
        std::copy(c.view, c.view + 3, g_wide_view);
        ASSERT_NO_FATAL_FAILURE(run_wide_pair(c.method, c.fast));

        if (c.element) {
            // Reprojected, the replay draws only the objects, and the
            // element inside the centre reaches the wide surface at its
            // half-way place (the centre is not copied there); its newer
            // place is filled from the older picture.
            const auto white = [](uint32_t p) { return (p & 0xF0F0F0u) == 0xF0F0F0u; };
            const size_t at = 230 * kWide + (size_t)(element_x(-1) + 4 + kMargin + c.view[1]);
            EXPECT_TRUE(white(g_wide_generated[at - 10]));
            EXPECT_FALSE(white(g_wide_generated[at])) << "the newer element left behind";
        }
        // The guest's own wide picture at the half-way camera.
        draw_wide_cube(-1.5, 240, false);
        const std::vector<uint32_t> ref = wide_display_rgba();
        ASSERT_EQ(ref.size(), (size_t)kWide * 240);
        int compared = 0, differ = 0, face = 0;
        compare_flat(ref, g_wide_generated, &compared, &differ, &face, kWide);
        EXPECT_GT(face, 2000);
        EXPECT_EQ(differ, 0) << "of " << compared;
        compare_flat(ref, g_wide_generated, &compared, &differ, &face, kWide, 0, kMargin);
        EXPECT_GT(face, c.cx < 100 ? 1000 : 200) << "the cube or the rectangle in the left margin";
        EXPECT_EQ(differ, 0) << "of " << compared << " in the margin";
        // It moved: the edges of the newer real frame's picture lie
        // elsewhere.
        draw_wide_cube(-1.0, 240, false);
        const std::vector<uint32_t> newer = wide_display_rgba();
        ASSERT_EQ(newer.size(), (size_t)kWide * 240);
        int moved = 0;
        for (size_t i = 0; i < newer.size(); ++i) moved += (newer[i] & 0xFFFFFFu) != (g_wide_generated[i] & 0xFFFFFFu);
        EXPECT_GT(moved, 100);
        end_wide_run();
    }
    std::fill(g_wide_view, g_wide_view + 3, 0);
    gr_wide_set_view(0, 0, 0, 0);
    unsetenv("PSX_FRAME_GEN_FORCE");
}

TEST_F(GlFrameGenDraw, AWideViewShiftMovesTheWarpWithThePicture) {
    // The warp's source positions (PSX_RP_DEBUG=1) in a reprojected wide
    // frame drawn under a wide view shifted by 32 columns are those without
    // the shift, 32 columns further right (the debug colours repeat every
    // 32 columns): the views' principal points move with the shift. The
    // fast mode is off in both (a view turns it off).
    REQUIRE_GL();
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    g_wide_cx = 160.0;
    g_wide_element = false;
    std::vector<uint32_t> pic[2];
    for (int i = 0; i < 2; ++i) {
        std::fill(g_wide_view, g_wide_view + 3, 32 * i);
        setenv("PSX_RP_DEBUG", "1", 1);  // read when the programs are made
        ASSERT_NO_FATAL_FAILURE(run_wide_pair(1, 0));
        unsetenv("PSX_RP_DEBUG");
        pic[i] = g_wide_generated;
        end_wide_run();
    }
    std::fill(g_wide_view, g_wide_view + 3, 0);
    gr_wide_set_view(0, 0, 0, 0);
    unsetenv("PSX_FRAME_GEN_FORCE");
    // Warped texels show blue 0.5 (compared right of the left margin,
    // where the rectangle's colour does too).
    const auto warped = [](uint32_t p) { return (p >> 16 & 0xFFu) >= 0x7Fu && (p >> 16 & 0xFFu) <= 0x81u; };
    const auto near = [](uint32_t a, uint32_t b) {
        for (int sh = 0; sh < 24; sh += 8)
            if (std::abs((int)(a >> sh & 0xFFu) - (int)(b >> sh & 0xFFu)) > 1) return false;
        return true;
    };
    int both = 0, differ = 0, only = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = kMargin; x + 32 < kWide; ++x) {
            const uint32_t a = pic[0][(size_t)y * kWide + x], b = pic[1][(size_t)y * kWide + x + 32];
            if (warped(a) != warped(b)) ++only;
            if (!warped(a) || !warped(b)) continue;
            ++both;
            differ += !near(a, b);
        }
    // At most a few texels at the faces' edges may fall the other way.
    EXPECT_GT(both, 20000);
    EXPECT_LE(differ, 20) << "of " << both;
    EXPECT_LE(only, 20) << "warped in one picture only";
}

// The real frame's overlays ride on the frame generated after it: the
// screenshot of the first generated frame (PSX_PRESENT_SHOT_GENERATED)
// holds the on-screen message pixel for pixel at the margin from the
// top-left, over the generated picture.
uint32_t s_osd_ms = 10000;
uint32_t osd_clock() { return s_osd_ms; }

TEST_F(GlFrameGenDraw, GeneratedFrameCarriesTheRealFramesOverlays) {
    REQUIRE_GL();
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    setenv("PSX_PRESENT_SHOT_GENERATED", "1", 1);
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    host_osd_set_clock(osd_clock);
    host_osd_push("KORVANTEL 1234", 60000);
    uint32_t* p = nullptr;
    int tw = 0, th = 0;
    ASSERT_EQ(host_osd_image(&p, &tw, &th), 1);
    ASSERT_TRUE(tw > 0 && th > 0);
    const std::vector<uint32_t> text(p, p + tw * th);
    const std::string path =
        std::string(::testing::TempDir()) + "gl_fg_osd_" + std::to_string(getpid()) + ".png";
    std::remove(path.c_str());
    const uint32_t seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(path.c_str()), 1);
    gl_fg_set_draw_probe(probe);
    g_probes = 0;
    ASSERT_NE(gl_renderer_render_thread_start(2), 0);
    uint64_t gen0 = 0, real0 = 0;
    gl_renderer_frame_gen_counts(&gen0, &real0);
    run_cube_pair(0);
    uint64_t gen = 0, real = 0;
    gl_renderer_frame_gen_counts(&gen, &real);
    gl_renderer_render_thread_stop();
    gl_renderer_set_frame_generation(0);
    gl_fg_set_draw_probe(nullptr);
    host_osd_set_clock(nullptr);
    unsetenv("PSX_PRESENT_SHOT_GENERATED");
    unsetenv("PSX_FRAME_GEN_FORCE");
    ASSERT_GE(gen - gen0, 1u);
    ASSERT_GE(g_probes, 1);
    // The request waited for the generated frame's present.
    EXPECT_EQ(present_shot_seq(), seq + 1);
    ASSERT_EQ(present_shot_ok(), 1);
    PngRgb png;
    ASSERT_TRUE(png_read_rgb(path, png));
    std::remove(path.c_str());
    ASSERT_EQ(png.width, 640u);
    ASSERT_EQ(png.height, 480u);
    const int m = 8;
    int wrong = 0;
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x) {
            const uint32_t c = text[(size_t)y * tw + x];
            const uint8_t* q = png.at(m + x, m + y);
            wrong += (q[0] != (uint8_t)(c >> 16) || q[1] != (uint8_t)(c >> 8) || q[2] != (uint8_t)c) ? 1 : 0;
        }
    EXPECT_EQ(wrong, 0) << "of " << tw * th;
    // Beside the message the generated picture shows: the cube's
    // background at the window's centre row, left of the message's end.
    const uint32_t bg = g_generated[2 * 320 + 2];
    const uint8_t* q = png.at(2, 240);
    EXPECT_TRUE(q[0] == (uint8_t)bg && q[1] == (uint8_t)(bg >> 8) && q[2] == (uint8_t)(bg >> 16))
        << (int)q[0] << "," << (int)q[1] << "," << (int)q[2] << " against " << std::hex << bg;
}

}  // namespace
