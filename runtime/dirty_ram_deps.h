// Services of neighbouring modules that dirty-RAM tracking and the
// interpreter call but that are not part of this build yet: the overlay
// loader and its fingerprint log, lockstep, precise slicing, the mod
// runtime's instruction and function-entry hooks, draw-distance clamps,
// PGXP tracking, GTE precision stores and diagnostics. Each is declared
// under its final name; until its module lands, an inert weak definition
// in runtime/dirty_ram_seams.cpp stands in. A module that defines one of these
// must delete the matching stand-in there.
#pragma once

#include <cstdint>

struct CPUState;

// Overlay loader (shards compiled from captured RAM code).
void overlay_loader_note_code_write();
void overlay_loader_active_write_check(uint32_t pos, uint32_t width);
void overlay_loader_resync_validation_after_restore();
int overlay_loader_is_candidate(uint32_t phys);
int overlay_loader_dispatch(CPUState *ctx, uint32_t target);
int overlay_loader_call_native(CPUState *ctx, uint32_t target);
int overlay_fp_enabled();
void overlay_regs_snap(uint32_t *regs, const CPUState *ctx);
void overlay_fp_log(uint32_t target, const uint32_t *regs, CPUState *ctx, int ran);
uint32_t psx_overlay_resident_crc_at(uint32_t phys, int *known);
extern uint32_t g_insn_freeze_addr;
extern uint32_t g_insn_freeze_count;
extern uint32_t g_insn_freeze_nth;

// Lockstep shadow and precise interrupt slicing.
void ls_func_enter(uint32_t target, CPUState *ctx);
void ls_func_exit(uint32_t target, CPUState *ctx, int result);
extern int g_precise_mode;

// Mod runtime hooks.
extern int g_psx_mod_instruction_hooks;
void psx_mod_instruction(CPUState *ctx, uint32_t pc, uint32_t insn);
extern int g_psx_mod_function_entry_hooks;
int psx_mod_function_entry(CPUState *ctx, uint32_t target);

// Draw-distance clamp sites: the register of the site and its maximum.
struct PsxDrawDistanceSite {
    uint32_t reg;
    int32_t max;
};
extern int g_psx_draw_distance_clamp_live;
const PsxDrawDistanceSite *psx_draw_distance_clamp_find(uint32_t pc, uint32_t insn);

// PGXP tracking of interpreted instructions (called while g_pgxp_track_interp
// is non-zero).
extern int g_pgxp_track_interp;
void psx_pgxp_alu(CPUState *ctx, uint32_t insn, uint32_t result, uint32_t op1, uint32_t op2);
void psx_pgxp_load(CPUState *ctx, uint32_t insn, uint32_t addr, uint32_t value);
void psx_pgxp_store(CPUState *ctx, uint32_t insn, uint32_t addr, uint32_t value);
void psx_pgxp_muldiv(CPUState *ctx, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t op1, uint32_t op2);
void psx_pgxp_cop2(CPUState *ctx, uint32_t insn, uint32_t value, uint32_t addr);

// GTE precision timeline: a SWC2 store of GTE data register rt.
void gte_precision_store_word(uint32_t addr, uint32_t rt);

// Diagnostics.
void psx_segment_miss_note(uint32_t target, int (*is_entry)(uint32_t), uint32_t ra, uint32_t sp, uint64_t frame);
void debug_server_wait_if_paused();
