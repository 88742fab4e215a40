// Fiber scheduler for guest BIOS threads: every guest thread gets a host
// fiber on the emulation thread, and the guest's ChangeThread switches
// fibers. The calling thread's host stack stays where it is and resumes at
// its ChangeThread when another thread switches back. Only one fiber runs
// at a time. Chosen when the deterministic scheduler is off.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;
struct PlatformFiber;

struct PsxHostThreadSlot {
    uint32_t tcb;                // guest TCB address
    PlatformFiber *fiber;
    PlatformFiber *caller_fiber; // the fiber that switched to this one
    uint32_t caller_tcb;
    CPUState *ctx;
    uint32_t in_use;
    uint32_t owns_fiber;         // created here, may be deleted
    uint32_t finished;           // code ran to its end, or its TCB was found free
};
constexpr uint32_t PSX_FIBER_SLOTS = 32;

// Fiber operations (over the platform fibers).
PlatformFiber *psx_fiber_convert_thread();
PlatformFiber *psx_fiber_current();
PlatformFiber *psx_fiber_create(size_t stack_bytes, void (*entry)(void *), void *param);
void psx_fiber_switch(PlatformFiber *fiber);
void psx_fiber_destroy(PlatformFiber *fiber);

// Start routine of every guest-thread fiber (param: its slot).
void psx_thread_fiber_entry(void *slot);

// ChangeThread under the fiber scheduler (c: current TCB, n: the one to
// run). Same result convention as psx_syscall.
int psx_fiber_change_thread(CPUState *ctx, uint32_t c, uint32_t n);

// Guest-thread fiber stack size in bytes from PSX_FIBER_STACK_KB (read
// once: unset or empty 1024 KiB, below 256 gives 256).
size_t psx_fiber_stack_bytes();

// Forgets every guest-thread fiber (their stacks are freed; the running
// fiber is kept). For a new boot of the guest and for tests.
void psx_fiber_reset();

// Diagnostics and tests: the slot table.
const PsxHostThreadSlot *psx_fiber_slots();
