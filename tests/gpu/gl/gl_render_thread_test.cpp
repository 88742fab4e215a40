// The OpenGL renderer with its render thread (llvmpipe under Xvfb): the
// recording table replayed on the render thread gives the VRAM and the
// display reads of direct mode, with and without take-backs; a 24-bit
// display keeps the direct table; a whole-VRAM upload recorded before a
// restage survives it; the dithering flag travels with the records; the
// frame cost leaves buffer swaps out; the presents' timeline notes keep the
// frame and cycle they were recorded at.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_render_thread.h"
#include "diag/trace_rings.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gl_backend.h"
#include "machine/psx_cycles.h"
#include "render/present_thread.h"
#include "render/render_thread.h"
#include "platform/process.h"
#include "tools/gl_render_demo/gpu_replay.h"

extern uint64_t s_frame_count;

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

// The frame cost without the GPU timer for the whole program (the switch is
// read once per process): a timer query's result comes back when the
// driver has it, so the frames it counts would depend on the driver's
// speed; the costs here are the clock's alone.
const int s_no_gpu_timer = setenv("PSX_DYNRES_GPU_TIMER", "0", 1);
::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new GlEnv);

#define REQUIRE_GL()                                                     \
    do {                                                                 \
        if (!gl_available()) GTEST_SKIP() << "no X server or GL window"; \
    } while (0)

const std::string kBin = KV_BINARY_DIR;

const std::string& rec_dir() {
    static const std::string dir = kBin + "/gl_rth_rec_" + std::to_string(getpid());
    static const bool cleanup = std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(rec_dir(), ec);
    }) == 0;
    (void)cleanup;
    return dir;
}

const std::vector<gpu_record::Record>& demo_recording() {
    static std::vector<gpu_record::Record> recs;
    static bool done = false;
    if (!done) {
        done = true;
        const std::string& out = rec_dir();
        std::string so, se;
        const int rc = platform_process_run({kBin + "/bin/psxrun", "--disc", kBin + "/demo/demo.cue", "--frames", "120",
                                             "--out", out, "--record-gpu", out + "/demo.gpurec"},
                                            nullptr, &so, &se);
        EXPECT_EQ(rc, 0) << se;
        std::string err;
        EXPECT_TRUE(gpu_record::load(out + "/demo.gpurec", &recs, &err)) << err;
    }
    return recs;
}

std::vector<uint32_t> display_read() {
    std::vector<uint32_t> px;
    gpu_replay::read_display(&px);
    return px;
}

struct ReplayRun {
    std::vector<uint16_t> vram;
    std::vector<std::vector<uint32_t>> reads;  // one display read every 10th frame
    int frames = 0;
};

// mode 0 direct; 1 render thread, no take-back until the end; 2 render
// thread with a display read (a take-back) every 10th frame; 3 as 1 with a
// present thread of three slots.
ReplayRun replay(int mode) {
    ReplayRun r;
    const auto& recs = demo_recording();
    if (!gpu_replay::power_on(RENDERER_BACKEND_OPENGL, 1, GlEnv::window)) return r;
    gl_renderer_set_present_thread(mode == 3, 3);
    if (mode) {
        EXPECT_NE(gl_renderer_render_thread_start(2), 0);
        EXPECT_EQ(gr_current_table(), &GL_RT_BACKEND);
    }
    size_t pos = 0;
    uint32_t frame = 0;
    while (gpu_replay::play_frame(recs, &pos, &frame)) {
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        gl_renderer_present_vram((int)info.vram_x, (int)info.vram_y, (int)info.width, (int)info.lines, false, true);
        if ((mode == 0 || mode == 2) && r.frames % 10 == 9) r.reads.push_back(display_read());
        gl_renderer_render_thread_frame_boundary();
        ++r.frames;
    }
    gl_renderer_sync_cpu();
    r.vram = vram_copy();
    if (mode) {
        EXPECT_EQ(rt_held(), 1);  // the read-back took the context
        gl_renderer_render_thread_stop();
        EXPECT_EQ(gr_current_table(), &GL_BACKEND);
    }
    return r;
}

TEST(GlRenderThread, DemoMatchesDirectMode) {
    REQUIRE_GL();
    const ReplayRun direct = replay(0);
    ASSERT_GT(direct.frames, 100);
    const ReplayRun free_run = replay(1);
    RtStats s;
    rt_get_stats(&s);
    EXPECT_EQ(free_run.frames, direct.frames);
    EXPECT_GT(s.records, 1000u);
    // Only the GPU resets and the final read-back take the context; the
    // presents of the frames in between are recorded, some dropped as stale.
    RtAcquireEvent ev[16];
    const int n = rt_acquire_events(ev, 16);
    ASSERT_EQ((uint64_t)n, s.acquires);
    EXPECT_STREQ(ev[0].reason, "sync_cpu");
    for (int i = 1; i < n; ++i) EXPECT_STREQ(ev[i].reason, "init") << i;
    char js[4096];
    ASSERT_LT(gl_renderer_render_thread_json(js, sizeof js), (int)sizeof js);
    const std::string j = js;
    const size_t at = j.find("\"presents\":");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(std::atoi(j.c_str() + at + 11), free_run.frames - 2 * n) << js;
    ASSERT_EQ(free_run.vram.size(), direct.vram.size());
    EXPECT_TRUE(free_run.vram == direct.vram);

    const ReplayRun shown = replay(3);
    PtStats p;
    pt_get_stats(&p);
    EXPECT_EQ(p.slots, 3);
    EXPECT_GT(p.submits, 0u);
    EXPECT_EQ(p.presents, p.submits);  // stopping shows every queued slot
    EXPECT_EQ(gl_renderer_present_thread_active(), 0);
    EXPECT_TRUE(shown.vram == direct.vram);

    const ReplayRun taken = replay(2);
    rt_get_stats(&s);
    EXPECT_GE(s.acquires, (uint64_t)(direct.frames / 10));
    EXPECT_GE(s.releases, s.acquires - 1);
    EXPECT_TRUE(taken.vram == direct.vram);
    ASSERT_EQ(taken.reads.size(), direct.reads.size());
    for (size_t i = 0; i < taken.reads.size(); ++i) EXPECT_TRUE(taken.reads[i] == direct.reads[i]) << "read " << i;
}

uint64_t records() {
    RtStats s;
    rt_get_stats(&s);
    return s.records;
}

void fill(int x, int y) {
    gpu_write_gp0(0x02102030u);
    gpu_write_gp0(xy(x, y));
    gpu_write_gp0(16u << 16 | 16u);
}

// The same steps with and without the render thread: a 15-bit fill, a
// 24-bit display with a fill (drawn directly, the context taken back), the
// display back to 15-bit and a fill. The first fill replays on the render
// thread after the display already switched: it must still be drawn as the
// 15-bit fill it was recorded as.
std::vector<uint16_t> depth24_steps(bool thread) {
    if (!gpu_power_on(RENDERER_BACKEND_OPENGL, 1)) return {};
    if (thread) EXPECT_NE(gl_renderer_render_thread_start(2), 0);
    fill(0, 300);
    EXPECT_EQ(rt_held(), 0);
    gpu_write_gp1(0x08000010u);
    gpu_write_gp0(0x02304050u);
    gpu_write_gp0(xy(16, 300));
    gpu_write_gp0(16u << 16 | 16u);
    if (thread) {
        EXPECT_EQ(rt_held(), 1);
        RtAcquireEvent ev[4];
        EXPECT_EQ(rt_acquire_events(ev, 4), 1);
        EXPECT_STREQ(ev[0].reason, "depth24");
    }
    gl_renderer_render_thread_frame_boundary();
    if (thread) EXPECT_EQ(rt_held(), 1);  // kept while 24-bit shows
    gpu_write_gp1(0x08000000u);
    gpu_write_gp0(0x02000000u);  // drawn directly: the 24-bit state ends with it
    gpu_write_gp0(xy(32, 300));
    gpu_write_gp0(16u << 16 | 16u);
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 0);  // handed back
    fill(48, 300);
    gl_renderer_sync_cpu();
    std::vector<uint16_t> v = vram_copy();
    gl_renderer_render_thread_stop();
    return v;
}

// Two shaded triangles, the first with dithering on (GP0 E1h bit 9), the
// second, 100 pixels to the right, with it off again.
std::vector<uint16_t> dither_steps(bool thread) {
    if (!gpu_power_on(RENDERER_BACKEND_OPENGL, 1)) return {};
    if (thread) EXPECT_NE(gl_renderer_render_thread_start(2), 0);
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 511u << 10 | 1023u);
    gpu_write_gp0(0xE5000000u);
    for (int k = 0; k < 2; ++k) {
        const int x = 100 * k;
        gpu_write_gp0(0xE1000000u | (k == 0 ? 0x200u : 0u));
        gpu_write_gp0(0x300000F8u);
        gpu_write_gp0(xy(x, 10));
        gpu_write_gp0(0x0000F800u);
        gpu_write_gp0(xy(x + 60, 14));
        gpu_write_gp0(0x00F80000u);
        gpu_write_gp0(xy(x + 10, 70));
    }
    gl_renderer_sync_cpu();
    std::vector<uint16_t> v = vram_copy();
    if (thread) gl_renderer_render_thread_stop();
    return v;
}

TEST(GlRenderThread, DitherTravelsWithTheRecords) {
    REQUIRE_GL();
    const std::vector<uint16_t> direct = dither_steps(false), threaded = dither_steps(true);
    ASSERT_EQ(direct.size(), 1024u * 512u);
    EXPECT_TRUE(threaded == direct);
    int differ = 0;
    for (int y = 10; y <= 70; ++y)
        for (int x = 0; x <= 60; ++x) differ += direct[(size_t)y * 1024 + x] != direct[(size_t)y * 1024 + x + 100];
    EXPECT_GT(differ, 500) << "the first triangle is not dithered";
}

TEST(GlRenderThread, TwentyFourBitDisplayRunsDirectly) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    gpu_write_gp1(0x08000010u);  // 24-bit display: no start, the direct table stays
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0);
    EXPECT_EQ(gl_renderer_render_thread_active(), 0);
    EXPECT_EQ(gl_backend_get(), &GL_BACKEND);

    const std::vector<uint16_t> direct = depth24_steps(false);
    const std::vector<uint16_t> threaded = depth24_steps(true);
    ASSERT_EQ(direct.size(), 1024u * 512u);
    int diffs = 0, first = -1;
    for (size_t i = 0; i < direct.size() && i < threaded.size(); ++i)
        if (direct[i] != threaded[i] && diffs++ == 0) first = (int)i;
    EXPECT_EQ(diffs, 0) << "first at " << first % 1024 << "," << first / 1024 << ": direct "
                        << (first >= 0 ? direct[first] : 0) << " threaded " << (first >= 0 ? threaded[first] : 0);
    EXPECT_EQ(direct[300 * 1024 + 48], (uint16_t)((0x30 >> 3) | (0x20 >> 3) << 5 | (0x10 >> 3) << 10));
}

// A state load uploads the whole VRAM through the interface while the
// thread records; the restage that follows must find the loaded image in
// the published copy, so GL, the published and the private copies all end
// with exactly that image.
TEST(GlRenderThread, WholeVramUploadSurvivesRestage) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    // Something drawn before, which the loaded image replaces.
    gpu_write_gp0(0x02FF00FFu);
    gpu_write_gp0(xy(0, 0));
    gpu_write_gp0(512u << 16 | 1024u);
    ASSERT_NE(gl_renderer_render_thread_start(2), 0);
    std::vector<uint16_t> image(1024 * 512);
    for (size_t i = 0; i < image.size(); ++i) image[i] = (uint16_t)(i * 2654435761u >> 16);
    gr_vram_transfer_in(0, 0, 1024, 512, image.data());
    EXPECT_EQ(rt_held(), 0);  // recorded (1 MiB + 16 bytes of payload)
    gl_renderer_restage_vram_after_savestate();
    EXPECT_EQ(rt_held(), 1);
    gl_renderer_render_thread_frame_boundary();  // hands back: private = published
    EXPECT_EQ(rt_held(), 0);
    // A draw on the render thread reads nothing back; then compare all sides.
    std::vector<uint16_t> peek(1024 * 512);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, peek.data()), 1);
    EXPECT_TRUE(peek == image) << "GL";
    gl_renderer_sync_cpu();
    EXPECT_TRUE(vram_copy() == image) << "published";
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_render_thread_stop();  // not held: rebinding to the published copy
    EXPECT_TRUE(vram_copy() == image);
    uint64_t count = ~0ull;
    int32_t bounds[4];
    ASSERT_GE(gl_renderer_vram_diff(&count, bounds, nullptr, nullptr), 1);
    EXPECT_EQ(count, 0u);
}

TEST(GlRenderThread, TagFlags) {
    const struct {
        int wide_w, stretch, phase, tagged, backdrop;
        uint16_t flags;
    } rows[] = {
        {0, 1, 0, 1, 0, 0},    // no native-wide surface
        {640, 0, 0, 1, 0, 0},  // backdrop stretch off
        {640, 1, 0, 0, 3, 1},  // untagged
        {640, 1, 0, 1, 0, 3},  // tagged
        {640, 1, 1, 1, 2, 9},  // phase mode: class 2
        {640, 1, 1, 0, 0, 1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(rth_tag_flags(r.wide_w, r.stretch, r.phase, r.tagged, r.backdrop), r.flags)
            << r.wide_w << " " << r.stretch << " " << r.phase << " " << r.tagged << " " << r.backdrop;
}

// The display state goes once per change and only with a native-wide
// surface; the frame cost marker only while measured; a take-back in the
// middle of a measured frame drops that frame.
TEST(GlRenderThread, DisplayStateCostMarkerAndDroppedFrame) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    ASSERT_NE(gl_renderer_render_thread_start(2), 0);
    uint64_t r0 = records();
    gr_set_draw_offset(0, 0);
    EXPECT_EQ(records() - r0, 1u);
    gr_wide_configure(640, 32);
    r0 = records();
    gr_set_draw_offset(1, 1);
    EXPECT_EQ(records() - r0, 2u);  // the display state first
    r0 = records();
    gr_set_draw_offset(0, 0);
    EXPECT_EQ(records() - r0, 1u);
    gr_wide_configure(0, 0);

    r0 = records();
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(records() - r0, 0u);  // not measured: no marker record
    EXPECT_EQ(gl_renderer_render_thread_measure(1), 0);
    r0 = records();
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(records() - r0, 1u);

    rt_drain();  // the frame measured above is counted
    GlRenderThreadCosts c0{};  // the counters run for the process
    gl_renderer_render_thread_costs(&c0);
    fill(0, 0);                                  // opens a measured frame on the render thread
    gl_renderer_render_thread_sync("mid-frame");  // hands the context over inside it
    EXPECT_EQ(rt_held(), 1);
    gl_renderer_render_thread_frame_boundary();  // released; the marker closes the frame
    EXPECT_EQ(rt_held(), 0);
    gl_renderer_render_thread_sync("check");
    GlRenderThreadCosts c{};
    gl_renderer_render_thread_costs(&c);
    EXPECT_EQ(c.dropped_frames - c0.dropped_frames, 1u);
    EXPECT_EQ(c.frames - c0.frames, 0u);
    EXPECT_EQ(gl_renderer_render_thread_measure(0), 1);
    gl_renderer_render_thread_stop();
}

// A margin clear of a framebuffer never targeted makes its wide surface on
// the render thread; the recording side knows it at once, also when the
// clear follows a change of the wide width, so the surface's present is
// recorded instead of refused.
TEST(GlRenderThread, MarginClearAfterANewWidthClaimsTheWideSurface) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    ASSERT_NE(gl_renderer_render_thread_start(2), 0);
    for (const int width : {424, 400}) {
        SCOPED_TRACE(width);
        const uint64_t r0 = records();
        gr_wide_configure(width, (width - 320) / 2);
        gr_wide_clear_margins(320, 0, 240, 0, 3);
        EXPECT_GE(records() - r0, 2u);  // recorded, not run here
        EXPECT_EQ(gl_rth_mirror_has_wide(320), 1);
        EXPECT_EQ(gl_renderer_present_wide_fbo(320, 0, 240, false), 1);
    }
    gl_renderer_render_thread_sync("check");
    int base[4], w = 0, m = 0, cur = 0;
    gl_wide_mirror_source(base, &w, &m, &cur);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(m, 40);
    EXPECT_TRUE(base[0] == 320 || base[1] == 320 || base[2] == 320 || base[3] == 320);
    gr_wide_configure(0, 0);
    gl_renderer_render_thread_stop();
}

// The render thread's clock for the swap test: every record the render
// thread executes takes kRecordNs on it (its rendering work), and every
// buffer swap of the renderer g_swap_ns (a vsync wait); nothing else moves
// it, so the costs measured on it are exact.
constexpr uint64_t kRecordNs = 250000;
std::atomic<uint64_t> g_swap_ns{0}, g_swaps0{0}, g_exec0{0}, g_base{1000000000ull};
uint64_t swap_clock() {
    return g_base.load() + g_swap_ns.load() * (gl_renderer_swaps_total() - g_swaps0.load()) +
           kRecordNs * (rt_records_executed() - g_exec0.load());
}
const RtClock kSwapClock{swap_clock, nullptr};

// Measured frames of a fill and a present each, whose swaps take 0 or a
// whole 60 Hz refresh: the frame cost is the same and not zero, nothing of
// the swap counts as rendering work.
TEST(GlRenderThread, FrameCostLeavesTheSwapOut) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    gpu_write_gp1(0x08000001u);  // 320 x 240
    g_swaps0.store(gl_renderer_swaps_total());
    g_exec0.store(rt_records_executed());
    rt_set_clock(&kSwapClock);
    ASSERT_NE(gl_renderer_render_thread_start(2), 0);
    uint64_t cost[2] = {0, 0}, swaps[2] = {0, 0};
    const uint64_t delays[2] = {0, 16666667};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(delays[run]);
        gl_renderer_render_thread_sync("clock");  // the render thread waits: its clock is set anew
        g_base.store(swap_clock());
        g_swaps0.store(gl_renderer_swaps_total());
        g_exec0.store(rt_records_executed());
        g_swap_ns.store(delays[run]);
        GlRenderThreadCosts c0{};
        gl_renderer_render_thread_costs(&c0);
        gl_renderer_render_thread_frame_boundary();  // hands the context back
        gl_renderer_render_thread_measure(1);
        constexpr int kFrames = 6;
        for (int f = 0; f < kFrames; ++f) {
            fill(16 * f, 16);  // a changed picture: the present is not skipped
            gl_renderer_present_vram(0, 0, 320, 240, false, true);
            gl_renderer_render_thread_frame_boundary();
            rt_drain();  // every frame taken before the next: none stale
        }
        gl_renderer_render_thread_measure(0);
        gl_renderer_render_thread_sync("check");
        GlRenderThreadCosts c{};
        gl_renderer_render_thread_costs(&c);
        swaps[run] = gl_renderer_swaps_total() - g_swaps0.load();
        EXPECT_EQ(swaps[run], (uint64_t)kFrames);
        EXPECT_EQ(c.frames - c0.frames, (uint64_t)kFrames);
        EXPECT_EQ(c.dropped_frames, c0.dropped_frames);
        // The clock's time: the GPU timer (when the driver has one) may
        // only add to the cost.
        cost[run] = c.cpu_ns - c0.cpu_ns;
        EXPECT_GE(c.cost_ns - c0.cost_ns, cost[run]);
    }
    EXPECT_GT(cost[0], 0u) << "no cost measured";
    EXPECT_EQ(cost[0] % kRecordNs, 0u);
    EXPECT_EQ(cost[1], cost[0]);
    gl_renderer_render_thread_stop();
    rt_set_clock(nullptr);
}

// Presents recorded in three frames and replayed on the render thread only
// after the emulation thread's frame counter and guest clock moved on: the
// GPU timeline (which only the emulation thread writes) gets one VRAM-path
// present note per present with the frame and cycle it was recorded at, and
// the coherence log's present events take the same frames.
std::atomic<int> g_gate_open{1};
std::atomic<uint64_t> g_gate_ticks{0};
// A ring clock at which the render thread waits while the gate is shut
// (it reads the clock before it runs the records it finds).
uint64_t gate_clock() {
    if (rt_on_render_thread())
        while (!g_gate_open.load()) std::this_thread::yield();
    return g_gate_ticks.fetch_add(1000);
}
const RtClock kGateClock{gate_clock, nullptr};

TEST(GlRenderThread, PresentNotesKeepTheFrameAndCycleTheyWereRecordedIn) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    gpu_write_gp1(0x08000001u);  // 320 x 240
    gpu_timeline_set_frozen(0);
    const uint64_t frame0 = s_frame_count, cycle0 = psx_cycle_count;
    rt_set_clock(&kGateClock);
    ASSERT_NE(gl_renderer_render_thread_start(2), 0);
    const uint64_t tl0 = gpu_timeline_total(), coh0 = gl_renderer_coh_total();  // takes the context back
    gl_renderer_render_thread_frame_boundary();  // and hands it over again
    g_gate_open.store(0);
    struct Stamp {
        uint64_t frame, cycle;
    } stamps[3];
    for (int i = 0; i < 3; ++i) {
        s_frame_count = 700 + (uint64_t)i;
        psx_cycle_count = 1000000ull * (uint64_t)(i + 1);
        stamps[i] = {s_frame_count, psx_get_cycle_count()};
        fill(16 * i, 16);
        gl_renderer_present_vram(0, 0, 320, 240, false, true);
    }
    // The render thread runs them only after the counters changed again.
    s_frame_count = 999;
    psx_cycle_count = 123;
    g_gate_open.store(1);
    gl_renderer_render_thread_sync("check");
    std::vector<GpuTimelineEntry> notes;
    for (uint64_t seq = tl0; seq < gpu_timeline_total(); ++seq) {
        GpuTimelineEntry e{};
        if (gpu_timeline_get(seq, &e) && (e.kind == 6 || e.kind == 7) && e.a == 2) notes.push_back(e);
    }
    std::vector<uint32_t> coh_frames;
    for (uint64_t i = coh0; i < gl_renderer_coh_total(); ++i) {
        GlCoherenceEvent e{};
        if (gl_renderer_coh_get(i, &e) && e.kind == 8) coh_frames.push_back(e.frame);
    }
    gl_renderer_render_thread_stop();
    rt_set_clock(nullptr);
    s_frame_count = frame0;
    psx_cycle_count = cycle0;
    ASSERT_EQ(notes.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(notes[i].kind, 6);  // a changed picture each time
        EXPECT_EQ(notes[i].frame, (uint32_t)stamps[i].frame);
        EXPECT_EQ(notes[i].cycle, stamps[i].cycle);
    }
    EXPECT_EQ(coh_frames, (std::vector<uint32_t>{700, 701, 702}));
    EXPECT_EQ(gl_rth_timeline_notes_dropped(), 0u);
}

}  // namespace
