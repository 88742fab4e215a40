// Port registers and byte timing through the real scheduler.
#include <gtest/gtest.h>

#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/sio.h"
#include "sio_fixture.h"

using namespace sio_test;

namespace {

// A connected pad answers 0x01: RX only after 1,088 cycles, IRQ 7 exactly
// 1,258 cycles after the write, without any port access in between (the
// scheduler alone must deliver it), then STAT bit 7 for two reads.
TEST_F(SioTest, AcknowledgeInterruptLandsOnItsCycle) {
    sio_set_pad_connected(0, 1);
    ctrl(0x1003);
    const uint64_t t0 = psx_cycle_count;
    data(0x01);
    EXPECT_EQ(sio_peek_stat() & 0x7u, 0u);  // TX busy
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFF), kShift);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFF7F), 0xFFFFFFFFu);  // line 7 masked: no event

    book(kShift - 1);
    EXPECT_EQ(sio_peek_stat() & 0x2u, 0u);
    book(1);
    EXPECT_EQ(sio_peek_stat() & 0x7u, 0x7u) << "byte received at +1088";
    EXPECT_EQ(sio_peek_rx_data(), 0xFFu);
    EXPECT_EQ(sio_peek_stat() & 0x80u, 0u);

    book(kAckDelay - 1);
    EXPECT_EQ(i_stat & 0x80u, 0u);
    book(1);
    EXPECT_EQ(psx_cycle_count - t0, uint64_t(kShift + kAckDelay));
    EXPECT_EQ(i_stat & 0x80u, 0x80u) << "IRQ 7 at +1258";
    EXPECT_EQ(sio_peek_stat() & 0x280u, 0x280u);

    EXPECT_EQ(stat() & 0x80u, 0x80u);
    EXPECT_EQ(stat() & 0x80u, 0x80u);
    EXPECT_EQ(stat() & 0x80u, 0u) << "acknowledge level visible to two STAT reads";
    EXPECT_EQ(stat() & 0x200u, 0x200u);
    ctrl(0x1013);
    EXPECT_EQ(stat() & 0x280u, 0u) << "CTRL bit 4 clears STAT 7 and 9";
    EXPECT_EQ(g_sio_timing_active, 0);
}

// No acknowledge interrupt enable: the level still rises, no IRQ.
TEST_F(SioTest, AcknowledgeWithoutInterruptEnable) {
    sio_set_pad_connected(0, 1);
    ctrl(0x0003);
    data(0x01);
    book(kShift + kAckDelay + 10);
    EXPECT_EQ(sio_peek_stat() & 0x280u, 0x080u);
    EXPECT_EQ(i_stat & 0x80u, 0u);
}

// One byte waits behind a shift; a third is dropped.
TEST_F(SioTest, TransmitBufferHoldsOneByte) {
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0x1234);
    ctrl(0x1003);
    data(0x01);
    data(0x42);
    EXPECT_EQ(sio_peek_stat() & 0x4u, 0u);
    data(0x00);  // dropped
    uint64_t pace[16];
    sio_get_pace_state(pace);
    EXPECT_EQ(pace[4], 1u);   // buffered
    EXPECT_EQ(pace[9], 1u);   // buffered writes
    EXPECT_EQ(pace[10], 1u);  // dropped as busy

    book(kShift);
    EXPECT_EQ(sio_peek_rx_data(), 0xFFu);
    sio_get_pace_state(pace);
    EXPECT_EQ(pace[2], 1u) << "the buffered byte started at once";
    EXPECT_EQ(pace[3], kShift);
    book(kShift);
    EXPECT_EQ(sio_peek_rx_data(), 0x41u) << "the second byte reached the pad";
    book(kAckDelay);
    sio_get_pace_state(pace);
    EXPECT_EQ(pace[2] | pace[4] | pace[5], 0u);
    EXPECT_EQ(g_sio_timing_active, 0);
}

TEST_F(SioTest, RegisterWritesAndResets) {
    psx_write_half(MODE, 0x000D);
    psx_write_half(BAUD, 0x0088);
    EXPECT_EQ(psx_read_half(MODE), 0x000Du);
    EXPECT_EQ(psx_read_half(BAUD), 0x0088u);
    EXPECT_EQ(stat(), 0x0005u);
    EXPECT_EQ(psx_read_word(0x1F801050), 0u);

    // TX disabled: the byte is kept for the snapshot only.
    ctrl(0x0002);
    data(0x01);
    EXPECT_EQ(sio_get_tx_gated(), 1u);
    EXPECT_EQ(g_sio_timing_active, 0);
    EXPECT_EQ(stat(), 0x0005u);

    // Reset: CTRL reads 0 whatever else was written.
    ctrl(0x1003);
    data(0x01);
    ctrl(0x1043);
    EXPECT_EQ(psx_read_half(CTRL), 0u);
    EXPECT_EQ(psx_read_half(MODE), 0u);
    EXPECT_EQ(stat(), 0x0005u);
    EXPECT_EQ(g_sio_timing_active, 0);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);
}

// Dropping TX enable mid-byte cancels the exchange: no answer, no IRQ.
TEST_F(SioTest, TxEnableFallCancelsTheExchange) {
    sio_set_pad_connected(0, 1);
    const uint32_t seq = sio_get_seq();
    ctrl(0x1003);
    data(0x01);
    book(100);
    ctrl(0x1002);
    EXPECT_EQ(stat() & 0x5u, 0x5u);
    book(kShift + kAckDelay);
    EXPECT_EQ(i_stat & 0x80u, 0u);
    EXPECT_EQ(sio_get_seq(), seq) << "the byte never reached a device";
}

// A byte nobody answers reads 0xFF and brings no interrupt.
TEST_F(SioTest, UnansweredByte) {
    const auto a = transfer(1, {0x01});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], (Answer{0xFF, false}));
    EXPECT_EQ(transfer(0, {0x55}), (std::vector<Answer>{{0xFF, false}}));
}

}  // namespace

namespace {

// Synchronous pad mode: pad bytes are answered at the write, the
// acknowledge interrupt still comes 1,258 cycles later; card bytes keep
// the shift.
TEST_F(SioTest, SynchronousPadMode) {
    setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
    sio_reset_env_cache();
    sio_set_pad_connected(0, 1);
    ctrl(0x1003);
    data(0x01);
    EXPECT_EQ(sio_get_seq() > 0, true);
    EXPECT_EQ(sio_peek_stat() & 0x87u, 0x02u);
    book(kShift + kAckDelay - 1);
    EXPECT_EQ(i_stat & 0x80u, 0u);
    book(1);
    EXPECT_EQ(i_stat & 0x80u, 0x80u);
    ctrl(0x1013);
    data(0x42);
    EXPECT_EQ(sio_peek_rx_data(), 0x41u) << "answered at once";
    ctrl(0);
    ctrl(0x1003);
    data(0x81);
    uint64_t pace[16];
    sio_get_pace_state(pace);
    EXPECT_EQ(pace[2], 1u) << "a card byte shifts as usual";
    SioArmAudit audit[3];
    sio_get_card_arm_audit(audit);
    EXPECT_GE(audit[1].bytes, 2u);
    unsetenv("PSX_SIO_PAD_SYNC_RX");
    sio_reset_env_cache();
}

}  // namespace
