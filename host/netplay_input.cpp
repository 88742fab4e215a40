#include "host/netplay_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/crash_trace.h"
#include "host/host_events.h"
#include "host/input_map.h"
#include "host/keybinds.h"
#include "host/present_cadence.h"
#include "host/sdl_layer.h"
#include "host/startup_run.h"
#include "host/vblank.h"
#include "machine/sio.h"
#include "runtime/psx_runloop.h"
#include "state/rewind.h"
#include "state/savestate.h"

const char *g_netplay_exit_reason_text = nullptr;
int g_netplay_from_lobby = 0;
ModRumble g_mod_rumble[2] = {};
uint32_t g_rumble_vblank = 0;

namespace {
int s_rumble_trace = -1;

bool rumble_trace()
{
    if (s_rumble_trace < 0) {
        const char *v = std::getenv("PSX_RUMBLE_TRACE");
        s_rumble_trace = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return s_rumble_trace == 1;
}
} // namespace

void netplay_soft_exit(const char *reason)
{
    const char *r = reason ? reason : "";
    g_netplay_exit_reason_text = netplay_exit_reason_text(r);
    psx_crash_trace_set_exit_origin(r);
    if (g_netplay_vsync_forced_off) {
        g_netplay_vsync_forced_off = 0;
        apply_present_cadence();
    }
    psx_netplay_shutdown();
    if (g_netplay_from_lobby) {
        std::printf("korvantel: netplay ended (%s) \xE2\x80\x94 returning to lobby\n", r);
        std::fflush(stdout);
        psx_request_return_to_lobby();
        return;
    }
    if (g_netplay_exit_reason_text)
        std::fprintf(stderr, "korvantel: %s\n", g_netplay_exit_reason_text);
    shutdown_runtime();
    std::fflush(stdout);
    std::exit(0);
}

bool netplay_sdl_start_held(int slot)
{
    if (slot < 0 || slot > 1)
        return false;
    const PlayerInput &p = g_players[slot];
    if (p.source == PLAYER_SOURCE_GAMEPAD)
        return p.gamepad && sdl_layer_gamepad_button(p.gamepad, 6);
    if (p.source == PLAYER_SOURCE_KEYBOARD)
        return (psx_keybinds_pad_word(sdl_layer_keyboard_state(), slot + 1) & 0x0008) == 0;
    return false;
}

int psx_mod_set_controller_mode_override(unsigned player, unsigned mode)
{
    if (player <= 1 && (mode == 1 || mode == 2)) {
        g_mod_controller_mode_override[player] = (int32_t)mode;
        return 1;
    }
    std::fprintf(stderr, "korvantel: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
    return 0;
}

int psx_mod_set_controller_presentation_policy(unsigned player, PsxModControllerPolicyFn fn, unsigned initial_mode,
                                               int config_capable)
{
    if (player <= 1 && fn && (initial_mode == 1 || initial_mode == 2)) {
        g_mod_controller_policy[player] = ModControllerPolicy{fn, initial_mode, config_capable != 0 ? 1u : 0u};
        return 1;
    }
    std::fprintf(stderr, "korvantel: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                 player, initial_mode);
    return 0;
}

int psx_mod_allow_direct_shortcut(unsigned index)
{
    if (index > 3)
        return 0;
    g_direct_shortcut_allowed |= 1u << index;
    return 1;
}

int psx_mod_set_host_rumble(unsigned player, int small_on, unsigned large)
{
    if (player > 1)
        return 0;
    unsigned record = player;
    if (psx_netplay_active()) {
        if (psx_netplay_is_resimulating() || (int)player != psx_netplay_local_port())
            return 1;
        record = psx_netplay_input_player() == 1 ? 1 : 0;
    }
    ModRumble &r = g_mod_rumble[record];
    r.small_on = small_on != 0;
    r.active = 1;
    r.large = (uint8_t)(large > 255 ? 255 : large);
    r.stamp = g_rumble_vblank;
    return 1;
}

int psx_mod_set_rewind_blocked(int blocked) { return psx_rewind_set_title_blocked(blocked); }

int psx_mod_set_savestate_blocked(int blocked) { return savestate_set_title_blocked(blocked); }

int psx_mod_read_local_pad_sticks(unsigned player, uint8_t out[4])
{
    if (!out)
        return 0;
    std::memset(out, 0x80, 4);
    if (psx_netplay_active() || psx_netplay_is_resimulating() || player > 1)
        return 0;
    const PlayerInput &p = g_players[player];
    const uint8_t *keys = sdl_layer_keyboard_state();
    if (p.source == PLAYER_SOURCE_KEYBOARD) {
        psx_keybinds_sticks(keys, (int)player + 1, out);
        return 1;
    }
    if (p.source == PLAYER_SOURCE_GAMEPAD && p.gamepad) {
        pad_sticks_for(p, out);
        return 1;
    }
    if (player == 0 && dev_any_input_enabled()) {
        psx_keybinds_sticks(keys, 1, out);
        dev_any_controller_sticks(out);
        return 1;
    }
    return 0;
}

void mod_input_reset_for_boot()
{
    g_mod_controller_mode_override[0] = g_mod_controller_mode_override[1] = -1;
    g_mod_controller_policy[0] = g_mod_controller_policy[1] = ModControllerPolicy{nullptr, 1, 0};
    g_direct_shortcut_allowed = 0;
    g_p1_claimed_buttons = g_p1_claim_latched = 0;
    psx_rewind_set_title_blocked(0);
    savestate_set_title_blocked(0);
}

void controller_rumble_step()
{
    const bool trace = rumble_trace();
    if (g_headless && !trace)
        return;
    ++g_rumble_vblank;
    for (int port = 0; port < 2; ++port) {
        uint8_t small = 0, large = 0;
        sio_get_pad_rumble(port, &small, &large);
        const ModRumble &mod = g_mod_rumble[port];
        if (mod.active && g_rumble_vblank - mod.stamp <= 7u) {
            if (mod.small_on && small == 0)
                small = 255;
            if (mod.large > large)
                large = mod.large;
        }
        PlayerInput &p = g_players[port];
        const bool same = p.rumble_sent && small == p.rumble_small && large == p.rumble_large;
        if (p.gamepad) {
            if (!same || small || large) {
                const uint32_t duration = (small || large) ? 100u : 0u;
                if (!sdl_layer_gamepad_rumble(p.gamepad, (uint16_t)(large * 257), small ? 0xFFFF : 0, duration) &&
                    !p.rumble_error_logged) {
                    p.rumble_error_logged = 1;
                    std::fprintf(stderr, "korvantel runtime: controller for slot %d rejected rumble: %s\n", port + 1,
                                 sdl_layer_error());
                }
                if (trace && !same)
                    std::printf("korvantel rumble: slot=%d small=%u large=%u\n", port, small, large);
            }
        } else if (trace && !same) {
            std::printf("korvantel rumble: slot=%d small=%u large=%u host=none\n", port, small, large);
        }
        p.rumble_small = small;
        p.rumble_large = large;
        p.rumble_sent = 1;
    }
}
