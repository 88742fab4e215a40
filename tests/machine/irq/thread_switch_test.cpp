// The guest-thread switch that follows an exception whose handler changed
// the kernel's current thread: immediate (through the run loop) or deferred
// to the next safe check point.
#include <cstdlib>
#include <vector>

#include "machine/interrupts.h"
#include "machine/memory.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_runloop.h"
#include "irq_fixture.h"

using namespace irqfx;

namespace {

constexpr uint32_t kPcb = 0x80001000;
constexpr uint32_t kTcbA = 0x80002000;
constexpr uint32_t kTcbB = 0x800020C0;

void set_up_threads()
{
    psx_write_word(0x80000108, kPcb);
    psx_write_word(0x80000110, kTcbA);
    psx_write_word(0x80000114, 2 * 192);
    psx_write_word(kPcb, kTcbA);
    for (uint32_t tcb : {kTcbA, kTcbB}) {
        psx_write_word(tcb, 0x4000);               // in use
        psx_write_word(tcb + 148, 0x404);          // SR (mode stack pushed): IEc after the pop
        psx_write_word(tcb + 8 + 4 * 16, 0x5150);  // s0
    }
    psx_write_word(kTcbA + 136, THREAD_A);
    psx_write_word(kTcbB + 136, THREAD_B);
    install_vector();
    psx_write_word(0x1F801074, 0x08);
    hcfg = HandlerCfg{EXIT_SWITCH, 0x08, 0, kTcbB};
}

}  // namespace

TEST_F(Irq, ThreadSwitchAfterExceptionIsDeferredToTheNextCheckPoint)
{
    set_up_threads();
    EXPECT_EQ(psx_scheduler_run(&ctx), 0);
    EXPECT_EQ(hseen.calls, 1);
    // A continued as the old thread up to its next check point, which saved
    // it with that check point's resume pc and switched to B.
    EXPECT_EQ(trace, (std::vector<uint32_t>{T_A, T_A_RESUME, T_B}));
    EXPECT_EQ(psx_read_word(kTcbA + 136), A_LATER);
    EXPECT_EQ(psx_read_word(kPcb), kTcbB);
    EXPECT_EQ(ctx.gpr[16], 0x5150u) << "B's registers were loaded";
}

TEST_F(Irq, ThreadSwitchAfterExceptionImmediately)
{
    setenv("PSX_DEFER_SWITCH", "0", 1);
    interrupts_reset_env_cache();
    set_up_threads();
    EXPECT_EQ(psx_scheduler_run(&ctx), 0);
    EXPECT_EQ(hseen.calls, 1);
    EXPECT_EQ(trace, (std::vector<uint32_t>{T_A, T_B}));
    EXPECT_EQ(psx_read_word(kPcb), kTcbB);
}

TEST_F(Irq, DeferredSwitchIsCancelledWhenTheThreadChanged)
{
    set_up_threads();
    // Deliver outside the run loop from a host frame with a caller below
    // (dispatcher depth 1) so that the switch is deferred.
    ctx.cop0[PSX_COP0_SR] = 0x401;
    g_psx_dispatch_depth = 1;
    psx_irq_raise(3, 0);
    psx_check_interrupts_at(&ctx, 0x80012340);
    g_psx_dispatch_depth = 0;
    ASSERT_EQ(hseen.calls, 1);
    EXPECT_EQ(psx_read_word(kPcb), kTcbA) << "the old thread stays current meanwhile";
    EXPECT_EQ(ctx.pc, 0x80012340u);
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 1) << "a pending switch asks for the check point";
    // A check point with no resume pc waits.
    psx_check_interrupts_at(&ctx, 0);
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 1);
    // The current thread changed behind the switch's back: cancelled.
    psx_write_word(kPcb, kTcbB);
    psx_check_interrupts_at(&ctx, 0x80012344);
    EXPECT_EQ(psx_interrupt_delivery_needed(&ctx), 0);
    EXPECT_EQ(psx_read_word(kTcbA + 136), THREAD_A) << "nothing was saved";
}
