// Frame generation's timeline on the render thread, driven record by record
// on the ring's clock seam with recording graphics operations: a 60 Hz
// guest on a 144 Hz display, a guest frame that arrives early, duplicate
// presents, a display size change and a context hand-over.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gl/gl_frame_gen.h"
#include "gpu/gl/gl_frame_gen_rt.h"
#include "gpu/gl/gl_render_thread.h"
#include "gpu/gl/gl_renderer.h"
#include "render/render_thread.h"

namespace {

uint64_t g_now = 5000000000ull;

struct Event {
    std::string what;  // "capture", "draw", "real", "present"
    uint64_t at;
    double x;
    int list;
};
std::vector<Event> g_log;
constexpr uint64_t kDrawNs = 500000;  // 0.5 ms

const GlFgOps kFake{
    [](uint16_t, const void*) { g_log.push_back({"present", g_now, 0, -1}); },
    [](uint16_t, const void*) {
        g_log.push_back({"capture", g_now, 0, -1});
        return 1;
    },
    [](int list, int, double x) {
        g_log.push_back({"draw", g_now, x, list});
        g_now += kDrawNs;  // the generated frame's CPU time, on the ring's clock
        return 1;
    },
    [] { g_log.push_back({"real", g_now, 0, -1}); },
    [] { return 1; },
    [](int) { return 1; },
};

// The same with GPU timing: every frame is timed into its query slot, and
// the results come in once g_gpu_ready is set.
std::vector<int> g_timer_slots;
bool g_gpu_ready = false;
int g_timer_running = 0;
const GlFgOps kFakeTimed{
    kFake.present,
    kFake.present_capture,
    kFake.draw,
    kFake.present_real,
    kFake.out_scale,
    kFake.surfaces,
    [](int slot) {
        g_timer_slots.push_back(slot);
        ++g_timer_running;
        return 1;
    },
    [] { --g_timer_running; },
    [](int, uint64_t* ns) {
        if (!g_gpu_ready) return 0;
        *ns = 7000000;  // 7 ms, far above the fake draw's CPU time (kDrawNs)
        return 1;
    },
};

constexpr double kH = 300.0;
constexpr int kPoints = 60;

struct P3 {
    double x, y, z;
};

// The cloud of frame f: turned a little about y and pushed away from the
// camera each frame.
P3 cloud_point(int i, int f) {
    const double u = (i % 10) * 30.0 - 135.0, v = ((i / 10) % 6) * 30.0 - 75.0, w = (i % 7) * 25.0 - 75.0;
    const double a = 0.01 * f, c = std::cos(a), s = std::sin(a);
    return {c * u + s * w + 2.0 * f, v, -s * u + c * w + 1000.0 + 6.0 * f};
}

class Timeline : public ::testing::Test {
protected:
    void SetUp() override {
        static const RtClock clock{[] { return g_now; }, nullptr};
        rt_set_clock(&clock);
        gl_fg_set_ops(&kFake);
        gl_renderer_set_frame_generation(0);
        gl_frame_gen_reset_for_tests();  // no trip, hold or cost of an earlier test
        setenv("PSX_FRAME_GEN_FORCE", "1", 1);
        gl_renderer_frame_gen_configure(144.0, 60.0);
        gl_renderer_set_frame_generation_method(0);
        gl_renderer_set_frame_generation(1);
        // Both display buffers are known from the start.
        present(0, 0);
        present(0, 240);
        g_log.clear();
    }
    void TearDown() override {
        gl_renderer_set_frame_generation(0);
        unsetenv("PSX_FRAME_GEN_FORCE");
        gl_fg_set_ops(nullptr);
        rt_set_clock(nullptr);
    }

    int exec(uint16_t kind, std::vector<int32_t> words, int stale = 0) {
        RtRecordHeader h{(uint32_t)(16 + words.size() * 4), kind, 0, (uint32_t)(words.size() * 4), seq_++};
        return gl_fg_exec(&h, words.data(), stale);
    }
    // One guest frame drawn into the buffer at (0, by), w wide.
    void draw_frame(int f, int by, int w = 320) {
        exec(RTK_SET_AREA, {0, by, w - 1, by + 239});
        exec(RTK_SET_OFFSET, {0, by});
        exec(RTK_FILL, {0, by, w, 240, 0});
        for (int t = 0; t + 2 < kPoints; t += 3) {
            std::vector<int32_t> src(21, 0), tri;
            for (int k = 0; k < 3; ++k) {
                const P3 p = cloud_point(t + k, f);
                const int sx = (int)std::lround(kH * p.x / p.z + 160.0);
                const int sy = (int)std::lround(kH * p.y / p.z + 120.0) + by;
                src[k] = (int32_t)(t + k + 1);
                src[3 + 2 * k] = sx;
                src[4 + 2 * k] = sy;
                src[9 + 3 * k] = (int32_t)std::lround(p.x);
                src[10 + 3 * k] = (int32_t)std::lround(p.y);
                src[11 + 3 * k] = (int32_t)std::lround(p.z);
                src[18 + k] = (int32_t)kH;
                tri.push_back(sx);
                tri.push_back(sy);
            }
            tri.push_back(0x7FFF);
            exec(RTK_FG_SOURCE, src);
            exec(RTK_FLAT_TRI, tri);
        }
    }
public:
    // A VRAM present; 0 means the executor replays it as usual.
    int present(int x, int y, int w = 320, int h = 240, int stale = 0) {
        std::vector<int32_t> p(20, 0);
        p[11] = x, p[12] = y, p[13] = w, p[14] = h;
        p[19] = 6;
        const int r = exec(RTK_PRESENT_VRAM, p, stale);
        if (!r) g_log.push_back({"present", g_now, 0, -1});
        return r;
    }
    // Frames from..to-1 alternating between the buffers at y 0 and 240,
    // `apart` ns apart (the ring's clock stands still while they are
    // drawn, so the real frame's cost is what passes between presents).
    void run_frames(int from, int to, uint64_t apart = 16666667) {
        for (int f = from; f < to; ++f) {
            draw_frame(f, (f & 1) * 240);
            present(0, (f & 1) * 240);
            g_now += apart;
        }
    }

private:
    uint32_t seq_ = 1;
};

std::string member(const char* key) {
    std::vector<char> buf(8192);
    gl_renderer_frame_gen_json(buf.data(), (int)buf.size());
    const std::string text(buf.data());
    const std::string k = std::string("\"") + key + "\":";
    const size_t p = text.find(k);
    if (p == std::string::npos) return "<missing>";
    const size_t start = p + k.size();
    size_t end = start;
    bool quoted = false;
    int depth = 0;
    for (; end < text.size(); ++end) {
        if (text[end] == '"') quoted = !quoted;
        if (quoted) continue;
        if (text[end] == '[') ++depth;
        if (text[end] == ']') --depth;
        if (text[end] == ',' && depth == 0) break;
    }
    return text.substr(start, end - start);
}

uint64_t counter(bool generated) {
    uint64_t g = 0, r = 0;
    gl_renderer_frame_gen_counts(&g, &r);
    return generated ? g : r;
}

TEST_F(Timeline, SixtyOnOneFortyFour) {
    const uint64_t g0 = counter(true), r0 = counter(false);
    const int src0 = std::stoi(member("src_triangles"));
    run_frames(0, 1);
    // Until two complete lists of one size exist, presents go out as usual.
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].what, "present");
    EXPECT_EQ(member("noplan_why"), "\"older list invalid\"");
    g_log.clear();
    draw_frame(1, 240);
    const uint64_t t0 = g_now;
    ASSERT_EQ(present(0, 240), 1) << member("noplan_why");
    EXPECT_EQ(member("verdict_ok"), "1") << member("reject_why");
    EXPECT_EQ(member("last_n"), "2");
    EXPECT_EQ(member("slots"), "3");
    EXPECT_EQ(member("views"), "1");
    EXPECT_EQ(member("pairs"), std::to_string(kPoints));
    EXPECT_EQ(std::stoi(member("src_triangles")) - src0, 2 * kPoints / 3);
    EXPECT_EQ(gl_fg_pending(), 1);
    ASSERT_EQ(g_log.size(), 2u);
    EXPECT_EQ(g_log[0].what, "capture");
    EXPECT_EQ(g_log[1].what, "draw");
    EXPECT_EQ(g_log[1].at, t0);
    EXPECT_NEAR(g_log[1].x, 60.0 / 144.0, 1e-4);

    // The render thread's tick at each due time.
    g_now = t0 + 6944444;
    uint64_t due = gl_fg_tick(g_now - 1);
    EXPECT_EQ(due, g_now);  // not yet
    due = gl_fg_tick(g_now);
    ASSERT_EQ(g_log.size(), 3u);
    EXPECT_EQ(g_log[2].what, "draw");
    EXPECT_NEAR(g_log[2].x, 120.0 / 144.0, 1e-4);
    EXPECT_NEAR((double)(due - t0), 2e9 / 144.0, 2.0);
    g_now = due;
    EXPECT_EQ(gl_fg_tick(g_now), 0u);
    ASSERT_EQ(g_log.size(), 4u);
    EXPECT_EQ(g_log[3].what, "real");
    EXPECT_NEAR((double)(g_log[3].at - t0), 2e9 / 144.0, 2.0);
    EXPECT_EQ(gl_fg_pending(), 0);
    EXPECT_EQ(counter(true) - g0, 2u);
    EXPECT_EQ(counter(false) - r0, 1u);
}

TEST_F(Timeline, EarlyFrameDuplicatesAndHandOver) {
    run_frames(0, 2);
    const std::string flushed0 = member("flushed"), dups0 = member("dups");
    ASSERT_EQ(gl_fg_pending(), 1);
    // A duplicate present while the pair is pending is absorbed.
    g_log.clear();
    EXPECT_EQ(present(0, 240), 1);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(std::stoull(member("dups")), std::stoull(dups0) + 1);

    // The next guest frame arrives with a generated frame still to come:
    // the held real frame goes out first, then the new pair starts.
    draw_frame(2, 0);
    EXPECT_EQ(present(0, 0), 1);
    ASSERT_GE(g_log.size(), 2u);
    EXPECT_EQ(g_log[0].what, "real");
    EXPECT_EQ(g_log[1].what, "capture");
    EXPECT_EQ(std::stoull(member("flushed")), std::stoull(flushed0) + 1);

    // A context hand-over ends the pair and still shows the real frame.
    g_log.clear();
    gl_fg_handover();
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].what, "real");
    EXPECT_EQ(gl_fg_pending(), 0);
    // The drawing surfaces changed: the lists recorded so far are not used.
    g_now += 16666667;
    draw_frame(3, 240);
    EXPECT_EQ(present(0, 240), 0);
    EXPECT_EQ(member("noplan_why"), "\"older list invalid\"");

    // Not pending: a duplicate is presented as usual, without a plan.
    g_log.clear();
    EXPECT_EQ(present(0, 240), 0);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].what, "present");
}

TEST_F(Timeline, TextureModeChangeLeavesTheListsStale) {
    run_frames(0, 2);
    ASSERT_EQ(gl_fg_pending(), 1);
    while (gl_fg_tick(g_now)) g_now += 6944444;
    // Neither the frames recorded before a switch nor the one being
    // recorded across it are generated between; two whole frames after it
    // are. Switching back stales them again.
    int frame = 2;
    for (const int mode : {1, 0}) {
        gl_renderer_set_hd_texture_mode(mode);
        for (int f = 0; f < 3; ++f, ++frame) {
            g_now += 16666667;
            const int by = (frame & 1) * 240;
            draw_frame(frame, by);
            EXPECT_EQ(present(0, by), f == 2 ? 1 : 0) << mode << " frame " << f << " " << member("noplan_why");
            while (gl_fg_tick(g_now)) g_now += 6944444;
        }
    }
}

TEST_F(Timeline, GpuTimesJoinTheCostOnceAvailable) {
    gl_fg_set_ops(&kFakeTimed);
    g_timer_slots.clear();
    g_gpu_ready = false;
    const auto samples = [] { return std::stoi(member("gen_samples")) + std::stoi(member("gen_cold")); };
    // One guest frame with its pair shown to the end.
    const auto frame = [this](int f) {
        const uint64_t t0 = g_now;
        draw_frame(f, (f & 1) * 240);
        present(0, (f & 1) * 240);
        while (const uint64_t due = gl_fg_tick(g_now)) g_now = due;
        g_now = t0 + 16666667;
    };
    const int s0 = samples();
    const uint64_t g_start = counter(true);
    // Four generated frames wait for their results; beyond them the ring is
    // full and frames are timed by CPU alone.
    int f = 0;
    while (g_timer_slots.size() < 4 && f < 12) frame(f++);
    frame(f++);
    EXPECT_EQ(g_timer_running, 0);
    ASSERT_EQ(g_timer_slots.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g_timer_slots[i], i);
    ASSERT_GT(counter(true) - g_start, 4u);
    EXPECT_EQ(samples(), s0 + (int)(counter(true) - g_start - 4));
    EXPECT_EQ(member("gen_gpu_ms"), "0.000");
    // The next plan takes the four results, each sampled at its GPU time;
    // its frames are timed again, from slot 0.
    const int s1 = samples();
    g_gpu_ready = true;
    const uint64_t g0 = counter(true);
    frame(f++);
    EXPECT_EQ(member("gen_gpu_ms"), "7.000");
    EXPECT_EQ(samples(), s1 + 4);
    ASSERT_EQ(g_timer_slots.size(), 4u + (counter(true) - g0));
    ASSERT_GT(g_timer_slots.size(), 4u);
    EXPECT_EQ(g_timer_slots[4], 0);
    g_gpu_ready = false;
}

TEST_F(Timeline, DisplaySizeChange) {
    draw_frame(0, 0);
    present(0, 0);    // closes the 320-wide list
    present(0, 240);  // another position, nothing drawn there
    EXPECT_EQ(member("noplan_why"), "\"newer list is another buffer\"");
    draw_frame(2, 0, 256);
    EXPECT_EQ(present(0, 0, 256, 240), 0);
    EXPECT_EQ(member("noplan_why"), "\"display size changed 320x240@0,0 -> 256x240@0,0\"");
}

TEST_F(Timeline, UnforcedPlanWaitsForACost) {
    unsetenv("PSX_FRAME_GEN_FORCE");
    gl_renderer_set_frame_generation(1);
    fg_cost_init(gl_frame_gen_cost(), 2.0, 16.0);  // no generated frame measured yet
    gl_frame_gen_state()->real_ema = 0.0;
    // Real frames of 1 ms: room for in-between frames.
    run_frames(0, 2, 1000000);
    // The cost of a generated frame is unknown: one frame.
    EXPECT_EQ(member("last_n"), "1") << member("noplan_why");
    g_now = gl_fg_tick(g_now);
    EXPECT_EQ(gl_fg_tick(g_now), 0u);  // past the frame: the pair ends
    run_frames(2, 4, 1000000);
    EXPECT_EQ(member("last_n"), "2");
    // A stale present is dropped without a plan.
    const std::string stale0 = member("np");
    draw_frame(4, 0);
    EXPECT_EQ(present(0, 0, 320, 240, 1), 0);
    EXPECT_NE(member("np"), stale0);
}

TEST_F(Timeline, SourceSamplesNeedTheRenderThread) {
    // Off the recording side nothing is recorded (and nothing crashes).
    const uint32_t ids[3] = {1, 2, 3};
    const int32_t pos[9] = {}, h[3] = {}, xs[3] = {}, ys[3] = {};
    const std::string before = member("src_triangles");
    gl_renderer_fg_source(ids, pos, h, xs, ys);
    EXPECT_EQ(member("src_triangles"), before);
}

}  // namespace
