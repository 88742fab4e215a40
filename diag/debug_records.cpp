// Recording hooks of the debug server: unknown dispatches, BIOS calls, the
// read watch, FMV quiet, the capture mark and shared argument parsers.
#include "diag/debug_records.h"

#include "diag/debug_cmd_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug_server.h"
#include "diag/wide_png.h"
#include "gpu/gl/gl_render_thread.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_dispatch.h"

extern uint64_t s_frame_count;

namespace {

// ---- Unknown dispatches ----
UnknownDispatchEntry s_unknown_ring[kUnknownRingSize];
// Number of records ever made, and the number the next one gets. A record sits at its number
// modulo the ring size, so a new one overwrites the oldest once the ring is full.
uint64_t s_unknown_seq = 0;
struct UnknownUnique {
    uint32_t phys;
    uint64_t count;
};
// Open-addressed table keyed by physical address, where phys 0 marks a free slot. Entries are not
// removed one by one, so a search may stop at the first free slot.
UnknownUnique s_unknown_unique[kUnknownUniqueSlots];
uint32_t s_unknown_unique_count = 0;

// ---- Dispatch ring (no writer) ----
uint32_t s_dispatch_ring[65536];

// ---- BIOS calls ----
constexpr uint32_t kBiosRing = 65536;
constexpr uint32_t kBiosUnique = 2048;
BiosCallEntry s_bioscall_ring[kBiosRing];
uint64_t s_bioscall_seq = 0;
BiosCallUnique s_bioscall_unique[kBiosUnique];
uint32_t s_bioscall_unique_count = 0;

// ---- Read watch ----
DebugRecRecord *s_rec_buf = nullptr;
uint32_t s_rec_count = 0;
uint32_t s_rec_overflow = 0;
// Frame whose reads are recorded; a negative value means none.
int64_t s_rec_frame = -1;
// Watched range, with lo included and hi excluded.
uint32_t s_rwatch_lo = 0, s_rwatch_hi = 0;

// ---- FMV quiet ----
int s_fmv_quiet_env = -1;
int s_fmv_quiet = 0;

// ---- Capture mark ----
uint64_t s_capture_mark_count = 0;
uint64_t s_capture_mark_frame = 0;
char s_capture_wide_path[512];
int s_capture_wide_ok = 0;
int s_capture_frozen = 0;

// ---- PC probe list ----
uint32_t s_pc_probe_addr[kPcProbeSlots];
int s_pc_probe_count = 0;

// ---- Guest cycle profile ----
constexpr uint32_t kGcpSlots = 4096;
uint32_t s_gcp_addr[kGcpSlots];
uint64_t s_gcp_cnt[kGcpSlots];
uint64_t s_gcp_total = 0;
uint64_t s_gcp_drops = 0;

void gcp_record(uint64_t, uint32_t periods, uint64_t)
{
    // The total is raised before the tests below, so it also holds periods with no known function
    // and those that found no slot.
    s_gcp_total += periods;
    const uint32_t a = g_psx_last_fn_entry;
    if (a == 0)
        return;
    const uint32_t h = (a >> 2) * 0x9E3779B1u;
    // At most 16 slots are tried, which bounds the cost of a sample. guest_cycle_profile_count
    // must use the same hash and the same limit, or it would miss entries stored here.
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t s = (h + i) % kGcpSlots;
        if (s_gcp_addr[s] == a) {
            s_gcp_cnt[s] += periods;
            return;
        }
        if (s_gcp_addr[s] == 0) {
            s_gcp_addr[s] = a;
            s_gcp_cnt[s] = periods;
            return;
        }
    }
    s_gcp_drops += periods;
}

}  // namespace

namespace {

void unknown_count(uint32_t phys)
{
    // Physical 0 marks an empty slot, so it cannot be counted.
    if (phys == 0)
        return;
    const uint32_t start = (phys >> 2) % kUnknownUniqueSlots;
    // The probe may cover the whole table. Once every slot is taken, known addresses still count
    // up and new ones are left out, though the ring keeps their records.
    for (uint32_t i = 0; i < kUnknownUniqueSlots; ++i) {
        UnknownUnique &u = s_unknown_unique[(start + i) % kUnknownUniqueSlots];
        if (u.phys == phys) {
            ++u.count;
            return;
        }
        if (u.phys == 0) {
            u.phys = phys;
            u.count = 1;
            ++s_unknown_unique_count;
            return;
        }
    }
}

}  // namespace

// ---- Unknown dispatches ------------------------------------------------------

void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1)
{
    const uint64_t seq = s_unknown_seq++;
    UnknownDispatchEntry &e = s_unknown_ring[seq % kUnknownRingSize];
    e.seq = seq;
    e.addr = addr;
    e.phys = phys;
    e.ra = ra;
    e.a0 = a0;
    e.a1 = a1;
    e.frame = (uint32_t)s_frame_count;
    unknown_count(phys);
}


// Hands out the address with the highest count and returns 1, or 0 when no counts are left.
// Repeated calls give the addresses in falling order, and on a tie the lower slot comes first. The
// counts are used up by this, so crash_trace_unknown_rebuild has to follow before the table is
// read again.
int crash_trace_unknown_take_max(uint32_t *phys, uint64_t *count)
{
    int best = -1;
    for (uint32_t i = 0; i < kUnknownUniqueSlots; ++i)
        if (s_unknown_unique[i].count && (best < 0 || s_unknown_unique[i].count > s_unknown_unique[best].count))
            best = (int)i;
    if (best < 0)
        return 0;
    *phys = s_unknown_unique[best].phys;
    *count = s_unknown_unique[best].count;
    // Only the count is cleared. Clearing phys as well would make a free slot in the middle of a
    // probe run and hide the entries behind it.
    s_unknown_unique[best].count = 0;
    return 1;
}

// Counts again from the ring, so afterwards the table covers only the records the ring still
// holds; older ones no longer contribute.
void crash_trace_unknown_rebuild()
{
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_unique_count = 0;
    const uint64_t n = s_unknown_seq < kUnknownRingSize ? s_unknown_seq : kUnknownRingSize;
    for (uint64_t seq = s_unknown_seq - n; seq < s_unknown_seq; ++seq)
        unknown_count(s_unknown_ring[seq % kUnknownRingSize].phys);
}

// Returns whatever the slot holds now. The record's own seq tells whether it is the one asked for
// or a later one that replaced it.
UnknownDispatchEntry crash_trace_unknown_get(uint32_t seq) { return s_unknown_ring[seq % kUnknownRingSize]; }
uint64_t crash_trace_unknown_seq_get() { return s_unknown_seq; }
uint32_t crash_trace_unknown_unique_count() { return s_unknown_unique_count; }

uint64_t crash_trace_unknown_unique_lookup(uint32_t phys)
{
    if (phys == 0)
        return 0;
    const uint32_t start = (phys >> 2) % kUnknownUniqueSlots;
    for (uint32_t i = 0; i < kUnknownUniqueSlots; ++i) {
        const UnknownUnique &u = s_unknown_unique[(start + i) % kUnknownUniqueSlots];
        if (u.phys == phys)
            return u.count;
        if (u.phys == 0)
            return 0;
    }
    return 0;
}

uint32_t crash_trace_dispatch_ring_get(uint32_t seq) { return s_dispatch_ring[seq % 65536u]; }
uint64_t crash_trace_dispatch_seq_get() { return 0; }

// ---- BIOS calls --------------------------------------------------------------

BiosCallUnique *psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1,
                                    uint32_t a2, uint32_t a3, uint32_t ra)
{
    // Same numbering as the unknown dispatches: call 65541 goes to slot 5 and replaces call 5.
    const uint64_t seq = s_bioscall_seq++;
    BiosCallEntry &e = s_bioscall_ring[seq % kBiosRing];
    e.seq = seq;
    e.table = table;
    e.index = index;
    e.func = func;
    e.a0 = a0;
    e.a1 = a1;
    e.a2 = a2;
    e.a3 = a3;
    e.ra = ra;
    e.current_func = g_debug_current_func_addr;
    e.frame = (uint32_t)s_frame_count;
    e.in_exc = psx_get_in_exception() ? 1 : 0;
    const uint32_t h = (index * 0x9E3779B1u) ^ (table >> 2);
    for (uint32_t i = 0; i < kBiosUnique; ++i) {
        BiosCallUnique &u = s_bioscall_unique[(h + i) % kBiosUnique];
        // A free slot is known by its count, not by its key, because table 0 with index 0 is a
        // possible key. This test must come first, or such a call would match an untouched slot.
        if (u.count == 0) {
            u.table = table;
            u.index = index;
            u.count = 1;
            ++s_bioscall_unique_count;
            // The pointer leads into the static table; the caller must not free it.
            return &u;
        }
        if (u.table == table && u.index == index) {
            ++u.count;
            return &u;
        }
    }
    // All 2048 slots hold other calls. The ring entry has been written all the same.
    return nullptr;
}

// Clears the unknown dispatches and the BIOS calls only. Read watch, capture mark, probe list and
// cycle profile keep their state between tests.
void debug_records_reset_for_tests()
{
    std::memset(s_unknown_ring, 0, sizeof s_unknown_ring);
    s_unknown_seq = 0;
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_unique_count = 0;
    std::memset(s_bioscall_ring, 0, sizeof s_bioscall_ring);
    s_bioscall_seq = 0;
    std::memset(s_bioscall_unique, 0, sizeof s_bioscall_unique);
    s_bioscall_unique_count = 0;
}

// The ring size divides 2^32, so a sequence number cut to 32 bits still selects the right slot.
BiosCallEntry psx_bioscall_get(uint32_t seq) { return s_bioscall_ring[seq % kBiosRing]; }
uint64_t psx_bioscall_seq_get() { return s_bioscall_seq; }
uint32_t psx_bioscall_unique_count() { return s_bioscall_unique_count; }
BiosCallUnique psx_bioscall_unique_slot(uint32_t i)
{
    return i < kBiosUnique ? s_bioscall_unique[i] : BiosCallUnique{};
}

// ---- Hooks -------------------------------------------------------------------

void debug_server_trace_dispatch(uint32_t) {}
void debug_server_log_probe() {}
void debug_server_log_restore_event() {}
void debug_server_log_thread_event(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_sio_write(uint32_t, uint32_t, uint32_t) {}
void debug_server_cyc_observe() {}
void debug_server_wait_if_paused() {}
// The function entered last, which gcp_record charges with the next sample.
void debug_server_log_call_entry_fn(uint32_t addr) { g_psx_last_fn_entry = addr; }

// ---- Read watch --------------------------------------------------------------

void debug_rec_configure(DebugRecRecord *buffer, int64_t frame, uint32_t lo, uint32_t hi)
{
    // The buffer stays with the caller and must have room for kDebugRecCapacity records, the only
    // limit the recording hook checks. It has to outlive the watch, which a call with a null
    // buffer ends.
    s_rec_buf = buffer;
    s_rec_frame = frame;
    s_rwatch_lo = lo;
    s_rwatch_hi = hi;
    // The bus reports RAM word reads only while a window is armed.
    g_ram_read_watch_active = buffer && lo < hi ? 1 : 0;
    s_rec_count = 0;
    s_rec_overflow = 0;
}

void debug_server_trace_ram_read_watch(uint32_t addr, uint32_t value)
{
    // With lo 0x1000 and hi 0x1010 a read at 0x100C is recorded and one at 0x1010 is not. The
    // frame must match exactly, so recording ends by itself when the frame counter moves on.
    if (addr < s_rwatch_lo || addr >= s_rwatch_hi || s_rec_frame < 0 || (int64_t)s_frame_count != s_rec_frame ||
        !s_rec_buf)
        return;
    // A full buffer keeps its first records; later reads are only counted.
    if (s_rec_count < kDebugRecCapacity) {
        DebugRecRecord &r = s_rec_buf[s_rec_count++];
        r.kind = 4;
        r.addr = addr;
        r.val = value;
        r.pc = 0;
        r.ra = 0;
        r.cyc = psx_get_cycle_count();
    } else {
        ++s_rec_overflow;
    }
}

// Starts a new recording with the buffer and range set by debug_rec_configure, which this leaves
// as they are. Earlier records are overwritten from the start.
void debug_rec_arm_frame(int64_t frame)
{
    s_rec_count = 0;
    s_rec_overflow = 0;
    s_rec_frame = frame < 0 ? -1 : frame;
}

int64_t debug_rec_frame() { return s_rec_frame; }
uint32_t debug_rec_count() { return s_rec_count; }
uint32_t debug_rec_overflow() { return s_rec_overflow; }
const DebugRecRecord *debug_rec_buffer() { return s_rec_buf; }

// ---- FMV quiet ---------------------------------------------------------------

int debug_server_set_fmv_quiet(int on)
{
    // The variable is read on the first call only, so later changes to it have no effect. A value
    // starting with 0 blocks quiet mode for good; unset or anything else leaves the choice to the
    // caller.
    if (s_fmv_quiet_env < 0) {
        const char *v = std::getenv("PSX_DEBUG_FMV_QUIET");
        s_fmv_quiet_env = (v && v[0] == '0') ? 0 : 1;
    }
    s_fmv_quiet = (s_fmv_quiet_env == 1 && on) ? 1 : 0;
    return s_fmv_quiet;
}

int debug_server_fmv_quiet() { return s_fmv_quiet ? 1 : 0; }

// ---- Capture mark ------------------------------------------------------------

int debug_server_capture_mark()
{
    // A second mark before the release changes nothing and returns 1, so the first capture stays
    // intact. A mark that was taken returns 0.
    if (s_capture_frozen)
        return s_capture_frozen;
    ++s_capture_mark_count;
    s_capture_mark_frame = s_frame_count;
    // The path is set even when no picture gets written, so a reader has to check
    // s_capture_wide_ok. A mark at frame 1200 names capture_mark_1200_wide.png.
    std::snprintf(s_capture_wide_path, sizeof s_capture_wide_path, "capture_mark_%llu_wide.png",
                  (unsigned long long)s_capture_mark_frame);
    gl_renderer_sync_cpu();
    if (gr_wide_supported())
        s_capture_wide_ok = write_wide_png(s_capture_wide_path, nullptr, nullptr) == nullptr ? 1 : 0;
    else
        s_capture_wide_ok = 0;
    s_capture_frozen = 1;
    gpu_gp0_ring_set_frozen(1);
    gl_renderer_render_thread_sync("capture_mark");
    present_image_ring_set_frozen(1);
    gpu_timeline_set_frozen(1);
    return 0;
}

// Lets the three rings record again and allows the next mark. Count, frame and path of the last
// mark stay readable.
void debug_server_capture_release()
{
    s_capture_frozen = 0;
    gpu_gp0_ring_set_frozen(0);
    present_image_ring_set_frozen(0);
    gpu_timeline_set_frozen(0);
}

DebugCaptureState debug_server_capture_state()
{
    return {s_capture_mark_count, s_capture_mark_frame, s_capture_wide_path, s_capture_wide_ok, s_capture_frozen};
}

// Sets defaults first, then lets the request override them. By default the window is the newest
// 1048576 records: a total of 1500000 gives seq_lo 451424 and seq_hi 1500000. A null line keeps
// the defaults, and count ends up between 1 and 2048.
void fn_dump_parse(const char *line, uint64_t total, uint64_t *seq_lo, uint64_t *seq_hi, uint32_t *addr_lo,
                   uint32_t *addr_hi, int *count)
{
    *seq_lo = total > 1048576u ? total - 1048576u : 0;
    *seq_hi = total;
    *addr_lo = 0;
    *addr_hi = 0xFFFFFFFFu;
    *count = 256;
    if (!line)
        return;
    dbg_arg_u64(line, "seq_lo", seq_lo);
    dbg_arg_u64(line, "seq_hi", seq_hi);
    dbg_arg_hex(line, "addr_lo", addr_lo);
    dbg_arg_hex(line, "addr_hi", addr_hi);
    int c = json_get_int(line, "count", *count);
    if (c < 1)
        c = 1;
    if (c > 2048)
        c = 2048;
    *count = c;
}

void pc_probe_parse_list(const char *text)
{
    if (!text)
        return;
    // strtok_r writes into its text, so it works on a copy.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s", text);
    char *save = nullptr;
    for (char *tok = strtok_r(buf, ", \t\n", &save); tok; tok = strtok_r(nullptr, ", \t\n", &save)) {
        // The mask drops the segment bits, so 0x80010000 and 0xA0010000 both become 0x00010000 and
        // the second is found as a duplicate. A token that is no number gives 0 and is skipped.
        const uint32_t phys = (uint32_t)std::strtoul(tok, nullptr, 0) & 0x1FFFFFFFu;
        if (phys == 0)
            continue;
        bool have = false;
        for (int i = 0; i < s_pc_probe_count; ++i)
            have = have || s_pc_probe_addr[i] == phys;
        if (have || s_pc_probe_count >= kPcProbeSlots)
            continue;
        s_pc_probe_addr[s_pc_probe_count++] = phys;
    }
}

int pc_probe_count() { return s_pc_probe_count; }
// 0 means no such index; the parser does not store that address.
uint32_t pc_probe_addr(int index) { return index >= 0 && index < s_pc_probe_count ? s_pc_probe_addr[index] : 0; }
void pc_probe_clear()
{
    s_pc_probe_count = 0;
    std::memset(s_pc_probe_addr, 0, sizeof s_pc_probe_addr);
}

int ce_profile_json(char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    const int n = std::snprintf(buf, (size_t)size,
                                "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,\"kb\":%u,"
                                "\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[]}",
                                4294967295u, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
    if (n < 0)
        return 0;
    // On a cut text this is the length really in the buffer, not the one snprintf wanted.
    return n < size ? n : size - 1;
}

// ---- Guest cycle profile -----------------------------------------------------

int guest_cycle_profile_install()
{
    uint32_t period = 4096;
    const char *v = std::getenv("PSX_GCP_PERIOD");
    if (v && v[0]) {
        char *end = nullptr;
        const unsigned long p = std::strtoul(v, &end, 0);
        // A text that is no number, or 0, keeps the default: a zero period
        // would leave the installed hook unused.
        if (end != v && p > 0 && p <= 0xFFFFFFFFul)
            period = (uint32_t)p;
    }
    psx_cycle_sample_hook = gcp_record;
    psx_cycle_sample_period = period;
    return (int)period;
}

uint64_t guest_cycle_profile_total() { return s_gcp_total; }

// Periods charged to one function, or 0 when it was not sampled or found no slot.
uint64_t guest_cycle_profile_count(uint32_t fn)
{
    if (fn == 0)
        return 0;
    const uint32_t h = (fn >> 2) * 0x9E3779B1u;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t s = (h + i) % kGcpSlots;
        if (s_gcp_addr[s] == fn)
            return s_gcp_cnt[s];
        if (s_gcp_addr[s] == 0)
            return 0;
    }
    return 0;
}
