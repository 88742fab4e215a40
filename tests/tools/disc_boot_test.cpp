// What a disc boots, through the programs that read it: psxrun (whose
// built-in BIOS boots the disc or shows its shell), disc_info (the identity
// and the verdict) and config_check (game.toml's load keys from the disc's
// boot file). Discs are made by tools/mkdisc (and chdman): SYSTEM.CNF forms
// and boot files the BIOS takes or refuses, boot files in nested folders,
// plain ISO images whose size is a multiple of both sector sizes, cue
// sheets declaring another sector size than their file's, files that are
// no disc, and cue sheets whose FILE names need resolving.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/tool_test_util.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = std::string(KV_BINARY_DIR) + "/bin/";

// A fresh folder of its own outside the source tree (a game.toml inside the
// tree would take the tree as its project root).
fs::path scratch(const std::string &name)
{
    std::string tmpl = (fs::temp_directory_path() / ("kv-" + name + "-XXXXXX")).string();
    const char *made = mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    return made ? fs::path(made) : fs::path();
}

std::string shq(const fs::path &p) { return "'" + p.string() + "'"; }

void write_bytes(const fs::path &p, const std::vector<uint8_t> &b)
{
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), (std::streamsize)b.size());
}

void write_text(const fs::path &p, const std::string &s) { std::ofstream(p, std::ios::binary) << s; }

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

std::string line_of(const std::string &out, const std::string &key)
{
    const size_t at = out.find("\n" + key);
    if (at == std::string::npos)
        return {};
    return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

// A disc of host files under their disc names; returns its cue sheet.
fs::path make_disc(const fs::path &dir, const std::string &stem, const std::vector<std::pair<fs::path, std::string>> &files,
                   const std::string &extra = "")
{
    std::string cmd = std::string(KV_PYTHON) + " " + KV_MKDISC + " --volume BOOTTEST";
    for (const auto &f : files)
        cmd += " --file " + shq(f.first.string() + "=" + f.second);
    cmd += " " + extra + " -o " + shq(dir / (stem + ".bin"));
    const tooltest::RunResult r = tooltest::run(cmd);
    EXPECT_EQ(r.status, 0) << r.output;
    return dir / (stem + ".cue");
}

struct PsxRun {
    int status = -1;
    std::string output;   // stdout and stderr
    std::string summary;  // psxrun's summary.json
};

PsxRun psxrun(const fs::path &disc, const fs::path &out, int frames = 120)
{
    PsxRun r;
    const tooltest::RunResult t = tooltest::run(kBin + "psxrun --disc " + shq(disc) + " --frames " +
                                                std::to_string(frames) + " --out " + shq(out));
    r.status = t.status;
    r.output = t.output;
    r.summary = tooltest::read_text(out / "summary.json");
    return r;
}

// config_check on a game.toml that leaves the load keys to the boot file of
// its disc (the executable is not beside it yet).
tooltest::RunResult config_check(const fs::path &dir, const fs::path &disc)
{
    write_text(dir / "game.toml", "[game]\nname = \"Boot test\"\nexe = \"SLUS_907.41\"\ndiscs = [\"" +
                                      disc.filename().string() + "\"]\n[recompiler]\n");
    return tooltest::run(kBin + "config_check " + shq(dir / "game.toml"));
}

const char kLoadLine[] = "load_address = 0x80010000  # from the header of the disc's boot file";

}  // namespace

// SYSTEM.CNF and boot files: one reading for the BIOS, disc_info and
// config_check. A disc the BIOS boots is verified, gives its boot file's
// header to game.toml and starts; a disc it refuses is refused by all three
// with the same reason, and psxrun, which shows the BIOS's shell for it,
// exits 1.
TEST(DiscBoot, SystemCnfAndBootFilesReadAsTheBiosReadsThem)
{
    const fs::path root = scratch("disc_boot_cnf");
    const std::vector<uint8_t> hello = tooltest::read_file(tooltest::guest_dir() + "/hello.exe");
    ASSERT_GT(hello.size(), 4096u);
    ASSERT_EQ(tooltest::le32(hello.data() + 0x18), 0x80010000u);
    // Boot files made from hello: as built, loaded elsewhere, with other
    // sizes, or its header alone.
    auto exe = [&](const char *name, uint32_t addr, uint32_t size, size_t keep) {
        std::vector<uint8_t> b = hello;
        put32(b, 0x18, addr);
        put32(b, 0x1C, size);
        b.resize(keep);
        write_bytes(root / name, b);
        return root / name;
    };
    const uint32_t text = tooltest::le32(hello.data() + 0x1C);
    const fs::path good = exe("good.exe", 0x80010000u, text, hello.size());
    const fs::path other = exe("other.exe", 0x80020000u, text, hello.size());
    const std::string std_cnf = "BOOT = cdrom:\\SLUS_907.41;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
    const std::string padding = [] {
        std::string s;
        while (s.size() < 2100)
            s += "REM this line only fills the first 2,047 bytes\r\n";
        return s;
    }();
    struct Case {
        const char *name;
        std::string cnf;
        fs::path boot;       // SLUS_907.41 on the disc
        bool boots;
        const char *serial;  // disc_info's serial line
        std::string why;     // the reason every program gives
    } cases[] = {
        {"standard", std_cnf, good, true, "SLUS-90741", ""},
        {"capital device, no version, tabs", "BOOT\t=\tCDROM:\\SLUS_907.41\r\n", good, true, "SLUS-90741", ""},
        {"REBOOT line first", "REBOOT = cdrom:\\SLUS_907.42;1\r\n" + std_cnf, good, true, "SLUS-90741", ""},
        {"NUL after the name", std::string("BOOT = cdrom:\\SLUS_907.41\0;1\r\n", 30), good, true, "SLUS-90741", ""},
        {"cdrom0:", "BOOT = cdrom0:\\SLUS_907.41;1\r\n", good, false, "(none)",
         "The BOOT line of SYSTEM.CNF names no file on cdrom: (it reads 'cdrom0:\\SLUS_907.41;1')."},
        {"BOOT = = =", "BOOT = = = cdrom:\\SLUS_907.41;1\r\n", good, false, "(none)",
         "The BOOT line of SYSTEM.CNF names no file on cdrom: (it reads '=')."},
        {"NULs before BOOT", std::string("\0\0", 2) + std_cnf, good, false, "(none)", "SYSTEM.CNF has no BOOT line."},
        {"BOOT past 2,047 bytes", padding + std_cnf, good, false, "(none)", "SYSTEM.CNF has no BOOT line."},
        {"boot file missing", "BOOT = cdrom:\\SCES_111.11;1\r\n", good, false, "SCES-11111",
         "The boot file SCES_111.11 that SYSTEM.CNF names is not on the disc."},
        {"load address over the kernel", std_cnf, exe("kernel.exe", 0x80000000u, text, hello.size()), false,
         "SLUS-90741",
         "The boot file SLUS_907.41 loads " + std::to_string(text) +
             " bytes at 0x80000000, outside RAM above the kernel (0x80010000-0x801FFFFF)."},
        {"load address in I/O space", std_cnf, exe("io.exe", 0x1F801000u, text, hello.size()), false, "SLUS-90741",
         "The boot file SLUS_907.41 loads " + std::to_string(text) +
             " bytes at 0x1F801000, outside RAM above the kernel (0x80010000-0x801FFFFF)."},
        {"t_size 0", std_cnf, exe("empty.exe", 0x80010000u, 0, hello.size()), false, "SLUS-90741",
         "The boot file SLUS_907.41 has no text (its header gives a size of 0)."},
        {"t_size 4 GB", std_cnf, exe("huge.exe", 0x80010000u, 0xFFFFFFFFu, hello.size()), false, "SLUS-90741",
         "The boot file SLUS_907.41 loads 4294967295 bytes at 0x80010000, outside RAM above the kernel "
         "(0x80010000-0x801FFFFF)."},
        {"header alone", std_cnf, exe("head.exe", 0x80010000u, text, 2048), false, "SLUS-90741",
         "The boot file SLUS_907.41 holds 0 bytes after its header, less than the " + std::to_string(text) +
             " its header gives."},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = root / ("d" + std::to_string(n++));
        fs::create_directories(dir);
        write_text(dir / "system.cnf", c.cnf);
        const fs::path cue = make_disc(dir, "game",
                                       {{dir / "system.cnf", "SYSTEM.CNF"}, {c.boot, "SLUS_907.41"}, {other, "SLUS_907.42"}});

        const tooltest::RunResult info = tooltest::run(kBin + "disc_info --no-crc " + shq(cue));
        EXPECT_EQ(info.status, c.boots ? 0 : 1) << info.output;
        EXPECT_EQ(line_of(info.output, "serial:"), std::string("serial:      ") + c.serial) << info.output;
        if (c.boots) {
            EXPECT_EQ(line_of(info.output, "verdict:"), "verdict:     Disc verified") << info.output;
            EXPECT_EQ(line_of(info.output, "boot:").substr(0, 25), "boot:        \\SLUS_907.41") << info.output;
        } else {
            EXPECT_EQ(line_of(info.output, "verdict:"), "verdict:     Disc verification failed") << info.output;
            EXPECT_EQ(line_of(info.output, "boot:"), "boot:        none (" + c.why + ")") << info.output;
            EXPECT_EQ(line_of(info.output, "why:"), "why:         The BIOS cannot boot this disc: " + c.why)
                << info.output;
        }

        const tooltest::RunResult cfg = config_check(dir, cue);
        if (c.boots) {
            EXPECT_EQ(cfg.status, 0) << cfg.output;
            EXPECT_NE(cfg.output.find(kLoadLine), std::string::npos) << cfg.output;
        } else {
            EXPECT_NE(cfg.status, 0) << cfg.output;
            EXPECT_NE(cfg.output.find("could not auto-detect from EXE header (disc game.cue: " + c.why + ")"),
                      std::string::npos)
                << cfg.output;
        }

        const PsxRun run = psxrun(cue, dir / "run");
        if (c.boots) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_NE(run.summary.find("openbios: starting 80010"), std::string::npos) << run.summary;
        } else {
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find("psxrun: no bootable disc: " + c.why), std::string::npos) << run.output;
            EXPECT_NE(run.summary.find("openbios: no bootable disc - insert a disc"), std::string::npos) << run.summary;
            EXPECT_EQ(run.summary.find("openbios: starting"), std::string::npos) << run.summary;
        }
    }
    fs::remove_all(root);
}

// A plain ISO whose sector count is a multiple of 147 (its size a multiple
// of 2,352 too) is read as 2,048-byte sectors by its content, alone and
// under a cue sheet that says MODE1/2048; a cue's MODE2/2352 keeps a raw
// image raw. disc_info and psxrun agree: verified, and it boots.
TEST(DiscBoot, PlainIsoOfAnySizeBoots)
{
    const fs::path dir = scratch("disc_boot_iso");
    const fs::path hello = tooltest::guest_dir() + "/hello.exe";
    write_text(dir / "system.cnf", "BOOT = cdrom:\\SLUS_907.41;1\r\n");
    make_disc(dir, "game", {{dir / "system.cnf", "SYSTEM.CNF"}, {hello, "SLUS_907.41"}},
              "--iso " + shq(dir / "game.iso"));
    std::vector<uint8_t> iso = tooltest::read_file(dir / "game.iso");
    ASSERT_EQ(iso.size() % 2048, 0u);
    iso.resize((iso.size() / 2048 / 147 + 1) * 147 * 2048, 0);
    ASSERT_EQ(iso.size() % 2352, 0u);
    write_bytes(dir / "pad.iso", iso);
    write_text(dir / "pad.cue", "FILE \"pad.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    write_text(dir / "raw.cue", "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    const std::string sectors = std::to_string(iso.size() / 2048);
    const struct {
        const char *disc;
        std::string file_line;  // disc_info's line for the image file
    } cases[] = {
        {"pad.iso", "file:        " + (dir / "pad.iso").string() + " (" + sectors + " sectors of 2048 bytes)"},
        {"pad.cue", "file:        " + (dir / "pad.iso").string() + " (" + sectors + " sectors of 2048 bytes)"},
        {"raw.cue", "file:        " + (dir / "game.bin").string()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.disc);
        const tooltest::RunResult info = tooltest::run(kBin + "disc_info --no-crc " + shq(dir / c.disc));
        EXPECT_EQ(info.status, 0) << info.output;
        EXPECT_EQ(line_of(info.output, "file:").substr(0, c.file_line.size()), c.file_line) << info.output;
        EXPECT_EQ(line_of(info.output, "verdict:"), "verdict:     Disc verified") << info.output;
        EXPECT_EQ(line_of(info.output, "volume:"), "volume:      BOOTTEST") << info.output;
        const PsxRun run = psxrun(dir / c.disc, dir / (std::string(c.disc) + ".run"));
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.summary.find("openbios: starting 80010"), std::string::npos) << run.summary;
    }
    fs::remove_all(dir);
}

// A file that is no disc image is refused with its reason and exit 1, as a
// missing one is; a disc that opens but holds no boot file runs to the
// BIOS's shell and exits 1.
TEST(DiscBoot, FilesThatAreNoDiscAreRefused)
{
    const fs::path dir = scratch("disc_boot_notadisc");
    std::vector<uint8_t> junk(100000);
    for (size_t i = 0; i < junk.size(); ++i)
        junk[i] = uint8_t(i * 131 + (i >> 7));
    write_bytes(dir / "notadisc.bin", junk);
    junk.resize(2352 * 40);  // a multiple of the raw sector size
    write_bytes(dir / "noise.bin", junk);
    write_text(dir / "readme.txt", "no boot file here\n");
    const fs::path plain = make_disc(dir, "plain", {{dir / "readme.txt", "README.TXT"}});
    const struct {
        fs::path disc;
        std::string message;
        bool shell;  // the BIOS ran to its shell
    } cases[] = {
        {dir / "absent.bin", "psxrun: cannot open disc image " + (dir / "absent.bin").string(), false},
        {dir / "notadisc.bin",
         "psxrun: " + (dir / "notadisc.bin").string() +
             " is not a disc image: it holds neither an ISO 9660 volume nor CD sectors",
         false},
        {dir / "noise.bin",
         "psxrun: " + (dir / "noise.bin").string() +
             " is not a disc image: it holds neither an ISO 9660 volume nor CD sectors",
         false},
        {plain, "psxrun: no bootable disc: The disc has no SYSTEM.CNF.", true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.disc.string());
        const PsxRun run = psxrun(c.disc, dir / ("run" + std::to_string(n++)), 60);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.message + "\n"), std::string::npos) << run.output;
        EXPECT_EQ(run.summary.find("openbios: no bootable disc - insert a disc") != std::string::npos, c.shell)
            << run.summary;
    }
    fs::remove_all(dir);
}

// The game's ID verifies a disc only as a whole serial, in either form;
// parts of the serial the disc boots verify nothing.
TEST(DiscBoot, OnlyAWholeSerialVerifiesADisc)
{
    const std::string disc = tooltest::guest_dir() + "/serial_disc.cue";
    const struct {
        const char *id;
        bool match;
    } cases[] = {
        {"SLUS-90741", true}, {"slus-90741", true}, {"SLUS_907.41", true}, {"slus_907.41", true},
        {".", false},         {"S", false},         {"9", false},          {"SLUS", false},
        {"907.41", false},    {"SLUS-9074", false}, {"LUS-90741", false},  {"SLUS_907.4", false},
        {"SLUS90741", false}, {"SLUS-90742", false}, {"SLUS-907410", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const tooltest::RunResult r =
            tooltest::run(kBin + "disc_info --no-crc --serial '" + std::string(c.id) + "' " + disc);
        EXPECT_EQ(r.status, c.match ? 0 : 1) << r.output;
        EXPECT_EQ(line_of(r.output, "verdict:"),
                  std::string("verdict:     ") + (c.match ? "Disc verified" : "Disc verification failed"))
            << r.output;
    }
}

// A cue sheet's files are resolved once for every program: a FILE spelled
// in other letters than the file, and a sheet whose track is missing beside
// an image of its stem, mount in psxrun as in disc_info.
TEST(DiscBoot, CueFilesResolveAlikeInEveryProgram)
{
    const fs::path dir = scratch("disc_boot_cue");
    const fs::path hello = tooltest::guest_dir() + "/hello.exe";
    write_text(dir / "system.cnf", "BOOT = cdrom:\\SLUS_907.41;1\r\n");
    fs::create_directories(dir / "case");
    fs::create_directories(dir / "stem");
    make_disc(dir / "case", "disc", {{dir / "system.cnf", "SYSTEM.CNF"}, {hello, "SLUS_907.41"}});
    write_text(dir / "case" / "g.cue", "FILE \"DISC.BIN\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    make_disc(dir / "stem", "g", {{dir / "system.cnf", "SYSTEM.CNF"}, {hello, "SLUS_907.41"}});
    write_text(dir / "stem" / "g.cue", "FILE \"track01.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    for (const fs::path &cue : {dir / "case" / "g.cue", dir / "stem" / "g.cue"}) {
        SCOPED_TRACE(cue.string());
        const tooltest::RunResult info = tooltest::run(kBin + "disc_info --no-crc " + shq(cue));
        EXPECT_EQ(info.status, 0) << info.output;
        EXPECT_EQ(line_of(info.output, "verdict:"), "verdict:     Disc verified") << info.output;
        const PsxRun run = psxrun(cue, cue.parent_path() / "run");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.summary.find("openbios: starting 80010"), std::string::npos) << run.summary;
    }
    fs::remove_all(dir);
}

// A MODE1 CHD that chdman makes from a plain ISO gives one answer: verified,
// with the CRC-32 of the sectors it holds, which is the ISO's own.
TEST(DiscBoot, Mode1ChdFromAnIsoHasTheIsosCrc)
{
    if (std::string(KV_CHDMAN).empty())
        GTEST_SKIP() << "chdman is not installed";
    const fs::path dir = scratch("disc_boot_chd");
    const fs::path hello = tooltest::guest_dir() + "/hello.exe";
    write_text(dir / "system.cnf", "BOOT = cdrom:\\SLUS_907.41;1\r\n");
    make_disc(dir, "game", {{dir / "system.cnf", "SYSTEM.CNF"}, {hello, "SLUS_907.41"}},
              "--iso " + shq(dir / "game.iso"));
    const tooltest::RunResult mk = tooltest::run(std::string(KV_CHDMAN) + " createcd -c none -i " + shq(dir / "game.iso") +
                                                 " -o " + shq(dir / "game.chd"));
    ASSERT_EQ(mk.status, 0) << mk.output;
    const tooltest::RunResult iso = tooltest::run(kBin + "disc_info " + shq(dir / "game.iso"));
    const tooltest::RunResult chd = tooltest::run(kBin + "disc_info " + shq(dir / "game.chd"));
    EXPECT_EQ(iso.status, 0) << iso.output;
    EXPECT_EQ(chd.status, 0) << chd.output;
    EXPECT_EQ(line_of(chd.output, "verdict:"), "verdict:     Disc verified") << chd.output;
    EXPECT_EQ(line_of(chd.output, "error:"), "") << chd.output;
    EXPECT_EQ(line_of(chd.output, "crc32:").size(), 21u) << chd.output;
    EXPECT_EQ(line_of(chd.output, "crc32:"), line_of(iso.output, "crc32:")) << chd.output << iso.output;
    const PsxRun run = psxrun(dir / "game.chd", dir / "run");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.summary.find("openbios: starting 80010"), std::string::npos) << run.summary;
    fs::remove_all(dir);
}

namespace {

// The byte offset in a 2,048-byte-sector image of the record named `name`
// (its identifier up to the version) in the directory at `lba` of
// `sectors` sectors; records never cross a sector there.
size_t record_at(const std::vector<uint8_t> &iso, uint32_t lba, uint32_t sectors, const std::string &name)
{
    for (uint32_t s = 0; s < sectors; ++s) {
        const size_t base = size_t(lba + s) * 2048;
        for (size_t off = 0; off < 2048 && iso[base + off] != 0; off += iso[base + off]) {
            const uint8_t *r = &iso[base + off];
            const std::string id(reinterpret_cast<const char *>(r + 33), r[32]);
            if (id.substr(0, id.find(';')) == name)
                return base + off;
        }
    }
    return 0;
}

}  // namespace

// A boot file in nested folders is read by the disc reader's one ISO 9660
// walk, which disc_info (the identity and --boot-exe) and psxrun's check
// share, and which agrees with what the built-in BIOS boots: in a
// directory of two sectors, behind a record that would run past its
// sector, in a directory whose size reaches past the image, eight levels
// down, spelled in other letters and separators; not through a folder whose
// extent lies past the image or that points back at the root.
TEST(DiscBoot, BootFilesInNestedFoldersAreFoundByTheOneReader)
{
    const fs::path root = scratch("disc_boot_nested");
    const std::vector<uint8_t> hello = tooltest::read_file(tooltest::guest_dir() + "/hello.exe");
    ASSERT_GT(hello.size(), 4096u);
    const uint32_t text = tooltest::le32(hello.data() + 0x1C);
    write_text(root / "filler.dat", "x");
    // GAME/BIN holds 47 files before the boot file: '.', '..' and their
    // records fill its first sector to 2,042 bytes, so the boot file's
    // record opens the second one.
    std::string fillers;
    for (int i = 0; i < 47; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%02d.DAT", i);
        fillers += " --file " + shq(root / "filler.dat") + "=GAME/BIN/" + name;
    }
    const std::string nested = "GAME/BIN/SLUS_907.41";
    const std::string deep = "A/B/C/D/E/F/G/SLUS_907.41";
    enum Patch { None, CrossingRecord, HugeSize, LargestSize, ExtentPastImage, LoopToRoot };
    struct Case {
        const char *name;
        std::string cnf;    // SYSTEM.CNF's BOOT value
        std::string where;  // the boot file on the disc
        Patch patch;
        std::string why;    // empty: the disc boots
    } cases[] = {
        {"two-sector folder", "cdrom:\\GAME\\BIN\\SLUS_907.41;1", nested, None, ""},
        {"other letters and separators", "cdrom:game/Bin\\slus_907.41", nested, None, ""},
        {"eight levels", "cdrom:\\A\\B\\C\\D\\E\\F\\G\\SLUS_907.41;1", deep, None, ""},
        {"record running past its sector", "cdrom:\\GAME\\BIN\\SLUS_907.41;1", nested, CrossingRecord, ""},
        {"folder size of 2 GiB", "cdrom:\\GAME\\BIN\\SLUS_907.41;1", nested, HugeSize, ""},
        {"folder size of 4 GiB less a byte", "cdrom:\\GAME\\BIN\\SLUS_907.41;1", nested, LargestSize, ""},
        {"folder extent past the image", "cdrom:\\GAME\\BIN\\SLUS_907.41;1", nested, ExtentPastImage,
         "The boot file GAME/BIN/SLUS_907.41 that SYSTEM.CNF names is not on the disc."},
        {"folder pointing back at the root", "cdrom:\\GAME\\BIN\\SLUS_907.41;1", nested, LoopToRoot,
         "The boot file GAME/BIN/SLUS_907.41 that SYSTEM.CNF names is not on the disc."},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = root / ("d" + std::to_string(n++));
        fs::create_directories(dir);
        write_text(dir / "system.cnf", "BOOT = " + c.cnf + "\r\nTCB = 4\r\n");
        const fs::path iso_path = dir / "game.iso";
        make_disc(dir, "made", {{dir / "system.cnf", "SYSTEM.CNF"}, {tooltest::guest_dir() + "/hello.exe", c.where}},
                  fillers + " --iso " + shq(iso_path));
        std::vector<uint8_t> iso = tooltest::read_file(iso_path);
        ASSERT_GT(iso.size(), 20u * 2048);
        const uint32_t root_lba = tooltest::le32(&iso[16 * 2048 + 158]);
        const size_t game = record_at(iso, root_lba, 1, c.where.substr(0, c.where.find('/')));
        ASSERT_NE(game, 0u);
        if (c.where == nested) {
            const size_t bin = record_at(iso, tooltest::le32(&iso[game + 2]), 1, "BIN");
            ASSERT_NE(bin, 0u);
            const uint32_t bin_lba = tooltest::le32(&iso[bin + 2]);
            ASSERT_EQ(tooltest::le32(&iso[bin + 10]), 2u * 2048);
            const size_t boot = record_at(iso, bin_lba, 2, "SLUS_907.41");
            ASSERT_EQ(boot, size_t(bin_lba + 1) * 2048);  // the second sector's first record
            const size_t last = record_at(iso, bin_lba, 1, "F46.DAT");
            ASSERT_EQ(last % 2048 + iso[last], 2042u);
            if (c.patch == CrossingRecord)
                iso[last] += 8;  // now ends 2 bytes into the next sector
            if (c.patch == HugeSize)
                put32(iso, bin + 10, 0x7FFFFFFFu);
            if (c.patch == LargestSize)
                put32(iso, bin + 10, 0xFFFFFFFFu);
            if (c.patch == ExtentPastImage)
                put32(iso, bin + 2, 0xFFFFFF00u);
            if (c.patch == LoopToRoot) {
                put32(iso, bin + 2, root_lba);
                put32(iso, bin + 10, tooltest::le32(&iso[16 * 2048 + 166]));
            }
            write_bytes(iso_path, iso);
        }

        // The name as SYSTEM.CNF writes it after "cdrom:", without its
        // version, and as --boot-exe gives it ('/' between the parts).
        std::string written = c.cnf.substr(6);
        written = written.substr(0, written.find(';'));
        std::string spelled = written;
        for (char &ch : spelled)
            if (ch == '\\')
                ch = '/';
        spelled.erase(0, spelled.find_first_not_of('/'));

        const tooltest::RunResult info = tooltest::run(kBin + "disc_info --no-crc " + shq(iso_path));
        const tooltest::RunResult out = tooltest::run(kBin + "disc_info --boot-exe " + shq(dir / "boot.exe") + " " +
                                                      shq(iso_path));
        const PsxRun run = psxrun(iso_path, dir / "run");
        if (c.why.empty()) {
            EXPECT_EQ(info.status, 0) << info.output;
            EXPECT_EQ(line_of(info.output, "verdict:"), "verdict:     Disc verified") << info.output;
            EXPECT_EQ(line_of(info.output, "serial:"), "serial:      SLUS-90741") << info.output;
            EXPECT_EQ(line_of(info.output, "boot:"), "boot:        " + written) << info.output;
            EXPECT_EQ(out.status, 0) << out.output;
            EXPECT_EQ(out.output.rfind("boot exe:    " + spelled + " (" + std::to_string(2048 + text) + " bytes)", 0),
                      0u)
                << out.output;
            const std::vector<uint8_t> got = tooltest::read_file(dir / "boot.exe");
            EXPECT_TRUE(got == std::vector<uint8_t>(hello.begin(), hello.begin() + 2048 + text));
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_NE(run.summary.find("openbios: starting 80010"), std::string::npos) << run.summary;
        } else {
            EXPECT_EQ(info.status, 1) << info.output;
            EXPECT_EQ(line_of(info.output, "why:"), "why:         The BIOS cannot boot this disc: " + c.why)
                << info.output;
            EXPECT_EQ(out.status, 1) << out.output;
            EXPECT_EQ(out.output, "disc_info: " + c.why + "\n");
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find("psxrun: no bootable disc: " + c.why), std::string::npos) << run.output;
            EXPECT_NE(run.summary.find("openbios: no bootable disc - insert a disc"), std::string::npos) << run.summary;
        }
    }
    fs::remove_all(root);
}

// A cue sheet's track type decides the sector size of every read of its
// file, the volume probe's too: a plain ISO declared MODE2/2352, or a raw
// image declared MODE1/2048, holds no volume where the reader looks, and
// the verdict says so; declared as what they are, both are verified.
TEST(DiscBoot, TheVolumeProbeReadsByTheDeclaredSectorSize)
{
    const fs::path dir = scratch("disc_boot_declared");
    write_text(dir / "system.cnf", "BOOT = cdrom:\\SLUS_907.41;1\r\n");
    make_disc(dir, "game", {{dir / "system.cnf", "SYSTEM.CNF"}, {tooltest::guest_dir() + "/hello.exe", "SLUS_907.41"}},
              "--iso " + shq(dir / "game.iso"));
    const std::string not_a_disc = " is not a disc image: it holds neither an ISO 9660 volume nor CD sectors";
    const struct {
        const char *file, *type;
        std::string why;  // empty: verified
    } cases[] = {
        {"game.iso", "MODE2/2352",
         "No ISO9660 CD001 header was found in sector 16 of the data track, read as the 2352-byte sectors its cue "
         "sheet declares."},
        {"game.bin", "MODE1/2048",
         "No ISO9660 CD001 header was found in sector 16 of the data track, read as the 2048-byte sectors its cue "
         "sheet declares."},
        {"game.iso", "MODE1/2048", ""},
        {"game.bin", "MODE2/2352", ""},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as " + c.type);
        const fs::path cue = dir / ("c" + std::to_string(n++) + ".cue");
        write_text(cue, std::string("FILE \"") + c.file + "\" BINARY\n  TRACK 01 " + c.type + "\n    INDEX 01 00:00:00\n");
        const tooltest::RunResult info = tooltest::run(kBin + "disc_info --no-crc " + shq(cue));
        const PsxRun run = psxrun(cue, dir / ("run" + std::to_string(n)), 60);
        if (c.why.empty()) {
            EXPECT_EQ(info.status, 0) << info.output;
            EXPECT_EQ(line_of(info.output, "verdict:"), "verdict:     Disc verified") << info.output;
            EXPECT_EQ(run.status, 0) << run.output;
        } else {
            EXPECT_EQ(info.status, 1) << info.output;
            EXPECT_EQ(line_of(info.output, "iso found:"), "iso found:   no  volume id: ") << info.output;
            EXPECT_EQ(line_of(info.output, "verdict:"), "verdict:     Disc verification failed") << info.output;
            EXPECT_EQ(line_of(info.output, "why:"), "why:         " + c.why) << info.output;
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find("psxrun: " + cue.string() + not_a_disc), std::string::npos) << run.output;
        }
    }
    fs::remove_all(dir);
}
