// Function trace and game-start detection.
//
// fntrace_record is the dispatcher's hook at the start of every dispatch
// step: it feeds the mod runtime and the text-translation hook, keeps the
// short diagnostic rings crash reports print, counts dispatcher bails, and
// decides the one moment the guest stops being the BIOS and becomes the game
// (game start), a switch read system-wide through fntrace_is_game_started.
#pragma once

#include <cstdint>

struct CPUState;

void fntrace_record(CPUState *ctx, uint32_t addr);
// For a dispatch at an address that no translated function or resume point
// starts at, fntrace_record (and the interpreter's game-start test) does
// nothing there but add it to the dispatch tail ring when all three hold:
// nothing in the trace's state asks for more (no trace armed, no text or
// parity hook on, no bail left unrecorded; true until a dispatch step, the
// debug server or a settings change comes between), the address is none the
// trace watches (the game's entry point, the low vectors, the mods' entry),
// and the stack stays in its domain. The last makes the ring entry too (at
// guest cycle cycle): 1 when it did, 0 with nothing done.
int fntrace_dispatch_state_quiet();
int fntrace_dispatch_addr_quiet(uint32_t addr);
static inline int fntrace_record_tail_if_same_stack(uint32_t addr, uint32_t sp, uint32_t ra, uint64_t cycle);

// Game start.
void fntrace_set_game_range(uint32_t entry, uint32_t ignored);
int fntrace_is_game_started();
void fntrace_restore_game_started(int flag);
void fntrace_maybe_mark_game_started(CPUState *ctx, uint32_t addr);
void fntrace_mark_game_started(CPUState *ctx);

// Function-entry trace selection (reached through the debug server).
void fntrace_arm(uint32_t target);
void fntrace_arm_clear();
uint32_t fntrace_arm_count();
uint32_t fntrace_arm_get(uint32_t i);
void fntrace_clear();
void fntrace_arm_from_env(const char *name);

// Parity-trace glue.
uint32_t parity_rw_cb(void *ctx, uint32_t addr);
uint32_t parity_host_frame();
uint64_t parity_host_cycle();

// Rings. Entries are overwritten when the sequence wraps.
struct PsxDispTailEntry {
    uint64_t cycle;
    uint32_t addr;
    uint32_t ra;
    uint32_t sp;
};
struct PsxSpdomEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t prev_sp;
    uint32_t new_sp;
    uint32_t addr;
    uint32_t ra;
    uint32_t tcb;
    uint32_t frame;
};
struct PsxFntraceEntry {
    uint32_t frame;
    uint32_t addr;
    uint32_t ra;
    uint32_t a0, a1, a2, a3;
    uint32_t s3;
    uint32_t sp;
};
constexpr uint32_t PSX_DISP_TAIL_SIZE = 128;
constexpr uint32_t PSX_SPDOM_RING_SIZE = 512;
constexpr uint32_t PSX_FNTRACE_RING_SIZE = 4194304;

extern PsxDispTailEntry g_disp_tail[PSX_DISP_TAIL_SIZE];
extern uint64_t g_disp_tail_seq;
extern PsxSpdomEntry g_spdom_ring[PSX_SPDOM_RING_SIZE];
extern uint64_t g_spdom_seq;
// The stack pointer of the stack domain the trace is in (0: none yet).
extern uint32_t g_fntrace_spdom_sp;

// Inline: the interpreter's text re-entries make it at every transfer.
static inline int fntrace_record_tail_if_same_stack(uint32_t addr, uint32_t sp, uint32_t ra, uint64_t cycle)
{
    if ((g_fntrace_spdom_sp ^ sp) > 0xFFFFu)
        return 0;
    g_disp_tail[g_disp_tail_seq++ & (PSX_DISP_TAIL_SIZE - 1)] = {cycle, addr, ra, sp};
    return 1;
}
// Allocated on the first record (null until then).
extern PsxFntraceEntry *g_fntrace_ring;
extern uint64_t g_fntrace_seq;
