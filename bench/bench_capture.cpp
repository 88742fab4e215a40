// The capture store's main-thread cost: a whole-RAM snapshot with its
// tracking bitmaps (RAM plus 1.25 MiB of bitmaps copied, executed pages
// computed), the step the auto-capture tick and the DMA preserve path take
// between guest instructions. Target: 3 ms median.
#include <benchmark/benchmark.h>

#include "bench/bench_machine.h"
#include "overlay/overlay_capture_internal.h"
#include "runtime/interpreter.h"

namespace {

void BM_CaptureSnapshotWholeRam(benchmark::State &state) {
    static CPUState ctx{};
    static bool ready = false;
    if (!ready) {
        bench_machine_boot(ctx, "bench_capture");
        // Scattered evidence, as a game that ran overlay code leaves it.
        for (uint32_t off = 0x10000; off < g_psx_ram_size; off += 0x3004)
            g_dirty_ram_exec_pc_bitmap[off >> 7] |= 1u << ((off >> 2) & 31);
        ready = true;
    }
    for (auto _ : state) {
        CaptureSnapshot *s = capture_snapshot_create(0, g_psx_ram_size);
        benchmark::DoNotOptimize(s);
        capture_snapshot_free(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (g_psx_ram_size + 5 * 65536 * 4));
}
BENCHMARK(BM_CaptureSnapshotWholeRam)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
