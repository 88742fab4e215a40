// DMA controller: channel modes, DICR and IRQ 3, the linked-list walker and
// its CPU hold (driven by a guest program), MDEC transfers through channels
// 0 and 1, the CD-ROM side, and the snapshot.
#include "machine/dma.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "machine/interrupts.h"
#include "machine/mdec.h"
#include "machine/memory.h"
#include "machine/mmio.h"
#include "machine/psx_cycles.h"
#include "diag/psx_fatal.h"
#include "disc/cdrom.h"

namespace {

constexpr uint32_t DPCR = 0x1F8010F0u, DICR = 0x1F8010F4u;
constexpr uint32_t madr(int c) { return 0x1F801080u + 16u * c; }
constexpr uint32_t bcr(int c) { return madr(c) + 4; }
constexpr uint32_t chcr(int c) { return madr(c) + 8; }
constexpr uint32_t BUSY = 1u << 24;

// ---- Recording GPU port -------------------------------------------------------------------

struct Gp0Word {
    uint32_t source, word;
    bool operator==(const Gp0Word &) const = default;
};
std::vector<Gp0Word> g_gp0;
uint32_t g_gpuread_next = 0;

void rec_gp0(uint32_t source, uint32_t word) { g_gp0.push_back({source, word}); }
uint32_t rec_gpuread() { return g_gpuread_next++; }
const DmaGpuPortHooks kRecorder = {rec_gp0, rec_gpuread};

// The scheduler walks only the DMA controller here.
const PsxSchedTestDevice kDmaOnly = {dma_cycles_to_internal_event, dma_advance, nullptr};

uint32_t ram_word(uint32_t off) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + off, 4);
    return v;
}
void set_ram_word(uint32_t off, uint32_t v) { std::memcpy(g_psx_ram + off, &v, 4); }

void pass_cycles(uint32_t n) {
    psx_cycle_count += n;
    psx_devices_service_to_now();
}

// Cycles until channel c's busy bit clears (stepping one cycle at a time), or -1.
int cycles_until_idle(int c, int limit) {
    for (int n = 0; n <= limit; ++n) {
        if (!(dma_read(chcr(c)) & BUSY)) return n;
        pass_cycles(1);
    }
    return -1;
}

struct DmaTest : ::testing::Test {
    void SetUp() override {
        psx_cycles_reset_for_boot();
        psx_sched_set_test_device(&kDmaOnly);
        std::memset(g_psx_ram, 0, g_psx_ram_size);
        memory_set_sr_ptr(nullptr);
        memory_set_gpu_dma_arena_used(0);
        dma_init();
        mdec_init();
        cdrom_init(nullptr);  // reset the drive (the disc test leaves one mounted)
        i_stat = 0;
        i_mask = 0;
        g_gp0.clear();
        g_gpuread_next = 0x11110000u;
        g_psx_guest_time_frozen = 0;
        g_psx_render_pass_active = 0;
        dma_set_gpu_port_test_hooks(&kRecorder);
    }
    void TearDown() override {
        dma_set_gpu_port_test_hooks(nullptr);
        psx_sched_set_test_device(nullptr);
        g_psx_guest_time_frozen = 0;
        psx_fatal_set_handler(nullptr);
        psx_fatal_reset_latch();
    }
    static void enable_all() { dma_write(DPCR, 0x0FEDCBA8u | 0x08888888u); }
};

// ---- Channel modes -----------------------------------------------------------------------------

TEST_F(DmaTest, OrderingTableClear) {
    enable_all();
    // One entry: the end marker at MADR.
    set_ram_word(0x1000, 0x12345678);
    dma_write(madr(6), 0x80001000u);
    dma_write(bcr(6), 1);
    dma_write(chcr(6), 0x11000002u);
    EXPECT_EQ(ram_word(0x1000), 0x00FFFFFFu);
    EXPECT_EQ(dma_read(chcr(6)), 0x00000002u);  // busy and trigger cleared at once
    EXPECT_EQ(dma_read(madr(6)), 0x80001000u);  // MADR unchanged
    // N entries: each points at the one below, the lowest ends the list; the
    // word below the table is untouched whatever the direction bits say.
    set_ram_word(0x1FFC, 0xCAFEF00Du);
    dma_write(madr(6), 0x200Cu);
    dma_write(bcr(6), 4);
    dma_write(chcr(6), 0x01000000u);
    EXPECT_EQ(ram_word(0x200C), 0x2008u);
    EXPECT_EQ(ram_word(0x2008), 0x2004u);
    EXPECT_EQ(ram_word(0x2004), 0x2000u);
    EXPECT_EQ(ram_word(0x2000), 0x00FFFFFFu);
    EXPECT_EQ(ram_word(0x1FFC), 0xCAFEF00Du);
    EXPECT_EQ(dma_read(madr(6)), 0x200Cu);
}

struct ModeCase {
    const char *name;
    int ch;
    uint32_t chcr, bcr;
    uint32_t gp0_words;     // words the recorder receives
    uint32_t madr_after;    // MADR after the start (from 0x3000)
    int completes_after;    // cycles until busy clears (0 = at once)
};

TEST_F(DmaTest, ChannelModeTable) {
    const ModeCase cases[] = {
        {"gpu burst", 2, 0x01000001u, 4, 4, 0x3010, 4},
        {"gpu burst downwards", 2, 0x01000003u, 2, 2, 0x2FF8, 2},
        {"gpu block 2x3", 2, 0x01000201u, 0x00030002u, 6, 0x3018, 6},
        {"gpu block with BA 0", 2, 0x01000201u, 0x00000002u, 0, 0x3000, 0},
        {"gpu to ram block", 2, 0x01000200u, 0x00010002u, 0, 0x3008, 2},
        {"gpu to ram burst", 2, 0x01000000u, 4, 0, 0x3000, 0},
        {"gpu linked list to ram", 2, 0x01000400u, 0, 0, 0x3000, 0},
        {"spu burst", 4, 0x01000001u, 4, 0, 0x3010, 4 * 48},
        {"spu block to ram", 4, 0x01000200u, 0x00020002u, 0, 0x3010, 4 * 48},
        {"pio to ram", 5, 0x01000000u, 3, 0, 0x300C, 0},
        {"cd-rom to device (dropped)", 3, 0x01000001u, 4, 0, 0x3000, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        enable_all();
        dma_write(DICR, 0x00FF0000u);
        for (uint32_t i = 0; i < 8; ++i) set_ram_word(0x2FF0 + 4 * i, 0xAB000000u | i);
        dma_write(madr(c.ch), 0x3000);
        dma_write(bcr(c.ch), c.bcr);
        dma_write(chcr(c.ch), c.chcr | (1u << 28));
        EXPECT_EQ(g_gp0.size(), c.gp0_words);
        EXPECT_EQ(dma_read(madr(c.ch)), c.madr_after);
        EXPECT_FALSE(dma_read(chcr(c.ch)) & (1u << 28));
        EXPECT_EQ(cycles_until_idle(c.ch, 400), c.completes_after);
        const bool dropped = c.ch == 3;
        EXPECT_EQ((dma_get_dicr() >> (24 + c.ch)) & 1u, dropped ? 0u : 1u);
    }
}

TEST_F(DmaTest, ChannelDataPaths) {
    enable_all();
    // GPU burst: RAM words with their source addresses, in order.
    set_ram_word(0x3000, 0x01000000u);
    set_ram_word(0x3004, 0xE1000600u);
    dma_write(madr(2), 0x3000);
    dma_write(bcr(2), 2);
    dma_write(chcr(2), 0x01000001u);
    const std::vector<Gp0Word> want = {{0x3000, 0x01000000u}, {0x3004, 0xE1000600u}};
    EXPECT_EQ(g_gp0, want);
    // GPUREAD words land in RAM.
    dma_write(madr(2), 0x4000);
    dma_write(bcr(2), 0x00010003u);
    dma_write(chcr(2), 0x01000200u);
    EXPECT_EQ(ram_word(0x4000), 0x11110000u);
    EXPECT_EQ(ram_word(0x4008), 0x11110002u);
    // PIO towards RAM writes zeros; transfers wrap at the end of RAM.
    set_ram_word(0x1FFFFC, 7);
    set_ram_word(0, 7);
    dma_write(madr(5), 0x001FFFFCu);
    dma_write(bcr(5), 2);
    dma_write(chcr(5), 0x01000000u);
    EXPECT_EQ(ram_word(0x1FFFFC), 0u);
    EXPECT_EQ(ram_word(0), 0u);
    EXPECT_EQ(dma_read(madr(5)), 4u);
}

TEST_F(DmaTest, StartRules) {
    // Disabled in DPCR: nothing happens, and enabling later does not start it.
    dma_write(madr(6), 0x1000);
    dma_write(bcr(6), 1);
    dma_write(chcr(6), 0x01000000u);
    EXPECT_EQ(ram_word(0x1000), 0u);
    EXPECT_TRUE(dma_read(chcr(6)) & BUSY);
    enable_all();
    EXPECT_EQ(ram_word(0x1000), 0u);
    // A byte store that does not cover bit 24 neither starts nor cancels.
    dma_write_masked(chcr(6), 0x00000002u, 0x000000FFu);
    EXPECT_EQ(ram_word(0x1000), 0u);
    dma_write_masked(chcr(6), 0x01000000u, 0xFF000000u);
    EXPECT_EQ(ram_word(0x1000), 0x00FFFFFFu);
    // Clearing busy abandons a delayed completion silently.
    dma_write(DICR, 0x00FF0000u);
    dma_write(madr(4), 0);
    dma_write(bcr(4), 1);
    dma_write(chcr(4), 0x01000001u);
    dma_write(chcr(4), 0x00000001u);
    pass_cycles(100);
    EXPECT_EQ(dma_get_dicr() & (1u << 28), 0u);
    // Open bus.
    const uint64_t reads = g_io_openbus_reads, writes = g_io_openbus_writes;
    EXPECT_EQ(dma_read(0x1F8010F8u), 0u);
    dma_write(0x1F8010FCu, 1);
    EXPECT_EQ(g_io_openbus_reads, reads + 1);
    EXPECT_EQ(g_io_openbus_writes, writes + 1);
}

TEST_F(DmaTest, LengthLimitStopsTheEmulation) {
    enable_all();
    psx_fatal_set_handler([](const char *msg) { throw std::runtime_error(msg); });
    dma_write(madr(5), 0);
    dma_write(bcr(5), 0x80000010u);  // 16 x 0x8000 = 0x80000 words: accepted
    dma_write(chcr(5), 0x01000201u);
    EXPECT_FALSE(dma_read(chcr(5)) & BUSY);
    dma_write(bcr(5), 0x80010010u);  // 16 x 0x8001 words
    try {
        dma_write(chcr(5), 0x01000201u);
        FAIL() << "no stop";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(),
                     "DMA ch5 insane transfer length 0x80010 words (MADR=0x00000000 BCR=0x80010010 CHCR=0x01000201)");
    }
}

// ---- DICR and IRQ 3 -------------------------------------------------------------------------------

TEST_F(DmaTest, DicrTable) {
    enable_all();
    auto otc = [] {
        dma_write(madr(6), 0x1000);
        dma_write(bcr(6), 1);
        dma_write(chcr(6), 0x01000000u);
    };
    auto pio = [] {
        dma_write(madr(5), 0x1000);
        dma_write(bcr(5), 1);
        dma_write(chcr(5), 0x01000001u);
    };
    auto irq = [] {
        const bool raised = i_stat & (1u << PSX_IRQ_DMA);
        i_stat = 0;
        return raised;
    };
    // Force bit: raises once, on the edge.
    dma_write(DICR, 0x8000u);
    EXPECT_TRUE(irq());
    EXPECT_EQ(dma_get_dicr(), 0x80008000u);
    dma_write(DICR, 0x8000u);
    EXPECT_FALSE(irq());
    dma_write(DICR, 0);
    EXPECT_EQ(dma_get_dicr(), 0u);
    // Completion with the channel enable clear: no flag, no IRQ.
    dma_write(DICR, 0x00800000u);
    otc();
    EXPECT_EQ(dma_get_dicr(), 0x00800000u);
    EXPECT_FALSE(irq());
    // Two completions in a row: both flags, one IRQ.
    dma_write(DICR, 0x00E00000u);
    otc();
    EXPECT_TRUE(irq());
    pio();
    EXPECT_FALSE(irq());
    EXPECT_EQ(dma_get_dicr(), 0xE0E00000u);
    // Write 1 to clear: bit 31 stays while a flag remains, falls after.
    dma_write(DICR, 0x40E00000u);
    EXPECT_EQ(dma_get_dicr(), 0xA0E00000u);
    dma_write(DICR, 0x20E00000u);
    EXPECT_EQ(dma_get_dicr(), 0x00E00000u);
    // A flag left pending with the master enable cleared: setting bit 23
    // again raises IRQ 3 (a halfword store, which leaves the flags alone).
    dma_write(DICR, 0x00C00000u);
    otc();
    EXPECT_TRUE(irq());
    dma_write(DICR, 0x00400000u);
    EXPECT_EQ(dma_get_dicr(), 0x40400000u);
    dma_write_masked(DICR, 0x00C00000u, 0x00FF0000u);
    EXPECT_TRUE(irq());
    EXPECT_EQ(dma_get_dicr(), 0xC0C00000u);
    dma_write(DICR, 0x40400000u);  // clear, master off
    EXPECT_FALSE(irq());
    // Bits 7-14 are not writable.
    dma_write(DICR, 0x00007F80u);
    EXPECT_EQ(dma_get_dicr(), 0u);
}

// ---- Linked-list walker -------------------------------------------------------------------------

struct LlRecorder {
    std::vector<uint32_t> words;  // emitted payload words
    std::vector<uint32_t> nodes;  // begin_node addresses
    int completes = 0, aborted = -1;
};

uint32_t ll_read(void *, uint32_t a) { return ram_word(a & 0x1FFFFC); }
uint32_t ll_resolve(void *, uint32_t a) { return a & 0x1FFFFC; }
int ll_begin(void *ctx, uint32_t a, uint32_t) {
    static_cast<LlRecorder *>(ctx)->nodes.push_back(a);
    return 1;
}
void ll_emit(void *ctx, uint32_t, uint32_t w) { static_cast<LlRecorder *>(ctx)->words.push_back(w); }
void ll_complete(void *ctx, int aborted) {
    auto *r = static_cast<LlRecorder *>(ctx);
    r->completes += 1;
    r->aborted = aborted;
}
const DmaLinkedListOps kLlOps = {ll_resolve, ll_read, nullptr, ll_begin, ll_emit, ll_complete};

TEST_F(DmaTest, WalkerCostsOrderAndEnd) {
    // 0x100: 3 payload words -> 0x200: 0 words -> 0x300: 1 word, end.
    set_ram_word(0x100, 0x03000200u);
    set_ram_word(0x104, 1);
    set_ram_word(0x108, 2);
    set_ram_word(0x10C, 3);
    set_ram_word(0x200, 0x00000300u);
    set_ram_word(0x300, 0x01FFFFFFu);
    set_ram_word(0x304, 4);
    DmaLinkedListWalker w;
    LlRecorder rec;
    dma_gpu_ll_start(&w, 0x100, 16);
    // 3 headers + 4 payload words = 7 cycles; the first six leave it running.
    for (int i = 0; i < 6; ++i) dma_gpu_ll_advance(&w, 1, &kLlOps, &rec);
    EXPECT_TRUE(w.active);
    EXPECT_EQ(rec.completes, 0);
    dma_gpu_ll_advance(&w, 1, &kLlOps, &rec);
    EXPECT_FALSE(w.active);
    EXPECT_EQ(rec.completes, 1);
    EXPECT_EQ(rec.aborted, 0);
    EXPECT_EQ(rec.words, (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(rec.nodes, (std::vector<uint32_t>{0x100, 0x200, 0x300}));
    EXPECT_EQ(w.words, 7u);
    EXPECT_EQ(w.ot_rank, 0);

    // A first header of 0x00FFFFFF ends after one cycle with rank 0.
    set_ram_word(0x400, 0x00FFFFFFu);
    LlRecorder r2;
    dma_gpu_ll_start(&w, 0x400, 16);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 1u);
    dma_gpu_ll_advance(&w, 1, &kLlOps, &r2);
    EXPECT_EQ(r2.completes, 1);
    EXPECT_EQ(w.ot_rank, 0);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 0xFFFFFFFFu);
}

TEST_F(DmaTest, LoopingListStopsAtTheNodeLimit) {
    set_ram_word(0x500, 0x01000500u);  // one word, then back to itself
    set_ram_word(0x504, 0xEE);
    DmaLinkedListWalker w;
    LlRecorder rec;
    dma_gpu_ll_start(&w, 0x500, DMA_GPU_LL_NODE_LIMIT);
    dma_gpu_ll_advance(&w, 0xFFFFFFFFu, &kLlOps, &rec);
    EXPECT_FALSE(w.active);
    EXPECT_EQ(rec.aborted, 1);
    EXPECT_EQ(w.nodes_read, DMA_GPU_LL_NODE_LIMIT);
    EXPECT_EQ(rec.words.size(), DMA_GPU_LL_NODE_LIMIT);
    EXPECT_EQ(w.node_addr, 0x500u);
}

// A minimal executor for the guest program: the instructions it uses, with
// every load and store going through the bus front ends.
struct MiniMips {
    uint32_t r[32] = {};
    int run(uint32_t pc) {
        for (int steps = 1; steps < 10000; ++steps) {
            const uint32_t insn = psx_read_word(pc);
            pc += 4;
            const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
            const uint32_t imm = insn & 0xFFFF, simm = uint32_t(int32_t(int16_t(imm)));
            switch (op) {
            case 0x00:
                switch (insn & 0x3F) {
                case 0x00: r[rd] = r[rt] << ((insn >> 6) & 31); break;
                case 0x0D: return steps;
                case 0x24: r[rd] = r[rs] & r[rt]; break;
                case 0x25: r[rd] = r[rs] | r[rt]; break;
                default: throw std::runtime_error("unexpected SPECIAL");
                }
                break;
            case 0x09: r[rt] = r[rs] + simm; break;
            case 0x0D: r[rt] = r[rs] | imm; break;
            case 0x0F: r[rt] = imm << 16; break;
            case 0x23: r[rt] = psx_read_word(r[rs] + simm); break;
            case 0x2B:
                g_debug_last_store_pc = pc - 4;
                psx_write_word(r[rs] + simm, r[rt]);
                break;
            default: throw std::runtime_error("unexpected opcode");
            }
            r[0] = 0;
        }
        throw std::runtime_error("guest did not stop");
    }
};

TEST_F(DmaTest, GuestOrderingTableReachesTheGpuInsideTheStore) {
    FILE *f = std::fopen(LL_GUEST_BIN, "rb");
    ASSERT_NE(f, nullptr) << LL_GUEST_BIN;
    const size_t len = std::fread(g_psx_ram + 0x10000, 1, 0x1000, f);
    std::fclose(f);
    ASSERT_GT(len, 64u);

    GpuOtStats st0;  // the statistics live for the whole process
    dma_debug_get_gpu_ot_stats(&st0);
    GpuHoldStats hold0;
    dma_debug_get_gpu_hold(&hold0, nullptr);
    MiniMips m;
    const uint64_t before = psx_cycle_count;
    ASSERT_GT(m.run(0x80010000u), 40);
    // Six headers (slots 3, 2, B, A, 1, 0) and three payload words: 9 cycles,
    // all passed inside the store that started channel 2.
    EXPECT_EQ(psx_cycle_count - before, 9u);
    const std::vector<Gp0Word> want = {{0x21104, 0xB0000001u}, {0x21004, 0xA0000001u}, {0x21008, 0xA0000003u}};
    EXPECT_EQ(g_gp0, want);
    EXPECT_EQ(ram_word(0x22000), 0x00000401u);  // CHCR2 read back: done
    EXPECT_EQ(ram_word(0x22004), 0x00FFFFFFu);  // MADR2 at the end marker
    EXPECT_EQ(ram_word(0x22008), 0x84840000u);  // DICR: flag 2 and the master flag
    EXPECT_TRUE(i_stat & (1u << PSX_IRQ_DMA));
    GpuOtStats st;
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.starts - st0.starts, 1u);
    EXPECT_EQ(st.completes - st0.completes, 1u);
    EXPECT_EQ(st.nodes_last, 6u);
    EXPECT_EQ(st.words_last, 9u);
    EXPECT_EQ(st.cycles_last, 9u);
    EXPECT_EQ(st.reads_total - st0.reads_total, 1u);
    EXPECT_EQ(st.initiator_pc, 0x800100C4u);  // the program's store to CHCR2
    GpuHoldStats hold;
    const GpuHoldRecord *ring = nullptr;
    dma_debug_get_gpu_hold(&hold, &ring);
    EXPECT_EQ(hold.count - hold0.count, 1u);
    EXPECT_EQ(hold.held_cycles - hold0.held_cycles, 9u);
    ASSERT_NE(ring, nullptr);
    const GpuHoldRecord &r = ring[hold0.count % DMA_GPU_HOLD_ENTRIES];
    EXPECT_EQ(r.words, 9u);
    EXPECT_EQ(r.madr, 0x00FFFFFFu);
    EXPECT_EQ(r.still_active, 0);
}

TEST_F(DmaTest, WalkPausesWithDpcrAndResumes) {
    // Started while guest time is frozen, the walk is left to the scheduler.
    set_ram_word(0x100, 0x02FFFFFFu);
    set_ram_word(0x104, 0x11);
    set_ram_word(0x108, 0x22);
    enable_all();
    dma_write(DICR, 0x00840000u);
    g_psx_guest_time_frozen = 1;
    dma_write(madr(2), 0x100);
    dma_write(chcr(2), 0x01000401u);
    EXPECT_TRUE(dma_gpu_linked_list_active());
    EXPECT_EQ(psx_cycle_count, 0u);
    // A second start only counts as dropped.
    g_psx_guest_time_frozen = 1;
    dma_write(madr(2), 0x900);
    dma_write(chcr(2), 0x01000401u);
    g_psx_guest_time_frozen = 0;
    GpuOtStats st;
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.starts_dropped, 1u);
    pass_cycles(1);  // the header
    EXPECT_TRUE(g_gp0.empty());
    dma_write(DPCR, dma_get_dpcr() & ~0x800u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
    pass_cycles(50);
    EXPECT_TRUE(g_gp0.empty());
    dma_write(DPCR, dma_get_dpcr() | 0x800u);
    pass_cycles(1);
    EXPECT_EQ(g_gp0.size(), 1u);
    EXPECT_TRUE(dma_gpu_linked_list_active());
    pass_cycles(1);
    EXPECT_EQ(g_gp0.size(), 2u);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(dma_get_dicr(), 0x84840000u);
}

TEST_F(DmaTest, LoopingListThroughChannelTwoCompletesWithMadrAtTheLoop) {
    set_ram_word(0x700, 0x00000704u);
    set_ram_word(0x704, 0x00000700u);  // two empty nodes pointing at each other
    enable_all();
    dma_write(DICR, 0x00840000u);
    g_psx_render_pass_active = 1;  // a render pass sends the whole chain in the start
    dma_write(madr(2), 0x80000700u);
    dma_write(chcr(2), 0x01000401u);
    g_psx_render_pass_active = 0;
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(dma_read(madr(2)), 0x700u);
    EXPECT_FALSE(dma_read(chcr(2)) & BUSY);
    EXPECT_TRUE(i_stat & (1u << PSX_IRQ_DMA));
    GpuOtStats st;
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.nodes_last, DMA_GPU_LL_NODE_LIMIT);
}

// ---- MDEC through channels 0 and 1 ----------------------------------------------------------------

// Flat-colour stream: quantisation tables of 8, the DCT scale table, then
// `count` macroblocks whose blocks are only a DC halfword and the end marker.
std::vector<uint32_t> mdec_program_words() {
    std::vector<uint32_t> w = {0x40000001u};
    for (int i = 0; i < 32; ++i) w.push_back(0x08080808u);
    return w;
}

std::vector<uint16_t> flat_stream(int count, int y, int cr, int cb) {
    std::vector<uint16_t> s;
    for (int m = 0; m < count; ++m)
        for (int v : {cr, cb, y, y, y, y}) {
            s.push_back(uint16_t((1u << 10) | (uint32_t(v) & 0x3FFu)));
            s.push_back(0xFE00);
        }
    return s;
}

void load_mdec_tables() {
    for (uint32_t w : mdec_program_words()) mdec_write(0x1F801820u, w);
    // Scale table: only row 0 matters for flat blocks: 0x5A82 everywhere.
    mdec_write(0x1F801820u, 0x60000000u);
    for (int i = 0; i < 32; ++i) mdec_write(0x1F801820u, 0x5A825A82u);
}

void place_stream(uint32_t off, uint32_t cmd, const std::vector<uint16_t> &s) {
    set_ram_word(off, cmd | uint32_t(s.size() / 2));
    for (size_t i = 0; i < s.size(); i += 2) set_ram_word(off + 4 + uint32_t(2 * i), s[i] | uint32_t(s[i + 1]) << 16);
}

TEST_F(DmaTest, MdecFlatColourThroughChannelsZeroAndOne) {
    enable_all();
    dma_write(DICR, 0x00830000u);
    load_mdec_tables();
    const auto s = flat_stream(4, 60, 20, -30);  // -> Y 60, Cr 20, Cb -30 after the IDCT
    struct Case {
        uint32_t cmd;
        uint32_t bytes_per_px;
        uint8_t px[3];
    };
    // R 88, G 56, B 7 (signed) -> 24-bit (216, 184, 135); 15-bit with STP 0xC6FB.
    const Case cases[] = {{0x30000000u, 3, {216, 184, 135}}, {0x3A000000u, 2, {0xFB, 0xC6, 0}}};
    for (const auto &c : cases) {
        std::memset(g_psx_ram + 0x40000, 0, 0x10000);
        place_stream(0x20000, c.cmd, s);
        const uint32_t in_words = 1 + uint32_t(s.size() / 2);  // 25: 5 blocks of 5
        const uint32_t out_words = 4 * 256 * c.bytes_per_px / 4;
        dma_write(madr(0), 0x20000);
        dma_write(bcr(0), (in_words / 5) << 16 | 5);
        dma_write(chcr(0), 0x01000201u);
        dma_write(madr(1), 0x40000);
        dma_write(bcr(1), (out_words / 32) << 16 | 32);
        dma_write(chcr(1), 0x01000200u);
        // Input: one cycle per word. Output: 14 cycles per word.
        // The decode runs when the last input word arrives; the output
        // channel gains its first cycle in that same step.
        pass_cycles(in_words);
        EXPECT_FALSE(dma_read(chcr(0)) & BUSY);
        pass_cycles(14 * out_words - 2);
        EXPECT_TRUE(dma_read(chcr(1)) & BUSY);
        pass_cycles(1);
        EXPECT_FALSE(dma_read(chcr(1)) & BUSY);
        EXPECT_EQ(dma_read(madr(1)), 0x40000 + 4 * out_words);
        for (uint32_t i = 0; i < 4 * 256 * c.bytes_per_px; ++i)
            ASSERT_EQ(g_psx_ram[0x40000 + i], c.px[i % c.bytes_per_px]) << i;
        EXPECT_EQ(g_psx_ram[0x40000 + 4 * out_words], 0);
        EXPECT_EQ(dma_get_dicr() & 0x03000000u, 0x03000000u);
        dma_write(DICR, 0x03830000u);
    }
}

TEST_F(DmaTest, MdecOutputCostAndReadiness) {
    enable_all();
    load_mdec_tables();
    const auto s = flat_stream(1, 10, 0, 0);
    std::vector<uint32_t> words = {0x30000000u | uint32_t(s.size() / 2)};
    for (size_t i = 0; i < s.size(); i += 2) words.push_back(s[i] | uint32_t(s[i + 1]) << 16);
    // MDEC out started before there is output: no budget accrues.
    dma_write(madr(1), 0x40000);
    dma_write(bcr(1), 0x00010010u);
    dma_write(chcr(1), 0x01000200u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
    pass_cycles(100);
    for (uint32_t w : words) mdec_write(0x1F801820u, w);
    EXPECT_EQ(dma_cycles_to_internal_event(), 14u);
    pass_cycles(13);
    DmaDebugState st;
    dma_debug_get_state(&st);
    EXPECT_EQ(st.ch[1].remaining_words, 16u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    pass_cycles(1);
    dma_debug_get_state(&st);
    EXPECT_EQ(st.ch[1].remaining_words, 15u);
    // MDEC in with the output still waiting gains nothing.
    set_ram_word(0x20000, words[0]);
    dma_write(madr(0), 0x20000);
    dma_write(bcr(0), 1);
    dma_write(chcr(0), 0x01000001u);
    pass_cycles(5);
    dma_debug_get_state(&st);
    EXPECT_EQ(st.ch[0].remaining_words, 1u);
    EXPECT_EQ(st.ch[0].cycles_accum, 0u);
    // Wrong direction completes at the next advance without moving anything.
    dma_write(chcr(1), 0);
    dma_write(chcr(1), 0x01000201u);
    pass_cycles(1);
    EXPECT_FALSE(dma_read(chcr(1)) & BUSY);
}

// ---- CD-ROM side -------------------------------------------------------------------------------

TEST_F(DmaTest, CdromWaitsForDataAndHostWrites) {
    enable_all();
    dma_write(madr(3), 0x8000);
    dma_write(bcr(3), 0);
    dma_write(chcr(3), 0x11000000u);
    EXPECT_EQ(dma_cdrom_transfer_active(), 1);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);  // no data: no deadline
    EXPECT_EQ(dma_cycles_to_irq(0xFFFFFFFFu), 512u);
    EXPECT_EQ(dma_cycles_to_irq(0), 0xFFFFFFFFu);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    pass_cycles(1000);
    EXPECT_TRUE(dma_read(chcr(3)) & BUSY);
    dma_write(chcr(3), 0);
    EXPECT_EQ(dma_cdrom_transfer_active(), 0);

    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(dma_host_cdrom_write(0x9002, data, 8, 7), 0);
    EXPECT_EQ(dma_host_cdrom_write(0x9000, data, 6, 7), 0);
    EXPECT_EQ(dma_host_cdrom_write(0x9000, nullptr, 8, 7), 0);
    EXPECT_EQ(dma_host_cdrom_write(0x1FFFFC, data, 8, 7), 0);
    const uint32_t total = cd_dma_log_get_total();
    EXPECT_EQ(dma_host_cdrom_write(0x9000, nullptr, 0, 7), 1);
    EXPECT_EQ(cd_dma_log_get_total(), total);
    EXPECT_EQ(dma_host_cdrom_write(0x80009000u, data, 8, 7), 1);
    EXPECT_EQ(ram_word(0x9004), 0x08070605u);
    EXPECT_EQ(g_dma_exec_depth, 0);
    int32_t lba = 0;
    uint32_t dest = 0, size = 0;
    cd_dma_log_get_entry(total, &lba, &dest, &size);
    EXPECT_EQ(lba, 7);
    EXPECT_EQ(dest, 0x9000u);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(dma_host_cdrom_write(0x1C0000, data, 8, 9), 1);  // excluded window: not logged
    EXPECT_EQ(cd_dma_log_get_total(), total + 1);
    cd_dma_log_get_entry(total + 1, &lba, nullptr, nullptr);
    EXPECT_EQ(lba, -1);
}

// A sector read from the disc fixture by a host-side driver of the CD-ROM
// ports, taken by channel 3 as guest time passes.
struct CdDriver {
    static constexpr uint32_t kIndex = 0x1F801800u, kCmd = 0x1F801801u, kParam = 0x1F801802u, kReg3 = 0x1F801803u;
    // Passes guest time until the controller raises IRQ 2, then acknowledges it.
    static int wait_irq() {
        for (int i = 0; i < 4000 && !(i_stat & 4u); ++i) pass_cycles(20000);
        cdrom_write(kIndex, 1);
        const int n = int(cdrom_read(kReg3) & 7u);
        cdrom_write(kReg3, 7);
        cdrom_write(kIndex, 0);
        i_stat &= ~4u;
        return n;
    }
    static int command(uint8_t cmd, std::initializer_list<uint8_t> params = {}) {
        cdrom_write(kIndex, 0);
        for (uint8_t p : params) cdrom_write(kParam, p);
        cdrom_write(kCmd, cmd);
        psx_devices_recompute_deadline();
        return wait_irq();
    }
};

TEST_F(DmaTest, CdromSectorIntoRamWithLogAndHistory) {
    psx_sched_set_test_device(nullptr);  // the whole machine: the drive must run
    const std::string image = std::string(DISC_FIXTURE_DIR) + "/mk.cue";
    cdrom_init(image.c_str());
    FILE *f = std::fopen((std::string(DISC_FIXTURE_DIR) + "/mk.iso").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> sector(2048);
    ASSERT_EQ(std::fseek(f, 20 * 2048, SEEK_SET), 0);
    ASSERT_EQ(std::fread(sector.data(), 1, 2048, f), 2048u);
    std::fclose(f);

    enable_all();
    dma_write(DICR, 0x00880000u);
    ASSERT_EQ(CdDriver::command(0x0E, {0x80}), 3);              // Setmode: double speed
    ASSERT_EQ(CdDriver::command(0x02, {0x00, 0x02, 0x20}), 3);  // Setloc 00:02:20 = LBA 20
    ASSERT_EQ(CdDriver::command(0x06), 3);                      // ReadN
    ASSERT_EQ(CdDriver::wait_irq(), 1);                         // first sector ready
    cdrom_write(CdDriver::kReg3, 0x80);                         // want data
    ASSERT_TRUE(cdrom_dma_ready());

    const uint32_t log_before = cd_dma_log_get_total();
    const uint64_t hist_before = dma_debug_get_cdrom_history(nullptr);
    dma_write(madr(3), 0x80040000u);
    dma_write(bcr(3), 0);
    dma_write(chcr(3), 0x11000000u);
    EXPECT_EQ(dma_cdrom_transfer_active(), 1);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    pass_cycles(511);  // one cycle per word: the last word is still to come
    EXPECT_TRUE(dma_read(chcr(3)) & BUSY);
    pass_cycles(1);
    EXPECT_FALSE(dma_read(chcr(3)) & BUSY);
    EXPECT_EQ(dma_read(madr(3)), 0x40800u);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), g_psx_ram + 0x40000));
    EXPECT_EQ(dma_get_dicr() & 0x88000000u, 0x88000000u);

    ASSERT_EQ(cd_dma_log_get_total(), log_before + 1);
    int32_t lba = -1;
    uint32_t dest = 0, size = 0;
    cd_dma_log_get_entry(log_before, &lba, &dest, &size);
    EXPECT_EQ(lba, 20);
    EXPECT_EQ(dest, 0x40000u);
    EXPECT_EQ(size, 2048u);

    const CdromDmaHistoryEntry *ring = nullptr;
    ASSERT_EQ(dma_debug_get_cdrom_history(&ring), hist_before + 1);
    ASSERT_NE(ring, nullptr);
    const CdromDmaHistoryEntry &h = ring[hist_before % DMA_CDROM_HISTORY_ENTRIES];
    EXPECT_EQ(h.requested_words, 512u);
    EXPECT_EQ(h.moved_words, 512u);
    EXPECT_EQ(h.start_addr, 0x40000u);
    EXPECT_EQ(h.final_addr, 0x40800u);
    EXPECT_EQ(h.finished, 1);
    EXPECT_EQ(0, std::memcmp(h.first_words, sector.data(), 64));
    EXPECT_EQ(0, std::memcmp(h.last_words, sector.data() + 2048 - 64, 64));
    EXPECT_EQ(h.lba, 20);

    // The next sector into the top 256 KiB is moved but neither logged nor captured.
    ASSERT_EQ(CdDriver::wait_irq(), 1);
    cdrom_write(CdDriver::kReg3, 0x80);
    dma_write(madr(3), 0x1C0000u);
    dma_write(chcr(3), 0x11000000u);
    pass_cycles(512);
    EXPECT_FALSE(dma_read(chcr(3)) & BUSY);
    EXPECT_EQ(cd_dma_log_get_total(), log_before + 1);
    EXPECT_EQ(dma_debug_get_cdrom_history(nullptr), hist_before + 2);
    CdDriver::command(0x09);  // Pause
}

// ---- Snapshot --------------------------------------------------------------------------------

std::vector<uint8_t> dma_snap() {
    std::vector<uint8_t> b(dma_snapshot_bytes());
    dma_snapshot_write(b.data());
    return b;
}
std::vector<uint8_t> mdec_snap() {
    std::vector<uint8_t> b(mdec_snapshot_bytes());
    mdec_snapshot_write(b.data());
    return b;
}

TEST_F(DmaTest, SnapshotRoundTripMidTransfer) {
    enable_all();
    dma_write(DICR, 0x00970000u);
    load_mdec_tables();
    const auto s = flat_stream(3, 60, 20, -30);
    place_stream(0x20000, 0x30000000u, s);
    const uint32_t in_words = 1 + uint32_t(s.size() / 2);  // 19
    dma_write(madr(0), 0x20000);
    dma_write(bcr(0), in_words);
    dma_write(chcr(0), 0x01000001u);
    dma_write(madr(1), 0x40000);
    dma_write(bcr(1), 0x00120020u);  // 18 x 32 words = 3 macroblocks of 24 bits
    dma_write(chcr(1), 0x01000200u);
    // A walk left to the scheduler and paused half way, and a delayed SPU completion.
    set_ram_word(0x100, 0x03FFFFFFu);
    g_psx_guest_time_frozen = 1;
    dma_write(madr(2), 0x100);
    dma_write(chcr(2), 0x01000401u);
    g_psx_guest_time_frozen = 0;
    dma_write(madr(4), 0x3000);
    dma_write(bcr(4), 100);
    dma_write(chcr(4), 0x01000001u);
    pass_cycles(2);
    dma_write(DPCR, dma_get_dpcr() & ~0x800u);
    pass_cycles(in_words + 14 * 100 + 7);  // input done, output part way
    ASSERT_TRUE(dma_read(chcr(1)) & BUSY);
    ASSERT_TRUE(dma_read(chcr(4)) & BUSY);
    ASSERT_EQ(g_gp0.size(), 1u);

    const std::vector<uint8_t> d = dma_snap(), m = mdec_snap();
    ASSERT_EQ(d.size(), 253u);
    std::vector<uint8_t> ram(g_psx_ram, g_psx_ram + 0x80000);
    const uint64_t cycle = psx_cycle_count;
    g_gp0.clear();
    auto finish = [] {
        dma_write(DPCR, dma_get_dpcr() | 0x800u);
        pass_cycles(14 * 32 * 18);
        std::vector<uint8_t> out(g_psx_ram + 0x40000, g_psx_ram + 0x40000 + 4 * 32 * 18);
        out.push_back(uint8_t(dma_get_dicr() >> 24));
        out.push_back(uint8_t(g_gp0.size()));
        return out;
    };
    const std::vector<uint8_t> first = finish();
    EXPECT_EQ(first[first.size() - 2], 0x97);  // channels 0, 1, 2 and 4 done, master flag
    EXPECT_EQ(first.back(), 2);

    // Wrong sizes are refused and change nothing.
    const std::vector<uint8_t> after = dma_snap();
    std::vector<uint8_t> big = d;
    big.push_back(0);
    EXPECT_EQ(dma_snapshot_read(d.data(), 252), 0);
    EXPECT_EQ(dma_snapshot_read(big.data(), 254), 0);
    EXPECT_EQ(dma_snapshot_read(nullptr, 253), 0);
    EXPECT_EQ(dma_snap(), after);

    // Restore everything and run to the end again: the same result.
    std::memcpy(g_psx_ram, ram.data(), ram.size());
    psx_cycles_reset_for_boot();
    psx_cycle_count = cycle;
    psx_cycles_resync_after_restore(nullptr);
    g_gp0.clear();
    ASSERT_EQ(dma_snapshot_read(d.data(), 253), 1);
    ASSERT_EQ(mdec_snapshot_read(m.data(), uint32_t(m.size())), 1);
    EXPECT_EQ(dma_snap(), d);
    EXPECT_EQ(finish(), first);

    // Inconsistent walker records are refused.
    std::vector<uint8_t> bad = d;
    bad[147] = 4;  // phase
    EXPECT_EQ(dma_snapshot_read(bad.data(), 253), 0);
    bad = d;
    bad[162] = 1;  // node_words 0 ... word_index
    bad[166] = 2;
    EXPECT_EQ(dma_snapshot_read(bad.data(), 253), 0);
}

} // namespace
