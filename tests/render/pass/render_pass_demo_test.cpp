// render_pass_demo under Xvfb: a guest square moved per frame, blending in
// hold mode at 120 from 60 with planned passes moving the square to its
// in-between position through a motion set. The dumped generations hold
// in-between positions and the counters show passes without faults.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, long long> read_stats(const fs::path &path) {
    std::map<std::string, long long> m;
    std::ifstream in(path);
    std::string key;
    long long v = 0;
    while (in >> key >> v) m[key] = v;
    return m;
}

// The leftmost yellow column of a row of the picture, -1 when none.
int square_left(const fs::path &png, int row) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, png.c_str())) return -2;
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) return -2;
    if (row < 0 || row >= (int)img.height) return -2;
    for (uint32_t x = 0; x < img.width; ++x) {
        const uint8_t *p = rgb.data() + ((size_t)row * img.width + x) * 3;
        if (p[0] > 200 && p[1] > 200 && p[2] < 100) return (int)x;
    }
    return -1;
}

TEST(RenderPassDemo, InBetweenPositionsWithoutFaults) {
    XvfbServer xvfb;
    if (!xvfb.ok()) GTEST_SKIP() << "no X server";
    const fs::path dir = fs::path(KV_BINARY_DIR) / "render_pass_demo_test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string cmd = std::string(KV_BINARY_DIR) + "/bin/render_pass_demo --frames 16 --scale 2 --out '" +
                            dir.string() + "' > '" + (dir / "log.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    auto s = read_stats(dir / "stats.txt");
    EXPECT_EQ(s["frames"], 16);
    EXPECT_GE(s["passes"], 1);
    EXPECT_EQ(s["pass_draws"], s["passes"]);
    for (const char *fault : {"aborted", "watchdog", "vram_leaks", "device_reads", "verify_mismatch", "disabled",
                              "leaks", "begin_refused"})
        EXPECT_EQ(s[fault], 0) << fault;
    EXPECT_GE(s["promotions"], 1);

    // A promoted generation starts with a guest frame's picture, the square
    // at 16 + 8 k; each later frame shows it p of a frame further on (the
    // first generation has no earlier frame to move from).
    const int S = 2, row = (104 + 16) * S;
    std::map<unsigned, std::map<unsigned, std::pair<unsigned, int>>> gens;  // gen -> frame -> (phase, x)
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        unsigned gen = 0, frame = 0, phase = 0;
        if (std::sscanf(name.c_str(), "g%3u_%2u_a%5u.png", &gen, &frame, &phase) != 3) continue;
        const int left = square_left(e.path(), row);
        ASSERT_GE(left, 0) << name;
        gens[gen][frame] = {phase, left / S};
    }
    int guest_frames = 0, in_between = 0;
    for (const auto &[gen, frames] : gens) {
        if (gen == 0 || !frames.count(0)) continue;
        const int x0 = frames.at(0).second;
        EXPECT_EQ((x0 - 16) % 8, 0) << gen;
        ++guest_frames;
        for (const auto &[frame, pf] : frames) {
            if (frame == 0) continue;
            EXPECT_GT(pf.first, 0u);
            EXPECT_EQ(pf.second, x0 + (int)std::lround(8.0 * pf.first / 65536.0)) << gen << " " << frame;
            if ((pf.second - 16) % 8 != 0) ++in_between;
        }
    }
    EXPECT_GE(guest_frames, 1);
    EXPECT_GE(in_between, 1);
}

}  // namespace
