/*
 * Keeps a primary and an alternate binding for every input of each player, stores them in
 * keybinds.ini, and tests them against a keyboard snapshot and the mouse buttons. Keys and mouse
 * buttons share one number space, with mouse buttons at 513 to 517 and 0 for unbound. The pad
 * word, stick and d-pad queries all go through control_held, which also applies and clears the
 * suppression flags, so asking for input can change state. Edits change only the arrays in memory
 * until psx_keybinds_save writes them out.
 */
#include "host/keybinds.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "host/ini_text.h"
#include "host/runtime_files.h"
#include "host/sdl_layer.h"
#include "platform/file.h"

namespace {

// keybinds.ini holds five short sections; a file far larger is not one.
constexpr size_t k_ini_file_limit = 256 * 1024;

// A mask of 0 marks a stick direction, which the pad word skips and psx_keybinds_sticks reads
// instead.
struct ButtonRow {
    const char *name;
    const char *label;
    int offset;
    uint16_t mask;
};

// The position in this table is the row number used by the binding arrays, the default binds and
// the B_ constants, so all of them must be reordered together. Names must stay lower case, because
// keys from the file are lowered before they are compared.
const ButtonRow s_buttons[KEYBINDS_BUTTONS] = {
    {"up", "Up", 0, 0x0010},
    {"down", "Down", 1, 0x0040},
    {"left", "Left", 2, 0x0080},
    {"right", "Right", 3, 0x0020},
    {"cross", "Cross (X)", 4, 0x4000},
    {"circle", "Circle (O)", 5, 0x2000},
    {"square", "Square", 6, 0x8000},
    {"triangle", "Triangle", 7, 0x1000},
    {"l1", "L1", 8, 0x0400},
    {"r1", "R1", 9, 0x0800},
    {"l2", "L2", 10, 0x0100},
    {"r2", "R2", 11, 0x0200},
    {"l3", "L3 (stick)", 12, 0x0002},
    {"r3", "R3 (stick)", 13, 0x0004},
    {"start", "Start", 14, 0x0008},
    {"select", "Select", 15, 0x0001},
    {"ls_up", "L-Stick Up", 16, 0},
    {"ls_down", "L-Stick Down", 17, 0},
    {"ls_left", "L-Stick Left", 18, 0},
    {"ls_right", "L-Stick Right", 19, 0},
    {"rs_up", "R-Stick Up", 20, 0},
    {"rs_down", "R-Stick Down", 21, 0},
    {"rs_left", "R-Stick Left", 22, 0},
    {"rs_right", "R-Stick Right", 23, 0},
};

// Row numbers in s_buttons; the jump to 16 steps over the face, shoulder, stick-click, start and
// select rows.
enum { B_UP = 0, B_DOWN, B_LEFT, B_RIGHT, B_LS_UP = 16, B_LS_DOWN, B_LS_LEFT, B_LS_RIGHT, B_RS_UP, B_RS_DOWN,
       B_RS_LEFT, B_RS_RIGHT };

// The left stick repeats the d-pad's scancodes, so by default one arrow key drives both.
const int32_t s_default_binds[KEYBINDS_BUTTONS] = {
    82, 81, 80, 79,   // up down left right
    27, 22, 29, 4,    // cross X, circle S, square Z, triangle A
    20, 26, 8, 21,    // l1 Q, r1 W, l2 E, r2 R
    23, 28, 40, 229,  // l3 T, r3 Y, start Return, select Right Shift
    82, 81, 80, 79,   // left stick
    0, 0, 0, 0,       // right stick
};

int32_t s_binds[KEYBINDS_PLAYERS][KEYBINDS_BUTTONS];
int32_t s_alt_binds[KEYBINDS_PLAYERS][KEYBINDS_BUTTONS];
// Indexed by player - 1 and control code. A set flag hides a control that is still held, until it
// is seen released.
uint8_t s_suppressed[KEYBINDS_PLAYERS][KEYBINDS_CONTROLS];
char s_ini_path[1024];
// Negative means the real mouse is read; any other value replaces its button mask.
int64_t s_mouse_override = -1;

// Fills the primaries during static initialisation, so that bindings exist even before a file is
// loaded. The alternates need nothing, as static storage starts at 0, which is unbound.
struct DefaultsInit {
    DefaultsInit()
    {
        for (auto &rec : s_binds)
            std::memcpy(rec, s_default_binds, sizeof rec);
    }
} s_defaults_init;

const char *const k_header =
    "# Korvantel Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controller view.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
    "\n";

using ini_text::is_space;
using ini_text::lower;
using ini_text::trim;

// Players are numbered from 1 at the interface, while the arrays start at 0, hence the player - 1
// after each check.
bool valid_player(int p) { return p >= 1 && p <= KEYBINDS_PLAYERS; }

// Names SDL does not know.
int fallback_code(const std::string &text)
{
    const std::string t = lower(text);
    static const struct {
        const char *name;
        int code;
    } k_names[] = {
        {"enter", 40},      {"return", 40},      {"tab", 43},        {"space", 44},        {"lshift", 225},
        {"rshift", 229},    {"lctrl", 224},      {"rctrl", 228},     {"lalt", 226},        {"ralt", 230},
        {"backslash", 49},  {"escape", 41},      {"esc", 41},        {"backspace", 42},    {"none", 0},
        {"", 0},            {"lmb", 513},        {"mouse left", 513}, {"mmb", 514},        {"mouse middle", 514},
        {"rmb", 515},       {"mouse right", 515}, {"mouse x1", 516}, {"mouse x2", 517},
    };
    for (const auto &n : k_names)
        if (t == n.name)
            return n.code;
    // "mouse3" gives 513 + 2 = 515, the same code as "rmb".
    if (t.size() == 6 && t.compare(0, 5, "mouse") == 0 && t[5] >= '1' && t[5] <= '5')
        return 513 + (t[5] - '1');
    // Unknown text ends as 0, so a misspelt name and "none" both leave the input unbound.
    return 0;
}

int code_from_text(const std::string &text)
{
    if (text.empty())
        return 0;
    const int sc = sdl_layer_scancode_from_name(text.c_str());
    // A scancode at or above the mouse base would collide with the mouse codes, so it is not
    // accepted as a key.
    if (sc > 0 && sc < KEYBINDS_MOUSE_BASE)
        return sc;
    return fallback_code(text);
}

const char *code_text(int code)
{
    static const char *const k_mouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
    if (code == 0)
        return "None";
    if (code >= 513 && code <= 517)
        return k_mouse[code - 513];
    const char *name = sdl_layer_scancode_name(code);
    return name && *name ? name : "None";
}

// Bit 0 belongs to code 513, bit 1 to 514, and so on up to 517.
uint32_t mouse_buttons()
{
    return s_mouse_override >= 0 ? (uint32_t)s_mouse_override : sdl_layer_mouse_buttons();
}

// The held test of one control for player p (1-based).
bool control_held(const uint8_t *keys, int p, int code)
{
    bool physical;
    // Only these two ranges reach the mouse mask or the keys array, so an unbound 0 or a stray
    // code never indexes either.
    if (code >= 513 && code <= 517)
        physical = (mouse_buttons() >> (code - 513)) & 1u;
    else if (code >= 1 && code <= 511)
        physical = keys[code] != 0;
    else {
        if (code == KEYBINDS_MOUSE_BASE)
            s_suppressed[p - 1][KEYBINDS_MOUSE_BASE] = 0;
        return false;
    }
    // A suppressed control reads as not held even on the poll that finds it released; that poll
    // clears the flag, and the next press counts. Without this, a key held while a flag is set
    // would leak into the game.
    uint8_t &flag = s_suppressed[p - 1][code];
    if (flag) {
        if (!physical)
            flag = 0;
        return false;
    }
    return physical;
}

bool row_held(const uint8_t *keys, int p, int row)
{
    // The alternate is not polled while the primary reads as held, so its suppression flag can
    // only clear on a poll where the primary does not.
    return control_held(keys, p, s_binds[p - 1][row]) || control_held(keys, p, s_alt_binds[p - 1][row]);
}

void write_ini()
{
    const char *path = s_ini_path[0] ? s_ini_path : "keybinds.ini";
    // Non-blocking open: a FIFO without a reader fails instead of hanging.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    // On success the stream owns the descriptor and fclose closes both; if fdopen fails, the
    // descriptor must be closed by hand.
    FILE *f = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!f) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    std::fputs(k_header, f);
    for (int p = 0; p < KEYBINDS_PLAYERS; ++p) {
        std::fprintf(f, "[player%d]\n", p + 1);
        for (int i = 0; i < KEYBINDS_BUTTONS; ++i) {
            // The second value appears only when it is bound, giving "cross     = X, Mouse1" or
            // just "cross     = X".
            if (s_alt_binds[p][i] != 0)
                std::fprintf(f, "%-9s = %s, %s\n", s_buttons[i].name, code_text(s_binds[p][i]),
                             code_text(s_alt_binds[p][i]));
            else
                std::fprintf(f, "%-9s = %s\n", s_buttons[i].name, code_text(s_binds[p][i]));
        }
        std::fputs("\n", f);
    }
    std::fclose(f);
    std::printf("[Keybinds] Wrote %s\n", path);
}

// A section header "[playerN]", N 1..5; 0 otherwise.
int header_player(const std::string &line)
{
    // The caller has checked the opening bracket. A missing closing one is tolerated, but the word
    // "player" must be in lower case and directly followed by digits.
    std::string name = line.substr(1);
    const size_t close = name.find(']');
    if (close != std::string::npos)
        name.resize(close);
    if (name.compare(0, 6, "player") != 0 || name.size() == 6)
        return 0;
    int n = 0;
    for (size_t i = 6; i < name.size(); ++i) {
        // Testing n before each further digit stops a long number before it can overflow:
        // "player999" ends at the second 9. "player12" gets through the loop as 12 and is refused
        // by valid_player.
        if (!std::isdigit((unsigned char)name[i]) || n > KEYBINDS_PLAYERS)
            return 0;
        n = n * 10 + (name[i] - '0');
    }
    return valid_player(n) ? n : 0;
}

} // namespace

std::string keybinds_path_for(const char *argv0)
{
    const std::string dir = exe_dir_from_argv(argv0).string();
    std::string path = dir.empty() ? std::string("keybinds.ini") : dir + "/keybinds.ini";
    // 1023 characters plus the terminator exactly fill s_ini_path.
    if (path.size() > 1023)
        path.resize(1023);
    return path;
}

void psx_keybinds_init(const char *argv0) { psx_keybinds_init_path(keybinds_path_for(argv0).c_str()); }

void psx_keybinds_init_path(const char *path)
{
    std::snprintf(s_ini_path, sizeof s_ini_path, "%s", path && *path ? path : "keybinds.ini");
    // Read whole and bounded: a FIFO, a device or an oversized file is a
    // file that cannot be read.
    const PlatformReadStream in(s_ini_path, k_ini_file_limit);
    FILE *f = in.file();
    if (!f) {
        // An unreadable file is replaced by one holding the bindings now in memory, which are the
        // defaults if nothing has changed them.
        write_ini();
        return;
    }
    // 0 means no valid section yet. Entries before the first header, or under an unknown one, are
    // dropped instead of landing on some player.
    int player = 0;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) {
        const std::string line = trim(std::string(buf, std::strlen(buf)));
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            player = header_player(line);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || !player)
            continue;
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string value = trim(line.substr(eq + 1));
        int row = -1;
        for (int i = 0; i < KEYBINDS_BUTTONS; ++i)
            if (key == s_buttons[i].name)
                row = i;
        if (row < 0)
            continue;
        // "X, Mouse1" gives 27 and 513. With no comma the whole value is the primary and the
        // alternate is cleared, whereas a key absent from the file keeps its earlier binding.
        const size_t comma = value.find(',');
        const std::string primary = trim(value.substr(0, comma));
        const std::string secondary = comma == std::string::npos ? std::string() : trim(value.substr(comma + 1));
        s_binds[player - 1][row] = code_from_text(primary);
        s_alt_binds[player - 1][row] = code_from_text(secondary);
    }
    // A player left without any primary binding gets the default primaries back. Alternates do not
    // count in this test and are kept.
    for (auto &rec : s_binds) {
        bool any = false;
        for (int32_t c : rec)
            any = any || c != 0;
        if (!any)
            std::memcpy(rec, s_default_binds, sizeof rec);
    }
    std::printf("[Keybinds] Loaded %s\n", s_ini_path);
}

const char *psx_keybinds_path() { return s_ini_path[0] ? s_ini_path : "keybinds.ini"; }

void psx_keybinds_save() { write_ini(); }

int psx_keybinds_pad_word(const uint8_t *keys, int player)
{
    if (!keys || !valid_player(player))
        return -1;
    // The word is active low: -1 has every bit set, so nothing is pressed. Holding up and cross
    // clears 0x0010 and 0x4000, leaving 0xBFEF in the low 16 bits. Bad arguments also give -1 and
    // so read as an idle pad.
    int w = -1;
    for (int i = 0; i < KEYBINDS_BUTTONS; ++i)
        if (s_buttons[i].mask && row_held(keys, player, i))
            w &= ~(int)s_buttons[i].mask;
    return w;
}

// Only the bytes of held directions are written, so the caller must fill out beforehand, for
// instance with 128 for centre. The order is left X, left Y, right X, right Y.
void psx_keybinds_sticks(const uint8_t *keys, int player, uint8_t out[4])
{
    if (!keys || !out || !valid_player(player))
        return;
    if (row_held(keys, player, B_LS_LEFT))
        out[0] = 0;
    // Tested after left, so with both held right wins and the byte is 255; down wins over up in
    // the same way.
    if (row_held(keys, player, B_LS_RIGHT))
        out[0] = 255;
    if (row_held(keys, player, B_LS_UP))
        out[1] = 0;
    if (row_held(keys, player, B_LS_DOWN))
        out[1] = 255;
    if (row_held(keys, player, B_RS_LEFT))
        out[2] = 0;
    if (row_held(keys, player, B_RS_RIGHT))
        out[2] = 255;
    if (row_held(keys, player, B_RS_UP))
        out[3] = 0;
    if (row_held(keys, player, B_RS_DOWN))
        out[3] = 255;
}

int psx_keybinds_dpad_active(const uint8_t *keys, int player)
{
    if (!keys || !valid_player(player))
        return 0;
    // Stops at the first held direction, so the later rows are not polled and their suppression
    // flags stay as they are.
    for (int row : {B_UP, B_DOWN, B_LEFT, B_RIGHT})
        if (row_held(keys, player, row))
            return 1;
    return 0;
}

void psx_keybinds_host_keys(const uint8_t *src, uint8_t *dst)
{
    if (!dst)
        return;
    // Without a source every key reads as released. dst must have room for KEYBINDS_MOUSE_BASE
    // bytes in either case.
    if (!src) {
        std::memset(dst, 0, KEYBINDS_MOUSE_BASE);
        return;
    }
    std::memcpy(dst, src, KEYBINDS_MOUSE_BASE);
    // Uses player 1's flags only, and only reads them; clearing is left to control_held.
    for (int code = 1; code < KEYBINDS_MOUSE_BASE; ++code)
        if (s_suppressed[0][code])
            dst[code] = 0;
}

void psx_keybinds_suppress_control(int player, int code)
{
    // Code 0 is refused, so an unbound row can never carry a flag, and 517 is the last code that
    // control_held looks up.
    if (valid_player(player) && code >= 1 && code <= 517)
        s_suppressed[player - 1][code] = 1;
}

// Drops the flag at once, so a control that is still held counts on the next poll, unlike the
// automatic clearing that waits for a release.
void psx_keybinds_release_control(int player, int code)
{
    if (valid_player(player) && code >= 1 && code <= 517)
        s_suppressed[player - 1][code] = 0;
}

int psx_keybinds_control_suppressed(int player, int code)
{
    if (valid_player(player) && code >= 1 && code <= 517)
        return s_suppressed[player - 1][code];
    return 0;
}

// Hands out the live array, so later edits show through the pointer; the first index is player -
// 1.
const int32_t (*psx_keybinds_get())[KEYBINDS_BUTTONS] { return s_binds; }

int psx_keybinds_button_count() { return KEYBINDS_BUTTONS; }

const char *psx_keybinds_button_name(int i) { return i >= 0 && i < KEYBINDS_BUTTONS ? s_buttons[i].name : "?"; }

const char *psx_keybinds_button_label(int i) { return i >= 0 && i < KEYBINDS_BUTTONS ? s_buttons[i].label : "?"; }

int psx_keybinds_get_button(int player, int i)
{
    if (!valid_player(player) || i < 0 || i >= KEYBINDS_BUTTONS)
        return 0;
    return s_binds[player - 1][i];
}

int psx_keybinds_get_button_alt(int player, int i)
{
    if (i < 0 || i >= KEYBINDS_BUTTONS)
        return 0;
    // An unknown player number reads the first slot here, while psx_keybinds_get_button answers 0.
    return s_alt_binds[valid_player(player) ? player - 1 : 0][i];
}

void psx_keybinds_set_button(int player, int i, int code)
{
    if (i < 0 || i >= KEYBINDS_BUTTONS || !valid_player(player))
        return;
    int32_t *prim = s_binds[player - 1], *alt = s_alt_binds[player - 1];
    // Within one player a code serves a single input, so it is taken from every other row and from
    // this row's alternate. With the defaults, binding 82 to cross unbinds both up and ls_up. The
    // row's former primary is overwritten, not moved elsewhere.
    if (code != 0)
        for (int r = 0; r < KEYBINDS_BUTTONS; ++r) {
            if (r != i && prim[r] == code)
                prim[r] = 0;
            if (alt[r] == code)
                alt[r] = 0;
        }
    prim[i] = code;
}

void psx_keybinds_set_button_alt(int player, int i, int code)
{
    if (i < 0 || i >= KEYBINDS_BUTTONS)
        return;
    if (code != 0 && valid_player(player)) {
        int32_t *prim = s_binds[player - 1], *alt = s_alt_binds[player - 1];
        for (int r = 0; r < KEYBINDS_BUTTONS; ++r) {
            // This includes the row being edited, so making its primary key the alternate leaves
            // its primary at 0.
            if (prim[r] == code)
                prim[r] = 0;
            if (r != i && alt[r] == code)
                alt[r] = 0;
        }
    }
    s_alt_binds[valid_player(player) ? player - 1 : 0][i] = code;
}

// Restores one player's primaries and clears the alternates. Suppression flags are untouched, and
// the file changes only on a save.
void psx_keybinds_reset_player(int player)
{
    if (!valid_player(player))
        return;
    std::memcpy(s_binds[player - 1], s_default_binds, sizeof s_binds[0]);
    std::memset(s_alt_binds[player - 1], 0, sizeof s_alt_binds[0]);
}

void psx_keybinds_set_mouse_state(int64_t buttons) { s_mouse_override = buttons; }

const char *psx_keybinds_header_text() { return k_header; }

const char *psx_keybinds_code_text(int code) { return code_text(code); }

// Null text becomes an empty string and so yields 0, unbound.
int psx_keybinds_code_from_text(const char *text) { return code_from_text(text ? ini_text::trim(text) : std::string()); }

const int32_t *psx_keybinds_default_record() { return s_default_binds; }
