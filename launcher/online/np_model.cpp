// The online pages' model side: start-up defaults, the engine's error
// codes as messages, the block list push, the network settings file, the
// local addresses, connecting, joining, queueing and the hand-over of a
// settled match. Nothing here draws.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/online/moderation.h"
#include "launcher/online/netplay.h"
#include "launcher/online/udp_ports.h"
#include "launcher/ui/launcher_commit.h"
#include "platform/clock.h"
#include "platform/file.h"

namespace {

const char *T(const char *s) { return launcher_i18n_text(s); }

// Nanoseconds to seconds, so 1,500,000,000 becomes 1.5.
double system_now() { return (double)platform_clock_ns() / 1e9; }
// np_now reads the time through this pointer, so np_set_clock can replace the source for all its
// callers.
double (*s_clock)() = system_now;

// The block list as last pushed during the current connection.
constexpr size_t kBlockTextBytes = 10496;
// Compared with the current list in np_push_blocks, and cleared by np_session_reset together with
// the flag below.
char s_last_blocks[kBlockTextBytes];
bool s_was_connected = false;

template <size_t N>
void cut(char (&field)[N])
{
    field[N - 1] = '\0';
}

// Translates the text itself, so callers pass the untranslated wording.
void status(LauncherModel *m, const char *text) { launcher_copy_text(m->status_line, sizeof m->status_line, T(text)); }

bool starts_with(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Without a player name the result is empty, and np_create_lobby then falls back to its own fixed
// name.
void lobby_name_default(char *out, size_t cap, const char *player)
{
    if (player && player[0])
        std::snprintf(out, cap, "%s's Lobby", player);
    else
        out[0] = '\0';
}

// A port text that is a decimal number from 1 to 65535.
bool port_ok(const char *s)
{
    // At most five characters means the value never exceeds 99999, so the sum below cannot
    // overflow.
    if (!s || !s[0] || std::strlen(s) > 5)
        return false;
    long v = 0;
    for (const char *p = s; *p; ++p) {
        // Digits only: signs, spaces and decimal points are refused. Leading zeros pass, so "0080"
        // counts as 80, while "65536" fails the range test at the end.
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
    }
    return v >= 1 && v <= 65535;
}

}  // namespace

bool np_port_text_ok(const char *text) { return port_ok(text); }

double np_now() { return s_clock(); }
// Null puts the system clock back.
void np_set_clock(double (*now)()) { s_clock = now ? now : system_now; }

// Gives null when online play is off, even if a table is stored, so callers need to test only this
// one pointer.
const RecompLauncherCNetplayCallbacks *np_table(const LauncherModel *m)
{
    return m && m->netplay ? m->np.table : nullptr;
}

// These overloads run on a record after an engine callback has filled it and before its text is
// read. A text field added to one of the records needs its line here.
void np_terminate(NetplayLobbyInfo *r)
{
    cut(r->lobby_id);
    cut(r->name);
    cut(r->country);
}
void np_terminate(NetplayOnlinePlayer *r)
{
    cut(r->name);
    cut(r->account_id);
    cut(r->country);
    cut(r->lobby_name);
}
void np_terminate(NetplayChatLine *r)
{
    cut(r->sender);
    cut(r->message_id);
    cut(r->sender_account);
    cut(r->text);
}
void np_terminate(NetplayLocalAddress *r)
{
    cut(r->address);
    cut(r->label);
}
void np_terminate(NetplayQueueInfo *r)
{
    cut(r->queue_id);
    cut(r->title);
    cut(r->description);
    cut(r->release);
}
void np_terminate(NetplayMatchOffer *r)
{
    cut(r->opponent);
    cut(r->handle);
    cut(r->country);
    cut(r->queue);
}

// Turns the engine's count into a usable loop bound: -5 becomes 0, and anything above kNpMaxRows
// becomes kNpMaxRows.
int np_count(const RecompLauncherCNetplayCallbacks *t, int32_t (*count)(void *))
{
    if (!t || !count)
        return 0;
    const int32_t n = count(t->user);
    return n < 0 ? 0 : (n > kNpMaxRows ? kNpMaxRows : n);
}

// Copies the engine's text into the caller's buffer, so the caller does not hold on to the
// engine's pointer. It returns that buffer for use inside an expression.
const char *np_text(const RecompLauncherCNetplayCallbacks *t, const char *(*get)(void *), char *out, size_t cap)
{
    launcher_copy_text(out, cap, t && get ? get(t->user) : nullptr);
    return out;
}

void np_model_init(LauncherModel *m)
{
    LauncherNetplayState &np = m->np;
    // Set first, because np_table further down returns this field.
    np.table = m->netplay && m->game_info
                   ? static_cast<const RecompLauncherCNetplayCallbacks *>(m->game_info->netplay_callbacks)
                   : nullptr;
    np.mode = 1;
    // Any negative index means that no lobby is selected; the join functions test for it.
    np.selected_lobby = -1;
    launcher_copy_text(np.port, sizeof np.port, "7777");
    // A placeholder that stays until a saved address is read or np_refresh_host_ip finds one.
    launcher_copy_text(np.advertised_ip, sizeof np.advertised_ip, "Detecting...");
    launcher_copy_text(np.direct_host, sizeof np.direct_host, "127.0.0.1");
    launcher_copy_text(np.direct_port, sizeof np.direct_port, "7777");
    np.input_delay = 6;
    np.prediction = 10;
    np.rollback = 1;
    np.host_room_size = 2;
    np.room_size = 2;
    if (const RecompLauncherCNetplayCallbacks *t = np_table(m)) {
        np_text(t, t->lobby_server_url, np.lobby_url, sizeof np.lobby_url);
        // The engine's default name is used only if the settings hold none, so a saved name is
        // kept.
        if (!m->settings.player_name[0])
            np_text(t, t->default_player_name, m->settings.player_name, sizeof m->settings.player_name);
    }
    // Comes after the player name is settled because it is built from it: "Ann" gives "Ann's
    // Lobby".
    lobby_name_default(np.host_lobby_name, sizeof np.host_lobby_name, m->settings.player_name);
}

// Besides the pages' own state this forgets the last pushed block list, so the next push while
// connected sends it even if it has not changed.
void np_session_reset()
{
    extern void np_pages_reset();
    np_pages_reset();
    s_last_blocks[0] = '\0';
    s_was_connected = false;
}

// ---- Launcher-core functions of online play.

int launcher_model_netplay_room_max_players(LauncherModel *m, int lan)
{
    if (!m)
        return 2;
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    const int count = m->game_info ? m->game_info->max_players : 0;
    // The engine is asked first and gets lan as 0 or 1 and a player count that is never negative.
    const int32_t asked = t && t->room_size_for ? t->room_size_for(t->user, lan ? 1 : 0, count > 0 ? count : 0) : 0;
    // An answer of 0 or 1 counts as no answer, and the game's own count decides.
    if (asked > 1)
        return asked > 8 ? 8 : asked;
    if (count <= 0)
        return 2;
    // The result always lies between 2 and 8. Without an answer from the engine, a game count of 0
    // or 1 gives 2, 4 gives 4 and 12 gives 8.
    return count == 1 ? 2 : (count > 8 ? 8 : count);
}

// Returns untranslated literals that the caller must not free, or null for a code that is not
// about relaying, which tells the caller to look elsewhere.
const char *launcher_model_relay_error_text(const char *code, int guests_linked)
{
    if (!code || !code[0])
        return nullptr;
    if (!std::strcmp(code, "ice_not_connected"))
        return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
               "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the "
               "host.";
    if (!std::strcmp(code, "host_relay_unproven"))
        return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
               "connected, then press Play again.";
    if (!std::strcmp(code, "host_relay_spectators"))
        return "A match carried by the host can't include spectators. Remove them and press Play again.";
    // The only code whose text depends on guests_linked.
    if (!std::strcmp(code, "relay_unavailable"))
        return guests_linked ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each "
                               "seat to show connected and remove any spectators."
                             : "Couldn't start through the host. A guest can't reach your port, or no public endpoint "
                               "was found. Check port forwarding/UPnP and remove any spectators.";
    return nullptr;
}

bool launcher_model_netplay_disc_ok(LauncherModel *m)
{
    if (!m || !m->netplay)
        return false;
    // Only a profile with disc media has conditions: a file was chosen, its verdict is 1 or 2, and
    // the track layout is fine. Other games pass as soon as online play is on.
    if (m->profile && m->profile->disc_media)
        return m->game_file_chosen && (m->disc_verdict == 1 || m->disc_verdict == 2) && m->disc_track_layout_ok;
    return true;
}

// ---- Error codes.

namespace {

// Pairs an engine code with its untranslated message; status() translates it when it is shown.
struct CodeText {
    const char *code;
    const char *text;
};

// Holds the codes that need nothing more than a status line. Those that also open a dialog or
// fetch a reason are handled in np_ingest_last_error.
const CodeText kCodeTexts[] = {
    {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
    {"need_players", "Need two players before starting."},
    {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or update the lobby server."},
    {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
    {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
    {"local_not_ready", "Cannot start yet: select your copy of the game first."},
    {"peer_needs_files",
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
    {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
};

}  // namespace

// Turns the engine's last error into a message once and then clears it. The special codes come
// first, then the relay texts, then the table, and an unknown code is shown as it is.
void np_ingest_last_error(LauncherModel *m, const RecompLauncherCNetplayCallbacks *t)
{
    if (!m || !m->netplay || !t || !t->last_error)
        return;
    // A copy, because further engine calls follow before the code is used for the last time.
    char code[128];
    np_text(t, t->last_error, code, sizeof code);
    if (!code[0])
        return;
    LauncherNetplayState &np = m->np;
    const char *relay = nullptr;
    // The first call only finds out whether this is a relay code. The engine is asked about linked
    // guests just for those, and the second call picks the final text.
    if (launcher_model_relay_error_text(code, 0))
        relay = launcher_model_relay_error_text(code, t->relay_guests_linked ? t->relay_guests_linked(t->user, 0) : 0);
    const char *fixed = nullptr;
    for (const CodeText &c : kCodeTexts)
        if (!std::strcmp(code, c.code))
            fixed = c.text;
    if (!std::strcmp(code, "name_rejected")) {
        launcher_copy_text(np.player_error, sizeof np.player_error,
                           T("That name can't be used. Please pick another one."));
        // Emptying the refused name also stops np_connect_and_list from sending it again, since
        // that function sends only a name that is not empty.
        m->settings.player_name[0] = '\0';
        np.player_edit[0] = '\0';
        np.player_open = 1;
        np.player_auto_opened = 1;
    } else if (!std::strcmp(code, "lobby_name_rejected")) {
        launcher_copy_text(np.host_name_error, sizeof np.host_name_error,
                           T("That lobby name can't be used. Please rename the lobby."));
        np.host_open = 1;
    } else if (relay) {
        status(m, relay);
    } else if (fixed) {
        status(m, fixed);
    } else if (!std::strcmp(code, "cooldown")) {
        // The reason comes from a separate engine text, with a fixed phrase when that is empty.
        char why[128];
        np_text(t, t->automatch_error, why, sizeof why);
        std::snprintf(m->status_line, sizeof m->status_line, T("Matchmaking: %s"),
                      why[0] ? why : T("Cooldown For Declining"));
    } else {
        std::snprintf(m->status_line, sizeof m->status_line, T("Lobby error: %s"), code);
    }
    // Done last. If the code stayed in place, the next call would handle it again and reopen the
    // name or host dialog.
    if (t->clear_error)
        t->clear_error(t->user);
}

// ---- Block list.

void np_push_blocks(LauncherModel *m)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t || !t->set_blocked_accounts)
        return;
    // Going offline only clears the flag. The first call after reconnecting then sends the list
    // again, even if its text is the same as before.
    if (!(t->is_connected && t->is_connected(t->user))) {
        s_was_connected = false;
        return;
    }
    // Static keeps a buffer of about ten kilobytes off the stack. It has the same size as
    // s_last_blocks, which lets the copy below take the whole buffer.
    static char text[kBlockTextBytes];
    recomp_moderation_blocked_list(text, sizeof text);
    text[sizeof text - 1] = '\0';
    // Sends on the first call of a connection and whenever the text changes; calls in between cost
    // only a comparison.
    if (!s_was_connected || std::strcmp(text, s_last_blocks) != 0) {
        t->set_blocked_accounts(t->user, text);
        std::memcpy(s_last_blocks, text, sizeof text);
    }
    s_was_connected = true;
}

// ---- Network settings file.

void np_save_network_settings(const LauncherModel *m)
{
    if (!m)
        return;
    const LauncherNetplayState &np = m->np;
    ::mkdir("saves", 0777);
    ::mkdir("saves/netplay", 0777);
    // The mkdir results are ignored because a directory that already exists also makes it fail. If
    // the directory cannot be used, opening the file fails here and nothing is saved.
    std::FILE *f = std::fopen(kNpNetworkSettingsPath, "wb");
    if (!f)
        return;
    std::fprintf(f, "lobby_url=%s\n", np.lobby_url);
    // The address that was picked comes before the one merely shown.
    std::fprintf(f, "preferred_ip=%s\n", np.chosen_ip[0] ? np.chosen_ip : np.advertised_ip);
    std::fprintf(f, "preferred_port=%s\n", np.port);
    std::fclose(f);
}

// Returns 1 once the file could be opened, even if no line in it was recognised, and 0 otherwise.
// Keys that are absent leave the model's values as they were.
int np_read_network_settings(LauncherModel *m)
{
    std::FILE *f = m ? platform_fopen_regular(kNpNetworkSettingsPath) : nullptr;
    if (!f)
        return 0;
    LauncherNetplayState &np = m->np;
    char line[320];
    while (std::fgets(line, sizeof line, f)) {
        // Removes the line feed and then a carriage return, so files with either line ending work.
        // With nothing to remove, strcspn gives the length and the terminator is just written
        // again.
        line[std::strcspn(line, "\n")] = '\0';
        line[std::strcspn(line, "\r")] = '\0';
        char *eq = std::strchr(line, '=');
        // A line without "=" or with nothing after it is skipped, so an empty value does not erase
        // a default.
        if (!eq || !eq[1])
            continue;
        *eq = '\0';
        // Only the first "=" separates, so a value may itself contain one: "lobby_url=a=b" yields
        // "a=b".
        const char *value = eq + 1;
        if (!std::strcmp(line, "lobby_url")) {
            launcher_copy_text(np.lobby_url, sizeof np.lobby_url, value);
        } else if (!std::strcmp(line, "preferred_ip")) {
            // Stored as the chosen address too, which makes np_refresh_host_ip prefer it if this
            // machine still has it.
            launcher_copy_text(np.advertised_ip, sizeof np.advertised_ip, value);
            launcher_copy_text(np.chosen_ip, sizeof np.chosen_ip, value);
        } else if (!std::strcmp(line, "preferred_port")) {
            launcher_copy_text(np.port, sizeof np.port, value);
        }
    }
    std::fclose(f);
    return 1;
}

// ---- Local addresses.

void np_refresh_host_ip(LauncherModel *m)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t)
        return;
    LauncherNetplayState &np = m->np;
    np.address_count = 0;
    // At most eight addresses are asked for, which also limits the entries added below. A failed
    // read ends the list, while an empty or repeated address is only skipped.
    for (int i = 0; i < 8 && t->local_address_get; ++i) {
        NetplayLocalAddress a;
        std::memset(&a, 0, sizeof a);
        if (!t->local_address_get(t->user, i, &a))
            break;
        np_terminate(&a);
        if (!a.address[0])
            continue;
        bool listed = false;
        for (int k = 0; k < np.address_count; ++k)
            listed = listed || !std::strcmp(np.addresses[k].address, a.address);
        if (listed)
            continue;
        NetplayAddressEntry &e = np.addresses[np.address_count++];
        launcher_copy_text(e.address, sizeof e.address, a.address);
        launcher_copy_text(e.label, sizeof e.label, a.label);
    }
    if (np.address_count == 0) {
        if (!t->primary_local_address) {
            launcher_copy_text(np.advertised_ip, sizeof np.advertised_ip, "Unavailable");
            return;
        }
        char primary[64] = {};
        // Nonzero means success here. An empty text is still not accepted as an address.
        if (t->primary_local_address(t->user, primary, (int32_t)sizeof primary)) {
            primary[sizeof primary - 1] = '\0';
            if (primary[0]) {
                NetplayAddressEntry &e = np.addresses[np.address_count++];
                launcher_copy_text(e.address, sizeof e.address, primary);
                launcher_copy_text(e.label, sizeof e.label, "Local network");
            }
        }
    }
    if (np.address_count == 0) {
        // chosen_ip is left alone, so the earlier choice can be found again by a later refresh.
        launcher_copy_text(np.advertised_ip, sizeof np.advertised_ip, "Unavailable");
        return;
    }
    // The earlier choice is looked up by its text, since its position may have changed. If it is
    // gone, pick stays 0 and the first entry becomes the new choice.
    const char *want = np.chosen_ip[0] ? np.chosen_ip : np.advertised_ip;
    int pick = 0;
    for (int k = 0; k < np.address_count; ++k)
        if (!std::strcmp(np.addresses[k].address, want)) {
            pick = k;
            break;
        }
    char chosen[64];
    launcher_copy_text(chosen, sizeof chosen, np.addresses[pick].address);
    launcher_copy_text(np.advertised_ip, sizeof np.advertised_ip, chosen);
    launcher_copy_text(np.chosen_ip, sizeof np.chosen_ip, chosen);
}

// ---- Connecting, names.

void np_connect_and_list(LauncherModel *m)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t)
        return;
    // The name is handed over before connect is called, and only if there is one.
    if (t->set_player_name && m->settings.player_name[0])
        t->set_player_name(t->user, m->settings.player_name);
    const bool connected = t->is_connected && t->is_connected(t->user);
    const bool busy = t->connecting && t->connecting(t->user);
    // Connects only when there is neither a connection nor an attempt under way, so repeated calls
    // do not start another.
    if (!connected && !busy && t->connect)
        t->connect(t->user);
    if (t->request_lobby_list) {
        t->request_lobby_list(t->user);
        m->entered_online = 1;
    }
    // `connected` was read before connect was called, so the call that starts a connection also
    // shows this text.
    if (!connected)
        status(m, "Connecting to lobby server\xE2\x80\xA6");
}

const char *np_effective_name(LauncherModel *m)
{
    // The returned pointer may refer to this buffer, which the next call can overwrite, or to the
    // settings. Callers that keep the name must copy it.
    static char s_account[64];
    if (!m)
        return "";
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    // State 2 is the only one in which the account's name is used, and only if it is not empty;
    // otherwise the name from the settings applies.
    if (t && t->sign_in_state && t->sign_in_state(t->user) == 2) {
        np_text(t, t->account_name, s_account, sizeof s_account);
        if (s_account[0])
            return s_account;
    }
    return m->settings.player_name;
}

// ---- Joining.

namespace {

// Prepares the guest's bind address and joins; INT32_MIN when no bind
// address could be had (the status line then says so).
int32_t join_target(LauncherModel *m, const RecompLauncherCNetplayCallbacks *t, const char *target,
                    const char *password)
{
    char bind[64];
    // Runs before every join, as the engine is given the local bind address together with the
    // target.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        status(m, "No free UDP port near 7778. Try again.");
        // A value apart from the engine's codes that the callers test. They return without a
        // message of their own, which keeps the one set here.
        return INT32_MIN;
    }
    return t->join_lobby(t->user, target, password ? password : "", bind);
}

// The room after a join: LAN or not, its host address and its seats.
void joined(LauncherModel *m, const char *lobby_id, int capacity)
{
    LauncherNetplayState &np = m->np;
    // The prefix marks a direct lobby, and the 4 below is its length: "lan:host:7777" leaves
    // "host:7777".
    if (starts_with(lobby_id, "lan:")) {
        np.is_lan = 1;
        launcher_copy_text(np.lan_host, sizeof np.lan_host, lobby_id + 4);
    } else {
        np.is_lan = 0;
        np.lan_host[0] = '\0';
    }
    // A capacity of 0 or 1 is taken as unknown. is_lan has to be set by now, because the fallback
    // depends on it.
    np.room_size = capacity > 1 ? capacity : launcher_model_netplay_room_max_players(m, np.is_lan);
}

// Reads the selected row afresh, so a lobby that has left the list is noticed before a join is
// tried.
bool fetch_selected(LauncherModel *m, const RecompLauncherCNetplayCallbacks *t, NetplayLobbyInfo *row)
{
    std::memset(row, 0, sizeof *row);
    if (m->np.selected_lobby < 0 || !t->lobby_get || !t->lobby_get(t->user, m->np.selected_lobby, row))
        return false;
    np_terminate(row);
    return true;
}

}  // namespace

void np_join_selected(LauncherModel *m)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t)
        return;
    if (m->np.selected_lobby < 0) {
        status(m, "Select a lobby from the server list.");
        return;
    }
    NetplayLobbyInfo row;
    if (!fetch_selected(m, t, &row)) {
        status(m, "Selected lobby is no longer available.");
        return;
    }
    // A locked lobby is not joined here. The password dialog opens with an empty field, and
    // np_join_with_password takes over from there.
    if (row.locked) {
        m->np.join_password[0] = '\0';
        m->np.join_open = 1;
        return;
    }
    if (!t->join_lobby)
        return;
    const int32_t r = join_target(m, t, row.lobby_id, "");
    if (r == INT32_MIN)
        return;
    // -3 means that nothing answered as a direct lobby. Any other nonzero result gets the general
    // text, and only 0 sets up the room.
    if (r == -3)
        status(m, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    else if (r != 0)
        status(m, "Could not join lobby.");
    else
        joined(m, row.lobby_id, row.player_capacity);
}

// The Join Lobby dialog's Join: true once joined (the dialog then closes).
bool np_join_with_password(LauncherModel *m)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    NetplayLobbyInfo row;
    // The row is fetched again because the list may have changed while the dialog was open.
    if (!t || !t->join_lobby || !fetch_selected(m, t, &row))
        return false;
    const int32_t r = join_target(m, t, row.lobby_id, m->np.join_password);
    if (r == INT32_MIN)
        return false;
    if (r == -2)
        status(m, "Incorrect password.");
    else if (r == -3)
        status(m, "No LAN/Direct IP lobby at that address.");
    else if (r != 0)
        status(m, "Could not join lobby.");
    // A failure leaves its message and the dialog in place; only a join goes on to set up the room
    // and clear the status line.
    if (r != 0)
        return false;
    joined(m, row.lobby_id, row.player_capacity);
    m->status_line[0] = '\0';
    return true;
}

// The Join Direct dialog's Join Direct: true once joined.
bool np_join_direct(LauncherModel *m)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t || !t->join_lobby)
        return false;
    LauncherNetplayState &np = m->np;
    char target[96];
    // Empty fields fall back to this machine and port 7777. The prefix gives the target the form
    // of a direct lobby id.
    std::snprintf(target, sizeof target, "lan:%s:%s", np.direct_host[0] ? np.direct_host : "127.0.0.1",
                  np.direct_port[0] ? np.direct_port : "7777");
    const int32_t r = join_target(m, t, target, np.join_password);
    if (r == INT32_MIN)
        return false;
    if (r == -2)
        status(m, "Incorrect password.");
    else if (r == -3)
        status(m, "No response from that IP:port. Check the host is in the LAN waiting room, UDP is forwarded, and "
                  "the firewall allows the game port.");
    else if (r != 0)
        status(m, "Could not join lobby.");
    if (r != 0)
        return false;
    np.is_lan = 1;
    // Skips the "lan:" prefix, so the stored host contains the defaults that were really used and
    // not the empty fields.
    launcher_copy_text(np.lan_host, sizeof np.lan_host, target + 4);
    np.room_size = launcher_model_netplay_room_max_players(m, 1);
    m->status_line[0] = '\0';
    return true;
}

// The Host Lobby dialog's Create Lobby once its checks passed: the status
// text of a failure into `out` (empty: created, the dialog closes).
void np_create_lobby(LauncherModel *m, char *out, size_t cap)
{
    out[0] = '\0';
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t || !t->create_lobby)
        return;
    LauncherNetplayState &np = m->np;
    // Makes sure a connection is at least being tried before the lobby is created.
    np_connect_and_list(m);
    char address[96];
    std::snprintf(address, sizeof address, "%s:%s", np.advertised_ip[0] ? np.advertised_ip : "127.0.0.1",
                  np.port[0] ? np.port : "7777");
    const int p = launcher_endpoint_port(address);
    const int f = launcher_udp_find_free_port(p, 32);
    // A negative f means no port was found. If f differs from p, the address is rewritten: when
    // 7777 is taken and 7779 is found, the lobby is created on 7779.
    if (f < 0 || (f != p && launcher_endpoint_set_port(address, sizeof address, f) != 0)) {
        std::snprintf(out, cap, T("No free UDP port near %s. Try again."), np.port);
        return;
    }
    const char *name = np.host_lobby_name[0] ? np.host_lobby_name : "Netplay Lobby";
    // Limited to 2 through 8 first and then to what the game allows. A wish for 12 in a game for 4
    // becomes 8 and then 4, and the dialog's value is updated to match.
    int size = np.host_room_size < 2 ? 2 : (np.host_room_size > 8 ? 8 : np.host_room_size);
    const int max = launcher_model_netplay_room_max_players(m, 0);
    size = size < max ? size : max;
    np.host_room_size = size;
    // Rollback, prediction and input delay are set before create_lobby is called.
    if (t->set_rollback)
        t->set_rollback(t->user, np.rollback);
    if (t->set_prediction)
        t->set_prediction(t->user, np.prediction);
    if (t->set_input_delay)
        t->set_input_delay(t->user, np.input_delay);
    const int32_t r = t->create_lobby(t->user, name, address, np.host_password, &m->settings, 0, size);
    if (r == -4) {
        std::snprintf(out, cap, T("No free UDP port near %s. Try again."), np.port);
        return;
    }
    if (r != 0) {
        launcher_copy_text(out, cap, T("Could not create lobby."));
        return;
    }
    // Written back only after success, so a failed attempt leaves the port the player typed. The
    // last colon separates the port from the host.
    const char *colon = std::strrchr(address, ':');
    launcher_copy_text(np.port, sizeof np.port, colon ? colon + 1 : address);
    launcher_copy_text(np.lan_host, sizeof np.lan_host, address);
    launcher_copy_text(np.chosen_ip, sizeof np.chosen_ip, np.advertised_ip);
    // Has to follow the assignments above, because it writes the port and the chosen address from
    // those fields.
    np_save_network_settings(m);
    np.room_size = size;
    // Without a server connection at this moment the room counts as a LAN room.
    np.is_lan = !(t->is_connected && t->is_connected(t->user));
    np.host_open = 0;
}

// ---- Automatch.

void np_automatch_queue(LauncherModel *m, const char *queue_id)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t || !t->automatch_join)
        return;
    if (t->automatch_join(t->user, queue_id ? queue_id : "") != 0) {
        char why[160];
        np_text(t, t->automatch_error, why, sizeof why);
        // The engine's own reason is preferred, and the fixed text stands in when it is empty.
        status(m, why[0] ? why : "Could not join the automatch queue.");
    } else {
        m->status_line[0] = '\0';
    }
}

// ---- Launch.

namespace {

// The settled session into the settings record's netplay block.
void copy_session(RecompLauncherCSettings *settings, const NetplaySessionRecord &rec)
{
    // Copies the record as raw bytes over the settings fields that begin at net_request. Those
    // fields must match NetplaySessionRecord in order, type and size, so a change to one structure
    // has to be made in the other.
    std::memcpy(reinterpret_cast<unsigned char *>(settings) + offsetof(RecompLauncherCSettings, net_request), &rec,
                sizeof rec);
}

}  // namespace

// Returns 0 when a settled session was obtained from the record text and 1 in all other cases. A
// refusal's reason goes to stderr, as there is no model here to show it.
int np_take_launch_record(RecompLauncherCSettings *settings, const RecompLauncherCGameInfo *info, const char *record)
{
    const RecompLauncherCNetplayCallbacks *t =
        info && info->netplay_enabled ? static_cast<const RecompLauncherCNetplayCallbacks *>(info->netplay_callbacks)
                                      : nullptr;
    if (!t || !t->apply_launch_record)
        return 1;
    char error[512] = {};
    if (t->apply_launch_record(t->user, record ? record : "", error, (int32_t)sizeof error) != 0) {
        error[sizeof error - 1] = '\0';
        std::fprintf(stderr, "netplay: launch record refused: %s\n", error[0] ? error : "(no reason)");
        return 1;
    }
    NetplaySessionRecord rec;
    std::memset(&rec, 0, sizeof rec);
    // A record with settled at 0 is not final yet and is not used.
    if (!t->session_record || !t->session_record(t->user, &rec) || rec.settled == 0)
        return 1;
    // Settings may be null; the session is then still marked as taken and counts as a success.
    if (settings)
        copy_session(settings, rec);
    // Told only after the copy, so the engine learns that the record was taken when its contents
    // are already stored.
    if (t->session_record_taken)
        t->session_record_taken(t->user);
    return 0;
}

// Does nothing until the engine has a settled record, so it can be called repeatedly while
// waiting. Then it checks the game file, applies the lobby's mods, stores the session and finally
// asks for play.
void np_try_launch(LauncherModel *m)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t || !t->session_record)
        return;
    NetplaySessionRecord rec;
    std::memset(&rec, 0, sizeof rec);
    if (!t->session_record(t->user, &rec) || rec.settled == 0)
        return;
    const char *noun = m->media_noun && m->media_noun[0] ? m->media_noun : "ROM";
    if (!launcher_model_can_launch(m)) {
        std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", noun);
        std::snprintf(m->status_line, sizeof m->status_line, T("Cannot start: select your %s first."), noun);
        // The record is marked as taken on this refusal too.
        if (t->session_record_taken)
            t->session_record_taken(t->user);
        return;
    }
    const RecompLauncherCModProvider *p = m->mod_provider;
    // Runs before the session is copied, so mods that cannot be applied leave the settings and the
    // action unchanged. A provider without this callback has nothing to apply and the launch goes
    // on.
    if (p && p->commit_netplay && !p->commit_netplay(p->context, launcher_model_rom_path(m))) {
        launcher_commit_error_text(p, m->mod_message, sizeof m->mod_message);
        // The provider's reason has been put into mod_message, which the Lobby Mods dialog shows
        // as well; a general text covers an empty one.
        std::snprintf(m->status_line, sizeof m->status_line, T("Cannot start: %s"),
                      m->mod_message[0] ? m->mod_message : T("this lobby's mods could not be applied on this machine."));
        return;
    }
    copy_session(&m->settings, rec);
    if (t->session_record_taken)
        t->session_record_taken(t->user);
    // Set last, when the mods are applied and the session is already in the settings.
    m->action = LAUNCHER_ACTION_PLAY;
}
