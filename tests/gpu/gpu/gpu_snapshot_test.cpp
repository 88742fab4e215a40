// Register snapshot: round trips at every word of a command script, the
// refusal of damaged records, render-pass checkpoints and the state hash.
#include <vector>

#include "gpu_fixture.h"

namespace {

// The buffer is sized from gpu_snapshot_bytes(), so it follows the record length. A failed write
// is reported with EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> buf(gpu_snapshot_bytes());
    EXPECT_EQ(gpu_snapshot_write(buf.data()), 1);
    return buf;
}

// Little-endian read with no bounds check: off + 3 must lie inside the record. The top byte is
// widened first, since as a promoted int its high bit would be shifted into the sign.
uint32_t rd32(const std::vector<uint8_t>& b, size_t off) {
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | (uint32_t)b[off + 3] << 24;
}
void wr32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = (uint8_t)(v >> (8 * i));
}
void wr16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
    b[off] = (uint8_t)v;
    b[off + 1] = (uint8_t)(v >> 8);
}

// A script that leaves the port in every state at some word: packets,
// environment, an upload, polylines of both kinds, rectangles, a copy.
std::vector<uint32_t> script() {
    std::vector<uint32_t> s = {
        0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u | 4u << 11 | 3u,
        0xE1000000u | 2u | 2u << 7 | 1u << 9,
        0x02000000u | 0x102030u, xy(16, 16), 40u << 16 | 64u,
        0xA0000000u, xy(128, 0), 3u << 16 | 5u,
    };
    // 5 by 3 pixels are 15 halfwords, so the upload needs 8 words and the upper half of the last
    // one is padding.
    for (uint32_t i = 0; i < 8; ++i) s.push_back(0x00210001u * (i + 1) | 0x0400u);
    // The flat polyline ends with 0x55555555 where a vertex would stand, the shaded one with
    // 0x50005000 where a colour would stand. The last packet has no size word, as command 0x7C
    // implies a 16 by 16 sprite.
    const uint32_t more[] = {
        0x30000000u | 0x0000F0u, xy(0, 0), 0x00F000u, xy(30, 2), 0xF00000u, xy(4, 25),
        0x2C808080u, xy(40, 40), 0x0000u, xy(45, 40), (2u | 2u << 7) << 16 | 0x0005u, xy(40, 42), 0x0200u,
        xy(45, 42), 0x0205u,
        0x48FFFFFFu, xy(60, 60), xy(70, 62), xy(75, 70), 0x55555555u,
        0x58FF0000u, xy(80, 80), 0x0000FFu, xy(90, 85), 0x00FF00u, xy(95, 80), 0x50005000u,
        0x64FFFFFFu, xy(100, 100), 0x0000u, 3u << 16 | 5u,
        0x80000000u, xy(100, 100), xy(200, 200), 3u << 16 | 5u,
        0x7C808080u, xy(300, 10), 0x0000u,
    };
    s.insert(s.end(), std::begin(more), std::end(more));
    return s;
}

// One uninterrupted run gives the reference registers and VRAM. The script is then replayed once
// per cut point, saved and restored there, and must finish with the same bytes.
TEST_F(GpuTest, SnapshotAtEveryWordResumesExactly) {
    const std::vector<uint32_t> words = script();
    ASSERT_EQ(gpu_snapshot_bytes(), 288u);
    for (uint32_t w : words) gpu_write_gp0(w);
    const std::vector<uint8_t> want_regs = snapshot();
    const std::vector<uint16_t> want_vram(vram, vram + 1024 * 512);

    // The bound is inclusive: cut 0 restores before the first word, and cut words.size() restores
    // with nothing left to send.
    for (size_t cut = 0; cut <= words.size(); ++cut) {
        SCOPED_TRACE(cut);
        gpu_reset_state(1);
        gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
        for (size_t i = 0; i < cut; ++i) gpu_write_gp0(words[i]);
        const std::vector<uint8_t> regs = snapshot();
        // VRAM is saved beside the record because the 288 register bytes do not hold it.
        const std::vector<uint16_t> saved(vram, vram + 1024 * 512);

        // A fresh GPU with other state, then the restore.
        gpu_reset_state(1);
        // Leaves a different texture window and mask setting and a polyline with one vertex, so
        // the restore has to replace a packet in flight as well as plain registers.
        gp0({0xE2000077u, 0xE6000001u, 0x48000000u, xy(1, 1)});
        std::copy(saved.begin(), saved.end(), vram);
        ASSERT_EQ(gpu_snapshot_read(regs.data(), (uint32_t)regs.size()), 1);
        // The read does not re-send these to the renderer.
        gr_set_texture_window(rd32(regs, 28));
        gr_set_mask_bits((int)rd32(regs, 32), (int)rd32(regs, 36));
        // The cast to signed matters because drawing offsets can be negative.
        gr_set_draw_offset((int32_t)rd32(regs, 64), (int32_t)rd32(regs, 68));
        EXPECT_EQ(snapshot(), regs);

        for (size_t i = cut; i < words.size(); ++i) gpu_write_gp0(words[i]);
        EXPECT_EQ(snapshot(), want_regs);
        EXPECT_TRUE(std::equal(want_vram.begin(), want_vram.end(), vram));
    }
}

TEST_F(GpuTest, DamagedRecordsAreRefusedWithoutChange) {
    // A flat triangle takes four words and two are sent here. That is why 4 words collected, or 5
    // words needed, is refused in the table below.
    gp0({0xE1000005u, 0x20000000u, xy(1, 1)});  // a packet in flight
    const std::vector<uint8_t> good = snapshot();
    // Each case damages one field of an otherwise good record. The width keeps a 16-bit patch from
    // spilling into the field next to it.
    struct Case {
        const char* what;
        size_t off;
        uint32_t value;
        int width;  // 4 or 2 bytes
    } const cases[] = {
        {"state above 4", 140, 5, 4},
        {"words collected above 16", 208, 17, 4},
        {"words needed above 16", 212, 17, 4},
        {"negative words collected", 208, 0xFFFFFFFFu, 4},
        {"collected reaches needed while collecting", 208, 4, 4},
        {"a polyline command being collected", 144, 0x48000000u, 4},
        {"a packet longer than its command", 212, 5, 4},
        {"a one-word command being collected", 144, 0xE1000000u, 4},
        {"upload width above 1024", 248, 2000, 2},
        {"upload column beyond width", 252, 9, 2},
        {"upload row beyond height", 254, 9, 2},
        {"readback height above 512", 270, 600, 2},
        {"readback column beyond width", 272, 3, 2},
        {"24-bit span beyond the row", 276, 2000, 4},
        {"readback flag other than 0 or 1", 260, 2, 4},
        {"drawing area beyond 10 bits", 56, 0x400, 4},
    };
    // Sent after the good record was taken, so the live state has moved on and a damaged record
    // that was applied even in part would show up against `before`.
    gp0({0xE1000002u});
    const std::vector<uint8_t> before = snapshot();
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        if (c.width == 4)
            wr32(bad, c.off, c.value);
        else
            wr16(bad, c.off, (uint16_t)c.value);
        EXPECT_EQ(gpu_snapshot_read(bad.data(), (uint32_t)bad.size()), 0) << c.what;
        EXPECT_EQ(snapshot(), before) << c.what;
    }
    // Upload state with a position past its rectangle while streaming.
    std::vector<uint8_t> streaming = good;
    wr32(streaming, 140, 2);
    wr16(streaming, 248, 4);
    wr16(streaming, 250, 4);
    // Column 4 of a width of 4 is one past the last valid column, 3, so this tests the exact limit
    // while state 2 is streaming.
    wr16(streaming, 252, 4);
    EXPECT_EQ(gpu_snapshot_read(streaming.data(), (uint32_t)streaming.size()), 0);
    // The length must match exactly: one byte short and one byte long are both refused.
    EXPECT_EQ(gpu_snapshot_read(good.data(), 287), 0);
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_EQ(gpu_snapshot_read(longer.data(), 289), 0);
    EXPECT_EQ(snapshot(), before);
    // The good record still loads and finishes its packet.
    ASSERT_EQ(gpu_snapshot_read(good.data(), (uint32_t)good.size()), 1);
    // The low four bits of GPUSTAT are the texture page column, set to 5 by the 0xE1 word before
    // the record was taken.
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 5u);
    // The two vertices still owed to the restored triangle, which complete it.
    gp0({xy(9, 1), xy(1, 9)});
    EXPECT_EQ(gpu_get_opcode_count(0x20) > 0, true);
}

TEST_F(GpuTest, PassCheckpointAndStateHash) {
    const uint64_t h0 = gpu_pass_state_hash();
    gpu_pass_checkpoint_restore();  // nothing held: nothing changes
    EXPECT_EQ(gpu_pass_state_hash(), h0);
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    // The last word opens a triangle, so the restore must also drop a half-collected packet.
    // Otherwise the 0xE1 word sent further down would be taken as a vertex instead of a command.
    gp0({0xE1000007u, 0xE5000000u | 9u, 0x20000000u});
    EXPECT_NE(gpu_pass_state_hash(), h0);
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(gpu_pass_state_hash(), h0);
    gp0({0xE1000001u});
    const uint64_t h1 = gpu_pass_state_hash();
    gpu_pass_checkpoint_restore();  // consumed by the first restore
    EXPECT_EQ(gpu_pass_state_hash(), h1);
    gpu_read_gpustat();  // only the poll count changes
    EXPECT_NE(gpu_pass_state_hash(), h1);
}

TEST_F(GpuTest, CosimDumpIsBoundedAndTerminated) {
    char big[4096];
    gpu_cosim_dump(big, sizeof big);
    const std::string s(big);
    // rfind with position 0 tests only the start of the string, so this is a prefix check.
    EXPECT_EQ(s.rfind(" texpage_x 0", 0), 0u);
    EXPECT_NE(s.find(" gp0_cmd_buf15 00000000"), std::string::npos);
    EXPECT_EQ(s.back(), '\n');
    char small[20];
    gpu_cosim_dump(small, sizeof small);
    // 20 bytes leave room for 19 characters, yet only the 12 of the first entry are kept: an entry
    // that does not fit is left out whole, not cut short.
    EXPECT_EQ(std::string(small), " texpage_x 0");
}

}  // namespace
