/*
 * Exercises the platform's thread and clock functions on real threads and in real time. A started
 * thread fills a probe that lives on the test's own stack, and the join comes before the test
 * reads it, so no lock is needed. Four threads share one atomic counter, and the sleeps are
 * checked only for waking too early, so a busy machine does not fail them.
 */
#include "platform/clock.h"
#include "platform/thread.h"

#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

struct NameProbe {
    char name[32];
    bool bounds_ok;
    uintptr_t low, high, local;
    char renamed[32];
};

void name_body(void *param) {
    NameProbe *p = static_cast<NameProbe *>(param);
    platform_thread_get_name(p->name, sizeof p->name);
    // The address of a local lies on the running thread's stack, so it must fall strictly between
    // the reported bounds.
    int local = 0;
    p->local = reinterpret_cast<uintptr_t>(&local);
    p->bounds_ok = platform_stack_bounds(&p->low, &p->high);
    platform_thread_set_name("renamed");
    platform_thread_get_name(p->renamed, sizeof p->renamed);
}

TEST(Thread, NamesAreSetAndTruncated) {
    struct Row {
        const char *given;
        const char *seen;
    };
    // The second name has 23 characters and reads back as its first 15, since Linux keeps 16 bytes
    // for a thread name with the terminator.
    const Row rows[] = {{"heartbeat", "heartbeat"}, {"a-very-long-thread-name", "a-very-long-thr"}};
    for (const Row &r : rows) {
        NameProbe p{};
        PlatformThread *t = platform_thread_start(name_body, &p, r.given, 256 * 1024);
        ASSERT_NE(t, nullptr);
        platform_thread_join(t);
        EXPECT_STREQ(p.name, r.seen);
        EXPECT_STREQ(p.renamed, "renamed");
        ASSERT_TRUE(p.bounds_ok);
        EXPECT_TRUE(p.local > p.low && p.local < p.high);
        EXPECT_GE(p.high - p.low, 256u * 1024u);
    }
    EXPECT_EQ(platform_thread_start(nullptr, nullptr, "x"), nullptr);
    platform_thread_join(nullptr);
}

TEST(Thread, ThreadsRunConcurrentlyAndJoin) {
    std::atomic<int> sum{0};
    PlatformThread *t[4];
    for (auto &h : t) {
        h = platform_thread_start([](void *a) { static_cast<std::atomic<int> *>(a)->fetch_add(1); }, &sum, "worker");
        ASSERT_NE(h, nullptr);
    }
    for (auto *h : t) platform_thread_join(h);
    EXPECT_EQ(sum.load(), 4);
}

TEST(Clock, MonotonicAndSleepsReachTheirDeadline) {
    uint64_t a = platform_clock_ns();
    uint64_t b = platform_clock_ns();
    EXPECT_LE(a, b);
    // The property under test is "never returns early", so only short waits.
    uint64_t deadline = platform_clock_ns() + 200000;
    platform_sleep_until_ns(deadline);
    EXPECT_GE(platform_clock_ns(), deadline);
    uint64_t before = platform_clock_ns();
    platform_sleep_ns(100000);
    EXPECT_GE(platform_clock_ns() - before, 100000u);
    platform_sleep_until_ns(0);  // in the past: returns at once
    platform_sleep_ns(0);
}

}  // namespace
