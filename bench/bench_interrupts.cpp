// Interrupt check point costs: the two quick exits translated code takes at
// almost every control transfer (nothing pending; a line pending but
// blocked by SR) and the dispatcher's entry check. Reported per call.
#include <benchmark/benchmark.h>

#include <cstring>

#include "machine/interrupts.h"
#include "runtime/psx_cpu_state.h"
#include "machine/psx_cycles.h"

namespace {

void reset_state(CPUState &ctx)
{
    ctx = CPUState{};
    psx_cycles_reset_for_boot();
    psx_next_service_cycle = ~0ull;  // no device walk inside the loop
    interrupts_init();
}

void BM_CheckNothingPending(benchmark::State &state)
{
    CPUState ctx;
    reset_state(ctx);
    ctx.cop0[PSX_COP0_SR] = 0x401;
    uint32_t pc = 0x80010000;
    for (auto _ : state) {
        psx_check_interrupts_at(&ctx, pc);
        pc += 4;
    }
}
BENCHMARK(BM_CheckNothingPending);

void BM_CheckBlockedBySr(benchmark::State &state)
{
    CPUState ctx;
    reset_state(ctx);
    ctx.cop0[PSX_COP0_SR] = 0x400;  // IEc clear: critical section
    i_mask = 0x1;
    i_stat = 0x1;
    for (auto _ : state)
        psx_check_interrupts_at(&ctx, 0x80010000);
    i_stat = i_mask = 0;
}
BENCHMARK(BM_CheckBlockedBySr);

void BM_DispatchEntryCheck(benchmark::State &state)
{
    CPUState ctx;
    reset_state(ctx);
    ctx.cop0[PSX_COP0_SR] = 0x401;
    psx_irq_arm_compiled_resume_pc(0x80010000);
    for (auto _ : state)
        psx_check_interrupts_dispatch_entry(&ctx, 0x80010000);
}
BENCHMARK(BM_DispatchEntryCheck);

}  // namespace
