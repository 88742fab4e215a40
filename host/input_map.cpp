/*
 * Maps gamepad buttons and axes to the emulated pad's button word and stick bytes, following
 * input.ini. load_input_config_from fills the shared controller_map and the per-device maps, and
 * also starts the keyboard bindings. At sampling time controller_map_for picks a player's map;
 * controller_pad_buttons and pad_sticks_for then read the pad through it. Both work on a
 * PadReader, a pair of callbacks, so the same logic runs on a real gamepad or on any given state.
 */
#include "host/input_map.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "host/ini_text.h"
#include "host/keybinds.h"
#include "host/pad_sampling.h"
#include "host/runtime_files.h"
#include "platform/file.h"

namespace {

// input.ini: a few sections, one per mapped controller at most.
constexpr size_t k_ini_file_limit = 1u << 20;

// `mask` is the entry's own bit in the pad word. digital_mask is the d-pad bit that a left-stick
// entry presses as well while the sticks are not analog; right-stick entries have neither bit.
struct EntryInfo {
    const char *name;
    uint16_t mask;
    uint16_t digital_mask;
    const char *default_source;
};
// The position of a row is its index in every PsxControllerMap, so the order must stay in step
// with the E_ constants below. The names are the keys accepted in input.ini, and default_source
// must be text that parse_source_list understands.
const EntryInfo k_entries[PSX_MAP_ENTRIES] = {
    {"up", 0x0010, 0, "dpup"},
    {"down", 0x0040, 0, "dpdown"},
    {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},
    {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},
    {"triangle", 0x1000, 0, "y"},
    {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"},
    {"l2", 0x0100, 0, "lefttrigger"},
    {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},
    {"r3", 0x0004, 0, "rightstick"},
    {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},
    {"ls_up", 0, 0x0010, "lefty-"},
    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},
    {"ls_right", 0, 0x0020, "leftx+"},
    {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},
    {"rs_right", 0, 0, "rightx+"},
};
// Indices into k_entries and the maps. The jump to 16 skips cross to select, which no code here
// addresses by number.
enum { E_UP = 0, E_DOWN, E_LEFT, E_RIGHT, E_LS_UP = 16, E_LS_DOWN, E_LS_LEFT, E_LS_RIGHT, E_RS_UP, E_RS_DOWN,
       E_RS_LEFT, E_RS_RIGHT };

// No entry has a source yet, so a map built here reports nothing pressed and centred sticks until
// a configuration is loaded.
PsxControllerMap make_empty_map()
{
    PsxControllerMap m;
    for (int i = 0; i < PSX_MAP_ENTRIES; ++i)
        m[i] = PsxButtonMap{k_entries[i].mask, k_entries[i].name, {}, k_entries[i].digital_mask};
    return m;
}

using ini_text::is_space;
using ini_text::lower;
using ini_text::trim;

// The comparison is exact; the ini reader lowers its keys before calling.
PsxButtonMap *find_entry(PsxControllerMap &map, const std::string &name)
{
    for (PsxButtonMap &e : map)
        if (name == e.name)
            return &e;
    return nullptr;
}

// One token (lower case, suffix removed); sign: +1, -1 or 0 for none.
bool token_source(const std::string &t, int sign, PsxPadSource *out)
{
    static const struct {
        const char *name;
        int button;
    } k_buttons[] = {
        {"a", 0},          {"b", 1},          {"x", 2},           {"y", 3},          {"back", 4},
        {"view", 4},       {"select", 4},     {"guide", 5},       {"start", 6},      {"menu", 6},
        {"leftstick", 7},  {"rightstick", 8}, {"leftshoulder", 9}, {"lb", 9},        {"l1", 9},
        {"rightshoulder", 10}, {"rb", 10},    {"r1", 10},         {"dpup", 11},      {"dpadup", 11},
        {"dpdown", 12},    {"dpaddown", 12},  {"dpleft", 13},     {"dpadleft", 13},  {"dpright", 14},
        {"dpadright", 14},
    };
    for (const auto &b : k_buttons)
        if (t == b.name) {
            *out = {PAD_SOURCE_BUTTON, (uint32_t)b.button};
            return true;
        }
    // A missing sign counts as positive, which suits triggers: "lefttrigger" and "lefttrigger+"
    // are the same source.
    const uint32_t pos_or_neg = sign < 0 ? PAD_SOURCE_AXIS_NEG : PAD_SOURCE_AXIS_POS;
    if (t == "lefttrigger" || t == "lt" || t == "l2") {
        *out = {pos_or_neg, 4};
        return true;
    }
    if (t == "righttrigger" || t == "rt" || t == "r2") {
        *out = {pos_or_neg, 5};
        return true;
    }
    static const char *const k_sticks[] = {"leftx", "lefty", "rightx", "righty"};
    for (uint32_t i = 0; i < 4; ++i)
        if (t == k_sticks[i]) {
            // A bare "leftx" is refused here, before the lookup by SDL name at the end, which
            // would have taken it as the positive half.
            if (sign == 0)
                return false;  // the direction is required
            *out = {pos_or_neg, i};
            return true;
        }
    static const struct {
        const char *name;
        uint32_t kind, axis;
    } k_dirs[] = {
        {"lsright", PAD_SOURCE_AXIS_POS, 0}, {"lsleft", PAD_SOURCE_AXIS_NEG, 0}, {"lsdown", PAD_SOURCE_AXIS_POS, 1},
        {"lsup", PAD_SOURCE_AXIS_NEG, 1},    {"rsright", PAD_SOURCE_AXIS_POS, 2}, {"rsleft", PAD_SOURCE_AXIS_NEG, 2},
        {"rsdown", PAD_SOURCE_AXIS_POS, 3},  {"rsup", PAD_SOURCE_AXIS_NEG, 3},
    };
    for (const auto &d : k_dirs)
        if (t == d.name) {
            *out = {d.kind, d.axis};
            return true;
        }
    // Still needed although parse_source_list skips these words: it tests before removing the
    // suffix, so "none+" arrives here as "none".
    if (t == "none" || t == "disabled")
        return false;
    // SDL's own names come last, so the aliases above win where both know a word.
    const int button = sdl_layer_gamepad_button_from_name(t.c_str());
    if (button >= 0) {
        *out = {PAD_SOURCE_BUTTON, (uint32_t)button};
        return true;
    }
    const int axis = sdl_layer_gamepad_axis_from_name(t.c_str());
    if (axis >= 0) {
        *out = {pos_or_neg, (uint32_t)axis};
        return true;
    }
    return false;
}

// A per-player deadzone of 0 or less means "use the global one", not "no deadzone".
int threshold_for(int deadzone) { return deadzone > 0 ? deadzone : controller_deadzone; }

bool source_pressed(const PsxPadSource &s, const PadReader &pad, int threshold)
{
    switch (s.kind) {
    case PAD_SOURCE_BUTTON:
        return pad.button(pad.user, (int)s.index);
    case PAD_SOURCE_AXIS_POS:
        return pad.axis(pad.user, (int)s.index) > threshold;
    case PAD_SOURCE_AXIS_NEG:
        return pad.axis(pad.user, (int)s.index) < -threshold;
    default:
        return false;
    }
}

// Used for synthesised sticks. Unlike controller_pad_buttons_with it takes no claimed mask and
// does not skip stick axes.
bool entry_pressed_any(const PsxButtonMap &e, const PadReader &pad, int threshold)
{
    for (const PsxPadSource &s : e.sources)
        if ((s.kind == PAD_SOURCE_BUTTON || s.kind == PAD_SOURCE_AXIS_POS || s.kind == PAD_SOURCE_AXIS_NEG) &&
            source_pressed(s, pad, threshold))
            return true;
    return false;
}

bool single_source(const PsxButtonMap &e, uint32_t kind, uint32_t index)
{
    return e.sources.size() == 1 && e.sources[0].kind == kind && e.sources[0].index == index;
}

// One stick: analog when its four entries are exactly the default axes,
// else synthesised from the entries.
void stick_bytes(const PsxControllerMap &map, const PadReader &pad, int deadzone, int up, int down, int left,
                 int right, uint32_t ax, uint32_t ay, uint8_t *ox, uint8_t *oy)
{
    // All four directions must still have their single default source. Changing one, say ls_up to
    // "lefty-, dpup", turns the whole stick into the on/off form below, with nothing between
    // centre and full tilt.
    if (single_source(map[up], PAD_SOURCE_AXIS_NEG, ay) && single_source(map[down], PAD_SOURCE_AXIS_POS, ay) &&
        single_source(map[left], PAD_SOURCE_AXIS_NEG, ax) && single_source(map[right], PAD_SOURCE_AXIS_POS, ax)) {
        const int dz = deadzone >= 1 ? deadzone : controller_deadzone;
        psx_stick_to_dualshock(pad.axis(pad.user, (int)ax), pad.axis(pad.user, (int)ay), dz, controller_anti_deadzone,
                               ox, oy);
        return;
    }
    const int threshold = threshold_for(deadzone);
    *ox = *oy = 0x80;
    // The tests run in order and the later one wins, so left and right together give 255, as do up
    // and down together.
    if (entry_pressed_any(map[left], pad, threshold))
        *ox = 0;
    if (entry_pressed_any(map[right], pad, threshold))
        *ox = 255;
    if (entry_pressed_any(map[up], pad, threshold))
        *oy = 0;
    if (entry_pressed_any(map[down], pad, threshold))
        *oy = 255;
}

bool sdl_button(void *user, int b) { return sdl_layer_gamepad_button((SDL_Gamepad *)user, b); }
int sdl_axis(void *user, int a) { return sdl_layer_gamepad_axis((SDL_Gamepad *)user, a); }
// The reader borrows the gamepad pointer as its `user` value and must not outlive it.
PadReader sdl_reader(SDL_Gamepad *pad) { return PadReader{pad, sdl_button, sdl_axis}; }

} // namespace

// k_entries holds constants alone, so it is ready when this map is built during start-up.
PsxControllerMap controller_map = make_empty_map();
std::map<std::string, PsxControllerMap> controller_maps_by_guid;

// Order is kept and unknown words are dropped silently: "A, leftx-, foo" gives button 0 and the
// negative half of axis 0. An empty result is valid and means the entry can never be pressed.
std::vector<PsxPadSource> parse_source_list(const std::string &value)
{
    std::vector<PsxPadSource> out;
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos)
            comma = value.size();
        std::string t = lower(trim(value.substr(start, comma - start)));
        start = comma + 1;
        if (t.empty() || t == "none" || t == "disabled")
            continue;
        int sign = 0;
        if (t.size() >= 2 && (t.back() == '+' || t.back() == '-')) {
            const unsigned char before = (unsigned char)t[t.size() - 2];
            // The sign is taken off only after a letter, digit or underscore, so a token made of
            // signs stays whole. On a button name it has no effect: "a+" is button 0.
            if (std::isalnum(before) || before == '_') {
                sign = t.back() == '+' ? 1 : -1;
                t.pop_back();
            }
        }
        PsxPadSource s;
        if (token_source(t, sign, &s))
            out.push_back(s);
    }
    return out;
}

// Replaces the sources in the general map; a null or unknown name is ignored. Device maps created
// earlier keep their own copies.
void apply_sources_to_map(const char *name, const std::string &text)
{
    if (PsxButtonMap *e = name ? find_entry(controller_map, name) : nullptr)
        e->sources = parse_source_list(text);
}

const std::string &input_ini_default_text()
{
    // Built once, on first use. The mapping lines come from k_entries, so the written file and the
    // defaults applied by the loader cannot drift apart.
    static const std::string text = [] {
        std::string t =
            "; Korvantel input mapping. PSX buttons are active when any listed source is pressed.\n"
            "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
            "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
            "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
            "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
            "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
            "\n"
            "[controller]\n"
            "enabled = true\n"
            "device = 0\n"
            "deadzone = 3277\n"
            "\n"
            "[mapping]\n";
        for (const EntryInfo &e : k_entries)
            t += std::string(e.name) + " = " + e.default_source + "\n";
        return t;
    }();
    return text;
}

void load_input_config(const char *argv0) { load_input_config_from(exe_dir_from_argv(argv0).string()); }

void load_input_config_from(const std::string &dir)
{
    for (PsxButtonMap &e : controller_map)
        e.sources.clear();
    // Defaults go in before the file is read, so an entry the file does not mention keeps its
    // default source.
    for (const EntryInfo &e : k_entries)
        apply_sources_to_map(e.name, e.default_source);
    // Destroys the device maps, so a reference obtained from controller_map_for must not be kept
    // across a load.
    controller_maps_by_guid.clear();

    const std::string path = dir.empty() ? std::string("input.ini") : dir + "/input.ini";
    const std::string keybinds = dir.empty() ? std::string("keybinds.ini") : dir + "/keybinds.ini";
    std::error_code ec;
    // A file is written only when it is known to be absent. If the check itself fails, the code
    // goes on to try reading and leaves the folder alone.
    if (!std::filesystem::exists(path, ec) && !ec) {
        if (FILE *f = std::fopen(path.c_str(), "wb")) {
            const std::string &text = input_ini_default_text();
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        // This path returns early, so it needs its own call to set up the keyboard bindings.
        psx_keybinds_init_path(keybinds.c_str());
        return;
    }
    // Read whole and bounded: a FIFO, a device or an oversized file is a
    // file that does not open, and leaves the default mapping.
    std::string text;
    if (platform_read_file(path, k_ini_file_limit, &text) == 0) {
        std::istringstream in(std::move(text));
        bool enabled = true;
        std::string section;
        PsxControllerMap *device_map = nullptr;
        std::string raw;
        while (std::getline(in, raw)) {
            // A comment may start anywhere in a line, so neither ';' nor '#' can be part of a
            // value.
            const size_t cut = raw.find_first_of(";#");
            if (cut != std::string::npos)
                raw.resize(cut);
            const std::string line = trim(raw);
            if (line.empty())
                continue;
            if (line.front() == '[' && line.back() == ']') {
                section = lower(trim(line.substr(1, line.size() - 2)));
                device_map = nullptr;
                if (section.compare(0, 8, "mapping.") == 0 && section.size() > 8) {
                    const std::string guid = section.substr(8);
                    auto it = controller_maps_by_guid.find(guid);
                    // A new device map starts as a copy of the general map as it stands at this
                    // point. [mapping] lines further down the file do not reach it, so the general
                    // section has to come first. A repeated device section continues the same map.
                    if (it == controller_maps_by_guid.end())
                        it = controller_maps_by_guid.emplace(guid, controller_map).first;
                    // std::map does not move its elements on insertion, so the pointer holds while
                    // lines are read into it.
                    device_map = &it->second;
                }
                continue;
            }
            const size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = lower(trim(line.substr(0, eq)));
            const std::string value = trim(line.substr(eq + 1));
            if (section == "controller") {
                if (key == "enabled") {
                    const std::string v = lower(value);
                    if (v == "1" || v == "true" || v == "yes" || v == "on")
                        enabled = true;
                    else if (v == "0" || v == "false" || v == "no" || v == "off")
                        enabled = false;
                } else if (key == "deadzone") {
                    // Text without a leading number reads as 0. The clamp to 0..32767 happens
                    // before narrowing to int, so huge values cannot wrap.
                    long long v = std::strtoll(value.c_str(), nullptr, 10);
                    controller_deadzone = (int)(v < 0 ? 0 : v > 32767 ? 32767 : v);
                }
                // "device" is read and has no effect.
            } else if (section == "mapping") {
                if (PsxButtonMap *e = find_entry(controller_map, key))
                    e->sources = parse_source_list(value);
            } else if (device_map) {
                if (PsxButtonMap *e = find_entry(*device_map, key))
                    e->sources = parse_source_list(value);
            }
        }
        // Applied after the whole file, so the place of the "enabled" line does not matter. The
        // device maps are emptied rather than removed, and their sticks then fall to the
        // synthesised form and stay centred.
        if (!enabled) {
            for (PsxButtonMap &e : controller_map)
                e.sources.clear();
            for (auto &kv : controller_maps_by_guid)
                for (PsxButtonMap &e : kv.second)
                    e.sources.clear();
        }
    }
    psx_keybinds_init_path(keybinds.c_str());
}

// ---- Reading ------------------------------------------------------------------

const PsxControllerMap &controller_map_for(const PlayerInput &player)
{
    // The device string is compared exactly, while the loader stored its GUIDs in lower case. A
    // player with no device string, or one without a section, gets the general map.
    if (player.device[0]) {
        auto it = controller_maps_by_guid.find(player.device);
        if (it != controller_maps_by_guid.end())
            return it->second;
    }
    return controller_map;
}

int controller_pad_buttons_with(const PsxControllerMap &map, const PadReader &pad, bool analog_sticks, int deadzone,
                                uint32_t claimed)
{
    const int threshold = threshold_for(deadzone);
    // The word is active low: all bits set means nothing pressed. Cross pressed alone clears
    // 0x4000, leaving 0xBFFF in the low 16 bits.
    int w = -1;
    for (const PsxButtonMap &e : map) {
        bool pressed = false;
        for (const PsxPadSource &s : e.sources) {
            if (s.kind == PAD_SOURCE_BUTTON) {
                // A claimed button is withheld from the game as a source, yet the entry can still
                // be pressed by another of its sources.
                if (s.index <= 31 && ((claimed >> s.index) & 1u))
                    continue;
            } else if (s.kind == PAD_SOURCE_AXIS_POS || s.kind == PAD_SOURCE_AXIS_NEG) {
                // In analog mode axes 0 to 3 are left to the stick bytes and would otherwise act
                // twice. Triggers, axes 4 and 5, still count.
                if (analog_sticks && s.index <= 3)
                    continue;
            } else {
                continue;
            }
            if (source_pressed(s, pad, threshold)) {
                pressed = true;
                break;
            }
        }
        if (pressed) {
            w &= ~(int)e.mask;
            // With digital sticks ls_up clears 0x0010, the same bit as the d-pad's up, so the left
            // stick steers the d-pad.
            if (!analog_sticks)
                w &= ~(int)e.digital_mask;
        }
    }
    return w;
}

int controller_pad_buttons(const PsxControllerMap &map, SDL_Gamepad *pad, bool analog_sticks, int deadzone,
                           uint32_t claimed)
{
    // Returns the same word as a pad with nothing pressed.
    if (!pad)
        return -1;
    return controller_pad_buttons_with(map, sdl_reader(pad), analog_sticks, deadzone, claimed);
}

bool controller_mapped_dpad_active(const PlayerInput &player, SDL_Gamepad *pad, int deadzone)
{
    if (!pad)
        return false;
    // Asking in analog mode keeps stick movement out of the answer; no button is claimed, so d-pad
    // presses reserved for shortcuts count too.
    const int w = controller_pad_buttons(controller_map_for(player), pad, true, deadzone, 0);
    // 0xF0 joins the four direction masks 0x10, 0x20, 0x40 and 0x80; the inversion turns
    // active-low bits into "pressed".
    return (~w & 0xF0) != 0;
}

void pad_sticks_with(const PsxControllerMap &map, const PadReader &pad, int deadzone, uint8_t out[4])
{
    // The output order is left x, left y, right x, right y, with 0x80 as centre.
    stick_bytes(map, pad, deadzone, E_LS_UP, E_LS_DOWN, E_LS_LEFT, E_LS_RIGHT, 0, 1, &out[0], &out[1]);
    stick_bytes(map, pad, deadzone, E_RS_UP, E_RS_DOWN, E_RS_LEFT, E_RS_RIGHT, 2, 3, &out[2], &out[3]);
}

void pad_sticks_for(const PlayerInput &player, uint8_t out[4])
{
    pad_sticks_with(controller_map_for(player), sdl_reader(player.gamepad), player.deadzone, out);
}

// Scales the stick by its distance from centre, so the direction is kept and the deadzone is
// round. With deadzone 3277 and no anti-deadzone, x = 16384 and y = 0 give t of about 0.444, a
// scaled x of 14563 and the byte 184; without a deadzone it would be 192.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t *out_x, uint8_t *out_y)
{
    const double fx = (int16_t)x, fy = (int16_t)y;
    *out_x = *out_y = 0x80;
    // Stops the divisor 32767 - dz below from reaching zero.
    if (deadzone > 32766)
        return;
    const double dz = deadzone < 0 ? 0.0 : (double)deadzone;
    const double r = std::sqrt(fx * fx + fy * fy);
    // dz is at least 0, so a stick exactly at centre also leaves here and r is above zero in the
    // later division.
    if (dz >= r)
        return;
    // A diagonal can be longer than 32767, up to about 46340; the limit makes t end at 1, and k
    // then shrinks such a vector back to length 32767.
    double t = (std::min(r, 32767.0) - dz) / (32767.0 - dz);
    t = t < 0.0 ? 0.0 : t > 1.0 ? 1.0 : t;
    const double ad = anti_deadzone < 0 ? 0.0 : anti_deadzone > 32767 ? 32767.0 : (double)anti_deadzone;
    // Just past the deadzone the output length starts at ad, and it grows to 32767 at full tilt.
    const double k = (ad + (32767.0 - ad) * t) / r;
    auto scale = [k](double v) {
        double s = std::round(v * k);  // halves away from zero
        s = s < -32768.0 ? -32768.0 : s > 32767.0 ? 32767.0 : s;
        // Shifts -32768..32767 up to 0..65535 and keeps the high byte, so 0 becomes 0x80 and full
        // right 255.
        return (uint8_t)(((int)s + 32768) >> 8);
    };
    *out_x = scale(fx);
    *out_y = scale(fy);
}

// Writes a stick's two bytes only when some pad moves it, so the caller must fill `out`
// beforehand. When several pads are moved the last in the list wins, for each stick separately;
// the left and right values may come from different pads.
void dev_any_controller_sticks(uint8_t out[4])
{
    int32_t ids[16];
    const int n = sdl_layer_gamepad_ids(ids, 16);
    for (int i = 0; i < n; ++i) {
        SDL_Gamepad *pad = sdl_layer_gamepad_from_id(ids[i]);
        if (!pad)
            pad = sdl_layer_gamepad_open(ids[i]);  // left open
        if (!pad)
            continue;
        uint8_t l[2], r[2];
        psx_stick_to_dualshock(sdl_layer_gamepad_axis(pad, 0), sdl_layer_gamepad_axis(pad, 1), controller_deadzone,
                               controller_anti_deadzone, &l[0], &l[1]);
        psx_stick_to_dualshock(sdl_layer_gamepad_axis(pad, 2), sdl_layer_gamepad_axis(pad, 3), controller_deadzone,
                               controller_anti_deadzone, &r[0], &r[1]);
        // 0x80 on both axes is what psx_stick_to_dualshock gives inside the deadzone, so an idle
        // pad does not overwrite an active one.
        if (l[0] != 0x80 || l[1] != 0x80) {
            out[0] = l[0];
            out[1] = l[1];
        }
        if (r[0] != 0x80 || r[1] != 0x80) {
            out[2] = r[0];
            out[3] = r[1];
        }
    }
}
