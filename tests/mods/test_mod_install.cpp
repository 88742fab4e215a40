// Package archive installation with archives from zipfile, the zip program
// and hand-written hostile ones: exact messages, the mods root unchanged
// after every failure and no staging folder left.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "machine/crc32.h"
#include "machine/psx_sha256.h"
#include "mod_test_util.h"
#include "mods/mod_packages.h"
#include "tests/support/read_file.h"

using namespace KorvantelV4;
namespace fs = std::filesystem;

namespace {

// Builds the archive set on the first call and returns its folder. The static locals are
// initialised once per process, so the script runs a single time and the tests below share the
// files. A test must leave the archives unchanged, or later cases would see its edits.
const fs::path &archives()
{
    // Declared before made because the lambda passes this path to the script. Being static, it can
    // be used in the lambda without a capture.
    static modtest::TempDir dir;
    static const bool made = [] {
        return modtest::run(std::string(KV_PYTHON) + " " + KV_MAKE_ARCHIVES + " zips '" + dir.path().string() +
                            "'") == 0;
    }();
    EXPECT_TRUE(made);
    return dir.path();
}

std::string sha_of(const fs::path &p)
{
    uint8_t d[32];
    // A file that cannot be hashed gives "?", which no hex digest equals, so next to a hashed file
    // it shows up as a difference.
    if (psx_sha256_file(p, d) != PSX_FILE_HASH_OK)
        return "?";
    return sha256_hex(d);
}

// Every object below root: folders, files with their hash, links with their
// target.
std::map<std::string, std::string> listing(const fs::path &root)
{
    // The map sorts by path, so two listings compare equal whatever order the directory iterator
    // returned.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // The link test comes first because is_directory() follows links: a link to a folder would
        // be listed as "dir", and a dangling one would go to the hash branch.
        if (it->is_symlink())
            out[rel] = "link " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel] = "dir";
        else
            out[rel] = "file " + sha_of(it->path());
    }
    return out;
}

// A mods root with an installed package and an empty staging root.
struct Root {
    // Must stay above manager: members are initialised in declaration order, and the manager is
    // constructed from this folder's path.
    modtest::TempDir dir;
    ModPackageManager manager;
    Root() : manager(dir.path())
    {
        modtest::write_text(dir / "installed" / "mod.other" / "1.0.0" / "manifest.toml",
                            "format_version = 1\nid = \"mod.other\"\nversion = \"1.0.0\"\nname = \"O\"\n"
                            "[[target]]\ngame_id = \"G\"\n");
        // Made in advance because ArchiveTable calls fs::is_empty on it after an install, and
        // is_empty throws when the path does not exist. InstallTool covers the run that starts
        // without this folder.
        fs::create_directories(dir / ".staging");
    }
};

} // namespace

// Runs install_archive once per archive on a new root. A good archive must give mod.zip 1.0.0, the
// source tree's bytes, an empty staging folder and a catalog entry. A refused one must give its
// message and leave the output strings, the folder tree and the catalog as they were.
TEST(ModInstall, ArchiveTable)
{
    struct Case {
        const char *archive;
        std::string message;  // "OK" for a good archive
    };
    // The entries archives with 4096 and 4097 stand on both sides of the limit: 4096 entries
    // install, one more is refused. The messages are written without the archive path, which the
    // failure branch puts in front.
    const Case cases[] = {
        {"stored.psxmod", "OK"},
        {"deflate0.psxmod", "OK"},
        {"deflate1.psxmod", "OK"},
        {"deflate6.psxmod", "OK"},
        {"deflate9.psxmod", "OK"},
        {"folders.psxmod", "OK"},
        {"backslash.psxmod", "OK"},
        {"comment.psxmod", "OK"},
        {"descriptor.psxmod", "OK"},
        {"zipcli.psxmod", "OK"},
        {"crafted_ok.psxmod", "OK"},
        {"symlink.psxmod", "OK"},
        {"duplicate.psxmod", "OK"},
        {"entries4096.psxmod", "OK"},
        {"entries4097.psxmod", "archive has 4097 entries; a package may have at most 4096"},
        {"entries20001.psxmod", "archive has 20001 entries; a package may have at most 4096"},
        {"manifest_twice.psxmod", "archive holds more than one manifest.toml"},
        {"manifest_dot.psxmod", "archive holds more than one manifest.toml"},
        {"manifest_back.psxmod", "archive holds more than one manifest.toml"},
        {"comment_far.psxmod", "ZIP end record is missing"},
        {"truncated.psxmod", "ZIP end record is missing"},
        {"short.psxmod", "not a ZIP archive"},
        {"end_only.psxmod", "archive root does not contain manifest.toml"},
        {"nested_manifest.psxmod", "archive root does not contain manifest.toml"},
        {"folder_manifest.psxmod", "archive root does not contain manifest.toml"},
        {"encrypted.psxmod", "encrypted ZIP entries are not supported"},
        {"bzip2.psxmod", "ZIP compression method is not supported"},
        {"method9.psxmod", "ZIP compression method is not supported"},
        {"bad_count.psxmod", "ZIP entry record is invalid"},
        {"name_truncated.psxmod", "ZIP entry name is truncated"},
        {"sum_limit.psxmod", "ZIP entry payload is invalid"},  // the size walk passed
        {"sum_over.psxmod", "expanded archive exceeds the size limit"},
        {"name_dotdot.psxmod", "unsafe ZIP path: ../evil"},
        {"name_abs.psxmod", "unsafe ZIP path: /abs"},
        {"name_drive.psxmod", "unsafe ZIP path: C:x"},
        {"name_climb.psxmod", "unsafe ZIP path: a/../../x"},
        {"name_backdotdot.psxmod", "unsafe ZIP path: ../evil"},
        {"name_emptyname.psxmod", "unsafe ZIP path: "},
        {"name_nul.psxmod", "ZIP entry name holds a zero byte: a\\0b"},
        {"stored_sizes.psxmod", "stored ZIP entry has inconsistent size"},
        {"inflate_more.psxmod", "cannot inflate ZIP entry: d.bin"},
        {"inflate_less.psxmod", "cannot inflate ZIP entry: d.bin"},
        {"bad_crc.psxmod", "ZIP entry checksum failed: c.bin"},
        {"flipped.psxmod", "ZIP entry checksum failed: data/a.bin"},
        {"no_local.psxmod", "ZIP local entry is invalid"},
        {"bad_payload.psxmod", "ZIP entry payload is invalid"},
        {"developer.psxmod",
         "this package contains only developer-channel features, which are not available in this build"},
        {"version_slash.psxmod", "package version is not usable as a folder name"},
        // The manifest's message names the archive and its entry, not the
        // folder it was unpacked into.
        {"bad_manifest.psxmod", "manifest.toml: package \"mod.zip\": invalid semantic version \"1.0\" (write "
                                "MAJOR.MINOR.PATCH, such as \"1.0.0\")"},
    };
    const fs::path src = archives() / "zipsrc";
    for (const Case &c : cases) {
        // A new root per case, since the good archives share id and version: on a shared root the
        // second one would be refused as already installed.
        Root root;
        const auto before = listing(root.dir.path());
        // The "-" values are markers. After a refusal they must still be there, which shows that a
        // failed install does not write the output strings.
        std::string id = "-", version = "-", error;
        const bool ok = root.manager.install_archive(archives() / c.archive, &id, &version, &error);
        if (c.message == "OK") {
            ASSERT_TRUE(ok) << c.archive << ": " << error;
            EXPECT_EQ(id, "mod.zip");
            EXPECT_EQ(version, "1.0.0");
            const fs::path dest = root.dir / "installed" / "mod.zip" / "1.0.0";
            for (const char *name : {"manifest.toml", "data/a.bin", "data/tex/b.txt", "empty.dat"}) {
                if (std::string(c.archive).rfind("entries", 0) == 0 && std::string(name) != "manifest.toml")
                    continue;
                // duplicate.psxmod must leave "second" and a newline in data/tex/b.txt instead of
                // the source's text. An empty want selects the hash comparison with the source
                // tree.
                const std::string want = std::string(c.archive) == "duplicate.psxmod" && std::string(name) ==
                                                                                              "data/tex/b.txt"
                                             ? "second\n"
                                             : std::string();
                if (!want.empty()) {
                    const std::vector<uint8_t> got = read_file((dest / name).string());
                    EXPECT_EQ(std::string(got.begin(), got.end()), want) << c.archive;
                } else {
                    EXPECT_EQ(sha_of(dest / name), sha_of(src / name)) << c.archive << " " << name;
                }
                // symlink_status looks at the object itself, so a link that leads to a regular
                // file with the right bytes would still fail here.
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / name))) << c.archive << " " << name;
            }
            if (std::string(c.archive) == "symlink.psxmod") {
                // A link in the archive becomes a plain file holding its text.
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / "data" / "link")));
                const std::vector<uint8_t> text = read_file((dest / "data" / "link").string());
                EXPECT_EQ(std::string(text.begin(), text.end()), "/etc/passwd");
            }
            EXPECT_TRUE(fs::is_empty(root.dir / ".staging")) << c.archive;
            // Counted before the lookup because operator[] adds a missing key and would turn an
            // absent package into an empty record.
            ASSERT_EQ(root.manager.catalog.count("mod.zip"), 1u);
            const ModPackage &p = root.manager.catalog["mod.zip"]["1.0.0"];
            EXPECT_EQ(p.directory, dest);
            EXPECT_EQ(p.origin, ModPackageOrigin::installed);
        } else {
            EXPECT_FALSE(ok) << c.archive;
            // Every refusal begins with the archive it is about.
            EXPECT_EQ(error, (archives() / c.archive).string() + ": " + c.message) << c.archive;
            EXPECT_EQ(id, "-");
            // The listing includes .staging and what lies in it, so a leftover unpack folder would
            // show here too.
            EXPECT_EQ(listing(root.dir.path()), before) << c.archive;
            EXPECT_TRUE(root.manager.catalog.empty());
        }
    }
}

// The installer's answer for a version that is already there: which
// package, where, and what to do.
static std::string already_installed(const fs::path &dest, const char *archive = "deflate6.psxmod")
{
    // The id and version are fixed text, which fits because the good archives hold mod.zip 1.0.0.
    return (archives() / archive).string() + ": package version is already installed: mod.zip 1.0.0 is in " +
           dest.string() +
           "; raise the version in the package's manifest.toml, or remove the installed 1.0.0 first";
}

TEST(ModInstall, NeverReplacesAndKeepsLeftovers)
{
    const fs::path archive = archives() / "deflate6.psxmod";
    Root root;
    std::string error;
    ASSERT_TRUE(root.manager.install_archive(archive, nullptr, nullptr, &error)) << error;
    // The archive does not hold this file, so replacing the installed folder would lose it and
    // show in the listing. before is taken after this write for that reason.
    modtest::write_text(root.dir / "installed" / "mod.zip" / "1.0.0" / "mine.txt", "user file");
    auto before = listing(root.dir.path());
    EXPECT_FALSE(root.manager.install_archive(archive, nullptr, nullptr, &error));
    EXPECT_EQ(error, already_installed(root.dir / "installed" / "mod.zip" / "1.0.0"));
    EXPECT_EQ(listing(root.dir.path()), before);

    // A dangling link in the destination's place counts as installed.
    Root linked;
    fs::create_directories(linked.dir / "installed" / "mod.zip");
    // fs::exists follows links and would report this destination as free, so the installer has to
    // notice the link itself. The parent folder is real, and the link stands exactly where the
    // version folder would go.
    fs::create_directory_symlink(linked.dir / "nowhere", linked.dir / "installed" / "mod.zip" / "1.0.0");
    before = listing(linked.dir.path());
    EXPECT_FALSE(linked.manager.install_archive(archive, nullptr, nullptr, &error));
    EXPECT_EQ(error, already_installed(linked.dir / "installed" / "mod.zip" / "1.0.0"));
    EXPECT_EQ(listing(linked.dir.path()), before);

    // A staging folder left by an interrupted install of the same archive.
    Root left;
    const std::vector<uint8_t> bytes = read_file(archive.string());
    // Repeats the installer's naming: "install-" and the decimal CRC-32 of the archive's bytes.
    // The same archive therefore maps to the same staging folder, which is how a leftover from an
    // earlier run is met again. If the naming changes there, it must change here too.
    const fs::path staging =
        left.dir / ".staging" / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
    fs::create_directory_symlink(left.dir / "nowhere", staging);  // even a dangling link
    before = listing(left.dir.path());
    EXPECT_FALSE(left.manager.install_archive(archive, nullptr, nullptr, &error));
    EXPECT_EQ(error, archive.string() + ": install staging path already exists; remove " + staging.string());
    EXPECT_EQ(listing(left.dir.path()), before);
}

TEST(ModInstall, FileLimitsAndMissingArchive)
{
    Root root;
    const auto before = listing(root.dir.path());
    std::string error;
    modtest::TempDir files;
    const fs::path big = files / "big.psxmod";
    modtest::write_text(big, "PK");
    // truncate grows the file to one byte over the limit without the test writing those bytes. The
    // file begins with "PK", but the size is what gets reported.
    ASSERT_EQ(truncate(big.c_str(), off_t(k_mod_read_file_limit + 1)), 0);
    EXPECT_FALSE(root.manager.install_archive(big, nullptr, nullptr, &error));
    EXPECT_EQ(error, big.string() + ": archive is too large");
    // A ZIP end record takes at least 22 bytes, so 21 bytes cannot hold one.
    modtest::write_text(files / "21.psxmod", std::string(21, 'P'));
    EXPECT_FALSE(root.manager.install_archive(files / "21.psxmod", nullptr, nullptr, &error));
    EXPECT_EQ(error, (files / "21.psxmod").string() + ": not a ZIP archive");
    EXPECT_FALSE(root.manager.install_archive(files / "none.psxmod", nullptr, nullptr, &error));
    EXPECT_EQ(error, "cannot open " + (files / "none.psxmod").string());
    EXPECT_EQ(listing(root.dir.path()), before);
    EXPECT_EQ(root.manager.installed_root(), root.dir / "installed");
}

TEST(ModInstall, InstallTool)
{
    Root root;
    const std::string tool = std::string(KV_BINARY_DIR) + "/bin/mod_install";
    std::string out;
    // 2>&1 joins the error stream to the captured text, so the comparison covers what the tool
    // prints on either stream.
    EXPECT_EQ(modtest::run(tool + " '" + root.dir.path().string() + "' '" + (archives() / "stored.psxmod").string() +
                               "' 2>&1",
                           &out),
              0);
    EXPECT_EQ(out, "installed mod.zip 1.0.0\n");
    EXPECT_EQ(modtest::run(tool + " '" + root.dir.path().string() + "' '" + (archives() / "stored.psxmod").string() +
                               "' 2>&1",
                           &out),
              1);
    EXPECT_EQ(out, already_installed(root.dir / "installed" / "mod.zip" / "1.0.0", "stored.psxmod") + "\n");

    // The refusals a user meets, whole on the terminal.
    const struct {
        const char *archive;
        const char *line;
    } refusals[] = {
        {"name_nul.psxmod", "ZIP entry name holds a zero byte: a\\0b\n"},
        {"entries20001.psxmod", "archive has 20001 entries; a package may have at most 4096\n"},
        {"manifest_twice.psxmod", "archive holds more than one manifest.toml\n"},
        {"bad_manifest.psxmod", "manifest.toml: package \"mod.zip\": invalid semantic version \"1.0\" (write "
                                "MAJOR.MINOR.PATCH, such as \"1.0.0\")\n"},
    };
    for (const auto &r : refusals) {
        Root fresh;
        EXPECT_EQ(modtest::run(tool + " '" + fresh.dir.path().string() + "' '" + (archives() / r.archive).string() +
                                   "' 2>&1",
                               &out),
                  1)
            << r.archive;
        EXPECT_EQ(out, (archives() / r.archive).string() + ": " + r.line) << r.archive;
        EXPECT_FALSE(fs::exists(fresh.dir / "installed" / "mod.zip")) << r.archive;
    }

    // A mods folder without a staging folder has none after an install,
    // whether it failed (nothing at all is left) or not.
    for (const char *archive : {"bad_manifest.psxmod", "flipped.psxmod", "stored.psxmod"}) {
        // A bare folder instead of a Root: neither .staging nor installed exists, so the installer
        // has to create what it needs. After a failure the listing must be empty, which also rules
        // out a leftover empty installed folder.
        modtest::TempDir mods;
        const bool good = std::string(archive) == "stored.psxmod";
        EXPECT_EQ(modtest::run(tool + " '" + mods.path().string() + "' '" + (archives() / archive).string() + "' 2>&1",
                               &out),
                  good ? 0 : 1)
            << archive << ": " << out;
        EXPECT_FALSE(fs::exists(mods / ".staging")) << archive;
        if (!good)
            EXPECT_TRUE(listing(mods.path()).empty()) << archive;
        else
            EXPECT_TRUE(fs::is_regular_file(mods / "installed" / "mod.zip" / "1.0.0" / "manifest.toml"));
    }
}
