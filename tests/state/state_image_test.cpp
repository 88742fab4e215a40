// The machine-state image in the test process: a raw image loaded and
// written again is byte-identical; faulty images derived with Python from a
// real compressed one are accepted or refused as the checker and the loader
// say, refusals leaving RAM, VRAM and SPU RAM alone; a decompression bomb is
// refused in bounded memory; killed saves never lose the slot.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine/crc32.h"
#include "state/boot_state.h"
#include "tests/support/machine_boot.h"
#include "tests/support/read_file.h"
#include "tests/support/writer_temps.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBios = 0x1234ABCDu, kEntry = 0x80010000u;

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

uint32_t machine_digest()
{
    uint32_t c = crc32_compute(memory_get_ram_ptr(), memory_get_ram_bytes());
    c ^= crc32_compute(reinterpret_cast<const uint8_t *>(gpu_get_vram()), 1024 * 512 * 2) * 3u;
    c ^= crc32_compute(spu_get_ram(), spu_get_ram_bytes()) * 5u;
    return c;
}

std::vector<uint8_t> raw_image(CPUState &cpu)
{
    uint8_t *data = nullptr;
    size_t len = 0;
    EXPECT_EQ(boot_state_save_buffer_raw(&cpu, kBios, kEntry, &data, &len), 1);
    std::vector<uint8_t> v(data, data + len);
    std::free(data);
    return v;
}

class StateImage : public testing::Test {
protected:
    CPUState cpu{};
    fs::path dir;

    void SetUp() override
    {
        machine_boot(cpu);
        machine_fill(7);
        // (r0 is wired to zero: an image holding anything else is refused)
        for (int i = 1; i < 32; ++i)
            cpu.gpr[i] = 0x1000u * i + 3;
        cpu.pc = 0x80010040u;
        cpu.gte_data[30] = 0x0000F000u;
        cpu.ld_countdown[5] = 2;
        cpu.ld_current = 5;
        dir = fs::path(KV_BINARY_DIR) / ("state_image_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
        psx_ram_reset_size_request();
    }
};

TEST_F(StateImage, RawImageLoadedAndWrittenAgainIsByteIdentical)
{
    const std::vector<uint8_t> a = raw_image(cpu);
    ASSERT_GT(a.size(), 3u << 20);
    BootStateHeader h;
    std::memcpy(&h, a.data(), sizeof h);
    EXPECT_EQ(h.magic, 0x50535842u);
    EXPECT_EQ(h.version, 9u);
    EXPECT_EQ(h.section_count, 19u);

    CPUState before = cpu;
    before.gte_data[31] = 16;  // LZCR is stored as recomputed from LZCS 0x0000F000
    machine_fill(99);
    CPUState other{};
    other.ld_pending_reg = other.ld_last = PSX_LD_NONE;
    ASSERT_EQ(boot_state_load_buffer(a.data(), a.size(), kBios, kEntry, &other), 1);
    EXPECT_EQ(std::memcmp(other.gpr, before.gpr, 131 * 4), 0);
    EXPECT_EQ(other.ld_current, 5);
    EXPECT_EQ(other.ld_countdown[5], 2);
    EXPECT_EQ(g_boot_state_cpu_timing_restored, 1);
    g_boot_state_cpu_timing_restored = 0;
    cpu = other;
    const std::vector<uint8_t> b = raw_image(cpu);
    EXPECT_TRUE(a == b) << "sizes " << a.size() << " / " << b.size();
}

// The faulty images, each with what loading it must do.
TEST_F(StateImage, DerivedImagesAreCheckedAndLoadedAsTheirFaultSays)
{
    const fs::path slot = dir / "slot.pst";
    ASSERT_EQ(boot_state_save(&cpu, kBios, kEntry, slot.c_str()), 1);
    ASSERT_TRUE(writer_temps(dir).empty());
    const std::string cmd = std::string(KV_PYTHON) + " " + KV_DERIVE_IMAGES + " " + slot.string() + " " +
                            (dir / "derived").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    struct Case {
        const char *name;
        uint32_t bios;
        int loads;
        const char *reasons;  // the checker's, "" when it accepts
    };
    const std::string want_magic = "magic=12345678(want 50535842),bios=1234ABCD(want 0BADF00D)";
    const Case cases[] = {
        {"magic", 0x0BADF00Du, 0, want_magic.c_str()},
        {"v7_no18", kBios, 1, ""},
        {"v8_no18", kBios, 1, ""},
        {"v9_no18", kBios, 0, ""},
        {"no16", kBios, 1, ""},
        {"no19", kBios, 1, ""},
        {"no20", kBios, 1, ""},
        {"no21", kBios, 1, ""},
        {"two18", kBios, 0, ""},
        {"id40", kBios, 1, ""},
        {"count0", kBios, 0, ""},
        {"count257", kBios, 0, ""},
        {"truncated", kBios, 0, ""},
        {"inflate_len", kBios, 0, ""},
        {"reg32", kBios, 1, ""},
        {"reg33", kBios, 0, ""},
        {"reg255", kBios, 0, ""},
        {"clock_max", kBios, 0, ""},
        {"clock_2_56", kBios, 0, ""},
        {"muldiv_far", kBios, 0, ""},
        {"gte_far", kBios, 0, ""},
        {"latency_far", kBios, 0, ""},
        {"muldiv_65536", kBios, 1, ""},
        {"r0_set", kBios, 0, ""},
        {"pc_io", kBios, 0, ""},
        {"pc_kseg2", kBios, 0, ""},
        {"sr_all_ones", kBios, 0, ""},
        {"irq_line11", kBios, 0, ""},
        {"imask_line31", kBios, 0, ""},
        {"timer_mode_bit13", kBios, 0, ""},
        {"dma_phase4", kBios, 0, ""},
        // The CD-audio state announcing more frames than it holds.
        {"device_refuses", kBios, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> img = read_file(dir / "derived" / (std::string(c.name) + ".pst"));
        ASSERT_FALSE(img.empty());
        char reasons[256];
        const int compatible = boot_state_check_buffer(img.data(), img.size(), c.bios, kEntry, reasons, sizeof reasons);
        EXPECT_EQ(compatible, c.reasons[0] ? 0 : 1);
        EXPECT_STREQ(reasons, c.reasons);
        machine_fill(1234);
        const uint32_t changed = machine_digest();
        CPUState target = cpu;
        g_boot_state_cpu_timing_restored = 0;
        EXPECT_EQ(boot_state_load_buffer(img.data(), img.size(), c.bios, kEntry, &target), c.loads);
        if (!c.loads) {
            EXPECT_EQ(machine_digest(), changed) << "a refused image changed the machine";
            EXPECT_EQ(boot_state_last_load_applied(), 0);
        } else {
            EXPECT_NE(machine_digest(), changed);
            EXPECT_EQ(le32(memory_get_ram_ptr()), 7u);  // the saved pattern's first word
            EXPECT_EQ(g_boot_state_cpu_timing_restored, std::string(c.name) == "no20" ? 0 : 1);
        }
    }
}

TEST_F(StateImage, RamSizeOnlyDifferenceNamesBothSizes)
{
    const std::vector<uint8_t> small = raw_image(cpu);
    machine_boot(cpu, true);
    char reasons[256];
    EXPECT_EQ(boot_state_check_buffer(small.data(), small.size(), kBios, kEntry, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "main_ram=2MiB(want 8MiB)");
    const std::vector<uint8_t> large = raw_image(cpu);
    machine_boot(cpu, false);
    EXPECT_EQ(boot_state_check_buffer(large.data(), large.size(), kBios, kEntry, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "main_ram=8MiB(want 2MiB)");
    // The layout fingerprint differing in any other way says so, whatever else differs.
    std::vector<uint8_t> other = small;
    other[32] ^= 0x01;
    EXPECT_EQ(boot_state_check_buffer(other.data(), other.size(), 0, 0, reasons, sizeof reasons), 0);
    EXPECT_STREQ(reasons, "enhancement_memory_layout_or_execution_profile");
}

// 256 sections of 64 MiB each once inflated: refused after the first, in a
// child whose peak resident size stays far below what inflating them all
// would take.
TEST_F(StateImage, DecompressionBombIsRefusedInBoundedMemory)
{
    const fs::path slot = dir / "slot.pst";
    ASSERT_EQ(boot_state_save(&cpu, kBios, kEntry, slot.c_str()), 1);
    const std::string cmd = std::string(KV_PYTHON) + " " + KV_DERIVE_IMAGES + " " + slot.string() + " " +
                            (dir / "derived").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<uint8_t> bomb = read_file(dir / "derived" / "bomb.pst");
    ASSERT_LT(bomb.size(), 64u << 20);
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        CPUState c = cpu;
        const int r = boot_state_load_buffer(bomb.data(), bomb.size(), kBios, kEntry, &c);
        _exit(r == 0 ? 0 : 1);
    }
    int st = 0;
    struct rusage ru {};
    ASSERT_EQ(wait4(pid, &st, 0, &ru), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "the bomb loaded";
    EXPECT_LT(ru.ru_maxrss, 512L * 1024) << "peak " << ru.ru_maxrss << " KiB";
}

// Saves over one slot killed at twenty points: the slot always loads, as the
// old image or the new one.
TEST_F(StateImage, KilledSavesLeaveTheOldOrTheNewImage)
{
    const fs::path slot = dir / "state.pst";
    machine_fill(1);
    ASSERT_EQ(boot_state_save(&cpu, kBios, kEntry, slot.c_str()), 1);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            for (uint32_t i = 0;; ++i) {
                machine_fill(100 + i);
                const char b = 1;
                if (write(fds[1], &b, 1) != 1)
                    _exit(2);
                boot_state_save(&cpu, kBios, kEntry, slot.c_str());
            }
        }
        close(fds[1]);
        // Let the child reach a round-dependent save before killing it.
        const int saves = 1 + round % 3;
        char b;
        for (int i = 0; i < saves; ++i)
            ASSERT_EQ(read(fds[0], &b, 1), 1);
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        close(fds[0]);
        machine_fill(5);
        CPUState c = cpu;
        ASSERT_EQ(boot_state_load(slot.c_str(), kBios, kEntry, &c), 1);
        const uint32_t first = le32(memory_get_ram_ptr());
        EXPECT_TRUE(first == 1 || (first >= 100 && first < 200)) << first;
    }
}

}  // namespace

// A slot file that is not a regular file, or far larger than any image, is
// refused without being waited on or read, the machine left as it was.
TEST_F(StateImage, SlotFilesThatAreNoImageAreRefusedUnread)
{
    const fs::path fifo = dir / "fifo.pst";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path sparse = dir / "sparse.pst";
    {
        std::ofstream f(sparse, std::ios::binary);
        f.seekp((3ll << 30) - 1);
        f.put('x');
    }
    const fs::path tiny = dir / "tiny.pst";
    std::ofstream(tiny, std::ios::binary) << "BXSP";
    machine_fill(77);
    const uint32_t before = machine_digest();
    const struct {
        fs::path path;
        std::string line;
    } cases[] = {
        {fifo, "boot_state: reject \xE2\x80\x94 " + fifo.string() + " is a FIFO, not a regular file"},
        {dir / "none.pst", "boot_state: reject \xE2\x80\x94 missing " + (dir / "none.pst").string()},
        {sparse, "boot_state: reject \xE2\x80\x94 bad size 3221225472 for " + sparse.string()},
        {tiny, "boot_state: reject \xE2\x80\x94 bad size 4 for " + tiny.string()},
        {"/dev/zero", "boot_state: reject \xE2\x80\x94 /dev/zero is a device, not a regular file"},
    };
    for (const auto &c : cases) {
        CPUState target = cpu;
        testing::internal::CaptureStderr();
        EXPECT_EQ(boot_state_load(c.path.c_str(), kBios, kEntry, &target), 0) << c.path;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, c.line + "\n");
        EXPECT_EQ(machine_digest(), before) << c.path;
    }
}
