// The device gates of a render pass: the store filter's verdict for every
// region and register, the read gate's refusals, and the bus sending every
// store (inline ones too) through the filter while guest time is frozen.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "machine/memory.h"
#include "machine/mmio.h"
#include "machine/mod_arena.h"
#include "machine/psx_cycle_scale.h"
#include "render/render_pass.h"
#include "tests/machine/bus/bus_fixture.h"

namespace {

// One store that the filter passed on, held in the argument order of its forwarding callback, so a
// test can check the address, value and width the device side would have been given.
struct Forwarded {
    uint32_t addr, value, size;
};
std::vector<Forwarded> g_forwarded;
// The callback carries no user pointer, which is why the record is a global vector that each new
// FilterFixture has to empty.
void record_mmio(uint32_t addr, uint32_t value, uint32_t size) { g_forwarded.push_back({addr, value, size}); }

// Gives the filter its own 2 MiB of RAM and 1 KiB of scratchpad, both filled with 0xAA so that an
// untouched byte stands out from a written one. ctx points into this very object, so a copied
// fixture would still store into the original.
struct FilterFixture {
    uint8_t ram[0x200000];
    uint8_t pad[1024];
    RenderPassStoreContext ctx;
    FilterFixture() {
        std::memset(ram, 0xAA, sizeof ram);
        std::memset(pad, 0xAA, sizeof pad);
        ctx = {ram, sizeof ram, pad, sizeof pad, 0, record_mmio};
        // The record is shared by all fixtures: building a second one inside a test also discards
        // what the first one forwarded.
        g_forwarded.clear();
    }
};

// A verdict of -1 means the store was not dropped; other values name the drop counter it belongs
// to. Width and value count as well as the address: GP0 passes as a word but not as a half, and
// GP1 is judged by the top byte of the word, so 0x04000002 passes while 0x08000001 is dropped.
TEST(RenderPassStoreFilter, IoRegistersAreForwardedOrDroppedByClass) {
    struct Case {
        const char *name;
        uint32_t addr, value, size;
        int verdict;
    };
    // Some rows sit on either side of a limit: DICR at 0x1F8010F4 is forwarded, and the next word
    // at 0x1F8010F8 is already a DMA drop.
    const Case cases[] = {
        {"GP0 word", 0x1F801810u, 0x02FF0000u, 4, -1},
        {"GP0 half", 0x1F801810u, 0x1234u, 2, RENDER_PASS_DROP_GPU},
        {"GP0 byte through KSEG1", 0xBF801810u, 0x12u, 1, RENDER_PASS_DROP_GPU},
        {"GP1 DMA direction", 0x1F801814u, 0x04000002u, 4, -1},
        {"GP1 GPU info", 0x1F801814u, 0x10000007u, 4, -1},
        {"GP1 display mode", 0x1F801814u, 0x08000001u, 4, RENDER_PASS_DROP_GPU},
        {"GP1 reset", 0x1F801814u, 0x00000000u, 4, RENDER_PASS_DROP_GPU},
        {"GP1 GPU info as a half", 0x1F801814u, 0x1000u, 2, RENDER_PASS_DROP_GPU},
        {"I_STAT", 0x1F801070u, 0xFFFFFFFEu, 4, -1},
        {"I_MASK byte", 0x1F801077u, 0x01u, 1, -1},
        {"DMA channel 2 MADR", 0x1F8010A0u, 0x00100000u, 4, -1},
        {"DMA channel 2 CHCR", 0x1F8010A8u, 0x01000401u, 4, -1},
        {"DMA channel 6 CHCR", 0x1F8010E8u, 0x11000002u, 4, -1},
        {"DPCR", 0x1F8010F0u, 0x07654321u, 4, -1},
        {"DICR", 0x1F8010F4u, 0x00FF0000u, 4, -1},
        {"DMA channel 4 (SPU)", 0x1F8010C0u, 0x00100000u, 4, RENDER_PASS_DROP_DMA},
        {"DMA channel 3 (CD-ROM)", 0x1F8010B8u, 0x11000000u, 4, RENDER_PASS_DROP_DMA},
        {"DMA beyond DICR", 0x1F8010F8u, 0, 4, RENDER_PASS_DROP_DMA},
        {"SPU voice", 0x1F801C00u, 0x3FFFu, 2, RENDER_PASS_DROP_SPU},
        {"SPU control", 0x1F801DAAu, 0xC000u, 2, RENDER_PASS_DROP_SPU},
        {"CD-ROM index", 0x1F801800u, 0x01u, 1, RENDER_PASS_DROP_CD},
        {"root counter 0 mode", 0x1F801104u, 0x0100u, 2, RENDER_PASS_DROP_TIMER},
        {"root counter 2 target", 0x1F801128u, 0x1000u, 2, RENDER_PASS_DROP_TIMER},
        {"SIO1 data", 0x1F801050u, 0x41u, 1, RENDER_PASS_DROP_OTHER},
        {"pad data", 0x1F801040u, 0x01u, 1, RENDER_PASS_DROP_OTHER},
        {"MDEC command", 0x1F801820u, 0x60000000u, 4, RENDER_PASS_DROP_OTHER},
        {"memory control", 0x1F801000u, 0x1F000000u, 4, RENDER_PASS_DROP_OTHER},
        {"expansion 2 TTY", 0x1F802023u, 0x41u, 1, RENDER_PASS_DROP_OTHER},
        {"beyond the I/O window", 0x1F804000u, 0, 4, RENDER_PASS_DROP_OTHER},
        {"expansion 1", 0x1F000000u, 0, 4, RENDER_PASS_DROP_OTHER},
        {"above RAM in KUSEG", 0x00800000u, 0, 4, RENDER_PASS_DROP_OTHER},
        {"BIOS ROM", 0xBFC00000u, 0, 4, RENDER_PASS_DROP_OTHER},
        {"KSEG2 cache control", 0xFFFE0130u, 0x804u, 4, RENDER_PASS_DROP_OTHER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each row empties the record, so the size check below sees this row's
        // store alone.
        FilterFixture f;
        EXPECT_EQ(render_pass_store_to(&f.ctx, c.addr, c.value, c.size), c.verdict);
        if (c.verdict < 0) {
            ASSERT_EQ(g_forwarded.size(), 1u);
            // The address is expected in physical form. The forwarded rows are written that way
            // already, so the mask leaves them as they are.
            EXPECT_EQ(g_forwarded[0].addr, c.addr & 0x1FFFFFFFu);
            EXPECT_EQ(g_forwarded[0].value, c.value);
            EXPECT_EQ(g_forwarded[0].size, c.size);
        } else {
            EXPECT_TRUE(g_forwarded.empty());
        }
        // The register classifier is asked directly where it applies: below KSEG2 and from
        // physical 0x1F801000 up. That leaves out expansion 1, the address above RAM and cache
        // control, but keeps the BIOS row, since 0xBFC00000 masks to 0x1FC00000.
        if (c.addr <= 0xBFFFFFFFu && (c.addr & 0x1FFFFFFFu) >= 0x1F801000u)
            EXPECT_EQ(render_pass_mmio_class(c.addr, c.value, c.size), c.verdict);
    }
}

TEST(RenderPassStoreFilter, RamAndScratchpadStoresLandByteByByte) {
    FilterFixture f;
    // A mirror of RAM lands at its masked offset.
    EXPECT_EQ(render_pass_store_to(&f.ctx, 0x80640010u, 0x11223344u, 4), -1);
    // 0x80640010 masked with 0x1FFFFF is 0x40010. The order is little-endian, so the low byte 0x44
    // comes first and 0x11 three bytes later.
    EXPECT_EQ(f.ram[0x40010], 0x44);
    EXPECT_EQ(f.ram[0x40013], 0x11);
    // KSEG1 below the RAM size.
    EXPECT_EQ(render_pass_store_to(&f.ctx, 0xA0000100u, 0xBEEFu, 2), -1);
    EXPECT_EQ(f.ram[0x100], 0xEF);
    EXPECT_EQ(f.ram[0x101], 0xBE);
    // An unaligned word at the end of RAM: each byte at its own masked
    // address, so the last two wrap to the start.
    EXPECT_EQ(render_pass_store_to(&f.ctx, 0x801FFFFEu, 0x11223344u, 4), -1);
    EXPECT_EQ(f.ram[0x1FFFFE], 0x44);
    EXPECT_EQ(f.ram[0x1FFFFF], 0x33);
    EXPECT_EQ(f.ram[0x000000], 0x22);
    EXPECT_EQ(f.ram[0x000001], 0x11);
    // The fill value is still here, so just two bytes wrapped around.
    EXPECT_EQ(f.ram[0x000002], 0xAA);
    // A word at the last two bytes of the scratchpad writes those two only.
    EXPECT_EQ(render_pass_store_to(&f.ctx, 0x1F8003FEu, 0x11223344u, 4), -1);
    EXPECT_EQ(f.pad[0x3FE], 0x44);
    EXPECT_EQ(f.pad[0x3FF], 0x33);
    EXPECT_EQ(f.pad[0x3FD], 0xAA);
    EXPECT_EQ(f.ram[0x000000], 0x22);  // nothing spilled into RAM
    EXPECT_TRUE(g_forwarded.empty());
    // Past the scratchpad and below the I/O window: dropped.
    EXPECT_EQ(render_pass_store_to(&f.ctx, 0x1F800400u, 1, 4), RENDER_PASS_DROP_OTHER);

    // Isolated cache: the bus made the store already; nothing else happens.
    FilterFixture g;
    g.ctx.isolated = 1;
    // Here -1 comes back although neither RAM nor a device is touched, so the verdict means "not
    // dropped" and is no proof of a write.
    EXPECT_EQ(render_pass_store_to(&g.ctx, 0x80000100u, 0x11223344u, 4), -1);
    EXPECT_EQ(render_pass_store_to(&g.ctx, 0x1F801810u, 0x02000000u, 4), -1);
    EXPECT_EQ(g.ram[0x100], 0xAA);
    EXPECT_TRUE(g_forwarded.empty());
    EXPECT_EQ(render_pass_store_to(&g.ctx, 0xFFFE0130u, 0, 4), RENDER_PASS_DROP_OTHER);  // KSEG2 first
}

// Runs the filter behind the real bus. Freezing guest time is enough to switch the filter on, so
// these tests need no renderer and no full transaction. The drop counters belong to the session,
// hence the reset before each test.
class RenderPassBus : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        render_pass_reset_session();
        g_debug_last_store_pc = 0x80010000u;
    }
    void TearDown() override {
        // A failed ASSERT leaves a test early with the freeze still open. Ending it here keeps the
        // frozen state from reaching the next test.
        if (frozen) psx_cycle_freeze_end(&freeze);
        BusTest::TearDown();
    }
    void begin() {
        // A failing ASSERT returns from begin() alone: the test body goes on, and frozen stays
        // false so that TearDown does not end a freeze that was not opened.
        ASSERT_EQ(psx_cycle_freeze_begin(&freeze, 8000000u, nullptr), 1);
        frozen = true;
    }
    void end() {
        psx_cycle_freeze_end(&freeze);
        frozen = false;
    }
    // Returns a copy, so a value kept in a local does not follow later drops; call it again after
    // further stores.
    RenderPassStats stats() {
        RenderPassStats s;
        render_pass_get_stats(&s);
        return s;
    }
    // Takes an offset into RAM, not a guest address, and reads past the bus so that the check
    // itself moves no bus counter.
    uint32_t ram_word(uint32_t off) {
        uint32_t v;
        std::memcpy(&v, memory_get_ram_ptr() + off, 4);
        return v;
    }
    PsxCycleFreeze freeze{};
    bool frozen = false;
};

TEST_F(RenderPassBus, StoresTakeTheFilterWhileAPassRuns) {
    ASSERT_EQ(g_psx_store_not_plain & PSX_STORE_NP_RENDER_PASS, 0u);
    begin();
    EXPECT_NE(g_psx_store_not_plain & PSX_STORE_NP_RENDER_PASS, 0u);
    // Inline stores refuse and leave it to the CPU state's write operation.
    EXPECT_FALSE(psx_mem_store_quick32(&ctx, 0x80040010u, 0x11223344u));
    EXPECT_FALSE(psx_mem_store_quick8(&ctx, 0x80040010u, 0x55u));
    const uint64_t stores = g_guest_store_count;
    ctx.mem.mem_write32(0x80040010u, 0x11223344u);
    ctx.mem.mem_write16(0x80040014u, 0xBEEFu);
    EXPECT_EQ(ram_word(0x40010), 0x11223344u);
    // Just the low half was written; the mask keeps the neighbouring half out of the comparison.
    EXPECT_EQ(ram_word(0x40014) & 0xFFFFu, 0xBEEFu);
    EXPECT_EQ(g_guest_store_count, stores);  // the filter's stores are not counted
    // Device stores the checkpoint does not cover are dropped and counted.
    ctx.mem.mem_write16(0x1F801C00u, 0x3FFFu);  // SPU
    ctx.mem.mem_write8(0x1F801800u, 0x01u);     // CD-ROM
    ctx.mem.mem_write16(0x1F801104u, 0x0100u);  // root counter
    ctx.mem.mem_write32(0x1F8010C0u, 0u);       // DMA channel 4
    ctx.mem.mem_write16(0x1F801810u, 0x1234u);  // GP0 half
    ctx.mem.mem_write32(0x1F801814u, 0x08000001u);
    ctx.mem.mem_write32(0xFFFE0130u, 0x804u);   // cache control (KSEG2)
    psx_host_write_word(0x1F801050u, 0x41u);    // host stores too (SIO1)
    const RenderPassStats s = stats();
    EXPECT_EQ(s.dropped[RENDER_PASS_DROP_SPU], 1u);
    EXPECT_EQ(s.dropped[RENDER_PASS_DROP_CD], 1u);
    EXPECT_EQ(s.dropped[RENDER_PASS_DROP_TIMER], 1u);
    EXPECT_EQ(s.dropped[RENDER_PASS_DROP_DMA], 1u);
    // Two stores land here: the half written to GP0 and the GP1 display mode word.
    EXPECT_EQ(s.dropped[RENDER_PASS_DROP_GPU], 2u);
    // These two are the cache control store and the host's write to SIO1.
    EXPECT_EQ(s.dropped[RENDER_PASS_DROP_OTHER], 2u);
    // The dropped store left the register at 0. The same store made after end() does reach it and
    // reads back as 0x804.
    EXPECT_EQ(memory_get_cache_ctrl(), 0u);
    // A forwarded register store reaches its device.
    ctx.mem.mem_write32(0x1F801074u, 0x5u);
    EXPECT_EQ(ctx.mem.mem_read32(0x1F801074u), 0x5u);
    end();
    EXPECT_EQ(g_psx_store_not_plain & PSX_STORE_NP_RENDER_PASS, 0u);
    EXPECT_TRUE(psx_mem_store_quick32(&ctx, 0x80040010u, 0x55667788u));
    ctx.mem.mem_write32(0xFFFE0130u, 0x804u);
    EXPECT_EQ(memory_get_cache_ctrl(), 0x804u);
    render_pass_reset_session();
    EXPECT_EQ(stats().dropped[RENDER_PASS_DROP_GPU], 0u);
}

TEST_F(RenderPassBus, ArenaStoresAreJournalled) {
    // The used sizes bound what the filter accepts. With 0x2000 used, the half at 0x1FFE is the
    // last that fits and the word at 0x2000 is the first one outside.
    memory_set_mod_arena_used(0x2000);
    memory_set_gpu_dma_arena_used(0x1000);
    ctx.mem.mem_write32(PSX_MOD_ARENA_BASE + 0x10, 0x01020304u);
    // Hashed after a non-zero word was stored, so a rollback that merely cleared the arena would
    // be noticed.
    const uint64_t before = render_pass_mod_arenas_hash();
    begin();
    ctx.mem.mem_write32(PSX_MOD_ARENA_BASE + 0x10, 0xCAFEF00Du);
    ctx.mem.mem_write16(PSX_MOD_ARENA_BASE + 0x1FFE, 0x1234u);
    ctx.mem.mem_write8(PSX_GPU_DMA_ARENA_BASE + 0x20, 0x77u);
    EXPECT_EQ(ctx.mem.mem_read32(PSX_MOD_ARENA_BASE + 0x10), 0xCAFEF00Du);
    // Stores of four, two and one bytes over two arenas make three entries: the journal grows by
    // store, not by byte.
    EXPECT_EQ(render_pass_mod_journal_entries(), 3u);
    // Beyond the used part: dropped like any unmapped store.
    ctx.mem.mem_write32(PSX_MOD_ARENA_BASE + 0x2000, 1u);
    EXPECT_EQ(stats().dropped[RENDER_PASS_DROP_OTHER], 1u);
    // The journal is undone while the freeze is still open, and the arenas are compared after it
    // has ended.
    render_pass_mod_arenas_rollback();
    end();
    EXPECT_EQ(render_pass_mod_arenas_hash(), before);
    EXPECT_EQ(ctx.mem.mem_read32(PSX_MOD_ARENA_BASE + 0x10), 0x01020304u);
}

TEST_F(RenderPassBus, ReadsOfUncheckpointedDevicesAreRefused) {
    EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801800u, 1), 1);  // no pass: allowed
    begin();
    struct Case {
        uint32_t addr, width;
        bool allowed;
    };
    const Case cases[] = {
        {0x1F801814u, 4, true},   // GPUSTAT
        {0x1F801100u, 2, true},   // root counter 0
        {0x1F801070u, 4, true},   // I_STAT
        {0x1F8010F4u, 4, true},   // DICR
        {0x1F801040u, 1, false},  // pad data
        {0x1F801050u, 1, false},  // SIO1
        {0x1F80105Eu, 2, false},
        {0x1F801800u, 1, false},  // CD-ROM
        {0x1F801824u, 4, false},  // MDEC status
        {0x1F801C00u, 2, false},  // SPU
        {0x1F801DAEu, 2, false},
    };
    uint64_t refused = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.addr);
        EXPECT_EQ(render_pass_mmio_read_allowed(c.addr, c.width), c.allowed ? 1 : 0);
        if (!c.allowed) ++refused;
        // Compared after every row, so an allowed read that was wrongly counted shows up at once.
        EXPECT_EQ(stats().device_reads, refused);
    }
    EXPECT_EQ(stats().last_device_read, 0x1F801DAEu);
    EXPECT_EQ(stats().last_device_read_width, 2u);
    // Through the bus: a refused read yields 0 and reaches no device.
    const uint64_t mmio = g_mmio_access_count;
    EXPECT_EQ(ctx.mem.mem_read16(0x1F801DAEu), 0u);
    EXPECT_EQ(ctx.mem.mem_read8(0x1F801800u), 0u);
    EXPECT_EQ(ctx.mem.mem_read32(0x1F801820u), 0u);
    // The three refused reads, of 16, 8 and 32 bits, leave the access count alone. The GPUSTAT
    // read below raises it by one, which shows that the counter does move for a read that is let
    // through.
    EXPECT_EQ(g_mmio_access_count, mmio);
    EXPECT_EQ(stats().device_reads, refused + 3);
    EXPECT_STREQ(stats().last_failure.reason, "device_read");
    ctx.mem.mem_read32(0x1F801814u);
    EXPECT_EQ(g_mmio_access_count, mmio + 1);
    end();
    // With the freeze over, the same SPU read is no longer refused and the count stays where it
    // was.
    ctx.mem.mem_read16(0x1F801DAEu);
    EXPECT_EQ(stats().device_reads, refused + 3);
}

}  // namespace
