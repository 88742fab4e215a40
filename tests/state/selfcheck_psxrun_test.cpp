// The state self-check in psxrun on the demo disc: with a 120-frame interval,
// 32-frame windows, fault injection and the masher on a fixed seed, every
// window reports the injected cold mismatch at index 16 and passes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/state/log_lines.h"
#include "tests/support/read_file.h"

namespace fs = std::filesystem;

// Runs psxrun as a separate process and judges it only by its exit status and its stderr log. The
// program and the demo disc must already be in the build folder.
TEST(SelfcheckPsxrun, DemoDiscWindowsPassWithTheInjectedColdMismatch)
{
    // The folder name is fixed, so it is emptied first to keep an earlier log from being read.
    const fs::path dir = fs::path(KV_BINARY_DIR) / "selfcheck_psxrun_test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The assignments before the program name set the environment for this one command only.
    const std::string cmd = "PSX_RB_SELFCHECK=1 PSX_RB_SELFCHECK_INTERVAL=120 PSX_RB_SELFCHECK_SPAN=32 "
                            "PSX_RB_SELFCHECK_FAULT=1 PSX_RB_SELFCHECK_MASH=1 PSX_RB_SELFCHECK_MASH_SEED=4242 " +
                            std::string(KV_BINARY_DIR) + "/bin/psxrun --disc " + KV_BINARY_DIR +
                            "/demo/demo.cue --frames 1400 --out " + (dir / "out").string() + " 2>" +
                            (dir / "err.txt").string();
    const int st = std::system(cmd.c_str());
    // Read before the status is checked, so that a failed run prints its log.
    const std::vector<uint8_t> raw = read_file(dir / "err.txt");
    const std::string log(raw.begin(), raw.end());
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << log;
    EXPECT_EQ(lines_with(log, "korvantel: selfcheck enabled interval=120 span=32 fault=1 prime=1 mash=1 rate=75 "
                              "seed=4242")
                  .size(),
              1u)
        << log;
    const auto verdicts = lines_with(log, "warm-resim");
    ASSERT_EQ(verdicts.size(), 2u) << log;
    for (const std::string &v : verdicts) {
        // The second and third runs must agree on all 32 frames, while the first and second differ
        // in exactly one, the injected fault.
        EXPECT_NE(v.find(" PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=1/32;"), std::string::npos) << v;
        EXPECT_NE(v.find(" mash_edges="), std::string::npos) << v;
    }
    const auto cold = lines_with(log, " COLD ");
    ASSERT_EQ(cold.size(), 2u) << log;
    for (const std::string &c : cold) EXPECT_NE(c.find(" COLD idx=16 parts=ram "), std::string::npos) << c;
    EXPECT_TRUE(lines_with(log, "aborted").empty()) << log;
    EXPECT_TRUE(lines_with(log, "DIVERGE").empty()) << log;
    // A failed ASSERT returns earlier and leaves the folder with its log in place.
    fs::remove_all(dir);
}
