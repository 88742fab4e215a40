// Phase sampler: a background thread that asks every millisecond what kind
// of code the emulation thread runs and counts it per second and in two
// hot-spot tables (native overlay code, statically compiled code). Also the
// names of guest thread-switch event kinds and the JSON form of one
// thread-trace entry.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kPhaseSlots = 64;
constexpr uint32_t kPhotSlots = 4096;

// Starts the sampler thread once (later calls do nothing); it runs detached
// until the process ends. 1 when it runs.
int phase_sampler_start();
// One sample at the given millisecond tick (the thread's loop body; tests
// call it directly).
void phase_sampler_sample(uint64_t tick_ms);

struct PhaseSecond {
    uint64_t sec;
    uint32_t total, interp, native, stat, gpu, exc;
};
// Slot s (0..63) as it stands.
PhaseSecond phase_sampler_second(int slot);
struct PhaseTotals {
    uint64_t samples, interp, native, stat;
    uint64_t native_drops, static_drops;
};
PhaseTotals phase_sampler_totals();
// Count of addr in the native (which 0) or static (1) hot-spot table.
uint64_t phase_hot_count(int which, uint32_t addr);
// Slot s (0..4,095) of a hot-spot table: its address (0 empty) and count.
void phase_hot_slot(int which, uint32_t slot, uint32_t *addr, uint64_t *count);
// Counts addr in a hot-spot table (which 0 native, 1 static).
void phase_hot_count_add(int which, uint32_t addr);
// Clears every counter (tests).
void phase_sampler_reset();

// ---- Thread-switch trace -----------------------------------------------------

const char *thread_kind_name(unsigned kind);

struct ThreadTraceEntry {
    uint64_t seq;
    uint32_t kind;
    uint32_t current_tcb, target_tcb, current_state, target_state, current_ptr, target_pc;
    uint32_t func, store_pc, ra, sp;
    uint32_t a0, a1, a2, a3;
    uint32_t s0, s1, s2, s3;
    uint32_t sr, epc;
    uint32_t saved_a0, saved_a1, saved_a2, saved_a3;
    uint32_t saved_s0, saved_s1, saved_s2, saved_s3;
    uint32_t saved_sp, saved_ra, saved_pc, saved_sr;
    uint32_t task_ptr, task_state, task_mode, task_submode;
    uint32_t istat, imask;
    uint32_t frame;
    uint8_t in_exc;
};
// Formats one entry at buf + pos (at most size - pos bytes, cut text is
// terminated) and returns the new position (at most size - 1). A comma
// leads unless first is set.
size_t append_thread_entry(char *buf, size_t pos, size_t size, const ThreadTraceEntry *e, int first);
