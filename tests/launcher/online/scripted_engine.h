// A netplay engine for tests: every member of the launcher's netplay table
// answers from plain fields the test sets, and every call is logged with
// its arguments. A test removes a member by nulling its slot in `table`.
// One engine per test; not thread-safe (the launcher calls from its UI
// thread only).
#pragma once

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "launcher/online/netplay_callbacks.h"

struct ScriptedCall {
    std::string name;
    std::string args;  // arguments joined with "|"
};

class ScriptedEngine {
public:
    ScriptedEngine();
    ScriptedEngine(const ScriptedEngine &) = delete;
    ScriptedEngine &operator=(const ScriptedEngine &) = delete;

    RecompLauncherCNetplayCallbacks table{};

    // ---- What the engine reports.
    std::string lobby_url = "wss://lobby.invalid/psx";
    std::string default_name;
    int connected = 0;
    int connecting = 0;
    bool connect_succeeds = true;  // connect() makes it connected at once
    std::vector<NetplayLobbyInfo> lobbies;
    std::vector<NetplayOnlinePlayer> players;
    std::vector<NetplayChatLine> server_chat, lobby_chat;
    int server_chat_send_result = 0, lobby_chat_send_result = 0;
    std::vector<NetplayLocalAddress> addresses;
    std::string primary_address;
    int primary_result = 0;
    std::string public_ip;

    int sign_in_offered = 0;
    int sign_in_state = 0;
    int start_sign_in_result = 0;
    std::string account_name, account_handle, sign_in_error;
    std::set<std::string> rejected_names, rejected_display_names;

    std::string last_error;
    int relay_linked = 0;
    std::string automatch_error;

    int create_result = 0;  // create_lobby's answer; 0 also puts the player in the lobby as host
    int join_result = 0;    // join_lobby's answer; 0 also puts the player in the lobby
    std::string join_password;  // non-empty: a join with another password answers -2
    bool enter_lobby_on_success = true;
    int in_lobby = 0, is_host = 0;
    int link_supported = 0, lobby_type = 0;
    int spectators = 0;
    int room_size_for = 0;   // 0: no answer above 1
    int set_max_players_result = -1;

    // The room.
    std::vector<NetplayMember> members;
    int room_size = 0;
    int spectator_table = 0, spectator_slots = 0, first_spectator_seat = 0;
    int mods_unavailable = 0;
    int start_result = 0;
    int launch_ready_after_start = 0;  // start_match makes a match ready at once

    // Seat changes: the answers of move_member, take_seat and
    // request_seat_swap; the own swap request's state; the room's rules.
    int move_result = 0, take_seat_result = 0, swap_request_result = 0;
    int swap_status = 0;
    int host_may_spectate = 0;
    int guest_cards_allowed = 1;

    int launch_record_result = 0;  // apply_launch_record's answer
    std::string launch_record_error;
    int launch_ready = 0;
    int session_ok = 1;
    NetplaySessionRecord session{};

    int automatch_available = 1;
    int automatch_state = 0;
    int automatch_join_result = 0;
    int automatch_seconds = 0, automatch_waiting = 0;
    std::vector<NetplayQueueInfo> queues;
    int offer_ok = 0;
    NetplayMatchOffer offer{};

    int report_result = 0;

    // Lobby Settings, Swap seats? and the lobby's mods (scripted_engine_dialogs.cpp).
    int engine_delay = 0, engine_prediction = 0, engine_rollback = 0, engine_multitap = 0;
    std::vector<std::pair<int, std::string>> connection_types;  // id, name ("" : no name)
    int connection_type = 0;
    std::string relay_text;
    int swap_pending = 0;  // an incoming seat request; answering it ends it
    std::string swap_name;
    int swap_seat = -1;
    std::vector<NetplayLobbyMod> lobby_mods;
    int lobby_mod_get_fails = -1;  // this plan entry cannot be fetched
    std::vector<int> mod_progress;  // per plan entry; missing: -1
    int batch_progress = -1;
    int downloads_supported = 0;
    int download_all_result = 0, download_one_result = 0;
    std::string transfer_error;

    // ---- What the launcher did.
    std::vector<ScriptedCall> calls;
    int count(const std::string &name) const;
    // The arguments of every call of `name`, in order.
    std::vector<std::string> args(const std::string &name) const;
    std::string last(const std::string &name) const;  // "" when never called
    void forget_calls() { calls.clear(); }

    void log(const char *name, const std::string &args = "") { calls.push_back({name, args}); }

private:
    void install_dialog_ops();
};

// Records built field by field (texts cut to their width).
NetplayLobbyInfo scripted_lobby(const char *id, const char *name, int players, int capacity, int locked = 0,
                                int latency = 40);
NetplayChatLine scripted_line(const char *sender, const char *account, const char *text, uint32_t sequence,
                              int is_local = 0, int is_system = 0, const char *message_id = "m");
NetplayOnlinePlayer scripted_player(const char *name, const char *account, int is_local = 0);
NetplayLocalAddress scripted_address(const char *address, const char *label);
NetplayMember scripted_member(int seat, const char *name, int ready = 1, int latency = 30, int is_local = 0,
                              int is_host = 0);
// One entry of the lobby's mod plan.
NetplayLobbyMod scripted_lobby_mod(const char *package_id, const char *name, int installed,
                                   const char *feature_ids = "", const char *version = "1.0");

template <size_t N>
void scripted_text(char (&field)[N], const char *text)
{
    std::strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}
