// The renderers agreeing on the rastcorpus guest program (tests/guest/
// rastcorpus): psxrun records its GP0 stream once, and the recording is
// replayed through the software rasteriser, OpenGL on llvmpipe and Vulkan
// on lavapipe at scale 1, and through both hardware renderers at scales 2
// and 4. The program marks where each class's drawing begins and ends; a
// class's picture is the VRAM read back at its end marker, and its share of
// equal pixels is counted over the pixels its drawing changed in either
// picture (whole 16-bit words, mask bit included).
//
// Fills, flat shading, sprites, copies (those that wrap at the VRAM edges
// too, with an upload and a read-out over the corner), textured quads
// (stretched, squeezed, mirrored, scaled) and the turned textured
// triangles, untextured gouraud shading, semi-transparency, the mask bits,
// modulation, both dithered classes, the drawing offscreen and the dithered
// plasma are equal word for word at every scale. Lines keep a named
// tolerance of 1% for the rounding of shaded line colours at scales 2 and
// 4 on Vulkan.
//
// The two dithered classes (shaded, and modulated textures, each with flat
// or raw pieces that must stay undithered) hold every renderer to the
// console's 4x4 ordered dither by VRAM pixel: at scales 2 and 4 every
// sub-pixel of a native pixel takes that pixel's offset, so what is read
// back equals scale 1.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/gpu/vk/gl_window_env.h"
#include "tools/psxrun/gpu_record.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_vk_env = ::testing::AddGlobalTestEnvironment(new VkEnv);
::testing::Environment* const s_gl_env = ::testing::AddGlobalTestEnvironment(new GlWindowEnv);

constexpr int kClasses = 17;
constexpr uint32_t kBeginMarker = 0x00C0DF00u, kEndMarker = 0x00C0DE00u;

const std::string kBin = KV_BINARY_DIR;

// The program's recording, made once per test program in its own folder.
const std::vector<gpu_record::Record>& recording() {
    static std::vector<gpu_record::Record> recs;
    static bool done = false;
    if (!done) {
        done = true;
        const std::string dir = kBin + "/vk_agree_rec_" + std::to_string(getpid());
        std::string so, se;
        const int rc = platform_process_run({kBin + "/bin/psxrun", "--exe", kBin + "/guest/rastcorpus/rastcorpus.exe",
                                             "--frames", "4", "--out", dir, "--record-gpu", dir + "/corpus.gpurec"},
                                            nullptr, &so, &se);
        EXPECT_EQ(rc, 0) << se;
        std::string err;
        EXPECT_TRUE(gpu_record::load(dir + "/corpus.gpurec", &recs, &err)) << err;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return recs;
}

// Each class's VRAM where its drawing ends, and (software only) where it
// begins.
struct Pictures {
    std::vector<uint16_t> begin[kClasses + 1], end[kClasses + 1];
    bool ok = false;
};

enum Renderer { kSoftware, kOpenGL, kVulkan };

Pictures replay(Renderer r, int scale) {
    Pictures p;
    if (r == kSoftware) {
        software_power_on();
    } else if (!(r == kOpenGL ? gl_power_on(scale) : vk_power_on(scale))) {
        return p;
    }
    for (const gpu_record::Record& rec : recording()) {
        if (rec.tag == gpu_record::kGp1) gpu_write_gp1(rec.value);
        if (rec.tag != gpu_record::kGp0) continue;
        gpu_write_gp0(rec.value);
        const uint32_t kind = rec.value & 0xFFFFFF00u, n = rec.value & 0xFF;
        if ((kind != kBeginMarker && kind != kEndMarker) || n < 1 || n > kClasses) continue;
        if (kind == kBeginMarker) {
            // Where a class's drawing begins, only the software picture is
            // kept: set-up is fills and uploads, which every renderer
            // stores alike (the fills class holds them to that).
            if (r == kSoftware) p.begin[n] = vram_copy();
            continue;
        }
        if (r == kOpenGL) gl_renderer_sync_cpu();
        if (r == kVulkan) vk_renderer_sync_cpu();
        p.end[n] = vram_copy();
    }
    p.ok = true;
    for (int n = 1; n <= kClasses; ++n)
        p.ok = p.ok && p.end[n].size() == 1024 * 512 && (r != kSoftware || p.begin[n].size() == 1024 * 512);
    return p;
}

struct Share {
    int equal = 0, changed = 0, first = -1;
    double percent() const { return changed ? 100.0 * equal / changed : 100.0; }
};

// Over the pixels that the class's drawing changed (from the software
// picture where it begins) in either picture.
Share share(const std::vector<uint16_t>& begin, const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    Share s;
    for (int i = 0; i < 1024 * 512; ++i) {
        if (a[i] == begin[i] && b[i] == begin[i]) continue;
        ++s.changed;
        if (a[i] == b[i])
            ++s.equal;
        else if (s.first < 0)
            s.first = i;
    }
    return s;
}

struct Case {
    const char* name;
    int id;          // the program's class number
    double minimum;  // per cent of equal pixels, against the software picture and against scale 1
    const char* tolerance;
    // Where set, the floor for OpenGL and Vulkan at scale 1 and for OpenGL at
    // scales 2 and 4 (Vulkan's scaled pictures take minimum).
    double minimum_gl = 0, minimum_vk = 0, minimum_scaled_gl = 0;
};

// Lines: both hardware renderers step each line the way the console (and
// the software rasteriser) does and are held to every pixel; OpenGL draws
// the steps as rectangles of whole pixels, Vulkan keeps the stepped pixels
// of a parallelogram around each line in its fragment stage, and both are
// held to every pixel at scales 2 and 4 too. Triangles on the console's
// integer vertices take their colours and texture coordinates from the
// rasteriser's exact planes on both, at every fragment at scale 1 and at
// the top-left sub-pixel of each console pixel (what is read back) above.
const Case kCases[] = {
    {"fills", 1, 100.0, nullptr},
    {"flat", 2, 100.0, nullptr},
    {"gouraud", 3, 100.0, nullptr},
    {"lines", 4, 99.0, "edge rounding of shaded line colours", 100.0, 100.0, 100.0},
    {"textures", 5, 100.0, nullptr},
    {"semi", 6, 100.0, nullptr},
    {"mask", 7, 100.0, nullptr},
    {"copies", 8, 100.0, nullptr},
    {"modulated", 9, 100.0, nullptr},
    {"sprites", 10, 100.0, nullptr},
    {"dithered", 11, 100.0, nullptr},
    {"dithered_modulated", 12, 100.0, nullptr},
    {"wrapping", 13, 100.0, nullptr},
    {"offscreen", 14, 100.0, nullptr},
    {"skyline", 15, 100.0, nullptr},
    {"scaled_sprites", 16, 100.0, nullptr},
    {"plasma", 17, 100.0, nullptr},
};

// Software, OpenGL and Vulkan pictures at scale 1, then OpenGL and Vulkan
// at scales 2 and 4, replayed once for all the tests below.
struct All {
    Pictures sw, gl[3], vk[3];
};
const All& all() {
    static All a;
    static bool done = false;
    if (!done) {
        done = true;
        a.sw = replay(kSoftware, 1);
        for (int k = 0; k < 3; ++k) {
            a.gl[k] = replay(kOpenGL, 1 << k);
            a.vk[k] = replay(kVulkan, 1 << k);
        }
        vk_power_off();
    }
    return a;
}

std::string where(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, const Share& s) {
    if (s.first < 0) return "";
    char buf[96];
    std::snprintf(buf, sizeof buf, "first at (%d, %d): %04X vs %04X", s.first % 1024, s.first / 1024,
                  a[(size_t)s.first], b[(size_t)s.first]);
    return buf;
}

class CorpusAgreement : public ::testing::TestWithParam<Case> {};

// At scale 1 against the software rasteriser, then at scales 2 and 4
// against the same renderer's scale 1.
TEST_P(CorpusAgreement, RenderersDrawTheClassAlike) {
    REQUIRE_BOTH_GPUS();
    const Case& c = GetParam();
    const All& a = all();
    ASSERT_TRUE(a.sw.ok && a.gl[0].ok && a.vk[0].ok) << "a renderer did not replay the recording";
    const int n = c.id;
    const std::vector<uint16_t>& begin = a.sw.begin[n];
    const Share g = share(begin, a.sw.end[n], a.gl[0].end[n]), v = share(begin, a.sw.end[n], a.vk[0].end[n]);
    std::printf("%s at scale 1: opengl %.2f%%, vulkan %.2f%% of %d / %d changed pixels equal%s%s\n", c.name,
                g.percent(), v.percent(), g.changed, v.changed, c.tolerance ? "; tolerance: " : "",
                c.tolerance ? c.tolerance : "");
    EXPECT_GT(g.changed, 100) << "the class draws next to nothing";
    EXPECT_GE(g.percent(), c.minimum_gl ? c.minimum_gl : c.minimum) << "opengl " << where(a.sw.end[n], a.gl[0].end[n], g);
    EXPECT_GE(v.percent(), c.minimum_vk ? c.minimum_vk : c.minimum) << "vulkan " << where(a.sw.end[n], a.vk[0].end[n], v);
    for (int k = 1; k < 3; ++k) {
        ASSERT_TRUE(a.gl[k].ok && a.vk[k].ok) << "a renderer did not come up at scale " << (1 << k);
        const Share gs = share(begin, a.gl[0].end[n], a.gl[k].end[n]), vs = share(begin, a.vk[0].end[n], a.vk[k].end[n]);
        std::printf("%s at scale %d against scale 1: opengl %.2f%%, vulkan %.2f%%\n", c.name, 1 << k, gs.percent(),
                    vs.percent());
        EXPECT_GE(gs.percent(), c.minimum_scaled_gl ? c.minimum_scaled_gl : c.minimum)
            << "opengl at scale " << (1 << k) << " " << where(a.gl[0].end[n], a.gl[k].end[n], gs);
        EXPECT_GE(vs.percent(), c.minimum) << "vulkan at scale " << (1 << k) << " " << where(a.vk[0].end[n], a.vk[k].end[n], vs);
    }
}

INSTANTIATE_TEST_SUITE_P(Rastcorpus, CorpusAgreement, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
