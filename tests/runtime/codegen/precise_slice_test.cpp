// Interrupts in translated code. Precise slicing: root counter 0
// interrupts while the translated `work` block runs
// (tests/guest/codegen/slice.S). Sliced, the interrupt is taken at the exact
// instruction inside the block; unsliced, at the block's check point, never
// inside it. Loops that call nothing while they go round
// (tests/guest/codegen/hotloop.S) take each interrupt at the same check
// point and guest cycle as the full charging path.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"
#include "machine/interrupts.h"
#include "machine/psx_cycles.h"
#include "machine/memory.h"
#include "machine/timers.h"
#include "runtime/precise_slice.h"

namespace cgtest {
namespace {

uint32_t word_at(const RunResult &r, uint32_t off)
{
    uint32_t w;
    std::memcpy(&w, r.ram.data() + off, 4);
    return w;
}

void with_interrupts(CPUState &c)
{
    memory_set_sr_ptr(&c.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&c.cop0[PSX_COP0_CAUSE]);
    timers_init();
    interrupts_init();
    i_stat = 0;
    i_mask = 0;
}

TEST(PreciseSlice, TimerInterruptInsideATranslatedBlock)
{
    const Exe exe = load_exe(std::string(CG_GUEST_DIR) + "/codegen/cg_slice.exe");
    const uint32_t work = symbol_addr("codegen/cg_slice.map", "work") & 0x1FFFFFFFu;
    ASSERT_NE(work, 0u);
    for (int slicing = 0; slicing < 2; ++slicing) {
        SCOPED_TRACE(slicing ? "slicing on" : "slicing off");
        g_psx_precise_slice = slicing;
        psx_precise_slice_reset_env_cache();
        const uint64_t fired = g_slice_fired;
        const RunResult r = run_exe(exe, tables_slice(), with_interrupts);
        g_psx_precise_slice = 0;
        memory_set_sr_ptr(nullptr);
        psx_irq_set_cause_ptr(nullptr);
        ASSERT_TRUE(r.fatal.empty()) << r.fatal;
        ASSERT_GE(word_at(r, 0xFF0), 8u);
        int inside = 0;
        for (uint32_t k = 0; k < 8; ++k) {
            const uint32_t epc = word_at(r, 0x1000 + 8 * k) & 0x1FFFFFFFu;
            const uint32_t t7 = word_at(r, 0x1004 + 8 * k);
            SCOPED_TRACE(k);
            if (epc > work && epc < work + 4 * 64) {
                ++inside;
                // The increments before the EPC have run, none after it.
                EXPECT_EQ((epc - work) / 4, t7 % 64);
            }
        }
        if (slicing) {
            EXPECT_GT(inside, 0);
            EXPECT_GT(g_slice_fired, fired);
        } else {
            EXPECT_EQ(inside, 0);
            EXPECT_EQ(g_slice_fired, fired);
        }
    }
}

TEST(PreciseSlice, LoopShortcutsTakeInterruptsWhereTheFullPathDoes)
{
    const Exe exe = load_exe(std::string(CG_GUEST_DIR) + "/codegen/cg_hotloop.exe");
    const uint32_t spin = symbol_addr("codegen/cg_hotloop.map", "spin") & 0x1FFFFFFFu;
    const uint32_t pair = symbol_addr("codegen/cg_hotloop.map", "pair") & 0x1FFFFFFFu;
    ASSERT_NE(spin, 0u);
    ASSERT_NE(pair, 0u);
    // The generated code has the loop copies this test is about.
    const std::string text = read_file(std::string(CG_GEN_DIR) + "/cg_gen_hotloop.gen/cg_hotloop_full_00.cpp");
    for (const uint32_t head : {spin, pair}) {
        char label[32];
        std::snprintf(label, sizeof label, "L_%08X_hot:", head);
        EXPECT_NE(text.find(label), std::string::npos) << label;
    }
    const RunResult quick = run_exe(exe, tables_hotloop(), with_interrupts);
    g_psx_cyc_force_full = 1;
    psx_cyc_plain_sync();
    const RunResult full = run_exe(exe, tables_hotloop(), with_interrupts);
    g_psx_cyc_force_full = 0;
    psx_cyc_plain_sync();
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    ASSERT_TRUE(quick.fatal.empty()) << quick.fatal;
    ASSERT_TRUE(full.fatal.empty()) << full.fatal;
    EXPECT_EQ(quick.cycles, full.cycles);
    EXPECT_EQ(std::memcmp(&quick.ctx, &full.ctx, offsetof(CPUState, mem)), 0);
    EXPECT_TRUE(quick.ram == full.ram);
    // Both loops were interrupted many times, each time at a loop head.
    ASSERT_GE(word_at(quick, 0xFF0), 24u);
    int in_spin = 0, in_pair = 0;
    for (uint32_t k = 0; k < 24; ++k) {
        SCOPED_TRACE(k);
        const uint32_t epc = word_at(quick, 0x1000 + 12 * k) & 0x1FFFFFFFu;
        EXPECT_EQ(epc, word_at(full, 0x1000 + 12 * k) & 0x1FFFFFFFu);
        EXPECT_EQ(word_at(quick, 0x1004 + 12 * k), word_at(full, 0x1004 + 12 * k));
        EXPECT_EQ(word_at(quick, 0x1008 + 12 * k), word_at(full, 0x1008 + 12 * k));
        in_spin += epc == spin;
        in_pair += epc >= pair && epc < pair + 4 * 12;
    }
    EXPECT_GT(in_spin, 2);
    EXPECT_GT(in_pair, 2);
}

}  // namespace
}  // namespace cgtest
