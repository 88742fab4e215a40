// ws_demo end to end: a spinning guest program through the runner with a
// game.toml that keeps widening on, at 16:9 squash and native-wide.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/command_output.h"

namespace {

namespace fs = std::filesystem;

TEST(WsDemo, WritesTheRunnerOutputsAndOneDecisionPerFrame)
{
    // Every frame: shown wide, E columns per side (native-wide only, from
    // the display width), the cull margin (E in native-wide, 53 at 16:9
    // squash, none when off).
    for (const char *mode : {"squash", "native", "off"}) {
        const std::string m = mode;
        SCOPED_TRACE(m);
        const fs::path dir = fs::path(KV_BINARY_DIR) / "ws_demo_test" / m;
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "game.toml") << "[game]\nname = \"spin\"\nexe = \"spin.exe\"\nload_address = "
                                            "\"80010000\"\ntext_size = \"1000\"\n[recompiler]\nseeds = \"s.txt\"\n"
                                            "[widescreen]\nfull_2d = true\n";
        const std::string cmd = std::string(KV_BINARY_DIR) + "/bin/ws_demo --exe " + KV_GUEST_SPIN +
                                " --game-toml '" + (dir / "game.toml").string() + "' --aspect 16:9 --mode " + m +
                                " --frames 12 --out '" + dir.string() + "' > '" + (dir / "log.txt").string() +
                                "' 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        EXPECT_TRUE(fs::exists(dir / "summary.json"));
        EXPECT_TRUE(fs::exists(dir / "display.png"));
        // The presented picture: 320 wide at 4:3, the 4:3 frame stretched to
        // 427 at 16:9 squash, 320 + 2E at native-wide.
        std::ifstream png(dir / "presented.png", std::ios::binary);
        unsigned char head[24] = {};
        ASSERT_TRUE(png.read(reinterpret_cast<char *>(head), sizeof head));
        const uint32_t png_w = (uint32_t)head[16] << 24 | (uint32_t)head[17] << 16 | (uint32_t)head[18] << 8 | head[19];
        EXPECT_EQ(png_w, m == "native" ? 426u : (m == "squash" ? 427u : 320u));
        std::ifstream in(dir / "ws_frames.csv");
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "frame,present_43,extra,margin");
        int rows = 0, last_extra = 0;
        while (std::getline(in, line)) {
            ++rows;
            unsigned long long frame = 0;
            int present = -1, extra = -1, margin = -1;
            ASSERT_EQ(std::sscanf(line.c_str(), "%llu,%d,%d,%d", &frame, &present, &extra, &margin), 4) << line;
            EXPECT_EQ(present, 0) << line;
            last_extra = extra;
            if (m == "native") {
                EXPECT_GT(extra, 0) << line;
                EXPECT_EQ(margin, extra) << line;
            } else {
                EXPECT_EQ(extra, 0) << line;
                EXPECT_EQ(margin, m == "squash" ? 53 : 0) << line;
            }
        }
        EXPECT_GE(rows, 1);
        // One debug snapshot a frame, each a JSON object of the frame's mode.
        const std::string out = command_output(
            "python3 -c \"import json,sys; L=[json.loads(l) for l in open(sys.argv[1])]; "
            "print(len(L), L[-1]['mode'], L[-1]['present_native_43'], L[-1]['nw_extra'])\" '" +
            (dir / "ws_debug.jsonl").string() + "'");
        const char *want_mode = m == "native" ? "2" : (m == "squash" ? "1" : "0");
        EXPECT_EQ(out, std::to_string(rows) + " " + want_mode + " 0 " + std::to_string(2 * last_extra));
    }
}

}  // namespace
