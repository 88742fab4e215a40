// The MIPS R3000A interpreter and its dispatcher for RAM code.
//
// One translation unit holds the executor (one fetched instruction), the run
// loop that drives it for the dispatcher, and the call paths into translated
// code, so that the per-instruction path inlines into the loop.
//
// Plain C style throughout: guest code below these frames may leave through
// longjmp (exception exits, run-loop escapes), so no object with a
// destructor lives here.
#include "core/stub_interpreter.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/dirty_ram_deps.h"
#include "core/dirty_ram_interp.h"
#include "core/gte.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_dispatch.h"
#include "core/psx_icache.h"
#include "core/psx_runloop.h"
#include "core/psx_runtime_deps.h"
#include "core/psx_translated.h"
#include "core/traps.h"
#include "diag/psx_fatal.h"
#include "platform/thread.h"

// Runs guest code from RAM one instruction at a time and moves between it and translated code.
// dirty_ram_dispatch offers a target to the translated engines first, then loops over fetch_word
// and exec_impl until control leaves what it may interpret, and hands the next address back in
// ctx->pc, where 0 means no successor. Calls made by interpreted code pass through call_jal and
// call_jalr and can re-enter the dispatcher. The held-back load, refusal latch, span bounds and
// poll counters are file-wide state, so every way out has to flush or restore what it owns.
#define KV_ALWAYS_INLINE inline __attribute__((always_inline))
#define KV_UNLIKELY(x) __builtin_expect(!!(x), 0)

// ---- Executor state -------------------------------------------------------------

static uint32_t s_ld_pend_armed = 0;
// Age 0 means the load has just been issued, 1 that one further instruction has started. The value
// reaches the register when an instruction starts with age 1, so exactly one instruction in
// between sees the old contents.
static uint32_t s_ld_pend_age = 0;
static uint32_t s_ld_pend_rt = 0;
static uint32_t s_ld_pend_val = 0;

// Latch set by refuse together with the three fields below. Paths that run foreign code clear it
// afterwards, so that a refusal inside a callee is not taken for one of the calling instruction.
int g_unsupported_seen = 0;
uint32_t g_unsupported_pc = 0;
uint32_t g_unsupported_insn = 0;
const char *g_unsupported_reason = nullptr;
uint64_t g_dirty_ram_aborts = 0;

// One bit per guest word over 8 MiB of physical RAM: word index p >> 7, bit (p >> 2) & 31. Address
// 0x80010008 has p = 0x10008, which is bit 2 of word 0x200. The page bitmap beside it has one bit
// per 4 KiB page.
uint32_t g_dirty_ram_exec_pc_bitmap[65536];
uint32_t g_dirty_ram_exec_page_bitmap[64];

uint32_t g_nl_exit_code = 0;
int g_mixed_depth = 0;

// Interpreter dispatch state.
uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
// Three planes of 65536 words, chosen by the segment the target was entered through: 0 for
// addresses below 0x20000000, 1 for 0x80000000 and up, 2 for 0xA0000000 and up.
uint32_t g_dirty_ram_dispatch_seg_bitmap[3 * 65536];
DirtyRamPcSlot *g_dirty_ram_pc_table = nullptr;
// The pc at which the last run handed control back. A dispatch to this same address is a
// continuation and record_entry does not count it as a fresh entry.
uint32_t g_dirty_interp_chain_target = 0;
// Holds the address to resume at while an interrupt check runs. The polls in this file save the
// earlier value and put it back, because a check can nest inside another one.
uint32_t g_dirty_safe_resume_pc = 0;
uint32_t g_cosim_dirty_pump_site = 0;
int g_dirty_interp_active = 0;
int g_exec_phase = 0;
uint64_t g_dirty_ram_insns_run = 0, g_dirty_ram_blocks_run = 0, g_dirty_window_dispatches = 0,
         g_dirty_ram_native_handoffs = 0, g_dirty_ram_guard_yields = 0, g_dirty_ram_unsupported_midblock = 0,
         g_dirty_pump_count = 0, g_dirty_pump_max_gap_insns = 0, g_sentinel_reach_dirty = 0;
uint32_t g_dirty_ram_last_unsupported_entry = 0, g_dirty_ram_last_unsupported_entry_ra = 0,
         g_dirty_ram_last_unsupported_entry_sp = 0, g_dirty_ram_last_unsupported_insns = 0,
         g_dirty_ram_last_unsupported_pc = 0, g_dirty_ram_last_unsupported_insn = 0;
const char *g_dirty_ram_last_unsupported_reason = nullptr;
int g_pczero_latched = 0;
// Counts every dispatch that ends with ctx->pc at 0. The details below are taken from the first
// such exit only, guarded by g_pczero_latched.
uint64_t g_pczero_count = 0;
uint32_t g_pczero_addr = 0, g_pczero_ra = 0, g_pczero_in_exc = 0, g_pczero_async_rfe = 0, g_pczero_dirty_safe = 0;

// 0 means that the environment has not been read yet; the three settings further down that start
// at -1 use that value for the same purpose.
static int s_rec_limit = 0;
static int s_rec_guard = 0;
// Physical bounds, low inclusive and high exclusive. A high bound of 0 means that no span is
// running, so a span cannot be described by that value.
static uint32_t s_span_lo = 0, s_span_hi = 0;
static DirtyRamSpanFailure s_span_failure = {};
// Value of g_dirty_ram_insns_run at the last interrupt poll. The difference from the current count
// tells how long interpreted code has gone without one.
static uint64_t s_last_dirty_irq_pump_insns = 0;
static uint32_t s_interp_entry_poll = 0;
static int s_entry_poll_enabled = -1;
static int s_mixed_owner = -1;
static int s_mixed_stack_kb = -1;

// Steps of the run loop before a dispatch yields. It bounds a guest loop that stays in dirty
// pages, so the dispatcher regains control regularly.
static constexpr uint32_t kGuardInsns = 1000000;

// ---- Execution-bitmap marking cache --------------------------------------------------
// A bit of the execution bitmap, once set, stays set until a store clears its
// page or all bitmaps are cleared; each clear starts a new epoch. The run
// loop remembers straight-line segments (start pc, length in bytes) that ran
// completely within one epoch: while that epoch lasts every word of such a
// segment is marked already, and marking it again would change nothing.
struct MarkedSegment {
    uint32_t start;
    uint32_t len;
    uint32_t epoch;
};
// Has to stay 4096 as long as marked_segment shifts by 20: the top 12 bits of the hash product
// give indices 0 to 4095.
static constexpr uint32_t kMarkedSegments = 4096;
static MarkedSegment s_marked_segments[kMarkedSegments];
static uint32_t s_mark_epoch = 1;  // 0 never matches (empty slots)
static uint32_t s_slot_ran_pc = 0;  // delay slot run by the last transfer (0: none)
// Addresses [s_mk_lo, s_mk_lo + s_mk_len) are all marked now: set by the run
// loop from a remembered segment, emptied by every clear.
static uint32_t s_mk_lo = 0, s_mk_len = 0;

static inline void mark_epoch_bump()
{
    // Emptying the range takes effect at the next instruction, even in the middle of a segment, so
    // words whose bits were just cleared are marked again when they run.
    s_mk_len = 0;
    // When the counter wraps to 0, entries from old epochs could match again as it counts up. The
    // table is wiped and counting restarts at 1, since 0 stands for an empty slot.
    if (++s_mark_epoch == 0) {
        std::memset(s_marked_segments, 0, sizeof s_marked_segments);
        s_mark_epoch = 1;
    }
}

static inline MarkedSegment &marked_segment(uint32_t start)
{
    return s_marked_segments[((start >> 2) * 0x9E3779B1u) >> 20];
}

// Starts a straight-line segment at pc: its table entry, and when a run
// remembered there is still current, that run as the marked range.
static inline MarkedSegment *segment_begin(uint32_t pc, uint32_t &seg_start, uint32_t &seg_epoch)
{
    seg_start = pc;
    seg_epoch = s_mark_epoch;
    MarkedSegment *e = &marked_segment(pc);
    // Both the address and the epoch must match, as different addresses share slots. On a miss the
    // earlier marked range stays in force; it is still true, because every clear empties it.
    if (e->start == pc && e->epoch == seg_epoch) {
        s_mk_lo = pc;
        s_mk_len = e->len;
    }
    return e;
}

// ---- Small helpers ----------------------------------------------------------------

static inline uint32_t sext16(uint32_t v) { return (uint32_t)(int32_t)(int16_t)(v & 0xFFFFu); }

// Physical RAM offset of a guest address (mirrors folded), or the physical
// address itself outside the RAM region.
static inline uint32_t ram_phys(uint32_t addr)
{
    // The test on bits 23 to 28 separates the RAM window from the rest. With a RAM mask of
    // 0x1FFFFF, 0x80210000 becomes 0x210000 and folds to 0x10000, while 0xBFC00000 becomes
    // 0x1FC00000 and is not folded.
    const uint32_t p = addr & 0x1FFFFFFFu;
    return (addr & 0x1F800000u) ? p : (p & g_psx_ram_mask);
}

// Instruction fetch: RAM array directly; anything else through the
// side-effect-free peek (0 where nothing is mapped).
static KV_ALWAYS_INLINE uint32_t fetch_word(uint32_t pc)
{
    if (__builtin_expect((pc & 0x1F800000u) == 0, 1)) {
        uint32_t w;
        // The constant drops the segment bits and the two low bits, so a misaligned pc fetches the
        // word that contains it. memcpy keeps the read free of alignment and aliasing rules.
        std::memcpy(&w, g_psx_ram + (pc & g_psx_ram_mask & 0x1FFFFFFCu), 4);
        return w;
    }
    uint32_t w = 0;
    psx_peek_word(pc & ~3u, &w);
    return w;
}

static inline int in_span(uint32_t addr)
{
    // Compares physical addresses, so a span entered through one segment also matches its other
    // views.
    const uint32_t p = addr & 0x1FFFFFFFu;
    return s_span_hi != 0 && p >= s_span_lo && p < s_span_hi;
}

// Register roles (bit 0 rs, bit 1 rt, bit 2 rd, bit 3 r31).
static const uint8_t op_roles[64] = {
    0, 1, 0, 8, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 3, 2,  // 0x00
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x10
    1, 1, 1, 1, 1, 1, 1, 0, 3, 3, 3, 3, 0, 0, 3, 0,  // 0x20
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30
};
static const uint8_t special_roles[64] = {
    6, 0, 6, 6, 7, 0, 7, 7, 5, 5, 0, 0, 0, 0, 0, 0,  // 0x00
    4, 1, 4, 1, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0,  // 0x10
    7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0,  // 0x20
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30
};

static KV_ALWAYS_INLINE uint32_t role_mask(uint32_t insn)
{
    // Gives one bit per general register that the instruction names. An addu of r4 and r5 into r2
    // yields 0x34. Bit 0 is removed at the end, because register 0 holds no loaded value to wait
    // for.
    const uint32_t op = insn >> 26;
    uint32_t roles = op ? op_roles[op] : special_roles[insn & 63];
    // Branch-and-link forms (rt field 16 or 17) also write r31, so they get role bits 1 and 8
    // together; the table entry for the opcode covers rs alone.
    if (op == 1 && (((insn >> 16) & 31) == 16 || ((insn >> 16) & 31) == 17))
        roles = 9;
    uint32_t m = 0;
    if (roles & 1)
        m |= 1u << ((insn >> 21) & 31);
    if (roles & 2)
        m |= 1u << ((insn >> 16) & 31);
    if (roles & 4)
        m |= 1u << ((insn >> 11) & 31);
    if (roles & 8)
        m |= 1u << 31;
    return m & ~1u;
}

int dirty_ram_word_looks_decodable(uint32_t w)
{
    // An all-zero word is a nop and counts as code. The whole test is one of plausibility and does
    // not promise execution: opcode 0x30 passes here, yet the executor refuses it.
    if (w == 0)
        return 1;
    const uint32_t op = w >> 26;
    if (op == 0) {
        const uint32_t f = w & 63;
        return f == 0x00 || (f >= 0x02 && f <= 0x04) || (f >= 0x06 && f <= 0x09) || f == 0x0C || f == 0x0D ||
               (f >= 0x10 && f <= 0x13) || (f >= 0x18 && f <= 0x1B) || (f >= 0x20 && f <= 0x27) || f == 0x2A ||
               f == 0x2B;
    }
    if (op == 1) {
        const uint32_t rt = (w >> 16) & 31;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    return (op >= 0x02 && op <= 0x10) || op == 0x12 || (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) ||
           op == 0x2E || op == 0x30 || op == 0x32 || op == 0x38 || op == 0x3A;
}

int dirty_ram_interp_is_active() { return g_dirty_interp_active; }
int psx_exec_phase() { return g_exec_phase; }

// ---- Held-back load ------------------------------------------------------------------

static KV_ALWAYS_INLINE void ld_commit(CPUState *ctx)
{
    // A pending register of 0 writes nothing. The register number and value are left behind, so it
    // is the armed flag alone that says whether they mean anything.
    if (s_ld_pend_rt != 0)
        ctx->gpr[s_ld_pend_rt & 31] = s_ld_pend_val;
    s_ld_pend_armed = 0;
    s_ld_pend_age = 0;
    ctx->gpr[0] = 0;
}

void dirty_ram_ld_delay_flush(CPUState *ctx)
{
    // Needed before control passes to code that reads ctx->gpr directly, which would otherwise
    // find the old register contents. Does nothing when no load is held, so calling it twice on
    // one path is harmless.
    if (s_ld_pend_armed)
        ld_commit(ctx);
}

// Drops a held load without writing the register, unlike the flush above.
void dirty_ram_ld_delay_discard() { s_ld_pend_armed = s_ld_pend_age = s_ld_pend_rt = s_ld_pend_val = 0; }

void dirty_ram_ld_delay_save(DirtyRamLdDelay *out)
{
    if (out)
        *out = {s_ld_pend_rt, s_ld_pend_val, s_ld_pend_age, s_ld_pend_armed};
}

void dirty_ram_ld_delay_restore(const DirtyRamLdDelay *in)
{
    if (!in)
        return;
    // The mask keeps a restored register number inside the 32 general registers, since it is later
    // used as an index.
    s_ld_pend_rt = in->reg & 31;
    s_ld_pend_val = in->value;
    s_ld_pend_age = in->age;
    s_ld_pend_armed = in->armed;
}

int dirty_ram_ld_delay_pending() { return s_ld_pend_armed ? 1 : 0; }

// ---- Refusal and exceptions ------------------------------------------------------------

// Internally a refusal returns 2 so that the run loop needs no latch test
// per instruction; the exported executor reports it as 1 with the latch set.
static int refuse(uint32_t pc, uint32_t insn, const char *reason)
{
    ++g_dirty_ram_aborts;
    g_unsupported_seen = 1;
    // These describe the refused instruction, which can be a delay slot: pc is then the address of
    // the slot and not that of the branch before it.
    g_unsupported_pc = pc;
    g_unsupported_insn = insn;
    g_unsupported_reason = reason;
    return 2;
}

// Step 11 of a load: in the kernel area and the ROM a load whose value
// changed the register is held back for one instruction.
static KV_ALWAYS_INLINE void track_load(CPUState *ctx, uint32_t pc, uint32_t rt, uint32_t old)
{
    uint32_t *r = ctx->gpr;
    // Bits 16 to 28 are zero only in the first 64 KiB. 0x80001234 therefore goes on to the
    // tracking below, 0x80020000 returns, and 0xBFC00100 passes the ROM range test as 0x1FC00100.
    if (__builtin_expect((pc & 0x1FFF0000u) != 0, 1)) {
        const uint32_t p = pc & 0x1FFFFFFFu;
        if (p < 0x1FC00000u || p >= 0x1FC80000u)
            return;
    }
    // If the load brought the value that was there already, the next instruction cannot tell old
    // from new, and nothing is held back.
    if (rt == 0 || r[rt] == old)
        return;
    // There is room for one held load. An earlier one for another register is written now, or it
    // would be lost when the fields are overwritten; one for the same register is replaced.
    if (s_ld_pend_armed && s_ld_pend_rt != rt && s_ld_pend_rt != 0)
        ld_commit(ctx);
    s_ld_pend_val = r[rt];
    s_ld_pend_rt = rt;
    s_ld_pend_age = 0;
    s_ld_pend_armed = 1;
    // Puts the old contents back after the caller stored the new value, so the next instruction
    // still reads them.
    r[rt] = old;
    r[0] = 0;
}

// Address error raised in guest state: code 4 AdEL, 5 AdES.
static int address_error(CPUState *ctx, uint32_t pc, uint32_t bad, uint32_t code)
{
    uint32_t *c0 = ctx->cop0;
    c0[PSX_COP0_BADVADDR] = bad;
    c0[PSX_COP0_EPC] = pc;
    const uint32_t sr = c0[PSX_COP0_SR];
    // Pushes the three pairs of mode and interrupt-enable bits by one. Low bits 000001 become
    // 000100: interrupts are now off, and the former state waits in the middle pair for the return
    // instruction to pop.
    c0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    // Clears bits 2 to 6 and bit 31 before inserting the code, so code 4 appears as 0x10 and code
    // 5 as 0x14. The pending-interrupt bits are kept.
    c0[PSX_COP0_CAUSE] = (c0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | (code << 2);
    // SR bit 22 selects the vector in ROM instead of the one in RAM. The result 1 tells the run
    // loop to continue from ctx->pc.
    ctx->pc = (c0[PSX_COP0_SR] & (1u << 22)) ? 0xBFC00180u : 0x80000080u;
    return 1;
}

// ---- Call handling (calls from interpreted code) -----------------------------------------

static int call_jal(CPUState *ctx, uint32_t pc, uint32_t target, uint32_t ret, uint32_t *next_pc);
// Both call helpers return 0 with *next_pc set when the callee has come back and interpretation
// continues behind the call. They return 1 when the caller must act on ctx->pc or on the bail
// flag.
static int call_jalr(CPUState *ctx, uint32_t pc, uint32_t target, uint32_t rd, uint32_t ret, uint32_t *next_pc);

// ---- The executor ---------------------------------------------------------------------------

static KV_ALWAYS_INLINE void store_word(CPUState *ctx, uint32_t pc, uint32_t addr, uint32_t v)
{
    // Set before the write, so code that the write triggers can find out which instruction stored.
    g_debug_last_store_pc = pc;
    ctx->mem.mem_write32(addr, v);
}

// One guest cycle by the translated code's charging rule. The common case
// (a running batch below its limit, nothing special active) is done here;
// everything else goes through the shared routine.
// The first charge after a booking (every interrupt poll books the batch)
// opens a new batch here too when the next device service is at least two
// cycles away. Called only while no replay runs.
static KV_ALWAYS_INLINE void charge_one()
{
    // The short path needs a charge ratio of exactly one, which is 65536 with 16 fraction bits,
    // and no conservative stepping, active device service or local accumulator. The flags are
    // joined with a bitwise or to test them in one branch.
    if (__builtin_expect(g_psx_gcs_recip_q16 == 65536u && !(g_event_step_conservative | psx_in_device_service) &&
                             !g_psx_cyc_local_acc,
                         1)) {
        const uint32_t b = g_psx_cyc_batch;
        if (__builtin_expect(b != 0, 1)) {
            // The charge that would reach the limit is left to the shared routine. With a limit of
            // 64, a batch of 62 becomes 63 here and the next charge takes the call.
            if (__builtin_expect(b + 1 < g_psx_cyc_batch_limit, 1)) {
                g_psx_cyc_batch = b + 1;
                return;
            }
        } else if (g_psx_cyc_bb_defer <= 0 && psx_cycle_count + 1 < psx_next_service_cycle) {
            // The condition above keeps this difference at 2 or more, so it cannot wrap. At cycle
            // 1000 with the next service due at 1010 the batch opens with limit 10; distances of
            // 64 and more are cut to 64.
            const uint64_t ahead = psx_next_service_cycle - psx_cycle_count;
            g_psx_cyc_batch_limit = ahead < 64 ? (uint32_t)ahead : 64u;
            g_psx_cyc_batch = 1;
            return;
        }
    }
    psx_cyc_charge(1);
}

// The executor copies four bytes starting at the spare countdown slot, running past the array into
// the fields behind it. Inserting or moving a field there would change what that comparison tests,
// hence the checks at compile time.
static_assert(offsetof(CPUState, ld_current) == offsetof(CPUState, ld_countdown) + PSX_LD_NONE + 1 &&
                  offsetof(CPUState, ld_last) == offsetof(CPUState, ld_current) + 1 &&
                  offsetof(CPUState, ld_pending_reg) == offsetof(CPUState, ld_last) + 1,
              "load-shadow bytes are read as one word");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "load-shadow word read assumes little endian");

// Kinds of transfer that run a delay slot first.
enum : uint32_t { XFER_BRANCH = 0, XFER_JAL = 1, XFER_JALR = 2 };

// Executes insn at pc. Slot: insn is a delay-slot instruction (control
// transfers were refused before it got here), so the transfer cases are
// never reached and the delay-slot tail is not instantiated.
template <bool Slot>
static KV_ALWAYS_INLINE int exec_impl(CPUState *ctx, uint32_t pc, uint32_t insn, uint32_t *next_pc)
{
    uint32_t *r = ctx->gpr;
    const uint32_t op = insn >> 26;
    // Register fields are extracted where used (cheaper than keeping three
    // values live across the calls of the common path).
#define rs ((insn >> 21) & 31u)
#define rt ((insn >> 16) & 31u)
#define rd ((insn >> 11) & 31u)

    // One branch covers three features that are usually off. Joining the flags with a bitwise or
    // keeps the cost for an ordinary instruction at a single test.
    if (KV_UNLIKELY(s_ld_pend_armed | g_psx_mod_instruction_hooks | g_psx_draw_distance_clamp_live)) {
        // 1. A load held back from the previous instruction.
        if (s_ld_pend_armed) {
            // Trace: a load at A arms with age 0, B starts and sets age 1 while it still sees the
            // old value, C starts and commits. The masked comparison in the next case matches
            // opcodes 0x22 and 0x26, which merge into their target register and so need the new
            // value at once.
            if (s_ld_pend_age == 1)
                ld_commit(ctx);
            else if ((insn & 0xEC000000u) == 0x88000000u && rt == s_ld_pend_rt)
                ld_commit(ctx);
            else
                s_ld_pend_age = 1;
        }
        // 2. Mod instruction hooks.
        if (g_psx_mod_instruction_hooks)
            psx_mod_instruction(ctx, pc, insn);
        // 3. (Loads in the kernel area and the ROM: see track_load.)
        // 4. Draw-distance clamps.
        if (g_psx_draw_distance_clamp_live) {
            const PsxDrawDistanceSite *site = psx_draw_distance_clamp_find(pc, insn);
            // The clamp is limited to the game's own text, so the same word at an address
            // elsewhere is left alone. The comparison is signed: a negative register value stays
            // as it is.
            if (site && psx_game_address_in_text(pc)) {
                const uint32_t reg = site->reg & 31;
                if ((int32_t)r[reg] > site->max)
                    r[reg] = (uint32_t)site->max;
                r[0] = 0;
            }
        }
    }
    // 5. Execution bitmaps.
    if (pc - s_mk_lo >= s_mk_len) {
        // Reached when pc lies outside the range known to be marked. The subtraction is unsigned,
        // so a pc below the range wraps to a large value and also arrives here, as does every pc
        // while the length is 0.
        const uint32_t p = pc & 0x1FFFFFFFu;
        if (p < g_psx_ram_size && !(pc & 3)) {
            uint32_t &w = g_dirty_ram_exec_pc_bitmap[p >> 7];
            const uint32_t bit = 1u << ((pc >> 2) & 31);
            // The page bit is set only together with a new pc bit. That suffices because clearing
            // a single page leaves the page bits alone, and a full clear empties both bitmaps.
            if (!(w & bit)) {
                w |= bit;
                g_dirty_ram_exec_page_bitmap[p >> 17] |= 1u << ((pc >> 12) & 31);
            }
        }
    }
    // 6.
    *next_pc = pc + 4;
    // 7. Instruction cache. (The cache model only reads the replay flag.)
    const int replay = g_ls_replay_active;
    // A replay leaves the instruction cache untouched and takes the branch below that has no cycle
    // charge, while the instruction itself still executes.
    if (!replay) {
        const int32_t ic = g_psx_icache_active;
        // A negative mode sends each fetch through the model. A positive one compares the tag
        // first and calls only on a miss; 1024 entries of one word each make 0x80010000 and
        // 0x80011000 share entry 0. Mode 0 skips the cache.
        if (ic < 0)
            psx_icache_fetch(ctx, pc);
        else if (ic > 0 && g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc)
            psx_icache_fetch_miss(ctx, pc);
    }
    // 8. Per-instruction charge (loads charge in their routines).
    if (!(op >= 0x20 && op <= 0x26)) {
        // Issue: free in the shadow of an outstanding load; an instruction
        // that names the loaded register ends the shadow (the register mask
        // is only needed while a shadow is still running).
        const uint32_t cur = ctx->ld_current & 31;
        uint8_t &cd = ctx->ld_countdown[cur];
        if (!replay) {
            if (cd > 0) {
                // An instruction inside the shadow is free even when it ends it. With a countdown
                // of 3, one that does not name the loaded register leaves 2; one that does is
                // still free, but sets 0, and the next instruction pays.
                if (--cd && ((role_mask(insn) >> cur) & 1u))
                    cd = 0;
            } else {
                charge_one();
            }
            // Install the load issued by the previous instruction. With none
            // issued and none installed last time every store below would
            // rewrite the value already there: skip them (no store-to-load
            // chain through the record from one instruction to the next).
            // The four bytes from the spare countdown slot: that slot,
            // ld_current (not compared), ld_last, ld_pending_reg.
            uint32_t tail;
            std::memcpy(&tail, &ctx->ld_countdown[PSX_LD_NONE], 4);
            if (KV_UNLIKELY((tail & 0xFFFF00FFu) !=
                            ((uint32_t)PSX_LD_NONE << 24 | (uint32_t)PSX_LD_NONE << 16 |
                             (uint8_t)ctx->ld_pending_cycles))) {
                // Register numbers beyond the spare slot are folded onto it, so the index stays
                // within the countdown array even when nothing is pending.
                const uint8_t pr = ctx->ld_pending_reg;
                const uint8_t p = pr <= PSX_LD_NONE ? pr : PSX_LD_NONE;
                ctx->ld_countdown[p] = (uint8_t)ctx->ld_pending_cycles;
                ctx->ld_current = (uint8_t)(ctx->ld_current | (p & 31));
                ctx->ld_last = p;
                ctx->ld_pending_reg = PSX_LD_NONE;
            }
        } else {
            const uint32_t mask = role_mask(insn);
            if (cd > 0)
                --cd;
            psx_cyc_clear_mask(ctx, mask);
            const uint8_t p = ctx->ld_pending_reg <= PSX_LD_NONE ? ctx->ld_pending_reg : PSX_LD_NONE;
            ctx->ld_countdown[p] = (uint8_t)ctx->ld_pending_cycles;
            ctx->ld_current = (uint8_t)(ctx->ld_current | (p & 31));
            ctx->ld_last = p;
            ctx->ld_pending_reg = PSX_LD_NONE;
        }
    }

    const int pgxp = g_pgxp_track_interp;
    int result = 0;
    uint32_t xfer_kind = XFER_BRANCH, xfer_target = 0, xfer_rd = 0;
    int taken = 0;
    const uint32_t imm = insn & 0xFFFFu;
    const uint32_t simm = sext16(insn);

    switch (op) {
    case 0x00: {  // SPECIAL
        // Both operands are copied before any case writes a register, which lets source and
        // destination be the same register.
        const uint32_t a = r[rs], b = r[rt];
        uint32_t v;
        switch (insn & 63) {
        case 0x00: v = b << ((insn >> 6) & 31); goto write_rd_alu;
        case 0x02: v = b >> ((insn >> 6) & 31); goto write_rd_alu;
        case 0x03: v = (uint32_t)((int32_t)b >> ((insn >> 6) & 31)); goto write_rd_alu;
        case 0x04: v = b << (a & 31); goto write_rd_alu;
        case 0x06: v = b >> (a & 31); goto write_rd_alu;
        case 0x07: v = (uint32_t)((int32_t)b >> (a & 31)); goto write_rd_alu;
        case 0x08:  // JR
            // A misaligned target raises the error at the jump itself, before the delay slot has
            // run.
            if (KV_UNLIKELY(a & 3))
                return address_error(ctx, pc, a, 4);
            taken = 1;
            xfer_target = a;
            goto transfer;
        case 0x09: {  // JALR
            if (KV_UNLIKELY(a & 3))
                return address_error(ctx, pc, a, 4);
            // The target is already in a, so a jalr that links into its own source register still
            // jumps to the old value. The link is stored before the delay slot runs and is visible
            // to it.
            if (rd)
                r[rd] = pc + 8;
            xfer_kind = XFER_JALR;
            xfer_target = a;
            xfer_rd = rd;
            goto transfer;
        }
        case 0x0C:  // SYSCALL
            // The handler sees the address of the syscall. A non-zero pc afterwards is where the
            // guest goes on; a zero pc gives result 0, and the run loop continues at pc + 4. The
            // refusal latch is cleared because the handler may have run other guest code.
            ctx->pc = pc;
            psx_syscall(ctx, insn >> 6);
            g_unsupported_seen = 0;
            result = ctx->pc != 0 ? 1 : 0;
            break;
        case 0x0D:  // BREAK
            psx_break(ctx, insn >> 6, pc);
        case 0x10:
            // Waits for a running multiply or divide to finish before its result is read.
            psx_muldiv_stall(ctx);
            v = ctx->hi;
            goto write_rd_alu;
        case 0x12:
            psx_muldiv_stall(ctx);
            v = ctx->lo;
            goto write_rd_alu;
        case 0x11:
        case 0x13:
            (insn & 2 ? ctx->lo : ctx->hi) = a;
            if (pgxp)
                psx_pgxp_alu(ctx, insn, a, a, b);
            break;
        case 0x18: {
            // The signed product is formed in 64 bits and split: -2 times 3 gives HI 0xFFFFFFFF
            // and LO 0xFFFFFFFA. The latency depends on the first operand alone and is charged
            // later, if an instruction reads the result too early.
            const int64_t p = (int64_t)(int32_t)a * (int32_t)b;
            ctx->hi = (uint32_t)((uint64_t)p >> 32);
            ctx->lo = (uint32_t)p;
            if (pgxp)
                psx_pgxp_muldiv(ctx, insn, ctx->hi, ctx->lo, a, b);
            psx_muldiv_set(ctx, psx_mult_latency_s((int32_t)a));
            break;
        }
        case 0x19: {
            const uint64_t p = (uint64_t)a * b;
            ctx->hi = (uint32_t)(p >> 32);
            ctx->lo = (uint32_t)p;
            if (pgxp)
                psx_pgxp_muldiv(ctx, insn, ctx->hi, ctx->lo, a, b);
            psx_muldiv_set(ctx, psx_mult_latency_u(a));
            break;
        }
        case 0x1A:
            psx_div(ctx, a, b);
            if (pgxp)
                psx_pgxp_muldiv(ctx, insn, ctx->hi, ctx->lo, a, b);
            break;
        case 0x1B:
            psx_divu(ctx, a, b);
            if (pgxp)
                psx_pgxp_muldiv(ctx, insn, ctx->hi, ctx->lo, a, b);
            break;
        case 0x20: case 0x21: v = a + b; goto write_rd_alu;
        case 0x22: case 0x23: v = a - b; goto write_rd_alu;
        case 0x24: v = a & b; goto write_rd_alu;
        case 0x25: v = a | b; goto write_rd_alu;
        case 0x26: v = a ^ b; goto write_rd_alu;
        case 0x27: v = ~(a | b); goto write_rd_alu;
        case 0x2A: v = (int32_t)a < (int32_t)b ? 1u : 0u; goto write_rd_alu;
        case 0x2B: v = a < b ? 1u : 0u; goto write_rd_alu;
        default: break;  // other functions: no operation
        }
        break;
    write_rd_alu:
        r[rd] = v;
        // Undoes a write to register 0, which is cheaper than testing rd in each case.
        r[0] = 0;
        if (pgxp) {
            // Shifts report the shifted value and the shift amount.
            const uint32_t fn = insn & 63;
            // Functions 0 to 3 take the shift amount from the instruction, 4 to 7 from the low
            // five bits of rs.
            if (fn < 8)
                psx_pgxp_alu(ctx, insn, v, b, fn < 4 ? (insn >> 6) & 31 : a & 31);
            else
                psx_pgxp_alu(ctx, insn, v, a, b);
        }
        break;
    }
    case 0x01: {  // REGIMM
        const int32_t a = (int32_t)r[rs];
        // Relative to the delay slot, not to the branch. An immediate of 0xFFFF is -1, so the
        // target is pc + 4 - 4, the branch itself.
        const uint32_t target = pc + 4 + (simm << 2);
        xfer_target = target;
        switch (rt) {
        case 0x00: taken = a < 0; goto transfer;
        case 0x01: taken = a >= 0; goto transfer;
        // The link is written whether or not the branch is taken. Since a was read earlier, a
        // branch that tests r31 uses the value from before the link.
        case 0x10: r[31] = pc + 8; taken = a < 0; goto transfer;
        case 0x11: r[31] = pc + 8; taken = a >= 0; goto transfer;
        default: return refuse(pc, insn, "REGIMM rt");
        }
    }
    case 0x02:
        taken = 1;
        // The 26-bit field supplies bits 2 to 27; the top four bits come from the delay slot's
        // address. The word 0x08004000 at 0x80010000 jumps to 0x80010000.
        xfer_target = ((insn & 0x3FFFFFFu) << 2) | ((pc + 4) & 0xF0000000u);
        goto transfer;
    case 0x03:
        xfer_kind = XFER_JAL;
        xfer_target = ((insn & 0x3FFFFFFu) << 2) | ((pc + 4) & 0xF0000000u);
        r[31] = pc + 8;
        goto transfer;
    // The condition is settled before the delay slot executes, so a slot that changes one of the
    // compared registers has no influence on the branch.
    case 0x04: taken = r[rs] == r[rt]; xfer_target = pc + 4 + (simm << 2); goto transfer;
    case 0x05: taken = r[rs] != r[rt]; xfer_target = pc + 4 + (simm << 2); goto transfer;
    case 0x06: taken = (int32_t)r[rs] <= 0; xfer_target = pc + 4 + (simm << 2); goto transfer;
    case 0x07: taken = (int32_t)r[rs] > 0; xfer_target = pc + 4 + (simm << 2); goto transfer;
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: {
        const uint32_t a = r[rs];
        uint32_t v;
        switch (op) {
        case 0x08: case 0x09: v = a + simm; break;
        case 0x0A: v = (int32_t)a < (int32_t)simm ? 1u : 0u; break;
        // The immediate is sign-extended first and then compared as unsigned, so 0xFFFF stands for
        // 0xFFFFFFFF. The three logical operations below use it zero-extended instead.
        case 0x0B: v = a < simm ? 1u : 0u; break;
        case 0x0C: v = a & imm; break;
        case 0x0D: v = a | imm; break;
        case 0x0E: v = a ^ imm; break;
        default: v = imm << 16; break;
        }
        r[rt] = v;
        r[0] = 0;
        if (pgxp)
            psx_pgxp_alu(ctx, insn, v, a, simm);
        break;
    }
    case 0x10: {  // COP0
        if (rs == 0 || rs == 2) {
            const uint32_t v = ctx->cop0[rd];
            r[rt] = v;
            r[0] = 0;
            // Enters the move in the load record with no cycles. The next instruction that goes
            // through the issue step then sets this register's countdown to 0, which gives no free
            // issue.
            ctx->ld_pending_reg = (uint8_t)rt;
            ctx->ld_pending_cycles = 0;
            if (pgxp)
                psx_pgxp_alu(ctx, insn, v, v, 0);
        } else if (rs == 4 || rs == 6) {
            const uint32_t v = r[rt];
            // Software may change bits 8 and 9 of CAUSE only; the hardware-driven bits and the
            // exception code survive the write.
            if (rd == PSX_COP0_CAUSE)
                ctx->cop0[rd] = (ctx->cop0[rd] & ~0x300u) | (v & 0x300u);
            else
                ctx->cop0[rd] = v;
            // A write to SR or CAUSE can make a software interrupt deliverable at once. It needs
            // the same bit, 8 or 9, set in both registers and the global enable bit set. If the
            // check leaves pc + 4 in place, execution simply goes on.
            if (rd == PSX_COP0_SR || rd == PSX_COP0_CAUSE) {
                const uint32_t sr = ctx->cop0[PSX_COP0_SR];
                if ((sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u) && (sr & 1u)) {
                    ctx->pc = pc + 4;
                    g_dirty_safe_resume_pc = pc + 4;
                    psx_check_interrupts(ctx);
                    g_dirty_safe_resume_pc = 0;
                    g_unsupported_seen = 0;
                    result = ctx->pc != pc + 4 ? 1 : 0;
                }
            }
        } else if (rs == 16 && (insn & 63) == 16) {
            const uint32_t sr = ctx->cop0[PSX_COP0_SR];
            // Pops the mode stack: low bits 000100 become 000001, which reverses the push made on
            // an exception. Bits 4 and 5 keep their value.
            ctx->cop0[PSX_COP0_SR] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
            psx_rfe_mark_escape();
        } else {
            return refuse(pc, insn, "COP0 op");
        }
        break;
    }
    case 0x12: {  // COP2
        if (insn & (1u << 25)) {
            gte_execute(ctx, insn & 0x1FFFFFFu);
        } else if (rs == 0 || rs == 2) {
            psx_gte_read(ctx, rt);
            const uint32_t v = rs == 0 ? gte_read_data(ctx, (uint8_t)rd) : gte_read_ctrl(ctx, (uint8_t)rd);
            r[rt] = v;
            r[0] = 0;
            if (pgxp)
                psx_pgxp_cop2(ctx, insn, v, 0);
        } else if (rs == 4 || rs == 6) {
            // Transfers to the coprocessor first wait for a command in progress, so its inputs and
            // results do not change underneath it.
            psx_gte_stall(ctx);
            if (rs == 4)
                gte_write_data(ctx, (uint8_t)rd, r[rt]);
            else
                gte_write_ctrl(ctx, (uint8_t)rd, r[rt]);
            if (pgxp)
                psx_pgxp_cop2(ctx, insn, r[rt], 0);
        } else {
            return refuse(pc, insn, "COP2 op");
        }
        break;
    }
    case 0x20: case 0x24: {  // LB, LBU
        // Saved before the register is overwritten, because track_load compares old and new and
        // may put the old value back for one instruction.
        const uint32_t old = r[rt];
        const uint32_t addr = r[rs] + simm;
        const uint32_t b = psx_cyc_load_byte(ctx, addr, rt, 1u << rs) & 0xFFu;
        // The sign-extending form turns 0x80 into 0xFFFFFF80, the other leaves 0x80.
        const uint32_t v = op == 0x20 ? (uint32_t)(int32_t)(int8_t)b : b;
        r[rt] = v;
        r[0] = 0;
        if (pgxp)
            psx_pgxp_load(ctx, insn, addr, v);
        track_load(ctx, pc, rt, old);
        break;
    }
    case 0x21: case 0x25: {  // LH, LHU
        const uint32_t old = r[rt];
        const uint32_t addr = r[rs] + simm;
        // Checked before memory is touched, so a faulting load has no device side effect and
        // leaves rt unchanged.
        if (KV_UNLIKELY(addr & 1)) {
            result = address_error(ctx, pc, addr, 4);
            break;
        }
        const uint32_t h = psx_cyc_load_half(ctx, addr, rt, 1u << rs) & 0xFFFFu;
        const uint32_t v = op == 0x21 ? sext16(h) : h;
        r[rt] = v;
        r[0] = 0;
        if (pgxp)
            psx_pgxp_load(ctx, insn, addr, v);
        track_load(ctx, pc, rt, old);
        break;
    }
    case 0x23: {  // LW
        const uint32_t old = r[rt];
        const uint32_t addr = r[rs] + simm;
        if (KV_UNLIKELY(addr & 3)) {
            result = address_error(ctx, pc, addr, 4);
            break;
        }
        const uint32_t v = psx_cyc_load_word(ctx, addr, rt, 1u << rs);
        r[rt] = v;
        r[0] = 0;
        if (pgxp)
            psx_pgxp_load(ctx, insn, addr, v);
        track_load(ctx, pc, rt, old);
        break;
    }
    case 0x22: case 0x26: {  // LWL, LWR
        const uint32_t old = r[rt];
        const uint32_t addr = r[rs] + simm;
        // The current rt is passed as the base into which the partial word is merged. These two
        // accept misaligned addresses by design, so there is no alignment test here.
        const uint32_t v = op == 0x22 ? psx_lwl(ctx, addr, r[rt], rt, 1u << rs) : psx_lwr(ctx, addr, r[rt], rt, 1u << rs);
        r[rt] = v;
        r[0] = 0;
        if (pgxp)
            psx_pgxp_load(ctx, insn, addr, v);
        track_load(ctx, pc, rt, old);
        break;
    }
    case 0x28: {  // SB
        const uint32_t addr = r[rs] + simm;
        g_debug_last_store_pc = pc;
        ctx->mem.mem_write8(addr, r[rt] & 0xFFu);
        if (pgxp)
            psx_pgxp_store(ctx, insn, addr, r[rt]);
        break;
    }
    case 0x29: {  // SH
        const uint32_t addr = r[rs] + simm;
        if (KV_UNLIKELY(addr & 1)) {
            result = address_error(ctx, pc, addr, 5);
            break;
        }
        g_debug_last_store_pc = pc;
        ctx->mem.mem_write16(addr, r[rt] & 0xFFFFu);
        if (pgxp)
            psx_pgxp_store(ctx, insn, addr, r[rt]);
        break;
    }
    case 0x2B: {  // SW
        const uint32_t addr = r[rs] + simm;
        if (KV_UNLIKELY(addr & 3)) {
            result = address_error(ctx, pc, addr, 5);
            break;
        }
        store_word(ctx, pc, addr, r[rt]);
        if (pgxp)
            psx_pgxp_store(ctx, insn, addr, r[rt]);
        break;
    }
    case 0x2A: case 0x2E: {  // SWL, SWR
        const uint32_t addr = r[rs] + simm;
        g_debug_last_store_pc = pc;
        if (op == 0x2A)
            psx_swl(ctx, addr, r[rt]);
        else
            psx_swr(ctx, addr, r[rt]);
        if (pgxp)
            psx_pgxp_store(ctx, insn, addr, r[rt]);
        break;
    }
    case 0x32: {  // LWC2
        const uint32_t addr = r[rs] + simm;
        psx_gte_stall(ctx);
        const uint32_t v = psx_cyc_lwc2_read(ctx, addr);
        gte_write_data(ctx, (uint8_t)rt, v);
        if (pgxp)
            psx_pgxp_cop2(ctx, insn, v, addr);
        break;
    }
    case 0x3A: {  // SWC2
        const uint32_t addr = r[rs] + simm;
        psx_gte_stall(ctx);
        const uint32_t v = gte_read_data(ctx, (uint8_t)rt);
        store_word(ctx, pc, addr, v);
        gte_precision_store_word(addr, rt);
        if (pgxp)
            psx_pgxp_cop2(ctx, insn, v, addr);
        break;
    }
    default:
        return refuse(pc, insn, "primary opcode");
    }

    return result;

transfer:
    // Branches and jumps: condition, target and link are settled; the delay
    // slot runs, then the transfer (or the call handling) completes.
    if constexpr (!Slot) {
        const uint32_t slot_pc = pc + 4;
        const uint32_t w = fetch_word(slot_pc);
        const uint32_t wop = w >> 26;
        int slot_res;
        // Opcodes 1 to 7 and the two register jumps are turned away before they execute. This
        // keeps exec_impl from nesting more than one level.
        if (KV_UNLIKELY((wop >= 1 && wop <= 7) || (wop == 0 && ((w & 63) == 0x08 || (w & 63) == 0x09)))) {
            slot_res = refuse(slot_pc, w, "control-transfer in delay slot");
        } else {
            uint32_t slot_next;
            // The run loop reads this to know that the marked segment extends over the slot as
            // well.
            s_slot_ran_pc = slot_pc;
            slot_res = exec_impl<true>(ctx, slot_pc, w, &slot_next);
            // The run loop counts one instruction per call of the executor, so the slot that ran
            // inside that call is added here.
            ++g_dirty_ram_insns_run;
        }
        if (KV_UNLIKELY(slot_res == 2)) {
            // The branch's target still wins; the run that sees the refusal ends.
            ctx->pc = (xfer_kind != XFER_BRANCH || taken) ? xfer_target : pc + 8;
            return 2;
        }
        if (xfer_kind == XFER_BRANCH) {
            ctx->pc = taken ? xfer_target : pc + 8;
            return 1;
        }
        if (xfer_kind == XFER_JAL)
            return call_jal(ctx, pc, xfer_target, pc + 8, next_pc);
        return call_jalr(ctx, pc, xfer_target, xfer_rd, pc + 8, next_pc);
    } else {
        (void)xfer_kind;
        (void)xfer_rd;
        (void)taken;
        return refuse(pc, insn, "control-transfer in delay slot");
    }
#undef rs
#undef rt
#undef rd
}

int exec_one_fetched(CPUState *ctx, uint32_t pc, uint32_t insn, uint32_t *next_pc)
{
    // Folds the internal results 1 and 2 into 1; a caller that must tell a refusal from a transfer
    // looks at the latch.
    return exec_impl<false>(ctx, pc, insn, next_pc) ? 1 : 0;
}

void exec_delay_slot(CPUState *ctx, uint32_t addr)
{
    const uint32_t w = fetch_word(addr);
    const uint32_t op = w >> 26;
    // Same rule as inside exec_impl. There is no result to return, so a refusal shows in the latch
    // alone.
    if ((op >= 1 && op <= 7) || (op == 0 && ((w & 63) == 0x08 || (w & 63) == 0x09))) {
        refuse(addr, w, "control-transfer in delay slot");
        return;
    }
    uint32_t next;
    exec_impl<true>(ctx, addr, w, &next);
    ++g_dirty_ram_insns_run;
}

// ---- Interrupt polls ---------------------------------------------------------------------------

static inline int poll_result(CPUState *ctx, uint32_t pc)
{
    // Returns 1 when the caller must stop: frames are being unwound, or the poll moved the guest
    // elsewhere.
    if (g_psx_call_bail)
        return 1;
    // A poll that leaves 0 named no new address, so the guest resumes where it was. This counts as
    // an asynchronous return unless pc itself was 0.
    if (ctx->pc == 0) {
        if (pc != 0)
            ++g_async_rfe_fire_count;
        ctx->pc = pc;
        return 0;
    }
    // Compares without segment bits: 0x80010000 and 0xA0010000 count as the same place, so no move
    // is reported between them.
    return ((ctx->pc ^ pc) & 0x1FFFFFFFu) ? 1 : 0;
}

// The poll itself, for callers that found pc not yet checked at the
// current cycle.
static KV_ALWAYS_INLINE int pump_unchecked(CPUState *ctx, uint32_t pc, uint32_t site)
{
    // ctx->pc must already hold pc when this is called, since poll_result compares the two to
    // detect a move. The global resume address and site are restored afterwards, so polls can
    // nest.
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    const uint32_t safe = g_dirty_safe_resume_pc, old_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = pc;
    g_cosim_dirty_pump_site = site;
    psx_check_interrupts(ctx);
    g_dirty_safe_resume_pc = safe;
    g_cosim_dirty_pump_site = old_site;
    return poll_result(ctx, pc);
}

int dirty_ram_pump_boundary(CPUState *ctx, uint32_t pc, uint32_t site)
{
    if (!psx_interrupts_checked_at_current_cycle(pc))
        return pump_unchecked(ctx, pc, site);
    // The check for this address and cycle has been done, so it is not repeated, but a bail or
    // changed pc still has to be reported.
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    return poll_result(ctx, pc);
}

// ---- Calls into translated code ------------------------------------------------------------------

void interp_reset_env_cache()
{
    s_mixed_owner = -1;
    s_mixed_stack_kb = -1;
}

static int host_stack_too_deep()
{
    if (s_mixed_owner < 0) {
        const char *v = std::getenv("PSX_MIXED_OWNER");
        // On by default; a value that begins with 0 turns the depth limit off, and the stack is
        // then not measured.
        s_mixed_owner = (!v || v[0] != '0') ? 1 : 0;
    }
    if (!s_mixed_owner)
        return 0;
    if (s_mixed_stack_kb < 0) {
        const char *v = std::getenv("PSX_MIXED_STACK_KB");
        // The default is 700 KiB, and the value is held between 64 and 1073741824. A setting of
        // 10, or text that is no number, ends up as 64.
        long kb = (v && *v) ? std::strtol(v, nullptr, 10) : 700;
        if (kb < 64)
            kb = 64;
        if (kb > 1L << 30)
            kb = 1L << 30;
        s_mixed_stack_kb = (int)kb;
    }
    uintptr_t low = 0, high = 0;
    if (!platform_stack_bounds(&low, &high))
        return 0;
    const uintptr_t sp = platform_stack_pointer();
    // The stack is taken to grow downwards, so usage is the distance from its high end. If the
    // bounds cannot be read, the function reports that there is room.
    const uintptr_t used = high > sp ? high - sp : 0;
    return used > (uintptr_t)s_mixed_stack_kb * 1024u;
}

int interp_enter_compiled(CPUState *ctx, uint32_t target)
{
    // Returning 0 here means that nothing ran and the caller must find another way to execute the
    // target.
    if (!psx_game_text_native_ok(target))
        return 0;
    // Entering one more host frame could exhaust the stack. The target is recorded as the next pc
    // instead and the bail flag makes the frames above unwind; the result 1 still means handled.
    if (host_stack_too_deep()) {
        ctx->pc = target;
        g_psx_call_bail = 1;
        return 1;
    }
    ++g_mixed_depth;
    ls_func_enter(target, ctx);
    // Saved because calls nest: translated code may re-enter the interpreter, and each level has
    // to find its own phase again.
    const int phase = g_exec_phase;
    g_exec_phase = 3;
    const int r = psx_dispatch_game_compiled(ctx, target);
    g_exec_phase = phase;
    ls_func_exit(target, ctx, r);
    --g_mixed_depth;
    return r;
}

int psx_call_contract(CPUState *ctx, uint32_t ret, uint32_t sp0)
{
    // A callee that returned normally leaves the stack pointer as it was and r31 equal to the
    // return address. If either differs, the code behind the call cannot simply go on, so the
    // guest continues at r31 after the host frames have unwound.
    if (ctx->gpr[29] == sp0 && ctx->gpr[31] == ret)
        return 0;
    ++g_psx_bail_first;
    psx_bail_record(ret, sp0, ctx->gpr[31], ctx->gpr[29]);
    ctx->pc = ctx->gpr[31];
    g_psx_call_bail = 1;
    return 1;
}

int dispatch_nonlocal_call(CPUState *ctx, uint32_t target, uint32_t ret, uint32_t *next_pc)
{
    const int phase = g_exec_phase;
    g_exec_phase = 3;
    // Cleared first, so that a non-zero pc after the call can only mean that the callee ended
    // somewhere other than at its return.
    ctx->pc = 0;
    psx_dispatch_call(ctx, target, ret);
    g_exec_phase = phase;
    g_unsupported_seen = 0;  // refusals inside the callee are its own
    // The exit code records how the call ended: 11 for a bail, 12 when the callee left a pc of its
    // own, 13 when it came back and the return address was polled.
    if (g_psx_call_bail) {
        g_nl_exit_code = 11;
        return 1;
    }
    if (ctx->pc) {
        g_nl_exit_code = 12;
        return 1;
    }
    g_nl_exit_code = 13;
    ctx->pc = ret;
    // An interrupt may be taken at the return address. The result is not used here because the
    // tests below examine the bail flag and the pc themselves.
    dirty_ram_pump_boundary(ctx, ret, 5);
    if (g_psx_call_bail)
        return 1;
    if (ctx->pc == 0 && ret != 0) {
        ++g_async_rfe_fire_count;
        ctx->pc = ret;
    }
    if ((ctx->pc ^ ret) & 0x1FFFFFFFu)
        return 1;
    // Result 0 means sequential flow, and the run loop then uses *next_pc, which is redirected
    // here from the executor's pc + 4 to the return address.
    ctx->pc = 0;
    *next_pc = ret;
    return 0;
}

// After a native callee ran: continue behind the call when it kept the
// contract, else hand its pc on or start the bail.
static int after_native_call(CPUState *ctx, uint32_t ret, uint32_t sp0, uint32_t *next_pc)
{
    g_unsupported_seen = 0;
    // Order matters: a bail or an explicit pc settles where the guest goes, and the register
    // contract is meaningful only after a plain return.
    if (g_psx_call_bail || ctx->pc != 0)
        return 1;
    if (psx_call_contract(ctx, ret, sp0))
        return 1;
    ctx->pc = ret;
    if (dirty_ram_pump_boundary(ctx, ret, 5))
        return 1;
    ctx->pc = 0;
    *next_pc = ret;
    return 0;
}

static inline int plain_transfer(CPUState *ctx, uint32_t target)
{
    ctx->pc = target;
    return 1;
}

static inline uint32_t call_m(uint32_t target) { return ram_phys(target); }

static int call_jal(CPUState *ctx, uint32_t pc, uint32_t target, uint32_t ret, uint32_t *next_pc)
{
    // In these modes the call is an ordinary jump and the run loop or the span driver decides how
    // the callee executes, with no translated code entered from here.
    if (g_precise_mode || g_ls_replay_active || in_span(pc))
        return plain_transfer(ctx, target);
    // Taken after the delay slot has run, so a slot that adjusts the stack pointer is already
    // included in the value the contract compares.
    const uint32_t sp0 = ctx->gpr[29];
    ctx->pc = 0;
    int ran = interp_enter_compiled(ctx, target);
    if (!ran) {
        // The failed attempt may have left something in the pc, and the overlay attempt relies on
        // 0 in the same way.
        ctx->pc = 0;
        ran = overlay_loader_call_native(ctx, target);
    }
    if (ran)
        return after_native_call(ctx, ret, sp0, next_pc);
    const uint32_t m = call_m(target);
    // Calls into the first 64 KiB go through the dispatcher even when the page is dirty, because
    // its own entry rules apply to the kernel area.
    if ((target & 0x1F800000u) == 0 && m <= 0xFFFFu)
        return dispatch_nonlocal_call(ctx, target, ret, next_pc);
    // Rewritten code that looks like instructions is followed in the current run loop without
    // another host frame. Anything else goes to the dispatcher.
    if (dirty_ram_is_dirty(target) && dirty_ram_word_looks_decodable(fetch_word(target)))
        return plain_transfer(ctx, target);
    return dispatch_nonlocal_call(ctx, target, ret, next_pc);
}

static int call_jalr(CPUState *ctx, uint32_t pc, uint32_t target, uint32_t rd, uint32_t ret, uint32_t *next_pc)
{
    // The contract checks r31, so a jalr that links into another register cannot be treated as a
    // call and is run as a plain jump.
    if (g_precise_mode || g_ls_replay_active || in_span(pc) || rd != 31)
        return plain_transfer(ctx, target);
    const uint32_t sp0 = ctx->gpr[29];
    ctx->pc = 0;
    if (interp_enter_compiled(ctx, target))
        return after_native_call(ctx, ret, sp0, next_pc);
    ctx->pc = 0;
    if (overlay_loader_call_native(ctx, target))
        return after_native_call(ctx, ret, sp0, next_pc);
    const uint32_t m = call_m(target);
    // Unlike call_jal this does not look at the target word: a dirty page above the kernel area is
    // enough to continue in the current loop.
    if (m <= 0xFFFFu || !dirty_ram_is_dirty(target))
        return dispatch_nonlocal_call(ctx, target, ret, next_pc);
    return plain_transfer(ctx, target);
}

// ---- Dispatch of RAM code ------------------------------------------------------------------------

void dirty_ram_interp_reset_env_cache()
{
    s_rec_limit = 0;
    s_entry_poll_enabled = -1;
}

void dirty_ram_interp_clear_bitmaps()
{
    // Without a new epoch the segment cache would go on claiming that its words are marked, and
    // the cleared bits would stay clear although the code runs.
    mark_epoch_bump();
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
}

void dirty_ram_interp_clear_page(uint32_t page)
{
    // 2048 pages of 4 KiB cover the same 8 MiB as the bitmaps; a higher page would clear memory
    // behind them.
    if (page >= 2048)
        return;
    mark_epoch_bump();
    // Page 16 starts at physical 0x10000 and gives word 512, the same index as 0x10000 >> 7 in the
    // executor.
    const uint32_t w = page * 32;  // 1024 words per page, 32 bitmap words
    std::memset(&g_dirty_ram_exec_pc_bitmap[w], 0, 128);
    std::memset(&g_dirty_ram_dispatch_pc_bitmap[w], 0, 128);
    for (uint32_t plane = 0; plane < 3; ++plane)
        std::memset(&g_dirty_ram_dispatch_seg_bitmap[plane * 65536 + w], 0, 128);
}

static int recursion_limit()
{
    if (s_rec_limit == 0) {
        const char *v = std::getenv("PSX_RECURSION_LIMIT");
        // Defaults to 256 and is held between 32 and 1073741824. The result is therefore non-zero,
        // which lets 0 mean that it has not been read.
        long n = (v && *v) ? std::strtol(v, nullptr, 10) : 256;
        if (n < 32)
            n = 32;
        if (n > 1L << 30)
            n = 1L << 30;
        s_rec_limit = (int)n;
    }
    return s_rec_limit;
}

static int entry_poll_enabled()
{
    if (s_entry_poll_enabled < 0) {
        const char *v = std::getenv("PSX_DIRTY_ENTRY_POLL");
        s_entry_poll_enabled = (!v || v[0] != '0') ? 1 : 0;
    }
    return s_entry_poll_enabled;
}

// Finds or claims the table slot of a physical pc (null when the probe
// window is full).
static DirtyRamPcSlot *pc_slot(uint32_t phys)
{
    // The table is created on first use. If that fails the result is null and the next call tries
    // again, so callers test the slot before they count.
    if (!g_dirty_ram_pc_table) {
        g_dirty_ram_pc_table = (DirtyRamPcSlot *)std::calloc(DIRTY_RAM_PC_TABLE_SIZE, sizeof(DirtyRamPcSlot));
        if (!g_dirty_ram_pc_table)
            return nullptr;
    }
    const uint32_t key = phys ? phys : 0xFFFFFFFFu;  // 0 marks an empty slot
    // Masking works only while the table size is a power of two.
    uint32_t i = (key * 0x9E3779B1u) & (DIRTY_RAM_PC_TABLE_SIZE - 1);
    // Looks at no more than 128 neighbours and wraps at the end. An empty slot ends the search,
    // which is valid because entries are not removed here.
    for (uint32_t n = 0; n < 128; ++n, i = (i + 1) & (DIRTY_RAM_PC_TABLE_SIZE - 1)) {
        DirtyRamPcSlot &s = g_dirty_ram_pc_table[i];
        if (s.pc == key)
            return &s;
        if (s.pc == 0) {
            s.pc = key;
            return &s;
        }
    }
    return nullptr;
}

static void record_entry(CPUState *ctx, uint32_t target, DirtyRamPcSlot **slot_out)
{
    const uint32_t phys = target & 0x1FFFFFFFu;
    DirtyRamPcSlot *slot = pc_slot(phys);
    *slot_out = slot;
    if (slot)
        ++slot->entries;
    if (phys < PSX_RAM_BACKING_BYTES) {
        const uint32_t bit = 1u << ((phys >> 2) & 31);
        g_dirty_ram_dispatch_pc_bitmap[phys >> 7] |= bit;
        uint32_t plane = 0;
        if (target >= 0xA0000000u && target < 0xC0000000u)
            plane = 2;
        else if (target >= 0x80000000u && target < 0xA0000000u)
            plane = 1;
        // Addresses from 0x20000000 to 0x7FFFFFFF and from 0xC0000000 upwards belong to none of
        // the three planes and leave no segment mark.
        if (target < 0x20000000u || plane)
            g_dirty_ram_dispatch_seg_bitmap[plane * 65536 + (phys >> 7)] |= bit;
    }
    // Must run before the dispatcher resets the chain target. A resumed run adds to the entry
    // count above but does not refresh the checksum and the return address.
    if (target != g_dirty_interp_chain_target && slot) {
        ++slot->fresh_entries;
        int known = 0;
        slot->resident_crc = psx_overlay_resident_crc_at(phys, &known);
        slot->crc_known = known ? 1 : 0;
        slot->ra = ctx->gpr[31];
    }
}

static inline int page_dirty_cached(uint32_t pc, uint32_t *last_page, int *last_dirty)
{
    // The page number includes the segment bits. Only a dirty answer is reused; a clean one is
    // asked for again, because a store may make the page dirty meanwhile.
    const uint32_t page = pc >> 12;
    if (page == *last_page && *last_dirty)
        return 1;
    *last_page = page;
    *last_dirty = dirty_ram_is_dirty(pc);
    return *last_dirty;
}

// Returns 1 when the target was handled and ctx->pc names the next address, or 0 when the entry
// was declined or its first instruction refused. A non-zero stop is an address before which
// interpretation halts. Translated engines are tried in order, then the entry gate decides whether
// interpretation is allowed. The goto labels at the end differ in how much bookkeeping is still
// owed, so a new exit has to choose the right one.
int dirty_ram_dispatch(CPUState *ctx, uint32_t target, uint32_t stop)
{
    // 1. Recursion guard.
    const int limit = recursion_limit();
    if (!s_rec_guard && g_psx_dispatch_depth > limit) {
        s_rec_guard = 1;
        psx_fatal_halt("dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + "
                       "dirty_block cycle for the recursing PC)");
    }

    // 2.
    fntrace_maybe_mark_game_started(ctx, target);
    // Kept for every exit, since an interpreted call can lead through the dispatcher back into
    // this function.
    const int saved_active = g_dirty_interp_active;
    const int saved_phase = g_exec_phase;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;

    const uint32_t phys = target & 0x1FFFFFFFu;
    const uint32_t m = ram_phys(target);
    DirtyRamPcSlot *slot = nullptr;
    int kernel_entry = 1;  // entries in the kernel area (or spans) do not continue across transfers
    int text_entry = 0;
    int fp_owed = 0;
    uint32_t fp_regs[32];
    uint64_t i = 0;
    uint32_t pc = target;
    uint32_t last_page = 0xFFFFFFFFu;
    int last_dirty = 0;
    uint32_t seq_lo = 0xFFFFF000u;  // page where sequential flow needs no checks (KSEG2: none)
    uint32_t seg_start = 0, seg_epoch = 0;  // straight-line segment being run
    MarkedSegment *seg_e = nullptr;          // its slot in the segment table
    uint64_t pumped_at = 0;

    // 3. The exception-return sentinel.
    if (target == PSX_STOP_ADDRESS) {
        ++g_sentinel_reach_dirty;
        // Within an exception this address ends the handler and control leaves by longjmp. Outside
        // one, an asynchronous return in progress supplies the pc; without it the pc stays 0.
        if (!psx_get_in_exception())
            ++g_sentinel_reach_traps;
        ctx->pc = 0;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        if (psx_get_in_exception())
            psx_exception_longjmp();
        if (g_async_rfe_resume_pc) {
            ++g_async_rfe_fire_count;
            ctx->pc = g_async_rfe_resume_pc;
        }
        goto exit;
    }

    // 4./5. Span or choice of engine.
    if (!in_span(target)) {
        if (psx_game_text_native_ok(target)) {
            ++g_mixed_depth;
            ls_func_enter(target, ctx);
            g_exec_phase = 3;
            const int r = psx_dispatch_game_compiled(ctx, target);
            g_exec_phase = 1;
            ls_func_exit(target, ctx, r);
            --g_mixed_depth;
            // A result of 0 means that the translated code did not take the target, and the search
            // goes on with the overlay code.
            if (r)
                goto exit;
        }
        text_entry = psx_game_address_in_text(target);
        if (text_entry)
            psx_segment_miss_note(target, psx_game_is_function_entry, ctx->gpr[31], ctx->gpr[29], s_frame_count);
        if (overlay_fp_enabled()) {
            if ((phys & 0x1FFF0000u) != 0 && m < g_overlay_region_floor && !dirty_ram_is_dirty(target)) {
                if (overlay_loader_dispatch(ctx, target))
                    goto exit;
            } else if (overlay_loader_is_candidate(phys)) {
                // The registers are saved before the overlay gets a chance to change them. If it
                // declines, the log entry is owed and is written after interpretation, with engine
                // 0 in place of 1.
                overlay_regs_snap(fp_regs, ctx);
                if (target == g_insn_freeze_addr && ++g_insn_freeze_count >= g_insn_freeze_nth)
                    g_insn_log_frozen = 1;
                if (overlay_loader_dispatch(ctx, target)) {
                    overlay_fp_log(target, fp_regs, ctx, 1);
                    goto exit;
                }
                fp_owed = 1;
            } else if (overlay_loader_dispatch(ctx, target)) {
                goto exit;
            }
        } else if (overlay_loader_dispatch(ctx, target)) {
            goto exit;
        }
        // Interpretation gate.
        const int dirty = dirty_ram_is_dirty(target);
        // Clean memory outside the game text is interpreted only inside RAM, either from the
        // overlay floor up or between 0x10000 and the start of the text image, and only if its
        // first word looks like an instruction.
        if (!text_entry && !dirty) {
            if (m >= g_psx_ram_size || (m < g_overlay_region_floor && (m < 0x10000u || m >= g_text_image_lo)))
                goto refused;
            if (!dirty_ram_word_looks_decodable(fetch_word(target)))
                goto refused;
            dirty_ram_mark_executable_range(m, 4);
        }
        if (m < 0x10000u || m >= g_overlay_region_floor || dirty)
            ++g_dirty_window_dispatches;
        g_unsupported_seen = 0;
        kernel_entry = m <= 0xFFFFu;
        if (g_psx_mod_function_entry_hooks && psx_mod_function_entry(ctx, target))
            goto exit;
        record_entry(ctx, target, &slot);
    } else {
        // Inside a span no other engine is tried and the entry gate is skipped. kernel_entry stays
        // 1, so each transfer ends the run and dirty_ram_run_span chooses the next step.
        g_unsupported_seen = 0;
    }

    // 6.
    g_dirty_interp_chain_target = 0;
    page_dirty_cached(target, &last_page, &last_dirty);

    // 7. Entry poll.
    if (entry_poll_enabled()) {
        int poll = 0;
        // Polls at once when an enabled line is pending, no exception is open, and SR has both bit
        // 0 and bit 10 set (mask 0x401). Otherwise every 64th entry polls, so short runs cannot
        // keep events waiting.
        if ((i_stat & i_mask) && !psx_get_in_exception() && (ctx->cop0[PSX_COP0_SR] & 0x401u) == 0x401u) {
            poll = 1;
        } else if (((++s_interp_entry_poll) & 63u) == 0) {
            poll = 1;
        }
        if (poll) {
            ctx->pc = target;
            s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
            psx_check_interrupts_at(ctx, target);
            if (ctx->pc == 0)
                ctx->pc = target;
            // The interrupt moved the guest before the first instruction. This still counts as
            // handled, and the new pc goes back to the dispatcher.
            if ((ctx->pc ^ target) & 0x1FFFFFFFu) {
                ++g_dirty_ram_blocks_run;
                g_dirty_interp_chain_target = ctx->pc;
                dirty_ram_ld_delay_flush(ctx);
                goto exit;
            }
        }
    }

    // 8. Run.
    pumped_at = g_dirty_ram_insns_run;
    seg_e = segment_begin(pc, seg_start, seg_epoch);
    for (;;) {
        uint32_t next;
        const uint32_t insn = fetch_word(pc);
        const int res = exec_impl<false>(ctx, pc, insn, &next);
        if (KV_UNLIKELY(res == 2)) {
            // Nothing has been completed yet, so the dispatcher is told that the target was
            // declined. Later in a run this is no longer possible: the place is recorded and the
            // run ends with pc 0.
            if (i == 0) {
                g_dirty_interp_active = saved_active;
                g_exec_phase = saved_phase;
                return 0;
            }
            ++g_dirty_ram_unsupported_midblock;
            g_dirty_ram_last_unsupported_entry = target;
            g_dirty_ram_last_unsupported_entry_ra = ctx->gpr[31];
            g_dirty_ram_last_unsupported_entry_sp = ctx->gpr[29];
            g_dirty_ram_last_unsupported_insns = (uint32_t)i;
            g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
            g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
            g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
            ctx->pc = 0;
            dirty_ram_ld_delay_flush(ctx);
            goto exit;
        }
        ++g_dirty_ram_insns_run;
        // Counts loop steps without delay slots, whereas the global counter includes them.
        ++i;

        // 0x204 is opcode 0x10 with 4 in the rs field, a move to a COP0 register.
        if (KV_UNLIKELY((insn >> 21) == 0x204u && (((insn >> 11) & 31) == PSX_COP0_SR ||
                                                               ((insn >> 11) & 31) == PSX_COP0_CAUSE))) {
            const uint32_t sr = ctx->cop0[PSX_COP0_SR];
            if ((sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300u) && (sr & 1u)) {
                const uint32_t resume = res == 0 ? next : (ctx->pc ? ctx->pc : pc + 4);
                const uint32_t safe = g_dirty_safe_resume_pc;
                ctx->pc = resume;
                g_dirty_safe_resume_pc = resume;
                dirty_ram_ld_delay_flush(ctx);
                psx_check_interrupts(ctx);
                g_dirty_safe_resume_pc = safe;
            }
        }

        uint32_t t;
        if (res == 0) {
            // Sequential flow. Inside a dirty page above the kernel area that
            // holds no stop address, nothing below can apply: go on.
            if (__builtin_expect(next - seq_lo < 0x1000u, 1)) {
                pc = next;
                // Each way of staying in the loop tests this limit, so the step count at the guard
                // label is exactly kGuardInsns.
                if (KV_UNLIKELY(i >= kGuardInsns))
                    goto guard;
                continue;
            }
            if (text_entry && psx_game_text_native_ok_full(next)) {
                // Translated code reads registers from ctx, so the held load is written first,
                // even if the attempt to enter then fails.
                dirty_ram_ld_delay_flush(ctx);
                if (interp_enter_compiled(ctx, next)) {
                    ++g_dirty_ram_native_handoffs;
                    ++g_dirty_ram_blocks_run;
                    pc = ctx->pc;
                    goto end_run;
                }
            }
            // Tested before the instruction at the stop address is fetched, so that instruction
            // does not run.
            if (stop && next == stop)
                goto at_stop;
            const uint32_t np = ram_phys(next);
            // At the end of a patched kernel range control returns to the dispatcher, which can
            // use translated code again. This waits while a load is held, so its delay is not cut
            // short.
            if ((next & 0x1F800000u) == 0 && np <= 0xFFFFu && !s_ld_pend_armed &&
                psx_kernel_patch_range_ends_at(np) && psx_kernel_bless_dispatchable(np)) {
                ++g_dirty_ram_native_handoffs;
                ctx->pc = next;
                pc = next;
                goto end_run;
            }
            if (page_dirty_cached(next, &last_page, &last_dirty)) {
                // From here on, flow inside this page skips all the checks. The page must lie in
                // RAM above the kernel area and must not contain the stop address: for page
                // 0x80020000 and stop 0x80020100 the difference is 0x100, so the shortcut stays
                // off. A stop below the page wraps to a large value and passes.
                const uint32_t page_lo = next & ~0xFFFu;
                if (!text_entry && (next & 0x1F800000u) == 0 && ram_phys(next) > 0xFFFFu &&
                    (stop == 0 || stop - page_lo >= 0x1000u))
                    seq_lo = page_lo;
            } else {
                // Flow has run into a clean page. It continues only within game text that has no
                // usable translation; otherwise the run ends here, and a poll may still redirect
                // the guest.
                if (!(psx_game_address_in_text(next) && !psx_game_text_native_ok(next))) {
                    last_page = 0xFFFFFFFFu;
                    dirty_ram_ld_delay_flush(ctx);
                    ctx->pc = next;
                    pc = next;
                    if (!psx_interrupts_checked_at_current_cycle(next) && pump_unchecked(ctx, next, 3))
                        pc = ctx->pc;
                    else
                        ctx->pc = next;
                    ++g_dirty_ram_blocks_run;
                    goto end_run;
                }
                last_page = 0xFFFFFFFFu;  // re-check at the next step
            }
            pc = next;
            if (KV_UNLIKELY(i >= kGuardInsns))
                goto guard;
            continue;
        }

        // Transfer: the segment from seg_start ran through pc (and through
        // its delay slot when one ran); remember it while no clear came between.
        if (s_mark_epoch == seg_epoch && pc - seg_start < 0x100000u) {
            // A segment from 0x80010000 with its branch at 0x80010010 and a slot that ran gives
            // 0x10 + 8 = 0x18 bytes; without the slot it would be 0x14.
            const uint32_t len = pc + (s_slot_ran_pc == pc + 4 ? 8u : 4u) - seg_start;
            MarkedSegment &e = *seg_e;  // marked_segment(seg_start)
            // A longer run remembered in the same epoch covers this one and is kept; any other
            // contents of the slot are replaced.
            if (!(e.start == seg_start && e.epoch == seg_epoch && e.len >= len))
                e = {seg_start, len, seg_epoch};
        }
        // Reset so that the slot of an earlier transfer is not counted for a later one that ran
        // none.
        s_slot_ran_pc = 0;
        // Tested before the pc is used: during a bail the frames only unwind, and no further guest
        // code may start at this level.
        if (g_psx_call_bail) {
            ++g_dirty_ram_blocks_run;
            pc = ctx->pc;
            goto end_run;
        }
        if (g_rfe_escape_pending)
            psx_rfe_escape_check(ctx);
        t = ctx->pc;
        if (t == 0) {
            ++g_dirty_ram_blocks_run;
            pc = 0;
            goto end_run;
        }
        if (!psx_interrupts_checked_at_current_cycle(t)) {
            // A taken interrupt runs handler code on ctx, so the held value has to be in its
            // register by then.
            dirty_ram_ld_delay_flush(ctx);
            if (pump_unchecked(ctx, t, 1)) {
                pc = ctx->pc;
                goto end_run;
            }
            // Read again because the poll may have left the same physical address under another
            // segment, which is not reported as a move.
            t = ctx->pc;
        }
        if (!kernel_entry && t != stop && (t & 0x1F800000u) == 0 && ram_phys(t) >= 0x10000u &&
            page_dirty_cached(t, &last_page, &last_dirty)) {
            const uint32_t tp = t & 0x1FFFFFFFu;
            // A loop head or callee reached by a jump may have native overlay code although the
            // run began without it, so such targets are offered at each transfer.
            if (overlay_loader_is_candidate(tp)) {
                dirty_ram_ld_delay_flush(ctx);
                if (overlay_loader_dispatch(ctx, t)) {
                    ++g_dirty_ram_native_handoffs;
                    pc = ctx->pc;
                    goto end_run;
                }
            }
            if (text_entry) {
                dirty_ram_ld_delay_flush(ctx);
                // Zero is what a translated callee expects on entry. If it declines, the target is
                // put back below and interpretation continues there.
                ctx->pc = 0;
                if (interp_enter_compiled(ctx, t)) {
                    ++g_dirty_ram_native_handoffs;
                    pc = ctx->pc;
                    goto end_run;
                }
                ctx->pc = t;
            }
            if (g_psx_mod_function_entry_hooks && psx_mod_function_entry(ctx, t)) {
                ++g_dirty_ram_blocks_run;
                pc = ctx->pc;
                goto end_run;
            }
            pc = t;
            seg_e = segment_begin(t, seg_start, seg_epoch);
            // Tested only at transfers, so it happens when a transfer falls on a multiple of 4096
            // steps. It lets the debug server respond while a long guest loop is running.
            if (KV_UNLIKELY((i & 4095u) == 0)) {
                debug_server_poll();
                debug_server_wait_if_paused();
            }
            if (KV_UNLIKELY(i >= kGuardInsns))
                goto guard;
            continue;
        }
        ++g_dirty_ram_blocks_run;
        pc = t;
        goto end_run;
    }

at_stop:
    // 9.
    ctx->pc = stop;
    dirty_ram_ld_delay_flush(ctx);
    if (!psx_interrupts_checked_at_current_cycle(stop) && pump_unchecked(ctx, stop, 2)) {
        pc = ctx->pc;
        goto end_run;
    }
    // Written again because the poll can leave another view of the same address, and callers
    // compare with the exact stop value.
    ctx->pc = stop;
    pc = stop;
    ++g_dirty_ram_blocks_run;
    goto end_run;

guard:
    // 10. Instruction guard: yield to the dispatcher, which calls back.
    g_dirty_ram_last_unsupported_pc = pc;
    g_dirty_ram_last_unsupported_insn = fetch_word(pc);
    g_dirty_ram_last_unsupported_reason = "instruction guard";
    ctx->pc = pc;
    ++g_dirty_ram_guard_yields;
    ++g_dirty_ram_blocks_run;
    if (slot)
        slot->insns += kGuardInsns;
    // Marks the next dispatch at this address as a continuation, so the yield does not appear as a
    // new entry.
    g_dirty_interp_chain_target = pc;
    // A run of this length without a recent poll checks for interrupts before it yields; one that
    // polled within the last 4095 instructions does not need to.
    if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns > 4095) {
        dirty_ram_ld_delay_flush(ctx);
        dirty_ram_pump_boundary(ctx, pc, 4);
        if (ctx->pc == 0)
            ctx->pc = pc;
    }
    // Skips end_run, which would add the step count to the slot a second time.
    goto exit_flushed;

end_run:
    if (slot)
        slot->insns += i;
    g_dirty_interp_chain_target = ctx->pc;
    (void)pc;
exit_flushed:
    // The last point at which a held load can reach its register before the log or the dispatcher
    // looks at ctx. Paths that have flushed already are not affected.
    dirty_ram_ld_delay_flush(ctx);
    if (fp_owed)
        overlay_fp_log(target, fp_regs, ctx, 0);

exit:
    // 11.
    (void)pumped_at;
    if (ctx->pc == 0) {
        ++g_pczero_count;
        if (!g_pczero_latched) {
            g_pczero_latched = 1;
            g_pczero_addr = target;
            g_pczero_ra = ctx->gpr[31];
            g_pczero_in_exc = (uint32_t)psx_get_in_exception();
            g_pczero_async_rfe = g_async_rfe_resume_pc;
            g_pczero_dirty_safe = g_dirty_safe_resume_pc;
        }
    }
    {
        // Exits that bypassed the loop's polls are caught here: after more than 4095 instructions
        // without one, interrupts are checked at the current pc, so a series of short runs cannot
        // starve them.
        const uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
        if (gap > g_dirty_pump_max_gap_insns)
            g_dirty_pump_max_gap_insns = gap;
        if (gap > 4095) {
            s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
            ++g_dirty_pump_count;
            const uint32_t cur = ctx->pc;
            const uint32_t safe = g_dirty_safe_resume_pc, site = g_cosim_dirty_pump_site;
            g_dirty_safe_resume_pc = cur;
            g_cosim_dirty_pump_site = 6;
            dirty_ram_ld_delay_flush(ctx);
            psx_check_interrupts(ctx);
            g_dirty_safe_resume_pc = safe;
            g_cosim_dirty_pump_site = site;
            // As in poll_result, a zero pc after the check means that the guest resumes where it
            // stood.
            if (ctx->pc == 0 && cur != 0) {
                ++g_async_rfe_fire_count;
                ctx->pc = cur;
            }
        }
    }
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;

refused:
    // No instruction has run on this path, so the flags are all that has to be put back.
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 0;
}

// ---- Span runs -----------------------------------------------------------------------------------

void dirty_ram_span_get(uint32_t *lo, uint32_t *hi)
{
    if (lo)
        *lo = s_span_lo;
    if (hi)
        *hi = s_span_hi;
}

void dirty_ram_span_set(uint32_t lo, uint32_t hi)
{
    // The bounds are stored as given, and in_span compares them with physical addresses, so
    // callers have to pass physical ones. Two zeros end the span.
    s_span_lo = lo;
    s_span_hi = hi;
}

void dirty_ram_span_last_failure(void *out)
{
    // Copies the whole record, so the buffer must be at least as large as DirtyRamSpanFailure.
    if (out)
        std::memcpy(out, &s_span_failure, sizeof s_span_failure);
}

void dirty_ram_irq_ambient_resync_after_restore()
{
    // Starts the poll gap again at the present count. A mark from before the restore would make
    // the unsigned difference meaningless.
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    s_interp_entry_poll = 0;
}

// Interprets from start until the pc equals end and returns 1, or returns 0 with a record.
// Reasons: 1 pc became 0, 2 left the span other than by a call, 3 bail, 4 instruction budget, 5
// dispatch declined, 6 bad arguments, 7 a call came back at the wrong place.
int dirty_ram_run_span(CPUState *ctx, uint32_t start, uint32_t end, uint64_t max_insns)
{
    // Rejects misaligned, empty or reversed ranges and a span inside a running one. The
    // exclusive-or exceeds 0x1FFFFFFF when the two addresses lie in different segments, for which
    // the exact comparison with end would not work.
    if (!ctx || (start & 3) || (end & 3) || s_span_hi != 0 || psx_phys(start) >= psx_phys(end) ||
        (start ^ end) > 0x1FFFFFFFu) {
        s_span_failure = {6, start, start, end, 0, 0, 0};
        return 0;
    }
    s_span_lo = psx_phys(start);
    s_span_hi = psx_phys(end);
    const uint64_t insns0 = g_dirty_ram_insns_run;
    ctx->pc = start;
    uint32_t f = start, g = ctx->gpr[31];
    uint32_t reason = 0, extra = 0;
    for (;;) {
        if (f == 0) {
            reason = 1;
            break;
        }
        if (g_psx_call_bail) {
            reason = 3;
            break;
        }
        if (!in_span(f)) {
            // Outside the span, the guest must have arrived by a call from inside it. With r31 =
            // 0x80010028 the call is at 0x80010020: that address must be in the span, hold a jal
            // or jalr, and return into the span or exactly to end.
            const uint32_t c = g - 8;
            const uint32_t cp = psx_phys(c), gp = psx_phys(g);
            if (cp < s_span_lo || (cp < s_span_hi && !in_span(g) && g != end) || cp >= s_span_hi) {
                reason = 2;
                break;
            }
            const uint32_t w = fetch_word(c);
            if ((w >> 26) != 0x03 && !((w >> 26) == 0 && (w & 63) == 0x09)) {
                reason = 2;
                break;
            }
            (void)gp;
            ctx->pc = 0;
            // The callee runs to its return through the dispatcher, where all engines are open to
            // it. Coming back with pc 0 or with the return address counts as normal.
            psx_dispatch_call(ctx, f, g);
            if (g_psx_call_bail) {
                reason = 3;
                break;
            }
            if (ctx->pc != 0 && ctx->pc != g) {
                reason = 7;
                extra = ctx->pc;
                break;
            }
            ctx->pc = g;
        } else {
            // Checked between dispatches, not within one, so a run can exceed the budget by the
            // length of its last dispatch.
            if (g_dirty_ram_insns_run - insns0 > max_insns) {
                reason = 4;
                break;
            }
            if (!dirty_ram_dispatch(ctx, f, end)) {
                reason = 5;
                break;
            }
        }
        // g first holds the new pc for the comparison with end, then r31 again for the next round.
        g = ctx->pc;
        if (g == end) {
            s_span_lo = s_span_hi = 0;
            dirty_ram_ld_delay_flush(ctx);
            return 1;
        }
        f = g;
        g = ctx->gpr[31];
    }
    // The bounds have to be cleared on failure too, or in_span would stay true for this range and
    // the next span would be rejected.
    s_span_lo = s_span_hi = 0;
    dirty_ram_ld_delay_flush(ctx);
    s_span_failure = {reason, f, start, end, g, extra, g_dirty_ram_insns_run - insns0};
    return 0;
}
