// The "Setup progress" dialog shown while a setup job runs.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_ui_internal.h"
#include "launcher/ui/launcher_setup_progress.h"

namespace {

const char *T(const char *s) { return launcher_i18n_text(s); }

// Passing false keeps any "##" in the text part of the measurement, and the returned height
// includes the lines added by wrapping at width.
float wrapped_height(const char *text, float width) { return ImGui::CalcTextSize(text, nullptr, false, width).y; }

}  // namespace

// Matching is case-sensitive: "WARNING" counts only at the start, the other two phrases anywhere.
// Null gives false.
bool setup_status_urgent(const char *text)
{
    return text && (std::strncmp(text, "WARNING", 7) == 0 || std::strstr(text, "Do not close") ||
                    std::strstr(text, "DO NOT"));
}

// Returns the status unchanged if it wraps within box_height, otherwise a prefix plus an ellipsis,
// found by binary search over byte lengths. Null or empty status becomes the translated "Working"
// text. The bare ellipsis is returned if no tried prefix fits.
std::string setup_status_fit(const char *status, float width, float box_height)
{
    char buf[260];
    std::snprintf(buf, sizeof buf, "%s", status && status[0] ? status : T("Working\xE2\x80\xA6"));
    if (wrapped_height(buf, width) <= box_height)
        return buf;
    int lo = 0, hi = (int)std::strlen(buf);
    // Holds the longest prefix, 259 bytes, plus the 3-byte ellipsis and terminator.
    char cand[272];
    std::snprintf(cand, sizeof cand, "\xE2\x80\xA6");
    std::string best = cand;
    while (true) {
        // Rounding up keeps mid above lo while the range is open, so lo = mid always advances.
        // With lo 0 and hi 10, mid is 5; if that fits, the next try is 8; if 8 fails, hi becomes 7
        // and mid 6.
        int mid = lo + (hi - lo + 1) / 2;
        // Step back off UTF-8 continuation bytes so the cut never splits a character.
        while (mid > lo && ((unsigned char)buf[mid] & 0xC0) == 0x80)
            --mid;
        if (mid <= lo)
            break;
        std::snprintf(cand, sizeof cand, "%.*s\xE2\x80\xA6", mid, buf);
        if (wrapped_height(cand, width) <= box_height) {
            lo = mid;
            best = cand;
        } else {
            hi = mid - 1;
        }
    }
    if (lo > 0) {
        std::snprintf(cand, sizeof cand, "%.*s\xE2\x80\xA6", lo, buf);
        best = cand;
    }
    return best;
}

void draw_setup_progress_modal(LauncherModel *m, const LauncherTheme &th)
{
    const char *id = "Setup progress";
    // Open only when not already open, since this runs every frame.
    if (!ImGui::IsPopupOpen(id))
        ImGui::OpenPopup(id);
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480, 0), ImGuiCond_Always);
    if (!ImGui::BeginPopupModal(id, nullptr,
                                ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                    ImGuiWindowFlags_AlwaysAutoResize))
        return;
    // Wrap positions are window-local x coordinates, unlike W below, which is a width.
    const float R = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    const char *title = m->job_title[0] ? m->job_title : "Setup";
    ui_text_role("accent", th.accent, T(title));
    char wait[256];
    std::snprintf(wait, sizeof wait, T("Please wait \xE2\x80\x94 %s is working. Do not close this window."),
                  m->title[0] ? m->title : "this game");
    ImGui::PushTextWrapPos(R);
    ImGui::TextColored(launcher_col(th.dim_text), "%s", wait);
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 14));

    const float W = ImGui::GetContentRegionAvail().x;
    // Two text lines plus one pixel of slack: a 13-pixel line gives 27, which admits two lines but
    // not three.
    const float D = 2.0f * ImGui::GetTextLineHeight() + 1.0f;
    const std::string shown = setup_status_fit(m->setup_status, W, D);
    // Test the full status, because the fitted copy may have lost the urgent phrase.
    const bool urgent = setup_status_urgent(m->setup_status);
    const float top = ImGui::GetCursorPosY();
    ImGui::PushTextWrapPos(R);
    ImGui::TextColored(launcher_col(urgent ? th.warning : th.accent), "%s", shown.c_str());
    ImGui::PopTextWrapPos();
    launcher_widget_mark((shown + "##setup_status").c_str(), true, urgent ? "warning" : "accent");
    // Advance by the fixed box height, so the bar stays put whether the status takes one line or
    // two.
    ImGui::SetCursorPosY(top + D);
    ImGui::Dummy(ImVec2(0, 8));
    // Negative progress selects the indeterminate value instead.
    const float value = m->job_progress >= 0.0f ? m->job_progress : m->job_indeterminate;
    // The empty overlay suppresses ImGui's default percentage label.
    ImGui::ProgressBar(value, ImVec2(-1.0f, 14.0f), "");
    char v[32];
    std::snprintf(v, sizeof v, "%.2f##setup_bar", value);
    launcher_widget_mark(v, true, "accent");
    if (m->setup_error[0]) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::PushTextWrapPos(R);
        ImGui::TextColored(launcher_col(th.warning), "%s", m->setup_error);
        ImGui::PopTextWrapPos();
        launcher_widget_mark((std::string(m->setup_error) + "##setup_error").c_str(), true, "warning");
    }
    // Reached only when BeginPopupModal returned true, as ImGui requires.
    ImGui::EndPopup();
}
