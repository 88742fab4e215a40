// Run loop and system calls: deterministic ChangeThread through the guest
// kernel's TCBs, the exception-return fallback, critical sections, the
// SYSCALL exception and the fatal stops.
#include <stdexcept>

#include "machine/psx_cycles.h"
#include "runtime/psx_runloop.h"
#include "runtime/psx_runtime_deps.h"
#include "runtime/traps.h"
#include "mods/mod_runtime.h"
#include "diag/psx_fatal.h"
#include "fixture.h"

using namespace fx;

namespace {

[[noreturn]] void throwing_halt(const char *msg) { throw std::runtime_error(msg ? msg : ""); }

constexpr uint32_t kPcb = 0x200;
constexpr uint32_t kTcbs = 0x1000;
constexpr uint32_t kTcbA = kTcbs;
constexpr uint32_t kTcbB = kTcbs + 192;
constexpr uint32_t kTcbFree = kTcbs + 2 * 192;

class Threads : public Runtime {
protected:
    void SetUp() override
    {
        Runtime::SetUp();
        psx_fatal_reset_latch();
        psx_fatal_set_handler(throwing_halt);
        g_sched_return_tcb = 0;
        // Guest kernel: PCB at 0x200 naming thread A; four TCBs at 0x1000.
        write32(PSX_KERNEL_PCB_PTR, kPcb);
        write32(kPcb, kTcbA);
        write32(PSX_KERNEL_TCB_ARRAY, kTcbs);
        write32(PSX_KERNEL_TCB_ARRAY_SIZE, 4 * 192);
        write32(kTcbA, PSX_TCB_IN_USE);
        write32(kTcbA + 136, THREAD_A);
        write32(kTcbA + 148, 0x404);  // IEc and IM2 with the mode stack pushed
        write32(kTcbA + 8 + 4 * 21, kTcbB);  // s5: the thread A switches to
        write32(kTcbB, PSX_TCB_IN_USE);
        write32(kTcbB + 136, THREAD_B);
        write32(kTcbB + 8 + 4 * 16, 0xB0B);  // s0 of thread B
        write32(kTcbB + 148, 0x404);
        write32(kTcbFree, PSX_TCB_FREE);
        write32(kTcbFree + 136, THREAD_B);
    }
    void TearDown() override
    {
        psx_fatal_set_handler(nullptr);
        Runtime::TearDown();
    }
};

TEST_F(Threads, ChangeThreadRoundTripThroughTheRunLoop)
{
    ctx.cop0[PSX_COP0_SR] = 0x400000;
    // The rings count from this run (other tests switch threads too).
    g_sched_escape_seq = 0;
    g_thread_ctx_seq = 0;
    const uint64_t frames0 = s_frame_count;
    s_frame_count = 0x100000123ull;  // the rings keep its low 32 bits
    EXPECT_EQ(psx_scheduler_run(&ctx), 0);
    s_frame_count = frames0;
    // A runs, switches to B; B's code ends; A continues at its resume key.
    EXPECT_EQ(trace, (std::vector<uint32_t>{T_THREAD_A, T_THREAD_B, 0xB0B, T_THREAD_A_RESUME}));
    EXPECT_EQ(read32(kPcb), kTcbA);
    // A's context was saved with its r31 as resume pc and SR pushed.
    EXPECT_EQ(read32(kTcbA + 136), THREAD_A_RESUME);
    EXPECT_EQ(read32(kTcbA + 148), 0x404u);
    EXPECT_EQ(read32(kTcbA + 8 + 4 * 4), 3u);  // a0 at the call
    // ...and reloaded with SR popped and k0 = resume pc.
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(ctx.gpr[26], THREAD_A_RESUME);
    EXPECT_EQ(ctx.gpr[16], 0u);  // B's s0 did not leak into A
    EXPECT_EQ(g_sched_return_tcb, 0u);
    EXPECT_EQ(g_in_scheduler_run, 0);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    // Two switches recorded (A to B, back to A) and the context moves:
    // restore A, save A, restore B, restore A.
    ASSERT_EQ(g_sched_escape_seq, 2u);
    EXPECT_EQ(g_sched_escape_ring[0].from_tcb, kTcbA);
    EXPECT_EQ(g_sched_escape_ring[0].to_tcb, kTcbB);
    EXPECT_EQ(g_sched_escape_ring[1].from_tcb, kTcbB);
    EXPECT_EQ(g_sched_escape_ring[1].to_tcb, kTcbA);
    EXPECT_EQ(g_sched_escape_ring[0].frame, 0x123u);
    EXPECT_EQ(g_sched_escape_ring[1].frame, 0x123u);
    ASSERT_EQ(g_thread_ctx_seq, 4u);
    const uint8_t kinds[4] = {1, 0, 1, 1};
    const uint32_t tcbs[4] = {kTcbA, kTcbA, kTcbB, kTcbA};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g_thread_ctx_ring[i].kind, kinds[i]);
        EXPECT_EQ(g_thread_ctx_ring[i].tcb, tcbs[i]);
        EXPECT_EQ(g_thread_ctx_ring[i].frame, 0x123u);
    }
    EXPECT_EQ(g_thread_ctx_ring[1].resume_pc, THREAD_A_RESUME);
}

TEST_F(Threads, RunLoopWithoutThreadsDispatchesAtPc)
{
    write32(PSX_KERNEL_PCB_PTR, 0);
    ctx.pc = LEAF;
    ctx.gpr[31] = 0;
    EXPECT_EQ(psx_scheduler_run(&ctx), 0);
    EXPECT_EQ(trace, std::vector<uint32_t>{T_LEAF});
}

TEST_F(Threads, ChangeThreadFallsBackToExceptionReturn)
{
    struct Case {
        const char *name;
        uint32_t target;
        uint32_t pcb;  // 0: no thread set up
        uint32_t expect_pc;
        uint32_t expect_sr;
    } cases[] = {
        {"target inside a TCB", kTcbB + 4, kPcb, THREAD_A, 0x401},
        {"target past the array", kTcbs + 4 * 192, kPcb, THREAD_A, 0x401},
        {"target TCB not in use", kTcbFree, kPcb, THREAD_A, 0x401},
        {"no current thread: return through EPC", kTcbB, 0, 0x80012340, 0x4001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write32(PSX_KERNEL_PCB_PTR, c.pcb);
        ctx.cop0[PSX_COP0_SR] = 0x4004;
        ctx.cop0[PSX_COP0_EPC] = 0x80012340;
        ctx.gpr[4] = 3;
        ctx.gpr[5] = c.target;
        ctx.gpr[21] = 0x5555;
        ctx.gpr[26] = 0x2626;
        EXPECT_EQ(psx_syscall(&ctx, 0), 1);
        EXPECT_EQ(ctx.pc, c.expect_pc);
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], c.expect_sr);
        if (c.pcb) {
            EXPECT_EQ(ctx.gpr[21], kTcbB);  // registers from the current TCB
            EXPECT_EQ(ctx.gpr[26], 0u);     // k0 included
        }
        EXPECT_EQ(read32(kPcb), kTcbA);  // no switch
    }
}

TEST_F(Threads, SyscallRequests)
{
    // ChangeThread to the running thread: nothing but pc = 0.
    ctx.gpr[4] = 3;
    ctx.gpr[5] = kTcbA;
    ctx.cop0[PSX_COP0_SR] = 0x401;
    EXPECT_EQ(psx_syscall(&ctx, 0), 0);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 1);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);

    // Critical sections.
    ctx.gpr[4] = 1;
    EXPECT_EQ(psx_syscall(&ctx, 0), 0);
    EXPECT_EQ(ctx.gpr[2], 1u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x400u);
    ctx.gpr[4] = 1;
    EXPECT_EQ(psx_syscall(&ctx, 0), 0);
    EXPECT_EQ(ctx.gpr[2], 0u);
    ctx.gpr[4] = 2;
    ctx.cop0[PSX_COP0_SR] = 0;
    EXPECT_EQ(psx_syscall(&ctx, 0), 0);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(g_pc0_reason, 3);

    // Any other request is a SYSCALL exception: BEV set, vector in ROM.
    // The call only takes the exception; the handler runs when the
    // caller's dispatch goes on at the vector.
    write32(0x80, 0x3C1A0000);  // a handler is installed at 0x80000080
    ctx.gpr[4] = 4;
    ctx.gpr[31] = 0;
    ctx.pc = 0xBFC07770;
    ctx.cop0[PSX_COP0_SR] = 0x400401;
    ctx.cop0[PSX_COP0_CAUSE] = 0x7C | 0x400;
    EXPECT_EQ(psx_syscall(&ctx, 0), 1);
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(ctx.pc, 0xBFC00180u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0xBFC07770u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x420u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x400404u);
    psx_dispatch(&ctx, ctx.pc);
    EXPECT_EQ(trace, std::vector<uint32_t>{T_SYSCALL_VEC});

    write32(0x80, 0);
    ctx.pc = 0xBFC07770;
    try {
        psx_syscall(&ctx, 0);
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "SYSCALL 4 with no handler @ PC=0xBFC07770");
    }
}

TEST_F(Threads, FatalStops)
{
    struct Case {
        const char *name;
        void (*run)(CPUState *);
        const char *message;
    } cases[] = {
        {"resume at 0", [](CPUState *) { psx_scheduler_resume_at(0); },
         "savestate restore: non-dispatchable resume PC 0x00000000"},
        {"resume at the stop address", [](CPUState *) { psx_scheduler_resume_at(PSX_STOP_ADDRESS); },
         "savestate restore: non-dispatchable resume PC 0x80000048"},
        {"sentinel saved into a TCB", [](CPUState *c) { psx_save_context_to_tcb(c, kTcbA, PSX_STOP_ADDRESS); },
         "fatal: exception sentinel 0x80000048 persisted in TCB 0x00001000 resume PC (save_context_to_tcb)"},
        {"TCB with resume pc 0", [](CPUState *c) {
             write32(kTcbA + 136, 0);
             psx_scheduler_run(c);
         },
         "scheduler: TCB 0x00001000 has non-dispatchable resume PC 0x00000000"},
        {"BREAK", [](CPUState *c) { psx_break(c, 0x1C00, 0xBFC00100); }, "BREAK @ PC=0xBFC00100, code=0x01C00"},
        {"overflow", [](CPUState *c) { psx_arith_overflow(c, 0xBFC00104); }, "OVERFLOW @ PC=0xBFC00104"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        psx_fatal_reset_latch();
        try {
            c.run(&ctx);
            ADD_FAILURE() << "returned";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    g_in_scheduler_run = 0;
}

TEST_F(Threads, ResumeAtRestartsTheFlowWithCleanHostState)
{
    // A state load from inside guest code: the abandoned frames left a
    // deferral level, a pending batch, a dispatch depth and a running mod
    // hook behind.
    static int calls;
    calls = 0;
    g_psx_bios_hle_hook = [](CPUState *, uint32_t) -> int {
        if (calls++)
            return 0;
        g_psx_cyc_bb_defer = 3;
        g_psx_cyc_batch = 5;
        const ModFunctionEntryContext in_hook{2, nullptr, nullptr, 1};
        mod_runtime_function_entry_context_restore(&in_hook);
        psx_scheduler_resume_at(END_HERE);
    };
    write32(PSX_KERNEL_PCB_PTR, 0);
    ctx.pc = LEAF;
    EXPECT_EQ(psx_scheduler_run(&ctx), 0);
    EXPECT_EQ(trace, std::vector<uint32_t>{T_END_HERE});
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 1);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
    ModFunctionEntryContext after{};
    mod_runtime_function_entry_context_save(&after);
    EXPECT_EQ(after.finish, 0);
    psx_scheduler_top_level_resume_clear();
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 0);
    g_psx_bios_hle_hook = nullptr;
}

TEST_F(Threads, ReturnToLobbyLeavesTheRunLoop)
{
    // The hook runs guest-side: a BIOS HLE hook that asks for the launcher.
    g_psx_bios_hle_hook = [](CPUState *, uint32_t) -> int {
        psx_request_return_to_lobby();
        return 1;
    };
    write32(PSX_KERNEL_PCB_PTR, 0);
    ctx.pc = LEAF;
    EXPECT_EQ(psx_scheduler_run(&ctx), 4);
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(g_in_scheduler_run, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    g_psx_bios_hle_hook = nullptr;
    psx_clear_return_to_lobby();
}

}  // namespace
