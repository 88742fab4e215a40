/*
 * Holds the emulation thread until the netplay session admits the next frame, and carries pad
 * settings and rumble between mods and the host's controllers. While it waits, the barrier pumps
 * the network, stages a local pad sample when one is wanted, watches for timeouts and window
 * events, and polls for admission. Endings it detects go through the soft exit, which either
 * requests a return to the lobby or terminates the process. The mod entry points only record
 * wishes in shared globals. Sample capture and the rumble step read those later, and the boot
 * reset clears the policies and blocks.
 */
#include "host/netplay_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag/crash_trace.h"
#include "host/host_events.h"
#include "host/input_map.h"
#include "host/keybinds.h"
#include "host/frame_present.h"
#include "host/game_window.h"
#include "host/lobby.h"
#include "host/local_mouse.h"
#include "host/pad_ext.h"
#include "host/present_cadence.h"
#include "host/sdl_layer.h"
#include "host/startup_run.h"
#include "host/vblank.h"
#include "machine/sio.h"
#include "mods/mod_runtime.h"
#include "platform/clock.h"
#include "render/frame_pacer.h"
#include "state/rollback.h"
#include "runtime/psx_runloop.h"
#include "state/rewind.h"
#include "state/savestate.h"

// Replaced by each soft exit; null when the reason id has no message.
const char *g_netplay_exit_reason_text = nullptr;
// Decides how a soft exit ends: nonzero returns to the lobby, zero leaves the process.
int g_netplay_from_lobby = 0;
// Indexed like g_players, so during netplay the index is the local input player and not the
// session seat.
ModRumble g_mod_rumble[2] = {};
uint32_t g_rumble_vblank = 0;

namespace {
// In these cached switches -1 means the environment has not been read yet.
int s_rumble_trace = -1;
int s_np_timing_enabled = -1;
// Nanosecond totals, gathered only while timing is on. Guest time runs from the end of one
// admission to the start of the next barrier; admit time is spent inside the barrier.
uint64_t s_np_timing_frames = 0, s_np_guest_ticks = 0, s_np_admit_ticks = 0, s_np_last_admit_end = 0;
int s_admit_stall_ms = -1;
// Keeps a desync that stalls many turns to one printed line; the next admission arms it again.
bool s_desync_logged = false;

// Only the first character counts: unset, empty or anything starting with "0" is off, so "01" is
// off as well.
bool np_timing()
{
    if (s_np_timing_enabled < 0) {
        const char *v = std::getenv("PSX_NETPLAY_TIMING");
        s_np_timing_enabled = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return s_np_timing_enabled == 1;
}

int admit_stall_ms()
{
    if (s_admit_stall_ms < 0) {
        const char *v = std::getenv("PSX_NET_ADMIT_STALL_MS");
        const long ms = v ? std::strtol(v, nullptr, 10) : 0;
        // A value outside 2000..600000 is replaced, not clamped: "1500" gives 20000, while "30000"
        // is kept.
        s_admit_stall_ms = (ms >= 2000 && ms <= 600000) ? (int)ms : 20000;
    }
    return s_admit_stall_ms;
}

// The local pad staged for the session (word -1: captured from the devices).
void capture_local_human_pad(int word, PsxNetPad &pad, bool window)
{
    const PlayerInput &p1 = g_players[0];
    bool from_gamepad = false;
    int slot_used = 0;
    // Three sources: the devices when there is a window, a neutral analog pad when there is none,
    // or the pad word passed in by the caller.
    if (word == -1 && window) {
        const int slot = psx_netplay_input_player() == 1 ? 1 : 0;
        int port = psx_netplay_local_slot();
        // Without a seat in the session, the port falls back to the input player's own slot.
        if (port < 0)
            port = slot;
        int first = 1;
        // The configured input player is tried first, then the other one. If neither yields a
        // sample, a centred analog pad with nothing pressed is used, so there is always something
        // to stage.
        if (!capture_pad_slot_exclusive(slot, &pad, port)) {
            first = 0;
            if (!capture_pad_slot_exclusive(slot ^ 1, &pad, port))
                pad = PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
        }
        slot_used = first ? slot : slot ^ 1;
        from_gamepad = g_players[slot_used].source == PLAYER_SOURCE_GAMEPAD && g_players[slot_used].gamepad;
        psx_netplay_normalize_pad(&pad);
        psx_netplay_pad_trace_dev(first ? 0u : 1u, &pad);
        if (psx_start_bisect_enabled())
            psx_start_bisect_log("cap", (int)psx_netplay_sim_tick(), netplay_sdl_start_held(slot_used) ? 1 : 0,
                                 !(pad.buttons & 0x0008), -1, -1, 0, psx_netplay_rb_tip_holding(),
                                 psx_netplay_rb_is_resimulating());
    } else if (word == -1 && !window) {
        pad = PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    } else {
        const uint16_t w = (uint16_t)(word == -1 ? 0xFFFF : word);
        // A player without a source counts as analog when any-device input is on; otherwise the
        // configured mode stands.
        int mode = (p1.source == PLAYER_SOURCE_NONE && dev_any_input_enabled()) ? 1 : (int)p1.mode;
        // A policy set by a mod may override the mode here too. It is shown centred sticks because
        // a bare pad word carries none.
        if (g_mod_controller_policy[0].callback) {
            const uint8_t centre[4] = {0x80, 0x80, 0x80, 0x80};
            mode = controller_policy_resolve_mode(0, 1, mode, PadSources{0, 0, 0}, p1, w, centre);
        }
        pad = PsxNetPad{w, {0x80, 0x80, 0x80, 0x80}, 0, 1};
        if (mode == 1) {
            pad.type = p1.is_wheel ? 2 : 1;
            // In analog mode the active-low d-pad bits also drive the left stick: 0xFFDF (right)
            // gives axis 0 = 255. Right wins over left and down over up, so 0xFF5F, with both
            // right and left held, also gives 255.
            pad.axis[0] = !(w & 0x20) ? 255 : !(w & 0x80) ? 0 : 0x80;
            pad.axis[1] = !(w & 0x40) ? 255 : !(w & 0x10) ? 0 : 0x80;
        } else {
            pad.type = p1.is_wheel ? 2 : 0;
        }
    }
    const int local = psx_netplay_local_slot();
    // The mod transform runs before staging, so the session receives the transformed pad.
    // Spectators and seats other than 0 and 1 are left out.
    if (KorvantelV4::mod_runtime_netplay_input_active() && !psx_netplay_is_spectator() && (local == 0 || local == 1)) {
        PSXModPadFrame frame{44, (uint32_t)local, pad.buttons, pad.axis[0], pad.axis[1], pad.axis[2], pad.axis[3],
                             pad.type, 0, 0, 0};
        // The host extras stay zero unless the sample really came from a gamepad.
        if (from_gamepad)
            pad_ext_frontend_callbacks()->host_extras(nullptr, (unsigned)slot_used, &frame.host_flags,
                                                      &frame.host_l2, &frame.host_r2);
        PSXModPadOutput out{};
        // On any other result the captured sample stays as it was.
        if (mod_pad_transform_run((unsigned)local, &frame, nullptr, &out) == 1) {
            pad.buttons = (uint16_t)out.buttons;
            pad.type = (uint8_t)out.type;
            // PsxNetPad keeps NeGcon axes as twist, I, II, L, while the transform numbers its
            // analog outputs differently, hence the crossed order. Copying them straight through
            // would swap the buttons.
            if (out.type == 3) {
                pad.axis[0] = (uint8_t)out.ax0;
                pad.axis[1] = (uint8_t)out.analog_3;
                pad.axis[2] = (uint8_t)out.analog_1;
                pad.axis[3] = (uint8_t)out.analog_2;
            } else if (out.type == 0) {
                // A digital result drops whatever axes the transform wrote.
                std::memset(pad.axis, 0x80, 4);
            } else {
                pad.axis[0] = (uint8_t)out.ax0;
                pad.axis[1] = (uint8_t)out.ax1;
                pad.axis[2] = (uint8_t)out.ax2;
                pad.axis[3] = (uint8_t)out.ax3;
            }
        }
    }
}

bool rumble_trace()
{
    if (s_rumble_trace < 0) {
        const char *v = std::getenv("PSX_RUMBLE_TRACE");
        s_rumble_trace = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return s_rumble_trace == 1;
}
} // namespace

// Returns only for a session that came from the lobby, with the return already requested;
// otherwise it ends the process with status 0. Callers in a loop must therefore check the request
// and leave, since the session has been shut down. A null reason is treated as an empty id.
void netplay_soft_exit(const char *reason)
{
    const char *r = reason ? reason : "";
    g_netplay_exit_reason_text = netplay_exit_reason_text(r);
    psx_crash_trace_set_exit_origin(r);
    // Restores the presentation cadence if netplay had forced vsync off; clearing the flag first
    // keeps a later exit from doing it again.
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

// A word of -1 asks for the real devices; any other value is staged as the pad word. The function
// returns both on admission and on a requested return to the lobby, with no result to tell them
// apart, so the caller has to look at the request itself.
void netplay_barrier_admit(int word)
{
    sdl_layer_pump_events();
    sdl_layer_flush_quit_events();
    const bool window = sdl_window != nullptr;
    const uint32_t start = (uint32_t)sdl_layer_ticks_ms();
    const bool timing = np_timing();
    uint64_t t0 = 0;
    if (timing) {
        t0 = platform_clock_ns();
        // The first barrier has no earlier admission to measure from, so it adds no guest time.
        if (s_np_last_admit_end && t0 >= s_np_last_admit_end) {
            ++s_np_timing_frames;
            s_np_guest_ticks += t0 - s_np_last_admit_end;
        }
    }
    // Every break below ends at the matching call after the loop, so a new way out must not return
    // directly and leave the heartbeat paused.
    freeze_heartbeat_set_paused(1);
    bool first = true;
    uint32_t last_advance = start, last_message = start;
    bool messaged = false;
    std::string last_stall;
    for (;;) {
        const uint32_t now = (uint32_t)sdl_layer_ticks_ms();
        const int running = psx_netplay_is_running();
        psx_netplay_pump();
        // Touched on the first turn only, so the wait itself does not keep renewing it.
        if (first)
            psx_netplay_touch_peer_liveness();
        char stall[96] = "";
        int sim = 0, lead = 0;
        psx_netplay_admit_wait_info(stall, sizeof stall, &sim, &lead);
        // Progress means that the stall text changed. Each change restarts the admit timeout, and
        // so does the first turn of a running session.
        if (running && (first || last_stall != stall)) {
            last_advance = now;
            last_stall = stall;
        }
        first = false;

        // Ends of the session.
        if (psx_netplay_peer_disconnected()) {
            netplay_soft_exit("netplay_peer_disconnect");
            if (psx_return_to_lobby_requested())
                break;
        }
        // The mismatch must have lasted 3000 ms, so a brief one does not end the match.
        if (netplay_boot_mismatch_final(psx_netplay_rb_boot_dig0_mismatch_since_ms(), (uint32_t)psx_host_mono_ms(),
                                        3000)) {
            std::printf("korvantel: netplay boot digest mismatch held %u ms \xE2\x80\x94 returning to lobby\n", 3000u);
            netplay_soft_exit("netplay_boot_mismatch");
            if (psx_return_to_lobby_requested())
                break;
        }
        if (psx_netplay_consume_load_apply_failed()) {
            netplay_soft_exit("netplay_load_failed");
            if (psx_return_to_lobby_requested())
                break;
        }
        const char *stall_text = stall[0] ? stall : "?";
        const uint32_t waited = now - start;
        // One fprintf serves all three formats, so each must take sim, stall and lead in that
        // order and with those types.
        const char *timeout_line = nullptr, *timeout_reason = nullptr;
        // The load barrier and the linking phase are limited by the whole wait, expiring at 90000
        // ms. A running session is limited by time without progress: with the default 20000, a
        // stall text that changes every 5 seconds never expires. The subtractions are unsigned and
        // survive a wrap of the millisecond counter.
        if (psx_netplay_in_load_barrier() && waited > 89999) {
            timeout_line = "korvantel: netplay state barrier timeout sim=%u stall=%s lead=%d \xE2\x80\x94 returning to lobby\n";
            timeout_reason = "netplay_load_stall";
        } else if (!running && waited > 89999) {
            timeout_line = "korvantel: netplay link stall timeout sim=%u stall=%s lead=%d \xE2\x80\x94 returning to lobby\n";
            timeout_reason = "netplay_link_stall";
        } else if (running && !psx_netplay_in_load_barrier() && now - last_advance >= (uint32_t)admit_stall_ms()) {
            timeout_line = "korvantel: netplay admit stall timeout sim=%u stall=%s lead=%d \xE2\x80\x94 returning to lobby\n";
            timeout_reason = "netplay_admit_stall";
        }
        if (timeout_line) {
            std::fprintf(stderr, timeout_line, (unsigned)sim, stall_text, lead);
            netplay_soft_exit(timeout_reason);
            if (psx_return_to_lobby_requested())
                break;
        } else if (!messaged || now - last_message > 1999) {
            messaged = true;
            last_message = now;
            // Shows the time without progress for a running session, but the whole wait while
            // still linking.
            const unsigned long long ms = running ? now - last_advance : waited;
            std::fprintf(stderr, "korvantel: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n",
                         (unsigned)sim, stall_text, lead, ms, running ? "" : ", linking");
            if (!running) {
                char diag[321] = "";
                psx_netplay_link_diag(diag, sizeof diag);
                std::fprintf(stderr, "korvantel: netplay link not up: %s\n", diag);
            }
        }
        psx_lobby_pump();

        uint32_t tick = 0;
        uint16_t local_word = 0, remote_word = 0;
        bool built = false;
        // A desynced session gets no new sample; the loop idles 16 ms a turn and goes on handling
        // timeouts and events.
        if (psx_netplay_input_desync(&tick, &local_word, &remote_word)) {
            if (!s_desync_logged) {
                s_desync_logged = true;
                std::printf("korvantel: netplay INPUT desync tick=%u local=%08x remote=%08x \xE2\x80\x94 stalled\n", tick,
                            (unsigned)local_word, (unsigned)remote_word);
                std::fflush(stdout);
            }
            platform_sleep_ns(16000000ull);
        } else if (psx_netplay_needs_local_sample() ||
                   (psx_netplay_rb_tip_holding() && !psx_start_bisect_no_tiphold_capture())) {
            // A held tip also gets fresh samples, even when the engine has not asked for one,
            // unless the trace switch turns that off.
            PsxNetPad pad{};
            capture_local_human_pad(word, pad, window);
            const int slot = psx_netplay_local_slot();
            psx_netplay_stage_local(slot < 0 ? 0u : (unsigned)slot, &pad);
            built = true;
        }
        if (!built && window && psx_start_bisect_spin_log())
            psx_start_bisect_log("spin", (int)psx_netplay_sim_tick(), netplay_sdl_start_held(0) ? 1 : 0, -1, -1, -1,
                                 0, psx_netplay_rb_tip_holding(), psx_netplay_rb_is_resimulating());

        if (psx_netplay_poll_admit()) {
            s_desync_logged = false;
            if (timing) {
                const uint64_t end = platform_clock_ns();
                s_np_admit_ticks += end - t0;
                s_np_last_admit_end = end;
            }
            break;
        }
        // The pause is lifted just for the flush, so the heartbeat covers that work but not the
        // idle waiting around it.
        freeze_heartbeat_set_paused(0);
        psx_netplay_rb_flush_resume();
        freeze_heartbeat_set_paused(1);
        if (window) {
            SdlLayerEvent e;
            bool ended = false;
            // Draining stops once an exit is under way, so a second event cannot trigger another
            // soft exit.
            while (!ended && sdl_layer_poll_event(&e)) {
                if (e.kind == SDL_LAYER_EV_QUIT) {
                    netplay_soft_exit("sdl_window_close");
                    ended = psx_return_to_lobby_requested() != 0;
                } else if (e.kind == SDL_LAYER_EV_KEY_DOWN && e.key == 27) {
                    netplay_soft_exit("netplay_barrier_escape");
                    ended = psx_return_to_lobby_requested() != 0;
                } else if (e.kind == SDL_LAYER_EV_GAMEPAD_ADDED || e.kind == SDL_LAYER_EV_GAMEPAD_REMOVED) {
                    refresh_player_devices();
                }
            }
            if (ended)
                break;
            // Refreshes gamepad state between turns, so that the next capture does not see old
            // buttons.
            if (!psx_start_bisect_no_gc_update_in_admit())
                sdl_layer_gamepads_update();
        }
        if (psx_return_to_lobby_requested())
            break;
        if (psx_netplay_rb_tip_holding() || psx_netplay_rb_media_kf_busy() ||
            (psx_netplay_rb_fmv_media_active() && psx_netplay_rb_active() && !psx_netplay_rb_is_resimulating()))
            netplay_hold_last_present_tick();
        // The short wait keeps the loop from spinning at full speed, and the heartbeat after it
        // marks a long wait as alive.
        psx_netplay_wait_recv(1);
        starvation_watchdog_heartbeat();
    }
    freeze_heartbeat_set_paused(0);
}

// Reads the device directly, without the capture path. Slots other than 0 and 1, and players with
// neither a keyboard nor a connected gamepad, report false.
bool netplay_sdl_start_held(int slot)
{
    if (slot < 0 || slot > 1)
        return false;
    const PlayerInput &p = g_players[slot];
    if (p.source == PLAYER_SOURCE_GAMEPAD)
        return p.gamepad && sdl_layer_gamepad_button(p.gamepad, 6);
    // Keybinds count players from 1, and the pad word is active low: 0xFFF7 means Start is held.
    if (p.source == PLAYER_SOURCE_KEYBOARD)
        return (psx_keybinds_pad_word(sdl_layer_keyboard_state(), slot + 1) & 0x0008) == 0;
    return false;
}

// A rejected call leaves the earlier override in place. An accepted one lasts until it is replaced
// or the boot reset puts back -1.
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
    // Refusing a null function lets sample capture take a non-null callback as the sign that a
    // policy is set.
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
    // Permissions add up, one bit per index: allowing 0 and 2 gives 5. The boot reset withdraws
    // them all.
    g_direct_shortcut_allowed |= 1u << index;
    return 1;
}

int psx_mod_set_host_rumble(unsigned player, int small_on, unsigned large)
{
    if (player > 1)
        return 0;
    unsigned record = player;
    if (psx_netplay_active()) {
        // Rumble for another seat, or from a resimulated frame, is dropped but still reported as
        // accepted, so a replay cannot renew the effect.
        if (psx_netplay_is_resimulating() || (int)player != psx_netplay_local_port())
            return 1;
        // The seat is mapped to the physical player: a peer on port 1 whose input player is 0
        // writes record 0, and its first controller rumbles.
        record = psx_netplay_input_player() == 1 ? 1 : 0;
    }
    ModRumble &r = g_mod_rumble[record];
    r.small_on = small_on != 0;
    r.active = 1;
    r.large = (uint8_t)(large > 255 ? 255 : large);
    // The stamp gives the request a limited life, so a mod must repeat the call to keep the motors
    // going.
    r.stamp = g_rumble_vblank;
    return 1;
}

int psx_mod_set_rewind_blocked(int blocked) { return psx_rewind_set_title_blocked(blocked); }

int psx_mod_set_savestate_blocked(int blocked) { return savestate_set_title_blocked(blocked); }

// Centres the output before anything else, so a result of 0 still leaves usable neutral sticks.
// During netplay it always declines, because local sticks are not part of the state peers share.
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

// Returns mod input settings to their defaults: -1 is no override and a null callback no policy.
// Rumble records are not touched; they lapse by age.
void mod_input_reset_for_boot()
{
    g_mod_controller_mode_override[0] = g_mod_controller_mode_override[1] = -1;
    g_mod_controller_policy[0] = g_mod_controller_policy[1] = ModControllerPolicy{nullptr, 1, 0};
    g_direct_shortcut_allowed = 0;
    g_p1_claimed_buttons = g_p1_claim_latched = 0;
    psx_rewind_set_title_blocked(0);
    savestate_set_title_blocked(0);
}

// Meant to run once per vblank, since the age of mod rumble is counted in these steps.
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
        // A request stamped at 100 plays in steps 101 to 107 and is ignored from 108. The unsigned
        // difference stays right when the counter wraps.
        if (mod.active && g_rumble_vblank - mod.stamp <= 7u) {
            // Game and mod are merged by the stronger level, so a mod can add rumble but not
            // weaken the game's.
            if (mod.small_on && small == 0)
                small = 255;
            if (mod.large > large)
                large = mod.large;
        }
        PlayerInput &p = g_players[port];
        const bool same = p.rumble_sent && small == p.rumble_small && large == p.rumble_large;
        if (p.gamepad) {
            // Nonzero levels are sent again at each step because each command lasts only 100 ms; a
            // stop is sent once, when the level changes.
            if (!same || small || large) {
                const uint32_t duration = (small || large) ? 100u : 0u;
                // Multiplying by 257 spreads 0..255 over the full 16 bits: 128 becomes 32896 and
                // 255 becomes 65535. The small motor is just on or off.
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
        // Stored even without a gamepad, so the trace prints changes only. A pad connected during
        // a rumble still gets it, as nonzero levels are sent regardless.
        p.rumble_small = small;
        p.rumble_large = large;
        p.rumble_sent = 1;
    }
}
