// The lobby room's dialogs in real launcher frames under a private X
// server, against the scripted engine and a recording mod provider: the
// "Mod files needed" popup. View 7 is drawn by a small stand-in room that
// takes the snapshot and calls the dialogs the way the room page does.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/online/moderation.h"
#include "launcher/online/np_lobby.h"
#include "launcher/online/np_mod_files.h"
#include "launcher/online/np_room_dialogs.h"
#include "launcher/ui/launcher_picker.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "tests/launcher/mods/fake_mods.h"
#include "tests/launcher/online/online_window_fixture.h"

namespace fs = std::filesystem;
using namespace modsfake;

// The room page as far as its dialogs go: the program is linked with
// draw_lobby wrapped, so view 7 lands here.
extern "C" void __wrap__Z10draw_lobbyP13LauncherModelRK13LauncherTheme(LauncherModel *m, const LauncherTheme &th)
{
    // Without a table there is no room to draw, and the dialogs below can count on t not being
    // null.
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t)
        return;
    // One snapshot per frame is shared by the dialogs, so they decide on the same state of the
    // lobby.
    LobbySnapshot s;
    np_lobby_snapshot(m, t, &s);
    np_lobby_room_dialogs(m, th, t, s);
    // The files popup comes last and gives way twice: to the Lobby Mods dialog while that is
    // showing, and to a room that cannot launch.
    if (!np_lobby_mods_dialog(m, th, t, s) && !s.cannot_launch)
        draw_lobby_mod_files_popup(m, th, t, s.is_host);
    // Zero means no declining period is running, so the line disappears by itself once the time is
    // over.
    if (const int left = np_lobby_swap_decline_seconds()) {
        char text[96];
        std::snprintf(text, sizeof text, "Declining seat requests for another %d s.", left);
        ImGui::TextUnformatted(text);
        // Records the text as a widget so that it turns up in the dump. The part after "##" is the
        // id the tests look up; the part before it is the label.
        launcher_widget_mark((std::string(text) + "##lobby_swap_declining").c_str(), true, "dim_text");
    }
}

namespace {

// A test sets up the scripted engine and the provider, runs a short script in real frames and
// reads the resulting widgets from the dump. Model and engine stay the same between runs of one
// test, so a later run continues where the previous one stopped.
class RoomDialogs : public OnlineWindowTest {
protected:
    void SetUp() override
    {
        OnlineWindowTest::SetUp();
        // A fatal assertion in the base returns from that function alone. Without this check the
        // rest would go on with no window.
        if (HasFatalFailure()) return;
        recomp_moderation_load(".");
        g_picker = BuiltinPickerState{};
        g.m.mod_provider = mods.provider();
        g.e.in_lobby = 1;
        launcher_model_set_view(&g.m, LAUNCHER_VIEW_LOBBY);
    }
    void TearDown() override
    {
        OnlineWindowTest::TearDown();
        // The picker and the dialogs' own memory, such as a pressed Later, are not part of the
        // game object. Left alone, they would change what the next test sees.
        g_picker = BuiltinPickerState{};
        np_lobby_dialogs_reset();
    }

    // Runs the script, once the dialogs have laid themselves out (a modal
    // that auto-fits is placed in its second frame), and then dumps the
    // last frame's widgets.
    std::string run(const std::string &script)
    {
        // The full path goes into the script. The old dump is removed first, so a run that writes
        // none cannot pass off the previous widgets as its own.
        const std::string dump = (fs::current_path() / "dump.json").string();
        fs::remove(dump);
        h.run(g.m, "wait 2; " + script + "; dump " + dump);
        return harness_slurp(dump);
    }

    ScopedEnv no_dialogs{"PATH", "/nonexistent"};  // every pick goes to the built-in browser (X is up already)
    // Declared before the game, so it is destroyed after it: the model holds a pointer to this
    // provider.
    FakeMods mods;
    OnlineGame g;
};

bool found(const std::string &dump, const char *id) { return dumped_widget(dump, id).found; }

// How many widgets of the dump have an id starting with prefix.
int count_ids(const std::string &dump, const std::string &prefix)
{
    int n = 0;
    // Searches for the id as the dump writes it, opening quote included. "lobby_file_hud/"
    // therefore counts the rows with a button but not their "lobby_file_status_hud/" texts. Moving
    // on by one after a hit keeps it from being counted twice.
    for (size_t at = 0; (at = dump.find("{\"id\":\"" + prefix, at)) != std::string::npos; ++at)
        ++n;
    return n;
}

}  // namespace

// ---- Mod files needed.

TEST_F(RoomDialogs, FilesPopupRisesOnlyWhenTheListGrows)
{
    mods.resources["hud/big"] = {resource("a", "Game X disc", true)};
    mods.resources["hud/small"] = {resource("b", "Game X disc", true)};  // the same label: one row
    g.e.lobby_mods = {scripted_lobby_mod("hud", "HUD pack", 1, "big,small")};
    std::string j = run("wait 3");
    ASSERT_TRUE(found(j, "lobby_files_later"));
    // The row has the id of the first feature that needs the label, here hud/big/a; hud/small/b
    // gets none.
    EXPECT_EQ(count_ids(j, "lobby_file_hud/"), 1);
    EXPECT_EQ(dumped_widget(j, "lobby_file_hud/big/a").label, "Select file");
    EXPECT_EQ(dumped_widget(j, "lobby_file_status_hud/big/a").label, "Not selected");
    EXPECT_EQ(dumped_widget(j, "lobby_files_intro").label,
              "The host enabled mods that use files from your own copy of other games. Select them so the match can "
              "start.");

    j = run("click lobby_files_later; wait 3");
    EXPECT_FALSE(found(j, "lobby_files_later"));
    j = run("wait 3");
    EXPECT_FALSE(found(j, "lobby_files_later")) << "Later holds while the same files are missing";

    // One more file: the popup rises again, for the host with its own text.
    g.e.is_host = 1;
    // The list grows from one label to two, which is what brings the popup back after Later.
    mods.resources["hud/big"].push_back(resource("c", "Palette", true));
    j = run("wait 3");
    ASSERT_TRUE(found(j, "lobby_files_later"));
    EXPECT_EQ(count_ids(j, "lobby_file_hud/"), 2);
    EXPECT_EQ(dumped_widget(j, "lobby_files_intro").label,
              "Mods enabled for this lobby use files from your own copy of other games. Select them before you start "
              "the match.");

    // Select file asks for that resource; the popup waits for the browser.
    j = run("click lobby_file_hud/big/c; wait 3");
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Palette");
    // The popup steps aside while the browser is open and is not treated as put off.
    EXPECT_FALSE(found(j, "lobby_files_later"));
    // Stands for the user choosing a file. The path has to reach the provider with the package,
    // feature and resource of the clicked row, not those of the first row.
    builtin_picker_finish("/discs/palette.bin");
    EXPECT_EQ(mods.calls_of("feature_resource_set_path"),
              std::vector<std::string>{"feature_resource_set_path hud big c /discs/palette.bin"});

    // A shorter list does not rise again once put off; an empty one forgets
    // the list, so the same file missing later asks again.
    j = run("wait 3; click lobby_files_later; wait 3");
    EXPECT_FALSE(found(j, "lobby_files_later"));
    mods.resources["hud/big"][0].exists = 1;
    mods.resources["hud/small"][0].exists = 1;
    // These frames matter: the room has to be drawn once with nothing missing to forget the list.
    // Setting the flags back without them would look like the same list that was put off.
    run("wait 3");
    mods.resources["hud/big"][0].exists = 0;
    j = run("wait 3");
    EXPECT_TRUE(found(j, "lobby_files_later"));

    // A local copy of the game not selected: the room holds the popup back.
    launcher_model_set_rom(&g.m, "");
    // The missing game makes the snapshot's cannot_launch true, so the popup stays away although
    // its list is not empty.
    j = run("wait 3");
    EXPECT_FALSE(found(j, "lobby_files_later"));
}

// ---- Lobby Settings.

TEST_F(RoomDialogs, HostTypesValuesThatAreClampedStoredAndSent)
{
    g.e.is_host = 1;
    g.e.engine_delay = 6;
    g.e.engine_prediction = 30;  // out of range: clamped when pulled
    g.e.engine_rollback = 1;
    // Opening the dialog is what makes a host take over the engine's values; setting them in the
    // engine beforehand is not enough.
    np_lobby_open_settings(&g.m);
    std::string j = run("wait 3");
    ASSERT_TRUE(found(j, "lobby_settings_close"));
    EXPECT_FALSE(found(j, "lobby_rom_later")) << "the game is selected";
    EXPECT_EQ(dumped_widget(j, "lobby_input_delay").label, "6");
    EXPECT_FALSE(dumped_widget(j, "lobby_input_delay").enabled) << "automatic until Manual is on";
    // The engine's 30 is cut to the upper limit of 16.
    EXPECT_EQ(g.m.np.prediction, 16);

    // Manual has to be on before the box accepts input. Return commits the typed 25, which is cut
    // to 20, and the same 20 is stored, sent and shown.
    j = run("click manual_input_delay; wait 2; click lobby_input_delay; wait 1; text 25; wait 1; key Return; wait 2");
    EXPECT_EQ(g.m.np.manual_delay, 1);
    EXPECT_EQ(g.m.np.input_delay, 20);
    EXPECT_EQ(g.e.last("set_input_delay"), "20");
    EXPECT_EQ(dumped_widget(j, "lobby_input_delay").label, "20");

    j = run("click manual_input_prediction; wait 2; click lobby_input_prediction; wait 1; text 1; wait 1; "
            "key Return; wait 2");
    EXPECT_EQ(g.m.np.manual_prediction, 1);
    // The lower limit: a typed 1 becomes 2 before it is sent.
    EXPECT_EQ(g.m.np.prediction, 2);
    EXPECT_EQ(g.e.last("set_prediction"), "2");

    // The host's dialog pulled the engine's values once: they stay while it
    // is open and come back when it is opened again.
    g.e.engine_delay = 9;
    // The engine says 9 by now, but the box keeps 20. Pulling again here would overwrite what the
    // host has just typed.
    j = run("wait 3");
    EXPECT_EQ(dumped_widget(j, "lobby_input_delay").label, "20");
    np_lobby_open_settings(&g.m);
    j = run("wait 3");
    EXPECT_EQ(dumped_widget(j, "lobby_input_delay").label, "9");
    // The connection type: the current one named, another one sent.
    g.e.connection_types = {{1, "Direct"}, {2, ""}, {3, "Relay"}};  // one without a name is left out
    g.e.connection_type = 3;
    // The list has to be open for its entries to be in the dump; otherwise the missing entry 2
    // would prove nothing.
    j = run("click lobby_connection_type; wait 2");
    EXPECT_EQ(dumped_widget(j, "lobby_connection_type").label, "Relay");
    EXPECT_FALSE(found(j, "lobby_connection_2"));
    run("click lobby_connection_type; wait 2; click lobby_connection_1; wait 2");
    EXPECT_EQ(g.e.args("set_connection_type"), std::vector<std::string>{"1"});
    // A type the list does not hold must still give the control a readable text.
    g.e.connection_type = 7;
    j = run("wait 2");
    EXPECT_EQ(dumped_widget(j, "lobby_connection_type").label, "Unsupported connection type");

    run("click lobby_settings_close; wait 2");
    EXPECT_EQ(g.m.np.lobby_settings_open, 0);
}

TEST_F(RoomDialogs, GuestSeesTheHostsValuesAndCannotEdit)
{
    g.e.engine_delay = 9;
    g.e.engine_prediction = 13;
    g.e.engine_rollback = 1;
    // Both Manual switches are on, so the boxes can be disabled for no other reason than that the
    // player is a guest.
    g.m.np.manual_delay = 1;
    g.m.np.manual_prediction = 1;
    g.e.connection_types = {{1, "Direct"}, {2, "Relay"}};
    g.e.connection_type = 2;
    np_lobby_open_settings(&g.m);
    std::string j = run("wait 3");
    for (const char *id : {"manual_input_delay", "lobby_input_delay", "manual_input_prediction",
                           "lobby_input_prediction", "lobby_connection_type"})
        EXPECT_FALSE(dumped_widget(j, id).enabled) << id;
    EXPECT_TRUE(dumped_widget(j, "lobby_settings_close").enabled);
    EXPECT_EQ(dumped_widget(j, "lobby_input_delay").label, "9");
    EXPECT_EQ(dumped_widget(j, "lobby_input_prediction").label, "13");
    EXPECT_EQ(dumped_widget(j, "lobby_connection_type").label, "Relay");

    // Refreshed every frame, clamped; clicks change nothing and send nothing.
    g.e.engine_delay = 1;
    g.e.engine_prediction = 7;
    j = run("click manual_input_delay; wait 2; click lobby_input_delay; text 15; key Return; wait 2");
    // The engine's 1 is below the lower limit of 2. A guest sees the clamped value without
    // reopening the dialog, unlike the host.
    EXPECT_EQ(dumped_widget(j, "lobby_input_delay").label, "2");
    EXPECT_EQ(dumped_widget(j, "lobby_input_prediction").label, "7");
    EXPECT_EQ(g.m.np.manual_delay, 1);
    // The model staying the same is not enough: a guest's click or key must not reach the engine
    // either.
    EXPECT_EQ(g.e.count("set_input_delay"), 0);
    EXPECT_EQ(g.e.count("set_prediction"), 0);
}

TEST_F(RoomDialogs, PredictionRowFollowsRollback)
{
    // Without rollback both controls are off, whatever Manual says. With it the switch can be
    // used, and the box needs the switch on as well.
    struct Case {
        int rollback;
        uint8_t manual;
        bool box_enabled, check_enabled;
    } cases[] = {{0, 1, false, false}, {0, 0, false, false}, {1, 0, false, true}, {1, 1, true, true}};
    g.e.is_host = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE("rollback " + std::to_string(c.rollback) + " manual " + std::to_string(c.manual));
        g.e.engine_rollback = c.rollback;
        g.m.np.manual_prediction = c.manual;
        // Opened again in each round, because the host's dialog reads the engine's rollback value
        // when it opens.
        np_lobby_open_settings(&g.m);
        const std::string j = run("wait 3");
        EXPECT_EQ(g.m.np.rollback, c.rollback) << "pulled from the engine";
        EXPECT_EQ(dumped_widget(j, "lobby_input_prediction").enabled, c.box_enabled);
        EXPECT_EQ(dumped_widget(j, "manual_input_prediction").enabled, c.check_enabled);
    }
}

TEST_F(RoomDialogs, RoomPanelShowsTheRoomsAddresses)
{
    struct Case {
        const char *name;
        bool lan;
        const char *lan_host;
        const char *public_ip;  // the engine's answer ("" none)
        const char *engine_url, *model_url, *relay;
        std::vector<std::pair<const char *, const char *>> boxes;  // id, text
        bool relay_shown;
    } cases[] = {
        {"LAN with a port", true, "192.168.1.20:7800", "203.0.113.5", "", "", "",
         {{"lobby_ip", "192.168.1.20"}, {"lobby_port", "7800"}, {"lobby_public_ip", "203.0.113.5"}}, false},
        {"LAN name only", true, "host", "", "", "", "",
         {{"lobby_ip", "host"}, {"lobby_port", "7777"}, {"lobby_public_ip", "Unavailable"}}, false},
        {"online, the engine's server", false, "", "", "wss://engine.invalid", "wss://model.invalid",
         "Relay: fra-1 (TURN)", {{"lobby_server", "wss://engine.invalid"}}, true},
        {"online, the model's server", false, "", "", "", "wss://model.invalid", "",
         {{"lobby_server", "wss://model.invalid"}}, false},
        {"online, no server known", false, "", "", "", "", "", {{"lobby_server", "lobby server"}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g.m.np.is_lan = c.lan;
        launcher_copy_text(g.m.np.lan_host, sizeof g.m.np.lan_host, c.lan_host);
        // The public address is remembered once asked for. Without this reset the second LAN round
        // would still show 203.0.113.5.
        g.m.np.public_ip_asked = 0;
        g.e.public_ip = c.public_ip;
        g.e.lobby_url = c.engine_url;
        launcher_copy_text(g.m.np.lobby_url, sizeof g.m.np.lobby_url, c.model_url);
        g.e.relay_text = c.relay;
        np_lobby_open_settings(&g.m);
        const std::string j = run("wait 3");
        for (const auto &box : c.boxes)
            EXPECT_EQ(dumped_widget(j, box.first).label, box.second) << box.first;
        EXPECT_EQ(found(j, "lobby_relay"), c.relay_shown);
    }
    // The public address is asked once while the launcher runs; without
    // the engine's member it is unavailable.
    g.m.np.is_lan = 1;
    g.m.np.public_ip_asked = 0;
    g.e.public_ip = "";
    run("wait 3");
    g.e.public_ip = "198.51.100.7";
    std::string j = run("wait 3");
    // The empty answer was remembered too, so the address the engine knows by now is not picked
    // up.
    EXPECT_EQ(dumped_widget(j, "lobby_public_ip").label, "Unavailable");
    g.m.np.public_ip_asked = 0;
    // The asked flag was cleared just before, so the code gets as far as the missing member and
    // has to cope with it.
    g.e.table.public_address = nullptr;
    j = run("wait 3");
    EXPECT_EQ(dumped_widget(j, "lobby_public_ip").label, "Unavailable");
}

// ---- Swap seats?

TEST_F(RoomDialogs, KeepMySeatDeclinesRequestsForThirtySeconds)
{
    // Player seats are 0 to 3 and watching seats start at 4. Seat 2 is therefore shown as P3, and
    // seat 5 as S2, from 5 - 4 + 1.
    g.e.spectator_table = 1;
    g.e.spectator_slots = 2;
    g.e.first_spectator_seat = 4;
    g.e.room_size = 4;
    struct Case {
        int seat;
        // Seat -1 means the engine does not say where the other player sits, so the line about
        // moving is left empty; the empty name is replaced by "Another player".
        const char *line;  // "" none
    } cases[] = {
        {2, "They are in P3; you would move there."},
        {5, "They are watching from S2; you would move there and they would take your seat."},
        {-1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seat);
        g.e.swap_pending = 1;
        g.e.swap_name = c.seat < 0 ? "" : "Bo";
        g.e.swap_seat = c.seat;
        const std::string j = run("wait 3");
        EXPECT_EQ(dumped_widget(j, "lobby_swap_text").label,
                  c.seat < 0 ? "Another player wants to swap seats with you." : "Bo wants to swap seats with you.");
        EXPECT_EQ(dumped_widget(j, "lobby_swap_seat").label, c.line);
        EXPECT_EQ(g.e.count("answer_seat_swap"), 0) << "the dialog waits for an answer";
    }
    run("click lobby_swap_accept; wait 2");
    // One answer for the three requests shown, since the first two were replaced without being
    // answered.
    EXPECT_EQ(g.e.args("answer_seat_swap"), std::vector<std::string>{"1"});

    g.e.forget_calls();
    g.e.swap_pending = 1;
    std::string j = run("wait 3; click lobby_swap_keep; wait 2");
    EXPECT_EQ(g.e.args("answer_seat_swap"), std::vector<std::string>{"0"});
    // The line shows the whole seconds left plus one. With the full 30 left that is 31, and with
    // 19.5 left further down it is 20, so it does not reach 0 while requests are still declined.
    EXPECT_EQ(dumped_widget(j, "lobby_swap_declining").label, "Declining seat requests for another 31 s.");

    // A new request within the 30 seconds is declined without a dialog.
    g_fake_now = 110.5;
    g.e.swap_pending = 1;
    j = run("wait 3");
    // The second "0" was sent without a click. The other player gets an answer at once and does
    // not wait for a dialog that will not come.
    EXPECT_EQ(g.e.args("answer_seat_swap"), (std::vector<std::string>{"0", "0"}));
    EXPECT_FALSE(found(j, "lobby_swap_keep"));
    EXPECT_EQ(dumped_widget(j, "lobby_swap_declining").label, "Declining seat requests for another 20 s.");

    // Exactly at the end of the period, which no longer counts as inside it.
    g_fake_now = 130.0;
    g.e.swap_pending = 1;
    j = run("wait 3");
    EXPECT_TRUE(found(j, "lobby_swap_keep")) << "after 30 seconds requests are asked again";
    EXPECT_FALSE(found(j, "lobby_swap_declining"));
    // Declining again starts a new period, which the reset below has to cut short.
    j = run("click lobby_swap_keep; wait 2");
    EXPECT_TRUE(found(j, "lobby_swap_declining"));
    np_lobby_dialogs_reset();  // Leave Lobby: the next room asks again at once
    g.e.swap_pending = 1;
    j = run("wait 3");
    EXPECT_TRUE(found(j, "lobby_swap_keep"));
    // The request is withdrawn by the other side while the dialog is open, so the dialog must
    // close without a click.
    g.e.swap_pending = 0;
    j = run("wait 3");
    EXPECT_FALSE(found(j, "lobby_swap_keep")) << "a withdrawn request closes the dialog";
}

TEST_F(RoomDialogs, DialogsAskingAtOnceTakeTurns)
{
    // Opened at the same level, each would close the other every frame;
    // the one that asks later waits until the first is closed.
    np_lobby_open_settings(&g.m);
    std::string j = run("wait 3");
    ASSERT_TRUE(found(j, "lobby_settings_close"));
    // Arrives while Lobby Settings is open. The request has to survive the wait: it appears once
    // the first dialog is closed.
    g.e.swap_pending = 1;
    g.e.swap_name = "Bo";
    j = run("wait 3");
    EXPECT_TRUE(found(j, "lobby_settings_close"));
    EXPECT_FALSE(found(j, "lobby_swap_keep"));
    j = run("click lobby_settings_close; wait 3");
    EXPECT_FALSE(found(j, "lobby_settings_close"));
    EXPECT_TRUE(found(j, "lobby_swap_keep"));
    // Waiting in the queue must not count as an answer, neither yes nor no.
    EXPECT_EQ(g.e.count("answer_seat_swap"), 0);
}

// ---- Game ROM needed.

TEST_F(RoomDialogs, LaterOnGameRomNeededHoldsUntilTheLobbyIsLeft)
{
    // Takes away the selected game before the first frame, which is the condition for this dialog.
    launcher_model_set_rom(&g.m, "");
    std::string j = run("wait 3");
    ASSERT_TRUE(found(j, "lobby_rom_later"));
    // The sentence is put together from the game's name and its word for the medium, "Disc" here.
    EXPECT_EQ(dumped_widget(j, "lobby_rom_text").label,
              "Every player runs the match from their own copy of Test Game. Select your Disc so the match can start.");
    EXPECT_EQ(dumped_widget(j, "lobby_rom_select").label, "Select Disc\xE2\x80\xA6");
    // Nothing has been tried yet, so there is no refused file to name.
    EXPECT_FALSE(found(j, "lobby_rom_rejected"));

    j = run("click lobby_rom_later; wait 3");
    EXPECT_FALSE(found(j, "lobby_rom_later"));
    j = run("wait 3");
    EXPECT_FALSE(found(j, "lobby_rom_later")) << "put off until the lobby is left";
    // Stands for leaving the lobby: Later is forgotten and the next room asks again.
    np_lobby_dialogs_reset();
    j = run("wait 3");
    EXPECT_TRUE(found(j, "lobby_rom_later"));

    // Select opens the lobby's picker; the dialog waits while it is open. A
    // refused file is named; an accepted one closes the dialog.
    j = run("click lobby_rom_select; wait 3");
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select Disc");
    EXPECT_FALSE(found(j, "lobby_rom_later"));
    // Has to be set before the browser finishes, because the chosen file is judged at that moment.
    g_online_verdict = 3;
    std::ofstream("other.cue", std::ios::binary) << "not a disc";
    builtin_picker_finish("other.cue");
    j = run("wait 3");
    // The refusal does not end the request: the dialog is back after the browser closed, now with
    // the name of the file.
    EXPECT_EQ(dumped_widget(j, "lobby_rom_rejected").label, "other.cue is not a recognized copy of Test Game.");
    // Back to an accepted verdict first, or game.cue would be refused in the same way.
    g_online_verdict = 1;
    launcher_model_set_rom(&g.m, "game.cue");
    j = run("wait 3");
    EXPECT_FALSE(found(j, "lobby_rom_later"));
}

// ---- Lobby Mods.

TEST_F(RoomDialogs, HostSwitchTellsTheEngineAndAsksForMissingFiles)
{
    g.e.is_host = 1;
    g.m.np.lobby_mods_open = 1;
    std::string j = run("wait 3");
    EXPECT_EQ(dumped_widget(j, "lobby_mods_none").label, "No mod features installed.");

    mods.features = {feature("hud", "big", "Big HUD"), feature("hud", "secret", "Secret", "", false, true)};
    // The provider's switch for leaving hidden features out. With it set, "secret" gets no row
    // although the provider reports it.
    mods.table.hide_hidden_features = 1;
    mods.resources["hud/big"] = {resource("font", "Game X disc", true)};
    j = run("wait 3");
    EXPECT_TRUE(found(j, "lobby_mod_en_hud/big"));
    EXPECT_FALSE(found(j, "lobby_mod_en_hud/secret")) << "a hidden feature is not listed";

    j = run("click lobby_mod_en_hud/big; wait 3");
    EXPECT_EQ(mods.calls_of("feature_enable"), std::vector<std::string>{"feature_enable hud big 1"});
    // The engine is told once, after the provider accepted the change.
    EXPECT_EQ(g.e.count("lobby_mods_changed"), 1);
    ASSERT_TRUE(g_picker.open) << "switching on asks for the feature's missing file";
    EXPECT_STREQ(g_picker.title, "Game X disc");
    // A null path is a cancelled pick. The feature stays on and the dialog stays open.
    builtin_picker_finish(nullptr);
    EXPECT_EQ(g.m.np.lobby_mods_open, 1);

    // A refused switch: the provider's text (or the fallback), no engine call.
    g.e.forget_calls();
    // The feature is on at this point, so a click asks for "feature_enable hud big 0". Since that
    // is refused, the switch stays on and the next round asks for the same thing again.
    struct Case {
        const char *error;
        bool null_error;
        const char *message;
    } cases[] = {{"Package is locked.", false, "Package is locked."},
                 {"", false, "The mod operation failed."},
                 {"", true, "The mod operation failed."}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        mods.failing = {{"feature_enable hud big 0", c.error}};
        mods.failing_error_null = c.null_error;
        j = run("click lobby_mod_en_hud/big; wait 3");
        EXPECT_EQ(dumped_widget(j, "lobby_mods_message").label, c.message);
        // The plan did not change, so the engine must not be told that it did.
        EXPECT_EQ(g.e.count("lobby_mods_changed"), 0);
    }
    run("click lobby_mods_close; wait 2");
    EXPECT_EQ(g.m.np.lobby_mods_open, 0);
}

TEST_F(RoomDialogs, GuestRowsAndDownloadsOnlyAskTheEngine)
{
    g.m.np.lobby_mods_open = 1;
    // A package whose one feature is hidden. It matters for row 3 below: installed and hidden by
    // the provider, that row is left out.
    mods.features = {feature("quiet", "f", "Quiet", "", true, true)};
    mods.table.hide_hidden_features = 1;
    NetplayLobbyMod failed = scripted_lobby_mod("hud", "HUD pack", 0, "", "2.1");
    NetplayLobbyMod other = scripted_lobby_mod("tex", "Textures", 0, "", "1.5");
    // The note explains why this package does not fit here. It takes the place of the usual state
    // text and also brings up the line about another disc image.
    scripted_text(other.local_note, "built for another disc image");
    NetplayLobbyMod own = scripted_lobby_mod("base", "Base fixes", 1, "", "3.0");
    own.builtin = 1;
    // Split at the line break into two rows, with ids made of the mod's row and the note's number:
    // lobby_mod_note_2_0 and lobby_mod_note_2_1.
    scripted_text(own.host_notes, "faster menus\nno intro");
    g.e.lobby_mods = {failed, other, own, scripted_lobby_mod("quiet", "Quiet pack", 1)};  // the last one is hidden
    // One value per lobby mod, in the same order. -2 shows as a failed download and -1 as none
    // under way; the 40 used further down draws a bar.
    g.e.mod_progress = {-2, -1, -1, -1};
    g.e.mods_unavailable = 2;
    g.e.downloads_supported = 1;
    std::string j = run("wait 3");
    EXPECT_EQ(dumped_widget(j, "lobby_mod_state_0").label, "2.1  \xE2\x80\x94 download failed");
    EXPECT_EQ(dumped_widget(j, "lobby_mod_state_1").label, "1.5  \xE2\x80\x94 built for another disc image");
    EXPECT_EQ(dumped_widget(j, "lobby_mod_state_2").label, "3.0  [built-in]");
    EXPECT_FALSE(found(j, "lobby_mod_state_3")) << "an installed package the provider hides";
    EXPECT_EQ(dumped_widget(j, "lobby_mod_note_2_0").label, "host runs: faster menus");
    EXPECT_EQ(dumped_widget(j, "lobby_mod_note_2_1").label, "host runs: no intro");
    EXPECT_EQ(dumped_widget(j, "lobby_mods_missing").label,
              "2 mod(s) unavailable. The match cannot start until they are.");
    EXPECT_TRUE(found(j, "lobby_mods_other_image"));
    EXPECT_EQ(dumped_widget(j, "lobby_download_all").label, "Download All");
    EXPECT_TRUE(dumped_widget(j, "lobby_get_0").enabled);

    // The row's arrow and Download All hand the engine the request.
    struct Case {
        const char *click;
        // What the scripted engine returns. For a single mod 0 means started, -2 that another
        // download is running and -1 that it could not start. For the whole batch 0 means started,
        // and 3 stands for a refusal.
        int one, all;
        const char *message;  // "" cleared
    } cases[] = {
        {"lobby_get_0", -2, 0, "Already downloading \xE2\x80\x94 let it finish, then get HUD pack."},
        {"lobby_get_1", -1, 0, "Could not start the download for Textures."},
        {"lobby_get_0", 0, 0, ""},
        {"lobby_download_all", 0, 3,
         "The download did not start. Leave and re-join to be offered these mods, or install them yourself."},
        {"lobby_download_all", 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.click);
        g.e.download_one_result = c.one;
        g.e.download_all_result = c.all;
        // An old text in the field shows that a download which starts also clears the message.
        std::snprintf(g.m.mod_message, sizeof g.m.mod_message, "%s", "old message");
        j = run(std::string("click ") + c.click + "; wait 2");
        EXPECT_STREQ(g.m.mod_message, c.message);
    }
    // The rows clicked, in order. A refused request is passed on as well, because the engine
    // decides and the dialog reports the outcome.
    EXPECT_EQ(g.e.args("download_lobby_mod"), (std::vector<std::string>{"0", "1", "0"}));
    EXPECT_EQ(g.e.count("download_lobby_mods"), 2);

    // One missing: "Download"; a batch under way: its bar and Cancel; a
    // transfer error is shown.
    g.e.mods_unavailable = 1;
    j = run("wait 3");
    EXPECT_EQ(dumped_widget(j, "lobby_download_all").label, "Download");
    // A running batch replaces the download button with Cancel, so a second batch cannot be
    // started on top of it.
    g.e.batch_progress = 40;
    g.e.mod_progress = {40, -1, -1, -1};
    g.e.transfer_error = "host left";
    j = run("click lobby_mods_cancel; wait 2");
    EXPECT_FALSE(found(j, "lobby_download_all"));
    EXPECT_TRUE(found(j, "lobby_progress_0"));
    EXPECT_EQ(g.e.count("cancel_mod_downloads"), 1);
    EXPECT_EQ(dumped_widget(j, "lobby_mods_transfer_error").label, "Transfer failed: host left");

    // A host that cannot send mods: inert arrows, no Download All.
    g.e.batch_progress = -1;
    g.e.mod_progress = {};
    g.e.downloads_supported = 0;
    g.e.forget_calls();
    // The click goes to a disabled arrow. Both the look and the effect are checked, since a
    // control drawn as disabled could still send the request.
    j = run("click lobby_get_0; wait 2");
    EXPECT_FALSE(dumped_widget(j, "lobby_get_0").enabled);
    EXPECT_FALSE(found(j, "lobby_download_all"));
    EXPECT_EQ(g.e.count("download_lobby_mod"), 0);

    // Everything installed.
    g.e.lobby_mods = {own};
    // The engine's count of unavailable mods is set to match the plan, which now holds just the
    // built-in package.
    g.e.mods_unavailable = 0;
    j = run("wait 3");
    EXPECT_EQ(dumped_widget(j, "lobby_mods_complete").label, "You have every mod this lobby needs.");
    g.e.lobby_mods.clear();
    j = run("wait 3");
    EXPECT_EQ(dumped_widget(j, "lobby_plan_empty").label,
              "The host has not enabled any mods \xE2\x80\x94 vanilla match.");
    // An empty plan also has nothing missing, but it gets the vanilla text in place of the one
    // about having all mods.
    EXPECT_FALSE(found(j, "lobby_mods_complete"));
}
