// The Settings page: the DISPLAY block (video panel), the AUDIO block with
// its LOCALIZATION part, and the page grid that places them. Every row is
// drawn from the model each frame; edits go into the model's working
// settings at once and are saved by the host when the launcher returns.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_picker.h"
#include "launcher/ui/launcher_ui_internal.h"

// Builds the Settings page anew each frame, choosing rows by the offers and lists in the model.
// The page function decides between one and two columns, opens a region per column and calls the
// composed video and audio panels, which open a child window and run down their rows. A typical
// row draws a label, moves right, draws a control and hands a change to a model function or writes
// the field itself, so code further down already sees it. Both panels read the column flag, so the
// page has to set it before they draw.
int g_settings_two_col = 0;

namespace {

const char *T(const char *s) { return launcher_i18n_text(s); }

// Pairs a stored value with its English label. The position in a table gives only the number of
// the combo entry.
struct Choice {
    int32_t value;
    const char *label;
};
const Choice kFullscreenChoices[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
const Choice kScaleChoices[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
const Choice kRunAheadChoices[] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};
// Position and value differ here: entry 0 stores 2, entry 1 stores 1 and entry 2 stores 3. Code
// has to compare and store the value, not the index.
const Choice kVsync[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}};
const char *const kFloorLabels[] = {"Native", "720p", "1080p", "1440p"};
// Runs parallel to kFloorLabels, so both must keep the same order and length; "Native" is stored
// as 1.
const int32_t kFloors[] = {1, 720, 1080, 1440};

// A value that is not in the table gives an empty string, so a combo then shows a blank preview
// and not a wrong choice.
const char *choice_label(const Choice *c, int n, int value)
{
    for (int i = 0; i < n; ++i)
        if (c[i].value == value)
            return c[i].label;
    return "";
}

// Joins text and id in ImGui's form, where the part from "##" on is not shown. ImGui hashes the
// whole string, so a widget named this way gets a new ImGui id when its text changes, while the
// part after "##" stays the same.
std::string with_id(const char *label, const char *id) { return std::string(label ? label : "") + "##" + id; }

// Belongs right after the widget it names, since the widget record takes its rectangle from
// ImGui's last item.
void mark(const std::string &label_and_id, bool enabled = true, const char *role = "control")
{
    launcher_widget_mark(label_and_id.c_str(), enabled, role);
}

// Combos record their frame under the preview text and their id; entries
// record as "<id>_<n>".
// The preview cut to the combo's width with "..." (whole UTF-8
// characters), so that a long label never ends mid-word at the clip.
std::string combo_preview(const char *preview, float w)
{
    std::string text = preview ? preview : "";
    const ImGuiStyle &st = ImGui::GetStyle();
    // The arrow button is as wide as the frame is high. For w = 150, a frame height of 30 and a
    // padding of 8 the text has 150 - 30 - 16 = 104 to use.
    const float room = w - ImGui::GetFrameHeight() - st.FramePadding.x * 2.0f;
    if (ImGui::CalcTextSize(text.c_str()).x <= room)
        return text;
    const float dots = ImGui::CalcTextSize("...").x;
    while (!text.empty() && ImGui::CalcTextSize(text.c_str()).x + dots > room) {
        // Drops one whole character per pass. UTF-8 continuation bytes have the form 10xxxxxx, so
        // for the two bytes C3 A9 the cut moves back from A9 to C3 and both go.
        size_t cut = text.size() - 1;
        while (cut > 0 && ((unsigned char)text[cut] & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text + "...";
}

// The ImGui id is made from `id` alone, so an open list survives a change of the preview. Only
// after a true result may the caller draw entries, and it must then call combo_end().
bool combo_begin(const char *id, const char *preview, float w)
{
    ImGui::SetNextItemWidth(w);
    const std::string shown = combo_preview(preview, w);
    const bool open = ImGui::BeginCombo((std::string("##") + id).c_str(), shown.c_str());
    // While the list is open the last item is not the combo's frame but something inside the
    // popup, so combo_end() records it in that case. The record gets the full preview, not the
    // shortened one.
    if (!open)
        mark(with_id(preview, id));
    return open;
}
// EndCombo comes first because it leaves the popup; only then does the record refer to the combo
// and not to its last entry.
void combo_end(const char *id, const char *preview)
{
    ImGui::EndCombo();
    mark(with_id(preview, id));
}
// The number n is part of the id, so two entries with the same label stay distinct. The result is
// true only in the frame in which an enabled entry is picked.
bool combo_entry(const char *id, int n, const char *label, bool selected, bool enabled = true)
{
    const std::string full = std::string(label ? label : "") + "##" + id + "_" + std::to_string(n);
    const bool picked =
        ImGui::Selectable(full.c_str(), selected, enabled ? 0 : ImGuiSelectableFlags_Disabled) && enabled;
    mark(full, enabled, selected ? "selected" : "control");
    if (selected)
        ui_compat::set_default_focus();
    return picked;
}

// A row of one checkbox: returns true when it changed.
bool row_checkbox(const char *label, const char *id, bool value)
{
    settings_row_label(label, id);
    settings_to_control(ImGui::GetFrameHeight());
    // The checkbox works on a copy, so the model is unchanged when this returns true, and the
    // caller has to apply the change with the model's toggle function.
    bool v = value;
    return ui_checkbox((std::string("##") + id).c_str(), &v);
}

// A row of one button showing a model label: returns true on a click.
bool row_button(const char *label, const char *id, const char *caption, float w = 150.0f, bool enabled = true)
{
    // Label and caption arrive in English and are translated on the way. Row and button share one
    // id, which stays distinct in the record because settings_row_label() puts "row_" in front of
    // its own.
    settings_row_label(label, id, enabled);
    settings_to_control(w);
    return ui_button(with_id(T(caption), id).c_str(), ImVec2(w, 30), enabled);
}

void tooltip_if_hovered(const char *text, bool delayed = true, bool allow_disabled = false)
{
    if (!text || !text[0])
        return;
    // Both tests look at the last item drawn, so the call belongs right after the control. ImGui
    // does not count a disabled item as hovered unless `allow_disabled` asks for it.
    if (delayed ? settings_hover_delayed(allow_disabled)
                : ImGui::IsItemHovered(allow_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0))
        ImGui::SetTooltip("%s", text);
}

// Shared combo rows that hand their value to the model every frame.
void choice_row(LauncherModel *m, const char *label, const char *id, const Choice *choices, int n, int current,
                const char *preview, void (*set)(LauncherModel *, int), int selected_as)
{
    // `set` is called on each frame, with `current` when nothing was picked, so a setter used here
    // must accept the present value again without side effects. `selected_as` is the value to
    // highlight and may differ from `current`: a window scale of 0 highlights 1x.
    settings_row_label(label, id);
    settings_to_control(150.0f);
    int value = current;
    if (combo_begin(id, preview, 150.0f)) {
        for (int i = 0; i < n; ++i)
            if (combo_entry(id, i, T(choices[i].label), choices[i].value == selected_as))
                value = choices[i].value;
        combo_end(id, preview);
    }
    set(m, value);
}

// The last path component of a folder text (a trailing separator kept).
std::string last_component(const char *path)
{
    const char *p = path ? path : "";
    const size_t n = std::strlen(p);
    // The loop stops one short of the end, so a separator in last place does not start a new
    // component: "/packs/hd/" gives "hd/". Text without a separator comes back whole.
    size_t start = 0;
    for (size_t i = 0; i + 1 < n; ++i)
        if (p[i] == '/' || p[i] == '\\')
            start = i + 1;
    return std::string(p + start);
}

// The answer decides whether the video panel and its column grow with their content when there are
// two columns. A new offer counts toward this only once it is added here.
bool any_video_offer(const LauncherModel *m)
{
    const LauncherSettingsOffers &o = m->offers;
    return o.fixed_window_size || o.renderer || o.internal_resolution || o.antialiasing || o.texture_filter ||
           o.screen_model || o.scanlines || o.fmv_filter || o.frame_interp || o.skip_fmv || o.perspective ||
           o.rewind || (m->lists.aspect_labels && m->lists.aspect_count > 0) || m->lists.aspect_mask != 0 ||
           o.shaders || o.scaling_filter || o.affine || o.frame_blend || o.vsync || o.run_ahead ||
           (m->lists.display_layouts && m->lists.display_layout_count > 0) || o.integer_scale || o.hdpack;
}

// One of these offers is enough to switch from the compact layout to the full one. Each of them is
// also tested in any_video_offer(), so a panel in full layout is fitted to its content.
bool full_layout(const LauncherModel *m)
{
    const LauncherSettingsOffers &o = m->offers;
    return o.fixed_window_size || o.renderer || o.internal_resolution || o.antialiasing || o.texture_filter ||
           o.screen_model || o.scanlines || o.fmv_filter || o.frame_interp || o.skip_fmv || o.perspective ||
           o.rewind;
}

// Sample rate and volume are drawn without an offer and therefore do not count. A list counts only
// with both a pointer and a positive length.
bool any_audio_offer(const LauncherModel *m)
{
    return m->offers.spu_hq || (m->lists.languages && m->lists.language_count > 0) ||
           (m->lists.audio_devices && m->lists.audio_device_count > 0);
}

void dim_text(const LauncherTheme &th, const char *text, const char *id)
{
    // The text passes through "%s", so a percent sign in a path or a translation is printed and
    // not read as a format.
    ImGui::TextColored(launcher_col(th.dim_text), "%s", text);
    mark(with_id(text, id), true, "dim_text");
}

void dim_wrapped(const LauncherTheme &th, const char *text, const char *id)
{
    ui_text_wrapped_role(th.dim_text, text);
    mark(with_id(text, id), true, "dim_text");
}

// ---- The graphics preset block.
void draw_quality_block(LauncherModel *m, const LauncherTheme &th)
{
    // Runs before the preset is read, so the block shows the state that this call leaves behind.
    launcher_model_quality_track(m);
    const int cur = m->extra.graphics_preset;
    const int detected = m->lists.detected_preset;
    settings_row_label("Graphics preset", "quality_preset");
    settings_to_control(150.0f);
    const char *preview = cur == 0 ? T("Detected") : T(launcher_model_quality_label(cur));
    if (combo_begin("quality_preset", preview, std::max(90.0f, 58.0f - th.padding_y))) {
        for (int n = 1; n <= 4; ++n) {
            // Bit n - 1 of the mask admits preset n: a mask of binary 1011 lists presets 1, 2 and
            // 4.
            if (!(m->lists.preset_mask & (1u << (n - 1))))
                continue;
            std::string text = T(launcher_model_quality_label(n));
            if (n == detected)
                text += std::string(" (") + T("detected") + ")";
            if (combo_entry("quality_preset", n, text.c_str(), cur == n))
                launcher_model_quality_select(m, n);
        }
        // Custom is listed only while it is in effect, and as a disabled entry, because it comes
        // from editing single options and cannot be picked.
        if (cur == 5)
            combo_entry("quality_preset", 5, T("Custom"), true, false);
        combo_end("quality_preset", preview);
    }
    tooltip_if_hovered(T("Sets every graphics option below for your hardware.\nChange any of them and the preset "
                         "becomes Custom;\nyour choices are then kept until you pick a preset again.\nDynamic "
                         "resolution still steps down if a frame runs late."));
    ImGui::SameLine(0.0f, th.padding_y);
    // Without a detection function the button is drawn disabled. Its tooltip still appears,
    // because the call below allows disabled items.
    if (ui_button(with_id(T("Re-detect"), "quality_redetect").c_str(), ImVec2(92, 0),
                  m->lists.preset_detect != nullptr))
        launcher_model_quality_redetect(m);
    tooltip_if_hovered(T("Detect this computer again and apply the preset it suits."), true, true);
    const char *text = m->lists.detection_text;
    if (text && text[0]) {
        std::string line = text;
        // The preset's name goes in front only when the detected number is one of the four
        // presets; otherwise the detection text stands alone.
        if (detected >= 1 && detected <= 4)
            line = std::string(T("Detected")) + " " + T(launcher_model_quality_label(detected)) + ": " + text;
        dim_wrapped(th, line.c_str(), "quality_detection");
        if (cur == 5 && m->extra.preset_base >= 1 && m->extra.preset_base <= 4) {
            const std::string based =
                std::string(T("Custom, based on")) + " " + T(launcher_model_quality_label(m->extra.preset_base));
            dim_wrapped(th, based.c_str(), "quality_based_on");
        }
    }
}

// ---- Rows of the full layout.
void row_renderer(LauncherModel *m, const LauncherTheme &th)
{
    settings_row_label("Renderer", "renderer");
    // Wide enough for the longest renderer name ("OpenGL (Recommended)").
    float w = 150.0f;
    // Widens the control until the longest name fits, adding exactly what combo_preview() takes
    // off. A name 170 wide with a padding of 8 and a frame height of 30 gives 216, which leaves
    // 170 for the text again, so no name is cut.
    for (int i = 0; i < launcher_model_renderer_count(m); ++i)
        if (const char *l = launcher_model_renderer_label_at(m, i)) {
            const float need = ImGui::CalcTextSize(T(l)).x + ImGui::GetStyle().FramePadding.x * 2.0f +
                               ImGui::GetFrameHeight();
            w = need > w ? need : w;
        }
    settings_to_control(w);
    const char *cur = launcher_model_renderer_label(m);
    const char *preview = T(cur);
    if (combo_begin("renderer", preview, w)) {
        const int n = launcher_model_renderer_count(m);
        for (int i = 0; i < n; ++i) {
            const char *l = launcher_model_renderer_label_at(m, i);
            // Skipping an unnamed renderer does not renumber the others: i is both the entry
            // number and the value stored in the settings.
            if (!l || !l[0])
                continue;
            if (combo_entry("renderer", i, T(l), i == m->settings.renderer))
                launcher_model_set_renderer(m, i);
        }
        combo_end("renderer", preview);
    }
    tooltip_if_hovered(T(cur));
    // Asked for after the combo, so the note already belongs to a renderer picked in this frame.
    const char *note = launcher_model_renderer_note(m);
    if (note && note[0])
        dim_text(th, T(note), "renderer_note");
}

void row_internal_resolution(LauncherModel *m, const LauncherTheme &th)
{
    settings_row_label("Internal resolution", "internal_resolution");
    settings_to_control(150.0f);
    const char *preview = T(launcher_model_internal_resolution_label(m));
    if (combo_begin("internal_resolution", preview, 150.0f)) {
        const int n = launcher_model_internal_resolution_count(m);
        // Taken once before the loop, so a pick is highlighted from the next frame on.
        const int cur = launcher_model_internal_resolution_index(m);
        for (int i = 0; i < n; ++i) {
            const char *l = launcher_model_internal_resolution_label_at(m, i);
            if (!l[0])
                continue;
            if (combo_entry("internal_resolution", i, T(l), i == cur))
                launcher_model_set_internal_resolution(m, i);
        }
        combo_end("internal_resolution", preview);
    }
    tooltip_if_hovered(T("Renders the game at this height, not an upscale.\nCost grows with the square of the "
                         "scale.\nMatch display uses your monitor's full resolution.\nApplies when the game "
                         "starts.\nNetplay: your view only; other players are unaffected."));
    const char *note = launcher_model_internal_resolution_note(m);
    if (note && note[0])
        dim_wrapped(th, T(note), "internal_resolution_note");
}

// The floor row is drawn only while the option is on. The setting is read again after the
// checkbox, so that row comes or goes in the same frame as the click. Both values are written
// straight into the settings.
void row_dynamic_resolution(LauncherModel *m)
{
    settings_row_label("Dynamic resolution", "dynamic_resolution");
    settings_to_control(150.0f);
    bool v = m->settings.dynamic_resolution != 0;
    if (ui_checkbox("##dynamic_resolution", &v))
        m->settings.dynamic_resolution = v ? 1 : 0;
    tooltip_if_hovered(
        T("Steps down when the game misses frame budgets, then returns to full resolution when there is room."));
    if (!m->settings.dynamic_resolution)
        return;
    settings_row_label("Lowest resolution", "dynamic_resolution_min");
    settings_to_control(150.0f);
    const int32_t floor = m->settings.dynamic_resolution_min;
    // A stored floor outside the table, say 900, is shown as 720p. That affects the display only:
    // the setting keeps 900 until an entry is picked.
    const int index = floor == 1 ? 0 : floor == 720 ? 1 : floor == 1080 ? 2 : floor == 1440 ? 3 : 1;
    if (combo_begin("dynamic_resolution_min", kFloorLabels[index], 150.0f)) {
        for (int i = 0; i < 4; ++i)
            if (combo_entry("dynamic_resolution_min", i, kFloorLabels[i], i == index))
                m->settings.dynamic_resolution_min = kFloors[i];
        combo_end("dynamic_resolution_min", kFloorLabels[index]);
    }
}

void row_screen_layout(LauncherModel *m)
{
    if (!m->lists.display_layouts || m->lists.display_layout_count <= 0)
        return;
    ImGui::PushID("screen_layout");
    if (row_button("Screen layout", "screen_layout", launcher_model_display_layout_label(m), 180.0f))
        launcher_model_cycle_display_layout(m);
    ImGui::PopID();
}

void row_scaling_filter(LauncherModel *m, float w)
{
    if (row_button("Scaling filter", "scaling_filter", launcher_model_scaling_filter_label(m), w))
        launcher_model_cycle_scaling_filter(m);
}

void row_linear_filter(LauncherModel *m)
{
    if (row_checkbox("Linear filtering", "filter", m->settings.smooth_filter != 0))
        launcher_model_toggle_filter(m);
}

void row_frame_blend(LauncherModel *m)
{
    if (row_checkbox("Frame blending", "frame_blend", m->extra.frame_blend != 0))
        launcher_model_toggle_frame_blend(m);
    tooltip_if_hovered(T("Average each frame with the previous one.\nSteadies alternate-frame flicker "
                         "transparency\n(thrusters, explosions) as a CRT would; costs a\nlittle motion ghosting."));
}

void row_affine(LauncherModel *m)
{
    if (row_checkbox("Affine background smoothing", "affine_filter", m->extra.affine_filter != 0))
        launcher_model_toggle_affine_filter(m);
}

void row_fmv_filter(LauncherModel *m)
{
    ImGui::PushID("fmv_filter");
    // With antialiasing offered but switched off, the row becomes a disabled button reading
    // "Nearest". The stored filter is not touched, so it shows again once antialiasing is on.
    if (m->offers.antialiasing && m->settings.antialiasing == 0) {
        settings_row_label("FMV filtering", "fmv_filter");
        settings_to_control(150.0f);
        ui_button(with_id(T("Nearest"), "fmv_filter").c_str(), ImVec2(150, 30), false);
        tooltip_if_hovered(T("Antialiasing is off, so video is presented with hard pixels."), false, true);
    } else if (row_button("FMV filtering", "fmv_filter", launcher_model_fmv_filter_label(m))) {
        launcher_model_cycle_fmv_filter(m);
    }
    ImGui::PopID();
}

void row_scanlines(LauncherModel *m, const LauncherTheme &th)
{
    // This row and the next place their control right after the label.
    settings_row_label("Scanlines", "scanlines");
    ImGui::SameLine(0.0f, th.padding_x);
    bool v = m->settings.scanlines != 0;
    if (ui_checkbox("##scanlines", &v))
        launcher_model_toggle_scanlines(m);
    tooltip_if_hovered(T("Darkens the gaps between display lines for a CRT look.\nApplied at the console's own "
                         "scanline pitch; cleanest when the\nwindow is at least twice the console's line count "
                         "tall."));
    // Tested after the checkbox, so the strength row follows a click at once.
    if (!m->settings.scanlines)
        return;
    settings_row_label("Scanline strength", "scanline_strength");
    ImGui::SameLine(0.0f, th.padding_x);
    ImGui::PushID("scanline_strength");
    int pct = launcher_model_scanline_strength_pct(m);
    ImGui::SetNextItemWidth(150.0f);
    // The slider edits a copy in percent and the setter takes each change while it is dragged. The
    // record below asks the model again, so it holds the value that the setter kept.
    if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%"))
        launcher_model_set_scanline_strength_pct(m, pct);
    mark(with_id(std::to_string(launcher_model_scanline_strength_pct(m)).c_str(), "scanline_strength"));
    ImGui::PopID();
}

void row_frame_interp(LauncherModel *m)
{
    if (row_checkbox("Frame interpolation", "fi", m->settings.frame_interpolation != 0))
        launcher_model_toggle_frame_interp(m);
    if (m->settings.frame_interpolation &&
        row_button("Presentation target", "interp_fps", launcher_model_interp_fps_label(m)))
        launcher_model_cycle_interp_fps(m);
}

void row_vsync_combo(LauncherModel *m)
{
    settings_row_label("VSync", "vsync_mode");
    settings_to_control(150.0f);
    const char *preview = T(launcher_model_vsync_label(m));
    if (combo_begin("vsync_mode", preview, 150.0f)) {
        for (int i = 0; i < 3; ++i)
            if (combo_entry("vsync_mode", i, T(kVsync[i].label), kVsync[i].value == m->settings.vsync))
                launcher_model_set_vsync(m, kVsync[i].value);
        combo_end("vsync_mode", preview);
    }
    tooltip_if_hovered(T("On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately "
                         "\xE2\x80\x94 lowest display latency, may tear.\nAdaptive: vsync while the game keeps up, "
                         "immediate when it drops below the refresh rate.\n\nThe runtime still paces frames to the "
                         "console's own rate either way, so Off does not run the game fast."));
}

void row_rewind(LauncherModel *m)
{
    if (row_checkbox("Rewind", "rewind_enabled", m->settings.rewind != 0))
        launcher_model_toggle_rewind_enabled(m);
    tooltip_if_hovered(T("Rewind the last few seconds of play (F8, or Select+R3).\nOff by default: it keeps "
                         "whole-machine snapshots in memory,\nwhich costs hundreds of MB and a capture every few "
                         "frames.\nTurning it off frees that immediately."));
    const bool enabled = m->settings.rewind != 0;  // as it stands after this frame's click
    // With rewind off, this button and the next stay on the page greyed out, and their tooltips
    // allow disabled items so that the explanation can still be read.
    if (row_button("Rewind buffer", "rewind_depth", launcher_model_rewind_depth_label(m), 150.0f, enabled))
        launcher_model_cycle_rewind_depth(m);
    tooltip_if_hovered(T("How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nEach one is a few MB "
                         "of machine state.\nTakes effect on the next launch."),
                       true, true);
    if (row_button("Rewind interval", "rewind_interval", launcher_model_rewind_interval_label(m), 150.0f, enabled))
        launcher_model_cycle_rewind_interval(m);
    tooltip_if_hovered(T("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nFMV still densifies toward 4 "
                         "when this is sparser.\nTakes effect on the next launch."),
                       true, true);
}

void row_hd_textures_full(LauncherModel *m, const LauncherTheme &th)
{
    bool v = m->extra.hdpack != 0;
    if (ui_checkbox((std::string(T("HD textures")) + "##hdpack").c_str(), &v))
        launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0.0f, 14.0f);
    // The row has room for the folder's own name only; the full path goes into the tooltip. An
    // empty path gives an empty name and so the placeholder.
    std::string name = last_component(m->extra.hdpack_dir);
    if (name.empty())
        name = T("(none selected)");
    char buf[192];
    elide_left(name.c_str(), ImGui::GetContentRegionAvail().x, buf, sizeof buf);
    dim_text(th, buf, "hdpack_dir");
    if (m->extra.hdpack_dir[0] && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", m->extra.hdpack_dir);
}

// A folder row: the text cut from the left, then Browse at the right edge.
void folder_browse(LauncherModel *m, const LauncherTheme &th, const char *folder, const char *id,
                   const char *browse_id, const char *title, void (*set)(LauncherModel *, const char *))
{
    ImGui::SameLine(0.0f, 14.0f);
    // Keeps 78 for the button and padding_y as a gap: with 400 left and a padding of 8 the text
    // may take 314. In a very narrow column it still gets 50.
    const float limit = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78.0f - th.padding_y);
    char buf[192];
    elide_left(folder && folder[0] ? folder : T("(not set)"), limit, buf, sizeof buf);
    ImGui::AlignTextToFramePadding();
    dim_text(th, buf, id);
    ImGui::SameLine(0.0f, 0.0f);
    // Measured again because the text may be shorter than its limit. If it took 200 of 400, the
    // cursor moves on by 122 and the button, 78 wide, ends at the edge.
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, avail - 78.0f));
    // The callback holds copies of m and set, so it does not rely on the locals of this frame, but
    // the model has to stay alive until the picker answers. A null result leaves the folder as it
    // was.
    if (ui_button(with_id(T("Browse"), browse_id).c_str(), ImVec2(78, 30)))
        ui_pick_folder(m, T(title), [m, set](const char *picked) {
            if (picked)
                set(m, picked);
        });
}

// The order of calls is the order on the page. Where several offers compete for one place, the
// first test wins: a fixed window size over the scale, internal resolution over supersampling, and
// the scaling filter over texture filtering, with linear filtering as the fallback.
void draw_full_layout(LauncherModel *m, const LauncherTheme &th)
{
    const LauncherSettingsOffers &o = m->offers;
    if (o.fixed_window_size) {
        if (row_button("Window size", "window_size", launcher_model_window_size_label(m)))
            launcher_model_cycle_window_size(m);
    } else {
        row_window_scale(m, th);
    }
    // The offer has to stand first in the condition, because calling the row function is what
    // draws the row. The same holds for the other lines of this form.
    if (o.integer_scale && row_checkbox("Integer scaling", "intscale", m->extra.integer_scale != 0))
        launcher_model_toggle_integer_scale(m);
    if (o.renderer)
        row_renderer(m, th);
    if (launcher_model_internal_resolution_offered(m)) {
        row_internal_resolution(m, th);
    } else if (o.internal_resolution) {
        ImGui::PushID("supersampling");
        if (row_button("Supersampling", "supersampling", launcher_model_supersampling_label(m)))
            launcher_model_cycle_supersampling(m);
        tooltip_if_hovered(T("Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay "
                             "(OpenGL): present quality via GPU FBO;\nCPU VRAM authority stays at 1x for "
                             "snaps/digests."));
        ImGui::PopID();
    }
    // Renderer and internal resolution are read after their own rows, so a change made there shows
    // or hides this row within the same frame.
    if (o.dynamic_resolution && m->settings.renderer == 1 && m->settings.internal_resolution != 1)
        row_dynamic_resolution(m);
    row_fullscreen(m, th);
    row_screen_layout(m);
    draw_aspect_row(m, th);
    if (o.scaling_filter) {
        row_scaling_filter(m, 150.0f);
    } else if (o.texture_filter) {
        if (row_button("Texture filtering", "texture_filter", launcher_model_texture_filter_label(m)))
            launcher_model_toggle_texture_filter(m);
    } else {
        row_linear_filter(m);
    }
    if (o.frame_blend)
        row_frame_blend(m);
    if (o.antialiasing) {
        ImGui::PushID("antialiasing");
        if (row_button("Antialiasing", "antialiasing", launcher_model_aa_label(m)))
            launcher_model_cycle_aa(m);
        ImGui::PopID();
    }
    if (o.fmv_filter)
        row_fmv_filter(m);
    if (o.affine)
        row_affine(m);
    draw_shader_row(m, th);
    if (o.perspective) {
        if (row_checkbox("Perspective textures", "persptex", m->settings.perspective_texturing != 0))
            launcher_model_toggle_perspective_texturing(m);
        // The false at the end shows this tooltip at once, without the half-second delay.
        tooltip_if_hovered(T("Interpolates textures with perspective, which stops large floors and walls from "
                             "warping as the camera moves.\n\nApplied only to polygons the runtime can prove came "
                             "from the 3D pipeline, so 2D art and menus are left alone."),
                           false);
    }
    if (o.screen_model && row_button("Screen model", "screen_kind", launcher_model_screen_kind_label(m), 220.0f))
        launcher_model_cycle_screen_kind(m);
    if (o.scanlines)
        row_scanlines(m, th);
    if (o.frame_interp && m->settings.renderer != 0)
        row_frame_interp(m);
    if (o.vsync)
        row_vsync_combo(m);
    if (o.skip_fmv && row_checkbox("Skip FMVs", "skipfmv", m->settings.skip_fmv != 0))
        launcher_model_toggle_skip_fmv(m);
    if (o.rewind)
        row_rewind(m);
    if (o.run_ahead)
        row_run_ahead(m, th);
    if (o.hdpack)
        row_hd_textures_full(m, th);
}

// Draws a checkbox that writes 0 or 1 straight into the given field. A disabled row stays visible
// and keeps its stored value, and its tooltip still tells what it needs.
void pipeline_checkbox(const char *label, const char *id, int32_t *value, bool enabled, const char *tip)
{
    settings_row_label(label, id, enabled);
    settings_to_control(150.0f);
    if (!enabled)
        ImGui::BeginDisabled(true);
    bool v = *value != 0;
    // BeginDisabled already blocks the click; testing `enabled` as well means that a disabled row
    // cannot write its field.
    if (ImGui::Checkbox((std::string("##") + id).c_str(), &v) && enabled)
        *value = v ? 1 : 0;
    if (!enabled)
        ImGui::EndDisabled();
    mark(std::string("##") + id, enabled);
    tooltip_if_hovered(T(tip), true, true);
}

void draw_compact_layout(LauncherModel *m, const LauncherTheme &th)
{
    const LauncherSettingsOffers &o = m->offers;
    row_window_scale(m, th);
    if (launcher_model_render_pipeline_offered(m)) {
        pipeline_checkbox("Render thread", "render_thread", &m->settings.render_thread, true,
                          "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off "
                          "if you see stutter or glitches. Applies at next launch.");
        // Asked after the Render thread row, so the answer takes a click made there in this frame
        // into account and the two rows below follow at once.
        const bool children = launcher_model_render_pipeline_children_enabled(m);
        pipeline_checkbox("Present thread", "present_thread", &m->settings.present_thread, children,
                          "Shows finished frames from another thread so waiting for the display never stalls "
                          "drawing.\nNeeds Render thread. Applies at next launch.");
        pipeline_checkbox("Smooth motion", "frame_generation", &m->settings.frame_generation, children,
                          "Adds extra in-between frames up to your display's refresh rate, made from the "
                          "camera.\nAdds up to one frame of delay. Needs Render thread. Applies at next launch.");
    }
    row_fullscreen(m, th);
    row_screen_layout(m);
    draw_aspect_row(m, th);
    if (o.integer_scale && row_checkbox("Integer scaling", "intscale", m->extra.integer_scale != 0))
        launcher_model_toggle_integer_scale(m);
    if (o.scaling_filter)
        row_scaling_filter(m, 180.0f);
    else
        row_linear_filter(m);
    if (o.affine)
        row_affine(m);
    if (o.frame_blend)
        row_frame_blend(m);
    if (o.run_ahead)
        row_run_ahead(m, th);
    if (o.vsync) {
        // A box with two states on a setting with three: only 2 counts as off, so Adaptive, stored
        // as 3, is shown as checked too.
        if (row_checkbox("VSync", "vsync", m->settings.vsync != 2))
            launcher_model_toggle_vsync(m);
        tooltip_if_hovered(T("On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately "
                             "\xE2\x80\x94 lowest display latency, may tear.\n\nThe runtime still paces frames to "
                             "the console's own rate either way, so Off does not run the game fast."));
    }
    draw_shader_row(m, th);
    if (o.hdpack) {
        bool v = m->extra.hdpack != 0;
        if (ui_checkbox((std::string(T("HD texture pack")) + "##hdpack").c_str(), &v))
            launcher_model_toggle_hdpack(m);
        // folder_browse() starts with SameLine, so the folder and its button stay on the line of
        // the checkbox above.
        folder_browse(m, th, m->extra.hdpack_dir, "hdpack_dir", "hdpack_browse",
                      "Select HD pack folder (contains hires.txt)", launcher_model_set_hdpack_dir);
    }
}

// ---- Hover delay: the item under the pointer and since when.
ImGuiID s_hover_key = 0;
// One timer serves all rows, because only the item under the pointer is timed; a key of 0 means
// that none is.
double s_hover_since = 0.0;

}  // namespace

// Opens a row with its translated label, lined up with the framed control to come. The label is
// recorded under "row_" plus the id, so the label of "vsync" is "row_vsync" and the control keeps
// the plain name. g_th must point to a theme before any row is drawn.
void settings_row_label(const char *label, const char *id, bool enabled)
{
    ImGui::AlignTextToFramePadding();
    if (!enabled)
        ImGui::BeginDisabled(true);
    ImGui::TextColored(launcher_col(g_th->dim_text), "%s", T(label));
    if (!enabled)
        ImGui::EndDisabled();
    mark(std::string(T(label)) + "##row_" + id, enabled, "dim_text");
}

// Places the next control, w wide, against the right edge on the label's line. With 400 left after
// the label and w = 150 the cursor moves by 250. When too little is left it moves by padding_x, so
// label and control stay apart and the control may run past the edge.
void settings_to_control(float w)
{
    ImGui::SameLine(0.0f, 0.0f);
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(g_th->padding_x, avail - w));
}

// True once the last item has been hovered for half a second: entered at 10.0 s, it gives true
// from 10.5 s on. Time is kept only through these calls, so a control has to ask on each frame in
// which it is drawn.
bool settings_hover_delayed(bool allow_disabled)
{
    const bool hovered = ImGui::IsItemHovered(allow_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0);
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImGuiID key = ImGui::GetID(&a) ^ (ImGuiID)(a.x * 7919.0f) ^ (ImGuiID)(a.y * 104729.0f);
    const double now = ImGui::GetTime();
    if (!hovered) {
        // Other items ask in the same frame without being hovered. They may clear only their own
        // key, or they would restart the timer of the hovered item on each frame.
        if (s_hover_key == key)
            s_hover_key = 0;
        return false;
    }
    if (s_hover_key != key) {
        s_hover_key = key;
        s_hover_since = now;
    }
    return now - s_hover_since >= 0.5;
}

void row_window_scale(LauncherModel *m, const LauncherTheme &)
{
    const int s = m->settings.window_scale;
    // Below 2 the preview is "1x", from 2 to 6 it is the label at s - 1, so 3 gives "3x", and
    // above 6 it is blank. The scale goes to choice_row() unchanged; only the highlighted value is
    // raised from 0 or less to 1.
    const char *preview = s < 2 ? "1x" : (s <= 6 ? kScaleChoices[s - 1].label : "");
    choice_row(m, "Window scale", "window_scale", kScaleChoices, 6, s, T(preview), launcher_model_set_scale,
               s <= 0 ? 1 : s);
}

void row_fullscreen(LauncherModel *m, const LauncherTheme &)
{
    // A value outside 0 to 2 gives a blank preview with no entry highlighted, and it goes back to
    // the setter unchanged.
    const int f = m->settings.fullscreen;
    choice_row(m, "Fullscreen", "fullscreen", kFullscreenChoices, 3, f, T(choice_label(kFullscreenChoices, 3, f)),
               launcher_model_set_fullscreen, f);
}

void row_run_ahead(LauncherModel *m, const LauncherTheme &)
{
    const int r = m->extra.run_ahead;
    settings_row_label("Run-ahead", "run_ahead");
    settings_to_control(150.0f);
    const char *preview = T(choice_label(kRunAheadChoices, 5, r));
    // As in choice_row(), the setter at the end gets a value on each frame, the present one when
    // nothing was picked.
    int value = r;
    if (combo_begin("run_ahead", preview, 150.0f)) {
        for (int i = 0; i < 5; ++i)
            if (combo_entry("run_ahead", i, T(kRunAheadChoices[i].label), kRunAheadChoices[i].value == r))
                value = kRunAheadChoices[i].value;
        combo_end("run_ahead", preview);
    }
    tooltip_if_hovered(T("Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. "
                         "Each frame of depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the "
                         "runtime turns it off during netplay,\nwhere a peer's input cannot be predicted."));
    launcher_model_set_run_ahead(m, value);
}

void draw_aspect_row(LauncherModel *m, const LauncherTheme &th)
{
    const LauncherSettingsLists &l = m->lists;
    if (!((l.aspect_labels && l.aspect_count > 0) || l.aspect_mask != 0))
        return;
    // The width covers button and badge together, so that the pair ends at the right edge. With a
    // badge text 90 wide that is 180 + 90 + 8 = 278.
    float w = 180.0f;
    if (l.aspect_experimental)
        w += ImGui::CalcTextSize(T("EXPERIMENTAL")).x + 8.0f;
    // The lists may name this row themselves; a missing or empty name falls back to the usual one.
    // settings_row_label() translates either.
    const char *label = l.aspect_row_label && l.aspect_row_label[0] ? l.aspect_row_label : "Aspect ratio";
    settings_row_label(label, "aspect_ratio");
    settings_to_control(w);
    ImGui::PushID("aspect_ratio");
    if (ui_button(with_id(launcher_model_aspect_label(m), "aspect_ratio").c_str(), ImVec2(180, 30)))
        launcher_model_cycle_aspect(m);
    if (l.aspect_experimental) {
        ImGui::SameLine(0.0f, 8.0f);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(launcher_col(th.warning), "%s", T("EXPERIMENTAL"));
        mark(with_id(T("EXPERIMENTAL"), "aspect_experimental"), true, "warning");
    }
    ImGui::PopID();
    if (l.aspect_tooltip && l.aspect_tooltip[0])
        tooltip_if_hovered(l.aspect_tooltip);
}

void draw_display_controls(LauncherModel *m, const LauncherTheme &th)
{
    eyebrow_tracked(T("DISPLAY"));
    mark(with_id(T("DISPLAY"), "caption_display"), true, "accent_text");
    if (launcher_model_quality_offered(m))
        draw_quality_block(m, th);
    if (full_layout(m))
        draw_full_layout(m, th);
    else
        draw_compact_layout(m, th);
}

// Frames the display rows. With an offer to show, or in a single column, the child window grows
// with its content; otherwise it fills the region around it and does not scroll.
void panel_video_draw(LauncherModel *m, const LauncherTheme *th)
{
    if (!m || !th)
        return;
    if (any_video_offer(m) || !g_settings_two_col) {
        const bool visible = ui_compat::begin_auto_child("disp", 0.0f, true);
        if (visible)
            draw_display_controls(m, *th);
        ui_compat::end_auto_child("disp");
    } else {
        if (ImGui::BeginChild("disp", ImVec2(0, 0), true,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
            draw_display_controls(m, *th);
        // Stands outside the condition because ImGui wants EndChild even when BeginChild returned
        // false for a clipped child.
        ImGui::EndChild();
    }
}

// ---- The audio panel.

void draw_audio_controls(LauncherModel *m, const LauncherTheme &th)
{
    eyebrow_tracked(T("AUDIO"));
    mark(with_id(T("AUDIO"), "caption_audio"), true, "accent_text");
    // The rate is the user's choice: no profile of this launcher fixes it.
    if (row_button("Sample rate", "sample_rate", launcher_model_freq_label(m)))
        launcher_model_cycle_freq(m);

    // Volume: - [ 100% ] +
    settings_row_label("Volume", "volume");
    // The parts of the row add up to these 150: 32 for a button, 6, 74 for the number, 6, and 32
    // for the other button.
    settings_to_control(150.0f);
    ImGui::PushID("vol");
    const bool minus = ui_button("-##volume_minus", ImVec2(32, 30));
    ImGui::SameLine(0.0f, 6.0f);
    // Remembered so that the plus button can be placed from here: it keeps its position whether
    // the text is "5%" or "100%".
    const float slot = ImGui::GetCursorPosX();
    char text[16];
    std::snprintf(text, sizeof text, "%d%s", m->settings.volume, "%");
    // Centres the text in its slot; a text 40 wide starts 17 further in.
    ImGui::SetCursorPosX(slot + (74.0f - ImGui::CalcTextSize(text).x) * 0.5f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    mark(with_id(text, "volume_value"), true, "text");
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::SetCursorPosX(slot + 74.0f + 6.0f);
    const bool plus = ui_button("+##volume_plus", ImVec2(32, 30));
    ImGui::PopID();
    // Applied after the row is drawn, so the new volume appears in the next frame. A click moves
    // it by 5, and no limit is applied here.
    if (plus)
        launcher_model_volume_delta(m, 5);
    else if (minus)
        launcher_model_volume_delta(m, -5);

    const LauncherSettingsLists &l = m->lists;
    if (l.audio_device_count > 0 && l.audio_devices) {
        settings_row_label("Output device", "audiodev");
        ImGui::SameLine(0.0f, th.padding_x);
        const char *preview = launcher_model_audio_device_label(m);
        // An empty stored name stands for the system default, which is entry 0; the devices follow
        // as entries i + 1.
        const bool none = !m->extra.audio_device[0];
        if (combo_begin("audiodev", T(preview), ImGui::GetContentRegionAvail().x)) {
            if (combo_entry("audiodev", 0, T("(system default)"), none))
                launcher_model_set_audio_device(m, nullptr);
            for (int i = 0; i < l.audio_device_count; ++i) {
                const char *name = l.audio_devices[i];
                if (!name || !name[0])
                    continue;
                // Devices are matched by name, not by position, so the choice survives a change of
                // order. A stored device that is not in the list leaves no entry highlighted.
                if (combo_entry("audiodev", i + 1, name, !none && std::strcmp(name, m->extra.audio_device) == 0))
                    launcher_model_set_audio_device(m, name);
            }
            combo_end("audiodev", T(preview));
        }
    }
    if (m->offers.spu_hq && row_checkbox("High-quality SPU", "spuhq", m->settings.spu_hq != 0))
        launcher_model_toggle_spu_hq(m);
    if (m->offers.msu1) {
        bool v = m->extra.msu1 != 0;
        if (ui_checkbox((std::string(T("Enable MSU-1 music")) + "##msu1").c_str(), &v))
            launcher_model_toggle_msu1(m);
        if (l.msu1_hint && l.msu1_hint[0]) {
            ImGui::SameLine(0.0f, 6.0f);
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(launcher_col(th.accent), "(?)");
            mark("(?)##msu1_hint", true, "accent");
            if (ImGui::IsItemHovered()) {
                ImGui::BeginTooltip();
                // Wraps the hint at 360 units, since a tooltip otherwise grows as wide as its
                // longest line.
                ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 360.0f);
                ImGui::TextUnformatted(l.msu1_hint);
                ImGui::PopTextWrapPos();
                ImGui::EndTooltip();
            }
        }
        folder_browse(m, th, m->extra.msu1_dir, "msu1_dir", "msu1_browse", "Select MSU-1 music folder",
                      launcher_model_set_msu1_dir);
    }
    if (l.languages && l.language_count > 0) {
        ImGui::Dummy(ImVec2(0.0f, 6.0f));
        eyebrow_tracked(T("LOCALIZATION"));
        mark(with_id(T("LOCALIZATION"), "caption_localization"), true, "accent_text");
        if (row_button("Language", "language", launcher_model_language_label(m)))
            launcher_model_cycle_language(m);
    }
}

void panel_audio_draw(LauncherModel *m, const LauncherTheme *th)
{
    if (!m || !th)
        return;
    // The same test as for the audio region in draw_settings(), and the two have to agree: the
    // filling child takes its height from the fixed region, while a fitted region takes its height
    // from the child.
    if (any_audio_offer(m) || !g_settings_two_col) {
        const bool visible = ui_compat::begin_auto_child("audio", 0.0f, true);
        if (visible)
            draw_audio_controls(m, *th);
        ui_compat::end_auto_child("audio");
    } else {
        if (ImGui::BeginChild("audio", ImVec2(0, 0), true,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
            draw_audio_controls(m, *th);
        ImGui::EndChild();
    }
}

// ---- The page grid.

namespace {

// A column region: fitted to its content, or fixed at `height`.
bool begin_region(const char *id, float width, bool fit, float height)
{
    // end_region() has to follow whatever either call returns, so draw_settings() can ignore the
    // result.
    if (fit)
        return ui_compat::begin_auto_child(id, width, false);
    return ImGui::BeginChild(id, ImVec2(width, height), false);
}
// `fit` must be the value given to begin_region(), because it picks the matching closing call. The
// record comes after the close, when the region itself is the last item.
void end_region(const char *id, bool fit)
{
    if (fit)
        ui_compat::end_auto_child(id);
    else
        ImGui::EndChild();
    mark(std::string("##") + id, true, "region");
}

// The bottom of the last item, in the window's cursor coordinates.
float last_bottom() { return ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY(); }

}  // namespace

// Draws video on the left and audio on the right, stacks further panels under audio and then goes
// on below both columns. right_x, right_bottom and video_bottom carry the positions from one
// region to the next, so each region is measured right after it ends.
void draw_settings(LauncherModel *m, const LauncherTheme &th)
{
    if (!m)
        return;
    // This host saves the working settings when the launcher returns.
    ui_text_role("dim_text", th.dim_text, T("Changes are saved when you press Play or close the launcher."));
    ImGui::Spacing();
    const float gap = th.padding_x;
    const float half = (ImGui::GetContentRegionAvail().x - gap) * 0.5f;
    // Each column must hold a label, a control 150 wide and three gaps. With 1000 available and a
    // gap of 20, half is 490; a label of 220 needs 220 + 150 + 60 = 430, so two columns fit. With
    // 860 available half is 420, and the page falls back to one.
    g_settings_two_col = half >= ImGui::CalcTextSize(T("Affine background smoothing")).x + 150.0f + 3.0f * gap;
    const float col_w = g_settings_two_col ? half : ImGui::GetContentRegionAvail().x;
    const char *const *list = m->profile ? m->profile->settings_panels : nullptr;
    const LauncherPanel *video = find_composed(list, "video", m);
    const LauncherPanel *audio = find_composed(list, "audio", m);
    const bool psx = m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;

    // Child windows are transparent until the pop at the end. A return added in between would
    // leave ImGui's style stack unbalanced.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    const float left_x = ImGui::GetCursorPosX();
    // The starting value serves a page without a video panel.
    float video_bottom = ImGui::GetCursorPosY();
    if (video) {
        const bool fit = !g_settings_two_col || launcher_model_renderer_offered(m) || any_video_offer(m);
        begin_region("set_l", col_w, fit, 240.0f);
        video->draw(m, &th);
        end_region("set_l", fit);
        // Turns the region's lower edge from screen into cursor coordinates: an edge at 700 in a
        // window at 100, scrolled by 50, gives 650. It reads the last item, so nothing may be
        // drawn before it.
        video_bottom = last_bottom();
    }
    float right_x = left_x, right_bottom = video_bottom;
    if (audio) {
        if (video && g_settings_two_col)
            ImGui::SameLine(0.0f, gap);
        else if (video)
            ImGui::Dummy(ImVec2(0.0f, gap - ImGui::GetStyle().ItemSpacing.y));
        // Read once the cursor is in place, so it is the left edge of the second column, or of the
        // page in a single column. The panels stacked below reuse it.
        right_x = ImGui::GetCursorPosX();
        const bool fit = !g_settings_two_col || any_audio_offer(m);
        begin_region("set_r", col_w, fit, 240.0f);
        audio->draw(m, &th);
        end_region("set_r", fit);
        right_bottom = last_bottom();
    }
    // The further panels of the right column, in the profile's order.
    for (const char *const *e = list; e && *e; ++e) {
        if (std::strcmp(*e, "video") == 0 || std::strcmp(*e, "audio") == 0)
            continue;
        const LauncherPanel *p = find_composed(list, *e, m);
        // Only panels of slot 1 go into this column. The psx profile adds its hotkeys here
        // whatever their slot, which is why the last step of the page leaves them out for psx.
        if (!p || !(p->slot == 1 || (psx && std::strcmp(p->id, "hotkeys") == 0)))
            continue;
        // Without an audio panel there is no right column to extend, so the panel is drawn where
        // the cursor stands.
        if (!audio) {
            p->draw(m, &th);
            continue;
        }
        const std::string id = std::string("set_r_") + p->id;
        // After a region ImGui returns the cursor to the left edge, so a further panel has to be
        // placed by hand at the column's x, one gap below the region before it.
        ImGui::SetCursorPos(ImVec2(right_x, right_bottom + gap));
        ui_compat::begin_auto_child(id.c_str(), col_w, false);
        p->draw(m, &th);
        end_region(id.c_str(), true);
        right_bottom = last_bottom();
    }
    // Below the lower of the two columns.
    if (audio) {
        // With video ending at 640, the right column at 510 and a gap of 20, the page goes on at
        // 660.
        ImGui::SetCursorPos(ImVec2(left_x, std::max(video_bottom, right_bottom) + gap));
        // An empty item is needed because ImGui extends the content height by items, not by a
        // moved cursor alone.
        ImGui::Dummy(ImVec2(0.0f, 0.0f));
    }
    // Other consoles show their hotkeys last, across the page.
    if (!psx)
        if (const LauncherPanel *hk = find_composed(list, "hotkeys", m))
            hk->draw(m, &th);
    ImGui::PopStyleColor();
}
