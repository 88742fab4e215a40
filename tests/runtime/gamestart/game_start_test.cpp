// Game start happens once per boot. The reenter guest, booted from its disc
// by korvantel with a game.toml naming it (so that its entry point is the
// game's), runs in the interpreter: it marks the first RAM words and jumps
// back to its own entry point. Game start cleared those words when the
// program was first entered; the second entry must find the mark.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/host/startup/startup_tree.h"

namespace fs = std::filesystem;
using namespace startup_tree;

namespace {

// The "reenter: ..." lines of the guest's TTY output, in order.
std::string transcript(const std::string &err)
{
    std::istringstream in(err);
    std::string line, out;
    while (std::getline(in, line))
        if (line.rfind("tty: reenter: ", 0) == 0)
            out += line.substr(5) + "\n";
    return out;
}

TEST(GameStart, EntryReenteredInTheInterpreterKeepsTheGameStartWork)
{
    Tree t;
    const fs::path guest = fs::path(KV_BINARY_DIR) / "guest" / "gamestart";
    for (const char *f : {"reenter.exe", "reenter_disc.cue", "reenter_disc.bin"})
        fs::copy_file(guest / f, t.disc.parent_path() / f);
    std::ofstream(t.app / "game.toml") << "[game]\nname = \"Reenter\"\nid = \"RENT-00001\"\nexe = '"
                                       << (t.disc.parent_path() / "reenter.exe").string() << "'\ndiscs = ['"
                                       << (t.disc.parent_path() / "reenter_disc.cue").string()
                                       << "']\n[recompiler]\nseeds = \"seeds.txt\"\n[runtime]\noverlay_region_floor = \"80010000\"\n";
    const Outcome r = t.run({"--headless"}, "");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Pass 1: the BIOS's boot words were cleared when the game started.
    // Pass 2: the program's own mark is still there.
    EXPECT_EQ(transcript(r.err), "reenter: pass 1 low 00000000 00000000 00000000 00000000\n"
                                 "reenter: pass 2 low 00000000 A5A50001 A5A50002 A5A50003\n"
                                 "reenter: done\n")
        << r.err;
}

}  // namespace
