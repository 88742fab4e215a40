// The mod list rules over a recording provider: visibility of features and
// packages under the hide switch, the search rules, feature order,
// selection repair, "Disable all" with its rollback, the integer grid, the
// resource patterns and the linked author line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/launcher_mod_rules.h"
#include "tests/launcher/mods/fake_mods.h"

using namespace modsfake;

// With the switch on, a hidden feature is concealed even while enabled. With it off, a hidden
// feature is listed only while enabled. A null provider acts like the switch being off, and a null
// feature is neither listed nor concealed.
TEST(ModRules, FeatureVisibilityTable)
{
    FakeMods on, off;
    // Set on one fake only; the other keeps the zero its table started with.
    on.table.hide_hidden_features = 1;
    struct Case {
        const RecompLauncherCModProvider *provider;
        bool present, hidden, enabled;
        int listed, concealed;
    } cases[] = {
        {on.provider(), false, false, false, 0, 0},  {on.provider(), true, false, false, 1, 0},
        {off.provider(), true, false, true, 1, 0},   {on.provider(), true, true, true, 0, 1},
        {on.provider(), true, true, false, 0, 1},    {off.provider(), true, true, true, 1, 0},
        {off.provider(), true, true, false, 0, 0},   {nullptr, true, true, true, 1, 0},
        {nullptr, true, true, false, 0, 0},          {nullptr, false, true, true, 0, 0},
    };
    for (const Case &c : cases) {
        RecompLauncherCModFeature f = feature("p", "f", "F", "", c.enabled, c.hidden);
        // Rows with present false pass a null feature; their hidden and enabled values then reach
        // nothing but the trace text.
        const RecompLauncherCModFeature *fp = c.present ? &f : nullptr;
        SCOPED_TRACE(std::string(c.provider == on.provider() ? "on" : c.provider ? "off" : "null") + " hidden " +
                     std::to_string(c.hidden) + " enabled " + std::to_string(c.enabled));
        EXPECT_EQ(launcher_mod_feature_listed(c.provider, fp), c.listed);
        EXPECT_EQ(launcher_mod_feature_concealed(c.provider, fp), c.concealed);
    }
}

// A package whose features are all concealed disappears, while one without features stays listed.
// Here solo has only a hidden feature, mixed has a hidden and a visible one, and bare has none.
TEST(ModRules, PackageVisibilityAndListedCount)
{
    FakeMods m;
    m.packages = {package("solo", "Solo"), package("mixed", "Mixed"), package("bare", "Bare")};
    // mixed/a is both hidden and disabled, so it is not counted under either setting. The count of
    // 2 with the switch off is solo/secret plus mixed/b.
    m.features = {feature("solo", "secret", "Secret", "", true, true), feature("mixed", "a", "A", "", false, true),
                  feature("mixed", "b", "B")};
    struct Case {
        int hide;
        bool null_provider, no_feature_get;
        int solo, mixed, bare, count;
    } cases[] = {
        {1, false, false, 0, 1, 1, 1},  // only mixed/b shows
        {0, false, false, 1, 1, 1, 2},  // solo/secret is enabled, so it shows
        {1, true, false, 1, 1, 1, 0},   // no provider: every package, no features
        {1, false, true, 1, 1, 1, 0},   // no feature reads: the same
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("hide " + std::to_string(c.hide) + " null " + std::to_string(c.null_provider));
        m.table.hide_hidden_features = c.hide;
        // The function is set to null on a copy, so the following rows still find feature_get in
        // the fake's own table.
        RecompLauncherCModProvider copy = m.table;
        if (c.no_feature_get)
            copy.feature_get = nullptr;
        const RecompLauncherCModProvider *p = c.null_provider ? nullptr : &copy;
        EXPECT_EQ(launcher_mod_package_listed(p, &m.packages[0]), c.solo);
        EXPECT_EQ(launcher_mod_package_listed(p, &m.packages[1]), c.mixed);
        EXPECT_EQ(launcher_mod_package_listed(p, &m.packages[2]), c.bare);
        // A null package is reported as listed whatever the provider.
        EXPECT_EQ(launcher_mod_package_listed(p, nullptr), 1);
        EXPECT_EQ(launcher_mod_listed_feature_count(p), c.count);
    }
    // A feature that cannot be fetched counts nowhere.
    m.table.hide_hidden_features = 1;
    // Index 2 is mixed/b. Without it mixed has only the concealed mixed/a left and drops out, and
    // solo/secret is concealed too, so the total is 0.
    m.failing_feature_get = 2;
    EXPECT_EQ(launcher_mod_package_listed(m.provider(), &m.packages[1]), 0) << "its visible feature is unreadable";
    EXPECT_EQ(launcher_mod_listed_feature_count(m.provider()), 0);
}

// Matching ignores case and covers id, name, author and description as one text: "ann faster"
// matches across the end of the author and the start of the description. Spaces in the query
// count, so "mode " matches but "turbo  " with two spaces does not.
TEST(ModRules, SearchRules)
{
    RecompLauncherCModPackage p = package("speedpack", "Turbo Mode");
    put(p.author, sizeof p.author, "Ann");
    put(p.description, sizeof p.description, "Faster loads");
    struct Case {
        const char *query;
        bool match;
    } packages[] = {{"", true},         {" ", true},        {"TURBO", true}, {"mode ", true}, {"turbo  ", false},
                    {"speedpack", true}, {"ann faster", true}, {"LOADS", true}, {"zzz", false}, {"turbo mode", true}};
    for (const Case &c : packages)
        EXPECT_EQ(mod_text_matches(c.query, p), c.match) << '"' << c.query << '"';

    // Channel 1 is found by the word "experimental" and channel 2 by "developer", though neither
    // word is in the record's own text. The package name matches as well, here "pk pack" from the
    // feature helper.
    RecompLauncherCModFeature f = feature("pk", "wide", "Widescreen", "Video", false, false, 1);
    put(f.diagnostic, sizeof f.diagnostic, "needs core");
    RecompLauncherCModFeature dev = feature("pk", "probe", "Probe", "", false, false, 2);
    // Holds pointers, so the rows see the diagnostic text put into f above.
    struct FCase {
        const RecompLauncherCModFeature *f;
        const char *query;
        bool match;
    } features[] = {{&f, " ", true},           {&f, "WIDESCREEN", true},  {&f, "video", true},
                    {&f, "pk pack", true},     {&f, "NEEDS CORE", true},  {&f, "experimental", true},
                    {&f, "developer", false},  {&dev, "developer", true}, {&dev, "probex", false},
                    {&dev, "probe  ", true}};
    for (const FCase &c : features)
        EXPECT_EQ(mod_feature_text_matches(c.query, *c.f), c.match) << c.f->id << " \"" << c.query << '"';
}

// Rows sort by group, then name, then package id, then feature id. The three "Same" features in
// Video differ only in their ids and come out as a/x, a/y, b/x. An empty group sorts before
// "Audio".
TEST(ModRules, FeatureOrderAndSelectionRepair)
{
    FakeMods m;
    m.table.hide_hidden_features = 1;
    m.features = {feature("b", "x", "Same", "Video"), feature("a", "y", "Same", "Video"),
                  feature("a", "x", "Same", "Video"), feature("c", "z", "Zed", ""),
                  feature("c", "h", "Hidden", "", true, true), feature("d", "a", "Alpha", "Audio")};
    // The selection is an index into the provider's features, not a row number. Index 4 is c/h,
    // which the switch conceals, so the call has to replace it.
    int32_t selected = 4;  // concealed
    ModFeatureList list = mod_feature_list(m.provider(), "", &selected);
    std::vector<std::string> order;
    for (const ModFeatureListItem &r : list.rows)
        order.push_back(std::string(r.feature.package_id) + "/" + r.feature.id);
    EXPECT_EQ(order, (std::vector<std::string>{"c/z", "d/a", "a/x", "a/y", "b/x"}));
    // Six features less the concealed c/h.
    EXPECT_EQ(list.listed, 5);
    // Provider index 3 is c/z, which stands at row 0 after sorting.
    EXPECT_EQ(selected, 3) << "the first sorted row (the empty group)";

    // A search that matches nothing keeps a listed selection and repairs an
    // unlisted one to the first listed feature in provider order.
    selected = 5;
    // Index 5 is d/a. The search leaves no rows, but the feature is still listed without the
    // search, so the selection survives. Starting from 4 the repair cannot use a row and takes
    // index 0, b/x.
    list = mod_feature_list(m.provider(), "nothing", &selected);
    EXPECT_TRUE(list.rows.empty());
    EXPECT_EQ(selected, 5);
    selected = 4;
    mod_feature_list(m.provider(), "nothing", &selected);
    EXPECT_EQ(selected, 0);
    selected = 99;
    mod_feature_list(m.provider(), "", &selected);
    EXPECT_EQ(selected, 5) << "clamped to the last index, which is listed";
    m.features.clear();
    // With no features left the selection falls back to 0, unlike the package list below, which
    // leaves its index alone.
    selected = 3;
    list = mod_feature_list(m.provider(), "", &selected);
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(list.count, 0);

    // Packages: an unlisted selection moves to the first listed package; a
    // search hiding every package moves nothing; no packages leaves it.
    m.packages = {package("solo", "Solo"), package("one", "One"), package("two", "Two")};
    // The one feature of solo is hidden, which takes solo off the list; one and two have no
    // features and stay.
    m.features = {feature("solo", "s", "S", "", false, true)};
    selected = 0;
    ModPackageList pk = mod_package_list(m.provider(), "", &selected);
    EXPECT_EQ(selected, 1);
    // Holds provider indexes, so the first row shown is package 1.
    EXPECT_EQ(pk.shown, (std::vector<int32_t>{1, 2}));
    selected = 2;
    pk = mod_package_list(m.provider(), "zzz", &selected);
    EXPECT_TRUE(pk.shown.empty());
    EXPECT_EQ(selected, 2);
    m.packages.clear();
    selected = 7;
    mod_package_list(m.provider(), "", &selected);
    EXPECT_EQ(selected, 7);

    // Pairs of the selected index before a removal and the one expected after it: one step up,
    // stopping at 0.
    const int32_t removals[][2] = {{0, 0}, {3, 2}, {1, 0}};
    for (const auto &r : removals)
        EXPECT_EQ(mod_selection_after_remove(r[0]), r[1]);
}

// Features are switched off in provider order. When one is refused, those already switched off are
// enabled again in reverse order.
TEST(ModRules, DisableAllRollsBackOnTheFirstRefusal)
{
    FakeMods m;
    m.table.hide_hidden_features = 1;
    // Only a, b, c and d may be touched: off is already disabled and h is concealed. With c
    // refused, d is not reached, and the rollback covers b and then a.
    m.features = {feature("p", "a", "A", "", true), feature("p", "off", "Off"), feature("p", "b", "B", "", true),
                  feature("p", "h", "H", "", true, true), feature("p", "c", "C", "", true),
                  feature("p", "d", "D", "", true)};
    m.failing["feature_enable p c 0"] = "c is locked";
    // The starting text shows that the message is really replaced.
    char msg[256] = "old";
    EXPECT_FALSE(mod_disable_all(m.provider(), msg, sizeof msg));
    EXPECT_EQ(m.calls, (std::vector<std::string>{"feature_enable p a 0", "feature_enable p b 0", "feature_enable p c 0",
                                                 "feature_enable p b 1", "feature_enable p a 1"}));
    EXPECT_STREQ(msg, "c is locked") << "the first error, not the rollback's";
    // After the rollback the state equals the starting one: everything but off is enabled,
    // including h and d.
    for (const auto &f : m.features)
        EXPECT_EQ(f.enabled, std::string(f.id) != "off") << f.id;

    // Without a text of its own the error after the rollback is shown, or
    // the fixed text when that is null.
    m.calls.clear();
    // c is still refused, now without a text, so the message has to come from the provider's state
    // after the rollback.
    m.failing["feature_enable p c 0"] = "";
    // Refusing the last rollback step leaves an error behind, which the null flag below turns into
    // no text at all. It also leaves a switched off, which is why a is enabled again by hand
    // before the next part.
    m.failing["feature_enable p a 1"] = "";
    m.failing_error_null = true;
    EXPECT_FALSE(mod_disable_all(m.provider(), msg, sizeof msg));
    EXPECT_STREQ(msg, "The mod operation failed.");

    // Success switches off all but the concealed one.
    m.features[0].enabled = 1;
    m.failing.clear();
    m.calls.clear();
    EXPECT_TRUE(mod_disable_all(m.provider(), msg, sizeof msg));
    EXPECT_STREQ(msg, "All mod features disabled. Changes apply on PLAY.");
    // The calls for a, b, c and d; off and h add none.
    EXPECT_EQ(m.calls.size(), 4u);
    EXPECT_TRUE(m.features[3].enabled) << "concealed features keep their state";

    // A failed snapshot changes nothing.
    m.features[0].enabled = 1;
    m.calls.clear();
    // Index 4 is c. Feature a at index 0 is enabled and readable, yet no edit is recorded, so all
    // features are read before the first one is switched off.
    m.failing_feature_get = 4;
    // A failed read sets no error in the fake, so the text it should report is placed here
    // directly.
    m.error = "catalogue busy";
    m.failing_error_null = false;
    EXPECT_FALSE(mod_disable_all(m.provider(), msg, sizeof msg));
    EXPECT_TRUE(m.calls.empty());
    EXPECT_STREQ(msg, "catalogue busy");

    // No features: only the message. No feature_enable: nothing at all.
    m.features.clear();
    std::strcpy(msg, "x");
    EXPECT_TRUE(mod_disable_all(m.provider(), msg, sizeof msg));
    EXPECT_STREQ(msg, "All mod features disabled. Changes apply on PLAY.");
    // A copy without feature_enable: the call returns false and leaves the caller's message as it
    // was.
    RecompLauncherCModProvider bare = m.table;
    bare.feature_enable = nullptr;
    std::strcpy(msg, "kept");
    EXPECT_FALSE(mod_disable_all(&bare, msg, sizeof msg));
    EXPECT_STREQ(msg, "kept");
}

// The provider's own text is used when there is one. The fixed sentence stands in for an empty
// text, a null text, a missing error function and a null provider.
TEST(ModRules, ProviderErrorText)
{
    FakeMods m;
    char msg[256];
    struct Case {
        const char *error;
        bool null_text, no_function;
        std::string want;
    } cases[] = {{"bad zip", false, false, "bad zip"},
                 {"", false, false, "The mod operation failed."},
                 {"", true, false, "The mod operation failed."},
                 {"x", false, true, "The mod operation failed."},
                 {nullptr, false, false, std::string(255, 'e')}};
    // Used by the row whose error is null. The 256 byte buffer holds 255 of the 400 characters
    // plus the ending null, hence the expected length.
    const std::string long_text(400, 'e');
    for (const Case &c : cases) {
        m.error = c.error ? c.error : long_text;
        m.error_is_null = c.null_text;
        RecompLauncherCModProvider p = m.table;
        // The error "x" is set, but without the function it cannot be read, so the fixed text is
        // expected.
        if (c.no_function)
            p.error = nullptr;
        mod_provider_error_text(&p, msg, sizeof msg);
        EXPECT_EQ(msg, c.want);
    }
    mod_provider_error_text(nullptr, msg, sizeof msg);
    EXPECT_STREQ(msg, "The mod operation failed.");
}

// The value is clamped to the range and then rounded down to a multiple of step counted from min,
// not from zero: 8 in [3,20] with step 4 gives 3 + 4 = 7. The maximum need not lie on the grid, so
// 20 becomes 19. A step of 0 or less acts as 1, and min wins when it is above max. In the last row
// the distance from min to value exceeds int64_t.
TEST(ModRules, IntegerGrid)
{
    struct Case {
        int64_t value, min, max, step, want;
    } commits[] = {{57, 0, 100, 10, 50},  {250, 0, 100, 10, 100}, {-5, 0, 100, 10, 0},   {57, 0, 100, -4, 57},
                   {57, 0, 100, 0, 57},   {8, 3, 20, 4, 7},       {20, 3, 20, 4, 19},    {5, 10, 1, 1, 10},
                   {INT64_MAX, INT64_MIN, INT64_MAX, 2, INT64_MAX - 1}};
    for (const Case &c : commits)
        EXPECT_EQ(mod_integer_commit(c.value, c.min, c.max, c.step), c.want)
            << c.value << " in [" << c.min << "," << c.max << "] step " << c.step;
    // Text that is not wholly a number counts as 0 and is then clamped. So "12x" gives the minimum
    // 5 and not 12, and "" gives 0 where the range allows it. A number too large to parse is
    // treated the same way and gives 1, not the maximum 9.
    struct Shown {
        const char *text;
        int64_t min, max, want;
    } shown[] = {{"42", 0, 100, 42}, {"abc", 5, 100, 5}, {"12x", 5, 100, 5}, {"", -5, 100, 0},
                 {"900", 0, 100, 100}, {"-3", 0, 100, 0}, {"99999999999999999999", 1, 9, 1}, {nullptr, 2, 9, 2}};
    // The null text is swapped for a label in the failure message, because streaming a null char
    // pointer is undefined.
    for (const Shown &s : shown)
        EXPECT_EQ(mod_integer_shown(s.text, s.min, s.max), s.want) << (s.text ? s.text : "(null)");
    EXPECT_EQ(mod_integer_step(-3), 1);
    EXPECT_EQ(mod_integer_step(7), 7);
}

// Patterns split at commas, with empty parts dropped and spaces kept as part of a pattern. A null
// list gives no patterns.
TEST(ModRules, ResourcePatternsKindsAndLeaves)
{
    EXPECT_EQ(mod_resource_patterns(",a,,b,"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(mod_resource_patterns(" *.png, *.bin"), (std::vector<std::string>{" *.png", " *.bin"}));
    EXPECT_TRUE(mod_resource_patterns("").empty());
    EXPECT_TRUE(mod_resource_patterns(nullptr).empty());
    // The format must match exactly: a capital letter or a trailing space makes the resource a
    // file.
    struct Kind {
        const char *format;
        bool folder;
    } kinds[] = {{"folder", true}, {"directory", true}, {"Folder", false}, {"", false}, {"folder ", false}};
    for (const Kind &k : kinds)
        EXPECT_EQ(mod_resource_is_folder(resource("r", "R", true, "", k.format)), k.folder) << k.format;
    // The leaf starts after the last separator, and both slash kinds count on any platform, even
    // mixed in one path. A path ending in a separator has an empty leaf.
    struct Leaf {
        const char *path, *leaf;
    } leaves[] = {{"C:\\Games\\Data\\art.bin", "art.bin"}, {"/a/b/c.iso", "c.iso"}, {"plain", "plain"},
                  {"/a/dir/", ""}, {"a\\b/c", "c"}};
    for (const Leaf &l : leaves)
        EXPECT_STREQ(mod_path_leaf(l.path), l.leaf) << l.path;
}

// The author line is cut into pieces, each with the index of its link, or a negative index for
// plain text.
TEST(ModRules, AuthorLinks)
{
    RecompLauncherCModAuthorLink links[8] = {};
    put(links[0].name, sizeof links[0].name, "Bea");
    put(links[0].url, sizeof links[0].url, "https://b.invalid");
    put(links[1].name, sizeof links[1].name, "Ann");
    put(links[1].url, sizeof links[1].url, "https://a.invalid");
    put(links[2].name, sizeof links[2].name, "and");  // no URL: never a link
    // Writes plain pieces as [text] and linked ones as <text:index>, so one string comparison
    // checks the cuts, the order and the link numbers.
    auto shown = [](const std::vector<ModAuthorPiece> &pieces) {
        std::string s;
        for (const ModAuthorPiece &p : pieces)
            s += p.link < 0 ? "[" + p.text + "]" : "<" + p.text + ":" + std::to_string(p.link) + ">";
        return s;
    };
    // The index is the place in the link table, so Ann, first in the line, carries 1. The entry
    // named "and" does not split " and ", which stays one plain piece.
    EXPECT_EQ(shown(mod_author_pieces("Ann and Bea", links, 3)), "<Ann:1>[ and ]<Bea:0>");
    EXPECT_EQ(shown(mod_author_pieces("Ann and Bea", links, 0)), "[Ann and Bea]");
    // A name that occurs twice is linked both times.
    EXPECT_EQ(shown(mod_author_pieces("Bea, Bea", links, 2)), "<Bea:0>[, ]<Bea:0>");
    EXPECT_EQ(shown(mod_author_pieces("Cy", links, 2)), "[Cy]");
    // The unused entries after the third have empty names and must not produce pieces of their
    // own.
    EXPECT_EQ(shown(mod_author_pieces("Ann", links, 1000)), "<Ann:1>") << "at most the record's 8 links";
    EXPECT_TRUE(mod_author_pieces("", links, 2).empty());
    // Two names at the same place: the first in table order wins.
    put(links[3].name, sizeof links[3].name, "An");
    put(links[3].url, sizeof links[3].url, "https://an.invalid");
    // "An" at index 3 also fits at the start of "Ann", but "Ann" stands earlier at index 1; the
    // other choice would leave a plain "n" behind.
    EXPECT_EQ(shown(mod_author_pieces("Ann", links, 4)), "<Ann:1>");
}
