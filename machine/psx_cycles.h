// Guest clock and device deadline scheduler.
//
// One 64-bit count of guest CPU cycles at 33,868,800 Hz is the console's only
// time base. Devices are stepped lazily: the scheduler keeps a deadline (the
// cycle of the earliest next device event, at most 16,384 cycles ahead) and
// only when booked time reaches it are the devices walked, event by event, up
// to the present. Between deadlines booking costs an add and a compare.
#pragma once

#include <cstdint>

#include "runtime/psx_cpu_state.h"

constexpr uint32_t PSX_CPU_CLOCK_HZ = 33868800u;
constexpr uint32_t PSX_SCHED_MAX_STEP = 16384u;

// ---- Clock state (emulation thread only) ----------------------------------
extern uint64_t psx_cycle_count;          // booked cycles since boot
extern uint32_t g_psx_cyc_batch;          // charged, not yet booked
extern uint32_t g_psx_cyc_batch_limit;    // booking threshold of the running batch
extern uint32_t *g_psx_cyc_local_acc;     // optional per-function accumulator (null)
extern int32_t g_psx_cyc_bb_defer;        // depth of running translated functions
extern uint64_t psx_next_service_cycle;   // the deadline; 0 forces a service
extern int32_t psx_in_device_service;     // 1 while devices are being walked
extern int32_t g_event_step_conservative; // cycle-by-cycle device stepping
extern int32_t g_psx_guest_time_frozen;   // count moves, devices do not
extern uint64_t g_psx_cycle_fast_limit;   // booking short-cut bound (kept 0)

// Guest cycle scale (Q16 reciprocal, 65,536 = 1.0) and its carried fraction.
extern uint32_t g_psx_gcs_recip_q16;
extern uint32_t g_psx_gcs_frac;

// Optional profiler sample hook (period 0 = off).
using PsxCycleSampleHook = void (*)(uint64_t now, uint32_t periods, uint64_t due_cycle);
extern PsxCycleSampleHook psx_cycle_sample_hook;
extern uint32_t psx_cycle_sample_period;

// Service-run counter, active while the host frontend's diagnostic is on.
extern int32_t g_plp_cycle_diag;
extern uint64_t g_plp_svc_calls;
// Slow-path advances counted while the diagnostic is on: calls, cycles and
// the largest single advance.
extern uint64_t g_plp_adv_calls, g_plp_adv_sum;
extern uint32_t g_plp_adv_max_chunk;

// Lockstep replay flag (the lockstep module sets it; booking honours it).
extern int g_ls_replay_active;

// Plain guest time in one word: 0 while the cycle scale is 1 and there is
// no replay, no conservative stepping, no device walk and no local
// accumulator, so the charging fast paths test one value. Whoever changes
// one of those inputs calls psx_cyc_plain_sync() before the next charge. A
// non-zero word only sends charges down the full path, which checks every
// input itself.
extern uint32_t g_psx_cyc_not_plain;
// Non-zero sends every charge down the full path (tests compare the two).
extern uint32_t g_psx_cyc_force_full;
inline void psx_cyc_plain_sync() {
    g_psx_cyc_not_plain = (g_psx_gcs_recip_q16 != 0x10000u ? 1u : 0u) | (g_ls_replay_active ? 2u : 0u) |
                          (g_event_step_conservative ? 4u : 0u) | (psx_in_device_service ? 8u : 0u) |
                          (g_psx_cyc_local_acc ? 16u : 0u) | (g_psx_cyc_force_full ? 32u : 0u);
}

// ---- Interfaces ------------------------------------------------------------
// Now: booked count plus everything pending (accumulator and batch).
inline uint64_t psx_get_cycle_count() {
    uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (g_psx_cyc_local_acc) now += *g_psx_cyc_local_acc;
    return now;
}

// Device stepping and booking never run guest code (leaf: they return to
// their caller only), so callers in translated code keep their own file
// state across them.
__attribute__((leaf)) void psx_devices_service_to_now();
uint64_t psx_devices_recompute_deadline();
// The guest cycle the devices were last brought up to (their distances to
// their next events count from there).
uint64_t psx_devices_synced_cycle();
__attribute__((leaf)) void psx_advance_cycles_slow(uint32_t n);
void psx_devices_mmio_sync();
int psx_cycle_replay_begin(uint64_t cycle);
uint64_t psx_cycle_replay_end();
void psx_event_step_conservative_env_init();
void psx_cycles_reset_for_boot();
void psx_cycles_resync_after_restore(CPUState *ctx);

// Set by save-state loaders that restored the CPU timing fields themselves.
extern int g_boot_state_cpu_timing_restored;

// The ordinary booking rule: book n cycles now.
inline void psx_book_cycles(uint32_t n) {
    if (g_ls_replay_active | g_event_step_conservative) {
        psx_advance_cycles_slow(n);
        return;
    }
    psx_cycle_count += n;
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle)
        psx_devices_service_to_now();
}

// Book the pending batch plus n by the ordinary rule: the batch and its
// limit are taken and cleared; a 32-bit overflow books the batch on its own
// first, then n; a total of 0 books nothing.
__attribute__((always_inline)) inline void psx_book_batch_plus(uint32_t n) {
    const uint32_t b = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    const uint32_t sum = b + n;
    if (sum < b) {
        psx_book_cycles(b);
        psx_book_cycles(n);
    } else if (sum) {
        psx_book_cycles(sum);
    }
}

// n guest cycles converted through the cycle scale (Q16 reciprocal): the
// carried fraction advances and the whole cycles to book are returned.
__attribute__((always_inline)) inline uint64_t psx_cyc_scale_q16(uint32_t n) {
    const uint64_t s = static_cast<uint64_t>(n) * g_psx_gcs_recip_q16 + (g_psx_gcs_frac & 0xFFFFu);
    g_psx_gcs_frac = static_cast<uint32_t>(s & 0xFFFFu);
    return s >> 16;
}

// The batch step of a charge at scale 1 once replay, device service and the
// local accumulator are ruled out. Inside a translated function the batch
// just grows; outside one a batch is opened with a limit of at most 64 cycles
// and never past the device deadline, and booked as soon as it would reach
// that limit. A 32-bit overflow books the batch, then n.
__attribute__((always_inline)) inline void psx_cyc_charge_batch(uint32_t n) {
    const uint32_t b = g_psx_cyc_batch;
    const uint32_t sum = b + n;
    if (__builtin_expect(sum < b, 0)) {
        psx_book_batch_plus(n);
    } else if (g_psx_cyc_bb_defer > 0) {
        g_psx_cyc_batch = sum;
    } else if (b == 0) {
        if (psx_cycle_count >= psx_next_service_cycle) {
            g_psx_cyc_batch_limit = 1;
            psx_book_cycles(n);
        } else {
            const uint64_t ahead = psx_next_service_cycle - psx_cycle_count;
            const uint32_t limit = ahead < 64 ? static_cast<uint32_t>(ahead) : 64u;
            g_psx_cyc_batch_limit = limit;
            if (n < limit)
                g_psx_cyc_batch = n;
            else
                psx_book_cycles(n);
        }
    } else if (sum < g_psx_cyc_batch_limit) {
        g_psx_cyc_batch = sum;
    } else {
        g_psx_cyc_batch_limit = 0;
        g_psx_cyc_batch = 0;
        psx_book_cycles(sum);
    }
}

// Book every pending cycle (accumulator, then batch) plus n.
void psx_book_pending_plus(uint32_t n);

// Charge n cycles outside translated code, honouring the cycle scale: at
// scale 1 the pending batch plus n is booked; otherwise n is converted
// through the Q16 fraction first.
void psx_charge_cycles(uint32_t n);

// Timing-model charge: at scale 1 book the pending batch plus n now; at
// another scale convert n through the Q16 fraction and book the batch plus
// the whole cycles, when there are any.
void psx_charge_scaled_booking(uint32_t n);

// ---- MULT/DIV and GTE timing ----------------------------------------------
uint32_t psx_mult_latency_s(int32_t x);
uint32_t psx_mult_latency_u(uint32_t x);
// The full forms of the two below.
void psx_muldiv_set_full(CPUState *ctx, uint32_t latency);
void psx_muldiv_stall_full(CPUState *ctx);

// A MULT/DIV issue: the pending batch is booked, then the unit is busy for
// latency cycles. Inline when time is plain and the booking stays short of
// the device deadline: the booking is then the add alone.
inline void psx_muldiv_set(CPUState *ctx, uint32_t latency) {
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (__builtin_expect((g_psx_cyc_not_plain == 0) & (g_psx_cyc_local_acc == nullptr) & (now < psx_next_service_cycle), 1)) {
        psx_cycle_count = now;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        ctx->muldiv_ready_cycle = now + latency;  // plain time runs at scale 1
        return;
    }
    psx_muldiv_set_full(ctx, latency);
}

// A read of HI/LO: the pending batch is booked, then the rest of the unit's
// time waited out (a last cycle is free). Inline in plain time when both
// bookings stay short of the device deadline (they then come to one add).
inline void psx_muldiv_stall(CPUState *ctx) {
    const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    const uint64_t ready = ctx->muldiv_ready_cycle;
    if (__builtin_expect((g_psx_cyc_not_plain == 0) & (g_psx_cyc_local_acc == nullptr), 1)) {
        if (ready > now + 1 && ready < psx_next_service_cycle) {
            const uint32_t w = static_cast<uint32_t>(ready - now);
            uint8_t &cd = ctx->ld_countdown[ctx->ld_current < 33 ? ctx->ld_current : 32];
            cd = w >= cd ? 0 : static_cast<uint8_t>(cd - w);
            psx_cycle_count = ready;
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            return;
        }
        if (now >= ready && now < psx_next_service_cycle) {
            psx_cycle_count = now;
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            return;
        }
    }
    psx_muldiv_stall_full(ctx);
}
uint32_t psx_gte_cmd_latency(uint32_t cmd);
void psx_gte_set(CPUState *ctx, uint32_t latency);
void psx_gte_stall(CPUState *ctx);
void psx_gte_read(CPUState *ctx, uint32_t rt);

// ---- Test seam ---------------------------------------------------------------
// Replaces the six device query/advance pairs with one test device. Passing
// nulls restores the real devices. Tests only.
struct PsxSchedTestDevice {
    uint32_t (*cycles_to_event)();
    void (*advance)(uint32_t n);
    void (*service_events)();
};
void psx_sched_set_test_device(const PsxSchedTestDevice *dev);
