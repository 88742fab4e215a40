// Guest threads on host fibers: three threads ping-pong through ChangeThread
// (each resumes inside its own ChangeThread with its registers reloaded from
// its TCB), the stack size of the fibers, a finished thread restarting on a
// fresh fiber, and the 33rd thread refused. A separate program: the
// scheduler choice and the stack size are read once per process.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "runtime/psx_fiber.h"
#include "runtime/psx_runloop.h"
#include "diag/psx_fatal.h"
#include "hle_fixture.h"
#include "platform/fiber.h"

using namespace hlefx;

namespace {

// Fiber scheduler, 100 KiB asked for (256 KiB given).
const int kEnv = [] {
    setenv("PSX_FIBER_STACK_KB", "100", 1);
    psx_hle_scheduler_set_default(0);
    return 0;
}();

[[noreturn]] void throwing_halt(const char *msg) { throw std::runtime_error(msg ? msg : ""); }

constexpr uint32_t kPcb = 0x200;
constexpr uint32_t kTcbs = 0x1000;
constexpr uint32_t kThreads = 40;
uint32_t tcb(uint32_t i) { return kTcbs + 192 * i; }

constexpr uint32_t kPing = FN_SLOT0;
constexpr uint32_t kPingResume = FN_SLOT0 + 4;
constexpr uint32_t kBack = FN_SLOT1;
constexpr uint32_t kBackResume = FN_SLOT1 + 4;

// Translated thread body: s0 = id, s1 = rounds so far, s5 = TCB to switch
// to. Each round records id*10 + rounds and calls ChangeThread; the ping
// thread with id 1 ends its code after its fourth round.
void ping(CPUState *c)
{
    c->pc = 0;
    trace.push_back(c->gpr[16] * 10 + c->gpr[17]);
    c->gpr[17] += 1;
    if (c->gpr[17] > 3 && c->gpr[16] == 1)
        return;  // flow ends
    c->gpr[31] = kPingResume;
    c->gpr[4] = 3;
    c->gpr[5] = c->gpr[21];
    c->pc = kPing + 8;
    if (psx_syscall(c, 0))
        return;
    c->pc = c->gpr[31];  // back from ChangeThread: jr ra
}

// A thread that switches straight back to s6 and ends when resumed.
void back(CPUState *c)
{
    const uint32_t key = c->pc;
    c->pc = 0;
    if (key == kBackResume) {
        trace.push_back(1000 + c->gpr[16]);
        return;
    }
    c->gpr[31] = kBackResume;
    c->gpr[4] = 3;
    c->gpr[5] = c->gpr[22];
    c->pc = kBack + 8;
    if (psx_syscall(c, 0))
        return;
    c->pc = c->gpr[31];
}

class Fibers : public Machine {
protected:
    void SetUp() override
    {
        Machine::SetUp();
        psx_fiber_reset();
        psx_fatal_reset_latch();
        psx_fatal_set_handler(throwing_halt);
        slot_fn[0] = ping;
        slot_fn[1] = back;
        wr(PSX_KERNEL_PCB_PTR, kPcb);
        wr(kPcb, tcb(0));
        wr(PSX_KERNEL_TCB_ARRAY, kTcbs);
        wr(PSX_KERNEL_TCB_ARRAY_SIZE, kThreads * 192);
        for (uint32_t i = 0; i < kThreads; ++i) {
            wr(tcb(i), PSX_TCB_IN_USE);
            wr(tcb(i) + 148, 0x404);
            wr(tcb(i) + 8 + 4 * 16, i);        // s0: id
            wr(tcb(i) + 8 + 4 * 22, tcb(0));   // s6: thread 0
        }
        ctx.gpr[29] = 0x801FFF00;
    }
};

TEST_F(Fibers, ThreeThreadsPingPong)
{
    ASSERT_EQ(psx_hle_scheduler_enabled(), 0);
    // Threads 1 -> 2 -> 3 -> 1, all starting at the ping code.
    for (uint32_t i = 1; i <= 3; ++i) {
        wr(tcb(i) + 136, kPing);
        wr(tcb(i) + 8 + 4 * 21, tcb(i % 3 + 1));
    }
    wr(kPcb, tcb(1));
    EXPECT_EQ(psx_scheduler_run(&ctx), 0);
    EXPECT_EQ(trace, (std::vector<uint32_t>{10, 20, 30, 11, 21, 31, 12, 22, 32, 13}));
    // Thread 1 (the emulation thread's own fiber) ended; 2 and 3 are parked
    // in ChangeThread with their resume pc saved.
    EXPECT_EQ(rd(kPcb), tcb(1));
    EXPECT_EQ(rd(tcb(2) + 136), kPingResume);
    EXPECT_EQ(rd(tcb(3) + 8 + 4 * 17), 3u);  // s1 as saved at its last switch
    EXPECT_EQ(g_pc0_reason, 2);

    // The created fibers have the stack PSX_FIBER_STACK_KB asked for.
    EXPECT_EQ(psx_fiber_stack_bytes(), 256u * 1024);
    const PsxHostThreadSlot *slots = psx_fiber_slots();
    int created = 0;
    for (uint32_t s = 0; s < PSX_FIBER_SLOTS; ++s) {
        if (!slots[s].in_use || !slots[s].owns_fiber)
            continue;
        uintptr_t lo = 0, hi = 0;
        ASSERT_TRUE(platform_fiber_stack(slots[s].fiber, &lo, &hi));
        EXPECT_EQ(hi - lo, 256u * 1024);
        ++created;
    }
    EXPECT_EQ(created, 2);
}

TEST_F(Fibers, FinishedThreadRestartsOnAFreshFiber)
{
    wr(tcb(1) + 136, kBack);
    // Thread 0 (the test, on the emulation thread) switches to 1, which
    // switches straight back; switching to 1 again resumes it in its
    // ChangeThread, and its code ends: control returns to thread 0.
    for (int round = 0; round < 3; ++round) {
        ctx.gpr[4] = 3;
        ctx.gpr[5] = tcb(1);
        ctx.gpr[31] = 0xBFC00F00;
        EXPECT_EQ(psx_syscall(&ctx, 0), 0);
        EXPECT_EQ(rd(kPcb), tcb(0));
        EXPECT_EQ(ctx.gpr[31], 0xBFC00F00u);  // thread 0's registers are back
        EXPECT_EQ(ctx.pc, 0u);
        if (round == 1)  // ended: its TCB keeps the resume pc of its last switch
            wr(tcb(1) + 136, kBack);
    }
    EXPECT_EQ(trace, (std::vector<uint32_t>{1001}));
    // Switching to the current thread or to an invalid one does not switch.
    ctx.gpr[5] = tcb(0);
    EXPECT_EQ(psx_syscall(&ctx, 0), 0);
    EXPECT_EQ(g_pc0_reason, 1);
}

TEST_F(Fibers, The33rdThreadIsRefused)
{
    for (uint32_t i = 1; i < kThreads; ++i)
        wr(tcb(i) + 136, kBack);
    for (uint32_t i = 1; i <= 31; ++i) {
        ctx.gpr[4] = 3;
        ctx.gpr[5] = tcb(i);
        ctx.gpr[31] = 0xBFC00F00;
        ASSERT_EQ(psx_syscall(&ctx, 0), 0) << i;
    }
    ctx.gpr[4] = 3;
    ctx.gpr[5] = tcb(32);
    try {
        psx_syscall(&ctx, 0);
        FAIL() << "no stop";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "BIOS thread fiber table full");
    }
}

}  // namespace
