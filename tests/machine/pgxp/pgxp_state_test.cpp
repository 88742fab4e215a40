// Shadow state: generations, suppression, checkpoints and invalidation of
// single words by DMA and host stores.
#include "pgxp_fixture.h"

#include "machine/dma.h"
#include "machine/memory.h"

namespace {

constexpr uint32_t kAddr = 0x80010000u;

bool mem_valid(uint32_t addr)
{
    int valid = 0;
    pgxp_debug_shadow(0, addr, &valid, nullptr, nullptr, nullptr, nullptr, nullptr);
    return valid != 0;
}

TEST_F(PgxpTest, GenerationInvalidatesEverythingAndWrapClearsStores)
{
    pgxp_test_set_mem_shadow(kAddr, pgxp_shadow(0x00640064u, 100 << 16, 100 << 16, 3));
    pgxp_test_seed_gte_sxy(2, 0x00640064u, 100 << 16, 100 << 16, 5, 1);
    ASSERT_TRUE(mem_valid(kAddr));
    pgxp_invalidate_all();
    EXPECT_FALSE(mem_valid(kAddr));
    int valid = 1;
    pgxp_test_get_gte_sxy(2, nullptr, nullptr, nullptr, nullptr, &valid);
    EXPECT_EQ(valid, 0);

    // Wrap of the 32-bit generation: every store cleared, generation 1.
    pgxp_test_set_mem_shadow(kAddr, pgxp_shadow(0x1234u, 7, 9, 3));
    pgxp_test_set_generation(0xFFFFFFFFu);
    pgxp_test_set_mem_shadow(kAddr + 4, pgxp_shadow(0x1234u, 7, 9, 3));
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    PGXPValue v;
    ASSERT_TRUE(pgxp_test_mem_shadow(kAddr + 4, &v));
    EXPECT_EQ(v.generation, 0u);
    EXPECT_EQ(v.raw, 0u);
    EXPECT_EQ(v.x, 0);
}

TEST_F(PgxpTest, EnableTwiceInvalidatesOnceAndOffLeavesShadows)
{
    const uint32_t g = pgxp_test_generation();
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_test_generation(), g);
    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_test_active(), 0);
    EXPECT_EQ(g_pgxp_track_interp, 0);
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_test_generation(), g + 1);
    EXPECT_EQ(g_pgxp_track_interp, 1);
}

TEST_F(PgxpTest, SuppressionDefersInvalidationToTheOutermostEnd)
{
    pgxp_test_set_mem_shadow(kAddr, pgxp_shadow(1, 1 << 16, 0, 3));
    const uint32_t g = pgxp_test_generation();
    pgxp_suppress_begin();
    pgxp_suppress_begin();
    EXPECT_EQ(pgxp_test_active(), 0);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_suppress_end(), 1);
    EXPECT_EQ(pgxp_test_generation(), g);
    EXPECT_EQ(pgxp_test_active(), 0);
    EXPECT_EQ(pgxp_suppress_end(), 0);
    EXPECT_EQ(pgxp_test_generation(), g + 1);
    EXPECT_EQ(pgxp_test_active(), 1);
    EXPECT_EQ(pgxp_suppress_end(), 0);  // unbalanced end: nothing
    EXPECT_EQ(pgxp_test_suppress_depth(), 0);
}

TEST_F(PgxpTest, CheckpointRollsBackManyEntriesExactly)
{
    constexpr uint32_t kN = 100000;
    for (uint32_t i = 0; i < kN; ++i)
        pgxp_test_set_mem_shadow(0x80000000u + 4 * i, pgxp_shadow(i, int32_t(i) << 16, 0, 3));
    pgxp_test_seed_gte_sxy(1, 0x55u, 0x550000, 0, 0, 1);
    const uint32_t g = pgxp_test_generation();

    pgxp_checkpoint_begin();
    pgxp_checkpoint_begin();  // nested: only the outermost level works
    for (uint32_t i = 0; i < kN; ++i)
        pgxp_test_set_mem_shadow(0x80000000u + 4 * i, pgxp_shadow(~i, -1, -1, 1));
    for (uint32_t i = 0; i < kN; i += 2)  // changed twice, journalled once
        pgxp_invalidate_word(0x80000000u + 4 * i);
    pgxp_test_seed_gte_sxy(1, 0x66u, 0x660000, 0, 0, 1);
    uint32_t cap = 0;
    EXPECT_EQ(pgxp_test_journal_size(&cap), kN);
    EXPECT_EQ(cap, 131072u);
    pgxp_checkpoint_rollback();
    PGXPValue v;
    ASSERT_TRUE(pgxp_test_mem_shadow(0x80000000u + 4 * 77, &v));
    EXPECT_EQ(v.raw, ~77u);  // inner rollback did nothing
    pgxp_checkpoint_rollback();

    EXPECT_EQ(pgxp_test_generation(), g);
    for (uint32_t i = 0; i < kN; i += 997) {
        ASSERT_TRUE(pgxp_test_mem_shadow(0x80000000u + 4 * i, &v));
        EXPECT_EQ(v.raw, i);
        EXPECT_EQ(v.x, int32_t(i) << 16);
        EXPECT_EQ(v.generation, g);
    }
    uint32_t raw = 0;
    pgxp_test_get_gte_sxy(1, &raw, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(raw, 0x55u);
    EXPECT_EQ(pgxp_test_journal_size(nullptr), 0u);
}

TEST_F(PgxpTest, CheckpointEndingLossyInvalidatesEverything)
{
    pgxp_test_set_mem_shadow(kAddr, pgxp_shadow(1, 1 << 16, 0, 3));
    const uint32_t g = pgxp_test_generation();
    pgxp_checkpoint_begin();
    pgxp_test_set_generation(0xFFFFFFFFu);
    pgxp_invalidate_all();  // wrap inside the checkpoint: lossy
    pgxp_checkpoint_rollback();
    EXPECT_EQ(pgxp_test_generation(), g + 1);
    EXPECT_FALSE(mem_valid(kAddr));
}

TEST_F(PgxpTest, DmaAndHostStoresInvalidateWordsOnlyWhileActive)
{
    const uint32_t scratch = 0x1F800010u;
    pgxp_test_set_mem_shadow(kAddr, pgxp_shadow(0, 0, 0, 3));
    pgxp_test_set_mem_shadow(scratch, pgxp_shadow(0, 0, 0, 3));
    psx_write_word(kAddr, 0);  // the CPU's own store: left to the store feed
    EXPECT_TRUE(mem_valid(kAddr));

    pgxp_suppress_begin();
    g_host_store_depth = 1;
    memory_store_plain_sync();
    psx_write_word(kAddr, 0);
    EXPECT_TRUE(mem_valid(kAddr));  // not active: nothing changes
    pgxp_suppress_end();

    psx_write_half(kAddr + 2, 0);
    psx_write_word(scratch, 0);
    g_host_store_depth = 0;
    memory_store_plain_sync();
    EXPECT_FALSE(mem_valid(kAddr));
    EXPECT_FALSE(mem_valid(scratch));
    // Mirrors of main RAM share their shadows; other regions have none.
    pgxp_test_set_mem_shadow(kAddr, pgxp_shadow(0, 0, 0, 3));
    EXPECT_TRUE(mem_valid(0xA0010000u));
    EXPECT_TRUE(mem_valid(0x00210000u));
    EXPECT_EQ(pgxp_debug_shadow(0, 0x1F801000u, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// The host-store and DMA entry points make their RAM stores on the full
// path (which invalidates the word), not as plain guest stores.
TEST_F(PgxpTest, HostStoresAndDmaWritesInvalidateTheWordsTheyStore)
{
    const uint8_t sector[4] = {1, 2, 3, 4};
    const struct {
        const char *name;
        void (*store)(const uint8_t *);
    } cases[] = {
        {"host word", [](const uint8_t *) { psx_host_write_word(kAddr, 1); }},
        {"host half", [](const uint8_t *) { psx_host_write_half(kAddr, 1); }},
        {"host byte", [](const uint8_t *) { psx_host_write_byte(kAddr, 1); }},
        {"CD-ROM data by DMA", [](const uint8_t *d) { ASSERT_EQ(dma_host_cdrom_write(kAddr, d, 4, -1), 1); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pgxp_test_set_mem_shadow(kAddr, pgxp_shadow(0, 0, 0, 3));
        ASSERT_TRUE(mem_valid(kAddr));
        c.store(sector);
        EXPECT_FALSE(mem_valid(kAddr));
        EXPECT_EQ(g_psx_store_not_plain, 0u);  // plain again afterwards
    }
}

TEST_F(PgxpTest, ModRequestIsTakenOnce)
{
    int cpu = -1, cull = -1;
    pgxp_mod_request(1, 0, 7);
    EXPECT_EQ(pgxp_mod_requested(&cpu, &cull), 1);
    EXPECT_EQ(cpu, 0);
    EXPECT_EQ(cull, 1);
    EXPECT_EQ(pgxp_mod_request_take(&cpu, &cull), 1);
    EXPECT_EQ(pgxp_mod_request_take(&cpu, &cull), 0);
    EXPECT_EQ(cull, 0);
}

// Single words: a capture taken in a checkpoint is written back to its own
// address, or moved to another one; a record of another generation, a
// refused address or a restore outside a checkpoint writes nothing, and an
// invalid record (or one for another value) clears the shadow.
TEST_F(PgxpTest, WordShadowsAreCapturedAndRestoredInsideACheckpoint)
{
    const uint32_t raw = 0x00200010u, other = 0x80020000u, scratch = 0x1F800020u;
    const PGXPValue seeded = pgxp_shadow(raw, (0x10 << 16) + 0x8000, (0x20 << 16) + 0x4000, 7, 99);
    pgxp_test_set_mem_shadow(kAddr, seeded);
    PgxpWordShadowRecord r{};
    for (const uint32_t bad : {kAddr + 2, 0xC0000000u, 0x1F801000u, 0x00900000u}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(pgxp_capture_word_shadow(bad, raw, &r), 0);
    }
    ASSERT_EQ(pgxp_capture_word_shadow(kAddr, raw, &r), 1);
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.x, seeded.x);
    EXPECT_EQ(r.z, 99);
    PgxpWordShadowRecord stale{};
    ASSERT_EQ(pgxp_capture_word_shadow(kAddr, raw + 1, &stale), 1);
    EXPECT_EQ(stale.valid, 0) << "the shadow describes another value";

    EXPECT_EQ(pgxp_restore_word_shadow(kAddr, raw, &r), 0) << "outside a checkpoint";
    pgxp_checkpoint_begin();
    pgxp_invalidate_word(kAddr);
    EXPECT_FALSE(mem_valid(kAddr));
    EXPECT_EQ(pgxp_restore_word_shadow(other, raw, &r), 0) << "the plain form keeps its address";
    EXPECT_EQ(pgxp_restore_word_shadow(kAddr, raw, &r), 1);
    PGXPValue v;
    ASSERT_TRUE(pgxp_test_mem_shadow(kAddr, &v));
    EXPECT_TRUE(mem_valid(kAddr));
    EXPECT_EQ(v.x, seeded.x);
    EXPECT_EQ(v.y, seeded.y);
    EXPECT_EQ(v.flags, 7);
    EXPECT_EQ(pgxp_restore_relocated_word_shadow(other, raw, &r), 1);
    EXPECT_EQ(pgxp_restore_relocated_word_shadow(scratch, raw, &r), 1);
    ASSERT_TRUE(pgxp_test_mem_shadow(other, &v));
    EXPECT_EQ(v.y, seeded.y);
    EXPECT_TRUE(mem_valid(scratch));
    EXPECT_EQ(pgxp_restore_relocated_word_shadow(other, raw, &stale), 1);
    EXPECT_FALSE(mem_valid(other)) << "an invalid record clears";
    EXPECT_EQ(pgxp_restore_relocated_word_shadow(scratch, raw + 4, &r), 1);
    EXPECT_FALSE(mem_valid(scratch)) << "a record for another value clears";
    PgxpWordShadowRecord old = r;
    old.generation = r.generation - 1;
    EXPECT_EQ(pgxp_restore_word_shadow(kAddr, raw, &old), 0) << "another generation";
    pgxp_checkpoint_rollback();
    // The restores were journalled: the rollback puts back the invalidated word.
    EXPECT_TRUE(mem_valid(kAddr));
    EXPECT_FALSE(mem_valid(other));
}

// The flagged SXY store moves the register's precise vertex by the stored
// value's whole-pixel difference; values that differ in the low 11 bits of
// a half, a register without depth or a stale shadow store nothing.
TEST_F(PgxpTest, FlaggedSxyStoreMovesThePreciseVertex)
{
    const uint32_t reg = 0x00400030u;  // (48, 64)
    pgxp_test_seed_gte_sxy(2, reg, (48 << 16) + 0x2000, (64 << 16) + 0x6000, 500, 1);
    const uint32_t moved = reg + (0x0800u << 16) + 0x0800u;  // +2048 in both halves
    EXPECT_EQ(pgxp_store_flagged_gte_sxy(kAddr, 14, reg, reg + 1), 0) << "low bits differ";
    EXPECT_EQ(pgxp_store_flagged_gte_sxy(kAddr, 11, reg, moved), 0) << "not an SXY register";
    EXPECT_EQ(pgxp_store_flagged_gte_sxy(kAddr + 2, 14, reg, moved), 0) << "unaligned";
    EXPECT_EQ(pgxp_store_flagged_gte_sxy(kAddr, 14, reg + 4, moved + 4), 0) << "the register holds another value";
    EXPECT_FALSE(mem_valid(kAddr));
    ASSERT_EQ(pgxp_store_flagged_gte_sxy(kAddr, 14, reg, moved), 1);
    PGXPValue v;
    ASSERT_TRUE(pgxp_test_mem_shadow(kAddr, &v));
    EXPECT_EQ(v.raw, moved);
    EXPECT_EQ(v.x, ((48 + 2048) << 16) + 0x2000);
    EXPECT_EQ(v.y, ((64 + 2048) << 16) + 0x6000);
    EXPECT_EQ(v.z, 500);
    EXPECT_TRUE(mem_valid(kAddr));
    pgxp_test_seed_gte_sxy(2, reg, 48 << 16, 64 << 16, 0, 1);
    EXPECT_EQ(pgxp_store_flagged_gte_sxy(kAddr + 4, 14, reg, moved), 0) << "no depth";
    pgxp_test_seed_gte_sxy(2, reg, 48 << 16, 64 << 16, 500, 0);
    EXPECT_EQ(pgxp_store_flagged_gte_sxy(kAddr + 4, 14, reg, moved), 0) << "stale";
}

}  // namespace
