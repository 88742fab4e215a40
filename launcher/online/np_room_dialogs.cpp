// The lobby room's dialogs: Lobby Settings with the Room panel and the
// match settings, Swap seats? and Game ROM needed.
#include "launcher/online/np_room_dialogs.h"

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/online/np_lobby.h"
#include "launcher/online/np_mod_files.h"
#include "launcher/online/np_room_ui.h"
#include "launcher/ui/launcher_picker.h"

using namespace np_ui;

namespace {

// The host's Lobby Settings pulled the engine's values since it opened.
uint8_t g_lobby_settings_synced = 0;
// Seat requests are declined by themselves before this time (np_now).
double s_swap_decline_until = 0.0;
// Game ROM needed was put off with Later (until Leave Lobby).
uint8_t s_lobby_rom_dismissed = 0;

// Limits in frames, both ends included. They apply to values typed here and to values read from
// the engine.
constexpr int kDelayMin = 2, kDelayMax = 20, kPredictionMin = 2, kPredictionMax = 16;
// How long Keep my seat goes on declining requests, in the seconds that np_now counts.
constexpr double kSwapDeclineSeconds = 30.0;

// Both limits are allowed results; lo must not be greater than hi.
int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Never returns null or an empty string, so the result can go straight into a format string's %s.
const char *media_label(const LauncherModel *m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }

// An integer box with a step button on each side of its text, 140 wide in
// all: true when the value changed; *ended when editing ended.
bool int_box(const char *id, int *value, bool enabled, bool *ended)
{
    // The step buttons are squares of side h, each with a gap before it. With h = 20 and gap = 4
    // the text field gets 140 - 2 * 24 = 92, and the whole box comes to 140.
    const float h = ImGui::GetFrameHeight(), gap = ImGui::GetStyle().ItemInnerSpacing.x;
    ImGui::BeginDisabled(!enabled);
    ImGui::SetNextItemWidth(140.0f - 2.0f * (h + gap));
    // Steps of 0 turn off InputInt's own buttons, as this function draws its own. The check for
    // ended editing asks about the last item, so it has to come before those buttons are added.
    bool changed = ImGui::InputInt(id, value, 0, 0);
    *ended = ImGui::IsItemDeactivatedAfterEdit();
    launcher_widget_mark((std::to_string(*value) + id).c_str(), enabled, "control");
    // Every box has buttons named - and +; the pushed id keeps those of the delay box apart from
    // those of the prediction box.
    ImGui::PushID(id);
    ImGui::SameLine(0, gap);
    if (ImGui::Button("-", ImVec2(h, h))) {
        // Steps are not limited here; commit_frames does that. At a delay of 2, a press gives 1,
        // which is clamped back to 2 and, being equal to the stored value, is not sent.
        --*value;
        changed = true;
    }
    ImGui::SameLine(0, gap);
    if (ImGui::Button("+", ImVec2(h, h))) {
        ++*value;
        changed = true;
    }
    ImGui::PopID();
    ImGui::EndDisabled();
    return changed;
}

// A typed or stepped frame count: clamped, then stored and sent when it
// differs from the stored one or editing ended (a box still showing a
// value outside the range reports it again every frame).
void commit_frames(int typed, bool ended, int lo, int hi, int *stored, const RecompLauncherCNetplayCallbacks *t,
                   void (*send)(void *, int32_t))
{
    // With a stored delay of 4, typing 25 stores and sends 20. While the box still shows 25, later
    // frames clamp to 20 again and stop at the next test, until editing ends and 20 is sent once
    // more.
    const int v = clamp(typed, lo, hi);
    if (v == *stored && !ended)
        return;
    *stored = v;
    // Without a setter the value is still kept in the model.
    if (send)
        send(t->user, v);
}

// A checkbox on a byte flag, recorded with whether it can be used.
bool flag_box(const char *label_id, uint8_t *flag, bool enabled)
{
    // Checkbox needs a bool to write to, so the byte is copied in and written back only on an
    // accepted change.
    bool on = *flag != 0;
    ImGui::BeginDisabled(!enabled);
    const bool changed = ImGui::Checkbox(label_id, &on);
    ImGui::EndDisabled();
    // The recorded text gives the state after a click in this frame, because Checkbox has already
    // updated on.
    launcher_widget_mark((std::string(on ? "on" : "off") + label_id).c_str(), enabled, "control");
    if (changed && enabled)
        *flag = on ? 1 : 0;
    // True only for a change that was also stored, so callers can act on it without testing
    // enabled again.
    return changed && enabled;
}

// The engine's match settings into the model (values outside their range
// clamped; a missing member keeps the stored value).
void pull_match_settings(LauncherNetplayState &np, const RecompLauncherCNetplayCallbacks *t)
{
    // The clamp also covers the stored value used when the callback is missing: a delay of 0 in
    // the model becomes 2.
    np.input_delay = clamp(t->input_delay ? t->input_delay(t->user) : np.input_delay, kDelayMin, kDelayMax);
    np.prediction = clamp(t->prediction ? t->prediction(t->user) : np.prediction, kPredictionMin, kPredictionMax);
    if (t->rollback_enabled)
        np.rollback = t->rollback_enabled(t->user) != 0;
}

// Lists the engine's connection types and shows the current one. The three reading callbacks are
// required, while the setter is only tested when an entry is picked. The host argument affects
// just the recorded mark; the disabling for guests comes from the BeginDisabled in match_settings.
void connection_type_combo(const RecompLauncherCNetplayCallbacks *t, bool host)
{
    if (!t->connection_type_count || !t->connection_type_get || !t->connection_type)
        return;
    const int n = np_count(t, t->connection_type_count);
    if (n <= 0)
        return;
    const int32_t current = t->connection_type(t->user);
    struct Entry {
        int32_t id;
        std::string name;
    };
    // The names are copied into strings, so the list does not depend on how long the pointers from
    // connection_type_get stay valid.
    std::vector<Entry> entries;
    const char *preview = T("Unsupported connection type");
    for (int i = 0; i < n; ++i) {
        int32_t id = 0;
        const char *name = t->connection_type_get(t->user, i, &id);
        // Entries without a name are dropped, so a position in this list may differ from the
        // engine's index. Everything below therefore goes by id.
        if (name && name[0])
            entries.push_back({id, name});
    }
    // Done only after the list is complete, since preview points into one of its strings and a
    // later push_back could move them. If no id matches, the unsupported text stays.
    for (const Entry &e : entries)
        if (e.id == current)
            preview = e.name.c_str();
    const std::string label = L("Connection type", "lobby_connection_type");
    if (ImGui::BeginCombo(label.c_str(), preview)) {
        for (const Entry &e : entries) {
            // The id is pushed so that two types with the same name remain separate items.
            ImGui::PushID(e.id);
            // Picking the type that is already active sends nothing.
            if (ImGui::Selectable(e.name.c_str(), e.id == current) && e.id != current && t->set_connection_type)
                t->set_connection_type(t->user, e.id);
            launcher_widget_mark((e.name + "##lobby_connection_" + std::to_string(e.id)).c_str(), true, "control");
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    launcher_widget_mark((std::string(preview) + "##lobby_connection_type").c_str(), host, "control");
}

// Draws the same controls for host and guests, disabled for guests. Edits go to the model and,
// through the setters, to the engine. The BeginDisabled block is closed and reopened around each
// help button, so every added control must keep those pairs balanced.
void match_settings(LauncherModel *m, const RecompLauncherCNetplayCallbacks *t, bool host)
{
    LauncherNetplayState &np = m->np;
    ImGui::BeginDisabled(!host);
    connection_type_combo(t, host);

    dim(T("Manual Input Delay"));
    ImGui::SameLine();
    dim(T("(frames)"));
    flag_box("##manual_input_delay", &np.manual_delay, host);
    delayed_tip(T("Off (default): at match start the host sets input delay from the highest peer latency in the "
                  "lobby.\n\nOn: use the frame value to the right for every player."));
    ImGui::SameLine();
    // Editing works on a copy; the model changes only through commit_frames, which clamps first.
    int delay = np.input_delay;
    bool ended = false;
    // int_box has to be the left operand because it fills in ended, which is then read on the
    // right. The frame box is usable only with the manual checkbox on, and the host test outside
    // keeps a guest from ever committing a value.
    if ((int_box("##lobby_input_delay", &delay, host && np.manual_delay, &ended) || ended) && host)
        commit_frames(delay, ended, kDelayMin, kDelayMax, &np.input_delay, t, t->set_input_delay);
    ImGui::SameLine();
    // Ends the disabled block so that guests can use the help button too.
    ImGui::EndDisabled();
    help_button("?##input_delay_help",
                T("Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from "
                  "max peer RTT (\xC2\xA7" "59/\xC2\xA7" "60 WAN-aware):\n  0\xE2\x80\x93" "50 ms \xE2\x86\x92 4, "
                  "50\xE2\x80\x93" "80 \xE2\x86\x92 5, 80\xE2\x80\x93" "120 \xE2\x86\x92 7,\n  120\xE2\x80\x93" "160 "
                  "\xE2\x86\x92 8, 160\xE2\x80\x93" "200 \xE2\x86\x92 9, 200+ \xE2\x86\x92 10.\nForced TURN floors at "
                  "6 (lobby RTT underestimates the relay path).\n\nWith delay-sync (Disable Rollback on), auto D "
                  "covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n  D = ceil(RTT_ms / 33.3) + 3  (min 3, "
                  "max 20)\n\nToo low stalls when packets arrive late. Too high adds input lag for everyone."));
    ImGui::BeginDisabled(!host);

    dim(T("Manual Input Prediction"));
    ImGui::SameLine();
    dim(T("(frames)"));
    // Prediction is only adjustable with rollback on, so this joins the host test for both the
    // checkbox and the frame box.
    const bool rollback = np.rollback != 0;
    flag_box("##manual_input_prediction", &np.manual_prediction, host && rollback);
    delayed_tip(T("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the "
                  "frame value to the right.\n\nLocked when Disable Rollback is on (delay-sync)."));
    ImGui::SameLine();
    int prediction = np.prediction;
    ended = false;
    if ((int_box("##lobby_input_prediction", &prediction, host && rollback && np.manual_prediction, &ended) ||
         ended) &&
        host && rollback)
        commit_frames(prediction, ended, kPredictionMin, kPredictionMax, &np.prediction, t, t->set_prediction);
    ImGui::SameLine();
    // Closes the block for good; the multitap part below opens one of its own, because it is not
    // always drawn.
    ImGui::EndDisabled();
    help_button("?##input_prediction_help",
                T("How far ahead of the remote tip a peer may invent hold-last inputs before stalling (phase_lock)."
                  "\n\nTip: prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped 6..16).\n"
                  "Manual: keep the same relationship unless you are deliberately tuning.\n\nOutside this window the "
                  "fast peer freezes until the buffer refills; sustained freezes raise delay."));

    if (launcher_model_multitap_analog_available(m)) {
        ImGui::BeginDisabled(!host);
        // The engine's value wins when it can be read. Otherwise the saved setting is used, where
        // only a value above 0 counts as on.
        uint8_t analog = t->multitap_analog ? t->multitap_analog(t->user) != 0 : m->settings.multitap_analog > 0;
        const std::string label = L("Multitap analog (hack)", "lobby_multitap_analog");
        if (flag_box(label.c_str(), &analog, host)) {
            // A change is written to the launcher's settings as well as the engine, so the
            // fallback above agrees when the engine has no getter.
            m->settings.multitap_analog = analog;
            if (t->set_multitap_analog)
                t->set_multitap_analog(t->user, analog);
        }
        ImGui::EndDisabled();
        delayed_tip(T("Host-enforced DualShock sticks on multitap tap seats for this match "
                      "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host setting at "
                      "launch."));
    }
}

// Shows the room panel, then the match settings. Once room_modal has returned true, every path
// must reach EndPopup, including the one where Close was pressed.
void settings_dialog(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *t, bool host)
{
    LauncherNetplayState &np = m->np;
    bool closed = false;
    const bool shown = room_modal(T("Lobby Settings"), np.lobby_settings_open != 0, true, 520.0f, &closed);
    // Handled before the test of shown, so a close is not lost when room_modal reports it and
    // returns false.
    if (closed)
        np.lobby_settings_open = 0;
    if (!shown)
        return;
    draw_lobby_room_panel(m, th, t);
    ImGui::Dummy(ImVec2(0, 14));
    accent(T("MATCH SETTINGS"));
    if (!host) {
        ImGui::SameLine(0, 0);
        dim(T(" (set by the host)"));
    }
    // Guests follow the host's values every frame; the host's dialog
    // starts from the engine's values once per opening.
    if (!host || !g_lobby_settings_synced) {
        // The flag is set only for a host, so a guest who becomes host while the dialog is open
        // still gets one pull before editing. Pulling every frame for the host could overwrite
        // values just entered.
        pull_match_settings(np, t);
        if (host)
            g_lobby_settings_synced = 1;
    }
    match_settings(m, t, host);
    ImGui::Dummy(ImVec2(0, 8));
    if (ui_button(L("Close", "lobby_settings_close").c_str(), ImVec2(120, 0))) {
        // The flag is cleared along with the popup; left set, it would ask room_modal to open the
        // dialog again on the next frame.
        np.lobby_settings_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Polls for a request every frame and either declines it quietly or asks the user. Both callbacks
// are needed, since a request that cannot be answered should not be shown.
void swap_dialog(const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *t, const LobbySnapshot &s)
{
    if (!t->incoming_seat_swap || !t->answer_seat_swap)
        return;
    char name[64];
    // The buffer is cleared before the call and its last byte is set to zero after it, so name is
    // a valid string even if the callback writes nothing or fills it completely.
    std::memset(name, 0, sizeof name);
    int32_t seat = -1;
    const bool asked = t->incoming_seat_swap(t->user, name, (int32_t)sizeof name, &seat) != 0;
    name[sizeof name - 1] = '\0';
    // During the decline period the request is answered with 0 before the dialog is reached, so it
    // never appears on screen.
    if (asked && np_now() < s_swap_decline_until) {
        t->answer_seat_swap(t->user, 0);
        return;
    }
    // The dialog is open just as long as the engine reports a request, so no flag of its own has
    // to be kept.
    if (!room_modal(T("Swap seats?"), asked, true))
        return;
    char line[160];
    std::snprintf(line, sizeof line, T("%s wants to swap seats with you."), name[0] ? name : T("Another player"));
    marked("lobby_swap_text", "text", th.text, line);
    // Stays -1 when the callback gives no seat, and the line about the seat is then left out.
    if (seat >= 0) {
        // Seats count from 0 and labels from 1: seat 1 reads P2. Spectator seats follow on in the
        // same numbering, so with first_spectator_seat at 4, seat 5 reads S2.
        if (s.spectator_slots <= 0 || seat < s.first_spectator_seat)
            std::snprintf(line, sizeof line, T("They are in P%d; you would move there."), seat + 1);
        else
            std::snprintf(line, sizeof line,
                          T("They are watching from S%d; you would move there and they would take your seat."),
                          seat - s.first_spectator_seat + 1);
        marked("lobby_swap_seat", "dim_text", th.dim_text, line);
    }
    if (ui_button(L("Swap", "lobby_swap_accept").c_str(), ImVec2(120, 0))) {
        t->answer_seat_swap(t->user, 1);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ui_button(L("Keep my seat", "lobby_swap_keep").c_str(), ImVec2(140, 0))) {
        t->answer_seat_swap(t->user, 0);
        // Starts the decline period only for a refusal; accepting a swap leaves it alone.
        s_swap_decline_until = np_now() + kSwapDeclineSeconds;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Opens by itself while the user cannot launch and Later has not been pressed. Selecting a file
// does not close it directly; it goes away once the snapshot no longer reports cannot_launch.
void rom_dialog(LauncherModel *m, const LauncherTheme &th, const LobbySnapshot &s)
{
    const bool needed = s.cannot_launch != 0;
    // Later holds only for the current need: once the game can be launched the choice is
    // forgotten, and a new need brings the dialog back.
    if (!needed)
        s_lobby_rom_dismissed = 0;
    if (!room_modal(T("Game ROM needed"), needed && !s_lobby_rom_dismissed, !g_picker.open))
        return;
    const char *game = m->title[0] ? m->title : T("this game");
    const char *media = media_label(m);
    // Used in turn for the message, the rejection and the button label, each drawn before the next
    // is written.
    char text[512];
    std::snprintf(text, sizeof text,
                  T("Every player runs the match from their own copy of %s. Select your %s so the match can start."),
                  game, media);
    marked("lobby_rom_text", "text", th.text, text, 520);
    // The chosen file the disc check refused.
    if (m->game_file_chosen && m->disc_verdict == 3) {
        std::snprintf(text, sizeof text, T("%s is not a recognized copy of %s."), m->display_name, game);
        marked("lobby_rom_rejected", "warning", th.warning, text, 520);
    }
    std::snprintf(text, sizeof text, T("Select %s\xE2\x80\xA6"), media);
    if (ui_button((std::string(text) + "##lobby_rom_select").c_str(), ImVec2(180, 0)))
        lobby_pick_game_rom(m);
    ImGui::SameLine();
    if (ui_button(L("Later", "lobby_rom_later").c_str(), ImVec2(120, 0))) {
        // Puts off only the dialog. cannot_launch is unchanged, so the footer keeps offering a
        // guest the Select button.
        s_lobby_rom_dismissed = 1;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

// A read-only InputText rather than plain text, so the user can select and copy from it. size is
// the size of the whole buffer, not the length of the text.
void np_copyable_readonly_input(const char *id, char *text, size_t size, const LauncherTheme &th)
{
    const LauncherColor &c = th.control_background;
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(th.dim_text));
    // Darkens the normal field color to 65 percent and keeps its alpha, so a channel of 0.20
    // becomes 0.13 and the field looks different from one that can be edited.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(c.r * 0.65f, c.g * 0.65f, c.b * 0.65f, c.a));
    ImGui::InputText(id, text, size, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor(2);
    launcher_widget_mark((std::string(text) + id).c_str(), true, "dim_text");
}

// A LAN room shows its address, port and public address and returns; other rooms show the lobby
// server and, when there is one, the match relay. The values are copied into local buffers because
// the input fields need writable text.
void draw_lobby_room_panel(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *t)
{
    LauncherNetplayState &np = m->np;
    accent(T("ROOM"));
    if (np.is_lan) {
        // Makes sure the text ends inside its array before a string is built from it.
        np.lan_host[sizeof np.lan_host - 1] = '\0';
        const std::string host = np.lan_host;
        // Splits at the last colon: "name:7000" gives "name" and "7000". Without a colon, substr
        // takes the whole text as the host and the port falls back to 7777.
        const size_t colon = host.rfind(':');
        char ip[96], port[96];
        launcher_copy_text(ip, sizeof ip, host.substr(0, colon).c_str());
        launcher_copy_text(port, sizeof port, colon == std::string::npos ? "7777" : host.substr(colon + 1).c_str());
        // Asked only once, since this code runs every frame the dialog is open. The flag is set on
        // failure too, so Unavailable stays for as long as the flag does.
        if (!np.public_ip_asked) {
            char asked[64];
            std::memset(asked, 0, sizeof asked);
            const bool ok = t && t->public_address && t->public_address(t->user, asked, (int32_t)sizeof asked);
            asked[sizeof asked - 1] = '\0';
            launcher_copy_text(np.public_ip, sizeof np.public_ip, ok && asked[0] ? asked : "Unavailable");
            np.public_ip_asked = 1;
        }
        const float x0 = ImGui::GetCursorPosX(), avail = ImGui::GetContentRegionAvail().x;
        dim(T("LAN IP Address"));
        // Puts the label above the port field. With 400 available, the address takes 400 - 104 =
        // 296, the gap 8 and the port 96, so the port starts at 304, the same place as 400 - 96.
        ImGui::SameLine(x0 + avail - 96.0f);
        dim(T("Port"));
        ImGui::SetNextItemWidth(avail - 104.0f);
        np_copyable_readonly_input("##lobby_ip", ip, sizeof ip, th);
        ImGui::SameLine(0, 8);
        ImGui::SetNextItemWidth(96.0f);
        np_copyable_readonly_input("##lobby_port", port, sizeof port, th);
        dim(T("Public IP Address"));
        char public_ip[64];
        launcher_copy_text(public_ip, sizeof public_ip, np.public_ip);
        // Leaves room for the help button, assumed as wide as a frame is high, and the gap of 8
        // before it.
        ImGui::SetNextItemWidth(avail - ImGui::GetFrameHeight() - 8.0f);
        np_copyable_readonly_input("##lobby_public_ip", public_ip, sizeof public_ip, th);
        ImGui::SameLine(0, 8);
        help_button("?##lobby_public_ip_help",
                    T("Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, "
                      "forward the Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. "
                      "Remote friends Join Direct with your Public IP and that Port.\n3. Players on your local network "
                      "can keep using the LAN IP Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or "
                      "NAT). Leave the lobby open while they connect."));
        return;
    }
    char server[256];
    np_text(t, t ? t->lobby_server_url : nullptr, server, sizeof server);
    // Falls back from the engine's address to the one in the model and then to a plain phrase, so
    // the field is never blank.
    if (!server[0])
        launcher_copy_text(server, sizeof server, np.lobby_url[0] ? np.lobby_url : "lobby server");
    dim(T("Lobby Server"));
    // A tiny negative width makes the item reach the right edge of the window.
    ImGui::SetNextItemWidth(-FLT_MIN);
    np_copyable_readonly_input("##lobby_server", server, sizeof server, th);
    if (t && t->match_relay_text) {
        // Fetched anew every frame and cleared first, so a relay from an earlier call cannot
        // remain.
        std::memset(np.relay_text, 0, sizeof np.relay_text);
        const bool ok = t->match_relay_text(t->user, np.relay_text, (int32_t)sizeof np.relay_text) != 0;
        np.relay_text[sizeof np.relay_text - 1] = '\0';
        if (ok && np.relay_text[0]) {
            dim(T("Match Relay"));
            marked("lobby_relay", "text", th.text, np.relay_text, ImGui::GetContentRegionAvail().x);
        } else {
            // Drops anything the callback wrote while reporting failure, so relay_text holds text
            // only when it is valid.
            np.relay_text[0] = '\0';
        }
    }
}

// Must run every frame, even with nothing open: swap_dialog also answers requests during the
// decline period, and rom_dialog also forgets an earlier Later.
void np_lobby_room_dialogs(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *t,
                           const LobbySnapshot &s)
{
    if (!m || !t)
        return;
    settings_dialog(m, th, t, s.is_host != 0);
    swap_dialog(th, t, s);
    rom_dialog(m, th, s);
}

// Only sets flags; settings_dialog opens the popup the next time it runs. Clearing the synced flag
// makes a host's dialog start again from the engine's values.
void np_lobby_open_settings(LauncherModel *m)
{
    g_lobby_settings_synced = 0;
    m->np.lobby_settings_open = 1;
}

// Called on Leave Lobby so that answers given in one room do not carry over to the next. The
// synced flag needs no reset here, because opening the settings clears it.
void np_lobby_dialogs_reset()
{
    s_lobby_rom_dismissed = 0;
    s_swap_decline_until = 0.0;  // "Keep my seat" was said to the people of that room
}

int np_lobby_swap_decline_seconds()
{
    const double left = s_swap_decline_until - np_now();
    // Cuts off the fraction and adds one, so the countdown does not show 0 while requests are
    // still declined: 12.4 seconds left gives 13, and 0.3 gives 1.
    return left > 0.0 ? (int)left + 1 : 0;
}
