// The frame blend and the flash guard on real frames.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "launcher/runtime_ui/recomp_flash_guard.h"
#include "launcher/runtime_ui/recomp_frame_blend.h"

namespace {

// Owns one blend state for a scope, so each test starts with no stored frame. Keep it as a local
// and pass `s` on: a copy would destroy the same state twice.
struct Blend {
    RecompFrameBlend *s = recomp_frame_blend_create();
    ~Blend() { recomp_frame_blend_destroy(s); }
};
// The same ownership for a flash guard. A new one has the default limit of 12, on which the worked
// numbers in these tests rest.
struct Guard {
    RecompFlashGuard *s = recomp_flash_guard_create();
    ~Guard() { recomp_flash_guard_destroy(s); }
};

// Opaque pixels with all three colour channels equal, so the average is `level` however the
// channels are weighted or ordered. `level` must stay within 0 to 255, or it would spill into the
// next channel. 128 gives 0xFF808080.
std::vector<uint32_t> grey(int w, int h, uint32_t level)
{
    return std::vector<uint32_t>((size_t)w * h, 0xFF000000u | level << 16 | level << 8 | level);
}

// The struct is filled with 0xAB first, so a field the call does not write shows up as garbage.
// That is how the null-guard check proves the zeros were really written.
RecompFlashGuardStats stats(const RecompFlashGuard *g)
{
    RecompFlashGuardStats s;
    std::memset(&s, 0xAB, sizeof s);
    recomp_flash_guard_get_stats(g, &s);
    return s;
}

}  // namespace

TEST(FrameBlend, WordAveragesAndTheStoredFrame)
{
    // Each byte is averaged by itself and rounded down, with no carry into its neighbour: 0xFF
    // with 0x00 gives 0x7F, and 0x01 with 0x00 gives 0. Equal bytes come out unchanged, so a still
    // picture does not darken.
    struct Case {
        uint32_t a, b, want;
    } cases[] = {{0xFF000000, 0xFFFFFFFF, 0xFF7F7F7F}, {0x01010101, 0, 0}, {0x80402010, 0x80402010, 0x80402010},
                 {0x00FF00FF, 0xFF00FF00, 0x7F7F7F7F}};
    for (const Case &c : cases) {
        Blend b;
        // The order matters: c.b goes in first and becomes the stored frame, then c.a is blended
        // against it in place. The return value is 1 only when a blend took place.
        uint32_t first = c.b, second = c.a;
        EXPECT_EQ(recomp_frame_blend_apply(b.s, &first, 1, 1, 4), 0);
        EXPECT_EQ(first, c.b) << "the first frame is stored unchanged";
        EXPECT_EQ(recomp_frame_blend_apply(b.s, &second, 1, 1, 4), 1);
        EXPECT_EQ(second, c.want) << std::hex << c.a << " with " << c.b;
    }

    // The next frame blends with this frame's unblended pixels.
    Blend b;
    uint32_t f[2] = {0, 0};
    recomp_frame_blend_apply(b.s, f, 2, 1, 8);
    uint32_t g[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    recomp_frame_blend_apply(b.s, g, 2, 1, 8);
    // The frame before was shown as 0x7F7F7F7F but came in as white. White here means the input
    // was stored; blending with the shown pixels would give 0xBF in each byte.
    uint32_t h[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(recomp_frame_blend_apply(b.s, h, 2, 1, 8), 1);
    EXPECT_EQ(h[0], 0xFFFFFFFFu);

    // A size change stores the frame; the one after it blends.
    uint32_t one = 0x02020202;
    EXPECT_EQ(recomp_frame_blend_apply(b.s, &one, 1, 1, 4), 0);
    EXPECT_EQ(one, 0x02020202u);
    uint32_t two = 0;
    EXPECT_EQ(recomp_frame_blend_apply(b.s, &two, 1, 1, 4), 1);
    EXPECT_EQ(two, 0x01010101u);

    // The size is unchanged, so the 0 returned below comes from the reset alone. Without it, white
    // would blend with the stored 0.
    recomp_frame_blend_reset(b.s);
    uint32_t three = 0xFFFFFFFF;
    EXPECT_EQ(recomp_frame_blend_apply(b.s, &three, 1, 1, 4), 0);
    EXPECT_EQ(three, 0xFFFFFFFFu);
}

TEST(FrameBlend, HoldingNeverUpdatesTheStoredFrame)
{
    Blend b;
    uint32_t px = 0xFFFFFFFF;
    EXPECT_EQ(recomp_frame_blend_apply_holding(b.s, &px, 1, 1, 4), 0) << "a new size stores nothing";
    EXPECT_EQ(recomp_frame_blend_apply_holding(b.s, &px, 1, 1, 4), 0);
    EXPECT_EQ(px, 0xFFFFFFFFu);
    // Nothing was stored by the two holding calls, so this ordinary call is still a first frame
    // and returns 0. It stores the black that the loop blends against.
    uint32_t stored = 0;
    EXPECT_EQ(recomp_frame_blend_apply(b.s, &stored, 1, 1, 4), 0);
    for (int i = 0; i < 3; ++i) {
        // 0xFE with 0 gives 0x7F. Had the first pass updated the stored frame, the second would
        // blend 0xFE with itself and show 0xFE.
        uint32_t cur = 0xFEFEFEFE;
        EXPECT_EQ(recomp_frame_blend_apply_holding(b.s, &cur, 1, 1, 4), 1);
        EXPECT_EQ(cur, 0x7F7F7F7Fu) << "always against the same stored frame";
    }
}

TEST(FrameBlend, RefusedArgumentsTouchNothing)
{
    Blend b;
    std::vector<uint32_t> f(12, 0x11111111);
    // Rows 3 words apart: the word between rows is left alone.
    std::vector<uint32_t> g(12, 0x22222222);
    // The last argument is the row pitch in bytes: 12 is three words for a width of two. In the
    // blend, 0x11 and 0x22 are 17 and 34, whose average rounds down to 25, or 0x19.
    EXPECT_EQ(recomp_frame_blend_apply(b.s, f.data(), 2, 4, 12), 0);
    EXPECT_EQ(recomp_frame_blend_apply(b.s, g.data(), 2, 4, 12), 1);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(g[y * 3], 0x19191919u);
        EXPECT_EQ(g[y * 3 + 2], 0x22222222u);
    }
    // A pitch of 7 is less than the 8 bytes two pixels need. The refusals that follow cover zero
    // width, null pixels, a null state and a negative height.
    EXPECT_EQ(recomp_frame_blend_apply(b.s, g.data(), 2, 4, 7), 0);
    EXPECT_EQ(recomp_frame_blend_apply(b.s, g.data(), 0, 4, 12), 0);
    EXPECT_EQ(recomp_frame_blend_apply(b.s, nullptr, 2, 4, 12), 0);
    EXPECT_EQ(recomp_frame_blend_apply(nullptr, g.data(), 2, 4, 12), 0);
    EXPECT_EQ(recomp_frame_blend_apply_holding(b.s, g.data(), 2, -4, 12), 0);
    // One more accepted blend would have mixed 0x19 with the stored 0x22 and left 0x1D, so the
    // unchanged pixel shows that none of the calls wrote to the buffer.
    EXPECT_EQ(g[0], 0x19191919u);
    recomp_frame_blend_reset(nullptr);
    recomp_frame_blend_destroy(nullptr);
}

TEST(FlashGuard, SingleJumpIsSpreadOverTwoFrames)
{
    Guard g;
    auto black = grey(16, 8, 0);
    EXPECT_EQ(recomp_flash_guard_apply(g.s, black.data(), 16, 8, 64), 0);
    auto f1 = grey(16, 8, 128);
    EXPECT_EQ(recomp_flash_guard_apply(g.s, f1.data(), 16, 8, 64), 1);
    EXPECT_EQ(f1[0], 0xFF0C0C0Cu) << "k = 12 * 256 / 128 = 24: 128 * 24 >> 8 = 12";
    auto f2 = grey(16, 8, 128);
    EXPECT_EQ(recomp_flash_guard_apply(g.s, f2.data(), 16, 8, 64), 1);
    EXPECT_EQ(f2[0], 0xFF171717u) << "k = 12 * 256 / 116 = 26: 12 + (116 * 26 >> 8) = 23";
    // The last shown level was 23, so this frame is still 105 away, far over the limit of 12. It
    // passes in full because a single jump is held back for two frames only.
    auto f3 = grey(16, 8, 128);
    EXPECT_EQ(recomp_flash_guard_apply(g.s, f3.data(), 16, 8, 64), 0);
    EXPECT_EQ(f3[0], 0xFF808080u);
    const RecompFlashGuardStats s = stats(g.s);
    EXPECT_EQ(s.frames, 4u);
    EXPECT_EQ(s.limited_frames, 2u);
    EXPECT_EQ(s.flashes, 0u);
    EXPECT_EQ(s.peak, 128u);
    EXPECT_EQ(s.active, 0u);

    // Darker toward a brighter shown frame rounds toward minus infinity;
    // alpha is the new pixel's.
    Guard d;
    auto white = grey(4, 2, 255);
    recomp_flash_guard_apply(d.s, white.data(), 4, 2, 16);
    // Alpha is 0 here so that it can be told from the white frame's 0xFF. The shift of -3060 by 8
    // gives -12 and so 243, or 0xF3; rounding toward zero would give 244.
    std::vector<uint32_t> dark(8, 0x00000000);
    EXPECT_EQ(recomp_flash_guard_apply(d.s, dark.data(), 4, 2, 16), 1);
    EXPECT_EQ(dark[0], 0x00F3F3F3u) << "255 + (-255 * 12 >> 8) = 255 - 12";
}

TEST(FlashGuard, AlternatingFramesStartOneEpisode)
{
    Guard g;
    uint64_t limited = 0;
    for (int i = 0; i < 60; ++i) {
        auto f = grey(8, 4, i % 2 ? 255 : 0);
        // Adds up the return values, to be compared with limited_frames at the end. On frame 1, k
        // = 12 * 256 / 255 = 12, so white is shown as 255 * 12 >> 8 = 11.
        limited += recomp_flash_guard_apply(g.s, f.data(), 8, 4, 32);
        if (i == 2) {
            const RecompFlashGuardStats s = stats(g.s);
            EXPECT_EQ(s.flashes, 1u);
            EXPECT_EQ(s.active, 1u);
        }
        // Whatever is shown stays within the limit of the previous output.
        const uint32_t c = f[0] & 0xFF;
        EXPECT_TRUE(c <= 24) << "frame " << i << " shows " << c;
    }
    const RecompFlashGuardStats s = stats(g.s);
    EXPECT_EQ(s.flashes, 1u) << "reversals within the episode start no new one";
    EXPECT_EQ(s.active, 1u);
    EXPECT_GT(s.limited_frames, 2u) << "attenuated far beyond the two-frame limit";
    EXPECT_EQ(s.limited_frames, limited);
    EXPECT_EQ(s.frames, 60u);

    // A steady picture: the first black frame is one more reversal, then
    // the hold runs out 44 frames after it.
    for (int i = 0; i < 45; ++i) {
        // The alternation ended on white at i = 59, so black at i = 0 is the reversal that
        // restarts the hold. The episode is still active after i = 43 and over after i = 44.
        auto f = grey(8, 4, 0);
        recomp_flash_guard_apply(g.s, f.data(), 8, 4, 32);
        if (i == 43) {
            EXPECT_EQ(stats(g.s).active, 1u);
        }
    }
    EXPECT_EQ(stats(g.s).active, 0u);
}

TEST(FlashGuard, LimitsResetAndRefusals)
{
    Guard g;
    EXPECT_EQ(recomp_flash_guard_get_limit(g.s), 12);
    // Out-of-range limits are clamped to 0 to 255, not refused. The last one set here, 0, turns
    // the guard off for the two frames that follow.
    recomp_flash_guard_set_limit(g.s, 256);
    EXPECT_EQ(recomp_flash_guard_get_limit(g.s), 255);
    recomp_flash_guard_set_limit(g.s, -4);
    EXPECT_EQ(recomp_flash_guard_get_limit(g.s), 0);
    auto a = grey(4, 4, 0), b = grey(4, 4, 255);
    EXPECT_EQ(recomp_flash_guard_apply(g.s, a.data(), 4, 4, 16), 0);
    EXPECT_EQ(recomp_flash_guard_apply(g.s, b.data(), 4, 4, 16), 0);
    EXPECT_EQ(b[0], 0xFFFFFFFFu);
    EXPECT_EQ(stats(g.s).frames, 0u) << "limit 0: nothing read, stored or counted";

    recomp_flash_guard_set_limit(g.s, 12);
    EXPECT_EQ(recomp_flash_guard_apply(g.s, a.data(), 4, 4, 16), 0);
    // White after black would be limited without this reset. The reset drops the stored frame but
    // not the counters: the black frame before it, the white one and the resized one add up to the
    // 3 frames expected below.
    recomp_flash_guard_reset(g.s);
    EXPECT_EQ(recomp_flash_guard_apply(g.s, b.data(), 4, 4, 16), 0) << "the first frame after a reset is stored";
    auto c = grey(8, 4, 0);
    EXPECT_EQ(recomp_flash_guard_apply(g.s, c.data(), 8, 4, 32), 0) << "and after a size change";
    EXPECT_EQ(stats(g.s).frames, 3u);
    // A pitch of 31 is one byte short of eight pixels. Refused calls are not counted, so frames
    // stays at 3.
    EXPECT_EQ(recomp_flash_guard_apply(g.s, c.data(), 8, 4, 31), 0);
    EXPECT_EQ(recomp_flash_guard_apply(g.s, nullptr, 8, 4, 32), 0);
    EXPECT_EQ(stats(g.s).frames, 3u);

    RecompFlashGuardStats s = stats(nullptr);
    EXPECT_EQ(s.frames, 0u);
    EXPECT_EQ(s.active, 0u);
    recomp_flash_guard_get_stats(g.s, nullptr);
    EXPECT_EQ(recomp_flash_guard_get_limit(nullptr), 0);
    recomp_flash_guard_destroy(nullptr);
}

TEST(FlashGuard, AveragesUseTheSampleGrid)
{
    // Only every 4th pixel of every 2nd row counts: a frame that is white
    // everywhere off the grid has the averages of black and passes.
    Guard g;
    auto base = grey(8, 4, 0);
    recomp_flash_guard_apply(g.s, base.data(), 8, 4, 32);
    auto off = grey(8, 4, 255);
    // Blackens the 4 sampled pixels out of 32: columns 0 and 4 of rows 0 and 2. The other 28 stay
    // white, and the peak of 0 shows that they never entered an average.
    for (int y = 0; y < 4; y += 2)
        for (int x = 0; x < 8; x += 4)
            off[(size_t)y * 8 + x] = 0xFF000000;
    EXPECT_EQ(recomp_flash_guard_apply(g.s, off.data(), 8, 4, 32), 0);
    EXPECT_EQ(off[1], 0xFFFFFFFFu);
    EXPECT_EQ(stats(g.s).peak, 0u);
}
