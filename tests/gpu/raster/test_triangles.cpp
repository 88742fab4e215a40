#include <algorithm>
#include <array>
#include <random>
#include <set>
#include <utility>

#include "raster_fixture.h"

using Pixels = std::set<std::pair<int, int>>;

namespace {

Pixels covered(uint16_t* vram, int w, int h) {
    Pixels s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (vram[y * 1024 + x]) s.insert({x, y});
    return s;
}

struct SmallTri {
    std::array<int, 6> v;
    Pixels expected;
};

// Row y of (0,0),(4,0),(0,4) spans x = 0..3-y; (0,0),(0,4),(4,4) spans
// x = 0..y-1 (its right edge passes through integer points, never drawn).
std::vector<SmallTri> small_triangles() {
    SmallTri a{{0, 0, 4, 0, 0, 4}, {}}, b{{0, 0, 0, 4, 4, 4}, {}};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x <= 3 - y; ++x) a.expected.insert({x, y});
        for (int x = 0; x < y; ++x) b.expected.insert({x, y});
    }
    // A right edge at x = 1.5 on row 1 rounds up: row 0 spans 0..2, row 1 0..1.
    SmallTri c{{0, 0, 3, 0, 0, 2}, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}}};
    SmallTri d{{2, 0, 5, 3, 0, 5}, {}};  // a general triangle, checked for order only
    return {a, b, c, d};
}

}  // namespace

TEST_F(RasterTest, SmallTrianglesCoverTheSamePixelsInEveryVertexOrder) {
    for (const SmallTri& t : small_triangles()) {
        std::array<int, 3> perm = {0, 1, 2};
        Pixels first;
        bool have_first = false;
        do {
            std::memset(vram, 0, 1024 * 512 * 2);
            const int* v = t.v.data();
            sw_draw_flat_triangle(v[perm[0] * 2], v[perm[0] * 2 + 1], v[perm[1] * 2], v[perm[1] * 2 + 1],
                                  v[perm[2] * 2], v[perm[2] * 2 + 1], 0x7FFF);
            Pixels got = covered(vram, 16, 16);
            if (!t.expected.empty()) {
                EXPECT_EQ(got, t.expected);
            }
            if (!have_first) {
                first = got;
                have_first = true;
                EXPECT_FALSE(first.empty());
            }
            EXPECT_EQ(got, first);
        } while (std::next_permutation(perm.begin(), perm.end()));
    }
    // Flat on one row: nothing.
    std::memset(vram, 0, 1024 * 512 * 2);
    sw_draw_flat_triangle(0, 3, 9, 3, 5, 3, 0x7FFF);
    EXPECT_TRUE(covered(vram, 16, 16).empty());
}

// Random convex quads split along a diagonal, drawn additively with red 1:
// a pixel drawn twice would read 2, a gap would break a row's run.
TEST_F(RasterTest, SharedEdgesNeitherOverlapNorLeaveGaps) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> coord(-40, 200);
    sw_set_semi_transparency(1, 1);
    int quads = 0;
    for (int kind = 0; kind < 2; ++kind) {
        // Texel used by the textured variant: red 1 with STP so it blends.
        px(512, 256) = 0x8001;
        const uint16_t texpage = 8 | (1 << 4) | (2 << 7);
        for (int iter = 0; iter < 300; ++iter) {
            int x[4], y[4];
            for (int i = 0; i < 4; ++i) {
                x[i] = coord(rng);
                y[i] = coord(rng);
            }
            // Keep strictly convex quads in a consistent winding.
            int sign = 0;
            bool convex = true;
            for (int i = 0; i < 4 && convex; ++i) {
                const int a = i, b = (i + 1) % 4, c = (i + 2) % 4;
                const long long cr = (long long)(x[b] - x[a]) * (y[c] - y[b]) -
                                     (long long)(y[b] - y[a]) * (x[c] - x[b]);
                const int s = cr > 0 ? 1 : (cr < 0 ? -1 : 0);
                if (s == 0 || (sign != 0 && s != sign)) convex = false;
                sign = s;
            }
            if (!convex) continue;
            ++quads;
            for (int yy = 0; yy < 200; ++yy) std::memset(&px(0, yy), 0, 200 * 2);
            sw_set_draw_area(0, 0, 199, 199);
            if (kind == 0) {
                sw_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], 1);
                sw_draw_flat_triangle(x[0], y[0], x[2], y[2], x[3], y[3], 1);
            } else {
                sw_set_color_modulation(128, 128, 128, 1);
                sw_draw_textured_triangle(x[0], y[0], 0, 0, x[1], y[1], 0, 0, x[2], y[2], 0, 0, 0, 0, texpage);
                sw_draw_textured_triangle(x[0], y[0], 0, 0, x[2], y[2], 0, 0, x[3], y[3], 0, 0, 0, 0, texpage);
            }
            for (int yy = 0; yy < 200; ++yy) {
                int first = -1, last = -1, count = 0;
                for (int xx = 0; xx < 200; ++xx) {
                    const uint16_t p = px(xx, yy) & 0x7FFF;  // a texel's STP bit is kept
                    ASSERT_LE(p, 1) << "double write at " << xx << "," << yy << " quad " << iter;
                    if (p) {
                        if (first < 0) first = xx;
                        last = xx;
                        ++count;
                    }
                }
                if (count) {
                    ASSERT_EQ(count, last - first + 1) << "gap in row " << yy << " quad " << iter;
                }
            }
            // Nothing outside the drawing area.
            for (int yy = 0; yy < 220; ++yy) ASSERT_EQ(px(200, yy), 0);
        }
    }
    EXPECT_GT(quads, 100);
}

TEST_F(RasterTest, GouraudShadesTheEightBitCommandColours) {
    // Span of two pixels on row 0 from red 0 to red 0x17: the second is
    // 11 at 8 bits, 1 at 5; from the 5-bit ends widened (0 to 16) it would
    // be 8, also 1, so the dithered case below is what tells them apart.
    sw_draw_gouraud_triangle(0, 0, 0x000000, 2, 0, 0x000017, 0, 4, 0x000000);
    EXPECT_EQ(px(0, 0), 0);
    EXPECT_EQ(px(1, 0), rgb15(1, 0, 0));
    // Equal colours draw their 5-bit cut unchanged.
    const uint32_t c = 0xEF8F1F;  // 5-bit 3, 17, 29
    sw_draw_gouraud_triangle(100, 100, c, 140, 110, c, 90, 130, c);
    int n = 0;
    for (int y = 100; y < 130; ++y)
        for (int x = 85; x < 145; ++x)
            if (px(x, y)) {
                EXPECT_EQ(px(x, y), rgb15(3, 17, 29));
                ++n;
            }
    EXPECT_GT(n, 300);
    // Dithered, 0x0C in every channel stays 1 at every offset of the
    // matrix (8..15); the widened 5-bit colour (8) would drop to 0 on the
    // negative offsets.
    sw_set_dither(1);
    sw_draw_gouraud_triangle(200, 200, 0x0C0C0C, 240, 200, 0x0C0C0C, 200, 240, 0x0C0C0C);
    sw_set_dither(0);
    for (int y = 200; y < 204; ++y)
        for (int x = 200; x < 204; ++x) EXPECT_EQ(px(x, y), rgb15(1, 1, 1)) << x << "," << y;
}

TEST_F(RasterTest, FarVerticesAreClippedToTheDrawingArea) {
    sw_set_draw_area(10, 10, 20, 20);
    sw_draw_flat_triangle(-2000, -2000, 3000, 15, -2000, 4000, 0x1234);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const bool inside = x >= 10 && x <= 20 && y >= 10 && y <= 20;
            ASSERT_EQ(px(x, y), inside ? 0x1234 : 0) << x << "," << y;
        }
    // Absurd coordinates from bad input draw nothing and do not fault.
    sw_set_draw_area(0, 0, 1023, 511);
    sw_draw_flat_triangle(INT32_MIN, 0, INT32_MAX, 5, 0, INT32_MAX, 0x7FFF);
    sw_draw_textured_triangle(INT32_MIN, 0, 0, 0, INT32_MAX, 5, 255, 0, 0, INT32_MAX, 0, 255, 0, 0, 0);
    sw_draw_line(INT32_MIN, 0, INT32_MAX, 0, 0x7FFF);
}

TEST_F(RasterTest, PerTriangleFlagsLastOneTriangle) {
    // Sub-pixel vertices matter in the scaled copy only; after one triangle
    // the next one uses its integer vertices again.
    sw_renderer_set_scale(2);
    ASSERT_EQ(sw_renderer_scale(), 2);
    sw_set_precise_triangle(1, 0, 0, 8 << 16, 0, 0, 8 << 16);  // a larger triangle than drawn
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
    const uint16_t* hr = sw_hires_pixels();
    EXPECT_EQ(hr[0 * 2048 + 15], 0x7FFF);  // from the 8-unit precise vertices at 2x
    sw_fill_rect(0, 0, 64, 64, 0);
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
    EXPECT_EQ(hr[0 * 2048 + 7], 0x7FFF);
    EXPECT_EQ(hr[0 * 2048 + 8], 0);
    // Degenerate textured triangles still clear the flags.
    const uint32_t before = sw_perspective_triangle_count();
    sw_set_precise_triangle(1, 0, 0, 8 << 16, 0, 0, 8 << 16);
    sw_set_perspective_triangle(1, 1.0f, 2.0f, 3.0f);
    sw_draw_textured_triangle(0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 0, 0, 0);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
    sw_fill_rect(0, 0, 64, 64, 0);
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
    EXPECT_EQ(hr[0 * 2048 + 8], 0);
}
