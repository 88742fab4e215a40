// Host input of the frontend: devices and events, pad sampling into the
// serial port, key bindings and hotkeys. Stand-ins in host/frontend_seams.cpp
// until the input modules are built.
#pragma once

#include <cstdint>

// Drains SDL's event queue; false after a netplay soft exit.
bool drain_host_events();
// Player 1's pad and the keyboard into the serial port; held pads from the
// environment.
void sample_pad_into_sio();
void env_pad_hold_apply();
void mod_controller_source_begin_frame();
// The keyboard bindings applied to the host key state.
void psx_keybinds_host_keys(const uint8_t *keyboard_state, int *keys);
// Whether hotkey `index` (0 rewind, 1 save-state menu, 2 fast-forward,
// 3 fast-forward toggle) is held on player 1's gamepad for `code`.
int hotkey_shortcut_down(int index, int code);
// Whether the key bound to host action `action` is held.
int host_keymap_down(int action, const int *keys, uint32_t mod_state);
void fast_forward_toggle_flip();
