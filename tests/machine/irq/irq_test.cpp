// Exception delivery and exit, cooldowns, nested gates, VBLANK timing and
// game-start detection, driven through the real bus and hand-written
// translated functions.
#include <cstdlib>
#include <string>

#include "runtime/fntrace.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "machine/psx_video_timing.h"
#include "irq_fixture.h"

using namespace irqfx;

namespace {

// A RAM address without a row in the fixture's table, unlike the ROM resume keys, which can be
// dispatched.
constexpr uint32_t kRamPc = 0x80012340;
// Exception entry turns the low six bits from 0x05 into 0x14 and one pop brings 0x05 back. A
// second pop would leave 0x01, so a double pop shows.
constexpr uint32_t kSrEntry = 0x405;  // IEc, IEp, IM2

// A negative mode removes the variable, which selects the automatic choice. The cache has to be
// reset afterwards for the new setting to take effect.
void set_mode(int mode)
{
    if (mode < 0)
        unsetenv("PSX_SAME_THREAD_RESTORE");
    else
        setenv("PSX_SAME_THREAD_RESTORE", std::to_string(mode).c_str(), 1);
    interrupts_reset_env_cache();
}

// Current-thread pointer chain of the guest kernel: [0x108] -> PCB -> TCB.
void set_kernel_thread(bool present)
{
    // With the chain present, the handler exits used in this file leave the same TCB current, so
    // entry and exit see one thread. Otherwise both links are zero and no thread can be
    // identified.
    psx_write_word(0x80000108, present ? 0x80001000 : 0);
    psx_write_word(0x80001000, present ? 0x80002000 : 0);
}

}  // namespace

TEST_F(Irq, DeliveryAndExitTable)
{
    struct Case {
        const char *name;
        uint32_t resume_pc;
        bool bev;
        HandlerExit exit;
        // In the rows with a usable resume pc, mode 0 restores nothing and mode 1 restores when
        // the handler returned to EPC. Mode 2 also needs the same thread, and mode 3 needs the
        // same thread and an RFE or context-restore escape. Rows that use the stop address are
        // restored in whatever mode they set.
        int mode;  // -1 automatic
        bool same_thread;
        // A resume pc that is zero, misaligned or in I/O space cannot serve as EPC, so the stop
        // address 0x80000048 takes its place. Returning to it ends the flow, which is why those
        // rows expect pc 0.
        uint32_t expect_epc;
        bool expect_restore;
        uint32_t expect_pc;  // pc after the exit
    } cases[] = {
        {"RAM resume pc, RFE, automatic mode", kRamPc, false, EXIT_RFE, -1, false, kRamPc, true, kRamPc},
        {"dispatchable ROM resume pc, mode 0", 0xBFC01010, false, EXIT_RFE, 0, false, 0xBFC01010, false, 0xBFC01010},
        {"misaligned resume pc: stop address, restored in mode 0", kRamPc + 2, false, EXIT_END, 0, false,
         0x80000048, true, 0},
        {"I/O resume pc: stop address; RFE to it ends the frame", 0x9F801000, false, EXIT_RFE, 2, false, 0x80000048,
         true, 0},
        {"no resume pc at all: stop address", 0, false, EXIT_END, 3, true, 0x80000048, true, 0},
        {"BEV handler", kRamPc, true, EXIT_RFE, 1, false, kRamPc, true, kRamPc},
        {"mode 1, flow ended without returning", kRamPc, false, EXIT_END, 1, true, kRamPc, false, 0},
        {"mode 2, returned, other thread state", kRamPc, false, EXIT_RFE, 2, false, kRamPc, false, kRamPc},
        {"mode 2, returned, same thread", kRamPc, false, EXIT_RFE, 2, true, kRamPc, true, kRamPc},
        {"mode 3, RFE escape, same thread", kRamPc, false, EXIT_RFE, 3, true, kRamPc, true, kRamPc},
        {"mode 3, RFE escape, no thread", kRamPc, false, EXIT_RFE, 3, false, kRamPc, false, kRamPc},
        {"mode 3, flow ended", kRamPc, false, EXIT_END, 3, true, kRamPc, false, 0},
        {"mode 3, context restore", kRamPc, false, EXIT_CTX, 3, true, kRamPc, true, kRamPc},
        {"mode 1, state restore re-dispatched", kRamPc, false, EXIT_REDISPATCH, 1, true, kRamPc, false, 0},
        {"stop address, context restore, same thread: resume fix", kRamPc + 2, false, EXIT_CTX, 0, true,
         0x80000048, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_mode(c.mode);
        // Drops the cooldown left by the previous row, which would otherwise refuse this row's
        // interrupt.
        interrupts_init();
        install_vector();
        set_kernel_thread(c.same_thread);
        // A nonzero word here shows whether delivery wrote to the stop address; rows that use it
        // expect to read 0 later, which is a MIPS no-op.
        psx_write_word(0x80000048, 0x12345678);
        hcfg = HandlerCfg{c.exit, 0x8, 0};
        hseen = HandlerSeen{};
        ctx.cop0[PSX_COP0_SR] = kSrEntry | (c.bev ? 1u << 22 : 0);
        // All five exception code bits are set, so the handler can see code 0 only if delivery
        // clears the field.
        ctx.cop0[PSX_COP0_CAUSE] = 0x7C;  // a stale exception code
        ctx.gpr[2] = 0x1111;
        ctx.gpr[16] = 0x1616;
        ctx.gpr[26] = 0;
        ctx.hi = 0x4444;
        psx_write_word(0x1F801074, 0x8);
        psx_irq_raise(3, 0);
        // No CPU code has run since the raise: IP2 appears because the interrupt code updates
        // CAUSE through the pointer registered in SetUp.
        ASSERT_NE(ctx.cop0[PSX_COP0_CAUSE] & 0x400, 0u);
        const uint64_t restores_before = g_irqctx_seq;

        ctx.pc = 0x1234;
        psx_check_interrupts_at(&ctx, c.resume_pc);

        ASSERT_EQ(hseen.calls, 1);
        EXPECT_EQ(hseen.in_exception, 1);
        EXPECT_EQ(hseen.epc, c.expect_epc);
        EXPECT_EQ(hseen.sr & 0x3F, 0x14u) << "mode stack pushed: IEc and KUc 0";
        EXPECT_EQ(hseen.cause & 0x7C, 0u) << "exception code 0 (interrupt)";
        // The two vector words load the handler address through k0, so k0 proves that they were
        // followed. The BEV handler is entered directly and k0 keeps its 0.
        EXPECT_EQ(hseen.k0, c.bev ? 0u : VEC_HANDLER);
        if (c.expect_epc == 0x80000048) {
            EXPECT_EQ(psx_read_word(0x80000048), 0u);
        }
        EXPECT_EQ(ctx.gpr[2], c.expect_restore ? 0x1111u : 0xDEAD0002u);
        EXPECT_EQ(ctx.gpr[16], c.expect_restore ? 0x1616u : 0xDEAD0016u);
        EXPECT_EQ(ctx.hi, c.expect_restore ? 0x4444u : 0xDEADBEEFu);
        EXPECT_EQ(ctx.pc, c.expect_pc);
        // Only the RFE exit pops SR in the handler itself. After the other exits used here the
        // frame exit has to do it, and after RFE it must not pop again.
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR] & 0x3F, kSrEntry & 0x3F) << "mode stack popped once";
        EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x400, 0u) << "line acknowledged: IP2 clear";
        EXPECT_EQ(psx_get_in_exception(), 0);
        EXPECT_EQ(g_exc_escape_reason, 0);
        EXPECT_EQ(g_rfe_escape_pending, 0);
        EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u) << "the caller's compiled resume pc is put back";
        // One delivery adds exactly one ring entry. The sequence number keeps counting past the
        // ring size, so the newest entry is at (seq - 1) modulo that size.
        ASSERT_EQ(g_irqctx_seq, restores_before + 1);
        const PsxIrqCtxEntry &e = g_irqctx_ring[(g_irqctx_seq - 1) % PSX_IRQCTX_RING_SIZE];
        EXPECT_EQ(e.restores, c.exit == EXIT_REDISPATCH ? 1u : 0u);
        EXPECT_EQ(e.epc, c.expect_epc);
    }
}

TEST_F(Irq, CooldownAfterTheHandler)
{
    struct Case {
        const char *name;
        uint32_t raise;
        uint32_t ack;
        uint64_t expect;  // cycles from the exit; 0 = none
    } cases[] = {
        {"handler acknowledged nothing", 0x08, 0x00, 8192},
        {"serial port pending", 0x88, 0x08, 0},
        {"serial port acknowledged", 0x88, 0x80, 0},
        {"another line acknowledged", 0x08, 0x08, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        interrupts_init();
        install_vector();
        // Writing zeros acknowledges every line, so a bit that the previous row left pending does
        // not join this one.
        psx_write_word(0x1F801070, 0);
        psx_write_word(0x1F801074, 0x88);
        for (int line = 0; line < 11; ++line)
            if (c.raise & (1u << line))
                psx_irq_raise(line, 0);
        hcfg = HandlerCfg{EXIT_RFE, c.ack, 0};
        hseen = HandlerSeen{};
        ctx.cop0[PSX_COP0_SR] = kSrEntry;
        psx_check_interrupts_at(&ctx, kRamPc);
        ASSERT_EQ(hseen.calls, 1);
        const uint64_t now = psx_get_cycle_count();
        const uint64_t until = psx_interrupt_cooldown_until();
        // Zero means that no cooldown is set; subtracting the clock from it would wrap around to a
        // huge unsigned value.
        EXPECT_EQ(until ? until - now : 0, c.expect);
    }

    // While the cooldown runs a pending line is refused (gate 0x202); once
    // the clock reaches it the line is delivered again.
    interrupts_init();
    psx_write_word(0x1F801070, 0);
    psx_write_word(0x1F801074, 0x08);
    psx_irq_raise(3, 0);
    hcfg = HandlerCfg{EXIT_RFE, 0, 0};
    hseen = HandlerSeen{};
    ctx.cop0[PSX_COP0_SR] = kSrEntry;
    psx_check_interrupts_at(&ctx, kRamPc);
    ASSERT_EQ(hseen.calls, 1);
    // 8000 of the 8192 cycles have passed, so the line is refused. The 192 charged below reach the
    // limit exactly, which shows that delivery resumes at the limit and not one cycle later.
    psx_charge_cycles(8000);
    psx_check_interrupts_at(&ctx, kRamPc);
    EXPECT_EQ(hseen.calls, 1);
    EXPECT_EQ(psx_interrupt_last_gate(), 0x202);
    psx_charge_cycles(192);
    psx_check_interrupts_at(&ctx, kRamPc);
    EXPECT_EQ(hseen.calls, 2);
}

// Works through the conditions that block or allow delivery, from the cheapest exit to a full
// evaluation. The gate code and check counter are sampled first, because a quick exit can be
// recognised only by both staying unchanged.
TEST_F(Irq, GatesOutsideAndInsideHandlers)
{
    install_vector();
    psx_write_word(0x1F801074, 0x08);
    psx_irq_raise(3, 0);
    hcfg = HandlerCfg{EXIT_RFE, 0x08, 0};

    // IEc clear: the SR-blocked quick exit evaluates nothing.
    const uint16_t gate0 = psx_interrupt_last_gate();
    const uint64_t checks0 = psx_interrupt_total_checks();
    ctx.cop0[PSX_COP0_SR] = 0x400;
    psx_check_interrupts_at(&ctx, kRamPc);
    // IM2 clear with IEc set: quick exit as well.
    ctx.cop0[PSX_COP0_SR] = 0x001;
    psx_check_interrupts_at(&ctx, kRamPc);
    EXPECT_EQ(hseen.calls, 0);
    EXPECT_EQ(psx_interrupt_last_gate(), gate0) << "quick exits write no gate code";
    EXPECT_EQ(psx_interrupt_total_checks(), checks0);

    // A software interrupt request enabled by IM0 is delivered without IM2.
    psx_write_word(0x1F801074, 0);
    ctx.cop0[PSX_COP0_SR] = 0x101;
    ctx.cop0[PSX_COP0_CAUSE] = 0x100;
    hcfg.ack = 0;
    psx_check_interrupts_at(&ctx, kRamPc);
    EXPECT_EQ(hseen.calls, 1);
    // The handler acknowledges only I_STAT lines, so the software request would stay set and be
    // delivered again unless it is cleared here.
    ctx.cop0[PSX_COP0_CAUSE] = 0;

    // Nothing pending: gate 0 after an evaluation, no delivery.
    psx_charge_cycles(200);
    ctx.cop0[PSX_COP0_SR] = 0x401;
    psx_check_interrupts_at(&ctx, kRamPc);
    EXPECT_EQ(hseen.calls, 1);

    // Prediction agrees with the gates.
    psx_write_word(0x1F801074, 0x08);
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 1);
    ctx.cop0[PSX_COP0_SR] = 0x400;
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 0);

    // Outside an exception the frame exits do nothing.
    EXPECT_EQ(psx_restore_state_escape(), 0);
    EXPECT_EQ(psx_rfe_mark_escape(), 0);
    EXPECT_EQ(g_rfe_escape_pending, 0);
    // With no exception frame to leave, this is a fatal stop, which the handler installed by SetUp
    // turns into the exception expected here.
    EXPECT_THROW(psx_exception_longjmp(), std::runtime_error);
}

TEST_F(Irq, DispatchEntryEvaluatesOncePerCycleAndPc)
{
    // A delivery whose handler acknowledges nothing leaves the line pending
    // under a cooldown: later check points evaluate and refuse.
    install_vector();
    psx_write_word(0x1F801074, 0x08);
    psx_irq_raise(3, 0);
    hcfg = HandlerCfg{EXIT_RFE, 0, 0};
    ctx.cop0[PSX_COP0_SR] = 0x401;
    psx_check_interrupts_at(&ctx, kRamPc);
    ASSERT_EQ(hseen.calls, 1);
    psx_charge_cycles(10);

    // The counter rises on each full evaluation, even one that ends in a refusal, so it tells an
    // evaluated check point from a skipped one.
    const uint64_t checks = psx_interrupt_total_checks();
    psx_check_interrupts_dispatch_entry(&ctx, kRamPc);
    EXPECT_EQ(psx_interrupt_total_checks(), checks + 1);
    EXPECT_EQ(psx_interrupt_last_gate(), 0x202);
    EXPECT_EQ(psx_interrupts_checked_at_current_cycle(kRamPc), 1);
    // The remembered pc is compared without its segment bits: 0x80012340 and 0x00012340 count as
    // the same place.
    EXPECT_EQ(psx_interrupts_checked_at_current_cycle(kRamPc & 0x1FFFFFFF), 1);
    psx_check_interrupts_dispatch_entry(&ctx, kRamPc);
    EXPECT_EQ(psx_interrupt_total_checks(), checks + 1) << "same cycle and pc: not evaluated again";
    // The clock has not moved, but a different pc is evaluated anew. Both parts of the key must
    // match for a check to be skipped.
    psx_check_interrupts_dispatch_entry(&ctx, kRamPc + 4);
    EXPECT_EQ(psx_interrupt_total_checks(), checks + 2);
    psx_charge_cycles(10);
    // Ten more cycles make the remembered check out of date, although the pc is still the same.
    // Only 20 cycles of the cooldown have passed, so no second delivery occurs.
    EXPECT_EQ(psx_interrupts_checked_at_current_cycle(kRamPc + 4), 0);
    EXPECT_EQ(hseen.calls, 1);
}

// The VBLANK program: a handler reached through the vector at 0x80000080
// counts VBLANKs for three video periods while the main loop runs.
TEST_F(Irq, VblankProgramCountsThreePeriods)
{
    // The first pass has a handler that costs no cycles; the second spends 2000 and passes a check
    // point inside it. Both must count three VBLANKs, so interrupts_init has to restart the raise
    // count and the video period.
    for (uint32_t charge : {0u, 2000u}) {
        SCOPED_TRACE(charge);
        interrupts_init();
        hcfg = HandlerCfg{EXIT_RFE, 0x1, charge};
        hseen = HandlerSeen{};
        const uint64_t start = psx_get_cycle_count();
        ctx.gpr[31] = 0;
        psx_dispatch(&ctx, MAIN);
        EXPECT_GE(psx_get_cycle_count() - start, 3ull * g_psx_vblank_cycles);
        EXPECT_EQ(hseen.calls, 3);
        EXPECT_EQ(g_vblank_raise_count, 3u);
        EXPECT_EQ(hseen.raises_inside, 0u) << "no VBLANK is raised while the handler runs";
        // The only check point outside the handler names MAIN_LOOP as its resume pc, so any other
        // EPC would mean an interrupt was taken elsewhere.
        EXPECT_EQ(hseen.epcs, std::vector<uint32_t>(3, MAIN_LOOP)) << "every handler returns into the loop";
        // The loop register counts every iteration: the handler's clobber
        // was undone and no iteration was lost or repeated.
        EXPECT_EQ(ctx.gpr[16], 0x5EEDu + main_iterations);
        EXPECT_EQ(psx_get_in_exception(), 0);
        EXPECT_EQ(i_stat & 1u, 0u);
        // The context line of the newest VBLANK frame.
        testing::internal::CaptureStderr();
        interrupts_log_last_vblank_irqctx("t");
        const std::string line = testing::internal::GetCapturedStderr();
        // A match at position 0 makes this a prefix test. The text checked next holds dead0002,
        // the handler's clobbered v0, so the log shows the value from before the registers were
        // put back.
        EXPECT_EQ(line.rfind("korvantel: rb irqctx t vb seq=", 0), 0u) << line;
        EXPECT_NE(line.find(" restored=1 same_thr=1 reason=1 exit_pc=bfc01010 epc=bfc01010 v0_exit=dead0002 "), std::string::npos)
            << line;
    }
}

// Drives the video clock directly, without a CPU state. With PAL off a period is 564480 cycles:
// 564479 leave one to go, and the next one raises VBLANK and restarts the count at 0.
TEST(IrqVblank, PeriodEdgesAndHeldLines)
{
    interrupts_init();
    psx_video_timing_set_pal(0);
    const uint64_t before = g_vblank_raise_count;
    interrupts_advance_cycles(564479);
    EXPECT_EQ(g_vblank_raise_count, before);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 1u);
    interrupts_advance_cycles(1);
    EXPECT_EQ(g_vblank_raise_count, before + 1);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    EXPECT_NE(i_stat & 1u, 0u);
    // Three periods at once: three VBLANKs in a row.
    interrupts_advance_cycles(3 * 564480);
    // One VBLANK from the first edge plus three from the single large step: a long advance must
    // not merge the periods it crosses.
    EXPECT_EQ(g_vblank_raise_count, before + 4);
    // cycles_to_next_event ignores VBLANK while I_MASK bit 0 is clear.
    i_mask = 0;
    EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
    i_mask = 1;
    // The steps so far add up to exactly four periods, so a whole period remains until the next
    // event.
    EXPECT_EQ(cycles_to_next_event(), 564480u);
    // These registers are globals, and no fixture cleans up after this test.
    i_mask = 0;
    i_stat = 0;
}

TEST(IrqSpuSampleEvent, SwitchOffAndHostCallDepth)
{
    setenv("PSX_SPU_SAMPLE_EVENTS", "0", 1);
    interrupts_reset_env_cache();
    // The pump is installed so that the switch alone accounts for the missing event. Below, the
    // switch is removed and the pump is null, which also gives no event.
    psx_set_midframe_audio_pump(+[] {});
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
    unsetenv("PSX_SPU_SAMPLE_EVENTS");
    interrupts_reset_env_cache();
    psx_set_midframe_audio_pump(nullptr);
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);

    psx_snapshot_host_call_reset();
    // An end without a begin must leave the depth at 0; a negative depth would upset the pairs
    // that follow.
    EXPECT_EQ(psx_snapshot_host_call_end(), 0);
    EXPECT_EQ(psx_snapshot_host_call_depth(), 0);
    psx_snapshot_host_call_begin();
    // Inside a host call the resume address is not safe for a snapshot; the same address is
    // accepted once the matching end has brought the depth back to 0.
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x80010000), 0);
    EXPECT_EQ(psx_snapshot_host_call_end(), 0);
    EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(0x80010000), 1);
}

// BOOT jumps from ROM to the game entry in RAM, and fn_game_entry samples the start flag as its
// first work. The flag read there therefore shows whether it was set before the game's code ran.
TEST_F(Irq, GameStartFromBiosIntoGameRange)
{
    // Before the entry is known nothing marks game start.
    fntrace_set_game_range(0, 0);
    game_entry_calls = 0;
    psx_dispatch(&ctx, BOOT);
    EXPECT_EQ(game_entry_calls, 1);
    EXPECT_EQ(fntrace_is_game_started(), 0);

    // The low boot scratch words are cleared at game start.
    psx_write_word(0x80000000, 0xAAAAAAAA);
    psx_write_word(0x8000000C, 0xBBBBBBBB);
    fntrace_set_game_range(0x80010000, 0);
    // -1 is a value the flag does not take here, so it would show that the entry was not reached.
    game_started_at_entry = -1;
    psx_dispatch(&ctx, BOOT);
    EXPECT_EQ(game_started_at_entry, 1) << "marked by the dispatch of the entry, before its code runs";
    EXPECT_EQ(fntrace_is_game_started(), 1);
    EXPECT_EQ(psx_read_word(0x80000000), 0u);
    EXPECT_EQ(psx_read_word(0x8000000C), 0u);

    // Once started it stays so; a later write to the scratch words survives.
    psx_write_word(0x80000000, 0xCCCCCCCC);
    // 0xA0010000 is the uncached view of the same physical address and finds the same table row.
    // The game has already started, so the scratch words are not cleared a second time.
    psx_dispatch(&ctx, 0xA0010000);
    EXPECT_EQ(psx_read_word(0x80000000), 0xCCCCCCCCu);

    // The entry in another segment marks too; a state load restores the flag.
    fntrace_set_game_range(0x00010000, 0);
    // Setting the range also clears the started flag, so the dispatch below has to mark it again,
    // from a range given as a physical address and a pc in another segment.
    EXPECT_EQ(fntrace_is_game_started(), 0);
    psx_dispatch(&ctx, 0xA0010000);
    EXPECT_EQ(fntrace_is_game_started(), 1);
    fntrace_restore_game_started(0);
    EXPECT_EQ(fntrace_is_game_started(), 0);
}

// The handler spends one period plus 10 cycles, so VBLANK falls due about 10 cycles before it
// finishes. The raise is put off until the handler has ended, and the remaining time reads 0
// instead of wrapping below zero.
TEST_F(Irq, VblankDueInsideAHandlerFollowsAfterIt)
{
    install_vector();
    psx_write_word(0x1F801074, 0x08);
    psx_irq_raise(3, 0);
    ctx.cop0[PSX_COP0_SR] = kSrEntry;
    // The handler runs across the end of the video period.
    hcfg = HandlerCfg{EXIT_RFE, 0x08, g_psx_vblank_cycles + 10};
    psx_check_interrupts_at(&ctx, kRamPc);
    ASSERT_EQ(hseen.calls, 1);
    EXPECT_EQ(hseen.raises_inside, 0u);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 0u) << "overdue";
    // The next clock advance raises it at once.
    psx_charge_cycles(1);
    EXPECT_EQ(g_vblank_raise_count, 1u);
    EXPECT_NE(i_stat & 1u, 0u);
    EXPECT_EQ(hseen.calls, 1);
}
