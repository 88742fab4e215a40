// What the launcher needs of the UI library that its 1.86 release spells
// differently or lacks: auto-height child regions, the always-visible
// navigation cursor, font rasterising density, pad-button presses, links.
// Only this header knows the library's version.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "launcher/ui/launcher_script.h"

// The emoji glyphs stand at code points above U+FFFF: the library and
// every file that includes it are built with 32-bit characters.
static_assert(sizeof(ImWchar) == 4, "Dear ImGui must be built with IMGUI_USE_WCHAR32");

namespace ui_compat {

// Where each open fitted region's records start.
inline std::vector<size_t> &auto_child_starts()
{
    static std::vector<size_t> starts;
    return starts;
}

// The navigation cursor's colour slot.
constexpr ImGuiCol kColNavCursor = ImGuiCol_NavHighlight;

// A child region whose height follows its content: the height measured
// at the previous frame's end (one frame late, as the library has no
// automatic child height here).
inline bool begin_auto_child(const char *id, float width, bool border, ImGuiWindowFlags flags = 0)
{
    ImGuiStorage *st = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id) + 0x61757468u;  // "auth"
    // The library skips the content of a child region that lies wholly
    // outside its parent's clip, unless the region resizes itself; a region
    // below the view would then never be measured. The auto-resize flag keeps
    // its content laid out (the size given here still wins, as it is set
    // every frame), so every region is measured at each frame's end, and
    // the first frame's guess of one line lasts one frame.
    float h = st->GetFloat(key, 0.0f);
    auto_child_starts().push_back(launcher_widget_region_open());
    if (h <= 0.0f)
        h = ImGui::GetFrameHeightWithSpacing();
    // The region never scrolls itself: the wheel over it scrolls the page.
    return ImGui::BeginChild(id, ImVec2(width, h), border,
                             flags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_AlwaysAutoResize);
}
inline void end_auto_child(const char *id)
{
    ImGuiWindow *w = ImGui::GetCurrentWindow();
    const bool skipped = w->SkipItems;  // wholly clipped: its content was not laid out
    // The lowest item's bottom edge (the library keeps it without the item
    // spacing that would follow), measured from the region's unscrolled top.
    const float content = w->DC.CursorMaxPos.y + w->Scroll.y - w->Pos.y + w->WindowPadding.y;
    const ImVec2 pad = w->WindowPadding, a = w->Pos, b = ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y);
    size_t first = 0;
    if (!auto_child_starts().empty()) {
        first = auto_child_starts().back();
        auto_child_starts().pop_back();
    }
    ImGui::EndChild();
    ImGuiStorage *st = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id) + 0x61757468u;
    if (skipped)
        return;  // keeps the height it had, so that it can come back into view
    launcher_widget_region_close((std::string("fitted:") + id).c_str(), first, a.x + pad.x, a.y + pad.y, b.x - pad.x, b.y - pad.y);
    st->SetFloat(key, content > 1.0f ? content : 1.0f);
}

// Scrolls the page under the current region so that the last item shows
// whole (it moves only when the item lies partly out of view): the nearest
// enclosing window that scrolls itself, past the fitted regions, which
// never do.
inline void scroll_page_to_last_item()
{
    ImGuiWindow *w = ImGui::GetCurrentWindow();
    while (w && w->ParentWindow && (w->Flags & ImGuiWindowFlags_ChildWindow) &&
           (w->Flags & ImGuiWindowFlags_NoScrollWithMouse))
        w = w->ParentWindow;
    if (w)
        ImGui::ScrollToRectEx(w, ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()),
                              ImGuiScrollFlags_KeepVisibleEdgeY);
}

// Keeps the keyboard and pad cursor drawn even after mouse use.
inline void keep_nav_cursor_visible()
{
    if (ImGuiContext *g = ImGui::GetCurrentContext())
        g->NavDisableHighlight = false;
}

// Font density: glyphs rasterised at `scale` times the logical size and
// drawn scaled back, so text stays sharp at the framebuffer scale.
inline void font_density(ImFontConfig &cfg, float logical_size, float scale)
{
    cfg.SizePixels = logical_size * scale;
    cfg.RasterizerMultiply = 1.0f;
}
inline void apply_font_density(float scale) { ImGui::GetIO().FontGlobalScale = 1.0f / scale; }

// A press (not a hold) of the pad's right face button or Start, as the
// navigation inputs of this release carry them.
inline bool pad_face_right_or_start_pressed()
{
    const ImGuiIO &io = ImGui::GetIO();
    return io.NavInputs[ImGuiNavInput_Cancel] > 0.0f && io.NavInputsDownDuration[ImGuiNavInput_Cancel] == 0.0f;
}
inline bool key_pressed(SDL_Scancode sc) { return ImGui::IsKeyPressed((int)sc, false); }
inline bool any_popup_open() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); }

// Links open through SDL.
inline void open_url(const char *url)
{
#if SDL_VERSION_ATLEAST(2, 0, 14)
    if (url && url[0])
        SDL_OpenURL(url);
#else
    (void)url;
#endif
}

// Widgets drawn over a selectable row take their own clicks.
constexpr ImGuiSelectableFlags kSelectableAllowOverlap = ImGuiSelectableFlags_AllowItemOverlap;
inline void allow_overlap() { ImGui::SetItemAllowOverlap(); }

// Focus on the pad's request.
inline void set_default_focus() { ImGui::SetItemDefaultFocus(); }

}  // namespace ui_compat
