// Interrupt controller, check points, exception frames, VBLANK and the
// SPU sample event, periodic polls and the thread switch after exceptions.
//
// Written in plain C style: exception frames are left with longjmp, and the
// thread switches that follow an exception jump to the run loop, so no
// object with a destructor lives in these frames.
#include "machine/interrupts.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/dma.h"
#include "machine/memory.h"
#include "runtime/psx_cpu_state.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_runloop.h"
#include "runtime/psx_runtime_deps.h"
#include "machine/psx_video_timing.h"
#include "machine/sio.h"
#include "machine/timers.h"
#include "runtime/traps.h"
#include "diag/crash_trace.h"
#include "disc/cdrom.h"
#include "audio/spu.h"
#include "gpu/gpu.h"

// ---- Interrupt controller ----------------------------------------------------------

uint32_t i_stat = 0;
// A line can interrupt when its bit is set in both i_stat and i_mask. The Cause bit is derived
// from them, so code that writes either directly must call psx_irq_refresh_cause_ip2 afterwards,
// as vblank_service does.
uint32_t i_mask = 0;
static uint32_t *s_cause_ptr = nullptr;

// ---- Exception state -------------------------------------------------------------------

static int in_exception = 0;
// Counts open frames, while in_exception is a flag that deliver puts back to its earlier value.
// Leaving a frame with a depth of 0 is a crash, because there is no jump buffer to return to.
static int exception_nest_depth = 0;
static uint64_t exception_entries_total = 0;
static uint64_t exception_reentry_blocks = 0;
// Cycle before which the check point refuses delivery; 0 means no cooldown.
static uint64_t post_exception_cooldown_until = 0;
uint32_t g_exception_real_epc = 0;
// 0 is none, 1 is set when an RFE is marked, and 3 means the frame was opened with the stop
// address as its EPC. The exit code in deliver treats 2 like 1.
int g_exc_escape_reason = 0;
int g_rfe_escape_pending = 0;
int g_pending_exception_longjmp = 0;
// The fiber whose stack holds the open setjmp. The long jump has to be made from that stack.
PlatformFiber *g_exception_owner_fiber = nullptr;
uint64_t g_exc_setjmp_epoch = 0;
// One buffer serves nested frames: run_exception_frame saves the outer contents and puts them back
// on the way out.
static jmp_buf exception_jmpbuf;

// Check-point latches.
static uint32_t s_compiled_interrupt_resume_pc = 0;
uint32_t g_irq_last_check_pc = 0;
// All ones means no check has been made yet, so it can't be taken for a real cycle.
uint64_t g_irq_last_check_cycle = ~0ull;

// Cached switches.
static int s_exc_clear_resume_latch = -1;
static int s_same_thread_restore = -2;  // -2 unread, -1 automatic, 0..3
static int s_defer_switch_env = -1;
static int s_spu_sample_events_env = -1;

// ---- VBLANK, polls, deferred switch ------------------------------------------------------

static uint32_t cycles_since_vblank = 0;
static int last_sio_seq_seen = 0;
static uint64_t last_sio_progress_cycle = 0;
static int dispatch_count = 0;
uint64_t g_vblank_raise_count = 0;

static void (*s_midframe_audio_pump)(void) = nullptr;
uint64_t g_spu_sample_deadline_queries = 0, g_spu_sample_enabled_queries = 0, g_spu_sample_mode_rejects = 0,
         g_spu_sample_pump_null_rejects = 0, g_spu_sample_ctrl_rejects = 0, g_spu_sample_service_checks = 0,
         g_spu_sample_enabled_services = 0, g_spu_sample_raw_boundaries = 0, g_spu_sample_deferred_mismatches = 0,
         g_spu_sample_service_pumps = 0;
uint32_t g_spu_sample_last_query_phase = 0, g_spu_sample_last_query_delta = 0, g_spu_sample_last_service_phase = 0;

// The low 14 bits place this counter between two poll runs; quick_grant sizes its credit from
// them.
static uint32_t s_fast_maintenance = 0;
// Quick exits granted to the inline check point and the grant's size; the
// difference is the number taken since (not yet in the counters).
uint32_t g_irq_quick_credit = 0;
static uint32_t s_quick_granted = 0;
static uint64_t total_checks = 0;

static int s_defer_switch_pending = 0;
static uint32_t s_defer_switch_from = 0;
static uint32_t s_defer_switch_target = 0;

static int s_snapshot_host_call_depth = 0;

// ---- Diagnostics ---------------------------------------------------------------------------

static uint64_t s_irq_path_entry = 0, s_irq_path_fast_sr = 0, s_irq_path_fast_none = 0, s_irq_path_eval = 0;
static uint64_t s_need_defer = 0, s_need_irq = 0, s_skip_none = 0, s_skip_sr = 0, s_skip_cooldown = 0,
                s_skip_nested = 0;
uint64_t g_irq_deliver_count = 0, g_vblank_deliver_count = 0, g_cdrom_deliver_count = 0;
uint64_t g_nestgate_depth = 0, g_nestgate_rfepend = 0, g_nestgate_escreason = 0, g_nestgate_iec = 0;
uint64_t g_exc_exits_total = 0, g_exc_cycles_total = 0;
// Indices 0 to 10 are interrupt lines; 11 collects deliveries with none of those lines pending,
// such as software interrupts.
uint64_t g_exc_src_deliveries[12];
uint64_t g_exc_src_cycles[12];
PsxIrqCtxEntry *g_irqctx_ring = nullptr;
uint64_t g_irqctx_seq = 0;
// No gate uses 0xFFFF, so the first set_gate call counts as a change.
static uint16_t s_last = 0xFFFFu;
static uint32_t s_last_istat = 0;

static constexpr uint32_t kSrIEc = 1u;
static constexpr uint32_t kSrIM2 = 0x400u;
static constexpr uint32_t kSrBev = 1u << 22;
static constexpr uint32_t kSpuSampleCycles = 768;

// The low six bits of SR hold three pairs of interrupt enable and mode. Pushing moves them up by
// one pair and leaves the current pair 0, which is kernel mode with interrupts off: low bits 0x01
// become 0x04. sr_pop moves them back down, so 0x04 becomes 0x01 again.
static inline uint32_t sr_push(uint32_t sr) { return (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu); }
static inline uint32_t sr_pop(uint32_t sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0xFu); }
static inline uint32_t sext16(uint32_t v) { return (uint32_t)(int32_t)(int16_t)(v & 0xFFFFu); }

// ---- Controller ------------------------------------------------------------------------------

void psx_irq_refresh_cause_ip2()
{
    // Before a CPU is registered there is nothing to update; psx_irq_set_cause_ptr refreshes on
    // registration, so lines raised earlier still show up.
    if (!s_cause_ptr)
        return;
    if (i_stat & i_mask & PSX_IRQ_LINES_MASK)
        *s_cause_ptr |= 0x400u;
    else
        *s_cause_ptr &= ~0x400u;
}

int psx_irq_raise(int line, int detail)
{
    // The mask keeps the shift count within 0 to 31, where it is defined. The Cause bit follows at
    // once, but the interrupt itself waits for a check point.
    i_stat |= 1u << (static_cast<unsigned>(line) & 31u);
    psx_irq_refresh_cause_ip2();
    return device_trace_note(line, detail);
}

void psx_irq_set_cause_ptr(uint32_t *cause)
{
    s_cause_ptr = cause;
    psx_irq_refresh_cause_ip2();
}

// ---- Switches ------------------------------------------------------------------------------------

static int exc_clear_resume_latch()
{
    if (s_exc_clear_resume_latch < 0) {
        const char *v = std::getenv("PSX_EXC_CLEAR_RESUME_LATCH");
        // Unset or empty means on. Other text goes through atoi, so "0" and words without a
        // leading number turn it off.
        s_exc_clear_resume_latch = (!v || !v[0]) ? 1 : (std::atoi(v) != 0);
    }
    return s_exc_clear_resume_latch;
}

// Caches the setting but not the automatic answer, which follows psx_selfcheck_enabled on each
// call: 3 with the self-check on, 1 otherwise. Text without a number, or a number outside -1 to 3,
// also selects automatic.
static int same_thread_restore_mode()
{
    if (s_same_thread_restore == -2) {
        const char *v = std::getenv("PSX_SAME_THREAD_RESTORE");
        int mode = -1;
        if (v && v[0]) {
            char *end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (end != v && n >= -1 && n <= 3)
                mode = (int)n;
        }
        s_same_thread_restore = mode;
    }
    if (s_same_thread_restore >= 0)
        return s_same_thread_restore;
    return psx_selfcheck_enabled() ? 3 : 1;
}

static int defer_switch_enabled()
{
    if (s_defer_switch_env < 0) {
        const char *v = std::getenv("PSX_DEFER_SWITCH");
        // Only a value beginning with '0' turns deferral off; unset and empty leave it on.
        s_defer_switch_env = (!v || v[0] != '0') ? 1 : 0;
    }
    return s_defer_switch_env;
}

static int spu_sample_events_enabled()
{
    if (s_spu_sample_events_env < 0) {
        const char *v = std::getenv("PSX_SPU_SAMPLE_EVENTS");
        // Needs the exact text "0" to turn off, unlike the switches above.
        s_spu_sample_events_env = (v && std::strcmp(v, "0") == 0) ? 0 : 1;
    }
    return s_spu_sample_events_env;
}

// ---- Latches and small helpers --------------------------------------------------------------------

static inline uint32_t latched_resume_pc()
{
    // A resume pc from g_dirty_safe_resume_pc wins over the one latched by compiled code. Zero
    // means that neither is known.
    return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc;
}

static inline void latch_check_point()
{
    g_irq_last_check_pc = latched_resume_pc();
    g_irq_last_check_cycle = psx_get_cycle_count();
}

static inline void ls_suppress_lower()
{
    if (g_ls_suppress_record > 0)
        --g_ls_suppress_record;
}

static void set_gate(uint16_t code)
{
    // Only changes are noted, so a gate that blocks many checks in a row gives one ring entry.
    // Codes below 0x200 (nothing pending, delivery) update s_last without an entry.
    if (code == s_last)
        return;
    s_last = code;
    if (code >= 0x200)
        event_ring_record(2, code & 0xFF);
}

static uint32_t read_current_tcb(CPUState *ctx)
{
    // Two steps: the kernel pointer leads to the control block, whose first word is the current
    // thread. A null pointer gives 0, which callers take as thread unknown.
    uint32_t t = psx_read_word(PSX_KERNEL_PCB_PTR);
    if (t)
        t = psx_read_word(t & 0x1FFFFFFFu);
    (void)ctx;
    return t;
}

static void note_sio_progress()
{
    // Any change in the serial sequence number counts as progress and restarts the hold measured
    // in vblank_service.
    const int seq = (int)sio_get_seq();
    if (seq != last_sio_seq_seen) {
        last_sio_seq_seen = seq;
        last_sio_progress_cycle = psx_get_cycle_count();
    }
}

// Books what translated code charged but did not book yet, as the batch
// flush does. Devices may raise interrupts here.
static inline void commit_pending_cycles()
{
    if (g_psx_cyc_batch || (g_psx_cyc_local_acc && *g_psx_cyc_local_acc))
        psx_book_pending_plus(0);
}

// ---- VBLANK ----------------------------------------------------------------------------------------

static void vblank_service()
{
    // Loops because one large advance can cover several periods. With a period of 1000 and 2300
    // cycles counted, two VBLANKs are raised and 300 cycles carry over; resetting to 0 instead
    // would let the frame timing drift. A period of 0 disables VBLANK.
    while (g_psx_vblank_cycles != 0 && cycles_since_vblank >= g_psx_vblank_cycles) {
        const uint32_t period = g_psx_vblank_cycles;
        const uint64_t now = psx_get_cycle_count();
        // A memory-card transfer that keeps making progress holds VBLANK;
        // one that stalls for ten periods (or ends) releases it.
        if (sio_card_protocol_active()) {
            const uint64_t since = now > last_sio_progress_cycle ? now - last_sio_progress_cycle : 0;
            if (since < 10ull * period)
                break;
        }
        cycles_since_vblank -= period;
        dispatch_count = 0;
        event_ring_record_aux(10, 16, (uint32_t)now);
        event_ring_record_aux(9, 16, (uint32_t)(now + period));
        // The line and its Cause bit are set before the GPU tick and the audio pump run, so those
        // already see the interrupt pending.
        i_stat |= 1u;
        psx_irq_refresh_cause_ip2();
        device_trace_note(0, 0);
        ++g_vblank_raise_count;
        event_ring_record(3, 0);
        gpu_vblank_tick();
        psx_guest_cycle_scale_vblank();
        if (s_midframe_audio_pump)
            s_midframe_audio_pump();
    }
}

uint32_t interrupts_cycles_to_vblank()
{
    // Signed arithmetic, so an overdue VBLANK comes out as zero or negative instead of wrapping to
    // a huge distance.
    const int64_t left = (int64_t)g_psx_vblank_cycles - (int64_t)cycles_since_vblank;
    if (left > 0)
        return (uint32_t)left;
    // Overdue but held by a card transfer: nothing can happen before the
    // hold runs out (ten periods after the last progress) or the serial
    // port moves, which re-places the deadline itself. Answering 0 here
    // would walk the devices one cycle at a time for the whole transfer.
    if (!in_exception && g_psx_vblank_cycles != 0 && sio_card_protocol_active()) {
        const uint64_t now = psx_get_cycle_count();
        const uint64_t since = now > last_sio_progress_cycle ? now - last_sio_progress_cycle : 0;
        const uint64_t hold = 10ull * g_psx_vblank_cycles;
        // With a period of 1000 and the last progress 4000 cycles ago, the answer is 6000. The
        // result is capped because the hold is computed in 64 bits.
        if (since < hold)
            return hold - since > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)(hold - since);
    }
    return 0u;
}

void interrupts_advance_cycles(uint32_t n)
{
    // Cycles also accumulate inside an exception, but the raise waits: the first service after the
    // handler has ended catches up on the overdue periods. Serial progress is noted first, so that
    // a transfer that has just moved still holds VBLANK.
    cycles_since_vblank += n;
    note_sio_progress();
    if (!in_exception)
        vblank_service();
}

void interrupts_service_scheduled_events()
{
    note_sio_progress();
    if (!in_exception)
        vblank_service();
}

uint32_t interrupts_get_cycles_since_vblank() { return cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(uint32_t v) { cycles_since_vblank = v; }

static inline uint32_t umin32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Smallest distance to an interrupt that the current mask lets through. A caller that caches the
// result has to ask again after i_mask changes.
uint32_t cycles_to_next_event()
{
    const uint32_t mask = i_mask;
    uint32_t d = 0xFFFFFFFFu;
    if (mask & 1u)
        d = interrupts_cycles_to_vblank();
    d = umin32(d, timers_cycles_to_irq(mask));
    d = umin32(d, cdrom_cycles_to_irq(mask));
    d = umin32(d, dma_cycles_to_deliverable_irq(mask));
    d = umin32(d, sio_cycles_to_irq(mask));
    // All ones means no event. It is returned before the correction below, which would turn it
    // into a finite deadline.
    if (d == 0xFFFFFFFFu)
        return d;
    // The devices count from the cycle they were last brought up to; the
    // guest may be past it (between device services).
    const uint64_t now = psx_get_cycle_count(), synced = psx_devices_synced_cycle();
    const uint64_t behind = now > synced ? now - synced : 0;
    // If the devices report 500 cycles and the guest is 120 past their last update, 380 remain; if
    // it is 600 past, the event is due now and the answer is 0.
    return d > behind ? (uint32_t)(d - behind) : 0u;
}

// ---- SPU sample event ---------------------------------------------------------------------------------

void psx_set_midframe_audio_pump(void (*pump)(void)) { s_midframe_audio_pump = pump; }

// Distance to the next sample boundary, or all ones when sample events are off, no pump is set or
// control bit 0x40 is clear. Each refusal has its own counter.
uint32_t psx_spu_sample_event_cycles_to_next()
{
    ++g_spu_sample_deadline_queries;
    if (!spu_sample_events_enabled()) {
        ++g_spu_sample_mode_rejects;
        return 0xFFFFFFFFu;
    }
    if (!s_midframe_audio_pump) {
        ++g_spu_sample_pump_null_rejects;
        return 0xFFFFFFFFu;
    }
    if (!(spu_ctrl_read() & 0x40u)) {
        ++g_spu_sample_ctrl_rejects;
        return 0xFFFFFFFFu;
    }
    ++g_spu_sample_enabled_queries;
    // At cycle 1000 the phase is 232, so 536 cycles remain. Exactly on a boundary the answer is
    // 768 and not 0, so a caller that has just serviced that boundary moves on to the next one.
    const uint32_t phase = (uint32_t)(psx_get_cycle_count() % kSpuSampleCycles);
    g_spu_sample_last_query_phase = phase;
    g_spu_sample_last_query_delta = kSpuSampleCycles - phase;
    return kSpuSampleCycles - phase;
}

void psx_spu_sample_event_service()
{
    ++g_spu_sample_service_checks;
    if (!spu_sample_events_enabled() || !s_midframe_audio_pump)
        return;
    const uint32_t ctrl = spu_ctrl_read();
    // Two clocks are compared: the phase comes from the raw counter, now from psx_get_cycle_count.
    // They can differ while cycles are still unbooked. The boundary counters follow the raw one,
    // but the pump below runs only when now itself is a multiple of 768.
    const uint32_t phase = (uint32_t)(psx_cycle_count % kSpuSampleCycles);
    const uint64_t now = psx_get_cycle_count();
    if (!(ctrl & 0x40u)) {
        if (phase == 0) {
            ++g_spu_sample_raw_boundaries;
            if (now % kSpuSampleCycles)
                ++g_spu_sample_deferred_mismatches;
        }
        return;
    }
    ++g_spu_sample_enabled_services;
    g_spu_sample_last_service_phase = phase;
    if (phase == 0) {
        ++g_spu_sample_raw_boundaries;
        if (now % kSpuSampleCycles)
            ++g_spu_sample_deferred_mismatches;
    }
    if (now % kSpuSampleCycles == 0) {
        ++g_spu_sample_service_pumps;
        s_midframe_audio_pump();
    }
}

// ---- Polls ----------------------------------------------------------------------------------------------

static void full_poll_set(CPUState *ctx, uint32_t pc)
{
    savestate_poll(ctx, pc);
    psx_netplay_poll_snap(ctx, pc);
    psx_selfcheck_poll(ctx, pc);
    psx_rewind_poll(ctx, pc);
    debug_server_poll();
    freeze_heartbeat_publish();
}

// Books the quick exits taken inline since the last grant as the check
// point itself would have: one entry, one nothing-pending exit and one
// maintenance tick each. The grant ends here.
static void quick_settle()
{
    // If 100 exits were granted and 60 are left, 40 were taken and are booked here. Both values
    // then go to 0, so a second call adds nothing.
    const uint32_t used = s_quick_granted - g_irq_quick_credit;
    s_irq_path_entry += used;
    s_irq_path_fast_none += used;
    s_fast_maintenance += used;
    s_quick_granted = g_irq_quick_credit = 0;
}

// Grants the quick exits left before the next maintenance tick that runs
// the poll set, when nothing the inline test cannot see stands in the way.
static void quick_grant()
{
    // Inside an exception or with a switch pending, the full check point has work that the inline
    // test would skip.
    if (in_exception || s_defer_switch_pending)
        return;
    // Translated code's transfers trust a non-zero credit to mean that
    // neither frozen guest time nor the recorder's suppression count asks
    // for the full check point (idle skipping they test themselves).
    if (g_psx_guest_time_frozen || g_ls_suppress_record)
        return;
    // Stops one short of the next multiple of 0x4000. With the low bits at 0x3FF0 the credit is
    // 15; at 0x3FFF it is 0, so the next visit takes the full path and maintenance_tick runs the
    // polls. A larger grant would let inline exits jump over that poll.
    s_quick_granted = g_irq_quick_credit = 0x3FFFu - (s_fast_maintenance & 0x3FFFu);
}

void psx_irq_quick_revoke() { quick_settle(); }

static inline void maintenance_tick(CPUState *ctx)
{
    // Runs the poll set on each 16384th tick, passing the compiled resume pc.
    if ((++s_fast_maintenance & 0x3FFFu) == 0)
        full_poll_set(ctx, s_compiled_interrupt_resume_pc);
}

// ---- Thread switches after exceptions -----------------------------------------------------------------

[[noreturn]] static void switch_to_thread(uint32_t target)
{
    // The escape record has to be complete before the jump, because the run loop reads it on
    // arrival. This call doesn't return, so callers finish their bookkeeping first.
    g_sched_escape.code = PSX_ESCAPE_THREAD_SWITCH;
    g_sched_escape.target_tcb = target;
    g_sched_escape.resume_pc = 0;
    longjmp(g_scheduler_jmpbuf, 1);
}

static void thread_switch_after_exception(CPUState *ctx, uint32_t before, uint32_t after, const uint32_t *regs,
                                          uint32_t hi, uint32_t lo, uint32_t sr_entry)
{
    // A handler that returns to the same thread needs no switch, and an unknown thread on either
    // side rules one out.
    if (!psx_hle_scheduler_enabled() || !before || !after || before == after)
        return;
    // The first word of a thread block is its state; a block that isn't in use has no context to
    // run.
    if (psx_read_word(after & 0x1FFFFFFFu) != PSX_TCB_IN_USE)
        return;
    if (overlay_loader_shadow_native_thread_switch_bail() == 1)
        return;
    const uint32_t epc = g_exception_real_epc;
    // Deferral applies when the guest is inside nested translated calls and the interrupted
    // address is one the dispatcher can enter. The 0x1FFF0000 test excludes the lowest 64 KiB of
    // physical memory.
    const int defer = defer_switch_enabled() && (epc & 0x1FFF0000u) && (g_call_unit_depth || g_psx_dispatch_depth) &&
                      epc != 0 && (epc & 3u) == 0 && psx_is_dispatchable(epc);
    if (defer) {
        // Puts the interrupted thread back as it was before the exception: registers, HI/LO, SR,
        // pc and current thread. It runs on to a later check point, where
        // deferred_switch_completion saves its context and makes the switch.
        std::memcpy(ctx->gpr, regs, sizeof ctx->gpr);
        ctx->hi = hi;
        ctx->lo = lo;
        ctx->cop0[PSX_COP0_SR] = sr_entry;
        psx_irq_refresh_cause_ip2();
        ctx->pc = epc;
        psx_sched_set_current_tcb(ctx, before);
        s_defer_switch_from = before;
        s_defer_switch_target = after;
        // Ends outstanding credit before the flag goes up; otherwise inline exits could pass over
        // the check point that has to complete the switch.
        quick_settle();
        s_defer_switch_pending = 1;
        s_compiled_interrupt_resume_pc = 0;
        debug_server_log_thread_event(0x1F, before, after);
        return;
    }
    // Without a run loop there is nothing to switch into: the new thread
    // stays current and is picked up by whoever runs the guest next.
    if (!g_in_scheduler_run)
        return;
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    debug_server_log_thread_event(0x1E, before, after);
    switch_to_thread(after);
}

static inline void cancel_deferred_switch()
{
    debug_server_log_thread_event(0x21, s_defer_switch_from, s_defer_switch_target);
    s_defer_switch_pending = 0;
    s_defer_switch_from = 0;
    s_defer_switch_target = 0;
}

// Returns 1 when the check point must return at once.
static int deferred_switch_completion(CPUState *ctx)
{
    if (!s_defer_switch_pending || !psx_hle_scheduler_enabled())
        return 0;
    const uint32_t from = s_defer_switch_from;
    const uint32_t target = s_defer_switch_target;
    // If another thread has become current, the recorded pair no longer describes a valid switch.
    // It is dropped, since saving the context now would store it in the wrong thread block.
    if (!from || !target || psx_sched_current_tcb(ctx) != from) {
        cancel_deferred_switch();
        return 0;
    }
    const uint32_t pc = g_irq_last_check_pc;
    // Returning 0 here leaves the switch pending. It needs an aligned, dispatchable resume pc and
    // a check point outside a pump site, because pc becomes the address at which the old thread
    // resumes.
    if (pc == 0 || (pc & 3u) || g_cosim_dirty_pump_site || !psx_is_dispatchable(pc))
        return 0;
    if (overlay_loader_shadow_native_thread_switch_bail() == 1)
        return 1;
    if (!g_in_scheduler_run)
        return 0;
    s_defer_switch_pending = 0;
    s_defer_switch_from = 0;
    s_defer_switch_target = 0;
    // The old thread's context is saved before the target becomes current. The pending fields are
    // already clear by then, because switch_to_thread jumps away and nothing after it runs.
    psx_sched_save_context(ctx, from, pc);
    psx_sched_set_current_tcb(ctx, target);
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    debug_server_log_thread_event(0x20, from, target);
    switch_to_thread(target);
}

// ---- Exception frames -----------------------------------------------------------------------------------

static inline int epc_acceptable(uint32_t pc)
{
    // The pc must be word-aligned, like MIPS instructions. RAM addresses pass on range alone;
    // addresses in the 512 KiB boot ROM must also be dispatchable.
    if (pc & 3u)
        return 0;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (phys < g_psx_ram_size)
        return 1;
    return phys >= 0x1FC00000u && phys < 0x1FC80000u && psx_is_dispatchable(pc);
}

// The address the handler's RFE returns to; *stop when no resume pc could
// be trusted and the stop address was chosen.
static uint32_t choose_epc(CPUState *ctx, int *stop)
{
    // The latched pc comes first. ctx->pc serves as a fallback only during a top-level resume,
    // where it holds the place to continue.
    uint32_t cand = latched_resume_pc();
    if (!cand && psx_scheduler_top_level_resume_active() && ctx->pc)
        cand = ctx->pc;
    if (cand && epc_acceptable(cand)) {
        *stop = 0;
        return cand;
    }
    // The stop address holds a no-op so that anything fetching there sees
    // harmless code; the dispatcher refuses to run it.
    psx_host_write_word(PSX_STOP_ADDRESS, 0);
    *stop = 1;
    return PSX_STOP_ADDRESS;
}

static uint32_t find_handler(CPUState *ctx)
{
    // With the BEV bit set, exceptions go to the vector in boot ROM instead of the one in RAM.
    if (ctx->cop0[PSX_COP0_SR] & kSrBev)
        return 0xBFC00180u;
    // Takes the handler address from the immediates of the two instructions at the RAM vector and
    // enters the handler directly. The low half is signed: 0x8001 and 0x8F00 give 0x80010000 -
    // 0x7100 = 0x80008F00.
    const uint32_t w0 = ctx->mem.mem_read32(0x80000080u);
    const uint32_t w1 = ctx->mem.mem_read32(0x80000084u);
    const uint32_t handler = (w0 << 16) + sext16(w1);
    const uint32_t rt = (w1 >> 16) & 31u;
    // Those instructions would have left the address in this register, so it is loaded here too.
    // deliver copies the registers beforehand, so a restore also undoes this write.
    if (rt)
        ctx->gpr[rt] = handler;
    return handler;
}

static PsxIrqCtxEntry *irqctx_open(CPUState *ctx, uint32_t pend, uint32_t candidate)
{
    // The ring is allocated on the first delivery. If that fails, null is returned and the
    // interrupt is delivered without a record.
    if (!g_irqctx_ring) {
        g_irqctx_ring = static_cast<PsxIrqCtxEntry *>(std::calloc(PSX_IRQCTX_RING_SIZE, sizeof(PsxIrqCtxEntry)));
        if (!g_irqctx_ring)
            return nullptr;
    }
    const uint64_t seq = g_irqctx_seq++;
    // The sequence number keeps growing and its remainder picks the slot, so the newest entry
    // overwrites the oldest.
    PsxIrqCtxEntry *e = &g_irqctx_ring[seq % PSX_IRQCTX_RING_SIZE];
    std::memset(e, 0, sizeof *e);
    e->seq = seq;
    e->cycle_entry = psx_get_cycle_count();
    e->frame = (uint32_t)s_frame_count;
    e->istat = i_stat;
    e->imask = i_mask;
    e->sr = ctx->cop0[PSX_COP0_SR];
    e->kernel_word = ctx->mem.mem_read32(0x80079D44u);
    e->cdrom_dma_active = (uint32_t)dma_cdrom_transfer_active();
    e->vblank_line = pend & 1u;
    e->dma_exec_depth = (uint32_t)g_dma_exec_depth;
    e->resume_candidate = candidate;
    e->v0_entry = ctx->gpr[2];
    e->v1_entry = ctx->gpr[3];
    e->ra_entry = ctx->gpr[31];
    e->sp_entry = ctx->gpr[29];
    e->pump_site = g_cosim_dirty_pump_site;
    return e;
}

// Frame-local state that must survive the long jumps back into the frame.
struct ExceptionFrame {
    PlatformFiber *owner;
    int pending;
    int interp_active;
    int exec_phase;
    int dispatch_depth;
    int host_call_depth;
    int cleared_safe_pc;
    uint32_t safe_pc;
    ModFunctionEntryContext mod_ctx;
    jmp_buf outer;
};

// Runs the handler to the end of its frame. Returns the number of guest
// state restores (status-2 jumps) the frame went through.
static __attribute__((noinline)) uint32_t run_exception_frame(CPUState *ctx, uint32_t handler)
{
    // These fields are filled before setjmp and not changed afterwards, so they keep defined
    // values after a long jump.
    ExceptionFrame f;
    f.owner = g_exception_owner_fiber;
    f.pending = g_pending_exception_longjmp;
    f.interp_active = g_dirty_interp_active;
    std::memcpy(f.outer, exception_jmpbuf, sizeof(jmp_buf));
    f.exec_phase = g_exec_phase;
    f.dispatch_depth = g_psx_dispatch_depth;
    mod_runtime_function_entry_context_save(&f.mod_ctx);
    f.host_call_depth = s_snapshot_host_call_depth;

    g_pending_exception_longjmp = 0;
    g_exception_owner_fiber = psx_fiber_current();
    // A call bail left set would otherwise be seen by the handler's own calls, so it is cleared
    // and counted.
    if (g_psx_call_bail) {
        g_psx_call_bail = 0;
        ++g_psx_bail_anomaly;
    }
    g_dirty_interp_active = 0;
    // While the handler runs, a stale resume pc must not become the EPC of a nested exception. The
    // decision is kept in the frame, so the exit restores the value exactly when it was cleared
    // here.
    f.cleared_safe_pc = exc_clear_resume_latch();
    f.safe_pc = g_dirty_safe_resume_pc;
    if (f.cleared_safe_pc)
        g_dirty_safe_resume_pc = 0;
    g_exec_phase = 3;
    // The handler starts its own dispatch nesting from zero; the interrupted depth returns with
    // the other saved fields.
    g_psx_dispatch_depth = 0;

    ++g_exc_setjmp_epoch;
    // Both change after setjmp. Without volatile their values would be indeterminate after the
    // long jump.
    volatile uint32_t restores = 0;
    volatile uint32_t target = handler;
    for (;;) {
        // Status 0 is the first pass and runs the handler. Status 1 ends the frame. Status 2 means
        // that guest state was restored inside the handler, so the loop arms setjmp again and
        // dispatches at the restored pc.
        const int status = setjmp(exception_jmpbuf);
        if (status == 0) {
            psx_dispatch(ctx, target);
            break;
        }
        // The long jump skipped the code that would have unwound these depths, so they are set
        // back by hand.
        mod_runtime_function_entry_context_restore(&f.mod_ctx);
        s_snapshot_host_call_depth = f.host_call_depth;
        g_psx_dispatch_depth = 0;
        if (status != 2)
            break;
        restores = restores + 1;
        target = ctx->pc;
    }

    // Undone in full before returning, so that an outer frame finds its own jump buffer, owner
    // fiber and pending jump again.
    std::memcpy(exception_jmpbuf, f.outer, sizeof(jmp_buf));
    g_exception_owner_fiber = f.owner;
    g_pending_exception_longjmp = f.pending;
    g_dirty_interp_active = f.interp_active;
    g_exec_phase = f.exec_phase;
    g_psx_dispatch_depth = f.dispatch_depth;
    if (f.cleared_safe_pc)
        g_dirty_safe_resume_pc = f.safe_pc;
    return restores;
}

// Takes one interrupt from entry to exit. It sets Cause, SR and EPC as the CPU does, runs the
// handler through run_exception_frame, then decides whether the entry registers return, sets the
// cooldown and, for the outermost frame, handles a thread change.
static void deliver(CPUState *ctx, uint32_t pend)
{
    const uint32_t candidate = latched_resume_pc();
    set_gate(0x100);
    event_ring_record_aux(1, 0, candidate);
    ++g_irq_deliver_count;
    if (pend & 1u)
        ++g_vblank_deliver_count;
    if (pend & 4u)
        ++g_cdrom_deliver_count;
    PsxIrqCtxEntry *diag = irqctx_open(ctx, pend, candidate);
    ls_note_exception_entry();

    const int prev = in_exception;
    const uint32_t istat_entry = i_stat;
    const uint64_t cycle_entry = psx_get_cycle_count();
    // Must come before in_exception is set: it books the inline exits taken so far and withdraws
    // the credit, so the handler's own checks take the full path.
    quick_settle();
    in_exception = 1;
    ++exception_nest_depth;
    ++exception_entries_total;

    // Clears the exception code field, because code 0 stands for an interrupt. The pending bits in
    // Cause are kept.
    ctx->cop0[PSX_COP0_CAUSE] &= ~0x7Cu;
    psx_irq_refresh_cause_ip2();
    g_rfe_escape_pending = 0;
    const uint32_t sr_entry = ctx->cop0[PSX_COP0_SR];
    ctx->cop0[PSX_COP0_SR] = sr_push(sr_entry);

    int stop = 0;
    const uint32_t epc = choose_epc(ctx, &stop);
    ctx->cop0[PSX_COP0_EPC] = epc;
    g_exception_real_epc = epc;
    // Reason 3 records that no usable resume address was found and EPC holds the stop address.
    g_exc_escape_reason = stop ? 3 : 0;

    uint32_t regs[32];
    // Copied before find_handler, which may overwrite one register.
    std::memcpy(regs, ctx->gpr, sizeof regs);
    const uint32_t hi = ctx->hi, lo = ctx->lo;
    const uint32_t tcb_before = read_current_tcb(ctx);
    const uint32_t handler = find_handler(ctx);

    const uint32_t restores = run_exception_frame(ctx, handler);

    // ---- Exception exit ----
    const uint32_t tcb_after = read_current_tcb(ctx);
    const uint32_t e = g_exception_real_epc;
    const int reason = g_exc_escape_reason;
    const int f_stop = e == PSX_STOP_ADDRESS;
    // Compares physical addresses, so 0x80012340 and 0x00012340 count as the same return point.
    const int returned = ((ctx->pc ^ e) & 0x1FFFFFFFu) == 0;
    const int same = tcb_before != 0 && tcb_before == tcb_after;
    const int r_escape = reason == 1 || reason == 2;
    int restore = 0, fix = 0;
    // Without a usable resume pc the entry registers come back in any case. psx_rfe_escape_check
    // can turn reason 3 into 1; with the same thread current, that case also needs its pc
    // repaired.
    if (reason == 3) {
        restore = 1;
    } else if (f_stop && same && r_escape) {
        fix = 1;
        restore = 1;
    } else {
        // Mode 1 restores when the handler came back to the interrupted address, mode 2 also wants
        // the same thread, and mode 3 wants an RFE escape on the same thread. In mode 0 the guest
        // handler's own register values stand.
        switch (same_thread_restore_mode()) {
        case 0: break;
        case 1: restore = returned; break;
        case 2: restore = returned && same; break;
        default: restore = r_escape && same; break;
        }
    }
    // The stop address can't be executed. A top-level resume continues at the latched pc instead;
    // elsewhere pc becomes 0.
    if (fix) {
        if (psx_scheduler_top_level_resume_active()) {
            if (s_compiled_interrupt_resume_pc)
                ctx->pc = s_compiled_interrupt_resume_pc;
            else if (g_irq_last_check_pc)
                ctx->pc = g_irq_last_check_pc;
        } else {
            ctx->pc = 0;
        }
    }

    const uint64_t now = psx_get_cycle_count();
    if (diag && g_irqctx_ring) {
        diag->epc = e;
        diag->exit_pc = ctx->pc;
        diag->exit_reason = (uint32_t)reason;
        diag->restored = (returned || fix) ? 1u : 0u;
        diag->same_thread = restore ? 1u : 0u;
        diag->v0_exit = ctx->gpr[2];
        diag->v1_exit = ctx->gpr[3];
        diag->ra_exit = ctx->gpr[31];
        diag->restores = restores;
        diag->cycle_exit = now;
    }
    ++g_exc_exits_total;
    // Yields 0 instead of wrapping if the cycle count is lower at exit than at entry.
    const uint64_t spent = now > cycle_entry ? now - cycle_entry : 0;
    g_exc_cycles_total += spent;
    int any_line = 0;
    // With several lines pending, each one is charged the full time, so the per-source sums can
    // exceed the total.
    for (int n = 0; n <= 10; ++n)
        if (pend & (1u << n)) {
            ++g_exc_src_deliveries[n];
            g_exc_src_cycles[n] += spent;
            any_line = 1;
        }
    if (!any_line) {
        ++g_exc_src_deliveries[11];
        g_exc_src_cycles[11] += spent;
    }

    if (restore) {
        std::memcpy(ctx->gpr, regs, sizeof regs);
        ctx->hi = hi;
        ctx->lo = lo;
    }
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    // If the handler executed its RFE, interrupts are enabled again and SR is left alone. If they
    // are still off, the push made at entry is undone here; popping in both cases would lose a
    // level.
    if (!(ctx->cop0[PSX_COP0_SR] & kSrIEc))
        ctx->cop0[PSX_COP0_SR] = sr_pop(ctx->cop0[PSX_COP0_SR]);
    in_exception = prev;
    if (exception_nest_depth > 0)
        --exception_nest_depth;

    // Lines that were pending at entry and that the handler has cleared.
    const uint32_t acked = istat_entry & ~i_stat;
    if (pend && i_stat == istat_entry)
        post_exception_cooldown_until = now + 0x2000;
    else if ((acked | pend) & 0x80u)
        post_exception_cooldown_until = 0;
    else
        post_exception_cooldown_until = now + 0x80;

    // Balances the raise at the top of check_point_slow, which returns without reaching its own
    // lowering after a delivery. It precedes the thread switch because that may jump away.
    ls_suppress_lower();
    if (!prev)
        thread_switch_after_exception(ctx, tcb_before, tcb_after, regs, hi, lo, sr_entry);
}

// ---- The check point --------------------------------------------------------------------------------------

// Everything past the quick exits: the general and IRQ paths, evaluation,
// gates and delivery. Kept out of line so that the quick exits stay small.
static __attribute__((noinline)) void check_point_slow(CPUState *ctx, bool irq_path)
{
    // Comes first because the polls, the idle note and the deferred switch below work with the
    // latched pc.
    latch_check_point();
    ++g_ls_suppress_record;
    ++total_checks;
    // The IRQ path already has a line pending, so it skips VBLANK service and switch completion
    // and goes on to evaluation.
    if (irq_path) {
        if ((total_checks & 0x3FFFu) == 0)
            full_poll_set(ctx, g_irq_last_check_pc);
    } else {
        // General path.
        if ((total_checks & 0x3FFFu) == 0) {
            debug_server_poll();
            freeze_heartbeat_publish();
        }
        note_sio_progress();
        if (!in_exception)
            vblank_service();
        // Tested after VBLANK service, which may just have raised a line; the guest counts as idle
        // only if nothing is pending.
        if (!(i_stat & i_mask))
            psx_idle_note_check(ctx, g_irq_last_check_pc);
        if (!in_exception) {
            const uint32_t pc = g_irq_last_check_pc;
            savestate_poll(ctx, pc);
            psx_netplay_poll_snap(ctx, pc);
            psx_selfcheck_poll(ctx, pc);
            psx_rewind_poll(ctx, pc);
            // Placed after the polls, so they still see the old thread's context. A completed
            // switch doesn't return here.
            if (deferred_switch_completion(ctx))
                goto out;
            ++dispatch_count;
        }
        if (i_stat != s_last_istat) {
            s_last_istat = i_stat;
            event_ring_record(4, 0);
        }
    }

    // Evaluation.
    ++s_irq_path_eval;
    {
        const uint32_t sr = ctx->cop0[PSX_COP0_SR];
        const uint32_t pend = i_stat & i_mask;
        // Cause bits 8 and 9 are the software interrupts; each needs its matching mask bit in SR.
        const uint32_t soft = ctx->cop0[PSX_COP0_CAUSE] & sr & 0x300u;
        if (!pend && !soft) {
            set_gate(0);
            goto out;
        }
        // Only the first reason that applies is counted. When none does, at depth 1 with
        // interrupts enabled by the handler, a nested delivery may go ahead.
        if (in_exception) {
            uint64_t *why = nullptr;
            if (exception_nest_depth > 1)
                why = &g_nestgate_depth;
            else if (g_rfe_escape_pending)
                why = &g_nestgate_rfepend;
            else if (g_exc_escape_reason)
                why = &g_nestgate_escreason;
            else if (!(sr & kSrIEc))
                why = &g_nestgate_iec;
            if (why) {
                ++*why;
                ++exception_reentry_blocks;
                set_gate(0x201);
                goto out;
            }
        }
        // An expired cooldown is set to 0, so later checks skip reading the cycle count.
        if (post_exception_cooldown_until) {
            if (psx_get_cycle_count() < post_exception_cooldown_until) {
                set_gate(0x202);
                goto out;
            }
            post_exception_cooldown_until = 0;
        }
        if (!(sr & kSrIEc)) {
            set_gate(0x203);
            goto out;
        }
        // Hardware lines share one mask bit in SR, while soft has already been masked above.
        if (!((pend && (sr & kSrIM2)) || soft)) {
            set_gate(0x204);
            goto out;
        }
        deliver(ctx, pend);
        return;
    }

out:
    ls_suppress_lower();
}

static inline __attribute__((always_inline)) void check_point(CPUState *ctx)
{
    // With guest time frozen, nothing is booked, counted or delivered.
    if (g_psx_guest_time_frozen)
        return;
    // Booking can raise interrupts, so it has to happen before i_stat is read below.
    commit_pending_cycles();
    ++s_irq_path_entry;
    // A VBlank present deferred by netplay runs at a check point.
    gpu_vblank_flush_present();

    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    const uint32_t pend = i_stat & i_mask;

    if (in_exception) {
        // With interrupts disabled inside a handler nothing can be delivered, so the visit ends
        // without a maintenance tick.
        if (sr & kSrIEc) {
            check_point_slow(ctx, false);
            return;
        }
    } else if (!s_defer_switch_pending && pend && (sr & 0x401u) != 0x401u) {
        // A line is pending but SR blocks it. The visit still counts as a maintenance tick, so the
        // polls keep running through long stretches with interrupts off.
        ++s_irq_path_fast_sr;
        maintenance_tick(ctx);
    } else if (!pend && !(ctx->cop0[PSX_COP0_CAUSE] & sr & 0x300u) && !s_defer_switch_pending) {
        if (__builtin_expect(g_idle_skip_enabled != 0, 0) &&
            (g_idle_skip_enabled < 0 ? psx_idle_skip_is_enabled() : g_idle_skip_enabled)) {
            latch_check_point();
            psx_idle_note_check(ctx, g_irq_last_check_pc);
            // Noting the idle visit can raise a line, so the test is repeated before this counts
            // as a quick exit.
            if (i_stat & i_mask) {
                check_point_slow(ctx, true);
                return;
            }
        }
        ++s_irq_path_fast_none;
        maintenance_tick(ctx);
    } else {
        check_point_slow(ctx, pend && !s_defer_switch_pending);
        return;
    }
    ls_suppress_lower();
}

void psx_check_interrupts(CPUState *ctx)
{
    // The counters must be exact before the check uses them, and new credit is granted only after
    // it, when its effect on the pending state is known.
    quick_settle();
    check_point(ctx);
    quick_grant();
}

void psx_check_interrupts_at_full(CPUState *ctx, uint32_t resume_pc)
{
    quick_settle();
    // The caller's latch is put back afterwards, so resume_pc applies to this one check. If the
    // check jumps to another thread, this restore doesn't run.
    const uint32_t saved = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = resume_pc;
    check_point(ctx);
    s_compiled_interrupt_resume_pc = saved;
    quick_grant();
}

int psx_check_interrupts_idle_quick(CPUState *ctx, uint32_t resume_pc)
{
    // The inline test of psx_check_interrupts_quick without its idle term:
    // the full check point would find nothing pending and take its
    // nothing-pending branch, which latches the check point and notes the
    // visit before counting the exit.
    const uint32_t busy = (i_stat & i_mask) | (ctx->cop0[PSX_COP0_CAUSE] & ctx->cop0[PSX_COP0_SR] & 0x300u) |
                          g_psx_cyc_batch | (uint32_t)g_psx_guest_time_frozen | (uint32_t)g_ls_suppress_record;
    // Credit left, no line pending and no unbooked cycles are all required. Returning 0 tells the
    // caller to make the full check.
    if (g_irq_quick_credit == 0 || busy != 0 || g_psx_cyc_local_acc != nullptr)
        return 0;
    // The latch is swapped briefly so that latched_resume_pc applies the same precedence as the
    // full check would.
    const uint32_t saved = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = resume_pc;
    const uint32_t pc = latched_resume_pc();
    s_compiled_interrupt_resume_pc = saved;
    if (!psx_idle_note_visit_quick(ctx, pc))
        return 0;
    g_irq_last_check_pc = pc;
    g_irq_last_check_cycle = psx_get_cycle_count();
    // Spending one credit is the whole record of this visit; quick_settle turns it into counter
    // increments later.
    --g_irq_quick_credit;
    return 1;
}

void psx_check_interrupts_dispatch_entry(CPUState *ctx, uint32_t pc)
{
    // The same pc at the same cycle has already been checked, so a dispatch entry doesn't repeat
    // it.
    if (psx_interrupts_checked_at_current_cycle(pc))
        return;
    psx_check_interrupts_at(ctx, pc);
}

int psx_interrupt_delivery_needed(CPUState *ctx)
{
    if (g_psx_guest_time_frozen)
        return 0;
    // A pending switch needs a check point even with no line raised, so it is tested before the
    // lines.
    if (s_defer_switch_pending) {
        ++s_need_defer;
        return 1;
    }
    if (!(i_stat & i_mask)) {
        ++s_skip_none;
        return 0;
    }
    if ((ctx->cop0[PSX_COP0_SR] & 0x401u) != 0x401u) {
        ++s_skip_sr;
        return 0;
    }
    if (post_exception_cooldown_until && psx_get_cycle_count() < post_exception_cooldown_until) {
        ++s_skip_cooldown;
        return 0;
    }
    // Uses the nesting reasons of check_point_slow, so a caller isn't sent to a check that would
    // refuse delivery. The enable bit was already tested above.
    if (in_exception && (exception_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) {
        ++s_skip_nested;
        return 0;
    }
    ++s_need_irq;
    return 1;
}

void psx_irq_arm_compiled_resume_pc(uint32_t pc)
{
    // A zero or misaligned pc is ignored and the earlier latch stays.
    if (pc && !(pc & 3u)) {
        s_compiled_interrupt_resume_pc = pc;
        g_irq_last_check_pc = pc;
    }
}

void psx_irq_clear_resume_latches()
{
    s_compiled_interrupt_resume_pc = 0;
    g_irq_last_check_pc = 0;
    g_irq_last_check_cycle = ~0ull;
}

// ---- Leaving frames ------------------------------------------------------------------------------------------

int psx_rfe_mark_escape()
{
    if (!in_exception)
        return 0;
    g_rfe_escape_pending = 1;
    // Reason 3 is kept, because the exit still has to know that EPC was the stop address.
    if (g_exc_escape_reason != 3)
        g_exc_escape_reason = 1;
    return in_exception;
}

[[noreturn]] static void deferred_exception_longjmp(int status)
{
    overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
    PlatformFiber *cur = psx_fiber_current();
    // A long jump can't cross to another fiber's stack, so the status is stored and the owner
    // resumed. This fiber must not run again afterwards, hence the trap.
    if (g_exception_owner_fiber && cur != g_exception_owner_fiber) {
        // A guest thread on its own fiber reached the exit: the fiber that
        // opened the frame performs the jump on its own stack.
        g_pending_exception_longjmp = status;
        psx_fiber_switch(g_exception_owner_fiber);
        trap_crash("exception frame exit: a fiber was resumed after handing its frame exit over");
    }
    longjmp(exception_jmpbuf, status);
}

void psx_rfe_escape_check(CPUState *ctx)
{
    // Jumps only on the fiber that opened the frame, and not while pc is still the stop address.
    if (!g_rfe_escape_pending || !in_exception || ctx->pc == PSX_STOP_ADDRESS ||
        psx_fiber_current() != g_exception_owner_fiber)
        return;
    g_rfe_escape_pending = 0;
    // With reason 1 the exit in deliver goes through its checks for the same thread and a repaired
    // pc, instead of restoring unconditionally.
    if (g_exc_escape_reason == 3)
        g_exc_escape_reason = 1;
    overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
    longjmp(exception_jmpbuf, 1);
}

void psx_exception_longjmp()
{
    if (exception_nest_depth <= 0)
        trap_crash("exception frame exit with no exception frame open");
    debug_server_log_restore_event();
    deferred_exception_longjmp(1);
}

int psx_restore_state_escape()
{
    // Returns only when no exception is open, and the caller then continues normally. Otherwise
    // status 2 makes run_exception_frame dispatch again at the restored pc.
    if (!in_exception)
        return 0;
    if (exception_nest_depth <= 0)
        trap_crash("exception state restore with no exception frame open");
    debug_server_log_restore_event();
    deferred_exception_longjmp(2);
}

// ---- Getters ------------------------------------------------------------------------------------------------

uint32_t psx_compiled_irq_resume_pc() { return s_compiled_interrupt_resume_pc; }
uint32_t psx_last_irq_check_pc() { return g_irq_last_check_pc; }
uint64_t psx_last_irq_check_cycle() { return g_irq_last_check_cycle; }
int psx_get_in_exception() { return in_exception; }
uint64_t psx_exception_setjmp_epoch() { return g_exc_setjmp_epoch; }
uint64_t psx_interrupt_total_checks() { return total_checks; }
uint32_t psx_interrupt_fast_maintenance()
{
    // Books the inline exits first so that the value is current, then grants credit again.
    quick_settle();
    quick_grant();
    return s_fast_maintenance;
}
uint16_t psx_interrupt_last_gate() { return s_last; }
uint64_t psx_interrupt_cooldown_until() { return post_exception_cooldown_until; }
uint64_t psx_exception_entries_total() { return exception_entries_total; }
uint64_t psx_exception_reentry_blocks() { return exception_reentry_blocks; }

// ---- Start-up and restore ------------------------------------------------------------------------------------

static void reset_transient()
{
    // Settled before the counters are cleared; credit left from before the reset would otherwise
    // be booked into the new counts.
    quick_settle();
    in_exception = 0;
    exception_nest_depth = 0;
    total_checks = 0;
    dispatch_count = 0;
    post_exception_cooldown_until = 0;
    s_defer_switch_pending = 0;
    s_defer_switch_from = 0;
    s_defer_switch_target = 0;
    s_compiled_interrupt_resume_pc = 0;
    g_irq_last_check_pc = 0;
    g_irq_last_check_cycle = ~0ull;
    g_exception_real_epc = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
    s_fast_maintenance = 0;
    g_dirty_safe_resume_pc = 0;
    // Takes the present sequence number as already seen and starts the progress clock now, so a
    // card transfer in flight gets a full hold.
    last_sio_seq_seen = (int)sio_get_seq();
    last_sio_progress_cycle = psx_get_cycle_count();
}

void interrupts_init()
{
    i_stat = 0;
    i_mask = 0;
    psx_irq_refresh_cause_ip2();
    cycles_since_vblank = 0;
    exception_entries_total = 0;
    exception_reentry_blocks = 0;
    g_vblank_raise_count = 0;
    g_psx_dispatch_depth = 0;
    reset_transient();
    // The check-path counters count from boot, as the check total does.
    s_irq_path_entry = s_irq_path_fast_sr = s_irq_path_fast_none = s_irq_path_eval = 0;
}

void interrupts_reset_env_cache()
{
    // Back to the unread markers, so the next use of each switch reads the environment again.
    s_exc_clear_resume_latch = -1;
    s_same_thread_restore = -2;
    s_defer_switch_env = -1;
    s_spu_sample_events_env = -1;
}

void interrupts_resync_after_restore()
{
    // i_stat, i_mask and the VBLANK count are left alone, because they belong to the restored
    // state; transient host-side state is cleared.
    reset_transient();
    g_ls_suppress_record = 0;
    gpu_vblank_clear_deferred_present();
}

// ---- Snapshot safety and host-call depth ----------------------------------------------------------------

int psx_irq_resume_context_snapshot_safe_at(uint32_t pc)
{
    // A snapshot can't capture host frames, so an active mod function or host call rules it out.
    if (psx_mod_function_entry_active() || s_snapshot_host_call_depth != 0)
        return 0;
    const uint32_t site = g_cosim_dirty_pump_site;
    if (site == 0)
        return 1;
    // Inside a pump site the snapshot also needs a shallow dispatch depth, no open exception or
    // call unit, and a pc that matches the resume pc physically.
    if (g_psx_dispatch_depth > 1 || pc == 0 || in_exception || g_call_unit_depth || (pc & 3u) ||
        g_dirty_safe_resume_pc == 0 || ((pc ^ g_dirty_safe_resume_pc) & 0x1FFFFFFFu))
        return 0;
    return (site >= 1 && site <= 4) || site == 6;
}

int psx_irq_resume_context_snapshot_safe() { return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc); }
uint32_t psx_irq_resume_context_snapshot_pc() { return g_dirty_safe_resume_pc; }
uint32_t psx_irq_resume_context_snapshot_site() { return g_cosim_dirty_pump_site; }

void psx_snapshot_host_call_begin() { ++s_snapshot_host_call_depth; }
int psx_snapshot_host_call_end()
{
    // An extra end call stays at 0 instead of going negative, which would make later snapshots
    // look blocked.
    if (s_snapshot_host_call_depth > 0)
        --s_snapshot_host_call_depth;
    return s_snapshot_host_call_depth;
}
void psx_snapshot_host_call_reset() { s_snapshot_host_call_depth = 0; }
int psx_snapshot_host_call_depth() { return s_snapshot_host_call_depth; }
void psx_snapshot_host_call_restore(int depth) { s_snapshot_host_call_depth = depth; }

// ---- Diagnostics -----------------------------------------------------------------------------------------

void psx_get_freeze_diag(uint64_t *checks, int *dispatches, int *in_exc, int *cooldown_left, uint64_t *entries,
                         uint64_t *reentry_blocks)
{
    if (checks) *checks = total_checks;
    if (dispatches) *dispatches = dispatch_count;
    if (in_exc) *in_exc = in_exception;
    if (cooldown_left) {
        const uint64_t until = post_exception_cooldown_until;
        const uint64_t now = psx_get_cycle_count();
        *cooldown_left = (until && until > now) ? (int)(until - now) : 0;
    }
    if (entries) *entries = exception_entries_total;
    if (reentry_blocks) *reentry_blocks = exception_reentry_blocks;
}

void psx_interrupt_delivery_diag(uint64_t *need_defer, uint64_t *need_irq, uint64_t *skip_none, uint64_t *skip_sr,
                                 uint64_t *skip_cooldown, uint64_t *skip_nested)
{
    if (need_defer) *need_defer = s_need_defer;
    if (need_irq) *need_irq = s_need_irq;
    if (skip_none) *skip_none = s_skip_none;
    if (skip_sr) *skip_sr = s_skip_sr;
    if (skip_cooldown) *skip_cooldown = s_skip_cooldown;
    if (skip_nested) *skip_nested = s_skip_nested;
}

void psx_interrupt_check_path_diag(uint64_t *entry, uint64_t *fast_sr, uint64_t *fast_none, uint64_t *checks,
                                   uint64_t *eval, uint64_t *delivered)
{
    quick_settle();
    quick_grant();
    if (entry) *entry = s_irq_path_entry;
    if (fast_sr) *fast_sr = s_irq_path_fast_sr;
    if (fast_none) *fast_none = s_irq_path_fast_none;
    if (checks) *checks = total_checks;
    if (eval) *eval = s_irq_path_eval;
    if (delivered) *delivered = g_irq_deliver_count;
}

void interrupts_log_last_vblank_irqctx(const char *label)
{
    if (!g_irqctx_ring || g_irqctx_seq == 0)
        return;
    const uint64_t span = g_irqctx_seq < PSX_IRQCTX_RING_SIZE ? g_irqctx_seq : PSX_IRQCTX_RING_SIZE;
    for (uint64_t k = 0; k < span; ++k) {
        // Walks from the newest entry backwards: with five entries recorded it visits 4, 3, 2, 1,
        // 0. The span limit keeps it off unused slots and stops it after one lap.
        const PsxIrqCtxEntry &e = g_irqctx_ring[(g_irqctx_seq - 1 - k) % PSX_IRQCTX_RING_SIZE];
        if (!e.vblank_line)
            continue;
        std::fprintf(stderr,
                     "korvantel: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     label ? label : "?", (unsigned long long)e.seq, (unsigned long long)e.cycle_entry, e.restored,
                     e.same_thread, e.exit_reason, e.exit_pc, e.epc, e.v0_exit, e.v0_entry, e.v1_exit, e.v1_entry);
        break;
    }
    std::fflush(stderr);
}

uint64_t interrupts_cosim_hash(uint64_t seed)
{
    uint64_t h = seed;
    // FNV-style fold, lowest byte first by shifting, so the result doesn't depend on host byte
    // order. The order and width of the calls below are part of the hash, and two runs can be
    // compared only if both use the same.
    auto fold = [&h](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            h = (h ^ ((v >> (8 * i)) & 0xFFu)) * 0x100000001B3ull;
    };
    fold(cycles_since_vblank, 4);
    fold(last_sio_progress_cycle, 8);
    fold((uint32_t)in_exception & 0xFFu, 1);
    return h;
}

void interrupts_cosim_dump(uint32_t *since_vblank, int *in_exc)
{
    if (since_vblank) *since_vblank = cycles_since_vblank;
    if (in_exc) *in_exc = in_exception;
}
