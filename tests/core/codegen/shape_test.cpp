// The generated text of the shape fixture for the constructs whose form is
// easy to get subtly wrong, and the game tables that go with it.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

using namespace cgtest;

namespace {

std::string gen(const char *file) { return read_file(std::string(CG_GEN_DIR) + "/" + file); }

// The lines of snippet must appear in text in this order, one after the
// other (leading spaces included).
void expect_snippet(const std::string &text, const std::string &snippet)
{
    EXPECT_NE(text.find(snippet), std::string::npos) << "missing:\n" << snippet;
}

}  // namespace

TEST(CodegenShape, BranchChecksBothOutcomesAndJalLinksBeforeItsDelaySlot)
{
    const std::string t = gen("cg_gen_shape.gen/cg_shape_full_00.cpp");
    // bne at 0x1000C, delay slot 0x10010: the condition is taken before the
    // delay slot; the not-taken check point is the address after the delay
    // slot, which is a resume point of the function.
    expect_snippet(t,
                   "    psx_cyc_step(ctx, 0x101u);\n"
                   "    {\n"
                   "        const bool taken = ctx->gpr[8] != ctx->gpr[0];\n"
                   "        psx_icache_fetch(ctx, 0x00010010u);\n"
                   "        psx_cyc_step(ctx, 0x200u);\n"
                   "        ctx->gpr[9] = ctx->gpr[9] + 0x00000001u;\n"
                   "        psx_cyc_batch_flush();\n"
                   "        if (taken) {\n"
                   "            psx_check_interrupts_at(ctx, 0x00010008u);\n"
                   "            goto L_00010008;\n"
                   "        }\n"
                   "        psx_check_interrupts_at(ctx, 0x00010014u);\n"
                   "    }\n"
                   "L_00010014:\n");
    // jal at 0x10014: r31 holds the physical return address before the
    // delay slot (move t2, ra) runs; then flush, check point, leave.
    expect_snippet(t,
                   "    psx_cyc_step(ctx, 0x80000000u);\n"
                   "    ctx->gpr[31] = 0x0001001Cu;\n"
                   "    psx_cyc_step(ctx, 0x80000401u);\n"
                   "    ctx->gpr[10] = ctx->gpr[31] | ctx->gpr[0];\n"
                   "    psx_cyc_batch_flush();\n"
                   "    psx_check_interrupts_at(ctx, 0x00010024u);\n"
                   "    ctx->pc = 0x00010024u;\n"
                   "    goto out;\n");
    // Resume switch: the loop target, the not-taken fall-through and the
    // return point of the call.
    expect_snippet(t,
                   "    switch (ctx->pc) {\n"
                   "    case 0x00010008u: ctx->pc = 0; goto L_00010008;\n"
                   "    case 0x00010014u: ctx->pc = 0; goto L_00010014;\n"
                   "    case 0x0001001Cu: ctx->pc = 0; goto L_0001001C;\n"
                   "    default: break;\n"
                   "    }\n"
                   "    ctx->pc = 0;\n"
                   "    g_psx_last_fn_entry = 0x00010000u;\n");
    // jr: the target register is read before the delay slot.
    expect_snippet(t,
                   "        const uint32_t target = ctx->gpr[31];\n"
                   "        psx_cyc_step(ctx, 0x4u);\n"
                   "        ctx->gpr[2] = ctx->gpr[2] + 0x00000001u;\n"
                   "        psx_cyc_batch_flush();\n"
                   "        psx_check_interrupts_at(ctx, target);\n"
                   "        ctx->pc = target;\n");
    expect_snippet(t, "out:\n    psx_cyc_bb_defer_end();\n}\n");
    // The longjmp-style function leaves a running exception handler after
    // its return jump; ordinary returns do not.
    expect_snippet(t,
                   "        psx_check_interrupts_at(ctx, target);\n"
                   "        ctx->pc = target;\n"
                   "        psx_restore_state_escape();\n"
                   "        goto out;\n");
    size_t n = 0;
    for (size_t at = t.find("psx_restore_state_escape"); at != std::string::npos;
         at = t.find("psx_restore_state_escape", at + 1))
        ++n;
    EXPECT_EQ(n, 1u);
}

TEST(CodegenShape, GameTablesHoldEntriesResumeRowsIndexAndRanges)
{
    const PsxGameTables *g = tables_shape();
    ASSERT_EQ(g->row_count, 6u);  // three entries, three resume points
    const uint32_t want[5][3] = {
        {0x10000, 0, 0}, {0x10008, 0x10008, 0}, {0x10014, 0x10014, 0}, {0x1001C, 0x1001C, 0}, {0x10024, 0, 1}};
    for (uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g->rows[i].addr, want[i][0]);
        EXPECT_EQ(g->rows[i].resume_pc, want[i][1]);
        EXPECT_EQ(g->rows[i].first_range, want[i][2]);
        EXPECT_EQ(g->rows[i].range_count, 1u);
        const uint32_t idx = (want[i][0] - g->index_lo) / 4;
        ASSERT_LT(idx, g->index_count);
        EXPECT_EQ(g->index[idx], i + 1);
    }
    EXPECT_EQ(g->rows[5].addr, 0x1002Cu);
    EXPECT_EQ(g->rows[6].addr, 0u);  // closing all-zero row
    EXPECT_EQ(g->rows[6].fn, nullptr);
    EXPECT_EQ(g->index[(0x10004 - g->index_lo) / 4], 0);
    ASSERT_EQ(g->range_count, 3u);
    EXPECT_EQ(g->ranges[0].start, 0x10000u);
    EXPECT_EQ(g->ranges[0].length, 0x24u);
    EXPECT_EQ(g->ranges[1].start, 0x10024u);
    EXPECT_EQ(g->ranges[1].length, 8u);
    EXPECT_EQ(g->text_lo, 0x10000u);
}
