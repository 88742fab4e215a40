// The inline quick store of translated code and the interpreter: it makes a
// plain RAM store at once and refuses, touching nothing, every store that
// has more to it than its bytes, so the CPU state's write operation makes it.
#include <cstring>

#include "bus_fixture.h"
#include "runtime/dirty_ram.h"
#include "machine/dma.h"
#include "machine/memory.h"
#include "runtime/interpreter.h"

// Declared by hand, so the type must match the definition. A test that sets it must put null back,
// because a set hook makes the quick store refuse.
extern void (*g_overlay_flush_pending_cycles)();

namespace {

// Reads through memcpy, so the offset needs no host alignment. The offset is a plain RAM offset
// with the segment and mirror bits already removed.
uint32_t ram_word(uint32_t off) {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + off, 4);
    return v;
}

// Page 0x50 marked as one the interpreter ran code from, and cleared again.
void mark_exec_page_50(CPUState *) {
    // One bit per 4 KiB page: page 0x50 covers offsets 0x50000 to 0x50FFF and is bit 16 of word 2
    // (0x50 >> 5 = 2, 0x50 & 31 = 16).
    g_dirty_ram_exec_page_bitmap[0x50 >> 5] |= 1u << (0x50 & 31);
    // The bitmap was written directly, so the changed page is reported after the write, not before
    // it.
    dirty_ram_note_page_mark(0x50);
}
void clear_exec_page_50(CPUState *) {
    // This zeroes the whole word, which holds pages 0x40 to 0x5F. That is enough here because page
    // 0x50 is the one page these tests mark.
    g_dirty_ram_exec_page_bitmap[0x50 >> 5] = 0;
    dirty_ram_note_page_sync(0x50);
}

// Picks the entry point by width in bytes; a width other than 4 or 2 goes to the byte store.
bool quick(CPUState *ctx, uint32_t width, uint32_t addr, uint32_t value) {
    if (width == 4) return psx_mem_store_quick32(ctx, addr, value);
    if (width == 2) return psx_mem_store_quick16(ctx, addr, value);
    return psx_mem_store_quick8(ctx, addr, value);
}

// Never needs to do anything: what matters is that its address differs from dirty_ram_note_store,
// the observer the undo step puts back.
void ignore_store(uint32_t, uint32_t, uint32_t) {}
void no_flush() {}

class QuickStore : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        // The pc of the last store takes part in the decision (0x1CE4 with value 0x2000 is
        // refused), so each test starts from a neutral one.
        g_debug_last_store_pc = 0x80010000u;
    }
};

TEST_F(QuickStore, PlainRamStoresAreMadeInline) {
    struct Case {
        const char *name;
        uint32_t width, addr, value, pc;
        uint32_t off, expect;  // RAM word at off afterwards (it starts 0xAAAAAAAA)
    };
    // The narrow rows show the byte lanes over the 0xAA fill. A half at 0x40012 replaces the upper
    // two bytes, giving 0x5566AAAA; a byte at 0x40011 replaces bits 8 to 15, giving 0xAAAA77AA.
    // The mirror row folds as 0x640010 & 0x1FFFFF = 0x40010.
    const Case cases[] = {
        {"word, KSEG0", 4, 0x80040010u, 0x11223344u, 0x80010000u, 0x40010u, 0x11223344u},
        {"word, KUSEG", 4, 0x00040010u, 0x11223344u, 0x80010000u, 0x40010u, 0x11223344u},
        {"word, KSEG1", 4, 0xA0040010u, 0x11223344u, 0x80010000u, 0x40010u, 0x11223344u},
        {"word, mirror of 2 MiB", 4, 0x80640010u, 0x11223344u, 0x80010000u, 0x40010u, 0x11223344u},
        {"last word of RAM", 4, 0x801FFFFCu, 0x11223344u, 0x80010000u, 0x1FFFFCu, 0x11223344u},
        {"half keeps its low 16 bits", 2, 0x80040012u, 0xFFFF5566u, 0x80010000u, 0x40010u, 0x5566AAAAu},
        {"byte keeps its low 8 bits", 1, 0x80040011u, 0xFFFFFF77u, 0x80010000u, 0x40010u, 0xAAAA77AAu},
        {"card value from another pc", 4, 0x80040010u, 0x2000u, 0x80010000u, 0x40010u, 0x2000u},
        {"other value from the card pc", 4, 0x80040010u, 0x2001u, 0x00001CE4u, 0x40010u, 0x2001u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Most rows share offset 0x40010, so the fill is renewed for each one; otherwise bytes
        // left by the row before would show in the narrow stores.
        std::memset(memory_get_ram_ptr() + c.off, 0xAA, 4);
        g_debug_last_store_pc = c.pc;
        const uint64_t stores = g_guest_store_count;
        EXPECT_TRUE(quick(&ctx, c.width, c.addr, c.value));
        EXPECT_EQ(ram_word(c.off), c.expect);
        EXPECT_EQ(g_guest_store_count, stores + 1);
    }
}

TEST_F(QuickStore, StoresWithMoreToThemAreLeftToTheWriteOperation) {
    struct Case {
        const char *name;
        uint32_t width, addr, value;
        // Plain function pointers, so the lambdas in the table cannot capture; whatever they
        // change must be global or reached through the CPU state.
        void (*arrange)(CPUState *);
        void (*undo)(CPUState *);
    };
    auto none = [](CPUState *) {};
    const Case cases[] = {
        // Global inputs folded into the plain-store word.
        {"lockstep record", 4, 0x80040010u, 1, [](CPUState *) { g_ls_mode = 1; }, [](CPUState *) { g_ls_mode = 0; }},
        {"lockstep replay", 4, 0x80040010u, 1, [](CPUState *) { g_ls_mode = 2; }, [](CPUState *) { g_ls_mode = 0; }},
        {"data-shard recording", 2, 0x80040010u, 1, [](CPUState *) { g_ds_recording = 1; },
         [](CPUState *) { g_ds_recording = 0; }},
        {"DMA code running", 4, 0x80040010u, 1, [](CPUState *) { g_dma_exec_depth = 1; },
         [](CPUState *) { g_dma_exec_depth = 0; }},
        {"host store running", 1, 0x80040010u, 1, [](CPUState *) { g_host_store_depth = 1; },
         [](CPUState *) { g_host_store_depth = 0; }},
        {"overlay flush pending", 4, 0x80040010u, 1, [](CPUState *) { g_overlay_flush_pending_cycles = no_flush; },
         [](CPUState *) { g_overlay_flush_pending_cycles = nullptr; }},
        {"another RAM store observer", 4, 0x80040010u, 1,
         [](CPUState *) { g_memory_ram_store_observer = ignore_store; },
         [](CPUState *) { g_memory_ram_store_observer = dirty_ram_note_store; }},
        // Conditions of the store itself.
        {"cache isolated", 4, 0x80040010u, 1, [](CPUState *c) { c->cop0[PSX_COP0_SR] = 0x10000u; },
         [](CPUState *c) { c->cop0[PSX_COP0_SR] = 0; }},
        {"KSEG2", 4, 0xC0040010u, 1, none, none},
        {"scratchpad", 4, 0x1F800010u, 1, none, none},
        {"I/O port", 2, 0x1F801074u, 1, none, none},
        {"word wrapping at the end of RAM", 4, 0x801FFFFEu, 1, none, none},
        {"half wrapping at the end of RAM", 2, 0x801FFFFFu, 1, none, none},
        {"misaligned word", 4, 0x80040012u, 1, none, none},
        {"misaligned half", 2, 0x80040011u, 1, none, none},
        {"low 64 KiB (kernel pages, filtered low words)", 4, 0x80000004u, 1, none, none},
        {"the watched word", 4, 0x80079D44u, 1, none, none},
        {"the card event-block store", 4, 0x80040010u, 0x2000u,
         [](CPUState *) { g_debug_last_store_pc = 0x00001CE4u; }, none},
        {"page the interpreter ran code from", 1, 0x80050010u, 1,
         mark_exec_page_50, clear_exec_page_50},
        {"that page through a mirror of RAM", 2, 0x00250010u, 1,
         mark_exec_page_50, clear_exec_page_50},
        {"watched overlay page", 4, 0x80060004u, 1, [](CPUState *) { overlay_watch_set_range(0x60000, 0x1000); },
         [](CPUState *) { overlay_watch_clear_range(0x60000, 0x1000); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(&ctx);
        // Must follow arrange: the global inputs are folded into one word, and that word has to be
        // rebuilt before the quick store looks at it.
        memory_store_plain_sync();
        // Folds the address to an aligned RAM word. For addresses outside RAM this is the word a
        // careless mask would hit: I/O port 0x1F801074 gives offset 0x1074, which must stay
        // unchanged.
        const uint32_t off = c.addr & 0x1FFFFCu;
        const uint32_t before = ram_word(off);
        const uint64_t stores = g_guest_store_count;
        EXPECT_FALSE(quick(&ctx, c.width, c.addr, c.value));
        EXPECT_EQ(ram_word(off), before);
        // A refused store must not be counted either, since the write operation that makes it
        // afterwards would be a second count.
        EXPECT_EQ(g_guest_store_count, stores);
        c.undo(&ctx);
        memory_store_plain_sync();
        // The card row sets this pc in arrange and has no undo of its own, so it is put back here
        // for all rows.
        g_debug_last_store_pc = 0x80010000u;
        // With the input gone a plain store is quick again.
        EXPECT_TRUE(quick(&ctx, 4, 0x80040010u, 7));
    }
}

// With 8 MiB of RAM the 2 MiB mirrors are RAM pages of their own.
TEST_F(QuickStore, PagesFollowTheRamSize) {
    bus_reset(true);
    // The same page 0x50 as above. With 8 MiB, 0x80250010 lies in page 0x250, which is unmarked,
    // so it is accepted while 0x80050010 is refused.
    g_dirty_ram_exec_page_bitmap[0x50 >> 5] |= 1u << (0x50 & 31);
    dirty_ram_note_page_mark(0x50);
    EXPECT_FALSE(quick(&ctx, 4, 0x80050010u, 1));
    EXPECT_TRUE(quick(&ctx, 4, 0x80250010u, 2));
    EXPECT_EQ(ram_word(0x250010u), 2u);
    EXPECT_TRUE(quick(&ctx, 4, 0x807FFFFCu, 3));
    EXPECT_EQ(ram_word(0x7FFFFCu), 3u);
    bus_reset(false);
    // Address 0x80250010 now folds to 0x50010, in the page marked earlier. Nothing in this test
    // clears that mark, so the expectation relies on the reset dropping it.
    EXPECT_TRUE(quick(&ctx, 4, 0x80250010u, 4));  // a mirror again, of a clean page
    EXPECT_EQ(ram_word(0x50010u), 4u);
}

}  // namespace
