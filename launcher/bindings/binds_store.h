// The launcher's binding files as texts: keybinds.ini (keyboard, players 1
// to 8), input.ini (gamepad mappings and the launcher's own [gamepads]
// profile section) and config.ini's [KeyMap]. Every change reads the file,
// edits it and replaces it whole; a failed write leaves file and labels as
// they were. Used by the launcher's binding functions only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LauncherModel;

namespace binds_store {

constexpr int kPlayers = 8;
constexpr int kButtons = 24;

struct Paths {
    std::string keybinds;  // empty: no file (the labels show the defaults)
    std::string input;
    std::string config;
};
Paths paths_for(const LauncherModel *model);

// An ini file as its lines; sections are found by name without regard to case.
struct IniText {
    std::vector<std::string> lines;
    // The header line of section `name`, -1 when absent.
    int find_section(const std::string &name) const;
    // The line after the section's last line.
    int section_end(int header) const;
    // The value of key in the section (comments cut when `cut_comments`);
    // false when absent.
    bool get(const std::string &section, const std::string &key, std::string *value, bool cut_comments) const;
    // Replaces the key's line in the section or appends one (and the section
    // when it is missing, written as `header_text`).
    void set(const std::string &section, const std::string &header_text, const std::string &key,
             const std::string &value);
    void erase_key(const std::string &section, const std::string &key);
    void erase_section(const std::string &section);
    std::string text() const;
};
// The file's lines; a missing or unreadable file gives `fallback`'s lines.
IniText read_ini(const std::string &path, const std::string &fallback);
bool write_ini(const std::string &path, const IniText &ini);

// keybinds.ini: primary and alternate codes by player and file row.
struct KeyRecords {
    int32_t primary[kPlayers][kButtons];
    int32_t alternate[kPlayers][kButtons];
};
KeyRecords read_keybinds(const std::string &path);
std::string keybinds_text(const KeyRecords &records);
bool write_keybinds(const std::string &path, const KeyRecords &records);

// input.ini: the value of row `row` (0..23) for a pad GUID (empty: the
// default mapping), with the runtime's own defaults beneath the file.
std::string pad_row_value(const IniText &input, const std::string &guid, int row);
// The token text of one gamepad source (kind 1 button, 2 axis with
// direction -1/+1); "none" for kind 0.
std::string pad_token(int kind, int index, int direction);
// A source list as shown: its tokens joined by ", ", "(unbound)" when empty.
std::string pad_label(const std::string &value);
// Writes every row of the GUID's mapping section with the given values.
void set_pad_section(IniText &input, const std::string &guid, const std::string values[kButtons]);
std::string lower(std::string s);

// The launcher's profile of a pad in [gamepads].
struct PadProfile {
    bool present = false;
    std::string name;
    bool custom = false;
    int deadzone = -1;  // -1: none stored
};
PadProfile read_profile(const IniText &input, const std::string &guid);
void write_profile(IniText &input, const std::string &guid, const PadProfile &profile);
void erase_profile(IniText &input, const std::string &guid);
// The GUIDs [gamepads] names, in file order.
std::vector<std::string> known_guids(const IniText &input);
// Names may hold characters the reader takes for comments.
std::string encode_name(const std::string &name);
std::string decode_name(const std::string &text);

// "Controller %s" / "Controller …%s" (the last 8 characters) / "Controller".
std::string fallback_pad_name(const std::string &guid);

// Label refreshes of one player (0-based) from the files.
void refresh_player(LauncherModel *model, int player, const KeyRecords &keys, const IniText &input);
void refresh_hotkeys(LauncherModel *model, const IniText &config);

// config.ini [KeyMap]: the key names of the 18 hotkeys, a captured key as
// written there ("Ctrl+", "Alt+", "Shift+", the SDL key name; "None" for
// none) and the scancode a hotkey's line (or the runtime's default) binds.
extern const char *const kKeyMapNames[18];
std::string hotkey_text(int scancode, int mods);
int keymap_scancode(const IniText &config, int hotkey);
// The runtime's default line of a hotkey (as a capture writes it) and its
// scancode.
std::string default_hotkey_text(int hotkey, int *scancode);

}  // namespace binds_store
