// The post-load probe: for 300 VBlanks after a state load (when
// PSX_POST_LOAD_PROBE begins with "1", read once) one stderr line per
// VBlank with the guest's position, interrupt and device state and the
// deltas of the runtime counters, and detection of VBlanks in which the
// GPU received no command. Main thread.
#pragma once

#include <cstdint>

struct CPUState;

// Armed by each state load (re-arming restarts the count).
void post_load_probe_arm();
// One step at the end of a VBlank; 0 when no probe is armed.
int post_load_probe_on_vblank(int turbo, int presented);
int post_load_probe_left();
// The CPU state the probe reads, and the two gp-relative words it prints
// (the game's offsets, from the game configuration; 0 is printed without).
void post_load_probe_set_cpu(CPUState *cpu);
void post_load_probe_set_gp_offsets(uint32_t first, uint32_t second);
// Forgets the switch and disarms (tests).
void post_load_probe_reset();
