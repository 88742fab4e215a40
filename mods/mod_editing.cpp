// Queries over the stored selections and the edits of them (memory only),
// with the candidate copy that a refused feature edit throws away, and the
// removal of an installed package version from disk.
#include <system_error>

#include "mods/mod_packages.h"

namespace KorvantelV4 {

namespace fs = std::filesystem;

namespace {

// Ties the stored selections to the installed catalog: it answers what is selected, changes it in
// memory and takes versions off the disk. A query picks the package with find_selected and reads
// it against its stored selection, or against a default one when nothing is stored. An edit checks
// ids and values first and writes last; the two feature edits change a copy, let requirements
// cascade through it, check the constraints and only then move it over the stored selection.
// Removal judges the effective selections instead, so features switched on by another package's
// needs count as in use.
bool fail(std::string *error, const std::string &message)
{
    if (error)
        *error = message;
    return false;
}

bool is_legacy_package(const ModPackage &p) { return p.features.size() == 1 && p.features[0].implicit_legacy; }

// In C++20 u8string() yields char8_t units, which do not convert to std::string, so the bytes are
// copied one by one. The stored text is therefore UTF-8 whatever narrow encoding the platform
// uses.
std::string utf8_of(const fs::path &p)
{
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

} // namespace

namespace {
// The lookup uses find and not operator[], so a query for an id without a selection adds no entry;
// feature_resource_path skips packages that have none. The fallback is static, which keeps the
// returned reference valid after the call. A reference into the map lasts only as long as that
// entry.
const ModSelection &stored_or_default(const std::map<std::string, ModSelection> &selections, const std::string &id)
{
    static const ModSelection k_default;
    const auto it = selections.find(id);
    return it == selections.end() ? k_default : it->second;
}
} // namespace

const ModPackage *ModPackageManager::selected_package(const std::string &package_id) const
{
    return find_selected(catalog, package_id, stored_or_default(selections, package_id));
}

const ModFeature *ModPackageManager::selected_feature(const std::string &package_id,
                                                      const std::string &feature_id) const
{
    const ModPackage *p = selected_package(package_id);
    return p ? find_feature(*p, feature_id) : nullptr;
}

bool ModPackageManager::feature_enabled(const std::string &package_id, const std::string &feature_id) const
{
    const ModPackage *p = selected_package(package_id);
    const ModFeature *f = p ? find_feature(*p, feature_id) : nullptr;
    return f && is_feature_enabled(*p, stored_or_default(selections, package_id), *f);
}

// True only for a feature that is on in the effective selections but not by its own stored
// setting. Each call works the effective selections out again, so the answer follows the latest
// edits.
bool ModPackageManager::feature_implicitly_enabled(const std::string &package_id,
                                                   const std::string &feature_id) const
{
    if (feature_enabled(package_id, feature_id))
        return false;
    std::vector<ModResolution::ImplicitFeature> implicit;
    effective_selections(&implicit, nullptr, nullptr);
    for (const ModResolution::ImplicitFeature &i : implicit)
        if (i.package == package_id && i.feature == feature_id)
            return true;
    return false;
}

fs::path ModPackageManager::feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                                  const std::string &resource_id) const
{
    const ModPackage *p = selected_package(package_id);
    if (!p)
        return {};
    const ModResource *r = find_resource(*p, feature_id, resource_id);
    // A resource with a shared source is looked up by the source's name, not by its own id. A path
    // bound to that source wins; without one, any package with a stored selection may supply the
    // path through a resource of its own that names the same source.
    if (r && !r->shared_source.empty()) {
        const auto bound = source_bindings.find(r->shared_source);
        if (bound != source_bindings.end())
            return bound->second;
        for (const auto &[id, versions] : catalog) {
            (void)versions;
            const auto s = selections.find(id);
            // The asking package takes part in this search like the others, and is passed over too
            // if it has no stored selection. The first path that is not empty ends the search, so
            // catalog order decides between several.
            if (s == selections.end())
                continue;
            const ModPackage *q = selected_package(id);
            if (!q)
                continue;
            for (const ModResource &other : q->resources) {
                if (other.shared_source != r->shared_source)
                    continue;
                fs::path path = effective_resource_path(*q, s->second, other.feature, other.id);
                if (!path.empty())
                    return path;
            }
        }
        return {};
    }
    return effective_resource_path(*p, stored_or_default(selections, package_id), feature_id, resource_id);
}

std::string ModPackageManager::feature_option_value(const std::string &package_id, const std::string &feature_id,
                                                    const std::string &option_id) const
{
    const ModPackage *p = selected_package(package_id);
    return p ? effective_option_value(*p, stored_or_default(selections, package_id), feature_id, option_id)
             : std::string();
}

// The option values come from the plan's selections and not the stored ones, so a later
// set_feature_option does not change what this overload returns for a plan already made.
std::string ModPackageManager::feature_option_value(const ModResolution &plan, const std::string &package_id,
                                                    const std::string &feature_id,
                                                    const std::string &option_id) const
{
    const ModPackage *p = selected_package(package_id);
    return p ? effective_option_value(*p, stored_or_default(plan.selections, package_id), feature_id, option_id)
             : std::string();
}

std::vector<std::string> ModPackageManager::dormant_selections() const
{
    std::vector<std::string> out;
    for (const auto &[id, s] : selections) {
        (void)s;
        // A selection is kept when its package is gone from the catalog; such ids are the ones
        // reported here. An id whose version list is empty counts as gone too.
        const auto it = catalog.find(id);
        if (it == catalog.end() || it->second.empty())
            out.push_back(id);
    }
    return out;
}

bool ModPackageManager::set_enabled(const std::string &package_id, bool enabled, std::string *error)
{
    // Two different refusals: the id is unknown to the catalog, or the id is known but its
    // selection leads to no installed version.
    if (!catalog.count(package_id))
        return fail(error, "package is not installed");
    const ModPackage *p = selected_package(package_id);
    if (!p)
        return fail(error, "package/version is not installed");
    if (!is_legacy_package(*p))
        return fail(error, "feature-style packages must be enabled per feature");
    // A legacy package has a single implicit feature, and its switch is this package-level flag.
    // The feature edits refuse implicit features, so the two ways of switching never mix.
    selections[package_id].enabled = enabled;
    return true;
}

bool ModPackageManager::select_version(const std::string &package_id, const std::string &version,
                                       std::string *error)
{
    const auto it = catalog.find(package_id);
    if (it == catalog.end() || !it->second.count(version))
        return fail(error, "package version is not installed");
    selections[package_id].version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string &package_id, const std::string &option_id,
                                   const std::string &value, std::string *error)
{
    const ModPackage *p = selected_package(package_id);
    if (!p)
        return fail(error, "package/version is not installed");
    if (!is_legacy_package(*p))
        return fail(error, "feature-style package options must name a feature");
    // The option is looked up under the feature id "legacy", but its value is stored in the
    // package's own values map and not under features. The checks come before operator[], which
    // would create a selection for a refused edit.
    const ModOption *o = find_option(*p, "legacy", option_id);
    if (!o)
        return fail(error, "unknown package option");
    if (!valid_option_value(*o, value))
        return fail(error, "invalid option value");
    selections[package_id].values[option_id] = value;
    return true;
}

bool ModPackageManager::set_feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                                  const std::string &resource_id, const fs::path &path,
                                                  std::string *error)
{
    const ModPackage *p = selected_package(package_id);
    const ModFeature *f = p ? find_feature(*p, feature_id) : nullptr;
    const ModResource *r = p ? find_resource(*p, feature_id, resource_id) : nullptr;
    if (!f || !r || f->implicit_legacy)
        return fail(error, "unknown feature resource");
    if (path.empty())
        return fail(error, "resource path is empty");
    std::error_code ec;
    // The error_code form does not throw, and a missing path fails the type test like a wrong one.
    // status follows symbolic links, so a link to a folder passes for a "directory" resource and a
    // link to a file passes for the other formats.
    const fs::file_status st = fs::status(path, ec);
    if (r->format == "directory" || r->format == "folder") {
        if (ec || !fs::is_directory(st))
            return fail(error, "selected resource path is not a directory");
    } else if (ec || !fs::is_regular_file(st)) {
        return fail(error, "selected resource path is not a file");
    }
    // The path is bound to the source's name and not to this package, so one choice serves each
    // resource that names the source. If two packages both use source "A", setting the path
    // through one also answers feature_resource_path for the other.
    if (!r->shared_source.empty()) {
        source_bindings[r->shared_source] = path;
        return true;
    }
    const std::string text = utf8_of(path);  // may throw before anything changed
    selections[package_id].features[feature_id].resources[resource_id] = text;
    return true;
}

namespace {

// The constraint check of a candidate, with the edit's message form.
bool candidate_passes(const ModPackage &p, const ModSelection &candidate, const std::string &package_id,
                      const std::string &feature_id, std::string *error)
{
    std::string failed_feature;
    std::string message;
    if (package_constraints_satisfied(p, candidate, failed_feature, message))
        return true;
    // The failing feature need not be the edited one. Editing "a" in package "p" when the check
    // names "b" gives "p/b: ..."; if the check names none, the message falls back to "p/a: ...".
    return fail(error, package_id + "/" + (failed_feature.empty() ? feature_id : failed_feature) + ": " + message);
}

} // namespace

bool ModPackageManager::set_feature_option(const std::string &package_id, const std::string &feature_id,
                                           const std::string &option_id, const std::string &value,
                                           std::string *error)
{
    const ModPackage *p = selected_package(package_id);
    const ModFeature *f = p ? find_feature(*p, feature_id) : nullptr;
    const ModOption *o = p ? find_option(*p, feature_id, option_id) : nullptr;
    if (!f || !o || f->implicit_legacy)
        return fail(error, "unknown feature option");
    if (!valid_option_value(*o, value))
        return fail(error, "invalid feature option value");
    ModSelection candidate = selections[package_id];
    candidate.features[feature_id].values[option_id] = value;
    // The cascade may change other features of the copy, so it has to run before the constraint
    // check; the other way round, the check would pass judgement on a state that is not the one
    // stored.
    cascade_unsatisfied_feature_requirements(*p, candidate);
    if (!candidate_passes(*p, candidate, package_id, feature_id, error))
        return false;
    selections[package_id] = std::move(candidate);
    return true;
}

bool ModPackageManager::set_feature_enabled(const std::string &package_id, const std::string &feature_id,
                                            bool enabled, std::string *error)
{
    const ModPackage *p = selected_package(package_id);
    const ModFeature *f = p ? find_feature(*p, feature_id) : nullptr;
    if (!f || f->implicit_legacy)
        return fail(error, "unknown package feature");
    ModSelection candidate = selections[package_id];
    // Only switching on pulls in what the feature requires, and a requirement that cannot be met
    // refuses the edit here. The visiting set starts empty for each edit.
    if (enabled) {
        std::set<std::string> visiting;
        std::string message;
        if (!apply_feature_requirements(*p, candidate, feature_id, visiting, &message))
            return fail(error, message);
    }
    ModFeatureSelection &fs = candidate.features[feature_id];
    fs.enabled = enabled;
    // Marks the flag as an explicit choice, so a feature switched off by hand can be told from one
    // that was never set.
    fs.enabled_set = true;
    cascade_unsatisfied_feature_requirements(*p, candidate);
    if (!candidate_passes(*p, candidate, package_id, feature_id, error))
        return false;
    selections[package_id] = std::move(candidate);
    return true;
}

bool ModPackageManager::remove_version(const std::string &package_id, const std::string &version,
                                       std::string *error)
{
    std::vector<ModResolution::ImplicitFeature> implicit;
    // Taken once, so the checks below all judge the same state. The lambda returns references into
    // this map or to the local empty selection, and both outlive its uses.
    const std::map<std::string, ModSelection> effective = effective_selections(&implicit, nullptr, nullptr);
    const ModSelection empty;
    auto sel = [&](const std::string &id) -> const ModSelection & {
        const auto it = effective.find(id);
        return it == effective.end() ? empty : it->second;
    };
    const ModPackage *in_use = find_selected(catalog, package_id, sel(package_id));
    // Only the version now selected is blocked here, and only while one of its features is on.
    // With versions 1 and 2 installed and 2 active, version 1 passes this test and goes on to the
    // dependency check.
    if (in_use && in_use->version == version && has_enabled_feature(*in_use, sel(package_id))) {
        // An implicit feature gets its own message, naming the package and feature that need it,
        // because the user has no switch of their own to turn off for it.
        for (const ModResolution::ImplicitFeature &i : implicit)
            if (i.package == package_id)
                return fail(error, "cannot remove a version required by " + i.requiring_package + "/" +
                                       i.requiring_feature);
        return fail(error, "cannot remove an active package version");
    }
    for (const auto &[id, versions] : catalog) {
        (void)versions;
        if (id == package_id)
            continue;
        const ModPackage *q = find_selected(catalog, id, sel(id));
        if (!q || !has_enabled_feature(*q, sel(id)))
            continue;
        // Packages with no enabled feature hold nothing back. For the others, a dependency this
        // version satisfies is enough to refuse, even if another installed version would satisfy
        // it as well.
        for (const ModRequirement &d : q->dependencies)
            if (d.id == package_id && version_satisfies(version, d.version))
                return fail(error, "cannot remove a version required by " + id);
    }
    const auto it = catalog.find(package_id);
    if (it == catalog.end() || !it->second.count(version))
        return fail(error, "package version is not installed");
    const ModPackage &p = it->second.at(version);
    if (p.origin == ModPackageOrigin::bundled)
        return fail(error, "cannot remove a bundled package; it ships with the game");
    std::error_code ec;
    // The disk comes first: if the delete fails, the version stays in the catalog, though some of
    // its files may already be gone. A directory that no longer exists counts as removed.
    fs::remove_all(p.directory, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return fail(error, "cannot remove package version: " + ec.message());
    // This destroys the package that p refers to, so p must not be used from here on. The stored
    // selection stays, and once the last version is gone dormant_selections reports the id.
    it->second.erase(version);
    if (it->second.empty())
        catalog.erase(it);
    return true;
}

} // namespace KorvantelV4
