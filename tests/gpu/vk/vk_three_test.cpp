// One drawing corpus through all three renderers in one process: the
// software rasteriser, OpenGL on llvmpipe and Vulkan on lavapipe, each
// under the same Xvfb. Fills, opaque flat primitives, raw and 0x80-modulated
// textures of every depth with windows and CLUTs, and the mask bits are
// equal word for word at scale 1, and the OpenGL picture packed back from
// scales 2 and 4 equals its scale 1 (the Vulkan scales are compared in
// gpu_vk_draw_tests); blending, Gouraud shading and modulation stay within
// a counted step of the software picture.
//
// Large triangles (edges over 256 rows) are compared at scale 1.
//
// Left out: lines and copies that wrap at the VRAM edges (both compared in
// gpu_vk_agree_tests and the line cases of the renderers' own tests) and
// bilinear filtering (no software counterpart).
#include "tests/gpu/vk/gl_window_env.h"
#include "tests/gpu/vk/vk_corpus.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_vk_env = ::testing::AddGlobalTestEnvironment(new VkEnv);

::testing::Environment* const s_gl_env = ::testing::AddGlobalTestEnvironment(new GlWindowEnv);

// The script's VRAM on the OpenGL backend, read back from the GPU.
std::vector<uint16_t> run_opengl(const GpuScript& s, int scale) {
    if (!gl_power_on(scale)) return {};
    play(s);
    gl_renderer_sync_cpu();
    return vram_copy();
}

struct Case {
    const char* name;
    GpuScript (*script)();
    int max_step;      // 0: exact
    uint16_t compare;  // bits compared
    int max_step_gl;   // OpenGL's bound where it differs, else 0
};

class ThreeRenderers : public ::testing::TestWithParam<Case> {};

TEST_P(ThreeRenderers, DrawTheCorpusAlike) {
    REQUIRE_BOTH_GPUS();
    const Case& c = GetParam();
    const GpuScript s = c.script();
    const std::vector<uint16_t> sw = run_software(s);
    const std::vector<uint16_t> gl = run_opengl(s, 1);
    const std::vector<uint16_t> vk = run_vulkan(s, 1);
    ASSERT_EQ(gl.size(), sw.size());
    ASSERT_EQ(vk.size(), sw.size());
    for (const auto* gpu : {&gl, &vk}) {
        const char* name = gpu == &gl ? "opengl" : "vulkan";
        if (c.max_step == 0) {
            const Diff d = diff(sw, *gpu, c.compare);
            EXPECT_EQ(d.count, 0) << name << ": " << describe(d);
            continue;
        }
        const int bound = gpu == &gl && c.max_step_gl ? c.max_step_gl : c.max_step;
        const StepCount n = count_steps(sw, *gpu, bound, c.compare);
        std::printf("%s, %s: %d words one step apart, %d two steps or more\n", c.name, name, n.steps[1],
                    n.steps[2]);
        EXPECT_EQ(n.beyond, 0) << name << ": first at (" << n.first % 1024 << ", " << n.first / 1024 << "): "
                               << std::hex << (n.first >= 0 ? sw[(size_t)n.first] : 0) << " vs "
                               << (n.first >= 0 ? (*gpu)[(size_t)n.first] : 0);
        EXPECT_EQ(n.mask, 0) << name;
    }
    if (c.max_step == 0) {
        const Diff d = diff(gl, vk);
        EXPECT_EQ(d.count, 0) << "opengl against vulkan: " << describe(d);
        for (int scale : {2, 4}) {
            const std::vector<uint16_t> gls = run_opengl(s, scale);
            ASSERT_EQ(gls.size(), gl.size());
            const Diff ds = diff(gl, gls);
            EXPECT_EQ(ds.count, 0) << "opengl at scale " << scale << ": " << describe(ds);
        }
    }
}

// Gouraud: the software rasteriser steps colours along each span from its
// edges, the GPUs interpolate at every pixel, so a steep gradient may land
// two steps apart; OpenGL lands a step darker than Vulkan across the steep
// quad, three steps from the software picture on a few words.
// Semi-transparency: bit 15 of a textured pixel is the
// texel's on the GPUs and the set-mask bit alone in the software
// rasteriser, so only the colour is compared.
INSTANTIATE_TEST_SUITE_P(Corpus, ThreeRenderers,
                         ::testing::Values(Case{"fills", fills_script, 0, 0xFFFF, 0}, Case{"flat", flat_script, 0, 0xFFFF, 0},
                                           Case{"mask", mask_script, 0, 0xFFFF, 0},
                                           Case{"textures", texture_script, 0, 0xFFFF, 0},
                                           Case{"drawn_clut", drawn_clut_script, 0, 0xFFFF, 0},
                                           Case{"texmask", texmask_script, 0, 0xFFFF, 0},
                                           Case{"texmask_random", texmask_random_script, 0, 0xFFFF, 0},
                                           Case{"gouraud", gouraud_script, 2, 0xFFFF, 3},
                                           Case{"modulated", modulated_script, 1, 0xFFFF, 0},
                                           Case{"semi", semi_script, 1, 0x7FFF, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// At scale 1 both hardware renderers cover the software rasteriser's pixels
// of every triangle on the console's integer vertices, however long its
// edges: flat, Gouraud and textured ones up to 512 pixels across, ones
// clipped to 256-pixel drawing areas, and long thin ones up to 1,023
// pixels across.
TEST(LargeTriangles, CoverTheRasterisersPixelsAtScaleOne) {
    REQUIRE_BOTH_GPUS();
    // Each renderer powered on once, the triangles one after another.
    enum { kSoftware, kOpenGL, kVulkan };
    std::vector<std::vector<uint16_t>> pictures[3];
    for (int r : {kSoftware, kOpenGL, kVulkan}) {
        if (r == kSoftware) {
            software_power_on();
            whole_draw_area();
        } else {
            ASSERT_TRUE(r == kOpenGL ? gl_power_on(1) : vk_power_on(1));
        }
        GpuScript pages;
        textures(pages, false);
        play(pages);
        for (int n = 0; n < kLargeTriangles; ++n) {
            play(large_triangle_script(n));
            if (r == kOpenGL) gl_renderer_sync_cpu();
            if (r == kVulkan) vk_renderer_sync_cpu();
            pictures[r].push_back(vram_copy());
            // Vulkan comes up again every 16 triangles: while it stays up,
            // lavapipe under the sanitizers holds on to some 90 MB for each
            // large triangle drawn and read back.
            if (r == kVulkan && n % 16 == 15) {
                vk_power_off();
                ASSERT_TRUE(vk_power_on(1));
                play(pages);
            }
        }
    }
    int differ[2] = {};
    for (int n = 0; n < kLargeTriangles; ++n)
        for (int g : {kOpenGL, kVulkan}) {
            const Diff d = diff(pictures[kSoftware][n], pictures[g][n]);
            differ[g - 1] += d.count != 0;
            EXPECT_EQ(d.count, 0) << (g == kOpenGL ? "opengl" : "vulkan") << ", triangle " << n << ": " << describe(d);
        }
    std::printf("of %d large triangles, %d differ on opengl, %d on vulkan\n", kLargeTriangles, differ[0], differ[1]);
}

}  // namespace
