// Per-frame diagnostics and rings (see frame_diag.h).
#include "host/frame_diag.h"

#include <SDL.h>
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/audio_trace.h"
#include "gpu/gl/gl_frame_gen.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/ws_state.h"
#include "widescreen/ws_debug.h"
#include "host/audio_stream.h"
#include "host/dynres.h"
#include "host/frontend_state.h"
#include "host/game_window.h"
#include "host/osd.h"
#include "host/present_cadence.h"
#include "host/sdl_layer.h"
#include "host/vblank.h"
#include "machine/psx_video_timing.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "render/render_thread.h"
#include "runtime/dirty_ram_interp.h"

int s_fps_telemetry_enabled = -1;
std::string s_fps_base_title;
uint64_t s_fps_last_time = 0, s_fps_last_frame = 0;

uint32_t g_stack_used_now_kb = 0, g_stack_used_max_kb = 0, g_stack_frame_now = 0, g_stack_prof_seq = 0;

namespace {

PresentRingEntry s_pres_ring[PRESENT_RING_SIZE];
uint64_t s_pres_ring_total = 0;
LoadTransitionEntry s_load_transitions[LOAD_TRANSITION_RING_SIZE];
uint64_t s_load_transition_total = 0;
int s_prev_data_read = -1, s_prev_loading = -1, s_prev_turbo = -1;

struct StackSample {
    uint32_t frame, kb;
};
StackSample g_stack_prof[STACK_PROFILE_SIZE];
uintptr_t s_stack_base = 0;

uint16_t clamp16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF)); }

bool switch_on(const char *name)
{
    const char *v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

// Frame report.
int s_report_interval_ms = -2;  // -2 not read yet
uint64_t s_report_first_ms = 0;
bool s_report_started = false;

// Runtime performance diagnostics.
struct RuntimePerf {
    uint8_t initialised;
    uint8_t enabled;
    uint32_t interval_ms;
    uint64_t frequency;
    uint64_t last_body_end;
    uint64_t guest_work_ticks, pacer_ticks, autocapture_ticks, provider_poll_ticks;
    uint8_t bench_armed, bench_started, bench_done;
    uint64_t bench_start_frame, bench_end_frame;
    RuntimePerfSnapshot bench_start;
} g_runtime_perf{0, 0, 5000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};

// The cadence line's previous interval.
struct CadenceBase {
    bool taken;
    RuntimePerfSnapshot snap;
    uint64_t spu_frames;
    uint64_t underruns, overflows;
    uint64_t gl[6];
} s_cadence{};
uint64_t s_cadence_last = 0;

// The program's own sample: clocks, the pacer, the render thread and the
// OpenGL renderer.
void frame_report_sample_now(FrameReportSample *out)
{
    FrameReportSample &s = *out;
    s = {};
    s.ms = sdl_layer_ticks_ms();
    s.counter = SDL_GetPerformanceCounter();
    s.freq = std::max<uint64_t>(SDL_GetPerformanceFrequency(), 1);
    s.frames = s_frame_count;
    s.wait_ns = g_frame_report_wait_ticks;
    RtStats rs{};
    rt_get_stats(&rs);
    s.rt_wait_ns = rs.backpressure_ns + rs.ring_full_ns + rs.acquire_ns;
    s.rt_busy_ns = rs.render_busy_ns;
    s.rt_active = rs.active != 0;
    if (g_gl_active) {
        gl_renderer_frame_gen_counts(&s.gen, &s.real);
        GlDynresStats ds{};
        gl_renderer_dynres_stats(&ds);
        s.dynres = ds.level;
    }
    s.load = g_dynres.rt.load;
}

FrameReportSample s_report_last{};

void frame_report_tick()
{
    if (s_report_interval_ms == -2)
        s_report_interval_ms = frame_report_parse_interval(std::getenv("PSX_FRAME_REPORT_MS"));
    if (s_report_interval_ms <= 0)
        return;
    FrameReportSample now{};
    frame_report_sample_now(&now);
    if (!s_report_started) {
        s_report_started = true;
        std::printf("korvantel: frame report every %d ms\n", s_report_interval_ms);
        std::fflush(stdout);
        s_report_first_ms = now.ms;
        s_report_last = now;
        return;
    }
    if (now.ms - s_report_last.ms < static_cast<uint64_t>(s_report_interval_ms))
        return;
    char line[512];
    frame_report_format(s_report_last, now, s_report_interval_ms, s_report_first_ms, line, sizeof line);
    std::fputs(line, stdout);
    std::fflush(stdout);
    s_report_last = now;
}

void runtime_perf_setup()
{
    if (g_runtime_perf.initialised)
        return;
    g_runtime_perf.initialised = 1;
    g_runtime_perf.enabled = switch_on("PSX_RUNTIME_PERF_DIAG");
    if (!g_runtime_perf.enabled)
        return;
    g_runtime_perf.frequency = std::max<uint64_t>(SDL_GetPerformanceFrequency(), 1);
    if (const char *ms = std::getenv("PSX_RUNTIME_PERF_DIAG_MS")) {
        if (!runtime_perf_parse_interval(ms, &g_runtime_perf.interval_ms))
            std::fprintf(stderr, "korvantel: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", ms);
    }
    if (const char *w = std::getenv("PSX_BENCH_WINDOW")) {
        if (runtime_perf_parse_bench_window(w, &g_runtime_perf.bench_start_frame, &g_runtime_perf.bench_end_frame))
            g_runtime_perf.bench_armed = 1;
        else
            std::fprintf(stderr,
                         "korvantel: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > "
                         "start)\n",
                         w);
    }
    std::printf("korvantel: runtime perf diagnostics enabled: interval=%u ms", g_runtime_perf.interval_ms);
    if (g_runtime_perf.bench_armed)
        std::printf(", bench=%llu:%llu", static_cast<unsigned long long>(g_runtime_perf.bench_start_frame),
                    static_cast<unsigned long long>(g_runtime_perf.bench_end_frame));
    std::printf("\n");
    std::fflush(stdout);
    std::fflush(stderr);
}

double ticks_ms(uint64_t ticks, uint64_t freq) { return static_cast<double>(ticks) * 1000.0 / static_cast<double>(freq); }

void runtime_cadence_tick(uint64_t now)
{
    const uint64_t freq = g_runtime_perf.frequency;
    if (s_cadence.taken && now - s_cadence_last < g_runtime_perf.interval_ms * freq / 1000)
        return;
    RuntimePerfSnapshot snap{};
    runtime_perf_snapshot(&snap, now);
    AudioTraceStats trace{};
    audio_trace_get_stats(&trace);
    double fill_ms = 0, target_ms = 0, corr = 0;
    uint64_t underruns = 0, overflows = 0;
    int legacy = 0, host_rate = 0;
    psx_audio_out_stats(&fill_ms, &target_ms, &underruns, &overflows, &corr, &legacy, &host_rate);
    uint64_t gl[6] = {};
    if (g_gl_active)
        gl_renderer_runtime_diag(gl);
    uint64_t load_total_us = 0, load_max_us = 0, load_last_us = 0;
    overlay_loader_get_load_timing(&load_total_us, &load_max_us, &load_last_us);
    if (s_cadence.taken) {
        const RuntimePerfSnapshot &a = s_cadence.snap;
        const double secs = static_cast<double>(now - a.now) / static_cast<double>(freq);
        const double per_s = secs > 0 ? 1.0 / secs : 0.0;
        auto rate = [per_s](uint64_t d) { return static_cast<double>(d) * per_s; };
        auto ms_per_s = [per_s, freq](uint64_t d) { return ticks_ms(d, freq) * per_s; };
        std::printf(
            "korvantel: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
            "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f "
            "draw=%.1f ms/s; work guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f "
            "insn/s %.0f dispatch/s; overlay native=+%llu interp=+%llu hot_native_owner=0x%08X/activations>=+%llu "
            "shadow=+%llu div=+%llu first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f "
            "last=%.1f ms; capture triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
            rate(snap.frame - a.frame), rate(trace.frames[0] - s_cadence.spu_frames), fill_ms,
            static_cast<unsigned long long>(underruns - s_cadence.underruns),
            static_cast<unsigned long long>(overflows - s_cadence.overflows), corr, rate(gl[0] - s_cadence.gl[0]),
            rate(gl[1] - s_cadence.gl[1]), rate(gl[2] - s_cadence.gl[2]) / 1e6, ms_per_s(gl[3] - s_cadence.gl[3]),
            ms_per_s(gl[4] - s_cadence.gl[4]), ms_per_s(gl[5] - s_cadence.gl[5]),
            ms_per_s(snap.guest_work_ticks - a.guest_work_ticks), ms_per_s(snap.pacer_ticks - a.pacer_ticks),
            ms_per_s(snap.autocapture_ticks - a.autocapture_ticks),
            ms_per_s(snap.provider_poll_ticks - a.provider_poll_ticks), rate(snap.dirty_insns - a.dirty_insns),
            rate(snap.dirty_dispatches - a.dirty_dispatches),
            static_cast<unsigned long long>(snap.overlay_native - a.overlay_native),
            static_cast<unsigned long long>(snap.overlay_interp - a.overlay_interp), snap.hot_native_owner,
            static_cast<unsigned long long>(snap.hot_native_activations),
            static_cast<unsigned long long>(snap.shadow_compared - a.shadow_compared),
            static_cast<unsigned long long>(snap.shadow_divergences - a.shadow_divergences),
            snap.shadow_first_divergence, snap.overlay_loads - a.overlay_loads,
            snap.overlay_revalidations - a.overlay_revalidations, static_cast<double>(load_total_us) / 1000.0,
            static_cast<double>(load_max_us) / 1000.0, static_cast<double>(load_last_us) / 1000.0,
            snap.capture_triggers - a.capture_triggers, snap.capture_overlays - a.capture_overlays,
            static_cast<unsigned long long>(snap.capture_last_dispatch_delta));
        std::fflush(stdout);
    }
    s_cadence.taken = true;
    s_cadence.snap = snap;
    s_cadence.spu_frames = trace.frames[0];
    s_cadence.underruns = underruns;
    s_cadence.overflows = overflows;
    std::memcpy(s_cadence.gl, gl, sizeof gl);
    s_cadence_last = now;
}

void runtime_bench_tick(uint64_t now)
{
    if (!g_runtime_perf.bench_armed || g_runtime_perf.bench_done)
        return;
    if (!g_runtime_perf.bench_started) {
        if (s_frame_count == g_runtime_perf.bench_start_frame) {
            runtime_perf_snapshot(&g_runtime_perf.bench_start, now);
            g_runtime_perf.bench_started = 1;
        }
        return;
    }
    if (s_frame_count != g_runtime_perf.bench_end_frame)
        return;
    RuntimePerfSnapshot end{};
    runtime_perf_snapshot(&end, now);
    g_runtime_perf.bench_done = 1;
    const std::string line = runtime_perf_bench_line(g_runtime_perf.bench_start_frame, g_runtime_perf.bench_end_frame,
                                                     g_runtime_perf.bench_start, end, g_runtime_perf.frequency);
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void fps_telemetry_tick()
{
    if (s_fps_telemetry_enabled < 0)
        s_fps_telemetry_enabled = switch_on("PSX_FPS_TELEMETRY");
    if (!s_fps_telemetry_enabled)
        return;
    const uint64_t now = SDL_GetPerformanceCounter();
    const uint64_t freq = std::max<uint64_t>(SDL_GetPerformanceFrequency(), 1);
    const bool windowed = sdl_window && !g_headless;
    if (s_fps_last_time == 0) {
        s_fps_last_time = now;
        s_fps_last_frame = s_frame_count;
        if (s_fps_base_title.empty() && windowed)
            s_fps_base_title = SDL_GetWindowTitle(sdl_window);
        return;
    }
    if (now - s_fps_last_time < freq)
        return;
    const double secs = static_cast<double>(now - s_fps_last_time) / freq;
    const double game = static_cast<double>(s_frame_count - s_fps_last_frame) / secs;
    const double speed = game / (psx_video_timing_is_pal() ? 50.0 : 59.94);
    double display = 0.0;
    if (g_frame_interpolation && g_gl_active)
        display = g_frame_interpolation_fps >= 1 ? g_frame_interpolation_fps : (g_host_refresh_hz > 0 ? g_host_refresh_hz : 0.0);
    char status[64];
    if (display > 0)
        std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", game, speed, display);
    else
        std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", game, speed);
    if (windowed) {
        char title[512];
        if (display > 0)
            std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", s_fps_base_title.c_str(),
                          game, speed, display);
        else
            std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", s_fps_base_title.c_str(), game, speed);
        SDL_SetWindowTitle(sdl_window, title);
    }
    host_osd_set_status(status);
    std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", game, speed,
                 static_cast<unsigned long long>(s_frame_count));
    s_fps_last_time = now;
    s_fps_last_frame = s_frame_count;
}

}  // namespace

PresentRingEntry *present_ring_commit(uint8_t mode, uint16_t width, uint16_t height, uint16_t present_width)
{
    PresentRingEntry &e = s_pres_ring[s_pres_ring_total % PRESENT_RING_SIZE];
    std::memset(&e, 0, sizeof e);
    // The widescreen module's view of this frame.
    WidescreenDebugInfo d{};
    gpu_ws_get_debug(&d);
    e.frame = static_cast<uint32_t>(d.cur_frame);
    e.display_width = width;
    e.output_height = height;
    e.present_width = present_width;
    e.nw_extra = clamp16(d.nw_extra);
    e.mode = mode;
    e.ws_game_mode = d.game_mode ? 1 : 0;
    e.ws_present_43 = d.present_native_43 ? 1 : 0;
    e.frames_since_3d = static_cast<int32_t>(
        std::clamp<int64_t>(static_cast<int64_t>(d.cur_frame) - static_cast<int64_t>(d.last_3d_frame), INT32_MIN,
                            INT32_MAX));
    e.gte_vertices = clamp16(d.gte_verts);
    e.ws_overlays = clamp16(d.ovh_prims);
    e.scrolling_backdrop = d.view_anchor ? 1 : 0;
    ++s_pres_ring_total;
    return &e;
}

void present_ring_mark_fallback(uint32_t present_width)
{
    if (s_pres_ring_total == 0)
        return;
    PresentRingEntry &e = s_pres_ring[(s_pres_ring_total - 1) % PRESENT_RING_SIZE];
    e.mode = 3;
    e.fallback = 1;
    e.present_width = clamp16(present_width);
}

uint64_t present_ring_total() { return s_pres_ring_total; }

int present_ring_get(uint64_t seq, PresentRingEntry *out)
{
    if (!out || seq >= s_pres_ring_total || s_pres_ring_total - seq > PRESENT_RING_SIZE)
        return 0;
    *out = s_pres_ring[seq % PRESENT_RING_SIZE];
    return 1;
}

void load_transition_note(int data_read, int loading, int turbo, int load_run)
{
    data_read = data_read != 0;
    loading = loading != 0;
    turbo = turbo != 0;
    if (data_read == s_prev_data_read && loading == s_prev_loading && turbo == s_prev_turbo)
        return;
    s_prev_data_read = data_read;
    s_prev_loading = loading;
    s_prev_turbo = turbo;
    LoadTransitionEntry &e = s_load_transitions[s_load_transition_total % LOAD_TRANSITION_RING_SIZE];
    e.frame = static_cast<uint32_t>(s_frame_count);
    e.sdl_ms = static_cast<uint32_t>(sdl_layer_ticks_ms());
    e.load_run = clamp16(load_run);
    e.data_read = static_cast<uint8_t>(data_read);
    e.loading = static_cast<uint8_t>(loading);
    e.turbo = static_cast<uint8_t>(turbo);
    ++s_load_transition_total;
}

uint64_t load_transition_total() { return s_load_transition_total; }

int load_transition_get(uint64_t seq, LoadTransitionEntry *out)
{
    if (!out || seq >= s_load_transition_total || s_load_transition_total - seq > LOAD_TRANSITION_RING_SIZE)
        return 0;
    *out = s_load_transitions[seq % LOAD_TRANSITION_RING_SIZE];
    return 1;
}

void stack_profile_tick(uint64_t frame)
{
    if (!s_stack_base) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void *addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0)
                s_stack_base = reinterpret_cast<uintptr_t>(addr) + size;
            pthread_attr_destroy(&attr);
        }
        if (!s_stack_base)
            return;
    }
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    const uint32_t kb = here < s_stack_base ? static_cast<uint32_t>((s_stack_base - here) / 1024) : 0;
    g_stack_used_now_kb = kb;
    g_stack_used_max_kb = std::max(g_stack_used_max_kb, kb);
    g_stack_frame_now = static_cast<uint32_t>(frame);
    if (frame % STACK_PROFILE_STRIDE == 0) {
        g_stack_prof[g_stack_prof_seq % STACK_PROFILE_SIZE] = {static_cast<uint32_t>(frame), kb};
        ++g_stack_prof_seq;
    }
}

int stack_profile_json(char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    const uint32_t count = std::min(g_stack_prof_seq, STACK_PROFILE_SIZE);
    int n = std::snprintf(buf, static_cast<size_t>(size),
                          "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                          g_stack_frame_now, g_stack_used_now_kb, g_stack_used_max_kb, STACK_PROFILE_STRIDE, count);
    if (n < 0 || n >= size)
        return n < 0 ? 0 : size - 1;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - n < 48)
            break;
        const StackSample &s = g_stack_prof[(g_stack_prof_seq - count + i) % STACK_PROFILE_SIZE];
        n += std::snprintf(buf + n, static_cast<size_t>(size - n), "%s{\"f\":%u,\"kb\":%u}", i ? "," : "", s.frame,
                           s.kb);
    }
    const int tail = std::snprintf(buf + n, static_cast<size_t>(size - n), "]}");
    if (tail > 0)
        n += std::min(tail, size - n - 1);
    return n;
}

int frame_report_format(const FrameReportSample &prev, const FrameReportSample &now, int interval_ms,
                        uint64_t first_ms, char *buf, int size)
{
    const uint64_t freq = std::max<uint64_t>(now.freq, 1);
    const double dt = static_cast<double>(now.counter - prev.counter) / static_cast<double>(freq);
    // The emulation thread's busy share leaves out its pacing waits and its
    // waits on the render thread.
    const double waited = static_cast<double>(now.wait_ns - prev.wait_ns) * 1e-9 +
                          static_cast<double>(now.rt_wait_ns - prev.rt_wait_ns) * 1e-9;
    const double emu_busy = dt > 0 ? (1.0 - waited / dt) * 100.0 : 0.0;
    const double render_busy =
        now.rt_active && dt > 0 ? static_cast<double>(now.rt_busy_ns - prev.rt_busy_ns) * 1e-9 * 100.0 / dt : 0.0;
    const double gen_fps = dt > 0 ? static_cast<double>(now.gen - prev.gen) / dt : 0.0;
    const double real_fps = dt > 0 ? static_cast<double>(now.real - prev.real) / dt : 0.0;
    const double fps = interval_ms > 0 ? static_cast<double>(now.frames - prev.frames) / (interval_ms / 1000.0) : 0.0;
    const double since = static_cast<double>(now.ms - first_ms) / 1000.0;
    const double avg = since > 0 ? static_cast<double>(now.frames) / since : 0.0;
    return std::snprintf(buf, static_cast<size_t>(size),
                         "korvantel: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% "
                         "render_busy=%.1f%% dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                         static_cast<unsigned long long>(now.frames),
                         static_cast<unsigned long long>(now.ms - first_ms), fps, avg, emu_busy, render_busy,
                         now.dynres, now.load, gen_fps, real_fps);
}

int frame_report_parse_interval(const char *text)
{
    if (!text)
        return -1;
    const int v = std::atoi(text);
    return v > 0 ? v : -1;
}

bool runtime_perf_parse_interval(const char *text, uint32_t *ms)
{
    if (!text || !text[0])
        return false;
    uint64_t v = 0;
    for (const char *p = text; *p; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(*p - '0'), 1000000000ull);
    }
    *ms = static_cast<uint32_t>(std::clamp<uint64_t>(v, 250, 600000));
    return true;
}

bool runtime_perf_parse_bench_window(const char *text, uint64_t *start, uint64_t *end)
{
    if (!text)
        return false;
    uint64_t a = 0, b = 0;
    const char *p = text;
    auto number = [&p](uint64_t &out) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        out = 0;
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
            if (out > (UINT64_MAX - 9) / 10)
                return false;
            out = out * 10 + static_cast<uint64_t>(*p - '0');
        }
        return true;
    };
    if (!number(a) || *p++ != ':' || !number(b) || *p != 0 || a < 1 || b <= a)
        return false;
    *start = a;
    *end = b;
    return true;
}

RuntimePerfSnapshot *runtime_perf_snapshot(RuntimePerfSnapshot *out, uint64_t now)
{
    if (!out)
        return out;
    *out = RuntimePerfSnapshot{};
    out->now = now;
    out->frame = s_frame_count;
    out->guest_work_ticks = g_runtime_perf.guest_work_ticks;
    out->pacer_ticks = g_runtime_perf.pacer_ticks;
    out->autocapture_ticks = g_runtime_perf.autocapture_ticks;
    out->provider_poll_ticks = g_runtime_perf.provider_poll_ticks;
    out->dirty_insns = g_dirty_ram_insns_run;
    out->dirty_dispatches = g_dirty_window_dispatches;
    uint32_t ndlls_again = 0, write_pc = 0, write_addr = 0, write_size = 0;
    overlay_loader_get_counters(&out->overlay_loads, &out->overlay_invalidations, &out->overlay_unregistered,
                                &out->overlay_native, &out->overlay_interp, &out->overlay_stale, &write_pc, &write_addr,
                                &write_size, &ndlls_again, &out->overlay_revalidations);
    overlay_loader_take_hot_native(&out->hot_native_owner, &out->hot_native_activations);
    overlay_loader_get_shadow_summary(&out->shadow_compared, &out->shadow_divergences, &out->shadow_first_divergence);
    int overlays = 0;
    overlay_autocapture_get_status(&overlays, &out->capture_triggers, &out->capture_last_dispatch_delta);
    out->capture_overlays = overlays;
    out->capture_count = overlay_capture_count();
    return out;
}

std::string runtime_perf_bench_line(uint64_t start, uint64_t end, const RuntimePerfSnapshot &a,
                                    const RuntimePerfSnapshot &b, uint64_t frequency)
{
    const uint64_t f = std::max<uint64_t>(frequency, 1);
    char line[1024];
    std::snprintf(
        line, sizeof line,
        "[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f autocapture_main_ms=%.3f "
        "provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu overlay_native=+%llu overlay_interp=+%llu "
        "overlay_loads=+%u overlay_invalidations=+%u overlay_unregistered=+%u overlay_stale=+%llu "
        "overlay_revalidations=+%u capture_triggers=+%u capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
        static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
        static_cast<unsigned long long>(b.frame - a.frame), ticks_ms(b.now - a.now, f),
        ticks_ms(b.guest_work_ticks - a.guest_work_ticks, f), ticks_ms(b.pacer_ticks - a.pacer_ticks, f),
        ticks_ms(b.autocapture_ticks - a.autocapture_ticks, f),
        ticks_ms(b.provider_poll_ticks - a.provider_poll_ticks, f),
        static_cast<unsigned long long>(b.dirty_insns - a.dirty_insns),
        static_cast<unsigned long long>(b.dirty_dispatches - a.dirty_dispatches),
        static_cast<unsigned long long>(b.overlay_native - a.overlay_native),
        static_cast<unsigned long long>(b.overlay_interp - a.overlay_interp), b.overlay_loads - a.overlay_loads,
        b.overlay_invalidations - a.overlay_invalidations, b.overlay_unregistered - a.overlay_unregistered,
        static_cast<unsigned long long>(b.overlay_stale - a.overlay_stale),
        b.overlay_revalidations - a.overlay_revalidations, b.capture_triggers - a.capture_triggers,
        b.capture_overlays - a.capture_overlays,
        static_cast<unsigned long long>(b.capture_last_dispatch_delta - a.capture_last_dispatch_delta));
    return line;
}

bool runtime_perf_on() { return g_runtime_perf.enabled != 0; }

void runtime_perf_body_begin(uint64_t now)
{
    if (!g_runtime_perf.enabled)
        return;
    if (g_runtime_perf.last_body_end && now >= g_runtime_perf.last_body_end)
        g_runtime_perf.guest_work_ticks += now - g_runtime_perf.last_body_end;
}

void runtime_perf_body_end(uint64_t now)
{
    if (g_runtime_perf.enabled)
        g_runtime_perf.last_body_end = now;
}

void runtime_perf_add_pacer(uint64_t ticks)
{
    if (g_runtime_perf.enabled)
        g_runtime_perf.pacer_ticks += ticks;
}

void runtime_perf_add_autocapture(uint64_t ticks)
{
    if (g_runtime_perf.enabled)
        g_runtime_perf.autocapture_ticks += ticks;
}

void runtime_perf_add_provider_poll(uint64_t ticks)
{
    if (g_runtime_perf.enabled)
        g_runtime_perf.provider_poll_ticks += ticks;
}

void frame_diag_reread_switches()
{
    s_report_interval_ms = -2;
    s_report_started = false;
    g_runtime_perf = RuntimePerf{0, 0, 5000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
    s_cadence = CadenceBase{};
    s_cadence_last = 0;
}

void frame_diag_vblank()
{
    stack_profile_tick(s_frame_count);
    frame_report_tick();
    runtime_perf_setup();
    if (g_runtime_perf.enabled) {
        const uint64_t now = SDL_GetPerformanceCounter();
        runtime_perf_body_begin(now);
        runtime_bench_tick(now);
        runtime_cadence_tick(now);
    }
    fps_telemetry_tick();
}
