/*
 * Starts named pthreads with an alternate signal stack and finds the bounds of the stack the
 * caller runs on. platform_thread_start passes a heap-allocated handle to thread_main, which sets
 * the name, installs the signal stack, runs the entry and then releases that stack. The handle
 * stays valid until platform_thread_join frees it, so a started thread is joined exactly once. The
 * signal stack and the cached bounds are thread-local and need no lock.
 */
#include "platform/thread.h"

#include "platform/fiber.h"

#include <cstring>
#include <new>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

struct PlatformThread {
    pthread_t id;
    PlatformThreadEntry entry;
    void *arg;
    char name[16];
};

namespace {

constexpr size_t kAltStackBytes = 64 * 1024;
thread_local void *t_alt_stack = nullptr;

// The signal stack is disabled before it is unmapped; in the other order a signal arriving in
// between could run on memory that is gone.
void alt_stack_release() {
    if (!t_alt_stack) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(t_alt_stack, kAltStackBytes);
    t_alt_stack = nullptr;
}

void *thread_main(void *p) {
    PlatformThread *t = static_cast<PlatformThread *>(p);
    if (t->name[0]) pthread_setname_np(pthread_self(), t->name);
    platform_thread_alt_stack();
    t->entry(t->arg);
    alt_stack_release();
    return nullptr;
}

void copy_name(char dst[16], const char *name) {
    dst[0] = '\0';
    if (name) {
        // strncpy writes no terminator when the name fills all 15 bytes, so the last byte is set
        // by hand. A null name becomes an empty one, which thread_main does not apply.
        std::strncpy(dst, name, 15);
        dst[15] = '\0';
    }
}

// The thread's own stack, looked up once per thread.
thread_local uintptr_t t_stack_low = 0;
thread_local uintptr_t t_stack_high = 0;

}  // namespace

PlatformThread *platform_thread_start(PlatformThreadEntry entry, void *arg, const char *name,
                                      size_t stack_bytes) {
    if (!entry) return nullptr;
    PlatformThread *t = new (std::nothrow) PlatformThread{};
    if (!t) return nullptr;
    t->entry = entry;
    t->arg = arg;
    copy_name(t->name, name);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A size the system refuses, such as one below its minimum, fails the start instead of falling
    // back to the default.
    if (stack_bytes && pthread_attr_setstacksize(&attr, stack_bytes) != 0) {
        pthread_attr_destroy(&attr);
        delete t;
        return nullptr;
    }
    int rc = pthread_create(&t->id, &attr, thread_main, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete t;
        return nullptr;
    }
    return t;
}

void platform_thread_join(PlatformThread *thread) {
    if (!thread) return;
    pthread_join(thread->id, nullptr);
    delete thread;
}

void platform_thread_set_name(const char *name) {
    char buf[16];
    copy_name(buf, name);
    pthread_setname_np(pthread_self(), buf);
}

void platform_thread_get_name(char *buf, size_t size) {
    if (!buf || size == 0) return;
    char tmp[64] = {0};
    if (pthread_getname_np(pthread_self(), tmp, sizeof tmp) != 0) tmp[0] = '\0';
    std::strncpy(buf, tmp, size - 1);
    buf[size - 1] = '\0';
}

bool platform_stack_bounds(uintptr_t *low, uintptr_t *high) {
    // The fiber is asked on every call because it can change during a thread's life; only the
    // thread's own bounds are cached, with t_stack_high 0 meaning not looked up yet.
    if (platform_fiber_stack(platform_fiber_current(), low, high)) return true;
    if (t_stack_high == 0) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
        void *addr = nullptr;
        size_t size = 0;
        int rc = pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
        if (rc != 0 || !addr) return false;
        t_stack_low = reinterpret_cast<uintptr_t>(addr);
        t_stack_high = t_stack_low + size;
    }
    *low = t_stack_low;
    *high = t_stack_high;
    return true;
}

bool platform_thread_alt_stack() {
    if (t_alt_stack) return true;
    void *p = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    stack_t ss{};
    ss.ss_sp = p;
    ss.ss_size = kAltStackBytes;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(p, kAltStackBytes);
        return false;
    }
    t_alt_stack = p;
    return true;
}
