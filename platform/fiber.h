// Fibers: cooperatively switched execution contexts on one thread.
//
// A thread first becomes a fiber itself (platform_fiber_convert_thread);
// it may then create fibers, each with its own stack, and pass control
// between them with platform_fiber_switch. A switch saves the running
// fiber exactly where it is and resumes the target where it last switched
// away (or at its entry function, the first time). Only one fiber of a
// thread runs at a time; nothing is preempted.
//
// Stacks are mapped separately with an inaccessible guard region below
// them, so an overflow faults at once instead of overwriting other memory.
// Switching works under AddressSanitizer (the switches are announced to it).
//
// A fiber's entry function must never return (switch away for good
// instead); if it does, the process stops with a message. A C++ exception
// must not leave the entry function.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatformFiber;

using PlatformFiberEntry = void (*)(void *param);

// Stack size used when 0 is asked for.
constexpr size_t kPlatformFiberDefaultStack = 1024 * 1024;
// Largest stack a fiber may ask for.
constexpr size_t kPlatformFiberMaxStack = size_t(1) << 30;

// Turns the calling thread into a fiber and returns it. When the thread is
// a fiber already, returns the running fiber.
PlatformFiber *platform_fiber_convert_thread();

// Undoes platform_fiber_convert_thread; only valid on the thread's own
// fiber while it runs. Returns false otherwise.
bool platform_fiber_convert_back();

// The running fiber of the calling thread, or null when it is not a fiber.
PlatformFiber *platform_fiber_current();

// Creates a fiber that will run entry(param) on its own stack of
// `stack_bytes` (rounded up to whole pages; 0 gives the default) the first
// time it is switched to. Returns null when the size is above the limit or
// the memory cannot be had.
PlatformFiber *platform_fiber_create(size_t stack_bytes, PlatformFiberEntry entry, void *param);

// Passes control to `fiber`, a fiber of the calling thread (fibers do not
// move between threads). Returns when some fiber switches back to the
// caller. Must be called on a thread that is a fiber; switching to the
// running fiber, or to null, does nothing.
void platform_fiber_switch(PlatformFiber *fiber);

// Frees a fiber made by platform_fiber_create and its stack. Null is
// ignored; the running fiber and converted threads are refused (returns
// false), since their stacks are in use.
bool platform_fiber_delete(PlatformFiber *fiber);

// The parameter given at creation (null for converted threads).
void *platform_fiber_param(const PlatformFiber *fiber);

// Usable stack range of a created fiber [low, high); false for null and for
// converted threads.
bool platform_fiber_stack(const PlatformFiber *fiber, uintptr_t *low, uintptr_t *high);
