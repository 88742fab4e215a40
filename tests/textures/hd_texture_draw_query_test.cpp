/*
 * Checks how a texture page word, a palette position, UV limits and a texture window become the
 * query that describes the area a draw samples. The first test runs a table of limits at and just
 * past their bounds, then reads back the fields of one accepted query. The second sends limits
 * through window words and compares the extremes that come out. Both reuse one query object
 * between cases, so its fields are read only after a build that returned true.
 */
#include <gtest/gtest.h>

#include <vector>

#include "textures/hd_texture_draw_query.h"

TEST(HdTextureDrawQuery, RefusalsAndFields) {
    std::vector<uint16_t> vram(1024 * 512);
    HdTextureDrawQuery q{};
    struct Case {
        const char* name;
        uint16_t texpage;
        UvLimits uv;
        bool with_vram;
        bool taken;
    };
    // The upper limits are inclusive, so 255 is taken and 256 refused. The depth sits in bits 7
    // and 8 of the page word.
    const Case cases[] = {
        {"u_max 255", 0, {0, 0, 255, 10}, true, true},
        {"u_max 256", 0, {0, 0, 256, 10}, true, false},
        {"v_max 256", 0, {0, 0, 10, 256}, true, false},
        {"u_min -1", 0, {-1, 0, 10, 10}, true, false},
        {"v_min -1", 0, {0, -1, 10, 10}, true, false},
        {"u_min > u_max", 0, {11, 0, 10, 10}, true, false},
        {"v_min > v_max", 0, {0, 11, 10, 10}, true, false},
        {"depth 3", 3 << 7, {0, 0, 10, 10}, true, false},
        {"depth 2", 2 << 7, {0, 0, 10, 10}, true, true},
        {"no vram", 0, {0, 0, 10, 10}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hd_texture_draw_query_build(c.with_vram ? vram.data() : nullptr, c.texpage, 0, 0, &c.uv, 0, &q),
                  c.taken);
    }
    UvLimits uv{3, 4, 200, 100};
    EXPECT_FALSE(hd_texture_draw_query_build(vram.data(), 0, 0, 0, nullptr, 0, &q));
    // Page 13 of the lower half, 8-bit, palette at (320, 481).
    ASSERT_TRUE(hd_texture_draw_query_build(vram.data(), 13 | 0x10 | 1 << 7 | 3 << 5, 320, 481, &uv, 0, &q));
    // The low four bits count columns of 64 words, so 13 gives 832.
    EXPECT_EQ(q.texpage_x, 13 * 64);
    EXPECT_EQ(q.texpage_y, 256);
    EXPECT_EQ(q.depth, 1);
    EXPECT_EQ(q.u_min, 3);
    EXPECT_EQ(q.u_max, 200);
    EXPECT_EQ(q.v_min, 4);
    EXPECT_EQ(q.v_max, 100);
    EXPECT_EQ(q.clut_x, 320);
    EXPECT_EQ(q.clut_y, 481);
    EXPECT_EQ(q.vram, vram.data());
    EXPECT_EQ(q.vram_words, 524288u);
}

TEST(HdTextureDrawQuery, TextureWindowGivesTheSampledExtremes) {
    std::vector<uint16_t> vram(1024 * 512);
    HdTextureDrawQuery q{};
    struct Case {
        uint32_t window;
        UvLimits uv;
        int u_min, u_max, v_min, v_max;
    };
    // The window fields count in steps of 8, and a coordinate becomes (u & ~(mask * 8)) | ((offset
    // & mask) * 8). Mask 0x1C with offset 0x14 clears 0xE0 and sets 0xA0, so 0..255 turns into
    // 160..191.
    const Case cases[] = {
        {0x1F, {0, 0, 255, 255}, 0, 7, 0, 255},                         // mask X 0x1F, offset 0
        {0x1C | 3u << 10, {0, 0, 255, 255}, 0, 31, 0, 255},            // offset bits outside the mask drop
        {0x1F << 5 | 1u << 15, {0, 0, 255, 255}, 0, 255, 8, 15},        // mask Y 0x1F, offset 1: 8..15
        {0x1C | 0x14u << 10, {0, 0, 255, 10}, 160, 191, 0, 10},         // mask 0xE0, offset 0xA0
        {0x01, {8, 2, 15, 3}, 0, 7, 2, 3},                              // 8..15 folds onto 0..7
        {0x01 | 1u << 10, {0, 2, 3, 3}, 8, 11, 2, 3},                   // 0..3 moves to 8..11
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        ASSERT_TRUE(hd_texture_draw_query_build(vram.data(), 0, 0, 0, &c.uv, c.window, &q));
        EXPECT_EQ(q.u_min, c.u_min);
        EXPECT_EQ(q.u_max, c.u_max);
        EXPECT_EQ(q.v_min, c.v_min);
        EXPECT_EQ(q.v_max, c.v_max);
    }
}
