#include "platform/thread.h"

#include "platform/fiber.h"

#include <cstring>
#include <new>
#include <pthread.h>

struct PlatformThread {
    pthread_t id;
    PlatformThreadEntry entry;
    void *arg;
    char name[16];
};

namespace {

void *thread_main(void *p) {
    PlatformThread *t = static_cast<PlatformThread *>(p);
    if (t->name[0]) pthread_setname_np(pthread_self(), t->name);
    t->entry(t->arg);
    return nullptr;
}

void copy_name(char dst[16], const char *name) {
    dst[0] = '\0';
    if (name) {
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
