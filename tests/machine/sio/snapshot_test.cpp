// The port's snapshot section: exact layout size, round trip in the middle
// of a transfer, older sizes, and refusal of bad sections.
#include <gtest/gtest.h>

#include <vector>

#include "machine/interrupts.h"
#include "machine/memcard.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/sio.h"
#include "sio_fixture.h"

using namespace sio_test;

namespace {

std::vector<uint8_t> snap() {
    std::vector<uint8_t> s(sio_snapshot_bytes());
    sio_snapshot_write(s.data());
    return s;
}

class SnapshotTest : public SioTest {
protected:
    void SetUp() override {
        SioTest::SetUp();
        memcard_init_slots(dir.path.c_str(), nullptr);
        sio_set_pad_connected(0, 1);
        sio_set_pad_type(0, PAD_KIND_ANALOG, 1, 2, 3, 4);
    }
    TempDir dir{"sio_snap"};
};

// Mid-way through a card read (with a byte still shifting and an analog pad
// in configuration mode), a restored section continues exactly as the
// original did.
TEST_F(SnapshotTest, RoundTripMidTransfer) {
    transfer(0, {0x01, 0x43, 0x00, 0x01, 0x00, 0, 0, 0, 0});
    transfer(0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    ctrl(0x1003);
    for (uint8_t b : {0x81, 0x52, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) exchange(b);
    data(0x00);
    book(500);  // the next data byte is half-way through its shift
    psx_devices_mmio_sync();  // devices brought to now, as a save state does
    const auto s = snap();
    ASSERT_EQ(s.size(), 565u);

    auto continue_read = [&] {
        std::vector<uint8_t> rx;
        book(kShift + kAckDelay - 500);
        rx.push_back(this->rx());
        for (int i = 0; i < 130; ++i) rx.push_back(exchange(0x00).rx);
        return rx;
    };
    const auto first = continue_read();
    const auto after = snap();

    sio_init();
    ASSERT_EQ(sio_snapshot_read(s.data(), uint32_t(s.size())), 1);
    EXPECT_EQ(snap(), s) << "the section reads back to the same bytes";
    sio_set_pad_connected(0, 1);  // host-side inputs are not part of the section
    sio_set_pad_sticks(0, 1, 2, 3, 4);
    EXPECT_EQ(continue_read(), first);
    EXPECT_EQ(snap(), after);
    EXPECT_EQ(sio_get_pad_in_config(0), 1);
}

TEST_F(SnapshotTest, OlderSizesAndDefaults) {
    transfer(0, {0x01, 0x43, 0x00, 0x01, 0x00, 0, 0, 0, 0});
    transfer(0, {0x01, 0x4D, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
    const auto s = snap();
    for (uint32_t len : {541u, 557u, 561u, 565u}) EXPECT_EQ(sio_snapshot_validate(s.data(), len), 1) << len;
    for (uint32_t len : {0u, 540u, 564u, 566u}) EXPECT_EQ(sio_snapshot_validate(s.data(), len), 0) << len;
    EXPECT_EQ(sio_snapshot_validate(nullptr, 565), 0);

    ASSERT_EQ(sio_snapshot_read(s.data(), 541), 1);
    // 541: the mapping of the oldest layout (first motor byte small, second large).
    const auto m = snap();
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 541, m.begin() + 553),
              (std::vector<uint8_t>{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_EQ(sio_snapshot_read(s.data(), 557), 1);
    const auto m2 = snap();
    EXPECT_EQ(std::vector<uint8_t>(m2.begin() + 541, m2.begin() + 547),
              (std::vector<uint8_t>{0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(m2[561] | m2[562], 0) << "mode locks cleared for older sizes";
    EXPECT_EQ(m2[563], 1);
}

// A refused section changes nothing; limits that guard memory are checked
// before anything is applied.
TEST_F(SnapshotTest, RejectsBadSections) {
    transfer(0, {0x01, 0x42, 0x00, 0x00, 0x00, 0, 0, 0, 0});
    const auto good = snap();
    auto bad = good;
    bad[0] ^= 0xFF;  // something that would change if applied

    struct Case {
        const char *what;
        size_t offset;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"live data index past the sector", 179, {0x81, 0, 0, 0}},
        {"port context data index", 185 + 137, {0, 1, 0, 0}},
        {"card port 2+", 42, {2, 0, 0, 0}},
        {"pad kind", 10, {7}},
        {"kind request", 34, {9, 0}},
        {"active device", 471, {3, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        auto s = bad;
        std::copy(c.bytes.begin(), c.bytes.end(), s.begin() + long(c.offset));
        EXPECT_EQ(sio_snapshot_read(s.data(), uint32_t(s.size())), 0) << c.what;
        EXPECT_EQ(snap(), good) << c.what;
    }
    EXPECT_EQ(sio_snapshot_read(good.data(), 564), 0);
    EXPECT_EQ(sio_snapshot_read(nullptr, 565), 0);

    // Answer length 9 loads with the pad transfer idle.
    auto s = good;
    s[13] = 2;
    s[29] = 9;
    ASSERT_EQ(sio_snapshot_read(s.data(), uint32_t(s.size())), 1);
    const auto r = snap();
    EXPECT_EQ(r[13], 0);
    EXPECT_EQ(r[29], 0);

    SioSnapshotSectionEnds ends;
    sio_snapshot_section_ends(&ends);
    EXPECT_EQ(ends.registers, 10u);
    EXPECT_EQ(ends.pads, 38u);
    EXPECT_EQ(ends.cards, 475u);
    EXPECT_EQ(ends.exchange, 533u);
    EXPECT_EQ(ends.total, 565u);
}

}  // namespace

namespace {

// A restored poll-count interrupt fires after its count of port accesses
// (I_STAT reads count through sio_tick).
TEST_F(SnapshotTest, PollCountInterruptFromASection) {
    auto s = snap();
    s[521] = 1;  // pending
    s[525] = 3;  // countdown
    ASSERT_EQ(sio_snapshot_read(s.data(), uint32_t(s.size())), 1);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFF), 3u);
    psx_read_word(0x1F801070);
    psx_read_half(MODE);
    EXPECT_EQ(i_stat & 0x80u, 0u);
    psx_read_half(MODE);
    EXPECT_EQ(i_stat & 0x80u, 0x80u);
    EXPECT_EQ(sio_peek_stat() & 0x285u, 0x285u);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);
}

}  // namespace
