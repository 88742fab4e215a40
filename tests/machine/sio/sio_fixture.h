// Serial-port tests: the real bus, scheduler and interrupt controller with
// the port reset, and helpers that speak to the port as a guest driver does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "tests/support/read_file.h"

namespace sio_test {

constexpr uint32_t DATA = 0x1F801040, STAT = 0x1F801044, MODE = 0x1F801048, CTRL = 0x1F80104A, BAUD = 0x1F80104E;
constexpr uint32_t ISTAT = 0x1F801070;
constexpr uint32_t kShift = 1088, kAckDelay = 170;

struct Answer {
    uint8_t rx;
    bool ack;
    bool operator==(const Answer &o) const { return rx == o.rx && ack == o.ack; }
};

// A fresh folder below the build directory, removed by the destructor.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string &tag);
    ~TempDir();
    std::filesystem::path operator/(const std::string &name) const { return path / name; }
};

void write_file(const std::filesystem::path &p, const std::vector<uint8_t> &bytes);

}  // namespace sio_test

class SioTest : public BusTest {
protected:
    void SetUp() override;

    uint16_t stat();
    void ctrl(uint16_t v);
    void data(uint8_t b);
    uint8_t rx();
    void book(uint32_t n);
    // One byte as a driver exchanges it: send, wait the shift and the
    // acknowledge delay, read the answer, acknowledge IRQ 7 and the port.
    sio_test::Answer exchange(uint8_t b);
    // A whole select period on a port; stops at the first byte without
    // acknowledge, as the console's drivers do.
    std::vector<sio_test::Answer> transfer(int port, const std::vector<uint8_t> &tx);
    // Answers only (ignoring acknowledges), every byte sent.
    std::vector<uint8_t> transfer_rx(int port, const std::vector<uint8_t> &tx);

    uint16_t m_ctrl = 0;
};
