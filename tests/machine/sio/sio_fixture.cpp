/*
 * Drives the serial port through bus reads and writes, as a guest driver would. An exchange sends
 * a byte, books the shift and acknowledge time, then collects the answer and clears the interrupt
 * if one came. The transfer helpers select a port, run exchanges on it and finish by writing zero
 * to CTRL.
 */
#include "sio_fixture.h"

#include <cstdio>
#include <unistd.h>

#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/sio.h"

namespace sio_test {

TempDir::TempDir(const std::string &tag) {
    path = std::filesystem::path(KV_BINARY_DIR) / "test-tmp" / (tag + "." + std::to_string(getpid()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

void write_file(const std::filesystem::path &p, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr) << p;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace sio_test

using namespace sio_test;

void SioTest::SetUp() {
    BusTest::SetUp();
    i_stat = 0;
    i_mask = 0;
    sio_init();
    sio_set_legacy_cfg(0);  // start-up's setting, not reset by the port
    psx_devices_recompute_deadline();
}

uint16_t SioTest::stat() { return static_cast<uint16_t>(psx_read_half(STAT)); }
void SioTest::ctrl(uint16_t v) {
    m_ctrl = v;
    psx_write_half(CTRL, v);
}
void SioTest::data(uint8_t b) { psx_write_byte(DATA, b); }
uint8_t SioTest::rx() { return static_cast<uint8_t>(psx_read_byte(DATA)); }
void SioTest::book(uint32_t n) { psx_book_cycles(n); }

Answer SioTest::exchange(uint8_t b) {
    data(b);
    book(kShift + kAckDelay);
    const uint8_t r = rx();
    const bool ack = (psx_read_word(ISTAT) & 0x80u) != 0;
    if (ack) {
        // Writing 0 to an I_STAT bit clears it and writing 1 leaves it, so IRQ 7 alone is
        // acknowledged.
        psx_write_word(ISTAT, ~0x80u);
        // Written directly, not through ctrl(), so m_ctrl keeps the caller's value without the
        // acknowledge bit.
        psx_write_half(CTRL, m_ctrl | 0x10);
    }
    return {r, ack};
}

std::vector<Answer> SioTest::transfer(int port, const std::vector<uint8_t> &tx) {
    std::vector<Answer> out;
    // Port 0 gives 0x1003, port 1 gives 0x3003.
    ctrl(static_cast<uint16_t>(0x1003 | (port << 13)));
    for (uint8_t b : tx) {
        out.push_back(exchange(b));
        if (!out.back().ack) break;
    }
    ctrl(0);
    return out;
}

std::vector<uint8_t> SioTest::transfer_rx(int port, const std::vector<uint8_t> &tx) {
    std::vector<uint8_t> out;
    ctrl(static_cast<uint16_t>(0x1003 | (port << 13)));
    for (uint8_t b : tx) out.push_back(exchange(b).rx);
    ctrl(0);
    return out;
}
