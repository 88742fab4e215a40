// The Vulkan backend's drawing on lavapipe under Xvfb, read back from the
// GPU and compared with the software rasteriser on the same GP0 scripts;
// the batch rules through the work counters.
#include <algorithm>
#include <cstring>

#include "tests/gpu/vk/vk_script.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new VkEnv);

constexpr int kTex15X = 640, kTex8X = 704, kTex4X = 768;  // texture pages 10, 11, 12
constexpr int kClut8Y = 480, kClut4Y = 481;

uint32_t tpage(int page_x, int depth, int semi = 0) {
    return (uint32_t)page_x | (uint32_t)semi << 5 | (uint32_t)depth << 7;
}
uint32_t clut_word(int x, int y) { return (uint32_t)(x / 16) | (uint32_t)y << 6; }

// Textures of every depth with transparent texels sprinkled in; STP texels
// (bit 15) in a checker of 2 x 2 blocks when asked.
void textures(GpuScript& s, bool stp) {
    std::vector<uint16_t> t15(32 * 32);
    for (int v = 0; v < 32; ++v)
        for (int u = 0; u < 32; ++u) {
            uint16_t p = rgb15((u * 3 + v) & 31, (v * 5 + 7) & 31, (u ^ v) & 31);
            if (p == 0 || (u + v) % 11 == 0) p = 0;
            if (stp && ((u / 2 + v / 2) & 1) && p) p = (uint16_t)(p | 0x8000);
            t15[v * 32 + u] = p;
        }
    upload(s, kTex15X, 0, 32, 32, t15);
    std::vector<uint16_t> clut8(256), clut4(16);
    for (int i = 0; i < 256; ++i)
        clut8[i] = i == 0 ? 0 : (uint16_t)(rgb15(i & 31, (i >> 3) & 31, 31 - (i & 31)) | (stp && (i & 4) ? 0x8000 : 0));
    for (int i = 0; i < 16; ++i) clut4[i] = i == 0 ? 0 : (uint16_t)(rgb15(i * 2, 31 - i, i) | (stp && (i & 1) ? 0x8000 : 0));
    upload(s, 0, kClut8Y, 256, 1, clut8);
    upload(s, 0, kClut4Y, 16, 1, clut4);
    std::vector<uint16_t> t8(32 * 32), t4(16 * 32);
    for (int v = 0; v < 32; ++v) {
        for (int w = 0; w < 32; ++w)
            t8[v * 32 + w] = (uint16_t)(((w * 2 + v * 7) & 255) | ((w * 2 + 1 + v * 3) & 255) << 8);
        for (int w = 0; w < 16; ++w) {
            uint16_t word = 0;
            for (int k = 0; k < 4; ++k) word |= (uint16_t)(((w * 4 + k + v) & 15) << (k * 4));
            t4[v * 16 + w] = word;
        }
    }
    upload(s, kTex8X, 0, 32, 32, t8);
    upload(s, kTex4X, 0, 16, 32, t4);
}

void background(GpuScript& s) {
    gp0(s, {0x02000000u | c24(6, 12, 20), xy(0, 0), 512u << 16 | 640u});
    for (int i = 0; i < 8; ++i)
        gp0(s, {0x02000000u | c24(i * 4, 31 - i * 4, (i * 9) & 31), xy(0, 200 + i * 8), 8u << 16 | 608u});
}

GpuScript fills_script() {
    GpuScript s;
    gp0(s, {0x02000000u | c24(31, 0, 16), xy(0, 0), 512u << 16 | 1024u});
    gp0(s, {0x02000000u | c24(3, 9, 27), xy(16, 16), 100u << 16 | 200u});
    gp0(s, {0x02000000u | c24(0, 31, 0), xy(1008, 500), 32u << 16 | 48u});  // wraps both ways
    gp0(s, {0x02000000u | c24(5, 5, 5), xy(320, 20), 1u << 16 | 16u});
    return s;
}

GpuScript flat_script() {
    GpuScript s;
    background(s);
    gp0(s, {0x20000000u | c24(31, 0, 0), xy(10, 10), xy(40, 12), xy(20, 50)});
    gp0(s, {0x20000000u | c24(0, 31, 8), xy(100, 30), xy(70, 60), xy(130, 75)});
    gp0(s, {0x20000000u | c24(9, 9, 31), xy(150, 10), xy(150, 40), xy(190, 10)});
    gp0(s, {0x28000000u | c24(20, 25, 3), xy(200, 10), xy(240, 14), xy(198, 45), xy(236, 50)});
    gp0(s, {0x60000000u | c24(17, 3, 29), xy(300, 10), 20u << 16 | 33u});
    gp0(s, {0x68000000u | c24(31, 31, 31), xy(340, 10)});
    gp0(s, {0x70000000u | c24(1, 2, 3), xy(350, 10)});
    gp0(s, {0x78000000u | c24(30, 20, 10), xy(360, 10)});
    // Drawing area and offset.
    gp0(s, {0xE3000000u | 20u << 10 | 400u, 0xE4000000u | 60u << 10 | 450u, 0xE5000000u | 5u << 11 | 3u});
    gp0(s, {0x20000000u | c24(4, 28, 28), xy(390, 15), xy(470, 30), xy(400, 70)});
    gp0(s, {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
    return s;
}

GpuScript mask_script() {
    GpuScript s;
    background(s);
    gp0(s, {0xE6000001u});  // set
    gp0(s, {0x60000000u | c24(31, 0, 0), xy(20, 190), 30u << 16 | 40u});
    gp0(s, {0xE6000002u});  // check
    gp0(s, {0x60000000u | c24(0, 31, 0), xy(40, 180), 30u << 16 | 40u});
    gp0(s, {0x20000000u | c24(0, 0, 31), xy(10, 200), xy(70, 205), xy(30, 235)});
    gp0(s, {0xE6000003u});  // set and check
    gp0(s, {0x60000000u | c24(31, 31, 0), xy(35, 215), 10u << 16 | 40u});
    gp0(s, {0xE6000000u});
    gp0(s, {0x60000000u | c24(3, 3, 3), xy(60, 185), 40u << 16 | 20u});  // clears mask bits it covers
    gp0(s, {0xE6000002u});
    gp0(s, {0x60000000u | c24(29, 1, 29), xy(0, 180), 60u << 16 | 100u});
    gp0(s, {0xE6000000u});
    return s;
}

// Raw and 0x80-modulated sprites of every depth, with and without a
// texture window, and axis-aligned textured quads.
GpuScript texture_script() {
    GpuScript s;
    background(s);
    textures(s, false);
    const struct {
        int page_x, depth, clut_y;
    } pages[3] = {{kTex15X, 2, 0}, {kTex8X, 1, kClut8Y}, {kTex4X, 0, kClut4Y}};
    for (int i = 0; i < 3; ++i) {
        const auto& p = pages[i];
        const uint32_t cl = clut_word(0, p.clut_y) << 16;
        const int y = 10 + i * 40;
        gp0(s, {0xE1000000u | tpage(p.page_x / 64, p.depth)});
        gp0(s, {0x65000000u, xy(10, y), cl | 0x0000u, 32u << 16 | 32u});              // raw
        gp0(s, {0x64000000u | 0x808080u, xy(50, y), cl | 0x0203u, 20u << 16 | 25u});  // modulated 0x80
        gp0(s, {0x7D000000u, xy(80, y), cl | 0x0405u});                               // 16 x 16 raw
        // A raw quad: two triangles, axis-aligned.
        gp0(s, {0x2D000000u, xy(110, y), cl | 0x0000u, xy(140, y), (uint32_t)(tpage(p.page_x / 64, p.depth)) << 16 | 30u,
                xy(110, y + 30), 30u << 8, xy(140, y + 30), 30u << 8 | 30u});
        // Texture window: mask 2 (16 texels), offset 1 (8 texels) on both axes.
        gp0(s, {0xE2000000u | 2u | 2u << 5 | 1u << 10 | 1u << 15});
        gp0(s, {0xE1000000u | tpage(p.page_x / 64, p.depth)});
        gp0(s, {0x65000000u, xy(200, y), cl | 0x0000u, 32u << 16 | 40u});
        gp0(s, {0xE2000000u});
    }
    return s;
}

// A CLUT drawn by the GPU just before a 4-bit sprite samples it.
GpuScript drawn_clut_script() {
    GpuScript s;
    background(s);
    textures(s, false);
    gp0(s, {0x60000000u | c24(31, 20, 0), xy(4, kClut4Y), 1u << 16 | 8u});  // entries 4-11 become orange
    gp0(s, {0xE1000000u | tpage(kTex4X / 64, 0)});
    gp0(s, {0x65000000u, xy(300, 300), clut_word(0, kClut4Y) << 16, 32u << 16 | 64u});
    return s;
}

// Gouraud triangles and shaded lines of colours.
GpuScript gouraud_script() {
    GpuScript s;
    background(s);
    gp0(s, {0x30000000u | c24(31, 0, 0), xy(10, 10), c24(0, 31, 0), xy(120, 20), c24(0, 0, 31), xy(40, 110)});
    gp0(s, {0x38000000u | c24(31, 31, 31), xy(200, 10), c24(0, 0, 0), xy(300, 15), c24(10, 20, 30), xy(205, 90),
            c24(30, 20, 10), xy(290, 100)});
    return s;
}

// Textured sprites modulated by colours other than 0x80.
GpuScript modulated_script() {
    GpuScript s;
    background(s);
    textures(s, false);
    const uint32_t cl = clut_word(0, kClut8Y) << 16;
    gp0(s, {0xE1000000u | tpage(kTex8X / 64, 1)});
    gp0(s, {0x64000000u | 0x3050C0u, xy(10, 10), cl, 32u << 16 | 64u});
    gp0(s, {0x64000000u | 0xFFFFFFu, xy(100, 10), cl, 32u << 16 | 64u});
    gp0(s, {0xE1000000u | tpage(kTex15X / 64, 2)});
    gp0(s, {0x64000000u | 0x406080u, xy(200, 10), 0u, 32u << 16 | 32u});
    gp0(s, {0x64000000u | 0xF0C0A0u, xy(250, 10), 0u, 32u << 16 | 32u});
    return s;
}

// Semi-transparent flat and textured primitives in all four modes.
GpuScript semi_script() {
    GpuScript s;
    background(s);
    textures(s, true);
    for (int mode = 0; mode < 4; ++mode) {
        gp0(s, {0xE1000000u | (uint32_t)mode << 5 | tpage(kTex15X / 64, 2, mode)});
        const int x = 20 + mode * 120;
        gp0(s, {0x62000000u | c24(24, 12, 6), xy(x, 190), 60u << 16 | 30u});
        gp0(s, {0x22000000u | c24(10, 20, 31), xy(x + 40, 225), xy(x + 90, 230), xy(x + 50, 275)});
        gp0(s, {0x67000000u, xy(x, 280), 0u, 32u << 16 | 32u});
    }
    return s;
}

struct ExactCase {
    const char* name;
    GpuScript (*script)();
};

class VkExact : public ::testing::TestWithParam<ExactCase> {};

TEST_P(VkExact, MatchesTheSoftwareRasteriserAndEveryScaleMatchesScaleOne) {
    REQUIRE_VK();
    const GpuScript s = GetParam().script();
    const auto sw = run_software(s);
    const auto vk1 = run_vulkan(s, 1);
    ASSERT_EQ(vk1.size(), sw.size());
    const Diff d1 = diff(sw, vk1);
    EXPECT_EQ(d1.count, 0) << "scale 1: " << describe(d1);
    for (int scale : {2, 4}) {
        const auto vks = run_vulkan(s, scale);
        ASSERT_EQ(vks.size(), vk1.size());
        const Diff ds = diff(vk1, vks);
        EXPECT_EQ(ds.count, 0) << "scale " << scale << ": " << describe(ds);
    }
}

// Lines are left out: the software rasteriser steps them pixel by pixel,
// the GPU draws half-pixel-wide quads. Wrapping copies are left out: the
// GPU copy is clipped at the VRAM edges. Bilinear filtering has no
// software counterpart.
INSTANTIATE_TEST_SUITE_P(Corpus, VkExact,
                         ::testing::Values(ExactCase{"fills", fills_script}, ExactCase{"flat", flat_script},
                                           ExactCase{"mask", mask_script}, ExactCase{"textures", texture_script},
                                           ExactCase{"drawn_clut", drawn_clut_script}),
                         [](const auto& info) { return std::string(info.param.name); });

// Blending, Gouraud shading and modulation go through 8-bit channels on
// the GPU: within a step or two of every 5-bit channel, counted.
struct NearCase {
    const char* name;
    GpuScript (*script)();
    int max_step;
    uint16_t compare;  // bits compared
};

class VkNear : public ::testing::TestWithParam<NearCase> {};

TEST_P(VkNear, StaysWithinAStepOfTheSoftwareRasteriser) {
    REQUIRE_VK();
    const NearCase& c = GetParam();
    const GpuScript s = c.script();
    const auto sw = run_software(s);
    const auto vk = run_vulkan(s, 1);
    ASSERT_EQ(vk.size(), sw.size());
    int steps[3] = {0, 0, 0}, beyond = 0, mask = 0, first = -1;
    for (int i = 0; i < 1024 * 512; ++i) {
        const uint16_t a = sw[i] & c.compare, b = vk[i] & c.compare;
        if (a == b) continue;
        mask += (a ^ b) >> 15;
        int m = 0;
        for (int sh : {0, 5, 10}) m = std::max(m, std::abs(((a >> sh) & 31) - ((b >> sh) & 31)));
        if (m > c.max_step) {
            if (beyond++ == 0) first = i;
        } else {
            steps[m]++;
        }
    }
    std::printf("%s: %d words one step apart, %d two steps\n", c.name, steps[1], steps[2]);
    EXPECT_EQ(beyond, 0) << "first at (" << first % 1024 << ", " << first / 1024 << "): " << std::hex
                         << (first >= 0 ? sw[(size_t)first] : 0) << " vs " << (first >= 0 ? vk[(size_t)first] : 0);
    EXPECT_EQ(mask, 0);
}

// Gouraud: the software rasteriser steps colours along each span from its
// edges, the GPU interpolates at every pixel, so a steep gradient may land
// two steps apart. Semi-transparency: bit 15 of a textured pixel is the
// texel's on the GPU (as on the console) and the set-mask bit alone in the
// software rasteriser, so only the colour is compared.
INSTANTIATE_TEST_SUITE_P(Corpus, VkNear,
                         ::testing::Values(NearCase{"gouraud", gouraud_script, 2, 0xFFFF},
                                           NearCase{"modulated", modulated_script, 1, 0xFFFF},
                                           NearCase{"semi", semi_script, 1, 0x7FFF}),
                         [](const auto& info) { return std::string(info.param.name); });

uint64_t geo_flushes() { return vk_work_counters()->geo; }
uint64_t tex_flushes() { return vk_work_counters()->tex; }

// With one key and no other flush, the 21,846th flat triangle finds 65,535
// vertices queued: the batch is drawn, the GPU is waited for, and the
// triangle starts the buffer again at vertex 0. The picture is unchanged.
TEST(VkBatch, FullVertexBufferWaitsAndRestartsAtZero) {
    REQUIRE_VK();
    GpuScript s;
    gp0(s, {0x02000000u, xy(0, 0), 512u << 16 | 1024u});
    for (int i = 0; i < 21846; i++) {
        const int x = (i * 7) % 1000, y = (i * 13) % 500;
        gp0(s, {0x20000000u | c24(i & 31, (i >> 5) & 31, (i >> 10) & 31), xy(x, y), xy(x + 9, y + 2), xy(x + 3, y + 8)});
    }
    GpuScript first(s.begin(), s.end() - 4), last(s.end() - 4, s.end());
    const auto sw = run_software(s);
    ASSERT_TRUE(vk_power_on(1));
    const uint64_t geo0 = geo_flushes(), sync0 = vk_work_counters()->sync;
    play(first);
    uint32_t vbase, vcount, tbase, tcount;
    vk_batch_state(&vbase, &vcount, &tbase, &tcount);
    EXPECT_EQ(vbase, 0u);
    EXPECT_EQ(vcount, 65535u);
    EXPECT_EQ(geo_flushes(), geo0);
    play(last);
    vk_batch_state(&vbase, &vcount, &tbase, &tcount);
    EXPECT_EQ(vbase, 0u);
    EXPECT_EQ(vcount, 3u);
    EXPECT_EQ(geo_flushes(), geo0 + 1);
    EXPECT_EQ(vk_work_counters()->sync, sync0 + 1);
    vk_renderer_sync_cpu();
    const Diff d = diff(sw, vram_copy());
    EXPECT_EQ(d.count, 0) << describe(d);
}

// Which draws share a flush.
TEST(VkBatch, KeysSplitBatches) {
    REQUIRE_VK();
    ASSERT_TRUE(vk_power_on(1));
    const gr_backend_table& b = VK_BACKEND;
    const uint16_t page15 = (uint16_t)tpage(kTex15X / 64, 2);
    auto tri = [&](int x) { b.draw_textured_triangle(x, 0, 0, 0, x + 10, 0, 10, 0, x, 10, 0, 10, 0, 0, page15); };
    struct Step {
        const char* what;
        void (*between)();
        int semi;
        uint64_t flushes;
    };
    // Two textured triangles with something between them: how many
    // textured flushes they make.
    const Step steps[] = {
        {"opaque, same key", [] {}, 0, 1},
        {"semi-transparent, same key", [] {}, 1, 2},
        {"texture window changed", [] { VK_BACKEND.set_texture_window(2 | 2 << 5); }, 0, 2},
        {"mask set toggled", [] { VK_BACKEND.set_mask_bits(1, 0); }, 0, 2},
        {"filter toggled", [] { VK_BACKEND.set_texture_filter(1); }, 0, 2},
        {"an untextured draw", [] { VK_BACKEND.draw_flat_rect(500, 500, 4, 4, 0x1234); }, 0, 2},
    };
    for (const Step& st : steps) {
        b.set_texture_window(0);
        b.set_mask_bits(0, 0);
        b.set_texture_filter(0);
        b.set_semi_transparency(st.semi, 0);
        flush_tex_batch();
        flush_geometry();
        const uint64_t t0 = tex_flushes();
        tri(0);
        st.between();
        tri(20);
        flush_tex_batch();
        EXPECT_EQ(tex_flushes() - t0, st.flushes) << st.what;
    }
    b.set_semi_transparency(0, 0);
    b.set_texture_window(0);
    b.set_texture_filter(0);

    // Untextured: a toggled mask-set flag splits; toggled back without
    // drawing it does not.
    b.set_mask_bits(0, 0);
    flush_geometry();
    uint64_t g0 = geo_flushes();
    b.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x7FFF);
    b.set_mask_bits(1, 0);
    b.draw_flat_triangle(20, 0, 30, 0, 20, 10, 0x7FFF);
    flush_geometry();
    EXPECT_EQ(geo_flushes() - g0, 2u);
    b.set_mask_bits(0, 0);
    g0 = geo_flushes();
    b.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x7FFF);
    b.set_mask_bits(1, 0);
    b.set_mask_bits(0, 0);
    b.draw_flat_triangle(20, 0, 30, 0, 20, 10, 0x7FFF);
    flush_geometry();
    EXPECT_EQ(geo_flushes() - g0, 1u);
    // A textured draw ends the untextured batch before it queues.
    b.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x7FFF);
    g0 = geo_flushes();
    tri(40);
    EXPECT_EQ(geo_flushes() - g0, 1u);
    flush_tex_batch();
    vk_renderer_sync_cpu();
}

// Pixels the GPU drew are packed into the raw mirror before a page or a
// CLUT that covers them is sampled, and only then.
TEST(VkBatch, PacksBeforeSamplingGpuDrawnPixels) {
    REQUIRE_VK();
    ASSERT_TRUE(vk_power_on(1));
    const gr_backend_table& b = VK_BACKEND;
    vk_renderer_sync_cpu();
    auto packs = [] { return vk_work_counters()->pack; };
    // GPU-drawn pixels in the CLUT row of a 4-bit page: packed.
    b.draw_flat_rect(0, kClut4Y, 16, 1, 0x001F);
    uint64_t p0 = packs();
    b.draw_textured_rect(0, 300, 16, 16, 0, 0, 0, kClut4Y, (uint16_t)tpage(kTex4X / 64, 0));
    EXPECT_EQ(packs() - p0, 1u) << "4-bit CLUT drawn by the GPU";
    // A 15-bit page away from the drawn pixels does not pack, even with
    // CLUT arguments that point into them.
    b.draw_flat_rect(0, kClut4Y, 16, 1, 0x03E0);
    p0 = packs();
    b.draw_textured_rect(0, 300, 16, 16, 0, 0, 0, kClut4Y, (uint16_t)tpage(kTex15X / 64, 2));
    EXPECT_EQ(packs() - p0, 0u) << "15-bit page";
    // The page itself drawn by the GPU: packed.
    b.draw_flat_rect(kTex15X, 0, 8, 8, 0x7C00);
    flush_geometry();
    p0 = packs();
    b.draw_textured_rect(0, 300, 16, 16, 0, 0, 0, 0, (uint16_t)tpage(kTex15X / 64, 2));
    EXPECT_EQ(packs() - p0, 1u) << "15-bit page drawn by the GPU";
    flush_tex_batch();
    vk_renderer_sync_cpu();
}

// The clamp rectangle and the one-texel shift of backwards coordinates.
TEST(VkBatch, UvLimits) {
    struct Case {
        const char* what;
        int x[3], y[3], u[3], v[3];
        int perspective;
        int u_out[3], v_out[3], clamp[4];
    };
    const Case cases[] = {
        {"u grows right, v down", {0, 16, 0}, {0, 0, 16}, {0, 16, 0}, {0, 0, 16}, 0, {0, 16, 0}, {0, 0, 16}, {0, 0, 15, 15}},
        {"u grows to the left", {0, 16, 0}, {0, 0, 16}, {16, 0, 16}, {0, 0, 16}, 0, {17, 1, 17}, {0, 0, 16}, {1, 0, 16, 15}},
        {"the same with clockwise vertices", {0, 0, 16}, {0, 16, 0}, {16, 16, 0}, {0, 16, 0}, 0, {17, 17, 1}, {0, 16, 0}, {1, 0, 16, 15}},
        {"a 256 boundary crossed", {0, 10, 0}, {0, 0, 10}, {250, 260, 250}, {5, 5, 9}, 0, {250, 260, 250}, {5, 5, 9}, {0, 5, 255, 8}},
        {"three equal u", {0, 10, 0}, {0, 0, 10}, {7, 7, 7}, {0, 0, 10}, 0, {7, 7, 7}, {0, 0, 10}, {7, 0, 7, 9}},
        {"zero area", {0, 5, 10}, {0, 5, 10}, {16, 0, 8}, {0, 0, 0}, 0, {16, 0, 8}, {0, 0, 0}, {0, 0, 16, 0}},
        {"perspective", {0, 16, 0}, {0, 0, 16}, {16, 0, 16}, {0, 0, 16}, 1, {16, 0, 16}, {0, 0, 16}, {0, 0, 16, 16}},
        {"u along both axes", {0, 16, 0}, {0, 0, 16}, {0, 16, 16}, {0, 0, 16}, 0, {0, 16, 16}, {0, 0, 16}, {0, 0, 16, 15}},
    };
    for (const Case& c : cases) {
        int u[3] = {c.u[0], c.u[1], c.u[2]}, v[3] = {c.v[0], c.v[1], c.v[2]}, clamp[4];
        vk_uv_limits(c.x, c.y, u, v, c.perspective, clamp);
        EXPECT_EQ(std::vector<int>(u, u + 3), std::vector<int>(c.u_out, c.u_out + 3)) << c.what;
        EXPECT_EQ(std::vector<int>(v, v + 3), std::vector<int>(c.v_out, c.v_out + 3)) << c.what;
        EXPECT_EQ(std::vector<int>(clamp, clamp + 4), std::vector<int>(c.clamp, c.clamp + 4)) << c.what;
    }
}

// Sprites queue their edges' coordinates and the clamp range; mirrored ones
// move by one texel.
TEST(VkBatch, SpriteRecords) {
    REQUIRE_VK();
    ASSERT_TRUE(vk_power_on(1));
    struct Case {
        const char* what;
        int u0, u1;  // slot 20's u range (slot 19 when u1 < 0)
        float edge_left, edge_right, clamp_lo, clamp_hi;
    };
    const Case cases[] = {
        {"slot 19 at u 0, 16 wide", 0, -1, 0, 16, 0, 15},
        {"slot 20 mirrored 16 to 0", 16, 0, 17, 1, 1, 16},
    };
    const uint16_t page = (uint16_t)tpage(kTex15X / 64, 2);
    for (const Case& c : cases) {
        flush_tex_batch();
        if (c.u1 < 0)
            VK_BACKEND.draw_textured_rect(10, 10, 16, 16, c.u0, 0, 0, 0, page);
        else
            VK_BACKEND.draw_textured_rect_scaled(10, 10, 16, 16, c.u0, 0, c.u1, 16, 0, 0, page);
        int n = 0;
        const float* r = vk_tex_pending(&n);
        ASSERT_EQ(n, 6) << c.what;
        // Vertex 0 is the left edge, vertex 1 the right; 19 floats each.
        EXPECT_EQ(r[2], c.edge_left) << c.what;
        EXPECT_EQ(r[19 + 2], c.edge_right) << c.what;
        EXPECT_EQ(r[14], c.clamp_lo) << c.what;
        EXPECT_EQ(r[16], c.clamp_hi) << c.what;
    }
    flush_tex_batch();
    vk_renderer_sync_cpu();
}

// Slot-level state: scale bounds, precise positions serve one triangle, the
// drawing area reads back.
TEST(VkState, SettersAndOneTrianglePrecision) {
    REQUIRE_VK();
    ASSERT_TRUE(vk_power_on(1));
    const gr_backend_table& b = VK_BACKEND;
    for (int bad : {0, 5, -1}) {
        b.set_scale(bad);
        EXPECT_EQ(b.scale(), 1) << bad;
    }
    b.set_texture_filter(7);
    EXPECT_EQ(b.texture_filter(), 1);
    b.set_texture_filter(0);
    int x1, y1, x2, y2;
    b.set_draw_area(3, 4, 500, 400);
    b.get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ(std::vector<int>({x1, y1, x2, y2}), std::vector<int>({3, 4, 500, 400}));
    b.get_draw_area(nullptr, nullptr, nullptr, nullptr);
    b.set_draw_area(0, 0, 1023, 511);

    // The precise triangle lands at (100.5 .. 110.5); the next one, without
    // a new call, at its integer arguments.
    b.set_precise_triangle(1, 100 << 16, 100 << 16, 110 << 16, 100 << 16, 100 << 16, 110 << 16);
    b.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x7FFF);
    b.draw_flat_triangle(0, 20, 10, 20, 0, 30, 0x001F);
    vk_renderer_sync_cpu();
    EXPECT_EQ(gpu_get_vram()[100 * 1024 + 100], 0x7FFF);
    EXPECT_EQ(gpu_get_vram()[0 * 1024 + 0], 0x0000);
    EXPECT_EQ(gpu_get_vram()[20 * 1024 + 0], 0x001F);
}

// Lines are quads half a pixel wide each side; equal end points take the
// (0.5, 0.5) offset and still grow the dirty box.
TEST(VkState, LinesDrawAndDirtyTheirBox) {
    REQUIRE_VK();
    ASSERT_TRUE(vk_power_on(1));
    VK_BACKEND.draw_line(10, 50, 60, 50, 0x03E0);
    VK_BACKEND.draw_shaded_line(10, 60, 0x001F, 10, 90, 0x7C00);
    VK_BACKEND.draw_line(200, 200, 200, 200, 0x7FFF);
    vk_renderer_sync_cpu();
    const uint16_t* v = gpu_get_vram();
    for (int x = 12; x < 58; x++) EXPECT_EQ(v[50 * 1024 + x], 0x03E0) << x;
    EXPECT_GE(v[61 * 1024 + 10] & 0x1F, 28);           // red end
    EXPECT_GE((v[89 * 1024 + 10] >> 10) & 31, 28);     // blue end
    EXPECT_EQ(v[75 * 1024 + 11], 0);                   // half a pixel each side only
}

}  // namespace
