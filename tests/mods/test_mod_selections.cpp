// Effective selections (requirement chains in both id orders, mutual
// constraints, conditions that match only later, the reports), the queries
// and edits of the stored selections with the candidate-copy rule, and
// remove_version.
#include <string>

#include <gtest/gtest.h>

#include "mod_plan_fixture.h"
#include "mod_test_util.h"

using namespace KorvantelV4;
using namespace modtest;
namespace fs = std::filesystem;

namespace {

// Writes one line per record in the order of the vector, so comparing the result with a literal
// checks the order of the reports as well as their content. An empty list gives an empty string.
std::string implicit_text(const std::vector<ModResolution::ImplicitFeature> &v)
{
    std::string s;
    for (const auto &i : v)
        s += i.package + "/" + i.feature + " for " + i.requiring_package + "/" + i.requiring_feature + "\n";
    return s;
}

// A requires B requires C through requirement tables, with the three ids
// given in the order first, second, third.
ModPackageManager chain(const std::string &first, const std::string &second, const std::string &third)
{
    // Only the first package's f is on by default; g, helper and h start off, so in these tests it
    // takes the chain to switch them on.
    ModPackageManager m;
    ModPackage a = package(first, {feature("f", true)});
    a.requirements.push_back(requirement("f", second, "g"));
    ModPackage b = package(second, {feature("g"), feature("helper")});
    b.requirements.push_back(requirement("g", third, "h"));
    // g needs helper inside its own package, with the option level at 2 where the default is 0.
    // Enabling g therefore has to switch on a second feature and also set a value in it, with no
    // requirement table involved.
    b.constraints.push_back(requires_feature("g", "helper"));
    b.options.push_back(int_option("helper", "level", 0));
    b.constraints.back().requires_option = "level";
    b.constraints.back().requires_value = "2";
    ModPackage c = package(third, {feature("h")});
    add(m, a);
    add(m, b);
    add(m, c);
    return m;
}

} // namespace

TEST(ModEffectiveSelections, ChainsInBothIdOrders)
{
    // Sorted by id, the requiring package comes first in a, b, c and last in z, y, x. One walk in
    // id order would pass x and y before z had asked for anything, so the second set shows that
    // the chain is followed against the sort order too.
    for (const auto &ids : {std::vector<std::string>{"a", "b", "c"}, std::vector<std::string>{"z", "y", "x"}}) {
        const ModPackageManager m = chain(ids[0], ids[1], ids[2]);
        std::vector<ModResolution::ImplicitFeature> implicit;
        std::vector<ModResolution::Diagnostic> diagnostics;
        std::vector<std::string> errors;
        const auto eff = m.effective_selections(&implicit, &diagnostics, &errors);
        EXPECT_TRUE(errors.empty());
        EXPECT_TRUE(diagnostics.empty());
        // Both sets report in chain order: z, y, x gives "y/g for z/f" and then "x/h for y/g".
        // helper has no line, because it comes on through a constraint of its own package and not
        // through another package's requirement.
        EXPECT_EQ(implicit_text(implicit), ids[1] + "/g for " + ids[0] + "/f\n" + ids[2] + "/h for " + ids[1] + "/g\n");
        const ModSelection &b = eff.at(ids[1]);
        // A required package gets its features switched on, but neither the package flag nor a
        // version. An empty version leaves the choice to the catalogue, as find_selected does
        // further down.
        EXPECT_FALSE(b.enabled);
        EXPECT_TRUE(b.version.empty());
        // g is marked as set as well as on, so the entry stands as a choice and does not fall back
        // on the default, which is off.
        EXPECT_TRUE(b.features.at("g").enabled_set && b.features.at("g").enabled);
        EXPECT_TRUE(b.features.at("helper").enabled);
        EXPECT_EQ(b.features.at("helper").values.at("level"), "2");
        EXPECT_TRUE(eff.at(ids[2]).features.at("h").enabled);
        EXPECT_TRUE(m.selections.empty());  // the stored selections stay as they were

        // The whole chain resolves into one plan.
        const ModResolution plan = m.resolve("G", "e", "d", false);
        // The message reads errors[0] only when the list has an entry, since indexing an empty
        // vector is undefined.
        ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
        EXPECT_EQ(plan.packages.size(), 3u);
        EXPECT_EQ(plan.implicit_features.size(), 2u);
    }
}

TEST(ModEffectiveSelections, ReportsAndLateConditions)
{
    ModPackageManager m;
    ModPackage a = package("a", {feature("f", true), feature("g")});
    // Each requirement fails for its own reason: a package that is not in the catalogue, a version
    // out of range (b is 1.0.0, at least 2.0.0 is asked for), a feature the package lacks, and a
    // feature whose own constraint cannot be met. The expected texts follow this order.
    a.requirements = {requirement("f", "missing", "x"), requirement("f", "b", "x", ">=2.0.0"),
                      requirement("f", "c", "nope"), requirement("f", "d", "bad")};
    add(m, a);
    add(m, package("b", {feature("x")}));
    add(m, package("c", {feature("y")}));
    ModPackage d = package("d", {feature("bad")});
    // d has no feature called legacy, so bad can be found but not enabled. The text of that inner
    // failure becomes the tail of the requirement's message.
    d.constraints.push_back(requires_feature("bad", "legacy"));
    add(m, d);
    add(m, package("e", {feature("x")}, "2.0.0"));
    // The catalogue holds e 2.0.0 only. A chosen version is not replaced by an installed one, so
    // the requirement on e/x fails although 2.0.0 has x.
    m.selections["e"].version = "3.0.0";
    // a is already in the catalogue, so its fifth requirement is appended to the stored entry.
    // Being last, it also gives the last expected text.
    m.catalog["a"]["1.0.0"].requirements.push_back(requirement("f", "e", "x"));

    std::vector<ModResolution::Diagnostic> diagnostics;
    std::vector<std::string> errors;
    // The list of implicit features is not wanted here, so null is passed for it; the other two
    // outputs are still filled.
    m.effective_selections(nullptr, &diagnostics, &errors);
    const std::vector<std::string> expected = {
        "a/f requires missing/x, but package missing is not in this build's mod catalog",
        "a/f requires b/x, but b 1.0.0 does not satisfy >=2.0.0",
        "a/f requires c/nope, but c 1.0.0 has no feature nope",
        "a/f requires d/bad, but bad: has an invalid feature requirement",
        "a/f requires e/x, but the selected version of e is not installed",
    };
    EXPECT_EQ(errors, expected);
    // There is one diagnostic for each error text, at the same index. The assertion ends the test
    // before the indexing below if the sizes differ.
    ASSERT_EQ(diagnostics.size(), expected.size());
    // The code is built from what was asked for (b/x). The fields keep the two sides apart: a/f
    // asks, b/x is the other side.
    EXPECT_EQ(diagnostics[1].code, "requirement:b/x");
    EXPECT_EQ(diagnostics[1].package, "a");
    EXPECT_EQ(diagnostics[1].feature, "f");
    EXPECT_EQ(diagnostics[1].other_package, "b");
    EXPECT_EQ(diagnostics[1].other_feature, "x");
    const ModResolution plan = m.resolve("G", "e", "d", false);
    EXPECT_FALSE(plan.ok);
    EXPECT_EQ(plan.errors.size(), expected.size() + 1);  // and e's missing version

    // A requirement whose condition matches only after a later package
    // enabled its feature (with an option value) is handled in a later pass.
    ModPackageManager late;
    ModPackage p = package("p", {feature("px"), feature("py")});
    p.options.push_back(int_option("py", "n", 0));
    // px needs py with n at 1, and py needs r/rz only while n is 1. At first px is off and n is 0,
    // so p asks for nothing. Once q/qf has asked for p/px, py comes on with n at 1, and only then
    // does the condition on r/rz match.
    p.constraints.push_back(requires_feature("px", "py", "n", "1"));
    ModFeatureRequirement r = requirement("py", "r", "rz");
    r.conditions["n"] = "1";
    p.requirements.push_back(r);
    add(late, p);
    // q sorts after p, so a walk in id order has already passed p when q enables p/px. Giving q an
    // id before p would let one pass be enough, and the late condition would no longer be tested.
    ModPackage q = package("q", {feature("qf", true)});
    q.requirements.push_back(requirement("qf", "p", "px"));
    add(late, q);
    add(late, package("r", {feature("rz")}));
    std::vector<ModResolution::ImplicitFeature> implicit;
    const auto eff = late.effective_selections(&implicit, nullptr, nullptr);
    EXPECT_EQ(implicit_text(implicit), "p/px for q/qf\nr/rz for p/py\n");
    EXPECT_EQ(eff.at("p").features.at("py").values.at("n"), "1");

    // An explicit "off" of a required feature is overridden in the effective
    // map only.
    late.selections["p"].features["px"].enabled_set = true;
    implicit.clear();
    const auto eff2 = late.effective_selections(&implicit, nullptr, nullptr);
    // The stored entry has enabled_set true with enabled still false, which is an explicit "off".
    // q/qf needs px all the same, so the returned map shows it on while the user's choice survives
    // for the day q is switched off.
    EXPECT_TRUE(eff2.at("p").features.at("px").enabled);
    EXPECT_FALSE(late.selections.at("p").features.at("px").enabled);
}

TEST(ModEffectiveSelections, VersionInUseAndMutualConstraints)
{
    ModCatalog catalog;
    // The parts of a version compare as numbers: as text 1.9.0 would come out above 1.10.0. The
    // pre-release 1.10.0-rc1 ranks below 1.10.0, so with no version chosen the result must be
    // 1.10.0.
    for (const char *v : {"1.2.0", "1.10.0", "1.9.0", "1.10.0-rc1"})
        catalog["p"][v] = package("p", {}, v);
    ModSelection s;
    EXPECT_EQ(find_selected(catalog, "p", s)->version, "1.10.0");
    s.version = "1.2.0";
    EXPECT_EQ(find_selected(catalog, "p", s)->version, "1.2.0");
    // A chosen version that is not in the catalogue gives null and not the newest one, so callers
    // have to handle null even for a package that has other versions.
    s.version = "2.0.0";
    EXPECT_EQ(find_selected(catalog, "p", s), nullptr);
    EXPECT_EQ(find_selected(catalog, "q", ModSelection{}), nullptr);

    // Two features that require each other: both come on, no error.
    ModPackageManager m;
    ModPackage p = package("p", {feature("a"), feature("b")});
    // The two constraints form a cycle. Enabling a asks for b, which asks for a again, so the
    // cascade has to notice what is already on in order to end.
    p.constraints = {requires_feature("a", "b"), requires_feature("b", "a")};
    add(m, p);
    std::string error;
    ASSERT_TRUE(m.set_feature_enabled("p", "a", true, &error)) << error;
    EXPECT_TRUE(m.feature_enabled("p", "a"));
    EXPECT_TRUE(m.feature_enabled("p", "b"));
    // Switching one off switches the other off through the cascade.
    ASSERT_TRUE(m.set_feature_enabled("p", "b", false, &error)) << error;
    EXPECT_FALSE(m.feature_enabled("p", "a"));
    EXPECT_FALSE(m.feature_enabled("p", "b"));
}

TEST(ModEditing, QueriesAndEdits)
{
    TempDir dir;
    // One real file and one real folder, because the resource edits below check what the path
    // points to.
    write_text(dir / "file.bin", "x");
    fs::create_directories(dir / "folder");
    ModPackageManager m;
    // A package without feature tables is addressed through the feature name "legacy". Its option
    // is declared under that name here, while set_option further down reaches it without naming a
    // feature.
    ModPackage legacy = package("old", {});
    legacy.options.push_back(int_option("legacy", "n", 1, 0, 10));
    add(m, legacy);
    ModPackage fp = package("new", {feature("a"), feature("b", true)});
    fp.options.push_back(int_option("a", "lo", 1, 0, 10));
    fp.options.push_back(int_option("a", "hi", 5, 0, 10));
    // The constraint asks for lo to be no greater than hi. The defaults 1 and 5 keep it, and both
    // options take 0 to 10, so a value can be valid by itself and still break the order.
    ModConstraint order;
    order.feature = "a";
    order.options = {"lo", "hi"};
    fp.constraints.push_back(order);
    ModResource pack;
    pack.feature = "a";
    pack.id = "pack";
    pack.format = "folder";
    // rom starts as a copy of pack and so keeps feature a; other_rom below is a copy of rom and so
    // keeps the shared source "donor". That common name is what ties the two packages together.
    ModResource rom = pack;
    rom.id = "rom";
    rom.format = "file";
    rom.shared_source = "donor";
    fp.resources = {pack, rom};
    add(m, fp);
    ModPackage other = package("other", {feature("c")});
    ModResource other_rom = rom;
    other_rom.feature = "c";
    other_rom.id = "disc";
    other.resources = {other_rom};
    add(m, other);

    EXPECT_FALSE(m.feature_enabled("old", "legacy"));
    EXPECT_TRUE(m.feature_enabled("new", "b"));
    EXPECT_EQ(m.feature_option_value("new", "a", "hi"), "5");
    EXPECT_EQ(m.selected_feature("old", "legacy")->implicit_legacy, true);

    // Every refused edit leaves the manager as it was.
    struct Refusal {
        const char *name;
        std::function<bool(ModPackageManager &, std::string *)> edit;
        const char *message;
    } refusals[] = {
        {"enable unknown", [](auto &x, auto *e) { return x.set_enabled("nope", true, e); }, "package is not installed"},
        {"enable feature-style", [](auto &x, auto *e) { return x.set_enabled("new", true, e); },
         "feature-style packages must be enabled per feature"},
        {"version", [](auto &x, auto *e) { return x.select_version("new", "2.0.0", e); },
         "package version is not installed"},
        {"option unknown package", [](auto &x, auto *e) { return x.set_option("nope", "n", "1", e); },
         "package/version is not installed"},
        {"option feature-style", [](auto &x, auto *e) { return x.set_option("new", "lo", "1", e); },
         "feature-style package options must name a feature"},
        {"option unknown", [](auto &x, auto *e) { return x.set_option("old", "m", "1", e); }, "unknown package option"},
        {"option value", [](auto &x, auto *e) { return x.set_option("old", "n", "11", e); }, "invalid option value"},
        {"resource unknown", [&](auto &x, auto *e) { return x.set_feature_resource_path("new", "a", "x", dir / "f", e); },
         "unknown feature resource"},
        {"resource of legacy", [&](auto &x, auto *e) { return x.set_feature_resource_path("old", "legacy", "x", dir.path(), e); },
         "unknown feature resource"},
        {"resource empty", [](auto &x, auto *e) { return x.set_feature_resource_path("new", "a", "pack", "", e); },
         "resource path is empty"},
        {"resource folder is file",
         [&](auto &x, auto *e) { return x.set_feature_resource_path("new", "a", "pack", dir / "file.bin", e); },
         "selected resource path is not a directory"},
        {"resource missing file",
         [&](auto &x, auto *e) { return x.set_feature_resource_path("new", "a", "rom", dir / "none", e); },
         "selected resource path is not a file"},
        {"feature option unknown", [](auto &x, auto *e) { return x.set_feature_option("new", "b", "lo", "1", e); },
         "unknown feature option"},
        {"feature option value", [](auto &x, auto *e) { return x.set_feature_option("new", "a", "lo", "x", e); },
         "invalid feature option value"},
        {"feature of legacy", [](auto &x, auto *e) { return x.set_feature_enabled("old", "legacy", true, e); },
         "unknown package feature"},
    };
    for (const Refusal &r : refusals) {
        // The whole state is compared as text before and after, so an edit that changes some part
        // and then fails is caught wherever the change was made.
        const std::string before = dump(m);
        // The preset text shows that a refusal replaces the old content of the string and does not
        // add to it.
        std::string error = "untouched";
        EXPECT_FALSE(r.edit(m, &error)) << r.name;
        EXPECT_EQ(error, r.message) << r.name;
        EXPECT_EQ(dump(m), before) << r.name;
        EXPECT_FALSE(r.edit(m, nullptr)) << r.name;  // no error text wanted
    }

    // A constraint refusal keeps the old value; the empty selection the
    // candidate was taken from stays.
    std::string error;
    ASSERT_TRUE(m.set_feature_enabled("new", "a", true, &error)) << error;
    const std::string before = dump(m);
    // 7 lies within lo's own range of 0 to 10 but above hi, which is 5, so it is the constraint
    // that refuses and not the check of the value.
    EXPECT_FALSE(m.set_feature_option("new", "a", "lo", "7", &error));
    EXPECT_EQ(error, "new/a: lo label must be less than or equal to hi label");
    EXPECT_EQ(dump(m), before);
    EXPECT_EQ(m.feature_option_value("new", "a", "lo"), "1");

    ASSERT_TRUE(m.set_option("old", "n", "4", &error));
    ASSERT_TRUE(m.set_enabled("old", true, &error));
    // The value was stored through set_option for the package and is read back through the feature
    // name "legacy", so both ways must lead to the same value.
    EXPECT_EQ(m.feature_option_value("old", "legacy", "n"), "4");

    // A shared source binds once for every package that declares it.
    ASSERT_TRUE(m.set_feature_resource_path("new", "a", "rom", dir / "file.bin", &error)) << error;
    EXPECT_EQ(m.source_bindings.at("donor"), dir / "file.bin");
    // The path goes into source_bindings under "donor" and not into the feature's own resources.
    // other/disc, which was never given a path, therefore finds the same file.
    EXPECT_TRUE(m.selections["new"].features["a"].resources.empty());
    EXPECT_EQ(m.feature_resource_path("other", "c", "disc"), dir / "file.bin");
    ASSERT_TRUE(m.set_feature_resource_path("new", "a", "pack", dir / "folder", &error)) << error;
    EXPECT_EQ(m.feature_resource_path("new", "a", "pack"), dir / "folder");

    // Without a binding, the shared source is found through the first
    // package with a stored selection whose resource has a path.
    m.source_bindings.clear();
    m.selections.erase("new");
    // Now other/disc is the only place that holds the path: the binding is cleared and the
    // selection of new is gone. new/rom must reach it through the shared source name.
    m.selections["other"].features["c"].resources["disc"] = (dir / "file.bin").string();
    EXPECT_EQ(m.feature_resource_path("new", "a", "rom"), dir / "file.bin");

    // A plan's values come from its effective selections.
    ModResolution plan;
    plan.selections["new"].features["a"].values["hi"] = "9";
    EXPECT_EQ(m.feature_option_value(plan, "new", "a", "hi"), "9");
    // An empty plan has no entry for the feature, and the stored selection of new was erased
    // above, so the result is the option's default.
    EXPECT_EQ(m.feature_option_value(ModResolution{}, "new", "a", "hi"), "5");

    // A chosen version that is not installed.
    m.selections["old"].version = "0.1.0";
    // With the chosen version missing there is no package to ask: the pointer is null, the feature
    // reads as off, the value is empty, and enabling is refused.
    EXPECT_EQ(m.selected_package("old"), nullptr);
    EXPECT_FALSE(m.feature_enabled("old", "legacy"));
    EXPECT_EQ(m.feature_option_value("old", "legacy", "n"), "");
    EXPECT_FALSE(m.set_enabled("old", true, &error));
    EXPECT_EQ(error, "package/version is not installed");
    ASSERT_TRUE(m.select_version("old", "1.0.0", &error));
    // The package was enabled before the version went missing. Choosing an installed version is
    // enough to bring it back, because the flag was kept.
    EXPECT_TRUE(m.feature_enabled("old", "legacy"));

    // The id is not in the catalogue, which makes the entry dormant. The entries for old and other
    // have packages and are not listed.
    m.selections["vanished"].enabled = true;
    EXPECT_EQ(m.dormant_selections(), std::vector<std::string>{"vanished"});
}

TEST(ModEditing, ImplicitAndRemoveVersion)
{
    TempDir root;
    ModPackageManager m(root.path());
    // The package is taken by value because origin and directory are filled in here. The manifest
    // is written so that each version has a real folder, whose removal or survival can be checked
    // on disk.
    auto installed = [&](ModPackage p) {
        p.origin = ModPackageOrigin::installed;
        p.directory = root / "installed" / p.id / p.version;
        write_text(p.directory / "manifest.toml", "x");
        add(m, p);
    };
    ModPackage user = package("user", {feature("u", true)});
    user.requirements.push_back(requirement("u", "lib", "l"));
    installed(user);
    installed(package("lib", {feature("l")}, "1.0.0"));
    installed(package("lib", {feature("l")}, "2.0.0"));
    ModPackage dep = package("dep", {feature("d", true)});
    // This is a dependency of the whole package, unlike the requirement of user/u, which belongs
    // to one feature. Both base versions satisfy ^1.0.0.
    dep.dependencies.push_back(ModRequirement{"base", "^1.0.0"});
    installed(dep);
    installed(package("base", {feature("b", true)}, "1.0.0"));
    installed(package("base", {feature("b", true)}, "1.5.0"));
    ModPackage shipped = package("shipped", {feature("s")});
    shipped.origin = ModPackageOrigin::bundled;
    add(m, shipped);

    EXPECT_TRUE(m.feature_implicitly_enabled("lib", "l"));
    EXPECT_FALSE(m.feature_implicitly_enabled("user", "u"));  // on by itself

    // lib 2.0.0 and base 1.5.0 are the versions in use, being the highest. base 1.0.0 is not in
    // use, but it satisfies dep's range and is refused for that. lib 3.0.0 does not exist, and
    // shipped is refused for its origin.
    struct Case {
        const char *package;
        const char *version;
        const char *message;
    } refused[] = {
        {"lib", "2.0.0", "cannot remove a version required by user/u"},
        {"base", "1.5.0", "cannot remove an active package version"},
        {"base", "1.0.0", "cannot remove a version required by dep"},
        {"lib", "3.0.0", "package version is not installed"},
        {"shipped", "1.0.0", "cannot remove a bundled package; it ships with the game"},
    };
    for (const Case &c : refused) {
        std::string error;
        EXPECT_FALSE(m.remove_version(c.package, c.version, &error)) << c.package << " " << c.version;
        EXPECT_EQ(error, c.message);
    }
    EXPECT_TRUE(fs::exists(root / "installed" / "lib" / "2.0.0"));

    // An older version nobody uses goes; once another version is chosen,
    // the old one in use may go too, and a chosen version that is removed
    // fails the next plan.
    std::string error;
    ASSERT_TRUE(m.remove_version("lib", "1.0.0", &error)) << error;
    EXPECT_FALSE(fs::exists(root / "installed" / "lib" / "1.0.0"));
    EXPECT_EQ(m.catalog["lib"].size(), 1u);
    // Setting enabled_set while enabled is false turns u off explicitly. Nothing requires lib
    // after that, so its last version may go, and the id leaves the catalogue with it.
    m.selections["user"].features["u"].enabled_set = true;  // off
    ASSERT_TRUE(m.remove_version("lib", "2.0.0", &error)) << error;
    EXPECT_FALSE(m.catalog.count("lib"));

    // Choosing 1.0.0 takes 1.5.0 out of use. dep has to be off as well, because its range also
    // accepts 1.5.0 and would block the removal.
    ASSERT_TRUE(m.select_version("base", "1.0.0", &error));
    m.selections["dep"].features["d"].enabled_set = true;  // off: nothing depends on base now
    fs::remove_all(root / "installed" / "base" / "1.5.0");  // a vanished folder is no error
    ASSERT_TRUE(m.remove_version("base", "1.5.0", &error)) << error;
    // 1.0.0 is now the version in use, and b is on by default. Switching b off leaves the package
    // inactive, which is what allows this removal.
    ASSERT_TRUE(m.set_feature_enabled("base", "b", false, &error));
    ASSERT_TRUE(m.remove_version("base", "1.0.0", &error)) << error;
    // Removing the last version leaves the user's selection in place, so base is listed as
    // dormant.
    EXPECT_EQ(m.dormant_selections(), (std::vector<std::string>{"base"}));

    installed(package("base", {feature("b", true)}, "2.0.0"));
    installed(package("base", {feature("b", true)}, "1.0.0"));
    ASSERT_TRUE(m.select_version("base", "1.0.0", &error));
    ASSERT_TRUE(m.set_feature_enabled("base", "b", false, &error));
    ASSERT_TRUE(m.remove_version("base", "1.0.0", &error)) << error;
    // Without the stored "off", b is on by default again, while the selection still names the
    // removed 1.0.0. The plan must fail even though 2.0.0 is installed.
    m.selections["base"].features.clear();  // on by default again
    const ModResolution plan = m.resolve("G", "e", "d", false);
    EXPECT_FALSE(plan.ok);
    ASSERT_FALSE(plan.errors.empty());
    EXPECT_EQ(plan.errors[0], "selected package/version is not installed: base");
}
