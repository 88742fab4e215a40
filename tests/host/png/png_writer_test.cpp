// The PNG writer checked from outside: its block layout and checksums by
// Python's zlib and binascii, its pixels by libpng; the screenshot mailbox.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/frontend_state.h"
#include "host/png_writer.h"
#include "host/present_shot.h"
#include "tests/support/png_read.h"

namespace fs = std::filesystem;

namespace {

fs::path out_dir()
{
    const fs::path d = fs::path(KV_BINARY_DIR) / "png_writer_test";
    fs::create_directories(d);
    return d;
}

bool write(const fs::path &p, const std::vector<uint8_t> &rgb, uint32_t w, uint32_t h)
{
    FILE *f = std::fopen(p.c_str(), "wb");
    if (!f)
        return false;
    const int ok = png_write_channels(f, rgb.data(), w, h);
    return std::fclose(f) == 0 && ok == 1;
}

std::string python_layout(const fs::path &p)
{
    const std::string cmd = "python3 " + std::string(KV_SOURCE_DIR) + "/tests/host/png/png_check.py " + p.string();
    FILE *pipe = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (pipe && std::fgets(buf, sizeof buf, pipe))
        out += buf;
    const int st = pipe ? pclose(pipe) : -1;
    return st == 0 ? out : "exit " + std::to_string(st) + ": " + out;
}

std::vector<uint8_t> random_rgb(uint32_t w, uint32_t h, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> v((size_t)w * h * 3);
    for (auto &b : v)
        b = (uint8_t)gen();
    return v;
}

}  // namespace

TEST(PngWriter, LayoutAndChecksumsAsPythonReadsThem)
{
    const struct {
        uint32_t w, h;
        const char *layout;
    } cases[] = {
        // S = 4: one final stored block; IDAT = 2 + 5 + 4 + 4 bytes.
        {1, 1, "ihdr=1,1,8,2,0,0,0 idat=15 blocks=4 final=1\n"},
        // 240 rows of 961 bytes = 230,640: three full blocks and 34,035.
        {320, 240, "ihdr=320,240,8,2,0,0,0 idat=230666 blocks=65535,65535,65535,34035 final=1\n"},
        // Exactly one full block (S = 65,535 = 15 rows of 4,369 bytes).
        {1456, 15, "ihdr=1456,15,8,2,0,0,0 idat=65546 blocks=65535 final=1\n"},
        // Large enough that the Adler sums need many reductions.
        {1024, 512, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const fs::path p = out_dir() / ("layout_" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
        const std::vector<uint8_t> rgb(c.w == 1 ? std::vector<uint8_t>{0xFF, 0xFF, 0xFF} : random_rgb(c.w, c.h, c.w));
        ASSERT_TRUE(write(p, rgb, c.w, c.h));
        const std::string got = python_layout(p);
        if (c.layout)
            EXPECT_EQ(got, c.layout);
        else
            EXPECT_EQ(got.rfind("ihdr=", 0), 0u) << got;
    }
}

TEST(PngWriter, LibpngReproducesTheImageExactly)
{
    for (const auto &[w, h] : {std::pair<uint32_t, uint32_t>{320, 240}, {1, 1}, {7, 3}, {640, 480}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::vector<uint8_t> rgb = random_rgb(w, h, 1234 + w);
        const fs::path p = out_dir() / "random.png";
        ASSERT_TRUE(write(p, rgb, w, h));
        PngRgb png;
        ASSERT_TRUE(png_read_rgb(p, png));
        EXPECT_EQ(png.width, w);
        EXPECT_EQ(png.height, h);
        EXPECT_TRUE(png.rgb == rgb);
    }
}

TEST(PngWriter, AFileInErrorReportsFailure)
{
    // A stream opened for reading cannot take the bytes.
    const fs::path p = out_dir() / "readonly.png";
    { FILE *f = std::fopen(p.c_str(), "wb"); std::fclose(f); }
    FILE *f = std::fopen(p.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> rgb(12, 7);
    EXPECT_EQ(png_write_channels(f, rgb.data(), 2, 2), 0);
    std::fclose(f);
}

TEST(ScreenshotMailbox, RequestTakeAndCompletion)
{
    g_headless = 0;
    g_vk_active = false;
    char buf[512];
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);  // nothing waits
    EXPECT_EQ(present_shot_request(nullptr), 0);
    EXPECT_EQ(present_shot_request(""), 0);

    // A newer request replaces a waiting one; a take empties the slot.
    EXPECT_EQ(present_shot_request("first.png"), 1);
    EXPECT_EQ(present_shot_request("second.png"), 1);
    EXPECT_EQ(present_shot_take(nullptr, 10), 0);
    EXPECT_EQ(present_shot_take(buf, 0), 0);
    ASSERT_EQ(present_shot_take(buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "second.png");
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);

    // A 600-character path is kept as its first 511; a small buffer cuts.
    const std::string long_path(600, 'p');
    ASSERT_EQ(present_shot_request(long_path.c_str()), 1);
    ASSERT_EQ(present_shot_take(buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), long_path.substr(0, 511));
    ASSERT_EQ(present_shot_request("abcdef"), 1);
    char small[4];
    ASSERT_EQ(present_shot_take(small, sizeof small), 1);
    EXPECT_STREQ(small, "abc");

    const uint32_t seq = present_shot_seq();
    present_shot_done(5);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    present_shot_done(0);
    EXPECT_EQ(present_shot_seq(), seq + 2);
    EXPECT_EQ(present_shot_ok(), 0);

    // Nobody would take it headless or under Vulkan.
    g_headless = 1;
    EXPECT_EQ(present_shot_request("x.png"), 0);
    g_headless = 0;
    g_vk_active = true;
    EXPECT_EQ(present_shot_request("x.png"), 0);
    g_vk_active = false;
    EXPECT_EQ(present_shot_take(buf, sizeof buf), 0);
}
