// The Mods view's "Features" page: the grouped, sorted feature list with
// enable switches and badges, "Disable all", the search, and the detail
// pane (origin, author, source, channel warning, description, camera
// hint, files, the plan's finding, validation and the option editors).
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_mod_rules.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_mod_editors.h"
#include "launcher/ui/launcher_mods_internal.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace {

const char *T(const char *s) { return launcher_i18n_text(s); }

const char *kExperimentalWarning =
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks wrong.";
const char *kDeveloperWarning =
    "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
    "seeing it because this is a local build.";

// Joins package id and feature id, so package "cam" with feature "free" gives "cam.free". The
// recorded widget names use it because two packages may use the same feature id.
std::string feature_tag(const RecompLauncherCModFeature &f) { return std::string(f.package_id) + "." + f.id; }

const char *package_label(const RecompLauncherCModFeature &f) { return f.package_name[0] ? f.package_name : f.package_id; }

void draw_row(LauncherModel *m, const ModFeatureListItem &row, const LauncherTheme &th)
{
    const RecompLauncherCModProvider *p = m->mod_provider;
    const RecompLauncherCModFeature &f = row.feature;
    const std::string tag = feature_tag(f);
    // Package id and feature id both go on the ID stack, since the checkbox has the same
    // "##enabled" label in each row; the two PopID calls at the end must match.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    bool on = f.enabled != 0;
    // The provider is told at once, with the state the click produced. Only a successful switch to
    // on starts the prompts for missing files, from resource 0; a refusal is reported and asks for
    // nothing.
    if (ImGui::Checkbox("##enabled", &on)) {
        if (!p->feature_enable(p->context, f.package_id, f.id, on ? 1 : 0))
            mods_report_failure(m);
        else if (on)
            prompt_missing_mod_resources(m, f.package_id, f.id, 0);
    }
    launcher_widget_mark((std::string(on ? "on" : "off") + "##enable_" + tag).c_str(), true, "control");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s %s", T(on ? "Disable" : "Enable"), f.name);
    // The provider's flag for a feature the plan has a finding about, with
    // the finding as its text.
    if (f.has_diagnostic) {
        ImGui::SameLine();
        ui_text_role("warning", th.warning, "!");
        if (f.diagnostic[0] && ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", f.diagnostic);
    }
    if (f.channel == 1 || f.channel == 2) {
        ImGui::SameLine();
        if (f.channel == 1)
            ui_text_role("warning", th.warning, T("EXP"));
        else
            ui_text_role("accent_text", th.accent_text, T("DEV"));
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s\n%s", T(f.channel == 1 ? "EXPERIMENTAL" : "DEVELOPER"),
                              T(f.channel == 1 ? kExperimentalWarning : kDeveloperWarning));
    }
    ImGui::SameLine();
    // Two lines in one label: the name, then package and version, as in "Free Look" above "Camera
    // Pack  1.2". The version part is dropped when empty.
    std::string label = std::string(f.name) + "\n" + package_label(f);
    if (f.package_version[0])
        label += std::string("  ") + f.package_version;
    if (label.size() > 319)
        label.resize(319);
    // The selection is the provider's feature index, which draw_detail hands to feature_get, not
    // the position in this list, so sorting or searching does not make it point at another
    // feature. Height 44 leaves room for the two lines.
    if (ImGui::Selectable(label.c_str(), row.index == m->mod_selected_feature, 0, ImVec2(0, 44)))
        m->mod_selected_feature = row.index;
    launcher_widget_mark((label + "##feature_" + tag).c_str(), true, "control");
    ImGui::PopID();
    ImGui::PopID();
}

void draw_list(LauncherModel *m, const ModFeatureList &list, const LauncherTheme &th)
{
    ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), true);
    size_t i = 0;
    while (i < list.rows.size()) {
        const char *group = list.rows[i].feature.group;
        // Finds the end of a run of neighbouring rows with the same group: groups A, A, B give the
        // runs 0-1 and 2. This depends on the list arriving sorted by group; scattered rows would
        // get repeated headers.
        size_t end = i + 1;
        while (end < list.rows.size() && std::strcmp(list.rows[end].feature.group, group) == 0)
            ++end;
        // The ID comes from the raw group, so the header for rows without a group keeps an ID
        // apart from that of a group really called "General".
        ImGui::PushID(group[0] ? group : "##general");
        // During a search the headers are forced open in each frame, so a collapsed group cannot
        // hide a match.
        if (m->mod_search[0])
            ImGui::SetNextItemOpen(true, ImGuiCond_Always);
        const char *title = group[0] ? group : T("General");
        const bool open = ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen);
        launcher_widget_mark((std::string(title) + "##group_" + (group[0] ? group : "general")).c_str(), open,
                             "control");
        if (open)
            for (size_t k = i; k < end; ++k)
                draw_row(m, list.rows[k], th);
        ImGui::PopID();
        i = end;
    }
    // Rows may be missing for two reasons: listed above zero means the search matched nothing,
    // zero means that there is no feature to list.
    if (list.rows.empty())
        ui_text_role("dim_text", th.dim_text, T(list.listed > 0 ? "No matching features." : "No mod features installed."));
    ImGui::EndChild();
}

void draw_validation(const RecompLauncherCModProvider *p, const RecompLauncherCModFeature &f, const LauncherTheme &th)
{
    if (!p->diagnostic_count || !p->diagnostic_get)
        return;
    const int n = p->diagnostic_count(p->context, f.package_id, f.id);
    if (n <= 0)
        return;
    ImGui::Spacing();
    ui_text_role("accent", th.accent, T("Validation"));
    ImGui::Separator();
    RecompLauncherCModDiagnostic d;
    for (int i = 0; i < n; ++i) {
        // Cleared for each entry, so a field the provider leaves alone reads as empty instead of
        // holding the previous entry's text.
        std::memset(&d, 0, sizeof d);
        if (!p->diagnostic_get(p->context, f.package_id, f.id, i, &d))
            continue;
        ImGui::PushID(i);
        if (d.severity == 2)
            mods_text_wrapped("warning", th.warning, d.message);
        else
            mods_text_wrapped("dim_text", th.dim_text, d.message);
        char line[512];
        if (d.code[0]) {
            std::snprintf(line, sizeof line, T("Resource: %s"), d.code);
            ui_text_role("dim_text", th.dim_text, line);
        }
        if (d.other_feature_id[0]) {
            // With package "cam" and feature "free" this reads "Also involved: cam / free";
            // without a package id the slash goes too. The translated text is itself the format,
            // so a translation needs all three %s in this order.
            std::snprintf(line, sizeof line, T("Also involved: %s%s%s"), d.other_package_id,
                          d.other_package_id[0] ? " / " : "", d.other_feature_id);
            ui_text_role("dim_text", th.dim_text, line);
        }
        ImGui::PopID();
    }
}

void draw_options(LauncherModel *m, const RecompLauncherCModFeature &f, const LauncherTheme &th)
{
    const RecompLauncherCModProvider *p = m->mod_provider;
    if (f.option_count <= 0)
        return;
    ImGui::Spacing();
    ImGui::Separator();
    std::string group;
    RecompLauncherCModOption o;
    for (int i = 0; i < f.option_count; ++i) {
        std::memset(&o, 0, sizeof o);
        if (!p->feature_option_get(p->context, f.package_id, f.id, i, &o))
            continue;
        // A heading is drawn whenever the group differs from that of the option before it. Options
        // are not sorted here, so the provider's order A, A, B gives two headings, while A, B, A
        // gives three.
        if (group != o.group) {
            group = o.group;
            ImGui::Spacing();
            ui_text_role("accent", th.accent, o.group[0] ? o.group : T("Configuration"));
            ImGui::Separator();
        }
        draw_mod_feature_option(m, f, o);
    }
}

void draw_detail(LauncherModel *m, const ModFeatureList &list, const LauncherTheme &th)
{
    const RecompLauncherCModProvider *p = m->mod_provider;
    RecompLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    // The record is read afresh by index after the list was drawn, so a row clicked in this frame
    // already shows here. An index that feature_get refuses, or a feature the listing rule leaves
    // out, gives the hint text instead.
    if (list.listed <= 0 || !p->feature_get(p->context, m->mod_selected_feature, &f) ||
        !launcher_mod_feature_listed(p, &f)) {
        ui_text_role("dim_text", th.dim_text, T("Install or select a feature to configure it."));
        return;
    }
    ui_text_role("accent_text", th.accent_text, f.name);
    if (f.channel == 1) {
        ImGui::SameLine();
        ui_text_role("warning", th.warning, T("EXPERIMENTAL"));
    } else if (f.channel == 2) {
        ImGui::SameLine();
        ui_text_role("accent_text", th.accent_text, T("DEVELOPER"));
    }
    if (f.group[0]) {
        ImGui::SameLine();
        ui_text_role("dim_text", th.dim_text, f.group);
    }
    char from[512];
    std::snprintf(from, sizeof from, "%s %s%s%s", T("From"), package_label(f), f.package_version[0] ? " " : "",
                  f.package_version);
    ui_text_role("dim_text", th.dim_text, from);
    if (f.author[0])
        draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, th);
    draw_mod_source_line(f.source_name, f.source_url, th);
    if (f.channel == 1 || f.channel == 2) {
        mods_text_wrapped(f.channel == 1 ? "warning" : "accent_text", f.channel == 1 ? th.warning : th.accent_text,
                          T(f.channel == 1 ? kExperimentalWarning : kDeveloperWarning));
        ImGui::Spacing();
    }
    if (f.description[0]) {
        mods_text_wrapped("text", th.text, f.description);
        ImGui::Spacing();
    }
    // The record's slot for the 3D-camera flag (this runtime leaves it 0).
    if (f.reserved) {
        ImGui::Separator();
        ImGui::Spacing();
        ui_text_role("accent", th.accent, T("3D camera controls"));
        if (f.enabled) {
            mods_text_wrapped("text", th.text,
                              T("This mod adds live camera input. Review the current right-stick and keyboard "
                                "bindings before playing."));
            if (ui_button((std::string(T("Review Camera Bindings")) + "##mod_camera").c_str(), ImVec2(0, 0)))
                launcher_model_open_config(m, 0);
        } else {
            mods_text_wrapped("text", th.text, T("Enable this feature to expose its camera bindings on the Controller page."));
        }
        ImGui::Spacing();
    }
    draw_mod_feature_files(m, f, th);
    // The text appears even without the flag; has_diagnostic only decides between the warning
    // colour and the dim one. In the list the "!" needs the flag.
    if (f.diagnostic[0]) {
        ImGui::Spacing();
        if (f.has_diagnostic)
            mods_text_wrapped("warning", th.warning, f.diagnostic);
        else
            mods_text_wrapped("dim_text", th.dim_text, f.diagnostic);
    }
    draw_validation(p, f, th);
    draw_options(m, f, th);
}

}  // namespace

// Stops when there is no model or the provider lacks the feature operations. The helpers above use
// both pointers without checking, so they must run after this test.
void draw_mod_features(LauncherModel *m, const LauncherTheme &th)
{
    const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
    if (!mod_provider_has_features(p))
        return;

    draw_mod_install_button(m);
    ImGui::SameLine();
    if (ui_button((std::string(T("Disable all")) + "##mod_disable_all").c_str(), ImVec2(0, 0)))
        mod_disable_all(p, m->mod_message, sizeof m->mod_message);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", T("Disable every installed mod feature"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_feature_search", T("Search features, groups, packages..."), m->mod_search,
                             sizeof m->mod_search);
    launcher_widget_mark((std::string(m->mod_search) + "##mod_feature_search").c_str(), true, "control");
    // Drawn after "Disable all", so its result shows in the same frame; a message set by the list
    // or detail pane below appears in the next one.
    if (m->mod_message[0])
        mods_text_wrapped("warning", th.warning, m->mod_message);
    ImGui::Spacing();

    // Built after the button and the search field, so both already affect the list drawn in this
    // frame. The selection goes in by address, which lets the list builder move it before anything
    // below reads it.
    const ModFeatureList list = mod_feature_list(p, m->mod_search, &m->mod_selected_feature);
    draw_list(m, list, th);
    ImGui::SameLine();
    ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true);
    draw_detail(m, list, th);
    ImGui::EndChild();
}
