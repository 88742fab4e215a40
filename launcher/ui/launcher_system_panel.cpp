// The Settings page's System panel (the BIOS the game boots with, the way
// back to OpenBIOS, the FMV optimize action) and the Dashboard's identity
// panel (the player name other players see online).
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

// Draws the BIOS controls and the player name field, and turns button clicks into requests on the
// model. The BIOS controls split on whether the model names a required BIOS: with a name they show
// a status line, without one the wording and buttons follow the psx or gba profile. Dropping a
// BIOS is a request with an empty path, whereas the player name is edited directly in the settings
// buffer. Texts and controls are also recorded through launcher_widget_mark under their shown text
// and an id.
const char *T(const char *s) { return launcher_i18n_text(s); }

// Hover text of the last item (also while it is disabled), recorded under
// "tooltip_<id>" while shown.
void hover_text(const char *id, const char *text)
{
    // Refers to the last submitted ImGui item, so call this right after the widget it describes.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        return;
    ImGui::SetTooltip("%s", text);
    launcher_widget_mark((std::string(text) + "##tooltip_" + id).c_str(), true, "text");
}

// Width of a button around its label. It reads the frame padding in force at the call: with the 14
// pushed by draw_system_controls, an 80-pixel label gives 108.
float fitted(const char *label) { return ImGui::CalcTextSize(label).x + 2.0f * ImGui::GetStyle().FramePadding.x; }

// A missing profile or id makes both this and psx() false, which leads to the generic wording.
bool gba(const LauncherModel *m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "gba") == 0; }
bool psx(const LauncherModel *m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

// The BIOS text column: shortened from the left to `width`.
void bios_text(const char *text, float width, bool set)
{
    char shown[320];
    elide_left(text, width, shown, sizeof shown);
    // Lowers the text to the baseline of the framed button that shares its line.
    ImGui::AlignTextToFramePadding();
    // Passed as an argument to "%s", so a percent sign in a path is printed as it stands.
    ImGui::TextColored(launcher_col(set ? g_th->text : g_th->dim_text), "%s", shown);
    launcher_widget_mark((std::string(shown) + "##bios_text").c_str(), true, set ? "text" : "dim_text");
}

void fmv_block(LauncherModel *m, const LauncherTheme &th)
{
    ImGui::Dummy(ImVec2(0, 14));
    ui_text_wrapped_role(th.dim_text, T("Train this PC on the intro FMV, then rebuild with profile-guided "
                                       "optimization. Safe for rollback netplay \xE2\x80\x94 each peer may optimize "
                                       "independently."));
    ImGui::Dummy(ImVec2(0, 8));
    // Needs a chosen game file with a non-empty path, a size label other than "--", and no running
    // job.
    const bool enabled = m->game_file_chosen && m->game_file_path[0] && std::strcmp(m->size_label, "--") != 0 &&
                         !m->job_busy;
    const char *label = T("Optimize FMV Playback");
    if (ui_button((std::string(label) + "##fmv_optimize").c_str(), ImVec2(fitted(label), 34), enabled))
        launcher_model_request_pgo_optimize(m);
    if (enabled)
        hover_text("fmv_optimize", T("Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses "
                                     "existing generated C (no setup wizard)."));
    else
        hover_text("fmv_optimize", m->job_busy ? T("A build job is already running.") : T("Select a disc image first."));
}

}  // namespace

bool avail_identity(const LauncherModel *m) { return m && m->identity_offered; }

bool avail_system(const LauncherModel *m) { return launcher_model_bios_applies(m); }

void draw_system_controls(LauncherModel *m, const LauncherTheme &th)
{
    eyebrow_tracked(T("SYSTEM"));
    // Stays in force until the PopStyleVar at the end, so an early return in between would leave
    // ImGui's style stack unbalanced.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
    const float P = th.padding_y;
    const float start_x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(launcher_col(th.dim_text), "%s", T("BIOS"));
    ImGui::SameLine(0.0f, th.padding_x);
    const float column_x = ImGui::GetCursorPosX();
    const bool set = m->settings.bios_path[0] != 0;
    const float right = ImGui::GetWindowContentRegionMax().x;
    // An empty name is treated like a missing one, so only a real name selects the first branch.
    const char *named = m->required_bios_name && m->required_bios_name[0] ? m->required_bios_name : nullptr;

    if (named) {
        // Space left of the 120-pixel button: right 600, column 80 and padding 6 give 394. The
        // floor of 50 keeps a narrow window from producing a tiny or negative width.
        float w = right - column_x - 120.0f - P;
        if (w < 50.0f)
            w = 50.0f;
        // A chosen path wins; without one the text tells whether a usable BIOS was found anyway.
        bios_text(set ? m->settings.bios_path : (m->bios_usable ? T("Found automatically") : T("Not selected")), w,
                  set);
        ImGui::SameLine(right - 120.0f);
        if (ui_button((std::string(T("Select BIOS...")) + "##bios_browse").c_str(), ImVec2(120, 34))) {
            // Static, so the title stays valid after this function returns.
            static char title[160];
            std::snprintf(title, sizeof title, "Select %s", named);
            request_bios_picker(m, title, false);
        }
        char status[320];
        // The model's own message takes precedence; otherwise the line is the BIOS name followed
        // by "OK" or "required".
        if (m->bios_status[0])
            std::snprintf(status, sizeof status, "%s", m->bios_status);
        else
            std::snprintf(status, sizeof status, "%s %s", named, m->bios_usable ? T("OK") : T("required"));
        // A rejected pick shows as a warning even while a usable BIOS is still available.
        const bool bad = !m->bios_usable || m->bios_pick_rejected;
        ui_text_wrapped_role(bad ? th.warning : th.good, status);
        launcher_widget_mark((std::string(status) + "##bios_status").c_str(), true, bad ? "warning" : "good");
        if (set) {
            const char *clear = T("Clear");
            // Offered only while a path is set. The request carries an empty path, which is how a
            // selection is dropped.
            if (ui_button((std::string(clear) + "##bios_clear").c_str(), ImVec2(fitted(clear), 34)))
                launcher_model_request_bios_path(m, "");
            char tip[256];
            std::snprintf(tip, sizeof tip,
                          "Forget this file and look for %s automatically (beside the game, then in bios/).", named);
            hover_text("bios_clear", tip);
        }
    } else {
        // Same sum as in the named branch, with this branch's 96-pixel button.
        float w = right - column_x - 96.0f - P;
        if (w < 50.0f)
            w = 50.0f;
        bios_text(set ? m->settings.bios_path : (gba(m) ? T("Retail GBA BIOS required") : T("OpenBIOS")), w, set);
        ImGui::SameLine(right - 96.0f);
        if (ui_button((std::string(T("Browse")) + "##bios_browse").c_str(), ImVec2(96, 34)))
            request_bios_picker(m, gba(m) ? T("Select Game Boy Advance BIOS (gba_bios.bin)") : T("Select BIOS file"),
                                false);
        // On psx the row is present even with nothing chosen, its button then disabled with a
        // tooltip giving the reason. Other profiles get a Clear button only once a path is set.
        if (psx(m) || set) {
            // Starts the second row under the path column by adding the BIOS label's width and gap
            // to the saved left edge.
            ImGui::SetCursorPosX(start_x + ImGui::CalcTextSize(T("BIOS")).x + th.padding_x);
            if (psx(m)) {
                const char *label = T("Use OpenBIOS");
                if (ui_button((std::string(label) + "##use_openbios").c_str(), ImVec2(fitted(label), 34), set))
                    launcher_model_request_bios_path(m, "");
                hover_text("use_openbios", set ? T("Switch to bundled OpenBIOS (no rebuild).")
                                               : T("OpenBIOS is already selected."));
            } else {
                const char *clear = T("Clear");
                if (ui_button((std::string(clear) + "##bios_clear").c_str(), ImVec2(fitted(clear), 34)))
                    launcher_model_request_bios_path(m, "");
                hover_text("bios_clear",
                           gba(m) ? T("Remove this selection. A retail GBA BIOS is required before the game can launch.")
                                  : T("Stop using this BIOS and go back to the one included with this build."));
            }
        }
        if (psx(m) && m->game_info && m->game_info->setup_fmv_optimize)
            fmv_block(m, th);
    }
    ImGui::PopStyleVar();
}

void panel_system_draw(LauncherModel *m, const LauncherTheme *theme)
{
    if (ui_compat::begin_auto_child("system", 0.0f, true))
        draw_system_controls(m, *theme);
    // Outside the if, so the child is closed whether or not its contents were drawn; ImGui
    // children need that pairing.
    ui_compat::end_auto_child("system");
    launcher_widget_mark("##system", true, "region");
}

void panel_identity_draw(LauncherModel *m, const LauncherTheme *theme)
{
    if (ui_compat::begin_auto_child("identity", 0.0f, true)) {
        eyebrow_tracked(T("ONLINE"));
        ImGui::TextUnformatted(T("Player name"));
        // A tiny negative width makes the field reach the right edge of the region.
        ImGui::SetNextItemWidth(-FLT_MIN);
        // Edits the settings buffer in place. The sizeof relies on player_name being an array;
        // with a pointer it would give the pointer's size. The hint shows only while the field is
        // empty.
        ImGui::InputTextWithHint("##identity_name", T("console default"), m->settings.player_name,
                                 sizeof m->settings.player_name);
        launcher_widget_mark((std::string(m->settings.player_name) + "##identity_name").c_str(), true, "control");
        hover_text("identity_name",
                   T("The name other players see online (the console nickname). Leave empty for the default."));
        // The note is optional: null or empty text takes up no space.
        if (m->identity_note && m->identity_note[0]) {
            ImGui::Dummy(ImVec2(0, 4));
            ui_text_wrapped_role(theme->dim_text, m->identity_note);
            launcher_widget_mark((std::string(m->identity_note) + "##identity_note").c_str(), true, "dim_text");
        }
    }
    ui_compat::end_auto_child("identity");
    launcher_widget_mark("##identity", true, "region");
}
