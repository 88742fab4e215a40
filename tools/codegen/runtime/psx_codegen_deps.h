// Runtime services that translated code calls beyond the core headers it
// includes: the precise slicer, offered every block start while slicing is
// on (non-zero means the slicer took over and pc holds where to continue).
#pragma once

#include <cstdint>

#include "runtime/precise_slice.h"
#include "runtime/psx_cpu_state.h"

// Coprocessor unusable (exception 11) raised by translated code for an
// operation of coprocessor cop while its CU bit is clear: the number in
// CAUSE bits 28-29; in a delay slot EPC names the transfer and CAUSE.BD is
// set. ctx->pc takes the exception vector, where the code goes on.
static inline void psx_cop_unusable(CPUState *ctx, uint32_t pc, uint32_t cop, bool slot)
{
    ctx->cop0[14] = slot ? pc - 4 : pc;
    const uint32_t sr = ctx->cop0[12];
    ctx->cop0[12] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    ctx->cop0[13] = (ctx->cop0[13] & 0x4FFFFF83u) | (slot ? 0x80000000u : 0u) | (cop << 28) | (11u << 2);
    ctx->pc = (ctx->cop0[12] & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
}
