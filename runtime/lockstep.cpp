// Lockstep: natively run guest code checked against the interpreter.
//
// A native run is recorded as the trace of its guest memory accesses (the
// bus calls the read and write hooks while the mode is "record"); the same
// code is then replayed in the interpreter from the same registers, every
// read served from the trace and every write compared with it (mode
// "replay"), and the end states are compared. Three users share the trace:
// the shadow record/replay interface of the overlay loader, the
// per-function check around native calls made by the interpreter and the
// per-block check started from the leader hook.
//
// Every change of g_ls_mode resyncs the bus's plain-store word, every change
// of g_ls_replay_active the guest clock's plain word, and raising the
// suppression count outside a check point withdraws the check point's quick
// credit: the inline fast paths of translated code and the interpreter read
// only those words.
#include "runtime/lockstep.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/interpreter.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_runtime_deps.h"

// ---- Mode words -------------------------------------------------------------

int g_ls_mode = 0;
int g_ls_suppress_record = 0;
int g_ls_replay_active = 0;
int g_ls_interp_replay = 0;
int g_ls_dirty_observe = 0;

static void set_mode(int m)
{
    g_ls_mode = m;
    memory_store_plain_sync();
}

// stands_in: the interpreter replays a recorded native run (the per-function
// and per-block checks). The shadow replay is the other way round: its
// interpreted stretches continue a native run and charge as the interpreter
// always does.
static void set_replay(int on, int stands_in)
{
    g_ls_replay_active = on;
    g_ls_interp_replay = on && stands_in;
    psx_cyc_plain_sync();
}

// ---- Access trace -------------------------------------------------------------

struct LsEntry {
    uint8_t kind;   // 0 read, 1 write
    uint8_t width;  // bytes
    uint32_t addr;
    uint32_t value;
};

static LsEntry *s_ls_trace = nullptr;  // LS_TRACE_CAPACITY entries, allocated on first use
static int s_ls_trace_n = 0;
// Replay cursor: the entry the next access has to match. It moves on when kind, width and address
// agree, so a wrong address at entry 5 leaves it at 5, while a wrong write value there leaves it
// at 6.
static int s_ls_trace_idx = 0;
static int s_ls_overflow = 0;
static int s_ls_unreplayable = 0;
// Set when a replay asks for an access past the end of the trace. This is no mismatch: the kind
// stays 0, and the replay loops test this flag on its own.
static int s_ls_replay_done = 0;
static uint32_t s_ls_cur_pc = 0;

static int s_ls_mismatch = 0;
static uint32_t s_ls_m_kind = 0, s_ls_m_pc = 0, s_ls_m_addr = 0, s_ls_m_exp = 0, s_ls_m_act = 0;

static int s_ls_shadow_owner = 0;  // 0 none, 1 recording, 2 replaying
static int s_ls_shadow_saw_exception = 0;

// Returns null when the allocation fails and tries again on the next call. The buffer is kept for
// later recordings, so callers reset the counts and not the memory.
static LsEntry *trace()
{
    if (!s_ls_trace)
        s_ls_trace = static_cast<LsEntry *>(std::calloc(LS_TRACE_CAPACITY, sizeof(LsEntry)));
    return s_ls_trace;
}

// Old entries stay in the buffer beyond the count. s_ls_unreplayable is left alone here;
// ls_shadow_record_begin clears it for a new recording.
static void trace_clear()
{
    s_ls_trace_n = 0;
    s_ls_trace_idx = 0;
    s_ls_overflow = 0;
    s_ls_replay_done = 0;
}

static void mismatch_clear()
{
    s_ls_mismatch = 0;
    s_ls_m_kind = s_ls_m_pc = s_ls_m_addr = s_ls_m_exp = s_ls_m_act = 0;
}

// A full or unallocated trace drops the access and latches the overflow flag. What is left is just
// the start of the run, so ls_shadow_record_end and ls_func_exit turn such a recording away from
// replay.
static void append(uint8_t kind, int width, uint32_t addr, uint32_t value)
{
    LsEntry *t = trace();
    if (!t || s_ls_trace_n >= LS_TRACE_CAPACITY) {
        s_ls_overflow = 1;
        return;
    }
    t[s_ls_trace_n++] = LsEntry{kind, (uint8_t)width, addr, value};
}

// The first mismatch wins. After it the replay runs on with a zero or a stale cursor, so later
// differences are mostly consequences of the first.
static void note_mismatch(uint32_t kind, uint32_t addr, uint32_t expected, uint32_t actual)
{
    if (s_ls_mismatch)
        return;
    s_ls_mismatch = 1;
    s_ls_m_kind = kind;
    s_ls_m_pc = s_ls_cur_pc;
    s_ls_m_addr = addr;
    s_ls_m_exp = expected;
    s_ls_m_act = actual;
}

uint32_t ls_read_hook(uint32_t addr, int width, uint32_t value)
{
    if (g_ls_mode == 2) {
        if (s_ls_trace_idx >= s_ls_trace_n || !s_ls_trace) {
            s_ls_replay_done = 1;
            return 0;
        }
        // Accesses must come in the recorded order. A recorded write where the replay reads fails
        // here too and is noted as kind 1, and a pure width difference shows the same address as
        // both expected and actual.
        const LsEntry &e = s_ls_trace[s_ls_trace_idx];
        if (e.kind == 0 && e.width == width && e.addr == addr) {
            ++s_ls_trace_idx;
            return e.value;
        }
        note_mismatch(1, addr, addr, e.addr);
        return 0;
    }
    if (g_ls_mode == 1)
        append(0, width, addr, value);
    return value;
}

void ls_write_hook(uint32_t addr, int width, uint32_t value)
{
    if (g_ls_mode == 2) {
        if (s_ls_trace_idx >= s_ls_trace_n || !s_ls_trace) {
            s_ls_replay_done = 1;
            return;
        }
        const LsEntry &e = s_ls_trace[s_ls_trace_idx];
        if (e.kind == 1 && e.width == width && e.addr == addr) {
            ++s_ls_trace_idx;
            // Address and width agreed, so the cursor has already moved on and the replay stays
            // aligned with the trace even though the value differs.
            if (e.value != value)
                note_mismatch(3, addr, value, e.value);
            return;
        }
        note_mismatch(2, addr, addr, e.addr);
        return;
    }
    if (g_ls_mode == 1)
        append(1, width, addr, value);
}

void ls_shadow_record_unreplayable()
{
    // Concerns the overlay loader's recording alone; during a per-function or per-block recording
    // the call has no effect. The flag outlives the recording, which is how ls_shadow_replay_begin
    // can still refuse it.
    if (s_ls_shadow_owner == 1)
        s_ls_unreplayable = 1;
}

void ls_suppress_begin()
{
    ++g_ls_suppress_record;
    psx_irq_quick_revoke();
}

void ls_suppress_end()
{
    // The count lets suppressions nest, and the floor at zero keeps an unmatched end from
    // cancelling a later begin.
    if (g_ls_suppress_record > 0)
        --g_ls_suppress_record;
}

// ---- Per-function and per-block check state ----------------------------------

static constexpr int kDivTraceMax = 48;

struct LsBlockDiv {
    uint32_t found, kind, frame, block, pc, addr, interp_expected, compiled_actual, reg;
    uint64_t blocks_checked;
};

// The fields from found to reg and the last three describe the first divergence. The 64-bit
// counters add up over calls, and stop growing once a divergence is found because ls_func_enter
// then returns at once.
struct LsFuncDiv {
    uint32_t found, kind, frame, entry, pc, addr, interp_expected, compiled_actual, reg;
    uint64_t segments_checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
    uint32_t trace_ops, replay_ops, steps;
};

static uint32_t s_ls_frame_lo = 0, s_ls_frame_hi = 0;
static int s_ls_record_only = 0;
static CPUState s_ls_R0;
static uint32_t s_ls_block = 0;
// Set while a block recording is open, that is between one leader and the next. It also keeps
// ls_shadow_record_begin from taking over the shared trace.
static int s_ls_prev_valid = 0;
static LsBlockDiv s_ls_div = {};
static LsEntry s_ls_div_trace[kDivTraceMax];
static int s_ls_div_trace_n = 0;
static int s_ls_div_idx = 0;

static uint32_t s_lsf_frame_lo = 0, s_lsf_frame_hi = 0;
static int s_lsf_record_only = 0;
static int s_lsf_active = 0;
static int s_lsf_recording = 0;
static int s_lsf_saw_irq = 0;
// The call target given to ls_func_enter, kept to recognise the matching exit. s_lsf_entry starts
// out equal but moves to the first leader reached, where the register snapshot is taken and the
// replay has to begin.
static uint32_t s_lsf_dispatch_entry = 0;
static uint32_t s_lsf_entry = 0;
static uint32_t s_lsf_frame = 0;
static CPUState s_lsf_R0;
static LsFuncDiv s_lsf_div = {};
static LsEntry s_lsf_div_trace[kDivTraceMax];
static int s_lsf_div_trace_n = 0;
static int s_lsf_div_idx = 0;

static inline uint32_t frame_now() { return (uint32_t)s_frame_count; }

// An exception handler's own accesses land in the trace, and a replay of the interrupted code
// alone cannot reproduce them. The per-function check then skips the run, while the shadow
// recording just reports it to its caller.
void ls_note_exception_entry()
{
    if (s_lsf_active)
        s_lsf_saw_irq = 1;
    if (s_ls_shadow_owner == 1)
        s_ls_shadow_saw_exception = 1;
}

// ---- Shadow record and replay --------------------------------------------------

int ls_shadow_record_begin()
{
    // All users share one trace, so any open recording, replay or armed check blocks a new one.
    // s_lsf_active is tested as well because an armed function check may still have the mode at 0.
    if (s_ls_shadow_owner || g_ls_mode || g_ls_replay_active || s_lsf_active || s_ls_prev_valid)
        return 0;
    trace_clear();
    s_ls_unreplayable = 0;
    mismatch_clear();
    s_ls_shadow_saw_exception = 0;
    s_ls_cur_pc = 0;
    if (!trace())
        s_ls_overflow = 1;  // no room: the recording cannot be replayed
    s_ls_shadow_owner = 1;
    // The mode goes up last, when counts and flags are already fresh, so no access is recorded
    // into the old state.
    set_mode(1);
    return 1;
}

int ls_shadow_record_end(int *entries, int *saw_exception)
{
    if (s_ls_shadow_owner != 1)
        return 0;
    set_mode(0);
    s_ls_shadow_owner = 0;
    if (entries)
        *entries = s_ls_trace_n;
    if (saw_exception)
        *saw_exception = s_ls_shadow_saw_exception;
    // An exception does not make the result 0; the caller learns of it through saw_exception and
    // decides. The outputs are filled in even when the recording cannot be replayed.
    return (!s_ls_overflow && !s_ls_unreplayable) ? 1 : 0;
}

// Replays whatever the shared trace holds, so it has to start before another check records over
// it. The entries are not consumed: a second replay of the same recording is possible.
int ls_shadow_replay_begin()
{
    if (s_ls_shadow_owner || g_ls_mode || g_ls_replay_active || s_ls_overflow || s_ls_unreplayable)
        return 0;
    s_ls_trace_idx = 0;
    mismatch_clear();
    s_ls_replay_done = 0;
    s_ls_cur_pc = 0;
    s_ls_shadow_owner = 2;
    set_replay(1, 0);
    set_mode(2);
    return 1;
}

int ls_shadow_replay_end(int *cursor, int *kind, uint32_t *pc, uint32_t *addr, uint32_t *expected, uint32_t *actual)
{
    if (s_ls_shadow_owner != 2)
        return 0;
    // The whole trace must be used up. With 10 recorded accesses, a replay that made 9 leaves the
    // cursor at 9, and one that tried 11 sets s_ls_replay_done; both return 0 with kind 0.
    const int ok = !s_ls_mismatch && !s_ls_replay_done && s_ls_trace_idx == s_ls_trace_n;
    set_mode(0);
    set_replay(0, 0);
    s_ls_shadow_owner = 0;
    if (cursor)
        *cursor = s_ls_trace_idx;
    if (kind)
        *kind = s_ls_mismatch ? (int)s_ls_m_kind : 0;
    if (pc)
        *pc = s_ls_m_pc;
    if (addr)
        *addr = s_ls_m_addr;
    if (expected)
        *expected = s_ls_m_exp;
    if (actual)
        *actual = s_ls_m_act;
    return ok ? 1 : 0;
}

void ls_shadow_abort()
{
    set_mode(0);
    set_replay(0, 0);
    s_ls_shadow_owner = 0;
    s_ls_shadow_saw_exception = 0;
}

// ---- Debug server controls ----------------------------------------------------------

void ls_set_window(uint32_t lo, uint32_t hi)
{
    s_ls_frame_lo = lo;
    s_ls_frame_hi = hi;
}
void ls_set_record_only(int flag) { s_ls_record_only = flag ? 1 : 0; }
void ls_func_set_window(uint32_t lo, uint32_t hi)
{
    s_lsf_frame_lo = lo;
    s_lsf_frame_hi = hi;
}
void ls_func_set_record_only(int flag) { s_lsf_record_only = flag ? 1 : 0; }

// Both ends are included, so 100 to 100 checks one frame. An upper end of 0 switches the check
// off, which is also the state at start.
static inline int in_window(uint32_t f, uint32_t lo, uint32_t hi) { return hi != 0 && f >= lo && f <= hi; }

// ---- Replays in the interpreter -----------------------------------------------------

static uint32_t map_block_kind(uint32_t m) { return m == 1 ? 5u : m == 2 ? 6u : m == 3 ? 4u : 7u; }
// Turns the hooks' kinds into indexes of kFuncKinds: 1 becomes 6 (read-addr), 2 becomes 7
// (write-addr), 3 becomes 5 (write-val). They lie one above the block kinds because this table has
// an extra "pc" entry at 4.
static uint32_t map_func_kind(uint32_t m) { return m == 1 ? 6u : m == 2 ? 7u : m == 3 ? 5u : 8u; }

// Keeps the first kDivTraceMax entries, since the next recording reuses the shared trace. The
// cursor is stored next to the copy and can be larger than the number of entries kept.
static int copy_trace(LsEntry *out)
{
    const int n = s_ls_trace && s_ls_trace_n > 0 ? (s_ls_trace_n < kDivTraceMax ? s_ls_trace_n : kDivTraceMax) : 0;
    if (n)
        std::memcpy(out, s_ls_trace, sizeof(LsEntry) * (size_t)n);
    return n;
}

// Interpreter state that a replay overwrites although the real run still needs it: the refusal
// latch, two debug values and the load still held back.
struct LatchSave {
    int seen;
    uint32_t pc, insn;
    const char *reason;
    uint32_t store_pc, func_addr;
    DirtyRamLdDelay ld;
};

static void latch_save(LatchSave *s)
{
    s->seen = g_unsupported_seen;
    s->pc = g_unsupported_pc;
    s->insn = g_unsupported_insn;
    s->reason = g_unsupported_reason;
    s->store_pc = g_debug_last_store_pc;
    s->func_addr = g_debug_current_func_addr;
    dirty_ram_ld_delay_save(&s->ld);
    // The outer run's pending load must not land in the replay's register copy, so it is dropped
    // here after being saved. latch_restore likewise drops what the replay left pending before
    // putting this one back.
    dirty_ram_ld_delay_discard();
}

static void latch_restore(const LatchSave *s)
{
    dirty_ram_ld_delay_discard();
    dirty_ram_ld_delay_restore(&s->ld);
    g_unsupported_seen = s->seen;
    g_unsupported_pc = s->pc;
    g_unsupported_insn = s->insn;
    g_unsupported_reason = s->reason;
    g_debug_last_store_pc = s->store_pc;
    g_debug_current_func_addr = s->func_addr;
}

// Fetch for the replay: RAM directly, else the side-effect-free peek.
static uint32_t fetch(uint32_t pc)
{
    uint32_t w = 0;
    // True for physical addresses below 8 MiB: 0x80012344 masks to 0 and is read from RAM,
    // 0xBFC00000 masks to 0x1F800000 and takes the peek. A bus read would pass through
    // ls_read_hook and use up a trace entry meant for data.
    if ((pc & 0x1F800000u) == 0) {
        std::memcpy(&w, g_psx_ram + (pc & g_psx_ram_mask & 0x1FFFFFFCu), 4);
        return w;
    }
    psx_peek_word(pc & ~3u, &w);
    return w;
}

static void lsf_record_div(uint32_t kind, uint32_t pc, uint32_t addr, uint32_t exp, uint32_t act, uint32_t reg,
                           uint32_t steps)
{
    // The first divergence is kept until ls_reset_for_tests; setting a new window does not clear
    // it.
    if (s_lsf_div.found)
        return;
    s_lsf_div.found = 1;
    s_lsf_div.kind = kind;
    s_lsf_div.frame = s_lsf_frame;
    s_lsf_div.entry = s_lsf_entry;
    s_lsf_div.pc = pc;
    s_lsf_div.addr = addr;
    s_lsf_div.interp_expected = exp;
    s_lsf_div.compiled_actual = act;
    s_lsf_div.reg = reg;
    s_lsf_div.trace_ops = (uint32_t)s_ls_trace_n;
    s_lsf_div.replay_ops = (uint32_t)s_ls_trace_idx;
    s_lsf_div.steps = steps;
    s_lsf_div_trace_n = copy_trace(s_lsf_div_trace);
    s_lsf_div_idx = s_ls_trace_idx;
}

// Bounds a replay that strays into a loop without memory accesses, where neither a mismatch nor
// the end of the trace would stop it. Reaching it is reported as "path-cap".
static constexpr uint32_t kFuncStepCap = 250000;

static void lsf_replay_and_compare(const CPUState *native, uint32_t entry)
{
    CPUState c;
    // The replay works on a copy of the registers, and replayed writes are compared instead of
    // stored, so the native run's result stands whatever the comparison finds.
    std::memcpy(&c, &s_lsf_R0, sizeof c);
    LatchSave saved;
    latch_save(&saved);
    s_ls_trace_idx = 0;
    mismatch_clear();
    s_ls_replay_done = 0;
    set_replay(1, 1);
    set_mode(2);
    // A non-zero pc is where the native code left off. Zero means it returned, so the return
    // address register names the place to reach.
    const uint32_t final_pc = native->pc ? native->pc : native->gpr[31];
    uint32_t pc = entry;
    uint32_t steps = 0;
    int refused = 0, success = 0;
    while (steps < kFuncStepCap) {
        s_ls_cur_pc = pc;
        // Cleared before each step so that a set flag belongs to this instruction; the outer value
        // comes back through latch_restore.
        g_unsupported_seen = 0;
        uint32_t next = pc + 4;
        const int r = exec_one_fetched(&c, pc, fetch(pc), &next);
        ++steps;
        if (g_unsupported_seen) {
            refused = 1;
            break;
        }
        pc = r ? c.pc : next;
        if (s_ls_mismatch || s_ls_replay_done)
            break;
        // The address alone is not enough, because a loop or recursion may pass it early: with 40
        // entries recorded, arriving at cursor 30 goes on. The mask drops the segment bits, so
        // 0x80031000 equals 0x00031000.
        if (((pc ^ final_pc) & 0x1FFFFFFFu) == 0 && s_ls_trace_idx == s_ls_trace_n) {
            success = 1;
            break;
        }
    }
    // Read before latch_restore puts the outer run's value back.
    const uint32_t unsupported_pc = g_unsupported_pc;
    set_mode(0);
    set_replay(0, 0);
    latch_restore(&saved);
    ++s_lsf_div.segments_checked;
    // A mismatch is tested first because the zero served after it can itself lead to a refused
    // instruction; the cause is reported, not the consequence.
    if (s_ls_mismatch) {
        lsf_record_div(map_func_kind(s_ls_m_kind), s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act, 0, steps);
    } else if (s_ls_replay_done) {
        lsf_record_div(8, pc, 0, 0, 0, 0, steps);
    } else if (refused) {
        lsf_record_div(11, unsupported_pc, 0, 0, 0, 0, steps);
    } else if (!success) {
        lsf_record_div(10, pc, 0, 0, 0, 0, kFuncStepCap);
    } else {
        if ((pc ^ final_pc) & 0x1FFFFFFFu) {
            lsf_record_div(4, pc, 0, pc, final_pc, 0, steps);
            return;
        }
        // Just the first differing register is reported, and HI and LO are looked at once all 32
        // agree. A lower register can therefore hide a difference in a higher one.
        for (uint32_t k = 0; k < 32; ++k)
            if (c.gpr[k] != native->gpr[k]) {
                lsf_record_div(1, pc, 0, c.gpr[k], native->gpr[k], k, steps);
                return;
            }
        if (c.hi != native->hi)
            lsf_record_div(2, pc, 0, c.hi, native->hi, 0, steps);
        else if (c.lo != native->lo)
            lsf_record_div(3, pc, 0, c.lo, native->lo, 0, steps);
    }
}

// Arms the check without recording; ls_at_leader takes the snapshot and raises the mode. A
// disabled check or an earlier divergence returns uncounted, other reasons to skip have counters.
void ls_func_enter(uint32_t target, const CPUState *ctx)
{
    if (s_lsf_frame_hi == 0 || s_lsf_div.found || !ctx)
        return;
    if (g_ls_replay_active || g_ls_mode || s_lsf_active) {
        ++s_lsf_div.skipped_conflict;
        return;
    }
    if (psx_get_in_exception()) {
        ++s_lsf_div.skipped_irq;
        return;
    }
    const uint32_t f = frame_now();
    if (!in_window(f, s_lsf_frame_lo, s_lsf_frame_hi)) {
        ++s_lsf_div.skipped_disabled;
        return;
    }
    const uint32_t p = target & 0x1FFFFFFFu;
    // The first 64 KiB and anything beyond RAM are left out without being counted: 0x8000FFFC is
    // skipped, 0x80010000 is checked.
    if (p <= 0xFFFFu || p >= g_psx_ram_size)
        return;
    s_lsf_dispatch_entry = target;
    s_lsf_entry = target;
    s_lsf_frame = f;
    s_lsf_saw_irq = 0;
    s_lsf_active = 1;
    s_lsf_recording = 0;
}

void ls_func_exit(uint32_t target, const CPUState *ctx, int result)
{
    if (!s_lsf_active)
        return;
    set_mode(0);
    s_lsf_active = 0;
    const int recording = s_lsf_recording;
    s_lsf_recording = 0;
    // An exit for another target ends the check. If A is armed and calls B, entering B counts one
    // conflict and leaving B a second; the later exit of A finds nothing active.
    if (target != s_lsf_dispatch_entry) {
        ++s_lsf_div.skipped_conflict;
        return;
    }
    // One outcome per call, in this order: a run with both an exception and an overflow counts as
    // skipped_irq. The replay adds to segments_checked itself.
    if (!recording || result == 0 || !ctx)
        ++s_lsf_div.skipped_unhandled;
    else if (s_lsf_saw_irq)
        ++s_lsf_div.skipped_irq;
    else if (s_ls_overflow)
        ++s_lsf_div.skipped_overflow;
    else if (s_lsf_record_only)
        ++s_lsf_div.segments_checked;
    else
        lsf_replay_and_compare(ctx, s_lsf_entry);
}

// Per-block replay: from the saved registers until a transfer, a mismatch,
// the end of the trace, the stop point or 512 instructions.
static void ls_block_replay(uint32_t stop)
{
    CPUState c;
    std::memcpy(&c, &s_ls_R0, sizeof c);
    LatchSave saved;
    latch_save(&saved);
    s_ls_trace_idx = 0;
    mismatch_clear();
    s_ls_replay_done = 0;
    set_replay(1, 1);
    set_mode(2);
    // The leader's address is moved into the cached segment, so 0x00031000 and 0x80031000 both
    // replay from 0x80031000.
    uint32_t pc = s_ls_block | 0x80000000u;
    for (uint32_t n = 0; n < 512; ++n) {
        s_ls_cur_pc = pc;
        g_unsupported_seen = 0;
        uint32_t next = pc + 4;
        const int r = exec_one_fetched(&c, pc, fetch(pc), &next);
        // A non-zero r is a transfer or a refusal, and both end the block. A mismatch in that same
        // instruction is not lost, as it is tested after the loop.
        if (r || s_ls_mismatch || s_ls_replay_done)
            break;
        pc = next;
        if (((pc ^ stop) & 0x1FFFFFFFu) == 0)
            break;
    }
    ++s_ls_div.blocks_checked;
    set_mode(0);
    set_replay(0, 0);
    latch_restore(&saved);
    // An access mismatch is the one thing reported here. End registers are not compared, and a
    // trace that ran out or was not used up ends the replay without a record.
    if (s_ls_mismatch && !s_ls_div.found) {
        s_ls_div.found = 1;
        s_ls_div.kind = map_block_kind(s_ls_m_kind);
        s_ls_div.frame = frame_now();
        s_ls_div.block = s_ls_block;
        s_ls_div.pc = s_ls_m_pc;
        s_ls_div.addr = s_ls_m_addr;
        s_ls_div.interp_expected = s_ls_m_exp;
        s_ls_div.compiled_actual = s_ls_m_act;
        s_ls_div.reg = 0;
        s_ls_div_trace_n = copy_trace(s_ls_div_trace);
        s_ls_div_idx = s_ls_trace_idx;
    }
}

// Each leader closes the block before it and opens the next one, so a block is checked when its
// successor is reached. An armed function check takes precedence, and ctx is returned unchanged on
// all paths.
const CPUState *ls_at_leader(uint32_t block_pc, const CPUState *ctx)
{
    if (s_lsf_active) {
        // Just the first leader after ls_func_enter starts the recording; later ones find
        // s_lsf_recording set and leave the snapshot alone.
        if (ctx && !s_lsf_recording && !s_lsf_div.found && g_ls_mode == 0) {
            std::memcpy(&s_lsf_R0, ctx, sizeof s_lsf_R0);
            trace_clear();
            mismatch_clear();
            s_lsf_entry = block_pc | 0x80000000u;
            s_lsf_recording = 1;
            set_mode(1);
        }
        return ctx;
    }
    if (s_ls_frame_hi == 0 || s_ls_div.found || !ctx || g_ls_mode == 2)
        return ctx;
    if (!in_window(frame_now(), s_ls_frame_lo, s_ls_frame_hi)) {
        // Leaving the frame window drops the open block unchecked and turns the mode off,
        // otherwise the bus would keep on recording.
        if (s_ls_prev_valid) {
            set_mode(0);
            s_ls_prev_valid = 0;
        }
        return ctx;
    }
    if (s_ls_prev_valid && g_ls_mode == 1) {
        set_mode(0);
        if (s_ls_record_only)
            ++s_ls_div.blocks_checked;
        else
            ls_block_replay(block_pc);
        if (s_ls_div.found) {
            s_ls_prev_valid = 0;
            return ctx;
        }
    }
    s_ls_prev_valid = 0;
    const uint32_t p = block_pc & 0x1FFFFFFFu;
    if (g_ls_dirty_observe || p <= 0xFFFFu || p >= g_psx_ram_size)
        return ctx;
    // Registers are saved before the mode goes up, so snapshot and trace start at the same point.
    std::memcpy(&s_ls_R0, ctx, sizeof s_ls_R0);
    trace_clear();
    s_ls_block = block_pc;
    s_ls_prev_valid = 1;
    set_mode(1);
    return ctx;
}

// ---- JSON ------------------------------------------------------------------------------

static const char *const kBlockKinds[] = {"none",       "reg",       "hi",
                                          "lo",         "write-val", "read-addr",
                                          "write-addr", "trace-exhausted", "compiled-extra-ops",
                                          "trace-leftover"};
// Indexed by LsFuncDiv.kind, so the order must agree with map_func_kind and the numbers in
// lsf_replay_and_compare, and the bound of 12 in ls_get_func_json with the length.
static const char *const kFuncKinds[] = {"none",      "gpr",        "hi",         "lo",
                                         "pc",        "write-val",  "read-addr",  "write-addr",
                                         "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};

struct Out {
    char *buf;
    int size;
    int len;
};

__attribute__((format(printf, 2, 3))) static void put(Out *o, const char *fmt, ...)
{
    if (o->size <= 0 || o->len >= o->size - 1)
        return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(o->buf + o->len, (size_t)(o->size - o->len), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it wrote. With size 100 and len 90, a
    // result of 20 sets len to 99, the place of the terminator, and later calls do nothing.
    if (n > 0)
        o->len = o->len + n < o->size - 1 ? o->len + n : o->size - 1;
}

static void put_trace(Out *o, int idx, const LsEntry *t, int n)
{
    put(o, ",\"div_idx\":%d,\"trace\":[", idx);
    // An entry such as ,"W4:80010000=00000001" takes 23 characters, so one that starts with more
    // than 48 bytes left is written whole.
    for (int k = 0; k < n && o->size - o->len > 48; ++k)
        put(o, "%s\"%c%u:%08X=%08X\"", k ? "," : "", t[k].kind ? 'W' : 'R', (unsigned)t[k].width, t[k].addr,
            t[k].value);
    // The closing always fits: the loop stopped with room to spare.
    if (o->size > 0) {
        const int room = o->size - 1 - o->len;
        if (room >= 2) {
            // Copies the terminator too: with size 100 and len 97, room is 2, the brackets go to
            // 97 and 98 and the zero to 99.
            std::memcpy(o->buf + o->len, "]}", 3);
            o->len += 2;
        }
    }
}

int ls_get_diverge_json(char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    Out o{buf, size, 0};
    buf[0] = 0;
    const LsBlockDiv &d = s_ls_div;
    put(&o,
        "{\"found\":%u,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%u,\"blocks_checked\":%" PRIu64
        ",\"window\":[%u,%u]",
        d.found, d.kind < 10 ? kBlockKinds[d.kind] : "none", d.frame, d.block, d.pc, d.addr, d.interp_expected,
        d.compiled_actual, d.reg, d.blocks_checked, s_ls_frame_lo, s_ls_frame_hi);
    put_trace(&o, s_ls_div_idx, s_ls_div_trace, s_ls_div_trace_n);
    return o.len;
}

int ls_get_func_json(char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    Out o{buf, size, 0};
    buf[0] = 0;
    const LsFuncDiv &d = s_lsf_div;
    put(&o,
        "{\"found\":%u,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%u,\"segments_checked\":%" PRIu64
        ",\"skipped_irq\":%" PRIu64 ",\"skipped_overflow\":%" PRIu64 ",\"skipped_unhandled\":%" PRIu64
        ",\"skipped_conflict\":%" PRIu64 ",\"skipped_disabled\":%" PRIu64
        ",\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u",
        d.found, d.kind < 12 ? kFuncKinds[d.kind] : "none", d.frame, d.entry, d.pc, d.addr, d.interp_expected,
        d.compiled_actual, d.reg, d.segments_checked, d.skipped_irq, d.skipped_overflow, d.skipped_unhandled,
        d.skipped_conflict, d.skipped_disabled, s_lsf_frame_lo, s_lsf_frame_hi, d.trace_ops, d.replay_ops, d.steps);
    put_trace(&o, s_lsf_div_idx, s_lsf_div_trace, s_lsf_div_trace_n);
    return o.len;
}

void ls_reset_for_tests()
{
    // Goes first because it lowers the mode and replay flags through their setters, whichever
    // check had raised them, and so keeps the fast-path words in step.
    ls_shadow_abort();
    trace_clear();
    mismatch_clear();
    s_ls_unreplayable = 0;
    s_ls_frame_lo = s_ls_frame_hi = 0;
    s_ls_record_only = 0;
    s_ls_prev_valid = 0;
    s_ls_div = {};
    s_ls_div_trace_n = 0;
    s_ls_div_idx = 0;
    s_lsf_frame_lo = s_lsf_frame_hi = 0;
    s_lsf_record_only = 0;
    s_lsf_active = 0;
    s_lsf_recording = 0;
    s_lsf_saw_irq = 0;
    s_lsf_div = {};
    s_lsf_div_trace_n = 0;
    s_lsf_div_idx = 0;
    g_ls_suppress_record = 0;
}
