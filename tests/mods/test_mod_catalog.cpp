// The catalogue on disk: scans of "bundled" and "installed", overrides,
// path mismatches, developer features, the migration of "packages" (never
// through a link), and the tool.
#include <sys/stat.h>
#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/psx_sha256.h"
#include "mod_test_util.h"
#include "mods/mod_packages.h"

using namespace KorvantelV4;
namespace fs = std::filesystem;

namespace {

// Builds package trees in scratch folders, scans them with ModPackageManager, and checks the
// catalogue, the list of ignored manifests and what is left on disk. The manifest text and the
// folder it is put in are chosen separately, which is how mismatched paths are made. A scan also
// migrates an older "packages" tree, so those tests compare the files before and after. The last
// test runs the command-line tool over the same kind of tree.
std::string manifest(const std::string &id, const std::string &version, const std::string &tables = "")
{
    return "format_version = 6\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"N\"\n" +
           "[[target]]\ngame_id = \"G\"\n" + tables;
}

// id and version name the folders only and are not checked against the text: put(in, "a", "1.0",
// manifest("a", "1.0.0")) makes a mismatch.
void put(const fs::path &dir, const std::string &id, const std::string &version, const std::string &text)
{
    modtest::write_text(dir / id / version / "manifest.toml", text);
}

// A snapshot keyed by relative path; comparing two of them shows an entry added, removed or
// changed in content.
std::map<std::string, std::string> listing(const fs::path &root)
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // Tested first because is_directory follows links and would report a linked folder as a
        // plain one. The iterator does not descend into linked folders by default.
        if (it->is_symlink()) {
            out[rel] = "link";
        } else if (it->is_directory()) {
            out[rel] = "dir";
        } else {
            uint8_t d[32];
            psx_sha256_file(it->path(), d);
            out[rel] = sha256_hex(d);
        }
    }
    return out;
}

} // namespace

TEST(ModCatalog, ScansBothTreesWithOverrides)
{
    modtest::TempDir root;
    ModPackageManager m(root.path());
    std::string error;
    // Neither "bundled" nor "installed" exists yet; missing trees are no error.
    ASSERT_TRUE(m.scan(&error));  // an empty root
    EXPECT_TRUE(m.catalog.empty());
    EXPECT_TRUE(m.ignored_manifests.empty());

    // The same id and version in both trees gives a single entry, and the installed copy wins.
    put(root / "bundled", "a", "1.0.0", manifest("a", "1.0.0"));
    put(root / "installed", "a", "1.0.0", manifest("a", "1.0.0"));
    put(root / "bundled", "b", "1.0.0", manifest("b", "1.0.0"));
    put(root / "installed", "b", "2.0.0", manifest("b", "2.0.0"));
    put(root / "installed", "c", "0.1.0", manifest("c", "0.1.0"));
    ASSERT_TRUE(m.scan(&error)) << error;
    ASSERT_EQ(m.catalog["a"].size(), 1u);
    EXPECT_EQ(m.catalog["a"]["1.0.0"].origin, ModPackageOrigin::installed);
    EXPECT_TRUE(m.catalog["a"]["1.0.0"].overrides_bundled);
    EXPECT_EQ(m.catalog["a"]["1.0.0"].directory, root / "installed" / "a" / "1.0.0");
    EXPECT_EQ(m.catalog["b"]["1.0.0"].origin, ModPackageOrigin::bundled);
    EXPECT_FALSE(m.catalog["b"]["1.0.0"].overrides_bundled);
    // The flag goes by id, not by version: the bundled tree holds only b 1.0.0, yet the installed
    // 2.0.0 counts as an override. Both versions stay in the catalogue.
    EXPECT_TRUE(m.catalog["b"]["2.0.0"].overrides_bundled);
    EXPECT_FALSE(m.catalog["c"]["0.1.0"].overrides_bundled);

    // Selections survive a scan; set_root empties them.
    m.selections["a"].enabled = true;
    ASSERT_TRUE(m.scan(&error));
    EXPECT_TRUE(m.selections["a"].enabled);
    ModPackageManager copy = m;
    EXPECT_EQ(copy.catalog.size(), m.catalog.size());
    // Changing the root also drops the catalogue at once, without a scan.
    m.set_root(root / "elsewhere");
    EXPECT_TRUE(m.selections.empty());
    EXPECT_TRUE(m.catalog.empty());
}

TEST(ModCatalog, MismatchesSkipsAndDeveloperFeatures)
{
    modtest::TempDir root;
    const fs::path in = root / "installed";
    put(in, "a", "1.0", manifest("a", "1.0.0"));                   // version folder differs
    put(in, "Mod.b", "1.0.0", manifest("mod.b", "1.0.0"));         // id folder differs in case
    put(in, "bad", "1.0.0", manifest("bad", "1.0"));               // the reader refuses it
    fs::create_directories(in / "empty" / "1.0.0");                // no manifest: skipped silently
    modtest::write_text(in / "stray.txt", "x");                    // a file at the id level
    modtest::write_text(in / "e" / "stray.txt", "x");              // and at the version level
    fs::create_directories(in / "fifo" / "1.0.0");                 // a FIFO: refused, not waited on
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here, so a
    // plain open would hang the test.
    ASSERT_EQ(mkfifo((in / "fifo" / "1.0.0" / "manifest.toml").c_str(), 0600), 0);
    fs::create_directories(in / "zero" / "1.0.0");                 // a device: refused, not read
    // /dev/zero has no end, so reading it to the end of the file would never finish.
    fs::create_symlink("/dev/zero", in / "zero" / "1.0.0" / "manifest.toml");
    // 1 << 20 newlines are exactly 1024 KiB, and the manifest text in front pushes the file over
    // the limit. Blank lines are valid TOML, so size is the only reason to refuse it.
    put(in, "huge", "1.0.0", manifest("huge", "1.0.0") + std::string(1u << 20, '\n'));  // past the size limit
    const std::string dev = "[[feature]]\nid = \"tools\"\nname = \"T\"\nchannel = \"developer\"\n";
    const std::string stable = "[[feature]]\nid = \"main\"\nname = \"M\"\n";
    // One option for each feature and a patch for the developer one, to show that what belongs to
    // a removed feature is removed with it.
    const std::string opts = "[[option]]\nfeature = \"tools\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\n"
                             "[[option]]\nfeature = \"main\"\nid = \"y\"\nlabel = \"Y\"\ntype = \"boolean\"\n"
                             "[[patch]]\nfeature = \"tools\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                             "replace = \"01\"\n";
    // Has nothing but a developer feature, so it is missing from the catalogue, and also from the
    // ignored list below.
    put(in, "devonly", "1.0.0", manifest("devonly", "1.0.0", dev));
    put(in, "mixed", "1.0.0", manifest("mixed", "1.0.0", dev + stable + opts));
    ModPackageManager m(root.path());
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    EXPECT_EQ(m.catalog.size(), 1u);
    ASSERT_EQ(m.catalog.count("mixed"), 1u);
    const ModPackage &p = m.catalog["mixed"]["1.0.0"];
    ASSERT_EQ(p.features.size(), 1u);
    EXPECT_EQ(p.features[0].id, "main");
    ASSERT_EQ(p.options.size(), 1u);
    EXPECT_EQ(p.options[0].id, "y");
    EXPECT_TRUE(p.patches.empty());

    std::vector<std::string> ignored = m.ignored_manifests;
    // The order in which a folder is listed is unspecified, so both lists are sorted before they
    // are compared.
    std::sort(ignored.begin(), ignored.end());
    const std::string a = (in / "a" / "1.0" / "manifest.toml").string();
    const std::string b = (in / "Mod.b" / "1.0.0" / "manifest.toml").string();
    const std::string bad = (in / "bad" / "1.0.0" / "manifest.toml").string();
    const std::string fifo = (in / "fifo" / "1.0.0" / "manifest.toml").string();
    const std::string zero = (in / "zero" / "1.0.0" / "manifest.toml").string();
    const std::string huge = (in / "huge" / "1.0.0" / "manifest.toml").string();
    std::vector<std::string> want = {a + ": package path does not match manifest id/version",
                                     b + ": package path does not match manifest id/version",
                                     bad + ": package \"bad\": invalid semantic version \"1.0\" (write "
                                           "MAJOR.MINOR.PATCH, such as \"1.0.0\")",
                                     fifo + ": cannot open " + fifo,
                                     zero + ": cannot open " + zero,
                                     huge + ": TOML syntax error: the file is larger than 1024 KiB"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ignored, want);

    // A file where a tree should be cannot be listed.
    modtest::TempDir other;
    modtest::write_text(other / "bundled", "not a folder");
    put(other / "installed", "a", "1.0.0", manifest("a", "1.0.0"));
    ModPackageManager n(other.path());
    // Unlike a bad manifest, which is only noted, a tree that cannot be listed makes the whole
    // scan fail.
    EXPECT_FALSE(n.scan(&error));
    EXPECT_EQ(error, "cannot scan packages: Not a directory");
    EXPECT_TRUE(n.catalog.empty());  // the installed tree was not scanned

    ModPackage only_dev;
    only_dev.features.push_back(ModFeature{"d", "D", "", "", "General", ModChannel::developer, false, false, false});
    // False means that no feature is left and the package should not be listed.
    EXPECT_FALSE(strip_developer_features(only_dev));
}

TEST(ModCatalog, MigratesTheOlderTree)
{
    modtest::TempDir root;
    const fs::path legacy = root / "packages";
    put(legacy, "a", "1.0.0", manifest("a", "1.0.0"));
    // A file beside the manifest, to check that the whole version folder moves.
    modtest::write_text(legacy / "a" / "1.0.0" / "data" / "payload.bin", "payload");
    put(legacy, "b", "1.0.0", manifest("b", "1.0.0"));
    // The trailing TOML comment changes nothing in the parsed package but tells the installed copy
    // from the older one.
    put(root / "installed", "b", "1.0.0", manifest("b", "1.0.0") + "# the installed copy\n");
    put(legacy, "c", "2.0.0", manifest("c", "2.0.0"));
    put(root / "bundled", "c", "2.0.0", manifest("c", "2.0.0"));
    ModPackageManager m(root.path());
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    // The old tree goes away once each version in it has been moved or dropped.
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_TRUE(fs::is_regular_file(root / "installed" / "a" / "1.0.0" / "data" / "payload.bin"));
    EXPECT_EQ(m.catalog["a"]["1.0.0"].origin, ModPackageOrigin::installed);
    std::ifstream kept(root / "installed" / "b" / "1.0.0" / "manifest.toml");
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("# the installed copy"), std::string::npos);  // the duplicate was deleted, not moved
    // The older copy was dropped because the same version is bundled. Had it been moved to
    // "installed", the origin would be installed, as in the first test.
    EXPECT_EQ(m.catalog["c"]["2.0.0"].origin, ModPackageOrigin::bundled);
    EXPECT_TRUE(m.ignored_manifests.empty());

    // A version that cannot be moved (its id folder cannot be made) is counted
    // and the older tree stays.
    modtest::TempDir stuck;
    put(stuck / "packages", "a", "1.0.0", manifest("a", "1.0.0"));
    modtest::write_text(stuck / "installed" / "a", "a file in the way");
    ModPackageManager s(stuck.path());
    // A failed migration does not fail the scan; it is reported as an entry in ignored_manifests.
    ASSERT_TRUE(s.scan(&error));
    ASSERT_EQ(s.ignored_manifests.size(), 1u);
    EXPECT_EQ(s.ignored_manifests[0], (stuck / "packages").string() + ": could not migrate 1 package version(s) to " +
                                          (stuck / "installed").string() + "; the old catalog was left in place");
    EXPECT_TRUE(fs::exists(stuck / "packages" / "a" / "1.0.0" / "manifest.toml"));

    // A file named "packages": its entry with the count 0; the file stays.
    modtest::TempDir file;
    modtest::write_text(file / "packages", "x");
    ModPackageManager f(file.path());
    ASSERT_TRUE(f.scan(&error));
    ASSERT_EQ(f.ignored_manifests.size(), 1u);
    EXPECT_NE(f.ignored_manifests[0].find(": could not migrate 0 package version(s) to "), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(file / "packages"));
}

// Migration moves or deletes version folders, and through a link either would hit files outside
// the mods root. The outside tree therefore has to stay identical in each case.
TEST(ModCatalog, MigrationNeverActsThroughALink)
{
    modtest::TempDir outside;
    // The outside folders are called x and y, but their manifests say a and v, so they match the
    // names of the links made below.
    put(outside.path(), "x", "1.0.0", manifest("a", "1.0.0"));
    modtest::write_text(outside / "x" / "1.0.0" / "keep.bin", "outside data");
    put(outside.path(), "y", "3.0.0", manifest("v", "3.0.0"));
    const auto before = listing(outside.path());

    modtest::TempDir root;
    fs::create_directories(root / "packages" / "v");
    // A linked id entry whose version is installed already, and a linked
    // version entry.
    fs::create_directory_symlink(outside / "x", root / "packages" / "a");
    // This version is not installed yet, so it would be up for moving, whereas the linked a 1.0.0
    // would be up for deletion as a duplicate.
    fs::create_directory_symlink(outside / "y" / "3.0.0", root / "packages" / "v" / "3.0.0");
    put(root / "installed", "a", "1.0.0", manifest("a", "1.0.0"));
    ModPackageManager m(root.path());
    std::string error;
    ASSERT_TRUE(m.scan(&error)) << error;
    EXPECT_EQ(listing(outside.path()), before);  // byte for byte
    ASSERT_EQ(m.ignored_manifests.size(), 1u);
    // The count is 2, one for each link, and both stay where they were.
    EXPECT_EQ(m.ignored_manifests[0], (root / "packages").string() + ": could not migrate 2 package version(s) to " +
                                          (root / "installed").string() + "; the old catalog was left in place");
    EXPECT_TRUE(fs::is_symlink(root / "packages" / "a"));
    // Not even an empty id folder is made for a version that was not moved.
    EXPECT_FALSE(fs::exists(root / "installed" / "v"));
    EXPECT_EQ(m.catalog.count("a"), 1u);

    // A linked "packages" itself is left alone as well.
    modtest::TempDir root2;
    fs::create_directory_symlink(outside.path(), root2 / "packages");
    put(root2 / "installed", "a", "1.0.0", manifest("a", "1.0.0"));
    ModPackageManager m2(root2.path());
    ASSERT_TRUE(m2.scan(&error));
    EXPECT_EQ(listing(outside.path()), before);
    EXPECT_EQ(m2.ignored_manifests.size(), 1u);
}

TEST(ModCatalog, CatalogTool)
{
    modtest::TempDir root;
    put(root / "bundled", "a", "1.0.0", manifest("a", "1.0.0"));
    put(root / "installed", "a", "1.0.0", manifest("a", "1.0.0", "[[feature]]\nid = \"f\"\nname = \"F\"\n"));
    // The folder is 1.0 but the manifest says 1.0.0, so this one appears on the "ignored:" line.
    put(root / "installed", "b", "1.0", manifest("b", "1.0.0"));
    const std::string tool = std::string(KV_BINARY_DIR) + "/bin/mod_catalog '" + root.path().string() + "'";
    std::string out;
    EXPECT_EQ(modtest::run(tool, &out), 0);
    // An exact match: id, version, origin, override mark and feature id for the package, then the
    // ignored manifest.
    EXPECT_EQ(out, "a 1.0.0 installed overrides-bundled f\nignored: " +
                       (root / "installed" / "b" / "1.0" / "manifest.toml").string() +
                       ": package path does not match manifest id/version\n");
    // The audit checks the program's built-in plug-ins: without the
    // manifests that declare them it fails, naming them; with the bundled
    // packages beside the others it passes.
    EXPECT_EQ(modtest::run(tool + " --audit", &out), 1);
    // The audit counts manifests on disk, not catalogue entries: the overridden bundled a and the
    // misplaced b bring the total to 3.
    EXPECT_NE(out.find("mod plugin audit: 3 manifest(s), 0 declared id(s), 6 registered id(s)\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("  UNDECLARED (can never run): psx.hd-textures\n"), std::string::npos) << out;
    EXPECT_NE(out.find("mod plugin audit: FAIL\n"), std::string::npos);
    // Merges into the existing "bundled" folder, so the earlier manifests stay and the total rises
    // from 3 to 9.
    fs::copy(std::string(KV_BINARY_DIR) + "/bin/mods/bundled", root / "bundled", fs::copy_options::recursive);
    EXPECT_EQ(modtest::run(tool + " --audit", &out), 0) << out;
    EXPECT_NE(out.find("mod plugin audit: 9 manifest(s), 6 declared id(s), 6 registered id(s)\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("mod plugin audit: PASS\n"), std::string::npos);
    // Not valid TOML. One unreadable manifest fails the audit even though the six plug-ins are
    // still declared.
    put(root / "installed", "c", "1.0.0", "broken");
    EXPECT_EQ(modtest::run(tool + " --audit", &out), 1);
    EXPECT_NE(out.find("  manifest error: "), std::string::npos) << out;
    EXPECT_NE(out.find("mod plugin audit: FAIL\n"), std::string::npos);

    // --help answers on stdout; a folder that is not there, or a file, is
    // refused with a message, never listed as an empty catalogue.
    const std::string bin = std::string(KV_BINARY_DIR) + "/bin/mod_catalog";
    // Standard error is thrown away, so the text found below must have come from standard output.
    EXPECT_EQ(modtest::run(bin + " --help 2>/dev/null", &out), 0);
    // rfind with position 0 can only match at the very start, so this is a test of the prefix.
    EXPECT_EQ(out.rfind("usage: mod_catalog ROOT [--audit]\nLists the mod packages of the mods folder ROOT", 0), 0u)
        << out;
    const struct {
        std::string root, why;
    } refusals[] = {
        {"/nonexistent", "no such file or directory"},
        {(root / "installed" / "c" / "1.0.0" / "manifest.toml").string(), "not a directory"},
    };
    for (const auto &r : refusals) {
        // Standard error is merged in, so the exact comparison also shows that no listing was
        // printed beside the message.
        EXPECT_EQ(modtest::run(bin + " '" + r.root + "' 2>&1", &out), 1) << r.root;
        EXPECT_EQ(out, "mod_catalog: " + r.root + " is not a folder (" + r.why +
                           "): give the mods folder, such as the program's mods/\n");
    }
}
