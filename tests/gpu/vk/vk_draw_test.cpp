// The Vulkan backend's drawing on lavapipe under Xvfb, read back from the
// GPU and compared with the software rasteriser on the same GP0 scripts;
// the batch rules through the work counters.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/gpu/vk/vk_corpus.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new VkEnv);

struct ExactCase {
    const char* name;
    GpuScript (*script)();
};

class VkExact : public ::testing::TestWithParam<ExactCase> {};

// What is read back of a scaled target is its top-left sub-pixels: at
// scales 2 and 4 they hold what scale 1 draws.
TEST_P(VkExact, MatchesTheSoftwareRasteriserAtEveryScale) {
    REQUIRE_VK();
    const GpuScript s = GetParam().script();
    const auto sw = run_software(s);
    for (int scale : {1, 2, 4}) {
        const auto vk = run_vulkan(s, scale);
        ASSERT_EQ(vk.size(), sw.size());
        const Diff d = diff(sw, vk);
        EXPECT_EQ(d.count, 0) << "scale " << scale << ": " << describe(d);
    }
}

// Lines of every direction and slope, both ends drawn, a fan of them
// overlapping; shaded ones rising
// and falling steeply along their length; blended in all four modes; under
// the mask bits; cut by the drawing area (with an offset) and by the left
// and right edges of VRAM.
GpuScript lines_script() {
    GpuScript s;
    background(s);
    const int ends[][4] = {{10, 10, 100, 10}, {10, 20, 10, 90},  {20, 20, 90, 60},   {20, 30, 60, 90},
                           {100, 100, 30, 40}, {120, 10, 121, 80}, {130, 80, 200, 79}, {50, 150, 50, 150},
                           {150, 20, 200, 70}, {210, 70, 160, 20}, {90, 180, 20, 170}, {60, 190, 55, 120}};
    for (int i = 0; i < 12; ++i)
        gp0(s, {0x40000000u | c24((i * 7) & 31, 31 - i * 2, (i * 11) & 31), xy(ends[i][0], ends[i][1]),
                xy(ends[i][2], ends[i][3])});
    for (int i = 0; i < 12; ++i)
        gp0(s, {0x50000000u | c24(31 - i, i * 2, 0), xy(ends[i][0] + 240, ends[i][1]), c24(0, 31 - i * 2, 31),
                xy(ends[i][2] + 240, ends[i][3])});
    // A fan of every slope around a point, shaded, 45 degrees included.
    for (int i = 0; i < 64; ++i) {
        const double a = i * 3.14159265358979 / 32;
        gp0(s, {0x50000000u | c24(i % 32, 31 - i % 32, 31), xy(560, 250), c24(31, i % 16, 0),
                xy(560 + (int)std::lround(70 * std::cos(a)), 250 + (int)std::lround(70 * std::sin(a)))});
    }
    gp0(s, {0x50000000u | c24(31, 0, 0), xy(500, 100), c24(0, 0, 31), xy(600, 200)});
    for (int mode = 0; mode < 4; ++mode) {
        gp0(s, {0xE1000000u | (uint32_t)mode << 5});
        gp0(s, {0x42000000u | c24(20, 10, 31), xy(20 + mode * 60, 200), xy(70 + mode * 60, 260)});
        gp0(s, {0x52000000u | c24(31, 0, 0), xy(70 + mode * 60, 200), c24(0, 31, 16), xy(20 + mode * 60, 250)});
    }
    gp0(s, {0xE1000000u});
    gp0(s, {0xE6000001u});  // set
    gp0(s, {0x40000000u | c24(31, 31, 0), xy(300, 200), xy(360, 230)});
    gp0(s, {0xE6000002u});  // check
    gp0(s, {0x50000000u | c24(0, 31, 31), xy(300, 215), c24(31, 0, 31), xy(360, 210)});
    gp0(s, {0xE6000000u});
    gp0(s, {0xE3000000u | 280u << 10 | 400u, 0xE4000000u | 330u << 10 | 470u, 0xE5000000u | 4u << 11 | 3u});
    gp0(s, {0x50000000u | c24(31, 31, 31), xy(380, 270), c24(0, 0, 8), xy(490, 345)});
    gp0(s, {0x40000000u | c24(5, 25, 5), xy(460, 275), xy(390, 275)});
    gp0(s, {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
    gp0(s, {0x40000000u | c24(31, 16, 0), xy(-30, 400), xy(40, 420)});
    gp0(s, {0xE5000000u | 20u});
    gp0(s, {0x50000000u | c24(0, 16, 31), xy(970, 380), c24(31, 31, 0), xy(1020, 470)});
    gp0(s, {0xE5000000u});
    return s;
}

// Semi-transparent rectangles stacked over the same pixels, quarter-adding
// most, with one averaging, adding and subtracting layer: each quarter must
// add whole 5-bit steps, or what it leaves below a step carries into the
// blends after it.
GpuScript stacked_semi_script() {
    GpuScript s;
    background(s);
    const int modes[] = {3, 3, 0, 3, 3, 1, 3, 3, 3, 3, 2, 3, 3, 3, 3, 3, 3, 1, 3, 3};
    for (int layer = 0; layer < 20; ++layer) {
        gp0(s, {0xE1000000u | (uint32_t)modes[layer] << 5});
        for (int i = 0; i < 16; ++i)
            gp0(s, {0x62000000u | c24((layer * 5 + i * 3 + 1) & 31, (layer * 7 + i) & 31, (layer * 3 + i * 5) & 31),
                    xy(10 + i * 6, 190 + (layer & 3)), 24u << 16 | 6u});
    }
    return s;
}

// Copies that wrap at the VRAM edges are compared in gpu_vk_agree_tests.
// Bilinear filtering has no software counterpart.
INSTANTIATE_TEST_SUITE_P(Corpus, VkExact,
                         ::testing::Values(ExactCase{"fills", fills_script}, ExactCase{"flat", flat_script},
                                           ExactCase{"mask", mask_script}, ExactCase{"textures", texture_script},
                                           ExactCase{"mirrored", mirrored_script},
                                           ExactCase{"drawn_clut", drawn_clut_script},
                                           ExactCase{"lines", lines_script},
                                           ExactCase{"stacked_semi", stacked_semi_script},
                                           ExactCase{"texmask", texmask_script},
                                           ExactCase{"texmask_random", texmask_random_script}),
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
    const StepCount n = count_steps(sw, vk, c.max_step, c.compare);
    std::printf("%s: %d words one step apart, %d two steps\n", c.name, n.steps[1], n.steps[2]);
    EXPECT_EQ(n.beyond, 0) << "first at (" << n.first % 1024 << ", " << n.first / 1024 << "): " << std::hex
                           << (n.first >= 0 ? sw[(size_t)n.first] : 0) << " vs "
                           << (n.first >= 0 ? vk[(size_t)n.first] : 0);
    EXPECT_EQ(n.mask, 0);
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

// What a scaled target shows of a textured triangle magnified four times,
// its u running to the left or to the right: the last sub-pixel of each
// console pixel's row holds the texel of that pixel's top-left sub-pixel
// (read back as the pixel) or of the next pixel's, never a third one.
TEST(VkScale, MagnifiedTrianglesKeepTheirTexelsInEverySubPixel) {
    REQUIRE_VK();
    GpuScript s;
    background(s);
    textures(s, false);
    const uint32_t tp = tpage(kTex15X / 64, 2) << 16;
    gp0(s, {0x25000000u, xy(150, 10), 30u, xy(270, 10), tp | 0u, xy(150, 130), 30u | 30u << 8});
    gp0(s, {0x25000000u, xy(150, 210), 0u, xy(270, 210), tp | 30u, xy(150, 330), 30u << 8});
    for (int scale : {2, 4}) {
        ASSERT_TRUE(vk_power_on(scale));
        play(s);
        vk_renderer_sync_cpu();
        const int w = 1024 * scale;
        std::vector<uint8_t> px((size_t)w * 512 * scale * 4);
        ASSERT_TRUE(vk_read_scaled(0, 0, w, 512 * scale, px.data()));
        auto at = [&](int tx, int ty) {
            const uint8_t* p = &px[((size_t)ty * w + tx) * 4];
            return p[0] | p[1] << 8 | p[2] << 16;
        };
        for (int y0 : {10, 210}) {
            int off = 0;
            for (int y = y0 + 1; y < y0 + 110; ++y)
                for (int x = 152; x < 260; ++x) {
                    const int last = at(x * scale + scale - 1, y * scale);
                    off += last != at(x * scale, y * scale) && last != at((x + 1) * scale, y * scale);
                }
            EXPECT_EQ(off, 0) << "scale " << scale << ", u running " << (y0 == 10 ? "left" : "right");
        }
    }
}

// Sprites queue their edges' coordinates and the clamp range; mirrored ones
// move by one texel. Along an unscaled axis the coordinates also move by the
// distance of the pixel's sample point from the middle of the pixel (at
// scale 1: 1/2 - 1/256 across, 1/2 down), towards where they run.
TEST(VkBatch, SpriteRecords) {
    REQUIRE_VK();
    ASSERT_TRUE(vk_power_on(1));
    const float across = 0.5f - 1.0f / 256.0f, down = 0.5f;
    struct Case {
        const char* what;
        int u0, u1;  // slot 20's u range (slot 19 when u1 < 0)
        float edge_left, edge_right, clamp_lo, clamp_hi;
    };
    const Case cases[] = {
        {"slot 19 at u 0, 16 wide", 0, -1, 0 + across, 16 + across, 0, 15},
        {"slot 20 mirrored 16 to 0", 16, 0, 17 - across, 1 - across, 1, 16},
    };
    const uint16_t page = (uint16_t)tpage(kTex15X / 64, 2);
    for (const Case& c : cases) {
        // The ring from vertex 0, whatever earlier draws left in it: a
        // sprite that meets the ring's end is cut there (its second
        // triangle starts the buffer again).
        flush_tex_batch();
        vk_gpu_sync_internal();
        if (c.u1 < 0)
            VK_BACKEND.draw_textured_rect(10, 10, 16, 16, c.u0, 0, 0, 0, page);
        else
            VK_BACKEND.draw_textured_rect_scaled(10, 10, 16, 16, c.u0, 0, c.u1, 16, 0, 0, page);
        int n = 0;
        const float* r = vk_tex_pending(&n);
        ASSERT_EQ(n, 6) << c.what;
        // Vertex 0 is the left edge, vertex 1 the right; 26 words each.
        EXPECT_EQ(r[2], c.edge_left) << c.what;
        EXPECT_EQ(r[26 + 2], c.edge_right) << c.what;
        EXPECT_EQ(r[3], 0 + down) << c.what;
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

// Lines are stepped pixel by pixel with both ends drawn; a line whose ends
// coincide is one pixel; what they draw reaches the CPU copy.
TEST(VkState, LinesDrawAndDirtyTheirBox) {
    REQUIRE_VK();
    ASSERT_TRUE(vk_power_on(1));
    VK_BACKEND.draw_line(10, 50, 60, 50, 0x03E0);
    VK_BACKEND.draw_shaded_line(10, 60, 0x0000FF, 10, 90, 0xFF0000);
    VK_BACKEND.draw_line(200, 200, 200, 200, 0x7FFF);
    vk_renderer_sync_cpu();
    const uint16_t* v = gpu_get_vram();
    for (int x = 10; x <= 60; x++) EXPECT_EQ(v[50 * 1024 + x], 0x03E0) << x;
    EXPECT_EQ(v[50 * 1024 + 61], 0);
    EXPECT_EQ(v[60 * 1024 + 10], 0x001F);  // red end
    EXPECT_EQ(v[90 * 1024 + 10], 0x7C00);  // blue end
    EXPECT_EQ(v[75 * 1024 + 11], 0);       // one pixel wide
    EXPECT_EQ(v[200 * 1024 + 200], 0x7FFF);
    EXPECT_EQ(v[200 * 1024 + 201], 0);
}

}  // namespace
