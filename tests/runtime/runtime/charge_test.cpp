// Cycle charging and load-delay overlap as seen by translated code, plus
// the unaligned load/store merges and the divide edge cases.
#include <cstdlib>

#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_translated.h"
#include "fixture.h"

using namespace fx;

namespace {

uint32_t far_event() { return 1000; }
void no_advance(uint32_t) {}
// The event callback returns a constant and advance does nothing, so the device adds no effect of
// its own to a service run.
const PsxSchedTestDevice kDevice = {far_event, no_advance, nullptr};

enum Kind { STEP, LOAD, CHARGE, FLUSH, EPILOGUE, EXPECT, ACC, ACC_IS };
uint32_t s_acc;
struct Op {
    Kind kind;
    uint32_t a = 0;      // STEP: mask; LOAD: rt; CHARGE: n; EXPECT: batch
    uint32_t b = 0;      // LOAD: base mask; EXPECT: booked count
    // Compared after every op except ACC, so the default 0 on FLUSH or EXPECT asserts that the
    // total does not move when cycles are only rebooked.
    int delta = 0;       // cycles charged by this op (each repetition)
    int repeat = 1;
    int services = -1;   // EXPECT: device service runs so far
};

struct Scenario {
    const char *name;
    int32_t defer;
    uint64_t deadline;
    // Cycles per instruction in 16.16 form: 65536 is one, 16384 a quarter.
    uint32_t recip;
    std::vector<Op> ops;
};

Op step(uint32_t mask, int delta, int repeat = 1) { return {STEP, mask, 0, delta, repeat}; }
Op load(uint32_t rt, int delta) { return {LOAD, rt, 1u << 4, delta}; }
Op charge(uint32_t n) { return {CHARGE, n, 0, (int)n}; }
Op expect(uint32_t batch, uint32_t count, int services) { return {EXPECT, batch, count, 0, 1, services}; }

class Charging : public Runtime {
protected:
    void SetUp() override
    {
        Runtime::SetUp();
        psx_sched_set_test_device(&kDevice);
        g_plp_cycle_diag = 1;
    }
    // The scale, its fraction and the test device are process globals, so they are reset for later
    // tests. The sync follows the write of the scale so that it works from the new value.
    void TearDown() override
    {
        psx_sched_set_test_device(nullptr);
        g_plp_cycle_diag = 0;
        g_psx_gcs_recip_q16 = 65536;
        psx_cyc_plain_sync();
        g_psx_gcs_frac = 0;
        Runtime::TearDown();
    }
};

TEST_F(Charging, Scenarios)
{
    // With deadline 10 outside translated code, three charges of 3 leave 9 in the batch; the
    // fourth makes 12, books all of it and runs one service. 40 + 30 = 70 is booked by the batch
    // limit alone, with no service because the deadline is 5000. 0x0FFFFFFE + 5 would pass
    // 0x0FFFFFFF, so the old value is booked and the accumulator restarts at 5; the booked count
    // is beyond 1 << 20, hence one service. At scale 4, 4 * 16384 = 65536 makes one whole cycle.
    const Scenario scenarios[] = {
        {"deferred steps ignore the deadline until the flush", 1, 10, 65536,
         {step(1, 1, 100), expect(100, 0, 0), {FLUSH}, expect(0, 100, 1)}},
        {"epilogue at depth 1 flushes", 1, 2, 65536,
         {step(1, 1, 3), {EPILOGUE}, expect(0, 3, 1)}},
        {"outside translated code a batch is booked before the deadline", 0, 10, 65536,
         {charge(3), expect(3, 0, 0), charge(3), charge(3), expect(9, 0, 0), charge(3), expect(0, 12, 1)}},
        {"clock at the deadline books at once", 0, 0, 65536, {charge(2), expect(0, 2, 1)}},
        {"batch never holds 64 cycles", 0, 5000, 65536,
         {charge(40), expect(40, 0, 0), charge(30), expect(0, 70, 0)}},
        {"load after a non-load: 1 + 7", 1, 1u << 20, 65536, {step(0x6, 1), load(5, 8)}},
        {"load in a load's delay slot: 1 + 5, first overlap lost", 1, 1u << 20, 65536,
         {load(5, 8), load(6, 6), step(1, 1), step(1, 0, 5), step(1, 1)}},
        {"five free instructions after the delay slot", 1, 1u << 20, 65536,
         {load(5, 8), step(1, 1), step(0x3, 0, 4), step(1u << 5, 0), step(1, 1)}},
        {"touching the loaded register runs free once and closes", 1, 1u << 20, 65536,
         {load(5, 8), step(1, 1), step(1u << 5, 0), step(1, 1)}},
        {"load into r0: overlap on slot 0 no mask clears", 1, 1u << 20, 65536,
         {load(0, 8), step(1, 1), step(0xFFFFFFFF, 0, 5), step(1, 1)}},
        {"a local accumulator collects charges until the flush", 1, 1u << 20, 65536,
         {{ACC, 0}, step(1, 1, 3), expect(0, 0, 0), {ACC_IS, 3}, {FLUSH}, expect(0, 3, 0), {ACC_IS, 0}}},
        {"an accumulator past 0x0FFFFFFF is booked and restarted", 1, 1u << 20, 65536,
         {{ACC, 0x0FFFFFFE}, charge(5), expect(0, 0x0FFFFFFE, 1), {ACC_IS, 5}}},
        {"scale 4: four instructions book one cycle", 1, 1u << 20, 16384,
         {step(1, 0, 3), step(1, 1), expect(0, 1, 0), step(1, 0, 3), step(1, 1), expect(0, 2, 0)}},
    };
    write32(0x1000, 0xCAFEF00D);
    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.name);
        psx_cycles_reset_for_boot();
        psx_next_service_cycle = s.deadline;
        g_psx_cyc_bb_defer = s.defer;
        g_psx_gcs_recip_q16 = s.recip;
        psx_cyc_plain_sync();
        g_psx_gcs_frac = 0;
        g_plp_svc_calls = 0;
        // An overlap left by the previous scenario would make the first steps of this one free, so
        // the countdowns, the current and last load and the pending cycles all start empty.
        std::memset(ctx.ld_countdown, 0, sizeof ctx.ld_countdown);
        ctx.ld_current = 0;
        ctx.ld_last = ctx.ld_pending_reg = PSX_LD_NONE;
        ctx.ld_pending_cycles = 0;
        int index = 0;
        for (const Op &op : s.ops) {
            SCOPED_TRACE(index++);
            for (int r = 0; r < op.repeat; ++r) {
                // Taken per repetition: step(1, 0, 5) demands five free instructions one by one.
                // The count includes cycles still held in the batch or the local accumulator.
                const uint64_t before = psx_get_cycle_count();
                switch (op.kind) {
                case STEP: psx_cyc_step(&ctx, op.a); break;
                case LOAD: EXPECT_EQ(psx_cyc_load_word(&ctx, 0x80001000, op.a, op.b), 0xCAFEF00Du); break;
                case CHARGE: psx_cyc_charge(op.a); break;
                case FLUSH: psx_cyc_batch_flush(); break;
                case EPILOGUE: psx_cyc_bb_defer_end(); break;
                case ACC:
                    s_acc = op.a;
                    g_psx_cyc_local_acc = &s_acc;
                    psx_cyc_plain_sync();
                    break;
                case ACC_IS: EXPECT_EQ(s_acc, op.a); break;
                case EXPECT:
                    EXPECT_EQ(g_psx_cyc_batch, op.a);
                    EXPECT_EQ(psx_cycle_count, op.b);
                    EXPECT_EQ((int)g_plp_svc_calls, op.services);
                    break;
                }
                // ACC swaps in a preset value that the total includes, so 0x0FFFFFFE would appear
                // as a huge charge.
                if (op.kind != ACC) {
                    EXPECT_EQ(psx_get_cycle_count() - before, (uint64_t)op.delta) << "repetition " << r;
                }
            }
        }
        g_psx_cyc_local_acc = nullptr;
        psx_cyc_plain_sync();
    }
}

// Halves come from the word 0xCAFE8001: offset 0 gives 0x8001 without sign extension, offset 2
// gives 0xCAFE. One address is in KUSEG form, the other in KSEG0 form.
TEST_F(Charging, HalfLoadAndSlowPathRouting)
{
    write32(0x1000, 0xCAFE8001);
    g_psx_cyc_bb_defer = 1;
    EXPECT_EQ(psx_cyc_load_half(&ctx, 0x00001000, 3, 0), 0x8001u);
    EXPECT_EQ(psx_cyc_load_half(&ctx, 0x80001002, 4, 0), 0xCAFEu);
    EXPECT_EQ(ctx.ld_pending_reg, 4);
    // A misaligned word load at the very end of RAM stays inside the backing.
    write32(0x1FFFFC, 0x01020304);
    EXPECT_EQ(psx_cyc_load_word(&ctx, 0x801FFFFE, 5, 0), 0x01020304u);
}

TEST_F(Charging, LoadDelayOffChargesNothing)
{
    write32(0x1000, 0x12345678);
    setenv("PSX_LOAD_DELAY", "0", 1);
    // The setting is cached, so the cache must be dropped after setenv here and again after
    // unsetenv, or later tests would keep running with load delay off.
    memory_reset_env_cache();
    g_psx_cyc_bb_defer = 1;
    // A pending load on another register gives the final memcmp something to catch: a load that
    // touched the delay state would change these fields.
    ctx.ld_pending_reg = 7;
    ctx.ld_pending_cycles = 3;
    const CPUState before = ctx;
    const uint64_t cycles = psx_get_cycle_count();
    EXPECT_EQ(psx_cyc_load_word(&ctx, 0x80001000, 5, 1u << 4), 0x12345678u);
    EXPECT_EQ(psx_get_cycle_count(), cycles);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
    unsetenv("PSX_LOAD_DELAY");
    memory_reset_env_cache();
}

TEST_F(Charging, ScratchpadLoadsTakeTheBus)
{
    write32(0x10, 0x11111111);  // what an inline RAM read would return
    const uint32_t v = 0x5CA7C4u;
    std::memcpy(memory_get_scratchpad_ptr() + 0x10, &v, 4);
    EXPECT_EQ(psx_cyc_load_word(&ctx, 0x1F800010, 5, 0), v);
}

// Memory holds 0xAABBCCDD, the register 0x11223344, and k is the byte offset. At k = 0 lwl puts
// only the lowest byte DD on top (0xDD223344); at k = 1 lwr shifts the word down one byte and
// keeps 11 (0x11AABBCC). At k = 1 swr stores 223344 above the untouched DD.
TEST_F(Charging, UnalignedMerges)
{
    write32(0x2000, 0xAABBCCDD);
    const uint32_t lwl[4] = {0xDD223344, 0xCCDD3344, 0xBBCCDD44, 0xAABBCCDD};
    const uint32_t lwr[4] = {0xAABBCCDD, 0x11AABBCC, 0x1122AABB, 0x112233AA};
    const uint32_t swl[4] = {0xAABBCC11, 0xAABB1122, 0xAA112233, 0x11223344};
    const uint32_t swr[4] = {0x11223344, 0x223344DD, 0x3344CCDD, 0x44BBCCDD};
    for (uint32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(psx_lwl(&ctx, 0x80002000 + k, 0x11223344, 7, 0), lwl[k]);
        EXPECT_EQ(psx_lwr(&ctx, 0x80002000 + k, 0x11223344, 7, 0), lwr[k]);
        write32(0x3000, 0xAABBCCDD);
        psx_swl(&ctx, 0x80003000 + k, 0x11223344);
        EXPECT_EQ(read32(0x3000), swl[k]);
        write32(0x3000, 0xAABBCCDD);
        psx_swr(&ctx, 0x80003000 + k, 0x11223344);
        EXPECT_EQ(read32(0x3000), swr[k]);
    }
}

// Division by zero does not trap: lo is 0xFFFFFFFF, or 1 for a negative signed dividend, and hi is
// the dividend. 0x80000000 / -1 has no signed 32-bit result and yields lo 0x80000000, hi 0. The
// remainder takes the dividend's sign, so -7 / 2 gives -3 and -1.
TEST_F(Charging, DivideEdgeCases)
{
    struct Case {
        bool is_signed;
        uint32_t rs, rt, lo, hi;
    } cases[] = {
        {true, 7, 2, 3, 1},
        {true, (uint32_t)-7, 2, (uint32_t)-3, (uint32_t)-1},
        {true, 5, 0, 0xFFFFFFFF, 5},
        {true, (uint32_t)-5, 0, 1, (uint32_t)-5},
        {true, 0x80000000, 0xFFFFFFFF, 0x80000000, 0},
        {false, 5, 0, 0xFFFFFFFF, 5},
        {false, 0xFFFFFFFF, 2, 0x7FFFFFFF, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rs);
        // Cleared so that the expected ready time, 37 cycles after the current count, cannot
        // depend on the previous divide.
        ctx.muldiv_ready_cycle = 0;
        if (c.is_signed)
            psx_div(&ctx, c.rs, c.rt);
        else
            psx_divu(&ctx, c.rs, c.rt);
        EXPECT_EQ(ctx.lo, c.lo);
        EXPECT_EQ(ctx.hi, c.hi);
        EXPECT_EQ(ctx.muldiv_ready_cycle, psx_cycle_count + 37);
    }
    // Signed overflow only: 0xFFFFFFFF + 1 is -1 + 1 and fits, though it carries out of 32 bits.
    EXPECT_TRUE(psx_add_overflows(0x7FFFFFFF, 1));
    EXPECT_FALSE(psx_add_overflows(0xFFFFFFFF, 1));
    EXPECT_TRUE(psx_sub_overflows(0x80000000, 1));
}

}  // namespace
