// Controls over the guest clock:
// - the guest cycle scale: instructions charge 1/d of their cycles (d 1..64)
//   while devices keep their real timing, optionally gated by a mod switch
//   and by predicates on guest RAM evaluated once per frame;
// - the idle skip: a loop that only waits for the next interrupt is
//   recognised at the interrupt check point and the clock jumps to the next
//   event the guest can see;
// - time windows in which host code runs guest code without it costing
//   guest time (render-pass freeze, uncharged mod calls).
//
// The reciprocal g_psx_gcs_recip_q16 and fraction g_psx_gcs_frac that the
// charging paths read live with the guest clock (machine/psx_cycles.h).
#pragma once

#include <cstdint>

struct CPUState;

// ---- Cycle scale -------------------------------------------------------------
struct PsxCycleScaleSnapshot {
    uint32_t fraction;
    uint32_t mod_gate_open;
    uint32_t ram_gates_open;
};
static_assert(sizeof(PsxCycleScaleSnapshot) == 12, "cycle-scale snapshot is 12 bytes");

using PsxGcsRamReader = uint32_t (*)(uint32_t addr, uint32_t size);

void psx_guest_cycle_scale_set(uint32_t d);
void psx_guest_cycle_scale_set_gated(int flag);
int psx_mod_set_guest_cycle_scale_gate(int open);
void psx_guest_cycle_scale_gate_open(int open);
void psx_guest_cycle_scale_set_ram_reader(PsxGcsRamReader reader);
int psx_guest_cycle_scale_ram_gate_add(uint32_t addr, uint32_t size, uint32_t mask, uint32_t value);
void psx_guest_cycle_scale_ram_gate_clear();
void psx_guest_cycle_scale_vblank();
void psx_guest_cycle_scale_snapshot(PsxCycleScaleSnapshot *rec);
void psx_guest_cycle_scale_restore(const PsxCycleScaleSnapshot *rec);
uint32_t psx_guest_cycle_scale_config();
uint32_t psx_guest_cycle_scale();
uint32_t psx_mod_guest_cycle_scale();
// The start-up line for a configured divisor other than 1 (empty otherwise),
// written into buf.
int psx_guest_cycle_scale_log_line(char *buf, int size);

// ---- Idle skip ----------------------------------------------------------------
extern int g_idle_skip_enabled;  // -1 until resolved
extern int g_idle_note_suppress;
extern uint64_t g_idle_skip_cycles;
extern uint64_t g_idle_skip_count;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;

constexpr uint32_t PSX_IDLE_SKIP_MAX_CYCLES = 1200000u;

int psx_idle_skip_is_enabled();
void psx_idle_note_check(CPUState *ctx, uint32_t pc);
// The part of the note that a visit which cannot be a repeat needs: 1 when
// the visit is done with (tracking stopped, or restarted at pc because pc
// is not the tracked one or memory or I/O was touched since the last
// visit), 0 when the full note must run (nothing changed then). The check
// point's quick exit uses it, so that only visits that may belong to a
// waiting loop pay for the full check point.
int psx_idle_note_visit_quick(CPUState *ctx, uint32_t pc);
uint32_t psx_idle_cycles_to_next_observable_event();
// Forgets the tracked loop (state restores).
void psx_idle_reset();

// ---- Time windows ---------------------------------------------------------------
struct PsxCycleFreeze {
    uint64_t cycle_count;
    uint64_t next_service_cycle;
    uint64_t fast_limit;
    uint32_t batch;
    uint32_t batch_limit;
    uint32_t *local_acc;
    uint32_t acc_value;
    uint32_t in_device_service;
    uint32_t bb_defer;
    uint32_t gcs_frac;
    uint32_t mod_gate_open;
    uint32_t ram_gates_open;
};

int psx_cycle_freeze_begin(PsxCycleFreeze *rec, uint64_t limit, void (*overrun)());
void psx_cycle_freeze_end(const PsxCycleFreeze *rec);
int psx_cycle_uncharged_begin(PsxCycleFreeze *rec, uint64_t limit);
uint64_t psx_cycle_uncharged_counted();
int psx_cycle_uncharged_end(const PsxCycleFreeze *rec);

// The frozen check of the guest clock: called whenever the count reaches the
// deadline while time is frozen.
void psx_cycle_freeze_check();

// Services of other modules used here (inert until they land).
int psx_netplay_active();
extern int g_precise_mode;
