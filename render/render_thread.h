// Render thread and command ring: a single-producer, single-consumer byte
// ring from the emulation thread (producer) to one render thread
// (consumer), which replays the records in order through an executor while
// it owns the graphics context. The module knows nothing of the graphics
// API: it sees opaque records and three callbacks given at start.
//
// Records are 16-byte aligned and never wrap (a padding record fills the
// end of the ring instead); frame markers separate guest frames and let the
// producer be throttled to a number of frames ahead of the consumer. The
// producer may take the context over (rt_acquire): the ring is drained and
// the render thread parks until rt_release hands the context back.
#pragma once

#include <cstdint>

// Wire format of one record (16 bytes, followed by the payload).
struct RtRecordHeader {
    uint32_t size;         // whole record: 16 + payload rounded up to 16
    uint16_t kind;         // 0 padding or frame marker; 1 and up for the executor
    uint16_t flags;        // bit 15 frame marker (kind 0 only); bits 0..3 primitive tags
    uint32_t payload_len;  // as asked for, before rounding
    uint32_t sequence;     // per ring, 0 after start; padding carries 0
};
static_assert(sizeof(RtRecordHeader) == 16, "ring record header layout");

enum : uint16_t { RT_FLAG_FRAME_MARKER = 0x8000 };

using RtExecFn = void (*)(void* ctx, const RtRecordHeader* header, const void* payload);
// on = 1: make the context current on the calling thread; on = 0: release it.
using RtBindFn = int (*)(void* ctx, int on);
// Periodic work on the render thread; returns the next deadline (ns of
// rt_now_ns), 0 for none.
using RtTickFn = uint64_t (*)(void* ctx, uint64_t now_ns);

struct RtConfig {
    uint64_t ring_size;    // power of two, at least 1 MiB
    int32_t frames_ahead;  // <= 0 is stored as 1
    RtExecFn exec;         // required
    RtBindFn bind;         // required
    void* ctx;
    RtTickFn tick;  // optional
};

struct RtAcquireEvent {
    uint64_t frame;      // frames produced when the acquire finished
    uint64_t wait_ns;    // time inside rt_acquire, drain included
    const char* reason;  // the caller's static string, "?" for null
};

struct RtStats {
    uint64_t records;
    uint64_t bytes;
    uint64_t frames_produced;
    uint64_t frames_consumed;
    uint64_t acquires;
    uint64_t releases;
    uint64_t oversize_refusals;
    uint64_t backpressure_waits;
    uint64_t ring_full_waits;
    uint64_t backpressure_ns;
    uint64_t ring_full_ns;
    uint64_t acquire_ns;
    uint64_t render_busy_ns;
    uint64_t render_idle_ns;
    uint64_t ring_high_water;
    int32_t frames_ahead;
    int32_t active;
    int32_t held;
};

// ---------------------------------------------------------------- producer (emulation thread)
// 1 when the render thread runs; 0 for a bad configuration, no memory or no thread.
int rt_start(const RtConfig* config);
// Drains (unless held), stops and joins the thread, frees the ring; the
// context ends current on the caller.
void rt_stop();
// Reserves a record; the payload area to fill before rt_cmd_commit, or null
// (stopped, a record already open, kind 0, or over half the ring).
void* rt_cmd_begin(uint16_t kind, uint16_t flags, uint32_t payload_len);
void rt_cmd_commit();
// Counts a frame, writes a frame marker and throttles.
void rt_frame_end();
// Waits until everything written so far has executed.
void rt_drain();
// Takes the context onto the caller (no effect when stopped or held).
void rt_acquire(const char* reason);
// Hands it back to the render thread (no effect when stopped or not held).
void rt_release();

// ---------------------------------------------------------------- queries (any thread)
int rt_held();
int rt_on_render_thread();
int rt_running();
// Frames produced - consumed - 1, never below 0.
int64_t rt_frames_ahead();
uint64_t rt_now_ns();
uint64_t rt_render_idle_ns();
// Records the render thread has executed (frame markers and padding not
// counted); written by the render thread after each record's executor.
uint64_t rt_records_executed();
uint64_t rt_backpressure_events();
// Time the producer has spent throttled since start (any thread).
uint64_t rt_backpressure_ns();
// The producer's own counters (records, bytes, waits and their times,
// acquires, releases, refusals, high water) are plain fields written by the
// producer: read them on the producer's thread (the emulation thread, where
// every caller in the program runs) or after that thread is joined.
void rt_get_stats(RtStats* out);
// Newest first, at most min(logged, max, 64); returns how many.
int rt_acquire_events(RtAcquireEvent* out, int max);

// ---------------------------------------------------------------- render thread only
// Lowers the tick deadline to ns (0 and calls off the render thread ignored).
void rt_tick_at(uint64_t ns);

// ---------------------------------------------------------------- time seam
// The ring's clock and the render thread's timed sleep. Tests install a
// fake: `now_ns` answers the time, `wait_ms` stands for a timed sleep of
// that many milliseconds that ran out (called without the ring's lock).
// Null restores the host clock and the real condition-variable wait.
struct RtClock {
    uint64_t (*now_ns)();
    void (*wait_ms)(uint32_t ms);
};
void rt_set_clock(const RtClock* clock);
