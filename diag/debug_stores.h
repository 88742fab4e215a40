// The debug server's large stores (frame history, write traces, MMIO
// traces, the frame recording buffer) and the range tables and settings
// that server start fills from its built-in presets and the environment.
// The stores are zero-filled memory committed on first touch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diag/debug_records.h"

struct DebugFrameRecord {
    uint32_t frame;
    int32_t verify_pass;
    int32_t diff_count;
    uint32_t gpr[32];
    uint32_t sr, cause, epc;
    uint32_t i_stat, i_mask;
    uint16_t disp_x, disp_y, disp_w, disp_h;
    uint8_t disp_disabled;
    uint16_t pad_buttons, sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;
    char last_func[64];
};

struct DebugWriteRecord {
    uint64_t seq;
    uint32_t addr, old, value;
    uint32_t ra, func, pc, cpu_pc;
    uint32_t sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, s4, s5;
    uint32_t frame;
    uint8_t w;
    int8_t dma_ch;
};

struct DebugAllWriteRecord {
    uint64_t seq;
    uint32_t addr, value, pc, ra, frame;
    uint8_t w;
};

struct DebugTransitionRecord {
    uint64_t seq;
    uint32_t addr, old, value, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
    uint8_t w;
};

struct DebugMmioRecord {
    uint64_t seq;
    uint32_t addr, val, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
    uint8_t w;
};

constexpr uint32_t kFrameHistory = 36000;
constexpr uint32_t kWtraceRing = 262144;
constexpr uint32_t kWtraceBoot = 262144;
constexpr uint32_t kWtraceAll = 4194304;
constexpr uint32_t kWtraceTrans = 1048576;
constexpr uint32_t kMmioRing = 262144;
constexpr int kWtraceRanges = 64;
constexpr int kRtraceRanges = 8;
constexpr int kWatchSlots = 8;

struct DebugRange {
    uint32_t lo, hi;
};
struct DebugWatchSlot {
    uint32_t addr, last, active;
};

struct DebugStores {
    DebugFrameRecord *frame_history;
    DebugWriteRecord *wtrace, *wtrace_boot;
    DebugAllWriteRecord *wtrace_all;
    DebugTransitionRecord *wtrace_trans;
    DebugMmioRecord *mmio_trace, *mmio_rtrace;
    DebugRecRecord *rec_buf;
    uint64_t history_count, wtrace_seq, wtrace_boot_total, wtrace_all_seq, wtrace_trans_seq;
    uint64_t mmio_trace_seq, mmio_rtrace_seq;
    uint32_t wtrace_boot_count;

    DebugRange wtrace_ranges[kWtraceRanges];
    int wtrace_range_count;
    int wtrace_boot_range_count, wtrace_trans_range_count;
    DebugRange wtrace_boot_ranges[8];
    int wtrace_env_ranges;
    char wtrace_env_error[96];
    DebugRange rtrace_ranges[kRtraceRanges];
    int rtrace_range_count;
    DebugWatchSlot watch[kWatchSlots];

    uint32_t cyc_watch_anchor, cyc_watch_end;
    uint32_t cyc_watch_n;
    int cyc_watch_armed;
};

// Allocates the stores not yet allocated, zeroes the counters, sets the
// preset ranges and reads the environment (server start). A store whose
// allocation fails stays null.
void debug_stores_init();
DebugStores &debug_stores();

// The boot-range list of PSX_WTRACE_BOOT_RANGES ("lo-hi" hex pairs, at most
// 8): adds the accepted ranges, or none with the reason in
// wtrace_env_error. Exposed for tests.
void debug_stores_parse_boot_ranges(const char *text);
