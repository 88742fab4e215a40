// Resource preparation: the media preparers that selected packages name run
// once per enabled feature with that feature's inputs, and what they
// produce becomes the chosen path of the matching verified output
// resource. Either every preparer succeeds and the stored selections take
// all outputs, or nothing changes.
#include <stdexcept>

#include "host/launch_timing.h"
#include "mods/mod_packages.h"
#include "mods/mod_registry.h"

namespace KorvantelV4 {

namespace fs = std::filesystem;

bool ModPackageManager::prepare_resources(const std::string &game_id, const fs::path &source,
                                          const fs::path &cache_directory, std::string *error, bool use_alternate)
{
    try {
        // effective only decides what runs; the outputs go into staged, a copy of the stored
        // selections, so values worked out for this run are not saved as choices.
        const std::map<std::string, ModSelection> effective = effective_selections(nullptr, nullptr, nullptr);
        std::map<std::string, ModSelection> staged = selections;
        const ModSelection empty;
        for (const auto &[id, versions] : catalog) {
            (void)versions;
            const ModPackage *p = selected_package(id);
            if (!p || p->prepare.empty())
                continue;
            bool targets_game = false;
            // A package that lists no targets matches no game and is skipped.
            for (const ModTarget &t : p->targets)
                if (t.game_id == "*" || t.game_id == game_id)
                    targets_game = true;
            if (!targets_game)
                continue;
            const auto e = effective.find(id);
            const ModSelection &selection = e == effective.end() ? empty : e->second;
            for (const ModFeature &f : p->features) {
                if (!is_feature_enabled(*p, selection, f))
                    continue;
                // The lookup sits inside the feature loop, so a missing preparer is an error only
                // when a feature that needs it is enabled.
                const MediaPreparer *preparer = find_media_preparer(p->prepare);
                if (!preparer)
                    throw std::runtime_error(p->name + ": media preparer is not installed");
                ModPrepareContext context;
                context.package = p;
                context.feature = f.id;
                context.source = source;
                context.cache_directory = cache_directory;
                context.mods_parent = root.parent_path();
                for (const ModResource &r : p->resources) {
                    if (r.feature != f.id || !r.input_only)
                        continue;
                    fs::path path = feature_resource_path(id, f.id, r.id);
                    if (path.empty() && r.required)
                        throw std::runtime_error(p->name + ": select " + r.label);
                    // An optional input without a path still gets an entry, holding an empty path,
                    // so a preparer has to test for that.
                    context.inputs[r.id] = std::move(path);
                }
                std::map<std::string, fs::path> outputs;
                std::string message;
                {
                    HostLaunchTimingScope scope(HOST_LAUNCH_MEDIA_PROVIDER, p->id.c_str(), f.id.c_str());
                    // A missing function for the chosen mode counts as a failure, since fn is
                    // tested before the call.
                    const ModPrepareFn &fn = use_alternate ? preparer->alternate : preparer->prepare;
                    const bool ok = fn && fn(context, outputs, message);
                    if (!ok)
                        throw std::runtime_error(p->name + ": " + message);
                    scope.ok = 1;
                }
                for (const auto &[key, path] : outputs) {
                    const ModResource *r = find_resource(*p, f.id, key);
                    // The key must name an output declared for this same feature and carrying a
                    // hash. One bad key throws, which drops what earlier features staged as well.
                    if (!r || r->input_only || r->sha256.empty())
                        throw std::runtime_error("preparer returned an undeclared or unverified output");
                    const std::u8string u = path.u8string();
                    // Stored as UTF-8 because effective_resource_path decodes it as such. Indexing
                    // creates the package and feature entries if the selections had none.
                    staged[id].features[f.id].resources[key] = std::string(u.begin(), u.end());
                }
                // Optional outputs may be left out; a required one may not.
                for (const ModResource &r : p->resources)
                    if (r.feature == f.id && !r.input_only && r.required && !outputs.count(r.id))
                        throw std::runtime_error(p->name + ": preparer omitted " + r.label);
            }
        }
        // Each failure above leaves by an exception, so this line is reached only when every
        // enabled feature passed. Files that a preparer had already written are not removed here
        // on failure.
        selections = std::move(staged);
        return true;
    } catch (const std::exception &e) {
        if (error)
            *error = e.what();
        return false;
    }
}

} // namespace KorvantelV4
