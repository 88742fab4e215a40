// Rewind and the self-check on a filled 2 MiB machine: one rewind capture
// (the raw image into the ring and its thumbnail; target at most 3 ms
// median) and the self-check's full digest set of one frame (at most 8 ms).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "runtime/psx_runloop.h"
#include "state/netplay_state_digest.h"
#include "state/rewind.h"
#include "tests/support/machine_boot.h"

namespace {

CPUState &machine()
{
    static CPUState cpu;
    static bool booted = false;
    if (!booted) {
        machine_boot(cpu);
        machine_fill(3);
        cpu.pc = 0x80010100u;
        cpu.gpr[31] = 0x80010200u;
        booted = true;
    }
    return cpu;
}

void BM_RewindCapture(benchmark::State &state)
{
    CPUState &cpu = machine();
    psx_rewind_reset();
    psx_rewind_set_enabled(1);
    psx_rewind_set_interval(1);
    psx_rewind_set_depth(50);
    psx_rewind_configure(0x1234ABCDu, 0x80010000u);
    if (!psx_rewind_enabled()) {
        state.SkipWithError("rewind did not come up");
        return;
    }
    const int before = psx_rewind_snap_count();
    for (auto _ : state) {
        psx_rewind_note_frame();
        psx_rewind_safe_point(&cpu, 0x80010100u);
    }
    if (psx_rewind_snap_count() <= before)
        state.SkipWithError("nothing was captured");
    psx_rewind_reset();
}
BENCHMARK(BM_RewindCapture)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FullDigestSet(benchmark::State &state)
{
    CPUState &cpu = machine();
    for (auto _ : state) {
        CPUState copy = cpu;
        copy.pc = 0;
        NetplayCoreDigest core;
        NetplaySioDigest sio;
        netplay_core_digest_parts(&copy, &core);
        benchmark::DoNotOptimize(netplay_av_digest());
        benchmark::DoNotOptimize(netplay_aux_digest());
        benchmark::DoNotOptimize(netplay_cdrom_digest());
        benchmark::DoNotOptimize(netplay_spad_digest());
        benchmark::DoNotOptimize(netplay_dma_digest());
        netplay_sio_digest_parts(&sio);
        benchmark::DoNotOptimize(core);
        benchmark::DoNotOptimize(sio);
    }
}
BENCHMARK(BM_FullDigestSet)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
