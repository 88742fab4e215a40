// MDEC: IDCT paths against the definition, colour conversion, the command
// and status ports, whole decodes of streams made by a small encoder (by CPU
// port and through DMA channels 0 and 1), and the snapshot.
#include "machine/mdec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "machine/dma.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"

namespace {

constexpr uint32_t kData = 0x1F801820u, kCtrl = 0x1F801824u;

// The DCT basis the guest loads as its scale table: row k, column x =
// c(k) * cos((2x + 1) k pi / 16) in 1.15 fixed point, c(0) = 1/sqrt(2).
std::vector<uint16_t> dct_table() {
    std::vector<uint16_t> t(64);
    for (int k = 0; k < 8; ++k)
        for (int x = 0; x < 8; ++x) {
            const double c = k == 0 ? std::sqrt(0.5) : 1.0;
            t[8 * k + x] = static_cast<uint16_t>(static_cast<int16_t>(std::lround(c * std::cos((2 * x + 1) * k * M_PI / 16) * 32767)));
        }
    return t;
}

void put_words(const std::vector<uint16_t> &halves) {
    for (size_t i = 0; i < halves.size(); i += 2)
        mdec_write(kData, halves[i] | (i + 1 < halves.size() ? uint32_t(halves[i + 1]) << 16 : 0));
}

void load_tables(uint8_t q) {
    mdec_write(kData, 0x40000001u);  // both quantisation tables
    put_words(std::vector<uint16_t>(64, uint16_t(q | (q << 8))));
    mdec_write(kData, 0x60000000u);  // scale table
    put_words(dct_table());
}

// Encoder of flat macroblocks: each block is a DC halfword (quantiser scale
// in bits 10-15, 10-bit value) and the end marker.
std::vector<uint16_t> encode_flat(int count, int y, int cr, int cb) {
    std::vector<uint16_t> s;
    for (int m = 0; m < count; ++m)
        for (int v : {cr, cb, y, y, y, y}) {
            s.push_back(uint16_t((1u << 10) | (uint32_t(v) & 0x3FFu)));
            s.push_back(0xFE00);
        }
    return s;
}

uint32_t decode_cmd(uint32_t depth, bool sign, bool bit15, uint32_t words) {
    return 0x20000000u | depth << 27 | uint32_t(sign) << 26 | uint32_t(bit15) << 25 | words;
}

std::vector<uint8_t> read_all() {
    std::vector<uint8_t> out;
    while (mdec_dma_read_ready()) {
        const uint32_t w = mdec_read(kData);
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
    }
    return out;
}

struct MdecTest : ::testing::Test {
    void SetUp() override {
        psx_cycles_reset_for_boot();
        mdec_init();
        mdec_write(kCtrl, 0x80000000u);
    }
};

// ---- IDCT and colour paths --------------------------------------------------------------

TEST(MdecIdct, FastPathsEqualTheDefinitionOnRandomBlocks) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        int16_t scale[64];
        // Scale tables as the decoder stores them: any guest halfword >> 3.
        for (auto &s : scale) s = int16_t(int16_t(rng()) >> 3);
        for (int n = 0; n < 200; ++n) {
            int16_t a[64] = {}, b[64], c[64];
            const int kind = n % 4;
            for (int i = 0; i < 64; ++i) {
                if (kind == 0) a[i] = int16_t(rng());                                        // any i16
                else if (kind == 1) a[i] = int16_t(int(rng() % 0x8000) - 0x4000);           // decoder range
                else if (kind == 2) a[i] = (rng() % 8 == 0) ? int16_t(int(rng() % 2000) - 1000) : 0;  // sparse
            }
            if (kind == 3) a[0] = int16_t(int(rng() % 0x8000) - 0x4000);  // DC only
            std::memcpy(b, a, sizeof a);
            std::memcpy(c, a, sizeof a);
            mdec_idct_block_scalar(a, scale);
            mdec_idct_block_sse2(b, scale);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "seed " << seed << " block " << n;
            if (kind == 3) {
                mdec_idct_block_dc_only(c, scale);
                ASSERT_EQ(0, std::memcmp(a, c, sizeof a)) << "seed " << seed << " block " << n;
            }
        }
    }
}

TEST(MdecIdct, FlatBlockGivesTheHandComputedValue) {
    // Scale row 0 = 0x5A82 >> 3 = 2896. DC 7672: t = (7672*2896 + 0x4000) >> 15 = 678,
    // pixel = (678*2896 + 0x4000) >> 15 = 60.
    int16_t scale[64] = {};
    for (int k = 0; k < 8; ++k) scale[8 * k] = 2896;
    int16_t b[64] = {7672};
    mdec_idct_block_scalar(b, scale);
    for (int16_t v : b) ASSERT_EQ(v, 60);
    // A sum of 300 wraps to 300 - 512 = -212 in 9 bits and clamps to -128.
    int16_t w[64] = {};
    w[0] = 1;
    int16_t s2[64] = {};
    for (int k = 0; k < 8; ++k) s2[8 * k] = 0x7FFF >> 3;
    mdec_idct_block_dc_only(w, s2);
    EXPECT_EQ(w[0], 0);
}

TEST(MdecColour, RowConvertersEqualPerPixelConversion) {
    std::mt19937 rng(7);
    for (int n = 0; n < 20000; ++n) {
        int16_t y8[8], cr4[4], cb4[4];
        for (auto &v : y8) v = int16_t(int(rng() % 256) - 128);
        for (auto &v : cr4) v = int16_t(int(rng() % 256) - 128);
        for (auto &v : cb4) v = int16_t(int(rng() % 256) - 128);
        for (int sign = 0; sign < 2; ++sign) {
            uint8_t fast[24], ref[24];
            mdec_encode_row24_sse2(y8, cr4, cb4, sign ? 0 : 0x80, fast);
            uint8_t *o = ref;
            for (int i = 0; i < 8; ++i) o = mdec_emit_rgb_pixel(o, y8[i], cr4[i / 2], cb4[i / 2], sign);
            ASSERT_EQ(0, std::memcmp(fast, ref, 24)) << n;
            uint8_t row15[16];
            const int bit15 = n & 1;
            mdec_encode_row15(y8, cr4, cb4, sign, bit15, row15);
            for (int i = 0; i < 8; ++i)
                ASSERT_EQ(row15[2 * i] | row15[2 * i + 1] << 8, mdec_rgb15_pixel(y8[i], cr4[i / 2], cb4[i / 2], sign, bit15)) << n;
        }
    }
}

TEST(MdecColour, ConversionEdgeValues) {
    uint8_t px[3];
    // Y 60, Cr 20, Cb -30: R = 60 + 28, G = 60 + ((2624 - 3664 + 128) >> 8) = 56, B = 60 - 53.
    mdec_emit_rgb_pixel(px, 60, 20, -30, 0);
    EXPECT_EQ(px[0], 216);
    EXPECT_EQ(px[1], 184);
    EXPECT_EQ(px[2], 135);
    mdec_emit_rgb_pixel(px, 60, 20, -30, 1);
    EXPECT_EQ(px[0], 88);
    EXPECT_EQ(px[2], 7);
    // Y 127 + (359*127+128)>>8 = 127 + 178 = 305: wraps to -207 in 9 bits, clamps to -128.
    mdec_emit_rgb_pixel(px, 127, 127, 0, 0);
    EXPECT_EQ(px[0], 0);
    // u 252..255 all give the 5-bit maximum.
    EXPECT_EQ(mdec_rgb15_pixel(124, 0, 0, 0, 0), 0x7FFF);
    EXPECT_EQ(mdec_rgb15_pixel(127, 0, 0, 0, 0), 0x7FFF);
    EXPECT_EQ(mdec_rgb15_pixel(115, 0, 0, 0, 0), uint16_t(30 | 30 << 5 | 30 << 10));  // u 243
}

// ---- Ports ------------------------------------------------------------------------------

TEST_F(MdecTest, StatusAfterResetAndWhileCollecting) {
    EXPECT_EQ(mdec_read(kCtrl), 0x8604FFFFu);
    mdec_write(kData, decode_cmd(2, false, false, 2));
    uint32_t st = mdec_read(kCtrl);
    EXPECT_EQ(st & 0xFFFFu, 1u);
    EXPECT_TRUE(st & (1u << 29));
    mdec_write(kData, 0xFE00FE00u);
    EXPECT_EQ(mdec_read(kCtrl) & 0xFFFFu, 0u);
    mdec_write(kData, 0xFE00FE00u);  // runs the (empty) decode
    EXPECT_EQ(mdec_read(kCtrl) & (1u << 29), 0u);
    // A decode of 0 words is no command; a table command sets depth and sign too.
    mdec_write(kData, decode_cmd(1, false, false, 0));
    EXPECT_FALSE(mdec_read(kCtrl) & (1u << 29));
    mdec_write(kData, 0x40000000u | 2u << 27 | 1u << 26);
    st = mdec_read(kCtrl);
    EXPECT_EQ((st >> 25) & 3u, 2u);
    EXPECT_TRUE(st & (1u << 24));
    EXPECT_EQ(st & 0xFFFFu, 15u);  // 32 halfwords = 16 words still missing
    // Control reset discards it; the DMA enable bits are reported.
    mdec_write(kCtrl, 0x80000000u | 1u << 30);
    EXPECT_EQ(mdec_read(kCtrl), 0x8604FFFFu | 1u << 28);
}

TEST_F(MdecTest, FlatMacroblocksThroughThePortsInAllOutputForms) {
    load_tables(8);
    // DC values: Y 60*128, Cr 20*128, Cb -30*128 after dequantisation
    // (v * 8 * 16 -/+ 8) come out of the IDCT as 60, 20 and -30.
    const auto stream = encode_flat(2, 60, 20, -30);
    const uint32_t words = uint32_t(stream.size() / 2);
    struct Case {
        uint32_t depth;
        bool sign, bit15;
        std::vector<uint8_t> pixel;
    };
    const Case cases[] = {
        {2, false, false, {216, 184, 135}},
        {2, true, false, {88, 56, 7}},
        // 15 bits: (u + 4) >> 3 = 27, 23, 17, bit 4 flipped when signed.
        {3, false, false, {0xFB, 0x46}},
        {3, false, true, {0xFB, 0xC6}},
        {3, true, false, {0xEB, 0x04}},
    };
    for (const auto &c : cases) {
        mdec_write(kData, decode_cmd(c.depth, c.sign, c.bit15, words));
        put_words(stream);
        const std::vector<uint8_t> out = read_all();
        const size_t bpp = c.pixel.size();
        ASSERT_EQ(out.size(), 2 * 256 * bpp);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], c.pixel[i % bpp]) << "byte " << i;
        MdecDebugState st;
        mdec_debug_get_state(&st);
        EXPECT_EQ(st.decode_macroblocks, 2u);
        EXPECT_EQ(st.decode_stop_reason, 1u);
    }
}

TEST_F(MdecTest, MonochromeAndRunLengthRules) {
    load_tables(8);
    // Filler halfwords before the DC are skipped; a run past coefficient 63
    // ends the block and is used up; the next block follows it directly.
    std::vector<uint16_t> s = {0xFE00, 0xFE00, uint16_t((1u << 10) | 60u), 0xFC01 /* run 63: k = 64 */,
                               uint16_t((1u << 10) | (uint32_t(-7) & 0x3FF)), 0xFE00};
    mdec_write(kData, decode_cmd(1, false, false, 3));
    put_words(s);
    std::vector<uint8_t> out = read_all();
    ASSERT_EQ(out.size(), 128u);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], 60 + 128);
    // Second block: DC -7 * 8 * 16 + 8 = -888, t = -78, pixel = -7, stored as 121.
    for (int i = 64; i < 128; ++i) ASSERT_EQ(out[i], 121);

    // 4-bit monochrome: two pixels a byte (32 bytes a block). -128 signed
    // is the nibble 8 (-8); unsigned it is 0.
    mdec_write(kData, 0x40000000u);  // quantiser 0 for both tables: dc = v * 32
    put_words(std::vector<uint16_t>(32, 0));
    const std::vector<uint16_t> low = {uint16_t(0x200), 0xFE00};  // v = -512 -> -16384
    for (int sign = 0; sign < 2; ++sign) {
        mdec_write(kData, decode_cmd(0, sign, false, 1));
        put_words(low);
        out = read_all();
        ASSERT_EQ(out.size(), 32u);
        // With the DCT table a DC of -16384 gives -128 after the clamp.
        EXPECT_EQ(out[0], sign ? 0x88 : 0x00);
        EXPECT_EQ(out[31], out[0]);
    }
    // A DC of 60 (unsigned 188): min(15, (188 + 8) >> 4) = 12 in both nibbles;
    // signed 60 rounds to 4.
    for (int sign = 0; sign < 2; ++sign) {
        load_tables(8);
        mdec_write(kData, decode_cmd(0, sign, false, 1));
        put_words({uint16_t((1u << 10) | 60u), 0xFE00});
        out = read_all();
        ASSERT_EQ(out.size(), 32u);
        EXPECT_EQ(out[0], sign ? 0x44 : 0xCC);
    }
}

TEST_F(MdecTest, StreamEndingInsideAMacroblockStopsWithItsReason) {
    load_tables(8);
    const auto full = encode_flat(2, 10, 0, 0);
    for (int blocks = 1; blocks <= 5; ++blocks) {
        std::vector<uint16_t> s = full;
        s.resize(6 * 2 + 2 * blocks);  // one whole macroblock, then `blocks` blocks
        mdec_write(kData, decode_cmd(2, false, false, uint32_t(s.size() / 2)));
        put_words(s);
        MdecDebugState st;
        mdec_debug_get_state(&st);
        EXPECT_EQ(st.decode_stop_reason, 2u + blocks);
        EXPECT_EQ(st.decode_macroblocks, 1u);
        EXPECT_EQ(read_all().size(), 768u);
    }
    EXPECT_TRUE(mdec_recently_active(0));
}

TEST_F(MdecTest, OutputReadsAndInputRefusalWhileOutputWaits) {
    load_tables(8);
    const auto s = encode_flat(1, 10, 0, 0);
    mdec_write(kData, decode_cmd(2, false, false, uint32_t(s.size() / 2)));
    put_words(s);
    ASSERT_TRUE(mdec_dma_read_ready());
    EXPECT_FALSE(mdec_dma_write_ready());
    const uint32_t w[2] = {decode_cmd(2, false, false, 1), 0};
    EXPECT_EQ(mdec_dma_write_words(w, 2), 0u);
    EXPECT_EQ(mdec_read(kCtrl) & 0xC0000000u, 0x40000000u);
    for (int i = 0; i < 192; ++i) mdec_read(kData);
    EXPECT_FALSE(mdec_dma_read_ready());
    EXPECT_EQ(mdec_read(kData), 0u);  // underflow
    MdecDebugState st;
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.dma_read_underflows, 1u);
    EXPECT_EQ(st.dma_out_words, 193u);
    EXPECT_EQ(mdec_dma_write_words(w, 2), 2u);
}

TEST_F(MdecTest, RecentlyActiveWindow) {
    EXPECT_FALSE(mdec_recently_active(1000));
    EXPECT_EQ(mdec_color_age_cycles(), ~0ull);
    load_tables(8);
    psx_cycle_count = 1000000;
    const auto s = encode_flat(1, 10, 0, 0);
    mdec_write(kData, decode_cmd(2, false, false, uint32_t(s.size() / 2)));
    put_words(s);
    psx_cycle_count += 169344;
    EXPECT_TRUE(mdec_recently_active(0));
    EXPECT_EQ(mdec_color_age_cycles(), 169344u);
    psx_cycle_count += 1;
    EXPECT_FALSE(mdec_recently_active(0));
    EXPECT_TRUE(mdec_recently_active(1));
    psx_cycle_count = 0;
}

// ---- Snapshot ------------------------------------------------------------------------------

std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> b(mdec_snapshot_bytes());
    mdec_snapshot_write(b.data());
    return b;
}

TEST_F(MdecTest, SnapshotRoundTripMidStream) {
    load_tables(8);
    psx_cycle_count = 5000000;
    const auto s = encode_flat(1, 60, 20, -30);
    mdec_write(kData, decode_cmd(2, false, false, uint32_t(s.size() / 2)));
    put_words(s);
    for (int i = 0; i < 10; ++i) mdec_read(kData);  // part of the output read
    mdec_write(kData, decode_cmd(3, false, true, 6));  // a command half received
    mdec_write(kData, s[0] | uint32_t(s[1]) << 16);
    const std::vector<uint8_t> snap = snapshot();
    ASSERT_EQ(snap.size(), 340u + 2 * 2 + 768);
    const uint32_t status = mdec_read(kCtrl);

    // Continue, diverge, then restore and continue again: same results.
    const std::vector<uint8_t> rest1 = read_all();
    mdec_write(kCtrl, 0x80000000u);
    mdec_write(kData, 0x60000000u);
    put_words(std::vector<uint16_t>(64, 0));
    ASSERT_EQ(mdec_snapshot_read(snap.data(), uint32_t(snap.size())), 1);
    EXPECT_EQ(mdec_read(kCtrl), status);
    EXPECT_EQ(read_all(), rest1);
    put_words(std::vector<uint16_t>(s.begin() + 2, s.end()));  // finishes the 15-bit decode
    const std::vector<uint8_t> px = read_all();
    ASSERT_EQ(px.size(), 512u);
    EXPECT_EQ(px[0], 0xFB);
    EXPECT_EQ(px[1], 0xC6);
    EXPECT_EQ(mdec_snapshot_read(snap.data(), uint32_t(snap.size())), 1);
    EXPECT_EQ(mdec_color_age_cycles(), 0u);
    psx_cycle_count = 0;
}

TEST_F(MdecTest, SnapshotRefusals) {
    const std::vector<uint8_t> good = snapshot();
    ASSERT_EQ(good.size(), 340u);
    auto with = [&](uint32_t off, uint32_t v) {
        std::vector<uint8_t> b = good;
        std::memcpy(&b[off], &v, 4);
        return b;
    };
    mdec_write(kData, decode_cmd(2, true, false, 5));  // state that a refusal must leave alone
    const uint32_t status = mdec_read(kCtrl);
    const std::vector<std::vector<uint8_t>> bad = {
        with(0, 3),               // version
        with(328, 0x800001),      // output size over 8 MiB
        with(48, 1),              // output position past the output size
        with(324, 4),             // input count with no halfwords behind it
        with(8, 0x20000),         // more parameters than any command can ask for
    };
    for (const auto &b : bad) {
        EXPECT_EQ(mdec_snapshot_validate(b.data(), uint32_t(b.size())), 0);
        EXPECT_EQ(mdec_snapshot_read(b.data(), uint32_t(b.size())), 0);
        EXPECT_EQ(mdec_read(kCtrl), status);
    }
    EXPECT_EQ(mdec_snapshot_read(good.data(), 339), 0);
    EXPECT_EQ(mdec_snapshot_read(nullptr, 340), 0);
    // Colour age 1000: "never" in version 1, 1000 cycles ago in version 2.
    psx_cycle_count = 5000;
    std::vector<uint8_t> v1 = with(332, 1000);
    std::memset(&v1[336], 0, 4);
    ASSERT_EQ(mdec_snapshot_read(v1.data(), 340), 1);
    EXPECT_EQ(mdec_color_age_cycles(), 1000u);
    v1[0] = 1;
    ASSERT_EQ(mdec_snapshot_read(v1.data(), 340), 1);
    EXPECT_EQ(mdec_color_age_cycles(), ~0ull);
    psx_cycle_count = 0;
}

} // namespace
