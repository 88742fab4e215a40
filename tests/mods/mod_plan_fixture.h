// Small in-memory catalogues for the plan tests: packages built as records
// (as the manifest reader would leave them) and a text dump of a manager's
// selections for before/after comparisons.
#pragma once

#include <string>
#include <vector>

#include "mods/mod_packages.h"

namespace modtest {

using namespace KorvantelV4;

inline ModFeature feature(const std::string &id, bool default_enabled = false)
{
    ModFeature f;
    f.id = id;
    f.name = id + " name";
    f.default_enabled = default_enabled;
    return f;
}

// The implicit_legacy flag sets this feature apart from an ordinary one that happens to have the
// id "legacy".
inline ModFeature legacy_feature()
{
    ModFeature f = feature("legacy");
    f.implicit_legacy = true;
    return f;
}

// A package for game "G" with the given features (none: a legacy package).
inline ModPackage package(const std::string &id, std::vector<ModFeature> features,
                          const std::string &version = "1.0.0")
{
    ModPackage p;
    p.format_version = 9;
    p.id = id;
    p.version = version;
    p.name = id + " package";
    p.targets.push_back(ModTarget{"G", "", ""});
    // An empty list becomes one legacy feature, so a package built here has at least one feature.
    p.features = features.empty() ? std::vector<ModFeature>{legacy_feature()} : std::move(features);
    return p;
}

// The default is stored as canonical text while the bounds stay integers. Nothing here compares
// them: a def of 300 with the standard maximum of 255 is kept as given, so a test can build an
// out-of-range default.
inline ModOption int_option(const std::string &feature_id, const std::string &id, int64_t def, int64_t min = 0,
                            int64_t max = 255)
{
    ModOption o;
    o.feature = feature_id;
    o.id = id;
    o.label = id + " label";
    o.type = ModOptionType::integer;
    o.default_value = canonical_int64(def);
    o.min = min;
    o.max = max;
    return o;
}

// With the last two arguments left out, option and value stay empty and the record names just the
// required feature.
inline ModConstraint requires_feature(const std::string &owner, const std::string &required,
                                      const std::string &option = "", const std::string &value = "")
{
    ModConstraint c;
    c.feature = owner;
    c.kind = ModConstraintKind::requires_feature;
    c.requires_feature = required;
    c.requires_option = option;
    c.requires_value = value;
    return c;
}

// feature_id is the feature that has the need; required is the feature it needs inside package_id.
inline ModFeatureRequirement requirement(const std::string &feature_id, const std::string &package_id,
                                         const std::string &required, const std::string &version = "*")
{
    ModFeatureRequirement r;
    r.feature = feature_id;
    r.package = package_id;
    r.version = version;
    r.requires_feature = required;
    return r;
}

// The two byte vectors are taken by value and moved into the record. Their lengths are not
// compared here, so the caller chooses whether they match.
inline ModPatch dense_patch(const std::string &feature_id, uint64_t address, std::vector<uint8_t> expected,
                            std::vector<uint8_t> replace)
{
    ModPatch p;
    p.feature = feature_id;
    p.address = address;
    p.expected = std::move(expected);
    p.replace = std::move(replace);
    return p;
}

inline void add(ModPackageManager &m, ModPackage p)
{
    // Both keys are copied out before p is moved from. Adding the same id and version again
    // replaces the stored package, while another version of that id is kept beside it. Selections
    // are not touched.
    const std::string id = p.id;
    const std::string version = p.version;
    m.catalog[id][version] = std::move(p);
}

// Every stored selection and binding as text, for equality checks.
inline std::string dump(const ModPackageManager &m)
{
    // The catalogue is left out, so adding a package does not by itself change the text.
    std::string t;
    for (const auto &[name, path] : m.source_bindings)
        t += "source " + name + "=" + path.string() + "\n";
    for (const auto &[id, s] : m.selections) {
        t += "package " + id + " enabled=" + (s.enabled ? "1" : "0") + " version=" + s.version + "\n";
        for (const auto &[k, v] : s.values)
            t += "  value " + k + "=" + v + "\n";
        for (const auto &[fid, fs] : s.features) {
            // Both flags are printed, so a change to enabled_set shows even when enabled stays the
            // same.
            t += "  feature " + fid + " enabled=" + (fs.enabled ? "1" : "0") + " set=" + (fs.enabled_set ? "1" : "0") +
                 "\n";
            // Four spaces here against two for package values keep the same key at the two levels
            // from giving the same line.
            for (const auto &[k, v] : fs.values)
                t += "    value " + k + "=" + v + "\n";
            for (const auto &[k, v] : fs.resources)
                t += "    resource " + k + "=" + v + "\n";
        }
    }
    return t;
}

} // namespace modtest
