/*
 * Brings the machine to the same state before each precise-geometry test and resets the switches
 * after it. SetUp rebuilds memory first, then zeroes the CPU state and wires it to that memory.
 * PGXP is turned on last, because the switch reset just before turns it off. TearDown runs the
 * same reset, so process-wide settings do not leak into the next test. Tests plant shadows built
 * by pgxp_shadow directly.
 */
#include "pgxp_fixture.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "machine/gte_projection.h"
#include "machine/dma.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/psx_icache.h"
#include "machine/psx_ram_geometry.h"
#include "tests/support/test_rom.h"

namespace {

std::string rom_path()
{
    static const std::string path = test_blank_rom_path("core_pgxp_test_rom.bin");
    return path;
}

}  // namespace

void pgxp_reset_switches()
{
    pgxp_set_enabled(0);
    // Suppression nests, so each open level has to be ended.
    while (pgxp_test_suppress_depth() > 0)
        pgxp_suppress_end();
    pgxp_set_cpu_mode(0);
    pgxp_set_culling(0);
    pgxp_set_preserve_projection(0);
    pgxp_set_position_fallback(1);
    pgxp_set_projection_tracking(0);
    pgxp_set_tolerance(0.5f);
    pgxp_mod_request(0, 0, 0);
    gte_set_fov_scale(1, 1);
    gte_set_display_aspect(0, 0);
    gte_ws_set_suppress(0);
    gte_ws_set_dome_expand(0, 1, 1);
    gte_ws_configure_dome_sites(nullptr, 0);
    // An all-zero pose is the disabled one.
    GteRenderPose pose{};
    gte_render_pose_set(&pose);
}

void PgxpTest::SetUp()
{
    psx_ram_reset_size_request();
    memory_init(rom_path().c_str());
    memory_set_sr_ptr(nullptr);
    g_dma_exec_depth = 0;
    g_host_store_depth = 0;
    memory_store_plain_sync();
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    ctx = CPUState{};
    ctx.ld_pending_reg = PSX_LD_NONE;
    ctx.ld_last = PSX_LD_NONE;
    // The GTE is usable, as a program that uses it sets up (SR bit 30, CU2).
    ctx.cop0[PSX_COP0_SR] |= 0x40000000u;
    memory_install_ops(&ctx);
    pgxp_reset_switches();
    pgxp_set_enabled(1);
}

void PgxpTest::TearDown() { pgxp_reset_switches(); }

PGXPValue pgxp_shadow(uint32_t raw, int32_t x, int32_t y, uint16_t flags, uint16_t z)
{
    PGXPValue v{};
    v.raw = raw;
    v.x = x;
    v.y = y;
    v.flags = flags;
    v.z = z;
    v.generation = pgxp_test_generation();
    return v;
}
