// Shadow diff (a shard replayed beside the interpreter run that counts),
// the fingerprint log and the loader's JSON dumps.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/crc32.h"
#include "machine/gte_precision.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/mmio.h"
#include "machine/psx_cycles.h"
#include "machine/psx_icache.h"
#include "overlay/overlay_cache_index.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_loader_internal.h"
#include "platform/file.h"
#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/lockstep.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_translated.h"

namespace {

// One divergence as the JSON dump prints it. kind is the code compare() returns, 1 to 15, or one
// of two set by the run itself: 16 when the replay could not be set up, met a bad entry or did not
// match the recorded trace, and 18 when it ended alike but a thread switch was asked for on the
// way.
struct ShadowDiv {
    uint64_t seq;
    uint32_t addr;
    int32_t kind;
    int32_t index;
    // Cycles spent since the start of the run, not clock readings. For a replay that could not be
    // set up, cycle_native is 0.
    uint64_t cycle_native, cycle_interp;
    uint32_t trace_ops, replay_ops;
    int32_t trace_kind;
    uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
    int32_t reg;
    uint32_t reg_native, reg_interp;
    int32_t hi, lo;
    int64_t ram_off;
    uint32_t ram_native, ram_interp;
};

// Registers before and after one logged call. Both arrays have the layout overlay_regs_snap()
// writes: r0 to r31, then hi at 32 and lo at 33.
struct FpRecord {
    uint64_t seq, cycle;
    uint32_t addr, in_crc, out_crc;
    int32_t native;
    uint32_t in_regs[34], out_regs[34];
};

// Limit for all entries together. One entry gets at most 16 records, so it takes at least 32
// different entries to fill the list.
constexpr int kDivCap = 512;
// Size of the ring: a record with sequence number n lives in slot n % kFpCap.
constexpr int kFpCap = 65536;

// Exception epoch at the start of the current run; the escape fixup compares against it to tell
// whether a jump leaves the run.
uint64_t s_shadow_epoch = 0;
// Raised while the replay runs and read once it has ended; cleared at the start of each run.
int s_shadow_scheduler_bail = 0;
uint64_t s_shadow_calls = 0, s_shadow_divs = 0, s_shadow_skipped_dev = 0;
uint32_t s_shadow_escapes = 0, s_shadow_escapes_native = 0;
ShadowDiv s_sdiv[kDivCap];
int s_sdiv_n = 0;
// Set by the first divergence after a reset. Later ones leave the captured address and registers
// alone.
int s_captured = 0;
uint32_t s_cap_addr = 0;
uint32_t s_cap_native[34], s_cap_interp[34];

// Values saved at the start of a run.
struct Saved {
    // Kept in a static because shadow_escape_cleanup() needs the values without the frame of
    // overlay_run_shadow_diff(). There is one slot, so one run at a time. The fields from
    // call_bail on are not put back by restore_saved(); the paths that need them do so themselves.
    int irq_suppress, native_exec, mmio_watch, phase, call_bail;
    uint32_t current_func;
    uint32_t irq_calls;
    uint64_t irq_suppressed;
} s_saved;

// Allocated by the first logged call and freed by overlay_shadow_reset().
FpRecord *s_fp = nullptr;
uint64_t s_fp_seq = 0;
// -1 means the environment has not been asked yet.
int s_fp_enabled = -1;

// Skips word 0, since r0 is fixed at zero on this CPU, and covers the other 33 words: r1 to r31,
// hi and lo.
uint32_t regs_crc(const uint32_t *regs34)
{
    return ~crc32_update(0xFFFFFFFFu, regs34 + 1, 33 * 4);
}

// Last step of every way out of a run, whether skipped, failed, finished or escaped. Without it
// in_shadow would stay set and the next escape fixup would tear down a run that is over.
void restore_saved()
{
    g_ovl.native_exec = s_saved.native_exec;
    g_ovl.irq_suppress = s_saved.irq_suppress;
    g_shadow_mmio_watch = s_saved.mmio_watch;
    g_exec_phase = s_saved.phase;
    g_ovl.in_shadow = 0;
}

// Teardown for a run that was left by a jump and so never reaches the end of
// overlay_run_shadow_diff(). shadow_cand tells which half was left: 0 or more means the replay, -1
// the interpreter run or the set-up.
void shadow_escape_cleanup()
{
    const int cand = g_ovl.shadow_cand;
    if (cand >= 0) {
        // A replay that was left proves nothing about the shard, so its streak of clean passes
        // starts again from zero.
        g_ovl.cand[cand].device_touch = 1;
        g_ovl.cand[cand].diff_passes = 0;
    }
    gte_replay_side_effects_end();
    psx_cycle_replay_end();
    psx_icache_shadow_abort();
    ls_shadow_abort();
    ++s_shadow_escapes;
    if (cand >= 0) {
        // Counts the part of s_shadow_escapes that left a replay.
        ++s_shadow_escapes_native;
        gte_precision_speculative_end();
    }
    g_ovl.shadow_cand = -1;
    g_psx_call_bail = s_saved.call_bail;
    g_debug_current_func_addr = s_saved.current_func;
    g_ovl.irq_calls = s_saved.irq_calls;
    g_ovl.irq_suppressed = s_saved.irq_suppressed;
    restore_saved();
}

// Books cycles still held by the installed flush function. The pointer is cleared before the call,
// so a flush reached again from inside f finds nothing to run, and the quick stores are synced to
// the empty pointer even when there was no function.
void flush_pending()
{
    void (*f)() = g_overlay_flush_pending_cycles;
    g_overlay_flush_pending_cycles = nullptr;
    memory_store_plain_sync();
    if (f)
        f();
}

bool ranges_overlap(const OverlayCandidate &a, const OverlayCandidate &b)
{
    for (int i = 0; i < a.nranges; ++i)
        for (int k = 0; k < b.nranges; ++k) {
            // Half-open ranges: 0x1000 with length 0x100 and 0x1100 with length 0x100 only touch,
            // as 0x1100 < 0x1100 fails, and do not count as overlapping.
            const uint32_t as = a.range_start[i] & k_ovl_phys, bs = b.range_start[k] & k_ovl_phys;
            if (as < bs + b.range_len[k] && bs < as + a.range_len[i])
                return true;
        }
    return false;
}

// phys must already be masked with k_ovl_phys; only the range starts are masked here.
bool contains(const OverlayCandidate &c, uint32_t phys)
{
    for (int r = 0; r < c.nranges; ++r) {
        const uint32_t ps = c.range_start[r] & k_ovl_phys;
        // Compares the offset with the length, so no end address is formed that could wrap. For
        // start 0x1000 and length 0x20, 0x101C gives 0x1C and is inside, 0x1020 gives 0x20 and is
        // not.
        if (phys >= ps && phys - ps < c.range_len[r])
            return true;
    }
    return false;
}

// Books a divergence against a candidate. The counter and the candidate's state are updated for
// each one, while the register capture and the record list have limits of their own, so
// s_shadow_divs can be far larger than the number of records.
void record_div(int ci, int kind, int index, uint64_t cyc_native, uint64_t cyc_interp, uint32_t vn, uint32_t vi,
                int trace_ops, int replay_ops, int tkind, uint32_t tpc, uint32_t taddr, uint32_t texp, uint32_t tact,
                const CPUState &native, const CPUState &interp)
{
    OverlayCandidate &c = g_ovl.cand[ci];
    ++s_shadow_divs;
    c.diff_passes = 0;
    c.device_touch = 1;
    // Only a thread switch during the replay takes the candidate out of use; other kinds just end
    // its streak. valid_count drops only if the candidate was in state valid, and the test for
    // nonzero keeps it from wrapping. A candidate already blacklisted is left as it is, so it is
    // not counted down twice.
    if (kind == 18 && c.state != k_cand_blacklisted) {
        if (c.state == k_cand_valid && g_ovl.valid_count)
            --g_ovl.valid_count;
        c.state = k_cand_blacklisted;
        overlay_loader_set_last_msg("blacklist shadow scheduler divergence 0x%08X", c.entry);
    }
    if (!s_captured) {
        s_captured = 1;
        s_cap_addr = c.entry;
        overlay_regs_snap(s_cap_native, &native);
        overlay_regs_snap(s_cap_interp, &interp);
    }
    // Caps one entry at 16 records, so a shard that diverges on each call cannot crowd the others
    // out of the list.
    int mine = 0;
    for (int i = 0; i < s_sdiv_n; ++i)
        mine += s_sdiv[i].addr == c.entry;
    if (s_sdiv_n >= kDivCap || mine >= 16)
        return;
    ShadowDiv &d = s_sdiv[s_sdiv_n++];
    d = {};
    // The call counter has already been raised for this run, so the first run after a reset is
    // number 1.
    d.seq = s_shadow_calls;
    d.addr = c.entry;
    d.kind = kind;
    // These kinds compare arrays, so the element matters. For kind 10 it can reach 32, as that
    // array has 33 slots.
    d.index = (kind == 2 || kind == 5 || kind == 6 || kind == 7 || kind == 10) ? index : -1;
    d.cycle_native = cyc_native;
    d.cycle_interp = cyc_interp;
    d.trace_ops = uint32_t(trace_ops);
    d.replay_ops = uint32_t(replay_ops);
    d.trace_kind = tkind;
    d.trace_pc = tpc;
    d.trace_addr = taddr;
    d.trace_expected = texp;
    d.trace_actual = tact;
    d.reg = kind == 2 ? index : -1;
    // Kinds 16 and 18 do not come from a pair of differing values, so both fields are zero.
    d.reg_native = (kind == 16 || kind == 18) ? 0 : vn;
    d.reg_interp = (kind == 16 || kind == 18) ? 0 : vi;
    d.hi = kind == 3;
    d.lo = kind == 4;
    d.ram_off = -1;
}

// First difference between the replay and the interpreter run, in kind
// order; 0 when none. *index and the two values describe it.
int compare(const CPUState &n, const CPUState &i, uint64_t cn, uint64_t ci, int *index, uint32_t *vn, uint32_t *vi)
{
    auto diff = [&](int kind, int idx, uint32_t a, uint32_t b) {
        *index = idx;
        *vn = a;
        *vi = b;
        return kind;
    };
    // The order of the tests decides what is reported: a replay that ends at another pc with other
    // registers is kind 1, and the register differences go unnamed.
    if (n.pc != i.pc)
        return diff(1, -1, n.pc, i.pc);
    for (int r = 0; r < 32; ++r)
        if (n.gpr[r] != i.gpr[r])
            return diff(2, r, n.gpr[r], i.gpr[r]);
    if (n.hi != i.hi)
        return diff(3, -1, n.hi, i.hi);
    if (n.lo != i.lo)
        return diff(4, -1, n.lo, i.lo);
    for (int r = 0; r < 32; ++r)
        if (n.cop0[r] != i.cop0[r])
            return diff(5, r, n.cop0[r], i.cop0[r]);
    for (int r = 0; r < 32; ++r)
        if (n.gte_data[r] != i.gte_data[r])
            return diff(6, r, n.gte_data[r], i.gte_data[r]);
    for (int r = 0; r < 32; ++r)
        if (n.gte_ctrl[r] != i.gte_ctrl[r])
            return diff(7, r, n.gte_ctrl[r], i.gte_ctrl[r]);
    if (n.muldiv_ready_cycle != i.muldiv_ready_cycle)
        return diff(8, -1, uint32_t(n.muldiv_ready_cycle), uint32_t(i.muldiv_ready_cycle));
    if (n.gte_ready_cycle != i.gte_ready_cycle)
        return diff(9, -1, uint32_t(n.gte_ready_cycle), uint32_t(i.gte_ready_cycle));
    for (int r = 0; r < 33; ++r)
        if (n.ld_countdown[r] != i.ld_countdown[r])
            return diff(10, r, n.ld_countdown[r], i.ld_countdown[r]);
    if (n.ld_current != i.ld_current)
        return diff(11, -1, n.ld_current, i.ld_current);
    if (n.ld_last != i.ld_last)
        return diff(12, -1, n.ld_last, i.ld_last);
    if (n.ld_pending_reg != i.ld_pending_reg)
        return diff(13, -1, n.ld_pending_reg, i.ld_pending_reg);
    if (n.ld_pending_cycles != i.ld_pending_cycles)
        return diff(14, -1, n.ld_pending_cycles, i.ld_pending_cycles);
    // The test uses all 64 bits but the reported values are the low 32: 0x100000005 against 5 is a
    // difference although both are reported as 5. The record's cycle fields keep the full numbers.
    if (cn != ci)
        return diff(15, -1, uint32_t(cn), uint32_t(ci));
    return 0;
}

// Unset, empty and anything that starts with '0' mean off, so "0" and "01" are off, while "1" and
// also "off" are on.
bool env_on(const char *name)
{
    const char *v = std::getenv(name);
    return v && *v && *v != '0';
}

// Conventional MIPS names by register number, for example 29 is sp and 31 is ra. The index must
// stay in step with the gpr array.
const char *const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

}  // namespace

// An address of 0 selects every candidate. Otherwise a candidate is selected when it starts at the
// address, covers it, or shares code with a candidate that starts there.
int overlay_cand_selected_for_diff(int ci)
{
    if (g_ovl.diff_addr == 0)
        return 1;
    const uint32_t a = g_ovl.diff_addr & k_ovl_phys;
    const OverlayCandidate &c = g_ovl.cand[ci];
    if (c.entry == a || contains(c, a))
        return 1;
    // With candidates covering 0x1F00 to 0x203F and 0x2000 to 0x20FF, both starting at their first
    // byte, the address 0x1F00 selects the second one too, as they share 0x2000 to 0x203F.
    for (int k = 0; k < g_ovl.cand_n; ++k)
        if (g_ovl.cand[k].entry == a && ranges_overlap(g_ovl.cand[k], c))
            return 1;
    return 0;
}

// Runs the code twice from the same state. The interpreter goes first, on the caller's cpu, while
// its run is recorded; then the shard runs on a copy of the starting registers against that
// recording, and the two end states are compared. The copy is dropped afterwards, so a divergence
// is recorded but the caller goes on with the interpreter's registers.
void overlay_run_shadow_diff(CPUState *cpu, int ci, uint32_t pc)
{
    OverlayCandidate &c = g_ovl.cand[ci];
    g_ovl.in_shadow = 1;
    g_ovl.shadow_cand = -1;
    s_shadow_epoch = psx_exception_setjmp_epoch();
    s_saved = {g_ovl.irq_suppress, g_ovl.native_exec, g_shadow_mmio_watch, g_exec_phase, g_psx_call_bail,
               g_debug_current_func_addr, g_ovl.irq_calls, g_ovl.irq_suppressed};
    // Both settings hold for both halves. If they changed in between, the halves could differ for
    // reasons that are not the shard's.
    g_ovl.irq_suppress = 1;
    g_ovl.native_exec = 0;
    s_shadow_scheduler_bail = 0;
    // Batched cycles are booked first, so the replay's charges never take
    // a batch that belongs to the run that counts.
    psx_cyc_batch_flush();
    // Must be taken before the dispatch below, which changes *cpu; the replay starts from this
    // copy.
    const CPUState start = *cpu;
    // Read now because the code may overwrite r31. The replay is finished when its pc reaches this
    // address.
    const uint32_t ra = cpu->gpr[31];
    const uint64_t start_cycle = psx_get_cycle_count();
    // Without a recording there can be no replay, but the call itself still has to happen, so the
    // interpreter runs anyway and the call is counted as skipped.
    if (!psx_icache_shadow_record_begin() || !ls_shadow_record_begin()) {
        psx_icache_shadow_abort();
        dirty_ram_dispatch(cpu, pc, ra);
        ++s_shadow_calls;
        ++s_shadow_skipped_dev;
        restore_saved();
        return;
    }
    dirty_ram_dispatch(cpu, pc, ra);
    int trace_ops = 0, touched = 0;
    const int replayable = ls_shadow_record_end(&trace_ops, &touched);
    ++s_shadow_calls;
    // Books what the interpreter run still holds in the batch, so that end_cycle covers all of it.
    psx_cyc_batch_flush();
    const CPUState interp = *cpu;
    const uint64_t end_cycle = psx_get_cycle_count();
    // Such a run is not judged: the candidate gains no pass and gets no divergence, and the
    // interpreter's result stands.
    if (!replayable || touched) {
        ++s_shadow_skipped_dev;
        psx_icache_shadow_abort();
        ls_shadow_abort();
        restore_saved();
        return;
    }
    CPUState replay = start;
    // Each begin is tried only if the one before it worked, so a set flag implies all earlier
    // ones.
    const int ls_ok = ls_shadow_replay_begin();
    const int ic_ok = ls_ok && psx_icache_shadow_replay_begin();
    const int cy_ok = ic_ok && psx_cycle_replay_begin(start_cycle);
    const int gte_ok = cy_ok && gte_replay_side_effects_begin();
    if (!gte_ok) {
        // Undoes only what was begun, last one first. If the cycle replay failed to begin, for
        // example, the instruction cache and the recording are ended and the cycle replay is not.
        if (cy_ok)
            psx_cycle_replay_end();
        if (ic_ok)
            psx_icache_shadow_replay_end();
        if (ls_ok) {
            int cur, kind;
            uint32_t a, b, e, f;
            ls_shadow_replay_end(&cur, &kind, &a, &b, &e, &f);
        }
        g_psx_call_bail = s_saved.call_bail;
        g_debug_current_func_addr = s_saved.current_func;
        record_div(ci, 16, -1, 0, end_cycle - start_cycle, 0, 0, trace_ops, 0, 0, 0, 0, 0, 0, replay, interp);
        restore_saved();
        return;
    }
    // From here until it is set back to -1, this tells the thread-switch hook and the escape
    // cleanup that the replay is the half that is running.
    g_ovl.shadow_cand = ci;
    // The shard runs with its own flush function installed, entered at the
    // entry or resumed at a point of its own; phase 2.
    auto run_shard = [&c](CPUState *copy) {
        // A flush already pending belongs to earlier code, so it runs before the shard's own
        // function takes its place.
        void (*saved_flush)() = g_overlay_flush_pending_cycles;
        if (saved_flush)
            saved_flush();
        // An index outside the table gives no flush function instead of a read past its end.
        g_overlay_flush_pending_cycles = c.dll < uint32_t(k_ovl_dll_cap) ? g_ovl.dll_flush[c.dll] : nullptr;
        memory_store_plain_sync();  // the quick stores must see the pending flush
        g_exec_phase = 2;
        c.fn(copy);
        // Cycles the shard still holds are booked while its function is installed; after the swap
        // back nothing would call it.
        if (g_overlay_flush_pending_cycles)
            g_overlay_flush_pending_cycles();
        g_overlay_flush_pending_cycles = saved_flush;
        memory_store_plain_sync();
    };
    run_shard(&replay);
    // The copy goes on until it returns to ra. Code the shard left for (a
    // call, a jump out) runs through the dispatcher as a call that returns
    // to the copy's own r31 at the stack pointer it has now: a callee
    // returns into the shard function, which is then resumed here at its
    // resume point, and a tail jump returns to ra itself. (Continuing with ra as the return
    // point would not do: the dispatcher matches the stack pointer too, and
    // inside the function it is not the one ra belongs to.)
    for (int n = 0; n < 8192 && replay.pc != 0 && replay.pc != ra && !g_psx_call_bail; ++n) {
        // The loop allows at most 8192 hand-offs, so a copy that never gets back to ra still ends.
        const uint32_t next = replay.pc;
        // The segment must match as well as the range. The same physical address reached through
        // another segment goes to the dispatcher.
        if ((next & 0xE0000000u) == c.seg && contains(c, next & k_ovl_phys)) {
            run_shard(&replay);
            continue;
        }
        const uint32_t back = replay.gpr[31];
        // Cleared so that 0 after the call can mean the flow came back. If another address is left
        // there, the next turn goes on from it.
        replay.pc = 0;
        g_exec_phase = 3;
        psx_dispatch_call(&replay, next, back);
        // Back at the return point (the dispatcher ends its loop with pc 0
        // once the flow reaches it).
        if (replay.pc == 0 && !g_psx_call_bail)
            replay.pc = back;
    }
    // The replay is over, so a thread-switch request from here on is no longer taken as part of
    // it.
    g_ovl.shadow_cand = -1;
    const int thread_switch = s_shadow_scheduler_bail;
    int replay_ops = 0, tkind = 0;
    uint32_t tpc = 0, taddr = 0, texp = 0, tact = 0;
    gte_replay_side_effects_end();
    // The end call hands out the replay's own clock, which began at start_cycle, so both halves
    // are measured from the same point.
    const uint64_t replay_end = psx_cycle_replay_end();
    psx_icache_shadow_replay_end();
    const int ls_match = ls_shadow_replay_end(&replay_ops, &tkind, &tpc, &taddr, &texp, &tact);
    // The replay must leave no mark on these globals. They go back to the values from before both
    // halves.
    g_debug_current_func_addr = s_saved.current_func;
    g_ovl.irq_calls = s_saved.irq_calls;
    g_ovl.irq_suppressed = s_saved.irq_suppressed;
    g_psx_call_bail = s_saved.call_bail;
    // A replay that returned at once (bad entry) ran nothing.
    const int bad = g_native_bad_entry;
    // Cleared after reading, or the next run would be judged by this one's bad entry.
    g_native_bad_entry = 0;
    int index = -1;
    uint32_t vn = 0, vi = 0;
    int kind;
    // If the shard did not run, or strayed from the recording, its registers say little, so they
    // are not compared.
    if (bad || !ls_match)
        kind = 16;
    else
        kind = compare(replay, interp, replay_end - start_cycle, end_cycle - start_cycle, &index, &vn, &vi);
    // Reported only when nothing else differed. A replay that bailed out and also shows a
    // difference gets the kind of that difference, and is then not blacklisted.
    if (kind == 0 && thread_switch)
        kind = 18;
    if (kind == 0) {
        // The streak stops counting at 32, and any divergence or escaped replay sets it back to 0.
        if (c.diff_passes < 32)
            ++c.diff_passes;
    } else {
        record_div(ci, kind, index, replay_end - start_cycle, end_cycle - start_cycle, vn, vi, trace_ops, replay_ops,
                   tkind, tpc, taddr, texp, tact, replay, interp);
    }
    restore_saved();
}

// The address alone does not switch the mode on; it only narrows which candidates are compared.
void overlay_shadow_read_env()
{
    g_ovl.shadow_cand = -1;
    if (env_on("PSX_OVERLAY_DIFF")) {
        g_ovl.diff_mode = 1;
        overlay_loader_set_last_msg("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (const char *v = std::getenv("PSX_OVERLAY_DIFF_ADDR"); v && *v) {
        // Base 0 lets the prefix choose: "0x1000" is hexadecimal, "4096" decimal and "010" octal
        // 8. Text without a number gives 0, which means no restriction.
        g_ovl.diff_addr = uint32_t(std::strtoul(v, nullptr, 0));
        overlay_loader_set_last_msg("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", g_ovl.diff_addr);
    }
}

// Any nonzero argument is stored and returned as 1.
int overlay_loader_set_diff_mode(int on)
{
    g_ovl.diff_mode = on != 0;
    return g_ovl.diff_mode;
}

int psx_overlay_shadow_diff_active() { return g_ovl.in_shadow; }

// Returns 1 when the request came from the replay. The raised bail flag then ends the hand-off
// loop, and the run notes the switch as its verdict. During the interpreter half shadow_cand is
// -1, so the answer is 0 and the switch is left to the caller.
int overlay_loader_shadow_native_thread_switch_bail()
{
    if (!g_ovl.in_shadow || g_ovl.shadow_cand < 0)
        return 0;
    s_shadow_scheduler_bail = 1;
    g_psx_call_bail = 1;
    return 1;
}

// The pending flush runs in any case, but the run is torn down only if it began at or after the
// given epoch. With epoch 3, a run begun at 3 or 4 is ended, while one begun at 2 stays open.
void overlay_loader_shadow_escape_fixup(uint64_t epoch)
{
    flush_pending();
    if (g_ovl.in_shadow && s_shadow_epoch >= epoch)
        shadow_escape_cleanup();
}

// Takes no epoch: whichever run is open is ended.
void overlay_loader_shadow_scheduler_escape_fixup()
{
    flush_pending();
    if (g_ovl.in_shadow)
        shadow_escape_cleanup();
}

// Each pointer may be null. The address is that of the first divergence since the reset, not the
// latest, and 0 when there was none.
void overlay_loader_get_shadow_summary(uint64_t *calls, uint64_t *divergences, uint32_t *addr)
{
    if (calls)
        *calls = s_shadow_calls;
    if (divergences)
        *divergences = s_shadow_divs;
    if (addr)
        *addr = s_captured ? s_cap_addr : 0;
}

// Call it between runs: s_saved is cleared too, so a run still open would put zeros back at its
// end.
void overlay_shadow_reset()
{
    s_shadow_epoch = 0;
    s_shadow_scheduler_bail = 0;
    s_shadow_calls = s_shadow_divs = s_shadow_skipped_dev = 0;
    s_shadow_escapes = s_shadow_escapes_native = 0;
    // Setting the count to zero is enough to empty the list, as each record is cleared when its
    // slot is taken again.
    s_sdiv_n = 0;
    s_captured = 0;
    s_cap_addr = 0;
    std::memset(s_cap_native, 0, sizeof s_cap_native);
    std::memset(s_cap_interp, 0, sizeof s_cap_interp);
    s_saved = {};
    std::free(s_fp);
    s_fp = nullptr;
    s_fp_seq = 0;
    // Makes the next query read the environment again.
    s_fp_enabled = -1;
}

// ---- Fingerprints ---------------------------------------------------------------------------

int overlay_fp_enabled()
{
    // Read once and kept, so a later change of the variable has no effect until a reset.
    if (s_fp_enabled < 0)
        s_fp_enabled = env_on("PSX_OVERLAY_FP_LOG") ? 1 : 0;
    return s_fp_enabled;
}

// dst needs room for 34 words. The CRC, the fingerprint records and the JSON dumps all rely on
// this order.
void overlay_regs_snap(uint32_t *dst, const CPUState *cpu)
{
    std::memcpy(dst, cpu->gpr, sizeof cpu->gpr);
    dst[32] = cpu->hi;
    dst[33] = cpu->lo;
}

uint32_t overlay_regs_crc(const CPUState *cpu)
{
    uint32_t regs[34];
    overlay_regs_snap(regs, cpu);
    return regs_crc(regs);
}

// snapshot holds the registers from before the call, in the layout of overlay_regs_snap(), and cpu
// the state after it.
void overlay_fp_log(uint32_t addr, const uint32_t *snapshot, CPUState *cpu, int native)
{
    if (!s_fp) {
        s_fp = static_cast<FpRecord *>(std::calloc(kFpCap, sizeof(FpRecord)));
        // Without memory the call goes unlogged and uses up no sequence number; the next one tries
        // to allocate again.
        if (!s_fp)
            return;
    }
    // Once the ring is full the oldest record is overwritten: number 65536 lands in slot 0, over
    // number 0.
    FpRecord &r = s_fp[s_fp_seq % kFpCap];
    r.seq = s_fp_seq++;
    r.cycle = psx_get_cycle_count();
    r.addr = addr & k_ovl_phys;
    std::memcpy(r.in_regs, snapshot, sizeof r.in_regs);
    overlay_regs_snap(r.out_regs, cpu);
    r.in_crc = regs_crc(r.in_regs);
    r.out_crc = regs_crc(r.out_regs);
    r.native = native;
}

// Writes the records oldest first and returns how many there were, or -1 if the file could not be
// opened or committed. With nothing logged it writes an empty array and never touches s_fp, which
// may be null.
int overlay_loader_write_fp_file(const char *path)
{
    if (!path)
        return -1;
    PlatformOutputFile out(path);
    FILE *f = out.file();
    if (!f)
        return -1;
    const uint64_t n = s_fp_seq < uint64_t(kFpCap) ? s_fp_seq : uint64_t(kFpCap);
    std::fputs("[", f);
    for (uint64_t k = 0; k < n; ++k) {
        // After 65538 calls n is 65536, so k = 0 reads slot 2, which holds number 2, and the last
        // k reads slot 1 with number 65537.
        const FpRecord &r = s_fp[(s_fp_seq - n + k) % kFpCap];
        std::fprintf(f, "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
                        "\"native\":%d,\"in_regs\":[",
                     k ? ",\n" : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
                     r.addr, r.in_crc, r.out_crc, r.native);
        for (int i = 0; i < 34; ++i)
            std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", r.in_regs[i]);
        std::fputs("],\"out_regs\":[", f);
        for (int i = 0; i < 34; ++i)
            std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", r.out_regs[i]);
        std::fputs("]}", f);
    }
    std::fputs("]\n", f);
    return out.commit() ? int(n) : -1;
}

// ---- JSON dumps -----------------------------------------------------------------------------

int overlay_loader_dump_shadow(char *buf, size_t size)
{
    OvlJsonOut o{buf, size, 0};
    if (buf && size)
        buf[0] = 0;
    // skipped_device also includes runs whose recording could not begin, not only those that
    // touched a device.
    o.add("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
          "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
          g_ovl.diff_mode, static_cast<unsigned long long>(s_shadow_calls),
          static_cast<unsigned long long>(s_shadow_divs), static_cast<unsigned long long>(s_shadow_skipped_dev),
          static_cast<unsigned long long>(g_ovl.diffgate_interp), g_ovl.in_shadow, g_ovl.native_exec,
          s_shadow_escapes, s_shadow_escapes_native);
    for (int i = 0; i < s_sdiv_n && o.len + 200 < size; ++i) {
        const ShadowDiv &d = s_sdiv[i];
        o.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
              "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
              "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
              "\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
              "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
              i ? "," : "", static_cast<unsigned long long>(d.seq), d.addr, d.kind, d.index, d.reg, d.reg_native,
              d.reg_interp, d.hi, d.lo, static_cast<long long>(d.ram_off), d.ram_native, d.ram_interp,
              static_cast<unsigned long long>(d.cycle_native), static_cast<unsigned long long>(d.cycle_interp),
              d.trace_ops, d.replay_ops, d.trace_kind, d.trace_pc, d.trace_addr, d.trace_expected, d.trace_actual);
    }
    o.add("]}");
    return int(o.len);
}

// Lists only the general registers that differ in the captured pair, while hi and lo are printed
// regardless. If the first divergence was in something else, such as the cycle count, the list is
// empty.
int overlay_loader_dump_shadow_detail(char *buf, size_t size)
{
    OvlJsonOut o{buf, size, 0};
    if (buf && size)
        buf[0] = 0;
    o.add("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", s_captured, s_cap_addr);
    // Skipped registers make r useless for placing commas, so the first printed one is tracked.
    bool first = true;
    for (int r = 0; r < 32; ++r) {
        if (s_cap_native[r] == s_cap_interp[r])
            continue;
        o.add("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", r,
              kRegNames[r], s_cap_native[r], s_cap_interp[r]);
        first = false;
    }
    o.add("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
          s_cap_native[32], s_cap_interp[32], s_cap_native[33], s_cap_interp[33]);
    return int(o.len);
}

namespace {
// live is 0 both for a CRC of zero and when none could be computed; match is 0 in the second case.
struct CandDumpLive {
    uint32_t live;
    int match;
    uint32_t gen;
};
// Computed at the time of the dump, so it shows the present state and not that of the last
// validation.
CandDumpLive cand_live(const OverlayCandidate &c)
{
    int ok = 0;
    const uint32_t live = overlay_cand_live_crc(c, &ok);
    return {ok ? live : 0u, ok && live == c.crc, overlay_cand_pagegen(c)};
}
}  // namespace

int overlay_loader_dump_candidates(char *buf, size_t size)
{
    OvlJsonOut o{buf, size, 0};
    if (buf && size)
        buf[0] = 0;
    o.add("[");
    for (int i = 0; i < g_ovl.cand_n && o.len + 160 < size; ++i) {
        const OverlayCandidate &c = g_ovl.cand[i];
        const CandDumpLive l = cand_live(c);
        o.add("%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
              "\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
              i ? "," : "", c.entry, c.state, c.nranges, c.crc, l.live, l.match, c.val_gen, l.gen, int(c.dll),
              c.diff_passes);
    }
    o.add("]");
    return int(o.len);
}

// Several candidates can share an entry, so each match is printed with its index in the table.
// addr may carry segment bits, as it is masked before the comparison.
int overlay_loader_dump_candidates_at(uint32_t addr, char *buf, size_t size)
{
    OvlJsonOut o{buf, size, 0};
    if (buf && size)
        buf[0] = 0;
    const uint32_t a = addr & k_ovl_phys;
    o.add("[");
    bool first = true;
    for (int i = 0; i < g_ovl.cand_n && o.len + 180 < size; ++i) {
        const OverlayCandidate &c = g_ovl.cand[i];
        if (c.entry != a)
            continue;
        const CandDumpLive l = cand_live(c);
        o.add("%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\","
              "\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u,"
              "\"device_touch\":%d}",
              first ? "" : ",", i, c.entry, c.seg, c.state, c.nranges, c.crc, l.live, l.match, c.val_gen, l.gen,
              int(c.dll), c.diff_passes, c.device_touch);
        first = false;
    }
    o.add("]");
    return int(o.len);
}
