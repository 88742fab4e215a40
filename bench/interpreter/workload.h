// The interpreter workload shared by the interpreter benches: the gcc -O2
// image (tests/guest/interp) placed in RAM over a zeroed BIOS ROM and run
// through the dispatcher and the interpreter, a fixed number of rounds per
// run.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/psx_icache.h"
#include "machine/timers.h"
#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/psx_dispatch.h"
#include "tests/support/read_file.h"

namespace interp_bench {

constexpr uint32_t kEntry = 0x80100000, kOut = 0x80180000, kRounds = 40;

inline CPUState &workload_ctx()
{
    static CPUState ctx;
    return ctx;
}

// The machine with the workload in RAM; false after a message.
inline bool workload_setup(const char *program, const char *image_path)
{
    const std::string rom = std::string(KV_BINARY_DIR) + "/" + program + "_rom.bin";
    {
        std::vector<uint8_t> zero(PSX_BIOS_ROM_BYTES, 0);
        FILE *f = std::fopen(rom.c_str(), "wb");
        const bool ok = f && std::fwrite(zero.data(), 1, zero.size(), f) == zero.size();
        if (f)
            std::fclose(f);
        if (!ok) {
            std::fprintf(stderr, "%s: cannot write %s\n", program, rom.c_str());
            return false;
        }
    }
    const std::vector<uint8_t> image = read_file(image_path);
    if (image.empty()) {
        std::fprintf(stderr, "%s: cannot read %s\n", program, image_path);
        return false;
    }
    memory_init(rom.c_str());
    CPUState &ctx = workload_ctx();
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
    std::memcpy(g_psx_ram + (kEntry & g_psx_ram_mask), image.data(), image.size());
    dirty_ram_mark_executable_range(kEntry & g_psx_ram_mask, (uint32_t)image.size());
    return true;
}

struct WorkloadResult {
    uint32_t runs = 0;
    uint32_t checksum = 0;
    uint64_t insns = 0;
    uint64_t cycles = 0;
    double secs = 0;
};

// Whole workload runs until min_secs of host time have passed, or exactly
// fixed_runs runs when that is not 0.
inline WorkloadResult workload_run(double min_secs, uint32_t fixed_runs = 0)
{
    using clock = std::chrono::steady_clock;
    CPUState &ctx = workload_ctx();
    WorkloadResult r;
    const uint64_t insns0 = g_dirty_ram_insns_run;
    const uint64_t cycles0 = psx_get_cycle_count();
    const auto t0 = clock::now();
    do {
        ctx.gpr[4] = kOut;
        ctx.gpr[5] = kRounds;
        ctx.gpr[29] = 0x801FFF00;
        ctx.gpr[31] = 0;
        ctx.pc = 0;
        psx_dispatch_impl(&ctx, kEntry, 0);
        ++r.runs;
        r.secs = std::chrono::duration<double>(clock::now() - t0).count();
    } while (fixed_runs ? r.runs < fixed_runs : r.secs < min_secs);
    r.insns = g_dirty_ram_insns_run - insns0;
    r.cycles = psx_get_cycle_count() - cycles0;
    r.checksum = ctx.gpr[2];
    return r;
}

}  // namespace interp_bench
