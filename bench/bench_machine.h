// The bare machine the memory benchmarks run on: a blank BIOS image, RAM at
// its default size, the CPU state's memory operations, timers and the guest
// clock reset for boot; and for the GPU benchmarks the same memory with a
// powered-on GPU on the software rasteriser showing 320 pixels at (0, 0).
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/psx_ram_geometry.h"
#include "machine/timers.h"
#include "runtime/psx_cpu_state.h"

inline void bench_blank_memory(const char *name)
{
    const std::string path = std::string("/tmp/") + name + "_rom." + std::to_string(getpid()) + ".bin";
    std::vector<uint8_t> rom(0x80000, 0);
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(rom.data(), 1, rom.size(), f);
    std::fclose(f);
    psx_ram_reset_size_request();
    memory_init(path.c_str());
    std::remove(path.c_str());
}

inline void bench_gpu_boot(const char *name)
{
    bench_blank_memory(name);
    gr_set_backend(RENDERER_BACKEND_SOFTWARE);
    sw_renderer_set_scale(1);
    gpu_init();
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x05000000u);
}

inline void bench_machine_boot(CPUState &ctx, const char *name)
{
    bench_blank_memory(name);
    memory_install_ops(&ctx);
    ctx.ld_pending_reg = PSX_LD_NONE;
    timers_init();
    psx_cycles_reset_for_boot();
}
