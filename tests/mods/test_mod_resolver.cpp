// The conflict checks on hand-made plans (one table), and the resolver's
// stages on small catalogues: candidates, consistency, dependency order,
// expansion of patches, overlays, plug-ins and resources, and the late exit.
#include <string>

#include <gtest/gtest.h>

#include "mod_plan_fixture.h"
#include "mod_test_util.h"
#include "mods/mod_registry.h"

using namespace KorvantelV4;
using namespace modtest;
namespace fs = std::filesystem;

namespace {

// Splits the owner "a/f" at its first slash into package "a" and feature "f", so a table row can
// name both in one string. The target is disc_user unless the caller changes it afterwards. A
// dense write fills the replacement; a sparse one leaves it empty and passes offset and byte pairs
// in fields.
ModResolution::Write w(const std::string &owner, uint64_t address, std::vector<uint8_t> guard,
                       std::vector<uint8_t> replacement, std::vector<ModResolution::Write::Field> fields = {})
{
    ModResolution::Write x;
    x.target = ModPatchTarget::disc_user;
    x.address = address;
    x.expected = std::move(guard);
    x.replacement = std::move(replacement);
    x.fields = std::move(fields);
    x.package = owner.substr(0, owner.find('/'));
    x.feature = owner.substr(owner.find('/') + 1);
    return x;
}

// The literal "s" is the same in every overlay made here, so two of them can differ just by
// offset, payload, expected_sha and owner.
ModResolution::Overlay ov(const std::string &owner, uint64_t offset, std::vector<uint8_t> payload,
                          const std::string &expected_sha = "")
{
    return ModResolution::Overlay{ModPatchTarget::disc_user, offset, std::move(payload), "s", expected_sha,
                                  owner.substr(0, owner.find('/')), owner.substr(owner.find('/') + 1)};
}

// Both flags stay false, so the table compares plug-ins by id and owner alone.
ModResolution::Plugin plug(const std::string &id, const std::string &owner)
{
    return ModResolution::Plugin{id, owner.substr(0, owner.find('/')), owner.substr(owner.find('/') + 1), false,
                                 false};
}

// Each check edits the plan in place, dropping refused entries and appending to its errors. Writes
// go before overlays because an overlay is compared with the writes that are left. Changing the
// order would also change the order of messages when a plan fails more than one check.
void run_checks(ModResolution &plan)
{
    check_derived_disc_limit(plan);
    check_plugin_conflicts(plan);
    check_write_conflicts(plan);
    check_overlay_conflicts(plan);
}

// Ends every entry with a newline, so one string comparison covers content, count and order, and a
// failure prints the whole list. An empty list gives an empty string, while a single blank entry
// would still give "\n".
std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &e : v)
        s += e + "\n";
    return s;
}

} // namespace

TEST(ModConflicts, Table)
{
    // The three counts are what must be left in the plan after the checks, not what went in. Codes
    // can be shorter than errors: an invalid write and a second derived disc give an error without
    // a diagnostic, whereas collisions and guard mismatches give both.
    struct Case {
        const char *name;
        ModResolution plan;
        size_t writes, overlays, plugins;
        std::vector<std::string> errors;
        std::vector<std::string> codes;  // of the diagnostics
    };
    // Takes no derived discs, which is why that row's plan is built by hand below.
    auto plan_of = [](std::vector<ModResolution::Write> writes, std::vector<ModResolution::Overlay> overlays = {},
                      std::vector<ModResolution::Plugin> plugins = {}) {
        ModResolution p;
        p.writes = std::move(writes);
        p.overlays = std::move(overlays);
        p.plugins = std::move(plugins);
        return p;
    };
    ModResolution two_discs;
    two_discs.derived_discs.push_back(ModResolution::DerivedDisc{"vcdiff", "x", "a", 1, "b", "p"});
    two_discs.derived_discs.push_back(ModResolution::DerivedDisc{"vcdiff", "y", "a", 1, "b", "q"});
    // Same address with guards {1,2} and {9,9}, which would be incompatible within one target.
    // Moving the second write to disc_raw must leave both standing, as addresses are compared per
    // target.
    ModResolution other_target = plan_of({w("a/f", 0, {1, 2}, {3, 4}), w("b/g", 0, {9, 9}, {8, 8})});
    other_target.writes[1].target = ModPatchTarget::disc_raw;

    // Reported ranges are half-open and cover just the differing bytes. For sparse fields at 0x20,
    // {1,2} against {1,3} agree at 0x20 and differ at 0x21, giving 0x21-0x22. Guards count as
    // well: {1,2,3,4} at 0x100 expects 4 at 0x103 where the other expects 5, though the written
    // bytes never meet. In "overlays differ" the second overlay repeats the 2 at offset 1 and
    // stays; the third puts 7 where the second has 3. Identical dense writes merge into one, while
    // sparse writes that merely agree are both kept.
    Case cases[] = {
        {"same dense write twice", plan_of({w("a/f", 0x10, {1, 2}, {3, 4}), w("b/g", 0x10, {1, 2}, {3, 4})}), 1, 0,
         0, {}, {}},
        {"sparse fields apart", plan_of({w("a/f", 0, {0, 0, 0, 0}, {}, {{0, {1}}}), w("b/g", 0, {0, 0, 0, 0}, {}, {{2, {1}}})}),
         2, 0, 0, {}, {}},
        {"sparse fields overlap with equal bytes",
         plan_of({w("a/f", 0, {0, 0, 0, 0}, {}, {{0, {1, 2}}}), w("b/g", 0, {0, 0, 0, 0}, {}, {{1, {2}}, {3, {5}}})}),
         2, 0, 0, {}, {}},
        {"sparse fields overlap with one byte apart",
         plan_of({w("a/f", 0x20, {0, 0, 0, 0}, {}, {{0, {1, 2}}}), w("b/g", 0x20, {0, 0, 0, 0}, {}, {{0, {1, 3}}})}),
         1, 0, 0, {"b/g collides at disc_user:0x21-0x22 with a/f"}, {"disc_user:0x21-0x22"}},
        {"guards overlap by one byte",
         plan_of({w("a/f", 0x100, {1, 2, 3, 4}, {}, {{0, {9}}}), w("b/g", 0x103, {5, 6}, {}, {{1, {9}}})}), 1, 0, 0,
         {"b/g has an incompatible guard at disc_user:0x103-0x104 with a/f"}, {"disc_user:0x103-0x104"}},
        {"dense writes over the same bytes", plan_of({w("a/f", 0, {1, 2}, {3, 4}), w("b/g", 1, {2, 7}, {5, 6})}), 1,
         0, 0, {"b/g collides at disc_user:0x1-0x2 with a/f"}, {"disc_user:0x1-0x2"}},
        {"empty guard", plan_of({w("a/f", 0, {}, {})}), 0, 0, 0, {"a/f: resolver emitted invalid write"}, {}},
        {"short replacement", plan_of({w("a/f", 0, {1, 2}, {3})}), 0, 0, 0, {"a/f: resolver emitted invalid write"},
         {}},
        {"other target", other_target, 2, 0, 0, {}, {}},
        {"overlay equal to a write", plan_of({w("a/f", 8, {1, 2}, {3, 4})}, {ov("b/g", 7, {0, 3, 4, 0})}), 1, 1, 0, {},
         {}},
        {"overlay one byte off a write", plan_of({w("a/f", 8, {1, 2}, {3, 4})}, {ov("b/g", 7, {0, 3, 5, 0})}), 1, 0, 0,
         {"b/g collides at disc_user:0x9-0xa with a/f"}, {"disc_user:0x9-0xa"}},
        {"overlay and a dropped write", plan_of({w("a/f", 8, {}, {})}, {ov("b/g", 7, {0, 3, 5, 0})}), 0, 1, 0,
         {"a/f: resolver emitted invalid write"}, {}},
        {"overlay duplicate", plan_of({}, {ov("a/f", 0, {1, 2}, "e"), ov("b/g", 0, {1, 2}, "e")}), 0, 1, 0, {}, {}},
        {"overlay same bytes, other stock hash", plan_of({}, {ov("a/f", 0, {1, 2}, "e"), ov("b/g", 0, {1, 2}, "x")}),
         0, 2, 0, {}, {}},
        {"overlays differ", plan_of({}, {ov("a/f", 0, {1, 2}), ov("b/g", 1, {2, 3, 4}), ov("c/h", 2, {7})}), 0, 2, 0,
         {"c/h collides at disc_user:0x2-0x3 with b/g"}, {"disc_user:0x2-0x3"}},
        {"plugin twice from one feature", plan_of({}, {}, {plug("x", "a/f"), plug("x", "a/f")}), 0, 0, 1, {}, {}},
        {"plugin from two packages", plan_of({}, {}, {plug("x", "a/f"), plug("y", "a/f"), plug("x", "b/g")}), 0, 0, 2,
         {"b/g collides at plugin:x with a/f"}, {"plugin:x"}},
        {"two derived discs", two_discs, 0, 0, 0,
         {"more than one derived-disc provider is active: p, q"}, {}},
    };
    // By reference, since the checks change the plan stored in the row.
    for (Case &c : cases) {
        run_checks(c.plan);
        EXPECT_EQ(c.plan.writes.size(), c.writes) << c.name;
        EXPECT_EQ(c.plan.overlays.size(), c.overlays) << c.name;
        EXPECT_EQ(c.plan.plugins.size(), c.plugins) << c.name;
        EXPECT_EQ(joined(c.plan.errors), joined(c.errors)) << c.name;
        std::vector<std::string> codes;
        for (const auto &d : c.plan.diagnostics) {
            codes.push_back(d.code);
            // A diagnostic repeats one of the error strings word for word, so a reader of either
            // list sees the same text.
            EXPECT_NE(std::find(c.plan.errors.begin(), c.plan.errors.end(), d.message), c.plan.errors.end());
        }
        EXPECT_EQ(joined(codes), joined(c.codes)) << c.name;
    }
    // The kept item is the earlier one, the diagnostic names both owners.
    ModResolution p = plan_of({w("a/f", 0, {1, 2}, {3, 4}), w("b/g", 1, {2, 7}, {5, 6})});
    run_checks(p);
    // Fatal on a wrong count, because the lines below index the first diagnostic.
    ASSERT_EQ(p.diagnostics.size(), 1u);
    EXPECT_EQ(p.writes[0].package, "a");
    EXPECT_EQ(p.diagnostics[0].package, "b");
    EXPECT_EQ(p.diagnostics[0].feature, "g");
    EXPECT_EQ(p.diagnostics[0].other_package, "a");
    EXPECT_EQ(p.diagnostics[0].other_feature, "f");
}

namespace {

// Has the length of a SHA-256 in hex, and is handed to the resolver as the identity of the disc.
const std::string DISC = std::string(64, 'd');

std::string errors_of(const ModResolution &plan) { return joined(plan.errors); }

} // namespace

// Activation by default comes from features. A package whose feature is off, or one without
// features, is no candidate until something is selected, so it is absent from the plan and raises
// no error.
TEST(ModResolver, CandidatesAndConsistency)
{
    ModPackageManager m;
    add(m, package("on.default", {feature("f", true)}));
    add(m, package("off.default", {feature("f")}));
    add(m, package("legacy.off", {}));
    // Its feature is on by default, so it becomes a candidate and its foreign target is an error
    // rather than a reason to skip it.
    ModPackage elsewhere = package("elsewhere", {feature("f", true)});
    elsewhere.targets = {ModTarget{"OTHER", "", ""}};
    add(m, elsewhere);
    ModPackage any_game = package("anygame", {feature("f", true)});
    // The game is a wildcard but the disc is pinned, so this package fits any game id and just
    // this one disc.
    any_game.targets = {ModTarget{"*", "", DISC}};
    add(m, any_game);
    ModResolution plan = m.resolve("G", "e", DISC, false);
    EXPECT_EQ(errors_of(plan), "package does not target this game/image: elsewhere\n");
    EXPECT_FALSE(plan.ok);
    // One failing package empties the whole plan, including the packages that did match.
    EXPECT_TRUE(plan.packages.empty());
    EXPECT_TRUE(plan.selections.empty());

    m.catalog.erase("elsewhere");
    plan = m.resolve("G", "e", DISC, false);
    ASSERT_TRUE(plan.ok) << errors_of(plan);
    ASSERT_EQ(plan.packages.size(), 2u);
    // Without dependencies the packages come out in id order, not in the order they were added.
    EXPECT_EQ(plan.packages[0]->id, "anygame");
    EXPECT_EQ(plan.packages[1]->id, "on.default");
    // With another disc just the pinned package complains; on.default does not depend on the disc
    // hash.
    EXPECT_EQ(errors_of(m.resolve("G", "e", "other disc", false)), "package does not target this game/image: anygame\n");
}

// Collects every consistency error in a single run, so the exact text also fixes the order of the
// messages.
TEST(ModResolver, ConsistencyMessages)
{
    ModPackageManager m;
    ModPackage a = package("a", {feature("f", true)});
    // The first requirement names a package that is not in the catalogue, the second one that is
    // present as 1.0.0 and so fails >=2.0.0. The two cases have different wording.
    a.dependencies = {ModRequirement{"missing", "*"}, ModRequirement{"b", ">=2.0.0"}};
    a.conflicts = {"c"};
    a.options.push_back(int_option("f", "n", 0, 0, 10));
    a.constraints.push_back(requires_feature("f", "g"));
    // Feature g is left off by default, which is what breaks the constraint that f requires it.
    a.features.push_back(feature("g"));
    add(m, a);
    add(m, package("b", {feature("f", true)}));
    ModPackage c = package("c", {feature("f", true)});
    // The conflict is declared on both sides, so it is reported twice, once under each package.
    c.conflicts = {"a"};
    c.resolver = "builtin:nothing";
    add(m, c);
    // One above the upper bound of 10. Only the value is set here; f still counts as enabled
    // through its default, otherwise its option would not be checked.
    m.selections["a"].features["f"].values["n"] = "11";
    add(m, package("d", {feature("f", true)}));
    // d is installed, but not in this version.
    m.selections["d"].version = "9.9.9";
    const ModResolution plan = m.resolve("G", "e", DISC, false);
    // A version that cannot be found is reported before the per-package checks. Those then run by
    // package id, and within a package go through dependencies, conflicts, feature constraints and
    // option values. The resolver message drops the "builtin:" prefix.
    EXPECT_EQ(errors_of(plan), "selected package/version is not installed: d\n"
                               "a requires enabled package missing\n"
                               "a requires b >=2.0.0\n"
                               "a conflicts with c\n"
                               "a/f: requires g name to be enabled\n"
                               "a/f: invalid value for n\n"
                               "c conflicts with a\n"
                               "c: built-in resolver is unavailable: nothing\n");
    EXPECT_TRUE(plan.packages.empty());
}

TEST(ModResolver, DependencyOrderAndCycles)
{
    ModPackageManager m;
    ModPackage a = package("a", {feature("f", true)});
    a.dependencies = {ModRequirement{"c", "*"}};
    add(m, a);
    add(m, package("b", {feature("f", true)}));
    add(m, package("c", {feature("f", true)}));
    ModResolution plan = m.resolve("G", "e", DISC, false);
    ASSERT_TRUE(plan.ok) << errors_of(plan);
    ASSERT_EQ(plan.packages.size(), 3u);
    // c moves ahead of a, which needs it; b has no ties and keeps its place after a.
    EXPECT_EQ(plan.packages[0]->id, "c");
    EXPECT_EQ(plan.packages[1]->id, "a");
    EXPECT_EQ(plan.packages[2]->id, "b");
    // The canonical text follows the resolved order, not the id order, with each package line
    // followed by its feature lines. A change in dependency order therefore changes this text.
    EXPECT_NE(canonical_resolution(plan.packages, plan.selections, {}, {}, {}, {}, {}, DISC)
                  .find("c@1.0.0\nfeature:f=enabled\na@1.0.0\nfeature:f=enabled\nb@1.0.0\n"),
              std::string::npos);

    // Together with the next line this makes a and b need each other. The assignment also replaces
    // a's earlier need for c, so c plays no part in the loop.
    m.catalog["b"]["1.0.0"].dependencies = {ModRequirement{"a", "*"}};
    m.catalog["a"]["1.0.0"].dependencies = {ModRequirement{"b", "*"}};
    plan = m.resolve("G", "e", DISC, false);
    // The cycle is reported once, under a, and not again for b.
    EXPECT_EQ(errors_of(plan), "dependency cycle includes a\n");
    EXPECT_TRUE(plan.packages.empty());
}

// Eleven patches go in and seven writes come out. Each patch has its own address, so the address
// list shows both which ones were dropped and how the rest were ordered.
TEST(ModResolver, PatchExpansion)
{
    ModPackageManager m;
    ModPackage p = package("p", {feature("f", true)});
    p.options.push_back(int_option("f", "n", 0x10, 0, 0xFFFF));
    p.options.push_back(int_option("f", "big", 5, 0, 1000));
    ModOption text;
    text.feature = "f";
    text.id = "t";
    text.type = ModOptionType::choice;
    // "05" and "5" are separate choices, although both read as the number five. The leading zero
    // makes the default non-canonical as an integer.
    text.choices = {ModChoice{"05", ""}, ModChoice{"5", ""}};
    text.default_value = "05";
    p.options.push_back(text);

    // Sorted by order, stably.
    ModPatch late = dense_patch("f", 0x100, {1}, {2});
    late.order = 5;
    ModPatch early = dense_patch("f", 0x200, {1}, {3});
    early.order = -1;
    ModPatch early2 = dense_patch("f", 0x300, {1}, {4});
    early2.order = -1;
    // when_integer on a value that is no canonical integer: left out quietly.
    ModPatch not_int = dense_patch("f", 0x400, {1}, {5});
    not_int.has_when_integer = true;
    not_int.when_integer_option = "t";
    not_int.when_integer_op = ModIntegerPredicateOp::eq;
    // Equals the number in "05", so a lenient parse would let the patch through and 0x400 would
    // show up among the addresses.
    not_int.when_integer_value = 5;
    ModPatch gt = dense_patch("f", 0x500, {1}, {6});
    gt.has_when_integer = true;
    gt.when_integer_option = "n";
    gt.when_integer_op = ModIntegerPredicateOp::gt;
    // n is 0x10 by default, just above 0xF, so the predicate holds.
    gt.when_integer_value = 0xF;
    // replace_from: u16 at offset 1; the same value as the guard gives nothing.
    auto from = [](uint64_t address, std::vector<uint8_t> guard, bool omit, ModValueEncoding enc, int64_t offset) {
        ModPatch x = dense_patch("f", address, std::move(guard), {});
        x.replace_from_option = "n";
        x.replace_from_encoding = enc;
        x.replace_from_offset = offset;
        x.omit_when_default = omit;
        return x;
    };
    ModPatch rf = from(0x600, {0xAA, 0, 0, 0xBB}, false, ModValueEncoding::u16le, 1);
    // n encodes as 10 00, which is already the guard, so no write comes out.
    ModPatch rf_same = from(0x700, {0x10, 0}, false, ModValueEncoding::u16le, 0);
    // The encoded 10 00 differs from this guard, so the patch is dropped solely because n is at
    // its default.
    ModPatch rf_omit_default = from(0x800, {0, 0}, true, ModValueEncoding::u16le, 0);
    // The value is split over two little-endian instructions: the upper half goes into bytes 0-1,
    // the lower into bytes 4-5. For 0x10 that is 00 00 and 10 00, while bytes 2-3 and 6-7, holding
    // the rest of each instruction, stay as in the guard.
    ModPatch lui = from(0x900, {0x01, 0x80, 0x02, 0x3c, 0x34, 0x12, 0x42, 0x34}, false,
                        ModValueEncoding::mips_lui_ori_u32, 0);
    // Kept out of the patch list below and added to the catalogue later, since one encoding
    // failure spoils the whole plan.
    ModPatch rf_bad = from(0xA00, {0, 0}, false, ModValueEncoding::u8, 0);
    rf_bad.replace_from_option = "big";
    rf_bad.replace_from_addend = 300;  // 305 > 0xFF
    // Sparse: the all-equal field drops out, the LUI/ORI field gives two spans.
    ModPatch sparse = dense_patch("f", 0xB00, {0x00, 0x00, 0x10, 0x3c, 0x00, 0x00, 0x10, 0x34, 0x33}, {});
    // The first field writes 0x33 over a guard byte of 0x33. The second adds 0x12340000 to n,
    // giving 0x12340010, whose halves become 34 12 at offset 0 and 10 00 at offset 4.
    sparse.fields = {ModPatchField{8, {0x33}, "", ModValueEncoding::u8, 0},
                     ModPatchField{0, {}, "n", ModValueEncoding::mips_lui_ori_u32, 0x12340000}};
    ModPatch sparse_same = dense_patch("f", 0xC00, {0x10}, {});
    // Its one field encodes to the guard byte 0x10; with no field left, the entire write
    // disappears.
    sparse_same.fields = {ModPatchField{0, {}, "n", ModValueEncoding::u8, 0}};
    p.patches = {late, early, early2, not_int, gt, rf, rf_same, rf_omit_default, lui, sparse, sparse_same};
    add(m, p);

    ModResolution plan = m.resolve("G", "e", DISC, false);
    ASSERT_TRUE(plan.ok) << errors_of(plan);
    std::vector<uint64_t> addresses;
    for (const auto &x : plan.writes)
        addresses.push_back(x.address);
    // Order -1 comes first with its two patches in listed order, then the patches without an
    // explicit order, then order 5. Missing are 0x400, 0x700, 0x800 and 0xC00.
    EXPECT_EQ(addresses, (std::vector<uint64_t>{0x200, 0x300, 0x500, 0x600, 0x900, 0xB00, 0x100}));
    EXPECT_EQ(plan.writes[3].replacement, (std::vector<uint8_t>{0xAA, 0x10, 0x00, 0xBB}));
    EXPECT_EQ(plan.writes[4].replacement, (std::vector<uint8_t>{0x00, 0x00, 0x02, 0x3c, 0x10, 0x00, 0x42, 0x34}));
    const auto &sw = plan.writes[5];
    // A sparse write keeps its bytes in fields and leaves the replacement empty.
    EXPECT_TRUE(sw.replacement.empty());
    ASSERT_EQ(sw.fields.size(), 2u);  // the upper half equals the guard? 0x1234 != 0x0000
    EXPECT_EQ(sw.fields[0].offset, 0u);
    EXPECT_EQ(sw.fields[0].bytes, (std::vector<uint8_t>{0x34, 0x12}));
    EXPECT_EQ(sw.fields[1].offset, 4u);
    EXPECT_EQ(sw.fields[1].bytes, (std::vector<uint8_t>{0x10, 0x00}));

    // A value other than the default with omit_when_default keeps even an
    // unchanged guard; the failing encodings name their option.
    m.selections["p"].features["f"].values["n"] = "0";
    // Goes into the catalogue's own copy; the local p is no longer what the resolver reads.
    m.catalog["p"]["1.0.0"].patches.push_back(rf_bad);
    plan = m.resolve("G", "e", DISC, false);
    EXPECT_EQ(errors_of(plan), "p/f: could not encode replace_from option big\n");
    EXPECT_TRUE(plan.writes.empty());
    m.catalog["p"]["1.0.0"].patches.pop_back();
    plan = m.resolve("G", "e", DISC, false);
    ASSERT_TRUE(plan.ok) << errors_of(plan);
    // Starts false, so the test also fails if no write at 0x800 comes out at all.
    bool omit_kept = false;
    for (const auto &x : plan.writes)
        if (x.address == 0x800)
            omit_kept = x.replacement == x.expected;
    EXPECT_TRUE(omit_kept);
}

TEST(ModResolver, OverlaysPluginsResources)
{
    TempDir dir;
    write_text(dir / "payload.bin", "PAYLOAD!");
    const std::string sha = sha256sum(dir / "payload.bin");
    write_text(dir / "media.bin", "media");
    ModPackageManager m;
    ModPackage p = package("p", {feature("f", true), feature("off")});
    p.directory = dir.path();
    ModOverlay o;
    o.feature = "f";
    o.target = ModPatchTarget::disc_user;
    o.offset = 0x800;
    o.file = dir / "payload.bin";
    // Taken from the file on disk, so the first run matches and a later change of the file shows.
    o.sha256 = sha;
    o.payload_size = 8;
    ModOverlay when_off = o;
    when_off.offset = 0x1000;
    when_off.has_when_feature = true;
    when_off.when_feature_package = "absent";
    when_off.when_feature_feature = "x";
    // A package that is not installed counts as having its feature disabled. This condition
    // therefore holds, and the opposite one in when_on does not.
    when_off.when_feature_enabled = false;
    ModOverlay when_on = when_off;
    when_on.offset = 0x2000;
    when_on.when_feature_enabled = true;
    p.overlays = {o, when_off, when_on};
    ModResource optional;
    optional.feature = "f";
    optional.id = "opt";
    ModResource input = optional;
    input.id = "in";
    // Required and without a path, yet no error follows: an input-only resource neither blocks the
    // plan nor appears in it.
    input.input_only = true;
    input.required = true;
    ModResource off_res = optional;
    // Required as well, but its feature is off, so it is not looked at.
    off_res.feature = "off";
    off_res.required = true;
    p.resources = {optional, input, off_res};
    add(m, p);
    ModResolution plan = m.resolve("G", "e", DISC, false);
    ASSERT_TRUE(plan.ok) << errors_of(plan);
    ASSERT_EQ(plan.overlays.size(), 2u);
    EXPECT_EQ(plan.overlays[0].offset, 0x800u);
    EXPECT_EQ(plan.overlays[1].offset, 0x1000u);
    EXPECT_EQ(std::string(plan.overlays[0].payload.begin(), plan.overlays[0].payload.end()), "PAYLOAD!");
    EXPECT_TRUE(plan.resources.empty());

    // Replaced by a file of the same length; a missing plug-in; a required
    // resource without path; verified media whose bytes are not the declared ones.
    write_text(dir / "payload.bin", "payload!");
    // A reference into the catalogue, so the edits below reach each later resolve.
    ModPackage &q = m.catalog["p"]["1.0.0"];
    q.plugins.push_back(ModPlugin{"f", "no.such.plugin", {}, 0, false, false});
    ModResource req = optional;
    req.id = "req";
    req.required = true;
    ModResource verified = optional;
    verified.id = "media";
    verified.format = "file";
    verified.sha256 = std::string(64, 'a');
    // Matches the five bytes of "media", leaving the hash as the one thing that can fail.
    verified.size = 5;
    q.resources.push_back(req);
    q.resources.push_back(verified);
    m.selections["p"].features["f"].resources["media"] = (dir / "media.bin").string();
    plan = m.resolve("G", "e", DISC, false);
    // The payload message comes twice because two active overlays share the file; the third is
    // ruled out by its condition. Errors from overlays, plug-ins and resources are gathered in
    // that order instead of stopping at the first.
    EXPECT_EQ(errors_of(plan), "p/f: overlay payload changed after installation\n"
                               "p/f: overlay payload changed after installation\n"
                               "p/f: trusted plugin is unavailable: no.such.plugin\n"
                               "p/f: required resource not selected: req\n"
                               "p/f: media: donor SHA-256 does not match\n");
    EXPECT_TRUE(plan.overlays.empty());
    EXPECT_TRUE(plan.resources.empty());
    EXPECT_TRUE(plan.packages.empty());
    EXPECT_TRUE(plan.selections.empty());

    // A package with a media preparer leaves its resources out while the
    // launcher edits.
    write_text(dir / "payload.bin", "PAYLOAD!");
    q.plugins.clear();
    // req still has no path and the media hash is still wrong, so a successful plan shows that the
    // resources were not examined.
    q.prepare = "some.preparer";
    plan = m.resolve("G", "e", DISC, true);
    ASSERT_TRUE(plan.ok) << errors_of(plan);
    EXPECT_TRUE(plan.resources.empty());

    // An unverified resource with a chosen path is taken as it is.
    q.prepare.clear();
    // Replaces the whole list, removing the two failing resources. The one left has neither format
    // nor hash, so its path need not exist.
    q.resources = {optional};
    m.selections["p"].features["f"].resources["opt"] = "/any/where";
    plan = m.resolve("G", "e", DISC, false);
    ASSERT_TRUE(plan.ok) << errors_of(plan);
    ASSERT_EQ(plan.resources.size(), 1u);
    EXPECT_EQ(plan.resources[0].path, fs::path("/any/where"));
    EXPECT_FALSE(plan.resources[0].media);
}

TEST(ModResolver, BuiltinResolverAndDerivedDiscs)
{
    ModPackageManager m;
    // Without features nothing turns this package on by default, so it has to be enabled through
    // its selection. b is a copy and stays inactive until its own selection is set.
    ModPackage a = package("a", {});
    ModDerivedDisc d;
    d.patch = "/d/delta";
    d.patch_sha256 = "ps";
    d.output_size = 10;
    d.output_sha256 = "os";
    a.derived_discs = {d};
    add(m, a);
    ModPackage b = a;
    b.id = "b";
    add(m, b);
    m.selections["a"].enabled = true;
    ModResolution plan = m.resolve("G", "e", DISC, false);
    ASSERT_TRUE(plan.ok) << errors_of(plan);
    ASSERT_EQ(plan.derived_discs.size(), 1u);
    EXPECT_EQ(plan.derived_discs[0].package, "a");
    // The line holds the kind, patch hash, output size, output hash and package. The path of the
    // delta is not in it, so the same delta stored elsewhere gives the same line.
    EXPECT_NE(canonical_resolution(plan.packages, plan.selections, plan.writes, plan.overlays, plan.derived_discs,
                                   plan.plugins, plan.resources, DISC)
                  .find("\nderived_disc:vcdiff:ps:10:os:a\n"),
              std::string::npos);
    m.selections["b"].enabled = true;
    plan = m.resolve("G", "e", DISC, false);
    EXPECT_EQ(errors_of(plan), "more than one derived-disc provider is active: a, b\n");
    // Neither provider wins: a's disc, accepted a moment ago, is dropped too.
    EXPECT_TRUE(plan.derived_discs.empty());

    // The registry is shared by the whole process, so it is emptied before a name is registered.
    mod_clear_builtin_resolvers_for_tests();
    m.catalog.erase("b");
    // The selection goes along with the package, so nothing enabled refers to an id that is no
    // longer installed.
    m.selections.erase("b");
    m.catalog["a"]["1.0.0"].resolver = "builtin:test.writes";
    ASSERT_TRUE(mod_register_builtin_resolver(
        "test.writes", [](const ModPackage &p, const ModSelection &, const ModBuiltinResolverContext &ctx,
                          std::vector<ModResolutionWrite> &writes, std::vector<std::string> &) {
            ModResolutionWrite x;
            x.address = 4;
            x.expected = {1};
            // One active package gives the byte 1, which shows that the context was filled in. It
            // also equals the guard, and the write is still kept: dropping unchanged bytes applies
            // to expanded patches, not to writes from a built-in resolver.
            x.replacement = {uint8_t(ctx.packages.size())};
            x.package = p.id;
            x.feature = "legacy";
            writes.push_back(x);
            return true;
        }));
    plan = m.resolve("G", "e", DISC, false);
    ASSERT_TRUE(plan.ok) << errors_of(plan);
    EXPECT_TRUE(plan.derived_discs.empty());  // a built-in package has none
    ASSERT_EQ(plan.writes.size(), 1u);
    EXPECT_EQ(plan.writes[0].replacement, std::vector<uint8_t>{1});

    // Cleared again so the same name can be registered with a resolver that fails.
    mod_clear_builtin_resolvers_for_tests();
    ASSERT_TRUE(mod_register_builtin_resolver(
        "test.writes", [](const ModPackage &, const ModSelection &, const ModBuiltinResolverContext &,
                          std::vector<ModResolutionWrite> &, std::vector<std::string> &) { return false; }));
    plan = m.resolve("G", "e", DISC, false);
    // The callback returned false without adding a message, so the resolver supplies its own.
    EXPECT_EQ(errors_of(plan), "a: built-in resolver failed\n");
    // Leaves no test resolver behind for tests that run later in the same process.
    mod_clear_builtin_resolvers_for_tests();
}
