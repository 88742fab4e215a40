// The lobby room's model side: the snapshot of the lobby taken each frame
// from the netplay table, what keeps the host's PLAY disabled, and the
// start sequence PLAY runs.
#pragma once

#include <cstdint>

#include "launcher/online/netplay_callbacks.h"

struct LauncherModel;
struct LauncherTheme;

struct LobbySnapshot {
    NetplayMember players[8];  // by seat
    uint8_t occupied[8];
    NetplayMember spectators[4];  // by spectator position
    uint8_t spectator_occupied[4];
    int room_size;  // 2..8
    int spectator_slots;  // 0..4
    int first_spectator_seat;
    int occupied_count;  // occupied player seats below the room size
    int waiting_count;
    char waiting_names[160];  // joined with ", "
    int players_missing_files;
    char players_missing_files_text[256];  // "name (files), ..."
    int local_missing_files;
    char local_missing_files_text[160];
    uint8_t cannot_launch;  // the local copy of the game is not selected and verified
    uint8_t is_host;
    uint8_t link_room;  // PSX-Link: two linked consoles
};

// Fills the snapshot (zeroed first); with no table it stays zero.
void np_lobby_snapshot(LauncherModel *model, const RecompLauncherCNetplayCallbacks *table, LobbySnapshot *out);
// Why the host's PLAY is disabled (null: it is enabled).
const char *np_lobby_play_blocker(const LobbySnapshot &snapshot);
// The host pressed PLAY: rollback, input delay and prediction from the
// peers' latency (unless set by hand), the mods flag, then the start.
void np_lobby_start(LauncherModel *model);

// Every text field of a member terminated within its width.
void np_terminate(NetplayMember *member);

// ---- Seat tables.

// One seat table of the room: players ("P", from seat 0) or spectators
// ("S", from the first spectator seat). Row r is absolute seat
// first_seat + r, labelled prefix and r + 1.
struct LobbySeatView {
    const NetplayMember *members;
    const uint8_t *occupied;
    int count;
    int first_seat;
    uint8_t spectator;
    const char *prefix;
};

// The room's two seat views over a snapshot (players, then spectators).
void np_lobby_seat_views(const LobbySnapshot &snapshot, LobbySeatView views[2]);

// Whether the local player may drag this row's member.
bool np_lobby_seat_draggable(const RecompLauncherCNetplayCallbacks *table, const NetplayMember &member, bool occupied,
                             bool local_is_host);

// The member of absolute seat `from_seat` was dropped on row `row` of
// `view`: what that asks of the engine; a refusal goes to the status line.
void np_lobby_drop(LauncherModel *model, const RecompLauncherCNetplayCallbacks *table, const LobbySeatView &view,
                   int row, const LobbySeatView *views, int view_count, bool local_is_host, int from_seat);

// One row of a seat table, inside the caller's table (the row is begun
// here). `views` are all seat tables of the room, for resolving a dropped
// seat.
void draw_lobby_seat_row(LauncherModel *model, const LauncherTheme &theme, const RecompLauncherCNetplayCallbacks *table,
                         const LobbySeatView &view, int row, const LobbySeatView *views, int view_count,
                         bool local_is_host, float line_height);
