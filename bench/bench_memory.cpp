// Guest memory access through the CPU state's memory operations, and the
// device scheduler's booking path when no device event is near.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_machine.h"
#include "machine/memory.h"
#include "runtime/psx_cpu_state.h"
#include "machine/psx_cycles.h"
#include "machine/psx_ram_geometry.h"
#include "machine/timers.h"

namespace {

CPUState *bench_cpu() {
    static CPUState ctx{};
    static bool ready = false;
    if (!ready) {
        bench_machine_boot(ctx, "bench_memory");
        ready = true;
    }
    return &ctx;
}

void BM_RamLoadWord(benchmark::State &state) {
    CPUState *ctx = bench_cpu();
    uint32_t addr = 0x80010000u;
    uint32_t sum = 0;
    for (auto _ : state) {
        sum += ctx->mem.mem_read32(addr);
        addr = 0x80010000u + ((addr + 4) & 0xFFFFu);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RamLoadWord);

void BM_RamStoreWord(benchmark::State &state) {
    CPUState *ctx = bench_cpu();
    uint32_t addr = 0x80010000u;
    uint32_t v = 0;
    for (auto _ : state) {
        ctx->mem.mem_write32(addr, v++);
        addr = 0x80010000u + ((addr + 4) & 0xFFFFu);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RamStoreWord);

void BM_RamLoadByte(benchmark::State &state) {
    CPUState *ctx = bench_cpu();
    uint32_t addr = 0x80010000u;
    uint32_t sum = 0;
    for (auto _ : state) {
        sum += ctx->mem.mem_read8(addr);
        addr = 0x80010000u + ((addr + 1) & 0xFFFFu);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RamLoadByte);

void BM_ScratchpadStoreWord(benchmark::State &state) {
    CPUState *ctx = bench_cpu();
    uint32_t addr = 0x1F800000u;
    uint32_t v = 0;
    for (auto _ : state) {
        ctx->mem.mem_write32(addr, v++);
        addr = 0x1F800000u + ((addr + 4) & 0x3FCu);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScratchpadStoreWord);

// Booking one cycle at a time: an add and a compare, with a device walk once
// every 16,384 cycles (no device has an event pending).
void BM_SchedulerBookNoEvent(benchmark::State &state) {
    bench_cpu();
    for (auto _ : state) psx_book_cycles(1);
    benchmark::DoNotOptimize(psx_cycle_count);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SchedulerBookNoEvent);

// The device walk itself: service runs with every device idle.
void BM_SchedulerServiceRun(benchmark::State &state) {
    bench_cpu();
    for (auto _ : state) {
        psx_cycle_count = psx_next_service_cycle;
        psx_devices_service_to_now();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SchedulerServiceRun);

}  // namespace
