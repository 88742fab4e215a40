/*
 * Drains the host's event queue and turns it into shortcuts, device changes and the end of the
 * run. drain_host_events offers each event to the local mouse first, then sends key presses to the
 * shortcut handler and gamepad arrivals and removals to refresh_player_devices, which decides the
 * pad each slot holds and the pad type the game sees. A false result means that netplay ended and
 * draining stopped there. The shortcuts act on globals shared with the window, save-state menu and
 * fast-forward code.
 */
#include "host/host_events.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>

#include "diag/crash_trace.h"
#include "disc/cdrom.h"
#include "gpu/gl/gl_renderer.h"
#include "host/fast_forward.h"
#include "host/frame_diag.h"
#include "host/game_window.h"
#include "host/host_keymap.h"
#include "host/local_mouse.h"
#include "host/netplay.h"
#include "host/netplay_input.h"
#include "host/osd.h"
#include "host/pad_ext.h"
#include "host/pad_sampling.h"
#include "host/savestate_menu.h"
#include "host/sdl_layer.h"
#include "host/startup_run.h"
#include "host/video_state.h"
#include "machine/sio.h"
#include "state/rewind.h"
#include "state/savestate.h"

namespace {

int s_dev_input = -1;           // -1 not yet read

// Lower case, since they are searched for anywhere in the lowercased controller name.
const char *const k_wheel_tokens[] = {"wheel", "g29",  "g920",       "g923",         "g27",
                                      "g25",   "driving force", "t150", "t300",        "t500",
                                      "t248",  "tx racing", "thrustmaster", "fanatec", "moza"};

// Stops a running rumble while the handle is still open. The source, device GUID and preferred
// instance are kept, so refresh_player_devices can find the same pad again.
void close_player_gamepad(PlayerInput &p)
{
    if (p.gamepad) {
        if (p.rumble_small || p.rumble_large)
            sdl_layer_gamepad_rumble(p.gamepad, 0, 0, 0);
        sdl_layer_gamepad_close(p.gamepad);
    }
    p.gamepad = nullptr;
    p.instance_id = -1;
    p.rumble_small = p.rumble_large = p.rumble_sent = p.rumble_error_logged = 0;
    p.is_wheel = 0;
}

void fullscreen_toggle()
{
    // Either fullscreen mode goes back to windowed; from windowed the configured mode is used, or
    // borderless when g_fullscreen is 0.
    int rc;
    if (s_window_fullscreen.mode != 0)
        rc = psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, 0);
    else
        rc = psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, g_fullscreen ? g_fullscreen : 1);
    if (rc != 0)
        host_osd_push("Fullscreen change failed", 1500);
    else
        host_osd_push(s_window_fullscreen.mode != 0 ? "Fullscreen" : "Windowed", 1500);
}

void fps_readout_toggle()
{
    // The first use takes the starting state from the environment and then flips it: with the
    // variable at 1, the first press turns the readout off.
    if (s_fps_telemetry_enabled < 0) {
        const char *v = std::getenv("PSX_FPS_TELEMETRY");
        s_fps_telemetry_enabled = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    s_fps_telemetry_enabled = !s_fps_telemetry_enabled;
    s_fps_last_time = 0.0;
    s_fps_last_frame = 0;
    if (!s_fps_telemetry_enabled) {
        if (sdl_window && !s_fps_base_title.empty())
            SDL_SetWindowTitle(sdl_window, s_fps_base_title.c_str());
        host_osd_set_status(nullptr);
        host_osd_push("FPS readout off", 1500);
    } else {
        host_osd_push("FPS readout on", 1500);
    }
    s_fps_base_title.clear();
}

// The key that completes a shortcut is the shortcut's, not the game's:
// kept from the pads until it is let go.
void keep_shortcut_key_from_pads(const SdlLayerEvent &e)
{
    // HOST_KEY_TURBO is left out, so its key is not held back here. One match is enough, because
    // the hold is by scancode.
    for (int action = 0; action < HOST_KEY_ACTIONS; ++action)
        if (action != HOST_KEY_TURBO && host_keymap_match_event(action, e.key, e.scancode, (int)e.mods)) {
            pad_sampling_keep_key_from_pads(e.scancode);
            return;
        }
}

// Ctrl+C: the lid opens and closes on the same disc; the message on the
// screen is the answer.
void reinsert_disc()
{
    debug_force_cd_reinsert();
    host_osd_push("CD reinsert", 1500);
}

// The key-down hotkeys; false when netplay ended here.
bool handle_key_down(const SdlLayerEvent &e)
{
    const int k = e.key, s = e.scancode, m = (int)e.mods;
    const bool ctrl_c = k == 'c' && (m & 0xC0);
    // A held key repeats only the volume steps, the disc reinsert and the netplay exit. The
    // toggles below act on the first press alone; otherwise holding a key would flip them back and
    // forth.
    if (e.repeat) {
        if (k == 27 && psx_netplay_active()) {
            netplay_soft_exit("netplay_escape");
            return false;
        }
        if (ctrl_c) {
            reinsert_disc();
        } else if (host_keymap_match_event(HOST_KEY_VOLUME_UP, k, s, m)) {
            host_volume_adjust(5);
        } else if (host_keymap_match_event(HOST_KEY_VOLUME_DOWN, k, s, m)) {
            host_volume_adjust(-5);
        }
        return true;
    }
    if (k == 27 && psx_netplay_active()) {
        netplay_soft_exit("netplay_escape");
        return false;
    }
    // The key is held back before its action runs. In the chain below the first match wins, so a
    // key bound to two actions performs only the earlier one.
    keep_shortcut_key_from_pads(e);
    if (host_keymap_match_event(HOST_KEY_REWIND, k, s, m)) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
    } else if (host_keymap_match_event(HOST_KEY_SAVE_STATE_MENU, k, s, m)) {
        psx_local_mouse_reset();
        if (!psx_rewind_is_open()) {
            if (savestate_menu_open) {
                savestate_menu_open = 0;
                psx_savestate_menu_set_state(0, savestate_menu_slot);
                host_osd_push("Save states closed", 800);
            } else {
                savestate_menu_open_key = k;
                savestate_menu_open = 1;
                savestate_menu_ignore_toggle_release = 1;
                psx_savestate_menu_set_state(1, savestate_menu_slot);
            }
        }
    } else if (ctrl_c) {
        reinsert_disc();
    } else if (host_keymap_match_event(HOST_KEY_TURBO_TOGGLE, k, s, m)) {
        fast_forward_toggle_flip();
    } else if (host_keymap_match_event(HOST_KEY_CAPTURE_MARK, k, s, m)) {
        host_osd_push("Capture mark needs a debug-tools build", 2000);
    } else if (host_keymap_match_event(HOST_KEY_DISPLAY_PERF, k, s, m)) {
        fps_readout_toggle();
    } else if (host_keymap_match_event(HOST_KEY_SCANLINES, k, s, m)) {
        g_video_scanlines = g_video_scanlines ? 0 : 1;
        gl_renderer_set_scanlines(g_video_scanlines ? 1 : 0, g_video_scanline_strength);
        char msg[32];
        std::snprintf(msg, sizeof msg, "Scanlines %s", g_video_scanlines ? "on" : "off");
        host_osd_push(msg, 1200);
    } else if (host_keymap_match_event(HOST_KEY_VOLUME_UP, k, s, m)) {
        host_volume_adjust(5);
    } else if (host_keymap_match_event(HOST_KEY_VOLUME_DOWN, k, s, m)) {
        host_volume_adjust(-5);
    } else if (host_keymap_match_event(HOST_KEY_FULLSCREEN, k, s, m)) {
        fullscreen_toggle();
    }
    return true;
}

} // namespace

std::string trim_copy(const std::string &s)
{
    const char *ws = " \t\n\v\f\r";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos)
        return std::string();
    const size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

bool psx_controller_name_is_wheel(const char *name)
{
    if (!name || !*name)
        return false;
    std::string lower(name);
    for (char &c : lower)
        c = (char)std::tolower((unsigned char)c);
    for (const char *t : k_wheel_tokens)
        if (lower.find(t) != std::string::npos)
            return true;
    return false;
}

bool dev_any_input_enabled()
{
    // Read once and cached: " Yes " turns it on, while "2" or an unset variable leaves it off.
    if (s_dev_input < 0) {
        const char *v = std::getenv("PSX_DEV_INPUT");
        std::string t = v ? trim_copy(v) : std::string();
        for (char &c : t)
            c = (char)std::tolower((unsigned char)c);
        s_dev_input = (t == "1" || t == "true" || t == "yes" || t == "on") ? 1 : 0;
    }
    return s_dev_input == 1;
}

void host_events_reset_env_cache()
{
    // -1 marks both as unread, so the next use looks at the environment again. This also drops a
    // readout state set by the hotkey.
    s_dev_input = -1;
    s_fps_telemetry_enabled = -1;
}

void player_devices_close_all()
{
    for (PlayerInput &p : g_players)
        close_player_gamepad(p);
}

// Works in three steps per slot: keep or close the present pad, look for a new one if needed, then
// set the pad type. Thanks to the first step, plugging in another pad does not reopen one that
// still fits.
void refresh_player_devices()
{
    psx_local_mouse_reset();
    const bool netplay = psx_netplay_active() != 0;
    for (int slot = 0; slot < 2; ++slot) {
        PlayerInput &me = g_players[slot];
        const PlayerInput &other = g_players[slot ^ 1];
        bool scan = false;
        if (me.gamepad) {
            bool keep = false;
            if (me.source == PLAYER_SOURCE_GAMEPAD && sdl_layer_gamepad_connected(me.gamepad)) {
                char guid[SDL_LAYER_GUID_CHARS];
                keep = !me.device[0] || !sdl_layer_gamepad_guid(me.gamepad, guid) || std::strcmp(guid, me.device) == 0;
            }
            if (!keep) {
                close_player_gamepad(me);
                // A slot switched to another source loses its pad without looking for a new one.
                scan = me.source == PLAYER_SOURCE_GAMEPAD;
            }
        } else if (me.source != PLAYER_SOURCE_GAMEPAD) {
            // Clears a leftover wheel flag, which would otherwise choose the pad type below.
            me.rumble_small = me.rumble_large = me.rumble_sent = me.rumble_error_logged = 0;
            me.is_wheel = 0;
        } else {
            scan = true;
        }
        if (scan) {
            int32_t ids[32];
            const int n = sdl_layer_gamepad_ids(ids, 32);
            int chosen = -1, exact = -1, first = -1;
            for (int i = 0; i < n && chosen < 0; ++i) {
                const int32_t o = ids[i];
                char g[SDL_LAYER_GUID_CHARS];
                sdl_layer_joystick_guid_for_id(o, g);
                // Pads are not shared: one open in the other slot is skipped, and so is one the
                // other slot prefers, unless this slot prefers it too.
                if (other.gamepad && other.instance_id == o)
                    continue;
                if (other.source == PLAYER_SOURCE_GAMEPAD && o == other.preferred_instance &&
                    o != me.preferred_instance)
                    continue;
                // An instance number alone is not enough: if its GUID differs from the wanted one,
                // the pad is only a last-resort candidate.
                if (o == me.preferred_instance) {
                    if (!me.device[0] || std::strcmp(me.device, g) == 0)
                        chosen = i;
                    else if (first < 0)
                        first = i;
                    continue;
                }
                if (exact < 0 && me.device[0] && std::strcmp(me.device, g) == 0)
                    exact = i;
                if (first < 0)
                    first = i;
            }
            // The order is preferred instance, same GUID, first free pad. With ids 4, 7 and 9,
            // where 7 is preferred but has another GUID and 9 has the wanted one, first is 0 and
            // exact is 2, so 9 is opened.
            if (chosen < 0)
                chosen = exact >= 0 ? exact : first;
            if (chosen >= 0) {
                SDL_Gamepad *pad = sdl_layer_gamepad_open(ids[chosen]);
                if (pad) {
                    me.gamepad = pad;
                    // Whatever was opened becomes the slot's preference, so even a fallback pad is
                    // looked for first next time.
                    me.instance_id = me.preferred_instance = sdl_layer_gamepad_id(pad);
                    char g[SDL_LAYER_GUID_CHARS];
                    sdl_layer_gamepad_guid(pad, g);
                    std::snprintf(me.device, sizeof me.device, "%s", g);
                    const char *name = sdl_layer_gamepad_name(pad);
                    if (!name)
                        name = "(unnamed)";
                    me.is_wheel = psx_controller_name_is_wheel(name) ? 1 : 0;
                    std::printf("korvantel runtime: opened controller for slot %d (instance %d): %s\n", slot + 1,
                                me.instance_id, name);
                    if (me.is_wheel)
                        std::printf("korvantel runtime: steering wheel detected for slot %d; using JogCon SIO "
                                    "input\n",
                                    slot + 1);
                    me.rumble_sent = me.rumble_error_logged = 0;
                }
            }
        }
        // During netplay the pad profile and type are left untouched; only the devices are
        // reassigned.
        if (netplay)
            continue;
        const int m = assert_sio_pad_profile(slot, false);
        // A mod's type of 0 or more wins; a negative one leaves the choice to the device: 2 for a
        // wheel, 1 when the profile call returned 1, else 0. Types 1 and 2 also mark the pad as
        // config capable.
        int t = mod_pad_transform_initial_type((unsigned)slot);
        if (t < 0) {
            if (me.is_wheel) {
                t = 2;
                sio_set_pad_config_capable(slot, 1);
            } else if (m == 1) {
                t = 1;
                sio_set_pad_config_capable(slot, 1);
            } else {
                t = 0;
            }
        } else if (t == 1 || t == 2) {
            sio_set_pad_config_capable(slot, 1);
        }
        sio_set_pad_type(slot, t, 0x80, 0x80, 0x80, 0x80);
    }
}

bool drain_host_events()
{
    SdlLayerEvent e;
    while (sdl_layer_poll_event(&e)) {
        if (psx_local_mouse_event(e))
            continue;
        switch (e.kind) {
        case SDL_LAYER_EV_QUIT:
            // Closing the window during netplay leaves the session; the process is not ended here.
            if (psx_netplay_active()) {
                netplay_soft_exit("sdl_window_close");
                return false;
            }
            psx_crash_trace_set_exit_origin("sdl_window_close");
            startup_end_process(0);
        case SDL_LAYER_EV_GAMEPAD_ADDED:
            refresh_player_devices();
            break;
        case SDL_LAYER_EV_GAMEPAD_REMOVED:
            // Removals of unrelated devices are ignored. Otherwise the players' pads are closed
            // and the slots filled again; their kept preferences lead a remaining pad back to its
            // slot.
            if (e.id == g_players[0].instance_id || e.id == g_players[1].instance_id) {
                player_devices_close_all();
                refresh_player_devices();
            }
            break;
        case SDL_LAYER_EV_KEY_DOWN:
            if (!handle_key_down(e))
                return false;
            break;
        case SDL_LAYER_EV_KEY_UP:
            // The key that opened the save-state menu, let go before the
            // menu's loop ran: its next press closes the menu again.
            if (savestate_menu_open && savestate_menu_open_key && e.key == savestate_menu_open_key)
                savestate_menu_open_key = 0;
            break;
        default:
            break;
        }
    }
    return true;
}

void host_events_keep_queued_shortcut_keys()
{
    // At most 32 queued presses are looked at, and no shortcut runs here. Repeats are skipped, as
    // in handle_key_down, which returns before this step for them.
    SdlLayerEvent queued[32];
    const int n = sdl_layer_peek_key_downs(queued, 32);
    for (int i = 0; i < n; ++i)
        if (!queued[i].repeat)
            keep_shortcut_key_from_pads(queued[i]);
}

void fast_forward_toggle_flip()
{
    g_manual_turbo_latched = !g_manual_turbo_latched;
    if (!g_manual_turbo_latched) {
        host_osd_push("Fast forward: off", 900);
        return;
    }
    const int speed = fast_forward_speed();
    char msg[48];
    // A negative speed is shown as max; 4 gives "Fast forward: 4x (locked)".
    if (speed < 0)
        std::snprintf(msg, sizeof msg, "Fast forward: max (locked)");
    else
        std::snprintf(msg, sizeof msg, "Fast forward: %dx (locked)", speed);
    host_osd_push(msg, 900);
}
