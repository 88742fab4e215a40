// The interpreter's side of the widescreen sites: per-pc caches of the
// automatic screen-cull tests and of the backdrop-site analysis, which
// recognises the game's parallax column computation (the camera x divided
// by 80 and added to two immediates) in code it has never seen.
//
// Each cache entry is valid while its pc, the RAM code generation and the
// instruction word at pc still match, so rewritten code is analysed again.
// Emulation thread only.
#pragma once

#include <cstdint>

struct CPUState;

// Globals the widescreen layer reads after the interpreter applied a
// backdrop value: set when it did, and the guest address range of the
// current column data.
extern int g_ws_bd_from_interp;
extern uint32_t g_ws_backdrop_lo;
extern uint32_t g_ws_backdrop_hi;

// 1 when the code around pc is a screen-cull function (cached).
int ws_cull_site(uint32_t pc);
// 1 when the BLTZ at pc is the branch of a screen-x cull pattern (cached).
int ws_auto_bltz_site(uint32_t pc);
// Backdrop kind at pc (0 none, 1 or 2; cached) and its parameter.
int ws_backdrop_kind(uint32_t pc, int32_t *param);

// The backdrop analysis over the count words that start at physical
// address base: the kind at pc and its parameter.
int psx_ws_backdrop_kind_at(uint32_t count, uint32_t base, uint32_t pc, int32_t *param);
// Backward data flow over the analysis' scan buffer: the constant value of
// reg just before the word at index (scanning no lower than lo), and whether
// reg at index derives from the camera x load.
int psx_ws_bd_constant(int index, int lo, int reg, int depth, int32_t *value);
int psx_ws_bd_camera(int index, int lo, int reg, int depth);

// The backdrop preload of ADDU, OR, ADDI and ADDIU at pc: 1 when it applied
// (the destination holds the backdrop value, also stored in *result), 0
// when the instruction runs normally.
int ws_backdrop_preload(CPUState *ctx, uint32_t pc, uint32_t insn, uint32_t *result);

// Empties the caches (tests).
void interp_ws_reset();
