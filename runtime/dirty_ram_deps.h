// Services of neighbouring modules that dirty-RAM tracking and the
// interpreter call: the overlay loader and its fingerprint log, lockstep,
// precise slicing, the mod runtime's instruction and function-entry hooks,
// draw-distance clamps, PGXP tracking, GTE precision stores and
// diagnostics. Each is declared in its owner's header; those not built yet
// stand in as inert weak definitions in their modules' *_seams.cpp files.
#pragma once

#include <cstdint>

#include "diag/debug_server.h"
#include "diag/trace_rings.h"
#include "machine/gte_precision.h"
#include "mods/mod_runtime.h"
#include "overlay/overlay_loader.h"
#include "runtime/lockstep.h"
#include "runtime/precise_slice.h"
#include "widescreen/draw_distance.h"

struct CPUState;

// PGXP tracking of interpreted instructions (called while g_pgxp_track_interp
// is non-zero).
extern int g_pgxp_track_interp;
void psx_pgxp_alu(CPUState *ctx, uint32_t insn, uint32_t result, uint32_t op1, uint32_t op2);
void psx_pgxp_load(CPUState *ctx, uint32_t insn, uint32_t addr, uint32_t value);
void psx_pgxp_store(CPUState *ctx, uint32_t insn, uint32_t addr, uint32_t value);
void psx_pgxp_muldiv(CPUState *ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t op1, uint32_t op2);
void psx_pgxp_cop2(CPUState *ctx, uint32_t insn, uint32_t value, uint32_t addr);
