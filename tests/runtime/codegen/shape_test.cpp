// The generated text of the shape fixture for the constructs whose form is
// easy to get subtly wrong, and the game tables that go with it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <string>

#include "machine/psx_sha256.h"
#include "harness.h"
#include "host/codegen_host.h"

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
    // slot, which is a resume point of the function. Flush and check points
    // are skipped only when one test shows they would just book the batch
    // and take the quick exit. The block is a fast segment: in the common
    // state (cf) its three charges are booked as one constant after the
    // delay slot's step, otherwise each step charges itself.
    expect_snippet(t,
                   "    if (!cf) psx_cyc_step(ctx, 0x101u);\n"
                   "    {\n"
                   "        const bool taken = ctx->gpr[8] != ctx->gpr[0];\n"
                   "        if (!cf) psx_icache_fetch(ctx, 0x00010010u);\n"
                   "        if (!cf) psx_cyc_step(ctx, 0x200u);\n"
                   "        if (cf) {\n"
                   "            g_psx_cyc_batch += 3;\n"
                   "        }\n"
                   "        ctx->gpr[9] = ctx->gpr[9] + 0x00000001u;\n"
                   "        if (!(cf ? psx_cyc_xfer_quick_seg(ctx) : psx_cyc_xfer_quick(ctx))) {\n"
                   "            psx_cyc_batch_flush();\n"
                   "            if (taken) {\n"
                   "                psx_check_interrupts_at(ctx, 0x00010008u);\n"
                   "                goto L_00010008;\n"
                   "            }\n"
                   "            psx_check_interrupts_at(ctx, 0x00010014u);\n"
                   "        } else if (taken) {\n"
                   "            if (cf && !g_psx_precise_slice && g_psx_icache_tv[0x002u] == 0x00010008u && "
                   "g_psx_icache_tv[0x004u] == 0x00010010u) {\n"
                   "                if (psx_hot_enter(ctx, h)) {\n"
                   "                    hr0 = ctx->gpr[0];\n"
                   "                    hr8 = ctx->gpr[8];\n"
                   "                    hr9 = ctx->gpr[9];\n"
                   "                    goto L_00010008_hot;\n"
                   "                }\n"
                   "                goto L_00010008_cf;\n"
                   "            }\n"
                   "            goto L_00010008;\n"
                   "        } else {\n"
                   "            if (cf && !g_psx_precise_slice && g_psx_icache_tv[0x005u] == 0x00010014u) goto "
                   "L_00010014_cf;\n"
                   "        }\n"
                   "    }\n"
                   "L_0001000C_ft:\n"
                   "L_00010014:\n");
    // The loop calls nothing while it goes round, so after a quick exit at
    // its back edge it runs in a copy that keeps its registers in locals,
    // books its three cycles and takes the quick exit on locals; every
    // other way out writes them back and goes on in the ordinary code (a
    // quick exit that does not apply books the three cycles and runs the
    // flush and the full check point).
    expect_snippet(t,
                   "L_00010008_hot:\n"
                   "    hr8 = hr8 + 0xFFFFFFFFu;\n"
                   "    {\n"
                   "        const bool taken = hr8 != hr0;\n"
                   "        hr9 = hr9 + 0x00000001u;\n"
                   "        if (cf) {\n"
                   "            if (__builtin_expect(psx_hot_quick(h, 3u), 1)) {\n"
                   "                if (taken) {\n"
                   "                    goto L_00010008_hot;\n"
                   "                }\n"
                   "                psx_hot_commit(h);\n"
                   "                ctx->gpr[8] = hr8;\n"
                   "                ctx->gpr[9] = hr9;\n"
                   "                if (cf && !g_psx_precise_slice && g_psx_icache_tv[0x005u] == 0x00010014u) goto "
                   "L_00010014_cf;\n"
                   "                goto L_0001000C_ft;\n"
                   "            }\n"
                   "            psx_hot_commit(h);\n"
                   "            ctx->gpr[8] = hr8;\n"
                   "            ctx->gpr[9] = hr9;\n"
                   "            g_psx_cyc_batch += 3;\n"
                   "            psx_cyc_batch_flush();\n"
                   "            if (taken) {\n"
                   "                psx_check_interrupts_at(ctx, 0x00010008u);\n"
                   "                goto L_00010008;\n"
                   "            }\n"
                   "            psx_check_interrupts_at(ctx, 0x00010014u);\n"
                   "            goto L_0001000C_ft;\n"
                   "        }\n");
    // The loop's block, entered straight from its own fast segment, skips
    // the slicer, its fetch and its segment test (all covered above).
    expect_snippet(t,
                   "    cf = psx_cyc_seg_fast(ctx, 3u) && g_psx_icache_tv[0x004u] == 0x00010010u;\n"
                   "L_00010008_cf:\n"
                   "    if (!cf) psx_cyc_prepay_across(ctx, 0x00010010u, 1, 0x100u, 0x101u);\n");
    // jal at 0x10014: r31 holds the physical return address before the
    // delay slot (move t2, ra) runs; then flush, check point, leave.
    expect_snippet(t,
                   "    if (!cf) psx_cyc_step(ctx, 0x80000000u);\n"
                   "    ctx->gpr[31] = 0x0001001Cu;\n"
                   "    if (!cf) psx_cyc_step(ctx, 0x80000401u);\n"
                   "    if (cf) {\n"
                   "        g_psx_cyc_batch += 2;\n"
                   "    }\n"
                   "    ctx->gpr[10] = ctx->gpr[31] | ctx->gpr[0];\n"
                   "    if (!(cf ? psx_cyc_xfer_quick_seg(ctx) : psx_cyc_xfer_quick(ctx))) {\n"
                   "        psx_cyc_batch_flush();\n"
                   "        psx_check_interrupts_at(ctx, 0x00010024u);\n"
                   "    }\n"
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
                   "        if (!cf) psx_cyc_step(ctx, 0x4u);\n"
                   "        if (cf) {\n"
                   "            g_psx_cyc_batch += 2;\n"
                   "        }\n"
                   "        ctx->gpr[2] = ctx->gpr[2] + 0x00000001u;\n"
                   "        if (!(cf ? psx_cyc_xfer_quick_seg(ctx) : psx_cyc_xfer_quick(ctx))) {\n"
                   "            psx_cyc_batch_flush();\n"
                   "            psx_check_interrupts_at(ctx, target);\n"
                   "        }\n"
                   "        ctx->pc = target;\n");
    expect_snippet(t, "out:\n    psx_cyc_bb_defer_end();\n}\n");
    // The longjmp-style function leaves a running exception handler after
    // its return jump; ordinary returns do not.
    expect_snippet(t,
                   "            psx_check_interrupts_at(ctx, target);\n"
                   "        }\n"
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

namespace {

std::string hex8(uint32_t v) { return fmt::format("{:08X}", v); }

}  // namespace

TEST(CodegenShape, EntriesSharingCodeAreStubsOfOneBody)
{
    const uint32_t outer = symbol_addr("codegen/cg_alias.map", "outer") & 0x1FFFFFFFu;
    const uint32_t inner = symbol_addr("codegen/cg_alias.map", "inner") & 0x1FFFFFFFu;
    ASSERT_NE(outer, 0u);
    ASSERT_EQ(inner, outer + 0x18);
    const uint32_t tail = inner + 0x18;
    const uint32_t tailer = symbol_addr("codegen/cg_alias.map", "tailer") & 0x1FFFFFFFu;
    const uint32_t user = symbol_addr("codegen/cg_alias.map", "user") & 0x1FFFFFFFu;
    ASSERT_EQ(user, tailer + 0xC);
    const std::string t = gen("cg_gen_alias.gen/cg_alias_full_00.cpp");
    const std::string body = "psx_alias_body_" + hex8(outer);
    // Each entry is a stub: it notes its entry and hands it to the body of
    // its group, named after the lowest entry. inner: outer runs into it and
    // goes on past it; user: it shares tailer's return without running
    // into tailer.
    const uint32_t stubs[4][2] = {{outer, outer}, {inner, outer}, {tailer, tailer}, {user, tailer}};
    for (const auto &s : stubs)
        expect_snippet(t, "void func_" + hex8(s[0]) + "(CPUState *ctx)\n{\n    g_psx_last_fn_entry = 0x" + hex8(s[0]) +
                              "u;\n    psx_alias_body_" + hex8(s[1]) + "(ctx, 0x" + hex8(s[0]) + "u);\n}\n");
    // The body resumes on pc first (outer's own return point and the one in
    // the shared loop), then starts at the entry it was given.
    const size_t at =
        t.find("void " + body +
               "(CPUState *ctx, uint32_t entry)\n{\n    bool cf = false;\n    [[maybe_unused]] const uint32_t seg = "
               "g_psx_game_run_segment;\n    switch (ctx->pc) {\n");
    ASSERT_NE(at, std::string::npos);
    const size_t end = t.find("\n}\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string b = t.substr(at, end + 3 - at);
    for (const uint32_t r : {outer + 0xC, inner + 0x10})
        expect_snippet(b, "    case 0x" + hex8(r) + "u: ctx->pc = 0; goto L_" + hex8(r) + ";\n");
    expect_snippet(b, "    default: break;\n    }\n    ctx->pc = 0;\n    switch (entry) {\n    case 0x" + hex8(outer) +
                          "u: goto L_" + hex8(outer) + ";\n    case 0x" + hex8(inner) + "u: goto L_" + hex8(inner) +
                          ";\n    default: return;\n    }\n");
    // Neither the body nor the stubs take part in the nesting count or the
    // leaving flush.
    EXPECT_EQ(b.find("g_psx_cyc_bb_defer"), std::string::npos);
    EXPECT_EQ(b.find("psx_cyc_bb_defer_end"), std::string::npos);
    const std::string ending = "out:\n    return;\n}\n";
    EXPECT_EQ(b.substr(b.size() - ending.size()), ending);
    // inner's code lives in the body; the return both user and tailer
    // run is translated once.
    EXPECT_NE(b.find("L_" + hex8(tail) + ":\n"), std::string::npos);
    const std::string fetch = "psx_icache_fetch(ctx, 0x" + hex8(tailer + 4) + "u);";
    EXPECT_NE(t.find(fetch), std::string::npos);
    EXPECT_EQ(t.find(fetch), t.rfind(fetch));

    // Tables: each entry's row runs its own stub; a resume row runs the stub
    // of the innermost entry whose code holds it; every row of the body
    // carries the one range that covers it.
    const PsxGameTables *g = tables_alias();
    auto row = [&](uint32_t addr) -> const PsxGameDispatchEntry * {
        for (uint32_t k = 0; k < g->row_count; ++k)
            if (g->rows[k].addr == addr)
                return &g->rows[k];
        return nullptr;
    };
    const PsxGameDispatchEntry *ro = row(outer), *ri = row(inner), *rr1 = row(outer + 0xC), *rr2 = row(inner + 0x10);
    ASSERT_TRUE(ro && ri && rr1 && rr2);
    EXPECT_EQ(ro->resume_pc, 0u);
    EXPECT_EQ(ri->resume_pc, 0u);
    EXPECT_NE(ro->fn, ri->fn);
    EXPECT_EQ(rr1->resume_pc, outer + 0xC);
    EXPECT_EQ(rr1->fn, ro->fn);
    EXPECT_EQ(rr2->fn, ri->fn);
    for (const PsxGameDispatchEntry *x : {ri, rr1, rr2})
        EXPECT_EQ(x->first_range, ro->first_range);
    ASSERT_LT(ro->first_range, g->range_count);
    EXPECT_EQ(g->ranges[ro->first_range].start, outer);
    EXPECT_EQ(g->ranges[ro->first_range].length, tail + 16 - outer);  // up to outer's second exit
}

namespace kvg_alias {
extern const CodegenHostConfig kCodegenConfig;
void psx_game_codegen_setup_apply(::RecompLauncherCGameInfo *record);
void psx_game_codegen_relaunch_or_exit(const char *disc_path);
int psx_game_codegen_forward_if_built(int argc, char **argv);
}  // namespace kvg_alias

TEST(CodegenShape, GameDispatchForwardsItsSettingsToTheCodegenHost)
{
    // The settings record describes the translated program: its file, its
    // SHA-256, its entry and its text.
    const std::string path = std::string(CG_GUEST_DIR) + "/codegen/cg_alias.exe";
    const Exe exe = load_exe(path);
    uint8_t digest[32];
    ASSERT_EQ(psx_sha256_file(path, digest), PSX_FILE_HASH_OK);
    std::string hex;
    for (const uint8_t b : digest)
        hex += fmt::format("{:02x}", b);
    const CodegenHostConfig &c = kvg_alias::kCodegenConfig;
    EXPECT_STREQ(c.game_name, "cg_alias");
    EXPECT_STREQ(c.code_namespace, "kvg_alias");
    EXPECT_STREQ(c.exe_name, "cg_alias.exe");
    EXPECT_EQ(c.exe_sha256, hex);
    EXPECT_EQ(c.entry, exe.pc0 & 0x1FFFFFFFu);
    EXPECT_EQ(c.text_lo, exe.t_addr & 0x1FFFFFFFu);
    EXPECT_EQ(c.text_hi, c.text_lo + exe.text.size());
    EXPECT_EQ(c.function_count, 6u);  // _start, outer, inner, leaf, tailer, user

    // The three calls reach the host with this record.
    kvg_alias::psx_game_codegen_setup_apply(nullptr);
    EXPECT_EQ(korvantel_codegen_host_config(), &c);
    char arg0[] = "korvantel", arg1[] = "--no-launcher", arg2[] = "--setup-selfcheck";
    char *argv[] = {arg0, arg1, nullptr};
    EXPECT_EQ(kvg_alias::psx_game_codegen_forward_if_built(2, argv), 0);  // nothing for the host: start-up goes on
    // The self-check ends the process: this test runs from a build of the
    // source tree, which holds the generated sources of cg_alias, the game a
    // game.toml naming its executable describes (the demo's game.toml, found
    // by default, is another game).
    const std::string toml = ::testing::TempDir() + "cg_alias_selfcheck.toml";
    std::ofstream(toml) << "[game]\nname = \"cg_alias\"\nexe = '" << path << "'\n";
    char arg3[] = "--game";
    std::string toml_arg = toml;
    char *check[] = {arg0, arg3, toml_arg.data(), arg2, nullptr};
    EXPECT_EXIT(kvg_alias::psx_game_codegen_forward_if_built(4, check), ::testing::ExitedWithCode(0), "");
    char *demo[] = {arg0, arg2, nullptr};
    EXPECT_EXIT(kvg_alias::psx_game_codegen_forward_if_built(2, demo), ::testing::ExitedWithCode(2), "");
}
