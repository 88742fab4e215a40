// The mod runtime on the emulation's hot paths: dispatch steps with no
// plan and with a committed plan whose hook counts are 0 (the dispatcher
// makes no call), a function-entry lookup among 1,000 hooks (a miss and a
// hit), and one sector read patched through a plan of 10,000 disc writes
// against the same sector with no plan.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "mods/mod_disc_patch.h"
#include "mods/mod_hooks.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_translated.h"

using namespace KorvantelV4;

namespace {

constexpr uint32_t kRet = 0xBFC7FFF0;
constexpr uint32_t kChain = 0xBFC40004;  // re-dispatches itself r2 times

uint8_t s_ram[0x200000];

uint32_t rd32(uint32_t a)
{
    uint32_t v;
    std::memcpy(&v, s_ram + (a & 0x1FFFFC), 4);
    return v;
}
void wr32(uint32_t a, uint32_t v) { std::memcpy(s_ram + (a & 0x1FFFFC), &v, 4); }
uint32_t rd16(uint32_t a) { return rd32(a) & 0xFFFF; }
void wr16(uint32_t, uint32_t) {}
uint32_t rd8(uint32_t a) { return rd32(a) & 0xFF; }
void wr8(uint32_t, uint32_t) {}

void chain_fn(CPUState *c)
{
    c->pc = 0;
    ++g_psx_cyc_bb_defer;
    psx_cyc_step(c, 0x4);
    psx_cyc_batch_flush();
    c->pc = --c->gpr[2] ? kChain : c->gpr[31];
    psx_cyc_bb_defer_end();
}

const PsxBiosDispatchEntry s_rows[] = {{0x1FC40004, 0, chain_fn}};
const PsxBiosDispatchTable s_table = {s_rows, 1, 0, 0, 0};
void bench_dispatch(CPUState *c, uint32_t a) { psx_dispatch_run(&s_table, c, a, 0); }
void bench_dispatch_call(CPUState *c, uint32_t a, uint32_t r) { psx_dispatch_run(&s_table, c, a, r); }
const PsxBiosImage s_image = {0x500, 0x4BA0, 0x1E4D4, 0, 0, 0x80000, 0, "", "BENCH", 1};
const PsxBiosBackend s_backend = {&s_image, bench_dispatch, bench_dispatch_call, nullptr, 0, nullptr, 0};

uint32_t far_event() { return 16384; }
void no_advance(uint32_t) {}
const PsxSchedTestDevice s_device = {far_event, no_advance, nullptr};

CPUState make_ctx()
{
    g_psx_ram = s_ram;
    g_psx_ram_mask = sizeof s_ram - 1;
    psx_sched_set_test_device(&s_device);
    psx_cycles_reset_for_boot();
    psx_bios_activate(&s_backend);
    CPUState c{};
    c.mem = {rd32, wr32, rd16, wr16, rd8, wr8};
    c.ld_pending_reg = c.ld_last = PSX_LD_NONE;
    c.gpr[29] = 0x801FFF00;
    return c;
}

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
