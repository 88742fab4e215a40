// What a finished binding capture writes: a key or mouse button into
// keybinds.ini, a pad input into input.ini, a hotkey into config.ini's
// [KeyMap], and the results of the host shortcuts' captures.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/input_map.h"
#include "launcher/bindings/binds_store.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"

using namespace binds_store;

namespace {

bool is_psx(const LauncherModel *m) { return m && m->profile && std::strcmp(m->profile->id, "psx") == 0; }

// The file row of pad button position b, -1 outside the profile.
int file_row(const LauncherModel *m, int b)
{
    // Bounded by the profile's own count and by kButtons, because the result indexes arrays of
    // kButtons entries.
    if (!m->profile || b < 0 || b >= m->profile->pad_button_count || b >= kButtons)
        return -1;
    return m->profile->pad_buttons[b].index;
}

// The host shortcuts' keys in [KeyMap] (the runtime's Rewind,
// SaveStateMenu, Turbo and TurboToggle) and their pad codes.
const int kShortcutHotkey[4] = {14, 15, 4, 17};

// Slots follow the order of kShortcutHotkey: slot 0 is rewind here and hotkey 14 there. Slots from
// 4 up have no pad field and give null.
int32_t *shortcut_pad(LauncherModel *m, int slot)
{
    switch (slot) {
    case 0: return &m->settings.rewind_pad;
    case 1: return &m->settings.save_state_menu_pad;
    case 2: return &m->settings.fast_forward_pad;
    case 3: return &m->settings.fast_forward_toggle_pad;
    default: return nullptr;
    }
}

// Replaces one line of config.ini and keeps the other lines. The hotkey is not range-checked here,
// so callers must pass 0 to 17.
bool write_keymap(LauncherModel *m, int hotkey, const std::string &text)
{
    const Paths paths = paths_for(m);
    IniText config = read_ini(paths.config, std::string());
    config.set("keymap", "KeyMap", kKeyMapNames[hotkey], text);
    if (!write_ini(paths.config, config))
        return false;
    // Reached only after a successful write, so the label does not show a key that was not saved.
    std::snprintf(m->hk_label[hotkey], sizeof m->hk_label[hotkey], "%s", text.c_str());
    return true;
}

}  // namespace

void launcher_binds_set_button_slot(LauncherModel *m, int player, int b, int sub, int key)
{
    // Players count from 1 here and from 0 in the records. Key 0 is accepted and clears the slot.
    if (!is_psx(m) || player < 1 || player > kPlayers || (sub != 0 && sub != 1) || key < 0 || key > 517)
        return;
    const int row = file_row(m, b);
    if (row < 0)
        return;
    const int p = player - 1;
    const Paths paths = paths_for(m);
    // write_keybinds rebuilds the entire file from these records, so the bindings of all players
    // are read first and written back with the one change.
    KeyRecords keys = read_keybinds(paths.keybinds);
    // The same key leaves the button's other slot; other buttons keep it
    // (the Controller view shows such keys as bound more than once).
    int &other = (sub == 0 ? keys.alternate : keys.primary)[p][row];
    if (key != 0 && other == key)
        other = 0;
    (sub == 0 ? keys.primary : keys.alternate)[p][row] = key;
    if (!write_keybinds(paths.keybinds, keys))
        return;
    // Uses the records just written instead of reading the file again; the pad labels still need
    // input.ini.
    refresh_player(m, p, keys, read_ini(paths.input, input_ini_default_text()));
}

void launcher_binds_set_button(LauncherModel *m, int player, int b, int key)
{
    launcher_binds_set_button_slot(m, player, b, 0, key);
}

void launcher_binds_set_pad_button(LauncherModel *m, int player, int b, int kind, int index, int direction)
{
    if (!is_psx(m) || player < 1 || player > kPlayers || kind < 0 || kind > 2)
        return;
    const int row = file_row(m, b);
    if (row < 0)
        return;
    // Kind 0 gives the token "none", which unbinds the button. An empty token means the input has
    // no name to store, and nothing is written.
    const std::string token = pad_token(kind, index, direction);
    if (token.empty())
        return;
    const int p = player - 1;
    const Paths paths = paths_for(m);
    IniText input = read_ini(paths.input, input_ini_default_text());
    // An empty name selects the shared [mapping] section instead of one pad's own.
    const std::string guid = m->settings.gamepad_name[p];
    std::string rows[kButtons];
    // set_pad_section writes every row, so each is first resolved to its effective value. Rows the
    // pad inherited from [mapping] are thereby copied into its own section, and later changes to
    // [mapping] no longer reach them.
    for (int r = 0; r < kButtons; ++r)
        rows[r] = pad_row_value(input, guid, r);
    rows[row] = token;
    set_pad_section(input, guid, rows);
    if (!write_ini(paths.input, input))
        return;
    // Every player on the same pad (or on the default mapping) sees it.
    const KeyRecords keys = read_keybinds(paths.keybinds);
    // Names are compared in lower case because the section names are built in lower case, so
    // spellings that differ only in case share one mapping.
    for (int q = 0; q < kPlayers; ++q)
        if (lower(m->settings.gamepad_name[q]) == lower(guid))
            refresh_player(m, q, keys, input);
}

void launcher_binds_set_camera(LauncherModel *, int, int) {}

void launcher_binds_set_hotkey(LauncherModel *m, int index, int scancode, int modifiers)
{
    // The index must fit the 18 entries of kKeyMapNames. Scancode 0 is allowed and is stored as
    // "None".
    if (!m || index < 0 || index >= 18 || scancode < 0 || scancode > 511)
        return;
    // The model's copy of a shortcut key follows only when the file was written; hotkey 14, for
    // instance, updates shortcut_key[0].
    if (write_keymap(m, index, hotkey_text(scancode, modifiers)))
        for (int i = 0; i < 4; ++i)
            if (kShortcutHotkey[i] == index)
                m->shortcut_key[i] = scancode;
}

void launcher_model_set_captured_key(LauncherModel *m, int key, int modifiers)
{
    // A key arriving while a gamepad input is awaited, or with no capture running, is dropped.
    if (!m || !m->capture_active || m->capture_gamepad)
        return;
    if (!m->capture_assist) {
        launcher_binds_set_button_slot(m, m->current_player + 1, m->capture_slot, m->capture_sub, key);
        return;
    }
    const int slot = m->capture_slot;
    if (slot < 0 || slot >= 8 || key < 0 || key > 511)
        return;
    // Slots 0 to 3 are stored in config.ini and the model; slots 4 to 7 change only the model, and
    // their modifiers are not kept.
    if (slot < 4)
        launcher_binds_set_hotkey(m, kShortcutHotkey[slot], key, modifiers);
    else
        m->shortcut_key[slot] = key;
}

void launcher_model_set_captured_pad(LauncherModel *m, int code)
{
    if (!m || !m->capture_active || !m->capture_gamepad)
        return;
    if (!m->capture_assist) {
        // One number carries the whole pad input. Codes 1 to 99 are buttons, so 1 is button 0.
        // From 100 up the low bit is the direction: 100 is axis 0 negative, 101 axis 0 positive,
        // and 109 gives 109 / 2 - 50 = axis 4 positive. Codes above 999 change nothing.
        const int player = m->current_player + 1;
        if (code <= 0)
            launcher_binds_set_pad_button(m, player, m->capture_slot, 0, 0, 0);
        else if (code <= 99)
            launcher_binds_set_pad_button(m, player, m->capture_slot, 1, code - 1, 0);
        else if (code <= 999)
            launcher_binds_set_pad_button(m, player, m->capture_slot, 2, code / 2 - 50, (code & 1) ? 1 : -1);
        return;
    }
    // Shortcuts keep the raw code undecoded, with negative codes stored as 0.
    if (int32_t *field = shortcut_pad(m, m->capture_slot))
        *field = code < 0 ? 0 : code;
}
