// The online pages: the play-mode page (view 8), the sign-in page (view 9)
// and the lobby browser (view 3) with its lobby table, players online and
// server chat; the frame's online pieces (the room redirect, the header's
// player name button, the netplay footer) and the Network Settings dialog.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/online/emoji_text.h"
#include "launcher/online/moderation.h"
#include "launcher/online/np_chat.h"
#include "launcher/online/np_ui.h"

using namespace np_ui;

namespace {

// Starts false so that the first draw_netplay reads the saved network settings and hands them to
// the callbacks. The flag then stays true across frames and view changes until np_pages_reset
// clears it.
bool s_network_settings_loaded = false;
// A negative value means the timer is not running. Both pages test for < 0 before they store
// np_now(), so a wait keeps its first start time.
double s_quiet_signin_since = -1.0;    // the mode page's saved sign-in check began
double s_signin_waiting_since = -1.0;  // the sign-in page began waiting for the browser

// Returns 0 when the table or its callback is absent. The pages treat 1 as a check or sign-in in
// progress, 2 as signed in and 3 as failed with a reason in sign_in_error; other values get the
// plain "not signed in" display.
int sign_in_state(const RecompLauncherCNetplayCallbacks *t)
{
    return t && t->sign_in_state ? t->sign_in_state(t->user) : 0;
}

// Needs start_sign_in as well as the offer itself, because an offer that cannot be started would
// leave the sign-in page with a dead button.
bool sign_in_offered(const RecompLauncherCNetplayCallbacks *t)
{
    return t && t->start_sign_in && t->sign_in_offered && t->sign_in_offered(t->user);
}

// Only prepares the switch. With entered_online at 0 and mode at 2, the next draw_netplay calls
// np_connect_and_list. The status text has to begin with the translated "Connecting", because
// draw_netplay recognises it by that prefix and clears or replaces it.
void go_online(LauncherModel *m)
{
    m->np.mode = 2;
    m->entered_online = 0;
    launcher_copy_text(m->status_line, sizeof m->status_line, T("Connecting to lobby server\xE2\x80\xA6"));
    launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY);
}

// Draws a 150-pixel-high clickable panel and returns true on the frame it is pressed. The hit area
// is an invisible button and the visible part is painted over it through the draw list, so the
// colours can depend on this frame's hover or keyboard focus.
bool card(const LauncherTheme &th, const char *id, const char *title, const char *text, float w, bool online,
          bool enabled)
{
    ImGui::PushID(id);
    // Taken before the button is submitted, since the button moves the cursor and the painting
    // below needs the card's top left corner.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    if (!enabled)
        ImGui::BeginDisabled(true);
    const bool pressed = ImGui::InvisibleButton("##card", ImVec2(w, 150));
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemFocused();
    if (!enabled)
        ImGui::EndDisabled();
    launcher_widget_mark((std::string(title) + "##" + id).c_str(), enabled, "control");
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImVec2 q(p.x + w, p.y + 150);
    if (hot && enabled) {
        dl->AddRectFilled(p, q, launcher_col32(th.raised_background), 10.0f);
        dl->AddRect(p, q, launcher_col32(online ? th.accent : th.focus), 10.0f, 0, 2.0f);
    } else {
        dl->AddRectFilled(p, q, launcher_col32(th.panel_background), 10.0f);
        dl->AddRect(p, q, launcher_col32(th.border), 10.0f, 0, 1.0f);
    }
    ImFont *font = ImGui::GetFont();
    dl->AddText(font, ImGui::GetFontSize(), ImVec2(p.x + 20, p.y + 18),
                launcher_col32(online ? th.accent_text : th.text, enabled ? 1.0f : 0.5f), title);
    // Wraps at w - 48: a 420-pixel card gets 372 pixels of text, with 20 free on the left and 28
    // on the right.
    dl->AddText(font, ImGui::GetFontSize(), ImVec2(p.x + 20, p.y + 50), launcher_col32(th.dim_text), text, nullptr,
                w - 48);
    // The draw list calls do not move the cursor, so it is placed by hand 14 pixels under the
    // card, ready for another card stacked below.
    ImGui::SetCursorScreenPos(ImVec2(p.x, q.y + 14));
    ImGui::PopID();
    return pressed && enabled;
}

// Draws nothing and takes no space when the status line is empty.
void status_warning(LauncherModel *m, const LauncherTheme &th)
{
    if (m->status_line[0])
        marked("np_status", "warning", th.warning, m->status_line, ImGui::GetContentRegionAvail().x);
}

}  // namespace

// Returns the pages to their first-use state. The next draw_netplay then reads the settings again,
// passes on the lobby URL, repeats both startup switches and refreshes the host IP, and both
// sign-in timers start afresh.
void np_pages_reset()
{
    s_network_settings_loaded = false;
    s_quiet_signin_since = -1.0;
    s_signin_waiting_since = -1.0;
}

// Makes the file-local card available to other sources, always in its enabled form.
bool np_mode_card(const LauncherTheme &th, const char *id, const char *title, const char *text, float w, bool online)
{
    return card(th, id, title, text, w, online, true);
}

// ---- The play-mode page.

void draw_netplay_mode_page(LauncherModel *m, const LauncherTheme &th)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t)
        return;
    // Runs before the sign-in state is read, so a change it brings in shows in this same frame.
    if (t->pump)
        t->pump(t->user);
    accent(T("NETPLAY"));
    const float avail = ImGui::GetContentRegionAvail().x;
    wrapped(th.dim_text, T("How do you want to play? You can change this any time by coming back here."),
            avail < 760 ? avail : 760);
    ImGui::Dummy(ImVec2(0, 18));
    // Two cards and the 24-pixel gap must fit the width. At 1000 pixels each card is 420, 864 in
    // all; at 800 each is (800 - 30) / 2 = 385, 794 in all.
    const float w = avail > 900 ? 420.0f : (avail - 30) * 0.5f;
    const ImVec2 top = ImGui::GetCursorPos();
    if (card(th, "lan", T("LAN / Direct IP"),
             T("Play with someone on your network, or connect straight to an address they give you. No account, no "
               "lobby server."),
             w, false, true)) {
        // Clearing entered_online makes draw_netplay run its entry step, which for mode 1 selects
        // the LAN list and requests it. The status line is emptied so a message from an earlier
        // online visit does not show above that list.
        m->entered_online = 0;
        m->status_line[0] = '\0';
        m->np.mode = 1;
        launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY);
        return;
    }
    ImGui::SetCursorPos(ImVec2(top.x + w + 24, top.y));
    // The state callback is required too. Without it the state would stay 0 and the sign-in page,
    // which moves on only at state 2, could not be completed.
    const bool offered = sign_in_offered(t) && t->sign_in_state;
    const int state = sign_in_state(t);
    const double now = np_now();
    bool enabled = true;
    const char *text = T("Find players on the lobby server. Sign in with Discord so your name is yours across "
                         "sessions.");
    bool checking_long = false;
    if (!offered) {
        text = T("Find players on the lobby server. This server does not offer sign-in, so you will play as a guest.");
    } else if (state == 1) {
        if (s_quiet_signin_since < 0)
            s_quiet_signin_since = now;
        // The card is held disabled for at most five seconds of checking, so a slow reply cannot
        // lock the player out. A check first seen at 100.0 keeps it disabled at 104.9 and releases
        // it at 105.0.
        checking_long = now - s_quiet_signin_since >= 5.0;
        if (!checking_long) {
            enabled = false;
            text = T("Checking your saved sign-in\xE2\x80\xA6");
        }
    } else {
        // Leaving state 1 stops the timer, so a later check gets its own full five seconds.
        s_quiet_signin_since = -1.0;
    }
    if (card(th, "online", T("Online Netplay"), text, w, true, enabled)) {
        // The state is read again at the moment of the press. A server without sign-in, or a
        // player already signed in, goes straight to the lobbies; everyone else passes through the
        // sign-in page.
        if (!offered || sign_in_state(t) == 2)
            go_online(m);
        else
            launcher_model_set_view(m, LAUNCHER_VIEW_SIGN_IN);
        return;
    }
    if (!offered)
        return;
    // Goes back to the left edge, 40 pixels below the 150-pixel cards, because the cursor was last
    // left under the right-hand card.
    ImGui::SetCursorPos(ImVec2(top.x, top.y + 190));
    if (state == 2) {
        dim(T("Signed in as"));
        ImGui::SameLine(0, 6);
        char name[64], shown[128];
        np_text(t, t->account_name, name, sizeof name);
        emoji_display(name, shown, sizeof shown);
        marked("np_account", "good", th.good, shown);
    } else if (state == 1) {
        dim(checking_long ? T("Still checking your saved sign-in \xE2\x80\x94 you can continue as a guest.")
                          : T("Checking your saved sign-in\xE2\x80\xA6"));
    } else if (state == 3) {
        char why[160], line[256];
        np_text(t, t->sign_in_error, why, sizeof why);
        // The dash is an argument of its own, so an empty reason gives just "Not signed in" with
        // no trailing separator. A translation has to keep both %s in this order.
        std::snprintf(line, sizeof line, T("Not signed in%s%s"), why[0] ? " \xE2\x80\x94 " : "", why);
        marked("np_signin_error", "warning", th.warning, line, 760);
    }
}

// ---- The sign-in page.

void draw_netplay_sign_in_page(LauncherModel *m, const LauncherTheme &th)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t)
        return;
    // Pumped before the state is read, since this page has no other way to notice that the browser
    // step has finished.
    if (t->pump)
        t->pump(t->user);
    const int state = sign_in_state(t);
    if (state == 2) {
        go_online(m);
        return;
    }
    accent(T("SIGN IN"));
    wrapped(th.text,
            T("Signing in with Discord gives you a name that is yours across sessions and devices, on this server "
              "and any other that uses it."),
            640);
    wrapped(th.dim_text,
            T("Online play on this server needs an account. LAN and Direct IP do not \xE2\x80\x94 go back and pick "
              "those to play without signing in."),
            640);
    ImGui::Dummy(ImVec2(0, 16));
    if (state == 1) {
        const double now = np_now();
        // Stored only on the first waiting frame; storing it every frame would keep the elapsed
        // time at zero and the retry button would never appear.
        if (s_signin_waiting_since < 0)
            s_signin_waiting_since = now;
        accent(T("Waiting for Discord\xE2\x80\xA6"));
        dim(T("Finish signing in on the page that opened in your browser. This screen will move on by itself."));
        if (now - s_signin_waiting_since > 10.0) {
            dim(T("Still waiting. If the browser never opened, or you closed the page, start again:"));
            if (ui_button(L("Retry Discord Sign In", "np_signin_retry").c_str(), ImVec2(240, 36))) {
                if (t->start_sign_in)
                    t->start_sign_in(t->user);
                // Restarts the wait, which hides the retry button again. With a wait begun at 50.0
                // the button appears just after 60.0, and a press at 63.0 hides it until just
                // after 73.0.
                s_signin_waiting_since = now;
            }
        }
    } else {
        // Not waiting any more, so the next attempt counts its ten seconds from its own start.
        s_signin_waiting_since = -1.0;
        // The button comes first in the condition so that it is drawn even when start_sign_in is
        // null; the press then does nothing.
        if (ui_button(L("Sign in with Discord", "np_signin_start").c_str(), ImVec2(240, 40)) && t->start_sign_in)
            t->start_sign_in(t->user);
        if (state == 3) {
            char why[160];
            np_text(t, t->sign_in_error, why, sizeof why);
            if (why[0])
                marked("np_signin_error", "warning", th.warning, why, 640);
        }
    }
    ImGui::Dummy(ImVec2(0, 20));
    // Changes the view and nothing else: a sign-in in progress is not cancelled, and the waiting
    // timer keeps its start time if the player returns while the state is still 1.
    if (ui_button(L("Back", "np_signin_back").c_str(), ImVec2(120, 34)))
        launcher_model_set_view(m, LAUNCHER_VIEW_ONLINE_MODE);
}

// ---- The lobby browser.

namespace {

// Rebuilds the table from the callbacks every frame and keeps no copy of the rows. The selection
// is stored as a list index, and both ways of joining set that index before calling
// np_join_selected, which receives only the model.
void lobby_table(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *t)
{
    accent(T("LOBBIES"));
    status_warning(m, th);
    np_push_blocks(m);
    // Chosen before the count and the rows are read so both come from the same list: 1 for LAN
    // mode, 2 for the lobby server.
    if (t->set_lobby_list_source)
        t->set_lobby_list_source(t->user, m->np.mode == 1 ? 1 : 2);
    // Without lobby_get no row could be read, so the count is forced to 0 and the empty-table
    // message appears.
    const int count = t->lobby_get ? np_count(t, t->lobby_count) : 0;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
    if (ImGui::BeginTable("netplay_lobby_table", 5, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) {
        ImGui::TableSetupColumn(T("Lobby"), ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn(T("Players"), ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn(T("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82);
        ImGui::TableSetupColumn(T("Latency"), ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn(T("Join"), ImGuiTableColumnFlags_WidthFixed, 80);
        ImGui::TableHeadersRow();
        const float lh = ImGui::GetTextLineHeight();
        // Centres text in a 32-pixel row: a 16-pixel line height gives 8 pixels above and below.
        const float pad = (32.0f - lh) * 0.5f;
        // Counts rows really drawn, not list entries, so the empty message also appears when every
        // lobby_get call fails.
        int shown = 0;
        for (int i = 0; i < count; ++i) {
            NetplayLobbyInfo row;
            // Cleared for each entry so a field the callback leaves untouched reads as zero or
            // empty instead of holding stack contents.
            std::memset(&row, 0, sizeof row);
            if (!t->lobby_get(t->user, i, &row))
                continue;
            np_terminate(&row);
            ++shown;
            // Widget IDs use the list index i, the same number kept in selected_lobby, so equal
            // lobby names do not clash.
            ImGui::PushID(i);
            ImGui::TableNextRow(0, 32);
            ImGui::TableNextColumn();
            // Remembered because the selectable fills the whole row first; the flag and name are
            // then drawn over it from this height.
            const float y = ImGui::GetCursorPosY();
            // The selectable spans all columns, so AllowItemOverlap is needed for the Join button
            // in the last column to receive its own clicks. AllowDoubleClick lets the second click
            // report as well: the first selects, the second joins.
            if (ImGui::Selectable("##lobby_row", m->np.selected_lobby == i,
                                  ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                                      ImGuiSelectableFlags_AllowDoubleClick,
                                  ImVec2(0, 32))) {
                m->np.selected_lobby = i;
                m->status_line[0] = '\0';
                if (ImGui::IsMouseDoubleClicked(0))
                    np_join_selected(m);
            }
            launcher_widget_mark((std::string(row.lobby_id) + "##lobby_row_" + std::to_string(i)).c_str(), true,
                                 "control");
            ImGui::SameLine(0, 0);
            ImGui::SetCursorPosY(y + pad);
            np_draw_country_flag(th, row.country);
            // Lobby type 1 and the lock are independent, which gives four cases; an unlocked lobby
            // of another type gets no suffix.
            const char *suffix = row.lobby_type == 1 && row.locked ? "  [PSX-Link] [locked]"
                                 : row.lobby_type == 1            ? "  [PSX-Link]"
                                 : row.locked                     ? "  [locked]"
                                                                  : "";
            char name[96], shown_name[192];
            std::snprintf(name, sizeof name, "%s%s", row.name[0] ? row.name : T("Unnamed lobby"), suffix);
            emoji_display(name, shown_name, sizeof shown_name);
            ImGui::TextUnformatted(shown_name);
            char cell[32];
            ImGui::TableNextColumn();
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
            std::snprintf(cell, sizeof cell, "%d/%d", row.player_count, row.player_capacity);
            ImGui::TextUnformatted(cell);
            ImGui::TableNextColumn();
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
            // Both conditions must hold for numbers to appear, so a lobby that allows spectators
            // but has a capacity of 0 shows "No" and not "0/0".
            if (row.spectators_allowed && row.spectator_capacity > 0) {
                std::snprintf(cell, sizeof cell, "%d/%d", row.spectator_count, row.spectator_capacity);
                ImGui::TextUnformatted(cell);
            } else {
                ImGui::TextColored(launcher_col(th.dim_text), "%s", T("No"));
            }
            ImGui::TableNextColumn();
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
            // A negative latency means no value and shows a dash, while 0 is a real reading. An
            // estimate of 45 appears dimmed as "~45 ms", a measured one as "45 ms".
            if (row.latency_ms < 0) {
                ImGui::TextColored(launcher_col(th.dim_text), "%s", "\xE2\x80\x94");
            } else if (row.latency_estimated) {
                std::snprintf(cell, sizeof cell, "~%d ms", row.latency_ms);
                ImGui::TextColored(launcher_col(th.dim_text), "%s", cell);
            } else {
                std::snprintf(cell, sizeof cell, "%d ms", row.latency_ms);
                ImGui::TextUnformatted(cell);
            }
            ImGui::TableNextColumn();
            const bool disc_ok = launcher_model_netplay_disc_ok(m);
            // Centres the 64 by 24 button in its cell: 4 pixels above and below in the 32-pixel
            // row, and half the spare width on each side.
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4);
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (ImGui::GetContentRegionAvail().x - 64) * 0.5f);
            // The default vertical padding could push the label off centre in a button only 24
            // pixels high, so it is derived from the line height: 4 pixels for a 16-pixel line.
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                                ImVec2(ImGui::GetStyle().FramePadding.x, (24 - lh) * 0.5f));
            ImGui::BeginDisabled(!disc_ok);
            const bool join = ImGui::Button(T("Join"), ImVec2(64, 24));
            ImGui::EndDisabled();
            ImGui::PopStyleVar();
            launcher_widget_mark((std::string(T("Join")) + "##lobby_join_" + std::to_string(i)).c_str(), disc_ok,
                                 "control");
            // A disabled button never reports a press, so the click is detected from hover and
            // mouse state. The player then learns why joining is unavailable; the text appears on
            // the next frame, as the status line was already drawn above the table.
            if (!disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && ImGui::IsMouseClicked(0))
                launcher_copy_text(m->status_line, sizeof m->status_line,
                                   m->verdict_message[0] ? m->verdict_message
                                                         : T("Mount the supported .cue dump before joining."));
            if (join && disc_ok) {
                // Joining from the button must select the row first, because the pressed row need
                // not be the one selected before.
                m->np.selected_lobby = i;
                m->status_line[0] = '\0';
                np_join_selected(m);
            }
            ImGui::PopID();
        }
        if (shown == 0) {
            ImGui::TableNextRow(0, 32);
            ImGui::TableNextColumn();
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pad);
            marked("np_no_lobbies", "text", th.text, T("No lobbies yet - host one."));
            // Steps through the other four of the five columns so the message row is complete.
            for (int c = 0; c < 4; ++c)
                ImGui::TableNextColumn();
        }
        ImGui::EndTable();
    }
    // Popped outside the table block, because the push happened whether or not BeginTable returned
    // true.
    ImGui::PopStyleVar();
}

// Lists the players the server reports, one row each. It calls online_player_get without a null
// check, relying on draw_netplay to open this column only when both player callbacks exist.
void players_column(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *t)
{
    accent(T("PLAYERS ONLINE"));
    // This is the reported total, taken before blocked players are left out below: with five
    // reported and one blocked, the heading says 5 above four rows.
    const int n = np_count(t, t->online_player_count);
    ImGui::SameLine();
    char count[16];
    std::snprintf(count, sizeof count, "%d", n);
    marked("np_online_count", "dim_text", th.dim_text, count);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T("Players on the lobby server for this game."));
    if (n <= 0) {
        dim(T("Nobody else is online for this game."));
        return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
    if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn(T("Player"), ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn(T("Where"), ImGuiTableColumnFlags_WidthFixed, 72);
        for (int i = 0; i < n; ++i) {
            NetplayOnlinePlayer p;
            std::memset(&p, 0, sizeof p);
            if (!t->online_player_get(t->user, i, &p))
                continue;
            np_terminate(&p);
            // Blocked players are left out entirely, while ignored ones stay listed with a tag.
            // The local player is never filtered, and a player without an account ID cannot be
            // matched to a block.
            if (!p.is_local && p.account_id[0] && recomp_moderation_is_blocked(p.account_id))
                continue;
            ImGui::PushID(i);
            ImGui::TableNextRow(0, 26);
            ImGui::TableNextColumn();
            np_draw_country_flag(th, p.country);
            char shown[96];
            emoji_display(p.name[0] ? p.name : T("Player"), shown, sizeof shown);
            if (p.is_local) {
                marked("np_online_you", "accent_text", th.accent_text, shown);
                ImGui::SameLine(0, 4);
                dim(T("(you)"));
            } else {
                marked(("np_online_" + std::to_string(i)).c_str(), "text", th.text, shown);
                // Attached only to other players' rows, and given the raw name, not the form
                // converted for display.
                np_player_menu(m, th, p.account_id, p.name, nullptr);
                if (p.account_id[0] && recomp_moderation_is_ignored(p.account_id)) {
                    ImGui::SameLine(0, 4);
                    dim(T("(ignored)"));
                }
            }
            ImGui::TableNextColumn();
            if (p.in_lobby) {
                if (p.hosting)
                    ImGui::TextColored(launcher_col(th.good), "%s", T("Hosting"));
                else
                    ImGui::TextColored(launcher_col(th.text), "%s", T("In lobby"));
                // The hover test refers to the last item drawn, which is the "Hosting" or "In
                // lobby" text, so nothing may be drawn between them.
                if (p.lobby_name[0] && ImGui::IsItemHovered()) {
                    char lobby[96];
                    emoji_display(p.lobby_name, lobby, sizeof lobby);
                    ImGui::SetTooltip("%s", lobby);
                }
            } else {
                ImGui::TextColored(launcher_col(th.dim_text), "%s", T("Browsing"));
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

}  // namespace

// Each frame runs in a fixed order: one-time setup, entry into the chosen mode, pump, error and
// launch handling, status text, then layout. The logic comes first so the panels show the state it
// leaves behind.
void draw_netplay(LauncherModel *m, const LauncherTheme &th)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t)
        return;
    LauncherNetplayState &np = m->np;
    if (!s_network_settings_loaded) {
        s_network_settings_loaded = true;
        // The saved URL is passed on before the entry step below can connect, so the first
        // connection already goes to the saved server. An empty URL is not passed, leaving the
        // callbacks' own setting in place.
        if (np_read_network_settings(m) && t->set_lobby_server_url && np.lobby_url[0])
            t->set_lobby_server_url(t->user, np.lobby_url);
        if (t->startup_switch_b)
            t->startup_switch_b(t->user, 1);
        if (t->startup_switch_a)
            t->startup_switch_a(t->user, 1);
        np_refresh_host_ip(m);
    }
    const char *name = np_effective_name(m);
    // Opens the name dialog by itself for a player without a name, but only once:
    // player_auto_opened stays set, so closing the dialog without a name does not bring it back on
    // the next frame.
    if (!name[0] && !np.player_open && !np.player_auto_opened) {
        np.player_auto_opened = 1;
        launcher_copy_text(np.player_edit, sizeof np.player_edit, name);
        np.player_error[0] = '\0';
        np.player_open = 1;
    }
    // A cleared entered_online is how the mode cards, the sign-in page and Refresh ask for a new
    // start. LAN mode requests its list and sets the flag here; mode 2 leaves the work to
    // np_connect_and_list.
    if (!m->entered_online) {
        if (np.mode == 1) {
            if (t->set_lobby_list_source)
                t->set_lobby_list_source(t->user, 1);
            if (t->request_lobby_list)
                t->request_lobby_list(t->user);
            m->entered_online = 1;
            m->status_line[0] = '\0';
        } else if (np.mode == 2) {
            np_connect_and_list(m);
        }
        // The selection is an index into the old list and could point at a different lobby in the
        // new one.
        np.selected_lobby = -1;
    }
    if (t->pump)
        t->pump(t->user);
    // Errors and launch readiness are looked at after the pump, so what it has just received is
    // acted on in the same frame.
    np_ingest_last_error(m, t);
    if (t->launch_ready && t->launch_ready(t->user))
        np_try_launch(m);
    const bool connected = t->is_connected && t->is_connected(t->user);
    // The status line is matched by its translated prefix, so the translation of the full
    // "Connecting to lobby server" message must begin with the translation of this word.
    const char *connecting_prefix = T("Connecting");
    const bool says_connecting = std::strncmp(m->status_line, connecting_prefix, std::strlen(connecting_prefix)) == 0;
    if (connected) {
        // Clears only the connecting message; any other text, such as a failed join, stays
        // readable after the connection is up.
        if (says_connecting)
            m->status_line[0] = '\0';
    } else if (!(t->connecting && t->connecting(t->user)) && m->entered_online && says_connecting) {
        // Reached when entry has run, no attempt is in progress and the line still says
        // connecting. A more specific message is therefore not overwritten by this general one.
        launcher_copy_text(m->status_line, sizeof m->status_line, T("Could not reach lobby server."));
    }

    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The side column needs 320 pixels, 300 for itself and 20 of gap, so at the minimum width of
    // 880 the lobby table still gets 560.
    const bool players = np.mode == 2 && t->online_player_count && t->online_player_get && avail.x >= 880;
    const bool chat = np.mode == 2 && t->server_chat_send && t->server_chat_count && t->server_chat_get && connected;
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // Two item spacings fall between the panels, one on each side of the spacer, and the gap is at
    // least 10. A spacing of 4 gives a gap of 10 and a spacer of 2; a spacing of 8 gives 16 and a
    // spacer of 0.
    const float gap = 2 * spacing > 10 ? 2 * spacing : 10;
    // Leaves room for the 230-pixel chat: 700 high with a spacing of 8 gives 700 - 230 - 16 - 2 =
    // 452. At 430 or less the height is 0, which BeginChild takes as all the remaining space, so
    // the chat follows below it.
    const float upper = chat && avail.y > 430 ? avail.y - 230 - gap - 2 : (chat ? 0.0f : avail.y);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    if (ImGui::BeginChild("netplay_lobbies", ImVec2(players ? avail.x - 320 : avail.x, upper), false))
        lobby_table(m, th, t);
    // ImGui requires EndChild even when BeginChild returns false, so it stays outside the
    // condition here and for the other two panels.
    ImGui::EndChild();
    if (players) {
        ImGui::SameLine(0, 20);
        if (ImGui::BeginChild("netplay_online", ImVec2(300, upper), false))
            players_column(m, th, t);
        ImGui::EndChild();
    }
    if (chat) {
        const float d = gap - 2 * spacing;
        ImGui::Dummy(ImVec2(0, d > 0 ? d : 0));
        if (ImGui::BeginChild("netplay_server_chat", ImVec2(0, 230), false)) {
            // Bundles the server chat callbacks for the shared chat panel. The typed text,
            // sequence and refocus fields passed with it live in the model, so they last between
            // frames.
            const ChatPanelIo io{t->user, t->server_chat_send, t->server_chat_count, t->server_chat_get};
            draw_chat_panel(m, th, io, "server_chat", T("SERVER CHAT"),
                            T("Everyone online for this game sees this \xE2\x80\x94 no history, only what is said "
                              "while you are here."),
                            T("Message everyone playing this game\xE2\x80\xA6"),
                            T("Server chat is not available right now."), np.server_chat_input, &np.server_chat_seq,
                            &np.server_chat_refocus);
        }
        ImGui::EndChild();
    }
    ImGui::PopStyleColor();
}

// ---- Frame pieces.

void np_frame_redirect(LauncherModel *m)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t)
        return;
    // The in_lobby callback decides when it exists; is_lan is only the fallback without it.
    const bool in_room = t->in_lobby ? t->in_lobby(t->user) != 0 : m->np.is_lan != 0;
    if (in_room) {
        if (m->view != LAUNCHER_VIEW_LOBBY)
            launcher_model_set_view(m, LAUNCHER_VIEW_LOBBY);
    } else if (m->view == LAUNCHER_VIEW_LOBBY) {
        // Clears the LAN room details so they do not carry over to the next room. The status line
        // is left as it is, so a message already there can still be read in the browser.
        m->np.is_lan = 0;
        m->np.lan_host[0] = '\0';
        launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY);
    }
}

// Shown only on the mode page and the lobby browser; it seeds the name dialog's fields and raises
// its open flag.
void np_header_name_button(LauncherModel *m, float right, float top)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t || (m->view != LAUNCHER_VIEW_NETPLAY && m->view != LAUNCHER_VIEW_ONLINE_MODE))
        return;
    const char *name = np_effective_name(m);
    char shown[128];
    emoji_display(name[0] ? name : T("Set player name"), shown, sizeof shown);
    // With right at 1280 the button runs from 994 to 1164, leaving 116 pixels free to its right.
    ImGui::SetCursorPos(ImVec2(right - 110 - 170 - 6, top + 6));
    if (ui_button((std::string(shown) + "##np_player_name").c_str(), ImVec2(170, 34))) {
        // Seeded with the raw name, not the button label, so the "Set player name" prompt or
        // converted emoji never end up in the edit field.
        launcher_copy_text(m->np.player_edit, sizeof m->np.player_edit, np_effective_name(m));
        m->np.player_error[0] = '\0';
        m->np.player_open = 1;
    }
}

// Works out the automatch state once, then offers the same actions as a row of buttons or, in a
// narrow window, as one popup menu. Both layouts share the lambdas below, so an action behaves the
// same in either.
void draw_netplay_footer(LauncherModel *m, const LauncherTheme &, float x, float y, float w)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t)
        return;
    LauncherNetplayState &np = m->np;
    const int state = t->automatch_state ? t->automatch_state(t->user) : 0;
    const bool queued = state == 1;
    const bool offer_waiting = state == 2;
    const bool supported = t->automatch_join != nullptr;
    // Support depends on the automatch_join callback existing; availability also needs the current
    // server to offer it. The tooltip tells the two apart.
    const bool available = supported && t->automatch_available && t->automatch_available(t->user);
    char label[96], shown[128];
    if (queued) {
        const int s = t->automatch_queued_seconds ? t->automatch_queued_seconds(t->user) : 0;
        // Negative seconds count as 0, and 125 seconds shows as 2:05.
        std::snprintf(label, sizeof label, "\xE2\x9A\xA1 %s %d:%02d", T("Queued"), (s < 0 ? 0 : s) / 60,
                      (s < 0 ? 0 : s) % 60);
    } else {
        std::snprintf(label, sizeof label, "\xE2\x9A\xA1 %s", T("Automatch"));
    }
    emoji_display(label, shown, sizeof shown);
    // A queued player can always press the button to leave, even if availability has since gone.
    // Otherwise a waiting match offer disables it until it is answered.
    const bool automatch_enabled = queued || (available && !offer_waiting);
    auto open_network = [&] {
        // Refills the field with the URL in use, so the dialog does not open on leftover text.
        np_text(t, t->lobby_server_url, np.lobby_url, sizeof np.lobby_url);
        np.network_open = 1;
    };
    auto refresh = [&] {
        // Only asks for the refresh; the next draw_netplay requests the list or connects again and
        // drops the selection.
        m->entered_online = 0;
    };
    auto automatch = [&] {
        if (queued) {
            if (t->automatch_leave)
                t->automatch_leave(t->user);
        } else if (t->automatch_queue_count && t->automatch_queue_count(t->user) > 1) {
            // With more than one queue the player has to choose in a dialog. With one, or with no
            // count callback, queueing starts at once with an empty queue name.
            np.automatch_open = 1;
        } else {
            np_automatch_queue(m, "");
        }
    };
    auto automatch_tip = [&] {
        // Must be called right after the automatch control, whose hover it tests. Disabled items
        // are included because that is when the player most needs the reason.
        if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            return;
        const int waiting = t->automatch_waiting_count ? t->automatch_waiting_count(t->user) : 0;
        ImGui::SetTooltip("%s", !supported      ? T("This build has no automatch support yet")
                                : !available    ? T("This lobby server does not offer automatch")
                                : offer_waiting ? T("Answer the match offer to continue")
                                : queued        ? (waiting > 0 ? T("Others are waiting in this queue - click to leave")
                                                               : T("Nobody else is waiting yet - click to leave"))
                                                : T("Queue for a match against anyone else waiting"));
    };
    // The wide row's left buttons end at 500 and the right one starts at w - 190. At 708 that is
    // 518, which leaves 18 pixels between them.
    if (w < 708) {
        ImGui::SetCursorScreenPos(ImVec2(x, y));
        if (ui_button(L("Actions", "np_footer").c_str(), ImVec2(160, 46)))
            ImGui::OpenPopup("##netplay_footer_menu");
        if (ImGui::BeginPopup("##netplay_footer_menu")) {
            ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), false);
            if (ImGui::Selectable(T("Host Lobby")))
                np.host_open = 1;
            launcher_widget_mark(L("Host Lobby", "np_menu_host").c_str(), true, "control");
            if (ImGui::Selectable(T("Network Settings")))
                open_network();
            launcher_widget_mark(L("Network Settings", "np_menu_network").c_str(), true, "control");
            if (ImGui::Selectable(T("Refresh")))
                refresh();
            launcher_widget_mark(L("Refresh", "np_menu_refresh").c_str(), true, "control");
            if (np.mode == 1) {
                if (ImGui::Selectable(T("Join Direct")))
                    np.direct_open = 1;
                launcher_widget_mark(L("Join Direct", "np_menu_direct").c_str(), true, "control");
            } else {
                // The entry is disabled by flag, so automatch() cannot run from here while the
                // button form would be disabled too.
                if (ImGui::Selectable(shown, false, automatch_enabled ? 0 : ImGuiSelectableFlags_Disabled))
                    automatch();
                launcher_widget_mark((std::string(shown) + "##np_menu_automatch").c_str(), automatch_enabled,
                                     "control");
                automatch_tip();
            }
            ImGui::EndChild();
            ImGui::EndPopup();
        }
        return;
    }
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    if (neon_cta("##np_host", T("Host Lobby"), ImVec2(190, 46), true, false))
        np.host_open = 1;
    ImGui::SetCursorScreenPos(ImVec2(x + 200, y));
    if (ui_button(L("Network Settings", "np_network").c_str(), ImVec2(170, 46)))
        open_network();
    ImGui::SetCursorScreenPos(ImVec2(x + 380, y));
    if (ui_button(L("Refresh", "np_refresh").c_str(), ImVec2(120, 46)))
        refresh();
    ImGui::SetCursorScreenPos(ImVec2(x + w - 190, y));
    if (np.mode == 1) {
        if (ui_button(L("Join Direct", "np_direct").c_str(), ImVec2(190, 46)))
            np.direct_open = 1;
    } else {
        if (neon_cta("##np_automatch", shown, ImVec2(190, 46), automatch_enabled, false))
            automatch();
        automatch_tip();
        if (queued) {
            const int waiting = t->automatch_waiting_count ? t->automatch_waiting_count(t->user) : 0;
            char line[32];
            std::snprintf(line, sizeof line, T("%d waiting"), waiting);
            const float tw = ImGui::CalcTextSize(line).x;
            // Centres the line under the 190-pixel button, whose middle is at w - 95: a 60-pixel
            // text starts at w - 125, two pixels below the button's 46-pixel height.
            ImGui::SetCursorScreenPos(ImVec2(x + w - 95 - tw * 0.5f, y + 48));
            dim(line);
        }
    }
}

// ---- Network Settings.

void draw_netplay_network_modal(LauncherModel *m, const LauncherTheme &th)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    LauncherNetplayState &np = m->np;
    (void)th;
    if (!t || !modal("Network Settings", np.network_open, 520))
        return;
    dim(T("Lobby server URL"));
    const bool enter = input("##lobby_server_url", np.lobby_url, sizeof np.lobby_url, 440,
                             ImGuiInputTextFlags_EnterReturnsTrue);
    if (ui_button(L("Cancel", "np_network_cancel").c_str(), ImVec2(120, 0))) {
        // Undoes the typing by reading the URL in use back into the model.
        np_text(t, t->lobby_server_url, np.lobby_url, sizeof np.lobby_url);
        np.network_open = 0;
    }
    ImGui::SameLine();
    const bool save = ui_button(L("Save", "np_network_save").c_str(), ImVec2(120, 0), np.lobby_url[0] != '\0');
    // Enter does not go through the disabled Save button, so the empty check is repeated here for
    // both.
    if ((save || enter) && np.lobby_url[0]) {
        // The new URL is set before np_connect_and_list runs, so the connection goes to the new
        // server.
        if (t->set_lobby_server_url)
            t->set_lobby_server_url(t->user, np.lobby_url);
        np_save_network_settings(m);
        np_connect_and_list(m);
        np.network_open = 0;
    }
    ImGui::EndPopup();
}

// Called apart from the pages that open the dialogs: buttons elsewhere only raise an open flag in
// the model, and the matching dialog picks it up here.
void draw_netplay_modals(LauncherModel *m, const LauncherTheme &th)
{
    if (!np_table(m))
        return;
    draw_netplay_player_modal(m, th);
    draw_netplay_network_modal(m, th);
    draw_netplay_host_modal(m, th);
    draw_netplay_join_modal(m, th);
    draw_netplay_direct_modal(m, th);
    draw_netplay_automatch_modal(m, th);
}
