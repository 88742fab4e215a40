// The Dashboard's controller panel (player tabs and one player card), the
// input sources a player can choose, the text of pad binding codes and
// the Settings panel "input".
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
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

namespace {

// Draws the controller panel frame by frame from the model and the polled pads in g_pads, and
// writes choices back through launcher_model_* calls. The panel keeps the chosen tab in
// s_player_tab, draws that player's card, and the card's combo builds its rows from
// launcher_source_list. Pads are matched by GUID, which settings.gamepad_name holds; the nes rows
// go by SDL instance id instead. Binding codes are turned into text separately by
// settings_pad_label, and the "input" settings panel shows the switches the model reports as
// available.
int s_player_tab = 0;

const char *T(const char *s) { return launcher_i18n_text(s); }

// A null model, profile or id counts as no match, so callers can test a console id without checks
// of their own.
bool profile_is(const LauncherModel *m, const char *id)
{
    return m && m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// Expects lo <= hi; with the bounds reversed the result depends on which test is met first.
int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void mark(const std::string &label_and_id, bool enabled = true, const char *role = "control")
{
    launcher_widget_mark(label_and_id.c_str(), enabled, role);
}

// Both pad-mode flags of the game.
bool pad_modes_shown(const LauncherModel *m)
{
    return m->game_info && m->game_info->source_choice_offered && m->game_info->pad_mode_offered;
}

// True when the profile brings its own mode table; the player card otherwise falls back to its
// built-in Analog and D-Pad pair.
bool has_mode_list(const LauncherModel *m) { return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0; }

// "Gamepad" is treated as a placeholder: it, an empty name and null all become "Controller". The
// result may point at the argument, so it lives no longer than that.
const char *pad_display_name(const char *name) { return !name || !name[0] || std::strcmp(name, "Gamepad") == 0 ? "Controller" : name; }

// Compares without regard to case. An empty or null GUID matches nothing, not even another empty
// one, so an unset player never seems to share a pad.
bool same_guid(const char *a, const char *b) { return a && b && a[0] && strcasecmp(a, b) == 0; }

// Returns the first match as a pointer into g_pads, or null when no polled pad has that GUID. Use
// it at once and do not keep it across a poll.
const LauncherPadInfo *polled_by_guid(const char *guid)
{
    for (int i = 0; i < g_pad_count; ++i)
        if (same_guid(g_pads[i].guid, guid))
            return &g_pads[i];
    return nullptr;
}

// Looks at the first n entries, those already filled, so the list builders can skip a GUID they
// have added before.
bool listed(const LauncherSourceEntry *list, int n, const char *guid)
{
    for (int i = 0; i < n; ++i)
        if (same_guid(list[i].guid, guid))
            return true;
    return false;
}

// Both texts are cut to the entry's arrays and stay terminated. The caller must have checked that
// the list has room.
void put_entry(LauncherSourceEntry &e, const char *guid, const char *name, int32_t id, bool connected)
{
    std::snprintf(e.guid, sizeof e.guid, "%s", guid);
    std::snprintf(e.name, sizeof e.name, "%s", pad_display_name(name));
    e.id = id;
    e.connected = connected;
}

// Colours of a button that shows a chosen state: accent when chosen, else
// the control colours with the given text colour.
int push_choice_colours(const LauncherTheme &th, bool chosen, const LauncherColor &text)
{
    if (chosen) {
        ImGui::PushStyleColor(ImGuiCol_Button, launcher_col(th.accent));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, launcher_col(th.accent));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, launcher_col(th.accent));
        ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(th.text_on_accent));
    } else {
        ImGui::PushStyleColor(ImGuiCol_Button, launcher_col(th.control_background));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, launcher_col(th.control_hover));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, launcher_col(th.accent));
        ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(text));
    }
    // The number of colours pushed, the same in both branches; the caller hands it to
    // PopStyleColor so that the style stack stays balanced.
    return 4;
}

// Stores the new source first and then does the binding work of the console. For psx and snes a
// pad profile is applied before the refresh, so the refresh comes after the bindings changed.
void choose_pad(LauncherModel *m, int p, const LauncherSourceEntry &e)
{
    launcher_model_set_source(m, p, 2, e.id, e.name, e.guid);
    if (profile_is(m, "psx")) {
        launcher_binds_apply_psx_pad_profile(m, p);
        launcher_binds_refresh(m);
    } else if (profile_is(m, "snes")) {
        // This call is given p + 1 where the psx one is given p: the first player, index 0, is
        // passed as 1.
        launcher_binds_apply_snes_pad_profile(m, p + 1);
        launcher_binds_refresh(m);
    } else if (profile_is(m, "n64")) {
        launcher_binds_refresh(m);
    }
}

bool source_item(const std::string &label, const std::string &id, bool selected, bool enabled = true)
{
    // ImGui hides what follows "##" but hashes the whole string, so rows with equal labels stay
    // distinct through their id.
    const std::string full = label + "##" + id;
    const bool picked = ImGui::Selectable(full.c_str(), selected, enabled ? 0 : ImGuiSelectableFlags_Disabled);
    mark(full, enabled, selected ? "selected" : "control");
    // A disabled row is still drawn and marked but cannot report a pick.
    return picked && enabled;
}

// A checkbox of the input panel; true when it was clicked to a new value.
bool input_switch(const char *label, const char *id, bool value, const char *tip)
{
    bool v = value;
    const bool changed = ImGui::Checkbox((std::string(T(label)) + "##" + id).c_str(), &v);
    mark(std::string(T(label)) + "##" + id);
    if (tip && settings_hover_delayed()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(320.0f);
        ImGui::TextUnformatted(T(tip));
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    return changed && v != value;
}

}  // namespace

// The text goes through "%s", so a percent sign in it is drawn as it is and not read as a format.
// Null is drawn as empty text.
void controls_text(const char *role, const LauncherColor &c, const char *text, const char *id)
{
    ImGui::TextColored(launcher_col(c), "%s", text ? text : "");
    mark(std::string(text ? text : "") + "##" + id, true, role);
}

// ---- Pad binding texts.

const char *settings_pad_button_label(int button)
{
    const char *s = button >= 0 && button < SDL_CONTROLLER_BUTTON_MAX
                        ? SDL_GameControllerGetStringForButton((SDL_GameControllerButton)button)
                        : nullptr;
    if (!s || !s[0])
        return "button";
    // SDL names that differ from the names shown here; a name missing from this table, such as "a"
    // or "start", passes through unchanged.
    static const struct {
        const char *sdl, *ours;
    } kNames[] = {{"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"},
                  {"rightshoulder", "r1"}};
    for (const auto &n : kNames)
        if (std::strcmp(s, n.sdl) == 0)
            return n.ours;
    return s;
}

// The range of the code selects its meaning: 0 or less is unbound, 1 to 99 a button, 100 to 999
// half of an axis, and 1000 up a set of buttons held together.
void settings_pad_label(int code, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    char buf[96];
    if (code <= 0) {
        std::snprintf(buf, sizeof buf, "(unbound)");
    } else if (code < 100) {
        // Buttons are stored plus one so that 0 can mean unbound: code 1 is button 0, "a", and
        // code 5 is button 4, "back", shown as "select".
        std::snprintf(buf, sizeof buf, "%s", settings_pad_button_label(code - 1));
    } else if (code < 1000) {
        // Two codes belong to each axis, even for minus and odd for plus: 100 and 101 both give
        // axis 0, as "leftx-" and "leftx+", and 102 gives axis 1 minus.
        const int axis = code / 2 - 50;
        const char *s = axis >= 0 && axis < SDL_CONTROLLER_AXIS_MAX
                            ? SDL_GameControllerGetStringForAxis((SDL_GameControllerAxis)axis)
                            : nullptr;
        std::snprintf(buf, sizeof buf, "%s%c", s && s[0] ? s : "axis", (code & 1) ? '+' : '-');
    } else {
        // The rest is a bit mask with bit i for button i: 1003 leaves 3, bits 0 and 1, and reads
        // "a + b".
        const uint32_t bits = (uint32_t)(code - 1000);
        buf[0] = '\0';
        size_t len = 0;
        for (int i = 0; i < 32; ++i) {
            if (!(bits & (1u << i)))
                continue;
            const int n = std::snprintf(buf + len, sizeof buf - len, "%s%s", len ? " + " : "", settings_pad_button_label(i));
            // snprintf returns the length it wanted, so n reaching the space left means the text
            // was cut. Stopping here keeps len inside buf, and the cut text is still terminated.
            if (n < 0 || (size_t)n >= sizeof buf - len) {
                len = sizeof buf - 1;
                break;
            }
            len += (size_t)n;
        }
        // Code 1000 leaves an empty mask, which reads as unbound too.
        if (!buf[0])
            std::snprintf(buf, sizeof buf, "(unbound)");
    }
    std::snprintf(out, size, "%s", buf);
}

void shortcut_pad_text(const LauncherModel *m, int code, char *out, size_t size)
{
    char label[96];
    settings_pad_label(code, label, sizeof label);
    char text[112];
    // On psx a single button or axis is shown with "select" in front, so code 1 reads "select +
    // a". Codes from 1000 up already name their whole combination and, like unbound ones, get no
    // prefix.
    if (profile_is(m, "psx") && code >= 1 && code <= 999)
        std::snprintf(text, sizeof text, "select + %s", label);
    else
        std::snprintf(text, sizeof text, "%s", label);
    if (out && size)
        std::snprintf(out, size, "%s", text);
}

// ---- Input sources.

int launcher_source_list(const LauncherModel *m, int p, LauncherSourceEntry *out, int cap)
{
    if (!m || !out)
        return 0;
    p = clampi(p, 0, 7);
    // A cap below zero becomes 0 and yields an empty list; out must have room for cap entries
    // after this clamp.
    cap = clampi(cap, 0, kLauncherSourceListMax);
    int n = 0;
    if (profile_is(m, "psx")) {
        const int known = launcher_binds_psx_known_count();
        for (int i = 0; i < known && n < cap; ++i) {
            char guid[40] = {}, name[64] = {};
            // Skips a known pad that cannot be read, has no GUID or is already listed.
            if (!launcher_binds_psx_known_at(i, guid, sizeof guid, name, sizeof name) || !guid[0] ||
                listed(out, n, guid))
                continue;
            const LauncherPadInfo *pad = polled_by_guid(guid);
            // The polled name replaces the stored one, unless the user gave the pad a custom name
            // or the polled name is empty or just "Gamepad".
            if (pad && !launcher_binds_psx_name_is_custom(guid) && pad->name[0] && std::strcmp(pad->name, "Gamepad") != 0)
                std::snprintf(name, sizeof name, "%s", pad->name);
            put_entry(out[n++], guid, name, pad ? pad->instance_id : -1, pad != nullptr);
        }
        const char *own = m->settings.gamepad_name[p];
        // A pad that is saved for this player but not among the known ones still gets a row, so
        // the current choice stays visible while it is unplugged. Without a polled pad the
        // player's last instance id is used.
        if (m->settings.player_source[p] == 2 && own[0] && !listed(out, n, own) && n < cap) {
            const LauncherPadInfo *pad = polled_by_guid(own);
            put_entry(out[n++], own, m->pad_name[p], pad ? pad->instance_id : m->player_pad_id[p], pad != nullptr);
        }
    }
    for (int i = 0; i < g_pad_count && n < cap; ++i)
        if (g_pads[i].guid[0] && !listed(out, n, g_pads[i].guid))
            put_entry(out[n++], g_pads[i].guid, g_pads[i].name, g_pads[i].instance_id, true);
    return n;
}

// Must run inside an open combo or similar container. Each row acts on the model as soon as it is
// picked.
void draw_source_selectables(LauncherModel *m, int p)
{
    p = clampi(p, 0, 7);
    const std::string id = "src" + std::to_string(p);
    const int src = m->settings.player_source[p];
    const bool psx = profile_is(m, "psx");
    if (source_item(T("None"), id + "_none", src <= 0)) {
        launcher_model_set_source(m, p, 0, 0, nullptr, nullptr);
        if (psx)
            launcher_binds_refresh(m);
    }
    // Only the first player can have the mouse; there the keyboard row splits into two, told apart
    // by mouse_source. Everyone else gets the plain keyboard row.
    if (m->mouse_offered && p == 0) {
        if (source_item(T("Keyboard + Mouse"), id + "_kbm", src == 1 && m->mouse_source))
            launcher_model_set_mouse_source(m, 1);
        if (source_item(T("Keyboard"), id + "_kb", src == 1 && !m->mouse_source))
            launcher_model_set_mouse_source(m, 0);
    } else if (source_item(T("Keyboard"), id + "_kb", src == 1)) {
        launcher_model_set_source(m, p, 1, 0, nullptr, nullptr);
        if (psx)
            launcher_binds_refresh(m);
    }
    // The nes rows come straight from the poll and are compared by instance id, so two pads with
    // equal GUIDs appear as separate rows here, and unplugged pads do not appear.
    if (profile_is(m, "nes")) {
        for (int i = 0; i < g_pad_count; ++i) {
            ImGui::PushID(i);
            const bool sel = src == 2 && m->player_pad_id[p] == g_pads[i].instance_id;
            if (source_item(g_pads[i].name, id + "_pad" + std::to_string(i), sel))
                launcher_model_set_source(m, p, 2, g_pads[i].instance_id, g_pads[i].name, g_pads[i].guid);
            ImGui::PopID();
        }
        if (g_pad_count == 0)
            source_item(T("(no gamepad connected)"), id + "_nopad", false, false);
        return;
    }
    LauncherSourceEntry list[kLauncherSourceListMax];
    const int n = launcher_source_list(m, p, list, kLauncherSourceListMax);
    if (n == 0)
        source_item(T("(no gamepad connected)"), id + "_nopad", false, false);
    const int visible = launcher_model_visible_player_count(m);
    for (int i = 0; i < n; ++i) {
        // A pad held by another visible player is shown but cannot be picked. Players beyond the
        // visible count are ignored, so a pad saved for a hidden seat does not block the row.
        bool in_use = false;
        for (int q = 0; q < visible && q < 8; ++q)
            if (q != p && m->settings.player_source[q] == 2 && same_guid(m->settings.gamepad_name[q], list[i].guid))
                in_use = true;
        char label[96];
        if (list[i].connected)
            std::snprintf(label, sizeof label, "%s", list[i].name);
        else
            std::snprintf(label, sizeof label, "%s %s", list[i].name, T("(disconnected)"));
        // Selection goes by GUID and not by instance id, so an unplugged pad's row stays selected.
        const bool sel = m->settings.player_source[p] == 2 && same_guid(m->settings.gamepad_name[p], list[i].guid);
        ImGui::PushID(i);
        if (source_item(label, id + "_pad" + std::to_string(i), sel, !in_use))
            choose_pad(m, p, list[i]);
        ImGui::PopID();
    }
}

// ---- The player card and the Dashboard panel.

int launcher_player_tab() { return s_player_tab; }

// Draws one player's card at width w: picture, pad modes, source combo, Configure with the status,
// and the pak picker on ports that have one. The child, the id scope and the style colours are
// stacks, so what is opened here must be closed in reverse order.
void draw_player_panel(LauncherModel *m, const LauncherTheme &th, int p, float w)
{
    p = clampi(p, 0, 7);
    char title[40];
    std::snprintf(title, sizeof title, "%s %d", T("PLAYER"), p + 1);
    const std::string region = "player" + std::to_string(p);
    ui_compat::begin_auto_child(region.c_str(), w, true);
    ImGui::PushID(p);
    eyebrow_tracked(title);
    const float W = ImGui::GetContentRegionAvail().x;
    const int src = m->settings.player_source[p];
    const bool list = has_mode_list(m);

    // The controller picture.
    const LauncherTexture *pic = &g_pad;
    const char *pic_kind = "pad";
    if (m->profile && m->profile->pad_analog_picture) {
        // The digital picture is used for mode 2, and for a keyboard player when the profile has
        // no mode list of its own.
        const bool digital = (src == 1 && !list) || m->settings.pad_mode[p] == 2;
        pic = digital ? &g_pad_digital : &g_pad_analog;
        pic_kind = digital ? "digital" : "analog";
    }
    float iw = 120.0f, ih = 78.0f;
    if (pic->id && pic->width > 0 && pic->height > 0) {
        // The smaller ratio keeps the whole picture inside 120 x 78 without distortion: 240 x 120
        // gives min(0.5, 0.65) = 0.5, so 120 x 60.
        const float s = std::min(120.0f / (float)pic->width, 78.0f / (float)pic->height);
        iw = (float)pic->width * s;
        ih = (float)pic->height * s;
    }
    if (W - iw > 0.0f)
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (W - iw) * 0.5f);
    if (pic->id && pic->width > 0 && pic->height > 0)
        ImGui::Image((ImTextureID)(intptr_t)pic->id, ImVec2(iw, ih), ImVec2(0, 0), ImVec2(1, 1));
    else
        ImGui::Dummy(ImVec2(iw, ih));
    mark(std::string(pic_kind) + "##pad_picture", pic->id != 0, "picture");
    ImGui::Dummy(ImVec2(0, 6));

    // Pad modes.
    if (pad_modes_shown(m)) {
        static const LauncherPadMode kDefaultModes[] = {{1, "Analog", 0}, {2, "D-Pad", 0}};
        const LauncherPadMode *modes = list ? m->profile->pad_modes : kDefaultModes;
        const int count = list ? clampi(m->profile->pad_mode_count, 1, 8) : 2;
        // The buttons share the width left after the 4-unit gaps between them: with W = 308 and
        // two modes each is (308 - 4) / 2 = 152 wide.
        const float bw = (W - (float)(count - 1) * 4.0f) / (float)count;
        for (int i = 0; i < count; ++i) {
            if (i)
                ImGui::SameLine(0.0f, 4.0f);
            ImGui::PushID(i);
            const bool chosen = m->settings.pad_mode[p] == modes[i].value;
            // With the built-in modes a keyboard player cannot choose Analog, value 1; a profile's
            // own mode list is not restricted this way.
            const bool disabled = src == 1 && !list && modes[i].value == 1;
            int pushed;
            if (disabled) {
                // One colour for all three button states, so a disabled mode does not react to the
                // pointer.
                ImGui::PushStyleColor(ImGuiCol_Button, launcher_col(th.control_background));
                ImGui::PushStyleColor(ImGuiCol_ButtonHovered, launcher_col(th.control_background));
                ImGui::PushStyleColor(ImGuiCol_ButtonActive, launcher_col(th.control_background));
                ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(th.dim_text));
                pushed = 4;
            } else {
                pushed = push_choice_colours(th, chosen, th.text);
            }
            const std::string label = std::string(T(modes[i].label)) + "##padmode" + std::to_string(i);
            if (ui_button(label.c_str(), ImVec2(bw, 28), !disabled, chosen ? "selected" : "control"))
                launcher_model_set_pad_mode(m, p, modes[i].value);
            ImGui::PopStyleColor(pushed);
            ImGui::PopID();
        }
        ImGui::Dummy(ImVec2(0, 6));
    }

    // Input source.
    const char *preview = launcher_model_player_src_label(m, p);
    ImGui::SetNextItemWidth(W);
    const std::string combo = "##src" + std::to_string(p);
    // BeginCombo is true only while the list is open, and EndCombo may be called only then.
    if (ImGui::BeginCombo(combo.c_str(), preview)) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
    }
    mark(std::string(preview) + combo);
    ImGui::Dummy(ImVec2(0, 4));

    // Configure and the status dot.
    const float half = (W - th.padding_y) * 0.5f;
    if (ui_button((std::string(T("Configure")) + "##configure").c_str(), ImVec2(half, 32)))
        launcher_model_open_config(m, p);
    ImGui::SameLine(0.0f, th.padding_y);
    // Means that a source is chosen, keyboard included; whether a chosen pad is plugged in is not
    // looked at.
    const bool connected = src > 0;
    const char *status = T(connected ? "connected" : "not assigned");
    const float lh = ImGui::GetTextLineHeight();
    ImVec2 cur = ImGui::GetCursorPos();
    // Centres dot and text together in the right half: 18 is the 10-wide dot plus the 8 gap before
    // the text. The next line centres them against the 32-high button.
    cur.x += (half - (ImGui::CalcTextSize(status).x + 18.0f)) * 0.5f;
    cur.y += (32.0f - lh) * 0.5f;
    ImGui::SetCursorPos(cur);
    const ImVec2 sp = ImGui::GetCursorScreenPos();
    const LauncherColor &dot = connected ? th.good : th.dim_text;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    if (connected)
        dl->AddCircleFilled(ImVec2(sp.x + 5.0f, sp.y + lh * 0.5f), 5.0f, launcher_col32(dot));
    else
        dl->AddCircle(ImVec2(sp.x + 5.0f, sp.y + lh * 0.5f), 5.0f, launcher_col32(dot), 0, 1.5f);
    // Shapes drawn through the draw list take no layout space, so this reserves the dot's place
    // before the text follows on the same line.
    ImGui::Dummy(ImVec2(10.0f, lh));
    ImGui::SameLine(0.0f, 8.0f);
    controls_text(connected ? "good" : "dim_text", dot, status, "card_status");

    if (p < launcher_model_pak_ports(m)) {
        ImGui::Dummy(ImVec2(0, 6));
        pak_kind_picker(m, p, W);
    }
    ImGui::PopID();
    ui_compat::end_auto_child(region.c_str());
    mark("##" + region, true, "region");
}

// Draws the tabs when more than one player is visible, then the chosen card, with the pak card
// beside or below it when the selected pak kind has a body.
void panel_controller_draw(LauncherModel *m, const LauncherTheme *theme)
{
    if (!m || !theme || m->controller_panel_hidden)
        return;
    const LauncherTheme &th = *theme;
    const int visible = launcher_model_visible_player_count(m);
    const int n = clampi(visible, 1, 8);
    // The visible count can shrink between frames; a tab that no longer exists falls back to the
    // first player.
    if (s_player_tab >= n)
        s_player_tab = 0;
    if (visible > 1) {
        const float avail = ImGui::GetContentRegionAvail().x;
        // Tabs share the row but stop growing at 120: 408 units and four players give (408 - 12) /
        // 4 = 99 each.
        const float tw = std::min(120.0f, (avail - (float)(n - 1) * 4.0f) / (float)n);
        for (int i = 0; i < n; ++i) {
            if (i)
                ImGui::SameLine(0.0f, 4.0f);
            const bool chosen = i == s_player_tab;
            const int pushed =
                push_choice_colours(th, chosen, m->settings.player_source[i] > 0 ? th.text : th.dim_text);
            char label[48], rec[48];
            // After "###" ImGui takes the id from that part alone, so a tab keeps its identity
            // when the translated label changes. The mark text below uses the "##" form.
            std::snprintf(label, sizeof label, "%s %d###ptab%d", T("PLAYER"), i + 1, i);
            std::snprintf(rec, sizeof rec, "%s %d##ptab%d", T("PLAYER"), i + 1, i);
            if (ImGui::Button(label, ImVec2(tw, 30)))
                s_player_tab = i;
            mark(rec, true, chosen ? "selected" : "control");
            ImGui::PopStyleColor(pushed);
        }
        ImGui::Dummy(ImVec2(0, th.padding_y));
    }
    // Read after the tab loop, so a click shows the new player's card in the same frame.
    const int p = s_player_tab;
    const float avail = ImGui::GetContentRegionAvail().x;
    if (p < launcher_model_pak_ports(m) && kPakKinds[launcher_model_tpak_enabled(m, p) ? 1 : 0].body) {
        // Side by side needs at least 300 units for each card plus the gap: with padding_x = 20
        // that starts at 620.
        const bool side = avail >= 600.0f + th.padding_x;
        const float w = side ? (avail - th.padding_x) * 0.5f : avail;
        draw_player_panel(m, th, p, w);
        if (side)
            ImGui::SameLine(0.0f, th.padding_x);
        else
            ImGui::Dummy(ImVec2(0, th.padding_x));
        draw_pak_card(m, th, p, w);
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ui_compat::begin_auto_child("pc", avail, false);
    draw_player_panel(m, th, p, ImGui::GetContentRegionAvail().x);
    ui_compat::end_auto_child("pc");
    ImGui::PopStyleColor();
}

// ---- The Settings panel "input".

bool avail_input(const LauncherModel *m)
{
    return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
           launcher_model_virtual_stylus_available(m);
}

void panel_input_draw(LauncherModel *m, const LauncherTheme *theme)
{
    if (!m || !theme)
        return;
    ui_compat::begin_auto_child("input", 0.0f, true);
    eyebrow_tracked(T("INPUT"));
    bool any = false;
    // Puts space before every switch but the first one drawn, whichever of the three that is.
    const auto gap = [&] {
        if (any)
            ImGui::Dummy(ImVec2(0, theme->padding_y));
        any = true;
    };
    if (launcher_model_multitap_available(m)) {
        gap();
        if (input_switch("Multitap", "multitap", launcher_model_multitap_enabled(m),
                         "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native "
                         "controller ports. Netplay lobbies with 3 or more players always use multitap."))
            launcher_model_toggle_multitap(m);
    }
    if (launcher_model_multitap_analog_available(m)) {
        gap();
        if (input_switch("Multitap analog (hack)", "multitap_analog", launcher_model_multitap_analog_enabled(m),
                         "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect "
                         "digital taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby."))
            launcher_model_toggle_multitap_analog(m);
    }
    if (launcher_model_virtual_stylus_available(m)) {
        gap();
        if (input_switch("Virtual Stylus", "virtual_stylus", launcher_model_virtual_stylus_enabled(m), nullptr))
            launcher_model_toggle_virtual_stylus(m);
    }
    ui_compat::end_auto_child("input");
    mark("##input", true, "region");
}
