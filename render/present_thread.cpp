// Present thread (see present_thread.h). One lock and one condition guard
// the whole state; the callbacks run without the lock. Everything here is
// trivially destructible, so the program may end through exit().
#include "render/present_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "platform/clock.h"
#include "platform/thread.h"

namespace {

// Passes frame slots from a drawing thread to a present thread and back. A slot goes from free to
// drawing, queued, presenting and free again: pt_submit() queues the drawn slot and claims a free
// one, and present_main() does the rest. pt_start() must succeed first and leaves slot 0 as the
// one being drawn. What showing a slot returned waits in P.result until pt_submit() claims that
// slot again or the thread stops.
enum : int { kFree = 0, kDrawing = 1, kQueued = 2, kPresenting = 3 };

struct PtState {
    PtConfig cfg;
    PlatformThread* thread;
    int running, stop, started, ctx_ok;
    int state[4];
    uint64_t payload[4];
    uint64_t result[4];
    int queue[4], head, count;
    int current;
    PtStats stats;
};

PtState P;
pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t s_cond = PTHREAD_COND_INITIALIZER;
bool s_pt_inited = false;

void lock() { pthread_mutex_lock(&s_lock); }
void unlock() { pthread_mutex_unlock(&s_lock); }
// A broadcast, because the present thread, a waiting pt_submit() and pt_drain() share one
// condition, and a single signal could wake the wrong one.
void wake_all() { pthread_cond_broadcast(&s_cond); }
void wait() { pthread_cond_wait(&s_cond, &s_lock); }

void present_main(void*) {
    // One step above normal priority; without the privilege it stays normal.
    setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), -1);
    const int ok = P.cfg.ctx_cb(P.cfg.ctx, 1) ? 1 : 0;
    lock();
    P.ctx_ok = ok;
    // Set on failure too, or pt_start() would wait for ever.
    P.started = 1;
    wake_all();
    if (!ok) {
        unlock();
        return;
    }
    for (;;) {
        // The queue is looked at before `stop`, so frames queued ahead of pt_stop() are still
        // shown.
        if (P.count > 0) {
            const int slot = P.queue[P.head];
            P.head = (P.head + 1) % 4;
            --P.count;
            // Marked before the lock is dropped, so pt_submit() cannot hand the slot out while the
            // callback is showing it.
            P.state[slot] = kPresenting;
            const uint64_t payload = P.payload[slot];
            P.payload[slot] = 0;
            unlock();
            const uint64_t t0 = platform_clock_ns();
            const uint64_t r = P.cfg.present_cb(P.cfg.ctx, slot, payload);
            const uint64_t dt = platform_clock_ns() - t0;
            lock();
            ++P.stats.presents;
            P.stats.present_ns += dt;
            if (dt > P.stats.present_ns_max) P.stats.present_ns_max = dt;
            P.result[slot] = r;
            P.state[slot] = kFree;
            wake_all();
            continue;
        }
        if (P.stop) {
            // Results nobody collected are disposed of while the present context is still current;
            // 0 stands for no result.
            for (int i = 0; i < 4; ++i) {
                if (P.result[i] && P.cfg.dispose_cb) P.cfg.dispose_cb(P.cfg.ctx, P.result[i]);
                P.result[i] = 0;
            }
            unlock();
            P.cfg.ctx_cb(P.cfg.ctx, 0);
            return;
        }
        wait();
    }
}

}  // namespace

int pt_start(const PtConfig* c) {
    if (P.running || !c || !c->ctx_cb || !c->present_cb || c->slots < 2 || c->slots > 4) return 0;
    s_pt_inited = true;
    lock();
    std::memset(&P, 0, sizeof P);
    P.cfg = *c;
    P.state[0] = kDrawing;
    P.current = 0;
    P.stats.slots = c->slots;
    unlock();
    PlatformThread* t = platform_thread_start(present_main, nullptr, "present");
    if (!t) return 0;
    lock();
    while (!P.started) wait();
    const int ok = P.ctx_ok;
    if (ok) {
        P.thread = t;
        P.running = 1;
    }
    unlock();
    // present_main() has already returned or is about to, so this join needs no stop request.
    if (!ok) platform_thread_join(t);
    return ok;
}

void pt_stop() {
    if (!P.running) return;
    lock();
    P.stop = 1;
    wake_all();
    unlock();
    platform_thread_join(P.thread);
    P.thread = nullptr;
    lock();
    P.running = 0;
    unlock();
}

int32_t pt_submit(uint64_t payload, uint64_t* result, uint64_t* wait_ns) {
    if (result) *result = 0;
    if (wait_ns) *wait_ns = 0;
    if (!P.running) return -1;
    lock();
    ++P.stats.submits;
    const int cur = P.current;
    P.payload[cur] = payload;
    P.state[cur] = kQueued;
    P.queue[(P.head + P.count) % 4] = cur;
    ++P.count;
    if (P.count > P.stats.queued_high) P.stats.queued_high = P.count;
    wake_all();
    const int n = P.cfg.slots;
    int next = -1;
    uint64_t t0 = 0;
    for (;;) {
        // Tries the slots after cur in turn and cur itself last: with n = 3 and cur = 1 the order
        // is 2, 0, 1.
        for (int i = 1; i <= n; ++i) {
            const int s = (cur + i) % n;
            if (P.state[s] == kFree) {
                next = s;
                break;
            }
        }
        if (next >= 0) break;
        // t0 doubles as the flag for having waited, so several wake-ups within one submit count as
        // one wait.
        if (t0 == 0) {
            ++P.stats.waits;
            t0 = platform_clock_ns();
        }
        wait();
    }
    if (t0) {
        const uint64_t dt = platform_clock_ns() - t0;
        P.stats.wait_ns += dt;
        if (wait_ns) *wait_ns = dt;
    }
    P.current = next;
    P.state[next] = kDrawing;
    const uint64_t old = P.result[next];
    P.result[next] = 0;
    unlock();
    if (result)
        *result = old;
    else if (old && P.cfg.dispose_cb)
        P.cfg.dispose_cb(P.cfg.ctx, old);
    return next;
}

int32_t pt_current() { return P.running ? P.current : -1; }

void pt_drain() {
    if (!P.running) return;
    lock();
    for (;;) {
        bool presenting = false;
        // A slot being shown has already left the queue, so `count` alone would end the drain too
        // early. The slot being drawn is not waited for.
        for (int i = 0; i < 4; ++i) presenting |= P.state[i] == kPresenting;
        if (P.count == 0 && !presenting) break;
        wait();
    }
    unlock();
}

int pt_running() { return P.running; }

void pt_get_stats(PtStats* out) {
    if (!out) return;
    if (!s_pt_inited) {
        std::memset(out, 0, sizeof *out);
        return;
    }
    lock();
    *out = P.stats;
    unlock();
}
