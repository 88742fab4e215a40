#include "platform/fiber.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KV_FIBER_ASAN 1
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#else
#define KV_FIBER_ASAN 0
#endif
// ThreadSanitizer keeps a shadow stack and clock per fiber: it is told of
// every fiber and every switch.
#if defined(__SANITIZE_THREAD__)
#define KV_FIBER_TSAN 1
#include <sanitizer/tsan_interface.h>
#else
#define KV_FIBER_TSAN 0
#endif

#if !defined(__x86_64__)
#error "platform/fiber.cpp: the context switch is written for x86-64"
#endif

struct PlatformFiber {
    void *sp = nullptr;  // saved stack pointer while the fiber is not running
    PlatformFiberEntry entry = nullptr;
    void *param = nullptr;
    void *map = nullptr;  // whole mapping (guard + stack); null for a converted thread
    size_t map_size = 0;
    uintptr_t stack_low = 0;
    uintptr_t stack_high = 0;
    // Stack range as AddressSanitizer knows it; for a converted thread it is
    // learned the first time the thread switches away.
    const void *asan_bottom = nullptr;
    size_t asan_size = 0;
    void *tsan_fiber = nullptr;  // ThreadSanitizer's fiber (a converted thread's own)
};

namespace {

// Inaccessible region below every fiber stack.
constexpr size_t kGuardBytes = 64 * 1024;

thread_local PlatformFiber *t_current = nullptr;
// The fiber that made the latest switch on this thread; the resumed side
// uses it to record the stack AddressSanitizer reports for it.
thread_local PlatformFiber *t_switch_from = nullptr;

size_t page_size() {
    static size_t s_page = 0;
    if (!s_page) {
        long p = sysconf(_SC_PAGESIZE);
        s_page = p > 0 ? static_cast<size_t>(p) : 4096;
    }
    return s_page;
}

#if KV_FIBER_ASAN
void note_arrival(void *fake_stack) {
    const void *bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(fake_stack, &bottom, &size);
    PlatformFiber *from = t_switch_from;
    if (from && !from->map) {
        from->asan_bottom = bottom;
        from->asan_size = size;
    }
}
#endif

}  // namespace

// The context switch. Saves the callee-saved registers, the SSE control and
// status word and the x87 control word on the running stack, stores the
// stack pointer in *save_sp, loads `next_sp` and restores the same set from
// there. A new fiber's stack is prepared so that this restore "returns" into
// kv_platform_fiber_start with r12 holding the fiber.
extern "C" void kv_platform_fiber_swap(void **save_sp, void *next_sp);
extern "C" void kv_platform_fiber_start();
extern "C" __attribute__((visibility("hidden"), noreturn, used)) void kv_platform_fiber_run(PlatformFiber *self);

asm(R"(
    .text
    .p2align 4
    .globl kv_platform_fiber_swap
    .hidden kv_platform_fiber_swap
    .type kv_platform_fiber_swap, @function
kv_platform_fiber_swap:
    .cfi_startproc
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size kv_platform_fiber_swap, .-kv_platform_fiber_swap

    .p2align 4
    .globl kv_platform_fiber_start
    .hidden kv_platform_fiber_start
    .type kv_platform_fiber_start, @function
kv_platform_fiber_start:
    .cfi_startproc
    .cfi_undefined rip
    movq %r12, %rdi
    xorl %ebp, %ebp
    call kv_platform_fiber_run
    ud2
    .cfi_endproc
    .size kv_platform_fiber_start, .-kv_platform_fiber_start
)");

extern "C" void kv_platform_fiber_run(PlatformFiber *self) {
#if KV_FIBER_ASAN
    note_arrival(nullptr);
#endif
    self->entry(self->param);
    std::fputs("platform: a fiber's entry function returned; fibers must switch away instead\n", stderr);
    std::abort();
}

PlatformFiber *platform_fiber_convert_thread() {
    if (t_current) return t_current;
    PlatformFiber *f = new (std::nothrow) PlatformFiber{};
    if (!f) return nullptr;
#if KV_FIBER_TSAN
    f->tsan_fiber = __tsan_get_current_fiber();
#endif
    t_current = f;
    return f;
}

bool platform_fiber_convert_back() {
    PlatformFiber *f = t_current;
    if (!f || f->map) return false;
    t_current = nullptr;
    if (t_switch_from == f) t_switch_from = nullptr;
    delete f;
    return true;
}

PlatformFiber *platform_fiber_current() { return t_current; }

PlatformFiber *platform_fiber_create(size_t stack_bytes, PlatformFiberEntry entry, void *param) {
    if (!entry) return nullptr;
    if (stack_bytes == 0) stack_bytes = kPlatformFiberDefaultStack;
    if (stack_bytes > kPlatformFiberMaxStack) return nullptr;
    const size_t page = page_size();
    size_t stack = (stack_bytes + page - 1) / page * page;
    if (stack < 4 * page) stack = 4 * page;
    const size_t total = stack + kGuardBytes;

    void *map = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    char *low = static_cast<char *>(map) + kGuardBytes;
    if (mprotect(low, stack, PROT_READ | PROT_WRITE) != 0) {
        munmap(map, total);
        return nullptr;
    }
    PlatformFiber *f = new (std::nothrow) PlatformFiber{};
    if (!f) {
        munmap(map, total);
        return nullptr;
    }
#if KV_FIBER_ASAN
    // The addresses may have held another stack whose poisoning is stale.
    __asan_unpoison_memory_region(low, stack);
#endif
    f->entry = entry;
    f->param = param;
    f->map = map;
    f->map_size = total;
    f->stack_low = reinterpret_cast<uintptr_t>(low);
    f->stack_high = f->stack_low + stack;
    f->asan_bottom = low;
    f->asan_size = stack;
#if KV_FIBER_TSAN
    f->tsan_fiber = __tsan_create_fiber(0);
#endif

    // Initial frame, read by the restore half of kv_platform_fiber_swap:
    // [control words][r15][r14][r13][r12][rbx][rbp][return address]. After
    // the return the stack pointer is 16-byte aligned, as a call site needs.
    uint64_t *sp = reinterpret_cast<uint64_t *>(f->stack_high - 16 - 64);
    sp[0] = 0x1F80ull | (0x037Full << 32);  // MXCSR default, x87 control word default
    sp[1] = 0;                               // r15
    sp[2] = 0;                               // r14
    sp[3] = 0;                               // r13
    sp[4] = reinterpret_cast<uint64_t>(f);   // r12: the fiber
    sp[5] = 0;                               // rbx
    sp[6] = 0;                               // rbp
    sp[7] = reinterpret_cast<uint64_t>(&kv_platform_fiber_start);
    f->sp = sp;
    return f;
}

void platform_fiber_switch(PlatformFiber *fiber) {
    PlatformFiber *from = t_current;
    if (!fiber || !from || fiber == from) return;
    t_current = fiber;
    t_switch_from = from;
#if KV_FIBER_TSAN
    __tsan_switch_to_fiber(fiber->tsan_fiber, 0);
#endif
#if KV_FIBER_ASAN
    void *fake_stack = nullptr;
    __sanitizer_start_switch_fiber(&fake_stack, fiber->asan_bottom, fiber->asan_size);
    kv_platform_fiber_swap(&from->sp, fiber->sp);
    note_arrival(fake_stack);
#else
    kv_platform_fiber_swap(&from->sp, fiber->sp);
#endif
}

bool platform_fiber_delete(PlatformFiber *fiber) {
    if (!fiber) return true;
    if (!fiber->map || fiber == t_current) return false;
    if (t_switch_from == fiber) t_switch_from = nullptr;
#if KV_FIBER_ASAN
    __asan_unpoison_memory_region(reinterpret_cast<void *>(fiber->stack_low), fiber->stack_high - fiber->stack_low);
#endif
#if KV_FIBER_TSAN
    __tsan_destroy_fiber(fiber->tsan_fiber);
#endif
    munmap(fiber->map, fiber->map_size);
    delete fiber;
    return true;
}

void *platform_fiber_param(const PlatformFiber *fiber) { return fiber ? fiber->param : nullptr; }

bool platform_fiber_stack(const PlatformFiber *fiber, uintptr_t *low, uintptr_t *high) {
    if (!fiber || !fiber->map) return false;
    *low = fiber->stack_low;
    *high = fiber->stack_high;
    return true;
}
