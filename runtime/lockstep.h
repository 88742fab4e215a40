// Lockstep record/replay and its shadow as the runtime and the bus see them.
#pragma once

#include <cstdint>

struct CPUState;

extern int g_ls_mode;             // 0 off, 1 record, 2 replay
extern int g_ls_suppress_record;  // nothing is recorded while non-zero
extern int g_ls_replay_active;
uint32_t ls_read_hook(uint32_t addr, int width, uint32_t value);
void ls_write_hook(uint32_t addr, int width, uint32_t value);
void ls_shadow_record_unreplayable();
void ls_note_exception_entry();
void ls_func_enter(uint32_t target, CPUState *ctx);
void ls_func_exit(uint32_t target, CPUState *ctx, int result);
