/*
 * Decides how long the pacer waits between frames and whether vsync may do the timing instead. A
 * change of video standard sets the guest period, the display refresh is compared with it to
 * derive the pacing period, and the resulting swap interval is pushed to the active presenters.
 * The steps communicate through the plain globals defined here, which no lock protects. The period
 * has to be settled before the swap interval is worked out, because a period of 0 turns vsync off.
 */
#include "host/present_cadence.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "machine/psx_cycle_scale.h"
#include "machine/psx_video_timing.h"
#include "diag/trace_rings.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/vk_backend.h"
#include "gpu/ws_state.h"
#include "host/audio_stream.h"
#include "host/dynres.h"
#include "host/frame_diag.h"
#include "host/host_input.h"
#include "host/osd.h"
#include "host/post_load_probe.h"
#include "host/frontend_state.h"
#include "host/game_window.h"
#include "host/sdl_layer.h"

double g_guest_frame_period_ms = k_ntsc_frame_period_ms;
double g_frame_period_ms = k_ntsc_frame_period_ms;
double g_host_refresh_hz = 0.0;
double g_host_refresh_max_hz = 0.0;
int g_host_refresh_display_idx = -2;
uint64_t g_host_refresh_last_probe_ms = 0;
int g_video_vsync = 1;
int g_present_vsync_disabled = 0;
int g_netplay_vsync_forced_off = 0;
int g_frame_interpolation = 0;
int g_frame_interpolation_fps = 0;
int g_frame_interpolation_blend = 0;
int g_video_timing_generation_seen = 0;
bool g_mod_native_vblank_rate = false;

namespace {

double guest_hz()
{
    // An uncapped guest has period 0 and gets rate 0 here, which avoids a division by zero.
    return g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0;
}

// A positive decimal from the environment, else 0.
double env_positive(const char *name)
{
    const char *v = std::getenv(name);
    if (!v || !*v)
        return 0.0;
    char *end = nullptr;
    const double d = std::strtod(v, &end);
    // The whole text must be a number: "59.94" is accepted, while "60Hz", "nan" and "-60" all
    // count as not set.
    if (end == v || *end != '\0' || !std::isfinite(d) || d <= 0.0)
        return 0.0;
    return d;
}

}  // namespace

int present_vsync_owns_cadence()
{
    // Clearing bit 1 turns both 0 and 2 into 0, so those modes leave here and mode 1 goes on.
    if ((g_video_vsync & ~2) == 0)
        return 0;
    if (g_frame_period_ms <= 0.0)
        return 0;
    if (g_present_vsync_disabled || g_frame_interpolation || g_netplay_vsync_forced_off || psx_netplay_active())
        return 0;
    if (g_host_refresh_hz <= 0.0 || g_guest_frame_period_ms <= 0.0)
        return 0;
    const double g = guest_hz();
    // The band is relative to the guest rate. At 59.94 Hz it is about 1.2 Hz either way, so a 60
    // Hz panel qualifies and a 75 Hz one does not.
    return std::fabs(g_host_refresh_hz - g) <= 0.02 * g ? 1 : 0;
}

int psx_present_vsync_owns_cadence() { return present_vsync_owns_cadence(); }

int present_effective_swap_interval()
{
    if (g_netplay_vsync_forced_off || psx_netplay_active() || g_frame_interpolation || g_frame_period_ms <= 0.0)
        return 0;
    return present_vsync_owns_cadence() ? g_video_vsync : 0;
}

void apply_present_cadence()
{
    const int mode = present_effective_swap_interval();
    if (g_gl_active)
        gl_renderer_set_swap_interval(mode);
    if (g_vk_active)
        vk_renderer_set_present_mode(mode);
    if (sdl_renderer)
        sdl_layer_set_render_vsync(sdl_renderer, mode != 0);
    latency_ring_set_present_mode(mode);
}

void refresh_host_display_cadence(int force_log, int force_probe)
{
    const uint64_t now = sdl_layer_ticks_ms();
    const int display = sdl_layer_window_display(sdl_window);
    if (!force_probe && display == g_host_refresh_display_idx && now < g_host_refresh_last_probe_ms + 1000)
        return;
    g_host_refresh_last_probe_ms = now ? now : 1;

    double current = 0.0, max = 0.0;
    sdl_layer_display_refresh(display >= 0 ? display : 0, &current, &max);
    // Without a current rate the reported maximum is discarded. The environment overrides come
    // afterwards and so still take effect.
    if (current <= 0.0)
        max = 0.0;
    if (const double o = env_positive("PSX_HOST_REFRESH_HZ"); o > 0.0)
        current = o;
    if (const double o = env_positive("PSX_HOST_REFRESH_MAX_HZ"); o > 0.0)
        max = o;
    g_host_refresh_max_hz = max > current ? max : current;

    // Changes of up to 0.05 Hz on the same display are treated as noise, so the presenters are not
    // reconfigured for them.
    if (display == g_host_refresh_display_idx && !force_log && std::fabs(current - g_host_refresh_hz) <= 0.05)
        return;
    g_host_refresh_display_idx = display;
    g_host_refresh_hz = current;
    // Starts again from the guest period, which undoes an earlier match when the new panel does
    // not fit.
    g_frame_period_ms = g_guest_frame_period_ms;
    const double g = guest_hz();
    if (current <= 0.0) {
        std::printf("korvantel: host refresh unknown; keeping %.2f Hz pacing\n", g);
    } else if (g_guest_frame_period_ms > 0.0 && std::fabs(current - g) <= 0.02 * g) {
        // With an NTSC guest on a 60 Hz panel the wait becomes 16.6667 ms instead of 16.6834 ms.
        g_frame_period_ms = 1000.0 / current;
        std::printf("korvantel: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", current,
                    g_frame_period_ms);
    } else {
        std::printf("korvantel: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", current,
                    g);
    }
    std::fflush(stdout);
    apply_present_cadence();
}

void sync_guest_cadence_to_video_standard()
{
    const int gen = (int)psx_video_timing_generation();
    if (gen == g_video_timing_generation_seen)
        return;
    // Recorded before the mod check, so a change seen while a mod sets the rate is not acted on
    // later.
    g_video_timing_generation_seen = gen;
    if (g_mod_native_vblank_rate)
        return;
    const bool pal = psx_video_timing_is_pal() != 0;
    const double period = pal ? k_pal_frame_period_ms : k_ntsc_frame_period_ms;
    // Exact comparison works because a period set here comes from the same two constants.
    if (g_guest_frame_period_ms == period)
        return;
    g_guest_frame_period_ms = g_frame_period_ms = period;
    std::printf("korvantel: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / period);
    std::fflush(stdout);
    if (sdl_window)
        refresh_host_display_cadence(1, 0);
    // Done after the refresh, so that interpolation receives the panel rate and pacing period just
    // derived.
    if (g_frame_interpolation && g_gl_active)
        gl_renderer_set_interpolation(g_frame_interpolation, g_host_refresh_hz, g_frame_interpolation_fps,
                                      1000.0 / g_frame_period_ms, g_frame_interpolation_blend);
}
