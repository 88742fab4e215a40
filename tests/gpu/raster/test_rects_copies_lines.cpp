/*
 * Checks fills, copies, transfers, lines, display conversion and dirty-row tracking of the
 * software renderer, mostly by seeding VRAM through px and reading it back. Steps within a test
 * build on each other: drawing state and pixels left by one call are the input of the next, so
 * their order matters. Above scale 1 the renderer also keeps an enlarged copy of VRAM, which has
 * to follow these operations.
 */
#include <random>
#include <vector>

#include "raster_fixture.h"

TEST_F(RasterTest, FillWrapsAndIgnoresDrawingState) {
    // Each of these settings would spoil a drawn rectangle: the mask check would skip the 0x8000
    // pixel, blending would change colours and the area would clip nearly all of it.
    sw_set_mask_bits(1, 1);
    sw_set_semi_transparency(1, 1);
    sw_set_draw_area(0, 0, 10, 10);
    px(1021, 510) = 0x8000;
    // Columns 1020 to 1023 continue at 0 to 11, and rows 510 and 511 continue at 0 and 1.
    sw_fill_rect(1020, 510, 16, 4, 0x1234);
    for (int y : {510, 511, 0, 1})
        for (int x = 0; x < 1024; ++x) {
            const bool in = x >= 1020 || x < 12;
            ASSERT_EQ(px(x, y), in ? 0x1234 : 0) << x << "," << y;
        }
    EXPECT_EQ(px(0, 2), 0);
    sw_fill_rect(5, 5, 0, 10, 0x7FFF);
    EXPECT_EQ(px(5, 5), 0);
    // A flat rectangle of the same place is clipped, not wrapped.
    sw_set_mask_bits(0, 0);
    sw_set_semi_transparency(0, 0);
    // The 0 to 10 area from above would otherwise clip the whole rectangle at column 100.
    sw_set_draw_area(0, 0, 1023, 511);
    sw_draw_flat_rect(100, 510, 4, 4, 0x0042);
    EXPECT_EQ(px(100, 510), 0x0042);
    EXPECT_EQ(px(100, 511), 0x0042);
    EXPECT_EQ(px(100, 0), 0x1234 * 0);  // row 0 column 100 untouched
}

TEST_F(RasterTest, CopiesBufferRowsAndWrap) {
    // Values run from 1 to 1024, so no source pixel can be mistaken for cleared VRAM.
    for (int x = 0; x < 1024; ++x) px(x, 0) = (uint16_t)(x + 1);
    // Whole row shifted right by one: the last pixel wraps to column 0.
    sw_copy_rect(0, 0, 1, 0, 1024, 1);
    EXPECT_EQ(px(0, 0), 1024);
    // Holds only if a row is read in full before it is written; copying pixel by pixel would smear
    // the first value along the row.
    for (int x = 1; x < 1024; ++x) ASSERT_EQ(px(x, 0), x);
    // Rows top to bottom: a downward overlapping copy repeats row 0.
    px(7, 20) = 0x1111;
    px(7, 21) = 0x2222;
    sw_copy_rect(7, 20, 7, 21, 1, 2);
    EXPECT_EQ(px(7, 21), 0x1111);
    // Row 21 was already overwritten when it was read as the source of row 22, so 0x2222 is lost.
    EXPECT_EQ(px(7, 22), 0x1111);
    // Source and destination both wrap round the VRAM corner.
    px(1023, 511) = 0x0AAA;
    px(0, 0) = 0x0BBB;
    sw_copy_rect(1023, 511, 500, 300, 2, 2);
    EXPECT_EQ(px(500, 300), 0x0AAA);
    // The fourth source pixel, one right of and one below (1023, 511), is (0, 0).
    EXPECT_EQ(px(501, 301), 0x0BBB);
    sw_copy_rect(500, 300, 1023, 511, 2, 1);
    EXPECT_EQ(px(1023, 511), 0x0AAA);
    // Mask check skips protected pixels; mask set marks every copied pixel.
    px(50, 50) = 0x0001;
    px(51, 50) = 0x0002;
    px(50, 60) = 0x8005;
    sw_set_mask_bits(1, 1);
    sw_copy_rect(50, 50, 50, 60, 2, 1);
    EXPECT_EQ(px(50, 60), 0x8005);
    EXPECT_EQ(px(51, 60), 0x8002);
}

TEST_F(RasterTest, TransfersWrapAtTheEdges) {
    const uint16_t in[4] = {1, 2, 3, 4};
    sw_vram_transfer_in(1023, 511, 2, 2, in);
    EXPECT_EQ(px(1023, 511), 1);
    EXPECT_EQ(px(0, 511), 2);
    EXPECT_EQ(px(1023, 0), 3);
    EXPECT_EQ(px(0, 0), 4);
    uint16_t out[4] = {};
    // Negative coordinates wrap too: (-1, -1) is (1023, 511), the corner just written.
    sw_vram_transfer_out(-1, -1, 2, 2, out);
    EXPECT_EQ(std::vector<uint16_t>(out, out + 4), std::vector<uint16_t>(in, in + 4));
    // Writes ignore the mask rules.
    sw_set_mask_bits(1, 1);
    px(3, 3) = 0x8000;
    sw_vram_write(3, 3, 0x0007);
    // 1027 and 515 both wrap to 3, so this reads the pixel written above.
    EXPECT_EQ(sw_vram_read(1027, 515), 0x0007);
    // Bad arguments do nothing.
    sw_vram_transfer_in(0, 0, -1, 5, in);
    sw_vram_transfer_in(0, 0, 2, 2, nullptr);
    sw_vram_transfer_out(0, 0, 2, 2, nullptr);
}

// At scale 2, everything but triangles draws VRAM-pixel blocks, so the
// scaled copy stays equal to the VRAM upscaled by two.
TEST_F(RasterTest, ScaledCopyFollowsVramAtScaleTwo) {
    std::mt19937 rng(9);
    std::vector<uint16_t> data(1024 * 512);
    for (auto& d : data) d = (uint16_t)rng();
    sw_renderer_set_scale(2);
    ASSERT_EQ(sw_renderer_scale(), 2);
    sw_vram_transfer_in(0, 0, 1024, 512, data.data());
    std::vector<uint16_t> part(30 * 20, 0x1357);
    // This rectangle and several of the following ones cross the right or bottom edge, so the
    // scaled copy must wrap just as VRAM does: 1010 + 30 ends at column 15.
    sw_vram_transfer_in(1010, 500, 30, 20, part.data());
    sw_fill_rect(1000, 505, 40, 12, 0x2468);
    sw_copy_rect(1010, 500, 300, 200, 64, 40);
    sw_copy_rect(0, 0, 1000, 490, 50, 40);
    sw_set_mask_bits(1, 1);
    // Source and destination overlap and the random data has mask bits set, so both images must
    // skip the same pixels.
    sw_copy_rect(100, 100, 120, 110, 200, 100);
    sw_set_mask_bits(0, 0);
    sw_vram_write(1023, 511, 0x0F0F);
    sw_set_semi_transparency(1, 0);
    sw_draw_flat_rect(10, 10, 50, 20, 0x0210);
    sw_draw_textured_rect(600, 100, 40, 30, 5, 6, 0, 500, 3 | (1 << 7));
    sw_draw_line(0, 400, 300, 460, 0x7C1F);
    sw_draw_shaded_line(900, 10, 0x0000FF, 850, 200, 0xFF0000);
    const uint16_t* hr = sw_hires_pixels();
    ASSERT_NE(hr, nullptr);
    ASSERT_EQ(sw_hires_width(), 2048);
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 2048; ++x) ASSERT_EQ(hr[y * 2048 + x], px(x / 2, y / 2)) << x << "," << y;
    // The hires display output is the scaled copy converted.
    std::vector<uint32_t> out(8 * 6);
    // 4 by 3 VRAM pixels become 8 by 6, hence 48 pixels at 32 bytes per row. The last one, (7, 5),
    // comes from column 1022 + 3 and row 511 + 2, which wrap to (1, 1).
    ASSERT_EQ(sw_render_display_hires(out.data(), 8 * 4, 1022, 511, 4, 3), 48);
    EXPECT_EQ(out[0], sw_pixel_to_rgb32(px(1022, 511)));
    EXPECT_EQ(out[7 + 5 * 8], sw_pixel_to_rgb32(px(1, 1)));
}

TEST_F(RasterTest, ScaleIsClampedAndFreshCopiesStartBlack) {
    px(0, 0) = 0x7FFF;
    sw_renderer_set_scale(9);
    EXPECT_EQ(sw_renderer_scale(), 4);
    EXPECT_EQ(sw_hires_width(), 4096);
    EXPECT_EQ(sw_hires_height(), 2048);
    // The white pixel set before the scale change is not carried into the new copy.
    EXPECT_EQ(sw_hires_pixels()[0], 0);
    sw_renderer_set_scale(0);
    EXPECT_EQ(sw_renderer_scale(), 1);
    EXPECT_EQ(sw_hires_pixels(), nullptr);
}

TEST_F(RasterTest, LinesStepAndShade) {
    sw_draw_line(0, 0, 2, 1, 0x7FFF);
    EXPECT_EQ(px(0, 0), 0x7FFF);
    // At x = 1 the exact y is 0.5, which goes to row 1, not row 0.
    EXPECT_EQ(px(1, 1), 0x7FFF);
    EXPECT_EQ(px(2, 1), 0x7FFF);
    EXPECT_EQ(px(1, 0), 0);
    // Reversed ends draw the same pixels.
    for (int dir = 0; dir < 2; ++dir) {
        std::memset(vram, 0, 1024 * 512 * 2);
        if (dir == 0)
            sw_draw_line(10, 10, 17, 13, 1);
        else
            sw_draw_line(17, 13, 10, 10, 1);
        std::vector<int> row_counts;
        for (int y = 10; y <= 13; ++y) {
            int n = 0;
            // The line colour is 1, so the sum is the number of pixels drawn in the row: 8 columns
            // over 4 rows, 2 in each.
            for (int x = 10; x <= 17; ++x) n += px(x, y);
            row_counts.push_back(n);
        }
        EXPECT_EQ(row_counts, (std::vector<int>{2, 2, 2, 2}));
    }
    sw_draw_shaded_line(0, 50, 0x000000, 3, 50, 0x0000F8);
    EXPECT_EQ(px(0, 50), 0);
    // Red steps by 248 / 3 in 8 bits: 82 / 8 cuts down to 10, 165 / 8 to 20 and 248 / 8 is 31.
    EXPECT_EQ(px(1, 50), 10);
    EXPECT_EQ(px(2, 50), 20);
    EXPECT_EQ(px(3, 50), 31);
    // Clipped point by point; negative points never drawn.
    sw_set_draw_area(0, 0, 5, 511);
    sw_draw_line(-3, 100, 10, 100, 0x0001);
    // The area's right edge, 5, is inclusive. Column -3 must not wrap round to 1021.
    for (int x = 0; x < 12; ++x) EXPECT_EQ(px(x, 100), x <= 5 ? 1 : 0);
    EXPECT_EQ(px(1021, 100), 0);
    sw_draw_line(4, 200, 4, 200, 0x0003);
    EXPECT_EQ(px(4, 200), 3);
}

TEST_F(RasterTest, DisplayConversion) {
    px(0, 0) = 0x7FFF;
    px(1, 0) = 0x8000;
    px(2, 0) = 0x001F;
    px(3, 0) = 0x0001;
    px(0, 1) = 0x03E0;
    uint32_t out[2][4] = {};
    // Start (1024, 512) wraps to (0, 0). The pitch is in bytes, 16 for four output pixels, and the
    // return value counts pixels. The mask bit is ignored, and channels widen so that 31 gives
    // 0xFF and 1 gives 0x08.
    EXPECT_EQ(sw_render_display(&out[0][0], 16, 1024, 512, 4, 2), 8);
    EXPECT_EQ(out[0][0], 0xFFFFFFFFu);
    EXPECT_EQ(out[0][1], 0xFF000000u);
    EXPECT_EQ(out[0][2], 0xFFFF0000u);
    EXPECT_EQ(out[0][3], 0xFF080000u);
    EXPECT_EQ(out[1][0], 0xFF00FF00u);
    EXPECT_EQ(sw_render_display(&out[0][0], 16, 0, 0, 0, 2), 0);
    uint32_t hi[2][4] = {};
    // At scale 1 there is no enlarged copy, and the result equals the plain conversion.
    EXPECT_EQ(sw_render_display_hires(&hi[0][0], 16, 0, 0, 4, 2), 8);
    EXPECT_EQ(0, std::memcmp(hi, out, sizeof hi));
}

TEST_F(RasterTest, DirtyRows) {
    // With tracking off every row counts as dirty, and switching it on keeps them all dirty until
    // the first clear.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_set_tracking(1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
    gpu_vram_dirty_mark_rect(0, 510, 16, 4);
    const uint64_t* m = gpu_vram_dirty_mask();
    // The mask has one bit per row in 64-bit words: row 510 is bit 510 - 7 * 64 = 62 of word 7.
    // The other two rows wrap to bits 0 and 1 of word 0.
    EXPECT_EQ(m[7] >> 62, 3u);
    EXPECT_EQ(m[0] & 3, 3u);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4);
    gpu_vram_dirty_clear();
    // Drawing marks exactly the rows it stores into.
    sw_draw_flat_triangle(0, 100, 10, 100, 0, 103, 0x7FFF);
    sw_vram_write(0, 300, 1);
    sw_copy_rect(0, 0, 0, 400, 4, 2);
    // The triangle stores rows 100 to 102, as its bottom row 103 is not drawn; the write adds one
    // row and the copy two.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 3 + 1 + 2);
    gpu_vram_dirty_mark_rows(0, 512);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_set_tracking(0);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
}
