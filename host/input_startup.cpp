/*
 * Merges pad settings for a run in layers, built-in values first, then game.toml, then
 * settings.toml, and turns the result into player records and controller port state.
 * startup_settle_input writes the merged values into the run and the hotkey globals.
 * startup_input_players later reads those same run fields, together with g_force_digital_pads, so
 * it has to come second. Between the two, the run holds unclamped dead zones, with negative values
 * standing for unset.
 */
#include "host/input_startup.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/host_events.h"
#include "host/host_keymap.h"
#include "host/input_map.h"
#include "host/local_mouse.h"
#include "host/netplay_input.h"
#include "host/pad_ext.h"
#include "host/pad_sampling.h"
#include "host/runtime_files.h"
#include "host/sdl_layer.h"
#include "host/startup_options.h"
#include "host/vblank.h"
#include "machine/sio.h"

int g_title_direct_shortcut = -1;
// Gamepad button number 0 to 25, set only together with g_title_direct_shortcut; both stay -1 when
// either name is not recognised.
int g_title_direct_button = -1;
// Raised when the game locks both ports to digital. It outlives the settle stage so that
// startup_input_players can switch the multitap's analog pads off again.
int g_force_digital_pads = 0;

namespace {

// A negative value becomes 0 here, so callers must test for "unset" before clamping or the
// inherited dead zone would be lost.
int clamp_deadzone(int v) { return v < 0 ? 0 : v > 32767 ? 32767 : v; }

bool regular_file(const std::filesystem::path &p)
{
    // With the error_code overload a failed lookup gives false instead of throwing, so an
    // unreadable path just counts as absent.
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

} // namespace

int startup_hotkey_pad_code(int v, int fallback)
{
    // Codes above 1000 are 1000 plus a mask of gamepad buttons: 1272 is 1000 + 256 + 16, bits 8
    // and 4. Exactly 1000 would be an empty mask and is refused, as are negatives, 27 to 99 and
    // 112 to 999. So 50 with fallback 1528 gives 1528, while 0 passes through unchanged.
    if (v == 0 || (v >= 1 && v <= 26) || (v >= 100 && v <= 111) || v > 1000)
        return v;
    return fallback;
}

void startup_input_reset_mods()
{
    mod_input_reset_for_boot();
    mod_controller_source_reset();
    mod_pad_transform_reset();
    psx_local_mouse_clear();
}

void startup_settle_input(StartupRun &run)
{
    const KorvantelV4::RuntimeConfig *rc = run.have_game ? &run.game.runtime : nullptr;
    const KorvantelV4::UserSettings &s = run.settings;

    // The title's direct shortcut: a single-button chord.
    g_title_direct_shortcut = -1;
    // Both globals are cleared first so that a run without a usable shortcut keeps nothing from an
    // earlier call.
    g_title_direct_button = -1;
    if (rc && !rc->direct_shortcut.empty()) {
        static const char *const k_names[] = {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"};
        int index = -1;
        for (int i = 0; i < 4; ++i)
            if (rc->direct_shortcut == k_names[i])
                index = i;
        const int button = sdl_layer_gamepad_button_from_name(rc->direct_shortcut_button.c_str());
        if (index < 0 || button < 0 || button > 25) {
            std::fprintf(stderr, "korvantel: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                         rc->direct_shortcut.c_str(), rc->direct_shortcut_button.c_str());
        } else {
            g_title_direct_shortcut = index;
            g_title_direct_button = button;
            // The order must match k_names, since one index serves both. Button 3 stores 1000 + 8
            // = 1008; button 0 stores 1001, the lowest chord code that startup_hotkey_pad_code
            // accepts.
            int *codes[4] = {&g_hotkey_pad_rewind, &g_hotkey_pad_save_state_menu, &g_hotkey_pad_fast_forward,
                             &g_hotkey_pad_fast_forward_toggle};
            *codes[index] = 1000 + (1 << button);
        }
    }
    // [hotkeys] of settings.toml.
    if (s.has_rewind_pad)
        g_hotkey_pad_rewind = startup_hotkey_pad_code(s.rewind_pad, 1272);
    // These run after the title shortcut, so a user's code replaces the title's chord for the same
    // action. An invalid user code brings in the built-in fallback, not the title's chord.
    if (s.has_save_state_menu_pad)
        g_hotkey_pad_save_state_menu = startup_hotkey_pad_code(s.save_state_menu_pad, 2040);
    if (s.has_fast_forward_pad)
        g_hotkey_pad_fast_forward = startup_hotkey_pad_code(s.fast_forward_pad, 1528);
    if (s.has_fast_forward_toggle_pad)
        g_hotkey_pad_fast_forward_toggle = startup_hotkey_pad_code(s.fast_forward_toggle_pad, 0);

    // Devices, modes and dead zones: game.toml, then settings.toml.
    run.pad_device[0] = "keyboard";
    run.pad_device[1] = "none";
    run.pad_mode[0] = run.pad_mode[1] = 1;
    run.pad_deadzone[0] = run.pad_deadzone[1] = -1;  // unset: the global one
    run.global_deadzone = 3277;
    if (rc) {
        if (rc->has_pad_mode) {
            run.pad_mode[0] = rc->p1_mode;
            run.pad_mode[1] = rc->p2_mode;
        }
        if (rc->has_p1_device)
            run.pad_device[0] = rc->p1_device;
        if (rc->has_p2_device)
            run.pad_device[1] = rc->p2_device;
        if (rc->has_deadzone)
            run.global_deadzone = rc->deadzone;
        if (rc->has_anti_deadzone)
            controller_anti_deadzone = rc->anti_deadzone;
        if (rc->has_multitap)
            run.multitap = rc->multitap;
        if (rc->has_multitap_analog)
            run.multitap_analog = rc->multitap_analog;
        // Kept within 1 to 2: a four-player title gives 2, and a count of 0 gives 1.
        g_offline_pad_count = run.game.players < 1 ? 1 : run.game.players > 2 ? 2 : run.game.players;
    }
    // A user's value replaces the game's per player and per field, so one player may override only
    // the device and keep the game's mode.
    for (int p = 0; p < 2; ++p) {
        if (s.has_device[p])
            run.pad_device[p] = s.device[p];
        if (s.has_pad_mode[p])
            run.pad_mode[p] = s.pad_mode[p];
        if (s.has_deadzone[p])
            run.pad_deadzone[p] = s.deadzone[p];
    }
    if (s.has_global_deadzone)
        run.global_deadzone = s.global_deadzone;
    if (s.has_multitap)
        run.multitap = s.multitap;
    if (s.has_multitap_analog) {
        run.multitap_analog = s.multitap_analog;
        sio_set_multitap_analog(run.multitap_analog ? 1 : 0);
    }

    // Pads the game locks: both digital turns the multitap's analog pads off.
    g_force_digital_pads = 0;
    // The lock comes after the user's settings because it must win over their modes. Both ports
    // have to be digital (2) for the multitap to be forced; modes 2 and 1 leave it as it was.
    if (rc && rc->lock_mode) {
        run.pad_mode[0] = rc->p1_mode;
        run.pad_mode[1] = rc->p2_mode;
        if (run.pad_mode[0] == 2 && run.pad_mode[1] == 2) {
            g_force_digital_pads = 1;
            sio_set_multitap_analog(0);
            run.multitap_analog = false;
        }
    }
}

void startup_input_players(StartupRun &run)
{
    // Works on a copy, so the mods' overrides never reach the run's own modes. A negative override
    // means none.
    int mode[2] = {run.pad_mode[0], run.pad_mode[1]};
    for (int p = 0; p < 2; ++p)
        if (g_mod_controller_mode_override[p] >= 0)
            mode[p] = g_mod_controller_mode_override[p];
    if (g_force_digital_pads)
        sio_set_multitap_analog(0);

    // The players' records and the ports' first profiles.
    controller_deadzone = run.global_deadzone < 0 ? 3277 : clamp_deadzone(run.global_deadzone);
    // controller_deadzone must already be set, because a player whose own dead zone is negative
    // inherits it. With a global of 3277, -1 becomes 3277 and 40000 becomes 32767. Any mode other
    // than 2 is stored as 1.
    for (int p = 0; p < 2; ++p) {
        PlayerInput &player = g_players[p];
        player_input_set_device(player, run.pad_device[p].c_str());
        player.mode = mode[p] == 2 ? 2 : 1;
        player.deadzone = run.pad_deadzone[p] < 0 ? controller_deadzone : clamp_deadzone(run.pad_deadzone[p]);
        player.preferred_instance = -1;
    }
    // In a netplay session the pads are set up by the session call, and the early return keeps the
    // local devices from overwriting them.
    if (run.net.enabled) {
        sio_netplay_canonicalize_session_pads();
        return;
    }
    for (int p = 0; p < 2; ++p) {
        const PlayerInput &player = g_players[p];
        // Port 1 also counts as connected under the developer's any-input option, even with no
        // device assigned.
        const bool connected = (p == 0 && dev_any_input_enabled()) || player.source != PLAYER_SOURCE_NONE;
        const int m = effective_player_mode_for_sio(player, p);
        sio_set_pad_connected(p, connected ? 1 : 0);
        // The four 128 bytes centre both sticks until real input is sampled.
        sio_set_pad_analog(p, m == 1 ? 1 : 0, 128, 128, 128, 128);
        sio_set_pad_config_capable(p, m != 2 ? 1 : 0);
    }
}

void startup_load_keymap(const StartupRun &run)
{
    // Hotkeys: config.ini beside the program, else in the working folder.
    const std::filesystem::path beside = exe_dir_from_argv(run.argv0) / "config.ini";
    // A folder named config.ini fails the regular-file test, so the search goes on to the working
    // folder and finally to a null path.
    if (regular_file(beside))
        host_keymap_load(beside.c_str());
    else if (regular_file("config.ini"))
        host_keymap_load("config.ini");
    else
        host_keymap_load(nullptr);
}
