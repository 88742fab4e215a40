// The binding files the launcher writes, read back by the runtime's own
// readers (keybinds.ini, input.ini, config.ini's [KeyMap]); pad profiles;
// virtual SDL gamepads before a launch.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "host/host_keymap.h"
#include "host/input_map.h"
#include "host/keybinds.h"
#include "launcher/ui/launcher_platform.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/virtual_gamepad.h"
#include "tests/launcher/binds/binds_fixture.h"

namespace {

const char kGuid[] = "03000000aabbccdd0000000000000000";

// A file that cannot be opened gives an empty string, just as an empty file does, so a caller
// cannot tell the two apart.
std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void put(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Returns a copy, so a row kept from one load can still be compared after a later load has changed
// the map.
std::vector<PsxPadSource> sources(const PsxControllerMap &map, int row) { return map[row].sources; }

// Puts the runtime's keyboard records back to their defaults.
void reset_runtime_keys()
{
    // Runtime players count from 1, so the last one is included. The records outlive a test;
    // resetting them keeps one test's keys out of the next.
    for (int p = 1; p <= KEYBINDS_PLAYERS; ++p)
        psx_keybinds_reset_player(p);
}

}  // namespace

TEST(LauncherBindsFiles, RoundTripThroughTheRuntimeReaders)
{
    BindsGame g;
    g.pad_player(0, kGuid);
    // The section header is in lower case and already holds a key, so the hotkeys saved below must
    // join this section instead of starting a second one.
    put(g.config, "; my settings\n[Video]\nScale = 3\n\n[keymap]\nOpenLauncher = F1 ; kept\n");
    put(g.input, "; mine\n[controller]\nenabled = true\n\n[custom]\nnote = kept\n");
    LauncherModel &m = g.m;

    // Players count from 1 in these calls and from 0 in the label arrays: player 2 shows up as
    // key_label[1]. Slot 0 is the primary key, slot 1 the alternate.
    launcher_binds_set_button_slot(&m, 2, POS_CROSS, 0, SDL_SCANCODE_K);
    launcher_binds_set_button_slot(&m, 2, POS_CROSS, 1, 513);
    launcher_binds_set_button_slot(&m, 1, POS_L2, 0, SDL_SCANCODE_L);
    launcher_binds_set_button_slot(&m, 3, POS_SQUARE, 0, SDL_SCANCODE_K);
    launcher_binds_set_button_slot(&m, 3, POS_SQUARE, 1, SDL_SCANCODE_K);  // moves to the alternate slot
    launcher_binds_set_button_slot(&m, 7, POS_CROSS, 0, SDL_SCANCODE_J);
    // The last three arguments are kind, index and direction. Kind 2 is an axis: index 1 with -1
    // becomes the label lefty- and the runtime's axis 1 negative, index 4 with 1 becomes
    // lefttrigger. Kind 0 clears the binding.
    launcher_binds_set_pad_button(&m, 1, POS_LS_UP, 2, 1, -1);
    launcher_binds_set_pad_button(&m, 1, POS_L2, 2, 4, 1);
    launcher_binds_set_pad_button(&m, 1, POS_TRIANGLE, 0, 0, 0);
    // Hotkey 0 is written as Fullscreen and hotkey 14 as Rewind. Scancode 0 stores the word None,
    // which is not the same as having no line: without one the runtime keeps its default key.
    launcher_binds_set_hotkey(&m, 0, SDL_SCANCODE_F11, KMOD_LCTRL | KMOD_LSHIFT);
    launcher_binds_set_hotkey(&m, 14, 0, 0);

    // The launcher's labels.
    EXPECT_STREQ(m.key_label[1][POS_CROSS], "K");
    EXPECT_STREQ(m.alt_label[1][POS_CROSS], "Mouse1");
    EXPECT_STREQ(m.key_label[0][POS_L2], "L");
    EXPECT_STREQ(m.key_label[2][POS_SQUARE], "(unbound)");
    EXPECT_STREQ(m.alt_label[2][POS_SQUARE], "K");
    EXPECT_STREQ(m.key_label[6][POS_CROSS], "J");
    EXPECT_STREQ(m.pad_label[0][POS_LS_UP], "lefty-");
    EXPECT_STREQ(m.pad_label[0][POS_L2], "lefttrigger");
    EXPECT_STREQ(m.pad_label[0][POS_TRIANGLE], "(unbound)");
    EXPECT_STREQ(m.pad_label[0][POS_CROSS], "a");
    EXPECT_STREQ(m.hk_label[0], "Ctrl+Shift+F11");
    EXPECT_STREQ(m.hk_label[14], "None");

    // keybinds.ini through the runtime (file rows: cross 4, square 6, l2 10).
    reset_runtime_keys();
    psx_keybinds_init_path(g.keybinds.c_str());
    // The launcher's positions and the runtime's rows are numbered apart: cross is position 6 but
    // row 4, L2 position 9 but row 10, triangle position 4 but row 7.
    struct {
        int player, row, primary, alternate;
    } keys[] = {
        {2, 4, SDL_SCANCODE_K, 513}, {1, 10, SDL_SCANCODE_L, 0}, {3, 6, 0, SDL_SCANCODE_K},
        {1, 4, SDL_SCANCODE_X, 0},   {5, 4, SDL_SCANCODE_X, 0},  // players 6 to 8 reach no runtime player
    };
    for (const auto &k : keys) {
        EXPECT_EQ(psx_keybinds_get_button(k.player, k.row), k.primary) << k.player << " " << k.row;
        EXPECT_EQ(psx_keybinds_get_button_alt(k.player, k.row), k.alternate) << k.player << " " << k.row;
    }
    const std::string kb = slurp(g.keybinds);
    // Searching for the header and its first five rows as one string also checks their order, and
    // that the untouched directions were written out with their defaults.
    EXPECT_NE(kb.find("[player7]\nup        = Up\ndown      = Down\nleft      = Left\nright     = Right\n"
                      "cross     = J\n"),
              std::string::npos);
    EXPECT_NE(kb.find("[player2]\nup        = Up\ndown      = Down\nleft      = Left\nright     = Right\n"
                      "cross     = K, Mouse1\n"),
              std::string::npos);
    EXPECT_NE(kb.find("[player8]"), std::string::npos);

    // input.ini through the runtime.
    load_input_config_from(g.dir);
    // Checked before the lookup, because operator[] would add an empty map for a missing GUID.
    ASSERT_EQ(controller_maps_by_guid.count(kGuid), 1u);
    const PsxControllerMap &pad = controller_maps_by_guid[kGuid];
    EXPECT_EQ(sources(pad, 16), (std::vector<PsxPadSource>{{PAD_SOURCE_AXIS_NEG, 1}}));
    EXPECT_EQ(sources(pad, 10), (std::vector<PsxPadSource>{{PAD_SOURCE_AXIS_POS, 4}}));
    EXPECT_TRUE(sources(pad, 7).empty());
    EXPECT_EQ(sources(pad, 4), (std::vector<PsxPadSource>{{PAD_SOURCE_BUTTON, 0}}));
    EXPECT_EQ(sources(controller_map, 16), (std::vector<PsxPadSource>{{PAD_SOURCE_AXIS_NEG, 1}}));  // default map untouched
    const std::string in = slurp(g.input);
    // rfind from position 0 tests for a prefix: the user's text must still open the file
    // unchanged, with the launcher's additions after it.
    EXPECT_EQ(in.rfind("; mine\n[controller]\nenabled = true\n\n[custom]\nnote = kept\n", 0), 0u) << in;

    // config.ini through the runtime.
    host_keymap_load(g.config.c_str());
    // The modifiers must match exactly: the same key without Shift is refused in the next line.
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_FULLSCREEN, SDLK_F11, SDL_SCANCODE_F11, KMOD_LCTRL | KMOD_LSHIFT), 1);
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_FULLSCREEN, SDLK_F11, SDL_SCANCODE_F11, KMOD_LCTRL), 0);
    char label[64];
    EXPECT_STREQ(host_keymap_label(HOST_KEY_FULLSCREEN, label, sizeof label), "Ctrl+Shift+F11");
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_REWIND, SDLK_F8, SDL_SCANCODE_F8, 0), 0);  // "None": unbound
    EXPECT_EQ(host_keymap_match_event(HOST_KEY_SAVE_STATE_MENU, SDLK_F7, SDL_SCANCODE_F7, 0), 1);
    EXPECT_EQ(slurp(g.config), "; my settings\n[Video]\nScale = 3\n\n[keymap]\nOpenLauncher = F1 ; kept\n"
                               "Fullscreen = Ctrl+Shift+F11\nRewind = None\n");
    host_keymap_load(nullptr);
    reset_runtime_keys();
}

// Binding files that are FIFOs (they would block the start), devices (they
// never end) or far larger than any binding file are not read: input.ini
// leaves the default mapping, keybinds.ini the keys in memory and config.ini
// the default hotkeys. Only an unreadable keybinds.ini that is a regular
// file is replaced (by the keys in memory); nothing waits on the FIFO.
TEST(LauncherBindsFiles, FilesThatAreNoTextFilesAreNotRead)
{
    BindsGame g;
    reset_runtime_keys();
    load_input_config_from(g.dir + "/defaults");  // no file there: the default mapping
    std::vector<std::vector<PsxPadSource>> defaults;
    for (int row = 0; row < PSX_MAP_ENTRIES; ++row)
        defaults.push_back(sources(controller_map, row));
    const std::string files[] = {g.input, g.keybinds, g.config};
    for (const char *kind : {"fifo", "device", "huge"}) {
        SCOPED_TRACE(kind);
        for (const std::string &f : files) {
            // mkfifo and create_symlink fail on a path that exists, so the last round's file has
            // to go first. After the device round this removes the link, not /dev/zero.
            std::filesystem::remove(f);
            if (std::string(kind) == "fifo") {
                // Nothing writes to the FIFO, so an ordinary blocking open for reading would hang
                // the test rather than fail it.
                ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
            } else if (std::string(kind) == "device") {
                std::filesystem::create_symlink("/dev/zero", f);
            } else {
                std::ofstream out(f, std::ios::binary);
                // The file starts with valid bindings that differ from the defaults, so a reader
                // that took in just the beginning would give itself away by F2, button 3 or K.
                out << "[keymap]\nSaveStateMenu = F2\n[mapping]\ncross = button:3\n[player1]\ncross = K\n";
                // Seeking to one byte short of 3 GiB and writing one byte gives a size of exactly
                // 3221225472 bytes. Where the file system supports sparse files, the gap takes up
                // almost no disk space.
                out.seekp((3ll << 30) - 1);
                out.put('\n');
            }
        }
        // J is neither the default X nor the K in the huge file, so finding J afterwards rules out
        // both a reset and a read.
        psx_keybinds_set_button(1, 4, SDL_SCANCODE_J);
        load_input_config_from(g.dir);
        for (int row = 0; row < PSX_MAP_ENTRIES; ++row)
            EXPECT_EQ(sources(controller_map, row), defaults[size_t(row)]) << row;
        EXPECT_EQ(psx_keybinds_get_button(1, 4), SDL_SCANCODE_J) << "the records stay as they were";
        host_keymap_load(g.config.c_str());
        EXPECT_EQ(host_keymap_match_event(HOST_KEY_SAVE_STATE_MENU, SDLK_F7, SDL_SCANCODE_F7, 0), 1);
        for (const std::string &f : files) {
            // lstat looks at the link itself; stat would follow it and report the device.
            struct stat st {};
            ASSERT_EQ(lstat(f.c_str(), &st), 0) << f;
            if (std::string(kind) == "fifo")
                EXPECT_TRUE(S_ISFIFO(st.st_mode)) << f;
            else if (std::string(kind) == "device")
                EXPECT_TRUE(S_ISLNK(st.st_mode)) << f;
            else if (f != g.keybinds)
                EXPECT_EQ(st.st_size, 3ll << 30) << f;
        }
        if (std::string(kind) == "huge")  // unreadable: replaced by the file of the records in memory
            EXPECT_NE(slurp(g.keybinds).find("[player1]\nup        = Up\ndown      = Down\nleft      = Left\n"
                                             "right     = Right\ncross     = J\n"),
                      std::string::npos);
    }
    host_keymap_load(nullptr);
    reset_runtime_keys();
}

TEST(LauncherBindsFiles, FreshKeyboardFileExtendsTheRuntimesDefaultFile)
{
    BindsGame g;
    reset_runtime_keys();
    // A different name keeps keybinds.ini missing, so the launcher has to create that file itself
    // below.
    const std::string runtime_file = g.dir + "/runtime_keybinds.ini";
    psx_keybinds_init_path(runtime_file.c_str());  // missing: the runtime writes its default file
    const std::string runtime_text = slurp(runtime_file);
    ASSERT_FALSE(runtime_text.empty());
    launcher_binds_save_psx_keyboard(&g.m, 1);
    const std::string ours = slurp(g.keybinds);
    ASSERT_GT(ours.size(), runtime_text.size());
    EXPECT_EQ(ours.substr(0, runtime_text.size()), runtime_text);
    // Player 5's section is the pattern for the extra players. It is cut just after the blank line
    // that ends it; its digit is at index 7 of "[player5]", where the loop puts 6, 7 and 8.
    std::string sixth = runtime_text.substr(runtime_text.find("[player5]"));
    sixth = sixth.substr(0, sixth.find("\n\n") + 2);
    for (const char *n : {"6", "7", "8"}) {
        std::string want = sixth;
        want[7] = n[0];
        // The search starts behind the runtime's text, so a match must lie in the part the
        // launcher added.
        EXPECT_NE(ours.find(want, runtime_text.size()), std::string::npos) << n;
    }
    EXPECT_STREQ(g.m.key_label[0][POS_CROSS], "X");
    EXPECT_STREQ(g.m.key_label[0][POS_TRIANGLE], "A");
    EXPECT_STREQ(g.m.alt_label[0][POS_CROSS], "(unbound)");
}

TEST(LauncherBindsFiles, MalformedLinesDoNotStopAReadAndTheHotkeyHeaderMatchesInAnyCase)
{
    BindsGame g;
    // In order: a line without an equals sign, an empty name, an unknown key, a player beyond
    // eight, and then a good section that must still be read.
    put(g.keybinds, "[player1]\nthis is not a line\n= X\ncross = Nonsense\n[player9]\ncross = Q\n[player2]\ncircle = P\n");
    put(g.config, "[KEYMAP]\nbroken line\nTurbo = Shift+Tab\n");
    // The fixture's constructor filled the model before these files existed, so it has to be
    // filled again.
    g.init();
    EXPECT_STREQ(g.m.key_label[0][POS_CROSS], "(unbound)");  // player 1 still binds other keys
    EXPECT_STREQ(g.m.key_label[0][POS_SQUARE], "Z");
    EXPECT_STREQ(g.m.key_label[1][POS_CIRCLE], "P");
    // Hotkeys and shortcuts are numbered apart: Turbo is hotkey 4 but shortcut 2, and TurboToggle
    // is hotkey 17 but shortcut 3.
    EXPECT_STREQ(g.m.hk_label[4], "Shift+Tab");
    EXPECT_EQ(g.m.shortcut_key[2], SDL_SCANCODE_TAB);  // the fast-forward shortcut's key
    EXPECT_EQ(g.m.shortcut_key[0], SDL_SCANCODE_F8);   // the runtime's default
    launcher_binds_set_hotkey(&g.m, 17, SDL_SCANCODE_G, 0);
    EXPECT_EQ(g.m.shortcut_key[3], SDL_SCANCODE_G);
    EXPECT_EQ(slurp(g.config), "[KEYMAP]\nbroken line\nTurbo = Shift+Tab\nTurboToggle = G\n");
}

TEST(LauncherBindsProfiles, NamesFlagsDeadzonesAndDeletion)
{
    BindsGame g(4);
    LauncherModel &m = g.m;
    // Players 1 and 3 share one pad, so a change made through one must reach the other.
    g.pad_player(0, kGuid);
    g.pad_player(2, kGuid);
    // Out of range on purpose: the save stores 100, which shows when applying the profile turns
    // the 10 set below into 100.
    m.settings.player_deadzone_pct[0] = 140;
    launcher_binds_save_psx_gamepad(&m, 1);
    // The literal is split because a hex escape takes in all hex digits that follow it; joined up,
    // the GUID's zeros would become part of the escape.
    EXPECT_STREQ(m.pad_name[0], "Controller \xE2\x80\xA6" "00000000");
    EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuid), 0);
    m.settings.player_deadzone_pct[0] = 10;
    // This call counts players from 0, unlike the save above, which was passed 1 for the same
    // player.
    launcher_binds_apply_psx_pad_profile(&m, 0);
    EXPECT_EQ(m.settings.player_deadzone_pct[0], 100);

    // Semicolon, hash, equals sign and percent sign can have a meaning of their own in an ini file
    // or a format string; the name must come back unchanged.
    const char *name = "Arcade; Stick #2 = best 100%";
    launcher_binds_rename_psx_gamepad(&m, 1, name);
    EXPECT_STREQ(m.pad_name[0], name);
    EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuid), 1);
    EXPECT_EQ(launcher_binds_psx_name_is_custom(""), 0);
    EXPECT_EQ(launcher_binds_psx_name_is_custom(nullptr), 0);
    ASSERT_EQ(launcher_binds_psx_known_count(), 1);
    char guid[40], got[64];
    ASSERT_EQ(launcher_binds_psx_known_at(0, guid, sizeof guid, got, sizeof got), 1);
    EXPECT_STREQ(guid, kGuid);
    EXPECT_STREQ(got, name);
    EXPECT_EQ(launcher_binds_psx_known_at(1, guid, sizeof guid, got, sizeof got), 0);
    // The runtime still parses every mapping line of the file.
    launcher_binds_set_pad_button(&m, 1, POS_CROSS, 1, 10, 0);
    load_input_config_from(g.dir);
    ASSERT_EQ(controller_maps_by_guid.count(kGuid), 1u);
    EXPECT_EQ(sources(controller_maps_by_guid[kGuid], 4), (std::vector<PsxPadSource>{{PAD_SOURCE_BUTTON, 10}}));
    for (int r = 0; r < PSX_MAP_ENTRIES; ++r)
        if (r != 4)
            EXPECT_EQ(sources(controller_maps_by_guid[kGuid], r), sources(controller_map, r)) << r;
    EXPECT_STREQ(m.pad_label[2][POS_CROSS], "rightshoulder");  // the other player on the same pad

    // A fresh model names pads from the file, or after their GUID.
    BindsGame h(4);
    // The path of g's file is absolute, so it still works from h's folder. h's model was filled
    // before the copy, so the names checked below must come from the hydrate call.
    std::filesystem::copy_file(g.input, h.input);
    h.pad_player(0, kGuid);
    h.pad_player(1, "abc");
    h.pad_player(2, "0123456789abcdefXYZ");
    h.m.settings.player_source[3] = 2;
    launcher_binds_hydrate_psx_pad_names(&h.m);
    EXPECT_STREQ(h.m.pad_name[0], name);
    EXPECT_STREQ(h.m.pad_name[1], "Controller abc");
    EXPECT_STREQ(h.m.pad_name[2], "Controller \xE2\x80\xA6" "bcdefXYZ");
    EXPECT_STREQ(h.m.pad_name[3], "");  // no GUID: no name

    // Deletion goes by pad, not by player: player 3 is on the same GUID and falls back to source 1
    // as well.
    launcher_binds_delete_psx_gamepad(&m, 1);
    EXPECT_EQ(m.settings.player_source[0], 1);
    EXPECT_EQ(m.settings.player_source[2], 1);
    EXPECT_STREQ(m.settings.gamepad_name[2], "");
    EXPECT_EQ(launcher_binds_psx_known_count(), 0);
    EXPECT_EQ(slurp(g.input).find(kGuid), std::string::npos);
    load_input_config_from(g.dir);
    EXPECT_EQ(controller_maps_by_guid.count(kGuid), 0u);
    reset_runtime_keys();
}

TEST(LauncherBindsProfiles, AFolderThatRefusesWritesChangesNoFileAndNoLabel)
{
    BindsGame g;
    LauncherModel &m = g.m;
    g.pad_player(0, kGuid);
    // These edits succeed and give all three files values other than the defaults, so an unchanged
    // file can be told from a missing or a reset one.
    launcher_binds_set_button_slot(&m, 1, POS_CROSS, 0, SDL_SCANCODE_K);
    launcher_binds_set_pad_button(&m, 1, POS_CROSS, 1, 3, 0);
    launcher_binds_set_hotkey(&m, 0, SDL_SCANCODE_F2, 0);
    launcher_binds_rename_psx_gamepad(&m, 1, "Mine");
    const std::string files[] = {g.keybinds, g.input, g.config};
    std::string before[3];
    for (int i = 0; i < 3; ++i)
        before[i] = slurp(files[i]);
    const LauncherModel saved = m;
    {
        // Every replacement's temporary refuses its first byte.
        FileSizeLimit refuse_writes(0);
        ASSERT_TRUE(refuse_writes.ok());
        launcher_binds_set_button_slot(&m, 1, POS_CROSS, 0, SDL_SCANCODE_M);
        launcher_binds_set_pad_button(&m, 1, POS_CROSS, 1, 2, 0);
        launcher_binds_set_hotkey(&m, 0, SDL_SCANCODE_F3, 0);
        launcher_binds_rename_psx_gamepad(&m, 1, "Other");
        launcher_binds_reset_player(&m, 1);
        launcher_binds_delete_psx_gamepad(&m, 1);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(slurp(files[i]), before[i]) << files[i];
    EXPECT_EQ(std::memcmp(&saved, &m, sizeof m), 0);
    EXPECT_STREQ(m.key_label[0][POS_CROSS], "K");
    EXPECT_STREQ(m.pad_label[0][POS_CROSS], "y");
    EXPECT_STREQ(m.hk_label[0], "F2");
    EXPECT_STREQ(m.pad_name[0], "Mine");
}

TEST(LauncherBindsProfiles, ResetReturnsAPadOrAKeyboardToTheDefaults)
{
    BindsGame g;
    LauncherModel &m = g.m;
    g.pad_player(0, kGuid);
    launcher_binds_set_pad_button(&m, 1, POS_CROSS, 1, 3, 0);
    launcher_binds_set_button_slot(&m, 2, POS_CROSS, 0, SDL_SCANCODE_K);
    launcher_binds_set_button_slot(&m, 2, POS_CROSS, 1, SDL_SCANCODE_J);
    // The same call resets whatever the player uses: player 1 is on a pad and gets its map back,
    // player 2 was given no pad and gets the keyboard keys back.
    launcher_binds_reset_player(&m, 1);
    launcher_binds_reset_player(&m, 2);
    EXPECT_STREQ(m.pad_label[0][POS_CROSS], "a");
    EXPECT_STREQ(m.key_label[1][POS_CROSS], "X");
    EXPECT_STREQ(m.alt_label[1][POS_CROSS], "(unbound)");
    load_input_config_from(g.dir);
    for (int r = 0; r < PSX_MAP_ENTRIES; ++r)
        EXPECT_EQ(sources(controller_maps_by_guid[kGuid], r), sources(controller_map, r)) << r;
    reset_runtime_keys();
    psx_keybinds_init_path(g.keybinds.c_str());
    EXPECT_EQ(psx_keybinds_get_button(2, 4), SDL_SCANCODE_X);
    EXPECT_EQ(psx_keybinds_get_button_alt(2, 4), 0);
    reset_runtime_keys();
}

// Two SDL virtual gamepads as the launcher polls them.
TEST(LauncherBindsPads, LaunchWritesASectionForEveryConnectedPad)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    std::vector<SDL_Joystick *> joys;
    // SDL builds the product number into the GUID, so two different numbers give two pads that can
    // be told apart.
    for (uint16_t product : {0x1111, 0x2222}) {
        const int index = attach_virtual_gamepad("Virtual Pad", product);
        ASSERT_GE(index, 0) << SDL_GetError();
        joys.push_back(SDL_JoystickOpen(index));
    }
    LauncherPadInfo pads[8];
    const int n = launcher_input_poll(pads, 8, 0);
    ASSERT_EQ(n, 2);
    ASSERT_STRNE(pads[0].guid, pads[1].guid);
    {
        BindsGame g;
        LauncherModel &m = g.m;
        // The second pad belongs to no player, yet the launch must write its section too.
        g.pad_player(0, pads[0].guid);
        launcher_binds_sync_psx_pad_sources(&m, pads, n);
        EXPECT_EQ(m.player_pad_id[0], pads[0].instance_id);
        EXPECT_STREQ(m.pad_name[0], "Virtual Pad");
        launcher_binds_set_pad_button(&m, 1, POS_CIRCLE, 1, 9, 0);
        launcher_binds_prepare_psx_launch(&m, pads, n);
        const std::string in = slurp(g.input);
        for (int i = 0; i < 2; ++i)
            EXPECT_NE(in.find(std::string("[mapping.") + pads[i].guid + "]"), std::string::npos) << in;
        load_input_config_from(g.dir);
        ASSERT_EQ(controller_maps_by_guid.size(), 2u);
        const PsxControllerMap &first = controller_maps_by_guid[pads[0].guid];
        const PsxControllerMap &second = controller_maps_by_guid[pads[1].guid];
        EXPECT_EQ(sources(first, 5), (std::vector<PsxPadSource>{{PAD_SOURCE_BUTTON, 9}}));
        // No edit was made for the second pad, so its new section must give the runtime's
        // defaults.
        for (int r = 0; r < PSX_MAP_ENTRIES; ++r)
            EXPECT_EQ(sources(second, r), sources(controller_map, r)) << r;
        // The keyboard file is there for the runtime too.
        EXPECT_FALSE(slurp(g.keybinds).empty());
        // A pad that went away leaves its player without an instance.
        launcher_binds_sync_psx_pad_sources(&m, pads + 1, 1);
        EXPECT_EQ(m.player_pad_id[0], -1);
    }
    for (SDL_Joystick *j : joys)
        SDL_JoystickClose(j);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    reset_runtime_keys();
}
