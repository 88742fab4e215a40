// The shadecheck guest program (tests/guest/shadecheck) recorded by psxrun
// --record-gpu and replayed by gl_render_demo through the software
// rasteriser, OpenGL (llvmpipe) and Vulkan (lavapipe): untextured shaded
// primitives take the command's 24-bit colours (dithered at 8 bits when the
// drawing mode asks), and a gouraud triangle of saturated colours is the
// rasteriser's word for word at scales 1, 2 and 4.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/gpu/vk/vk_script.h"
#include "tests/support/png_read.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new VkEnv);

const std::string kBin = KV_BINARY_DIR;

const std::string& out_dir() {
    static const std::string dir = kBin + "/vk_shade_" + std::to_string(getpid());
    static const bool cleanup = std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(out_dir(), ec);
    }) == 0;
    (void)cleanup;
    return dir;
}

// VRAM after the program's drawing as 15-bit words, from the renderer's
// last picture (5-bit channels widened by the tool); empty on a failure.
std::vector<uint16_t> vram_of(const std::string& renderer, int scale) {
    const std::string rec = out_dir() + "/shadecheck.gpurec";
    std::string so, se;
    if (!std::filesystem::exists(rec)) {
        const int rc = platform_process_run({kBin + "/bin/psxrun", "--exe", kBin + "/guest/shadecheck/shadecheck.exe",
                                             "--frames", "3", "--out", out_dir(), "--record-gpu", rec},
                                            nullptr, &so, &se);
        EXPECT_EQ(rc, 0) << se;
    }
    const std::string dir = out_dir() + "/" + renderer + std::to_string(scale);
    const int rc = platform_process_run({kBin + "/bin/gl_render_demo", "--in", rec, "--renderer", renderer, "--scale",
                                         std::to_string(scale), "--out", dir},
                                        nullptr, &so, &se);
    EXPECT_EQ(rc, 0) << renderer << ": " << se;
    std::string png_path;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ".png" && e.path().string() > png_path) png_path = e.path().string();
    PngRgb png;
    if (png_path.empty() || !png_read_rgb(png_path, png) || png.width != 1024 || png.height != 512) return {};
    std::vector<uint16_t> v(1024 * 512);
    for (uint32_t y = 0; y < 512; y++)
        for (uint32_t x = 0; x < 1024; x++) {
            const uint8_t* p = png.at(x, y);
            v[y * 1024 + x] = (uint16_t)((p[0] >> 3) | (p[1] >> 3) << 5 | (p[2] >> 3) << 10);
        }
    return v;
}

const std::vector<uint16_t>& picture(const std::string& renderer, int scale) {
    static std::vector<uint16_t> cache[3][5];
    const int r = renderer == "software" ? 0 : renderer == "opengl" ? 1 : 2;
    std::vector<uint16_t>& v = cache[r][scale];
    if (v.empty()) v = vram_of(renderer, scale);
    return v;
}

constexpr uint16_t kOne = 1 | 1 << 5 | 1 << 10;  // 5-bit 1 in every channel

TEST(ShadeCheck, DitheredShadingTakesTheCommandColours) {
    REQUIRE_VK();
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);  // the tools' SDL keeps a D-Bus connection
    for (const char* r : {"software", "opengl", "vulkan"}) {
        SCOPED_TRACE(r);
        const std::vector<uint16_t>& v = picture(r, 1);
        ASSERT_EQ(v.size(), 1024u * 512u);
        // Triangle and quad: every drawn pixel is 1 in every channel, on
        // every row of the matrix.
        int drawn = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x) {
                const uint16_t p = v[y * 1024 + x];
                if (!p) continue;
                ++drawn;
                ASSERT_EQ(p, kOne) << "at " << x << "," << y;
            }
        EXPECT_GT(drawn, 64 * 64 + 1900);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(v[y * 1024 + x], kOne) << "triangle " << x << "," << y;
                EXPECT_EQ(v[y * 1024 + 64 + x], kOne) << "quad " << x << "," << y;
            }
        // The line and the polyline's first segment: 0x07 at x = 0, then
        // 0x08 and up.
        for (int row : {80, 90}) {
            EXPECT_EQ(v[row * 1024 + 0], 0) << "row " << row;
            for (int x = 1; x <= 8; ++x) EXPECT_EQ(v[row * 1024 + x], kOne) << "row " << row << " x " << x;
        }
        EXPECT_EQ(v[92 * 1024 + 8], kOne);
    }
}

TEST(ShadeCheck, SaturatedGouraudTriangleEqualsTheRasteriserAtEveryScale) {
    REQUIRE_VK();
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
    const std::vector<uint16_t>& sw = picture("software", 1);
    ASSERT_EQ(sw.size(), 1024u * 512u);
    int drawn = 0;
    for (int y = 210; y < 340; ++y)
        for (int x = 700; x < 840; ++x) drawn += sw[y * 1024 + x] != 0;
    EXPECT_GT(drawn, 4000);
    for (const char* r : {"opengl", "vulkan"})
        for (int scale : {1, 2, 4}) {
            SCOPED_TRACE(::testing::Message() << r << " at scale " << scale);
            const std::vector<uint16_t>& v = picture(r, scale);
            ASSERT_EQ(v.size(), sw.size());
            int differ = 0, fx = -1, fy = -1;
            for (int y = 210; y < 340; ++y)
                for (int x = 700; x < 840; ++x)
                    if (v[y * 1024 + x] != sw[y * 1024 + x] && differ++ == 0) fx = x, fy = y;
            EXPECT_EQ(differ, 0) << "first at " << fx << "," << fy;
        }
}

}  // namespace
