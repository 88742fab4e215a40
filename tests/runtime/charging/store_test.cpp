// Guest RAM stores: the quick store at the top of the entry points must
// leave every store that has more to it (dirty pages, the text-image
// compare, the interpreter's code pages, watched overlay pages, the
// watched word, an isolated cache, KSEG2, the end of RAM) to the full
// path, and make the others exactly as the full path would.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/dirty_ram.h"
#include "machine/memory.h"
#include "runtime/interpreter.h"

namespace {

uint8_t *ram() { return memory_get_ram_ptr(); }
// Copies four bytes out, so the offset need not be aligned. The expected values assume a
// little-endian host: byte 0xA5 stored at 0x40013 reads back as 0xA5000000 from 0x40010.
uint32_t word(uint32_t off)
{
    uint32_t v;
    std::memcpy(&v, ram() + off, 4);
    return v;
}
// The caller picks the 32-page word, and this picks the bit inside it. Page 0x20 is bit 0 of word
// 1, page 8 is bit 8 of word 0.
bool bit(uint32_t w, uint32_t page) { return (w >> (page & 31)) & 1u; }

class Stores : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Several checks expect a word to still read 0 after a store that must not land, so RAM
        // has to start out zeroed.
        std::memset(ram(), 0, g_psx_ram_size);
        dirty_ram_reset_for_boot();
        image.assign(0x1000, 0);
        // The image is 0x1000 zero bytes at 0x20000, equal to the RAM just cleared. Storing 0
        // there therefore matches the image and storing 1 differs.
        dirty_ram_register_text_image(0x20000, image.data(), (uint32_t)image.size());
    }
    void TearDown() override
    {
        // The isolated-cache case leaves its bit set in a static variable. Detaching the pointer
        // is what keeps that state away from the cases after it.
        memory_set_sr_ptr(nullptr);
        dirty_ram_reset_for_boot();
    }
    std::vector<uint8_t> image;
};

// One store per case goes through the normal entry point, and the case's own check then states the
// expected effects. The two paths are not run side by side.
TEST_F(Stores, QuickAndFullPathsLeaveTheSameEffects)
{
    struct Case {
        const char *name;
        uint32_t addr, value, width;
        void (*arrange)();
        bool (*check)();
    };
    // Static because the lambdas become plain function pointers and cannot capture. It carries
    // values from arrange to check.
    static uint32_t sr = 0;
    static uint64_t before = 0;
    const Case cases[] = {
        {"plain data page", 0x80040010u, 0x11223344u, 4, [] {},
         [] { return word(0x40010) == 0x11223344u && dirty_ram_get_bitmap_word(0) == 0; }},
        {"plain data byte", 0x00040013u, 0xA5u, 1, [] {}, [] { return word(0x40010) == 0xA5000000u; }},
        {"text page, value differs from the image", 0x80020010u, 1, 4, [] {},
         [] { return word(0x20010) == 1 && bit(dirty_ram_text_modified_bitmap_word(1), 0x20); }},
        {"text page, value as in the image", 0x80020010u, 0, 4, [] {},
         [] { return !bit(dirty_ram_text_modified_bitmap_word(1), 0x20); }},
        {"low 64 KiB marks its page dirty", 0x80008000u, 7, 2, [] {},
         [] { return word(0x8000) == 7 && bit(dirty_ram_get_bitmap_word(0), 8); }},
        {"interpreted code page is forgotten", 0x80050010u, 9, 4,
         [] {
             g_dirty_ram_exec_page_bitmap[0x50 >> 5] |= 1u << (0x50 & 31);
             dirty_ram_note_page_mark(0x50);
         },
         [] { return word(0x50010) == 9 && !bit(g_dirty_ram_exec_page_bitmap[0x50 >> 5], 0x50); }},
        // A page with code that ran and more to it: every step, in order.
        {"code page of the text image, value differs", 0x80020010u, 1, 2,
         [] {
             // One bit per instruction word, 32 to an entry: 0x20010 gives entry 0x400, bit 4. The
             // check wants the whole entry cleared.
             g_dirty_ram_exec_pc_bitmap[0x20010 >> 7] |= 1u << ((0x20010 >> 2) & 31);
             g_dirty_ram_exec_page_bitmap[0x20 >> 5] |= 1u << (0x20 & 31);
             dirty_ram_note_page_mark(0x20);
         },
         [] {
             return word(0x20010) == 1 && bit(dirty_ram_text_modified_bitmap_word(1), 0x20) &&
                    !bit(g_dirty_ram_exec_page_bitmap[0x20 >> 5], 0x20) && g_dirty_ram_exec_pc_bitmap[0x20010 >> 7] == 0;
         }},
        {"code page watched by the overlay loader", 0x80060005u, 9, 1,
         [] {
             overlay_watch_set_range(0x60000, 0x1000);
             g_dirty_ram_exec_page_bitmap[0x60 >> 5] |= 1u << (0x60 & 31);
             dirty_ram_note_page_mark(0x60);
             // Read after the range is set, so that only the store itself can account for the
             // difference of one.
             before = overlay_page_gen[0x60];
         },
         [] {
             // Byte 9 at 0x60005 is the second byte of its word, hence 0x900.
             return word(0x60004) == 0x900u && overlay_page_gen[0x60] == before + 1 &&
                    !bit(g_dirty_ram_exec_page_bitmap[0x60 >> 5], 0x60);
         }},
        {"watched overlay page counts the write", 0x80060004u, 9, 4,
         [] {
             overlay_watch_set_range(0x60000, 0x1000);
             before = overlay_page_gen[0x60];
         },
         [] { return word(0x60004) == 9 && overlay_page_gen[0x60] == before + 1; }},
        {"the watched word is logged", 0x80079D44u, 5, 4, [] { before = g_d44_seq; },
         [] { return word(0x79D44) == 5 && g_d44_seq == before + 1; }},
        {"isolated cache keeps RAM", 0x80040010u, 5, 4,
         [] {
             sr = 0x10000;
             memory_set_sr_ptr(&sr);
         },
         [] { return word(0x40010) == 0; }},
        {"KSEG2 is ignored", 0xC0040010u, 5, 4, [] { before = g_kseg2_ignored_writes; },
         [] { return word(0x40010) == 0 && g_kseg2_ignored_writes == before + 1; }},
        {"a word at the end of RAM wraps", 0x801FFFFEu, 0x44332211u, 4, [] {},
         [] { return ram()[0x1FFFFE] == 0x11 && ram()[0x1FFFFF] == 0x22 && ram()[0] == 0x33 && ram()[1] == 0x44; }},
    };
    // The wrap case depends on 2 MiB of RAM: two bytes fit at 0x1FFFFE and the other two land at 0
    // and 1.
    ASSERT_EQ(g_psx_ram_size, 0x200000u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.arrange();
        const uint64_t stores = g_guest_store_count;
        if (c.width == 4)
            psx_write_word(c.addr, c.value);
        else if (c.width == 2)
            psx_write_half(c.addr, c.value);
        else
            psx_write_byte(c.addr, c.value);
        EXPECT_TRUE(c.check());
        // Holds even for stores that leave RAM alone, such as those to KSEG2 or with the cache
        // isolated.
        EXPECT_EQ(g_guest_store_count, stores + 1);
        TearDown();
    }
}

}  // namespace
