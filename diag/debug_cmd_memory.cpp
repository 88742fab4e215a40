// Debug commands over guest memory, the CPU registers, byte watchpoints, the
// frame recording buffer and the four write-trace stores.
#include <cstdio>
#include <cstring>
#include <new>

#include "diag/debug_cmd_handlers.h"
#include "diag/debug_cmd_util.h"
#include "diag/debug_records.h"
#include "diag/debug_server.h"
#include "diag/debug_stores.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "runtime/psx_cpu_state.h"

// Each command handler takes a request id and an argument line, works on guest memory, the CPU
// state or the shared DebugStores, and sends a reply for that id. Short replies are formatted
// straight to the server, while lists are built in a DbgText sized from the entry count, closed
// with fin and then sent. The trace handlers read or reset stored records; a reset also returns
// the matching counters to zero, because the dumps find their records through those counters.
// Watchpoints are armed by one command and compared by debug_server_check_watchpoints, which sends
// events without an id.
extern uint64_t s_frame_count;

namespace {

DebugStores &S() { return debug_stores(); }

// Sequence number of the oldest record still held by a ring of cap slots. With total 10 and cap 4,
// records 6 to 9 remain and the result is 6; while total is below cap the result is 0.
uint64_t oldest_of(uint64_t total, uint64_t cap) { return total < cap ? 0 : total - cap; }
// The empty case is split off because 0 - 1 would wrap to the largest 64-bit value. No records and
// one record both give 0, so a reader needs total to tell them apart.
uint64_t newest_of(uint64_t total) { return total ? total - 1 : 0; }

// Half-open address window. The defaults cover the range when an option is left out; addr_lo
// 0x1000 with addr_hi 0x1004 passes 0x1000 to 0x1003. Only the bounds are masked here, and pass
// compares the record address as stored.
struct AddrFilter {
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    explicit AddrFilter(const char *line)
    {
        dbg_arg_phys(line, "addr_lo", &lo);
        dbg_arg_phys(line, "addr_hi", &hi);
    }
    bool pass(uint32_t a) const { return a >= lo && a < hi; }
};

const char *rec_kind_name(uint8_t k)
{
    // The position in this table is the stored kind number, so the order is part of the record
    // format. handle_record_reads_dump depends on it too, as it selects kind 3, mmior.
    static const char *const names[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    // A kind past the table gives "?" instead of an out-of-range read. The literal 5 has to follow
    // the table when a name is added.
    return k < 5 ? names[k] : "?";
}

// Appends a range list {"slot":i,"lo":..,"hi":..}.
void send_ranges(int id, const DebugRange *ranges, int count)
{
    // 64 bytes are reserved per range and 128 for the text around the list, so three ranges get
    // 320 bytes and an empty list still has room.
    DbgText t((size_t)count * 64 + 128);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, count);
    for (int i = 0; i < count; ++i)
        t.add("%s{\"slot\":%d,\"lo\":" DBG_HEX ",\"hi\":" DBG_HEX "}", i ? "," : "", i, ranges[i].lo, ranges[i].hi);
    t.fin("]}");
    t.send();
}

// Reads the required "lo" and "hi" of a range command (masked); replies
// the failure itself.
bool range_args(int id, const char *line, uint32_t *lo, uint32_t *hi)
{
    // lo is tested first, so a line with neither bound reports only the missing lo. As the error
    // reply goes out here, callers just return on false; a second reply would answer the same id
    // twice.
    if (!dbg_arg_phys(line, "lo", lo)) {
        dbg_reply_error(id, "missing lo");
        return false;
    }
    if (!dbg_arg_phys(line, "hi", hi)) {
        dbg_reply_error(id, "missing hi");
        return false;
    }
    return true;
}

}  // namespace

// ---- Memory and registers ------------------------------------------------------

void handle_read_ram(int id, const char *line)
{
    uint32_t addr = 0;
    if (!dbg_arg_hex(line, "addr", &addr))
        return dbg_reply_error(id, "missing addr");
    int len = json_get_int(line, "len", 1);
    // The lower limit has to come before the unsigned cast below: a negative length cast to
    // uint32_t would be huge and end up as the whole RAM size instead of 1.
    if (len < 1)
        len = 1;
    if ((uint32_t)len > g_psx_ram_size)
        len = (int)g_psx_ram_size;
    // Two hex digits per byte, plus 256 bytes for the fields around them.
    DbgText t(2 * (size_t)len + 256);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"addr\":" DBG_HEX ",\"len\":%d,\"hex\":\"", id, addr, len);
    static const char digits[] = "0123456789abcdef";
    // Digits are gathered here and appended in blocks of 4096 bytes, which avoids a formatting
    // call per byte. The extra element is for the terminator that "%s" needs.
    char chunk[2 * 4096 + 1];
    size_t n = 0;
    for (int i = 0; i < len; ++i) {
        // The mask keeps b within 0 to 255, so both digit lookups stay inside the table; 0xA7
        // gives 'a' then '7'.
        const uint32_t b = psx_read_byte(addr + (uint32_t)i) & 0xFFu;
        chunk[n++] = digits[b >> 4];
        chunk[n++] = digits[b & 15];
        // Flushes when the block is full or the last byte is done. For len 5000 that is at i 4095
        // with 8192 digits and at i 4999 with the other 1808.
        if (n == sizeof chunk - 1 || i == len - 1) {
            chunk[n] = '\0';
            t.add("%s", chunk);
            n = 0;
        }
    }
    t.fin("\"}");
    t.send();
}

void handle_write_ram(int id, const char *line)
{
    uint32_t addr = 0, val = 0;
    if (!dbg_arg_hex(line, "addr", &addr))
        return dbg_reply_error(id, "missing addr");
    if (!dbg_arg_hex(line, "val", &val))
        return dbg_reply_error(id, "missing val");
    // Only the low byte of val is stored, so 0x1234 writes 0x34.
    psx_host_write_byte(addr, val & 0xFFu);
    dbg_reply_ok(id);
}

void handle_mem_words(int id, const char *line)
{
    uint32_t addr = 0;
    if (!dbg_arg_hex(line, "addr", &addr))
        return dbg_reply_error(id, "missing addr");
    const int count = dbg_arg_int_clamped(line, "count", 16, 1, 256);
    // 32 bytes per word plus eight spare words for the head and tail; the default 16 words get 768
    // bytes.
    DbgText t(((size_t)count + 8) * 32);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"addr\":" DBG_HEX ",\"words\":[", id, addr);
    // count is in words, so the address moves by 4 each time and the default of 16 covers 64
    // bytes.
    for (int i = 0; i < count; ++i)
        t.add("%s" DBG_HEX, i ? "," : "", psx_read_word(addr + 4u * (uint32_t)i));
    t.fin("]}");
    t.send();
}

void handle_get_registers(int id, const char *)
{
    // The CPU state is reached through a global pointer that may be null, in which case there is
    // nothing to print and the command fails.
    const CPUState *c = debug_cpu_ptr;
    if (!c)
        return dbg_reply_error(id, "no cpu");
    DbgText t(4096);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id, (unsigned long long)s_frame_count);
    for (int i = 0; i < 32; ++i)
        t.add("%s" DBG_HEX, i ? "," : "", c->gpr[i]);
    t.fin("],\"hi\":" DBG_HEX ",\"lo\":" DBG_HEX ",\"cop0_sr\":" DBG_HEX ",\"cop0_cause\":" DBG_HEX
          ",\"cop0_epc\":" DBG_HEX ",\"i_stat\":" DBG_HEX ",\"i_mask\":" DBG_HEX ",\"pc\":" DBG_HEX "}",
          c->hi, c->lo, c->cop0[12], c->cop0[13], c->cop0[14], i_stat, i_mask, c->pc);
    t.send();
}

// ---- Watchpoints ------------------------------------------------------------------

void handle_watch(int id, const char *line)
{
    uint32_t addr = 0;
    if (!dbg_arg_hex(line, "addr", &addr))
        return dbg_reply_error(id, "missing addr");
    // Takes the first inactive slot. Active slots are not searched for the same address, so
    // watching an address twice uses two slots.
    for (int i = 0; i < kWatchSlots; ++i) {
        DebugWatchSlot &w = S().watch[i];
        if (w.active)
            continue;
        w.addr = addr;
        // The present byte becomes the baseline, so arming reports nothing by itself and only a
        // later difference counts as a change.
        w.last = dbg_peek_byte(addr);
        w.active = 1;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":" DBG_HEX "}", id, i, addr);
        return;
    }
    // The 8 in this text is a literal of its own and does not follow kWatchSlots.
    dbg_reply_error(id, "all watchpoint slots full (max 8)");
}

void handle_unwatch(int id, const char *line)
{
    uint32_t addr = 0;
    if (!dbg_arg_hex(line, "addr", &addr))
        return dbg_reply_error(id, "missing addr");
    for (int i = 0; i < kWatchSlots; ++i) {
        DebugWatchSlot &w = S().watch[i];
        // Inactive slots keep their old address, so the active flag must be tested as well. Only
        // the first match is freed; an address that holds two slots needs two commands. The value
        // must equal the one given to watch, since neither command masks it.
        if (w.active && w.addr == addr) {
            w.active = 0;
            return dbg_reply_ok(id);
        }
    }
    dbg_reply_error(id, "watchpoint not found");
}

// Polls the active slots and returns how many bytes differ from their last seen value. It compares
// states and does not count writes: a byte that goes 0x10, 0x20, 0x10 between two calls is not
// reported, and several changes show up as one.
int debug_server_check_watchpoints()
{
    int changed = 0;
    for (int i = 0; i < kWatchSlots; ++i) {
        DebugWatchSlot &w = S().watch[i];
        if (!w.active)
            continue;
        const uint32_t now = dbg_peek_byte(w.addr);
        if (now == w.last)
            continue;
        // Sent only while a command runs; outside one there is no client.
        debug_server_send_fmt("{\"event\":\"watchpoint\",\"addr\":" DBG_HEX ",\"old\":" DBG_HEX ",\"new\":" DBG_HEX
                              ",\"frame\":%llu}",
                              w.addr, w.last, now, (unsigned long long)s_frame_count);
        // Updated after the event is sent, because the event still needs the old value. Without
        // this step the same change would be reported again on each later call.
        w.last = now;
        ++changed;
    }
    return changed;
}

// ---- Frame recording --------------------------------------------------------------

void handle_record_frame(int id, const char *line)
{
    // A line without a frame passes -1 on. The reply reads the armed frame back through
    // debug_rec_frame() instead of echoing the argument, so it shows what the recorder holds.
    debug_rec_arm_frame(json_get_int(line, "frame", -1));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                          (long long)debug_rec_frame(), (unsigned long long)s_frame_count);
}

void handle_record_frame_dump(int id, const char *line)
{
    // Offset here is an index into the whole buffer, counted before the kind filter. To continue a
    // filtered dump, pass the last "i" received plus 1.
    int offset = json_get_int(line, "offset", 0);
    if (offset < 0)
        offset = 0;
    const int count = dbg_arg_int_clamped(line, "count", 1500, 1, 4000);
    const int kind = json_get_int(line, "kind", -1);
    // Sized from the clamped count, so at most 4000 entries of 160 bytes plus 512, about 640 KB.
    DbgText t((size_t)count * 160 + 512);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    const DebugRecRecord *rec = debug_rec_buffer();
    // Without a buffer the fill is 0, so the loop never touches the null pointer and the reply is
    // an empty list.
    const uint32_t fill = rec ? debug_rec_count() : 0;
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
          (long long)debug_rec_frame(), debug_rec_count(), debug_rec_overflow(), offset);
    int listed = 0;
    for (uint32_t i = (uint32_t)offset; i < fill && listed < count; ++i) {
        const DebugRecRecord &r = rec[i];
        // A negative kind, the default, lets all kinds through. Skipped records do not count
        // towards listed, so count limits the entries sent and not the records examined.
        if (kind >= 0 && r.kind != kind)
            continue;
        // A failed add means the text is full; the loop ends before listed is raised, and the list
        // is still closed below.
        if (!t.add("%s{\"i\":%u,\"kind\":\"%s\",\"addr\":" DBG_HEX ",\"val\":" DBG_HEX ",\"pc\":" DBG_HEX
                   ",\"ra\":" DBG_HEX ",\"cyc\":%llu}",
                   listed ? "," : "", i, rec_kind_name(r.kind), r.addr, r.val, r.pc, r.ra,
                   (unsigned long long)r.cyc))
            break;
        ++listed;
    }
    t.fin("]}");
    t.send();
}

void handle_record_reads_dump(int id, const char *line)
{
    int offset = json_get_int(line, "offset", 0);
    if (offset < 0)
        offset = 0;
    const int count = dbg_arg_int_clamped(line, "count", 1500, 1, 4000);
    DbgText t((size_t)count * 112 + 512);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    const DebugRecRecord *rec = debug_rec_buffer();
    const uint32_t fill = rec ? debug_rec_count() : 0;
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
          (long long)debug_rec_frame(), debug_rec_count(), offset);
    int skipped = 0, listed = 0;
    // This scan starts at 0 because offset counts matching records here, unlike in
    // handle_record_frame_dump. With offset 2 and reads at buffer positions 4, 7, 9 and 12, the
    // first entry sent has "i" 9.
    for (uint32_t i = 0; i < fill && listed < count; ++i) {
        const DebugRecRecord &r = rec[i];
        if (r.kind != 3)
            continue;
        if (skipped < offset) {
            ++skipped;
            continue;
        }
        if (!t.add("%s{\"i\":%u,\"addr\":" DBG_HEX ",\"val\":" DBG_HEX ",\"pc\":" DBG_HEX "}", listed ? "," : "", i,
                   r.addr, r.val, r.pc))
            break;
        ++listed;
    }
    t.fin("]}");
    t.send();
}

// ---- Write-trace ranges -------------------------------------------------------------

void handle_wtrace_ranges(int id, const char *) { send_ranges(id, S().wtrace_ranges, S().wtrace_range_count); }

void handle_wtrace_add(int id, const char *line)
{
    uint32_t lo = 0, hi = 0;
    if (!range_args(id, line, &lo, &hi))
        return;
    DebugStores &s = S();
    // Checked before the count is raised, so a full table is left as it was.
    if (s.wtrace_range_count >= kWtraceRanges)
        return dbg_reply_error(id, "max ranges reached");
    // The old count is the new slot, which keeps the ranges packed from 0. Neither overlap nor
    // repetition is checked.
    const int slot = s.wtrace_range_count++;
    s.wtrace_ranges[slot] = {lo, hi};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":" DBG_HEX ",\"hi\":" DBG_HEX "}", id, slot, lo,
                          hi);
}

void handle_wtrace_range(int id, const char *line)
{
    uint32_t lo = 0, hi = 0;
    if (!range_args(id, line, &lo, &hi))
        return;
    DebugStores &s = S();
    std::memset(s.wtrace_ranges, 0, sizeof s.wtrace_ranges);
    s.wtrace_ranges[0] = {lo, hi};
    // Replaces all ranges with this one. Equal bounds, such as lo and hi both 0x1000, describe an
    // empty window and leave no range in force, so the command can also switch the trace off.
    s.wtrace_range_count = lo == hi ? 0 : 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":" DBG_HEX ",\"hi\":" DBG_HEX "}", id, lo, hi);
}

void handle_wtrace_del(int id, const char *line)
{
    DebugStores &s = S();
    const int slot = json_get_int(line, "slot", -1);
    if (slot < 0 || slot >= s.wtrace_range_count)
        return dbg_reply_error(id, "invalid slot");
    // Closes the gap, since the ranges in use must lie in slots 0 to count - 1. Deleting slot 1 of
    // 4 moves 2 to 1 and 3 to 2, so a client's slot numbers above the deleted one go down by one.
    for (int i = slot; i + 1 < s.wtrace_range_count; ++i)
        s.wtrace_ranges[i] = s.wtrace_ranges[i + 1];
    // Lowered first so that the new count is also the index of the vacated last slot, which the
    // next line clears.
    --s.wtrace_range_count;
    s.wtrace_ranges[s.wtrace_range_count] = {0, 0};
    dbg_reply_ok(id);
}

void handle_wtrace_disarm_all(int id, const char *)
{
    // Setting the count to zero is enough, as the ranges are read only up to it. Records already
    // captured stay and can still be dumped.
    S().wtrace_range_count = 0;
    dbg_reply_ok(id);
}

// ---- Recent-writes ring -----------------------------------------------------------

void handle_wtrace_clear(int id, const char *)
{
    DebugStores &s = S();
    // Sequence and head go back together because the dump passes both to DbgHeadWalk to locate
    // records. The ranges are left alone, so clearing does not disarm the trace.
    s.wtrace_seq = 0;
    s.wtrace_head = 0;
    debug_store_zero(s.wtrace, sizeof(DebugWriteRecord) * kWtraceRing);
    dbg_reply_ok(id);
}

void handle_wtrace_stats(int id, const char *)
{
    const DebugStores &s = S();
    // total is the running sequence counter and may exceed capacity; oldest_seq and newest_seq
    // bound what the ring can still hold.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu,\"ranges\":%d}",
        id, (unsigned long long)s.wtrace_seq, kWtraceRing, (unsigned long long)oldest_of(s.wtrace_seq, kWtraceRing),
        (unsigned long long)newest_of(s.wtrace_seq), s.wtrace_range_count);
}

void handle_wtrace_dump(int id, const char *line)
{
    const DebugStores &s = S();
    if (!s.wtrace)
        return dbg_reply_error(id, "trace not initialized");
    const AddrFilter af(line);
    uint32_t pc_lo_raw = 0, pc_hi_raw = 0xFFFFFFFFu;
    const bool have_lo = dbg_arg_hex(line, "pc_lo", &pc_lo_raw);
    const bool have_hi = dbg_arg_hex(line, "pc_hi", &pc_hi_raw);
    // One bound is enough to turn the filter on; the other then takes its default. The raw values
    // are kept only for the reply, and comparisons use the masked ones.
    const bool pc_filter = have_lo || have_hi;
    const uint32_t pc_lo = have_lo ? dbg_phys(pc_lo_raw) : 0;
    const uint32_t pc_hi = have_hi ? dbg_phys(pc_hi_raw) : 0x20000000u;
    const int frame_lo = json_get_int(line, "frame_lo", -1);
    const int frame_hi = json_get_int(line, "frame_hi", -1);
    const int count = dbg_arg_int_clamped(line, "count", 256, 1, 2048);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    // The loop stops once the text reaches this size, while the buffer has 256 bytes more, so the
    // closing fields have room of their own.
    const size_t budget = (size_t)count * 512;
    DbgText t(budget + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    // Turns a step number into a ring slot for either direction. With newest set the walk starts
    // at the latest record, so a small count gives the most recent matches.
    const DbgHeadWalk w(s.wtrace_seq, s.wtrace_head, kWtraceRing, newest);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"pc_lo\":" DBG_HEX ",\"pc_hi\":" DBG_HEX
          ",\"entries\":[",
          id, (unsigned long long)s.wtrace_seq, (unsigned long long)w.available, pc_lo_raw, pc_hi_raw);
    int emitted = 0;
    for (uint64_t i = 0; i < w.available && emitted < count && t.size() < budget; ++i) {
        const DebugWriteRecord &r = s.wtrace[w.index(i)];
        if (!af.pass(r.addr))
            continue;
        // With a PC filter active, records whose pc is 0 are dropped even if the lower bound is 0.
        // The upper bound is exclusive, and both sides go through dbg_phys so that mirrored
        // addresses compare equal.
        if (pc_filter && (r.pc == 0 || dbg_phys(r.pc) < pc_lo || dbg_phys(r.pc) >= pc_hi))
            continue;
        // Both frame bounds are inclusive, unlike the address and PC bounds, so frame_lo and
        // frame_hi both 100 select exactly frame 100. The sign test comes first because -1 means
        // no bound and would be huge once cast.
        if ((frame_lo >= 0 && r.frame < (uint32_t)frame_lo) || (frame_hi >= 0 && r.frame > (uint32_t)frame_hi))
            continue;
        if (!t.add("%s{\"seq\":%llu,\"addr\":" DBG_HEX ",\"old\":" DBG_HEX ",\"new\":" DBG_HEX ",\"ra\":" DBG_HEX
                   ",\"func\":" DBG_HEX ",\"pc\":" DBG_HEX ",\"cpu_pc\":" DBG_HEX ",\"sp\":" DBG_HEX ",\"v0\":" DBG_HEX
                   ",\"v1\":" DBG_HEX ",\"a0\":" DBG_HEX ",\"a1\":" DBG_HEX ",\"a2\":" DBG_HEX ",\"a3\":" DBG_HEX
                   ",\"t0\":" DBG_HEX ",\"t1\":" DBG_HEX ",\"s0\":" DBG_HEX ",\"s1\":" DBG_HEX ",\"s2\":" DBG_HEX
                   ",\"s3\":" DBG_HEX ",\"s4\":" DBG_HEX ",\"s5\":" DBG_HEX ",\"frame\":%u,\"w\":%u,\"dma_ch\":%d}",
                   emitted ? "," : "", (unsigned long long)r.seq, r.addr, r.old, r.value, r.ra, r.func, r.pc,
                   r.cpu_pc, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.s0, r.s1, r.s2, r.s3, r.s4,
                   r.s5, r.frame, (unsigned)r.w, (int)r.dma_ch))
            break;
        ++emitted;
    }
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

// ---- Boot store --------------------------------------------------------------------

void handle_wtrace_boot_stats(int id, const char *)
{
    const DebugStores &s = S();
    char err[200];
    // The error text is placed inside a JSON string below, so quotes and backslashes in it must be
    // escaped first.
    json_escape_string(err, sizeof err, s.wtrace_env_error);
    // total and stored are separate counters. newest_seq comes from total, so it can lie beyond
    // the last stored record.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%u,\"newest_seq\":%llu,"
                          "\"ranges\":%d,\"full\":%s,\"env_ranges\":%d,\"env_error\":\"%s\"}",
                          id, (unsigned long long)s.wtrace_boot_total, s.wtrace_boot_count, kWtraceBoot,
                          (unsigned long long)newest_of(s.wtrace_boot_total), s.wtrace_boot_range_count,
                          s.wtrace_boot_count >= kWtraceBoot ? "true" : "false", s.wtrace_env_ranges, err);
}

void handle_wtrace_boot_clear(int id, const char *)
{
    DebugStores &s = S();
    // Both counters restart with the records; the boot ranges and the environment results are
    // kept.
    s.wtrace_boot_total = 0;
    s.wtrace_boot_count = 0;
    debug_store_zero(s.wtrace_boot, sizeof(DebugWriteRecord) * kWtraceBoot);
    dbg_reply_ok(id);
}

void handle_wtrace_boot_dump(int id, const char *line)
{
    const DebugStores &s = S();
    if (!s.wtrace_boot)
        return dbg_reply_error(id, "boot trace not initialized");
    const AddrFilter af(line);
    const int count = dbg_arg_int_clamped(line, "count", 256, 1, 1024);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const size_t budget = (size_t)count * 512;
    DbgText t(budget + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    // Limits the count to the store's size, so that the index below stays inside the array
    // whatever the counter says.
    const uint32_t stored = s.wtrace_boot_count < kWtraceBoot ? s.wtrace_boot_count : kWtraceBoot;
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id,
          (unsigned long long)s.wtrace_boot_total, stored);
    int emitted = 0;
    for (uint32_t i = 0; i < stored && emitted < count && t.size() < budget; ++i) {
        // The boot store is a plain array filled from slot 0, with no head to follow. With 5
        // records stored, newest visits 4, 3, 2, 1, 0.
        const DebugWriteRecord &r = s.wtrace_boot[newest ? stored - 1 - i : i];
        if (!af.pass(r.addr))
            continue;
        if (!t.add("%s{\"seq\":%llu,\"addr\":" DBG_HEX ",\"old\":" DBG_HEX ",\"new\":" DBG_HEX ",\"ra\":" DBG_HEX
                   ",\"func\":" DBG_HEX ",\"pc\":" DBG_HEX ",\"cpu_pc\":" DBG_HEX ",\"sp\":" DBG_HEX ",\"v0\":" DBG_HEX
                   ",\"v1\":" DBG_HEX ",\"a0\":" DBG_HEX ",\"a1\":" DBG_HEX ",\"a2\":" DBG_HEX ",\"a3\":" DBG_HEX
                   ",\"t0\":" DBG_HEX ",\"t1\":" DBG_HEX ",\"frame\":%u,\"w\":%u}",
                   emitted ? "," : "", (unsigned long long)r.seq, r.addr, r.old, r.value, r.ra, r.func, r.pc,
                   r.cpu_pc, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.frame, (unsigned)r.w))
            break;
        ++emitted;
    }
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

namespace {

// Digest of the stored writes to one address. The first_ fields are set when the row is created
// and the last_ fields on each write. A row is cleared with memset, so its members must stay plain
// data.
struct BootSummary {
    uint32_t addr, writes;
    uint64_t first_seq, last_seq;
    uint32_t first_new, last_new, first_pc, last_pc, first_ra, last_ra, first_func, last_func, first_frame,
        last_frame;
    uint8_t first_w, last_w;
    // or_new gathers each bit that was set in some written value; the values 0x01 and 0x10 give
    // 0x11.
    uint32_t nonzero_writes, min_new, max_new, or_new;
    bool has_ff, has_ffff;
    // Meaningful only when nonzero_writes is above 0; the reply leaves these four fields out
    // otherwise.
    uint64_t first_nonzero_seq;
    uint32_t first_nonzero_new, first_nonzero_pc, first_nonzero_frame;
    // The first eight values after repeats in a row are dropped. transition_kept counts the filled
    // entries, while transition_count goes on past eight.
    uint32_t transitions[8];
    uint32_t transition_kept, transition_count;
};

}  // namespace

void handle_wtrace_boot_summary(int id, const char *line)
{
    const DebugStores &s = S();
    if (!s.wtrace_boot)
        return dbg_reply_error(id, "boot trace not initialized");
    const AddrFilter af(line);
    const int max_addrs = dbg_arg_int_clamped(line, "max_addrs", 256, 1, 1024);
    // The rows start uninitialised; each is cleared when it is claimed, so only rows below
    // distinct may be read.
    BootSummary *table = new (std::nothrow) BootSummary[(size_t)max_addrs];
    if (!table)
        return dbg_reply_error(id, "oom");
    int distinct = 0;
    bool overflow = false;
    const uint32_t stored = s.wtrace_boot_count < kWtraceBoot ? s.wtrace_boot_count : kWtraceBoot;
    for (uint32_t i = 0; i < stored; ++i) {
        const DebugWriteRecord &r = s.wtrace_boot[i];
        if (!af.pass(r.addr))
            continue;
        BootSummary *e = nullptr;
        // A linear search per record, so the cost grows with stored records times distinct
        // addresses; max_addrs limits the second factor.
        for (int k = 0; k < distinct && !e; ++k)
            if (table[k].addr == r.addr)
                e = &table[k];
        if (!e) {
            // When the table is full, writes to new addresses are dropped and flagged, but the
            // scan goes on so that rows already present get complete totals.
            if (distinct >= max_addrs) {
                overflow = true;
                continue;
            }
            e = &table[distinct++];
            std::memset(e, 0, sizeof *e);
            e->addr = r.addr;
            e->first_seq = r.seq;
            e->first_new = r.value;
            e->first_pc = r.pc;
            e->first_ra = r.ra;
            e->first_func = r.func;
            e->first_frame = r.frame;
            e->first_w = r.w;
            // Seeded from the first value, since a minimum starting at the cleared 0 could never
            // rise to the real one.
            e->min_new = e->max_new = e->or_new = r.value;
            // The first value counts as a transition. Writes of 0, 5, 5, 0 give transitions 0, 5,
            // 0 with a count of 3, while writes is 4 and nonzero_writes is 2.
            e->transitions[0] = r.value;
            e->transition_kept = 1;
            e->transition_count = 1;
        } else if (r.value != e->last_new) {
            if (e->transition_kept < 8)
                e->transitions[e->transition_kept++] = r.value;
            ++e->transition_count;
        }
        ++e->writes;
        // Must come after the comparison with last_new above, which needs the previous write's
        // value.
        e->last_seq = r.seq;
        e->last_new = r.value;
        e->last_pc = r.pc;
        e->last_ra = r.ra;
        e->last_func = r.func;
        e->last_frame = r.frame;
        e->last_w = r.w;
        if (r.value < e->min_new)
            e->min_new = r.value;
        if (r.value > e->max_new)
            e->max_new = r.value;
        e->or_new |= r.value;
        // Compares the whole value, so 0x12FF sets neither flag.
        e->has_ff = e->has_ff || r.value == 0xFFu;
        e->has_ffff = e->has_ffff || r.value == 0xFFFFu;
        if (r.value != 0) {
            // nonzero_writes is still 0 only at the first non-zero write, which makes it the guard
            // for the first_nonzero_ fields; it is raised afterwards.
            if (e->nonzero_writes == 0) {
                e->first_nonzero_seq = r.seq;
                e->first_nonzero_new = r.value;
                e->first_nonzero_pc = r.pc;
                e->first_nonzero_frame = r.frame;
            }
            ++e->nonzero_writes;
        }
    }
    const size_t budget = (size_t)distinct * 768;
    DbgText t(budget + 512);
    if (!t.ok()) {
        // The table is a raw array, so this early exit has to free it as well.
        delete[] table;
        return dbg_reply_error(id, "oom");
    }
    // distinct is written before the entries and counts all rows in the table, so a client can see
    // from it that a list was cut short.
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[", id,
          (unsigned long long)s.wtrace_boot_total, stored, distinct, overflow ? "true" : "false");
    for (int k = 0; k < distinct && t.size() < budget; ++k) {
        const BootSummary &e = table[k];
        // An entry is built by several add calls, any of which can fail, so its starting size is
        // kept for the rollback.
        const size_t mark = t.size();
        bool ok = t.add("%s{\"addr\":" DBG_HEX ",\"writes\":%u,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":" DBG_HEX
                        ",\"last_new\":" DBG_HEX ",\"first_pc\":" DBG_HEX ",\"last_pc\":" DBG_HEX ",\"first_ra\":" DBG_HEX
                        ",\"last_ra\":" DBG_HEX ",\"first_func\":" DBG_HEX ",\"last_func\":" DBG_HEX
                        ",\"first_frame\":%u,\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,"
                        "\"min_new\":" DBG_HEX ",\"max_new\":" DBG_HEX ",\"or_new\":" DBG_HEX
                        ",\"has_ff\":%s,\"has_ffff\":%s",
                        k ? "," : "", e.addr, e.writes, (unsigned long long)e.first_seq,
                        (unsigned long long)e.last_seq, e.first_new, e.last_new, e.first_pc, e.last_pc, e.first_ra,
                        e.last_ra, e.first_func, e.last_func, e.first_frame, e.last_frame, (unsigned)e.first_w,
                        (unsigned)e.last_w, e.nonzero_writes, e.min_new, e.max_new, e.or_new,
                        e.has_ff ? "true" : "false", e.has_ffff ? "true" : "false");
        if (ok && e.nonzero_writes > 0)
            ok = t.add(",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":" DBG_HEX ",\"first_nonzero_pc\":" DBG_HEX
                       ",\"first_nonzero_frame\":%u",
                       (unsigned long long)e.first_nonzero_seq, e.first_nonzero_new, e.first_nonzero_pc,
                       e.first_nonzero_frame);
        ok = ok && t.add(",\"transitions\":[");
        // The limit lies inside the 512 spare bytes and leaves the rest for the closing text. An
        // entry may therefore list fewer values than were kept, and transition_count still gives
        // the full number.
        for (uint32_t v = 0; ok && v < e.transition_kept && t.size() < budget + 448; ++v)
            ok = t.add("%s" DBG_HEX, v ? "," : "", e.transitions[v]);
        ok = ok && t.add("],\"transition_count\":%u}", e.transition_count);
        if (!ok) {
            // Undo the cut entry so that the list stays valid.
            t.truncate(mark);
            break;
        }
    }
    t.fin("]}");
    // The text already holds all that is sent, so the table can go before the reply does.
    delete[] table;
    t.send();
}

// ---- All-writes ring ---------------------------------------------------------------

void handle_wtrace_all_stats(int id, const char *)
{
    const DebugStores &s = S();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu}",
                          id, (unsigned long long)s.wtrace_all_seq, kWtraceAll,
                          (unsigned long long)oldest_of(s.wtrace_all_seq, kWtraceAll),
                          (unsigned long long)newest_of(s.wtrace_all_seq));
}

void handle_wtrace_all_reset(int id, const char *)
{
    DebugStores &s = S();
    // Sequence, head and records are reset as a set, as in handle_wtrace_clear; the ring has no
    // range list to preserve.
    s.wtrace_all_seq = 0;
    s.wtrace_all_head = 0;
    debug_store_zero(s.wtrace_all, sizeof(DebugAllWriteRecord) * kWtraceAll);
    dbg_reply_ok(id);
}

void handle_wtrace_all_dump(int id, const char *line)
{
    const DebugStores &s = S();
    if (!s.wtrace_all)
        return dbg_reply_error(id, "wtrace_all not initialized");
    const AddrFilter af(line);
    const int count = dbg_arg_int_clamped(line, "count", 256, 1, 2048);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    // These records have far fewer fields than those of the recent-writes ring, so 200 bytes per
    // entry are reserved instead of 512.
    const size_t budget = (size_t)count * 200;
    DbgText t(budget + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    const DbgHeadWalk w(s.wtrace_all_seq, s.wtrace_all_head, kWtraceAll, newest);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
          (unsigned long long)s.wtrace_all_seq, (unsigned long long)w.available);
    int emitted = 0;
    for (uint64_t i = 0; i < w.available && emitted < count && t.size() < budget; ++i) {
        const DebugAllWriteRecord &r = s.wtrace_all[w.index(i)];
        if (!af.pass(r.addr))
            continue;
        if (!t.add("%s{\"seq\":%llu,\"addr\":" DBG_HEX ",\"new\":" DBG_HEX ",\"pc\":" DBG_HEX ",\"ra\":" DBG_HEX
                   ",\"frame\":%u,\"w\":%u}",
                   emitted ? "," : "", (unsigned long long)r.seq, r.addr, r.value, r.pc, r.ra, r.frame,
                   (unsigned)r.w))
            break;
        ++emitted;
    }
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}

// ---- Transition ring ----------------------------------------------------------------

void handle_wtrace_trans_stats(int id, const char *)
{
    const DebugStores &s = S();
    char err[200];
    json_escape_string(err, sizeof err, s.wtrace_env_error);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                          "\"ranges\":%d,\"env_ranges\":%d,\"env_error\":\"%s\"}",
                          id, (unsigned long long)s.wtrace_trans_seq, kWtraceTrans,
                          (unsigned long long)oldest_of(s.wtrace_trans_seq, kWtraceTrans),
                          (unsigned long long)newest_of(s.wtrace_trans_seq), s.wtrace_trans_range_count,
                          s.wtrace_env_ranges, err);
}

void handle_wtrace_trans_reset(int id, const char *)
{
    DebugStores &s = S();
    // This ring has no head: a record's slot follows from its sequence number, so the counter
    // alone restarts the numbering at slot 0.
    s.wtrace_trans_seq = 0;
    debug_store_zero(s.wtrace_trans, sizeof(DebugTransitionRecord) * kWtraceTrans);
    dbg_reply_ok(id);
}

void handle_wtrace_trans_dump(int id, const char *line)
{
    const DebugStores &s = S();
    if (!s.wtrace_trans)
        return dbg_reply_error(id, "wtrace_trans not initialized");
    const AddrFilter af(line);
    const int count = dbg_arg_int_clamped(line, "count", 256, 1, 2048);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const uint64_t total = s.wtrace_trans_seq;
    const uint64_t available = dbg_min(total, kWtraceTrans);
    // Cannot go below zero, as available is at most total.
    const uint64_t oldest = total - available;
    uint64_t start = oldest;
    // Pulls seq_lo into the range still held. With total 100 and 40 available, oldest is 60:
    // seq_lo 10 becomes 60, 70 stays, and 150 becomes 100, which yields an empty list.
    if (dbg_arg_u64(line, "seq_lo", &start))
        start = start < oldest ? oldest : start > total ? total : start;
    // Stops 448 bytes short of the capacity, one entry's allowance, so an entry begun just under
    // the limit still has that space. As count is at least 1, the subtraction stays positive: 448
    // - 192 is 256.
    const size_t budget = (size_t)count * 448 - 192;
    DbgText t((size_t)count * 448 + 256);
    if (!t.ok())
        return dbg_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)available);
    int emitted = 0;
    // seq_lo applies only to the oldest-first walk; with newest set the walk goes back from the
    // latest record over all that are available.
    const uint64_t n = newest ? available : total - start;
    for (uint64_t i = 0; i < n && emitted < count && t.size() < budget; ++i) {
        const uint64_t seq = newest ? total - 1 - i : start + i;
        // Relies on record seq being stored in slot seq % kWtraceTrans. The range of seq above
        // keeps the walk to records not yet overwritten.
        const DebugTransitionRecord &r = s.wtrace_trans[seq % kWtraceTrans];
        if (!af.pass(r.addr))
            continue;
        if (!t.add("%s{\"seq\":%llu,\"addr\":" DBG_HEX ",\"old\":" DBG_HEX ",\"new\":" DBG_HEX ",\"pc\":" DBG_HEX
                   ",\"func\":" DBG_HEX ",\"ra\":" DBG_HEX ",\"sp\":" DBG_HEX ",\"s0\":" DBG_HEX ",\"s1\":" DBG_HEX
                   ",\"s2\":" DBG_HEX ",\"s3\":" DBG_HEX ",\"stk20\":" DBG_HEX ",\"stk40\":" DBG_HEX
                   ",\"frame\":%u,\"w\":%u}",
                   emitted ? "," : "", (unsigned long long)r.seq, r.addr, r.old, r.value, r.pc, r.func, r.ra, r.sp,
                   r.s0, r.s1, r.s2, r.s3, r.stk20, r.stk40, r.frame, (unsigned)r.w))
            break;
        ++emitted;
    }
    t.fin("],\"emitted\":%d}", emitted);
    t.send();
}
