// The Controller view: one player's input source, the gamepad's name and
// stored profile, the stick deadzone, the binding table (keys with two
// slots per button, or gamepad inputs) and the host shortcut table. Other
// consoles' profiles add their own buttons, a generic binding table with
// an auto map, and the controller-pak, mouse, motion, 3D camera and
// Zapper sections. The view only starts captures; the window loop's
// capture routing completes them.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_controls_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_ui_internal.h"

// Draws the controller configuration for the model's current player, choosing its sections from
// the profile and from flags on the model. Clicking a binding button merely asks the model to
// start a capture; later draws read capture_active, capture_slot and their companions to show the
// waiting state, then the label the model holds. Calls to launcher_model_* count players from 0,
// while the launcher_binds_* calls that take a player count from 1, hence the p + 1 throughout.
// The generic table also drives an auto map from two static variables, starting the next button
// once the previous capture has ended.
int s_automap_i = -1;
// The player the auto map belongs to. It is set and cleared together with s_automap_i, the next
// step to start; both are -1 while no auto map runs. Both stand outside the unnamed namespace, so
// other source files can link to them.
int s_automap_player = -1;

namespace {

// Rename state has to outlast a frame because the popup is redrawn until it closes. Each profile
// has its own buffer and flag, so one profile's popup cannot open from another's button.
char s_rename_buf[64];
bool s_rename_open = false;
char s_snes_rename_buf[64];
bool s_snes_rename_open = false;
char s_n64_rename_buf[64];
bool s_n64_rename_open = false;
// Times on ImGui's clock, in seconds, until which a "saved" notice is drawn. Zero lies in the
// past, so nothing shows before the first save.
double s_profile_saved_until = 0.0;
double s_kb_profile_saved_until = 0.0;
double s_n64_saved_until = 0.0;

// The index is the camera slot. kPadDefaults and the model's camera_label run parallel to this
// table, so a new or moved action must change in all of them and in the loop over 12 rows.
const char *const kActionLabels[12] = {"Look up",  "Look down", "Look left",       "Look right",
                                       "Roll left", "Roll right", "Zoom in",        "Zoom out",
                                       "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
const char *const kPadDefaults[12] = {"Right stick up", "Right stick down", "Right stick left", "Right stick right",
                                      "-", "-", "-", "-", "-", "-", "-", "-"};
const char *const kMouseRows[3] = {"Left click", "Right click", "Middle click"};

const char *T(const char *s) { return launcher_i18n_text(s); }

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool profile_is(const LauncherModel *m, const char *id)
{
    // A missing model, profile or id matches no console, so callers need no checks of their own.
    return m && m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

bool gamepad_with_guid(const LauncherModel *m, int p)
{
    // Source 2 is a gamepad. Despite its name, gamepad_name holds the pad's GUID, as the
    // comparison in motion_section shows; the display name is in pad_name.
    return m->settings.player_source[p] == 2 && m->settings.gamepad_name[p][0];
}

// Null, empty and the literal "(unbound)" all count as unbound, because key_slot replaces an empty
// label with that text before it asks.
bool bound(const char *label) { return label && label[0] && std::strcmp(label, "(unbound)") != 0; }

const char *button_name(const LauncherModel *m, int b)
{
    // The limit of 23 matches the 24 entries per player that the label tables are read with. Other
    // indexes give "?" instead of reading past the profile's list.
    if (!m->profile || b < 0 || b >= m->profile->pad_button_count || b > 23)
        return "?";
    return m->profile->pad_buttons[b].name;
}

void mark(const std::string &label_and_id, bool enabled = true, const char *role = "control")
{
    launcher_widget_mark(label_and_id.c_str(), enabled, role);
}

void dim_label(const char *text)
{
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(launcher_col(g_th->dim_text), "%s", text);
}

void tip(const char *text, const std::string &id)
{
    // The text goes through "%s" so that a percent sign in a key name or translation is not taken
    // as a format.
    ImGui::SetTooltip("%s", text);
    mark(std::string(text) + "##" + id, true, "tooltip");
}

double now() { return ImGui::GetTime(); }

// A bordered section whose height follows its content.
struct Section {
    // Kept as a copy because the destructor needs the same name to end the child that the
    // constructor began.
    std::string id;
    explicit Section(const char *name) : id(name) { ui_compat::begin_auto_child(name, 0.0f, true); }
    // Closing in the destructor keeps begin and end paired on every way out of a block. The region
    // is marked once the child has ended.
    ~Section()
    {
        ui_compat::end_auto_child(id.c_str());
        mark("##" + id, true, "region");
    }
};

// A button drawn on the accent colour while it captures.
bool capture_button(const std::string &label_and_id, const ImVec2 &size, bool capturing, const char *role)
{
    // The push and the pop test the same by-value argument. A click handled by the caller may
    // change the model's capture state, but cannot unbalance the style stack.
    if (capturing)
        ImGui::PushStyleColor(ImGuiCol_Button, launcher_col(g_th->accent));
    const bool clicked = ui_button(label_and_id.c_str(), size, true, capturing ? "accent" : role);
    if (capturing)
        ImGui::PopStyleColor();
    return clicked;
}

// Opens a rename popup centred in the main viewport; true when OK or
// Enter confirmed a non-empty name.
bool rename_popup(const char *title, const char *prompt, const char *input_id, char *buf, size_t cap, bool *open)
{
    // *open is the caller's request and lasts across frames. The function must be called on each
    // draw while it is set, not only on the draw of the click, and it returns true on the single
    // draw that confirms.
    if (!*open)
        return false;
    // Opens the popup on the first draw after the request. For the same reason *open must be
    // cleared whenever the popup is closed below, or it would be opened again on the next draw.
    if (!ImGui::IsPopupOpen(title))
        ImGui::OpenPopup(title);
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the popup's own middle on the viewport's middle: a 1280 by 720
    // viewport at the origin gives 640, 360. Appearing applies it once, so the popup can be moved
    // afterwards.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    bool confirmed = false;
    if (ImGui::BeginPopupModal(title, open, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted(T(prompt));
        ImGui::SetNextItemWidth(320.0f);
        const bool enter =
            ImGui::InputText((std::string("##") + input_id).c_str(), buf, cap, ImGuiInputTextFlags_EnterReturnsTrue);
        mark(std::string(buf) + "##" + input_id);
        ImGui::Spacing();
        if (ui_button((std::string(T("Cancel")) + "##" + input_id + "_cancel").c_str(), ImVec2(120, 0))) {
            *open = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        const bool ok = ui_button((std::string(T("OK")) + "##" + input_id + "_ok").c_str(), ImVec2(120, 0), buf[0] != 0);
        // Enter reaches this test without passing the disabled OK button, so the empty name has to
        // be refused here as well.
        if ((ok || enter) && buf[0]) {
            confirmed = true;
            *open = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    return confirmed;
}

// Step 4 of a pad capture start: the button that was pressed on the pad
// to get here must be released before a new input counts.
void wait_for_rest_if_held(LauncherModel *m, int p)
{
    // Must be called after the capture has been started, since it does nothing unless one is
    // active. A negative pad id means the player has no pad to wait for.
    if (m->capture_active && m->player_pad_id[p] >= 0 && !launcher_input_gamepad_at_rest(m->player_pad_id[p]))
        m->capture_wait_rest = 1;
}

// ---- Input source section.

void snes_buttons(LauncherModel *m, int p, bool enabled)
{
    ImGui::SameLine();
    if (ui_button((std::string(T("Save Profile")) + "##snes_save").c_str(), ImVec2(0, 0), enabled))
        launcher_binds_save_snes_gamepad(m, p + 1);
    // A disabled button normally reports no hover. The flag keeps the explanation available while
    // no gamepad is selected.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        tip(T("Store this controller's mapping, name and deadzone so it comes back next time it is selected"),
            "snes_save_tip");
    ImGui::SameLine();
    if (ui_button((std::string(T("Rename")) + "##snes_rename").c_str(), ImVec2(0, 0), enabled)) {
        // The current display name is the starting text, so a small correction does not mean
        // typing it all again.
        launcher_copy_text(s_snes_rename_buf, sizeof s_snes_rename_buf, m->pad_name[p]);
        s_snes_rename_open = true;
    }
    // Places the 130-wide button against the right edge of the content, whatever the width of the
    // buttons before it.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 130.0f);
    if (ui_button((std::string(T("Delete Profile")) + "##snes_delete").c_str(), ImVec2(130, 0), enabled))
        launcher_binds_delete_snes_gamepad(m, p + 1);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        tip(T("Forget this controller's saved profile. The mapping in use is not changed."), "snes_delete_tip");
    // Called outside the button's branch because the popup must be drawn on every frame while it
    // is open, long after the click.
    if (rename_popup("Rename Controller", "Display name for this controller:", "snes_rename_pad", s_snes_rename_buf,
                     sizeof s_snes_rename_buf, &s_snes_rename_open))
        launcher_binds_rename_snes_gamepad(m, p + 1, s_snes_rename_buf);
}

void n64_buttons(LauncherModel *m, int p, bool enabled)
{
    ImGui::SameLine();
    if (ui_button((std::string(T("Save Profile")) + "##n64_save").c_str(), ImVec2(0, 0), enabled)) {
        launcher_binds_save_n64_gamepad(m, p + 1);
        // Starts the notice; the test below hides it again once 2.5 seconds have passed.
        s_n64_saved_until = now() + 2.5;
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        tip(T("Store this controller's mapping, name and deadzone so it comes back next time it is selected"),
            "n64_save_tip");
    if (now() < s_n64_saved_until) {
        ImGui::SameLine();
        controls_text("accent_text", g_th->accent_text, T("Input Profile Saved!"), "profile_saved");
    }
    ImGui::SameLine();
    if (ui_button((std::string(T("Rename Gamepad")) + "##n64_rename").c_str(), ImVec2(0, 0), enabled)) {
        launcher_copy_text(s_n64_rename_buf, sizeof s_n64_rename_buf, m->pad_name[p]);
        s_n64_rename_open = true;
    }
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 130.0f);
    if (ui_button((std::string(T("Delete Gamepad")) + "##n64_delete").c_str(), ImVec2(130, 0), enabled))
        launcher_binds_delete_n64_gamepad(m, p + 1);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        tip(T("Forget this controller's saved mapping, name and deadzone."), "n64_delete_tip");
    if (rename_popup("Rename Gamepad", "Display name for this gamepad:", "n64_rename_pad", s_n64_rename_buf,
                     sizeof s_n64_rename_buf, &s_n64_rename_open))
        launcher_binds_rename_n64_gamepad(m, p + 1, s_n64_rename_buf);
}

void source_section(LauncherModel *m, const LauncherTheme &th, int p)
{
    Section s("cfg_src");
    char title[64];
    std::snprintf(title, sizeof title, "%s %d", T("CONTROLLER - PLAYER"), p + 1);
    controls_text("accent_text", th.accent_text, title, "ctrl_title");
    ImGui::Spacing();
    dim_label(T("Input source"));
    ImGui::SameLine(0.0f, th.padding_x);
    const char *preview = launcher_model_player_src_label(m, p);
    ImGui::SetNextItemWidth(200.0f);
    if (ImGui::BeginCombo("##csrc", preview)) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
    }
    mark(std::string(preview) + "##csrc");
    // The profile buttons act on a stored gamepad, so they are greyed out for other sources and
    // for a gamepad without a GUID.
    const bool enabled = gamepad_with_guid(m, p);
    // These three profiles have their own sets of storage calls. Any other console shows just the
    // source and the deadzone.
    if (profile_is(m, "psx")) {
        ImGui::SameLine();
        if (ui_button((std::string(T("Rename Gamepad")) + "##rename_pad_open").c_str(), ImVec2(0, 0), enabled)) {
            launcher_copy_text(s_rename_buf, sizeof s_rename_buf, m->pad_name[p]);
            s_rename_open = true;
        }
        // At least 130 wide, and never narrower than its text with room
        // on both sides.
        const float text_w = ImGui::CalcTextSize(T("Delete Gamepad")).x + ImGui::GetStyle().FramePadding.x * 4.0f;
        const float del_w = text_w > 130.0f ? text_w : 130.0f;
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - del_w);
        if (ui_button((std::string(T("Delete Gamepad")) + "##delete_pad").c_str(), ImVec2(del_w, 0), enabled))
            launcher_binds_delete_psx_gamepad(m, p + 1);
        if (rename_popup("Rename Gamepad", "Display name for this gamepad:", "rename_pad", s_rename_buf,
                         sizeof s_rename_buf, &s_rename_open))
            launcher_binds_rename_psx_gamepad(m, p + 1, s_rename_buf);
    } else if (profile_is(m, "snes")) {
        snes_buttons(m, p, enabled);
    } else if (profile_is(m, "n64")) {
        n64_buttons(m, p, enabled);
    }
    dim_label(T("Deadzone"));
    ImGui::SameLine(0.0f, th.padding_x);
    int dz = m->settings.player_deadzone_pct[p];
    // Computed from the stored value before the slider can change it, so the range stays fixed
    // during this draw and adapts on the next.
    const int max = deadzone_slider_max(dz);
    ImGui::SetNextItemWidth(240.0f);
    if (ImGui::SliderInt("##dz", &dz, 0, max, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        launcher_model_set_deadzone(m, p, dz);
    char rec[48];
    // Reads the deadzone back from the model after a possible change, so the record has the stored
    // value and not the slider's copy.
    std::snprintf(rec, sizeof rec, "%d%% of 0..%d##dz", m->settings.player_deadzone_pct[p], max);
    mark(rec);
}

// ---- The PlayStation binding tables.

float label_width(const LauncherModel *m)
{
    // The widest of the first 24 button names plus 20 of room, but at least 90. A widest name of
    // 84 gives 104; one of 60 gives 90.
    float w = 90.0f;
    for (int i = 0; m->profile && i < m->profile->pad_button_count && i < 24; ++i)
        w = std::max(w, ImGui::CalcTextSize(m->profile->pad_buttons[i].name).x + 20.0f);
    return w;
}

// Runs `cell` for the 24 cells of the three-column table, row by row.
template <typename Cell>
void psx_table(const LauncherModel *m, const char *id, float column_width, float L, Cell cell)
{
    // ImGui wants EndTable only after a BeginTable that returned true, so a clipped table leaves
    // here.
    if (!ImGui::BeginTable(id, 3, ImGuiTableFlags_SizingFixedFit))
        return;
    for (int c = 0; c < 3; ++c)
        ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, column_width);
    for (int r = 0; r < 8; ++r) {
        ImGui::TableNextRow();
        for (int c = 0; c < 3; ++c) {
            ImGui::TableSetColumnIndex(c);
            // The order table lists the buttons column by column while the cells are drawn row by
            // row. Row 0 therefore takes entries 0, 8 and 16, and row 1 takes 1, 9 and 17.
            const int b = kPsxGamepadBindOrder[c * 8 + r];
            ImGui::PushID(b);
            const char *name = button_name(m, b);
            dim_label(name);
            // The gap fills the name up to L so that the buttons line up: with L = 110 and a name
            // 60 wide the gap is 50. It never falls below 6.
            ImGui::SameLine(0.0f, std::max(6.0f, L - ImGui::CalcTextSize(name).x));
            cell(b);
            ImGui::PopID();
        }
    }
    ImGui::EndTable();
}

void key_slot(LauncherModel *m, const LauncherTheme &th, int p, int b, int sub)
{
    // sub chooses the slot: 0 is the primary binding, 1 the alternate. The stored label is empty
    // for an unbound slot.
    const char *raw = sub ? m->alt_label[p][b] : m->key_label[p][b];
    const char *label = raw[0] ? raw : "(unbound)";
    const bool is_bound = bound(label);
    // The model runs one capture at a time for keys, pads and the assist, so the other two kinds
    // are ruled out before slot and sub are compared.
    const bool capturing = m->capture_active && !m->capture_gamepad && !m->capture_assist && m->capture_slot == b &&
                           m->capture_sub == sub;
    // The count includes this slot itself, so more than 1 means another use. Unbound slots are
    // excluded first, or all of them would be flagged as sharing.
    const bool dup = is_bound && key_label_uses(m, p, label) > 1;
    const char *text = capturing ? "[ press... ]" : (sub && !is_bound ? "-" : label);
    const char *role = capturing ? "accent" : (dup ? "warning" : (sub && !is_bound ? "dim_text" : "control"));
    // Remembers whether a text colour was pushed so that the pop matches. A capturing slot pushes
    // none, as the accent button already sets it apart.
    int pushed = 0;
    if (!capturing && dup) {
        ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(th.warning));
        pushed = 1;
    } else if (!capturing && sub && !is_bound) {
        ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(th.dim_text));
        pushed = 1;
    }
    ImGui::PushID(sub);
    const std::string id = "key_" + std::to_string(b) + "_" + std::to_string(sub);
    const bool clicked = capture_button(std::string(text) + "##" + id, ImVec2(112, 0), capturing, role);
    ImGui::PopID();
    if (pushed)
        ImGui::PopStyleColor(pushed);
    if (clicked) {
        // Choosing a single slot ends a running Map All; otherwise the sequence would go on from
        // this button.
        m->map_all = 0;
        launcher_model_begin_capture_slot(m, b, sub);
        return;
    }
    const bool hovered = ImGui::IsItemHovered();
    // Clearing is blocked during a capture because mouse buttons can be bound: the same
    // right-click may be the input being captured.
    if (!m->capture_active && hovered && is_bound && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
        launcher_binds_set_button_slot(m, p + 1, b, sub, 0);
        return;
    }
    if (capturing || !hovered)
        return;
    const char *slot_name = T(sub ? "Alternate" : "Primary");
    char others[160] = "";
    // The list is built only for a duplicate, so an empty string afterwards selects the shorter
    // tooltip.
    if (dup)
        shared_key_list(m, p, b, sub, others, sizeof others);
    char text_buf[512];
    if (others[0])
        std::snprintf(text_buf, sizeof text_buf,
                      "%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to clear",
                      slot_name, label, others);
    else
        std::snprintf(text_buf, sizeof text_buf, "%s bind: %s\nClick to rebind (key or mouse button), right-click to clear",
                      slot_name, label);
    tip(text_buf, "key_tip");
}

void keyboard_table(LauncherModel *m, const LauncherTheme &th, int p)
{
    char head[64];
    std::snprintf(head, sizeof head, "%s %d", T("KEYBOARD BINDINGS - PLAYER"), p + 1);
    controls_text("accent_text", th.accent_text, head, "binds_title");
    ImGui::SameLine();
    ImGui::TextColored(launcher_col(th.dim_text), "%s",
                       T("  (click to rebind, right-click to clear; yellow = bound more than once)"));
    ImGui::Spacing();
    const float L = label_width(m);
    // The column holds the label, two 112-wide slots, the gap of 6 between them and 16 to spare:
    // 112 + 6 + 112 + 16 = 246. Changing the slot width means changing this sum too.
    psx_table(m, "psx_key_binds", L + 246.0f, L, [&](int b) {
        key_slot(m, th, p, b, 0);
        ImGui::SameLine(0.0f, 6.0f);
        key_slot(m, th, p, b, 1);
    });
    ImGui::Spacing();
    if (ui_button((std::string(T("Map All Bindings")) + "##map_all").c_str(), ImVec2(0, 0)))
        launcher_model_begin_map_all(m);
    ImGui::SameLine();
    if (ui_button((std::string(T("Reset to Defaults")) + "##reset_binds").c_str(), ImVec2(0, 0)))
        launcher_binds_reset_player(m, p + 1);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 120.0f);
    if (ui_button((std::string(T("Save Profile")) + "##save_keyboard").c_str(), ImVec2(120, 0))) {
        launcher_binds_save_psx_keyboard(m, p + 1);
        s_kb_profile_saved_until = now() + 2.5;
    }
    // The status line covers keyboard captures only; gamepad_table has its own for pad captures.
    // Slot numbers above 23 have no name and show as "?".
    if (m->capture_active && !m->capture_gamepad && !m->capture_assist) {
        char line[200];
        std::snprintf(line, sizeof line, "Map %s to %s (Esc cancels, Backspace unbinds)%s",
                      m->capture_sub == 1 ? "an alternate key / mouse button" : "a key",
                      m->capture_slot > 23 ? "?" : button_name(m, m->capture_slot),
                      m->map_all ? " \xE2\x80\x94 Map All" : "");
        controls_text("warning", th.warning, line, "capture_status");
    }
    if (now() < s_kb_profile_saved_until)
        controls_text("accent_text", th.accent_text, T("Input Profile Saved!"), "profile_saved");
}

void gamepad_table(LauncherModel *m, const LauncherTheme &th, int p)
{
    char head[64];
    std::snprintf(head, sizeof head, "%s %d", T("GAMEPAD BINDINGS - PLAYER"), p + 1);
    controls_text("accent_text", th.accent_text, head, "binds_title");
    ImGui::Spacing();
    const float L = label_width(m);
    // One 140-wide button and 16 to spare make the 156. A pad binding has a single slot, unlike
    // the two key slots.
    psx_table(m, "psx_pad_binds", L + 156.0f, L, [&](int b) {
        const bool capturing = m->capture_active && m->capture_gamepad && !m->capture_assist && m->capture_slot == b;
        const char *text = capturing ? (m->capture_wait_rest ? "[ release button... ]" : "[ press a button... ]")
                                     : (m->pad_label[p][b][0] ? m->pad_label[p][b] : "(unbound)");
        if (capture_button(std::string(text) + "##pad_" + std::to_string(b), ImVec2(140, 0), capturing, "control")) {
            m->map_all = 0;
            // The order matters: the flag of an earlier capture is cleared, the capture is
            // started, and only then can wait_for_rest_if_held see it as active and set the flag
            // again.
            m->capture_wait_rest = 0;
            launcher_model_begin_pad_capture(m, b);
            wait_for_rest_if_held(m, p);
        }
    });
    ImGui::Spacing();
    if (ui_button((std::string(T("Map All Bindings")) + "##map_all").c_str(), ImVec2(0, 0))) {
        launcher_model_begin_map_all(m);
        // Map All can also be started from the pad itself, so the button used for that must not be
        // taken as the first binding.
        wait_for_rest_if_held(m, p);
    }
    ImGui::SameLine();
    if (ui_button((std::string(T("Reset to Defaults")) + "##reset_binds").c_str(), ImVec2(0, 0)))
        launcher_binds_reset_player(m, p + 1);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 120.0f);
    if (ui_button((std::string(T("Save Profile")) + "##save_gamepad").c_str(), ImVec2(120, 0))) {
        launcher_binds_save_psx_gamepad(m, p + 1);
        s_profile_saved_until = now() + 2.5;
    }
    if (m->capture_active && m->capture_gamepad && !m->capture_assist) {
        char line[200];
        const char *tail = m->map_all ? " \xE2\x80\x94 Map All" : "";
        // While the pad still has to come to rest, the line asks for a release; the name of the
        // wanted input appears after that.
        if (m->capture_wait_rest)
            std::snprintf(line, sizeof line, "Release Button (Esc cancels, Backspace unbinds)%s", tail);
        else
            std::snprintf(line, sizeof line, "Map an input to %s (Esc cancels, Backspace unbinds)%s",
                          m->capture_slot > 23 ? "?" : button_name(m, m->capture_slot), tail);
        controls_text("warning", th.warning, line, "capture_status");
    }
    if (now() < s_profile_saved_until)
        controls_text("accent_text", th.accent_text, T("Input Profile Saved!"), "profile_saved");
}

// ---- Other consoles' generic binding table with its auto map.

// The pad's state for the auto map: true when the player has no pad or it
// is at rest.
bool automap_pad_ready(const LauncherModel *m, int p)
{
    // With no pad there is nothing to wait for, so a negative id must not block the auto map.
    return m->player_pad_id[p] < 0 || launcher_input_gamepad_at_rest(m->player_pad_id[p]);
}

void generic_table(LauncherModel *m, const LauncherTheme &th, int p)
{
    // In this mode there is one slot per button, labels are not refreshed through
    // launcher_binds_refresh, and the reset goes through the model. All three choices have to stay
    // in step.
    const bool direct = m->assist_capture_allowed != 0;
    // A profile that states no slots still gets one, since the loop and the widths below need at
    // least one.
    const int slots = direct ? 1 : std::max(1, m->profile->binding_slots);
    // Bindings are for the pad only if the player uses a gamepad and either the direct mode or the
    // profile supports them; otherwise the keyboard is bound.
    const bool pad_mode =
        m->settings.player_source[p] == 2 && (direct || m->profile->pad_bindings);
    if (!direct)
        launcher_binds_refresh(m);
    char head[64];
    std::snprintf(head, sizeof head, "%s %d", T(direct || m->profile->pad_bindings ? "INPUT BINDINGS - PLAYER"
                                                                                              : "KEYBOARD BINDINGS - PLAYER"),
                  p + 1);
    controls_text("accent_text", th.accent_text, head, "binds_title");
    const int N = launcher_model_active_button_count(m, p);
    // The profile's grid is used only if its rows times columns cover exactly the active buttons.
    // Otherwise button_at falls back to plain numbering, which cannot index outside the grid.
    const bool grid = m->profile->grid && m->profile->grid_rows * m->profile->grid_cols == N && N > 0;
    const auto button_at = [&](int k) {
        // Turns a row-by-row position into the column-by-column grid. With 4 rows and 3 columns,
        // position 1 reads entry 0 + 1 * 4 = 4, and position 3 reads entry 1 + 0 = 1.
        return grid ? m->profile->grid[k / m->profile->grid_cols + (k % m->profile->grid_cols) * m->profile->grid_rows]
                    : k;
    };

    // The auto map runs one capture per step while nothing else captures.
    if (s_automap_i >= 0 && s_automap_player == p) {
        // (While a capture runs, the capture routing ends the auto map on
        // Escape, as the key never reaches the UI library then.)
        if (ImGui::IsKeyPressed(SDL_SCANCODE_ESCAPE, false)) {
            s_automap_i = s_automap_player = -1;
        } else if (!m->capture_active && (!pad_mode || automap_pad_ready(m, p))) {
            // The pad must be at rest between steps, or the button still held from the last
            // capture would be taken for the next one as well.
            if (s_automap_i < N) {
                const int b = button_at(s_automap_i);
                if (pad_mode)
                    launcher_model_begin_pad_capture(m, b);
                else
                    launcher_model_begin_capture(m, b);
                // Advanced as soon as the capture starts, so while one is waiting the counter is
                // one ahead of the button asked for. The status line allows for that.
                ++s_automap_i;
            } else {
                // Reached once the last capture has ended, because the counter equals N while that
                // capture is still waiting. An empty button list ends here at once.
                s_automap_i = s_automap_player = -1;
            }
        }
    }

    float L = 70.0f;
    for (int k = 0; k < N; ++k)
        L = std::max(L, ImGui::CalcTextSize(button_name(m, button_at(k))).x + 20.0f);
    // One slot needs 160 + 16 = 176 beside the label; two need 118 + 6 + 118 + 16 = 258.
    const float cell = slots == 1 ? L + 176.0f : L + 258.0f;
    // Without a grid, as many cells as fit are used, from 1 to 4. With cells of 246 and 800
    // available, 800 / 246 gives 3 columns.
    const int cols = grid ? m->profile->grid_cols
                          : clampi((int)std::floor(ImGui::GetContentRegionAvail().x / cell), 1, 4);
    if (N > 0 && ImGui::BeginTable("generic_binds", cols, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < cols; ++c)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell);
        for (int k = 0; k < N; ++k) {
            ImGui::TableNextColumn();
            const int b = button_at(k);
            ImGui::PushID(b);
            const char *name = button_name(m, b);
            dim_label(name);
            ImGui::SameLine(0.0f, std::max(6.0f, L - ImGui::CalcTextSize(name).x));
            for (int s = 0; s < slots; ++s) {
                if (s)
                    ImGui::SameLine(0.0f, 6.0f);
                // With several slots the capture must match this slot; with one it must be of the
                // same kind, pad or key, as the table shows. Assist captures never light up a
                // button here.
                const bool capturing = m->capture_active && !m->capture_assist && m->capture_slot == b &&
                                       (slots == 1 || m->capture_sub == s) && (slots > 1 || m->capture_gamepad == pad_mode);
                // Pad labels appear only in the single-slot pad mode. With more slots the cells
                // show the primary and alternate key labels.
                const char *l = slots == 1 && pad_mode ? m->pad_label[p][b] : (s ? m->alt_label[p][b] : m->key_label[p][b]);
                const char *label = l[0] ? l : "(unbound)";
                const char *press = pad_mode && slots == 1 ? "[ press a button... ]" : "[ press a key... ]";
                const std::string id = "gen_" + std::to_string(b) + "_" + std::to_string(s);
                ImGui::PushID(s);
                if (capture_button(std::string(capturing ? press : label) + "##" + id,
                                   ImVec2(slots == 1 ? 160.0f : 118.0f, 0), capturing, "control")) {
                    if (slots > 1)
                        launcher_model_begin_capture_slot(m, b, s);
                    else if (pad_mode)
                        launcher_model_begin_pad_capture(m, b);
                    else
                        launcher_model_begin_capture(m, b);
                }
                ImGui::PopID();
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // Taken before the buttons are drawn, so a click on either of them changes the button and the
    // status from the next draw on.
    const bool automap = s_automap_i >= 0 && s_automap_player == p;
    if (automap) {
        if (ui_button((std::string(T("Cancel Auto Map")) + "##automap_cancel").c_str(), ImVec2(0, 0)))
            s_automap_i = s_automap_player = -1;
    } else if (ui_button((std::string(T("Auto Map All")) + "##automap").c_str(), ImVec2(0, 0))) {
        s_automap_i = 0;
        s_automap_player = p;
    }
    ImGui::SameLine();
    if (ui_button((std::string(T("Reset to Defaults")) + "##reset_binds").c_str(), ImVec2(0, 0))) {
        // The two resets count players differently: the model's from 0, the bindings' from 1.
        if (direct)
            launcher_model_reset_player_bindings(m, p);
        else
            launcher_binds_reset_player(m, p + 1);
    }
    // The counter is tested again because Cancel may have cleared it a few lines above, and the
    // text below needs a valid step.
    if (automap && s_automap_i >= 0) {
        if (pad_mode && !automap_pad_ready(m, p) && !m->capture_active) {
            controls_text("warning", th.warning, T("Auto Map - release the controller to continue"), "automap_status");
        } else {
            char line[160];
            // The step already points past the button being captured, so the name comes from step
            // - 1. While the first of 12 is awaited this reads "Auto Map 1/12" with the name at
            // position 0; step 0 is kept from going negative.
            const int step = s_automap_i;
            std::snprintf(line, sizeof line, "Auto Map %d/%d - press %s%s", step, N,
                          button_name(m, button_at(step > 0 ? step - 1 : 0)), pad_mode ? " on the controller" : "");
            controls_text("accent_text", th.accent_text, line, "automap_status");
        }
    }
    if (m->capture_active && !m->capture_assist)
        controls_text("warning", th.warning, T("Listening... (Esc cancels, Backspace unbinds)"), "capture_status");
}

// ---- Sections that other consoles' games open.

void pak_section(LauncherModel *m, const LauncherTheme &th, int p)
{
    Section s("cfg_pak");
    eyebrow_tracked(T("CONTROLLER PAK"));
    // The picker's widget IDs do not include the port in ImGui's sense, so the player index is
    // pushed around it.
    ImGui::PushID(p);
    pak_kind_picker(m, p, ImGui::GetContentRegionAvail().x);
    // Looked up after the picker has run, so a pak chosen in this draw shows its body straight
    // away.
    const PakKind &kind = kPakKinds[launcher_model_tpak_enabled(m, p) ? 1 : 0];
    if (kind.body) {
        ImGui::Dummy(ImVec2(0, 8));
        kind.body(m, th, p);
    }
    ImGui::PopID();
}

void mouse_section(LauncherModel *m)
{
    Section s("cfg_mouse");
    eyebrow_tracked(T("MOUSE"));
    dim_label(T("Sensitivity"));
    ImGui::SameLine();
    float sens = m->mouse_sensitivity;
    ImGui::SetNextItemWidth(200.0f);
    if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.50f, "%.2f"))
        launcher_model_set_mouse_sensitivity(m, sens);
    // The checkboxes flip these copies, which are then dropped. The model does its own toggle, so
    // it must be called once per click and not be given the new value.
    bool ix = m->mouse_invert_x, iy = m->mouse_invert_y;
    if (ui_checkbox((std::string(T("Invert X")) + "##minvx").c_str(), &ix))
        launcher_model_toggle_mouse_invert_x(m);
    if (ui_checkbox((std::string(T("Invert Y")) + "##minvy").c_str(), &iy))
        launcher_model_toggle_mouse_invert_y(m);
    // Without a profile no buttons are offered; the cap of 24 is the range button_name accepts.
    const int count = m->profile ? std::min(m->profile->pad_button_count, 24) : 0;
    for (int k = 0; k < 3; ++k) {
        ImGui::PushID(k);
        dim_label(T(kMouseRows[k]));
        ImGui::SameLine();
        const int cur = m->mouse_bind[k];
        // A stored button outside the current profile's list shows as "None" instead of an invalid
        // name. Choosing "None" stores -1.
        const char *preview = cur >= 0 && cur < count ? button_name(m, cur) : T("None");
        ImGui::SetNextItemWidth(200.0f);
        if (ImGui::BeginCombo("##mbtn", preview)) {
            if (ImGui::Selectable(T("None"), cur < 0))
                launcher_model_set_mouse_bind(m, k, -1);
            for (int j = 0; j < count; ++j)
                if (ImGui::Selectable(button_name(m, j), cur == j))
                    launcher_model_set_mouse_bind(m, k, j);
            ImGui::EndCombo();
        }
        mark(std::string(preview) + "##mbtn" + std::to_string(k));
        ImGui::PopID();
    }
}

void motion_section(LauncherModel *m, const LauncherTheme &th)
{
    Section s("cfg_motion");
    eyebrow_tracked(T("MOTION"));
    dim_label(T("Gyro sensitivity"));
    ImGui::SameLine();
    float sens = m->gyro_sensitivity;
    ImGui::SetNextItemWidth(200.0f);
    if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx"))
        launcher_model_set_gyro_sensitivity(m, sens);
    // Player 1's pad among the polled ones: by instance id, else by GUID.
    const LauncherPadInfo *pad = nullptr;
    // The section is drawn for the first player only, hence the fixed index 0. An assigned
    // instance id is decisive, even among pads with equal GUIDs; the GUID is compared, ignoring
    // case, only when there is no id. The first match ends the loop.
    if (m->settings.player_source[0] == 2)
        for (int i = 0; i < g_pad_count && !pad; ++i)
            if (m->player_pad_id[0] >= 0 ? g_pads[i].instance_id == m->player_pad_id[0]
                                          : (m->settings.gamepad_name[0][0] &&
                                             strcasecmp(g_pads[i].guid, m->settings.gamepad_name[0]) == 0))
                pad = &g_pads[i];
    // SDL returns null for a pad that is not open, and the result is borrowed, so it must not be
    // closed here.
    SDL_GameController *gc = pad ? SDL_GameControllerFromInstanceID(pad->instance_id) : nullptr;
    const bool gyro = gc && SDL_GameControllerHasSensor(gc, SDL_SENSOR_GYRO);
    float rate = 0.0f;
    if (gyro) {
        float v[3] = {0, 0, 0};
        // SDL returns 0 on success and gives the gyro as rad/s around x, y and z. Index 1 is the
        // turn around the vertical axis; after a failed read the rate stays 0.
        if (SDL_GameControllerGetSensorData(gc, SDL_SENSOR_GYRO, v, 3) == 0)
            rate = v[1];
    }
    controls_text("text", th.text,
                  pad && gyro ? pad->name : T(pad ? "Selected controller has no gyro sensor" : "No gyro controller detected"),
                  "gyro_pad");
    // A turn of 2 rad/s at sensitivity 1.5 gives -128 * 2 * 1.5 = -384. The clamp keeps the needle
    // inside the meter.
    const float out = std::max(-1536.0f, std::min(1536.0f, -128.0f * rate * m->gyro_sensitivity));
    const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    // Reserves the meter's area in the layout; the draw list calls that follow paint over it
    // without moving the cursor.
    ImGui::InvisibleButton("##gyro_meter", ImVec2(w, 26));
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, ImVec2(a.x + w, a.y + 26), launcher_col32(th.control_background), th.frame_rounding);
    dl->AddRect(a, ImVec2(a.x + w, a.y + 26), launcher_col32(th.border), th.frame_rounding);
    const float cx = a.x + w * 0.5f, cy = a.y + 13.0f;
    for (int k = -2; k <= 2; ++k) {
        // Five ticks, 0.2 of the width apart, with the middle one marking zero.
        const float x = cx + (float)k * 0.2f * w;
        dl->AddLine(ImVec2(x, cy - 7), ImVec2(x, cy + 7), launcher_col32(k == 0 ? th.dim_text : th.border),
                    k == 0 ? 2.0f : 1.0f);
    }
    // Full output reaches half the width, the meter's edge. With w = 360, an output of -384 lands
    // 45 to the left of the centre.
    const float vx = cx + w * out / 1536.0f * 0.5f;
    // The bar runs from the centre in either direction, so its ends are sorted first. At rest no
    // bar is drawn.
    if (out != 0.0f)
        dl->AddRectFilled(ImVec2(std::min(cx, vx), cy - 9), ImVec2(std::max(cx, vx), cy + 9), launcher_col32(th.accent),
                          3.0f);
    dl->AddLine(ImVec2(vx, cy - 3), ImVec2(vx, cy + 3), launcher_col32(gyro ? th.good : th.warning), 3.0f);
    ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", out, rate);
    ui_text_wrapped_role(th.dim_text, T("A compatible controller motion sensor is used automatically. Mouse drag "
                                        "remains available as a fallback."));
}

bool camera_feature_enabled(const LauncherModel *m)
{
    const RecompLauncherCModProvider *pr = m->mod_provider;
    // The provider and both callbacks are optional; if one is absent, no camera feature can be
    // found and the section stays hidden.
    if (!pr || !pr->feature_count || !pr->feature_get)
        return false;
    const int n = pr->feature_count(pr->context);
    for (int i = 0; i < n; ++i) {
        RecompLauncherCModFeature f;
        // Cleared for each feature, so a field the callback does not fill reads as 0 and not as
        // data left from the one before.
        std::memset(&f, 0, sizeof f);
        // The camera flag is the word after has_diagnostic (the mod
        // runtime keeps it reserved, so it stays 0 here).
        if (pr->feature_get(pr->context, i, &f) && f.enabled && f.reserved)
            return true;
    }
    return false;
}

void camera_section(LauncherModel *m, const LauncherTheme &th)
{
    Section s("cfg_camera");
    // Runs before the rows are drawn because they show the camera labels from the model.
    launcher_binds_refresh_camera(m);
    eyebrow_tracked(T("3D CAMERA"));
    ui_text_wrapped_role(th.dim_text, T("Active while the enabled Voxel mod is running. Right-stick look is the "
                                        "gamepad default; keyboard actions use the numpad."));
    if (ImGui::BeginTable("camera_binds", 3,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
        ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn(T("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int j = 0; j < 12; ++j) {
            ImGui::TableNextRow();
            ImGui::PushID(j);
            ImGui::TableSetColumnIndex(0);
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(T(kActionLabels[j]));
            ImGui::TableSetColumnIndex(1);
            // Camera captures have their own flag and slot in the model, apart from
            // capture_active, so a button capture does not light up a camera row.
            const bool capturing = m->camera_capture && m->camera_slot == j;
            const char *label = capturing ? "[ press a key... ]" : m->camera_label[j];
            if (capture_button(std::string(label) + "##cam_" + std::to_string(j),
                               ImVec2(ImGui::GetContentRegionAvail().x, 0), capturing, "control"))
                launcher_model_begin_camera_capture(m, j);
            ImGui::TableSetColumnIndex(2);
            ImGui::TextColored(launcher_col(th.dim_text), "%s", kPadDefaults[j]);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (ui_button((std::string(T("Reset Camera Bindings")) + "##cam_reset").c_str(), ImVec2(0, 0)))
        launcher_binds_reset_camera(m);
    if (m->camera_capture)
        controls_text("warning", th.warning, T("Listening... (Esc cancels, Backspace unbinds)"), "camera_status");
}

void zapper_section(LauncherModel *m, const LauncherTheme &th)
{
    Section s("cfg_zapper");
    controls_text("accent", th.accent, T("ZAPPER (LIGHT GUN)"), "zapper_title");
    ui_text_wrapped_role(th.dim_text, T("The mouse is the Zapper: move to aim, left-click to fire."));
    ImGui::Dummy(ImVec2(0, 4));
    // Copies for the checkboxes, as in mouse_section: the model toggles its own value.
    bool mouse = m->zapper_mouse, cross = m->zapper_crosshair;
    if (ui_checkbox((std::string(T("Mouse acts as the Zapper")) + "##zapper_mouse").c_str(), &mouse))
        launcher_model_toggle_zapper_mouse(m);
    if (ui_checkbox((std::string(T("Show crosshair (hides the OS cursor)")) + "##zapper_crosshair").c_str(), &cross))
        launcher_model_toggle_zapper_crosshair(m);
}

}  // namespace

// The usual range ends at 50, but a stored 65 widens it to 100 so that the slider can show it.
// Once the value is brought down to 50 or less, the next draw has the short range again.
int deadzone_slider_max(int stored) { return stored > 50 ? 100 : 50; }

int key_label_uses(const LauncherModel *m, int p, const char *label)
{
    // Counts over both slots of all 24 buttons of one player, so a button holding the label in
    // both slots counts twice. Callers should rule out unbound labels first: an empty one would
    // match all the empty slots.
    if (!m || !label)
        return 0;
    p = clampi(p, 0, 7);
    int n = 0;
    for (int i = 0; i < 24; ++i)
        n += (std::strcmp(m->key_label[p][i], label) == 0) + (std::strcmp(m->alt_label[p][i], label) == 0);
    return n;
}

void shared_key_list(const LauncherModel *m, int p, int b, int sub, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    // Cleared before the other checks, so the caller gets a valid empty string on each later early
    // return.
    out[0] = '\0';
    if (!m || b < 0 || b > 23)
        return;
    p = clampi(p, 0, 7);
    const char *label = sub ? m->alt_label[p][b] : m->key_label[p][b];
    if (!bound(label))
        return;
    char list[160] = "";
    size_t len = 0;
    for (int i = 0; i < 24; ++i) {
        const char *same_slot = sub ? m->alt_label[p][i] : m->key_label[p][i];
        const char *other_slot = sub ? m->key_label[p][i] : m->alt_label[p][i];
        // The slot asked about is the one entry skipped. If button b has the same key as primary
        // and alternate, b itself is listed, because its other slot matches.
        if (!(std::strcmp(other_slot, label) == 0 || (i != b && std::strcmp(same_slot, label) == 0)))
            continue;
        const char *name = button_name(m, i);
        const size_t add = std::strlen(name) + (len ? 2 : 0);
        // Adds whole names only and stops before the terminator would be lost. At length 150,
        // "Select" with its separator makes 158 and fits; one more name would not. This is also
        // what keeps len equal to the real length after snprintf.
        if (len + add >= sizeof list)
            break;
        std::snprintf(list + len, sizeof list - len, "%s%s", len ? ", " : "", name);
        len += add;
    }
    std::snprintf(out, size, "%s", list);
}

void draw_controller_config_view(LauncherModel *m, const LauncherTheme &th)
{
    if (!m || !m->profile)
        return;
    // The per-player arrays are indexed with this value, so a player number outside 0 to 7 is
    // brought into range first.
    const int p = clampi(m->current_player, 0, 7);
    const bool psx = profile_is(m, "psx");
    // Done before the source section because its rename button copies pad_name into the popup.
    if (psx && gamepad_with_guid(m, p) && !m->pad_name[p][0])
        launcher_binds_hydrate_psx_pad_names(m);

    source_section(m, th, p);
    if (p < launcher_model_pak_ports(m))
        pak_section(m, th, p);
    // Mouse settings depend on the player's source being 1, while motion and the camera belong to
    // the first player whatever the source.
    if (m->mouse_offered && m->settings.player_source[p] == 1)
        mouse_section(m);
    if (m->motion_offered && p == 0)
        motion_section(m, th);
    if (p == 0 && camera_feature_enabled(m))
        camera_section(m, th);
    // This leaves out the Zapper and shortcut sections below as well, not just the binding table.
    if (m->binding_hidden)
        return;
    {
        // The enclosing braces end this section before the Zapper's begins; without them the later
        // sections would be nested inside it.
        Section s("cfg_binds");
        if (!psx)
            generic_table(m, th, p);
        else if (gamepad_with_guid(m, p))
            gamepad_table(m, th, p);
        else
            keyboard_table(m, th, p);
    }
    if (m->zapper_offered)
        zapper_section(m, th);
    if (m->game_info && m->game_info->hotkey_labels && m->game_info->hotkey_count > 0)
        draw_shortcut_section(m, th);
}

void panel_controller_config_draw(LauncherModel *model, const LauncherTheme *theme)
{
    // The panel form takes pointers, so a null theme is stopped here before it is dereferenced; a
    // null model is handled by the view.
    if (theme)
        draw_controller_config_view(model, *theme);
}

void draw_controller_view(LauncherModel *m, const LauncherTheme &th)
{
    // The view goes through the profile's own panel list. A panel that is not found, or has no
    // draw function, leaves the view empty.
    const char *const *list = m && m->profile ? m->profile->controller_panels : nullptr;
    if (const LauncherPanel *row = find_composed(list, "controller_config", m))
        if (row->draw)
            row->draw(m, &th);
}
