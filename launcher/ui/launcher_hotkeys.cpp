// The Settings panel "hotkeys": one row per host hotkey the user can
// rebind, with its name and every key combination bound to it. A click starts a hotkey
// capture; the window loop stores what is pressed.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_controls_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace {

// One hotkey's cell: its name, then its button at the column's button edge.
void draw_hotkey_row(LauncherModel *m, const LauncherTheme *theme, int i, float W)
{
    ImGui::PushID(i);
    const char *name = launcher_hotkey_name(i);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(launcher_col(theme->dim_text), "%s", name);
    const bool name_clicked = ImGui::IsItemClicked();
    ImGui::SameLine(0.0f, W + 16.0f - ImGui::CalcTextSize(name).x);
    const bool capturing = m->hk_capture && m->hk_index == i;
    const char *label = capturing ? "[ press... ]" : (m->hk_label[i][0] ? m->hk_label[i] : "(unbound)");
    if (capturing)
        ImGui::PushStyleColor(ImGuiCol_Button, launcher_col(theme->accent));
    // 130 wide, wider when the hotkey has more keys than that shows.
    const float bw = std::fmax(130.0f, ImGui::CalcTextSize(label).x + 2.0f * ImGui::GetStyle().FramePadding.x);
    if (ui_button((std::string(label) + "##hk_" + std::to_string(i)).c_str(), ImVec2(bw, 0), true,
                  capturing ? "accent" : "control") ||
        name_clicked)
        launcher_model_begin_hk_capture(m, i);
    if (capturing)
        ImGui::PopStyleColor();
    ImGui::PopID();
}

// While a key is awaited: what the key pressed does to the keys bound now
// (it replaces them all; more than one key is config.ini's). The page
// under the panel scrolls so that the note shows whole.
void draw_capture_note(LauncherModel *m, const LauncherTheme *theme)
{
    const char *bound = m->hk_label[m->hk_index];
    std::string note = std::string("Press a key for ") + launcher_hotkey_name(m->hk_index) +
                       " (hold Ctrl, Alt or Shift for a combination)";
    if (bound[0])
        note += std::string(": it replaces ") + bound;
    note += ". Escape keeps ";
    note += std::strchr(bound, ',') ? "them" : "it";
    note += ", Backspace unbinds. A second key goes in config.ini's [KeyMap] (Fullscreen = Alt+Return, Ctrl+F).";
    ImGui::PushTextWrapPos(0.0f);
    ui_text_role("dim_text", theme->dim_text, note.c_str());
    ImGui::PopTextWrapPos();
    ui_compat::scroll_page_to_last_item();
}

}  // namespace

uint32_t hotkeys_visible_mask(const LauncherModel *m)
{
    uint32_t mask = m && m->profile ? m->profile->hotkey_mask : 0x7FFu;
    if (m && m->solar_offered)
        mask |= (1u << 11) | (1u << 12) | (1u << 13);
    if (m && m->open_launcher_offered)
        mask |= 1u << 16;
    return mask & 0x3FFFFu;
}

int hotkeys_columns(float available_width)
{
    const int n = (int)std::floor(available_width / 280.0f);
    return n < 1 ? 1 : (n > 3 ? 3 : n);
}

void panel_hotkeys_draw(LauncherModel *m, const LauncherTheme *theme)
{
    if (!m || !theme)
        return;
    ui_compat::begin_auto_child("hotkeys", 0.0f, true);
    eyebrow_tracked(launcher_i18n_text("HOTKEYS"));
    const uint32_t mask = hotkeys_visible_mask(m);
    float W = 0.0f;
    for (int i = 0; i < 18; ++i)
        if (mask & (1u << i))
            W = std::fmax(W, ImGui::CalcTextSize(launcher_hotkey_name(i)).x);
    const float avail = ImGui::GetContentRegionAvail().x;
    const int cols = hotkeys_columns(avail);
    launcher_widget_mark((std::to_string(cols) + "/" + std::to_string((int)avail) + "##hk_columns").c_str(), true,
                         "table");
    // The rows in tables of `cols` columns. While a row captures, its
    // table ends after that row's line and the note stands under it, so
    // that it is read before the key is pressed (the capture takes the
    // wheel: a note further down could not be scrolled to).
    int rows[18], n = 0, captured = -1;
    for (int i = 0; i < 18; ++i)
        if (mask & (1u << i)) {
            if (m->hk_capture && m->hk_index == i)
                captured = n;
            rows[n++] = i;
        }
    const int split = captured < 0 ? -1 : std::min((captured / cols + 1) * cols, n) - 1;
    for (int first = 0; first < n;) {
        const int last = first <= split ? split : n - 1;
        if (ImGui::BeginTable(first ? "hk_below" : "hk", cols)) {
            for (int j = first; j <= last; ++j) {
                ImGui::TableNextColumn();
                draw_hotkey_row(m, theme, rows[j], W);
            }
            ImGui::EndTable();
        }
        if (last == split)
            draw_capture_note(m, theme);
        first = last + 1;
    }
    ui_compat::end_auto_child("hotkeys");
    launcher_widget_mark("##hotkeys", true, "region");
}
