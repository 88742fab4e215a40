// Debug commands over the CD-ROM controller and the disc-loading path: the
// register snapshot, the trace, command and sector histories, the last
// delivered sector, the sector timing records and statistics, read bursts
// and the instant-read budget, the CD-ROM DMA history and read log, the warm
// read route, turbo loading, load transitions, re-insertion and the
// multi-disc roster.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/debug_cmd_handlers.h"
#include "diag/debug_cmd_util.h"
#include "diag/debug_server.h"
#include "disc/cdrom.h"
#include "host/fast_forward.h"
#include "host/frame_diag.h"
#include "machine/dma.h"
#include "runtime/fntrace.h"

namespace {

// The frame window of a request: each bound only when 0 or more.
struct FrameWindow {
    int lo, hi;
    // -1 stands for an absent bound, so a negative bound cannot be asked for; it leaves that side
    // open.
    FrameWindow(const char *line, const char *lo_key, const char *hi_key)
        : lo(json_get_int(line, lo_key, -1)), hi(json_get_int(line, hi_key, -1))
    {
    }
    // Both ends are inclusive: with lo 100 and no hi, 100 passes and 99 does not. The value is 64
    // bits wide so that an unsigned frame number above the int range is not taken for a negative
    // one. A lo above hi lets nothing through.
    bool holds(int64_t v) const { return (lo < 0 || v >= lo) && (hi < 0 || v <= hi); }
};

// Case matters in these tags: 'S' is a delivered sector and 's' a skipped one, and the pairs A/a,
// D/d and F/f differ likewise. An unlisted tag still gives a valid string.
const char *trace_kind_name(uint8_t k)
{
    switch (k) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
    }
}

// Lower-case hex pairs of n bytes into out (which holds 2n + 1).
void hex_bytes(char *out, const uint8_t *b, size_t n)
{
    static const char d[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        // The high half goes first, so 0x3F becomes "3f". With n at 0 only the terminator is
        // written, which gives an empty string.
        out[2 * i] = d[b[i] >> 4];
        out[2 * i + 1] = d[b[i] & 15];
    }
    out[2 * n] = '\0';
}

// The members a neighbour wrote after "id" and "ok", then an empty line.
void members_line(int id, const char *members, int n)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}\n", id, n > 0 && members[0] ? "," : "", n > 0 ? members : "");
}

}  // namespace

void handle_cdrom_state(int id, const char *)
{
    CdromDebugSnapshot s{};
    cdrom_debug_snapshot(&s);
    // Several members carry another name than their field: "sector_available" is slot_unread,
    // "int1_pending_now" is pending_dataready and "response_read" and "response_count" are a pair
    // of positions. DBG_HEX is a literal joined into the format and uses up one argument like any
    // other conversion.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
        "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,\"response_read\":%d,"
        "\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,"
        "\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%llu,"
        "\"read_hold_events\":%llu,\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,"
        "\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,"
        "\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\","
        "\"active\":%d,\"delay\":%d,\"phase\":%d},\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,"
        "\"mode\":\"0x%02X\",\"have_raw\":%u},\"i_stat\":" DBG_HEX "}",
        id, (unsigned long long)s.trace_seq, s.disc_present, s.index_reg, s.stat_reg, s.request_reg, s.irq_enable,
        s.irq_flag, s.mode_reg, s.param_count, s.response_read, s.response_count, s.slot_unread, s.read_pos, s.size,
        s.reading, s.read_min, s.read_sec, s.read_sect, s.read_cmd, s.read_delay,
        (unsigned long long)s.read_hold_cycles, (unsigned long long)s.read_hold_events,
        (unsigned long long)s.int1_pended, (unsigned long long)s.int1_lost, s.pending_dataready,
        (unsigned long long)s.accel_consumer_waits, (unsigned long long)s.accel_consumer_wait_cycles,
        (unsigned long long)s.ring_starved, (unsigned long long)s.ring_dropped, s.filter_file, s.filter_channel,
        s.cd_muted, s.seek_min, s.seek_sec, s.seek_sect, s.pending_cmd, s.pending_active, s.pending_in,
        s.pending_phase, s.last_sector_lba, s.last_sector_size, s.last_sector_frame, s.last_sector_mode,
        s.last_sector_have_raw, s.istat);
}

void handle_cdrom_timing(int id, const char *line)
{
    // The reset comes before the statistics are fetched, so the reply to a reset already shows the
    // cleared state.
    if (json_get_int(line, "reset", 0) == 1)
        cdrom_timing_reset();
    char buf[2048];
    // An empty string to start with means that members_line finds no members if the call writes
    // nothing.
    buf[0] = '\0';
    int n = cdrom_timing_stats_json(buf, sizeof buf);
    // The returned length may be the length wanted rather than the length stored, as with
    // snprintf, so it is held to the buffer: 3000 becomes 2047.
    n = n >= (int)sizeof buf ? (int)sizeof buf - 1 : n;
    members_line(id, buf, n);
}

void handle_cdrom_timing_dump(int id, const char *line)
{
    const int tail = dbg_arg_int_clamped(line, "tail", 1024, 1, 4096);
    const FrameWindow lba(line, "lba_lo", "lba_hi");
    // The total is read once, and both the header and the loop use it, so records added later do
    // not stretch the reply.
    const uint64_t total = cdrom_timing_total();
    // The reply goes out in pieces: this opens the object and the array, each record follows on
    // its own, and the closing line ends them. An early return in between would leave the JSON
    // open.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    int emitted = 0;
    // With a total of 5000 and a tail of 1024 the loop covers 3976 to 4999; with a total of 10 it
    // starts at 0. The comparison is needed because the unsigned subtraction would wrap.
    for (uint64_t seq = total > (uint64_t)tail ? total - tail : 0; seq < total; ++seq) {
        CdromTimingRecord r{};
        // A record that can no longer be fetched is passed over. The tail limits how many records
        // are looked at, not how many match, so a narrow LBA window can give fewer entries or
        // none.
        if (!cdrom_timing_record(seq, &r) || !lba.holds(r.lba))
            continue;
        const uint8_t f = r.flags;
        debug_server_send_fmt("%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
                              "\"intc\":%llu,\"data\":%d,\"dma\":%d,\"pended\":%d,\"lost\":%d,\"irq_armed\":%d,"
                              "\"intc_seen\":%d}",
                              emitted ? "," : "", (unsigned long long)r.seq, r.lba, r.frame, (unsigned long long)r.due,
                              (unsigned long long)r.delivered, (unsigned long long)r.armed,
                              (unsigned long long)r.exposed, (f & CDROM_TIMING_DATA) ? 1 : 0,
                              (f & CDROM_TIMING_DMA) ? 1 : 0, (f & CDROM_TIMING_PENDED) ? 1 : 0,
                              (f & CDROM_TIMING_LOST) ? 1 : 0, (f & CDROM_TIMING_ARMED) ? 1 : 0,
                              (f & CDROM_TIMING_EXPOSED) ? 1 : 0);
        // Counting written records, not loop rounds, puts the comma right even when the first ones
        // were skipped.
        ++emitted;
    }
    debug_server_send_line("]}");
}

void handle_cdrom_bursts(int id, const char *line)
{
    // The clamp to the ring size is also what keeps the call below within the local array.
    const int count = dbg_arg_int_clamped(line, "count", 32, 1, CDROM_BURST_RING);
    CdromBurst b[CDROM_BURST_RING];
    const int n = cdrom_get_bursts(b, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          cdrom_get_burst_total(), cdrom_get_instant_rate());
    // The frame count includes both ends: a burst from frame 100 to 104 lasts 5. The first operand
    // is widened before the subtraction so that it is not done in 32-bit unsigned arithmetic.
    for (int i = 0; i < n; ++i)
        debug_server_send_fmt("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%lld,\"ms\":%llu,\"sectors\":%u,"
                              "\"rate\":%u,\"divisor\":%u}",
                              i ? "," : "", b[i].first_frame, b[i].last_frame,
                              (long long)b[i].last_frame - b[i].first_frame + 1,
                              (unsigned long long)(b[i].last_ms - b[i].first_ms), b[i].sectors, b[i].rate,
                              b[i].speed_divisor);
    debug_server_send_line("]}");
}

void handle_cdrom_instant_rate(int id, const char *line)
{
    const int n = json_get_int(line, "n", 0);
    // A missing n, 0 or a negative number leaves the budget alone and only reports it. The reply
    // reads the value back, so it shows what is in force, not what was asked for.
    if (n > 0)
        cdrom_set_instant_rate(n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", id, cdrom_get_instant_rate());
}

void handle_cd_overwrite(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
                          "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
                          id, g_cd_overwrite_count, g_cd_overwrite_first_prev, g_cd_overwrite_first_new,
                          g_cd_overwrite_first_frame, g_cd_overwrite_last_prev, g_cd_overwrite_last_new,
                          g_cd_overwrite_last_frame);
}

void handle_cd_reinsert(int id, const char *)
{
    debug_force_cd_reinsert();
    // The disc state is asked for after the re-insertion, so the reply describes the drive as the
    // call left it.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"has_disc\":%s}", id, cdrom_has_disc() ? "true" : "false");
}

void handle_disc_select(int id, const char *line)
{
    const int count = cdrom_disc_roster_count();
    if (count <= 0)
        return dbg_reply_error(id, "no multi-disc roster registered");
    const int n = json_get_int(line, "n", 0);
    // 0, also the default, only lists the roster. Another number is handed to the selection, and a
    // failed selection still answers with the full list, with "ok" false.
    const bool ok = n == 0 || cdrom_disc_select(n) != 0;
    // The last 64 bytes are kept for the closing members, hence the limit of 32704 below. Their
    // longest form, with two 11-character numbers, is 62 characters and a terminator, so
    // lengthening that text means raising the reserve.
    constexpr size_t kText = 32768;
    std::vector<char> text(kText);
    int len = std::snprintf(text.data(), kText, "{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id,
                            ok ? "true" : "false", count, cdrom_disc_selected());
    std::vector<char> esc(2048);
    // Roster numbers start at 1, as does the n that selects a disc.
    for (int i = 1; i <= count; ++i) {
        const char *p = cdrom_disc_roster_path(i);
        json_escape_string(esc.data(), esc.size(), p ? p : "");
        // With no buffer snprintf only measures. A path that would reach the reserve ends the list
        // before any of it is written, so no string is cut in half; "count" still gives the full
        // number of discs.
        const int k = std::snprintf(nullptr, 0, "%s\"%s\"", i > 1 ? "," : "", esc.data());
        if (len + k >= 32704)
            break;
        len += std::snprintf(text.data() + len, kText - (size_t)len, "%s\"%s\"", i > 1 ? "," : "", esc.data());
    }
    len = len < 32704 ? len : 32704;
    std::snprintf(text.data() + len, kText - (size_t)len, "],\"has_disc\":%s,\"sectors\":%d,\"tracks\":%d}",
                  cdrom_has_disc() ? "true" : "false", cdrom_mounted_sector_count(), cdrom_mounted_track_count());
    debug_server_send_line(text.data());
}

void handle_cd_read_log(int id, const char *line)
{
    const int tail = json_get_int(line, "tail", 256);
    const FrameWindow lba(line, "lba_lo", "lba_hi");
    const int max_entries = json_get_int(line, "max_entries", 65536);
    const uint32_t total = cd_dma_log_get_total();
    // The number examined is the smallest of the total, the ring's size and the tail. It never
    // exceeds the total, so the start of the loop cannot wrap. A negative tail counts as 0 and
    // gives an empty list.
    uint64_t count = dbg_min(total, DMA_CD_LOG_ENTRIES);
    count = dbg_min(count, tail < 0 ? 0 : (uint64_t)tail);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%llu,\"entries\":[", id, total,
                          (unsigned long long)count);
    int written = 0;
    // Entries run from old to new, so when max_entries stops the loop, the oldest matches of the
    // window are the ones kept. "count" in the header is the number examined, which can be higher
    // than the number written.
    for (uint64_t i = total - count; i < total && written < max_entries; ++i) {
        // Preset to -1 so that an entry the call does not fill in is dropped by the test below, as
        // is a transfer recorded without a sector.
        int32_t l = -1;
        uint32_t dest = 0, size = 0;
        cd_dma_log_get_entry((uint32_t)i, &l, &dest, &size);
        if (l < 0 || !lba.holds(l))
            continue;
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":" DBG_HEX ",\"size\":%u}", written ? "," : "", l, dest, size);
        ++written;
    }
    debug_server_send_line("]}");
}

void handle_cdrom_trace_dump(int id, const char *line)
{
    const int count = dbg_arg_int_clamped(line, "count", 256, 1, CDROM_TRACE_RING);
    const FrameWindow frames(line, "frame_lo", "frame_hi");
    const CdromTraceEntry *ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    // The lowest sequence number that can still be in the ring; older entries have been
    // overwritten.
    const uint64_t oldest = total >= (uint64_t)CDROM_TRACE_RING ? total - CDROM_TRACE_RING : 0;
    // The last count entries, but none older than the ring holds. The filter is applied
    // afterwards, so count limits the entries examined.
    uint64_t start = (uint64_t)count >= total ? 0 : total - count;
    start = start > oldest ? start : oldest;
    // The buffer's capacity less 640, the room planned for one entry, so an entry is begun only
    // while that much is free. With a count of 1 this is 256 out of 896; the clamp to at least 1
    // keeps the subtraction from wrapping.
    const size_t budget = (size_t)count * 640 - 384;
    DbgText t((size_t)count * 640 + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)oldest);
    int emitted = 0;
    for (uint64_t seq = start; ring && seq < total && t.size() < budget; ++seq) {
        const CdromTraceEntry &e = ring[seq % CDROM_TRACE_RING];
        // A slot is found by sequence number modulo the ring size, so its own number has to be
        // compared: a slot that holds some other entry must not be reported under this one.
        if (e.seq != seq || !frames.holds(e.frame))
            continue;
        if (!t.add("%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":" DBG_HEX ",\"val\":" DBG_HEX ",\"w\":%u,\"func\":" DBG_HEX
                   ",\"pc\":" DBG_HEX ",\"frame\":%u,\"i_stat\":" DBG_HEX ",\"index\":%u,\"stat\":%u,\"request\":%u,"
                   "\"irq_enable\":%u,\"irq_flag\":%u,\"mode\":\"0x%02X\",\"param\":%u,\"resp_read\":%u,"
                   "\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,\"sector_size\":%d,"
                   "\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,"
                   "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                   emitted ? "," : "", (unsigned long long)e.seq, trace_kind_name(e.kind), e.address, e.value,
                   e.width, e.func, e.store_pc, e.frame, e.istat, e.index_reg, e.stat_reg, e.request_reg,
                   e.irq_enable, e.irq_flag, e.mode_reg, e.param_count, e.response_read, e.response_count,
                   e.slot_unread, e.read_pos, e.size, e.pending_cmd, e.pending_active, e.pending_in, e.reading,
                   e.read_cmd, e.read_delay))
            break;
        ++emitted;
    }
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

void handle_cdrom_trace_clear(int id, const char *)
{
    cdrom_debug_clear_trace();
    dbg_reply_ok(id);
}

namespace {

// "0x%02X" strings of the first n bytes (at most 16).
void add_byte_list(DbgText &t, const uint8_t *b, unsigned n)
{
    // The arrays passed here are read up to 16 bytes at most, whatever count was recorded.
    // "param_count" is printed as recorded, so it can exceed the length of the list.
    n = n < 16 ? n : 16;
    t.add("[");
    for (unsigned i = 0; i < n; ++i)
        t.add("%s\"0x%02X\"", i ? "," : "", b[i]);
    t.add("]");
}

}  // namespace

void handle_cdrom_command_history(int id, const char *line)
{
    const int count = dbg_arg_int_clamped(line, "count", 128, 1, CDROM_CMD_HISTORY_RING);
    const FrameWindow frames(line, "frame_lo", "frame_hi");
    const CdromCommandRecord *ring = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(&ring);
    const uint64_t oldest = total >= (uint64_t)CDROM_CMD_HISTORY_RING ? total - CDROM_CMD_HISTORY_RING : 0;
    // Capacity less 800, the room planned for one command with both its byte lists.
    const size_t budget = (size_t)count * 800 - 544;
    DbgText t((size_t)count * 800 + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)oldest);
    int emitted = 0;
    // The test compares first and then decrements, so the body sees total - 1 down to oldest: a
    // total of 3 gives 2, 1, 0, and a total of 0 gives no round. Entries come newest first, and
    // count limits the matches, so a frame window is searched for through the whole ring.
    for (uint64_t seq = total; ring && seq-- > oldest && emitted < count && t.size() < budget;) {
        const CdromCommandRecord &r = ring[seq % CDROM_CMD_HISTORY_RING];
        if (r.seq != seq || !frames.holds(r.frame))
            continue;
        // One entry is built by several adds, so its start is remembered in case it does not fit.
        const size_t mark = t.size();
        t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
              "\"params\":",
              emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame,
              r.kind == 'C' ? "exec" : r.kind == 'Q' ? "queued" : "unknown", r.command, r.param_count);
        add_byte_list(t, r.params, r.param_count);
        t.add(",\"stat\":%u,\"request\":%u,\"irq_enable\":%u,\"irq_flag\":%u,\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],"
              "\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\",\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,"
              "\"queued_cmd\":\"0x%02X\",\"queued\":%u,\"func\":" DBG_HEX ",\"pc\":" DBG_HEX ",\"i_stat\":" DBG_HEX
              ",\"response\":",
              r.stat_reg, r.request_reg, r.irq_enable, r.irq_flag, r.mode_reg, r.seek_min, r.seek_sec, r.seek_sect,
              r.read_min, r.read_sec, r.read_sect, r.read_cmd, r.reading, r.pending_cmd, r.pending_active,
              r.queued_cmd, r.queued_valid, r.func, r.store_pc, r.istat);
        add_byte_list(t, r.response, r.response_count);
        if (!t.add("}")) {
            // Cutting back to the mark removes the parts already added, comma included, so the
            // array closes after the last complete entry.
            t.truncate(mark);
            break;
        }
        ++emitted;
    }
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

void handle_cdrom_command_history_clear(int id, const char *)
{
    cdrom_debug_clear_command_history();
    dbg_reply_ok(id);
}

void handle_cdrom_sector_history(int id, const char *line)
{
    const int count = dbg_arg_int_clamped(line, "count", 64, 1, CDROM_SECTOR_HISTORY_RING);
    char lba_text[32];
    const bool by_lba = json_get_str(line, "lba", lba_text, sizeof lba_text) && lba_text[0];
    // The text is read as hexadecimal with or without 0x: "1A" gives 26 and "150" gives 336. The
    // "lba" in the reply is decimal, so a number taken from there has to be converted before it is
    // used as a filter.
    const int32_t want = by_lba ? (int32_t)std::strtol(lba_text, nullptr, 16) : 0;
    const CdromSectorRecord *ring = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(&ring);
    const uint64_t oldest = total >= (uint64_t)CDROM_SECTOR_HISTORY_RING ? total - CDROM_SECTOR_HISTORY_RING : 0;
    const size_t budget = (size_t)count * 760 - 504;
    DbgText t((size_t)count * 760 + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)oldest);
    int emitted = 0;
    for (uint64_t seq = total; ring && seq-- > oldest && emitted < count && t.size() < budget;) {
        const CdromSectorRecord &r = ring[seq % CDROM_SECTOR_HISTORY_RING];
        // Without an LBA filter the wanted value is 0 but is not looked at, so sector 0 can still
        // be asked for explicitly.
        if (r.seq != seq || (by_lba && r.lba != want))
            continue;
        char hex[2 * sizeof r.bytes + 1];
        // The recorded length is held to the size of the stored bytes, for which the hex buffer
        // has exactly two digits each and a terminator. "bytes_len" shows the recorded length
        // itself.
        hex_bytes(hex, r.bytes, r.kept < sizeof r.bytes ? r.kept : sizeof r.bytes);
        if (!t.add("%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                   "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":%u,\"xa_coding\":\"0x%02X\","
                   "\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,\"bytes_len\":%u,\"hex\":\"%s\"}",
                   emitted ? "," : "", (unsigned long long)r.seq, r.lba, r.size, r.frame, r.mode_reg, r.raw_ok,
                   r.header_mode, r.xa_file, r.xa_channel, r.xa_submode, r.xa_coding, r.delivered, r.consumed_audio,
                   r.withheld, r.kept, hex))
            break;
        ++emitted;
    }
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

void handle_cdrom_sector_history_clear(int id, const char *)
{
    cdrom_debug_clear_sector_history();
    dbg_reply_ok(id);
}

void handle_cdrom_sector_dump(int id, const char *line)
{
    int offset = json_get_int(line, "offset", 0);
    offset = offset < 0 ? 0 : offset;
    // The clamp, the byte array and the hex buffer share the limit of 2340: the hex text needs at
    // most 4680 digits and a terminator.
    const int len = dbg_arg_int_clamped(line, "len", 128, 1, 2340);
    uint8_t bytes[2340];
    CdromLastSectorInfo info{};
    uint32_t got = cdrom_debug_copy_last_sector((uint32_t)offset, (uint32_t)len, bytes, &info);
    // The returned count is held to the length asked for before it drives the hex conversion,
    // which does not check its output buffer.
    got = got > (uint32_t)len ? (uint32_t)len : got;
    char hex[2 * sizeof bytes + 1];
    hex_bytes(hex, bytes, got);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"current\":{\"available\":%u,\"read_pos\":%d,\"size\":%d},"
                          "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
                          "\"offset\":%d,\"len\":%u,\"hex\":\"%s\"}",
                          id, info.slot_unread, info.read_pos, info.size, info.last_sector_lba, info.last_sector_size,
                          info.last_sector_frame, info.last_sector_mode, info.last_sector_have_raw, offset, got, hex);
}

void handle_dma_cdrom_history(int id, const char *line)
{
    const int count = dbg_arg_int_clamped(line, "count", 256, 1, DMA_CDROM_HISTORY_ENTRIES);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const FrameWindow frames(line, "frame_lo", "frame_hi");
    const CdromDmaHistoryEntry *ring = nullptr;
    const uint64_t total = dma_debug_get_cdrom_history(&ring);
    const uint64_t oldest = total >= DMA_CDROM_HISTORY_ENTRIES ? total - DMA_CDROM_HISTORY_ENTRIES : 0;
    uint64_t start = oldest;
    // Without "newest" the listing begins at the oldest entry kept. With it the start moves to the
    // last count entries, but they are still written in ascending order, so the newest comes last.
    if (newest) {
        start = (uint64_t)count >= total ? 0 : total - count;
        start = start > oldest ? start : oldest;
    }
    const size_t cap = (size_t)count * 1152 + 256;
    // Capacity less 1152, the room planned for one transfer. With a count of 1 the loop goes on
    // below 256 of 1408 bytes.
    const size_t budget = (size_t)count * 1152 - 896;
    std::vector<char> buf;
    try {
        buf.resize(cap);
    } catch (...) {
        return dbg_reply_error(id, "oom");
    }
    size_t pos = (size_t)std::snprintf(buf.data(), cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[",
                                       id, (unsigned long long)total, (unsigned long long)oldest);
    int emitted = 0;
    for (uint64_t seq = start; ring && seq < total && emitted < count && pos < budget; ++seq) {
        const CdromDmaHistoryEntry &r = ring[seq % DMA_CDROM_HISTORY_ENTRIES];
        if (r.seq != seq || !frames.holds(r.frame_start))
            continue;
        // Each of the two word arrays holds 16 words, so a longer transfer shows its first 16 and
        // its last 16, and a shorter one shows the same words in both.
        const unsigned words = r.moved_words < 16 ? r.moved_words : 16;
        pos += (size_t)std::snprintf(
            buf.data() + pos, cap - pos,
            "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":" DBG_HEX ",\"final_addr\":" DBG_HEX
            ",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":" DBG_HEX ",\"chcr\":" DBG_HEX ",\"dpcr\":" DBG_HEX
            ",\"dicr_start\":" DBG_HEX ",\"dicr_end\":" DBG_HEX ",\"i_stat_start\":" DBG_HEX ",\"i_stat_end\":" DBG_HEX
            ",\"func\":" DBG_HEX ",\"pc\":" DBG_HEX ",\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,"
            "\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":0,\"sector_available_end\":0,"
            "\"completed\":%u,\"first_words\":",
            emitted ? "," : "", (unsigned long long)r.seq, r.frame_start, r.frame_end, r.start_addr, r.final_addr,
            r.requested_words, r.moved_words, r.bcr, r.chcr, r.dpcr, r.dicr_start, r.dicr_end, r.i_stat_start,
            r.i_stat_end, r.func, r.pc, r.lba, r.sector_size, r.sector_read_pos_start, r.sector_read_pos_end, r.mode,
            r.finished);
        // snprintf returns the length it wanted, so the position can pass the end of the buffer.
        // It has to be checked before cap - pos is used again, since that unsigned difference
        // would wrap to a huge size.
        if (pos >= cap)
            break;
        append_word_array(buf.data(), cap, &pos, r.first_words, words);
        pos += (size_t)std::snprintf(buf.data() + pos, cap - pos, ",\"last_words\":");
        // The last words in transfer order: word k sits at k % 16.
        uint32_t last[16];
        // The array is a ring that the transfer wrote round. With 20 words moved, k = 0 reads slot
        // 4 (word 4), k = 11 slot 15, k = 12 slot 0 and k = 15 slot 3 (word 19). With 5 words
        // moved it reads slots 0 to 4.
        for (unsigned k = 0; k < words; ++k)
            last[k] = r.last_words[(r.moved_words - words + k) % 16];
        append_word_array(buf.data(), cap, &pos, last, words);
        pos += (size_t)std::snprintf(buf.data() + pos, cap - pos, "}");
        ++emitted;
    }
    // The closing text is at most 24 characters, so 64 bytes hold it. The position is limited to
    // leave them, because it may lie beyond the buffer after a cut-off write.
    std::snprintf(buf.data() + (pos < cap - 64 ? pos : cap - 64), 64, "],\"emitted\":%d}", emitted);
    debug_server_send_line(buf.data());
}

void handle_warm_cd_route(int id, const char *line)
{
    const int enable = json_get_int(line, "enable", -1);
    // The switch is applied before the statistics are read, so they show the new setting's state.
    // Other values, or none, only report.
    if (enable == 0 || enable == 1)
        cdrom_warm_route_set_enabled(enable);
    char buf[512];
    buf[0] = '\0';
    int n = cdrom_warm_route_stats_json(buf, sizeof buf);
    n = n >= (int)sizeof buf ? (int)sizeof buf - 1 : n;
    members_line(id, buf, n);
}

void handle_turbo_loads(int id, const char *line)
{
    const int n = json_get_int(line, "n", -1);
    // Here too a value other than 0 or 1 changes nothing, so leaving n out asks for the state.
    if (n == 0 || n == 1)
        g_turbo_loads_enabled = n;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                          "\"turbo_frames\":%llu}\n",
                          id, g_turbo_loads_enabled, cdrom_load_in_progress(), fntrace_is_game_started(),
                          (unsigned long long)g_turbo_loads_frames);
}

void handle_load_transitions(int id, const char *line)
{
    // The ring size is cast to int for the clamp, whose limits are given as ints.
    const int count = dbg_arg_int_clamped(line, "count", 128, 1, (int)LOAD_TRANSITION_RING_SIZE);
    const uint64_t total = load_transition_total();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, (unsigned long long)total);
    int emitted = 0;
    // The last count edges in ascending order, starting at 0 when fewer exist: with a total of 300
    // and a count of 128 they are 172 to 299.
    for (uint64_t seq = total > (uint64_t)count ? total - count : 0; seq < total; ++seq) {
        LoadTransitionEntry e{};
        // An edge that cannot be fetched leaves a gap in the sequence numbers but no stray comma,
        // since that follows the number of edges written.
        if (!load_transition_get(seq, &e))
            continue;
        debug_server_send_fmt("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,"
                              "\"load_run\":%u}",
                              emitted ? "," : "", (unsigned long long)seq, e.frame, e.sdl_ms, e.data_read, e.loading,
                              e.turbo, e.load_run);
        ++emitted;
    }
    debug_server_send_line("]}");
}
