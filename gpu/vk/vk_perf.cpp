// Vulkan renderer: performance records, one per present, holding what the
// work counters grew by during its frame, kept in a ring of the last 256
// and written as JSON.
#include <cstdarg>

#include "gpu/vk/vk_internal.h"
#include "gpu/vk_backend.h"

struct VkPerfRecord {
    uint32_t f;
    uint64_t qpc;
    uint32_t wait_us, acquire_us, present_us, alloc, alloc_kb, oneshot, submit, sync, pack, blit, upload, copy, geo,
        tex, wide, wclr;
};
enum { PERF_RING = 256 };
static VkPerfRecord s_perf_ring[PERF_RING] = {};
static uint32_t s_perf_head = 0;
static uint32_t s_present_idx = 0;
static VkWorkCounters s_perf_mark = {};  // the counters when the last record was pushed

uint64_t elapsed_us(uint64_t t0) {
    const uint64_t freq = SDL_GetPerformanceFrequency();
    return freq ? (SDL_GetPerformanceCounter() - t0) * 1000000ull / freq : 0;
}

// Closes the current record (what the counters grew by since the last
// push) into the ring of the last 256 presents.
void perf_push() {
    const VkWorkCounters& c = s_counters;
    const VkWorkCounters& m = s_perf_mark;
    VkPerfRecord r{};
    r.f = s_present_idx++;
    r.qpc = SDL_GetPerformanceCounter();
    r.wait_us = (uint32_t)(c.wait_us - m.wait_us);
    r.acquire_us = (uint32_t)(c.acquire_us - m.acquire_us);
    r.present_us = (uint32_t)(c.present_us - m.present_us);
    r.alloc = (uint32_t)(c.alloc - m.alloc);
    r.alloc_kb = (uint32_t)(c.alloc_kb - m.alloc_kb);
    r.oneshot = (uint32_t)(c.oneshot - m.oneshot);
    r.submit = (uint32_t)(c.submit - m.submit);
    r.sync = (uint32_t)(c.sync - m.sync);
    r.pack = (uint32_t)(c.pack - m.pack);
    r.blit = (uint32_t)(c.blit - m.blit);
    r.upload = (uint32_t)(c.upload - m.upload);
    r.copy = (uint32_t)(c.copy - m.copy);
    r.geo = (uint32_t)(c.geo - m.geo);
    r.tex = (uint32_t)(c.tex - m.tex);
    r.wide = (uint32_t)(c.wide - m.wide);
    r.wclr = (uint32_t)(c.wclr - m.wclr);
    s_perf_ring[s_perf_head & (PERF_RING - 1)] = r;
    s_perf_head++;
    s_perf_mark = c;
}

void vk_perf_reset_for_tests() {
    for (VkPerfRecord& r : s_perf_ring) r = VkPerfRecord{};
    s_perf_head = 0;
    s_present_idx = 0;
    s_perf_mark = s_counters;
}

// Appends formatted text at len when all of it and one more character
// (the closing bracket) fit; else leaves the buffer as it was. The new
// length, or -1 when it did not fit.
static int append(char* buf, int size, int len, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
static int append(char* buf, int size, int len, const char* fmt, ...) {
    if (len >= size - 1) return -1;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, (size_t)(size - len), fmt, ap);
    va_end(ap);
    if (n < 0 || len + n >= size - 1) {
        buf[len] = 0;
        return -1;
    }
    return len + n;
}

int vk_perf_json(char* buf, int size, uint32_t max) {
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    if (size < 3) return 0;  // not even "[]" fits
    const uint32_t head = s_perf_head;
    uint32_t n = max > head ? head : max;
    int len = append(buf, size, 0, "[");
    if (n > 0) {
        n = std::min<uint32_t>(n, PERF_RING);
        const uint32_t first = head - n;
        for (uint32_t i = 0; i < n; i++) {
            const VkPerfRecord& r = s_perf_ring[(first + i) & (PERF_RING - 1)];
            // A record that would not leave room for the bracket is left out.
            const int next = append(buf, size, len,
                         "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,"
                         "\"alloc_kb\":%u,\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,"
                         "\"upload\":%u,\"copy\":%u,\"geo\":%u,\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
                         i ? "," : "", r.f, (unsigned long long)r.qpc, r.wait_us, r.acquire_us, r.present_us,
                         r.alloc, r.alloc_kb, r.oneshot, r.submit, r.sync, r.pack, r.blit, r.upload, r.copy, r.geo,
                         r.tex, r.wide, r.wclr);
            if (next < 0) break;
            len = next;
            if (len >= size - 256) break;
        }
    }
    buf[len] = ']';
    buf[len + 1] = 0;
    return len + 1;
}

