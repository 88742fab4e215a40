// input.ini, keybinds.ini and config.ini's [KeyMap]: the files written when
// missing (byte for byte), the grammars read back, and bad lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_keymap.h"
#include "host/input_map.h"
#include "host/keybinds.h"
#include "host/pad_sampling.h"
#include "host/runtime_files.h"

namespace {

namespace fs = std::filesystem;

// A private scratch folder, removed at the end of the test.
class TempDir {
public:
    // mkdtemp replaces the XXXXXX in its argument in place, so the template is a writable string
    // rather than a literal. path_ is set after success and otherwise stays empty.
    TempDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "kv-input-XXXXXX").string();
        if (mkdtemp(tmpl.data()))
            path_ = tmpl;
    }
    // The error_code overload reports a failed removal without throwing; an exception leaving a
    // destructor would end the whole test program.
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }
    fs::path operator/(const std::string &name) const { return path_ / name; }

private:
    fs::path path_;
};

// Reads in binary so that files can be compared byte for byte. A file that cannot be opened reads
// as an empty string.
std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces the whole content. The stream is closed on return, so a loader called next sees the
// complete text.
void put(const fs::path &p, const std::string &text)
{
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

// Gives a braced list a type: a bare {...} cannot be deduced as an argument of the EXPECT_EQ
// comparison.
std::vector<PsxPadSource> src(std::initializer_list<PsxPadSource> l) { return l; }
// Short forms that keep the tables readable: {B, 11} is button 11, {P, 4} is axis 4 pushed
// positive and {N, 1} is axis 1 pushed negative.
constexpr uint32_t B = PAD_SOURCE_BUTTON, P = PAD_SOURCE_AXIS_POS, N = PAD_SOURCE_AXIS_NEG;

// Finds a row by name and returns a reference into m, so m must outlive the result and must not be
// reloaded while it is in use.
const PsxButtonMap &entry(const PsxControllerMap &m, const char *name)
{
    for (const PsxButtonMap &e : m)
        if (!std::strcmp(e.name, name))
            return e;
    // A name that is not in the map fails the test here, since there is no row to refer to.
    throw std::runtime_error(name);
}

// ---- input.ini ------------------------------------------------------------------

TEST(InputIni, MissingFileIsWrittenWithTheDefaultTextAndMapping)
{
    TempDir dir;
    load_input_config_from(dir.path().string());
    const std::string text = slurp(dir / "input.ini");
    // The default text comes from the program itself, so comparing with it alone would accept any
    // wording. The size and the lines picked out below pin the wording.
    EXPECT_EQ(text.size(), 872u);
    EXPECT_EQ(text, input_ini_default_text());
    // 37 lines, the fifth with U+2212, lines 7 and 12 empty.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    // An ASSERT, because the fixed indexes below, up to 36, would read past the end of a shorter
    // list.
    ASSERT_EQ(lines.size(), 37u);
    EXPECT_EQ(lines[4], "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.");
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[11], "");
    EXPECT_EQ(lines[13], "up = dpup");
    EXPECT_EQ(lines[36], "rs_right = rightx+");
    // The mapping is the built-in default.
    const struct {
        // The ls_ rows carry the same bits as the d-pad rows, but in digital_mask with mask 0:
        // ls_up has digital 0x10 where up has mask 0x10. The rs_ rows have neither.
        const char *name;
        uint16_t mask, digital;
        PsxPadSource s;
    } k_table[] = {
        {"up", 0x10, 0, {B, 11}},       {"down", 0x40, 0, {B, 12}},     {"left", 0x80, 0, {B, 13}},
        {"right", 0x20, 0, {B, 14}},    {"cross", 0x4000, 0, {B, 0}},   {"circle", 0x2000, 0, {B, 1}},
        {"square", 0x8000, 0, {B, 2}},  {"triangle", 0x1000, 0, {B, 3}}, {"l1", 0x400, 0, {B, 9}},
        {"r1", 0x800, 0, {B, 10}},      {"l2", 0x100, 0, {P, 4}},       {"r2", 0x200, 0, {P, 5}},
        {"l3", 0x2, 0, {B, 7}},         {"r3", 0x4, 0, {B, 8}},         {"start", 0x8, 0, {B, 6}},
        {"select", 0x1, 0, {B, 4}},     {"ls_up", 0, 0x10, {N, 1}},     {"ls_down", 0, 0x40, {P, 1}},
        {"ls_left", 0, 0x80, {N, 0}},   {"ls_right", 0, 0x20, {P, 0}},  {"rs_up", 0, 0, {N, 3}},
        {"rs_down", 0, 0, {P, 3}},      {"rs_left", 0, 0, {N, 2}},      {"rs_right", 0, 0, {P, 2}},
    };
    // Compares by position as well as by name, so the order of the 24 rows is part of what is
    // checked.
    for (size_t i = 0; i < 24; ++i) {
        SCOPED_TRACE(k_table[i].name);
        EXPECT_STREQ(controller_map[i].name, k_table[i].name);
        EXPECT_EQ(controller_map[i].mask, k_table[i].mask);
        EXPECT_EQ(controller_map[i].digital_mask, k_table[i].digital);
        EXPECT_EQ(controller_map[i].sources, src({k_table[i].s}));
    }
    // Loading also wrote the keyboard bindings beside it.
    EXPECT_TRUE(fs::exists(dir / "keybinds.ini"));
}

// Order and duplicates are kept: "view,select,back" gives button 4 three times. Case and
// surrounding blanks do not matter. A trigger without a sign means its positive direction, and a
// minus selects the negative one. One sign after a button is ignored, but "a++" is no token and
// adds nothing.
TEST(InputIni, SourceTokens)
{
    const struct {
        const char *value;
        std::vector<PsxPadSource> want;
    } k_cases[] = {
        {"a", {{B, 0}}},
        {"A, RightShoulder", {{B, 0}, {B, 10}}},
        {"view,select,back", {{B, 4}, {B, 4}, {B, 4}}},
        {"menu, guide", {{B, 6}, {B, 5}}},
        {"lb, rb, l1, r1", {{B, 9}, {B, 10}, {B, 9}, {B, 10}}},
        {"dpadup,dpaddown,dpadleft,dpadright", {{B, 11}, {B, 12}, {B, 13}, {B, 14}}},
        {"lefttrigger, lt-, r2+, righttrigger-", {{P, 4}, {N, 4}, {P, 5}, {N, 5}}},
        {"leftx-, lefty+, rightx+, righty-", {{N, 0}, {P, 1}, {P, 2}, {N, 3}}},
        {"lefty", {}},  // a stick axis needs its sign
        {"lsup, lsdown, lsleft, lsright", {{N, 1}, {P, 1}, {N, 0}, {P, 0}}},
        {"rsup+, rsright", {{N, 3}, {P, 2}}},  // a sign on a direction token is ignored
        {"a+, b-", {{B, 0}, {B, 1}}},
        {"none, disabled, , ,", {}},
        {"misc1, paddle4, touchpad, misc6", {{B, 15}, {B, 19}, {B, 20}, {B, 25}}},
        {"+, -, a++, bogus, x_", {}},
        {"  X  ,\tY\t", {{B, 2}, {B, 3}}},
    };
    // The trace names the value at fault, since all cases share one EXPECT line.
    for (const auto &c : k_cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parse_source_list(c.value), c.want);
    }
}

TEST(InputIni, SectionsKeysAndBadLines)
{
    TempDir dir;
    std::string text =
        "[controller]\n"
        "deadzone = -5\n"
        "[mapping]\n"
        "cross = a, rightshoulder   ; comment after data\n"
        "circle = none\n"
        "l2 = lefttrigger-  # trigger pulled the other way\n"
        "ls_up = lefty\n"
        "nonsense = a\n"
        "square\n"
        "[Mapping.0300ABCDEF]\n"
        "triangle = b\n"
        "[mapping]\n"
        "start = y\n"
        "[mapping.deadbeef]\n"
        "[other]\n"
        "select = a\n";
    // This long line leaves r1 at its default, button 10, as checked below. That differs from
    // "ls_up = lefty", whose value yields no source and so empties the row.
    text += "r1 = " + std::string(300, 'x') + "\n";
    // Bytes that are not text must not disturb the rows already read. The length takes in eight
    // bytes and leaves out the newline, so the file also ends in an unterminated line.
    text += std::string("\x01\x02\xFF\xFE = \x80\n", 8);
    put(dir / "input.ini", text);
    load_input_config_from(dir.path().string());

    // Negative values are clamped to 0; the second file below checks the upper end, where 99999
    // becomes 32767.
    EXPECT_EQ(controller_deadzone, 0);
    EXPECT_EQ(entry(controller_map, "cross").sources, src({{B, 0}, {B, 10}}));
    // "none" empties the row; it does not bring the default back.
    EXPECT_TRUE(entry(controller_map, "circle").sources.empty());
    EXPECT_EQ(entry(controller_map, "l2").sources, src({{N, 4}}));
    EXPECT_TRUE(entry(controller_map, "ls_up").sources.empty());
    // "start = y" stands under the second [mapping] header, which reopens the general map: button
    // 3 here, while the device copy taken earlier still has the default 6.
    EXPECT_EQ(entry(controller_map, "start").sources, src({{B, 3}}));
    EXPECT_EQ(entry(controller_map, "select").sources, src({{B, 4}}));  // [other] reaches nothing
    EXPECT_EQ(entry(controller_map, "r1").sources, src({{B, 10}}));
    // The device map is a copy taken at its header, under the lower-cased
    // GUID: later [mapping] lines do not reach it.
    ASSERT_EQ(controller_maps_by_guid.count("0300abcdef"), 1u);
    const PsxControllerMap &dev = controller_maps_by_guid.at("0300abcdef");
    EXPECT_EQ(entry(dev, "triangle").sources, src({{B, 1}}));
    EXPECT_EQ(entry(dev, "cross").sources, src({{B, 0}, {B, 10}}));
    EXPECT_EQ(entry(dev, "start").sources, src({{B, 6}}));
    // A device header with no lines below it still creates an entry.
    EXPECT_EQ(controller_maps_by_guid.count("deadbeef"), 1u);
    // The file is read, never rewritten.
    EXPECT_EQ(slurp(dir / "input.ini"), text);

    // Loading again starts from scratch: the device maps of the first file are gone although this
    // one does not mention them.
    put(dir / "input.ini", "[controller]\ndeadzone = 99999\n");
    load_input_config_from(dir.path().string());
    EXPECT_EQ(controller_deadzone, 32767);
    EXPECT_TRUE(controller_maps_by_guid.empty());
}

TEST(InputIni, DisabledEmptiesEveryMappingEvenWithLinesAfterIt)
{
    TempDir dir;
    // OFF is accepted in capitals and stands between two values that mean nothing; the "bogus"
    // after it must not switch the controller on again.
    put(dir / "input.ini",
        "[controller]\nenabled = maybe\nenabled = OFF\nenabled = bogus\n[mapping.abc]\ncross = x\n[mapping]\ncross = b\n");
    load_input_config_from(dir.path().string());
    for (const PsxButtonMap &e : controller_map)
        EXPECT_TRUE(e.sources.empty()) << e.name;
    // The device map is still created, only with its rows emptied; at() would throw if the entry
    // were missing.
    for (const PsxButtonMap &e : controller_maps_by_guid.at("abc"))
        EXPECT_TRUE(e.sources.empty()) << e.name;
}

// ---- keybinds.ini ---------------------------------------------------------------

std::string expected_keybinds_file()
{
    // Spelled out here instead of being taken from the program, so a change to the written file
    // has to be made in this text too.
    std::string t =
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
    // Names are padded to ten columns. The order of the rows is also the button index used by the
    // tests below: up is 0, cross 4, triangle 7, l2 10, r3 13, start 14.
    const char *rows =
        "up        = Up\n"
        "down      = Down\n"
        "left      = Left\n"
        "right     = Right\n"
        "cross     = X\n"
        "circle    = S\n"
        "square    = Z\n"
        "triangle  = A\n"
        "l1        = Q\n"
        "r1        = W\n"
        "l2        = E\n"
        "r2        = R\n"
        "l3        = T\n"
        "r3        = Y\n"
        "start     = Return\n"
        "select    = Right Shift\n"
        "ls_up     = Up\n"
        "ls_down   = Down\n"
        "ls_left   = Left\n"
        "ls_right  = Right\n"
        "rs_up     = None\n"
        "rs_down   = None\n"
        "rs_left   = None\n"
        "rs_right  = None\n";
    // Each section ends with an empty line, the last one included.
    for (int p = 1; p <= 5; ++p)
        t += "[player" + std::to_string(p) + "]\n" + rows + "\n";
    return t;
}

TEST(Keybinds, MissingFileIsWrittenWithFiveDefaultSections)
{
    TempDir dir;
    const fs::path path = dir / "keybinds.ini";
    // The map as the program starts with it: other tests here rebind keys.
    for (int p = 1; p <= 5; ++p)
        psx_keybinds_reset_player(p);
    // Capturing covers just the first call, the one that has to write the file and say so on
    // stdout.
    testing::internal::CaptureStdout();
    psx_keybinds_init_path(path.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[Keybinds] Wrote " + path.string() + "\n");
    EXPECT_EQ(slurp(path), expected_keybinds_file());
    // Read back, the same file gives the same bindings and rewrites alike.
    psx_keybinds_init_path(path.c_str());
    // With the file gone, the save has to build it again from the bindings just read back, to the
    // path given at init; otherwise the comparison could be met by the old file.
    fs::remove(path);
    psx_keybinds_save();
    EXPECT_EQ(slurp(path), expected_keybinds_file());
}

TEST(Keybinds, PathIsTheProgramFolderWhateverArgv0Says)
{
    const std::string want = (exe_dir_from_argv(nullptr) / "keybinds.ini").string();
    // With an empty folder, the wanted path would be a bare "keybinds.ini" relative to the working
    // directory, and the comparisons below would prove little.
    ASSERT_FALSE(exe_dir_from_argv(nullptr).empty());
    // The cast gives all list elements one type, which the loop's initializer list needs.
    for (const char *argv0 : {"/opt/k/korvantel", "./korvantel", "korvantel", (const char *)nullptr}) {
        SCOPED_TRACE(argv0 ? argv0 : "(null)");
        EXPECT_EQ(keybinds_path_for(argv0), want);
        EXPECT_NE(keybinds_path_for(argv0), "/opt/k/korvantel/keybinds.ini");
    }
}

TEST(Keybinds, ValuesHeadersAndBadLines)
{
    TempDir dir;
    const fs::path path = dir / "keybinds.ini";
    std::string text =
        "; comment\n"
        "[player1]\n"
        "cross = X, Mouse1\n"
        "circle = enter\n"
        "square = lmb , mouse right\n"
        "triangle = Mouse4\n"
        "l1 = NotAKey\n"
        "bogus = Q\n"
        "up\n"
        "l2 = Keypad +, esc\n"
        "[Player2]\n"
        "cross = Q\n"
        "[player3]\n"
        "up =\n"
        "down =\n"
        "left =\n"
        "right =\n"
        "cross =\n"
        "circle =\n"
        "square =\n"
        "triangle =\n"
        "l1 =\n"
        "l2 =\n"
        "r1 =\n"
        "r2 =\n"
        "l3 =\n"
        "r3 =\n"
        "start =\n"
        "select =\n"
        "ls_up =\n"
        "ls_down =\n"
        "ls_left =\n"
        "ls_right =\n"
        "[player4]\n"
        "start =\n"
        "[player9]\n"
        "cross = Q\n";
    // A line longer than 255 characters is read in pieces: the tail is a
    // line of its own.
    text += "[player5]\nr3 = " + std::string(251, ' ') + "cross = Space\n";
    // The explicit length is needed because the text holds a zero byte: built from the pointer
    // alone, the string would end after two characters.
    text += std::string("\xFF\xFE\x00junk = \x80\x81\n", 14);
    put(path, text);
    psx_keybinds_init_path(path.c_str());

    // Keys are SDL scancodes, 27 for X and 40 for Return. Mouse buttons are 512 plus their number,
    // so Mouse1 is 513 and Mouse4 is 516.
    EXPECT_EQ(psx_keybinds_get_button(1, 4), 27);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 513);
    EXPECT_EQ(psx_keybinds_get_button(1, 5), 40);
    EXPECT_EQ(psx_keybinds_get_button(1, 6), 513);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 6), 515);
    EXPECT_EQ(psx_keybinds_get_button(1, 7), 516);
    EXPECT_EQ(psx_keybinds_get_button(1, 8), 0);     // unknown name: unbound
    EXPECT_EQ(psx_keybinds_get_button(1, 10), 87);   // Keypad +
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 10), 41);
    // The "cross = Q" below [Player2] reaches neither player: player 2 keeps X, and player 1 still
    // has the X read earlier. Section names here are case-sensitive, unlike [Mapping...] in
    // input.ini.
    EXPECT_EQ(psx_keybinds_get_button(2, 4), 27);    // [Player2] is no header
    // Every primary unbound: the defaults come back.
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(psx_keybinds_get_button(3, i), psx_keybinds_get_button(2, i)) << i;
    EXPECT_EQ(psx_keybinds_get_button(4, 14), 0);    // one key unbound stays unbound
    // "r3 = " and 251 blanks make 256 characters. The first piece of 255 is r3 with an empty
    // value; the second starts with the last blank, followed by "cross = Space".
    EXPECT_EQ(psx_keybinds_get_button(5, 13), 0);    // the cut line binds nothing ...
    EXPECT_EQ(psx_keybinds_get_button(5, 4), 44);    // ... and its tail is read as a line
    EXPECT_EQ(psx_keybinds_get_button(2, 13), 28);

    // Saving writes one standard name per key, whatever alias was read: "lmb , mouse right" comes
    // back as "Mouse1, Mouse3" and "esc" as "Escape".
    psx_keybinds_save();
    const std::string written = slurp(path);
    EXPECT_NE(written.find("cross     = X, Mouse1\n"), std::string::npos);
    EXPECT_NE(written.find("square    = Mouse1, Mouse3\n"), std::string::npos);
    EXPECT_NE(written.find("l2        = Keypad +, Escape\n"), std::string::npos);
}

// Setting a key takes it away from the player's other rows, primary and secondary alike; other
// players keep theirs. The defaults are not held to this: the Up key serves both up and ls_up
// there.
TEST(Keybinds, EditingKeepsOneRowPerControlForAPlayer)
{
    psx_keybinds_reset_player(1);
    psx_keybinds_reset_player(2);
    psx_keybinds_set_button(1, 0, 4);  // A to up: triangle loses it
    EXPECT_EQ(psx_keybinds_get_button(1, 0), 4);
    EXPECT_EQ(psx_keybinds_get_button(1, 7), 0);
    EXPECT_EQ(psx_keybinds_get_button(2, 7), 4);
    psx_keybinds_set_button_alt(1, 4, 4);  // and to cross's secondary: up loses it
    EXPECT_EQ(psx_keybinds_get_button(1, 0), 0);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 4);
    // Circle's primary now takes the key from cross's secondary, the opposite direction to the
    // step before.
    psx_keybinds_set_button(1, 5, 4);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, 4), 0);
    EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
    // 24 is one past the last row and gives a placeholder, not a null pointer.
    EXPECT_STREQ(psx_keybinds_button_name(24), "?");
    EXPECT_EQ(psx_keybinds_button_count(), 24);
}

// ---- config.ini [KeyMap] ----------------------------------------------------------

TEST(KeyMap, DefaultsFileLinesAndUnbinding)
{
    TempDir dir;
    const fs::path path = dir / "config.ini";
    put(path,
        "[General]\nFullscreen = F1\n"
        "[keymap]\n"
        "  Fullscreen = F11\n"
        "Rewind = Ctrl+Shift+R, F8, F5, F4, F3\n"
        "Scanlines = None\n"
        "VolumeUp = (unbound)\n"
        "Unknown = F2\n"
        "Turbo\n"
        "CaptureMark = Bogus Key, shift+alt+m\n"
        "[KeyMap2]\n"
        "TurboToggle = F12\n");
    testing::internal::CaptureStderr();
    host_keymap_load(path.c_str());
    // The whole of stderr is compared, so the unknown action and the line without "=" must pass
    // silently. The unknown key is reported, yet the rest of its list is still bound.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "host_keymap: unknown key 'Bogus Key'\n");

    // SDL key codes for keys without a character are 0x40000000 plus the scancode: F11 has
    // scancode 68, which is 0x44. The match calls take key code, scancode and modifier bits in
    // that order.
    const int F11 = 0x40000044, F8 = 0x40000041, F3 = 0x4000003C, F9 = 0x40000042;
    EXPECT_TRUE(host_keymap_match_event(HOST_KEY_FULLSCREEN, F11, 68, 0));
    EXPECT_FALSE(host_keymap_match_event(HOST_KEY_FULLSCREEN, 13, 40, 0x100));  // Alt+Return replaced
    EXPECT_TRUE(host_keymap_match_event(HOST_KEY_REWIND, 'r', 21, 0x41));      // Ctrl+Shift+R
    EXPECT_TRUE(host_keymap_match_event(HOST_KEY_REWIND, F8, 65, 0));
    // Four bindings are kept per action: Ctrl+Shift+R, F8, F5 and F4 fill the places before F3.
    EXPECT_FALSE(host_keymap_match_event(HOST_KEY_REWIND, F3, 60, 0));         // the fifth is dropped
    EXPECT_FALSE(host_keymap_match_event(HOST_KEY_SCANLINES, 0x4000003F, 63, 0));
    EXPECT_FALSE(host_keymap_match_event(HOST_KEY_VOLUME_UP, 0x40000057, 87, 0));
    // The bare "Turbo" line has no "=" and therefore leaves the default Tab in force.
    EXPECT_TRUE(host_keymap_match_event(HOST_KEY_TURBO, 9, 43, 0));             // never mentioned: default
    EXPECT_TRUE(host_keymap_match_event(HOST_KEY_TURBO_TOGGLE, F9, 66, 0));     // [KeyMap2] is not [KeyMap]
    // 0x201 is left Shift with right Alt: a modifier may be held on either side. Ctrl alone, 0x40
    // below, does not do.
    EXPECT_TRUE(host_keymap_match_event(HOST_KEY_CAPTURE_MARK, 'm', 16, 0x201));
    EXPECT_FALSE(host_keymap_match_event(HOST_KEY_CAPTURE_MARK, 'm', 16, 0x40));
    EXPECT_FALSE(host_keymap_match_event(10, 'm', 16, 0));

    char buf[32];
    EXPECT_STREQ(host_keymap_label(HOST_KEY_SCANLINES, buf, sizeof buf), "");
    // The label shows the first binding of the list. Modifiers appear in a fixed order, so
    // "shift+alt+m" below reads "Alt+Shift+M".
    EXPECT_STREQ(host_keymap_label(HOST_KEY_REWIND, buf, sizeof buf), "Ctrl+Shift+R");
    EXPECT_STREQ(host_keymap_label(HOST_KEY_CAPTURE_MARK, buf, sizeof buf), "Alt+Shift+M");
}

TEST(KeyMap, DefaultsMatchingAndLabels)
{
    TempDir dir;
    // The key map is shared by the whole program; loading without a file restores the defaults
    // whatever another test has set.
    host_keymap_load(nullptr);
    // F for the FPS readout, Ctrl+F for fullscreen; Shift+F for neither.
    EXPECT_TRUE(host_keymap_match_event(HOST_KEY_DISPLAY_PERF, 'f', 9, 0));
    // Modifiers must match exactly: a binding without any is not met while Ctrl is held, which
    // keeps F and Ctrl+F apart.
    EXPECT_FALSE(host_keymap_match_event(HOST_KEY_DISPLAY_PERF, 'f', 9, 0x40));
    EXPECT_TRUE(host_keymap_match_event(HOST_KEY_FULLSCREEN, 'f', 9, 0x80));
    EXPECT_FALSE(host_keymap_match_event(HOST_KEY_DISPLAY_PERF, 'f', 9, 0x1));
    EXPECT_FALSE(host_keymap_match_event(HOST_KEY_FULLSCREEN, 'f', 9, 0x1));
    // Num Lock and Caps Lock do not count; a scancode match counts.
    EXPECT_TRUE(host_keymap_match_event(HOST_KEY_DISPLAY_PERF, 'f', 9, 0x1000 | 0x2000));
    // Key code 'u' with scancode 9, the place of F on a US keyboard, still matches, so a binding
    // also works by position under another layout.
    EXPECT_TRUE(host_keymap_match_event(HOST_KEY_DISPLAY_PERF, 'u', 9, 0));
    // Held test on a key state.
    uint8_t keys[512] = {};
    // The state array is indexed by scancode; 43 is Tab.
    keys[43] = 1;
    EXPECT_TRUE(host_keymap_down(HOST_KEY_TURBO, keys, 0));
    EXPECT_FALSE(host_keymap_down(HOST_KEY_TURBO, keys, 0xC0));
    EXPECT_FALSE(host_keymap_down(HOST_KEY_TURBO, nullptr, 0));

    // The last "+" of "Ctrl+Keypad +" belongs to the key name and is not a separator, and the "["
    // after "Turbo=" is a value, not the start of a section.
    put(dir / "c.ini", "[KeyMap]\nVolumeUp = Ctrl+Keypad +\nVolumeDown = ;\nRewind = None\nTurbo=[\n");
    host_keymap_load((dir / "c.ini").c_str());
    char buf[64];
    EXPECT_STREQ(host_keymap_label(HOST_KEY_VOLUME_UP, buf, sizeof buf), "Ctrl+KEYPAD +");
    EXPECT_STREQ(host_keymap_label(HOST_KEY_TURBO, buf, sizeof buf), "LBRK");
    EXPECT_STREQ(host_keymap_label(HOST_KEY_REWIND, buf, sizeof buf), "");
    EXPECT_STREQ(host_keymap_label(HOST_KEY_SAVE_STATE_MENU, buf, sizeof buf), "F7");
    // Five bytes hold "Ctrl" and the terminating zero, so the label is cut to fit. With no buffer
    // at all the result is still an empty string, not null.
    EXPECT_STREQ(host_keymap_label(HOST_KEY_VOLUME_UP, buf, 5), "Ctrl");
    EXPECT_STREQ(host_keymap_label(HOST_KEY_VOLUME_UP, nullptr, 0), "");
}

} // namespace
