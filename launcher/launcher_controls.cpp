// The model's controls: input sources, pad modes, dead zones, the
// multitap, mouse and motion settings, and the binding captures with the
// map-all sequence.
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"

namespace {

// A model without a profile does not count as PlayStation, so the multitap and map-all stay off
// for it.
bool is_psx(const LauncherModel *m) { return m && m->profile && std::strcmp(m->profile->id, "psx") == 0; }

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

int max_players(const LauncherModel *m) { return m && m->game_info ? m->game_info->max_players : 0; }

// Both pad-mode flags of the game.
bool pad_modes_offered(const LauncherModel *m)
{
    return m->game_info && m->game_info->source_choice_offered && m->game_info->pad_mode_offered;
}

// The number of bindable slots: the profile's count held to 0..24, or 12 without a profile.
// Captures refuse a slot at or above it.
int button_limit(const LauncherModel *m) { return m->profile ? clampi(m->profile->pad_button_count, 0, 24) : 12; }

int shortcut_count(const LauncherModel *m)
{
    // Without labels the count is 0, which makes launcher_model_begin_assist_capture refuse any
    // action.
    return m->game_info && m->game_info->hotkey_labels ? clampi(m->game_info->hotkey_count, 0, 8) : 0;
}

// The profile's own pad-mode list, when it has one.
const LauncherPadMode *pad_mode_list(const LauncherModel *m)
{
    return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0 ? m->profile->pad_modes : nullptr;
}

bool gamepad_player(const LauncherModel *m, int p)
{
    // Source 2 alone is not enough: gamepad_name, where launcher_model_set_source stores the GUID,
    // must be filled too. A pad without one is mapped as a keyboard player by map-all.
    return m->settings.player_source[p] == 2 && m->settings.gamepad_name[p][0];
}

void start_capture(LauncherModel *m, int slot, int sub, bool gamepad)
{
    // The capture kinds share these fields, so starting a button capture switches the assist,
    // camera and hotkey kinds off. map_all is left alone because the map-all steps come through
    // here too.
    m->capture_active = 1;
    m->capture_slot = slot;
    m->capture_sub = sub == 1 ? 1 : 0;
    m->capture_gamepad = gamepad;
    m->capture_mouse = !gamepad;
    m->capture_assist = 0;
    m->camera_capture = 0;
    m->hk_capture = 0;
}

// The map-all capture of step m->map_all_step.
void map_all_capture(LauncherModel *m)
{
    const int p = clampi(m->current_player, 0, 7);
    // The step is a position in the bind order, not a slot; the table turns it into the slot to
    // capture.
    const int b = kPsxGamepadBindOrder[clampi(m->map_all_step, 0, 23)];
    if (gamepad_player(m, p))
        launcher_model_begin_pad_capture(m, b);
    else
        launcher_model_begin_capture(m, b);
}

}  // namespace

int launcher_model_pak_ports(const LauncherModel *m)
{
    if (!m || is_psx(m) || !m->profile || !m->profile->controller_paks)
        return 0;  // the PlayStation has no controller paks
    const int n = launcher_model_visible_player_count(m);
    // The smallest of visible players, port limit and 4: with 8 players and a limit of 2 the
    // result is 2.
    return clampi(n < m->pak_port_limit ? n : m->pak_port_limit, 0, 4);
}

int launcher_model_visible_player_count(const LauncherModel *m)
{
    if (!m)
        return 1;
    const int n = clampi(max_players(m), 1, 8);
    // On the PlayStation, players beyond the second appear only with the multitap: a 5-player game
    // shows 2 without it and 5 with it. Other profiles show the full count.
    if (is_psx(m) && n > 2 && !m->settings.multitap)
        return 2;
    return n;
}

int launcher_model_assist_pad_button_capture_binding(LauncherModel *m, int slot, int button)
{
    // The shift below needs a button under 32. The result 0 means no code, which is why plain
    // codes start at 1.
    if (button < 0 || button >= 32)
        return 0;
    // direct_shortcut counts from 1, so 0 becomes -1 and no slot is treated as the combination.
    const int combo = m && m->game_info ? m->game_info->direct_shortcut - 1 : -1;
    if (combo >= 0 && slot == combo)
        return (int)(1000u + (1u << button));
    return button + 1;
}

void launcher_model_map_all_advance(LauncherModel *m)
{
    if (!m || !m->map_all)
        return;
    // The step is raised before the test, so finishing step 23 ends the sequence after 24 captures
    // and clears its state for the next run.
    if (++m->map_all_step > 23) {
        m->map_all_step = 0;
        m->map_all = 0;
        m->capture_wait_rest = 0;
        m->capture_active = 0;
        m->capture_gamepad = 0;
        return;
    }
    map_all_capture(m);
    // Set for a gamepad player from the second step on; launcher_model_begin_map_all starts the
    // first with 0.
    m->capture_wait_rest = gamepad_player(m, clampi(m->current_player, 0, 7)) ? 1 : 0;
}

const char *launcher_model_player_src_label(const LauncherModel *m, int player)
{
    if (!m)
        return "None";
    const int p = clampi(player, 0, 7);
    const int src = m->settings.player_source[p];
    if (src <= 0)
        return "None";
    if (src == 2) {
        // "Gamepad" is the placeholder stored for a pad without a name, so it is passed over in
        // favour of the saved gamepad_name, if there is one.
        if (m->pad_name[p][0] && std::strcmp(m->pad_name[p], "Gamepad") != 0)
            return m->pad_name[p];
        return m->settings.gamepad_name[p][0] ? m->settings.gamepad_name[p] : "Gamepad";
    }
    return p == 0 && m->mouse_offered && m->mouse_source ? "Keyboard + Mouse" : "Keyboard";
}

void launcher_model_set_source(LauncherModel *m, int player, int source, int32_t id, const char *name,
                               const char *guid)
{
    if (!m)
        return;
    const int p = clampi(player, 0, 7);
    // The old pad's id and names go first, so a switch to the keyboard or to no source leaves none
    // of them behind.
    m->player_pad_id[p] = -1;
    m->pad_name[p][0] = '\0';
    m->settings.gamepad_name[p][0] = '\0';
    if (source < 0) {
        m->settings.player_source[p] = 0;
        return;
    }
    source = source > 2 ? 2 : source;
    m->settings.player_source[p] = source;
    if (source == 2) {
        m->player_pad_id[p] = id;
        std::snprintf(m->pad_name[p], sizeof m->pad_name[p], "%s", name ? name : "Gamepad");
        std::snprintf(m->settings.gamepad_name[p], sizeof m->settings.gamepad_name[p], "%s", guid ? guid : "");
    }
    // Without a mode list of the profile, the mode follows the source: keyboard gives 2, gamepad
    // gives 1, and source 0 keeps the stored mode.
    if (pad_modes_offered(m) && !pad_mode_list(m)) {
        if (source == 1)
            m->settings.pad_mode[p] = 2;
        else if (source == 2)
            m->settings.pad_mode[p] = 1;
    }
}

void launcher_model_settle_pad_modes(LauncherModel *m)
{
    // A keyboard player cannot be in "Analog" (that choice is disabled for
    // it): it plays in D-Pad mode, so one mode is always selected.
    if (!m || !pad_modes_offered(m) || pad_mode_list(m))
        return;
    // The defaults are settled as well; otherwise copying them back would bring in a keyboard
    // player with a mode other than 2.
    RecompLauncherCSettings *const both[2] = {&m->settings, &m->defaults};
    for (RecompLauncherCSettings *s : both)
        for (int p = 0; p < 8; ++p)
            if (s->player_source[p] == 1 && s->pad_mode[p] != 2)
                s->pad_mode[p] = 2;
}

void launcher_model_set_mouse_source(LauncherModel *m, int on)
{
    if (!m || !m->mouse_offered)
        return;
    // The mouse works on top of the keyboard, so player 0 moves to the keyboard source even when
    // on is 0.
    m->settings.player_source[0] = 1;
    m->player_pad_id[0] = -1;
    if (pad_modes_offered(m) && !pad_mode_list(m))
        m->settings.pad_mode[0] = 2;
    m->mouse_source = on != 0;
}

void launcher_model_set_pad_mode(LauncherModel *m, int player, int mode)
{
    if (!m || !pad_modes_offered(m))
        return;
    const int p = clampi(player, 0, 1);
    if (const LauncherPadMode *list = pad_mode_list(m)) {
        // A mode that is not among the first eight list entries is ignored, and the old one stays.
        for (int i = 0; i < m->profile->pad_mode_count && i < 8; ++i)
            if (list[i].value == mode)
                m->settings.pad_mode[p] = mode;
        return;
    }
    // A keyboard player accepts only mode 2, the same rule launcher_model_settle_pad_modes
    // applies.
    if (m->settings.player_source[p] == 1) {
        if (mode == 2)
            m->settings.pad_mode[p] = 2;
        return;
    }
    // Values outside 1..2 are pulled in: -3 and 0 become 1, 7 becomes 2.
    m->settings.pad_mode[p] = mode < 0 ? 1 : clampi(mode, 1, 2);
}

void launcher_model_set_deadzone(LauncherModel *m, int player, int percent)
{
    if (m)
        m->settings.player_deadzone_pct[clampi(player, 0, 7)] = clampi(percent, 0, 100);
}

bool launcher_model_multitap_available(const LauncherModel *m) { return is_psx(m) && max_players(m) > 2; }

bool launcher_model_multitap_enabled(const LauncherModel *m) { return m && m->settings.multitap > 0; }

void launcher_model_toggle_multitap(LauncherModel *m)
{
    if (!launcher_model_multitap_available(m))
        return;
    m->settings.multitap = m->settings.multitap > 0 ? 0 : 1;
    // Must be read after the flip. Switching the multitap off in a 5-player game while
    // current_player is 4 gives 2 visible players, so the selection drops to 1.
    const int visible = launcher_model_visible_player_count(m);
    if (m->current_player >= visible)
        m->current_player = visible - 1;
}

bool launcher_model_multitap_analog_available(const LauncherModel *m)
{
    if (!launcher_model_multitap_available(m))
        return false;
    // False only for a game that offers no pad-mode choice and defaults to mode 2. game_info is
    // not null here, since the multitap needs a player count above 2 from it.
    return !(m->game_info->pad_mode_offered == 0 && m->game_info->default_pad_mode == 2);
}

bool launcher_model_multitap_analog_enabled(const LauncherModel *m) { return m && m->settings.multitap_analog > 0; }

void launcher_model_toggle_multitap_analog(LauncherModel *m)
{
    if (launcher_model_multitap_analog_available(m))
        m->settings.multitap_analog = m->settings.multitap_analog > 0 ? 0 : 1;
}

// No game of this host has a virtual stylus.
bool launcher_model_virtual_stylus_available(const LauncherModel *) { return false; }
bool launcher_model_virtual_stylus_enabled(const LauncherModel *) { return false; }
void launcher_model_toggle_virtual_stylus(LauncherModel *) {}

void launcher_model_begin_capture(LauncherModel *m, int slot) { launcher_model_begin_capture_slot(m, slot, 0); }

void launcher_model_begin_capture_slot(LauncherModel *m, int slot, int sub)
{
    if (!m || slot < 0 || slot >= button_limit(m))
        return;
    start_capture(m, slot, sub, false);
}

void launcher_model_begin_pad_capture(LauncherModel *m, int slot)
{
    if (!m)
        return;
    // An out-of-range slot starts nothing, yet it turns a capture already running into a gamepad
    // one.
    if (slot < 0 || slot >= button_limit(m)) {
        if (m->capture_active)
            m->capture_gamepad = 1;
        return;
    }
    start_capture(m, slot, 0, true);
}

void launcher_model_begin_map_all(LauncherModel *m)
{
    if (!is_psx(m))
        return;
    // The step must be 0 before map_all_capture, which reads it to pick the first button.
    m->map_all = 1;
    m->capture_wait_rest = 0;
    m->map_all_step = 0;
    map_all_capture(m);
}

void launcher_model_begin_assist_capture(LauncherModel *m, int action, int pad)
{
    if (!m || action < 0 || action >= shortcut_count(m))
        return;
    m->capture_active = 1;
    m->capture_assist = 1;
    m->capture_slot = action;
    m->capture_sub = 0;
    m->capture_gamepad = pad == 1;
    m->capture_mouse = 0;
    // Here capture_slot holds a shortcut action, not a button. Clearing map_all ends a running
    // sequence, so launcher_model_map_all_advance will do nothing afterwards.
    m->map_all = 0;
    m->camera_capture = 0;
    m->hk_capture = 0;
}

void launcher_model_begin_hk_capture(LauncherModel *m, int index)
{
    if (!m || index < 0 || index > 17)
        return;
    // Cancelling goes first, so the hotkey state written below stands whatever the cancel resets.
    // Valid indexes are 0 to 17.
    launcher_model_cancel_capture(m);
    m->camera_capture = 0;
    m->hk_capture = 1;
    m->hk_index = index;
}

void launcher_model_begin_camera_capture(LauncherModel *m, int index)
{
    if (!m || index < 0 || index > 11)
        return;
    // Same order as for hotkeys, with indexes 0 to 11; the two kinds switch each other off.
    launcher_model_cancel_capture(m);
    m->hk_capture = 0;
    m->camera_capture = 1;
    m->camera_slot = index;
}

int launcher_model_active_button_count(const LauncherModel *m, int player)
{
    if (!m)
        return 12;
    // Players 0 and 1 get the button count of their current mode from the profile's list. Other
    // players, or a mode not listed, get the profile-wide limit.
    if (const LauncherPadMode *list = pad_mode_list(m))
        if (player >= 0 && player <= 1)
            for (int i = 0; i < m->profile->pad_mode_count && i < 8; ++i)
                if (list[i].value == m->settings.pad_mode[player])
                    return clampi(list[i].button_count, 0, 24);
    return button_limit(m);
}

// The bindings live in the binding files here, not in the settings record:
// the store's reset (launcher_binds_reset_player) restores them.
void launcher_model_reset_player_bindings(LauncherModel *, int) {}

void launcher_model_reset_assist_bindings(LauncherModel *m)
{
    if (!m)
        return;
    // Keys: the runtime's defaults, written where the game reads them. Pad
    // codes: the game's defaults (a title's own chord included), else the
    // built-in settings'.
    launcher_binds_reset_shortcut_keys(m);
    // When present, the array must hold four codes in this order: rewind, save-state menu, fast
    // forward, fast-forward toggle.
    const int32_t *pads = m->game_info ? m->game_info->hotkey_defaults : nullptr;
    m->settings.rewind_pad = pads ? pads[0] : m->defaults.rewind_pad;
    m->settings.save_state_menu_pad = pads ? pads[1] : m->defaults.save_state_menu_pad;
    m->settings.fast_forward_pad = pads ? pads[2] : m->defaults.fast_forward_pad;
    m->settings.fast_forward_toggle_pad = pads ? pads[3] : m->defaults.fast_forward_toggle_pad;
}

void launcher_model_set_mouse_sensitivity(LauncherModel *m, float v)
{
    if (m)
        m->mouse_sensitivity = v < 0.01f ? 0.01f : (v > 0.5f ? 0.5f : v);
}

void launcher_model_toggle_mouse_invert_x(LauncherModel *m)
{
    if (m)
        m->mouse_invert_x = !m->mouse_invert_x;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel *m)
{
    if (m)
        m->mouse_invert_y = !m->mouse_invert_y;
}

void launcher_model_set_mouse_bind(LauncherModel *m, int row, int index)
{
    // A negative index is stored as -1. With 12 buttons, 20 becomes 11; with none, the upper bound
    // makes the result -1 as well.
    if (m && row >= 0 && row <= 2)
        m->mouse_bind[row] = index < 0 ? -1 : clampi(index, 0, button_limit(m) - 1);
}

void launcher_model_set_gyro_sensitivity(LauncherModel *m, float v)
{
    // Held to 0.25..4, and ignored when the game offers no motion.
    if (m && m->motion_offered)
        m->gyro_sensitivity = v < 0.25f ? 0.25f : (v > 4.0f ? 4.0f : v);
}
