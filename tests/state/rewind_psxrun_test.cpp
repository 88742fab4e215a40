// Rewind in psxrun on the demo disc: a plain run and a run that, after
// frame 120, loads the third-newest rewind entry (captures every 4 frames
// from frame 1, so 117, 113 and then frame 109). With the same (no) input
// the rewound run replays frames 110..160 with the VRAM CRCs of the plain
// run's frames 110..160. A K past the entries made goes back to the
// oldest and says so.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/read_file.h"

namespace fs = std::filesystem;

namespace {

std::string text(const fs::path &p)
{
    const std::vector<uint8_t> v = read_file(p);
    return std::string(v.begin(), v.end());
}

// The "frame crc" lines of a --vram-crcs file, in order.
std::vector<std::pair<unsigned, unsigned>> crc_lines(const fs::path &p)
{
    std::vector<std::pair<unsigned, unsigned>> out;
    FILE *f = std::fopen(p.c_str(), "r");
    unsigned frame = 0, crc = 0;
    while (f && std::fscanf(f, "%u %x", &frame, &crc) == 2) out.emplace_back(frame, crc);
    if (f)
        std::fclose(f);
    return out;
}

TEST(RewindPsxrun, DemoDiscReplaysToTheSameVramAfterARewind)
{
    const fs::path dir = fs::path(KV_BINARY_DIR) / "rewind_psxrun_test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string base = std::string(KV_BINARY_DIR) + "/bin/psxrun --disc " + KV_BINARY_DIR +
                             "/demo/demo.cue --frames 160 ";
    auto run = [&](const std::string &name, const std::string &extra) {
        const std::string cmd = base + extra + " --vram-crcs " + (dir / (name + ".crc")).string() + " --out " +
                                (dir / name).string() + " 2>" + (dir / (name + ".err")).string();
        const int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    ASSERT_EQ(run("a", ""), 0) << text(dir / "a.err");
    ASSERT_EQ(run("b", "--rewind 3@120"), 0) << text(dir / "b.err");
    const std::string b_err = text(dir / "b.err");
    EXPECT_NE(b_err.find("psxrun: rewind to frame 109 (entry 3 from the newest)\n"), std::string::npos) << b_err;
    // A headless run names no keys.
    EXPECT_NE(b_err.find("korvantel: rewind on (interval=4 fmv="), std::string::npos) << b_err;
    EXPECT_EQ(b_err.find("F8"), std::string::npos) << b_err;

    // Further back than the entries made by then: the oldest (frame 1),
    // and how many there were.
    ASSERT_EQ(run("c", "--rewind 60@120"), 0) << text(dir / "c.err");
    const std::string c_err = text(dir / "c.err");
    const std::string said = "psxrun: --rewind 60@120: by frame 120 only ";
    const size_t at = c_err.find(said);
    ASSERT_NE(at, std::string::npos) << c_err;
    const int made = std::atoi(c_err.c_str() + at + said.size());
    EXPECT_GT(made, 1);
    EXPECT_LT(made, 60);
    const std::string n = std::to_string(made);
    EXPECT_NE(c_err.find(said + n + " rewind entries were made (one every 4 frames from frame 1); going back to the "
                                    "oldest, entry " + n + "\n"),
              std::string::npos)
        << c_err;
    EXPECT_NE(c_err.find("psxrun: rewind to frame 1 (entry " + n + " from the newest)\n"), std::string::npos) << c_err;

    const auto a = crc_lines(dir / "a.crc"), b = crc_lines(dir / "b.crc");
    ASSERT_EQ(a.size(), 160u);
    ASSERT_EQ(b.size(), 120u + 51u);
    std::map<unsigned, unsigned> first;
    for (const auto &[frame, crc] : a) first[frame] = crc;
    // Up to the rewind the two runs are one run.
    for (size_t i = 0; i < 120; ++i) {
        EXPECT_EQ(b[i].first, i + 1);
        EXPECT_EQ(b[i].second, first[b[i].first]) << "frame " << b[i].first;
    }
    // After it, frames 110..160 again, each with the plain run's VRAM.
    std::set<unsigned> seen;
    for (size_t i = 120; i < b.size(); ++i) {
        EXPECT_EQ(b[i].first, 110 + (i - 120));
        EXPECT_EQ(b[i].second, first[b[i].first]) << "replayed frame " << b[i].first;
        seen.insert(b[i].second);
    }
    EXPECT_GT(seen.size(), 1u) << "the demo draws during the replayed frames";
    EXPECT_TRUE(read_file(dir / "a" / "vram.png") == read_file(dir / "b" / "vram.png"));
    fs::remove_all(dir);
}

}  // namespace
