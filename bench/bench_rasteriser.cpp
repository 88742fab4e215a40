// Software rasteriser fill rate at scale 1: gouraud-textured triangles and
// sprites in million pixels per host second, and the time of one 320x240
// frame drawn four times over with gouraud-textured triangles.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_vram.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"

namespace {

constexpr int kFrameW = 320, kFrameH = 240, kLayers = 4, kQuad = 32;

void setup() {
    uint16_t* vram = gpu_get_vram();
    gr_set_backend(RENDERER_BACKEND_SOFTWARE);
    sw_renderer_set_scale(1);
    gr_init(vram);
    // A 4-bit texture page at (512, 0) with a 16-entry CLUT at (0, 480).
    uint32_t seed = 12345;
    for (int y = 0; y < 256; ++y)
        for (int x = 512; x < 576; ++x) {
            seed = seed * 1103515245u + 12345u;
            vram[y * 1024 + x] = (uint16_t)(seed >> 16);
        }
    for (int i = 0; i < 16; ++i) vram[480 * 1024 + i] = (uint16_t)(0x0421 * (i + 1) | 1);
}

constexpr uint16_t kTexpage = 8;  // page (512, 0), 4-bit
constexpr uint16_t kClutX = 0, kClutY = 480;

// One full frame layer: a grid of quads, each two gouraud-textured triangles.
void draw_layer(int layer) {
    for (int y = 0; y < kFrameH; y += kQuad)
        for (int x = 0; x < kFrameW; x += kQuad) {
            const int x1 = x + kQuad, y1 = std::min(y + kQuad, kFrameH);
            // About one texel per pixel, as sprites and most polygons map.
            const uint32_t c0 = 0x808080, c1 = 0x60A0C0 + (uint32_t)layer, c2 = 0xC0A060, c3 = 0x707070;
            const int u0 = (x * 3 + layer * 16) & 0xDF, v0 = (y * 5 + layer * 8) & 0xDF;
            const int u1 = u0 + kQuad, v1 = v0 + (y1 - y);
            sw_draw_shaded_textured_triangle(x, y, u0, v0, c0, x1, y, u1, v0, c1, x, y1, u0, v1, c2, kClutX,
                                             kClutY, kTexpage, 0);
            sw_draw_shaded_textured_triangle(x1, y, u1, v0, c1, x1, y1, u1, v1, c3, x, y1, u0, v1, c2,
                                             kClutX, kClutY, kTexpage, 0);
        }
}

void draw_frame() {
    for (int l = 0; l < kLayers; ++l) draw_layer(l);
}

void draw_sprites() {
    for (int y = 0; y < kFrameH; y += 16)
        for (int x = 0; x < kFrameW; x += 16) sw_draw_textured_rect(x, y, 16, 16, x & 0xFF, y & 0xFF, kClutX, kClutY, kTexpage);
}

constexpr double kFramePixels = (double)kFrameW * kFrameH * kLayers;
constexpr double kSpritePixels = (double)kFrameW * kFrameH;

void BM_GouraudTexturedTriangles(benchmark::State& state) {
    setup();
    for (auto _ : state) draw_frame();
    state.counters["Mpix/s"] = benchmark::Counter(kFramePixels * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GouraudTexturedTriangles);

void BM_Sprites(benchmark::State& state) {
    setup();
    for (auto _ : state) draw_sprites();
    state.counters["Mpix/s"] = benchmark::Counter(kSpritePixels * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Sprites);

// Rounds of the timed loops below; --rounds=N (1 for a short run under an
// instruction counter).
int g_rounds = 5;

template <class F>
double seconds_per_call(F&& f, int reps) {
    f();
    double best = 1e9;
    for (int r = 0; r < g_rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < reps; ++i) f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count() / reps);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            g_rounds = std::max(1, std::atoi(argv[i] + 9));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    setup();
    const double frame = seconds_per_call(draw_frame, 50);
    const double sprites = seconds_per_call(draw_sprites, 200);
    std::printf("gouraud-textured triangles: %.1f Mpix/s\n", kFramePixels / frame / 1e6);
    std::printf("sprites: %.1f Mpix/s\n", kSpritePixels / sprites / 1e6);
    std::printf("frame: %.2f ms\n", frame * 1e3);
    return 0;
}
