// Effective option values, condition maps and constraints under selections.
#include <string>

#include <gtest/gtest.h>

#include "mods/mod_packages.h"

using namespace KorvantelV4;

namespace {

ModOption int_option(const std::string &feature, const std::string &id, const std::string &label,
                     const std::string &def)
{
    ModOption o;
    o.feature = feature;
    o.id = id;
    o.label = label;
    o.type = ModOptionType::integer;
    o.min = 0;
    o.max = 100;
    o.step = 1;
    o.default_value = def;
    return o;
}

// Feature "main" (on by default) with integer options lo, mid, hi at 3, 3, 5,
// feature "extra" (off by default) with a choice option "mode", and feature
// "other" with its own integer option "lo".
ModPackage fixture()
{
    ModPackage p;
    p.id = "mod.a";
    p.features.push_back(ModFeature{"main", "Main", "", "", "General", ModChannel::stable, true, false, false});
    p.features.push_back(ModFeature{"extra", "Extra Stuff", "", "", "General", ModChannel::stable, false, false, false});
    p.features.push_back(ModFeature{"other", "", "", "", "General", ModChannel::stable, false, false, false});
    p.options.push_back(int_option("main", "lo", "Low", "3"));
    p.options.push_back(int_option("main", "mid", "Middle", "3"));
    p.options.push_back(int_option("main", "hi", "High", "5"));
    ModOption mode;
    mode.feature = "extra";
    mode.id = "mode";
    mode.label = "Mode";
    mode.type = ModOptionType::choice;
    mode.choices = {{"fast", "Fast"}, {"slow", "Slow"}};
    mode.default_value = "fast";
    p.options.push_back(mode);
    p.options.push_back(int_option("other", "lo", "", "50"));
    return p;
}

ModConstraint ordered(ModOrderDirection d)
{
    ModConstraint c;
    c.feature = "main";
    c.kind = ModConstraintKind::ordered_integer;
    c.direction = d;
    c.options = {"lo", "mid", "hi"};
    return c;
}

} // namespace

TEST(ModConstraints, OrderedIntegerBothWaysNamesOptionsByLabel)
{
    ModPackage p = fixture();
    ModSelection s;
    std::string error;
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, ordered(ModOrderDirection::nondecreasing), &error));
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, ordered(ModOrderDirection::nonincreasing), &error));
    EXPECT_EQ(error, "Middle must be greater than or equal to High");  // fails at the second pair

    s.features["main"].values["lo"] = "9";
    EXPECT_FALSE(runtime_constraint_satisfied(p, s, ordered(ModOrderDirection::nondecreasing), &error));
    EXPECT_EQ(error, "Low must be less than or equal to Middle");

    // One option only: nothing to compare. An unlisted option is named by id.
    ModConstraint one = ordered(ModOrderDirection::nondecreasing);
    one.options = {"lo"};
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, one, &error));
    ModConstraint ghost = ordered(ModOrderDirection::nondecreasing);
    ghost.options = {"lo", "ghost"};
    const ModValueSource fixed = [](const std::string &id) { return id == "lo" ? "7" : "2"; };
    EXPECT_FALSE(constraint_satisfied(p, ghost, fixed, &error));
    EXPECT_EQ(error, "Low must be less than or equal to ghost");
}

TEST(ModConstraints, NonCanonicalValuesAreNotIntegers)
{
    ModPackage p = fixture();
    for (const char *bad : {"05", "+5", ""}) {
        for (ModOrderDirection d : {ModOrderDirection::nondecreasing, ModOrderDirection::nonincreasing}) {
            ModSelection s;
            s.features["main"].values["hi"] = bad;  // would hold as a number
            std::string error;
            EXPECT_FALSE(runtime_constraint_satisfied(p, s, ordered(d), &error)) << bad;
            EXPECT_EQ(error, "constraint references a non-integer value");
        }
    }
}

TEST(ModConstraints, DisabledFeatureHoldsAndRequiresFeature)
{
    ModPackage p = fixture();
    ModSelection s;
    s.features["main"].enabled_set = true;
    s.features["main"].enabled = false;
    s.features["main"].values["lo"] = "99";
    std::string error = "untouched";
    EXPECT_TRUE(runtime_constraint_satisfied(p, s, ordered(ModOrderDirection::nondecreasing), &error));
    EXPECT_EQ(error, "untouched");

    // requires_feature: main needs extra with mode = fast, met by the default.
    ModConstraint r;
    r.feature = "main";
    r.kind = ModConstraintKind::requires_feature;
    r.requires_feature = "extra";
    r.requires_option = "mode";
    r.requires_value = "fast";
    ModSelection on;
    EXPECT_FALSE(runtime_constraint_satisfied(p, on, r, &error));
    EXPECT_EQ(error, "requires Extra Stuff to be enabled");
    on.features["extra"].enabled_set = true;
    on.features["extra"].enabled = true;
    EXPECT_TRUE(runtime_constraint_satisfied(p, on, r, &error));
    on.features["extra"].values["mode"] = "slow";
    EXPECT_FALSE(runtime_constraint_satisfied(p, on, r, &error));
    EXPECT_EQ(error, "requires Extra Stuff Mode = fast");
    // A nameless feature is named by its id; an option without a label by id.
    r.requires_feature = "other";
    r.requires_option = "lo";
    r.requires_value = "1";
    EXPECT_FALSE(runtime_constraint_satisfied(p, on, r, &error));
    EXPECT_EQ(error, "requires other to be enabled");
    on.features["other"] = ModFeatureSelection{true, true, {}, {}};
    EXPECT_FALSE(runtime_constraint_satisfied(p, on, r, &error));
    EXPECT_EQ(error, "requires other lo = 1");

    ModConstraint odd = r;
    odd.kind = ModConstraintKind(7);
    EXPECT_FALSE(runtime_constraint_satisfied(p, on, odd, &error));
    EXPECT_EQ(error, "unsupported constraint kind");
}

TEST(ModConstraints, PackageReportsFirstFailureInManifestOrder)
{
    ModPackage p = fixture();
    ModConstraint needs_extra;
    needs_extra.feature = "main";
    needs_extra.kind = ModConstraintKind::requires_feature;
    needs_extra.requires_feature = "extra";
    p.constraints = {ordered(ModOrderDirection::nondecreasing), ordered(ModOrderDirection::nonincreasing),
                     needs_extra};
    ModSelection s;
    std::string feature, message;
    EXPECT_FALSE(package_constraints_satisfied(p, s, feature, message));
    EXPECT_EQ(feature, "main");
    EXPECT_EQ(message, "Middle must be greater than or equal to High");
    p.constraints.erase(p.constraints.begin() + 1);
    EXPECT_FALSE(package_constraints_satisfied(p, s, feature, message));
    EXPECT_EQ(message, "requires Extra Stuff to be enabled");
    p.constraints.clear();
    EXPECT_TRUE(package_constraints_satisfied(p, s, feature, message));
}

TEST(ModConstraints, EffectiveValuesAndConditions)
{
    ModPackage p = fixture();
    ModSelection s;
    s.values["lo"] = "1";                    // package-level: ignored by explicit features
    s.features["main"].values["mid"] = "4";  // feature value wins whatever the enabled state
    EXPECT_EQ(effective_option_value(p, s, "main", "lo"), "3");
    EXPECT_EQ(effective_option_value(p, s, "main", "mid"), "4");
    EXPECT_EQ(effective_option_value(p, s, "main", "nothing"), "");
    EXPECT_EQ(effective_option_value(p, s, "other", "lo"), "50");  // same id, other feature

    EXPECT_TRUE(conditions_match(p, s, "main", {}));
    EXPECT_TRUE(conditions_match(p, s, "main", {{"lo", "3"}, {"mid", "4"}}));
    EXPECT_FALSE(conditions_match(p, s, "main", {{"lo", "3"}, {"mid", "3"}}));
    EXPECT_TRUE(conditions_match(p, s, "main", {{"undeclared", ""}}));

    // The legacy feature reads the package-level values only.
    ModPackage legacy;
    legacy.features.push_back(ModFeature{"legacy", "L", "", "", "General", ModChannel::stable, false, false, true});
    legacy.options.push_back(int_option("legacy", "lo", "Low", "3"));
    ModSelection ls;
    ls.values["lo"] = "8";
    ls.features["legacy"].values["lo"] = "9";
    EXPECT_EQ(effective_option_value(legacy, ls, "legacy", "lo"), "8");
    EXPECT_FALSE(is_feature_enabled(legacy, ls, legacy.features[0]));
    ls.enabled = true;
    EXPECT_TRUE(is_feature_enabled(legacy, ls, legacy.features[0]));
}
