// The lobby room's snapshot, PLAY gate and start sequence.
#include "launcher/online/np_lobby.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/online/netplay.h"
#include "launcher/online/np_mod_files.h"

namespace {

const char *T(const char *s) { return launcher_i18n_text(s); }

// The width is deduced from the array itself, so it cannot be given wrongly, and a plain pointer
// does not compile.
template <size_t N>
void cut(char (&field)[N])
{
    field[N - 1] = '\0';
}

// Appends ", " (after the first entry) and text to the list held in out,
// as far as it fits.
void append(char *out, size_t cap, const std::string &text)
{
    // The joined list is built in a separate string first, so out is not read while it is being
    // rewritten. "Ann" and then "Bo" gives "Ann, Bo".
    std::string list(out);
    if (!list.empty())
        list += ", ";
    list += text;
    launcher_copy_text(out, cap, list.c_str());
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void np_terminate(NetplayMember *r)
{
    cut(r->name);
    cut(r->account_id);
    cut(r->country);
    cut(r->missing_files);
}

void np_lobby_snapshot(LauncherModel *m, const RecompLauncherCNetplayCallbacks *t, LobbySnapshot *s)
{
    // Callers may read the snapshot even without a table: zero occupied seats make
    // np_lobby_play_blocker report that players are missing.
    std::memset(s, 0, sizeof *s);
    if (!m || !t)
        return;
    s->is_host = t->is_host && t->is_host(t->user);
    const int n = t->member_get ? np_count(t, t->member_count) : 0;

    // An answer above 1 wins, is capped at 8 and is remembered in the model. Otherwise the
    // remembered size is used, then the game's maximum, and at least 2. An answer of 12 gives 8;
    // an answer of 0 with 4 remembered gives 4.
    const int32_t asked = t->room_size ? t->room_size(t->user) : 0;
    if (asked > 1) {
        s->room_size = asked > 8 ? 8 : asked;
        m->np.room_size = s->room_size;
    } else {
        int size = m->np.room_size;
        if (size < 1)
            size = launcher_model_netplay_room_max_players(m, m->np.is_lan);
        s->room_size = size > 1 ? (size > 8 ? 8 : size) : 2;
    }

    if (t->spectator_table_enabled && t->spectator_table_enabled(t->user)) {
        if (t->spectator_slot_count)
            s->spectator_slots = clamp(t->spectator_slot_count(t->user), 0, 4);
        s->first_spectator_seat = t->first_spectator_seat ? t->first_spectator_seat(t->user, 0) : 0;
        // Seat 0 belongs to a player, so a first spectator seat below 1 cannot be right and leaves
        // the room without spectator slots.
        if (s->first_spectator_seat < 1)
            s->spectator_slots = 0;
    }

    // Members are stored by seat, not by list position, and seats outside the tables are dropped.
    // With the first spectator seat at 8, a spectator in seat 9 lands in position 1.
    for (int i = 0; i < n; ++i) {
        NetplayMember r;
        std::memset(&r, 0, sizeof r);
        if (!t->member_get(t->user, i, &r))
            continue;
        np_terminate(&r);
        if (r.spectator) {
            const int pos = r.seat - s->first_spectator_seat;
            if (pos >= 0 && pos < s->spectator_slots) {
                s->spectators[pos] = r;
                s->spectator_occupied[pos] = r.name[0] != '\0';
            }
        } else if (r.seat >= 0 && r.seat < 8) {
            s->players[r.seat] = r;
            s->occupied[r.seat] = r.name[0] != '\0';
        }
    }

    // Only seats below the room size count. The host is counted as present but skipped after that,
    // so the host is never listed as waiting.
    for (int seat = 0; seat < s->room_size; ++seat) {
        if (!s->occupied[seat])
            continue;
        ++s->occupied_count;
        const NetplayMember &p = s->players[seat];
        if (p.is_host)
            continue;
        // A member lacking a whole mod is treated as waiting below instead. The local player is
        // left out because the local files are looked up separately further down.
        if (p.mods_known && !p.is_local && p.missing_mods == 0 && p.missing_mod_files > 0) {
            append(s->players_missing_files_text, sizeof s->players_missing_files_text,
                   std::string(p.name) + " (" + lobby_files_labels(m, p.missing_files) + ")");
            ++s->players_missing_files;
        }
        if (!p.ready || (p.mods_known && p.missing_mods > 0)) {
            ++s->waiting_count;
            append(s->waiting_names, sizeof s->waiting_names, p.name);
        }
    }

    // The count is of files but the text names packages: three files from two packages give 3 and
    // two names.
    const std::vector<LobbyMissingFile> missing = lobby_local_missing_files(m, t);
    s->local_missing_files = (int)missing.size();
    std::vector<std::string> packages;  // each package named once
    for (const LobbyMissingFile &f : missing)
        if (std::find(packages.begin(), packages.end(), f.package_name) == packages.end()) {
            packages.push_back(f.package_name);
            append(s->local_missing_files_text, sizeof s->local_missing_files_text, f.package_name);
        }
    s->cannot_launch = !launcher_model_can_launch(m);
    if (s->room_size > 3)
        s->link_room = t->lobby_type ? t->lobby_type(t->user) == 1
                                     : (t->link_lobbies_supported && t->link_lobbies_supported(t->user));
}

const char *np_lobby_play_blocker(const LobbySnapshot &s)
{
    // The first reason that applies is returned, so the host's own problems are named before those
    // of other players.
    if (s.occupied_count < 2)
        return T("Waiting for another player to join");
    if (s.cannot_launch)
        return T("Select your copy of the game first");
    if (s.local_missing_files > 0)
        return T("Select the files this lobby's mods need first");
    if (s.waiting_count > 0)
        return T("Waiting for every player to be ready (their copy of the game, or this lobby's mods)");
    if (s.players_missing_files > 0)
        return T("Waiting for every player to select the files this lobby's mods need");
    return nullptr;
}

void np_lobby_start(LauncherModel *m)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t)
        return;
    LauncherNetplayState &np = m->np;
    if (t->set_rollback)
        t->set_rollback(t->user, np.rollback);

    // The slowest remote member sets the pace, spectators included. It stays 0 if nobody reports a
    // latency.
    int latency = 0;
    const int n = t->member_get ? np_count(t, t->member_count) : 0;
    for (int i = 0; i < n; ++i) {
        NetplayMember r;
        std::memset(&r, 0, sizeof r);
        if (t->member_get(t->user, i, &r) && !r.is_local && r.latency_ms > latency)
            latency = r.latency_ms;
    }

    // A delay set by hand is kept. With rollback, 90 ms falls in the step below 120 and gives 7.
    // Without it, latency is divided by 33, rounded up, plus 3, at most 20: 100 ms gives 4 + 3 =
    // 7.
    if (!np.manual_delay && t->set_input_delay) {
        int delay;
        if (np.rollback)
            delay = latency < 50 ? 4 : latency < 80 ? 5 : latency < 120 ? 7 : latency < 160 ? 8 : latency < 200 ? 9 : 10;
        else
            delay = latency <= 0 ? 4 : ((latency + 32) / 33 + 3 < 20 ? (latency + 32) / 33 + 3 : 20);
        np.input_delay = delay;
        t->set_input_delay(t->user, delay);
    }
    if (np.rollback && !np.manual_prediction && t->set_prediction) {
        // Must follow the delay step, since it builds on that result or the hand-set value: delay
        // 7 gives 11, and 14 gives 18, capped to 16.
        const int base = np.input_delay > 2 ? np.input_delay : 2;
        np.prediction = base + 4 < 16 ? base + 4 : 16;
        t->set_prediction(t->user, np.prediction);
    }
    // The mods count as complete when the table cannot tell, as well as when it reports none
    // unavailable.
    if (t->set_host_mods_complete)
        t->set_host_mods_complete(t->user,
                                  !t->lobby_mods_unavailable || t->lobby_mods_unavailable(t->user) == 0 ? 1 : 0);
    if (!t->start_match || t->start_match(t->user, &m->settings) != 0) {
        launcher_copy_text(m->status_line, sizeof m->status_line,
                           T("Could not start lobby (need at least two players, or server rejected start)."));
        return;
    }
    m->status_line[0] = '\0';
    // If the engine is not ready yet, only the status text is set and nothing is launched from
    // here.
    if (t->launch_ready && t->launch_ready(t->user))
        np_try_launch(m);
    else
        launcher_copy_text(m->status_line, sizeof m->status_line, T("Starting match\xE2\x80\xA6"));
}
