// Per-frame diagnostics: the switches' parsing and set-up lines, the
// present and load-transition rings, the stack profile and its JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "host/frame_diag.h"
#include "host/frontend_state.h"
#include "widescreen/ws_debug.h"

namespace {

// The three parsers differ in strictness: the frame report's accepts a number followed by junk,
// while the perf interval's and the bench window's need the whole string to match.
TEST(FrameDiag, EnvironmentParsing)
{
    const struct {
        const char *text;
        // "250x" gives 250 because reading stops at the first non-digit; zero, a negative number,
        // text without digits and null all give -1.
        int ms;
    } report[] = {{"1000", 1000}, {"0", -1}, {"-5", -1}, {nullptr, -1}, {"abc", -1}, {"250x", 250}};
    for (const auto &c : report)
        EXPECT_EQ(frame_report_parse_interval(c.text), c.ms) << (c.text ? c.text : "(null)");

    // Accepted values are clamped to 250..600000 ms, so "100" becomes 250 and a number too large
    // for 64 bits becomes 600000. A sign, a leading space or a trailing unit rejects the string.
    const struct {
        const char *text;
        bool ok;
        uint32_t ms;
    } perf[] = {{"100", true, 250},           {"5000", true, 5000}, {"700000", true, 600000},
                {"99999999999999999999", true, 600000}, {"10ms", false, 0}, {"", false, 0},
                {"-1", false, 0},             {" 500", false, 0},   {"600000", true, 600000}};
    for (const auto &c : perf) {
        // Seeded with the value expected after a rejection, which shows that a failed parse leaves
        // the output as it was.
        uint32_t ms = 5000;
        EXPECT_EQ(runtime_perf_parse_interval(c.text, &ms), c.ok) << c.text;
        EXPECT_EQ(ms, c.ok ? c.ms : 5000u) << c.text;
    }

    const struct {
        const char *text;
        bool ok;
        uint64_t start, end;
    } bench[] = {{"300:600", true, 300, 600}, {"600:300", false, 0, 0}, {"1:2", true, 1, 2},  {"0:5", false, 0, 0},
                 {"7:7", false, 0, 0},        {"1:2x", false, 0, 0},    {":5", false, 0, 0},  {"5:", false, 0, 0},
                 {"3:4:5", false, 0, 0},      {"", false, 0, 0},        {" 1:2", false, 0, 0}, {nullptr, false, 0, 0}};
    for (const auto &c : bench) {
        uint64_t s = 0, e = 0;
        EXPECT_EQ(runtime_perf_parse_bench_window(c.text, &s, &e), c.ok) << (c.text ? c.text : "(null)");
        // The outputs are compared only for accepted windows, so this table promises nothing about
        // them after a rejection.
        if (c.ok) {
            EXPECT_EQ(s, c.start);
            EXPECT_EQ(e, c.end);
        }
    }
}

TEST(FrameDiag, SwitchesAreReadOnceWithTheirLines)
{
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "10ms", 1);
    setenv("PSX_BENCH_WINDOW", "600:300", 1);
    setenv("PSX_FRAME_REPORT_MS", "1000", 1);
    // Has to follow the setenv calls, because the switches are otherwise read only once and the
    // new values could go unseen.
    frame_diag_reread_switches();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    frame_diag_vblank();
    // The second vblank must print nothing more: both captured streams are compared whole, so a
    // repeated set-up line would fail the test.
    frame_diag_vblank();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // The rejected "10ms" leaves the interval at 5000 ms, and the rejected window leaves out the
    // ", bench=" part.
    EXPECT_EQ(out,
              "korvantel: frame report every 1000 ms\n"
              "korvantel: runtime perf diagnostics enabled: interval=5000 ms\n");
    EXPECT_EQ(err,
              "korvantel: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='10ms'\n"
              "korvantel: ignoring invalid PSX_BENCH_WINDOW='600:300' (expected start:end, start >= 1, end > start)\n");
}

TEST(FrameDiag, BenchWindowPrintsOneLineAtItsEnd)
{
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
    setenv("PSX_BENCH_WINDOW", "300:600", 1);
    unsetenv("PSX_FRAME_REPORT_MS");
    frame_diag_reread_switches();
    testing::internal::CaptureStdout();
    // The window is measured in s_frame_count, so it is set before each vblank. Running to 900
    // goes 300 frames past the window's end, where a second line would show up.
    for (uint64_t f = 1; f <= 900; ++f) {
        s_frame_count = f;
        frame_diag_vblank();
        runtime_perf_add_pacer(2);
        runtime_perf_body_end(0);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("korvantel: runtime perf diagnostics enabled: interval=5000 ms, bench=300:600\n"), 0u) << out;
    const size_t at = out.find("[BENCH] ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("[BENCH] ", at + 1), std::string::npos) << "one line only";
    // The 38 characters compared stop just before the wall time's value, which depends on how fast
    // the host runs the loop.
    EXPECT_EQ(out.compare(at, 38, "[BENCH] window=300:600 frames=300 wall"), 0) << out.substr(at);
}

TEST(FrameDiag, BenchLineCarriesTheDeltas)
{
    RuntimePerfSnapshot a{}, b{};
    a.now = 1000;
    a.frame = 300;
    a.pacer_ticks = 10;
    a.dirty_insns = 5;
    a.capture_overlays = 3;
    // Copying the first snapshot makes every field not changed below a zero delta, printed as +0.
    b = a;
    b.now = 6000;  // 5 s at 1,000 ticks per second
    b.frame = 600;
    b.guest_work_ticks = 2500;
    // With 1,000 ticks per second, 2010 - 10 = 2000 ticks prints as 2000.000 ms.
    b.pacer_ticks = 2010;
    b.dirty_insns = 105;
    b.overlay_native = 7;
    // A counter may fall: 1 - 3 = -2 is printed after a fixed plus sign, hence "+-2" in the
    // expected line.
    b.capture_overlays = 1;
    b.capture_last_dispatch_delta = 9;
    EXPECT_EQ(runtime_perf_bench_line(300, 600, a, b, 1000),
              "[BENCH] window=300:600 frames=300 wall_ms=5000.000 guest_work_ms=2500.000 pacer_ms=2000.000 "
              "autocapture_main_ms=0.000 provider_poll_ms=0.000 dirty_insns=+100 dirty_dispatches=+0 "
              "overlay_native=+7 overlay_interp=+0 overlay_loads=+0 overlay_invalidations=+0 "
              "overlay_unregistered=+0 overlay_stale=+0 overlay_revalidations=+0 capture_triggers=+0 "
              "capture_overlays=+-2 capture_last_dispatch_delta=9\n");
}

TEST(FrameDiag, PresentRingKeepsTheLast4096)
{
    // The ring outlives a single test, so totals are checked relative to what it already holds.
    const uint64_t base = present_ring_total();
    for (int i = 0; i < 5000; ++i) {
        s_frame_count = 1000 + i;
        present_ring_commit(static_cast<uint8_t>(i % 4), static_cast<uint16_t>(i), 240, 320);
    }
    const uint64_t total = present_ring_total();
    EXPECT_EQ(total, base + 5000);
    PresentRingEntry e{};
    // Indices are running commit numbers, not slots. Only total - 4096 to total - 1 can be read;
    // the next, unwritten index and the overwritten total - 4097 both return 0.
    EXPECT_EQ(present_ring_get(total, &e), 0);
    EXPECT_EQ(present_ring_get(total - 4097, &e), 0);
    ASSERT_EQ(present_ring_get(total - 4096, &e), 1);
    // The oldest surviving entry comes from i = 5000 - 4096 = 904, and the width carries i.
    EXPECT_EQ(e.display_width, 5000 - 4096);
    ASSERT_EQ(present_ring_get(total - 1, &e), 1);
    EXPECT_EQ(e.frame, 1000u + 4999u);
    EXPECT_EQ(e.mode, 4999 % 4);
    EXPECT_EQ(e.output_height, 240);
    EXPECT_EQ(e.fallback, 0);
    // Amends the newest entry instead of adding one, so the same index total - 1 now shows the
    // fallback and its width.
    present_ring_mark_fallback(256);
    ASSERT_EQ(present_ring_get(total - 1, &e), 1);
    EXPECT_EQ(e.mode, 3);
    EXPECT_EQ(e.fallback, 1);
    EXPECT_EQ(e.present_width, 256);
    EXPECT_EQ(present_ring_get(0, nullptr), 0);

    // The widescreen fields are the widescreen module's snapshot at commit
    // time: the frames since it last saw 3D geometry count up with the frame.
    WidescreenDebugInfo d{};
    gpu_ws_get_debug(&d);
    // Placing the frame 77 past the last 3D frame before the commit gives a known distance
    // whatever the module's state was.
    s_frame_count = d.last_3d_frame + 77;
    present_ring_commit(1, 320, 240, 320);
    ASSERT_EQ(present_ring_get(present_ring_total() - 1, &e), 1);
    // Read again because the frame counter has moved since the first snapshot.
    gpu_ws_get_debug(&d);
    EXPECT_EQ(e.frame, static_cast<uint32_t>(d.cur_frame));
    EXPECT_EQ(e.frames_since_3d, 77);
    EXPECT_EQ(e.ws_game_mode, d.game_mode ? 1 : 0);
    EXPECT_EQ(e.ws_present_43, d.present_native_43 ? 1 : 0);
    // The entry's counts saturate at 0xFFFF, so the expected value is capped the same way.
    EXPECT_EQ(e.gte_vertices, std::min<uint32_t>(d.gte_verts, 0xFFFF));
    EXPECT_EQ(e.ws_overlays, std::min<uint32_t>(d.ovh_prims, 0xFFFF));
}

TEST(FrameDiag, LoadTransitionsOnlyOnChange)
{
    const uint64_t base = load_transition_total();
    // Counted only if the flags last noted differ from 1, 1, 0; the last argument, the run length,
    // does not count as a change.
    load_transition_note(1, 1, 0, 5);
    load_transition_note(1, 1, 0, 6);  // same flags: nothing
    EXPECT_EQ(load_transition_total(), base + 1);
    load_transition_note(1, 1, 1, 70000);
    EXPECT_EQ(load_transition_total(), base + 2);
    LoadTransitionEntry e{};
    ASSERT_EQ(load_transition_get(base + 1, &e), 1);
    EXPECT_EQ(e.turbo, 1);
    // 70000 does not fit 16 bits and is held at 65535; wrapping would have given 4464.
    EXPECT_EQ(e.load_run, 0xFFFF);
    // Alternating the first flag makes every call a change, so 600 entries overrun the 512 the
    // ring keeps.
    for (int i = 0; i < 600; ++i)
        load_transition_note(i & 1, 0, 0, i);
    const uint64_t total = load_transition_total();
    EXPECT_EQ(load_transition_get(total - 513, &e), 0);
    EXPECT_EQ(load_transition_get(total - 512, &e), 1);
}

TEST(FrameDiag, StackProfileJsonHoldsEverySampleInTheCallersBuffer)
{
    // 1,200 ticks, but only frames divisible by 128 are sampled, which gives 600 samples, the last
    // at 599 * 128 = 76672.
    for (uint64_t f = 0; f < 128 * 600; f += 64)
        stack_profile_tick(f);
    EXPECT_GT(g_stack_used_now_kb, 0u);
    EXPECT_GE(g_stack_used_max_kb, g_stack_used_now_kb);
    // At least, not exactly: the sequence may include samples taken before this test.
    EXPECT_GE(g_stack_prof_seq, 600u);
    std::string buf(24576, '\0');
    const int n = stack_profile_json(buf.data(), 24576);
    buf.resize(static_cast<size_t>(n));
    EXPECT_EQ(buf.rfind("]}"), buf.size() - 2);
    size_t samples = 0;
    // The search starts at the samples array, so a matching key earlier in the JSON is not
    // counted.
    for (size_t p = buf.find("{\"f\":", buf.find("\"samples\":[")); p != std::string::npos;
         p = buf.find("{\"f\":", p + 1))
        ++samples;
    EXPECT_EQ(samples, 512u);
    EXPECT_NE(buf.find("\"stride\":128,\"count\":512,"), std::string::npos);
    // The newest sample last.
    EXPECT_NE(buf.find("{\"f\":76672,"), std::string::npos);

    // Far too small for 512 samples: the writer must drop some, yet still close the array and
    // object and leave room for the terminator.
    char small[120];
    const int m = stack_profile_json(small, sizeof small);
    EXPECT_LT(m, 120);
    EXPECT_EQ(std::string(small).substr(static_cast<size_t>(m) - 2), "]}");
}

// The report line over one interval of a clock of the test's own: 2 s of
// counter time at 1 MHz, 1,000 ms configured.
TEST(FrameDiag, FrameReportLineCarriesRatesAndShares)
{
    // The baseline is mostly non-zero, so a formatter that used raw totals instead of differences
    // would give wrong shares and rates.
    FrameReportSample a{};
    a.ms = 5000;
    a.counter = 3000000;
    a.freq = 1000000;
    a.frames = 300;
    a.wait_ns = 1000000000;
    a.rt_wait_ns = 7;
    a.rt_busy_ns = 100;
    a.gen = 40;
    a.real = 50;
    struct Case {
        const char *what;
        void (*change)(FrameReportSample &b);
        const char *line;
    } cases[] = {
        {"the render thread's waits and busy time, frame generation, dynamic resolution",
         [](FrameReportSample &b) {
             // Both waits count against the emulation thread: 0.3 + 0.2 s of 2 s is 25%, leaving
             // emu_busy at 75%. Drawing for 0.5 s of 2 s gives render_busy 25%.
             b.wait_ns += 300000000;     // 0.3 s pacing
             b.rt_wait_ns += 200000000;  // 0.2 s on the render ring
             b.rt_busy_ns += 500000000;  // 0.5 s drawing
             b.rt_active = true;
             // Divided by counter time: 120 / 2 s = 60.0 generated and 118 / 2 s = 59.0 real
             // frames per second.
             b.gen += 120;
             b.real += 118;
             b.dynres = 3;
             b.load = 0.876;
         },
         "korvantel: frames=420 elapsed_ms=3000 fps=120.0 avg_fps=140.0 emu_busy=75.0% render_busy=25.0% dynres=3 "
         "load=0.88 gen_fps=60.0 real_fps=59.0\n"},
        {"no render thread: no busy share, its waits still counted",
         [](FrameReportSample &b) {
             b.wait_ns += 1000000000;
             // Busy time is added while rt_active stays false, so the share must still print as
             // 0.0%.
             b.rt_busy_ns += 500000000;
         },
         "korvantel: frames=420 elapsed_ms=3000 fps=120.0 avg_fps=140.0 emu_busy=50.0% render_busy=0.0% dynres=0 "
         "load=0.00 gen_fps=0.0 real_fps=0.0\n"},
    };
    for (const Case &c : cases) {
        // Each case starts from a fresh copy of the baseline, so one case's changes cannot reach
        // the next.
        FrameReportSample b = a;
        b.ms = 7000;
        b.counter = 5000000;
        b.frames = 420;
        c.change(b);
        char line[512];
        // The 120 new frames over the configured 1000 ms give fps=120.0. The average runs from the
        // start at 4000 ms: 420 frames in 3000 ms is 140.0.
        const int n = frame_report_format(a, b, 1000, 4000, line, sizeof line);
        EXPECT_EQ(std::string(line, static_cast<size_t>(n)), c.line) << c.what;
    }
}

}  // namespace
