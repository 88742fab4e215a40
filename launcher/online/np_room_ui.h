// Drawing helpers of the lobby room's dialogs: the room's modal pattern
// (one dialog at a time, a title-bar close button), hover texts after the
// normal delay, and the square "?" help button.
#pragma once

#include "launcher/online/np_ui.h"

namespace np_ui {

// Centres the next window on the screen when it appears.
inline void centre_next_window()
{
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
}

// A room dialog may open when it is not open yet and no other popup is:
// dialogs asking at once take turns instead of closing one another.
inline bool room_modal_may_open(const char *title)
{
    return !ImGui::IsPopupOpen(title) && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
}

// The room's modal: opens while `want` holds (and `may_open`), closes in
// the frame `want` ends. With `closed` a title-bar close button is shown,
// and pressing it sets *closed. True while shown (EndPopup is then due).
inline bool room_modal(const char *title, bool want, bool may_open, float width = 0.0f, bool *closed = nullptr)
{
    if (want && may_open && room_modal_may_open(title))
        ImGui::OpenPopup(title);
    centre_next_window();
    if (width > 0.0f)
        ImGui::SetNextWindowSize(ImVec2(width, 0.0f));
    bool open = true;
    if (!ImGui::BeginPopupModal(title, closed ? &open : nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        if (closed && !open)
            *closed = true;
        return false;
    }
    if (!want) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

// The last item's hover text after the normal delay, wrapped at 360.
inline void delayed_tip(const char *text, bool allow_disabled = true)
{
    if (!text || !text[0] || !settings_hover_delayed(allow_disabled))
        return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// A square "?" button one frame high with its help text.
inline void help_button(const char *label_id, const char *text)
{
    const float h = ImGui::GetFrameHeight();
    ui_button(label_id, ImVec2(h, h));
    delayed_tip(text);
}

}  // namespace np_ui
