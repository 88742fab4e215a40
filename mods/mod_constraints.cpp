// Effective option values, condition maps and the constraint checks of a
// package under a selection.
#include "mods/mod_packages.h"

namespace KorvantelV4 {

// An implicit_legacy feature follows the package's own switch. For other features
// selection.enabled plays no part: the stored choice counts, else the manifest's default.
bool is_feature_enabled(const ModPackage &, const ModSelection &selection, const ModFeature &feature)
{
    if (feature.implicit_legacy)
        return selection.enabled;
    const auto it = selection.features.find(feature.id);
    // An entry may exist only because it holds option values, so enabled_set tells a real choice
    // from an untouched flag.
    if (it != selection.features.end() && it->second.enabled_set)
        return it->second.enabled;
    return feature.default_enabled;
}

// The user's stored value comes first, then the option's default, and an empty string if the
// option is unknown. The stored value is returned as it is, with no check against the option.
std::string effective_option_value(const ModPackage &package, const ModSelection &selection,
                                   const std::string &feature_id, const std::string &option_id)
{
    if (const ModFeature *feature = find_feature(package, feature_id)) {
        // An implicit_legacy feature keeps its values directly in the selection, other features
        // under their own entry. The two places are not mixed: a value in the wrong one is ignored
        // and the default is used.
        if (feature->implicit_legacy) {
            const auto v = selection.values.find(option_id);
            if (v != selection.values.end())
                return v->second;
        } else {
            const auto fs = selection.features.find(feature_id);
            if (fs != selection.features.end()) {
                const auto v = fs->second.values.find(option_id);
                if (v != fs->second.values.end())
                    return v->second;
            }
        }
    }
    const ModOption *option = find_option(package, feature_id, option_id);
    return option ? option->default_value : std::string();
}

// All conditions must hold, so an empty map matches. Values are compared as text: "1" does not
// match "01".
bool conditions_match(const ModPackage &package, const ModSelection &selection, const std::string &feature_id,
                      const ModConditions &conditions)
{
    for (const auto &[option_id, value] : conditions)
        if (effective_option_value(package, selection, feature_id, option_id) != value)
            return false;
    return true;
}

// Handles only ordered_integer; another kind gives false without setting error. The values come
// through a callback, so the check does not depend on a selection.
bool constraint_satisfied(const ModPackage &package, const ModConstraint &constraint, const ModValueSource &values,
                          std::string *error)
{
    if (constraint.kind != ModConstraintKind::ordered_integer)
        return false;
    if (constraint.options.size() < 2)
        return true;
    // The label is used for the message, with the id standing in if the option is not found.
    auto name_of = [&](const std::string &option_id) {
        const ModOption *o = find_option(package, constraint.feature, option_id);
        return o ? o->label : option_id;
    };
    // Comparing neighbours is enough, because order carries over along the list. For
    // nonincreasing, 8, 5, 5 holds, while 8, 5, 6 fails at its second pair and the message names
    // those two options. Equal values pass in both directions.
    for (size_t i = 1; i < constraint.options.size(); ++i) {
        int64_t earlier = 0;
        int64_t later = 0;
        if (!parse_canonical_int64(values(constraint.options[i - 1]), earlier) ||
            !parse_canonical_int64(values(constraint.options[i]), later)) {
            if (error)
                *error = "constraint references a non-integer value";
            return false;
        }
        const bool nonincreasing = constraint.direction == ModOrderDirection::nonincreasing;
        const bool holds = nonincreasing ? earlier >= later : earlier <= later;
        if (!holds) {
            if (error)
                *error = name_of(constraint.options[i - 1]) +
                         (nonincreasing ? " must be greater than or equal to " : " must be less than or equal to ") +
                         name_of(constraint.options[i]);
            return false;
        }
    }
    return true;
}

// A constraint binds only while the feature that owns it is enabled; with the owner off or unknown
// it counts as satisfied.
bool runtime_constraint_satisfied(const ModPackage &package, const ModSelection &selection,
                                  const ModConstraint &constraint, std::string *error)
{
    const ModFeature *owner = find_feature(package, constraint.feature);
    if (!owner || !is_feature_enabled(package, selection, *owner))
        return true;
    switch (constraint.kind) {
    case ModConstraintKind::ordered_integer:
        // The callback reads each option under the owning feature, so stored choices and defaults
        // are resolved in the same way as elsewhere.
        return constraint_satisfied(
            package, constraint,
            [&](const std::string &option_id) {
                return effective_option_value(package, selection, constraint.feature, option_id);
            },
            error);
    case ModConstraintKind::requires_feature: {
        const ModFeature *required = find_feature(package, constraint.requires_feature);
        const std::string display =
            required && !required->name.empty() ? required->name : constraint.requires_feature;
        // A required feature missing from the package is treated like a disabled one, and the
        // message then shows its id instead of a name.
        if (!required || !is_feature_enabled(package, selection, *required)) {
            if (error)
                *error = "requires " + display + " to be enabled";
            return false;
        }
        // Without a named option, it is enough that the feature is enabled.
        if (constraint.requires_option.empty())
            return true;
        // The effective value is compared, so a default that equals requires_value satisfies the
        // constraint without any stored choice.
        if (effective_option_value(package, selection, constraint.requires_feature, constraint.requires_option) ==
            constraint.requires_value)
            return true;
        if (error) {
            const ModOption *o = find_option(package, constraint.requires_feature, constraint.requires_option);
            const std::string option_name = o && !o->label.empty() ? o->label : constraint.requires_option;
            *error = "requires " + display + " " + option_name + " = " + constraint.requires_value;
        }
        return false;
    }
    }
    // Both cases above return on every path, so only a kind outside them arrives here, and it is
    // refused.
    if (error)
        *error = "unsupported constraint kind";
    return false;
}

// Stops at the first failing constraint in manifest order and reports that one alone.
// failed_feature is the constraint's owner, not the feature it requires. Both outputs are left
// untouched on success.
bool package_constraints_satisfied(const ModPackage &package, const ModSelection &selection,
                                   std::string &failed_feature, std::string &message)
{
    for (const ModConstraint &c : package.constraints) {
        std::string text;
        if (!runtime_constraint_satisfied(package, selection, c, &text)) {
            failed_feature = c.feature;
            message = text;
            return false;
        }
    }
    return true;
}

} // namespace KorvantelV4
