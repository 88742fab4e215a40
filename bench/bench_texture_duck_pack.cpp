// Name-keyed texture packs: hashing a 256 x 256 rectangle of VRAM streamed
// row by row against one-shot XXH3 of the same bytes held contiguously
// (target: the streamed form at 90 % or more of the one-shot rate), and
// 256 x 256 texture dumps written as PNG files per second.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "textures/duck_texture_pack.h"
#include "textures/duck_texture_pack_internal.h"

namespace fs = std::filesystem;

namespace {

const std::vector<uint16_t>& noise_vram() {
    static const std::vector<uint16_t> v = [] {
        std::vector<uint16_t> w(524288);
        std::mt19937 gen(3);
        for (uint16_t& x : w) x = (uint16_t)gen();
        return w;
    }();
    return v;
}

void BM_RectHashStreamed(benchmark::State& state) {
    const std::vector<uint16_t>& vram = noise_vram();
    for (auto _ : state) benchmark::DoNotOptimize(duck_texture_hash_rect(vram.data(), vram.size(), 128, 64, 256, 256));
    state.SetBytesProcessed((int64_t)state.iterations() * 256 * 256 * 2);
}
BENCHMARK(BM_RectHashStreamed);

void BM_RectHashOneShot(benchmark::State& state) {
    const std::vector<uint16_t>& vram = noise_vram();
    std::vector<uint16_t> rect;
    for (uint32_t r = 0; r < 256; ++r)
        rect.insert(rect.end(), vram.begin() + (64 + r) * 1024 + 128, vram.begin() + (64 + r) * 1024 + 384);
    for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits(rect.data(), rect.size() * 2));
    state.SetBytesProcessed((int64_t)state.iterations() * 256 * 256 * 2);
}
BENCHMARK(BM_RectHashOneShot);

// Each iteration finalises one new 256 x 256 direct-colour Source into a
// dump job; the worker writes the PNG files, and the run ends when all of
// them are published.
void BM_Dump256(benchmark::State& state) {
    std::string tmpl = (fs::temp_directory_path() / "kv-bench-duckdump-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    const fs::path dir = tmpl;
    std::ofstream(dir / "config.yaml") << "DumpC16Textures: true\n";
    DuckTexturePack* pack = nullptr;
    char err[256];
    if (!duck_texture_pack_create(dir.string().c_str(), &pack, err, sizeof err)) {
        std::fprintf(stderr, "bench pack: %s\n", err);
        std::abort();
    }
    const std::vector<uint16_t>& vram = noise_vram();
    HdTextureDrawQuery q{0, 0, 2, 0, 255, 0, 255, 0, 0, vram.data(), 524288};
    uint64_t serial = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto s = std::make_shared<DuckSource>();
        s->rect = DuckRect{0, 0, 256, 256};
        s->pixels.assign(vram.begin(), vram.begin() + 65536);
        s->hash = ++serial;
        s->owner = pack;
        duck_record_usage(pack, s, s->rect, q, false);
        if (!duck_finalize_source(pack, s, false)) std::abort();
    }
    if (duck_texture_pack_flush_dumps(pack, err, sizeof err) != 1) {
        std::fprintf(stderr, "bench flush: %s\n", err);
        std::abort();
    }
    // Counted from the first job to the last file published.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["dumps_per_second"] = (double)state.iterations() / seconds;
    duck_texture_pack_destroy(pack);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_Dump256)->Iterations(512)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
