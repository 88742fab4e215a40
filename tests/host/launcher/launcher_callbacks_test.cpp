// The launcher's verification and preparation callbacks on real files:
// BIOS images of the wrong size and of no known build, the built-in image,
// discs made by the project's disc tool, a formatted memory card, and
// tools/prepare_disc.py fixtures beside a program folder of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/disc_identity.h"
#include "host/bios_resolve.h"
#include "host/launcher_callbacks.h"
#include "machine/memcard.h"
#include "runtime/psx_bios_backend.h"
#include "tests/host/host_test_util.h"

namespace fs = std::filesystem;
using hosttest::TempDir;

namespace {

struct CallbackGlobals : ::testing::Test {
    void SetUp() override
    {
        g_lnch_argv0.clear();
        g_lnch_expected_serial.clear();
        g_lnch_expected_crc = 0;
        g_lnch_has_crc = false;
        g_lnch_can_regen = false;
        g_lnch_netplay_available = 0;
        bios_resolve_set_openbios_allowed(true);
    }
};

using BiosVerify = CallbackGlobals;
using DiscVerify = CallbackGlobals;

RecompLauncherCBiosVerify verify_bios(const std::string &path)
{
    RecompLauncherCBiosVerify v;
    std::memset(&v, 0x5A, sizeof v);  // the callback zeroes it
    EXPECT_EQ(ae_bios_verify(path.c_str(), &v), 1);
    return v;
}

TEST_F(BiosVerify, SizeAndMissingFile)
{
    g_lnch_can_regen = true;  // a retail file may be checked
    TempDir dir;
    hosttest::write_file(dir / "big.bin", std::string(524289, '\x11'));
    RecompLauncherCBiosVerify v = verify_bios((dir / "big.bin").string());
    EXPECT_EQ(v.ok, 0);
    EXPECT_STREQ(v.message, "BIOS must be exactly 524288 bytes (got 524289). Use SCPH1001.BIN.");
    EXPECT_EQ(v.needs_prepare, 0);
    EXPECT_EQ(v.no_bios_needed, 0);

    v = verify_bios((dir / "absent.bin").string());
    EXPECT_EQ(v.ok, 0);
    EXPECT_STREQ(v.message, "BIOS file not found.");
    EXPECT_EQ(ae_bios_verify("x", nullptr), 0);
}

TEST_F(BiosVerify, EmptyFieldUsesTheBuiltInImage)
{
    ASSERT_NE(psx_bios_bundled(), nullptr);
    RecompLauncherCBiosVerify v = verify_bios("");
    EXPECT_EQ(v.ok, 1);
    EXPECT_STREQ(v.message, "Using bundled OpenBIOS.");
    bios_resolve_set_openbios_allowed(false);
    v = verify_bios("");
    EXPECT_EQ(v.ok, 0);
    EXPECT_STREQ(v.message, "PlayStation BIOS required (SCPH1001.BIN).");
}

TEST_F(BiosVerify, RetailSizedImageWithoutABackend)
{
    TempDir dir;
    std::string image(524288, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = (char)(i * 7 + 3);
    hosttest::write_file(dir / "SCPH1001.BIN", image);
    const std::string path = (dir / "SCPH1001.BIN").string();
    if (psx_bios_has_selectable()) {
        GTEST_SKIP() << "this build can select a retail BIOS";
    }
    // Only the built-in image runs here: a retail BIOS cannot be chosen.
    RecompLauncherCBiosVerify v = verify_bios(path);
    EXPECT_EQ(v.ok, 0);
    EXPECT_EQ(v.needs_prepare, 0);
    EXPECT_STREQ(v.message, "This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the "
                            "BIOS field to play.");
    // With regeneration possible the image is checked and sent to a rebuild.
    g_lnch_can_regen = true;
    v = verify_bios(path);
    EXPECT_EQ(v.ok, 0);
    EXPECT_EQ(v.needs_prepare, 1);
    EXPECT_EQ(v.warning, 1);  // not the expected image
    EXPECT_STREQ(v.message,
                 "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).");
}

TEST_F(BiosVerify, TheBuiltInImageFileIsUsable)
{
    g_lnch_can_regen = true;  // lets a file be checked at all
    const std::string path = std::string(KV_BINARY_DIR) + "/bin/bios/openbios.bin";
    RecompLauncherCBiosVerify v = verify_bios(path);
    EXPECT_EQ(v.ok, 1) << v.message;
    EXPECT_EQ(v.warning, 1);  // a CRC other than the retail reference
    EXPECT_EQ(std::string(v.message).rfind("CRC32 ", 0), 0u) << v.message;
}

// A raw disc with a cue sheet from the project's disc tool.
fs::path make_disc(const TempDir &dir, const std::string &name, const std::string &args)
{
    const fs::path bin = dir / (name + ".bin");
    EXPECT_TRUE(hosttest::mkdisc(args + " -o " + bin.string()));
    return dir / (name + ".cue");
}

TEST_F(DiscVerify, WrongSerialIsRejectedEvenWithMatchingCrc)
{
    TempDir dir;
    const fs::path cue = make_disc(dir, "game", "--boot " + (hosttest::guest_dir() / "hello.exe").string() +
                                                    " --boot-name SLUS_123.45");
    const KorvantelV4::DiscIdentity id = KorvantelV4::identify_disc(cue, "", 0, false, true, nullptr);
    ASSERT_TRUE(id.crc_computed);
    g_lnch_expected_crc = id.crc32;
    g_lnch_has_crc = true;

    RecompLauncherCDiscVerify v;
    g_lnch_expected_serial = "SLUS-12345";
    ASSERT_EQ(ae_disc_verify(cue.c_str(), &v), 1);
    EXPECT_EQ(v.verdict, 1u);
    EXPECT_STREQ(v.serial, "SLUS-12345");
    EXPECT_STREQ(v.region, "NTSC-U");
    EXPECT_STREQ(v.game_id, "SLUS-12345");
    EXPECT_EQ(std::string((const char *)v.checks, 4), std::string("\1\1\1\1", 4));
    EXPECT_EQ(v.identified, 1u);
    EXPECT_EQ(v.netplay_capable, 1u);
    EXPECT_EQ(g_launcher_disc_path, cue.string());

    // Another game's disc: every value it carries counts against it.
    g_lnch_expected_serial = "SCES-99999";
    ASSERT_EQ(ae_disc_verify(cue.c_str(), &v), 1);
    EXPECT_EQ(v.verdict, 3u);
    EXPECT_STREQ(v.serial, "SLUS-12345");
    EXPECT_STREQ(v.region, "NTSC-U");
    EXPECT_EQ(std::string((const char *)v.checks, 4), std::string("\2\2\2\1", 4));
    EXPECT_STREQ(v.message, "This disc is SLUS-12345, not SCES-99999, the game's disc.");

    // The right serial with another CRC: accepted with a warning.
    g_lnch_expected_serial = "SLUS-12345";
    g_lnch_expected_crc = id.crc32 ^ 1u;
    ASSERT_EQ(ae_disc_verify(cue.c_str(), &v), 1);
    EXPECT_EQ(v.verdict, 2u);
}

// A disc that boots no serial (its boot file is PSX.EXE), checked for a
// game ID of 32 characters that its volume id carries: no serial or region
// is shown (the volume id is no serial), nothing is judged of them, and the
// ID is cut to its field.
TEST_F(DiscVerify, DiscWithoutASerialShowsNoneAndTheLongIdIsCut)
{
    TempDir dir;
    hosttest::write_file(dir / "data.txt", "payload\n");
    const std::string volume = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // 32 characters, no boot serial
    const fs::path cue = make_disc(dir, "vol", "--file " + (dir / "data.txt").string() + " --boot " +
                                                   (hosttest::guest_dir() / "hello.exe").string() + " --volume " + volume);
    g_lnch_expected_serial = volume;
    RecompLauncherCDiscVerify v;
    std::memset(&v, 0x5A, sizeof v);
    ASSERT_EQ(ae_disc_verify(cue.c_str(), &v), 1);
    EXPECT_EQ(v.verdict, 1u);
    EXPECT_STREQ(v.serial, "");
    EXPECT_STREQ(v.region, "");
    EXPECT_STREQ(v.game_id, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(std::string((const char *)v.checks, 4), std::string("\1\0\0\1", 4));
    EXPECT_EQ(v.identified, 1u);
    EXPECT_STREQ(v.message, "");
    EXPECT_EQ(v.reserved, 0u);
}

TEST_F(DiscVerify, UnreadableAndEmptyPaths)
{
    RecompLauncherCDiscVerify v;
    EXPECT_EQ(ae_disc_verify("", &v), 0);
    EXPECT_EQ(ae_disc_verify(nullptr, &v), 0);
    EXPECT_EQ(ae_disc_verify("/x.cue", nullptr), 0);
    ASSERT_EQ(ae_disc_verify("/nonexistent/disc.cue", &v), 1);
    EXPECT_EQ(v.verdict, 3u);
    EXPECT_EQ(v.identified, 0u);
}

TEST(MemcardInspect, FormattedCardAndUnreadableOne)
{
    TempDir dir;
    const fs::path card = dir / "card1.mcd";
    ASSERT_EQ(memcard_format_file(card.c_str()), 0);
    RecompLauncherCMemcard m;
    std::memset(&m, 0x5A, sizeof m);
    ASSERT_EQ(ae_memcard_inspect(card.c_str(), &m), 1);
    EXPECT_EQ(m.valid, 1);
    EXPECT_EQ(m.used_blocks, 0);
    for (uint8_t u : m.used)
        EXPECT_EQ(u, 0);
    EXPECT_EQ(ae_memcard_inspect((dir / "none.mcd").c_str(), &m), 0);
    EXPECT_EQ(ae_memcard_inspect("", &m), 0);
}

// Runs the probe placed in dir/bin on source.
hosttest::RunResult prepare(const TempDir &dir, const fs::path &source)
{
    fs::create_directories(dir / "bin");
    const fs::path probe = hosttest::install_probe_named(dir / "bin", "launcher_probe");
    return hosttest::run_in(dir.path(), "'" + probe.string() + "' prepare '" + source.string() + "'");
}

TEST(PrepareDisc, FixtureToolOutcomes)
{
    TempDir dir;
    const fs::path dump = dir / "dump.iso";
    hosttest::write_file(dump, std::string(2448 * 4, '\0'));

    // No tool near the program.
    hosttest::RunResult r = prepare(dir, dump);
    EXPECT_NE(r.out.find("rc=0\nout=\nerr=tools/prepare_disc.py not found near the executable.\n"),
              std::string::npos)
        << r.out;

    // A tool that fails.
    hosttest::write_file(dir / "tools" / "prepare_disc.py", "import sys\nsys.exit(3)\n");
    r = prepare(dir, dump);
    EXPECT_NE(r.out.find("err=prepare_disc.py failed (exit 3). Check the dump is 2448 bytes/sector.\n"),
              std::string::npos)
        << r.out;

    // A tool that writes only the .bin, after checking its arguments.
    hosttest::write_file(dir / "tools" / "prepare_disc.py",
                         "import sys, os\n"
                         "src, flag, out = sys.argv[1:4]\n"
                         "assert flag == '--out-dir' and os.path.isfile(src) and os.path.isdir(out)\n"
                         "open(os.path.join(out, 'Vuxa Duelists (USA).bin'), 'wb').write(b'x' * 2352)\n");
    r = prepare(dir, dump);
    const std::string bin = (dir / "vuxa" / "Vuxa Duelists (USA).bin").string();
    EXPECT_NE(r.out.find("rc=1\nout=" + bin + "\nerr=\n"), std::string::npos) << r.out << r.err;

    // A tool that writes nothing.
    fs::remove(bin);
    hosttest::write_file(dir / "tools" / "prepare_disc.py", "pass\n");
    r = prepare(dir, dump);
    EXPECT_NE(r.out.find("err=prepare_disc finished but no .cue/.bin was written.\n"), std::string::npos) << r.out;

    // A source that is not a file.
    r = prepare(dir, dir / "missing.iso");
    EXPECT_NE(r.out.find("err=Source dump not found.\n"), std::string::npos) << r.out;
}

}  // namespace
