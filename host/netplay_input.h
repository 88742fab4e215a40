// Netplay input glue (the soft exit, Start-held test) and the part of the
// mod interface that concerns input and host shortcuts. Main thread only.
#pragma once

#include <cstdint>

#include "host/pad_sampling.h"

extern const char *g_netplay_exit_reason_text;
extern int g_netplay_from_lobby;

// Rumble a mod asked for, per port: it drives the motors for seven rumble
// steps after the request.
struct ModRumble {
    uint8_t small_on;
    uint8_t large;
    uint8_t active;
    uint32_t stamp;
};
extern ModRumble g_mod_rumble[2];
extern uint32_t g_rumble_vblank;

// Holds the frame until the session admits the next tick, staging the local
// pad meanwhile. word: the pad word already made for port 1 this frame, or
// -1 to capture the local devices.
void netplay_barrier_admit(int word);
// Ends netplay; returns only when a return to the lobby was requested.
void netplay_soft_exit(const char *reason);
bool netplay_sdl_start_held(int slot);

int psx_mod_set_controller_mode_override(unsigned player, unsigned mode);
int psx_mod_set_controller_presentation_policy(unsigned player, PsxModControllerPolicyFn fn, unsigned initial_mode,
                                               int config_capable);
int psx_mod_allow_direct_shortcut(unsigned index);
int psx_mod_set_host_rumble(unsigned player, int small_on, unsigned large);
int psx_mod_set_rewind_blocked(int blocked);
int psx_mod_set_savestate_blocked(int blocked);
int psx_mod_read_local_pad_sticks(unsigned player, uint8_t out[4]);

// Start-up's reset of what mods may own of the input before they activate.
void mod_input_reset_for_boot();

// One rumble step (per VBlank): the game's motor state merged with a mod's
// request, sent to each player's gamepad.
void controller_rumble_step();
