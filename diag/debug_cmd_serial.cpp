// Debug commands over the serial port and the memory cards: port registers
// and counters, the byte, interrupt and hand-off rings, card transactions,
// the card-data write watch and read summary, card images, and the
// server's own control-register and card-manager traces.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diag/debug_cmd_handlers.h"
#include "diag/debug_cmd_util.h"
#include "diag/debug_server.h"
#include "diag/trace_rings.h"
#include "machine/memcard.h"
#include "machine/sio.h"

namespace {

// 128 KiB, the size of one card image. The buffer dump checks its offset against this and trims
// its length to what is left after the offset.
constexpr uint32_t kCardBytes = 131072;
// Slots in the card-manager ring. Sequence number s lives in slot s % 65536, so the ring holds the
// newest 65536 records, and the listing works out its oldest number from the same constant.
constexpr uint32_t kCardMgrRing = 65536;

// Storage for the two traces kept here. Both pointers start null; card_mgr is allocated when the
// first record arrives and then kept, even across a clear, so code that reads it has to allow for
// null.
struct SerialTraces {
    // Control-register trace (5 MiB; nothing records into it).
    uint8_t *ctrl_reg_trace = nullptr;
    uint64_t ctrl_reg_trace_seq = 0;
    DebugCardMgrRecord *card_mgr = nullptr;
    // Next sequence number to hand out, which is also the number of records since the last clear.
    // The newest record, if there is one, has number card_mgr_seq - 1.
    uint64_t card_mgr_seq = 0;
};

SerialTraces &T()
{
    static SerialTraces t;
    return t;
}

// Gives a bare JSON literal, to be placed in the text without quotes. Any nonzero value counts as
// true.
const char *yes(int v) { return v ? "true" : "false"; }

// The kind is the table index itself, so the order of the names has to follow the kind codes. Kind
// 4 gives "tx"; 0 and values above 5 give "?" without reading past the table.
const char *handoff_kind(uint8_t k)
{
    static const char *const names[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    return k >= 1 && k <= 5 ? names[k] : "?";
}

const char *irq_source(uint8_t s) { return s == 1 ? "card" : s == 2 ? "pad" : "unknown"; }

// Appends one card transaction; false (and the text as it was) when the
// whole entry does not fit.
bool emit_card_txn_json(DbgText &t, const SioCardTxn &r, bool live)
{
    // Length before the entry starts. A transaction is written in many small appends, so a failure
    // part way has to be undone back to this point.
    const size_t mark = t.size();
    // Caps the byte lists at 256 elements while the "bytes" field keeps the full count: a 300-byte
    // transaction reports 300 but lists its first 256 bytes.
    const unsigned n = r.bytes < 256 ? r.bytes : 256;
    bool ok = t.add("{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
                    "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":" DBG_HEX ",\"end_func\":" DBG_HEX
                    ",\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
                    r.txn_seq, r.slot, r.cmd, r.sector, r.bytes, r.acks, r.start_byte_seq, r.end_byte_seq,
                    r.start_func, r.end_func, sio_txn_end_reason_name(r.end_reason), r.terminal_state, yes(live));
    // Testing ok in the loop condition stops at the first failed append. Without it a later,
    // shorter piece could still fit and leave a gap inside the entry.
    for (unsigned i = 0; ok && i < n; ++i)
        ok = t.add("%s\"0x%02X\"", i ? "," : "", r.tx[i]);
    ok = ok && t.add("],\"rx\":[");
    for (unsigned i = 0; ok && i < n; ++i)
        ok = t.add("%s\"0x%02X\"", i ? "," : "", r.rx[i]);
    ok = ok && t.add("]}");
    if (!ok)
        t.truncate(mark);
    return ok;
}

}  // namespace

// Stores a copy of the record and gives it the next sequence number; the seq passed in by the
// caller is ignored. If the ring cannot be allocated the record is dropped and the counter stays
// as it was, so the next call tries the allocation again.
void debug_card_mgr_trace_record(const DebugCardMgrRecord &record)
{
    SerialTraces &t = T();
    if (!t.card_mgr) {
        t.card_mgr = static_cast<DebugCardMgrRecord *>(std::calloc(kCardMgrRing, sizeof(DebugCardMgrRecord)));
        if (!t.card_mgr)
            return;
    }
    // Once the ring is full the oldest record is overwritten: number 65537 lands in slot 1, where
    // number 1 was.
    DebugCardMgrRecord &r = t.card_mgr[t.card_mgr_seq % kCardMgrRing];
    r = record;
    // Must follow the copy, which would otherwise overwrite it. The listing compares this stored
    // number with the one it expects in the slot.
    r.seq = t.card_mgr_seq++;
}

void handle_sio_state(int id, const char *)
{
    // The masks hold registers to their printed width: %04X sets a minimum number of digits, not a
    // maximum, so higher bits would lengthen the field. The casts match the 64-bit counters to
    // %llu.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
        "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%u,\"mc_acks\":%u,\"mc_cmds\":%u,\"mc_reads\":%u,\"mc_read_done\":%u,"
        "\"mc_last_caller\":" DBG_HEX ",\"mc_aborts\":%u,\"mc_abort_state\":%u,\"mc_abort_ctrl\":\"0x%04X\","
        "\"mc_max_state\":%u,\"tx_writes\":%llu,\"tx_gated\":%llu,\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat() & 0xFFFFu, sio_peek_ctrl() & 0xFFFFu, sio_peek_rx_data() & 0xFFu,
        (unsigned)sio_get_pad_buttons(), sio_get_mc_probe_count(), sio_get_mc_ack_count(), sio_get_mc_cmd_count(),
        sio_get_mc_read_count(), sio_get_mc_read_done(), sio_get_mc_last_caller(), sio_get_mc_abort_count(),
        sio_get_mc_abort_state(), sio_get_mc_abort_ctrl() & 0xFFFFu, sio_get_mc_max_state(),
        (unsigned long long)sio_get_tx_writes(), (unsigned long long)sio_get_tx_gated(),
        sio_get_last_ctrl_on_tx() & 0xFFFFu);
}

void handle_sio_trace(int id, const char *line)
{
    const int count = dbg_arg_int_clamped(line, "count", 64, 1, (int)SIO_TRACE_RECORDS);
    // Sequence 0 with a null record is used here just to get the running total; the records are
    // fetched one at a time below.
    const uint32_t total = sio_get_trace(0, nullptr);
    const uint32_t n = (uint32_t)dbg_min((uint64_t)count, total);
    // Reply size for n entries at an estimate of 360 bytes each; the extra 256 bytes added below
    // are for the head and tail.
    const size_t budget = dbg_reply_budget(n, 360);
    DbgText t(budget + 256);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, n);
    for (uint32_t i = 0; i < n; ++i) {
        SioTraceRecord r{};
        // Reads oldest first and ends at the newest. With a total of 1000 and a count of 64 this
        // asks for 936 up to 999.
        sio_get_trace(total - n + i, &r);
        if (!t.add("%s{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%u,\"mc_post\":%u,\"dev_pre\":%u,"
                   "\"dev_post\":%u,\"ctrl\":\"0x%04X\",\"func\":" DBG_HEX ",\"abort\":%u,\"irq_cd\":%d,\"in_exc\":%u,"
                   "\"ctr\":%u,\"sr\":" DBG_HEX ",\"slot0\":%u,\"slot1\":%u}",
                   i ? "," : "", r.seq, r.tx, r.rx, r.mc_state_before, r.mc_state_after, r.device_before,
                   r.device_after, r.ctrl, r.func, r.aborted, r.countdown, r.in_exception, r.guest_byte_7514, r.sr,
                   r.parked_state[0], r.parked_state[1]))
            break;
    }
    // Closes the array and the object even when the loop stopped early for lack of room, so the
    // reply still ends as JSON. The "count" in the head was written before the loop and is the
    // number selected.
    t.fin("]}");
    t.send();
}

// Sends a fixed, empty listing; no ring is read and the arguments are ignored.
void handle_sio_pc_trace(int id, const char *)
{
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

void handle_sio_irq_dump(int id, const char *line)
{
    const int count = dbg_arg_int_clamped(line, "count", 64, 1, (int)SIO_IRQ_RECORDS);
    // -1, the default, turns the filter off. 0 is a real filter value, and selects records whose
    // source is printed as "unknown" unless the code is 1 or 2.
    const int src = json_get_int(line, "src", -1);
    const uint32_t total = sio_get_irq_ring(0, nullptr);
    const uint32_t n = (uint32_t)dbg_min((uint64_t)count, total);
    const size_t budget = dbg_reply_budget(n, 300);
    DbgText t(budget + 256);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%u,\"src_filter\":%d,\"entries\":[", id, total, n, src);
    unsigned emitted = 0;
    for (uint32_t i = 0; i < n; ++i) {
        SioIrqRecord r{};
        sio_get_irq_ring(total - n + i, &r);
        // The filter works inside the newest n records and does not search further back. With
        // count 64 and src 1 the reply holds the card interrupts among the last 64, which may be
        // none.
        if (src >= 0 && r.source != src)
            continue;
        if (!t.add("%s{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                   "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":" DBG_HEX ",\"counter_7514\":%u,"
                   "\"i_stat_before\":\"0x%04X\",\"i_stat_after\":\"0x%04X\"}",
                   emitted ? "," : "", r.seq, irq_source(r.source), r.slot, r.delay, r.byte_seq, r.mc_state, r.device,
                   r.ctrl, r.func, r.guest_byte_7514, r.istat_before & 0xFFFFu, r.istat_after & 0xFFFFu))
            break;
        // Counts entries written, not records visited. The comma depends on it, since the first
        // records may have been filtered out and i would then put a comma at the head of the
        // array.
        ++emitted;
    }
    t.fin("],\"emitted\":%u}", emitted);
    t.send();
}

void handle_sio_burst_stats(int id, const char *)
{
    uint64_t r[10] = {};
    sio_get_burst_stats(r, 10);
    // Slot 9 is the code of the last break reason. The array starts zeroed, so a code that was not
    // filled in reads "n/a".
    const char *reason = r[9] == 1 ? "idle" : r[9] == 2 ? "mode_clear" : r[9] == 3 ? "capped" : "n/a";
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,"
                          "\"break_idle\":%llu,\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,"
                          "\"last_iters\":%llu,\"last_break_reason\":\"%s\"}",
                          id, (unsigned long long)r[0], (unsigned long long)r[1], (unsigned long long)r[2],
                          (unsigned long long)r[3], (unsigned long long)r[4], (unsigned long long)r[5],
                          (unsigned long long)r[6], (unsigned long long)r[7], reason);
}

void handle_sio_arm_audit(int id, const char *)
{
    SioArmAudit a[3] = {};
    sio_get_card_arm_audit(a);
    // The audit's rows are no device, pad, card; the reply lists card first.
    static const int order[3] = {2, 1, 0};
    static const char *const names[3] = {"card", "pad", "none"};
    DbgText t(2048);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
          sio_get_card_arm_countdown_after());
    for (int k = 0; k < 3; ++k) {
        // order[k] and names[k] have to stay in step: k = 0 is named "card" and takes row 2, k = 2
        // is named "none" and takes row 0.
        const SioArmAudit &r = a[order[k]];
        t.add("%s\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
              "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
              k ? "," : "", names[k], r.bytes, r.armed, r.unacked, r.acked_irq_off, r.last_ctrl & 0xFFFFu,
              r.stat_before & 0xFFFFu, r.stat_after & 0xFFFFu);
    }
    t.fin("}}");
    t.send();
}

void handle_sio_ctrl_reg_clear(int id, const char *)
{
    SerialTraces &t = T();
    // The pointer may be null, in which case just the counter is reset. The 5 << 20 bytes cleared
    // must equal the size of the trace buffer, 5 MiB.
    if (t.ctrl_reg_trace)
        std::memset(t.ctrl_reg_trace, 0, (size_t)5 << 20);
    t.ctrl_reg_trace_seq = 0;
    dbg_reply_ok(id);
}

void handle_mc_status(int id, const char *)
{
    DbgText t(4096 + 512);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true", id);
    for (int slot = 0; slot < 2; ++slot) {
        const char *path = nullptr;
        uint8_t first2[2] = {};
        int present = 0, dirty = 0;
        memcard_debug_info(slot, &path, first2, &present, &dirty);
        char esc_path[1024];
        // A null path becomes an empty string, and escaping keeps backslashes or quotes in a path
        // from ending the JSON string early.
        json_escape_string(esc_path, sizeof esc_path, path ? path : "");
        // The two bytes as characters; a quote or backslash among them is
        // escaped so the reply stays one JSON text.
        char magic[3], esc_magic[16];
        // Bytes outside printable ASCII turn into '?', so "magic" can lose information while
        // "magic_hex" shows the exact values: 0x4D 0x00 gives "M?" and "4D00".
        for (int i = 0; i < 2; ++i)
            magic[i] = first2[i] >= 32 && first2[i] <= 126 ? (char)first2[i] : '?';
        magic[2] = '\0';
        json_escape_string(esc_magic, sizeof esc_magic, magic);
        t.add(",\"slot%d\":{\"present\":%d,\"dirty\":%d,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\"}",
              slot, present, dirty, esc_path, esc_magic, first2[0], first2[1]);
    }
    t.fin("}");
    t.send();
}

// Sends part of a card image as hex. Slot, offset and length are checked before anything is
// allocated, and the reply's "len" is the number of bytes the read returned, which may be less
// than was asked for.
void handle_card_buffer_dump(int id, const char *line)
{
    const int slot = json_get_int(line, "slot", 0);
    const int offset = json_get_int(line, "offset", 0);
    int len = json_get_int(line, "len", 256);
    if (slot != 0 && slot != 1)
        return dbg_reply_error(id, "bad slot");
    // An offset equal to the card size passes this check. The length is then trimmed to 0, the
    // read is skipped and the reply is the "slot empty or read failed" error.
    if (offset < 0 || offset > (int)kCardBytes)
        return dbg_reply_error(id, "bad offset");
    if (len < 1)
        return dbg_reply_error(id, "bad len");
    // Trims a range that runs past the end: offset 131000 with len 256 becomes 72 bytes.
    // Subtracting the offset from the size avoids the overflow that offset + len could have with a
    // huge len.
    if (len > (int)kCardBytes - offset)
        len = (int)kCardBytes - offset;
    std::vector<uint8_t> bytes;
    // Two hex digits per byte, plus room for the head and tail.
    DbgText t(2 * (size_t)len + 256);
    try {
        bytes.resize((size_t)len + 1);
    } catch (...) {
        return dbg_reply_error(id, "alloc failed");
    }
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    const uint32_t got = len > 0 ? memcard_debug_read_buffer(slot, (uint32_t)offset, (uint32_t)len, bytes.data()) : 0;
    if (got == 0)
        return dbg_reply_error(id, "slot empty or read failed");
    t.add("{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%u,\"hex\":\"", id, slot, offset, got);
    for (uint32_t i = 0; i < got; ++i)
        t.add("%02x", bytes[i]);
    t.fin("\"}");
    t.send();
}

void handle_card_handoff(int id, const char *line)
{
    int count = json_get_int(line, "count", 64);
    uint32_t index = 0, total = 0;
    const SioCardHandoff *ring = sio_get_card_handoff(&index, &total);
    const uint32_t cap = sio_card_handoff_cap();
    // Bounded by the request, the ring's capacity and what has been recorded. Unlike the clamped
    // commands, a count of 0 or less gives an empty list here.
    const uint32_t n = count <= 0 ? 0 : (uint32_t)dbg_min(dbg_min((uint64_t)count, cap), total);
    DbgText t((size_t)n * 220 + 256);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%u,\"count\":%u,\"entries\":[", id, sio_card_handoff_armed(),
          total, n);
    for (uint32_t i = 0; ring && cap && i < n; ++i) {
        // index is the slot after the newest record, so this walks from n slots behind it up to
        // the newest. Adding cap first keeps the unsigned subtraction from wrapping: with index 2,
        // cap 8 and n 4 the slots are 6, 7, 0, 1.
        const SioCardHandoff &h = ring[(index + cap - n + i) % cap];
        t.add("%s{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%04X\",\"pc\":" DBG_HEX ",\"func\":" DBG_HEX
              ",\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
              i ? "," : "", handoff_kind(h.kind), h.byte, h.imask, h.store_pc, h.func, h.ctrl, h.stat, h.mc_state,
              (unsigned long long)h.cycle);
    }
    t.fin("]}");
    t.send();
}

// Lists the newest closed transactions, oldest first, then the open one. "count" is the number of
// closed transactions fetched, before the slot filter; "emitted" is the number written, the open
// one included.
void handle_card_txn_dump(int id, const char *line)
{
    const int count = dbg_arg_int_clamped(line, "count", 16, 1, (int)SIO_TXN_RECORDS);
    const int slot = json_get_int(line, "slot", -1);
    std::vector<SioCardTxn> closed;
    try {
        closed.resize((size_t)count);
    } catch (...) {
        return dbg_reply_error(id, "alloc failed");
    }
    const uint32_t n = sio_get_card_txns(closed.data(), (uint32_t)count);
    SioCardTxn live{};
    const int open = sio_get_card_txn_live(&live);
    // Sequence numbers count closed transactions: the open one carries the
    // next, the newest closed one the last.
    const uint32_t total_closed = open ? live.txn_seq : n ? closed[n - 1].txn_seq + 1 : 0;
    // One entry more than the closed ones, to leave room for the open transaction.
    const size_t budget = dbg_reply_budget((size_t)n + 1, 4096);
    DbgText t(budget + 256);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%u,\"entries\":[", id,
          total_closed, yes(open), slot, n);
    unsigned emitted = 0;
    bool room = true;
    for (uint32_t i = 0; room && i < n; ++i) {
        if (slot >= 0 && closed[i].slot != slot)
            continue;
        // The comma goes in before the entry, so a failed entry leaves it behind and it has to be
        // taken back below.
        if (emitted && !t.add(","))
            break;
        room = emit_card_txn_json(t, closed[i], false);
        // A failed entry has already restored the text to just after the comma. The last character
        // is cut only if something was emitted, because otherwise no comma was written and the cut
        // would damage the head.
        if (room)
            ++emitted;
        else if (emitted)
            t.truncate(t.size() - 1);
    }
    // Tried only if no closed entry failed for lack of room, so the open transaction is not listed
    // after a gap.
    if (room && open && (slot < 0 || live.slot == slot)) {
        // Taken before the comma, so one truncate removes both the comma and whatever followed it.
        const size_t mark = t.size();
        if ((!emitted || t.add(",")) && emit_card_txn_json(t, live, true))
            ++emitted;
        else
            t.truncate(mark);
    }
    t.fin("],\"emitted\":%u}", emitted);
    t.send();
}

void handle_card_data_writes(int id, const char *line)
{
    const int count = dbg_arg_int_clamped(line, "count", 256, 1, 4096);
    CardDataWrite *ring = nullptr;
    uint64_t total = 0;
    int head = 0;
    const unsigned avail = card_data_writes_get(&ring, &total, &head);
    const unsigned n = (unsigned)dbg_min((uint64_t)count, avail);
    // 512 bytes short of the buffer: an entry is started only while at least that much is left for
    // it and the closing text. The walk goes from older to newer, so a smaller count moves its
    // start closer to the newest write.
    constexpr size_t kLimit = 65024;
    DbgText t(65536);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%u,\"entries\":[", id,
          (unsigned long long)total, avail, n);
    // head is the slot after the newest write in a ring of 4096. With head 10 and n 256 the start
    // is 3850, so the loop reads 3850 to 4095 and then wraps to 0 to 9.
    const unsigned start = (unsigned)(head + 4096 - (int)n) % 4096u;
    for (unsigned i = 0; ring && i < n && t.size() <= kLimit; ++i) {
        const CardDataWrite &w = ring[(start + i) % 4096u];
        t.add("%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":" DBG_HEX ",\"value\":" DBG_HEX ",\"width\":%u,\"mc_state\":%u,"
              "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":" DBG_HEX ",\"func\":" DBG_HEX "}",
              i ? "," : "", (unsigned long long)w.seq, (unsigned long long)w.cyc, w.addr, w.value, w.width, w.mc_state,
              w.mc_idx, w.slot, w.store_pc, w.func);
    }
    t.fin("]}");
    t.send();
}

void handle_card_data_writes_reset(int id, const char *)
{
    card_data_writes_reset();
    dbg_reply_ok(id);
}

void handle_card_read_summary(int id, const char *)
{
    CardReadSummary *rows = nullptr;
    const unsigned n = card_read_summary_get(&rows);
    // Stops starting entries when fewer than 513 bytes of the 16384 are left.
    constexpr size_t kLimit = 15871;
    DbgText t(16384);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":32,\"entries\":[", id, n);
    for (unsigned i = 0; rows && i < n && t.size() <= kLimit; ++i) {
        const CardReadSummary &r = rows[i];
        // 32 hex digits for the first 16 data bytes, and a terminator. Each snprintf below writes
        // two digits and a terminator that the next one overwrites; the last terminator lands at
        // index 32.
        char peek[33];
        for (int k = 0; k < 16; ++k)
            std::snprintf(peek + 2 * k, 3, "%02X", r.data[k]);
        t.add("%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
              "\"data_idx\":%u,\"current_func\":" DBG_HEX ",\"last_store_pc\":" DBG_HEX ",\"dest_ram\":" DBG_HEX
              ",\"data_peek\":\"%s\"}",
              i ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cyc, r.slot, r.cmd, r.sector, r.checksum,
              r.data_idx, r.current_func, r.last_store_pc, r.dest_ram, peek);
    }
    t.fin("]}");
    t.send();
}

void handle_card_read_summary_reset(int id, const char *)
{
    card_read_summary_reset();
    dbg_reply_ok(id);
}

// Sends an empty listing. The count is echoed after being held to 0 to 65536, and "filtered" tells
// whether either address bound was given; the values of the bounds are not used.
void handle_card_trace_dump(int id, const char *line)
{
    char tmp[32];
    const int count = json_get_int(line, "count", 200);
    const int shown = count < 0 ? 0 : count > 65536 ? 65536 : count;
    const bool filtered = json_get_str(line, "addr_lo", tmp, sizeof tmp) || json_get_str(line, "addr_hi", tmp, sizeof tmp);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}", id, shown,
                          filtered ? 1 : 0);
}

// Lists one page of the card-manager ring without changing it. To page backwards, pass the
// smallest seq received as "before"; "newest" just reverses the order inside the page.
void handle_card_mgr_trace(int id, const char *line)
{
    const SerialTraces &s = T();
    const int count = dbg_arg_int_clamped(line, "count", 256, 1, (int)kCardMgrRing);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const int before = json_get_int(line, "before", -1);
    const uint64_t total = s.card_mgr_seq;
    const uint64_t oldest = total > kCardMgrRing ? total - kCardMgrRing : 0;
    // Exclusive end of the page. A "before" that is missing, negative or not below the total means
    // the page ends at the newest record.
    const uint64_t end = before >= 0 && (uint64_t)before < total ? (uint64_t)before : total;
    // Takes up to count records below end, but none older than the ring holds. With total 70000
    // the oldest is 4464, so before 4500 and count 256 give 4464 to 4499. If before is under the
    // oldest, the inner minimum makes the page empty instead of letting the subtraction wrap.
    const uint64_t begin = end - dbg_min((uint64_t)count, end - dbg_min(oldest, end));
    const size_t cap = (size_t)(end - begin) * 688 + 256;
    DbgText t(cap);
    if (!t.ok())
        return dbg_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)oldest);
    bool first = true;
    // 688 bytes are set aside for each entry, and none is started with less than that left. A ring
    // that was never allocated gives an empty list.
    for (uint64_t k = 0; s.card_mgr && k < end - begin && t.size() + 688 < cap; ++k) {
        const uint64_t seq = newest ? end - 1 - k : begin + k;
        const DebugCardMgrRecord &r = s.card_mgr[seq % kCardMgrRing];
        // A slot is listed only if it holds the number the walk expects there; a skipped slot is
        // why the comma depends on first and not on k.
        if (r.seq != seq)
            continue;
        t.add("%s{\"seq\":%llu,\"src\":%u,\"rep\":%u,\"frame\":%u,\"func\":" DBG_HEX ",\"pc\":" DBG_HEX
              ",\"ra\":" DBG_HEX ",\"a0\":" DBG_HEX ",\"a1\":" DBG_HEX ",\"a2\":" DBG_HEX ",\"a3\":" DBG_HEX
              ",\"v0\":" DBG_HEX ",\"t0\":" DBG_HEX ",\"t1\":" DBG_HEX,
              first ? "" : ",", (unsigned long long)r.seq, r.src, r.rep, r.frame, r.func, r.pc, r.ra, r.a0, r.a1, r.a2,
              r.a3, r.v0, r.t0, r.t1);
        // Labels for r.words, matched by position. An extra label does not compile, but a missing
        // one leaves a null pointer that would reach %s, so the list has to change together with
        // kCardMgrWords.
        static const char *const words[kCardMgrWords] = {
            "s9f20", "s9f24", "s9f28", "s9f2c", "s9f30", "s9f34", "s7258", "s725c", "s7264", "s74bc",
            "s7500", "s7504", "s7508", "s750c", "s7510", "s7514", "s7518", "s751c", "s7520", "s7528",
            "s752c", "s7558", "s7568", "s756c"};
        for (int w = 0; w < kCardMgrWords; ++w)
            t.add(",\"%s\":" DBG_HEX, words[w], r.words[w]);
        t.add("}");
        first = false;
    }
    t.fin("]}");
    t.send();
}

void handle_card_mgr_clear(int id, const char *)
{
    SerialTraces &t = T();
    if (t.card_mgr)
        std::memset(static_cast<void *>(t.card_mgr), 0, sizeof(DebugCardMgrRecord) * kCardMgrRing);
    // Numbering starts again at 0, so a "before" value saved earlier no longer refers to the same
    // record.
    t.card_mgr_seq = 0;
    dbg_reply_ok(id);
}
