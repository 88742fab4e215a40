// The online dialogs: Player Name, Host Lobby, Join Lobby (password), Join
// Direct, Automatch with Match found, and Report Message.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/online/emoji_text.h"
#include "launcher/online/np_ui.h"

using namespace np_ui;

namespace {

// Kept between frames because the dialog is rebuilt on each one. It is emptied while the dialog is
// closed and on Cancel, so a message from an earlier attempt does not greet the next opening.
char s_host_create_status[160];

// The id is what the report callback receives and must stay untranslated; the label goes through
// T() when it is drawn.
struct Reason {
    const char *id;
    const char *label;
};
// The report dialog uses the literals 6 and 7 for its range check and its loop, so a new entry
// means changing those too. Index 0 is the reason an out-of-range selection falls back to.
const Reason kReasons[7] = {
    {"harassment", "Harassment"},   {"hate_speech", "Hate speech"},       {"threats", "Threats"},
    {"sexual_content", "Sexual content"}, {"spam", "Spam"}, {"cheating_claim", "Cheating claim"},
    {"other", "Something else"},
};

// ImGui drops the character when a filter callback returns nonzero: '5' gives 0 and is kept, '-'
// gives 1 and is dropped.
int decimal_filter(ImGuiInputTextCallbackData *d)
{
    return d->EventChar < '0' || d->EventChar > '9';
}

// The checks are optional entries of the callback table. A missing one refuses nothing, so the
// name passes; nonzero from a present one means refused.
bool name_refused(const RecompLauncherCNetplayCallbacks *t, int32_t (*check)(void *, const char *), const char *name)
{
    return t && check && check(t->user, name) != 0;
}

// The model's own verdict wins when there is one. The fallback is translated here, so callers pass
// the plain English text, not the result of T(). The pointer may lead into the model, so use it at
// once.
const char *disc_reason(const LauncherModel *m, const char *fallback)
{
    return m->verdict_message[0] ? m->verdict_message : T(fallback);
}

}  // namespace

// ---- Player Name.

void draw_netplay_player_modal(LauncherModel *m, const LauncherTheme &th)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    LauncherNetplayState &np = m->np;
    // EndPopup belongs only to the path where modal() returned true, which is why this return
    // leaves without calling it.
    if (!t || !modal("Player Name", np.player_open))
        return;
    // The account part needs both callbacks and a yes from sign_in_offered. Otherwise state stays
    // 0 and the dialog is just a name field, saved as for a guest. In the code below 1 is waiting
    // for the browser, 2 is signed in, and 3 adds the sign-in error under the button.
    const bool section = t->sign_in_state && t->sign_in_offered && t->sign_in_offered(t->user);
    const int state = section ? t->sign_in_state(t->user) : 0;
    const char *label = T("Player name");
    if (section) {
        if (state == 2) {
            dim(T("Signed in as"));
            ImGui::SameLine(0, 6);
            char name[64], shown[128];
            np_text(t, t->account_name, name, sizeof name);
            emoji_display(name[0] ? name : T("Signed in"), shown, sizeof shown);
            marked("np_player_account", "good", th.good, shown);
            char handle[64];
            np_text(t, t->account_handle, handle, sizeof handle);
            if (handle[0]) {
                char at[72];
                std::snprintf(at, sizeof at, "@%s", handle);
                ImGui::SameLine(0, 6);
                dim(at);
            }
            // The state was read at the top of the frame, so the signed-in layout is still drawn
            // to the end of this frame after a click.
            if (ui_button(L("Sign out", "np_sign_out").c_str(), ImVec2(120, 0))) {
                if (t->sign_out)
                    t->sign_out(t->user);
                np.player_error[0] = '\0';
            }
            ImGui::Separator();
            label = T("Display name (other players see this)");
        } else {
            if (state == 1) {
                accent(T("Waiting for Discord\xE2\x80\xA6"));
                wrapped(th.dim_text, T("Finish signing in on the page that opened in your browser, then come back here."),
                        360);
            } else {
                wrapped(th.dim_text,
                        T("Sign in with Discord so your name is yours across sessions. Optional \xE2\x80\x94 you can "
                          "play as a guest."),
                        360);
                if (ui_button(L("Sign in with Discord", "np_player_sign_in").c_str(), ImVec2(200, 0)) &&
                    t->start_sign_in) {
                    // Nonzero means the sign-in did not start. The reason is copied into
                    // player_error, which outlives this frame and is shown under the name field;
                    // an empty reason gets the general text.
                    if (t->start_sign_in(t->user) != 0) {
                        char why[128];
                        np_text(t, t->sign_in_error, why, sizeof why);
                        launcher_copy_text(np.player_error, sizeof np.player_error,
                                           why[0] ? why : T("Could not start the sign-in."));
                    } else {
                        np.player_error[0] = '\0';
                    }
                }
                // Unlike player_error, this reason is read from the table on each frame and stored
                // nowhere, so it disappears as soon as the state changes.
                if (state == 3) {
                    char why[160];
                    np_text(t, t->sign_in_error, why, sizeof why);
                    if (why[0])
                        wrapped(th.warning, why, 360);
                }
            }
            ImGui::Separator();
        }
    }
    dim(label);
    // With EnterReturnsTrue the field reports Enter rather than each keystroke, so typing has to
    // be noticed separately through IsItemEdited.
    const bool enter = input("##player_name", np.player_edit, sizeof np.player_edit, 320,
                             ImGuiInputTextFlags_EnterReturnsTrue);
    // IsItemEdited speaks of the last item drawn, so nothing may be drawn between the field and
    // this test. The first keystroke after a refusal removes the message.
    if (ImGui::IsItemEdited())
        np.player_error[0] = '\0';
    else if (np.player_error[0])
        marked("np_player_error", "warning", th.warning, np.player_error, 320);
    if (ui_button(L("Cancel", "np_player_cancel").c_str(), ImVec2(120, 0))) {
        // Cancel puts the name in effect back into the edit buffer, so abandoned typing is not
        // there at the next opening. If there is no name at all, it also clears player_auto_opened
        // and switches to the dashboard instead of staying without one.
        const char *name = np_effective_name(m);
        launcher_copy_text(np.player_edit, sizeof np.player_edit, name);
        np.player_error[0] = '\0';
        np.player_open = 0;
        if (!name[0]) {
            np.player_auto_opened = 0;
            launcher_model_set_view(m, LAUNCHER_VIEW_DASHBOARD);
        }
    }
    ImGui::SameLine();
    const bool save = ui_button(L("Save", "np_player_save").c_str(), ImVec2(120, 0), np.player_edit[0] != '\0');
    // The button is disabled for an empty field, but Enter does not go through the button, so
    // emptiness is tested again here.
    if ((save || enter) && np.player_edit[0]) {
        // The general name check applies to guests and signed-in players alike; a signed-in
        // player's display name must pass display_name_rejected as well.
        bool refused = name_refused(t, t->name_rejected, np.player_edit);
        if (!refused && state == 2) {
            refused = name_refused(t, t->display_name_rejected, np.player_edit);
            // A signed-in display name goes only to the callback table; settings.player_name, the
            // guest name, is left as it was.
            if (!refused && t->set_player_name)
                t->set_player_name(t->user, np.player_edit);
        } else if (!refused) {
            // This must be built before settings.player_name is overwritten, since it needs the
            // old name. A lobby name that is empty or still the default follows the rename: with
            // "Ann" saved, "Ann's Lobby" follows a change to "Bo", while a typed "Friday games" is
            // kept.
            char old_default[96];
            std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->settings.player_name);
            const bool follow = !np.host_lobby_name[0] || !std::strcmp(np.host_lobby_name, old_default);
            launcher_copy_text(m->settings.player_name, sizeof m->settings.player_name, np.player_edit);
            if (follow)
                std::snprintf(np.host_lobby_name, sizeof np.host_lobby_name, "%s's Lobby", np_effective_name(m));
            if (t->set_player_name)
                t->set_player_name(t->user, m->settings.player_name);
        }
        // A refusal leaves the dialog open with the typed text still in the field, so it can be
        // corrected. Only an accepted name closes it.
        if (refused) {
            launcher_copy_text(np.player_error, sizeof np.player_error,
                               T("That name can't be used. Please pick another one."));
        } else {
            np.player_open = 0;
            np.player_error[0] = '\0';
        }
    }
    ImGui::EndPopup();
}

// ---- Host Lobby.

namespace {

// The advertised address field can hold one of these two placeholder texts instead of an address.
// The match is exact, so rewording or translating a placeholder where it is set would make it pass
// as an address here.
bool host_ip_usable(const char *ip)
{
    return ip[0] && std::strcmp(ip, "Unavailable") != 0 && std::strcmp(ip, "Detecting...") != 0;
}

void host_address_row(LauncherModel *m)
{
    LauncherNetplayState &np = m->np;
    // ImGui wants EndTable only after a BeginTable that returned true, so a table that is not
    // shown ends the function here.
    if (!ImGui::BeginTable("##host_lan_conn", 2))
        return;
    ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
    ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    dim(T("Advertised IP Address"));
    ImGui::TableNextColumn();
    dim(T("Port"));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    // With no address or a single one there is nothing to choose, so the value is shown as
    // read-only text instead of a list.
    if (np.address_count < 2) {
        input("##host_ip", np.advertised_ip, sizeof np.advertised_ip, 290, ImGuiInputTextFlags_ReadOnly);
    } else {
        auto item = [&](int i, char *out, size_t cap) {
            const NetplayAddressEntry &e = np.addresses[i];
            if (e.label[0])
                std::snprintf(out, cap, "%s (%s)", e.label, e.address);
            else
                std::snprintf(out, cap, "%s", e.address);
        };
        // The selected row is found by comparing address text. Row 0 stands in when nothing
        // matches, and the last match wins if an address is listed twice.
        int current = 0;
        for (int i = 0; i < np.address_count; ++i)
            if (!std::strcmp(np.addresses[i].address, np.advertised_ip))
                current = i;
        char preview[160];
        item(current, preview, sizeof preview);
        ImGui::SetNextItemWidth(290);
        if (ImGui::BeginCombo("##host_ip", preview)) {
            for (int i = 0; i < np.address_count; ++i) {
                char text[160];
                item(i, text, sizeof text);
                // ImGui derives a row's identity from its text, so the index keeps two rows with
                // the same text apart.
                ImGui::PushID(i);
                if (ImGui::Selectable(text, i == current)) {
                    // The pick goes into advertised_ip, which the Create Lobby check reads, and
                    // into chosen_ip, and is saved at once rather than when the lobby is created.
                    launcher_copy_text(np.advertised_ip, sizeof np.advertised_ip, np.addresses[i].address);
                    launcher_copy_text(np.chosen_ip, sizeof np.chosen_ip, np.addresses[i].address);
                    np_save_network_settings(m);
                }
                launcher_widget_mark((std::string(text) + "##host_ip_" + std::to_string(i)).c_str(), true, "control");
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        launcher_widget_mark("##host_ip", true, "control");
    }
    ImGui::TableNextColumn();
    input("##host_port", np.port, sizeof np.port, 110, ImGuiInputTextFlags_CallbackCharFilter, nullptr,
          decimal_filter);
    // Saves once when the field is left after a change, not on every digit. It refers to the last
    // item, so it has to stay directly after the port field.
    if (ImGui::IsItemDeactivatedAfterEdit())
        np_save_network_settings(m);
    ImGui::EndTable();
}

}  // namespace

void draw_netplay_host_modal(LauncherModel *m, const LauncherTheme &th)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    LauncherNetplayState &np = m->np;
    // This has to come before the return below: while the dialog is closed, that return would keep
    // the old status from being cleared.
    if (!np.host_open)
        s_host_create_status[0] = '\0';
    if (!t || !modal("Host Lobby", np.host_open, 520))
        return;
    dim(T("Lobby name"));
    input("##host_lobby_name", np.host_lobby_name, sizeof np.host_lobby_name, 430);
    if (ImGui::IsItemEdited())
        np.host_name_error[0] = '\0';
    else if (np.host_name_error[0])
        marked("np_host_name_error", "warning", th.warning, np.host_name_error, 430);

    const bool type_row = t->link_lobbies_supported && t->link_lobbies_supported(t->user);
    bool link = false;
    if (type_row) {
        dim(T("Lobby Type"));
        // The value 1 means PSX-Link. The same numbers index kinds[] and are passed to
        // set_lobby_type, so the order of the two texts matters.
        link = t->lobby_type && t->lobby_type(t->user) == 1;
        const char *kinds[2] = {T("Standard \xE2\x80\x94 1 console, 2 players"),
                                T("PSX-Link \xE2\x80\x94 2 consoles, 4 players")};
        ImGui::SetNextItemWidth(220);
        if (ImGui::BeginCombo("##host_lobby_kind", kinds[link ? 1 : 0])) {
            for (int i = 0; i < 2; ++i) {
                if (ImGui::Selectable(kinds[i], (link ? 1 : 0) == i) && t->set_lobby_type)
                    t->set_lobby_type(t->user, i);
                launcher_widget_mark((std::string(kinds[i]) + "##host_lobby_kind_" + std::to_string(i)).c_str(), true,
                                     "control");
            }
            ImGui::EndCombo();
        }
        launcher_widget_mark("##host_lobby_kind", true, "control");
        // Asked again because a pick in the combo above may just have changed the type. The hint
        // and the room size then follow the engine's answer in the same frame, even if it did not
        // take the pick.
        link = t->lobby_type && t->lobby_type(t->user) == 1;
        if (link) {
            ImGui::SameLine();
            dim(T("P1/P2 on console A, P3/P4 on console B"));
        }
        // The lobby type dictates the room size on every frame, which is why Max Players below is
        // locked whenever the type row is shown.
        np.host_room_size = link ? 4 : 2;
    }

    dim(T("Max Players"));
    const int max = launcher_model_netplay_room_max_players(m, 0);
    // First held to 2..8, then to the game's maximum, and written back so that the model holds
    // what the dialog shows. With a maximum of 6, a stored 0 becomes 2 and a stored 12 becomes 8,
    // then 6.
    int size = np.host_room_size < 2 ? 2 : (np.host_room_size > 8 ? 8 : np.host_room_size);
    size = size < max ? size : max;
    np.host_room_size = size;
    const int top = max < 8 ? max : 8;
    // There is no choice to offer when the lobby type sets the size or the game allows fewer than
    // three players. The combo is still drawn, but disabled, with the reason beside it.
    const bool fixed = type_row || max < 3;
    char preview[16];
    std::snprintf(preview, sizeof preview, "%d", size);
    ImGui::BeginDisabled(fixed);
    ImGui::SetNextItemWidth(140);
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        for (int i = 2; i <= top; ++i) {
            char text[16];
            std::snprintf(text, sizeof text, "%d", i);
            if (ImGui::Selectable(text, i == size)) {
                np.host_room_size = i;
                if (t->set_max_players) {
                    // Changing the size can also switch rollback: 0 turns it off, a positive
                    // answer turns it on, and a negative one leaves the current setting alone.
                    const int32_t r = t->set_max_players(t->user, i);
                    if (r >= 0)
                        np.rollback = r != 0;
                }
            }
            launcher_widget_mark((std::string(text) + "##host_max_players_" + std::to_string(i)).c_str(), true,
                                 "control");
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    launcher_widget_mark((std::string(preview) + "##host_max_players").c_str(), !fixed, "control");
    if (fixed) {
        ImGui::SameLine();
        // The order matters: link is only true with a type row, so it is tested first. A standard
        // lobby then gets the one-console text, and a game without lobby types the 2-player text.
        dim(link ? T("(set by lobby type)") : type_row ? T("(one console seats 2)") : T("(this game is 2-player)"));
    }

    // The row needs both the getter and the setter. The setting lives behind the callbacks and is
    // read on each frame, so no copy in the model can get out of step.
    if (t->spectators_allowed && t->set_spectators_allowed) {
        bool on = t->spectators_allowed(t->user) != 0;
        if (ui_checkbox(L("Allow Spectators", "host_spectators").c_str(), &on))
            t->set_spectators_allowed(t->user, on ? 1 : 0);
        ImGui::SameLine();
        char note[64];
        // The 4 agrees with the lobby snapshot, which has room for four spectators and clamps the
        // slot count to that.
        std::snprintf(note, sizeof note, T("up to %d, on top of the players"), 4);
        dim(note);
    }

    host_address_row(m);
    dim(T("Password (optional)"));
    input("##host_password", np.host_password, sizeof np.host_password, 430, ImGuiInputTextFlags_Password);

    if (ui_button(L("Cancel", "host_cancel").c_str(), ImVec2(120, 0))) {
        np.host_open = 0;
        s_host_create_status[0] = '\0';
    }
    ImGui::SameLine();
    const bool disc_ok = launcher_model_netplay_disc_ok(m);
    // Create Lobby needs a valid port, a real address rather than a placeholder, and an accepted
    // disc. The lobby name is not part of this; it is checked after the click.
    const bool can = np_port_text_ok(np.port) && host_ip_usable(np.advertised_ip) && disc_ok;
    const bool create = ui_button(L("Create Lobby", "host_create").c_str(), ImVec2(150, 0), can);
    // A disabled item normally does not report hovering, and this button is disabled exactly when
    // the tooltip is needed, hence the flag. The test applies to the last item, so it must
    // directly follow the button.
    if (!disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", disc_reason(m, "Mount the supported .cue dump for netplay."));
    if (create) {
        // An empty lobby name skips the name check. A refused one is reported beside the name
        // field, while disc and creation messages go to the status text under the buttons.
        if (np.host_lobby_name[0] && name_refused(t, t->name_rejected, np.host_lobby_name))
            launcher_copy_text(np.host_name_error, sizeof np.host_name_error,
                               T("That lobby name can't be used. Please rename the lobby."));
        else if (!launcher_model_netplay_disc_ok(m))
            launcher_copy_text(s_host_create_status, sizeof s_host_create_status,
                               disc_reason(m, "Disc TOC not valid for netplay."));
        else
            np_create_lobby(m, s_host_create_status, sizeof s_host_create_status);
    }
    if (s_host_create_status[0])
        marked("host_status", "warning", th.warning, s_host_create_status, 480);
    ImGui::EndPopup();
}

// ---- Join Lobby (password) and Join Direct.

void draw_netplay_join_modal(LauncherModel *m, const LauncherTheme &th)
{
    LauncherNetplayState &np = m->np;
    if (!np_table(m) || !modal("Join Lobby", np.join_open))
        return;
    // The buffer is shared with Join Direct, so a password typed in one dialog is the one the
    // other works with.
    input(L("Password", "join_password").c_str(), np.join_password, sizeof np.join_password, 320,
          ImGuiInputTextFlags_Password);
    if (m->status_line[0])
        marked("np_status", "warning", th.warning, m->status_line, 420);
    if (ui_button(L("Cancel", "join_cancel").c_str(), ImVec2(120, 0)))
        np.join_open = 0;
    ImGui::SameLine();
    // The join runs only on a click, and the dialog closes only if it reports success. Otherwise
    // it stays open with the password kept, and status_line above shows whatever message is set.
    if (ui_button(L("Join", "join_confirm").c_str(), ImVec2(120, 0)) && np_join_with_password(m))
        np.join_open = 0;
    ImGui::EndPopup();
}

void draw_netplay_direct_modal(LauncherModel *m, const LauncherTheme &th)
{
    LauncherNetplayState &np = m->np;
    if (!np_table(m) || !modal("Join Direct", np.direct_open))
        return;
    wrapped(th.text,
            T("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 "
              "hosts announce via UDP broadcast). The host must create with LAN/Direct IP Only checked and keep the "
              "waiting room open. Use their LAN IP on the same network, or their Public IP with UDP port-forwarded "
              "to the host PC. Online (Vuxa) lobbies: join from the server list instead."),
            460);
    input(L("Host IP", "direct_host").c_str(), np.direct_host, sizeof np.direct_host, 280);
    input(L("Port", "direct_port").c_str(), np.direct_port, sizeof np.direct_port, 160,
          ImGuiInputTextFlags_CallbackCharFilter, nullptr, decimal_filter);
    input(L("Password (optional)", "direct_password").c_str(), np.join_password, sizeof np.join_password, 280,
          ImGuiInputTextFlags_Password);
    if (m->status_line[0])
        marked("np_status", "warning", th.warning, m->status_line, 460);
    if (ui_button(L("Cancel", "direct_cancel").c_str(), ImVec2(120, 0)))
        np.direct_open = 0;
    ImGui::SameLine();
    // Only a non-empty host and a valid port are required here; the host text itself is not
    // examined before the join is tried.
    const bool can = np.direct_host[0] && np_port_text_ok(np.direct_port);
    if (ui_button(L("Join Direct", "direct_join").c_str(), ImVec2(140, 0), can) && np_join_direct(m))
        np.direct_open = 0;
    ImGui::EndPopup();
}

// ---- Automatch and Match found.

void draw_netplay_automatch_modal(LauncherModel *m, const LauncherTheme &th)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    if (!t)
        return;
    LauncherNetplayState &np = m->np;
    // The two popups of this function are independent. This one must be finished with its own
    // EndPopup before Match found is begun, and skipping it must not return, or an offer would not
    // be shown.
    if (modal("Automatch", np.automatch_open, 420)) {
        wrapped(th.text,
                T("Pick a queue. The server owns these settings for the whole match -- both players agreed to them "
                  "by queueing here, so neither side can change them once a pair is found."),
                380);
        const int n = np_count(t, t->automatch_queue_count);
        if (n == 0)
            marked("np_no_queues", "warning", th.warning, T("This server has no automatch queues."));
        for (int i = 0; i < n && t->automatch_queue_get; ++i) {
            NetplayQueueInfo q;
            // Zeroed first so that a field the callback leaves alone reads as empty, which the
            // title, description and release tests below rely on.
            std::memset(&q, 0, sizeof q);
            if (!t->automatch_queue_get(t->user, i, &q))
                continue;
            np_terminate(&q);
            ImGui::PushID(i);
            // A queue without a title shows its id instead. The index after "##" is not displayed
            // but keeps two queues with equal titles apart.
            if (ui_button((std::string(q.title[0] ? q.title : q.queue_id) + "##queue_" + std::to_string(i)).c_str(),
                          ImVec2(280, 34))) {
                np_automatch_queue(m, q.queue_id);
                np.automatch_open = 0;
            }
            if (q.description[0])
                wrapped(th.dim_text, q.description, 380);
            if (q.release[0]) {
                char rel[80];
                std::snprintf(rel, sizeof rel, T("Release %s"), q.release);
                dim(rel);
            }
            ImGui::Spacing();
            ImGui::PopID();
        }
        if (ui_button(L("Cancel", "automatch_cancel").c_str(), ImVec2(120, 0)))
            np.automatch_open = 0;
        ImGui::EndPopup();
    }

    const int state = t->automatch_state ? t->automatch_state(t->user) : 0;
    // The popup follows the engine's state on each frame: 2 is an offer to answer, 3 is accepted
    // here and waiting for the other player. Any other state closes it.
    if (state == 2 || state == 3)
        np.match_found_shown = 1;
    else
        np.match_found_shown = 0;
    if (!modal("Match found", np.match_found_shown))
        return;
    NetplayMatchOffer offer;
    std::memset(&offer, 0, sizeof offer);
    // The state can announce a match while no offer details are to be had. The popup then shows
    // general texts and no countdown, but can still be answered.
    const bool have = t->automatch_offer && t->automatch_offer(t->user, &offer);
    if (have) {
        np_terminate(&offer);
        np_draw_country_flag(th, offer.country);
        char shown[128];
        emoji_display(offer.opponent[0] ? offer.opponent : T("Opponent"), shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        char line[128];
        if (offer.handle[0]) {
            std::snprintf(line, sizeof line, "@%s", offer.handle);
            dim(line);
        }
        if (offer.queue[0]) {
            std::snprintf(line, sizeof line, T("Queue: %s"), offer.queue);
            dim(line);
        }
        // A negative latency stands for unknown, so 0 is a real value and is shown as "~0 ms".
        if (offer.latency_ms < 0)
            dim(T("Estimated latency: unknown"));
        else {
            std::snprintf(line, sizeof line, T("Estimated latency: ~%d ms"), offer.latency_ms);
            dim(line);
        }
    } else {
        ImGui::TextUnformatted(T("An opponent is ready."));
    }
    if (state == 3) {
        char line[160];
        std::snprintf(line, sizeof line, T("Waiting for %s to accept..."),
                      have && offer.opponent[0] ? offer.opponent : T("the other player"));
        accent(line);
        dim(T("If they decline you go back to the front of the queue, not the back."));
    } else {
        if (have) {
            char line[64];
            // This only displays the seconds left; nothing here declines at zero. The colour turns
            // to warning at 5, so 6 is still drawn as normal text.
            std::snprintf(line, sizeof line, T("Auto-declines in %ds"), offer.seconds_left);
            marked("match_countdown", offer.seconds_left > 5 ? "text" : "warning",
                   offer.seconds_left > 5 ? th.text : th.warning, line);
        }
        // Answers are 1 for accept and 0 for decline. Neither button closes the popup; that
        // follows from the state read on a later frame.
        if (ui_button(L("Accept", "match_accept").c_str(), ImVec2(140, 34)) && t->automatch_answer)
            t->automatch_answer(t->user, 1);
        ImGui::SameLine();
        if (ui_button(L("Decline", "match_decline").c_str(), ImVec2(140, 34)) && t->automatch_answer)
            t->automatch_answer(t->user, 0);
        dim(T("Declining or letting this lapse puts you on a short queue cooldown."));
    }
    ImGui::EndPopup();
}

// ---- Report Message.

void draw_netplay_report_modal(LauncherModel *m, const LauncherTheme &th)
{
    const RecompLauncherCNetplayCallbacks *t = np_table(m);
    LauncherNetplayState &np = m->np;
    if (!t || !modal("Report Message", np.report_open, 520))
        return;
    dim(T("Reporting a message from"));
    ImGui::SameLine(0, 5);
    char shown[96];
    emoji_display(np.report_name, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    // The index is used directly on kReasons just below, so a value outside 0..6 has to be reset
    // before that.
    if (np.report_reason < 0 || np.report_reason > 6)
        np.report_reason = 0;
    dim(T("Reason"));
    ImGui::SetNextItemWidth(260);
    if (ImGui::BeginCombo("##report_reason", T(kReasons[np.report_reason].label))) {
        for (int i = 0; i < 7; ++i) {
            if (ImGui::Selectable(T(kReasons[i].label), i == np.report_reason))
                np.report_reason = i;
            // The mark ends in the reason's id rather than its label or index, so that part stays
            // the same in every language.
            launcher_widget_mark((std::string(T(kReasons[i].label)) + "##report_reason_" + kReasons[i].id).c_str(),
                                 true, "control");
        }
        ImGui::EndCombo();
    }
    launcher_widget_mark("##report_reason", true, "control");
    dim(T("Anything to add (optional)"));
    input("##report_note", np.report_note, sizeof np.report_note, 460, 0, T("What happened, in a sentence"));
    wrapped(th.dim_text,
            T("The server already has the message and records its own copy, along with a little of the conversation "
              "around it. Nothing is sent from here except the reason and your note."),
            460);
    if (np.report_error[0])
        marked("report_error", "warning", th.warning, np.report_error);
    if (ui_button(L("Cancel", "report_cancel").c_str(), ImVec2(120, 0)))
        np.report_open = 0;
    ImGui::SameLine();
    // Without the callback or a message id there is nothing to send, so the button stays disabled.
    const bool can = t->report_messages && np.report_message_id[0];
    if (ui_button(L("Send Report", "report_send").c_str(), ImVec2(150, 0), can)) {
        // The callback takes a list of message ids; this dialog passes a list of one. Nonzero
        // means failure: the dialog then stays open with reason and note intact for another try.
        const char *ids[1] = {np.report_message_id};
        if (t->report_messages(t->user, ids, 1, kReasons[np.report_reason].id, np.report_note) != 0) {
            launcher_copy_text(np.report_error, sizeof np.report_error,
                               T("Could not send the report. Are you still connected?"));
        } else {
            np.report_open = 0;
            // The dialog closes on success, so the confirmation goes to the model's status line,
            // which remains after it.
            launcher_copy_text(m->status_line, sizeof m->status_line, T("Report sent to the moderation queue."));
        }
    }
    ImGui::EndPopup();
}
