// The VRAM the CPU sees on the Vulkan backend (lavapipe under Xvfb), driven
// by GP0 streams through the emulated GPU: after every read-back the next
// draws still reach the words read through the GPU read port, the save
// state's whole-VRAM read and the CPU sync; a mask-checked upload keeps a
// mask-protected quad drawn just before it; and 1:1 sprites take their
// texels row for row. Each is compared with the software rasteriser.
#include "tests/gpu/vk/vk_corpus.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new VkEnv);

// The three ways the program reads VRAM back.
enum class Reader { Port, SaveState, Sync };

std::vector<uint16_t> read_vram(Reader how) {
    std::vector<uint16_t> v(1024 * 512);
    switch (how) {
    case Reader::Port:
        // GP0 C0h over the whole VRAM (a size of 0 x 0 is 1024 x 512), then
        // two pixels per GPUREAD word.
        play({{0, 0xC0000000u}, {0, xy(0, 0)}, {0, 0u}});
        for (size_t i = 0; i < v.size(); i += 2) {
            const uint32_t w = gpu_read_gpuread();
            v[i] = (uint16_t)w;
            v[i + 1] = (uint16_t)(w >> 16);
        }
        break;
    case Reader::SaveState: gr_vram_transfer_out(0, 0, 1024, 512, v.data()); break;
    case Reader::Sync:
        vk_renderer_sync_cpu();
        v = vram_copy();
        break;
    }
    return v;
}

const char* name(Reader how) { return how == Reader::Port ? "GPUREAD" : how == Reader::SaveState ? "save state" : "sync"; }

// Frames of a stream, each followed by a read-back; every read must equal
// the software rasteriser's VRAM after the same frames, within max_step of
// each 5-bit channel (Gouraud shading: the GPU interpolates per pixel, the
// software rasteriser steps along spans).
void expect_reads_match(const std::vector<GpuScript>& frames, Reader how, int max_step = 0) {
    std::vector<std::vector<uint16_t>> sw;
    GpuScript prefix;
    for (const GpuScript& f : frames) {
        prefix.insert(prefix.end(), f.begin(), f.end());
        sw.push_back(run_software(prefix));
    }
    ASSERT_TRUE(vk_power_on(1));
    for (size_t i = 0; i < frames.size(); ++i) {
        play(frames[i]);
        const std::vector<uint16_t> got = read_vram(how);
        const StepCount n = count_steps(sw[i], got, max_step, 0xFFFF);
        EXPECT_EQ(n.beyond + n.mask, 0) << name(how) << ", read after frame " << i << ": " << describe(diff(sw[i], got));
    }
}

uint32_t quad(int x, int y, int w, int h, int i) {
    const int corner[4][2] = {{x, y}, {x + w, y}, {x, y + h}, {x + w, y + h}};
    return xy(corner[i][0], corner[i][1]);
}

// A flat triangle, then a Gouraud triangle, each drawn after a read-back
// and read before anything else flushes it.
TEST(VkCoherence, EveryReadAfterAReadBackSeesTheUnflushedUntexturedDraws) {
    REQUIRE_VK();
    GpuScript first;
    background(first);
    gp0(first, {0x60000000u | c24(31, 16, 0), xy(400, 300), 40u << 16 | 60u});
    GpuScript flat;
    gp0(flat, {0x20000000u | c24(0, 31, 8), xy(100, 30), xy(170, 60), xy(130, 175)});
    GpuScript gouraud;
    gp0(gouraud, {0x30000000u | c24(31, 0, 0), xy(300, 20), c24(0, 31, 0), xy(420, 80), c24(0, 0, 31), xy(330, 200)});
    GpuScript rect;
    gp0(rect, {0x60000000u | c24(9, 9, 31), xy(600, 50), 70u << 16 | 33u});
    for (Reader how : {Reader::Port, Reader::SaveState, Reader::Sync}) {
        expect_reads_match({first, flat, rect}, how);
        expect_reads_match({first, flat, gouraud}, how, 2);
    }
}

// GP0 E6h: a quad drawn with the mask bit set, then an upload with the
// mask check on over it: the quad's pixels keep their words.
TEST(VkCoherence, AMaskCheckedUploadKeepsAMaskProtectedQuadDrawnJustBefore) {
    REQUIRE_VK();
    GpuScript first;
    background(first);
    gp0(first, {0x60000000u | c24(3, 3, 3), xy(500, 100), 10u << 16 | 10u});
    GpuScript masked;
    gp0(masked, {0xE6000001u});
    gp0(masked, {0x28000000u | c24(31, 0, 31), quad(100, 100, 100, 100, 0), quad(100, 100, 100, 100, 1),
                 quad(100, 100, 100, 100, 2), quad(100, 100, 100, 100, 3)});
    gp0(masked, {0xE6000002u});
    std::vector<uint16_t> px(140 * 120);
    for (size_t i = 0; i < px.size(); ++i) px[i] = rgb15((int)(i % 31), (int)(i / 140) & 31, 7);
    upload(masked, 80, 90, 140, 120, px);
    gp0(masked, {0xE6000000u});
    for (Reader how : {Reader::Port, Reader::Sync}) expect_reads_match({first, masked}, how);
}

// 1:1 sprites (GP0 65h, raw, and 7Dh, 16 x 16) at places where a texel
// row picked at the very edge of its pixel is easily missed: each pixel
// takes exactly its texel, at every scale.
TEST(VkCoherence, UnscaledSpritesTakeTheirTexelsRowForRow) {
    REQUIRE_VK();
    GpuScript s;
    background(s);
    std::vector<uint16_t> tex(64 * 64);
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u)
            tex[(size_t)v * 64 + u] = rgb15(u & 31, v & 31, 16 + ((u >> 5) & 1) + ((v >> 5) & 1) * 2);
    upload(s, kTex15X, 0, 64, 64, tex);
    gp0(s, {0xE1000000u | tpage(kTex15X / 64, 2)});
    const struct {
        int x, y, w, h, u, v;
    } sprites[] = {{416, 0, 40, 20, 0, 0}, {850, 10, 40, 40, 5, 3}, {601, 333, 37, 51, 11, 9}, {7, 470, 40, 41, 20, 22}};
    for (const auto& p : sprites)
        gp0(s, {0x65000000u, xy(p.x, p.y), (uint32_t)(p.v << 8 | p.u), (uint32_t)(p.h << 16 | p.w)});
    gp0(s, {0x7D000000u, xy(977, 301), 0x0A05u});
    const auto sw = run_software(s);
    for (int scale : {1, 2, 4}) {
        const auto vk = run_vulkan(s, scale);
        ASSERT_EQ(vk.size(), sw.size());
        const Diff d = diff(sw, vk);
        EXPECT_EQ(d.count, 0) << "scale " << scale << ": " << describe(d);
    }
}

// A 24-bit display (GP1 08h) of 320 x 232 lines (GP1 07h) and a movie
// frame uploaded taller than it (480 x 240 words): the frame is shown from
// CPU VRAM and never uploaded, and every read-back after draws elsewhere
// keeps all of its rows, the 8 below the displayed lines too.
TEST(VkCoherence, ATwentyFourBitFrameTallerThanTheDisplaySurvivesReadBacks) {
    REQUIRE_VK();
    GpuScript display;
    for (uint32_t w : {0x06000000u | 0x260u | 0xC60u << 12, 0x07000000u | 16u | 248u << 10, 0x05000000u,
                       0x08000000u | 1u | 0x10u, 0x03000000u})
        display.push_back({1, w});
    background(display);
    GpuScript frame;
    std::vector<uint16_t> px(480 * 240);
    for (size_t i = 0; i < px.size(); ++i) px[i] = (uint16_t)(i * 40503u >> 3);
    upload(frame, 0, 0, 480, 240, px);
    gp0(frame, {0x60000000u | c24(31, 16, 0), xy(600, 300), 40u << 16 | 60u});
    GpuScript draw;
    gp0(draw, {0x20000000u | c24(0, 31, 8), xy(700, 30), xy(770, 60), xy(730, 175)});
    // A second frame of the same movie, lower on the left.
    GpuScript second;
    for (size_t i = 0; i < px.size(); ++i) px[i] = (uint16_t)(i * 2654435761u >> 17);
    upload(second, 0, 4, 480, 240, px);
    gp0(second, {0x60000000u | c24(9, 9, 31), xy(600, 400), 70u << 16 | 33u});
    for (Reader how : {Reader::Port, Reader::SaveState, Reader::Sync}) {
        expect_reads_match({display, frame, draw, second}, how);
        ASSERT_TRUE(gpu_display_is_depth24());
    }
}

// Lines and VRAM copies, with and without the mask bits, over a drawn
// background.
GpuScript lines_and_copies_script() {
    GpuScript s;
    background(s);
    gp0(s, {0x40000000u | c24(31, 31, 0), xy(10, 300), xy(200, 340)});
    gp0(s, {0x40000000u | c24(0, 31, 31), xy(50, 420), xy(50, 380)});
    gp0(s, {0x50000000u | c24(31, 0, 0), xy(220, 300), c24(0, 0, 31), xy(300, 390)});
    gp0(s, {0x48000000u | c24(20, 20, 20), xy(320, 300), xy(380, 310), xy(330, 370), 0x55555555u});
    gp0(s, {0x80000000u, xy(0, 200), xy(400, 100), 40u << 16 | 120u});
    gp0(s, {0xE6000001u});
    gp0(s, {0x80000000u, xy(10, 300), xy(500, 300), 50u << 16 | 100u});
    gp0(s, {0xE6000002u});
    gp0(s, {0x80000000u, xy(200, 300), xy(520, 320), 50u << 16 | 100u});
    gp0(s, {0xE6000000u});
    return s;
}

// The pack reads the top-left scaled pixel of each VRAM pixel: at scales 2
// and 4 every drawing path reads back exactly what scale 1 reads back.
TEST(VkScale, ScalesTwoAndFourReadBackWhatScaleOneReadsBack) {
    REQUIRE_VK();
    const struct {
        const char* name;
        GpuScript (*script)();
    } cases[] = {{"flat", flat_script},           {"mask", mask_script},         {"textures", texture_script},
                 {"mirrored", mirrored_script},   {"drawn clut", drawn_clut_script}, {"gouraud", gouraud_script}, {"modulated", modulated_script},
                 {"semi", semi_script},           {"lines and copies", lines_and_copies_script}};
    // Scale by scale, so that the backend comes up once for each.
    std::vector<std::vector<uint16_t>> one;
    for (const auto& c : cases) {
        one.push_back(run_vulkan(c.script(), 1));
        ASSERT_FALSE(one.back().empty());
    }
    for (int scale : {2, 4})
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Diff d = diff(one[i], run_vulkan(cases[i].script(), scale));
            EXPECT_EQ(d.count, 0) << cases[i].name << " at scale " << scale << ": " << describe(d);
        }
}

// The scale is the one set before bring-up; set while the images exist it
// waits for the next bring-up, so the passes keep the images' own scale.
TEST(VkScale, AScaleSetWhileUpWaitsForTheNextBringUp) {
    REQUIRE_VK();
    ASSERT_TRUE(vk_power_on(2));
    VK_BACKEND.set_scale(4);
    EXPECT_EQ(VK_BACKEND.scale(), 2);
    play(flat_script());
    vk_renderer_sync_cpu();
    const std::vector<uint16_t> vk = vram_copy();
    const Diff d = diff(run_software(flat_script()), vk);
    EXPECT_EQ(d.count, 0) << describe(d);
    vk_power_off();
    VK_BACKEND.set_scale(3);
    EXPECT_EQ(VK_BACKEND.scale(), 3);
    VK_BACKEND.set_scale(1);
}

}  // namespace
