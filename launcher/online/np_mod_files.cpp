// The lobby's mod files: what the local player still has to select, the
// "Mod files needed" popup, readable labels of another player's keys, and
// the lobby's game-file picker.
#include "launcher/online/np_mod_files.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/online/np_room_ui.h"
#include "launcher/ui/launcher_mod_editors.h"
#include "launcher/ui/launcher_picker.h"

using namespace np_ui;

namespace {

// The popup's state for the whole run: the key of the list last seen, and
// whether the popup should show (also its close flag).
std::string s_lobby_files_seen;
bool s_lobby_files_open = false;

template <size_t N>
void cut(char (&field)[N])
{
    field[N - 1] = '\0';
}

// Covers the text fields of a resource record, and each_resource calls it before a visitor sees
// the record. A new text field in the record needs a line here.
void terminate(RecompLauncherCModResource &r)
{
    cut(r.id);
    cut(r.label);
    cut(r.description);
    cut(r.path);
    cut(r.status);
    cut(r.file_patterns);
    cut(r.file_description);
    cut(r.format);
}

// each_resource calls both reads without checking them, so its callers have to pass this test
// first.
bool has_resource_reads(const RecompLauncherCModProvider *p)
{
    return p && p->feature_resource_count && p->feature_resource_get;
}

// The pieces of text between separators, empty ones left out.
std::vector<std::string> split(const char *text, char sep)
{
    std::vector<std::string> out;
    std::string piece;
    // Null counts as empty text. The terminator is handled like a separator, which is how the last
    // piece gets in: "a,,b" split at the comma gives "a" and "b".
    for (const char *c = text ? text : ""; ; ++c) {
        if (*c == sep || !*c) {
            if (!piece.empty())
                out.push_back(piece);
            piece.clear();
            if (!*c)
                break;
        } else {
            piece += *c;
        }
    }
    return out;
}

// The feature's resources as the provider reports them (failed fetches
// left out).
template <typename Visit>
void each_resource(const RecompLauncherCModProvider *p, const std::string &package_id, const std::string &feature_id,
                   Visit visit)
{
    // The count is limited from above only; zero or a negative number simply means the loop never
    // runs.
    int n = p->feature_resource_count(p->context, package_id.c_str(), feature_id.c_str());
    if (n > kNpMaxRows)
        n = kNpMaxRows;
    for (int i = 0; i < n; ++i) {
        // The record lives for one turn of the loop, so a visitor that wants to keep it has to
        // copy it.
        RecompLauncherCModResource r;
        std::memset(&r, 0, sizeof r);
        if (!p->feature_resource_get(p->context, package_id.c_str(), feature_id.c_str(), i, &r))
            continue;
        terminate(r);
        visit(r);
    }
}

bool has_label(const std::vector<std::string> &labels, const std::string &label)
{
    for (const std::string &l : labels)
        if (l == label)
            return true;
    return false;
}

}  // namespace

bool np_lobby_mod_get(const RecompLauncherCNetplayCallbacks *t, int j, NetplayLobbyMod *e)
{
    // Cleared before the table is checked, so e must point to a real entry even when t is null.
    // Fields the engine does not fill then read as empty or zero.
    std::memset(e, 0, sizeof *e);
    if (!t || !t->lobby_mod_get || !t->lobby_mod_get(t->user, j, e))
        return false;
    cut(e->package_id);
    cut(e->version);
    cut(e->package_name);
    cut(e->local_note);
    cut(e->host_notes);
    cut(e->feature_ids);
    return true;
}

// Runs through three levels: the plan's entries, the feature ids of each entry, and the resources
// the local provider reports for each feature.
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel *m, const RecompLauncherCNetplayCallbacks *t)
{
    std::vector<LobbyMissingFile> out;
    const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
    if (!t || !t->lobby_mod_count || !t->lobby_mod_get || !has_resource_reads(p))
        return out;
    const int n = np_count(t, t->lobby_mod_count);
    for (int j = 0; j < n; ++j) {
        NetplayLobbyMod e;
        // An entry is skipped if it is not installed here or names no features, because neither
        // gives the local provider anything to look up.
        if (!np_lobby_mod_get(t, j, &e) || !e.installed || !e.feature_ids[0])
            continue;
        for (const std::string &feature : split(e.feature_ids, ',')) {
            each_resource(p, e.package_id, feature, [&](const RecompLauncherCModResource &r) {
                // The return leaves only this visit; the remaining resources are still looked at.
                if (!r.required || r.exists)
                    return;
                // Files are matched by label across all mods. If two mods both ask for "Base ROM",
                // only the first gets a row, carrying its own package and feature ids.
                for (const LobbyMissingFile &f : out)
                    if (!std::strcmp(f.resource.label, r.label))
                        return;
                out.push_back(LobbyMissingFile{e.package_id, feature, e.package_name, r});
            });
        }
    }
    return out;
}

std::string lobby_files_labels(const LauncherModel *m, const char *keys)
{
    const RecompLauncherCModProvider *p = m ? m->mod_provider : nullptr;
    std::vector<std::string> labels;
    for (const std::string &key : split(keys, ';')) {
        // Cuts at the first slash, so any later slash stays part of the feature id.
        const size_t slash = key.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string package = key.substr(0, slash), feature = key.substr(slash + 1);
        std::vector<std::string> own;
        if (has_resource_reads(p))
            each_resource(p, package, feature, [&](const RecompLauncherCModResource &r) {
                if (r.required && r.label[0])
                    own.push_back(r.label);
            });
        // Used when the provider cannot be read, does not know the feature, or reports no labelled
        // required file. For "a/x;b/y", where x needs "Base ROM" and y is unknown here, the result
        // is "Base ROM, y".
        if (own.empty())
            own.push_back(feature);
        for (const std::string &l : own)
            if (!has_label(labels, l))
                labels.push_back(l);
    }
    std::string joined;
    for (const std::string &l : labels) {
        if (!joined.empty())
            joined += ", ";
        joined += l;
    }
    return joined;
}

void draw_lobby_mod_files_popup(LauncherModel *m, const LauncherTheme &th, const RecompLauncherCNetplayCallbacks *t,
                                bool is_host)
{
    // The list is built again on every call, so a file the provider now reports as existing drops
    // out without any notice from the picker.
    const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m, t);
    std::string key;
    // Puts the whole list into one string, which makes comparing it with the last one a single
    // test. The order is stable as long as the plan's order is.
    for (const LobbyMissingFile &f : files)
        key += f.package_id + "/" + f.feature_id + "/" + f.resource.id + ";";
    if (files.empty()) {
        // Forgetting the list lets the same files ask again if they go missing later.
        s_lobby_files_seen.clear();
        s_lobby_files_open = false;
    } else if (key != s_lobby_files_seen) {
        // A list that grew asks again; one that shrank or changed at the
        // same length does not.
        if (key.size() > s_lobby_files_seen.size())
            s_lobby_files_open = true;
        // Stored after a shrink as well, so growth is measured from the shorter list. If
        // "a/x/r;b/y/s;" drops to "a/x/r;" and b's file then goes missing again, the popup rises
        // again.
        s_lobby_files_seen = key;
    }

    bool closed = false;
    const bool shown = room_modal(T("Mod files needed"), s_lobby_files_open, !g_picker.open, 0.0f, &closed);
    if (closed)
        s_lobby_files_open = false;
    if (!shown)
        return;
    marked("lobby_files_intro", "text", th.text,
           T(is_host ? "Mods enabled for this lobby use files from your own copy of other games. Select them before "
                       "you start the match."
                     : "The host enabled mods that use files from your own copy of other games. Select them so the "
                       "match can start."),
           520);
    ImGui::Spacing();
    for (const LobbyMissingFile &f : files) {
        // Names the row's ImGui scope, its status mark and its button, so rows for different
        // resources do not collide.
        const std::string scope = f.package_id + "/" + f.feature_id + "/" + f.resource.id;
        ImGui::PushID(scope.c_str());
        ImGui::Separator();
        ImGui::TextUnformatted(f.resource.label);
        ImGui::SameLine();
        char from[96];
        std::snprintf(from, sizeof from, "(%s)", f.package_name.c_str());
        dim(from);
        if (f.resource.description[0])
            wrapped(th.dim_text, f.resource.description, 520);
        marked(("lobby_file_status_" + scope).c_str(), "warning", th.warning,
               f.resource.status[0] ? f.resource.status : T("Not selected"));
        // A listed file may have a path and still not exist for the provider; then the button
        // offers to change the choice.
        const char *label = T(f.resource.path[0] ? "Change file" : "Select file");
        if (ui_button((std::string(label) + "##lobby_file_" + scope).c_str(), ImVec2(0, 0)))
            pick_mod_feature_resource(m, f.package_id.c_str(), f.feature_id.c_str(), f.resource, ModResourcePicked());
        ImGui::PopID();
    }
    ImGui::Separator();
    ImGui::Spacing();
    if (ui_button(L("Later", "lobby_files_later").c_str(), ImVec2(120, 0))) {
        // Only the flag is cleared. The remembered key stays, so an unchanged list does not bring
        // the popup back in the next frame.
        s_lobby_files_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void lobby_pick_game_rom(LauncherModel *m)
{
    if (!m)
        return;
    char title[64];
    std::snprintf(title, sizeof title, T("Select %s"), m->media_noun && m->media_noun[0] ? m->media_noun : "ROM");
    const char *const *patterns = nullptr;
    int count = 0;
    const char *description = nullptr;
    // Patterns, count and description are always taken from the same source: the model's own set
    // first, then the profile's. With neither, the picker gets null patterns and a count of 0.
    if (m->game_media_patterns && m->game_media_pattern_count > 0) {
        patterns = m->game_media_patterns;
        count = m->game_media_pattern_count;
        description = m->game_media_picker_label;
    } else if (m->profile && m->profile->media_patterns && m->profile->media_pattern_count > 0) {
        patterns = m->profile->media_patterns;
        count = m->profile->media_pattern_count;
        description = m->profile->media_picker_label;
    }
    request_rom_picker(m, title, patterns, count, description, false);
}
