// The whole emulated console brought up in the test process without a
// BIOS program: blank ROM, RAM of the requested size, every device reset.
// The CPU record is the caller's.
#pragma once

#include <cstdint>

#include "audio/spu.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"
#include "machine/dma.h"
#include "machine/interrupts.h"
#include "machine/mdec.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/psx_icache.h"
#include "machine/psx_ram_geometry.h"
#include "machine/sio.h"
#include "machine/timers.h"
#include "runtime/psx_cpu_state.h"
#include "tests/support/test_rom.h"

inline void machine_boot(CPUState &cpu, bool ram_8mb = false)
{
    psx_ram_reset_size_request();
    if (ram_8mb)
        psx_mod_set_main_ram_8mb(1);
    memory_init(test_blank_rom_path("machine_boot_rom.bin").c_str());
    cpu = CPUState{};
    cpu.ld_pending_reg = PSX_LD_NONE;
    cpu.ld_last = PSX_LD_NONE;
    memory_install_ops(&cpu);
    memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    cpu.pc = 0xBFC00000u;
    psx_icache_reset();
    psx_cycles_reset_for_boot();
    timers_init();
    interrupts_init();
    dma_init();
    mdec_init();
    sio_init();
    gpu_init();
    spu_init();
    cdrom_init(nullptr);
}

// A deterministic pattern through RAM, scratchpad, VRAM and SPU RAM, so
// that images are large and two patterns are told apart by their first word.
inline void machine_fill(uint32_t seed)
{
    uint32_t x = seed * 2654435761u + 1u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    uint8_t *ram = memory_get_ram_ptr();
    const uint32_t n = memory_get_ram_bytes();
    for (uint32_t i = 0; i < n; i += 4) {
        const uint32_t v = i == 0 ? seed : next();
        __builtin_memcpy(ram + i, &v, 4);
    }
    uint8_t *sp = memory_get_scratchpad_ptr();
    for (uint32_t i = 0; i < 1024; ++i)
        sp[i] = (uint8_t)next();
    if (uint16_t *vram = gpu_get_vram())
        for (uint32_t i = 0; i < 1024 * 512; ++i)
            vram[i] = (uint16_t)next();
    uint8_t *spu = spu_get_ram();
    for (uint32_t i = 0; i < spu_get_ram_bytes(); ++i)
        spu[i] = (uint8_t)next();
}
