// The demo disc recorded by psxrun --record-gpu and drawn by all three
// renderers: gl_render_demo replays the one command stream through the
// software rasteriser, OpenGL (llvmpipe) and Vulkan (lavapipe) and writes
// VRAM pictures, word for word, Vulkan's at scale 2 too. A recording of
// mirrored textured triangles is replayed the same way at scales 1, 2 and 4,
// and its scaled pictures are compared at scales 2 and 4.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/gpu/vk/vk_corpus.h"
#include "tests/support/png_read.h"
#include "tools/psxrun/gpu_record.h"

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

// Recording rec replayed by gl_render_demo into its own folder, which it
// returns; with `scaled` the tool writes the scaled pictures too.
std::string replay(const std::string& rec, const std::string& name, const char* renderer, int scale,
                   bool scaled = false) {
    std::string so, se;
    const std::string dir = out_dir() + "/" + name + "_" + renderer + std::to_string(scale);
    const int rc = platform_process_run({kBin + "/bin/gl_render_demo", "--in", rec, "--renderer", renderer, "--scale",
                                         std::to_string(scale), "--scaled", scaled ? "1" : "0", "--out", dir},
                                        nullptr, &so, &se);
    EXPECT_EQ(rc, 0) << renderer << ": " << se;
    return dir;
}

// Picture `kind` of a replay at the end of frame `frame` ("vram", 1024 x
// 512, or "scaled", 1024 x 512 times `scale`), as 15-bit words from its
// 5-bit channels widened by the tool; empty when it is not there.
std::vector<uint16_t> picture(const std::string& dir, int frame, const char* kind = "vram", int scale = 1) {
    char file[40];
    std::snprintf(file, sizeof file, "/%s_f%06d.png", kind, frame);
    const uint32_t w = 1024 * (uint32_t)scale, h = 512 * (uint32_t)scale;
    PngRgb png;
    if (!png_read_rgb(dir + file, png) || png.width != w || png.height != h) return {};
    std::vector<uint16_t> v((size_t)w * h);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const uint8_t* p = png.at(x, y);
            v[(size_t)y * w + x] = (uint16_t)((p[0] >> 3) | (p[1] >> 3) << 5 | (p[2] >> 3) << 10);
        }
    return v;
}

// VRAM of the last of 150 demo frames.
std::vector<uint16_t> demo_vram(const char* renderer, int scale) {
    const std::string rec = out_dir() + "/demo.gpurec";
    if (!std::filesystem::exists(rec)) {
        std::string so, se;
        const int rc = platform_process_run({kBin + "/bin/psxrun", "--disc", kBin + "/demo/demo.cue", "--frames", "150",
                                             "--out", out_dir(), "--record-gpu", rec},
                                            nullptr, &so, &se);
        EXPECT_EQ(rc, 0) << se;
    }
    return picture(replay(rec, "demo", renderer, scale), 150);
}

// The words of the cube (the top-left 640 x 240) in which picture b differs
// from a, and of those the ones off by more than one 5-bit step; the rest of
// VRAM (fills, texture, background) must be equal word for word.
struct CubeDiff {
    int cube = 0, far = 0;
};
CubeDiff cube_diff(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, const char* name) {
    CubeDiff d;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const uint16_t p = a[y * 1024 + x], q = b[y * 1024 + x];
            if (y >= 240 || x >= 640) {
                EXPECT_EQ(p, q) << name << " at " << x << "," << y;
                if (p != q) return d;
                continue;
            }
            if (p == q) continue;
            ++d.cube;
            int m = 0;
            for (int sh : {0, 5, 10}) m = std::max(m, std::abs(((p >> sh) & 31) - ((q >> sh) & 31)));
            d.far += m > 1;
        }
    return d;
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
        const CubeDiff d = cube_diff(sw, *gpu, name);
        std::printf("demo, %s: %d words of the cube differ from the software rasteriser (%d by more than one "
                    "step)\n",
                    name, d.cube, d.far);
        // Both shade and texture the cube from the exact planes, as the
        // rasteriser does.
        EXPECT_EQ(d.cube, 0) << name;
    }
    // At scale 2 what is read back (each pixel's top-left sub-pixel) takes
    // the exact planes too.
    const auto vk2 = demo_vram("vulkan", 2);
    ASSERT_EQ(vk2.size(), sw.size());
    const CubeDiff d2 = cube_diff(vk, vk2, "vulkan at scale 2");
    std::printf("demo, vulkan at scale 2: %d words of the cube differ from scale 1 (%d by more than one step)\n",
                d2.cube, d2.far);
    EXPECT_EQ(d2.cube, 0);
}

// Textured triangles whose coordinates run backwards along a screen axis,
// as one recorded frame replayed by gl_render_demo: what OpenGL and Vulkan
// read back at scales 1, 2 and 4 is the software rasteriser's picture, and
// every sub-pixel of the scaled pictures they present from at scales 2 and
// 4 holds the texel the software rasteriser's picture at that scale holds
// (what is read back is each pixel's top-left sub-pixel alone).
TEST(VkDemo, MirroredTrianglesReplayAsTheRasteriserDrawsThemAtEveryScale) {
    REQUIRE_VK();
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
    std::filesystem::create_directories(out_dir());
    const std::string rec = out_dir() + "/mirrored.gpurec";
    std::vector<uint32_t> words;
    auto put = [&words](uint32_t tag, uint32_t value) {
        words.push_back(tag);
        words.push_back(value);
    };
    for (uint32_t w : {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u}) put(gpu_record::kGp0, w);
    for (const GpuWord& w : mirrored_script()) put(w.port ? gpu_record::kGp1 : gpu_record::kGp0, w.word);
    put(gpu_record::kFrameEnd, 1);
    FILE* f = std::fopen(rec.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(gpu_record::kMagic, 1, 8, f), 8u);
    ASSERT_EQ(std::fwrite(words.data(), 4, words.size(), f), words.size());  // little-endian host
    ASSERT_EQ(std::fclose(f), 0);
    const auto sw = picture(replay(rec, "mirrored", "software", 1), 1);
    ASSERT_EQ(sw.size(), 1024u * 512u);
    for (int scale : {1, 2, 4}) {
        const auto sws = picture(replay(rec, "mirrored", "software", scale, true), 1, "scaled", scale);
        ASSERT_EQ(sws.size(), sw.size() * scale * scale);
        for (const char* renderer : {"opengl", "vulkan"}) {
            const std::string dir = replay(rec, "mirrored", renderer, scale, true);
            const auto gpu = picture(dir, 1), gpus = picture(dir, 1, "scaled", scale);
            ASSERT_EQ(gpu.size(), sw.size()) << renderer;
            ASSERT_EQ(gpus.size(), sws.size()) << renderer;
            int differ = 0;
            for (size_t i = 0; i < sw.size(); ++i) differ += sw[i] != gpu[i];
            EXPECT_EQ(differ, 0) << renderer << " at scale " << scale << ", read back";
            // The shaded copies of the first triangle (x 510 to 630) take
            // their colours from float varyings below the top-left
            // sub-pixel, a step apart at most; every other sub-pixel holds
            // the rasteriser's texel.
            int off = 0, shaded = 0;
            const size_t w = 1024 * (size_t)scale;
            for (size_t i = 0; i < sws.size(); ++i) {
                if (sws[i] == gpus[i]) continue;
                int m = 0;
                for (int sh : {0, 5, 10}) m = std::max(m, std::abs(((sws[i] >> sh) & 31) - ((gpus[i] >> sh) & 31)));
                const size_t x = i % w / (size_t)scale;
                if (m == 1 && x >= 510 && x <= 630)
                    ++shaded;
                else if (off++ == 0)
                    ADD_FAILURE() << renderer << " at scale " << scale << ": the first wrong sub-pixel is (" << i % w
                                  << ", " << i / w << ")";
            }
            std::printf("mirrored, %s at scale %d: %d sub-pixels of the shaded triangles a step apart\n", renderer,
                        scale, shaded);
            EXPECT_EQ(off, 0) << renderer << " at scale " << scale << ", scaled picture";
        }
    }
}

}  // namespace
