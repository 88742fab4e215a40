// Host threads.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatformThread;

using PlatformThreadEntry = void (*)(void *arg);

// Starts a thread running entry(arg). `name` (may be null) becomes the
// thread's name as debuggers and `top -H` show it; the system keeps at most
// 15 bytes of it. `stack_bytes` 0 takes the system default. Returns null
// when the thread cannot be started.
PlatformThread *platform_thread_start(PlatformThreadEntry entry, void *arg, const char *name,
                                      size_t stack_bytes = 0);

// Waits for the thread to end and frees the handle. Null is ignored.
void platform_thread_join(PlatformThread *thread);

// Gives the calling thread an alternate signal stack (64 KiB) so that
// crash handlers run even when the thread's own stack is exhausted. Threads
// started here get one at start; it is released when they end. Returns
// false when none could be set up.
bool platform_thread_alt_stack();

// Names the calling thread (truncated to 15 bytes).
void platform_thread_set_name(const char *name);

// Copies the calling thread's name into buf (always terminated).
void platform_thread_get_name(char *buf, size_t size);

// Bounds of the stack the caller is running on: the running fiber's stack
// when it runs on a fiber created by platform_fiber_create, otherwise the
// thread's own stack. `low` is the lowest usable address, `high` one past
// the highest; the stack grows down from `high`. Returns false when they
// cannot be found.
bool platform_stack_bounds(uintptr_t *low, uintptr_t *high);

// Address of the caller's current stack position.
inline uintptr_t platform_stack_pointer() {
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}
