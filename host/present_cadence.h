// Present cadence and pacing: the guest frame period and the period the
// pacer waits for, and who owns the cadence. When the panel refresh is
// within 2 % of the guest rate the game is paced to the panel (and vsync
// may own the cadence); otherwise it keeps the guest rate with vsync off.
#pragma once

#include <cstdint>

constexpr double k_ntsc_frame_period_ms = 1000.0 / 59.94;  // 16.683350016683352
constexpr double k_pal_frame_period_ms = 20.0;

extern double g_guest_frame_period_ms;  // 0 = uncapped
extern double g_frame_period_ms;        // what the pacer waits for; 0 = no pacing
extern double g_host_refresh_hz;        // 0 = unknown
extern double g_host_refresh_max_hz;    // highest rate at the current resolution
extern int g_host_refresh_display_idx;  // -2 = never read
extern uint64_t g_host_refresh_last_probe_ms;
extern int g_video_vsync;               // 0 off, 1 on, 2 never owns the cadence
extern int g_present_vsync_disabled;    // turned off after slow presents
extern int g_netplay_vsync_forced_off;
extern int g_frame_interpolation;
extern int g_frame_interpolation_fps;
extern int g_frame_interpolation_blend;
extern int g_video_timing_generation_seen;
extern bool g_mod_native_vblank_rate;

int present_vsync_owns_cadence();
int psx_present_vsync_owns_cadence();
int present_effective_swap_interval();
// Pushes the swap interval to every presenter.
void apply_present_cadence();
// Re-reads the display refresh and re-derives the pacing period (at most
// once a second unless forced or the window changed display). Callers check
// that a window exists.
void refresh_host_display_cadence(int force_log, int force_probe);
// Follows NTSC/PAL changes of the emulated video timing.
void sync_guest_cadence_to_video_standard();
