// The mod runtime on the emulation's hot paths: dispatch steps with no
// plan and with a committed plan whose hook counts are 0 (the dispatcher
// makes no call), a function-entry lookup among 1,000 hooks (a miss and a
// hit), and one sector read patched through a plan of 10,000 disc writes
// against the same sector with no plan.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_dispatch_rig.h"
#include "mods/mod_disc_patch.h"
#include "mods/mod_hooks.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"

using namespace KorvantelV4;

namespace {

using bench_rig::kChain;
using bench_rig::kRet;

const PsxBiosDispatchEntry s_rows[] = {{0x1FC40004, 0, bench_rig::chain_fn}};
const PsxBiosDispatchTable s_table = {s_rows, 1, 0, 0, 0};

CPUState make_ctx() { return bench_rig::make_ctx<s_table>(); }

// A committed plan (or none) with no hooks: the counts stay 0.
void set_plan(bool committed)
{
    RuntimeMods &m = RuntimeMods::state();
    clear_function_entry_hooks();
    m.initialized = committed;
    m.committed_plan = ModResolution();
    m.committed_plan.ok = committed;
    m.main_plan_done = committed;
    m.exe_entry_pc = 0x00010000;
}

void BM_DispatchStep(benchmark::State &state)
{
    set_plan(state.range(0) != 0);
    CPUState c = make_ctx();
    constexpr uint32_t kSteps = 1000;
    for (auto _ : state) {
        c.gpr[2] = kSteps;
        c.gpr[31] = kRet;
        psx_dispatch_call(&c, kChain, kRet);
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
    set_plan(false);
}
BENCHMARK(BM_DispatchStep)->ArgName("plan")->Arg(0)->Arg(1);

void nothing(CPUState *, uint32_t) {}

// 1,000 entry hooks of 10 plug-ins; a lookup that misses and one that hits.
void BM_FunctionEntryLookup(benchmark::State &state)
{
    mod_clear_plugins_for_tests();
    RuntimeMods &m = RuntimeMods::state();
    set_plan(true);
    for (int p = 0; p < 10; ++p) {
        const std::string id = "bench.p" + std::to_string(p);
        for (uint32_t i = 0; i < 100; ++i)
            mod_register_function_entry_plugin(id, 0x80010000u + 0x40u * (i * 10 + (uint32_t)p), nothing);
        m.committed_plan.plugins.push_back(ModResolution::Plugin{id, "pkg", "f", false, false});
    }
    mod_runtime_activate_plugins();
    CPUState c = make_ctx();
    const bool hit = state.range(0) != 0;
    uint32_t k = 0;
    for (auto _ : state) {
        const uint32_t a = 0x80010000u + 0x40u * (k++ % 1000) + (hit ? 0 : 4);
        benchmark::DoNotOptimize(psx_mod_function_entry(&c, a));
    }
    state.SetItemsProcessed(state.iterations());
    set_plan(false);
    mod_clear_plugins_for_tests();
}
BENCHMARK(BM_FunctionEntryLookup)->ArgName("hit")->Arg(0)->Arg(1);

// One 2048-byte sector patched: 10,000 one-byte guarded writes over 2,500
// sectors (four per sector), or no plan at all.
void BM_SectorPatch(benchmark::State &state)
{
    RuntimeMods &m = RuntimeMods::state();
    std::vector<uint8_t> sector(2352, 0);
    sector[15] = 2;
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = "bench";
    if (state.range(0)) {
        for (uint32_t i = 0; i < 10000; ++i) {
            ModResolution::Write w;
            w.target = ModPatchTarget::disc_user;
            w.address = (uint64_t)(i / 4) * 2048 + (i % 4) * 100;
            w.expected = {0};
            w.replacement = {0};
            plan.writes.push_back(w);
        }
    }
    std::string error;
    install_plan(m, plan, false, false, &error);
    m.initialized = true;
    mod_runtime_enable_disc_patches();
    uint32_t lba = 0;
    for (auto _ : state) {
        mod_runtime_patch_disc_sector((int)(lba++ % 2500), 1, reinterpret_cast<char *>(sector.data()), 2352);
        benchmark::DoNotOptimize(sector.data());
    }
    state.SetItemsProcessed(state.iterations());
    m.initialized = false;
    m.disc_patches_enabled = false;
}
BENCHMARK(BM_SectorPatch)->ArgName("writes10k")->Arg(0)->Arg(1);

} // namespace
