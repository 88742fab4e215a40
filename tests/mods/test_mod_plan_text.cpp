// The canonical plan text byte for byte, its fingerprint against sha256sum,
// the plan record's validity rules and shared media, and the resource path
// rules (a default never leaves its package folder).
#include <string>

#include <gtest/gtest.h>

#include "mod_plan_fixture.h"
#include "mod_test_util.h"

using namespace KorvantelV4;
using namespace modtest;
namespace fs = std::filesystem;

namespace {

// Builds small packages or plan records in memory, renders them with canonical_resolution and
// compares the result with literal strings. text_of renders a resolved plan again from its own
// fields, while sum_of hashes expected text through a temporary file, so plan.fingerprint is held
// against a value worked out apart from the resolver. The later tests leave the text behind and
// check mod_write_valid, plan copies and effective_resource_path, the last against real files and
// symlinks. The tests share just this constant and build their own managers and folders, so their
// order does not matter.
const std::string DISC = std::string(64, 'd');

// The source disc is not read from the plan: DISC is passed in, so the text matches the plan's
// fingerprint only if the plan was resolved with DISC too.
std::string text_of(const ModResolution &plan)
{
    return canonical_resolution(plan.packages, plan.selections, plan.writes, plan.overlays, plan.derived_discs,
                                plan.plugins, plan.resources, DISC);
}

// sha256sum over the text written to a file.
std::string sum_of(const std::string &text)
{
    TempDir dir;
    write_text(dir / "plan.txt", text);
    return sha256sum(dir / "plan.txt");
}

// The target is left at its default, which the expected lines show as main_exe. Package and
// feature are fixed, so the lines made from these writes end in mod.a:main unless a test changes
// them.
ModResolution::Write mk_write(uint64_t address, std::vector<uint8_t> guard, std::vector<uint8_t> replacement,
                           std::vector<ModResolution::Write::Field> fields = {})
{
    ModResolution::Write w;
    w.address = address;
    w.expected = std::move(guard);
    w.replacement = std::move(replacement);
    w.fields = std::move(fields);
    w.package = "mod.a";
    w.feature = "main";
    return w;
}

} // namespace

TEST(ModPlanText, EmptyCatalogueIsTheSourceDiscLine)
{
    ModPackageManager m;
    const ModResolution plan = m.resolve("G", "e", DISC, false);
    ASSERT_TRUE(plan.ok);
    EXPECT_TRUE(plan.errors.empty());
    EXPECT_EQ(text_of(plan), "source_disc=" + DISC + "\n");
    EXPECT_EQ(plan.fingerprint, sum_of("source_disc=" + DISC + "\n"));
}

TEST(ModPlanText, ResolvedPackageTextAndFingerprint)
{
    ModPackageManager m;
    // main is on by default and side is off. The selection below sets a value but no on/off state,
    // so these defaults decide the enabled and disabled lines.
    ModPackage a = package("mod.a", {feature("main", true), feature("side")});
    a.options.push_back(int_option("main", "n", 3));
    a.options.push_back(int_option("side", "k", 7));
    // The guard bytes stand before the '>' and the replacement after it, in lowercase hex: 3c 02
    // 80 01 becomes 3c028001. The address is printed as 80010a4c, without 0x.
    a.patches.push_back(dense_patch("main", 0x80010a4c, {0x3c, 0x02, 0x80, 0x01}, {0x3c, 0x02, 0x80, 0x02}));
    add(m, a);
    // Only n is overridden, from 3 to 5. k keeps its default 7 and is still printed although side
    // is disabled, so options of a disabled feature count towards the fingerprint.
    m.selections["mod.a"].features["main"].values["n"] = "5";
    const ModResolution plan = m.resolve("G", "e", DISC, false);
    ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
    const std::string expected = "source_disc=" + DISC +
                                 "\n"
                                 "mod.a@1.0.0\n"
                                 "feature:main=enabled\n"
                                 "feature:main:n=5\n"
                                 "feature:side=disabled\n"
                                 "feature:side:k=7\n"
                                 "main_exe@80010a4c:3c028001>3c028002:mod.a:main\n";
    EXPECT_EQ(text_of(plan), expected);
    EXPECT_EQ(plan.fingerprint, sum_of(expected));
    EXPECT_EQ(plan.fingerprint.size(), 64u);
}

TEST(ModPlanText, EveryItemLine)
{
    // The first write is empty and still gets a line, with nothing on either side of '>':
    // rendering does not check validity. The second has fields and so takes the sparse form, where
    // eight zero guard bytes become sixteen digits and each field is offset=bytes followed by a
    // comma, the last one included.
    std::vector<ModResolution::Write> writes = {
        mk_write(0, {}, {}),
        mk_write(0x10, {0, 0, 0, 0, 0, 0, 0, 0}, {}, {{0, {0x00}}, {4, {0x01}}}),
    };
    writes[1].target = ModPatchTarget::disc_user;
    // The empty fifth value stays as an empty place between two colons, s1::p, so the positions of
    // the other values hold. The bytes {1, 2} are not in the line.
    ModResolution::Overlay raw{ModPatchTarget::disc_raw, 0x930, {1, 2}, "s1", "", "p", "f"};
    ModResolution::Overlay user{ModPatchTarget::disc_user, 0, {1}, "s2", "e2", "p", "g"};
    // The size 1024 is printed in decimal, unlike the addresses, which are hex.
    ModResolution::DerivedDisc d{"vcdiff", "/some/delta", "ps", 1024, "os", "p"};
    ModResolution::Plugin g{"plug.one", "p", "f", true, false};
    // Without media the line carries the path. The next resource has media, so its line gives
    // format, byte count and hash text (n64-rom:5:abc) and leaves its path out.
    ModResolution::Resource path_res{"p", "f", "tex", fs::path("Some Dir/pack"), "folder", "", nullptr};
    ModResolution::Resource media_res{"p", "f", "rom", fs::path("/x/rom.z64"), "n64-rom", "abc",
                                      std::make_shared<const std::vector<uint8_t>>(5, 0)};
    const std::string text =
        canonical_resolution({}, {}, writes, {raw, user}, {d}, {g}, {path_res, media_res}, "DISC");
    EXPECT_EQ(text, "source_disc=DISC\n"
                    "main_exe@0:>:mod.a:main\n"
                    "sparse_disc_user@10:guard=0000000000000000:owned=0=00,4=01,:mod.a:main\n"
                    "disc_raw_overlay@930:s1::p:f\n"
                    "disc_user_overlay@0:s2:e2:p:g\n"
                    "derived_disc:vcdiff:ps:1024:os:p\n"
                    "plugin:plug.one:p:f\n"
                    "resource:p:f:tex=Some Dir/pack\n"
                    "resource:p:f:rom=n64-rom:5:abc\n");

    // Netplay flags and the delta's path are not part of the plan's
    // identity; a resource's path text is.
    ModResolution::Plugin g2 = g;
    g2.netplay_local_view = false;
    g2.netplay_input = true;
    ModResolution::DerivedDisc d2 = d;
    d2.patch = "/elsewhere";
    EXPECT_EQ(canonical_resolution({}, {}, writes, {raw, user}, {d2}, {g2}, {path_res, media_res}, "DISC"), text);
    ModResolution::Resource other = path_res;
    // This names the same folder as before, yet the text differs: the path is written as given,
    // not normalised first.
    other.path = "Some Dir/./pack";
    EXPECT_NE(canonical_resolution({}, {}, writes, {raw, user}, {d}, {g}, {other, media_res}, "DISC"), text);
}

TEST(ModPlanText, FeatureStatesFromTheSelection)
{
    // A package that declares no features is rendered as one feature called legacy. Its state and
    // values come from the package level of the selection (enabled, values), not from the features
    // map.
    ModPackage legacy = package("old", {});
    legacy.options.push_back(int_option("legacy", "n", 1));
    ModPackage fp = package("new", {feature("a", true), feature("b")});
    fp.options.push_back(int_option("b", "k", 2));
    std::map<std::string, ModSelection> sel;
    sel["old"].enabled = true;
    sel["old"].values["n"] = "9";
    sel["new"].features["a"].enabled = false;  // not set: the default holds
    sel["new"].features["b"].values["k"] = "4";
    EXPECT_EQ(canonical_resolution({&legacy, &fp}, sel, {}, {}, {}, {}, {}, "D"),
              "source_disc=D\nold@1.0.0\nfeature:legacy=enabled\nfeature:legacy:n=9\n"
              "new@1.0.0\nfeature:a=enabled\nfeature:b=disabled\nfeature:b:k=4\n");
    // With enabled_set the stored false now counts and beats the default true, so feature a turns
    // from enabled to disabled.
    sel["new"].features["a"].enabled_set = true;
    EXPECT_EQ(canonical_resolution({&fp}, sel, {}, {}, {}, {}, {}, "D"),
              "source_disc=D\nnew@1.0.0\nfeature:a=disabled\nfeature:b=disabled\nfeature:b:k=4\n");
    // Without a selection a legacy package is off and its option falls back to the default, 1.
    EXPECT_EQ(canonical_resolution({&legacy}, {}, {}, {}, {}, {}, {}, "D"),
              "source_disc=D\nold@1.0.0\nfeature:legacy=disabled\nfeature:legacy:n=1\n");
}

TEST(ModPlanRecord, WriteValidityAndSharedMedia)
{
    // A dense write needs a guard and a replacement of equal, non-zero length. A sparse one needs
    // no replacement and non-empty fields in ascending order that stay apart and inside the guard:
    // a two-byte field at offset 3 ends at 5, beyond a guard of 4.
    struct Case {
        ModResolution::Write w;
        bool valid;
    } cases[] = {
        {mk_write(0, {}, {}), false},
        {mk_write(0, {1, 2}, {3, 4}), true},
        {mk_write(0, {1, 2}, {3}), false},
        {mk_write(0, {1, 2, 3, 4}, {}, {{0, {9}}, {1, {9, 9}}}), true},  // touching end to start
        {mk_write(0, {1, 2, 3, 4}, {}, {{0, {9, 9}}, {1, {9}}}), false}, // overlapping by one byte
        {mk_write(0, {1, 2, 3, 4}, {}, {{3, {9, 9}}}), false},           // past the guard
        {mk_write(0, {1, 2, 3, 4}, {}, {{2, {}}}), false},               // empty field
        {mk_write(0, {1, 2, 3, 4}, {5, 6, 7, 8}, {{0, {9}}}), false},    // sparse with a replacement
        {mk_write(0, {1, 2, 3, 4}, {}, {{2, {9}}, {0, {9}}}), false},    // not ascending
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(mod_write_valid(cases[i].w), cases[i].valid) << "case " << i;

    // A plan that nobody resolved must not pass for a good one, so ok starts false even though
    // there are no errors.
    const ModResolution empty;
    EXPECT_FALSE(empty.ok);
    EXPECT_TRUE(empty.errors.empty());
    EXPECT_TRUE(empty.fingerprint.empty());

    ModResolution plan;
    plan.resources.push_back(ModResolution::Resource{"p", "f", "r", "x", "file", "s",
                                                     std::make_shared<const std::vector<uint8_t>>(100, 7)});
    const ModResolution copy = plan;
    // Pointers are compared, not contents: a deep copy of the 100 bytes would have equal contents
    // too.
    EXPECT_EQ(copy.resources[0].media.get(), plan.resources[0].media.get());
    // The range is one byte long with an exclusive end, so 0x10 gives 0x10-0x11.
    EXPECT_EQ(overlap_resource(ModPatchTarget::main_exe, 0), "main_exe:0x0-0x1");
    EXPECT_EQ(overlap_resource(ModPatchTarget::disc_user, 0x10), "disc_user:0x10-0x11");
    EXPECT_EQ(overlap_resource(ModPatchTarget(7), 0xabc), "disc_user:0xabc-0xabd");
}

TEST(ModPlanText, ResourcePaths)
{
    TempDir root;
    const fs::path dir = root / "pkg";
    write_text(dir / "data" / "file.bin", "x");
    fs::create_directories(dir / "folder");
    write_text(root / "outside.bin", "y");
    // The link lies inside the package but leads outside it, so looking at the path text alone
    // would accept it.
    fs::create_symlink(root / "outside.bin", dir / "escape.bin");
    // This link stays inside the package and is accepted. The expected result is the link's own
    // path, not the file it points to.
    fs::create_symlink(dir / "data" / "file.bin", dir / "inner.bin");

    ModPackage p = package("p", {feature("f")});
    p.directory = dir;
    auto resource = [&](const std::string &id, const std::string &def, const std::string &format) {
        ModResource r;
        r.feature = "f";
        r.id = id;
        r.default_path = def;
        r.format = format;
        p.resources.push_back(r);
    };
    resource("file", "data/file.bin", "file");
    resource("folder", "folder", "folder");
    resource("folder_is_file", "data/file.bin", "folder");
    resource("dir_is_folder", "folder", "file");
    resource("escape", "escape.bin", "file");
    resource("inner", "inner.bin", "file");
    resource("missing", "nothing.bin", "file");
    resource("nodefault", "", "file");

    const ModSelection none;
    struct Case {
        const char *id;
        fs::path expected;
    } cases[] = {
        {"file", dir / "data/file.bin"}, {"folder", dir / "folder"}, {"folder_is_file", {}},
        {"dir_is_folder", {}},           {"escape", {}},             {"inner", dir / "inner.bin"},
        {"missing", {}},                 {"nodefault", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(effective_resource_path(p, none, "f", c.id), c.expected) << c.id;

    // The user's path wins, unchecked; the legacy feature and unknown
    // features have none; an unknown package folder gives no default.
    ModSelection chosen;
    // The bytes c3 a9 are UTF-8 for U+00E9, so the stored string has to be read as UTF-8 to equal
    // the path built from the u8 literal.
    chosen.features["f"].resources["file"] = "/chosen/\xc3\xa9.bin";
    EXPECT_EQ(effective_resource_path(p, chosen, "f", "file"), fs::path(u8"/chosen/\u00e9.bin"));
    EXPECT_TRUE(effective_resource_path(p, none, "g", "file").empty());
    ModPackage legacy = package("l", {});
    ModSelection ls;
    ls.features["legacy"].resources["r"] = "/x";
    EXPECT_TRUE(effective_resource_path(legacy, ls, "legacy", "r").empty());
    // Kept for last, since it changes p for any later lookup. The same resource resolved above, so
    // the cleared folder is the only cause of the empty result.
    p.directory.clear();
    EXPECT_TRUE(effective_resource_path(p, none, "f", "file").empty());
}
