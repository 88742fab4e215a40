// Frame-generation camera fit and placement: 5,000 sourced vertices in two
// views (about 1,667 triangles), a small camera turn and move between the
// frames, 10 % of the points moving on their own.
#include "render/frame_gen.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Owns both lists and frees them on destruction, so build fills it in place through a reference.
struct Scene {
    FgPrimList prev{}, cur{};
    std::vector<FgVertexState> states;
    std::vector<float> xs, ys;
    ~Scene() {
        fg_prims_free(&prev);
        fg_prims_free(&cur);
    }
};

void add(FgPrimList *list, const double (*pts)[3], const uint32_t *ids, const int32_t area[4]) {
    FgRawPrim raw{};
    raw.hash = 1;
    for (int i = 0; i < 4; ++i) raw.area[i] = area[i];
    for (int k = 0; k < 3; ++k) {
        raw.id[k] = ids[k];
        for (int a = 0; a < 3; ++a) raw.cam[k * 3 + a] = static_cast<float>(pts[k][a]);
        raw.h[k] = 250.0f;
        // Perspective projection with distance 250 around centre (160, 120), kept unrounded: x =
        // 600 at depth 1000 lands at 310.
        raw.sx[k] = static_cast<float>(250.0 * pts[k][0] / pts[k][2] + 160.0);
        raw.sy[k] = static_cast<float>(250.0 * pts[k][1] / pts[k][2] + 120.0);
    }
    FgPrim p;
    fg_prim_make(&raw, 0, 0, &p);
    fg_prims_add(list, &p);
}

void build(Scene &s) {
    // The fixed seed gives the same scene on every run of a build, so timings stay comparable.
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> xy(-600, 600), z(700, 2500), jitter(-80, 80), u(0, 1);
    const double angle = 0.05, c = std::cos(angle), sn = std::sin(angle);
    for (int view = 0; view < 2; ++view) {
        // Inclusive bounds that stack the views: rows 0 to 119, then 120 to 239.
        const int32_t area[4] = {0, view * 120, 319, view * 120 + 119};
        for (int tri = 0; tri < 834; ++tri) {
            double p[3][3], q[3][3];
            uint32_t ids[3];
            for (int k = 0; k < 3; ++k) {
                p[k][0] = xy(rng), p[k][1] = xy(rng), p[k][2] = z(rng);
                // Turn by 0.05 rad about the y axis, then a shift: (0, 0, 1000) becomes about (62,
                // -4, 1018.8). Depth stays above 689, so the divisions in add never meet zero.
                q[k][0] = c * p[k][0] + sn * p[k][2] + 12.0;
                q[k][1] = p[k][1] - 4.0;
                q[k][2] = -sn * p[k][0] + c * p[k][2] + 20.0;
                // Drawn per vertex, so one corner can move without the rest of its triangle; depth
                // is left alone.
                if (u(rng) < 0.1) q[k][0] += jitter(rng), q[k][1] += jitter(rng);
                // Ids run from 1 to 5004 without repeats, and both frames use the same id for the
                // same vertex.
                ids[k] = 1 + static_cast<uint32_t>((view * 834 + tri) * 3 + k);
            }
            add(&s.prev, p, ids, area);
            add(&s.cur, q, ids, area);
        }
    }
    // Three slots per triangle, so this has to follow the loops that fill cur.
    s.states.resize(static_cast<size_t>(s.cur.count) * 3);
    s.xs.resize(s.states.size());
    s.ys.resize(s.states.size());
}

void BM_FrameGenFitAndPlace(benchmark::State &state) {
    Scene s;
    build(s);
    FgCamConfig cfg;
    fg_cam_defaults(&cfg);
    FgCamFit fit;
    for (auto _ : state) {
        // The fit comes first because the placement takes its result and the states array.
        fg_cam_fit(&s.prev, &s.cur, &cfg, &fit, s.states.data());
        fg_cam_place(&s.cur, &fit, s.states.data(), 0.5, s.xs.data(), s.ys.data(), nullptr);
        benchmark::DoNotOptimize(s.xs[0]);
    }
    state.counters["ok"] = fit.ok;
    state.counters["vertices"] = static_cast<double>(s.states.size());
}

}  // namespace

BENCHMARK(BM_FrameGenFitAndPlace)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
