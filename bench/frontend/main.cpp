// bench_frontend: how late the frame pacer returns over 600 frames at
// 59.94 Hz, and what one software present costs at scale 1 and 4 (a
// 320 x 240 frame into a window on a private Xvfb server).
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "host/frame_present.h"
#include "host/frontend_state.h"
#include "host/game_window.h"
#include "host/present_cadence.h"
#include "platform/clock.h"
#include "render/frame_pacer.h"
#include "tests/support/xvfb.h"

// Needs no window or video, so main runs it first and its figures print even where the present
// part is skipped.
static void pacer_lateness()
{
    const double period_ms = 1000.0 / 59.94;
    FramePacer p{};
    frame_pacer_wait(&p, period_ms);  // arms
    std::vector<double> late_us;
    for (int i = 0; i < 600; ++i) {
        // Read before the wait, so that the return is measured against the deadline this wait aims
        // for.
        const uint64_t due = p.next_deadline;
        frame_pacer_wait(&p, period_ms);
        const uint64_t now = platform_clock_ns();
        // The times are unsigned, so the smaller is taken from the larger and the sign put back:
        // 5,000 ns early gives -5.0 us.
        late_us.push_back(now >= due ? (now - due) / 1000.0 : -((due - now) / 1000.0));
    }
    std::vector<double> s = late_us;
    std::sort(s.begin(), s.end());
    double sum = 0;
    for (double v : s)
        sum += v;
    // With 600 samples the median is s[300], the upper of the two middle values, and p99 is
    // s[594].
    std::printf("pacer lateness, 600 frames at 59.94 Hz: mean %.1f us, median %.1f us, p99 %.1f us, max %.1f us\n",
                sum / s.size(), s[s.size() / 2], s[s.size() * 99 / 100], s.back());
}

static void present_cost(int scale, int win_w, int win_h)
{
    g_video_scale = scale;
    gr_set_scale(scale);
    sdl_window = SDL_CreateWindow("bench", 0, 0, win_w, win_h, 0);
    if (!sdl_window || ensure_sw_sdl_present() != 0) {
        std::printf("present scale %d: no window (%s)\n", scale, SDL_GetError());
        return;
    }
    gpu_init();
    gpu_write_gp1(0x08000001u);
    // The horizontal range counts video clocks, 8 to a pixel at this width: (3168 - 608) / 8 =
    // 320. The vertical range below is in lines, 256 - 16 = 240.
    gpu_write_gp1(0x06000000u | 3168u << 12 | 608u);
    gpu_write_gp1(0x07000000u | 256u << 10 | 16u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
    // Fifteen fills of 320 x 16 cover the frame, each three words: colour, position, size.
    for (uint32_t y = 0; y < 240; y += 16) {
        gpu_write_gp0(0x02000000u | (y * 997u & 0xFFFFFFu));
        gpu_write_gp0(y << 16);
        gpu_write_gp0(16u << 16 | 320u);
    }
    // Untimed presents first, so that one-time setup stays out of the mean.
    for (int i = 0; i < 20; ++i)
        frame_present_stage();
    const int n = 300;
    const uint64_t t0 = platform_clock_ns();
    for (int i = 0; i < n; ++i)
        frame_present_stage();
    const double ms = (platform_clock_ns() - t0) / 1e6 / n;
    std::printf("software present, 320x240 frame at scale %d into %dx%d: %.3f ms per frame\n", scale, win_w, win_h,
                ms);
    sw_present_release();
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
}

int main()
{
    pacer_lateness();
    XvfbServer xvfb("2048x2048x24");
    if (!xvfb.ok() || SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::printf("software present: skipped (no Xvfb or no video)\n");
        return 0;
    }
    // With vsync on, a present could wait for the refresh and hide its own cost.
    g_video_vsync = 0;
    present_cost(1, 640, 480);
    present_cost(4, 1280, 960);
    SDL_Quit();
    return 0;
}
