// A gcc -O2 C program (CRC-32, quicksort, recursion, 64-bit arithmetic)
// interpreted from RAM gives the results of the same code built for the host.
#include "runtime/dirty_ram_interp.h"
#include "machine/psx_cycles.h"
#include "interp_fixture.h"
#include "workload.h"

namespace interp_test {
namespace {

constexpr uint32_t kEntry = 0x80100000;
constexpr uint32_t kOut = 0x80180000;

TEST_F(Interp, CompiledWorkloadMatchesTheHost)
{
    const std::vector<uint8_t> image = read_file(INTERP_WORKLOAD_BIN);
    ASSERT_GT(image.size(), 64u);
    for (const uint32_t rounds : {1u, 5u}) {
        SCOPED_TRACE(rounds);
        Interp::SetUp();
        load(kEntry, image);
        ctx.gpr[4] = kOut;
        ctx.gpr[5] = rounds;
        ctx.gpr[29] = 0x801FFF00;
        ctx.gpr[31] = 0;
        const uint64_t insns = g_dirty_ram_insns_run;
        const uint64_t cycles = psx_get_cycle_count();
        run(kEntry);
        EXPECT_EQ(ctx.pc, 0u);

        uint32_t want[WORKLOAD_OUT_WORDS];
        const uint32_t sum = interp_workload(want, rounds);
        EXPECT_EQ(ctx.gpr[2], sum);
        for (uint32_t i = 0; i < WORKLOAD_OUT_WORDS; ++i)
            EXPECT_EQ(peek(kOut + 4 * i), want[i]) << "word " << i;
        EXPECT_EQ(ctx.gpr[29], 0x801FFF00u);
        // A load costs at least six cycles and shadows at most five
        // instructions, so guest time is never below the instruction count.
        EXPECT_GT(g_dirty_ram_insns_run - insns, 10000u);
        EXPECT_GE(psx_get_cycle_count() - cycles, g_dirty_ram_insns_run - insns);
    }
}

}  // namespace
}  // namespace interp_test
