// The GPU's side: precise vertex lookup with its window, tolerance and
// 11-bit wrap, and the precise NCLIP winding.
#include "pgxp_fixture.h"

namespace {

constexpr uint32_t kAddr = 0x80020000u;

// One lookup: the shadow planted in memory, the word and integer position the GPU has, and the
// answer. Verdict 2 returns the shadow's position; verdict 0 falls back to gx and gy, shifted to
// 16.16.
struct LookupCase {
    const char *name;
    uint32_t word;
    int32_t sx, sy;  // shadow, 16.16
    uint16_t flags;
    int32_t gx, gy;
    float tolerance;
    int preserve;
    int verdict;
    int32_t ex, ey;  // expected outputs
};

TEST_F(PgxpTest, VertexLookupTable)
{
    // Exactly the 0.5 tolerance used by most rows, so those rows also show that the limit is
    // inclusive.
    const int32_t h = 0x8000;  // half a pixel
    // 0x00320064 packs y 50 above x 100. Two checks act separately. The shadow's whole pixel must
    // match the GPU's: 100.5 against 101 is only half a pixel away, yet fails unless PGXP_F_XWIN
    // allows one less. The distance must also be within tolerance, and a negative tolerance drops
    // only this check, so 102 against 100 still needs the wider window of preserve-projection.
    // Flags 3 mark both halves as precise, 1 just one of them.
    const LookupCase cases[] = {
        {"sub-pixel answer", 0x00320064u, 100 * 65536 + h, 50 * 65536 + h, 3, 100, 50, 0.5f, 0, 2,
         100 * 65536 + h, 50 * 65536 + h},
        {"floor differs from gx", 0x00320064u, 100 * 65536 + h, 50 * 65536, 3, 101, 50, 0.5f, 0, 0, 101 * 65536,
         50 * 65536},
        {"window bit accepts one less", 0x00320064u, 100 * 65536 + h, 50 * 65536, 3 | PGXP_F_XWIN, 101, 50, 0.5f, 0, 2,
         100 * 65536 + h, 50 * 65536},
        {"tolerance 0.25 rejects", 0x00320064u, 100 * 65536 + h, 50 * 65536, 3, 100, 50, 0.25f, 0, 0, 100 * 65536,
         50 * 65536},
        {"negative tolerance accepts", 0x00320064u, 100 * 65536 + h, 50 * 65536, 3, 100, 50, -1.0f, 0, 2,
         100 * 65536 + h, 50 * 65536},
        {"different word", 0x00320065u, 100 * 65536 + h, 50 * 65536, 3, 101, 50, 0.5f, 0, 0, 101 * 65536, 50 * 65536},
        {"one half only", 0x00320064u, 100 * 65536 + h, 50 * 65536, 1, 100, 50, 0.5f, 0, 0, 100 * 65536, 50 * 65536},
        {"negative coordinate", 0xFC18FC18u, -1000 * 65536 + h, -1000 * 65536 + h, 3, -1000, -1000, 0.5f, 0, 2,
         -1000 * 65536 + h, -1000 * 65536 + h},
        // 0x0C18 has bits 11..15 unequal: the GPU reads it as -1000 and the
        // precise value moves by (-1000 - 3096) pixels before the checks.
        {"11-bit wrap", 0x00000C18u, 3096 * 65536 + h, 0, 3, -1000, 0, 0.5f, 0, 2, -1000 * 65536 + h, 0},
        {"preserve-projection window", 0x00320064u, 102 * 65536, 50 * 65536, 3, 100, 50, -1.0f, 1, 2, 102 * 65536,
         50 * 65536},
        {"preserve-projection off", 0x00320064u, 102 * 65536, 50 * 65536, 3, 100, 50, -1.0f, 0, 0, 100 * 65536,
         50 * 65536},
    };
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(c.name);
        pgxp_set_tolerance(c.tolerance);
        pgxp_set_preserve_projection(c.preserve);
        // For the different word, the shadow is still tagged 0x00320064 while the lookup asks for
        // 0x00320065, as when memory was overwritten behind the shadow's back.
        PGXPValue v = pgxp_shadow(c.word == 0x00320065u ? 0x00320064u : c.word, c.sx, c.sy, c.flags, 7);
        pgxp_test_set_mem_shadow(kAddr, v);
        int32_t x = 0, y = 0;
        uint32_t z = 99;
        EXPECT_EQ(pgxp_get_precise_vertex(kAddr, c.word, c.gx, c.gy, &x, &y, &z), c.verdict);
        // The probe has to reach the same verdict as the full lookup, though it returns no
        // position.
        EXPECT_EQ(pgxp_probe_precise_vertex(kAddr, c.word, c.gx, c.gy), c.verdict);
        EXPECT_EQ(x, c.ex);
        EXPECT_EQ(y, c.ey);
    }
}

TEST_F(PgxpTest, LookupWithoutAddressOrWhileOffGivesTheIntegerPosition)
{
    // The 5/65536 of a pixel in x tells the shadow's position from the integer one.
    pgxp_test_set_mem_shadow(kAddr, pgxp_shadow(0x00320064u, 100 * 65536 + 5, 50 * 65536, 3));
    int32_t x, y;
    uint32_t z;
    EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, 0x00320064u, 100, 50, &x, &y, &z), 0);
    EXPECT_EQ(x, 100 * 65536);
    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_get_precise_vertex(kAddr, 0x00320064u, 100, 50, &x, &y, &z), 0);
    uint64_t st[PGXP_STAT_COUNT];
    pgxp_get_stats(st);
    // At least, not exactly: only the two fallbacks above are known to be counted here.
    EXPECT_GE(st[PGXP_ST_INTEGER], 2u);
}

TEST_F(PgxpTest, PreciseNclipUsesTheSubPixelFifo)
{
    // A thin triangle whose integer winding is 0 but whose precise one is not.
    const uint32_t w0 = 0x00000000u, w1 = 0x0000000Au, w2 = 0x00000014u;
    pgxp_test_seed_gte_sxy(0, w0, 0, 0, 0, 1);
    pgxp_test_seed_gte_sxy(1, w1, 10 << 16, 0x4000, 0, 1);
    pgxp_test_seed_gte_sxy(2, w2, 20 << 16, 0, 0, 1);
    const uint32_t rec[3] = {w0, w1, w2};
    int64_t out = 0;
    ASSERT_EQ(pgxp_gte_nclip_precise(rec, &out), 1);
    // All three y are 0 in the integer words, so their cross product vanishes. Raising the middle
    // vertex by 0x4000, a quarter pixel, gives 10 * 0 - 0.25 * 20 = -5 square pixels. The product
    // of two 16.16 values has 32 fraction bits, hence the 64-bit arithmetic.
    EXPECT_EQ(out, int64_t(10 << 16) * 0 - int64_t(0x4000) * (20 << 16));
    // A word that differs from its FIFO entry makes the precise result unavailable, even if the
    // other two match.
    const uint32_t other[3] = {w0, w1, w2 + 1};
    EXPECT_EQ(pgxp_gte_nclip_precise(other, &out), 0);
}

TEST_F(PgxpTest, PreciseWordNeedsDepthAndCountsMisses)
{
    pgxp_test_set_mem_shadow(kAddr, pgxp_shadow(0x00320064u, 100 * 65536 + 5, 50 * 65536, 3));
    int32_t x = 0, y = 0;
    uint32_t z = 1;
    EXPECT_EQ(pgxp_load_precise_word(kAddr, 0x00320064u, &x, &y, &z), 0);
    EXPECT_EQ(x, 100 * 65536 + 5);  // outputs written, but no depth
    EXPECT_EQ(z, 0u);
    // Flags 7 add the depth bit to the two position bits; with it the same word is accepted and
    // returns its depth.
    pgxp_test_set_mem_shadow(kAddr, pgxp_shadow(0x00320064u, 100 * 65536 + 5, 50 * 65536, 7, 321));
    EXPECT_EQ(pgxp_load_precise_word(kAddr, 0x00320064u, &x, &y, &z), 1);
    EXPECT_EQ(z, 321u);
    const PGXPMissRecord *ring = nullptr;
    uint32_t cap = 0;
    const uint64_t seq = pgxp_word_miss_ring(&ring, &cap);
    ASSERT_GE(seq, 1u);
    // seq counts misses from 1 and the ring wraps, so the newest record sits at (seq - 1) % cap.
    // It is the first load's miss, as the second load succeeded.
    EXPECT_EQ(ring[(seq - 1) % cap].reason, 4);
}

}  // namespace
