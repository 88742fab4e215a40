// The GPU behind the memory bus and DMA channel 2: an ordering table walked
// by linked-list DMA draws into VRAM; block DMA uploads a rectangle and
// reads it back through GPUREAD.
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "machine/dma.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/psx_ram_geometry.h"
#include "gpu_fixture.h"
#include "tests/support/test_rom.h"

namespace {

constexpr uint32_t GP0 = 0x1F801810u, GP1 = 0x1F801814u;
constexpr uint32_t D2_MADR = 0x1F8010A0u, D2_BCR = 0x1F8010A4u, D2_CHCR = 0x1F8010A8u, DPCR = 0x1F8010F0u;

std::string zero_rom_path() {
    static const std::string path = test_blank_rom_path("gpu_dma_test_rom.bin");
    return path;
}

class GpuDmaTest : public GpuTest {
protected:
    void SetUp() override {
        psx_ram_reset_size_request();
        memory_init(zero_rom_path().c_str());
        psx_cycles_reset_for_boot();
        dma_init();
        GpuTest::SetUp();
        // Each channel has four bits in DPCR; channel 2's are 0xB, priority 3 plus enable bit 11.
        // The write goes over the bus, so memory and DMA are set up first.
        psx_write_word(DPCR, 0x07654B21u);  // channel 2 enabled
    }
    // Packets placed as ordering-table nodes at `base`, linked in order.
    static void build_list(uint32_t base, const std::vector<std::vector<uint32_t>>& packets) {
        // A node is a header, word count in bits 24-31 and next address in bits 0-23, followed by
        // its words. Three words at 0x100000 give the header 0x03100010; the last node links to
        // the end marker 0xFFFFFF.
        uint32_t a = base;
        for (size_t i = 0; i < packets.size(); ++i) {
            const uint32_t n = (uint32_t)packets[i].size();
            const uint32_t next = i + 1 < packets.size() ? a + 4 * (n + 1) : 0xFFFFFFu;
            psx_write_word(0x80000000u | a, n << 24 | (next & 0xFFFFFFu));
            for (uint32_t k = 0; k < n; ++k) psx_write_word(0x80000000u | (a + 4 * (k + 1)), packets[i][k]);
            a += 4 * (n + 1);
        }
    }
};

TEST_F(GpuDmaTest, OrderingTableDrawsThroughLinkedListDma) {
    psx_write_word(GP1, 0x04000002u);
    build_list(0x100000u, {
                              {0xE3000000u, 0xE4000000u | 255u << 10 | 255u, 0xE5000000u | 10u},
                              {},  // an empty node just links on
                              {0x02000000u | c24(0, 0, 8), xy(0, 0), 64u << 16 | 64u},
                              {0x20000000u | c24(31, 0, 0), xy(0, 0), xy(16, 0), xy(0, 16)},
                              {0x60000000u | c24(0, 31, 0), xy(40, 40), 4u << 16 | 4u},
                          });
    psx_write_word(D2_MADR, 0x100000u);
    psx_write_word(D2_BCR, 0);
    // Sync mode 2 (linked list), RAM to device, start bit 24. No guest code runs before the checks
    // below, so the whole list must be walked within this write.
    psx_write_word(D2_CHCR, 0x01000401u);
    EXPECT_EQ(dma_gpu_linked_list_active(), 0);
    EXPECT_EQ(psx_read_word(D2_CHCR) & 0x01000000u, 0u);
    // The offset moves the triangle's left edge from x 0 to 10 and the 4-pixel rectangle from 40
    // to 50-53. The fill ignores the offset, so its colour shows at 9 and 54.
    EXPECT_EQ(px(10, 0), rgb15(31, 0, 0));   // offset x 10
    EXPECT_EQ(px(9, 0), rgb15(0, 0, 8));     // the fill underneath
    EXPECT_EQ(px(50, 40), rgb15(0, 31, 0));
    EXPECT_EQ(px(54, 40), rgb15(0, 0, 8));
    EXPECT_EQ(gpu_read_gpustat() >> 29 & 3, 2u);
}

TEST_F(GpuDmaTest, BlockDmaUploadAndReadBack) {
    constexpr uint32_t src = 0x80020000u, dst = 0x80030000u;
    // Word i packs the pixels 2i (low half) and 2i + 1 (high half), so the 16 by 4 rectangle
    // counts up from 0 and its last pixel is 3 * 16 + 15 = 63.
    for (uint32_t i = 0; i < 32; ++i) psx_write_word(src + 4 * i, 0x00010001u * (i * 2) + 0x00010000u);
    psx_write_word(GP1, 0x04000002u);
    psx_write_word(GP0, 0xA0000000u);
    psx_write_word(GP0, xy(500, 300));
    psx_write_word(GP0, 4u << 16 | 16u);
    psx_write_word(D2_MADR, src);
    psx_write_word(D2_BCR, 4u << 16 | 8u);  // 4 blocks of 8 words
    psx_write_word(D2_CHCR, 0x01000201u);
    EXPECT_EQ(px(500, 300), 0);
    EXPECT_EQ(px(501, 300), 1);
    EXPECT_EQ(px(515, 303), 63);
    psx_write_word(GP1, 0x04000003u);
    psx_write_word(GP0, 0xC0000000u);
    psx_write_word(GP0, xy(500, 300));
    psx_write_word(GP0, 4u << 16 | 16u);
    // Bit 27 reports VRAM data ready to read. It must be set once the copy command has its
    // position and size, and clear again after the last word is read.
    EXPECT_NE(psx_read_word(GP1) & (1u << 27), 0u);
    psx_write_word(D2_MADR, dst);
    // Two blocks of 16 words carry the same 32 words as the upload's four blocks of 8; CHCR bit 0
    // is now clear, for device to RAM.
    psx_write_word(D2_BCR, 2u << 16 | 16u);
    psx_write_word(D2_CHCR, 0x01000200u);
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(psx_read_word(dst + 4 * i), psx_read_word(src + 4 * i)) << i;
    EXPECT_EQ(psx_read_word(GP1) & (1u << 27), 0u);
}

}  // namespace
