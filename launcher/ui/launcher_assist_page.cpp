// The host shortcut tables and the Assist Tools page: whether their
// controller column is shown, the chord hint under them, the Controller
// view's shortcut section and the page itself (a master switch, the
// disclosure text, the fast-forward speed and the shortcut table).
#include <SDL.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_controls_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace {

// Draws the shortcut table for two hosts, the Controller view's section and the Assist Tools page,
// from the state in the LauncherModel. The table reads the model anew each frame: a click on a
// cell only starts a capture there, and the capture flags then turn that cell into a waiting
// prompt. Whether Player 1's pad is usable decides between two and three columns, and between the
// chord hint and a line saying why the controller column is hidden. Changes to the switch, the
// speed and the bindings go back into the same model.
const char *T(const char *s) { return launcher_i18n_text(s); }

// A null model, profile or id counts as no match, so callers may ask before a profile is set. The
// comparison is exact, including case.
bool profile_is(const LauncherModel *m, const char *id)
{
    return m && m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

void mark(const std::string &label_and_id, bool enabled = true, const char *role = "control")
{
    launcher_widget_mark(label_and_id.c_str(), enabled, role);
}

// Number of table rows, held to 0 through 8: a count of 12 gives 8, a negative one gives 0, and a
// game without labels has none.
int action_count(const LauncherModel *m)
{
    if (!m || !m->game_info || !m->game_info->hotkey_labels)
        return 0;
    const int n = m->game_info->hotkey_count;
    return n < 0 ? 0 : (n > 8 ? 8 : n);
}

// The pad code of shortcut i (the settings record holds four).
int shortcut_pad_code(const LauncherModel *m, int i)
{
    switch (i) {
    // The row number is the link between label and setting, so the game's label order must follow
    // these cases: a label in row 2 shows the pad code of fast_forward_pad. Rows 4 to 7 have no
    // record and report 0.
    case 0: return m->settings.rewind_pad;
    case 1: return m->settings.save_state_menu_pad;
    case 2: return m->settings.fast_forward_pad;
    case 3: return m->settings.fast_forward_toggle_pad;
    default: return 0;
    }
}

// The two table styles: the Controller view's stretching table and the
// Assist Tools page's fixed one.
struct ShortcutTableStyle {
    // Names the ImGui table and also forms the marker's id.
    const char *id;
    // True for the Assist Tools page: fixed column widths and a reset button under the table.
    bool page;
    // Shown in place of the binding while that cell waits for input.
    const char *key_wait;
    const char *pad_wait;
};

// Draws the rows, then the controller hint, the page's reset button and the listening line. Those
// last parts stand outside the row check, so they can appear for a game with no actions.
void shortcut_table(LauncherModel *m, const LauncherTheme &th, const ShortcutTableStyle &st)
{
    const int n = action_count(m);
    // Asked once, because the column count given to BeginTable, the column setup and the cells of
    // every row must agree.
    const bool column = assist_pad_column_available(m);
    if (n > 0) {
        const ImGuiTableFlags flags =
            ImGuiTableFlags_RowBg | (st.page ? ImGuiTableFlags_SizingFixedFit : ImGuiTableFlags_SizingStretchProp);
        // EndTable may be called only when BeginTable returned true, which is why it sits inside
        // this block.
        if (ImGui::BeginTable(st.id, column ? 3 : 2, flags)) {
            if (st.page) {
                // The 180-wide binding columns leave 10 units beside the 170-wide buttons below.
                ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthFixed, 150.0f);
                ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180.0f);
                if (column)
                    ImGui::TableSetupColumn(T("Controller"), ImGuiTableColumnFlags_WidthFixed, 180.0f);
            } else {
                // Stretch widths are weights: with three columns the action column gets 1.1 of 3.1
                // parts, about 35 percent, and with two 1.1 of 2.1, about 52 percent.
                ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
                ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
                if (column)
                    ImGui::TableSetupColumn(T("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
            }
            // The header row in the theme's control colours, not the
            // library's grey.
            ImGui::PushStyleColor(ImGuiCol_TableHeaderBg, launcher_col(th.control_background));
            ImGui::TableHeadersRow();
            ImGui::PopStyleColor();
            // For the page with its controller column this gives "3##assist_binds_columns".
            mark(std::string(column ? "3" : "2") + "##" + st.id + "_columns", true, "table");
            for (int i = 0; i < n; ++i) {
                ImGui::TableNextRow();
                // Gives each row its own id scope, so that the "key" and "pad" scopes inside don't
                // clash between rows.
                ImGui::PushID(i);
                ImGui::TableSetColumnIndex(0);
                // Lowers the plain text to the baseline of the framed buttons in the same row.
                ImGui::AlignTextToFramePadding();
                const char *label = m->game_info->hotkey_labels[i] ? m->game_info->hotkey_labels[i] : "";
                ImGui::TextUnformatted(T(label));
                ImGui::TableSetColumnIndex(1);
                // Read before the button is drawn and kept constant, since a click below may start
                // a capture. Testing the live flags again at the pop would then remove a style
                // colour that was never pushed.
                const bool key_capturing = m->capture_active && m->capture_assist && !m->capture_gamepad &&
                                           m->capture_slot == i;
                // A host shortcut shows its [KeyMap] text (with its
                // modifiers), as the Hotkeys panel does.
                const int hotkey = m->shortcuts_are_assist ? -1 : launcher_binds_shortcut_hotkey(i);
                // Takes the hotkey's label if there is one, else SDL's name for the bound key,
                // else null for an unbound key. The hotkey >= 0 test has to come first, as -1
                // would index outside hk_label.
                const char *key_name = hotkey >= 0 && m->shortcut_key[i] > 0 && m->hk_label[hotkey][0]
                                           ? m->hk_label[hotkey]
                                       : m->shortcut_key[i] > 0 ? SDL_GetScancodeName((SDL_Scancode)m->shortcut_key[i])
                                                                : nullptr;
                // SDL names an unknown scancode with an empty string, so an empty name is shown as
                // unbound too. The waiting prompt wins over both.
                const char *key_text = key_capturing ? st.key_wait : (key_name && key_name[0] ? key_name : "(unbound)");
                // Inside a table cell the available width is that of the column, so the Controller
                // view's button fills its cell.
                const float kw = st.page ? 170.0f : ImGui::GetContentRegionAvail().x;
                ImGui::PushID("key");
                if (key_capturing)
                    ImGui::PushStyleColor(ImGuiCol_Button, launcher_col(th.accent));
                // The last argument of the capture call tells the columns apart: 0 here for the
                // keyboard, 1 below for the controller.
                if (ui_button((std::string(key_text) + "##sc_key_" + std::to_string(i)).c_str(), ImVec2(kw, 0), true,
                              key_capturing ? "accent" : "control"))
                    launcher_model_begin_assist_capture(m, i, 0);
                if (key_capturing)
                    ImGui::PopStyleColor();
                ImGui::PopID();
                if (column) {
                    ImGui::TableSetColumnIndex(2);
                    // Constant for the same reason as key_capturing: the push and the pop must see
                    // one value even if the click changes the model.
                    const bool pad_capturing = m->capture_active && m->capture_assist && m->capture_gamepad &&
                                               m->capture_slot == i;
                    char text[112];
                    shortcut_pad_text(m, shortcut_pad_code(m, i), text, sizeof text);
                    const float pw = st.page ? 170.0f : ImGui::GetContentRegionAvail().x;
                    ImGui::PushID("pad");
                    if (pad_capturing)
                        ImGui::PushStyleColor(ImGuiCol_Button, launcher_col(th.accent));
                    if (ui_button((std::string(pad_capturing ? st.pad_wait : text) + "##sc_pad_" + std::to_string(i)).c_str(),
                                  ImVec2(pw, 0), true, pad_capturing ? "accent" : "control"))
                        launcher_model_begin_assist_capture(m, i, 1);
                    if (pad_capturing)
                        ImGui::PopStyleColor();
                    ImGui::PopID();
                }
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
    }
    if (column) {
        draw_assist_pad_chord_hint(m, th);
    } else {
        // Reached only with the psx profile, as other profiles always have the column. Source 2 is
        // a gamepad, so the first text means the right source without its pad, the second a
        // different source.
        controls_text("dim_text", th.dim_text,
                      T(m->settings.player_source[0] == 2
                            ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                            : "Controller shortcuts hidden: set Player 1's input source to a gamepad."),
                      "sc_hint");
    }
    // The reset belongs to the Assist Tools page; the controller view has none.
    if (st.page && ui_button((std::string(T(m->shortcuts_are_assist ? "Reset Assist Controls" : "Reset Host Shortcuts")) +
                              "##sc_reset")
                                 .c_str(),
                             ImVec2(0, 0)))
        launcher_model_reset_assist_bindings(m);
    if (m->capture_active && m->capture_assist)
        controls_text("warning", th.warning, T("Listening... (Esc cancels, Backspace unbinds)"), "sc_listening");
}

}  // namespace

// Only the psx profile can hide the column; without a model or profile the answer is true. For
// psx, Player 1 must use a gamepad that is among the pads now listed, found by instance or by
// remembered GUID.
bool assist_pad_column_available(const LauncherModel *m)
{
    if (!m || !m->profile || !m->profile->id || !profile_is(m, "psx"))
        return true;
    if (m->settings.player_source[0] != 2 || g_pad_count <= 0)
        return false;
    for (int i = 0; i < g_pad_count; ++i) {
        // The >= 0 test keeps an unset id of -1 from matching a player who has no pad assigned.
        if (g_pads[i].instance_id >= 0 && g_pads[i].instance_id == m->player_pad_id[0])
            return true;
        // gamepad_name is compared with the pad's GUID, ignoring case; an empty one is skipped.
        if (m->settings.gamepad_name[0][0] && strcasecmp(m->settings.gamepad_name[0], g_pads[i].guid) == 0)
            return true;
    }
    return false;
}

void draw_assist_pad_chord_hint(const LauncherModel *m, const LauncherTheme &th)
{
    const int n = action_count(m);
    if (n <= 0 || !m->profile || !profile_is(m, "psx"))
        return;
    for (int i = 0; i < n; ++i) {
        const int code = shortcut_pad_code(m, i);
        // Capture stores 0 for unbound, an axis as 100 and up, and a chord as 1000 plus its button
        // mask. So 109, axis 4 pushed positive, brings up the hint, while 1003, buttons 0 and 1
        // together, does not. One such code is enough, and the hint is drawn once.
        if (code >= 1 && code <= 999) {
            controls_text("dim_text", th.dim_text,
                          T("Single-button shortcuts fire with Select held; capture two buttons together for a chord "
                            "without Select."),
                          "chord_hint");
            return;
        }
    }
}

// Needs a model, unlike draw_assist_tools, which accepts null.
void draw_shortcut_section(LauncherModel *m, const LauncherTheme &th)
{
    // The begin and end calls must get the same id, because the region's measured height is stored
    // under a key made from it.
    ui_compat::begin_auto_child("cfg_assist_binds", 0.0f, true);
    const bool assist = m->shortcuts_are_assist != 0;
    controls_text("accent_text", th.accent_text, T(assist ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"), "sc_title");
    ImGui::SameLine();
    ImGui::TextColored(launcher_col(th.dim_text), "%s",
                       T(assist ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
    shortcut_table(m, th, {"controller_assist_binds", false, "[ key... ]", "[ button... ]"});
    ui_compat::end_auto_child("cfg_assist_binds");
    mark("##cfg_assist_binds", true, "region");
}

void draw_assist_tools(LauncherModel *m, const LauncherTheme &th)
{
    if (!m)
        return;
    ui_compat::begin_auto_child("assist_tools_page", 0.0f, true);
    eyebrow_tracked(T("ASSIST TOOLS / CHEATS"));
    // The checkbox edits a bool while the model holds an int, so a local copy is passed and
    // written back as 1 or 0 only on a change.
    bool on = m->assist_enabled != 0;
    if (ui_checkbox((std::string(T("Enable Assist Tools / Cheats")) + "##assist_enabled").c_str(), &on))
        m->assist_enabled = on ? 1 : 0;
    ImGui::Dummy(ImVec2(0, 6));
    // The model's own text wins; a null or empty one falls back to the general wording. Either is
    // then looked up for translation, while the marker keeps the untranslated text.
    const char *disclosure = m->assist_disclosure && m->assist_disclosure[0]
                                 ? m->assist_disclosure
                                 : "This optional host mode enables game-specific convenience features. The game "
                                   "window should disclose when it is active.";
    ui_text_wrapped_role(th.dim_text, T(disclosure));
    mark(std::string(disclosure) + "##assist_disclosure", true, "dim_text");
    // With equal limits there is no speed to choose, so the whole block is left out.
    if (m->fast_forward_min < m->fast_forward_max) {
        ImGui::Dummy(ImVec2(0, 8));
        controls_text("accent_text", th.accent_text, T("FAST-FORWARD SPEED"), "ff_title");
        ui_text_role("dim_text", th.dim_text, T("Target emulation speed while Fast-forward is held or latched."));
        int speed = m->fast_forward_speed;
        // Applies to the next item only, so it has to stay directly before the slider.
        ImGui::SetNextItemWidth(360.0f);
        if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, m->fast_forward_min, m->fast_forward_max, "%dx"))
            m->fast_forward_speed = speed;
        // Comes after the write above, so a drag from 2 to 4 is marked "4x" in the same frame.
        mark(std::to_string(m->fast_forward_speed) + "x##assist_fast_forward_speed");
    }
    if (m->assist_capture_allowed) {
        ImGui::Dummy(ImVec2(0, 8));
        // Only the heading depends on having actions; the table call below still draws its hint
        // and reset button without them.
        if (action_count(m) > 0) {
            const bool assist = m->shortcuts_are_assist != 0;
            controls_text("accent_text", th.accent_text, T(assist ? "ASSIST CONTROLS" : "HOST SHORTCUTS"), "sc_title");
            ui_text_role("dim_text", th.dim_text,
                         T(assist ? "Global controls; they only operate while Assist Tools is enabled."
                                  : "Press a controller button or chord."));
        }
        shortcut_table(m, th, {"assist_binds", true, "[ press a key... ]", "[ press a button... ]"});
    }
    ui_compat::end_auto_child("assist_tools_page");
    mark("##assist_tools_page", true, "region");
}
