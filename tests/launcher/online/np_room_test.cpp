// The lobby room (view 7) in real launcher frames under a private X server,
// against the scripted engine: the seat tables and their notes, the room
// chat, the footer's PLAY and its reasons, drags between seats, the kick
// and memory-card switches, and the player menu on a seat's name.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/online/moderation.h"
#include "launcher/online/np_lobby.h"
#include "tests/launcher/online/online_window_fixture.h"
#include "tests/support/png_read.h"

namespace fs = std::filesystem;

namespace {

// Builds on scripted_member with the ready flag set and a latency of 40 ms. The seat is the
// room-wide number, not the row in the spectator table: where the spectator seats start at 4, seat
// 5 is row S2.
NetplayMember spectator(int seat, const char *name, int is_local = 0, int is_host = 0)
{
    NetplayMember r = scripted_member(seat, name, 1, 40, is_local, is_host);
    r.spectator = 1;
    return r;
}

// Takes the member by value and returns the changed copy, so it can wrap scripted_member inside a
// member list. The account is what the player menu needs: a seat without one gets no ignore or
// block entry.
NetplayMember with_account(NetplayMember r, const char *account)
{
    scripted_text(r.account_id, account);
    return r;
}

// The text of a dumped label as the dump writes it (line breaks escaped).
std::string dumped(const std::string &text)
{
    // Expected texts pass through here so that a tooltip or note of several lines can be compared
    // with the dump directly. Line breaks are the one thing converted; a text with another
    // character that the dump escapes would need it added here.
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\\u000a") : std::string(1, c);
    return out;
}

// The window reads moderation.ini from the program's folder at start; a
// test that needs entries there keeps the folder's file as it found it.
class ProgramModerationFile {
public:
    // Takes its copy before a test can write. An object of this class therefore has to exist
    // before the first write to the file and outlive the last run that may save it.
    ProgramModerationFile()
    {
        // SDL hands over a string that the caller must free, and it can be null, in which case the
        // current folder is used. The path is copied into path_ before the string is freed.
        char *base = SDL_GetBasePath();
        path_ = std::string(base ? base : "./") + "moderation.ini";
        SDL_free(base);
        // Kept apart from the text because an absent file and an empty one are put back
        // differently: the first is removed, the second written again with no content.
        had_ = fs::exists(path_);
        if (had_)
            saved_ = harness_slurp(path_);
    }
    // Restoring in the destructor also covers a test that returns early on a fatal assertion.
    // Binary mode puts the bytes back unchanged, line ends included.
    ~ProgramModerationFile()
    {
        if (had_)
            std::ofstream(path_, std::ios::binary) << saved_;
        else
            fs::remove(path_);
    }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is on disk before a following run starts the window.
    void write(const std::string &text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string read() const { return harness_slurp(path_); }

private:
    // saved_ has a meaning only while had_ is true.
    std::string path_, saved_;
    bool had_ = false;
};

class LobbyRoom : public OnlineWindowTest {
protected:
    LobbyRoom() : OnlineWindowTest(1180, 1000) {}

    // A room of `size` seats (and `spectators` spectator seats from
    // `first_spectator`) the local player ("Ana") is in.
    static void room(OnlineGame &g, int size, bool host, int spectators = 0, int first_spectator = 0)
    {
        // Sets the engine's side of the room first, then puts the model straight into the lobby
        // view, without going through a join. The members are left to the test, which fills them
        // in before its first run. Player and spectator seats share one numbering: room(g, 4,
        // true, 2, 4) gives players 0 to 3 and spectators 4 and 5.
        g.e.in_lobby = 1;
        g.e.is_host = host ? 1 : 0;
        g.e.room_size = size;
        // The table exists exactly when there are spectator seats, so the default of 0 gives a
        // room without one.
        g.e.spectator_table = spectators > 0;
        g.e.spectator_slots = spectators;
        g.e.first_spectator_seat = first_spectator;
        g.m.np.mode = 2;
        launcher_model_set_view(&g.m, LAUNCHER_VIEW_LOBBY);
    }
};

// dumped_widget returns a result for an id that is not in the dump too, with found false, which is
// how the tests check that something is not drawn.
bool found(const std::string &dump, const char *id) { return dumped_widget(dump, id).found; }
std::string label(const std::string &dump, const char *id) { return dumped_widget(dump, id).label; }

}  // namespace

// ---- The room's page.

TEST_F(LobbyRoom, FourSeatLinkRoomWithTwoPlayersASpectatorAndChat)
{
    OnlineGame g;
    // Seats 0 to 3 are P1 to P4 and seats 4 and 5 are S1 and S2. Cy on seat 5 therefore leaves S1
    // open, which shows that rows follow the seat number and not the order of the members.
    room(g, 4, true, 2, 4);
    g.e.lobby_type = 1;
    NetplayMember bo = scripted_member(1, "Bo", 1, 57);
    // Bo has the retail BIOS while the host's flags stay unset, so the note expected below is the
    // one about the host's choice.
    bo.bios_known = 1;
    bo.bios_retail = 1;
    // The numbers sit around the edges: 6 is one past the last spectator seat, -3 is below zero
    // and 4000 far outside. As spectator rows counted from seat 4, 3 and 7 would give -1 and 3,
    // where only 0 and 1 exist.
    g.e.members = {scripted_member(0, "Ana", 1, 0, 1, 1), bo, spectator(5, "Cy"),
                   // Seats the room has no row for: never drawn, never indexed.
                   scripted_member(6, "Beyond"), scripted_member(-3, "Negative"), scripted_member(4000, "Huge"),
                   spectator(3, "Before the spectators"), spectator(7, "After them")};
    // The second line has neither a sender nor an account, as a notice from the room itself; its
    // text must still appear as an ordinary chat row.
    g.e.lobby_chat = {scripted_line("Bo", "acct-bo", "ready when you are", 1),
                      scripted_line("", "", "Cy is watching", 2, 0, 1)};
    const std::string shot = (fs::current_path() / "room.png").string();
    const std::string j = run(g, "wait 4; shot " + shot);

    // Ana and Bo make the 2. Cy is in the room but watches, and the members on impossible seats
    // must not be counted either.
    EXPECT_EQ(label(j, "lobby_seated"), "  2 / 4 seated");
    EXPECT_EQ(label(j, "lobby_link_title"), "PSX-Link lobby");
    // The bytes E2 80 94 are a long dash in UTF-8. A hex escape in a C++ string runs on over
    // following hex digits, so the space after it also keeps a letter from A to F from being read
    // into the last byte.
    EXPECT_EQ(label(j, "lobby_caption_a"), "Console A \xE2\x80\x94 Players 1 & 2");
    EXPECT_EQ(label(j, "lobby_caption_b"), "Console B \xE2\x80\x94 Players 3 & 4");
    // Console B stands for seats 2 and 3, and nobody sits on either.
    EXPECT_EQ(label(j, "lobby_console_b_empty"),
              "Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race.");
    EXPECT_EQ(label(j, "seat_P1_name"), "Ana");
    EXPECT_EQ(label(j, "seat_P1_status"), "Host");
    EXPECT_EQ(label(j, "seat_P1_latency"), "\xE2\x80\x94") << "the local player's own latency is not shown";
    EXPECT_EQ(label(j, "seat_P2_name"), "Bo");
    EXPECT_EQ(label(j, "seat_P2_status"), "Connected");
    EXPECT_EQ(label(j, "seat_P2_latency"), "57 ms");
    EXPECT_EQ(label(j, "seat_P3_name"), "Open slot");
    EXPECT_EQ(label(j, "seat_P4_status"), "Waiting");
    EXPECT_FALSE(found(j, "seat_P5_name")) << "a four-seat room has four rows";
    EXPECT_EQ(label(j, "lobby_caption_spectators"), "Spectators");
    EXPECT_EQ(label(j, "seat_S1_name"), "Open seat");
    EXPECT_EQ(label(j, "seat_S2_name"), "Cy");
    EXPECT_EQ(label(j, "seat_S2_status"), "Watching");
    EXPECT_FALSE(found(j, "seat_S3_name"));
    // The whole dump is searched rather than one id, so a stray member is noticed whichever widget
    // carries the name.
    EXPECT_EQ(j.find("Beyond"), std::string::npos);
    EXPECT_EQ(j.find("Negative"), std::string::npos);
    EXPECT_EQ(j.find("Before the spectators"), std::string::npos);
    EXPECT_EQ(j.find("After them"), std::string::npos);
    EXPECT_EQ(label(j, "lobby_bios_note"),
              dumped("Host has selected OpenBIOS for this session.\nNote: Save states are not cross compatible with "
                     "SCPH1001 and OpenBIOS sessions"));
    EXPECT_EQ(label(j, "lobby_drag_hint"),
              "Drag a row to move a player; drag between the tables to move somebody in or out of play.");

    // The chat panel of the side column.
    EXPECT_EQ(label(j, "chat_line_0"), "ready when you are");
    EXPECT_EQ(label(j, "chat_line_1"), "Cy is watching");
    const DumpedWidget seats = dumped_widget(j, "seat_P1_drop"), chat = dumped_widget(j, "chat_line_0");
    EXPECT_GT(chat.x0, seats.x1) << "the side panel stands right of the seats";

    // The footer: the host's buttons and PLAY, enabled with two players.
    EXPECT_EQ(label(j, "lobby_leave"), "Leave Lobby");
    EXPECT_EQ(label(j, "lobby_settings"), "Settings");
    EXPECT_FALSE(found(j, "lobby_mods")) << "no mod provider";
    EXPECT_TRUE(dumped_widget(j, "lobby_play").enabled);
    EXPECT_EQ(g.e.last("report_local_ready"), "1");
    // The scripted engine records the arguments of a call as text joined by a bar, so a call with
    // two arguments is compared as one string.
    EXPECT_EQ(g.e.last("report_memory_card"), "0|-1") << "no card enabled in slot 1";

    // The frame as drawn: Leave Lobby in its red, left of its label.
    PngRgb img;
    // A fatal check, since the colour test below has no meaning without a picture.
    ASSERT_TRUE(png_read_rgb(shot, img));
    float lw = 0, lh = 0, pw = 0, ph = 0;
    // Widget positions in the dump are in logical units and the picture is in pixels, so both
    // sizes are needed for the ratio. At a ratio of 1.5, a logical x of 100 is pixel 150.
    ASSERT_TRUE(dumped_pair(j, "logical", &lw, &lh));
    ASSERT_TRUE(dumped_pair(j, "pixels", &pw, &ph));
    const DumpedWidget leave = dumped_widget(j, "lobby_leave");
    // Samples 6 units in from the left edge at half the height, which is on the button's fill and
    // clear of its border and text.
    const uint8_t *red = img.at((uint32_t)((leave.x0 + 6) * pw / lw), (uint32_t)((leave.y0 + leave.y1) * 0.5f * ph / lh));
    // A small tolerance for each channel allows for rounding when the colour is drawn and read
    // back.
    EXPECT_NEAR(red[0], 184, 3);
    EXPECT_NEAR(red[1], 51, 3);
    EXPECT_NEAR(red[2], 61, 3);
}

TEST_F(LobbyRoom, PlaySaysWhyItWaitsAndStartsTheMatch)
{
    // Each case breaks one condition and keeps the others met, so the tooltip can name just that
    // reason. The case with no game copy, for example, has a second player who is ready.
    struct Case {
        const char *name;
        const char *disc;
        std::vector<NetplayMember> others;
        const char *reason;
    } cases[] = {
        {"alone", "game.cue", {}, "Waiting for another player to join"},
        {"no game copy", "", {scripted_member(1, "Bo")}, "Select your copy of the game first"},
        {"a player not ready", "game.cue", {scripted_member(1, "Bo", 0)},
         "Waiting for every player to be ready (their copy of the game, or this lobby's mods)"},
        {"a player missing files", "game.cue", {scripted_member(1, "Bo")},
         "Waiting for every player to select the files this lobby's mods need"},
    };
    // A plain reference, not a const one, because the last case changes its own member before the
    // run.
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new game for each case starts with no recorded calls, so the zero count of start_match
        // belongs to this case.
        OnlineGame g(true, c.disc);
        room(g, 2, true);
        // scripted_member has no argument for missing files, so they are set here, chosen by the
        // case's name. If the name changed in one place only, Bo would be a ready player with
        // nothing missing and PLAY would be enabled.
        if (std::string(c.name) == "a player missing files") {
            c.others[0].mods_known = 1;
            c.others[0].missing_mod_files = 1;
            scripted_text(c.others[0].missing_files, "bios/scph.bin");
        }
        g.e.members = {scripted_member(0, "Ana", 1, 0, 1, 1)};
        for (const NetplayMember &o : c.others)
            g.e.members.push_back(o);
        // With an empty disc the room first asks for the game. The script has to wait for that
        // question and put it off before it goes on to PLAY.
        const std::string later = c.disc[0] ? "" : "await lobby_rom_later; click lobby_rom_later; ";
        // The hover brings up the reason, and the click then proves that the disabled button does
        // not reach start_match.
        const std::string j = run(g, later + "wait 2; hover lobby_play; wait 2; click lobby_play; wait 2");
        EXPECT_FALSE(dumped_widget(j, "lobby_play").enabled);
        EXPECT_EQ(label(j, "tooltip_lobby_play"), c.reason);
        EXPECT_EQ(g.e.count("start_match"), 0);
    }

    // Enabled: a refused start keeps the host in the room with the reason;
    // an accepted one that is ready at once launches.
    OnlineGame g;
    room(g, 2, true);
    g.e.members = {scripted_member(0, "Ana", 1, 0, 1, 1), scripted_member(1, "Bo", 1, 130)};
    // Any result other than 0 stands for a refusal here; it is set back to 0 below for the
    // accepted start.
    g.e.start_result = 1;
    std::string j = run(g, "wait 2; click lobby_play; wait 2");
    EXPECT_EQ(label(j, "lobby_status"), "Could not start lobby (need at least two players, or server rejected start).");
    // Delay and prediction are handed to the engine as part of the attempt, so they are recorded
    // even though this start is refused.
    EXPECT_EQ(g.e.last("set_input_delay"), "8");
    EXPECT_EQ(g.e.last("set_prediction"), "12");
    EXPECT_EQ(g.m.view, LAUNCHER_VIEW_LOBBY);
    g.e.start_result = 0;
    // Makes the scripted engine report the match as ready right after the accepted start, so the
    // launcher can end with the play action within the few frames of the script.
    g.e.launch_ready_after_start = 1;
    g.e.session.settled = 1;
    int result = 0;
    run(g, "wait 2; click lobby_play; wait 3", &result);
    EXPECT_EQ(result, LAUNCHER_ACTION_PLAY);
    // Calls add up over the runs of one game: the refused start and the accepted one make 2.
    EXPECT_EQ(g.e.count("start_match"), 2);
}

TEST_F(LobbyRoom, GuestFooterAndLeavingTheRoom)
{
    OnlineGame none(true, "");
    room(none, 2, false);
    // The local player sits on seat 1 and is not the host, so the page must go by the member flags
    // and not take the first member for the user.
    none.e.members = {scripted_member(0, "Host", 1, 30, 0, 1), scripted_member(1, "Ana", 0, 0, 1)};
    // "Game ROM needed" asks first; put off, the footer still offers the picker.
    std::string j = run(none, "await lobby_rom_later; click lobby_rom_later; wait 2; hover lobby_select_rom; wait 2");
    EXPECT_EQ(label(j, "lobby_select_rom"), "Select Disc\xE2\x80\xA6");
    EXPECT_EQ(label(j, "tooltip_lobby_select_rom"), "The match cannot start until you select your copy of the game.");
    EXPECT_FALSE(found(j, "lobby_play"));
    EXPECT_EQ(label(j, "lobby_settings"), "Room Info");
    // Without a disc the engine is told that the local player is not ready; the host in the first
    // test, who has one, reports 1.
    EXPECT_EQ(none.e.last("report_local_ready"), "0");

    OnlineGame g;
    room(g, 2, false);
    // A zeroed provider is enough here, since its presence alone brings out the mods button. The
    // first test has none and finds no such button.
    RecompLauncherCModProvider provider{};
    g.m.mod_provider = &provider;
    g.e.members = {scripted_member(0, "Host", 1, 30, 0, 1), scripted_member(1, "Ana", 1, 0, 1)};
    j = run(g, "wait 2");
    EXPECT_EQ(label(j, "lobby_waiting_host"), "Waiting for the host to start\xE2\x80\xA6");
    EXPECT_FALSE(found(j, "lobby_select_rom"));
    EXPECT_EQ(label(j, "lobby_mods"), "View Mods");
    EXPECT_FALSE(found(j, "lobby_drag_hint")) << "only the host moves players";
    run(g, "wait 1; click lobby_mods; wait 1");
    EXPECT_TRUE(g.m.np.lobby_mods_open);
    // The model lives on between runs, so the opened window is closed by hand; otherwise the next
    // click would meet it still open.
    g.m.np.lobby_mods_open = 0;
    run(g, "wait 1; click lobby_settings; wait 1");
    EXPECT_TRUE(g.m.np.lobby_settings_open);
    g.m.np.lobby_settings_open = 0;

    // Set before leaving so that the check afterwards shows the flag being cleared rather than
    // never having been set.
    g.m.np.is_lan = 1;
    g.m.entered_online = 1;
    run(g, "wait 1; click lobby_leave; wait 2");
    EXPECT_EQ(g.e.count("leave_lobby"), 1);
    EXPECT_EQ(g.m.view, LAUNCHER_VIEW_NETPLAY);
    EXPECT_FALSE(g.m.np.is_lan);
    EXPECT_EQ(g.m.np.room_size, 0);
}

TEST_F(LobbyRoom, NotesOfTheRoom)
{
    struct Case {
        const char *name;
        std::vector<NetplayMember> members;
        // As used in this test: 0 is no request, 1 waiting for the answer, 2 accepted and -1
        // declined.
        int swap_status;
        bool chat;
        const char *id;
        std::string want;  // "" absent
    };
    NetplayMember host = scripted_member(0, "Host", 1, 30, 0, 1);
    NetplayMember retail_host = host;
    retail_host.bios_known = retail_host.bios_retail = 1;
    NetplayMember me = scripted_member(1, "Ana", 1, 0, 1);
    NetplayMember retail_me = me;
    retail_me.bios_known = retail_me.bios_retail = 1;
    // Written in the dump's escaped form already, with a doubled backslash, because the labels are
    // compared here without going through dumped().
    const std::string note = "\\u000aNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
    const Case cases[] = {
        {"both retail", {retail_host, retail_me}, 0, true, "lobby_bios_note",
         "All users agree on proprietary BIOS SCPH1001.bin for this session." + note},
        {"a guest without a dump", {retail_host, me}, 0, true, "lobby_bios_note",
         "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead." + note},
        {"host in the spectator table", {spectator(4, "Host", 0, 1), me}, 0, true, "lobby_bios_note", ""},
        {"host spectating, seen by a guest", {spectator(4, "Host", 0, 1), me}, 0, true, "lobby_host_spectating",
         "The host is spectating and still runs the match."},
        {"own swap request waiting", {host, me}, 1, true, "lobby_swap_status",
         "Waiting for the other player to accept the seat swap\xE2\x80\xA6"},
        {"own swap request declined", {host, me}, -1, true, "lobby_swap_status", "That player kept their seat."},
        {"no room chat", {host, me}, 0, false, "lobby_no_chat", "This build does not have lobby chat."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OnlineGame g;
        // Two player seats and one spectator seat numbered 4, so the host on seat 4 is row S1
        // while seats 2 and 3 have no row. Player and spectator numbers need not follow on
        // directly.
        room(g, 2, false, 1, 4);
        g.e.members = c.members;
        g.e.swap_status = c.swap_status;
        // A null entry in the engine's function table is how a build without lobby chat presents
        // itself; the page must check it before calling.
        if (!c.chat)
            g.e.table.lobby_chat_get = nullptr;
        const std::string j = run(g, "wait 2");
        if (c.want.empty())
            EXPECT_FALSE(found(j, c.id));
        else
            EXPECT_EQ(label(j, c.id), c.want);
    }

    // A declined swap is cleared with OK, an accepted one at once; after
    // "Keep my seat" the room counts the declining seconds down.
    OnlineGame g;
    room(g, 2, false);
    g.e.members = {host, me};
    g.e.swap_status = -1;
    // The click on OK must reach the engine, which then puts the status back to 0. Clearing only
    // the page would bring the message back on the next frame.
    run(g, "wait 2; click swapres; wait 2");
    EXPECT_EQ(g.e.count("clear_seat_swap_status"), 1);
    EXPECT_EQ(g.e.swap_status, 0);
    g.e.swap_status = 2;
    run(g, "wait 2");
    // No click this time: the accepted swap is cleared by the page itself, which raises the
    // running count from 1 to 2.
    EXPECT_EQ(g.e.count("clear_seat_swap_status"), 2);
    EXPECT_FALSE(found(run(g, "wait 2"), "lobby_swap_declining"));
    g.e.swap_pending = 1;
    g.e.swap_name = "Host";
    g.e.swap_seat = 0;
    // The question about the seat appears in the course of the run, so the script waits for its
    // button before clicking. The answer 0 means the seat is kept.
    run(g, "wait 1; await lobby_swap_keep; click lobby_swap_keep; wait 2");
    EXPECT_EQ(g.e.last("answer_seat_swap"), "0");
    // The two clock values fit a period of 30 seconds that ends at 130. At 100.5 there are 29.5
    // seconds left, shown rounded up as 30; at 130.0 nothing is left and the line is gone.
    g_fake_now = 100.5;
    EXPECT_EQ(label(run(g, "wait 2"), "lobby_swap_declining"), "Declining seat requests for another 30 s.");
    g_fake_now = 130.0;
    EXPECT_FALSE(found(run(g, "wait 2"), "lobby_swap_declining"));
}

// ---- Seats.

TEST_F(LobbyRoom, HostDragsPlayersBetweenSeats)
{
    OnlineGame g;
    // Seats 0 to 2 are P1 to P3 and seat 3 is S1, the numbers that the recorded moves below use.
    room(g, 3, true, 1, 3);
    g.e.members = {scripted_member(0, "Ana", 1, 0, 1, 1), scripted_member(1, "Bo")};
    std::string j = run(g, "wait 2");
    EXPECT_TRUE(dumped_widget(j, "seat_P1_handle").enabled);
    EXPECT_TRUE(dumped_widget(j, "seat_P2_handle").enabled);
    EXPECT_FALSE(dumped_widget(j, "seat_P3_handle").enabled) << "an open slot has nobody to drag";

    run(g, "wait 1; drag seat_P2_handle seat_P2_drop; wait 2");
    EXPECT_EQ(g.e.count("move_member"), 0) << "a drop on its own row does nothing";
    // The engine gets the seat moved from and the seat moved to, both counted from zero. It
    // records the move but leaves the member list alone, so Bo can be dragged from P2 again in the
    // next step.
    run(g, "wait 1; drag seat_P2_handle seat_P3_drop; wait 2");
    EXPECT_EQ(g.e.args("move_member"), std::vector<std::string>{"1|2"});
    // Now the engine refuses. The call is still made, and the page answers with a message that
    // names the player and the row.
    g.e.move_result = 1;
    j = run(g, "wait 1; drag seat_P2_handle seat_S1_drop; wait 2");
    EXPECT_EQ(g.e.last("move_member"), "1|3");
    EXPECT_EQ(label(j, "lobby_status"), "Could not move Bo to S1.");

    // The host itself into the spectator table: only where the room lets
    // the host spectate.
    g.e.move_result = 0;
    j = run(g, "wait 1; drag seat_P1_handle seat_S1_drop; wait 2");
    EXPECT_EQ(label(j, "lobby_status"), "This room cannot run the match with the host in the spectator table.");
    // Still the two moves of Bo: the host's own drag is stopped in the launcher, before the engine
    // is asked.
    EXPECT_EQ(g.e.count("move_member"), 2);
    g.e.host_may_spectate = 1;
    run(g, "wait 1; drag seat_P1_handle seat_S1_drop; wait 2");
    EXPECT_EQ(g.e.last("move_member"), "0|3");
}

TEST_F(LobbyRoom, GuestMovesOnlyItself)
{
    OnlineGame g;
    room(g, 3, false, 1, 3);
    g.e.members = {scripted_member(0, "Host", 1, 30, 0, 1), scripted_member(1, "Bo"), spectator(3, "Ana", 1)};
    std::string j = run(g, "wait 2");
    EXPECT_FALSE(dumped_widget(j, "seat_P1_handle").enabled);
    EXPECT_FALSE(dumped_widget(j, "seat_P2_handle").enabled);
    EXPECT_TRUE(dumped_widget(j, "seat_S1_handle").enabled);

    run(g, "wait 1; drag seat_P2_handle seat_P3_drop; wait 2");
    // The sum covers the three ways a drag can end in a call, so a wrong route would show up as
    // well.
    EXPECT_EQ(g.e.count("take_seat") + g.e.count("move_member") + g.e.count("request_seat_swap"), 0)
        << "another member's row does not move for a guest";

    // From the spectator table onto the host's seat.
    j = run(g, "wait 1; drag seat_S1_handle seat_P1_drop; wait 2");
    // A swap would put the host on the guest's spectator seat, so the same rule as for the host's
    // own drag applies, and no request is sent.
    EXPECT_EQ(label(j, "lobby_status"), "This room cannot run the match with the host in the spectator table.");
    EXPECT_EQ(g.e.count("request_seat_swap"), 0);
    g.e.host_may_spectate = 1;
    run(g, "wait 1; drag seat_S1_handle seat_P1_drop; wait 2");
    // A taken seat leads to a swap request with the wanted seat's number, while the open slot
    // below goes through take_seat.
    EXPECT_EQ(g.e.args("request_seat_swap"), std::vector<std::string>{"0"});

    // Onto an open slot: the host refuses.
    g.e.take_seat_result = 1;
    j = run(g, "wait 1; drag seat_S1_handle seat_P3_drop; wait 2");
    // Row P3 is seat 2, as rows count from one and seats from zero. The request is made before the
    // refusal can be known.
    EXPECT_EQ(g.e.args("take_seat"), std::vector<std::string>{"2"});
    EXPECT_EQ(label(j, "lobby_status"), "Could not move to P3 (seat refused by the host).");
}

TEST_F(LobbyRoom, KickAndMemoryCardSwitch)
{
    NetplayMember bo = scripted_member(1, "Bo");
    // Bo's launcher can bring a card, has one and offers it. The guest further down starts without
    // the offer, and then without the ability.
    bo.card_possible = bo.card_present = bo.card_offered = 1;
    OnlineGame g;
    room(g, 2, true);
    g.e.members = {scripted_member(0, "Ana", 1, 0, 1, 1), bo};
    std::string j = run(g, "wait 2; hover seat_P2_kick; wait 2");
    EXPECT_EQ(label(j, "tooltip_seat_P2_kick"), "Kick player");
    EXPECT_EQ(label(j, "lobby_p2_card"), "P2 (Bo) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match.");
    j = run(g, "wait 1; hover seat_P1_kick; wait 2");
    EXPECT_FALSE(dumped_widget(j, "seat_P1_kick").enabled);
    EXPECT_EQ(label(j, "tooltip_seat_P1_kick"), "Cannot kick the host");
    run(g, "wait 1; click seat_P2_kick; wait 2");
    EXPECT_EQ(g.e.args("kick_member"), std::vector<std::string>{"1"});

    j = run(g, "wait 1; hover seat_P2_card; wait 2");
    EXPECT_EQ(label(j, "tooltip_seat_P2_card"),
              dumped("P2's memory card is in: Bo brings their slot-1 card and it becomes\nslot 2 for everyone this "
                     "match. The host's slot-2 card is not used.\nClick to turn it off."));
    run(g, "wait 1; click seat_P2_card; wait 2");
    // The switch passes 0 for not allowed. The setting lasts into the next run, where the note is
    // gone although Bo's own flags still offer the card.
    EXPECT_EQ(g.e.args("set_guest_card_allowed"), std::vector<std::string>{"0"});
    j = run(g, "wait 1; hover seat_P2_card; wait 2");
    EXPECT_FALSE(found(j, "lobby_p2_card")) << "turned off by the host";
    EXPECT_EQ(label(j, "tooltip_seat_P2_card"),
              dumped("Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot "
                     "choices only.\nClick to allow P2's card."));

    // A guest's view: no kicking; its own card offered with a click.
    OnlineGame guest;
    room(guest, 2, false);
    NetplayMember me = scripted_member(1, "Ana", 1, 0, 1);
    me.card_possible = me.card_present = 1;
    guest.e.members = {scripted_member(0, "Host", 1, 30, 0, 1), me};
    j = run(guest, "wait 2; hover seat_P1_kick; wait 2");
    EXPECT_EQ(label(j, "tooltip_seat_P1_kick"), "Only the host can kick");
    // The earlier run has already reported the card's state. Dropping those calls makes sure that
    // the report found below comes from after the click.
    guest.e.forget_calls();
    run(guest, "wait 1; click seat_P2_card; wait 1");
    const std::vector<std::string> reports = guest.e.args("report_memory_card");
    // The report may be sent more than once during the frames of a run, so the list is searched
    // instead of its last entry.
    EXPECT_NE(std::find(reports.begin(), reports.end(), "0|1"), reports.end()) << "offered, with the slot-1 state";
    me.card_possible = 0;
    // The member list holds copies, so changing me has no effect on the room until it is stored
    // again.
    guest.e.members[1] = me;
    j = run(guest, "wait 1; hover seat_P2_card; wait 2");
    EXPECT_EQ(label(j, "tooltip_seat_P2_card"), "Ana's launcher cannot bring a memory card (older build).");
    EXPECT_FALSE(dumped_widget(j, "seat_P2_card").enabled);
}

// ---- The player menu on a seat's name.

TEST_F(LobbyRoom, PlayerMenuOnASeat)
{
    // Declared ahead of the game, so it is destroyed after it, and the file is put back once
    // nothing of this test can write to it any more.
    ProgramModerationFile file;
    file.write("[blocked]\nacct-room-bo = Bo\n");
    OnlineGame g;
    room(g, 3, true);
    // Bo's account is the key of the entry in the file; the third player has no account at all.
    g.e.members = {scripted_member(0, "Ana", 1, 0, 1, 1), with_account(scripted_member(1, "Bo"), "acct-room-bo"),
                   scripted_member(2, "Guest")};
    std::string j = run(g, "wait 2; rclick seat_P2_name; wait 2; hover np_menu_ignore; wait 2");
    EXPECT_FALSE(dumped_widget(j, "np_menu_ignore").enabled) << "blocking includes ignoring";
    EXPECT_EQ(label(j, "np_menu_ignore"), "Ignore Player");
    // The player is already blocked, so the same menu entry now lifts the block.
    run(g, "wait 2; rclick seat_P2_name; wait 2; click np_menu_block; wait 2");
    EXPECT_EQ(recomp_moderation_level("acct-room-bo"), 0);
    // The level and the saved file are checked separately, because an entry left in the file would
    // bring the block back at the next start.
    EXPECT_EQ(file.read().find("acct-room-bo"), std::string::npos) << "unblocked completely";

    j = run(g, "wait 2; rclick seat_P3_name; wait 2");
    EXPECT_FALSE(found(j, "np_menu_ignore")) << "no account, no moderation";
    EXPECT_FALSE(found(j, "np_menu_block"));
    // Searches the whole dump for the beginning of the explanation, so the rest of its wording is
    // not tied down here.
    EXPECT_NE(j.find("Signed-out players cannot be ignored:"), std::string::npos);
}
