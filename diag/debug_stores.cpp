#include "diag/debug_stores.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/fntrace.h"

namespace {

DebugStores s_stores;

// Anonymous private mapping: zero-filled, pages committed when touched.
template <typename T>
T *map_store(T *have, size_t count)
{
    if (have)
        return have;
    void *p = mmap(nullptr, sizeof(T) * count, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<T *>(p);
}

const char *env(const char *name)
{
    const char *v = std::getenv(name);
    return v && v[0] ? v : nullptr;
}

}  // namespace

DebugStores &debug_stores() { return s_stores; }

void debug_stores_parse_boot_ranges(const char *text)
{
    DebugStores &s = s_stores;
    s.wtrace_env_error[0] = '\0';
    if (!text || !text[0])
        return;
    DebugRange got[8];
    int n = 0;
    const char *p = text;
    int index = 0;
    while (*p) {
        const char *end = std::strchr(p, ',');
        const size_t len = end ? (size_t)(end - p) : std::strlen(p);
        ++index;
        if (index > 8) {
            std::snprintf(s.wtrace_env_error, sizeof s.wtrace_env_error, "more than %d ranges", 8);
            return;
        }
        char piece[64];
        if (len >= sizeof piece) {
            std::snprintf(s.wtrace_env_error, sizeof s.wtrace_env_error, "range %d: expected hex lo-hi", index);
            return;
        }
        std::memcpy(piece, p, len);
        piece[len] = '\0';
        char *dash = std::strchr(piece, '-');
        char *e1 = nullptr, *e2 = nullptr;
        unsigned long lo = 0, hi = 0;
        if (dash) {
            *dash = '\0';
            lo = std::strtoul(piece, &e1, 16);
            hi = std::strtoul(dash + 1, &e2, 16);
        }
        if (!dash || e1 == piece || *e1 || e2 == dash + 1 || *e2) {
            std::snprintf(s.wtrace_env_error, sizeof s.wtrace_env_error, "range %d: expected hex lo-hi", index);
            return;
        }
        const uint32_t plo = (uint32_t)lo & 0x1FFFFFFFu, phi = (uint32_t)hi & 0x1FFFFFFFu;
        if (phi <= plo) {
            std::snprintf(s.wtrace_env_error, sizeof s.wtrace_env_error, "range %d: hi must exceed lo (physical)",
                          index);
            return;
        }
        got[n++] = {plo, phi};
        if (!end)
            break;
        p = end + 1;
    }
    for (int i = 0; i < n; ++i) {
        s.wtrace_boot_ranges[i] = got[i];
        ++s.wtrace_boot_range_count;
        ++s.wtrace_trans_range_count;
        ++s.wtrace_env_ranges;
    }
}

void debug_stores_init()
{
    DebugStores &s = s_stores;
    s.frame_history = map_store(s.frame_history, kFrameHistory);
    s.wtrace = map_store(s.wtrace, kWtraceRing);
    s.wtrace_boot = map_store(s.wtrace_boot, kWtraceBoot);
    s.wtrace_all = map_store(s.wtrace_all, kWtraceAll);
    s.wtrace_trans = map_store(s.wtrace_trans, kWtraceTrans);
    s.mmio_trace = map_store(s.mmio_trace, kMmioRing);
    s.mmio_rtrace = map_store(s.mmio_rtrace, kMmioRing);
    s.rec_buf = map_store(s.rec_buf, kDebugRecCapacity);
    s.history_count = s.wtrace_seq = s.wtrace_boot_total = s.wtrace_all_seq = s.wtrace_trans_seq = 0;
    s.mmio_trace_seq = s.mmio_rtrace_seq = 0;
    s.wtrace_boot_count = 0;

    // The preset write-trace table is empty in this build.
    std::memset(s.wtrace_ranges, 0, sizeof s.wtrace_ranges);
    s.wtrace_range_count = 0;
    s.wtrace_boot_range_count = 1;
    s.wtrace_trans_range_count = 1;
    s.wtrace_env_ranges = 0;
    std::memset(s.wtrace_boot_ranges, 0, sizeof s.wtrace_boot_ranges);
    s.rtrace_ranges[0] = {0x1F801800u, 0x1F801804u};
    s.rtrace_ranges[1] = {0x1F801070u, 0x1F801078u};
    s.rtrace_range_count = 2;
    std::memset(s.watch, 0, sizeof s.watch);

    int64_t rec_frame = -1;
    if (const char *v = env("PSX_RECORD_FRAME"))
        rec_frame = (int64_t)std::strtoll(v, nullptr, 0);
    uint32_t lo = 0, hi = 0;
    if (const char *v = env("PSX_READ_WATCH")) {
        char *end = nullptr;
        const unsigned long a = std::strtoul(v, &end, 0);
        if (end && *end == ',') {
            const unsigned long b = std::strtoul(end + 1, nullptr, 0);
            if (a < b) {
                lo = (uint32_t)a;
                hi = (uint32_t)b;
            }
        }
    }
    debug_rec_configure(s.rec_buf, rec_frame, lo, hi);
    if (const char *v = env("PSX_PC_PROBE"))
        pc_probe_parse_list(v);
    s.cyc_watch_armed = 0;
    if (const char *v = env("PSX_CYC_WATCH")) {
        char *end = nullptr;
        s.cyc_watch_anchor = (uint32_t)std::strtoul(v, &end, 0);
        s.cyc_watch_end = end && *end == '-' ? (uint32_t)std::strtoul(end + 1, nullptr, 0) : 0;
        int n = 16;
        if (const char *c = env("PSX_CYC_WATCH_N")) {
            const long k = std::strtol(c, nullptr, 0);
            if (k >= 1 && k <= 1024)
                n = (int)k;
        }
        s.cyc_watch_n = (uint32_t)n;
        s.cyc_watch_armed = s.cyc_watch_anchor != 0;
    }
    debug_stores_parse_boot_ranges(env("PSX_WTRACE_BOOT_RANGES"));
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
}

// ---- Freeze-dump fragments -----------------------------------------------------

#include "diag/debug_dump.h"

namespace {

template <typename Rec, typename Fmt>
int dump_ring(char *buf, int size, const Rec *ring, uint64_t total, uint32_t cap, Fmt fmt)
{
    if (!buf || size <= 0)
        return 0;
    int pos = std::snprintf(buf, (size_t)size, "{\"total\":%llu,\"records\":[", (unsigned long long)total);
    if (pos < 0 || pos >= size - 3) {
        buf[0] = '\0';
        return 0;
    }
    const uint64_t avail = !ring ? 0 : (total < cap ? total : cap);
    const uint64_t take = avail < 64 ? avail : 64;
    for (uint64_t s = total - take; s < total; ++s) {
        char one[256];
        const int n = fmt(one, sizeof one, ring[s % cap], s == total - take);
        if (n <= 0 || pos + n >= size - 3)
            break;
        std::memcpy(buf + pos, one, (size_t)n);
        pos += n;
    }
    std::memcpy(buf + pos, "]}", 3);
    return pos + 2;
}

}  // namespace

int debug_server_freeze_dump_wtrace_json(char *buf, int size)
{
    const DebugStores &s = s_stores;
    return dump_ring(buf, size, s.wtrace, s.wtrace_seq, kWtraceRing, [](char *o, size_t n, const DebugWriteRecord &r, bool first) {
        return std::snprintf(o, n, "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                             first ? "" : ",", (unsigned long long)r.seq, r.addr, r.old, r.value, r.pc, r.frame, (unsigned)r.w);
    });
}

int debug_server_freeze_dump_wtrace_all_json(char *buf, int size)
{
    const DebugStores &s = s_stores;
    return dump_ring(buf, size, s.wtrace_all, s.wtrace_all_seq, kWtraceAll, [](char *o, size_t n, const DebugAllWriteRecord &r, bool first) {
        return std::snprintf(o, n, "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                             first ? "" : ",", (unsigned long long)r.seq, r.addr, r.value, r.pc, r.ra, r.frame, (unsigned)r.w);
    });
}
