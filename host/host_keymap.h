// Host hotkeys: the keyboard keys of config.ini's [KeyMap] (with built-in
// defaults) and the gamepad shortcut codes of player 1. What each action
// does belongs to the event handler and the per-VBlank work.
#pragma once

#include <cstddef>
#include <cstdint>

enum HostKeyAction : int {
    HOST_KEY_FULLSCREEN = 0,
    HOST_KEY_TURBO = 1,
    HOST_KEY_VOLUME_UP = 2,
    HOST_KEY_VOLUME_DOWN = 3,
    HOST_KEY_DISPLAY_PERF = 4,
    HOST_KEY_REWIND = 5,
    HOST_KEY_SAVE_STATE_MENU = 6,
    HOST_KEY_SCANLINES = 7,
    HOST_KEY_TURBO_TOGGLE = 8,
    HOST_KEY_CAPTURE_MARK = 9,
    HOST_KEY_ACTIONS = 10,
};

void host_keymap_load(const char *path);
int host_keymap_match_event(int action, int key, int scancode, int mods);
int host_keymap_match(int action, int key, int mods);
int host_keymap_down(int action, const uint8_t *keys, int mods);
const char *host_keymap_label(int action, char *buf, size_t size);
// The scancode of an action's first built-in binding (0 for none or a bad
// action), with its modifier bits in *mods when given.
int host_keymap_default_scancode(int action, int *mods);
// The same for the action's n-th built-in binding, counted from 0 (an
// action may have several: Fullscreen is Alt+Return and Ctrl+F); 0 past
// the last one.
int host_keymap_default_binding(int action, int n, int *mods);

// Whether gamepad shortcut `code` of shortcut `index` (0 rewind, 1 save-state
// menu, 2 fast-forward, 3 fast-forward toggle) is held on player 1's gamepad.
int hotkey_shortcut_down(int index, int code);
// The same on a given button and axis state (buttons: bit b = button b held;
// axes: the six raw axis values).
int hotkey_shortcut_down_with(int index, int code, uint32_t buttons, const int axes[6]);
// Player 1's gamepad buttons 0..25 held, as a mask (0 without a gamepad).
uint32_t hotkey_p1_buttons_held();
