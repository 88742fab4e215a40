// The save-state menu and the rewind overlay as the frontend runs them: the
// menu's open state, the nested pause loops that keep the guest frozen
// inside its VBlank while the host polls input and re-presents the last
// picture, the input guard that keeps game input blocked after a load or a
// closed overlay, and the notifications the save-state subsystem calls
// back after saves and loads. Main thread only.
#pragma once

#include <cstdint>

extern int savestate_menu_open;
extern int savestate_menu_slot;      // 0..11 (shown as 1..12)
extern int savestate_menu_open_key;  // keycode that opened the menu, ignored until released
extern int savestate_menu_ignore_toggle_release;

// Input guard deadlines in 32-bit milliseconds of the SDL clock (0 = unset).
extern uint32_t g_savestate_input_guard_min_ms;
extern uint32_t g_savestate_input_guard_max_ms;

// Whether any confirming input is still held (clears the guard when not).
bool savestate_input_guard_active();
// Arms the guard: at least 90 ms, at most 700 ms from now.
void savestate_input_guard_arm();

// The nested loops that run while the menu or the rewind overlay is open.
void savestate_menu_host_pause_loop();
void rewind_host_pause_loop();
// Re-presents the frozen picture with the overlays on top.
void rewind_pause_present();
// Feeds the held navigation inputs to the rewind overlay.
void rewind_poll_nav(uint32_t now);
// Acts on the selected slot (save, or load).
void savestate_menu_submit(bool save);

// A held pad direction steps once at once, then every 160 ms; a change of
// direction steps at once. Answers the step (-1, 0, +1).
struct MenuNavRepeat {
    int16_t held;
    uint32_t last_ms;
};
int menu_nav_repeat(MenuNavRepeat *nav, int dir, uint32_t now);

// Notifications from the save-state subsystem.
void psx_frontend_on_savestate_notify(int is_load, uint32_t slot, int ok);
void psx_frontend_on_savestate_refused(int op, int slot, const char *message);
void psx_frontend_on_savestate_loaded();
void psx_frontend_on_rb_snap_loaded();
