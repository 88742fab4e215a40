// Function-entry trace and its freeze, snapshot safety by interpreter pump
// site, and the SPU sample event's phase.
#include <cstdlib>

#include "runtime/fntrace.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_runtime_deps.h"
#include "audio/spu.h"
#include "irq_fixture.h"

using namespace irqfx;

TEST_F(Irq, FunctionEntryTraceArmingAndFreeze)
{
    g_insn_log_frozen = 0;
    fntrace_arm(0);
    fntrace_clear();
    fntrace_arm(END_FN);
    fntrace_arm(END_FN);  // already armed
    EXPECT_EQ(fntrace_arm_count(), 1u);
    EXPECT_EQ(fntrace_arm_get(0), END_FN);
    EXPECT_EQ(fntrace_arm_get(1), 0u);

    ctx.gpr[4] = 0xA0;
    psx_dispatch(&ctx, END_FN);
    psx_dispatch(&ctx, BOOT);  // not armed
    ASSERT_EQ(g_fntrace_seq, 1u);
    EXPECT_EQ(g_fntrace_ring[0].addr, END_FN);
    EXPECT_EQ(g_fntrace_ring[0].a0, 0xA0u);

    // Trace-all records every dispatch; a jump into the exception-vector
    // area freezes the log (that dispatch itself is still recorded).
    fntrace_arm(0xFFFFFFFF);
    psx_dispatch(&ctx, BOOT);  // BOOT, then the game entry
    EXPECT_EQ(g_fntrace_seq, 3u);
    ctx.gpr[31] = 0;
    psx_dispatch(&ctx, 0);
    EXPECT_EQ(g_insn_log_frozen, 1);
    const uint64_t frozen_at = g_fntrace_seq;
    psx_dispatch(&ctx, END_FN);
    EXPECT_EQ(g_fntrace_seq, frozen_at) << "nothing recorded while frozen";
    g_insn_log_frozen = 0;
    fntrace_arm(0);
    EXPECT_EQ(fntrace_arm_count(), 0u);

    // Arming from the environment: ALL, numbers in any base, junk skipped.
    setenv("KV_TEST_FNTRACE_ARM", "0x80010000, junk;123 0", 1);
    fntrace_arm_from_env("KV_TEST_FNTRACE_ARM");
    EXPECT_EQ(fntrace_arm_count(), 0u) << "the trailing 0 clears the list";
    setenv("KV_TEST_FNTRACE_ARM", "0x80010000, junk;123", 1);
    fntrace_arm_from_env("KV_TEST_FNTRACE_ARM");
    ASSERT_EQ(fntrace_arm_count(), 2u);
    EXPECT_EQ(fntrace_arm_get(0), 0x80010000u);
    EXPECT_EQ(fntrace_arm_get(1), 123u);
    fntrace_arm(0);
    unsetenv("KV_TEST_FNTRACE_ARM");
}

TEST_F(Irq, SnapshotSafetyByPumpSite)
{
    struct Case {
        uint32_t site;
        int in_exc_depth;  // dispatcher depth
        uint32_t pc;
        int expect;
    } cases[] = {
        {0, 3, 0, 1},           // no pump site: safe whatever else
        {1, 1, 0x80012340, 1},  // pump sites 1..4 and 6 at the safe pc
        {6, 1, 0x80012340, 1},
        {5, 1, 0x80012340, 0},
        {2, 1, 0x80012344, 0},  // pc differs from the safe resume pc
        {2, 2, 0x80012340, 0},  // nested dispatcher
        {2, 1, 0x80012342, 0},
    };
    const uint32_t saved_site = g_cosim_dirty_pump_site;
    const uint32_t saved_pc = g_dirty_safe_resume_pc;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.site);
        g_cosim_dirty_pump_site = c.site;
        g_dirty_safe_resume_pc = 0xA0012340;
        g_psx_dispatch_depth = c.in_exc_depth;
        EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(c.pc), c.expect);
    }
    g_psx_dispatch_depth = 0;
    g_cosim_dirty_pump_site = saved_site;
    g_dirty_safe_resume_pc = saved_pc;
}

TEST_F(Irq, SpuSampleEventPhase)
{
    unsetenv("PSX_SPU_SAMPLE_EVENTS");
    interrupts_reset_env_cache();
    static int pumps;
    pumps = 0;
    psx_set_midframe_audio_pump(+[] { ++pumps; });
    psx_write_half(0x1F801DAA, 0x0000);
    psx_cycle_count = 1000;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu) << "SPU interrupt enable clear";
    psx_write_half(0x1F801DAA, 0x0040);
    ASSERT_NE(spu_ctrl_read() & 0x40u, 0u);
    psx_cycle_count = 1000;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 536u);
    psx_cycle_count = 1536;
    psx_spu_sample_event_service();
    EXPECT_EQ(pumps, 1) << "a sample boundary pumps";
    psx_cycle_count = 1537;
    psx_spu_sample_event_service();
    EXPECT_EQ(pumps, 1);
    psx_set_midframe_audio_pump(nullptr);
    psx_write_half(0x1F801DAA, 0x0000);
}
