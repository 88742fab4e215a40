// Audio trace: tap counters and the event ring (see audio_trace.h).
#include "audio/audio_trace.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Running totals of one tap, written by audio_trace_pcm and zeroed by audio_trace_init. Only
// frames is atomic; its relaxed accesses order nothing, so a reader cannot assume that the plain
// fields match it.
struct TraceTap {
    std::atomic<uint64_t> frames{0};
    uint64_t nonzero = 0;
    uint64_t audible = 0;
    int32_t peak = 0;
};

// Turns an ever-growing sequence number into a slot, which needs the ring size to be a power of
// two: event 524288 lands in slot 0 again.
constexpr uint32_t kRingMask = AUDIO_TRACE_RING - 1u;
constexpr uint32_t kDefaultRate = 44100u;

TraceTap s_taps[AUDIO_TRACE_TAPS];
uint32_t s_tap_rate[AUDIO_TRACE_TAPS] = {kDefaultRate, kDefaultRate, kDefaultRate, kDefaultRate};

AudioTraceEvent* s_events = nullptr;  // AUDIO_TRACE_RING entries, allocated with the first event
bool s_events_failed = false;         // the allocation failed once: events are counted, not kept
std::atomic<uint64_t> s_event_head{0};
std::atomic<uint32_t> s_noted_frame{0};

uint64_t s_pump_calls = 0;
uint64_t s_pump_skips = 0;
uint64_t s_underruns = 0;
uint64_t s_mute_events = 0;
uint64_t s_unmute_events = 0;
uint32_t s_queue_hiwater = 0;
// All ones means no depth seen yet, so the first render event's depth becomes the minimum.
uint32_t s_queue_lowater = 0xFFFFFFFFu;

// Allocates on demand and remembers a failure, so a failed calloc is not retried on later events.
// audio_trace_init does not clear that mark either.
bool ensure_ring() {
    if (s_events) return true;
    if (s_events_failed) return false;
    s_events = static_cast<AudioTraceEvent*>(std::calloc(AUDIO_TRACE_RING, sizeof(AudioTraceEvent)));
    if (!s_events) s_events_failed = true;
    return s_events != nullptr;
}

}  // namespace

void audio_trace_init() {
    for (TraceTap& t : s_taps) {
        t.frames.exchange(0, std::memory_order_relaxed);
        t.nonzero = 0;
        t.audible = 0;
        t.peak = 0;
    }
    // The buffer keeps its old entries, but audio_trace_events_get reads no further back than the
    // head, so they cannot be returned after this.
    s_event_head.exchange(0, std::memory_order_relaxed);
    s_noted_frame.exchange(0, std::memory_order_relaxed);
    s_pump_calls = 0;
    s_pump_skips = 0;
    s_underruns = 0;
    s_mute_events = 0;
    s_unmute_events = 0;
    s_queue_hiwater = 0;
    s_queue_lowater = 0xFFFFFFFFu;
}

void audio_trace_set_tap_rate(uint32_t tap, uint32_t rate) {
    if (tap < AUDIO_TRACE_TAPS && rate != 0) s_tap_rate[tap] = rate;
}

uint32_t audio_trace_tap_rate(uint32_t tap) { return tap < AUDIO_TRACE_TAPS ? s_tap_rate[tap] : kDefaultRate; }

void audio_trace_note_frame(uint32_t frame) { s_noted_frame.store(frame, std::memory_order_relaxed); }

void audio_trace_pcm(uint32_t tap, const int16_t* frames, int32_t n) {
    if (!frames || n <= 0 || tap >= AUDIO_TRACE_TAPS) return;
    TraceTap& t = s_taps[tap];
    uint64_t nonzero = 0, audible = 0;
    int32_t peak = t.peak;
    for (int32_t i = 0; i < n; i++) {
        int32_t l = frames[2 * i], r = frames[2 * i + 1];
        // Widening to 32 bits first lets -32768 become 32768, so a peak may exceed the largest
        // positive sample by one.
        int32_t al = l < 0 ? -l : l, ar = r < 0 ? -r : r;
        int32_t m = al > ar ? al : ar;
        nonzero += m > 0;
        // A frame is judged by its louder channel: a magnitude of 256 counts as nonzero but not
        // audible, 257 as both.
        audible += m > 256;
        if (m > peak) peak = m;
    }
    t.nonzero += nonzero;
    t.audible += audible;
    t.peak = peak;
    // A separate load and store, not an atomic add, which is enough with a single writer; two
    // threads feeding the same tap would lose counts.
    t.frames.store(t.frames.load(std::memory_order_relaxed) + static_cast<uint64_t>(n), std::memory_order_relaxed);
}

void audio_trace_event(uint16_t type, int32_t value, int32_t extra) {
    uint64_t seq = s_event_head.load(std::memory_order_relaxed);
    if (ensure_ring()) {
        AudioTraceEvent& e = s_events[seq & kRingMask];
        e.seq = seq;
        e.tap0_frames = s_taps[0].frames.load(std::memory_order_relaxed);
        e.frame = s_noted_frame.load(std::memory_order_relaxed);
        e.type = type;
        e.pad = 0;
        e.value = value;
        e.extra = extra;
    }
    // Advances even when the ring could not be allocated, so the total and the statistics below
    // keep counting events that were not stored.
    s_event_head.store(seq + 1, std::memory_order_relaxed);
    switch (type) {
    case AUDIO_TRACE_RENDER: {
        uint32_t depth = static_cast<uint32_t>(extra);
        s_pump_calls++;
        if (depth > s_queue_hiwater) s_queue_hiwater = depth;
        if (depth < s_queue_lowater) s_queue_lowater = depth;
        break;
    }
    case AUDIO_TRACE_SKIP: s_pump_skips++; break;
    case AUDIO_TRACE_UNDERRUN: s_underruns++; break;
    case AUDIO_TRACE_MUTE: s_mute_events++; break;
    case AUDIO_TRACE_UNMUTE: s_unmute_events++; break;
    default: break;
    }
}

uint64_t audio_trace_tap_total(uint32_t tap) {
    return tap < AUDIO_TRACE_TAPS ? s_taps[tap].frames.load(std::memory_order_relaxed) : 0;
}

uint64_t audio_trace_events_total() { return s_event_head.load(std::memory_order_relaxed); }

uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t max) {
    // With no buffer there is nothing to copy, even though the head may already be above zero.
    if (!out || max == 0 || !s_events) return 0;
    uint64_t head = s_event_head.load(std::memory_order_relaxed);
    uint64_t n = max;
    if (n > head) n = head;
    if (n > AUDIO_TRACE_RING) n = AUDIO_TRACE_RING;
    // Sequence number of the oldest event returned. With head 524290 and max 10 it is 524280, so
    // the loop reads slots 524280 to 524287, then 0 and 1.
    uint64_t first = head - n;
    for (uint64_t i = 0; i < n; i++) out[i] = s_events[(first + i) & kRingMask];
    return static_cast<uint32_t>(n);
}

void audio_trace_get_stats(AudioTraceStats* out) {
    if (!out) return;
    std::memset(out, 0, sizeof(*out));
    for (uint32_t i = 0; i < AUDIO_TRACE_TAPS; i++) {
        out->frames[i] = s_taps[i].frames.load(std::memory_order_relaxed);
        out->nonzero[i] = s_taps[i].nonzero;
        out->audible[i] = s_taps[i].audible;
        out->peak[i] = s_taps[i].peak;
    }
    out->pump_calls = s_pump_calls;
    out->pump_skips = s_pump_skips;
    out->underruns = s_underruns;
    out->queue_hiwater = s_queue_hiwater;
    // Hides the starting marker, so a 0 here means either no render event yet or a queue that
    // really ran empty; pump_calls tells the two apart.
    out->queue_lowater = s_queue_lowater == 0xFFFFFFFFu ? 0 : s_queue_lowater;
    out->mute_events = s_mute_events;
    out->unmute_events = s_unmute_events;
    out->events_total = s_event_head.load(std::memory_order_relaxed);
}

int64_t audio_trace_dump_wav(uint32_t, const char*, int64_t, uint64_t) { return -1; }
