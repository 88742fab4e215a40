// The launcher's binding functions for the PlayStation profile: profiles
// and labels of the binding files (keybinds.ini, input.ini, config.ini's
// [KeyMap]). Players are 1-based unless a function says otherwise.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/input_map.h"
#include "host/keybinds.h"
#include "launcher/bindings/binds_store.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_platform.h"

using namespace binds_store;

namespace {

// input.ini of the last model the store served (for the model-less queries).
std::string s_input_path;

// A null model or a null profile gives false, so a caller that tests this first needs no null
// check of its own.
bool is_psx(const LauncherModel *m) { return m && m->profile && std::strcmp(m->profile->id, "psx") == 0; }

bool player_ok(int player) { return player >= 1 && player <= kPlayers; }

// p is 0-based. The settings' gamepad_name holds the pad's GUID; the name shown to the user is the
// model's pad_name.
std::string guid_of(const LauncherModel *m, int p) { return m->settings.gamepad_name[p]; }

// Source 2 is a gamepad. Both tests are needed, since a GUID can be stored while the player's
// source is something else.
bool gamepad_with_guid(const LauncherModel *m, int p)
{
    return m->settings.player_source[p] == 2 && m->settings.gamepad_name[p][0];
}

// cap counts the terminator: longer text is cut to cap - 1 bytes and always ends in a zero.
void copy_text(char *dst, size_t cap, const std::string &text) { std::snprintf(dst, cap, "%s", text.c_str()); }

// With no readable file the built-in text stands in, so an edit followed by write_ini creates a
// file holding the defaults plus the change.
IniText read_input(const Paths &paths) { return read_ini(paths.input, input_ini_default_text()); }

void refresh_all(LauncherModel *m, const Paths &paths)
{
    // The known-pad queries take no model and read this path instead; until a first full refresh
    // has run it is empty. refresh_one leaves it alone.
    s_input_path = paths.input;
    const KeyRecords keys = read_keybinds(paths.keybinds);
    const IniText input = read_input(paths);
    for (int p = 0; p < kPlayers; ++p)
        refresh_player(m, p, keys, input);
}

// Reads both files again, so after a write the labels show what the files hold. p is 0-based.
void refresh_one(LauncherModel *m, const Paths &paths, int p)
{
    refresh_player(m, p, read_keybinds(paths.keybinds), read_input(paths));
}

// The current values of the 24 rows of a GUID's mapping.
void current_rows(const IniText &input, const std::string &guid, std::string rows[kButtons])
{
    for (int r = 0; r < kButtons; ++r)
        rows[r] = pad_row_value(input, guid, r);
}

// The GUID's mapping section, written with its current rows when missing.
void ensure_pad_section(IniText &input, const std::string &guid)
{
    // Sections are named by the lower-case GUID. An existing one is left untouched, so the user's
    // own mapping is never overwritten here.
    if (input.find_section("mapping." + lower(guid)) >= 0)
        return;
    std::string rows[kButtons];
    current_rows(input, guid, rows);
    set_pad_section(input, guid, rows);
}

}  // namespace

void launcher_binds_refresh(LauncherModel *m)
{
    if (!m)
        return;
    const Paths paths = paths_for(m);
    refresh_all(m, paths);
    // The empty fallback means a missing config.ini yields no lines, and keymap_scancode then
    // answers with the runtime's defaults.
    const IniText config = read_ini(paths.config, std::string());
    refresh_hotkeys(m, config);
    // The host shortcuts' keys: start-up takes them from [KeyMap].
    for (int i = 0; i < 4; ++i)
        m->shortcut_key[i] = keymap_scancode(config, launcher_binds_shortcut_hotkey(i));
}

int launcher_binds_shortcut_hotkey(int slot)
{
    // The runtime's Rewind, SaveStateMenu, Turbo and TurboToggle lines.
    static const int kShortcutHotkey[4] = {14, 15, 4, 17};
    // Slot 2 gives hotkey 4, for example, while slot 4 gives -1. The result indexes kKeyMapNames,
    // so callers must keep to slots 0..3 or test for -1.
    return slot >= 0 && slot < 4 ? kShortcutHotkey[slot] : -1;
}

void launcher_binds_reset_shortcut_keys(LauncherModel *m)
{
    if (!m)
        return;
    // The runtime's own keys (F8, F7, Tab, F9 with their modifiers),
    // written to [KeyMap] as a capture writes them, so that the game uses
    // them too.
    const Paths paths = paths_for(m);
    IniText config = read_ini(paths.config, std::string());
    // The new scancodes wait here until the file is written; after a failed write the model keeps
    // its old keys, in step with config.ini.
    int keys[4] = {};
    for (int i = 0; i < 4; ++i) {
        const int hotkey = launcher_binds_shortcut_hotkey(i);
        // "keymap" is the name searched for, "KeyMap" the header written if the section is
        // missing. The same call returns the line's text and fills the scancode.
        config.set("keymap", "KeyMap", kKeyMapNames[hotkey], default_hotkey_text(hotkey, &keys[i]));
    }
    if (!write_ini(paths.config, config))
        return;
    for (int i = 0; i < 4; ++i)
        m->shortcut_key[i] = keys[i];
    refresh_hotkeys(m, config);
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel *m)
{
    if (!is_psx(m))
        return;
    const IniText input = read_input(paths_for(m));
    for (int p = 0; p < kPlayers; ++p) {
        // Only an empty name or the placeholder "Gamepad" is replaced; any other name already in
        // the model stays.
        if (!gamepad_with_guid(m, p) || (m->pad_name[p][0] && std::strcmp(m->pad_name[p], "Gamepad") != 0))
            continue;
        const PadProfile prof = read_profile(input, guid_of(m, p));
        copy_text(m->pad_name[p], sizeof m->pad_name[p],
                  prof.present && !prof.name.empty() ? prof.name : fallback_pad_name(guid_of(m, p)));
    }
}

// p is 0-based here, unlike the player number of the rename, save and delete functions.
void launcher_binds_apply_psx_pad_profile(LauncherModel *m, int p)
{
    if (!is_psx(m) || p < 0 || p >= kPlayers || !gamepad_with_guid(m, p))
        return;
    const Paths paths = paths_for(m);
    const IniText input = read_input(paths);
    const PadProfile prof = read_profile(input, guid_of(m, p));
    // A stored name replaces whatever the model shows, whereas hydration fills only empty or
    // placeholder names.
    if (!prof.name.empty() && prof.name != "Gamepad")
        copy_text(m->pad_name[p], sizeof m->pad_name[p], prof.name);
    // -1 means no stored deadzone and leaves the player's setting alone; a stored 0 is a real
    // value and is applied.
    if (prof.deadzone >= 0)
        m->settings.player_deadzone_pct[p] = prof.deadzone;
    refresh_one(m, paths, p);
}

void launcher_binds_rename_psx_gamepad(LauncherModel *m, int player, const char *name)
{
    if (!is_psx(m) || !player_ok(player) || !name || !name[0] || !m->settings.gamepad_name[player - 1][0])
        return;
    const int p = player - 1;
    const Paths paths = paths_for(m);
    IniText input = read_input(paths);
    // The stored profile is read first so that its deadzone survives when the whole profile is
    // written back with the new name.
    PadProfile prof = read_profile(input, guid_of(m, p));
    prof.name = std::string(name).substr(0, 63);
    prof.custom = true;
    write_profile(input, guid_of(m, p), prof);
    if (!write_ini(paths.input, input))
        return;
    // The model takes the name only after the write succeeded, so screen and file agree.
    copy_text(m->pad_name[p], sizeof m->pad_name[p], prof.name);
}

void launcher_binds_save_psx_gamepad(LauncherModel *m, int player)
{
    if (!is_psx(m) || !player_ok(player) || !gamepad_with_guid(m, player - 1))
        return;
    const int p = player - 1;
    const std::string guid = guid_of(m, p);
    const Paths paths = paths_for(m);
    IniText input = read_input(paths);
    // Starting from the stored profile keeps its custom flag, which saving does not change.
    PadProfile prof = read_profile(input, guid);
    prof.name = m->pad_name[p][0] && std::strcmp(m->pad_name[p], "Gamepad") != 0 ? std::string(m->pad_name[p])
                                                                                 : fallback_pad_name(guid);
    const int dz = m->settings.player_deadzone_pct[p];
    // Clamped to 0..100: -5 is stored as 0 and 130 as 100, so a saved profile never carries the -1
    // that means none.
    prof.deadzone = dz < 0 ? 0 : (dz > 100 ? 100 : dz);
    write_profile(input, guid, prof);
    // Profile and mapping go into the same text and one write, so neither is saved without the
    // other.
    ensure_pad_section(input, guid);
    if (!write_ini(paths.input, input))
        return;
    copy_text(m->pad_name[p], sizeof m->pad_name[p], prof.name);
    refresh_one(m, paths, p);
}

void launcher_binds_save_psx_keyboard(LauncherModel *m, int player)
{
    if (!is_psx(m) || !player_ok(player))
        return;
    const Paths paths = paths_for(m);
    // Nothing from the model goes in: the records are read and written straight back in the
    // store's own form.
    if (!write_keybinds(paths.keybinds, read_keybinds(paths.keybinds)))
        return;
    refresh_one(m, paths, player - 1);
}

void launcher_binds_delete_psx_gamepad(LauncherModel *m, int player)
{
    if (!is_psx(m) || !player_ok(player) || !m->settings.gamepad_name[player - 1][0])
        return;
    // A lowered copy is taken before the loop below changes players' sources, so the comparison
    // does not depend on settings being altered.
    const std::string guid = lower(guid_of(m, player - 1));
    const Paths paths = paths_for(m);
    IniText input = read_input(paths);
    erase_profile(input, guid);
    if (!write_ini(paths.input, input))
        return;
    // Every player using this pad, not just the one asked for, goes back to source 1, the
    // keyboard. That is why all labels are refreshed afterwards.
    for (int p = 0; p < kPlayers; ++p)
        if (m->settings.player_source[p] == 2 && lower(guid_of(m, p)) == guid)
            launcher_model_set_source(m, p, 1, -1, nullptr, nullptr);
    refresh_all(m, paths);
}

int launcher_binds_psx_known_count()
{
    return (int)known_guids(read_ini(s_input_path, std::string())).size();
}

int launcher_binds_psx_known_at(int index, char *guid, int guid_size, char *name, int name_size)
{
    // The file is read anew on each call, so an index is good only while the file is unchanged;
    // one past the end returns 0. Either output buffer may be null.
    const IniText input = read_ini(s_input_path, std::string());
    const std::vector<std::string> guids = known_guids(input);
    if (index < 0 || index >= (int)guids.size())
        return 0;
    if (guid && guid_size > 0)
        std::snprintf(guid, (size_t)guid_size, "%s", guids[index].c_str());
    if (name && name_size > 0)
        std::snprintf(name, (size_t)name_size, "%s", read_profile(input, guids[index]).name.c_str());
    return 1;
}

int launcher_binds_psx_name_is_custom(const char *guid)
{
    if (!guid || !guid[0])
        return 0;
    return read_profile(read_ini(s_input_path, std::string()), guid).custom ? 1 : 0;
}

void launcher_binds_reset_player(LauncherModel *m, int player)
{
    if (!is_psx(m) || !player_ok(player))
        return;
    const int p = player - 1;
    const Paths paths = paths_for(m);
    // The stored GUID alone picks the branch: with one, the pad's mapping is reset, without one,
    // the player's keyboard row.
    if (m->settings.gamepad_name[p][0]) {
        IniText input = read_input(paths);
        // The runtime's default mapping, written out for this pad.
        IniText defaults = read_ini(std::string(), input_ini_default_text());
        std::string rows[kButtons];
        // The rows come from the built-in text alone, through its default mapping (empty GUID), so
        // nothing in the user's file can leak into them.
        current_rows(defaults, std::string(), rows);
        set_pad_section(input, guid_of(m, p), rows);
        if (!write_ini(paths.input, input))
            return;
    } else {
        KeyRecords keys = read_keybinds(paths.keybinds);
        // Copies kButtons codes, 24 * 4 = 96 bytes, so the default record must hold that many.
        // Each player gets the same defaults.
        std::memcpy(keys.primary[p], psx_keybinds_default_record(), sizeof keys.primary[p]);
        std::memset(keys.alternate[p], 0, sizeof keys.alternate[p]);
        if (!write_keybinds(paths.keybinds, keys))
            return;
    }
    refresh_one(m, paths, p);
}

void launcher_binds_sync_psx_pad_sources(LauncherModel *m, const LauncherPadInfo *pads, int count)
{
    if (!is_psx(m))
        return;
    for (int p = 0; p < kPlayers; ++p) {
        if (!gamepad_with_guid(m, p))
            continue;
        const std::string guid = lower(guid_of(m, p));
        // Stays -1 when pads is null or no connected pad has this GUID; the assignment after the
        // loop then clears the id of an unplugged pad.
        int32_t id = -1;
        for (int i = 0; pads && i < count; ++i)
            if (lower(pads[i].guid) == guid) {
                id = pads[i].instance_id;
                if (!m->pad_name[p][0])
                    copy_text(m->pad_name[p], sizeof m->pad_name[p], pads[i].name);
                break;
            }
        m->player_pad_id[p] = id;
    }
}

void launcher_binds_prepare_psx_launch(LauncherModel *m, const LauncherPadInfo *pads, int count)
{
    if (!is_psx(m))
        return;
    const Paths paths = paths_for(m);
    // The result is ignored here and for input.ini below: a failed write does not hold up the
    // launch.
    write_keybinds(paths.keybinds, read_keybinds(paths.keybinds));
    IniText input = read_input(paths);
    // Each connected pad with a GUID gets a section, assigned to a player or not. Two pads sharing
    // a GUID share one, as the second finds it present.
    for (int i = 0; pads && i < count; ++i)
        if (pads[i].guid[0])
            ensure_pad_section(input, pads[i].guid);
    write_ini(paths.input, input);
}

// Other consoles' stores.
void launcher_binds_hydrate_snes_pad_names(LauncherModel *, const LauncherPadInfo *, int) {}
void launcher_binds_set_field(LauncherModel *, int, int, int, int, int) {}
void launcher_binds_refresh_camera(LauncherModel *) {}
void launcher_binds_reset_camera(LauncherModel *) {}
void launcher_binds_set_zapper(LauncherModel *, int, int) {}
void launcher_binds_save_snes_gamepad(LauncherModel *, int) {}
void launcher_binds_rename_snes_gamepad(LauncherModel *, int, const char *) {}
void launcher_binds_delete_snes_gamepad(LauncherModel *, int) {}
void launcher_binds_apply_snes_pad_profile(LauncherModel *, int) {}
void launcher_binds_save_n64_gamepad(LauncherModel *, int) {}
void launcher_binds_rename_n64_gamepad(LauncherModel *, int, const char *) {}
void launcher_binds_delete_n64_gamepad(LauncherModel *, int) {}
