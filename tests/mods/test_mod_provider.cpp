// The launcher's mod provider through its table only, over a catalogue
// installed from archives made with the zip program: listing order, the
// records and their cut texts, edits that re-resolve the launcher view,
// refusals that leave everything as it was, resource paths as UTF-8, and
// commits (a refused one leaves state.toml byte for byte).
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host/lobby.h"
#include "launcher/launcher_mod_provider.h"
#include "mod_provider_fixture.h"
#include "mods/mod_netplay.h"
#include "mods/mod_registry.h"

using namespace KorvantelV4;
using namespace modtest;

namespace {

// Calls the provider's C function table the way a launcher would, on a ProviderGame that supplies
// folders, a disc and archives. The table is one shared object, and its operations mostly return 1
// or 0 with the reason in error(), which is why assertions print that text. Edits change the
// selections in memory and show up in the next getter call, while commit resolves them against a
// disc and writes the state file. Some tests also look into g.state() to see what an edit did
// behind the table. The netplay test changes process-wide settings, so it undoes them before it
// ends, and the last test runs the same operations through a separate demo program.
const RecompLauncherCModProvider &table() { return *mod_runtime_launcher_provider(); }

// Installs the three archives through the table: alpha 10.0.0 and then
// 9.0.0 (which the install selects), then classic.
void install_all(ProviderGame &g)
{
    const RecompLauncherCModProvider &p = table();
    // A failed ASSERT returns from this helper only; the calling test carries on and fails at its
    // own checks.
    ASSERT_EQ(p.install(nullptr, g.alpha10.c_str()), 1) << p.error(nullptr);
    // Must come after 10.0.0: the version installed last is the selected one, and the tests count
    // on 9.0.0 being selected.
    ASSERT_EQ(p.install(nullptr, g.alpha9.c_str()), 1) << p.error(nullptr);
    ASSERT_EQ(p.install(nullptr, g.classic.c_str()), 1) << p.error(nullptr);
}

// Compares the record's raw bytes with the fill value of poisoned(), so a write to any member
// shows, whatever its type.
template <typename Record> bool untouched(const Record &r)
{
    const auto *b = reinterpret_cast<const unsigned char *>(&r);
    for (size_t i = 0; i < sizeof r; ++i)
        if (b[i] != 0x5A)
            return false;
    return true;
}

// A non-zero fill is used because a zeroed record would hide a getter that clears its output
// before refusing.
template <typename Record> Record poisoned()
{
    Record r;
    std::memset(&r, 0x5A, sizeof r);
    return r;
}

// Positions depend on which packages and versions are listed, so look them up again after a
// change. After install_all, alpha/speed is 0 and classic/legacy is 3. Gives -1 when nothing
// matches.
int feature_index(const char *package, const char *feature)
{
    const RecompLauncherCModProvider &p = table();
    for (int i = 0; i < p.feature_count(nullptr); ++i) {
        RecompLauncherCModFeature f{};
        if (p.feature_get(nullptr, i, &f) && !std::strcmp(f.package_id, package) && !std::strcmp(f.id, feature))
            return i;
    }
    return -1;
}

} // namespace

TEST(ModProvider, TableLayoutAndFixedSlots)
{
    const RecompLauncherCModProvider &p = table();
    EXPECT_EQ(&p, mod_runtime_launcher_provider());
    // The table carries no context, and the calls here pass nullptr as their first argument
    // accordingly.
    EXPECT_EQ(p.context, nullptr);
    EXPECT_EQ(p.archive_extension, nullptr);
    EXPECT_EQ(p.archive_description, nullptr);
    EXPECT_EQ(p.spare[0], nullptr);
    EXPECT_EQ(p.spare[1], nullptr);
    EXPECT_EQ(p.quick_commit_enabled, 0);
    EXPECT_EQ(p.quick_commit, nullptr);
    EXPECT_EQ(p.quick_commit_token, nullptr);
    // Every operation slot from package_count to feature_resource_set_path.
    void *slots[28];
    // Views the start of the table as 28 plain pointers, which holds only while those members are
    // pointer-sized and in this order. A member added or moved among them shifts the indexes
    // below.
    std::memcpy(slots, &p, sizeof slots);
    for (int i = 1; i <= 27; ++i) {
        if (i != 22 && i != 23) {
            // The message counts from one, so index 5 is reported as slot 6.
            EXPECT_NE(slots[i], nullptr) << "slot " << i + 1;
        }
    }
    mod_runtime_set_hide_hidden_features(true);
    // p was fetched before the switch was set, so the field has to change in the shared table
    // itself, not just in a table fetched later.
    EXPECT_EQ(p.hide_hidden_features, 1);
    EXPECT_TRUE(mod_runtime_hide_hidden_features());
    // The switch outlives this test, so it is turned off again for those that follow.
    mod_runtime_set_hide_hidden_features(false);
    EXPECT_EQ(p.hide_hidden_features, 0);
}

TEST(ModProvider, CatalogueFromArchives)
{
    ProviderGame g;
    install_all(g);
    const RecompLauncherCModProvider &p = table();
    // Three archives give two packages, because both alpha versions count as one package.
    EXPECT_EQ(p.package_count(nullptr), 2);
    EXPECT_EQ(p.version_count(nullptr, "alpha"), 2);
    EXPECT_EQ(p.version_count(nullptr, "nobody"), 0);

    // 10.0.0 is listed before 9.0.0; 9.0.0, installed last, is selected.
    RecompLauncherCModVersion v{};
    ASSERT_EQ(p.version_get(nullptr, "alpha", 0, &v), 1);
    // Being selected does not move a version to the front: 9.0.0 is the one in use, yet it stays
    // at index 1.
    EXPECT_STREQ(v.version, "10.0.0");
    EXPECT_EQ(v.selected, 0u);
    EXPECT_EQ(v.removable, 1u);
    ASSERT_EQ(p.version_get(nullptr, "alpha", 1, &v), 1);
    EXPECT_STREQ(v.version, "9.0.0");
    EXPECT_EQ(v.selected, 1u);

    RecompLauncherCModPackage pkg{};
    ASSERT_EQ(p.package_get(nullptr, 0, &pkg), 1);
    EXPECT_STREQ(pkg.id, "alpha");
    EXPECT_STREQ(pkg.version, "9.0.0");
    EXPECT_STREQ(pkg.name, "Alpha");
    EXPECT_STREQ(pkg.author, "Ann");
    EXPECT_EQ(pkg.author_link_count, 1);
    EXPECT_STREQ(pkg.author_links[0].name, "Site");
    EXPECT_STREQ(pkg.author_links[0].url, "https://example.invalid/ann");
    EXPECT_STREQ(pkg.license, "MIT");
    EXPECT_STREQ(pkg.source_url, "https://example.invalid/alpha");
    // This counts the options of the whole package. Its feature speed has four of them, as checked
    // further down.
    EXPECT_EQ(pkg.option_count, 5);
    EXPECT_EQ(pkg.enabled, 0u);
    // Removable even though a version is selected, because nothing in the package is enabled.
    // Enabling a feature turns this to 0.
    EXPECT_EQ(pkg.removable, 1u);

    // The 200-character name of 10.0.0 is cut to 127.
    ASSERT_EQ(p.select(nullptr, "alpha", "10.0.0"), 1) << p.error(nullptr);
    // The record is a filled-in copy, so it must be fetched again to show the newly selected
    // version.
    ASSERT_EQ(p.package_get(nullptr, 0, &pkg), 1);
    EXPECT_EQ(std::strlen(pkg.name), 127u);
    EXPECT_EQ(std::string(pkg.name), g.long_name.substr(0, 127));
    RecompLauncherCModFeature f{};
    // The feature record repeats the package name and cuts it to the same length.
    ASSERT_EQ(p.feature_get(nullptr, feature_index("alpha", "speed"), &f), 1);
    EXPECT_EQ(std::strlen(f.package_name), 127u);

    // Features: alpha's three in manifest order, then classic's legacy one.
    ASSERT_EQ(p.feature_count(nullptr), 4);
    // Packages come in list order and their features follow in manifest order. classic declares
    // none, so it appears with the single feature legacy.
    const char *expected[][2] = {{"alpha", "speed"}, {"alpha", "hud"}, {"alpha", "secret"}, {"classic", "legacy"}};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(p.feature_get(nullptr, i, &f), 1);
        EXPECT_STREQ(f.package_id, expected[i][0]);
        EXPECT_STREQ(f.id, expected[i][1]);
    }
    ASSERT_EQ(p.feature_get(nullptr, 0, &f), 1);
    EXPECT_STREQ(f.group, "Play");
    EXPECT_EQ(f.channel, 1u);
    EXPECT_STREQ(f.author, "Ann");  // the package's, the feature names none
    EXPECT_EQ(f.option_count, 4);
    ASSERT_EQ(p.feature_get(nullptr, 1, &f), 1);
    EXPECT_STREQ(f.author, "Hal");
    ASSERT_EQ(p.feature_get(nullptr, 2, &f), 1);
    // With the hide switch off, a hidden feature keeps its place in the list and is only marked.
    EXPECT_EQ(f.hidden, 1u);

    // Options and choices.
    RecompLauncherCModOption o{};
    ASSERT_EQ(p.feature_option_get(nullptr, "alpha", "speed", 0, &o), 1);
    EXPECT_STREQ(o.id, "mode");
    // The type numbers are part of the C record: here 1 comes with choices, 2 with a minimum and
    // maximum, and 0 with a true or false value.
    EXPECT_EQ(o.type, 1u);
    EXPECT_EQ(o.choice_count, 2);
    EXPECT_STREQ(o.value, "slow");
    ASSERT_EQ(p.feature_option_get(nullptr, "alpha", "speed", 1, &o), 1);
    EXPECT_EQ(o.type, 2u);
    EXPECT_EQ(o.min, 1);
    EXPECT_EQ(o.max, 5);
    RecompLauncherCModChoice c{};
    ASSERT_EQ(p.feature_choice_get(nullptr, "alpha", "speed", "mode", 1, &c), 1);
    EXPECT_STREQ(c.value, "fast");
    EXPECT_STREQ(c.label, "Fast");
    // The same choices can be reached without naming the feature, by package and option id alone.
    ASSERT_EQ(p.choice_get(nullptr, "alpha", "mode", 0, &c), 1);
    EXPECT_STREQ(c.value, "slow");
    ASSERT_EQ(p.option_get(nullptr, "classic", 0, &o), 1);
    EXPECT_STREQ(o.id, "loud");
    EXPECT_STREQ(o.value, "true");
    EXPECT_EQ(o.type, 0u);
}

TEST(ModProvider, UninstalledSelectedVersionIsCountedNotListed)
{
    ProviderGame g;
    install_all(g);
    const RecompLauncherCModProvider &p = table();
    // Written straight into the manager, since no archive holds a version 11.0.0.
    g.state().manager.selections["alpha"].version = "11.0.0";
    EXPECT_EQ(p.package_count(nullptr), 2);
    auto pkg = poisoned<RecompLauncherCModPackage>();
    // The package keeps its index although its record cannot be filled, so classic stays at 1. A
    // caller looping up to package_count has to expect a 0 in between.
    EXPECT_EQ(p.package_get(nullptr, 0, &pkg), 0);
    EXPECT_TRUE(untouched(pkg));
    EXPECT_EQ(p.package_get(nullptr, 1, &pkg), 1);
    EXPECT_STREQ(pkg.id, "classic");
    EXPECT_EQ(p.feature_count(nullptr), 1);  // only classic's
}

TEST(ModProvider, GettersRefuseOutOfRangeAndLeaveTheRecord)
{
    ProviderGame g;
    install_all(g);
    const RecompLauncherCModProvider &p = table();
    // Valid indexes run from 0 to count - 1, so the count itself is the first one that must be
    // refused.
    const int packages = p.package_count(nullptr), features = p.feature_count(nullptr);
    auto pkg = poisoned<RecompLauncherCModPackage>();
    auto f = poisoned<RecompLauncherCModFeature>();
    auto o = poisoned<RecompLauncherCModOption>();
    auto c = poisoned<RecompLauncherCModChoice>();
    auto v = poisoned<RecompLauncherCModVersion>();
    auto r = poisoned<RecompLauncherCModResource>();
    auto d = poisoned<RecompLauncherCModDiagnostic>();
    // The getters run while this array is being filled, so the records can be checked once after
    // the loop. Several calls share o, which must survive all of them. The literal indexes are
    // counts too: alpha has 5 options and 2 versions, speed has 4 options and mode has 2 choices.
    struct Case {
        const char *what;
        int result;
    } cases[] = {
        {"package_get count", p.package_get(nullptr, packages, &pkg)},
        {"package_get -1", p.package_get(nullptr, -1, &pkg)},
        {"package_get null", p.package_get(nullptr, 0, nullptr)},
        {"feature_get count", p.feature_get(nullptr, features, &f)},
        {"option_get count", p.option_get(nullptr, "alpha", 5, &o)},
        {"option_get null id", p.option_get(nullptr, nullptr, 0, &o)},
        {"choice_get count", p.choice_get(nullptr, "alpha", "mode", 2, &c)},
        {"version_get count", p.version_get(nullptr, "alpha", 2, &v)},
        {"feature_option_get count", p.feature_option_get(nullptr, "alpha", "speed", 4, &o)},
        {"feature_choice_get count", p.feature_choice_get(nullptr, "alpha", "speed", "mode", 2, &c)},
        {"resource_get count", p.feature_resource_get(nullptr, "alpha", "speed", 2, &r)},
        {"diagnostic_get count", p.diagnostic_get(nullptr, "alpha", "hud", 0, &d)},
    };
    for (const Case &k : cases)
        EXPECT_EQ(k.result, 0) << k.what;
    EXPECT_TRUE(untouched(pkg));
    EXPECT_TRUE(untouched(f));
    EXPECT_TRUE(untouched(o));
    EXPECT_TRUE(untouched(c));
    EXPECT_TRUE(untouched(v));
    EXPECT_TRUE(untouched(r));
    EXPECT_TRUE(untouched(d));
    EXPECT_EQ(p.version_count(nullptr, nullptr), 0);
    EXPECT_EQ(p.diagnostic_count(nullptr, nullptr, "hud"), 0);
    // A null argument to an edit changes nothing, not even the error text.
    ASSERT_EQ(p.enable(nullptr, "alpha", 1), 0);
    // Copied into a string, because comparing two pointers to the same text would prove nothing.
    const std::string before = p.error(nullptr);
    EXPECT_EQ(p.install(nullptr, nullptr), 0);
    EXPECT_EQ(p.feature_enable(nullptr, nullptr, "speed", 1), 0);
    EXPECT_EQ(p.feature_set_option(nullptr, "alpha", "speed", "mode", nullptr), 0);
    EXPECT_EQ(p.error(nullptr), before);
}

TEST(ModProvider, EditsAndTheLauncherViewPlan)
{
    ProviderGame g;
    install_all(g);
    const RecompLauncherCModProvider &p = table();

    // No disc yet: the view plan stays empty, so no diagnostics.
    ASSERT_EQ(p.feature_enable(nullptr, "alpha", "hud", 1), 1) << p.error(nullptr);
    EXPECT_EQ(p.diagnostic_count(nullptr, "alpha", "hud"), 0);
    // Turned off again because hud's requirement is unmet and would make the commit below fail.
    ASSERT_EQ(p.feature_enable(nullptr, "alpha", "hud", 0), 1);

    // A commit for the disc (nothing enabled) sets the disc; then enabling
    // hud shows its unmet requirement from both sides.
    ASSERT_EQ(p.commit(nullptr, g.bin.c_str()), 1) << p.error(nullptr);
    // A successful call leaves the error text empty, so old refusals do not linger.
    EXPECT_STREQ(p.error(nullptr), "");
    ASSERT_EQ(p.feature_enable(nullptr, "alpha", "hud", 1), 1);
    // No commit lies between the edit and this count: the edit itself resolved the plan again for
    // the disc set before.
    ASSERT_EQ(p.diagnostic_count(nullptr, "alpha", "hud"), 1);
    RecompLauncherCModDiagnostic d{};
    ASSERT_EQ(p.diagnostic_get(nullptr, "alpha", "hud", 0, &d), 1);
    EXPECT_EQ(d.severity, 2u);
    // The code is the word requirement followed by the needed package and feature.
    EXPECT_STREQ(d.code, "requirement:ghost/core");
    EXPECT_STREQ(d.other_package_id, "ghost");
    EXPECT_STREQ(d.other_feature_id, "core");
    // ghost is not installed and can still be asked about. The answer is the same problem with the
    // two sides swapped, so the other package is now alpha.
    ASSERT_EQ(p.diagnostic_get(nullptr, "ghost", "core", 0, &d), 1);
    EXPECT_STREQ(d.other_package_id, "alpha");
    EXPECT_STREQ(d.other_feature_id, "hud");
    RecompLauncherCModFeature f{};
    ASSERT_EQ(p.feature_get(nullptr, feature_index("alpha", "hud"), &f), 1);
    EXPECT_EQ(f.enabled, 1u);
    EXPECT_EQ(f.has_diagnostic, 1u);
    // d was last filled from ghost's side, so this also shows that both sides carry the same
    // message.
    EXPECT_STREQ(f.diagnostic, d.message);
    RecompLauncherCModPackage pkg{};
    ASSERT_EQ(p.package_get(nullptr, 0, &pkg), 1);
    // The package counts as enabled through its one enabled feature, and that also keeps it from
    // being removed.
    EXPECT_EQ(pkg.enabled, 1u);
    EXPECT_EQ(pkg.removable, 0u);

    // enable on a feature-style package is refused and keeps the view plan.
    const std::string fingerprint = g.state().last_plan.fingerprint;
    const size_t diagnostics = g.state().last_plan.diagnostics.size();
    EXPECT_EQ(p.enable(nullptr, "alpha", 1), 0);
    EXPECT_STREQ(p.error(nullptr), "feature-style packages must be enabled per feature");
    // Together with the diagnostics count this shows that a refused edit leaves the previous plan
    // in place, neither emptied nor rebuilt differently.
    EXPECT_EQ(g.state().last_plan.fingerprint, fingerprint);
    EXPECT_EQ(g.state().last_plan.diagnostics.size(), diagnostics);

    // The legacy feature stands for its package; a declared feature for
    // itself only.
    ASSERT_EQ(p.feature_enable(nullptr, "classic", "legacy", 1), 1) << p.error(nullptr);
    // Enabling the feature legacy sets the package-level flag, the one a package without features
    // is read from.
    EXPECT_TRUE(g.state().manager.selections["classic"].enabled);
    EXPECT_STREQ(p.error(nullptr), "");
    ASSERT_EQ(p.feature_enable(nullptr, "alpha", "speed", 1), 1);
    EXPECT_TRUE(g.state().manager.feature_enabled("alpha", "speed"));
    EXPECT_FALSE(g.state().manager.feature_enabled("alpha", "secret"));

    // Options: the legacy feature edits package options; disabled_by.
    ASSERT_EQ(p.feature_set_option(nullptr, "classic", "legacy", "loud", "false"), 1) << p.error(nullptr);
    RecompLauncherCModOption o{};
    // quiet is blocked while loud is true. loud has just been set to false, so quiet is free here
    // and blocked again after the next edit.
    ASSERT_EQ(p.option_get(nullptr, "classic", 1, &o), 1);
    EXPECT_STREQ(o.id, "quiet");
    EXPECT_EQ(o.disabled, 0u);
    ASSERT_EQ(p.set_option(nullptr, "classic", "loud", "true"), 1);
    ASSERT_EQ(p.option_get(nullptr, "classic", 1, &o), 1);
    EXPECT_EQ(o.disabled, 1u);
    ASSERT_EQ(p.feature_set_option(nullptr, "alpha", "speed", "boost", "true"), 1) << p.error(nullptr);
    ASSERT_EQ(p.feature_option_get(nullptr, "alpha", "speed", 3, &o), 1);
    EXPECT_STREQ(o.id, "turbo");
    EXPECT_EQ(o.disabled, 1u);
    ASSERT_EQ(p.feature_set_option(nullptr, "alpha", "speed", "mode", "fast"), 1);
    ASSERT_EQ(p.feature_option_get(nullptr, "alpha", "speed", 0, &o), 1);
    EXPECT_STREQ(o.value, "fast");
    // Setting a value leaves the default as it was, so a launcher can still offer the way back.
    EXPECT_STREQ(o.default_value, "slow");
    // warp is not among the choices slow and fast. An unknown option id gets a different text, so
    // a caller can tell the two mistakes apart.
    EXPECT_EQ(p.feature_set_option(nullptr, "alpha", "speed", "mode", "warp"), 0);
    EXPECT_STREQ(p.error(nullptr), "invalid feature option value");
    EXPECT_EQ(p.feature_set_option(nullptr, "alpha", "speed", "nothing", "1"), 0);
    EXPECT_STREQ(p.error(nullptr), "unknown feature option");

    // Versions in use are not removable; a removal of one in use is refused.
    RecompLauncherCModVersion v{};
    ASSERT_EQ(p.version_get(nullptr, "alpha", 1, &v), 1);
    EXPECT_EQ(v.selected, 1u);
    // The same version was removable while alpha was idle; being selected with enabled features is
    // what holds it.
    EXPECT_EQ(v.removable, 0u);
    EXPECT_EQ(p.remove(nullptr, "alpha", "9.0.0"), 0);
    // The package is in use, but this version is not the selected one, so it may go. Its folder
    // installed/alpha/10.0.0 must disappear as well.
    ASSERT_EQ(p.remove(nullptr, "alpha", "10.0.0"), 1) << p.error(nullptr);
    EXPECT_EQ(p.version_count(nullptr, "alpha"), 1);
    EXPECT_FALSE(fs::exists(g.mods / "installed" / "alpha" / "10.0.0"));
}

TEST(ModProvider, ResourcePathsAndStatusTexts)
{
    ProviderGame g;
    install_all(g);
    const RecompLauncherCModProvider &p = table();
    ASSERT_EQ(p.feature_resource_count(nullptr, "alpha", "speed"), 2);  // src is hidden
    RecompLauncherCModResource r{};
    ASSERT_EQ(p.feature_resource_get(nullptr, "alpha", "speed", 0, &r), 1);
    // Hidden resources take no index, so art is 0 and pack is 1.
    EXPECT_STREQ(r.id, "art");
    EXPECT_STREQ(r.status, "Not selected");
    EXPECT_STREQ(r.path, "");
    EXPECT_EQ(r.exists, 0u);
    EXPECT_STREQ(r.file_patterns, "*.png,*.bin");
    EXPECT_STREQ(r.file_description, "Pictures");
    EXPECT_STREQ(r.format, "file");
    ASSERT_EQ(p.feature_resource_get(nullptr, "alpha", "speed", 1, &r), 1);
    EXPECT_STREQ(r.id, "pack");
    EXPECT_EQ(r.required, 1u);
    EXPECT_STREQ(r.format, "directory");

    // A non-ASCII name in UTF-8 is taken and given back as it was.
    const std::string art = (g.dir / "r\xC3\xA9sum\xC3\xA9.bin").string();
    // The file has to exist for the status to read Selected, so it is written before the path is
    // set.
    write_text(art, "art");
    ASSERT_EQ(p.feature_resource_set_path(nullptr, "alpha", "speed", "art", art.c_str()), 1) << p.error(nullptr);
    ASSERT_EQ(p.feature_resource_get(nullptr, "alpha", "speed", 0, &r), 1);
    EXPECT_EQ(std::string(r.path), art);
    EXPECT_STREQ(r.status, "Selected");
    EXPECT_EQ(r.exists, 1u);
    // Deleted without telling the provider: the status is worked out when the record is fetched,
    // not stored when the path is set.
    fs::remove(art);
    ASSERT_EQ(p.feature_resource_get(nullptr, "alpha", "speed", 0, &r), 1);
    EXPECT_STREQ(r.status, "Selected path is missing");
    EXPECT_EQ(r.exists, 0u);

    // Wrong kinds and invalid UTF-8 are refused; the stored path stays.
    EXPECT_EQ(p.feature_resource_set_path(nullptr, "alpha", "speed", "pack", g.bin.c_str()), 0);
    // The disc image exists, but pack wants a directory, so existing is not enough.
    EXPECT_STREQ(p.error(nullptr), "selected resource path is not a directory");
    // In order: a lead byte without its continuation, an overlong slash, the surrogate U+D800,
    // U+110000 just above the highest code point U+10FFFF, a three-byte sequence cut after two,
    // and a byte that does not occur in UTF-8.
    const char *invalid[] = {"/tmp/\xC3\x28", "/tmp/\xC0\xAF", "/tmp/\xED\xA0\x80", "/tmp/\xF4\x90\x80\x80",
                             "/tmp/\xE2\x82", "/tmp/\xFF"};
    for (const char *path : invalid) {
        EXPECT_EQ(p.feature_resource_set_path(nullptr, "alpha", "speed", "art", path), 0) << path;
        EXPECT_STREQ(p.error(nullptr), "resource path is not valid UTF-8");
    }
    ASSERT_EQ(p.feature_resource_get(nullptr, "alpha", "speed", 0, &r), 1);
    // The stored path is still art's, although that file was deleted above, so neither the
    // refusals nor the missing file cleared it.
    EXPECT_EQ(std::string(r.path), art);
    const fs::path pack = g.dir / "pack";
    fs::create_directories(pack);
    ASSERT_EQ(p.feature_resource_set_path(nullptr, "alpha", "speed", "pack", pack.c_str()), 1);
    ASSERT_EQ(p.feature_resource_get(nullptr, "alpha", "speed", 1, &r), 1);
    EXPECT_STREQ(r.status, "Selected");
}

TEST(ModProvider, RefusedCommitLeavesStateFileByteForByte)
{
    ProviderGame g;
    install_all(g);
    const RecompLauncherCModProvider &p = table();
    // Gives the first commit something to store, so there is a real state file to compare with.
    ASSERT_EQ(p.feature_enable(nullptr, "classic", "legacy", 1), 1);
    ASSERT_EQ(p.commit(nullptr, g.bin.c_str()), 1) << p.error(nullptr);
    const fs::path state = g.mods / "state.toml";
    ASSERT_TRUE(fs::exists(state));
    const std::string before = sha256sum(state);

    // speed needs its pack folder: the plan fails and nothing is saved,
    // while the edit stays visible.
    ASSERT_EQ(p.feature_enable(nullptr, "alpha", "speed", 1), 1);
    // Enabling speed was accepted, since an edit does not demand a complete plan; the commit is
    // where a missing required resource is refused.
    EXPECT_EQ(p.commit(nullptr, g.bin.c_str()), 0);
    EXPECT_STRNE(p.error(nullptr), "");
    EXPECT_EQ(sha256sum(state), before);
    RecompLauncherCModFeature f{};
    ASSERT_EQ(p.feature_get(nullptr, feature_index("alpha", "speed"), &f), 1);
    // The edit is not rolled back, so the user can supply what is missing and commit again, as
    // happens next.
    EXPECT_EQ(f.enabled, 1u);

    const fs::path pack = g.dir / "pack";
    fs::create_directories(pack);
    ASSERT_EQ(p.feature_resource_set_path(nullptr, "alpha", "speed", "pack", pack.c_str()), 1);
    ASSERT_EQ(p.commit(nullptr, g.bin.c_str()), 1) << p.error(nullptr);
    // The hash has to change here. Otherwise the equal hash after the refusal could simply mean
    // that commits do not reach this file.
    EXPECT_NE(sha256sum(state), before);
    EXPECT_FALSE(mod_runtime_fingerprint().empty());
}

TEST(ModProvider, NetplayCommitDispatch)
{
    ProviderGame g;
    install_all(g);
    const RecompLauncherCModProvider &p = table();
    ASSERT_EQ(p.feature_enable(nullptr, "classic", "legacy", 1), 1);
    ASSERT_EQ(p.commit(nullptr, g.bin.c_str()), 1) << p.error(nullptr);
    // A precondition: the check for an empty fingerprint below means something only if there was
    // one before.
    ASSERT_FALSE(mod_runtime_fingerprint().empty());

    // Negotiation off: the netplay plan is cleared and the call succeeds.
    mod_runtime_set_netplay_content_negotiation(false);
    const uint64_t generation = mod_runtime_generation();
    EXPECT_EQ(p.commit_netplay(nullptr, g.bin.c_str()), 1);
    EXPECT_TRUE(mod_runtime_fingerprint().empty());
    // Clearing the plan counts as a change, and one call raises the generation by exactly one.
    EXPECT_EQ(mod_runtime_generation(), generation + 1);

    // Negotiation on without a lobby match: the direct session commits the
    // local plan and publishes its portable fingerprint.
    mod_runtime_set_netplay_content_negotiation(true);
    EXPECT_EQ(p.commit_netplay(nullptr, g.bin.c_str()), 1) << p.error(nullptr);
    EXPECT_EQ(mod_runtime_session_plan_fp().size(), 64u);
    // The session is given the portable fingerprint, the value two machines can compare.
    EXPECT_EQ(mod_runtime_session_plan_fp(), mod_runtime_plan_fingerprint_portable());
    EXPECT_FALSE(mod_runtime_fingerprint().empty());

    // A lobby offer with a wrong fingerprint fails the session check; the
    // text reaches error().
    static PsxLobbyMatchCaps caps{};
    // A static is initialised once per process, so this assignment gives a repeated run of the
    // test a fresh start.
    caps = PsxLobbyMatchCaps{};
    caps.present = 1;
    caps.offer_count = 1;
    // Prints 64 zero digits: the right length for a fingerprint, so it is the value that fails to
    // match and not the shape.
    std::snprintf(caps.fingerprint, sizeof caps.fingerprint, "%064d", 0);
    std::snprintf(caps.offers[0].package_id, sizeof caps.offers[0].package_id, "classic");
    std::snprintf(caps.offers[0].version, sizeof caps.offers[0].version, "1.0.0");
    // The source is a function that is asked for the data, so the fingerprint written into caps
    // later is seen without registering again. caps is static so that the lambda can reach it
    // without a capture.
    mod_runtime_set_lobby_caps_source([] { return static_cast<const PsxLobbyMatchCaps *>(&caps); });
    // The commit before left a fingerprint here. Clearing it lets the check below show that the
    // failed commit published none.
    mod_runtime_set_session_plan_fp(std::string());
    EXPECT_EQ(p.commit_netplay(nullptr, g.bin.c_str()), 0);
    // rfind with position 0 tests for a prefix, so further detail may follow this text.
    EXPECT_EQ(std::string(p.error(nullptr)).rfind("this machine resolves the session's mods differently", 0), 0u)
        << p.error(nullptr);
    EXPECT_TRUE(mod_runtime_session_plan_fp().empty());
    // With the host's real fingerprint it succeeds.
    std::snprintf(caps.fingerprint, sizeof caps.fingerprint, "%s", mod_runtime_plan_fingerprint_portable().c_str());
    EXPECT_EQ(p.commit_netplay(nullptr, g.bin.c_str()), 1) << p.error(nullptr);
    EXPECT_EQ(mod_runtime_session_plan_fp(), std::string(caps.fingerprint));
    // Takes the lobby source, the netplay plan and the negotiation switch out again, so the title
    // part below starts without them.
    mod_runtime_set_lobby_caps_source(nullptr);
    mod_runtime_end_netplay();
    mod_runtime_set_netplay_content_negotiation(false);

    // With a title profile the netplay commit runs the title plan, whatever
    // the negotiation switch says; an unknown simulation plug-in fails it.
    static const PSXModNetplayProfile missing = {"title.missing", "title-2", 1, 1, 0, 0, nullptr, nullptr, 0,
                                                 nullptr,         nullptr,   nullptr, nullptr};
    // Registration succeeds although the simulation plug-in is unknown; it is looked up at commit,
    // which then fails.
    ASSERT_EQ(psx_mod_register_netplay_profile(&missing), 1);
    EXPECT_EQ(p.commit_netplay(nullptr, g.bin.c_str()), 0);
    EXPECT_STREQ(p.error(nullptr), "Title netplay simulation plugin is not registered");
    EXPECT_TRUE(mod_runtime_fingerprint().empty());
    psx_mod_netplay_profile_reset_for_tests();
    // The id has to equal the first member of the profile below. The callback may be empty, since
    // the commit only needs the plug-in to be registered.
    psx_mod_register_vblank_plugin("title.sim", [] {});
    static const PSXModNetplayProfile profile = {"title.sim", "title-2", 1, 1, 0, 0, nullptr, nullptr, 0,
                                                 nullptr,     nullptr,   nullptr, nullptr};
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    EXPECT_EQ(p.commit_netplay(nullptr, g.bin.c_str()), 1) << p.error(nullptr);
    // For a title plan the fingerprint is the profile's own second string, not a hash of the
    // packages.
    EXPECT_EQ(mod_runtime_fingerprint(), "title-2");
    EXPECT_EQ(psx_mod_netplay_is_active(), 1);
    // Ends the active session before the profile is dropped, and leaves neither to later tests.
    mod_runtime_end_netplay();
    psx_mod_netplay_profile_reset_for_tests();
}

TEST(ModProvider, CDriverDemonstration)
{
    ProviderGame g;
    // The demo program gets a mods folder of its own, apart from the one the fixture uses.
    const fs::path root = g.dir / "demo-mods";
    const fs::path pack = g.dir / "pack";
    fs::create_directories(root);
    fs::create_directories(pack);
    // Both runs below use the same folder, so the second starts from the state the first one
    // committed.
    const std::string demo = std::string(KV_PROVIDER_DEMO) + " " + quoted(root) + " GAME ";
    std::string out;
    // The program works through its arguments in order: three installs, a listing, four edits, a
    // commit, another listing and the state text. This is why three ok lines come before the first
    // listing and five before the second.
    ASSERT_EQ(run(demo + "install " + quoted(g.alpha10) + " install " + quoted(g.alpha9) + " install " +
                      quoted(g.classic) + " list feature alpha speed 1 option alpha speed mode fast" +
                      " resource alpha speed pack " + quoted(pack) + " feature classic legacy 1 commit " +
                      quoted(g.bin) + " list state",
                  &out),
              0)
        << out;
    // The pieces are searched for separately, so their order in the output is not checked; only
    // the lines within one piece must follow each other exactly.
    for (const char *line :
         {"ok\nok\nok\npackage alpha 9.0.0 \"Alpha\" enabled=0 removable=1\n"
          "  version 10.0.0\n  version 9.0.0 (selected)\npackage classic 1.0.0 \"Classic\" enabled=0 removable=1\n",
          "feature alpha/speed \"Speed\" enabled=0\n  option mode = slow (default slow)\n",
          "  option turbo = false (default false)\n  resource art: Not selected\n  resource pack: Not selected\n",
          "feature classic/legacy \"Classic\" enabled=0\n  option loud = true (default true)\n"
          "  option quiet = false (default false) disabled\n",
          "ok\nok\nok\nok\nok\npackage alpha 9.0.0 \"Alpha\" enabled=1 removable=0\n",
          "feature alpha/speed \"Speed\" enabled=1\n  option mode = fast (default slow)\n",
          "  resource pack: Selected\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n--- in ---\n" << out;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(read_file(root / "state.toml", bytes, nullptr));
    const std::string state(bytes.begin(), bytes.end());
    // state is the last command, so the output must end with the file's exact text. Its length is
    // used to cut that tail off.
    EXPECT_EQ(out.substr(out.size() - state.size()), state);
    for (const char *text : {"id = \"alpha\"", "version = \"9.0.0\"", "= \"fast\"", "id = \"classic\""})
        EXPECT_NE(state.find(text), std::string::npos) << text << "\n" << state;

    // A refused commit: hud needs a package that is not installed.
    const std::string before = sha256sum(root / "state.toml");
    // The program ends with 0 even when a commit is refused. The refusal is visible only in its
    // output, and the list command after it still runs.
    ASSERT_EQ(run(demo + "feature alpha hud 1 commit " + quoted(g.bin) + " list", &out), 0) << out;
    EXPECT_NE(out.find("ok\nrefused: alpha/hud requires ghost/core, but package ghost is not in this build's mod "
                       "catalog"),
              std::string::npos)
        << out;
    // The listing after the refusal still shows the problem, so the edit stayed in memory while
    // the file below kept its old content.
    EXPECT_NE(out.find("  diagnostic alpha/hud requires ghost/core"), std::string::npos) << out;
    EXPECT_EQ(sha256sum(root / "state.toml"), before);
}
