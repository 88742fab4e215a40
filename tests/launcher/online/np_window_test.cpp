// The online pages in real launcher frames under a private X server, against
// the scripted engine: the play-mode and sign-in pages, the lobby browser,
// hosting, joining and the hand-over of a settled match, the dialogs and
// the server chat. Time on the pages comes from a fake clock.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stb/stb_truetype.h>

#include "launcher/online/emoji.h"
#include "launcher/online/emoji_text.h"
#include "launcher/online/moderation.h"
#include "launcher/online/udp_ports.h"
#include "tests/launcher/online/flag_sheet_fixture.h"
#include "tests/launcher/online/online_window_fixture.h"
#include "tests/support/png_read.h"

namespace fs = std::filesystem;

namespace {

// Gives the tests below a frame with no emoji sprites left from an earlier test and the moderation
// list loaded from the current folder. A test scripts the engine through `g.e`, picks a view or
// fills dialog fields in the model `g.m`, and then has `run` play a command string over real
// frames. `run` returns a dump of the widgets, and the checks compare that dump, the model's
// fields and the calls the scripted engine recorded. The state in `g` lasts from one `run` to the
// next, so the order of runs inside a test matters.
class NetplayWindow : public OnlineWindowTest {
protected:
    void SetUp() override
    {
        OnlineWindowTest::SetUp();
        // A fatal failure in the base set-up only returns from that function, so without this
        // check the rest would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        recomp_moderation_load(".");
        // Each test starts with no sprite, as the program does: the first
        // emoji a test shows is U+F0000 whatever ran before it.
        emoji_sprites_reset_for_tests();
    }
    void TearDown() override
    {
        // Cleared here as well as in SetUp, because the sprite table belongs to the process and
        // would otherwise carry over into whatever runs next in it.
        emoji_sprites_reset_for_tests();
        OnlineWindowTest::TearDown();
    }
};

// Holds UDP ports on the wildcard address while it lives.
struct HeldPorts {
    // Holds just the sockets that were really bound, so its size tells a test whether the whole
    // range was taken.
    std::vector<int> fds;
    explicit HeldPorts(int first, int count)
    {
        for (int p = first; p < first + count; ++p) {
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)p);
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            // A port somebody else already holds is skipped and its socket closed at once; the
            // constructor itself doesn't fail. A test that needs the full range has to compare
            // `fds.size()` with the count it asked for.
            if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
                fds.push_back(fd);
            else
                close(fd);
        }
    }
    ~HeldPorts()
    {
        // Closing a UDP socket gives its port back right away, so the end of a HeldPorts scope is
        // the moment the ports become free for the next step of a test.
        for (int fd : fds)
            close(fd);
    }
};

// A free run of `count` UDP ports (none held by anybody right now).
int free_run(int count)
{
    // The start depends on the process id so that test processes running side by side tend to look
    // in different places: id 12345 gives 145 * 64, so the search starts at 49280. Steps of 64
    // keep runs of up to 64 ports from overlapping. As `base` stays below 65000, a run of 40 ends
    // well under 65535. When no run is free the result is -1, which the caller must check.
    for (int base = 40000 + (getpid() % 200) * 64; base < 65000; base += 64) {
        bool all = true;
        for (int p = base; p < base + count && all; ++p)
            all = launcher_udp_port_available(p) == 1;
        if (all)
            return base;
    }
    return -1;
}

bool enabled(const std::string &dump, const char *id) { return dumped_widget(dump, id).enabled; }
bool found(const std::string &dump, const char *id) { return dumped_widget(dump, id).found; }

}  // namespace

// ---- This program's launcher: no table, no NETPLAY.

TEST_F(NetplayWindow, ProductShowsNoNetplayOnTheFirstViews)
{
    // The pass with the table present is the control: it proves that "netplay" is the button's
    // real id, so its absence in the other pass can't come from a misspelt name.
    for (int netplay = 0; netplay < 2; ++netplay) {
        OnlineGame g(netplay != 0);
        for (int view = 0; view <= 2; ++view) {
            SCOPED_TRACE("netplay " + std::to_string(netplay) + " view " + std::to_string(view));
            launcher_model_set_view(&g.m, view);
            const std::string j = run(g, "wait 2");
            EXPECT_EQ(found(j, "netplay"), netplay != 0);
        }
    }
    OnlineGame g(false);
    // Views can be forced by the script even when no button leads to them. Without the table they
    // must show none of the online widgets and must not reach the engine at all.
    const std::string j = run(g, "view 8; wait 2; view 9; wait 2; view 3; wait 2");
    EXPECT_FALSE(found(j, "lan"));
    EXPECT_FALSE(found(j, "np_host"));
    EXPECT_EQ(g.activity_calls, 0);
    EXPECT_TRUE(g.e.calls.empty());
}

// ---- Play-mode and sign-in pages.

TEST_F(NetplayWindow, OnlineCardWaitsFiveSecondsForASavedSignIn)
{
    OnlineGame g;
    g.e.sign_in_offered = 1;
    // State 1 is a sign-in still under way, 2 is signed in, and 3 is a failed one with an error
    // text to show.
    g.e.sign_in_state = 1;
    launcher_model_set_view(&g.m, LAUNCHER_VIEW_ONLINE_MODE);
    std::string j = run(g, "wait 2");
    EXPECT_FALSE(enabled(j, "online"));
    EXPECT_TRUE(enabled(j, "lan"));
    // 104.9 and 105.0 lie on either side of the five-second limit for a wait that began at 100.
    // The same click is tried at both times, so only the clock can explain the different outcome.
    g_fake_now = 104.9;
    j = run(g, "wait 2; click online; wait 2");
    EXPECT_FALSE(enabled(j, "online"));
    EXPECT_EQ(g.m.view, LAUNCHER_VIEW_ONLINE_MODE) << "a disabled card is not clicked";
    g_fake_now = 105.0;
    j = run(g, "wait 2; click online; wait 2");
    EXPECT_EQ(g.m.view, LAUNCHER_VIEW_SIGN_IN) << "offered, not signed in: the sign-in page";

    // The browser sign-in: the retry after ten seconds, then the page moves
    // on by itself once signed in.
    j = run(g, "wait 2");
    EXPECT_FALSE(found(j, "np_signin_retry"));
    // The sign-in page was entered at 105.0, so 116.0 is eleven seconds later and past the limit
    // for the retry button. A count of one after the click also shows that entering the page made
    // no `start_sign_in` call of its own.
    g_fake_now = 116.0;
    j = run(g, "wait 2; click np_signin_retry; wait 2");
    EXPECT_EQ(g.e.count("start_sign_in"), 1);
    j = run(g, "wait 2");
    EXPECT_FALSE(found(j, "np_signin_retry")) << "the retry restarts the ten seconds";
    // The page watches the state on its frames, so no click is needed here: the change to 2 alone
    // leads on to the lobby list, with mode 2 for online play.
    g.e.sign_in_state = 2;
    g.e.account_name = "Discordian";
    run(g, "wait 3");
    EXPECT_EQ(g.m.view, LAUNCHER_VIEW_NETPLAY);
    EXPECT_EQ(g.m.np.mode, 2);
}

TEST_F(NetplayWindow, CardsChooseTheMode)
{
    // The LAN card ignores the sign-in altogether. The online card goes straight to the list when
    // no sign-in is offered or when one is complete, and otherwise to the sign-in page. That last
    // row still expects mode 1, since mode 2 comes with the list and not with the click.
    struct Case {
        const char *card;
        int offered, state;
        int view, mode;
    } cases[] = {
        {"lan", 1, 0, LAUNCHER_VIEW_NETPLAY, 1},
        {"online", 0, 0, LAUNCHER_VIEW_NETPLAY, 2},
        {"online", 1, 2, LAUNCHER_VIEW_NETPLAY, 2},
        {"online", 1, 3, LAUNCHER_VIEW_SIGN_IN, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.card) + " offered " + std::to_string(c.offered) + " state " +
                     std::to_string(c.state));
        // A new game for each row, so that the mode one card sets can't satisfy the check of the
        // next.
        OnlineGame g;
        g.e.sign_in_offered = c.offered;
        g.e.sign_in_state = c.state;
        g.e.account_name = "Acc";
        g.e.sign_in_error = "browser closed";
        launcher_model_set_view(&g.m, LAUNCHER_VIEW_ONLINE_MODE);
        const std::string j = run(g, std::string("wait 2; click ") + c.card + "; wait 1");
        EXPECT_EQ(g.m.view, c.view);
        EXPECT_EQ(g.m.np.mode, c.mode);
        if (c.state == 3) {
            EXPECT_EQ(dumped_widget(run(g, "view 8; wait 2"), "np_signin_error").label,
                      "Not signed in \xE2\x80\x94 browser closed");
        }
    }
}

// ---- Lobby browser.

TEST_F(NetplayWindow, BrowserConnectsListsAndReportsAnUnreachableServer)
{
    // The third argument is the player name; leaving it empty is what makes the dialog open
    // unasked.
    OnlineGame g(true, "game.cue", "");
    g.e.connect_succeeds = false;
    g.e.connecting = 1;
    g.m.np.mode = 2;
    launcher_model_set_view(&g.m, LAUNCHER_VIEW_NETPLAY);
    std::string j = run(g, "wait 3");
    EXPECT_TRUE(g.m.np.player_open) << "no name: the Player Name dialog opens by itself";
    EXPECT_TRUE(g.m.np.player_auto_opened);
    EXPECT_EQ(g.e.count("connect"), 0) << "an attempt is already under way";
    EXPECT_EQ(g.e.args("startup_switch_b"), std::vector<std::string>{"1"});
    EXPECT_EQ(g.e.args("startup_switch_a"), std::vector<std::string>{"1"});
    EXPECT_EQ(std::string(g.m.status_line), "Connecting to lobby server\xE2\x80\xA6");
    // The attempt ends without a connection. The status line has to change from progress to
    // failure, and the empty list has to say that there are no lobbies.
    g.e.connecting = 0;
    j = run(g, "wait 2");
    EXPECT_STREQ(g.m.status_line, "Could not reach lobby server.");
    EXPECT_TRUE(found(j, "np_no_lobbies"));

    // Cancel with no name leaves the online pages.
    run(g, "wait 1; click np_player_cancel; wait 2");
    EXPECT_EQ(g.m.view, LAUNCHER_VIEW_DASHBOARD);
    EXPECT_FALSE(g.m.np.player_open);
}

TEST_F(NetplayWindow, SettingsFileIsReadOnceAndTheUrlHandedOver)
{
    fs::create_directories("saves/netplay");
    // Written before the game exists, since the file is read a single time and a later write would
    // go unnoticed.
    std::ofstream(kNpNetworkSettingsPath) << "lobby_url=wss://saved.invalid\npreferred_ip=10.9.9.9\n";
    OnlineGame g;
    g.e.addresses = {scripted_address("10.9.9.9", "eth1"), scripted_address("10.1.1.1", "eth0")};
    launcher_model_set_view(&g.m, LAUNCHER_VIEW_NETPLAY);
    // Leaves the browser and comes back. The address and the startup switch must reach the engine
    // once over both visits, while the lobby list is asked for on each.
    run(g, "wait 3; view 0; wait 1; view 3; wait 2");
    EXPECT_EQ(g.e.args("set_lobby_server_url"), std::vector<std::string>{"wss://saved.invalid"});
    EXPECT_STREQ(g.m.np.advertised_ip, "10.9.9.9");
    EXPECT_EQ(g.e.count("startup_switch_a"), 1);
    EXPECT_EQ(g.e.count("request_lobby_list"), 2) << "entering the browser anew lists again";
}

// ---- Hosting.

TEST_F(NetplayWindow, CreateLobbyNeedsAPortAnAddressAndAFitDisc)
{
    OnlineGame g;
    g.e.addresses = {scripted_address("192.168.4.4", "eth0")};
    launcher_model_set_view(&g.m, LAUNCHER_VIEW_NETPLAY);
    g.m.np.host_open = 1;
    // The port must be all digits and lie within 1 to 65535, so both 0 and 65536 are refused and
    // 65535 passes. The address field can also hold the words shown while or after detection
    // fails, and these must not count as an address.
    struct Case {
        const char *port, *ip;
        bool want;
    } cases[] = {
        {"7777", "192.168.4.4", true}, {"0", "192.168.4.4", false},  {"65536", "192.168.4.4", false},
        {"77a7", "192.168.4.4", false}, {"", "192.168.4.4", false},  {"65535", "192.168.4.4", true},
        {"7777", "Detecting...", false}, {"7777", "Unavailable", false}, {"7777", "", false},
    };
    run(g, "wait 2");  // the browser's first frame reads the addresses
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.port) + " " + c.ip);
        std::strcpy(g.m.np.port, c.port);
        std::strcpy(g.m.np.advertised_ip, c.ip);
        EXPECT_EQ(enabled(run(g, "wait 2"), "host_create"), c.want);
    }
    std::strcpy(g.m.np.port, "7777");
    std::strcpy(g.m.np.advertised_ip, "192.168.4.4");
    // The flag is changed first and the disc then chosen again, so that the disc is judged under
    // the new verdict. Port and address were put back to good values before this, which leaves the
    // disc as the sole reason for a disabled button.
    g_online_netplay_capable = 0;
    launcher_model_set_rom(&g.m, "game.cue");
    EXPECT_FALSE(enabled(run(g, "wait 2"), "host_create")) << "a disc unfit for netplay";
    EXPECT_EQ(g.e.count("create_lobby"), 0);
}

TEST_F(NetplayWindow, CreateLobbyMovesOffAHeldPortOrReportsNoneFree)
{
    // Eight more ports than the 32 held below. They are free when the search is made, so the "none
    // free" message also shows that the launcher gives up before reaching `base + 32`.
    const int base = free_run(40);
    ASSERT_GT(base, 0);
    OnlineGame g;
    g.e.addresses = {scripted_address("192.168.4.4", "eth0")};
    g.e.connect_succeeds = false;  // no lobby server: a LAN room
    launcher_model_set_view(&g.m, LAUNCHER_VIEW_NETPLAY);
    run(g, "wait 2");
    std::snprintf(g.m.np.port, sizeof g.m.np.port, "%d", base);
    {
        // Lives only to the end of this block. Its destructor frees the 32 ports, and the second
        // attempt below depends on that.
        HeldPorts all(base, 32);
        ASSERT_EQ(all.fds.size(), 32u);
        g.m.np.host_open = 1;
        const std::string j = run(g, "wait 2; click host_create; wait 2");
        EXPECT_EQ(dumped_widget(j, "host_status").label, "No free UDP port near " + std::to_string(base) + ". Try again.");
        EXPECT_EQ(g.e.count("create_lobby"), 0);
        EXPECT_TRUE(g.m.np.host_open);
    }
    // Now just the wanted port is taken. With `base` at 49280 the room must open on 49281, and
    // that number has to turn up everywhere: in the call to the engine, in the port field, in the
    // LAN address and in the saved settings.
    HeldPorts one(base, 1);
    std::strcpy(g.m.np.host_lobby_name, "Room");
    std::strcpy(g.m.np.host_password, "pw");
    run(g, "wait 2; click host_create; wait 3");
    const std::string moved = std::to_string(base + 1);
    EXPECT_EQ(g.e.last("create_lobby"), "Room|192.168.4.4:" + moved + "|pw|0|2");
    EXPECT_STREQ(g.m.np.port, moved.c_str());
    EXPECT_EQ(std::string(g.m.np.lan_host), "192.168.4.4:" + moved);
    EXPECT_TRUE(g.m.np.is_lan) << "created while offline";
    EXPECT_FALSE(g.m.np.host_open);
    EXPECT_EQ(g.e.args("set_rollback"), std::vector<std::string>{"1"});
    EXPECT_EQ(g.e.args("set_input_delay"), std::vector<std::string>{"6"});
    // The port that worked is saved, not the one that was typed, so the next start begins from a
    // port that was free.
    EXPECT_EQ(harness_slurp(kNpNetworkSettingsPath),
              "lobby_url=wss://lobby.invalid/psx\npreferred_ip=192.168.4.4\npreferred_port=" + moved + "\n");
    EXPECT_EQ(g.m.view, LAUNCHER_VIEW_LOBBY) << "in the room the frame moves to the lobby view";
}

TEST_F(NetplayWindow, HostDialogRefusalsStayInTheDialog)
{
    OnlineGame g;
    g.e.addresses = {scripted_address("192.168.4.4", "eth0")};
    // A refused name is caught before `create_lobby` is called and gets its own error field beside
    // the name. A failure the engine returns comes after the call and shows in `host_status`
    // instead. Neither closes the dialog, so what was typed isn't lost.
    g.e.rejected_names = {"Bad Room"};
    launcher_model_set_view(&g.m, LAUNCHER_VIEW_NETPLAY);
    g.m.np.host_open = 1;
    std::strcpy(g.m.np.host_lobby_name, "Bad Room");
    std::string j = run(g, "wait 2; click host_create; wait 2");
    EXPECT_STREQ(g.m.np.host_name_error, "That lobby name can't be used. Please rename the lobby.");
    EXPECT_EQ(g.e.count("create_lobby"), 0);
    std::strcpy(g.m.np.host_lobby_name, "Good Room");
    g.e.create_result = -7;
    j = run(g, "wait 2; click host_create; wait 2");
    EXPECT_EQ(dumped_widget(j, "host_status").label, "Could not create lobby.");
    EXPECT_TRUE(g.m.np.host_open);

    // PSX-Link fixes the room at four seats.
    g.e.link_supported = 1;
    g.info.max_players = 4;
    // The first click opens the list and the second picks an entry. The wait between them gives
    // the entry a frame in which to appear, as it can't be clicked before it is drawn.
    j = run(g, "wait 2; click host_lobby_kind; wait 2; click host_lobby_kind_1; wait 2");
    EXPECT_EQ(g.e.args("set_lobby_type"), std::vector<std::string>{"1"});
    EXPECT_EQ(g.m.np.host_room_size, 4);
    EXPECT_FALSE(enabled(j, "host_max_players"));
    run(g, "wait 1; click host_cancel; wait 2");
    EXPECT_FALSE(g.m.np.host_open);
}

// ---- Joining.

TEST_F(NetplayWindow, JoinDirectSendsTheTypedTarget)
{
    OnlineGame g;
    launcher_model_set_view(&g.m, LAUNCHER_VIEW_NETPLAY);
    g.m.np.direct_open = 1;
    // Emptied by hand so the test doesn't depend on what the field starts with. The port after it,
    // 99999, is above 65535 and keeps the button disabled even with a host given.
    g.m.np.direct_host[0] = '\0';
    std::string j = run(g, "wait 2");
    EXPECT_FALSE(enabled(j, "direct_join")) << "no host";
    std::strcpy(g.m.np.direct_host, "10.1.2.3");
    std::strcpy(g.m.np.direct_port, "99999");
    EXPECT_FALSE(enabled(run(g, "wait 2"), "direct_join"));
    std::strcpy(g.m.np.direct_port, "7790");
    g.e.join_result = -3;
    j = run(g, "wait 2; click direct_join; wait 2");
    // `rfind` with position 0 can only match at the very start, so this is a prefix test: 0 means
    // the text begins that way. The rest of the message is left open.
    EXPECT_EQ(std::string(g.m.status_line).rfind("No response from that IP:port.", 0), 0u);
    EXPECT_TRUE(g.m.np.direct_open);
    g.e.join_result = 0;
    run(g, "wait 2; click direct_join; wait 3");
    const std::string a = g.e.last("join_lobby");
    // The call is recorded as lobby id, password and local address, parted by bars. The local port
    // isn't fixed, so the text is cut before the local address. What is left is the id followed by
    // one bar, which means the password was empty.
    EXPECT_EQ(a.substr(0, a.find("|0.0.0.0:")), "lan:10.1.2.3:7790|");
    EXPECT_STREQ(g.m.np.lan_host, "10.1.2.3:7790");
    EXPECT_TRUE(g.m.np.is_lan);
    EXPECT_FALSE(g.m.np.direct_open);
    EXPECT_EQ(g.m.view, LAUNCHER_VIEW_LOBBY);
}

TEST_F(NetplayWindow, LockedRowAsksForThePassword)
{
    OnlineGame g;
    // The last argument locks the second lobby. Rows count from 0, so `lobby_join_1` is the locked
    // one, and its capacity of 4 is what `room_size` must hold after joining.
    g.e.lobbies = {scripted_lobby("lobby-1", "Open room", 1, 2), scripted_lobby("lobby-2", "Locked room", 1, 4, 1)};
    g.e.join_password = "sesame";
    launcher_model_set_view(&g.m, LAUNCHER_VIEW_NETPLAY);
    run(g, "wait 2; click lobby_join_1; wait 2");
    EXPECT_TRUE(g.m.np.join_open);
    EXPECT_EQ(g.e.count("join_lobby"), 0);
    run(g, "wait 1; click join_password; wait 1; text wrong; wait 1; click join_confirm; wait 2");
    EXPECT_STREQ(g.m.status_line, "Incorrect password.");
    EXPECT_TRUE(g.m.np.join_open);
    // Written straight into the model to replace the wrong text typed above rather than add to it.
    std::strcpy(g.m.np.join_password, "sesame");
    run(g, "wait 1; click join_confirm; wait 3");
    // Two calls, as the launcher doesn't judge the password itself: the wrong one went to the
    // engine too and was turned down there.
    EXPECT_EQ(g.e.args("join_lobby").size(), 2u);
    EXPECT_EQ(g.e.last("join_lobby").rfind("lobby-2|sesame|0.0.0.0:", 0), 0u);
    EXPECT_FALSE(g.m.np.join_open);
    EXPECT_EQ(g.m.np.room_size, 4);
    EXPECT_FALSE(g.m.np.is_lan);
    EXPECT_EQ(g.m.view, LAUNCHER_VIEW_LOBBY);
}

TEST_F(NetplayWindow, JoinButtonNeedsAFitDiscAndSaysWhy)
{
    g_online_netplay_capable = 0;
    OnlineGame g;
    // Set again after the constructor, so that the disc chosen next is judged with 0 in force
    // whatever the constructor left behind.
    g_online_netplay_capable = 0;
    launcher_model_set_rom(&g.m, "game.cue");
    g.e.lobbies = {scripted_lobby("lobby-1", "Room", 1, 2)};
    launcher_model_set_view(&g.m, LAUNCHER_VIEW_NETPLAY);
    // The button is disabled, yet the player still has to learn why: the reason goes to the status
    // line and no join reaches the engine.
    const std::string j = run(g, "wait 2; click lobby_join_0; wait 2");
    EXPECT_FALSE(enabled(j, "lobby_join_0"));
    EXPECT_STREQ(g.m.status_line, "Track layout is not the supported dump.");
    EXPECT_EQ(g.e.count("join_lobby"), 0);
}

TEST_F(NetplayWindow, UnterminatedEngineTextsAreCutAtTheirField)
{
    OnlineGame g;
    NetplayLobbyInfo row;
    // Fills the whole row, numbers included, so that no text in it has an end mark. The numbers
    // set below must be restored, or a four-byte count would read as 1229539657.
    std::memset(&row, 'I', sizeof row);
    row.player_count = 1;
    row.player_capacity = 2;
    row.latency_ms = -1;
    g.e.lobbies = {row};
    g.e.players = {scripted_player("me", "", 1)};
    // The fill stops short of `in_lobby`, so the fields from there on keep their scripted values.
    // `is_local` is set once more afterwards because `np_online_you` shows the local player.
    std::memset(&g.e.players[0], 'P', offsetof(NetplayOnlinePlayer, in_lobby));
    g.e.players[0].is_local = 1;
    g.m.np.mode = 2;
    launcher_model_set_view(&g.m, LAUNCHER_VIEW_NETPLAY);
    const std::string j = run(g, "wait 3");
    // The lengths are one less than 40 and 64, which leaves room for the end mark. A longer label
    // would mean that the launcher read on into the next field.
    EXPECT_EQ(dumped_widget(j, "lobby_row_0").label, std::string(39, 'I'));
    EXPECT_EQ(dumped_widget(j, "np_online_you").label, std::string(63, 'P'));
}

// ---- Launch.

TEST_F(NetplayWindow, SettledMatchIsCopiedWholeAndStartsTheGame)
{
    OnlineGame g;
    g.e.session.settled = 1;
    g.e.session.local_slot = 1;
    // A pattern that shows a short or shifted copy: the bytes run 3, 10, 17 and so on up to 255 at
    // index 36, then wrap to 6. As 7 is odd, no value comes back within 256 bytes.
    for (size_t i = 0; i < sizeof g.e.session.opaque; ++i)
        g.e.session.opaque[i] = (uint8_t)(i * 7 + 3);
    launcher_model_set_view(&g.m, LAUNCHER_VIEW_NETPLAY);
    // Frames with a settled session but no launch signal come first, so the launch below is caused
    // by `launch_ready` alone.
    run(g, "wait 2");
    g.e.launch_ready = 1;
    int result = 0;
    run(g, "wait 5", &result);
    EXPECT_EQ(result, LAUNCHER_ACTION_PLAY);
    // The block that starts at `net_request` isn't a member of its own, so it is reached by byte
    // offset. The session record and the settings must keep the same layout from that field on; a
    // field added to just one of them breaks this comparison.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t *>(&g.m.settings) +
                              offsetof(RecompLauncherCSettings, net_request),
                          &g.e.session, sizeof g.e.session),
              0);
    EXPECT_EQ(g.m.settings.net_request, 1);
    EXPECT_EQ(g.e.count("session_record_taken"), 1);
}

TEST_F(NetplayWindow, LaunchRefusals)
{
    // Stand in for a mod provider whose commit fails. Static functions are used because the
    // provider takes plain function pointers.
    struct Provider {
        static int fail(void *, const char *) { return 0; }
        static const char *error(void *) { return "pack mismatch"; }
    };
    // Variant 0 has no disc, variant 1 has a failing provider that gives a reason, and variant 2
    // has one with no `error` function, so the launcher must supply a general text.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        OnlineGame g(true, variant == 0 ? "" : "game.cue");
        RecompLauncherCModProvider provider{};
        provider.commit_netplay = Provider::fail;
        if (variant == 1)
            provider.error = Provider::error;
        if (variant > 0)
            g.m.mod_provider = &provider;
        g.e.session.settled = 1;
        g.e.launch_ready = 1;
        launcher_model_set_view(&g.m, LAUNCHER_VIEW_NETPLAY);
        // Started before the frames and stopped before the checks, so that `printed` holds what
        // the run itself wrote.
        StderrCapture err((fs::current_path() / "err.txt").string());
        int result = -1;
        run(g, "wait 3", &result);
        const std::string printed = err.stop();
        EXPECT_NE(result, LAUNCHER_ACTION_PLAY);
        EXPECT_EQ(g.m.settings.net_request, 0) << "the session block is untouched";
        if (variant == 0) {
            EXPECT_STREQ(g.m.status_line, "Cannot start: select your Disc first.");
            EXPECT_NE(printed.find("netplay: launch refused: no verified Disc selected\n"), std::string::npos);
            EXPECT_GE(g.e.count("session_record_taken"), 1) << "released back to the engine";
        } else {
            EXPECT_STREQ(g.m.status_line, variant == 1 ? "Cannot start: pack mismatch"
                                                       : "Cannot start: The mod operation failed.");
            EXPECT_EQ(g.e.count("session_record_taken"), 0) << "kept for a later frame";
            // Two or more reads of the record show that the launch is tried again on later frames,
            // which is possible because a failed commit leaves the record with the engine. The
            // missing disc above gives it back instead.
            EXPECT_GE(g.e.count("session_record"), 2);
        }
    }
}

// ---- Dialogs.

TEST_F(NetplayWindow, GuestLobbyNameFollowsThePlayerNameWhileDefault)
{
    OnlineGame g;
    launcher_model_set_view(&g.m, LAUNCHER_VIEW_NETPLAY);
    // Holds before a frame has run: the default is built from the player's name when the page is
    // set up.
    EXPECT_STREQ(g.m.np.host_lobby_name, "Ana's Lobby");
    g.m.np.player_open = 1;
    std::strcpy(g.m.np.player_edit, "Bo");
    run(g, "wait 2; click np_player_save; wait 2");
    EXPECT_STREQ(g.m.settings.player_name, "Bo");
    EXPECT_STREQ(g.m.np.host_lobby_name, "Bo's Lobby");
    EXPECT_EQ(g.e.last("set_player_name"), "Bo");
    EXPECT_FALSE(g.m.np.player_open);

    // No longer the default made from "Bo", so the next rename has to leave it alone.
    std::strcpy(g.m.np.host_lobby_name, "Friday games");
    g.m.np.player_open = 1;
    std::strcpy(g.m.np.player_edit, "Cy");
    run(g, "wait 2; click np_player_save; wait 2");
    EXPECT_STREQ(g.m.settings.player_name, "Cy");
    EXPECT_STREQ(g.m.np.host_lobby_name, "Friday games") << "a typed lobby name stays";

    g.e.rejected_names = {"Rude"};
    g.m.np.player_open = 1;
    std::strcpy(g.m.np.player_edit, "Rude");
    const std::string j = run(g, "wait 2; click np_player_save; wait 2");
    EXPECT_TRUE(g.m.np.player_open);
    EXPECT_EQ(dumped_widget(j, "np_player_error").label, "That name can't be used. Please pick another one.");
    EXPECT_STREQ(g.m.settings.player_name, "Cy");
}

TEST_F(NetplayWindow, SignedInSaveChecksBothNames)
{
    OnlineGame g;
    g.e.sign_in_offered = 1;
    g.e.sign_in_state = 2;
    g.e.account_name = "Acc";
    g.e.account_handle = "acc";
    // "Dee" passes the first check and fails only the second, so a save that skipped the
    // display-name check would go through.
    g.e.rejected_display_names = {"Dee"};
    launcher_model_set_view(&g.m, LAUNCHER_VIEW_NETPLAY);
    g.m.np.player_open = 1;
    std::strcpy(g.m.np.player_edit, "Dee");
    run(g, "wait 2; click np_player_save; wait 2");
    std::vector<std::string> order;
    // The log also holds calls of other kinds. Picking out just these two keeps their relative
    // order, which is what is compared.
    for (const ScriptedCall &c : g.e.calls)
        if (c.name == "name_rejected" || c.name == "display_name_rejected")
            order.push_back(c.name + " " + c.args);
    EXPECT_EQ(order, (std::vector<std::string>{"name_rejected Dee", "display_name_rejected Dee"}));
    EXPECT_TRUE(g.m.np.player_open);
    EXPECT_STREQ(g.m.np.player_error, "That name can't be used. Please pick another one.");
    std::strcpy(g.m.np.player_edit, "Eve");
    // Drops the log of the refused save, so the check below sees the calls of the second save
    // alone.
    g.e.forget_calls();
    run(g, "wait 2; click np_player_save; wait 2");
    EXPECT_EQ(g.e.args("set_player_name"), std::vector<std::string>{"Eve"});
    EXPECT_STREQ(g.m.settings.player_name, "Ana") << "a signed-in name is the account's, not the launcher's";
    EXPECT_FALSE(g.m.np.player_open);
}

TEST_F(NetplayWindow, ReportSendsTheReasonIdAndNote)
{
    OnlineGame g;
    launcher_model_set_view(&g.m, LAUNCHER_VIEW_NETPLAY);
    g.m.np.report_open = 1;
    std::strcpy(g.m.np.report_message_id, "msg-7");
    std::strcpy(g.m.np.report_name, "Troll");
    g.m.np.report_reason = 9;  // stale
    std::strcpy(g.m.np.report_note, "spam links");
    // Any outcome must leave the player with a clear answer: 1 is a failure, which keeps the
    // dialog and its note for another try, and 0 is success, which closes it.
    g.e.report_result = 1;
    std::string j = run(g, "wait 2; click report_send; wait 2");
    EXPECT_EQ(g.e.last("report_messages"), "1|msg-7|harassment|spam links");
    EXPECT_EQ(dumped_widget(j, "report_error").label, "Could not send the report. Are you still connected?");
    EXPECT_TRUE(g.m.np.report_open);
    g.e.report_result = 0;
    run(g, "wait 1; click report_reason; wait 2; click report_reason_spam; wait 1; click report_send; wait 2");
    EXPECT_EQ(g.e.last("report_messages"), "1|msg-7|spam|spam links");
    EXPECT_FALSE(g.m.np.report_open);
    EXPECT_STREQ(g.m.status_line, "Report sent to the moderation queue.");
    g.m.np.report_open = 1;
    // With no message id there is nothing to report, so the dialog may be open but can't send.
    g.m.np.report_message_id[0] = '\0';
    EXPECT_FALSE(enabled(run(g, "wait 2"), "report_send"));
}

// ---- Server chat.

// (Ignored players' lines: the chat frames test; the window reloads the
// moderation list from the program's folder at start.)
TEST_F(NetplayWindow, ServerChatSendsAndKeepsFailedText)
{
    OnlineGame g;
    g.e.connected = 1;
    g.e.server_chat = {scripted_line("Bea", "acct-bea", "hello all", 1),
                       scripted_line("Shouty", "acct-ignored", "LOUD", 2),
                       scripted_line("", "", "Server restarts soon", 3, 0, 1)};
    g.m.np.mode = 2;
    launcher_model_set_view(&g.m, LAUNCHER_VIEW_NETPLAY);
    std::string j = run(g, "wait 3");
    EXPECT_TRUE(found(j, "chat_line_0"));
    EXPECT_TRUE(found(j, "chat_sender_1"));
    EXPECT_EQ(dumped_widget(j, "chat_line_2").label, "Server restarts soon");
    EXPECT_FALSE(found(j, "chat_sender_2")) << "a system line has no sender";

    std::strcpy(g.m.np.server_chat_input, "   ");
    run(g, "wait 1; click chat_send; wait 2");
    EXPECT_EQ(g.e.count("server_chat_send"), 0);
    EXPECT_STREQ(g.m.np.server_chat_input, "   ") << "spaces stay in the box";

    // Spaces at both ends. The engine gets the text with both cut, while the box keeps the leading
    // ones after a failure.
    std::strcpy(g.m.np.server_chat_input, "  hi there  ");
    g.e.server_chat_send_result = 1;
    run(g, "wait 1; click chat_send; wait 2");
    EXPECT_EQ(g.e.last("server_chat_send"), "hi there");
    EXPECT_STREQ(g.m.status_line, "Server chat is not available right now.");
    EXPECT_STREQ(g.m.np.server_chat_input, "  hi there") << "kept, trailing spaces cut";
    g.e.server_chat_send_result = 0;
    // Goes on from the text that was kept: the "!" lands after "  hi there", Return sends it as
    // the button would, and success empties the box.
    run(g, "wait 1; click chat_edit; wait 1; text !; key Return; wait 2");
    EXPECT_EQ(g.e.last("server_chat_send"), "hi there!");
    EXPECT_STREQ(g.m.np.server_chat_input, "");
}

// ---- Emoji: characters above U+FFFF from the typed text to the font.

namespace {

// Used on pairs of names that differ by one emoji: the difference between the two widths is the
// advance of that emoji alone.
float width(const DumpedWidget &w) { return w.x1 - w.x0; }

// The advance of a code point in a font file at a pixel height, rounded to
// whole pixels as the launcher's pixel-snapped merged fonts are.
float font_advance(const std::string &path, int code_point, float px)
{
    std::ifstream f(path, std::ios::binary);
    const std::vector<unsigned char> ttf((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    stbtt_fontinfo info;
    // The empty check comes first because the calls after it read the font's header. Glyph index 0
    // means the font lacks the character. `info` keeps pointing into `ttf`, so the buffer must
    // live until the last call. A result of -1 stands for each of these failures.
    if (ttf.empty() || !stbtt_InitFont(&info, ttf.data(), stbtt_GetFontOffsetForIndex(ttf.data(), 0)) ||
        !stbtt_FindGlyphIndex(&info, code_point))
        return -1.0f;
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&info, code_point, &advance, &bearing);
    // The advance comes in font units and the scale is the pixel height over ascent minus descent.
    // With 1900 and -500 at 18 pixels the scale is 0.0075, so an advance of 2000 units gives 15
    // pixels.
    return std::round((float)advance * stbtt_ScaleForPixelHeight(&info, px));
}

}  // namespace

// A flag from the sheet the launcher ships beside the program (the window
// loads it) shows as the display character U+F0000 (the first sprite of
// the process) drawn as its picture; an emoji without a picture keeps its
// own bytes and is drawn by the merged emoji font; typed emoji turn into
// display form in the field and are sent as typed.
TEST_F(NetplayWindow, ServerChatShowsTypesAndSendsEmoji)
{
    // A sheet loaded before the window opens gives way to the shipped one.
    ASSERT_EQ(recomp_emoji_flags_load(flag_sheet(2600, 1950).c_str()), 1);
    const std::string de = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", grin = "\xF0\x9F\x98\x80";
    const std::string glyph0 = "\xF3\xB0\x80\x80";  // U+F0000
    OnlineGame g;
    g.e.connected = 1;
    const std::string bea_de = "Bea" + de, cy_grin = "Cy" + grin;
    // Names come in pairs with and without the emoji. "Cy?" is the third of its group and shows
    // how wide the name would be if the emoji were drawn as a question mark.
    g.e.server_chat = {scripted_line(bea_de.c_str(), "acct-1", "a", 1), scripted_line("Bea", "acct-2", "b", 2),
                       scripted_line(cy_grin.c_str(), "acct-3", "c", 3), scripted_line("Cy", "acct-4", "d", 4),
                       scripted_line("Cy?", "acct-5", "e", 5)};
    g.m.np.mode = 2;
    launcher_model_set_view(&g.m, LAUNCHER_VIEW_NETPLAY);
    const std::string j = run(g, "wait 3; click chat_edit; wait 1; text " + de + grin + "; wait 2");
    const DumpedWidget flagged = dumped_widget(j, "chat_sender_0"), plain = dumped_widget(j, "chat_sender_1");
    ASSERT_TRUE(flagged.found && plain.found) << j;
    EXPECT_EQ(flagged.label, "Bea" + glyph0);
    // The picture's glyph: the shipped sheet's 68 x 64 cells at 18 pixels
    // are 19 wide, and the glyph advances one pixel more.
    RecompEmojiImage shipped{};
    // Rendered here apart from the window to get the expected width: 68 * 18 / 64 is 19.125, so
    // 19. The image belongs to the caller and is freed once its width has been checked.
    ASSERT_EQ(recomp_emoji_flags_render('D', 'E', 18, &shipped), 1) << "the shipped sheet has the German flag";
    EXPECT_EQ(shipped.width, 19);
    recomp_emoji_free(&shipped);
    EXPECT_FLOAT_EQ(width(flagged) - width(plain), 20.0f);
    const DumpedWidget grinning = dumped_widget(j, "chat_sender_2"), cy = dumped_widget(j, "chat_sender_3"),
                       fallback = dumped_widget(j, "chat_sender_4");
    EXPECT_EQ(grinning.label, cy_grin) << "no picture: the sequence keeps its bytes";
    const float advance =
        font_advance(std::string(KV_BINARY_DIR) + "/bin/assets/fonts/OpenMoji-black-glyf.ttf", 0x1F600, 18.0f);
    ASSERT_GT(advance, 0.0f) << "the emoji font has U+1F600";
    EXPECT_FLOAT_EQ(width(grinning) - width(cy), advance);
    EXPECT_NE(width(grinning), width(fallback)) << "not the fallback character";
    // The field holds the flag as its single display character but the other emoji as its own
    // bytes. The send below must turn the first back into the typed sequence, as the display
    // character means nothing outside this process.
    EXPECT_EQ(std::string(g.m.np.server_chat_input), glyph0 + grin);

    run(g, "wait 1; click chat_edit; wait 1; key Return; wait 2");
    EXPECT_EQ(g.e.last("server_chat_send"), de + grin) << "the typed bytes leave the launcher";
}

// A flag keeps its own colours in coloured text: the local player's name
// is drawn in the accent colour (blue), and the German flag after it still
// shows its red and gold (tinted, they would turn dark red and green).
TEST_F(NetplayWindow, FlagInAccentColouredTextKeepsItsColours)
{
    const std::string de = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    OnlineGame g;
    g.e.connected = 1;
    const std::string name = "Ana" + de;
    g.e.players = {scripted_player(name.c_str(), "acct-ana", 1)};
    g.m.np.mode = 2;
    launcher_model_set_view(&g.m, LAUNCHER_VIEW_NETPLAY);
    const std::string shot = (fs::current_path() / "frame.png").string();
    const std::string j = run(g, "wait 4; shot " + shot);
    const DumpedWidget you = dumped_widget(j, "np_online_you");
    ASSERT_TRUE(you.found) << j;
    EXPECT_EQ(you.role, "accent_text");
    EXPECT_EQ(you.label, "Ana\xF3\xB0\x80\x80") << "the flag is a picture glyph";
    float lw = 0, lh = 0, pw = 0, ph = 0;
    ASSERT_TRUE(dumped_pair(j, "logical", &lw, &lh) && dumped_pair(j, "pixels", &pw, &ph)) << j;
    PngRgb png;
    ASSERT_TRUE(png_read_rgb(shot, png));
    // The dump gives widget bounds in logical units while the picture is in pixels. With 1280
    // logical units over 1920 pixels the factor is 1.5, so a label starting at 100 is looked for
    // from pixel 150.
    const float sx = pw / lw, sy = ph / lh;
    int red = 0, gold = 0, tinted = 0;
    for (uint32_t y = (uint32_t)(you.y0 * sy); y < (uint32_t)(you.y1 * sy) && y < png.height; ++y)
        for (uint32_t x = (uint32_t)(you.x0 * sx); x < (uint32_t)(you.x1 * sx) && x < png.width; ++x) {
            const uint8_t *p = png.at(x, y);
            // Each condition adds 0 or 1. A pixel of (255, 200, 0) counts as gold and one of (50,
            // 100, 10) as tinted; the ranges don't overlap, so no pixel is counted twice.
            red += p[0] > 170 && p[1] < 50 && p[2] < 50;
            gold += p[0] > 200 && p[1] > 150 && p[2] < 80;
            tinted += p[0] < 70 && p[1] > 70 && p[1] < 130 && p[2] < 30;  // gold times the accent
        }
    EXPECT_GT(red, 20) << "the flag's red band";
    EXPECT_GT(gold, 20) << "the flag's gold band";
    // Not zero, so that a few blended pixels at the edges don't fail the test.
    EXPECT_LT(tinted, 5);
}

// ---- The whole walk: play-mode page, lobby list, a room, a launched match.

TEST_F(NetplayWindow, FromThePlayModePageToALaunchedMatch)
{
    OnlineGame g;
    g.e.lobbies = {scripted_lobby("lobby-9", "Evening room", 1, 2)};
    // The third argument marks Ana as the local player, who must appear as `np_online_you`.
    g.e.players = {scripted_player("Ana", "acct-ana", 1), scripted_player("Host", "acct-host")};
    launcher_model_set_view(&g.m, LAUNCHER_VIEW_DASHBOARD);
    std::string j = run(g, "wait 2; click netplay; wait 2");
    EXPECT_EQ(g.m.view, LAUNCHER_VIEW_ONLINE_MODE);
    j = run(g, "wait 2; click online; wait 3");
    EXPECT_EQ(g.m.view, LAUNCHER_VIEW_NETPLAY);
    EXPECT_EQ(g.e.count("connect"), 1);
    EXPECT_TRUE(found(j, "lobby_row_0"));
    EXPECT_TRUE(found(j, "np_online_you"));
    EXPECT_EQ(dumped_widget(j, "np_player_name").label, "Ana");
    run(g, "wait 1; click lobby_join_0; wait 3");
    // Nothing stands between the two bars because an open lobby is joined without a password.
    EXPECT_EQ(g.e.last("join_lobby").rfind("lobby-9||0.0.0.0:", 0), 0u);
    EXPECT_EQ(g.m.view, LAUNCHER_VIEW_LOBBY);

    // The host starts; the engine settles the match.
    g.e.session.settled = 1;
    g.e.session.local_slot = 1;
    g.e.launch_ready = 1;
    // Set along with the launch signal, so the launch has to win over the frame's usual reaction
    // to a closed room.
    g.e.in_lobby = 0;  // the room closes as the match starts
    int result = 0;
    run(g, "wait 4", &result);
    EXPECT_EQ(result, LAUNCHER_ACTION_PLAY);
    EXPECT_EQ(g.m.settings.net_slot, 1);
}
