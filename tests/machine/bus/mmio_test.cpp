/*
 * Drives the I/O port range through the psx_read and psx_write calls and checks what each access
 * leaves in the interrupt registers, the timers, the memory-control words and the access counters.
 * The two table-driven suites derive from TestWithParam instead of BusTest, so they call bus_reset
 * themselves before touching a port. The event counters are globals that are compared with a value
 * sampled just before the access, never with an absolute number. Access width matters as much as
 * address, because the same port can answer a word and ignore a byte.
 */
#include "bus_fixture.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/mmio.h"

namespace {

struct AckCase {
    uint32_t addr;
    uint32_t width;
    uint32_t value;
    uint32_t stat_after;  // starting from 0x7FF
};

class IstatAck : public ::testing::TestWithParam<AckCase> {};

// A write ANDs the value into i_stat, but only in the byte lanes it covers; the other lanes keep
// their bits. Byte 0x00 at 0x1F801071 clears bits 8 to 10, so 0x7FF becomes 0x0FF, while a half at
// 0x1F801072 covers only bits 16 to 31 and changes nothing.
TEST_P(IstatAck, ClearsOnlyZeroBitsInTheLane) {
    const AckCase c = GetParam();
    bus_reset();
    i_stat = 0x7FF;
    if (c.width == 4) psx_write_word(c.addr, c.value);
    else if (c.width == 2) psx_write_half(c.addr, c.value);
    else psx_write_byte(c.addr, c.value);
    EXPECT_EQ(i_stat, c.stat_after);
}

INSTANTIATE_TEST_SUITE_P(Bus, IstatAck,
                         ::testing::Values(AckCase{0x1F801070, 4, 0x00000000, 0x000},
                                           AckCase{0x1F801070, 4, 0xFFFFFFFF, 0x7FF},
                                           AckCase{0x1F801070, 4, 0xFFFFFFFE, 0x7FE},
                                           AckCase{0x1F801071, 1, 0x00, 0x0FF},
                                           AckCase{0x1F801070, 1, 0xF0, 0x7F0},
                                           AckCase{0x1F801070, 2, 0x0400, 0x400},
                                           AckCase{0x1F801072, 2, 0x0000, 0x7FF}));

TEST_F(BusTest, VblankAcknowledgeIsCountedAndCauseFollowsTheController) {
    uint32_t cause = 0;
    psx_irq_set_cause_ptr(&cause);
    psx_write_word(0x1F801074, 0x1);
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    EXPECT_EQ(cause & 0x400u, 0x400u);
    const uint64_t acks = g_vblank_ack_count;
    // Only bit 0 is zero here, so this acknowledges VBlank alone. With no enabled request left,
    // the cause bit has to drop in the same write.
    psx_write_word(0x1F801070, ~1u);
    EXPECT_EQ(g_vblank_ack_count, acks + 1);
    EXPECT_EQ(cause & 0x400u, 0u);
    psx_irq_raise(PSX_IRQ_CDROM, 0);  // masked line: no IP2
    EXPECT_EQ(cause & 0x400u, 0u);
    // The CD-ROM request stayed latched while masked. Enabling its line must raise the cause bit
    // from the mask write itself, with no second psx_irq_raise.
    psx_write_half(0x1F801074, 0x4);
    EXPECT_EQ(cause & 0x400u, 0x400u);
}

// The three writes take the mask from 0x0FF to 0x7FF to 0x700. Bit 7 goes from clear to set only
// in the first one; the second leaves it set, so the set count grows by one and not by two.
TEST_F(BusTest, MaskWriteKeepsElevenBitsAndIsTraced) {
    uint32_t idx0;
    uint64_t n0;
    memory_get_imask_trace(&idx0, &n0);
    const uint32_t set0 = memory_get_imask_bit7_set_count();
    psx_write_word(0x1F801074, 0xFFFFF8FF);
    EXPECT_EQ(i_mask, 0x0FFu);
    psx_write_byte(0x1F801075, 0x07);  // byte lane 1: bits 8..10
    EXPECT_EQ(i_mask, 0x7FFu);
    psx_write_byte(0x1F801074, 0x00);
    EXPECT_EQ(i_mask, 0x700u);
    uint32_t idx;
    uint64_t n;
    const PsxImaskTraceEntry *t = memory_get_imask_trace(&idx, &n);
    ASSERT_EQ(n, n0 + 3);
    const PsxImaskTraceEntry &first = t[idx0];
    EXPECT_EQ(first.width_bits, 32);
    EXPECT_EQ(first.new_mask, 0x0FFu);
    EXPECT_EQ(first.bit7_set, 1);
    // The trace is a ring and idx0 was the next free slot before the test, so the third entry may
    // have wrapped to the start.
    const PsxImaskTraceEntry &last = t[(idx0 + 2) % PSX_IMASK_TRACE_ENTRIES];
    EXPECT_EQ(last.width_bits, 8);
    EXPECT_EQ(last.bit7_cleared, 1);
    EXPECT_EQ(memory_get_imask_bit7_set_count(), set0 + 1);
}

// Open-bus accounting: (address, width, is_write) and whether it is counted.
struct OpenBusCase {
    uint32_t addr;
    uint32_t width;
    bool write;
    bool counted;
};

class OpenBus : public ::testing::TestWithParam<OpenBusCase> {};

// Even the silent expansion accesses must raise g_mmio_access_count; only the open-bus counters
// tell the cases apart. For writes v keeps its initial 0, so the zero check is meaningful for
// reads only.
TEST_P(OpenBus, UnmatchedPortsAreCountedExceptTheExpansionArea) {
    const OpenBusCase c = GetParam();
    bus_reset();
    const uint64_t r0 = g_io_openbus_reads, w0 = g_io_openbus_writes, a0 = g_mmio_access_count;
    uint32_t v = 0;
    if (c.write) {
        if (c.width == 4) psx_write_word(c.addr, 0x1234);
        else if (c.width == 2) psx_write_half(c.addr, 0x1234);
        else psx_write_byte(c.addr, 0x12);
    } else {
        v = c.width == 4 ? psx_read_word(c.addr) : (c.width == 2 ? psx_read_half(c.addr) : psx_read_byte(c.addr));
    }
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(g_mmio_access_count, a0 + 1);
    const uint64_t counted = c.write ? g_io_openbus_writes - w0 : g_io_openbus_reads - r0;
    EXPECT_EQ(counted, c.counted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Bus, OpenBus,
    ::testing::Values(OpenBusCase{0x1F801078, 4, false, true},   // past I_MASK
                      OpenBusCase{0x1F801100, 1, false, true},   // byte read of a timer
                      OpenBusCase{0x1F801800, 2, true, true},    // half write to the CD-ROM
                      OpenBusCase{0x1F801810, 2, true, true},    // half write to the GPU
                      OpenBusCase{0x1F801810, 1, true, true},    // byte write to the GPU
                      OpenBusCase{0x1F801C00, 1, false, true},   // byte read of the SPU
                      OpenBusCase{0x1F802000, 4, false, false},  // expansion: silent
                      OpenBusCase{0x1F802041, 1, true, false},
                      OpenBusCase{0x1F802000, 2, false, true},   // but halves are counted
                      OpenBusCase{0x1F803000, 4, false, true}));

// Narrow writes replace their own lanes: 0x11223344 becomes 0xAABB3344 after the half and
// 0xAABBCC44 after the byte.
TEST_F(BusTest, MemoryControlAndRamSizeAreStoredWithLaneMerges) {
    psx_write_word(0x1F801010, 0x11223344);
    psx_write_half(0x1F801012, 0xAABB);
    psx_write_byte(0x1F801011, 0xCC);
    EXPECT_EQ(psx_read_word(0x1F801010), 0xAABBCC44u);
    EXPECT_EQ(psx_read_half(0x1F801012), 0xAABBu);
    EXPECT_EQ(psx_read_byte(0x1F801013), 0xAAu);
    psx_write_word(0x1F801060, 0x00000B88);
    psx_write_byte(0x1F801061, 0x0C);
    EXPECT_EQ(psx_read_word(0x1F801060), 0x00000C88u);
}

TEST_F(BusTest, TimerPortsDecodeByWidth) {
    psx_write_word(0x1F801118, 0x1234);  // counter 1 target
    EXPECT_EQ(psx_read_word(0x1F801118), 0x1234u);
    psx_write_half(0x1F801118, 0x00FF);
    EXPECT_EQ(psx_read_half(0x1F801118), 0x00FFu);
    // 0x56 lands in bits 8 to 15 above the 0xFF already there. The result is read back as a word
    // because byte reads of a timer port count as open bus and return 0.
    psx_write_byte(0x1F801119, 0x56);  // byte write merges into the register
    EXPECT_EQ(psx_read_word(0x1F801118), 0x56FFu);
}

}  // namespace
