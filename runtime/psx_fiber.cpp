// Guest BIOS threads on host fibers.
//
// Written in plain C style: guest code below a switch may leave by longjmp
// (exception exits), so no object with a destructor lives in these frames.
#include "runtime/psx_fiber.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/interrupts.h"
#include "runtime/data_shards.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_runloop.h"
#include "runtime/psx_runtime_deps.h"
#include "runtime/traps.h"
#include "platform/fiber.h"

// Runs each guest BIOS thread on a host fiber, using a slot table that ties a TCB address to its
// fiber. A change of thread saves the shared CPU state into the old TCB, loads it from the new one
// and then switches fibers. A new fiber starts in psx_thread_fiber_entry and dispatches from the
// TCB's resume PC, while a suspended one continues just after its own psx_fiber_switch call. Each
// switch records its caller, so a thread that ends can hand control back.
static PlatformFiber *s_main_fiber = nullptr;
static PsxHostThreadSlot s_host_threads[PSX_FIBER_SLOTS];
// Negative until psx_fiber_stack_bytes has read the environment, then the size in KiB.
static long s_fiber_kb = -1;

// ---- Fiber operations -----------------------------------------------------------

PlatformFiber *psx_fiber_convert_thread() { return platform_fiber_convert_thread(); }
PlatformFiber *psx_fiber_current() { return platform_fiber_current(); }
PlatformFiber *psx_fiber_create(size_t stack_bytes, void (*entry)(void *), void *param)
{
    return platform_fiber_create(stack_bytes, entry, param);
}
void psx_fiber_switch(PlatformFiber *fiber) { platform_fiber_switch(fiber); }
void psx_fiber_destroy(PlatformFiber *fiber)
{
    if (fiber)
        platform_fiber_delete(fiber);
}

size_t psx_fiber_stack_bytes()
{
    if (s_fiber_kb < 0) {
        const char *v = std::getenv("PSX_FIBER_STACK_KB");
        long kb = 1024;
        if (v && v[0]) {
            // Text that is not a number gives 0 and so ends at the minimum: "abc" or "100" both
            // yield 256 KiB, or 262144 bytes.
            kb = std::atol(v);
            if (kb < 256)
                kb = 256;
            // Bound what the platform accepts (1 GiB).
            if (kb > (long)(kPlatformFiberMaxStack / 1024))
                kb = (long)(kPlatformFiberMaxStack / 1024);
        }
        s_fiber_kb = kb;
    }
    return (size_t)s_fiber_kb * 1024;
}

const PsxHostThreadSlot *psx_fiber_slots() { return s_host_threads; }

void psx_fiber_reset()
{
    PlatformFiber *const cur = psx_fiber_current();
    for (PsxHostThreadSlot &s : s_host_threads) {
        // The running fiber cannot be deleted from its own stack, and the main fiber's slot has
        // owns_fiber at 0.
        if (s.in_use && s.owns_fiber && s.fiber && s.fiber != cur)
            psx_fiber_destroy(s.fiber);
        std::memset(&s, 0, sizeof s);
    }
}

// ---- Helpers ----------------------------------------------------------------------

[[noreturn]] static void fiber_fatal(const char *text) { trap_crash(text); }

static PsxHostThreadSlot *find_slot(uint32_t tcb)
{
    for (PsxHostThreadSlot &s : s_host_threads)
        if (s.in_use && s.tcb == tcb)
            return &s;
    return nullptr;
}

static PsxHostThreadSlot *take_free_slot()
{
    // A slot stays claimed after its thread ends and serves the same TCB again; psx_fiber_reset
    // empties it. A 33rd distinct TCB address is therefore fatal.
    for (PsxHostThreadSlot &s : s_host_threads)
        if (!s.in_use) {
            std::memset(&s, 0, sizeof s);
            s.in_use = 1;
            return &s;
        }
    fiber_fatal("BIOS thread fiber table full");
}

static void create_fiber(PsxHostThreadSlot *s, uint32_t tcb, CPUState *ctx)
{
    s->tcb = tcb;
    s->ctx = ctx;
    s->caller_fiber = nullptr;
    s->caller_tcb = 0;
    s->owns_fiber = 1;
    s->finished = 0;
    s->fiber = psx_fiber_create(psx_fiber_stack_bytes(), psx_thread_fiber_entry, s);
    if (!s->fiber)
        fiber_fatal("psx_fiber_create failed for BIOS thread");
}

// ---- ChangeThread -----------------------------------------------------------------

int psx_fiber_change_thread(CPUState *ctx, uint32_t c, uint32_t n)
{
    ds_note_thread_switch();
    if (!psx_sched_valid_tcb(ctx, c) || !psx_sched_valid_tcb(ctx, n))
        return psx_sched_exception_return(ctx);
    if (n == c) {
        g_pc0_reason = 1;
        ctx->pc = 0;
        return 0;
    }
    // Asked before any slot or TCB is touched, so giving up here leaves the thread state as it
    // was.
    if (overlay_loader_shadow_native_thread_switch_bail())
        return 1;

    if (!s_main_fiber) {
        s_main_fiber = psx_fiber_convert_thread();
        if (!s_main_fiber)
            fiber_fatal("psx_fiber_convert_thread failed");
    }
    PlatformFiber *const cur = psx_fiber_current();

    PsxHostThreadSlot *cs = find_slot(c);
    if (!cs)
        cs = take_free_slot();
    cs->tcb = c;
    cs->fiber = cur;
    cs->ctx = ctx;
    cs->in_use = 1;
    // Marks the main fiber as not owned, which keeps both the reset and the restart path from
    // deleting it.
    cs->owns_fiber = cur != s_main_fiber;
    cs->finished = 0;

    int saved = 0;
    const uint32_t c_status = ctx->mem.mem_read32(c);
    if (c_status == PSX_TCB_IN_USE) {
        // r31 becomes the resume PC, so a fiber built later for this TCB starts at the guest
        // caller's return address.
        psx_save_context_to_tcb(ctx, c, ctx->gpr[31]);
        saved = 1;
    } else if (c_status == PSX_TCB_FREE) {
        // The TCB was freed while its thread still ran. Marking the slot finished makes a later
        // switch to this TCB build a new fiber instead of resuming this old stack.
        cs->finished = 1;
    }

    if (ctx->mem.mem_read32(n) != PSX_TCB_IN_USE)
        return psx_sched_exception_return(ctx);
    PsxHostThreadSlot *ns = find_slot(n);
    if (!ns) {
        ns = take_free_slot();
        create_fiber(ns, n, ctx);
    } else if (!ns->fiber) {
        create_fiber(ns, n, ctx);
    } else if (ns->finished) {
        if (ns->owns_fiber && ns->fiber != cur)
            psx_fiber_destroy(ns->fiber);
        ns->fiber = nullptr;
        create_fiber(ns, n, ctx);
    }

    // Rewritten at each switch: if A starts B and C later switches to B, B's end returns to C.
    ns->caller_tcb = c;
    ns->caller_fiber = cs->fiber;
    psx_sched_set_current_tcb(ctx, n);
    psx_restore_context_from_tcb(ctx, n);
    debug_server_log_thread_event(1, c, n);
    // The lines below wait on this stack until another fiber switches back.
    psx_fiber_switch(ns->fiber);

    // Some thread switched back to this one.
    if (saved && psx_sched_valid_tcb(ctx, c)) {
        psx_sched_set_current_tcb(ctx, c);
        // Other threads have used the same CPUState meanwhile. The returned PC is ignored because
        // this host stack already holds the place to continue.
        psx_restore_context_from_tcb(ctx, c);
    }
    if (g_pending_exception_longjmp && psx_fiber_current() == g_exception_owner_fiber) {
        // An exception frame of this fiber was left on another fiber: the
        // jump out of it happens here, on the stack that opened it.
        const int status = g_pending_exception_longjmp;
        // Cleared before jumping, since a longjmp skips whatever follows and the request would
        // stay pending.
        g_pending_exception_longjmp = 0;
        if (status == 2)
            psx_restore_state_escape();
        psx_exception_longjmp();
    }
    g_pc0_reason = 2;
    ctx->pc = 0;
    return 0;
}

// ---- Fiber start --------------------------------------------------------------------

void psx_thread_fiber_entry(void *param)
{
    PsxHostThreadSlot *s = static_cast<PsxHostThreadSlot *>(param);
    CPUState *ctx = s->ctx;
    psx_sched_set_current_tcb(ctx, s->tcb);
    const uint32_t resume = ctx->mem.mem_read32(s->tcb + 136);
    if (resume == PSX_STOP_ADDRESS) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (thread_fiber_entry dispatch)",
                      resume, s->tcb);
        fiber_fatal(buf);
    }
    const uint32_t pc = psx_restore_context_from_tcb(ctx, s->tcb);
    g_pc0_reason = 0;
    // A resume PC of 0 runs nothing, and the thread counts as ended at once.
    if (pc != 0)
        psx_dispatch(ctx, pc);
    // Set before the switch away. The fiber cannot free the stack it stands on, so the next change
    // to this TCB deletes and replaces it.
    s->finished = 1;
    if (s->caller_fiber) {
        if (psx_sched_valid_tcb(ctx, s->caller_tcb)) {
            psx_sched_set_current_tcb(ctx, s->caller_tcb);
            psx_restore_context_from_tcb(ctx, s->caller_tcb);
        }
        psx_fiber_switch(s->caller_fiber);
    }
    // Reached without a recorded caller, or if something switches back into this ended fiber.
    fiber_fatal("BIOS thread fiber returned with no scheduler target");
}
