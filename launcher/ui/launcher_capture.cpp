// Capture routing: while a binding editor waits for a key, a mouse button,
// a pad button or a stick, every input event goes here instead of to the
// UI library.
#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_controls_ui.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

// Turns input events into stored bindings while the model is waiting for one.
// launcher_route_capture_event sorts an event by type and capture kind and passes it to the
// keyboard, assist or player-pad handler, which writes the binding and then ends the capture or
// moves to the next control. launcher_capture_dpad_fallback reaches the same result for psx
// directions by polling the pad. The pad list from launcher_capture_set_pads must be current,
// because a player's remembered pad is looked up in it.
constexpr int kExpect[4] = {11, 12, 13, 14};  // d-pad up, down, left, right
// SDL axes run from -32768 to 32767, so a stick or trigger must pass about 61 percent of its
// travel; drift and light touches bind nothing.
constexpr int kAxisBind = 20000;

LauncherPadInfo s_pads[8];
int s_pad_count = 0;

bool is_psx(const LauncherModel *m) { return m->profile && std::strcmp(m->profile->id, "psx") == 0; }
// Without a profile this is 0, which the handlers treat like a single-slot layout.
int binding_slots(const LauncherModel *m) { return m->profile ? m->profile->binding_slots : 0; }
// The binding calls count players from 1, the model from 0.
int player_number(const LauncherModel *m) { return m->current_player + 1; }

// During a map-all run each stored or cleared binding leads on to the next control; otherwise the
// capture ends.
void finish(LauncherModel *m)
{
    if (m->map_all)
        launcher_model_map_all_advance(m);
    else
        launcher_model_cancel_capture(m);
}

// The current player's pad: the assigned one, else the first polled pad
// with the remembered GUID of a gamepad player.
bool player_pad(const LauncherModel *m, int32_t *id)
{
    const int p = m->current_player < 0 ? 0 : (m->current_player > 7 ? 7 : m->current_player);
    // An assigned instance id wins and is not checked against the list.
    if (m->player_pad_id[p] >= 0) {
        *id = m->player_pad_id[p];
        return true;
    }
    // Two pads of one model can share a GUID; the first in the list is then taken. On failure *id
    // is left as it was.
    if (m->settings.player_source[p] == 2 && m->settings.gamepad_name[p][0])
        for (int i = 0; i < s_pad_count; ++i)
            if (std::strncmp(s_pads[i].guid, m->settings.gamepad_name[p], sizeof s_pads[i].guid) == 0) {
                *id = s_pads[i].instance_id;
                return true;
            }
    return false;
}

// Follows the same split by device, assist and slot count as the setters, but stores an empty
// value. It ends in finish, so clearing during a map-all run also moves on.
void clear_binding(LauncherModel *m)
{
    const int player = player_number(m);
    if (m->capture_gamepad) {
        if (m->capture_assist)
            launcher_model_set_captured_pad(m, 0);
        else
            launcher_binds_set_pad_button(m, player, m->capture_slot, 0, 0, 0);
    } else if (m->capture_assist) {
        launcher_model_set_captured_key(m, 0);
    } else if (binding_slots(m) < 2) {
        launcher_binds_set_button(m, player, m->capture_slot, 0);
    } else if (is_psx(m)) {
        launcher_binds_set_button_slot(m, player, m->capture_slot, m->capture_sub, 0);
    } else {
        launcher_binds_set_field(m, player, m->capture_slot, m->capture_sub, 0, -1);
    }
    finish(m);
}

void key_down(LauncherModel *m, const SDL_KeyboardEvent &k)
{
    const int sc = k.keysym.scancode;
    // Tested before everything else, so Escape always cancels and can't be bound.
    if (sc == SDL_SCANCODE_ESCAPE) {
        s_automap_i = s_automap_player = -1;  // also ends a generic table's auto map
        launcher_model_cancel_capture(m);
        launcher_model_cancel_hk_capture(m);
        launcher_model_cancel_camera_capture(m);
        return;
    }
    if (sc == SDL_SCANCODE_BACKSPACE && !k.repeat) {
        if (m->camera_capture) {
            launcher_binds_set_camera(m, m->camera_slot, 0);
            launcher_model_cancel_camera_capture(m);
        } else if (m->hk_capture) {
            launcher_binds_set_hotkey(m, m->hk_index, 0, 0);
            launcher_model_cancel_hk_capture(m);
        } else if (m->capture_active) {
            clear_binding(m);
        }
        return;
    }
    if (m->camera_capture) {
        launcher_binds_set_camera(m, m->camera_slot, sc);
        launcher_model_cancel_camera_capture(m);
        return;
    }
    // A host shortcut's key, from the Hotkeys panel or the Controller view's
    // shortcut table: both end at the same key with the same modifiers.
    if (m->hk_capture || (m->capture_active && !m->capture_gamepad && m->capture_assist)) {
        // Left Ctrl through right GUI are contiguous scancodes. A modifier alone leaves the
        // capture open and arrives in the next key's mod field: Ctrl then F5 stores F5 with Ctrl.
        if (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI)
            return;  // held for a combination
        if (m->hk_capture) {
            launcher_binds_set_hotkey(m, m->hk_index, sc, k.keysym.mod);
            launcher_model_cancel_hk_capture(m);
            return;
        }
        // When assist capture isn't allowed the key is dropped, yet the capture still ends.
        if (m->assist_capture_allowed)
            launcher_model_set_captured_key(m, sc, k.keysym.mod);
        finish(m);
        return;
    }
    if (!m->capture_active || m->capture_gamepad)
        return;
    // Without this, one key held down would fill control after control in a map-all run.
    if (k.repeat && m->map_all)
        return;
    const int player = player_number(m);
    if (binding_slots(m) < 2) {
        launcher_binds_set_button(m, player, m->capture_slot, sc);
    } else if (m->profile && std::strcmp(m->profile->id, "n64") == 0) {
        launcher_binds_set_field(m, player, m->capture_slot, m->capture_sub, 1, sc);
    } else {
        launcher_binds_set_button_slot(m, player, m->capture_slot, m->capture_sub, sc);
    }
    finish(m);
}

// Takes input from whichever pad sent it, since these shortcuts are not tied to the player's pad.
void pad_assist(LauncherModel *m, const SDL_Event &e)
{
    if (e.type == SDL_CONTROLLERAXISMOTION) {
        const int v = e.caxis.value;
        if (std::abs(v) >= kAxisBind) {
            // Each axis has two codes, negative then positive: axis 4 pushed positive gives 100 +
            // 8 + 1 = 109.
            launcher_model_set_captured_pad(m, 100 + 2 * e.caxis.axis + (v > 0 ? 1 : 0));
            launcher_model_cancel_capture(m);
        }
        return;
    }
    if (e.type != SDL_CONTROLLERBUTTONDOWN)
        return;
    const int button = e.cbutton.button;
    // The event's own button is added in case the polled mask lacks it; the < 32 test keeps the
    // shift defined.
    const uint32_t mask = launcher_input_gamepad_button_mask(e.cbutton.which) | (button < 32 ? 1u << button : 0u);
    if (__builtin_popcount(mask) >= 2) {
        // A chord is 1000 plus the mask: buttons 0 and 4 give 1000 + 17 = 1017.
        launcher_model_set_captured_pad(m, 1000 + (int)mask);
        launcher_model_cancel_capture(m);
        return;
    }
    if (button == SDL_CONTROLLER_BUTTON_BACK)
        return;  // a lone "select" starts no combination
    launcher_model_set_captured_pad(m, launcher_model_assist_pad_button_capture_binding(m, m->capture_slot, button));
    launcher_model_cancel_capture(m);
}

void pad_binding(LauncherModel *m, const SDL_Event &e)
{
    int32_t pad = -1;
    if (!player_pad(m, &pad))
        return;
    const int32_t which = e.type == SDL_CONTROLLERAXISMOTION ? e.caxis.which : e.cbutton.which;
    if (which != pad)
        return;
    // While waiting for rest, events only check the pad and are then consumed, even the one that
    // ends the wait. The press that opened the capture thus can't bind itself.
    if (m->capture_wait_rest) {
        if (launcher_input_gamepad_at_rest(pad))
            m->capture_wait_rest = 0;
        return;
    }
    const int player = player_number(m);
    const int slot = m->capture_slot;
    if (e.type == SDL_CONTROLLERBUTTONDOWN) {
        const int button = e.cbutton.button;
        if (is_psx(m)) {
            // For psx, slots 0 to 3 accept only their own direction, so slot 2 takes button 13
            // alone, and the other slots refuse the d-pad.
            if (slot >= 0 && slot < 4) {
                if (button != kExpect[slot])
                    return;
            } else if (button >= 11 && button <= 14) {
                return;
            }
        }
        launcher_binds_set_pad_button(m, player, slot, 1, button, 0);
        finish(m);
    } else if (e.type == SDL_CONTROLLERAXISMOTION) {
        const int v = e.caxis.value;
        if (std::abs(v) < kAxisBind)
            return;
        // Axes 0 to 3 are the sticks in SDL. For psx only slots 16 to 23 accept them, so a nudged
        // stick can't land on a button; triggers, axes 4 and 5, pass.
        if (is_psx(m) && !(slot >= 16 && slot <= 23) && e.caxis.axis <= 3)
            return;
        launcher_binds_set_pad_button(m, player, slot, 2, e.caxis.axis, v > 0 ? 1 : -1);
        finish(m);
    }
}

}  // namespace

// Copies at most eight entries, so the caller's array need not outlive the call. Call it again
// when the pads change.
void launcher_capture_set_pads(const LauncherPadInfo *pads, int count)
{
    s_pad_count = count < 0 ? 0 : (count > 8 ? 8 : count);
    for (int i = 0; i < s_pad_count; ++i)
        s_pads[i] = pads[i];
}

void launcher_route_capture_event(LauncherModel *m, const SDL_Event &e)
{
    switch (e.type) {
    case SDL_KEYDOWN:
        key_down(m, e.key);
        return;
    case SDL_MOUSEBUTTONDOWN:
        if (m->capture_active && !m->capture_gamepad && binding_slots(m) >= 2 && m->capture_mouse &&
            e.button.button >= 1 && e.button.button <= 5) {
            // Mouse buttons are stored above 512: left, button 1, becomes 513, and button 5
            // becomes 517.
            launcher_binds_set_button_slot(m, player_number(m), m->capture_slot, m->capture_sub, 512 + e.button.button);
            finish(m);
        }
        return;
    case SDL_CONTROLLERBUTTONUP:
        // A release only ends the wait for rest.
        if (m->capture_active && m->capture_gamepad && !m->capture_assist && m->capture_wait_rest)
            pad_binding(m, e);
        return;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERAXISMOTION:
        // Pad input is dropped while a key is awaited.
        if (!m->capture_active || !m->capture_gamepad)
            return;
        if (m->capture_assist)
            pad_assist(m, e);
        else
            pad_binding(m, e);
        return;
    default:
        return;  // swallowed
    }
}

void launcher_capture_dpad_fallback(LauncherModel *m)
{
    if (!m->capture_active || !m->capture_gamepad || m->capture_assist || !is_psx(m) || m->capture_slot < 0 ||
        m->capture_slot > 3)
        return;
    int32_t pad = -1;
    if (!player_pad(m, &pad))
        return;
    if (m->capture_wait_rest) {
        if (!launcher_input_gamepad_at_rest(pad))
            return;
        m->capture_wait_rest = 0;
    }
    const int button = kExpect[m->capture_slot];
    // Slot 0 expects button 11, so bit 2048 of the mask is tested.
    if (launcher_input_gamepad_button_mask(pad) & (1u << button)) {
        launcher_binds_set_pad_button(m, player_number(m), m->capture_slot, 1, button, 0);
        finish(m);
    }
}
