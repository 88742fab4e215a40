/*
 * Puts the emulated machine into one known state before each bus test. bus_reset reloads memory
 * from the pattern ROM and then clears globals that an earlier test may have changed; BusTest adds
 * a fresh CPU state on top and detaches pointers afterwards.
 */
#include "bus_fixture.h"

#include <cstdio>
#include <unistd.h>
#include <vector>

#include "machine/dma.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/psx_icache.h"
#include "machine/psx_ram_geometry.h"
#include "machine/timers.h"
#include "tests/support/test_rom.h"

std::string bus_test_rom_path() {
    // Every ROM word names its own index, so reads show where they landed.
    static const std::string path =
        test_rom_path("core_bus_test_rom.bin", [](uint32_t k) { return 0xB0000000u | k; });
    return path;
}

void bus_reset(bool ram_8mb) {
    // Any earlier size request is dropped before a new one is made, and both come before
    // memory_init, because that is where the size takes effect.
    psx_ram_reset_size_request();
    if (ram_8mb) psx_mod_set_main_ram_8mb(1);
    memory_init(bus_test_rom_path().c_str());
    memory_set_sr_ptr(nullptr);
    psx_write_word(PSX_CACHE_CTRL_ADDR, 0);
    memory_set_mod_arena_used(0);
    memory_set_gpu_dma_arena_used(0);
    g_dma_exec_depth = 0;
    g_host_store_depth = 0;
    memory_store_plain_sync();
    psx_irq_set_cause_ptr(nullptr);
    psx_sched_set_test_device(nullptr);
    g_event_step_conservative = 0;
    g_ls_replay_active = 0;
    g_psx_gcs_recip_q16 = 0x10000;
    psx_cyc_plain_sync();
    g_psx_gcs_frac = 0;
    psx_cycles_reset_for_boot();
    timers_init();
    memory_reset_env_cache();
    psx_icache_reset();
}

void BusTest::SetUp() {
    bus_reset();
    ctx = CPUState{};
    ctx.ld_pending_reg = PSX_LD_NONE;
    ctx.ld_last = PSX_LD_NONE;
    memory_install_ops(&ctx);
}

void BusTest::TearDown() {
    // Tests may have attached objects of their own; these must not stay reachable once the test is
    // over.
    psx_sched_set_test_device(nullptr);
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
}
