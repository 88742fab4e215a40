// Start-up's input stages: the players' devices, pad modes and dead zones
// from game.toml and settings.toml, the gamepad shortcut codes, the ports'
// first pad profiles, the input files and gamepads, and the hotkeys.
#pragma once

#include "host/startup.h"

extern int g_title_direct_shortcut;  // -1 none, else 0..3
extern int g_title_direct_button;
extern int g_force_digital_pads;

// What mods may own of the input returns to its baseline (before the
// plug-ins activate).
void startup_input_reset_mods();
// After the devices are up: the title shortcut and [hotkeys] codes, the
// players' records (mods' mode overrides included) and the ports' first
// profiles.
void startup_input_players(StartupRun &run);
// With a window: SDL's gamepads, input.ini and keybinds.ini, the dead
// zones and the players' gamepads. Every run: config.ini's [KeyMap].
int startup_input_host_devices(StartupRun &run);

// [hotkeys] normalisation of a pad code against its default.
int startup_hotkey_pad_code(int value, int fallback);
