// Dirty pages, the text-image guard and kernel bless, fed by real bus stores.
#include <cstring>

#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/fntrace.h"
#include "machine/memory.h"
#include "machine/psx_icache.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"
#include "interp_fixture.h"

namespace interp_test {
namespace {

TEST_F(Interp, DirtyPagesFollowTheRegions)
{
    struct Case {
        uint32_t addr;
        int dirty;
    } cases[] = {
        {0x98000, 1},       // overlay region: always interpreted
        {0x80098000, 1},    // any segment
        {0x20000, 0},       // game text: only by its page bit
        {0x1000, 0},        // kernel area: only by its page bit
        {0x1FC00000, 0},    // ROM is never dirty
        {0x00298000, 1},    // 2 MiB mirror of the overlay region
    };
    for (const Case &c : cases)
        EXPECT_EQ(dirty_ram_is_dirty(c.addr), c.dirty) << std::hex << c.addr;

    const uint32_t gen = g_dirty_ram_code_gen;
    dirty_ram_mark_executable_range(0x20010, 4);
    EXPECT_EQ(dirty_ram_is_dirty(0x20FFC), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x21000), 0);
    EXPECT_GT(g_dirty_ram_code_gen, gen);

    // The range end is clamped to the active RAM: only page 0x1FF.
    dirty_ram_mark_executable_range(0x1FFF00, 0x200);
    EXPECT_EQ(dirty_ram_get_bitmap_word(0x1FF / 32), 1u << (0x1FF % 32));
    EXPECT_EQ(dirty_ram_get_bitmap_word(0), 0u);

    // A CPU store into the kernel area marks its page; game text does not.
    psx_write_word(0x80003004, 0);
    psx_write_word(0x80030000, 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x3000), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x30000), 0);

    // Game start forgets the marks the game's own loading left in its text.
    dirty_ram_clear_image_baseline();
    EXPECT_EQ(dirty_ram_is_dirty(0x20010), 0);
    EXPECT_EQ(dirty_ram_is_dirty(0x3000), 1);

    setenv("PSX_SHELLWIN_INTERP", "1", 1);
    dirty_ram_reset_env_cache();
    EXPECT_EQ(dirty_ram_is_dirty(0x30000), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x5B000), 0);
    unsetenv("PSX_SHELLWIN_INTERP");
    dirty_ram_reset_env_cache();
}

TEST_F(Interp, TextGuardOnModifiedPages)
{
    static uint8_t image[0x3000];
    for (uint32_t i = 0; i < sizeof image; ++i)
        image[i] = (uint8_t)(i * 7);
    std::memcpy(g_psx_ram + 0x10000, image, sizeof image);
    dirty_ram_register_text_image(0x10000, image, sizeof image);
    EXPECT_EQ(dirty_ram_text_native_ok(0x10000), 1);

    // Storing the reference bytes back does not count as a modification.
    uint32_t same;
    std::memcpy(&same, image + 0x100, 4);
    psx_write_word(0x10100, same);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);

    psx_write_word(0x10100, same ^ 0xFF);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 0x10);
    EXPECT_EQ(dirty_ram_text_native_ok(0x10000), 1);  // compares 256 bytes: [0x10000, 0x10100)
    EXPECT_EQ(dirty_ram_text_native_ok(0x10080), 0);  // reaches the changed word
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(0), 1u << 0x10);
    EXPECT_EQ(dirty_ram_text_native_ok(0x10000), 0);  // the page stays refused
    EXPECT_EQ(dirty_ram_text_native_ok(0x11000), 1);  // other pages are unaffected
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 1u);

    // Whole-function ranges: exact compare on modified pages.
    const PsxGameCodeRange ok[] = {{0x11000, 0x40}};
    const PsxGameCodeRange bad[] = {{0x11000, 0x40}, {0x100F0, 0x20}};
    const PsxGameCodeRange empty[] = {{0x11000, 0x40}, {0x11100, 0}};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(ok, 1), 1);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(bad, 2), 0);
    uint64_t mismatches = 0;
    DirtyRamTextMismatch last{};
    dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
    EXPECT_EQ(mismatches, 1u);
    EXPECT_EQ(last.range_lo, 0x100F0u);
    EXPECT_EQ(last.mismatch, 0x10100u);
    EXPECT_EQ(last.live, (uint32_t)((same ^ 0xFF) & 0xFF));
    EXPECT_EQ(last.ref, (uint32_t)(same & 0xFF));
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(empty, 2), 0);

    // Blessing the new bytes makes the page runnable again.
    uint32_t now = same ^ 0xFF;
    dirty_ram_text_bless(0x10100, reinterpret_cast<const uint8_t *>(&now), 4);
    EXPECT_EQ(dirty_ram_text_native_ok(0x10080), 1);
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(bad, 2), 1);

    // After a state restore the modified pages are found again by compare.
    g_psx_ram[0x12345] ^= 1;
    dirty_ram_text_guard_resync_after_restore();
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 0x12);
}

TEST_F(Interp, KernelBlessOnModifiedBodies)
{
    // Kernel copy: RAM [0x500, 0x1000) from ROM offset 0x10000.
    static const PsxBiosImage image = {0x500, 0x1000, 0x10000, 0, 0, 0x80000, 0, "00", "TESTKERNEL", 0};
    static const PsxKernelBody bodies[] = {{0x500, 0x500, 0x580}, {0x580, 0x580, 0x600}};
    static const PsxKernelPatchRange ranges[] = {{0x520, 0x530}};
    static const PsxBiosBackend backend = {&image, nullptr, nullptr, bodies, 2, ranges, 1};
    ASSERT_EQ(psx_bios_activate(&backend), 1);
    psx_kernel_bless_reset_for_boot();
    std::memcpy(g_psx_ram + 0x500, memory_get_bios_ptr() + 0x10000, 0xB00);

    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x504), 0);  // not an entry
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000), 0);  // outside the window
    uint64_t st[8];
    psx_kernel_bless_stats(st);
    EXPECT_EQ(st[4], 1u);  // verifies
    EXPECT_EQ(st[1], 1u);  // blessed

    // A store inside the patch range resets the body; it re-verifies and
    // still blesses.
    psx_write_word(0x80000524, 0x12345678);
    psx_kernel_bless_stats(st);
    EXPECT_EQ(st[1], 0u);
    EXPECT_EQ(st[5], 1u);  // invalidations
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    psx_kernel_bless_stats(st);
    EXPECT_EQ(st[4], 2u);
    EXPECT_EQ(psx_kernel_patch_range_ends_at(0x530), 1);
    EXPECT_EQ(psx_kernel_patch_range_ends_at(0x52C), 0);

    // A store outside it refuses that body only.
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x580), 1);
    psx_write_word(0x80000540, 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x580), 1);
    psx_kernel_bless_stats(st);
    EXPECT_EQ(st[2], 1u);  // refused

    // Code written into the window resets every verdict.
    dirty_ram_mark_executable_range(0x5F0, 4);
    psx_kernel_bless_stats(st);
    EXPECT_EQ(st[1] + st[2], 0u);

    // Without the patch ranges a difference inside them refuses.
    std::memcpy(g_psx_ram + 0x540, memory_get_bios_ptr() + 0x10040, 4);
    setenv("PSX_KERNEL_PATCH_RANGES", "0", 1);
    dirty_ram_reset_env_cache();
    psx_kernel_bless_reset_for_boot();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
    unsetenv("PSX_KERNEL_PATCH_RANGES");
    dirty_ram_reset_env_cache();
    psx_kernel_bless_reset_for_boot();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 1);
    psx_bios_active = nullptr;
}

// The program counter table slot of a physical pc (null: never entered).
const DirtyRamPcSlot *pc_slot_of(uint32_t phys)
{
    if (!g_dirty_ram_pc_table)
        return nullptr;
    uint32_t i = (phys * 0x9E3779B1u) & (DIRTY_RAM_PC_TABLE_SIZE - 1);
    for (uint32_t n = 0; n < 128; ++n, i = (i + 1) & (DIRTY_RAM_PC_TABLE_SIZE - 1))
        if (g_dirty_ram_pc_table[i].pc == phys)
            return &g_dirty_ram_pc_table[i];
    return nullptr;
}

// A loop in clean game text with no table rows: every branch (taken or
// not) ends the interpreted run and the dispatcher's next step enters its
// target. Whether that round trip is made through the dispatcher or in place,
// each entry is counted as one: in the program counter table, the runs, the
// dispatch tail ring and the dispatch bitmap, and the instructions add up,
// with the instruction-cache model on and off. The second loop stores into
// its own page at every turn, which clears the page's execution bitmaps, so
// that its entries are made by the runner's marking form.
TEST_F(Interp, TextLoopEntriesCountAsRoundTrips)
{
    static uint8_t image[0x1000];
    static const PsxGameDispatchEntry kNoRows[1] = {{0, 0, 0, 0, nullptr}};
    static const PsxGameTables kTextOnly = {kNoRows, 0, nullptr, 0, 0x10000, nullptr, 0, 0x10000, 0x11000};
    constexpr uint32_t A = 0x80010100;
    for (const bool store : {false, true}) {
        for (const int icache : {1, 0}) {
            for (uint32_t n : {3u, 200u}) {  // 200: some entries take the entry poll in the dispatcher
                SCOPED_TRACE(testing::Message() << "icache " << icache << " n " << n << " store " << store);
                Interp::SetUp();
                g_psx_icache_active = icache;
                // The loop's head and the block after it; its body's words and
                // the words the loop's entry block and the head run.
                const uint32_t kHead = store ? 0x10108 : 0x10104, kTail = store ? 0x10118 : 0x10110;
                const uint32_t body = store ? 4 : 3, entry_words = store ? 6 : 4;
                const uint32_t plain[] = {
                    0x24080000u | n,  // addiu t0, zero, n
                    0x2508FFFFu,      // loop: addiu t0, t0, -1
                    0x1500FFFEu,      // bne t0, zero, loop
                    0x00000000u,      // nop
                    0x00000008u,      // jr zero (the flow ends)
                    0x00000000u,      // nop
                };
                const uint32_t storing[] = {
                    0x3C018001u,      // lui at, 0x8001
                    0x24080000u | n,  // addiu t0, zero, n
                    0x2508FFFFu,      // loop: addiu t0, t0, -1
                    0xAC280800u,      // sw t0, 0x800(at) (the loop's own page)
                    0x1500FFFDu,      // bne t0, zero, loop
                    0x00000000u,      // nop
                    0x00000008u,      // jr zero (the flow ends)
                    0x00000000u,      // nop
                };
                std::memset(image, 0, sizeof image);
                if (store)
                    std::memcpy(image + 0x100, storing, sizeof storing);
                else
                    std::memcpy(image + 0x100, plain, sizeof plain);
                std::memcpy(g_psx_ram + 0x10000, image, sizeof image);
                dirty_ram_register_text_image(0x10000, image, sizeof image);
                psx_game_tables_set(&kTextOnly);
                const DirtyRamPcSlot *head = pc_slot_of(kHead);
                const uint64_t head_entries0 = head ? head->entries : 0, head_insns0 = head ? head->insns : 0;
                const DirtyRamPcSlot *start = pc_slot_of(A & 0x1FFFFFFFu), *tail = pc_slot_of(kTail);
                const uint64_t start_insns0 = start ? start->insns : 0, tail_insns0 = tail ? tail->insns : 0;
                const uint64_t tail_entries0 = tail ? tail->entries : 0;
                const uint64_t runs0 = g_dirty_ram_blocks_run, insns0 = g_dirty_ram_insns_run, tail0 = g_disp_tail_seq;
                run(A);
                EXPECT_EQ(ctx.pc, 0u);
                EXPECT_EQ(ctx.gpr[8], 0u);
                head = pc_slot_of(kHead);
                start = pc_slot_of(A & 0x1FFFFFFFu);
                tail = pc_slot_of(kTail);
                ASSERT_TRUE(head && start && tail);
                EXPECT_EQ(head->entries - head_entries0, n - 1);  // the taken branches
                EXPECT_EQ(tail->entries - tail_entries0, 1u);     // the branch not taken
                EXPECT_EQ(g_dirty_ram_blocks_run - runs0, n + 1);  // one run per entry
                EXPECT_EQ(g_disp_tail_seq - tail0, n + 1);         // one dispatch per entry
                EXPECT_EQ(g_dirty_ram_insns_run - insns0, entry_words + body * (n - 1) + 2);
                // The table counts executor steps (a transfer runs its delay slot).
                EXPECT_EQ((start->insns - start_insns0) + (head->insns - head_insns0) + (tail->insns - tail_insns0),
                          (entry_words - 1) + (body - 1) * (n - 1) + 1);
                if (store) {
                    uint32_t last = 1;
                    std::memcpy(&last, g_psx_ram + 0x10800, 4);
                    EXPECT_EQ(last, 0u);  // the last turn's count
                }
                // The entry bits of the loop's head; the storing loop's last
                // store clears them after the head's last entry, and the block
                // after the loop, entered after that, has its own.
                const uint32_t kBits = store ? kTail : kHead;
                const uint32_t bit = 1u << ((kBits >> 2) & 31);
                EXPECT_NE(g_dirty_ram_dispatch_pc_bitmap[kBits >> 7] & bit, 0u);
                EXPECT_NE(g_dirty_ram_dispatch_seg_bitmap[65536 + (kBits >> 7)] & bit, 0u);
                // Clearing the page's bitmaps (as a store there does) or all of
                // them takes the entry's bits away; the loop run again with its
                // decoded blocks kept sets them again.
                for (const bool all : {false, true}) {
                    SCOPED_TRACE(all ? "all bitmaps cleared" : "the page cleared");
                    if (all)
                        dirty_ram_interp_clear_bitmaps();
                    else
                        dirty_ram_interp_clear_page(kBits >> 12);
                    ASSERT_EQ(g_dirty_ram_dispatch_pc_bitmap[kBits >> 7] & bit, 0u);
                    run(A);
                    EXPECT_EQ(ctx.gpr[8], 0u);
                    EXPECT_NE(g_dirty_ram_dispatch_pc_bitmap[kBits >> 7] & bit, 0u);
                    EXPECT_NE(g_dirty_ram_dispatch_seg_bitmap[65536 + (kBits >> 7)] & bit, 0u);
                }
                // The same decoded blocks run again as rewritten RAM code outside
                // the text (the runner's other form).
                psx_game_tables_set(nullptr);
                dirty_ram_mark_executable_range(0x10000, 0x1000);
                run(A);
                EXPECT_EQ(ctx.pc, 0u);
                EXPECT_EQ(ctx.gpr[8], 0u);
                EXPECT_EQ(g_dirty_ram_insns_run - insns0, 4 * (entry_words + body * (n - 1) + 2));
            }
        }
    }
}

}  // namespace
}  // namespace interp_test
