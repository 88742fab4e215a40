// The in-game menu's frame filters on a 1280 x 720 frame: one blended frame
// of the two-frame blend, and one attenuated frame of the flash guard (a
// jump from black to white right after a stored frame; only the attenuated
// call is timed). Targets: below 1 ms and 2 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "launcher/runtime_ui/recomp_flash_guard.h"
#include "launcher/runtime_ui/recomp_frame_blend.h"

namespace {

constexpr int kW = 1280, kH = 720;

void BM_FrameBlend1280x720(benchmark::State &state)
{
    std::vector<uint32_t> frame((size_t)kW * kH);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = 0xFF000000u | (uint32_t)(i * 2654435761u);
    RecompFrameBlend *blend = recomp_frame_blend_create();
    recomp_frame_blend_apply(blend, frame.data(), kW, kH, kW * 4);
    int blended = 1;
    for (auto _ : state) {
        blended &= recomp_frame_blend_apply(blend, frame.data(), kW, kH, kW * 4);
        benchmark::DoNotOptimize(frame.data());
    }
    if (!blended)
        state.SkipWithError("a frame was not blended");
    recomp_frame_blend_destroy(blend);
}
BENCHMARK(BM_FrameBlend1280x720)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FlashGuardAttenuated1280x720(benchmark::State &state)
{
    const std::vector<uint32_t> black((size_t)kW * kH, 0xFF000000u), white((size_t)kW * kH, 0xFFFFFFFFu);
    std::vector<uint32_t> frame;
    RecompFlashGuard *guard = recomp_flash_guard_create();
    int attenuated = 1;
    for (auto _ : state) {
        recomp_flash_guard_reset(guard);
        frame = black;
        recomp_flash_guard_apply(guard, frame.data(), kW, kH, kW * 4);
        frame = white;
        const auto t0 = std::chrono::steady_clock::now();
        attenuated &= recomp_flash_guard_apply(guard, frame.data(), kW, kH, kW * 4);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(frame.data());
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    if (!attenuated)
        state.SkipWithError("a frame was not attenuated");
    recomp_flash_guard_destroy(guard);
}
BENCHMARK(BM_FlashGuardAttenuated1280x720)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
