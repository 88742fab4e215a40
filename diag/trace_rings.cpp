// Diagnostic trace rings. Each is allocated on its first record; readers on
// other threads (the crash report, freeze dumps) may see a half-written
// record and check its sequence.
#include "diag/trace_rings.h"

#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "runtime/interpreter.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_dispatch.h"
#include "diag/debug_server.h"

extern uint64_t s_frame_count;

int g_insn_log_frozen = 0;
uint32_t g_insn_freeze_addr = 0;
uint32_t g_insn_freeze_count = 0;
uint32_t g_insn_freeze_nth = 0;
uint32_t g_insn_freeze_on_target = 0;
uint32_t g_freeze_snap_valid = 0, g_freeze_snap_pc = 0, g_freeze_snap_insn = 0, g_freeze_snap_tcb = 0;
uint32_t g_freeze_snap_gpr[32] = {};
uint32_t g_insn_gate_lo = 0, g_insn_gate_hi = 0;
uint32_t g_ra_load_watch = 0;
uint32_t g_ra_load_snap_valid = 0, g_ra_load_snap_pc = 0, g_ra_load_snap_insn = 0, g_ra_load_snap_before_ra = 0,
         g_ra_load_snap_srcaddr = 0;
uint32_t g_ra_load_snap_gpr[32] = {};
uint32_t g_s3_smear_lo = 0, g_s3_smear_hi = 0, g_s3_smear_excl = 0, g_s3_smear_valid = 0, g_s3_smear_pc = 0,
         g_s3_smear_insn = 0, g_s3_smear_old = 0, g_s3_smear_new = 0, g_s3_smear_tgt = 0, g_s3_smear_frame = 0;
// Single flag that the record paths test. parity_sync() derives it from the armed and frozen
// states, so it should not be set by hand.
int g_parity_trace_live = 0;
// One-shot flag: card_data_writes_arm() sets it and the first matching store clears it.
int g_card_data_watch_armed = 0;

namespace {

template <typename T>
T *ring_alloc(T *&p, size_t n)
{
    // calloc gives zeroed records. When it fails the pointer stays null, the caller drops its
    // record, and the next record tries again.
    if (!p)
        p = static_cast<T *>(std::calloc(n, sizeof(T)));
    return p;
}

// Appends printf text at *pos while it stays below limit; false once the
// text would not fit (nothing appended then).
bool put(char *buf, int limit, int *pos, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
bool put(char *buf, int limit, int *pos, const char *fmt, ...)
{
    if (*pos >= limit)
        return false;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + *pos, (size_t)(limit - *pos), fmt, ap);
    va_end(ap);
    // The terminator needs room as well: at position 10 with limit 16, five characters fit and six
    // are refused. Text that vsnprintf already wrote is cut off again at the old position, so the
    // buffer still ends in whole pieces.
    if (n < 0 || *pos + n >= limit) {
        buf[*pos] = '\0';
        return false;
    }
    *pos += n;
    return true;
}

}  // namespace

// ---- Event ring ----------------------------------------------------------------

namespace {
EventRingEntry *s_event_ring = nullptr;
uint64_t s_event_seq = 0;

// Common path of both record functions. The sequence number picks the slot by remainder and is
// stored in the record, which is how event_ring_get() tells the wanted event from a newer one in
// the same slot.
void event_append(int kind, int arg, uint32_t value)
{
    if (!ring_alloc(s_event_ring, kEventRingSize))
        return;
    const uint64_t seq = s_event_seq;
    EventRingEntry &e = s_event_ring[seq % kEventRingSize];
    e.seq = seq;
    e.cycle = psx_get_cycle_count();
    e.frame = (uint32_t)s_frame_count;
    const CPUState *cpu = debug_cpu_ptr;
    // The CPU pointer may still be null when an event arrives, and the pc is then recorded as 0.
    e.pc = cpu ? cpu->pc : 0;
    e.func = g_debug_current_func_addr;
    e.i_stat = i_stat;
    e.i_mask = i_mask;
    e.value = value;
    e.kind = (uint16_t)kind;
    e.overlay = 0;
    e.context = dirty_ram_interp_is_active() ? 3 : 1;
    e.arg = (uint8_t)arg;
    // The total moves on after the fields are filled, so the number of a record being written is
    // not yet below the total.
    s_event_seq = seq + 1;
}

// Shared by the buffer and file dumps. The comma leads the entry, so a caller can stop after any
// entry without leaving a trailing one.
int event_json(char *buf, int limit, int *pos, const EventRingEntry &e, bool first)
{
    return put(buf, limit, pos,
               "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":%u,\"name\":\"%s\",\"arg\":%u,"
               "\"value\":\"0x%08X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
               "\"context\":%u,\"overlay\":%u}",
               first ? "" : ",", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, (unsigned)e.kind,
               event_ring_kind_name(e.kind), (unsigned)e.arg, e.value, e.pc, e.func, e.i_stat, e.i_mask,
               (unsigned)e.context, (unsigned)e.overlay);
}
}  // namespace

void event_ring_record(int kind, int arg) { event_append(kind, arg, 0); }
void event_ring_record_aux(int kind, int arg, uint32_t value) { event_append(kind, arg, value); }

void event_ring_clear()
{
    if (s_event_ring)
        std::memset(s_event_ring, 0, sizeof(EventRingEntry) * kEventRingSize);
    // Numbering restarts at 0, so sequence numbers kept from before the clear no longer name the
    // same events.
    s_event_seq = 0;
}

uint64_t event_ring_total() { return s_event_seq; }

int event_ring_get(uint64_t seq, EventRingEntry *out)
{
    // The order of the tests matters: once seq is known to be below the total, the subtraction
    // cannot wrap. A distance above the ring size means that the slot has been reused.
    if (!s_event_ring || seq >= s_event_seq || s_event_seq - seq > kEventRingSize || !out)
        return 0;
    *out = s_event_ring[seq % kEventRingSize];
    // The check is made on the copy, so a slot overwritten in the meantime with another number is
    // reported as missing.
    return out->seq == seq;
}

const char *event_ring_kind_name(int kind)
{
    switch (kind) {
    case 1: return "DELIVER";
    case 2: return "GATE_REFUSE";
    case 3: return "ISTAT_RAISE";
    case 4: return "ISTAT_CHANGE";
    case 5: return "DMA_KICK";
    case 6: return "DMA_DONE";
    case 8: return "DMA_SCHED";
    case 9: return "ENQ";
    case 10: return "DEQ";
    default: return "?";
    }
}

int event_ring_dump_json(char *buf, int size, int n)
{
    if (!buf || size <= 0)
        return 0;
    buf[0] = '\0';
    if (n <= 0)
        n = 256;
    const uint64_t total = s_event_seq;
    const uint64_t avail = total < kEventRingSize ? total : kEventRingSize;
    // Takes the newest n events, or fewer if the ring holds fewer; a count of zero or less was
    // turned into 256 above.
    const uint64_t take = (uint64_t)n < avail ? (uint64_t)n : avail;
    int pos = 0;
    // Entries stop 600 bytes before the end; the closing text always fits.
    const int limit = size > 600 ? size - 600 : 0;
    if (!put(buf, size, &pos, "{\"total\":%llu,\"events\":[", (unsigned long long)total))
        return 0;
    // Stays true until an entry is really written, so events skipped by event_ring_get() leave no
    // stray comma at the start.
    bool first = true;
    for (uint64_t s = total - take; s < total; ++s) {
        EventRingEntry e;
        if (!event_ring_get(s, &e))
            continue;
        const int before = pos;
        if (!event_json(buf, limit, &pos, e, first)) {
            pos = before;
            buf[pos] = '\0';
            break;
        }
        first = false;
    }
    // Uses the full size, unlike the entries, so the reserved tail is there for it and the JSON is
    // closed even when the loop stopped early.
    put(buf, size, &pos, "]}");
    return pos;
}

// Writes the whole ring, oldest event first, one per line. Returns the number of entries, or -1 if
// the file cannot be opened or committed.
int event_ring_dump_file(const char *path)
{
    PlatformOutputFile out(path ? path : "event_ring.json");
    FILE *f = out.file();
    if (!f)
        return -1;
    const uint64_t total = s_event_seq;
    const uint64_t avail = total < kEventRingSize ? total : kEventRingSize;
    std::fputc('[', f);
    int written = 0;
    char line[512];
    for (uint64_t s = total - avail; s < total; ++s) {
        EventRingEntry e;
        if (!event_ring_get(s, &e))
            continue;
        int pos = 0;
        // The comma depends on what was written and not on the loop index, because the first
        // sequence numbers may be skipped.
        event_json(line, (int)sizeof line, &pos, e, written == 0);
        std::fputs(line, f);
        std::fputc('\n', f);
        ++written;
    }
    std::fputs("]\n", f);
    return out.commit() ? written : -1;
}

// ---- Device trace --------------------------------------------------------------

namespace {
constexpr uint32_t kDeviceRing = 1048576;
DeviceTraceEvent *s_dev_ring = nullptr;
uint64_t s_dev_seq = 0;
int s_dev_armed = 0;
}  // namespace

// Returns 1 when the event was stored and 0 when the trace is disarmed or has no memory. The ring
// is allocated by the first armed event, so a trace that is never armed costs no memory.
int device_trace_note(int line, int detail)
{
    if (!s_dev_armed)
        return 0;
    if (!ring_alloc(s_dev_ring, kDeviceRing))
        return 0;
    const uint64_t seq = s_dev_seq++;
    DeviceTraceEvent &e = s_dev_ring[seq % kDeviceRing];
    e.seq = seq;
    e.cycle = psx_get_cycle_count();
    e.frame = (uint32_t)s_frame_count;
    e.source = (uint32_t)line;
    e.detail = (uint32_t)detail;
    return 1;
}

// Arming and disarming leave the stored events alone; device_trace_reset() clears them and in turn
// leaves the armed state alone.
void device_trace_arm(int on) { s_dev_armed = on ? 1 : 0; }
int device_trace_is_armed() { return s_dev_armed; }
void device_trace_reset()
{
    s_dev_seq = 0;
    if (s_dev_ring)
        std::memset(s_dev_ring, 0, sizeof(DeviceTraceEvent) * kDeviceRing);
}
uint64_t device_trace_total() { return s_dev_seq; }

// Copies the newest events, oldest of them first, and returns how many were copied. The request is
// cut to what was recorded and then to the ring size, so out needs room for count entries at most.
uint32_t device_trace_get(DeviceTraceEvent *out, uint32_t count)
{
    if (!out || !s_dev_ring)
        return 0;
    uint64_t n = count;
    if (n > s_dev_seq)
        n = s_dev_seq;
    if (n > kDeviceRing)
        n = kDeviceRing;
    // With 10 events recorded and 4 asked for, the copy starts at 6 and yields events 6 to 9.
    const uint64_t start = s_dev_seq - n;
    for (uint64_t i = 0; i < n; ++i)
        out[i] = s_dev_ring[(start + i) % kDeviceRing];
    return (uint32_t)n;
}

const char *device_source_str(uint32_t source)
{
    // The position in the list is the source number stored by device_trace_note(), so entries must
    // not be reordered; the bound below must grow with the list.
    static const char *const names[] = {"vblank", "gpu",    "cdrom",  "dma",  "timer0", "timer1",
                                        "timer2", "sio0",   "sio1",   "spu",  "pio"};
    return source < 11 ? names[source] : "?";
}

// ---- GPU timeline ----------------------------------------------------------------

namespace {
constexpr uint32_t kTimelineRing = 32768;
GpuTimelineEntry *s_tl_ring = nullptr;
uint64_t s_tl_seq = 0;
int s_tl_frozen = 0;
}  // namespace

void gpu_timeline_note(int kind, int a, uint32_t b)
{
    gpu_timeline_note_at(kind, a, b, psx_get_cycle_count(), (uint32_t)s_frame_count);
}

// Takes the cycle and frame from the caller, for an event whose time is not the moment of the
// call.
void gpu_timeline_note_at(int kind, int a, uint32_t b, uint64_t cycle, uint32_t frame)
{
    // The frozen test comes first, so a frozen timeline neither changes nor allocates.
    if (s_tl_frozen || !ring_alloc(s_tl_ring, kTimelineRing))
        return;
    const uint64_t seq = s_tl_seq;
    GpuTimelineEntry &e = s_tl_ring[seq % kTimelineRing];
    e.seq = seq;
    e.cycle = cycle;
    e.frame = frame;
    e.a = a;
    e.b = b;
    e.kind = (uint8_t)kind;
    s_tl_seq = seq + 1;
}

int gpu_timeline_set_frozen(int frozen)
{
    s_tl_frozen = frozen ? 1 : 0;
    return s_tl_frozen;
}
int gpu_timeline_frozen() { return s_tl_frozen; }
uint64_t gpu_timeline_total() { return s_tl_seq; }

int gpu_timeline_get(uint64_t seq, GpuTimelineEntry *out)
{
    // With 40,000 events recorded the oldest one left is 7232: its distance is exactly 32,768 and
    // passes, while 7231 is one too far.
    if (!s_tl_ring || !out || seq >= s_tl_seq || s_tl_seq - seq > kTimelineRing)
        return 0;
    *out = s_tl_ring[seq % kTimelineRing];
    return out->seq == seq;
}

const char *gpu_timeline_kind_name(int kind)
{
    // Index 0 is only a filler that lets the kinds from 1 to 9 index the list directly.
    static const char *const names[] = {"?",      "vblank",       "disp_start",   "draw_area", "ll_start",
                                        "ll_end", "present",      "present_skip", "disp_capture", "fill"};
    return kind >= 1 && kind <= 9 ? names[kind] : "?";
}

int gpu_timeline_dump_json(char *buf, int size, int n)
{
    if (!buf || size <= 0)
        return 0;
    buf[0] = '\0';
    if (n <= 0)
        n = 256;
    const uint64_t total = s_tl_seq;
    const uint64_t avail = total < kTimelineRing ? total : kTimelineRing;
    const uint64_t take = (uint64_t)n < avail ? (uint64_t)n : avail;
    int pos = 0;
    // Same layout as the event ring dump: entries stay 600 bytes clear of the end, and a buffer of
    // 600 bytes or less gets an empty event list if the opening and closing text fit.
    const int limit = size > 600 ? size - 600 : 0;
    if (!put(buf, size, &pos, "{\"total\":%llu,\"events\":[", (unsigned long long)total))
        return 0;
    bool first = true;
    for (uint64_t s = total - take; s < total; ++s) {
        GpuTimelineEntry e;
        if (!gpu_timeline_get(s, &e))
            continue;
        const int before = pos;
        if (!put(buf, limit, &pos, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":%d,\"b\":%u}",
                 first ? "" : ",", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame,
                 gpu_timeline_kind_name(e.kind), e.a, e.b)) {
            pos = before;
            buf[pos] = '\0';
            break;
        }
        first = false;
    }
    put(buf, size, &pos, "]}");
    return pos;
}

// ---- Present-image ring --------------------------------------------------------------

namespace {
constexpr int kPresentSlots = 600;
// Keeps the number and size of a presented image, not its pixels. Numbers start at 1, so seq 0
// marks a slot that was never filled.
struct PresentSlot {
    uint32_t seq, frame, width, height;
};
PresentSlot s_present[kPresentSlots];
uint32_t s_present_seq = 0;  // images pushed; the newest has this number
int s_present_frozen = 0;

void present_push(uint32_t frame, uint32_t width, uint32_t height)
{
    if (s_present_frozen)
        return;
    // The increment comes first, which keeps 0 free as the empty mark and makes s_present_seq the
    // number of the newest image.
    const uint32_t seq = ++s_present_seq;
    s_present[seq % kPresentSlots] = {seq, frame, width, height};
}
}  // namespace

void present_image_ring_push(uint32_t frame, uint32_t width, uint32_t height, const uint16_t *)
{
    present_push(frame, width, height);
}
void present_image_ring_push_argb(uint32_t frame, uint32_t width, uint32_t height, const uint32_t *)
{
    present_push(frame, width, height);
}
int present_image_ring_set_frozen(int frozen)
{
    s_present_frozen = frozen ? 1 : 0;
    return s_present_frozen;
}
int present_image_ring_frozen() { return s_present_frozen; }

void present_image_ring_sequence_span(uint32_t *oldest_seq, uint32_t *newest_seq)
{
    const uint32_t newest = s_present_seq;
    // With 600 images pushed the oldest is 1. The next push, number 601, lands in slot 1 over
    // image 1, and the oldest becomes 2. Before any push both ends are 0.
    const uint32_t oldest = newest == 0 ? 0 : (newest > (uint32_t)kPresentSlots ? newest - kPresentSlots + 1 : 1);
    if (oldest_seq)
        *oldest_seq = oldest;
    if (newest_seq)
        *newest_seq = newest;
}

// Scans the slots for the lowest and highest frame instead of trusting push order, so frame
// numbers that jump back are still covered. An empty ring gives 0 for the frames and the count.
void present_image_ring_span(uint32_t *oldest_frame, uint32_t *newest_frame, int *count)
{
    uint32_t lo = 0, hi = 0;
    int n = 0;
    for (const PresentSlot &s : s_present) {
        if (!s.seq)
            continue;
        // The first filled slot sets both bounds; otherwise the initial 0 would stay as the lowest
        // frame.
        if (n == 0 || s.frame < lo)
            lo = s.frame;
        if (n == 0 || s.frame > hi)
            hi = s.frame;
        ++n;
    }
    if (oldest_frame)
        *oldest_frame = n ? lo : 0;
    if (newest_frame)
        *newest_frame = hi;
    if (count)
        *count = n;
}

// ---- Parity trace ------------------------------------------------------------------

namespace {
constexpr uint32_t kParityRing = 131072;
ParityTraceEntry *s_par_ring = nullptr;
uint64_t s_par_seq = 0;
int s_par_armed = 0, s_par_frozen = 0;
uint32_t s_par_tcb = 0, s_par_trigger = 0, s_par_field = 0;
// Guest addresses whose words are copied into each record. The arrays of 6 here and the loops over
// them must keep the same size.
uint32_t s_par_watch[6];
int s_par_watch_count = 0;
// Last writer of each watched word.
uint32_t s_par_wwpc[6], s_par_wwf[6], s_par_wwt[6];
uint64_t s_par_wwcy[6];
// Kept because parity_trace_note_write() is given no way to read guest memory and stamps writers
// with this value instead.
uint32_t s_par_cur_tcb = 0;  // thread block seen by the newest record

// Must run after any change to the armed or frozen state. The live flag is updated before
// memory_store_plain_sync() is called.
void parity_sync()
{
    g_parity_trace_live = s_par_armed && !s_par_frozen;
    memory_store_plain_sync();
}
}  // namespace

int parity_trace_is_armed() { return s_par_armed; }
int parity_trace_is_frozen() { return s_par_frozen; }
void parity_trace_arm(int on)
{
    // Arming does not lift a freeze: after the trigger has fired, recording resumes only once
    // parity_trace_reset() has run.
    s_par_armed = on ? 1 : 0;
    parity_sync();
}
void parity_trace_reset()
{
    s_par_seq = 0;
    // The armed state and the configuration survive a reset, so an armed trace is live again after
    // the sync at the end.
    s_par_frozen = 0;
    std::memset(s_par_wwpc, 0, sizeof s_par_wwpc);
    std::memset(s_par_wwf, 0, sizeof s_par_wwf);
    std::memset(s_par_wwt, 0, sizeof s_par_wwt);
    std::memset(s_par_wwcy, 0, sizeof s_par_wwcy);
    if (s_par_ring)
        std::memset(s_par_ring, 0, sizeof(ParityTraceEntry) * kParityRing);
    parity_sync();
}

// A tcb or trigger address of 0 switches that part off. Watches beyond the sixth are ignored, and
// a null list or negative count means none. Last-writer stamps are not cleared here;
// parity_trace_reset() does that.
void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t tcb_field_offset, uint32_t, const uint32_t *watch,
                         int count)
{
    s_par_tcb = tcb;
    s_par_trigger = trigger;
    s_par_field = tcb_field_offset;
    if (count < 0 || !watch)
        count = 0;
    if (count > 6)
        count = 6;
    std::memset(s_par_watch, 0, sizeof s_par_watch);
    for (int i = 0; i < count; ++i)
        s_par_watch[i] = watch[i];
    s_par_watch_count = count;
}

// Records one event together with the guest state around it. read_word fetches guest words with
// user passed through; without it the thread block, its state and the watched words are stored as
// 0.
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         uint32_t (*read_word)(void *user, uint32_t addr), void *user)
{
    if (!g_parity_trace_live || !ring_alloc(s_par_ring, kParityRing))
        return;
    const uint64_t seq = s_par_seq++;
    ParityTraceEntry &e = s_par_ring[seq % kParityRing];
    e.seq = seq;
    e.frame = (uint32_t)s_frame_count;
    e.cycle = psx_get_cycle_count();
    e.kind = (uint32_t)kind;
    // Two steps of indirection: the configured address holds the pointer to the current thread
    // block, and the state word lies s_par_field bytes into that block. A zero pointer is not
    // followed.
    e.cur_tcb = read_word && s_par_tcb ? read_word(user, s_par_tcb) : 0;
    s_par_cur_tcb = e.cur_tcb;
    e.state = read_word && e.cur_tcb ? read_word(user, e.cur_tcb + s_par_field) : 0;
    e.pc = pc;
    e.ra = ra;
    e.sp = sp;
    e.target = target;
    const CPUState *cpu = debug_cpu_ptr;
    e.epc = cpu ? cpu->cop0[PSX_COP0_EPC] : 0;
    // Each watched word is stored next to its last writer, so one record shows both the value and
    // who put it there. Unused watches read as 0.
    for (int i = 0; i < 6; ++i) {
        const bool on = i < s_par_watch_count;
        e.w[i] = on && read_word ? read_word(user, s_par_watch[i]) : 0;
        e.wwpc[i] = s_par_wwpc[i];
        e.wwcy[i] = s_par_wwcy[i];
        e.wwf[i] = s_par_wwf[i];
        e.wwt[i] = s_par_wwt[i];
    }
}

// Called for a store of width bytes. It stamps the watches that the store touches and adds no
// record of its own; the stamps show up in the next record.
void parity_trace_note_write(uint32_t offset, int width, uint32_t writer_pc)
{
    if (!g_parity_trace_live)
        return;
    const uint32_t lo = offset & 0x1FFFFFFFu, hi = lo + (uint32_t)width;
    for (int i = 0; i < s_par_watch_count; ++i) {
        // The watch is reduced to a word-aligned RAM offset so that mirrored addresses compare
        // equal. With a mask of 0x1FFFFF, 0x80010006 becomes 0x10004.
        const uint32_t w = s_par_watch[i] & g_psx_ram_mask & ~3u;
        // Overlap test on half-open ranges. For the word at 0x10004 a byte store to 0x10007
        // matches, while one to 0x10008 does not.
        if (lo < w + 4 && w < hi) {
            s_par_wwpc[i] = writer_pc;
            s_par_wwcy[i] = psx_get_cycle_count();
            s_par_wwf[i] = (uint32_t)s_frame_count;
            s_par_wwt[i] = s_par_cur_tcb;
        }
    }
    // A store to the trigger word ends the recording.
    const uint32_t t = s_par_trigger & g_psx_ram_mask & ~3u;
    // The stamps above are made before the freeze, so a trigger word that is also watched still
    // gets its writer noted. No record is added for that last store.
    if (s_par_trigger && lo < t + 4 && t < hi) {
        s_par_frozen = 1;
        parity_sync();
    }
}

uint64_t parity_trace_total() { return s_par_seq; }

// Copies the newest records in order of age, oldest first. After a freeze these are the records
// that led up to the trigger store.
uint32_t parity_trace_get(ParityTraceEntry *out, uint32_t count)
{
    if (!out || !s_par_ring)
        return 0;
    uint64_t n = count;
    if (n > s_par_seq)
        n = s_par_seq;
    if (n > kParityRing)
        n = kParityRing;
    const uint64_t start = s_par_seq - n;
    for (uint64_t i = 0; i < n; ++i)
        out[i] = s_par_ring[(start + i) % kParityRing];
    return (uint32_t)n;
}

const char *parity_kind_str(uint32_t kind) { return kind == 0 ? "fn_entry" : kind == 3 ? "thread_switch" : "?"; }

// ---- Card data writes and card reads --------------------------------------------------

namespace {
constexpr uint32_t kCardWrites = 4096;
CardDataWrite *s_cdw_ring = nullptr;
uint64_t s_cdw_seq = 0;
// Context given when the watch was armed, copied into the record when the store turns up.
uint8_t s_cdw_byte = 0, s_cdw_state = 0, s_cdw_idx = 0, s_cdw_slot = 0;

// A plain list and not a ring: it keeps the first 32 reads and ignores later ones until
// card_read_summary_reset().
constexpr uint32_t kCardReads = 32;
CardReadSummary s_crs[kCardReads];
uint32_t s_crs_count = 0;
uint64_t s_crs_seq = 0;
}  // namespace

// Waits for the next store whose low byte equals byte. Arming again before a match replaces the
// awaited byte and its context, and needs no new sync since the flag does not change.
void card_data_writes_arm(uint8_t byte, uint8_t card_state, uint8_t data_index, uint8_t slot)
{
    s_cdw_byte = byte;
    s_cdw_state = card_state;
    s_cdw_idx = data_index;
    s_cdw_slot = slot;
    if (!g_card_data_watch_armed) {
        g_card_data_watch_armed = 1;
        memory_store_plain_sync();
    }
}

// Returns 1 when the store was recorded. Just the low 8 bits are compared, so a word store of
// 0x12345678 matches an awaited 0x78.
int card_data_writes_check(uint32_t offset, uint32_t value, int width)
{
    if (!g_card_data_watch_armed || (value & 0xFF) != s_cdw_byte)
        return 0;
    // If there is no memory for the ring the watch stays armed, and the next matching store tries
    // again.
    if (!ring_alloc(s_cdw_ring, kCardWrites))
        return 0;
    const uint64_t seq = s_cdw_seq++;
    CardDataWrite &r = s_cdw_ring[seq % kCardWrites];
    r.seq = seq;
    r.cyc = psx_get_cycle_count();
    r.addr = offset;
    r.value = value;
    r.store_pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.width = (uint16_t)width;
    r.mc_state = s_cdw_state;
    r.mc_idx = s_cdw_idx;
    r.slot = s_cdw_slot;
    // One match ends the watch. The flag is cleared before the sync, in the same order as when
    // arming.
    g_card_data_watch_armed = 0;
    memory_store_plain_sync();
    return 1;
}

// Hands out the ring itself, not a copy, and returns the number of filled entries. After 4,100
// records that is 4,096 and write_index is 4, which is also the oldest entry; before the ring is
// full the oldest is entry 0.
unsigned card_data_writes_get(CardDataWrite **ring, uint64_t *total_seq, int *write_index)
{
    if (ring)
        *ring = s_cdw_ring;
    if (total_seq)
        *total_seq = s_cdw_seq;
    if (write_index)
        *write_index = (int)(s_cdw_seq % kCardWrites);
    if (!s_cdw_ring)
        return 0;
    return s_cdw_seq < kCardWrites ? (unsigned)s_cdw_seq : kCardWrites;
}

void card_data_writes_reset()
{
    s_cdw_seq = 0;
    g_card_data_watch_armed = 0;
    memory_store_plain_sync();
    if (s_cdw_ring)
        std::memset(s_cdw_ring, 0, sizeof(CardDataWrite) * kCardWrites);
}

// A non-null data must hold at least as many bytes as the record's data field; null stores zeros.
void card_read_summary_record(uint8_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum, uint8_t data_idx,
                              const uint8_t *data)
{
    if (s_crs_count >= kCardReads)
        return;
    CardReadSummary &r = s_crs[s_crs_count++];
    r.seq = s_crs_seq++;
    r.cyc = psx_get_cycle_count();
    r.sector = sector;
    r.slot = slot;
    r.cmd = cmd;
    r.checksum = checksum;
    r.data_idx = data_idx;
    r.current_func = g_debug_current_func_addr;
    r.last_store_pc = g_debug_last_store_pc;
    r.dest_ram = 0;
    if (data)
        std::memcpy(r.data, data, sizeof r.data);
    else
        std::memset(r.data, 0, sizeof r.data);
}

unsigned card_read_summary_get(CardReadSummary **out)
{
    if (out)
        *out = s_crs;
    return s_crs_count;
}

void card_read_summary_reset()
{
    s_crs_count = 0;
    s_crs_seq = 0;
    std::memset(s_crs, 0, sizeof s_crs);
}

// ---- Latency ring ------------------------------------------------------------------

namespace {
constexpr uint32_t kLatencyRing = 4096;
// One frame from input to the end of the swap. A stage time of 0 means that the stage has not been
// reached.
struct LatencyRecord {
    uint64_t seq;
    uint64_t input_ns, paced_ns, swap_begin_ns, swap_end_ns;
};
LatencyRecord *s_lat = nullptr;
uint64_t s_lat_seq = 0;  // records opened
int s_lat_mode = 0;
char s_lat_backend[16] = "";

// The emulation thread opens the records and stamps their input; the swap
// stamps come from whichever thread presents (the render thread while it
// runs): every word of a record and the count are read and written whole.
uint64_t lat_ld(const uint64_t &v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }
void lat_st(uint64_t &v, uint64_t x) { __atomic_store_n(&v, x, __ATOMIC_RELAXED); }

LatencyRecord *lat_current()
{
    // Pairs with the release store in latency_ring_frame_begin(): a thread that sees the new count
    // also sees the ring pointer and the fields set before it. The newest record is one below the
    // count, so a count of 4,097 means slot 0.
    const uint64_t seq = __atomic_load_n(&s_lat_seq, __ATOMIC_ACQUIRE);
    return s_lat && seq ? &s_lat[(seq - 1) % kLatencyRing] : nullptr;
}
}  // namespace

// Opens the record of a frame and stamps its input time. Later marks go to this record until the
// next frame begins.
void latency_ring_frame_begin()
{
    if (!ring_alloc(s_lat, kLatencyRing))
        return;
    const uint64_t seq = lat_ld(s_lat_seq);
    LatencyRecord &r = s_lat[seq % kLatencyRing];
    lat_st(r.seq, seq);
    lat_st(r.input_ns, platform_clock_ns());
    // The slot may hold an old frame, so its stage times are cleared before the count makes the
    // record current.
    lat_st(r.paced_ns, 0);
    lat_st(r.swap_begin_ns, 0);
    lat_st(r.swap_end_ns, 0);
    __atomic_store_n(&s_lat_seq, seq + 1, __ATOMIC_RELEASE);
}

// Stamps a stage of the newest record: 1 paced, 2 swap begin, 3 swap end. Other stages and calls
// before the first frame have no effect, and a repeated stage overwrites the earlier time.
void latency_ring_mark(int stage)
{
    LatencyRecord *r = lat_current();
    if (!r)
        return;
    const uint64_t t = platform_clock_ns();
    if (stage == 1)
        lat_st(r->paced_ns, t);
    else if (stage == 2)
        lat_st(r->swap_begin_ns, t);
    else if (stage == 3)
        lat_st(r->swap_end_ns, t);
}

// Moves the input time of the open record forward, so its latencies count from this call and not
// from the start of the frame.
void latency_ring_restamp_input()
{
    if (LatencyRecord *r = lat_current())
        lat_st(r->input_ns, platform_clock_ns());
}

void latency_ring_set_present_mode(int mode) { s_lat_mode = mode; }
void latency_ring_set_backend(const char *name)
{
    std::snprintf(s_lat_backend, sizeof s_lat_backend, "%s", name ? name : "");
}

// Reports mean and worst latency over the newest window frames; a window of 0 or less takes the
// whole ring. "window" is the number of frames looked at and "measured" the number with a usable
// time.
int latency_ring_summary_json(char *buffer, int size, int window)
{
    if (!buffer || size <= 0)
        return 0;
    const uint64_t avail = s_lat_seq < kLatencyRing ? s_lat_seq : kLatencyRing;
    uint64_t take = window > 0 ? (uint64_t)window : avail;
    if (take > avail)
        take = avail;
    uint64_t n = 0, sum = 0, worst = 0;
    for (uint64_t s = s_lat_seq - take; s < s_lat_seq; ++s) {
        const LatencyRecord &r = s_lat[s % kLatencyRing];
        const uint64_t end = lat_ld(r.swap_end_ns), input = lat_ld(r.input_ns);
        // Skips a reused slot, a frame whose swap has not ended, and an end before the input,
        // which would wrap to a huge unsigned difference.
        if (lat_ld(r.seq) != s || !end || end < input)
            continue;
        // Nanoseconds to whole microseconds, rounded down: input at 5,000,000 and swap end at
        // 21,700,000 give 16,700.
        const uint64_t us = (end - input) / 1000;
        sum += us;
        worst = us > worst ? us : worst;
        ++n;
    }
    int pos = 0;
    buffer[0] = '\0';
    put(buffer, size, &pos,
        "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,\"window\":%llu,\"measured\":%llu,"
        "\"mean_us\":%llu,\"max_us\":%llu}",
        s_lat_backend, s_lat_mode, (unsigned long long)s_lat_seq, (unsigned long long)take, (unsigned long long)n,
        (unsigned long long)(n ? sum / n : 0), (unsigned long long)worst);
    return pos;
}

int latency_ring_dump_json(char *buffer, int size, int count)
{
    if (!buffer || size <= 0)
        return 0;
    const uint64_t avail = s_lat_seq < kLatencyRing ? s_lat_seq : kLatencyRing;
    // Unlike the summary, a count of 0 or less selects nothing and yields an empty array.
    uint64_t take = count > 0 ? (uint64_t)count : 0;
    if (take > avail)
        take = avail;
    int pos = 0;
    buffer[0] = '\0';
    if (!put(buffer, size, &pos, "["))
        return 0;
    // Two bytes are held back for the closing bracket and the terminator.
    const int limit = size > 2 ? size - 2 : 0;
    bool first = true;
    for (uint64_t s = s_lat_seq - take; s < s_lat_seq; ++s) {
        const LatencyRecord &r = s_lat[s % kLatencyRing];
        const uint64_t input = lat_ld(r.input_ns);
        // Times are given relative to the input stamp, with -1 for a stage not reached.
        const auto rel = [&](uint64_t t) -> long long { return t ? (long long)((t - input) / 1000) : -1; };
        if (!put(buffer, limit, &pos, "%s{\"seq\":%llu,\"paced_us\":%lld,\"swap_begin_us\":%lld,\"swap_end_us\":%lld}",
                 first ? "" : ",", (unsigned long long)lat_ld(r.seq), rel(lat_ld(r.paced_ns)),
                 rel(lat_ld(r.swap_begin_ns)), rel(lat_ld(r.swap_end_ns))))
            break;
        first = false;
    }
    put(buffer, size, &pos, "]");
    return pos;
}

// ---- Segment misses -----------------------------------------------------------------

namespace {
constexpr uint32_t kSegRing = 4096;
constexpr uint32_t kSegSlots = 1024;
SegmentMissEntry *s_seg_ring = nullptr;
uint64_t s_seg_seq = 0;
// Tally of one pc and home pair. A count of 0 marks a free slot, and kind is that of the pair's
// first miss.
struct SegSlot {
    uint32_t pc, home;
    uint64_t count;
    int32_t kind;
};
SegSlot s_seg_slots[kSegSlots];
int s_seg_unique = 0;
}  // namespace

// Each miss goes into the ring in order and is also tallied by pair. When the 1,024 tally slots
// are full, a new pair still gets its ring entry but no tally.
void psx_segment_miss_record_kind(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint64_t frame, int kind)
{
    if (!ring_alloc(s_seg_ring, kSegRing))
        return;
    const uint64_t seq = s_seg_seq++;
    s_seg_ring[seq % kSegRing] = {seq, pc, home, ra, sp, (uint32_t)frame, kind};
    // Linear probing from the word address. 0x80010000 and 0x80011000 both start at slot 0, so the
    // second one to arrive moves on to the next free slot.
    const uint32_t start = (pc >> 2) % kSegSlots;
    for (uint32_t i = 0; i < kSegSlots; ++i) {
        SegSlot &s = s_seg_slots[(start + i) % kSegSlots];
        if (s.count && s.pc == pc && s.home == home) {
            ++s.count;
            return;
        }
        // Tallies are never removed one by one, so a free slot proves that the pair is not stored
        // further on.
        if (!s.count) {
            s = {pc, home, 1, kind};
            ++s_seg_unique;
            return;
        }
    }
}

// Records a jump target that is no known entry although the same physical address is one under
// another segment. A target that is an entry itself, or has no such alias, leaves no record.
void psx_segment_miss_note(uint32_t target, int (*is_entry)(uint32_t), uint32_t ra, uint32_t sp, uint64_t frame)
{
    if (!is_entry || is_entry(target))
        return;
    const uint32_t phys = target & 0x1FFFFFFFu;
    // The order sets which alias is reported as home when several are entries. For target
    // 0xA0012340 it tries 0x80012340, skips the target itself and ends with 0x00012340.
    for (uint32_t alias : {phys | 0x80000000u, phys | 0xA0000000u, phys}) {
        if (alias != target && is_entry(alias)) {
            psx_segment_miss_record_kind(target, alias, ra, sp, frame, 0);
            return;
        }
    }
}

uint64_t psx_segment_miss_total() { return s_seg_seq; }
int psx_segment_miss_unique() { return s_seg_unique; }

SegmentMissEntry psx_segment_miss_get(unsigned seq)
{
    // The number is wrapped to its slot, so 5,000 reads slot 904. Before the first miss the result
    // is a zeroed entry.
    return s_seg_ring ? s_seg_ring[seq % kSegRing] : SegmentMissEntry{};
}

const char *psx_segment_miss_kind_name(int kind) { return kind == 1 ? "bios" : "game"; }

// Fills the arrays with up to max pairs, most frequent first, and returns how many. Any array may
// be null; the others need room for max entries.
unsigned psx_segment_miss_summary(uint32_t *pc, uint32_t *home, uint64_t *count, int *kind, unsigned max)
{
    unsigned n = 0;
    // Selection by descending count over the (at most 1,024) slots.
    static bool taken[kSegSlots];
    std::memset(taken, 0, sizeof taken);
    while (n < max) {
        int best = -1;
        // The strict comparison leaves equal counts in slot order.
        for (uint32_t i = 0; i < kSegSlots; ++i)
            if (s_seg_slots[i].count && !taken[i] && (best < 0 || s_seg_slots[i].count > s_seg_slots[best].count))
                best = (int)i;
        if (best < 0)
            break;
        taken[best] = true;
        if (pc)
            pc[n] = s_seg_slots[best].pc;
        if (home)
            home[n] = s_seg_slots[best].home;
        if (count)
            count[n] = s_seg_slots[best].count;
        if (kind)
            kind[n] = s_seg_slots[best].kind;
        ++n;
    }
    return n;
}

void starvation_ring_reset() {}

// Frees some rings and merely zeroes others; both lead to an empty start, since a freed ring is
// allocated again by its next record.
void trace_rings_reset_for_tests()
{
    std::free(s_event_ring);
    s_event_ring = nullptr;
    s_event_seq = 0;
    device_trace_arm(0);
    device_trace_reset();
    std::free(s_tl_ring);
    s_tl_ring = nullptr;
    s_tl_seq = 0;
    s_tl_frozen = 0;
    std::memset(s_present, 0, sizeof s_present);
    s_present_seq = 0;
    s_present_frozen = 0;
    s_par_tcb = s_par_trigger = s_par_field = 0;
    std::memset(s_par_watch, 0, sizeof s_par_watch);
    s_par_watch_count = 0;
    s_par_cur_tcb = 0;
    // Disarmed before the reset so that the sync inside it turns the live flag off.
    s_par_armed = 0;
    parity_trace_reset();
    s_cdw_byte = s_cdw_state = s_cdw_idx = s_cdw_slot = 0;
    card_data_writes_reset();
    card_read_summary_reset();
    std::free(s_lat);
    s_lat = nullptr;
    __atomic_store_n(&s_lat_seq, 0, __ATOMIC_RELEASE);
    s_lat_mode = 0;
    s_lat_backend[0] = '\0';
    std::free(s_seg_ring);
    s_seg_ring = nullptr;
    s_seg_seq = 0;
    std::memset(s_seg_slots, 0, sizeof s_seg_slots);
    s_seg_unique = 0;
}
