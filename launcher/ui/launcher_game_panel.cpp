// The Dashboard's game panel: box art, the disc verdict with the disc
// choice, the chosen file, the Browse buttons and the notices.
#include <imgui.h>

#include <cstdio>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_native_picker.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_picker.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace {

// Shorthand for the translation lookup. Status texts built at run time are passed in whole as
// well, so the finished sentence is the lookup key, not only fixed literals.
const char *T(const char *s) { return launcher_i18n_text(s); }

// Shown in place of a value that is empty or has nothing to describe, so a table cell is never
// blank.
const char kDash[] = "\xE2\x80\x94";

// A null or an empty noun both fall back to "ROM". The result goes into the status line, the
// Browse captions and the picker titles.
const char *media_noun(const LauncherModel *m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }

// A profile, when present, decides alone: if it says 0, the model's own disc_media flag is ignored
// even when set.
bool disc_media(const LauncherModel *m) { return m->profile ? m->profile->disc_media != 0 : m->disc_media != 0; }

// The game's patterns when it has some, else the profile's.
void media_patterns(const LauncherModel *m, const char *const **list, int *count, const char **label)
{
    *list = nullptr;
    *count = 0;
    *label = nullptr;
    // Pointer and count must both be usable before a source is taken. List, count and label come
    // from the same source, so a game's label is never paired with the profile's patterns. With
    // neither source the outputs stay null, 0 and null.
    if (m->game_media_patterns && m->game_media_pattern_count > 0) {
        *list = m->game_media_patterns;
        *count = m->game_media_pattern_count;
        *label = m->game_media_picker_label;
    } else if (m->profile && m->profile->media_patterns && m->profile->media_pattern_count > 0) {
        *list = m->profile->media_patterns;
        *count = m->profile->media_pattern_count;
        *label = m->profile->media_picker_label;
    }
}

void dim_text(const char *text) { ui_text_role("dim_text", g_th->dim_text, text); }

// A wrapped text line recorded under `id`.
void wrapped(const LauncherColor &c, const char *role, const char *text, const char *id)
{
    // Draws first, then records the mark. The id keeps two notices with equal text apart. The text
    // must not be null, since it is turned into a std::string.
    ui_text_wrapped_role(c, text);
    launcher_widget_mark((std::string(text) + "##" + id).c_str(), true, role);
}

// Paints the box art, or a drawn placeholder, centred in a W by H area. Painting goes through the
// draw list, which does not move ImGui's layout cursor, so each branch ends with a Dummy of the
// painted size; without it the next widget would overlap the art.
void draw_art(float W, float H)
{
    const LauncherTheme &t = *g_th;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    // The size checks also protect the two divisions below from a zero width or height.
    if (g_boxart.id && g_boxart.width > 0 && g_boxart.height > 0) {
        // Fits to the height first, then to the width if that is too wide. With W 300 and H 368, a
        // 600x800 image becomes 276x368, while an 800x600 one would be about 491 wide and so
        // becomes 300x225.
        float w = H * g_boxart.width / (float)g_boxart.height;
        float h = H;
        if (w > W) {
            w = W;
            h = W * g_boxart.height / (float)g_boxart.width;
        }
        // The cursor is shifted before the screen position is read, because the draw list works in
        // screen coordinates and p must already be centred.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (W - w) / 2.0f);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        const ImVec2 q(p.x + w, p.y + h);
        dl->AddImageRounded((ImTextureID)(intptr_t)g_boxart.id, p, q, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE,
                            4.0f);
        dl->AddRect(p, q, launcher_col32(t.border), 4.0f, 0, 1.0f);
        ImGui::Dummy(ImVec2(w, h));
    } else {
        // The placeholder is 0.72 times as wide as it is high, but no wider than the panel: H 368
        // gives about 265.
        const float B = W < 0.72f * H ? W : 0.72f * H;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (W - B) / 2.0f);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        dl->AddRectFilled(p, ImVec2(p.x + B, p.y + H), launcher_col32(t.raised_background), 6.0f);
        dl->AddRect(p, ImVec2(p.x + B, p.y + H), launcher_col32(t.border), 6.0f, 0, 1.0f);
        // All inner shapes are fractions of B, so the picture scales as one. B 265 gives E about
        // 138 and F about 143.
        const float E = 0.52f * B, F = 1.04f * E;
        const ImVec2 c(p.x + B / 2.0f, p.y + H / 2.0f);
        const float l = c.x - E / 2.0f, top = c.y - F / 2.0f, r = c.x + E / 2.0f, bottom = c.y + F / 2.0f;
        dl->AddRectFilled(ImVec2(l, top), ImVec2(r, bottom), launcher_col32(t.accent_deep), 0.1f * E);
        // The tabs start at 0.2, 0.44 and 0.68 of E and are 0.12 wide, so the last ends at 0.8 and
        // the row is symmetric. They are painted after the body because they overlap its top edge.
        for (int i = 0; i < 3; ++i) {
            const float x = l + (0.2f + 0.24f * i) * E;
            dl->AddRectFilled(ImVec2(x, top - 0.05f * F), ImVec2(x + 0.12f * E, top + 0.1f * F),
                              launcher_col32(t.accent), 0.03f * E);
        }
        dl->AddRectFilled(ImVec2(l + 0.16f * E, top + 0.3f * F), ImVec2(r - 0.16f * E, bottom - 0.16f * F),
                          launcher_col32(t.panel_background), 0.04f * E);
        ImGui::Dummy(ImVec2(B, H));
    }
    launcher_widget_mark("##game_art", true, "region");
}

}  // namespace

// Turns leftover height into art height: 500 gives 368, 200 stays 200, and 95 or a negative room
// gives 0, which the caller takes as "draw no art".
float game_panel_art_height(float room)
{
    if (room > 368.0f)
        return 368.0f;
    return room >= 96.0f ? room : 0.0f;
}

// Scales the icon to 1.35 text lines and keeps its proportions: a 64x32 icon at line height 20
// becomes 54x27. Without a texture the result is a square, so the line can still be laid out.
ImVec2 verdict_icon_size(const LauncherTexture &icon, float line_height)
{
    const float h = 1.35f * line_height;
    const float w = icon.id && icon.height > 0 ? h * icon.width / (float)icon.height : h;
    return ImVec2(w, h);
}

// Draws, top to bottom, the verdict line, the disc choice when there are several discs, the
// checklist, and the message with its hint. It needs an open window, and width must be that
// window's content width for the centring to hold.
void draw_verdict_block(LauncherModel *m, const LauncherTheme &th, float width)
{
    // The failure colour is fixed here and does not follow the theme, unlike the other verdict
    // colours.
    static const LauncherColor kRed = {0.945f, 0.322f, 0.322f, 1.0f};
    // These defaults stand for a chosen disc whose verdict is not 1, 2 or 3. Verdict 2 changes
    // only text and icon and keeps the warning colour and role.
    const char *text = "Disc not recognized";
    const LauncherTexture *icon = &g_verdict_none;
    LauncherColor colour = th.warning;
    const char *role = "warning";
    // Tested before the verdict, so a verdict value has no effect while no file is chosen.
    if (!m->game_file_chosen) {
        text = "No disc selected";
        colour = th.dim_text;
        role = "dim_text";
    } else if (m->disc_verdict == 1) {
        text = "Disc verified";
        icon = &g_verdict_ok;
        colour = th.good;
        role = "good";
    } else if (m->disc_verdict == 2) {
        text = "Disc verified (warnings)";
        icon = &g_verdict_warn;
    } else if (m->disc_verdict == 3) {
        text = "Disc verification failed";
        icon = &g_verdict_bad;
        colour = kRed;
        role = "bad";
    }
    // Translated before it is measured, so the centring uses the width of the text that is drawn.
    text = T(text);
    const ImVec2 isz = verdict_icon_size(*icon, ImGui::GetTextLineHeight());
    const float tw = ImGui::CalcTextSize(text).x;
    // The 6 here must match the SameLine gap below. In a width of 400, a 27 wide icon and a 167
    // wide text make 200, so the line starts 100 in.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - (isz.x + 6.0f + tw)) / 2.0f);
    // Without a texture, a chosen disc gets the plain state mark, which is good for verdict 1
    // alone. With no disc chosen, an empty space of the icon's size holds the place.
    if (icon->id) {
        ImGui::Image((ImTextureID)(intptr_t)icon->id, isz, ImVec2(0, 0), ImVec2(1, 1));
    } else if (m->game_file_chosen) {
        state_mark(m->disc_verdict == 1, th);
    } else {
        ImGui::Dummy(isz);
    }
    launcher_widget_mark("##verdict_icon", true, role);
    ImGui::SameLine(0.0f, 6.0f);
    ui_text_role(role, colour, text);
    ImGui::Dummy(ImVec2(0, 8));

    const int discs = launcher_model_disc_count(m);
    if (discs >= 2) {
        dim_text(T("Disc Selection"));
        ImGui::Dummy(ImVec2(0, 4));
        // A negative index means no current disc: the preview is then empty and no entry is
        // highlighted.
        const int sel = launcher_model_disc_selected(m);
        const std::string preview = sel >= 0 ? launcher_model_disc_label(m, sel) : "";
        ImGui::SetNextItemWidth(width);
        const bool open = ImGui::BeginCombo("##disc_selection", preview.c_str());
        launcher_widget_mark((preview + "##disc_selection").c_str(), true, "control");
        if (open) {
            for (int i = 0; i < discs; ++i) {
                // ImGui hides what follows "##" but uses it for the widget's identity, so two
                // discs with the same label remain separate entries.
                const std::string label = std::string(launcher_model_disc_label(m, i)) + "##disc_entry_" +
                                          std::to_string(i);
                // Compared with the index read before the loop. A click changes the model at once,
                // but the highlight follows on the next draw.
                const bool selected = i == sel;
                if (ImGui::Selectable(label.c_str(), selected))
                    launcher_model_select_disc(m, i);
                launcher_widget_mark(label.c_str(), true, "control");
                if (selected)
                    ui_compat::set_default_focus();
            }
            ImGui::EndCombo();
        }
        ImGui::Dummy(ImVec2(0, 10));
    }

    // The label column fits this translated label plus 18, with a floor of 96: a text width of 100
    // gives 118, and 70 gives 96.
    const float first = ImGui::CalcTextSize(T("ISO header")).x + 18.0f;
    if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, first > 96.0f ? first : 96.0f);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28.0f);
        const bool chosen = m->game_file_chosen != 0;
        // The values are the disc's own; each mark is the host's judgement
        // of that check (none where there is nothing to judge).
        const struct {
            // The pointers refer to the model's strings or to constants and are not owned; the
            // rows are rebuilt on each call. The id ends the mark names, which keeps rows showing
            // the same value distinct.
            const char *label, *value, *id;
            // 0 draws no mark, 1 draws a good one, and any other value draws attention.
            uint8_t check;
        } rows[] = {
            {"Game ID", m->disc_game_id[0] ? m->disc_game_id : kDash, "check_game_id", m->disc_checks[0]},
            {"Serial", m->disc_serial[0] ? m->disc_serial : kDash, "check_serial", m->disc_checks[1]},
            {"Region", m->disc_region[0] ? m->disc_region : kDash, "check_region", m->disc_checks[2]},
            {"ISO header", m->disc_identified ? "OK" : "Mismatch", "check_iso", m->disc_checks[3]},
        };
        for (const auto &r : rows) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextColored(launcher_col(th.dim_text), "%s", T(r.label));
            ImGui::TableNextColumn();
            // Without a chosen file the dash replaces the row's value, which would otherwise read
            // "Mismatch" for the ISO header.
            const char *value = chosen ? r.value : kDash;
            ImGui::TextUnformatted(value);
            launcher_widget_mark((std::string(value) + "##" + r.id).c_str(), true, "text");
            ImGui::TableNextColumn();
            if (chosen && r.check != 0) {
                const bool good = r.check == 1;
                state_mark(good, th);
                launcher_widget_mark((std::string(good ? "good" : "attention") + "##" + r.id + "_mark").c_str(),
                                     true, good ? "good" : "warning");
            }
        }
        // Online play only: the track layout the match needs.
        const bool tracks = chosen && m->netplay && (m->disc_track_count > 0 || m->verdict_message[0]);
        // A count of 0 still gets a row when there is a message; it then shows the dash. Unlike
        // the rows above, this one has a mark in either state.
        if (tracks) {
            char count[16];
            std::snprintf(count, sizeof count, "%u", m->disc_track_count);
            const char *value = m->disc_track_count > 0 ? count : kDash;
            const bool good = m->disc_track_layout_ok != 0;
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextColored(launcher_col(th.dim_text), "%s", T("Tracks"));
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(value);
            launcher_widget_mark((std::string(value) + "##check_tracks").c_str(), true, "text");
            ImGui::TableNextColumn();
            state_mark(good, th);
            launcher_widget_mark(good ? "good##check_tracks_mark" : "attention##check_tracks_mark", true,
                                 good ? "good" : "warning");
        }
        ImGui::EndTable();
    }
    // Online: what the match needs of the disc; any time: why a disc was
    // refused or warned about.
    if (m->game_file_chosen && m->verdict_message[0] &&
        ((m->netplay && !m->disc_track_layout_ok) || m->disc_verdict == 2 || m->disc_verdict == 3)) {
        // A verified disc's message therefore appears only in netplay with an unsuitable track
        // layout; offline with verdict 1 it stays hidden.
        ImGui::Dummy(ImVec2(0, 4));
        ui_text_wrapped_role(th.warning, m->verdict_message, width);
        launcher_widget_mark((std::string(m->verdict_message) + "##verdict_message").c_str(), true, "warning");
        // Another game's disc: the way to play it.
        if (m->disc_verdict == 3 && m->disc_serial[0] && m->disc_game_id[0]) {
            // Reached only when both serial and game ID were read, so a failed disc lacking either
            // shows the message alone.
            const char *hint = T(launcher_other_game_disc_hint_for(
                m->game_info ? m->game_info->player_game_config : nullptr, m->disc_serial));
            ui_text_wrapped_role(th.dim_text, hint, width);
            launcher_widget_mark((std::string(hint) + "##other_game_hint").c_str(), true, "dim_text");
        }
    }
}

// Works out how much height the other content needs, gives the rest to the art, then draws the
// verdict, file row, Browse buttons and notices in that order. With fill the panel takes the
// remaining space; otherwise its height comes from the auto child.
void draw_game_panel(LauncherModel *m, const LauncherTheme &th, bool fill)
{
    const bool visible =
        fill ? ImGui::BeginChild("game", ImVec2(0, 0), true) : ui_compat::begin_auto_child("game", 0.0f, true);
    if (visible) {
        const float W = ImGui::GetContentRegionAvail().x;
        const ImGuiStyle &st = ImGui::GetStyle();
        // After a failed native picker the availability check is skipped and the built-in button
        // is offered regardless.
        const bool fallback = g_native_picker_failed || !launcher_native_file_picker_available();
        // Needs a BIOS name to show. The notice below excludes this one, so at most one of the two
        // appears.
        const bool bios_notice = m->required_bios_name && m->required_bios_name[0] && launcher_model_bios_missing(m);
        // The program's own BIOS missing (nothing the user can select).
        const bool own_bios_notice = !bios_notice && !m->bios_choice_offered && launcher_model_bios_missing(m);
        const int discs = launcher_model_disc_count(m);

        // The verdict block of a disc game holds four check rows of 22.
        float budget = disc_media(m) ? 340.0f : 198.0f;
        // Room for the disc combo, under the same condition that makes the verdict block draw it.
        // A change to that block's height has to be matched in these figures.
        if (discs > 1)
            budget += 62.0f;
        if (bios_notice || own_bios_notice)
            budget += 110.0f;
        if (fallback)
            budget += 84.0f;
        // Measured at wrap width W, because the number of lines depends on it.
        if (m->setup_error[0])
            budget += ImGui::CalcTextSize(m->setup_error, nullptr, false, W).y + st.ItemSpacing.y;
        // Example with two discs, no notices and padding 10: a visible height of 800 leaves 800 -
        // 20 - 402 = 378, so the art is 368 high; 500 leaves 78, and the art is dropped.
        const float H = game_panel_art_height(g_game_visible_h - 2.0f * st.WindowPadding.y - budget);
        if (H > 0.0f) {
            draw_art(W, H);
            ImGui::Dummy(ImVec2(0, 10));
        }

        const char *noun = media_noun(m);
        if (disc_media(m)) {
            draw_verdict_block(m, th, W);
            ImGui::Dummy(ImVec2(0, 10));
        } else {
            char line[64];
            // Verified wins over the chosen-file test, so "not recognized" needs a chosen file
            // that did not verify.
            const bool verified = launcher_model_rom_verified(m);
            if (verified)
                std::snprintf(line, sizeof line, "%s verified", noun);
            else if (m->game_file_chosen)
                std::snprintf(line, sizeof line, "%s not recognized", noun);
            else
                std::snprintf(line, sizeof line, "No %s loaded", noun);
            const float total = ImGui::GetTextLineHeight() + 6.0f + ImGui::CalcTextSize(line).x;
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (W - total) / 2.0f);
            state_mark(verified, th);
            ImGui::SameLine(0.0f, 6.0f);
            ui_text_role(verified ? "good" : "warning", verified ? th.good : th.warning, T(line));
            ImGui::Dummy(ImVec2(0, 10));
        }

        if (ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp)) {
            ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76.0f);
            ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextColored(launcher_col(th.dim_text), "%s", T("File"));
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(m->display_name);
            launcher_widget_mark((std::string(m->display_name) + "##game_file_name").c_str(), true, "text");
            ImGui::EndTable();
        }
        ImGui::Dummy(ImVec2(0, 12));

        const char *const *patterns;
        int count;
        const char *label;
        media_patterns(m, &patterns, &count, &label);
        const int sel = launcher_model_disc_selected(m);
        // 0 means the caption carries no number, as with a single disc or no selection. The number
        // comes from the model and is not assumed to be the index plus one.
        const int number = discs >= 2 && sel >= 0 ? launcher_model_disc_number(m, sel) : 0;
        char browse[48];
        if (number > 0)
            std::snprintf(browse, sizeof browse, "%s %s %d", T("Browse For"), noun, number);
        else
            std::snprintf(browse, sizeof browse, "%s %s", T("Browse For"), noun);
        // The suffix is added after the bounded formatting, so a long caption can be cut but the
        // "##" part always survives.
        if (ui_button((std::string(browse) + "##game_browse").c_str(), ImVec2(W, 34))) {
            char title[64];
            if (number > 0)
                std::snprintf(title, sizeof title, "Select %s %d", noun, number);
            else
                std::snprintf(title, sizeof title, "Select %s", noun);
            request_rom_picker(m, title, patterns, count, label, false);
        }

        if (fallback) {
            dim_text(g_native_picker_failed ? T("The desktop file picker could not run.")
                                            : T("No desktop file picker (zenity/kdialog) found."));
            char builtin[64];
            std::snprintf(builtin, sizeof builtin, "%s %s (built-in)", T("Browse For"), noun);
            if (ui_button((std::string(builtin) + "##game_browse_builtin").c_str(), ImVec2(W, 28))) {
                char title[64];
                std::snprintf(title, sizeof title, "Select %s", noun);
                PickRequest r = rom_pick_request(m, title, patterns, count, label, false);
                // Set after the request is built, so this handler is the one used. It holds the
                // model pointer, not a copy, so the model must outlive the picker. A null path
                // leaves the model unchanged.
                r.on_pick = [m](const char *path) {
                    if (path)
                        launcher_model_set_rom(m, path);
                };
                open_builtin_picker(m, std::move(r));
            }
        }

        if (bios_notice) {
            ImGui::Dummy(ImVec2(0, 10));
            char need[192];
            std::snprintf(need, sizeof need, "%s %s", m->required_bios_name, T("required"));
            wrapped(th.warning, "warning", need, "bios_required");
            if (m->bios_status[0])
                wrapped(th.dim_text, "dim_text", m->bios_status, "bios_required_status");
            wrapped(th.dim_text, "dim_text", T("Select it in Settings > System."), "bios_required_hint");
        }
        // Can reuse the ids of the notice above because the two never appear together.
        if (own_bios_notice) {
            ImGui::Dummy(ImVec2(0, 10));
            wrapped(th.warning, "warning", T("Cannot play: no usable BIOS"), "bios_required");
            if (m->bios_status[0])
                wrapped(th.dim_text, "dim_text", m->bios_status, "bios_required_status");
        }
        if (m->setup_error[0])
            wrapped(th.warning, "warning", m->setup_error, "game_message");
    }
    // ImGui wants EndChild whatever BeginChild returned, so closing stands outside the visible
    // test, unlike EndTable and EndCombo. The same fill flag must pick the matching end call.
    if (fill)
        ImGui::EndChild();
    else
        ui_compat::end_auto_child("game");
    launcher_widget_mark("##game", true, "region");
}
