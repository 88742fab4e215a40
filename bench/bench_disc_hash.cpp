// The mod runtime's disc fingerprint: sha256_file over a 650 MiB raw image
// (a new disc path is hashed before the game starts). Target: at least
// 150 MiB/s on one core. The image is sparse apart from its first sectors,
// so the figure is the hash and its reads, not the disk.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/runtime_mods.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kImageBytes = 650ull * 1024 * 1024;

struct Image {
    fs::path path = fs::temp_directory_path() / "kv_bench_disc_hash.bin";
    Image()
    {
        std::vector<char> head(16 * 2352);
        for (size_t i = 0; i < head.size(); ++i)
            head[i] = static_cast<char>(i * 131 + 7);
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(head.data(), std::streamsize(head.size()));
        fs::resize_file(path, kImageBytes);
    }
    ~Image()
    {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

void BM_Sha256RawImage(benchmark::State &state)
{
    static Image image;
    std::string hex, error;
    for (auto _ : state) {
        if (!KorvantelV4::sha256_file(image.path, hex, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(hex);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
}
BENCHMARK(BM_Sha256RawImage)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
