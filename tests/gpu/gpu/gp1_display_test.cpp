// GP1 commands, GPUSTAT, the VBlank tick and the display readout.
#include "machine/psx_video_timing.h"
#include "runtime/psx_cpu_state.h"
#include "gpu_fixture.h"

namespace {

TEST_F(GpuTest, ResetLeavesOnlyDisplayOffAndReadyBits) {
    gp0({0xE100060Fu, 0xE6000003u});
    gpu_write_gp1(0x04000002u);
    gpu_write_gp1(0x08000037u);
    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(gpu_read_gpustat(), (1u << 23) | (1u << 26) | (1u << 28));
    EXPECT_EQ(psx_video_timing_is_pal(), 0);
    gpu_write_gp1(0x08000008u);
    gpu_write_gp1(0x40000000u);  // bits 30-31 ignored: GP1(00h)
    EXPECT_EQ(gpu_read_gpustat(), (1u << 23) | (1u << 26) | (1u << 28));
    // GP1(09h) (texture disable allowed) and the words the console ignores
    // are accepted; a reset takes the permission back.
    EXPECT_EQ(halt_of({0x09000001u, 0x0A000000u, 0x0F000001u, 0x20000001u, 0x3F000000u}, true), "");
    EXPECT_EQ(gpu_read_gpustat(), (1u << 23) | (1u << 26) | (1u << 28));
    gp0({0xE1000800u});
    EXPECT_EQ(gpu_read_gpustat() & (1u << 15), 1u << 15);
    gpu_write_gp1(0x00000000u);
    gp0({0xE1000800u});
    EXPECT_EQ(gpu_read_gpustat() & (1u << 15), 0u);
}

TEST_F(GpuTest, Gp1RegistersInGpustat) {
    struct Case {
        uint32_t gp1;
        uint32_t mask;
        uint32_t bits;
    } const cases[] = {
        {0x03000000u, 1u << 23, 0},                              // display on
        {0x03000001u, 1u << 23, 1u << 23},                       // display off
        {0x04000000u, 0x3u << 29 | 1u << 25, 0},                 // DMA off
        {0x04000001u, 0x3u << 29 | 1u << 25, 1u << 29 | 1u << 25},
        {0x04000002u, 0x3u << 29 | 1u << 25, 2u << 29 | 1u << 25},
        {0x04000003u, 0x3u << 29 | 1u << 25, 3u << 29 | 1u << 25},
        {0x08000001u, 0x7Fu << 16, 1u << 17},                    // hres1 = 1
        {0x08000042u, 0x7Fu << 16, 1u << 16 | 2u << 17},         // hres2, hres1 = 2
        {0x08000004u, 0x7Fu << 16, 1u << 19},                    // vres
        {0x08000008u, 0x7Fu << 16, 1u << 20},                    // PAL
        {0x08000010u, 0x7Fu << 16, 1u << 21},                    // 24-bit
        {0x08000020u, 0x7Fu << 16, 1u << 22},                    // interlace
        {0x08000080u, 0x7Fu << 16 | 1u << 14, 1u << 14},         // reverse flag
    };
    for (const Case& c : cases) {
        gpu_write_gp1(c.gp1);
        EXPECT_EQ(gpu_read_gpustat() & c.mask, c.bits) << std::hex << c.gp1;
        if ((c.gp1 >> 24) == 8) {
            EXPECT_EQ(psx_video_timing_is_pal(), (c.gp1 & 8) ? 1 : 0) << std::hex << c.gp1;
        }
    }
}

TEST_F(GpuTest, InformationLatch) {
    gp0({0xE2012345u, 0xE3000000u | 7u << 10 | 5u, 0xE4000000u | 300u << 10 | 600u,
         0xE5000000u | (0x7FFu & (uint32_t)-3) << 11 | 9u});
    struct Case {
        uint32_t sub;
        uint32_t latch;
    } const cases[] = {
        {2, 0x12345u},
        {3, 7u << 10 | 5u},
        {4, 300u << 10 | 600u},
        {5, ((uint32_t)-3 << 11 & 0x3FF800u) | 9u},
        {7, 2u},
        {0, 2u},  // unchanged
        {8, 0u},
        {6, 0u},  // unchanged
    };
    for (const Case& c : cases) {
        gpu_write_gp1(0x10000000u | c.sub);
        EXPECT_EQ(gpu_read_gpuread(), c.latch) << c.sub;
    }
}

// A deferred present (netplay's) runs at the next interrupt check point,
// once; a flush from inside the frame callback returns at once, and none
// runs while a guest exception handler does.
TEST_F(GpuTest, DeferredPresentRunsAtTheInterruptCheck) {
    interrupts_init();
    static int calls;
    static int nested;
    calls = nested = 0;
    gpu_set_vblank_callback([] {
        if (++calls != 1) return;
        gpu_vblank_arm_deferred_present();
        gpu_vblank_flush_present();  // re-entry: returns, the armed present stays
        nested = gpu_vblank_present_pending();
    });
    CPUState ctx{};
    psx_check_interrupts(&ctx);
    EXPECT_EQ(calls, 0);  // nothing deferred
    EXPECT_EQ(gpu_vblank_arm_deferred_present(), 0);
    EXPECT_EQ(gpu_vblank_arm_deferred_present(), 1);  // still one
    psx_check_interrupts(&ctx);
    EXPECT_EQ(calls, 2);  // the second one armed by the callback itself ran in the same flush
    EXPECT_EQ(nested, 1);
    gpu_vblank_clear_deferred_present();
    psx_check_interrupts(&ctx);
    EXPECT_EQ(calls, 2);
    gpu_set_vblank_callback(nullptr);
    gpu_vblank_arm_deferred_present();
    psx_check_interrupts(&ctx);  // no callback: the present is dropped
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    interrupts_init();
}

TEST_F(GpuTest, VblankRaisesIrq0AndTogglesField) {
    int calls = 0;
    static int* s_calls;
    s_calls = &calls;
    gpu_set_vblank_callback([] { ++*s_calls; });
    i_stat = 0;
    const uint32_t lcf0 = gpu_read_gpustat() >> 31;
    gpu_vblank_tick();
    EXPECT_EQ(i_stat & 1u, 1u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(gpu_read_gpustat() >> 31, lcf0 ^ 1);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 13), 0u);  // no interlace: field stays 0
    gpu_write_gp1(0x08000024u);                       // interlaced 480 lines
    for (int i = 0; i < 4; ++i) {
        gpu_vblank_tick();
        const uint32_t s = gpu_read_gpustat();
        EXPECT_EQ((s >> 13) & 1, ((s >> 31) & 1) ^ 1) << i;
    }
    gpu_write_gp1(0x08000004u);
    EXPECT_EQ(gpu_read_gpustat() & (1u << 13), 0u);
    gpu_set_vblank_callback(nullptr);
    i_stat = 0;
    gpu_vblank_tick();
    EXPECT_EQ(i_stat & 1u, 1u);
    EXPECT_EQ(calls, 5);
}

TEST_F(GpuTest, FrameOffsetStatistics) {
    gpu_vblank_tick();  // closes the frame of the fixture's own E5h
    gp0({0xE5000000u | 10u << 11, 0xE5000000u | 30u << 11});
    gpu_vblank_tick();
    EXPECT_EQ(g_doff_cnt_last, 2u);
    EXPECT_EQ(g_doff_min_last, 10);
    EXPECT_EQ(g_doff_max_last, 30);
    gpu_vblank_tick();  // a frame without E5h keeps the last values
    EXPECT_EQ(g_doff_cnt_last, 2u);
}

GpuDisplayInfo info_for(uint32_t mode, uint32_t h_range, uint32_t v_range) {
    gpu_write_gp1(0x08000000u | mode);
    gpu_write_gp1(0x06000000u | h_range);
    gpu_write_gp1(0x07000000u | v_range);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return d;
}

constexpr uint32_t hr(uint32_t x1, uint32_t x2) { return x2 << 12 | x1; }
constexpr uint32_t vr(uint32_t y1, uint32_t y2) { return y2 << 10 | y1; }

TEST_F(GpuTest, DisplayGeometry) {
    struct Case {
        uint32_t mode, h, v;
        uint32_t width, lines, out_h, first, skipped;
        int32_t centre;
    } const cases[] = {
        {0x01, hr(608, 3168), vr(16, 256), 320, 240, 240, 0, 0, 0},
        {0x00, hr(0, 10), vr(16, 256), 4, 240, 240, 0, 0, 0},
        {0x00, hr(10, 0), vr(0, 240), 256, 224, 224, 0, 0, -8},      // fallback width; start clamped
        {0x41, hr(0, 0), vr(16, 256), 368, 240, 240, 0, 0, 0},
        {0x04, hr(0, 0), vr(16, 256), 256, 480, 480, 0, 0, 0},        // 480-line
        {0x00, hr(0, 0), vr(100, 100), 256, 240, 240, 0, 0, 0},       // empty range
        {0x00, hr(0, 0), vr(300, 400), 256, 0, 0, 0, 0, 0},           // nothing visible, 15-bit
        {0x10, hr(0, 0), vr(300, 400), 256, 0, 240, 0, 0, 0},         // nothing visible, 24-bit
        {0x10, hr(0, 0), vr(0, 240), 256, 224, 240, 0, 16, -8},       // 24-bit in a full field
        {0x10, hr(0, 0), vr(40, 200), 256, 160, 240, 24, 0, -16},
        {0x18, hr(0, 0), vr(20, 308), 256, 288, 288, 0, 0, 1},        // PAL 24-bit
        {0x14, hr(0, 0), vr(40, 200), 256, 320, 480, 48, 0, -32},     // 24-bit, 480-line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mode << " " << c.h << " " << c.v);
        const GpuDisplayInfo d = info_for(c.mode, c.h, c.v);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.lines, c.lines);
        EXPECT_EQ(d.output_height, c.out_h);
        EXPECT_EQ(d.first_output_row, c.first);
        EXPECT_EQ(d.skipped_lines, c.skipped);
        EXPECT_EQ(d.centre_offset, c.centre);
        EXPECT_EQ(d.depth24, (c.mode >> 4) & 1);
    }
}

TEST_F(GpuTest, Depth24Readout) {
    gpu_write_gp1(0x08000010u);
    // Row 3 holds the bytes 0, 1, 2, ... in VRAM order.
    auto* bytes = reinterpret_cast<uint8_t*>(vram + 3 * 1024);
    for (int i = 0; i < 2048; ++i) bytes[i] = (uint8_t)(i * 7);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    d.vram_y = 3;
    d.vram_x = 0;
    EXPECT_EQ(gpu_display_pixel_argb(&d, 1, 0), 0xFF000000u | (uint32_t)(uint8_t)(3 * 7) << 16 |
                                                    (uint32_t)(uint8_t)(4 * 7) << 8 | (uint8_t)(5 * 7));
    EXPECT_EQ(gpu_display_pixel_argb(&d, 682, 0), 0xFF000000u);  // needs bytes 2046-2048
    EXPECT_NE(gpu_display_pixel_argb(&d, 681, 0), 0xFF000000u);

    uint32_t row[4];
    struct Case {
        uint32_t x0;
        int whole;
    } const cases[] = {{1020, 2}, {1021, 2}, {1022, 1}, {1023, 0}};
    for (const Case& c : cases) {
        d.vram_x = c.x0;
        for (uint32_t& v : row) v = 0x12345678u;
        gpu_depth24_present_row(&d, 0, row, 4);
        for (int k = 0; k < 4; ++k) {
            const uint32_t off = 2 * c.x0 + 3 * (uint32_t)k;
            const uint32_t want = k < c.whole ? 0xFF000000u | (uint32_t)bytes[off] << 16 |
                                                    (uint32_t)bytes[off + 1] << 8 | bytes[off + 2]
                                              : 0xFF000000u;
            EXPECT_EQ(row[k], want) << c.x0 << " pixel " << k;
        }
    }
}

TEST_F(GpuTest, Depth24UploadSpanAndHold) {
    gpu_write_gp1(0x08000010u);
    gpu_write_gp1(0x07000000u | vr(16, 256));
    // A 480-pixel-wide upload strip raises the span to 480.
    gp0({0xA0000000u, xy(0, 0), 1u << 16 | 480u});
    for (int i = 0; i < 240; ++i) gpu_write_gp0(0);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 320u);
    gpu_depth24_upload_span_reset();
    gp0({0xA0000000u, xy(0, 0), 1u << 16 | 256u});
    for (int i = 0; i < 128; ++i) gpu_write_gp0(0);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 170u);  // 512 bytes hold 170 pixels
    EXPECT_EQ(gpu_depth24_rgb_limit(300, 320), 0u);
    // Same depth again keeps the span; a depth change clears it.
    gpu_write_gp1(0x08000010u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 170u);
    gpu_write_gp1(0x08000000u);
    gpu_write_gp1(0x08000010u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0u);
    // A display height change in 24-bit mode starts a hold of 3 presents.
    gpu_write_gp1(0x07000000u | vr(16, 240));
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
    gpu_write_gp1(0x08000000u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 320u);  // not 24-bit: the whole width
}

TEST_F(GpuTest, DisplayAreaKeepsFourDistinctBases) {
    for (uint32_t x : {0u, 320u, 0u, 640u, 100u, 200u}) gpu_write_gp1(0x05000000u | 5u << 10 | x);
    EXPECT_EQ(ws_fb_n, 4u);
    EXPECT_EQ(ws_fb_base[3], 200u);
    EXPECT_EQ(ws_fb_base[2], 100u);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    EXPECT_EQ(d.vram_x, 200u);
    EXPECT_EQ(d.vram_y, 5u);
}

}  // namespace

namespace {

TEST_F(GpuTest, FifteenBitReadoutThroughScreenModel) {
    unsetenv("PSX_SCREEN");
    gpu_write_gp1(0x05000000u | 10u << 10 | 20u);
    px(20 + 3, 10 + 2) = 0xFFFF;
    px(20, 10) = 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    gpu_set_screen_kind(0);
    EXPECT_EQ(gpu_display_pixel_argb(&d, 3, 2), 0xFFF8F8F8u);  // shifts only, bit 15 ignored
    gpu_set_screen_kind(1);  // crt: black level 13, white 246
    EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFF0D0D0Du);
    EXPECT_EQ(gpu_display_pixel_argb(&d, 3, 2), 0xFFF6F6F6u);
    gpu_set_screen_kind(7);  // out of range: raw
    EXPECT_EQ(gpu_display_pixel_argb(&d, 0, 0), 0xFF000000u);
}

}  // namespace
