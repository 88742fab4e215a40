// One auto-UI prepass over an ordering table in guest RAM at X-squash 16:9:
// 2,000 nodes with 200 HUD candidates in the front level (target under
// 1 ms), and the caps' worst case, 8,192 nodes with 2,048 candidates (a
// dense screen, every item its own group).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_machine.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "gpu/ws_state.h"
#include "machine/memory.h"
#include "machine/psx_ram_geometry.h"
#include "widescreen/ws_hud.h"

namespace {

constexpr uint32_t kBase = 0x40000u;

void setup()
{
    static bool ready = false;
    if (ready)
        return;
    bench_gpu_boot("bench_ws_prepass");
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
    ready = true;
}

inline uint32_t xy(int x, int y) { return ((uint32_t)y & 0x7FF) << 16 | ((uint32_t)x & 0x7FF); }

// nodes nodes: world triangles before the first empty node (no rank, so no
// candidates), then one empty node and `candidates` 8 x 8 sprites in the
// front level.
uint32_t build(int nodes, int candidates)
{
    uint32_t a = kBase;
    const int back = nodes - candidates - 1;
    for (int i = 0; i < nodes; ++i) {
        std::vector<uint32_t> p;
        if (i == back) {
            // the empty level node
        } else if (i < back) {
            const int x = i * 7 % 300, y = i * 13 % 220;
            p = {0x20102030u, xy(x, y), xy(x + 6, y), xy(x, y + 6)};
        } else {
            const int k = i - back - 1;
            p = {0x74808080u, xy(k * 9 % 310, 4 + (k / 34) * 10 % 230), 0};
        }
        const uint32_t next = i + 1 < nodes ? a + 4 * ((uint32_t)p.size() + 1) : 0xFFFFFFu;
        psx_write_word(0x80000000u | a, (uint32_t)p.size() << 24 | (next & 0xFFFFFFu));
        for (size_t k = 0; k < p.size(); ++k)
            psx_write_word(0x80000000u | (a + 4 + 4 * (uint32_t)k), p[k]);
        a = next;
    }
    return kBase;
}

void BM_Prepass(benchmark::State &state)
{
    setup();
    const int nodes = (int)state.range(0), candidates = (int)state.range(1);
    const uint32_t head = build(nodes, candidates);
    for (auto _ : state) {
        gpu_ws_prepass_linked_list(head);
        benchmark::DoNotOptimize(ws_ui_prepass_view().item_count);
    }
    const WsUiPrepassView v = ws_ui_prepass_view();
    char label[96];
    std::snprintf(label, sizeof label, "%d nodes, %d candidates: %u kept, %u nodes recorded", nodes, candidates,
                  v.item_count, v.node_count);
    state.SetLabel(label);
}

BENCHMARK(BM_Prepass)->Args({2000, 200})->Args({8192, 2048})->Unit(benchmark::kMicrosecond);

}  // namespace
