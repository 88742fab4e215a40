// Upload-hash texture packs: matching one repeated textured draw while
// 4,096 uploads are tracked (target: at least 200,000 draws per second),
// and recording 4,096 uploads of 16 x 16 words. A save state's residency
// file of a million whole-VRAM places loaded into a name-keyed session
// (target: well under a second; the load is bounded by VRAM, not by the
// file).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "textures/gpu_hd_textures.h"
#include "textures/hd_texture_pack.h"

namespace fs = std::filesystem;

namespace {

// A pack folder holding one file per given key (the image itself is never
// decoded here, so any bytes do).
struct BenchPack {
    fs::path dir;
    HdTexturePack* pack = nullptr;
    explicit BenchPack(const std::vector<std::pair<uint32_t, uint32_t>>& keys) {
        std::string tmpl = (fs::temp_directory_path() / "kv-bench-hdpack-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        for (auto [a, b] : keys) {
            char name[32];
            std::snprintf(name, sizeof name, "%08X-%08X.png", a, b);
            if (FILE* f = std::fopen((dir / name).string().c_str(), "wb")) std::fclose(f);
        }
        char err[256];
        if (!hd_texture_pack_create(dir.string().c_str(), &pack, err, sizeof err)) {
            std::fprintf(stderr, "bench pack: %s\n", err);
            std::abort();
        }
    }
    ~BenchPack() {
        hd_texture_pack_destroy(pack);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

std::vector<uint16_t> block(uint32_t w, uint32_t h, uint32_t seed) {
    std::vector<uint16_t> v((size_t)w * h);
    for (size_t i = 0; i < v.size(); ++i) v[i] = (uint16_t)((i * 2654435761u + seed * 40503u) >> 9);
    return v;
}

uint32_t crc_of(const std::vector<uint16_t>& w) { return (uint32_t)crc32(0, (const Bytef*)w.data(), (uInt)(w.size() * 2)); }

void BM_MatchRepeatedDraw(benchmark::State& state) {
    // 4,096 uploads of 16 x 8 words tile the whole VRAM; the drawn one is a
    // 4-bit texture at (320, 128) with its palette at (0, 511).
    std::vector<uint16_t> vram(1024 * 512);
    const auto pal = block(16, 1, 99999);
    for (int i = 0; i < 16; ++i) vram[511 * 1024 + i] = pal[i];
    const auto target = block(16, 8, 4096 + 320 / 16 + 128 / 8 * 64);
    BenchPack bp({{crc_of(target), crc_of(pal)}});
    for (uint32_t ty = 0; ty < 64; ++ty)
        for (uint32_t tx = 0; tx < 64; ++tx) {
            const auto w = block(16, 8, 4096 + tx + ty * 64);
            hd_texture_pack_track_upload(bp.pack, (int)tx * 16, (int)ty * 8, 16, 8, w.data(), w.size(), nullptr);
        }
    if (hd_texture_pack_tracking_upload_count(bp.pack) != 4096) state.SkipWithError("uploads lost");
    HdTextureDrawQuery q{};
    q.texpage_x = 320;
    q.texpage_y = 0;
    q.depth = 0;
    q.u_min = 0;
    q.u_max = 63;
    q.v_min = 128;
    q.v_max = 135;
    q.clut_x = 0;
    q.clut_y = 511;
    q.vram = vram.data();
    q.vram_words = vram.size();
    HdTextureMatch m{};
    for (auto _ : state) {
        const int r = hd_texture_pack_match(bp.pack, &q, &m);
        benchmark::DoNotOptimize(r);
        if (r != 1) {
            state.SkipWithError("the draw did not match");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["draws_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MatchRepeatedDraw);

void BM_Record4096Uploads(benchmark::State& state) {
    BenchPack bp({{1, 0}});
    std::vector<std::vector<uint16_t>> blocks;
    for (uint32_t i = 0; i < 4096; ++i) blocks.push_back(block(16, 16, i));
    for (auto _ : state) {
        hd_texture_pack_reset_tracking(bp.pack);
        for (uint32_t i = 0; i < 4096; ++i) {
            // Row-major 16 x 16 tiles: the second half overwrites the first.
            const int x = (int)(i % 64) * 16, y = (int)(i / 64 % 32) * 16;
            hd_texture_pack_track_upload(bp.pack, x, y, 16, 16, blocks[i].data(), blocks[i].size(), nullptr);
        }
    }
    state.SetItemsProcessed(state.iterations() * 4096);
    state.counters["uploads_per_second"] =
        benchmark::Counter((double)state.iterations() * 4096, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Record4096Uploads)->Unit(benchmark::kMillisecond);

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}

void BM_ResidencyLoadOfAMillionPlaces(benchmark::State& state) {
    std::string tmpl = (fs::temp_directory_path() / "kv-bench-residency-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    const fs::path dir = tmpl;
    fs::create_directories(dir / "replacements");
    std::vector<uint16_t> vram = block(1024, 512, 7);
    gpu_hd_textures_bind_vram(vram.data());
    char err[256];
    if (!gpu_hd_textures_configure(dir.string().c_str(), 1, 0, err, sizeof err)) {
        std::fprintf(stderr, "bench session: %s\n", err);
        std::abort();
    }
    std::vector<uint8_t> blob = {'P', 'H', 'D', 'R'};
    put32(blob, 3);
    put32(blob, hd_texture_crc32_words_le(vram.data(), vram.size()));
    put32(blob, 0);
    put32(blob, 0);
    put32(blob, 1000000);
    for (int i = 0; i < 1000000; ++i) blob.insert(blob.end(), {0, 0, 0, 0, 0, 4, 0, 2});  // 0, 0, 1024 x 512
    GpuHdResidencyPlaces places{};
    for (auto _ : state) {
        if (!gpu_hd_textures_residency_load(blob.data(), blob.size(), &places)) std::abort();
        benchmark::DoNotOptimize(places);
    }
    state.counters["refused"] = (double)places.refused;
    gpu_hd_textures_shutdown();
    gpu_hd_textures_bind_vram(nullptr);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_ResidencyLoadOfAMillionPlaces)->Unit(benchmark::kMillisecond);

}  // namespace
