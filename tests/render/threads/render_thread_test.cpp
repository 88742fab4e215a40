// The command ring and render thread against a fake executor and a fake
// context binder that fails the test whenever the context would be current
// on two threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "gpu/gl/gl_render_thread.h"
#include "render/render_thread.h"

namespace {

struct Seen {
    uint32_t size;
    uint16_t kind, flags;
    uint32_t len, seq;
    uintptr_t addr;
    uint8_t first;  // first payload byte (0 when empty)
};

std::mutex g_mu;
std::vector<Seen> g_seen;
std::atomic<std::thread::id> g_owner;
std::atomic<int> g_binds_bad{0};
std::atomic<int> g_gate{1};            // exec of kind 99 spins while 0
std::atomic<int> g_in_gate{0};
std::atomic<int64_t> g_tick_offset{0};  // kind 98 sets a deadline of now + offset

std::atomic<uint64_t> g_fake_now{0};
std::vector<uint32_t> g_waits;
std::atomic<int> g_ticks{0};
std::atomic<uint64_t> g_tick_now{0};
std::atomic<int> g_tick_repeat{0};

void exec(void*, const RtRecordHeader* h, const void* p) {
    if (h->kind == 99) {
        g_in_gate = 1;
        while (!g_gate.load()) std::this_thread::yield();
    }
    if (h->kind == 97) g_fake_now += 5000000;  // a record that takes 5 ms of the fake clock
    if (h->kind == 98) rt_tick_at((uint64_t)((int64_t)rt_now_ns() + g_tick_offset.load()));
    std::lock_guard<std::mutex> l(g_mu);
    g_seen.push_back({h->size, h->kind, h->flags, h->payload_len, h->sequence, (uintptr_t)h,
                      h->payload_len ? *static_cast<const uint8_t*>(p) : (uint8_t)0});
}

int bind(void*, int on) {
    const std::thread::id me = std::this_thread::get_id();
    if (on) {
        std::thread::id none{};
        if (!g_owner.compare_exchange_strong(none, me)) ++g_binds_bad;
    } else {
        std::thread::id expect = me;
        if (!g_owner.compare_exchange_strong(expect, std::thread::id{})) ++g_binds_bad;
    }
    return 1;
}

uint64_t fake_now() { return g_fake_now; }

// The ring's producer-side counters belong to the emulation thread: while a
// second thread produces, the test may not read them. The producer reads
// the ring's clock only once it has counted a wait and is about to block,
// so this clock tells the test that moment (calls from the thread that
// named itself in g_probe_thread) and lets the test set the time the wait
// takes.
std::atomic<std::thread::id> g_probe_thread;
std::atomic<int> g_probe_hits{0};
uint64_t probe_now() {
    if (std::this_thread::get_id() == g_probe_thread.load()) ++g_probe_hits;
    return g_fake_now;
}
const RtClock kProbe{probe_now, nullptr};
void fake_wait(uint32_t ms) {
    g_waits.push_back(ms);
    g_fake_now += (uint64_t)ms * 1000000u;
}
uint64_t tick(void*, uint64_t now) {
    g_tick_now = now;
    ++g_ticks;
    return g_tick_repeat.exchange(0) ? now + 1000000 : 0;
}

class RingTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen.clear();
        g_binds_bad = 0;
        g_gate = 1;
        g_in_gate = 0;
        g_owner = std::this_thread::get_id();  // the caller holds the context before start
        g_probe_thread = std::thread::id{};
        g_probe_hits = 0;
    }
    void TearDown() override {
        rt_stop();
        rt_set_clock(nullptr);
        EXPECT_EQ(g_binds_bad.load(), 0);
        EXPECT_EQ(g_owner.load(), std::this_thread::get_id());
    }
    static bool start(uint64_t size = 1u << 20, int ahead = 2, RtTickFn t = nullptr) {
        RtConfig c{size, ahead, exec, bind, nullptr, t};
        return rt_start(&c) == 1;
    }
    static bool put(uint16_t kind, uint32_t len, uint8_t fill = 0xA5, uint16_t flags = 0) {
        void* p = rt_cmd_begin(kind, flags, len);
        if (!p) return false;
        std::memset(p, fill, len);
        rt_cmd_commit();
        return true;
    }
    static RtStats stats() {
        RtStats s;
        rt_get_stats(&s);
        return s;
    }
};

TEST_F(RingTest, StartRefusesBadConfigurations) {
    RtConfig ok{1u << 20, 2, exec, bind, nullptr, nullptr};
    RtConfig c = ok;
    c.ring_size = (1u << 20) - 16;
    EXPECT_EQ(rt_start(&c), 0);
    c = ok;
    c.ring_size = 3u << 20;
    EXPECT_EQ(rt_start(&c), 0);
    c = ok;
    c.exec = nullptr;
    EXPECT_EQ(rt_start(&c), 0);
    c = ok;
    c.bind = nullptr;
    EXPECT_EQ(rt_start(&c), 0);
    EXPECT_EQ(rt_start(nullptr), 0);
    c = ok;
    c.frames_ahead = 0;
    ASSERT_EQ(rt_start(&c), 1);
    EXPECT_EQ(rt_start(&ok), 0);  // already running
    EXPECT_EQ(stats().frames_ahead, 1);
    EXPECT_EQ(stats().active, 1);
}

TEST_F(RingTest, RecordSizesSequencesAndPayloads) {
    EXPECT_EQ(rt_cmd_begin(1, 0, 4), nullptr);  // not running
    ASSERT_TRUE(start());
    const struct {
        uint32_t len, size;
    } rows[] = {{0, 16}, {1, 32}, {16, 32}, {17, 48}, {80, 96}};
    uint64_t bytes = 0;
    for (const auto& r : rows) {
        ASSERT_TRUE(put(7, r.len, (uint8_t)r.len));
        bytes += r.size;
    }
    EXPECT_EQ(rt_cmd_begin(0, 0, 4), nullptr);  // kind 0 is the ring's own
    void* open = rt_cmd_begin(5, 3, 4);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(rt_cmd_begin(6, 0, 4), nullptr);  // one record open at a time
    std::memset(open, 0x5C, 4);
    rt_cmd_commit();
    rt_cmd_commit();  // nothing open: no effect
    rt_drain();
    RtStats s = stats();
    EXPECT_EQ(s.records, 6u);
    EXPECT_EQ(s.bytes, bytes + 32);
    std::lock_guard<std::mutex> l(g_mu);
    ASSERT_EQ(g_seen.size(), 6u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(g_seen[i].size, rows[i].size) << i;
        EXPECT_EQ(g_seen[i].len, rows[i].len) << i;
        EXPECT_EQ(g_seen[i].seq, i) << i;
        EXPECT_EQ(g_seen[i].first, rows[i].len ? (uint8_t)rows[i].len : 0) << i;
        EXPECT_EQ(g_seen[i].addr % 16, 0u);
    }
    EXPECT_EQ(g_seen[5].kind, 5);
    EXPECT_EQ(g_seen[5].flags, 3);
    EXPECT_EQ(g_seen[5].first, 0x5C);
}

TEST_F(RingTest, HalfTheRingIsTheLargestRecord) {
    ASSERT_TRUE(start(32u << 20));
    EXPECT_EQ(rt_cmd_begin(19, 0, (16u << 20) - 15), nullptr);
    EXPECT_EQ(stats().oversize_refusals, 1u);
    ASSERT_TRUE(put(19, (16u << 20) - 16, 0x11));  // 16 MiB in total
    rt_drain();
    EXPECT_EQ(stats().oversize_refusals, 1u);
    std::lock_guard<std::mutex> l(g_mu);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].size, 16u << 20);
}

// The end of a 1 MiB ring: a record that ends exactly there takes no
// padding; one that would cross it is preceded by padding and starts at 0.
TEST_F(RingTest, RecordsNeverWrap) {
    ASSERT_TRUE(start());
    const uint32_t M = 1u << 20;
    const struct {
        uint32_t len;
        uint32_t offset;  // expected ring offset of the record
    } rows[] = {
        {16, 0},                   // 32 bytes
        {M / 2 - 16, 32},          // M/2 bytes
        {M / 2 - 80, M / 2 + 32},  // M/2 - 64 bytes, ends at M - 32
        {16, M - 32},              // ends exactly at the end: no padding
        {16, 0},
        {M / 2 - 16, 32},
        {M / 2 - 64, M / 2 + 32},  // ends at M - 16
        {20, 0},                   // 48 bytes would cross: 16 bytes of padding first
    };
    uint64_t sum = 0;
    for (const auto& r : rows) {
        ASSERT_TRUE(put(3, r.len, 0x3C));
        sum += (r.len + 31) & ~15u;
        rt_drain();
    }
    std::lock_guard<std::mutex> l(g_mu);
    ASSERT_EQ(g_seen.size(), std::size(rows));
    const uintptr_t base = g_seen[0].addr;
    for (size_t i = 0; i < g_seen.size(); ++i) {
        EXPECT_EQ(g_seen[i].addr - base, rows[i].offset) << i;
        EXPECT_EQ(g_seen[i].seq, i) << i;  // padding takes no sequence number
        EXPECT_EQ(g_seen[i].first, 0x3C) << i;
    }
    EXPECT_EQ(stats().bytes, sum);  // padding is not counted
    EXPECT_EQ(stats().ring_full_waits, 0u);
}

// A full ring blocks the producer until the consumer frees the space the
// record needs, padding included.
TEST_F(RingTest, FullRingWaitsForTheConsumer) {
    rt_set_clock(&kProbe);
    g_fake_now = 0;
    ASSERT_TRUE(start());
    const uint32_t M = 1u << 20;
    g_gate = 0;
    ASSERT_TRUE(put(99, 16));
    ASSERT_TRUE(put(3, M / 2 - 16));  // over 128 KiB since the last wake: wakes the consumer
    ASSERT_TRUE(put(3, M / 2 - 80));  // the ring stands at M - 32, nothing read
    while (!g_in_gate.load()) std::this_thread::yield();
    std::atomic<int> done{0};
    std::atomic<uint64_t> executed_at_return{0};
    std::thread producer([&] {
        g_probe_thread = std::this_thread::get_id();
        EXPECT_TRUE(put(4, 20));  // crosses the end: needs 32 + 48 bytes freed
        executed_at_return = rt_records_executed();
        done = 1;
    });
    while (g_probe_hits.load() == 0) std::this_thread::yield();
    EXPECT_EQ(done.load(), 0);
    g_fake_now = 7000000;  // the wait lasts 7 ms of the ring's clock
    g_gate = 1;
    producer.join();
    EXPECT_GE(executed_at_return.load(), 2u);  // both records before the end were done first
    rt_drain();
    EXPECT_EQ(stats().ring_full_waits, 1u);
    EXPECT_EQ(stats().ring_full_ns, 7000000u);
    EXPECT_EQ(rt_backpressure_events(), 1u);
    std::lock_guard<std::mutex> l(g_mu);
    ASSERT_EQ(g_seen.size(), 4u);
    EXPECT_EQ(g_seen[3].addr, g_seen[0].addr);
}

// With frames ahead = 2 the third frame end returns only after the
// consumer executed the first marker.
TEST_F(RingTest, ThrottleAtFramesAhead) {
    rt_set_clock(&kProbe);
    g_fake_now = 0;
    ASSERT_TRUE(start(1u << 20, 2));
    EXPECT_EQ(rt_frames_ahead(), 0);
    g_gate = 0;
    ASSERT_TRUE(put(99, 0));
    rt_frame_end();  // wakes the consumer, which stops in the gate
    while (!g_in_gate.load()) std::this_thread::yield();
    EXPECT_EQ(rt_frames_ahead(), 0);  // one frame queued
    rt_frame_end();
    EXPECT_EQ(rt_frames_ahead(), 1);
    EXPECT_EQ(stats().backpressure_waits, 0u);
    std::atomic<int> done{0};
    std::thread producer([&] {
        g_probe_thread = std::this_thread::get_id();
        rt_frame_end();
        done = 1;
    });
    while (g_probe_hits.load() == 0) std::this_thread::yield();
    EXPECT_EQ(done.load(), 0);
    EXPECT_EQ(rt_frames_ahead(), 2);  // three produced, none consumed
    g_fake_now = 3000000;             // the throttle lasts 3 ms of the ring's clock
    g_gate = 1;
    producer.join();
    RtStats s = stats();
    EXPECT_GE(s.frames_consumed, 1u);
    EXPECT_EQ(s.frames_produced, 3u);
    EXPECT_EQ(s.backpressure_waits, 1u);
    EXPECT_EQ(s.backpressure_ns, 3000000u);
    rt_drain();
    EXPECT_EQ(stats().frames_consumed, 3u);
    EXPECT_EQ(rt_frames_ahead(), 0);
    std::lock_guard<std::mutex> l(g_mu);
    EXPECT_EQ(g_seen.size(), 1u);  // markers never reach the executor
}

TEST_F(RingTest, HeldContextAndAcquireLog) {
    static const char* const kReasons[] = {"a", "b", "c", "d", "e", "f", "g"};
    ASSERT_TRUE(start());
    rt_release();  // not held: nothing
    EXPECT_EQ(stats().releases, 0u);
    ASSERT_TRUE(put(3, 8));
    rt_acquire("first");
    rt_acquire("again");  // already held: nothing
    EXPECT_EQ(rt_held(), 1);
    EXPECT_EQ(g_owner.load(), std::this_thread::get_id());
    {
        std::lock_guard<std::mutex> l(g_mu);
        EXPECT_EQ(g_seen.size(), 1u);  // drained before the hand-over
    }
    // Held: frame ends count on both sides and write nothing.
    const uint32_t seq_before = 1;
    rt_frame_end();
    rt_frame_end();
    RtStats s = stats();
    EXPECT_EQ(s.frames_produced, 2u);
    EXPECT_EQ(s.frames_consumed, 2u);
    EXPECT_EQ(s.acquires, 1u);
    EXPECT_EQ(s.held, 1);
    RtAcquireEvent ev[16];
    ASSERT_EQ(rt_acquire_events(ev, 16), 1);
    EXPECT_STREQ(ev[0].reason, "first");
    rt_release();
    EXPECT_EQ(stats().releases, 1u);
    ASSERT_TRUE(put(3, 8));
    rt_drain();
    {
        std::lock_guard<std::mutex> l(g_mu);
        ASSERT_EQ(g_seen.size(), 2u);
        EXPECT_EQ(g_seen[1].seq, seq_before);  // no marker was written while held
    }
    rt_acquire(nullptr);
    rt_release();
    ASSERT_EQ(rt_acquire_events(ev, 16), 2);
    EXPECT_STREQ(ev[0].reason, "?");
    for (int i = 0; i < 98; ++i) {
        rt_acquire(kReasons[i % 7]);
        rt_frame_end();
        rt_release();
    }
    EXPECT_EQ(rt_acquire_events(ev, 0), 0);
    ASSERT_EQ(rt_acquire_events(ev, 16), 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_STREQ(ev[i].reason, kReasons[(97 - i) % 7]) << i;  // newest first
        EXPECT_EQ(ev[i].frame, 99u - (uint64_t)i) << i;
    }
    RtAcquireEvent all[80];
    EXPECT_EQ(rt_acquire_events(all, 80), 64);
    EXPECT_EQ(stats().acquires, 100u);
}

TEST_F(RingTest, StopWhileHeldKeepsTheContextOnTheCaller) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(put(3, 8));
    rt_acquire("hold");
    rt_stop();
    EXPECT_EQ(rt_running(), 0);
    EXPECT_EQ(rt_held(), 0);
    EXPECT_EQ(g_owner.load(), std::this_thread::get_id());
    EXPECT_EQ(rt_cmd_begin(3, 0, 8), nullptr);
}

TEST_F(RingTest, StopWhileRunningExecutesEveryPendingRecord) {
    ASSERT_TRUE(start());
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(put(3, 24, (uint8_t)i));
    rt_frame_end();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(put(3, 24, (uint8_t)i));  // no wake yet
    rt_stop();
    EXPECT_EQ(g_owner.load(), std::this_thread::get_id());
    std::lock_guard<std::mutex> l(g_mu);
    ASSERT_EQ(g_seen.size(), 1100u);
    EXPECT_EQ(g_seen[1099].first, 99);
    EXPECT_EQ(g_seen[1099].seq, 1100u);  // the marker took one number
}

// Tick deadlines through the time seam: a fake clock that a timed sleep
// moves on by the milliseconds it asked for.
TEST_F(RingTest, TickDeadlines) {
    static const RtClock kFake{fake_now, fake_wait};
    const struct {
        int64_t offset_ns;  // deadline set by a record, relative to now
        int repeat;         // the tick asks for one more run 1 ms later
        std::vector<uint32_t> waits;
        int ticks;
    } rows[] = {
        {2500000, 0, {3}, 1},       // rounded up to whole milliseconds
        {1000000, 0, {1}, 1},
        {1, 0, {1}, 1},             // at least one millisecond
        {-1, 0, {}, 1},             // in the past: runs at the next turn
        {2000000, 1, {2, 1}, 2},    // the tick's own next deadline
    };
    for (const auto& r : rows) {
        rt_set_clock(&kFake);
        g_fake_now = 5000000000ull;
        g_waits.clear();
        g_ticks = 0;
        g_tick_repeat = r.repeat;
        g_tick_offset = r.offset_ns;
        ASSERT_TRUE(start(1u << 20, 2, tick));
        rt_tick_at(1);  // not the render thread: ignored
        ASSERT_TRUE(put(98, 0));
        rt_drain();
        while (g_ticks.load() < r.ticks) std::this_thread::yield();
        rt_stop();  // joins: the fake state is ours again
        EXPECT_EQ(g_ticks.load(), r.ticks) << r.offset_ns;
        EXPECT_EQ(g_waits, r.waits) << r.offset_ns;
        EXPECT_GE((int64_t)g_tick_now.load(), (int64_t)5000000000ll + r.offset_ns) << r.offset_ns;
        g_owner = std::this_thread::get_id();
    }
}

// Render busy time counts each record as it is done: while a run of
// records is still going, the ones finished are in the figure already.
TEST_F(RingTest, BusyTimeCountsEachRecordAsItIsDone) {
    static const RtClock kFake{fake_now, fake_wait};
    rt_set_clock(&kFake);
    g_fake_now = 1000000000ull;
    g_gate = 0;
    ASSERT_TRUE(start());
    ASSERT_TRUE(put(97, 0));
    ASSERT_TRUE(put(97, 0));
    ASSERT_TRUE(put(99, 0));  // spins until released
    while (!g_in_gate.load()) std::this_thread::yield();
    EXPECT_EQ(stats().render_busy_ns, 10000000u);
    g_gate = 1;
    rt_drain();
    EXPECT_EQ(stats().render_busy_ns, 10000000u);
    rt_stop();
    g_owner = std::this_thread::get_id();
}

// The present thread's object as its module reports it (its figures
// stay from whatever present thread ran earlier in the process).
std::string present_thread_object() {
    char buf[512];
    const int n = gl_renderer_present_thread_json(buf, sizeof buf);
    return std::string(buf, n > 0 ? (size_t)n : 0);
}

// The render-thread report, with a clock that stands still so every time
// is zero: fixed keys, newest acquire first, the present thread's object.
TEST_F(RingTest, JsonReport) {
    static const RtClock kStill{[] { return (uint64_t)1000; }, nullptr};
    rt_set_clock(&kStill);
    ASSERT_TRUE(start(1u << 20, 3));
    char buf[2048];
    const int n0 = gl_renderer_render_thread_json(buf, sizeof buf);
    ASSERT_GT(n0, 0);
    EXPECT_NE(std::string(buf).find("\"recent_acquires\":[],\"present_thread\":{"), std::string::npos) << buf;
    ASSERT_TRUE(put(3, 16));
    rt_frame_end();
    rt_drain();
    rt_acquire("load");
    rt_release();
    rt_acquire(nullptr);
    const std::string expect =
        "\"active\":0,\"held\":1,\"max_frames\":3,\"records\":1,\"bytes\":32,\"frames_produced\":1,"
        "\"frames_consumed\":1,\"presents\":0,\"presents_stale\":0,\"acquires\":2,\"releases\":1,\"oversize\":0,"
        "\"backpressure_waits\":0,\"backpressure_ms\":0.000,\"ring_full_waits\":0,\"ring_full_ms\":0.000,"
        "\"acquire_ms\":0.000,\"render_busy_ms\":0.000,\"render_idle_ms\":0.000,\"ring_high_water\":32,"
        "\"recent_acquires\":[{\"frame\":1,\"wait_us\":0.0,\"reason\":\"?\"},"
        "{\"frame\":1,\"wait_us\":0.0,\"reason\":\"load\"}]," +
        present_thread_object();
    EXPECT_EQ(gl_renderer_render_thread_json(buf, sizeof buf), (int)expect.size());
    EXPECT_EQ(std::string(buf), expect);
    // Short buffers: the whole length, a terminated prefix, nothing past it.
    for (size_t size : {size_t(1), size_t(20), expect.size() - 40, expect.size()}) {
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(gl_renderer_render_thread_json(buf, size), (int)expect.size()) << size;
        EXPECT_EQ(std::string(buf), expect.substr(0, size - 1)) << size;
        for (size_t i = size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << size << " " << i;
    }
    rt_release();
}

}  // namespace
