/*
 * Turns the [KeyMap] section of a settings file into key bindings for the host actions, and
 * answers whether an action's key or a gamepad shortcut is held. host_keymap_load rebuilds the
 * shared table s_actions from the file and then from the built-in rows; the match, down and label
 * functions read that table. Until it has run the table is zeroed and no key matches. The gamepad
 * functions do not use the table: they decode a numeric code against player 1's buttons and axes,
 * together with the global rewind and direct-shortcut settings.
 */
#include "host/host_keymap.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/pad_sampling.h"
#include "host/sdl_layer.h"
#include "host/vblank.h"
#include "platform/file.h"
#include "state/rewind.h"

namespace {

// config.ini holds a few short sections of host settings.
constexpr size_t k_config_file_limit = 1u << 20;

struct KeyBinding {
    int32_t key;
    int32_t scancode;
    int32_t mods;
};

// The first `count` entries of bindings are valid. A count of 0 with explicitly_unbound set means
// the file named the action but gave it no usable key, which keeps the built-in rows away.
struct ActionRecord {
    KeyBinding bindings[4];
    int32_t count;
    int32_t explicitly_unbound;
};

ActionRecord s_actions[HOST_KEY_ACTIONS];

const char *const k_action_names[HOST_KEY_ACTIONS] = {
    "Fullscreen", "Turbo",     "VolumeUp",  "VolumeDown",  "DisplayPerf",
    "Rewind",     "SaveStateMenu", "Scanlines", "TurboToggle", "CaptureMark",
};

// Each mask holds the left and the right key's bit of its modifier, so a binding does not care
// which side is pressed.
constexpr int32_t MOD_SHIFT = 0x3, MOD_CTRL = 0xC0, MOD_ALT = 0x300;

struct DefaultBinding {
    int action;
    KeyBinding b;
};
// Row order matters: an action's first row becomes binding 0, which is the one shown by
// host_keymap_label and returned by host_keymap_default_scancode. An action may have at most four
// rows, since the loader appends them to bindings without a bound check.
const DefaultBinding k_defaults[] = {
    {HOST_KEY_FULLSCREEN, {13, 40, 0x300}},
    {HOST_KEY_FULLSCREEN, {0x66, 9, 0xC0}},
    {HOST_KEY_TURBO, {9, 43, 0}},
    {HOST_KEY_VOLUME_UP, {0x40000057, 87, 0}},
    {HOST_KEY_VOLUME_DOWN, {0x40000056, 86, 0}},
    {HOST_KEY_DISPLAY_PERF, {0x66, 9, 0}},
    {HOST_KEY_REWIND, {0x40000041, 65, 0}},
    {HOST_KEY_SAVE_STATE_MENU, {0x40000040, 64, 0}},
    {HOST_KEY_SCANLINES, {0x4000003F, 63, 0}},
    {HOST_KEY_TURBO_TOGGLE, {0x40000042, 66, 0}},
    {HOST_KEY_CAPTURE_MARK, {0x6D, 16, 0xC0}},
};

// The set of modifier classes (Shift 1, Ctrl 2, Alt 4) of modifier bits.
int mod_classes(int32_t mods)
{
    // Left and right variants fold together here, so 0x40 and 0xC0 both give 2. Bits outside the
    // three masks, such as lock keys, are dropped and cannot spoil a match.
    return ((mods & MOD_SHIFT) ? 1 : 0) | ((mods & MOD_CTRL) ? 2 : 0) | ((mods & MOD_ALT) ? 4 : 0);
}

bool is_trim(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && is_trim(s[b]))
        ++b;
    while (e > b && is_trim(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool iequal(const std::string &a, const char *b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i]))
            return false;
    return true;
}

bool iprefix(const std::string &s, size_t at, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    // Needs at <= s.size(), or the unsigned subtraction would wrap. parse_binding_list keeps to
    // this by advancing `at` just past prefixes that matched.
    if (s.size() - at < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)s[at + i]) != std::tolower((unsigned char)prefix[i]))
            return false;
    return true;
}

void parse_binding_list(ActionRecord &rec, const std::string &value)
{
    size_t start = 0;
    // With <= an empty value still makes one pass, whose empty piece is skipped. After the last
    // piece start is size + 1, which ends the loop.
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos)
            comma = value.size();
        const std::string piece = trim(value.substr(start, comma - start));
        start = comma + 1;
        if (piece.empty() || iequal(piece, "(unbound)") || iequal(piece, "None"))
            continue;
        int32_t mods = 0;
        size_t at = 0;
        // Prefixes may come in any order and number: "Ctrl+Shift+F" leaves mods at 0xC3 and `at`
        // at 11, so the name is "F".
        for (;;) {
            if (iprefix(piece, at, "Shift+")) {
                mods |= MOD_SHIFT;
                at += 6;
            } else if (iprefix(piece, at, "Ctrl+")) {
                mods |= MOD_CTRL;
                at += 5;
            } else if (iprefix(piece, at, "Alt+")) {
                mods |= MOD_ALT;
                at += 4;
            } else
                break;
        }
        const std::string name = trim(piece.substr(at));
        if (name.empty())
            continue;
        const int32_t key = sdl_layer_key_from_name(name.c_str());
        if (key == 0) {
            std::fprintf(stderr, "host_keymap: unknown key '%s'\n", name.c_str());
            continue;
        }
        // A fifth and later key in the list is dropped without a message; the bound keeps the
        // write inside bindings.
        if (rec.count < 4)
            rec.bindings[rec.count++] = {key, sdl_layer_scancode_from_name(name.c_str()), mods};
    }
}

const char *punctuation_word(char c)
{
    switch (c) {
    case '"': case '\'': return "APOS";
    case '+': return "PLUS";
    case ',': case '<': return "COMMA";
    case '-': case '_': return "MINUS";
    case '.': case '>': return "DOT";
    case '/': case '?': return "SLASH";
    case ':': case ';': return "SEMI";
    case '=': return "EQUAL";
    case '[': case '{': return "LBRK";
    case '\\': case '|': return "BSLH";
    case ']': case '}': return "RBRK";
    case '`': case '~': return "GRAVE";
    default: return nullptr;
    }
}

// Back held, the rewind's direct allowance, and the code rules, on a given
// gamepad state.
bool shortcut_direct(int index)
{
    // The range test comes first because shifting a 32-bit value by 32 or more, or by a negative
    // count, is undefined.
    if (index < 0 || index > 31 || !((g_direct_shortcut_allowed >> index) & 1u))
        return false;
    // Rewind needs more than its allowance bit: it must be enabled and not blocked for the title.
    if (index == 0)
        return g_rewind_enabled && !psx_rewind_title_blocked();
    return true;
}

} // namespace

void host_keymap_load(const char *path)
{
    std::memset(s_actions, 0, sizeof s_actions);
    // Read whole and bounded: a FIFO, a device or an oversized file is a
    // file that does not open.
    const PlatformReadStream in(path ? path : "", k_config_file_limit);
    if (FILE *f = in.file()) {
        bool in_keymap = false;
        char buf[512];
        while (std::fgets(buf, sizeof buf, f)) {
            const char *p = buf;
            while (*p == ' ' || *p == '\t')
                ++p;
            if (*p == '\0' || *p == '#' || *p == ';')
                continue;
            std::string line(p);
            if (line[0] == '[') {
                const size_t close = line.find(']');
                const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
                in_keymap = iequal(name, "KeyMap");
                continue;
            }
            if (!in_keymap)
                continue;
            const size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string name = trim(line.substr(0, eq));
            std::string value = trim(line.substr(eq + 1));
            int action = -1;
            for (int a = 0; a < HOST_KEY_ACTIONS; ++a)
                if (iequal(name, k_action_names[a]))
                    action = a;
            if (action < 0)
                continue;
            ActionRecord &rec = s_actions[action];
            // Starting again at zero makes the last line for an action win; lists from repeated
            // lines are not merged.
            rec.count = 0;
            rec.explicitly_unbound = 0;
            if (value.size() > 255)
                value.resize(255);
            parse_binding_list(rec, value);
            // An empty value, "None" or nothing but unknown key names all end here, so a misspelt
            // key leaves the action without a key instead of restoring its default.
            if (rec.count == 0)
                rec.explicitly_unbound = 1;
        }
    }
    // Decided for all actions before any row is added. Testing the count inside the loop below
    // would refuse Fullscreen's second row, because the first has already raised the count to 1.
    bool needs_defaults[HOST_KEY_ACTIONS];
    for (int a = 0; a < HOST_KEY_ACTIONS; ++a)
        needs_defaults[a] = s_actions[a].count == 0 && !s_actions[a].explicitly_unbound;
    for (const DefaultBinding &d : k_defaults)
        if (needs_defaults[d.action])
            s_actions[d.action].bindings[s_actions[d.action].count++] = d.b;
}

int host_keymap_match_event(int action, int key, int scancode, int mods)
{
    if (action < 0 || action >= HOST_KEY_ACTIONS)
        return 0;
    const ActionRecord &rec = s_actions[action];
    for (int i = 0; i < rec.count; ++i) {
        const KeyBinding &b = rec.bindings[i];
        // Either the key or the scancode is enough, so a binding also matches by physical position
        // on another layout. A scancode of 0 switches that second way off, as host_keymap_match
        // does.
        const bool key_ok = key == b.key || (scancode > 0 && scancode == b.scancode);
        // The classes must be equal, not merely include the wanted ones: plain F does not fire
        // while Ctrl is held, which keeps DisplayPerf apart from Fullscreen's Ctrl+F.
        if (key_ok && mod_classes(mods) == mod_classes(b.mods))
            return 1;
    }
    return 0;
}

int host_keymap_match(int action, int key, int mods) { return host_keymap_match_event(action, key, 0, mods); }

int host_keymap_down(int action, const uint8_t *keys, int mods)
{
    if (!keys || action < 0 || action >= HOST_KEY_ACTIONS)
        return 0;
    const ActionRecord &rec = s_actions[action];
    for (int i = 0; i < rec.count; ++i) {
        const KeyBinding &b = rec.bindings[i];
        // `keys` is indexed by scancode and must reach 511. A binding whose scancode is unknown
        // can match an event by key but is never seen as held here.
        if (b.scancode >= 1 && b.scancode <= 511 && keys[b.scancode] && mod_classes(mods) == mod_classes(b.mods))
            return 1;
    }
    return 0;
}

const char *host_keymap_label(int action, char *buf, size_t size)
{
    if (!buf || size == 0)
        return "";
    buf[0] = '\0';
    if (action < 0 || action >= HOST_KEY_ACTIONS)
        return buf;
    // The label shows binding 0 alone. Modifier prefixes keep their mixed case while the key name
    // is upper-cased, so the default CaptureMark reads "Ctrl+M".
    const ActionRecord &rec = s_actions[action];
    std::string text;
    if (rec.count > 0) {
        const KeyBinding &b = rec.bindings[0];
        if (b.mods & MOD_CTRL)
            text += "Ctrl+";
        if (b.mods & MOD_ALT)
            text += "Alt+";
        if (b.mods & MOD_SHIFT)
            text += "Shift+";
        const char *name = sdl_layer_key_name(b.key);
        std::string key = name && *name ? name : "?";
        if (key.size() == 1)
            if (const char *word = punctuation_word(key[0]))
                key = word;
        // The result stays within the characters from space to 'Z'. Each other byte becomes '?',
        // so a multi-byte character yields several.
        for (char c : key) {
            if (c >= 'a' && c <= 'z')
                c = (char)(c - 'a' + 'A');
            else if (!(c >= ' ' && c <= 'Z'))
                c = '?';
            text += c;
        }
    } else if (action == HOST_KEY_REWIND && !rec.explicitly_unbound) {
        // Reached before the first load, when the record is still zeroed; after a load the action
        // has a binding or is marked unbound. The text must agree with the matching row of
        // k_defaults.
        text = "F8";
    } else if (action == HOST_KEY_SAVE_STATE_MENU && !rec.explicitly_unbound) {
        text = "F7";
    }
    std::snprintf(buf, size, "%s", text.c_str());
    return buf;
}

int host_keymap_default_binding(int action, int n, int *mods)
{
    for (const DefaultBinding &d : k_defaults)
        if (d.action == action && n-- == 0) {
            if (mods)
                *mods = d.b.mods;
            return d.b.scancode;
        }
    if (mods)
        *mods = 0;
    return 0;
}

int host_keymap_default_scancode(int action, int *mods) { return host_keymap_default_binding(action, 0, mods); }

// Codes come in three ranges. 1 to 99 is button code - 1 and 100 to 999 a half axis, both with
// Back held; from 1000 up, code - 1000 is a button mask that must be held in full. For example
// 1003 asks for buttons 0 and 1 together.
int hotkey_shortcut_down_with(int index, int code, uint32_t buttons, const int axes[6])
{
    const bool direct = shortcut_direct(index);
    const bool back = (buttons >> 4) & 1u;
    if (code <= 0)
        return 0;
    if (code <= 999) {
        if (!back)
            return 0;
        if (code <= 99) {
            const int button = code - 1;
            return button <= 25 && ((buttons >> button) & 1u);
        }
        // Two codes per axis, odd for positive: 100 is axis 0 negative, 101 axis 0 positive, 111
        // axis 5 positive. From 112 on the axis is out of range, its value reads 0 and the
        // shortcut is not held.
        const int axis = code / 2 - 50;
        const int value = axis >= 0 && axis <= 5 ? axes[axis] : 0;
        return (code & 1) ? value > 16000 : value < -16000;
    }
    const uint32_t mask = (uint32_t)(code - 1000);
    if (mask == 0)
        return 0;
    // A mask with one bit would fire during normal play, so it needs Back or the direct allowance.
    // Two or more buttons need neither.
    if ((mask & (mask - 1)) == 0 && !direct && !back)
        return 0;
    if (mask >> 26)
        return 0;
    return (buttons & mask) == mask;
}

uint32_t hotkey_p1_buttons_held()
{
    SDL_Gamepad *pad = g_players[0].gamepad;
    if (!pad)
        return 0;
    uint32_t d = 0;
    for (int b = 0; b < SDL_LAYER_GAMEPAD_BUTTONS; ++b)
        if (sdl_layer_gamepad_button(pad, b))
            d |= 1u << b;
    return d;
}

int hotkey_shortcut_down(int index, int code)
{
    SDL_Gamepad *pad = g_players[0].gamepad;
    if (!pad)
        return 0;
    int axes[6];
    for (int a = 0; a < 6; ++a)
        axes[a] = sdl_layer_gamepad_axis(pad, a);
    return hotkey_shortcut_down_with(index, code, hotkey_p1_buttons_held(), axes);
}
