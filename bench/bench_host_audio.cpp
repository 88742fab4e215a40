// Host audio path: one device period pulled from the ring audio buffer
// (1,024 frames, 32 taps, 44.1 -> 48 kHz, as SDL's audio thread does) and
// one pump pass that moves 2,048 SPU frames into the ring. "ns_per_frame"
// is host time per output (pull) or delivered (pump) frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/audio_ring.h"
#include "audio/spu.h"
#include "host/audio_stream.h"
#include "host/osd.h"
#include "host/ring_audio_buffer.h"
#include "host/sdl_layer.h"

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

// One delivery pass of 2,048 frames into the ring (SDL's dummy device, held
// locked so its thread stays out), with a fade-in and volume 80 so every
// step of the pass runs. The SPU ring is refilled outside the timing.
void BM_PumpPass2048(benchmark::State &state) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    spu_init();
    sdl_audio_start(true, 180);
    if (!sdl_audio_device) {
        state.SkipWithError("no audio device");
        return;
    }
    psx_sdl_audio_lock(sdl_audio_device);
    host_volume_set(80);
    std::vector<int16_t> frames(2 * 2048);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int16_t>(6000 * std::sin(0.02 * i));
    std::vector<int16_t> out(2 * 2229);
    for (auto _ : state) {
        state.PauseTiming();
        spu_output_append(frames.data(), 2048);
        sdl_audio_fadein_left = 1764;
        sdl_drc_callback(nullptr, reinterpret_cast<uint8_t *>(out.data()), 2229 * 4);  // keeps the fill steady
        state.ResumeTiming();
        sdl_audio_pump(false);
    }
    state.counters["time_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2048,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    psx_sdl_audio_unlock(sdl_audio_device);
    sdl_audio_shutdown();
}
BENCHMARK(BM_PumpPass2048);

}  // namespace
