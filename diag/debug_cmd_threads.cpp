// Debug commands over guest threads, exceptions, interrupts and the BIOS:
// the saved-register, thread-switch and restore traces, the kernel event
// blocks, the interrupt state and rings, the GPU transfer logs, the BIOS
// rings and image, the guest TTY, two profiles, and the device and parity
// traces.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <zlib.h>

#include "diag/debug_cmd_handlers.h"
#include "diag/debug_cmd_util.h"
#include "diag/debug_records.h"
#include "diag/debug_server.h"
#include "diag/debug_stores.h"
#include "diag/phase_sampler.h"
#include "diag/trace_rings.h"
#include "gpu/gpu.h"
#include "host/frame_diag.h"
#include "machine/dma.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/mmio.h"
#include "machine/psx_cycles.h"
#include "runtime/bios_hle.h"
#include "runtime/dirty_ram.h"
#include "runtime/fntrace.h"
#include "runtime/guest_tty.h"
#include "runtime/psx_bios_backend.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_runloop.h"

// Frame counter, read here for the event block snapshot and the interrupt statistics. The type has
// to match the definition, because linkers generally do not check the type of a variable.
extern uint64_t s_frame_count;

namespace {

DebugStores &S() { return debug_stores(); }

}  // namespace

// ---- Saved-register trace ---------------------------------------------------------

void handle_sreg_trace_dump(int id, const char *line)
{
    const DebugStores &s = S();
    // The ring is reached through a pointer that can be null; it is checked here once, before the
    // loop indexes it.
    if (!s.sreg_trace)
        return dbg_reply_error(id, "oom");
    const int count = dbg_arg_int_clamped(line, "count", 256, 1, 4096);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const uint64_t total = s.sreg_trace_seq;
    // The total keeps growing after the ring is full, so the readable range is the last kSregRing
    // numbers, from oldest up to total - 1.
    const uint64_t available = dbg_min(total, kSregRing);
    const uint64_t oldest = total - available;
    // The defaults let records through, so one comparison below serves whether or not a bound was
    // given. The function range excludes func_hi, while the frame range includes both ends.
    uint32_t tcb = 0, func_lo = 0, func_hi = 0xFFFFFFFFu;
    uint64_t frame_lo = 0, frame_hi = 0xFFFFFFFFu, seq_lo = 0;
    const bool have_tcb = dbg_arg_hex(line, "tcb", &tcb);
    const bool have_flo = dbg_arg_hex(line, "func_lo", &func_lo);
    const bool have_fhi = dbg_arg_hex(line, "func_hi", &func_hi);
    const bool have_frlo = dbg_arg_u64(line, "frame_lo", &frame_lo);
    const bool have_frhi = dbg_arg_u64(line, "frame_hi", &frame_hi);
    // A bound counts as a filter only if it narrows the range; func_lo 0 or frame_hi 0xFFFFFFFF is
    // treated as not given. This matters because a filter changes where the walk starts.
    const bool filtered = have_tcb || (have_flo && func_lo) || (have_frlo && frame_lo) ||
                          (have_fhi && func_hi != 0xFFFFFFFFu) || (have_frhi && frame_hi != 0xFFFFFFFFu);
    uint64_t start;
    // An explicit seq_lo wins and is clamped to what the ring still holds. Otherwise a filtered
    // search starts at the oldest record, so that matches outside the last count records are
    // found, and a plain request starts count records from the end: total 5000 and count 256 start
    // at 4744, if the ring reaches that far back.
    if (dbg_arg_u64(line, "seq_lo", &seq_lo))
        start = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
    else if (filtered)
        start = oldest;
    else
        start = total > (uint64_t)count && total - (uint64_t)count > oldest ? total - (uint64_t)count : oldest;
    // Leaves 1024 bytes of the buffer for the last entry and the tail. count is at least 1, so the
    // subtraction cannot wrap; its smallest result is 256.
    const size_t budget = (size_t)count * 1024 - 768;
    DbgText t((size_t)count * 1024 + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[", id,
          (unsigned long long)total, (unsigned long long)available, (unsigned long long)oldest);
    int emitted = 0;
    const uint64_t n = total - start;
    for (uint64_t i = 0; i < n && emitted < count && t.size() < budget; ++i) {
        // With "newest" the walk goes backwards from the last record, so a filtered request
        // returns the latest matches; without it, the earliest ones from start.
        const uint64_t seq = newest ? total - 1 - i : start + i;
        const DebugSregRecord &r = s.sreg_trace[seq % kSregRing];
        // Skips a slot that does not hold the expected number, so a stale or empty slot is not
        // shown as this record.
        if (r.seq != seq)
            continue;
        // func_lo 0x80010000 and func_hi 0x80010100 match a function at 0x800100FC but not one at
        // 0x80010100.
        if (filtered && ((have_tcb && r.tcb != tcb) || r.func < func_lo || r.func >= func_hi || r.frame < frame_lo ||
                         r.frame > frame_hi))
            continue;
        if (!t.add("%s{\"seq\":%llu,\"tcb\":" DBG_HEX ",\"func\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"sp\":" DBG_HEX
                   ",\"s0\":" DBG_HEX ",\"s1\":" DBG_HEX ",\"s2\":" DBG_HEX ",\"s3\":" DBG_HEX ",\"s4\":" DBG_HEX
                   ",\"s5\":" DBG_HEX ",\"s6\":" DBG_HEX ",\"s7\":" DBG_HEX ",\"prev_s0\":" DBG_HEX ",\"prev_s1\":" DBG_HEX
                   ",\"prev_s2\":" DBG_HEX ",\"prev_s3\":" DBG_HEX ",\"a0\":" DBG_HEX ",\"a1\":" DBG_HEX ",\"a2\":" DBG_HEX
                   ",\"a3\":" DBG_HEX ",\"stk10\":" DBG_HEX ",\"stk14\":" DBG_HEX ",\"stk18\":" DBG_HEX
                   ",\"stk1c\":" DBG_HEX ",\"stk20\":" DBG_HEX ",\"stk28\":" DBG_HEX ",\"stk40\":" DBG_HEX
                   ",\"task_ptr\":" DBG_HEX ",\"task_state\":" DBG_HEX ",\"task_mode\":" DBG_HEX
                   ",\"task_submode\":" DBG_HEX ",\"frame\":%u,\"reason\":%u}",
                   emitted ? "," : "", (unsigned long long)r.seq, r.tcb, r.func, r.ra, r.sp, r.s[0], r.s[1], r.s[2],
                   r.s[3], r.s[4], r.s[5], r.s[6], r.s[7], r.prev_s[0], r.prev_s[1], r.prev_s[2], r.prev_s[3], r.a[0],
                   r.a[1], r.a[2], r.a[3], r.stk10, r.stk14, r.stk18, r.stk1c, r.stk20, r.stk28, r.stk40, r.task_ptr,
                   r.task_state, r.task_mode, r.task_submode, r.frame, (unsigned)r.reason))
            break;
        ++emitted;
        if (newest && seq == start)
            break;
    }
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

void handle_sreg_trace_stats(int id, const char *)
{
    const uint64_t total = S().sreg_trace_seq;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id,
                          (unsigned long long)total, (unsigned long long)dbg_min(total, kSregRing), kSregRing);
}

void handle_sreg_trace_clear(int id, const char *)
{
    DebugStores &s = S();
    debug_store_zero(s.sreg_trace, sizeof(DebugSregRecord) * kSregRing);
    std::memset(s.sreg_last, 0, sizeof s.sreg_last);
    // Numbering restarts at 0. A client that still sends an old seq_lo gets it clamped to the new
    // total, and so an empty list, until the numbering has caught up.
    s.sreg_trace_seq = 0;
    dbg_reply_ok(id);
}

// ---- Thread-switch trace ---------------------------------------------------------------

void handle_thread_trace(int id, const char *line)
{
    const DebugStores &s = S();
    const int count = dbg_arg_int_clamped(line, "count", 200, 0, 2048);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const uint64_t total = s.thread_trace_seq;
    // Without a ring, available is 0 and oldest equals total. Every start worked out below then
    // lands on total, the span is 0 and the null pointer is not indexed.
    const uint64_t available = s.thread_trace ? dbg_min(total, kThreadTraceRing) : 0;
    const uint64_t oldest = total - available;
    uint64_t n = dbg_min(available, (uint64_t)count);
    // The values start at settings that match everything. For kind and the thread addresses 0 is a
    // possible filter, so the have_ flags, not the values, decide whether they are compared.
    uint64_t seq_lo = 0, frame_lo = 0, frame_hi = 0xFFFFFFFFu, kind = 0, cur = 0, tgt = 0, tcb = 0;
    const bool have_seq = dbg_arg_u64(line, "seq_lo", &seq_lo);
    const bool have_frlo = dbg_arg_u64(line, "frame_lo", &frame_lo);
    const bool have_frhi = dbg_arg_u64(line, "frame_hi", &frame_hi);
    const bool have_kind = dbg_arg_u64(line, "kind", &kind);
    const bool have_cur = dbg_arg_u64(line, "current_tcb", &cur);
    const bool have_tgt = dbg_arg_u64(line, "target_tcb", &tgt);
    const bool have_tcb = dbg_arg_u64(line, "tcb", &tcb);
    uint64_t start;
    if (have_seq) {
        // A start older than the ring moves up to the oldest record and one past the end moves
        // down to total, which gives an empty list. n then shrinks to what is left from that
        // point.
        start = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
        n = dbg_min(n, total - start);
    } else {
        start = total - n;
    }
    const bool filtered = have_kind || have_cur || have_tgt || have_tcb || (have_frlo && frame_lo) ||
                          (have_frhi && frame_hi != 0xFFFFFFFFu);
    // A filter without seq_lo searches the whole ring instead of the last n records. n stays as it
    // was and now limits the number of matches.
    if (filtered)
        start = have_seq ? start : oldest;
    // Allows 1152 bytes an entry, and the loop below stops when fewer than 896 are free. n is the
    // limit on entries, so a count of 0 needs just the head and tail.
    const size_t cap = (size_t)n * 1152 + 256;
    DbgText t(cap);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)available);
    int emitted = 0;
    const uint64_t low = start > oldest ? start : oldest;
    const uint64_t span = total > low ? total - low : 0;
    for (uint64_t i = 0; i < span && (uint64_t)emitted < n && t.size() + 896 <= cap; ++i) {
        // "newest" reads down from the last record, otherwise up from low. Since the loop ends
        // after n entries, with seq_lo set the two directions can return different records, not
        // merely a different order.
        const uint64_t seq = newest ? total - 1 - i : low + i;
        const ThreadTraceEntry &e = s.thread_trace[seq % kThreadTraceRing];
        if (e.seq != seq)
            continue;
        // tcb matches a switch on either side, leaving or entering that thread, while current_tcb
        // and target_tcb each test one side. The filters given are combined, so all of them have
        // to match.
        if (filtered && (e.frame < frame_lo || e.frame > frame_hi || (have_kind && e.kind != kind) ||
                         (have_cur && e.current_tcb != cur) || (have_tgt && e.target_tcb != tgt) ||
                         (have_tcb && e.current_tcb != tcb && e.target_tcb != tcb)))
            continue;
        // The entry is formatted into a scratch buffer from offset 0 and then added as one string.
        // The last argument marks the first entry, so it follows emitted, not the loop index.
        char one[1600];
        append_thread_entry(one, 0, sizeof one, &e, emitted == 0);
        if (!t.add("%s", one))
            break;
        ++emitted;
    }
    // oldest_seq tells a client polling with seq_lo whether records were overwritten since its
    // last request: if it is above the number asked for, the ones between are gone.
    t.fin("],\"emitted\":%d,\"oldest_seq\":%llu}", emitted, (unsigned long long)oldest);
    t.send();
}

void handle_thread_trace_clear(int id, const char *)
{
    DebugStores &s = S();
    debug_store_zero(s.thread_trace, sizeof(ThreadTraceEntry) * kThreadTraceRing);
    s.thread_trace_seq = 0;
    dbg_reply_ok(id);
}

void handle_thread_ctx_ring(int id, const char *line)
{
    // A count of 0 is allowed and returns the totals with an empty list.
    const int count = dbg_arg_int_clamped(line, "count", 64, 0, (int)PSX_THREAD_RING_SIZE);
    const uint64_t total = g_thread_ctx_seq;
    const uint64_t available = dbg_min(total, PSX_THREAD_RING_SIZE);
    const uint64_t n = dbg_min((uint64_t)count, available);
    DbgText t(n * 256 + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)available);
    // Oldest first, ending at the newest record. The comma test compares with the start of the
    // range, which works because no record is skipped here.
    for (uint64_t seq = total - n; seq < total; ++seq) {
        const PsxThreadCtxRecord &r = g_thread_ctx_ring[seq % PSX_THREAD_RING_SIZE];
        // Kind 0 prints as "save" and any other value as "restore".
        t.add("%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":" DBG_HEX ",\"resume_pc\":" DBG_HEX ",\"sp\":" DBG_HEX
              ",\"ra\":" DBG_HEX ",\"sr\":" DBG_HEX ",\"epc\":" DBG_HEX "}",
              seq == total - n ? "" : ",", r.seq, r.frame, r.kind == 0 ? "save" : "restore", r.tcb, r.resume_pc, r.sp,
              r.ra, r.sr, r.epc);
    }
    t.fin("]}");
    t.send();
}

// ---- Restore trace -----------------------------------------------------------------

namespace {

// The reply carries the number as well as the name, so a code that reads "unknown" can still be
// told apart.
const char *restore_kind_name(uint32_t k)
{
    switch (k) {
    case 1: return "restore_escape";
    case 2: return "rfe_escape";
    case 3: return "restore_resume";
    case 4: return "rfe_resume";
    default: return "unknown";
    }
}

// Shared by the full listing and the window, so both replies have the same fields. The result of
// the append is passed on, and both callers stop at the first entry that does not fit.
bool add_restore(DbgText &t, const DebugRestoreRecord &r, bool first)
{
    return t.add("%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":" DBG_HEX ",\"target\":" DBG_HEX
                 ",\"cpu_pc\":" DBG_HEX ",\"func\":" DBG_HEX ",\"store_pc\":" DBG_HEX ",\"byte_seq\":%u,\"ra\":" DBG_HEX
                 ",\"sp\":" DBG_HEX ",\"v0\":" DBG_HEX ",\"v1\":" DBG_HEX ",\"a0\":" DBG_HEX ",\"a1\":" DBG_HEX
                 ",\"a2\":" DBG_HEX ",\"a3\":" DBG_HEX ",\"s0\":" DBG_HEX ",\"s1\":" DBG_HEX ",\"sr\":" DBG_HEX
                 ",\"epc\":" DBG_HEX ",\"istat\":" DBG_HEX ",\"imask\":" DBG_HEX ",\"frame\":%u,\"in_exc\":%u}",
                 first ? "" : ",", (unsigned long long)r.seq, r.kind, restore_kind_name(r.kind), r.jmp, r.target,
                 r.cpu_pc, r.func, r.store_pc, r.byte_seq, r.ra, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.s0, r.s1,
                 r.sr, r.epc, r.istat, r.imask, r.frame, (unsigned)r.in_exc);
}

}  // namespace

void handle_restore_trace(int id, const char *line)
{
    const DebugStores &s = S();
    const int count = dbg_arg_int_clamped(line, "count", 200, 0, (int)kRestoreRing);
    const uint64_t total = s.restore_trace_seq;
    // A missing ring counts as holding nothing, so the loop below does not run.
    const uint64_t available = s.restore_trace ? dbg_min(total, kRestoreRing) : 0;
    const uint64_t n = dbg_min((uint64_t)count, available);
    // Entries may start until 512 bytes of the buffer remain. The test is needed because count can
    // be 0, and 0 - 256 in an unsigned type would become a huge budget.
    const size_t budget = (size_t)count * 512 > 256 ? (size_t)count * 512 - 256 : 0;
    DbgText t((size_t)count * 512 + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)available);
    bool first = true;
    for (uint64_t seq = total - n; seq < total && t.size() <= budget; ++seq) {
        if (!add_restore(t, s.restore_trace[seq % kRestoreRing], first))
            break;
        first = false;
    }
    t.fin("]}");
    t.send();
}

// Lists the restores recorded near a given serial byte number. It selects by the byte_seq in each
// record and not by ring position, so the whole ring is scanned.
void handle_restore_trace_window(int id, const char *line)
{
    const DebugStores &s = S();
    const int byte_seq = json_get_int(line, "byte_seq", -1);
    // The default of -1 makes a missing argument and a negative one end in the same error.
    if (byte_seq < 0)
        return dbg_reply_error(id, "missing byte_seq");
    int before = json_get_int(line, "before", 8);
    int after = json_get_int(line, "after", 16);
    before = before < 0 ? 0 : before;
    after = after < 0 ? 0 : after;
    // Lower end of the window, held at 0: byte_seq 5 with the default before 8 and after 16 gives
    // 0 to 21, both included. The 64-bit arithmetic keeps a large byte_seq plus after from
    // overflowing an int.
    const int64_t lo = (int64_t)byte_seq - before < 0 ? 0 : (int64_t)byte_seq - before;
    const int64_t hi = (int64_t)byte_seq + after;
    const uint64_t total = s.restore_trace_seq;
    const uint64_t available = s.restore_trace ? dbg_min(total, kRestoreRing) : 0;
    DbgText t(4u << 20);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
          (unsigned long long)total, (unsigned long long)available, byte_seq);
    int emitted = 0;
    // The limit is 512 bytes below the 4 MiB buffer. The scan runs from the oldest retained record
    // to the newest.
    for (uint64_t seq = total - available; seq < total && t.size() <= 4193792; ++seq) {
        const DebugRestoreRecord &r = s.restore_trace[seq % kRestoreRing];
        if ((int64_t)r.byte_seq < lo || (int64_t)r.byte_seq > hi)
            continue;
        if (!add_restore(t, r, emitted == 0))
            break;
        ++emitted;
    }
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

void handle_restore_trace_clear(int id, const char *)
{
    DebugStores &s = S();
    debug_store_zero(s.restore_trace, sizeof(DebugRestoreRecord) * kRestoreRing);
    s.restore_trace_seq = 0;
    dbg_reply_ok(id);
}

// ---- Kernel event control blocks ------------------------------------------------------

void emit_evcb_snapshot_json(const DebugEvcbSnapshot *r)
{
    if (!r)
        return;
    // The snapshot goes out in pieces straight to the server and not through a DbgText. It is a
    // bare object with no id, so callers send the text around it themselves.
    debug_server_send_fmt("{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":" DBG_HEX
                          ",\"evcb_total_bytes\":%u,\"entry_count\":%u,\"a0\":" DBG_HEX ",\"a1\":" DBG_HEX
                          ",\"v0\":" DBG_HEX ",\"counter_7514\":%u,\"flag_755A\":" DBG_HEX ",\"flag_75C0\":" DBG_HEX
                          ",\"frame\":%u,\"entries\":[",
                          (unsigned long long)r->seq, (unsigned long long)r->fn_entry_seq, r->tag == 0 ? "entry" : "exit",
                          r->evcb_base, r->evcb_total_bytes, r->entry_count, r->a0, r->a1, r->v0, r->counter_7514,
                          r->flag_755A, r->flag_75C0, r->frame);
    // Keeps the loop inside the fixed blocks array whatever count the record carries.
    const uint32_t n = r->entry_count < kEvcbSnapshotBlocks ? r->entry_count : kEvcbSnapshotBlocks;
    for (uint32_t i = 0; i < n; ++i) {
        if (i)
            debug_server_send_line(",");
        // A stored block has seven words; the first five are sent.
        const uint32_t *b = r->blocks[i];
        debug_server_send_fmt("{\"i\":%u,\"class\":" DBG_HEX ",\"status\":" DBG_HEX ",\"spec\":" DBG_HEX ",\"mode\":" DBG_HEX
                              ",\"fhandler\":" DBG_HEX "}",
                              i, b[0], b[1], b[2], b[3], b[4]);
    }
    debug_server_send_line("]}");
}

// Builds a snapshot from guest memory as it is now, without adding it to the ring, and prints it
// with the same function as the recorded ones.
void handle_evcb_snapshot(int id, const char *)
{
    const CPUState *c = debug_cpu_ptr;
    // Has to come before the first part of the reply is sent: once the opening text is out, an
    // error reply could no longer replace it.
    if (!c)
        return dbg_reply_error(id, "no cpu ptr");
    DebugEvcbSnapshot r{};
    // A live snapshot has no place in the ring, so both sequence fields are all ones and print as
    // 18446744073709551615. Its tag of 0 prints as "entry".
    r.seq = ~0ull;
    r.fn_entry_seq = ~0ull;
    r.tag = 0;
    // The guest keeps the table's address at 0x80000120 and its size in bytes in the next word.
    r.evcb_base = dbg_peek_word(0x80000120u);
    r.evcb_total_bytes = dbg_peek_word(0x80000124u);
    // In the MIPS register convention 4 and 5 are a0 and a1, and 2 is v0.
    r.a0 = c->gpr[4];
    r.a1 = c->gpr[5];
    r.v0 = c->gpr[2];
    r.counter_7514 = dbg_peek_word(0x80007514u);
    // The flag is the halfword at 0x8000755A. The guest is little-endian, so it is the upper half
    // of the aligned word at 0x80007558.
    r.flag_755A = (dbg_peek_word(0x80007558u) >> 16) & 0xFFFFu;
    r.flag_75C0 = dbg_peek_word(0x800075C0u);
    r.frame = (uint32_t)s_frame_count;
    // One block is 28 bytes, seven words; a trailing partial block is dropped. A size of 448 gives
    // 16 blocks, which is then limited to what the snapshot can hold.
    const uint32_t blocks = r.evcb_total_bytes / 28u;
    r.entry_count = blocks < kEvcbSnapshotBlocks ? blocks : kEvcbSnapshotBlocks;
    // Word k of block i is at base + 28 * i + 4 * k, so word 1 of block 2 is at base + 60.
    for (uint32_t i = 0; i < r.entry_count; ++i)
        for (uint32_t k = 0; k < 7; ++k)
            r.blocks[i][k] = dbg_peek_word(r.evcb_base + i * 28u + k * 4u);
    // The reply is sent in three parts: this opening, the snapshot object and the closing brace.
    // All of them must go out, in this order, for the result to be one JSON object.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    emit_evcb_snapshot_json(&r);
    debug_server_send_line("}");
}

void handle_evcb_walk_dump(int id, const char *line)
{
    const DebugStores &s = S();
    const int count = dbg_arg_int_clamped(line, "count", 16, 1, (int)kEvcbRing);
    const uint64_t total = s.evcb_ring_seq;
    // Without a ring n is 0 and the loop does not run, so the pointer is not used.
    const uint64_t n = s.evcb_ring ? dbg_min((uint64_t)count, dbg_min(total, kEvcbRing)) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%llu,\"records\":[", id,
                          (unsigned long long)total, (unsigned long long)n);
    // Each record is sent as it is reached, so no reply buffer has to be sized for a varying
    // number of blocks per record.
    for (uint64_t seq = total - n; seq < total; ++seq) {
        if (seq != total - n)
            debug_server_send_line(",");
        emit_evcb_snapshot_json(&s.evcb_ring[seq % kEvcbRing]);
    }
    debug_server_send_line("]}");
}

void handle_evcb_walk_stats(int id, const char *)
{
    const DebugStores &s = S();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,"
                          "\"unwound_count\":%llu,\"pending_active\":%d,\"ring_cap\":%u,\"max_entries\":%u}",
                          id, (unsigned long long)s.evcb_ring_seq, (unsigned long long)s.evcb_entry_count,
                          (unsigned long long)s.evcb_exit_count, (unsigned long long)s.evcb_unwound_count,
                          s.evcb_pending_active, kEvcbRing, kEvcbSnapshotBlocks);
}

// ---- Interrupts ------------------------------------------------------------------------

void handle_irq_state(int id, const char *)
{
    // Register 12 of coprocessor 0 is the status register. With no CPU attached it is taken as 0,
    // so the three bits below read 0 while the interrupt and DMA registers are still reported.
    const uint32_t sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[12] : 0;
    // "pending" is the set of sources both raised and enabled. The status bits are split out: bit
    // 0 is the interrupt enable, bit 10 the mask for the hardware interrupt line, bit 22 the boot
    // vector select. An sr of 0x00400401 shows 1 for all three.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"i_stat\":" DBG_HEX ",\"i_mask\":" DBG_HEX ",\"pending\":" DBG_HEX
                          ",\"cop0_sr\":" DBG_HEX ",\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":" DBG_HEX ",\"dicr\":" DBG_HEX
                          "}",
                          id, i_stat, i_mask, i_stat & i_mask, sr, sr & 1u, (sr >> 10) & 1u, (sr >> 22) & 1u,
                          dma_get_dpcr(), dma_get_dicr());
}

void handle_irq_exc_stats(int id, const char *)
{
    // Matched by position with the two per-source arrays. The first eleven follow the bit order of
    // the interrupt status register, from vblank in bit 0 to lightpen in bit 10; the last is for
    // software interrupts.
    static const char *const names[12] = {"vblank", "gpu",  "cdrom", "dma",  "tmr0",     "tmr1",
                                          "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
    DbgText t(2048);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,\"exc_cycles\":%llu,"
          "\"src\":{",
          id, (unsigned long long)psx_get_cycle_count(), (unsigned long long)s_frame_count,
          (unsigned long long)g_irq_deliver_count, (unsigned long long)g_exc_exits_total,
          (unsigned long long)g_exc_cycles_total);
    for (int i = 0; i < 12; ++i)
        t.add("%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", names[i], (unsigned long long)g_exc_src_deliveries[i],
              (unsigned long long)g_exc_src_cycles[i]);
    t.fin("}}");
    t.send();
}

void handle_imask_trace(int id, const char *line)
{
    int count = json_get_int(line, "count", 64);
    const int only_b7c = json_get_int(line, "only_b7c", 0);
    uint32_t index = 0;
    uint64_t total = 0;
    const PsxImaskTraceEntry *ring = memory_get_imask_trace(&index, &total);
    // An empty or missing ring forces the count to 0. Otherwise a request below 1 is raised to 1
    // and then limited by the total and by the ring size, so the index arithmetic below stays in
    // range.
    if (!ring || total == 0)
        count = 0;
    else
        count = (int)dbg_min(dbg_min(count < 1 ? 1 : (uint64_t)count, total), PSX_IMASK_TRACE_ENTRIES);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"bit7_sets\":%u,\"bit7_clears\":%u,\"total\":%llu,\"count\":%d,"
                          "\"entries\":[",
                          id, memory_get_imask_bit7_set_count(), memory_get_imask_bit7_clear_count(),
                          (unsigned long long)total, count);
    int written = 0;
    for (int k = 0; k < count; ++k) {
        // index is the slot after the newest entry, so k = 0 is the oldest one selected and k =
        // count - 1 the newest. Adding the ring size before subtracting keeps the unsigned value
        // from wrapping.
        const PsxImaskTraceEntry &e =
            ring[(index + PSX_IMASK_TRACE_ENTRIES - (uint32_t)count + (uint32_t)k) % PSX_IMASK_TRACE_ENTRIES];
        // Drops entries from the selected window without looking further back. The "count" already
        // sent is the window size, so with this filter the array may be shorter.
        if (only_b7c && !e.bit7_cleared)
            continue;
        // Tests the old value and then increments, so a comma goes before each entry except the
        // first one written.
        if (written++)
            debug_server_send_line(",");
        debug_server_send_fmt("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":" DBG_HEX ",\"pc\":" DBG_HEX
                              ",\"w\":%u,\"b7s\":%u,\"b7c\":%u,\"exc\":%u}",
                              e.old_mask, e.new_mask, e.func_addr, e.store_pc, (unsigned)e.width_bits,
                              (unsigned)e.bit7_set, (unsigned)e.bit7_cleared, (unsigned)e.in_exception);
    }
    debug_server_send_line("]}");
}

void handle_irqctx_ring(int id, const char *line)
{
    const int frame_lo = json_get_int(line, "frame_lo", -1);
    const int frame_hi = json_get_int(line, "frame_hi", -1);
    const int count = dbg_arg_int_clamped(line, "count", 128, 1, (int)PSX_IRQCTX_RING_SIZE);
    const uint64_t total = g_irqctx_seq;
    // The ring is behind a pointer that may be null, and then nothing counts as available.
    const uint64_t available = g_irqctx_ring ? dbg_min(total, PSX_IRQCTX_RING_SIZE) : 0;
    const uint64_t n = dbg_min((uint64_t)count, available);
    // 480 bytes for each entry, with 512 more in the buffer for the head and tail. When n is 0 the
    // budget is 0 as well, and the reply is just the head and tail.
    const size_t budget = (size_t)n * 480;
    DbgText t(budget + 512);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    int emitted = 0;
    for (uint64_t seq = total - n; seq < total && t.size() < budget; ++seq) {
        const PsxIrqCtxEntry &e = g_irqctx_ring[seq % PSX_IRQCTX_RING_SIZE];
        // A negative bound means no limit on that side, and both ends are included. The sign is
        // tested before the cast, since -1 as unsigned would be the largest frame number.
        if ((frame_lo >= 0 && e.frame < (uint32_t)frame_lo) || (frame_hi >= 0 && e.frame > (uint32_t)frame_hi))
            continue;
        // Some keys differ from the fields they print: "d44" is kernel_word, "take_pc" is
        // resume_candidate, "real_epc" is epc, "redirects" is restores, and the "_saved" values
        // are the ones from entry. In each register pair the exit value comes first, so the
        // argument order matters.
        if (!t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":" DBG_HEX ",\"cdrom_active\":%u,"
                   "\"dma_depth\":%d,\"sr\":" DBG_HEX ",\"istat\":" DBG_HEX ",\"imask\":" DBG_HEX ",\"take_pc\":" DBG_HEX
                   ",\"real_epc\":" DBG_HEX ",\"exit_pc\":" DBG_HEX ",\"exit_reason\":%u,\"same_thread\":%u,"
                   "\"restored\":%u,\"v0_exit\":" DBG_HEX ",\"v0_saved\":" DBG_HEX ",\"v1_exit\":" DBG_HEX
                   ",\"v1_saved\":" DBG_HEX ",\"ra_exit\":" DBG_HEX ",\"ra_saved\":" DBG_HEX ",\"redirects\":%u,"
                   "\"entry_sp\":" DBG_HEX ",\"pump_site\":%u,\"exit_cycle\":%llu}",
                   emitted ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle_entry, e.frame,
                   e.vblank_line, e.kernel_word, e.cdrom_dma_active, (int)e.dma_exec_depth, e.sr, e.istat, e.imask,
                   e.resume_candidate, e.epc, e.exit_pc, e.exit_reason, e.same_thread, e.restored, e.v0_exit,
                   e.v0_entry, e.v1_exit, e.v1_entry, e.ra_exit, e.ra_entry, e.restores, e.sp_entry, e.pump_site,
                   (unsigned long long)e.cycle_exit))
            break;
        ++emitted;
    }
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

void handle_sp_ring(int id, const char *line)
{
    const int count = dbg_arg_int_clamped(line, "count", 64, 1, (int)PSX_SPDOM_RING_SIZE);
    const uint64_t total = g_spdom_seq;
    const uint64_t n = dbg_min((uint64_t)count, dbg_min(total, PSX_SPDOM_RING_SIZE));
    // 200 bytes for each entry. The loop may go 128 bytes past this, into the 256 kept for the
    // head and tail, and the check on the append catches an entry that does not fit.
    const size_t budget = (size_t)n * 200;
    DbgText t(budget + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    for (uint64_t seq = total - n; seq < total && t.size() < budget + 128; ++seq) {
        const PsxSpdomEntry &e = g_spdom_ring[seq % PSX_SPDOM_RING_SIZE];
        if (!t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":" DBG_HEX ",\"new_sp\":" DBG_HEX
                   ",\"target\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"tcb\":" DBG_HEX "}",
                   seq == total - n ? "" : ",", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame,
                   e.prev_sp, e.new_sp, e.addr, e.ra, e.tcb))
            break;
    }
    t.fin("]}");
    t.send();
}

void handle_d44_ring(int id, const char *)
{
    const uint64_t total = g_d44_seq;
    // The ring has 32 slots, and the same number appears in the index below, so the two must
    // change together. There are no arguments; the reply covers what the ring holds.
    const uint64_t n = dbg_min(total, 32);
    DbgText t(8192);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    // An entry is started only while at least 257 of the 8192 bytes are free.
    for (uint64_t seq = total - n; seq < total && t.size() <= 7935; ++seq) {
        const PsxStoreWatchEntry &e = g_d44_ring[seq % 32];
        if (!t.add("%s{\"seq\":%llu,\"frame\":%u,\"old\":" DBG_HEX ",\"new\":" DBG_HEX ",\"store_pc\":" DBG_HEX
                   ",\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":" DBG_HEX ",\"dma_bcr\":" DBG_HEX "}",
                   seq == total - n ? "" : ",", (unsigned long long)e.seq, e.frame, e.old_value, e.value, e.pc,
                   (int)e.dma_depth, (int)e.dma_ch, e.dma_madr, e.dma_bcr))
            break;
    }
    t.fin("]}");
    t.send();
}

// ---- GPU transfer logs --------------------------------------------------------------------

void handle_c0_history(int id, const char *)
{
    DbgText t(65536);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    // Number of entries that can be indexed; the separate "total" comes from its own counter.
    const uint32_t count = gpu_get_c0_count();
    t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"total\":%llu,\"reads\":[", id, count,
          (unsigned long long)gpu_get_c0_total());
    // The limit keeps 301 bytes free for the last entry and the closing text.
    for (uint32_t i = 0; i < count && t.size() <= 65235; ++i) {
        uint16_t x = 0, y = 0, w = 0, h = 0;
        uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, reads = 0;
        // The getter fills these through pointers. They are zeroed for each entry, so a value it
        // leaves alone prints as 0 and not as the previous entry's.
        gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads);
        if (!t.add("%s{\"i\":%u,\"frame\":%u,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"func\":" DBG_HEX ",\"sp\":" DBG_HEX
                   ",\"s1\":" DBG_HEX ",\"fw0\":" DBG_HEX ",\"fw1\":" DBG_HEX ",\"reads\":%u}",
                   i ? "," : "", i, gpu_get_c0_frame(i), x, y, w, h, func, sp, s1, fw0, fw1, reads))
            break;
    }
    t.fin("]}");
    t.send();
}

void handle_a0_history(int id, const char *)
{
    DbgText t(65536);
    if (!t.ok())
        return dbg_reply_error(id, "OOM");
    const uint32_t count = gpu_get_a0_count();
    t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"uploads\":[", id, count);
    // The limit keeps 501 bytes free, more than in the C0 listing because an entry here also
    // carries ten stack words.
    for (uint32_t i = 0; i < count && t.size() <= 65035; ++i) {
        uint16_t x = 0, y = 0, w = 0, h = 0;
        uint32_t fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0;
        uint8_t stk[40] = {};
        // One upload is put together from three getters, which all have to be given the same
        // index.
        gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words);
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        uint32_t sw[10];
        // Turns the 40 stack bytes into ten words. The copy avoids reading a byte array through a
        // uint32_t pointer, which the language does not allow; the words come out in host byte
        // order.
        std::memcpy(sw, stk, sizeof sw);
        if (!t.add("%s{\"i\":%u,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"fw0\":" DBG_HEX ",\"fw1\":" DBG_HEX
                   ",\"words\":%u,\"func\":" DBG_HEX ",\"sp\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"s1\":" DBG_HEX
                   ",\"s2\":" DBG_HEX ",\"a0\":" DBG_HEX ",\"a1\":" DBG_HEX ",\"frame\":%u,\"stk\":[" DBG_HEX "," DBG_HEX
                   "," DBG_HEX "," DBG_HEX "," DBG_HEX "," DBG_HEX "," DBG_HEX "," DBG_HEX "," DBG_HEX "," DBG_HEX "]}",
                   i ? "," : "", i, x, y, w, h, fw0, fw1, words, func, sp, ra, s1, s2, a0, a1, frame, sw[0], sw[1],
                   sw[2], sw[3], sw[4], sw[5], sw[6], sw[7], sw[8], sw[9]))
            break;
    }
    t.fin("]}");
    t.send();
}

// ---- BIOS ---------------------------------------------------------------------------------

void handle_hle_dump(int id, const char *line)
{
    const int tail = json_get_int(line, "tail", 0);
    const int since = json_get_int(line, "since", -1);
    const int fn = json_get_int(line, "fn", -1);
    const int route = json_get_int(line, "route", -1);
    const uint64_t total = psx_hle_ring_seq();
    // Without a positive tail the command is a status query: it reports the backend and the total,
    // and the other arguments have no effect.
    if (tail <= 0) {
        char backend[128];
        json_escape_string(backend, sizeof backend, psx_bios_hle_backend_name());
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                              "\"total\":%llu}",
                              id, backend, psx_bios_hle_boot_skip_enabled(), psx_bios_hle_boot_turbo_active(),
                              (unsigned long long)total);
        return;
    }
    uint64_t start;
    // With "since" the start is that sequence number and tail serves just to ask for entries: tail
    // 1 with since 500 lists from 500 to the end, not one entry.
    if (since < 0) {
        start = total - dbg_min(dbg_min(total, (uint64_t)tail), PSX_HLE_RING_SIZE);
    } else {
        start = (uint64_t)since;
        // Moves a start that has been overwritten up to the oldest entry still held. The first
        // test keeps the subtraction from wrapping while the ring is not yet full.
        if (total > PSX_HLE_RING_SIZE && start < total - PSX_HLE_RING_SIZE)
            start = total - PSX_HLE_RING_SIZE;
    }
    DbgText t(8u << 20);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)start);
    int truncated = 0;
    bool first = true;
    for (uint64_t seq = start; seq < total; ++seq) {
        // Stops 512 bytes short of the 8 MiB buffer and reports it in "truncated". A client can go
        // on by sending "since" as the last seq it received plus one.
        if (t.size() > 8388096) {
            truncated = 1;
            break;
        }
        const PsxHleRingEntry *e = psx_hle_ring_entry(seq);
        // An entry the ring does not return is skipped. "fn" and "route" are ignored when negative
        // and otherwise both have to match; "route" is compared with the handled field.
        if (!e || (fn >= 0 && e->function != (uint32_t)fn) || (route >= 0 && e->handled != route))
            continue;
        if (!t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":" DBG_HEX
                   ",\"a1\":" DBG_HEX ",\"a2\":" DBG_HEX ",\"a3\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"v0\":" DBG_HEX
                   ",\"repeat\":%u,\"tcb\":" DBG_HEX ",\"exc\":%u,\"route\":%u}",
                   first ? "" : ",", (unsigned long long)e->seq, (unsigned long long)e->first_cycle,
                   (unsigned long long)e->last_cycle, e->table, e->function, e->a0, e->a1, e->a2, e->a3, e->ra,
                   e->result, e->repeat, e->tcb, (unsigned)e->in_exception, (unsigned)e->handled)) {
            truncated = 1;
            break;
        }
        first = false;
    }
    t.fin("],\"truncated\":%d}", truncated);
    t.send();
}

void handle_bioscall_dump(int id, const char *line)
{
    const int tail = json_get_int(line, "tail", 0);
    const int index = json_get_int(line, "index", -1);
    uint64_t table = 0;
    // Whether a table was given is kept apart from its value, so that table 0 can be asked for.
    const bool have_table = dbg_arg_u64(line, "table", &table);
    const uint64_t total = psx_bioscall_seq_get();
    DbgText t(2u << 20);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    bool first = true;
    // Without a positive tail the reply is a summary with one count per table and index; with one,
    // it is the latest calls in order.
    if (tail < 1) {
        t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"counts\":[", id, (unsigned long long)total,
              psx_bioscall_unique_count());
        for (uint32_t i = 0; i < kBiosCallSummarySlots && t.size() <= 2096896; ++i) {
            const BiosCallUnique u = psx_bioscall_unique_slot(i);
            // Unused slots have a count of 0. They are skipped and not taken as the end, since
            // used slots may come after them.
            if (u.count == 0)
                continue;
            // With an index, the index must match and so must the table if one was given. The next
            // test covers a table given without an index.
            if (index >= 0 && (u.index != (uint32_t)index || (have_table && u.table != (uint32_t)table)))
                continue;
            if (index < 0 && have_table && u.table != (uint32_t)table)
                continue;
            if (!t.add("%s{\"table\":" DBG_HEX ",\"index\":%u,\"count\":%llu}", first ? "" : ",", u.table, u.index,
                       (unsigned long long)u.count))
                break;
            first = false;
        }
        t.fin("]}");
        t.send();
        return;
    }
    // A tail above 65536 is cut to that, and then to the number of calls recorded so far.
    const uint64_t n = dbg_min(dbg_min((uint64_t)tail, 65536), total);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)n);
    for (uint64_t seq = total - n; seq < total && t.size() <= 2096640; ++seq) {
        const BiosCallEntry e = psx_bioscall_get((uint32_t)seq);
        // Filters the calls in the selected tail; it does not reach back for more, so the reply
        // may hold fewer than "tail" says.
        if ((index >= 0 && e.index != (uint32_t)index) || (have_table && e.table != (uint32_t)table))
            continue;
        if (!t.add("%s{\"seq\":%llu,\"table\":" DBG_HEX ",\"index\":%u,\"func\":" DBG_HEX ",\"a0\":" DBG_HEX
                   ",\"a1\":" DBG_HEX ",\"a2\":" DBG_HEX ",\"a3\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"current_func\":" DBG_HEX
                   ",\"in_exc\":%u,\"frame\":%u}",
                   first ? "" : ",", (unsigned long long)e.seq, e.table, e.index, e.func, e.a0, e.a1, e.a2, e.a3, e.ra,
                   e.current_func, (unsigned)e.in_exc, e.frame))
            break;
        first = false;
    }
    t.fin("]}");
    t.send();
}

void handle_guest_tty_dump(int id, const char *line)
{
    int tail = json_get_int(line, "tail", 4096);
    tail = tail < 0 ? 0 : tail > 65536 ? 65536 : tail;
    // The extra byte keeps the vector from being empty when tail is 0, so data() still points at
    // storage.
    std::vector<char> bytes((size_t)tail + 1);
    uint64_t total = 0;
    const size_t got = psx_guest_tty_snapshot(bytes.data(), (size_t)tail, &total);
    // Sized after the snapshot, from the bytes received and not those requested: two hex digits
    // each.
    DbgText t(2 * got + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%zu,\"hex\":\"", id, (unsigned long long)total, got);
    // Hex avoids JSON escaping of control characters and quotes. The inner cast matters where char
    // is signed: the byte 0xE9 would otherwise widen to ffffffe9 and print eight digits.
    for (size_t i = 0; i < got; ++i)
        t.add("%02x", (unsigned)(unsigned char)bytes[i]);
    t.fin("\"}");
    t.send();
}

void handle_bios_info(int id, const char *)
{
    const PsxBiosImage &b = psx_bios_image;
    // The description carries the image's CRC-32 in the low half of its
    // fingerprint; its word sum equals the loaded ROM's exactly when the
    // loaded ROM is that image (same size and CRC-32).
    const uint32_t crc = (uint32_t)b.fingerprint;
    const uint32_t loaded_sum = memory_get_bios_checksum();
    const uint8_t *rom = memory_get_bios_ptr();
    uint32_t loaded_crc = 0;
    // The CRC is taken over rom_size bytes, the size in the description, and only if that is at
    // most 512 KiB, the size of the console's BIOS ROM. The inner call returns zlib's starting
    // value.
    if (rom && b.rom_size > 0 && b.rom_size <= 0x80000u)
        loaded_crc = (uint32_t)crc32(crc32(0L, Z_NULL, 0), rom, b.rom_size);
    // No separate sum is stored for the described image. If the CRCs agree, the loaded ROM's sum
    // is also the image's; if not, the field is 0.
    const uint32_t image_sum = b.rom_size > 0 && loaded_crc == crc ? loaded_sum : 0;
    char image_id[128], sha[160];
    json_escape_string(image_id, sizeof image_id, b.model ? b.model : "");
    json_escape_string(sha, sizeof sha, b.digest ? b.digest : "");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                          "\"bundled\":%u,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
                          "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
                          "\"loaded_wordsum\":\"%08X\",\"match\":%d}",
                          id, image_id, sha, crc, b.rom_size, b.built_in, b.kernel_window_start, b.kernel_window_end,
                          b.kernel_rom_offset, b.shell_anchor, b.deliver_event_anchor, image_sum, loaded_sum,
                          image_sum == loaded_sum && b.rom_size > 0 ? 1 : 0);
}

void handle_kernel_bless(int id, const char *)
{
    // The counters come back by position, so the order of the keys in the reply has to follow the
    // order in which they are filled in.
    uint64_t v[8] = {};
    psx_kernel_bless_stats(v);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
                          "\"verifies\":%llu,\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
                          id, (unsigned long long)v[0], (unsigned long long)v[1], (unsigned long long)v[2],
                          (unsigned long long)v[3], (unsigned long long)v[4], (unsigned long long)v[5],
                          (unsigned long long)v[6], (unsigned long long)v[7]);
}

void handle_ce_profile(int id, const char *)
{
    // Static, so 48 KiB do not go on the stack; the next call overwrites the text.
    static char buf[49152];
    const int n = ce_profile_json(buf, (int)sizeof buf);
    buf[n > 0 ? n : 0] = '\0';
    // If the profile yields nothing, an empty object takes its place, since the key needs a value
    // for the reply to be valid JSON.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, n > 0 ? buf : "{}");
}

void handle_stack_profile(int id, const char *)
{
    static char buf[24576];
    const int n = stack_profile_json(buf, (int)sizeof buf);
    buf[n > 0 && n < (int)sizeof buf ? n : 0] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, n > 0 ? buf : "{}");
}

// ---- Device and parity traces ----------------------------------------------------------

void handle_devtrace_ctl(int id, const char *line)
{
    // The reset comes before the arm, so one command with both clears the old events and then
    // starts recording.
    if (json_get_int(line, "reset", 0) != 0)
        device_trace_reset();
    // -1, the default, leaves the state alone, as does any value other than 0 or 1. A command
    // without arguments therefore just reports the state.
    const int arm = json_get_int(line, "arm", -1);
    if (arm == 0 || arm == 1)
        device_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}", id, device_trace_is_armed(),
                          (unsigned long long)device_trace_total());
}

void handle_devtrace_dump(int id, const char *line)
{
    const int count = dbg_arg_int_clamped(line, "count", 65536, 1, 1048576);
    // The cycle range includes cyc_lo and excludes cyc_hi, so consecutive ranges can share a bound
    // without repeating an event.
    uint64_t cyc_lo = 0, cyc_hi = ~0ull;
    dbg_arg_u64(line, "cyc_lo", &cyc_lo);
    dbg_arg_u64(line, "cyc_hi", &cyc_hi);
    const int src = json_get_int(line, "src", -1);
    // The nothrow form returns null on failure, which becomes an error reply instead of an
    // exception. The array is owned here and has to be deleted on each path out from this point.
    DeviceTraceEvent *ev = new (std::nothrow) DeviceTraceEvent[(size_t)count];
    if (!ev)
        return dbg_reply_error(id, "oom");
    const uint32_t got = device_trace_get(ev, (uint32_t)count);
    DbgText t(12u << 20);
    if (!t.ok()) {
        delete[] ev;
        return dbg_reply_error(id, "oom");
    }
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
          (unsigned long long)device_trace_total(), device_trace_is_armed(), got);
    int emitted = 0;
    // The limit keeps 256 bytes of the 12 MiB free. The filters apply to the events just fetched,
    // so "count" in the head can exceed "emitted" in the tail.
    for (uint32_t i = 0; i < got && t.size() <= 12582656; ++i) {
        const DeviceTraceEvent &e = ev[i];
        if (e.cycle < cyc_lo || e.cycle >= cyc_hi || (src >= 0 && e.source != (uint32_t)src))
            continue;
        if (!t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":" DBG_HEX "}",
                   emitted ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, e.source,
                   device_source_str(e.source), e.detail))
            break;
        ++emitted;
    }
    // The events are text by now, so the array can go before the reply is sent.
    delete[] ev;
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

void handle_parity_ctl(int id, const char *line)
{
    // Same order as for the device trace: reset first, then arm, so that both can be given in one
    // command.
    if (json_get_int(line, "reset", 0) != 0)
        parity_trace_reset();
    const int arm = json_get_int(line, "arm", -1);
    if (arm == 0 || arm == 1)
        parity_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}", id,
                          parity_trace_is_armed(), parity_trace_is_frozen(), (unsigned long long)parity_trace_total());
}

namespace {

// Tells whether two neighbouring entries may be folded into one. Both must be of kind 0 and agree
// in epc, state and the six words; differences in frame, cycle, pc, ra or sp do not count, so a
// folded run hides them.
bool parity_same_run(const ParityTraceEntry &a, const ParityTraceEntry &b)
{
    return a.kind == 0 && b.kind == 0 && a.epc == b.epc && a.state == b.state && std::memcmp(a.w, b.w, sizeof a.w) == 0;
}

// Writes one entry. The five arrays are formatted into local buffers first and then inserted as
// ready JSON, without quotes, which leaves one append for the whole entry to succeed or fail.
bool add_parity(DbgText &t, const ParityTraceEntry &e, uint32_t reps, bool first)
{
    auto words = [](char *out, size_t n, const uint32_t *v) {
        std::snprintf(out, n, "[" DBG_HEX "," DBG_HEX "," DBG_HEX "," DBG_HEX "," DBG_HEX "," DBG_HEX "]", v[0], v[1], v[2],
                      v[3], v[4], v[5]);
    };
    // wwcy is larger because its values are 64-bit: six numbers of up to 20 digits with commas and
    // brackets take 127 characters and a terminator.
    char w[96], wwpc[96], wwt[96], wwf[96], wwcy[160];
    words(w, sizeof w, e.w);
    words(wwpc, sizeof wwpc, e.wwpc);
    words(wwt, sizeof wwt, e.wwt);
    std::snprintf(wwf, sizeof wwf, "[%u,%u,%u,%u,%u,%u]", e.wwf[0], e.wwf[1], e.wwf[2], e.wwf[3], e.wwf[4], e.wwf[5]);
    std::snprintf(wwcy, sizeof wwcy, "[%llu,%llu,%llu,%llu,%llu,%llu]", (unsigned long long)e.wwcy[0],
                  (unsigned long long)e.wwcy[1], (unsigned long long)e.wwcy[2], (unsigned long long)e.wwcy[3],
                  (unsigned long long)e.wwcy[4], (unsigned long long)e.wwcy[5]);
    return t.add("%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":" DBG_HEX
                 ",\"pc\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"sp\":" DBG_HEX ",\"epc\":" DBG_HEX ",\"state\":" DBG_HEX
                 ",\"target\":" DBG_HEX ",\"w\":%s,\"wwpc\":%s,\"wwcy\":%s,\"wwf\":%s,\"wwt\":%s}",
                 first ? "" : ",", (unsigned long long)e.seq, e.frame, (unsigned long long)e.cycle, reps,
                 parity_kind_str(e.kind), e.cur_tcb, e.pc, e.ra, e.sp, e.epc, e.state, e.target, w, wwpc, wwcy, wwf,
                 wwt);
}

}  // namespace

void handle_parity_dump(int id, const char *line)
{
    const int count = dbg_arg_int_clamped(line, "count", 131072, 1, 131072);
    const bool transitions = json_get_int(line, "transitions", 0) != 0;
    ParityTraceEntry *ev = new (std::nothrow) ParityTraceEntry[(size_t)count];
    if (!ev)
        return dbg_reply_error(id, "oom");
    const uint32_t got = parity_trace_get(ev, (uint32_t)count);
    DbgText t(12u << 20);
    if (!t.ok()) {
        delete[] ev;
        return dbg_reply_error(id, "oom");
    }
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
          (unsigned long long)parity_trace_total(), parity_trace_is_armed(), parity_trace_is_frozen(), got);
    int emitted = 0;
    uint32_t reps = 1;
    // 2048 bytes are kept free for the last entry and the tail.
    for (uint32_t i = 0; i < got && t.size() <= 12580864; ++i) {
        // With "transitions", an entry equal to its successor is counted and held back, so a run
        // is shown by its last entry. Five equal entries and then a different one give one line
        // with reps 5 and the frame and cycle of the fifth. The bound on i + 1 stops a read past
        // the end and makes sure the final entry is written.
        if (transitions && i + 1 < got && parity_same_run(ev[i], ev[i + 1])) {
            ++reps;
            continue;
        }
        if (!add_parity(t, ev[i], transitions ? reps : 1, emitted == 0))
            break;
        // The next entry starts a run of its own, counted from 1.
        reps = 1;
        ++emitted;
    }
    delete[] ev;
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

void handle_chain_trace(int id, const char *line)
{
    (void)json_get_int(line, "count", 200);
    // The totals are constants and the list is empty; the count argument read above does not
    // affect the reply.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%d,\"available\":%d,\"entries\":[]}", id, 0, 0);
}
