// Interpreter dispatch of RAM code: decides whether a guest RAM address is
// interpreted, runs it until control can return to the dispatcher or hand
// over to translated code, polls interrupts where interpreted code may take
// them, and runs confined spans for render passes.
#pragma once

#include <cstdint>

struct CPUState;

// 1 when taken (ctx->pc: where the dispatcher continues, 0 ends its loop);
// 0 when refused. stop: the calling dispatcher loop's return point (0 none).
int dirty_ram_dispatch(CPUState *ctx, uint32_t target, uint32_t stop);
// Interrupt poll at pc (ctx->pc set to pc by the caller); 1 when it
// redirected execution (or the call bail is set).
int dirty_ram_pump_boundary(CPUState *ctx, uint32_t pc, uint32_t site);
// Notes that an interrupt poll is being made now (for pollers outside the
// run loop, such as precise slices).
void dirty_ram_note_irq_pump();
// Runs guest code from start until pc reaches end, confined to [start, end).
int dirty_ram_run_span(CPUState *ctx, uint32_t start, uint32_t end, uint64_t max_insns);
void dirty_ram_span_get(uint32_t *lo, uint32_t *hi);
void dirty_ram_span_set(uint32_t lo, uint32_t hi);
struct DirtyRamSpanFailure {
    uint32_t reason;
    uint32_t pc;
    uint32_t start;
    uint32_t end;
    uint32_t ra;
    uint32_t extra;
    uint64_t insns;
};
static_assert(sizeof(DirtyRamSpanFailure) == 32, "span failure record is 32 bytes");
void dirty_ram_span_last_failure(void *out);
void dirty_ram_irq_ambient_resync_after_restore();
// Re-reads PSX_RECURSION_LIMIT and PSX_DIRTY_ENTRY_POLL (tests).
void dirty_ram_interp_reset_env_cache();

// Bitmaps of dispatched entries (bit per RAM word; the segment bitmap holds
// three planes: KUSEG, KSEG0, KSEG1).
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[3 * 65536];
void dirty_ram_interp_clear_bitmaps();
// Zeroes a RAM page's 128-byte slices of the execution bitmap, the dispatch
// bitmap and the three segment planes, then clears the page's bit in the
// executed-page bitmap (pages beyond the RAM backing: nothing).
void dirty_ram_interp_clear_page(uint32_t page);

// Program counter table (allocated on first record).
struct DirtyRamPcSlot {
    uint32_t pc;
    uint64_t entries;
    uint64_t insns;
    uint64_t fresh_entries;
    uint32_t resident_crc;
    uint8_t crc_known;
    uint32_t ra;
};
constexpr uint32_t DIRTY_RAM_PC_TABLE_SIZE = 262144;
extern DirtyRamPcSlot *g_dirty_ram_pc_table;

extern uint32_t g_dirty_interp_chain_target;
extern uint32_t g_dirty_safe_resume_pc;
extern uint32_t g_cosim_dirty_pump_site;
extern int g_dirty_interp_active;
extern int g_exec_phase;

extern uint64_t g_dirty_ram_insns_run, g_dirty_ram_blocks_run, g_dirty_window_dispatches, g_dirty_ram_native_handoffs,
    g_dirty_ram_guard_yields, g_dirty_ram_unsupported_midblock, g_dirty_pump_count, g_dirty_pump_max_gap_insns,
    g_sentinel_reach_dirty;

extern uint32_t g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
    g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns, g_dirty_ram_last_unsupported_pc,
    g_dirty_ram_last_unsupported_insn;
extern const char *g_dirty_ram_last_unsupported_reason;
extern int g_pczero_latched;
extern uint64_t g_pczero_count;
extern uint32_t g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe;

// One-record logs of the interpreter (the newest record only) and their
// counts of records written: the last logged instruction, the last
// control-flow transfer and the last interpreted block entry.
struct DirtyRamInsnLogRecord {
    uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1;
    uint32_t current_tcb, task_ptr, task_mode, task_submode, frame, transferred;
};
struct DirtyRamFlowLogRecord {
    uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
};
struct DirtyRamBlockLogRecord {
    uint32_t target, ra, a0, a1, a2, a3, sp, t0, t1, t2, frame;
};
extern DirtyRamInsnLogRecord g_dirty_ram_insn_log;
extern DirtyRamFlowLogRecord g_dirty_ram_flow_log;
extern DirtyRamBlockLogRecord g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_insn_log_seq, g_dirty_ram_flow_log_seq, g_dirty_ram_block_log_seq;
