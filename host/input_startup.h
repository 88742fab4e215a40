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
// Before the launcher: the title shortcut and [hotkeys] codes, the
// players' devices, modes and dead zones and the multitap flags from
// game.toml and settings.toml into the run, and the game's pad lock.
void startup_settle_input(StartupRun &run);
// After the devices are up: the players' records from the run (mods' mode
// overrides included) and the ports' first profiles.
void startup_input_players(StartupRun &run);
// config.ini's [KeyMap] beside the program, else in the working folder.
void startup_load_keymap(const StartupRun &run);

// [hotkeys] normalisation of a pad code against its default.
int startup_hotkey_pad_code(int value, int fallback);
