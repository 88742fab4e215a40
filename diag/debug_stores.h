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
    // The RAM snapshot slots as they were, and the words they held.
    uint32_t snap_addr[4], snap_word[4];
    uint8_t snap_active[4];
};
constexpr int kSnapshotSlots = 4;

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

// One GP1 register write as the GP1 trace keeps it (no recorder in this
// build).
struct DebugGp1Record {
    uint64_t seq;
    uint32_t val, func, pc, cpu_pc, ra, sp, a0, a1, sr, epc, frame;
};

// A display-ring slot: the frame whose picture the pixel store holds.
struct DebugDispRingSlot {
    uint32_t frame;
    uint32_t valid;
};

// Function entry and exit records of the server's own function trace.
struct DebugFnEntryRecord {
    uint64_t seq, exit_seq;
    uint32_t func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3, depth, frame;
};
struct DebugFnExitRecord {
    uint64_t seq, entry_seq;
    uint32_t func, v0, v1, depth, frame;
};

// One call-focus record: registers, guest stack words and the fields of a
// guest object, each named by its offset. Words are shown in hex, the
// small values in decimal.
struct DebugCallFocusRecord {
    uint64_t seq;
    uint32_t func, ra, pc, frame, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3;
    uint32_t stk10, stk14, stk18, stk20, stk40;
    uint32_t obj, obj10, obj14, obj18, obj30;
    uint32_t obj30_0, obj30_1, obj34, obj35, obj36, obj37, obj38;
    uint32_t obj3c, obj40;
    uint32_t obj44, obj45, obj46, obj49, obj4a, obj50, obje0, obje3, obje4, obje5, obje6, obje8, obje9, objea;
};

struct DebugSregRecord {
    uint64_t seq;
    uint32_t tcb, func, ra, sp;
    uint32_t s[8];
    uint32_t prev_s[4];
    uint32_t a[4];
    uint32_t stk10, stk14, stk18, stk1c, stk20, stk28, stk40;
    uint32_t task_ptr, task_state, task_mode, task_submode;
    uint32_t frame;
    uint8_t reason;
};

struct DebugRestoreRecord {
    uint64_t seq;
    uint32_t kind, jmp, target, cpu_pc, func, store_pc, byte_seq;
    uint32_t ra, sp, v0, v1, a0, a1, a2, a3, s0, s1;
    uint32_t sr, epc, istat, imask, frame;
    uint8_t in_exc;
};

// An event-control-block snapshot: the kernel's table pointer and size,
// three registers, three kernel words and up to 32 copied blocks of seven
// words (class, status, spec, mode, handler and two more).
constexpr uint32_t kEvcbSnapshotBlocks = 32;
struct DebugEvcbSnapshot {
    uint64_t seq, fn_entry_seq;
    uint32_t tag;  // 0 entry, else exit
    uint32_t evcb_base, evcb_total_bytes, entry_count;
    uint32_t a0, a1, v0;
    uint32_t counter_7514, flag_755A, flag_75C0;
    uint32_t frame;
    uint32_t blocks[kEvcbSnapshotBlocks][7];
};

struct DebugProbeRecord {
    uint64_t seq;
    uint32_t pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask, frame;
    uint8_t in_exc;
};

struct DebugPcProbeSlot {
    uint64_t count;
    uint32_t last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
    uint32_t t0_zero, t0_nonzero;
};
struct DebugPcProbeSample {
    uint32_t pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};
struct DebugCycWatchHit {
    uint32_t hit_index, pc;
    uint64_t cycles;
};

constexpr uint32_t kFnRing = 262144;
constexpr uint32_t kCallFocusRing = 1048576;
constexpr uint32_t kSregRing = 262144;
constexpr uint32_t kThreadTraceRing = 65536;
constexpr uint32_t kRestoreRing = 65536;
constexpr uint32_t kEvcbRing = 4096;
constexpr uint32_t kProbeRing = 65536;
constexpr uint32_t kPcProbeSamples = 64;
constexpr uint32_t kCycWatchRing = 1024;

constexpr uint32_t kFrameHistory = 36000;
constexpr uint32_t kGp1Trace = 524288;
constexpr int kDispRingSlots = 64;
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

struct ThreadTraceEntry;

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

    int wtrace_head, wtrace_all_head, mmio_trace_head, mmio_rtrace_head;

    // Cycle watch: the anchor and end as given (their physical forms are
    // the low 29 bits), the hit limit (cyc_watch_n) and the hit ring.
    uint32_t cyc_watch_anchor, cyc_watch_end;
    uint32_t cyc_watch_n;
    int cyc_watch_armed;
    uint32_t cyc_watch_hits;
    int cyc_watch_in_region;
    uint64_t cyc_watch_region_start;
    int64_t cyc_watch_last_phys, cyc_watch_last_cycle;
    DebugCycWatchHit cyc_watch_ring[kCycWatchRing];

    // The server's function trace and call-focus ring (no recorder).
    DebugFnEntryRecord *fn_entry;
    DebugFnExitRecord *fn_exit;
    uint64_t fn_entry_seq, fn_exit_seq;
    int fn_stack_top;
    uint64_t fn_unmatched_returns, fn_stack_overflows, fn_tail_calls, fn_direct_seen, fn_direct_no_cpu,
        fn_direct_filtered;
    uint32_t fn_filter_lo, fn_filter_hi;
    int fn_trace_active;
    DebugCallFocusRecord *call_focus;
    uint64_t call_focus_seq;

    // Dirty-RAM breakpoint and the context of its last hit.
    int dirty_break_active;
    uint32_t dirty_break_lo, dirty_break_hi;
    uint64_t dirty_break_hits;
    uint32_t dirty_break_target, dirty_break_ra, dirty_break_a[4], dirty_break_sp, dirty_break_frame;

    // Thread, register and kernel-event traces (no recorder).
    DebugSregRecord *sreg_trace;
    uint64_t sreg_trace_seq;
    uint32_t sreg_last[4];
    ThreadTraceEntry *thread_trace;
    uint64_t thread_trace_seq;
    DebugRestoreRecord *restore_trace;
    uint64_t restore_trace_seq;
    DebugEvcbSnapshot *evcb_ring;
    uint64_t evcb_ring_seq, evcb_entry_count, evcb_exit_count, evcb_unwound_count;
    int evcb_pending_active;

    // Store probe and PC probe (slot addresses: pc_probe_addr).
    DebugProbeRecord *probe_trace;
    uint64_t probe_trace_seq;
    DebugPcProbeSlot pc_probe[kPcProbeSlots];
    int pc_probe_armed;
    DebugPcProbeSample pc_probe_samples[kPcProbeSamples];
    uint32_t pc_probe_sample_n, pc_probe_sample_max;

    // RAM snapshot slots recorded with each frame, the turbo flag and the
    // capture-freeze frame.
    uint32_t snapshot_addr[kSnapshotSlots], snapshot_active[kSnapshotSlots];
    int turbo_enabled;
    uint32_t capture_freeze_frame;

    // GP1 trace (written at gp1_trace_head, gp1_trace_seq records ever) and
    // the display ring with its pixel store (null: no pictures kept).
    DebugGp1Record *gp1_trace;
    uint64_t gp1_trace_seq;
    uint32_t gp1_trace_head;
    DebugDispRingSlot disp_ring[kDispRingSlots];
    uint16_t *disp_ring_px;
};

// Zero-fills a store (its pages are given back and read as zero again).
void debug_store_zero(void *store, size_t bytes);

// Allocates the stores not yet allocated, zeroes the counters, sets the
// preset ranges and reads the environment (server start). A store whose
// allocation fails stays null.
void debug_stores_init();
DebugStores &debug_stores();

// The boot-range list of PSX_WTRACE_BOOT_RANGES ("lo-hi" hex pairs, at most
// 8): adds the accepted ranges, or none with the reason in
// wtrace_env_error. Exposed for tests.
void debug_stores_parse_boot_ranges(const char *text);
