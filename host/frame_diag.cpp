// Per-frame diagnostics and rings (see frame_diag.h).
#include "host/frame_diag.h"

#include <SDL.h>
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/ws_state.h"
#include "host/frontend_state.h"
#include "host/game_window.h"
#include "host/osd.h"
#include "host/present_cadence.h"
#include "host/sdl_layer.h"
#include "host/vblank.h"
#include "machine/psx_video_timing.h"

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
uint64_t s_report_first_ms = 0, s_report_last_ms = 0, s_report_last_pc = 0, s_report_last_frames = 0,
         s_report_last_wait = 0;
bool s_report_started = false;

// Runtime performance diagnostics (set-up).
struct RuntimePerf {
    uint8_t initialised;
    uint8_t enabled;
    uint32_t interval_ms;
    uint64_t frequency;
    uint8_t bench_armed;
    uint64_t bench_start_frame, bench_end_frame;
} g_runtime_perf{0, 0, 5000, 0, 0, 0, 0};


void frame_report_tick()
{
    if (s_report_interval_ms == -2)
        s_report_interval_ms = frame_report_parse_interval(std::getenv("PSX_FRAME_REPORT_MS"));
    if (s_report_interval_ms <= 0)
        return;
    const uint64_t now_ms = sdl_layer_ticks_ms();
    const uint64_t pc = SDL_GetPerformanceCounter();
    const uint64_t freq = std::max<uint64_t>(SDL_GetPerformanceFrequency(), 1);
    if (!s_report_started) {
        s_report_started = true;
        std::printf("korvantel: frame report every %d ms\n", s_report_interval_ms);
        std::fflush(stdout);
        s_report_first_ms = s_report_last_ms = now_ms;
        s_report_last_pc = pc;
        s_report_last_frames = s_frame_count;
        s_report_last_wait = g_frame_report_wait_ticks;
        return;
    }
    if (now_ms - s_report_last_ms < static_cast<uint64_t>(s_report_interval_ms))
        return;
    const double dt = static_cast<double>(pc - s_report_last_pc) / freq;
    const double wait_s = static_cast<double>(g_frame_report_wait_ticks - s_report_last_wait) * 1e-9;
    // Without the render thread there are no render waits or busy time, and
    // without the OpenGL renderer no generated presents or scale levels.
    const double emu_busy = dt > 0 ? (1.0 - wait_s / dt) * 100.0 : 0.0;
    const uint64_t frames = s_frame_count - s_report_last_frames;
    const double fps = frames / (s_report_interval_ms / 1000.0);
    const double since = static_cast<double>(now_ms - s_report_first_ms) / 1000.0;
    const double avg = since > 0 ? static_cast<double>(s_frame_count) / since : 0.0;
    std::printf("korvantel: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% "
                "dynres=%d load=%.2f gen_fps=%.1f real_fps=%.1f\n",
                static_cast<unsigned long long>(s_frame_count),
                static_cast<unsigned long long>(now_ms - s_report_first_ms), fps, avg, emu_busy, 0.0, 0, 0.0, 0.0,
                0.0);
    std::fflush(stdout);
    s_report_last_ms = now_ms;
    s_report_last_pc = pc;
    s_report_last_frames = s_frame_count;
    s_report_last_wait = g_frame_report_wait_ticks;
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
    e.frame = static_cast<uint32_t>(s_frame_count);
    e.display_width = width;
    e.output_height = height;
    e.present_width = present_width;
    e.nw_extra = clamp16(ws_nw_extra());
    e.mode = mode;
    e.ws_game_mode = g_ws_engaged ? 1 : 0;
    e.ws_present_43 = gpu_ws_present_native_43() ? 1 : 0;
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

void frame_diag_vblank()
{
    stack_profile_tick(s_frame_count);
    frame_report_tick();
    runtime_perf_setup();
    fps_telemetry_tick();
}
