#include <cstring>

#include "bus_fixture.h"
#include "machine/dma.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_icache.h"
#include "runtime/fntrace.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_bios_module.h"

namespace {

uint32_t ram_word(uint32_t off) {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + off, 4);
    return v;
}

enum class Where { Ram, Scratch, Rom, Dropped, IoImask, CacheCtrl, Kseg2 };

struct DecodeCase {
    bool ram_8mb;
    uint32_t addr;
    uint32_t width;
    Where where;
    uint32_t offset;         // RAM / scratchpad offset where it lands
    uint32_t read_expected;  // for Dropped: what a read returns
};

void write_w(uint32_t a, uint32_t v, uint32_t w) {
    if (w == 4) psx_write_word(a, v);
    else if (w == 2) psx_write_half(a, v);
    else psx_write_byte(a, v);
}
uint32_t read_w(uint32_t a, uint32_t w) {
    return w == 4 ? psx_read_word(a) : (w == 2 ? psx_read_half(a) : psx_read_byte(a));
}

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, StoreLandsWhereTheMapSays) {
    const DecodeCase c = GetParam();
    bus_reset(c.ram_8mb);
    const uint32_t value = c.width == 4 ? 0x11223344u : (c.width == 2 ? 0x5566u : 0x77u);
    const uint64_t kseg2_w = g_kseg2_ignored_writes, kseg2_r = g_kseg2_ignored_reads;
    write_w(c.addr, value, c.width);
    switch (c.where) {
    case Where::Ram: {
        uint32_t got = 0;
        std::memcpy(&got, memory_get_ram_ptr() + c.offset, c.width);
        EXPECT_EQ(got, value);
        EXPECT_EQ(read_w(c.addr, c.width), value);
        break;
    }
    case Where::Scratch: {
        uint32_t got = 0;
        std::memcpy(&got, memory_get_scratchpad_ptr() + c.offset, c.width);
        EXPECT_EQ(got, value);
        EXPECT_EQ(read_w(c.addr, c.width), value);
        break;
    }
    case Where::Rom:
        EXPECT_EQ(read_w(c.addr, c.width), c.read_expected);
        break;
    case Where::Dropped:
        EXPECT_EQ(read_w(c.addr, c.width), c.read_expected);
        for (uint32_t off = 0; off < 16; off += 4) EXPECT_EQ(ram_word(off), 0u);
        break;
    case Where::IoImask:
        EXPECT_EQ(i_mask, value & 0x7FFu);
        EXPECT_EQ(read_w(c.addr, c.width), value & 0x7FFu);
        break;
    case Where::CacheCtrl:
        EXPECT_EQ(memory_get_cache_ctrl(), value);
        EXPECT_EQ(psx_read_word(c.addr), value);
        break;
    case Where::Kseg2:
        EXPECT_EQ(g_kseg2_ignored_writes, kseg2_w + 1);
        EXPECT_EQ(read_w(c.addr, c.width), 0u);
        EXPECT_EQ(g_kseg2_ignored_reads, kseg2_r + 1);
        EXPECT_EQ(memory_get_cache_ctrl(), 0u);
        break;
    }
}

const DecodeCase kDecodeCases[] = {
    // RAM through every segment, with the 2 MiB mirrors and without them at 8 MiB.
    {false, 0x00001000, 4, Where::Ram, 0x1000, 0},
    {false, 0x80001002, 2, Where::Ram, 0x1002, 0},
    {false, 0xA0001003, 1, Where::Ram, 0x1003, 0},
    {false, 0x80200000, 4, Where::Ram, 0x0, 0},
    {false, 0x00600010, 4, Where::Ram, 0x10, 0},
    {true, 0x80200000, 4, Where::Ram, 0x200000, 0},
    {true, 0x00600010, 2, Where::Ram, 0x600010, 0},
    {true, 0x807FFFFC, 4, Where::Ram, 0x7FFFFC, 0},
    // Scratchpad (KUSEG and KSEG0 only map it; KSEG1 reaches it too here).
    {false, 0x1F800000, 4, Where::Scratch, 0x0, 0},
    {false, 0x9F8003FC, 4, Where::Scratch, 0x3FC, 0},
    {false, 0x1F8003FF, 1, Where::Scratch, 0x3FF, 0},
    // ROM is read-only: stores are dropped, reads give the image.
    {false, 0xBFC00000, 4, Where::Rom, 0, 0xB0000000},
    {false, 0xBFC00008, 2, Where::Rom, 0, 0x0002},
    {false, 0x9FC7FFFC, 4, Where::Rom, 0, 0xB001FFFF},
    // Unmapped gaps and unused arenas.
    {false, 0x00800000, 4, Where::Dropped, 0, 0},            // GPU-DMA arena, nothing used
    {false, 0x01000000, 4, Where::Dropped, 0, 0},
    {false, 0x1F000000, 4, Where::Dropped, 0, 0xFFFFFFFF},   // mod arena window
    {false, 0x1F000004, 1, Where::Dropped, 0, 0xFF},
    {false, 0x1F800400, 4, Where::Dropped, 0, 0},            // between scratchpad and I/O
    {false, 0x1F804000, 4, Where::Dropped, 0, 0},            // between I/O and ROM
    {false, 0x1FC80000, 4, Where::Dropped, 0, 0},            // above the ROM
    // I/O, cache control and KSEG2.
    {false, 0x1F801074, 4, Where::IoImask, 0, 0},
    {false, 0xBF801074, 2, Where::IoImask, 0, 0},
    {false, 0xFFFE0130, 4, Where::CacheCtrl, 0, 0},
    {false, 0xFFFE0130, 1, Where::Kseg2, 0, 0},
    {false, 0xFFFE0130, 2, Where::Kseg2, 0, 0},
    {false, 0xC0000000, 4, Where::Kseg2, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Bus, DecodeTable, ::testing::ValuesIn(kDecodeCases));

TEST_F(BusTest, AccessesAtTheEndOfEachRegionStayInside) {
    bus_reset(true);
    psx_write_word(0x807FFFFE, 0xAABBCCDD);  // wraps within RAM
    EXPECT_EQ(memory_get_ram_ptr()[0x7FFFFF], 0xCC);
    EXPECT_EQ(memory_get_ram_ptr()[0], 0xBB);
    psx_write_word(0x1F8003FE, 0x01020304);  // wraps within the scratchpad
    EXPECT_EQ(memory_get_scratchpad_ptr()[0x3FF], 0x03);
    EXPECT_EQ(memory_get_scratchpad_ptr()[0], 0x02);
    EXPECT_EQ(psx_read_word(0xBFC7FFFE), 0x0000B001u);  // last two ROM bytes, then the first two
}

TEST_F(BusTest, ArenasAnswerOnlyBelowTheirUsedOffset) {
    memory_set_gpu_dma_arena_used(0x100);
    memory_set_mod_arena_used(0x100);
    psx_write_word(0x008000FC, 0xCAFEF00D);
    EXPECT_EQ(psx_read_word(0x008000FC), 0xCAFEF00Du);
    psx_write_word(0x008000FE, 0x12345678);  // runs past the used part: dropped
    EXPECT_EQ(psx_read_word(0x008000FE), 0u);
    psx_write_word(0x1F0000FC, 0x0BADBEEF);
    EXPECT_EQ(psx_read_word(0x1F0000FC), 0x0BADBEEFu);
    EXPECT_EQ(psx_read_word(0x1F000100), 0xFFFFFFFFu);
}

TEST_F(BusTest, PeekReadsOnlyAlignedRamScratchpadAndRom) {
    psx_write_word(0x80000100, 0x12345678);
    uint32_t v = 0;
    EXPECT_EQ(psx_peek_word(0x80000100, &v), 1);
    EXPECT_EQ(v, 0x12345678u);
    EXPECT_EQ(psx_peek_word(0xBFC00004, &v), 1);
    EXPECT_EQ(v, 0xB0000001u);
    EXPECT_EQ(psx_peek_word(0x1F8003FC, nullptr), 1);
    EXPECT_EQ(psx_peek_word(0x80000102, &v), 0);
    EXPECT_EQ(psx_peek_word(0x1F801070, &v), 0);
    EXPECT_EQ(psx_peek_word(0xFFFE0130, &v), 0);
    EXPECT_EQ(psx_peek_word(0x00300000, &v), 1);  // mirror of 0x100000 at 2 MiB
}

// Cache isolation: who stores (CPU, DMA, host) x SR bit 16 x cache control.
struct IsolationCase {
    int who;  // 0 CPU, 1 DMA, 2 host
    bool isolated;
    uint32_t cache_ctrl;
    bool ram_written;
    bool scratch_written;
};

class IsolationMatrix : public ::testing::TestWithParam<IsolationCase> {};

TEST_P(IsolationMatrix, StoreReachesWhatTheStateAllows) {
    const IsolationCase c = GetParam();
    bus_reset();
    uint32_t sr = c.isolated ? 0x10000u : 0u;
    psx_write_word(PSX_CACHE_CTRL_ADDR, c.cache_ctrl);  // before isolating
    memory_set_sr_ptr(&sr);
    const uint32_t addr = 0x80000120;
    if (c.who == 0) {
        psx_write_word(addr, 0xDEADBEEF);
    } else if (c.who == 1) {
        g_dma_exec_depth = 1;
        memory_store_plain_sync();
        psx_write_word(addr, 0xDEADBEEF);
        g_dma_exec_depth = 0;
        memory_store_plain_sync();
    } else {
        psx_host_write_word(addr, 0xDEADBEEF);
    }
    memory_set_sr_ptr(nullptr);
    EXPECT_EQ(ram_word(0x120) == 0xDEADBEEFu, c.ram_written);
    uint32_t sp;
    std::memcpy(&sp, memory_get_scratchpad_ptr() + 0x120, 4);
    EXPECT_EQ(sp == 0xDEADBEEFu, c.scratch_written);
}

const IsolationCase kIsolationCases[] = {
    {0, false, 0x000, true, false},  {0, false, 0x080, true, false},  {0, true, 0x000, false, false},
    {0, true, 0x080, false, true},   {0, true, 0x081, false, false},  {0, true, 0x880, false, true},
    {1, false, 0x080, true, false},  {1, true, 0x080, true, false},   {1, true, 0x000, true, false},
    {2, false, 0x080, true, false},  {2, true, 0x080, true, false},   {2, true, 0x081, true, false},
};

INSTANTIATE_TEST_SUITE_P(Bus, IsolationMatrix, ::testing::ValuesIn(kIsolationCases));

TEST_F(BusTest, IsolatedStoreWritesInstructionCacheTags) {
    uint32_t sr = 0x10000;
    // Invalidate mode: cache enabled (bit 11) with bit 0 set. (Under
    // isolation even the cache-control store goes to the cache.)
    psx_write_word(PSX_CACHE_CTRL_ADDR, 0x801);
    memory_set_sr_ptr(&sr);
    psx_write_word(0x00000208, 0);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(g_psx_icache_tv[(0x200 >> 2) + k], (0x200u + 4 * k) | 2u);
    // Tag-test mode: the stored low bits are the line's valid bits.
    memory_set_sr_ptr(nullptr);
    psx_write_word(PSX_CACHE_CTRL_ADDR, 0x804);
    memory_set_sr_ptr(&sr);
    psx_write_word(0x00000200, 0x5);
    memory_set_sr_ptr(nullptr);
    EXPECT_EQ(g_psx_icache_tv[0x80], 0x200u);
    EXPECT_EQ(g_psx_icache_tv[0x81], 0x206u);
    EXPECT_EQ(g_psx_icache_tv[0x82], 0x208u);
    EXPECT_EQ(g_psx_icache_tv[0x83], 0x20Eu);
    EXPECT_EQ(ram_word(0x200), 0u);
}

TEST_F(BusTest, RamStoresReachTheObserverWithOffsetAndWidth) {
    static uint32_t seen_pos, seen_w, seen_v, calls;
    calls = 0;
    g_memory_ram_store_observer = [](uint32_t pos, uint32_t w, uint32_t v) {
        seen_pos = pos;
        seen_w = w;
        seen_v = v;
        ++calls;
    };
    memory_store_plain_sync();
    psx_write_half(0xA0200012, 0xBEEF);
    g_memory_ram_store_observer = nullptr;
    memory_store_plain_sync();
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(seen_pos, 0x12u);
    EXPECT_EQ(seen_w, 2u);
    EXPECT_EQ(seen_v, 0xBEEFu);
}

TEST_F(BusTest, ReplayServesNoStoresAndHostStoresIgnoreIsolation) {
    g_ls_mode = 2;  // lockstep replay: the store is compared, not performed
    memory_store_plain_sync();
    psx_write_word(0x80000400, 0x1234);
    g_ls_mode = 0;
    memory_store_plain_sync();
    EXPECT_EQ(ram_word(0x400), 0u);
    uint32_t sr = 0x10000;
    memory_set_sr_ptr(&sr);
    psx_host_write_word(0x80000400, 0x5678);
    psx_write_word(0x80000404, 0x9ABC);
    memory_set_sr_ptr(nullptr);
    EXPECT_EQ(ram_word(0x400), 0x5678u);
    EXPECT_EQ(ram_word(0x404), 0u);
    EXPECT_EQ(g_host_store_depth, 0);
}

}  // namespace

namespace {

// A backend whose image carries the given fingerprint (nothing is dispatched).
struct FingerprintBackend {
    PsxBiosImage image{0x500, 0x8000, 0x10000, 0, 0, PSX_BIOS_ROM_BYTES, 0, "", "TEST", 0};
    PsxBiosBackend backend{&image, nullptr, nullptr, nullptr, 0, nullptr, 0};
    explicit FingerprintBackend(uint64_t fp) { image.fingerprint = fp; }
};

}  // namespace

// The SCPH-1001 rules apply to the image whose fingerprint carries the
// SCPH-1001 CRC-32 of the known-image list, and only while the kernel word
// at the storing pc is still the ROM's: then the kernel's store into the
// first 16 bytes of RAM (from pc 0xF00) is dropped once the game runs.
TEST_F(BusTest, Scph1001RulesFollowTheImageFingerprint) {
    const PsxBiosBackend *before = psx_bios_active;
    const uint32_t scph1001 = psx_known_bios_images[0].crc32;
    ASSERT_STREQ(psx_known_bios_images[0].model, "SCPH-1001");
    // RAM 0xF00 holds the kernel word copied from ROM 0x10A00 (pattern word 0x4280).
    psx_write_word(0x80000F00u, 0xB0004280u);
    const int started = fntrace_is_game_started();
    fntrace_restore_game_started(1);
    struct Case {
        uint64_t fingerprint;
        bool intact;
    };
    const Case cases[] = {
        {0xABCD000000000000ull | scph1001, true},  // only the low 32 bits count
        {scph1001 ^ 1u, false},
        {psx_known_bios_images[1].crc32, false},  // another known model
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fingerprint);
        FingerprintBackend fb(c.fingerprint);
        ASSERT_EQ(psx_bios_activate(&fb.backend), 1);
        EXPECT_EQ(memory_scph1001_code_intact(0x00000F00u), c.intact);
        g_debug_last_store_pc = 0x00000F00u;
        psx_write_word(0x80000004u, 0x22222222u);
        g_debug_last_store_pc = 0;
        EXPECT_EQ(ram_word(4), c.intact ? 0u : 0x22222222u);
        psx_write_word(0x80000004u, 0);
        if (c.intact) {
            // A patched kernel word turns the rule off.
            psx_write_word(0x80000F00u, 0);
            EXPECT_FALSE(memory_scph1001_code_intact(0x00000F00u));
            psx_write_word(0x80000F00u, 0xB0004280u);
        }
    }
    fntrace_restore_game_started(started);
    if (before) {
        psx_bios_activate(before);
    } else {
        psx_bios_active = nullptr;
        psx_bios_image = PsxBiosImage{};
    }
}
