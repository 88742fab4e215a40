// Sequential reads of a 50 MB CD image: CHD (cdlz for a data track, cdfl
// for an audio track) against the same sectors as a raw .bin. The CHDs are
// written here with the real encoders (liblzma, libFLAC, zlib), so the
// decoder sees streams like those of any CD CHD. Target: at least 6 MB/s
// (20 times the console's double-speed rate) on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disc/chd/chd_file.h"
#include "disc/iso_reader.h"
#include "tests/disc/chd/chd_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSectors = 50u * 1024 * 1024 / 2352;  // about 50 MB
using chd_test::write_chd;

struct Images {
    fs::path dir;
    Images() {
        dir = fs::temp_directory_path() / "kv_bench_chd";
        fs::create_directories(dir);
        const uint32_t frame_count = (kSectors + 3) & ~3u;
        // Data: Mode 2 Form 1 sectors of text-like, moderately compressible bytes.
        std::vector<uint8_t> bin(size_t{kSectors} * CHD_CD_SECTOR_BYTES), frames(size_t{frame_count} * CHD_CD_FRAME_BYTES);
        uint32_t x = 1;
        for (uint32_t s = 0; s < kSectors; ++s) {
            uint8_t* p = &bin[size_t{s} * CHD_CD_SECTOR_BYTES];
            p[0] = 0;
            std::memset(p + 1, 0xFF, 10);
            p[11] = 0;
            p[15] = 2;
            p[18] = p[22] = 0x08;
            for (uint32_t i = 24; i < 2072; ++i) {
                x = x * 1103515245u + 12345u;
                p[i] = static_cast<uint8_t>('a' + ((x >> 16) % 16));
            }
            std::memcpy(&frames[size_t{s} * CHD_CD_FRAME_BYTES], p, CHD_CD_SECTOR_BYTES);
        }
        std::ofstream(dir / "data.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(bin.data()), static_cast<std::streamsize>(bin.size()));
        write_chd(dir / "data.chd", CHD_CODEC_CD_LZMA, "MODE2_RAW", frames, frame_count);

        // Audio: two tones with a little noise, little-endian in the .bin,
        // big-endian in the CHD.
        std::fill(frames.begin(), frames.end(), 0);
        for (uint32_t s = 0; s < kSectors; ++s) {
            uint8_t* p = &bin[size_t{s} * CHD_CD_SECTOR_BYTES];
            for (uint32_t i = 0; i < 588; ++i) {
                const double t = (s * 588.0 + i) / 44100.0;
                x = x * 1103515245u + 12345u;
                const int noise = static_cast<int>((x >> 16) % 64) - 32;
                const int16_t l = static_cast<int16_t>(9000 * std::sin(t * 2 * M_PI * 440) + noise);
                const int16_t r = static_cast<int16_t>(7000 * std::sin(t * 2 * M_PI * 554) + noise);
                p[4 * i] = static_cast<uint8_t>(l);
                p[4 * i + 1] = static_cast<uint8_t>(l >> 8);
                p[4 * i + 2] = static_cast<uint8_t>(r);
                p[4 * i + 3] = static_cast<uint8_t>(r >> 8);
            }
            uint8_t* f = &frames[size_t{s} * CHD_CD_FRAME_BYTES];
            for (uint32_t i = 0; i < CHD_CD_SECTOR_BYTES; i += 2) {
                f[i] = p[i + 1];
                f[i + 1] = p[i];
            }
        }
        std::ofstream(dir / "audio.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(bin.data()), static_cast<std::streamsize>(bin.size()));
        write_chd(dir / "audio.chd", CHD_CODEC_CD_FLAC, "AUDIO", frames, frame_count);
    }
    ~Images() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const Images& images() {
    static Images im;
    return im;
}

void read_image(benchmark::State& state, const char* name) {
    PS1::ISOReader r;
    if (!r.Open((images().dir / name).string())) {
        state.SkipWithError("image did not open");
        return;
    }
    uint8_t buf[CHD_CD_SECTOR_BYTES];
    for (auto _ : state) {
        for (uint32_t lba = 0; lba < kSectors; ++lba) {
            if (!r.ReadRawSector(lba, buf)) {
                state.SkipWithError("sector read failed");
                return;
            }
            benchmark::DoNotOptimize(buf[100]);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSectors * CHD_CD_SECTOR_BYTES);
}

void BM_DataBin(benchmark::State& s) { read_image(s, "data.bin"); }
void BM_DataChdCdlz(benchmark::State& s) { read_image(s, "data.chd"); }
void BM_AudioBin(benchmark::State& s) { read_image(s, "audio.bin"); }
void BM_AudioChdCdfl(benchmark::State& s) { read_image(s, "audio.chd"); }

BENCHMARK(BM_DataBin)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DataChdCdlz)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AudioBin)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AudioChdCdfl)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
