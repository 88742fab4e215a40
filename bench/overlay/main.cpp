// Shard dispatch costs: an exact-entry dispatch of a valid candidate whose
// pages were not written (the page-generation fast path, the shard call
// included), and a dispatch that the miss cache answers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine/crc32.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "overlay/overlay_cache.h"
#include "overlay/overlay_cache_index.h"
#include "overlay/overlay_loader.h"
#include "runtime/dirty_ram.h"
#include "tests/support/test_rom.h"

namespace fs = std::filesystem;

namespace {

// KSEG0 addresses: 0x80100000 is RAM offset 0x100000, where set_up copies the routines, and
// 0x80180000 is offset 0x180000, outside the shard's range.
constexpr uint32_t kLeaf = 0x80100000u;
constexpr uint32_t kMiss = 0x80180000u;

CPUState s_cpu;
bool s_ready = false;

std::string hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Runs its body once for both benchmarks: s_ready is set only after the shard has loaded, so a
// call after a failure tries again from the start.
bool set_up()
{
    if (s_ready)
        return true;
    memory_init(test_blank_rom_path("bench_overlay_rom.bin").c_str());
    memory_install_ops(&s_cpu);
    std::ifstream f(std::string(KV_BENCH_OVERLAY_DIR) + "/bench_routines.bin", std::ios::binary);
    const std::vector<uint8_t> code((std::istreambuf_iterator<char>(f)), {});
    // A file that cannot be opened gives an empty vector and ends here too; the CRC below reads
    // the first 12 bytes.
    if (code.size() < 0x80)
        return false;
    std::memcpy(g_psx_ram + 0x100000, code.data(), code.size());
    dirty_ram_mark_executable_range(0x100000, uint32_t(code.size()));
    dirty_ram_mark_executable_range(0x180000, 4);
    std::string t = (fs::temp_directory_path() / "kv-ovlbench-XXXXXX").string();
    const fs::path root = mkdtemp(t.data());
    // The name, 1 and 2 recur in the build id and init calls below; keep them in step.
    const fs::path dir = overlay_cache_base_dir(root.string(), "GAME", k_overlay_tier_gcc, 1, 2);
    fs::create_directories(dir);
    const fs::path lib = dir / "00100000_11111111.so";
    fs::copy_file(std::string(KV_BENCH_OVERLAY_DIR) + "/bench_shard.so", lib);
    // The CRC covers the same 12 bytes that the R line gives as hex C, taken from the code just
    // copied to RAM. The temporary stream closes at the end of the statement, so the text is on
    // disk before the loader runs.
    std::ofstream(overlay_cache_sibling(lib.string(), ".ranges"))
        << "F 80100000 " << hex8(crc32_compute(code.data(), 12)) << "\nR 80100000 C\n";
    setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
    overlay_loader_set_build_id(1);
    overlay_loader_init(root.c_str(), "GAME", 2);
    if (overlay_loader_load_one(lib.c_str()) != 1) {
        std::fprintf(stderr, "bench_overlay_dispatch: %s\n", overlay_loader_last_msg());
        return false;
    }
    fs::remove_all(root);
    s_ready = true;
    return true;
}

void BM_ExactEntryFastPath(benchmark::State &state)
{
    if (!set_up()) {
        state.SkipWithError("no shard");
        return;
    }
    s_cpu.gpr[31] = 0;
    int ran = 0;
    for (auto _ : state) {
        s_cpu.pc = 0;
        ran += overlay_loader_dispatch(&s_cpu, kLeaf);
    }
    benchmark::DoNotOptimize(ran);
    // The sum equals the iteration count when each dispatch returns 1, so a fallen-through
    // dispatch is not reported as a fast one.
    if (ran != int(state.iterations()))
        state.SkipWithError("the shard did not run");
}
BENCHMARK(BM_ExactEntryFastPath);

void BM_MissCacheHit(benchmark::State &state)
{
    if (!set_up()) {
        state.SkipWithError("no shard");
        return;
    }
    // The first miss is taken outside the timed loop, which then measures only repeats.
    overlay_loader_dispatch(&s_cpu, kMiss);
    int ran = 0;
    for (auto _ : state)
        ran += overlay_loader_dispatch(&s_cpu, kMiss);
    benchmark::DoNotOptimize(ran);
}
BENCHMARK(BM_MissCacheHit);

}  // namespace
