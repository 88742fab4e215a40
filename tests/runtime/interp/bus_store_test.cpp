// Stores of interpreted code that the quick store turns away (here: into the
// page the code runs from, whose execution bitmaps every such store clears)
// are made as the CPU state's write operation makes them: through an
// operation of the caller's own when one is installed, with every step of
// the bus's RAM store otherwise.
#include <algorithm>
#include <cstring>
#include <vector>

#include "machine/memory.h"
#include "runtime/psx_runtime_deps.h"
#include "overlay/overlay_loader.h"
#include "interp_fixture.h"

namespace interp_test {
namespace {

constexpr uint32_t kBase = 0x80120000;  // the snippets, in game RAM
constexpr uint32_t kSnip = kBase + 0x800;
constexpr uint32_t kValue = 0x11223344;

struct Write {
    uint32_t addr, value, width;
    bool operator==(const Write &o) const { return addr == o.addr && value == o.value && width == o.width; }
};
std::vector<Write> s_writes;
int s_flushes = 0;

uint32_t ram_word(uint32_t addr)
{
    uint32_t w;
    std::memcpy(&w, g_psx_ram + (addr & g_psx_ram_mask), 4);
    return w;
}

class BusStores : public Interp {
protected:
    void SetUp() override
    {
        Interp::SetUp();
        code = read_file(INTERP_SNIPPETS_BIN);
        ASSERT_GE(code.size(), 0x880u);
        s_writes.clear();
        s_flushes = 0;
    }
    void TearDown() override
    {
        g_overlay_flush_pending_cycles = nullptr;
        memory_store_plain_sync();
        Interp::TearDown();
    }
    std::vector<uint8_t> code;
};

TEST_F(BusStores, RefusedQuickStoresGoThroughTheWriteOperation)
{
    struct Case {
        const char *name;
        uint32_t target;  // $7
        void (*arrange)(CPUState &);
        void (*check)(int run);
    };
    static uint64_t seq0 = 0;
    const Case cases[] = {
        {"write operations of the caller's own see every store", 0x80140000u,
         [](CPUState &c) {
             c.mem.mem_write32 = [](uint32_t a, uint32_t v) {
                 s_writes.push_back({a, v, 4});
                 psx_write_word(a, v);
             };
             c.mem.mem_write16 = [](uint32_t a, uint32_t v) {
                 s_writes.push_back({a, v, 2});
                 psx_write_half(a, v);
             };
             c.mem.mem_write8 = [](uint32_t a, uint32_t v) {
                 s_writes.push_back({a, v, 1});
                 psx_write_byte(a, v);
             };
         },
         [](int run) {
             // The three stores into the code page have something to note;
             // the store to a data page nobody ran code from is made inline.
             const std::vector<Write> want = {
                 {kSnip + 0x100, kValue, 4}, {kSnip + 0x104, 0x3344, 2}, {kSnip + 0x107, 0x44, 1}};
             ASSERT_EQ(s_writes.size(), 3u * (run + 1));
             EXPECT_TRUE(std::equal(want.begin(), want.end(), s_writes.end() - 3));
             EXPECT_EQ(ram_word(0x80140000u), kValue);
         }},
        {"the watched word is logged", 0x80079D44u,
         [](CPUState &) {
             seq0 = g_d44_seq;
             s_frame_count = 0x100000077ull;  // the ring keeps its low 32 bits
         },
         [](int run) {
             EXPECT_EQ(g_d44_seq, seq0 + run + 1);
             EXPECT_EQ(g_d44_ring[(g_d44_seq - 1) & 31].value, kValue);
             EXPECT_EQ(g_d44_ring[(g_d44_seq - 1) & 31].frame, 0x77u);
             if (run == 1)
                 s_frame_count = 0;
             EXPECT_EQ(ram_word(0x80079D44u), kValue);
         }},
        {"a pending overlay flush runs before each store", 0x80140000u,
         [](CPUState &) {
             g_overlay_flush_pending_cycles = [] { ++s_flushes; };
             memory_store_plain_sync();
         },
         [](int run) {
             EXPECT_EQ(s_flushes, 4 * (run + 1));
             EXPECT_EQ(ram_word(0x80140000u), kValue);
         }},
        {"an isolated cache keeps RAM", 0x80140000u, [](CPUState &c) { c.cop0[PSX_COP0_SR] |= 0x10000u; },
         [](int) {
             EXPECT_EQ(ram_word(kSnip + 0x100), 0u);
             EXPECT_EQ(ram_word(kSnip + 0x104), 0u);
             EXPECT_EQ(ram_word(0x80140000u), 0u);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        load(kBase, code);
        c.arrange(ctx);
        for (int n = 0; n < 2; ++n) {
            SCOPED_TRACE(n);
            ctx.gpr[4] = kSnip;
            ctx.gpr[6] = kValue;
            ctx.gpr[7] = c.target;
            run(kSnip);
            EXPECT_EQ(ctx.pc, 0u);
            c.check(n);
        }
        if (!(ctx.cop0[PSX_COP0_SR] & 0x10000u)) {
            EXPECT_EQ(peek(kSnip + 0x100), kValue);
            EXPECT_EQ(peek(kSnip + 0x104), 0x44003344u);
        }
    }
}

}  // namespace
}  // namespace interp_test
