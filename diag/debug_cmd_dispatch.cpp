// Debug commands over dispatch: statistics, the unknown-dispatch log,
// segment misses, the server's function entry/exit and call-focus rings,
// the dispatcher's call-trace ring, the interpreter's call/return watch,
// the dirty-RAM breakpoint, the interpreter's one-record logs and its
// per-pc statistics.
#include <cstdio>
#include <cstring>

#include "diag/debug_cmd_handlers.h"
#include "diag/debug_cmd_util.h"
#include "diag/debug_records.h"
#include "diag/debug_server.h"
#include "diag/debug_stores.h"
#include "diag/trace_rings.h"
#include "platform/file.h"
#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/fntrace.h"
#include "runtime/interp_probes.h"
#include "runtime/interpreter.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_dispatch.h"

// Answers debug-server requests: a handler takes the request id and the raw request line, reads
// its optional arguments, formats counters or ring records as JSON and sends one reply. The
// records come from the runtime and from the shared DebugStores, which some handlers here also
// arm, filter or reset. Rings follow one scheme: a growing sequence counter is the total, record
// seq sits in slot seq modulo the ring size, and the oldest readable record is the total less the
// capacity. Longer replies are built in a DbgText of fixed size, so their loops stop on a size
// limit as well as on a count. One function is not a handler: debug_server_dirty_break_maybe_pause
// tests an address against the breakpoint that the handlers around it arm, show and clear.
extern uint64_t s_frame_count;

namespace {

DebugStores &S() { return debug_stores(); }

// The set of dispatch targets seen (the dispatch ring's summary): never
// filled, since nothing writes the dispatch ring.
constexpr uint32_t kDispatchUnique = 4096;
// Zero marks an empty slot, which is how static storage starts out, so address 0 can never be a
// member of the set.
uint32_t s_dispatch_unique[kDispatchUnique];

// "lo"/"hi" style window (hex): lo 0 and hi 0xFFFFFFFF when absent.
struct Window {
    // hi is exclusive, so the default window passes every address except 0xFFFFFFFF itself.
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    // Relies on dbg_arg_hex leaving its output alone when the key is absent; that is what keeps
    // the member defaults in force.
    Window(const char *line, const char *lo_key, const char *hi_key)
    {
        dbg_arg_hex(line, lo_key, &lo);
        dbg_arg_hex(line, hi_key, &hi);
    }
    // Half-open test: lo 0x80010000 with hi 0x80010004 passes exactly four addresses, and a window
    // with lo >= hi passes none.
    bool pass(uint32_t v) const { return v >= lo && v < hi; }
};

}  // namespace

// ---- Dispatch statistics -------------------------------------------------------

void handle_dispatch_tail(int id, const char *)
{
    // The reply is fixed: the counts are constants and the request line is not read.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%d,\"count\":%d,\"addrs\":[]}", id, 0, 0);
}

// Looks the address up by linear probing in s_dispatch_unique. The probe has to use the same start
// slot and step as any code that would insert, or present entries would not be found.
void handle_dispatch_check(int id, const char *line)
{
    uint64_t addr = 0;
    dbg_arg_u64(line, "addr", &addr);
    // The argument is parsed as 64 bits and only its low 32 bits are looked up and echoed back.
    const uint32_t a = (uint32_t)addr;
    bool found = false;
    // Address 0 skips the probe, since it would compare equal to the first empty slot and be
    // reported as found.
    if (a != 0) {
        for (uint32_t i = 0; i < kDispatchUnique; ++i) {
            // The start slot drops the two low bits, which are zero in word-aligned addresses:
            // 0x80010004 >> 2 is 0x20004001, and modulo 4096 that is slot 1. Later probes go to
            // slots 2, 3 and so on, wrapping after 4095; the loop bound ends the search in a full
            // table.
            const uint32_t v = s_dispatch_unique[((a >> 2) + i) % kDispatchUnique];
            if (v == a) {
                found = true;
                break;
            }
            // An empty slot ends the probe chain, so the address cannot be further along.
            if (v == 0)
                break;
        }
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":" DBG_HEX ",\"found\":%s,\"total\":%d}", id, a,
                          found ? "true" : "false", 0);
}

void handle_dispatch_stats(int id, const char *)
{
    // miss_total is the sequence counter of the unknown-dispatch log, the same number
    // handle_unknown_dispatch_log reports as its total.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%u,"
                          "\"segment_miss_total\":%llu,\"segment_miss_unique\":%d}",
                          id, (unsigned long long)g_dispatch_static_hits,
                          (unsigned long long)crash_trace_unknown_seq_get(), crash_trace_unknown_unique_count(),
                          (unsigned long long)psx_segment_miss_total(), psx_segment_miss_unique());
}

// Has two forms. With tail >= 1 it lists that many of the newest log entries, oldest of them
// first; with tail absent, zero or negative it sends a summary of up to 200 physical addresses
// with their counts.
void handle_unknown_dispatch_log(int id, const char *line)
{
    const int tail = json_get_int(line, "tail", 0);
    const uint64_t total = crash_trace_unknown_seq_get();
    DbgText t(2u << 20);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    if (tail >= 1) {
        // n is limited by the request, by what was logged and by the ring size, in effect the
        // smallest of the three. With tail 100 and total 30 it is 30, so total - n below cannot
        // wrap.
        const uint64_t n = dbg_min(dbg_min((uint64_t)tail, total), kUnknownRingSize);
        t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"tail\":%llu,\"entries\":[", id,
              (unsigned long long)total, crash_trace_unknown_unique_count(), (unsigned long long)n);
        bool first = true;
        // The size limit lies 256 bytes under the 2097152-byte buffer, so the loop stops adding
        // entries while there is still space for the closing text.
        for (uint64_t seq = total - n; seq < total && t.size() < 2096896; ++seq) {
            const UnknownDispatchEntry e = crash_trace_unknown_get((uint32_t)seq);
            if (!t.add("%s{\"seq\":%llu,\"addr\":" DBG_HEX ",\"phys\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"a0\":" DBG_HEX
                       ",\"a1\":" DBG_HEX ",\"frame\":%u}",
                       first ? "" : ",", (unsigned long long)e.seq, e.addr, e.phys, e.ra, e.a0, e.a1, e.frame))
                break;
            first = false;
        }
        t.fin("]}");
        t.send();
        return;
    }
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"summary\":[", id, (unsigned long long)total,
          crash_trace_unknown_unique_count());
    uint32_t phys = 0;
    uint64_t count = 0;
    // The take call stands last in the condition on purpose: the count and size limits are tested
    // first, so no address is taken and then left out of the reply.
    for (int i = 0; i < 200 && t.size() <= 2096000 && crash_trace_unknown_take_max(&phys, &count); ++i)
        t.add("%s{\"phys\":" DBG_HEX ",\"count\":%llu}", i ? "," : "", phys, (unsigned long long)count);
    // Taking entries uses up the summary state, so the rebuild has to follow the loop however it
    // ended. An early return between the two would leave later requests with a partial summary.
    crash_trace_unknown_rebuild();
    t.fin("]}");
    t.send();
}

// Same two forms as handle_unknown_dispatch_log: a tail of single misses in age order, or a
// summary of up to 200 rows that comes ready-made from psx_segment_miss_summary.
void handle_segment_misses(int id, const char *line)
{
    const int tail = json_get_int(line, "tail", 0);
    const uint64_t total = psx_segment_miss_total();
    DbgText t(512u << 10);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    if (tail >= 1) {
        // At most 4096 entries are listed, and never more than were logged, which keeps total - n
        // from going below zero.
        const uint64_t n = dbg_min(dbg_min((uint64_t)tail, total), 4096);
        t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%llu,\"entries\":[", id,
              (unsigned long long)total, psx_segment_miss_unique(), (unsigned long long)n);
        bool first = true;
        for (uint64_t seq = total - n; seq < total; ++seq) {
            const SegmentMissEntry e = psx_segment_miss_get((unsigned)seq);
            if (!t.add("%s{\"seq\":%llu,\"pc\":" DBG_HEX ",\"home\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"sp\":" DBG_HEX
                       ",\"frame\":%u,\"kind\":\"%s\"}",
                       first ? "" : ",", (unsigned long long)e.seq, e.pc, e.home, e.ra, e.sp, e.frame,
                       psx_segment_miss_kind_name(e.kind)))
                break;
            first = false;
        }
        t.fin("]}");
        t.send();
        return;
    }
    // The row arrays are static, which keeps about 4000 bytes off the stack. Each summary request
    // overwrites them, so two calls of this handler must not overlap.
    static uint32_t pc[200], home[200];
    static uint64_t cnt[200];
    static int kind[200];
    // The last argument is the capacity of all four arrays; it must change together with their
    // declared length, because the loop below indexes them up to n.
    const unsigned n = psx_segment_miss_summary(pc, home, cnt, kind, 200);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id, (unsigned long long)total,
          psx_segment_miss_unique());
    for (unsigned i = 0; i < n; ++i)
        if (!t.add("%s{\"pc\":" DBG_HEX ",\"home\":" DBG_HEX ",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "", pc[i],
                   home[i], (unsigned long long)cnt[i], psx_segment_miss_kind_name(kind[i])))
            break;
    t.fin("]}");
    t.send();
}

// ---- The server's function trace ---------------------------------------------------

void handle_fn_stats(int id, const char *)
{
    const DebugStores &s = S();
    // One constant serves as both capacities because the entry and exit rings have the same
    // length. The totals count records since the last clear, so they can be far above the
    // capacity.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
        "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%u,\"exit_capacity\":%u,\"filter_lo\":" DBG_HEX
        ",\"filter_hi\":" DBG_HEX ",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,\"direct_filtered\":%llu}",
        id, (unsigned long long)s.fn_entry_seq, (unsigned long long)s.fn_exit_seq, s.fn_stack_top,
        (unsigned long long)s.fn_unmatched_returns, (unsigned long long)s.fn_stack_overflows,
        (unsigned long long)s.fn_tail_calls, kFnRing, kFnRing, s.fn_filter_lo, s.fn_filter_hi, s.fn_trace_active,
        (unsigned long long)s.fn_direct_seen, (unsigned long long)s.fn_direct_no_cpu,
        (unsigned long long)s.fn_direct_filtered);
}

// Forgets everything recorded but keeps the filter bounds and the active flag, so a trace that was
// running goes on with empty rings and sequence numbers from 0.
void handle_fn_clear(int id, const char *)
{
    DebugStores &s = S();
    // Both counters restart together because the records refer to each other by number: entries
    // carry an exit_seq and exits an entry_seq. Resetting one alone would mix old and new
    // numbering.
    s.fn_entry_seq = s.fn_exit_seq = 0;
    // The call stack is emptied with the rings; frames left on it would belong to entries that no
    // longer exist.
    s.fn_stack_top = 0;
    s.fn_unmatched_returns = s.fn_stack_overflows = s.fn_tail_calls = 0;
    s.fn_direct_seen = s.fn_direct_no_cpu = s.fn_direct_filtered = 0;
    debug_store_zero(s.fn_entry, sizeof(DebugFnEntryRecord) * kFnRing);
    debug_store_zero(s.fn_exit, sizeof(DebugFnExitRecord) * kFnRing);
    dbg_reply_ok(id);
}

// Only drops the active flag. Rings, counters and filter bounds stay, so a stopped trace can still
// be dumped, and handle_fn_filter turns it on again.
void handle_fn_disable(int id, const char *)
{
    S().fn_trace_active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%d}", id, 0);
}

// Sets the address filter and starts the trace in one request. A bound that is not given keeps its
// earlier value, so a request with neither key simply resumes with the old filter.
void handle_fn_filter(int id, const char *line)
{
    DebugStores &s = S();
    dbg_arg_hex(line, "lo", &s.fn_filter_lo);
    dbg_arg_hex(line, "hi", &s.fn_filter_hi);
    s.fn_trace_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":" DBG_HEX ",\"hi\":" DBG_HEX ",\"active\":%d}", id,
                          s.fn_filter_lo, s.fn_filter_hi, 1);
}

namespace {

// Formats one entry record for both listing commands. The full form adds depth and exit_seq; the
// short form leaves them out. The result is that of t.add, and the callers end their loop when it
// is false.
bool add_fn_entry(DbgText &t, const DebugFnEntryRecord &r, bool first, bool full)
{
    if (full)
        return t.add("%s{\"seq\":%llu,\"func\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"a0\":" DBG_HEX ",\"a1\":" DBG_HEX
                     ",\"a2\":" DBG_HEX ",\"a3\":" DBG_HEX ",\"t1\":" DBG_HEX ",\"s0\":" DBG_HEX ",\"s1\":" DBG_HEX
                     ",\"s2\":" DBG_HEX ",\"s3\":" DBG_HEX ",\"depth\":%u,\"frame\":%u,\"exit_seq\":%llu}",
                     first ? "" : ",", (unsigned long long)r.seq, r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1, r.s0,
                     r.s1, r.s2, r.s3, r.depth, r.frame, (unsigned long long)r.exit_seq);
    return t.add("%s{\"seq\":%llu,\"func\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"a0\":" DBG_HEX ",\"a1\":" DBG_HEX
                 ",\"a2\":" DBG_HEX ",\"a3\":" DBG_HEX ",\"t1\":" DBG_HEX ",\"s0\":" DBG_HEX ",\"s1\":" DBG_HEX
                 ",\"s2\":" DBG_HEX ",\"s3\":" DBG_HEX ",\"frame\":%u}",
                 first ? "" : ",", (unsigned long long)r.seq, r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1, r.s0, r.s1,
                 r.s2, r.s3, r.frame);
}

}  // namespace

// Lists the newest entries in age order without any address filter; handle_fn_entry_dump is the
// one for ranges and filters.
void handle_fn_entry_tail(int id, const char *line)
{
    const DebugStores &s = S();
    if (!s.fn_entry)
        return dbg_reply_error(id, "not initialized");
    const int count = dbg_arg_int_clamped(line, "count", 64, 1, 256);
    // The buffer is 512 bytes larger than this limit, so an entry begun just under it still has
    // room. For count 64 the limit is 32512 and the buffer 33024. The clamp to at least 1 matters,
    // since a count of 0 would make the unsigned subtraction wrap.
    const size_t budget = (size_t)count * 512 - 256;
    DbgText t((size_t)count * 512 + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    const uint64_t total = s.fn_entry_seq;
    const uint64_t oldest = total > kFnRing ? total - kFnRing : 0;
    // Starts count records before the end, or at the oldest readable one if that is later. The
    // first test guards the unsigned subtraction: with total 40 and count 64 it fails and the
    // listing starts at oldest. With total 100, count 64 and nothing overwritten yet, it starts at
    // 36.
    const uint64_t from = total > (uint64_t)count && total - (uint64_t)count > oldest ? total - (uint64_t)count : oldest;
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    int emitted = 0;
    for (uint64_t seq = from; seq < total && t.size() < budget; ++seq) {
        const DebugFnEntryRecord &r = s.fn_entry[seq % kFnRing];
        // The slot must hold the very record asked for; one that carries another sequence number
        // is skipped. The reply may therefore have fewer entries than count, which is why emitted
        // is reported separately.
        if (r.seq != seq)
            continue;
        if (!add_fn_entry(t, r, emitted == 0, false))
            break;
        ++emitted;
    }
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

namespace {

// Common body of the entry and exit dumps: it reads the ranges, cuts them to what the ring still
// holds, filters by function address and prints in rising sequence order. The add callback formats
// one record and returns false to stop; tail_room is the number of bytes the caller wants free
// before each record.
template <typename Rec, typename Add>
void fn_window_dump(int id, const char *line, const Rec *ring, uint64_t total, size_t tail_room, Add add)
{
    if (!ring)
        return dbg_reply_error(id, "not initialized");
    uint64_t seq_lo = 0, seq_hi = 0;
    uint32_t addr_lo = 0, addr_hi = 0;
    int count = 0;
    fn_dump_parse(line, total, &seq_lo, &seq_hi, &addr_lo, &addr_hi, &count);
    const size_t cap = (size_t)count * 512 + 256;
    DbgText t(cap);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    const uint64_t oldest = total > kFnRing ? total - kFnRing : 0;
    // Both ends are cut before the header is written, so the reply shows the range really
    // searched. With total at kFnRing + 10 the oldest record is 10, and a requested seq_lo of 0
    // becomes 10. If the range ends up empty or reversed, the loop does not run and the list is
    // empty.
    if (seq_hi > total)
        seq_hi = total;
    if (seq_lo < oldest)
        seq_lo = oldest;
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
          (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)seq_lo,
          (unsigned long long)seq_hi);
    int emitted = 0;
    // count limits the records printed, not those examined, so a narrow address filter may walk
    // the whole range. tail_room is added to the size, not subtracted from cap, so a small cap
    // cannot wrap.
    for (uint64_t seq = seq_lo; seq < seq_hi && emitted < count && t.size() + tail_room < cap; ++seq) {
        const Rec &r = ring[seq % kFnRing];
        // The function range is half-open, like the sequence range.
        if (r.func < addr_lo || r.func >= addr_hi)
            continue;
        if (!add(t, r, emitted == 0))
            break;
        ++emitted;
    }
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

}  // namespace

// Uses the full entry form, and keeps more room free than the exit dump because its records are
// longer.
void handle_fn_entry_dump(int id, const char *line)
{
    fn_window_dump(id, line, S().fn_entry, S().fn_entry_seq, 640,
                   [](DbgText &t, const DebugFnEntryRecord &r, bool first) { return add_fn_entry(t, r, first, true); });
}

// The entry_seq in each record is the link to the seq values that handle_fn_entry_dump prints, so
// calls and returns can be paired across the two dumps.
void handle_fn_exit_dump(int id, const char *line)
{
    fn_window_dump(id, line, S().fn_exit, S().fn_exit_seq, 512, [](DbgText &t, const DebugFnExitRecord &r, bool first) {
        return t.add("%s{\"seq\":%llu,\"entry_seq\":%llu,\"func\":" DBG_HEX ",\"v0\":" DBG_HEX ",\"v1\":" DBG_HEX
                     ",\"depth\":%u,\"frame\":%u}",
                     first ? "" : ",", (unsigned long long)r.seq, (unsigned long long)r.entry_seq, r.func, r.v0, r.v1,
                     r.depth, r.frame);
    });
}

// ---- The dispatcher's call-trace ring ----------------------------------------------

void handle_fntrace_dump(int id, const char *line)
{
    const Window win(line, "target_lo", "target_hi");
    const int count = dbg_arg_int_clamped(line, "count", 256, 1, (int)PSX_FNTRACE_RING_SIZE);
    const uint64_t total = g_fntrace_seq;
    // A ring that is not allocated counts as having nothing available. Both directions below then
    // come to zero steps, and that is what keeps the loop from using a null pointer.
    const uint64_t available = g_fntrace_ring ? dbg_min(total, PSX_FNTRACE_RING_SIZE) : 0;
    uint64_t seq_lo = 0, seq_hi = 0;
    const bool have_lo = dbg_arg_u64(line, "seq_lo", &seq_lo);
    const bool have_hi = dbg_arg_u64(line, "seq_hi", &seq_hi);
    DbgText t(4u << 20);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    // Either sequence bound selects a forward walk from seq_lo up. With neither, the walk goes
    // backwards from the newest record, so count keeps the most recent matches.
    const bool forward = have_lo || have_hi;
    if (forward) {
        // A seq_hi of 0 means the same as none: up to the end. With total 1000 and every record
        // still in the ring, seq_lo 900 alone selects 900 to 999.
        seq_hi = (!have_hi || seq_hi == 0) ? total : dbg_min(seq_hi, total);
        const uint64_t floor = total - available;
        // The lower bound cannot go under the oldest record in the ring, since the slots of older
        // numbers have been reused.
        seq_lo = have_lo && seq_lo > floor ? seq_lo : floor;
        // Keeps seq_lo from passing seq_hi, so the unsigned difference below cannot wrap: bounds
        // 500 and 400 become 400 and 400, an empty range.
        seq_lo = dbg_min(seq_hi, seq_lo);
    } else {
        // The backward walk does not use these bounds; the header then shows 0 for both.
        seq_lo = seq_hi = 0;
    }
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"target_lo\":" DBG_HEX
          ",\"target_hi\":" DBG_HEX ",\"armed\":%u,\"entries\":[",
          id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)seq_lo,
          (unsigned long long)seq_hi, win.lo, win.hi, fntrace_arm_count());
    int emitted = 0;
    const uint64_t n = forward ? seq_hi - seq_lo : available;
    // The size limit is 1280 bytes under the 4 MiB buffer. Records outside the target window use
    // up a step of n but not of count.
    for (uint64_t i = 0; i < n && emitted < count && t.size() <= 4193024; ++i) {
        // Backwards from total 10 this gives 9, 8, 7 and so on. The number is worked out here and
        // printed as the record's seq, not read from the record.
        const uint64_t seq = forward ? seq_lo + i : total - 1 - i;
        const PsxFntraceEntry &r = g_fntrace_ring[seq % PSX_FNTRACE_RING_SIZE];
        if (!win.pass(r.addr))
            continue;
        if (!t.add("%s{\"seq\":%llu,\"target\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"a0\":" DBG_HEX ",\"a1\":" DBG_HEX
                   ",\"a2\":" DBG_HEX ",\"a3\":" DBG_HEX ",\"s3\":" DBG_HEX ",\"sp\":" DBG_HEX ",\"frame\":%u}",
                   emitted ? "," : "", (unsigned long long)seq, r.addr, r.ra, r.a0, r.a1, r.a2, r.a3, r.s3, r.sp,
                   r.frame))
            break;
        ++emitted;
    }
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

void handle_fntrace_armed(int id, const char *)
{
    DbgText t(2048);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    // The count is read once and serves both the header and the loop bound, so the two agree.
    const uint32_t n = fntrace_arm_count();
    t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, n);
    for (uint32_t i = 0; i < n; ++i)
        if (!t.add("%s" DBG_HEX, i ? "," : "", fntrace_arm_get(i)))
            break;
    t.fin("]}");
    t.send();
}

void handle_fntrace_clear(int id, const char *)
{
    fntrace_clear();
    dbg_reply_ok(id);
}

void handle_fntrace_arm_clear(int id, const char *)
{
    fntrace_arm_clear();
    dbg_reply_ok(id);
}

// ---- Call-focus ring -------------------------------------------------------------------

void handle_call_focus_stats(int id, const char *)
{
    const uint64_t total = S().call_focus_seq;
    // newest_seq is 0 both for an empty ring and for one holding a single record; total tells the
    // two apart.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu}",
                          id, (unsigned long long)total, kCallFocusRing,
                          (unsigned long long)(total > kCallFocusRing ? total - kCallFocusRing : 0),
                          (unsigned long long)(total ? total - 1 : 0));
}

// Restarts the numbering and wipes the records together. handle_call_focus_dump compares each
// record's own seq with the expected one, so old records must not survive under the new numbering.
void handle_call_focus_reset(int id, const char *)
{
    DebugStores &s = S();
    s.call_focus_seq = 0;
    debug_store_zero(s.call_focus, sizeof(DebugCallFocusRecord) * kCallFocusRing);
    dbg_reply_ok(id);
}

void handle_call_focus_dump(int id, const char *line)
{
    const DebugStores &s = S();
    if (!s.call_focus)
        return dbg_reply_error(id, "call_focus not initialized");
    const uint64_t total = s.call_focus_seq;
    const uint64_t available = dbg_min(total, kCallFocusRing);
    const uint64_t oldest = total - available;
    // The defaults cover the whole readable range. A given bound is moved into oldest..total, so
    // 500 becomes 100 when total is 100. Unlike in handle_fntrace_dump, an explicit seq_hi of 0 is
    // not read as absent: it moves to oldest and selects nothing.
    uint64_t seq_lo = oldest, seq_hi = total;
    if (dbg_arg_u64(line, "seq_lo", &seq_lo))
        seq_lo = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
    if (dbg_arg_u64(line, "seq_hi", &seq_hi))
        seq_hi = seq_hi < oldest ? oldest : seq_hi > total ? total : seq_hi;
    uint32_t func = 0, func_lo = 0, func_hi = 0xFFFFFFFFu;
    // An exact func takes precedence; func_lo and func_hi are then not even read.
    const bool exact = dbg_arg_hex(line, "func", &func);
    if (!exact) {
        dbg_arg_hex(line, "func_lo", &func_lo);
        dbg_arg_hex(line, "func_hi", &func_hi);
    }
    // Frames are filtered as a half-open range too: frame_lo 10 with frame_hi 12 passes frames 10
    // and 11.
    uint64_t frame_lo = 0, frame_hi = 0xFFFFFFFFu;
    dbg_arg_u64(line, "frame_lo", &frame_lo);
    dbg_arg_u64(line, "frame_hi", &frame_hi);
    const int count = dbg_arg_int_clamped(line, "count", 128, 1, 512);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    // An entry is begun only below this limit, which leaves 1280 bytes in the buffer for it and
    // the closing text. For count 128 the limit is 162816 of 164096 bytes; for count 1 it is 256,
    // still positive thanks to the clamp.
    const size_t budget = (size_t)count * 1280 - 1024;
    DbgText t((size_t)count * 1280 + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
          "\"entries\":[",
          id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)oldest,
          (unsigned long long)seq_lo, (unsigned long long)seq_hi);
    int emitted = 0;
    // Bounds given in the wrong order yield zero steps, where a plain unsigned difference would be
    // huge.
    const uint64_t n = seq_hi > seq_lo ? seq_hi - seq_lo : 0;
    for (uint64_t i = 0; i < n && emitted < count && t.size() < budget; ++i) {
        // newest only reverses the walk inside the chosen range: for 10 to 20 it starts at 19.
        // Since count stops the loop, this decides which matches are kept, not just their order.
        const uint64_t seq = newest ? seq_hi - 1 - i : seq_lo + i;
        const DebugCallFocusRecord &r = s.call_focus[seq % kCallFocusRing];
        // A slot that holds another sequence number is not the record wanted and is passed over
        // without using up count.
        if (r.seq != seq)
            continue;
        if (exact ? r.func != func : (r.func < func_lo || r.func >= func_hi))
            continue;
        if (r.frame < frame_lo || r.frame >= frame_hi)
            continue;
        if (!t.add("%s{\"seq\":%llu,\"func\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"pc\":" DBG_HEX ",\"frame\":%u,\"sp\":" DBG_HEX
                   ",\"v0\":" DBG_HEX ",\"v1\":" DBG_HEX ",\"a0\":" DBG_HEX ",\"a1\":" DBG_HEX ",\"a2\":" DBG_HEX
                   ",\"a3\":" DBG_HEX ",\"t0\":" DBG_HEX ",\"t1\":" DBG_HEX ",\"s0\":" DBG_HEX ",\"s1\":" DBG_HEX
                   ",\"s2\":" DBG_HEX ",\"s3\":" DBG_HEX ",\"stk10\":" DBG_HEX ",\"stk14\":" DBG_HEX
                   ",\"stk18\":" DBG_HEX ",\"stk20\":" DBG_HEX ",\"stk40\":" DBG_HEX ",\"obj\":" DBG_HEX
                   ",\"obj10\":" DBG_HEX ",\"obj14\":" DBG_HEX ",\"obj18\":" DBG_HEX ",\"obj30\":" DBG_HEX
                   ",\"obj30_0\":%u,\"obj30_1\":%u,\"obj34\":%u,\"obj35\":%u,\"obj36\":%u,\"obj37\":%u,\"obj38\":%u,"
                   "\"obj3c\":" DBG_HEX ",\"obj40\":" DBG_HEX ",\"obj44\":%u,\"obj45\":%u,\"obj46\":%u,\"obj49\":%u,"
                   "\"obj4a\":%u,\"obj50\":%u,\"obje0\":%u,\"obje3\":%u,\"obje4\":%u,\"obje5\":%u,\"obje6\":%u,"
                   "\"obje8\":%u,\"obje9\":%u,\"objea\":%u}",
                   emitted ? "," : "", (unsigned long long)r.seq, r.func, r.ra, r.pc, r.frame, r.sp, r.v0, r.v1, r.a0,
                   r.a1, r.a2, r.a3, r.t0, r.t1, r.s0, r.s1, r.s2, r.s3, r.stk10, r.stk14, r.stk18, r.stk20, r.stk40,
                   r.obj, r.obj10, r.obj14, r.obj18, r.obj30, r.obj30_0, r.obj30_1, r.obj34, r.obj35, r.obj36,
                   r.obj37, r.obj38, r.obj3c, r.obj40, r.obj44, r.obj45, r.obj46, r.obj49, r.obj4a, r.obj50, r.obje0,
                   r.obje3, r.obje4, r.obje5, r.obje6, r.obje8, r.obje9, r.objea))
            break;
        ++emitted;
    }
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

// ---- Call/return watch ---------------------------------------------------------------

void handle_callret_watch(int id, const char *line)
{
    // The arguments choose one of five outcomes, tested in order: disarm; lo and hi to arm; a
    // nonzero lo alone, which is an error; lo=0 alone, an older way to disarm; and otherwise a
    // listing of the ring. hi alone also ends in the listing and changes nothing.
    uint32_t lo = 0, hi = 0;
    const bool have_lo = dbg_arg_hex(line, "lo", &lo);
    const bool have_hi = dbg_arg_hex(line, "hi", &hi);
    // hi is cleared before lo so that the window is empty at each step. Clearing lo first would
    // turn 0x80010000..0x80020000 into 0..0x80020000 for a moment. Resetting the sequence also
    // drops the recorded entries from later listings.
    auto disarm = [] {
        g_callret_hi = 0;
        g_callret_lo = 0;
        g_callret_seq = 0;
    };
    // Tested before the bounds, so a request that carries disarm together with lo and hi disarms.
    if (json_get_int(line, "disarm", 0) != 0) {
        disarm();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}", id);
        return;
    }
    if (have_lo && have_hi) {
        // Coming from the disarmed state, storing lo first keeps the window empty until hi is in
        // place.
        g_callret_lo = lo;
        g_callret_hi = hi;
        g_callret_seq = 0;
        // Read back after the store, so the reply tells whether the window really records. An
        // empty window is still stored and answered with ok true, but with armed false and a note.
        const bool armed = callret_armed() != 0;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":" DBG_HEX ",\"hi\":" DBG_HEX ",\"armed\":%s%s}", id, lo, hi,
                              armed ? "true" : "false",
                              armed ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
        return;
    }
    // A lone nonzero lo is refused and the reply shows the window still in force, so an incomplete
    // request cannot disturb a running watch.
    if (have_lo && lo != 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":" DBG_HEX
                              ",\"hi\":" DBG_HEX ",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to "
                              "stop; window left unchanged\"}",
                              id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi);
        return;
    }
    if (have_lo) {
        disarm();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
                              "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}",
                              id);
        return;
    }
    const uint64_t total = g_callret_seq;
    // The ring has 64 slots, the same number as the modulus below, so the two must change
    // together.
    const uint64_t n = dbg_min(total, 64);
    // Allows 512 bytes per entry plus one more share for the header: 33280 bytes for a full ring.
    const size_t cap = ((size_t)n + 1) * 512;
    DbgText t(cap);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":" DBG_HEX ",\"hi\":" DBG_HEX ",\"total\":%llu,\"entries\":[", id,
          callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi, (unsigned long long)total);
    for (uint64_t seq = total - n, k = 0; seq < total && t.size() + 600 < cap; ++seq, ++k) {
        const PsxCallRetEntry &e = g_callret_ring[seq % 64];
        // Keys ending in _b print the plain register fields of the record, and those ending in _a
        // the out_ fields, so each entry shows the two sets side by side.
        if (!t.add("%s{\"cyc\":%llu,\"f\":%u,\"pc\":" DBG_HEX ",\"tgt\":" DBG_HEX ",\"path\":%u,\"sp_b\":" DBG_HEX
                   ",\"ra_b\":" DBG_HEX ",\"s0_b\":" DBG_HEX ",\"s3_b\":" DBG_HEX ",\"pc_a\":" DBG_HEX ",\"ra_a\":" DBG_HEX
                   ",\"sp_a\":" DBG_HEX ",\"s0_a\":" DBG_HEX ",\"s3_a\":" DBG_HEX ",\"v0_a\":" DBG_HEX
                   ",\"bail\":%u,\"rfe\":%u,\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,"
                   "\"last_func\":" DBG_HEX "}",
                   k ? "," : "", (unsigned long long)e.cycle, e.frame, e.pc, e.target, e.code, e.sp, e.r31, e.r16,
                   e.r19, e.out_pc, e.out_r31, e.out_sp, e.out_r16, e.out_r19, e.out_r2, e.call_bail,
                   e.rfe_escape_pending, e.exc_escape_reason, e.in_exception, e.d_static_hits, e.d_blocks_run,
                   e.d_freeze_checks, e.func_addr))
            break;
    }
    t.fin("]}");
    t.send();
}

// ---- Dirty-RAM breakpoint --------------------------------------------------------------

void handle_dirty_break_range(int id, const char *line)
{
    DebugStores &s = S();
    uint32_t lo = 0, hi = 0;
    const bool have_lo = dbg_arg_hex(line, "lo", &lo);
    const bool have_hi = dbg_arg_hex(line, "hi", &hi);
    // Both bounds are required and the range must not be empty. The check comes before any store,
    // so a refused request leaves an earlier breakpoint as it was.
    if (!have_lo || !have_hi || lo >= hi)
        return dbg_reply_error(id, "lo must be below hi");
    s.dirty_break_lo = lo;
    s.dirty_break_hi = hi;
    // Wipes the capture of the previous hit so that handle_dirty_break_state cannot show it as
    // belonging to the new range. The hit counter is not reset and runs on across ranges.
    s.dirty_break_target = s.dirty_break_ra = s.dirty_break_sp = s.dirty_break_frame = 0;
    std::memset(s.dirty_break_a, 0, sizeof s.dirty_break_a);
    // Set last, once the bounds are in place and the old capture is gone.
    s.dirty_break_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":" DBG_HEX ",\"hi\":" DBG_HEX ",\"active\":true}", id, lo, hi);
}

// One-shot breakpoint test. Inside the armed half-open range it captures the address, registers
// and frame, disarms and returns 1; otherwise it returns 0 and changes nothing. With the range
// 0x80010000 to 0x80010010, address 0x8001000C hits and 0x80010010 does not.
int debug_server_dirty_break_maybe_pause(uint32_t addr, const CPUState *ctx)
{
    DebugStores &s = S();
    if (!s.dirty_break_active || addr < s.dirty_break_lo || addr >= s.dirty_break_hi)
        return 0;
    ++s.dirty_break_hits;
    // Disarming on the first hit protects the capture: later addresses in the range return 0 until
    // handle_dirty_break_range arms it again. The bounds stay as they are.
    s.dirty_break_active = 0;
    s.dirty_break_target = addr;
    // Register numbers follow the MIPS convention: 31 is ra, 29 is sp and 4 to 7 are a0 to a3.
    // Without a CPU state the hit still counts and the registers are recorded as 0.
    s.dirty_break_ra = ctx ? ctx->gpr[31] : 0;
    for (int i = 0; i < 4; ++i)
        s.dirty_break_a[i] = ctx ? ctx->gpr[4 + i] : 0;
    s.dirty_break_sp = ctx ? ctx->gpr[29] : 0;
    s.dirty_break_frame = (uint32_t)s_frame_count;
    return 1;
}

void handle_dirty_break_state(int id, const char *)
{
    const DebugStores &s = S();
    // After a hit, active is false while target, registers and frame hold the capture. With hits
    // above 0 and target 0, the range has been armed anew since the last hit. The paused member is
    // a constant.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":" DBG_HEX ",\"hi\":" DBG_HEX ",\"hits\":%llu,"
                          "\"target\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"a0\":" DBG_HEX ",\"a1\":" DBG_HEX ",\"a2\":" DBG_HEX
                          ",\"a3\":" DBG_HEX ",\"sp\":" DBG_HEX ",\"frame\":%u,\"paused\":false}",
                          id, s.dirty_break_active ? "true" : "false", s.dirty_break_lo, s.dirty_break_hi,
                          (unsigned long long)s.dirty_break_hits, s.dirty_break_target, s.dirty_break_ra,
                          s.dirty_break_a[0], s.dirty_break_a[1], s.dirty_break_a[2], s.dirty_break_a[3],
                          s.dirty_break_sp, s.dirty_break_frame);
}

void handle_dirty_break_clear(int id, const char *)
{
    // Only the flag is dropped; range, hit count and last capture can still be read through
    // handle_dirty_break_state.
    S().dirty_break_active = 0;
    dbg_reply_ok(id);
}

// ---- One-record interpreter logs -------------------------------------------------------

namespace {

// Formats the instruction record for both the live reply and the file dump, so the two have the
// same shape. The record has no number of its own, so the caller passes seq. Output is cut at
// size, which has to cover the longest entry or the JSON would end in the middle.
int insn_entry(char *buf, size_t size, uint64_t seq, const DirtyRamInsnLogRecord &r)
{
    return std::snprintf(buf, size,
                         "{\"seq\":%llu,\"pc\":" DBG_HEX ",\"insn\":" DBG_HEX ",\"next_pc\":" DBG_HEX ",\"target\":" DBG_HEX
                         ",\"before_s0\":" DBG_HEX ",\"after_s0\":" DBG_HEX ",\"sp\":" DBG_HEX ",\"ra\":" DBG_HEX
                         ",\"v0\":" DBG_HEX ",\"v1\":" DBG_HEX ",\"a0\":" DBG_HEX ",\"a1\":" DBG_HEX ",\"a2\":" DBG_HEX
                         ",\"a3\":" DBG_HEX ",\"t0\":" DBG_HEX ",\"t1\":" DBG_HEX ",\"t2\":" DBG_HEX ",\"at\":" DBG_HEX
                         ",\"k0\":" DBG_HEX ",\"k1\":" DBG_HEX ",\"current_tcb\":" DBG_HEX ",\"task_ptr\":" DBG_HEX
                         ",\"task_mode\":" DBG_HEX ",\"task_submode\":" DBG_HEX ",\"frame\":%u,\"transferred\":%u}",
                         (unsigned long long)seq, r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0, r.sp, r.ra,
                         r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.at, r.k0, r.k1, r.current_tcb,
                         r.task_ptr, r.task_mode, r.task_submode, r.frame, r.transferred);
}

// Counterpart of insn_entry for the block record, likewise shared by the live reply and the file
// dump.
int block_entry(char *buf, size_t size, uint64_t seq, const DirtyRamBlockLogRecord &r)
{
    return std::snprintf(buf, size,
                         "{\"seq\":%llu,\"target\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"a0\":" DBG_HEX ",\"a1\":" DBG_HEX
                         ",\"a2\":" DBG_HEX ",\"a3\":" DBG_HEX ",\"sp\":" DBG_HEX ",\"t0\":" DBG_HEX ",\"t1\":" DBG_HEX
                         ",\"t2\":" DBG_HEX ",\"frame\":%u}",
                         (unsigned long long)seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.t0, r.t1, r.t2,
                         r.frame);
}

// The sequence number of a log's newest record.
uint64_t last_seq(uint64_t counter) { return counter ? counter - 1 : 0; }

// Writes the one-element array (or "[]") to a file named by the request.
void dump_one_record_file(int id, const char *line, const char *default_name, bool have, const char *entry)
{
    // Two names are kept: the file is opened at the resolved path, while the reply returns the
    // name as requested.
    char requested[512];
    char path[4096];
    if (!debug_server_path_arg(line, "path", default_name, true, requested, sizeof requested, path, sizeof path,
                               nullptr))
        return dbg_reply_error(id, "open failed");
    PlatformOutputFile out(path);
    if (!out.file())
        return dbg_reply_error(id, "open failed");
    // With no record the format has no conversion, and the extra argument is ignored, as the C
    // standard allows.
    std::fprintf(out.file(), have ? "[%s]\n" : "[]\n", entry);
    // The success reply waits for the commit, so a file is only named to the client once its
    // output has been completed.
    if (!out.commit())
        return dbg_reply_error(id, "open failed");
    // A requested name has at most 511 characters, and escaping may double each of them, which
    // still fits here.
    char name[1100];
    json_escape_string(name, sizeof name, requested);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, name, have ? 1 : 0);
}

}  // namespace

void handle_dirty_insn_log(int id, const char *line)
{
    const Window win(line, "pc_lo", "pc_hi");
    const int changed_only = json_get_int(line, "changed_only", 0);
    const uint64_t total = g_dirty_ram_insn_log_seq;
    // Works on a copy, so the filter and the printed entry see the same values.
    const DirtyRamInsnLogRecord r = g_dirty_ram_insn_log;
    // The one record must exist, lie in the pc window and, with changed_only set, have altered s0.
    // If s0 was 5 before and after, changed_only gives emitted 0 although available is still 1.
    const bool emit = total > 0 && win.pass(r.pc) && (!changed_only || r.before_s0 != r.after_s0);
    char entry[1400] = "";
    if (emit)
        insn_entry(entry, sizeof entry, last_seq(total), r);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"pc_lo\":" DBG_HEX ",\"pc_hi\":" DBG_HEX
                          ",\"changed_only\":%d,\"entries\":[%s],\"emitted\":%d}",
                          id, (unsigned long long)total, total > 0 ? 1 : 0, win.lo, win.hi, changed_only, entry,
                          emit ? 1 : 0);
}

void handle_dirty_flow_log(int id, const char *line)
{
    const Window win(line, "target_lo", "target_hi");
    const uint64_t total = g_dirty_ram_flow_log_seq;
    const DirtyRamFlowLogRecord r = g_dirty_ram_flow_log;
    // The window applies to the target of the transfer, not to the pc it came from.
    const bool emit = total > 0 && win.pass(r.target);
    char entry[600] = "";
    if (emit)
        std::snprintf(entry, sizeof entry,
                      "{\"seq\":%llu,\"pc\":" DBG_HEX ",\"target\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"a0\":" DBG_HEX
                      ",\"a1\":" DBG_HEX ",\"a2\":" DBG_HEX ",\"a3\":" DBG_HEX ",\"sp\":" DBG_HEX ",\"frame\":%u}",
                      (unsigned long long)last_seq(total), r.pc, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp,
                      r.frame);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"target_lo\":" DBG_HEX
                          ",\"target_hi\":" DBG_HEX ",\"entries\":[%s],\"emitted\":%d}",
                          id, (unsigned long long)total, total > 0 ? 1 : 0, win.lo, win.hi, entry, emit ? 1 : 0);
}

void handle_dirty_block_log(int id, const char *line)
{
    const Window win(line, "target_lo", "target_hi");
    const uint64_t total = g_dirty_ram_block_log_seq;
    const DirtyRamBlockLogRecord r = g_dirty_ram_block_log;
    // Same rule as in the flow log: a record must exist and its target must lie in the window.
    const bool emit = total > 0 && win.pass(r.target);
    char entry[700] = "";
    if (emit)
        block_entry(entry, sizeof entry, last_seq(total), r);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"target_lo\":" DBG_HEX
                          ",\"target_hi\":" DBG_HEX ",\"entries\":[%s],\"emitted\":%d}",
                          id, (unsigned long long)total, total > 0 ? 1 : 0, win.lo, win.hi, entry, emit ? 1 : 0);
}

// Writes the latest instruction record without the pc and changed_only filters of
// handle_dirty_insn_log.
void handle_dirty_insn_dump_file(int id, const char *line)
{
    const uint64_t total = g_dirty_ram_insn_log_seq;
    char entry[1400] = "";
    if (total)
        insn_entry(entry, sizeof entry, last_seq(total), g_dirty_ram_insn_log);
    dump_one_record_file(id, line, "dirty_insn_log.json", total > 0, entry);
}

// Writes the latest block record, with no target window applied.
void handle_dirty_block_dump_file(int id, const char *line)
{
    const uint64_t total = g_dirty_ram_block_log_seq;
    char entry[700] = "";
    if (total)
        block_entry(entry, sizeof entry, last_seq(total), g_dirty_ram_block_log);
    dump_one_record_file(id, line, "dirty_block_log.json", total > 0, entry);
}

// ---- Interpreter statistics ------------------------------------------------------------

void handle_dirty_ram_unsupported(int id, const char *)
{
    char reason[256];
    // The reason is free text, so it is escaped before it goes inside a JSON string; a quote in it
    // would otherwise break the reply.
    json_escape_string(reason, sizeof reason, g_dirty_ram_last_unsupported_reason);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":" DBG_HEX
                          ",\"entry_ra\":" DBG_HEX ",\"entry_sp\":" DBG_HEX ",\"entry_insns\":%u,\"last_pc\":" DBG_HEX
                          ",\"last_insn\":" DBG_HEX ",\"reason\":\"%s\"}",
                          id, (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_unsupported_midblock,
                          g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
                          g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns,
                          g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn, reason);
}

void handle_dirty_ram_stats(int id, const char *line)
{
    // The bounds are taken as physical addresses, and each table pc is converted with dbg_phys
    // before the comparison, so both sides are in the same address space.
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    dbg_arg_phys(line, "lo", &lo);
    dbg_arg_phys(line, "hi", &hi);
    int skip = json_get_int(line, "skip", 0);
    // Must come before the cast to uint64_t below, where -1 would turn into a huge number and skip
    // every match.
    if (skip < 0)
        skip = 0;
    // 64 KiB of listings and room for the fixed members after them.
    DbgText t(65536 + 1024);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
          "\"native_handoffs\":%llu,\"dirty_bitmap\":" DBG_HEX ",\"per_pc\":[",
          id, (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
          (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_guard_yields,
          (unsigned long long)g_dirty_ram_native_handoffs, dirty_ram_get_bitmap());
    uint64_t matching = 0;
    int emitted = 0;
    // Without a table the per_pc list stays empty, but the rest of the statistics is still sent.
    if (g_dirty_ram_pc_table) {
        for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_SIZE; ++i) {
            const DirtyRamPcSlot &p = g_dirty_ram_pc_table[i];
            // Slots with no pc or no entries carry no statistics and do not count as matches.
            if (p.pc == 0 || p.entries == 0)
                continue;
            const uint32_t ph = dbg_phys(p.pc);
            if (ph < lo || ph >= hi)
                continue;
            // matching counts each match, skipped or not. With skip 2 and five matches, the first
            // two are passed over, three are listed and per_pc_matching is 5.
            if (matching++ < (uint64_t)skip)
                continue;
            // Goes on instead of leaving the loop, so per_pc_matching stays a full count even when
            // the list is cut short. A client can then ask again with skip raised by
            // per_pc_emitted. The limit keeps 2048 bytes of the 64 KiB for the bitmap lists.
            if (t.size() > 63487)
                continue;
            if (t.add("%s{\"pc\":" DBG_HEX ",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":" DBG_HEX
                      ",\"occ_ok\":%u,\"ext_ra\":" DBG_HEX "}",
                      emitted ? "," : "", p.pc, (unsigned long long)p.entries, (unsigned long long)p.insns,
                      (unsigned long long)p.fresh_entries, p.resident_crc, (unsigned)p.crc_known, p.ra))
                ++emitted;
        }
    }
    // The skipped count is what was really passed over: skip 10 with four matches reports 4.
    t.add("],\"per_pc_matching\":%llu,\"per_pc_skipped\":%llu,\"per_pc_emitted\":%d,\"dirty_bitmap_words\":[",
          (unsigned long long)matching, (unsigned long long)dbg_min((uint64_t)skip, matching), emitted);
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    for (uint32_t i = 0; i < words && t.size() <= 65471; ++i)
        if (!t.add("%s" DBG_HEX, i ? "," : "", dirty_ram_get_bitmap_word(i)))
            break;
    uint64_t mismatches = 0;
    // Value-initialised, so its members print as zero if the call below has no mismatch to fill
    // in.
    DirtyRamTextMismatch last{};
    dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
    // Closes the bitmap list, writes the fixed members and opens the next list. It is sent however
    // short the list before it was cut, which keeps the JSON well formed.
    t.fin("],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
          "\"text_exact_last_range\":" DBG_HEX ",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":" DBG_HEX
          ",\"text_exact_last_live\":" DBG_HEX ",\"text_exact_last_ref\":" DBG_HEX ",\"text_modified_bitmap_words\":[",
          (unsigned long long)dirty_ram_text_native_blocked(), dirty_ram_text_diverged_pages(),
          (unsigned long long)mismatches, last.range_lo, last.range_len, last.mismatch, last.live, last.ref);
    // Both text bitmaps are read as 64 words, and each list ends early once the listings reach the
    // 64 KiB mark.
    for (uint32_t i = 0; i < 64 && t.size() < 65472; ++i)
        if (!t.add("%s" DBG_HEX, i ? "," : "", dirty_ram_text_modified_bitmap_word(i)))
            break;
    t.fin("],\"text_diverged_bitmap_words\":[");
    for (uint32_t i = 0; i < 64 && t.size() < 65472; ++i)
        if (!t.add("%s" DBG_HEX, i ? "," : "", dirty_ram_text_diverged_bitmap_word(i)))
            break;
    t.fin("]}");
    t.send();
}
