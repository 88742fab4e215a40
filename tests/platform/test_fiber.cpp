/*
 * Exercises fibers through real control transfers: a test converts its thread, creates fibers,
 * switches into them and looks at what they recorded once they switch back. Entry functions get
 * their data through the creation parameter, except the round-robin ones, which get an id there
 * and share a global. The usual order is convert, create, switch, delete, convert back. An entry
 * has to hand control away instead of returning, since a returning entry ends the process, as the
 * last test shows.
 */
#include "platform/fiber.h"
#include "platform/thread.h"

#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace {

// Three fibers pass control round-robin; each checks on every resumption
// that its own stack contents survived the other two running.
struct RoundRobin {
    PlatformFiber *main = nullptr;
    PlatformFiber *fibers[3] = {};
    std::vector<int> log;
    int switches = 0;
    int limit = 0;
    int corrupt = 0;
};

// The fiber parameter is taken up by the id, so the shared state is reached through this pointer.
// It points at the test's local object and must be set before the first switch.
RoundRobin *g_rr = nullptr;

void round_robin_entry(void *param) {
    const int id = static_cast<int>(reinterpret_cast<intptr_t>(param));
    // volatile forces real loads on every check. Fiber 1 fills from 37 upward and fiber 2 from 74,
    // modulo 256, so bytes from another fiber's stack would not match.
    volatile unsigned char canary[512];
    for (size_t i = 0; i < sizeof canary; ++i) canary[i] = static_cast<unsigned char>(id * 37 + i);
    double acc = id;  // kept in a callee-saved place or on the stack across switches
    for (int round = 0;; ++round) {
        for (size_t i = 0; i < sizeof canary; ++i)
            if (canary[i] != static_cast<unsigned char>(id * 37 + i)) ++g_rr->corrupt;
        if (acc != id + round * 0.5) ++g_rr->corrupt;
        acc += 0.5;
        g_rr->log.push_back(id);
        // The switch returns only when another fiber or main resumes this one, and the loop then
        // goes on with the next round.
        if (++g_rr->switches >= g_rr->limit)
            platform_fiber_switch(g_rr->main);
        else
            platform_fiber_switch(g_rr->fibers[(id + 1) % 3]);
    }
}

TEST(Fiber, ThousandSwitchesAmongThreeFibers) {
    RoundRobin rr;
    g_rr = &rr;
    rr.limit = 1000;
    rr.main = platform_fiber_convert_thread();
    ASSERT_NE(rr.main, nullptr);
    EXPECT_EQ(platform_fiber_convert_thread(), rr.main);  // already a fiber
    EXPECT_EQ(platform_fiber_current(), rr.main);
    for (int i = 0; i < 3; ++i) {
        rr.fibers[i] = platform_fiber_create(64 * 1024, round_robin_entry, reinterpret_cast<void *>(intptr_t(i)));
        ASSERT_NE(rr.fibers[i], nullptr);
        EXPECT_EQ(platform_fiber_param(rr.fibers[i]), reinterpret_cast<void *>(intptr_t(i)));
    }
    // Returns at the 1000th log entry. That is k = 999, and 999 % 3 = 0, so fiber 0 is the one
    // that switches back to main.
    platform_fiber_switch(rr.fibers[0]);
    EXPECT_EQ(platform_fiber_current(), rr.main);
    ASSERT_EQ(rr.log.size(), 1000u);
    for (size_t k = 0; k < rr.log.size(); ++k) ASSERT_EQ(rr.log[k], static_cast<int>(k % 3)) << "at " << k;
    EXPECT_EQ(rr.corrupt, 0);

    // Parked fibers resume where they were: one more lap continues the log.
    rr.limit = 1003;
    // Fiber 1 is next in turn. It logs entry 1001, fiber 2 logs 1002, and fiber 0 wakes inside its
    // switch to main and logs 1003, which reaches the new limit.
    platform_fiber_switch(rr.fibers[1]);
    ASSERT_EQ(rr.log.size(), 1003u);
    EXPECT_EQ(rr.log[1000], 1);
    EXPECT_EQ(rr.log[1001], 2);
    EXPECT_EQ(rr.log[1002], 0);
    EXPECT_EQ(rr.corrupt, 0);

    for (PlatformFiber *f : rr.fibers) EXPECT_TRUE(platform_fiber_delete(f));
    EXPECT_TRUE(platform_fiber_convert_back());
    EXPECT_EQ(platform_fiber_current(), nullptr);
    g_rr = nullptr;
}

struct StackProbe {
    PlatformFiber *main;
    uintptr_t low, high, local;
    bool bounds_ok;
    bool big_ok;
    bool caught;
};

// Reading frame after the recursive call keeps each frame alive until the deeper ones return, so
// the stack really fills. deep(256) makes 257 nested frames of at least 1 KiB.
void deep(int n, volatile char *sink) {
    volatile char frame[1024];
    std::memset(const_cast<char *>(frame), n, sizeof frame);
    if (n > 0) deep(n - 1, sink);
    *sink = static_cast<char>(*sink + frame[n % 1024]);
}

void stack_entry(void *param) {
    StackProbe *p = static_cast<StackProbe *>(param);
    int local = 0;
    p->local = reinterpret_cast<uintptr_t>(&local);
    p->bounds_ok = platform_stack_bounds(&p->low, &p->high);
    // Use most of the stack: 256 KiB of 1 KiB frames on a 512 KiB stack.
    volatile char sink = 0;
    deep(256, &sink);
    p->big_ok = true;
    try {
        throw std::runtime_error("inside a fiber");
    } catch (const std::exception &e) {
        p->caught = std::strcmp(e.what(), "inside a fiber") == 0;
    }
    platform_fiber_switch(p->main);
}

TEST(Fiber, OwnStackWithBoundsAndExceptions) {
    StackProbe probe{};
    probe.main = platform_fiber_convert_thread();
    PlatformFiber *f = platform_fiber_create(512 * 1024, stack_entry, &probe);
    ASSERT_NE(f, nullptr);
    uintptr_t lo = 0, hi = 0;
    ASSERT_TRUE(platform_fiber_stack(f, &lo, &hi));
    EXPECT_GE(hi - lo, 512u * 1024u);
    platform_fiber_switch(f);
    ASSERT_TRUE(probe.bounds_ok);
    EXPECT_EQ(probe.low, lo);
    EXPECT_EQ(probe.high, hi);
    EXPECT_GT(probe.local, lo);
    EXPECT_LT(probe.local, hi);
    EXPECT_TRUE(probe.big_ok);
    EXPECT_TRUE(probe.caught);

    // Back on the thread's own stack, the bounds are the thread's.
    uintptr_t tlo = 0, thi = 0;
    ASSERT_TRUE(platform_stack_bounds(&tlo, &thi));
    uintptr_t here = platform_stack_pointer();
    EXPECT_TRUE(here > tlo && here < thi);
    EXPECT_FALSE(platform_fiber_stack(platform_fiber_current(), &tlo, &thi));
    platform_fiber_delete(f);
    platform_fiber_convert_back();
}

void park_entry(void *param) {
    // The loop makes repeated resumes possible: without it, a second switch in would let the entry
    // return.
    for (;;) platform_fiber_switch(static_cast<PlatformFiber *>(param));
}

TEST(Fiber, CreateDeleteAndRefusals) {
    PlatformFiber *main = platform_fiber_convert_thread();
    EXPECT_EQ(platform_fiber_create(kPlatformFiberMaxStack + 1, park_entry, main), nullptr);
    EXPECT_EQ(platform_fiber_create(4096, nullptr, main), nullptr);
    EXPECT_TRUE(platform_fiber_delete(nullptr));
    EXPECT_FALSE(platform_fiber_delete(main));  // a converted thread is not deletable
    // Many short-lived fibers: stacks are returned on delete, including the
    // stacks of fibers that never ran.
    for (int i = 0; i < 300; ++i) {
        PlatformFiber *f = platform_fiber_create(0, park_entry, main);
        ASSERT_NE(f, nullptr);
        // Odd rounds start the fiber and leave it parked inside its loop; even rounds delete one
        // that never ran.
        if (i % 2) platform_fiber_switch(f);
        ASSERT_TRUE(platform_fiber_delete(f));
    }
    platform_fiber_switch(nullptr);  // no effect
    platform_fiber_switch(main);     // no effect
    EXPECT_EQ(platform_fiber_current(), main);
    EXPECT_TRUE(platform_fiber_convert_back());
    EXPECT_FALSE(platform_fiber_convert_back());
}

struct SelfDelete {
    PlatformFiber *main;
    PlatformFiber *self;
    bool refused;
};

void self_delete_entry(void *param) {
    SelfDelete *s = static_cast<SelfDelete *>(param);
    // The fiber is executing on the stack this call would release, so the request has to be
    // refused. The same call succeeds later from main.
    s->refused = !platform_fiber_delete(s->self);
    platform_fiber_switch(s->main);
}

TEST(Fiber, RunningFiberCannotDeleteItself) {
    SelfDelete s{};
    s.main = platform_fiber_convert_thread();
    s.self = platform_fiber_create(0, self_delete_entry, &s);
    platform_fiber_switch(s.self);
    EXPECT_TRUE(s.refused);
    EXPECT_TRUE(platform_fiber_delete(s.self));
    platform_fiber_convert_back();
}

// Fibers are per thread: a second thread runs its own pair while the main
// thread is not a fiber at all.
struct ThreadPingPong {
    int count = 0;
    PlatformFiber *home = nullptr;
};

void pong_entry(void *param) {
    ThreadPingPong *t = static_cast<ThreadPingPong *>(param);
    for (;;) {
        ++t->count;
        platform_fiber_switch(t->home);
    }
}

void thread_body(void *param) {
    ThreadPingPong *t = static_cast<ThreadPingPong *>(param);
    t->home = platform_fiber_convert_thread();
    PlatformFiber *f = platform_fiber_create(0, pong_entry, t);
    // Each switch runs one pass of the loop in pong_entry, which adds one to count and comes back,
    // so 100 switches leave 100.
    for (int i = 0; i < 100; ++i) platform_fiber_switch(f);
    platform_fiber_delete(f);
    platform_fiber_convert_back();
}

TEST(Fiber, FibersOnAnotherThread) {
    ThreadPingPong t;
    PlatformThread *th = platform_thread_start(thread_body, &t, "fibers");
    ASSERT_NE(th, nullptr);
    // The join must come before count is read and before t goes out of scope, as the other thread
    // writes to it.
    platform_thread_join(th);
    EXPECT_EQ(t.count, 100);
    EXPECT_EQ(platform_fiber_current(), nullptr);
}

void guard_entry(void *) {
    uintptr_t lo = 0, hi = 0;
    platform_stack_bounds(&lo, &hi);
    // lo is the lowest address of the fiber's stack, so lo - 1 is the first byte outside it.
    volatile char *below = reinterpret_cast<volatile char *>(lo - 1);
    *below = 1;  // the guard region: must fault
}

void return_entry(void *) {}

TEST(FiberDeathTest, GuardRegionAndReturningEntryStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so the conversion and the crash leave this process
    // untouched.
    EXPECT_DEATH(
        {
            platform_fiber_convert_thread();
            platform_fiber_switch(platform_fiber_create(64 * 1024, guard_entry, nullptr));
        },
        "");
    EXPECT_DEATH(
        {
            platform_fiber_convert_thread();
            platform_fiber_switch(platform_fiber_create(64 * 1024, return_entry, nullptr));
        },
        "entry function returned");
}

}  // namespace
