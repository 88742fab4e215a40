// A BIOS named by a BIOS profile, translated by the build: the stand-in for
// a retail image (our own BIOS under a retail-style name, described by a
// profile without its ELF) becomes a backend whose record is the image's,
// and the build step refuses a profile that does not fit its image.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"

extern const PsxBiosBackend Bios_KVSTAND_backend;
extern const PsxBiosDispatchTable Bios_KVSTAND_dispatch;

namespace {

namespace fs = std::filesystem;

const fs::path kStandin = KV_STANDIN_DIR;
const std::string kTool = std::string(KV_SOURCE_DIR) + "/tools/bios_profile/bios_profile.py";

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// search in the caller.
std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct ToolRun {
    int status;
    std::string out;
};

// The paths are quoted because the case folders have spaces in their names; args goes in as it is,
// so callers quote their own paths. Messages on stderr are merged into out. The status stays -1
// when the tool cannot be started or does not exit normally.
ToolRun tool(const fs::path &profile, const std::string &args)
{
    const std::string cmd = std::string(KV_PYTHON) + " '" + kTool + "' '" + profile.string() + "' " + args + " 2>&1";
    ToolRun r{-1, ""};
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    // Reads to the end before pclose, so the tool cannot block on a full pipe.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(BiosProfile, AProfiledImageBecomesABackendOfThatImage)
{
    // Guards the index 0 on the next line.
    ASSERT_GE(psx_bios_builtin_registry_count, 1u);
    const PsxBiosImage &own = *psx_bios_builtin_registry[0]->image;
    const PsxBiosImage &img = *Bios_KVSTAND_backend.image;
    // The same bytes as our own BIOS, described by the profile alone.
    EXPECT_STREQ(img.model, "0001") << "the model token of KVSTAND-0001.BIN";
    EXPECT_STREQ(img.digest, own.digest);
    EXPECT_EQ(img.rom_size, own.rom_size);
    EXPECT_EQ(img.fingerprint, own.fingerprint);
    EXPECT_EQ(img.kernel_window_start, own.kernel_window_start) << "the profile's kernel copy";
    EXPECT_EQ(img.kernel_window_end, own.kernel_window_end);
    EXPECT_EQ(img.kernel_rom_offset, own.kernel_rom_offset);
    EXPECT_EQ(img.shell_anchor, own.shell_anchor) << "runtime_exports.shell_entry_phys";
    EXPECT_EQ(img.deliver_event_anchor, own.deliver_event_anchor) << "runtime_exports.deliver_event_ret";
    const std::string profile = slurp(kStandin / "profile.toml");
    std::string want = img.digest;
    // The profile writes the digest in upper case, the record in lower case.
    for (char &c : want)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(profile.find("sha256 = \"" + want + "\""), std::string::npos) << "the profile names the digest";
    // Translated code: the reset entry, the seeded shell entry and kernel
    // bodies from the copy.
    EXPECT_NE(psx_bios_table_find(&Bios_KVSTAND_dispatch, 0x1FC00000u), nullptr);
    EXPECT_NE(psx_bios_table_find(&Bios_KVSTAND_dispatch, own.shell_anchor), nullptr);
    EXPECT_GT(Bios_KVSTAND_backend.kernel_body_count, 0u);
    EXPECT_NE(Bios_KVSTAND_backend.dispatch_call, nullptr);
}

TEST(BiosProfile, TheBuildStepRefusesAProfileThatDoesNotFitItsImage)
{
    const std::string original = slurp(kStandin / "profile.toml");
    // 10 is the length of the text searched for, so this is the first digit of the digest.
    const size_t at = original.find("sha256 = \"") + 10;
    std::string flipped = original;
    // The result always differs from the original and is still a hex digit, so only the comparison
    // with the image can fail.
    flipped[at] = flipped[at] == 'A' ? 'B' : 'A';
    std::string renamed = original;
    renamed.replace(renamed.find("rom = \"KVSTAND-0001.BIN\""), 24, "rom = \"SCPH-0001.BIN\"");
    std::string missing = original;
    missing.replace(missing.find("rom = \"KVSTAND-0001.BIN\""), 24, "rom = \"KVSTAND-9999.BIN\"");
    std::string nosum = original;
    // 76 characters are the whole line: 10 up to the opening quote, 64 digits, the closing quote
    // and the newline.
    nosum.erase(nosum.find("sha256 = "), 76);
    const struct {
        const char *name;
        std::string text;
        int status;
        const char *says;
    } cases[] = {
        {"matching", original, 0, ""},
        {"found by its model token", renamed, 0, ""},
        {"one digit of the digest changed", flipped, 1, "has SHA-256 " },
        {"image missing", missing, 1, "the BIOS image cannot be read: "},
        {"no digest", nosum, 1, "[image] sha256 must name the image's SHA-256"},
    };
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char tmpl[] = "/tmp/kv-biosprofile-XXXXXX";
    const fs::path root = mkdtemp(tmpl);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = root / c.name;
        fs::create_directories(dir);
        std::ofstream(dir / ".gitignore").close();
        // The image keeps this name in each case. The profile naming SCPH-0001.BIN therefore has
        // no file of that name and succeeds through the token 0001, while 9999 matches nothing.
        fs::copy_file(kStandin / "KVSTAND-0001.BIN", dir / "KVSTAND-0001.BIN");
        fs::copy_file(kStandin / "seeds.txt", dir / "seeds.txt");
        // The temporary stream closes at the end of this statement, so the full text is on disk
        // before the tool runs.
        std::ofstream(dir / "profile.toml") << c.text;
        const ToolRun r = tool(dir / "profile.toml", "--out '" + (dir / "gen").string() + "'");
        EXPECT_EQ(r.status, c.status) << r.out;
        if (c.status == 0) {
            EXPECT_NE(slurp(dir / "gen" / "Bios_KVSTAND_dispatch.cpp").find("\"0001\","), std::string::npos);
        } else {
            // rfind from position 0 can only match at the start, so the output must begin with the
            // tool's own prefix.
            EXPECT_EQ(r.out.rfind("bios_profile: ", 0), 0u) << r.out;
            EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
            EXPECT_FALSE(fs::exists(dir / "gen")) << "nothing is generated";
        }
    }
    EXPECT_EQ(tool(kStandin / "profile.toml", "--name-only").out, "Bios_KVSTAND\n");
    std::error_code ec;
    // With an error code, a failed clean-up does not throw.
    fs::remove_all(root, ec);
}

}  // namespace
