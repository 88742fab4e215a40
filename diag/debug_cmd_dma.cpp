// Debug commands over the DMA controller (channels, the GPU ordering-table
// walker, the DMA trace, GPU DMA holds), the MDEC decoder and the FMV skip
// state, the VSync-query shortcut and data shards, and the mod runtime's
// resident packs, launch timing scopes and counters.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/debug_cmd_handlers.h"
#include "diag/debug_cmd_util.h"
#include "diag/debug_server.h"
#include "disc/cdrom.h"
#include "host/frontend_setters.h"
#include "host/launch_timing.h"
#include "machine/dma.h"
#include "machine/interrupts.h"
#include "machine/mdec.h"
#include "machine/sio.h"
#include "mods/mod_runtime.h"
#include "runtime/data_shards.h"
#include "runtime/vsync_query.h"

// Answers debug requests by copying machine, decoder and mod runtime state through accessor calls
// and sending it back as one JSON reply that carries the request id. A handler reads its options
// from the request line, takes its snapshot, then formats it either with a single send call or
// piece by piece in a DbgText whose allocation is checked first. The trace handlers share one
// scheme: events have a growing 64-bit sequence number, the newest ones survive in a fixed ring,
// and the reply reports the running total beside the entries. The clear commands and the two
// switch commands change state; the switch commands do so before they read the statistics they
// return.
extern uint64_t s_frame_count;

namespace {

// Inclusive frame range in which a negative bound means that side is open. With lo = 100 and hi =
// -1, frame 99 is rejected and every frame from 100 up passes; with both at -1 nothing is
// filtered.
struct FrameBounds {
    int lo, hi;
    bool holds(int64_t v) const { return (lo < 0 || v >= lo) && (hi < 0 || v <= hi); }
};

// The trace stores its kind as a character code, so a new kind needs a case here or it is reported
// as "unknown".
const char *dma_kind_name(uint32_t k)
{
    return k == 'S' ? "start" : k == 'W' ? "write" : k == 'C' ? "complete" : "unknown";
}

const char *mdec_kind_name(uint32_t k)
{
    // The position in this table is the event kind's numeric value, so the order must match the
    // codes the decoder records. Kind 2 gives "ctrl_write"; kind 12 is past the twelve names and
    // falls back to "unknown".
    static const char *const names[] = {"unknown",       "reset",         "ctrl_write", "cmd_begin",
                                        "cmd_done",      "decode_done",   "dma_in_start", "dma_in_end",
                                        "dma_out_start", "dma_out_end",   "output_drained", "read_underflow"};
    return k < sizeof names / sizeof names[0] ? names[k] : "unknown";
}

// The MDEC event fields after the sequence number, in the ring's order.
struct MdecEvent {
    uint32_t frame, kind, value, command, input_count, expected_halfwords, output_size, output_pos, macroblocks,
        blocks, stop_reason, underruns;
};
// Twelve 32-bit fields make 48 bytes, and the handler copies the record's data over the struct as
// raw bytes. This check catches a change in size only; two swapped fields would still compile and
// be reported under each other's names.
static_assert(sizeof(MdecEvent) == sizeof(MdecTraceRecord::data), "event fields fill the record");

// Members (no braces) written by a neighbour after "id" and "ok".
void members_reply(int id, char *buf, int size, int n)
{
    // Forces the writer's result into a valid index for the terminator. With size 512, a result of
    // 600 becomes 511, the last byte; a negative result becomes 0, which yields a reply with just
    // "id" and "ok".
    n = n < 0 ? 0 : n >= size ? size - 1 : n;
    buf[n] = '\0';
    // The comma is sent only when there are members to follow, since a trailing comma would make
    // the JSON invalid.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, n && buf[0] ? "," : "", buf);
}

}  // namespace

// Combines two snapshots, the channel registers and the ordering-table statistics, in one fixed
// 4096-byte reply.
void handle_dma_state(int id, const char *)
{
    DmaDebugState d{};
    dma_debug_get_state(&d);
    GpuOtStats o{};
    dma_debug_get_gpu_ot_stats(&o);
    DbgText t(4096);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"dpcr\":" DBG_HEX ",\"dicr\":" DBG_HEX ",\"channels\":[", id, d.dpcr, d.dicr);
    // The loop stops adding channels once 3904 bytes are used, which keeps 192 bytes back from the
    // 4096 for the text that follows.
    for (int c = 0; c < 7 && t.size() < 3904; ++c) {
        const DmaDebugChannel &ch = d.ch[c];
        t.add("%s{\"ch\":%d,\"madr\":" DBG_HEX ",\"bcr\":" DBG_HEX ",\"chcr\":" DBG_HEX
              ",\"active\":%u,\"remaining_words\":%u,\"cycles_accum\":%u}",
              c ? "," : "", c, ch.madr, ch.bcr, ch.chcr, ch.active, ch.remaining_words, ch.cycles_accum);
    }
    t.add("],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,\"nodes_last\":%u,"
          "\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,\"cycles_max\":%llu,\"active\":%u},"
          "\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%u,\"initiator_pc\":" DBG_HEX
          "},\"gpu_ot_cancels\":[",
          (unsigned long long)o.starts, (unsigned long long)o.starts_dropped, (unsigned long long)o.completes,
          (unsigned long long)o.cancels, o.nodes_last, o.nodes_max, o.words_last, o.words_max,
          (unsigned long long)o.cycles_last, (unsigned long long)o.cycles_max, o.active,
          (unsigned long long)o.reads_total, (unsigned long long)o.reads_in_walk, o.cancel_ring_count,
          o.initiator_pc);
    // The count keeps growing past the ring's eight slots, so it is capped to find how many
    // records exist. Once the ring has wrapped, the oldest record sits at count % 8: after 11
    // cancels n is 8 and first is 3, and the loop visits slots 3 to 7 and then 0 to 2, oldest to
    // newest.
    const uint32_t n = o.cancel_ring_count < 8 ? o.cancel_ring_count : 8;
    const uint32_t first = o.cancel_ring_count > 8 ? o.cancel_ring_count % 8 : 0;
    for (uint32_t i = 0; i < n && t.size() < 3904; ++i) {
        const GpuOtCancelRecord &c = o.cancel_ring[(first + i) % 8];
        t.add("%s{\"pc\":" DBG_HEX ",\"chcr\":" DBG_HEX ",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
              i ? "," : "", c.pc, c.chcr, c.nodes, c.words, c.cycles, c.polls);
    }
    t.fin("]}");
    t.send();
}

// Sends the newest "count" DMA trace entries in ascending sequence order, reading the ring in
// place through a borrowed pointer.
void handle_dma_trace_dump(int id, const char *line)
{
    const int count = dbg_arg_int_clamped(line, "count", 256, 1, (int)DMA_TRACE_ENTRIES);
    const DmaTraceEntry *ring = nullptr;
    const uint64_t total = dma_debug_get_trace(&ring);
    // Lowest sequence number the ring can still hold; anything earlier has had its slot reused.
    const uint64_t oldest = total >= DMA_TRACE_ENTRIES ? total - DMA_TRACE_ENTRIES : 0;
    // Comparing before subtracting keeps the unsigned difference from wrapping. With count 256, a
    // total of 100 starts at 0 and a total of 1000 starts at 744.
    uint64_t start = (uint64_t)count >= total ? 0 : total - count;
    start = start > oldest ? start : oldest;
    // Count is at least 1, so this cannot go below 256. The buffer is 512 bytes larger than the
    // budget, which leaves room for one more entry and the closing text after the last size check
    // passes.
    const size_t budget = (size_t)count * 512 - 256;
    DbgText t((size_t)count * 512 + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)oldest);
    int emitted = 0;
    for (uint64_t seq = start; ring && seq < total && t.size() < budget; ++seq) {
        const DmaTraceEntry &e = ring[seq % DMA_TRACE_ENTRIES];
        // A slot whose stored number differs holds some other event, so it is skipped instead of
        // being reported under the wrong sequence number.
        if (e.seq != seq)
            continue;
        // The separator depends on entries already emitted, not on the loop position, because
        // skipped slots would otherwise leave a leading comma.
        if (!t.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%d,\"words\":%u,\"madr\":" DBG_HEX ",\"bcr\":" DBG_HEX
                   ",\"chcr\":" DBG_HEX ",\"dpcr\":" DBG_HEX ",\"dicr_before\":" DBG_HEX ",\"dicr_after\":" DBG_HEX
                   ",\"i_stat_before\":" DBG_HEX ",\"i_stat_after\":" DBG_HEX ",\"func\":" DBG_HEX ",\"pc\":" DBG_HEX "}",
                   emitted ? "," : "", (unsigned long long)e.seq, e.frame, dma_kind_name(e.kind), (int)e.channel,
                   e.words, e.madr, e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.i_stat_before,
                   e.i_stat_after, e.func, e.pc))
            break;
        ++emitted;
    }
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

void handle_dma_trace_clear(int id, const char *)
{
    dma_debug_clear_trace();
    dbg_reply_ok(id);
}

void handle_dma_hold_stats(int id, const char *)
{
    GpuHoldStats h{};
    // Only the totals are wanted here, so no ring pointer is requested; handle_dma_hold_ring asks
    // for both.
    dma_debug_get_gpu_hold(&h, nullptr);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,"
                          "\"words\":%llu,\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu}",
                          id, (unsigned long long)s_frame_count, (unsigned long long)h.count,
                          (unsigned long long)h.held_cycles, (unsigned long long)h.host_us, (unsigned long long)h.words,
                          (unsigned long long)h.steps, (unsigned long long)h.exc_count,
                          (unsigned long long)h.exc_held_cycles, (unsigned long long)h.exc_host_us);
}

// Lists recent GPU holds, optionally limited to a frame range. The range filters the newest
// "count" records and does not search further back, so finding older frames takes a larger count
// as well.
void handle_dma_hold_ring(int id, const char *line)
{
    const int count = dbg_arg_int_clamped(line, "count", 256, 1, (int)DMA_GPU_HOLD_ENTRIES);
    const FrameBounds frames{json_get_int(line, "frame_lo", -1), json_get_int(line, "frame_hi", -1)};
    GpuHoldStats h{};
    const GpuHoldRecord *ring = nullptr;
    dma_debug_get_gpu_hold(&h, &ring);
    const uint64_t total = h.count;
    // Number of records to visit, bounded by the request, by what was recorded and by the ring's
    // capacity. With count 256 and 40 holds so far, m is 40 and the walk starts at sequence 0;
    // being no larger than total, it keeps total - m from wrapping. Without a ring it is 0, so the
    // loop never touches the null pointer.
    const uint64_t m = ring ? dbg_min(dbg_min((uint64_t)count, total), DMA_GPU_HOLD_ENTRIES) : 0;
    DbgText t((size_t)m * 260 + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    int emitted = 0;
    for (uint64_t seq = total - m; seq < total && t.size() < m * 260; ++seq) {
        const GpuHoldRecord &r = ring[seq % DMA_GPU_HOLD_ENTRIES];
        if (!frames.holds(r.frame))
            continue;
        if (!t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,\"host_us\":%u,"
                   "\"kick_pc\":" DBG_HEX ",\"madr\":" DBG_HEX ",\"in_exc\":%u,\"still_active\":%u}",
                   emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame, r.held_cycles,
                   r.words, r.steps, r.host_us, r.kick_pc, r.madr, r.in_exc, r.still_active))
            break;
        ++emitted;
    }
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

void handle_mdec_state(int id, const char *)
{
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":" DBG_HEX ",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
        "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
        "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":" DBG_HEX ",\"decode_macroblocks\":%u,"
        "\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,"
        "\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,\"trace_total\":%llu}",
        id, m.command, m.expected_halfwords, m.input_count, m.output_size, m.output_pos, m.output_depth,
        m.output_signed, m.output_bit15, m.busy, m.input_full, m.enable_dma_in, m.enable_dma_out, m.last_status,
        m.decode_macroblocks, m.decode_blocks, m.decode_stop_reason, m.decode_input_pos, m.decode_input_end,
        m.dma_in_words, m.dma_out_words, m.dma_read_underflows, (unsigned long long)mdec_debug_get_event_total());
}

// Returns decoder events from the half-open range seq_lo to seq_hi. Unlike the DMA trace, the
// events are copied out of the ring before formatting, and "count" caps that copy.
void handle_mdec_trace(int id, const char *line)
{
    const int count = dbg_arg_int_clamped(line, "count", 256, 1, (int)MDEC_TRACE_ENTRIES);
    const uint64_t total = mdec_debug_get_event_total();
    const uint64_t oldest = total >= MDEC_TRACE_ENTRIES ? total - MDEC_TRACE_ENTRIES : 0;
    // Without explicit bounds the window is the newest 256 events: a total of 1000 gives 744 up to
    // but not including 1000.
    uint64_t lo = total >= 256 ? total - 256 : 0, hi = total;
    char text[32];
    // The bounds are fetched as text because sequence numbers are 64-bit. Base 0 lets strtoull
    // take decimal or 0x-prefixed hex, so "0x300" means 768; a missing or empty value keeps the
    // default.
    if (json_get_str(line, "seq_lo", text, sizeof text) && text[0])
        lo = std::strtoull(text, nullptr, 0);
    if (json_get_str(line, "seq_hi", text, sizeof text) && text[0])
        hi = std::strtoull(text, nullptr, 0);
    // Pulls the requested window inside what the ring still holds. The reply echoes these adjusted
    // bounds, so a caller can see when its range was cut.
    lo = lo > oldest ? lo : oldest;
    hi = hi < total ? hi : total;
    std::vector<MdecTraceRecord> events;
    try {
        events.resize((size_t)count);
    } catch (...) {
        return dbg_reply_error(id, "oom");
    }
    // An empty or reversed window, such as one lying wholly past the newest event, skips the copy
    // and produces an empty list.
    const uint32_t copied = lo < hi ? mdec_debug_copy_events(lo, hi, events.data(), (uint32_t)count) : 0;
    DbgText t((size_t)copied * 384 + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
          (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)lo, (unsigned long long)hi);
    for (uint32_t i = 0; i < copied && t.size() < (size_t)copied * 384 - 128; ++i) {
        MdecEvent e;
        // The size check beside MdecEvent guarantees that this copy fills the struct exactly and
        // reads no further than the record's data.
        std::memcpy(&e, events[i].data, sizeof e);
        t.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":%u,\"command\":" DBG_HEX ",\"input_count\":%u,"
              "\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,\"macroblocks\":%u,\"blocks\":%u,"
              "\"stop_reason\":%u,\"underruns\":%u}",
              i ? "," : "", (unsigned long long)events[i].seq, e.frame, mdec_kind_name(e.kind), e.value, e.command,
              e.input_count, e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks, e.blocks,
              e.stop_reason, e.underruns);
    }
    t.fin("],\"emitted\":%u}", copied);
    t.send();
}

void handle_mdec_trace_clear(int id, const char *)
{
    mdec_debug_clear();
    dbg_reply_ok(id);
}

// Gathers what is needed to judge FMV skipping in one reply: the configured skip settings, MDEC
// progress, CD and XA activity, and the current pad buttons.
void handle_fmv_state(int id, const char *)
{
    uint32_t auto_skip = 0, total_table = 0, movie = 0, no_xa_hold = 0;
    const char *path = nullptr;
    debug_get_fmv_config(&auto_skip, &total_table, &movie, &no_xa_hold, &path);
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    char esc[1024];
    // A path may contain backslashes or quotes, which would break the JSON string if sent raw. A
    // null path is replaced first, so the escaper always gets a real string.
    json_escape_string(esc, sizeof esc, path ? path : "(null)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%u,\"fmv_skip_no_xa_hold\":%u,"
                          "\"fmv_skip_total_table\":" DBG_HEX ",\"fmv_skip_movie_id\":" DBG_HEX
                          ",\"mdec_decode_count\":%u,\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,"
                          "\"xa_stream_active\":%d,\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,"
                          "\"pad1\":\"0x%04X\"}",
                          id, esc, auto_skip, no_xa_hold, total_table, movie, mdec_get_decode_count(),
                          m.decode_macroblocks, m.dma_out_words, cdrom_xa_stream_active(),
                          (unsigned long long)cdrom_get_dataready_fires(), (unsigned long long)g_cdrom_deliver_count,
                          (unsigned)sio_get_pad_buttons());
}

// Reads and optionally changes three independent switches. An absent option arrives as -1 and,
// like any value other than 0 or 1, leaves its switch alone, so a request without options is a
// pure query.
void handle_vsync_query_hle(int id, const char *line)
{
    const int enable = json_get_int(line, "enable", -1);
    const int horizon = json_get_int(line, "horizon", -1);
    const int extra = json_get_int(line, "extra", -1);
    if (enable == 0 || enable == 1)
        psx_vsync_query_hle_set_enabled(enable);
    if (horizon == 0 || horizon == 1)
        psx_vsync_query_hle_set_horizon_enabled(horizon);
    if (extra == 0 || extra == 1)
        psx_vsync_query_hle_set_extra_horizon_enabled(extra);
    char buf[512];
    buf[0] = '\0';
    // The statistics are written after the setters have run, so the reply describes the state that
    // the request left behind.
    members_reply(id, buf, sizeof buf, psx_vsync_query_hle_stats_json(buf, sizeof buf));
}

// Works like handle_vsync_query_hle with a single switch: 0 or 1 sets it, anything else only reads
// the statistics.
void handle_data_shards(int id, const char *line)
{
    const int enable = json_get_int(line, "enable", -1);
    if (enable == 0 || enable == 1)
        ds_set_enabled(enable);
    char buf[1024];
    buf[0] = '\0';
    members_reply(id, buf, sizeof buf, ds_stats_json(buf, sizeof buf));
}

void handle_resident_status(int id, const char *)
{
    std::vector<char> buf;
    bool fitted = false;
    // The needed size is not known beforehand, so the writer is retried with a buffer four times
    // larger until it reports success. The sizes run from 4096 bytes to 4 MiB, six attempts at
    // most. A failed allocation ends the loop early and is answered with the same error as a
    // document that never fitted.
    for (uint32_t size = 4096; size <= (4u << 20) && !fitted; size *= 4) {
        try {
            buf.assign(size, '\0');
        } catch (...) {
            break;
        }
        fitted = psx_resident_status_json(buf.data(), size) != 0;
    }
    if (!fitted)
        return dbg_reply_error(id, "resident status too large");
    DbgText t(std::strlen(buf.data()) + 64);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    // The text is inserted unquoted as the value of "packs", so the writer has to produce a
    // complete JSON value.
    t.fin("{\"id\":%d,\"ok\":true,\"packs\":%s}", id, buf.data());
    t.send();
}

// Returns resident pack events for a frame range, using the same growing-buffer retry as
// handle_resident_status but from 64 KiB to 16 MiB, five attempts at most.
void handle_resident_events(int id, const char *line)
{
    int frame_lo = json_get_int(line, "frame_lo", 0);
    frame_lo = frame_lo < 0 ? 0 : frame_lo;
    const int frame_hi = json_get_int(line, "frame_hi", -1);
    const int count = json_get_int(line, "count", 4096);
    // Rejected here because the value is later cast to unsigned, where -1 would turn into a
    // request for 4294967295 events.
    if (count <= 0)
        return dbg_reply_error(id, "count must be positive");
    std::vector<char> buf;
    bool fitted = false;
    for (uint32_t size = 65536; size <= (16u << 20) && !fitted; size *= 4) {
        try {
            buf.assign(size, '\0');
        } catch (...) {
            break;
        }
        fitted = psx_resident_events_json(buf.data(), size, (uint64_t)frame_lo,
                                          frame_hi < 0 ? UINT64_MAX : (uint64_t)frame_hi, (uint32_t)count) != 0;
    }
    if (!fitted)
        return dbg_reply_error(id, "resident events too large");
    // Merges the writer's object into the reply by dropping its opening brace and keeping its
    // closing one, which is why the format below has no final brace. An object {"events":[]}
    // becomes {"id":5,"ok":true,"events":[]}; an empty {} leaves just "}", and the comma is then
    // omitted.
    const char *body = buf.data()[0] == '{' ? buf.data() + 1 : buf.data();
    DbgText t(std::strlen(body) + 64);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    t.fin("{\"id\":%d,\"ok\":true%s%s", id, body[0] && body[0] != '}' ? "," : "", body);
    t.send();
}

// Reports recorded launch scopes. Entries refer to their enclosing scope through parent_id, and
// nested durations overlap, as the reply itself states, so adding them all up would count the same
// time more than once.
void handle_host_launch_timings(int id, const char *line)
{
    const int count = dbg_arg_int_clamped(line, "count", 256, 1, (int)KorvantelV4::HOST_LAUNCH_TIMING_SLOTS);
    std::vector<KorvantelV4::HostLaunchTimingEntry> e((size_t)count);
    uint64_t total = 0, overwritten = 0;
    const size_t n = host_launch_timing_snapshot(e.data(), (size_t)count, &total, &overwritten);
    DbgText t(n * 1536 + 512);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":%zu,"
          "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
          id, KorvantelV4::HOST_LAUNCH_TIMING_SLOTS, (unsigned long long)total, (unsigned long long)overwritten);
    for (size_t i = 0; i < n; ++i) {
        char pkg[65], feat[65], pkg_e[385], feat_e[385];
        std::memcpy(pkg, e[i].package, 64);
        pkg[64] = '\0';
        std::memcpy(feat, e[i].feature, 64);
        feat[64] = '\0';
        json_escape_string(pkg_e, sizeof pkg_e, pkg);
        json_escape_string(feat_e, sizeof feat_e, feat);
        t.add("%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,\"duration_us\":%llu,"
              "\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%u}",
              i ? "," : "", (unsigned long long)e[i].seq, (unsigned long long)e[i].scope_id,
              (unsigned long long)e[i].parent_id, host_launch_timing_stage_name(e[i].stage),
              (unsigned long long)e[i].start_us, (unsigned long long)e[i].duration_us, e[i].ok, pkg_e, feat_e,
              e[i].labels_truncated);
    }
    t.fin("]}");
    t.send();
}

// Lists the mod counters from three parallel arrays, where one index gives a counter's name, its
// value and the frame it was last stamped.
void handle_mod_counters(int id, const char *)
{
    uint64_t names[128] = {}, values[128] = {}, stamps[128] = {}, overflow = 0;
    int n = psx_mod_counters_snapshot(names, values, stamps, 128, &overflow);
    // Keeps the result within the 128 slots of the arrays, whatever the snapshot call returns.
    n = n < 0 ? 0 : n > 128 ? 128 : n;
    DbgText t((size_t)n * 160 + 256);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"counters\":[", id, (unsigned long long)s_frame_count);
    bool first = true;
    for (int i = 0; i < n; ++i) {
        // The name without quotes, backslashes and control bytes, at most 94
        // characters.
        char name[95];
        size_t k = 0;
        // Names travel as pointers stored in 64-bit integers and are read only now, so the strings
        // must still exist after the snapshot call returns. A null pointer gives an empty name.
        const char *p = reinterpret_cast<const char *>((uintptr_t)names[i]);
        for (; p && *p && k < 94; ++p)
            if (*p != '"' && *p != '\\' && (unsigned char)*p >= 0x20)
                name[k++] = *p;
        name[k] = '\0';
        if (!t.add("%s{\"name\":\"%s\",\"count\":%llu,\"last_frame\":%llu}", first ? "" : ",", name,
                   (unsigned long long)values[i], (unsigned long long)stamps[i]))
            break;
        first = false;
    }
    t.fin("],\"overflow\":%llu}", (unsigned long long)overflow);
    t.send();
}
