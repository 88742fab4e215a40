// The game's disc set through the program, headless, on discs made by the
// project's disc tool: the serial each disc is expected to carry (its own
// from disc_serials, else the game id), settings.toml's [disc] selected,
// and a boot file in nested folders that identity and the guard both read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host/startup/startup_tree.h"

namespace fs = std::filesystem;
using namespace startup_tree;

namespace {

// The pad-configuration program: loaded above the demo's translated code,
// it runs in the interpreter when a game.toml names it, and ends.
fs::path padcfg_exe() { return fs::path(KV_BINARY_DIR) / "guest" / "padcfg" / "padcfg.exe"; }
const char *const kDone = "tty: padcfg: done\n";

// dir/stem.bin and dir/stem.cue booting that program as boot_name.
bool make_disc(const fs::path &dir, const std::string &stem, const std::string &boot_name)
{
    const std::string cmd = std::string(KV_PYTHON) + " " + KV_SOURCE_DIR + "/tools/mkdisc/mkdisc.py --boot " +
                            padcfg_exe().string() + " --boot-name " +
                            boot_name + " -o " + (dir / (stem + ".bin")).string() + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The warning for a disc booting `serial` where `expected` was expected.
std::string warning(const std::string &serial, const std::string &expected)
{
    return "Disc Image Warning: This disc is " + serial + ", not " + expected +
           ", the game's disc.\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it "
           "anyway.\n\nTo play this disc, write a game.toml for it and press Generate in the launcher's setup (see "
           "Playing your own disc in the README).\n";
}

struct Discs : Tree {
    fs::path dir = root / "set";
    fs::path one = dir / "demo.cue";   // boots as SLUS_000.01
    fs::path two = dir / "disc2.cue";  // boots as SLUS_907.41
    Discs()
    {
        fs::create_directories(dir);
        EXPECT_TRUE(make_disc(dir, "demo", "SLUS_000.01"));
        EXPECT_TRUE(make_disc(dir, "disc2", "SLUS_907.41"));
    }
    // game.toml with the given id and disc_serials line (empty: none).
    void game(const std::string &id, const std::string &serials)
    {
        std::ofstream(app / "game.toml") << "[game]\nname = \"Set\"\nid = \"" << id << "\"\nexe = '"
                                         << padcfg_exe().string()
                                         << "'\ndiscs = ['" << one.string() << "', '" << two.string() << "']\n"
                                         << serials << "\n[recompiler]\nseeds = \"seeds.txt\"\n"
                                         << "[runtime]\noverlay_region_floor = \"80010000\"\n";
    }
};

}  // namespace

TEST(StartupDiscs, EachDiscIsCheckedForItsOwnSerialOrTheGameId)
{
    Discs t;
    const std::string per_disc = "disc_serials = ['KVDEMO', 'SLUS-99999']";
    struct Case {
        std::string id, serials;
        fs::path disc;
        std::string warned;  // the serial named by the warning, empty for none
    };
    const std::vector<Case> cases = {
        // Per-disc serials: the second disc is expected to carry SLUS-99999,
        // whatever the game id.
        {"SLUS-00001", per_disc, t.two, "SLUS-99999"},
        {"KVDEMO", "disc_serials = ['SLUS-00001', 'SLUS-90741']", t.two, ""},
        {"SLUS-90741", "disc_serials = ['SLUS-00001', 'SLUS-90741']", t.one, ""},
        // No per-disc serials: the game id is expected of every disc.
        {"WRONGID", "", t.two, "WRONGID"},
        {"WRONGID", "", t.one, "WRONGID"},
        {"SLUS-90741", "", t.two, ""},
        // A disc the list leaves out is expected to carry nothing.
        {"WRONGID", "disc_serials = ['SLUS-00001']", t.two, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id + " / " + c.serials + " / " + c.disc.filename().string());
        t.game(c.id, c.serials);
        const Outcome r = t.run({"--headless", "--disc", c.disc.string()}, "");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.err, kDone)) << r.err;
        if (c.warned.empty())
            EXPECT_FALSE(has(r.err, "Disc Image Warning")) << r.err;
        else
            EXPECT_TRUE(has(r.err, warning(c.disc == t.one ? "SLUS-00001" : "SLUS-90741", c.warned))) << r.err;
    }
}

TEST(StartupDiscs, SettingsSelectTheDiscThatBoots)
{
    Discs t;
    t.game("KVDEMO", "disc_serials = ['SLUS-00001', 'SLUS-90741']");
    struct Case {
        std::string settings;
        std::vector<std::string> args;
        std::string serial;  // of the disc that booted
    };
    const std::vector<Case> cases = {
        {"", {}, "SLUS-00001"},
        {"[disc]\nselected = 2\n", {}, "SLUS-90741"},
        {"[disc]\nselected = 7\n", {}, "SLUS-90741"},   // clamped to the last disc
        {"[disc]\nselected = 0\n", {}, "SLUS-00001"},   // clamped to the first
        // The remembered path is the selected disc's track file: booted as
        // its cue sheet.
        {"[disc]\nselected = 2\npath = '" + (t.dir / "disc2.bin").string() + "'\n", {}, "SLUS-90741"},
        // A remembered path of another disc gives way to the selection.
        {"[disc]\nselected = 1\npath = '" + t.two.string() + "'\n", {}, "SLUS-00001"},
        // Without a selection the remembered disc boots.
        {"[disc]\npath = '" + t.two.string() + "'\n", {}, "SLUS-90741"},
        // --disc wins over the selection.
        {"[disc]\nselected = 2\n", {"--disc", t.one.string()}, "SLUS-00001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        std::ofstream(t.app / "settings.toml") << c.settings;
        std::vector<std::string> args = {"--headless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = t.run(args, "");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.err, kDone)) << r.err;
        EXPECT_TRUE(has(r.out, "(serial " + c.serial + ")\n")) << r.out;
        EXPECT_FALSE(has(r.err, "Disc Image Warning")) << r.err;
    }
}

// A disc whose SYSTEM.CNF boots a file two folders down, in a folder of two
// sectors: start-up's identity reads the serial that file's name spells,
// the guard compares the text of that very file (its size from its header),
// and the BIOS boots it.
TEST(StartupDiscs, BootFileInNestedFoldersIsIdentifiedAndGuarded)
{
    Tree t;
    const fs::path dir = t.root / "nested";
    fs::create_directories(dir);
    const fs::path hello = fs::path(KV_BINARY_DIR) / "guest" / "hello.exe";
    const std::vector<uint8_t> exe = read_file(hello.string());
    ASSERT_GT(exe.size(), 2048u);
    const uint32_t text = exe[0x1C] | exe[0x1D] << 8 | exe[0x1E] << 16 | uint32_t(exe[0x1F]) << 24;
    std::ofstream(dir / "system.cnf") << "BOOT = cdrom:\\GAME\\BIN\\SLUS_907.41;1\r\nTCB = 4\r\n";
    std::ofstream(dir / "filler.dat") << "x";
    std::string cmd = std::string(KV_PYTHON) + " " + KV_SOURCE_DIR + "/tools/mkdisc/mkdisc.py --file " +
                      hello.string() + "=GAME/BIN/SLUS_907.41 --file " + (dir / "system.cnf").string() + "=SYSTEM.CNF";
    for (int i = 0; i < 60; ++i)
        cmd += " --file " + (dir / "filler.dat").string() + "=GAME/BIN/F" + std::to_string(i) + ".DAT";
    cmd += " -o " + (dir / "game.bin").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ofstream(t.app / "game.toml") << "[game]\nname = \"Nested\"\nid = \"SLUS-90741\"\nexe = '" << hello.string()
                                       << "'\ndisc = '" << (dir / "game.cue").string()
                                       << "'\n[recompiler]\nseeds = \"seeds.txt\"\n";
    const Outcome r = t.run({"--headless"}, "");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, kChecks)) << r.err;
    EXPECT_TRUE(has(r.out, "korvantel: disc region NTSC-U (serial SLUS-90741)\n")) << r.out;
    EXPECT_TRUE(has(r.out, "korvantel: the game's executable (disc SLUS_907.41, " + std::to_string(text) +
                               " bytes of text at 0x80010000) is not the one this build translated"))
        << r.out;
    EXPECT_FALSE(has(r.err, "Disc Image Warning")) << r.err;
}
