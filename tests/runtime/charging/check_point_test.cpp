// The check point's nothing-pending exit, decided inline from the credit
// the module grants: the counters and the periodic polls must come out as
// if every check point had run in full, and anything that makes a check
// point do more must be seen at the very next one.
#include <gtest/gtest.h>

#include <vector>

#include "machine/interrupts.h"
#include "runtime/psx_cpu_state.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_translated.h"

// The rewind poll is one of the periodic polls; recording it shows where
// they ran.
static std::vector<uint32_t> s_polls;
void psx_rewind_poll(CPUState *, uint32_t pc) { s_polls.push_back(pc); }

namespace {

class QuickExit : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_cycles_reset_for_boot();
        psx_next_service_cycle = ~0ull;
        interrupts_init();
        g_idle_skip_enabled = 0;
        ctx.cop0[PSX_COP0_SR] = 0x401;  // IEc and IM2
        s_polls.clear();
    }
    void TearDown() override
    {
        i_stat = i_mask = 0;
        g_psx_guest_time_frozen = 0;
        g_ls_suppress_record = 0;
        interrupts_init();
        psx_cycles_reset_for_boot();
    }
    uint64_t counter(int which)
    {
        uint64_t v[6];
        psx_interrupt_check_path_diag(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        return v[which];
    }
    CPUState ctx{};
};

enum { ENTRY, FAST_SR, FAST_NONE, CHECKS };

TEST_F(QuickExit, CountersAndPeriodicPollsAsIfEachCheckPointRanInFull)
{
    const uint32_t n = 2 * 0x4000 + 100;
    for (uint32_t k = 1; k <= n; ++k) {
        psx_check_interrupts_at(&ctx, 0x80010000u + 4 * k);
        if (k == 1000) {  // reading the counters midway changes nothing
            EXPECT_EQ(counter(ENTRY), 1000u);
            EXPECT_EQ(psx_interrupt_fast_maintenance(), 1000u);
        }
    }
    EXPECT_EQ(counter(ENTRY), n);
    EXPECT_EQ(counter(FAST_NONE), n);
    EXPECT_EQ(counter(CHECKS), 0u);
    EXPECT_EQ(psx_interrupt_fast_maintenance(), n);
    // Every 16,384th quick exit runs the polls, with its own resume pc.
    ASSERT_EQ(s_polls.size(), 2u);
    EXPECT_EQ(s_polls[0], 0x80010000u + 4 * 0x4000);
    EXPECT_EQ(s_polls[1], 0x80010000u + 4 * 0x8000);
}

TEST_F(QuickExit, ChangesBetweenCheckPointsAreSeenAtTheNextOne)
{
    struct Case {
        const char *name;
        void (*change)(CPUState &);
        int counter;      // which counter moves at the next check point
        uint64_t delta;
    };
    const Case cases[] = {
        {"a line raised while interrupts are disabled", [](CPUState &c) {
             c.cop0[PSX_COP0_SR] = 0x400;
             i_mask = 1;
             i_stat = 1;
         }, FAST_SR, 1},
        {"a software interrupt request", [](CPUState &c) {
             c.cop0[PSX_COP0_SR] = 0x100;
             c.cop0[PSX_COP0_CAUSE] = 0x100;
         }, CHECKS, 1},
        {"guest time frozen", [](CPUState &) { g_psx_guest_time_frozen = 1; }, ENTRY, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (int k = 0; k < 10; ++k)
            psx_check_interrupts_at(&ctx, 0x80010000u);
        const uint64_t before = counter(c.counter), none = counter(FAST_NONE);
        c.change(ctx);
        psx_check_interrupts_at(&ctx, 0x80010004u);
        EXPECT_EQ(counter(c.counter) - before, c.delta);
        EXPECT_EQ(counter(FAST_NONE), none);
        TearDown();
        ctx = CPUState{};
    }
}

TEST_F(QuickExit, PendingCyclesAndTheRecorderCountAreHandledAtTheNextCheckPoint)
{
    for (int k = 0; k < 10; ++k)
        psx_check_interrupts_at(&ctx, 0x80010000u);
    g_psx_cyc_batch = 5;
    g_ls_suppress_record = 2;
    const uint64_t booked = psx_cycle_count;
    psx_check_interrupts_at(&ctx, 0x80010004u);
    EXPECT_EQ(psx_cycle_count, booked + 5);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_ls_suppress_record, 1);
    psx_check_interrupts_at(&ctx, 0x80010008u);
    EXPECT_EQ(g_ls_suppress_record, 0);
}

// Translated transfers test psx_cyc_xfer_quick first and make the flush
// and the check point only when it declines: in every state the outcome
// (clock, batch, counters, polls, recorder count) must be that of the two
// calls made unconditionally.
TEST_F(QuickExit, TransferQuickTestActsAsFlushAndCheckPoint)
{
    struct Case {
        const char *name;
        void (*arrange)(CPUState &);
        bool quick;  // whether the one test may settle the transfer
    };
    const Case cases[] = {
        {"plain batch, nothing pending", [](CPUState &) {}, true},
        {"empty batch", [](CPUState &) { g_psx_cyc_batch = 0; }, false},
        {"batch reaches the deadline", [](CPUState &) { psx_next_service_cycle = psx_cycle_count + 5; }, false},
        {"line pending while disabled", [](CPUState &c) {
             c.cop0[PSX_COP0_SR] = 0x400;
             i_stat = i_mask = 4;
         }, false},
        {"software interrupt while disabled", [](CPUState &c) {
             c.cop0[PSX_COP0_SR] = 0x200;
             c.cop0[PSX_COP0_CAUSE] = 0x200;
         }, false},
        {"cycle scale", [](CPUState &) {
             g_psx_gcs_recip_q16 = 0x8000;
             psx_cyc_plain_sync();
         }, false},
        {"recorder count left", [](CPUState &) { g_ls_suppress_record = 1; }, false},
        {"idle skip on", [](CPUState &) { g_idle_skip_enabled = 1; }, false},
        {"guest time frozen", [](CPUState &) {
             static PsxCycleFreeze rec;
             ASSERT_EQ(psx_cycle_freeze_begin(&rec, ~0ull, nullptr), 1);
             g_psx_cyc_batch = 5;
         }, false},
    };
    struct Outcome {
        uint64_t count, entry, none, checks, maint;
        uint32_t batch, limit;
        int suppress;
        size_t polls;
        bool operator==(const Outcome &) const = default;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o[2];
        for (int form = 0; form < 2; ++form) {
            SetUp();
            psx_next_service_cycle = psx_cycle_count + 1000;
            // One full check point grants the credit, then the change.
            psx_check_interrupts_at(&ctx, 0x80010000u);
            g_psx_cyc_batch = 7;
            g_psx_cyc_batch_limit = 3;
            c.arrange(ctx);
            const uint64_t entry = counter(ENTRY), none = counter(FAST_NONE), checks = counter(CHECKS);
            const uint32_t maint = psx_interrupt_fast_maintenance();
            if (form == 0) {
                const bool q = psx_cyc_xfer_quick(&ctx);
                EXPECT_EQ(q, c.quick);
                if (!q) {
                    psx_cyc_batch_flush();
                    psx_check_interrupts_at(&ctx, 0x80010004u);
                }
            } else {
                psx_cyc_batch_flush();
                psx_check_interrupts_at(&ctx, 0x80010004u);
            }
            o[form] = {psx_cycle_count, counter(ENTRY) - entry, counter(FAST_NONE) - none, counter(CHECKS) - checks,
                       psx_interrupt_fast_maintenance() - maint, g_psx_cyc_batch, g_psx_cyc_batch_limit,
                       g_ls_suppress_record, s_polls.size()};
            psx_cycle_freeze_end(nullptr);
            g_idle_skip_enabled = 0;
            g_psx_gcs_recip_q16 = 0x10000;
            psx_cyc_plain_sync();
            TearDown();
            ctx = CPUState{};
        }
        EXPECT_TRUE(o[0] == o[1]) << "count " << o[0].count << "/" << o[1].count << " entry " << o[0].entry << "/"
                                  << o[1].entry << " batch " << o[0].batch << "/" << o[1].batch;
    }
}

}  // namespace
