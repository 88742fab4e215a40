// Native dispatch of the assembled routines through the interpreter's
// dispatcher: shards built by gcc and by tcc give the interpreter's results,
// code stores send the code back to the interpreter until the bytes return,
// and the refusals (delay slot outside the ranges, another segment, a
// self-store, a bad entry) interpret. Then the interrupt-check gates and the
// cycle charge of the callback table.
#include "overlay_loader_fixture.h"

#include "machine/interrupts.h"
#include "machine/psx_cycles.h"
#include "overlay/overlay_abi.h"

namespace ovl_test {
namespace {

class Dispatch : public Loader, public ::testing::WithParamInterface<const char *> {};

TEST_P(Dispatch, ShardsGiveTheInterpretersResults)
{
    const int tier = std::string(GetParam()).find("tcc") != std::string::npos ? k_overlay_tier_tcc : k_overlay_tier_gcc;
    const fs::path lib = add(base(tier), "00100000_11111111.so", GetParam(), routines_manifest());
    // The interpreter's answers, before the loader is active.
    const struct {
        uint32_t entry, a0;
    } calls[] = {{kLeaf, 41}, {kLeaf, 0xFFFFFFFFu}, {kPick, 0}, {kPick, 3}};
    uint32_t want[4];
    for (int i = 0; i < 4; ++i)
        want[i] = call(calls[i].entry, calls[i].a0);
    EXPECT_EQ(want[0], 42u);
    EXPECT_EQ(want[2], 5u);
    EXPECT_EQ(want[3], 7u);
    init();
    EXPECT_EQ(overlay_loader_candidate_count(), 0);  // loaded lazily at the first dispatch
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(call(calls[i].entry, calls[i].a0), want[i]) << i;
        EXPECT_EQ(ctx.pc, 0u);
    }
    EXPECT_EQ(last().rfind("loaded " + lib.string() + " -> 2 candidates (0 no-manifest)", 0), 0u) << last();
    EXPECT_EQ(native(), 4u);
    uint32_t *calls_word = shard_word(lib, "shard_calls");
    ASSERT_NE(calls_word, nullptr);
    EXPECT_EQ(*calls_word, 4u);
    EXPECT_GT(overlay_loader_gen_fastpath(), 0u);

    // A store into the code: the next dispatch rehashes, the changed bytes
    // interpret; the compiled bytes written back run natively again.
    const uint32_t nop = peek(kLeaf + 8);
    ctx.mem.mem_write32(kLeaf + 8, 0x24420064u);  // addiu v0, v0, 100 in the delay slot
    EXPECT_EQ(call(kLeaf, 41), 142u);
    EXPECT_EQ(*calls_word, 4u);
    ctx.mem.mem_write32(kLeaf + 8, nop);
    EXPECT_EQ(call(kLeaf, 41), 42u);
    EXPECT_EQ(*calls_word, 5u);
    uint32_t invalidations = 0, revalidations = 0;
    overlay_loader_get_counters(nullptr, &invalidations, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &revalidations);
    EXPECT_EQ(invalidations, 1u);
    EXPECT_EQ(revalidations, 1u);

    // kseg0 candidates are not found through kuseg; 011 and 111 segments
    // never run natively.
    const uint64_t alias = overlay_loader_segment_alias_interp();
    ctx.gpr[31] = 0;
    EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x00100000u), 0);
    EXPECT_EQ(overlay_loader_segment_alias_interp(), alias + 1);
    EXPECT_EQ(overlay_loader_dispatch(&ctx, 0x60100000u), 0);
    EXPECT_EQ(overlay_loader_dispatch(&ctx, 0xE0100000u), 0);
    EXPECT_EQ(*calls_word, 5u);

    // Entered by range between entry and end, the shard sees that pc.
    ctx.gpr[31] = 0;
    ctx.gpr[2] = 0;
    EXPECT_EQ(overlay_loader_dispatch(&ctx, kPick + 8), 1);
    EXPECT_EQ(*shard_word(lib, "shard_seen_pc"), kPick + 8);
    EXPECT_EQ(ctx.gpr[2], 7u);

    // Native execution off: would-run, interpreted.
    overlay_loader_set_native_exec(0);
    EXPECT_EQ(call(kLeaf, 1), 2u);
    EXPECT_EQ(*calls_word, 6u);
    overlay_loader_set_native_exec(1);
    // A blocked entry interprets and counts a hit.
    EXPECT_EQ(overlay_loader_native_block_add(kLeaf), 1);
    EXPECT_EQ(overlay_loader_native_block_add(kLeaf), 1);
    EXPECT_EQ(call(kLeaf, 1), 2u);
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
    EXPECT_EQ(*calls_word, 6u);
}

INSTANTIATE_TEST_SUITE_P(Compilers, Dispatch, ::testing::Values("routines_gcc_base", "routines_tcc_base"));

using Refusals = Loader;

TEST_F(Refusals, DelaySlotOutsideTheRangesNeverValidates)
{
    // The leaf's ranges stop before the delay slot of its jr; the CRC is
    // that of the eight bytes it lists.
    const uint32_t crc8 = zlib_crc(kDir + "/routines.bin", 0, 8);
    const fs::path lib =
        add(base(), "00100000_11111111.so", "routines_gcc_base", "F 80100000 " + hex8(crc8) + "\nR 80100000 8\n");
    init();
    EXPECT_EQ(overlay_loader_load_one(lib.c_str()), 1);
    EXPECT_EQ(overlay_loader_registered_count(), 0);
    EXPECT_EQ(call(kLeaf, 41), 42u);
    EXPECT_EQ(call(kLeaf, 41), 42u);
    EXPECT_EQ(*shard_word(lib, "shard_calls"), 0u);
    EXPECT_EQ(native(), 0u);
}

TEST_F(Refusals, SelfStoreBlacklistsWithOneMessage)
{
    const fs::path lib = add(base(), "00100000_11111111.so", "routines_gcc_selfstore", routines_manifest());
    init();
    EXPECT_EQ(call(kLeaf, 41), 42u);  // ran natively, storing into itself
    EXPECT_EQ(last(), "blacklist self-mod entry 0x00100000 (write 0x00100008)");
    EXPECT_EQ(*shard_word(lib, "shard_calls"), 1u);
    EXPECT_EQ(call(kLeaf, 41), 42u);
    EXPECT_EQ(*shard_word(lib, "shard_calls"), 1u);
    uint32_t selfmod = 0, valid = 0;
    overlay_loader_get_reload_debug(&valid, &selfmod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(selfmod, 1u);
    EXPECT_EQ(valid, 1u);  // the other routine
}

TEST_F(Refusals, BadEntryInterprets)
{
    const fs::path lib = add(base(), "00100000_11111111.so", "routines_gcc_bad", routines_manifest());
    init();
    EXPECT_EQ(call(kLeaf, 41), 42u);
    EXPECT_EQ(*shard_word(lib, "shard_calls"), 1u);
    uint64_t count = 0, interp = 0;
    uint32_t pc = 1;
    overlay_loader_bad_entry_stats(nullptr, &pc, &count);
    EXPECT_EQ(count, 1u);
    overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, &interp, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
    EXPECT_EQ(native(), 0u);
    EXPECT_GE(interp, 1u);
}

TEST_F(Refusals, FailedLazyLoadIsNotRetried)
{
    // The folder's ABI marker says its libraries were swept already, so the
    // stale one reaches a lazy load.
    const fs::path lib = add(base(), "00100000_11111111.so", "shard_abi29", routines_manifest());
    std::ofstream(base() / overlay_cache_abi_marker_name()).put('\n');
    init();
    EXPECT_EQ(call(kLeaf, 41), 42u);
    EXPECT_EQ(last().rfind("ABI/flavor mismatch in " + lib.string(), 0), 0u) << last();
    ASSERT_EQ(overlay_cache_count(), 1);
    EXPECT_EQ(overlay_cache_entry(0)->load_failed, 1);
    overlay_loader_set_last_msg("-");
    overlay_loader_clear_lazy_miss();
    EXPECT_EQ(call(kLeaf, 41), 42u);
    EXPECT_EQ(last(), "-");
    EXPECT_TRUE(fs::exists(lib));
}

// Interrupt checks from native code: which gate stops them.
using Gates = Loader;

TEST_F(Gates, InterruptCheckGatesAndCycleCharge)
{
    init();
    const auto *cb = static_cast<const OverlayShardCallbacks *>(overlay_loader_callbacks());
    auto ci = reinterpret_cast<OverlayCiFn>(cb->slot[OVERLAY_SLOT_CI]);
    auto charge = reinterpret_cast<OverlayChargeFn>(cb->slot[OVERLAY_SLOT_CPU_CHARGE]);
    enum { kEnter, kDeliv, kSr, kNone, kSupp, kUnit };
    auto counts = [] {
        std::array<uint64_t, 6> c{};
        overlay_loader_get_ci_skip_diag(&c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
        return c;
    };
    const struct {
        const char *name;
        int unit, suppress;
        uint32_t ratelimit, stat, mask, sr;
        int counter;
    } cases[] = {
        {"call unit", 1, 0, 0, 1, 1, 0x401, kUnit},
        {"suppressed", 0, 1, 0, 1, 1, 0x401, kSupp},
        {"none pending", 0, 0, 0, 0, 1, 0x401, kNone},
        {"masked", 0, 0, 0, 1, 0, 0x401, kNone},
        {"interrupts off", 0, 0, 0, 1, 1, 0x400, kSr},
        {"line 2 off", 0, 0, 0, 1, 1, 0x001, kSr},
    };
    for (const auto &c : cases) {
        g_call_unit_depth = c.unit;
        overlay_loader_set_irq_suppress(c.suppress, c.ratelimit);
        i_stat = c.stat;
        i_mask = c.mask;
        ctx.cop0[PSX_COP0_SR] = c.sr;
        const auto before = counts();
        ci(&ctx);
        const auto after = counts();
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(after[k] - before[k], k == c.counter ? 1u : 0u) << c.name << " counter " << k;
    }
    g_call_unit_depth = 0;
    // A rate limit of 3 lets every third check through to the later gates.
    overlay_loader_set_irq_suppress(1, 3);
    i_stat = 0;
    const auto before = counts();
    for (int i = 0; i < 9; ++i)
        ci(&ctx);
    const auto after = counts();
    EXPECT_EQ(after[kSupp] - before[kSupp], 6u);
    EXPECT_EQ(after[kNone] - before[kNone], 3u);
    overlay_loader_set_irq_suppress(0, 0);
    i_mask = 0;

    // The charge: plain, scaled with the carried fraction, with a batch.
    const struct {
        uint32_t recip, frac, batch, cycles;
        uint64_t added;
        uint32_t frac_after;
    } charges[] = {
        {0x10000, 0, 0, 10, 10, 0},
        {0x8000, 0, 0, 3, 1, 0x8000},
        {0x8000, 0x8000, 0, 3, 2, 0},
        {0x8000, 0, 0, 1, 0, 0x8000},
        {0x10000, 0, 7, 10, 17, 0},
    };
    for (const auto &c : charges) {
        g_psx_gcs_recip_q16 = c.recip;
        g_psx_gcs_frac = c.frac;
        g_psx_cyc_batch = c.batch;
        psx_cyc_plain_sync();
        const uint64_t t0 = psx_cycle_count;
        charge(c.cycles);
        EXPECT_EQ(psx_cycle_count - t0, c.added) << c.recip << " " << c.cycles;
        EXPECT_EQ(g_psx_gcs_frac & 0xFFFFu, c.frac_after);
        EXPECT_EQ(g_psx_cyc_batch, c.batch && c.added ? 0u : c.batch);
    }
    g_psx_gcs_recip_q16 = 0x10000;
    g_psx_gcs_frac = 0;
    g_psx_cyc_batch = 0;
    psx_cyc_plain_sync();
}

}  // namespace
}  // namespace ovl_test
