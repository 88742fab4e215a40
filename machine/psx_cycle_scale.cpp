// Guest cycle scale, idle skip and time windows over the guest clock.
#include "machine/psx_cycle_scale.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/dma.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/mmio.h"
#include "runtime/psx_cpu_state.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_runtime_deps.h"
#include "machine/sio.h"
#include "machine/timers.h"
#include "disc/cdrom.h"

// ---- Cycle scale ----------------------------------------------------------------

namespace {
// One condition on guest RAM: it holds when the word read at addr, masked, equals value. The scale
// applies only while all the listed conditions hold.
struct RamGate {
    uint32_t addr;  // physical
    uint32_t size;  // 1, 2 or 4
    uint32_t mask;
    uint32_t value;  // already masked
};
}  // namespace

// The requested divisor, kept within 1..64. The live value next to it is the one in force and
// drops to 1 while a gate is closed.
static uint32_t s_psx_gcs_cfg = 1;
static uint32_t s_psx_gcs_live = 1;
static int32_t s_psx_gcs_gated = 0;
static int32_t s_psx_gcs_open = 0;
static RamGate s_psx_gcs_ram[8];
static uint32_t s_psx_gcs_ram_n = 0;
static int32_t s_psx_gcs_ram_open = 0;
static PsxGcsRamReader s_psx_gcs_ram_read = nullptr;

// Resets the reciprocal and fraction even when the live scale is already 1, a case in which
// gcs_apply() returns early and would leave them alone.
static void force_scale_one()
{
    s_psx_gcs_live = 1;
    g_psx_gcs_recip_q16 = 0x10000u;
    g_psx_gcs_frac = 0;
    psx_cyc_plain_sync();
}

static void gcs_apply()
{
    // A gate kind that is not in use does not count; if both are in use, both must be open.
    const bool closed = (s_psx_gcs_gated && !s_psx_gcs_open) || (s_psx_gcs_ram_n > 0 && !s_psx_gcs_ram_open);
    const uint32_t target = closed ? 1u : s_psx_gcs_cfg;
    // Leaving early keeps the carried fraction, so a gate call that changes nothing loses no
    // partial cycles.
    if (target == s_psx_gcs_live)
        return;
    s_psx_gcs_live = target;
    if (target <= 1) {
        g_psx_gcs_recip_q16 = 0x10000u;
    } else {
        // Half the divisor is added to round to nearest: a scale of 6 gives 10923, where plain
        // division would give 10922.
        const uint32_t m = target < 64 ? target : 64;
        g_psx_gcs_recip_q16 = (0x10000u + m / 2) / m;
    }
    g_psx_gcs_frac = 0;
    psx_cyc_plain_sync();
}

void psx_guest_cycle_scale_set(uint32_t d)
{
    s_psx_gcs_cfg = d == 0 ? 1u : (d > 64 ? 64u : d);
    gcs_apply();
}

void psx_guest_cycle_scale_set_gated(int flag)
{
    s_psx_gcs_gated = flag != 0;
    gcs_apply();
}

int psx_mod_set_guest_cycle_scale_gate(int open)
{
    s_psx_gcs_open = open != 0;
    gcs_apply();
    return 1;
}

void psx_guest_cycle_scale_gate_open(int open)
{
    s_psx_gcs_open = open != 0;
    gcs_apply();
}

void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader) { s_psx_gcs_ram_read = reader; }

int psx_guest_cycle_scale_ram_gate_add(uint32_t addr, uint32_t size, uint32_t mask, uint32_t value)
{
    // Dropping the top three bits folds the KUSEG, KSEG0 and KSEG1 views into one physical
    // address. The test of bits 23 to 28 below then limits gates to the first 8 MB, which keeps
    // out the scratchpad and I/O ports.
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (s_psx_gcs_ram_n >= 8 || (size != 1 && size != 2 && size != 4) || phys % size != 0 ||
        (addr & 0x1F800000u) != 0)
        return 0;
    if (size == 1)
        mask &= 0xFFu;
    else if (size == 2)
        mask &= 0xFFFFu;
    // The expected value is masked like the read will be; otherwise a bit outside the mask could
    // keep the gate shut for good.
    s_psx_gcs_ram[s_psx_gcs_ram_n++] = {phys, size, mask, value & mask};
    // The new condition has not been sampled yet, so the whole set counts as closed and the scale
    // falls to 1 at once, until psx_guest_cycle_scale_vblank() finds every condition met.
    s_psx_gcs_ram_open = 0;
    if (s_psx_gcs_live != 1 || g_psx_gcs_recip_q16 != 0x10000u)
        force_scale_one();
    return 1;
}

void psx_guest_cycle_scale_ram_gate_clear()
{
    // With no conditions left the RAM gate drops out of the decision, and the configured scale
    // returns if the mod gate allows it.
    s_psx_gcs_ram_n = 0;
    s_psx_gcs_ram_open = 0;
    gcs_apply();
}

void psx_guest_cycle_scale_vblank()
{
    // Without a reader the state stays as it was, so freshly added gates remain closed.
    if (s_psx_gcs_ram_n == 0 || !s_psx_gcs_ram_read)
        return;
    int open = 1;
    for (uint32_t i = 0; i < s_psx_gcs_ram_n; ++i) {
        const RamGate &g = s_psx_gcs_ram[i];
        if ((s_psx_gcs_ram_read(g.addr, g.size) & g.mask) != g.value) {
            open = 0;
            break;
        }
    }
    if (open != s_psx_gcs_ram_open) {
        s_psx_gcs_ram_open = open;
        gcs_apply();
    }
}

void psx_guest_cycle_scale_snapshot(PsxCycleScaleSnapshot *rec)
{
    if (!rec)
        return;
    // The configured scale and the list of RAM conditions are not recorded; a restore works with
    // whichever are set at that time.
    rec->fraction = g_psx_gcs_frac;
    rec->mod_gate_open = (uint32_t)s_psx_gcs_open;
    rec->ram_gates_open = (uint32_t)s_psx_gcs_ram_open;
}

// Gates from a record, then the fraction when a scale is in force.
static void gcs_restore_fields(uint32_t fraction, uint32_t mod_gate, uint32_t ram_gates)
{
    s_psx_gcs_open = mod_gate != 0;
    s_psx_gcs_ram_open = ram_gates != 0;
    gcs_apply();
    // This has to follow gcs_apply(), which zeroes the fraction when the live scale changes. At
    // scale 1 there is no fraction to carry.
    g_psx_gcs_frac = s_psx_gcs_live != 1 ? (fraction & 0xFFFFu) : 0;
}

void psx_guest_cycle_scale_restore(const PsxCycleScaleSnapshot *rec)
{
    if (rec)
        gcs_restore_fields(rec->fraction, rec->mod_gate_open, rec->ram_gates_open);
}

uint32_t psx_guest_cycle_scale_config() { return s_psx_gcs_cfg; }
uint32_t psx_guest_cycle_scale() { return s_psx_gcs_live; }
uint32_t psx_mod_guest_cycle_scale() { return s_psx_gcs_live; }

int psx_guest_cycle_scale_log_line(char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    buf[0] = 0;
    // The configured scale decides, not the live one, so a scale held back by a gate is still
    // reported.
    if (s_psx_gcs_cfg == 1)
        return 0;
    const int n = std::snprintf(buf, (size_t)size,
                                "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                                "VBlank/timers/CD/SPU/DMA unchanged)\n",
                                s_psx_gcs_cfg, s_psx_gcs_gated ? ", mod gate" : "",
                                s_psx_gcs_ram_n ? ", RAM gate" : "", s_psx_gcs_cfg);
    // snprintf returns the length it wanted to write; on truncation the count is cut to the
    // characters actually stored.
    return n < 0 ? 0 : (n < size ? n : size - 1);
}

// ---- Idle skip ----------------------------------------------------------------------

int g_idle_skip_enabled = -1;
int g_idle_note_suppress = 0;
uint64_t g_idle_skip_cycles = 0;
uint64_t g_idle_skip_count = 0;
uint32_t g_idle_skip_last_pc = 0;
uint32_t g_idle_skip_last_quantum = 0;

static uint32_t s_idle_pc = 0;
static int32_t s_idle_have_snap = 0;
static uint32_t s_idle_gpr[32];
static uint32_t s_idle_hi = 0;
static uint32_t s_idle_lo = 0;
static uint64_t s_idle_last_cycle = 0;
static uint32_t s_idle_last_frac = 0;  // the scale's carried fraction at the last note
static uint64_t s_idle_last_stores = 0;
static uint64_t s_idle_last_mmio = 0;
// Whole cycles per iteration, rounded up and used for the statistics; the skip itself is computed
// from the 16.16 value below.
static uint32_t s_idle_quantum = 0;
static uint64_t s_idle_quantum_q16 = 0;
static uint32_t s_idle_streak = 0;
// -2: no repeating pattern, -1: no register changes, otherwise the index of the one register that
// counts down.
static int32_t s_idle_progress_reg = -2;
static int32_t s_idle_progress_delta = 0;

int psx_idle_skip_is_enabled()
{
    // Tested on every call and not cached, so skipping pauses during netplay or a self-check and
    // can resume afterwards. The environment is read only once, and only a value starting with '1'
    // enables skipping.
    if (psx_netplay_active() || psx_selfcheck_enabled())
        return 0;
    if (g_idle_skip_enabled < 0) {
        const char *v = std::getenv("PSX_IDLE_SKIP");
        g_idle_skip_enabled = (v && v[0] == '1') ? 1 : 0;
    }
    return g_idle_skip_enabled;
}

void psx_idle_reset()
{
    s_idle_pc = 0;
    s_idle_streak = 0;
    s_idle_have_snap = 0;
    s_idle_quantum = 0;
    s_idle_quantum_q16 = 0;
    s_idle_progress_reg = -2;
    s_idle_progress_delta = 0;
    s_idle_last_cycle = psx_cycle_count;
    s_idle_last_frac = g_psx_gcs_frac & 0xFFFFu;
}

static inline uint32_t umin32(uint32_t a, uint32_t b) { return a < b ? a : b; }

uint32_t psx_idle_cycles_to_next_observable_event()
{
    const uint32_t mask = i_mask;
    uint32_t j = interrupts_cycles_to_vblank();
    j = umin32(j, timers_cycles_to_irq(mask));
    j = umin32(j, cdrom_cycles_to_irq(mask));
    j = umin32(j, dma_cycles_to_deliverable_irq(mask));
    j = umin32(j, sio_cycles_to_irq(mask));
    // Bit 9 is the SPU interrupt, so its event limits the wait only while the guest has it
    // unmasked. The VBlank distance counts whatever the mask says.
    if (mask & (1u << 9))
        j = umin32(j, psx_spu_sample_event_cycles_to_next());
    return j == 0 ? 1 : j;
}

static void idle_snapshot(const CPUState *ctx, uint64_t now, uint64_t stores, uint64_t mmio)
{
    // Register 0 is hardwired to zero, so it is neither saved here nor compared later.
    std::memcpy(&s_idle_gpr[1], &ctx->gpr[1], 31 * sizeof(uint32_t));
    s_idle_hi = ctx->hi;
    s_idle_lo = ctx->lo;
    s_idle_last_cycle = now;
    s_idle_last_frac = g_psx_gcs_frac & 0xFFFFu;
    s_idle_last_stores = stores;
    s_idle_last_mmio = mmio;
    s_idle_have_snap = 1;
}

static void idle_restart(uint32_t pc, uint64_t now, uint64_t stores, uint64_t mmio)
{
    s_idle_pc = pc;
    s_idle_streak = 0;
    s_idle_quantum = 0;
    s_idle_quantum_q16 = 0;
    s_idle_progress_reg = -2;
    s_idle_progress_delta = 0;
    s_idle_have_snap = 0;
    s_idle_last_cycle = now;
    s_idle_last_frac = g_psx_gcs_frac & 0xFFFFu;
    s_idle_last_stores = stores;
    s_idle_last_mmio = mmio;
}

// Steps 1 to 4 of the note: 1 when the visit ends there.
static inline int idle_note_early(uint32_t pc)
{
    if (g_ls_replay_active || g_idle_note_suppress || !psx_idle_skip_is_enabled())
        return 1;
    // These states drop the tracked loop, whereas the test above leaves it untouched. A later
    // visit then has to start over.
    if (pc == 0 || psx_get_in_exception() || g_precise_mode || g_psx_call_bail || g_ls_mode) {
        s_idle_pc = 0;
        s_idle_streak = 0;
        s_idle_have_snap = 0;
        return 1;
    }
    const uint64_t stores = g_guest_store_count;
    const uint64_t mmio = g_mmio_access_count;
    // A store or an MMIO access since the last visit means that the loop does something visible,
    // so its iterations cannot be left out. Tracking restarts with this visit: the second takes
    // the snapshot, the third can start the streak and the sixth is the first that can skip.
    if (pc != s_idle_pc || stores != s_idle_last_stores || mmio != s_idle_last_mmio) {
        idle_restart(pc, psx_cycle_count, stores, mmio);
        return 1;
    }
    return 0;
}

// Updates the tracking just as the full check does; 0 means that psx_idle_note_check() is still
// needed for this visit.
int psx_idle_note_visit_quick(CPUState *, uint32_t pc) { return idle_note_early(pc); }

// Guest time is compared in 1/65,536 cycles: the count with the fraction
// that the scaled charges carry (always 0 at scale 1). An iteration of a
// loop charges the same instructions every time, so its progress in these
// units is the same every time even where the booked whole cycles are not
// (at scale 4 a 10-cycle loop books 2 and 3 cycles in turn).
static inline uint64_t idle_q16(uint64_t cycles, uint32_t frac) { return (cycles << 16) + (frac & 0xFFFFu); }

void psx_idle_note_check(CPUState *ctx, uint32_t pc)
{
    if (idle_note_early(pc))
        return;
    const uint64_t stores = g_guest_store_count;
    const uint64_t mmio = g_mmio_access_count;
    const uint64_t now = psx_cycle_count;
    if (!s_idle_have_snap) {
        idle_snapshot(ctx, now, stores, mmio);
        s_idle_progress_reg = -2;
        s_idle_progress_delta = 0;
        s_idle_streak = 0;
        s_idle_quantum = 0;
        s_idle_quantum_q16 = 0;
        return;
    }

    // Which registers moved since the last visit (stop at the second).
    int kind = 0, reg = -1;
    for (int r = 1; r < 32; ++r) {
        if (ctx->gpr[r] != s_idle_gpr[r]) {
            if (kind == 0) {
                kind = 1;
                reg = r;
            } else {
                kind = 2;
                break;
            }
        }
    }
    const uint64_t now_q = idle_q16(now, g_psx_gcs_frac);
    const uint64_t last_q = idle_q16(s_idle_last_cycle, s_idle_last_frac);
    const uint64_t dq = now_q > last_q ? now_q - last_q : 0;
    int32_t preg = -2, delta = 0;
    bool repeat = false;
    // HI and LO must be unchanged, and an iteration must take some time but at most 32768 cycles.
    if (ctx->hi == s_idle_hi && ctx->lo == s_idle_lo && dq >= 1 && dq <= (32768ull << 16)) {
        // Two shapes count as idle: no register moved, or a single one fell by exactly 1, such as
        // 500 to 499. A register that counts up does not qualify.
        if (kind == 0) {
            repeat = true;
            preg = -1;
        } else if (kind == 1 && ctx->gpr[reg] == s_idle_gpr[reg] - 1) {
            repeat = true;
            preg = reg;
            delta = -1;
        }
    }
    if (repeat) {
        // Time and shape must both match the previous iteration exactly; a different but still
        // idle iteration starts a new streak at 1.
        if (dq == s_idle_quantum_q16 && preg == s_idle_progress_reg && delta == s_idle_progress_delta) {
            if (s_idle_streak <= 999999)
                ++s_idle_streak;
        } else {
            s_idle_quantum_q16 = dq;
            // A 10-cycle loop at scale 4 takes 2.5 cycles, which is 163840 in 16.16 and becomes 3
            // here.
            s_idle_quantum = (uint32_t)((dq + 0xFFFFu) >> 16);
            s_idle_progress_reg = preg;
            s_idle_progress_delta = delta;
            s_idle_streak = 1;
        }
    } else {
        s_idle_progress_reg = -2;
        s_idle_streak = 0;
        s_idle_quantum = 0;
        s_idle_quantum_q16 = 0;
        s_idle_progress_delta = 0;
    }
    idle_snapshot(ctx, now, stores, mmio);
    if (s_idle_streak <= 3)
        return;

    // Bring the devices to the present first, so that the horizon is
    // measured from now and the skip never passes the event.
    if (!psx_in_device_service && !g_psx_guest_time_frozen)
        psx_devices_mmio_sync();
    const uint32_t j = psx_idle_cycles_to_next_observable_event();
    const uint64_t qq = s_idle_quantum_q16;
    const uint64_t f = g_psx_gcs_frac & 0xFFFFu;
    const uint64_t horizon = (uint64_t)j << 16;
    // One iteration already reaches the event: nothing to skip.
    if (f + qq >= horizon)
        return;
    // Whole iterations needed to pass the event.
    uint64_t k = (horizon - f + qq - 1) / qq;
    // The skip must leave the counter at 1 or more, so that the guest runs the last decrement and
    // the loop exit itself. A counter of 5 allows at most 4 iterations, whatever the horizon.
    if (s_idle_progress_reg >= 0) {
        const uint32_t c = ctx->gpr[s_idle_progress_reg];
        if (c <= 1)
            return;
        if (k > c - 1)
            k = c - 1;
    }
    // With 101 cycles to the event, a 2.5-cycle loop and no carried fraction, k is 41 and the
    // total 102.5 cycles: 102 are booked and the half goes back into the fraction.
    const uint64_t total = f + k * qq;
    const uint64_t skip = total >> 16;
    // A skip above the maximum is dropped as a whole, not shortened.
    if (k == 0 || skip > PSX_IDLE_SKIP_MAX_CYCLES)
        return;
    // The counter falls by the same k that the time was computed from, as if the guest had run
    // those iterations.
    if (s_idle_progress_reg >= 0)
        ctx->gpr[s_idle_progress_reg] -= (uint32_t)k;

    g_idle_skip_cycles += skip;
    g_idle_skip_last_pc = pc;
    ++g_idle_skip_count;
    g_idle_skip_last_quantum = s_idle_quantum;
    g_psx_gcs_frac = (uint32_t)(total & 0xFFFFu);
    psx_book_pending_plus((uint32_t)skip);

    // The pattern itself is kept, so four more matching visits are enough for the next skip. The
    // new snapshot holds the lowered counter; with the old one the next visit would not look like
    // a step of 1.
    s_idle_streak = 0;
    idle_snapshot(ctx, psx_cycle_count, stores, mmio);
}

// ---- Time windows ---------------------------------------------------------------------

static uint64_t s_freeze_start = 0;
// Guest cycles a window may run before psx_cycle_freeze_check() acts; 0 means no limit.
static uint64_t s_freeze_limit = 0;
static void (*s_freeze_overrun)() = nullptr;
static int32_t s_uncharged_active = 0;
// Set when an uncharged window passed its limit and went over to real time; the end call reads and
// clears it.
static int32_t s_uncharged_thawed = 0;

static void save_clock(PsxCycleFreeze *rec)
{
    rec->cycle_count = psx_cycle_count;
    rec->next_service_cycle = psx_next_service_cycle;
    rec->fast_limit = g_psx_cycle_fast_limit;
    rec->batch = g_psx_cyc_batch;
    rec->batch_limit = g_psx_cyc_batch_limit;
    // Only the pointer is borrowed, so the accumulator has to outlive the window:
    // restore_pending() writes acc_value back through it.
    rec->local_acc = g_psx_cyc_local_acc;
    rec->acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    rec->in_device_service = (uint32_t)psx_in_device_service;
    rec->bb_defer = (uint32_t)g_psx_cyc_bb_defer;
    rec->gcs_frac = g_psx_gcs_frac;
    rec->mod_gate_open = (uint32_t)s_psx_gcs_open;
    rec->ram_gates_open = (uint32_t)s_psx_gcs_ram_open;
}

static void freeze_clock(uint64_t limit)
{
    // The clock state is overwritten from here on, so save_clock() must have run first.
    s_freeze_start = psx_cycle_count;
    psx_next_service_cycle = psx_cycle_count + PSX_SCHED_MAX_STEP;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_in_device_service = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_cyc_plain_sync();
    s_freeze_limit = limit;
    g_psx_guest_time_frozen = 1;
    psx_irq_quick_revoke();
    g_psx_cycle_fast_limit = 0;
}

// The pending-cycle state every window end puts back.
static void restore_pending(const PsxCycleFreeze *rec)
{
    g_psx_cyc_batch = rec->batch;
    g_psx_cyc_batch_limit = rec->batch_limit;
    g_psx_cyc_local_acc = rec->local_acc;
    if (rec->local_acc)
        *rec->local_acc = rec->acc_value;
    psx_in_device_service = (int32_t)rec->in_device_service;
    psx_cyc_plain_sync();
    g_psx_cyc_bb_defer = (int32_t)rec->bb_defer;
}

int psx_cycle_freeze_begin(PsxCycleFreeze *rec, uint64_t limit, void (*overrun)())
{
    // Windows do not nest. After a 0 the caller must not call the end function, which clears the
    // frozen flag without checks and would close the window already open.
    if (!rec || g_psx_guest_time_frozen)
        return 0;
    save_clock(rec);
    freeze_clock(limit);
    s_freeze_overrun = overrun;
    g_psx_render_pass_active = 1;
    memory_store_plain_sync();
    return 1;
}

void psx_cycle_freeze_end(const PsxCycleFreeze *rec)
{
    g_psx_guest_time_frozen = 0;
    g_psx_render_pass_active = 0;
    memory_store_plain_sync();
    s_freeze_overrun = nullptr;
    s_freeze_limit = 0;
    // Without a record the window still closes, but the clock stays where the window left it.
    if (!rec)
        return;
    psx_cycle_count = rec->cycle_count;
    psx_next_service_cycle = rec->next_service_cycle;
    g_psx_cycle_fast_limit = rec->fast_limit;
    restore_pending(rec);
    // Gates moved inside the window are put back too, and the fraction is written after them
    // because a change of scale clears it.
    gcs_restore_fields(rec->gcs_frac, rec->mod_gate_open, rec->ram_gates_open);
}

int psx_cycle_uncharged_begin(PsxCycleFreeze *rec, uint64_t limit)
{
    if (!rec || g_psx_guest_time_frozen)
        return 0;
    // Unlike a freeze, this window leaves the render-pass flag alone, and its end does not put the
    // cycle-scale gates back.
    save_clock(rec);
    freeze_clock(limit);
    s_freeze_overrun = nullptr;
    s_uncharged_active = 1;
    s_uncharged_thawed = 0;
    return 1;
}

uint64_t psx_cycle_uncharged_counted()
{
    if (!s_uncharged_active)
        return 0;
    // Cycles still waiting in the batch are not in the count yet, so they are added.
    return psx_cycle_count + g_psx_cyc_batch - s_freeze_start;
}

int psx_cycle_uncharged_end(const PsxCycleFreeze *rec)
{
    const int thawed = s_uncharged_thawed;
    s_uncharged_thawed = 0;
    g_psx_guest_time_frozen = 0;
    s_uncharged_active = 0;
    s_freeze_limit = 0;
    if (!rec)
        return 0;
    // After a thaw the elapsed time is real, so the clock is not rewound and the result is 0. The
    // pending-cycle state is put back in both cases.
    if (!thawed) {
        psx_cycle_count = rec->cycle_count;
        psx_next_service_cycle = rec->next_service_cycle;
        g_psx_cycle_fast_limit = rec->fast_limit;
    }
    restore_pending(rec);
    return thawed ? 0 : 1;
}

void psx_cycle_freeze_check()
{
    g_psx_cycle_fast_limit = 0;
    // Moves the service point ahead of the running count again, so it stays out of reach while the
    // window lasts.
    psx_next_service_cycle = psx_cycle_count + PSX_SCHED_MAX_STEP;
    // Exactly the limit is still allowed: with 1000, a window at 1000 cycles goes on and one at
    // 1001 is over.
    if (s_freeze_limit == 0 || psx_cycle_count - s_freeze_start <= s_freeze_limit)
        return;
    if (s_uncharged_active) {
        // The call ran too long to stay free: the rest runs on real time and
        // the next booking brings the devices over the whole window.
        g_psx_guest_time_frozen = 0;
        s_freeze_limit = 0;
        s_uncharged_thawed = 1;
        psx_next_service_cycle = 0;
        return;
    }
    if (s_freeze_overrun) {
        void (*cb)() = s_freeze_overrun;
        // Cleared before the call, so the callback runs at most once per window even if it leads
        // back here.
        s_freeze_overrun = nullptr;
        cb();
    }
}
