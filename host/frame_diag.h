// Per-frame diagnostics of the frontend: the periodic frame report, the FPS
// read-out, the stack-depth profile, and two small history rings (the last
// 4,096 presents and the last 512 load-state transitions) that the debug
// read-outs copy without locks. Main thread.
#pragma once

#include <cstdint>
#include <string>

struct PresentRingEntry {
    uint32_t frame;
    uint16_t display_width;
    uint16_t output_height;
    uint16_t present_width;
    uint16_t nw_extra;          // native-wide extra columns (negative stored as 0)
    uint8_t mode;               // 0 blank, 1 native43, 2 wide, 3 canonical
    uint8_t fallback;           // a native-wide present fell back to 4:3
    uint8_t ws_game_mode;
    uint8_t ws_present_43;
    int32_t frames_since_3d;
    uint16_t gte_vertices;      // previous frame, at most 0xFFFF
    uint16_t ws_overlays;       // previous frame, at most 0xFFFF
    uint8_t scrolling_backdrop;
};

struct LoadTransitionEntry {
    uint32_t frame;
    uint32_t sdl_ms;
    uint16_t load_run;  // at most 0xFFFF
    uint8_t data_read;
    uint8_t loading;
    uint8_t turbo;
};

constexpr uint32_t PRESENT_RING_SIZE = 4096;
constexpr uint32_t LOAD_TRANSITION_RING_SIZE = 512;
constexpr uint32_t STACK_PROFILE_SIZE = 512;
constexpr uint32_t STACK_PROFILE_STRIDE = 128;

// Fills the next present entry and returns it (the present stage may patch
// its mode, fall-back flag and present width).
PresentRingEntry *present_ring_commit(uint8_t mode, uint16_t width, uint16_t height, uint16_t present_width);
// Marks the newest entry as a canonical frame whose native-wide present
// fell back to the 4:3 image.
void present_ring_mark_fallback(uint32_t present_width);
uint64_t present_ring_total();
// 1 and a copy when seq is one of the last 4,096 entries, else 0.
int present_ring_get(uint64_t seq, PresentRingEntry *out);

// Appends an entry when the data-read, loading or turbo flag differs from
// the previous VBlank's.
void load_transition_note(int data_read, int loading, int turbo, int load_run);
uint64_t load_transition_total();
int load_transition_get(uint64_t seq, LoadTransitionEntry *out);

extern uint32_t g_stack_used_now_kb, g_stack_used_max_kb, g_stack_frame_now, g_stack_prof_seq;
// Measures the main thread's stack use (every VBlank).
void stack_profile_tick(uint64_t frame);
// The stack profile as JSON; returns the length written.
int stack_profile_json(char *buf, int size);

// PSX_FRAME_REPORT_MS: the report interval, or -1 (off) for a missing,
// zero or negative value.
int frame_report_parse_interval(const char *text);

// What the frame report reads at one VBlank: the clocks, the frame count,
// the pacer's waits, the render thread's waits and busy time, the OpenGL
// renderer's generated and real presents, its dynamic-resolution level and
// the render-cost controller's load.
struct FrameReportSample {
    uint64_t ms;             // SDL milliseconds
    uint64_t counter, freq;  // performance counter and its frequency
    uint64_t frames;
    uint64_t wait_ns;     // pacing waits so far
    uint64_t rt_wait_ns;  // render-thread backpressure, ring-full and acquire waits so far
    uint64_t rt_busy_ns;  // render-thread busy time so far
    bool rt_active;
    uint64_t gen, real;  // generated and real presents so far
    int dynres;
    double load;
};
// The report line for the interval from prev to now (interval_ms the
// configured interval, first_ms the baseline of the first report) into buf;
// the length written.
int frame_report_format(const FrameReportSample &prev, const FrameReportSample &now, int interval_ms,
                        uint64_t first_ms, char *buf, int size);
// PSX_RUNTIME_PERF_DIAG_MS: a whole decimal number clamped to
// 250..600,000; false (the default stays) for anything else.
bool runtime_perf_parse_interval(const char *text, uint32_t *ms);
// PSX_BENCH_WINDOW "start:end": decimal, start >= 1, end > start.
bool runtime_perf_parse_bench_window(const char *text, uint64_t *start, uint64_t *end);

// The runtime performance snapshot (PSX_RUNTIME_PERF_DIAG): counter ticks,
// the frame, the frame callback's timed work, dirty-RAM and overlay
// counters.
struct RuntimePerfSnapshot {
    uint64_t now;
    uint64_t frame;
    uint64_t guest_work_ticks, pacer_ticks, autocapture_ticks, provider_poll_ticks;
    uint64_t dirty_insns, dirty_dispatches;
    uint32_t overlay_loads, overlay_invalidations, overlay_unregistered;
    uint64_t overlay_native, overlay_interp, overlay_stale;
    uint32_t overlay_revalidations;
    uint32_t hot_native_owner;
    uint64_t hot_native_activations;
    uint64_t shadow_compared, shadow_divergences;
    uint32_t shadow_first_divergence;
    uint32_t capture_triggers;
    int32_t capture_overlays;
    uint64_t capture_last_dispatch_delta;
    uint32_t capture_count;
};
RuntimePerfSnapshot *runtime_perf_snapshot(RuntimePerfSnapshot *out, uint64_t now);
// The frame callback's timing points while the diagnostics are on (each
// does nothing otherwise): the body begins (guest work since the last body
// end is counted) and ends; pacer, autocapture and provider-poll time in
// performance-counter ticks.
bool runtime_perf_on();
void runtime_perf_body_begin(uint64_t now);
void runtime_perf_body_end(uint64_t now);
void runtime_perf_add_pacer(uint64_t ticks);
void runtime_perf_add_autocapture(uint64_t ticks);
void runtime_perf_add_provider_poll(uint64_t ticks);
// The "[BENCH]" line for the window start:end from two snapshots.
std::string runtime_perf_bench_line(uint64_t start, uint64_t end, const RuntimePerfSnapshot &a,
                                    const RuntimePerfSnapshot &b, uint64_t frequency);

// The FPS read-out (PSX_FPS_TELEMETRY, toggled by its hotkey): -1 until
// read, the window title before any read-out, the last sample's counter
// time (0: take a new baseline) and frame.
extern int s_fps_telemetry_enabled;
extern std::string s_fps_base_title;
extern uint64_t s_fps_last_time, s_fps_last_frame;

// The per-VBlank diagnostics step: stack profile, frame report, runtime
// performance set-up and bench window, FPS read-out.
void frame_diag_vblank();
// Forgets what the report switches said (PSX_FRAME_REPORT_MS,
// PSX_RUNTIME_PERF_DIAG and its window): the next VBlank reads them again,
// with fresh baselines. For tests that run several set-ups in one process.
void frame_diag_reread_switches();
