// A state saved while the BIOS reads the disc resumes the read. psxrun boots
// the demo disc and saves a slot at every fifth frame of its first second
// (the BIOS reads the disc's directory and the boot file, one sector at a
// time, byte by byte); a second psxrun loads the slot and runs to the same
// moment as a run without a load. Both end on the same guest clock, picture
// and VRAM, and the loaded run's console output is the tail of the plain
// run's: the boot did not fail or restart.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/read_file.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = std::string(KV_BINARY_DIR) + "/bin/psxrun";
const std::string kDisc = std::string(KV_BINARY_DIR) + "/demo/demo.cue";
constexpr int kFrames = 70;

int run(const std::string &args, const fs::path &log)
{
    const int st = std::system((kBin + " --disc " + kDisc + " " + args + " >" + log.string() + " 2>&1").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string text(const fs::path &p)
{
    const std::vector<uint8_t> v = read_file(p);
    return std::string(v.begin(), v.end());
}

// A member of summary.json as written (a number, or a string with its quotes).
std::string field(const std::string &json, const std::string &key)
{
    const size_t k = json.find("\"" + key + "\": ");
    if (k == std::string::npos)
        return {};
    const size_t s = k + key.size() + 4;
    if (json[s] == '"') {
        size_t e = s + 1;
        while (e < json.size() && json[e] != '"')
            e += json[e] == '\\' ? 2 : 1;
        return json.substr(s, e + 1 - s);
    }
    return json.substr(s, json.find_first_of(",\n}", s) - s);
}

struct Outputs {
    std::string summary, display, vram;
};

Outputs outputs(const fs::path &dir)
{
    return {text(dir / "summary.json"), text(dir / "display.png"), text(dir / "vram.png")};
}

TEST(CdromStatePsxrun, StatesSavedWhileTheBiosReadsTheDiscResume)
{
    const fs::path dir = fs::path(KV_BINARY_DIR) / "cdrom_state_psxrun_test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A save is made at the first safe point after its frame, which may lie
    // past the next frame's start: the plain runs of both lengths.
    Outputs plain[2];
    for (int i = 0; i < 2; ++i) {
        const fs::path out = dir / ("plain" + std::to_string(i));
        ASSERT_EQ(run("--frames " + std::to_string(kFrames + i) + " --out " + out.string(), out.string() + ".log"), 0);
        plain[i] = outputs(out);
    }
    const std::string tty = field(plain[0].summary, "tty");
    ASSERT_NE(tty.find("openbios: starting 80010000\\ndemo: korvantel built-in demo\\n"), std::string::npos) << tty;
    ASSERT_EQ(tty, field(plain[1].summary, "tty"));

    for (int f = 5; f <= 60; f += 5) {
        SCOPED_TRACE("saved at frame " + std::to_string(f));
        const fs::path saves = dir / ("saves" + std::to_string(f)), a = dir / ("a" + std::to_string(f)),
                       b = dir / ("b" + std::to_string(f));
        ASSERT_EQ(run("--save-root " + saves.string() + " --save-slot 1@" + std::to_string(f) + " --frames " +
                          std::to_string(f + 3) + " --out " + a.string(),
                      a.string() + ".log"),
                  0);
        ASSERT_NE(text(a.string() + ".log").find("psxrun: save slot 2 done"), std::string::npos)
            << text(a.string() + ".log");
        ASSERT_EQ(run("--save-root " + saves.string() + " --load-slot 1 --frames " + std::to_string(kFrames - f) +
                          " --out " + b.string(),
                      b.string() + ".log"),
                  0);
        const std::string log = text(b.string() + ".log");
        ASSERT_NE(log.find("psxrun: load slot 2 done"), std::string::npos) << log;
        const Outputs got = outputs(b);
        const std::string end = field(got.summary, "end_cycle");
        const int i = end == field(plain[0].summary, "end_cycle") ? 0
                      : end == field(plain[1].summary, "end_cycle") ? 1
                                                                     : -1;
        ASSERT_GE(i, 0) << "ends at cycle " << end << "\n" << log;
        EXPECT_TRUE(got.display == plain[i].display) << log;
        EXPECT_TRUE(got.vram == plain[i].vram) << log;
        // The console output after the load is the plain run's tail.
        const std::string t = field(got.summary, "tty");
        ASSERT_GE(t.size(), 2u);
        const std::string tail = t.substr(1, t.size() - 2);
        EXPECT_TRUE(tty.size() >= tail.size() + 1 && tty.compare(tty.size() - 1 - tail.size(), tail.size(), tail) == 0)
            << "after the load: " << t << "\nwithout: " << tty;
    }
}

}  // namespace
