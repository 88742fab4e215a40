// Interpreter probes: hot-site statistics, the JALR call/return ring and the
// cross-call probe.
#include "runtime/interp_probes.h"

#include <cctype>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/psx_fatal.h"
#include "machine/interrupts.h"
#include "machine/psx_cycles.h"
#include "platform/thread.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/interpreter.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_runtime_deps.h"
#include "diag/trace_rings.h"

// ---- Text output ------------------------------------------------------------------

namespace {

// Collects statistics on watched interpreter sites and calls, and renders them as JSON into
// buffers supplied by the caller. Hot sites count hits per frame; callret_begin opens a ring slot
// that callret_end completes; the cross-call probe gathers per-frame totals and detail entries,
// and can halt the run when a threshold is passed. Frames close lazily, when the next hit arrives
// in another frame. Text goes through put, which cuts at the buffer's end and keeps len at most
// size - 1. All state is static and unlocked, and interp_probes_reset returns it to its starting
// values.
struct Out {
    char *buf;
    int size;
    int len;
    int room() const { return size - len; }
};

// vsnprintf returns the length it wanted, not what it wrote, so len is clamped. With size 100 and
// len 90, a 20-character text stores 9 characters and a terminator and leaves len at 99; later
// calls then return at once.
__attribute__((format(printf, 2, 3))) void put(Out *o, const char *fmt, ...)
{
    if (o->size <= 0 || o->len >= o->size - 1)
        return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(o->buf + o->len, (size_t)(o->size - o->len), fmt, ap);
    va_end(ap);
    if (n > 0)
        o->len = o->len + n < o->size - 1 ? o->len + n : o->size - 1;
}

}  // namespace

// ---- Hot sites ------------------------------------------------------------------------

PsxHotSite g_site_interp = {{}, 0, 0, 0xFFFFFFFFu, 0};
PsxHotSite g_site_dd954 = {{}, 0, 0, 0xFFFFFFFFu, 0};
PsxHotSite g_site_dd264 = {{}, 0, 0, 0xFFFFFFFFu, 0};

// A frame enters the history only when a hit arrives in a different frame. Three hits in frame 10
// and the next in frame 15 store frame 10 with count 3 and the cycle of the frame 15 hit.
// max_per_frame therefore leaves out the frame still being counted.
void psx_hot_site_count(PsxHotSite *s)
{
    const uint32_t frame = (uint32_t)s_frame_count;
    if (s->cur_frame == frame) {
        ++s->cur_count;
        return;
    }
    // All ones marks a site that has no frame yet, so there is nothing to store.
    if (s->cur_frame != 0xFFFFFFFFu) {
        s->history[s->history_count & 31] = PsxHotSiteFrame{s->cur_frame, s->cur_count, psx_cycle_count};
        ++s->history_count;
        if (s->cur_count > s->max_per_frame)
            s->max_per_frame = s->cur_count;
    }
    s->cur_frame = frame;
    s->cur_count = 1;
}

// Produces one member of a JSON object, trailing comma included, not a complete document. The
// caller supplies the braces and whatever follows.
int site_json(char *buf, int size, const char *name, const PsxHotSite *s)
{
    if (!buf || size <= 0)
        return 0;
    Out o{buf, size, 0};
    buf[0] = 0;
    put(&o, "  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name, s->max_per_frame,
        s->cur_frame, s->cur_count);
    const uint64_t n = s->history_count < 32 ? s->history_count : 32;
    // Stopping while more than 96 bytes were free before each entry leaves room for the closing
    // brackets.
    for (uint64_t k = 0; k < n && o.room() > 96; ++k) {
        // Oldest first: with 40 frames stored, n is 32 and the walk starts at index 8, the oldest
        // one still held.
        const PsxHotSiteFrame &h = s->history[(s->history_count - n + k) & 31];
        put(&o, "%s{\"f\":%u,\"n\":%u,\"cyc\":%" PRIu64 "}", k ? "," : "", h.frame, h.entries, h.cycle);
    }
    put(&o, "]},\n");
    return o.len;
}

int dirty_ram_re954_json(char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    int len = 0;
    // Each piece overwrites the terminator of the one before. site_json returns at most size - 1,
    // so the remaining size stays at least 1 even when the buffer is full.
    len += site_json(buf + len, size - len, "reentry_interp_8001A954", &g_site_interp);
    len += site_json(buf + len, size - len, "dispatch_8001A954", &g_site_dd954);
    len += site_json(buf + len, size - len, "dispatch_80046264", &g_site_dd264);
    return len;
}

// ---- Call/return ring ---------------------------------------------------------------

uint32_t g_callret_lo = 0, g_callret_hi = 0;
uint64_t g_callret_seq = 0;
PsxCallRetEntry g_callret_ring[64];
// Counts at the call, for the differences at the outcome.
static uint64_t s_callret_base[64][3];

// An empty or reversed range means off, which is also the state after a reset.
int callret_armed() { return g_callret_lo < g_callret_hi ? 1 : 0; }

// Selects by the address of the call, not by its target, in the half-open range [lo, hi). The -1
// for an unselected call can be handed straight to callret_end, which ignores it.
int callret_begin(CPUState *ctx, uint32_t pc, uint32_t target)
{
    if (!(g_callret_lo < g_callret_hi) || pc < g_callret_lo || pc >= g_callret_hi)
        return -1;
    // A slot belongs to its call until 64 further selected calls have begun.
    const int slot = (int)(g_callret_seq & 63);
    ++g_callret_seq;
    PsxCallRetEntry &e = g_callret_ring[slot];
    // Clears the outcome fields of the earlier use, so a call that has not ended shows zeros
    // there.
    std::memset(&e, 0, sizeof e);
    e.cycle = psx_get_cycle_count();
    e.frame = (uint32_t)s_frame_count;
    e.pc = pc;
    e.target = target;
    e.sp = ctx->gpr[29];
    e.r31 = ctx->gpr[31];
    e.r16 = ctx->gpr[16];
    e.r19 = ctx->gpr[19];
    s_callret_base[slot][0] = g_dispatch_static_hits;
    s_callret_base[slot][1] = g_dirty_ram_blocks_run;
    s_callret_base[slot][2] = psx_interrupt_total_checks();
    return slot;
}

void callret_end(int slot, CPUState *ctx, uint32_t code)
{
    if (slot < 0 || slot > 63)
        return;
    PsxCallRetEntry &e = g_callret_ring[slot];
    e.code = code;
    e.out_pc = ctx->pc;
    e.out_r31 = ctx->gpr[31];
    e.out_sp = ctx->gpr[29];
    e.out_r16 = ctx->gpr[16];
    e.out_r19 = ctx->gpr[19];
    e.out_r2 = ctx->gpr[2];
    e.call_bail = (uint32_t)g_psx_call_bail;
    e.rfe_escape_pending = (uint32_t)g_rfe_escape_pending;
    e.exc_escape_reason = (uint32_t)g_exc_escape_reason;
    e.in_exception = (uint32_t)psx_get_in_exception();
    // The counters only matter as growth during the call: a base of 1000 and a present value of
    // 1007 store 7.
    e.d_static_hits = (uint32_t)(g_dispatch_static_hits - s_callret_base[slot][0]);
    e.d_blocks_run = (uint32_t)(g_dirty_ram_blocks_run - s_callret_base[slot][1]);
    e.d_freeze_checks = (uint32_t)(psx_interrupt_total_checks() - s_callret_base[slot][2]);
    e.func_addr = g_debug_current_func_addr;
}

// ---- Cross-call probe ------------------------------------------------------------------

namespace {

// One closed frame of the cross-call probe; a954 is the share of crossings that went to the
// re-entry hot site.
struct XSum {
    uint32_t frame, crossings, a954;
    int32_t max_depth;
    uint32_t max_stk_kb;
    uint64_t cycles;
};

// One watched crossing. op indexes kOpNames, and stk_kb is the host stack in use at that moment.
struct XDet {
    uint32_t frame;
    uint64_t cycle;
    uint32_t source, target, data, sp, r31, stk_kb, istat, imask;
    uint16_t depth;
    uint8_t op, site;
};

constexpr uint32_t kSumSlots = 512;
constexpr uint32_t kDetSlots = 16384;
constexpr int kWatchMax = 32;

const char *const kOpNames[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};

}  // namespace

static uint32_t s_xprobe_watch[kWatchMax];
static int s_xprobe_watch_n = 0;
// Once set, PSX_XPROBE_WATCH is not consulted again until a reset.
static int s_xprobe_watch_env_read = 0;
static int s_xprobe_thresholds_read = 0;

static uint32_t s_xf_frame = 0xFFFFFFFFu;
static uint32_t s_xf_crossings = 0, s_xf_a954 = 0, s_xf_stk_peak = 0;
static int32_t s_xf_max_depth = 0;
static uint64_t s_xf_start_cycle = 0;
static uint32_t s_xf_first_depth_frame = 0;
static uint64_t s_xf_first_depth_cycle = 0;
static int s_xf_first_depth_latched = 0;

uint32_t g_xprobe_frame_trip = 0, g_xprobe_stk_kb = 0, g_xprobe_warmup = 0;
static int s_xprobe_tripped = 0;
static uint32_t s_xprobe_trip_frame = 0;

static XSum *g_xsum = nullptr;
static uint64_t s_xsum_seq = 0;
static XDet *g_xdet = nullptr;
static uint64_t s_xdet_seq = 0;

// Stops at the first item that does not begin with a digit, so in "0x10zz,0x20" only 0x10 is
// taken. Addresses are stored without segment bits: 0x8001A954 becomes 0x0001A954, the form that
// watched compares.
static void watch_parse(const char *p)
{
    s_xprobe_watch_n = 0;
    while (p && *p && s_xprobe_watch_n < kWatchMax) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';')
            ++p;
        if (!std::isdigit((unsigned char)*p))
            break;
        char *end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        if (end == p)
            break;
        s_xprobe_watch[s_xprobe_watch_n++] = (uint32_t)v & 0x1FFFFFFFu;
        p = end;
    }
}

void dirty_ram_xprobe_watch_set(const char *list)
{
    // Marks the environment as read, so a list set here is not replaced by the variable on the
    // next call. A null list leaves nothing watched.
    s_xprobe_watch_env_read = 1;
    s_xprobe_watch_n = 0;
    if (list)
        watch_parse(list);
}

int dirty_ram_xprobe_watch_get(int i, uint32_t *out)
{
    if (i < 0 || i >= s_xprobe_watch_n)
        return 0;
    if (out)
        *out = s_xprobe_watch[i];
    return 1;
}

int dirty_ram_xprobe_watch_count() { return s_xprobe_watch_n; }

// Overrides the environment thresholds and re-arms a probe that has already tripped. A threshold
// of 0 disables that test; warmup is the first frame in which a trip may happen.
void dirty_ram_xprobe_arm(uint32_t frame_trip, uint32_t stk_kb, uint32_t warmup)
{
    s_xprobe_thresholds_read = 1;
    g_xprobe_frame_trip = frame_trip;
    g_xprobe_stk_kb = stk_kb;
    g_xprobe_warmup = warmup;
    s_xprobe_tripped = 0;
}

static int watched(uint32_t target)
{
    const uint32_t p = target & 0x1FFFFFFFu;
    for (int k = 0; k < s_xprobe_watch_n; ++k)
        if (s_xprobe_watch[k] == p)
            return 1;
    return 0;
}

// Unset or empty keeps the current value. Only decimal is read, so "0x10" gives 0; negative
// numbers become 0 and large ones stop at 0x7FFFFFFF.
static uint32_t env_count(const char *name, uint32_t current)
{
    const char *v = std::getenv(name);
    if (!v || !*v)
        return current;
    const long n = std::strtol(v, nullptr, 10);
    return n < 0 ? 0u : (uint32_t)(n > 0x7FFFFFFFL ? 0x7FFFFFFFL : n);
}

// Writes the running totals as a summary row without resetting them. The JSON dump also calls
// this, so a frame still open gets a row per dump and another when it really ends; the latest row
// is the fullest.
static void close_frame()
{
    if (s_xf_frame == 0xFFFFFFFFu)
        return;
    if (!g_xsum) {
        g_xsum = static_cast<XSum *>(std::calloc(kSumSlots, sizeof(XSum)));
        if (!g_xsum)
            return;
    }
    const uint64_t now = psx_get_cycle_count();
    // A cycle counter that is now behind the start value gives 0 instead of a huge unsigned
    // difference.
    g_xsum[s_xsum_seq % kSumSlots] = XSum{s_xf_frame, s_xf_crossings, s_xf_a954, s_xf_max_depth, s_xf_stk_peak,
                                          now > s_xf_start_cycle ? now - s_xf_start_cycle : 0};
    ++s_xsum_seq;
}

// Measures from the upper bound down to the stack pointer in whole KiB, so 10239 bytes count as 9.
// Unknown bounds give 0, which can never pass the stack threshold.
static uint32_t host_stack_kib()
{
    uintptr_t low = 0, high = 0;
    if (!platform_stack_bounds(&low, &high))
        return 0;
    const uintptr_t sp = platform_stack_pointer();
    return high > sp ? (uint32_t)((high - sp) >> 10) : 0u;
}

void dirty_ram_xprobe_call_note(CPUState *ctx, uint32_t target, uint32_t source, uint32_t flag)
{
    if (!s_xprobe_watch_env_read) {
        s_xprobe_watch_env_read = 1;
        const char *v = std::getenv("PSX_XPROBE_WATCH");
        if (v && *v)
            watch_parse(v);
    }
    // With an empty watch list every call ends here, so nothing is recorded and no threshold can
    // trip.
    if (!watched(target))
        return;
    const uint32_t frame = (uint32_t)s_frame_count;
    const uint64_t now = psx_get_cycle_count();
    const int is_a954 = psx_hot_site_is(target, PSX_HOT_SITE_REENTRY);
    // 1. Frame bookkeeping.
    if (frame == s_xf_frame) {
        ++s_xf_crossings;
        if (is_a954)
            ++s_xf_a954;
    } else {
        // Must run before the fields below are overwritten, since it reads the totals of the frame
        // being left.
        close_frame();
        s_xf_frame = frame;
        s_xf_crossings = 1;
        s_xf_a954 = is_a954 ? 1 : 0;
        s_xf_max_depth = 0;
        s_xf_stk_peak = 0;
        s_xf_start_cycle = now;
    }
    // Follows the frame change, so the depth of this crossing counts towards the new frame.
    if (g_mixed_depth > s_xf_max_depth)
        s_xf_max_depth = g_mixed_depth;
    // Remembers the first crossing made at a non-zero depth and holds it until a reset.
    if (g_mixed_depth != 0 && !s_xf_first_depth_latched) {
        s_xf_first_depth_latched = 1;
        s_xf_first_depth_frame = frame;
        s_xf_first_depth_cycle = now;
    }
    // 2. Host stack in use.
    const uint32_t kib = host_stack_kib();
    if (kib > s_xf_stk_peak)
        s_xf_stk_peak = kib;
    // 3. Detail entry.
    if (!g_xdet)
        g_xdet = static_cast<XDet *>(std::calloc(kDetSlots, sizeof(XDet)));
    // Without memory only the detail entry is lost; the totals and the trip test carry on.
    if (g_xdet) {
        const int depth = g_mixed_depth < 0 ? 0 : g_mixed_depth;
        // The low byte of flag selects the data word: zero stores a0 (gpr 4), otherwise v0 (gpr
        // 2). Op 6 prints as "RES", and site is 20 plus flag, so flag 1 shows as 21. Depth is
        // clamped to fit its 16 bits.
        g_xdet[s_xdet_seq % kDetSlots] =
            XDet{frame,          now,    source, target,      (flag & 0xFFu) ? ctx->gpr[2] : ctx->gpr[4],
                 ctx->gpr[29],   ctx->gpr[31], kib, i_stat, i_mask,
                 (uint16_t)(depth > 0xFFFF ? 0xFFFF : depth), 6, (uint8_t)(20 + flag)};
        ++s_xdet_seq;
    }
    // 4. Thresholds.
    if (!s_xprobe_thresholds_read) {
        // Read on the first watched crossing, unless dirty_ram_xprobe_arm has already chosen the
        // values.
        s_xprobe_thresholds_read = 1;
        g_xprobe_frame_trip = env_count("PSX_XPROBE_FRAME_TRIP", g_xprobe_frame_trip);
        g_xprobe_stk_kb = env_count("PSX_XPROBE_STK_KB", g_xprobe_stk_kb);
        g_xprobe_warmup = env_count("PSX_XPROBE_WARMUP", g_xprobe_warmup);
    }
    // 5. Trip.
    if (s_xprobe_tripped || frame < g_xprobe_warmup)
        return;
    // Both comparisons are strict: a frame threshold of 100 trips on crossing 101 of one frame.
    if ((g_xprobe_frame_trip > 0 && s_xf_crossings > g_xprobe_frame_trip) ||
        (g_xprobe_stk_kb > 0 && kib > g_xprobe_stk_kb)) {
        // Latched before the halt, so the trip is already visible in the probe state and cannot
        // fire twice.
        s_xprobe_tripped = 1;
        s_xprobe_trip_frame = frame;
        psx_fatal_halt("xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed "
                       "threshold \xE2\x80\x94 see xprobe rings)");
    }
}

static void put_det(Out *o, const XDet &d, bool irq)
{
    put(o,
        "{\"f\":%u,\"cyc\":%" PRIu64 ",\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
        "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
        d.frame, d.cycle, d.op < 7 ? kOpNames[d.op] : "?", (unsigned)d.site, d.source, d.target, d.data, d.sp, d.r31,
        (unsigned)d.depth, d.stk_kb);
    if (irq)
        put(o, ",\"ist\":\"0x%X\",\"imk\":\"0x%X\"", d.istat, d.imask);
    put(o, "}");
}

int dirty_ram_xprobe_json(char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    // Adds the frame in progress, so the summary includes it.
    close_frame();
    Out o{buf, size, 0};
    buf[0] = 0;
    put(&o,
        "{\"tripped\":%d,\"trip_frame\":%u,\"mixed_depth_now\":%d,\"first_depth_frame\":%u,\"first_depth_cycle\":%" PRIu64
        ",\"frame_trip\":%u,\"stk_kb_trip\":%u,\"warmup\":%u,\"watched\":[",
        s_xprobe_tripped, s_xprobe_trip_frame, g_mixed_depth, s_xf_first_depth_frame, s_xf_first_depth_cycle,
        g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup);
    const uint64_t dn = s_xdet_seq < kDetSlots ? s_xdet_seq : kDetSlots;
    int first = 1;
    if (g_xdet)
        for (uint64_t k = 0; k < dn && o.room() > 240; ++k) {
            const XDet &d = g_xdet[(s_xdet_seq - dn + k) % kDetSlots];
            // RES entries pass even when the watch list has changed since they were recorded;
            // other kinds need a target that is still watched.
            if (d.op != 6 && !watched(d.target))
                continue;
            // The comma depends on what was printed, not on k, because skipped entries would
            // otherwise leave a leading comma.
            if (!first)
                put(&o, ",");
            first = 0;
            put_det(&o, d, false);
        }
    put(&o, "],\"summary\":[");
    const uint64_t sn = s_xsum_seq < kSumSlots ? s_xsum_seq : kSumSlots;
    if (g_xsum)
        for (uint64_t k = 0; k < sn && o.room() > 160; ++k) {
            const XSum &s = g_xsum[(s_xsum_seq - sn + k) % kSumSlots];
            put(&o, "%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%" PRIu64 "}", k ? "," : "",
                s.frame, s.crossings, s.a954, s.max_depth, s.max_stk_kb, s.cycles);
        }
    put(&o, "],\"detail\":[");
    if (g_xdet) {
        // The last up to 24 entries of the current frame, oldest first.
        uint64_t k0 = s_xdet_seq;
        // Steps back from the newest entry until 24 are taken or an older frame begins. If the
        // last 30 entries share the current frame, k0 ends at seq - 24.
        while (k0 > 0 && s_xdet_seq - k0 < 24 && s_xdet_seq - k0 < kDetSlots &&
               g_xdet[(k0 - 1) % kDetSlots].frame == s_xf_frame)
            --k0;
        for (uint64_t k = k0; k < s_xdet_seq; ++k) {
            if (k != k0)
                put(&o, ",");
            put_det(&o, g_xdet[k % kDetSlots], true);
        }
    }
    put(&o, "]}");
    return o.len;
}

// The summary and detail buffers stay allocated; with their sequences at zero the old rows are no
// longer read. Both environment flags are cleared, so the next calls read the variables afresh.
void interp_probes_reset()
{
    g_site_interp = {{}, 0, 0, 0xFFFFFFFFu, 0};
    g_site_dd954 = {{}, 0, 0, 0xFFFFFFFFu, 0};
    g_site_dd264 = {{}, 0, 0, 0xFFFFFFFFu, 0};
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
    std::memset(g_callret_ring, 0, sizeof g_callret_ring);
    s_xprobe_watch_n = 0;
    s_xprobe_watch_env_read = 0;
    s_xprobe_thresholds_read = 0;
    g_xprobe_frame_trip = g_xprobe_stk_kb = g_xprobe_warmup = 0;
    s_xprobe_tripped = 0;
    s_xprobe_trip_frame = 0;
    s_xf_frame = 0xFFFFFFFFu;
    s_xf_crossings = s_xf_a954 = s_xf_stk_peak = 0;
    s_xf_max_depth = 0;
    s_xf_start_cycle = 0;
    s_xf_first_depth_frame = 0;
    s_xf_first_depth_cycle = 0;
    s_xf_first_depth_latched = 0;
    s_xsum_seq = 0;
    s_xdet_seq = 0;
}

// ---- Instruction-log marker ----------------------------------------------------------

void dirty_ram_log_marker(uint32_t tag)
{
    if (g_insn_log_frozen)
        return;
    DirtyRamInsnLogRecord r{};
    // An impossible instruction address, as it is not word-aligned, tells a marker from a logged
    // instruction; insn then carries the tag.
    r.pc = 0xFFFFFFFFu;
    r.insn = tag;
    r.frame = (uint32_t)s_frame_count;
    g_dirty_ram_insn_log = r;
    ++g_dirty_ram_insn_log_seq;
}
