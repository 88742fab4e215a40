// The controller pages in real frames under a private X server: the
// Dashboard's player tabs and card, the source list, the Controller view's
// keyboard table and deadzone, the host shortcut table and the hotkeys
// panel, read back through the widget record of the frame.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "host/host_keymap.h"
#include "launcher/launcher_binds.h"
#include "tests/launcher/controller/controller_fixture.h"

namespace {

int count_ids(const std::string &json, const std::string &prefix) { return (int)dumped_with_prefix(json, prefix).size(); }

}  // namespace

// Two tabs; eight with the multitap; switching it off while tab 5 is shown
// falls back to tab 1. The Settings page's input panel turns it on.
TEST(ControllerFrames, PlayerTabsFollowTheMultitap)
{
    WindowRun w;
    ASSERT_TRUE(w.ok());
    ControllerGame g(8);
    LauncherModel &m = g.m;
    std::string json = w.run(m, "wait 2");
    EXPECT_EQ(count_ids(json, "ptab"), 2);
    EXPECT_EQ(dumped_widget(json, "ptab1").label, "PLAYER 2");
    // The Settings panel "input" with both switches; a click turns the
    // multitap on.
    json = w.run(m, "view 1; wait 2; click multitap; wait 2");
    EXPECT_TRUE(dumped_widget(json, "multitap_analog").found);
    EXPECT_TRUE(launcher_model_multitap_enabled(&m));
    json = w.run(m, "view 0; wait 4; click ptab4; wait 2");
    EXPECT_EQ(count_ids(json, "ptab"), 8);
    EXPECT_EQ(launcher_player_tab(), 4);
    EXPECT_EQ(dumped_widget(json, "ptab4").role, "selected");
    EXPECT_TRUE(dumped_widget(json, "player4").found);
    launcher_model_toggle_multitap(&m);
    json = w.run(m, "wait 2");
    EXPECT_EQ(count_ids(json, "ptab"), 2);
    EXPECT_EQ(launcher_player_tab(), 0);
    EXPECT_TRUE(dumped_widget(json, "player0").found);
    EXPECT_FALSE(dumped_widget(json, "player4").found);
}

// A keyboard player shows the digital picture and a disabled "Analog"; a
// gamepad player in pad mode 1 the analog one; the status follows the
// source; Configure opens the Controller view for that player.
TEST(ControllerFrames, PlayerCardPictureModesAndStatus)
{
    WindowRun w;
    ASSERT_TRUE(w.ok());
    ControllerGame g;
    LauncherModel &m = g.m;
    launcher_model_set_source(&m, 0, 1, 0, nullptr, nullptr);
    std::string json = w.run(m, "wait 2");
    EXPECT_EQ(dumped_widget(json, "pad_picture").label, "digital");
    EXPECT_TRUE(dumped_widget(json, "pad_picture").enabled) << "the picture is loaded";
    EXPECT_EQ(dumped_widget(json, "padmode0").label, "Analog");
    EXPECT_FALSE(dumped_widget(json, "padmode0").enabled);
    EXPECT_TRUE(dumped_widget(json, "padmode1").enabled);
    EXPECT_EQ(dumped_widget(json, "padmode1").role, "selected");
    EXPECT_EQ(dumped_widget(json, "card_status").label, "connected");
    EXPECT_EQ(dumped_widget(json, "card_status").role, "good");

    launcher_model_set_source(&m, 0, 2, 5, "Pad", "0300000011112222");
    json = w.run(m, "wait 2");
    EXPECT_EQ(dumped_widget(json, "pad_picture").label, "analog");
    EXPECT_TRUE(dumped_widget(json, "padmode0").enabled);
    EXPECT_EQ(dumped_widget(json, "padmode0").role, "selected");
    json = w.run(m, "wait 4; click padmode1; wait 2");
    EXPECT_EQ(m.settings.pad_mode[0], 2);
    EXPECT_EQ(dumped_widget(json, "pad_picture").label, "digital");

    launcher_model_set_source(&m, 0, 0, 0, nullptr, nullptr);
    json = w.run(m, "wait 2");
    EXPECT_EQ(dumped_widget(json, "card_status").label, "not assigned");
    EXPECT_EQ(dumped_widget(json, "card_status").role, "dim_text");
    json = w.run(m, "wait 4; click configure; wait 2");
    EXPECT_EQ(m.view, LAUNCHER_VIEW_CONTROLLER);
    EXPECT_EQ(dumped_widget(json, "ctrl_title").label, "CONTROLLER - PLAYER 1");
}

// The source combo: a remembered pad that is unplugged shows
// "(disconnected)" and can be chosen; the pad player 2 uses is disabled for
// player 1.
TEST(ControllerFrames, SourceListMarksUnpluggedAndTakenPads)
{
    WindowRun w;
    ASSERT_TRUE(w.ok());
    ControllerGame g;
    LauncherModel &m = g.m;
    {
        std::ofstream f(g.input);
        f << "[gamepads]\n03000000aaaa.name = Blue Pad\n03000000aaaa.custom = 1\n03000000bbbb.name = Red Pad\n";
    }
    launcher_binds_refresh(&m);
    g.pad_player(1, "03000000bbbb");
    std::string json = w.run(m, "wait 4; click src0; wait 2");
    const DumpedWidget blue = dumped_widget(json, "src0_pad0"), red = dumped_widget(json, "src0_pad1");
    EXPECT_EQ(blue.label, "Blue Pad (disconnected)");
    EXPECT_TRUE(blue.enabled);
    EXPECT_EQ(red.label, "Red Pad (disconnected)");
    EXPECT_FALSE(red.enabled) << "player 2 uses it";
    EXPECT_EQ(dumped_widget(json, "src0_none").role, "selected");
    json = w.run(m, "wait 4; click src0; wait 2; click src0_pad0; wait 2");
    EXPECT_EQ(m.settings.player_source[0], 2);
    EXPECT_STREQ(m.settings.gamepad_name[0], "03000000aaaa");
    EXPECT_STREQ(m.pad_name[0], "Blue Pad");
    EXPECT_EQ(dumped_widget(json, "src0").label, "Blue Pad");
}

// The keyboard table: a key on Cross's primary and Circle's alternate is
// drawn in the warning colour on both, the hover lists the other button;
// a player without a source still gets the keyboard table, disabled pad
// buttons and the deadzone slider, whose range follows the stored value.
TEST(ControllerFrames, KeyboardTableDuplicatesAndDeadzone)
{
    WindowRun w(1180, 1150);
    ASSERT_TRUE(w.ok());
    ControllerGame g;
    LauncherModel &m = g.m;
    launcher_model_set_source(&m, 0, 0, 0, nullptr, nullptr);
    launcher_binds_set_button_slot(&m, 1, POS_CROSS, 0, SDL_SCANCODE_K);
    launcher_binds_set_button_slot(&m, 1, POS_CIRCLE, 1, SDL_SCANCODE_K);
    launcher_model_set_deadzone(&m, 0, 75);
    launcher_model_open_config(&m, 0);
    std::string json = w.run(m, "wait 2; hover key_5_1; wait 3");
    EXPECT_EQ(count_ids(json, "key_"), 48 + 1) << "48 slots and the hover text";
    EXPECT_EQ(dumped_widget(json, "key_6_0").role, "warning");
    EXPECT_EQ(dumped_widget(json, "key_5_1").role, "warning");
    EXPECT_EQ(dumped_widget(json, "key_5_1").label, "K");
    EXPECT_EQ(dumped_widget(json, "key_tip").label,
              "Alternate bind: K\\u000aAlso bound to: Cross\\u000aClick to rebind (key or mouse button), right-click "
              "to clear");
    EXPECT_EQ(dumped_widget(json, "key_4_1").label, "-");
    EXPECT_EQ(dumped_widget(json, "key_4_1").role, "dim_text");
    EXPECT_FALSE(dumped_widget(json, "rename_pad_open").enabled);
    EXPECT_FALSE(dumped_widget(json, "delete_pad").enabled);
    EXPECT_EQ(dumped_widget(json, "dz").label, "75% of 0..100");
    // The cells run down the columns in the binding order: Up above Down,
    // Cross at the top of the second column.
    const DumpedWidget up = dumped_widget(json, "key_0_0"), down = dumped_widget(json, "key_1_0"),
                       cross = dumped_widget(json, "key_6_0");
    EXPECT_LT(up.y1, down.y0 + 1.0f);
    EXPECT_NEAR(cross.y0, up.y0, 1.0f);
    EXPECT_GT(cross.x0, up.x0 + 100.0f);
    launcher_model_set_deadzone(&m, 0, 40);
    json = w.run(m, "wait 2");
    EXPECT_EQ(dumped_widget(json, "dz").label, "40% of 0..50");
    // Right-clicking "-" or a key during a capture changes nothing.
    json = w.run(m, "wait 1; rclick key_4_1; wait 2; click key_7_0; wait 1; rclick key_6_0; wait 2");
    EXPECT_TRUE(m.capture_active);
    EXPECT_STREQ(m.key_label[0][POS_CROSS], "K");
    EXPECT_EQ(dumped_widget(json, "key_7_0").label, "[ press... ]");
    EXPECT_EQ(dumped_widget(json, "key_7_0").role, "accent");
    EXPECT_EQ(dumped_widget(json, "capture_status").label, "Map a key to Square (Esc cancels, Backspace unbinds)");
    EXPECT_EQ(dumped_widget(json, "binds_title").label, "KEYBOARD BINDINGS - PLAYER 1");
    launcher_model_cancel_capture(&m);
}

// The host shortcut table: two columns and the matching hint while player
// 1 has no connected pad; a single-button pad code shows "select + ".
TEST(ControllerFrames, ShortcutTableColumnsAndHints)
{
    WindowRun w(1180, 1150);
    ASSERT_TRUE(w.ok());
    ControllerGame g;
    LauncherModel &m = g.m;
    launcher_model_set_source(&m, 0, 1, 0, nullptr, nullptr);
    launcher_model_open_config(&m, 0);
    std::string json = w.run(m, "wait 2");
    EXPECT_EQ(dumped_widget(json, "controller_assist_binds_columns").label, "2");
    EXPECT_EQ(dumped_widget(json, "sc_title").label, "HOST SHORTCUTS");
    EXPECT_EQ(dumped_widget(json, "sc_hint").label,
              "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
    EXPECT_FALSE(dumped_widget(json, "sc_pad_0").found);
    EXPECT_EQ(dumped_widget(json, "sc_key_0").label, m.shortcut_key[0] > 0 ? SDL_GetScancodeName((SDL_Scancode)m.shortcut_key[0]) : "(unbound)");
    g.pad_player(0, "0300000099998888");
    json = w.run(m, "wait 2");
    EXPECT_EQ(dumped_widget(json, "sc_hint").label, "Controller shortcuts hidden: Player 1's gamepad is not connected.");
    EXPECT_EQ(dumped_widget(json, "controller_assist_binds_columns").label, "2");
    EXPECT_TRUE(dumped_widget(json, "pad_6").found) << "a gamepad player gets the gamepad table";
}

// Reset Host Shortcuts is on the Assist Tools page only: it puts the
// runtime's own keys back in the table and in config.ini's [KeyMap], where
// the game reads them. A shortcut key with a modifier shows it, as the
// Hotkeys panel does.
TEST(ControllerFrames, ResetHostShortcutsWritesTheDefaultKeys)
{
    WindowRun w(1180, 1150);
    ASSERT_TRUE(w.ok());
    ControllerGame g;
    LauncherModel &m = g.m;
    {
        std::ofstream(g.config) << "[KeyMap]\nRewind = Ctrl+G\nSaveStateMenu = None\nTurbo = X\n";
    }
    launcher_binds_refresh(&m);
    launcher_model_open_config(&m, 0);
    std::string json = w.run(m, "wait 2");
    EXPECT_FALSE(dumped_widget(json, "sc_reset").found) << "no reset in the controller view";
    EXPECT_EQ(dumped_widget(json, "sc_key_0").label, "Ctrl+G");
    EXPECT_EQ(dumped_widget(json, "sc_key_1").label, "(unbound)");

    json = w.run(m, "view 5; wait 2; click sc_reset; wait 2");
    EXPECT_EQ(dumped_widget(json, "sc_key_0").label, "F8");
    EXPECT_EQ(dumped_widget(json, "sc_key_1").label, "F7");
    EXPECT_EQ(dumped_widget(json, "sc_key_2").label, "Tab");
    EXPECT_EQ(dumped_widget(json, "sc_key_3").label, "F9");
    std::ifstream in(g.config);
    const std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char *line : {"Rewind = F8\n", "SaveStateMenu = F7\n", "Turbo = Tab\n", "TurboToggle = F9\n"})
        EXPECT_NE(config.find(line), std::string::npos) << line << config;
    // What the runtime reads from the file is what the table shows.
    host_keymap_load(g.config.c_str());
    EXPECT_TRUE(host_keymap_match_event(HOST_KEY_REWIND, 0x40000041, 65, 0));
    EXPECT_TRUE(host_keymap_match_event(HOST_KEY_SAVE_STATE_MENU, 0x40000040, 64, 0));
    host_keymap_load(nullptr);
}

// The hotkeys panel: the eight PlayStation rows, a capture's text moving
// to the row clicked last, and "(unbound)" for an empty label.
TEST(ControllerFrames, HotkeysPanelRows)
{
    WindowRun w(1180, 1150);
    ASSERT_TRUE(w.ok());
    ControllerGame g;
    LauncherModel &m = g.m;
    m.hk_label[7][0] = '\0';
    std::string json = w.run(m, "view 1; wait 2; click hk_4; wait 1; click hk_9; wait 2");
    EXPECT_EQ(dumped_with_prefix(json, "hk_").size(), 9u) << "eight rows and the column count";
    EXPECT_EQ(dumped_widget(json, "hk_9").label, "[ press... ]");
    EXPECT_NE(dumped_widget(json, "hk_4").label, "[ press... ]");
    EXPECT_EQ(dumped_widget(json, "hk_7").label, "(unbound)");
    for (int hidden : {1, 2, 3, 5, 6, 10, 11, 12, 13, 16})
        EXPECT_FALSE(dumped_widget(json, "hk_" + std::to_string(hidden)).found) << hidden;
    // The column count follows the panel's width.
    const std::string cols_at = dumped_widget(json, "hk_columns").label;
    const int cols = std::stoi(cols_at);
    EXPECT_EQ(cols, hotkeys_columns(std::stof(cols_at.substr(cols_at.find('/') + 1)))) << cols_at;
    const DumpedWidget a = dumped_widget(json, "hk_0"), b = dumped_widget(json, "hk_4");
    if (cols > 1) {
        EXPECT_NEAR(a.y0, b.y0, 1.0f) << "hotkeys 0 and 4 share the first row";
    }
    EXPECT_EQ(m.hk_index, 9);
    launcher_model_cancel_hk_capture(&m);
}

