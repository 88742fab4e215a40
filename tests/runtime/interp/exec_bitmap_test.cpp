// Execution bitmaps: exactly the words that ran are marked, across repeated
// runs of the same code and after a store into the code page clears it.
#include <cstring>

#include "runtime/dirty_ram_interp.h"
#include "runtime/interpreter.h"
#include "interp_fixture.h"

namespace interp_test {
namespace {

TEST_F(Interp, ExecBitmapFollowsRunsAndPageClears)
{
    constexpr uint32_t A = 0x800A0000;
    const uint32_t prog[] = {
        0x24080003,  // 00 addiu t0, zero, 3
        0x2508FFFF,  // 04 loop: addiu t0, t0, -1
        0x1500FFFE,  // 08 bne t0, zero, loop
        0x00000000,  // 0C nop
        0x10800003,  // 10 beq a0, zero, 20
        0x00000000,  // 14 nop
        0xACA00100,  // 18 sw zero, 0x100(a1)   (a1 = A: a store into this page)
        0x24090007,  // 1C addiu t1, zero, 7
        0x03E00008,  // 20 jr ra
        0x00000000,  // 24 nop
    };
    std::vector<uint8_t> bytes(sizeof prog);
    std::memcpy(bytes.data(), prog, sizeof prog);
    load(A, bytes);
    dirty_ram_interp_clear_bitmaps();

    const uint32_t word = (A & 0x1FFFFFFFu) >> 7;
    const uint32_t page = (A & 0x1FFFFFFFu) >> 12;
    auto go = [&](uint32_t a0) {
        ctx.gpr[4] = a0;
        ctx.gpr[5] = A;
        ctx.gpr[31] = 0;
        run(A);
        EXPECT_EQ(ctx.pc, 0u);
    };
    auto page_bit = [&] { return (g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1u; };

    // Without the store: words 0-5 and 8-9 ran; the same after a second run.
    for (int n = 0; n < 2; ++n) {
        go(0);
        EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[word], 0x33Fu) << "run " << n;
        EXPECT_EQ(page_bit(), 1u);
    }
    // The store at word 6 clears the page after word 6 was marked: only the
    // words after it remain.
    go(1);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[word], 0x380u);
    EXPECT_EQ(page_bit(), 1u);
    // The earlier path runs again and is marked again in full.
    go(0);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[word], 0x3BFu);
    // With the data cache isolated the store reaches the cache, not RAM: the
    // page is not cleared and the store's own word stays marked.
    ctx.cop0[PSX_COP0_SR] |= 0x10000u;
    go(1);
    ctx.cop0[PSX_COP0_SR] &= ~0x10000u;
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[word], 0x3FFu);
    EXPECT_EQ(page_bit(), 1u);
    // A clear of all bitmaps from outside the interpreter is seen as well.
    dirty_ram_interp_clear_bitmaps();
    go(0);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[word], 0x33Fu);
    // Entered at the store right after a clear of everything: the page has
    // no bit and no store note yet, so the store would be made inline were
    // its own word not marked first. It clears the page with its word
    // marked, run after run.
    dirty_ram_interp_clear_bitmaps();
    for (int n = 0; n < 2; ++n) {
        ctx.gpr[5] = A;
        ctx.gpr[31] = 0;
        run(A + 0x18);
        EXPECT_EQ(ctx.pc, 0u);
        EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[word], 0x380u) << "run " << n;
        EXPECT_EQ(page_bit(), 1u) << "run " << n;
    }
}

}  // namespace
}  // namespace interp_test
