// GP0 port: packet assembly, polylines, CPU<->VRAM transfers and GPUREAD.
#include <vector>

#include "gpu_fixture.h"

namespace {

// Every opcode class: the packet executes exactly when its last word
// arrives, not a word earlier.
TEST_F(GpuTest, PacketLengthPerOpcodeClass) {
    struct Case {
        uint8_t op;
        int words;
    } const cases[] = {
        {0x00, 1}, {0x01, 1}, {0x02, 3}, {0x03, 1}, {0x1E, 1}, {0x20, 4}, {0x22, 4}, {0x24, 7}, {0x27, 7},
        {0x28, 5}, {0x2C, 9}, {0x30, 6}, {0x34, 9}, {0x38, 8}, {0x3C, 12}, {0x3F, 12}, {0x40, 3},
        {0x47, 3}, {0x50, 4}, {0x57, 4}, {0x60, 3}, {0x64, 4}, {0x68, 2}, {0x6C, 3}, {0x70, 2},
        {0x74, 3}, {0x78, 2}, {0x7C, 3}, {0x7F, 3}, {0x80, 4}, {0x9F, 4}, {0xA0, 3}, {0xC0, 3},
        {0xDF, 3}, {0xE0, 1}, {0xE1, 1}, {0xE6, 1}, {0xE7, 1}, {0xEF, 1}, {0xF0, 1}, {0xF5, 1}, {0xFE, 1},
        {0xFF, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << int(c.op));
        EXPECT_EQ(gp0_command_word_count(c.op), c.words);
        EXPECT_EQ(gpu_gp0_command_word_count(c.op), c.words);
        const uint32_t before = gpu_get_opcode_count(c.op);
        // Small, in-range parameters: position 0, size 1 x 1.
        gpu_write_gp0((uint32_t)c.op << 24);
        for (int i = 1; i < c.words; ++i) {
            EXPECT_EQ(gpu_get_opcode_count(c.op), before) << "executed after word " << i;
            gpu_write_gp0(i == c.words - 1 ? 0x00010001u : 0u);
        }
        EXPECT_EQ(gpu_get_opcode_count(c.op), before + 1);
        gpu_write_gp1(0x01000000u);  // drop a transfer the command may have opened
        gpu_reset_state(0);
    }
    EXPECT_EQ(gp0_command_word_count(0x48), -1);
    EXPECT_EQ(gp0_command_word_count(0x5F), -1);
}

// The words no command uses, E7h-FFh, are one word each that does nothing:
// the run goes on, the drawing environment and GPUSTAT stay, and the next
// word starts a packet of its own.
TEST_F(GpuTest, UnusedCommandWordsAreOneWordNoOps) {
    gpu_write_gp0(0xE1000405u);
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 1023u | 511u << 10);
    const uint32_t stat = gpu_read_gpustat();
    for (uint32_t op = 0xE7; op <= 0xFF; ++op) {
        SCOPED_TRACE(testing::Message() << "opcode 0x" << std::hex << op);
        EXPECT_EQ(halt_of({op << 24 | 0x00FFFFFFu}), "");
        EXPECT_EQ(gpu_read_gpustat(), stat);
        // A fill right after it is taken whole: the unused word was one word.
        const uint16_t colour = rgb15((int)(op & 31), 3, 7);
        gp0({0x02000000u | c24((int)(op & 31), 3, 7), xy(16, 8), xy(16, 1)});
        EXPECT_EQ(px(20, 8), colour);
    }
}

// GP0(1Fh) is one word: the interrupt request. GPUSTAT bit 24 rises with
// I_STAT bit 1, GP1(02h) takes the status bit back; while it stands, a
// second request raises no new edge.
TEST_F(GpuTest, InterruptRequestRaisesIrq1UntilAcknowledged) {
    i_stat = 0;
    EXPECT_EQ(halt_of({0x1F123456u}), "");
    EXPECT_EQ((gpu_read_gpustat() >> 24) & 1u, 1u);
    EXPECT_EQ(i_stat, 1u << PSX_IRQ_GPU);
    i_stat = 0;
    gpu_write_gp0(0x1F000000u);
    EXPECT_EQ(i_stat, 0u);
    gpu_write_gp1(0x02000000u);
    EXPECT_EQ((gpu_read_gpustat() >> 24) & 1u, 0u);
    gpu_write_gp0(0x1F000000u);
    EXPECT_EQ(i_stat, 1u << PSX_IRQ_GPU);
    EXPECT_EQ((gpu_read_gpustat() >> 24) & 1u, 1u);
    i_stat = 0;
}

TEST_F(GpuTest, FlatTriangleWaitsForItsLastWordAcrossWrites) {
    const uint32_t words[] = {0x20000000u | c24(31, 0, 0), xy(0, 0), xy(8, 0), xy(0, 8)};
    for (uint32_t w : words) {
        EXPECT_EQ(px(1, 1), 0);
        gpu_write_gp0(w);
    }
    EXPECT_EQ(px(1, 1), rgb15(31, 0, 0));
}

// Monochrome polyline: the terminator counts from the third vertex word on.
TEST_F(GpuTest, MonochromePolylineTermination) {
    const uint32_t white = c24(31, 31, 31);
    // Command, one vertex, a "terminator": taken as the second vertex.
    gp0({0x48000000u | white, xy(0, 10), 0x50005000u});
    // Still in the polyline: an E1h word is a vertex, not a command.
    gp0({0xE1000005u});
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 0u);
    gp0({0x55555555u});  // now a terminator
    gp0({0xE1000005u});
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 5u);

    gpu_reset_state(1);
    gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u});
    gp0({0x48000000u | white, xy(0, 20), xy(10, 20), xy(10, 25), 0x50005000u});
    for (int x = 0; x <= 10; ++x) EXPECT_EQ(px(x, 20), rgb15(31, 31, 31)) << x;
    EXPECT_EQ(px(10, 25), rgb15(31, 31, 31));
    // A segment longer than 1023 is skipped; its end starts the next one.
    gp0({0x48000000u | white, xy(-600, 40), xy(500, 40), xy(502, 40), 0x55555555u});
    EXPECT_EQ(px(0, 40), 0);
    EXPECT_EQ(px(499, 40), 0);
    EXPECT_EQ(px(501, 40), rgb15(31, 31, 31));
}

// Shaded polyline: a terminator ends it only in a colour position after the
// second vertex; in a vertex position it is a vertex.
TEST_F(GpuTest, ShadedPolylineTermination) {
    const uint32_t red = c24(31, 0, 0);
    gp0({0x58000000u | red, xy(0, 0), 0x50005000u});  // colour slot before vertex 2: a colour
    gp0({0x50005000u});  // vertex position: vertex (0x5000 -> x = 0, y = 0 after sign extension)
    gp0({0xE1000003u});  // colour slot after vertex 2: an ordinary colour (not a terminator)
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 0u);
    gp0({xy(4, 0)});
    gp0({0x55555555u});  // terminator in a colour slot after the second vertex
    gp0({0xE1000003u});
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 3u);
}

// Each segment runs from its first vertex's colour to its second's: red to
// blue along row 5, then blue to green down column 6.
TEST_F(GpuTest, ShadedPolylineDrawsWithVertexColours) {
    gp0({0x58000000u | c24(31, 0, 0), xy(0, 5), c24(0, 0, 31), xy(6, 5), c24(0, 31, 0), xy(6, 11), 0x55555555u});
    auto r = [&](int x, int y) { return px(x, y) & 31; };
    auto g = [&](int x, int y) { return (px(x, y) >> 5) & 31; };
    auto b = [&](int x, int y) { return (px(x, y) >> 10) & 31; };
    EXPECT_EQ(px(0, 5), rgb15(31, 0, 0));
    EXPECT_EQ(px(6, 5), rgb15(0, 0, 31));
    EXPECT_EQ(px(6, 11), rgb15(0, 31, 0));
    for (int x = 1; x <= 5; ++x) {
        EXPECT_LT(r(x, 5), r(x - 1, 5)) << x;
        EXPECT_GT(b(x, 5), b(x - 1, 5)) << x;
        EXPECT_EQ(g(x, 5), 0) << x;
    }
    for (int y = 7; y <= 10; ++y) {
        EXPECT_LT(b(6, y), b(6, y - 1)) << y;
        EXPECT_GT(g(6, y), g(6, y - 1)) << y;
        EXPECT_EQ(r(6, y), 0) << y;
    }
}

std::vector<uint32_t> upload(int x, int y, int w, int h, const std::vector<uint16_t>& pixels) {
    std::vector<uint32_t> words{0xA0000000u, xy(x, y), (uint32_t)(h & 0x1FF) << 16 | (uint32_t)(w & 0x3FF)};
    for (size_t i = 0; i < pixels.size(); i += 2)
        words.push_back(pixels[i] | (i + 1 < pixels.size() ? (uint32_t)pixels[i + 1] << 16 : 0xDEAD0000u));
    return words;
}

std::vector<uint32_t> readback(int x, int y, int w, int h) {
    const uint32_t n = (uint32_t)(w * h + 1) / 2;
    gpu_write_gp0(0xC0000000u);
    gpu_write_gp0(xy(x, y));
    gpu_write_gp0((uint32_t)h << 16 | (uint32_t)w);
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < n; ++i) out.push_back(gpu_read_gpuread());
    return out;
}

TEST_F(GpuTest, UploadAndReadBackRoundTrip) {
    struct Case {
        int x, y, w, h;
    } const cases[] = {{10, 20, 5, 3}, {1000, 100, 48, 2}, {3, 510, 7, 5}, {0, 0, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        std::vector<uint16_t> pixels;
        for (int i = 0; i < c.w * c.h; ++i) pixels.push_back((uint16_t)(0x1234 + 37 * i) & 0x7FFF);
        for (uint32_t w : upload(c.x, c.y, c.w, c.h, pixels)) gpu_write_gp0(w);
        // Stored with wrap around the VRAM edges; the odd pixel's high half ignored.
        for (int r = 0; r < c.h; ++r)
            for (int k = 0; k < c.w; ++k) EXPECT_EQ(px(c.x + k, c.y + r), pixels[(size_t)(r * c.w + k)]);
        // The port is idle again: an E1h word executes.
        gpu_write_gp0(0xE1000001u);
        EXPECT_EQ(gpu_read_gpustat() & 0xF, 1u);
        const std::vector<uint32_t> got = readback(c.x, c.y, c.w, c.h);
        EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 0u);
        for (size_t i = 0; i < got.size(); ++i) {
            const uint32_t lo = pixels[2 * i];
            const uint32_t hi = 2 * i + 1 < pixels.size() ? pixels[2 * i + 1] : 0;
            EXPECT_EQ(got[i], lo | hi << 16) << "word " << i;
        }
        // Without a transfer GPUREAD repeats the last word.
        EXPECT_EQ(gpu_read_gpuread(), got.back());
    }
    EXPECT_EQ(px(1023, 100), 0x1234 + 37 * 23);  // column 1023 then column 0 of the same row
    EXPECT_EQ(px(0, 100), 0x1234 + 37 * 24);
}

TEST_F(GpuTest, UploadHonoursMaskBits) {
    px(5, 5) = 0x8001;
    gp0({0xE6000003u});  // set and check
    for (uint32_t w : upload(4, 5, 2, 1, {0x0011, 0x0022})) gpu_write_gp0(w);
    EXPECT_EQ(px(4, 5), 0x8011);
    EXPECT_EQ(px(5, 5), 0x8001);  // protected; the stream still advanced
}

TEST_F(GpuTest, FifoResetAbandonsUpload) {
    gp0({0xA0000000u, xy(0, 0), 0x00020002u, 0x00050004u});
    gpu_write_gp1(0x01000000u);
    gp0({0xE1000002u});  // a command again, not pixel data
    EXPECT_EQ(gpu_read_gpustat() & 0xF, 2u);
    EXPECT_EQ(px(0, 0), 4);
}

TEST_F(GpuTest, UploadLogKeepsFirst128Transfers) {
    // The log keeps the first uploads since program start (gpu_init keeps
    // it): empty it, so that the uploads of earlier tests do not fill it.
    gpu_transfer_logs_reset_for_tests();
    ASSERT_EQ(gpu_get_a0_count(), 0u);
    for (int i = 0; i < 130; ++i) gp0({0xA0000000u, xy(i, 0), 0x00010001u, 0x1000u + (uint32_t)i});
    EXPECT_EQ(gpu_get_a0_count(), 128u);
    uint16_t x, y, w, h;
    uint32_t w0, w1, count;
    ASSERT_EQ(gpu_get_a0_history(0, &x, &y, &w, &h, &w0, &w1, &count), 1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w0, 0x1000u);
    ASSERT_EQ(gpu_get_a0_history(127, &x, &y, &w, &h, &w0, &w1, &count), 1);
    EXPECT_EQ(x, 127);
    EXPECT_EQ(w0, 0x1000u + 127);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(gpu_get_a0_history(128, &x, &y, &w, &h, &w0, &w1, &count), 0);
}

TEST_F(GpuTest, ReadbackLogIsARingOf256) {
    const uint64_t before = gpu_get_c0_total();
    for (int i = 0; i < 300; ++i) readback(i, 0, 1, 1);
    EXPECT_EQ(gpu_get_c0_total(), before + 300);
    EXPECT_EQ(gpu_get_c0_count(), 256u);
    uint16_t x;
    ASSERT_EQ(gpu_get_c0_history(255, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
              1);
    EXPECT_EQ(x, 299);
    EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
}

}  // namespace
