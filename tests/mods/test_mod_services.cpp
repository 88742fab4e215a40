// Guest services and texture banks on the whole machine: host writes into
// RAM (alignment split, ranges checked in 64 bits), image loads through
// GP0 (the words the ports see, VRAM), SPU uploads at the top of sound RAM,
// texture banks (defined once, the 256 MiB budget, the resolver), packet
// regions with bank numbers and precision blocks.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "mods/mod_services.h"
#include "tests/support/machine_boot.h"

namespace {

// Filled by observe, which is a plain function without a context argument, so the record has to be
// global. SetUp empties it; otherwise one case would see the words of the case before.
std::vector<std::pair<int, uint32_t>> g_port_words;
void observe(int port, uint32_t word) { g_port_words.push_back({port, word}); }

class Services : public ::testing::Test {
protected:
    // Boots the machine and drops the banks for each test, since the banks are kept outside the
    // fixture. TearDown also removes the observer, so that later tests do not add to the record.
    void SetUp() override
    {
        machine_boot(cpu);
        mod_texture_banks_reset_for_tests();
        g_port_words.clear();
    }
    void TearDown() override
    {
        gpu_set_port_observer(nullptr);
        mod_texture_banks_reset_for_tests();
    }
    CPUState cpu{};
};

TEST_F(Services, HostWritesSplitAtWordBoundariesAndStayInsideRam)
{
    uint8_t *ram = memory_get_ram_ptr();
    std::memset(ram, 0xEE, 16);
    const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
    // The write starts two bytes into a word and ends one byte into another: 2 bytes at offsets 2
    // and 3, a whole word at 4, and 1 byte at 8. The 0xEE filling shows that the neighbouring
    // bytes are kept.
    ASSERT_EQ(psx_mod_host_write_ram(0x80000002u, data, 7), 1);
    const uint8_t want[12] = {0xEE, 0xEE, 1, 2, 3, 4, 5, 6, 7, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(ram, want, 12), 0);

    struct Case {
        uint32_t address;
        uint32_t length;
        bool data;
        int ok;
    } cases[] = {
        {0x801FFFFCu, 4, true, 1},           // the last word of 2 MiB
        {0x801FFFFCu, 5, true, 0},           // one byte beyond
        {0x00000010u, 0xFFFFFFF8u, true, 0},  // the end wraps past 4 GiB in 32 bits
        {0xC0000000u, 1, true, 0},
        {0x80000000u, 0, false, 1},          // nothing to write
        {0x80000000u, 1, false, 0},
    };
    // For the third case 0x10 + 0xFFFFFFF8 is 0x100000008, which would look like 8 in 32 bits and
    // pass a check of the end. Null data is accepted only together with length 0.
    for (const Case &c : cases)
        EXPECT_EQ(psx_mod_host_write_ram(c.address, c.data ? data : nullptr, c.length), c.ok)
            << std::hex << c.address << "+" << c.length;
    // Here the source end 0x10 + 0xFFFFFFF0 would wrap to exactly 0 in 32 bits.
    EXPECT_EQ(psx_mod_spu_upload(0, 0x00000010u, 0xFFFFFFF0u, 0), 0);
    // A full 1024 x 512 image takes 1 MiB, but only 16 bytes of RAM are left after this address.
    EXPECT_EQ(psx_mod_psyq_load_image(0, 0, 1024, 512, 0x801FFFF0u), 0);
}

TEST_F(Services, ImagesLoadThroughGp0LikeTheGameLibrary)
{
    struct Case {
        uint32_t w, h, words;
        bool dma_cpu;
    } cases[] = {{4, 4, 8, false}, {6, 6, 18, true}};
    // Two 16-bit pixels go into each word: 4 x 4 gives 8 words and 6 x 6 gives 18. Only the larger
    // image expects a closing write to port 1.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        // Boots again for each size, which also empties the recorded words; the comparison below
        // is with the complete list and not with its tail.
        SetUp();
        gpu_set_port_observer(observe);
        std::vector<uint16_t> px(c.w * c.h);
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = (uint16_t)(0x1000 + i * 3);
        std::memcpy(memory_get_ram_ptr() + 0x4000, px.data(), px.size() * 2);
        ASSERT_EQ(psx_mod_psyq_load_image(100, 20, c.w, c.h, 0x80004000u), 1);
        std::vector<std::pair<int, uint32_t>> want = {
            {1, 0x04000000u}, {0, 0x01000000u}, {0, 0xA0000000u}, {0, 100u | (20u << 16)}, {0, c.w | (c.h << 16)}};
        // The expected data words are read back from guest RAM, so the list holds the same pairs
        // of pixels that the load has to send.
        for (uint32_t i = 0; i < c.words; ++i) {
            uint32_t w;
            std::memcpy(&w, memory_get_ram_ptr() + 0x4000 + 4 * i, 4);
            want.push_back({0, w});
        }
        if (c.dma_cpu)
            want.push_back({1, 0x04000002u});
        EXPECT_EQ(g_port_words, want);
        const uint16_t *vram = gpu_get_vram();
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x)
                ASSERT_EQ(vram[(20 + y) * 1024 + 100 + x], px[y * c.w + x]) << x << "," << y;
    }
    // The refusals are an x just past the last column, a source address that is not on a word
    // boundary, and a width of zero.
    EXPECT_EQ(psx_mod_psyq_load_image(1024, 0, 1, 1, 0x80004000u), 0);
    EXPECT_EQ(psx_mod_psyq_load_image(0, 0, 1, 1, 0x80004002u), 0);
    EXPECT_EQ(psx_mod_psyq_load_image(0, 0, 0, 1, 0x80004000u), 0);
}

TEST_F(Services, SpuUploadsReachTheTopOfSoundRam)
{
    const uint8_t data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::memcpy(memory_get_ram_ptr() + 0x100, data, 8);
    // The value has bit 4 set, one of the two bits tested after the upload, so reading zero there
    // shows that the upload cleared it.
    spu_write(0x1F801DAAu, 0x8011u);
    // 0x7FFF8 + 8 is 0x80000, the end of the 512 KiB of sound RAM, so this is the last place where
    // 8 bytes fit.
    ASSERT_EQ(psx_mod_spu_upload(0x7FFF8u, 0x80000100u, 8, 1), 1);
    EXPECT_EQ(std::memcmp(spu_get_ram() + 0x7FFF8, data, 8), 0);
    EXPECT_EQ(spu_read(0x1F801DAAu) & 0x30u, 0u);  // transfer mode cleared again
    EXPECT_EQ(psx_mod_spu_upload(0x7FFFCu, 0x80000100u, 4, 1), 0);  // not 8-aligned
    EXPECT_EQ(psx_mod_spu_upload(0x80000u, 0x80000100u, 4, 1), 0);
    // The source has to be on a word boundary, and in the next line the length has to be a
    // multiple of 4.
    EXPECT_EQ(psx_mod_spu_upload(0x1000u, 0x80000102u, 4, 1), 0);
    EXPECT_EQ(psx_mod_spu_upload(0x1000u, 0x80000100u, 6, 1), 0);
}

TEST_F(Services, TextureBanksAreDefinedOnceWithinTheBudget)
{
    std::vector<uint16_t> a(16, 0x1234), b(16, 0x4321);
    EXPECT_EQ(psx_mod_define_texture_bank(7, 4, 4, a.data()), 1);
    // Defining a bank again with the same pixels succeeds and changes nothing, so a mod may repeat
    // its setup. Other pixels under the same number are refused, and the first ones stay.
    EXPECT_EQ(psx_mod_define_texture_bank(7, 4, 4, a.data()), 1);
    EXPECT_EQ(psx_mod_define_texture_bank(7, 4, 4, b.data()), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(0, 4, 4, a.data()), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(8, 1025, 1, a.data()), 0);
    int32_t w = -1, h = -1;
    const uint16_t *px = mod_texture_bank_pixels(7, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(px[5], 0x1234);
    EXPECT_EQ(mod_texture_bank_pixels(9, &w, &h), nullptr);
    // w still held 4 from the lookup before, so zero shows that a failed lookup resets the size.
    EXPECT_EQ(w, 0);

    // 256 banks of 1024 x 512 fill the 256 MiB budget; the 257th is refused.
    mod_texture_banks_reset_for_tests();
    std::vector<uint16_t> big(1024 * 512, 0x7FFF);
    for (uint16_t bank = 1; bank <= 256; ++bank)
        ASSERT_EQ(psx_mod_define_texture_bank(bank, 1024, 512, big.data()), 1) << bank;
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1024, 512, big.data()), 0);
    // The budget is used up to the last byte (1024 * 512 * 2 is 1 MiB, times 256), so even one
    // pixel is refused.
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1, 1, big.data()), 0);
}

uint16_t s_resolved = 0;
int s_resolver_calls = 0;
void resolver(uint16_t bank)
{
    ++s_resolver_calls;
    s_resolved = bank;
    int32_t w, h;
    // The bank is still missing at this point, so this lookup would call the resolver again
    // without end if calls could nest. The count of 1 in the test shows that they do not.
    mod_texture_bank_pixels(bank, &w, &h);  // no re-entry
    static const uint16_t one[1] = {0x0421};
    psx_mod_define_texture_bank(bank, 1, 1, one);
}

TEST_F(Services, TheResolverDefinesMissingBanksAndBatchingFollowsTheSwitch)
{
    psx_mod_set_texture_bank_resolver(resolver);
    s_resolver_calls = 0;
    int32_t w = 0, h = 0;
    const uint16_t *px = mod_texture_bank_pixels(300, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(s_resolver_calls, 1);
    EXPECT_EQ(s_resolved, 300);
    EXPECT_EQ(w, 1);
    // The bank is defined by now, so the second lookup must not reach the resolver.
    mod_texture_bank_pixels(300, &w, &h);
    EXPECT_EQ(s_resolver_calls, 1);
    psx_mod_set_texture_bank_resolver(nullptr);

    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0);  // batching off
    psx_mod_set_texture_bank_batching(1);
    struct Case {
        int bound, flag;
        uint32_t mode;
        int want;
    } cases[] = {{1, 0, 0, 1}, {1, 0, 1, 1}, {1, 0, 2, 0}, {1, 0, 3, 1}, {0, 0, 0, 0}, {1, 1, 0, 0}};
    // Batching needs a bound bank, a clear flag and a mode other than 2; each refused row breaks
    // just one of these.
    for (const Case &c : cases)
        EXPECT_EQ(mod_texture_bank_batchable(c.bound, c.flag, c.mode), c.want) << c.mode;
}

TEST_F(Services, PacketRegionsCarryBankNumbersAndPrecisionBlocks)
{
    // 40 bytes is the smallest region that is given out, and a refusal returns address 0.
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u);
    const uint32_t small = psx_mod_alloc_texture_packet_memory(40, 4);
    const uint32_t large = psx_mod_alloc_texture_packet_memory(80, 4);
    ASSERT_NE(small, 0u);
    ASSERT_NE(large, 0u);
    uint32_t words[9] = {0x34808080u, 0, 0, 0xAB000000u, 0, 0, 0xCD000000u, 0, 0};
    // The bank number is split over the top bytes of words 3 and 6: 0xAB is the low half and 0xCD
    // the high half, giving 0xCDAB.
    EXPECT_EQ(mod_texture_packet_bank(small, words, 9), 0xCDABu);
    // Nine words take 36 bytes, so from offset 4 they end at 40, the end of the region; from
    // offset 8 they would need 44.
    EXPECT_EQ(mod_texture_packet_bank(small + 4, words, 9), 0xCDABu);  // ends with the region
    EXPECT_EQ(mod_texture_packet_bank(small + 8, words, 9), 0u);       // runs past it
    EXPECT_EQ(mod_texture_packet_bank(0x80001000u, words, 9), 0u);  // not a region
    EXPECT_EQ(mod_texture_packet_bank(small, words, 8), 0u);
    words[0] = 0x30808080u;  // an untextured triangle
    EXPECT_EQ(mod_texture_packet_bank(small, words, 9), 0u);

    float scale[3], offset[6];
    EXPECT_EQ(mod_texture_packet_precision(small, scale, offset), 0);  // no room for the block
    const float block[9] = {0.5f, 1.0f, 0.25f, -2048.0f, 0.0f, 1.5f, 2048.0f, -3.0f, 7.0f};
    // The block begins after the 36 bytes of the packet: a marker word at 36, then nine floats
    // from 40 to 76. The region of 80 bytes has room for it, the one of 40 does not. The first
    // three floats are the scale, the other six the offsets.
    psx_write_word(large + 36, 0x48545031u);
    for (int i = 0; i < 9; ++i) {
        uint32_t v;
        std::memcpy(&v, &block[i], 4);
        psx_write_word(large + 40 + 4 * i, v);
    }
    ASSERT_EQ(mod_texture_packet_precision(large, scale, offset), 1);
    EXPECT_EQ(scale[2], 0.25f);
    EXPECT_EQ(offset[0], -2048.0f);
    EXPECT_EQ(offset[5], 7.0f);
    const float zero = 0.0f;
    uint32_t v;
    std::memcpy(&v, &zero, 4);
    // 48 is 40 + 2 * 4. A scale of zero makes the whole block invalid, while an offset of zero, as
    // in block[4], is accepted.
    psx_write_word(large + 48, v);  // the third scale value
    EXPECT_EQ(mod_texture_packet_precision(large, scale, offset), 0);

    // Counting starts at 2 because small and large are already taken, which brings the total to
    // 16. The refused request for 39 bytes did not use up a place.
    for (int i = 2; i < 16; ++i)
        ASSERT_NE(psx_mod_alloc_texture_packet_memory(40, 4), 0u);
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(40, 4), 0u);  // the 17th region
}

} // namespace
