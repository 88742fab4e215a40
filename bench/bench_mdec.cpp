// MDEC decode speed: whole macroblocks through the data port (24- and 15-bit
// output), and the IDCT alone, scalar definition against the SSE2 path.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "machine/mdec.h"

namespace {

constexpr uint32_t kData = 0x1F801820u;
constexpr int kMacroblocks = 300;  // a 320x240 frame

// Both tables must be sent before a decode command. The first command is followed by 128 quantiser
// bytes, all 2, and the second by 64 signed 16-bit cosine entries.
void load_tables() {
    mdec_write(kData, 0x40000001u);
    for (int i = 0; i < 32; ++i) mdec_write(kData, 0x02020202u);
    mdec_write(kData, 0x60000000u);
    for (int i = 0; i < 32; ++i) {
        uint32_t w = 0;
        for (int h = 0; h < 2; ++h) {
            // Row k is the frequency and column x the sample, two entries to a word with the lower
            // index in the low half. Index 8 is k = 1, x = 0: cos(pi/16) * 32767 rounds to 32137.
            const int idx = 2 * i + h, k = idx / 8, x = idx % 8;
            const double c = k == 0 ? std::sqrt(0.5) : 1.0;
            const auto v = static_cast<int16_t>(std::lround(c * std::cos((2 * x + 1) * k * M_PI / 16) * 32767));
            // Going through uint16_t stops a negative entry's sign bits from overwriting the other
            // half.
            w |= uint32_t(uint16_t(v)) << (16 * h);
        }
        mdec_write(kData, w);
    }
}

// A frame of macroblocks with a typical few AC coefficients per block.
std::vector<uint32_t> frame_words(uint32_t depth_bits) {
    // The fixed seed gives both output depths the same coefficients.
    std::mt19937 rng(42);
    std::vector<uint16_t> s;
    for (int m = 0; m < kMacroblocks; ++m)
        for (int b = 0; b < 6; ++b) {
            s.push_back(uint16_t((8u << 10) | (rng() % 400)));
            int k = 0;
            const int n = int(rng() % 10);
            for (int i = 0; i < n; ++i) {
                const int run = int(rng() % 4);
                if (k + run + 1 > 63) break;
                k += run + 1;
                // Zero run in the top six bits, signed level in the low ten: run 2 with level -1
                // is 0x0BFF.
                s.push_back(uint16_t(run << 10 | ((int(rng() % 64) - 32) & 0x3FF)));
            }
            s.push_back(0xFE00);
        }
    // The port takes 32-bit words, so an odd halfword count is padded with another end-of-block
    // code.
    if (s.size() % 2) s.push_back(0xFE00);
    // The low 16 bits hold the word count; 1,800 blocks of at most 11 halfwords need no more than
    // 9,900.
    std::vector<uint32_t> w = {0x20000000u | depth_bits | uint32_t(s.size() / 2)};
    for (size_t i = 0; i < s.size(); i += 2) w.push_back(s[i] | uint32_t(s[i + 1]) << 16);
    return w;
}

void decode_frames(benchmark::State &state, uint32_t depth_bits) {
    mdec_init();
    load_tables();
    // Built ahead of the loop, so only port traffic is timed.
    const std::vector<uint32_t> words = frame_words(depth_bits);
    for (auto _ : state) {
        for (uint32_t w : words) mdec_write(kData, w);
        benchmark::DoNotOptimize(mdec_read(0x1F801824u));
    }
    state.SetItemsProcessed(state.iterations() * kMacroblocks);
    state.counters["macroblocks/s"] = benchmark::Counter(double(state.iterations()) * kMacroblocks, benchmark::Counter::kIsRate);
}

void BM_DecodeFrame24(benchmark::State &state) { decode_frames(state, 2u << 27); }
void BM_DecodeFrame15(benchmark::State &state) { decode_frames(state, 3u << 27); }

// Seeded identically for each run, so both IDCT versions transform the same blocks.
struct Blocks {
    int16_t scale[64];
    std::vector<int16_t> data;
    Blocks() : data(64 * 256) {
        std::mt19937 rng(7);
        for (int i = 0; i < 64; ++i) scale[i] = int16_t(int16_t(rng()) >> 3);
        // Only the first 20 positions of a block can be nonzero.
        for (size_t i = 0; i < data.size(); ++i) data[i] = (i % 64 < 20 && rng() % 2) ? int16_t(int(rng() % 2000) - 1000) : 0;
    }
};

template <void (*Idct)(int16_t *, const int16_t *)>
void BM_Idct(benchmark::State &state) {
    Blocks b;
    int16_t work[64];
    size_t n = 0;
    for (auto _ : state) {
        const int16_t *src = &b.data[64 * (n++ % 256)];
        // The IDCT overwrites its input, so each round works on a fresh copy.
        for (int i = 0; i < 64; ++i) work[i] = src[i];
        Idct(work, b.scale);
        benchmark::DoNotOptimize(work);
    }
    state.SetItemsProcessed(state.iterations());
}

void idct_scalar(int16_t *b, const int16_t *s) { mdec_idct_block_scalar(b, s); }
void idct_sse2(int16_t *b, const int16_t *s) { mdec_idct_block_sse2(b, s); }

BENCHMARK(BM_DecodeFrame24);
BENCHMARK(BM_DecodeFrame15);
BENCHMARK_TEMPLATE(BM_Idct, idct_scalar);
BENCHMARK_TEMPLATE(BM_Idct, idct_sse2);

} // namespace
