// Drawing helpers shared by the online pages' files.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/online/netplay.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace np_ui {

inline const char *T(const char *s) { return launcher_i18n_text(s); }

// "label##id" with the label looked up.
inline std::string L(const char *label, const char *id) { return std::string(T(label)) + "##" + id; }

inline void dim(const char *text) { ui_text_role("dim_text", g_th->dim_text, text); }
inline void accent(const char *text) { ui_text_role("accent_text", g_th->accent_text, text); }
inline void wrapped(const LauncherColor &c, const char *text, float wrap) { ui_text_wrapped_role(c, text, wrap); }

// A text recorded under its own id, so that a run's dump can find it.
inline void marked(const char *id, const char *role, const LauncherColor &c, const char *text, float wrap = 0.0f)
{
    if (wrap > 0.0f)
        ui_text_wrapped_role(c, text, wrap);
    else
        ImGui::TextColored(launcher_col(c), "%s", text ? text : "");
    launcher_widget_mark((std::string(text ? text : "") + "##" + id).c_str(), true, role);
}

// Hover text of the last item (also while it is disabled; with delayed,
// after the normal hover delay), recorded under "tooltip_<id>" while
// shown.
inline void hover_text(const std::string &id, const char *text, bool delayed = false)
{
    if (delayed ? !settings_hover_delayed(true) : !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        return;
    ImGui::SetTooltip("%s", text);
    launcher_widget_mark((std::string(text) + "##tooltip_" + id).c_str(), true, "text");
}

// A text box recorded under its id; true when Enter confirmed it (with
// EnterReturnsTrue) or the text changed.
inline bool input(const char *label_id, char *buf, size_t cap, float width, ImGuiInputTextFlags flags = 0,
                  const char *hint = nullptr, ImGuiInputTextCallback cb = nullptr)
{
    ImGui::SetNextItemWidth(width);
    const bool r = hint ? ImGui::InputTextWithHint(label_id, hint, buf, cap, flags, cb)
                        : ImGui::InputText(label_id, buf, cap, flags, cb);
    launcher_widget_mark(label_id, true, "control");
    return r;
}

// The modal pattern of the frame (open while the flag is set, centred when
// it appears, closed in the frame after the flag clears).
inline bool modal(const char *title, bool open, float width = 0.0f) { return launcher_begin_modal(title, open, width); }

}  // namespace np_ui
