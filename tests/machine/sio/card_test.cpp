// Memory-card protocol through the port, against card files in a
// temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "machine/memcard.h"
#include "machine/psx_cycles.h"
#include "machine/sio.h"
#include "sio_fixture.h"

using namespace sio_test;

namespace {

// Sends whole memory-card commands through the serial port and compares the answer bytes and
// acknowledgements with the card files on disk. Set-up mounts the cards from a temporary folder,
// the static helpers build the bytes to send, and file_sector reads back what reached the file.
// Ports and slots count from 0 while the files count from 1, so port 0 is card1.mcd. The last
// tests check the layout of a blank card and how long card traffic holds back the GPU's present.
class CardTest : public SioTest {
protected:
    void SetUp() override {
        SioTest::SetUp();
        memcard_init_slots(dir.path.c_str(), nullptr);
        ASSERT_EQ(memcard_is_present(0), 1);
    }

    // The sector number goes high byte first. Ten bytes cover the command and header, then come
    // 128 for the data and two for checksum and end byte, 140 in all.
    static std::vector<uint8_t> read_cmd(uint16_t sector) {
        std::vector<uint8_t> tx = {0x81, 0x52, 0x00, 0x00, uint8_t(sector >> 8), uint8_t(sector), 0, 0, 0, 0};
        tx.resize(tx.size() + 128 + 2, 0x00);
        return tx;
    }
    // The checksum is passed in rather than worked out, so a test can send a wrong one. The
    // command is 6 + 128 + 4 = 138 bytes long.
    static std::vector<uint8_t> write_cmd(uint16_t sector, const std::vector<uint8_t> &d, uint8_t chk) {
        std::vector<uint8_t> tx = {0x81, 0x57, 0x00, 0x00, uint8_t(sector >> 8), uint8_t(sector)};
        tx.insert(tx.end(), d.begin(), d.end());
        tx.insert(tx.end(), {chk, 0x00, 0x00, 0x00});
        return tx;
    }
    static uint8_t checksum(uint16_t sector, const std::vector<uint8_t> &d) {
        // XOR of both sector bytes and all the data; sector 0x0123 starts it at 0x01 ^ 0x23 =
        // 0x22.
        return std::accumulate(d.begin(), d.end(), uint8_t((sector >> 8) ^ (sector & 0xFF)),
                               [](uint8_t a, uint8_t b) { return uint8_t(a ^ b); });
    }
    static std::vector<uint8_t> pattern(uint8_t seed) {
        std::vector<uint8_t> d(128);
        // The step of 13 is odd, so all 128 bytes differ and shifted data cannot match by chance.
        for (int i = 0; i < 128; ++i) d[i] = uint8_t(seed * 7 + i * 13);
        return d;
    }
    std::vector<uint8_t> file_sector(int card, uint16_t sector) {
        auto f = read_file(dir / ("card" + std::to_string(card) + ".mcd"));
        EXPECT_EQ(f.size(), MEMCARD_BYTES);
        // EXPECT does not stop the test, so a file of the wrong size returns early instead of
        // being read past its end.
        if (f.size() != MEMCARD_BYTES) return {};
        return std::vector<uint8_t>(f.begin() + sector * 128, f.begin() + sector * 128 + 128);
    }

    TempDir dir{"sio_card"};
};

// The answer to a read: header, the sector, checksum and end byte; the
// last byte is not acknowledged.
TEST_F(CardTest, ReadSectorTranscript) {
    const auto done0 = sio_get_mc_read_done();  // counted for the process
    const auto a = transfer(0, read_cmd(0x0001));
    ASSERT_EQ(a.size(), 140u);
    std::vector<uint8_t> rx;
    for (const auto &x : a) rx.push_back(x.rx);
    // The second byte is the card's flag, 0x08 until a write; the last two repeat the sector
    // number.
    const std::vector<uint8_t> head = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x01};
    EXPECT_EQ(std::vector<uint8_t>(rx.begin(), rx.begin() + 10), head);
    const std::vector<uint8_t> sector(rx.begin() + 10, rx.begin() + 138);
    EXPECT_EQ(sector, file_sector(1, 1));
    EXPECT_EQ(rx[138], checksum(1, sector));
    EXPECT_EQ(rx[139], 0x47);
    for (size_t i = 0; i < 139; ++i) EXPECT_TRUE(a[i].ack) << i;
    EXPECT_FALSE(a[139].ack);
    EXPECT_EQ(sio_card_protocol_active(), 0);
    EXPECT_EQ(sio_get_mc_read_done() - done0, 1u);
}

TEST_F(CardTest, WriteGoodAndBadChecksum) {
    const auto d = pattern(3);
    const uint16_t sector = 0x0123;
    const auto before = file_sector(1, sector);

    // Bad checksum: end byte 'N', nothing stored; the flag still drops.
    auto rx = transfer_rx(0, write_cmd(sector, d, uint8_t(checksum(sector, d) ^ 1)));
    ASSERT_EQ(rx.size(), 138u);
    EXPECT_EQ(rx.back(), 0x4E);
    EXPECT_EQ(file_sector(1, sector), before);
    EXPECT_EQ(transfer_rx(0, read_cmd(0))[1], 0x00) << "flag after a write";

    // Good checksum: stored in the image and in the file at once.
    rx = transfer_rx(0, write_cmd(sector, d, checksum(sector, d)));
    // Answers run one byte behind what is sent: 0x01 and 0x23, sent at indexes 4 and 5, come back
    // at 5 and 6.
    const std::vector<uint8_t> head = {0xFF, 0x00, 0x5A, 0x5D, 0x00, 0x01, 0x23};
    EXPECT_EQ(std::vector<uint8_t>(rx.begin(), rx.begin() + 7), head);
    for (size_t i = 7; i < 134; ++i) EXPECT_EQ(rx[i], 0x00) << i;
    EXPECT_EQ(std::vector<uint8_t>(rx.end() - 4, rx.end()), (std::vector<uint8_t>{0x00, 0x5C, 0x5D, 0x47}));
    // The file is read while the card is still mounted, so the write must have gone straight
    // through, and the slot is no longer dirty.
    EXPECT_EQ(file_sector(1, sector), d);
    EXPECT_EQ(memcard_is_dirty(0), 0);

    const auto r = transfer_rx(0, read_cmd(sector));
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 10, r.begin() + 138), d);
    EXPECT_EQ(r[138], checksum(sector, d));
}

TEST_F(CardTest, SectorOutOfRange) {
    // 0x0400 is the first number past the last sector, 0x03FF. The read still runs to full length,
    // filled with 0xFF, and ends in 0xFF instead of 0x47.
    const auto r = transfer_rx(0, read_cmd(0x0400));
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 10, r.begin() + 138), std::vector<uint8_t>(128, 0xFF));
    EXPECT_EQ(r[138], 0x04);  // 04 ^ 00 ^ (128 x FF)
    EXPECT_EQ(r[139], 0xFF);
    const auto d = pattern(9);
    // The checksum is right here, so the refusal can only come from the sector number.
    const auto w = transfer_rx(0, write_cmd(0x0400, d, checksum(0x0400, d)));
    EXPECT_EQ(w.back(), 0xFF);
}

TEST_F(CardTest, IdentifyAndFlagsPerPort) {
    EXPECT_EQ(transfer_rx(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0}),
              (std::vector<uint8_t>{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    const auto d = pattern(1);
    transfer(0, write_cmd(5, d, checksum(5, d)));
    EXPECT_EQ(transfer_rx(0, read_cmd(5))[1], 0x00);
    EXPECT_EQ(transfer_rx(1, read_cmd(5))[1], 0x08) << "port 2 keeps its own flag";
}

TEST_F(CardTest, AbsentCardAndBadCommand) {
    MemcardSlotInit slots[2] = {{nullptr, 1}, {nullptr, 0}};
    memcard_init_slots(dir.path.c_str(), slots);
    // Two bytes are offered but one answer comes back: the transfer stops at the first byte that
    // is not acknowledged.
    EXPECT_EQ(transfer(1, {0x81, 0x52}), (std::vector<Answer>{{0xFF, false}}));
    // The card accepts its address, then refuses the unknown command, so the third byte gets no
    // answer.
    EXPECT_EQ(transfer(0, {0x81, 0x99, 0x00}), (std::vector<Answer>{{0xFF, true}, {0xFF, false}}));
    SioCardTxn t[4];
    const uint32_t n = sio_get_card_txns(t, 4);
    // Also guards the index n - 1 below, which would wrap if no transaction had been logged.
    ASSERT_GE(n, 1u);
    EXPECT_EQ(t[n - 1].end_reason, SIO_TXN_ABORT_BAD_CMD);
}

// Blank cards follow the console's layout.
TEST(MemcardFormat, BlankCardLayout) {
    std::vector<uint8_t> img(MEMCARD_BYTES);
    memcard_format(img.data());
    auto frame = [&](int n) { return img.data() + n * 128; };
    auto xor127 = [](const uint8_t *f) {
        uint8_t x = 0;
        for (int i = 0; i < 127; ++i) x ^= f[i];
        return x;
    };
    EXPECT_EQ(frame(0)[0], 'M');
    EXPECT_EQ(frame(0)[1], 'C');
    // XOR of the 127 bytes before it: 'M' ^ 'C' is 0x4D ^ 0x43 = 0x0E, with the others zero.
    EXPECT_EQ(frame(0)[127], 0x0E);
    for (int n = 1; n <= 15; ++n) {
        EXPECT_EQ(frame(n)[0], 0xA0);
        EXPECT_EQ(frame(n)[8], 0xFF);
        EXPECT_EQ(frame(n)[9], 0xFF);
        // The two 0xFF bytes cancel each other, which leaves 0xA0.
        EXPECT_EQ(frame(n)[127], 0xA0);
        EXPECT_EQ(xor127(frame(n)), frame(n)[127]);
    }
    for (int n = 16; n < 36; ++n) {
        EXPECT_EQ(std::vector<uint8_t>(frame(n), frame(n) + 4), std::vector<uint8_t>(4, 0xFF));
        EXPECT_EQ(frame(n)[127], 0x00);
    }
    for (int n = 36; n < 63; ++n) EXPECT_EQ(std::count(frame(n), frame(n) + 128, 0), 128);
    EXPECT_EQ(std::memcmp(frame(63), frame(0), 128), 0);
    // From frame 64 to the end of the card there is nothing but 0xFF. The cast matches the signed
    // type that std::count returns.
    EXPECT_EQ(std::count(img.begin() + 64 * 128, img.end(), 0xFF), long(MEMCARD_BYTES - 64 * 128));
}

}  // namespace

namespace {

// The GPU holds its present while card bytes keep moving, and lets go one
// sixth of a second (5,644,800 cycles) after the last byte even when the
// card never finishes.
TEST_F(CardTest, PresentHoldFollowsCardProgress) {
    // Time is moved with charged-but-unbooked cycles, which the hold sees
    // and the devices do not.
    auto at = [](uint32_t later) {
        g_psx_cyc_batch = later;
        const int hold = sio_hold_present_for_card();
        // Put back to zero at once, so the exchanges that follow do not run with the pretended
        // time.
        g_psx_cyc_batch = 0;
        return hold;
    };
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    ctrl(0x1003);
    // Three bytes of a read leave the command unfinished, which keeps the protocol active.
    for (uint8_t b : {0x81, 0x52, 0x00}) exchange(b);
    ASSERT_EQ(sio_card_protocol_active(), 1);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    // The console's 33,868,800 cycles a second divided by six is 5,644,800, so this is the last
    // cycle still held.
    EXPECT_EQ(at(5644799), 1);
    exchange(0x00);
    EXPECT_EQ(sio_hold_present_for_card(), 1) << "progress re-arms the hold";
    EXPECT_EQ(at(5644799), 1);
    EXPECT_EQ(at(5644800), 0) << "released one sixth of a second after the last progress";
    // Clearing the control register ends the unfinished command, and the hold goes with it.
    ctrl(0);
    EXPECT_EQ(sio_card_protocol_active(), 0);
    EXPECT_EQ(sio_hold_present_for_card(), 0);
}

}  // namespace
