/*
 * Checks how memory start-up handles BIOS images and RAM size, and how guest terminal output is
 * split into lines. Small image files are written to the build directory and passed to
 * memory_init, whose effects are read back through the bus. The terminal test feeds characters
 * singly and compares what reaches stderr with what the ring still holds.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "runtime/guest_tty.h"
#include "machine/memory.h"
#include "machine/psx_ram_geometry.h"

namespace {

std::string write_file(const char *name, const std::vector<uint8_t> &bytes) {
    std::string path = std::string(KV_BINARY_DIR) + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    // An empty vector may have a null data(), so the write is skipped and the file is left empty.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

TEST(BusBiosDeathTest, ShortAndMissingFilesStopWithTheirMessages) {
    const std::string shortp = write_file("core_bus_short_bios.bin", std::vector<uint8_t>(524287, 0));
    // memory_init ends the process here, so EXPECT_EXIT runs it in a child and matches the child's
    // stderr.
    EXPECT_EXIT(memory_init(shortp.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file .*core_bus_short_bios.bin is 524287 bytes \\(expected 524288\\)\n");
    const std::string missing = std::string(KV_BINARY_DIR) + "/core_bus_no_such_bios.bin";
    EXPECT_EXIT(memory_init(missing.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: .*core_bus_no_such_bios.bin\n");
}

TEST(BusBios, LongFileLoadsItsFirstHalfAndChecksumsIt) {
    std::vector<uint8_t> img(1024 * 1024, 0);
    img[4] = 0x01;
    img[524288 + 8] = 0x77;  // beyond the ROM: ignored
    const std::string p = write_file("core_bus_long_bios.bin", img);
    memory_init(p.c_str());
    // The only set byte in the first 524288 is the 0x01 at offset 4; a result of exactly 1 shows
    // the later 0x77 was left out.
    EXPECT_EQ(memory_get_bios_checksum(), 1u);
    EXPECT_EQ(psx_read_word(0xBFC00004), 1u);
    const std::string z = write_file("core_bus_zero_bios.bin", std::vector<uint8_t>(524288, 0));
    memory_init(z.c_str());
    EXPECT_EQ(memory_get_bios_checksum(), 0u);
}

TEST(BusBios, RamSizeRequestWaitsForTheNextInit) {
    bus_reset(false);
    psx_mod_set_main_ram_8mb(1);
    // The request alone changes nothing: size and mask move together at memory_init. Dropping the
    // request needs another init too, which also leaves 2 MiB for later tests.
    EXPECT_EQ(psx_ram_8mb_active(), 0);
    EXPECT_EQ(memory_get_ram_bytes(), 0x200000u);
    memory_init(bus_test_rom_path().c_str());
    EXPECT_EQ(psx_ram_8mb_active(), 1);
    EXPECT_EQ(g_psx_ram_mask, 0x7FFFFFu);
    psx_ram_reset_size_request();
    memory_init(bus_test_rom_path().c_str());
    EXPECT_EQ(memory_get_ram_bytes(), 0x200000u);
}

TEST(BusTty, LinesAreCutAt256AndTheRingKeepsEveryByte) {
    psx_guest_tty_reset();
    testing::internal::CaptureStderr();
    for (int k = 0; k < 300; ++k) psx_guest_tty_putchar('a' + k % 26);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "tty: " + [] {
        std::string s;
        for (int k = 0; k < 256; ++k) s += static_cast<char>('a' + k % 26);
        return s;
    }() + "\n");
    testing::internal::CaptureStderr();
    psx_guest_tty_putchar('\r');
    psx_guest_tty_putchar('\n');
    psx_guest_tty_putchar('\n');
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.substr(0, 5), "tty: ");
    // The carriage return prints nothing itself, yet the ring counts it: 300 letters + 3 control
    // characters = 303.
    EXPECT_EQ(err.size(), 5u + 44u + 1u + 6u);  // the 44 waiting characters, then an empty line
    uint64_t total = 0;
    char buf[8];
    EXPECT_EQ(psx_guest_tty_snapshot(buf, sizeof buf, &total), 8u);
    EXPECT_EQ(total, 303u);
    EXPECT_EQ(buf[7], '\n');
    psx_guest_tty_reset();
    testing::internal::CaptureStderr();
    psx_guest_tty_putchar('x');
    psx_guest_tty_putchar('y');
    psx_guest_tty_putchar('z');
    testing::internal::GetCapturedStderr();
    // With a null buffer the call still reports how many bytes it could deliver.
    EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 10, nullptr), 3u);
    EXPECT_EQ(psx_guest_tty_snapshot(buf, 10, nullptr), 3u);
    EXPECT_EQ(std::string(buf, 3), "xyz");
}

}  // namespace
