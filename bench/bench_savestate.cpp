// Machine-state images of a filled 2 MiB machine: the raw in-memory image
// (rewind and the self-check; target at most 2 ms), a compressed slot file
// written crash-safe (at most 50 ms) and a slot file loaded back (at most
// 30 ms). The filled machine's VRAM, sound RAM and RAM are noise to the
// compressor (the RAM repeats a 64 KiB stretch, twice deflate's window), so
// its slot figure is the worst case; the demo disc's machine at frame 240,
// saved by the headless runner and loaded here, gives the slot figures of a
// running game.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <string>

#include "platform/process.h"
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

// The demo disc's machine, from a slot the headless runner saved at frame
// 240; false (with the reason on stderr) when it cannot be had.
bool demo_machine(CPUState &cpu, uint32_t *bios, uint32_t *entry)
{
    static int state = 0;  // 0 not tried, 1 loaded, -1 failed
    static uint32_t s_bios = 0, s_entry = 0;
    if (state == 0) {
        state = -1;
        const std::string bin = KV_BINARY_DIR;
        const std::string root = "/tmp/bench_savestate_demo_" + std::to_string(getpid());
        std::string so, se, error;
        const int rc = platform_process_run({bin + "/bin/psxrun", "--disc", bin + "/demo/demo.cue", "--frames", "241",
                                             "--out", root + "/out", "--save-root", root + "/save", "--save-slot",
                                             "0@240"},
                                            nullptr, &so, &se, {}, &error);
        const std::string slot = root + "/save/openbios/state_80010000_slot00.pst";
        std::FILE *f = rc == 0 ? std::fopen(slot.c_str(), "rb") : nullptr;
        BootStateHeader h{};
        if (f && std::fread(&h, sizeof h, 1, f) == 1) {
            machine_boot(cpu);
            std::FILE *quiet = std::freopen("/dev/null", "w", stderr);
            const int loaded = boot_state_load(slot.c_str(), h.bios_checksum, h.entry_pc, &cpu);
            (void)quiet;
            if (loaded) {
                s_bios = h.bios_checksum;
                s_entry = h.entry_pc;
                state = 1;
            }
        } else {
            std::fprintf(stderr, "bench_savestate: no demo-disc slot (psxrun %d: %s%s)\n", rc, error.c_str(),
                         se.c_str());
        }
        if (f)
            std::fclose(f);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    *bios = s_bios;
    *entry = s_entry;
    return state == 1;
}

void BM_DemoDiscSlot(benchmark::State &state)
{
    static CPUState cpu;
    uint32_t bios = 0, entry = 0;
    if (!demo_machine(cpu, &bios, &entry)) {
        state.SkipWithError("no demo-disc machine");
        return;
    }
    const std::string path = slot_path();
    for (auto _ : state)
        if (!boot_state_save(&cpu, bios, entry, path.c_str()))
            state.SkipWithError("slot write failed");
    std::remove(path.c_str());
}
BENCHMARK(BM_DemoDiscSlot)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_DemoDiscSlotLoad(benchmark::State &state)
{
    static CPUState cpu;
    uint32_t bios = 0, entry = 0;
    if (!demo_machine(cpu, &bios, &entry)) {
        state.SkipWithError("no demo-disc machine");
        return;
    }
    const std::string path = slot_path();
    if (!boot_state_save(&cpu, bios, entry, path.c_str())) {
        state.SkipWithError("slot write failed");
        return;
    }
    std::FILE *quiet = std::freopen("/dev/null", "w", stderr);
    for (auto _ : state)
        if (!boot_state_load(path.c_str(), bios, entry, &cpu))
            state.SkipWithError("slot load failed");
    (void)quiet;
    std::remove(path.c_str());
}
BENCHMARK(BM_DemoDiscSlotLoad)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
