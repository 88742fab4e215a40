// A guest program built with the cross tool chain installs its handler at
// 0x80000080, enables VBLANK and counts interrupts for three video periods.
#include <fstream>
#include <iterator>
#include <vector>

#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "machine/psx_video_timing.h"
#include "irq_fixture.h"

using namespace irqfx;

TEST_F(Irq, GuestProgramCountsThreeVblanks)
{
    std::ifstream f(IRQ_VBLANK_BIN, std::ios::binary);
    const std::vector<uint8_t> code((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(code.size(), 64u);
    for (size_t i = 0; i + 4 <= code.size(); i += 4)
        psx_write_word(0x80100000 + (uint32_t)i,
                       code[i] | code[i + 1] << 8 | code[i + 2] << 16 | (uint32_t)code[i + 3] << 24);

    const uint64_t start = psx_get_cycle_count();
    ctx.gpr[31] = 0;  // the program's return ends the flow
    psx_dispatch(&ctx, 0x80100000);
    const uint64_t spent = psx_get_cycle_count() - start;

    EXPECT_EQ(psx_read_word(0x80001000), 3u) << "VBLANKs counted by the handler";
    EXPECT_EQ(psx_read_word(0x80001004), 0u) << "no interrupt inside the handler";
    EXPECT_EQ(g_vblank_raise_count, 3u);
    EXPECT_EQ(psx_exception_entries_total(), 3u);
    EXPECT_GE(spent, 3ull * g_psx_vblank_cycles);
    EXPECT_LT(spent, 4ull * g_psx_vblank_cycles);
    // Every iteration of the main loop ran once: RFE resumed where the
    // interrupt left it.
    const uint32_t iterations = psx_read_word(0x8000100C);
    EXPECT_GT(iterations, 2000u);
    EXPECT_EQ(ctx.gpr[2], iterations);
    EXPECT_EQ(ctx.gpr[16], iterations);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR] & 0x401u, 0u);
}
