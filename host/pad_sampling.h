// Pad sampling: once per guest frame the local players' keyboards and
// gamepads become what the emulated serial port answers when the game
// polls its pads (button word, four axis bytes, pad type). Main thread only.
#pragma once

#include <cstdint>

#include "host/netplay.h"
#include "host/sdl_layer.h"

// One local player's host input.
struct PlayerInput {
    uint32_t source;      // 0 none, 1 keyboard, 2 gamepad
    char device[40];      // wanted gamepad GUID string, empty for any
    uint32_t mode;        // 1 analog, 2 digital
    int32_t deadzone;     // raw axis units; 0 or less: controller_deadzone
    SDL_Gamepad *gamepad; // open gamepad or null (owned)
    int32_t instance_id;  // -1 when none
    int32_t preferred_instance;  // -1 for any
    uint8_t rumble_small, rumble_large;
    uint8_t rumble_sent;
    uint8_t rumble_error_logged;
    uint8_t is_wheel;
};

enum : uint32_t { PLAYER_SOURCE_NONE = 0, PLAYER_SOURCE_KEYBOARD = 1, PLAYER_SOURCE_GAMEPAD = 2 };

extern PlayerInput g_players[2];
extern int controller_deadzone;       // global stick and axis threshold (3277)
extern int controller_anti_deadzone;  // minimum stick output radius (0)
extern uint32_t g_p1_claimed_buttons; // player 1's gamepad buttons taken by a host shortcut
extern uint32_t g_p1_claim_latched;

// What a mod's mode policy is told each frame (48 bytes).
struct PSXModControllerPolicyQuery {
    uint32_t struct_size;
    uint32_t player;  // 1-based
    uint32_t slot;    // 0-based
    uint32_t current_mode;
    uint32_t configured_mode;
    uint32_t stick_moved;
    uint32_t dpad_active;
    uint32_t buttons;
    uint32_t lx, ly, rx, ry;
};
using PsxModControllerPolicyFn = uint32_t (*)(const PSXModControllerPolicyQuery *query);
struct ModControllerPolicy {
    PsxModControllerPolicyFn callback;
    uint32_t initial_mode;   // 1 or 2
    uint32_t config_capable;
};
extern ModControllerPolicy g_mod_controller_policy[2];
extern int32_t g_mod_controller_mode_override[2];  // -1 none

// Which devices may stand for the player when a mode policy asks whether
// the stick or the d-pad was touched.
struct PadSources {
    uint8_t own, keyboard, any;
};

// Start-up's reading of a player's device text: source, and the GUID or
// name kept (at most 39 characters, in the case typed).
void player_input_set_device(PlayerInput &player, const char *text);
// Resets both players to no source and no gamepad.
void player_inputs_reset();

void sample_pad_into_sio();
int capture_pad_slot_view(int slot, PsxNetPad *pad, bool type_only, bool force_sticks);
int capture_pad_slot_exclusive(int slot, PsxNetPad *pad, int port);
int controller_policy_resolve_mode(int slot, int player, int mode, const PadSources &sources,
                                   const PlayerInput &input, uint16_t buttons, const uint8_t sticks[4]);
int assert_sio_pad_profile(int slot, bool connected_extra);
int effective_player_mode_for_sio(const PlayerInput &player, int slot);
void apply_input_override_to_sio(int word);
void env_pad_hold_apply();
// Forgets PSX_HOLD_PADS so that the next call reads it again (tests).
void env_pad_hold_reset();
int p1_host_axis_value(void *user, int axis);

// The keyboard state the sampler reads (SDL's unless a test sets one; null
// restores SDL's).
void pad_sampling_set_keyboard_state(const uint8_t *keys);
const uint8_t *pad_sampling_keyboard_state();
// A key that completed a host shortcut (such as Return of Alt+Return)
// reads as released to the pads until it is let go.
void pad_sampling_keep_key_from_pads(int scancode);
