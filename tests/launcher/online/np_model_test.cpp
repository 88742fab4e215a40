// The online pages' model side against the scripted engine: engine error
// codes, the network settings file, room sizes, the product without a
// netplay table, and the hand-over of a settled match.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/online/moderation.h"
#include "tests/launcher/online/online_fixture.h"
#include "tests/support/scoped_temp_cwd.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line endings as written, so the comparisons are byte for byte. A file that
// cannot be opened reads as an empty string.
std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

// Every engine error code of the table: where its text goes and what else
// it does. `linked` -1: relay_guests_linked absent.
TEST(NetplayErrors, EveryCodeBecomesItsMessage)
{
    // The longest text (ice_not_connected, 213 bytes) fits the status line whole.
    const std::string relay_unproven = "Couldn't start through the host: a guest hasn't proven it can reach you. Wait "
                                       "for every seat to show connected, then press Play again.";
    struct Case {
        const char *code;
        // The engine's answer to relay_guests_linked. For relay_unavailable an absent member and 0
        // give the port-forwarding text, while 1 gives the text about a guest without a connection
        // yet.
        int linked;
        // The engine's own matchmaking text. For the code cooldown it replaces the built-in
        // wording when it is not empty: "declined twice, wait 60 s" becomes "Matchmaking: declined
        // twice, wait 60 s".
        const char *automatch_error;
        const char *status;  // expected status line (null: unchanged)
    } cases[] = {
        {"password_invalid", 0, "", "That password can't be used. Use a shorter one without control characters."},
        {"need_players", 0, "", "Need two players before starting."},
        {"missing_endpoints", 0, "", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
        {"ice_not_connected", -1, "",
         "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show connected, "
         "remove anyone stuck, and press Play again. Spectators can't join a match carried by the host."},
        {"host_relay_unproven", 1, "", relay_unproven.c_str()},
        {"host_relay_spectators", 0, "",
         "A match carried by the host can't include spectators. Remove them and press Play again."},
        {"relay_unavailable", -1, "",
         "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. Check "
         "port forwarding/UPnP and remove any spectators."},
        {"relay_unavailable", 0, "",
         "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. Check "
         "port forwarding/UPnP and remove any spectators."},
        {"relay_unavailable", 1, "",
         "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show "
         "connected and remove any spectators."},
        {"host_slot_fixed", 0, "", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", 0, "", "Only the host can start the match."},
        {"not_all_ready", 0, "", "Lobby server is outdated (ready gate). Retry Play, or update the lobby server."},
        {"connect_timeout_ice", 0, "",
         "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
        {"connect_timeout_lan", 0, "",
         "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
        {"peer_disconnected", 0, "", "The other player stopped responding. Rejoin to retry."},
        {"transport_unavailable", 0, "", "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", 0, "", "Netplay could not start. Check the log and retry."},
        {"disc_mismatch", 0, "", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", 0, "", "Game version does not match the lobby."},
        {"game_mismatch", 0, "", "This lobby is for a different game."},
        {"peer_needs_mods", 0, "",
         "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
        {"peer_not_ready", 0, "", "Cannot start yet: a player has not selected their copy of the game."},
        {"local_not_ready", 0, "", "Cannot start yet: select your copy of the game first."},
        {"peer_needs_files", 0, "",
         "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
        {"need_mods", 0, "", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
        {"mod_offer_too_large", 0, "", "Too many mods installed to announce to the lobby. Remove some and try again."},
        {"cooldown", 0, "", "Matchmaking: Cooldown For Declining"},
        {"cooldown", 0, "declined twice, wait 60 s", "Matchmaking: declined twice, wait 60 s"},
        {"teapot", 0, "", "Lobby error: teapot"},
    };
    // The folder is shared by the rounds, but the game below is built anew in each, so a removed
    // table member or a logged call does not carry over to the next code.
    ScopedTempCwd tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.code) + " linked " + std::to_string(c.linked));
        OnlineGame g;
        if (c.linked < 0)
            g.e.table.relay_guests_linked = nullptr;
        g.e.relay_linked = c.linked;
        g.e.automatch_error = c.automatch_error;
        g.e.last_error = c.code;
        // A known text in the line proves that the message was written by this call.
        std::strcpy(g.m.status_line, "before");
        np_ingest_last_error(&g.m, &g.e.table);
        EXPECT_STREQ(g.m.status_line, c.status);
        // One clear per error, made while the code is still the current one. Without it the same
        // error would be taken again on the next look.
        EXPECT_EQ(g.e.args("clear_error"), std::vector<std::string>{c.code});
        // A non-null text marks the code as one of the relay family. Those codes ask once whether
        // the guests are linked, provided the table has the member; the others must not ask at
        // all.
        const bool relay = launcher_model_relay_error_text(c.code, 0) != nullptr;
        EXPECT_EQ(g.e.count("relay_guests_linked"), relay && c.linked >= 0 ? 1 : 0);
        // Codes of this table report through the status line. The name codes, which open dialogs,
        // have their own test below.
        EXPECT_FALSE(g.m.np.player_open);
        EXPECT_FALSE(g.m.np.host_open);
    }
}

TEST(NetplayErrors, NameCodesOpenTheirDialogsAndEmptyCodesAreLeftAlone)
{
    ScopedTempCwd tmp;
    OnlineGame g;
    // Stays to the end of the test: a refused name is reported in the dialog where it can be
    // changed, not in the status line.
    std::strcpy(g.m.status_line, "kept");
    g.e.last_error = "name_rejected";
    np_ingest_last_error(&g.m, &g.e.table);
    EXPECT_STREQ(g.m.np.player_error, "That name can't be used. Please pick another one.");
    EXPECT_STREQ(g.m.settings.player_name, "");
    EXPECT_TRUE(g.m.np.player_open);
    // Records that the dialog came up by itself and was not opened by the player.
    EXPECT_TRUE(g.m.np.player_auto_opened);

    g.e.last_error = "lobby_name_rejected";
    np_ingest_last_error(&g.m, &g.e.table);
    EXPECT_STREQ(g.m.np.host_name_error, "That lobby name can't be used. Please rename the lobby.");
    EXPECT_TRUE(g.m.np.host_open);
    EXPECT_STREQ(g.m.status_line, "kept");
    EXPECT_EQ(g.e.count("clear_error"), 2);

    // An empty text and a null pointer both mean that no error is waiting. The lambda captures
    // nothing, so it converts to the plain function pointer that the C table holds.
    g.e.last_error.clear();
    np_ingest_last_error(&g.m, &g.e.table);
    g.e.table.last_error = [](void *) -> const char * { return nullptr; };
    np_ingest_last_error(&g.m, &g.e.table);
    EXPECT_EQ(g.e.count("clear_error"), 2) << "no code, no clear";
    EXPECT_STREQ(g.m.status_line, "kept");
}

TEST(NetplayErrors, AnOverlongCodeIsReadOnlyUpToItsBuffer)
{
    ScopedTempCwd tmp;
    OnlineGame g;
    g.e.last_error = std::string(4000, 'x');
    np_ingest_last_error(&g.m, &g.e.table);
    // rfind with position 0 is a starts-with test: it can match at the beginning and nowhere else.
    EXPECT_EQ(std::string(g.m.status_line).rfind("Lobby error: xxx", 0), 0u);
    // 127 characters plus the terminator fill the code's buffer, so the line is 13 + 127 = 140
    // characters long however much the engine supplies.
    EXPECT_EQ(std::strlen(g.m.status_line), std::strlen("Lobby error: ") + 127) << "the code's own 128 bytes";
}

// ---- Network settings file.

TEST(NetplaySettingsFile, WritesThreeLinesIntoFoldersItMakes)
{
    // The folder starts without "saves", so the first save has to create the whole path before it
    // can write.
    ScopedTempCwd tmp;
    OnlineGame g;
    std::strcpy(g.m.np.lobby_url, "wss://lobby.invalid/a");
    std::strcpy(g.m.np.advertised_ip, "192.168.1.20");
    std::strcpy(g.m.np.port, "7790");
    np_save_network_settings(&g.m);
    // No address has been chosen yet, so preferred_ip takes the advertised one.
    EXPECT_EQ(slurp(kNpNetworkSettingsPath),
              "lobby_url=wss://lobby.invalid/a\npreferred_ip=192.168.1.20\npreferred_port=7790\n");
    std::strcpy(g.m.np.chosen_ip, "10.0.0.7");
    np_save_network_settings(&g.m);
    EXPECT_EQ(slurp(kNpNetworkSettingsPath),
              "lobby_url=wss://lobby.invalid/a\npreferred_ip=10.0.0.7\npreferred_port=7790\n");
}

TEST(NetplaySettingsFile, AnUnwritableFolderWritesNothing)
{
    ScopedTempCwd tmp;
    OnlineGame g;
    // A plain file with the folder's name makes creating the folder fail. The temporary stream
    // closes at the end of the statement, so the text is on disk before the save runs.
    std::ofstream("saves") << "a file where the folder would go";
    np_save_network_settings(&g.m);
    EXPECT_FALSE(fs::exists("saves/netplay"));
    // The save must give up quietly and leave the obstacle as it found it.
    EXPECT_EQ(slurp("saves"), "a file where the folder would go");
}

TEST(NetplaySettingsFile, ReaderTakesExactKeysAndSkipsTheRest)
{
    struct Case {
        const char *name;
        std::string file;
        const char *url, *advertised, *chosen, *port;
    } cases[] = {
        {"all three", "lobby_url=wss://a\npreferred_ip=10.1.1.1\npreferred_port=7800\n", "wss://a", "10.1.1.1",
         "10.1.1.1", "7800"},
        {"CR LF endings", "lobby_url=wss://b\r\npreferred_port=7801\r\n", "wss://b", "Detecting...", "", "7801"},
        {"empty values skipped", "lobby_url=\npreferred_ip=\npreferred_port=\n", "wss://lobby.invalid/psx",
         "Detecting...", "", "7777"},
        {"prefixed keys skipped", "lobby_url_old=wss://c\nlobby_urlx=wss://d\n lobby_url=wss://e\n",
         "wss://lobby.invalid/psx", "Detecting...", "", "7777"},
        {"no equals sign", "lobby_url wss://f\n", "wss://lobby.invalid/psx", "Detecting...", "", "7777"},
        {"value with '='", "lobby_url=wss://g/?a=b\n", "wss://g/?a=b", "Detecting...", "", "7777"},
        {"long port cut", "preferred_port=12345678901234567890\n", "wss://lobby.invalid/psx", "Detecting...", "",
         "123456789012345"},
        {"no final newline", "preferred_ip=10.2.2.2", "wss://lobby.invalid/psx", "10.2.2.2", "10.2.2.2", "7777"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and model in each round, so a value read from the previous file cannot pass
        // for a start value.
        ScopedTempCwd tmp;
        OnlineGame g;
        // An output stream does not create folders, so the path has to exist before the file is
        // written.
        fs::create_directories("saves/netplay");
        std::ofstream(kNpNetworkSettingsPath, std::ios::binary) << c.file;
        // The result says that the file could be read, not that it held something useful: the "no
        // equals sign" file sets nothing and still gives 1.
        EXPECT_EQ(np_read_network_settings(&g.m), 1);
        EXPECT_STREQ(g.m.np.lobby_url, c.url);
        EXPECT_STREQ(g.m.np.advertised_ip, c.advertised);
        EXPECT_STREQ(g.m.np.chosen_ip, c.chosen);
        EXPECT_STREQ(g.m.np.port, c.port);
    }
}

TEST(NetplaySettingsFile, ReaderSplitsLinesAt319Characters)
{
    ScopedTempCwd tmp;
    OnlineGame g;
    fs::create_directories("saves/netplay");
    // A 330-character line: its first 319 characters are one line, the rest
    // another, which here is a key of its own.
    const std::string head = "lobby_url=" + std::string(319 - 10, 'u');
    // The tail begins exactly where the reader cuts. If the limit moved by one character, this
    // piece would start with a 'u' or lose its 'p', the key would not match and the port would
    // stay "7777".
    const std::string tail = "preferred_port=7802";
    std::ofstream(kNpNetworkSettingsPath, std::ios::binary) << head << tail << "\n";
    np_read_network_settings(&g.m);
    // The first piece carries 319 - 10 = 309 characters of URL, of which the model's field keeps
    // 255.
    EXPECT_EQ(std::string(g.m.np.lobby_url), std::string(255, 'u')) << "the URL keeps 255 characters";
    EXPECT_STREQ(g.m.np.port, "7802");
    EXPECT_EQ(np_read_network_settings(nullptr), 0);
    // With the file gone the reader returns 0; the null model above gives 0 as well, although the
    // file was still there.
    fs::remove(kNpNetworkSettingsPath);
    EXPECT_EQ(np_read_network_settings(&g.m), 0);
}

// ---- Local addresses.

TEST(NetplayAddresses, ListIsDeduplicatedAndTheChosenOneKept)
{
    ScopedTempCwd tmp;
    OnlineGame g;
    g.e.addresses = {scripted_address("192.168.1.5", "eth0"), scripted_address("", "empty"),
                     scripted_address("192.168.1.5", "again"), scripted_address("10.0.0.9", "wlan0")};
    std::strcpy(g.m.np.chosen_ip, "10.0.0.9");
    np_refresh_host_ip(&g.m);
    ASSERT_EQ(g.m.np.address_count, 2);
    EXPECT_STREQ(g.m.np.addresses[0].label, "eth0");
    // The choice wins although it is second in the list, so a refresh does not move the player
    // back to the first address.
    EXPECT_STREQ(g.m.np.advertised_ip, "10.0.0.9");

    std::strcpy(g.m.np.chosen_ip, "172.16.0.1");  // gone: the first entry
    np_refresh_host_ip(&g.m);
    EXPECT_STREQ(g.m.np.advertised_ip, "192.168.1.5");
    // The choice itself is replaced too, not just the advertised address; otherwise a saved
    // settings file would keep an address this machine no longer has.
    EXPECT_STREQ(g.m.np.chosen_ip, "192.168.1.5");

    // With an empty list the engine's primary address becomes the single entry, under a label
    // supplied by the launcher.
    g.e.addresses.clear();
    g.e.primary_address = "192.168.7.7";
    g.e.primary_result = 1;
    np_refresh_host_ip(&g.m);
    ASSERT_EQ(g.m.np.address_count, 1);
    EXPECT_STREQ(g.m.np.addresses[0].label, "Local network");
    EXPECT_STREQ(g.m.np.advertised_ip, "192.168.7.7");

    g.e.primary_result = 0;
    np_refresh_host_ip(&g.m);
    EXPECT_STREQ(g.m.np.advertised_ip, "Unavailable");
    g.e.table.primary_local_address = nullptr;
    // Overwrites the "Unavailable" left by the previous refresh, so the check below proves that it
    // is written again when the table lacks the member.
    std::strcpy(g.m.np.advertised_ip, "x");
    np_refresh_host_ip(&g.m);
    EXPECT_STREQ(g.m.np.advertised_ip, "Unavailable");
}

TEST(NetplayAddresses, UnterminatedEngineTextsAreCutAtTheirField)
{
    ScopedTempCwd tmp;
    OnlineGame g;
    NetplayLocalAddress a;
    std::memset(&a, 'A', sizeof a);  // no terminator anywhere in the record
    g.e.addresses = {a};
    np_refresh_host_ip(&g.m);
    ASSERT_EQ(g.m.np.address_count, 1);
    // 63 characters and a terminator. A read without a limit would run from the address into the
    // label and beyond the record.
    EXPECT_EQ(std::string(g.m.np.addresses[0].address), std::string(63, 'A'));
    EXPECT_EQ(std::string(g.m.np.addresses[0].label), std::string(63, 'A'));
}

// ---- Room sizes, relay texts, the disc check.

TEST(NetplayRules, RoomMaxPlayers)
{
    // The engine's answer replaces the game's player count when it is not 0, and the result is
    // kept within 2 to 8. So 2 players with answer 6 give 6, answer 20 gives 8, and a single
    // player with answer 0 gives 2.
    struct Case {
        int players;
        bool table_member;
        int answer;
        int lan;
        int want;
        // The logged arguments as "lan|players". The count is passed on unclamped, as in "0|1" and
        // "0|0"; an empty text means the engine was not asked.
        const char *asked;
    } cases[] = {
        {2, true, 0, 0, 2, "0|2"},  {4, true, 0, 1, 4, "1|4"}, {1, true, 0, 0, 2, "0|1"},  {12, false, 0, 0, 8, ""},
        {2, true, 6, 0, 6, "0|2"},  {2, true, 20, 1, 8, "1|2"}, {0, true, 0, 0, 2, "0|0"}, {0, true, 3, 1, 3, "1|0"},
        {-1, false, 0, 0, 2, ""},
    };
    ScopedTempCwd tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.players) + " players, answer " + std::to_string(c.answer));
        OnlineGame g;
        g.info.max_players = c.players;
        g.e.room_size_for = c.answer;
        if (!c.table_member)
            g.e.table.room_size_for = nullptr;
        // Drops calls logged while the game was set up, so last() below can come from nothing but
        // the call under test.
        g.e.forget_calls();
        EXPECT_EQ(launcher_model_netplay_room_max_players(&g.m, c.lan), c.want);
        EXPECT_EQ(g.e.last("room_size_for"), c.asked);
    }
    // Without a model the answer is the lower bound, so callers still get a usable room size.
    EXPECT_EQ(launcher_model_netplay_room_max_players(nullptr, 0), 2);
    // Null means "not a relay code". The test of the error table uses this to tell which codes
    // should ask about linked guests.
    EXPECT_EQ(launcher_model_relay_error_text("", 0), nullptr);
    EXPECT_EQ(launcher_model_relay_error_text(nullptr, 1), nullptr);
    EXPECT_EQ(launcher_model_relay_error_text("not_host", 1), nullptr);
}

TEST(NetplayRules, DiscFitForNetplay)
{
    // The disc has to be selected, have verdict 1 or 2 and be marked capable, and the product must
    // offer netplay. The false rows each break one of these conditions.
    struct Case {
        const char *disc;
        uint32_t verdict, capable;
        bool netplay;
        bool want;
    } cases[] = {
        {"game.cue", 1, 1, true, true},  {"game.cue", 2, 1, true, true},  {"game.cue", 3, 1, true, false},
        {"game.cue", 1, 0, true, false}, {"", 1, 1, true, false},         {"game.cue", 1, 1, false, false},
    };
    ScopedTempCwd tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.disc) + " verdict " + std::to_string(c.verdict));
        OnlineGame g(c.netplay, "");
        // Set before the disc is selected, so the file is judged with this round's answers.
        g_online_verdict = c.verdict;
        g_online_netplay_capable = c.capable;
        if (c.disc[0]) {
            std::ofstream(c.disc) << std::string(4096, '\0');
            launcher_model_set_rom(&g.m, c.disc);
        }
        EXPECT_EQ(launcher_model_netplay_disc_ok(&g.m), c.want);
    }
}

// ---- This program: no table.

TEST(NetplayProduct, WithoutATableNothingIsOfferedOrCalled)
{
    ScopedTempCwd tmp;
    // Netplay needs both the switch and the table; each variant supplies one of them.
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant ? "table without the switch" : "switch without a table");
        OnlineGame g(false);
        if (variant)
            g.info.netplay_callbacks = &g.e.table;
        else
            g.info.netplay_enabled = 1;
        // The product info was changed after the game was built, so the model is set up again to
        // take it in.
        launcher_model_init(&g.m, &g.settings, &g.info, "", "game.cue");
        EXPECT_EQ(g.m.netplay, 0);
        EXPECT_EQ(np_table(&g.m), nullptr);
        // Goes through the online views and back to 0 twice. None of the changes may reach the
        // activity callback.
        for (int v : {3, 7, 8, 9, 0, 3, 0})
            launcher_model_set_view(&g.m, v);
        EXPECT_EQ(g.activity_calls, 0);
        EXPECT_FALSE(launcher_model_netplay_disc_ok(&g.m));
        // Gives each entry point something it would act on: a waiting error, a launch that is
        // ready and a settled session. An empty call log then shows that they stop before touching
        // the engine, even where its table is handed in directly.
        g.e.last_error = "not_host";
        g.e.launch_ready = 1;
        g.e.session.settled = 1;
        np_ingest_last_error(&g.m, &g.e.table);
        np_connect_and_list(&g.m);
        np_push_blocks(&g.m);
        np_refresh_host_ip(&g.m);
        np_join_selected(&g.m);
        np_automatch_queue(&g.m, "q");
        np_try_launch(&g.m);
        EXPECT_TRUE(g.e.calls.empty());
        EXPECT_EQ(g.m.action, 0);
        EXPECT_STREQ(g.m.status_line, "");
    }
}

TEST(NetplayProduct, ActivityCallbackWithATable)
{
    ScopedTempCwd tmp;
    OnlineGame g;
    for (int v : {8, 9, 3, 7})
        launcher_model_set_view(&g.m, v);
    // One call for each of the four online views.
    EXPECT_EQ(g.activity_calls, 4);
    launcher_model_set_view(&g.m, 0);
    launcher_model_set_view(&g.m, 0);
    EXPECT_EQ(g.activity_calls, 5) << "one (0, 0) after the online views";
}

// ---- Start-up and the block list.

TEST(NetplayStart, ModelTakesTheServerAddressAndDefaultName)
{
    ScopedTempCwd tmp;
    OnlineGame g(true, "game.cue", "");
    // Both texts are longer than the model's fields, and init runs after they are set so that it
    // picks them up.
    g.e.default_name = std::string(100, 'n');
    g.e.lobby_url = std::string(400, 'w');
    launcher_model_init(&g.m, &g.settings, &g.info, "", "game.cue");
    EXPECT_EQ(std::string(g.m.settings.player_name), std::string(63, 'n'));
    EXPECT_EQ(std::string(g.m.np.lobby_url), std::string(255, 'w'));
    // Built from the name after it was cut: 63 characters plus the 8 of "'s Lobby".
    EXPECT_EQ(std::string(g.m.np.host_lobby_name), std::string(63, 'n') + "'s Lobby");
    EXPECT_STREQ(g.m.np.direct_host, "127.0.0.1");
    EXPECT_STREQ(g.m.np.direct_port, "7777");
    EXPECT_EQ(g.m.np.input_delay, 6);
    EXPECT_EQ(g.m.np.prediction, 10);
    EXPECT_EQ(g.m.np.rollback, 1);
}

TEST(NetplayStart, BlockListIsPushedOncePerConnectionAndOnChange)
{
    ScopedTempCwd tmp;
    // The block list is shared state outside the game object, so it is loaded and filled before
    // the game exists and emptied again at the end.
    recomp_moderation_load(".");
    recomp_moderation_set("acct-1", "One", 2);
    OnlineGame g;
    np_push_blocks(&g.m);
    EXPECT_EQ(g.e.count("set_blocked_accounts"), 0) << "not connected";
    g.e.connected = 1;
    // Of these two calls the first sends the list and the second finds nothing new, leaving one
    // logged call.
    np_push_blocks(&g.m);
    np_push_blocks(&g.m);
    EXPECT_EQ(g.e.args("set_blocked_accounts"), std::vector<std::string>{"acct-1"});
    recomp_moderation_set("acct-2", "Two", 2);
    np_push_blocks(&g.m);
    // A change sends the whole list again, not just the added account.
    EXPECT_EQ(g.e.last("set_blocked_accounts"), "acct-1;acct-2");
    g.e.connected = 0;
    // Sends nothing while disconnected. The list is unchanged after reconnecting, yet it has to go
    // out again, because a new connection starts without it.
    np_push_blocks(&g.m);
    g.e.connected = 1;
    np_push_blocks(&g.m);
    EXPECT_EQ(g.e.count("set_blocked_accounts"), 3) << "a new connection pushes again";
    // State 0 takes the accounts off the list, so later tests in this program do not inherit them.
    recomp_moderation_set("acct-1", "One", 0);
    recomp_moderation_set("acct-2", "Two", 0);
}

// ---- A match launched from outside, taken over before the window opens.

TEST(NetplayStart, LaunchRecordHandOver)
{
    // A match is handed over when the engine accepts the record and the session has settled. Then
    // the window function returns 0 and the session record is taken once; in the other two cases
    // it returns 1 and the record is left alone.
    struct Case {
        const char *name;
        int accepted;
        int settled;
        int want;
        int taken;
    } cases[] = {
        {"accepted and settled", 0, 1, 0, 1},
        {"refused", -1, 1, 1, 0},
        {"accepted, nothing settled", 0, 0, 1, 0},
    };
    ScopedTempCwd tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OnlineGame g;
        g.e.launch_record_result = c.accepted;
        g.e.launch_record_error = std::string(600, 'e');  // longer than the 512-byte buffer
        g.e.session.settled = c.settled;
        // Slot 3 and the marked byte are values that a zeroed settings struct cannot show by
        // chance.
        g.e.session.local_slot = 3;
        g.e.session.opaque[239] = 0x5A;
        // The launch record comes in through the environment. It must be gone after the call, so a
        // later start does not try the same match again.
        setenv("RECOMP_NETPLAY_LAUNCH", "match=42;seat=3", 1);
        RecompLauncherCSettings s{};
        // The marker shows whether the output path was written; without a hand-over it must stay
        // as the caller left it.
        char out[64] = "unchanged";
        EXPECT_EQ(recomp_launcher_run_window("t", &s, &g.info, "", "game.cue", out, sizeof out), c.want);
        EXPECT_EQ(std::getenv("RECOMP_NETPLAY_LAUNCH"), nullptr) << "read once";
        EXPECT_EQ(g.e.args("apply_launch_record"), std::vector<std::string>{"match=42;seat=3"});
        EXPECT_EQ(g.e.count("session_record_taken"), c.taken);
        EXPECT_EQ(s.net_slot, c.want == 0 ? 3 : 0);
        const auto *block = reinterpret_cast<const uint8_t *>(&s) + offsetof(RecompLauncherCSettings, net_request);
        // Byte 239 of the session's opaque data lands at 8 + 239 = 247, counted from net_request,
        // so the data begins 8 bytes into that block. Checking a byte this far in catches a copy
        // that stops early.
        EXPECT_EQ(block[247], c.want == 0 ? 0x5A : 0);
        EXPECT_STREQ(out, c.want == 0 ? "game.cue" : "unchanged");
    }
}
