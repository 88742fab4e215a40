// The setup wizard "First-run setup": the tool-chain page and the media
// page (BIOS, the disc or disc set, the generate step), in front of the
// launcher until setup can finish. Every decision is read from the model
// each frame.
#include <imgui.h>

#include <strings.h>

#include <cctype>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_picker.h"
#include "launcher/ui/launcher_setup_progress.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace {

// Callers either pass a whole label with its "##id" suffix or add the suffix to the result. Where
// the suffix is inside the literal it is part of the text looked up, so changing it there also
// changes the lookup key.
const char *T(const char *s) { return launcher_i18n_text(s); }

// Offered by the Browse button of each row in the disc list. The number of entries is passed by
// hand at that call, so a pattern added here needs the count there raised too.
const char *const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};

const char *game_title(const LauncherModel *m) { return m->title[0] ? m->title : "this game"; }
const char *noun(const LauncherModel *m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }
// A profile, when there is one, decides alone, even if it says "not a disc" while the model's own
// flag says otherwise. The model's flag counts only without a profile.
bool disc_profile(const LauncherModel *m) { return m->profile ? m->profile->disc_media != 0 : m->disc_media != 0; }
// A file counts as readable only when it was chosen, has a path and its size label is not "--". A
// chosen path whose label is still "--" therefore keeps the "Needed" badge and a disabled generate
// button.
bool file_readable(const LauncherModel *m)
{
    return m->game_file_chosen && m->game_file_path[0] && std::strcmp(m->size_label, "--") != 0;
}

// Lowers copies of both strings and searches for one in the other. A null `hay` counts as empty,
// but `needle` must not be null. The casts to unsigned char are needed because tolower is
// undefined for negative char values, which bytes outside ASCII can give.
bool contains_ci(const char *hay, const char *needle)
{
    std::string h = hay ? hay : "", n = needle;
    for (char &c : h)
        c = (char)std::tolower((unsigned char)c);
    for (char &c : n)
        c = (char)std::tolower((unsigned char)c);
    return h.find(n) != std::string::npos;
}

// 1 PlayStation, 2 Game Boy Advance, 3 Super Nintendo, 0 other.
int console_class(const LauncherModel *m)
{
    // These are substring tests, so a longer name still matches: "Super Nintendo (USA)" fails the
    // first two tests and gives 3. The first match wins, and a null name gives 0. Texts, pickers
    // and the generate step are chosen by this number.
    const char *n = m->system_name;
    if (contains_ci(n, "PLAYSTATION") || contains_ci(n, "psx") || contains_ci(n, "ps1"))
        return 1;
    if (contains_ci(n, "GAME BOY ADVANCE") || contains_ci(n, "gba"))
        return 2;
    if (contains_ci(n, "SUPER NINTENDO") || contains_ci(n, "snes"))
        return 3;
    return 0;
}

// Without an `id` the text is drawn but not reported through launcher_widget_mark.
void dim_wrapped(const char *text, const char *id = nullptr)
{
    ui_text_wrapped_role(g_th->dim_text, text);
    if (id)
        launcher_widget_mark((std::string(text) + "##" + id).c_str(), true, "dim_text");
}

void title(const char *text, const char *id)
{
    ui_text_role("accent", g_th->accent, text);
    (void)id;
}

// Explains the item drawn just before, so it must be called directly after that item, ahead of any
// SameLine followed by another widget. The flag lets the tooltip appear over a disabled button,
// which is where most callers need it: to say why the button can't be pressed.
void hover(const char *id, const char *text)
{
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        return;
    ImGui::SetTooltip("%s", text);
    launcher_widget_mark((std::string(text) + "##tooltip_" + id).c_str(), true, "text");
}

// Ends with SameLine, so whatever the caller draws next, normally path_text, lands beside the
// badge. The alignment call lowers the text to the baseline of the framed Browse button further
// along the row.
void badge(bool ok)
{
    ImGui::AlignTextToFramePadding();
    ui_text_role(ok ? "good" : "warning", ok ? g_th->good : g_th->warning, ok ? T("OK") : T("Needed"));
    ImGui::SameLine();
}

// Shortens the text to `limit` pixels before drawing it. The mark carries the shortened text, the
// same as the user sees, not the full path. `set` only picks the colour: normal for a real path,
// dim for a placeholder.
void path_text(const char *text, float limit, bool set, const char *id)
{
    char shown[220];
    elide_left(text, limit, shown, sizeof shown);
    ImGui::TextColored(launcher_col(set ? g_th->text : g_th->dim_text), "%s", shown);
    launcher_widget_mark((std::string(shown) + "##" + id).c_str(), true, set ? "text" : "dim_text");
}

// Status and error are independent, so both can show, status first. An empty one takes no space at
// all. Call it after the widgets that write these fields, so that their result appears in the same
// frame.
void messages(const LauncherModel *m)
{
    if (m->setup_status[0]) {
        ImGui::Dummy(ImVec2(0, 8));
        ui_text_wrapped_role(g_th->good, m->setup_status);
        launcher_widget_mark((std::string(m->setup_status) + "##wizard_status").c_str(), true, "good");
    }
    if (m->setup_error[0]) {
        ImGui::Dummy(ImVec2(0, 6));
        ui_text_wrapped_role(g_th->warning, m->setup_error);
        launcher_widget_mark((std::string(m->setup_error) + "##wizard_error").c_str(), true, "warning");
    }
}

// Only records the action in the model. The popup stays open and the page goes on drawing as
// usual.
void quit_button(LauncherModel *m)
{
    if (ui_button((std::string(T("Quit")) + "##wizard_quit").c_str(), ImVec2(100, 34)))
        m->action = LAUNCHER_ACTION_QUIT;
}

// Draws the progress dialog in place of the wizard once a button started a
// job; true when it did.
bool switched_to_progress(LauncherModel *m, const LauncherTheme &th)
{
    // Must be called while the wizard's popup is begun, right after something that may start a
    // job. The popup has to be closed from inside, so the close request comes before EndPopup, and
    // the progress dialog is drawn after it so that it isn't nested in the wizard. On true the
    // popup is already ended: the page must return false at once and draw nothing more.
    if (!m->job_busy)
        return false;
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    draw_setup_progress_modal(m, th);
    return true;
}

// A link to an address; nothing at all without one (a link that names no
// address would do nothing).
void link(const char *label, const char *url, const char *id)
{
    if (!url || !url[0])
        return;
    // The hover and click tests below refer to the last item submitted, so no other ImGui item may
    // come between this text and them.
    ImGui::TextColored(launcher_col(g_th->accent_text), "%s", label);
    launcher_widget_mark((std::string(label) + "##" + id).c_str(), true, "accent_text");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", url);
    if (ImGui::IsItemClicked())
        ui_compat::open_url(url);
}

// Steps 8 to 20; false when the dialog was replaced by the progress dialog.
bool toolchain_page(LauncherModel *m, const LauncherTheme &th)
{
    // True only for a usable toolchain with a newer one on offer that was not skipped. Otherwise
    // the same page serves the first installation. The flag switches title, text, colours and
    // button label, and it alone brings up "Skip for now".
    const bool update = m->toolchain_ready && m->toolchain_update_available && !m->toolchain_update_skipped;
    title(update ? T("Toolchain update") : T("Build tools"), "wizard_title");
    char text[512];
    // The translated string is itself the format, so each translation must keep exactly one %s.
    // Text beyond the buffer is cut off, not overrun.
    std::snprintf(text, sizeof text,
                  update ? T("%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                             "install for this session, or install from an offline zip.")
                         : T("%s builds game sources on your machine. Install the portable cmake/clang pack "
                             "(cmake-clang-v1), or provide a matching zip for offline setup."),
                  game_title(m));
    dim_wrapped(text);
    ImGui::Dummy(ImVec2(0, 12));
    ImGui::TextUnformatted(T("1. Portable toolchain"));
    dim_wrapped(T("Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles "
                  "(no per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a "
                  "release asset from the repo below)."));
    // Shown when at least one version is known or an update is offered. A version that is not
    // known gets a placeholder, so with only an installed version the line still has both halves.
    if (update || m->toolchain_installed_version[0] || m->toolchain_latest_version[0]) {
        ImGui::Dummy(ImVec2(0, 4));
        char v[160];
        std::snprintf(v, sizeof v, "Installed: %s   Latest: %s",
                      m->toolchain_installed_version[0] ? m->toolchain_installed_version : "\xE2\x80\x94",
                      m->toolchain_latest_version[0] ? m->toolchain_latest_version : "\xE2\x80\x94");
        ui_text_role(update ? "warning" : "good", update ? th.warning : th.good, v);
    }
    ImGui::Dummy(ImVec2(0, 4));
    ui_text_role("dim_text", th.dim_text, T("Source / manual download:"));
    ImGui::SameLine();
    link("dremsol-toolchains", m->toolchain_repo_url, "tc_repo");
    ImGui::Dummy(ImVec2(0, 6));
    const char *cb = update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc";
    // The checkbox returns true in the frame it changes, and the second test then reads the new
    // value. Ticking it clears the last error, which may have come from the zip route; unticking
    // leaves the error on screen.
    if (ui_checkbox(T(cb), &m->toolchain_auto_download) && m->toolchain_auto_download)
        m->setup_error[0] = '\0';
    if (!m->toolchain_auto_download) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::TextUnformatted(T("Toolchain zip"));
        dim_wrapped(T("Select a cmake-clang-v1-*.zip asset from the dremsol-toolchains releases."));
        link(T("Open dremsol-toolchains releases"), m->toolchain_releases_url, "tc_releases");
        ImGui::Dummy(ImVec2(0, 4));
        badge(m->toolchain_zip[0] != 0);
        path_text(m->toolchain_zip[0] ? m->toolchain_zip : T("(none selected)"), 320.0f, m->toolchain_zip[0] != 0,
                  "tc_zip_path");
        ImGui::SameLine();
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
        if (ui_button(T("Browse zip\xE2\x80\xA6##tc"), ImVec2(128, 32))) {
            // The picker is asked for in embedded form: draw_setup_wizard_modal then shows it
            // inside the wizard's own popup in place of the page, and the page comes back once the
            // picker is closed.
            PickRequest r;
            r.title = T("Select cmake-clang-v1 toolchain zip");
            r.patterns = {"*.zip"};
            r.filter_label = T("Toolchain zip archives");
            r.start_path = m->toolchain_zip;
            r.embed = true;
            // The callback holds the model's address and may run after this page has returned, so
            // the model must outlive the picker. A null path leaves the earlier zip and any error
            // as they were.
            r.on_pick = [m](const char *path) {
                if (!path)
                    return;
                launcher_copy_text(m->toolchain_zip, sizeof m->toolchain_zip, path);
                m->setup_error[0] = '\0';
            };
            ui_pick(m, std::move(r));
        }
        ImGui::PopStyleVar();
    }
    messages(m);
    ImGui::Dummy(ImVec2(0, 14));
    // Read once and used for both the button and its tooltip, so the two agree within the frame
    // even if the click changes the model.
    const bool can = launcher_model_can_advance_toolchain(m);
    if (ui_button(update ? T("Update##tc_next") : T("Next##tc_next"), ImVec2(140, 34), can)) {
        launcher_model_start_ensure_toolchain(m);
        // If the start left no job running, the page simply carries on. If one is running, the
        // popup has already been ended and nothing more may be drawn here.
        if (switched_to_progress(m, th))
            return false;
    }
    if (!can)
        hover("tc_next", T("Enable automatic download or select a toolchain zip"));
    if (update) {
        ImGui::SameLine();
        if (ui_button(T("Skip for now##tc_skip"), ImVec2(140, 34)))
            launcher_model_skip_toolchain_update(m);
        hover("tc_skip", T("Keep the installed toolchain for this session."));
    }
    ImGui::SameLine();
    quit_button(m);
    return true;
}

// Class 1 treats its BIOS as optional and class 2 requires one; classes 3 and 0 share the general
// wording. The literals stay untranslated in these tables and go through T where they are used.
void bios_section(LauncherModel *m, const LauncherTheme &th, int cls)
{
    const char *heading = cls == 1 ? "1. PlayStation BIOS (optional)" : cls == 2 ? "1. GBA BIOS (required)" : "1. BIOS";
    const char *hint = cls == 1 ? "Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly "
                                  "512 KB)."
                       : cls == 2 ? "Select your own gba_bios.bin dump (16 KB). Setup packages do not ship a "
                                    "redistributable GBA BIOS."
                                  : "Browse for a BIOS image required by this console.";
    const char *none = cls == 1 ? "OpenBIOS" : "(none selected)";
    const char *picker = cls == 1   ? "Select PlayStation BIOS (SCPH1001.BIN)"
                         : cls == 2 ? "Select GBA BIOS (gba_bios.bin)"
                                    : "Select BIOS file";
    ImGui::TextUnformatted(T(heading));
    dim_wrapped(T(hint));
    const bool set = m->settings.bios_path[0] != 0;
    // The badge follows the model's verdict and not whether a path is set. The two can differ: a
    // chosen file may be unusable, and having no path may still be fine.
    badge(m->bios_usable != 0);
    path_text(set ? m->settings.bios_path : T(none), 300.0f, set, "setup_bios_path");
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    if (ui_button(T("Browse BIOS##setup"), ImVec2(120, 32)))
        request_bios_picker(m, T(picker), true);
    // Only class 1 has a bundled BIOS to fall back on. The button is enabled while a path is set,
    // and the tooltip says which of the two states applies.
    if (cls == 1) {
        ImGui::SameLine();
        if (ui_button(T("Use OpenBIOS##setup"), ImVec2(128, 32), set))
            launcher_model_request_bios_path(m, "");
        hover("setup", set ? T("Switch to bundled OpenBIOS (no rebuild).") : T("OpenBIOS is already selected."));
    }
    ImGui::PopStyleVar();
    if (m->bios_status[0]) {
        // Either flag is enough for the warning colour: a BIOS that needs a preparation step is
        // marked like one with a problem. The same choice is repeated in the mark, so keep both in
        // step.
        const bool warn = m->bios_warning || m->bios_needs_prepare;
        ui_text_wrapped_role(warn ? th.warning : th.dim_text, m->bios_status);
        launcher_widget_mark((std::string(m->bios_status) + "##setup_bios_status").c_str(), true,
                             warn ? "warning" : "dim_text");
    }
    ImGui::Dummy(ImVec2(0, 12));
}

// Used by media_page for sets of two or more discs. Each row is filled on its own, and the search
// button below can fill the rest once one disc is known.
void roster_section(LauncherModel *m, const LauncherTheme &th, int section)
{
    const int n = launcher_model_disc_count(m);
    char text[256];
    std::snprintf(text, sizeof text, "%d. Disc images (%d)", section, n);
    ImGui::TextUnformatted(text);
    const int ready = launcher_model_discs_ready_count(m);
    std::snprintf(text, sizeof text, "%d of %d located", ready, n);
    ImGui::AlignTextToFramePadding();
    // Stays in the warning colour until the last disc is found: with 4 discs and 3 ready it reads
    // "3 of 4 located" as a warning, and turns good at 4 of 4.
    ui_text_role(ready < n ? "warning" : "good", ready < n ? th.warning : th.good, text);
    ImGui::SameLine();
    ImGui::TextColored(launcher_col(th.dim_text), "%s", T("- all discs are required."));
    ImGui::SameLine();
    ImGui::TextColored(launcher_col(th.dim_text), "(?)");
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(32.0f * ImGui::GetFontSize());
        ImGui::TextUnformatted(T("korvantel games require a .cue + .bin dump of the disc, a .chd compressed dump, or "
                                 "an official re-release image (.car)."));
        ImGui::TextUnformatted(T("A single-track .bin or .iso cannot be converted to multitrack; Redump-style dumps "
                                 "are the usual source, and redumper makes one from the original disc."));
        ImGui::TextUnformatted(T("Always point Generate at the .cue when one exists."));
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    const ImGuiStyle &st = ImGui::GetStyle();
    // The box is made exactly tall enough for n rows plus its padding and has no scrollbar. A row
    // taller than one framed line would push the last rows out of sight, so change this formula
    // along with the row layout.
    ImGui::BeginChild("##setup_discs", ImVec2(0, 2.0f * st.WindowPadding.y + n * ImGui::GetFrameHeightWithSpacing()),
                      true, ImGuiWindowFlags_NoScrollbar);
    for (int i = 0; i < n; ++i) {
        // Gives each row its own ID scope, so equal widgets in different rows don't collide. It
        // needs the PopID at the end of the loop body on every path, so don't leave the body
        // early.
        ImGui::PushID(i);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(launcher_model_disc_label(m, i));
        ImGui::SameLine(72.0f);
        // Room for the name: what remains of the line after the label column, less 88 for the
        // Browse button and 12 for a gap. With 400 left, the name gets 300.
        const float col = ImGui::GetContentRegionAvail().x - 88.0f - 12.0f;
        const std::string id = "setup_disc_" + std::to_string(i);
        char shown[260];
        // Three cases in falling order: a located disc shows its path, a missing one with a known
        // file name shows that name dimmed as a hint, and otherwise a plain placeholder is shown.
        // Text that had to be shortened appears in full in the tooltip.
        if (launcher_model_disc_ready(m, i)) {
            elide_left(launcher_model_disc_path(m, i), col, shown, sizeof shown);
            ImGui::TextUnformatted(shown);
            launcher_widget_mark((std::string(shown) + "##" + id).c_str(), true, "text");
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", launcher_model_disc_path(m, i));
        } else if (launcher_model_disc_suggested_name(m, i)[0]) {
            elide_left(launcher_model_disc_suggested_name(m, i), col, shown, sizeof shown);
            ImGui::TextColored(launcher_col(th.dim_text), "%s", shown);
            launcher_widget_mark((std::string(shown) + "##" + id).c_str(), true, "dim_text");
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("Look for a file named:\n%s", launcher_model_disc_suggested_name(m, i));
        } else {
            ImGui::TextColored(launcher_col(th.dim_text), "%s", T("(not selected)"));
            launcher_widget_mark((std::string(T("(not selected)")) + "##" + id).c_str(), true, "dim_text");
        }
        ImGui::SameLine();
        // Pushes the button to the right edge: with 130 left after the text the cursor moves 42,
        // leaving exactly the button's 88. If there is less room than that, the button just
        // follows the text.
        const float room = ImGui::GetContentRegionAvail().x;
        if (room > 88.0f)
            ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room - 88.0f);
        if (ui_button((std::string(T("Browse")) + "##" + id + "_browse").c_str(), ImVec2(88, 0))) {
            char t[96];
            std::snprintf(t, sizeof t, "Select %s (.cue/.bin/.car/.chd)", launcher_model_disc_label(m, i));
            PickRequest r = rom_pick_request(m, t, kDiscPatterns, 6, "Disc image (.cue .bin .img .iso .car .chd)", true);
            // The row index is captured by value, because the loop has long ended when a file is
            // picked. A null path leaves the row unchanged.
            r.on_pick = [m, i](const char *path) {
                if (path)
                    launcher_model_set_disc_path(m, i, path);
            };
            ui_pick(m, std::move(r));
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    // The search starts from a disc already located, so it needs at least one, and it is pointless
    // once none is missing. For a set of 4 the button is enabled at 1, 2 or 3 ready.
    const bool can_find = ready >= 1 && ready < n;
    if (ui_button(T("Find other discs"), ImVec2(150, 28), can_find)) {
        // The outcome replaces the previous status. media_page draws the messages after this
        // section, so it shows in the same frame. `ready` was counted before the search, so the
        // line above catches up in the next frame.
        const int found = launcher_model_autofill_sibling_discs(m);
        if (found > 0)
            std::snprintf(m->setup_status, sizeof m->setup_status, "Located %d more disc image(s).", found);
        else
            std::snprintf(m->setup_status, sizeof m->setup_status, "%s",
                          "No sibling disc images found next to the one you picked -- browse for them.");
    }
    // Covers only the case with no disc yet; when the set is complete the button is disabled
    // without a tooltip.
    if (ready == 0)
        hover("find_discs", T("Pick one disc first, then this looks for the rest."));
}

// The counterpart of roster_section for a game with one file. `cls` chooses the advice and the
// picker title, while disc_profile decides separately whether the disc checks take part.
void single_section(LauncherModel *m, const LauncherTheme &th, int section, int cls)
{
    char text[256];
    std::snprintf(text, sizeof text, "%d. %s image", section, noun(m));
    ImGui::TextUnformatted(text);
    if (cls == 1) {
        dim_wrapped(T("NOTE: korvantel games require a .cue + .bin dump of the disc, a .chd compressed dump, or an "
                      "official re-release image (.car). The number of tracks this project requires matters, and "
                      "multitrack discs are often Redump-formatted dumps; you can make one from the original disc "
                      "with redumper. A single-track .bin or .iso cannot be converted to multitrack."));
        link(T("Open redumper"), m->redumper_url, "redumper");
    } else {
        ui_text_role("dim_text", th.dim_text,
                     cls == 2   ? T("Select your verified Game Boy Advance ROM (.gba).")
                     : cls == 3 ? T("Select your Super Nintendo ROM (.sfc / .smc).")
                                : T("Select your game ROM file."));
    }
    // A readable file is enough for a game that isn't on disc. For a disc the verdict must also be
    // something other than 0 or 3, so a file can be chosen and readable and still show "Needed".
    const bool needed = !file_readable(m) || (disc_profile(m) && (m->disc_verdict == 0 || m->disc_verdict == 3));
    badge(!needed);
    path_text(m->game_file_chosen ? m->game_file_path : T("(none selected)"), 360.0f, true, "setup_game_path");
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    char label[48];
    std::snprintf(label, sizeof label, "Browse %s##setup", noun(m));
    if (ui_button(label, ImVec2(128, 32))) {
        char t[96];
        if (cls == 1)
            std::snprintf(t, sizeof t, "Select %s (.cue/.bin/.car/.chd)", noun(m));
        else
            std::snprintf(t, sizeof t, "Select %s", noun(m));
        // Patterns set on the model come first, then those of the profile. If neither has any, the
        // picker is called with null patterns, a count of 0 and no description. The three values
        // always come from the same source.
        const char *const *patterns = nullptr;
        int count = 0;
        const char *desc = nullptr;
        if (m->game_media_patterns && m->game_media_pattern_count > 0) {
            patterns = m->game_media_patterns;
            count = m->game_media_pattern_count;
            desc = m->game_media_picker_label;
        } else if (m->profile && m->profile->media_patterns) {
            patterns = m->profile->media_patterns;
            count = m->profile->media_pattern_count;
            desc = m->profile->media_picker_label;
        }
        request_rom_picker(m, t, patterns, count, desc, true);
    }
    ImGui::PopStyleVar();
    if (disc_profile(m))
        draw_verdict_block(m, th, ImGui::GetContentRegionAvail().x);
    if (cls == 1 && m->game_file_chosen) {
        // A dot counts as the start of an extension only after the last slash: in
        // "/games/v1.bin/disc" the last dot belongs to a folder, so there is no warning, while
        // "/games/Track.BIN" gets one because case is ignored. This is only advice; it does not
        // disable any button.
        const char *dot = std::strrchr(m->game_file_path, '.');
        const char *slash = std::strrchr(m->game_file_path, '/');
        if (dot && (!slash || dot > slash) && (strcasecmp(dot, ".bin") == 0 || strcasecmp(dot, ".img") == 0)) {
            std::snprintf(text, sizeof text,
                          "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                          "discs are handled correctly.",
                          dot);
            ui_text_wrapped_role(th.warning, text);
            launcher_widget_mark((std::string(text) + "##track_image_warning").c_str(), true, "warning");
        }
    }
}

// Steps 21 to 47; false when the dialog was replaced by the progress dialog.
bool media_page(LauncherModel *m, const LauncherTheme &th)
{
    // May be null. Everything below that reads `gi` sits under H, which is false without it, so
    // keep any new use behind that test too.
    const RecompLauncherCGameInfo *gi = m->game_info;
    const int cls = console_class(m);
    // C means the build is ready and the user only confirms the files; G means the chosen BIOS
    // calls for preparation or a rebuild; H means the game offers a generate step.
    const bool C = launcher_model_setup_media_confirm_only(m);
    const bool G = launcher_model_setup_needs_bios_regen(m);
    const bool H = gi && (gi->prepare_disc || gi->setup_generate);
    // The rebuild buttons appear in the bottom row only when the page has no generate section to
    // do the job, which is the case if C holds or H doesn't. With G and H but not C, the section
    // above does the work and the bottom row keeps its usual confirm button.
    const bool regen_buttons = G && (C || !H);
    char text[512];
    // A BIOS mismatch takes precedence over the confirm-only text, so with G and C both true the
    // page opens with the rebuild heading.
    if (G) {
        if (launcher_model_bios_prepare_available(m)) {
            title(T(launcher_model_bios_prepare_title(m)), "wizard_title");
            dim_wrapped(T(launcher_model_bios_prepare_note(m)), "wizard_note");
        } else {
            title(T("Rebuild required for this BIOS"), "wizard_title");
            std::snprintf(text, sizeof text,
                          T("%s was built against a different BIOS. Keep your selection below and choose Generate & "
                            "rebuild to compile this one in (you need a disc image for that), or switch back to "
                            "OpenBIOS to play now."),
                          game_title(m));
            dim_wrapped(text, "wizard_note");
        }
    } else if (C) {
        if (m->bios_choice_offered)
            std::snprintf(text, sizeof text, "Confirm BIOS and %s", noun(m));
        else
            std::snprintf(text, sizeof text, "Confirm %s", noun(m));
        // `text` is shared by headings and paragraphs, so the heading has to be drawn before the
        // next snprintf overwrites it.
        title(text, "wizard_title");
        if (cls == 1 && m->bios_choice_offered)
            std::snprintf(text, sizeof text,
                          T("This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                            "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS "
                            "picks were cleared from settings."),
                          game_title(m));
        else if (m->bios_choice_offered)
            std::snprintf(text, sizeof text,
                          T("This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 "
                            "previous picks were cleared from settings."),
                          noun(m));
        else
            std::snprintf(text, sizeof text,
                          T("This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick "
                            "was cleared from settings."),
                          noun(m));
        dim_wrapped(text, "wizard_note");
    } else {
        title(T("Setup required"), "wizard_title");
        // Takes out the games without a BIOS choice first, so the branches for classes 1, 2 and 0
        // may speak of a BIOS. Class 3 passes this test either way and gets its own text, which
        // names none. For example, class 2 without a BIOS choice gets the general wording here.
        if (!m->bios_choice_offered && cls != 3)
            std::snprintf(text, sizeof text,
                          T("%s needs a playable %s before you can launch. Pick your file below (you must legally own "
                            "this dump)."),
                          game_title(m), noun(m));
        else if (cls == 1)
            std::snprintf(text, sizeof text, T("%s needs a %s to launch. You must legally own the dumps."),
                          game_title(m), noun(m));
        else if (cls == 2)
            std::snprintf(text, sizeof text,
                          T("%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both "
                            "below (you must legally own these dumps)."),
                          game_title(m), noun(m));
        else if (cls == 3)
            std::snprintf(text, sizeof text,
                          T("%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you "
                            "must legally own this dump)."),
                          game_title(m), noun(m));
        else
            std::snprintf(text, sizeof text,
                          T("%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must "
                            "legally own these dumps)."),
                          game_title(m), noun(m));
        dim_wrapped(text, "wizard_note");
    }
    ImGui::Dummy(ImVec2(0, 10));

    // The headings are numbered by what is shown: with a BIOS section the media section is 2 and
    // the generate step 3, without one they are 1 and 2. The step number further down is worked
    // out separately and must follow the same rule.
    int section = 1;
    if (m->bios_choice_offered) {
        bios_section(m, th, cls);
        section = 2;
    }
    // A count of 0 or 1 goes to the single-file section, so a game that lists no discs still gets
    // a file row.
    if (launcher_model_disc_count(m) >= 2)
        roster_section(m, th, section);
    else
        single_section(m, th, section, cls);

    if (!C && H) {
        ImGui::Dummy(ImVec2(0, 12));
        const int step = m->bios_choice_offered ? 3 : 2;
        const char *step_title = gi->setup_step_title;
        if (step_title && step_title[0])
            std::snprintf(text, sizeof text, "%d. %s", step, step_title);
        else
            std::snprintf(text, sizeof text, cls == 1 ? "%d. Generate from disc" : "%d. Convert raw dump (optional)",
                          step);
        ImGui::TextUnformatted(text);
        const char *note = gi->setup_step_note;
        dim_wrapped(note && note[0] ? note
                    : cls == 1 ? T("Uses the selected disc image (.cue + track .bin files, a single-file .bin/.car, or a .chd) "
                                   "with the local SDK, then verifies digests against the game identity. Always point "
                                   "Generate at the .cue when one exists.")
                               : T("If your disc image is a raw dump that this game cannot boot directly, convert it "
                                   "here. Output is written next to the game."));
        const char *label = gi->setup_generate_label;
        // The game's own label wins. Next comes the rebuild wording, which needs both the flag and
        // a rebuild hook, and only then the wording by class. The ID suffix is added after
        // translation, so it stays out of the lookup.
        std::string button = label && label[0] ? label
                             : gi->setup_generate_rebuilds && gi->setup_rebuild ? "Generate & rebuild\xE2\x80\xA6"
                             : cls == 1 ? "Prepare disc\xE2\x80\xA6"
                                        : "Convert raw dump\xE2\x80\xA6";
        button = std::string(T(button.c_str())) + "##setup_generate";
        // Two ways to feed the job: the file already chosen above, in which case the button waits
        // until that file is readable, or a separate picker opened here. In the second case the
        // button needs no earlier choice.
        if (gi->setup_generate_uses_file) {
            const bool ok = file_readable(m);
            if (ui_button(button.c_str(), ImVec2(240, 32), ok))
                launcher_model_start_prepare_disc(m, m->game_file_path);
            if (!ok) {
                std::snprintf(text, sizeof text, "Select a verified %s first", noun(m));
                hover("setup_generate", text);
            }
        } else if (ui_button(button.c_str(), ImVec2(240, 32))) {
            PickRequest r;
            r.embed = true;
            if (cls == 1) {
                r.title = "Select disc (.cue/.bin/.car)";
                r.patterns = {"*.cue", "*.bin", "*.car"};
                r.filter_label = "PlayStation disc (.cue/.bin/.car)";
            } else {
                r.title = "Select raw disc dump to convert";
                r.patterns = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
                r.filter_label = "Disc dump";
            }
            // The job begins when the file is picked, which may be in a later frame.
            // draw_setup_wizard_modal then finds the job running and shows the progress dialog in
            // place of this page.
            r.on_pick = [m](const char *path) {
                if (path)
                    launcher_model_start_prepare_disc(m, path);
            };
            ui_pick(m, std::move(r));
        }
        // No job was running when this page began, since the caller returns early otherwise, so a
        // busy state here means that the step just drawn started one.
        if (switched_to_progress(m, th))
            return false;
    }

    messages(m);
    // The program's own BIOS is missing: nothing here can mend it and the
    // game cannot start, so the page says so (PLAY reopens this page).
    if (!m->bios_choice_offered && launcher_model_bios_missing(m)) {
        ImGui::Dummy(ImVec2(0, 6));
        ui_text_wrapped_role(g_th->warning, T("Cannot play: no usable BIOS"));
        launcher_widget_mark((std::string(T("Cannot play: no usable BIOS")) + "##wizard_bios_required").c_str(), true,
                             "warning");
        if (m->bios_status[0]) {
            ui_text_wrapped_role(g_th->dim_text, m->bios_status);
            launcher_widget_mark((std::string(m->bios_status) + "##wizard_bios_status").c_str(), true, "dim_text");
        }
    }
    ImGui::Dummy(ImVec2(0, 14));
    // Remembers whether Back was drawn. SameLine is called only then; without Back it would pull
    // the first button up beside the text or spacer above.
    bool row = false;
    if (m->toolchain_applies) {
        if (ui_button(T("Back##wizard_back"), ImVec2(100, 34))) {
            // Clearing the passed flag makes the next frame draw the toolchain page, and clearing
            // the skip lets a declined update be offered again. Both messages are emptied so that
            // they don't carry over to that page. The rest of this page is still drawn in this
            // frame.
            m->toolchain_passed = 0;
            m->toolchain_update_skipped = 0;
            m->setup_status[0] = m->setup_error[0] = '\0';
        }
        row = true;
    }
    // The bottom row has three forms: rebuild buttons, no button of its own while sources are
    // missing, or the confirm button. Each one leaves the cursor so that Quit follows on the same
    // line if anything was drawn before it.
    if (regen_buttons) {
        if (row)
            ImGui::SameLine();
        // Null means the rebuild may start. Otherwise the string is the reason, used both to
        // disable the button and as its tooltip.
        const char *blocker = launcher_model_setup_bios_regen_blocker(m);
        const std::string l = std::string(launcher_model_bios_prepare_available(m)
                                              ? T(launcher_model_bios_prepare_button(m))
                                              : T("Generate & rebuild")) +
                              "##setup_regen";
        if (ui_button(l.c_str(), ImVec2(220, 34), blocker == nullptr)) {
            launcher_model_setup_start_bios_regen(m);
            if (switched_to_progress(m, th))
                return false;
        }
        if (blocker)
            hover("setup_regen", T(blocker));
        ImGui::SameLine();
        if (ui_button(T("Use OpenBIOS##setup_regen_openbios"), ImVec2(130, 34)))
            launcher_model_request_bios_path(m, "");
        hover("setup_regen_openbios", T("Play now with the bundled OpenBIOS (no rebuild)."));
        ImGui::SameLine();
    } else if (m->sources_missing) {
        // There is no confirm button in this form: setup finishes by itself in the first frame in
        // which the model allows it. A relaunch that has already been requested holds this back,
        // so finishing doesn't get in ahead of it.
        if (launcher_model_can_finish_setup(m) && m->action != LAUNCHER_ACTION_RELAUNCH) {
            launcher_model_finish_setup(m);
            ImGui::CloseCurrentPopup();
        }
        if (row)
            ImGui::SameLine();
    } else {
        if (row)
            ImGui::SameLine();
        if (C)
            std::snprintf(text, 64, m->bios_choice_offered ? "Confirm BIOS and %s" : "Confirm %s", noun(m));
        else
            std::snprintf(text, sizeof text, "%s", T("Continue to launcher"));
        const bool can = launcher_model_can_finish_setup(m);
        if (ui_button((std::string(text) + "##setup_confirm").c_str(), ImVec2(220, 34), can)) {
            // Closing only marks the popup; the frame is still drawn to its end and the caller
            // still ends the popup, hence the true return. If setup_wizard_open were still set in
            // the next frame, the popup would be opened again.
            launcher_model_finish_setup(m);
            ImGui::CloseCurrentPopup();
        }
        if (!can) {
            // The first reason that applies is shown, starting with the missing file, since the
            // later checks mean little without one. `need` is declared out here because `why` may
            // point to it until the tooltip is drawn. If no case matches, the button stays
            // disabled without a tooltip.
            const char *why = nullptr;
            char need[96];
            if (!m->game_file_chosen || !m->game_file_path[0]) {
                std::snprintf(need, sizeof need, "Select a %s first", noun(m));
                why = need;
            } else if (m->job_busy) {
                why = "Wait for the current job to finish";
            } else if (m->bios_choice_offered && m->bios_needs_prepare) {
                why = launcher_model_bios_prepare_available(m)
                          ? "Prepare this BIOS first, or switch to OpenBIOS"
                          : "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
            } else if (m->bios_choice_offered && !m->bios_usable) {
                // The track layout matters here only for netplay on a disc game; in other cases it
                // is not given as a reason.
                why = "BIOS check required";
            } else if (m->netplay && disc_profile(m) && !m->disc_track_layout_ok) {
                why = "Disc mount / track layout not accepted";
            }
            if (why)
                hover("setup_confirm", T(why));
        }
        ImGui::SameLine();
    }
    quit_button(m);
    // True tells the caller that the popup is still begun and must be ended there.
    return true;
}

}  // namespace

// Called once per frame. The order matters: take in the job's progress, give way to the progress
// dialog while a job runs, and only then draw the wizard with the file browser, the toolchain page
// or the media page inside it.
void draw_setup_wizard_modal(LauncherModel *m, const LauncherTheme &th)
{
    // A job started from a BIOS dialog needs the poll even without a wizard.
    if (!m->job_busy && !(m->setup_offered && m->setup_wizard_open))
        return;
    // Comes before the next test of job_busy, so that a job found finished here gives the screen
    // back to the wizard in this same frame.
    launcher_model_poll_prepare_disc(m);
    if (m->job_busy) {
        draw_setup_progress_modal(m, th);
        return;
    }
    // Reached without a wizard when a job started elsewhere has just ended; there is nothing left
    // to draw then.
    if (!m->setup_wizard_open)
        return;
    const char *id = "First-run setup";
    // Opened only when not already open, since this runs each frame. OpenPopup, IsPopupOpen and
    // BeginPopupModal must all use the same string at the same ID level, or the modal never
    // appears.
    if (!ImGui::IsPopupOpen(id))
        ImGui::OpenPopup(id);
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the window's middle, not its corner, on the centre point. It is set
    // each frame, so the dialog stays centred when its height or the main window changes.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    const bool browser = g_picker.open && g_picker.embedded;
    ImGui::SetNextWindowSize(ImVec2(browser ? 720.0f : 640.0f, 0.0f), ImGuiCond_Always);
    // The height follows the content but is capped at 92% of the work area: 920 on a height of
    // 1000. The width is 640, or 720 for the file browser, so the lower bound of 520 doesn't come
    // into play with these values.
    ImGui::SetNextWindowSizeConstraints(ImVec2(520.0f, 0.0f), ImVec2(FLT_MAX, 0.92f * vp->WorkSize.y));
    // ImGui requires EndPopup only when this returns true, so the early return must not call it.
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize))
        return;
    launcher_widget_mark("##setup_wizard", true, "region");
    // The browser takes the place of the page inside the same popup, so no second modal is stacked
    // on the wizard. This path has to end the popup itself.
    if (browser) {
        draw_builtin_rom_picker_contents(m, th, false);
        ImGui::EndPopup();
        return;
    }
    // The toolchain page comes first wherever a toolchain applies, until it is marked as passed.
    // The Back button on the media page clears that mark.
    const bool drawn = m->toolchain_applies && !m->toolchain_passed ? toolchain_page(m, th) : media_page(m, th);
    // False means that switched_to_progress has already ended this popup; a second EndPopup would
    // break ImGui's pairing of begin and end calls.
    if (!drawn)
        return;
    ImGui::EndPopup();
}
