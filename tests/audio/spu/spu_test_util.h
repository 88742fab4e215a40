// Shared helpers of the SPU tests: register access, guest time, and a small
// closed-loop ADPCM encoder that produces sound-RAM blocks.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "machine/interrupts.h"
#include "machine/psx_cycles.h"
#include "audio/audio_ring.h"
#include "audio/spu.h"

namespace spu_test {

constexpr uint32_t kBase = 0x1F801C00u;

inline void w(uint32_t off, uint32_t v) { spu_write(kBase + off, v); }
inline uint32_t r(uint32_t off) { return spu_read(kBase + off); }

// Fresh chip at guest cycle 0 with the sample clock seated.
inline void reset() {
    psx_cycle_count = 0;
    g_psx_cyc_batch = 0;
    i_stat = 0;
    spu_init();
    spu_catch_up();
}

// Let n output samples' worth of guest time pass and mix them.
inline void run(uint32_t samples) {
    psx_cycle_count += static_cast<uint64_t>(samples) * 768u;
    spu_catch_up();
}

inline std::vector<int16_t> pop_all() {
    std::vector<int16_t> v(2 * spu_output_available());
    spu_output_pop(v.data(), spu_output_available());
    return v;
}

// Upload bytes to sound RAM through the transfer FIFO.
inline void upload(uint32_t addr, const std::vector<uint8_t>& bytes) {
    w(0x1A6, addr / 8);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) w(0x1A8, bytes[i] | (bytes[i + 1] << 8));
}

struct Encoded {
    std::vector<uint8_t> bytes;   // 16 per block
    std::vector<int16_t> recon;   // what a decoder must produce
};

// Encodes x (a multiple of 28 samples) with the given filter in every block,
// choosing the best shift per block. flags[i] is block i's flags byte.
inline Encoded encode(const std::vector<int32_t>& x, int filter, const std::vector<uint8_t>& flags) {
    static const int f0t[5] = {0, 60, 115, 98, 122}, f1t[5] = {0, 0, -52, -55, -60};
    Encoded e;
    int32_t p1 = 0, p2 = 0;
    for (size_t b = 0; b * 28 < x.size(); ++b) {
        int best_shift = 0;
        int64_t best_err = INT64_MAX;
        for (int shift = 0; shift <= 12; ++shift) {
            int32_t q1 = p1, q2 = p2;
            int64_t err = 0;
            for (int i = 0; i < 28; ++i) {
                const int32_t pred = (q1 * f0t[filter] + q2 * f1t[filter] + 32) >> 6;
                const int32_t unit = 1 << (12 - shift);
                int32_t nib = static_cast<int32_t>(std::lround(double(x[b * 28 + i] - pred) / unit));
                nib = nib < -8 ? -8 : (nib > 7 ? 7 : nib);
                int32_t s = nib * unit + pred;
                s = s < -32768 ? -32768 : (s > 32767 ? 32767 : s);
                err += int64_t(s - x[b * 28 + i]) * (s - x[b * 28 + i]);
                q2 = q1;
                q1 = s;
            }
            if (err < best_err) best_err = err, best_shift = shift;
        }
        uint8_t blk[16] = {};
        blk[0] = static_cast<uint8_t>(filter << 4 | best_shift);
        blk[1] = b < flags.size() ? flags[b] : 0;
        for (int i = 0; i < 28; ++i) {
            const int32_t pred = (p1 * f0t[filter] + p2 * f1t[filter] + 32) >> 6;
            const int32_t unit = 1 << (12 - best_shift);
            int32_t nib = static_cast<int32_t>(std::lround(double(x[b * 28 + i] - pred) / unit));
            nib = nib < -8 ? -8 : (nib > 7 ? 7 : nib);
            int32_t s = nib * unit + pred;
            s = s < -32768 ? -32768 : (s > 32767 ? 32767 : s);
            blk[2 + i / 2] |= static_cast<uint8_t>((nib & 15) << ((i & 1) * 4));
            e.recon.push_back(static_cast<int16_t>(s));
            p2 = p1;
            p1 = s;
        }
        e.bytes.insert(e.bytes.end(), blk, blk + 16);
    }
    return e;
}

inline std::vector<int32_t> sine(int n, double period, double amp) {
    std::vector<int32_t> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<int32_t>(std::lround(amp * std::sin(2 * M_PI * i / period)));
    return v;
}

}  // namespace spu_test
