// CD-ROM controller, driven through its ports with time moved by the real
// device scheduler. Interrupt cycles are observed at I_STAT bit 2.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/dma.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "host/frontend_state.h"
#include "tests/support/read_file.h"

namespace {

namespace fs = std::filesystem;

// What a port does depends on the index last written to kStatus. At index 0, kParam takes
// parameters and gives sector data, and kReg3 takes the data request; at index 1, kParam holds the
// interrupt enables and kReg3 the interrupt flag. The helpers therefore select the index before
// touching the other ports.
constexpr uint32_t kStatus = 0x1F801800, kCmd = 0x1F801801, kParam = 0x1F801802, kReg3 = 0x1F801803;
// Cycles between sectors at single and double speed: 33,868,800 / 75 = 451,584 and half of that.
// kPresent is the time from a response falling due, with no flag in its way, to its interrupt
// being raised.
constexpr uint64_t kP1 = 451584, kP2 = 225792, kPresent = 5000;

std::string fixture(const char* name) { return (fs::path(DISC_FIXTURE_DIR) / name).string(); }

// Packs a value of 0 to 99 as two decimal digits, so 16 becomes 0x16.
uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// One observed interrupt. n is the posted flag and cycle the guest time of the raise; cycle stays
// 0 when the wait timed out, even if n shows a flag that was posted but masked.
struct Irq {
    uint8_t n = 0;
    std::vector<uint8_t> bytes;
    uint64_t cycle = 0;
};

// Holds no state of its own: the controller, scheduler and I_STAT are globals. Tests with case
// tables call SetUp() and mount() again for each case, so one case does not inherit another's
// clock or drive.
class CdromTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_sched_set_test_device(nullptr);
        psx_cycles_reset_for_boot();
        interrupts_init();
        // run_until_irq() tests the level of bit 2, so a bit left over from an earlier case would
        // end its first wait at once.
        i_stat = 0;
        cdrom_disc_roster_set(nullptr, 0, 0);
        g_game_divisor = 1;
        cdrom_set_instant_rate(32);
        // Frames pass with the guest's VBlanks, counted as the frontend does.
        gpu_set_vblank_callback([] { ++s_frame_count; });
    }

    // Puts the controller in one of the three drive states of the tables.
    enum Drive { kDisc, kNoDisc, kLidOpen };
    // For kLidOpen the lid interrupt is taken and acknowledged here, so the caller starts with no
    // flag posted. A failed ASSERT leaves this helper but not the calling test.
    void mount(Drive d, const char* image = "mk.cue") {
        const std::string path = fixture(image);
        cdrom_init(d == kNoDisc ? "/nonexistent/none.cue" : path.c_str());
        if (d == kLidOpen) {
            debug_force_cd_reinsert();
            Irq lid = wait_irq();
            ASSERT_EQ(lid.n, 5);
            ASSERT_EQ(lid.bytes, (std::vector<uint8_t>{0x11, 0x08}));
        }
    }

    // Selects index 0 first, because at index 1 the parameter port is the interrupt enable
    // register. It neither books time nor waits, so a test can write a command behind a flag that
    // is still posted.
    void send(uint8_t cmd, std::vector<uint8_t> params = {}) {
        cdrom_write(kStatus, 0);
        for (uint8_t p : params) cdrom_write(kParam, p);
        cdrom_write(kCmd, cmd);  // the controller pulls the deadline in itself
    }

    // Books time deadline by deadline until IRQ 2 is raised; the cycle then is
    // the cycle of the raise. 0 when nothing comes within the limit.
    uint64_t run_until_irq(uint64_t limit) {
        // The limit is tested before each step and a step runs to the next deadline, so an
        // interrupt found at the end of the last step is still returned even if it lies past the
        // limit.
        const uint64_t start = psx_cycle_count;
        while (!(i_stat & 4u)) {
            if (psx_cycle_count - start > limit) return 0;
            uint64_t dl = psx_next_service_cycle;
            // A deadline that has already passed gives a step of one cycle, so the loop keeps
            // moving.
            uint32_t n = dl > psx_cycle_count ? static_cast<uint32_t>(dl - psx_cycle_count) : 1u;
            psx_book_cycles(n);
        }
        return psx_cycle_count;
    }

    void advance(uint64_t n) {
        while (n > 0) {
            // Steps are capped at a million cycles, which keeps each one within the 32-bit step
            // variable however large n is.
            const uint32_t step = n > 1000000 ? 1000000u : static_cast<uint32_t>(n);
            psx_book_cycles(step);
            n -= step;
        }
        psx_devices_service_to_now();
    }

    // Reads the posted response (flag and bytes) without acknowledging.
    Irq peek() {
        // The flag is read at index 1 and the bytes at index 0, and index 0 stays selected.
        // Reading drains the response, so a second peek() of the same interrupt gives the flag
        // without the bytes.
        Irq r;
        cdrom_write(kStatus, 1);
        // The upper three bits of the flag register read as ones (0xE0 with nothing posted) and
        // are masked off.
        r.n = cdrom_read(kReg3) & 7;
        cdrom_write(kStatus, 0);
        while (cdrom_read(kStatus) & 0x20) r.bytes.push_back(static_cast<uint8_t>(cdrom_read(kCmd)));
        return r;
    }

    // I_STAT is cleared before the controller's flag, so a raise that follows from releasing the
    // flag cannot be wiped out. The default 0x07 clears all three flag bits, and index 0 is
    // selected again at the end.
    void ack(uint8_t bits = 0x07) {
        i_stat &= ~4u;
        cdrom_write(kStatus, 1);
        cdrom_write(kReg3, bits);
        cdrom_write(kStatus, 0);
    }

    // Waits for the next raise, reads it and acknowledges it.
    Irq wait_irq(uint64_t limit = 80000000) {
        const uint64_t c = run_until_irq(limit);
        Irq r = peek();
        r.cycle = c;
        // After a timeout nothing is acknowledged, so a posted but masked flag stays in place.
        if (c != 0) ack();
        return r;
    }

    // Returns the first interrupt after the write. A second response, such as the INT2 of Init or
    // Pause, needs a wait_irq() of its own.
    Irq command(uint8_t cmd, std::vector<uint8_t> params = {}) {
        send(cmd, std::move(params));
        return wait_irq();
    }

    // Init answers INT3 at once and INT2 when it is complete. Both are taken here, so a following
    // command meets an idle controller.
    void init_drive() {
        ASSERT_EQ(command(0x0A).n, 3);
        ASSERT_EQ(wait_irq().n, 2);
    }
};

// ---- Registers ----------------------------------------------------------------

TEST_F(CdromTest, PortsAfterResetAndParameterFifo) {
    mount(kDisc);
    EXPECT_EQ(cdrom_read(kStatus), 0x18u);
    for (int i = 0; i < 17; ++i) cdrom_write(kParam, static_cast<uint8_t>(i));  // the 17th is dropped
    // Bit 3 says the parameter FIFO is empty and bit 4 that it has room. Sixteen bytes fill it, so
    // both bits are clear; 0x18 before and after means empty with room.
    EXPECT_EQ(cdrom_read(kStatus) & 0x18u, 0x00u);
    cdrom_write(kStatus, 1);
    EXPECT_EQ(cdrom_read(kReg3), 0xE0u);
    cdrom_write(kReg3, 0x40);  // clears the parameter FIFO, not the flag
    cdrom_write(kStatus, 0);
    EXPECT_EQ(cdrom_read(kStatus), 0x18u);
    // The controller has four ports, 0x1F801800 to 0x1F801803; the address after them reads 0.
    EXPECT_EQ(cdrom_read(0x1F801804), 0u);
    // Response port past the end reads 0 and keeps reading 0.
    Irq r = command(0x01);
    EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0x02}));
    EXPECT_EQ(cdrom_read(kCmd), 0u);
    EXPECT_EQ(cdrom_read(kCmd), 0u);
    // All ones means that no interrupt is scheduled.
    EXPECT_EQ(cdrom_cycles_to_irq(0), 0xFFFFFFFFu);
}

// ---- Commands × drive state -----------------------------------------------------

struct CmdCase {
    const char* name;
    // Kept as an int so that the table's struct can stand outside the fixture, whose enum is
    // protected; the test casts it back.
    int drive;  // CdromTest::Drive
    uint8_t cmd;
    std::vector<uint8_t> params;
    uint8_t int1st;
    std::vector<uint8_t> resp1;
    uint8_t int2nd;  // 0: none
    std::vector<uint8_t> resp2;
    uint64_t delay2;  // cycles from the command to the second raise (0: not checked)
};

TEST_F(CdromTest, CommandTable) {
    // In the first byte of most answers, 0x01 is error, 0x02 motor on and 0x10 lid open or no
    // disc. delay2 counts from the command, not from the first response. For pause-idle the second
    // response is due at 5,000, when the first is raised and acknowledged, and it is raised 5,000
    // later, at 10,000.
    const std::vector<CmdCase> cases = {
        {"getstat", kDisc, 0x01, {}, 3, {0x02}, 0, {}, 0},
        {"getstat-nodisc", kNoDisc, 0x01, {}, 3, {0x10}, 0, {}, 0},
        {"getstat-lid", kLidOpen, 0x01, {}, 3, {0x11}, 0, {}, 0},
        {"setloc", kDisc, 0x02, {0x00, 0x02, 0x10}, 3, {0x02}, 0, {}, 0},
        {"setloc-short", kDisc, 0x02, {0x00, 0x02}, 3, {0x02}, 0, {}, 0},
        {"readn-nodisc", kNoDisc, 0x06, {}, 5, {0x11, 0x80}, 0, {}, 0},
        {"readn-lid", kLidOpen, 0x06, {}, 5, {0x11, 0x80}, 0, {}, 0},
        {"reads-nodisc", kNoDisc, 0x1B, {}, 5, {0x11, 0x80}, 0, {}, 0},
        {"motoron-on", kDisc, 0x07, {}, 5, {0x03, 0x20}, 0, {}, 0},
        {"motoron-off", kNoDisc, 0x07, {}, 3, {0x10}, 2, {0x12}, 30000 + kPresent},
        {"stop", kDisc, 0x08, {}, 3, {0x02}, 2, {0x00}, 30000 + kPresent},
        {"pause-idle", kDisc, 0x09, {}, 3, {0x02}, 2, {0x02}, 5000 + kPresent},
        {"init", kDisc, 0x0A, {}, 3, {0x02}, 2, {0x02}, 131072 + kPresent},
        {"init-lid", kLidOpen, 0x0A, {}, 3, {0x10}, 2, {0x10}, 131072 + kPresent},
        {"mute", kDisc, 0x0B, {}, 3, {0x02}, 0, {}, 0},
        {"demute", kDisc, 0x0C, {}, 3, {0x02}, 0, {}, 0},
        {"setfilter-short", kDisc, 0x0D, {0x01}, 3, {0x02}, 0, {}, 0},
        {"setmode-none", kDisc, 0x0E, {}, 3, {0x02}, 0, {}, 0},
        {"getparam", kDisc, 0x0F, {}, 3, {0x02, 0x00, 0x00, 0x00, 0x00}, 0, {}, 0},
        {"gettn", kDisc, 0x13, {}, 3, {0x02, 0x01, 0x02}, 0, {}, 0},
        {"gettn-nodisc", kNoDisc, 0x13, {}, 3, {0x10, 0x01, 0x01}, 0, {}, 0},
        {"gettd-lid", kLidOpen, 0x14, {0xAA}, 5, {0x11, 0x80}, 0, {}, 0},
        {"gettd-nodisc", kNoDisc, 0x14, {0x01}, 5, {0x11, 0x80}, 0, {}, 0},
        {"seekl-nodisc", kNoDisc, 0x15, {}, 5, {0x15}, 0, {}, 0},
        {"seekp-lid", kLidOpen, 0x16, {}, 5, {0x15}, 0, {}, 0},
        {"test-20", kDisc, 0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}, 0, {}, 0},
        {"test-04", kDisc, 0x19, {0x04}, 3, {0x02}, 0, {}, 0},
        {"getid", kDisc, 0x1A, {}, 3, {0x02}, 2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}, 33868 + kPresent},
        {"getid-nodisc", kNoDisc, 0x1A, {}, 3, {0x10}, 5, {0x18, 0x80}, 33868 + kPresent},
        {"getid-lid", kLidOpen, 0x1A, {}, 3, {0x11}, 5, {0x19, 0x80}, 33868 + kPresent},
        {"readtoc", kDisc, 0x1E, {}, 3, {0x02}, 2, {0x02}, 30000000 + kPresent},
        {"play-nodisc", kNoDisc, 0x03, {}, 5, {0x11}, 0, {}, 0},
        {"play-data-track", kDisc, 0x03, {0x01}, 5, {0x03, 0x10}, 0, {}, 0},
        {"unknown-00", kDisc, 0x00, {}, 5, {0x03}, 0, {}, 0},
        {"unknown-1f", kDisc, 0x1F, {}, 5, {0x03}, 0, {}, 0},
        {"unknown-5a-nodisc", kNoDisc, 0x5A, {1, 2}, 5, {0x11}, 0, {}, 0},
    };
    for (const CmdCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        mount(static_cast<Drive>(c.drive));
        // Taken after mount(), so the lid interrupt of the kLidOpen cases is not counted. Sending
        // books no cycles, which is why the first raise comes exactly kPresent later.
        const uint64_t t0 = psx_cycle_count;
        Irq r1 = command(c.cmd, c.params);
        EXPECT_EQ(r1.n, c.int1st);
        EXPECT_EQ(r1.bytes, c.resp1);
        EXPECT_EQ(r1.cycle, t0 + kPresent);
        if (c.int2nd == 0) {
            // The wait of 40,000,000 cycles is longer than the slowest second response in the
            // table, the 30,005,000 of readtoc, so a stray one would be seen.
            EXPECT_EQ(run_until_irq(40000000), 0u) << "no second response";
            continue;
        }
        Irq r2 = wait_irq();
        EXPECT_EQ(r2.n, c.int2nd);
        EXPECT_EQ(r2.bytes, c.resp2);
        if (c.delay2) {
            EXPECT_EQ(r2.cycle - t0, c.delay2);
        }
    }
}

TEST_F(CdromTest, ParameterCommandsTakeEffect) {
    mount(kDisc);
    EXPECT_EQ(command(0x0E, {0xA0}).n, 3);      // Setmode
    EXPECT_EQ(command(0x0D, {0x01, 0x02}).n, 3);  // Setfilter
    // Getparam returns the status, the mode, a zero and the two filter bytes, in that order.
    EXPECT_EQ(command(0x0F).bytes, (std::vector<uint8_t>{0x02, 0xA0, 0x00, 0x01, 0x02}));
    // Mode bit 0x20 selects the sector without its 12 sync bytes: 2,340 bytes, or 585 words.
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);  // empty ring, whole-sector mode
    // Setloc with two parameters keeps the target.
    command(0x02, {0x00, 0x02, 0x20});
    command(0x02, {0x00, 0x03});
    // 00:02:20 is 2 * 75 + 20 = 170 sectors, less the 150 before LBA 0. If the short Setloc had
    // taken effect, its second 3 would have moved the target to another sector.
    EXPECT_EQ(cdrom_get_setloc_lba(), 20);
}

// ---- Queueing and interrupt enables ----------------------------------------------

TEST_F(CdromTest, CommandWrittenWhileFlagPostedWaitsForAcknowledge) {
    mount(kDisc);
    send(0x01);
    ASSERT_NE(run_until_irq(100000), 0u);
    send(0x19, {0x20});  // queued behind the posted INT3
    // Bit 7 stays set while the command waits, and clears once the acknowledge lets the controller
    // take it.
    EXPECT_EQ(cdrom_read(kStatus) & 0x80u, 0x80u);
    EXPECT_EQ(peek().bytes, (std::vector<uint8_t>{0x02}));  // still the Getstat answer
    // Twenty times the usual raise delay passes, yet the queued command neither runs nor replaces
    // the posted flag.
    advance(100000);
    EXPECT_EQ(peek().n, 3);
    const uint64_t t_ack = psx_cycle_count;
    ack();
    EXPECT_EQ(cdrom_read(kStatus) & 0x80u, 0u);
    Irq r = wait_irq();
    EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0x94, 0x09, 0x19, 0xC0}));
    // The response time counts from the acknowledge, not from the moment the command was written.
    EXPECT_EQ(r.cycle, t_ack + kPresent);

    // A new command cancels an outstanding second response.
    command(0x02, {0x00, 0x02, 0x00});
    send(0x15);  // SeekL
    ASSERT_EQ(wait_irq().n, 3);
    EXPECT_EQ(command(0x01).n, 3);
    // The wait is more than twice a far seek's 1,806,336 cycles, so the cancelled INT2 of the
    // SeekL would have shown up.
    EXPECT_EQ(run_until_irq(4000000), 0u);
}

TEST_F(CdromTest, InterruptEnableMasksTheLowThreeFlagBits) {
    // The unknown command posts INT5, binary 101. An enable sharing one of those bits raises the
    // interrupt: 0x04 and 0x01 do, 0x02 does not, and 0x18 has none of the low three bits.
    struct {
        uint8_t enable;
        bool raised;
    } cases[] = {{0x04, true}, {0x01, true}, {0x02, false}, {0x18, false}};
    for (auto c : cases) {
        SCOPED_TRACE(c.enable);
        SetUp();
        mount(kDisc);
        cdrom_write(kStatus, 1);
        // With index 1 selected this writes the interrupt enables, not a parameter; send() then
        // goes back to index 0.
        cdrom_write(kParam, c.enable);
        send(0x00);  // unknown: INT5
        EXPECT_EQ(run_until_irq(100000) != 0, c.raised);
        // The mask holds back the interrupt line alone: the flag is posted in all four cases.
        EXPECT_EQ(peek().n, 5);
    }
}

// ---- Read streams ----------------------------------------------------------------------

struct ReadCase {
    const char* image;
    uint8_t mode;
    bool dma;
    // Bytes the guest sees per sector: 2,048 of user data, 2,340 for a raw sector without sync, or
    // 2,060 when whole sectors are asked of an .iso, which holds user data and no raw sectors (12
    // bytes of header and subheader plus 2,048).
    int slot_size;
};

TEST_F(CdromTest, ReadNDeliversImageSectorsOnTime) {
    const std::vector<uint8_t> iso = read_file(fixture("mk.iso"));
    const std::vector<uint8_t> raw = read_file(fixture("mk.bin"));
    ASSERT_GT(iso.size(), 40u * 2048);
    const ReadCase cases[] = {
        {"mk.cue", 0x00, false, 2048}, {"mk.cue", 0x80, true, 2048},  {"mk.cue", 0xA0, true, 2340},
        {"mk.cue", 0x20, false, 2340}, {"mk.iso", 0xA0, true, 2060}, {"mk.iso", 0x00, false, 2048},
    };
    // Sectors 16 to 27 are read. The size check above keeps the iterators into the .iso data in
    // range, and a first sector below 75 lets the Setloc below put it straight into the frame
    // digit.
    const int kFirst = 16, kCount = 12;
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " mode " + std::to_string(c.mode) + (c.dma ? " dma" : " port"));
        SetUp();
        mount(kDisc, c.image);
        init_drive();
        command(0x0E, {c.mode});
        command(0x02, {0x00, 0x02, bcd(kFirst)});
        const uint64_t t0 = psx_cycle_count;
        // 0x22 is motor on plus reading.
        ASSERT_EQ(command(0x06).bytes, (std::vector<uint8_t>{0x22}));
        const uint64_t period = (c.mode & 0x80) ? kP2 : kP1;
        for (int k = 0; k < kCount; ++k) {
            Irq r;
            // The interrupt is not acknowledged yet: the sector's data is fetched first, as a
            // guest's handler would do.
            r.cycle = run_until_irq(4 * kP1);
            r.n = peek().n;
            ASSERT_EQ(r.n, 1) << "sector " << k;
            // The first sector takes two periods and each later one a single period. At double
            // speed, sector 0 is raised at t0 + 2 * 225,792 + 5,000 = 456,584 and sector 3 at t0 +
            // 1,133,960.
            EXPECT_EQ(r.cycle, t0 + 2 * period + k * period + kPresent) << "sector " << k;
            const int lba = kFirst + k;
            std::vector<uint8_t> want;
            if (c.slot_size == 2048) {
                want.assign(iso.begin() + lba * 2048, iso.begin() + (lba + 1) * 2048);
            } else if (c.slot_size == 2340) {
                // A raw sector is 2,352 bytes; skipping the 12 sync bytes leaves the 2,340 that
                // are delivered.
                want.assign(raw.begin() + lba * 2352 + 12, raw.begin() + lba * 2352 + 2352);
            } else {
                // The .iso has no headers, so the controller has to make one up. LBA 16 is
                // absolute sector 166, which gives the BCD bytes 00 02 16, followed by mode 2 and
                // eight zero subheader bytes.
                const int a = lba + 150;
                want = {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75), 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
                want.insert(want.end(), iso.begin() + lba * 2048, iso.begin() + (lba + 1) * 2048);
            }
            // The count is rounded up to whole words: 2,340 bytes are 585 and 2,060 are 515.
            EXPECT_EQ(cdrom_dma_sector_word_count(), static_cast<uint32_t>((c.slot_size + 3) / 4));
            cdrom_write(kStatus, 0);
            EXPECT_EQ(cdrom_dma_read(), 0u);  // no request yet
            // Bit 7 of the request register opens the data FIFO. Until then DMA reads give 0 and
            // take no bytes from the sector, as the full comparison below confirms.
            cdrom_write(kReg3, 0x80);
            std::vector<uint8_t> got;
            if (c.dma) {
                while (cdrom_dma_ready()) {
                    const uint32_t w = cdrom_dma_read();
                    // DMA words hold the sector's bytes lowest first, so this gives the same byte
                    // order as reading the port.
                    for (int b = 0; b < 4; ++b) got.push_back(static_cast<uint8_t>(w >> (8 * b)));
                }
                EXPECT_EQ(cdrom_dma_read(), 0u);
            } else {
                while (cdrom_read(kStatus) & 0x40) got.push_back(static_cast<uint8_t>(cdrom_read(kParam)));
                EXPECT_EQ(cdrom_read(kParam), 0u);
            }
            EXPECT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want) << "sector " << lba << " differs from the image";
            // The request is dropped before the next sector, whose first DMA read is again
            // expected to return 0.
            cdrom_write(kReg3, 0x00);
            ack();
        }
        EXPECT_EQ(command(0x09).n, 3);
        EXPECT_EQ(wait_irq().n, 2);
    }
}

TEST_F(CdromTest, SpeedDivisorAndHeldBackDataReady) {
    mount(kDisc);
    init_drive();
    cdrom_set_game_speed(2);
    cdrom_notify_game_started();
    command(0x02, {0x00, 0x02, 0x16});
    const uint64_t t0 = psx_cycle_count;
    command(0x06);
    // Two periods halved. An accelerated stream stands still while the guest
    // holds an unacknowledged interrupt, here the 5000 cycles until each
    // response is raised and acknowledged.
    Irq a = wait_irq();
    // The halved periods, 2 * 225,792, add up to one kP1. The first kPresent is the standstill
    // during ReadN's own response and the last is the raise delay, together 461,584 cycles.
    EXPECT_EQ(a.cycle, t0 + kPresent + kP1 + kPresent);
    EXPECT_EQ(wait_irq().cycle, a.cycle + kPresent + kP2);
    // Unacknowledged: the next sector is held back and the one after that
    // counts a lost interrupt (the stream waits at most one real period).
    ASSERT_NE(run_until_irq(kP1), 0u);
    // Four real periods are eight halved ones, enough for one sector to be held back and for later
    // ones to be lost.
    advance(4 * kP1);
    CdromDebugSnapshot s{};
    cdrom_debug_snapshot(&s);
    EXPECT_GE(s.int1_pended, 1u);
    EXPECT_GE(s.int1_lost, 1u);
    EXPECT_EQ(s.pending_dataready, 1);
    // ReadN again at the same place keeps the stream.
    ack();
    send(0x06);
    // No time is booked after the send: the flag can be read at once, while its interrupt comes
    // later.
    EXPECT_EQ(peek().n, 3);
    cdrom_set_game_speed(1);
}

// ---- Positions ----------------------------------------------------------------------------

TEST_F(CdromTest, SetlocSeekAndPositionQueries) {
    const std::vector<uint8_t> raw = read_file(fixture("mk.bin"));
    mount(kDisc);
    init_drive();
    command(0x02, {0x00, 0x02, 0x20});  // LBA 20, far from the start position
    const uint64_t t0 = psx_cycle_count;
    // 0x42 is motor on plus seeking; the INT2 below shows 0x22.
    ASSERT_EQ(command(0x15).bytes, (std::vector<uint8_t>{0x42}));
    Irq done = wait_irq();
    EXPECT_EQ(done.n, 2);
    EXPECT_EQ(done.bytes, (std::vector<uint8_t>{0x22}));
    // The far seek takes four single-speed sector periods, 4 * 451,584.
    EXPECT_EQ(done.cycle - t0, 1806336 + kPresent);
    // GetlocP gives track, index, the position within the track and the absolute position. LBA 20
    // is 00:00:20 in track 1 and 00:02:20 on the disc.
    EXPECT_EQ(command(0x11).bytes, (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x00, 0x20, 0x00, 0x02, 0x20}));
    // No sector has been read since the seek, so GetlocL reports the target, mode 2 and zeros for
    // the subheader.
    EXPECT_EQ(command(0x10).bytes, (std::vector<uint8_t>{0x00, 0x02, 0x20, 0x02, 0, 0, 0, 0}));
    // A near seek is due 2048 cycles later; its INT2 waits for the
    // acknowledge of the first response.
    command(0x02, {0x00, 0x02, 0x21});
    send(0x16);
    CdromDebugSnapshot ds{};
    EXPECT_EQ(cdrom_debug_snapshot(&ds)->pending_in, 2048);
    const uint64_t t1 = psx_cycle_count;
    wait_irq();
    // The seek is over after 2,048 cycles, but the first response holds the flag until 5,000. The
    // INT2 can only follow that acknowledge, so it is raised at 10,000.
    EXPECT_EQ(wait_irq().cycle - t1, 2 * kPresent);
    // After a sector was read, GetlocL reports its header and subheader.
    command(0x06);
    ASSERT_EQ(wait_irq().n, 1);
    // The seek left the drive at LBA 21. In a raw sector, byte 15 is the mode and bytes 16 to 19
    // are the first copy of the subheader.
    const uint8_t* h = &raw[21 * 2352];
    EXPECT_EQ(command(0x10).bytes, (std::vector<uint8_t>{0x00, 0x02, 0x21, h[15], h[16], h[17], h[18], h[19]}));
    EXPECT_EQ(command(0x11).bytes[4], 0x22);  // the read position moved on
    // Pause while reading at single speed.
    const int lba = 22;
    const uint64_t t2 = psx_cycle_count;
    command(0x09);
    // The pause time depends on the read position, which is one past the delivered sector 21. The
    // division truncates: 22 * 42,596 / 4,500 = 208, so the wait is (208 + 1,124,584) * 2 + 5,000
    // = 2,254,584 cycles.
    EXPECT_EQ(wait_irq().cycle - t2, (uint64_t)(lba * 42596 / 4500 + 1124584) * 2 + kPresent);
}

TEST_F(CdromTest, TrackQueriesOnADiscWithAudio) {
    const uint64_t data_sectors = fs::file_size(fixture("mk.iso")) / 2048;
    const uint64_t total = fs::file_size(fixture("mk.bin")) / 2352;
    mount(kDisc);
    // GetTD answers with the status, minutes and seconds in BCD; the frames are cut off, not
    // rounded.
    auto msf = [](uint64_t lba) {
        const uint64_t a = lba + 150;
        return std::vector<uint8_t>{0x02, bcd(static_cast<int>(a / 4500)), bcd(static_cast<int>((a / 75) % 60))};
    };
    EXPECT_EQ(command(0x13).bytes, (std::vector<uint8_t>{0x02, 0x01, 0x02}));
    // The reported start is index 1 of the audio track, 150 sectors after the data ends.
    EXPECT_EQ(command(0x14, {0x02}).bytes, msf(data_sectors + 150));  // after the 2 s pregap
    EXPECT_EQ(command(0x14, {0x01}).bytes, msf(0));
    EXPECT_EQ(command(0x14, {0xAA}).bytes, msf(total));
    // Without a parameter GetTD gives the end of the disc, the same answer as for 0xAA.
    EXPECT_EQ(command(0x14, {}).bytes, msf(total));
    EXPECT_EQ(cdrom_mounted_track_count(), 2);
    EXPECT_EQ(static_cast<uint64_t>(cdrom_mounted_sector_count()), total);
}

// ---- Lid and roster ---------------------------------------------------------------------------

TEST_F(CdromTest, DiscSwapThroughTheRoster) {
    const std::string a = fixture("mk.cue"), b = fixture("mk.iso");
    std::vector<const char*> paths = {a.c_str(), b.c_str()};
    cdrom_disc_roster_set(paths.data(), 2, 1);
    mount(kDisc);
    // Discs are numbered from 1, so both 0 and 3 fall outside this list of two. Both are refused
    // and leave the lid shut.
    EXPECT_EQ(cdrom_disc_select(0), 0);
    EXPECT_EQ(cdrom_disc_select(3), 0);
    EXPECT_EQ(cdrom_has_disc(), 1);  // nothing opened the lid

    const uint64_t t0 = psx_cycle_count;
    ASSERT_EQ(cdrom_disc_select(2), 1);
    EXPECT_EQ(cdrom_disc_selected(), 2);
    Irq lid = wait_irq();
    EXPECT_EQ(lid.n, 5);
    EXPECT_EQ(lid.bytes, (std::vector<uint8_t>{0x11, 0x08}));
    EXPECT_EQ(lid.cycle, t0 + kPresent);
    EXPECT_EQ(cdrom_has_disc(), 0);
    EXPECT_EQ(command(0x01).bytes, (std::vector<uint8_t>{0x11}));
    EXPECT_EQ(command(0x06).n, 5);

    // Runs to the last cycle before the lid closes. The cycles already spent on the interrupts and
    // commands above are taken off, since the lid time counts from the selection at t0.
    advance(t0 + CDROM_LID_CYCLE - 1 - psx_cycle_count);
    EXPECT_EQ(cdrom_has_disc(), 0);
    advance(1);
    EXPECT_EQ(cdrom_has_disc(), 1);
    // The first Getstat after the lid has closed still reports bit 0x10 and clears it; the second
    // one reads a normal drive.
    EXPECT_EQ(command(0x01).bytes, (std::vector<uint8_t>{0x12}));
    EXPECT_EQ(command(0x01).bytes, (std::vector<uint8_t>{0x02}));
    EXPECT_EQ(command(0x13).bytes, (std::vector<uint8_t>{0x02, 0x01, 0x01}));  // disc 2: data only

    // An unreadable roster entry leaves an empty drive once the lid closes.
    const char* bad[] = {a.c_str(), "/nonexistent/disc.cue"};
    cdrom_disc_roster_set(bad, 2, 1);
    // The selection fails and no disc counts as selected, yet the lid still opens, so its
    // interrupt has to be taken before the drive can be asked again.
    EXPECT_EQ(cdrom_disc_select(2), 0);
    EXPECT_EQ(cdrom_disc_selected(), 0);
    wait_irq();
    advance(CDROM_LID_CYCLE);
    EXPECT_EQ(command(0x01).bytes, (std::vector<uint8_t>{0x10}));
}

TEST_F(CdromTest, RosterLimitsAndLidInterruptBehindAPostedOne) {
    std::vector<std::string> names;
    std::vector<const char*> paths;
    for (int i = 0; i < 10; ++i) names.push_back("disc" + std::to_string(i) + ".cue");
    // The pointers are taken once names has stopped growing. An earlier push_back could move the
    // strings and leave the pointers dangling.
    for (auto& n : names) paths.push_back(n.c_str());
    const std::string longp(1100, 'x');
    paths[1] = longp.c_str();  // skipped: too long
    paths[2] = nullptr;        // skipped
    cdrom_disc_roster_set(paths.data(), 10, 9);
    // The first eight entries are considered. Two of them are skipped, leaving discs 0, 3, 4, 5, 6
    // and 7, so number 2 is disc3.cue and number 7 does not exist.
    EXPECT_EQ(cdrom_disc_roster_count(), 6);
    EXPECT_EQ(cdrom_disc_selected(), 0);
    EXPECT_STREQ(cdrom_disc_roster_path(2), "disc3.cue");
    EXPECT_EQ(cdrom_disc_roster_path(7), nullptr);

    mount(kDisc);
    send(0x01);
    ASSERT_NE(run_until_irq(100000), 0u);
    debug_force_cd_reinsert();  // INT3 still posted: the lid interrupt waits
    EXPECT_EQ(peek().bytes, (std::vector<uint8_t>{0x02}));
    const uint64_t t = psx_cycle_count;
    ack();
    Irq lid = wait_irq();
    EXPECT_EQ(lid.n, 5);
    // As with a queued command, the raise delay of the lid interrupt starts at the acknowledge.
    EXPECT_EQ(lid.cycle, t + kPresent);
}

// ---- Snapshot -----------------------------------------------------------------------------------

// A script of port activity during a read stream: records each interrupt
// (relative cycle, number, bytes) and a checksum of each sector's data.
class CdromSnapshotTest : public CdromTest {
public:
    // Returns one line per interrupt, in a form that two runs can compare directly. Cycles are
    // relative to the call, so runs at different guest times still match.
    std::vector<std::string> script(int sectors) {
        std::vector<std::string> log;
        const uint64_t base = psx_cycle_count;
        for (int k = 0; k < sectors; ++k) {
            // The interrupt stays unacknowledged until its data has been drained, so the next one
            // is held off while the checksum is built.
            Irq r = wait_irq_keep(4 * kP1);
            std::string line = std::to_string(r.cycle - base) + ":" + std::to_string(r.n) + ":";
            for (uint8_t b : r.bytes) line += std::to_string(b) + ",";
            cdrom_write(kStatus, 0);
            cdrom_write(kReg3, 0x80);
            // The multiplication makes the sum depend on the order of the words as well as on
            // their values.
            uint32_t sum = 0;
            while (cdrom_dma_ready()) sum = sum * 31 + cdrom_dma_read();
            cdrom_write(kReg3, 0x00);
            line += ":" + std::to_string(sum);
            log.push_back(line);
            ack();
        }
        return log;
    }
    // Like wait_irq(), but leaves the acknowledge to the caller.
    Irq wait_irq_keep(uint64_t limit) {
        const uint64_t c = run_until_irq(limit);
        Irq r = peek();
        r.cycle = c;
        return r;
    }
};

TEST_F(CdromSnapshotTest, RoundTripGivesTheSameLaterInterruptsAndData) {
    EXPECT_EQ(cdrom_snapshot_bytes(), CDROM_SNAPSHOT_BYTES);
    // Snapshot points inside the stream (cycles after the second sector) and
    // the time that passes before the restore.
    const struct {
        // A double-speed period is 225,792 cycles. 3 and 190,000 stop within one, while 226,001 is
        // longer, so that snapshot is taken after a further sector has fallen due.
        uint64_t at, later;
    } points[] = {{77777, 123457}, {3, 9999991}, {190000, 1}, {226001, 31337}};
    for (auto p : points) {
        SCOPED_TRACE(p.at);
        SetUp();
        mount(kDisc);
        init_drive();
        command(0x0E, {0x80});
        command(0x02, {0x00, 0x02, 0x18});
        command(0x06);
        script(2);
        advance(p.at);
        send(0x1A);  // GetID: first response posted, second one scheduled
        advance(3000);
        std::vector<uint8_t> snap(cdrom_snapshot_bytes());
        cdrom_snapshot_write(snap.data());
        // The snapshot covers the controller and not I_STAT, so the test saves that beside it and
        // puts it back after the restore. Otherwise the first wait could miss an interrupt that
        // was already raised, or see a stale one.
        const uint32_t istat = i_stat;  // the interrupt controller's own state
        // The run that simply continues is the reference; the restored run has to repeat its six
        // interrupts exactly.
        const std::vector<std::string> want = script(6);

        advance(p.later);  // restore at another time, over a changed controller
        // The Pause makes the live state differ from the saved one, so the restore has to bring
        // the read stream back.
        command(0x09);
        ASSERT_EQ(cdrom_snapshot_read(snap.data(), static_cast<uint32_t>(snap.size())), 1);
        i_stat = istat;
        EXPECT_EQ(script(6), want);
    }
}

TEST_F(CdromSnapshotTest, LidOpenSurvivesARestore) {
    mount(kDisc);
    debug_force_cd_reinsert();
    wait_irq();
    advance(1000000);
    std::vector<uint8_t> snap(cdrom_snapshot_bytes());
    cdrom_snapshot_write(snap.data());
    mount(kDisc);
    advance(5000000);
    const uint64_t t = psx_cycle_count;
    ASSERT_EQ(cdrom_snapshot_read(snap.data(), static_cast<uint32_t>(snap.size())), 1);
    EXPECT_EQ(cdrom_has_disc(), 0);
    // The lid had been open for over a million cycles when the snapshot was made, but after a
    // restore the full CDROM_LID_CYCLE runs again from the moment of the restore.
    advance(CDROM_LID_CYCLE - 1);
    EXPECT_EQ(cdrom_has_disc(), 0);
    advance(1);
    EXPECT_EQ(cdrom_has_disc(), 1);
    (void)t;
}

TEST_F(CdromSnapshotTest, DamagedRecordsAreRefusedWithoutChange) {
    mount(kDisc);
    init_drive();
    command(0x02, {0x00, 0x02, 0x18});
    send(0x06);
    advance(100);
    std::vector<uint8_t> before(cdrom_snapshot_bytes());
    cdrom_snapshot_write(before.data());
    // Overwrites four bytes, lowest first, at a byte offset that need not be aligned. Going
    // through uint32_t gives negative values their two's complement bytes.
    auto put32 = [](std::vector<uint8_t>& b, size_t off, int32_t v) {
        for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
    };
    // The offsets are fixed positions in the snapshot record and must follow a change of its
    // layout. The FIFOs hold 16 bytes, so 17 is the first count too many. The posted ReadN answer
    // is a single byte, so a read position of 2 lies past its end.
    struct {
        const char* name;
        size_t off;
        int32_t value;
    } cases[] = {
        {"param_count 17", 37, 17},      {"param_count -1", 37, -1},     {"response_count 17", 61, 17},
        {"response_count -5", 61, -5},   {"response_read > count", 57, 2}, {"response_read -1", 57, -1},
        {"queued count 17", 4925, 17},   {"queued count -2", 4925, -2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = before;
        put32(bad, c.off, c.value);
        EXPECT_EQ(cdrom_snapshot_read(bad.data(), static_cast<uint32_t>(bad.size())), 0);
        std::vector<uint8_t> after(cdrom_snapshot_bytes());
        cdrom_snapshot_write(after.data());
        // Saving again and comparing the whole record shows that a refused load has not changed
        // part of the state before it failed.
        EXPECT_TRUE(after == before);
    }
    std::vector<uint8_t> longer = before;
    longer.push_back(0);
    EXPECT_EQ(cdrom_snapshot_read(longer.data(), static_cast<uint32_t>(longer.size())), 0);
    // The size has to match exactly: one byte too many is refused like one too few.
    EXPECT_EQ(cdrom_snapshot_read(before.data(), static_cast<uint32_t>(before.size() - 1)), 0);
    EXPECT_EQ(cdrom_snapshot_read(nullptr, CDROM_SNAPSHOT_BYTES), 0);
    // Out-of-range slot size and position are clamped, not refused.
    std::vector<uint8_t> clamp = before;
    put32(clamp, 2413, 99999);
    put32(clamp, 2405, 5000);
    put32(clamp, 4761, 70000);
    EXPECT_EQ(cdrom_snapshot_read(clamp.data(), static_cast<uint32_t>(clamp.size())), 1);
    // 512 words are 2,048 bytes: the count comes from a corrected slot size, not from the 99,999
    // in the record.
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
    uint8_t buf[16];
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 16, buf, nullptr), 0u);
}

// ---- Diagnostics ---------------------------------------------------------------------------------

TEST_F(CdromTest, TimingStatisticsAndBursts) {
    // Bursts survive resets: start far enough from the newest one.
    CdromBurst newest{};
    // A frame is 564,480 cycles. Advancing by the newest burst's last frame plus 31 clears the gap
    // that separates bursts, whatever the frame counter shows now.
    if (cdrom_get_bursts(&newest, 1) == 1) advance((newest.last_frame + 31ull) * 564480);
    // The total is not reset between tests, so the check below looks at the increase.
    const uint32_t bursts_before = cdrom_get_burst_total();
    mount(kDisc);
    init_drive();
    cdrom_timing_reset();
    command(0x02, {0x00, 0x02, 0x16});
    command(0x06);
    // Takes sectors 16, 17 and 18; the last of them is the one the debug copy reports further
    // down.
    for (int k = 0; k < 3; ++k) wait_irq();
    char buf[2048];
    const int n = cdrom_timing_stats_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    const std::string j(buf, static_cast<size_t>(n));
    EXPECT_NE(j.find("\"stream_starts\":1,\"records\":3,\"dropped\":0,\"data_sectors\":3,\"schedule_exact\":3"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("\"irq_armed\":3,\"arm_delay_avg\":0"), std::string::npos) << j;
    EXPECT_NE(j.find("\"intc_exposed\":3,\"exposure_delay_avg\":5000"), std::string::npos) << j;
    EXPECT_EQ(cdrom_timing_stats_json(nullptr, 10), 0);
    CdromBurst bursts[200];
    EXPECT_EQ(cdrom_get_burst_total(), bursts_before + 1);
    // At most 128 bursts are handed out, although the array has room for 200. Entry 0 is the
    // newest.
    EXPECT_LE(cdrom_get_bursts(bursts, 200), 128);
    EXPECT_EQ(bursts[0].sectors, 3u);
    EXPECT_EQ(cdrom_load_in_progress(), 1);
    command(0x09);
    wait_irq();
    // The load counts as over after 31 frames without a read.
    advance(31ull * 564480);
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    uint8_t last[16];
    CdromLastSectorInfo info{};
    // The copy stops at the end of the 2,048 bytes: from offset 2,040 just 8 of the 16 requested
    // are left, and from 2,048 none.
    EXPECT_EQ(cdrom_debug_copy_last_sector(2040, 16, last, &info), 8u);
    EXPECT_EQ(info.last_sector_lba, 18);
    EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 16, last, nullptr), 0u);
    const int w = cdrom_warm_route_stats_json(buf, sizeof buf);
    // Thirty characters end inside the third key, so the check covers the first two values and no
    // more.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(w)).substr(0, 30), "\"configured\":0,\"enabled\":0,\"ar");
}

// Instant reads pace sectors at 564,480 / rate cycles (at least 500); the
// stream stands still while each interrupt waits to be raised and taken.
TEST_F(CdromTest, InstantReadsFollowTheRate) {
    // 564,480 / 32 = 17,640. At 4,096 the division gives 137, which is raised to the minimum of
    // 500; 5,000 is first capped to 4,096 and ends up the same.
    const struct {
        int rate;
        uint64_t period;
    } cases[] = {{32, 17640}, {4096, 500}, {5000, 500}, {1, 564480}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        SetUp();
        mount(kDisc);
        init_drive();
        cdrom_set_instant_rate(c.rate);
        EXPECT_EQ(cdrom_get_instant_rate(), c.rate > 4096 ? 4096 : c.rate);
        // A speed of 0 selects instant reads, which then follow the rate set above.
        cdrom_set_game_speed(0);
        cdrom_notify_game_started();
        command(0x02, {0x00, 0x02, 0x16});
        command(0x06);
        Irq prev = wait_irq();
        ASSERT_EQ(prev.n, 1);
        for (int k = 0; k < 3; ++k) {
            Irq next = wait_irq();
            ASSERT_EQ(next.n, 1);
            // Measured from raise to raise: the stream moves for one period and stands still for
            // the 5,000 cycles until the interrupt is raised and acknowledged.
            EXPECT_EQ(next.cycle - prev.cycle, c.period + kPresent) << "sector " << k;
            prev = next;
        }
        command(0x09);
        wait_irq();
        cdrom_set_game_speed(1);
        cdrom_notify_game_started();
    }
    cdrom_set_instant_rate(32);
}

// After a state load the boost brings a far second response in to 4,096
// cycles and the scheduler's deadline with it: it arrives with no port
// access in between.
TEST_F(CdromTest, PostLoadBoostBringsAFarResponseIn) {
    mount(kDisc);
    init_drive();
    ASSERT_EQ(command(0x1E).n, 3);  // ReadTOC: its second response is 30,000,000 cycles away
    const uint64_t t = psx_cycle_count;
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
    const uint64_t c = run_until_irq(40000000);
    ASSERT_NE(c, 0u);
    // The response falls due within 4,096 cycles and its raise takes 5,000 more, so it arrives
    // after at most 9,096 instead of 30,000,000.
    EXPECT_LE(c - t, 4096u + kPresent);
    Irq r = peek();
    EXPECT_EQ(r.n, 2);
    ack();
    // Acknowledging the response ends the wait, while the boost itself goes on until its 180
    // VBlanks are counted down.
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
    for (int i = 0; i < 180; ++i) cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
    // One call more than needed: the counter stays at 0 and does not go negative.
    cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);

    // Without the boost the same response takes its full time.
    ASSERT_EQ(command(0x1E).n, 3);
    const uint64_t t2 = psx_cycle_count;
    const uint64_t c2 = run_until_irq(40000000);
    // Exact at the lower bound: the response is due 30,000,000 cycles after the command, and its
    // raise delay makes up for the 5,000 that passed before t2 was taken.
    EXPECT_GE(c2 - t2, 30000000u);
    ack();
}

TEST_F(CdromTest, WarmRouteMatching) {
    mount(kDisc);
    const int32_t lbas[] = {1200, 1300};
    // A Setloc to LBA 1000 arms the route, and 1200 and then 1300 are the targets expected after
    // it; 64 is its rate.
    cdrom_register_warm_route(1000, lbas, 2, 64);
    cdrom_register_warm_route(-1, lbas, 2, 64);  // ignored
    // One entry more than a route may hold. Neither this registration nor the one with the
    // negative LBA counts, so the statistics show one route.
    int32_t many[65] = {};
    cdrom_register_warm_route(5, many, 65, 64);  // ignored
    // Sends the LBA as minute, second and frame: 1000 is absolute sector 1150, or 00:15:25.
    auto setloc = [&](int lba) {
        const int a = lba + 150;
        command(0x02, {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)});
    };
    char buf[512];
    auto stats = [&]() { return std::string(buf, static_cast<size_t>(cdrom_warm_route_stats_json(buf, sizeof buf))); };
    setloc(1000);
    EXPECT_NE(stats().find("\"armed\":1,\"active\":0,\"routes\":1"), std::string::npos);
    setloc(1200);
    EXPECT_NE(stats().find("\"active\":1,\"routes\":1,\"active_route\":0,\"arm_lba\":1000,\"route_entries\":2,"
                           "\"next_entry\":1,\"rate\":64,\"matches\":1"),
              std::string::npos)
        << stats();
    setloc(1300);
    // Repeating the last target is no mismatch and does not move the route on, so next_entry stays
    // at 2.
    setloc(1300);
    EXPECT_NE(stats().find("\"next_entry\":2"), std::string::npos);
    // A target outside the route drops it: it is neither armed nor active any more, and the
    // mismatch is counted.
    setloc(1400);
    EXPECT_NE(stats().find("\"armed\":0,\"active\":0,\"routes\":1,\"active_route\":-1"), std::string::npos);
    EXPECT_NE(stats().find("\"mismatches\":1"), std::string::npos);
}

// ---- A guest program reading by port and by DMA ----------------------------------------------

// Executes the instructions the read program uses, with branch delay slots,
// 4 cycles each; every access goes through the bus front ends. Stores to
// the interrupt log record the cycle.
struct MiniMips {
    uint32_t r[32] = {};
    std::vector<uint64_t> log_cycles;
    // Runs until a BREAK instruction and returns the number of steps. An instruction the
    // interpreter does not know, or a program that does not stop, throws and so fails the test.
    uint64_t run(uint32_t pc) {
        // Two program counters model the delay slot: a branch changes npc alone, so the
        // instruction at pc still runs before the target.
        uint32_t npc = pc + 4;
        for (uint64_t steps = 1; steps < 20000000; ++steps) {
            const uint32_t insn = psx_read_word(pc);
            const uint32_t cur = pc;
            pc = npc;
            npc += 4;
            // Time is booked before the instruction acts, so a port access sees the devices after
            // these four cycles.
            psx_book_cycles(4);
            const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
            const uint32_t imm = insn & 0xFFFF, simm = uint32_t(int32_t(int16_t(imm)));
            const uint32_t target = (cur & 0xF0000000u) | ((insn & 0x03FFFFFFu) << 2);
            switch (op) {
            case 0x00:
                switch (insn & 0x3F) {
                case 0x00: r[rd] = r[rt] << ((insn >> 6) & 31); break;
                case 0x02: r[rd] = r[rt] >> ((insn >> 6) & 31); break;
                case 0x08: npc = r[rs]; break;
                case 0x0D: return steps;
                case 0x24: r[rd] = r[rs] & r[rt]; break;
                case 0x25: r[rd] = r[rs] | r[rt]; break;
                default: throw std::runtime_error("unexpected SPECIAL");
                }
                break;
            case 0x02: npc = target; break;
            // The return address skips the jump and its delay slot.
            case 0x03: r[31] = cur + 8; npc = target; break;
            // pc already points at the delay slot here, which is the address that branch offsets
            // count from.
            case 0x04: if (r[rs] == r[rt]) npc = pc + (simm << 2); break;
            case 0x05: if (r[rs] != r[rt]) npc = pc + (simm << 2); break;
            case 0x09: r[rt] = r[rs] + simm; break;
            case 0x0C: r[rt] = r[rs] & imm; break;
            case 0x0D: r[rt] = r[rs] | imm; break;
            case 0x0F: r[rt] = imm << 16; break;
            case 0x23: r[rt] = psx_read_word(r[rs] + simm); break;
            case 0x24: r[rt] = psx_read_byte(r[rs] + simm) & 0xFFu; break;
            case 0x28:
                // The mask removes the segment bits, so cached and uncached addresses of the log
                // at 0x30000 both count. The entry in log_cycles goes with the byte the guest
                // stores there.
                if (((r[rs] + simm) & 0x1FFF0000u) == 0x00030000u) log_cycles.push_back(psx_cycle_count);
                psx_write_byte(r[rs] + simm, r[rt] & 0xFFu);
                break;
            case 0x2B: psx_write_word(r[rs] + simm, r[rt]); break;
            default: throw std::runtime_error("unexpected opcode");
            }
            // Register 0 reads as zero, whatever the instruction has just written to it.
            r[0] = 0;
        }
        throw std::runtime_error("guest did not stop");
    }
};

TEST_F(CdromTest, GuestProgramReadsSectorsByPortAndDma) {
    std::vector<uint8_t> prog = read_file(READ_GUEST_BIN);
    ASSERT_GT(prog.size(), 64u);
    std::memset(g_psx_ram, 0, g_psx_ram_size);
    // RAM offset 0x10000 is the guest address 0x80010000 at which the run starts. RAM is cleared
    // first, so nothing left from another test can pass for the program's output.
    std::memcpy(g_psx_ram + 0x10000, prog.data(), prog.size());
    memory_set_sr_ptr(nullptr);
    dma_init();
    timers_init();
    mount(kDisc);

    MiniMips m;
    m.run(0x80010000u);

    // Interrupt order: Init 3 2, Setmode 3, Setloc 3, ReadN 3, 32 × INT1,
    // Pause 3 2, Setmode 3, Setloc 3, ReadN 3, 32 × INT1, Pause 3 2.
    std::vector<uint8_t> want_log = {3, 2, 3, 3, 3};
    want_log.insert(want_log.end(), 32, 1);
    for (uint8_t v : {3, 2, 3, 3, 3}) want_log.push_back(v);
    want_log.insert(want_log.end(), 32, 1);
    want_log.push_back(3);
    want_log.push_back(2);
    ASSERT_EQ(std::vector<uint8_t>(g_psx_ram + 0x30000, g_psx_ram + 0x30000 + want_log.size()), want_log);
    // The guest stores one byte per interrupt, so the cycles line up with the log by index; there
    // are 5 + 32 + 5 + 32 + 2 = 76 of each.
    ASSERT_EQ(m.log_cycles.size(), want_log.size());

    // Double speed: the first sector two periods after ReadN, then one per
    // period (the guest notices each within its polling loop).
    for (size_t stream : {size_t(4), size_t(4 + 32 + 5)}) {
        // Allows 64 cycles, or 16 guest instructions, either way for the polling loop. Adding on
        // both sides avoids an unsigned subtraction that could wrap.
        const auto near = [](uint64_t got, uint64_t want) { return got + 64 >= want && got <= want + 64; };
        // Both interrupts carry the same raise delay, so it cancels out and two bare periods
        // remain.
        EXPECT_TRUE(near(m.log_cycles[stream + 1] - m.log_cycles[stream], 2 * kP2));
        for (size_t k = 2; k <= 32; ++k)
            EXPECT_TRUE(near(m.log_cycles[stream + k] - m.log_cycles[stream + k - 1], kP2)) << "sector " << k;
    }

    const std::vector<uint8_t> iso = read_file(fixture("mk.iso"));
    const std::vector<uint8_t> raw = read_file(fixture("mk.bin"));
    // The port stream is sectors 16 to 47. Their 32 * 2,048 bytes fill 0x20000 up to 0x30000,
    // where the interrupt log begins.
    EXPECT_TRUE(std::equal(iso.begin() + 16 * 2048, iso.begin() + 48 * 2048, g_psx_ram + 0x20000))
        << "port data differs from the image";
    for (int k = 0; k < 32; ++k) {
        // The DMA stream starts at sector 20 and packs 2,340 bytes per sector, without sync, one
        // after the other from 0x40000.
        const int lba = 20 + k;
        EXPECT_TRUE(std::equal(raw.begin() + lba * 2352 + 12, raw.begin() + lba * 2352 + 2352,
                               g_psx_ram + 0x40000 + k * 2340))
            << "DMA sector " << lba << " differs from the image";
    }
}

}  // namespace
