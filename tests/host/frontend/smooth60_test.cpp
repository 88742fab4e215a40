// 60 FPS smoothing on small CPU images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/smooth60.h"

namespace {

using Img = std::vector<uint32_t>;

Img flat(uint32_t w, uint32_t h, uint32_t rgb) { return Img((size_t)w * h, 0xFF000000u | rgb); }

uint32_t avg(uint32_t a, uint32_t b) { return 0xFF000000u | (((a >> 1) & 0x7F7F7F) + ((b >> 1) & 0x7F7F7F)); }

// Shows each frame of the sequence and returns what was shown.
std::vector<Img> show(std::vector<Img> frames, uint32_t w, uint32_t h)
{
    for (Img &f : frames)
        smooth_60_present(f.data(), w, h, true);
    return frames;
}

class Smooth60Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_smooth_60fps = 1;
        smooth_60_present(nullptr, 0, 0, false);
    }
    void TearDown() override
    {
        smooth_60_present(nullptr, 0, 0, false);
        g_smooth_60fps = 0;
    }
};

}  // namespace

TEST_F(Smooth60Test, ThirtyFpsCadenceGetsTheInBetweenFrames)
{
    const Img A = flat(320, 240, 0x204060), B = flat(320, 240, 0x6080A0), C = flat(320, 240, 0x80A0C0);
    const std::vector<Img> out = show({A, A, B, B, C, C}, 320, 240);
    EXPECT_EQ(out[0], A);
    EXPECT_EQ(out[1], A);
    EXPECT_EQ(out[2], flat(320, 240, avg(A[0], B[0]) & 0xFFFFFF));
    EXPECT_EQ(out[3], B);
    EXPECT_EQ(out[4], flat(320, 240, avg(B[0], C[0]) & 0xFFFFFF));
    EXPECT_EQ(out[5], C);
}

TEST_F(Smooth60Test, SixtyFpsSizeChangesAndCutsStayUnchanged)
{
    const Img A = flat(4, 4, 0x101010), B = flat(4, 4, 0x202020), C = flat(4, 4, 0x303030);
    // Every frame new: nothing blended.
    std::vector<Img> out = show({A, B, C, A}, 4, 4);
    EXPECT_EQ(out[1], B);
    EXPECT_EQ(out[2], C);
    EXPECT_EQ(out[3], A);
    // The first frame after a size change is never blended.
    show({A, A}, 4, 4);
    const Img D = flat(4, 8, 0x404040);
    Img d = D;
    smooth_60_present(d.data(), 4, 8, true);
    EXPECT_EQ(d, D);

    // A full cut (every sample far off, mean above 360) after a repeat: not blended.
    const Img black = flat(8, 8, 0x000000), white = flat(8, 8, 0xFFFFFF);
    out = show({black, black, white}, 8, 8);
    EXPECT_EQ(out[2], white);
    // Only half the samples changing strongly: blended.
    Img half = black;
    for (size_t i = 0; i < half.size() / 2; ++i)
        half[i] = 0xFFFFFFFFu;
    out = show({black, black, half}, 8, 8);
    EXPECT_EQ(out[2][0], avg(black[0], 0xFFFFFFFFu));
    EXPECT_EQ(out[2][63], black[63]);
}

TEST_F(Smooth60Test, EqualHashDifferentContentIsAChange)
{
    // 320 x 240 samples every 18th pixel: a change off the sample grid keeps
    // the hash but is still a new picture (and is blended after a repeat).
    const Img A = flat(320, 240, 0x102030);
    Img B = A;
    B[1] = 0xFF405060;
    const std::vector<Img> out = show({A, A, B}, 320, 240);
    EXPECT_EQ(out[2][1], avg(A[1], B[1]));
    EXPECT_EQ(out[2][0], A[0]);
}

TEST_F(Smooth60Test, NotEligibleOrSwitchedOffDropsTheHeldPicture)
{
    const Img A = flat(4, 4, 0x111111), B = flat(4, 4, 0x333333);
    show({A, A}, 4, 4);
    Img x = A;
    smooth_60_present(x.data(), 4, 4, false);  // e.g. a 24-bit movie frame
    EXPECT_EQ(g_smooth_60_state.valid, 0);
    EXPECT_TRUE(g_smooth_60_state.prev.empty());
    // Starts cleanly: A, A, B is blended again only after a new repeat.
    std::vector<Img> out = show({B, A}, 4, 4);
    EXPECT_EQ(out[1], A);
    g_smooth_60fps = 0;
    Img y = B;
    smooth_60_present(y.data(), 4, 4, true);
    EXPECT_EQ(y, B);
    EXPECT_EQ(g_smooth_60_state.valid, 0);
}
