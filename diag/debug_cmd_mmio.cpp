// Debug commands over the device-register (MMIO) traces and the execution
// probes: the store probe, the PC probe, the cycle watch and the
// interpreter's cross-call probe.
#include <cstdio>
#include <cstring>

#include "diag/debug_cmd_handlers.h"
#include "diag/debug_cmd_util.h"
#include "diag/debug_records.h"
#include "diag/debug_server.h"
#include "diag/debug_stores.h"
#include "runtime/interp_probes.h"

namespace {

// Reports, arms and clears device-register traces and execution probes, whose state lies mostly in
// the shared DebugStores. The two register traces have separate rings and counters but go through
// one walk that filters and prints them. The PC probe and the cycle watch must be armed before
// use; arming wipes earlier results and raises the armed flag only once the settings are in place,
// and clearing lowers it again. The cross-call probe is reached only through its dirty_ram_xprobe
// functions. Some dumps build the whole reply in memory first, while the probe dumps send it piece
// by piece.
DebugStores &S() { return debug_stores(); }

// Common body of the two trace dumps; the caller supplies one ring with its own total and head,
// and the error text for a null ring. Mixing the counters of one trace with the ring of the other
// would list the wrong slots.
void mmio_walk(int id, const char *line, const DebugMmioRecord *ring, uint64_t total, int head, const char *missing)
{
    if (!ring)
        return dbg_reply_error(id, missing);
    uint32_t addr = 0;
    const bool have_addr = dbg_arg_hex(line, "addr", &addr);
    const int frame_lo = json_get_int(line, "frame_lo", -1);
    const int frame_hi = json_get_int(line, "frame_hi", -1);
    // Kept apart from the clamped count because the buffer size below depends on what was asked
    // for.
    const int requested = json_get_int(line, "count", 65536);
    const int count = requested < 1 ? 1 : requested > (int)kMmioRing ? (int)kMmioRing : requested;
    // A request for the whole ring or more gets a fixed 128 MiB buffer; a smaller one gets 512
    // bytes per entry plus 256, so count 10 needs 5376 bytes.
    const size_t cap = requested >= (int)kMmioRing ? (128u << 20) : (size_t)count * 512 + 256;
    const bool newest = json_get_int(line, "newest", 0) != 0;
    DbgText t(cap);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    const DbgHeadWalk w(total, head, kMmioRing, newest);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)w.available);
    int emitted = 0;
    // Stops while at least 256 bytes would remain unused, which leaves space for the closing
    // fields.
    for (uint64_t i = 0; i < w.available && emitted < count && t.size() + 256 < cap; ++i) {
        const DebugMmioRecord &r = ring[w.index(i)];
        // An exact match on the value as given: no masking and no range, unlike the address window
        // of the memory trace dumps.
        if (have_addr && r.addr != addr)
            continue;
        // Both bounds are inclusive and a negative one is off, so frame_lo 100 alone lists frame
        // 100 and everything later.
        if ((frame_lo >= 0 && r.frame < (uint32_t)frame_lo) || (frame_hi >= 0 && r.frame > (uint32_t)frame_hi))
            continue;
        if (!t.add("%s{\"seq\":%llu,\"addr\":" DBG_HEX ",\"val\":" DBG_HEX ",\"func\":" DBG_HEX ",\"pc\":" DBG_HEX
                   ",\"cpu_pc\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"sp\":" DBG_HEX ",\"a0\":" DBG_HEX ",\"a1\":" DBG_HEX
                   ",\"a2\":" DBG_HEX ",\"a3\":" DBG_HEX ",\"sr\":" DBG_HEX ",\"epc\":" DBG_HEX ",\"i_stat\":" DBG_HEX
                   ",\"i_mask\":" DBG_HEX ",\"frame\":%u,\"w\":%u}",
                   emitted ? "," : "", (unsigned long long)r.seq, r.addr, r.val, r.func, r.pc, r.cpu_pc, r.ra, r.sp,
                   r.a0, r.a1, r.a2, r.a3, r.sr, r.epc, r.i_stat, r.i_mask, r.frame, (unsigned)r.w))
            break;
        ++emitted;
    }
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

}  // namespace

// ---- MMIO traces -------------------------------------------------------------------

void handle_mmio_dump(int id, const char *line)
{
    const DebugStores &s = S();
    mmio_walk(id, line, s.mmio_trace, s.mmio_trace_seq, s.mmio_trace_head, "mmio trace not initialized");
}

void handle_rtrace_dump(int id, const char *line)
{
    const DebugStores &s = S();
    mmio_walk(id, line, s.mmio_rtrace, s.mmio_rtrace_seq, s.mmio_rtrace_head, "rtrace not initialized");
}

void handle_mmio_clear(int id, const char *)
{
    DebugStores &s = S();
    // Sequence and head must restart together, since mmio_walk uses both to find a record's slot.
    s.mmio_trace_seq = 0;
    s.mmio_trace_head = 0;
    debug_store_zero(s.mmio_trace, sizeof(DebugMmioRecord) * kMmioRing);
    dbg_reply_ok(id);
}

void handle_rtrace_clear(int id, const char *)
{
    DebugStores &s = S();
    // Only the captured records go; the armed ranges in rtrace_ranges stay in force.
    s.mmio_rtrace_seq = 0;
    s.mmio_rtrace_head = 0;
    debug_store_zero(s.mmio_rtrace, sizeof(DebugMmioRecord) * kMmioRing);
    dbg_reply_ok(id);
}

void handle_rtrace_stats(int id, const char *)
{
    const DebugStores &s = S();
    const uint64_t total = s.mmio_rtrace_seq;
    // Five records beyond the ring's capacity make oldest_seq 5. An empty trace reports 0 for both
    // ends, so total has to be checked to tell it from a trace with one record.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu,\"ranges\":%d}",
        id, (unsigned long long)total, kMmioRing, (unsigned long long)(total < kMmioRing ? 0 : total - kMmioRing),
        (unsigned long long)(total ? total - 1 : 0), s.rtrace_range_count);
}

void handle_rtrace_ranges(int id, const char *)
{
    const DebugStores &s = S();
    DbgText t(2048);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s.rtrace_range_count);
    for (int i = 0; i < s.rtrace_range_count; ++i)
        t.add("%s{\"slot\":%d,\"lo\":" DBG_HEX ",\"hi\":" DBG_HEX "}", i ? "," : "", i, s.rtrace_ranges[i].lo,
              s.rtrace_ranges[i].hi);
    t.fin("]}");
    t.send();
}

void handle_rtrace_arm(int id, const char *line)
{
    DebugStores &s = S();
    uint32_t lo = 0, hi = 0;
    if (!dbg_arg_phys(line, "lo", &lo))
        return dbg_reply_error(id, "missing lo");
    if (!dbg_arg_phys(line, "hi", &hi))
        return dbg_reply_error(id, "missing hi");
    if (s.rtrace_range_count >= kRtraceRanges)
        return dbg_reply_error(id, "max ranges reached");
    // The old count becomes the slot, the same number that handle_rtrace_ranges lists. The
    // capacity test above must stay ahead of this increment to keep the index inside the array.
    const int slot = s.rtrace_range_count++;
    s.rtrace_ranges[slot] = {lo, hi};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":" DBG_HEX ",\"hi\":" DBG_HEX "}", id, slot, lo,
                          hi);
}

// ---- Store probe -----------------------------------------------------------------------

void handle_probe_trace(int id, const char *line)
{
    const DebugStores &s = S();
    // Zero is allowed here, unlike in the other dumps; it returns the totals with an empty list.
    const int count = dbg_arg_int_clamped(line, "count", 200, 0, (int)kProbeRing);
    const uint64_t total = s.probe_trace_seq;
    // A null ring counts as nothing available, which makes n 0 and keeps the loop from reading it.
    const uint64_t available = s.probe_trace ? dbg_min(total, kProbeRing) : 0;
    const uint64_t n = dbg_min((uint64_t)count, available);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)available);
    // Lists the last n records, oldest first. With total 500 and n 200 the numbers run from 300 to
    // 499. The slot is derived from the number, and n never exceeds the ring size, so no slot is
    // visited twice.
    for (uint64_t seq = total - n; seq < total; ++seq) {
        const DebugProbeRecord &r = s.probe_trace[seq % kProbeRing];
        debug_server_send_fmt("%s{\"seq\":%llu,\"pc\":" DBG_HEX ",\"func\":" DBG_HEX ",\"store_pc\":" DBG_HEX
                              ",\"byte_seq\":%u,\"ra\":" DBG_HEX ",\"sp\":" DBG_HEX ",\"v0\":" DBG_HEX ",\"v1\":" DBG_HEX
                              ",\"a0\":" DBG_HEX ",\"a1\":" DBG_HEX ",\"a2\":" DBG_HEX ",\"a3\":" DBG_HEX ",\"sr\":" DBG_HEX
                              ",\"epc\":" DBG_HEX ",\"istat\":" DBG_HEX ",\"imask\":" DBG_HEX ",\"frame\":%u,\"in_exc\":%u}",
                              seq == total - n ? "" : ",", (unsigned long long)r.seq, r.pc, r.func, r.store_pc,
                              r.byte_seq, r.ra, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.sr, r.epc, r.istat,
                              r.imask, r.frame, (unsigned)r.in_exc);
    }
    // Ends the JSON object opened by the first send; the pieces make sense only together, so no
    // path may return between them.
    debug_server_send_line("]}");
}

void handle_probe_clear(int id, const char *)
{
    DebugStores &s = S();
    debug_store_zero(s.probe_trace, sizeof(DebugProbeRecord) * kProbeRing);
    // The dump derives both its range and its slots from this counter, so it has to be zeroed with
    // the records.
    s.probe_trace_seq = 0;
    dbg_reply_ok(id);
}

// ---- PC probe --------------------------------------------------------------------------

namespace {

// Shared by arm and clear. It disarms before wiping, so the flag is not up while counters and
// samples are being erased. The sample limit is not touched; arm sets it afterwards.
void pc_probe_reset_state()
{
    DebugStores &s = S();
    s.pc_probe_armed = 0;
    s.pc_probe_sample_n = 0;
    std::memset(s.pc_probe, 0, sizeof s.pc_probe);
    std::memset(s.pc_probe_samples, 0, sizeof s.pc_probe_samples);
    pc_probe_clear();
}

}  // namespace

void handle_pc_probe_arm(int id, const char *line)
{
    DebugStores &s = S();
    // Comes before the list is parsed, because the reset also calls pc_probe_clear(). Earlier
    // results are therefore lost even if this command then fails.
    pc_probe_reset_state();
    s.pc_probe_sample_max = (uint32_t)dbg_arg_int_clamped(line, "n", 32, 1, (int)kPcProbeSamples);
    char pcs[512];
    if (json_get_str(line, "pcs", pcs, sizeof pcs))
        pc_probe_parse_list(pcs);
    // The numbered built-in address lists belong to one game's code; this
    // program has none, so the option adds nothing.
    const int n = pc_probe_count();
    // With no address to probe the command fails, and the flag stays at 0 from the reset above.
    if (n == 0)
        return dbg_reply_error(id, "no probe addresses");
    // Raised only after the addresses and the sample limit are set, so an armed probe has at least
    // one address.
    s.pc_probe_armed = 1;
    DbgText t(1024);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"sample_max\":%u,\"n_pcs\":%d,\"pcs\":[", id, s.pc_probe_sample_max, n);
    for (int i = 0; i < n; ++i)
        t.add("%s" DBG_HEX, i ? "," : "", pc_probe_addr(i));
    t.fin("],\"armed\":1}");
    t.send();
}

void handle_pc_probe_dump(int id, const char *)
{
    const DebugStores &s = S();
    const int n = pc_probe_count();
    // Limits the reported number to the sample array, which bounds the loop below.
    const uint32_t samples = s.pc_probe_sample_n < kPcProbeSamples ? s.pc_probe_sample_n : kPcProbeSamples;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,"
                          "\"slots\":[",
                          id, s.pc_probe_armed ? 1 : 0, n, s.pc_probe_sample_max, samples);
    for (int i = 0; i < n; ++i) {
        // Slot i belongs to address i of the probe list, so the list and the slots must share one
        // order.
        const DebugPcProbeSlot &p = s.pc_probe[i];
        debug_server_send_fmt("%s{\"pc\":" DBG_HEX ",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":" DBG_HEX
                              ",\"last_fp\":" DBG_HEX ",\"last_v0\":" DBG_HEX ",\"last_mode\":%u,\"last_depth\":%u,"
                              "\"last_ot_base\":" DBG_HEX ",\"last_ot_index\":%u,\"last_frame\":%u}",
                              i ? "," : "", pc_probe_addr(i), (unsigned long long)p.count, p.t0_zero, p.t0_nonzero,
                              p.last_t0, p.last_fp, p.last_v0, p.last_mode, p.last_depth, p.last_ot_base,
                              p.last_ot_index, p.last_frame);
    }
    debug_server_send_line("],\"samples\":[");
    for (uint32_t i = 0; i < samples; ++i) {
        const DebugPcProbeSample &p = s.pc_probe_samples[i];
        debug_server_send_fmt("%s{\"pc\":" DBG_HEX ",\"frame\":%u,\"t0\":" DBG_HEX ",\"fp\":" DBG_HEX ",\"v0\":" DBG_HEX
                              ",\"mode\":%u,\"depth\":%u,\"ot_base\":" DBG_HEX ",\"ot_index\":%u}",
                              i ? "," : "", p.pc, p.frame, p.t0, p.fp, p.v0, p.mode, p.depth, p.ot_base, p.ot_index);
    }
    debug_server_send_line("]}");
}

void handle_pc_probe_clear(int id, const char *)
{
    // Also disarms, so probing resumes only after a new arm command with its addresses.
    pc_probe_reset_state();
    dbg_reply_ok(id);
}

// ---- Cycle watch -----------------------------------------------------------------------

void handle_cyc_watch(int id, const char *line)
{
    DebugStores &s = S();
    uint32_t pc = 0, end = 0;
    if (!dbg_arg_hex(line, "pc", &pc))
        return dbg_reply_error(id, "cyc_watch requires pc");
    // end is optional, so the result is ignored; it stays 0 when absent, and 0 is reported as no
    // region.
    dbg_arg_hex(line, "end", &end);
    s.cyc_watch_anchor = pc;
    s.cyc_watch_end = end;
    s.cyc_watch_n = (uint32_t)dbg_arg_int_clamped(line, "n", 16, 1, (int)kCycWatchRing);
    // The results of an earlier watch are dropped before the new one is armed, including a region
    // that was still open, so its start is not paired with the new end address.
    s.cyc_watch_hits = 0;
    s.cyc_watch_in_region = 0;
    s.cyc_watch_region_start = 0;
    std::memset(s.cyc_watch_ring, 0, sizeof s.cyc_watch_ring);
    // Set last, once the addresses, the limit and the emptied ring are all in place.
    s.cyc_watch_armed = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":" DBG_HEX ",\"anchor_phys\":" DBG_HEX ",\"end\":" DBG_HEX
                          ",\"end_phys\":" DBG_HEX ",\"region\":%d,\"max_hits\":%u}",
                          id, pc, dbg_phys(pc), end, dbg_phys(end), end ? 1 : 0, s.cyc_watch_n);
}

void handle_cyc_watch_dump(int id, const char *)
{
    const DebugStores &s = S();
    // Entries are read from slot 0 upwards, so the count must not pass the ring's size; the reply
    // gives this limited number as hits.
    const uint32_t hits = s.cyc_watch_hits < kCycWatchRing ? s.cyc_watch_hits : kCycWatchRing;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":" DBG_HEX ",\"anchor_phys\":" DBG_HEX ",\"end\":" DBG_HEX
                          ",\"end_phys\":" DBG_HEX ",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
                          id, s.cyc_watch_anchor, dbg_phys(s.cyc_watch_anchor), s.cyc_watch_end,
                          dbg_phys(s.cyc_watch_end), s.cyc_watch_end ? 1 : 0, s.cyc_watch_armed ? 1 : 0, s.cyc_watch_n,
                          hits);
    for (uint32_t i = 0; i < hits; ++i) {
        const DebugCycWatchHit &h = s.cyc_watch_ring[i];
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":" DBG_HEX ",\"cycles\":%llu}", i ? "," : "", h.hit_index, h.pc,
                              (unsigned long long)h.cycles);
    }
    debug_server_send_line("]}");
}

void handle_cyc_watch_clear(int id, const char *)
{
    DebugStores &s = S();
    // Disarms before the state is erased. cyc_watch_n is kept, so a dump after this still shows
    // the old max_hits, with no hits.
    s.cyc_watch_armed = 0;
    s.cyc_watch_anchor = s.cyc_watch_end = 0;
    s.cyc_watch_hits = 0;
    s.cyc_watch_in_region = 0;
    s.cyc_watch_region_start = 0;
    std::memset(s.cyc_watch_ring, 0, sizeof s.cyc_watch_ring);
    dbg_reply_ok(id);
}

// ---- Cross-call probe ------------------------------------------------------------------

void handle_xprobe_arm(int id, const char *line)
{
    // Options left out are passed on as 0.
    const int frame_trip = json_get_int(line, "frame_trip", 0);
    const int stk_kb = json_get_int(line, "stk_kb", 0);
    const int warmup = json_get_int(line, "warmup", 0);
    dirty_ram_xprobe_arm((uint32_t)frame_trip, (uint32_t)stk_kb, (uint32_t)warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip,
                          stk_kb, warmup);
}

void handle_xprobe_watch(int id, const char *line)
{
    char targets[512];
    // Without targets the set is left alone and the command only reports what is being watched.
    if (json_get_str(line, "targets", targets, sizeof targets))
        dirty_ram_xprobe_watch_set(targets);
    const int count = dirty_ram_xprobe_watch_count();
    char list[800];
    size_t pos = 0;
    list[0] = '\0';
    // Starting at 743 at most leaves 57 bytes for the next address. If the list is cut here, count
    // in the reply still gives the full number.
    for (int i = 0; i < count && pos <= 743; ++i) {
        uint32_t a = 0;
        if (!dirty_ram_xprobe_watch_get(i, &a))
            break;
        // Each address is written over the previous terminator, so the list stays one string; pos
        // moves on only when the text fitted completely.
        const int n = std::snprintf(list + pos, sizeof list - pos, "%s" DBG_HEX, i ? "," : "", a);
        if (n < 0 || pos + (size_t)n >= sizeof list)
            break;
        pos += (size_t)n;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, count, list,
                          count == 0 ? ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless "
                                       "of what the game calls; pass targets=0x... to watch\""
                                     : "");
}

void handle_xprobe(int id, const char *)
{
    // Static because 56000 bytes are a lot for the stack. Calls share it, so the text is valid
    // only until the next one and the handler must not run twice at once.
    static char buf[56000];
    const int n = dirty_ram_xprobe_json(buf, (int)sizeof buf);
    buf[n > 0 && n < (int)sizeof buf ? n : 0] = '\0';
    // The probe's text is inserted unquoted as a JSON value, so a result of zero or less is
    // replaced by an empty object to keep the reply well formed.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, n > 0 ? buf : "{}");
}
