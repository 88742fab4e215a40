// Interrupt controller and exception delivery.
//
// I_STAT / I_MASK and the CPU's interrupt-pending bit (CAUSE.IP2), the check
// points translated code calls at every control transfer, and the machinery
// that runs the guest's own exception handler inside an exception frame (a
// setjmp scope around a nested dispatch). Devices only raise status bits;
// nothing interrupts translated code asynchronously.
//
// The same module owns the scheduled interrupt sources (VBLANK, SPU sample
// events), the periodic polls run from the check point, the guest-thread
// switch that may follow an exception and the snapshot-safety queries.
#pragma once

#include <cstdint>

#include "runtime/psx_cpu_state.h"
#include "machine/psx_cycles.h"

struct PlatformFiber;

// I_STAT and I_MASK (lines 0..10). The memory bus owns their port semantics
// (acknowledge, masked writes); devices raise bits through psx_irq_raise.
extern uint32_t i_stat;
extern uint32_t i_mask;

constexpr uint32_t PSX_IRQ_LINES_MASK = 0x7FFu;

enum : int {
    PSX_IRQ_VBLANK = 0,
    PSX_IRQ_GPU = 1,
    PSX_IRQ_CDROM = 2,
    PSX_IRQ_DMA = 3,
    PSX_IRQ_TIMER0 = 4,
    PSX_IRQ_TIMER1 = 5,
    PSX_IRQ_TIMER2 = 6,
    PSX_IRQ_SIO = 7,
    PSX_IRQ_SPU = 9,
};

// Sets bit (line & 31) of I_STAT and re-applies the IP2 rule. The result is
// that of the device trace (0 while tracing is off).
int psx_irq_raise(int line, int detail);
// CAUSE bit 10 = (I_STAT & I_MASK & 0x7FF) != 0. Only bit 10 is rewritten.
void psx_irq_refresh_cause_ip2();
// Registers the CAUSE word of the one CPU state (null detaches).
void psx_irq_set_cause_ptr(uint32_t *cause);

// ---- Exception state -------------------------------------------------------
// How the innermost handler is being left: 0 normally, 1 through RFE, 2
// through a context restore in a system call, 3 the EPC was the stop address.
extern int g_exc_escape_reason;
extern int g_rfe_escape_pending;
extern int g_pending_exception_longjmp;
extern PlatformFiber *g_exception_owner_fiber;
extern uint32_t g_exception_real_epc;
extern uint64_t g_exc_setjmp_epoch;

// ---- Check points ------------------------------------------------------------
void psx_check_interrupts(CPUState *ctx);

// The check point at a control transfer (resume_pc: where execution goes
// on). Its common outcome, nothing pending and nothing to commit, only
// counts the quick exit and advances the periodic-poll tick. That case is
// decided inline: the module grants g_irq_quick_credit quick exits (the
// ones left before the next periodic poll is due, 0 while the module is in
// a state the inline test cannot see, such as an exception handler or a
// deferred thread switch); each inline exit uses one and the counters are
// brought up to date whenever the full check point runs or they are read.
void psx_check_interrupts_at_full(CPUState *ctx, uint32_t resume_pc);
// A credit is only granted while guest time is not frozen and the
// recorder's suppression count is 0, so that a non-zero credit alone stands
// for those two; whoever raises one of them outside a check point withdraws
// the credit with psx_irq_quick_revoke() (the next check point then runs in
// full and grants again). With idle skipping on, the quick exit also needs
// the idle note's verdict on the visit, so the exits that do not know the
// resume pc test g_idle_skip_enabled themselves and take the full path.
extern uint32_t g_irq_quick_credit;
void psx_irq_quick_revoke();
extern uint32_t g_psx_cyc_batch;
extern uint32_t *g_psx_cyc_local_acc;
extern int32_t g_psx_guest_time_frozen;
extern int g_idle_skip_enabled;
extern int g_ls_suppress_record;
// The inline quick exit alone: 1 when it applied (and was counted), 0 when
// the full check point must run. Usable before either form of the check
// point, whose quick exit does not depend on the resume pc.
inline int psx_check_interrupts_quick(CPUState *ctx)
{
    const uint32_t busy = (i_stat & i_mask) | (ctx->cop0[PSX_COP0_CAUSE] & ctx->cop0[PSX_COP0_SR] & 0x300u) |
                          g_psx_cyc_batch | (uint32_t)g_psx_guest_time_frozen | (uint32_t)g_idle_skip_enabled |
                          (uint32_t)g_ls_suppress_record;
    if (__builtin_expect(g_irq_quick_credit != 0 && busy == 0 && g_psx_cyc_local_acc == nullptr, 1)) {
        --g_irq_quick_credit;
        return 1;
    }
    return 0;
}
// The quick exit with idle skipping on: taken when nothing is pending, as
// above, and the idle note finds that this visit cannot belong to a waiting
// loop (another pc than the one it tracks, or memory or I/O touched since);
// the visit is then noted and latched as the full check point would. 1 when
// it applied.
int psx_check_interrupts_idle_quick(CPUState *ctx, uint32_t resume_pc);
inline void psx_check_interrupts_at(CPUState *ctx, uint32_t resume_pc)
{
    if (psx_check_interrupts_quick(ctx))
        return;
    if (g_idle_skip_enabled > 0 && psx_check_interrupts_idle_quick(ctx, resume_pc))
        return;
    psx_check_interrupts_at_full(ctx, resume_pc);
}
void psx_check_interrupts_dispatch_entry(CPUState *ctx, uint32_t pc);
// Where and when the check point last ran (pc of the resume latch, cycle).
extern uint32_t g_irq_last_check_pc;
extern uint64_t g_irq_last_check_cycle;
// 1 when the check point already ran at pc at the current cycle.
inline int psx_interrupts_checked_at_current_cycle(uint32_t pc)
{
    return psx_get_cycle_count() == g_irq_last_check_cycle && ((pc ^ g_irq_last_check_pc) & 0x1FFFFFFFu) == 0;
}
int psx_interrupt_delivery_needed(CPUState *ctx);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches();

// ---- Leaving exception frames --------------------------------------------------
// After RFE in translated code: marks the frame for the RFE escape.
int psx_rfe_mark_escape();
// Called by the dispatcher loops before each dispatch.
void psx_rfe_escape_check(CPUState *ctx);
// Leaves the innermost frame (status 1). Fatal when no frame is open.
[[noreturn]] void psx_exception_longjmp();
// Guest kernel state restore inside a handler: re-dispatches at pc inside
// the same frame. Returns 0 at once outside an exception.
int psx_restore_state_escape();

// ---- Getters -------------------------------------------------------------------
uint32_t psx_compiled_irq_resume_pc();
uint32_t psx_last_irq_check_pc();
uint64_t psx_last_irq_check_cycle();
int psx_get_in_exception();
uint64_t psx_exception_setjmp_epoch();
uint64_t psx_interrupt_total_checks();
uint32_t psx_interrupt_fast_maintenance();

// ---- Start-up and restore ----------------------------------------------------
void interrupts_init();
// Forgets the cached environment switches (read again at next use).
void interrupts_reset_env_cache();
void interrupts_resync_after_restore();

// ---- Scheduled sources -------------------------------------------------------
uint32_t interrupts_cycles_to_vblank();
void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events();
uint32_t interrupts_get_cycles_since_vblank();
void interrupts_set_cycles_since_vblank(uint32_t v);
uint32_t cycles_to_next_event();
void psx_set_midframe_audio_pump(void (*pump)(void));
uint32_t psx_spu_sample_event_cycles_to_next();
void psx_spu_sample_event_service();
extern uint64_t g_vblank_raise_count;

// ---- Snapshot safety and host-call depth ------------------------------------
int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int psx_irq_resume_context_snapshot_safe();
uint32_t psx_irq_resume_context_snapshot_pc();
uint32_t psx_irq_resume_context_snapshot_site();
void psx_snapshot_host_call_begin();
int psx_snapshot_host_call_end();
void psx_snapshot_host_call_reset();
int psx_snapshot_host_call_depth();
void psx_snapshot_host_call_restore(int depth);

// ---- Diagnostics ---------------------------------------------------------------
void psx_get_freeze_diag(uint64_t *checks, int *dispatches, int *in_exc, int *cooldown_left, uint64_t *entries,
                         uint64_t *reentry_blocks);
void psx_interrupt_delivery_diag(uint64_t *need_defer, uint64_t *need_irq, uint64_t *skip_none, uint64_t *skip_sr,
                                 uint64_t *skip_cooldown, uint64_t *skip_nested);
void psx_interrupt_check_path_diag(uint64_t *entry, uint64_t *fast_sr, uint64_t *fast_none, uint64_t *checks,
                                   uint64_t *eval, uint64_t *delivered);
void interrupts_log_last_vblank_irqctx(const char *label);
uint64_t interrupts_cosim_hash(uint64_t seed);
void interrupts_cosim_dump(uint32_t *since_vblank, int *in_exc);

// Last gate outcome of the check point: 0x100 delivered, 0 nothing pending,
// 0x201 nested refusal, 0x202 cooldown, 0x203 IEc clear, 0x204 not enabled;
// 0xFFFF before the first evaluation.
uint16_t psx_interrupt_last_gate();
// Cycle at which the post-exception cooldown ends (0: none).
uint64_t psx_interrupt_cooldown_until();
// Exception-entry counters: deliveries and refused nested deliveries.
uint64_t psx_exception_entries_total();
uint64_t psx_exception_reentry_blocks();

extern uint64_t g_irq_deliver_count;
extern uint64_t g_vblank_deliver_count;
extern uint64_t g_cdrom_deliver_count;
extern uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;
extern uint64_t g_exc_exits_total;
extern uint64_t g_exc_cycles_total;
extern uint64_t g_exc_src_deliveries[12];
extern uint64_t g_exc_src_cycles[12];

// One exception frame as the diagnostics ring keeps it.
struct PsxIrqCtxEntry {
    uint64_t seq;
    uint64_t cycle_entry;
    uint32_t frame;
    uint32_t istat;
    uint32_t imask;
    uint32_t sr;
    uint32_t kernel_word;
    uint32_t cdrom_dma_active;
    uint32_t vblank_line;
    uint32_t dma_exec_depth;
    uint32_t resume_candidate;
    uint32_t epc;
    uint32_t exit_pc;
    uint32_t exit_reason;
    uint32_t restored;
    uint32_t same_thread;
    uint32_t v0_exit, v0_entry;
    uint32_t v1_exit, v1_entry;
    uint32_t ra_exit, ra_entry;
    uint32_t restores;
    uint32_t sp_entry;
    uint32_t pump_site;
    uint64_t cycle_exit;
};
constexpr uint32_t PSX_IRQCTX_RING_SIZE = 4096;
// The ring (null until the first delivery) and its sequence counter.
extern PsxIrqCtxEntry *g_irqctx_ring;
extern uint64_t g_irqctx_seq;
