// Effective selections: the version in use, the enabled rule over a whole
// package, in-package feature requirements with their cascade of disables,
// and the stored selections with every cross-package requirement of an
// enabled feature switched on implicitly.
#include <tuple>

#include "mods/mod_packages.h"

namespace KorvantelV4 {

// Works out which package versions and features are in force, starting from the stored selections.
// The cross-package pass works on a copy of those selections and repeats until a round adds
// nothing: for each enabled feature whose conditions hold, it picks the required package's
// version, switches the required feature on and follows that feature's requirements inside its own
// package. The cascade works the other way, switching off features whose in-package requirements
// are not met. The two in-package helpers edit the selection they are handed, so a caller that may
// need to back out must pass a copy.
bool has_enabled_feature(const ModPackage &package, const ModSelection &selection)
{
    for (const ModFeature &f : package.features)
        if (is_feature_enabled(package, selection, f))
            return true;
    return false;
}

const ModPackage *find_selected(const ModCatalog &catalog, const std::string &package_id,
                                const ModSelection &selection)
{
    const auto it = catalog.find(package_id);
    if (it == catalog.end() || it->second.empty())
        return nullptr;
    // A selection that names a version gets that version or null; it never falls back to another
    // installed one.
    if (!selection.version.empty()) {
        const auto v = it->second.find(selection.version);
        return v == it->second.end() ? nullptr : &v->second;
    }
    const ModPackage *best = nullptr;
    // With no version named, the highest by semantic version order wins, so 1.10.0 beats 1.9.0,
    // which a plain text comparison would rank the other way.
    for (const auto &[version, package] : it->second)
        if (!best || compare_semver(version, best->version) > 0)
            best = &package;
    return best;
}

// Walks the requirements depth first and enables everything the feature needs. visiting holds only
// the features on the current path and is unwound on every return, so a feature reached by two
// separate routes is processed twice, while a cycle stops. On failure the selection may already be
// partly changed.
bool apply_feature_requirements(const ModPackage &package, ModSelection &selection, const std::string &feature_id,
                                std::set<std::string> &visiting, std::string *error)
{
    if (!visiting.insert(feature_id).second)
        return true;  // a cycle of requirements ends here
    for (const ModConstraint &c : package.constraints) {
        if (c.kind != ModConstraintKind::requires_feature || c.feature != feature_id)
            continue;
        const ModFeature *required = find_feature(package, c.requires_feature);
        if (!required || required->implicit_legacy) {
            if (error)
                *error = feature_id + ": has an invalid feature requirement";
            visiting.erase(feature_id);
            return false;
        }
        // Creates the entry when the feature has no stored choice yet, and overrides a stored
        // "off".
        ModFeatureSelection &fs = selection.features[c.requires_feature];
        fs.enabled = true;
        fs.enabled_set = true;
        // The required option value replaces any value already stored for that option.
        if (!c.requires_option.empty())
            fs.values[c.requires_option] = c.requires_value;
        if (!apply_feature_requirements(package, selection, c.requires_feature, visiting, error)) {
            visiting.erase(feature_id);
            return false;
        }
    }
    visiting.erase(feature_id);
    return true;
}

void cascade_unsatisfied_feature_requirements(const ModPackage &package, ModSelection &selection)
{
    if (package.constraints.empty())
        return;
    // Rounds repeat because switching one feature off can break another whose constraint was
    // already passed. If A needs B and B needs C, with C off and A's constraint listed first, the
    // first round disables B and the second disables A. Each further round needs a feature that
    // was just switched off, and nothing here switches one on.
    bool changed = true;
    while (changed) {
        changed = false;
        for (const ModConstraint &c : package.constraints) {
            if (c.kind != ModConstraintKind::requires_feature)
                continue;
            const ModFeature *owner = find_feature(package, c.feature);
            if (!owner || owner->implicit_legacy || !is_feature_enabled(package, selection, *owner))
                continue;
            if (runtime_constraint_satisfied(package, selection, c, nullptr))
                continue;
            ModFeatureSelection &fs = selection.features[c.feature];
            fs.enabled = false;
            fs.enabled_set = true;
            changed = true;
        }
    }
}

std::map<std::string, ModSelection>
ModPackageManager::effective_selections(std::vector<ModResolution::ImplicitFeature> *implicit,
                                        std::vector<ModResolution::Diagnostic> *diagnostics,
                                        std::vector<std::string> *errors) const
{
    // The stored selections are copied and never changed here; implicit activations exist only in
    // the returned map.
    std::map<std::string, ModSelection> result = selections;
    // Each pairing of a requiring and a required feature is handled once. This keeps a failed
    // requirement from being reported again in every round.
    std::set<std::tuple<std::string, std::string, std::string, std::string>> processed;
    const ModSelection empty;
    // Returns a copy and adds nothing to the map, so packages that are merely looked at do not
    // appear in the result.
    auto entry = [&](const std::string &id) -> ModSelection {
        const auto it = result.find(id);
        return it == result.end() ? empty : it->second;
    };
    bool changed = true;
    while (changed) {
        changed = false;
        for (const auto &kv : catalog) {
            const std::string &a = kv.first;  // (a lambda below captures it: not a structured binding)
            const ModPackage *pa = find_selected(catalog, a, entry(a));
            if (!pa)
                continue;
            for (const ModFeatureRequirement &r : pa->requirements) {
                // Read afresh for each requirement, since an earlier one may have changed this
                // same package's selection.
                const ModSelection sa = entry(a);
                // Both outputs are optional. A report does not stop the pass, so one call can
                // collect several failures.
                auto report = [&](const std::string &reason) {
                    const std::string message = a + "/" + r.feature + " requires " + r.package + "/" +
                                                r.requires_feature + ", but " + reason;
                    if (errors)
                        errors->push_back(message);
                    if (diagnostics)
                        diagnostics->push_back(ModResolution::Diagnostic{
                            message, "requirement:" + r.package + "/" + r.requires_feature, a, r.feature, r.package,
                            r.requires_feature});
                };
                const ModFeature *fa = find_feature(*pa, r.feature);
                if (!fa || !is_feature_enabled(*pa, sa, *fa))
                    continue;
                bool conditions = true;
                for (const auto &[option_id, value] : r.conditions)
                    if (effective_option_value(*pa, sa, r.feature, option_id) != value)
                        conditions = false;
                if (!conditions)
                    continue;
                // Marked only after the enabled and condition checks, so a requirement that does
                // not apply yet can still be taken up in a later round.
                if (!processed.emplace(a, r.feature, r.package, r.requires_feature).second)
                    continue;
                const auto cat = catalog.find(r.package);
                if (cat == catalog.end() || cat->second.empty()) {
                    report("package " + r.package + " is not in this build's mod catalog");
                    continue;
                }
                // The package is known to exist by now, so null means that the version its
                // selection names is absent.
                const ModPackage *pb = find_selected(catalog, r.package, entry(r.package));
                if (!pb) {
                    report("the selected version of " + r.package + " is not installed");
                    continue;
                }
                if (!version_satisfies(pb->version, r.version)) {
                    report(r.package + " " + pb->version + " does not satisfy " + r.version);
                    continue;
                }
                const ModFeature *fb = find_feature(*pb, r.requires_feature);
                if (!fb || fb->implicit_legacy) {
                    report(r.package + " " + pb->version + " has no feature " + r.requires_feature);
                    continue;
                }
                // A working copy: if the nested requirements fail, it is dropped and the result
                // keeps no half-applied changes.
                ModSelection t = entry(r.package);
                // A feature that is already on needs no change and is not listed as implicit.
                if (is_feature_enabled(*pb, t, *fb))
                    continue;
                ModFeatureSelection &fs = t.features[fb->id];
                fs.enabled = true;
                fs.enabled_set = true;
                std::set<std::string> visiting;
                std::string error;
                if (!apply_feature_requirements(*pb, t, fb->id, visiting, &error)) {
                    report(error);
                    continue;
                }
                result[r.package] = std::move(t);
                if (implicit)
                    implicit->push_back(ModResolution::ImplicitFeature{r.package, fb->id, a, r.feature});
                // Asks for another round, because the newly enabled features may have requirements
                // of their own in a package this round has already passed.
                changed = true;
            }
        }
    }
    return result;
}

} // namespace KorvantelV4
