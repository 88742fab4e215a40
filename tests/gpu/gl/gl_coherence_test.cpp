// The three VRAM copies of the OpenGL backend kept coherent: CPU writes,
// draws, fills, copies and read-backs interleaved, the upload queue, the
// coherence log and present-dirty tiles, 24-bit scan-out, peeks and the
// full comparison. Drawn for real (Mesa llvmpipe under Xvfb).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "gl_fixture.h"
#include "gpu/gl/gl_internal.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new GlEnv);

#define REQUIRE_GL()                                                     \
    do {                                                                 \
        if (!gl_available()) GTEST_SKIP() << "no X server or GL window"; \
    } while (0)

void gp0_words(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) gpu_write_gp0(w);
}

int count_diff(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, int* fx = nullptr, int* fy = nullptr) {
    int n = 0;
    for (int i = 0; i < 1024 * 512; ++i)
        if (a[i] != b[i]) {
            if (n++ == 0 && fx) {
                *fx = i % 1024;
                *fy = i / 1024;
            }
        }
    return n;
}

// Reads back and compares the whole raw copy with CPU VRAM.
uint64_t gl_cpu_mismatch() {
    gl_renderer_sync_cpu();
    uint64_t count = ~0ull;
    int32_t bounds[4];
    EXPECT_GE(gl_renderer_vram_diff(&count, bounds, nullptr, nullptr), 1);
    return count;
}

std::vector<uint16_t> pattern(int w, int h, int seed, bool stp = false) {
    std::vector<uint16_t> p((size_t)w * h);
    for (int i = 0; i < w * h; ++i) {
        p[i] = (uint16_t)(((i * 7 + seed * 13) & 31) | (((i / w) * 3 + seed) & 31) << 5 | ((i * 5 + seed) & 31) << 10);
        if (stp && (i % 3 == 0)) p[i] |= 0x8000;
    }
    return p;
}

void copy_cmd(GpuScript& s, int sx, int sy, int dx, int dy, int w, int h) {
    gp0(s, {0x80000000u, xy(sx, sy), xy(dx, dy), (uint32_t)h << 16 | (uint32_t)w});
}

// Reads a VRAM rectangle through GPUREAD (a CPU read of VRAM).
std::vector<uint16_t> gpuread(int x, int y, int w, int h) {
    gpu_write_gp0(0xC0000000u);
    gpu_write_gp0(xy(x, y));
    gpu_write_gp0((uint32_t)h << 16 | (uint32_t)w);
    std::vector<uint16_t> out;
    for (int i = 0; i < (w * h + 1) / 2; ++i) {
        const uint32_t v = gpu_read_gpuread();
        out.push_back((uint16_t)v);
        out.push_back((uint16_t)(v >> 16));
    }
    out.resize((size_t)w * h);
    return out;
}

TEST(GlCoherence, InterleavedStepsKeepEveryCopyEqual) {
    REQUIRE_GL();
    // Each step is played on both renderers; after each one the GPU copies
    // equal CPU VRAM, and CPU VRAM equals the software rasteriser's.
    std::vector<GpuScript> steps(9);
    upload(steps[0], 0, 0, 64, 32, pattern(64, 32, 1, true));
    gp0(steps[1], {0x02000000u | c24(3, 20, 9), xy(100, 40), 60u << 16 | 120u});
    gp0(steps[2], {0x20000000u | c24(31, 4, 4), xy(10, 50), xy(90, 60), xy(30, 110)});
    copy_cmd(steps[3], 0, 0, 300, 200, 64, 32);                 // plain
    copy_cmd(steps[4], 96, 40, 1000, 500, 80, 30);              // destination wraps both ways
    upload(steps[5], 1010, 20, 30, 10, pattern(30, 10, 5));     // block wraps at the right edge
    copy_cmd(steps[6], 1000, 10, 400, 300, 100, 20);            // source wraps
    gp0(steps[7], {0xE6000002u});                               // mask check on: the STP words are protected
    copy_cmd(steps[7], 120, 40, 300, 200, 40, 20);
    gp0(steps[7], {0xE6000000u});
    gp0(steps[8], {0x62000000u | c24(31, 31, 31), xy(300, 200), 30u << 16 | 70u});

    gpu_power_on(RENDERER_BACKEND_SOFTWARE, 1);
    std::vector<std::vector<uint16_t>> sw;
    for (const GpuScript& s : steps) {
        play(s);
        sw.push_back(vram_copy());
    }
    for (int scale : {1, 3}) {
        ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, scale));
        for (size_t i = 0; i < steps.size(); ++i) {
            play(steps[i]);
            // A CPU read in between (GPUREAD) reads back what was drawn.
            if (i == 2) {
                const auto r = gpuread(10, 50, 8, 8);
                EXPECT_EQ(r[0], sw[i][50 * 1024 + 10]) << "scale " << scale;
            }
            EXPECT_EQ(gl_cpu_mismatch(), 0u) << "scale " << scale << " step " << i;
            int fx = -1, fy = -1;
            const int n = count_diff(vram_copy(), sw[i], &fx, &fy);
            EXPECT_EQ(n, 0) << "scale " << scale << " step " << i << " first at " << fx << "," << fy;
        }
    }
}

TEST(GlCoherence, CopiesWrapAtTheVramEdgesLikeTheConsole) {
    REQUIRE_GL();
    struct Case {
        int sx, sy, dx, dy, w, h;
    } cases[] = {
        {1000, 0, 200, 100, 100, 20},   // 100 columns from x 1000: 24 then 76 from column 0
        {100, 0, 980, 50, 100, 20},     // destination wraps at the right edge
        {10, 500, 500, 100, 30, 40},    // source wraps at the bottom
        {300, 300, 700, 490, 60, 40},   // destination wraps at the bottom
        {1010, 505, 1020, 100, 50, 30}, // source wraps both ways, destination to the right
        {50, 50, 10, 40, 100, 60},      // overlapping, up and to the left
    };
    for (const Case& c : cases) {
        GpuScript s;
        upload(s, 0, 0, 1024, 512, pattern(1024, 512, 9, true));
        copy_cmd(s, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
        const auto sw = run_software(s);
        for (int scale : {1, 2}) {
            const auto gl = run_opengl(s, scale);
            ASSERT_EQ(gl.size(), sw.size());
            int fx = -1, fy = -1;
            EXPECT_EQ(count_diff(sw, gl, &fx, &fy), 0)
                << "copy " << c.sx << "," << c.sy << " -> " << c.dx << "," << c.dy << " " << c.w << "x" << c.h
                << " scale " << scale << " first at " << fx << "," << fy;
        }
    }
}

TEST(GlCoherence, OverlappingCopyDownwardRepeatsRowsAsTheConsoleDoes) {
    REQUIRE_GL();
    // The console copies row by row from the top, each row whole: a
    // destination four rows further down reads rows the copy already wrote.
    GpuScript s;
    const auto src = pattern(32, 16, 4);
    upload(s, 100, 100, 32, 16, src);
    copy_cmd(s, 100, 100, 104, 104, 32, 16);
    std::vector<uint16_t> model(1024 * 512, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) model[(100 + y) * 1024 + 100 + x] = src[y * 32 + x];
    for (int n = 0; n < 16; ++n) {
        const std::vector<uint16_t> row(model.begin() + (100 + n) * 1024 + 100, model.begin() + (100 + n) * 1024 + 132);
        std::copy(row.begin(), row.end(), model.begin() + (104 + n) * 1024 + 104);
    }
    const auto gl = run_opengl(s, 2);
    ASSERT_FALSE(gl.empty());
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 36; ++x)
            ASSERT_EQ(gl[(100 + y) * 1024 + 100 + x], model[(100 + y) * 1024 + 100 + x]) << x << "," << y;
}

TEST(GlCoherence, ClutQueuedBeforeTwentyFourBitModeStillReachesTheGpu) {
    REQUIRE_GL();
    const int kClutY = 481, kTexX = 768;
    std::vector<uint16_t> clut_a(16), clut_b(16);
    for (int i = 1; i < 16; ++i) {
        clut_a[i] = rgb15(i * 2, 3, 31 - i);
        clut_b[i] = rgb15(31 - i, i * 2, 5);
    }
    std::vector<uint16_t> tex(16 * 16);
    for (int i = 0; i < 16 * 16; ++i) tex[i] = (uint16_t)(0x1111u * (uint16_t)(1 + (i % 15)));
    GpuScript a, b;
    upload(a, kTexX, 0, 16, 16, tex);
    upload(a, 0, kClutY, 16, 1, clut_a);
    gp0(a, {0xE1000000u | 12u, 0x7D000000u, xy(20, 20), (uint32_t)(kClutY << 6) << 16});  // 4-bit, CLUT A
    upload(b, 0, kClutY, 16, 1, clut_b);  // queued, not yet on the GPU
    b.push_back({1, 0x08000011u});        // 24-bit display
    gp0(b, {0x02000000u | c24(1, 2, 3), xy(900, 400), 16u << 16 | 16u});
    b.push_back({1, 0x08000001u});  // back to 15-bit
    gp0(b, {0x02000000u | c24(4, 5, 6), xy(900, 440), 16u << 16 | 16u});
    // Draws whose read-back union covers the CLUT row.
    gp0(b, {0x60000000u | c24(9, 9, 9), xy(40, 470), 4u << 16 | 4u});
    gp0(b, {0x60000000u | c24(9, 9, 9), xy(300, 495), 4u << 16 | 4u});
    gp0(b, {0xE1000000u | 12u, 0x7D000000u, xy(60, 20), (uint32_t)(kClutY << 6) << 16});  // CLUT B
    gpu_power_on(RENDERER_BACKEND_SOFTWARE, 1);
    play(a);
    play(b);
    const auto sw = vram_copy();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    play(a);
    gl_renderer_sync_cpu();  // nothing is GPU-dirty when the CLUT B upload is queued
    play(b);
    gl_renderer_sync_cpu();
    const auto gl = vram_copy();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(gl[kClutY * 1024 + i], clut_b[i]) << "CLUT entry " << i;
    int fx = -1, fy = -1;
    EXPECT_EQ(count_diff(sw, gl, &fx, &fy), 0) << "first at " << fx << "," << fy;
    // The second sprite used CLUT B.
    EXPECT_EQ(gl[20 * 1024 + 61], clut_b[tex[0] >> 4 & 15]);
}

TEST(GlUpload, QueueMergesAndSplitsAtTheEdges) {
    REQUIRE_GL();
    // Each case queues writes, flushes, and reads the flushed rectangles
    // from the coherence log (kind 1).
    struct Rect {
        int x0, y0, x1, y1;
        bool operator==(const Rect& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
    };
    struct Case {
        const char* name;
        void (*writes)();
        std::vector<Rect> flushed;
    } cases[] = {
        {"words along a row", [] { for (int x = 10; x < 20; ++x) gr_vram_write(x, 5, 0x1234); }, {{10, 5, 19, 5}}},
        {"inside a queued one", [] {
             std::vector<uint16_t> p(64, 1);
             gr_vram_transfer_in(0, 0, 8, 8, p.data());
             gr_vram_transfer_in(2, 2, 2, 2, p.data());
         }, {{0, 0, 7, 7}}},
        {"containing a queued one", [] {
             std::vector<uint16_t> p(64, 1);
             gr_vram_transfer_in(2, 2, 2, 2, p.data());
             gr_vram_transfer_in(0, 0, 8, 8, p.data());
         }, {{0, 0, 7, 7}}},
        {"a gap of one column", [] {
             std::vector<uint16_t> p(16, 1);
             gr_vram_transfer_in(0, 0, 4, 4, p.data());
             gr_vram_transfer_in(5, 0, 4, 4, p.data());
         }, {{0, 0, 3, 3}, {5, 0, 8, 3}}},
        {"touching columns", [] {
             std::vector<uint16_t> p(16, 1);
             gr_vram_transfer_in(0, 0, 4, 4, p.data());
             gr_vram_transfer_in(4, 0, 4, 4, p.data());
         }, {{0, 0, 7, 3}}},
        {"a block across both edges", [] {
             std::vector<uint16_t> p(100 * 20, 1);
             gr_vram_transfer_in(1000, 500, 100, 20, p.data());
         }, {{1000, 500, 1023, 511}, {0, 500, 75, 511}, {1000, 0, 1023, 7}, {0, 0, 75, 7}}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
        gl_renderer_flush_cpu_uploads();
        const uint64_t from = gl_renderer_coh_total();
        c.writes();
        int32_t up[5];
        gl_renderer_diag(nullptr, up, nullptr);
        EXPECT_EQ(up[0], (int)c.flushed.size()) << c.name;
        gl_renderer_flush_cpu_uploads();
        std::vector<Rect> got;
        for (uint64_t i = from; i < gl_renderer_coh_total(); ++i) {
            GlCoherenceEvent e;
            ASSERT_EQ(gl_renderer_coh_get(i, &e), 1);
            if (e.kind == 1) got.push_back({e.x0, e.y0, e.x1, e.y1});
        }
        EXPECT_TRUE(got == c.flushed) << c.name << ": " << got.size() << " rectangles flushed";
    }
    // The 17th distinct rectangle flushes the 16 queued ones first.
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    gl_renderer_flush_cpu_uploads();
    for (int i = 0; i < 17; ++i) gr_vram_write(i * 4, 100, 0x7FFF);
    int32_t up[5];
    gl_renderer_diag(nullptr, up, nullptr);
    EXPECT_EQ(up[0], 1);
    EXPECT_EQ(up[1], 64);
}

TEST(GlCoherence, LogRingAndPresentDirtyTiles) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    gl_renderer_flush_cpu_uploads();
    gl_renderer_present_probe_reset();
    uint64_t marks = 9;
    // An upload of (0, 0)-(15, 15) marks exactly one tile.
    std::vector<uint16_t> p(256, 0x1111);
    gr_vram_transfer_in(0, 0, 16, 16, p.data());
    gl_renderer_flush_cpu_uploads();
    gl_renderer_present_probe_take(nullptr, nullptr, &marks, nullptr);
    EXPECT_EQ(marks, 1u);
    // A fill past both edges marks the clamped part only.
    gr_fill_rect(1000, 500, 31, 21, 0x00FF00u);
    gl_renderer_present_probe_take(nullptr, nullptr, &marks, nullptr);
    EXPECT_EQ(marks, 1u);
    // Packs and read-backs move words without changing them: no marks.
    gl_renderer_sync_cpu();
    uint16_t w[4];
    ASSERT_EQ(gl_renderer_fbo_peek(10, 10, 4, 1, w), 1);
    EXPECT_EQ(w[0], 0x1111);
    gl_renderer_present_probe_take(nullptr, nullptr, &marks, nullptr);
    EXPECT_EQ(marks, 0u);
    // Events are readable while they are among the last 65,536.
    const uint64_t total = gl_renderer_coh_total();
    GlCoherenceEvent e;
    EXPECT_EQ(gl_renderer_coh_get(total, &e), 0);
    ASSERT_EQ(gl_renderer_coh_get(total - 1, &e), 1);
    EXPECT_EQ(e.kind, 10);  // the peek
    for (int i = 0; i < 65536; ++i) coh_record(12, 0, 0, -1, -1);
    EXPECT_EQ(gl_renderer_coh_get(total - 1, &e), 0);
    EXPECT_EQ(gl_renderer_coh_get(total, &e), 1);
}

TEST(GlCoherence, PeekAndFullComparison) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 2));
    uint16_t w[8];
    EXPECT_EQ(gl_renderer_fbo_peek(1020, 0, 8, 1, w), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(-1, 0, 1, 1, w), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 0, 1, w), 0);
    gp0_words({0x02000000u | c24(31, 0, 0), xy(1008, 0), 1u << 16 | 16u});
    ASSERT_EQ(gl_renderer_fbo_peek(1016, 0, 8, 1, w), 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(w[i], rgb15(31, 0, 0));
    // Identical copies once read back.
    uint64_t count = 7;
    int32_t bounds[4];
    gl_renderer_sync_cpu();
    EXPECT_EQ(gl_renderer_vram_diff(&count, bounds, nullptr, nullptr), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(bounds[0], 1024);
    EXPECT_EQ(bounds[1], 512);
    EXPECT_EQ(bounds[2], -1);
    EXPECT_EQ(bounds[3], -1);
    // A draw not yet read back differs by exactly its words.
    gp0_words({0x02000000u | c24(0, 31, 0), xy(16, 8), 4u << 16 | 16u});
    int32_t xy_s[16];
    uint32_t vals[8];
    EXPECT_EQ(gl_renderer_vram_diff(&count, bounds, xy_s, vals), 2);
    EXPECT_EQ(count, 64u);
    EXPECT_EQ(bounds[0], 16);
    EXPECT_EQ(bounds[1], 8);
    EXPECT_EQ(bounds[2], 31);
    EXPECT_EQ(bounds[3], 11);
    EXPECT_EQ(xy_s[0], 16);
    EXPECT_EQ(xy_s[1], 8);
    EXPECT_EQ(vals[0] & 0xFFFF, rgb15(0, 31, 0));
    // Dual raster: the CPU copy is exact by construction; a read-back only
    // clears the flag.
    gl_renderer_set_cpu_auth_dual(1);
    int dirty = 1;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    EXPECT_EQ(dirty, 0);
    gp0_words({0x02000000u | c24(0, 0, 31), xy(64, 8), 4u << 16 | 16u});
    EXPECT_EQ(gpu_get_vram()[8 * 1024 + 64], rgb15(0, 0, 31));
    gl_renderer_set_cpu_auth_dual(0);
}

TEST(GlCoherence, CapturesAndAuthoritySwitches) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 2));
    gp0_words({0x02000000u | c24(31, 0, 0), xy(0, 0), 8u << 16 | 16u});
    gp0_words({0x60000000u | c24(0, 0, 31), xy(4, 2), 2u << 16 | 2u});
    // The scaled picture: 2 x 2 texels a pixel, opaque BGRA.
    std::vector<uint32_t> px(32 * 16, 0);
    EXPECT_EQ(gl_renderer_capture_display_hires(px.data(), 32 * 4, 0, 0, 16, 8), 32 * 16);
    EXPECT_EQ(px[0], 0xFFF80000u);
    EXPECT_EQ(px[4 * 32 + 8], 0xFF0000F8u);  // (4, 2) scaled
    int w = 0, h = 0;
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 16, 8, px.data(), px.size(), &w, &h), 32 * 16);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 16);
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 16, 8, px.data(), px.size() - 1, &w, &h), 0);
    EXPECT_EQ(gl_renderer_read_display_hires(1020, 0, 8, 8, px.data(), px.size(), &w, &h), 0);
    // A pitch that is not a multiple of 4 falls back to the CPU copy at 1x.
    EXPECT_EQ(gl_renderer_capture_display_hires(px.data(), 32 * 4 - 4, 0, 0, 16, 8), 0) << "pitch below a scaled row";
    std::vector<uint8_t> bytes(8 * 130 + 16, 0);
    EXPECT_EQ(gl_renderer_capture_display_hires(reinterpret_cast<uint32_t*>(bytes.data()), 130, 0, 0, 16, 8), 16 * 8);
    uint32_t first = 0, row2 = 0;
    std::memcpy(&first, bytes.data(), 4);
    std::memcpy(&row2, bytes.data() + 2 * 130 + 4 * 4, 4);
    EXPECT_EQ(first & 0xFFFFFF, 0xFF0000u);  // the CPU copy converted with bit replication
    EXPECT_EQ(row2 & 0xFFFFFF, 0x0000FFu);  // (4, 2): blue
    // HD-native authority: turning it on reads back what the GPU drew first.
    gp0_words({0x60000000u | c24(0, 31, 0), xy(100, 100), 2u << 16 | 2u});
    EXPECT_NE(gpu_get_vram()[100 * 1024 + 100], rgb15(0, 31, 0));
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(gpu_get_vram()[100 * 1024 + 100], rgb15(0, 31, 0));
    // Under it every draw also lands in CPU VRAM at once.
    gp0_words({0x60000000u | c24(0, 31, 31), xy(200, 100), 2u << 16 | 2u});
    EXPECT_EQ(gpu_get_vram()[100 * 1024 + 200], rgb15(0, 31, 31));
    // Turning it off re-uploads CPU VRAM: every copy agrees.
    gl_renderer_set_hd_texture_mode(0);
    uint64_t count = 1;
    int32_t bounds[4];
    ASSERT_GE(gl_renderer_vram_diff(&count, bounds, nullptr, nullptr), 1);
    EXPECT_EQ(count, 0u);
    // A state load re-uploads everything the CPU copy holds.
    gpu_get_vram()[300 * 1024 + 300] = 0x7C1F;
    gl_renderer_restage_vram_after_savestate();
    uint16_t peek = 0;
    ASSERT_EQ(gl_renderer_fbo_peek(300, 300, 1, 1, &peek), 1);
    EXPECT_EQ(peek, 0x7C1F);
}

// A 24-bit display of the given width (256, 320, 512 or 640) and 240 lines
// at (x, y).
void display_24bit(int x, int y, int width) {
    const uint32_t hres = width == 256 ? 0 : width == 320 ? 1 : width == 512 ? 2 : 3;
    const uint32_t div = width == 256 ? 10 : width == 320 ? 8 : width == 512 ? 5 : 4;
    gpu_write_gp1(0x05000000u | (uint32_t)x | (uint32_t)y << 10);
    gpu_write_gp1(0x06000000u | 0x260u | (0x260u + div * (uint32_t)width) << 12);
    gpu_write_gp1(0x07000000u | 16u | 256u << 10);
    gpu_write_gp1(0x08000010u | hres);
}

TEST(GlTwentyFourBit, VideoFramesSkipTheGpuAndTheBandIsClearedOnLeaving) {
    REQUIRE_GL();
    struct Case {
        int disp_x, width;
        int bx, by, bw, bh;
        bool skipped;
        int band_x1;  // last column of the band, or -1 when nothing is marked
    } cases[] = {
        {0, 320, 0, 0, 480, 240, true, 479},
        {0, 320, 0, 0, 600, 240, true, 479},   // cut at the band
        {0, 320, 0, 20, 480, 200, true, 479},  // not frame-high, but half the band's area
        {0, 320, 0, 0, 16, 240, false, -1},    // narrow: an ordinary upload
        {0, 320, 0, 0, 256, 256, false, -1},   // 256 is not large
        {0, 320, 600, 0, 400, 240, false, -1}, // outside the band
        {512, 640, 512, 0, 512, 240, true, 1023},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("display x " + std::to_string(c.disp_x) + " block " + std::to_string(c.bw) + "x" +
                     std::to_string(c.bh) + " at " + std::to_string(c.bx) + "," + std::to_string(c.by));
        ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 2));
        display_24bit(c.disp_x, 0, c.width);
        {
            GpuDisplayInfo info;
            gpu_get_display_info(&info);
            ASSERT_EQ((int)info.width, c.width);
            ASSERT_EQ((int)info.lines, 240);
        }
        const auto px = pattern(c.bw, c.bh, 3);
        gr_vram_transfer_in(c.bx, c.by, c.bw, c.bh, px.data());
        EXPECT_EQ(gl_raw_mismatch() > 0, c.skipped);
        // Leaving the 24-bit display: the next VRAM access blanks the band.
        gpu_write_gp1(0x08000001u);
        gr_fill_rect(1000, 500, 4, 4, 0);
        int forced = 0;
        gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &forced);
        EXPECT_EQ(forced, 8);
        gl_renderer_sync_cpu();
        const uint16_t* v = gpu_get_vram();
        const int row = c.by + 1;
        if (c.band_x1 >= 0) {
            EXPECT_EQ(v[row * 1024 + c.band_x1], 0);
            if (c.band_x1 + 1 < c.bx + c.bw) {
                EXPECT_EQ(v[row * 1024 + c.band_x1 + 1], px[c.bw + c.band_x1 + 1 - c.bx]);
            }
        } else {
            EXPECT_EQ(v[row * 1024 + c.bx], px[c.bw]);
            EXPECT_EQ(gl_raw_mismatch(), 0u);
        }
    }
}

// A 15-bit texture at (640, 0) whose texels carry bit 15 in a checker.
void stp_texture(GpuScript& s) {
    std::vector<uint16_t> t(16 * 16);
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u)
            t[v * 16 + u] = (uint16_t)(rgb15(u * 2, v * 2, 9) | (((u / 2 + v / 2) & 1) ? 0x8000 : 0));
    upload(s, 640, 0, 16, 16, t);
}

TEST(GlStencil, StpTexelsDrawnWithTheCheckOffAreProtectedOnceItIsOn) {
    REQUIRE_GL();
    // The sprite's STP texels land with bit 15 (the console writes the
    // texel's bit) while the stencil is left stale; turning the check on
    // rebuilds it, so the overlay skips exactly those pixels.
    GpuScript s;
    stp_texture(s);
    gp0(s, {0xE6000000u, 0xE1000000u | 10u | 2u << 7});
    gp0(s, {0x7D000000u, xy(100, 100), 0u});  // 16 x 16 raw sprite, mask check off
    gp0(s, {0xE6000002u});                    // check on
    gp0(s, {0x60000000u | c24(31, 31, 0), xy(96, 96), 24u << 16 | 24u});
    gp0(s, {0xE6000000u});
    for (int scale : {1, 4}) {
        const auto gl = run_opengl(s, scale);
        ASSERT_FALSE(gl.empty());
        int wrong = 0, kept = 0;
        for (int y = 96; y < 120; ++y)
            for (int x = 96; x < 120; ++x) {
                const int u = x - 100, v = y - 100;
                const bool in = u >= 0 && u < 16 && v >= 0 && v < 16;
                const bool stp = in && ((u / 2 + v / 2) & 1);
                const uint16_t want = stp ? (uint16_t)(rgb15(u * 2, v * 2, 9) | 0x8000) : rgb15(31, 31, 0);
                kept += stp ? 1 : 0;
                wrong += gl[y * 1024 + x] != want ? 1 : 0;
            }
        EXPECT_EQ(kept, 128);
        EXPECT_EQ(wrong, 0) << "scale " << scale;
    }
}

TEST(GlStencil, RebuildCoversTheStaleRectangleOnly) {
    REQUIRE_GL();
    GpuScript s;
    stp_texture(s);
    gp0(s, {0xE6000000u, 0xE1000000u | 10u | 2u << 7});
    gp0(s, {0x65000000u, xy(0, 0), 0u, 9u << 16 | 9u});  // 9 x 9: stale (0, 0)-(9, 9)
    struct {
        int scale;
        uint64_t texels;
    } cases[] = {{4, 40 * 40}, {1, 1024 * 512}};
    for (const auto& c : cases) {
        ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, c.scale));
        play(s);
        const uint64_t before = gl_stencil_rebuild_texels();
        gpu_write_gp0(0xE6000002u);
        EXPECT_EQ(gl_stencil_rebuild_texels() - before, c.texels) << "scale " << c.scale;
        // Nothing stale: turning the check on again rebuilds nothing.
        gpu_write_gp0(0xE6000000u);
        gpu_write_gp0(0xE6000002u);
        EXPECT_EQ(gl_stencil_rebuild_texels() - before, c.texels) << "scale " << c.scale;
    }
}

}  // namespace
