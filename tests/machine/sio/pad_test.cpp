// Controller protocol: transcripts produced by a MIPS driver (built with
// the cross compiler) talking to the real port, with pads set up through
// the host interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/sio.h"
#include "mini_mips.h"
#include "sio_fixture.h"

using namespace sio_test;

namespace {

// Plays controller transfers against the emulated port and compares the answers with fixed
// transcripts. For a PadCase, setup configures the pads, run_driver places the transfers at kTable
// and lets MiniMips execute the driver at kCode, and the bytes it leaves at kOut must equal
// expected_output; an optional check then looks at the pad state. The tests after the table skip
// the MIPS driver and send bytes with the fixture's transfer helpers, because they change settings
// between transfers or look at single answers.
constexpr uint32_t kCode = 0x80010000u, kTable = 0x80100000u, kOut = 0x80110000u;

struct Xfer {
    int port;
    std::vector<uint8_t> tx;
    // May be shorter than tx, because a transfer ends at the first byte without an acknowledge:
    // {0x01, 0x42} to an empty port expects only {0xFF}.
    std::vector<uint8_t> rx;  // expected answers; every byte but the last acknowledged
};

struct PadCase {
    const char *name;
    std::function<void()> setup;
    std::vector<Xfer> xfers;
    // Left as nullptr when the transcript alone is enough; the test asks whether it is set before
    // calling it.
    std::function<void()> check;  // state after the transfers (optional)
};

class PadTranscript : public SioTest, public ::testing::WithParamInterface<PadCase> {
protected:
    void SetUp() override {
        SioTest::SetUp();
        FILE *f = std::fopen(SIO_PAD_DRIVER_BIN, "rb");
        ASSERT_NE(f, nullptr) << SIO_PAD_DRIVER_BIN;
        // The buffer bounds the driver at 4,096 bytes, and the resize cuts it to what fread
        // delivered. The size check below then stops an empty or stunted binary before it is run.
        std::vector<uint8_t> code(4096);
        code.resize(std::fread(code.data(), 1, code.size(), f));
        std::fclose(f);
        ASSERT_GT(code.size(), 32u);
        // The mask turns the address 0x80010000 into the offset 0x10000 in the 2 MiB of RAM.
        std::memcpy(memory_get_ram_ptr() + (kCode & 0x1FFFFF), code.data(), code.size());
    }

    // Runs the driver over the transfers; returns the recorded output.
    std::vector<uint8_t> run_driver(const std::vector<Xfer> &xfers) {
        uint8_t *ram = memory_get_ram_ptr();
        std::vector<uint8_t> table;
        for (const auto &x : xfers) {
            // An entry is length, port, then the bytes to send, and a length of 0 ends the table.
            // Sending 0x01 0x42 to port 0 gives 02 00 01 42 00. The length is one byte, so a
            // transfer holds 1 to 255 bytes; an empty one would end the table early.
            table.push_back(static_cast<uint8_t>(x.tx.size()));
            table.push_back(static_cast<uint8_t>(x.port));
            table.insert(table.end(), x.tx.begin(), x.tx.end());
        }
        table.push_back(0);
        std::memcpy(ram + (kTable & 0x1FFFFF), table.data(), table.size());
        // Clears out the results of an earlier run, so that output the driver failed to write
        // shows up as 0xCC.
        std::memset(ram + (kOut & 0x1FFFFF), 0xCC, 4096);
        MiniMips cpu;
        // Registers 4 and 5 are the first two argument registers of the MIPS calling convention.
        cpu.r[4] = kTable;
        cpu.r[5] = kOut;
        cpu.run(kCode);
        // The driver moves register 5 forward as it writes, so its final value marks the end of
        // the output. A poll with 5 answers leaves 11 bytes: 5 pairs and the marker.
        const size_t used = cpu.r[5] - kOut;
        return std::vector<uint8_t>(ram + (kOut & 0x1FFFFF), ram + (kOut & 0x1FFFFF) + used);
    }
};

// Expected driver output: answer, acknowledge flag; the last byte of each
// transfer is not acknowledged, then the transfer marker 0xEE.
std::vector<uint8_t> expected_output(const std::vector<Xfer> &xfers) {
    std::vector<uint8_t> out;
    for (const auto &x : xfers) {
        for (size_t i = 0; i < x.rx.size(); ++i) {
            out.push_back(x.rx[i]);
            // An rx of {0xFF, 0x41} becomes FF 01 41 00 EE.
            out.push_back(i + 1 < x.rx.size() ? 1 : 0);
        }
        out.push_back(0xEE);
    }
    return out;
}

TEST_P(PadTranscript, DriverSeesTheConsoleAnswers) {
    const PadCase &c = GetParam();
    c.setup();
    EXPECT_EQ(run_driver(c.xfers), expected_output(c.xfers));
    if (c.check) c.check();
}

const std::vector<uint8_t> kZeros7 = {0, 0, 0, 0, 0, 0, 0};

// Each case becomes a test of its own, named after its name field by the function at the end.
// GoogleTest therefore needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Pads, PadTranscript,
    ::testing::Values(
        PadCase{"digital_poll",
                [] {
                    sio_set_pad_connected(0, 1);
                    // The low byte is sent first, so 0xBFFE arrives as 0xFE, 0xBF.
                    sio_set_pad_state_slot(0, 0xBFFE);  // SELECT and CROSS pressed (active low)
                },
                {{0, {0x01, 0x42, 0x00, 0x00, 0x00}, {0xFF, 0x41, 0x5A, 0xFE, 0xBF}}},
                nullptr},
        PadCase{"analog_poll",
                [] {
                    sio_set_pad_connected(0, 1);
                    // The two stick pairs are answered in the opposite order to the arguments:
                    // 0x30, 0x40 come before 0x10, 0x20.
                    sio_set_pad_type(0, PAD_KIND_ANALOG, 0x10, 0x20, 0x30, 0x40);
                    sio_set_pad_state_slot(0, 0xFFF7);
                },
                {{0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x73, 0x5A, 0xF7, 0xFF, 0x30, 0x40, 0x10, 0x20}}},
                nullptr},
        PadCase{"config_mode_switches_to_analog",
                [] {
                    sio_set_pad_connected(0, 1);
                    // The pad is still digital here, so the sticks do not show in its first
                    // answer. The last poll of the case proves that they were kept for analog
                    // mode.
                    sio_set_pad_sticks(0, 0x81, 0x82, 0x83, 0x84);
                },
                {
                    // Enter configuration (a digital pad answers as a poll).
                    {0, {0x01, 0x43, 0x00, 0x01, 0x00}, {0xFF, 0x41, 0x5A, 0xFF, 0xFF}},
                    {0, {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x03, 0x02, 0x00, 0x02, 0x01, 0x00}},
                    // Analog mode, locked.
                    {0, {0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
                    {0, {0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x03, 0x02, 0x01, 0x02, 0x01, 0x00}},
                    // Motor mapping: answer carries the previous mapping.
                    {0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
                     {0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                    {0, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
                     {0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}},
                    {0, {0x01, 0x46, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
                    {0, {0x01, 0x4C, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
                    // Leave configuration; poll drives the motors.
                    {0, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0}, {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
                    {0, {0x01, 0x42, 0x00, 0x40, 0xC0, 0, 0, 0, 0}, {0xFF, 0x73, 0x5A, 0xFF, 0xFF, 0x83, 0x84, 0x81, 0x82}},
                },
                [] {
                    EXPECT_EQ(sio_get_pad_analog(0), PAD_KIND_ANALOG);
                    EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
                    EXPECT_EQ(sio_get_pad_in_config(0), 0);
                    uint8_t small = 0, large = 0;
                    // The mapping 0x00, 0x01 set by the 0x4D transfers sends the poll's fourth
                    // byte, 0x40, to the small motor and its fifth, 0xC0, to the large one.
                    sio_get_pad_rumble(0, &small, &large);
                    EXPECT_EQ(small, 0x40);
                    EXPECT_EQ(large, 0xC0);
                }},
        PadCase{"refusals_outside_config_mode",
                [] { sio_set_pad_connected(0, 1); },
                {{0, {0x01, 0x45, 0x00}, {0xFF, 0xFF}},  // 0x45 needs configuration mode
                 {0, {0x01, 0x4D, 0x00}, {0xFF, 0xFF}}},
                nullptr},
        PadCase{"jogcon_on_port_2",
                [] {
                    sio_set_pad_connected(1, 1);
                    // The answer carries the distance from 0x80, so 0x90 gives 0x10. The byte two
                    // places later is 0x01 in the first poll and 0x00 in the second, where the
                    // wheel has not moved.
                    sio_set_pad_type(1, PAD_KIND_JOGCON, 0x90, 0x80, 0x80, 0x80);
                },
                {{1, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xE3, 0x5A, 0xFF, 0xFF, 0x10, 0x00, 0x01, 0x00}},
                 {1, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xE3, 0x5A, 0xFF, 0xFF, 0x10, 0x00, 0x00, 0x00}}},
                nullptr},
        PadCase{"negcon",
                [] {
                    sio_set_pad_connected(0, 1);
                    sio_set_pad_type(0, PAD_KIND_NEGCON, 0x55, 0x80, 0x80, 0x80);
                    // The twist comes from the first value of the type call, 0x55; these three
                    // values follow it in the answer.
                    sio_set_pad_negcon(0, 0x11, 0x22, 0x33);
                },
                {{0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0x23, 0x5A, 0xFF, 0xFF, 0x55, 0x11, 0x22, 0x33}},
                 {0, {0x01, 0x43, 0x00}, {0xFF, 0x23}}},  // no acknowledge for 0x43
                nullptr},
        PadCase{"no_pad_on_port_2",
                [] { sio_set_pad_connected(0, 1); },
                {{1, {0x01, 0x42}, {0xFF}}},
                nullptr}),
    [](const ::testing::TestParamInfo<PadCase> &i) { return std::string(i.param.name); });

// Host kind requests: held while the game locked the mode, except across
// NeGcon; held while in configuration mode.
TEST_F(SioTest, KindRequestsRespectTheLock) {
    sio_set_pad_connected(0, 1);
    transfer(0, {0x01, 0x43, 0x00, 0x01, 0x00});                  // enter configuration
    transfer(0, {0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});      // analog, locked
    // A request is only stored and is looked at during later transfers, so each step below sends a
    // poll before it reads the kind.
    sio_request_pad_type(0, PAD_KIND_DIGITAL);
    transfer(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), PAD_KIND_ANALOG) << "request waits while in configuration mode";
    transfer(0, {0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});         // leave
    transfer(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    // The poll before this was the first one outside configuration mode, so only the lock can
    // still be holding the request back.
    EXPECT_EQ(sio_get_pad_analog(0), PAD_KIND_ANALOG) << "locked: digital request stays pending";
    sio_request_pad_type(0, PAD_KIND_NEGCON);
    const auto a = transfer(0, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(sio_get_pad_analog(0), PAD_KIND_NEGCON);
    // Moving to NeGcon also releases the lock the game had set.
    EXPECT_EQ(sio_get_pad_mode_locked(0), 0);
    ASSERT_GE(a.size(), 2u);
    // The new kind already answers in the transfer that applied it, so the switch happens before
    // the second byte.
    EXPECT_EQ(a[1].rx, 0x23);
}

TEST_F(SioTest, LegacyConfigurationAnswers) {
    sio_set_pad_connected(0, 1);
    sio_set_legacy_cfg(1);
    // In legacy mode a digital pad answers 0x43 with the configuration header 0xF3 straight away,
    // yet the check below shows that it never enters configuration mode.
    EXPECT_EQ(transfer_rx(0, {0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0}),
              (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sio_get_pad_in_config(0), 0);
    EXPECT_EQ(transfer_rx(0, {0x01, 0x47, 0, 0, 0, 0, 0, 0, 0}),
              (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}));
    // 0x44 is refused here: the transfer ends with 0xFF and no acknowledge.
    EXPECT_EQ(transfer(0, {0x01, 0x44, 0x00}).back(), (Answer{0xFF, false}));
}

}  // namespace
