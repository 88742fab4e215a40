// Mod resources: the Files section of a feature, the pick of one
// resource's file or folder, and the chain of prompts for the required
// resources that have no path yet. The provider checks every path; the
// launcher shows its verdict.
#include <SDL.h>
#include <imgui.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/launcher_dir_url.h"
#include "launcher/launcher_mod_rules.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_mod_editors.h"
#include "launcher/ui/launcher_mods_internal.h"
#include "launcher/ui/launcher_picker.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace {

const char *T(const char *s) { return launcher_i18n_text(s); }

// Callers that pass this test may use all three operations without checking them again.
bool has_resource_ops(const RecompLauncherCModProvider *p)
{
    return p && p->feature_resource_count && p->feature_resource_get && p->feature_resource_set_path;
}

// SDL_OpenURL returns 0 on success. Builds against SDL before 2.0.14 always end in failure with an
// empty error, for which open_folder has its own text.
bool sdl_open_url(const char *url, std::string &error)
{
#if SDL_VERSION_ATLEAST(2, 0, 14)
    if (SDL_OpenURL(url) == 0)
        return true;
    error = SDL_GetError();
#else
    (void)url;
    error.clear();
#endif
    return false;
}

const ModDesktopHooks kDefaultHooks = {launcher_directory_url, sdl_open_url};
// A copy, so a table given to launcher_mods_set_desktop_hooks need not outlive the call.
ModDesktopHooks s_hooks = kDefaultHooks;

void open_folder(LauncherModel *m, const RecompLauncherCModResource &r)
{
    std::string url, error;
    // Conversion comes first, and its failure is reported only with an error text; a failure of
    // the opener below is reported either way.
    if (!s_hooks.directory_url(r.path, url, error)) {
        if (!error.empty())
            mods_message_with(m, "Could not open folder: %s", error.c_str());
        return;
    }
    if (s_hooks.open_url(url.c_str(), error)) {
        mods_message_with(m, "%s opened.", r.label);
        return;
    }
    mods_message_with(m, "Could not open folder: %s",
                      error.empty() ? T("The system folder opener failed.") : error.c_str());
}

}  // namespace

void launcher_mods_set_desktop_hooks(const ModDesktopHooks *hooks)
{
    // Starts from the defaults each time, so a null member means the default and nothing stays
    // from an earlier call. A table with only open_url keeps the standard folder conversion.
    s_hooks = kDefaultHooks;
    if (hooks && hooks->directory_url)
        s_hooks.directory_url = hooks->directory_url;
    if (hooks && hooks->open_url)
        s_hooks.open_url = hooks->open_url;
}

const ModDesktopHooks &launcher_mods_desktop_hooks() { return s_hooks; }

void pick_mod_feature_resource(LauncherModel *m, const char *package_id, const char *feature_id,
                               const RecompLauncherCModResource &r, ModResourcePicked done)
{
    if (!m || !m->mod_provider || !m->mod_provider->feature_resource_set_path)
        return;
    // The result arrives through a callback, perhaps after the caller's strings and record are
    // gone, so the texts are copied here. The model and provider are plain pointers and must
    // outlive the pick.
    struct PickState {
        LauncherModel *model;
        const RecompLauncherCModProvider *provider;
        std::string package, feature, resource, label;
        ModResourcePicked done;
    };
    // A null id becomes an empty string, since std::string must not be built from null.
    auto st = std::make_shared<PickState>(PickState{m, m->mod_provider, package_id ? package_id : "",
                                                    feature_id ? feature_id : "", r.id, r.label, std::move(done)});
    PickRequest req;
    req.title = r.label;
    if (mod_resource_is_folder(r)) {
        req.mode = PICK_FOLDER;
    } else {
        req.mode = PICK_OPEN_FILE;
        req.patterns = mod_resource_patterns(r.file_patterns);
        if (r.file_description[0])
            req.filter_label = r.file_description;
    }
    // Ends in one of three ways: path and true when the provider stored it, path and false when it
    // refused, null and false on a cancel, which never reaches the provider.
    req.on_pick = [st](const char *path) {
        bool stored = false;
        if (path) {
            const RecompLauncherCModProvider *p = st->provider;
            if (p->feature_resource_set_path(p->context, st->package.c_str(), st->feature.c_str(),
                                             st->resource.c_str(), path)) {
                mods_message_with(st->model, "%s verified. Changes apply on PLAY.", st->label.c_str());
                stored = true;
            } else {
                mods_report_failure(st->model);
            }
        }
        // Runs last, so a message set by `done`, or the next prompt it opens, comes after this
        // pick's own message.
        if (st->done)
            st->done(path, stored);
    };
    ui_pick(m, std::move(req));
}

void prompt_missing_mod_resources(LauncherModel *m, const std::string &package_id, const std::string &feature_id,
                                  int start_index)
{
    const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
    if (!has_resource_ops(p))
        return;
    const int count = p->feature_resource_count(p->context, package_id.c_str(), feature_id.c_str());
    RecompLauncherCModResource r;
    // Finds one resource, opens its pick and returns; the callback resumes after it. With 0
    // optional, 1 and 3 required without a path and 2 already set, it asks for 1, resumes at 2,
    // and asks for 3.
    for (int i = start_index < 0 ? 0 : start_index; i < count; ++i) {
        std::memset(&r, 0, sizeof r);
        if (!p->feature_resource_get(p->context, package_id.c_str(), feature_id.c_str(), i, &r))
            continue;
        if (!r.required || r.path[0])
            continue;
        const std::string label = r.label;
        pick_mod_feature_resource(m, package_id.c_str(), feature_id.c_str(), r,
                                  [m, package_id, feature_id, i, label](const char *path, bool stored) {
                                      // A refused path takes neither branch: the chain ends, and
                                      // the failure was already reported by the pick itself.
                                      if (stored)
                                          prompt_missing_mod_resources(m, package_id, feature_id, i + 1);
                                      else if (!path)
                                          mods_message_with(m, "%s not selected. Select it under Files before PLAY.",
                                                            label.c_str());
                                  });
        return;
    }
}

void draw_mod_feature_files(LauncherModel *m, const RecompLauncherCModFeature &f, const LauncherTheme &th)
{
    const RecompLauncherCModProvider *p = m->mod_provider;
    if (!has_resource_ops(p))
        return;
    const int count = p->feature_resource_count(p->context, f.package_id, f.id);
    if (count <= 0)
        return;
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    mods_text("accent_text", th.accent, T("Files"));
    RecompLauncherCModResource r;
    for (int i = 0; i < count; ++i) {
        std::memset(&r, 0, sizeof r);
        if (!p->feature_resource_get(p->context, f.package_id, f.id, i, &r))
            continue;
        ImGui::PushID(r.id);
        const std::string tag = std::string("##res_") + r.id;
        const std::string label = r.required ? std::string(r.label) : std::string(r.label) + " " + T("(optional)");
        ui_text_role("text", th.text, label.c_str());
        if (r.description[0])
            ui_text_wrapped_role(th.text, r.description);
        const char *status = r.status[0] ? r.status : T("Not selected");
        // An existing resource gets the accent colour. A missing one is a warning if required or
        // if a path was chosen, so an optional resource with a stale path still stands out;
        // untouched optional ones are dim.
        if (r.exists)
            mods_text("accent_text", th.accent_text, status);
        else if (r.required || r.path[0])
            mods_text("warning", th.warning, status);
        else
            mods_text("dim_text", th.dim_text, status);
        if (r.path[0]) {
            // Shows just the last part of the path; the tooltip on that text holds the whole path.
            mods_text("dim_text", th.dim_text, mod_path_leaf(r.path));
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", r.path);
        }
        const bool folder = mod_resource_is_folder(r);
        const char *pick_label = folder ? (r.path[0] ? "Change folder" : "Select folder")
                                        : (r.path[0] ? "Change file" : "Select file");
        // The empty callback means a single pick: no prompt for another resource follows.
        if (ui_button((std::string(T(pick_label)) + tag + "_pick").c_str(), ImVec2(0, 0)))
            pick_mod_feature_resource(m, f.package_id, f.id, r, ModResourcePicked());
        // Only an optional resource can be cleared; a required one can be changed but not emptied
        // here. An empty path is the request to clear.
        if (!r.required && r.path[0]) {
            ImGui::SameLine();
            if (ui_button((std::string(T("Clear selection")) + tag + "_clear").c_str(), ImVec2(0, 0))) {
                if (p->feature_resource_set_path(p->context, f.package_id, f.id, r.id, ""))
                    mods_message_with(m, "%s selection cleared. Changes apply on PLAY.", r.label);
                else
                    mods_report_failure(m);
            }
        }
        // Needs a folder resource with a path, as open_folder turns r.path into a URL.
        if (folder && r.path[0]) {
            ImGui::SameLine();
            if (ui_button((std::string(T("Open folder")) + tag + "_open").c_str(), ImVec2(0, 0)))
                open_folder(m, r);
        }
        ImGui::Spacing();
        ImGui::PopID();
    }
}
