// Precise interrupt slicing.
//
// Translated code takes interrupts only at its check points. While slicing
// is on, every translated game block first asks psx_slice_block_impl
// whether an interrupt is deliverable now or a device event falls inside
// the block; if so the block is interpreted one instruction at a time with
// an interrupt poll around each instruction, until a point where the
// dispatcher can take over again (a function entry, code outside the text
// image, or dirty RAM).
//
// Block addresses arrive in the form the translated code uses (physical for
// game code); every test below is made on the physical address, so a KSEG0
// or KSEG1 form gives the same answers.
#include "runtime/precise_slice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/interpreter.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_dispatch.h"
#include "runtime/traps.h"

int g_precise_mode = 0;

uint64_t g_slice_fired = 0;
uint64_t g_slice_irq_taken = 0;
uint32_t g_slice_entry_deliverable = 0;
uint32_t g_slice_last_block = 0;
uint32_t g_slice_last_first_pc = 0;
uint32_t g_slice_last_first_insn = 0;
uint32_t g_slice_last_committed = 0;
uint32_t g_slice_last_istat = 0;
uint32_t g_slice_last_imask = 0;
uint32_t g_slice_last_sr = 0;
uint32_t g_slice_exit_pc = 0;
uint32_t g_slice_exit_reason = 0;
uint32_t g_slice_exit_iter = 0;
uint32_t g_slice_exit_want = 0;
uint32_t g_slice_exit_dispatchable = 0;
uint32_t g_slice_exit_dirty = 0;
uint32_t g_slice_exit_in_text = 0;

static int s_always = -1;
static int s_margin = -1;

static constexpr uint32_t kSliceGuardInsns = 200000;

int psx_precise_slice_init_from_env()
{
    const char *v = std::getenv("PSX_PRECISE_SLICE");
    g_psx_precise_slice = (v && v[0] == '1') ? 1 : 0;
    return g_psx_precise_slice;
}

void psx_precise_slice_reset_env_cache()
{
    s_always = -1;
    s_margin = -1;
}

static void read_env()
{
    if (s_always < 0) {
        const char *v = std::getenv("PSX_PRECISE_ALWAYS");
        s_always = (v && v[0] == '1') ? 1 : 0;
    }
    if (s_margin < 0) {
        const char *v = std::getenv("PSX_PRECISE_MARGIN");
        long m = (v && *v) ? std::strtol(v, nullptr, 10) : 0;
        if (m < 0)
            m = 0;
        if (m > 0x7FFFFFFFL)
            m = 0x7FFFFFFFL;
        s_margin = (int)m;
    }
}

int psx_slice_irq_deliverable(const CPUState *ctx)
{
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    const uint32_t soft = sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u;
    if (!(soft | (i_stat & i_mask)))
        return 0;
    if (psx_get_in_exception() || !(sr & 1u))
        return 0;
    return ((sr & 0x400u) || soft) ? 1 : 0;
}

static inline uint32_t phys_of(uint32_t a) { return a & 0x1FFFFFFFu; }

static inline int in_text(uint32_t a) { return psx_game_address_in_text(phys_of(a)); }

// A point where translated code or the dispatcher can take over.
static int boundary(uint32_t a)
{
    const uint32_t p = phys_of(a);
    return !psx_game_address_in_text(p) || dirty_ram_is_dirty(p) || psx_game_is_function_entry(p);
}

// Instruction word at a, side-effect free.
static uint32_t fetch(uint32_t a)
{
    uint32_t w = 0;
    if ((a & 0x1F800000u) == 0) {
        std::memcpy(&w, g_psx_ram + (a & g_psx_ram_mask & 0x1FFFFFFCu), 4);
        return w;
    }
    psx_peek_word(a & ~3u, &w);
    return w;
}

// The poll at a; a becomes where execution goes on.
static void poll_at(CPUState *ctx, uint32_t *a)
{
    ctx->pc = *a;
    g_slice_last_committed = *a;
    g_slice_last_istat = i_stat;
    g_slice_last_imask = i_mask;
    g_slice_last_sr = ctx->cop0[PSX_COP0_SR];
    dirty_ram_ld_delay_flush(ctx);
    const uint32_t site = g_cosim_dirty_pump_site, safe = g_dirty_safe_resume_pc;
    g_cosim_dirty_pump_site = 7;
    g_dirty_safe_resume_pc = *a;
    dirty_ram_note_irq_pump();
    psx_check_interrupts(ctx);
    g_cosim_dirty_pump_site = site;
    g_dirty_safe_resume_pc = safe;
    ++g_slice_irq_taken;
    if (ctx->pc)
        *a = ctx->pc;
    else if (*a)
        ++g_async_rfe_fire_count;
    ctx->pc = *a;
}

struct SliceSaved {
    int precise;
    int active;
    int phase;
    int32_t bb_defer;
    uint32_t *local_acc;
};

static int slice_exit(CPUState *ctx, const SliceSaved &s, uint32_t a, uint32_t reason, uint32_t iter, uint32_t want)
{
    dirty_ram_ld_delay_flush(ctx);
    ctx->pc = a;
    g_slice_exit_pc = a;
    if (reason != 4 || g_slice_exit_reason == 0)
        g_slice_exit_reason = reason;
    g_slice_exit_iter = iter;
    g_slice_exit_want = want;
    const uint32_t p = phys_of(a);
    const int text = psx_game_address_in_text(p);
    const int dirty = dirty_ram_is_dirty(p);
    g_slice_exit_dispatchable = (text && !dirty && !psx_game_is_function_entry(p)) ? 0u : 1u;
    g_slice_exit_dirty = dirty ? 1u : 0u;
    g_slice_exit_in_text = text ? 1u : 0u;
    g_precise_mode = s.precise;
    g_dirty_interp_active = s.active;
    g_exec_phase = s.phase;
    g_psx_cyc_bb_defer = s.bb_defer;
    g_psx_cyc_local_acc = s.local_acc;
    psx_cyc_plain_sync();
    return 1;
}

static int slice_run(CPUState *ctx, uint32_t block_pc, uint32_t entry_flag)
{
    g_slice_entry_deliverable = entry_flag;
    ++g_slice_fired;
    SliceSaved s{g_precise_mode, g_dirty_interp_active, g_exec_phase, g_psx_cyc_bb_defer, g_psx_cyc_local_acc};
    // The block's translated function defers device service to its check
    // points; the slice's instructions are charged as the interpreter's
    // are, each on time, from the present.
    psx_book_pending_plus(0);
    g_psx_cyc_bb_defer = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_cyc_plain_sync();
    ctx->pc = block_pc;
    g_precise_mode = 1;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    g_slice_last_block = block_pc;
    g_slice_last_first_pc = block_pc;
    g_slice_last_first_insn = fetch(block_pc);
    g_slice_exit_pc = block_pc;
    g_slice_exit_reason = 0;
    g_slice_exit_iter = 0;
    g_slice_exit_dispatchable = 0;
    g_slice_exit_want = 0;
    g_slice_exit_dirty = dirty_ram_is_dirty(phys_of(block_pc)) ? 1u : 0u;
    g_slice_exit_in_text = in_text(block_pc) ? 1u : 0u;

    uint32_t a = block_pc;
    int taken = 0;
    // i: instructions run so far.
    for (uint32_t i = 0;;) {
        if (!taken && psx_slice_irq_deliverable(ctx)) {
            poll_at(ctx, &a);
            if (boundary(a))
                return slice_exit(ctx, s, a, 1, i, 1);
            taken = 1;  // a mid-function point cannot be resumed natively
        }
        g_unsupported_seen = 0;
        uint32_t next = a + 4;
        const int res = exec_one_fetched(ctx, a, fetch(a), &next);
        ++g_dirty_ram_insns_run;
        if (g_unsupported_seen) {
            // Refused: stay at it, or at the branch target when its delay
            // slot was the refused word.
            if (g_unsupported_pc != a)
                a = ctx->pc;
            g_unsupported_seen = 0;
            return slice_exit(ctx, s, a, 2, i, 0);
        }
        ++i;
        a = res == 0 ? next : ctx->pc;
        if (taken) {
            ctx->pc = a;
            if (g_psx_call_bail)
                return slice_exit(ctx, s, a, 3, i, 0);
            if (boundary(a))
                return slice_exit(ctx, s, a, 1, i, 1);
        } else if (psx_slice_irq_deliverable(ctx)) {
            poll_at(ctx, &a);
            taken = 1;
            if (g_psx_call_bail)
                return slice_exit(ctx, s, a, 3, i, 1);
            if (boundary(a))
                return slice_exit(ctx, s, a, 1, i, 1);
        } else {
            ctx->pc = a;
            if (g_psx_call_bail)
                return slice_exit(ctx, s, a, 3, i, 0);
            if (res != 0 && boundary(a))
                return slice_exit(ctx, s, a, 1, i, 1);
        }
        if (i >= kSliceGuardInsns)
            return slice_exit(ctx, s, a, 4, kSliceGuardInsns, 0);
    }
}

int psx_slice_block_impl(CPUState *ctx, uint32_t block_pc, uint32_t insn_count, int force)
{
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception())
        return 0;
    read_env();
    const uint32_t e = cycles_to_next_event();
    const uint32_t margin = (uint32_t)s_margin;
    const uint32_t w = insn_count + margin < insn_count ? 0xFFFFFFFFu : insn_count + margin;
    if (psx_slice_irq_deliverable(ctx))
        return slice_run(ctx, block_pc, 1);
    if (s_always || w >= e || force)
        return slice_run(ctx, block_pc, 0);
    return 0;
}

int psx_precise_slice_diag_line(char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    const int n = std::snprintf(buf, (size_t)size,
                                "[slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
                                "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u",
                                (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken,
                                (unsigned long long)g_dirty_ram_insns_run, g_slice_exit_pc, g_slice_exit_reason,
                                g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text,
                                g_slice_exit_want);
    return n < 0 ? 0 : (n < size ? n : size - 1);
}
