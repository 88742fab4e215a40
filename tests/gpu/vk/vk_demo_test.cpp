// The demo disc recorded by psxrun --record-gpu and drawn by all three
// renderers: gl_render_demo replays the one command stream through the
// software rasteriser, OpenGL (llvmpipe) and Vulkan (lavapipe) and writes
// VRAM pictures. Fills, uploads and the background match word for word;
// the gouraud-textured cube is counted (the GPU steps its texels in floats).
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
    static const std::string dir = kBin + "/vk_demo_" + std::to_string(getpid());
    static const bool cleanup = std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(out_dir(), ec);
    }) == 0;
    (void)cleanup;
    return dir;
}

// VRAM of the last of 150 demo frames as 15-bit words, from the renderer's
// picture (5-bit channels widened by the tool).
std::vector<uint16_t> demo_vram(const char* renderer, int scale) {
    const std::string rec = out_dir() + "/demo.gpurec";
    std::string so, se;
    if (!std::filesystem::exists(rec)) {
        const int rc = platform_process_run({kBin + "/bin/psxrun", "--disc", kBin + "/demo/demo.cue", "--frames", "150",
                                             "--out", out_dir(), "--record-gpu", rec},
                                            nullptr, &so, &se);
        EXPECT_EQ(rc, 0) << se;
    }
    const std::string dir = out_dir() + "/" + renderer + std::to_string(scale);
    const int rc = platform_process_run({kBin + "/bin/gl_render_demo", "--in", rec, "--renderer", renderer, "--scale",
                                         std::to_string(scale), "--out", dir},
                                        nullptr, &so, &se);
    EXPECT_EQ(rc, 0) << renderer << ": " << se;
    PngRgb png;
    if (!png_read_rgb(dir + "/vram_f000150.png", png) || png.width != 1024 || png.height != 512) return {};
    std::vector<uint16_t> v(1024 * 512);
    for (uint32_t y = 0; y < 512; y++)
        for (uint32_t x = 0; x < 1024; x++) {
            const uint8_t* p = png.at(x, y);
            v[y * 1024 + x] = (uint16_t)((p[0] >> 3) | (p[1] >> 3) << 5 | (p[2] >> 3) << 10);
        }
    return v;
}

TEST(VkDemo, ThreeRenderersDrawOneCommandStream) {
    REQUIRE_VK();
    // The tools' SDL video driver keeps a D-Bus connection for its life.
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
    const auto sw = demo_vram("software", 1);
    const auto gl = demo_vram("opengl", 1);
    const auto vk = demo_vram("vulkan", 1);
    ASSERT_EQ(sw.size(), 1024u * 512u);
    ASSERT_EQ(gl.size(), sw.size());
    ASSERT_EQ(vk.size(), sw.size());
    for (const auto* gpu : {&gl, &vk}) {
        const char* name = gpu == &gl ? "opengl" : "vulkan";
        int cube = 0, far = 0;
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 1024; ++x) {
                const uint16_t a = sw[y * 1024 + x], b = (*gpu)[y * 1024 + x];
                if (y >= 240 || x >= 640) {
                    ASSERT_EQ(a, b) << name << " at " << x << "," << y;  // fills, texture, background
                    continue;
                }
                if (a == b) continue;
                ++cube;
                int m = 0;
                for (int sh : {0, 5, 10}) m = std::max(m, std::abs(((a >> sh) & 31) - ((b >> sh) & 31)));
                far += m > 1;
            }
        std::printf("demo, %s: %d words of the cube differ from the software rasteriser (%d by more than one "
                    "step)\n",
                    name, cube, far);
        EXPECT_LT(far, 320 * 240 / 8) << name;
    }
    // Scale 2 packs back to the same 1x VRAM.
    EXPECT_EQ(demo_vram("vulkan", 2), vk);
}

}  // namespace
