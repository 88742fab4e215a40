// Host output ring of the SPU.
#include "audio/audio_ring.h"

#include <cstring>

namespace {
// State shared by every function here, zeroed at program start: empty ring, no gate. The write
// position is not stored but derived as head + count, so head must stay below 16,384 and count
// must not exceed it.
SpuOutputRing s_ring;
// Wrapping by mask needs a power-of-two ring size: 16383 + 1 gives 0.
constexpr uint32_t kMask = SPU_OUTPUT_RING_FRAMES - 1;
}  // namespace

uint32_t spu_output_available() { return s_ring.s_out_count; }

uint32_t spu_output_pop(int16_t* dst, uint32_t n) {
    if (!dst) return 0;
    const uint32_t take = n < s_ring.s_out_count ? n : s_ring.s_out_count;
    uint32_t done = 0;
    while (done < take) {
        // Copies stop at the array's end, so a wrapped pop takes two: with head 16380 and take 10,
        // 4 frames come first, then 6 from slot 0.
        const uint32_t run = SPU_OUTPUT_RING_FRAMES - s_ring.s_out_head;
        const uint32_t k = (take - done) < run ? (take - done) : run;
        std::memcpy(dst + 2 * done, s_ring.s_out[s_ring.s_out_head], k * 4u);
        s_ring.s_out_head = (s_ring.s_out_head + k) & kMask;
        done += k;
    }
    s_ring.s_out_count -= take;
    return take;
}

void spu_output_drop(uint32_t n) {
    // Clamping keeps the unsigned count from wrapping below zero.
    const uint32_t k = n < s_ring.s_out_count ? n : s_ring.s_out_count;
    s_ring.s_out_head = (s_ring.s_out_head + k) & kMask;
    s_ring.s_out_count -= k;
}

void spu_output_flush() {
    s_ring.s_out_head = 0;
    s_ring.s_out_count = 0;
}

uint64_t spu_output_overflow_drops() { return s_ring.s_out_drops; }

void spu_output_append(const int16_t* frames, uint32_t n) {
    if (!frames) return;
    for (uint32_t i = 0; i < n; ++i) {
        if (s_ring.s_out_count < SPU_OUTPUT_RING_FRAMES) {
            const uint32_t at = (s_ring.s_out_head + s_ring.s_out_count) & kMask;
            s_ring.s_out[at][0] = frames[2 * i];
            s_ring.s_out[at][1] = frames[2 * i + 1];
            ++s_ring.s_out_count;
        } else {
            // Full: the oldest frame gives way and the new one takes the last slot.
            const uint32_t at = s_ring.s_out_head;
            // In a full ring the tail slot is the head slot, so moving head on makes the
            // overwritten slot the newest; count stays put.
            s_ring.s_out_head = (s_ring.s_out_head + 1) & kMask;
            ++s_ring.s_out_drops;
            s_ring.s_out[at][0] = frames[2 * i];
            s_ring.s_out[at][1] = frames[2 * i + 1];
        }
    }
}

void spu_output_set_gate(int (*fn)()) { s_ring.s_output_suppressed = fn; }

int spu_output_gate_closed() { return s_ring.s_output_suppressed && s_ring.s_output_suppressed() != 0 ? 1 : 0; }
