// Rewind and the self-check on a filled 2 MiB machine: one rewind capture
// (the raw image into the ring and its thumbnail; target at most 3 ms
// median), the self-check's full digest set of one frame (at most 8 ms),
// and the memory of a full ring at depth 200 with a capture every frame
// (process VmSize and VmRSS from /proc/self/status; targets below 1 GB and
// 500 MB).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "machine/memory.h"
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

// A /proc/self/status figure in MiB ("VmSize:", "VmRSS:"); -1 when absent.
double status_mib(const char *key)
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    double v = -1;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0) {
            v = std::atof(line + n) / 1024.0;
            break;
        }
    std::fclose(f);
    return v;
}

// 250 captures one frame apart into a ring of depth 200: between two
// captures the guest rewrites 256 KiB of its 2 MiB of RAM (a different
// part each frame), as a game's frame does with its stacks, lists and
// buffers.
void BM_RewindDepth200Memory(benchmark::State &state)
{
    CPUState &cpu = machine();
    for (auto _ : state) {
        psx_rewind_reset();
        psx_rewind_set_enabled(1);
        psx_rewind_set_interval(1);
        psx_rewind_set_depth(200);
        const double size0 = status_mib("VmSize:"), rss0 = status_mib("VmRSS:");
        psx_rewind_configure(0x1234ABCDu, 0x80010000u);
        if (!psx_rewind_enabled()) {
            state.SkipWithError("rewind did not come up");
            return;
        }
        uint8_t *ram = memory_get_ram_ptr();
        const uint32_t ram_bytes = memory_get_ram_bytes();
        for (uint32_t frame = 0; frame < 250; ++frame) {
            const uint32_t at = (frame * 0x31000u) % (ram_bytes - 0x40000u);
            for (uint32_t k = 0; k < 0x40000u; k += 4) {
                const uint32_t v = frame * 0x9E3779B1u + k;
                std::memcpy(ram + at + k, &v, 4);
            }
            psx_rewind_note_frame();
            psx_rewind_safe_point(&cpu, 0x80010100u);
        }
        if (psx_rewind_snap_count() != 200)
            state.SkipWithError("the ring did not fill");
        const double size1 = status_mib("VmSize:"), rss1 = status_mib("VmRSS:");
        state.counters["VmSize_MiB"] = size1;
        state.counters["VmRSS_MiB"] = rss1;
        state.counters["ring_VmSize_MiB"] = size1 - size0;
        state.counters["ring_VmRSS_MiB"] = rss1 - rss0;
        std::printf("rewind depth 200, interval 1: VmSize %.0f MiB, VmRSS %.0f MiB (the ring: +%.0f MiB, +%.0f MiB)\n",
                    size1, rss1, size1 - size0, rss1 - rss0);
        psx_rewind_reset();
    }
}
BENCHMARK(BM_RewindDepth200Memory)->Unit(benchmark::kMillisecond)->Iterations(1);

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
