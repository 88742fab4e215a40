// GTE command cost: RTPT (three projections with division) and NCDT (three
// lit, depth-cued colours), including register copy-in/copy-out; RTPS with
// the geometry correction cache off and on.
#include "machine/gte.h"
#include "machine/gte_precision.h"

#include <benchmark/benchmark.h>

namespace {

CPUState make_scene()
{
    CPUState cpu{};
    const uint32_t ctrl[][2] = {
        {0, 0x00400FF0}, {1, 0xFFC00010}, {2, 0x00200FE0}, {3, 0x0030FFE0}, {4, 0x0FF0}, {5, 12},
        {6, 0xFFFFFFF0}, {7, 3000},       {8, 0x08000700}, {9, 0xF8000600}, {10, 0x04000900},
        {11, 0x02000300}, {12, 0x0A00},   {13, 0x200},      {14, 0x100},     {15, 0x80},
        {16, 0x0E000200}, {17, 0x01000300}, {18, 0x00400D00}, {19, 0x04000080}, {20, 0x0A00},
        {21, 0x900},      {22, 0x300},    {23, 0x1200},     {24, 160u << 16}, {25, 120u << 16},
        {26, 300},        {27, 0xFF00},   {28, 0x1400000},  {29, 0x155},     {30, 0x100},
    };
    for (auto &c : ctrl)
        gte_write_ctrl(&cpu, uint8_t(c[0]), c[1]);
    const uint32_t data[][2] = {{0, 0x00320064}, {1, 512}, {2, 0x012CFF38}, {3, 700},
                                {4, 0xFED40000}, {5, 256}, {6, 0x30204080}, {8, 0x800}};
    for (auto &d : data)
        gte_write_data(&cpu, uint8_t(d[0]), d[1]);
    return cpu;
}

void run(benchmark::State &state, uint32_t command)
{
    CPUState cpu = make_scene();
    for (auto _ : state) {
        psx_hle_gte_execute(&cpu, command);
        benchmark::DoNotOptimize(cpu.gte_data[14]);
    }
}

void BM_GteRtpt(benchmark::State &state) { run(state, 0x0280030); }
void BM_GteNcdt(benchmark::State &state) { run(state, 0x0E80416); }

BENCHMARK(BM_GteRtpt);
BENCHMARK(BM_GteNcdt);

} // namespace
namespace {
void BM_GteNclip(benchmark::State &state) { run(state, 0x1400006); }
BENCHMARK(BM_GteNclip);
}
namespace {
// One projection; with correction on, each also writes its sub-pixel
// position into the correction cache.
void BM_GteRtps(benchmark::State &state)
{
    gte_geometry_correction_set(int32_t(state.range(0)));
    run(state, 0x0180001);
    gte_geometry_correction_set(0);
}
BENCHMARK(BM_GteRtps)->ArgName("correction")->Arg(0)->Arg(1);
}
