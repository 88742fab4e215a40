// BIOS resolution and validation: images identified by size and CRC-32, the
// refusal texts, model tokens and the search for a file of the same model,
// and (through the start-up probe in a program folder of the test's own)
// bios.cfg, the built-in image and the headless prompt.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/psx_bios_backend.h"
#include "host/bios_resolve.h"
#include "host_test_util.h"
#include "tests/support/program_until.h"

namespace fs = std::filesystem;
using hosttest::TempDir;

namespace {

// A synthetic 512 KiB image; seed makes different images.
std::string synthetic_rom(uint32_t seed, size_t size = 524288)
{
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : s) {
        x = x * 1103515245u + 12345u;
        c = (char)(x >> 24);
    }
    return s;
}

uint32_t zlib_crc(const std::string &s)
{
    return (uint32_t)crc32(0L, reinterpret_cast<const Bytef *>(s.data()), (uInt)s.size());
}

fs::path built_in_image() { return fs::path(KV_BINARY_DIR) / "bin" / "bios" / "openbios.bin"; }

// A backend that claims to be made from one synthetic image.
struct TestBackend {
    PsxBiosImage image{};
    PsxBiosBackend backend{};
    std::string rom;
    explicit TestBackend(uint32_t seed) : rom(synthetic_rom(seed))
    {
        image.rom_size = (uint32_t)rom.size();
        image.fingerprint = ((uint64_t)rom.size() << 32) | zlib_crc(rom);
        image.model = "TESTBIOS";
        backend.image = &image;
    }
};

}  // namespace

TEST(BiosValidation, AcceptsTheImageOfARegisteredBackendAndRefusesAnyOther)
{
    static TestBackend t(1);
    ASSERT_TRUE(psx_bios_register(&t.backend));
    TempDir tmp;

    // 512 KiB, but not the image any backend was made from: nothing activated.
    const std::string bad = synthetic_rom(2);
    hosttest::write_file(tmp / "bad.bin", bad);
    const PsxBiosBackend *before = psx_bios_active;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(tmp / "bad.bin"));
    const std::string err = testing::internal::GetCapturedStderr();
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", zlib_crc(bad));
    EXPECT_EQ(err, std::string("BIOS Mismatch: That BIOS (524288 bytes, CRC32 ") + crc +
                       ") is not an image this build was compiled from.\n\nThis build accepts: TESTBIOS (512 KB)\n\n"
                       "The compiled-in code would execute against mismatched data and crash.\n");
    EXPECT_EQ(psx_bios_active, before);

    // A file that cannot be read reports 0 bytes and CRC 00000000.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(tmp / "missing.bin"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(0 bytes, CRC32 00000000)"), std::string::npos);

    // The backend's own image is accepted and its backend becomes active.
    hosttest::write_file(tmp / "good.bin", t.rom);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(validate_bios_for_launch(tmp / "good.bin"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(psx_bios_active, &t.backend);
}

TEST(BiosValidation, AcceptedListWithOnlyTheBuiltInBackend)
{
    // The program's own backends only, whatever other tests registered.
    const uint32_t count = psx_bios_registry_seeded_count();
    uint32_t own = 0;
    while (own < count && std::find(psx_bios_builtin_registry, psx_bios_builtin_registry + psx_bios_builtin_registry_count,
                                    psx_bios_registry[own]) != psx_bios_builtin_registry + psx_bios_builtin_registry_count)
        ++own;
    psx_bios_registry_count = own;
    EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
    psx_bios_registry_count = count;
}

TEST(BiosValidation, BackendForFileReadsSizeAndCrcOfAnyFile)
{
    TempDir tmp;
    struct Case {
        const char *what;
        std::string bytes;  // written to the file unless missing
        bool missing;
    };
    // Sizes around the read piece (64 KiB) and far from 512 KiB.
    const std::vector<Case> cases = {
        {"one byte", "x", false},
        {"one piece", synthetic_rom(3, 65536), false},
        {"pieces and a tail", synthetic_rom(4, 3 * 65536 + 17), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hosttest::write_file(tmp / "f.bin", c.bytes);
        uint32_t crc = 0xDEADBEEF;
        uint64_t size = 7;
        EXPECT_EQ(bios_backend_for_file(tmp / "f.bin", &crc, &size), nullptr);
        EXPECT_EQ(size, c.bytes.size());
        EXPECT_EQ(crc, zlib_crc(c.bytes));
    }

    // Missing file or a folder: neither output written. Empty file: the
    // size only.
    uint32_t crc = 0xDEADBEEF;
    uint64_t size = 7;
    EXPECT_EQ(bios_backend_for_file(tmp / "missing.bin", &crc, &size), nullptr);
    EXPECT_EQ(bios_backend_for_file(tmp.path(), &crc, &size), nullptr);
    EXPECT_EQ(crc, 0xDEADBEEFu);
    EXPECT_EQ(size, 7u);
    hosttest::write_file(tmp / "empty.bin", "");
    EXPECT_EQ(bios_backend_for_file(tmp / "empty.bin", &crc, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(crc, 0xDEADBEEFu);

    // The shipped image matches the built-in backend, by size and CRC-32.
    ASSERT_NE(psx_bios_bundled(), nullptr);
    EXPECT_EQ(bios_backend_for_file(built_in_image()), psx_bios_bundled());
}

TEST(BiosNames, ModelTokens)
{
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"SCPH1001.BIN", "SCPH1001"},   {"scph-5501.bin", "5501"},     {"OpenBIOS.BIN", "OPENBIOS"},
        {"dir/ps-one-5502.rom", "5502"}, {"a-b/scph7001", "SCPH7001"}, {"x.tar.bin", "X.TAR"},
        {"trailing-.bin", ""},
    };
    for (const auto &[path, token] : cases)
        EXPECT_EQ(KorvantelV4::bios_model_token(path), token) << path;
}

TEST(BiosNames, ResolveRomFindsAFileOfTheSameModelToken)
{
    TempDir tmp;
    hosttest::write_file(tmp / "bios/ps-5501.rom", "r");
    hosttest::write_file(tmp / "bios/scph-5502.bin", "b");
    hosttest::write_file(tmp / "bios/scph1001.txt", "t");
    fs::create_directories(tmp / "bios/x-7001.bin");  // a folder is no hit
    hosttest::write_file(tmp / "bios/bios/scph7001.BIN", "n");
    const fs::path bios = tmp / "bios";

    struct Case {
        fs::path asked, found;
    };
    const std::vector<Case> cases = {
        {bios / "SCPH-5501.BIN", bios / "ps-5501.rom"},        // same token, 5501
        {bios / "SCPH5501.BIN", bios / "SCPH5501.BIN"},        // token SCPH5501 is not 5501
        {bios / "scph-5502.bin", bios / "scph-5502.bin"},      // exists
        {bios / "SCPH1001.BIN", bios / "SCPH1001.BIN"},        // only a .txt of that token
        {bios / "SCPH-7001.BIN", bios / "SCPH-7001.BIN"},      // x-7001.bin is a folder
        {bios / "SCPH7001.BIN", bios / "bios/scph7001.BIN"},   // the bios folder inside the parent
        {tmp / "SCPH-5502.ROM", bios / "scph-5502.bin"},       // likewise, one level up
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KorvantelV4::resolve_bios_rom(c.asked), c.found) << c.asked;
}

TEST(BiosNames, ResolvePathFromTheWorkingFolderThenAboveTheProgram)
{
    TempDir tmp;
    const fs::path old = fs::current_path();
    fs::current_path(tmp.path());
    hosttest::write_file(tmp / "mine.bin", "m");
    hosttest::write_file(tmp / "roms/ps-5501.rom", "r");
    const char *argv0 = "test";

    EXPECT_EQ(resolve_bios_path(nullptr, argv0), fs::path());
    EXPECT_EQ(resolve_bios_path("", argv0), fs::path());
    // Exists in the working folder: made absolute there.
    EXPECT_EQ(resolve_bios_path("mine.bin", argv0), tmp / "mine.bin");
    // A file of the same model token beside the name.
    EXPECT_EQ(resolve_bios_path("roms/SCPH-5501.BIN", argv0), tmp / "roms/ps-5501.rom");
    // Absolute and missing: unchanged. Relative and found nowhere: unchanged.
    EXPECT_EQ(resolve_bios_path("/nonexistent/x.bin", argv0), fs::path("/nonexistent/x.bin"));
    EXPECT_EQ(resolve_bios_path("nowhere/x.bin", argv0), fs::path("nowhere/x.bin"));
    // The shipped image, from a folder that does not hold it: found by the
    // upward search from the program folder, in either spelling.
    EXPECT_EQ(resolve_bios_path("bios/openbios.bin", argv0), built_in_image());
    EXPECT_EQ(resolve_bios_path("bios/OpenBIOS.BIN", argv0), built_in_image());
    fs::current_path(old);
}

// ---- Through the probe, in a program folder of the test's own ----------

namespace {

struct ProbeFolder {
    TempDir tmp;
    fs::path dir = tmp / "prog";
    fs::path probe;
    ProbeFolder(bool with_bios)
    {
        fs::create_directories(dir);
        probe = hosttest::install_probe(dir);
        if (with_bios)
            hosttest::write_file(dir / "bios/openbios.bin", hosttest::read_file(built_in_image()));
    }
    // Runs from a working folder that holds nothing.
    hosttest::RunResult bios(const std::string &args)
    {
        fs::create_directories(tmp / "cwd");
        return hosttest::run_in(tmp / "cwd", probe.string() + " bios " + args);
    }
};

}  // namespace

TEST(BiosStartup, BiosCfgIsReadBesideTheProgramAndDroppedWhenEmptyOrStale)
{
    ProbeFolder f(true);
    hosttest::write_file(f.dir / "bios/test.bin", synthetic_rom(5));
    const std::string reg = "--register " + (f.dir / "bios/test.bin").string();
    const std::string builtin = (f.dir / "bios/openbios.bin").string();
    struct Case {
        const char *what;
        const char *cfg;  // null: no bios.cfg
        std::string args, result, active;
    };
    const std::vector<Case> cases = {
        {"no bios.cfg", nullptr, reg, builtin, "OPENBIOS"},
        {"empty bios.cfg", "", reg, builtin, "OPENBIOS"},
        {"blank line", "\r\n", reg, builtin, "OPENBIOS"},
        {"stale bios.cfg", "bios/gone.bin\n", reg, builtin, "OPENBIOS"},
        {"relative to the program", "bios/test.bin\r\n", reg, (f.dir / "bios/test.bin").string(), "TESTBIOS"},
        {"name ignored without explicit", "bios/test.bin\n", reg + " --name /nonexistent.bin",
         (f.dir / "bios/test.bin").string(), "TESTBIOS"},
        {"explicit name wins", "bios/gone.bin\n", reg + " --explicit --name " + (f.dir / "bios/test.bin").string(),
         (f.dir / "bios/test.bin").string(), "TESTBIOS"},
        // Only the built-in backend and no module tool chain: bios.cfg is
        // not even read.
        {"built-in only", "bios/test.bin\n", "", builtin, "OPENBIOS"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(f.dir / "bios.cfg");
        if (c.cfg)
            hosttest::write_file(f.dir / "bios.cfg", c.cfg);
        const hosttest::RunResult r = f.bios(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "result=" + c.result + "\nactive=" + c.active + "\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(BiosStartup, RefusedCandidateFallsBackToTheBuiltInImageOnlyWhenAllowed)
{
    ProbeFolder f(true);
    hosttest::write_file(f.dir / "bios/test.bin", synthetic_rom(6));
    hosttest::write_file(f.dir / "bios/other.bin", synthetic_rom(7));
    const std::string args =
        "--register " + (f.dir / "bios/test.bin").string() + " --explicit --name " + (f.dir / "bios/other.bin").string();

    hosttest::RunResult r = f.bios(args);
    EXPECT_EQ(r.out, "result=" + (f.dir / "bios/openbios.bin").string() + "\nactive=OPENBIOS\n");
    EXPECT_EQ(r.err.rfind("BIOS Mismatch: That BIOS (524288 bytes, CRC32 ", 0), 0u) << r.err;

    r = f.bios(args + " --no-openbios");
    EXPECT_EQ(r.out, "result=\nactive=none\n");
    EXPECT_EQ(r.err.rfind("BIOS Mismatch: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("Bundled"), std::string::npos);
}

TEST(BiosStartup, MissingOrForeignBundledImage)
{
    const std::string text = "Bundled BIOS Missing: This build ships its own BIOS (OPENBIOS), but the bundled image is "
                             "missing or does not match.\n\nExpected next to the executable:\nbios/openbios.bin\n\n"
                             "Reinstall or rebuild.\n";
    {
        ProbeFolder f(false);
        const hosttest::RunResult r = f.bios("");
        EXPECT_EQ(r.out, "result=\nactive=none\n");
        EXPECT_EQ(r.err, text);
    }
    {
        ProbeFolder f(false);
        hosttest::write_file(f.dir / "bios/OpenBIOS.BIN", synthetic_rom(8));
        const hosttest::RunResult r = f.bios("");
        EXPECT_EQ(r.out, "result=\nactive=none\n");
        EXPECT_EQ(r.err, text);
    }
}

TEST(BiosStartup, HeadlessPromptIsOneRefusalLine)
{
    ProbeFolder f(true);
    const hosttest::RunResult r = f.bios("--no-openbios --headless");
    EXPECT_EQ(r.out, "result=\nactive=none\n");
    const std::string info =
        "Korvantel — PlayStation BIOS needed: Korvantel requires a PlayStation BIOS.\n\nStep 1 of 2 — PlayStation "
        "BIOS\n\nIn the next window, select your PlayStation BIOS dump. This build requires the exact image it was "
        "compiled from: (this build ships its own BIOS). Usually named SCPH1001.BIN and exactly 512 KB. Dump from "
        "your own console or otherwise legally obtain it.\n\n(This is NOT the game disc — that is asked for next.)\n";
    const std::string refusal =
        "korvantel: headless — cannot prompt for 'Korvantel — Step 1 of 2: select PlayStation BIOS ((this build "
        "ships its own BIOS))'.\n  Supply it on the command line:  --bios <path>   (or set it in game.toml).\n";
    EXPECT_EQ(r.err, info + refusal);
    EXPECT_FALSE(fs::exists(f.dir / "bios.cfg"));
}

TEST(BiosStartup, DiscoveryPassesOverCopiesOfTheBuiltInImage)
{
    ProbeFolder f(true);
    fs::create_directories(f.tmp / "cwd");
    const std::string builtin = hosttest::read_file(built_in_image());
    hosttest::write_file(f.dir / "SCPH1001.BIN", builtin);
    hosttest::write_file(f.dir / "test.bin", synthetic_rom(9));
    const std::string probe = f.probe.string() + " discover --register " + (f.dir / "test.bin").string();
    EXPECT_EQ(hosttest::run_in(f.tmp / "cwd", probe).out, "result=\n");

    // A registered retail image under one of the names, one folder down
    // from a level above the program: found, in canonical form.
    hosttest::write_file(f.tmp / "firmware/scph-1001.bin", synthetic_rom(9));
    EXPECT_EQ(hosttest::run_in(f.tmp / "cwd", probe).out,
              "result=" + fs::weakly_canonical(f.tmp / "firmware/scph-1001.bin").string() + "\n");
}

TEST(BiosStartup, BiosCfgIsWrittenOnlyAfterAnAcceptedPick)
{
    ProbeFolder f(true);
    hosttest::write_file(f.dir / "bios/test.bin", synthetic_rom(10));
    hosttest::write_file(f.tmp / "wrong.bin", synthetic_rom(11));
    const fs::path bin = f.tmp / "bin";
    const std::string probe = "PATH='" + bin.string() + "':\"$PATH\" " + f.probe.string() +
                              " bios --no-openbios --register " + (f.dir / "bios/test.bin").string();
    fs::create_directories(f.tmp / "cwd");

    // The user cancels: nothing stored.
    hosttest::install_dialog(bin, {});
    hosttest::RunResult r = hosttest::run_in(f.tmp / "cwd", probe);
    EXPECT_EQ(r.out, "result=\nactive=none\n");
    EXPECT_EQ(hosttest::dialog_calls(bin), 1);
    EXPECT_FALSE(fs::exists(f.dir / "bios.cfg"));

    // A refused image opens the dialog again; the accepted one is stored,
    // relative to the program folder.
    fs::remove_all(bin);
    hosttest::install_dialog(bin, {(f.tmp / "wrong.bin").string(), (f.dir / "bios/test.bin").string()});
    r = hosttest::run_in(f.tmp / "cwd", probe);
    EXPECT_EQ(r.out, "result=" + (f.dir / "bios/test.bin").string() + "\nactive=TESTBIOS\n");
    EXPECT_EQ(hosttest::dialog_calls(bin), 2);
    EXPECT_NE(r.err.find("BIOS Mismatch: "), std::string::npos) << r.err;
    EXPECT_EQ(hosttest::read_file(f.dir / "bios.cfg"), "bios/test.bin\n");
}

TEST(BiosStartup, ProgramWithoutItsBiosFolderStops)
{
    TempDir tmp;
    fs::create_directories(tmp / "app");
    fs::create_directories(tmp / "cwd");
    std::error_code ec;
    fs::create_hard_link(fs::path(KV_BINARY_DIR) / "bin/korvantel", tmp / "app/korvantel", ec);
    if (ec)
        fs::copy_file(fs::path(KV_BINARY_DIR) / "bin/korvantel", tmp / "app/korvantel");
    const std::string disc = (hosttest::guest_dir() / "hello_disc.cue").string();
    const hosttest::RunResult r =
        hosttest::run_in(tmp / "cwd", (tmp / "app/korvantel").string() + " --headless --disc " + disc);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Bundled BIOS Missing: This build ships its own BIOS (OPENBIOS), but the bundled image is "
                         "missing or does not match.\n\nExpected next to the executable:\nbios/openbios.bin\n\n"
                         "Reinstall or rebuild.\nkorvantel: no BIOS selected; exiting.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("loading BIOS"), std::string::npos);
}

namespace {

// korvantel in its own folder with the bundled BIOS beside it.
struct ProgramFolder {
    TempDir tmp;
    fs::path app = tmp / "app";
    fs::path cwd = tmp / "cwd";
    ProgramFolder()
    {
        fs::create_directories(app / "bios");
        fs::create_directories(cwd);
        std::error_code ec;
        fs::create_hard_link(fs::path(KV_BINARY_DIR) / "bin/korvantel", app / "korvantel", ec);
        if (ec)
            fs::copy_file(fs::path(KV_BINARY_DIR) / "bin/korvantel", app / "korvantel");
        fs::copy_file(fs::path(KV_BINARY_DIR) / "bin/bios/openbios.bin", app / "bios/openbios.bin");
    }
    std::vector<std::string> env() const
    {
        std::vector<std::string> e = {"HOME=" + tmp.path().string(), "PATH=/usr/bin:/bin"};
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char *v = std::getenv(name))
                e.push_back(std::string(name) + "=" + v);
        return e;
    }
};

std::string crc_text(const std::string &bytes)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X",
                  (unsigned)crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), (uInt)bytes.size()));
    return text;
}

}  // namespace

// The program with a BIOS named on its command line: a missing file, a
// file of random bytes and a disc image given as the bare argument are
// each refused with the mismatch text (a missing file reads 0 bytes) and
// one line naming the bundled image that runs instead; a copy of the
// bundled image runs as named; with the game's openbios key off a refusal
// ends start-up with status 1.
TEST(BiosStartup, ProgramRefusesANamedBiosThatMatchesNothing)
{
    ProgramFolder f;
    const std::string disc = (hosttest::guest_dir() / "hello_disc.cue").string();
    std::string noise(524288, '\0');
    uint32_t x = 0x9E3779B9u;
    for (char &c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = (char)x;
    }
    hosttest::write_file(f.cwd / "noise.bin", noise);
    fs::copy_file(f.app / "bios/openbios.bin", f.cwd / "copy.bin");
    const std::string bundled = (f.app / "bios/openbios.bin").string();
    const std::string korvantel = (f.app / "korvantel").string();

    struct Case {
        std::vector<std::string> args;
        std::string refusal;  // empty: the named image runs
        std::string runs;
    } cases[] = {
        {{"--bios", "missing.bin", "--disc", disc}, "That BIOS (0 bytes, CRC32 00000000)", bundled},
        {{"--bios", "noise.bin", "--disc", disc}, "That BIOS (524288 bytes, CRC32 " + crc_text(noise) + ")", bundled},
        {{disc}, "That BIOS (" + std::to_string(fs::file_size(disc)) + " bytes, CRC32 " +
                     crc_text(hosttest::read_file(disc)) + ")", bundled},
        {{"--bios", "copy.bin", "--disc", disc}, "", (f.cwd / "copy.bin").string()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        std::vector<std::string> argv = {korvantel, "--headless"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProgramUntil r = program_until(argv, f.env(), f.cwd.string(), "loading BIOS from", SIGTERM, 30000);
        ASSERT_TRUE(r.seen);
        EXPECT_NE(r.out.find("loading BIOS from " + c.runs + "\n"), std::string::npos) << r.out;
        if (c.refusal.empty()) {
            EXPECT_EQ(r.out.find("BIOS Mismatch"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("refused"), std::string::npos) << r.out;
            continue;
        }
        EXPECT_NE(r.out.find("BIOS Mismatch: " + c.refusal + " is not an image this build was compiled from."),
                  std::string::npos)
            << r.out;
        const std::string named = c.args.size() > 1 ? c.args[1] : disc;
        const std::string line = "korvantel: booting the bundled OpenBIOS " + bundled + " instead of " + named +
                                 ", which was refused\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(line), r.out.rfind(line)) << "said once";
    }

    // The game does not allow the bundled image: the refusal ends start-up.
    hosttest::write_file(f.cwd / "game.toml", "[game]\nname = \"Hello\"\nid = \"KVHELLO-00001\"\nexe = \"" +
                                                  (hosttest::guest_dir() / "hello.exe").string() + "\"\ndisc = \"" +
                                                  disc + "\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
                                                  "[runtime]\nopenbios = false\n");
    const ProgramUntil r = program_bounded({korvantel, "--headless", "--game", (f.cwd / "game.toml").string(),
                                            "--bios", "noise.bin"},
                                           f.env(), f.cwd.string(), 60000);
    ASSERT_TRUE(r.in_time);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("BIOS Mismatch: That BIOS (524288 bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("korvantel: no BIOS selected; exiting.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("loading BIOS"), std::string::npos) << r.out;
}

// Started through a symbolic link in another folder, the program takes
// everything that belongs beside it from the link's folder: the mods
// there change the game (a disc write turns "from" into "FROM"), while the
// bundled BIOS still comes from beside the real executable.
TEST(BiosStartup, ProgramStartedThroughALinkUsesTheLinksFolder)
{
    ProgramFolder f;
    const fs::path link_dir = f.tmp / "link";
    fs::create_directories(link_dir);
    fs::create_symlink(f.app / "korvantel", link_dir / "korvantel");
    const std::string disc_bin = hosttest::read_file(hosttest::guest_dir() / "hello_disc.bin");
    const size_t at = disc_bin.find("hello from korvantel");
    ASSERT_NE(at, std::string::npos);
    const size_t from = at + 6;  // "from"
    ASSERT_GE(from % 2352, 24u);
    const uint64_t offset = (uint64_t)(from / 2352) * 2048 + from % 2352 - 24;
    const fs::path pkg = link_dir / "mods" / "installed" / "kv.loud" / "1.0.0";
    hosttest::write_file(pkg / "manifest.toml",
                         "format_version = 9\nid = \"kv.loud\"\nversion = \"1.0.0\"\nname = \"Loud\"\n"
                         "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n"
                         "default_enabled = true\n[[patch]]\nfeature = \"main\"\ntarget = \"disc_user\"\noffset = " +
                             std::to_string(offset) + "\nexpected = \"66726f6d\"\nreplace = \"46524f4d\"\n");
    hosttest::write_file(link_dir / "mods" / "state.toml",
                         "format_version = 2\n\n[[package]]\nid = \"kv.loud\"\nenabled = true\n");
    const std::string disc = (hosttest::guest_dir() / "hello_disc.cue").string();
    const ProgramUntil r = program_bounded({(link_dir / "korvantel").string(), "--headless", "--disc", disc}, f.env(),
                                           f.cwd.string(), 120000);
    ASSERT_TRUE(r.in_time) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("hello FROM korvantel"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("loading BIOS from " + (f.app / "bios/openbios.bin").string()), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(f.app / "mods" / "state.toml")) << "nothing of the link's run beside the target";
}
