// The Dashboard's save panel: the console's two memory-card slots side by
// side or stacked, each with the card picture, its switch, name, used
// blocks and usage bar, Browse and New. The cartridge save row of other
// consoles is drawn by draw_save_row.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_picker.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace {

// Draws the save panel from the model's card settings, with one slot per card. panel_save_draw
// chooses between the cartridge row and the cards, takes widths and columns from
// save_panel_layout, and calls draw_memcard_slot for each slot. The shared flag g_save_fill_h asks
// for slots as tall as the room left; the panel narrows it before drawing, the slot code reads it,
// and the panel clears it at the end, so it must be set again before each draw that wants it.
const char *T(const char *s) { return launcher_i18n_text(s); }

const std::vector<std::string> kCardPatterns = {"*.mcd", "*.mcr", "*.mc"};

// Adds the slot number so that the two cards' widgets have different ids: slot 1 turns "card_new"
// into "card_new_1".
std::string id_of(const char *base, int slot) { return std::string(base) + "_" + std::to_string(slot); }

// The file-name part of a card path, else "Memory Card <n>".
void card_name(const char *path, int slot, char *out, size_t cap)
{
    // Both slash kinds count as separators, so "a\b/c.mcr" gives "c.mcr". A path that ends in a
    // separator leaves no name and gets the numbered default, which counts from 1.
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    if (path[0] && name[0])
        std::snprintf(out, cap, "%s", name);
    else
        std::snprintf(out, cap, "%s %d", T("Memory Card"), slot + 1);
}

}  // namespace

// Finds how many 300-wide slots fit in avail with gap between them. With a gap of 10, two need
// 610: (610 + 10) / 310 = 2, while 609 gives 1. Any card count other than 1 is laid out as two.
SaveSlotLayout save_panel_layout(float avail, float gap, int cards)
{
    SaveSlotLayout l;
    const int n = cards == 1 ? 1 : 2;
    int fit = (int)((avail + gap) / (gap + 300.0f));
    if (fit < 1)
        fit = 1;
    if ((fit < n ? fit : n) == 1) {
        // A lone column is narrower than 300 only when the room itself is.
        l.slot_width = avail < 300.0f ? avail : 300.0f;
        int per_row = (int)((avail + gap) / (gap + l.slot_width));
        // Held to the number of cards: one card in 1000 units would have room for three columns
        // but still gets 1.
        l.per_row = per_row < 1 ? 1 : (per_row > n ? n : per_row);
    } else {
        l.slot_width = 300.0f;
        l.per_row = 2;
    }
    return l;
}

// Gives a box of 37:41 shape. The tall form takes the smaller of two height limits, half the width
// and the height less 110 for the controls, and holds it between 92 and 200. For 276 x 260 the
// limits are about 153 and 150, so the box is about 135 x 150.
ImVec2 memcard_picture_box(bool tall, float avail_w, float avail_h)
{
    if (!tall)
        return ImVec2(97.46f, 108.0f);
    const float a = avail_w * 0.5f * 41.0f / 37.0f, b = avail_h - 110.0f;
    const float L = a < b ? a : b;
    if (L < 92.0f)
        return ImVec2(83.02f, 92.0f);
    const float h = L < 200.0f ? L : 200.0f;
    return ImVec2(h * 37.0f / 41.0f, h);
}

void draw_memcard_slot(LauncherModel *m, const LauncherTheme &th, int slot)
{
    ImGui::PushID(slot);
    // Read once before the checkbox, so a click changes the fading and colours from the next frame
    // on.
    const bool enabled = launcher_model_memcard_enabled(m, slot);
    const float W = ImGui::GetContentRegionAvail().x, Havail = ImGui::GetContentRegionAvail().y;
    const ImVec2 origin = ImGui::GetCursorPos();
    // One bit per block in bits 0 to 14; a mask of 19, binary 10011, counts as 3 used and fills
    // cells 0, 1 and 4.
    const int mask = launcher_model_memcard_blocks_used(m, slot);
    int used = 0;
    for (int i = 0; i < 15; ++i)
        used += (mask >> i) & 1;
    const float S = th.padding_y;

    // The card picture (or its empty box).
    ImVec2 box = memcard_picture_box(g_save_fill_h, W, Havail);
    if (g_memcard.id && g_memcard.width >= 1 && g_memcard.height >= 1) {
        // The texture's own shape sets the width, while the height stays the one chosen above.
        box.x = box.y * g_memcard.width / (float)g_memcard.height;
        ImGui::Image((ImTextureID)(intptr_t)g_memcard.id, box);
    } else {
        ImGui::Dummy(box);
    }
    launcher_widget_mark(("##" + id_of("card_picture", slot)).c_str(), true, "region");

    // Switch, name and count beside it.
    const float tx = origin.x + box.x + 14.0f;
    ImGui::SetCursorPos(ImVec2(tx, origin.y));
    bool on = enabled;
    if (ImGui::Checkbox((std::string(T("Enabled")) + "##" + id_of("card_enabled", slot)).c_str(), &on))
        launcher_model_toggle_memcard(m, slot);
    launcher_widget_mark((std::string(T("Enabled")) + "##" + id_of("card_enabled", slot)).c_str(), true, "control");
    ImGui::SetCursorPos(ImVec2(tx, origin.y + ImGui::GetFrameHeight() + 10.0f));
    char name[40];
    card_name(m->settings.card_path[slot], slot, name, sizeof name);
    ImGui::TextColored(launcher_col(enabled ? th.accent : th.dim_text), "%s", name);
    launcher_widget_mark((std::string(name) + "##" + id_of("card_name", slot)).c_str(), true,
                         enabled ? "accent" : "dim_text");
    // Takes back the spacing ImGui added after the name, leaving a gap of exactly 6.
    ImGui::SetCursorPos(ImVec2(tx, ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + 6.0f));
    char count[24];
    std::snprintf(count, sizeof count, "%d / 15", used);

    // From the counter to the slot's end a disabled card is drawn faded.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
    ImGui::TextColored(launcher_col(th.dim_text), "%s", count);
    launcher_widget_mark((std::string(count) + "##" + id_of("card_count", slot)).c_str(), true, "dim_text");

    ImGui::SetCursorPos(ImVec2(origin.x, origin.y + box.y + 14.0f));
    const float inner = ImGui::GetContentRegionAvail().x;
    // 56 is the 14 gaps of 4 between 15 cells: an inner width of 206 gives cells of 10. The limits
    // below keep them between 1 and 18.
    float c = (inner - 56.0f) / 15.0f;
    if (c > 18.0f)
        c = 18.0f;
    if (c < 1.0f)
        c = 1.0f;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    // Draw-list shapes do not follow the style's alpha by themselves, so it is passed to each
    // colour.
    const float alpha = ImGui::GetStyle().Alpha;
    for (int i = 0; i < 15; ++i) {
        const bool set = (mask >> i) & 1;
        const ImVec2 a(p.x + i * (c + 4.0f), p.y), b(a.x + c, a.y + c);
        dl->AddRectFilled(a, b, launcher_col32(set ? th.accent : th.control_background, alpha), 3.0f);
        dl->AddRect(a, b, launcher_col32(th.border, alpha), 3.0f, 0, 1.0f);
    }
    ImGui::Dummy(ImVec2(15.0f * c + 56.0f, c));
    launcher_widget_mark(("##" + id_of("card_bar", slot)).c_str(), true, "region");
    // Keeps 32 for the button row. In a tall slot the remainder becomes empty space that pushes
    // the buttons down, never less than 16.
    const float rest = ImGui::GetContentRegionAvail().y - 32.0f;
    ImGui::Dummy(ImVec2(0, g_save_fill_h ? (rest > 16.0f ? rest : 16.0f) : 16.0f));

    const float bw = (ImGui::GetContentRegionAvail().x - S) / 2.0f;
    if (ui_button((std::string(T("Browse")) + "##" + id_of("card_browse", slot)).c_str(), ImVec2(bw, 32))) {
        ui_pick_file(m, T("Select memory card image"), kCardPatterns, T("PS1 memory card (.mcd .mcr .mc)"),
                     [m, slot](const char *path) {
                         if (path)
                             launcher_model_set_memcard_path(m, slot, path);
                     });
    }
    ImGui::SameLine(0.0f, S);
    if (ui_button((std::string(T("New")) + "##" + id_of("card_new", slot)).c_str(), ImVec2(bw, 32))) {
        PickRequest r;
        r.mode = PICK_SAVE_FILE;
        r.title = T("Create new memory card");
        r.patterns = kCardPatterns;
        r.filter_label = T("PS1 memory card (.mcd)");
        char offer[512];
        // The start path is set only when the model has a name to offer; otherwise the request
        // keeps its default.
        if (launcher_model_new_card_offer(m, slot, offer, sizeof offer))
            r.start_path = offer;
        r.on_pick = [m, slot](const char *path) {
            if (path)
                launcher_model_new_memcard(m, slot, path);
        };
        ui_pick(m, std::move(r));
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
}

void draw_save_row(LauncherModel *, const LauncherTheme &) {}  // cartridge consoles only

// Both pointers are read unchecked and must not be null.
void panel_save_draw(LauncherModel *m, const LauncherTheme *theme)
{
    const LauncherTheme &th = *theme;
    if (!m->profile || m->profile->save_kind != 2) {
        if (ui_compat::begin_auto_child("save", 0.0f, true)) {
            eyebrow_tracked(T("SAVES"));
            draw_save_row(m, th);
        }
        // Closed whatever begin_auto_child returned, so this must stay outside the if.
        ui_compat::end_auto_child("save");
        g_save_fill_h = false;
        return;
    }
    const int n = m->profile->card_count == 1 ? 1 : 2;
    const float S = th.padding_y;
    const float A = ImGui::GetContentRegionAvail().x;
    const SaveSlotLayout l = save_panel_layout(A, S, n);
    // The tall layout is kept only when asked for and when more than 180 units of height remain.
    // It is stored back because draw_memcard_slot reads the global and must agree with tall.
    g_save_fill_h = g_save_fill_h && ImGui::GetContentRegionAvail().y > 180.0f;
    const bool tall = g_save_fill_h;

    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    const ImVec2 first = ImGui::GetCursorScreenPos();
    for (int slot = 0; slot < n; ++slot) {
        if (slot == 1) {
            if (l.per_row >= 2) {
                ImGui::SameLine(0.0f, S);
            } else {
                // In a single column the second card starts at the first one's left edge, one gap
                // below the bottom of the item just drawn.
                ImGui::SetCursorScreenPos(ImVec2(first.x, ImGui::GetItemRectMax().y + S));
            }
        }
        const std::string outer = "mcc" + std::to_string(slot), inner = "mcp" + std::to_string(slot);
        if (tall) {
            ImGui::BeginChild(outer.c_str(), ImVec2(l.slot_width, ImGui::GetContentRegionAvail().y), false,
                              ImGuiWindowFlags_NoScrollbar);
            ImGui::BeginChild(inner.c_str(), ImVec2(0, 0), true,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
            draw_memcard_slot(m, th, slot);
            ImGui::EndChild();
            ImGui::EndChild();
        } else {
            ui_compat::begin_auto_child(outer.c_str(), l.slot_width, false);
            ui_compat::begin_auto_child(inner.c_str(), 0.0f, true);
            draw_memcard_slot(m, th, slot);
            ui_compat::end_auto_child(inner.c_str());
            ui_compat::end_auto_child(outer.c_str());
        }
        launcher_widget_mark(("##" + outer).c_str(), true, "region");
    }
    ImGui::PopStyleColor();
    g_save_fill_h = false;
}
