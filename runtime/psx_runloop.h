// The run loop, guest BIOS threads (through the guest kernel's thread
// control blocks) and the SYSCALL instruction.
//
// psx_scheduler_run owns the guest's top-level host frame. Code that must
// abandon the current guest flow (a thread switch, a state load, a return to
// the launcher) fills g_sched_escape and longjmps to g_scheduler_jmpbuf.
// No object with a non-trivial destructor may live in a host frame that
// such a jump crosses.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "runtime/psx_cpu_state.h"

// Guest kernel thread control block (192 bytes in guest RAM).
struct PsxGuestTcb {
    uint32_t status;        // 0x4000 in use, 0x1000 free
    uint32_t unused4;
    uint32_t regs[32];      // register n at 8 + 4n; r0's slot unused
    uint32_t resume_pc;     // 136
    uint32_t hi;            // 140
    uint32_t lo;            // 144
    uint32_t sr;            // 148, mode stack pushed
    uint32_t cause;         // 152
    uint32_t reserved[9];
};
static_assert(sizeof(PsxGuestTcb) == 192, "guest TCB layout");
static_assert(__builtin_offsetof(PsxGuestTcb, resume_pc) == 136, "guest TCB layout");
static_assert(__builtin_offsetof(PsxGuestTcb, cause) == 152, "guest TCB layout");

constexpr uint32_t PSX_TCB_SIZE = 192;
constexpr uint32_t PSX_TCB_IN_USE = 0x4000;
constexpr uint32_t PSX_TCB_FREE = 0x1000;
// Guest kernel words: PCB pointer, TCB array address and its size in bytes.
constexpr uint32_t PSX_KERNEL_PCB_PTR = 0x108;
constexpr uint32_t PSX_KERNEL_TCB_ARRAY = 0x110;
constexpr uint32_t PSX_KERNEL_TCB_ARRAY_SIZE = 0x114;

enum : uint32_t {
    PSX_ESCAPE_START = 0,
    PSX_ESCAPE_THREAD_SWITCH = 1,
    PSX_ESCAPE_RESUME_AT = 2,
    PSX_ESCAPE_END = 3,
    PSX_ESCAPE_LOBBY = 4,
};

struct PsxSchedEscape {
    uint32_t code;
    uint32_t target_tcb;
    uint32_t resume_pc;
};

extern jmp_buf g_scheduler_jmpbuf;
extern PsxSchedEscape g_sched_escape;
extern int g_in_scheduler_run;
extern uint32_t g_sched_return_tcb;
extern int g_sched_top_level_resume;
extern int g_return_to_lobby_req;
// Why the latest system-call or trap path left pc at 0: 0 fiber dispatch
// start, 1 ChangeThread to the current thread, 2 back on a fiber after a
// switch, 3 critical section, 4 unknown target (address 0: the guest flow
// returned to its end), PSX_PC0_REFUSED the interpreter refused an
// instruction in the middle of a run (its latches tell which).
extern int g_pc0_reason;
constexpr int PSX_PC0_REFUSED = 5;

// Diagnostics rings of the thread machinery (256 entries each, indexed by
// sequence number modulo 256). The frame field holds the host frame number
// where one is known (0 in this build).
struct PsxSchedEscapeRecord {
    uint32_t seq;
    uint32_t frame;
    uint32_t code;
    uint32_t from_tcb;
    uint32_t to_tcb;
    uint32_t zero;
    uint32_t pc;
    uint32_t ra;
    uint32_t sp;
};
struct PsxThreadCtxRecord {
    uint32_t seq;
    uint32_t frame;
    uint8_t kind;  // 0 save, 1 restore
    uint32_t tcb;
    uint32_t resume_pc;
    uint32_t sp;
    uint32_t ra;
    uint32_t sr;
    uint32_t epc;
};
constexpr uint32_t PSX_THREAD_RING_SIZE = 256;
extern PsxSchedEscapeRecord g_sched_escape_ring[PSX_THREAD_RING_SIZE];
extern uint64_t g_sched_escape_seq;
extern PsxThreadCtxRecord g_thread_ctx_ring[PSX_THREAD_RING_SIZE];
extern uint64_t g_thread_ctx_seq;

int psx_scheduler_run(CPUState *ctx);
[[noreturn]] void psx_scheduler_resume_at(uint32_t pc);
int psx_scheduler_top_level_resume_active();
void psx_scheduler_top_level_resume_clear();

void psx_hle_scheduler_set_default(int flag);
int psx_hle_scheduler_enabled();

void psx_request_return_to_lobby();
void psx_clear_return_to_lobby();
int psx_return_to_lobby_requested();

// SYSCALL: 0 = continue with the next instruction, 1 = pc holds where
// execution continues (for a SYSCALL exception, the exception vector: the
// caller's own dispatch loop runs the handler).
int psx_syscall(CPUState *ctx, uint32_t code);
// The same for a SYSCALL in a delay slot (pc = its own address): the
// exception's EPC is the transfer's address (pc - 4) with CAUSE.BD set, and
// an answer of 1 means the transfer is not made.
int psx_syscall_delay_slot(CPUState *ctx, uint32_t code);

void psx_save_context_to_tcb(CPUState *ctx, uint32_t tcb, uint32_t resume_pc);
uint32_t psx_restore_context_from_tcb(CPUState *ctx, uint32_t tcb);
void psx_sched_save_context(CPUState *ctx, uint32_t tcb, uint32_t resume_pc);
void psx_sched_set_current_tcb(CPUState *ctx, uint32_t tcb);
uint32_t psx_sched_current_tcb(CPUState *ctx);
int psx_sched_valid_tcb(CPUState *ctx, uint32_t tcb);
// The exception return of ChangeThread: resume the current thread from its
// TCB (leaving the handler when inside one) or return through EPC. Returns 1.
int psx_sched_exception_return(CPUState *ctx);

// ChangeThread of the fiber scheduler (guest threads on host fibers),
// installed by that scheduler. While it is null, a request for the fiber
// scheduler is served by the deterministic one.
extern int (*g_psx_fiber_change_thread)(CPUState *ctx, uint32_t from_tcb, uint32_t to_tcb);

// The guest-word reader handed to the parity tracer with a thread-switch
// record (ctx is the CPUState).
uint32_t traps_parity_rw(void *ctx, uint32_t addr);
