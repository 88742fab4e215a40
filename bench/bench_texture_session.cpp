// The texture-pack session's draw lookup once its answers are cached: a
// draw covered by one name-keyed entry whose image is decoded (target:
// 500,000 lookups per second or more), and a 256 x 256 draw composed from
// 64 entries found again in the composition cache (target: 50,000 per
// second or more).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/png_writer.h"
#include "textures/duck_texture_pack.h"
#include "textures/gpu_hd_textures.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint16_t>& vram() {
    static std::vector<uint16_t> v = [] {
        std::vector<uint16_t> w(524288);
        std::mt19937 gen(5);
        for (uint16_t& x : w) x = (uint16_t)(gen() & 0x7FFF);
        return w;
    }();
    return v;
}

// A pack folder whose entries split a 256 x 256 direct-colour upload at
// (512, 0) into grid x grid parts (one part: the whole upload).
struct Pack {
    fs::path dir;
    explicit Pack(int grid) {
        std::string tmpl = (fs::temp_directory_path() / "kv-bench-session-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        fs::create_directories(dir / "replacements");
        const uint64_t hash = duck_texture_hash_rect(vram().data(), vram().size(), 512, 0, 256, 256);
        const uint16_t side = (uint16_t)(256 / grid);
        std::vector<uint8_t> px((size_t)side * side * 4, 0x80);
        for (int gy = 0; gy < grid; ++gy)
            for (int gx = 0; gx < grid; ++gx) {
                DuckTextureKey k{};
                k.format = 2;
                k.hash = hash;
                k.source_width = 256;
                k.source_height = 256;
                k.x = (uint16_t)(gx * side);
                k.y = (uint16_t)(gy * side);
                k.w = k.h = side;
                char name[192];
                if (duck_texture_format_name(&k, name, sizeof name) != 1) std::abort();
                FILE* f = std::fopen((dir / "replacements" / (std::string(name) + ".png")).string().c_str(), "wb");
                if (!f || png_write_channels(f, px.data(), side, side, 4) != 1) std::abort();
                std::fclose(f);
            }
        gpu_hd_textures_bind_vram(vram().data());
        char err[256];
        if (!gpu_hd_textures_configure(dir.string().c_str(), 1, 0, err, sizeof err)) {
            std::fprintf(stderr, "bench session: %s\n", err);
            std::abort();
        }
        gpu_hd_textures_track_upload(512, 0, 256, 256);
    }
    ~Pack() {
        gpu_hd_textures_shutdown();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Asks until every part is decoded, then once more so that the complete
// answer is cached.
void warm(const UvLimits& uv, uint64_t parts) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        GpuHdTextureImage img;
        gpu_hd_textures_acquire_draw(8 | 2 << 7, 0, 0, &uv, 0, 0, &img);
        gpu_hd_textures_release_image(&img);
        GpuHdTextureDiag d;
        gpu_hd_textures_get_diag(&d);
        if (d.decoded_images >= parts) break;
        if (std::chrono::steady_clock::now() > deadline) std::abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    GpuHdTextureImage img;
    if (!gpu_hd_textures_acquire_draw(8 | 2 << 7, 0, 0, &uv, 0, 0, &img)) std::abort();
    gpu_hd_textures_release_image(&img);
}

void BM_CachedSingleEntryLookup(benchmark::State& state) {
    Pack pack(1);
    const UvLimits uv{0, 0, 255, 255};
    warm(uv, 1);
    for (auto _ : state) {
        GpuHdTextureImage img;
        if (!gpu_hd_textures_acquire_draw(8 | 2 << 7, 0, 0, &uv, 0, 0, &img)) std::abort();
        benchmark::DoNotOptimize(img.pixels);
        gpu_hd_textures_release_image(&img);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedSingleEntryLookup);

// The 256 x 256 draw over 64 parts of 32 x 32 texels, answered from the
// composition cache.
void BM_CachedComposition64Parts(benchmark::State& state) {
    Pack pack(8);
    const UvLimits uv{0, 0, 255, 255};
    warm(uv, 64);
    for (auto _ : state) {
        GpuHdTextureImage img;
        if (!gpu_hd_textures_acquire_draw(8 | 2 << 7, 0, 0, &uv, 0, 0, &img)) std::abort();
        benchmark::DoNotOptimize(img.pixels);
        gpu_hd_textures_release_image(&img);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedComposition64Parts);

}  // namespace
