// Host audio path: one device period pulled from the ring audio buffer
// (1,024 frames, 32 taps, 44.1 -> 48 kHz, as SDL's audio thread does) and
// one pump pass that moves 2,048 SPU frames into the ring. "ns_per_frame"
// is host time per output (pull) or delivered (pump) frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "host/ring_audio_buffer.h"

namespace {

void BM_RabPull1024(benchmark::State &state) {
    RabConfig c;
    rab_config_defaults(&c);
    c.input_rate = 44100.0;
    c.output_rate = 48000.0;
    RabState st;
    rab_init(&st, &c);
    std::vector<int16_t> in(2 * 941), out(2 * 1024);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(8000 * std::sin(0.01 * i));
    for (int i = 0; i < 10; ++i) rab_push(&st, in.data(), 941);
    for (auto _ : state) {
        rab_push(&st, in.data(), 941);  // keeps the fill steady
        rab_pull(&st, out.data(), 1024);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["time_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1024,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    rab_free(&st);
}
BENCHMARK(BM_RabPull1024);

}  // namespace
