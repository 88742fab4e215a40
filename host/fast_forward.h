// Fast-forward, load acceleration and movie skipping: the host waits less
// per VBlank and presents only some VBlanks; every VBlank still runs all
// guest code.
#pragma once

#include <cstdint>

struct FramePacer;

extern int g_manual_turbo_latched;  // latched on by the toggle hotkey
extern int g_turbo_loads_enabled;
extern int g_turbo_load_release_frames;
extern int g_turbo_load_wall_multiplier;
extern uint64_t g_turbo_loads_frames;  // accelerated VBlanks
extern int g_auto_skip_fmv;
extern uint32_t g_fmv_skip_total_table;  // guest address, 0 = none
extern uint32_t g_fmv_skip_movie_id;     // guest address of a byte
extern uint16_t g_fmv_skip_end_total;
extern int g_fmv_skip_no_xa;
extern int g_fmv_skip_no_xa_hold;

// 1 while this VBlank runs accelerated.
int psx_presentation_fast_forward();
void fast_forward_set_presentation(int on);

// PSX_FAST_FORWARD_SPEED's rule: missing or empty 4; "max", "MAX" or "0"
// unlimited (-1); 2..16 that speed; anything else 4.
int fast_forward_parse_speed(const char *text);
// The manual fast-forward speed, PSX_FAST_FORWARD_SPEED read once.
int fast_forward_speed();

// Load acceleration for one VBlank: `loading` as the game reads its disc,
// `blocked` while netplay or the self-check re-simulates. 1 when
// accelerated.
int load_acceleration_step(int loading, int blocked);
// VBlanks of the current loading run (0 when not loading).
int load_acceleration_run();
// Movie skipping for one VBlank from the MDEC decode count and the XA
// stream state; 1 while a movie is being skipped (the guest is told to end
// it, or Start is held).
int movie_skip_step(uint32_t decode_count, int xa_active);

// Manual fast-forward for one VBlank. Returns 1 when the VBlank goes on to
// be presented, 0 when it is skipped; *paced is set when the pacer already
// waited this VBlank.
int manual_fast_forward_step(FramePacer *pacer, double period_ms, int held, int *paced);
// Turbo (load acceleration) present skipping: 1 for the one VBlank in 30
// that is shown.
int turbo_present_step(FramePacer *pacer, double period_ms, int *paced);
// Movie-skip present skipping: 1 for the one VBlank in 30 that is shown.
int movie_skip_present_step();
// Clears the counters for a new boot.
void fast_forward_reset_for_boot();
