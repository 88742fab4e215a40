// The save-state menu and rewind pause loops, the state-load notifications
// and the input guard (see savestate_menu.h).
#include "host/savestate_menu.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/crash_trace.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/vk_backend.h"
#include "host/audio_stream.h"
#include "host/dynres.h"
#include "host/frame_diag.h"
#include "host/frame_present.h"
#include "host/frontend_state.h"
#include "host/game_window.h"
#include "host/host_events.h"
#include "host/host_keymap.h"
#include "host/input_map.h"
#include "host/keybinds.h"
#include "host/local_mouse.h"
#include "host/netplay.h"
#include "host/osd.h"
#include "host/pad_sampling.h"
#include "host/post_load_probe.h"
#include "host/sdl_layer.h"
#include "host/smooth60.h"
#include "host/startup_run.h"
#include "host/vblank.h"
#include "machine/mdec.h"
#include "disc/cdrom.h"
#include "mods/mod_runtime.h"
#include "render/frame_pacer.h"
#include "render/projection_replay.h"
#include "state/rewind.h"
#include "state/savestate.h"

// Runs two blocking pause loops, one for the save-state menu and one for the rewind strip, and
// brings host state back in line after a state load. Both loops drain the SDL events, poll the
// pad, redraw the held picture and feed the starvation watchdog until their screen is closed.
// Keyboard and pad drive the menu through the same three functions, menu_select,
// savestate_menu_submit and menu_close, which keep the slot and open flag in step with the drawn
// menu. Leaving either loop arms an input guard, whose two deadlines are set and cleared here.
int savestate_menu_open = 0;
int savestate_menu_slot = 0;
// While non-zero, presses of this key are ignored by the menu; its release clears it. Otherwise
// the key that opened the menu could close it again at once.
int savestate_menu_open_key = 0;
// While set, the pad hotkey does nothing until it has been seen released.
int savestate_menu_ignore_toggle_release = 0;
// Deadlines on the now_ms clock; 0 means the guard is not armed.
uint32_t g_savestate_input_guard_min_ms = 0;
uint32_t g_savestate_input_guard_max_ms = 0;

namespace {

constexpr int kSlots = 12;
constexpr uint32_t kRepeatMs = 160;
// About half of an SDL stick axis, which runs from -32768 to 32767.
constexpr int kStickThreshold = 16000;

// Gamepad buttons and axes in SDL's numbering.
enum : int {
    PAD_SOUTH = 0, PAD_EAST = 1, PAD_WEST = 2, PAD_BACK = 4, PAD_RIGHT_STICK = 8,
    PAD_DPAD_UP = 11, PAD_DPAD_DOWN = 12, PAD_DPAD_LEFT = 13, PAD_DPAD_RIGHT = 14,
    AXIS_LEFT_X = 0,
};

// Pad navigation of the menu: previous button states, the held direction
// and the time of its last step.
int s_prev_toggle = 0, s_prev_load = 0, s_prev_save = 0, s_prev_cancel = 0;
MenuNavRepeat s_nav{};

// Cut to 32 bits, so the value wraps to 0 after about 49.7 days.
uint32_t now_ms() { return static_cast<uint32_t>(sdl_layer_ticks_ms()); }

// Keys pressed since the rewind strip's last poll: a key pressed and let go
// between two polls still counts as held at the next one, once.
uint8_t s_rewind_taps[512];
bool s_rewind_tapped = false;

void rewind_note_tap(const SdlLayerEvent &e)
{
    // A repeat comes from a key that is still down, which the live keyboard state already shows.
    // The scancode bounds protect the array index below.
    if (e.kind != SDL_LAYER_EV_KEY_DOWN || e.repeat || e.scancode <= 0 || e.scancode >= (int)sizeof s_rewind_taps)
        return;
    s_rewind_taps[e.scancode] = 1;
    s_rewind_tapped = true;
}

// Sets the deadlines 90 ms and 700 ms ahead. The sum can wrap: at now = 0xFFFFFFA6, adding 90
// gives 0, which would read as unset, so 1 is stored.
void guard_arm(uint32_t now)
{
    // 0 means unset: keep both deadlines non-zero.
    g_savestate_input_guard_min_ms = (now + 90) ? now + 90 : 1;
    g_savestate_input_guard_max_ms = (now + 700) ? now + 700 : 1;
}

void menu_select(int slot)
{
    // The second modulo is for negative slots, since % keeps the sign in C++: -1 gives -1, then
    // 11, then 11. Slot 12 wraps to 0.
    savestate_menu_slot = ((slot % kSlots) + kSlots) % kSlots;
    psx_savestate_menu_set_state(1, savestate_menu_slot);
}

void menu_close()
{
    savestate_menu_open = 0;
    psx_savestate_menu_set_state(0, savestate_menu_slot);
    host_osd_push("Save states closed", 800);
}

// Quit and gamepad hot-plug, shared by both loops; true when handled.
bool common_event(const SdlLayerEvent &e)
{
    switch (e.kind) {
    case SDL_LAYER_EV_QUIT:
        psx_crash_trace_set_exit_origin("sdl_window_close");
        // The case has no break and relies on this call not returning.
        startup_end_process(0);
    case SDL_LAYER_EV_GAMEPAD_REMOVED:
        // All pads are closed before the refresh, so that no player keeps a handle to the removed
        // device.
        player_devices_close_all();
        refresh_player_devices();
        return true;
    case SDL_LAYER_EV_GAMEPAD_ADDED:
        refresh_player_devices();
        return true;
    default:
        return false;
    }
}

void menu_key_down(const SdlLayerEvent &e)
{
    const int k = e.key;
    if (e.repeat || (savestate_menu_open_key && k == savestate_menu_open_key))
        return;
    // The number row maps to slots in keyboard order: '1' is index 0, '9' is 8, and '0', '-' and
    // '=' follow as 9, 10 and 11.
    if (k >= SDLK_1 && k <= SDLK_9) {
        menu_select(k - SDLK_1);
    } else if (k == SDLK_0) {
        menu_select(9);
    } else if (k == SDLK_MINUS) {
        menu_select(10);
    } else if (k == SDLK_EQUALS) {
        menu_select(11);
    } else if (k == SDLK_LEFT || k == SDLK_UP) {
        menu_select(savestate_menu_slot - 1);
    } else if (k == SDLK_RIGHT || k == SDLK_DOWN) {
        menu_select(savestate_menu_slot + 1);
    } else if (k == SDLK_RETURN || k == SDLK_SPACE) {
        // Shift with Return or Space saves; without Shift they load.
        savestate_menu_submit((e.mods & KMOD_SHIFT) != 0);
    } else if (k == SDLK_l) {
        savestate_menu_submit(false);
    } else if (k == SDLK_s) {
        savestate_menu_submit(true);
    } else if (k == SDLK_ESCAPE || k == SDLK_BACKSPACE ||
               host_keymap_match_event(HOST_KEY_SAVE_STATE_MENU, k, e.scancode, (int)e.mods)) {
        menu_close();
    }
}

struct PadState {
    int prev, next, load, save, cancel;
};

// Reads levels, not presses; the caller finds the edges. Up counts as previous and down as next,
// and the stick is read on its horizontal axis only.
PadState read_p1_pad(SDL_Gamepad *pad)
{
    PadState s{};
    const int x = sdl_layer_gamepad_axis(pad, AXIS_LEFT_X);
    s.prev = sdl_layer_gamepad_button(pad, PAD_DPAD_LEFT) || sdl_layer_gamepad_button(pad, PAD_DPAD_UP) ||
             x < -kStickThreshold;
    s.next = sdl_layer_gamepad_button(pad, PAD_DPAD_RIGHT) || sdl_layer_gamepad_button(pad, PAD_DPAD_DOWN) ||
             x > kStickThreshold;
    s.load = sdl_layer_gamepad_button(pad, PAD_SOUTH);
    s.save = sdl_layer_gamepad_button(pad, PAD_WEST);
    s.cancel = sdl_layer_gamepad_button(pad, PAD_EAST);
    return s;
}

void menu_pad_step(uint32_t now)
{
    SDL_Gamepad *pad = g_players[0].gamepad;
    if (!pad)
        return;
    const PadState s = read_p1_pad(pad);
    const int toggle = g_hotkey_pad_save_state_menu ? hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu) : 0;
    // Only the hotkey is held back here; directions and the other buttons still act in this step.
    if (savestate_menu_ignore_toggle_release) {
        if (!toggle)
            savestate_menu_ignore_toggle_release = 0;
    } else if (toggle && !s_prev_toggle) {
        // The hotkey with load or save held acts, then closes the menu.
        if (s.load)
            savestate_menu_submit(false);
        else if (s.save)
            savestate_menu_submit(true);
        // An accepted request has already closed the menu, and a second close would announce it
        // again. A refused one, such as loading an empty slot, is closed here.
        if (savestate_menu_open)
            menu_close();
        s_prev_toggle = toggle;
        return;
    }
    s_prev_toggle = toggle;
    const int dir = s.prev ? -1 : (s.next ? 1 : 0);
    // Previous wins when both directions are held. The step is 0 on polls that fall between
    // repeats.
    if (const int step = menu_nav_repeat(&s_nav, dir, now))
        menu_select(savestate_menu_slot + step);
    // Load, save and cancel act on the change from up to down, so holding a button acts once. Load
    // comes first if several go down together.
    if (s.load && !s_prev_load)
        savestate_menu_submit(false);
    else if (s.save && !s_prev_save)
        savestate_menu_submit(true);
    else if (s.cancel && !s_prev_cancel && savestate_menu_open)
        menu_close();
    s_prev_load = s.load;
    s_prev_save = s.save;
    s_prev_cancel = s.cancel;
}

// Must be paired with pause_end, which lifts the heartbeat's paused state again.
void pause_begin()
{
    psx_local_mouse_begin(sdl_window, false);
    psx_local_mouse_reset();
    freeze_heartbeat_set_paused(1);
}

void pause_end()
{
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    // The key or button that ended the pause may still be down, so the guard starts here.
    guard_arm(now_ms());
}

// A pending or active disc stream counts even while the display is not in 24-bit mode.
bool movie_involved()
{
    return gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_fmv_stream_pending() ||
           cdrom_xa_stream_active();
}

} // namespace

// Turns a held direction into steps: one at once, then one each kRepeatMs. Held right from 1000,
// it returns 1 at 1000, 0 at 1100 and 1 at 1160. Reversing the direction steps immediately, and
// letting go resets the state.
int menu_nav_repeat(MenuNavRepeat *nav, int dir, uint32_t now)
{
    if (dir == 0) {
        nav->held = 0;
        return 0;
    }
    if (dir != nav->held) {
        nav->held = static_cast<int16_t>(dir);
        nav->last_ms = now;
        return dir;
    }
    if (now - nav->last_ms >= kRepeatMs) {
        nav->last_ms = now;
        return dir;
    }
    return 0;
}

void savestate_input_guard_arm() { guard_arm(now_ms()); }

// Tells whether an input is held and, as a side effect, disarms the guard once none is. It does
// not compare the deadlines with the clock; that is left to the caller.
bool savestate_input_guard_active()
{
    const uint8_t *keys = pad_sampling_keyboard_state();
    bool held = keys && (keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER] || keys[SDL_SCANCODE_SPACE] ||
                         keys[SDL_SCANCODE_L]);
    // The pad word is active low: 0xFFFF means no mapped button is down. This catches keys bound
    // to the pad beyond the four tested above.
    if (!held && keys && (psx_keybinds_pad_word(keys, 1) & 0xFFFF) != 0xFFFF)
        held = true;
    for (int p = 0; p < 2 && !held; ++p) {
        SDL_Gamepad *pad = g_players[p].gamepad;
        if (!pad || !sdl_layer_gamepad_connected(pad))
            continue;
        for (int b = 0; b < SDL_LAYER_GAMEPAD_BUTTONS && !held; ++b)
            held = sdl_layer_gamepad_button(pad, b);
    }
    if (!held)
        g_savestate_input_guard_min_ms = g_savestate_input_guard_max_ms = 0;
    return held;
}

void savestate_menu_submit(bool save)
{
    if (savestate_title_blocked() || !psx_mod_netplay_savestates_supported()) {
        host_osd_push("Save states are unavailable in this game mode", 1800);
        return;
    }
    const int slot = savestate_menu_slot;
    int accepted = 0;
    if (psx_netplay_active()) {
        if (!psx_netplay_is_host()) {
            host_osd_push("Save states are host-only in netplay", 1500);
            return;
        }
        // Netplay requests carry no slot number, so the slot selected in the menu has no effect
        // here.
        accepted = save ? psx_netplay_request_save() : psx_netplay_request_load();
    } else if (save) {
        accepted = savestate_request_save(slot);
    } else {
        // Returning early leaves the menu open so that another slot can be picked. The message
        // counts slots from 1.
        if (!savestate_slot_exists(slot)) {
            char msg[32];
            std::snprintf(msg, sizeof msg, "Slot %d is empty", slot + 1);
            host_osd_push(msg, 1200);
            return;
        }
        psx_local_mouse_reset();
        // Armed before the request, so the guard already stands when the load takes place. A
        // successful load arms it afresh in psx_frontend_on_savestate_notify.
        guard_arm(now_ms());
        accepted = savestate_request_load(slot);
    }
    // A refused request leaves the menu open. The flag is cleared directly rather than through
    // menu_close, which would push the "closed" message.
    if (accepted && savestate_menu_open) {
        savestate_menu_open = 0;
        psx_savestate_menu_set_state(0, slot);
    }
}

void savestate_menu_host_pause_loop()
{
    pause_begin();
    // Buttons already held when the menu opened act only after a release.
    if (SDL_Gamepad *pad = g_players[0].gamepad) {
        const PadState s = read_p1_pad(pad);
        s_prev_load = s.load;
        s_prev_save = s.save;
        s_prev_cancel = s.cancel;
    }
    // Clearing the held direction makes the first poll step at once, even for a direction held
    // since before the menu opened.
    s_nav = MenuNavRepeat{};
    while (savestate_menu_open) {
        startup_end_process_on_signal();
        SdlLayerEvent e;
        while (sdl_layer_poll_event(&e)) {
            if (psx_local_mouse_event(e) || common_event(e))
                continue;
            // An earlier event in this batch may have closed the menu. The rest are still drained,
            // but must not act on it.
            if (!savestate_menu_open)
                continue;
            if (e.kind == SDL_LAYER_EV_KEY_DOWN)
                menu_key_down(e);
            else if (e.kind == SDL_LAYER_EV_KEY_UP && e.key == savestate_menu_open_key)
                savestate_menu_open_key = 0;
        }
        if (savestate_menu_open)
            menu_pad_step(now_ms());
        rewind_pause_present();
        starvation_watchdog_heartbeat();
        // Tested again because the pad step may have closed the menu; the loop then ends without
        // the wait.
        if (savestate_menu_open)
            SDL_Delay(8);
    }
    pause_end();
}

// Gathers four held flags from the keyboard, the mapped pad word and the raw gamepad, and passes
// them on once per poll. They are levels, so telling a new press from a held one is left to
// psx_rewind_nav_held.
void rewind_poll_nav(uint32_t now)
{
    const uint8_t *keys = pad_sampling_keyboard_state();
    uint8_t with_taps[sizeof s_rewind_taps];
    if (s_rewind_tapped) {
        // The live key state is read-only, so it is merged with the taps in a local copy. A Left
        // pressed and released since the last poll is seen as held this once, after which the taps
        // are cleared.
        for (size_t sc = 0; sc < sizeof with_taps; ++sc)
            with_taps[sc] = (keys && keys[sc]) || s_rewind_taps[sc];
        std::memset(s_rewind_taps, 0, sizeof s_rewind_taps);
        s_rewind_tapped = false;
        keys = with_taps;
    }
    bool left = false, right = false, accept = false, cancel = false;
    if (keys) {
        left = keys[SDL_SCANCODE_LEFT];
        right = keys[SDL_SCANCODE_RIGHT];
        accept = keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_SPACE];
        cancel = keys[SDL_SCANCODE_ESCAPE] || keys[SDL_SCANCODE_BACKSPACE];
    }
    // Player 1's pad word, active low.
    uint32_t word = 0xFFFF;
    // ANDing active-low words merges their presses: a bit cleared by either source stays cleared.
    if (keys && g_players[0].source == PLAYER_SOURCE_KEYBOARD)
        word &= static_cast<uint32_t>(psx_keybinds_pad_word(keys, 1));
    SDL_Gamepad *pad = g_players[0].gamepad;
    if (pad && sdl_layer_gamepad_connected(pad)) {
        const PlayerInput &p = g_players[0];
        // The player's own dead zone applies when it is above 0, else the shared one.
        word &= static_cast<uint32_t>(controller_pad_buttons(controller_map_for(p), pad, p.mode == 1,
                                                             p.deadzone > 0 ? p.deadzone : controller_deadzone, 0));
    }
    // Inverted so that 1 means pressed: a word of 0xFF7F gives 0x0080, which is bit 7, left.
    const uint32_t pressed = ~word & 0xFFFF;
    left = left || (pressed & (1u << 7));
    right = right || (pressed & (1u << 5));
    accept = accept || (pressed & (1u << 14));
    cancel = cancel || (pressed & ((1u << 0) | (1u << 2) | (1u << 13)));
    if (pad && sdl_layer_gamepad_connected(pad)) {
        const int x = sdl_layer_gamepad_axis(pad, AXIS_LEFT_X);
        // The gamepad is also read directly, so the strip can be steered whatever the player's
        // button mapping is.
        left = left || sdl_layer_gamepad_button(pad, PAD_DPAD_LEFT) || x < -kStickThreshold;
        right = right || sdl_layer_gamepad_button(pad, PAD_DPAD_RIGHT) || x > kStickThreshold;
        accept = accept || sdl_layer_gamepad_button(pad, PAD_SOUTH);
        cancel = cancel || sdl_layer_gamepad_button(pad, PAD_EAST) || sdl_layer_gamepad_button(pad, PAD_BACK) ||
                 sdl_layer_gamepad_button(pad, PAD_RIGHT_STICK);
    }
    psx_rewind_nav_held(left, right, accept, cancel, now);
}

void rewind_pause_present()
{
    // The rewind display is advanced before the redraw. The menu loop shares this function, so the
    // tick runs there as well.
    psx_rewind_present_tick(now_ms());
    if (g_gl_active) {
        gl_renderer_set_interpolation_suspended(true);
        gl_renderer_present_hold_last();
    } else if (g_vk_active) {
        vk_renderer_present_blank();
    } else {
        frame_present_sw_hold_redraw();
    }
}

void rewind_host_pause_loop()
{
    pause_begin();
    while (psx_rewind_is_open()) {
        startup_end_process_on_signal();
        // A headless run handles no window events and draws nothing; it only polls the navigation
        // and keeps the watchdog fed.
        if (g_headless) {
            rewind_poll_nav(now_ms());
            starvation_watchdog_heartbeat();
            SDL_Delay(1);
            continue;
        }
        SdlLayerEvent e;
        while (sdl_layer_poll_event(&e)) {
            if (psx_local_mouse_event(e) || common_event(e))
                continue;
            if (e.kind == SDL_LAYER_EV_KEY_DOWN && !e.repeat &&
                host_keymap_match_event(HOST_KEY_REWIND, e.key, e.scancode, (int)e.mods))
                psx_rewind_toggle();
            else
                rewind_note_tap(e);
        }
        rewind_poll_nav(now_ms());
        rewind_pause_present();
        starvation_watchdog_heartbeat();
        // The toggle or the poll above may have closed the strip, and then there is nothing to
        // wait for.
        if (psx_rewind_is_open())
            SDL_Delay(8);
    }
    pause_end();
}

void psx_frontend_on_savestate_notify(int is_load, uint32_t slot, int ok)
{
    char msg[48];
    // Slots count from 0 inside and from 1 on screen.
    const unsigned n = slot + 1;
    if (!is_load) {
        if (ok)
            psx_savestate_menu_note_slots_changed();
        std::snprintf(msg, sizeof msg, ok ? "Saved slot %u" : "Save failed slot %u", n);
    } else {
        if (ok) {
            // Only a successful load changes the running game, so a failed one leaves the mouse
            // and the guard alone.
            psx_local_mouse_reset();
            guard_arm(now_ms());
        }
        std::snprintf(msg, sizeof msg, ok ? "Loaded slot %u" : "Load failed slot %u", n);
    }
    host_osd_push(msg, 2000);
}

void psx_frontend_on_savestate_refused(int, int, const char *message)
{
    if (message && *message)
        host_osd_push(message, 3000);
}

// Drops host state that still describes the moment before the load: projection history, frame
// smoothing, pacing, audio timing and movie tracking. The renderers restage VRAM from the loaded
// state before the GL present is invalidated.
void psx_frontend_on_savestate_loaded()
{
    psx_projection_reset_session();
    psx_local_mouse_reset();
    mod_runtime_on_savestate_loaded();
    frame_present_force_next();
    dynres_note_state_load(2.0);
    g_smooth_60_state.valid = 0;
    g_smooth_60_state.repeated = 0;
    // The old deadline belongs to the timeline that was left, so pacing starts anew.
    frontend_frame_pacer()->next_deadline = 0;
    s_fps_last_time = 0;
    g_audio_cycle_resync = true;
    gpu_depth24_on_savestate_loaded();
    // Runs after gpu_depth24_on_savestate_loaded, so the depth asked for here is the one in force
    // after that update.
    frame_present_movie_tracking_reset(true, gpu_display_is_depth24() ? 1 : 0);
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    post_load_probe_arm();
}

// A lighter counterpart of psx_frontend_on_savestate_loaded: pacing, smoothing, projection, mouse
// and mods are left as they are.
void psx_frontend_on_rb_snap_loaded()
{
    g_audio_cycle_resync = true;
    gpu_depth24_on_savestate_loaded();
    // The next frame is forced only when a movie may be on screen; otherwise tracking is reset
    // without it.
    if (movie_involved()) {
        frame_present_movie_tracking_reset(true, (gpu_display_is_depth24() || mdec_recently_active(8)) ? 1 : 0);
        frame_present_force_next();
    } else {
        frame_present_movie_tracking_reset(false, 0);
    }
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
}
