// The in-game menu drawn with Dear ImGui: one fixed window centred on the
// display, a page list and the current level's entries (two columns on a
// wide window, one otherwise), a footer with the hint, the status line and
// "Resume", and the toast.
#include "launcher/runtime_ui/runtime_ui_imgui.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/runtime_ui/recomp_runtime_ui_internal.h"
#include "launcher/ui/imgui_compat.h"

namespace {

// Draws the menu afresh on each call from the shared menu record and sends clicks and hovers back
// into it. The entry point at the end derives the metrics from the display size and theme, then
// draws either the toast alone or the whole window, whose page list and entry rows come from the
// helpers above it. Those helpers write the page, selection and focus straight into the record and
// leave folder moves, value changes and text commits to the model's functions. Selecting a row
// must come before adjusting it, because the adjust call is given no item.
ImVec4 col(const LauncherColor &c, float alpha_scale = 1.0f)
{
    return ImVec4(c.r, c.g, c.b, c.a * alpha_scale);
}

// The frame's metrics: the theme's, scaled by k in the touch layout.
struct Metrics {
    bool touch;
    float padding_y, padding_x, window_padding, frame_rounding, window_rounding, row_height;
    // These two are plain pixel values rather than theme values: 38 and 6 normally, while touch
    // uses a spacing of 12 and a width tied to the row height.
    float stepper_width, stepper_spacing;
};

// With click_mode set the list stands alone in the window, so a click must enter the page and
// hovering merely moves the mark. Without it the entries are visible beside the list, and a click
// or hover just switches the page.
void draw_sections(RecompRuntimeUi *m, const Metrics &mt, bool click_mode)
{
    for (size_t i = 0; i < m->page_count; ++i) {
        // The index serves as the ID, so two pages with equal names still work as separate
        // widgets.
        ImGui::PushID((int)i);
        const bool clicked = ImGui::Selectable(m->pages[i], i == m->page, 0, ImVec2(0, mt.row_height));
        const bool hovered = ImGui::IsItemHovered();
        if (click_mode) {
            if (clicked)
                recomp_runtime_ui_enter_section(m, i);
            else if (hovered && i != m->page)
                m->page = i;
        } else if ((clicked || hovered) && i != m->page) {
            m->page = i;
        }
        ImGui::PopID();
    }
}

// Writes the text for the right side of a row. Actions and texts are settled first because they
// have no number to read; the other kinds share one lookup and differ in how they format it.
void value_text(RecompRuntimeUi *m, const RecompRuntimeUiItem *item, char *out, size_t size)
{
    if (item->kind == RECOMP_RUNTIME_UI_ITEM_ACTION) {
        runtime_ui_copy(out, size, "OPEN");
        return;
    }
    if (item->kind == RECOMP_RUNTIME_UI_ITEM_TEXT) {
        recomp_runtime_ui_current_text(m, item, out, size);
        if (!out[0])
            runtime_ui_copy(out, size, "(not set)");
        return;
    }
    int value = 0;
    // A zero return means there is no current value, so the row says so instead of showing the
    // initial 0.
    if (!recomp_runtime_ui_current_value(m, item, &value)) {
        runtime_ui_copy(out, size, "Unavailable");
        return;
    }
    if (item->kind == RECOMP_RUNTIME_UI_ITEM_TOGGLE) {
        runtime_ui_copy(out, size, value ? "On" : "Off");
    } else if (item->kind == RECOMP_RUNTIME_UI_ITEM_CHOICE && item->choice_labels) {
        // A value below min is turned away before the lookup, and -1 must not reach the label
        // array. A null label inside the list ends in the same "Unavailable" text.
        const long i = value < item->min ? -1 : runtime_ui_choice_index(item, value);
        runtime_ui_copy(out, size, (i >= 0 && item->choice_labels[i]) ? item->choice_labels[i] : "Unavailable");
    } else if (item->key && std::strcmp(item->key, "input.gyro_sensitivity") == 0) {
        // This setting is held in hundredths, so 150 is shown as "1.50x".
        std::snprintf(out, size, "%.2fx", value / 100.0);
    } else {
        std::snprintf(out, size, "%d", value);
    }
}

// Moves the selection and also gives the entry list the focus, since a row is highlighted only
// while in_section is set.
void select_row(RecompRuntimeUi *m, size_t i)
{
    m->selection = i;
    m->in_section = 1;
}

// One item row: an invisible selectable under the label, help, value and
// (for ranges) the stepper buttons or (while edited) the text box.
void draw_item_row(RecompRuntimeUi *m, const LauncherTheme &th, const Metrics &mt, const RecompRuntimeUiItem *item,
                   size_t i)
{
    // Read once and kept for the whole row, so that BeginDisabled and EndDisabled stay paired even
    // if a click below changes what the item depends on.
    const bool enabled = recomp_runtime_ui_item_enabled(m, item) != 0;
    const bool selected = m->in_section && m->selection == i;
    const bool has_help = item->help && item->help[0];
    // A range is whatever is none of the four named kinds, so a kind added later gets stepper
    // buttons unless it is listed here.
    const bool is_range = item->kind != RECOMP_RUNTIME_UI_ITEM_TOGGLE && item->kind != RECOMP_RUNTIME_UI_ITEM_CHOICE &&
                          item->kind != RECOMP_RUNTIME_UI_ITEM_ACTION && item->kind != RECOMP_RUNTIME_UI_ITEM_TEXT;
    const bool is_text = item->kind == RECOMP_RUNTIME_UI_ITEM_TEXT;
    // Needs the selected row as well as the flag, because the edit buffer is shared by the whole
    // menu and one row at most may show the box.
    const bool editing = selected && enabled && is_text && m->text_edit;
    char value[160];
    // Fetched before the clicks are handled, so a change made in this frame appears in the next
    // one.
    value_text(m, item, value, sizeof value);

    if (!enabled)
        ImGui::BeginDisabled();
    // A help line adds one vertical padding to the height; the second text line otherwise fits
    // into the normal row.
    const float row_h = mt.row_height + (has_help ? mt.padding_y : 0.0f);
    // Taken before the selectable moves the cursor; everything drawn over the row is placed from
    // this corner.
    const ImVec2 row_min = ImGui::GetCursorScreenPos();
    const float row_w = ImGui::GetContentRegionAvail().x;
    const ImVec2 row_max(row_min.x + row_w, row_min.y + row_h);
    // The steppers and the text box lie on top of the selectable. Without the overlap flag the row
    // would keep the mouse to itself and they could not be clicked.
    const ImGuiSelectableFlags flags = (is_range || is_text) ? ui_compat::kSelectableAllowOverlap : 0;
    const bool clicked = ImGui::Selectable("##setting", selected, flags, ImVec2(0, row_h));
    if (is_range || is_text)
        ui_compat::allow_overlap();
    // The library reports a disabled item as not hovered, so the pointer cannot select a disabled
    // row.
    if (ImGui::IsItemHovered())
        select_row(m, i);
    if (clicked) {
        select_row(m, i);
        // A click on the body of a range row just selects it; its value changes through the two
        // buttons.
        if (!is_range)
            recomp_runtime_ui_adjust_current(m, 1, 1, 0);
    }

    // The draw list paints without creating items, so the texts neither move the layout cursor nor
    // take the hover from the row.
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const float line_h = ImGui::GetTextLineHeight();
    // GetColorU32 also applies the style alpha that BeginDisabled has lowered, so the 0.65 comes
    // on top of that.
    const ImU32 label_col = enabled ? ImGui::GetColorU32(col(th.text)) : ImGui::GetColorU32(col(th.dim_text, 0.65f));
    dl->AddText(ImVec2(row_min.x + mt.padding_x, row_min.y + mt.padding_y), label_col, item->label ? item->label : "");
    if (has_help)
        dl->AddText(ImVec2(row_min.x + mt.padding_x, row_min.y + mt.padding_y + line_h + 2.0f),
                    ImGui::GetColorU32(col(th.dim_text)), item->help);

    const float frame_h = ImGui::GetFrameHeight();
    const float step_w = mt.stepper_width;
    const float step_h = mt.touch ? std::max(0.72f * mt.row_height, frame_h) : frame_h;
    float value_right = row_max.x - mt.padding_x;
    // Leaves room for both buttons: the value ends exactly padding_x to the left of the minus
    // button. With the normal sizes the buttons and their gap take 2 * 38 + 6 = 82 pixels.
    if (is_range)
        value_right -= 2.0f * step_w + mt.stepper_spacing + mt.padding_y;

    if (editing) {
        const float w = mt.touch ? std::clamp(0.42f * row_w, 240.0f, 520.0f) : 200.0f;
        ImGui::SetCursorScreenPos(ImVec2(row_max.x - mt.padding_x - w, row_min.y + (row_h - frame_h) * 0.5f));
        ImGui::SetNextItemWidth(w);
        // Asks for the focus while no widget is active, so the box gets it on appearing. Asking in
        // every frame would keep restarting the input and selecting all of its text.
        if (!ImGui::IsAnyItemActive())
            ImGui::SetKeyboardFocusHere();
        const bool entered = ImGui::InputText("##edit", m->edit, sizeof m->edit,
                                              ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
        // Enter is tested first because it also deactivates the box, and the branch below drops
        // the edit without committing it.
        if (entered) {
            recomp_runtime_ui_commit_text(m, item, m->edit);
            m->text_edit = 0;
        } else if (ImGui::IsItemDeactivated() || (ImGui::IsAnyItemActive() && !ImGui::IsItemActive())) {
            m->text_edit = 0;  // Escape, or another widget took the input
        }
    } else {
        const ImVec2 vs = ImGui::CalcTextSize(value);
        const ImU32 vc = (selected && enabled) ? ImGui::GetColorU32(col(th.accent_text))
                                               : ImGui::GetColorU32(col(th.dim_text));
        dl->AddText(ImVec2(value_right - vs.x, row_min.y + mt.padding_y), vc, value);
    }

    // A disabled range shows no buttons, but its value keeps the same offset, so the column stays
    // aligned.
    if (is_range && enabled) {
        const float y = row_min.y + (row_h - step_h) * 0.5f;
        const float plus_x = row_max.x - mt.padding_y - step_w;
        const float minus_x = plus_x - mt.stepper_spacing - step_w;
        ImGui::SetCursorScreenPos(ImVec2(minus_x, y));
        if (ImGui::Button("-", ImVec2(step_w, step_h))) {
            // The button may be pressed on a row that is not selected yet, and the adjustment goes
            // to the current selection.
            select_row(m, i);
            recomp_runtime_ui_adjust_current(m, -1, 1, 0);
        }
        ImGui::SetCursorScreenPos(ImVec2(plus_x, y));
        if (ImGui::Button("+", ImVec2(step_w, step_h))) {
            select_row(m, i);
            recomp_runtime_ui_adjust_current(m, 1, 1, 0);
        }
    }
    // Continue below the row whatever was drawn over it.
    ImGui::SetCursorScreenPos(ImVec2(row_min.x, row_max.y + ImGui::GetStyle().ItemSpacing.y));
    // Moving the cursor alone does not count as content. The empty item makes the window include
    // the last row in its scroll height.
    ImGui::Dummy(ImVec2(0, 0));
    if (!enabled)
        ImGui::EndDisabled();
}

void draw_items(RecompRuntimeUi *m, const LauncherTheme &th, const Metrics &mt)
{
    const size_t n = recomp_runtime_ui_page_entry_count(m);
    char name[192];
    for (size_t i = 0; i < n; ++i) {
        const RecompRuntimeUiItem *item = recomp_runtime_ui_page_entry(m, i, name, sizeof name);
        ImGui::PushID((int)i);
        // A null item stands for a folder, whose name has been written to the buffer.
        if (!item) {
            // Large enough for the longest name: 191 characters, the three of the suffix and the
            // terminator make 195.
            char label[200];
            std::snprintf(label, sizeof label, "%s  >", name);
            const bool clicked =
                ImGui::Selectable(label, m->in_section && m->selection == i, 0, ImVec2(0, mt.row_height));
            if (ImGui::IsItemHovered())
                m->selection = i;
            if (clicked) {
                select_row(m, i);
                // Entering a folder replaces the level being listed, so the count and index no
                // longer apply. The loop stops, popping its ID first to keep the stack balanced.
                if (recomp_runtime_ui_enter_folder(m, i)) {
                    ImGui::PopID();
                    return;
                }
            }
        } else {
            draw_item_row(m, th, mt, item, i);
        }
        ImGui::PopID();
    }
}

void draw_toast(const RecompRuntimeUi *m, const LauncherTheme &th, const Metrics &mt)
{
    const ImGuiIO &io = ImGui::GetIO();
    // The pivot of (0.5, 0) centres the window horizontally and hangs it from its top edge,
    // whatever size the text gives it.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, mt.window_padding), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    // This replaces the alpha of the background colour pushed below, so the fade has to be applied
    // here.
    ImGui::SetNextWindowBgAlpha(0.92f * m->opacity);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, mt.window_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(mt.window_padding, mt.padding_x));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Border, col(th.accent_text, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(th.panel_background));
    ImGui::PushStyleColor(ImGuiCol_Text, col(th.text));
    // Without inputs, navigation or focus the toast can lie over the menu or the game and let
    // clicks through.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                   ImGuiWindowFlags_NoMove;
    if (ImGui::Begin("##recomp-runtime-ui-toast", nullptr, flags)) {
        if (m->toast_title[0])
            ImGui::TextColored(col(th.accent_text), "%s", m->toast_title);
        if (m->toast_title[0] && m->toast_body[0])
            ImGui::Separator();
        if (m->toast_body[0])
            ImGui::TextUnformatted(m->toast_body);
    }
    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
}

}  // namespace

// Meant to run once per frame inside an ImGui frame; without a menu or a context it does nothing.
// Every style push happens after the early returns, so those need no clean-up.
void recomp_runtime_ui_render_imgui(RecompRuntimeUi *menu)
{
    if (!menu || !ImGui::GetCurrentContext())
        return;
    LauncherTheme th;
    launcher_theme_by_name(&th, menu->desc.system_name);
    const ImGuiIO &io = ImGui::GetIO();
    const ImVec2 ds = io.DisplaySize;
    const bool touch = (menu->desc.layout_flags & RECOMP_RUNTIME_UI_LAYOUT_TOUCH) != 0;
    const float m = std::min(ds.x, ds.y);
    // Chosen so that a touch row gets a height in pixels whatever the theme says: a short side of
    // 1440 gives 0.085 * 1440 = 122.4, and one of 1080 gives 91.8, raised to 92.
    const float k = touch ? std::clamp(0.085f * m, 92.0f, 124.0f) / th.row_height : 1.0f;
    Metrics mt{touch,
               th.padding_y * k,
               th.padding_x * k,
               th.window_padding * k,
               th.frame_rounding * k,
               th.window_rounding * k,
               th.row_height * k,
               0.0f,
               touch ? 12.0f : 6.0f};
    mt.stepper_width = touch ? std::max(76.0f, 0.9f * mt.row_height) : 38.0f;

    if (!menu->open) {
        if (recomp_runtime_ui_toast_visible(menu))
            draw_toast(menu, th, mt);
        return;
    }
    // A display without area would make the sizes below negative, such as 0 - 48.
    if (ds.x <= 0.0f || ds.y <= 0.0f)
        return;

    // The background list lies beneath all windows, so this darkens the game and not the menu. A
    // dim of 0.5 gives an alpha of 128.
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ds,
                                                  IM_COL32(0, 0, 0, (int)(255.0f * menu->dim + 0.5f)));
    ImVec2 size;
    float threshold;
    if (touch) {
        const float margin = std::max(20.0f, 0.025f * m);
        size = ImVec2(ds.x - 2.0f * margin, ds.y - 2.0f * margin);
        threshold = 900.0f;
    } else {
        // On 1280 x 720 this gives 780 x 672, wide enough for two columns. A display 680 wide
        // leaves 632, below the threshold of 640, and gets one.
        size = ImVec2(std::min(ds.x - 48.0f, 780.0f), std::min(ds.y - 48.0f, 680.0f));
        threshold = 640.0f;
    }

    ImGui::SetNextWindowPos(ImVec2(ds.x * 0.5f, ds.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    // Counts the pushes, since touch adds two to the usual five and the pop at the end must match
    // exactly.
    int vars = 0;
    auto var = [&](ImGuiStyleVar v, float f) {
        ImGui::PushStyleVar(v, f);
        ++vars;
    };
    auto var2 = [&](ImGuiStyleVar v, ImVec2 f) {
        ImGui::PushStyleVar(v, f);
        ++vars;
    };
    var(ImGuiStyleVar_WindowRounding, mt.window_rounding);
    var(ImGuiStyleVar_ChildRounding, mt.frame_rounding);
    var(ImGuiStyleVar_FrameRounding, mt.frame_rounding);
    var2(ImGuiStyleVar_WindowPadding, ImVec2(mt.window_padding, mt.window_padding));
    var2(ImGuiStyleVar_ItemSpacing, ImVec2(mt.padding_y, mt.padding_y));
    if (touch) {
        var(ImGuiStyleVar_ScrollbarSize, std::max(30.0f, 1.5f * mt.window_padding));
        var(ImGuiStyleVar_GrabMinSize, std::max(30.0f, 1.5f * mt.window_padding));
    }
    // The table's length also sets the pop count, so a colour can be added here without touching
    // the end of the function.
    const struct {
        ImGuiCol slot;
        ImVec4 colour;
    } colours[] = {
        {ImGuiCol_WindowBg, col(th.background, 0.98f * menu->opacity)},
        {ImGuiCol_ChildBg, col(th.panel_background, 0.96f * menu->opacity)},
        {ImGuiCol_Border, col(th.border)},
        {ImGuiCol_Text, col(th.text)},
        {ImGuiCol_TextDisabled, col(th.dim_text)},
        {ImGuiCol_Header, col(th.control_hover)},
        {ImGuiCol_HeaderHovered, col(th.raised_background)},
        {ImGuiCol_HeaderActive, col(th.accent_deep)},
        {ImGuiCol_Button, col(th.control_background)},
        {ImGuiCol_ButtonHovered, col(th.control_hover)},
        {ImGuiCol_ButtonActive, col(th.accent_deep)},
    };
    for (const auto &c : colours)
        ImGui::PushStyleColor(c.slot, c.colour);

    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings;
    // The library's own keyboard navigation only while a text is edited.
    const ImGuiWindowFlags nav = recomp_runtime_ui_wants_text_input(menu) ? 0 : ImGuiWindowFlags_NoNav;
    flags |= nav;
    if (ImGui::Begin("##recomp-runtime-ui", nullptr, flags)) {
        if (touch) {
            const ImFont *font = ImGui::GetFont();
            const float target = std::clamp(0.036f * m, 34.0f, 48.0f);
            const float current = font->FontSize * font->Scale * io.FontGlobalScale;
            // Enlarges the font but never shrinks it. With a short side of 1080 the target is
            // 38.88, so a 13 pixel font is scaled by about 2.99.
            ImGui::SetWindowFontScale(std::clamp(target / current, 1.0f, 4.0f));
        }
        const char *title = (menu->desc.title && menu->desc.title[0]) ? menu->desc.title : "Settings";
        ImGui::TextColored(col(th.accent_text), "%s", title);
        if (menu->desc.subtitle && menu->desc.subtitle[0]) {
            ImGui::SameLine();
            const float w = ImGui::CalcTextSize(menu->desc.subtitle).x;
            // Aligns the subtitle to the right edge, but not further left than the end of the
            // title, so the two cannot overlap.
            ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - w));
            ImGui::TextDisabled("%s", menu->desc.subtitle);
        }
        ImGui::Separator();

        const float button_h = std::max(0.82f * mt.row_height, ImGui::GetFrameHeight());
        // The panes get a fixed height, so the room for the separator and footer must be taken off
        // first. In touch the Resume button sets that room, otherwise a text line does.
        const float reserve = touch ? 2.0f * mt.padding_y + button_h
                                    : ImGui::GetTextLineHeightWithSpacing() + mt.window_padding + 2.0f;
        const float body_h = ImGui::GetContentRegionAvail().y - reserve;
        char page_title[256];
        recomp_runtime_ui_page_title(menu, page_title, sizeof page_title);
        if (size.x >= threshold) {
            const float left_w = touch ? std::clamp(0.2f * size.x, 280.0f, 520.0f) : 190.0f;
            if (ImGui::BeginChild("##sections", ImVec2(left_w, body_h), true, nav))
                draw_sections(menu, mt, false);
            // EndChild is due even when BeginChild returns false, hence its place outside the
            // condition.
            ImGui::EndChild();
            ImGui::SameLine();
            if (ImGui::BeginChild("##items", ImVec2(0, body_h), true, nav)) {
                // The page list stays visible in this layout, so Back is needed just to climb out
                // of a folder.
                if (menu->folder[0]) {
                    if (ImGui::SmallButton("< Back"))
                        recomp_runtime_ui_leave_folder(menu);
                    ImGui::SameLine();
                }
                ImGui::TextColored(col(th.accent_text), "%s", page_title);
                ImGui::Separator();
                draw_items(menu, th, mt);
            }
            ImGui::EndChild();
        } else {
            if (ImGui::BeginChild("##content", ImVec2(0, body_h), true, nav)) {
                if (menu->in_section) {
                    if (ImGui::SmallButton("< Back")) {
                        // Back goes up one folder first and returns to the page list once there is
                        // no folder left to leave.
                        if (!recomp_runtime_ui_leave_folder(menu))
                            recomp_runtime_ui_leave_section(menu);
                    }
                    ImGui::SameLine();
                    ImGui::TextColored(col(th.accent_text), "%s", page_title);
                    ImGui::Separator();
                    draw_items(menu, th, mt);
                } else {
                    draw_sections(menu, mt, true);
                }
            }
            ImGui::EndChild();
        }

        ImGui::Separator();
        if (touch) {
            ImGui::TextDisabled("Tap a section or setting");
        } else {
            const char *sel = menu->desc.select_button_name ? menu->desc.select_button_name : "Select";
            const char *back = menu->desc.back_button_name ? menu->desc.back_button_name : "Back";
            ImGui::TextDisabled("%s  Select    %s  Back    D-pad / Arrows  Navigate", sel, back);
        }
        if (menu->status_timer > 0) {
            ImGui::SameLine();
            ImGui::TextColored(col(th.accent_text), "%s", menu->status);
            // The timer counts drawn frames, not time: 120 lasts two seconds at 60 frames per
            // second.
            --menu->status_timer;
        }
        float resume_w = ImGui::CalcTextSize("Resume").x + 2.0f * mt.window_padding;
        if (touch)
            resume_w = std::max(resume_w, 320.0f);
        ImGui::SameLine();
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - resume_w));
        // Closing does not cut the frame short; the End and the pops below still run and keep the
        // library's stacks balanced.
        if (ImGui::Button("Resume", ImVec2(resume_w, touch ? button_h : 0.0f)))
            recomp_runtime_ui_close(menu);
    }
    ImGui::End();
    ImGui::PopStyleColor((int)(sizeof colours / sizeof colours[0]));
    ImGui::PopStyleVar(vars);

    // Drawn as a window of its own after the menu's styles are popped, so it looks the same with
    // the menu open or closed.
    if (recomp_runtime_ui_toast_visible(menu))
        draw_toast(menu, th, mt);
}
