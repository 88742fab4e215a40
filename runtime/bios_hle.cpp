// BIOS high-level emulation: the dispatcher hook, the kernel's event calls
// on its own tables, the one-time shell skip and the kernel-call ring.
//
// Runs inside the dispatcher on the emulation thread. The DeliverEvent
// handler call nests a guest dispatch, which may leave by longjmp, so no
// object with a destructor lives in these frames.
#include "runtime/bios_hle.h"

#include <cstdlib>

#include "runtime/fntrace.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_cpu_state.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_runtime_deps.h"

static int s_call_hle_on = 0;
static int s_boot_skip_on = 0;
// Limits the shell skip to one per configure call; later arrivals at the anchor run the shell
// normally.
static int s_shell_skipped = 0;

static PsxHleRingEntry *s_ring = nullptr;  // allocated on first record
// Number of entries started so far, which is also the sequence number of the next one. Folded
// repeats do not advance it.
static uint64_t s_ring_seq = 0;

enum : uint8_t { kNotAnswered = 0, kAnswered = 1, kBootSkip = 2 };

// ---- Kernel-call ring ----------------------------------------------------------

static uint32_t current_tcb(CPUState *ctx)
{
    const uint32_t pcb = ctx->mem.mem_read32(0xA0000108u);
    if (pcb == 0)
        return 0;
    // Drops the segment bits so the pointer can be checked against the RAM size and read through
    // the uncached mirror: 0x8000E000 becomes 0xE000 and is read at 0xA000E000. A pointer beyond
    // RAM gives 0 instead of a read.
    const uint32_t phys = pcb & 0x1FFFFFFFu;
    if (phys >= g_psx_ram_size)
        return 0;
    return ctx->mem.mem_read32(0xA0000000u | phys);
}

static void hle_record(uint32_t table, uint32_t function, CPUState *ctx, uint32_t result, uint8_t flag)
{
    if (!s_ring) {
        // If the allocation fails this record is dropped, and the next call tries again.
        s_ring = static_cast<PsxHleRingEntry *>(std::calloc(PSX_HLE_RING_SIZE, sizeof(PsxHleRingEntry)));
        if (!s_ring)
            return;
    }
    const uint32_t tcb = current_tcb(ctx);
    const uint8_t in_exc = psx_get_in_exception() ? 1 : 0;
    const uint64_t now = psx_get_cycle_count();
    const uint32_t *r = ctx->gpr;
    // Looking back over up to eight entries, not just one, lets a guest loop that polls several
    // events in turn fold into a few entries with rising repeat counts instead of flushing the
    // ring. Early on, only the entries that exist are compared.
    const uint64_t look = s_ring_seq < 8 ? s_ring_seq : 8;
    for (uint64_t k = 1; k <= look; ++k) {
        PsxHleRingEntry &e = s_ring[(s_ring_seq - k) % PSX_HLE_RING_SIZE];
        if (e.table == table && e.function == function && e.handled == flag && e.a0 == r[4] && e.a1 == r[5] &&
            e.a2 == r[6] && e.a3 == r[7] && e.ra == r[31] && e.result == result && e.tcb == tcb &&
            e.in_exception == in_exc) {
            ++e.repeat;
            e.last_cycle = now;
            return;
        }
    }
    const uint64_t seq = s_ring_seq++;
    PsxHleRingEntry &e = s_ring[seq % PSX_HLE_RING_SIZE];
    e.seq = seq;
    e.first_cycle = now;
    e.last_cycle = now;
    e.table = table;
    e.function = function;
    e.a0 = r[4];
    e.a1 = r[5];
    e.a2 = r[6];
    e.a3 = r[7];
    e.ra = r[31];
    e.result = result;
    e.repeat = 1;
    e.tcb = tcb;
    e.handled = flag;
    e.in_exception = in_exc;
}

uint64_t psx_hle_ring_seq() { return s_ring_seq; }

const PsxHleRingEntry *psx_hle_ring_entry(uint64_t seq)
{
    // Only the last PSX_HLE_RING_SIZE sequence numbers are still stored. Testing seq >= s_ring_seq
    // first keeps the subtraction from wrapping.
    if (!s_ring || seq >= s_ring_seq || s_ring_seq - seq > PSX_HLE_RING_SIZE)
        return nullptr;
    return &s_ring[seq % PSX_HLE_RING_SIZE];
}

// ---- B0 event calls --------------------------------------------------------------

// Charges an answered call's cost under the cycle scale and books it now.
static inline void charge(uint32_t cycles) { psx_charge_scaled_booking(cycles); }

static void deliver_event(CPUState *ctx, uint32_t array, uint32_t n, uint32_t cls, uint32_t spec)
{
    const uint32_t anchor = psx_bios_image.deliver_event_anchor;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t b = array + i * PSX_EVCB_SIZE;
        // Only enabled blocks match, so an event already marked ready is not delivered again until
        // TestEvent or EnableEvent puts it back to enabled. Fields are read afresh for each block,
        // so a handler's changes to later blocks count.
        if (ctx->mem.mem_read32(b + 4) != PSX_EVCB_ENABLED || ctx->mem.mem_read32(b) != cls ||
            ctx->mem.mem_read32(b + 8) != spec)
            continue;
        const uint32_t mode = ctx->mem.mem_read32(b + 12);
        if (mode == PSX_EVCB_MODE_READY) {
            ctx->mem.mem_write32(b + 4, PSX_EVCB_READY);
        } else if (mode == PSX_EVCB_MODE_CALL) {
            const uint32_t handler = ctx->mem.mem_read32(b + 16);
            if (handler && anchor) {
                // The nested handler runs with its own return address and phase, so both are saved
                // and put back for the interrupted caller. A longjmp out of the dispatch skips the
                // restore.
                const uint32_t ra = ctx->gpr[31];
                const int phase = g_exec_phase;
                ctx->gpr[31] = anchor;
                g_exec_phase = 3;
                psx_dispatch_call(ctx, handler, anchor);
                g_exec_phase = phase;
                ctx->gpr[31] = ra;
            }
        }
    }
}

static int b0_call(CPUState *ctx)
{
    // By the BIOS calling convention the function number is in t1, register 9.
    const uint32_t fn = ctx->gpr[9];
    if (!s_call_hle_on) {
        hle_record(0xB0, fn, ctx, 0, kNotAnswered);
        return 0;
    }
    const uint32_t array = ctx->mem.mem_read32(PSX_KERNEL_EVCB_ARRAY);
    // The kernel stores the table size in bytes, so it is divided into blocks; no table gives 0.
    const uint32_t n = array ? ctx->mem.mem_read32(PSX_KERNEL_EVCB_ARRAY_SIZE) / PSX_EVCB_SIZE : 0;
    // Functions 7 to 9 and 11 to 13 are answered here. Anything else, or a table that is missing,
    // empty or too large, returns 0 before guest state is changed, so the BIOS code can handle the
    // call.
    if (array == 0 || n == 0 || n > PSX_EVCB_MAX_BLOCKS || fn < 7 || fn > 13 || fn == 10) {
        hle_record(0xB0, fn, ctx, 0, kNotAnswered);
        return 0;
    }
    const uint32_t a0 = ctx->gpr[4];
    // The low 16 bits of a handle are the block index, so 0xF1000003 selects block 3. For
    // functions 7 and 8 a0 is a class, and this address is not used.
    const uint32_t blk = array + (a0 & 0xFFFFu) * PSX_EVCB_SIZE;  // the handle's block
    uint32_t v0 = 0;
    switch (fn) {
    case 7:  // DeliverEvent(class, spec)
        deliver_event(ctx, array, n, a0, ctx->gpr[5]);
        v0 = 0;
        // Grows with the table, as every block is scanned: 16 blocks cost 36 + 192 = 228 cycles
        // before scaling.
        charge(36 + 12 * n);
        break;
    case 8: {  // OpenEvent(class, spec, mode, handler)
        uint32_t i = 0;
        while (i < n && ctx->mem.mem_read32(array + i * PSX_EVCB_SIZE + 4) != PSX_EVCB_FREE)
            ++i;
        // No free block: the guest gets -1 and pays for the full scan.
        if (i == n) {
            v0 = 0xFFFFFFFFu;
            charge(40 + 6 * n);
            break;
        }
        const uint32_t b = array + i * PSX_EVCB_SIZE;
        ctx->mem.mem_write32(b, a0);
        ctx->mem.mem_write32(b + 8, ctx->gpr[5]);
        ctx->mem.mem_write32(b + 12, ctx->gpr[6]);
        ctx->mem.mem_write32(b + 16, ctx->gpr[7]);
        // A new event starts disabled, so it receives nothing until the guest calls EnableEvent.
        ctx->mem.mem_write32(b + 4, PSX_EVCB_DISABLED);
        // Block 2 yields handle 0xF1000002 and a cost of 46 + 12 = 58, so the price follows how
        // far the search went.
        v0 = 0xF1000000u | i;
        charge(46 + 6 * i);
        break;
    }
    case 9:  // CloseEvent(handle)
        ctx->mem.mem_write32(blk + 4, PSX_EVCB_FREE);
        v0 = 1;
        charge(36);
        break;
    case 11:  // TestEvent(handle)
        // A successful test consumes the signal: the block returns to enabled and can be delivered
        // again. In any other state v0 stays 0 and the block is untouched.
        if (ctx->mem.mem_read32(blk + 4) == PSX_EVCB_READY) {
            ctx->mem.mem_write32(blk + 4, PSX_EVCB_ENABLED);
            v0 = 1;
        }
        charge(40);
        break;
    case 12:  // EnableEvent(handle)
        // A block whose state is 0 is left alone, yet the call still returns 1; DisableEvent does
        // the same.
        if (ctx->mem.mem_read32(blk + 4) != 0)
            ctx->mem.mem_write32(blk + 4, PSX_EVCB_ENABLED);
        v0 = 1;
        charge(40);
        break;
    default:  // 13, DisableEvent(handle)
        if (ctx->mem.mem_read32(blk + 4) != 0)
            ctx->mem.mem_write32(blk + 4, PSX_EVCB_DISABLED);
        v0 = 1;
        charge(40);
        break;
    }
    // Set after the switch, so a handler run by DeliverEvent cannot leave its own value in the
    // result register.
    ctx->gpr[2] = v0;
    hle_record(0xB0, fn, ctx, v0, kAnswered);
    return 1;
}

// ---- The hook ------------------------------------------------------------------------

int bios_hle_dispatch(CPUState *ctx, uint32_t target)
{
    if (target == 0xB0u)
        return b0_call(ctx);
    if (target == 0xA0u || target == 0xC0u) {
        // The A0 and C0 tables are only logged; returning 0 leaves the call to the BIOS.
        hle_record(target, ctx->gpr[9], ctx, 0, kNotAnswered);
        return 0;
    }
    const uint32_t shell = psx_bios_image.shell_anchor;
    if (shell != 0 && target == shell) {
        // Returning 1 with v0 = 0 makes the shell look as if it had run and returned. Once the
        // game has started the anchor is left alone.
        if (s_boot_skip_on && !s_shell_skipped && !fntrace_is_game_started()) {
            s_shell_skipped = 1;
            ctx->gpr[2] = 0;
            hle_record(shell, 0, ctx, 0, kBootSkip);
            return 1;
        }
    }
    return 0;
}

// ---- Switches ------------------------------------------------------------------------

void psx_bios_hle_configure(int call_hle, int boot_skip)
{
    // Answering event calls needs the delivery anchor as the return address for guest handlers, so
    // without one the switch stays off whatever was asked.
    s_call_hle_on = (call_hle && psx_bios_image.deliver_event_anchor != 0) ? 1 : 0;
    s_boot_skip_on = (boot_skip && psx_bios_image.shell_anchor != 0) ? 1 : 0;
    // With both switches off the hook is removed, which also stops the kernel-call ring. With only
    // the boot skip on, calls are still logged as not answered.
    g_psx_bios_hle_hook = (s_call_hle_on || s_boot_skip_on) ? bios_hle_dispatch : nullptr;
    s_shell_skipped = 0;
}

int psx_bios_hle_enabled() { return s_call_hle_on; }
int psx_bios_hle_boot_skip_enabled() { return s_boot_skip_on; }
// Depends on the game start and not on the skip itself, so it stays true between the skipped shell
// and the game's first code.
int psx_bios_hle_boot_turbo_active() { return s_boot_skip_on && !fntrace_is_game_started(); }

const char *psx_bios_hle_backend_name() { return s_call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)"; }
