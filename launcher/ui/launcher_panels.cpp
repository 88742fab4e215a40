// The panel registry and the Dashboard's grid.
#include "launcher/ui/launcher_panels.h"

#include <imgui.h>

#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_ui_internal.h"

// Keeps the table of panels and lays out the Dashboard from it. draw_dashboard asks find_composed
// for each panel it knows, which gives null unless the profile lists the id and the panel is
// available. It then picks a layout from the width, the save panel and the number of visible
// players. Panel draw functions have a fixed signature, so layout choices reach them through these
// globals, which must be set before the panel is drawn.
float g_game_visible_h = 0.0f;
// Passed to draw_game_panel by panel_game_draw; true only while the game panel is drawn in the
// layout without a save panel.
bool g_game_fill_h = false;
bool g_save_fill_h = false;

namespace {

// Lookups walk this table up to the null id, so that row must stay last. A null test means the
// panel is available whenever a profile lists it.
const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

// Accepts a null row, so layouts can pass panels that were not composed without testing each one.
void draw_panel(const LauncherPanel *p, LauncherModel *m, const LauncherTheme &th)
{
    if (p && p->draw)
        p->draw(m, &th);
}

void gap_space(float gap) { ImGui::Dummy(ImVec2(0, gap)); }

// Ends a column region and records it under its id.
void end_region(const char *id, bool auto_height)
{
    // Must match how the region was begun: true for begin_auto_child, false for ImGui::BeginChild.
    if (auto_height)
        ui_compat::end_auto_child(id);
    else
        ImGui::EndChild();
    launcher_widget_mark((std::string("##") + id).c_str(), true, "region");
}

}  // namespace

const LauncherPanel *launcher_panels_all() { return kPanelRegistry; }

const LauncherPanel *launcher_panel_find(const char *id)
{
    if (!id)
        return nullptr;
    for (const LauncherPanel *p = kPanelRegistry; p->id; ++p)
        if (std::strcmp(p->id, id) == 0)
            return p;
    return nullptr;
}

// Gives 0 for a null row, which lets find_composed pass on the result of a failed lookup.
int launcher_panel_available(const LauncherPanel *row, const LauncherModel *model)
{
    if (!row)
        return 0;
    return !row->available || row->available(model) ? 1 : 0;
}

const LauncherPanel *find_composed(const char *const *list, const char *id, const LauncherModel *model)
{
    if (!list || !id)
        return nullptr;
    // The profile's list ends with a null pointer. The first match decides: an id that is listed
    // but unknown or unavailable gives null.
    for (const char *const *e = list; *e; ++e) {
        if (std::strcmp(*e, id) != 0)
            continue;
        const LauncherPanel *p = launcher_panel_find(id);
        return launcher_panel_available(p, model) ? p : nullptr;
    }
    return nullptr;
}

// False without a model or profile. The answer also shapes the Dashboard, as no save panel means
// columns of full height.
bool avail_save(const LauncherModel *m)
{
    // Cartridge battery saves (kind 1) are never offered by this host.
    return m && m->profile && m->profile->save_kind == 2;
}


void panel_game_draw(LauncherModel *model, const LauncherTheme *theme) { draw_game_panel(model, *theme, g_game_fill_h); }

void draw_dashboard(LauncherModel *m, const LauncherTheme &th, float logical_width)
{
    // Stored before the early return, so it is current even when the profile lists no panels.
    g_game_visible_h = ImGui::GetWindowHeight();
    const char *const *list = m->profile ? m->profile->dashboard_panels : nullptr;
    if (!list)
        return;
    const LauncherPanel *game = find_composed(list, "game", m);
    const LauncherPanel *ctrl = find_composed(list, "controller", m);
    const LauncherPanel *save = find_composed(list, "save", m);
    const LauncherPanel *tpak = find_composed(list, "tpak", m);
    const LauncherPanel *ident = find_composed(list, "identity", m);

    // Below 820 the panels are stacked in one column, with save last; at 820 and above there are
    // two columns.
    if (logical_width < 820.0f) {
        g_game_fill_h = false;
        for (const LauncherPanel *p : {game, ctrl, tpak, ident, save})
            draw_panel(p, m, th);
        return;
    }

    const float gap = th.padding_x;
    // Makes the column regions transparent. The pop is at the end of the function, so no return
    // may be added in between.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    if (save) {
        ui_compat::begin_auto_child("dash_l", 400.0f, false);
        g_game_fill_h = false;
        draw_panel(game, m, th);
        end_region("dash_l", true);
        if (ctrl) {
            ImGui::SameLine(0.0f, gap);
            // With one or two players the right column grows with its content. From three on it
            // takes the height that is left, and the controller panel gets a region of its own.
            if (launcher_model_visible_player_count(m) < 3) {
                ui_compat::begin_auto_child("dash_r", 0.0f, false);
                draw_panel(ctrl, m, th);
                for (const LauncherPanel *p : {tpak, ident, save}) {
                    if (!p)
                        continue;
                    gap_space(gap);
                    draw_panel(p, m, th);
                }
                end_region("dash_r", true);
            } else {
                const float avail = ImGui::GetContentRegionAvail().y;
                ImGui::BeginChild("dash_r", ImVec2(0, avail > 80.0f ? avail : 80.0f), false,
                                  ImGuiWindowFlags_NoScrollbar);
                // Holds back 300 and one gap for the panels below. With 700 left and a gap of 20
                // the controller region is 380 high; with 400 left the sum gives 80, so the
                // minimum of 100 is used.
                const float inner = ImGui::GetContentRegionAvail().y - 300.0f - gap;
                ImGui::BeginChild("dash_ctrl", ImVec2(0, inner > 100.0f ? inner : 100.0f), false);
                draw_panel(ctrl, m, th);
                end_region("dash_ctrl", false);
                for (const LauncherPanel *p : {tpak, ident, save}) {
                    if (!p)
                        continue;
                    gap_space(gap);
                    // Set for the save panel alone and cleared right after, so no other panel or
                    // layout sees it.
                    g_save_fill_h = p == save;
                    draw_panel(p, m, th);
                    g_save_fill_h = false;
                }
                end_region("dash_r", false);
            }
        }
    } else {
        // Zero height takes all that is left in the window, which gives the game panel a fixed
        // column to fill.
        ImGui::BeginChild("dash_l", ImVec2(400.0f, 0.0f), false);
        g_game_fill_h = true;
        draw_panel(game, m, th);
        g_game_fill_h = false;
        end_region("dash_l", false);
        if (ctrl) {
            ImGui::SameLine(0.0f, gap);
            ImGui::BeginChild("dash_r", ImVec2(0.0f, 0.0f), false);
            draw_panel(ctrl, m, th);
            for (const LauncherPanel *p : {tpak, ident}) {
                if (!p)
                    continue;
                gap_space(gap);
                draw_panel(p, m, th);
            }
            end_region("dash_r", false);
        }
    }
    ImGui::PopStyleColor();
}
