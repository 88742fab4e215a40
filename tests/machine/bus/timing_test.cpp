#include <cstdlib>

#include "bus_fixture.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/psx_icache.h"

namespace {

uint64_t now() { return psx_get_cycle_count(); }

// I-cache fetches in sequence after a reset: (pc, cost).
struct FetchStep {
    uint32_t pc;
    uint32_t cost;
};

TEST_F(BusTest, InstructionCacheCostTable) {
    const FetchStep seq[] = {
        {0x80010000, 7},  // line fill from word 0
        {0x80010008, 0},  // hit
        {0x8001000C, 0},
        {0x8001001C, 4},  // fill from word 3: only that word becomes valid
        {0x80010010, 7},  // so word 0 of that line still misses
        {0x80010014, 0},
        {0x00010000, 7},  // same physical word, other segment: no hit across forms
        {0x80010000, 7},
        {0xBFC00000, 4},  // KSEG1: never cached
        {0xBFC00000, 4},
        {0x80010024, 6},  // fill from word 1
        {0x80010028, 0},
        {0x80010020, 7},
    };
    for (const FetchStep &s : seq) {
        const uint64_t before = now();
        psx_icache_fetch(&ctx, s.pc);
        EXPECT_EQ(now() - before, s.cost) << std::hex << "pc " << s.pc;
    }
    // KSEG1 fetches never touched line 0, which 0x80010000 refilled last.
    EXPECT_EQ(g_psx_icache_tv[0], 0x80010000u);
}

TEST_F(BusTest, InstructionCacheMissEndsTheLoadOverlap) {
    ctx.ld_current = 5;
    ctx.ld_countdown[5] = 3;
    psx_icache_fetch(&ctx, 0x80020000);
    EXPECT_EQ(ctx.ld_countdown[5], 0);
    EXPECT_EQ(ctx.ld_current, 0);
}

TEST_F(BusTest, InstructionCacheSwitchOffMakesFetchesFree) {
    setenv("PSX_ICACHE", "0", 1);
    psx_icache_reset();
    psx_icache_fetch(&ctx, 0x80010000);
    psx_icache_fetch(&ctx, 0xBFC00000);
    EXPECT_EQ(now(), 0u);
    unsetenv("PSX_ICACHE");
    psx_icache_reset();
}

TEST(BusTiming, MultLatencyByOperand) {
    struct {
        uint32_t rs;
        uint32_t s, u;
    } cases[] = {
        {0x000007FF, 7, 7},   {0x00000800, 10, 10}, {0x000FFFFF, 10, 10}, {0x00100000, 14, 14},
        {0xFFFFFFFF, 7, 14},  {0xFFFFF800, 7, 14},  {0xFFFFF7FF, 10, 14}, {0x80000000, 14, 14},
        {0x00000000, 7, 7},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(psx_mult_latency_s(static_cast<int32_t>(c.rs)), c.s) << std::hex << c.rs;
        EXPECT_EQ(psx_mult_latency_u(c.rs), c.u) << std::hex << c.rs;
    }
    EXPECT_EQ(psx_gte_cmd_latency(0x30), 22u);
    EXPECT_EQ(psx_gte_cmd_latency(0x4A0002E), 4u);  // AVSZ4 with flag bits above
    EXPECT_EQ(psx_gte_cmd_latency(0x3F), 38u);
    EXPECT_EQ(psx_gte_cmd_latency(0x02), 0u);
}

TEST_F(BusTest, DivThenMfloStallsForTheRest) {
    psx_muldiv_set(&ctx, 37);
    const uint64_t start = psx_cycle_count;
    psx_charge_cycles(1);  // the MFLO's own step
    psx_muldiv_stall(&ctx);
    EXPECT_EQ(psx_get_cycle_count() - start, 37u);
    // Exactly one cycle left: nothing more is booked, the ready cycle is now.
    psx_muldiv_set(&ctx, 7);
    const uint64_t t0 = psx_get_cycle_count();
    psx_book_cycles(6);
    psx_muldiv_stall(&ctx);
    EXPECT_EQ(psx_get_cycle_count() - t0, 6u);
    EXPECT_EQ(ctx.muldiv_ready_cycle, psx_cycle_count);
    // Late reads cost nothing.
    psx_muldiv_set(&ctx, 10);
    psx_book_cycles(20);
    const uint64_t t1 = psx_get_cycle_count();
    psx_muldiv_stall(&ctx);
    EXPECT_EQ(psx_get_cycle_count(), t1);
}

TEST_F(BusTest, MuldivStallConsumesTheLoadOverlap) {
    ctx.ld_current = 9;
    ctx.ld_countdown[9] = 5;
    psx_muldiv_set(&ctx, 14);
    psx_muldiv_stall(&ctx);
    EXPECT_EQ(ctx.ld_countdown[9], 0);
    ctx.ld_countdown[9] = 40;
    psx_muldiv_set(&ctx, 14);
    psx_muldiv_stall(&ctx);
    EXPECT_EQ(ctx.ld_countdown[9], 26);
}

TEST_F(BusTest, GteCommandsQueueAndScale) {
    psx_gte_set(&ctx, 22);
    EXPECT_EQ(ctx.gte_ready_cycle, 22u);
    psx_gte_set(&ctx, 14);  // waits for the first, then starts
    EXPECT_EQ(psx_cycle_count, 22u);
    EXPECT_EQ(ctx.gte_ready_cycle, 36u);
    psx_gte_stall(&ctx);
    EXPECT_EQ(psx_cycle_count, 36u);
    g_psx_gcs_recip_q16 = 32768;  // scale 2
    psx_cyc_plain_sync();
    psx_gte_set(&ctx, 22);
    EXPECT_EQ(ctx.gte_ready_cycle, 36u + 11u);
    g_psx_gcs_recip_q16 = 0x10000;
    psx_cyc_plain_sync();
    psx_book_cycles(5);
    psx_gte_read(&ctx, 7);  // 6 cycles early
    EXPECT_EQ(ctx.ld_pending_cycles, 6u);
    EXPECT_EQ(ctx.ld_pending_reg, 7);
    EXPECT_EQ(psx_cycle_count, 47u);
    psx_gte_read(&ctx, 8);  // ready: no wait
    EXPECT_EQ(ctx.ld_pending_cycles, 0u);
}

// Slow-path load costs: issue cycle + access latency (+2 when the preceding
// instruction issued no load).
struct LoadCase {
    uint32_t addr;
    uint32_t width;
    uint32_t cost_after_nonload;
};

class LoadCost : public BusTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadCost, ChargesIssuePlusLatency) {
    const LoadCase c = GetParam();
    uint64_t t = now();
    if (c.width == 4) psx_cyc_load_word_slow(&ctx, c.addr, 2, 0);
    else if (c.width == 2) psx_cyc_load_half_slow(&ctx, c.addr, 2, 0);
    else psx_cyc_load_byte(&ctx, c.addr, 2, 0);
    EXPECT_EQ(now() - t, c.cost_after_nonload);
    // Right after a load the extra 2 cycles are not charged.
    t = now();
    if (c.width == 4) psx_cyc_load_word_slow(&ctx, c.addr, 3, 0);
    else if (c.width == 2) psx_cyc_load_half_slow(&ctx, c.addr, 3, 0);
    else psx_cyc_load_byte(&ctx, c.addr, 3, 0);
    const bool scratch = (c.addr & 0x1FFFFC00u) == 0x1F800000u;
    EXPECT_EQ(now() - t, scratch ? 1u : c.cost_after_nonload - 2);
}

INSTANTIATE_TEST_SUITE_P(Bus, LoadCost,
                         ::testing::Values(LoadCase{0x1F801C00, 4, 1 + 40}, LoadCase{0x1F801C00, 1, 1 + 20},
                                           LoadCase{0x1F801800, 4, 1 + 28}, LoadCase{0x1F801800, 1, 1 + 10},
                                           LoadCase{0x1F801814, 4, 1 + 5}, LoadCase{0x1F801070, 2, 1 + 5},
                                           LoadCase{0x80001000, 4, 1 + 7}, LoadCase{0xBFC00000, 4, 1 + 4},
                                           LoadCase{0x1F801400, 4, 1 + 4}, LoadCase{0x1F800000, 4, 1}));

TEST_F(BusTest, LoadSwitchesChangeTheCharge) {
    setenv("PSX_MMIO_WAIT", "0", 1);
    setenv("PSX_POLL_PROOF", "4", 1);
    memory_reset_env_cache();
    uint64_t t = now();
    psx_cyc_load_word_slow(&ctx, 0x1F801C00, 2, 0);
    EXPECT_EQ(now() - t, 1u + 4u);  // flat I/O latency
    t = now();
    psx_cyc_load_word_slow(&ctx, 0x80000000, 2, 0);
    EXPECT_EQ(now() - t, 1u + 5u + 4u);  // RAM plus the poll-proof charge
    setenv("PSX_LOAD_DELAY", "0", 1);
    memory_reset_env_cache();
    const CPUState before = ctx;
    t = now();
    psx_cyc_load_word_slow(&ctx, 0x1F801C00, 2, 0);
    EXPECT_EQ(now(), t);
    EXPECT_EQ(ctx.ld_pending_reg, before.ld_pending_reg);
    unsetenv("PSX_MMIO_WAIT");
    unsetenv("PSX_POLL_PROOF");
    unsetenv("PSX_LOAD_DELAY");
    memory_reset_env_cache();
}

}  // namespace
