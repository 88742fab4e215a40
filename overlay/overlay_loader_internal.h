// State the overlay loader's files share: the candidate table and its
// indexes, the dispatch switches, the interrupt-check settings and the
// shadow-diff state. Private to overlay/.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "overlay/overlay_abi.h"
#include "overlay/overlay_cache.h"

constexpr int k_ovl_cand_cap = 0x8000;
constexpr int k_ovl_idx_cap = 65536;
constexpr int k_ovl_link_cap = 0x40000;
constexpr int k_ovl_rcache_cap = 16384;
constexpr int k_ovl_miss_cap = 16384;
constexpr int k_ovl_active_cap = 64;
constexpr int k_ovl_ring_cap = 16384;
constexpr int k_ovl_hot_cap = 256;
constexpr int k_ovl_block_cap = 64;
constexpr int k_ovl_dll_cap = 4096;
constexpr int k_ovl_paths_cap = 4096;
constexpr int k_ovl_pairs_cap = 4096;
constexpr int k_ovl_checked_cap = 256;
constexpr uint32_t k_ovl_phys = 0x1FFFFFFFu;

constexpr int k_cand_valid = 0;
constexpr int k_cand_stale = 1;
constexpr int k_cand_blacklisted = 2;

struct OverlayCandidate {
    uint32_t entry;
    uint32_t seg;
    OverlayShardFn fn;
    uint32_t range_start[k_overlay_max_ranges];
    uint32_t range_len[k_overlay_max_ranges];
    int32_t nranges;
    uint32_t crc;
    uint32_t val_gen;
    int32_t state;
    uint32_t dll;
    uint8_t tier;
    int32_t next;
    uint32_t diff_passes;
    int32_t device_touch;
};

struct OverlayNativeRecord {
    uint32_t addr;
    uint32_t crc;
    uint32_t frame;
    uint64_t seq;
    int32_t returned;
};

// Loader state shared by the files of the loader.
struct OverlayLoaderShared {
    int active;
    OverlayCandidate *cand;
    int cand_n;
    int native_exec;
    int perf_diag;
    OverlayFlushFn *dll_flush;
    int active_stack[k_ovl_active_cap];
    int active_depth;
    // Interrupt checks from native code.
    int irq_suppress;
    uint32_t irq_ratelimit;
    uint32_t irq_calls;
    uint32_t irq_budget;
    uint64_t irq_last_check;
    int irq_last_valid;
    int irq_no_cdrom;
    int irq_defer_cdrom;
    int irq_post_pump;
    uint64_t ci_skip_unit, ci_skip_supp, ci_skip_none, ci_skip_sr, ci_skip_deliv, ci_enter;
    uint64_t irq_suppressed;
    // Shadow diff.
    int diff_mode;
    uint32_t diff_addr;
    int in_shadow;
    int shadow_cand;
    // Counters the diagnostics read.
    uint64_t disp_native, disp_interp, diffgate_interp, would_run_native;
    uint32_t valid_count;
};

extern OverlayLoaderShared g_ovl;

// Bad-entry flag raised by the slot-16 service.
extern int g_native_bad_entry;

// Fills the callback table (runtime services and the loader's own slots).
void overlay_callbacks_fill();
const OverlayShardCallbacks *overlay_callbacks_table();

// 1 when candidate c validates against live RAM now (counting as the
// dispatcher does); `exact` counts revalidations.
int overlay_cand_validate(int c, int exact);
// Runs candidate c natively; 1 when it ran, 0 on a bad entry.
int overlay_cand_run(CPUState *cpu, int c, uint32_t ring_addr);
// CRC-32 of c's ranges in RAM now; *ok = 0 when a range is invalid.
uint32_t overlay_cand_live_crc(const OverlayCandidate &c, int *ok);
uint32_t overlay_cand_pagegen(const OverlayCandidate &c);
// 1 when the candidate is selected for a shadow diff.
int overlay_cand_selected_for_diff(int c);
// Runs the shadow diff of candidate c for a dispatch at pc.
void overlay_run_shadow_diff(CPUState *cpu, int c, uint32_t pc);
// Reads the diff switches from the environment.
void overlay_shadow_read_env();
// Forgets the shadow counters, the recorded divergences and the fingerprint
// log, and reads the fingerprint switch again (the loader's test seam).
void overlay_shadow_reset();
// The loader's post-dispatch interrupt pump.
void overlay_post_dispatch_pump(CPUState *cpu);
// The interrupt-check switches from the environment.
void overlay_ci_read_env();
// Forgets the bad-entry report (the loader's test seam).
void overlay_callbacks_reset();

// Appends formatted text to a caller buffer; the length stays below size.
struct OvlJsonOut {
    char *buf;
    size_t size, len;
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!buf || size == 0 || len + 1 >= size)
            return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
        va_end(ap);
        if (n > 0)
            len = len + size_t(n) < size ? len + size_t(n) : size - 1;
    }
};
