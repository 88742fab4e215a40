// ws_demo end to end: a spinning guest program through the runner with a
// game.toml that keeps widening on, at 16:9 squash and native-wide; HUD
// rectangles moved out and kept in shape; GTE-projected triangles beyond the
// console's range drawn into the wide margins by the OpenGL renderer.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command_output.h"
#include "tests/support/png_read.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return o.str();
}

// Runs ws_demo on exe at 16:9 in a fresh folder dir with a game.toml that
// keeps widening on (and the further [widescreen] keys), then the options;
// its output goes to dir/log.txt. The exit status.
int run_ws_demo(const fs::path &dir, const std::string &exe, const std::string &ws_keys, const std::string &options)
{
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "game.toml") << "[game]\nname = \"demo\"\nexe = \"demo.exe\"\nload_address = "
                                        "\"80010000\"\ntext_size = \"1000\"\n[recompiler]\nseeds = \"s.txt\"\n"
                                        "[widescreen]\nfull_2d = true\n"
                                     << ws_keys;
    const std::string cmd = std::string(KV_BINARY_DIR) + "/bin/ws_demo --exe " + exe + " --game-toml '" +
                            (dir / "game.toml").string() + "' --aspect 16:9 " + options + " --out '" + dir.string() +
                            "' > '" + (dir / "log.txt").string() + "' 2>&1";
    return std::system(cmd.c_str());
}

TEST(WsDemo, WritesTheRunnerOutputsAndOneDecisionPerFrame)
{
    // Every frame: shown wide, E columns per side (native-wide only, from
    // the display width), the cull margin (E in native-wide, 53 at 16:9
    // squash, none when off).
    for (const char *mode : {"squash", "native", "off"}) {
        const std::string m = mode;
        SCOPED_TRACE(m);
        const fs::path dir = fs::path(KV_BINARY_DIR) / "ws_demo_test" / m;
        ASSERT_EQ(run_ws_demo(dir, KV_GUEST_SPIN, "", "--mode " + m + " --frames 12"), 0) << file_text(dir / "log.txt");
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

// The first and last x of row y whose pixel passes is(r, g, b); -1, -1
// when none does.
template <class F> std::pair<int, int> span(const PngRgb &png, uint32_t y, F is)
{
    int lo = -1, hi = -1;
    for (uint32_t x = 0; x < png.width; ++x) {
        const uint8_t *p = png.at(x, y);
        if (is(p[0], p[1], p[2])) {
            if (lo < 0)
                lo = (int)x;
            hi = (int)x;
        }
    }
    return {lo, hi};
}

bool red(int r, int g, int b) { return r > 200 && g < 60 && b < 60; }
bool blue(int r, int g, int b) { return b > 200 && r < 60 && g < 60; }
bool white(int r, int g, int b) { return r > 200 && g > 200 && b > 200; }
bool green(int r, int g, int b) { return g > 150 && r < 60 && b < 60; }
bool backdrop(int r, int g, int b) { return b > 20 && b < 60 && r < 30 && g < 30; }

TEST(WsDemo, HudMovesOutNativeWideAndKeepsItsSizeSquashed)
{
    struct Case {
        const char *mode, *keys;
        int width;
    } cases[] = {
        {"off", "", 320},
        {"native", "nw_hud_corners = true\nnw_backdrop = true\n", 426},
        {"squash", "auto_ui_squash = true\n", 427},
    };
    std::pair<int, int> world_43{-1, -1};
    for (const Case &c : cases) {
        const std::string m = c.mode;
        SCOPED_TRACE(m);
        const fs::path dir = fs::path(KV_BINARY_DIR) / "ws_demo_hud" / m;
        ASSERT_EQ(run_ws_demo(dir, KV_GUEST_HUD, c.keys, "--mode " + m + " --frames 8"), 0) << file_text(dir / "log.txt");
        PngRgb png;
        ASSERT_TRUE(png_read_rgb((dir / "presented.png").string(), png));
        ASSERT_EQ(png.width, (uint32_t)c.width);
        const auto r = span(png, 8, red), b = span(png, 8, blue), w = span(png, 8, white);
        const auto world = span(png, 140, green), back = span(png, 200, backdrop);
        if (m == "off") {
            EXPECT_EQ(r, std::make_pair(4, 23));
            EXPECT_EQ(b, std::make_pair(150, 169));
            EXPECT_EQ(w, std::make_pair(296, 315));
            EXPECT_EQ(back, std::make_pair(0, 319));
            world_43 = world;
            EXPECT_GE(world.first, 140);
        } else if (m == "native") {
            // Corners 53 pixels further out, the centre element where it was
            // (53 + its 4:3 position), the backdrop across the wide width,
            // the world triangle unchanged.
            EXPECT_EQ(r, std::make_pair(4, 23));
            EXPECT_EQ(b, std::make_pair(203, 222));
            EXPECT_EQ(w, std::make_pair(402, 421));
            EXPECT_EQ(back.first, 0);
            EXPECT_EQ(back.second, 425);
            EXPECT_EQ(world, std::make_pair(world_43.first + 53, world_43.second + 53));
        } else {
            // The 4:3 size kept (20 pixels give or take the stretch), the
            // corners at their distance from the edges, the centre element
            // centred, the world triangle stretched about the centre.
            ASSERT_GE(r.first, 0);
            EXPECT_NEAR(r.second - r.first + 1, 20, 1);
            EXPECT_NEAR(r.first, 4, 1);
            EXPECT_NEAR(b.second - b.first + 1, 20, 1);
            EXPECT_NEAR(b.first + b.second, 426, 2);
            EXPECT_NEAR(w.second - w.first + 1, 20, 1);
            EXPECT_NEAR(w.second, 426 - 4, 2);
            EXPECT_NEAR(world.first + world.second, 426, 3);
        }
    }
}

// Rows of the projhud program (16:9 native-wide, 53 extra columns a side):
// the red flat triangle covers row 60 and the blue textured one row 170
// from one edge of the wide picture to the other. Both have x extents of
// 2047 as the GPU sees them: only the OpenGL renderer draws them, the flat
// one rescued with its precise x beyond the saturated -1024 and 1023, the
// textured one (whose apex y saturates too, so no rescue applies) through
// the projective path. The software renderer and OpenGL without
// projection correction draw neither.
TEST(WsDemo, ProjectedTrianglesBeyondTheRangeFillTheWideMarginsOnOpenGl)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    struct Case {
        const char *renderer, *correction;
        bool drawn;
    } cases[] = {
        {"opengl", "on", true},
        {"opengl", "off", false},
        {"software", "on", false},
    };
    for (const Case &c : cases) {
        const std::string name = std::string(c.renderer) + "_" + c.correction;
        SCOPED_TRACE(name);
        const fs::path dir = fs::path(KV_BINARY_DIR) / "ws_demo_projhud" / name;
        ASSERT_EQ(run_ws_demo(dir, KV_GUEST_PROJHUD, "",
                              std::string("--mode native --renderer ") + c.renderer + " --projection-correction " +
                                  c.correction + " --frames 6"),
                  0)
            << file_text(dir / "log.txt");
        PngRgb png;
        ASSERT_TRUE(png_read_rgb((dir / "presented.png").string(), png));
        ASSERT_EQ(png.width, 426u);
        const auto r = span(png, 60, red), b = span(png, 170, blue);
        if (c.drawn) {
            EXPECT_EQ(r, std::make_pair(0, 425));
            EXPECT_EQ(b, std::make_pair(0, 425));
            // Both outer vertices of the flat triangle took their precise x
            // in every frame, and the triangle counted as rescued.
            const std::string log = file_text(dir / "log.txt");
            unsigned long long moved = 0, rescued = 0;
            const size_t at = log.find("ws_demo: projection vertices ");
            ASSERT_NE(at, std::string::npos) << log;
            ASSERT_EQ(std::sscanf(log.c_str() + at, "ws_demo: projection vertices %llu, oversize triangles %llu",
                                  &moved, &rescued),
                      2);
            EXPECT_GE(moved, 2u * 4u);
            EXPECT_GE(rescued, 4u);
        } else {
            EXPECT_EQ(r, std::make_pair(-1, -1));
            EXPECT_EQ(b, std::make_pair(-1, -1));
        }
    }
}

// The native-wide OpenGL run of projhud without projection correction,
// started 48 times, 8 at a time, so that the runs load the machine for one
// another (the OpenGL driver's threads, the runner's heartbeat and signal
// threads, eight processes on the cores): every run ends by itself with
// status 0 and writes its picture. Each run has 240 s before `timeout`
// ends it, so that a run that hangs fails the test instead of holding it.
TEST(WsDemo, NativeWideOpenGlRunsEndCleanlyUnderParallelLoad)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    constexpr int kRuns = 48, kParallel = 8;
    const fs::path root = fs::path(KV_BINARY_DIR) / "ws_demo_stress";
    fs::remove_all(root);
    std::vector<int> status(kRuns, -1);
    std::vector<pid_t> pids(kRuns, -1);
    const auto start = [&](int i) {
        const fs::path dir = root / std::to_string(i);
        fs::create_directories(dir);
        std::ofstream(dir / "game.toml") << "[game]\nname = \"demo\"\nexe = \"demo.exe\"\nload_address = "
                                            "\"80010000\"\ntext_size = \"1000\"\n[recompiler]\nseeds = \"s.txt\"\n"
                                            "[widescreen]\nfull_2d = true\n";
        const std::string cmd = "cd '" + dir.string() + "' && exec timeout -k 10 240 " + KV_BINARY_DIR +
                                "/bin/ws_demo --exe " + KV_GUEST_PROJHUD + " --game-toml game.toml --aspect 16:9 "
                                "--mode native --renderer opengl --projection-correction off --frames 6 --out . "
                                "> log.txt 2>&1";
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
            _exit(127);
        }
        pids[i] = pid;
    };
    int next = 0, running = 0;
    while (next < kRuns || running > 0) {
        while (next < kRuns && running < kParallel) {
            start(next++);
            ++running;
        }
        int st = 0;
        const pid_t done = waitpid(-1, &st, 0);
        ASSERT_GT(done, 0);
        for (int i = 0; i < kRuns; ++i)
            if (pids[i] == done) {
                status[i] = st;
                pids[i] = -1;
                --running;
            }
    }
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE(i);
        const fs::path dir = root / std::to_string(i);
        EXPECT_TRUE(WIFEXITED(status[i]) && WEXITSTATUS(status[i]) == 0)
            << "status " << status[i] << " (124: hung)\n" << file_text(dir / "log.txt");
        EXPECT_TRUE(fs::exists(dir / "presented.png")) << file_text(dir / "log.txt");
    }
}

}  // namespace
