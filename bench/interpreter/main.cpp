// Interpreter speed on CPU-bound guest code: the workload image runs from
// RAM through the dispatcher and the interpreter for a fixed number of
// rounds, repeated until at least a second of host time has passed.
#include <cstdio>
#include <cstdlib>

#include "workload.h"

int main()
{
    if (!interp_bench::workload_setup("bench_interpreter", INTERP_WORKLOAD_BIN))
        return 1;
    // BENCH_INTERP_RUNS=n: exactly n workload runs (for instruction-count
    // profiles, which need the same work every time).
    const char *fixed_env = std::getenv("BENCH_INTERP_RUNS");
    const uint32_t fixed_runs = fixed_env ? (uint32_t)std::strtoul(fixed_env, nullptr, 10) : 0;
    const interp_bench::WorkloadResult r = interp_bench::workload_run(1.0, fixed_runs);
    const double mips = r.insns / r.secs / 1e6;
    const double real = r.cycles / r.secs / PSX_CPU_CLOCK_HZ;
    std::printf("workload runs: %u (%u rounds each), checksum %08X\n", r.runs, interp_bench::kRounds, r.checksum);
    std::printf("guest instructions: %llu, guest cycles: %llu, host seconds: %.3f\n", (unsigned long long)r.insns,
                (unsigned long long)r.cycles, r.secs);
    std::printf("interpreter: %.1f million guest instructions per second\n", mips);
    std::printf("interpreter: %.2f x real time\n", real);
    return 0;
}
