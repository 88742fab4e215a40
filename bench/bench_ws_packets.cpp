// GP0 packets per second through the GPU's packet path with the widescreen
// layer off and in native-wide 16:9: a frame of 1,000 small packets read from
// guest RAM with their source addresses (as the DMA walk hands them over),
// 1,000 fresh tags (background, world and HUD-anchor) on them, and the
// backdrop membership asked after every packet as the renderers ask it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_machine.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "gpu/ws_state.h"
#include "host/frontend_state.h"
#include "machine/memory.h"
#include "machine/psx_ram_geometry.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_tags.h"

namespace {

constexpr uint32_t kBase = 0x100000u;
constexpr int kPackets = 1000;

std::vector<uint32_t> *s_nodes = new std::vector<uint32_t>;

void setup()
{
    static bool ready = false;
    if (ready)
        return;
    bench_gpu_boot("bench_ws_packets");
    for (uint32_t w : {0xE3000000u, 0xE4000000u | 239u << 10 | 319u, 0xE5000000u})
        gpu_write_gp0(w);
    // Packets as nodes: 8 x 8 sprites, small flat triangles and small
    // textured rectangles across the screen.
    uint32_t a = kBase;
    for (int i = 0; i < kPackets; ++i) {
        const uint32_t x = (uint32_t)(i * 7 % 300), y = (uint32_t)(i * 13 % 220);
        std::vector<uint32_t> p;
        switch (i % 3) {
        case 0: p = {0x74808080u, y << 16 | x, 0}; break;
        case 1: p = {0x20102030u, y << 16 | x, y << 16 | (x + 6), (y + 6) << 16 | x}; break;
        default: p = {0x64808080u, y << 16 | x, 0, 8u << 16 | 8u}; break;
        }
        psx_write_word(0x80000000u | a, (uint32_t)p.size() << 24);
        for (size_t k = 0; k < p.size(); ++k)
            psx_write_word(0x80000000u | (a + 4 + 4 * (uint32_t)k), p[k]);
        s_nodes->push_back(a);
        a += 4 * (uint32_t)(p.size() + 1);
    }
    ready = true;
}

void run_frame()
{
    for (uint32_t node : *s_nodes) {
        const uint32_t n = psx_read_word(node) >> 24;
        for (uint32_t k = 0; k < n; ++k) {
            gpu_set_gp0_source(node + 4 + 4 * k);
            gpu_write_gp0(psx_read_word(node + 4 + 4 * k));
        }
        benchmark::DoNotOptimize(psx_ws_prim_in_backdrop());
    }
}

void tag_frame()
{
    for (size_t i = 0; i < s_nodes->size(); ++i) {
        const uint32_t node = (*s_nodes)[i];
        switch (i % 3) {
        case 0: gpu_ws_tag_hud_prim(node, 1); break;
        case 1: gpu_ws_tag_background_prim(node); break;
        default: gpu_ws_tag_world_primitive(node, 1); break;
        }
    }
}

void BM_Gp0Packets(benchmark::State &state)
{
    setup();
    const bool wide = state.range(0) != 0;
    if (wide) {
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(1);
    } else {
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
    }
    for (auto _ : state) {
        ++s_frame_count;
        if (wide) {
            state.PauseTiming();
            tag_frame();
            state.ResumeTiming();
        }
        run_frame();
    }
    state.SetItemsProcessed(state.iterations() * kPackets);
    state.SetLabel(wide ? "native-wide 16:9, 1000 fresh tags" : "widescreen off");
    gpu_ws_configure(4, 3, 0, 0, 0);
}

BENCHMARK(BM_Gp0Packets)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
