/*
 * Exercises backend selection and drawing through the gr_ wrappers, which forward to the current
 * backend's table of functions. Selection outlives a single call, so the tests rely on the fixture
 * choosing the software backend again before each one.
 */
#include "raster_fixture.h"

#include "gpu/vk_backend.h"

TEST_F(RasterTest, BackendSelectionTakesVulkanAndFallsBackToSoftware) {
    // Capture spans both selections, so the exact match below also shows that the fallback prints
    // nothing.
    testing::internal::CaptureStdout();
    gr_set_backend(RENDERER_BACKEND_VULKAN);
    EXPECT_EQ(gr_backend(), RENDERER_BACKEND_VULKAN);
    EXPECT_EQ(gr_current_table(), &VK_BACKEND);
    gr_set_backend(7);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "korvantel: renderer = vulkan (vulkan)\n");
    EXPECT_EQ(gr_backend(), RENDERER_BACKEND_SOFTWARE);
    EXPECT_EQ(gr_current_table(), &SW_BACKEND);
    EXPECT_STREQ(gr_current_table()->name, "software");
    EXPECT_EQ(gr_wide_supported(), 1);
    // Slots 40-42 are absent from the software table; their wrappers do nothing.
    EXPECT_EQ(SW_BACKEND.set_depth_triangle, nullptr);
    EXPECT_EQ(SW_BACKEND.hd_texture_note, nullptr);
    EXPECT_EQ(SW_BACKEND.vram_upload_open, nullptr);
    gr_set_depth_triangle(1, 1.0f, 2.0f, 3.0f);
    gr_vram_upload_set_open(1);
}

TEST_F(RasterTest, DrawingStateThroughTheInterface) {
    // Each coordinate is clamped on its own and the corners are not swapped, which leaves y1 = 511
    // above y2 = 0. The full area has to be set again before anything is drawn.
    gr_set_draw_area(-5, 600, 2000, -1);
    int x1, y1, x2, y2;
    gr_get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(y1, 511);
    EXPECT_EQ(x2, 1023);
    EXPECT_EQ(y2, 0);
    gr_set_draw_area(0, 0, 1023, 511);
    // A sprite, a CPU upload and a read-back through the interface.
    const uint16_t tex[4] = {0x0011, 0x8022, 0x0000, 0x0044};
    gr_vram_upload_begin(512, 0, 2, 2);
    gr_vram_upload_commit(512, 0, 2, 2, tex);
    gr_set_color_modulation(128, 128, 128, 0);
    gr_set_texture_window(0);
    gr_draw_textured_rect(10, 10, 2, 2, 0, 0, 0, 0, 8 | (2 << 7));
    EXPECT_EQ(gr_vram_read(10, 10), 0x0011);
    EXPECT_EQ(gr_vram_read(11, 10), 0x8022);  // the texel's STP bit is the pixel's mask bit
    EXPECT_EQ(gr_vram_read(10, 11), 0x0000);
    EXPECT_EQ(gr_vram_read(11, 11), 0x0044);
    // A width of zero draws nothing.
    gr_draw_flat_rect(20, 20, 0, 5, 0x7FFF);
    EXPECT_EQ(gr_vram_read(20, 20), 0);
}
