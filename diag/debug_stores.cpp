/*
 * Keeps one static DebugStores object, which the init, the range parser and the freeze-dump
 * writers share without a lock. debug_stores_init maps the buffers first, then resets counters and
 * settings, and applies environment variables last, since those overwrite the defaults and need
 * the mapped recording buffer. The two dump functions turn the newest write-trace records into
 * bounded JSON. Their output goes into the freeze dump, which may be built on the heartbeat thread
 * instead of the emulation thread.
 */
#include "diag/debug_stores.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/phase_sampler.h"
#include "runtime/fntrace.h"

namespace {

// Static storage starts zeroed, so each store pointer is null before the first init and map_store
// knows to allocate it.
DebugStores s_stores;

// Anonymous private mapping: zero-filled, pages committed when touched.
template <typename T>
T *map_store(T *have, size_t count)
{
    // A repeated init keeps the existing mapping, so pointers handed out earlier stay valid, but
    // the old records also stay in it.
    if (have)
        return have;
    // No constructors run, so T must be a plain record for which all-zero bytes are a valid value.
    // The sizes are large: 4194304 DebugAllWriteRecord entries of 32 bytes reserve 128 MiB of
    // address space, hence no swap reservation up front.
    void *p = mmap(nullptr, sizeof(T) * count, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    // MAP_FAILED is not a null pointer; turning it into null lets users of a store test for a
    // missing one.
    return p == MAP_FAILED ? nullptr : static_cast<T *>(p);
}

// A variable set to the empty string counts as unset. The returned pointer belongs to the
// environment and must not be freed.
const char *env(const char *name)
{
    const char *v = std::getenv(name);
    return v && v[0] ? v : nullptr;
}

}  // namespace

DebugStores &debug_stores() { return s_stores; }

void debug_store_zero(void *store, size_t bytes)
{
    if (!store || bytes == 0)
        return;
    // The stores are private anonymous mappings: giving the pages back
    // zero-fills them without touching (and committing) every page.
    if (madvise(store, bytes, MADV_DONTNEED) != 0)
        std::memset(store, 0, bytes);
}

void debug_stores_parse_boot_ranges(const char *text)
{
    DebugStores &s = s_stores;
    s.wtrace_env_error[0] = '\0';
    if (!text || !text[0])
        return;
    // Ranges are staged here and stored only after the whole list has parsed, so an error in the
    // last one leaves the tables and counts unchanged.
    DebugRange got[8];
    int n = 0;
    const char *p = text;
    int index = 0;
    while (*p) {
        const char *end = std::strchr(p, ',');
        // An empty piece, as in "a-b,,c-d", has length 0 and fails for lack of a dash. A single
        // trailing comma is accepted, because the loop then meets the terminator.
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
        // Testing dash first matters: without one, e1 and e2 are still null. Both numbers must use
        // up their whole text, so "10-20-30" fails at the second dash.
        if (!dash || e1 == piece || *e1 || e2 == dash + 1 || *e2) {
            std::snprintf(s.wtrace_env_error, sizeof s.wtrace_env_error, "range %d: expected hex lo-hi", index);
            return;
        }
        // Keeps the low 29 bits, so mirrored addresses compare as physical ones: 80010000-80010010
        // becomes 0x00010000 to 0x00010010. The order test comes after masking, so
        // 80000000-A0000000 is refused, both ends being 0.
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
    s.fn_entry = map_store(s.fn_entry, kFnRing);
    s.fn_exit = map_store(s.fn_exit, kFnRing);
    s.call_focus = map_store(s.call_focus, kCallFocusRing);
    s.sreg_trace = map_store(s.sreg_trace, kSregRing);
    s.thread_trace = map_store(s.thread_trace, kThreadTraceRing);
    s.restore_trace = map_store(s.restore_trace, kRestoreRing);
    s.evcb_ring = map_store(s.evcb_ring, kEvcbRing);
    s.probe_trace = map_store(s.probe_trace, kProbeRing);
    s.gp1_trace = map_store(s.gp1_trace, kGp1Trace);
    s.gp1_trace_seq = 0;
    s.gp1_trace_head = 0;
    std::memset(s.disp_ring, 0, sizeof s.disp_ring);
    // Zeroing the totals is what empties the rings on a repeated init: the old records remain
    // mapped, but dump_ring reads nothing when the total is 0.
    s.history_count = s.wtrace_seq = s.wtrace_boot_total = s.wtrace_all_seq = s.wtrace_trans_seq = 0;
    s.mmio_trace_seq = s.mmio_rtrace_seq = 0;
    s.wtrace_boot_count = 0;
    s.wtrace_head = s.wtrace_all_head = s.mmio_trace_head = s.mmio_rtrace_head = 0;
    s.fn_entry_seq = s.fn_exit_seq = 0;
    s.fn_stack_top = 0;
    s.fn_unmatched_returns = s.fn_stack_overflows = s.fn_tail_calls = 0;
    s.fn_direct_seen = s.fn_direct_no_cpu = s.fn_direct_filtered = 0;
    s.fn_filter_lo = 0;
    // With the lower bound 0, this lets the filter span the full 32-bit address range.
    s.fn_filter_hi = 0xFFFFFFFFu;
    s.fn_trace_active = 0;
    s.call_focus_seq = 0;
    s.dirty_break_active = 0;
    s.dirty_break_lo = s.dirty_break_hi = 0;
    s.dirty_break_hits = 0;
    s.dirty_break_target = s.dirty_break_ra = s.dirty_break_sp = s.dirty_break_frame = 0;
    std::memset(s.dirty_break_a, 0, sizeof s.dirty_break_a);
    s.sreg_trace_seq = s.thread_trace_seq = s.restore_trace_seq = 0;
    std::memset(s.sreg_last, 0, sizeof s.sreg_last);
    s.evcb_ring_seq = s.evcb_entry_count = s.evcb_exit_count = s.evcb_unwound_count = 0;
    s.evcb_pending_active = 0;
    s.probe_trace_seq = 0;
    std::memset(s.pc_probe, 0, sizeof s.pc_probe);
    std::memset(s.pc_probe_samples, 0, sizeof s.pc_probe_samples);
    s.pc_probe_armed = 0;
    s.pc_probe_sample_n = 0;
    s.pc_probe_sample_max = 32;
    std::memset(s.snapshot_addr, 0, sizeof s.snapshot_addr);
    std::memset(s.snapshot_active, 0, sizeof s.snapshot_active);
    s.turbo_enabled = 0;
    s.capture_freeze_frame = 0;
    s.cyc_watch_anchor = s.cyc_watch_end = 0;
    s.cyc_watch_n = 16;
    s.cyc_watch_hits = 0;
    s.cyc_watch_in_region = 0;
    s.cyc_watch_region_start = 0;
    // Both fields are signed so that -1 can mean none yet, 0 being a possible address and cycle.
    s.cyc_watch_last_phys = s.cyc_watch_last_cycle = -1;
    std::memset(s.cyc_watch_ring, 0, sizeof s.cyc_watch_ring);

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
    // The watch range stays 0,0 unless the text is "lo,hi" with lo below hi. Base 0 parsing means
    // hex needs its 0x prefix, unlike the boot ranges.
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
    // Called even when neither variable is set, with frame -1 and range 0,0; rec_buf must already
    // be mapped, and is null if that failed.
    debug_rec_configure(s.rec_buf, rec_frame, lo, hi);
    if (const char *v = env("PSX_PC_PROBE")) {
        pc_probe_parse_list(v);
        // A list that yields no probe addresses leaves the probe disarmed.
        s.pc_probe_armed = pc_probe_count() > 0;
    }
    s.cyc_watch_armed = 0;
    if (const char *v = env("PSX_CYC_WATCH")) {
        char *end = nullptr;
        s.cyc_watch_anchor = (uint32_t)std::strtoul(v, &end, 0);
        // Without a dash after the anchor the end is 0. An anchor of 0, which unparsable text also
        // gives, leaves the watch disarmed.
        s.cyc_watch_end = end && *end == '-' ? (uint32_t)std::strtoul(end + 1, nullptr, 0) : 0;
        int n = 16;
        if (const char *c = env("PSX_CYC_WATCH_N")) {
            const long k = std::strtol(c, nullptr, 0);
            // The upper limit equals kCycWatchRing, so the hit limit cannot exceed the ring.
            // Values outside 1 to 1024 keep the default of 16.
            if (k >= 1 && k <= 1024)
                n = (int)k;
        }
        s.cyc_watch_n = (uint32_t)n;
        s.cyc_watch_armed = s.cyc_watch_anchor != 0;
    }
    // Must follow the count resets above, because accepted ranges are added to those counts. A
    // null text only clears the error message.
    debug_stores_parse_boot_ranges(env("PSX_WTRACE_BOOT_RANGES"));
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
}

// ---- Freeze-dump fragments -----------------------------------------------------

#include "diag/debug_dump.h"

namespace {

// Writes up to 64 of the newest records, oldest first, and returns the length without the
// terminator. It returns 0 if even the header does not fit, which the freeze dump shows as null. A
// null ring still gives valid JSON with an empty list.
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
    // Record number s is read from slot s % cap. With total 262150 and cap 262144, s runs from
    // 262086 to 262149, so the last six come from slots 0 to 5.
    for (uint64_t s = total - take; s < total; ++s) {
        char one[256];
        // The formatter's text must fit in 255 characters, since n is the length snprintf wanted
        // and that many bytes are copied from one.
        const int n = fmt(one, sizeof one, ring[s % cap], s == total - take);
        // Three bytes stay reserved for the closing "]}" and its terminator. When space runs out,
        // whole records are dropped from the newest end, so the JSON stays well formed.
        if (n <= 0 || pos + n >= size - 3)
            break;
        std::memcpy(buf + pos, one, (size_t)n);
        pos += n;
    }
    std::memcpy(buf + pos, "]}", 3);
    return pos + 2;
}

}  // namespace

// Takes a bounded buffer and returns a length so that it can be passed directly to add_fragment in
// the freeze dump.
int debug_server_freeze_dump_wtrace_json(char *buf, int size)
{
    const DebugStores &s = s_stores;
    return dump_ring(buf, size, s.wtrace, s.wtrace_seq, kWtraceRing, [](char *o, size_t n, const DebugWriteRecord &r, bool first) {
        return std::snprintf(o, n, "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                             first ? "" : ",", (unsigned long long)r.seq, r.addr, r.old, r.value, r.pc, r.frame, (unsigned)r.w);
    });
}

// Same layout as the wtrace dump, except that these records hold no old value and show the return
// address instead.
int debug_server_freeze_dump_wtrace_all_json(char *buf, int size)
{
    const DebugStores &s = s_stores;
    return dump_ring(buf, size, s.wtrace_all, s.wtrace_all_seq, kWtraceAll, [](char *o, size_t n, const DebugAllWriteRecord &r, bool first) {
        return std::snprintf(o, n, "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                             first ? "" : ",", (unsigned long long)r.seq, r.addr, r.value, r.pc, r.ra, r.frame, (unsigned)r.w);
    });
}
