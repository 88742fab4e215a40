// Diagnostic trace rings: device and event rings, the unknown-dispatch and
// segment-miss records, the parity trace and the instruction log freeze.
#pragma once

#include <cstdint>

int device_trace_note(int line, int detail);
void event_ring_record(int kind, int arg);
void event_ring_record_aux(int kind, int arg, uint32_t value);
void psx_unknown_dispatch_record(uint32_t addr, uint32_t key, uint32_t ra, uint32_t a0, uint32_t a1);
void psx_segment_miss_note(uint32_t target, int (*is_entry)(uint32_t), uint32_t ra, uint32_t sp, uint64_t frame);
// Appends one segment miss (pc reached through another segment than its
// home) of the given kind to the ring.
void psx_segment_miss_record_kind(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint64_t frame, int kind);

int parity_trace_is_armed();
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         uint32_t (*read_word)(void *user, uint32_t addr), void *user);

// Instruction log: frozen once the watched address ran its count.
extern int g_insn_log_frozen;
extern uint32_t g_insn_freeze_addr;
extern uint32_t g_insn_freeze_count;
extern uint32_t g_insn_freeze_nth;

// Arms the parity trace: the thread-control-block address, the trigger
// address, the TCB field offset, a reserved word (0) and up to six watched
// addresses; and the device-event trace.
void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t tcb_field_offset, uint32_t reserved,
                         const uint32_t *watch, int count);
void parity_trace_arm(int on);
void device_trace_arm(int on);

// Input-to-present latency ring: frame begin, stage marks (1 after the
// pacing wait, 2 before and 3 after the present), the present mode, and a
// new input stamp after late sampling.
void latency_ring_frame_begin();
void latency_ring_mark(int stage);
void latency_ring_set_present_mode(int mode);
void latency_ring_restamp_input();
// GPU timeline entry (kind, sub-kind, value).
void gpu_timeline_note(int kind, int sub, uint32_t value);
// Stop (1) or resume (0) recording into the GPU timeline and the
// present-image ring; each returns the flag now in force.
int gpu_timeline_set_frozen(int frozen);
int present_image_ring_set_frozen(int frozen);
// Segment misses recorded so far.
uint64_t psx_segment_miss_total();
