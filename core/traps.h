// Traps: guest conditions the runtime does not emulate as guest exceptions
// (BREAK, arithmetic overflow, misaligned accesses in BIOS code) and jumps to
// addresses without code. Fatal paths write the one-line note psx_crash.txt
// in the working directory and stop through psx_fatal_halt.
#pragma once

#include <cstdint>

#include "core/psx_cpu_state.h"

[[noreturn]] void trap_crash(const char *message);

[[noreturn]] void psx_break(CPUState *ctx, uint32_t code, uint32_t pc);
[[noreturn]] void psx_arith_overflow(CPUState *ctx, uint32_t pc);
[[noreturn]] void psx_unaligned_access(CPUState *ctx, uint32_t addr, uint32_t pc);

// No code was found for addr (key: the physical address or the dispatcher's
// table key). Follows a few small guest code patterns; otherwise stops, or
// with PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 ends the flow. On return pc holds
// where to continue, or 0.
void psx_unknown_dispatch(CPUState *ctx, uint32_t addr, uint32_t key);

extern uint64_t g_sentinel_reach_traps;
extern uint32_t g_sentinel_reach_async;
extern uint64_t g_async_rfe_fire_count;
