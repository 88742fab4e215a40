// The interpreter's cost of a game's widescreen sites: the workload of
// bench_interpreter run with no sites (widescreen off, the plain path) and
// with a game-sized set of cull, angle, keep and clamp sites live at 16:9
// (every instruction then asks the site hooks), the automatic screen-cull
// and backdrop hooks too. None of the sites lies in the workload, so its
// results do not change. The configurations alternate; each figure is the
// best of its rounds.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "config/game_config.h"
#include "gpu/gpu.h"
#include "gpu/ws_state.h"
#include "widescreen/draw_distance.h"
#include "widescreen/ws_config_apply.h"
#include "widescreen/ws_sites.h"
#include "workload.h"

namespace {

// n site addresses from base, one word apart (none of them in the workload).
std::vector<uint32_t> sites(uint32_t base, int n)
{
    std::vector<uint32_t> v;
    for (int k = 0; k < n; ++k)
        v.push_back(base + 4u * (uint32_t)k);
    return v;
}

KorvantelV4::GameConfig game_sites(bool auto_hooks)
{
    KorvantelV4::GameConfig g;
    g.cull_slti_sites = sites(0x80040000u, 24);
    g.cull_bias_sites = sites(0x80040100u, 16);
    g.cull_range_sites = sites(0x80040200u, 16);
    g.cull_bltz_sites = sites(0x80040300u, 16);
    g.cull_bgez_sites = sites(0x80040400u, 16);
    g.cull_clip_edge_x_load_sites = sites(0x80040500u, 8);
    g.cull_depth_sites = sites(0x80040600u, 8);
    for (uint32_t a : sites(0x80040700u, 16))
        g.cull_keep_sites.push_back({a, 0x28420140u, 1});
    for (uint32_t a : sites(0x80040800u, 16))
        g.cull_angle_sites.push_back({a, 0x24420100u});
    for (uint32_t a : sites(0x80040900u, 8))
        g.draw_distance_clamps.push_back({a, 0x8E100000u, 16, 100});
    g.cull_auto_screen_x = auto_hooks;
    g.cull_auto_backdrop = auto_hooks;
    return g;
}

void configure(int which)
{
    if (which == 0) {
        ws_apply_game_config(KorvantelV4::GameConfig{});
        gpu_ws_configure(4, 3, 0, 0, 0);
    } else {
        ws_apply_game_config(game_sites(which == 2));
        psx_mod_set_draw_distance_clamp(1);
        gpu_ws_configure(16, 9, 0, 0, 1);
    }
}

}  // namespace

int main()
{
    if (!interp_bench::workload_setup("bench_interp_ws_sites", INTERP_WORKLOAD_BIN))
        return 1;
    gpu_reset_state(0);
    gpu_write_gp1(0x08000001u);  // 320 pixels wide

    const char *names[] = {"no sites", "sites live (16:9)", "sites and automatic hooks live (16:9)"};
    double best[3] = {0, 0, 0};
    uint32_t checksum[3] = {0, 0, 0};
    int live[3] = {0, 0, 0};
    const char *rounds_env = std::getenv("BENCH_WS_ROUNDS");
    const int rounds = rounds_env ? std::atoi(rounds_env) : 5;
    // BENCH_WS_ONLY=k runs configuration k alone (for a profile).
    const char *only_env = std::getenv("BENCH_WS_ONLY");
    const int only = only_env ? std::atoi(only_env) : -1;
    for (int round = 0; round < rounds; ++round) {
        for (int which = 0; which < 3; ++which) {
            if (only >= 0 && which != only)
                continue;
            configure(which);
            live[which] = g_psx_ws_interp_live;
            const interp_bench::WorkloadResult r = interp_bench::workload_run(0.5);
            const double mips = r.insns / r.secs / 1e6;
            if (mips > best[which])
                best[which] = mips;
            checksum[which] = r.checksum;
        }
    }
    for (int which = 0; which < 3; ++which)
        std::printf("%-40s %7.1f million guest instructions per second (hooks %s, checksum %08X)\n", names[which],
                    best[which], live[which] ? "live" : "off", checksum[which]);
    for (int which = 1; which < 3; ++which)
        std::printf("%s: %.1f %% slower than no sites\n", names[which], 100.0 * (1.0 - best[which] / best[0]));
    if (only >= 0)
        return 0;
    return checksum[0] == checksum[1] && checksum[0] == checksum[2] && live[1] && live[2] && !live[0] ? 0 : 1;
}
