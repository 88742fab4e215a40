// Traps: guest conditions the runtime does not emulate as guest exceptions
// (BREAK, arithmetic overflow and misaligned accesses in BIOS code; BREAK
// and overflow of game code under the kernel's handler) and jumps to
// addresses without code; and the exceptions game code raises. Fatal paths write the one-line note psx_crash.txt
// in the working directory and stop through psx_fatal_halt.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/psx_cpu_state.h"

[[noreturn]] void trap_crash(const char *message);

[[noreturn]] void psx_break(CPUState *ctx, uint32_t code, uint32_t pc);
[[noreturn]] void psx_arith_overflow(CPUState *ctx, uint32_t pc);
[[noreturn]] void psx_unaligned_access(CPUState *ctx, uint32_t addr, uint32_t pc);

// Exceptions of game code, taken as the CPU takes them: the status stack is
// pushed, CAUSE takes the code, EPC the address of the instruction that
// raised it or, when that instruction sits in a delay slot (slot != 0), the
// address of its transfer with CAUSE.BD (bit 31) set; the transfer is not
// made. ctx->pc holds the vector (0xBFC00180 with SR.BEV set, else
// 0x80000080), where execution goes on.
void psx_guest_exception(CPUState *ctx, uint32_t code, uint32_t pc, int slot);
// Address error (code 4 AdEL for loads and jump targets, 5 AdES for
// stores) at pc for the address bad, which BadVaddr takes.
void psx_address_error(CPUState *ctx, uint32_t code, uint32_t bad, uint32_t pc, int slot);
// BREAK (code 9) and arithmetic overflow (code 12) of game code. A program
// that put its own exception handler at the vector gets them as guest
// exceptions; under the kernel's handler (the vector leads into the BIOS
// ROM or the kernel area, or SR.BEV is set, or there is no handler) they
// stop the system through psx_break and psx_arith_overflow, since the
// kernel's unresolved-exception path leaves the program no way on.
void psx_break_exception(CPUState *ctx, uint32_t code, uint32_t pc, int slot);
void psx_overflow_exception(CPUState *ctx, uint32_t pc, int slot);
// 1 when the exception vector leads to a handler of the program's own.
int psx_program_exception_handler(const CPUState *ctx);

// A coprocessor-0 operation (CO bit set) other than RFE: the R3000 raises
// no exception for it (only undefined primary, SPECIAL and REGIMM opcodes
// are reserved instructions) and this console's coprocessor 0, which has no
// TLB, carries out nothing: the word is a no-op. The first few are noted on
// standard error; g_cop0_ignored_commands counts them all.
void psx_cop0_command_ignored(uint32_t word, uint32_t pc);
extern uint64_t g_cop0_ignored_commands;

// After the guest flow ended at pc 0: 1 with the message in buf when it
// ended because of a fault (an instruction the interpreter refused in the
// middle of a run), 0 when it ended by reaching address 0.
int psx_flow_end_fault(char *buf, size_t cap);

// No code was found for addr (key: the physical address or the dispatcher's
// table key). Follows a few small guest code patterns; otherwise stops, or
// with PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 ends the flow. On return pc holds
// where to continue, or 0.
void psx_unknown_dispatch(CPUState *ctx, uint32_t addr, uint32_t key);

// Bail ledger: a count of the dispatcher's bails per (site, target).
void psx_bail_record(uint32_t site, uint32_t sp, uint32_t target, uint32_t ra);
// Any pointer may be null. Fills the slot with the highest count (zeros when
// the ledger is empty) and the number of used slots.
// Test seam: an empty ledger, the first bail not latched.
void psx_bail_ledger_reset_for_tests();
void psx_bail_ledger_top(uint32_t *site, uint32_t *target, uint32_t *sp, uint32_t *ra, uint64_t *count,
                         uint32_t *unique);
extern uint32_t g_bail_first_site_ra;
extern uint32_t g_bail_first_site_sp;
extern uint32_t g_bail_first_wild_pc;
extern uint32_t g_bail_first_guest_sp;
extern uint32_t g_bail_first_frame;
extern uint32_t g_bail_first_in_exc;

// Return-address tripwire (diagnostic; latches the first r31 == 1).
uint32_t psx_ra_tripwire(CPUState *ctx, uint32_t prev_ra, uint32_t pc, uint32_t site);
extern uint32_t g_ra_tw_latched, g_ra_tw_prev_ra, g_ra_tw_pc, g_ra_tw_site, g_ra_tw_sp, g_ra_tw_frame, g_ra_tw_in_exc;

extern uint64_t g_sentinel_reach_traps;
extern uint32_t g_sentinel_reach_async;
extern uint64_t g_async_rfe_fire_count;
// How often an asynchronous RFE resume pc was set (by the interpreter).
extern uint64_t g_async_rfe_set_count;
