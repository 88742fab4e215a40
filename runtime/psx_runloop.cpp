// Run loop, deterministic guest thread switching and the SYSCALL layer.
//
// Written in plain C style: thread switches, state loads and the return to
// the launcher leave guest code by longjmp into psx_scheduler_run, so no
// object with a destructor may live in any frame between here and the
// guest code.
#include "runtime/psx_runloop.h"

#include <cstdio>
#include <cstdlib>

#include "diag/trace_rings.h"
#include "machine/interrupts.h"
#include "machine/psx_cycles.h"
#include "overlay/overlay_loader.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_fiber.h"
#include "runtime/psx_runtime_deps.h"
#include "runtime/traps.h"

jmp_buf g_scheduler_jmpbuf;
PsxSchedEscape g_sched_escape = {0, 0, 0};
int g_in_scheduler_run = 0;
uint32_t g_sched_return_tcb = 0;
int g_sched_top_level_resume = 0;
int g_return_to_lobby_req = 0;
int g_pc0_reason = 0;
int (*g_psx_fiber_change_thread)(CPUState *ctx, uint32_t from_tcb, uint32_t to_tcb) = psx_fiber_change_thread;

PsxSchedEscapeRecord g_sched_escape_ring[PSX_THREAD_RING_SIZE];
uint64_t g_sched_escape_seq = 0;
PsxThreadCtxRecord g_thread_ctx_ring[PSX_THREAD_RING_SIZE];
uint64_t g_thread_ctx_seq = 0;

static int s_hle_sched_default = 1;
static int s_hle_sched_cached = -1;
static CPUState *s_run_ctx = nullptr;

static constexpr uint32_t kSrBev = 1u << 22;

static inline uint32_t sr_push(uint32_t sr) { return (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu); }
static inline uint32_t sr_pop(uint32_t sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0xFu); }

// ---- Scheduler choice ------------------------------------------------------------

void psx_hle_scheduler_set_default(int flag) { s_hle_sched_default = flag != 0; }

int psx_hle_scheduler_enabled()
{
    if (s_hle_sched_cached < 0) {
        const char *v = std::getenv("PSX_HLE_SCHEDULER");
        s_hle_sched_cached = (v && v[0]) ? (v[0] != '0') : s_hle_sched_default;
    }
    return s_hle_sched_cached;
}

// ---- Diagnostics rings -------------------------------------------------------------

static void record_escape(const CPUState *ctx, uint32_t code, uint32_t from_tcb, uint32_t to_tcb)
{
    const uint64_t seq = g_sched_escape_seq++;
    PsxSchedEscapeRecord &r = g_sched_escape_ring[seq % PSX_THREAD_RING_SIZE];
    r = {(uint32_t)seq, (uint32_t)s_frame_count, code, from_tcb, to_tcb, 0, ctx->pc, ctx->gpr[31], ctx->gpr[29]};
}

static void record_ctx(const CPUState *ctx, uint8_t kind, uint32_t tcb, uint32_t resume_pc)
{
    const uint64_t seq = g_thread_ctx_seq++;
    PsxThreadCtxRecord &r = g_thread_ctx_ring[seq % PSX_THREAD_RING_SIZE];
    r = {(uint32_t)seq, (uint32_t)s_frame_count, kind, tcb, resume_pc, ctx->gpr[29], ctx->gpr[31], ctx->cop0[PSX_COP0_SR],
         ctx->cop0[PSX_COP0_EPC]};
}

// ---- Guest kernel thread data -------------------------------------------------------

uint32_t psx_sched_current_tcb(CPUState *ctx)
{
    const uint32_t pcb = ctx->mem.mem_read32(PSX_KERNEL_PCB_PTR);
    return pcb ? ctx->mem.mem_read32(pcb) : 0;
}

void psx_sched_set_current_tcb(CPUState *ctx, uint32_t tcb)
{
    const uint32_t pcb = ctx->mem.mem_read32(PSX_KERNEL_PCB_PTR);
    if (pcb)
        ctx->mem.mem_write32(pcb, tcb);
}

int psx_sched_valid_tcb(CPUState *ctx, uint32_t tcb)
{
    const uint32_t base = ctx->mem.mem_read32(PSX_KERNEL_TCB_ARRAY);
    const uint32_t size = ctx->mem.mem_read32(PSX_KERNEL_TCB_ARRAY_SIZE);
    if (!base || !size)
        return 0;
    const uint32_t off = tcb - base;
    return off < size && off % PSX_TCB_SIZE == 0;
}

[[noreturn]] static void sentinel_fatal(uint32_t resume_pc, uint32_t tcb, const char *where)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)", resume_pc,
                  tcb, where);
    trap_crash(buf);
}

void psx_save_context_to_tcb(CPUState *ctx, uint32_t tcb, uint32_t resume_pc)
{
    if (resume_pc == PSX_STOP_ADDRESS)
        sentinel_fatal(resume_pc, tcb, "save_context_to_tcb");
    for (uint32_t n = 1; n < 32; ++n)
        if (n != 26)
            ctx->mem.mem_write32(tcb + 8 + 4 * n, ctx->gpr[n]);
    ctx->mem.mem_write32(tcb + 136, resume_pc);
    ctx->mem.mem_write32(tcb + 140, ctx->hi);
    ctx->mem.mem_write32(tcb + 144, ctx->lo);
    ctx->mem.mem_write32(tcb + 148, sr_push(ctx->cop0[PSX_COP0_SR]));
    ctx->mem.mem_write32(tcb + 152, ctx->cop0[PSX_COP0_CAUSE]);
    record_ctx(ctx, 0, tcb, resume_pc);
}

uint32_t psx_restore_context_from_tcb(CPUState *ctx, uint32_t tcb)
{
    const uint32_t resume_pc = ctx->mem.mem_read32(tcb + 136);
    if (resume_pc == PSX_STOP_ADDRESS)
        sentinel_fatal(resume_pc, tcb, "restore_context_from_tcb");
    for (uint32_t n = 1; n < 32; ++n)
        if (n != 26)
            ctx->gpr[n] = ctx->mem.mem_read32(tcb + 8 + 4 * n);
    ctx->hi = ctx->mem.mem_read32(tcb + 140);
    ctx->lo = ctx->mem.mem_read32(tcb + 144);
    ctx->cop0[PSX_COP0_SR] = sr_pop(ctx->mem.mem_read32(tcb + 148));
    ctx->cop0[PSX_COP0_CAUSE] = ctx->mem.mem_read32(tcb + 152);
    psx_irq_refresh_cause_ip2();
    ctx->gpr[26] = resume_pc;
    record_ctx(ctx, 1, tcb, resume_pc);
    return resume_pc;
}

void psx_sched_save_context(CPUState *ctx, uint32_t tcb, uint32_t resume_pc)
{
    psx_save_context_to_tcb(ctx, tcb, resume_pc);
}

// ---- Run loop ---------------------------------------------------------------------------

// Host-side state that frames abandoned by an escape leave behind.
static void reset_after_escape()
{
    psx_snapshot_host_call_reset();
    const ModFunctionEntryContext no_hook_context{};
    mod_runtime_function_entry_context_restore(&no_hook_context);
    overlay_loader_shadow_scheduler_escape_fixup();
    g_psx_call_bail = 0;
    g_psx_dispatch_depth = 0;
    psx_in_device_service = 0;
    g_call_unit_depth = 0;
    if (g_psx_cyc_local_acc)
        *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_cyc_plain_sync();
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_batch = 0;
}

int psx_scheduler_run(CPUState *ctx)
{
    s_run_ctx = ctx;
    g_in_scheduler_run = 1;
    g_sched_escape.code = PSX_ESCAPE_START;
    g_sched_escape.target_tcb = 0;
    g_sched_escape.resume_pc = 0;

    for (;;) {
        if (setjmp(g_scheduler_jmpbuf) != 0)
            reset_after_escape();
        ctx = s_run_ctx;

        const uint32_t code = g_sched_escape.code;
        if (code == PSX_ESCAPE_END || code == PSX_ESCAPE_LOBBY) {
            g_in_scheduler_run = 0;
            return (int)code;
        }
        if (code == PSX_ESCAPE_RESUME_AT && g_sched_escape.resume_pc != 0) {
            g_sched_escape.code = PSX_ESCAPE_START;
            ctx->pc = g_sched_escape.resume_pc;
            psx_irq_arm_compiled_resume_pc(ctx->pc);
        } else {
            const uint32_t cur = psx_sched_current_tcb(ctx);
            g_sched_escape.code = PSX_ESCAPE_START;
            if (psx_sched_valid_tcb(ctx, cur)) {
                const uint32_t resume_pc = psx_restore_context_from_tcb(ctx, cur);
                if (!psx_is_dispatchable(resume_pc)) {
                    char buf[128];
                    std::snprintf(buf, sizeof buf, "scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", cur,
                                  resume_pc);
                    trap_crash(buf);
                }
                ctx->pc = resume_pc;
            }
        }

        psx_dispatch(ctx, ctx->pc);

        // The flow reached pc 0. A thread started by a switch has ended:
        // the thread that switched to it continues.
        const uint32_t back = g_sched_return_tcb;
        if (psx_sched_valid_tcb(ctx, back) && back != psx_sched_current_tcb(ctx)) {
            g_sched_return_tcb = 0;
            const uint32_t ended = psx_sched_current_tcb(ctx);
            psx_sched_set_current_tcb(ctx, back);
            record_escape(ctx, PSX_ESCAPE_THREAD_SWITCH, ended, back);
            g_sched_escape.code = PSX_ESCAPE_THREAD_SWITCH;
            g_sched_escape.target_tcb = back;
            g_sched_escape.resume_pc = 0;
            continue;
        }
        uint32_t pc = 0;
        if (psx_netplay_rb_recover_null_pc(ctx, &pc) && pc != 0) {
            g_sched_escape.code = PSX_ESCAPE_RESUME_AT;
            g_sched_escape.target_tcb = 0;
            g_sched_escape.resume_pc = pc;
            continue;
        }
        g_sched_escape.code = PSX_ESCAPE_END;
        g_in_scheduler_run = 0;
        return 0;
    }
}

void psx_scheduler_resume_at(uint32_t pc)
{
    if (!psx_is_dispatchable(pc)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
        trap_crash(buf);
    }
    if (!g_in_scheduler_run)
        trap_crash("savestate restore: the run loop is not active");
    g_sched_escape.code = PSX_ESCAPE_RESUME_AT;
    g_sched_escape.target_tcb = 0;
    g_sched_escape.resume_pc = pc;
    g_sched_top_level_resume = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    longjmp(g_scheduler_jmpbuf, 1);
}

int psx_scheduler_top_level_resume_active() { return g_sched_top_level_resume; }
void psx_scheduler_top_level_resume_clear() { g_sched_top_level_resume = 0; }

void psx_request_return_to_lobby()
{
    g_return_to_lobby_req = 1;
    if (g_in_scheduler_run) {
        g_sched_escape.code = PSX_ESCAPE_LOBBY;
        g_sched_escape.target_tcb = 0;
        g_sched_escape.resume_pc = 0;
        longjmp(g_scheduler_jmpbuf, 1);
    }
}

void psx_clear_return_to_lobby() { g_return_to_lobby_req = 0; }
int psx_return_to_lobby_requested() { return g_return_to_lobby_req; }

// ---- System calls ---------------------------------------------------------------------------

// Resume the current thread from its TCB (or return from the exception
// through EPC when no thread is set up).
int psx_sched_exception_return(CPUState *ctx)
{
    const uint32_t cur = psx_sched_current_tcb(ctx);
    if (cur) {
        for (uint32_t n = 1; n < 32; ++n)
            ctx->gpr[n] = ctx->mem.mem_read32(cur + 8 + 4 * n);
        ctx->hi = ctx->mem.mem_read32(cur + 140);
        ctx->lo = ctx->mem.mem_read32(cur + 144);
        ctx->pc = ctx->mem.mem_read32(cur + 136);
        ctx->cop0[PSX_COP0_SR] = sr_pop(ctx->mem.mem_read32(cur + 148));
        if (psx_get_in_exception()) {
            g_exc_escape_reason = 2;
            g_rfe_escape_pending = 0;
            psx_exception_longjmp();
        }
    } else {
        const uint32_t sr = ctx->cop0[PSX_COP0_SR];
        ctx->cop0[PSX_COP0_SR] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
        ctx->pc = ctx->cop0[PSX_COP0_EPC];
    }
    return 1;
}

// The parity tracer's record kind for a thread switch, and its guest-word
// reader (through the CPU's own memory operations).
constexpr int kParityThreadSwitch = 3;

uint32_t traps_parity_rw(void *ctx, uint32_t addr)
{
    return ctx ? static_cast<CPUState *>(ctx)->mem.mem_read32(addr) : 0;
}

static int deterministic_change_thread(CPUState *ctx, uint32_t c, uint32_t n)
{
    if (!psx_sched_valid_tcb(ctx, c) || !psx_sched_valid_tcb(ctx, n))
        return psx_sched_exception_return(ctx);
    if (n == c) {
        g_pc0_reason = 1;
        ctx->pc = 0;
        return 0;
    }
    if (ctx->mem.mem_read32(n) != PSX_TCB_IN_USE)
        return psx_sched_exception_return(ctx);
    // A shard replayed beside the interpreter for a comparison may not
    // switch threads: the switch is abandoned and the call given up.
    if (overlay_loader_shadow_native_thread_switch_bail())
        return 1;
    if (ctx->mem.mem_read32(c) == PSX_TCB_IN_USE)
        psx_save_context_to_tcb(ctx, c, ctx->gpr[31]);
    psx_sched_set_current_tcb(ctx, n);
    g_sched_return_tcb = c;
    record_escape(ctx, PSX_ESCAPE_THREAD_SWITCH, c, n);
    if (parity_trace_is_armed())
        parity_trace_record(kParityThreadSwitch, ctx->pc, ctx->gpr[31], ctx->gpr[29], n, traps_parity_rw, ctx);
    if (!g_in_scheduler_run) {
        // No run loop to jump into (host code driving the guest directly):
        // continue the new thread in place.
        ctx->pc = psx_restore_context_from_tcb(ctx, n);
        return 1;
    }
    g_sched_escape.code = PSX_ESCAPE_THREAD_SWITCH;
    g_sched_escape.target_tcb = n;
    g_sched_escape.resume_pc = 0;
    longjmp(g_scheduler_jmpbuf, 1);
}

static int syscall_take(CPUState *ctx, bool slot)
{
    const uint32_t a0 = ctx->gpr[4];
    switch (a0) {
    case 1:  // EnterCriticalSection
        ctx->gpr[2] = ctx->cop0[PSX_COP0_SR] & 1u;
        ctx->cop0[PSX_COP0_SR] &= ~1u;
        g_pc0_reason = 3;
        ctx->pc = 0;
        return 0;
    case 2:  // ExitCriticalSection
        ctx->cop0[PSX_COP0_SR] |= 0x401u;
        g_pc0_reason = 3;
        ctx->pc = 0;
        return 0;
    case 3: {  // ChangeThread(a1 = TCB to run)
        const uint32_t n = ctx->gpr[5];
        const uint32_t c = psx_sched_current_tcb(ctx);
        if (psx_get_in_exception())
            return psx_sched_exception_return(ctx);
        if (!psx_hle_scheduler_enabled() && g_psx_fiber_change_thread)
            return g_psx_fiber_change_thread(ctx, c, n);
        return deterministic_change_thread(ctx, c, n);
    }
    default: {
        if (ctx->mem.mem_read32(0x80000080u) == 0) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "SYSCALL %u with no handler @ PC=0x%08X", a0, ctx->pc);
            trap_crash(buf);
        }
        // Taken as the CPU takes it: EPC, the cause and the pushed status
        // are set and execution goes on at the vector, in the dispatch loop
        // of whoever ran the SYSCALL. The handler's RFE returns into the
        // program in that same loop, so any number of these exceptions runs
        // in constant host stack (a handler run from here would never come
        // back: it resumes the program, one host frame deeper each time).
        // In a delay slot EPC names the transfer and CAUSE.BD is set: the
        // handler that returns to EPC runs the transfer again.
        ctx->cop0[PSX_COP0_EPC] = slot ? ctx->pc - 4 : ctx->pc;
        ctx->cop0[PSX_COP0_CAUSE] =
            (ctx->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | (slot ? 0x80000000u : 0u) | 0x20u;
        ctx->cop0[PSX_COP0_SR] = sr_push(ctx->cop0[PSX_COP0_SR]);
        ctx->pc = (ctx->cop0[PSX_COP0_SR] & kSrBev) ? 0xBFC00180u : 0x80000080u;
        return 1;
    }
    }
}

int psx_syscall(CPUState *ctx, uint32_t) { return syscall_take(ctx, false); }

int psx_syscall_delay_slot(CPUState *ctx, uint32_t) { return syscall_take(ctx, true); }
