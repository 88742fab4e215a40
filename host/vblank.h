// The frame callback: everything the host does once per guest VBlank
// (events and hotkeys, pads, load acceleration, movie skipping, audio, mod
// hooks, display aspect and widescreen upkeep, fast-forward, pacing, late
// input and the present), in a fixed order, before returning into guest
// code. There is no separate host frame loop.
#pragma once

#include <cstdint>

struct FramePacer;

extern int g_low_latency_input;
extern int g_render_thread;
extern int g_render_thread_frames;
extern int g_present_thread;
extern int g_present_thread_slots;
extern int g_frame_generation;
extern int g_frame_generation_method;
extern int g_offline_pad_count;
extern int g_ws_adaptive_view;
extern int g_ws_adaptive_max_num;
extern int g_ws_adaptive_max_den;
extern int g_hotkey_pad_rewind;
extern int g_hotkey_pad_save_state_menu;
extern int g_hotkey_pad_fast_forward;
extern int g_hotkey_pad_fast_forward_toggle;
extern uint32_t g_direct_shortcut_allowed;
extern int g_rewind_enabled;
extern uint64_t g_frame_report_wait_ticks;  // nanoseconds spent in the pacing wait

// The frame callback installed with gpu_set_vblank_callback.
void sdl_vblank_present();
// Appends a per-VBlank mod hook (null ignored); called in registration order.
void mod_register_frame_hook(void (*hook)());
// The pacer of the per-VBlank work.
FramePacer *frontend_frame_pacer();

// The adaptive display aspect for a window of w x h: 4:3 unless wider, then
// the limit num:den when the window reaches it, else w:h reduced. False when
// either size is 0 (nothing changes).
bool adaptive_display_aspect(int w, int h, int max_num, int max_den, int *num, int *den);

// What one VBlank's body did: presented (the present stage ran), paced
// (the pacer waited), skipped (the VBlank showed nothing).
struct VblankOutcome {
    int presented;
    int paced;
    int skipped;
    int turbo;
};
// The outcome of the most recent VBlank.
VblankOutcome frontend_last_vblank();
