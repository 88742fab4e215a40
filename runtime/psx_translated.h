// Inline helpers shared by translated code and the interpreter: cycle
// charging with the load-delay overlap model, the unaligned load/store
// merges and the divide edge cases. Every includer gets its own inlined
// copy; all copies behave identically.
//
// Charging model. Charged cycles collect in a pending batch
// (g_psx_cyc_batch) and are booked into the guest clock at control
// transfers (psx_cyc_batch_flush), or earlier when a batch outside
// translated code would reach the device deadline. While a translated
// function runs (g_psx_cyc_bb_defer > 0) charges only accumulate.
//
// Load delay. A RAM load charges 1 issue cycle plus its access time (7, or
// 5 right after another load). The instruction after it (the load-delay
// slot) is charged normally and installs a countdown of 5 for the loaded
// register: up to five further instructions then run free, unless one of
// them touches that register, which runs free once and closes the overlap.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/psx_cpu_state.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/pgxp.h"
#include "machine/psx_cycles.h"
#include "machine/psx_icache.h"
#include "runtime/psx_runtime_deps.h"

// Book the pending batch plus n by the ordinary booking rule.
static inline void psx_advance_cycles(uint32_t n)
{
    psx_book_batch_plus(n);
}

// Charge n cycles.
static inline void psx_cyc_charge(uint32_t n)
{
    if (__builtin_expect(g_psx_gcs_recip_q16 != 65536u, 0)) {
        // Scaled guest time: n * (1/scale) in Q16 with the fraction carried.
        const uint64_t m = psx_cyc_scale_q16(n);
        if (m > 0)
            psx_advance_cycles(m > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)m);
        return;
    }
    if (__builtin_expect(g_ls_replay_active | g_event_step_conservative, 0)) {
        psx_advance_cycles(n);
        return;
    }
    if (__builtin_expect(psx_in_device_service != 0, 0)) {
        psx_cycle_count += n;
        return;
    }
    if (uint32_t *acc = g_psx_cyc_local_acc) {
        const uint32_t v = *acc + n;
        if (v < n || v > 0x0FFFFFFFu) {
            const uint32_t old = *acc;
            g_psx_cyc_local_acc = nullptr;
            psx_advance_cycles(old);
            g_psx_cyc_local_acc = acc;
            psx_cyc_plain_sync();
            *acc = n;
        } else {
            *acc = v;
        }
        return;
    }
    psx_cyc_charge_batch(n);
}

// Plain guest time (scale 1, no replay, no conservative stepping, no device
// walk, no local accumulator) inside a translated function, with room for
// n more cycles in the batch: every charge then just adds to the batch.
static inline __attribute__((always_inline)) bool psx_cyc_plain_deferred(uint32_t n)
{
    return g_psx_cyc_not_plain == 0 && g_psx_cyc_bb_defer > 0 && g_psx_cyc_batch <= 0xFFFFFFFFu - n;
}

// One cycle in the common case: plain guest time, no replay or device walk,
// no local accumulator, and either a translated function running (charges
// only collect) or a running batch below its limit. Everything else goes
// through psx_cyc_charge, which this matches exactly.
static inline __attribute__((always_inline)) void psx_cyc_charge_one()
{
    if (__builtin_expect(g_psx_cyc_not_plain == 0, 1)) {
        const uint32_t b = g_psx_cyc_batch;
        if (__builtin_expect(b != 0xFFFFFFFFu, 1) &&
            (g_psx_cyc_bb_defer > 0 || (b != 0 && b + 1 < g_psx_cyc_batch_limit))) {
            g_psx_cyc_batch = b + 1;
            return;
        }
    }
    psx_cyc_charge(1);
}

// Issue cycle of an instruction: free inside a running load shadow.
static inline void psx_cyc_issue(CPUState *ctx)
{
    uint8_t &cd = ctx->ld_countdown[ctx->ld_current & 31];
    if (cd > 0)
        --cd;
    else
        psx_cyc_charge_one();
}

// An instruction touching a register ends that register's load overlap.
// Register 0 is never cleared by a mask. Only the running countdown
// (ld_current) can be non-zero: a load clears the one it interrupts and the
// step after it installs the new one as ld_current. So clearing every
// register of the mask comes down to clearing ld_current when the mask
// names it.
static inline void psx_cyc_clear_mask(CPUState *ctx, uint32_t mask)
{
    const uint32_t cur = ctx->ld_current & 31;
    if ((mask & ~1u) >> cur & 1u)
        ctx->ld_countdown[cur] = 0;
}

// The charge of one non-load instruction (mask: bit n for each general
// register the instruction names).
static inline void psx_cyc_step_full(CPUState *ctx, uint32_t mask)
{
    psx_cyc_issue(ctx);
    psx_cyc_clear_mask(ctx, mask);
    // Install the load issued by the previous instruction.
    const uint8_t p = ctx->ld_pending_reg <= PSX_LD_NONE ? ctx->ld_pending_reg : PSX_LD_NONE;
    ctx->ld_countdown[p] = (uint8_t)ctx->ld_pending_cycles;
    ctx->ld_current = (uint8_t)(ctx->ld_current | (p & 31));
    ctx->ld_last = p;
    ctx->ld_pending_reg = PSX_LD_NONE;
}

static_assert(__builtin_offsetof(CPUState, ld_current) == __builtin_offsetof(CPUState, ld_countdown) + PSX_LD_NONE + 1 &&
                  __builtin_offsetof(CPUState, ld_last) == __builtin_offsetof(CPUState, ld_current) + 1 &&
                  __builtin_offsetof(CPUState, ld_pending_reg) == __builtin_offsetof(CPUState, ld_last) + 1,
              "the spare countdown slot and the three load-delay bytes are read as one word");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "load-delay word read assumes little endian");

// The charge of one non-load instruction. Common case: no shadow running,
// no load issued by the previous instruction and none installed last time.
// Then every store of the full step would rewrite the byte already there,
// so the step is just one cycle into the batch (loads only, no stores into
// the record). The word read covers the spare countdown slot, ld_current
// (not compared), ld_last and ld_pending_reg.
static inline __attribute__((always_inline)) bool psx_cyc_step_is_one_cycle(CPUState *ctx)
{
    uint32_t tail;
    std::memcpy(&tail, &ctx->ld_countdown[PSX_LD_NONE], 4);
    const uint32_t cur = (tail >> 8) & 31u;
    return ctx->ld_countdown[cur] == 0 &&
           (tail & 0xFFFF00FFu) ==
               ((uint32_t)PSX_LD_NONE << 24 | (uint32_t)PSX_LD_NONE << 16 | (uint8_t)ctx->ld_pending_cycles);
}

static inline __attribute__((always_inline)) void psx_cyc_step_now(CPUState *ctx, uint32_t mask)
{
    if (__builtin_expect(psx_cyc_step_is_one_cycle(ctx), 1)) {
        psx_cyc_charge_one();
        return;
    }
    psx_cyc_step_full(ctx, mask);
}

// Steps of the running charge run (psx_cyc_prepay) already charged. A run
// never spans a call, so each file keeps its own count: the compiler sees
// every change of it and, inside a run, knows its value, so the steps of a
// run cost nothing.
[[maybe_unused]] static uint32_t s_psx_cyc_prepaid = 0;

static inline __attribute__((always_inline)) void psx_cyc_step(CPUState *ctx, uint32_t mask)
{
    if (s_psx_cyc_prepaid) {
        --s_psx_cyc_prepaid;
        return;
    }
    psx_cyc_step_now(ctx, mask);
}

// The steps of a run of instructions, charged before the run (one register
// mask per instruction, in order). Translated code places it before
// instructions whose steps follow each other with nothing in between that
// calls out, reads the pending cycles or touches the load-delay record
// (register arithmetic and transfers; the run's last instruction may have
// such an effect after its step), so charging them all first gives the same
// result as charging each in its place; the run's own psx_cyc_step calls
// then only count themselves off. In the one-cycle state, with plain guest
// time inside a translated function, every step would add one cycle to the
// batch and leave the state as it was: the batch takes them all at once.
template <typename... Masks>
static inline __attribute__((always_inline)) void psx_cyc_prepay(CPUState *ctx, Masks... masks)
{
    constexpr uint32_t k = sizeof...(Masks);
    if (__builtin_expect(psx_cyc_step_is_one_cycle(ctx) && psx_cyc_plain_deferred(k), 1))
        g_psx_cyc_batch += k;
    else
        (psx_cyc_step_now(ctx, (uint32_t)masks), ...);
    s_psx_cyc_prepaid = k;
}

// A run that goes on past a 16-byte line boundary: these are the steps
// before it, and `more` steps follow the fetch of `line`. When that fetch
// will hit (the model then does nothing there) and the run may be charged
// at once, the batch takes the whole run here; otherwise only the part
// before the boundary is charged here and the rest after the fetch, by
// psx_cyc_prepay_rest or, for a lone delay slot, by its own step.
template <typename... Masks>
static inline __attribute__((always_inline)) void psx_cyc_prepay_across(CPUState *ctx, uint32_t line, uint32_t more,
                                                                      Masks... masks)
{
    constexpr uint32_t k = sizeof...(Masks);
    if (__builtin_expect(g_psx_icache_tv[(line >> 2) & 0x3FFu] == line && psx_cyc_step_is_one_cycle(ctx) &&
                             psx_cyc_plain_deferred(k + more),
                         1)) {
        g_psx_cyc_batch += k + more;
        s_psx_cyc_prepaid = k + more;
        return;
    }
    psx_cyc_prepay(ctx, masks...);
}

// After the boundary of a run charged by psx_cyc_prepay_across: its steps
// from here on, unless they were charged with the rest of the run.
template <typename... Masks>
static inline __attribute__((always_inline)) void psx_cyc_prepay_rest(CPUState *ctx, Masks... masks)
{
    if (s_psx_cyc_prepaid == 0)
        psx_cyc_prepay(ctx, masks...);
    s_psx_cyc_prepaid = sizeof...(Masks);
}

// The same for a run that directly follows a load into rt (a fetch may lie
// between). While that load is the pending one, no overlap is running
// (ld_current 0 with its countdown 0), time is plain and a translated
// function runs, the run's charge is known from the masks alone: the first
// step is charged and installs the load's countdown c; the next steps run
// free while c lasts, up to and including the first one that names rt,
// which closes the overlap; the others are charged. Otherwise each step is
// charged in order as if in its place.
// The charge of the first n steps (masks: the run's steps) of a run after
// a load into rt; the steps after them charge themselves or are charged
// later.
template <typename... Masks>
static inline __attribute__((always_inline)) void psx_cyc_prepay_after_load_first(CPUState *ctx, uint32_t rt,
                                                                                uint32_t n, Masks... masks)
{
    const uint32_t m[sizeof...(Masks)] = {(uint32_t)masks...};
    // Steps after the first that can run free: up to the first naming rt.
    uint32_t reach = n - 1;
    bool closes = false;
    for (uint32_t j = 1; j < n; ++j)
        if (rt != 0 && ((m[j] >> rt) & 1u)) {
            reach = j;
            closes = true;
            break;
        }
    if (__builtin_expect(ctx->ld_pending_reg == rt && ctx->ld_current == 0 && ctx->ld_countdown[0] == 0 &&
                             psx_cyc_plain_deferred(n),
                         1)) {
        const uint32_t c = (uint8_t)ctx->ld_pending_cycles;
        const uint32_t free_steps = c < reach ? c : reach;
        g_psx_cyc_batch += n - free_steps;
        ctx->ld_countdown[rt] = (uint8_t)(closes ? 0 : c - free_steps);
        ctx->ld_current = (uint8_t)rt;
        ctx->ld_pending_reg = PSX_LD_NONE;
        if (n == 1) {
            ctx->ld_last = (uint8_t)rt;
        } else {
            ctx->ld_last = PSX_LD_NONE;
            ctx->ld_countdown[PSX_LD_NONE] = (uint8_t)c;
        }
    } else {
        for (uint32_t j = 0; j < n; ++j)
            psx_cyc_step_now(ctx, m[j]);
    }
    s_psx_cyc_prepaid = n;
}

template <typename... Masks>
static inline __attribute__((always_inline)) void psx_cyc_prepay_after_load(CPUState *ctx, uint32_t rt,
                                                                          Masks... masks)
{
    psx_cyc_prepay_after_load_first(ctx, rt, sizeof...(Masks), masks...);
}

// A run after a load into rt that goes on past the boundary of `line`
// after its first `first` steps (masks: all of its steps): charged at once
// when that line's fetch will hit, else in two parts as with
// psx_cyc_prepay_across.
template <typename... Masks>
static inline __attribute__((always_inline)) void psx_cyc_prepay_after_load_across(CPUState *ctx, uint32_t rt,
                                                                                 uint32_t line, uint32_t first,
                                                                                 Masks... masks)
{
    if (g_psx_icache_tv[(line >> 2) & 0x3FFu] == line)
        psx_cyc_prepay_after_load_first(ctx, rt, sizeof...(Masks), masks...);
    else
        psx_cyc_prepay_after_load_first(ctx, rt, first, masks...);
}

// Issue and access charge of an inline RAM load into rt.
// The same in plain guest time inside a translated function (the caller
// checked psx_cyc_plain_deferred(8)): the issue cycle (unless a shadow
// covers it) and the access time both go straight into the batch.
static inline __attribute__((always_inline)) void psx_cyc_load_charge_plain(CPUState *ctx, uint32_t rt,
                                                                            uint32_t mask)
{
    const uint32_t cur = ctx->ld_current & 31;
    uint32_t add = 0;
    if (ctx->ld_countdown[cur] > 0)
        --ctx->ld_countdown[cur];
    else
        add = 1;
    psx_cyc_clear_mask(ctx, mask);
    uint8_t g = ctx->ld_pending_reg <= PSX_LD_NONE ? ctx->ld_pending_reg : PSX_LD_NONE;
    add += (g == PSX_LD_NONE) ? 7u : 5u;
    if (g == rt)
        g = 0;
    ctx->ld_countdown[g] = (uint8_t)ctx->ld_pending_cycles;
    ctx->ld_last = g;
    ctx->ld_countdown[(ctx->ld_current & 31) | (g & 31)] = 0;
    ctx->ld_current = 0;
    ctx->ld_pending_cycles = 5;
    ctx->ld_pending_reg = (uint8_t)(rt & 31);
    g_psx_cyc_batch += add;
}

static inline void psx_cyc_load_charge(CPUState *ctx, uint32_t rt, uint32_t mask)
{
    if (__builtin_expect(psx_cyc_plain_deferred(8), 1)) {
        psx_cyc_load_charge_plain(ctx, rt, mask);
        return;
    }
    psx_cyc_issue(ctx);
    psx_cyc_clear_mask(ctx, mask);
    uint8_t g = ctx->ld_pending_reg <= PSX_LD_NONE ? ctx->ld_pending_reg : PSX_LD_NONE;
    const uint32_t cost = (g == PSX_LD_NONE) ? 7u : 5u;
    if (g == rt)
        g = 0;  // the earlier load into the same register is superseded
    ctx->ld_countdown[g] = (uint8_t)ctx->ld_pending_cycles;
    ctx->ld_last = g;
    ctx->ld_pending_reg = PSX_LD_NONE;
    ctx->ld_countdown[(ctx->ld_current & 31) | (g & 31)] = 0;
    ctx->ld_current = 0;
    ctx->ld_pending_cycles = 5;
    psx_cyc_charge(cost);
    ctx->ld_pending_reg = (uint8_t)(rt & 31);
}

extern int g_psx_load_delay;  // cached PSX_LOAD_DELAY (memory), -1 until read
static inline int psx_cyc_load_delay_on()
{
    return __builtin_expect(g_psx_load_delay > 0, 1) || (g_psx_load_delay < 0 && psx_load_delay_enabled());
}

// Offset of a RAM access in the RAM backing. The low address bits below the
// access size are dropped so that a misaligned access can never reach past
// the end of the backing.
static inline uint32_t psx_cyc_ram_offset(uint32_t addr, uint32_t align_mask)
{
    return addr & g_psx_ram_mask & 0x1FFFFFFFu & ~align_mask;
}

// LW in every case but the quick one of psx_cyc_load_word.
static inline __attribute__((noinline)) uint32_t psx_cyc_load_word_other(CPUState *ctx, uint32_t addr, uint32_t rt,
                                                                         uint32_t mask)
{
    if (__builtin_expect(g_ls_mode || (addr & 0x1F800000u) || g_ds_recording || g_ram_read_watch_active, 0))
        return psx_cyc_load_word_slow(ctx, addr, rt, mask);
    if (psx_cyc_load_delay_on())
        psx_cyc_load_charge(ctx, rt, mask);
    uint32_t v;
    std::memcpy(&v, g_psx_ram + psx_cyc_ram_offset(addr, 3), 4);
    return v;
}

// LW: returns the word; rt is the destination register, mask names the base.
// Its common case (load timing on, no lockstep or recording, a RAM address,
// plain guest time inside a translated function) is inline: the charge of
// the inline RAM load and the read, as the full form does them there.
static inline __attribute__((always_inline)) uint32_t psx_cyc_load_word(CPUState *ctx, uint32_t addr, uint32_t rt,
                                                                       uint32_t mask)
{
    if (__builtin_expect(g_psx_load_delay == 1 && !(g_ls_mode | g_ds_recording | g_ram_read_watch_active) &&
                             (addr & 0x1F800000u) == 0 && psx_cyc_plain_deferred(8),
                         1)) {
        psx_cyc_load_charge_plain(ctx, rt, mask);
        uint32_t v;
        std::memcpy(&v, g_psx_ram + psx_cyc_ram_offset(addr, 3), 4);
        return v;
    }
    return psx_cyc_load_word_other(ctx, addr, rt, mask);
}

// LH/LHU: returns the halfword zero-extended (LH sign-extends at the site).
static inline uint32_t psx_cyc_load_half(CPUState *ctx, uint32_t addr, uint32_t rt, uint32_t mask)
{
    if (__builtin_expect(g_ls_mode || (addr & 0x1F800000u) || g_ds_recording, 0))
        return psx_cyc_load_half_slow(ctx, addr, rt, mask);
    if (psx_cyc_load_delay_on())
        psx_cyc_load_charge(ctx, rt, mask);
    uint16_t v;
    std::memcpy(&v, g_psx_ram + psx_cyc_ram_offset(addr, 1), 2);
    return v;
}

extern int g_dma_exec_depth;

// LB/LBU: returns the byte. A plain RAM byte (load-delay timing on, no
// observer, no poll-proof surcharge, no DMA code running, plain guest time
// inside a translated function) is charged and read here; every other byte
// takes psx_cyc_load_byte, whose own quick case is this one.
static inline __attribute__((always_inline)) uint32_t psx_cyc_load_byte_ram(CPUState *ctx, uint32_t addr, uint32_t rt,
                                                                           uint32_t mask)
{
    if (__builtin_expect(g_psx_load_delay == 1 && g_psx_poll_proof == 0 &&
                             !(g_ls_mode | g_ds_recording | g_ram_read_watch_active) &&
                             g_dma_exec_depth <= 0 && addr < 0xC0000000u && (addr & 0x1F800000u) == 0 &&
                             ctx->ld_current < 32 && psx_cyc_plain_deferred(8),
                         1)) {
        psx_cyc_load_charge_plain(ctx, rt & 31u, mask);
        return g_psx_ram[addr & g_psx_ram_mask];
    }
    return psx_cyc_load_byte(ctx, addr, rt, mask);
}

// Tests at the start of a fast segment of translated code (a run of
// register arithmetic, transfers and RAM loads whose charges the code
// generator worked out from the load-delay model): the one-cycle state with
// a valid ld_current, plain guest time inside a translated function with
// room for `need` more cycles in the batch, and for segments with loads the
// gates of the inline RAM loads (load timing on, no lockstep or recording,
// countdown[0] clear; for byte loads also no poll-proof surcharge and no
// DMA code running). Then every charge of the segment is a constant.
static inline __attribute__((always_inline)) bool psx_cyc_seg_fast(CPUState *ctx, uint32_t need)
{
    return psx_cyc_step_is_one_cycle(ctx) && ctx->ld_current < 32 && psx_cyc_plain_deferred(need);
}

// The load gates alone (also tested where a segment is entered straight
// from another one that did not test them).
static inline __attribute__((always_inline)) bool psx_cyc_seg_gates_ld(CPUState *ctx)
{
    return ctx->ld_countdown[0] == 0 && g_psx_load_delay == 1 &&
           !(g_ls_mode | g_ds_recording | g_ram_read_watch_active);
}

extern int g_dma_exec_depth;

static inline __attribute__((always_inline)) bool psx_cyc_seg_gates_lb(CPUState *ctx)
{
    return psx_cyc_seg_gates_ld(ctx) && g_psx_poll_proof == 0 && g_dma_exec_depth <= 0;
}

static inline __attribute__((always_inline)) bool psx_cyc_seg_fast_ld(CPUState *ctx, uint32_t need)
{
    return psx_cyc_seg_fast(ctx, need) && psx_cyc_seg_gates_ld(ctx);
}

static inline __attribute__((always_inline)) bool psx_cyc_seg_fast_lb(CPUState *ctx, uint32_t need)
{
    return psx_cyc_seg_fast(ctx, need) && psx_cyc_seg_gates_lb(ctx);
}

// Book the local accumulator and the batch. In plain guest time there is
// no accumulator and booking is an add and the deadline compare.
static inline void psx_cyc_batch_flush()
{
    if (__builtin_expect(g_psx_cyc_not_plain == 0, 1)) {
        if (const uint32_t b = g_psx_cyc_batch) {
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            const uint64_t now = psx_cycle_count + b;
            psx_cycle_count = now;
            if (now >= psx_next_service_cycle)
                psx_devices_service_to_now();
        }
        return;
    }
    if (uint32_t *acc = g_psx_cyc_local_acc) {
        if (const uint32_t v = *acc) {
            g_psx_cyc_local_acc = nullptr;
            psx_advance_cycles(v);
            g_psx_cyc_local_acc = acc;
            psx_cyc_plain_sync();
            *acc = 0;
        }
    }
    if (g_psx_cyc_batch)
        psx_advance_cycles(0);
}

// Books the batch (its total is now) and counts the check point's quick exit.
static inline __attribute__((always_inline)) bool psx_cyc_xfer_quick_take(uint64_t now)
{
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count = now;
    --g_irq_quick_credit;
    return true;
}

// A control transfer's flush and check point in their common case, decided
// by one test: plain guest time, a pending batch that books without reaching
// the device deadline, and a check point whose quick exit applies (a credit
// left, which stands for no frozen time or recorder suppression; idle skip
// off; no interrupt line pending; no software interrupt requested; the batch is
// booked). Then the batch is booked and the quick exit counted exactly as
// psx_cyc_batch_flush() followed by psx_check_interrupts_at() would; else
// nothing happens and the transfer makes both calls.
static inline __attribute__((always_inline)) bool psx_cyc_xfer_quick(CPUState *ctx)
{
    const uint32_t b = g_psx_cyc_batch;
    const uint64_t now = psx_cycle_count + b;
    const uint32_t busy = (i_stat & i_mask) | (ctx->cop0[PSX_COP0_CAUSE] & ctx->cop0[PSX_COP0_SR] & 0x300u) |
                          g_psx_cyc_not_plain | (uint32_t)g_idle_skip_enabled;
    if (__builtin_expect(busy == 0 && b != 0 && now < psx_next_service_cycle && g_irq_quick_credit != 0, 1))
        return psx_cyc_xfer_quick_take(now);
    return false;
}

// The same at the end of a fast segment that charged something: its test
// found plain guest time and nothing was called since, so the batch is
// known to be non-empty and time plain.
static inline __attribute__((always_inline)) bool psx_cyc_xfer_quick_seg(CPUState *ctx)
{
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    const uint32_t busy = (i_stat & i_mask) | (ctx->cop0[PSX_COP0_CAUSE] & ctx->cop0[PSX_COP0_SR] & 0x300u) |
                          (uint32_t)g_idle_skip_enabled;
    if (__builtin_expect(busy == 0 && now < psx_next_service_cycle && g_irq_quick_credit != 0, 1))
        return psx_cyc_xfer_quick_take(now);
    return false;
}

// ---- Loops that run without calling out -------------------------------------
// A loop of fast segments (each charged as a constant, its transfer taking
// the check point's quick exit, its successor entered straight at its fast
// point) calls nothing while it goes round: no device runs, no interrupt
// line, SR or CAUSE changes, no cache line is filled, the deadline stays
// where it is and stores stay plain. Translated code then runs it in a
// copy that keeps the guest registers, the guest clock, the check point's
// credit, the RAM backing and the store count in locals (psx_hot_enter at the loop's back
// edge, right after a quick exit), and writes them back
// (psx_hot_commit) before anything that could look at them: a load or
// store that leaves the quick path, a transfer whose quick exit does not
// apply, or leaving the loop. Every booking and quick exit is the one the
// ordinary code makes, in the same order, so the guest sees the same
// cycles.
struct PsxHot {
    uint64_t now;     // psx_cycle_count
    uint64_t end;     // psx_next_service_cycle
    uint32_t credit;  // g_irq_quick_credit
    uint32_t mask;    // g_psx_ram_mask
    uint8_t *ram;     // g_psx_ram
    uint64_t stores;  // stores not yet counted in g_guest_store_count
};

// After a quick exit whose transfer goes on into the loop: 1 (locals set)
// when stores are plain, which holds from then on while nothing calls out.
static inline __attribute__((always_inline)) bool psx_hot_enter(CPUState *ctx, PsxHot &h)
{
    if (__builtin_expect(!psx_mem_store_plain(ctx), 0))
        return false;
    h.now = psx_cycle_count;
    h.end = psx_next_service_cycle;
    h.credit = g_irq_quick_credit;
    h.mask = g_psx_ram_mask;
    h.ram = g_psx_ram;
    h.stores = 0;
    return true;
}

static inline __attribute__((always_inline)) void psx_hot_commit(PsxHot &h)
{
    psx_cycle_count = h.now;
    g_irq_quick_credit = h.credit;
    g_guest_store_count += h.stores;
    h.stores = 0;
}

// psx_cyc_xfer_quick_seg at the end of a segment of n cycles: nothing can
// be pending, time is plain and the batch was empty, so the quick exit
// applies when the booked clock stays below the deadline and a credit is
// left; it is then taken on the locals.
static inline __attribute__((always_inline)) bool psx_hot_quick(PsxHot &h, uint32_t n)
{
    const uint64_t now = h.now + n;
    if (__builtin_expect(now < h.end && h.credit != 0, 1)) {
        h.now = now;
        --h.credit;
        return true;
    }
    return false;
}

// Function epilogue: leave one deferral level and flush at depth 0.
static inline void psx_cyc_bb_defer_end()
{
    const int32_t d = g_psx_cyc_bb_defer;
    if (d < 0)
        return;
    if (d > 0)
        g_psx_cyc_bb_defer = d - 1;
    if (d <= 1)
        psx_cyc_batch_flush();
}

// ---- Unaligned loads and stores (LWL/LWR/SWL/SWR) -------------------------

static inline uint32_t psx_lwl(CPUState *ctx, uint32_t addr, uint32_t old, uint32_t rt, uint32_t mask)
{
    const uint32_t w = psx_cyc_load_word(ctx, addr & ~3u, rt, mask);
    switch (addr & 3) {
    case 0: return (old & 0x00FFFFFFu) | (w << 24);
    case 1: return (old & 0x0000FFFFu) | (w << 16);
    case 2: return (old & 0x000000FFu) | (w << 8);
    default: return w;
    }
}

static inline uint32_t psx_lwr(CPUState *ctx, uint32_t addr, uint32_t old, uint32_t rt, uint32_t mask)
{
    const uint32_t w = psx_cyc_load_word(ctx, addr & ~3u, rt, mask);
    switch (addr & 3) {
    case 0: return w;
    case 1: return (old & 0xFF000000u) | (w >> 8);
    case 2: return (old & 0xFFFF0000u) | (w >> 16);
    default: return (old & 0xFFFFFF00u) | (w >> 24);
    }
}

static inline void psx_swl(CPUState *ctx, uint32_t addr, uint32_t v)
{
    const uint32_t a = addr & ~3u;
    const uint32_t w = ctx->mem.mem_read32(a);
    uint32_t r;
    switch (addr & 3) {
    case 0: r = (w & ~0xFFu) | (v >> 24); break;
    case 1: r = (w & ~0xFFFFu) | (v >> 16); break;
    case 2: r = (w & 0xFF000000u) | (v >> 8); break;
    default: r = v; break;
    }
    ctx->mem.mem_write32(a, r);
}

static inline void psx_swr(CPUState *ctx, uint32_t addr, uint32_t v)
{
    const uint32_t a = addr & ~3u;
    const uint32_t w = ctx->mem.mem_read32(a);
    uint32_t r;
    switch (addr & 3) {
    case 0: r = v; break;
    case 1: r = (w & 0xFFu) | (v << 8); break;
    case 2: r = (w & 0xFFFFu) | (v << 16); break;
    default: r = (w & 0xFFFFFFu) | (v << 24); break;
    }
    ctx->mem.mem_write32(a, r);
}

// ---- DIV / DIVU ----------------------------------------------------------
// Quotient into lo, remainder into hi, with the R3000A's results for a zero
// divisor and for 0x80000000 / -1 (no host fault), then the latency.

static inline void psx_div(CPUState *ctx, uint32_t rs, uint32_t rt)
{
    const int32_t n = (int32_t)rs;
    const int32_t d = (int32_t)rt;
    if (d == 0) {
        ctx->lo = n < 0 ? 1u : 0xFFFFFFFFu;
        ctx->hi = rs;
    } else if (rs == 0x80000000u && rt == 0xFFFFFFFFu) {
        ctx->lo = 0x80000000u;
        ctx->hi = 0;
    } else {
        ctx->lo = (uint32_t)(n / d);
        ctx->hi = (uint32_t)(n % d);
    }
    psx_muldiv_set(ctx, 37);
}

static inline void psx_divu(CPUState *ctx, uint32_t rs, uint32_t rt)
{
    if (rt == 0) {
        ctx->lo = 0xFFFFFFFFu;
        ctx->hi = rs;
    } else {
        ctx->lo = rs / rt;
        ctx->hi = rs % rt;
    }
    psx_muldiv_set(ctx, 37);
}

// ---- Arithmetic overflow of ADD/ADDI/SUB (BIOS variant traps) -------------
static inline int psx_add_overflows(uint32_t a, uint32_t b)
{
    const int64_t r = (int64_t)(int32_t)a + (int64_t)(int32_t)b;
    return r != (int64_t)(int32_t)r;
}

static inline int psx_sub_overflows(uint32_t a, uint32_t b)
{
    const int64_t r = (int64_t)(int32_t)a - (int64_t)(int32_t)b;
    return r != (int64_t)(int32_t)r;
}

// ---- Precise-geometry tracking ----------------------------------------------
// The same feeds the interpreter calls after an instruction, behind the one
// test of the tracking switch: code that calls them keeps the shadows as the
// interpreter would.

static inline void psx_pgxp_track_alu(CPUState *ctx, uint32_t insn, uint32_t result, uint32_t op1, uint32_t op2)
{
    if (__builtin_expect(g_pgxp_track_interp, 0))
        psx_pgxp_alu(ctx, insn, result, op1, op2);
}

static inline void psx_pgxp_track_load(CPUState *ctx, uint32_t insn, uint32_t addr, uint32_t value)
{
    if (__builtin_expect(g_pgxp_track_interp, 0))
        psx_pgxp_load(ctx, insn, addr, value);
}

static inline void psx_pgxp_track_store(CPUState *ctx, uint32_t insn, uint32_t addr, uint32_t value)
{
    if (__builtin_expect(g_pgxp_track_interp, 0))
        psx_pgxp_store(ctx, insn, addr, value);
}

static inline void psx_pgxp_track_muldiv(CPUState *ctx, uint32_t insn, uint32_t op1, uint32_t op2)
{
    if (__builtin_expect(g_pgxp_track_interp, 0))
        psx_pgxp_muldiv(ctx, insn, ctx->hi, ctx->lo, op1, op2);
}

static inline void psx_pgxp_track_cop2(CPUState *ctx, uint32_t insn, uint32_t value, uint32_t addr)
{
    if (__builtin_expect(g_pgxp_track_interp, 0))
        psx_pgxp_cop2(ctx, insn, value, addr);
}
