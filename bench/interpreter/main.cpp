// Interpreter speed on CPU-bound guest code: the workload image runs from
// RAM through the dispatcher and the interpreter for a fixed number of
// rounds, repeated until at least a second of host time has passed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_interp.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "machine/psx_icache.h"
#include "machine/timers.h"
#include "tests/support/read_file.h"

int main()
{
    const std::string rom = std::string(KV_BINARY_DIR) + "/bench_interpreter_rom.bin";
    {
        std::vector<uint8_t> zero(PSX_BIOS_ROM_BYTES, 0);
        FILE *f = std::fopen(rom.c_str(), "wb");
        if (!f || std::fwrite(zero.data(), 1, zero.size(), f) != zero.size()) {
            std::fprintf(stderr, "bench_interpreter: cannot write %s\n", rom.c_str());
            return 1;
        }
        std::fclose(f);
    }
    const std::vector<uint8_t> image = read_file(INTERP_WORKLOAD_BIN);
    if (image.empty()) {
        std::fprintf(stderr, "bench_interpreter: cannot read %s\n", INTERP_WORKLOAD_BIN);
        return 1;
    }

    memory_init(rom.c_str());
    static CPUState ctx;
    ctx = CPUState{};
    ctx.ld_pending_reg = PSX_LD_NONE;
    ctx.ld_last = PSX_LD_NONE;
    memory_install_ops(&ctx);
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    psx_cycles_reset_for_boot();
    timers_init();
    interrupts_init();
    psx_icache_reset();

    constexpr uint32_t kEntry = 0x80100000, kOut = 0x80180000, kRounds = 40;
    std::memcpy(g_psx_ram + (kEntry & g_psx_ram_mask), image.data(), image.size());
    dirty_ram_mark_executable_range(kEntry & g_psx_ram_mask, (uint32_t)image.size());

    using clock = std::chrono::steady_clock;
    const uint64_t insns0 = g_dirty_ram_insns_run;
    const uint64_t cycles0 = psx_get_cycle_count();
    const auto t0 = clock::now();
    double secs = 0;
    uint32_t runs = 0;
    // BENCH_INTERP_RUNS=n: exactly n workload runs (for instruction-count
    // profiles, which need the same work every time).
    const char *fixed_env = std::getenv("BENCH_INTERP_RUNS");
    const uint32_t fixed_runs = fixed_env ? (uint32_t)std::strtoul(fixed_env, nullptr, 10) : 0;
    do {
        ctx.gpr[4] = kOut;
        ctx.gpr[5] = kRounds;
        ctx.gpr[29] = 0x801FFF00;
        ctx.gpr[31] = 0;
        ctx.pc = 0;
        psx_dispatch_impl(&ctx, kEntry, 0);
        ++runs;
        secs = std::chrono::duration<double>(clock::now() - t0).count();
    } while (fixed_runs ? runs < fixed_runs : secs < 1.0);
    const uint64_t insns = g_dirty_ram_insns_run - insns0;
    const uint64_t cycles = psx_get_cycle_count() - cycles0;
    const double mips = insns / secs / 1e6;
    const double real = cycles / secs / PSX_CPU_CLOCK_HZ;
    std::printf("workload runs: %u (%u rounds each), checksum %08X\n", runs, kRounds, ctx.gpr[2]);
    std::printf("guest instructions: %llu, guest cycles: %llu, host seconds: %.3f\n", (unsigned long long)insns,
                (unsigned long long)cycles, secs);
    std::printf("interpreter: %.1f million guest instructions per second\n", mips);
    std::printf("interpreter: %.2f x real time\n", real);
    return 0;
}
