// The lobby room's model side against the scripted engine: the snapshot of
// seats and spectators, the host's PLAY gate and the start sequence's
// input delay and prediction.
#include <gtest/gtest.h>

#include <string>

#include "launcher/online/np_lobby.h"
#include "tests/launcher/online/online_fixture.h"
#include "tests/support/scoped_temp_cwd.h"

namespace {

// Checks the lobby room's logic against a scripted engine. A snapshot is read from the engine's
// function table and the model; the PLAY blocker and the seat views are then worked out from that
// snapshot alone, and a drop uses the views to choose a request. Starting a match and dropping a
// player act through the engine, so those tests read its call log and the model's status line.
// Setting a table entry to null plays an engine that lacks the function.
NetplayMember spectator(int seat, const char *name)
{
    NetplayMember r = scripted_member(seat, name);
    r.spectator = 1;
    return r;
}

}  // namespace

TEST(LobbySnapshot, SeatsSpectatorsAndWaitingPlayers)
{
    ScopedTempCwd tmp;
    OnlineGame g;
    g.e.room_size = 4;
    g.e.is_host = 1;
    g.e.spectator_table = 1;
    g.e.spectator_slots = 9;  // capped at 4
    // Spectators hold absolute seats 4 to 7, so Watcher in seat 5 is spectator 1, while seat 12
    // would be spectator 8 and falls outside the table.
    g.e.first_spectator_seat = 4;
    NetplayMember files = scripted_member(2, "Cy");
    files.mods_known = 1;
    files.missing_mod_files = 1;
    scripted_text(files.missing_files, "boot/bios.bin");  // no provider: the feature id
    NetplayMember mods = scripted_member(3, "Dee");
    mods.mods_known = 1;
    mods.missing_mods = 2;
    g.e.members = {scripted_member(0, "Ana", 1, 0, 1, 1), scripted_member(1, "Bo", 0), files, mods,
                   scripted_member(6, "Far seat"),  // beyond the room: kept, not counted
                   scripted_member(9, "No seat"),   // no player seat: dropped
                   spectator(5, "Watcher"), spectator(12, "Lost"), scripted_member(7, "")};
    LobbySnapshot s;
    np_lobby_snapshot(&g.m, &g.e.table, &s);
    EXPECT_EQ(s.room_size, 4);
    EXPECT_EQ(g.m.np.room_size, 4) << "the engine's size is kept";
    EXPECT_EQ(s.spectator_slots, 4);
    EXPECT_EQ(s.first_spectator_seat, 4);
    EXPECT_TRUE(s.is_host);
    EXPECT_EQ(s.occupied_count, 4);
    EXPECT_TRUE(s.occupied[6]);
    EXPECT_FALSE(s.occupied[7]) << "a seat without a name is empty";
    EXPECT_TRUE(s.spectator_occupied[1]);
    EXPECT_STREQ(s.spectators[1].name, "Watcher");
    // Bo is not ready and Dee lacks two mods. Cy lacks only a file and is counted apart, under
    // missing files.
    EXPECT_EQ(s.waiting_count, 2);
    EXPECT_STREQ(s.waiting_names, "Bo, Dee");
    EXPECT_EQ(s.players_missing_files, 1);
    EXPECT_STREQ(s.players_missing_files_text, "Cy (bios.bin)");
    EXPECT_FALSE(s.cannot_launch);
    EXPECT_FALSE(s.link_room) << "no lobby type, no link support";
    EXPECT_STREQ(np_lobby_play_blocker(s),
                 "Waiting for every player to be ready (their copy of the game, or this lobby's mods)");
}

// An engine size below 2 gives way to the model's, and the result stays between 2 and 8: 12
// becomes 8, 1 yields the model's 3, and a model size of 1 becomes 2. A first spectator seat of 0
// leaves no spectator slots, though the engine reports two.
TEST(LobbySnapshot, RoomSizeAndSpectatorFallbacks)
{
    struct Case {
        const char *name;
        int engine_size;
        bool size_member;
        int model_size;
        int first_spectator;
        int want_size, want_slots;
    } cases[] = {
        {"engine size capped", 12, true, 2, 3, 8, 2},
        {"engine size 1: the model's", 1, true, 3, 3, 3, 2},
        {"no member, no model size: the game's", 0, false, 0, 0, 2, 0},
        {"model size 1 becomes 2", 0, true, 1, 1, 2, 2},
    };
    ScopedTempCwd tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A snapshot stores the engine's size in the model, so a shared game would carry one
        // case's size into the next.
        OnlineGame g;
        g.e.room_size = c.engine_size;
        if (!c.size_member)
            g.e.table.room_size = nullptr;
        g.m.np.room_size = c.model_size;
        g.e.spectator_table = 1;
        g.e.spectator_slots = 2;
        g.e.first_spectator_seat = c.first_spectator;
        LobbySnapshot s;
        np_lobby_snapshot(&g.m, &g.e.table, &s);
        EXPECT_EQ(s.room_size, c.want_size);
        EXPECT_EQ(s.spectator_slots, c.want_slots);
    }
}

TEST(LobbySnapshot, LinkRoomsAndUnterminatedNames)
{
    ScopedTempCwd tmp;
    OnlineGame g;
    g.e.room_size = 4;
    g.e.lobby_type = 1;
    NetplayMember r;
    // Every byte is filled, so no text field has a terminator and the numbers hold junk; those
    // that decide seat and state are set again below. The name must come out as 63 characters and
    // a terminator.
    std::memset(&r, 'N', sizeof r);
    r.seat = 1;
    r.spectator = 0;
    r.is_host = 0;
    r.ready = 1;
    r.mods_known = 0;
    g.e.members = {r};
    LobbySnapshot s;
    np_lobby_snapshot(&g.m, &g.e.table, &s);
    EXPECT_TRUE(s.link_room);
    EXPECT_EQ(std::string(s.players[1].name), std::string(63, 'N'));
    EXPECT_STREQ(np_lobby_play_blocker(s), "Waiting for another player to join");
    g.e.room_size = 3;
    np_lobby_snapshot(&g.m, &g.e.table, &s);
    EXPECT_FALSE(s.link_room) << "a link room has more than three seats";
    // Without the lobby_type function, the engine's link_supported answer decides instead.
    g.e.table.lobby_type = nullptr;
    g.e.room_size = 4;
    g.e.link_supported = 1;
    np_lobby_snapshot(&g.m, &g.e.table, &s);
    EXPECT_TRUE(s.link_room);
    // A null engine table clears the snapshot, which still held a room of four.
    np_lobby_snapshot(&g.m, nullptr, &s);
    EXPECT_EQ(s.room_size, 0);
}

// Each step adds a reason and keeps the earlier ones, so a new message must outrank those before
// it. Read from the bottom up, this is the order of precedence: too few players, no copy of the
// game, own files, players not ready, other players' files.
TEST(LobbyPlay, BlockersInOrder)
{
    LobbySnapshot s{};
    s.occupied_count = 2;
    EXPECT_EQ(np_lobby_play_blocker(s), nullptr);
    s.players_missing_files = 1;
    EXPECT_STREQ(np_lobby_play_blocker(s), "Waiting for every player to select the files this lobby's mods need");
    s.waiting_count = 1;
    EXPECT_STREQ(np_lobby_play_blocker(s),
                 "Waiting for every player to be ready (their copy of the game, or this lobby's mods)");
    s.local_missing_files = 1;
    EXPECT_STREQ(np_lobby_play_blocker(s), "Select the files this lobby's mods need first");
    s.cannot_launch = 1;
    EXPECT_STREQ(np_lobby_play_blocker(s), "Select your copy of the game first");
    s.occupied_count = 1;
    EXPECT_STREQ(np_lobby_play_blocker(s), "Waiting for another player to join");
}

// The largest latency among the other members sets the delay. With rollback, 130 gives 8 and the
// prediction is 4 more, 12; without it, 130 gives 7 and no prediction is sent. With rollback the
// delay is 4 for no peers, for a latency of -1 and for 49, while 50 gives 5.
TEST(LobbyStart, DelayAndPredictionFromTheSlowestPeer)
{
    struct Case {
        int rollback;
        std::vector<int> peers;  // latencies of the other members
        uint8_t manual_delay, manual_prediction;
        // Matters in the manual cases: a manual delay is not sent again, but with automatic
        // prediction 12 + 4 gives 16. The 6 of the other cases has no part in their results.
        int delay_before;
        const char *delay_sent;       // "" none
        const char *prediction_sent;  // "" none
    } cases[] = {
        {1, {130}, 0, 0, 6, "8", "12"},
        {0, {130}, 0, 0, 6, "7", ""},
        {1, {}, 0, 0, 6, "4", "8"},
        {0, {}, 0, 0, 6, "4", ""},
        {1, {12, 49}, 0, 0, 6, "4", "8"},
        {1, {50}, 0, 0, 6, "5", "9"},
        {1, {79, 119}, 0, 0, 6, "7", "11"},
        {1, {199}, 0, 0, 6, "9", "13"},
        {1, {200}, 0, 0, 6, "10", "14"},
        {1, {-1}, 0, 0, 6, "4", "8"},
        {0, {1000}, 0, 0, 6, "20", ""},
        {0, {1}, 0, 0, 6, "4", ""},
        {1, {130}, 1, 0, 12, "", "16"},  // a manual delay still sets the prediction
        {1, {130}, 1, 1, 12, "", ""},
    };
    ScopedTempCwd tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE("rollback " + std::to_string(c.rollback) + " peers " + std::to_string(c.peers.size()) +
                     " first " + (c.peers.empty() ? "-" : std::to_string(c.peers[0])));
        OnlineGame g;
        g.m.np.rollback = c.rollback;
        g.m.np.manual_delay = c.manual_delay;
        g.m.np.manual_prediction = c.manual_prediction;
        g.m.np.input_delay = c.delay_before;
        g.e.members = {scripted_member(0, "Me", 1, 900, 1, 1)};  // the local player's latency never counts
        for (size_t i = 0; i < c.peers.size(); ++i)
            g.e.members.push_back(scripted_member((int)i + 1, "Peer", 1, c.peers[i]));
        np_lobby_start(&g.m);
        // Sent exactly once, also when rollback is off.
        EXPECT_EQ(g.e.args("set_rollback"), std::vector<std::string>{std::to_string(c.rollback)});
        EXPECT_EQ(g.e.last("set_input_delay"), c.delay_sent);
        EXPECT_EQ(g.e.last("set_prediction"), c.prediction_sent);
        EXPECT_EQ(g.e.count("start_match"), 1);
        EXPECT_STREQ(g.m.status_line, "Starting match\xE2\x80\xA6");
    }
}

TEST(LobbyStart, ModsFlagRefusalAndImmediateLaunch)
{
    ScopedTempCwd tmp;
    OnlineGame g;
    g.e.mods_unavailable = 1;
    g.e.start_result = -1;
    np_lobby_start(&g.m);
    // The flag is the reverse of mods_unavailable, and it is sent even though the start is then
    // refused.
    EXPECT_EQ(g.e.args("set_host_mods_complete"), std::vector<std::string>{"0"});
    EXPECT_STREQ(g.m.status_line, "Could not start lobby (need at least two players, or server rejected start).");
    // An engine without this function counts as having its mods complete. The call log still holds
    // the earlier 0, so only the last call is compared.
    g.e.table.lobby_mods_unavailable = nullptr;
    g.e.start_result = 0;
    g.e.launch_ready_after_start = 1;
    g.e.session.settled = 1;
    np_lobby_start(&g.m);
    EXPECT_EQ(g.e.last("set_host_mods_complete"), "1");
    EXPECT_EQ(g.m.action, LAUNCHER_ACTION_PLAY) << "a match ready at once is handed over";
    EXPECT_EQ(g.m.settings.net_request, 1);
    // A missing start function ends in the same status as a refused start.
    g.e.table.start_match = nullptr;
    np_lobby_start(&g.m);
    EXPECT_STREQ(g.m.status_line, "Could not start lobby (need at least two players, or server rejected start).");
}

TEST(LobbySnapshot, PlayersMissingFilesAreListedTogether)
{
    ScopedTempCwd tmp;
    OnlineGame g;
    g.e.room_size = 4;
    auto missing = [](int seat, const char *name, const char *files) {
        NetplayMember r = scripted_member(seat, name);
        r.mods_known = 1;
        r.missing_mod_files = 1;
        scripted_text(r.missing_files, files);
        return r;
    };
    NetplayMember local = missing(3, "Me", "pack/gamma");
    local.is_local = 1;
    NetplayMember host = missing(0, "Host", "pack/delta");
    host.is_host = 1;
    // All four lack a file, so role alone decides who is listed. The text keeps the last part of
    // each path: pack/alpha shows as alpha.
    g.e.members = {host, missing(1, "Bo", "pack/alpha"), missing(2, "Cy", "pack/beta"), local};
    LobbySnapshot s;
    np_lobby_snapshot(&g.m, &g.e.table, &s);
    EXPECT_EQ(s.players_missing_files, 2) << "neither the host nor the local player is waited for";
    EXPECT_STREQ(s.players_missing_files_text, "Bo (alpha), Cy (beta)");
    // Missing files alone do not make a player count as not ready.
    EXPECT_EQ(s.waiting_count, 0);
}

// What a drop asks of the engine: a room of three player seats (the host
// in P1, Bo in P2, P3 open) and one spectator seat (S1, absolute seat 3).
TEST(LobbySeats, DropsFollowTheSeatRules)
{
    enum Who { HOST, BO, WATCHER };
    // A row counts from its table's first seat. View 0 starts at seat 0 and view 1 at seat 3, so
    // view 1, row 0 is S1, and a host dropping Bo there asks for 1|3.
    struct Case {
        const char *name;
        Who local;
        bool host_watches;  // the host sits in S1 instead of P1
        int from;           // the dragged absolute seat
        int view, row;      // where it is dropped
        int may_spectate;
        const char *removed;  // a member the engine lacks ("" none)
        int answer;           // the asked member's answer
        const char *want_call;
        const char *want_status;
    } cases[] = {
        {"host moves a guest", HOST, false, 1, 0, 2, 0, "", 0, "move_member 1|2", ""},
        {"host drops a guest on its own row", HOST, false, 1, 0, 1, 0, "", 0, "", ""},
        {"host's move refused", HOST, false, 1, 1, 0, 0, "", 1, "move_member 1|3", "Could not move Bo to S1."},
        {"host without move_member", HOST, false, 1, 0, 2, 0, "move_member", 0, "", ""},
        {"a guest drags somebody else", BO, false, 0, 0, 2, 0, "", 0, "", ""},
        {"a guest asks the host to swap", BO, false, 1, 0, 0, 0, "", 0, "request_seat_swap 0", ""},
        {"a swap request refused", BO, false, 1, 0, 0, 0, "", 1, "request_seat_swap 0",
         "Could not ask Host to swap seats."},
        {"no swap from a player seat", BO, false, 1, 0, 0, 0, "request_seat_swap", 0, "", ""},
        {"a guest takes an open slot", BO, false, 1, 0, 2, 0, "", 0, "take_seat 2", ""},
        {"no take_seat", BO, false, 1, 0, 2, 0, "take_seat", 0, "", "Could not move to P3 (seat refused by the host)."},
        {"a spectator onto a taken seat without swaps", WATCHER, false, 3, 0, 1, 0, "request_seat_swap", 0, "",
         "P2 is taken."},
        {"a spectator onto the host's seat", WATCHER, false, 3, 0, 0, 0, "", 0, "",
         "This room cannot run the match with the host in the spectator table."},
        {"a spectator onto the host's seat, host may watch", WATCHER, false, 3, 0, 0, 1, "", 0, "request_seat_swap 0",
         ""},
        {"the host into the spectator table", HOST, false, 0, 1, 0, 0, "", 0, "",
         "This room cannot run the match with the host in the spectator table."},
        {"the host into the spectator table, allowed", HOST, false, 0, 1, 0, 1, "", 0, "move_member 0|3", ""},
        {"a watching host back to play", HOST, true, 3, 0, 2, 1, "", 0, "move_member 3|2", ""},
        {"a watching host where it may not watch", HOST, true, 3, 0, 2, 0, "", 0, "take_seat 2", ""},
        {"a seat no table holds", HOST, false, 9, 0, 2, 1, "", 0, "", ""},
    };
    ScopedTempCwd tmp;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OnlineGame g;
        g.e.room_size = 3;
        g.e.is_host = c.local == HOST;
        g.e.spectator_table = 1;
        g.e.spectator_slots = 1;
        g.e.first_spectator_seat = 3;
        g.e.host_may_spectate = c.may_spectate;
        // One answer serves all three requests, since a case expects one of them at most; 0
        // accepts and 1 refuses.
        g.e.move_result = g.e.take_seat_result = g.e.swap_request_result = c.answer;
        NetplayMember host = scripted_member(c.host_watches ? 3 : 0, "Host", 1, 30, c.local == HOST, 1);
        host.spectator = c.host_watches;
        g.e.members = {host, scripted_member(1, "Bo", 1, 30, c.local == BO)};
        // A watching host holds seat 3, the only spectator seat, so Watcher joins only when the
        // host plays.
        if (!c.host_watches) {
            NetplayMember w = scripted_member(3, "Watcher", 1, 30, c.local == WATCHER);
            w.spectator = 1;
            g.e.members.push_back(w);
        }
        const std::string removed = c.removed;
        if (removed == "move_member")
            g.e.table.move_member = nullptr;
        if (removed == "request_seat_swap")
            g.e.table.request_seat_swap = nullptr;
        if (removed == "take_seat")
            g.e.table.take_seat = nullptr;
        LobbySnapshot s;
        np_lobby_snapshot(&g.m, &g.e.table, &s);
        LobbySeatView views[2];
        np_lobby_seat_views(s, views);
        // Clears the log so that only the drop's own requests are compared.
        g.e.forget_calls();
        // Role and target choose the request. A host uses move_member; a guest uses take_seat for
        // an open seat and request_seat_swap for a taken one. A host watching where it may not
        // gets back to play through take_seat. When the engine has no swaps, a guest in a player
        // seat gets no message, while a spectator is told that the seat is taken.
        np_lobby_drop(&g.m, &g.e.table, views[c.view], c.row, views, 2, c.local == HOST, c.from);
        std::string call;
        // All seat requests are joined, so a second one would lengthen the text and fail the case.
        for (const ScriptedCall &k : g.e.calls)
            if (k.name == "move_member" || k.name == "take_seat" || k.name == "request_seat_swap")
                call += (call.empty() ? "" : "; ") + k.name + " " + k.args;
        EXPECT_EQ(call, c.want_call);
        EXPECT_STREQ(g.m.status_line, c.want_status);
    }
}
