// The save-state menu and the rewind overlay as the frontend's input sees
// them: the menu's open state, the pause loops, and the input guard that
// keeps game input blocked after a load or a closed overlay. Stand-ins in
// host/savestate_menu_seams.cpp until the menu is built.
#pragma once

#include <cstdint>

extern int savestate_menu_open;
extern int savestate_menu_slot;
extern int savestate_menu_open_key;  // keycode that opened the menu
extern int savestate_menu_ignore_toggle_release;

// Input guard deadlines in 32-bit milliseconds of the SDL clock (0 = unset).
extern uint32_t g_savestate_input_guard_min_ms;
extern uint32_t g_savestate_input_guard_max_ms;

// Whether any confirming input is still held (clears the guard when not).
bool savestate_input_guard_active();
// The nested loops that run while the menu or the rewind overlay is open.
void savestate_menu_host_pause_loop();
void rewind_host_pause_loop();
