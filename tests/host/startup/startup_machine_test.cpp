// Machine bring-up through the program, headless: the pad configuration
// game.toml asks for reaches the serial port (a guest program's pad
// transcript), the SPU float shadow follows [audio] spu_hq, a disc the
// drive cannot mount raises its dialog, slot files of older runs under
// the built-in BIOS move into that BIOS's folder, and a slot of the game
// kept in that folder by older builds moves into the game's and loads.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/startup/startup_tree.h"

namespace fs = std::filesystem;
using namespace startup_tree;

namespace {

size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The "padcfg: ..." lines of the guest's TTY output, in order.
std::string transcript(const std::string &err)
{
    std::istringstream in(err);
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("tty: padcfg: ", 0) == 0)
            out += line.substr(5) + "\n";
    return out;
}

TEST(StartupMachine, LegacyPadConfigurationReachesTheSerialPort)
{
    Tree t;
    const fs::path guest = fs::path(KV_BINARY_DIR) / "guest" / "padcfg";
    for (const char *f : {"padcfg.exe", "padcfg_disc.cue", "padcfg_disc.bin"})
        fs::copy_file(guest / f, t.disc.parent_path() / f);
    std::string with_legacy, without;
    for (const bool legacy : {true, false}) {
        SCOPED_TRACE(legacy);
        std::ofstream(t.app / "game.toml")
            << "[game]\nname = \"Pad\"\nid = \"PADC-00001\"\nexe = '" << (t.disc.parent_path() / "padcfg.exe").string()
            << "'\ndiscs = ['" << (t.disc.parent_path() / "padcfg_disc.cue").string()
            << "']\n[recompiler]\nseeds = \"seeds.txt\"\n[runtime]\noverlay_region_floor = \"80010000\"\n"
            << "[controller]\nlegacy_pad_config = "
            << (legacy ? "true" : "false") << "\n";
        const Outcome r = t.run({"--headless"}, "");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.err, "tty: padcfg: done\n")) << r.err;
        (legacy ? with_legacy : without) = transcript(r.err);
    }
    // The program runs in the interpreter: the game's own code region ends
    // at 0x10000 (overlay_region_floor), the demo's translated code is not
    // the program's. Analog pad: a poll answers 73h. Under the legacy configuration the
    // pad answers F3h to 43h at once and the model query even after
    // configuration mode was left; otherwise it answers 43h with its poll
    // data and refuses the query outside configuration mode.
    EXPECT_EQ(with_legacy, "padcfg: poll FF 73 5A FF FF\n"
                           "padcfg: enter FF F3 5A 00 00 00 00 00 00\n"
                           "padcfg: leave FF F3 5A 00 00 00 00 00 00\n"
                           "padcfg: model FF F3 5A 03 02 01 02 01 00\n"
                           "padcfg: done\n");
    EXPECT_EQ(without, "padcfg: poll FF 73 5A FF FF\n"
                       "padcfg: enter FF 73 5A FF FF 80 80 80 80\n"
                       "padcfg: leave FF F3 5A 00 00 00 00 00 00\n"
                       "padcfg: model FF FF -- -- -- -- -- -- --\n"
                       "padcfg: done\n");
}

TEST(StartupMachine, SpuFloatShadowFollowsTheSetting)
{
    Tree t;
    const std::string line = "korvantel: SPU float-shadow enabled (verified-enhancement)\n";
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        std::ofstream(t.app / "settings.toml") << "[audio]\nspu_hq = " << (on ? "true" : "false") << "\n";
        const Outcome r = t.run({"--headless", "--disc", t.disc.string()}, "");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(count(r.out, line), on ? 1u : 0u) << r.out;
        // Before the CD-ROM drive comes up with the disc.
        if (on) {
            EXPECT_LT(r.out.find(line), r.out.find("korvantel runtime: executing from PC=")) << r.out;
        }
    }
}

TEST(StartupMachine, DiscTheDriveCannotMountRaisesTheDialogOnce)
{
    Tree t;
    const fs::path dir = t.root / "broken";
    fs::create_directories(dir);
    const fs::path cue = dir / "game.cue";
    std::ofstream(cue) << "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    const std::string head = "Disc Could Not Be Mounted: The disc image was found, but the CD-ROM drive "
                             "could not mount it, so the game would boot with an empty drive.\n\nSelected:\n";
    const std::string tail = "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting "
                             "the .bin directly also works.\n";
    {
        // The track file is missing: the cue sheet's notice names it. The
        // BIOS then waits for a disc for ever: stopped once it runs.
        const Outcome r = t.run({"--headless", "--disc", cue.string()}, "", {}, true);
        EXPECT_TRUE(r.ran) << r.out << r.err;
        EXPECT_EQ(count(r.err, "Disc Could Not Be Mounted: "), 1u) << r.err;
        EXPECT_TRUE(has(r.err, head + cue.string() +
                                   "\n\nThe cue sheet \"game.cue\" references files that are not next to it: "
                                   "\"game.bin\"." +
                                   tail))
            << r.err;
    }
    {
        // An image beside it that is no disc: the sheet falls back to it,
        // and the drive still cannot mount it.
        std::ofstream(dir / "game.iso") << "";
        const Outcome r = t.run({"--headless", "--disc", cue.string()}, "", {}, true);
        EXPECT_TRUE(r.ran) << r.out << r.err;
        EXPECT_EQ(count(r.err, "Disc Could Not Be Mounted: "), 1u) << r.err;
        EXPECT_TRUE(has(r.err, head + cue.string() + "\nMounted as:\n" + (dir / "game.iso").string() +
                                   "\n\nThe cue sheet \"game.cue\" does not resolve to a usable BINARY payload; "
                                   "falling back to \"game.iso\". CD audio tracks described by the cue will not be "
                                   "available." +
                                   tail))
            << r.err;
    }
}

// A slot file written before save states were kept per BIOS: its header
// (magic, version, BIOS word sum) tells which BIOS it belongs to.
void write_legacy_slot(const fs::path &file, uint32_t word_sum)
{
    const uint32_t header[4] = {0x50535842u, 9u, word_sum, 0u};
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(header), sizeof header);
}

uint32_t word_sum(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    uint32_t sum = 0, w = 0;
    while (in.read(reinterpret_cast<char *>(&w), 4))
        sum += w;
    return sum;
}

TEST(StartupMachine, LegacyBuiltInBiosSlotMovesIntoItsFolder)
{
    Tree t;
    fs::copy_file(fs::path(KV_BINARY_DIR) / "bin" / "game.toml", t.app / "game.toml");
    fs::copy(fs::path(KV_BINARY_DIR) / "bin" / "demo", t.app / "demo");  // what it names, beside it
    const fs::path cards = t.root / "cards";
    fs::create_directories(cards);
    write_legacy_slot(cards / "state_1234ABCD_slot00.pst", word_sum(t.app / "bios" / "openbios.bin"));
    write_legacy_slot(cards / "state_1234ABCD_slot01.pst", 0x12345678u);
    const Outcome r = t.run({"--headless", "--memcard-dir", cards.string()}, "", {}, true);
    EXPECT_TRUE(r.ran) << r.out << r.err;
    EXPECT_TRUE(fs::exists(cards / "openbios" / "state_1234ABCD_slot00.pst"));
    EXPECT_TRUE(fs::exists(cards / "scph1001" / "state_1234ABCD_slot01.pst"));
    EXPECT_FALSE(fs::exists(cards / "state_1234ABCD_slot00.pst"));
}

// The demo's slot 1, saved by psxrun for the demo's game.toml into the
// demo's folder (named by the game's id) and then put back where older
// builds kept it, in the BIOS's folder: the program started on the demo
// with PSX_LOAD_SLOT=0 moves it and its thumbnail into the game's folder
// and loads it from there.
TEST(StartupMachine, OlderSlotOfTheGameMovesIntoItsFolderAndLoads)
{
    Tree t;
    fs::copy_file(fs::path(KV_BINARY_DIR) / "bin" / "game.toml", t.app / "game.toml");
    fs::copy(fs::path(KV_BINARY_DIR) / "bin" / "demo", t.app / "demo");  // what it names, beside it
    const fs::path cards = t.root / "cards", bios = cards / "openbios", game = bios / "KVDEMO";
    const fs::path log = t.root / "psxrun.log";
    const std::string psxrun = (fs::path(KV_BINARY_DIR) / "bin" / "psxrun").string() + " --game " +
                               (t.app / "game.toml").string() + " --frames 110 --save-root " + cards.string() +
                               " --save-slot 0@100 --out " + (t.root / "run").string() + " >" + log.string() + " 2>&1";
    const int st = std::system(psxrun.c_str());
    const std::vector<uint8_t> said = read_file(log.string());
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << std::string(said.begin(), said.end());
    const std::vector<uint8_t> state = read_file((game / "state_80010000_slot00.pst").string());
    const std::vector<uint8_t> thumb = read_file((game / "state_80010000_slot00.thumb").string());
    ASSERT_FALSE(state.empty()) << std::string(said.begin(), said.end());
    ASSERT_FALSE(thumb.empty());
    for (const char *ext : {".pst", ".thumb"})
        fs::rename(game / (std::string("state_80010000_slot00") + ext), bios / (std::string("state_80010000_slot00") + ext));

    // "savestate: LOAD" ends the run whether the load is made or refused.
    const Outcome r = run_until(t, {"--headless", "--memcard-dir", cards.string()}, "", {"PSX_LOAD_SLOT=0"},
                                "savestate: LOAD");
    EXPECT_TRUE(has(r.out, "korvantel: savestate game folder \xE2\x80\x94 moved 1 older state(s) of this game from " +
                               bios.string() + " into " + game.string() + "\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "korvantel: save-state slots in " + game.string() + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "savestate: LOADED slot 1 ")) << r.out;
    EXPECT_EQ(read_file((game / "state_80010000_slot00.pst").string()), state);
    EXPECT_EQ(read_file((game / "state_80010000_slot00.thumb").string()), thumb);
    EXPECT_FALSE(fs::exists(bios / "state_80010000_slot00.pst"));
    EXPECT_FALSE(fs::exists(bios / "state_80010000_slot00.thumb"));
}

}  // namespace

// Game options are kept in "<game id>.options" in the writable-state
// folder: an id that is not a plain file name would put the file
// elsewhere, so its options are not kept and the program says so; a
// plain id keeps them there. Each run finds a values file both where a
// plain id keeps it and where "../../escaped" would lead; a file in use is
// written again at exit (the demo runs until interrupted), so only the
// first may change.
TEST(StartupMachine, GameOptionsFileStaysInTheWritableStateFolder)
{
    const struct {
        const char *id;
        bool kept;
    } cases[] = {{"../../escaped", false}, {"nested/escaped", false}, {"..", false}, {"HELLO-OPTIONS", true}};
    const std::string seeded = "vector=0\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        Tree t;
        const fs::path state = t.root / "a" / "b" / "state";
        const fs::path kept = state / "HELLO-OPTIONS.options", escaped = t.root / "a" / "escaped.options";
        fs::create_directories(state);
        std::ofstream(kept) << seeded;
        std::ofstream(escaped) << seeded;
        std::ofstream(t.app / "game.toml") << "[game]\nname = \"Options\"\nid = \"" << c.id << "\"\nexe = '"
                                           << (fs::path(KV_BINARY_DIR) / "demo" / "demo.exe").string()
                                           << "'\ndiscs = ['" << (fs::path(KV_BINARY_DIR) / "demo" / "demo.cue").string()
                                           << "']\n[recompiler]\nseeds = 'demo.seeds'\n";
        std::ofstream(t.app / "game_options.toml") << "[[option]]\nname = \"vector\"\naddr = \"0x80000080\"\nsize = 2\n";
        const Outcome r = run_until(t, {"--headless", "--memcard-dir", state.string()}, "", {}, "demo: 60 frames");
        EXPECT_EQ(r.status, 128 + SIGINT) << r.out;
        const auto text = [](const fs::path &p) {
            const std::vector<uint8_t> b = read_file(p.string());
            return std::string(b.begin(), b.end());
        };
        EXPECT_EQ(text(escaped), seeded);
        std::vector<fs::path> others;
        for (const fs::directory_entry &e : fs::recursive_directory_iterator(t.root))
            if (e.path().extension() == ".options" && e.path() != kept && e.path() != escaped)
                others.push_back(e.path());
        EXPECT_TRUE(others.empty()) << others.front();
        if (c.kept) {
            EXPECT_TRUE(has(r.out, "korvantel: game options persistence armed (1 field(s)) -> " + kept.string() + "\n"))
                << r.out;
            EXPECT_TRUE(has(text(kept), "# persistent game options - written by the runtime on exit\n")) << text(kept);
        } else {
            EXPECT_TRUE(has(r.out, std::string("korvantel: game options not kept: game id \"") + c.id +
                                       "\" is not a plain file name\n"))
                << r.out;
            EXPECT_FALSE(has(r.out, "game options persistence armed")) << r.out;
            EXPECT_EQ(text(kept), seeded);
        }
    }
}
