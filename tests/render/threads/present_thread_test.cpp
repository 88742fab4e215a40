// The present thread's slot queue against fake callbacks: configurations
// refused, a full queue that waits for the slot on screen, stop showing
// every queued frame and disposing uncollected results.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "render/present_thread.h"

namespace {

std::atomic<int> g_ctx_ok{1};
std::atomic<int> g_ctx_on{0}, g_ctx_off{0};
std::atomic<int> g_gate{1}, g_in_present{0};
std::mutex g_mu;
std::vector<int> g_shown;
std::vector<uint64_t> g_disposed;

int ctx_cb(void*, int on) {
    (on ? g_ctx_on : g_ctx_off)++;
    return on ? g_ctx_ok.load() : 1;
}
uint64_t present_cb(void*, int32_t slot, uint64_t payload) {
    g_in_present++;
    while (!g_gate.load()) std::this_thread::yield();
    std::lock_guard<std::mutex> l(g_mu);
    g_shown.push_back(slot);
    return payload + 1000;  // the "fence" of this present
}
void dispose_cb(void*, uint64_t r) {
    std::lock_guard<std::mutex> l(g_mu);
    g_disposed.push_back(r);
}

class PresentThread : public ::testing::Test {
protected:
    void SetUp() override {
        g_ctx_ok = 1;
        g_ctx_on = g_ctx_off = 0;
        g_gate = 1;
        g_in_present = 0;
        g_shown.clear();
        g_disposed.clear();
    }
    void TearDown() override { pt_stop(); }
    static PtConfig cfg(int slots) { return PtConfig{slots, ctx_cb, present_cb, dispose_cb, nullptr}; }
};

TEST_F(PresentThread, StartRefusals) {
    for (int slots : {1, 5, 0, -3}) {
        const PtConfig c = cfg(slots);
        EXPECT_EQ(pt_start(&c), 0) << slots;
    }
    PtConfig c = cfg(3);
    c.present_cb = nullptr;
    EXPECT_EQ(pt_start(&c), 0);
    c = cfg(3);
    c.ctx_cb = nullptr;
    EXPECT_EQ(pt_start(&c), 0);
    EXPECT_EQ(pt_start(nullptr), 0);
    g_ctx_ok = 0;  // the context does not become current: the thread ends
    c = cfg(3);
    EXPECT_EQ(pt_start(&c), 0);
    EXPECT_EQ(pt_running(), 0);
    EXPECT_EQ(pt_current(), -1);
    EXPECT_EQ(pt_submit(1, nullptr, nullptr), -1);
    g_ctx_ok = 1;
    ASSERT_EQ(pt_start(&c), 1);
    EXPECT_EQ(pt_start(&c), 0);  // already running
    EXPECT_EQ(pt_current(), 0);
    PtStats s;
    pt_get_stats(&s);
    EXPECT_EQ(s.slots, 3);
}

// Two slots, the present of slot 0 blocked in its swap: the next submit
// waits, counts one wait, and then takes the slot just shown.
TEST_F(PresentThread, FullQueueWaitsForTheSlotOnScreen) {
    const PtConfig c = cfg(2);
    ASSERT_EQ(pt_start(&c), 1);
    g_gate = 0;
    uint64_t result = 99, waited = 99;
    EXPECT_EQ(pt_submit(10, &result, &waited), 1);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(waited, 0u);
    while (!g_in_present.load()) std::this_thread::yield();
    std::atomic<int32_t> next{-2};
    std::thread producer([&] { next = pt_submit(11, &result, &waited); });
    PtStats s;
    do {
        pt_get_stats(&s);
        std::this_thread::yield();
    } while (s.waits == 0);
    EXPECT_EQ(next.load(), -2);
    g_gate = 1;
    producer.join();
    EXPECT_EQ(next.load(), 0);
    EXPECT_EQ(result, 1010u);  // slot 0's present result comes back with it
    pt_get_stats(&s);
    EXPECT_EQ(s.waits, 1u);
    EXPECT_EQ(s.wait_ns, waited);
    EXPECT_EQ(s.submits, 2u);
    EXPECT_EQ(s.queued_high, 1);
}

TEST_F(PresentThread, StopShowsEveryQueuedFrameAndDisposesResults) {
    const PtConfig c = cfg(4);
    ASSERT_EQ(pt_start(&c), 1);
    g_gate = 0;
    EXPECT_EQ(pt_submit(1, nullptr, nullptr), 1);
    while (!g_in_present.load()) std::this_thread::yield();
    EXPECT_EQ(pt_submit(2, nullptr, nullptr), 2);
    EXPECT_EQ(pt_submit(3, nullptr, nullptr), 3);
    PtStats s;
    pt_get_stats(&s);
    EXPECT_EQ(s.queued_high, 2);
    std::thread stopper([] { pt_stop(); });
    g_gate = 1;
    stopper.join();
    EXPECT_EQ(pt_running(), 0);
    EXPECT_EQ(g_ctx_off.load(), 1);
    {
        // The thread disposes results under the queue's lock, and this
        // lock is taken inside the dispose callback: never hold it across
        // a call into the queue.
        std::lock_guard<std::mutex> l(g_mu);
        EXPECT_EQ(g_shown, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(g_disposed, (std::vector<uint64_t>{1001, 1002, 1003}));
    }
    pt_get_stats(&s);
    EXPECT_EQ(s.presents, 3u);
}

}  // namespace
