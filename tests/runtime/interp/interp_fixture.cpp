/*
 * Builds the machine state an interpreter test runs on and gives tests direct access to its RAM.
 * SetUp writes a patterned ROM file if this process has none yet, resets the runtime's globals and
 * points the bus and interrupt code at registers inside ctx. A test then fills RAM with load or
 * poke, sets registers, calls run and reads results with peek. TearDown withdraws the pointers
 * into ctx, which dies with the test object.
 */
#include "interp_fixture.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_interp.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "runtime/psx_bios_backend.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "machine/psx_icache.h"
#include "machine/psx_ram_geometry.h"
#include "runtime/interpreter.h"
#include "machine/timers.h"
#include "diag/psx_fatal.h"

namespace interp_test {

std::string rom_path()
{
    static std::string path;
    if (path.empty()) {
        path = std::string(KV_BINARY_DIR) + "/core_interp_test_rom.bin";
        std::vector<uint32_t> words(0x80000 / 4);
        for (uint32_t k = 0; k < words.size(); ++k)
            words[k] = 0xB0000000u | k;
        // The process id keeps parallel test processes from writing the same temporary file, and
        // the rename puts the finished ROM in place in one step, so no reader meets a half-written
        // one.
        const std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
        FILE *f = std::fopen(tmp.c_str(), "wb");
        std::fwrite(words.data(), 4, words.size(), f);
        std::fclose(f);
        std::rename(tmp.c_str(), path.c_str());
    }
    return path;
}

// Throwing unwinds out of the runtime into the test, which can catch the stop and compare its
// message. A null message becomes "fatal".
[[noreturn]] static void throwing_halt(const char *message) { throw std::runtime_error(message ? message : "fatal"); }

// Table-driven tests call this again between cases, so it has to reset state left by a previous
// run, not just prepare a fresh process.
void Interp::SetUp()
{
    psx_fatal_reset_latch();
    psx_fatal_set_handler(throwing_halt);
    psx_ram_reset_size_request();
    memory_init(rom_path().c_str());
    memory_reset_env_cache();
    dirty_ram_reset_env_cache();
    dirty_ram_interp_reset_env_cache();
    interp_reset_env_cache();
    interp_blocks_reset_for_tests();
    psx_bios_active = nullptr;
    psx_bios_image = {};
    psx_bios_kernel_bodies = nullptr;
    psx_bios_kernel_body_count = 0;
    psx_bios_kernel_patch_ranges = nullptr;
    psx_bios_kernel_patch_range_count = 0;
    psx_dispatch_set_bios_table(nullptr);
    psx_game_tables_set(nullptr);
    ctx = CPUState{};
    ctx.ld_pending_reg = PSX_LD_NONE;
    ctx.ld_last = PSX_LD_NONE;
    memory_install_ops(&ctx);
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    psx_sched_set_test_device(nullptr);
    g_psx_gcs_recip_q16 = 0x10000;
    psx_cyc_plain_sync();
    g_psx_gcs_frac = 0;
    psx_cycles_reset_for_boot();
    timers_init();
    interrupts_init();
    psx_icache_reset();
    g_psx_call_bail = 0;
    g_psx_dispatch_depth = 0;
    dirty_ram_ld_delay_discard();
    // A fresh process starts the interpreter's poll bookkeeping (entry-poll
    // phase, instructions since the last poll) from zero; so must each case.
    dirty_ram_irq_ambient_resync_after_restore();
    g_unsupported_seen = 0;
    g_text_image_lo = 0x10000;
    g_overlay_region_floor = 0x98000;
}

void Interp::TearDown()
{
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    psx_fatal_set_handler(nullptr);
}

void Interp::load(uint32_t addr, const std::vector<uint8_t> &bytes, bool mark_dirty)
{
    // Masking drops the segment bits: 0x80100010 lands at RAM offset 0x100010.
    const uint32_t off = addr & g_psx_ram_mask;
    // A failed ASSERT returns from load alone; the calling test goes on without the bytes in RAM.
    ASSERT_LE(off + bytes.size(), g_psx_ram_size);
    std::memcpy(g_psx_ram + off, bytes.data(), bytes.size());
    if (mark_dirty)
        dirty_ram_mark_executable_range(off, (uint32_t)bytes.size());
}

// Clears the low two address bits, so a write to offset 6 lands at 4. Pages are not marked
// executable here; a test that pokes code marks the range itself.
void Interp::poke(uint32_t addr, uint32_t word) { std::memcpy(g_psx_ram + (addr & g_psx_ram_mask & ~3u), &word, 4); }

uint32_t Interp::peek(uint32_t addr)
{
    uint32_t w;
    std::memcpy(&w, g_psx_ram + (addr & g_psx_ram_mask & ~3u), 4);
    return w;
}

void Interp::run(uint32_t addr)
{
    ctx.pc = 0;
    psx_dispatch_impl(&ctx, addr, 0);
}

}  // namespace interp_test
