// Guest clock, device deadline scheduler and the MULT/DIV and GTE timing
// models that book their stalls into it.
#include "machine/psx_cycles.h"

#include <cstdlib>

#include "runtime/dirty_ram_interp.h"
#include "machine/dma.h"
#include "machine/interrupts.h"
#include "runtime/psx_cpu_state.h"
#include "machine/psx_cycle_scale.h"
#include "machine/sio.h"
#include "runtime/interpreter.h"
#include "machine/timers.h"
#include "disc/cdrom.h"
#include "runtime/lockstep.h"
#include "state/savestate.h"

uint64_t psx_cycle_count = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
uint32_t *g_psx_cyc_local_acc = nullptr;
int32_t g_psx_cyc_bb_defer = 0;
uint64_t psx_next_service_cycle = 0;
int32_t psx_in_device_service = 0;
int32_t g_event_step_conservative = 0;
int32_t g_psx_guest_time_frozen = 0;
uint64_t g_psx_cycle_fast_limit = 0;
uint32_t g_psx_gcs_recip_q16 = 0x10000u;
uint32_t g_psx_cyc_not_plain = 0;
uint32_t g_psx_cyc_force_full = 0;
uint32_t g_psx_gcs_frac = 0;
PsxCycleSampleHook psx_cycle_sample_hook = nullptr;
uint32_t psx_cycle_sample_period = 0;
int32_t g_plp_cycle_diag = 0;
uint64_t g_plp_svc_calls = 0;
uint64_t g_plp_adv_calls = 0, g_plp_adv_sum = 0;
uint32_t g_plp_adv_max_chunk = 0;

static uint64_t s_devices_synced_cycle = 0;
static uint64_t s_next_watchdog = 0;
static uint64_t s_next_pc_sample = 0;
static uint64_t s_next_cycle_sample = 0;
static int32_t s_cycle_replay_active = 0;
static uint64_t s_cycle_replay_live = 0;
static const PsxSchedTestDevice *s_test_dev = nullptr;

void psx_sched_set_test_device(const PsxSchedTestDevice *dev) {
    s_test_dev = (dev && dev->cycles_to_event && dev->advance) ? dev : nullptr;
}

// ---- Device fan-out ----------------------------------------------------------

static inline uint32_t umin32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Smallest distance to any device's next event (0xFFFFFFFF: none).
static uint32_t devices_query_min() {
    if (s_test_dev) return s_test_dev->cycles_to_event();
    uint32_t d = interrupts_cycles_to_vblank();
    d = umin32(d, timers_cycles_to_irq(0xFFFFFFFFu));
    d = umin32(d, cdrom_cycles_to_irq(0xFFFFFFFFu));
    d = umin32(d, dma_cycles_to_internal_event());
    d = umin32(d, sio_cycles_to_irq(0xFFFFFFFFu));
    d = umin32(d, psx_spu_sample_event_cycles_to_next());
    return d;
}

static void devices_advance(uint32_t n) {
    if (s_test_dev) {
        s_test_dev->advance(n);
        return;
    }
    sio_advance(n);
    cdrom_advance(n);
    dma_advance(n);
    timers_advance(n);
    interrupts_advance_cycles(n);
    psx_spu_sample_event_service();
}

static void devices_service_events() {
    if (s_test_dev) {
        if (s_test_dev->service_events) s_test_dev->service_events();
        return;
    }
    interrupts_service_scheduled_events();
}

// ---- Deadline and service ----------------------------------------------------

uint64_t psx_devices_recompute_deadline() {
    uint32_t d = devices_query_min();
    if (d == 0) d = 1;
    if (d > PSX_SCHED_MAX_STEP) d = PSX_SCHED_MAX_STEP;
    if (psx_cycle_sample_period != 0 && psx_cycle_count < s_next_cycle_sample) {
        uint64_t to_sample = s_next_cycle_sample - psx_cycle_count;
        if (to_sample < d) d = static_cast<uint32_t>(to_sample);
    }
    psx_next_service_cycle = psx_cycle_count + d;
    return psx_next_service_cycle;
}

uint64_t psx_devices_synced_cycle() { return s_devices_synced_cycle; }

// While time is frozen the deadline only serves to watch the window's limit.
static void frozen_check() { psx_cycle_freeze_check(); }

void psx_devices_service_to_now() {
    if (psx_in_device_service) return;
    if (g_psx_guest_time_frozen) {
        frozen_check();
        return;
    }
    if (g_plp_cycle_diag) ++g_plp_svc_calls;
    const uint64_t target = psx_cycle_count;
    g_psx_cycle_fast_limit = 0;
    psx_in_device_service = 1;
    psx_cyc_plain_sync();
    if (s_devices_synced_cycle < target) {
        // Walk from the cycle the devices stand at, so that every callback
        // sees the time of the step it is in.
        psx_cycle_count = s_devices_synced_cycle;
        devices_service_events();
        while (psx_cycle_count < target) {
            uint32_t rem = static_cast<uint32_t>(target - psx_cycle_count);
            if (rem == 0) rem = 1;
            uint32_t step = devices_query_min();
            if (step == 0) step = 1;
            const uint32_t n = umin32(step, rem);
            if (n == 1 || rem < step) {
                psx_cycle_count += n;
                devices_advance(n);
            } else {
                // An event falls exactly at the end of the step: reach it
                // with a one-cycle step of its own.
                psx_cycle_count += n - 1;
                devices_advance(n - 1);
                psx_cycle_count += 1;
                devices_advance(1);
            }
            devices_service_events();
        }
        s_devices_synced_cycle = target;
    }
    const uint32_t p = psx_cycle_sample_period;
    if (p != 0 && psx_cycle_sample_hook) {
        if (s_next_cycle_sample == 0 || target + p < s_next_cycle_sample) {
            s_next_cycle_sample = target + p;
        } else if (target >= s_next_cycle_sample) {
            const uint64_t k = (target - s_next_cycle_sample) / p + 1;
            const uint64_t old = s_next_cycle_sample;
            s_next_cycle_sample = old + k * p;
            psx_cycle_sample_hook(target, k > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(k), old);
        }
    }
    psx_devices_recompute_deadline();
    psx_in_device_service = 0;
    psx_cyc_plain_sync();
    // Starvation watchdog and pc sampling points of the diagnostics.
    if (target >= s_next_watchdog) s_next_watchdog = target + 65536;
    if (target >= s_next_pc_sample) s_next_pc_sample = target + 1048576;
}

void psx_advance_cycles_slow(uint32_t n) {
    if (g_ls_replay_active) {
        // A replayed stretch of guest code does not move device time.
        if (s_cycle_replay_active) psx_cycle_count += n;
        return;
    }
    if (n == 0) return;
    if (g_plp_cycle_diag) {
        ++g_plp_adv_calls;
        g_plp_adv_sum += n;
        if (n > g_plp_adv_max_chunk) g_plp_adv_max_chunk = n;
    }
    if (g_psx_guest_time_frozen) {
        psx_cycle_count += n;
        if (psx_cycle_count >= psx_next_service_cycle) frozen_check();
        return;
    }
    if (g_event_step_conservative) {
        if (psx_in_device_service) {
            // A device booking time from inside the walk only adds to it.
            psx_cycle_count += n;
            return;
        }
        psx_in_device_service = 1;
        psx_cyc_plain_sync();
        devices_service_events();
        for (;;) {
            while (g_event_step_conservative && n != 1) {
                psx_cycle_count += 1;
                n -= 1;
                devices_advance(1);
                devices_service_events();
            }
            bool again = false;
            for (;;) {
                const uint32_t v = interrupts_cycles_to_vblank();
                if (v == 0 || v >= n) break;
                psx_cycle_count += v;
                n -= v;
                devices_advance(v);
                devices_service_events();
                if (g_event_step_conservative) {
                    again = true;
                    break;
                }
            }
            if (!again) break;
        }
        psx_cycle_count += n;
        devices_advance(n);
        devices_service_events();
        psx_next_service_cycle = 0;
        s_devices_synced_cycle = psx_cycle_count;
        psx_in_device_service = 0;
        psx_cyc_plain_sync();
        return;
    }
    psx_cycle_count += n;
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

// Books the accumulator's value (detached meanwhile), then the batch plus n.
static void book_acc_then_batch_plus(uint32_t n) {
    if (g_psx_cyc_local_acc && *g_psx_cyc_local_acc) {
        uint32_t *acc = g_psx_cyc_local_acc;
        const uint32_t v = *acc;
        *acc = 0;
        g_psx_cyc_local_acc = nullptr;
        psx_cyc_plain_sync();
        psx_book_cycles(v);
        g_psx_cyc_local_acc = acc;
        psx_cyc_plain_sync();
    }
    psx_book_batch_plus(n);
}

// Without a local accumulator there is only the batch to book: the same
// booking with the accumulator test done inline.
static inline __attribute__((always_inline)) void book_pending_plus(uint32_t n) {
    if (__builtin_expect(g_psx_cyc_local_acc == nullptr, 1))
        psx_book_batch_plus(n);
    else
        book_acc_then_batch_plus(n);
}

void psx_book_pending_plus(uint32_t n) { book_pending_plus(n); }

void psx_charge_cycles(uint32_t n) {
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        const uint64_t m = psx_cyc_scale_q16(n);
        if (m > 0) book_pending_plus(m > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(m));
        return;
    }
    if (g_ls_replay_active | g_event_step_conservative) {
        book_pending_plus(0);
        psx_advance_cycles_slow(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    if (g_psx_cyc_local_acc) {
        const uint32_t cur = *g_psx_cyc_local_acc;
        const uint32_t sum = cur + n;
        if (sum >= cur && sum <= 0x0FFFFFFFu) {
            *g_psx_cyc_local_acc = sum;
        } else {
            book_pending_plus(0);
            *g_psx_cyc_local_acc = n;
        }
        return;
    }
    psx_cyc_charge_batch(n);
}

void psx_charge_scaled_booking(uint32_t n) {
    if (g_psx_gcs_recip_q16 == 0x10000u) {
        book_pending_plus(n);
        return;
    }
    const uint64_t m = psx_cyc_scale_q16(n);
    if (m > 0) book_pending_plus(m > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(m));
}

void psx_devices_mmio_sync() {
    if (g_psx_cyc_local_acc && *g_psx_cyc_local_acc) book_pending_plus(0);
    if (g_psx_cyc_batch) book_pending_plus(0);
    if (g_psx_guest_time_frozen) {
        frozen_check();
        return;
    }
    if (s_devices_synced_cycle == psx_cycle_count)
        psx_devices_recompute_deadline();
    else if (!psx_in_device_service)
        psx_devices_service_to_now();
}

int psx_cycle_replay_begin(uint64_t cycle) {
    if (!g_ls_replay_active || s_cycle_replay_active) return 0;
    s_cycle_replay_live = psx_cycle_count;
    psx_cycle_count = cycle;
    s_cycle_replay_active = 1;
    return 1;
}

uint64_t psx_cycle_replay_end() {
    const uint64_t reached = psx_cycle_count;
    if (s_cycle_replay_active) {
        psx_cycle_count = s_cycle_replay_live;
        s_cycle_replay_active = 0;
    }
    return reached;
}

void psx_event_step_conservative_env_init() {
    const char *v = std::getenv("PSX_EVENT_STEP_CONSERVATIVE");
    if (v && v[0] == '1') g_event_step_conservative = 1;
    psx_cyc_plain_sync();
}

void psx_cycles_reset_for_boot() {
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_cyc_plain_sync();
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_cycle_count = 0;
    s_devices_synced_cycle = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    psx_cyc_plain_sync();
    g_psx_cycle_fast_limit = 0;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
    s_next_cycle_sample = 0;
}

void psx_cycles_resync_after_restore(CPUState *ctx) {
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_cyc_plain_sync();
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    s_devices_synced_cycle = psx_cycle_count;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    psx_cyc_plain_sync();
    psx_idle_reset();
    if (ctx && !g_boot_state_cpu_timing_restored) {
        ctx->muldiv_ready_cycle = psx_cycle_count;
        ctx->gte_ready_cycle = psx_cycle_count;
        for (auto &c : ctx->ld_countdown) c = 0;
        ctx->ld_current = 0;
        ctx->ld_last = PSX_LD_NONE;
        ctx->ld_pending_reg = PSX_LD_NONE;
        ctx->ld_pending_cycles = 0;
    }
    g_boot_state_cpu_timing_restored = 0;
    // The interpreter's held-back load and its poll bookkeeping belong to the
    // run before the load; kept, they would move the next polls.
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
}

// ---- MULT/DIV and GTE timing -------------------------------------------------

// MULT latency by leading zeros of the operand (floored at bit 10).
static const uint8_t PSX_MULT_TAB24[32] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 10, 10, 10, 10,
                                           10, 10, 10, 10, 10, 7,  7,  7,  0,  0,  0,  0,  0,  0,  0,  0};

// GTE command latency by function field.
static const uint8_t PSX_GTE_LAT_M1[64] = {
    14, 14, 0, 0, 0, 0, 7,  0, 0, 0, 0,  0,  5,  0,  0,  0,  // 0x00
    7,  7,  7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0,  13, 0,  // 0x10
    29, 0,  0, 0, 0,  0,  0,  0, 4, 7, 16, 0,  0,  4,  4,  0,  // 0x20
    22, 0,  0, 0, 0,  0,  0,  0, 0, 0, 0,  0,  0,  4,  4,  38, // 0x30
};

uint32_t psx_mult_latency_s(int32_t x) {
    const uint32_t folded = static_cast<uint32_t>(x ^ (x >> 31));
    return PSX_MULT_TAB24[__builtin_clz(folded | 0x400u)];
}

uint32_t psx_mult_latency_u(uint32_t x) { return PSX_MULT_TAB24[__builtin_clz(x | 0x400u)]; }

uint32_t psx_gte_cmd_latency(uint32_t cmd) { return PSX_GTE_LAT_M1[cmd & 0x3Fu]; }

// Latency in booked cycles under the current cycle scale (advances the
// shared fraction exactly like a charge of that many cycles would).
static uint64_t scaled_latency(uint32_t latency) {
    if (g_psx_gcs_recip_q16 == 0x10000u) return latency;
    return psx_cyc_scale_q16(latency);
}

static inline uint32_t clamp_wait(uint64_t w) { return w > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(w); }

void psx_muldiv_set_full(CPUState *ctx, uint32_t latency) {
    book_pending_plus(0);
    ctx->muldiv_ready_cycle = psx_cycle_count + scaled_latency(latency);
}

void psx_muldiv_stall_full(CPUState *ctx) {
    book_pending_plus(0);
    const uint64_t now = psx_cycle_count;
    const uint64_t ready = ctx->muldiv_ready_cycle;
    if (now >= ready) return;
    if (ready == now + 1) {
        // A remaining wait of exactly one cycle is not charged.
        ctx->muldiv_ready_cycle = now;
        return;
    }
    const uint32_t w = clamp_wait(ready - now);
    const uint32_t i = ctx->ld_current < 33 ? ctx->ld_current : 32;
    ctx->ld_countdown[i] = w >= ctx->ld_countdown[i] ? 0 : static_cast<uint8_t>(ctx->ld_countdown[i] - w);
    book_pending_plus(w);
}

void psx_gte_set(CPUState *ctx, uint32_t latency) {
    book_pending_plus(0);
    if (psx_cycle_count < ctx->gte_ready_cycle) book_pending_plus(clamp_wait(ctx->gte_ready_cycle - psx_cycle_count));
    ctx->gte_ready_cycle = psx_cycle_count + scaled_latency(latency);
}

void psx_gte_stall(CPUState *ctx) {
    book_pending_plus(0);
    if (psx_cycle_count < ctx->gte_ready_cycle) book_pending_plus(clamp_wait(ctx->gte_ready_cycle - psx_cycle_count));
}

void psx_gte_read(CPUState *ctx, uint32_t rt) {
    book_pending_plus(0);
    if (psx_cycle_count >= ctx->gte_ready_cycle) {
        ctx->ld_pending_cycles = 0;
    } else {
        const uint32_t w = clamp_wait(ctx->gte_ready_cycle - psx_cycle_count);
        ctx->ld_pending_cycles = w;
        book_pending_plus(w);
    }
    ctx->ld_pending_reg = static_cast<uint8_t>(rt & 31u);
}
