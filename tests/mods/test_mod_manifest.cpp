// manifest.toml: one small fixture per rule with its exact message after the
// path and ": ", the version gates one below their construct, and the
// records a valid manifest yields.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mod_test_util.h"
#include "mods/mod_packages.h"
#include "tests/support/read_file.h"

using namespace KorvantelV4;
namespace fs = std::filesystem;

namespace {

std::string head(int64_t v, const std::string &root = "")
{
    return "format_version = " + std::to_string(v) + "\nid = \"mod.a\"\nversion = \"1.0.0\"\nname = \"Mod A\"\n" + root;
}
const std::string TGT = "[[target]]\ngame_id = \"GAME\"\n";
const std::string TGT_DISC = "[[target]]\ngame_id = \"GAME\"\ndisc_sha256 = \"{DISC}\"\n";
// Ends with its last key and no following header, so a case can add a key to this feature by
// appending text, as FEAT + "channel = ..." does.
const std::string FEAT = "[[feature]]\nid = \"main\"\nname = \"Main\"\n";
const std::string FEAT2 = "[[feature]]\nid = \"side\"\nname = \"Side\"\n";

// Writes an integer option. An empty feature leaves the key out, and the option then falls to the
// implicit legacy feature. The label is the id followed by " label", and the message about
// constraint defaults quotes that label, not the id. Nothing is checked here, so cases can pass
// bounds that the reader must refuse.
std::string int_opt(const std::string &id, int64_t min, int64_t max, int64_t step, int64_t def,
                    const std::string &feature = "main")
{
    std::string s = "[[option]]\n";
    if (!feature.empty())
        s += "feature = \"" + feature + "\"\n";
    s += "id = \"" + id + "\"\nlabel = \"" + id + " label\"\ntype = \"integer\"\nmin = " + std::to_string(min) +
         "\nmax = " + std::to_string(max) + "\nstep = " + std::to_string(step) + "\ndefault = " +
         std::to_string(def) + "\n";
    return s;
}
// 0 to 255 fills one byte exactly. The u8 cases build on this: with an addend of 1 the top value
// becomes 256 and no longer fits.
const std::string OPT_N = int_opt("n", 0, 255, 1, 0);
// Has no default key, so that a case can append the one it needs; the option is valid without it
// too.
const std::string OPT_FLAG = "[[option]]\nfeature = \"main\"\nid = \"flag\"\nlabel = \"Flag\"\ntype = \"boolean\"\n";
const std::string OPT_MODE = "[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
                             "default = \"fast\"\nchoice = [{value = \"fast\", label = \"Fast\"}, "
                             "{value = \"slow\", label = \"Slow\"}]\n";

// Writes a main_exe patch for feature main. The address is printed in decimal, so a case that
// replaces it must search for 2147549184, which is 0x80010000. body comes last and may hold
// several lines: the replacement and its conditions. An empty body gives a patch with no
// replacement. With the default guard of four zero bytes a literal replacement must be four bytes
// long too.
std::string patch(const std::string &body, const std::string &expected = "00000000", uint64_t address = 0x80010000)
{
    return "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = " + std::to_string(address) +
           "\nexpected = \"" + expected + "\"\n" + body + "\n";
}
std::string disc_patch(const std::string &target, uint64_t offset, const std::string &expected,
                       const std::string &body)
{
    return "[[patch]]\nfeature = \"main\"\ntarget = \"" + target + "\"\noffset = " + std::to_string(offset) +
           "\nexpected = \"" + expected + "\"\n" + body + "\n";
}
// Writes an overlay whose hash is {SHA}, the digest of the fixture's payload.bin, unless the case
// passes another. A case that names a file with other content must pass that file's hash, as
// empty.bin does with {ESHA}, or the checksum rule may be the one it meets.
std::string overlay(const std::string &body, const std::string &file = "payload.bin", const std::string &sha = "{SHA}")
{
    return "[[overlay]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = 4096\nfile = \"" + file +
           "\"\nsha256 = \"" + sha + "\"\n" + body + "\n";
}
// Has no feature key, since a derived disc is refused in a package with features. The hashes have
// the right form but are not the digest of delta.vcdiff, and a manifest with this text is still
// valid: reading it checks the form of the hashes and that the file exists.
const std::string DELTA = "[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"{DISC}\"\n"
                          "output_size = 1024\noutput_sha256 = \"{DISC}\"\n";

// The lui $v0,0x8001 / ori $v0,$v0,0x1234 pair and a non-pair, as guard
// text (their bytes are checked against the assembler in the value tests).
const std::string PAIR = "0180023c34124234";
// One digit away from PAIR, 42 to 43 in the second word, which makes the ori write $v1 while the
// lui wrote $v0. Both words are still a lui and an ori, so a check of the opcodes alone would
// accept them.
const std::string NOT_PAIR = "0180023c34124334";

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. from must not be empty: an empty string is found at every
    // position and the loop would not end. run_cases tests for that before it calls.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// A package folder with a payload, an empty payload and a delta file.
// Links: one to a payload inside the package, two to copies outside it.
struct Fixture {
    modtest::TempDir dir;
    // A second folder, so that links from the package can lead out of it. Its copies have the same
    // bytes as those inside: the hash of escape.bin is right, and the refusal can come from its
    // place alone.
    modtest::TempDir outside;
    std::string sha;
    std::string empty_sha;
    Fixture()
    {
        modtest::write_text(dir / "payload.bin", "overlay payload bytes\n");
        modtest::write_text(dir / "empty.bin", "");
        modtest::write_text(dir / "delta.vcdiff", "VCD delta");
        modtest::write_text(outside / "payload.bin", "overlay payload bytes\n");
        modtest::write_text(outside / "delta.vcdiff", "VCD delta");
        fs::create_symlink("payload.bin", dir / "inside.bin");
        fs::create_symlink(outside / "payload.bin", dir / "escape.bin");
        fs::create_symlink(outside / "delta.vcdiff", dir / "escape.vcdiff");
        // Taken after the files are written. A test that rewrites payload.bin and wants a valid
        // overlay must set sha again, as OverlayPayloadBytes does.
        sha = modtest::sha256sum(dir / "payload.bin");
        empty_sha = modtest::sha256sum(dir / "empty.bin");
    }
    // Fills in the placeholders. It runs on manifest text and, through run_cases, on expected
    // messages as well, which is how a message can name a path in the temporary folder with {DIR}.
    // {ESHA} does not contain {SHA}, because its brace stands directly before the E, so the order
    // of the steps does not matter. {DISC} becomes 64 times the letter a, which has the form of a
    // lowercase SHA-256.
    std::string expand(std::string text) const
    {
        text = replace_all(text, "{SHA}", sha);
        text = replace_all(text, "{ESHA}", empty_sha);
        text = replace_all(text, "{DISC}", std::string(64, 'a'));
        return replace_all(text, "{DIR}", dir.path().string());
    }
    // Writes the manifest and reads it; the rule's message after "<path>: "
    // and the package and entry it names (Messages below has them whole),
    // or "OK" when the manifest is valid.
    std::string read(const std::string &text, ModPackage *out = nullptr) const
    {
        std::string message = read_whole(text, out);
        // Cuts up to and including the first ": ". From 'package "mod.a", patch 2 (feature "main",
        // target disc_user): patch expected/replace must be ...' the part from "patch
        // expected/replace" on remains. A rule such as "package name is empty" is not cut a second
        // time, because the prefix is looked for once.
        if (message.rfind("package \"", 0) == 0)
            message.erase(0, message.find(": ") + 2);
        return message;
    }
    // The whole message after "<path>: ".
    std::string read_whole(const std::string &text, ModPackage *out = nullptr) const
    {
        // Each call overwrites the same manifest.toml, so the folder holds the last text read;
        // NotTomlAndOddFiles relies on this for its closing check.
        const fs::path path = dir / "manifest.toml";
        modtest::write_text(path, expand(text));
        // A new record for each read, so nothing from an earlier manifest can remain in out. The
        // copy is made after a refusal as well, so a caller should use out just when the answer is
        // "OK".
        ModPackage p;
        std::string error;
        const bool ok = ModPackageManager::read_manifest(path, p, &error);
        if (out)
            *out = p;
        if (ok)
            return "OK";
        // The path prefix is checked for each refused manifest. An error without it is returned
        // with a marker that no expected message contains, so the case fails and shows the raw
        // text.
        const std::string prefix = path.string() + ": ";
        if (error.rfind(prefix, 0) != 0)
            return "<no path prefix> " + error;
        return error.substr(prefix.size());
    }
};

struct Case {
    int64_t v;
    std::string root;    // root keys after the identity
    std::string tables;  // after the target
    std::string message; // "OK" when valid; "*" for any TOML library message
    // from is replaced everywhere in the assembled text, head and target included, and before the
    // placeholders are expanded. A case therefore searches for {DISC} and not for the letters it
    // becomes. It also has to give enough context to hit one place: 'feature = "main"' alone would
    // match options and patches alike, but with the next line's "target" it matches the patch.
    std::string from = {}, to = {};  // a replacement in the whole text
};

// Runs a table of cases on one Fixture. A manifest is put together as head, root keys, target and
// tables, then edited, written, read and compared. The cases do not affect one another, because
// the manifest is rewritten for each and the other files stay as they are.
void run_cases(const std::vector<Case> &cases)
{
    Fixture f;
    for (const Case &c : cases) {
        // An overlay in a package with features needs disc_sha256 on the target, so a manifest
        // with an overlay gets TGT_DISC here; with TGT it would be refused for the missing hash
        // instead of the rule under test. The case about the missing hash adds a second [[target]]
        // of its own.
        std::string text = head(c.v, c.root) + (c.tables.find("[[overlay]]") != std::string::npos ? TGT_DISC : TGT) +
                           c.tables;
        if (!c.from.empty())
            text = replace_all(text, c.from, c.to);
        // A message given whole ("package ...") is compared whole.
        const std::string got = c.message.rfind("package \"", 0) == 0 ? f.read_whole(text) : f.read(text);
        if (c.message == "*") {
            // The wording of the TOML library is not pinned. What is required is a refusal whose
            // message still begins with the manifest's path.
            EXPECT_NE(got, "OK") << text;
            EXPECT_EQ(got.find("<no path prefix>"), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, f.expand(c.message)) << text;
        }
    }
}

} // namespace

// The identity lines come from head() and are valid, so a case that breaks one edits the finished
// text. The search includes the quotes, as in "mod.a" with its quotes to "Mod.A", which changes
// the value and nothing else. Replacing a whole line or table with nothing tests its absence:
// without the name line the TOML library reports a missing key, without the target table the
// reader's own rule answers.
TEST(ModManifest, RootRules)
{
    // Versions are tried at 0, 1, 9 and 10, on both sides of each limit. 4294967297 is 2^32 + 1:
    // cut to 32 bits it would read as 1 and pass, so the number has to be judged in 64 bits. For
    // prepare, an old version and a bad id give the same message; "prep" and "Prep", both at
    // version 9, show that the id is checked as well. Two author links with one name are refused
    // even though their URLs differ.
    run_cases({
        {1, "", "", "OK"},
        {1, "[[author_link]]\nname = \"\"\nurl = \"https://a\"\n", "", "empty or duplicate author link name"},
        {1, "[[author_link]]\nname = \"x\"\nurl = \"https://a\"\n[[author_link]]\nname = \"x\"\nurl = \"https://b\"\n",
         "", "empty or duplicate author link name"},
        {1, "[[author_link]]\nname = \"x\"\nurl = \"ftp://a\"\n", "",
         "author link URL must use http or https (\"https://...\")"},
        {1, "source_url = \"ftp://example.org\"\n", "", "source URL must use http or https (\"https://...\")"},
        {1, "channel = \"beta\"\n", "", "channel must be stable, experimental or developer"},
        {10, "", "", "unsupported format_version 10 (this program reads format_version 1 to 9)"},
        {0, "", "", "unsupported format_version 0 (this program reads format_version 1 to 9)"},
        {4294967297, "", "", "unsupported format_version 4294967297 (this program reads format_version 1 to 9)"},
        {9, "", "", "OK"},
        {1, "", "", "invalid package id \"Mod.A\": use 1 to 96 of a-z, 0-9, '-', '.' and '_', not starting or ending "
                    "with '.'",
         "\"mod.a\"", "\"Mod.A\""},
        {1, "", "", "invalid package id \"mod a\": use 1 to 96 of a-z, 0-9, '-', '.' and '_', not starting or ending "
                    "with '.'",
         "\"mod.a\"", "\"mod a\""},
        {1, "", "", "invalid semantic version \"1.0\" (write MAJOR.MINOR.PATCH, such as \"1.0.0\")", "\"1.0.0\"",
         "\"1.0\""},
        {1, "", "", "package name is empty", "\"Mod A\"", "\"\""},
        {1, "resolver = \"custom\"\n", "", "resolver must be declarative or builtin:<id>"},
        {1, "resolver = \"builtin:x\"\n", "", "OK"},
        {1, "save_compatibility = \"none\"\n", "", "save_compatibility must be shared or isolated"},
        {8, "prepare = \"prep\"\n", "", "media preparation requires format_version 9 and a valid provider id"},
        {9, "prepare = \"Prep\"\n", "", "media preparation requires format_version 9 and a valid provider id"},
        {9, "prepare = \"prep\"\n", "", "OK"},
        {1, "", "", "target game_id is empty", "\"GAME\"", "\"\""},
        {1, "", "", "package has no [[target]] entries", "[[target]]\ngame_id = \"GAME\"\n", ""},
        {1, "", "[[dependency]]\nid = \"Bad\"\n",
         "invalid dependency id \"Bad\" (1 to 96 of a-z, 0-9, '-', '.' and '_', not starting or ending with '.')"},
        {1, "", "[[dependency]]\nid = \"mod.b\"\n", "OK"},
        // A range the version grammar does not read (a space after the
        // operator, an operand that is no version) is refused.
        {1, "", "[[dependency]]\nid = \"mod.b\"\nversion = \">= 2.0.0\"\n",
         "invalid dependency version range \">= 2.0.0\" (\"*\", a version, or one after <, <=, >, >= or ^, such as "
         "\">=1.2.0\")"},
        {1, "", "[[dependency]]\nid = \"mod.b\"\nversion = \"=2.0.0\"\n",
         "invalid dependency version range \"=2.0.0\" (\"*\", a version, or one after <, <=, >, >= or ^, such as "
         "\">=1.2.0\")"},
        {1, "", "[[dependency]]\nid = \"mod.b\"\nversion = \"^2\"\n",
         "invalid dependency version range \"^2\" (\"*\", a version, or one after <, <=, >, >= or ^, such as "
         "\">=1.2.0\")"},
        {1, "", "[[dependency]]\nid = \"mod.b\"\nversion = \">=2.0.0-rc.1\"\n", "OK"},
        {1, "", "[[dependency]]\nid = \"mod.b\"\nversion = \"2.0.0\"\n", "OK"},
        {1, "conflicts = [\"ok\", \"Bad\"]\n", "",
         "invalid conflict id \"Bad\" (1 to 96 of a-z, 0-9, '-', '.' and '_', not starting or ending with '.')"},
        // TOML library messages: a missing key and a wrong type.
        {1, "", "", "*", "name = \"Mod A\"\n", ""},
        {1, "", "", "*", "version = \"1.0.0\"", "version = 1"},
        {1, "", "", "*", "[[target]]", "[target]"},
        {1, "= broken", "", "*"},
    });
}

// A manifest without a feature key is valid and gets an implicit feature, but "feature = []" in
// the root is refused: an empty list is not the same as none. Option ids are unique within a
// feature, so n in main and n in side may stand together, while n twice in main may not.
TEST(ModManifest, FeatureAndOptionRules)
{
    // Integer defaults are counted from min. With min 0, max 10 and step 3, a default of 9 is
    // three steps and valid; 10 leaves a remainder of 1 and is refused although it equals max. So
    // max need not be a value the option can take. A boolean default may be the TOML value true,
    // but the integer 1 is not taken for it. disabled_by needs a boolean option, so naming the
    // integer n is refused.
    run_cases({
        {5, "", FEAT + "channel = \"experimental\"\n", "per-feature channel requires format_version 6"},
        {6, "", FEAT + "channel = \"experimental\"\n", "OK"},
        {6, "", FEAT + "channel = \"beta\"\n", "channel must be stable, experimental or developer"},
        {1, "", FEAT + FEAT, "invalid or duplicate feature id \"main\" (1 to 96 of a-z, 0-9, '-', '.' and '_', not "
                             "starting or ending with '.', once per package)"},
        {1, "", FEAT + "[[feature]]\nid = \"Side\"\nname = \"S\"\n",
         "invalid or duplicate feature id \"Side\" (1 to 96 of a-z, 0-9, '-', '.' and '_', not starting or ending "
         "with '.', once per package)"},
        {1, "", "[[feature]]\nid = \"main\"\nname = \"\"\n", "feature name is empty"},
        {1, "feature = []\n", "", "package has no [[feature]] entries"},
        {1, "", FEAT + int_opt("n", 0, 1, 1, 0, "nope"),
         "option references unknown feature \"nope\" (the package's features are \"main\")"},
        {1, "", FEAT + OPT_N + OPT_N, "invalid or duplicate option id \"n\" (1 to 96 of a-z, 0-9, '-', '.' and '_', "
                                      "not starting or ending with '.', once per feature)"},
        {1, "", FEAT + FEAT2 + OPT_N + int_opt("n", 0, 1, 1, 0, "side"), "OK"},
        {1, "", FEAT + OPT_FLAG + "default = \"yes\"\n", "boolean default must be true or false, not \"yes\""},
        // A boolean option's default may be the TOML boolean.
        {1, "", FEAT + OPT_FLAG + "default = true\n", "OK"},
        {1, "", FEAT + OPT_FLAG + "default = 1\n", "*"},
        {1, "", FEAT + OPT_MODE, "choice default is not declared: \"medium\" is none of \"fast\" or \"slow\"",
         "default = \"fast\"", "default = \"medium\""},
        {1, "", FEAT + int_opt("n", 0, 10, 3, 9), "OK"},
        {1, "", FEAT + int_opt("n", 0, 10, 3, 10),
         "invalid integer bounds/default (min 0, max 10, step 3, default 10: min <= default <= max, step >= 1, and "
         "default - min a multiple of step)"},
        {1, "", FEAT + int_opt("n", 0, 10, 0, 0),
         "invalid integer bounds/default (min 0, max 10, step 0, default 0: min <= default <= max, step >= 1, and "
         "default - min a multiple of step)"},
        {1, "", FEAT + int_opt("n", 5, 4, 1, 5),
         "invalid integer bounds/default (min 5, max 4, step 1, default 5: min <= default <= max, step >= 1, and "
         "default - min a multiple of step)"},
        {1, "", FEAT + OPT_FLAG, "unknown option type \"float\" (the types are \"boolean\", \"choice\" and "
                                 "\"integer\")", "\"boolean\"", "\"float\""},
        {1, "", FEAT + OPT_FLAG + "disabled_by = \"flag\"\n", "option disabled_by references itself"},
        {1, "", FEAT + OPT_N + OPT_FLAG + "disabled_by = \"n\"\n",
         "option disabled_by must name a boolean option in the same feature, and \"n\" is not one"},
    });
}

// One table with three version gates: a plain resource from 5, verified media from 8, source
// bindings from 9. The gates are tried at 4, 7 and 8, and a table of the same kind is accepted at
// the gate's own version.
TEST(ModManifest, ResourceRules)
{
    // Ends inside the resource table, so that cases add format, size, default or binding keys by
    // appending them.
    const std::string R = "[[resource]]\nfeature = \"main\"\nid = \"disc\"\nlabel = \"Disc\"\n";
    const std::string VERIFIED = R + "format = \"n64-rom\"\nsize = 1024\nsha256 = \"{DISC}\"\n";
    // 536870912 is 512 MiB, the largest size the message allows, and the case uses one byte more.
    // Faults in size, hash and format share one message, so a case breaks one of them at a time. A
    // verified resource may not have a default, even with a path inside the package such as "x"; a
    // plain one may, as "media/x.bin" shows. With input_only, version 8 gets the version message,
    // and version 9 without prepare gets the one about the preparer.
    run_cases({
        {4, "", FEAT + R, "resources require format_version 5"},
        {5, "", FEAT + R, "OK"},
        {7, "", FEAT + VERIFIED, "verified media requires format_version 8"},
        {7, "", FEAT + R + "format = \"n64-rom\"\n", "verified media requires format_version 8"},
        {8, "", FEAT + R + "format = \"n64-rom\"\n", "*"},  // "size" is required
        {8, "", FEAT + VERIFIED, "OK"},
        {8, "", FEAT + R + "size = 0\nsha256 = \"{DISC}\"\n",
         "invalid verified media identity or format (size 1 to 536870912, sha256 64 lowercase hex digits, format "
         "\"file\", \"n64-rom\" or \"psx-disc\")"},
        {8, "", FEAT + R + "size = 536870913\nsha256 = \"{DISC}\"\n",
         "invalid verified media identity or format (size 1 to 536870912, sha256 64 lowercase hex digits, format "
         "\"file\", \"n64-rom\" or \"psx-disc\")"},
        {8, "", FEAT + R + "size = 1\nsha256 = \"ABC\"\n",
         "invalid verified media identity or format (size 1 to 536870912, sha256 64 lowercase hex digits, format "
         "\"file\", \"n64-rom\" or \"psx-disc\")"},
        {8, "", FEAT + R + "format = \"directory\"\nsize = 1\nsha256 = \"{DISC}\"\n",
         "invalid verified media identity or format (size 1 to 536870912, sha256 64 lowercase hex digits, format "
         "\"file\", \"n64-rom\" or \"psx-disc\")"},
        {5, "", FEAT + R + "default = \"../x\"\n", "resource default must be a safe package-relative file or folder"},
        {8, "", FEAT + VERIFIED + "default = \"x\"\n",
         "resource default must be a safe package-relative file or folder"},
        {5, "", FEAT + R + "default = \"media/x.bin\"\n", "OK"},
        {8, "", FEAT + R + "hidden = true\n", "source bindings require format_version 9"},
        {8, "prepare = \"\"\n", FEAT + R + "input_only = true\n", "source bindings require format_version 9"},
        {9, "prepare = \"prep\"\n", FEAT + R + "input_only = true\nshared_source = \"Bad\"\n",
         "shared_source requires an input resource and valid id"},
        {9, "prepare = \"prep\"\n", FEAT + R + "input_only = true\nshared_source = \"rom\"\n", "OK"},
        {9, "", FEAT + R + "input_only = true\n", "source inputs require a trusted preparer"},
        {9, "", FEAT + R + "shared_source = \"rom\"\n", "shared_source requires an input resource and valid id"},
        {8, "", FEAT + R + "shared_source = \"rom\"\n", "source bindings require format_version 9"},
        {5, "", FEAT + R, "resource references unknown feature \"nope\" (the package's features are \"main\")",
         "feature = \"main\"\nid = \"disc\"",
         "feature = \"nope\"\nid = \"disc\""},
        {5, "", FEAT + R + R, "invalid or duplicate resource id \"disc\" (1 to 96 of a-z, 0-9, '-', '.' and '_', not "
                              "starting or ending with '.', once per feature)"},
        {5, "", FEAT + R, "resource label is empty", "\"Disc\"", "\"\""},
        {5, "", FEAT + R + "format = \"blob\"\n",
         "unsupported resource format \"blob\" (the formats are \"file\", \"directory\", \"folder\", \"psx-disc\" or "
         "\"n64-rom\")"},
    });
}

TEST(ModManifest, ConstraintRules)
{
    // With defaults 5 for a and 3 for b, taken in the order a, b, nonincreasing holds. The same
    // two options with nondecreasing fail on their defaults, which must satisfy the constraint
    // already when the manifest is read.
    const std::string A = int_opt("a", 0, 10, 1, 5);
    const std::string B = int_opt("b", 0, 10, 1, 3);
    const std::string C = "[[constraint]]\nfeature = \"main\"\nkind = \"ordered_integer\"\n";
    // requires_feature is both the value of kind and a key of the table. The case with an unknown
    // kind therefore searches for the quoted word and its newline, which matches the kind line and
    // leaves the key alone.
    const std::string RF = "[[constraint]]\nfeature = \"main\"\nkind = \"requires_feature\"\n";
    // The direction is judged before the number of options: "up" with one option reports the
    // direction. A required value has to be one the option can take: x runs from 0 to 4 in steps
    // of 2, so "4" is valid and "3" is not, though it lies within the bounds. requires_option and
    // requires_value must come together. In the last case there are no [[feature]] tables, so the
    // constraint names "legacy" and the options leave the key out; their defaults 1 and 3 are
    // nondecreasing.
    run_cases({
        {2, "", FEAT + A + B + C + "direction = \"nonincreasing\"\noptions = [\"a\", \"b\"]\n",
         "constraints require format_version 3"},
        {3, "", FEAT + A + B + C + "direction = \"nonincreasing\"\noptions = [\"a\", \"b\"]\n", "OK"},
        {3, "", FEAT + A + B + C + "direction = \"nonincreasing\"\noptions = [\"a\", \"b\"]\n",
         "constraint references unknown feature \"nope\" (the package's features are \"main\")",
          "feature = \"main\"\nkind", "feature = \"nope\"\nkind"},
        {3, "", FEAT + A + B + C + "direction = \"up\"\noptions = [\"a\", \"b\"]\n",
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {3, "", FEAT + A + C + "direction = \"up\"\noptions = [\"a\"]\n",
         "ordered_integer direction must be nondecreasing or nonincreasing"},
        {3, "", FEAT + A + C + "direction = \"nondecreasing\"\noptions = [\"a\"]\n",
         "ordered_integer requires at least two options"},
        {3, "", FEAT + A + OPT_FLAG + C + "direction = \"nondecreasing\"\noptions = [\"a\", \"flag\"]\n",
         "ordered_integer must reference same-feature integer options: \"flag\" is none of \"a\""},
        {3, "", FEAT + A + C + "direction = \"nondecreasing\"\noptions = [\"a\", \"a\"]\n",
         "ordered_integer contains a duplicate option"},
        {3, "", FEAT + A + B + C + "direction = \"nondecreasing\"\noptions = [\"a\", \"b\"]\n",
         "constraint defaults are invalid: a label must be less than or equal to b label"},
        {3, "", FEAT + FEAT2 + RF + "requires_feature = \"side\"\n",
         "requires_feature constraints require format_version 4"},
        {4, "", FEAT + FEAT2 + RF + "requires_feature = \"side\"\n", "OK"},
        {4, "", FEAT + RF + "requires_feature = \"side\"\n",
         "requires_feature references unknown feature \"side\" (the package's features are \"main\")"},
        {4, "", FEAT + FEAT2 + RF + "requires_feature = \"side\"\nrequires_option = \"x\"\n",
         "requires_feature option constraint requires both requires_option and requires_value"},
        {4, "", FEAT + FEAT2 + RF + "requires_feature = \"side\"\nrequires_option = \"x\"\nrequires_value = \"1\"\n",
         "requires_feature references unknown option \"x\" (feature \"side\" has no options)"},
        {4, "", FEAT + FEAT2 + int_opt("x", 0, 4, 2, 0, "side") + RF +
                    "requires_feature = \"side\"\nrequires_option = \"x\"\nrequires_value = \"3\"\n",
         "requires_feature references invalid option value \"3\" for option \"x\" (use an integer from 0 to 4 in "
         "steps of 2)"},
        {4, "", FEAT + FEAT2 + int_opt("x", 0, 4, 2, 0, "side") + RF +
                    "requires_feature = \"side\"\nrequires_option = \"x\"\nrequires_value = \"4\"\n",
         "OK"},
        {4, "", FEAT + RF + "requires_feature = \"main\"\n",
         "unknown constraint kind \"weird\" (the kinds are \"ordered_integer\" and \"requires_feature\")",
          "\"requires_feature\"\n",
         "\"weird\"\n"},
        // A manifest without features names the implicit feature itself.
        {3, "", int_opt("a", 0, 10, 1, 1, "") + int_opt("b", 0, 10, 1, 3, "") +
                    "[[constraint]]\nfeature = \"legacy\"\nkind = \"ordered_integer\"\n"
                    "direction = \"nondecreasing\"\noptions = [\"a\", \"b\"]\n",
         "OK"},
    });
}

// A condition can be written as the pair when_option and when_value or as a when table. Both forms
// may stand in one patch as long as they agree: mode "fast" in both is valid, "fast" in one and
// "slow" in the other is a conflict.
TEST(ModManifest, RequirementAndConditionRules)
{
    // Names mod.b and its feature x, neither of which exists in the fixture: reading a manifest
    // checks the form of these ids and does not look for the package. The package's own id is
    // refused.
    const std::string REQ = "[[requirement]]\nfeature = \"main\"\npackage = \"mod.b\"\nrequires_feature = \"x\"\n";
    run_cases({
        {7, "", REQ, "requirements require explicit [[feature]] ownership"},
        {6, "", FEAT + REQ, "requirements require format_version 7"},
        {7, "", FEAT + REQ, "OK"},
        {7, "", FEAT + REQ + "note = \"x\"\n",
         "requirement has unknown field: note (it takes \"feature\", \"package\", \"version\", \"requires_feature\", "
         "\"when\", \"when_option\" or \"when_value\")"},
        {7, "", FEAT + REQ, "requirement references unknown feature \"nope\" (the package's features are \"main\")",
         "feature = \"main\"\npackage",
         "feature = \"nope\"\npackage"},
        {7, "", FEAT + REQ, "requirement references an invalid id (package and requires_feature are 1 to 96 of a-z, "
                            "0-9, '-', '.' and '_', not starting or ending with '.')", "\"mod.b\"", "\"Mod.B\""},
        {7, "", FEAT + REQ, "requirement references an invalid id (package and requires_feature are 1 to 96 of a-z, "
                            "0-9, '-', '.' and '_', not starting or ending with '.')", "\"x\"", "\"X\""},
        {7, "", FEAT + REQ, "requirement names its own package; use a requires_feature [[constraint]] instead",
         "\"mod.b\"", "\"mod.a\""},
        {7, "", FEAT + REQ + "version = \"\"\n", "requirement version is empty"},
        {7, "", FEAT + REQ + "version = \"< 1.0.0\"\n",
         "invalid requirement version range \"< 1.0.0\" (\"*\", a version, or one after <, <=, >, >= or ^, such as "
         "\">=1.2.0\")"},
        {7, "", FEAT + REQ + "version = \"<1.0.0\"\n", "OK"},
        {7, "", FEAT + OPT_MODE + REQ + "when_option = \"mode\"\n",
         "requirement condition requires both when_option and when_value"},
        {7, "", FEAT + OPT_MODE + REQ + "when_option = \"mode\"\nwhen_value = \"slow\"\n", "OK"},
        {1, "", FEAT + OPT_MODE + patch("replace = \"01020304\"\nwhen_option = \"mode\"\nwhen_value = \"fast\"\n"
                                        "when = {mode = \"slow\"}"),
         "patch has conflicting conditions for mode"},
        {1, "", FEAT + OPT_MODE + patch("replace = \"01020304\"\nwhen_option = \"mode\"\nwhen_value = \"fast\"\n"
                                        "when = {mode = \"fast\"}"),
         "OK"},
        {1, "", FEAT + FEAT2 + int_opt("n", 0, 9, 1, 0, "side") + patch("replace = \"01020304\"\nwhen = {n = \"1\"}"),
         "patch references unknown option \"n\" (feature \"main\" has no options)"},
        {1, "", FEAT + OPT_N + patch("replace = \"01020304\"\nwhen = {n = \"01\"}"),
         "patch condition has invalid option value \"01\" for option \"n\" (use an integer from 0 to 255)"},
        // A condition value may be written as the option's own TOML type.
        {1, "", FEAT + OPT_N + patch("replace = \"01020304\"\nwhen = {n = 1}"), "OK"},
        {1, "", FEAT + OPT_N + patch("replace = \"01020304\"\nwhen = {n = 256}"),
         "patch condition has invalid option value \"256\" for option \"n\" (use an integer from 0 to 255)"},
        {1, "", FEAT + OPT_FLAG + patch("replace = \"01020304\"\nwhen_option = \"flag\"\nwhen_value = true"), "OK"},
        {1, "", FEAT + OPT_FLAG + patch("replace = \"01020304\"\nwhen_option = \"flag\"\nwhen_value = 1.5"),
         "\"when_value\" must be a string, a boolean or an integer (an option's value), not a floating-point number "
         "(line 22)"},
    });
}

TEST(ModManifest, PatchRules)
{
    // Takes the value of n as one byte at the start of the guard. A patch with both this and a
    // literal replace is refused, as is a patch with neither.
    const std::string RF = "replace_from = {option = \"n\", encoding = \"u8\"}";
    // Four bytes at 4294967292 end exactly at 2^32 and are valid; eight go past it. A raw sector
    // has 2352 bytes: 2348 + 4 fits, 2350 + 4 = 2354 crosses. A user sector has 2048, so 2046 + 4
    // crosses. Offset 2048 * 2^32 lies in sector 2^32, one too many for a 32-bit index; one byte
    // less is still valid. In a four-byte guard, u16le fits at offset 2 but needs a fifth byte at
    // 3. An option from 1 to 256 fits u8 with an addend of -1.
    run_cases({
        {1, "", FEAT + patch("replace = \"01020304\""), "OK"},
        {1, "", FEAT + patch("replace = \"01020304\""),
         "patch references unknown feature \"nope\" (the package's features are \"main\")",
         "feature = \"main\"\ntarget", "feature = \"nope\"\ntarget"},
        // The patch is named by its place among the manifest's patches.
        {1, "", FEAT + patch("replace = \"01020304\"") + patch("replace = \"01020304\"", "00000000", 0x80010010),
         "package \"mod.a\", patch 2 (feature \"nope\", target main_exe): patch references unknown feature \"nope\" "
         "(the package's features are \"main\")",
         "feature = \"main\"\ntarget = \"main_exe\"\naddress = 2147549200",
         "feature = \"nope\"\ntarget = \"main_exe\"\naddress = 2147549200"},
        {1, "", FEAT + "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = -1\nexpected = \"00\"\n"
                       "replace = \"01\"\n",
         "patch address is negative"},
        {1, "", FEAT + disc_patch("disc", 0, "00", "replace = \"01\""), "OK"},
        // An address or offset may be a hex string.
        {1, "", FEAT + patch("replace = \"01020304\""), "OK", "address = 2147549184", "address = \"0x80010000\""},
        {1, "", FEAT + disc_patch("disc_user", 0, "00", "replace = \"01\""), "OK", "offset = 0", "offset = \"0X7FF\""},
        {1, "", FEAT + patch("replace = \"01020304\""),
         "\"address\" must be an integer or a hex string such as \"0x80010000\", not a string (\"0x\") (line 13)",
         "address = 2147549184", "address = \"0x\""},
        {1, "", FEAT + patch("replace = \"01020304\""),
         "\"address\" must be an integer or a hex string such as \"0x80010000\", not a string (\"0x8001000g\") "
         "(line 13)",
         "address = 2147549184", "address = \"0x8001000g\""},
        {1, "", FEAT + patch("replace = \"01020304\""), "main_exe patch exceeds 32-bit guest address space",
         "address = 2147549184", "address = \"0x100000000\""},
        {1, "", FEAT + "[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = -1\nexpected = \"00\"\n"
                       "replace = \"01\"\n",
         "patch offset is negative"},
        {1, "", FEAT + disc_patch("ram", 0, "00", "replace = \"01\""),
         "patch target must be main_exe, disc_raw, disc (the same as disc_raw) or disc_user, not \"ram\""},
        {1, "", FEAT + patch("replace = \"01\"", ""),
         "patch expected must be non-empty hex (pairs of hex digits, such as \"6b6f72\")"},
        {1, "", FEAT + patch("replace = \"01\"", "zz"),
         "patch expected must be non-empty hex (pairs of hex digits, such as \"6b6f72\")"},
        {2, "", FEAT + OPT_N + patch("replace = \"01020304\"\n" + RF),
         "patch requires exactly one of replace, replace_from, or fields"},
        {1, "", FEAT + patch(""), "patch requires exactly one of replace, replace_from, or fields"},
        {1, "", FEAT + patch("replace = \"0102\""),
         "patch expected/replace must be equal-length non-empty hex (expected has 4 bytes, replace 2)"},
        {1, "", FEAT + patch("replace = \"01020304\"") + disc_patch("disc_user", 8, "0000", "replace = \"\""),
         "package \"mod.a\", patch 2 (feature \"main\", target disc_user): patch expected/replace must be "
         "equal-length non-empty hex (expected has 2 bytes, replace 0)"},
        {1, "", FEAT + patch("replace = \"0102030g\""),
         "patch expected/replace must be equal-length non-empty hex (replace is not hex)"},
        // replace_from
        {1, "", FEAT + OPT_N + patch(RF), "replace_from requires format_version 2"},
        {2, "", FEAT + OPT_N + patch(RF), "OK"},
        {2, "", FEAT + OPT_N + patch("replace_from = {option = \"n\", encoding = \"u8\", bits = 3}"),
         "replace_from has unknown field: bits (it takes \"option\", \"encoding\", \"offset\", \"addend\" or "
         "\"omit_when_default\")"},
        {2, "", FEAT + OPT_N + patch("replace_from = {option = \"n\", encoding = \"u8\", offset = -1}"),
         "replace_from offset must not be negative"},
        {2, "", FEAT + OPT_N + patch("replace_from = {option = \"n\", encoding = \"u64\"}"),
         "replace_from encoding is unsupported: \"u64\" (the encodings are \"u8\", \"u16le\", \"u32le\" or "
         "\"mips_lui_ori_u32\")"},
        {2, "", FEAT + int_opt("n", 0, 65535, 1, 0) + patch("replace_from = {option = \"n\", encoding = "
                                                            "\"mips_lui_ori_u32\"}", PAIR),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {2, "", FEAT + OPT_N + patch("replace_from = {option = \"n\", encoding = \"u8\", omit_when_default = true}"),
         "typed MIPS encodings and omit_when_default require format_version 3"},
        {3, "", FEAT + OPT_N + patch("replace_from = {option = \"n\", encoding = \"u8\", omit_when_default = true}"),
         "OK"},
        {2, "", FEAT + OPT_FLAG + patch("replace_from = {option = \"flag\", encoding = \"u8\"}"),
         "replace_from must reference a same-feature integer option: feature \"main\" has no integer options"},
        {2, "", FEAT + FEAT2 + int_opt("n", 0, 9, 1, 0, "side") + patch(RF),
         "replace_from must reference a same-feature integer option: feature \"main\" has no integer options"},
        {2, "", FEAT + OPT_N + patch("replace_from = {option = \"n\", encoding = \"u8\", offset = 4}"),
         "replace_from value exceeds expected byte range"},
        {2, "", FEAT + OPT_N + patch("replace_from = {option = \"n\", encoding = \"u16le\", offset = 3}"),
         "replace_from value exceeds expected byte range"},
        {2, "", FEAT + OPT_N + patch("replace_from = {option = \"n\", encoding = \"u16le\", offset = 2}"), "OK"},
        {2, "", FEAT + OPT_N + patch("replace_from = {option = \"n\", encoding = \"u8\", addend = 1}"),
         "replace_from option range/addend does not fit encoding"},
        {2, "", FEAT + int_opt("n", 1, 256, 1, 1) + patch("replace_from = {option = \"n\", encoding = \"u8\", "
                                                          "addend = -1}"),
         "OK"},
        {3, "", FEAT + int_opt("n", 0, 4294967295, 1, 0) +
                    patch("replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}", PAIR),
         "OK"},
        {3, "", FEAT + int_opt("n", 0, 4294967295, 1, 0) +
                    patch("replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}", PAIR, 0x80010002),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
         "without an addend"},
        {3, "", FEAT + int_opt("n", 0, 4294967295, 1, 0) +
                    patch("replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}", PAIR + "00000000"),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
         "without an addend"},
        {3, "", FEAT + int_opt("n", 0, 4294967295, 1, 0) +
                    disc_patch("disc_user",
                     0, PAIR, "replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}"),
         "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
         "without an addend"},
        {3, "", FEAT + int_opt("n", 0, 4294967295, 1, 0) +
                    patch("replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}", NOT_PAIR),
         "typed MIPS encoding guard is not a linked LUI/ORI register pair"},
        // placement
        {1, "", FEAT + patch("replace = \"01020304\"", "00000000", 4294967292), "OK"},
        {1, "", FEAT + patch("replace = \"0102030405060708\"", "0000000000000000", 4294967292),
         "main_exe patch exceeds 32-bit guest address space"},
        {1, "", FEAT + patch("replace = \"01\"", "00", 4294967296),
         "main_exe patch exceeds 32-bit guest address space"},
        {1, "", FEAT + disc_patch("disc_raw", 2350, "00000000", "replace = \"01020304\""),
         "disc patch may not cross a sector boundary"},
        {1, "", FEAT + disc_patch("disc_raw", 2348, "00000000", "replace = \"01020304\""), "OK"},
        {1, "", FEAT + disc_patch("disc_user", 2046, "00000000", "replace = \"01020304\""),
         "disc patch may not cross a sector boundary"},
        {1, "", FEAT + disc_patch("disc_user", 2048ull << 32, "00", "replace = \"01\""),
         "disc patch LBA exceeds runtime index range"},
        {1, "", FEAT + disc_patch("disc_user", (2048ull << 32) - 1, "00", "replace = \"01\""), "OK"},
    });
}

// Fields put several replacements into one guard, so each must lie within expected and no two may
// overlap. A field holds either a literal or an option with its encoding. The overlap test goes by
// bytes: a u16le at offset 2 collides with a four-byte literal at 0 and fits behind a two-byte
// one.
TEST(ModManifest, SparseFieldAndWhenIntegerRules)
{
    auto fields = [](const std::string &list) { return "fields = [" + list + "]"; };
    // Covers the whole unsigned 32-bit range, which a lui/ori pair can build because each
    // instruction carries 16 bits. The top value does not fit a signed 32-bit integer, so option
    // bounds have to be kept wider.
    const std::string BIG = int_opt("n", 0, 4294967295, 1, 0);
    // A lui/ori field covers the two immediates, not all eight bytes. In little-endian order these
    // are bytes 0 to 1 and 4 to 5, so literals at 2 and 6 fit beside it and one at 4 overlaps. At
    // offset 4 the guard needs four bytes before the pair; PAIR alone has just half a pair left
    // there. For when_integer with n at 0, 3, 6 or 9, "lt 4" is valid because it still divides the
    // values, but "eq 4" is refused because n cannot be 4.
    run_cases({
        {3, "", FEAT + patch(fields("{replace = \"01\"}")), "sparse patch fields require format_version 4"},
        {4, "", FEAT + patch(fields("{replace = \"01\"}")), "OK"},
        {4, "", FEAT + patch(fields("")), "sparse patch fields must not be empty"},
        {4, "", FEAT + patch(fields("{replace = \"01\", note = 1}")),
         "sparse patch field has unknown field: note (it takes \"offset\", \"replace\", \"option\", \"encoding\" or "
         "\"addend\")"},
        {4, "", FEAT + patch(fields("{offset = -1, replace = \"01\"}")),
         "sparse patch field offset must not be negative"},
        {4, "", FEAT + OPT_N + patch(fields("{replace = \"01\", option = \"n\"}")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {4, "", FEAT + patch(fields("{offset = 1}")),
         "sparse patch field requires exactly one of literal replace or option encoding"},
        {4, "", FEAT + patch(fields("{replace = \"\"}")),
         "sparse patch literal field must be non-empty hex (pairs of hex digits, such as \"6b6f72\")"},
        {4, "", FEAT + OPT_N + patch(fields("{option = \"n\"}")), "sparse dynamic field requires option and encoding"},
        {4, "", FEAT + OPT_N + patch(fields("{option = \"n\", encoding = \"u64\"}")),
         "sparse dynamic field encoding is unsupported: \"u64\" (the encodings are \"u8\", \"u16le\", \"u32le\" or "
         "\"mips_lui_ori_u32\")"},
        {4, "", FEAT + OPT_FLAG + patch(fields("{option = \"flag\", encoding = \"u8\"}")),
         "sparse dynamic field must reference a same-feature integer option: feature \"main\" has no integer options"},
        {4, "", FEAT + OPT_N + patch(fields("{option = \"n\", encoding = \"u8\", addend = 1}")),
         "sparse dynamic field option range/addend does not fit encoding"},
        {4, "", FEAT + BIG + disc_patch("disc_user",
         0, PAIR, fields("{option = \"n\", encoding = \"mips_lui_ori_u32\"}")),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {4, "", FEAT + BIG + patch(fields("{option = \"n\", encoding = \"mips_lui_ori_u32\"}"), NOT_PAIR),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {4, "", FEAT + BIG + patch(fields("{offset = 4, option = \"n\", encoding = \"mips_lui_ori_u32\"}"),
                                   "00000000" + PAIR),
         "OK"},
        {4, "", FEAT + BIG + patch(fields("{offset = 4, option = \"n\", encoding = \"mips_lui_ori_u32\"}"), PAIR),
         "sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend"},
        {4, "", FEAT + OPT_N + patch(fields("{offset = 3, option = \"n\", encoding = \"u16le\"}")),
         "sparse patch field exceeds expected guard"},
        {4, "", FEAT + patch(fields("{offset = 3, replace = \"0102\"}")), "sparse patch field exceeds expected guard"},
        {4, "", FEAT + OPT_N + patch(fields("{offset = 0, replace = \"01020304\"}, "
                                            "{offset = 2, option = \"n\", encoding = \"u16le\"}")),
         "sparse patch fields overlap"},
        {4, "", FEAT + OPT_N + patch(fields("{offset = 0, replace = \"0102\"}, "
                                            "{offset = 2, option = \"n\", encoding = \"u16le\"}")),
         "OK"},
        {4, "", FEAT + BIG + patch(fields("{offset = 0, option = \"n\", encoding = \"mips_lui_ori_u32\"}, "
                                                  "{offset = 2, replace = \"0102\"}, {offset = 6, replace = \"0304\"}"),
                                           PAIR),
         "OK"},
        {4, "", FEAT + BIG + patch(fields("{offset = 0, option = \"n\", encoding = \"mips_lui_ori_u32\"}, "
                                          "{offset = 4, replace = \"01\"}"),
                                   PAIR),
         "sparse patch fields overlap"},
        // when_integer
        {3, "", FEAT + OPT_N + patch("replace = \"01020304\"\nwhen_integer = {option = \"n\", op = \"eq\", value = 1}"),
         "when_integer requires format_version 4"},
        {4, "", FEAT + OPT_N + patch("replace = \"01020304\"\nwhen_integer = {option = \"n\", op = \"eq\", value = 1, "
                                     "note = 1}"),
         "when_integer has unknown field: note (it takes \"option\", \"op\" or \"value\")"},
        {4, "", FEAT + OPT_N + patch("replace = \"01020304\"\nwhen_integer = {option = \"n\", op = \"in\", value = 1}"),
         "when_integer op must be eq, ne, lt, le, gt, or ge"},
        {4, "", FEAT + OPT_FLAG + patch("replace = \"01020304\"\nwhen_integer = {option = \"flag\", op = \"eq\", "
                                        "value = 1}"),
         "when_integer must reference a same-feature integer option: feature \"main\" has no integer options"},
        {4, "", FEAT + OPT_N + patch("replace = \"01020304\"\nwhen_integer = {option = \"n\", op = \"gt\", value = "
                                     "256}"),
         "when_integer value is outside option bounds (256 is not within 0 to 255)"},
        {4, "", FEAT + int_opt("n", 0, 9, 3, 0) + patch("replace = \"01020304\"\nwhen_integer = {option = \"n\", "
                                                        "op = \"lt\", value = 4}"),
         "OK"},
        {4, "", FEAT + int_opt("n", 0, 9, 3, 0) + patch("replace = \"01020304\"\nwhen_integer = {option = \"n\", "
                                                        "op = \"eq\", value = 4}"),
         "when_integer equality value is not selectable (option \"n\" takes an integer from 0 to 9 in steps of 3)"},
        {4, "", FEAT + int_opt("n", 0, 9, 3, 0) + patch("replace = \"01020304\"\nwhen_integer = {option = \"n\", "
                                                        "op = \"ne\", value = 6}"),
         "OK"},
    });
}

// Overlays and plug-ins need explicit [[feature]] tables; a derived disc is the reverse and is
// refused beside them. That is why the valid DELTA case has no FEAT and the option used with DELTA
// is made with an empty feature.
TEST(ModManifest, OverlayPluginAndDerivedDiscRules)
{
    // Points at a package that is not in the fixture, which is accepted: reading checks the form
    // of the ids.
    const std::string WF = "when_feature = {package = \"mod.b\", feature = \"x\", enabled = true}";
    const std::string PL = "[[plugin]]\nfeature = \"main\"\nid = \"plug\"\n";
    // A path is judged after links are followed: inside.bin leads to payload.bin and is accepted,
    // escape.bin has the same bytes outside the package and is refused. The empty file comes with
    // its true hash, so its size is the reason for refusal; payload.bin with that hash fails the
    // checksum. An overlay does not take the short target name "disc" that a patch may use. A
    // second target without a disc hash is enough to refuse a feature overlay, even though the
    // first one has it.
    run_cases({
        {4, "", overlay(""), "disc overlays require explicit [[feature]] ownership"},
        {4, "", FEAT + overlay(""), "OK"},
        {4, "", FEAT + overlay(""), "overlay references unknown feature \"nope\" (the package's features are \"main\")",
         "feature = \"main\"\ntarget",
         "feature = \"nope\"\ntarget"},
        {4, "", FEAT + overlay(""), "overlay target must be disc_raw or disc_user", "\"disc_user\"", "\"disc\""},
        {4, "", FEAT + overlay(""), "overlay offset is negative", "offset = 4096", "offset = -1"},
        {4, "", FEAT + overlay("", "../payload.bin"), "overlay file path is unsafe"},
        {4, "", FEAT + overlay("", "escape.bin"), "overlay file path is unsafe"},
        {4, "", FEAT + overlay("", "inside.bin"), "OK"},
        {4, "", FEAT + overlay("", "payload.bin", std::string(64, 'A')), "overlay hashes must be lowercase SHA-256"},
        {4, "", FEAT + overlay("expected_sha256 = \"abc\""), "overlay hashes must be lowercase SHA-256"},
        {4, "", FEAT + overlay("", "missing.bin"), "cannot open {DIR}/missing.bin"},
        {4, "", FEAT + overlay("", "empty.bin", "{ESHA}"), "overlay payload is empty"},
        {4, "", FEAT + overlay("", "payload.bin", "{ESHA}"), "overlay payload checksum failed"},
        {3, "", FEAT + overlay(WF), "overlay when_feature requires format_version 4"},
        {4, "", FEAT + overlay(WF), "OK"},
        {4, "", FEAT + overlay("when_feature = {package = \"mod.b\", feature = \"x\", enabled = true, note = 1}"),
         "overlay when_feature has unknown field: note (it takes \"package\", \"feature\" or \"enabled\")"},
        {4, "", FEAT + overlay("when_feature = {package = \"Mod\", feature = \"x\", enabled = true}"),
         "overlay when_feature references an invalid id (package and feature are 1 to 96 of a-z, 0-9, '-', '.' and "
         "'_', not starting or ending with '.')"},
        {4, "", FEAT + overlay("") + "[[target]]\ngame_id = \"OTHER\"\n",
         "feature disc overlays require an exact disc_sha256 on every [[target]]"},
        // plug-ins
        {5, "", PL, "plugins require explicit [[feature]] ownership"},
        {4, "", FEAT + PL, "plugins require format_version 5"},
        {5, "", FEAT + PL, "OK"},
        {5, "", FEAT + PL, "plugin references unknown feature \"nope\" (the package's features are \"main\")",
         "feature = \"main\"\nid", "feature = \"nope\"\nid"},
        {5, "", FEAT + PL, "invalid plugin id \"Plug\" (1 to 96 of a-z, 0-9, '-', '.' and '_', not starting or ending "
                           "with '.')", "\"plug\"", "\"Plug\""},
        {5, "", FEAT + PL + "netplay = \"host\"\n", "plugin netplay must be \"local_view\" or \"input\""},
        // derived discs
        {1, "", DELTA, "OK"},
        {1, "", FEAT + DELTA,
         "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
        {1, "", DELTA + "kind = \"bsdiff\"\n", "derived_disc kind must be vcdiff"},
        {1, "", DELTA, "derived_disc patch path is unsafe", "\"delta.vcdiff\"", "\"../delta.vcdiff\""},
        {1, "", DELTA, "derived_disc patch path is unsafe", "\"delta.vcdiff\"", "\"escape.vcdiff\""},
        {1, "", DELTA, "derived_disc hashes must be lowercase SHA-256", "patch_sha256 = \"{DISC}\"",
         "patch_sha256 = \"x\""},
        {1, "", DELTA, "derived_disc output_size must be positive", "output_size = 1024", "output_size = 0"},
        {1, "", DELTA, "derived_disc patch asset is missing: {DIR}/missing.vcdiff", "\"delta.vcdiff\"",
         "\"missing.vcdiff\""},
        {1, "", int_opt("n", 0, 3, 1, 0, "") + DELTA + "when_option = \"n\"\nwhen_value = \"4\"\n",
         "derived_disc condition has invalid option value \"4\" for option \"n\" (use an integer from 0 to 3)"},
    });
}

// Reads three valid manifests and checks the records, with most weight on what the text does not
// say directly: defaults, inherited fields and converted types. Each read assigns p as a whole, so
// references into it, such as legacy and a, belong to the first manifest and must not be used
// after the second read.
TEST(ModManifest, ValidManifestRecords)
{
    Fixture f;
    ModPackage p;
    // Without features: the implicit legacy feature owns everything.
    ASSERT_EQ(f.read(head(2, "author = \"Ann\"\ndescription = \"Desc\"\nchannel = \"experimental\"\n"
                             "source_url = \"https://example.org\"\n") +
                         TGT + int_opt("n", -5, 5, 5, -5, "") +
                         "[[patch]]\ntarget = \"disc\"\noffset = 2352\nexpected = \"DE AD_be ef\"\n"
                         "replace_from = {option = \"n\", encoding = \"u8\", addend = 5, offset = 3}\n"
                         "when_option = \"n\"\nwhen_value = \"0\"\n"
                         "[[patch]]\ntarget = \"main_exe\"\naddress = 16\nexpected = \"00\"\nreplace = \"01\"\n"
                         "order = -7\n",
                     &p),
              "OK");
    EXPECT_EQ(p.format_version, 2);
    // The manifest gives source_url alone; this name is filled in by the reader.
    EXPECT_EQ(p.source_name, "Project page");
    EXPECT_EQ(p.channel, ModChannel::experimental);
    EXPECT_EQ(p.directory, f.dir.path());
    ASSERT_EQ(p.features.size(), 1u);
    const ModFeature &legacy = p.features[0];
    EXPECT_EQ(legacy.id, "legacy");
    // The implicit feature has no table of its own; its name, author, description and channel are
    // those of the package.
    EXPECT_EQ(legacy.name, "Mod A");
    EXPECT_EQ(legacy.author, "Ann");
    EXPECT_EQ(legacy.description, "Desc");
    EXPECT_EQ(legacy.group, "General");
    EXPECT_EQ(legacy.channel, ModChannel::experimental);
    EXPECT_FALSE(legacy.default_enabled);
    EXPECT_FALSE(legacy.hidden);
    EXPECT_TRUE(legacy.implicit_legacy);
    ASSERT_EQ(p.options.size(), 1u);
    EXPECT_EQ(p.options[0].feature, "legacy");
    // Kept as text, not as a number. The option takes -5, 0 or 5, and with the patch's addend of 5
    // the byte becomes 0, 5 or 10, so the negative minimum still fits u8.
    EXPECT_EQ(p.options[0].default_value, "-5");
    ASSERT_EQ(p.patches.size(), 2u);
    const ModPatch &a = p.patches[0];
    EXPECT_EQ(a.feature, "legacy");
    // The text says "disc"; the record holds disc_raw, so the short name is gone after reading.
    EXPECT_EQ(a.target, ModPatchTarget::disc_raw);
    // A disc patch keeps its byte offset in address. 2352 is the first byte of the second raw
    // sector.
    EXPECT_EQ(a.address, 2352u);
    // Written as "DE AD_be ef": spaces, underscores and both letter cases are accepted and add no
    // bytes.
    EXPECT_EQ(a.expected, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(a.replace_from_option, "n");
    EXPECT_EQ(a.replace_from_offset, 3);
    EXPECT_EQ(a.replace_from_addend, 5);
    EXPECT_EQ(a.when_option, "n");
    EXPECT_EQ(a.when_value, "0");
    EXPECT_EQ(a.order, 0);
    EXPECT_EQ(p.patches[1].order, -7);
    EXPECT_EQ(p.patches[1].replace, std::vector<uint8_t>{1});
    // Compares addresses: find_option returns a pointer into p.options and not to a copy, so it is
    // good until p changes.
    EXPECT_EQ(find_option(p, "legacy", "n"), &p.options[0]);
    EXPECT_EQ(find_option(p, "main", "n"), nullptr);

    // With features: overlay payload measured, plug-in flags, conditions.
    ASSERT_EQ(f.read(head(9) + TGT_DISC + FEAT + FEAT2 + OPT_MODE + int_opt("n", 0, 9, 1, 2, "side") +
                         overlay("when = {mode = \"slow\"}") + overlay("order = 3") +
                         "[[plugin]]\nfeature = \"side\"\nid = \"plug\"\nnetplay = \"input\"\nwhen = {n = \"2\"}\n"
                         "[[plugin]]\nfeature = \"main\"\nid = \"view\"\nnetplay = \"local_view\"\n",
                     &p),
              "OK");
    ASSERT_EQ(p.overlays.size(), 2u);
    EXPECT_EQ(p.overlays[0].file, f.dir / "payload.bin");
    // Not a manifest key: the size is measured from the file.
    EXPECT_EQ(p.overlays[0].payload_size, fs::file_size(f.dir / "payload.bin"));
    EXPECT_EQ(p.overlays[0].sha256, f.sha);
    EXPECT_EQ(p.overlays[0].conditions, (ModConditions{{"mode", "slow"}}));
    EXPECT_TRUE(p.overlays[0].when_feature_enabled);
    EXPECT_EQ(p.overlays[0].order, 0);
    EXPECT_EQ(p.overlays[1].order, 3);
    ASSERT_EQ(p.plugins.size(), 2u);
    EXPECT_TRUE(p.plugins[0].netplay_input);
    EXPECT_FALSE(p.plugins[0].netplay_local_view);
    EXPECT_TRUE(p.plugins[1].netplay_local_view);
    // Neither plug-in has an order key, yet the second one has order 1, where the overlay without
    // the key has 0.
    EXPECT_EQ(p.plugins[1].order, 1);
    EXPECT_EQ(p.plugins[0].conditions, (ModConditions{{"n", "2"}}));

    // Natural TOML types: a boolean default, a hex-string address, condition
    // values in their options' own types, kept as the options' text.
    ASSERT_EQ(f.read(head(1) + TGT + FEAT + OPT_FLAG + "default = false\n" + OPT_N +
                         "[[patch]]\nfeature = \"main\"\ntarget = \"main_exe\"\naddress = \"0x80010918\"\n"
                         "expected = \"00\"\nreplace = \"01\"\nwhen = {flag = true, n = 7}\n",
                     &p),
              "OK");
    ASSERT_EQ(p.options.size(), 2u);
    EXPECT_EQ(p.options[0].default_value, "false");
    ASSERT_EQ(p.patches.size(), 1u);
    EXPECT_EQ(p.patches[0].address, 0x80010918u);
    // The TOML values true and 7 become "true" and "7", the same kind of text that default_value
    // holds, so a condition can be compared with an option value as a string.
    EXPECT_EQ(p.patches[0].conditions, (ModConditions{{"flag", "true"}, {"n", "7"}}));
}

TEST(ModManifest, OverlayPayloadBytes)
{
    Fixture f;
    // A payload of some size: its hash is sha256sum's; one changed byte is
    // caught.
    std::vector<uint8_t> bytes(100000);
    // i * 7 repeats every 256 bytes in its low byte; the added block number shifts it, so
    // neighbouring blocks differ and one that was skipped or hashed twice would change the digest.
    // Byte 0 is 0, byte 256 is 1.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + (i >> 8));
    modtest::write_bytes(f.dir / "payload.bin", bytes);
    // Must come after the write and before the read, because expand puts f.sha into the manifest.
    f.sha = modtest::sha256sum(f.dir / "payload.bin");
    ModPackage p;
    const std::string text = head(4) + TGT_DISC + FEAT + overlay("");
    ASSERT_EQ(f.read(text, &p), "OK");
    EXPECT_EQ(p.overlays[0].payload_size, 100000u);
    // Flips one bit and leaves f.sha as it is. The size stays at 100000, so the hash is what has
    // to reveal the change.
    bytes[54321] ^= 1;
    modtest::write_bytes(f.dir / "payload.bin", bytes);
    EXPECT_EQ(f.read(text), "overlay payload checksum failed");
    // Above the whole-file limit: the file is named, not taken for an archive.
    ASSERT_EQ(truncate((f.dir / "payload.bin").c_str(), off_t(k_mod_read_file_limit + 1)), 0);
    // The manifest still carries the hash of the first content, but the size is what gets
    // reported. The text begins with the payload's path, because the limit belongs to reading that
    // file and not to the manifest.
    EXPECT_EQ(f.read(text), (f.dir / "payload.bin").string() + " is larger than 256 MiB");
}

TEST(ModManifest, NotTomlAndOddFiles)
{
    Fixture f;
    ModPackage p;
    std::string error;
    // The path appears twice in the message: once as the prefix that read_manifest gives its
    // errors, once in the text about opening the file.
    EXPECT_FALSE(ModPackageManager::read_manifest(f.dir / "none.toml", p, &error));
    EXPECT_EQ(error, (f.dir / "none.toml").string() + ": cannot open " + (f.dir / "none.toml").string());
    EXPECT_NE(f.read("[[[["), "OK");
    // A hundred open brackets are arrays nested that deep; the reader must come back with an
    // error.
    EXPECT_NE(f.read(std::string(100, '[')), "OK");
    // The length is given because the text begins with a zero byte; built from the pointer alone
    // the string would be empty and the case would test something else.
    EXPECT_NE(f.read(std::string("\x00\xff\xfe", 3)), "OK");
    // manifest.toml still holds the three bytes written by the read above, so the refusal is
    // certain and the null error pointer is what is tried.
    EXPECT_FALSE(ModPackageManager::read_manifest(f.dir / "manifest.toml", p, nullptr));  // no error text wanted
}

TEST(ModManifest, CheckTool)
{
    Fixture f;
    modtest::write_text(f.dir / "good" / "manifest.toml", head(1) + TGT + FEAT + FEAT2);
    // Identity lines alone, so the missing target is what the tool reports. The same path is
    // written again for each case below.
    modtest::write_text(f.dir / "bad" / "manifest.toml", head(1));
    const std::string tool = std::string(KV_BINARY_DIR) + "/bin/mod_manifest_check";
    std::string out;
    EXPECT_EQ(modtest::run(tool + " '" + (f.dir / "good" / "manifest.toml").string() + "'", &out), 0);
    EXPECT_EQ(out, "OK mod.a@1.0.0\n  feature main\n  feature side\n");
    const fs::path bad = f.dir / "bad" / "manifest.toml";
    EXPECT_EQ(modtest::run(tool + " '" + bad.string() + "' 2>&1", &out), 1);
    EXPECT_EQ(out, bad.string() + ": package \"mod.a\": package has no [[target]] entries\n");

    // What is wrong, and where: the package, the entry (a patch by its
    // place, an option by its id, with their feature), what is allowed,
    // and which key wants which type.
    const std::string GREETING = "[[feature]]\nid = \"greeting\"\nname = \"G\"\n";
    const std::string WHERE = "[[option]]\nfeature = \"greeting\"\nid = \"where\"\nlabel = \"Where\"\n"
                              "type = \"choice\"\n"
                              "default = \"exe\"\nchoice = [{ value = \"exe\", label = \"E\" }, "
                              "{ value = \"disc\", label = \"D\" }]\n";
    // The address is 0x80010010 in decimal. One case replaces it with the string "80010918", which
    // is refused because a hex string needs its 0x.
    const std::string P1 = "[[patch]]\nfeature = \"greeting\"\ntarget = \"main_exe\"\naddress = 2147549200\n"
                           "expected = \"00000000\"\nreplace = \"01020304\"\n";
    // Stops before the value of type: one case completes it with "bool", which is no type, another
    // with "boolean" and a default of the wrong TOML type.
    const std::string BOOL_OPT = "[[option]]\nfeature = \"greeting\"\nid = \"on\"\nlabel = \"On\"\ntype = ";
    struct Case {
        std::string text, message;
    } cases[] = {
        {head(1) + TGT + FEAT + patch("replace = \"01020304\"") +
             replace_all(patch("replace = \"01020304\""), "\"main\"", "\"greeting\""),
         "package \"mod.a\", patch 2 (feature \"greeting\", target main_exe): patch references unknown feature "
         "\"greeting\" (the package's features are \"main\")"},
        {head(1) + TGT + FEAT + patch("replace = \"010203\""),
         "package \"mod.a\", patch 1 (feature \"main\", target main_exe): patch expected/replace must be "
         "equal-length non-empty hex (expected has 4 bytes, replace 3)"},
        {replace_all(head(1), "\"mod.a\"", "\"My_Mod\"") + TGT + FEAT,
         "package \"My_Mod\": invalid package id \"My_Mod\": use 1 to 96 of a-z, 0-9, '-', '.' and '_', not "
         "starting or ending with '.'"},
        {head(12) + TGT, "package \"mod.a\": unsupported format_version 12 (this program reads format_version 1 to 9)"},
        {head(1) + TGT + GREETING + BOOL_OPT + "\"bool\"\n",
         "package \"mod.a\", option 1 \"on\" (feature \"greeting\"): unknown option type \"bool\" (the types are "
         "\"boolean\", \"choice\" and \"integer\")"},
        {head(1) + TGT + GREETING + WHERE + P1 + "when_option = \"where\"\nwhen_value = \"yes\"\n",
         "package \"mod.a\", patch 1 (feature \"greeting\", target main_exe): patch condition has invalid option "
         "value \"yes\" for option \"where\" (use \"exe\" or \"disc\")"},
        // Types the reader cannot take: the key, the entry, the type wanted.
        {head(1) + TGT + GREETING + BOOL_OPT + "\"boolean\"\ndefault = 1\n",
         "package \"mod.a\", option 1 \"on\" (feature \"greeting\"): \"default\" must be true or false (a boolean, "
         "or the string \"true\" or \"false\"), not an integer (1) (line 15)"},
        {head(1) + TGT + GREETING + replace_all(P1, "2147549200", "\"80010918\""),
         "package \"mod.a\", patch 1 (feature \"greeting\", target main_exe): \"address\" must be an integer or a "
         "hex string such as \"0x80010000\", not a string (\"80010918\") (line 13)"},
        {head(1) + TGT + GREETING + WHERE + replace_all(P1, "replace = \"01020304\"", "replace = 0x01020304"),
         "package \"mod.a\", patch 1 (feature \"greeting\", target main_exe): \"replace\" must be a string, not an "
         "integer (16909060) (line 22)"},
        {head(1) + TGT + GREETING + "[[option]]\nfeature = \"greeting\"\nid = \"n\"\ntype = \"integer\"\n",
         "package \"mod.a\", option 1 \"n\" (feature \"greeting\"): \"label\" is missing: it must be a string"},
        {head(1) + "target = \"GAME\"\n",
         "package \"mod.a\": \"target\" must be an array of tables ([[target]] entries), not a string (\"GAME\") "
         "(line 5)"},
    };
    for (const Case &c : cases) {
        // Written as it stands, without Fixture::expand, so these texts cannot use the
        // placeholders.
        modtest::write_text(bad, c.text);
        EXPECT_EQ(modtest::run(tool + " '" + bad.string() + "' 2>&1", &out), 1);
        EXPECT_EQ(out, bad.string() + ": " + c.message + "\n") << c.text;
    }
}
