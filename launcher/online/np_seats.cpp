// The lobby room's seat rows: who may drag whom where and what a drop asks
// of the engine, each row's status, latency and kick button, and the P2
// memory-card switch.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/online/emoji_text.h"
#include "launcher/online/np_chat.h"
#include "launcher/online/np_lobby.h"
#include "launcher/online/np_mod_files.h"
#include "launcher/online/np_ui.h"

using namespace np_ui;

namespace {

// Draws the room's seat tables one row per call and turns drags between rows into engine calls.
// Player and spectator seats share one numbering: a row's seat is its view's first_seat plus the
// row index, and that number is what a drag carries and what the callbacks receive.
// draw_lobby_seat_row lays out the cells in column order and hands a finished drag to
// np_lobby_drop, which picks a host move, a swap request or a seat claim. The member data is only
// read here; changes are asked for through the callback table, and the optional callbacks also
// decide which controls are live. A refused drop is reported on the model's status line.
constexpr float kRowHeight = 42.0f;
// Drag source and drop target must use this same type name, otherwise ImGui does not deliver the
// payload to the row.
constexpr const char *kPayload = "NETPLAY_MEMBER_SLOT";
constexpr const char *kBoot = "\xF0\x9F\xA5\xBE";

void status(LauncherModel *m, const char *text) { launcher_copy_text(m->status_line, sizeof m->status_line, text); }

// A missing profile or a missing profile id counts as not matching, so callers need no null check
// of their own.
bool psx(const LauncherModel *m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

// The row's label ("P1", "S2").
std::string label(const LobbySeatView &v, int row) { return std::string(v.prefix ? v.prefix : "") + std::to_string(row + 1); }

// Text in a cell, centred vertically in the row, recorded under id.
void cell_text(const std::string &id, const char *role, const LauncherColor &c, const char *text, float line_height)
{
    // Moves the cursor down by half the spare height: with a 42 high row and a line height of 18
    // the text starts 12 lower.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (kRowHeight - line_height) * 0.5f);
    // The text goes through "%s" because it can hold characters that a format string would
    // interpret, such as a percent sign.
    ImGui::TextColored(launcher_col(c), "%s", text);
    launcher_widget_mark((std::string(text) + "##" + id).c_str(), true, role);
}

// Yields an untranslated name that status_cell passes through T(). It is a plain two-way choice,
// so it only means something once bios_known has been checked.
const char *bios_name(const NetplayMember &p) { return p.bios_openbios ? "OpenBIOS" : "SCPH-1001"; }

// The small memory-card pictogram: a rounded outline, a label strip and a
// notch in the top-right corner.
void card_picture(ImDrawList *dl, ImVec2 a, ImVec2 b, ImU32 line, ImU32 fill)
{
    const float h = b.y - a.y, w = b.x - a.x;
    const float r = h * 0.18f;
    // A fill of 0 leaves the outline alone. The fill is drawn before the outline and the label
    // strip, so both stay visible on top of it.
    if (fill)
        dl->AddRectFilled(a, b, fill, r);
    dl->AddRect(a, b, line, r, 0, 1.5f);
    // The proportions follow the box: for the 26 by 18 icon the strip lies 11.16 below the top and
    // is inset 5.72 at each side, and the notch is 5.72 wide and 6.3 high.
    dl->AddLine(ImVec2(a.x + w * 0.22f, a.y + h * 0.62f), ImVec2(b.x - w * 0.22f, a.y + h * 0.62f), line, 1.5f);
    dl->AddTriangleFilled(ImVec2(b.x - w * 0.22f, a.y), ImVec2(b.x, a.y), ImVec2(b.x, a.y + h * 0.35f), line);
}

// Draws the card icon behind the name, handles its click and builds its hover text from the same
// few flags. The player decides whether to offer a card and the host decides whether guest cards
// are allowed; the card counts as in use only when both agree and the player has one to bring.
void memory_card_switch(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *t,
                        const NetplayMember &p, bool occupied, bool local_is_host, const std::string &id)
{
    // Without the query callback an occupied seat counts as allowed, so the offer alone then
    // decides.
    const bool allowed = t->guest_cards_allowed ? t->guest_cards_allowed(t->user) != 0 : occupied;
    const bool capable = p.card_possible != 0, has = p.card_present != 0, offered = p.card_offered != 0;
    const bool in_use = capable && has && offered && allowed;
    bool clickable;
    // On their own row players can click once they have a card to offer. On someone else's row
    // only the host can click, and not while cards are allowed but none is offered, because the
    // host cannot make the offer for the player.
    if (p.is_local)
        clickable = (capable && has) || (local_is_host && !allowed);
    else
        clickable = local_is_host && (!allowed || offered);

    ImGui::SameLine(0, 10);
    // Centres the 18 high icon on the text line it shares with the name; with a text line of 16 it
    // moves up by 1.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (ImGui::GetTextLineHeight() - 18.0f) * 0.5f);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    // The button responds to hovering even when a click would do nothing, so the hover text can
    // still explain why. Clicks are therefore filtered by clickable further down.
    const bool pressed = ImGui::InvisibleButton("##p2_memcard", ImVec2(26, 18));
    const bool hovered = ImGui::IsItemHovered();
    launcher_widget_mark(("P2 memory card##" + id + "_card").c_str(), clickable, in_use ? "accent" : "control");
    const ImVec2 b(a.x + 26, a.y + 18);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    // Three looks: filled accent while in use, a plain outline when a card exists or could be
    // allowed, and the faint border colour otherwise. The middle one brightens on hover only if a
    // click is accepted.
    if (in_use)
        card_picture(dl, a, b, launcher_col32(th.accent), launcher_col32(th.accent, hovered ? 0.55f : 0.35f));
    else if (has || (capable && !allowed))
        card_picture(dl, a, b, launcher_col32(hovered && clickable ? th.text : th.dim_text), 0);
    else
        card_picture(dl, a, b, launcher_col32(th.border), 0);
    if (clickable && hovered)
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (pressed && clickable) {
        if (p.is_local) {
            // Reports whether the local first slot is enabled together with the flipped offer: a
            // card offered now sends 0 as the last argument, one not offered sends 1.
            if (t->report_memory_card)
                t->report_memory_card(t->user, launcher_model_memcard_enabled(m, 0) ? 1 : 0, offered ? 0 : 1);
        } else if (t->set_guest_card_allowed) {
            // The host toggles the permission, not the offer. A card in use sends 0; once cards
            // are disallowed in_use is false, so the next click sends 1.
            t->set_guest_card_allowed(t->user, in_use ? 0 : 1);
        }
    }
    if (!hovered)
        return;
    // The branches go from the working state to the reason it is not working: in use, allowed but
    // lacking an offer, a card or support, and last switched off by the host. Support is tested
    // within the switched-off case too, so an older launcher gets its own explanation either way.
    char tip[512];
    const char *older = T("%s's launcher cannot bring a memory card (older build).");
    if (in_use) {
        std::snprintf(tip, sizeof tip,
                      T("P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this "
                        "match. The host's slot-2 card is not used.%s"),
                      p.name, clickable ? T("\nClick to turn it off.") : "");
    } else if (allowed) {
        if (capable && has) {
            if (p.is_local)
                std::snprintf(tip, sizeof tip, "%s",
                              T("Bring your memory card: your slot-1 card becomes slot 2 for everyone this match.\n"
                                "Needed for games where each player plays from their own card.\nClick to turn it on."));
            else
                std::snprintf(tip, sizeof tip,
                              T("%s has a memory card but has not offered it. Only %s can turn\nthat on."), p.name,
                              p.name);
        } else if (capable) {
            if (p.is_local)
                std::snprintf(tip, sizeof tip, "%s",
                              T("No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to "
                                "the match."));
            else
                std::snprintf(tip, sizeof tip, T("%s has no slot-1 memory card to bring."), p.name);
        } else {
            std::snprintf(tip, sizeof tip, older, p.name);
        }
    } else if (capable) {
        std::snprintf(tip, sizeof tip,
                      T("Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot "
                        "choices only.%s"),
                      local_is_host ? T("\nClick to allow P2's card.") : "");
    } else {
        std::snprintf(tip, sizeof tip, older, p.name);
    }
    hover_text(id + "_card", tip);
}

// The status text of an occupied row, its colour role and its hover text.
void status_cell(const LauncherModel *m, const LauncherTheme &th, const LobbySeatView &v, const NetplayMember &p, const std::string &id,
                 float lh)
{
    const char *text;
    const char *role;
    const LauncherColor *c;
    // The first match wins, so the order is a priority. A ready player who lacks 2 mods and 1 file
    // shows "Needs mods", not "Connected", and the host shows "Host" whatever else is true. The
    // missing counts are used only when mods_known says they were reported.
    if (p.is_host) {
        text = T("Host"), role = "good", c = &th.good;
    } else if (v.spectator) {
        text = T("Watching"), role = "dim_text", c = &th.dim_text;
    } else if (p.mods_known && p.missing_mods > 0) {
        text = T("Needs mods"), role = "warning", c = &th.warning;
    } else if (p.mods_known && p.missing_mod_files > 0) {
        text = T("Needs files"), role = "warning", c = &th.warning;
    } else if (p.ready) {
        text = T("Connected"), role = "good", c = &th.good;
    } else {
        text = T("Not ready"), role = "warning", c = &th.warning;
    }
    cell_text(id + "_status", role, *c, text, lh);
    // Refers to the text item just submitted by cell_text, so no other item may be submitted
    // between the two.
    if (!ImGui::IsItemHovered())
        return;
    const bool misses_mods = p.mods_known && p.missing_mods > 0;
    const bool misses_files = p.mods_known && p.missing_mod_files > 0;
    char tip[512];
    // The hover text has its own order and does not mirror the label. Someone lacking mods gets
    // the BIOS line if it is known, and the list of files to select appears only when no mods are
    // missing.
    if (v.spectator) {
        hover_text(id + "_status", T("Runs the match in sync. Its controllers do not reach the game."));
    } else if (!p.is_host && !p.ready && !misses_mods && !misses_files) {
        hover_text(id + "_status", T("Has not selected their copy of the game yet."));
    } else if (p.mods_known && !misses_mods && misses_files) {
        std::snprintf(tip, sizeof tip, T("Has to select: %s"), lobby_files_labels(m, p.missing_files).c_str());
        hover_text(id + "_status", tip);
    } else if (p.bios_known) {
        std::snprintf(tip, sizeof tip, T("BIOS: %s%s"), T(bios_name(p)), p.bios_retail ? "" : T(" (no SCPH dump)"));
        hover_text(id + "_status", tip);
    }
}

// Draws a live button when the local host can remove this player, and otherwise a look-alike of
// the same size whose hover text gives the reason.
void kick_cell(const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *t, const LobbySeatView &v,
               const NetplayMember &p, bool occupied, bool local_is_host, int seat, const std::string &id)
{
    const float col = ImGui::GetContentRegionAvail().x;
    // Centres the 34 square in the cell: a 60 wide column shifts it 13 to the right, and the 42
    // high row shifts it 4 down.
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + (col - 34) * 0.5f, ImGui::GetCursorPosY() + (kRowHeight - 34) * 0.5f));
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const ImVec2 b(a.x + 34, a.y + 34);
    char glyph[32];
    // The glyph is converted before it is measured, so the centring below uses the text that is
    // really drawn.
    emoji_display(kBoot, glyph, sizeof glyph);
    const ImVec2 gs = ImGui::CalcTextSize(glyph);
    const ImVec2 at(a.x + (34 - gs.x) * 0.5f, a.y + (34 - gs.y) * 0.5f);
    const bool can = local_is_host && occupied && !p.is_host && t->kick_member;
    if (can) {
        // The button has no visible label; the glyph is added to the draw list afterwards so that
        // it lies on top of the button's background. The row's pushed ID keeps "##kick" distinct
        // between rows.
        if (ImGui::Button("##kick", ImVec2(34, 34)))
            t->kick_member(t->user, seat);
        launcher_widget_mark((std::string(T("Kick player")) + "##" + id + "_kick").c_str(), true, "control");
        ImGui::GetWindowDrawList()->AddText(at, launcher_col32(th.text), glyph);
        hover_text(id + "_kick", T("Kick player"));
        return;
    }
    // Reserves the same area as the button, which keeps the layout steady and gives the hover text
    // an item to attach to.
    ImGui::Dummy(ImVec2(34, 34));
    launcher_widget_mark((std::string(T("Kick player")) + "##" + id + "_kick").c_str(), false, "control");
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRect(a, b, launcher_col32(th.border), th.frame_rounding);
    dl->AddText(at, ImGui::GetColorU32(ImGuiCol_TextDisabled), glyph);
    // Tested from the general reason to the specific one. The last text remains only for an
    // occupied guest seat seen by the host, which means the kick callback is absent.
    const char *why = !local_is_host ? T("Only the host can kick")
                      : !occupied    ? (v.spectator ? T("Open seat") : T("Open slot"))
                      : p.is_host    ? T("Cannot kick the host")
                                     : T("Kick unavailable");
    hover_text(id + "_kick", why);
}

}  // namespace

void np_lobby_seat_views(const LobbySnapshot &s, LobbySeatView views[2])
{
    // Player seats start at 0 and spectator seats at first_spectator_seat. If that is 8, row S2
    // has index 1 and is seat 9.
    views[0] = {s.players, s.occupied, s.room_size, 0, 0, "P"};
    views[1] = {s.spectators, s.spectator_occupied, s.spectator_slots, s.first_spectator_seat, 1, "S"};
}

// Tells whether the row's handle can start a drag, not whether a given drop will succeed;
// np_lobby_drop makes the checks that depend on the target.
bool np_lobby_seat_draggable(const RecompLauncherCNetplayCallbacks *t, const NetplayMember &p, bool occupied,
                             bool local_is_host)
{
    if (!t || !occupied)
        return false;
    const bool host_moves = local_is_host && t->move_member;
    if (!p.is_local)
        return host_moves;
    // Any one of the three callbacks is enough for the local player, since each serves some kind
    // of drop: a host move, an empty seat or an occupied one.
    return host_moves || t->take_seat || t->request_seat_swap;
}

// Carries out a drop of seat q on a row of the given view. The checks run from the widest case to
// the narrowest and each case returns, so at most one engine request is made per drop.
void np_lobby_drop(LauncherModel *m, const RecompLauncherCNetplayCallbacks *t, const LobbySeatView &view, int row,
                   const LobbySeatView *views, int view_count, bool local_is_host, int q)
{
    if (!m || !t || row < 0 || row >= view.count)
        return;
    const LobbySeatView *from = nullptr;
    // Finds the table that holds q by half-open ranges. With 4 player seats from 0 and spectators
    // from 8, seat 3 is a player, 8 a spectator, and 5 matches nothing and ends the drop. This
    // also keeps the member index below within its table.
    for (int i = 0; i < view_count && !from; ++i)
        if (q >= views[i].first_seat && q < views[i].first_seat + views[i].count)
            from = &views[i];
    if (!from)
        return;
    const NetplayMember &dragged = from->members[q - from->first_seat];
    const NetplayMember &here = view.members[row];
    const bool here_occupied = view.occupied[row] != 0;
    const int target = view.first_seat + row;
    char text[256];
    // Callers must have checked that move_member is set. As with the other seat requests here, a
    // nonzero result means refusal and puts a message on the status line.
    auto move = [&] {
        if (t->move_member(t->user, q, target) != 0) {
            std::snprintf(text, sizeof text, T("Could not move %s to %s%d."), dragged.name, view.prefix, row + 1);
            status(m, text);
        }
    };
    // Other people's rows end here whether or not a move was made. The calls further down pass
    // only a target seat and act for the local player, so they must not be reached for somebody
    // else.
    if (!dragged.is_local) {
        if (local_is_host && q != target && t->move_member)
            move();
        return;
    }
    if (q == target)
        return;
    // The host can end up spectating in two ways: by dropping themselves on the spectator table,
    // or when a local spectator drops on the host's seat, since a swap would send the host the
    // other way.
    const bool host_spectates = (local_is_host && view.spectator) || (from->spectator && here_occupied && here.is_host);
    // A missing callback counts as no, so such a room refuses the drop with the message below.
    const bool may_spectate = t->host_may_spectate && t->host_may_spectate(t->user) != 0;
    if (host_spectates && !may_spectate) {
        status(m, T("This room cannot run the match with the host in the spectator table."));
        return;
    }
    // A host's drop that touches the spectator table goes through move_member directly, even onto
    // an occupied seat. Host drops between player seats carry on to the swap and claim steps like
    // anyone else's.
    if (local_is_host && (from->spectator || view.spectator) && may_spectate && t->move_member) {
        move();
        return;
    }
    // An occupied seat is never claimed: its holder is asked to swap, and the return keeps
    // take_seat for empty seats.
    if (here_occupied) {
        if (t->request_seat_swap) {
            if (t->request_seat_swap(t->user, target) != 0) {
                std::snprintf(text, sizeof text, T("Could not ask %s to swap seats."), here.name);
                status(m, text);
            }
        } else if (from->spectator) {
            std::snprintf(text, sizeof text, T("%s%d is taken."), view.prefix, row + 1);
            status(m, text);
        }
        return;
    }
    // A missing callback and a refusal share one message; the null test comes first so the call is
    // made only when it exists. A guest in P1 dropping on an empty S2 at seat 9 calls take_seat
    // with 9.
    if (!t->take_seat || t->take_seat(t->user, target) != 0) {
        std::snprintf(text, sizeof text, T("Could not move to %s%d (seat refused by the host)."), view.prefix, row + 1);
        status(m, text);
    }
}

void draw_lobby_seat_row(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *t,
                         const LobbySeatView &v, int row, const LobbySeatView *views, int view_count,
                         bool local_is_host, float lh)
{
    if (!t || row < 0 || row >= v.count)
        return;
    const NetplayMember &p = v.members[row];
    const bool occupied = v.occupied[row] != 0;
    const int seat = v.first_seat + row;
    const std::string name_label = label(v, row);
    const std::string id = "seat_" + name_label;
    // Gives the fixed widget names below a separate identity per row. The matching PopID is at the
    // end, so an early return added in between would have to pop it as well.
    ImGui::PushID(id.c_str());
    ImGui::TableNextRow(0, kRowHeight);

    // Drop target and drag handle.
    ImGui::TableNextColumn();
    // Kept because the selectable moves the cursor on, while the handle has to be placed over the
    // start of the same cell.
    const ImVec2 cell = ImGui::GetCursorScreenPos();
    // Covers the whole row so that a drop lands anywhere on it. Overlap is allowed because the
    // handle and the kick button lie on top and must still receive the mouse.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                      ImVec2(0, kRowHeight));
    launcher_widget_mark((name_label + "##" + id + "_drop").c_str(), true, "control");
    // Attaches to the item submitted last, so it has to follow the selectable before the drag
    // handle is created.
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload *pl = ImGui::AcceptDragDropPayload(kPayload)) {
            // The size is checked before the bytes are copied into an integer, so a payload of
            // another shape is ignored.
            if (pl->DataSize == (int)sizeof(int32_t)) {
                int32_t q;
                std::memcpy(&q, pl->Data, sizeof q);
                np_lobby_drop(m, t, v, row, views, view_count, local_is_host, q);
            }
        }
        ImGui::EndDragDropTarget();
    }
    ImGui::SetCursorScreenPos(cell);
    const bool draggable = np_lobby_seat_draggable(t, p, occupied, local_is_host);
    // Created even when the row cannot be dragged, with fainter lines and no drag source, so every
    // row has the same layout.
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, kRowHeight));
    const bool handle_hovered = ImGui::IsItemHovered();
    launcher_widget_mark((name_label + "##" + id + "_handle").c_str(), draggable, draggable ? "dim_text" : "border");
    {
        ImDrawList *dl = ImGui::GetWindowDrawList();
        const ImU32 c = launcher_col32(draggable ? th.dim_text : th.border);
        const float cx = cell.x + 14, cy = cell.y + kRowHeight * 0.5f;
        // Three lines, 4 apart, around the middle of the row: at 42 high they lie 17, 21 and 25
        // below its top.
        for (int i = -1; i <= 1; ++i)
            dl->AddLine(ImVec2(cx - 7, cy + 4.0f * i), ImVec2(cx + 7, cy + 4.0f * i), c, 1.5f);
    }
    if (draggable) {
        if (handle_hovered)
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // Uses the handle as its source because that is the last item. ImGui copies the payload,
        // so the local seat number may go out of scope; the text that follows is the preview shown
        // at the mouse.
        if (ImGui::BeginDragDropSource()) {
            const int32_t q = seat;
            ImGui::SetDragDropPayload(kPayload, &q, sizeof q);
            char shown[96];
            emoji_display(p.name, shown, sizeof shown);
            ImGui::TextUnformatted(name_label.c_str());
            ImGui::SameLine(0, 28);
            ImGui::TextUnformatted(shown);
            ImGui::SameLine(0, 28);
            ImGui::TextColored(launcher_col(th.good), "%s",
                               p.is_host ? T("Host") : (v.spectator ? T("Watching") : T("Connected")));
            ImGui::EndDragDropSource();
        }
    }

    // Slot.
    ImGui::TableNextColumn();
    cell_text(id + "_slot", "text", th.text, name_label.c_str(), lh);

    // Name.
    ImGui::TableNextColumn();
    if (occupied) {
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (kRowHeight - lh) * 0.5f);
        np_draw_country_flag(th, p.country);
        char shown[96];
        emoji_display(p.name, shown, sizeof shown);
        ImGui::TextColored(launcher_col(p.is_local ? th.accent_text : th.text), "%s", shown);
        launcher_widget_mark((std::string(shown) + "##" + id + "_name").c_str(), true,
                             p.is_local ? "accent_text" : "text");
        if (!p.is_local)
            np_player_menu(m, th, p.account_id, p.name, nullptr);
        // Seat 1 is the row labelled P2, as player seats count from 0. The switch also needs the
        // matching profile and a way to report the card.
        if (!v.spectator && seat == 1 && psx(m) && t->report_memory_card)
            memory_card_switch(m, th, t, p, occupied, local_is_host, id);
    } else {
        cell_text(id + "_name", "dim_text", th.dim_text, v.spectator ? T("Open seat") : T("Open slot"), lh);
    }

    // Status and latency.
    ImGui::TableNextColumn();
    if (occupied)
        status_cell(m, th, v, p, id, lh);
    else
        cell_text(id + "_status", "dim_text", th.dim_text, T("Waiting"), lh);
    ImGui::TableNextColumn();
    // A negative latency means there is no value to show, while 0 is printed as "0 ms". The local
    // player's own row shows the dash as well.
    if (!occupied || p.is_local || p.latency_ms < 0) {
        cell_text(id + "_latency", "dim_text", th.dim_text, "\xE2\x80\x94", lh);
    } else {
        char ms[32];
        std::snprintf(ms, sizeof ms, "%d ms", p.latency_ms);
        cell_text(id + "_latency", "text", th.text, ms, lh);
    }

    // Kick.
    ImGui::TableNextColumn();
    kick_cell(th, t, v, p, occupied, local_is_host, seat, id);
    ImGui::PopID();
}
