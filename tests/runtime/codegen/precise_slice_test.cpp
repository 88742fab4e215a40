// Precise slicing in translated code: root counter 0 interrupts while the
// translated `work` block runs (tests/guest/codegen/slice.S). Sliced, the
// interrupt is taken at the exact instruction inside the block; unsliced,
// at the block's check point, never inside it.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"
#include "machine/interrupts.h"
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

}  // namespace
}  // namespace cgtest
