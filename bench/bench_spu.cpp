// SPU mixer throughput: 24 looping voices (fixed volumes, or every right
// volume sweeping) with the reverb on, one second of guest audio (44,100
// samples) per iteration, after two seconds that take the envelopes through
// attack and decay, so every iteration (also a single one under callgrind)
// mixes the held notes. The third case keys notes on and off every 25 ms
// (short envelopes: attack, decay and release always under way). In the
// fourth every voice plays a sound of its own, 512 blocks long, so decoded
// blocks are seldom met again.
// BM_SpuMix24VoicesReverbShadow runs the same cases with the shadow mixer
// on (the tap, the shadow mix and the verifier on every batch).
// "x_realtime" is how many seconds of guest audio one host second mixes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "machine/psx_cycles.h"
#include "audio/audio_ring.h"
#include "audio/spu.h"
#include "audio/spu_shadow.h"

namespace {

void w(uint32_t off, uint32_t v) { spu_write(0x1F801C00u + off, v); }

void setup_busy_spu(bool sweeps, bool notes, bool distinct) {
    psx_cycle_count = 0;
    g_psx_cyc_batch = 0;
    spu_init();
    spu_catch_up();
    // Eight blocks of noisy ADPCM (filter 1..3, shift 4), looped.
    w(0x1A6, 0x1000 / 8);
    uint32_t seed = 12345;
    for (int b = 0; b < 8; ++b) {
        const uint8_t flags = b == 0 ? 0x04 : (b == 7 ? 0x03 : 0x00);
        w(0x1A8, static_cast<uint32_t>(((1 + b % 3) << 4 | 4) | (flags << 8)));
        for (int i = 0; i < 7; ++i) {
            seed = seed * 1103515245u + 12345u;
            w(0x1A8, (seed >> 8) & 0x7777);
        }
    }
    // Distinct sounds: 24 × 512 looped blocks from 0x2000 (filter 1..4,
    // shift 4..7).
    constexpr uint32_t kLong = 512;
    if (distinct) {
        w(0x1A6, 0x2000 / 8);
        for (uint32_t b = 0; b < 24 * kLong; ++b) {
            const uint32_t k = b % kLong;
            const uint8_t flags = k == 0 ? 0x04 : (k == kLong - 1 ? 0x03 : 0x00);
            seed = seed * 1103515245u + 12345u;
            w(0x1A8, ((1 + (seed >> 20) % 4) << 4 | (4 + (seed >> 24) % 4)) | (flags << 8));
            for (int i = 0; i < 7; ++i) {
                seed = seed * 1103515245u + 12345u;
                w(0x1A8, (seed >> 8) & 0xFFFF);
            }
        }
    }
    for (int v = 0; v < 24; ++v) {
        w(16 * v + 0, 0x1000);
        w(16 * v + 2, sweeps ? 0x8000 | 0x4040 : 0x0C00);  // swept or fixed right volume
        w(16 * v + 4, 0x0800 + 0x80 * v);
        w(16 * v + 6, distinct ? (0x2000 + 16 * kLong * v) / 8 : 0x1000 / 8);
        // Held notes: slow linear attack, sustain holds. Short notes:
        // fast exponential attack, decay to half, falling sustain,
        // exponential release.
        w(16 * v + 8, notes ? 0xA068 : 0x3A8F);
        w(16 * v + 10, notes ? 0xD42C : 0x5FC9);
    }
    const uint16_t rev[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0,
                              0x5280, 0x4EC0, 0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616,
                              0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305, 0x0462, 0x02B7,
                              0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080, 0x8000, 0x8000};
    for (int i = 0; i < 32; ++i) w(0x1C0 + 2 * i, rev[i]);
    w(0x1A2, 0xE000);
    w(0x184, 0x3000);
    w(0x186, 0x3000);
    w(0x198, 0xFFFF);
    w(0x19A, 0x00FF);
    w(0x180, 0x3FFF);
    w(0x182, 0x3FFF);
    w(0x1AA, 0xC080);
    w(0x188, 0xFFFF);
    w(0x18A, 0x00FF);
    psx_cycle_count += 2ull * 44100ull * 768ull;
    spu_catch_up();
    spu_output_flush();
}

// One second of guest audio. Kept out of line so that callgrind can count
// just this (--toggle-collect='*mix_one_second*').
[[gnu::noinline]] void mix_one_second(bool notes, uint32_t& chunk) {
    if (!notes) {
        psx_cycle_count += 44100ull * 768ull;
        spu_catch_up();
    } else {
        // 40 steps of 25 ms: six voices keyed on, the six keyed on two steps
        // before keyed off.
        const uint64_t start = psx_cycle_count;
        for (uint32_t k = 0; k < 40; ++k, ++chunk) {
            psx_cycle_count = start + (k + 1) * (44100ull * 768ull / 40);
            const uint32_t on = 0x3Fu << (6 * (chunk % 4)), off = 0x3Fu << (6 * ((chunk + 2) % 4));
            w(0x18C, off & 0xFFFF);
            w(0x18E, off >> 16);
            w(0x188, on & 0xFFFF);
            w(0x18A, on >> 16);
        }
    }
    spu_output_flush();
}

// state.range(0): 1 = every voice's right volume sweeps; 2 = short notes;
// 3 = a sound of its own for every voice.
void BM_SpuMix24VoicesReverb(benchmark::State& state) {
    const bool notes = state.range(0) == 2;
    setup_busy_spu(state.range(0) == 1, notes, state.range(0) == 3);
    uint32_t chunk = 0;
    for (auto _ : state) mix_one_second(notes, chunk);
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpuMix24VoicesReverb)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("case")->Unit(benchmark::kMillisecond);

}  // namespace

// The same with the shadow mixer switched on (as [audio] spu_hq does).
void BM_SpuMix24VoicesReverbShadow(benchmark::State& state) {
    spu_shadow_set_enabled(1);
    const bool notes = state.range(0) == 2;
    setup_busy_spu(state.range(0) == 1, notes, state.range(0) == 3);
    uint32_t chunk = 0;
    for (auto _ : state) mix_one_second(notes, chunk);
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    spu_shadow_set_enabled(0);
}
BENCHMARK(BM_SpuMix24VoicesReverbShadow)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("case")->Unit(benchmark::kMillisecond);
