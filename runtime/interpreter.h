// The MIPS R3000A interpreter: execution of one fetched instruction with the
// branch delay slot, the architectural load delay of the kernel area and the
// BIOS ROM, per-instruction cycle charging, address-error exceptions and the
// instruction hooks; and guest calls from interpreted code into translated
// code (the call contract and the call bail).
//
// Instruction words come straight from the RAM array, never through the
// bus, so fetches have no side effects. Emulation thread only; nothing here
// holds an object with a destructor across guest code (longjmp-safe).
#pragma once

#include <cstdint>

struct CPUState;

// ---- Execution -------------------------------------------------------------
// Executes insn as the instruction at pc. Stores pc + 4 through next_pc
// first. 0: continue at *next_pc. 1: continue at ctx->pc (a transfer, an
// exception vector, a trap or call path's pc), or the instruction was
// refused (g_unsupported_seen set).
int exec_one_fetched(CPUState *ctx, uint32_t pc, uint32_t insn, uint32_t *next_pc);
// Executes the delay-slot instruction at addr; a control transfer there is
// refused ("control-transfer in delay slot"). An exception it raises names
// the transfer at addr - 4 in EPC, with CAUSE.BD set.
void exec_delay_slot(CPUState *ctx, uint32_t addr);

// ---- Held-back load of the kernel area and the ROM ----------------------------
struct DirtyRamLdDelay {
    uint32_t reg;
    uint32_t value;
    uint32_t age;
    uint32_t armed;
};
void dirty_ram_ld_delay_flush(CPUState *ctx);
void dirty_ram_ld_delay_discard();
void dirty_ram_ld_delay_save(DirtyRamLdDelay *out);
void dirty_ram_ld_delay_restore(const DirtyRamLdDelay *in);
int dirty_ram_ld_delay_pending();

// ---- Refusal latch and counters ---------------------------------------------------
extern int g_unsupported_seen;
extern uint32_t g_unsupported_pc;
extern uint32_t g_unsupported_insn;
extern const char *g_unsupported_reason;
extern uint64_t g_dirty_ram_aborts;

// Execution bitmaps over 8 MiB of RAM (bit per word / per 4 KiB page).
extern uint32_t g_dirty_ram_exec_pc_bitmap[65536];
extern uint32_t g_dirty_ram_exec_page_bitmap[64];

// 1 when word has the shape of an instruction the interpreter knows.
int dirty_ram_word_looks_decodable(uint32_t word);

// Interpreter activity and execution phase (0 translated, 1 interpreter,
// 2 overlay shadow compare, 3 native call or exception handler, 4 GPU work).
int dirty_ram_interp_is_active();
int psx_exec_phase();

// ---- Decoded blocks ---------------------------------------------------------------
// RAM code runs as decoded blocks where nothing per instruction is switched
// on; 0 sends every instruction through the single-step executor instead
// (tests compare the two). g_interp_block_builds counts decodes.
void interp_set_blocks_enabled(int on);
// Test seam: no decoded block kept (the next run decodes afresh).
void interp_blocks_reset_for_tests();
extern uint64_t g_interp_block_builds;

// ---- Calls into translated code ---------------------------------------------------
extern uint32_t g_nl_exit_code;  // 11 bail, 12 non-zero pc left, 13 returned
extern int g_mixed_depth;

// Runs the translated function at target as a nested host call; 0 when it
// has none (nothing changed). Refuses with the call bail when the host stack
// is deeper than PSX_MIXED_STACK_KB.
int interp_enter_compiled(CPUState *ctx, uint32_t target);
int psx_call_contract(CPUState *ctx, uint32_t ret, uint32_t sp0);
int dispatch_nonlocal_call(CPUState *ctx, uint32_t target, uint32_t ret, uint32_t *next_pc);
// Re-reads the mixed-owner switch and stack limit (tests).
void interp_reset_env_cache();
