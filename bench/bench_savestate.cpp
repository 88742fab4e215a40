// Machine-state images of a filled 2 MiB machine: the raw in-memory image
// (rewind and the self-check; target at most 2 ms), a compressed slot file
// written crash-safe (at most 50 ms) and a slot file loaded back (at most
// 30 ms).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "state/boot_state.h"
#include "tests/support/machine_boot.h"

namespace {

constexpr uint32_t kBios = 0x1234ABCDu, kEntry = 0x80010000u;

CPUState &machine()
{
    static CPUState cpu;
    static bool booted = false;
    if (!booted) {
        machine_boot(cpu);
        machine_fill(3);
        // Mostly compressible RAM, as a game's is: repeat a short stretch.
        uint8_t *ram = memory_get_ram_ptr();
        for (uint32_t i = 65536; i < memory_get_ram_bytes(); ++i)
            ram[i] = ram[i % 65536];
        cpu.pc = 0x80010000u;
        booted = true;
    }
    return cpu;
}

std::string slot_path() { return "/tmp/bench_savestate_" + std::to_string(getpid()) + ".pst"; }

void BM_RawImage(benchmark::State &state)
{
    CPUState &cpu = machine();
    for (auto _ : state) {
        uint8_t *data = nullptr;
        size_t len = 0;
        if (!boot_state_save_buffer_raw(&cpu, kBios, kEntry, &data, &len))
            state.SkipWithError("raw image failed");
        benchmark::DoNotOptimize(data);
        std::free(data);
    }
}
BENCHMARK(BM_RawImage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CompressedSlot(benchmark::State &state)
{
    CPUState &cpu = machine();
    const std::string path = slot_path();
    for (auto _ : state)
        if (!boot_state_save(&cpu, kBios, kEntry, path.c_str()))
            state.SkipWithError("slot write failed");
    std::remove(path.c_str());
}
BENCHMARK(BM_CompressedSlot)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SlotLoad(benchmark::State &state)
{
    CPUState &cpu = machine();
    const std::string path = slot_path();
    if (!boot_state_save(&cpu, kBios, kEntry, path.c_str())) {
        state.SkipWithError("slot write failed");
        return;
    }
    std::FILE *quiet = std::freopen("/dev/null", "w", stderr);  // the per-load timing line
    for (auto _ : state)
        if (!boot_state_load(path.c_str(), kBios, kEntry, &cpu))
            state.SkipWithError("slot load failed");
    (void)quiet;
    std::remove(path.c_str());
}
BENCHMARK(BM_SlotLoad)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
