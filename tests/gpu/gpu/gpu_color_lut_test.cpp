// Screen colour models.
#include <gtest/gtest.h>

#include "gpu/gpu_color_lut.h"

namespace {

TEST(ColorLut, ScreenModelsBlackAndWhite) {
    // Each kind lifts black above 0 and keeps white below 255, equal in all three channels, so
    // kind 1 turns colour 0 into 13, 13, 13.
    struct Case {
        int kind;
        uint8_t black, white;
    } const cases[] = {{1, 13, 246}, {2, 29, 244}, {3, 7, 249}};
    for (const Case& c : cases) {
        const ColorLutParams p{c.kind, -1.0, 0};
        ColorLut* t = color_lut_create(&p);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(color_lut_is_passthrough(t), 0);
        uint8_t r, g, b;
        color_lut_map555(t, 0, &r, &g, &b);
        EXPECT_EQ(r, c.black) << c.kind;
        EXPECT_EQ(g, c.black) << c.kind;
        EXPECT_EQ(b, c.black) << c.kind;
        color_lut_map555(t, 0xFFFF, &r, &g, &b);  // bit 15 ignored
        EXPECT_EQ(r, c.white) << c.kind;
        EXPECT_EQ(g, c.white) << c.kind;
        EXPECT_EQ(b, c.white) << c.kind;
        color_lut_destroy(t);
    }
}

TEST(ColorLut, PassthroughAndNames) {
    ColorLut* t = color_lut_create(nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(color_lut_is_passthrough(t), 1);
    uint8_t r, g, b;
    // Red sits in bits 0-4, green in bits 5-9 and blue in bits 10-14. Passthrough widens five bits
    // to eight by repeating the top ones: 16 becomes 16 << 3 | 16 >> 2 = 132, and 31 reaches the
    // full 255.
    color_lut_map555(t, 31 | 16 << 5 | 1 << 10, &r, &g, &b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 132);
    EXPECT_EQ(b, 8);
    color_lut_destroy(t);
    EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);

    int32_t kind = -1;
    // Names match in lower case only.
    EXPECT_FALSE(screen_kind_from_name("CRT", &kind));
    EXPECT_TRUE(screen_kind_from_name("crt", &kind));
    EXPECT_EQ(kind, 1);
    EXPECT_TRUE(screen_kind_from_name("trinitron", &kind));
    EXPECT_EQ(kind, 3);
    // A null name or a null result pointer makes the lookup return false.
    EXPECT_FALSE(screen_kind_from_name(nullptr, &kind));
    EXPECT_FALSE(screen_kind_from_name("raw", nullptr));
}

TEST(ColorLut, MatrixInverse) {
    // The matrix is not symmetric and its determinant is 25, so an inverse returned transposed
    // would miss the identity below.
    const double m[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};
    double inv[9], id[9];
    mat_inverse(m, inv);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            id[r * 3 + c] = 0;
            for (int k = 0; k < 3; ++k) id[r * 3 + c] += m[r * 3 + k] * inv[k * 3 + c];
            EXPECT_NEAR(id[r * 3 + c], r == c ? 1.0 : 0.0, 1e-12);
        }
}

}  // namespace
