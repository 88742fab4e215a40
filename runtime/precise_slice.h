// Precise interrupt slicing. While it is on (PSX_PRECISE_SLICE=1), every
// translated game block asks psx_slice_block_impl at its entry whether an
// interrupt is deliverable now or a device event falls inside the block;
// if so the block is interpreted one instruction at a time with interrupt
// polls around each instruction, until a point where translated code or the
// dispatcher can take over again. Emulation thread only.
#pragma once

#include <cstdint>

struct CPUState;

// 1 while a slice runs: no block slices again, and JAL/JALR in the
// interpreter are plain transfers.
extern int g_precise_mode;

// Sets g_psx_precise_slice from PSX_PRECISE_SLICE (on for a leading '1').
int psx_precise_slice_init_from_env();
// block_pc: the block's address as translated code knows it (every test is
// made on its physical part). 0: run the block natively. 1: the slice ran;
// ctx->pc is where execution continues.
int psx_slice_block_impl(CPUState *ctx, uint32_t block_pc, uint32_t insn_count, int force);
// The deliverable test used at entry and around every instruction.
int psx_slice_irq_deliverable(const CPUState *ctx);
// Re-reads PSX_PRECISE_ALWAYS and PSX_PRECISE_MARGIN at the next slice (tests).
void psx_precise_slice_reset_env_cache();
// The run's "[slice diag] ..." line (without a newline); its length.
int psx_precise_slice_diag_line(char *buf, int size);

// Diagnostics. Exit reasons: 0 none yet, 1 boundary, 2 refused instruction,
// 3 call bail, 4 instruction guard.
extern uint64_t g_slice_fired, g_slice_irq_taken;
extern uint32_t g_slice_entry_deliverable, g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn,
    g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
extern uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_want,
    g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text;
