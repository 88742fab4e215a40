// Render thread and command ring (see render_thread.h).
//
// Positions only grow; a position's ring offset is pos & mask. The producer
// publishes the write position and the consumer the read position with
// atomic exchanges, so a record's bytes are complete before its position
// moves. The common producer path (reserve, fill, commit) takes no lock;
// the one lock and its two conditions serve only the sleep and wake
// protocol. Everything here is trivially destructible: the program may end
// through exit() with the thread parked.
#include "render/render_thread.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/thread.h"

namespace {

constexpr uint64_t kMinRing = 1048576;
// Must stay a power of two, because the acquire log is indexed with kLogSize - 1 as a mask.
constexpr int kLogSize = 64;
// A commit does not wake a sleeping consumer each time. The 256th commit since the last wake does,
// or the one that brings the bytes to 131,072 or more; smaller batches wait for a frame end, a
// drain or a full ring.
constexpr uint32_t kWakeRecords = 256;
constexpr uint64_t kWakeBytes = 131071;
constexpr int kSpins = 4096;

// Fields are grouped by the thread that writes them, each group on its own
// cache line, so the two threads do not fight over lines they only read.
struct RtState {
    // Set at start, read by both.
    uint8_t* ring;
    // The size is a power of two, so pos & mask equals pos % size, and positions can keep growing
    // while offsets stay inside the ring.
    uint64_t size, mask;
    int32_t frames_ahead;
    RtExecFn exec;
    RtBindFn bind;
    void* ctx;
    RtTickFn tick;
    PlatformThread* thread;
    std::atomic<int32_t> running;
    // Producer.
    alignas(64) std::atomic<uint64_t> write_pos;
    uint64_t read_seen;  // the read position last loaded (never ahead of the real one)
    // Start and length of the record between begin and commit. open_pos lies after any padding, so
    // a commit that stores open_pos + open_size publishes the padding as well.
    uint64_t open_pos, open_size;
    int32_t record_open;
    uint64_t bytes_since_wake, records_since_wake;
    uint32_t sequence;
    uint64_t records, bytes, acquires, releases, oversize, backpressure_waits, ring_full_waits;
    uint64_t ring_full_ns, acquire_ns, high_water;
    std::atomic<uint64_t> backpressure_ns;  // also read on the render thread
    RtAcquireEvent log[kLogSize];
    uint64_t acquire_count;
    alignas(64) std::atomic<uint64_t> frames_produced;
    std::atomic<uint64_t> backpressure_events;
    // 1 while the producer owns the graphics context, from the end of rt_acquire to rt_release.
    std::atomic<int32_t> held;
    // Raised by the producer, under the lock, around its waits on s_space. The consumer tests it
    // after each record and takes the lock only when it is set.
    alignas(64) std::atomic<int32_t> producer_waiting;
    // Consumer.
    alignas(64) std::atomic<uint64_t> read_pos;
    // Absolute time in rt_now_ns terms, 0 for none. It is a plain field, so once the render thread
    // runs only that thread may touch it.
    uint64_t tick_deadline;
    alignas(64) std::atomic<uint64_t> frames_consumed;
    std::atomic<uint64_t> busy_ns, idle_ns;
    std::atomic<uint64_t> executed;
    alignas(64) std::atomic<int32_t> consumer_sleeping;
    // Guarded by the lock.
    alignas(64) int32_t park_request;
    int32_t stop_request;
    // 1 only while the render thread waits with the context released; the producer may bind the
    // context once it sees this.
    int32_t parked;
};

RtState R;
pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t s_work;
pthread_cond_t s_space;
bool s_conds_made = false;
thread_local int t_render = 0;
const RtClock* s_clock = nullptr;

inline void cpu_pause() { __builtin_ia32_pause(); }

void lock() { pthread_mutex_lock(&s_lock); }
void unlock() { pthread_mutex_unlock(&s_lock); }

// Both conditions use CLOCK_MONOTONIC, the clock wait_work_ms builds its deadline from; the two
// must match or timed sleeps end at the wrong time. They are made once and kept across restarts.
void make_conds() {
    if (s_conds_made) return;
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    pthread_cond_init(&s_work, &a);
    pthread_cond_init(&s_space, &a);
    pthread_condattr_destroy(&a);
    s_conds_made = true;
}

// Timed sleep on the work condition (lock held on entry and on return).
void wait_work_ms(uint32_t ms) {
    // A fake wait runs without the lock, so the state may change meanwhile. The caller's loop
    // tests its conditions again after the return.
    if (s_clock && s_clock->wait_ms) {
        unlock();
        s_clock->wait_ms(ms);
        lock();
        return;
    }
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    pthread_cond_timedwait(&s_work, &s_lock, &ts);
}

// Taking the lock before the broadcast closes the gap between the consumer's last check and its
// wait: the consumer holds the lock over both, so the signal cannot fall between them.
void wake_consumer_if_sleeping() {
    if (R.consumer_sleeping.load()) {
        lock();
        pthread_cond_broadcast(&s_work);
        unlock();
    }
}

void reset_since_wake() {
    R.bytes_since_wake = 0;
    R.records_since_wake = 0;
}

// The producer's wait until a reservation ending at e fits.
void emu_wait(uint64_t e) {
    // The consumer may be asleep on a batch too small to have woken it. Without this wake both
    // threads would sleep, each waiting for the other.
    reset_since_wake();
    wake_consumer_if_sleeping();
    lock();
    // The flag goes up before read_pos is read, while the consumer moves read_pos before it reads
    // the flag. With sequentially consistent operations at least one side sees the other's change,
    // so no wake-up is lost.
    R.producer_waiting.exchange(1);
    while (e - R.read_pos.load() > R.size) pthread_cond_wait(&s_space, &s_lock);
    R.producer_waiting.exchange(0);
    unlock();
}

void write_header(uint64_t pos, uint32_t size, uint16_t kind, uint16_t flags, uint32_t len, uint32_t seq) {
    RtRecordHeader h{size, kind, flags, len, seq};
    std::memcpy(R.ring + (pos & R.mask), &h, sizeof h);
}

void render_main(void*) {
    t_render = 1;
    R.bind(R.ctx, 1);
    bool have_ctx = true;
    uint64_t rd = R.read_pos.load();
    for (;;) {
        // Tick.
        if (R.tick && R.tick_deadline != 0) {
            const uint64_t now = rt_now_ns();
            if (now >= R.tick_deadline) {
                // Cleared before the callback so that an rt_tick_at call made inside it is kept.
                // The earlier of that deadline and a nonzero return value wins.
                R.tick_deadline = 0;
                const uint64_t r = R.tick(R.ctx, now);
                if (r != 0 && (R.tick_deadline == 0 || r < R.tick_deadline)) R.tick_deadline = r;
                R.busy_ns.fetch_add(rt_now_ns() - now);
            }
        }
        // Records: everything published so far, each timed as it is done
        // (a long run of records counts while it lasts).
        uint64_t w = R.write_pos.load(std::memory_order_acquire);
        if (w != rd) {
            uint64_t t0 = rt_now_ns();
            int n = 0;
            // A batch ends when the ring is empty, after 4096 records, or after a single record
            // while a tick deadline is pending, so that the top of the loop can test the deadline
            // between records.
            do {
                const RtRecordHeader* h = reinterpret_cast<const RtRecordHeader*>(R.ring + (rd & R.mask));
                const uint32_t size = h->size;
                // Kind 0 never reaches the executor. A frame marker bumps the frame count, and
                // padding is only stepped over by its size.
                if (h->kind != 0) {
                    R.exec(R.ctx, h, h + 1);
                    R.executed.fetch_add(1, std::memory_order_relaxed);
                } else if (h->flags & RT_FLAG_FRAME_MARKER)
                    R.frames_consumed.fetch_add(1);
                rd += size;
                // Moved only after the executor has returned, since the producer may overwrite
                // these bytes at once. It also follows the frame count, so a producer woken by the
                // test below sees both.
                R.read_pos.exchange(rd);
                const uint64_t t1 = rt_now_ns();
                R.busy_ns.fetch_add(t1 - t0);
                t0 = t1;
                if (R.producer_waiting.load()) {
                    lock();
                    pthread_cond_broadcast(&s_space);
                    unlock();
                }
                if (rd == w) w = R.write_pos.load(std::memory_order_acquire);
            } while (rd != w && ++n < 4096 && !(R.tick && R.tick_deadline));
            continue;
        }
        // Spin a while before sleeping.
        bool appeared = false;
        // Spinning first avoids the cost of a sleep and a wake when the next record is close
        // behind.
        for (int i = 0; i < kSpins; ++i) {
            if (R.write_pos.load(std::memory_order_acquire) != rd) {
                appeared = true;
                break;
            }
            cpu_pause();
        }
        if (appeared) continue;
        // Sleep section.
        const uint64_t t_sleep = rt_now_ns();
        lock();
        // The flag is set before write_pos is read again, and the producer publishes before it
        // reads the flag. Either this thread sees the new record or the producer sees a sleeper;
        // reversing the order could leave a record with no one awake to run it.
        R.consumer_sleeping.exchange(1);
        for (;;) {
            if (R.write_pos.load() != rd || R.stop_request || R.park_request) break;
            if (R.tick_deadline == 0) {
                pthread_cond_wait(&s_work, &s_lock);
                continue;
            }
            const uint64_t now = rt_now_ns();
            if (now >= R.tick_deadline) break;
            // Rounded up so that the sleep does not end before the deadline: 1,500,000 ns left
            // gives 2 ms, where rounding down would give 1 ms and a second short sleep.
            uint64_t ms = (R.tick_deadline - now + 999999) / 1000000;
            if (ms < 1) ms = 1;
            wait_work_ms(ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)ms);
        }
        R.consumer_sleeping.exchange(0);
        // Park.
        if (R.park_request && R.write_pos.load() == rd) {
            unlock();
            // The context is released before parked is set, because the producer binds it as soon
            // as it sees the flag. The callback runs outside the lock, so it cannot hold up the
            // producer there.
            R.bind(R.ctx, 0);
            lock();
            R.parked = 1;
            pthread_cond_broadcast(&s_space);
            while (R.park_request && !R.stop_request) pthread_cond_wait(&s_work, &s_lock);
            R.parked = 0;
            if (R.stop_request) {
                // The context was given up on parking and is not taken back for a stop, so the
                // exit path must not release it a second time.
                have_ctx = false;
            } else {
                unlock();
                R.bind(R.ctx, 1);
                lock();
            }
        }
        if (R.stop_request) {
            const uint64_t w = R.write_pos.load();
            unlock();
            R.idle_ns.fetch_add(rt_now_ns() - t_sleep);
            // A stop still runs what was published: the loop goes round again and leaves only when
            // the ring is empty. stop_request stays set, so the next pass does not sleep.
            if (w != rd) continue;
            if (have_ctx) R.bind(R.ctx, 0);
            t_render = 0;
            return;
        }
        unlock();
        R.idle_ns.fetch_add(rt_now_ns() - t_sleep);
    }
}

}  // namespace

// ---------------------------------------------------------------- time

void rt_set_clock(const RtClock* clock) { s_clock = clock; }

uint64_t rt_now_ns() {
    if (s_clock && s_clock->now_ns) return s_clock->now_ns();
    return platform_clock_ns();
}

// ---------------------------------------------------------------- start and stop

int rt_start(const RtConfig* c) {
    if (R.running.load() || !c || !c->exec || !c->bind) return 0;
    if (c->ring_size < kMinRing || (c->ring_size & (c->ring_size - 1)) != 0) return 0;
    uint8_t* ring = static_cast<uint8_t*>(std::aligned_alloc(64, c->ring_size));
    if (!ring) return 0;
    R.ring = ring;
    R.size = c->ring_size;
    R.mask = c->ring_size - 1;
    R.frames_ahead = c->frames_ahead <= 0 ? 1 : c->frames_ahead;
    R.exec = c->exec;
    R.bind = c->bind;
    R.ctx = c->ctx;
    R.tick = c->tick;
    R.tick_deadline = 0;
    R.write_pos.store(0);
    R.read_pos.store(0);
    R.read_seen = 0;
    R.frames_produced.store(0);
    R.frames_consumed.store(0);
    R.consumer_sleeping.store(0);
    R.producer_waiting.store(0);
    R.park_request = R.stop_request = R.parked = 0;
    R.open_pos = R.open_size = 0;
    R.record_open = 0;
    reset_since_wake();
    R.sequence = 0;
    R.held.store(0);
    R.records = R.bytes = R.acquires = R.releases = R.oversize = 0;
    R.backpressure_waits = R.ring_full_waits = 0;
    R.ring_full_ns = R.acquire_ns = R.high_water = 0;
    R.backpressure_ns.store(0);
    R.busy_ns.store(0);
    R.idle_ns.store(0);
    R.backpressure_events.store(0);
    std::memset(R.log, 0, sizeof R.log);
    R.acquire_count = 0;
    make_conds();

    // The caller lets go of the context before the thread exists, since render_main binds it first
    // thing. If the thread cannot be made, the context is bound here again.
    R.bind(R.ctx, 0);
    R.running.store(1);
    R.thread = platform_thread_start(render_main, nullptr, "render");
    if (!R.thread) {
        R.running.store(0);
        R.bind(R.ctx, 1);
        std::free(R.ring);
        R.ring = nullptr;
        return 0;
    }
    return 1;
}

void rt_stop() {
    if (!R.running.load()) return;
    const bool held = R.held.load() != 0;
    // Must come before running is cleared, because rt_drain returns at once when the ring is
    // stopped. While held, rt_acquire has already drained it.
    if (!held) rt_drain();
    lock();
    R.park_request = 0;
    R.stop_request = 1;
    pthread_cond_broadcast(&s_work);
    unlock();
    platform_thread_join(R.thread);
    R.thread = nullptr;
    R.running.store(0);
    R.held.store(0);
    // A caller that holds the context already has it current; otherwise the render thread released
    // it on its way out.
    if (!held) R.bind(R.ctx, 1);
    std::free(R.ring);
    R.ring = nullptr;
}

// ---------------------------------------------------------------- records

void* rt_cmd_begin(uint16_t kind, uint16_t flags, uint32_t payload_len) {
    if (!R.running.load(std::memory_order_relaxed) || R.record_open || kind == 0) return nullptr;
    // Adds the 16-byte header and rounds up to 16: a payload of 20 gives 51 & ~15 = 48, that is 16
    // + 32.
    const uint64_t total = ((uint64_t)payload_len + 31) & ~(uint64_t)15;
    // Padding is always smaller than the record that needs it, so a record of up to half the ring
    // plus its padding fits in an empty ring. A larger one could wait for room that never comes.
    if (total > R.size / 2) {
        ++R.oversize;
        return nullptr;
    }
    const uint64_t w = R.write_pos.load(std::memory_order_relaxed);
    const uint64_t off = w & R.mask;
    // With a ring of 1,048,576, an offset of 1,048,544 and a total of 48, only 32 bytes remain:
    // they become padding and the record starts at offset 0. Sizes are multiples of 16, so a gap
    // always has room for a header.
    const uint64_t padding = off + total > R.size ? R.size - off : 0;
    const uint64_t start = w + padding;
    const uint64_t end = start + total;
    // The cached read position is tried first and reloaded only when it shows too little room,
    // which keeps the common path off the consumer's cache line. A stale value can only understate
    // the free space.
    if (end - R.read_seen > R.size) R.read_seen = R.read_pos.load(std::memory_order_acquire);
    if (end - R.read_seen > R.size) {
        ++R.ring_full_waits;
        const uint64_t t0 = rt_now_ns();
        if (end - R.read_pos.load() > R.size) emu_wait(end);
        R.read_seen = R.read_pos.load();
        R.ring_full_ns += rt_now_ns() - t0;
        R.backpressure_events.fetch_add(1);
    }
    // Written only after the room check, because until then these bytes may belong to a record the
    // consumer has not finished.
    if (padding > 0) write_header(w, (uint32_t)padding, 0, 0, 0, 0);
    write_header(start, (uint32_t)total, kind, flags, payload_len, R.sequence++);
    R.open_pos = start;
    R.open_size = total;
    R.record_open = 1;
    return R.ring + (start & R.mask) + sizeof(RtRecordHeader);
}

void rt_cmd_commit() {
    if (!R.record_open) return;
    R.record_open = 0;
    const uint64_t nw = R.open_pos + R.open_size;
    R.write_pos.exchange(nw);
    ++R.records;
    R.bytes += R.open_size;
    // Reloaded only when the stale position would raise the high water: a
    // stale read position can only overstate the bytes in use.
    if (nw - R.read_seen > R.high_water) {
        R.read_seen = R.read_pos.load(std::memory_order_acquire);
        if (nw - R.read_seen > R.high_water) R.high_water = nw - R.read_seen;
    }
    R.bytes_since_wake += R.open_size;
    if (R.records_since_wake + 1 > kWakeRecords - 1 || R.bytes_since_wake > kWakeBytes) {
        reset_since_wake();
        wake_consumer_if_sleeping();
    } else {
        R.records_since_wake += 1;
    }
}

void rt_frame_end() {
    if (!R.running.load()) return;
    if (R.held.load()) {
        // Both counts move together, so frames that end while the context is held do not change
        // the lead or trigger the throttle.
        R.frames_produced.fetch_add(1);
        R.frames_consumed.fetch_add(1);
        return;
    }
    // Counted before the marker is published; otherwise the consumer could count the frame first
    // and the difference would drop below zero.
    R.frames_produced.fetch_add(1);
    const uint64_t w = R.write_pos.load(std::memory_order_relaxed);
    if (w + 16 - R.read_pos.load() > R.size) emu_wait(w + 16);
    write_header(w, 16, 0, RT_FLAG_FRAME_MARKER, 0, R.sequence++);
    R.write_pos.exchange(w + 16);
    reset_since_wake();
    wake_consumer_if_sleeping();
    // Throttle.
    const auto over = [] {
        return (int64_t)(R.frames_produced.load() - R.frames_consumed.load()) > (int64_t)R.frames_ahead;
    };
    // With frames_ahead 1, the first frame end passes (1 - 0 is not above 1), and the second waits
    // until the first marker is consumed.
    if (over()) {
        ++R.backpressure_waits;
        const uint64_t t0 = rt_now_ns();
        if (over()) {
            reset_since_wake();
            wake_consumer_if_sleeping();
            lock();
            R.producer_waiting.exchange(1);
            while (over()) pthread_cond_wait(&s_space, &s_lock);
            R.producer_waiting.exchange(0);
            unlock();
        }
        R.backpressure_ns.fetch_add(rt_now_ns() - t0, std::memory_order_relaxed);
        R.backpressure_events.fetch_add(1);
    }
}

void rt_drain() {
    if (!R.running.load() || R.held.load()) return;
    const uint64_t w = R.write_pos.load();
    if (R.read_pos.load() == w) return;
    reset_since_wake();
    wake_consumer_if_sleeping();
    lock();
    R.producer_waiting.exchange(1);
    while (R.read_pos.load() != w) pthread_cond_wait(&s_space, &s_lock);
    R.producer_waiting.exchange(0);
    unlock();
}

// ---------------------------------------------------------------- context hand-over

void rt_acquire(const char* reason) {
    if (!R.running.load() || R.held.load()) return;
    const uint64_t t0 = rt_now_ns();
    rt_drain();
    lock();
    R.park_request = 1;
    pthread_cond_broadcast(&s_work);
    // Read under the same lock that sets the request. If the thread is still parked from an
    // earlier acquire, it has not left its wait, and the renewed request keeps it there, so there
    // is nothing to wait for.
    const bool parked = R.parked != 0;
    unlock();
    if (!parked) {
        reset_since_wake();
        wake_consumer_if_sleeping();
        lock();
        R.producer_waiting.exchange(1);
        while (!R.parked) pthread_cond_wait(&s_space, &s_lock);
        R.producer_waiting.exchange(0);
        unlock();
    }
    R.bind(R.ctx, 1);
    R.held.store(1);
    const uint64_t dt = rt_now_ns() - t0;
    ++R.acquires;
    R.acquire_ns += dt;
    // Entry 65 goes to slot 0 and replaces the oldest one.
    R.log[R.acquire_count & (kLogSize - 1)] = {R.frames_produced.load(), dt, reason ? reason : "?"};
    ++R.acquire_count;
}

void rt_release() {
    if (!R.running.load() || !R.held.load()) return;
    // Released before the request is cleared, since the render thread binds the context as soon as
    // it leaves its park.
    R.bind(R.ctx, 0);
    lock();
    R.park_request = 0;
    pthread_cond_broadcast(&s_work);
    unlock();
    ++R.releases;
    R.held.store(0);
}

// ---------------------------------------------------------------- queries

int rt_held() { return R.held.load(std::memory_order_relaxed); }
int rt_on_render_thread() { return t_render; }
int rt_running() { return R.running.load(std::memory_order_relaxed); }

int64_t rt_frames_ahead() {
    const int64_t d = (int64_t)(R.frames_produced.load() - R.frames_consumed.load()) - 1;
    // The two counters are loaded one after the other, and equal counts give -1, so the result is
    // clamped.
    return d < 0 ? 0 : d;
}

uint64_t rt_render_idle_ns() { return R.idle_ns.load(std::memory_order_relaxed); }
uint64_t rt_records_executed() { return R.executed.load(std::memory_order_relaxed); }
uint64_t rt_backpressure_events() { return R.backpressure_events.load(std::memory_order_relaxed); }
uint64_t rt_backpressure_ns() { return R.backpressure_ns.load(std::memory_order_relaxed); }

void rt_get_stats(RtStats* o) {
    if (!o) return;
    std::memset(o, 0, sizeof *o);
    o->records = R.records;
    o->bytes = R.bytes;
    o->frames_produced = R.frames_produced.load();
    o->frames_consumed = R.frames_consumed.load();
    o->acquires = R.acquires;
    o->releases = R.releases;
    o->oversize_refusals = R.oversize;
    o->backpressure_waits = R.backpressure_waits;
    o->ring_full_waits = R.ring_full_waits;
    o->backpressure_ns = R.backpressure_ns.load(std::memory_order_relaxed);
    o->ring_full_ns = R.ring_full_ns;
    o->acquire_ns = R.acquire_ns;
    o->render_busy_ns = R.busy_ns.load();
    o->render_idle_ns = R.idle_ns.load();
    o->ring_high_water = R.high_water;
    o->frames_ahead = R.frames_ahead;
    o->active = R.running.load();
    o->held = R.held.load();
}

int rt_acquire_events(RtAcquireEvent* out, int max) {
    if (!out || max <= 0 || R.acquire_count == 0) return 0;
    uint64_t n = R.acquire_count < (uint64_t)kLogSize ? R.acquire_count : (uint64_t)kLogSize;
    if ((uint64_t)max < n) n = (uint64_t)max;
    // Walks back from the newest entry: with 70 acquires logged, i = 0 reads slot 69 & 63 = 5.
    for (uint64_t i = 0; i < n; ++i) out[i] = R.log[(R.acquire_count - 1 - i) & (kLogSize - 1)];
    return (int)n;
}

void rt_tick_at(uint64_t ns) {
    if (!t_render || ns == 0) return;
    if (R.tick_deadline == 0 || ns < R.tick_deadline) R.tick_deadline = ns;
}
