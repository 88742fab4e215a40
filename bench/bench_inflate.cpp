// The package installer's DEFLATE decoder on a 64 MiB stream (zlib level 6
// of text-like, moderately compressible bytes), in MiB/s of output. No
// target: the decoder reads one bit per step by design.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <zlib.h>

#include "mods/mod_inflate.h"

namespace {

struct Stream {
    std::vector<uint8_t> raw;
    std::vector<uint8_t> z;
    Stream()
    {
        raw.resize(64u << 20);
        uint32_t x = 1;
        for (size_t i = 0; i < raw.size(); ++i) {
            x = x * 1103515245u + 12345u;
            // Words from a small alphabet with occasional noise.
            raw[i] = (x >> 28) < 12 ? uint8_t("the mod package "[i % 16]) : uint8_t(x >> 16);
        }
        z_stream s{};
        deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        z.resize(deflateBound(&s, uLong(raw.size())));
        s.next_in = raw.data();
        s.avail_in = uInt(raw.size());
        s.next_out = z.data();
        s.avail_out = uInt(z.size());
        deflate(&s, Z_FINISH);
        z.resize(s.total_out);
        deflateEnd(&s);
    }
};

void BM_Inflate64MiB(benchmark::State &state)
{
    static const Stream stream;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (!KorvantelV4::inflate_deflate(stream.z.data(), stream.z.size(), stream.raw.size(), out) ||
            out != stream.raw)
            state.SkipWithError("decode mismatch");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.raw.size()));
    state.counters["stream_MiB"] = double(stream.z.size()) / (1 << 20);
}
BENCHMARK(BM_Inflate64MiB)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
