// BIOS variant: the translated ROM runs its reset code and main through the
// dispatcher and its own table; the backend record carries the image's
// size, fingerprint and SHA-256.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "machine/crc32.h"
#include "machine/memory.h"
#include "runtime/psx_bios_backend.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "machine/psx_icache.h"
#include "machine/psx_sha256.h"
#include "harness.h"

namespace kvg_rom {
extern const PsxBiosDispatchTable CgRom_dispatch;
extern const PsxBiosBackend CgRom_backend;
}  // namespace kvg_rom
namespace kvg_romk {
extern const PsxBiosDispatchTable CgRomK_dispatch;
extern const PsxBiosBackend CgRomK_backend;
}  // namespace kvg_romk

using namespace cgtest;

namespace {

std::string rom_path() { return std::string(CG_GUEST_DIR) + "/rom_minimal.bin"; }

uint32_t map_symbol(const std::string &map, const char *sym)
{
    const std::string needle = std::string(" ") + sym + "\n";
    const size_t at = map.find(needle);
    if (at == std::string::npos)
        return 0;
    const size_t line = map.rfind("0x", at);
    return (uint32_t)std::stoul(map.substr(line, 18), nullptr, 16);
}

struct StopReached {};
uint32_t s_stop_phys;
int stop_hook(CPUState *, uint32_t phys)
{
    if (phys == s_stop_phys)
        throw StopReached{};
    return 0;
}

}  // namespace

TEST(CodegenBios, BackendRecordDescribesTheImage)
{
    const std::string rom = read_file(rom_path());
    const PsxBiosBackend &b = kvg_rom::CgRom_backend;
    ASSERT_NE(b.image, nullptr);
    EXPECT_EQ(b.image->rom_size, rom.size());
    EXPECT_STREQ(b.image->model, "CGROM");
    EXPECT_EQ(b.image->built_in, 1u);
    EXPECT_EQ((uint32_t)b.image->fingerprint, crc32_compute(rom.data(), rom.size()));
    uint8_t d[32];
    psx_sha256_compute(rom.data(), rom.size(), d);
    char hex[65];
    for (int k = 0; k < 32; ++k)
        std::snprintf(hex + 2 * k, 3, "%02x", d[k]);
    EXPECT_STREQ(b.image->digest, hex);
    EXPECT_NE(b.dispatch, nullptr);
    EXPECT_NE(b.dispatch_call, nullptr);

    // The table is sorted by physical key and starts at the reset vector.
    const PsxBiosDispatchTable &t = kvg_rom::CgRom_dispatch;
    ASSERT_GT(t.count, 2u);
    EXPECT_EQ(t.rows[0].key, 0x1FC00000u);
    for (uint32_t k = 0; k < t.count; ++k) {
        EXPECT_EQ(t.rows[k].reserved, 0u);
        EXPECT_NE(t.rows[k].fn, nullptr);
        EXPECT_EQ(t.rows[k].key & 0xE0000000u, 0u);
        if (k)
            EXPECT_LT(t.rows[k - 1].key, t.rows[k].key);
    }
}

TEST(CodegenBios, TranslatedRomBootsAndRunsMain)
{
    const std::string rom = read_file(rom_path());
    const std::string map = read_file(std::string(CG_GUEST_DIR) + "/rom_minimal.map");
    const uint32_t main_addr = map_symbol(map, "main");
    const uint32_t result = map_symbol(map, "g_rom_result");
    ASSERT_NE(main_addr, 0u);
    ASSERT_NE(result, 0u);
    // The reset code ends in a loop at the return point of its call to main.
    const uint32_t jal = 0x0C000000u | ((main_addr >> 2) & 0x3FFFFFFu);
    size_t off = 0;
    for (; off + 4 <= rom.size(); off += 4) {
        uint32_t w;
        std::memcpy(&w, rom.data() + off, 4);
        if (w == jal)
            break;
    }
    ASSERT_LT(off, rom.size());
    s_stop_phys = 0x1FC00000u + (uint32_t)off + 8;

    memory_init(rom_path().c_str());
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    CPUState ctx{};
    memory_install_ops(&ctx);
    ctx.ld_pending_reg = PSX_LD_NONE;
    ctx.ld_last = PSX_LD_NONE;
    ctx.cop0[PSX_COP0_SR] = 0x400000;
    g_psx_bios_hle_hook = stop_hook;
    bool stopped = false;
    try {
        kvg_rom::CgRom_backend.dispatch(&ctx, 0xBFC00000u);
    } catch (const StopReached &) {
        stopped = true;
    }
    g_psx_bios_hle_hook = nullptr;
    g_psx_dispatch_depth = 0;
    g_psx_cyc_bb_defer = 0;
    ASSERT_TRUE(stopped);

    uint32_t seed = 0x1234567u;  // .data initialiser copied from ROM by the reset code
    for (int k = 0; k < 16; ++k)
        seed = seed * 1664525u + 1013904223u;
    EXPECT_EQ(ctx.mem.mem_read32(result), seed);
    EXPECT_EQ(ctx.gpr[2], 0u);  // main returned 0
    EXPECT_EQ(ctx.gpr[31], 0xA0000000u | s_stop_phys);  // KSEG1 return address
    EXPECT_GT(psx_get_cycle_count(), 0u);
}

TEST(CodegenBios, KernelCopyRunsTranslatedFromRam)
{
    // The fixture ROM copies its kernel (ROM offset 0x1000, 0x60 bytes) to
    // RAM 0x500 and calls it; the kernel calls a second kernel function at
    // 0x540. Kernel rows are keyed by RAM address, their resume points by
    // the KSEG1 address of the ROM copy; the image record names the window.
    const PsxBiosBackend &b = kvg_romk::CgRomK_backend;
    EXPECT_EQ(b.image->kernel_window_start, 0x500u);
    EXPECT_EQ(b.image->kernel_window_end, 0x560u);
    EXPECT_EQ(b.image->kernel_rom_offset, 0x1000u);
    // one body row per kernel key: 0x500 and its resume points 0x508,
    // 0x510, 0x520, then 0x540
    ASSERT_EQ(b.kernel_body_count, 5u);
    const uint32_t keys[5] = {0x500, 0x508, 0x510, 0x520, 0x540};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(b.kernel_bodies[k].entry, keys[k]);
        EXPECT_EQ(b.kernel_bodies[k].body_start, k < 4 ? 0x500u : 0x540u);
        EXPECT_EQ(b.kernel_bodies[k].body_end, k < 4 ? 0x528u : 0x54Cu);
    }
    const PsxBiosDispatchTable &t = kvg_romk::CgRomK_dispatch;
    EXPECT_NE(psx_bios_table_find(&t, 0x500), nullptr);
    EXPECT_NE(psx_bios_table_find(&t, 0x510), nullptr);  // resume after the call to 0x540
    EXPECT_NE(psx_bios_table_find(&t, 0x540), nullptr);
    const std::string text = read_file(std::string(CG_GEN_DIR) + "/cg_gen_romk.gen/CgRomK_full_00.cpp");
    EXPECT_NE(text.find("    case 0xBFC01010u: ctx->pc = 0; goto L_00000510;\n"), std::string::npos);
    EXPECT_NE(text.find("    ctx->gpr[31] = 0x00000510u;\n"), std::string::npos);  // physical RAM return address
    EXPECT_NE(text.find("void CgRomK_func_00000500_cont_BFC01010(CPUState *ctx)\n{\n    ctx->pc = 0xBFC01010u;\n"
                        "    CgRomK_func_00000500(ctx);\n}\n"),
              std::string::npos);

    const std::string rom = std::string(CG_GUEST_DIR) + "/codegen/cg_romk.bin";
    ASSERT_EQ(psx_bios_activate(&b), 1);
    memory_init(rom.c_str());
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    CPUState ctx{};
    memory_install_ops(&ctx);
    ctx.ld_pending_reg = PSX_LD_NONE;
    ctx.ld_last = PSX_LD_NONE;
    ctx.cop0[PSX_COP0_SR] = 0x400000;
    s_stop_phys = 0x1FC00040u;  // the ROM's return point from the kernel call
    g_psx_bios_hle_hook = stop_hook;
    g_psx_last_fn_entry = 0;
    const uint64_t hits = g_dispatch_static_hits;
    bool stopped = false;
    try {
        psx_dispatch(&ctx, 0xBFC00000u);
    } catch (const StopReached &) {
        stopped = true;
    }
    g_psx_bios_hle_hook = nullptr;
    g_psx_dispatch_depth = 0;
    g_psx_cyc_bb_defer = 0;
    psx_bios_active = nullptr;
    ASSERT_TRUE(stopped);
    EXPECT_EQ(ctx.gpr[2], 35u);  // sum of 2i + 1 for i = 5..1
    EXPECT_EQ(ctx.mem.mem_read32(0x80000540u), 0x00041840u);  // the copy is in RAM (sll v1, a0, 1)
    EXPECT_EQ(g_psx_last_fn_entry, 0x540u);           // the kernel ran translated
    // every step went through the table: the reset entry, the kernel entry,
    // five calls to 0x540 and five resumes at 0x510
    EXPECT_EQ(g_dispatch_static_hits - hits, 12u);
}
