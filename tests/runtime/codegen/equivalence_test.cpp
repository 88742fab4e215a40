// Translated versus interpreted: each test program runs once with its
// translated code and once in the interpreter, from the same state; the
// final registers and RAM must be identical.
//
// Cycle bound. Both engines charge every instruction through the same
// helpers (one issue cycle, load costs and the load-delay overlap, MULT/DIV
// latencies, the same bus paths), so with the instruction-cache model off
// the counts must agree exactly. With the model on, translated code fetches
// at block starts and 16-byte line boundaries while the interpreter fetches
// every instruction; hits cost nothing in either engine, so only fills at
// block entries in the middle of a line may be counted differently, which
// the test allows as 2% of the total plus 64 cycles.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstddef>
#include <cstring>

#include "runtime/dirty_ram.h"
#include "machine/psx_cycles.h"
#include "machine/psx_icache.h"
#include "runtime/psx_dispatch.h"
#include "harness.h"

using namespace cgtest;

namespace {

uint32_t word_at(const RunResult &r, uint32_t addr)
{
    uint32_t v;
    std::memcpy(&v, r.ram.data() + (addr & 0x1FFFFF), 4);
    return v;
}

void expect_same(const RunResult &t, const RunResult &i)
{
    EXPECT_EQ(t.fatal, "");
    EXPECT_EQ(i.fatal, "");
    EXPECT_EQ(t.tty, i.tty);
    for (int n = 0; n < 32; ++n)
        EXPECT_EQ(t.ctx.gpr[n], i.ctx.gpr[n]) << "r" << n;
    EXPECT_EQ(t.ctx.hi, i.ctx.hi);
    EXPECT_EQ(t.ctx.lo, i.ctx.lo);
    EXPECT_EQ(t.ctx.cop0[12], i.ctx.cop0[12]);
    EXPECT_EQ(t.ctx.pc, i.ctx.pc);
    size_t first = t.ram.size();
    for (size_t k = 0; k < t.ram.size(); ++k)
        if (t.ram[k] != i.ram[k]) {
            first = k;
            break;
        }
    EXPECT_EQ(first, t.ram.size()) << "RAM differs first at offset 0x" << std::hex << first;
    const double bound = psx_icache_enabled() ? 0.02 * (double)i.cycles + 64.0 : 0.0;
    const double diff = (double)t.cycles - (double)i.cycles;
    EXPECT_LE(diff < 0 ? -diff : diff, bound) << "translated " << t.cycles << ", interpreted " << i.cycles;
}

struct Program {
    const char *name;
    const char *exe;
    const PsxGameTables *(*tables)();
};

// The guest programs both equivalence tests run.
const Program kPrograms[] = {
    {"construct suite", "codegen/cg_suite.exe", tables_suite},
    {"loops with a run-ending delay slot", "codegen/cg_dslot.exe", tables_dslot},
    {"gcc -O2 C program", "hello.exe", tables_hello},
    {"self-modifying fixture", "codegen/cg_smc.exe", tables_smc},
    {"entries sharing one body", "codegen/cg_alias.exe", tables_alias},
    {"coprocessor 2 unusable", "codegen/cg_cu2.exe", tables_cu2},
};

}  // namespace

TEST(CodegenEquivalence, ProgramsMatchTheInterpreter)
{
    for (const Program &p : kPrograms) {
        SCOPED_TRACE(p.name);
        const Exe exe = load_exe(std::string(CG_GUEST_DIR) + "/" + p.exe);
        g_psx_last_fn_entry = 0;
        const RunResult interp = run_exe(exe, nullptr);
        EXPECT_EQ(g_psx_last_fn_entry, 0u) << "the interpreted run entered translated code";
        const RunResult trans = run_exe(exe, p.tables());
        EXPECT_NE(g_psx_last_fn_entry, 0u) << "the translated run never entered translated code";
        expect_same(trans, interp);
        EXPECT_GT(interp.cycles, 0u);
        std::printf("%s: translated %llu cycles, interpreted %llu\n", p.name, (unsigned long long)trans.cycles,
                    (unsigned long long)interp.cycles);
    }
}

// Translated code charges most instructions through constants the code
// generator worked out (fast segments) and settles most transfers with one
// test; with plain guest time withheld every charge takes the full path
// instead. Both runs must end in exactly the same state and cycle count.
TEST(CodegenEquivalence, ShortcutChargingMatchesTheFullPath)
{
    for (const Program &p : kPrograms) {
        SCOPED_TRACE(p.name);
        const Exe exe = load_exe(std::string(CG_GUEST_DIR) + "/" + p.exe);
        const RunResult quick = run_exe(exe, p.tables());
        g_psx_cyc_force_full = 1;
        psx_cyc_plain_sync();
        const RunResult full = run_exe(exe, p.tables());
        g_psx_cyc_force_full = 0;
        psx_cyc_plain_sync();
        EXPECT_EQ(quick.cycles, full.cycles);
        EXPECT_EQ(quick.fatal, full.fatal);
        EXPECT_EQ(std::memcmp(&quick.ctx, &full.ctx, offsetof(CPUState, mem)), 0);
        EXPECT_EQ(quick.ctx.muldiv_ready_cycle, full.ctx.muldiv_ready_cycle);
        EXPECT_EQ(std::memcmp(quick.ctx.ld_countdown, full.ctx.ld_countdown, sizeof full.ctx.ld_countdown), 0);
        EXPECT_EQ(quick.ctx.ld_current, full.ctx.ld_current);
        EXPECT_EQ(quick.ctx.ld_last, full.ctx.ld_last);
        EXPECT_EQ(quick.ctx.ld_pending_reg, full.ctx.ld_pending_reg);
        EXPECT_EQ(quick.ctx.ld_pending_cycles, full.ctx.ld_pending_cycles);
        EXPECT_TRUE(quick.ram == full.ram);
    }
}

TEST(CodegenEquivalence, SuiteResultsHoldTheHardwareValues)
{
    // A few results checked against the R3000A's own behaviour, so that the
    // two engines cannot agree on a wrong value unnoticed.
    const Exe exe = load_exe(std::string(CG_GUEST_DIR) + "/codegen/cg_suite.exe");
    const RunResult r = run_exe(exe, tables_suite());
    ASSERT_EQ(r.fatal, "");
    const uint32_t res = symbol_addr("codegen/cg_suite.map", "results");
    ASSERT_NE(res, 0u);
    auto at = [&](int k) { return word_at(r, res + 4 * k); };
    EXPECT_EQ(at(0), 15u);          // loop delay slot ran five times
    EXPECT_EQ(at(1), 0x55u);        // branch not taken although the delay slot cleared t0
    EXPECT_EQ(at(2), 0u);
    const uint32_t jal_ra = at(3);  // delay slot of jal saw the physical return address
    EXPECT_LT(jal_ra, 0x00200000u);
    EXPECT_EQ(jal_ra & 3, 0u);
    EXPECT_EQ(at(4), 0x1234u);      // jr ra with ra written in its delay slot returned to the old ra
    EXPECT_EQ(at(5), 42u);
    EXPECT_EQ(at(6), 9u);
    EXPECT_EQ(at(8), 101u);         // bgezal taken
    EXPECT_EQ(at(10), 200u);        // bltzal not taken ...
    EXPECT_EQ(at(11), at(9) + 28);  // ... still linked (it sits 28 bytes after the bgezal)
    EXPECT_EQ(at(12), 21u);         // fall_a ran into fall_b: (0 + 10) * 2 + 1
    // LWL and LWR at offsets 0..3 over the bytes 11 22 33 44, old value 0x11223344
    const uint32_t lwl[4] = {0x11223344u, 0x22113344u, 0x33221144u, 0x44332211u};
    const uint32_t lwr[4] = {0x44332211u, 0x11443322u, 0x11224433u, 0x11223344u};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(at(13 + k), lwl[k]) << "lwl " << k;
        EXPECT_EQ(at(17 + k), lwr[k]) << "lwr " << k;
    }
    EXPECT_EQ(at(21), 0x66554433u); // the unaligned pair at offset 2
    EXPECT_EQ(at(22), 0xFFFFFF88u); // lb
    EXPECT_EQ(at(23), 0x88u);       // lbu
    EXPECT_EQ(at(24), 0xFFFF8877u); // lh
    EXPECT_EQ(at(25), 0x8877u);     // lhu
    EXPECT_EQ(at(26), 0u);          // a load into r0 leaves it 0
    // lo, hi of 7/0, -7/0, 0x80000000/-1, -17/5, then divu 0x80000001/0
    const uint32_t divs[10] = {0xFFFFFFFFu, 7u,          1u,          0xFFFFFFF9u, 0x80000000u,
                               0u,          0xFFFFFFFDu, 0xFFFFFFFEu, 0xFFFFFFFFu, 0x80000001u};
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(at(27 + k), divs[k]) << "divide result " << k;
}

TEST(CodegenEquivalence, SharedBodyRunsFromEachEntryAndResumesInside)
{
    // outer(3) runs into inner's loop, outer(0) branches over it to its
    // second exit, inner(2) is called on its own; every loop pass returns
    // from a call into the shared code through its resume key. user(1)
    // branches into tailer's code, user(0) and tailer run their own.
    const Exe exe = load_exe(std::string(CG_GUEST_DIR) + "/codegen/cg_alias.exe");
    const RunResult r = run_exe(exe, tables_alias());
    ASSERT_EQ(r.fatal, "");
    const uint32_t res = symbol_addr("codegen/cg_alias.map", "results");
    ASSERT_NE(res, 0u);
    EXPECT_EQ(word_at(r, res), 3u * 7u + 1u);
    EXPECT_EQ(word_at(r, res + 4), 2u);
    EXPECT_EQ(word_at(r, res + 8), 100u + 2u * 7u + 1u);
    EXPECT_EQ(word_at(r, res + 12), 7u);  // leaf: 1 + 3 from outer(3), 1 from outer(0), 2 from inner(2)
    EXPECT_EQ(word_at(r, res + 16), 12u);  // user(1) took tailer's return
    EXPECT_EQ(word_at(r, res + 20), 10u);  // user(0)
    EXPECT_EQ(word_at(r, res + 24), 5u);   // tailer
}

TEST(CodegenEquivalence, HelloPassesItsOwnChecksTranslated)
{
    const Exe exe = load_exe(std::string(CG_GUEST_DIR) + "/hello.exe");
    const RunResult r = run_exe(exe, tables_hello());
    EXPECT_EQ(r.fatal, "");
    EXPECT_NE(r.tty.find("hello: all checks passed"), std::string::npos) << r.tty;
    EXPECT_EQ(r.ctx.gpr[2], 0u);  // main's result
}

TEST(CodegenEquivalence, RewrittenTextLeavesTranslatedCode)
{
    // `patched` is translated; the program rewrites its first instruction
    // and calls it again. The second call must see the new instruction, so
    // it cannot run the translation.
    const Exe exe = load_exe(std::string(CG_GUEST_DIR) + "/codegen/cg_smc.exe");
    const uint32_t res = symbol_addr("codegen/cg_smc.map", "results");
    ASSERT_NE(res, 0u);
    const uint64_t blocked = dirty_ram_text_native_blocked();
    const RunResult r = run_exe(exe, tables_smc());
    EXPECT_EQ(r.fatal, "");
    EXPECT_EQ(word_at(r, res), 1u);
    EXPECT_EQ(word_at(r, res + 4), 2u);
    EXPECT_GT(dirty_ram_text_native_blocked(), blocked);
}

TEST(CodegenEquivalence, DelaySlotLoopsHoldTheHardwareValues)
{
    // The delay slots of those loops really ran (once per pass, the last
    // pass included) with the R3000A's merge rules.
    const Exe exe = load_exe(std::string(CG_GUEST_DIR) + "/codegen/cg_dslot.exe");
    const RunResult r = run_exe(exe, tables_dslot());
    ASSERT_EQ(r.fatal, "");
    const uint32_t res = symbol_addr("codegen/cg_dslot.map", "results");
    ASSERT_NE(res, 0u);
    auto at = [&](int k) { return word_at(r, res + 4 * k); };
    EXPECT_EQ(at(1), 0x66550000u);   // lwl at offset 1 of 0x88776655 over 0
    EXPECT_EQ(at(3), 0x01024433u);   // lwr at offset 2 of 0x44332211 over 0x01020304
    EXPECT_EQ(at(7), 12u);           // four passes of +3 with a register load in the slot
    EXPECT_EQ(at(12), 20u);          // four passes of +5 with mfc0 in the slot
}

TEST(CodegenEquivalence, Cop2WithCu2ClearRaisesCoprocessorUnusable)
{
    // Translated: MTC2, a GTE command, LWC2 in a taken branch's delay slot
    // and MTC2 in a loop's slot each raise exception 11 with CE = 2 at their
    // own word (a slot's at the branch, with BD) while SR.CU2 is clear; with
    // it set they run.
    const Exe exe = load_exe(std::string(CG_GUEST_DIR) + "/codegen/cg_cu2.exe");
    g_psx_last_fn_entry = 0;
    const RunResult r = run_exe(exe, tables_cu2());
    ASSERT_EQ(r.fatal, "");
    EXPECT_NE(g_psx_last_fn_entry, 0u);
    const uint32_t res = symbol_addr("codegen/cg_cu2.map", "results");
    ASSERT_NE(res, 0u);
    auto at = [&](int k) { return word_at(r, res + 4 * k); };
    auto sym = [](const char *name) { return symbol_addr("codegen/cg_cu2.map", name) & 0x1FFFFFFFu; };
    EXPECT_EQ(at(0) & 0xF000007Cu, 0x2000002Cu);
    EXPECT_EQ(at(1) & 0x1FFFFFFFu, sym("cu2_mtc2_at"));
    EXPECT_EQ(at(2), 0x11u);  // resumed where the handler said
    EXPECT_EQ(at(3) & 0xF000007Cu, 0x2000002Cu);
    EXPECT_EQ(at(4) & 0x1FFFFFFFu, sym("cu2_command_at"));
    EXPECT_EQ(at(5), 0x22u);
    EXPECT_EQ(at(6) & 0xF000007Cu, 0xA000002Cu);  // BD: in the slot
    EXPECT_EQ(at(7) & 0x1FFFFFFFu, sym("cu2_slot_branch"));
    EXPECT_EQ(at(8), 0x33u);  // the branch was not made
    EXPECT_EQ(at(9), 0x00030004u);
    EXPECT_EQ(at(10), 0x00030004u);
    EXPECT_EQ(at(11), 6u);  // the loop with MTC2 in its slot, CU2 set: all four passes
    EXPECT_EQ(at(12) & 0xF000007Cu, 0xA000002Cu);  // CU2 clear: the first pass's slot
    EXPECT_EQ(at(13) & 0x1FFFFFFFu, sym("cu2_loop_branch"));
    EXPECT_EQ(at(14), 3u);
    EXPECT_EQ(at(15), 4u);
}
