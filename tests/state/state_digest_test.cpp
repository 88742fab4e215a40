// State digests on the test machine, checked against Python's zlib.crc32:
// the core record's parts and combination (with and without a title
// digest), RAM, the serial port's slices; the av digest ignoring the GPU
// snapshot's presentation tail; SPU RAM left out only for exactly "1".
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"
#include "machine/memory.h"
#include "machine/sio.h"
#include "audio/spu.h"
#include "state/netplay_state_digest.h"
#include "tests/support/machine_boot.h"

namespace fs = std::filesystem;

// The title's own digest, switchable by the tests.
static int g_title_digest = 0;
// Both hooks read the same switch, so presence and value change together. With the switch off the
// value is 0, which the core record test expects in its mod part.
int psx_mod_netplay_has_state_digest() { return g_title_digest != 0; }
uint32_t psx_mod_netplay_state_digest() { return g_title_digest ? 0x5EED1234u : 0; }

namespace {

// Each test starts from a freshly booted, pattern-filled machine with the title digest off, the
// environment variable unset and the digest module reset, so nothing a previous test changed
// carries over.
class Digest : public testing::Test {
protected:
    CPUState cpu{};
    fs::path dir;
    void SetUp() override
    {
        machine_boot(cpu);
        machine_fill(9);
        // Each register gets its own value, such as 0x4007 for r4, so registers packed in the
        // wrong order would change the CRC.
        for (int i = 1; i < 32; ++i) cpu.gpr[i] = 0x1000u * i + 7;  // (r0 stays zero)
        cpu.pc = 0x80010100u;
        cpu.gte_data[5] = 0xABCDu;
        g_title_digest = 0;
        unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
        netplay_state_digest_reset();
        // The process id keeps test processes running at the same time out of each other's files.
        dir = fs::path(KV_BINARY_DIR) / ("state_digest_" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        netplay_state_digest_reset();
        unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing out of the teardown.
        fs::remove_all(dir, ec);
    }
    fs::path write(const char *name, const void *data, size_t len)
    {
        const fs::path p = dir / name;
        FILE *f = std::fopen(p.c_str(), "wb");
        // ASSERT macros need a function returning void, so this helper uses EXPECT and guards the
        // null file itself.
        EXPECT_TRUE(f);
        if (f) {
            EXPECT_EQ(std::fwrite(data, 1, len, f), len);
            std::fclose(f);
        }
        return p;
    }
    // Runs a Python expression list over argv; answers its printed output.
    std::string python(const std::string &body, const std::string &args)
    {
        const fs::path py = dir / "check.py";
        const std::string text = "import sys, zlib, struct\n" + body + "\n";
        write("check.py", text.data(), text.size());
        // The command goes through the shell, which splits args at spaces; each value or path in
        // it becomes one sys.argv entry.
        FILE *p = popen((std::string(KV_PYTHON) + " " + py.string() + " " + args).c_str(), "r");
        EXPECT_TRUE(p);
        std::string out;
        char buf[256];
        while (p && std::fgets(buf, sizeof buf, p)) out += buf;
        if (p) {
            // pclose returns the child's wait status, so a Python exception fails here as well as
            // in the caller's comparison.
            EXPECT_EQ(pclose(p), 0);
        }
        return out;
    }
};

// Eight zero-padded lowercase digits match Python's '%08x', so 0x2A becomes 0000002a on both sides
// and the strings compare directly.
std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

}  // namespace

TEST_F(Digest, CoreRecordAgreesWithZlib)
{
    // Starting from ones shows that a null CPU makes the call write zeros and not just return.
    NetplayCoreDigest none{1, 1, 1, 1, 1, 1, 1};
    netplay_core_digest_parts(nullptr, &none);
    EXPECT_EQ(none.core | none.cpu | none.ram | none.clk, 0u);
    EXPECT_EQ(netplay_core_digest(nullptr), 0u);
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);

    for (int title : {0, 1}) {
        g_title_digest = title;
        NetplayCoreDigest d{};
        netplay_core_digest_parts(&cpu, &d);
        EXPECT_EQ(d.mod, title ? 0x5EED1234u : 0u);
        // The order here is the order the combination hashes: five little-endian words (20 bytes)
        // without a title digest, six (24 bytes) with one. An absent title digest is left out, not
        // hashed as a zero word.
        const std::string values = std::to_string(d.cpu) + " " + std::to_string(d.clk) + " " + std::to_string(d.tim) +
                                   " " + std::to_string(d.ram) + " " + std::to_string(d.dirty) +
                                   (title ? " " + std::to_string(d.mod) : "");
        const std::string want = python("v = [int(a) for a in sys.argv[1:]]\n"
                                        "print('%08x' % zlib.crc32(struct.pack('<%dI' % len(v), *v)))",
                                        values);
        EXPECT_EQ(hex(d.core) + "\n", want) << title;
        EXPECT_EQ(netplay_core_digest(&cpu), d.core);
    }

    // RAM, and the CPU part over the record's registers as laid out.
    const fs::path ram = write("ram.bin", memory_get_ram_ptr(), memory_get_ram_bytes());
    // 102 words in all: 0 to 34 are copied from gpr onward, 35 to 37 are cop0 registers 12 to 14,
    // 38 to 69 the GTE data and 70 to 101 the GTE control registers.
    uint32_t regs[35 + 3 + 64];
    std::memcpy(regs, cpu.gpr, 35 * 4);
    regs[35] = cpu.cop0[12];
    regs[36] = cpu.cop0[13];
    regs[37] = cpu.cop0[14];
    std::memcpy(regs + 38, cpu.gte_data, 128);
    std::memcpy(regs + 70, cpu.gte_ctrl, 128);
    const fs::path cpuf = write("cpu.bin", regs, sizeof regs);
    NetplayCoreDigest d{};
    netplay_core_digest_parts(&cpu, &d);
    EXPECT_EQ(python("for a in sys.argv[1:]: print('%08x' % zlib.crc32(open(a, 'rb').read()))",
                     ram.string() + " " + cpuf.string()),
              hex(d.ram) + "\n" + hex(d.cpu) + "\n");

    // A changed register and a changed RAM byte show in their parts only.
    cpu.gpr[4] ^= 1;
    memory_get_ram_ptr()[0x1234] ^= 0x80;
    NetplayCoreDigest e{};
    netplay_core_digest_parts(&cpu, &e);
    // A CRC-32 always changes when one bit of an equally long input flips, so these checks cannot
    // fail by collision.
    EXPECT_NE(e.cpu, d.cpu);
    EXPECT_NE(e.ram, d.ram);
    EXPECT_EQ(e.clk, d.clk);
    EXPECT_EQ(e.tim, d.tim);
    EXPECT_EQ(e.dirty, d.dirty);
}

TEST_F(Digest, AvIgnoresThePresentationTailOfTheGpuSnapshot)
{
    const uint32_t size = gpu_snapshot_bytes();
    // A smaller snapshot would make size - 12 wrap around below.
    ASSERT_GT(size, 12u);
    std::vector<uint8_t> snap(size), again(size);
    ASSERT_EQ(gpu_snapshot_write(snap.data()), 1);
    const uint32_t before = netplay_av_digest();

    std::vector<uint8_t> other = snap;
    // Sets the first byte of each of the last three 32-bit words.
    for (uint32_t i = size - 12; i < size; i += 4) other[i] = 1;
    ASSERT_EQ(gpu_snapshot_read(other.data(), size), 1);
    ASSERT_EQ(gpu_snapshot_write(again.data()), 1);
    ASSERT_NE(again, snap);  // the machine's bookkeeping really differs
    EXPECT_EQ(netplay_av_digest(), before);

    // Row 100, column 7 at 1024 pixels a row. This shows the digest still follows picture content.
    gpu_get_vram()[1024 * 100 + 7] ^= 0x1234;
    EXPECT_NE(netplay_av_digest(), before);
}

TEST_F(Digest, SpuRamIsLeftOutOnlyForExactlyOne)
{
    // "10" shows that a value merely beginning with 1 does not count.
    for (const char *v : {"1", "10"}) {
        // The reset makes the next digest call take up the new setting; four digest calls then log
        // the notice just once.
        netplay_state_digest_reset();
        setenv("PSX_RB_SPU_DIG_REGS_ONLY", v, 1);
        testing::internal::CaptureStderr();
        const uint32_t aux = netplay_aux_digest(), spu = netplay_spu_digest();
        // The second round flips the same bits back, which is still a change between its two
        // readings.
        spu_get_ram()[0x4000] ^= 0x5A;
        const uint32_t aux2 = netplay_aux_digest(), spu2 = netplay_spu_digest();
        const std::string log = testing::internal::GetCapturedStderr();
        if (std::string(v) == "1") {
            EXPECT_EQ(aux2, aux);
            EXPECT_EQ(spu2, spu);
            EXPECT_EQ(log, "korvantel: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \xE2\x80\x94 skip SPU RAM in "
                           "spu/aux)\n");
        } else {
            EXPECT_NE(aux2, aux);
            EXPECT_NE(spu2, spu);
            EXPECT_EQ(log, "");
        }
    }
}

TEST_F(Digest, SerialPortSlicesAgreeWithZlib)
{
    // A null result pointer asks for the size alone.
    const uint32_t size = netplay_sio_digest_parts(nullptr);
    ASSERT_EQ(size, sio_snapshot_bytes());
    std::vector<uint8_t> snap(size);
    ASSERT_EQ(sio_snapshot_write(snap.data()), 1);
    SioSnapshotSectionEnds e{};
    sio_snapshot_section_ends(&e);
    ASSERT_EQ(e.total, size);
    NetplaySioDigest d{};
    EXPECT_EQ(netplay_sio_digest_parts(&d), size);
    const fs::path f = write("sio.bin", snap.data(), size);
    // The section ends are offsets, not lengths. With 0 in front and the file length behind they
    // bound five adjacent slices; the sixth CRC runs from 0 to the exchange end, so the combined
    // digest leaves out the tail.
    const std::string want = python(
        "b = open(sys.argv[1], 'rb').read()\n"
        "e = [0] + [int(a) for a in sys.argv[2:]] + [len(b)]\n"
        "for i in range(5): print('%08x' % zlib.crc32(b[e[i]:e[i + 1]]))\n"
        "print('%08x' % zlib.crc32(b[:e[4]]))",
        f.string() + " " + std::to_string(e.registers) + " " + std::to_string(e.pads) + " " + std::to_string(e.cards) +
            " " + std::to_string(e.exchange));
    EXPECT_EQ(hex(d.regs) + "\n" + hex(d.pads) + "\n" + hex(d.cards) + "\n" + hex(d.pacing) + "\n" + hex(d.tail) +
                  "\n" + hex(netplay_sio_digest()) + "\n",
              want);
    // The CRC of no bytes is 0, so this rules out an empty pads slice matching on both sides.
    EXPECT_NE(d.pads, 0u);
}
