// A guest program built by the cross compiler uploads a square wave (FIFO
// and DMA channel 4), keys on a voice through the memory bus and stops; one
// second of guest time later the host output ring holds the tone.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/dma.h"
#include "machine/memory.h"
#include "spu_test_util.h"

using namespace spu_test;

namespace {

// Executes the handful of instructions the program uses (branch delay slots
// included), 4 cycles each; every access goes through the bus.
void run_guest(uint32_t pc) {
    uint32_t r[32] = {};
    uint32_t npc = pc + 4;
    for (int steps = 0; steps < 100000; ++steps) {
        const uint32_t insn = psx_read_word(pc);
        const uint32_t cur = pc;
        pc = npc;
        npc += 4;
        psx_book_cycles(4);
        const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
        const uint32_t imm = insn & 0xFFFF, simm = uint32_t(int32_t(int16_t(imm)));
        (void)cur;
        switch (op) {
            case 0x00:
                switch (insn & 0x3F) {
                    case 0x00: r[rd] = r[rt] << ((insn >> 6) & 31); break;
                    case 0x0D: return;
                    case 0x25: r[rd] = r[rs] | r[rt]; break;
                    default: throw std::runtime_error("unexpected SPECIAL");
                }
                break;
            case 0x05: if (r[rs] != r[rt]) npc = pc + (simm << 2); break;
            case 0x09: r[rt] = r[rs] + simm; break;
            case 0x0D: r[rt] = r[rs] | imm; break;
            case 0x0F: r[rt] = imm << 16; break;
            case 0x23: r[rt] = psx_read_word(r[rs] + simm); break;
            case 0x25: r[rt] = psx_read_half(r[rs] + simm) & 0xFFFFu; break;
            case 0x29: psx_write_half(r[rs] + simm, r[rt] & 0xFFFFu); break;
            case 0x2B: psx_write_word(r[rs] + simm, r[rt]); break;
            default: throw std::runtime_error("unexpected opcode");
        }
        r[0] = 0;
    }
    throw std::runtime_error("guest did not stop");
}

void write_wav(const std::string& path, const std::vector<int16_t>& st) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    const uint32_t bytes = static_cast<uint32_t>(st.size() * 2);
    std::fwrite("RIFF", 1, 4, f), u32(36 + bytes), std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16), u16(1), u16(2), u32(44100), u32(44100 * 4), u16(4), u16(16);
    std::fwrite("data", 1, 4, f), u32(bytes);
    std::fwrite(st.data(), 2, st.size(), f);
    std::fclose(f);
}

}  // namespace

TEST(SpuGuest, ProgramPlaysASquareWaveForOneSecond) {
    std::ifstream in(TONE_GUEST_BIN, std::ios::binary);
    const std::vector<uint8_t> prog((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(prog.size(), 64u);
    reset();
    const uint64_t drops = spu_output_overflow_drops();
    std::memset(g_psx_ram, 0, g_psx_ram_size);
    std::memcpy(g_psx_ram + 0x10000, prog.data(), prog.size());
    dma_init();
    run_guest(0x80010000u);

    // The host drains the ring ten times a second, as the frontend does.
    std::vector<int16_t> audio;
    for (int i = 0; i < 10; ++i) {
        psx_cycle_count += 3386880;  // 4,410 samples
        spu_catch_up();
        const auto part = pop_all();
        audio.insert(audio.end(), part.begin(), part.end());
    }
    EXPECT_EQ(spu_output_overflow_drops(), drops);
    ASSERT_NEAR(audio.size() / 2.0, 44100.0, 4.0);
    write_wav(std::string(KV_BINARY_DIR) + "/spu_guest_tone.wav", audio);

    // 28 samples up, 28 down: 787.5 Hz, two zero crossings a period.
    int crossings = 0, plateau_hi = 0, plateau_lo = 0, peak = 0;
    for (size_t i = 1; i < audio.size() / 2; ++i) {
        const int16_t a = audio[2 * (i - 1)], b = audio[2 * i];
        crossings += (a < 0) != (b < 0);
        plateau_hi += b == 2037;
        plateau_lo += b == -2040;
        peak = std::max(peak, std::abs(int(b)));
        ASSERT_EQ(audio[2 * i], audio[2 * i + 1]);
    }
    EXPECT_NEAR(crossings, 1575, 3);
    EXPECT_GT(plateau_hi, 10000);
    EXPECT_GT(plateau_lo, 10000);
    EXPECT_LT(peak, 2600);
}
