// The Mods view's "Installed packages" page: install from a package file,
// search, the package list and the detail pane (author links, source,
// licence, version rollback, removal and, on providers without feature
// operations, the package switch and options); the pieces both Mods pages
// share; and the list of packages that failed to load.
#include <imgui.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher/launcher_mod_rules.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_mod_editors.h"
#include "launcher/ui/launcher_mods_internal.h"
#include "launcher/ui/launcher_picker.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace {

// Draws the Installed packages page from the provider's callbacks, which are asked again on each
// draw rather than cached. draw_mod_packages draws the install button, the search box and the
// filtered list, then hands the selected provider index to draw_detail. Control flows back through
// LauncherModel: clicks change mod_selected_package, and actions leave their result in
// mod_message, which the top line shows. A provider with feature operations gets no package switch
// or options here. The link, text and message helpers after the namespace serve both Mods pages,
// and the load failure list reads its own static source.
const char *T(const char *s) { return launcher_i18n_text(s); }

// Set by launcher_mods_set_load_failures and read at each draw. The empty initial value has no
// callbacks, so nothing is drawn until a source is set.
ModLoadFailureSource s_load_failures = {};

// False means the provider gave no package for this index. The index is passed on unchecked, so
// callers must test the result before they use the package.
bool fetch_package(const RecompLauncherCModProvider *p, int index, RecompLauncherCModPackage *out)
{
    // Cleared first, so a field the provider does not fill reads as empty text or zero; the
    // drawing code tests text by its first character.
    std::memset(out, 0, sizeof *out);
    return p->package_get(p->context, index, out) != 0;
}

// Text cut to at most `max` bytes.
std::string cut(std::string s, size_t max)
{
    if (s.size() > max)
        s.resize(max);
    return s;
}

// Draws the options that pass the search, with a heading where the group changes. The same search
// text filters the package list and these options.
void draw_package_options(LauncherModel *m, const RecompLauncherCModPackage &pkg, const LauncherTheme &th)
{
    const RecompLauncherCModProvider *p = m->mod_provider;
    std::string group;
    RecompLauncherCModOption o;
    for (int i = 0; i < pkg.option_count; ++i) {
        std::memset(&o, 0, sizeof o);
        if (!p->option_get || !p->option_get(p->context, pkg.id, i, &o))
            continue;
        if (m->mod_search[0]) {
            // The search rule takes a package, so a copy is made to carry the option's texts. An
            // option "Widescreen" described as "Wider view" in group "Video" is matched with the
            // name "Widescreen" and the description "Wider view Video". The copy's other fields
            // keep the package's values.
            RecompLauncherCModPackage probe = pkg;
            launcher_copy_text(probe.name, sizeof probe.name, o.label);
            const std::string d = std::string(o.description) + " " + o.group;
            launcher_copy_text(probe.description, sizeof probe.description, d.c_str());
            if (!mod_text_matches(m->mod_search, probe))
                continue;
        }
        // Compared with the last option drawn, after the filter, so a group whose options are all
        // filtered out gets no heading. Options of one group must be adjacent, or its heading is
        // repeated.
        if (group != o.group) {
            group = o.group;
            ImGui::Spacing();
            ui_text_role("accent", th.accent, o.group[0] ? o.group : T("General"));
            ImGui::Separator();
        }
        draw_mod_package_option(m, pkg, o);
    }
}

// Whether it drew anything (a package with one version has no selector).
bool draw_version_selector(LauncherModel *m, const RecompLauncherCModPackage &pkg)
{
    const RecompLauncherCModProvider *p = m->mod_provider;
    // All three callbacks are needed to list and switch versions. The false result also tells
    // draw_detail that no control was put on the line for the Remove button to follow.
    if (!p->version_count || !p->version_get || !p->select || p->version_count(p->context, pkg.id) <= 1)
        return false;
    const int n = p->version_count(p->context, pkg.id);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(170);
    const bool open = ImGui::BeginCombo("##mod_version", pkg.version);
    launcher_widget_mark((std::string(pkg.version) + "##mod_version").c_str(), true, "control");
    if (open) {
        RecompLauncherCModVersion v;
        for (int i = 0; i < n; ++i) {
            std::memset(&v, 0, sizeof v);
            if (!p->version_get(p->context, pkg.id, i, &v))
                continue;
            ImGui::PushID(i);
            // The select callback runs only on a click, because of the short circuit, and a zero
            // answer from it is reported as a failure.
            if (ImGui::Selectable(v.version, v.selected != 0) && !p->select(p->context, pkg.id, v.version))
                mods_report_failure(m);
            launcher_widget_mark((std::string(v.version) + "##mod_version_" + std::to_string(i)).c_str(), true,
                                 "control");
            if (v.selected)
                ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T("Select an installed version (rollback)"));
    return true;
}

// After a version went: the selection stays on the package while a version
// of it is left (the list shows that one in the same frame), and the
// message says what was removed and what is in use now.
void after_remove(LauncherModel *m, const RecompLauncherCModPackage &removed)
{
    // The removed package is the copy fetched before the removal, so its name and version can
    // still be put in the message.
    const RecompLauncherCModProvider *p = m->mod_provider;
    const char *name = removed.name[0] ? removed.name : removed.id;
    // Must come before the fetch below, which reads the package the new selection points to.
    m->mod_selected_package = mod_selection_after_remove(p, removed.id, m->mod_selected_package);
    RecompLauncherCModPackage now;
    // The same id means another version of the package is left. Removing 1.2 of a package that
    // still has 1.1 ends in "1.1 is selected now."; a different id, or no package at all, gives
    // the short message.
    if (fetch_package(p, m->mod_selected_package, &now) && std::strcmp(now.id, removed.id) == 0)
        std::snprintf(m->mod_message, sizeof m->mod_message, T("Removed %s %s; %s is selected now."), name,
                      removed.version, now.version);
    else
        std::snprintf(m->mod_message, sizeof m->mod_message, T("Removed %s %s."), name, removed.version);
}

// Beside the controls of the package's line when there are any, else at the
// start of a line of its own.
void draw_remove(LauncherModel *m, const RecompLauncherCModPackage &pkg, bool beside)
{
    const RecompLauncherCModProvider *p = m->mod_provider;
    // One string opens the popup and begins it: ImGui finds a popup by its name, so both calls
    // must use the same text in the same ID scope.
    const char *title = "Remove mod package?";
    if (beside)
        ImGui::SameLine();
    if (ui_button((std::string(T("Remove")) + "##mod_remove").c_str(), ImVec2(0, 0)))
        ImGui::OpenPopup(title);
    // Called on each draw, not just after the click; it returns false while the dialog is closed.
    // EndPopup may be called only when it returned true.
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420.0f);
    ImGui::Text(T("Remove %s %s from this installation?"), pkg.name, pkg.version);
    ImGui::PopTextWrapPos();
    if (ui_button((std::string(T("Cancel")) + "##mod_remove_cancel").c_str(), ImVec2(110, 0)))
        ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ui_button((std::string(T("Remove")) + "##mod_remove_confirm").c_str(), ImVec2(110, 0))) {
        // A provider without a remove callback takes the failure branch. The dialog closes either
        // way, and the message shows from the next frame, as the page's top line is already drawn
        // by now.
        if (p->remove && p->remove(p->context, pkg.id, pkg.version))
            after_remove(m, pkg);
        else
            mods_report_failure(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Takes its package afresh on each draw, so a version switch, an enable or a removal made here
// shows when the pane is next drawn.
void draw_detail(LauncherModel *m, const LauncherTheme &th, bool features)
{
    const RecompLauncherCModProvider *p = m->mod_provider;
    RecompLauncherCModPackage pkg;
    // The selection can point at nothing, or at a package that is not to be listed; both cases
    // show the hint instead of controls.
    if (!fetch_package(p, m->mod_selected_package, &pkg) || !launcher_mod_package_listed(p, &pkg)) {
        ui_text_role("dim_text", th.dim_text, T("Install or select a package to configure it."));
        return;
    }
    ui_text_role("accent_text", th.accent_text, pkg.name);
    ImGui::SameLine();
    ui_text_role("dim_text", th.dim_text, pkg.version);
    if (pkg.author[0])
        draw_linkified_mod_author(pkg.author, pkg.author_links, pkg.author_link_count, th);
    if (pkg.description[0])
        mods_text_wrapped("text", th.text, pkg.description);
    draw_mod_source_line(pkg.source_name, pkg.source_url, th);
    if (pkg.license[0])
        ui_text_role("dim_text", th.dim_text, (std::string(T("License: ")) + pkg.license).c_str());
    ImGui::Spacing();
    if (!features) {
        // A local copy for the checkbox. When the enable call fails or is absent, the next draw
        // reads the provider's state again, so the box does not keep a switch that was not made.
        bool on = pkg.enabled != 0;
        if (ImGui::Checkbox((std::string(T("Enabled")) + "##mod_package_enabled").c_str(), &on) &&
            !(p->enable && p->enable(p->context, pkg.id, on ? 1 : 0)))
            mods_report_failure(m);
        launcher_widget_mark((std::string(on ? "on" : "off") + "##mod_package_enabled").c_str(), true, "control");
    }
    const bool versions = draw_version_selector(m, pkg);
    // The checkbox or the version selector leaves a line to join. With feature operations and a
    // single version there is neither, so Remove starts its own line.
    if (pkg.removable)
        draw_remove(m, pkg, !features || versions);
    ImGui::Separator();
    if (!features && pkg.option_count > 0)
        draw_package_options(m, pkg, th);
}

}  // namespace

// ---- Shared by both pages.

void mods_report_failure(LauncherModel *m)
{
    // The provider is passed on as it is and can be null here, as the install pick calls this when
    // there is no provider.
    mod_provider_error_text(m->mod_provider, m->mod_message, sizeof m->mod_message);
}

// The text is looked up here, so callers pass the untranslated string.
void mods_message(LauncherModel *m, const char *text) { launcher_copy_text(m->mod_message, sizeof m->mod_message, T(text)); }

// The format is looked up first, so each translation of it must keep exactly one %s. A null
// argument is written as empty text.
void mods_message_with(LauncherModel *m, const char *format, const char *arg)
{
    std::snprintf(m->mod_message, sizeof m->mod_message, T(format), arg ? arg : "");
}

void mods_text(const char *role, const LauncherColor &colour, const char *text) { ui_text_role(role, colour, text); }

// The label is drawn first and then recorded under the role; a null text is recorded as empty.
void mods_text_wrapped(const char *role, const LauncherColor &colour, const char *text)
{
    ui_text_wrapped_role(colour, text);
    launcher_widget_mark((std::string(text ? text : "") + "##text").c_str(), true, role);
}

// Builds a link from plain text: the underline, hand cursor, tooltip and click all use the last
// ImGui item, so no other item may come between the text and these tests.
void draw_mod_link(const char *label, const char *url, const char *widget_id)
{
    // The current theme pointer may be null, in which case a fixed colour is used.
    const LauncherColor colour = g_th ? g_th->accent_text : launcher_rgb(0x80C0FF);
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(colour));
    ImGui::TextUnformatted(label);
    ImGui::PopStyleColor();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, launcher_col32(colour));
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", url);
    }
    if (ImGui::IsItemClicked()) {
        std::string error;
        launcher_mods_desktop_hooks().open_url(url, error);
    }
    launcher_widget_mark((std::string(label) + "##" + widget_id).c_str(), true, "link");
}

void draw_linkified_mod_author(const char *author, const RecompLauncherCModAuthorLink *links, int count,
                               const LauncherTheme &th)
{
    if (!author || !author[0])
        return;
    // Each piece is an item of its own, so horizontal spacing is set to zero to make them read as
    // one run of text. Vertical spacing is kept.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
    ui_text_role("dim_text", th.dim_text, T("by: "));
    for (const ModAuthorPiece &piece : mod_author_pieces(author, links, count)) {
        ImGui::SameLine();
        // A negative link marks plain text; otherwise it is the index into links, which also gives
        // the widget its id, such as "author_link_0".
        if (piece.link < 0)
            ui_text_role("dim_text", th.dim_text, piece.text.c_str());
        else
            draw_mod_link(piece.text.c_str(), links[piece.link].url, ("author_link_" + std::to_string(piece.link)).c_str());
    }
    ImGui::PopStyleVar();
}

void draw_mod_source_line(const char *source_name, const char *source_url, const LauncherTheme &th)
{
    // An empty address draws no line at all. Unlike the author text above, name and address are
    // read without a null test, so both must be valid strings.
    if (!source_url[0])
        return;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
    ui_text_role("dim_text", th.dim_text, T("Source: "));
    ImGui::SameLine();
    draw_mod_link(source_name[0] ? source_name : T("Project page"), source_url, "mod_source");
    ImGui::PopStyleVar();
}

void draw_mod_install_button(LauncherModel *m)
{
    const RecompLauncherCModProvider *p = m->mod_provider;
    // Used for the button label and the file filter: ".psxmod" gives "Install .psxmod" and the
    // pattern "*.psxmod".
    const std::string ext = p && p->archive_extension && p->archive_extension[0] ? p->archive_extension : ".psxmod";
    const std::string desc = p && p->archive_description && p->archive_description[0]
                                 ? p->archive_description
                                 : "Korvantel mod package (.psxmod)";
    char label[160];
    std::snprintf(label, sizeof label, T("Install %s"), ext.c_str());
    if (!ui_button((std::string(label) + "##mod_install").c_str(), ImVec2(0, 0)))
        return;
    PickRequest r;
    r.mode = PICK_OPEN_FILE;
    r.title = T("Install Mod Package");
    r.patterns = {"*" + ext};
    r.filter_label = desc;
    // The browser opens where packages are kept, the mods folder beside the
    // program (else the program folder), with no file named: never on the
    // game's own file.
    std::error_code ec;
    // The length is bounded by the array's size, so a directory that fills it without a terminator
    // is not read past its end.
    const std::string program_dir(m->exe_dir, strnlen(m->exe_dir, sizeof m->exe_dir));
    // Made absolute and normalised so that parent_path below gives the real program folder. With
    // "/opt/app" the browser starts in "/opt/app/mods", or in "/opt/app" when that is not a
    // directory. An empty program folder stands for the working directory. The error_code forms
    // report failures without throwing.
    const std::filesystem::path mods =
        std::filesystem::absolute(std::filesystem::path(program_dir.empty() ? "." : program_dir) / "mods", ec)
            .lexically_normal();
    r.start_path = std::filesystem::is_directory(mods, ec) ? mods.string() : mods.parent_path().string();
    // Keeps only the model pointer, so the model must outlive the pick, and reads the provider
    // again when a file is chosen. A null path means nothing was picked and leaves the message as
    // it was.
    r.on_pick = [m](const char *path) {
        if (!path)
            return;
        const RecompLauncherCModProvider *q = m->mod_provider;
        if (q && q->install && q->install(q->context, path))
            mods_message(m, "Package installed. Changes apply when you press PLAY.");
        else
            mods_report_failure(m);
    };
    ui_pick(m, std::move(r));
}

// ---- Load failures.

void launcher_mods_set_load_failures(const ModLoadFailureSource *source)
{
    // The struct is copied, so the caller's own may go away, but the context it points to must
    // stay valid while the page is drawn. Null clears the list.
    s_load_failures = source ? *source : ModLoadFailureSource{};
}

void draw_mod_load_failures(const LauncherTheme &th)
{
    const ModLoadFailureSource &s = s_load_failures;
    if (!s.count || !s.get)
        return;
    const int n = s.count(s.context);
    if (n <= 0)
        return;
    char title[128];
    // Both forms take the number: 1 gives "1 mod package could not be loaded", 3 gives "3 mod
    // packages could not be loaded".
    std::snprintf(title, sizeof title,
                  T(n == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded"), n);
    const bool open = ImGui::CollapsingHeader((std::string(title) + "##mod_load_failures").c_str(),
                                              ImGuiTreeNodeFlags_DefaultOpen);
    launcher_widget_mark((std::string(title) + "##mod_load_failures").c_str(), true, "warning");
    if (open) {
        mods_text_wrapped("dim_text", th.dim_text,
                          T("These are not installed. Fix the manifest and restart, or run: psxmod validate <path>"));
        RecompLauncherCModDiagnostic d;
        for (int i = 0; i < n; ++i) {
            // Cleared for each entry, so no text from the one before is left. An entry the source
            // cannot give is skipped, though the title still counts it.
            std::memset(&d, 0, sizeof d);
            if (!s.get(s.context, i, &d))
                continue;
            ImGui::PushID(i);
            mods_text_wrapped("warning", th.warning, d.message);
            if (d.code[0])
                mods_text_wrapped("text", th.text, d.code);
            ImGui::PopID();
        }
    }
    ImGui::Separator();
}

// ---- The page.

void draw_mod_packages(LauncherModel *m, const LauncherTheme &th)
{
    const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
    // Without the two listing callbacks there is nothing to browse; a pending message is still
    // shown.
    if (!p || !p->package_count || !p->package_get) {
        if (m && m->mod_message[0])
            ui_text_role("warning", th.warning, m->mod_message);
        return;
    }
    const bool features = mod_provider_has_features(p);

    draw_mod_install_button(m);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", T("Search mods and options..."), m->mod_search, sizeof m->mod_search);
    launcher_widget_mark((std::string(m->mod_search) + "##mod_search").c_str(), true, "control");
    if (m->mod_message[0]) {
        ImGui::SameLine();
        ui_text_role("warning", th.warning, m->mod_message);
    }
    ImGui::Spacing();

    const ModPackageList list = mod_package_list(p, m->mod_search, &m->mod_selected_package);
    ImGui::BeginChild("##mod_list", ImVec2(300, 0), true);
    int shown = 0;
    RecompLauncherCModPackage pkg;
    // These are provider indices, not positions in the filtered list, so a row's index can be
    // stored as the selection whatever the search hides.
    for (const int32_t i : list.shown) {
        if (!fetch_package(p, i, &pkg))
            continue;
        std::string label = std::string(pkg.name) + "\n" + pkg.version;
        if (!features)
            label += pkg.enabled ? T("  [enabled]") : T("  [disabled]");
        label = cut(label, 195);
        // The label has no id of its own, so the index keeps rows with the same name and version
        // apart.
        ImGui::PushID(i);
        if (ImGui::Selectable(label.c_str(), i == m->mod_selected_package, 0, ImVec2(0, 52)))
            m->mod_selected_package = i;
        launcher_widget_mark((label + "##mod_package_" + pkg.id).c_str(), true,
                             i == m->mod_selected_package ? "selected" : "control");
        if (pkg.reserved)
            mods_text_wrapped("warning", th.warning, pkg.reserved_text);
        ImGui::PopID();
        ++shown;
    }
    // Counts rows really drawn, so the hint also appears when each listed package failed to load
    // from the provider.
    if (shown == 0)
        ui_text_role("dim_text", th.dim_text, T("No matching packages."));
    ImGui::EndChild();
    launcher_widget_mark("##mod_list", true, "region");
    ImGui::SameLine();
    ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true);
    // Drawn after the list, so a click on a row changes this pane in the same frame.
    draw_detail(m, th, features);
    ImGui::EndChild();
    launcher_widget_mark("##mod_detail", true, "region");
}
