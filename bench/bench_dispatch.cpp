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

#include "bench/bench_dispatch_rig.h"
#include "widescreen/text_xlate.h"

namespace {

using bench_rig::kChain;
using bench_rig::kRet;

constexpr uint32_t kRows = 4096;  // about the size of a translated BIOS table
constexpr uint32_t kFn = 0xBFC40000;     // a key in the middle of the table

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

std::vector<PsxBiosDispatchEntry> make_rows()
{
    std::vector<PsxBiosDispatchEntry> rows(kRows);
    for (uint32_t i = 0; i < kRows; ++i)
        rows[i] = {0x1FC00000u + 0x100 * i, 0, empty_fn};
    rows[kRows / 4 + 1] = {0x1FC40004, 0, bench_rig::chain_fn};  // between 0x1FC40000 and 0x1FC40100
    return rows;
}

const std::vector<PsxBiosDispatchEntry> s_rows = make_rows();
const PsxBiosDispatchTable s_table = {s_rows.data(), kRows, 0, 0, 0};

CPUState make_ctx() { return bench_rig::make_ctx<s_table>(); }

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
