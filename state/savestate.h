// Save states as the running machine sees them: the per-check-point poll,
// the boot state and the disc scope of state file names.
#pragma once

#include <cstdint>

struct CPUState;

void savestate_poll(CPUState *ctx, uint32_t pc);
// State file names: disc > 0 adds "_disc<n>", otherwise no suffix.
void savestate_set_disc_scope(int disc);
void boot_state_trigger_capture(CPUState *ctx);
// Set when a boot state restored the CPU's timing bookkeeping.
extern int g_boot_state_cpu_timing_restored;
