/*
 * Reads and writes the three binding files and turns their contents into the labels the launcher
 * shows. The ini files are held as lists of text lines, so an edit touches single lines and keeps
 * the rest, while keybinds.ini is parsed into records and rebuilt in full on each write. Callers
 * get the paths from paths_for, read, change the copy in memory, write it back and then refresh
 * the labels from that same copy. Section names and keys of the line-based files are compared in
 * lower case. An unreadable file falls back to defaults or a given text.
 */
#include "launcher/bindings/binds_store.h"

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/host_keymap.h"
#include "host/ini_text.h"
#include "host/input_map.h"
#include "host/keybinds.h"
#include "launcher/launcher_model.h"
#include "platform/file.h"

namespace binds_store {

using ini_text::trim;

namespace {

// Text too long for the field is cut to cap - 1 bytes and still terminated.
void copy_label(char *dst, size_t cap, const std::string &text)
{
    std::snprintf(dst, cap, "%s", text.c_str());
}

// The header's section name (trimmed, lower case), empty for other lines.
std::string header_name(const std::string &line)
{
    // Text after the bracket is ignored: "[ Mapping ] ; x" gives "mapping".
    const std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[')
        return std::string();
    const size_t close = t.find(']');
    if (close == std::string::npos)
        return std::string();
    return lower(trim(t.substr(1, close - 1)));
}

// Separate from header_name because "[]" has an empty name yet still ends the section before it.
bool is_header(const std::string &line)
{
    const std::string t = trim(line);
    return !t.empty() && t.front() == '[' && t.find(']') != std::string::npos;
}

// With cut set, ';' and '#' begin a comment anywhere in the line, even inside a value, which is
// why encode_name escapes them. The key map is read uncut, since either character can be part of a
// hotkey's text.
std::string cut_comment(const std::string &s, bool cut)
{
    if (!cut)
        return s;
    const size_t at = s.find_first_of(";#");
    return at == std::string::npos ? s : s.substr(0, at);
}

// The key of a key line, lower case; empty for comments and other lines.
std::string line_key(const std::string &line)
{
    const std::string t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[')
        return std::string();
    const size_t eq = t.find('=');
    return eq == std::string::npos ? std::string() : lower(trim(t.substr(0, eq)));
}

// Accepts both line endings and keeps blank lines. A final newline adds no extra line: "a\r\nb\n"
// gives "a" and "b".
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        std::string line = text.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(line);
        at = nl + 1;
    }
    return out;
}

// The default source text of each row, from the runtime's default file.
const std::string &default_row_value(int row)
{
    // Parsed on the first call and kept, so the returned reference stays valid. A row absent from
    // the default text stays empty.
    static std::string values[kButtons];
    static bool built = false;
    if (!built) {
        IniText def;
        def.lines = split_lines(input_ini_default_text());
        for (int r = 0; r < kButtons; ++r)
            def.get("mapping", controller_map[r].name, &values[r], true);
        built = true;
    }
    return values[row];
}

const char *const kButtonTokens[15] = {"a",       "b",          "x",         "y",         "back",
                                       "guide",   "start",      "leftstick", "rightstick", "leftshoulder",
                                       "rightshoulder", "dpup", "dpdown",    "dpleft",    "dpright"};
const char *const kAxisTokens[6] = {"leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger"};

// The inverse of parsing a source: button 0 gives "a", axis 0 positive "leftx+", axis 1 negative
// "lefty-". Returns an empty string when the input has no name, which callers must test.
std::string source_token(const PsxPadSource &s)
{
    if (s.kind == PAD_SOURCE_BUTTON) {
        if (s.index < 15)
            return kButtonTokens[s.index];
        const char *name = SDL_GameControllerGetStringForButton((SDL_GameControllerButton)s.index);
        return name ? name : std::string();
    }
    if (s.index > 5)
        return std::string();
    const bool neg = s.kind == PAD_SOURCE_AXIS_NEG;
    // Axes 4 and 5 are the triggers, whose positive direction is written without a sign:
    // "lefttrigger".
    if (s.index >= 4)
        return std::string(kAxisTokens[s.index]) + (neg ? "-" : "");
    return std::string(kAxisTokens[s.index]) + (neg ? "-" : "+");
}

std::string mapping_section(const std::string &guid) { return guid.empty() ? "mapping" : "mapping." + lower(guid); }

}  // namespace

std::string lower(std::string s) { return ini_text::lower(std::move(s)); }

// A path given by the game info wins over the program's folder. With neither, the paths stay
// empty: reads then use their fallback and writes return false.
Paths paths_for(const LauncherModel *m)
{
    Paths p;
    const RecompLauncherCGameInfo *info = m ? m->game_info : nullptr;
    const std::string dir = m && m->exe_dir[0] ? std::string(m->exe_dir) : std::string();
    auto beside = [&](const char *name) { return dir.empty() ? std::string() : dir + "/" + name; };
    p.keybinds = info && info->keybinds_path && info->keybinds_path[0] ? info->keybinds_path : beside("keybinds.ini");
    p.config = info && info->config_ini_path && info->config_ini_path[0] ? info->config_ini_path : beside("config.ini");
    if (!p.keybinds.empty()) {
        // input.ini has no setting of its own and goes in the folder of keybinds.ini:
        // "cfg/keybinds.ini" gives "cfg/input.ini", a bare file name gives "input.ini".
        const size_t slash = p.keybinds.find_last_of("/\\");
        p.input = slash == std::string::npos ? "input.ini" : p.keybinds.substr(0, slash + 1) + "input.ini";
    }
    return p;
}

// ---- ini texts

int IniText::find_section(const std::string &name) const
{
    // Only the first section of a name is found, so get and set do not see a later duplicate.
    const std::string want = lower(name);
    for (size_t i = 0; i < lines.size(); ++i)
        if (is_header(lines[i]) && header_name(lines[i]) == want)
            return (int)i;
    return -1;
}

// Gives the index just past the section's last line, which is the next header or the end of the
// file.
int IniText::section_end(int header) const
{
    int i = header + 1;
    while (i < (int)lines.size() && !is_header(lines[i]))
        ++i;
    return i;
}

// Leaves *value untouched when the key is absent. pad_row_value depends on this to lay one section
// over another.
bool IniText::get(const std::string &section, const std::string &key, std::string *value, bool cut_comments) const
{
    const int h = find_section(section);
    if (h < 0)
        return false;
    const std::string want = lower(key);
    bool found = false;
    for (int i = h + 1, end = section_end(h); i < end; ++i) {
        const std::string line = cut_comment(lines[i], cut_comments);
        if (line_key(line) != want)
            continue;
        *value = trim(line.substr(line.find('=') + 1));
        found = true;  // the last line for a key wins
    }
    return found;
}

// The section is looked up by name, while header_text supplies the spelling for a new header, as
// with "keymap" and "KeyMap". A replaced line is rewritten whole, so a comment at its end is lost.
void IniText::set(const std::string &section, const std::string &header_text, const std::string &key,
                  const std::string &value)
{
    int h = find_section(section);
    if (h < 0) {
        if (!lines.empty() && !trim(lines.back()).empty())
            lines.push_back("");
        lines.push_back("[" + header_text + "]");
        h = (int)lines.size() - 1;
    }
    const std::string want = lower(key);
    const std::string text = key + " = " + value;
    int end = section_end(h);
    // The last matching line is the one to replace, because get lets the last one win; changing an
    // earlier duplicate would have no effect.
    int last = -1;
    for (int i = h + 1; i < end; ++i)
        if (line_key(cut_comment(lines[i], true)) == want || line_key(lines[i]) == want)
            last = i;
    if (last >= 0) {
        lines[last] = text;
        return;
    }
    // After the section's last non-empty line.
    int at = end;
    // Steps back over trailing blank lines so the gap before the next section survives. With the
    // header at 0, a key at 1, a blank at 2 and the next header at 3, the new line goes in at 2.
    while (at > h + 1 && trim(lines[at - 1]).empty())
        --at;
    lines.insert(lines.begin() + at, text);
}

void IniText::erase_key(const std::string &section, const std::string &key)
{
    const int h = find_section(section);
    if (h < 0)
        return;
    const std::string want = lower(key);
    // Runs from the bottom so that an erase does not shift lines still to be checked. All
    // duplicates go; otherwise an older one would take effect again.
    for (int i = section_end(h) - 1; i > h; --i)
        if (line_key(cut_comment(lines[i], true)) == want)
            lines.erase(lines.begin() + i);
}

// Repeats until no section of that name is left, so duplicates go as well. Each pass removes at
// least the header, which ends the loop.
void IniText::erase_section(const std::string &section)
{
    // A section's lines run to the next header (its trailing blank lines too).
    for (int h = find_section(section); h >= 0; h = find_section(section))
        lines.erase(lines.begin() + h, lines.begin() + section_end(h));
}

// Each line ends in a plain newline, so a file read with CRLF endings is handed on with LF.
std::string IniText::text() const
{
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

// The binding files are read bounded and never opened when they are not
// regular files (a FIFO would block start-up waiting for a writer).
constexpr size_t kBindingFileLimit = 1u << 20;

// The caller cannot tell the fallback from real file contents. A file that is read successfully
// but is empty gives no lines, not the fallback.
IniText read_ini(const std::string &path, const std::string &fallback)
{
    IniText ini;
    std::string text;
    if (path.empty() || platform_read_file(path, kBindingFileLimit, &text) != 0) {
        ini.lines = split_lines(fallback);
        return ini;
    }
    ini.lines = split_lines(text);
    return ini;
}

bool write_ini(const std::string &path, const IniText &ini)
{
    if (path.empty())
        return false;
    const std::string text = ini.text();
    return platform_write_file_atomic(path, text.data(), text.size());
}

// ---- keybinds.ini

KeyRecords read_keybinds(const std::string &path)
{
    KeyRecords r;
    // Clears the alternates to 0, meaning unbound; the primaries then start from the same defaults
    // for every player.
    std::memset(&r, 0, sizeof r);
    const int32_t *defaults = psx_keybinds_default_record();
    for (auto &rec : r.primary)
        std::memcpy(rec, defaults, sizeof rec);
    std::string text;
    if (path.empty() || platform_read_file(path, kBindingFileLimit, &text) != 0)
        return r;
    std::istringstream f(text);
    int player = 0;
    std::string raw;
    while (std::getline(f, raw)) {
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            // Reset at each header, so keys under an unknown section are skipped instead of going
            // to the previous player.
            player = 0;
            // "[player3]" has its bracket at position 8, giving "player3" and player 3. The name
            // must match exactly, in lower case and without inner spaces.
            std::string name = line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1);
            if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '1' && name[6] <= '8')
                player = name[6] - '0';
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || !player)
            continue;
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string value = trim(line.substr(eq + 1));
        for (int row = 0; row < kButtons; ++row) {
            if (key != psx_keybinds_button_name(row))
                continue;
            // The text before the first comma is the primary key and the rest the alternate.
            // Without a comma the whole value is the primary and the alternate becomes 0, even if
            // an earlier line had set one.
            const size_t comma = value.find(',');
            r.primary[player - 1][row] = psx_keybinds_code_from_text(trim(value.substr(0, comma)).c_str());
            r.alternate[player - 1][row] =
                comma == std::string::npos ? 0 : psx_keybinds_code_from_text(trim(value.substr(comma + 1)).c_str());
        }
    }
    // A player whose primary keys are all unbound gets the default set back, whether or not
    // alternates are bound. Unbinding some of the keys is kept.
    for (auto &rec : r.primary) {
        bool any = false;
        for (int32_t c : rec)
            any = any || c != 0;
        if (!any)
            std::memcpy(rec, defaults, sizeof rec);
    }
    return r;
}

// Builds the file from the records alone, so comments and unknown lines of the old file are not
// carried over.
std::string keybinds_text(const KeyRecords &r)
{
    std::string out = psx_keybinds_header_text();
    char line[160];
    for (int p = 0; p < kPlayers; ++p) {
        std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
        out += line;
        for (int i = 0; i < kButtons; ++i) {
            const char *name = psx_keybinds_button_name(i);
            // Copied into a string before the alternate is converted, so it holds even if the
            // function reuses its buffer.
            const std::string primary = psx_keybinds_code_text(r.primary[p][i]);
            // An alternate of 0 is left out along with its comma, which read_keybinds reads back
            // as 0.
            if (r.alternate[p][i] != 0)
                std::snprintf(line, sizeof line, "%-9s = %s, %s\n", name, primary.c_str(),
                              psx_keybinds_code_text(r.alternate[p][i]));
            else
                std::snprintf(line, sizeof line, "%-9s = %s\n", name, primary.c_str());
            out += line;
        }
        out += "\n";
    }
    return out;
}

bool write_keybinds(const std::string &path, const KeyRecords &records)
{
    if (path.empty())
        return false;
    const std::string text = keybinds_text(records);
    return platform_write_file_atomic(path, text.data(), text.size());
}

// ---- input.ini

std::string pad_row_value(const IniText &input, const std::string &guid, int row)
{
    // Three layers, each replacing the last only where the key exists: the built-in default, the
    // shared [mapping], then the pad's own section. A key present with an empty value also
    // replaces.
    std::string value = default_row_value(row);
    const char *name = controller_map[row].name;
    input.get("mapping", name, &value, true);
    if (!guid.empty())
        input.get(mapping_section(guid), name, &value, true);
    return value;
}

std::string pad_token(int kind, int index, int direction)
{
    // A direction of 0 or more counts as positive. Negative indices and other kinds give "none",
    // while an index without a name gives an empty string.
    if (kind == 1 && index >= 0)
        return source_token({PAD_SOURCE_BUTTON, (uint32_t)index});
    if (kind == 2 && index >= 0)
        return source_token({direction < 0 ? PAD_SOURCE_AXIS_NEG : PAD_SOURCE_AXIS_POS, (uint32_t)index});
    return "none";
}

std::string pad_label(const std::string &value)
{
    std::string out;
    // Sources without a name are left out. Button 0 and the positive side of axis 4 together read
    // "a, lefttrigger"; if nothing remains, the button shows as unbound.
    for (const PsxPadSource &s : parse_source_list(value)) {
        const std::string t = source_token(s);
        if (t.empty())
            continue;
        out += (out.empty() ? "" : ", ") + t;
    }
    return out.empty() ? "(unbound)" : out;
}

// Writes all kButtons rows, so values must be complete: an empty entry would be stored as an empty
// value and hide the inherited one.
void set_pad_section(IniText &input, const std::string &guid, const std::string values[kButtons])
{
    const std::string section = mapping_section(guid);
    for (int r = 0; r < kButtons; ++r)
        input.set(section, section, controller_map[r].name, values[r]);
}

std::string encode_name(const std::string &name)
{
    // '%' is escaped too, so decoding is unambiguous: "50%;#1" becomes "50%25%3B%231". Line breaks
    // turn into spaces for good, because a value must fit on one line.
    std::string out;
    for (char c : name) {
        if (c == '%')
            out += "%25";
        else if (c == ';')
            out += "%3B";
        else if (c == '#')
            out += "%23";
        else if (c == '\n' || c == '\r')
            out += ' ';
        else
            out += c;
    }
    return out;
}

std::string decode_name(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only the three codes encode_name produces are decoded, in upper case. Any other '%'
        // passes through, so "100%" and "%3b" stay as they are.
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string code = text.substr(i + 1, 2);
            if (code == "25" || code == "3B" || code == "23") {
                out += code == "25" ? '%' : (code == "3B" ? ';' : '#');
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

PadProfile read_profile(const IniText &input, const std::string &guid)
{
    PadProfile p;
    if (guid.empty())
        return p;
    const std::string g = lower(guid);
    std::string v;
    // The name entry alone decides whether the profile is present; a custom or deadzone entry by
    // itself does not.
    if (input.get("gamepads", g + ".name", &v, true)) {
        p.present = true;
        p.name = decode_name(v);
    }
    if (input.get("gamepads", g + ".custom", &v, true))
        p.custom = trim(v) == "1";
    if (input.get("gamepads", g + ".deadzone", &v, true)) {
        // Clamped to 0 to 100, so 150 becomes 100 and -5 becomes 0. Text that is not a number
        // leaves the profile's initial value.
        int d = 0;
        if (std::sscanf(v.c_str(), "%d", &d) == 1)
            p.deadzone = d < 0 ? 0 : (d > 100 ? 100 : d);
    }
    return p;
}

void write_profile(IniText &input, const std::string &guid, const PadProfile &p)
{
    const std::string g = lower(guid);
    input.set("gamepads", "gamepads", g + ".name", encode_name(p.name));
    input.set("gamepads", "gamepads", g + ".custom", p.custom ? "1" : "0");
    // A negative deadzone is not written, and a deadzone line already in the file stays as it is.
    if (p.deadzone >= 0)
        input.set("gamepads", "gamepads", g + ".deadzone", std::to_string(p.deadzone));
}

// Removes the pad's own mapping along with its entries, so its buttons resolve through [mapping]
// again.
void erase_profile(IniText &input, const std::string &guid)
{
    const std::string g = lower(guid);
    input.erase_key("gamepads", g + ".name");
    input.erase_key("gamepads", g + ".custom");
    input.erase_key("gamepads", g + ".deadzone");
    input.erase_section(mapping_section(g));
}

std::vector<std::string> known_guids(const IniText &input)
{
    std::vector<std::string> out;
    const int h = input.find_section("gamepads");
    if (h < 0)
        return out;
    for (int i = h + 1, end = input.section_end(h); i < end; ++i) {
        const std::string key = line_key(cut_comment(input.lines[i], true));
        // Pads are recognised by their name entry. The length test rules out a bare ".name", which
        // would give an empty guid.
        if (key.size() > 5 && key.compare(key.size() - 5, 5, ".name") == 0) {
            const std::string g = key.substr(0, key.size() - 5);
            // Each guid is listed once, in file order and in lower case as line_key returns it.
            bool seen = false;
            for (const std::string &o : out)
                seen = seen || o == g;
            if (!seen)
                out.push_back(g);
        }
    }
    return out;
}

std::string fallback_pad_name(const std::string &guid)
{
    if (guid.empty())
        return "Controller";
    if (guid.size() < 8)
        return "Controller " + guid;
    // The bytes are a UTF-8 ellipsis, placed before the last eight characters of the guid.
    return "Controller \xE2\x80\xA6" + guid.substr(guid.size() - 8);
}

// ---- labels

void refresh_player(LauncherModel *m, int p, const KeyRecords &keys, const IniText &input)
{
    if (!m || p < 0 || p >= kPlayers)
        return;
    const LauncherSystemProfile *prof = m->profile;
    const std::string guid = m->settings.gamepad_name[p];
    for (int b = 0; b < kButtons; ++b) {
        // Labels are indexed by button position, the records by file row. The profile translates
        // between them; without one, or past its count, the position serves as the row.
        const int row = prof && b < prof->pad_button_count ? prof->pad_buttons[b].index : b;
        const int32_t k = keys.primary[p][row], a = keys.alternate[p][row];
        copy_label(m->key_label[p][b], sizeof m->key_label[p][b], k ? psx_keybinds_code_text(k) : "(unbound)");
        copy_label(m->alt_label[p][b], sizeof m->alt_label[p][b], a ? psx_keybinds_code_text(a) : "(unbound)");
        copy_label(m->pad_label[p][b], sizeof m->pad_label[p][b], pad_label(pad_row_value(input, guid, row)));
    }
}

// The position in this table is the hotkey's number throughout: in hk_label, in kRuntimeAction and
// in the shortcut table of the capture code, where 14 is Rewind. Reordering one means changing the
// others.
const char *const kKeyMapNames[18] = {
    "Fullscreen", "Reset",         "Pause",        "PauseDimmed",    "Turbo",     "WindowBigger",
    "WindowSmaller", "VolumeUp",   "VolumeDown",   "DisplayPerf",    "ToggleRenderer", "SolarBrighter",
    "SolarDimmer", "SolarLive",    "Rewind",       "SaveStateMenu",  "OpenLauncher",   "TurboToggle",
};

// Parallel to kKeyMapNames. -1 marks a hotkey with no runtime action, which therefore has no
// default key.
const int kRuntimeAction[18] = {HOST_KEY_FULLSCREEN, -1, -1, -1, HOST_KEY_TURBO, -1, -1, HOST_KEY_VOLUME_UP,
                                HOST_KEY_VOLUME_DOWN, HOST_KEY_DISPLAY_PERF, -1, -1, -1, -1, HOST_KEY_REWIND,
                                HOST_KEY_SAVE_STATE_MENU, -1, HOST_KEY_TURBO_TOGGLE};

std::string hotkey_text(int scancode, int mods)
{
    if (scancode <= 0)
        return "None";
    std::string text;
    // Each mask covers the left and right key, so the side is not recorded. The order is fixed:
    // Ctrl, Alt, Shift.
    if (mods & KMOD_CTRL)
        text += "Ctrl+";
    if (mods & KMOD_ALT)
        text += "Alt+";
    if (mods & KMOD_SHIFT)
        text += "Shift+";
    const char *name = SDL_GetScancodeName((SDL_Scancode)scancode);
    return text + (name && *name ? name : "None");
}

int keymap_scancode(const IniText &config, int hotkey)
{
    std::string v;
    // An entry in the file wins over the default even when it is empty or "None", which gives 0.
    if (!config.get("keymap", kKeyMapNames[hotkey], &v, false))
        return kRuntimeAction[hotkey] < 0 ? 0 : host_keymap_default_scancode(kRuntimeAction[hotkey], nullptr);
    // Only the first key of a list counts, and its modifiers are dropped: "Alt+Return, Ctrl+F"
    // gives the scancode of Return.
    v = trim(v.substr(0, v.find(',')));
    // Repeats until a pass strips nothing, so prefixes may come in any order. "Ctrl+Shift+F5"
    // loses "Ctrl+" in the first pass and "Shift+" in the second.
    for (bool more = true; more;) {
        more = false;
        for (const char *prefix : {"shift+", "ctrl+", "alt+"})
            if (lower(v.substr(0, std::strlen(prefix))) == prefix) {
                v = trim(v.substr(std::strlen(prefix)));
                more = true;
            }
    }
    return v.empty() || lower(v) == "none" ? 0 : (int)SDL_GetScancodeFromName(v.c_str());
}

std::string default_hotkey_text(int hotkey, int *scancode)
{
    int mods = 0;
    // An index outside 0 to 17 or a hotkey without an action gives 0, which hotkey_text turns into
    // "None". The scancode pointer may be null.
    const int sc = hotkey < 0 || hotkey >= 18 || kRuntimeAction[hotkey] < 0
                       ? 0
                       : host_keymap_default_scancode(kRuntimeAction[hotkey], &mods);
    if (scancode)
        *scancode = sc;
    // Widens a modifier from either side to SDL's two-sided mask: 0x40 meets 0xC0 and comes out as
    // "Ctrl+".
    return hotkey_text(sc, (mods & 0xC0 ? KMOD_CTRL : 0) | (mods & 0x300 ? KMOD_ALT : 0) | (mods & 0x3 ? KMOD_SHIFT : 0));
}

void refresh_hotkeys(LauncherModel *m, const IniText &config)
{
    for (int i = 0; i < 18; ++i) {
        std::string v;
        // An entry in the file is shown as written, including a list of keys, and is not checked
        // for valid names. Comments are not cut, as in keymap_scancode, so both see the same text.
        if (config.get("keymap", kKeyMapNames[i], &v, false)) {
            copy_label(m->hk_label[i], sizeof m->hk_label[i], v.empty() ? "None" : v);
        } else if (kRuntimeAction[i] < 0) {
            copy_label(m->hk_label[i], sizeof m->hk_label[i], "(unbound)");
        } else {
            // Every built-in key of the hotkey, as config.ini would list
            // them ("Alt+Return, Ctrl+F").
            std::string text;
            // Refilled for each binding by the loop below, which counts n up until no scancode
            // above 0 comes back. The comma goes before every binding but the first.
            int mods = 0;
            for (int n = 0, sc; (sc = host_keymap_default_binding(kRuntimeAction[i], n, &mods)) > 0; ++n)
                text += (n ? ", " : "") + hotkey_text(sc, (mods & 0xC0 ? KMOD_CTRL : 0) |
                                                              (mods & 0x300 ? KMOD_ALT : 0) |
                                                              (mods & 0x3 ? KMOD_SHIFT : 0));
            copy_label(m->hk_label[i], sizeof m->hk_label[i], text.empty() ? "None" : text);
        }
    }
}

}  // namespace binds_store
