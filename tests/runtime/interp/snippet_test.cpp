// Assembled snippets run through the dispatcher and the interpreter, each in
// the kernel area (architectural load delay) and in game RAM.
#include <cstring>
#include <functional>

#include "runtime/dirty_ram_interp.h"
#include "runtime/psx_dispatch.h"
#include "runtime/interpreter.h"
#include "interp_fixture.h"

namespace interp_test {
namespace {

constexpr uint32_t kKernelBase = 0x80001000;  // physical 0x1000: kernel area
constexpr uint32_t kGameBase = 0x80120000;    // game RAM
constexpr uint32_t kData = 0x80180000;

struct Snippet {
    const char *name;
    uint32_t offset;
    std::function<void(CPUState &, uint32_t base)> setup;
    std::function<void(const CPUState &, uint32_t base, bool kernel)> check;
    const char *refusal;  // expected mid-run refusal reason, or null
};

class Snippets : public Interp {
protected:
    void SetUp() override
    {
        Interp::SetUp();
        code = read_file(INTERP_SNIPPETS_BIN);
        ASSERT_GE(code.size(), 0x780u);
        // Exception vector: end the flow.
        load(0x80000080, {0x08, 0, 0, 0, 0, 0, 0, 0});
    }
    std::vector<uint8_t> code;
};

uint32_t cause_code(const CPUState &c) { return (c.cop0[PSX_COP0_CAUSE] >> 2) & 31; }

TEST_F(Snippets, KernelAreaAndGameRam)
{
    const Snippet table[] = {
        {"load delay", 0x000,
         [](CPUState &c, uint32_t) {
             c.gpr[2] = 0x11111111;
             c.gpr[4] = kData;
         },
         [](const CPUState &c, uint32_t, bool kernel) {
             // The delay slot sees the old value only in the kernel area.
             EXPECT_EQ(c.gpr[3], kernel ? 0x11111111u : 0x44332211u);
             EXPECT_EQ(c.gpr[5], 0x44332211u);
             EXPECT_EQ(c.gpr[2], 0x44332211u);
         },
         nullptr},
        {"LWL then LWR", 0x080,
         [](CPUState &c, uint32_t) {
             c.gpr[2] = 0xAAAAAAAA;
             c.gpr[4] = kData;
         },
         [](const CPUState &c, uint32_t, bool) {
             EXPECT_EQ(c.gpr[3], 0x44332211u);
             EXPECT_EQ(c.gpr[2], 0x44332211u);
         },
         nullptr},
        {"LWL in a delay slot", 0x100,
         [](CPUState &c, uint32_t) {
             c.gpr[2] = 0xAAAAAAAA;
             c.gpr[4] = kData;
         },
         [](const CPUState &c, uint32_t, bool) {
             // LWL at addr & 3 == 1: (rt & 0xFFFF) | (w << 16). The branch
             // polls interrupts at its target, which commits a held-back
             // load first, so the target sees the merged value everywhere.
             EXPECT_EQ(c.gpr[3], 0x2211AAAAu);
             EXPECT_EQ(c.gpr[5], 0x2211AAAAu);
             EXPECT_EQ(c.gpr[9], 0u);
         },
         nullptr},
        {"DIV edges", 0x180,
         [](CPUState &c, uint32_t) {
             c.gpr[4] = 0x80000000;
             c.gpr[5] = 0xFFFFFFFF;
             c.gpr[6] = (uint32_t)-5;
             c.gpr[7] = 0;
             c.gpr[10] = 5;
             c.gpr[11] = 0;
         },
         [](const CPUState &c, uint32_t, bool) {
             EXPECT_EQ(c.gpr[2], 0x80000000u);
             EXPECT_EQ(c.gpr[3], 0u);
             EXPECT_EQ(c.gpr[8], 1u);
             EXPECT_EQ(c.gpr[9], (uint32_t)-5);
             EXPECT_EQ(c.gpr[12], 0xFFFFFFFFu);
             EXPECT_EQ(c.gpr[13], 5u);
         },
         nullptr},
        {"BLTZAL/BGEZAL link", 0x200, [](CPUState &c, uint32_t) { c.gpr[4] = 1; },
         [](const CPUState &c, uint32_t base, bool) {
             EXPECT_EQ(c.gpr[16], base + 0x208);  // not taken, linked anyway
             EXPECT_EQ(c.gpr[17], 0u);
             EXPECT_EQ(c.gpr[18], base + 0x214);
         },
         nullptr},
        {"jump in a delay slot", 0x280, [](CPUState &, uint32_t) {},
         [](const CPUState &c, uint32_t, bool) {
             EXPECT_EQ(c.gpr[2], 1u);
             EXPECT_EQ(c.gpr[3], 5u);  // the branch target's word, as the jump's slot
             EXPECT_EQ(c.gpr[4], 0u);
             EXPECT_EQ(c.gpr[5], 0u);
         },
         nullptr},
        {"third transfer in a row", 0x2C0, [](CPUState &, uint32_t) {},
         [](const CPUState &c, uint32_t base, bool) {
             EXPECT_EQ(c.gpr[2], 1u);
             EXPECT_EQ(g_dirty_ram_last_unsupported_pc, base + 0x2D0);
             EXPECT_EQ(g_dirty_ram_last_unsupported_insn, 0x00000008u);
         },
         "control-transfer in delay slot"},
        {"misaligned JR", 0x300,
         [](CPUState &c, uint32_t base) {
             c.gpr[4] = base + 0x302;
             c.cop0[PSX_COP0_SR] = 0x1;
         },
         [](const CPUState &c, uint32_t base, bool) {
             EXPECT_EQ(c.cop0[PSX_COP0_EPC], base + 0x300);
             EXPECT_EQ(c.cop0[PSX_COP0_BADVADDR], base + 0x302);
             EXPECT_EQ(cause_code(c), 4u);
             EXPECT_EQ(c.cop0[PSX_COP0_CAUSE] & 0x80000000u, 0u);
             EXPECT_EQ(c.cop0[PSX_COP0_SR] & 0x3Fu, 0x4u);  // IEc pushed to IEp
             EXPECT_EQ(c.gpr[5], 0u);                      // delay slot not run
         },
         nullptr},
        {"LW from an odd address", 0x380,
         [](CPUState &c, uint32_t) {
             c.gpr[2] = 0x5555;
             c.gpr[4] = kData;
         },
         [](const CPUState &c, uint32_t base, bool) {
             EXPECT_EQ(c.gpr[2], 0x5555u);
             EXPECT_EQ(c.gpr[6], 0u);
             EXPECT_EQ(c.cop0[PSX_COP0_EPC], base + 0x380);
             EXPECT_EQ(c.cop0[PSX_COP0_BADVADDR], kData + 1);
             EXPECT_EQ(cause_code(c), 4u);
         },
         nullptr},
        {"COP1 with CU1 clear: coprocessor unusable", 0x400,
         [](CPUState &c, uint32_t) {
             c.gpr[3] = 0x77;
             c.cop0[PSX_COP0_SR] = 0x40000001u;
         },
         [](const CPUState &c, uint32_t base, bool) {
             EXPECT_EQ(c.gpr[2], 1u);
             EXPECT_EQ(c.gpr[3], 0x77u);
             EXPECT_EQ(c.cop0[PSX_COP0_EPC], base + 0x404);
             EXPECT_EQ(cause_code(c), 11u);
             EXPECT_EQ((c.cop0[PSX_COP0_CAUSE] >> 28) & 3u, 1u);
             EXPECT_EQ(c.cop0[PSX_COP0_SR] & 0x3Fu, 0x4u);
         },
         nullptr},
        {"COP0 command other than RFE does nothing", 0x480, [](CPUState &c, uint32_t) { c.cop0[PSX_COP0_SR] = 0x0C; },
         [](const CPUState &c, uint32_t, bool) {
             EXPECT_EQ(c.gpr[2], 1u);
             EXPECT_EQ(c.cop0[PSX_COP0_SR], 0x0Cu);
         },
         nullptr},
        {"COP2 op refused", 0x500, [](CPUState &c, uint32_t) { c.cop0[PSX_COP0_SR] = 0x40000000u; },
         [](const CPUState &, uint32_t, bool) {},
         "COP2 op"},
        {"writes to r0", 0x580, [](CPUState &c, uint32_t) { c.cop0[PSX_COP0_SR] = 0x1234; },
         [](const CPUState &c, uint32_t, bool) {
             EXPECT_EQ(c.gpr[0], 0u);
             EXPECT_EQ(c.gpr[2], 0u);
         },
         nullptr},
        {"RFE in a JR delay slot", 0x600,
         [](CPUState &c, uint32_t base) {
             c.gpr[4] = base + 0x610;
             c.cop0[PSX_COP0_SR] = 0x0C;
         },
         [](const CPUState &c, uint32_t, bool) { EXPECT_EQ(c.cop0[PSX_COP0_SR] & 0x3Fu, 0x03u); }, nullptr},
        {"SPECIAL 0x01 is a no-op", 0x680, [](CPUState &, uint32_t) {},
         [](const CPUState &c, uint32_t, bool) { EXPECT_EQ(c.gpr[2], 9u); }, nullptr},
        {"LWC1 with CU1 set does nothing", 0x700, [](CPUState &c, uint32_t) { c.cop0[PSX_COP0_SR] = 0x20000001u; },
         [](const CPUState &c, uint32_t, bool) {
             EXPECT_EQ(c.gpr[2], 1u);
             EXPECT_EQ(c.cop0[PSX_COP0_EPC], 0u);
             EXPECT_EQ(c.cop0[PSX_COP0_SR], 0x20000001u);
         },
         nullptr},
        {"SH to an odd address", 0x780,
         [](CPUState &c, uint32_t) {
             c.gpr[4] = kData;
             c.gpr[5] = 0xBEEF;
         },
         [](const CPUState &c, uint32_t base, bool) {
             EXPECT_EQ(cause_code(c), 5u);
             EXPECT_EQ(c.cop0[PSX_COP0_EPC], base + 0x780);
         },
         nullptr},
    };

    for (const bool kernel : {true, false}) {
        for (const Snippet &s : table) {
            SCOPED_TRACE(std::string(s.name) + (kernel ? " (kernel area)" : " (game RAM)"));
            Interp::SetUp();
            load(0x80000080, {0x08, 0, 0, 0, 0, 0, 0, 0});
            const uint32_t base = kernel ? kKernelBase : kGameBase;
            load(base, code);
            poke(kData, 0x44332211);
            ctx.gpr[29] = 0x801FFF00;
            s.setup(ctx, base);
            g_dirty_ram_last_unsupported_reason = nullptr;
            const uint64_t aborts = g_dirty_ram_aborts;
            run(base + s.offset);
            EXPECT_EQ(ctx.pc, 0u);
            if (s.refusal) {
                ASSERT_NE(g_dirty_ram_last_unsupported_reason, nullptr);
                EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, s.refusal);
                EXPECT_EQ(g_dirty_ram_aborts, aborts + 1);
            } else {
                EXPECT_EQ(g_dirty_ram_aborts, aborts);
            }
            s.check(ctx, base, kernel);
            if (!s.refusal)
                EXPECT_EQ(peek(kData), 0x44332211u);  // no store went astray
        }
    }
}

// A target whose first instruction is refused is not taken: nothing runs.
TEST_F(Snippets, RefusedFirstInstructionDeclinesTheDispatch)
{
    load(kGameBase, {0x00, 0x00, 0x03, 0x7C});  // primary opcode 1Fh, which the R3000 does not define
    ctx.gpr[3] = 0x77;
    const uint64_t insns = g_dirty_ram_insns_run;
    EXPECT_EQ(dirty_ram_dispatch(&ctx, kGameBase, 0), 0);
    EXPECT_EQ(g_dirty_ram_insns_run, insns);
    EXPECT_EQ(ctx.gpr[3], 0x77u);
    EXPECT_EQ(g_dirty_interp_active, 0);
}

// A clean kernel-area address with no code of its own is refused; a tight
// interpreted loop yields to the dispatcher after 1,000,000 instructions with
// pc at the next instruction to run.
TEST_F(Snippets, GateAndInstructionGuard)
{
    EXPECT_EQ(dirty_ram_dispatch(&ctx, 0x80002000, 0), 0);  // clean kernel page
    // loop: addiu $2,$2,1; beq $0,$0,loop; nop
    load(kGameBase, {0x01, 0x00, 0x42, 0x24, 0xFE, 0xFF, 0x00, 0x10, 0, 0, 0, 0});
    const uint64_t yields = g_dirty_ram_guard_yields;
    EXPECT_EQ(dirty_ram_dispatch(&ctx, kGameBase, 0), 1);
    EXPECT_EQ(g_dirty_ram_guard_yields, yields + 1);
    EXPECT_EQ(ctx.pc, kGameBase);
    EXPECT_EQ(ctx.gpr[2], 500000u);  // two counted instructions per round
}

}  // namespace
}  // namespace interp_test

namespace interp_test {
namespace {

// Confined span runs: bad bounds are refused with reason 6; code that runs
// to the end of its span succeeds and leaves no span behind.
TEST_F(Interp, SpanRuns)
{
    // addiu $2,$2,1; addiu $2,$2,1; (end)
    load(kGameBase, {0x01, 0x00, 0x42, 0x24, 0x01, 0x00, 0x42, 0x24});
    struct Bad {
        uint32_t start, end;
    } bad[] = {
        {kGameBase + 8, kGameBase},      // start above end
        {kGameBase + 2, kGameBase + 8},  // misaligned
        {kGameBase, 0x00120008},         // different segments
    };
    for (const Bad &b : bad) {
        EXPECT_EQ(dirty_ram_run_span(&ctx, b.start, b.end, 100), 0);
        DirtyRamSpanFailure f{};
        dirty_ram_span_last_failure(&f);
        EXPECT_EQ(f.reason, 6u);
        EXPECT_EQ(f.start, b.start);
    }
    dirty_ram_span_set(0x1000, 0x2000);  // a span already active
    EXPECT_EQ(dirty_ram_run_span(&ctx, kGameBase, kGameBase + 8, 100), 0);
    dirty_ram_span_set(0, 0);

    EXPECT_EQ(dirty_ram_run_span(&ctx, kGameBase, kGameBase + 8, 100), 1);
    EXPECT_EQ(ctx.gpr[2], 2u);
    EXPECT_EQ(ctx.pc, kGameBase + 8);
    uint32_t lo = 1, hi = 1;
    dirty_ram_span_get(&lo, &hi);
    EXPECT_EQ(hi, 0u);
}

}  // namespace
}  // namespace interp_test
