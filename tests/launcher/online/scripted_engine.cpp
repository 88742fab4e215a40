/*
 * Fills a table of C-style callbacks with lambdas that answer from a ScriptedEngine's public
 * fields, so a test can steer the launcher without a network. Each lambda finds its engine through
 * the user pointer stored in the table. Requests are logged by name and arguments, while plain
 * state reads such as is_connected leave no trace. Some requests also change fields that later
 * reads return: a successful create_lobby makes in_lobby and is_host answer 1. Tests set fields
 * first, let the launcher call through the table, then query the log with count, args and last.
 */
#include "tests/launcher/online/scripted_engine.h"

#include <string>

namespace {

// The lambdas capture nothing, since only then do they convert to plain function pointers, so the
// engine has to come in through u. The cast is unchecked: u must be the table's own user value.
ScriptedEngine &E(void *u) { return *static_cast<ScriptedEngine *>(u); }

// An empty field stands for "no text" and becomes null. Otherwise the pointer leads into the
// string itself and is good only until that field changes or the engine goes away.
const char *text_or_null(const std::string &s) { return s.empty() ? nullptr : s.c_str(); }

// Makes null visible in the log and distinct from "". It also keeps a null pointer out of the
// std::string constructor, where it would be undefined behaviour.
std::string S(const char *s) { return s ? s : "(null)"; }

// Shared body of the indexed getters. With two rows, indexes 0 and 1 copy a row and return 1,
// while -1 and 2 return 0 and leave *out untouched.
template <typename Rec>
int32_t get_row(const std::vector<Rec> &rows, int32_t i, Rec *out)
{
    if (i < 0 || (size_t)i >= rows.size())
        return 0;
    *out = rows[(size_t)i];
    return 1;
}

int32_t copy_out(const std::string &s, char *out, int32_t size, int32_t ok)
{
    if (!ok || size <= 0)
        return 0;
    std::strncpy(out, s.c_str(), (size_t)size - 1);
    // strncpy adds no terminator when the text fills the space it was given, so the last byte is
    // set by hand.
    out[size - 1] = '\0';
    return 1;
}

}  // namespace

ScriptedEngine::ScriptedEngine()
{
    RecompLauncherCNetplayCallbacks &t = table;
    // The table now holds this object's address, so the engine must outlive any use of the table
    // and stay where it is. A copied table would still point at the first engine, which is why the
    // class forbids copying.
    t.user = this;
    t.lobby_server_url = [](void *u) -> const char * { return E(u).lobby_url.c_str(); };
    t.set_lobby_server_url = [](void *u, const char *url) {
        E(u).log("set_lobby_server_url", S(url));
        E(u).lobby_url = S(url);
    };
    // With connect_succeeds off the attempt is still logged but connected keeps its value, so a
    // test can hold the launcher in the waiting state and set the field later.
    t.connect = [](void *u) {
        E(u).log("connect");
        if (E(u).connect_succeeds)
            E(u).connected = 1;
    };
    t.is_connected = [](void *u) -> int32_t { return E(u).connected; };
    t.pump = [](void *u) { E(u).log("pump"); };
    t.set_player_name = [](void *u, const char *n) { E(u).log("set_player_name", S(n)); };
    t.default_player_name = [](void *u) -> const char * { return text_or_null(E(u).default_name); };
    t.request_lobby_list = [](void *u) { E(u).log("request_lobby_list"); };
    t.lobby_count = [](void *u) -> int32_t { return (int32_t)E(u).lobbies.size(); };
    t.lobby_get = [](void *u, int32_t i, NetplayLobbyInfo *out) { return get_row(E(u).lobbies, i, out); };
    // Success hangs on primary_result, not on the text: a nonzero result with an empty address
    // returns 1 and an empty string. public_address below instead treats an empty string as
    // failure.
    t.primary_local_address = [](void *u, char *out, int32_t size) {
        return copy_out(E(u).primary_address, out, size, E(u).primary_result);
    };
    t.public_address = [](void *u, char *out, int32_t size) {
        return copy_out(E(u).public_ip, out, size, !E(u).public_ip.empty());
    };
    // The call is logged before the outcome is decided, so refused attempts count too. Name
    // "Room", a null address, an empty password, lan_only 1 and two players give
    // "Room|(null)||1|2". The settings argument is left out of the log.
    t.create_lobby = [](void *u, const char *name, const char *address, const char *password,
                        const RecompLauncherCSettings *, int32_t lan_only, int32_t max_players) -> int32_t {
        ScriptedEngine &e = E(u);
        e.log("create_lobby", S(name) + "|" + S(address) + "|" + S(password) + "|" + std::to_string(lan_only) + "|" +
                                  std::to_string(max_players));
        // Clearing enter_lobby_on_success gives a result of 0 without entry, for tests that raise
        // in_lobby themselves at a later moment. The members list is not filled here in either
        // case.
        if (e.create_result == 0 && e.enter_lobby_on_success)
            e.in_lobby = e.is_host = 1;
        return e.create_result;
    };
    t.join_lobby = [](void *u, const char *id, const char *password, const char *bind) -> int32_t {
        ScriptedEngine &e = E(u);
        e.log("join_lobby", S(id) + "|" + S(password) + "|" + S(bind));
        // The password check comes before join_result, so a mismatch returns -2 even when
        // join_result is 0, and in_lobby stays as it was. A null password is compared as "(null)"
        // and so fails against an ordinary password. An empty join_password turns the check off.
        if (!e.join_password.empty() && e.join_password != S(password))
            return -2;
        if (e.join_result == 0 && e.enter_lobby_on_success)
            e.in_lobby = 1;
        return e.join_result;
    };
    t.leave_lobby = [](void *u, int32_t) {
        E(u).log("leave_lobby");
        E(u).in_lobby = E(u).is_host = 0;
    };
    t.in_lobby = [](void *u) -> int32_t { return E(u).in_lobby; };
    t.is_host = [](void *u) -> int32_t { return E(u).is_host; };
    t.member_count = [](void *u) -> int32_t { return (int32_t)E(u).members.size(); };
    t.member_get = [](void *u, int32_t i, NetplayMember *out) { return get_row(E(u).members, i, out); };
    t.set_host_mods_complete = [](void *u, int32_t c) { E(u).log("set_host_mods_complete", std::to_string(c)); };
    t.start_match = [](void *u, const RecompLauncherCSettings *) -> int32_t {
        E(u).log("start_match");
        // Both conditions are needed. By default launch_ready_after_start is 0, so a successful
        // start leaves launch_ready alone and the test raises it when the match should begin.
        if (E(u).start_result == 0 && E(u).launch_ready_after_start)
            E(u).launch_ready = 1;
        return E(u).start_result;
    };
    t.room_size = [](void *u) -> int32_t { return E(u).room_size; };
    t.spectator_table_enabled = [](void *u) -> int32_t { return E(u).spectator_table; };
    t.spectator_slot_count = [](void *u) -> int32_t { return E(u).spectator_slots; };
    t.first_spectator_seat = [](void *u, int32_t) -> int32_t { return E(u).first_spectator_seat; };
    t.lobby_mods_unavailable = [](void *u) -> int32_t { return E(u).mods_unavailable; };
    t.launch_ready = [](void *u) -> int32_t { return E(u).launch_ready; };
    // Lowers launch_ready, so later polls stop announcing the same match. Reading the record
    // through session_record does not do this.
    t.session_record_taken = [](void *u) {
        E(u).log("session_record_taken");
        E(u).launch_ready = 0;
    };
    // The record is copied out even when session_ok is 0, so callers have to go by the return
    // value, not by the contents of *out.
    t.session_record = [](void *u, NetplaySessionRecord *out) -> int32_t {
        E(u).log("session_record");
        *out = E(u).session;
        return E(u).session_ok;
    };
    t.local_address_get = [](void *u, int32_t i, NetplayLocalAddress *out) { return get_row(E(u).addresses, i, out); };
    t.last_error = [](void *u) -> const char * { return E(u).last_error.c_str(); };
    t.clear_error = [](void *u) {
        // The log entry takes the text before it is cleared, so a test can tell which error was
        // dismissed.
        E(u).log("clear_error", E(u).last_error);
        E(u).last_error.clear();
    };
    t.set_input_delay = [](void *u, int32_t f) { E(u).log("set_input_delay", std::to_string(f)); };
    t.set_rollback = [](void *u, int32_t on) { E(u).log("set_rollback", std::to_string(on)); };
    t.set_prediction = [](void *u, int32_t f) { E(u).log("set_prediction", std::to_string(f)); };
    t.connecting = [](void *u) -> int32_t { return E(u).connecting; };
    t.link_lobbies_supported = [](void *u) -> int32_t { return E(u).link_supported; };
    t.lobby_type = [](void *u) -> int32_t { return E(u).lobby_type; };
    t.set_lobby_type = [](void *u, int32_t type) {
        E(u).log("set_lobby_type", std::to_string(type));
        E(u).lobby_type = type;
    };
    t.spectators_allowed = [](void *u) -> int32_t { return E(u).spectators; };
    t.set_spectators_allowed = [](void *u, int32_t on) {
        E(u).log("set_spectators_allowed", std::to_string(on));
        E(u).spectators = on;
    };
    t.lobby_chat_send = [](void *u, const char *text) -> int32_t {
        E(u).log("lobby_chat_send", S(text));
        return E(u).lobby_chat_send_result;
    };
    t.lobby_chat_count = [](void *u) -> int32_t { return (int32_t)E(u).lobby_chat.size(); };
    t.lobby_chat_get = [](void *u, int32_t i, NetplayChatLine *out) { return get_row(E(u).lobby_chat, i, out); };
    // Only logs and answers: members keeps its order and seats. A test that wants to show the new
    // seating edits the list itself. kick_member and take_seat work the same way.
    t.move_member = [](void *u, int32_t from, int32_t to) -> int32_t {
        E(u).log("move_member", std::to_string(from) + "|" + std::to_string(to));
        return E(u).move_result;
    };
    t.kick_member = [](void *u, int32_t seat) { E(u).log("kick_member", std::to_string(seat)); };
    t.take_seat = [](void *u, int32_t seat) -> int32_t {
        E(u).log("take_seat", std::to_string(seat));
        return E(u).take_seat_result;
    };
    // The answer covers only the sending of the request. Its progress is read from swap_status,
    // which the test moves by hand and clear_seat_swap_status sets back to 0.
    t.request_seat_swap = [](void *u, int32_t seat) -> int32_t {
        E(u).log("request_seat_swap", std::to_string(seat));
        return E(u).swap_request_result;
    };
    t.seat_swap_status = [](void *u) -> int32_t { return E(u).swap_status; };
    t.clear_seat_swap_status = [](void *u) {
        E(u).log("clear_seat_swap_status");
        E(u).swap_status = 0;
    };
    t.host_may_spectate = [](void *u) -> int32_t { return E(u).host_may_spectate; };
    t.report_memory_card = [](void *u, int32_t state, int32_t offer) {
        E(u).log("report_memory_card", std::to_string(state) + "|" + std::to_string(offer));
    };
    t.guest_cards_allowed = [](void *u) -> int32_t { return E(u).guest_cards_allowed; };
    t.set_guest_card_allowed = [](void *u, int32_t on) {
        E(u).log("set_guest_card_allowed", std::to_string(on));
        E(u).guest_cards_allowed = on;
    };
    t.report_local_ready = [](void *u, int32_t ready) { E(u).log("report_local_ready", std::to_string(ready)); };
    t.online_player_count = [](void *u) -> int32_t { return (int32_t)E(u).players.size(); };
    t.online_player_get = [](void *u, int32_t i, NetplayOnlinePlayer *out) { return get_row(E(u).players, i, out); };
    t.server_chat_send = [](void *u, const char *text) -> int32_t {
        E(u).log("server_chat_send", S(text));
        return E(u).server_chat_send_result;
    };
    t.server_chat_count = [](void *u) -> int32_t { return (int32_t)E(u).server_chat.size(); };
    t.server_chat_get = [](void *u, int32_t i, NetplayChatLine *out) { return get_row(E(u).server_chat, i, out); };
    // A query that is logged all the same, so tests can see which names were checked. The match is
    // exact, including letter case.
    t.name_rejected = [](void *u, const char *n) -> int32_t {
        E(u).log("name_rejected", S(n));
        return E(u).rejected_names.count(S(n)) ? 1 : 0;
    };
    t.sign_in_offered = [](void *u) -> int32_t { return E(u).sign_in_offered; };
    // Does not touch sign_in_state, so the test decides when the sign-in moves on.
    t.start_sign_in = [](void *u) -> int32_t {
        E(u).log("start_sign_in");
        return E(u).start_sign_in_result;
    };
    t.sign_in_state = [](void *u) -> int32_t { return E(u).sign_in_state; };
    t.account_name = [](void *u) -> const char * { return text_or_null(E(u).account_name); };
    t.account_handle = [](void *u) -> const char * { return text_or_null(E(u).account_handle); };
    t.sign_in_error = [](void *u) -> const char * { return text_or_null(E(u).sign_in_error); };
    // Resets only the state; account_name and account_handle go on returning their texts.
    t.sign_out = [](void *u) {
        E(u).log("sign_out");
        E(u).sign_in_state = 0;
    };
    t.display_name_rejected = [](void *u, const char *n) -> int32_t {
        E(u).log("display_name_rejected", S(n));
        return E(u).rejected_display_names.count(S(n)) ? 1 : 0;
    };
    t.report_messages = [](void *u, const char *const *ids, int32_t count, const char *reason,
                           const char *note) -> int32_t {
        // The count leads, so a reader can tell where the ids stop. Ids "m1" and "m2", reason
        // "spam" and a null note give "2|m1|m2|spam|(null)". With a count of 0 the ids pointer is
        // never read.
        std::string a = std::to_string(count);
        for (int32_t i = 0; i < count; ++i)
            a += "|" + S(ids[i]);
        E(u).log("report_messages", a + "|" + S(reason) + "|" + S(note));
        return E(u).report_result;
    };
    t.set_blocked_accounts = [](void *u, const char *text) { E(u).log("set_blocked_accounts", S(text)); };
    t.set_lobby_list_source = [](void *u, int32_t source) { E(u).log("set_lobby_list_source", std::to_string(source)); };
    t.automatch_available = [](void *u) -> int32_t { return E(u).automatch_available; };
    t.automatch_queue_count = [](void *u) -> int32_t { return (int32_t)E(u).queues.size(); };
    t.automatch_queue_get = [](void *u, int32_t i, NetplayQueueInfo *out) { return get_row(E(u).queues, i, out); };
    t.automatch_join = [](void *u, const char *id) -> int32_t {
        E(u).log("automatch_join", S(id));
        // Only an accepted join moves the state to 1; after a refusal it stays as it was.
        // automatch_leave brings it back to 0.
        if (E(u).automatch_join_result == 0)
            E(u).automatch_state = 1;
        return E(u).automatch_join_result;
    };
    t.automatch_leave = [](void *u) {
        E(u).log("automatch_leave");
        E(u).automatch_state = 0;
    };
    t.automatch_state = [](void *u) -> int32_t { return E(u).automatch_state; };
    t.automatch_queued_seconds = [](void *u) -> int32_t { return E(u).automatch_seconds; };
    t.automatch_waiting_count = [](void *u) -> int32_t { return E(u).automatch_waiting; };
    // Depends on offer_ok alone, whatever automatch_state says. Without an offer *out is left
    // untouched, unlike in session_record.
    t.automatch_offer = [](void *u, NetplayMatchOffer *out) -> int32_t {
        if (!E(u).offer_ok)
            return 0;
        *out = E(u).offer;
        return 1;
    };
    t.automatch_answer = [](void *u, int32_t accept) {
        E(u).log("automatch_answer", std::to_string(accept));
        // Any nonzero accept leads to state 3 and a refusal to 0. offer_ok is not cleared, so the
        // offer stays readable until the test withdraws it.
        E(u).automatch_state = accept ? 3 : 0;
    };
    t.automatch_error = [](void *u) -> const char * { return text_or_null(E(u).automatch_error); };
    // The answer is the same for all inputs; the log shows which combinations were asked for.
    t.room_size_for = [](void *u, int32_t lan, int32_t count) -> int32_t {
        E(u).log("room_size_for", std::to_string(lan) + "|" + std::to_string(count));
        return E(u).room_size_for;
    };
    t.set_max_players = [](void *u, int32_t n) -> int32_t {
        E(u).log("set_max_players", std::to_string(n));
        return E(u).set_max_players_result;
    };
    t.apply_launch_record = [](void *u, const char *record, char *error, int32_t size) -> int32_t {
        E(u).log("apply_launch_record", S(record));
        // The final 1 makes the copy happen whether or not the record is accepted. An empty
        // launch_record_error thus overwrites old text in the buffer with "", provided size is
        // positive.
        copy_out(E(u).launch_record_error, error, size, 1);
        return E(u).launch_record_result;
    };
    t.startup_switch_a = [](void *u, int32_t on) { E(u).log("startup_switch_a", std::to_string(on)); };
    t.relay_guests_linked = [](void *u, int32_t) -> int32_t {
        E(u).log("relay_guests_linked");
        return E(u).relay_linked;
    };
    t.startup_switch_b = [](void *u, int32_t on) { E(u).log("startup_switch_b", std::to_string(on)); };
    // Runs after the assignments above, so a slot it also sets would end up with its version.
    install_dialog_ops();
}

// Counts exact name matches since the last forget_calls; each comparison adds 0 or 1.
int ScriptedEngine::count(const std::string &name) const
{
    int n = 0;
    for (const ScriptedCall &c : calls)
        n += c.name == name;
    return n;
}

// Returns copies, so the result survives forget_calls. A call without arguments contributes an
// empty string, which keeps the size equal to count(name).
std::vector<std::string> ScriptedEngine::args(const std::string &name) const
{
    std::vector<std::string> out;
    for (const ScriptedCall &c : calls)
        if (c.name == name)
            out.push_back(c.args);
    return out;
}

// Searches from the newest call backwards. An empty result can also come from a call logged
// without arguments; count tells the two cases apart.
std::string ScriptedEngine::last(const std::string &name) const
{
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (it->name == name)
            return it->args;
    return "";
}

NetplayLobbyInfo scripted_lobby(const char *id, const char *name, int players, int capacity, int locked, int latency)
{
    NetplayLobbyInfo r;
    // Fields not set below read as zero instead of leftover stack bytes. The same step opens the
    // other record builders.
    std::memset(&r, 0, sizeof r);
    scripted_text(r.lobby_id, id);
    scripted_text(r.name, name);
    r.player_count = players;
    r.player_capacity = capacity;
    r.locked = locked;
    r.latency_ms = latency;
    scripted_text(r.country, "SE");
    return r;
}

// Lines built without a message_id share the default "m", so tests that tell messages apart by id
// must pass their own. The texts must not be null, since scripted_text hands them straight to
// strncpy.
NetplayChatLine scripted_line(const char *sender, const char *account, const char *text, uint32_t sequence,
                              int is_local, int is_system, const char *message_id)
{
    NetplayChatLine l;
    std::memset(&l, 0, sizeof l);
    scripted_text(l.sender, sender);
    scripted_text(l.sender_account, account);
    scripted_text(l.text, text);
    scripted_text(l.message_id, message_id);
    l.sequence = sequence;
    l.is_local = is_local;
    l.is_system = is_system;
    return l;
}

NetplayOnlinePlayer scripted_player(const char *name, const char *account, int is_local)
{
    NetplayOnlinePlayer p;
    std::memset(&p, 0, sizeof p);
    scripted_text(p.name, name);
    scripted_text(p.account_id, account);
    p.is_local = is_local;
    return p;
}

NetplayLocalAddress scripted_address(const char *address, const char *label)
{
    NetplayLocalAddress a;
    std::memset(&a, 0, sizeof a);
    scripted_text(a.address, address);
    scripted_text(a.label, label);
    return a;
}

// The seat is stored as given and is independent of the position in members: member_get looks rows
// up by index, so a list may have gaps or be out of seat order.
NetplayMember scripted_member(int seat, const char *name, int ready, int latency, int is_local, int is_host)
{
    NetplayMember r;
    std::memset(&r, 0, sizeof r);
    r.seat = seat;
    scripted_text(r.name, name);
    r.ready = ready;
    r.latency_ms = latency;
    r.is_local = is_local;
    r.is_host = is_host;
    return r;
}
