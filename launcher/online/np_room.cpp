// The lobby room (view 7): the seat area with its tables and notes, the
// side panel with the room chat, the room's dialogs, and its footer bar
// with Leave Lobby, Settings or Room Info, Mods and PLAY.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/online/np_chat.h"
#include "launcher/online/np_lobby.h"
#include "launcher/online/np_mod_files.h"
#include "launcher/online/np_room_dialogs.h"
#include "launcher/online/np_ui.h"
#include "launcher/ui/imgui_compat.h"

using namespace np_ui;

namespace {

// Tests the profile and its id for null before comparing, so it is simply false while no profile
// is set; m itself must not be null.
bool psx(const LauncherModel *m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

// Starts with a line break because bios_note appends it to whichever sentence it picked. It is
// passed through T() there, not here.
const char *kSaveStateNote = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";

// Draws seats first_row to first_row + rows - 1 of one view as a table. The row numbers are seat
// numbers within the view, not positions in the table, so the second console's table passes
// first_row 2 and shows seats 2 and 3. Each row also gets the array with both views, whichever
// table it belongs to.
void seat_table(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *t, const char *id,
                const LobbySeatView &view, const LobbySeatView *views, int first_row, int rows, bool is_host)
{
    // Callers may pass a count of zero or less: console B in a room of one asks for 1 - 2 = -1
    // rows and gets no table.
    if (rows <= 0)
        return;
    // EndTable may only be called when BeginTable returned true, so a table that is not drawn
    // leaves here.
    if (!ImGui::BeginTable(id, 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH))
        return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
    ImGui::TableSetupColumn(T("Slot"), ImGuiTableColumnFlags_WidthFixed, 40);
    ImGui::TableSetupColumn(view.spectator ? T("Spectator") : T("Player"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(T("Status"), ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn(T("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn(T("Kick"), ImGuiTableColumnFlags_WidthFixed, 56);
    ImGui::TableHeadersRow();
    const float lh = ImGui::GetTextLineHeight();
    for (int r = first_row; r < first_row + rows; ++r)
        draw_lobby_seat_row(m, th, t, view, r, views, 2, is_host, lh);
    ImGui::EndTable();
}

// Picks one of three sentences from the BIOS reports of the seated players. The host's own choice
// comes first, then whether everyone has the retail BIOS. Spectators are not looked at, so a host
// at the spectator table leaves host at -1 and no note is drawn.
void bios_note(const LauncherTheme &th, const LobbySnapshot &s, float wrap)
{
    int host = -1;
    bool any = false, all_retail = true;
    for (int seat = 0; seat < s.room_size; ++seat) {
        if (!s.occupied[seat])
            continue;
        any = true;
        const NetplayMember &p = s.players[seat];
        if (p.is_host && host < 0)
            host = seat;
        // An unreported BIOS counts as not retail, so the good message needs a positive report
        // from every seated player.
        if (!p.bios_known || !p.bios_retail)
            all_retail = false;
    }
    if (!any || host < 0)
        return;
    const NetplayMember &h = s.players[host];
    std::string text;
    bool good = true;
    // A host whose BIOS is not known yet is shown as having chosen OpenBIOS, whatever the others
    // report.
    if (!h.bios_known || h.bios_openbios) {
        text = T("Host has selected OpenBIOS for this session.");
    } else if (all_retail) {
        text = T("All users agree on proprietary BIOS SCPH1001.bin for this session.");
    } else {
        // Reached when the host's BIOS is known and not OpenBIOS but somebody seated is not
        // retail. For example, a retail host with an unreported player in seat 1 gets this
        // warning.
        text = T("1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.");
        good = false;
    }
    text += T(kSaveStateNote);
    marked("lobby_bios_note", good ? "good" : "warning", good ? th.good : th.warning, text.c_str(), wrap);
}

void seat_area(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *t,
               const LobbySnapshot &s)
{
    // Measured before anything is drawn, while the cursor is at the left edge, so the longer texts
    // below can wrap at the full width of the area.
    const float wrap = ImGui::GetContentRegionAvail().x;
    accent(T("PLAYERS"));
    ImGui::SameLine(0, 0);
    char line[512];
    // line is shared by several texts in this function; each one is drawn before the next is
    // written over it.
    std::snprintf(line, sizeof line, T("  %d / %d seated"), s.occupied_count, s.room_size);
    marked("lobby_seated", "dim_text", th.dim_text, line);
    if (m->status_line[0])
        marked("lobby_status", "warning", th.warning, m->status_line, wrap);

    LobbySeatView views[2];
    // Fills views[0] with the player seats and views[1] with the spectator seats. The tables below
    // pick their view by these indexes.
    np_lobby_seat_views(s, views);
    if (!s.link_room) {
        if (s.spectator_slots > 0)
            marked("lobby_caption_players", "dim_text", th.dim_text, T("Players"));
        // The Players caption above is only needed to tell this table from the spectator table, so
        // a room without spectator slots goes without it.
        seat_table(m, th, t, "lobby_players", views[0], views, 0, s.room_size, s.is_host);
    } else {
        marked("lobby_link_title", "accent", th.accent, T("PSX-Link lobby"));
        ImGui::SameLine(0, 0);
        dim(T(" \xE2\x80\x94 two linked consoles, 2 players each"));
        marked("lobby_caption_a", "dim_text", th.dim_text, T("Console A \xE2\x80\x94 Players 1 & 2"));
        // Both consoles share views[0]; only the row range differs. Console A takes seats 0 and 1,
        // or just seat 0 in a room of one.
        seat_table(m, th, t, "lobby_players_a", views[0], views, 0, s.room_size < 2 ? s.room_size : 2, s.is_host);
        marked("lobby_caption_b", "dim_text", th.dim_text, T("Console B \xE2\x80\x94 Players 3 & 4"));
        // Console B gets what is left after two seats: a room of 4 gives 2 rows, 3 gives 1, and 2
        // gives 0, which seat_table skips.
        seat_table(m, th, t, "lobby_players_b", views[0], views, 2, s.room_size >= 4 ? 2 : s.room_size - 2,
                   s.is_host);
        // The order of the tests keeps to seats the room has: seat 2 is read only from size 3 up,
        // and seat 3 only when the size is not 3. In a room of 3, an empty seat 2 alone is enough
        // to show the note.
        if (s.room_size < 3 || (!s.occupied[2] && (s.room_size == 3 || !s.occupied[3])))
            marked("lobby_console_b_empty", "dim_text", th.dim_text,
                   T("Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race."));
    }

    if (s.room_size > 1 && psx(m) && t->report_memory_card && s.occupied[1]) {
        const NetplayMember &p2 = s.players[1];
        // The card must be possible, present and offered, and guest cards must be allowed. A
        // missing guest_cards_allowed callback counts as allowed.
        if (p2.card_possible && p2.card_present && p2.card_offered &&
            (!t->guest_cards_allowed || t->guest_cards_allowed(t->user))) {
            std::snprintf(line, sizeof line, T("P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match."),
                          p2.name);
            marked("lobby_p2_card", "dim_text", th.dim_text, line);
        }
    }

    if (s.spectator_slots > 0) {
        marked("lobby_caption_spectators", "dim_text", th.dim_text, T("Spectators"));
        seat_table(m, th, t, "lobby_spectators", views[1], views, 0, s.spectator_slots, s.is_host);
        // Looks for the host among the spectators and stops at the first one found, so the note
        // appears once at most. Its wording depends on whether the local user is that host.
        for (int i = 0; i < s.spectator_slots; ++i) {
            if (!s.spectator_occupied[i] || !s.spectators[i].is_host)
                continue;
            marked("lobby_host_spectating", "dim_text", th.dim_text,
                   s.is_host ? T("You are hosting from the spectator table: you keep save states and the host "
                                 "controls; your controller is not in the game.")
                             : T("The host is spectating and still runs the match."),
                   wrap);
            break;
        }
    }

    if (psx(m) && s.room_size > 0)
        bios_note(th, s, wrap);

    // The status is polled every frame, and a missing callback reads as 0, which draws nothing. 1
    // shows the waiting text, -1 stays on screen until OK clears it, and 2 is cleared at once
    // without a message.
    const int swap = t->seat_swap_status ? t->seat_swap_status(t->user) : 0;
    if (swap == 1) {
        marked("lobby_swap_status", "dim_text", th.dim_text, T("Waiting for the other player to accept the seat swap\xE2\x80\xA6"));
    } else if (swap == -1) {
        marked("lobby_swap_status", "warning", th.warning, T("That player kept their seat."));
        ImGui::SameLine();
        if (ImGui::SmallButton("OK##swapres") && t->clear_seat_swap_status)
            t->clear_seat_swap_status(t->user);
        launcher_widget_mark("OK##swapres", true, "control");
    } else if (swap == 2 && t->clear_seat_swap_status) {
        t->clear_seat_swap_status(t->user);
    }
    // Zero means no decline period is running, so the result serves as both the condition and the
    // number shown.
    if (const int left = np_lobby_swap_decline_seconds()) {
        std::snprintf(line, sizeof line, T("Declining seat requests for another %d s."), left);
        marked("lobby_swap_declining", "dim_text", th.dim_text, line);
    }

    if (s.is_host && (t->move_member || t->kick_member))
        marked("lobby_drag_hint", "dim_text", th.dim_text,
               s.spectator_slots > 0
                   ? T("Drag a row to move a player; drag between the tables to move somebody in or out of play.")
                   : T("Drag a row to move a player to another seat."),
               wrap);
}

// The chat panel needs send, count and get together; if one is missing, a short notice takes its
// place.
void side_panel(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *t)
{
    LauncherNetplayState &np = m->np;
    if (t->lobby_chat_send && t->lobby_chat_count && t->lobby_chat_get) {
        const ChatPanelIo io{t->user, t->lobby_chat_send, t->lobby_chat_count, t->lobby_chat_get};
        draw_chat_panel(m, th, io, "lobby_chat", T("CHAT"), T("Say hello \xE2\x80\x94 everyone in the room sees this."),
                        T("Message the lobby\xE2\x80\xA6"), T("Chat is not available in this room."),
                        np.lobby_chat_input, &np.lobby_chat_seq, &np.lobby_chat_refocus);
        return;
    }
    accent(T("CHAT"));
    marked("lobby_no_chat", "dim_text", th.dim_text, T("This build does not have lobby chat."),
           ImGui::GetContentRegionAvail().x);
}

}  // namespace

// Runs once per frame while the room is shown. The engine is pumped and given the local state
// first, then a launch is tried, and only then is the snapshot taken, so the drawn seats reflect
// this frame's pump. Moving the snapshot up would draw the room as it was before.
void draw_lobby(LauncherModel *m, const LauncherTheme &th)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t)
        return;
    // (The display size row: this host's game record offers no display
    // sizes, so it has no row.)
    if (t->pump)
        t->pump(t->user);
    np_ingest_last_error(m, t);
    if (psx(m) && t->report_memory_card)
        t->report_memory_card(t->user, launcher_model_memcard_enabled(m, 0) ? 1 : 0, -1);
    // Sent every frame, so a game chosen or lost while in the room is reported without a separate
    // event.
    if (t->report_local_ready)
        t->report_local_ready(t->user, launcher_model_can_launch(m) ? 1 : 0);
    if (t->launch_ready && t->launch_ready(t->user))
        np_try_launch(m);
    // Without an in_lobby callback, the model's LAN flag decides; Leave Lobby clears that flag, so
    // the room then counts as left.
    const bool in_lobby = t->in_lobby ? t->in_lobby(t->user) != 0 : m->np.is_lan != 0;
    if (!in_lobby) {
        marked("lobby_leaving", "dim_text", th.dim_text, T("Leaving lobby\xE2\x80\xA6"));
        return;
    }

    LobbySnapshot s;
    np_lobby_snapshot(m, t, &s);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // The side-by-side layout needs 920: seats of at least 520, a gap of 20 and the panel's 380.
    // The 400 taken off the seat width is that gap plus the panel.
    if (avail.x >= 920) {
        if (ImGui::BeginChild("lobby_seats", ImVec2(avail.x - 400, avail.y), false))
            seat_area(m, th, t, s);
        // EndChild must follow BeginChild even when it returned false, so it stands outside the
        // if.
        ImGui::EndChild();
        ImGui::SameLine(0, 20);
        if (ImGui::BeginChild("lobby_side", ImVec2(380, avail.y), false))
            side_panel(m, th, t);
        ImGui::EndChild();
    } else {
        // In a narrow window the areas are stacked. The seat area is given a width but no height,
        // while the chat keeps a fixed height of 320.
        if (ui_compat::begin_auto_child("lobby_seats", avail.x, false))
            seat_area(m, th, t, s);
        ui_compat::end_auto_child("lobby_seats");
        ImGui::Dummy(ImVec2(0, 12));
        if (ImGui::BeginChild("lobby_side", ImVec2(avail.x, 320), false))
            side_panel(m, th, t);
        ImGui::EndChild();
    }
    ImGui::PopStyleColor();

    // Called after both children have ended, so the popups belong to the same parent window in the
    // wide and the narrow layout.
    np_lobby_room_dialogs(m, th, t, s);
    // A true result ends the frame's drawing here, so the mod files popup is not drawn along with
    // it.
    if (np_lobby_mods_dialog(m, th, t, s))
        return;
    // Held back while this user cannot launch, which is also the state that brings up the Game ROM
    // needed dialog.
    if (!s.cannot_launch)
        draw_lobby_mod_files_popup(m, th, t, s.is_host != 0);
}

// Places the buttons at fixed offsets from x: Leave Lobby is 150 wide, so Settings starts at 160
// and, being 130 wide, leaves the same gap of 10 before Mods at 300. The last control is aligned
// to the right edge, 210 wide. The footer takes its own snapshot rather than sharing draw_lobby's.
void draw_lobby_footer(LauncherModel *m, const LauncherTheme &, float x, float y, float w)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t)
        return;
    LauncherNetplayState &np = m->np;
    LobbySnapshot s;
    np_lobby_snapshot(m, t, &s);

    ImGui::SetCursorScreenPos(ImVec2(x, y));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    const bool leave = ui_button(L("Leave Lobby", "lobby_leave").c_str(), ImVec2(150, 46));
    // The count must match the four colors pushed above, and the pop must come before the early
    // return below.
    ImGui::PopStyleColor(4);
    if (leave) {
        // Clears the room's local state before telling the engine, then returns at once: the
        // snapshot s still describes the room just left, and the remaining buttons would act on
        // it.
        np_lobby_dialogs_reset();
        np.is_lan = 0;
        np.lobby_settings_open = 0;
        np.lobby_mods_open = 0;
        np.room_size = 0;
        if (t->leave_lobby)
            t->leave_lobby(t->user, 0);
        launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY);
        m->entered_online = 0;
        return;
    }

    ImGui::SetCursorScreenPos(ImVec2(x + 160, y));
    // Hosts and guests open the same dialog; only the label differs. Both labels carry the name
    // lobby_settings, which hover_text uses below.
    if (ui_button(L(s.is_host ? "Settings" : "Room Info", "lobby_settings").c_str(), ImVec2(130, 46)))
        np_lobby_open_settings(m);
    hover_text("lobby_settings",
               s.is_host ? T("Room address, match settings, and the mod plan")
                         : T("Room address and the settings the host chose"),
               true);

    if (m->mod_provider) {
        ImGui::SetCursorScreenPos(ImVec2(x + 300, y));
        if (ui_button(L(s.is_host ? "Mods" : "View Mods", "lobby_mods").c_str(), ImVec2(130, 46)))
            np.lobby_mods_open = 1;
        hover_text("lobby_mods",
                   s.is_host ? T("Pick the mods everyone in this lobby will run")
                             : T("See the mods the host has enabled for this lobby"),
                   true);
    }

    ImGui::SetCursorScreenPos(ImVec2(x + w - 210, y));
    if (s.is_host) {
        // A null blocker means the match can start. Otherwise PLAY is disabled and the blocker's
        // text explains why on hover.
        const char *blocker = np_lobby_play_blocker(s);
        if (neon_cta("##lobby_play", T("PLAY"), ImVec2(210, 46), blocker == nullptr, false))
            np_lobby_start(m);
        if (blocker)
            hover_text("lobby_play", blocker);
    } else if (s.cannot_launch) {
        char label[96];
        // A missing or empty media noun falls back to ROM, giving "Select ROM…".
        std::snprintf(label, sizeof label, T("Select %s\xE2\x80\xA6"),
                      m->media_noun && m->media_noun[0] ? m->media_noun : T("ROM"));
        if (neon_cta("##lobby_select_rom", label, ImVec2(210, 46), true, false))
            lobby_pick_game_rom(m);
        hover_text("lobby_select_rom", T("The match cannot start until you select your copy of the game."));
    } else {
        const char *text = T("Waiting for the host to start\xE2\x80\xA6");
        ImGui::SetCursorScreenPos(ImVec2(x + w - 210, y + (46 - ImGui::GetTextLineHeight()) * 0.5f));
        marked("lobby_waiting_host", "dim_text", g_th->dim_text, text);
    }
}
