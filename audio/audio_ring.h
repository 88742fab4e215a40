// Host output ring: the SPU's 44,100 Hz stereo output waiting for the host
// audio feed. The mixer appends one batch at a time; the host frontend pops
// on the emulation thread (producer and consumer share that thread, so the
// ring takes no lock). When full, the oldest frames are discarded.
#pragma once

#include <cstdint>

constexpr uint32_t SPU_OUTPUT_RING_FRAMES = 16384u;  // about 0.37 s

struct SpuOutputRing {
    int16_t s_out[SPU_OUTPUT_RING_FRAMES][2];  // left, right
    uint32_t s_out_head;                       // oldest frame
    uint32_t s_out_count;                      // frames waiting
    uint64_t s_out_drops;                      // frames discarded when full; never reset
    int (*s_output_suppressed)();              // output gate; null = none
};

uint32_t spu_output_available();
uint32_t spu_output_pop(int16_t* dst, uint32_t n);  // interleaved L/R, oldest first
void spu_output_drop(uint32_t n);
void spu_output_flush();  // empty; the drop counter stays
uint64_t spu_output_overflow_drops();

// Mixer side.
void spu_output_append(const int16_t* frames, uint32_t n);  // interleaved stereo
void spu_output_set_gate(int (*fn)());
int spu_output_gate_closed();  // 1 when a gate is installed and answers non-zero
