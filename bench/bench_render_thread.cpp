// The command ring's producer path: 32-byte records (16-byte payloads)
// reserved, filled and committed to a render thread whose executor does
// nothing. Items per second = records per second (target: 10 million).
#include <benchmark/benchmark.h>

#include <cstring>

#include "render/render_thread.h"

namespace {

void null_exec(void*, const RtRecordHeader*, const void*) {}
int null_bind(void*, int) { return 1; }

void BM_RingRecords32(benchmark::State& state) {
    RtConfig c{32u << 20, 2, null_exec, null_bind, nullptr, nullptr};
    if (!rt_start(&c)) {
        state.SkipWithError("render thread did not start");
        return;
    }
    uint32_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i) {
            void* p = rt_cmd_begin(9, 0, 16);
            std::memcpy(p, &n, 4);
            ++n;
            rt_cmd_commit();
        }
    }
    rt_drain();
    rt_stop();
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_RingRecords32)->UseRealTime();

}  // namespace
