// Cartridge consoles' controller accessories and sensor: the pak kind
// picker and the Transfer Pak card with its cartridge and battery save,
// the Dashboard panel "tpak" listing those cards, the Settings panel
// "solar", and the completion callbacks of their file pickers and of the
// ROM-patch picker. The PlayStation profile reaches none of it: it has no
// paks, no solar sensor and no ROM patches.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_controls_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_picker.h"
#include "launcher/ui/launcher_ui_internal.h"

// Draws the Transfer Pak card and the solar sensor panel in immediate mode: state is read from the
// LauncherModel on each draw, and edits go back through launcher_model_* calls. A pak kind couples
// a label with a body function; the card asks the model which kind a port holds and lets that body
// draw the content, so a kind without a body gets no card. File pickers report back through
// callbacks that carry the port and a path. The text being edited in the solar rows is the one
// state kept here, in static buffers that outlast a frame.
const PakKind kPakKinds[2] = {{0, "None", nullptr}, {1, "Transfer Pak", pak_body_transfer}};

namespace {

// ImGui edits the caller's buffer in place over many frames, so the text and its editing flag must
// be static. The buffers hold 15 and 7 bytes of text plus the terminator.
char s_zip_buf[16];
bool s_zip_editing = false;
char s_cc_buf[8];
bool s_cc_editing = false;

const char *T(const char *s) { return launcher_i18n_text(s); }

void mark(const std::string &label_and_id, bool enabled = true, const char *role = "control")
{
    launcher_widget_mark(label_and_id.c_str(), enabled, role);
}

const char *file_part(const char *path)
{
    // A null path becomes an empty name. Whichever separator comes last ends the directory part,
    // so "C:\roms/red.gb" gives "red.gb".
    const char *p = path ? path : "";
    const char *slash = std::strrchr(p, '/');
    const char *back = std::strrchr(p, '\\');
    const char *last = slash > back ? slash : back;
    return last ? last + 1 : p;
}

// Indexes the table by the enabled state, so kPakKinds must stay ordered with entry i holding kind
// i.
const PakKind &kind_of(const LauncherModel *m, int port) { return kPakKinds[launcher_model_tpak_enabled(m, port) ? 1 : 0]; }

// Draws text at a position inside the current window, elided from the left.
void text_at(const ImVec2 &pos, float limit, const LauncherColor &c, const char *text, const char *id)
{
    // The text is elided before drawing, and the same shortened string is recorded under the id,
    // so the mark matches what is on screen.
    char buf[320];
    elide_left(text, limit, buf, sizeof buf);
    ImGui::SetCursorScreenPos(pos);
    ImGui::TextColored(launcher_col(c), "%s", buf);
    mark(std::string(buf) + "##" + id, true, "text");
}

// A dim label on the left and the cursor moved so that a control of width
// w ends at the right edge.
void right_row(const char *label, float w)
{
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(launcher_col(g_th->dim_text), "%s", T(label));
    ImGui::SameLine(0.0f, g_th->padding_x);
    const float x = ImGui::GetWindowContentRegionMax().x - w;
    // The cursor only ever moves right. In a narrow window the control follows the label directly
    // instead of being pulled back over it.
    if (x > ImGui::GetCursorPosX())
        ImGui::SetCursorPosX(x);
}

// One code row of the solar panel (postal code or country).
void code_row(LauncherModel *m, const char *label, const char *id, char *buf, size_t cap, bool *editing,
              const char *stored, const char *fallback, bool fallback_dim, float min_w,
              void (*store)(LauncherModel *, const char *), const char *suffix)
{
    // The row has two states, told apart by *editing: an input with Save and Cancel, or the stored
    // value with Edit. The suffix must start with "##" so that it stays out of the visible labels;
    // "##cc" yields the ids "##cc", "##cc_cancel" and "##cc_edit".
    const ImGuiStyle &st = ImGui::GetStyle();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(launcher_col(g_th->dim_text), "%s", T(label));
    ImGui::SameLine();
    if (*editing) {
        // The input takes what two 78-wide buttons and two gaps leave. With 400 available and a
        // spacing of 4 that is 400 - 156 - 8 = 236; min_w takes over when the result would be
        // smaller.
        const float w = std::max(min_w, ImGui::GetContentRegionAvail().x - 156.0f - 2.0f * st.ItemSpacing.y);
        ImGui::SetNextItemWidth(w);
        const bool enter =
            ImGui::InputText((std::string("##") + id).c_str(), buf, cap, ImGuiInputTextFlags_EnterReturnsTrue);
        mark(std::string(buf) + "##" + id);
        ImGui::SameLine();
        const bool save = ui_button((std::string(T("Save")) + suffix).c_str(), ImVec2(78, 28));
        ImGui::SameLine();
        // Cancel leaves the typed text in the buffer. That does no harm, because Edit refills it
        // from the stored value before the input is shown again.
        if (ui_button((std::string(T("Cancel")) + suffix + "_cancel").c_str(), ImVec2(78, 28)))
            *editing = false;
        if (enter || save) {
            store(m, buf);
            *editing = false;
        }
    } else {
        // The stored value is shown as it is, while the fallback is interface text and goes
        // through translation. stored must not be null, as its first character is read here.
        if (stored[0])
            ui_text_role("text", g_th->text, stored);
        else
            ui_text_role(fallback_dim ? "dim_text" : "text", fallback_dim ? g_th->dim_text : g_th->text, T(fallback));
        ImGui::SameLine();
        const float x = ImGui::GetWindowContentRegionMax().x - 78.0f;
        if (x > ImGui::GetCursorPosX())
            ImGui::SetCursorPosX(x);
        if (ui_button((std::string(T("Edit")) + suffix + "_edit").c_str(), ImVec2(78, 28))) {
            // The buffer must be loaded before the flag is set, or the input would open with the
            // text of an earlier edit.
            launcher_copy_text(buf, cap, stored);
            *editing = true;
        }
    }
}

}  // namespace

// ---- Pick callbacks.

void pak_pick_cartridge_done(LauncherModel *m, int port, const char *path)
{
    // A null path means there is nothing to apply, so the cartridge already set stays. The two
    // callbacks below follow the same rule.
    if (path)
        launcher_model_set_tpak_rom(m, port, path);
}

void pak_pick_save_done(LauncherModel *m, int port, const char *path)
{
    if (path)
        launcher_model_set_tpak_save(m, port, path);
}

void rom_patch_pick_done(LauncherModel *m, const char *path)
{
    if (path)
        launcher_model_set_rom_patch(m, path);
}

// ---- Pak picker and card.

void pak_kind_picker(LauncherModel *m, int port, float width)
{
    // This ID and the combo's own carry no port, so a caller drawing several pickers in one window
    // has to push the port around the call, as pak_section does.
    ImGui::PushID("pak");
    // Compared with k.kind below, so the picker relies on this being exactly 0 or 1.
    const int kind = launcher_model_tpak_enabled(m, port);
    const char *preview = T(kPakKinds[kind ? 1 : 0].label);
    ImGui::SetNextItemWidth(width);
    const std::string id = "pakkind" + std::to_string(port);
    if (ImGui::BeginCombo("##pakkind", preview)) {
        for (const PakKind &k : kPakKinds) {
            const std::string item = std::string(T(k.label)) + "##" + id + "_" + std::to_string(k.kind);
            // The model offers a toggle here, not a setter, so picking the current kind must do
            // nothing or it would switch the pak off. Toggling reaches the picked kind only
            // because there are two kinds.
            if (ImGui::Selectable(item.c_str(), k.kind == kind) && k.kind != kind)
                launcher_model_toggle_tpak(m, port);
            mark(item);
        }
        ImGui::EndCombo();
    }
    mark(std::string(preview) + "##" + id);
    ImGui::PopID();
}

void draw_pak_card(LauncherModel *m, const LauncherTheme &th, int port, float w)
{
    const PakKind &kind = kind_of(m, port);
    if (!kind.body)
        return;
    char outer[16], inner[16];
    // The port goes into both child names so that cards drawn side by side keep separate ImGui
    // windows.
    std::snprintf(outer, sizeof outer, "pk%d", port);
    std::snprintf(inner, sizeof inner, "pak%d", port);
    // The transparent background is pushed around the outer child's begin alone; popping it at
    // once lets the inner child draw with the normal background.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ui_compat::begin_auto_child(outer, w, false);
    ImGui::PopStyleColor();
    ui_compat::begin_auto_child(inner, 0.0f, true);
    ImGui::PushID(port);
    char title[64];
    std::snprintf(title, sizeof title, "%s %d - %s", T("PLAYER"), port + 1, T(kind.label));
    // Port 0 gives "PLAYER 1 - TRANSFER PAK". The cast to unsigned char is required because
    // toupper is undefined for negative values, which translated UTF-8 bytes can produce where
    // char is signed.
    for (char *c = title; *c; ++c)
        *c = (char)std::toupper((unsigned char)*c);
    eyebrow_tracked(title);
    kind.body(m, th, port);
    ImGui::PopID();
    // The children close in the reverse of the order they were opened, after the port ID has been
    // popped inside the inner one.
    ui_compat::end_auto_child(inner);
    ui_compat::end_auto_child(outer);
    mark(std::string(title) + "##" + inner, true, "region");
}

void pak_body_transfer(LauncherModel *m, const LauncherTheme &th, int port)
{
    // The layout is placed by hand from this corner: an 88 by 112 picture on the left, a text and
    // button column at x + 100, and the battery save at y + 122, below the picture.
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float x = start.x, y = start.y;
    const float L = ImGui::GetTextLineHeight();
    // A is the card's usable width and V that of the right-hand column. With 300 available, A is
    // 300 and V is 200; below 180, V stays at 80.
    const float A = std::min(420.0f, ImGui::GetContentRegionAvail().x);
    const float V = std::max(80.0f, A - 100.0f);
    const ImGuiStyle &st = ImGui::GetStyle();
    const std::string ps = std::to_string(port);

    // A missing texture is replaced by an empty item of the same size, so the card keeps its
    // extent.
    if (g_tpak.id && g_tpak.width > 0 && g_tpak.height > 0)
        image_fit(g_tpak, 88.0f, 112.0f);
    else
        ImGui::Dummy(ImVec2(88, 112));
    const bool has_cart = m->tpak_rom[port][0] != 0;
    const int color = m->tpak_color[port];
    // Picture 0 stands for every case without a usable colour: no cartridge, one not inspected, or
    // a colour outside 1 to 4. This also keeps the index into g_cart within 0 to 4.
    const int cart = has_cart && m->tpak_inspected[port] && color >= 1 && color <= 4 ? color : 0;
    ImGui::SetCursorScreenPos(ImVec2(x + 100, y));
    if (g_cart[cart].id)
        image_fit(g_cart[cart], 28.0f, 28.0f);
    else
        ImGui::Dummy(ImVec2(28, 28));
    mark(std::to_string(cart) + "##tpak_cart_picture" + ps, true, "picture");
    if (has_cart) {
        // The title read from the cartridge is used only after an inspection that found one;
        // otherwise the ROM's file name identifies it.
        const char *title = m->tpak_inspected[port] && m->tpak_title[port][0] ? m->tpak_title[port]
                                                                               : file_part(m->tpak_rom[port]);
        text_at(ImVec2(x + 132, y + 2), V - 32, th.text, title, ("tpak_title" + ps).c_str());
        char line[128];
        const char *desc = m->tpak_save_desc[port], *id = m->tpak_id[port];
        // The ID is added only when there is a save description too. Without a description the
        // line says there is no save data, even if an ID is known.
        if (desc[0] && id[0])
            std::snprintf(line, sizeof line, "%s  \xC2\xB7  ID %s", desc, id);
        else
            std::snprintf(line, sizeof line, "%s", desc[0] ? desc : T("No save data"));
        text_at(ImVec2(x + 132, y + 2 + L + 4), V - 32, th.dim_text, line, ("tpak_save_line" + ps).c_str());
    } else {
        text_at(ImVec2(x + 132, y + 2), V - 32, th.dim_text, T("Empty"), ("tpak_title" + ps).c_str());
        text_at(ImVec2(x + 132, y + 2 + L + 4), V - 32, th.dim_text, T("No cartridge"), ("tpak_save_line" + ps).c_str());
    }
    ImGui::SetCursorScreenPos(ImVec2(x + 100, y + 48));
    if (ui_button((std::string(T(has_cart ? "Change cartridge..." : "Insert cartridge...")) + "##tpak_insert" + ps).c_str(),
                  ImVec2(V, 28)))
        ui_pick_file(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                     [m, port](const char *path) { pak_pick_cartridge_done(m, port, path); });
    if (!has_cart) {
        // ImGui grows the window for submitted items, not for cursor moves, so an empty item at y
        // + 122 gives the empty card the height of its picture.
        ImGui::SetCursorScreenPos(ImVec2(x, y + 122));
        ImGui::Dummy(ImVec2(0, 0));
        return;
    }
    ImGui::SetCursorScreenPos(ImVec2(x + 100, y + 80));
    if (ui_button((std::string(T("Remove")) + "##tpak_remove" + ps).c_str(), ImVec2(V, 26))) {
        launcher_model_clear_tpak(m, port);
        // This body is drawn only for an enabled pak. If clearing also switched the pak off, the
        // whole card would vanish, so it is switched back on.
        if (!launcher_model_tpak_enabled(m, port))
            launcher_model_toggle_tpak(m, port);  // the pak stays plugged in
    }
    ImGui::SetCursorScreenPos(ImVec2(x, y + 122));
    ImGui::TextColored(launcher_col(th.dim_text), "%s", T("Battery save"));
    char save[320];
    elide_left(m->tpak_save[port][0] ? file_part(m->tpak_save[port]) : T("Default (runtime chooses)"), A, save,
               sizeof save);
    ui_text_role("text", th.text, save);
    // Two buttons and one gap fill the width: with A = 420 and a spacing of 4, each is 208 wide.
    // The SameLine below has to use the same spacing.
    const float bw = (A - st.ItemSpacing.y) * 0.5f;
    if (ui_button((std::string(T("Browse save...")) + "##tpak_browse" + ps).c_str(), ImVec2(bw, 26)))
        ui_pick_file(m, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)",
                     [m, port](const char *path) { pak_pick_save_done(m, port, path); });
    ImGui::SameLine(0.0f, st.ItemSpacing.y);
    if (ui_button((std::string(T("Use default")) + "##tpak_default" + ps).c_str(), ImVec2(bw, 26)))
        launcher_model_set_tpak_save(m, port, "");
}

bool avail_tpak(const LauncherModel *m)
{
    // The panel is offered only while the controller panel is hidden, and only if some port holds
    // a pak with a body to draw.
    if (!m || !m->controller_panel_hidden)
        return false;
    const int ports = launcher_model_pak_ports(m);
    for (int p = 0; p < ports; ++p)
        if (kind_of(m, p).body)
            return true;
    return false;
}

void panel_tpak_draw(LauncherModel *m, const LauncherTheme *theme)
{
    if (!m || !theme)
        return;
    int ports[4], n = 0;
    // The cap of 4 matches the size of ports, which collects the ports whose pak has a body.
    const int count = std::min(launcher_model_pak_ports(m), 4);
    for (int p = 0; p < count; ++p)
        if (kind_of(m, p).body)
            ports[n++] = p;
    if (n == 0)
        return;
    const float gap = theme->padding_x;
    const float avail = ImGui::GetContentRegionAvail().x;
    // Finds how many cards of at least 300 fit, counting one extra gap because the last card has
    // none after it. With avail 940 and gap 20, 960 / 320 gives 3 cards of (940 - 40) / 3 = 300.
    // With two cards, d drops to 2 and each is 460 wide.
    int d = (int)std::floor((avail + gap) / (300.0f + gap));
    d = std::max(1, std::min(d, n));
    float w = (avail - (float)(d - 1) * gap) / (float)d;
    // Guards against a column too narrow to yield a usable width.
    if (w < 1.0f)
        w = avail;
    for (int i = 0; i < n; ++i) {
        if (i > 0) {
            // Card i starts a new row when i is a multiple of d; the others continue the current
            // row.
            if (i % d == 0)
                ImGui::Dummy(ImVec2(0, gap));
            else
                ImGui::SameLine(0.0f, gap);
        }
        draw_pak_card(m, *theme, ports[i], w);
    }
}

// ---- The Settings panel "solar".

bool avail_solar(const LauncherModel *m) { return m && m->solar_offered; }

void panel_solar_draw(LauncherModel *m, const LauncherTheme *theme)
{
    if (!m || !theme)
        return;
    const ImGuiStyle &st = ImGui::GetStyle();
    ui_compat::begin_auto_child("solar", 0.0f, true);
    eyebrow_tracked(T("SOLAR SENSOR"));
    right_row("Light source", 2.0f * 96.0f + st.ItemSpacing.y);
    // Read once before the buttons, so a click changes the labels and the rows below on the next
    // draw, not halfway through this one.
    const bool fixed = m->solar_source == 1;
    if (ui_button(fixed ? "Live##solar_live" : "Live \xE2\x9C\x93##solar_live", ImVec2(96, 28)))
        launcher_model_set_solar_source(m, 0);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T("Read the current sunlight where you are."));
    ImGui::SameLine(0.0f, st.ItemSpacing.y);
    if (ui_button(fixed ? "Fixed \xE2\x9C\x93##solar_fixed" : "Fixed##solar_fixed", ImVec2(96, 28)))
        launcher_model_set_solar_source(m, 1);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T("Hold a chosen level. Makes no network request."));
    ImGui::Dummy(ImVec2(0, 4));
    if (fixed) {
        right_row("Level", 200.0f);
        // The slider edits a copy, and the model changes only through its setter. The mark below
        // reads the model again, so it records the level actually stored.
        int level = m->solar_level;
        ImGui::SetNextItemWidth(200.0f);
        if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8"))
            launcher_model_set_solar_manual_step(m, level);
        mark(std::to_string(m->solar_level) + " / 8##solarlevel");
    } else {
        code_row(m, "Postal code", "solarzip", s_zip_buf, sizeof s_zip_buf, &s_zip_editing, m->solar_zip,
                 "(not set \xE2\x80\x94 sensor stays dark)", true, 80.0f, launcher_model_set_solar_zip, "##solar_zip");
        ImGui::Dummy(ImVec2(0, 4));
        code_row(m, "Country", "solarcc", s_cc_buf, sizeof s_cc_buf, &s_cc_editing, m->solar_country, "us", false,
                 60.0f, launcher_model_set_solar_country, "##cc");
    }
    ImGui::Dummy(ImVec2(0, 4));
    right_row("Full sun", 200.0f);
    // A stored value of zero or less counts as unset and shows as 900. It is not written back
    // unless the slider is moved.
    int full = m->solar_full_sun > 0 ? m->solar_full_sun : 900;
    ImGui::SetNextItemWidth(200.0f);
    if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\xC2\xB2"))
        launcher_model_set_solar_full_sun(m, full);
    mark(std::to_string(full) + "##solarfullsun");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
    ui_compat::end_auto_child("solar");
    mark("##solar", true, "region");
}
