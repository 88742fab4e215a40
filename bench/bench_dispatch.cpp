// Dispatcher and cycle-charging costs: one dispatch step into an empty
// translated function (entry, deferral count, epilogue flush) looked up in a
// BIOS-sized table, and the inline charge helpers translated code calls per
// instruction. Reported per dispatch / per helper call. The dispatch steps
// run with text translation off and armed (a table loaded, as a game with
// translations/ runs): the translation hook's cost on every dispatch.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "runtime/psx_bios_backend.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_translated.h"
#include "machine/memory.h"
#include "widescreen/text_xlate.h"

namespace {

constexpr uint32_t kRows = 4096;  // about the size of a translated BIOS table
constexpr uint32_t kRet = 0xBFC7FFF0;
constexpr uint32_t kFn = 0xBFC40000;     // a key in the middle of the table
constexpr uint32_t kChain = 0xBFC40004;  // re-dispatches itself r2 times

uint8_t s_ram[0x200000];

uint32_t rd32(uint32_t a) { uint32_t v; std::memcpy(&v, s_ram + (a & 0x1FFFFC), 4); return v; }
void wr32(uint32_t a, uint32_t v) { std::memcpy(s_ram + (a & 0x1FFFFC), &v, 4); }
uint32_t rd16(uint32_t a) { return rd32(a) & 0xFFFF; }
void wr16(uint32_t, uint32_t) {}
uint32_t rd8(uint32_t a) { return rd32(a) & 0xFF; }
void wr8(uint32_t, uint32_t) {}

// An empty translated function: entry bookkeeping, return to r31, epilogue.
void empty_fn(CPUState *c)
{
    c->pc = 0;
    ++g_psx_cyc_bb_defer;
    g_psx_last_fn_entry = kFn & 0x1FFFFFFF;
    psx_cyc_batch_flush();
    c->pc = c->gpr[31];
    psx_cyc_bb_defer_end();
}

void chain_fn(CPUState *c)
{
    c->pc = 0;
    ++g_psx_cyc_bb_defer;
    psx_cyc_step(c, 0x4);
    psx_cyc_batch_flush();
    c->pc = --c->gpr[2] ? kChain : c->gpr[31];
    psx_cyc_bb_defer_end();
}

std::vector<PsxBiosDispatchEntry> make_rows()
{
    std::vector<PsxBiosDispatchEntry> rows(kRows);
    for (uint32_t i = 0; i < kRows; ++i)
        rows[i] = {0x1FC00000u + 0x100 * i, 0, empty_fn};
    rows[kRows / 4 + 1] = {0x1FC40004, 0, chain_fn};  // between 0x1FC40000 and 0x1FC40100
    return rows;
}

const std::vector<PsxBiosDispatchEntry> s_rows = make_rows();
const PsxBiosDispatchTable s_table = {s_rows.data(), kRows, 0, 0, 0};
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

// One host call of guest code: enter the loop, one step, return point.
void BM_DispatchCallEmptyFunction(benchmark::State &state)
{
    CPUState c = make_ctx();
    for (auto _ : state) {
        c.gpr[31] = kRet;
        psx_dispatch_call(&c, kFn, kRet);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchCallEmptyFunction);

// Steady-state dispatcher steps: a function that keeps jumping to itself.
void BM_DispatchStep(benchmark::State &state)
{
    CPUState c = make_ctx();
    constexpr uint32_t kSteps = 1000;
    for (auto _ : state) {
        c.gpr[2] = kSteps;
        c.gpr[31] = kRet;
        psx_dispatch_call(&c, kChain, kRet);
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_DispatchStep);

// Text translation armed from a one-entry table (capture off).
void arm_translation()
{
    namespace fs = std::filesystem;
    const fs::path base = fs::path(KV_BINARY_DIR) / "bench_dispatch_xlate";
    fs::create_directories(base / "translations");
    std::ofstream(base / "translations" / "t.toml") << "[[entry]]\nsrc_hex = \"834183438345\"\nen = \"AB\"\n";
    unsetenv("PSX_LANG");
    setenv("PSX_XLATE_CAPTURE", "0", 1);
    text_xlate_init(base.string().c_str(), "en");
}

// Dispatch steps with translation armed. The argument registers point at
// non-text words (the common call), or a0 at a Shift-JIS record the table
// does not hold (a text call that is looked up and left alone).
void BM_DispatchStepTranslationArmed(benchmark::State &state)
{
    CPUState c = make_ctx();
    // Armed once and left armed: the benchmarks after this one do not
    // dispatch.
    static const bool armed = (arm_translation(), true);
    (void)armed;
    const uint32_t text = 0x80030000u;
    uint8_t *ram = memory_get_ram_ptr();
    const uint8_t record[] = {0x00, 0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x00};
    std::memcpy(ram + ((text - 1) & 0x1FFFFF), record, sizeof record);
    constexpr uint32_t kSteps = 1000;
    for (auto _ : state) {
        c.gpr[2] = kSteps;
        c.gpr[31] = kRet;
        c.gpr[4] = state.range(0) ? text : 0x80040000u;
        c.gpr[5] = c.gpr[6] = c.gpr[7] = 0x80040000u;
        psx_dispatch_call(&c, kChain, kRet);
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_DispatchStepTranslationArmed)->ArgName("sjis_a0")->Arg(0)->Arg(1);

void BM_CycStep(benchmark::State &state)
{
    CPUState c = make_ctx();
    g_psx_cyc_bb_defer = 1;
    uint32_t i = 0;
    for (auto _ : state) {
        psx_cyc_step(&c, 0x1000C);
        if ((++i & 63) == 0)
            psx_cyc_batch_flush();
    }
    psx_cyc_bb_defer_end();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CycStep);

void BM_CycLoadWord(benchmark::State &state)
{
    CPUState c = make_ctx();
    g_psx_cyc_bb_defer = 1;
    uint32_t addr = 0x80010000, i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_cyc_load_word(&c, addr, 5, 1u << 4));
        psx_cyc_step(&c, 0x1);
        addr = 0x80010000 + ((addr + 4) & 0xFFFF);
        if ((++i & 31) == 0)
            psx_cyc_batch_flush();
    }
    psx_cyc_bb_defer_end();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CycLoadWord);

void BM_CycChargeOutsideTranslated(benchmark::State &state)
{
    make_ctx();
    g_psx_cyc_bb_defer = 0;
    for (auto _ : state)
        psx_cyc_charge(1);
    psx_cyc_batch_flush();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CycChargeOutsideTranslated);

}  // namespace
