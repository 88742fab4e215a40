// Drawing through GP0: pixels reasoned from the hardware's rules (drawing
// area, drawing offset, top-left fill rule, semi-transparency, sprites).
#include <vector>

#include "gpu_fixture.h"

namespace {

class GpuDrawTest : public GpuTest {
protected:
    // A 16 x 16 15-bit texture at VRAM (128, 0) (texture page X 2): texel
    // (u, v) = (u + 1) | (v + 1) << 5, never 0 (0 is transparent).
    static constexpr uint32_t kPage = 2 | 2 << 7;
    void SetUp() override {
        GpuTest::SetUp();
        std::vector<uint32_t> words{0xA0000000u, xy(128, 0), 16u << 16 | 16u};
        for (int v = 0; v < 16; ++v)
            for (int u = 0; u < 16; u += 2) words.push_back(texel(u, v) | (uint32_t)texel(u + 1, v) << 16);
        for (uint32_t w : words) gpu_write_gp0(w);
    }
    static uint16_t texel(int u, int v) { return (uint16_t)((u + 1) | (v + 1) << 5); }
};

TEST_F(GpuDrawTest, FlatTriangleFollowsTopLeftRule) {
    gp0({0x20000000u | c24(31, 0, 0), xy(10, 10), xy(18, 10), xy(10, 18)});
    EXPECT_EQ(px(10, 10), rgb15(31, 0, 0));
    EXPECT_EQ(px(17, 10), rgb15(31, 0, 0));
    EXPECT_EQ(px(18, 10), 0);  // right edge not drawn
    EXPECT_EQ(px(10, 17), rgb15(31, 0, 0));
    EXPECT_EQ(px(10, 18), 0);  // bottom edge not drawn
    EXPECT_EQ(px(17, 17), 0);  // beyond the hypotenuse
    EXPECT_EQ(px(9, 10), 0);
}

TEST_F(GpuDrawTest, TexturedTriangleSamplesThePageFromItsSecondTextureWord) {
    // Raw textured triangle: c, p0, t0 (CLUT unused), p1, t1 (page), p2, t2.
    gp0({0x25000000u, xy(100, 100), 0x0000u, xy(108, 100), kPage << 16 | 0x0008u, xy(100, 108), 0x0800u});
    EXPECT_EQ(px(100, 100), texel(0, 0));
    EXPECT_EQ(px(103, 100), texel(3, 0));
    EXPECT_EQ(px(100, 105), texel(0, 5));
    EXPECT_EQ(px(102, 103), texel(2, 3));
    EXPECT_EQ(px(108, 100), 0);
    // The polygon's page reached the drawing-mode registers (GPUSTAT 0-8).
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, kPage);
}

TEST_F(GpuDrawTest, DrawingAreaClipsAndOffsetMoves) {
    gp0({0xE3000000u | 10u << 10 | 10u, 0xE4000000u | 19u << 10 | 19u});
    gp0({0x60000000u | c24(0, 31, 0), xy(0, 0), 64u << 16 | 64u});
    EXPECT_EQ(px(10, 10), rgb15(0, 31, 0));
    EXPECT_EQ(px(19, 19), rgb15(0, 31, 0));
    EXPECT_EQ(px(9, 10), 0);
    EXPECT_EQ(px(20, 19), 0);
    EXPECT_EQ(px(19, 20), 0);
    // Offset (5, 7): a dot at (8, 4) lands on (13, 11).
    gp0({0xE5000000u | 7u << 11 | 5u, 0x68000000u | c24(31, 31, 31), xy(8, 4)});
    EXPECT_EQ(px(13, 11), rgb15(31, 31, 31));
    // Offset x = -1024 (bits 0-10 = 400h).
    gp0({0xE5000400u});
    int32_t area[6];
    gpu_get_draw_area(area);
    EXPECT_EQ(area[4], -1024);
    EXPECT_EQ(area[5], 0);
}

TEST_F(GpuDrawTest, OpaqueQuadIsTwoTrianglesWithoutGaps) {
    gp0({0x28000000u | c24(0, 0, 31), xy(0, 0), xy(8, 0), xy(0, 8), xy(8, 8)});
    int drawn = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) drawn += px(x, y) == rgb15(0, 0, 31);
    EXPECT_EQ(drawn, 64);
    EXPECT_EQ(px(7, 7), rgb15(0, 0, 31));
    // First half too large (p0 far left), second half fits: only the second.
    gp0({0x28000000u | c24(31, 0, 0), xy(-1000, 300), xy(40, 300), xy(30, 310), xy(40, 310)});
    EXPECT_EQ(px(38, 309), rgb15(31, 0, 0));
    EXPECT_EQ(px(0, 300), 0);
}

TEST_F(GpuDrawTest, SemiTransparentQuadAverages) {
    gp0({0x02000000u | c24(10, 20, 0), xy(0, 0), 16u << 16 | 16u});
    gp0({0xE1000000u});  // mode 0: B/2 + F/2
    gp0({0x2A000000u | c24(20, 0, 30), xy(0, 0), xy(8, 0), xy(0, 8), xy(8, 8)});
    EXPECT_EQ(px(0, 0), rgb15(15, 10, 15));
    EXPECT_EQ(px(7, 7), rgb15(15, 10, 15));
    EXPECT_EQ(px(8, 8), rgb15(10, 20, 0));
}

TEST_F(GpuDrawTest, TexturedRectangleWidths15And16) {
    gp0({0xE1000000u | kPage});
    for (int w : {15, 16}) {
        const int y = w == 15 ? 50 : 60;
        gp0({0x65000000u, xy(0, y), 0x0000u, 1u << 16 | (uint32_t)w});
        for (int x = 0; x < w; ++x) EXPECT_EQ(px(x, y), texel(x, 0)) << w << " " << x;
        EXPECT_EQ(px(w, y), 0) << w;
    }
}

TEST_F(GpuDrawTest, SpriteQuadsAndMirroring) {
    // Axis-aligned raw textured quad with matching texture span: an exact copy.
    gp0({0x2D000000u, xy(200, 0), 0x0000u, xy(216, 0), kPage << 16 | 0x0010u, xy(200, 4), 0x0400u, xy(216, 4),
         0x0410u});
    for (int x = 0; x < 16; ++x) EXPECT_EQ(px(200 + x, 2), texel(x, 2)) << x;
    // Mirrored: u from 15 at the left edge down to 0 at the right.
    gp0({0x2D000000u, xy(300, 0), 0x000Fu, xy(316, 0), kPage << 16 | 0x0000u, xy(300, 4), 0x040Fu, xy(316, 4),
         0x0400u});
    EXPECT_EQ(px(300, 0), texel(15, 0));
    EXPECT_EQ(px(302, 0), texel(14, 0));
    EXPECT_EQ(px(315, 0), texel(1, 0));
    EXPECT_EQ(px(316, 0), 0);
}

TEST_F(GpuDrawTest, FillAndCopyIgnoreDrawingState) {
    gp0({0xE3000000u | 100u << 10 | 100u, 0xE5000000u | 3u});
    // x 0x3FF -> 0x3F0; width 1 -> 16; the drawing area is ignored.
    gp0({0x02000000u | c24(1, 2, 3), xy(0x3FF, 400), 2u << 16 | 1u});
    EXPECT_EQ(px(0x3F0, 400), rgb15(1, 2, 3));
    EXPECT_EQ(px(0x3FF, 401), rgb15(1, 2, 3));
    EXPECT_EQ(px(0x3EF, 400), 0);
    EXPECT_EQ(px(0x3F0, 402), 0);
    gp0({0x80000000u, xy(0x3F0, 400), xy(0, 300), 2u << 16 | 16u});
    EXPECT_EQ(px(0, 300), rgb15(1, 2, 3));
    EXPECT_EQ(px(15, 301), rgb15(1, 2, 3));
}

TEST_F(GpuDrawTest, LinesAreSizeRejected) {
    gp0({0x40000000u | c24(31, 31, 31), xy(-600, 5), xy(500, 5)});
    EXPECT_EQ(px(0, 5), 0);
    gp0({0x40000000u | c24(31, 31, 31), xy(-500, 6), xy(500, 6)});
    EXPECT_EQ(px(0, 6), rgb15(31, 31, 31));
    EXPECT_EQ(px(500, 6), rgb15(31, 31, 31));
}

// A Gouraud triangle of colour 8 (one 5-bit step) in every channel: with
// E1h bit 9 the console's 4x4 ordered offsets (-4..3) cut it to 0 or 1 by
// VRAM pixel; without, every pixel is 1. The drawing mode is what decides.
TEST_F(GpuDrawTest, DitherFollowsDrawMode) {
    static const int kOffset[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
    const uint32_t c = 0x080808u;
    for (const uint32_t e1 : {0xE1000200u, 0xE1000000u}) {
        const bool dither = e1 & 0x200u;
        SCOPED_TRACE(dither);
        gp0({e1, 0x30000000u | c, xy(40, 40), c, xy(60, 40), c, xy(40, 60)});
        EXPECT_EQ((gpu_read_gpustat() >> 9) & 1u, dither ? 1u : 0u);
        for (int y = 40; y < 44; ++y)
            for (int x = 40; x < 44; ++x) {
                const int v = dither ? (8 + kOffset[y & 3][x & 3]) >> 3 : 1;
                EXPECT_EQ(px(x, y), rgb15(v, v, v)) << x << "," << y;
            }
        gp0({0x02000000u, xy(32, 32), 32u << 16 | 32u});
    }
}

}  // namespace
