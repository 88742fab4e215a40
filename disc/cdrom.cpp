// CD-ROM controller.
//
// The guest talks to the drive through four byte ports whose meaning depends
// on a 2-bit index register: a status byte, the parameter FIFO (16 bytes),
// the response FIFO (16 bytes), the sector data port, the interrupt enable
// and flag registers and the CD audio volume latches. A command produces a
// first response (INT3, or INT5 on errors) and for some commands a second one
// later (INT2). While a read stream runs, one sector arrives per sector period
// (451,584 cycles at single speed, half at double speed) into an 8-slot ring
// and is announced with INT1.
//
// A posted response becomes visible to the interrupt controller 5000 cycles
// after it is posted and raises IRQ 2 at most once; the flag stays until the
// guest acknowledges it. While a flag is posted, new commands wait in a
// one-entry queue, second responses and lid interrupts wait, and data-ready
// interrupts are held back.
#include "disc/cdrom.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "diag/trace_rings.h"
#include "machine/dma.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/psx_dispatch.h"
#include "disc/cdrom_deps.h"
#include "host/frontend_state.h"
#include "disc/disc_api.h"
#include "audio/spu.h"
#include "audio/xa.h"

namespace {

// ---- Constants ------------------------------------------------------------------

constexpr uint32_t kPresentDelay = 5000;       // posting → visible to the INTC
// One sector holds 588 stereo frames of CD audio, and 588 * 768 cycles = 451,584. Red-book
// playback uses this value whatever the speed bit of the mode says; the read stream chooses
// between it and kPeriod2x through period().
constexpr int32_t kPeriod1x = 451584;          // one sector at single speed
constexpr int32_t kPeriod2x = 225792;          // one sector at double speed
// 60 of these make 33,868,800 cycles, the same second that 75 single-speed sectors fill. Divided
// by a rate in sectors per frame it gives the accelerated read period: at the default rate of 32,
// 564,480 / 32 = 17,640 cycles.
constexpr int32_t kFrameCycles = 564480;       // one 60 Hz frame
// A raw 2,352-byte sector without its 12 sync bytes, the largest payload a guest can ask for.
// Ordinary data reads fill only the first 2,048 bytes of a slot.
constexpr int kSlotBytes = 2340;
// Must stay a power of two: slot numbers are wrapped with `& (kRingSlots - 1)`.
constexpr int kRingSlots = 8;
// Stands for "no timing record"; timing_at() answers it with null, so holders of a sequence number
// need no separate flag.
constexpr uint64_t kNoSeq = ~0ull;

// ---- Register and FIFO state ----------------------------------------------------

uint8_t index_reg = 0;
// The drive status that opens most responses, not the status byte of port 0x1F801800. Bits used
// here: 0x01 error, 0x02 motor on, 0x10 shell open, 0x20 reading, 0x40 seeking, 0x80 playing CD
// audio.
uint8_t stat_reg = 0x10;
// Only bit 0x80 matters to the code here: while it is clear, neither the data port nor DMA hands
// out sector bytes.
uint8_t request_reg = 0;
uint8_t irq_enable = 0x1F;
// Number of the posted response (1 to 5), 0 once the guest has acknowledged it. It is the gate of
// the whole controller: a new response may be posted only while it is 0, because the response FIFO
// holds a single response.
uint8_t irq_flag = 0;
uint8_t param_fifo[16];
int32_t param_count = 0;
uint8_t response_fifo[16];
int32_t response_count = 0;
// Kept within 0 <= response_read <= response_count <= 16. The port read stops at response_count,
// and a snapshot that breaks the rule is refused.
int32_t response_read = 0;
// Absolute cycle from which the posted response may raise IRQ 2; 0 means that there is nothing to
// wait for.
uint64_t cdrom_irq_present_due = 0;
// Set when the posted response has raised IRQ 2 and cleared by the next post or a full
// acknowledge. Without it every service pass would raise the same response again.
int32_t cdrom_intc_request_latched = 0;
// Counts posted responses. raise_now() copies it to cdrom_intc_latched_generation, so the two
// differ while the newest response has not yet been raised.
uint32_t cdrom_irq_generation = 0;
uint32_t cdrom_intc_latched_generation = 0;

// A command written while a flag was posted. It carries its own copy of the parameters because
// command_write() empties the parameter FIFO for the next command. There is one entry, so a
// further command written before it runs replaces it.
struct QueuedCmd {
    uint8_t cmd;
    uint8_t params[16];
    int32_t param_count;
    int32_t valid;
};
QueuedCmd queued_cmd{};

// The second response of a command, due at an absolute cycle. It is delivered only when that cycle
// has passed and no flag is posted; any newly executed command cancels it.
struct PendingResponse {
    uint8_t cmd;
    int32_t active;
    int32_t phase;
    uint64_t due;
};
PendingResponse pending{};

// A data-ready interrupt (INT1) that came due while another flag was posted. The status byte and
// ring slot beside it belong to the moment the sector arrived, and have a meaning only while this
// is set.
uint8_t pending_dataready = 0;
uint8_t pending_dataready_stat = 0;
int32_t pending_dataready_slot = 0;
// Absolute cycle at which the held INT1 is tried; 0 while the guest has not yet acknowledged the
// flag that blocks it.
uint64_t pending_present_due = 0;

// Volumes written through the ports gather here and change nothing audible until the guest writes
// bit 0x20 to port 3 with index 3. That write copies all four to cd_decode_vol together, so a
// half-written matrix is not applied.
uint8_t cd_pending_vol[4] = {0x80, 0x00, 0x00, 0x80};
uint8_t cd_decode_vol[4] = {0x80, 0x00, 0x00, 0x80};

IsoHandle iso_handle = nullptr;
// GetID's licence letters of the mounted disc (bytes 4..7), set at mount.
char s_licence[5] = "SCEA";

// ---- Drive state --------------------------------------------------------------------

uint8_t mode_reg = 0;
uint8_t seek_min = 0, seek_sec = 0, seek_sect = 0;
// Target of the last Setloc as an LBA; -1 after a reset or a disc change. It survives the read
// that uses it, since Play without a track number starts from it.
int32_t s_setloc_lba = -1;
// Set by Setloc until a read or a finished seek has used the target. It lets a repeated ReadN tell
// "go on" from "go somewhere else".
int32_t setloc_pending = 0;
int32_t setloc_seek_far = 0;
int32_t read_min = 0, read_sec = 0, read_sect = 0;
int32_t reading = 0;
uint8_t read_cmd = 0;
// Cycles left until the next sector, counted down by the elapsed time of each read_step(). Unlike
// the `due` fields it is relative, so it can stand still while the guest is busy and can be saved
// as it is.
int32_t read_delay = 0;
uint8_t filter_file = 0, filter_channel = 0;
uint8_t cd_muted = 0;

// One delivered sector. Size 0 marks an empty slot; bytes from read_pos up to size are still to be
// taken by the guest, through the data port or DMA, which share this position.
struct CdromSectorSlot {
    uint8_t data[kSlotBytes];
    int32_t size;
    int32_t read_pos;
};
CdromSectorSlot s_sector_ring[kRingSlots];
// s_ring_read is the slot the guest sees and s_ring_write the slot filled last, not the next free
// one. Equal values mean no newer sector waits. After empty_ring() both are 0, so the first sector
// lands in slot 1.
int32_t s_ring_read = 0;
int32_t s_ring_write = 0;

// An end-of-audio sector was read and its INT4 is still owed; it is posted as soon as no flag is
// in the way.
int32_t xa_data_end_pending = 0;

int32_t last_sector_lba = -1;
int32_t last_sector_size = 0;
uint32_t last_sector_frame = 0;
uint8_t last_sector_mode = 0;
uint8_t last_sector_have_raw = 0;
uint8_t last_sector_raw_mode = 0;
uint8_t last_sector_xa_file = 0, last_sector_xa_channel = 0;
uint8_t last_sector_xa_submode = 0, last_sector_xa_coding = 0;
uint8_t last_sector_buffer[kSlotBytes];

// Absolute time at which the next sector should arrive, used for the timing records alone. The
// countdown that really triggers a sector is read_delay, so code that changes one has to change
// the other.
uint64_t s_cd_timing_next_due = 0;

// XA and CD audio playback state. The decoder and the red-book player hand
// their frames to the SPU's CD input (audio/xa.h).
int32_t xa_stream_active = 0;
uint8_t xa_stream_file = 0xFF, xa_stream_channel = 0xFF, xa_stream_coding = 0xFF;
// The decoder's last two samples of each channel. ADPCM predicts from them, so they must carry
// over from sector to sector and be zeroed when a stream is left, or the next stream would start
// with a click.
int32_t xa_hist_l[2] = {0, 0};
int32_t xa_hist_r[2] = {0, 0};
int32_t cdda_playing = 0;
int32_t cdda_track = 0;
int32_t cdda_lba = 0;
int32_t cdda_delay = 0;
int32_t cdda_data_end_pending = 0;
uint64_t cdda_sectors_played = 0;

// ---- Lid and roster -------------------------------------------------------------------

struct LidState {
    // `shell_open_latched` outlives `open`: after the lid has closed, it makes one more Getstat
    // report the shell bit, so a guest that polls slowly still learns of the disc change.
    uint64_t close_at;
    uint8_t open;
    uint8_t shell_open_latched;
};
LidState s_lid{};
int32_t s_lid_irq_pending = 0;
// Paths of the discs the user can swap between. Numbers seen outside start at 1 (disc n is row n -
// 1); a selection of 0 means none.
char s_disc_roster[CDROM_ROSTER_MAX][CDROM_ROSTER_PATH_MAX];
int32_t s_disc_roster_count = 0;
int32_t s_disc_selected = 0;

// ---- Speed, warm routes, boost -----------------------------------------------------------

int32_t s_accel_block_accum = 0;
uint64_t s_accel_consumer_waits = 0;
uint64_t s_accel_consumer_wait_cycles = 0;

// A recorded load: after a Setloc to arm_lba, the Setloc targets in `lbas` are expected in this
// order. While the guest follows them, sectors are served at `rate` per 60 Hz frame instead of the
// normal speed.
struct CdromWarmRoute {
    int32_t arm_lba;
    int32_t lbas[64];
    int32_t count;
    int32_t rate;
};
CdromWarmRoute s_warm_routes[16];
int32_t s_warm_routes_count = 0;
int32_t s_warm_route_configured = 0;
int32_t s_warm_route_enabled = 0;
int32_t s_warm_route_armed = 0;
int32_t s_warm_route_active = 0;
int32_t s_warm_route_armed_lba = -1;
int32_t s_warm_route_active_index = -1;
int32_t s_warm_route_last_lba = -1;
int32_t s_warm_route_next = 0;
uint64_t s_warm_route_matches = 0, s_warm_route_mismatches = 0, s_warm_route_sectors = 0;
uint64_t s_warm_route_consumer_waits = 0, s_warm_route_consumer_wait_cycles = 0;

int32_t s_savestate_cd_boost_vblanks = 0;

// ---- Diagnostics ---------------------------------------------------------------------------

CdromTraceEntry* cdrom_trace = nullptr;  // allocated on first use
// Total of entries written, not an index: entry n lives at n modulo the ring size, so only the
// newest CDROM_TRACE_RING are held. The command and sector histories work the same way.
uint64_t cdrom_trace_seq = 0;
CdromCommandRecord* command_history = nullptr;
uint64_t command_history_seq = 0;
CdromSectorRecord* sector_history = nullptr;
uint64_t sector_history_seq = 0;
CdromBurst s_bursts[CDROM_BURST_RING];
uint32_t s_burst_count = 0;
CdromTimingRecord s_cd_timing[CDROM_TIMING_RING];
uint64_t s_cd_timing_total = 0;
uint64_t s_cd_timing_irq_seq = kNoSeq;
uint64_t s_cd_timing_pending_seq = kNoSeq;
uint64_t s_dataready_fires = 0, s_int1_pended = 0, s_int1_lost = 0;
uint64_t s_ring_starved = 0, s_ring_dropped = 0;
uint64_t s_cd_timing_reset_seq = 0, s_cd_timing_reset_cycle = 0, s_cd_timing_stream_starts = 0;
uint64_t s_cd_probe_read_start_count = 0, s_cd_probe_read_start_cycles = 0;
uint64_t s_cd_probe_pause_count = 0, s_cd_probe_pause_cycles = 0;
uint64_t s_cd_probe_seek_count = 0, s_cd_probe_seek_cycles = 0;
uint64_t s_cd_probe_motor_count = 0, s_cd_probe_motor_cycles = 0;
uint64_t s_cd_probe_stop_count = 0, s_cd_probe_stop_cycles = 0;

// -1 means the environment has not been asked yet; the first use turns it into 0 or 1, and later
// changes of the variable go unnoticed.
int s_env_dma_trace = -1;
int s_env_rb_bisect = -1;

// ---- Small helpers ----------------------------------------------------------------------------

inline uint64_t now() { return psx_cycle_count; }

// Cycles from now until due: 0 when passed or unset, at most 0x7FFFFFFF.
inline int32_t cycles_until(uint64_t due) {
    const uint64_t t = now();
    if (due == 0 || due <= t) return 0;
    const uint64_t d = due - t;
    return d > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int32_t>(d);
}

inline uint32_t frame32() { return static_cast<uint32_t>(host_frame_count()); }

// 0x59 gives 5 * 10 + 9 = 59. Digits above 9 are not rejected: 0x1F gives 25.
inline uint8_t bcd_to_bin(uint8_t v) { return static_cast<uint8_t>((v >> 4) * 10 + (v & 15)); }
// Keeps the last two decimal digits: 74 gives 0x74 and 123 gives 0x23. Negative input counts as 0.
inline uint8_t bin_to_bcd(int v) {
    if (v < 0) v = 0;
    return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10));
}

// BCD minute, second, frame of an absolute frame count.
void bcd_msf(int64_t n, uint8_t* out) {
    // The caller adds the 150 frames (two seconds) that lie before LBA 0. For LBA 16 it passes
    // 166, which is 0 minutes, 2 seconds, 16 frames: 00 02 16. Minutes wrap at 100 because BCD has
    // only two digits.
    if (n < 0) n = 0;
    out[0] = bin_to_bcd(static_cast<int>((n / 4500) % 100));
    out[1] = bin_to_bcd(static_cast<int>((n % 4500) / 75));
    out[2] = bin_to_bcd(static_cast<int>(n % 75));
}

// MSF → LBA, computed wide and kept within i32 (values may come from a
// save state).
int32_t msf_to_lba(int64_t m, int64_t s, int64_t f) {
    // 00:02:00 gives 2 * 75 - 150 = 0, the first sector of the volume; anything earlier gives a
    // negative LBA.
    int64_t v = m * 4500 + s * 75 + f - 150;
    if (v < INT32_MIN) v = INT32_MIN;
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(v);
}

inline int32_t read_pos_lba() { return msf_to_lba(read_min, read_sec, read_sect); }

inline CdromSectorSlot& cur_slot() { return s_sector_ring[s_ring_read & (kRingSlots - 1)]; }
inline bool slot_unread(const CdromSectorSlot& s) { return s.size > 0 && s.read_pos < s.size; }

// Unset, empty and any value that begins with '0' count as off.
bool env_switch_on(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

uint64_t wall_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The image stays open through a lid cycle, so the handle alone does not say that the guest may
// use the disc.
bool disc_ready() { return iso_handle != nullptr && !s_lid.open; }

// After a change made outside the device walk (a port write, a reset, a
// swap, a restore): bring the scheduler's deadline in to the controller's
// next event, so that it is serviced on its cycle even when the guest
// touches no I/O port meanwhile (the bus computed the deadline before the
// access).
void pull_deadline();

// ---- Diagnostic records --------------------------------------------------------------------

void trace_cdrom(char kind, uint32_t address, uint32_t value, uint8_t width) {
    // Tracing must not disturb emulation: when the ring cannot be allocated the entry is dropped,
    // and the next call tries again.
    if (cdrom_trace == nullptr) {
        cdrom_trace = static_cast<CdromTraceEntry*>(std::calloc(CDROM_TRACE_RING, sizeof(CdromTraceEntry)));
        if (cdrom_trace == nullptr) return;
    }
    CdromTraceEntry& e = cdrom_trace[cdrom_trace_seq % CDROM_TRACE_RING];
    const CdromSectorSlot& s = cur_slot();
    e.seq = cdrom_trace_seq++;
    e.address = address;
    e.value = value;
    e.func = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.frame = frame32();
    e.istat = i_stat;
    e.kind = static_cast<uint8_t>(kind);
    e.width = width;
    e.index_reg = index_reg;
    e.stat_reg = stat_reg;
    e.irq_enable = irq_enable;
    e.irq_flag = irq_flag;
    e.param_count = static_cast<uint8_t>(param_count);
    e.response_read = static_cast<uint8_t>(response_read);
    e.response_count = static_cast<uint8_t>(response_count);
    e.slot_unread = slot_unread(s) ? 1 : 0;
    e.request_reg = request_reg;
    e.mode_reg = mode_reg;
    e.pending_cmd = pending.cmd;
    e.pending_active = static_cast<uint8_t>(pending.active);
    e.reading = static_cast<uint8_t>(reading);
    e.read_cmd = read_cmd;
    e.read_pos = s.read_pos;
    e.size = s.size;
    e.pending_in = pending.active ? cycles_until(pending.due) : 0;
    e.read_delay = read_delay;
}

// Keeps a FIFO count within the 16 bytes of the arrays before it is used as a copy length.
inline int clamp16(int v) { return v < 0 ? 0 : (v > 16 ? 16 : v); }

void record_command_history(char kind, uint8_t command, const uint8_t* params, int count) {
    if (command_history == nullptr) {
        command_history =
            static_cast<CdromCommandRecord*>(std::calloc(CDROM_CMD_HISTORY_RING, sizeof(CdromCommandRecord)));
        if (command_history == nullptr) return;
    }
    // The entry is a picture of the whole controller at the moment of the call. For kind 'C' that
    // is after the response was posted, so response and flag are those of this command; for 'Q' it
    // shows the state that made the command wait.
    CdromCommandRecord& r = command_history[command_history_seq % CDROM_CMD_HISTORY_RING];
    std::memset(&r, 0, sizeof r);
    r.seq = command_history_seq++;
    r.cycle = now();
    r.frame = frame32();
    r.func = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.istat = i_stat;
    r.kind = static_cast<uint8_t>(kind);
    r.command = command;
    const int n = clamp16(count);
    r.param_count = static_cast<uint8_t>(n);
    if (params != nullptr && n > 0) std::memcpy(r.params, params, static_cast<size_t>(n));
    r.stat_reg = stat_reg;
    r.request_reg = request_reg;
    r.irq_enable = irq_enable;
    r.irq_flag = irq_flag;
    r.mode_reg = mode_reg;
    r.seek_min = seek_min;
    r.seek_sec = seek_sec;
    r.seek_sect = seek_sect;
    r.read_min = static_cast<uint8_t>(read_min);
    r.read_sec = static_cast<uint8_t>(read_sec);
    r.read_sect = static_cast<uint8_t>(read_sect);
    r.read_cmd = read_cmd;
    r.reading = reading ? 1 : 0;
    r.pending_cmd = pending.cmd;
    r.pending_active = pending.active ? 1 : 0;
    r.queued_cmd = queued_cmd.cmd;
    r.queued_valid = queued_cmd.valid ? 1 : 0;
    const int rn = clamp16(response_count);
    r.response_count = static_cast<uint8_t>(rn);
    std::memcpy(r.response, response_fifo, static_cast<size_t>(rn));
}

CdromTimingRecord* timing_at(uint64_t seq) {
    // A record can be overwritten while someone still holds its number. With T records opened and
    // a ring of R, only T - R to T - 1 can be found; an older number gives null instead of a
    // stranger's record, so every holder must test the result.
    if (seq == kNoSeq || seq >= s_cd_timing_total || s_cd_timing_total - seq > CDROM_TIMING_RING) return nullptr;
    CdromTimingRecord& r = s_cd_timing[seq % CDROM_TIMING_RING];
    return r.seq == seq ? &r : nullptr;
}

uint64_t open_timing_record(uint64_t due, int32_t lba) {
    const uint64_t seq = s_cd_timing_total++;
    CdromTimingRecord& r = s_cd_timing[seq % CDROM_TIMING_RING];
    std::memset(&r, 0, sizeof r);
    r.seq = seq;
    // A due time of 0 means that no schedule is known, and the sector then counts as exactly on
    // time.
    r.due = due ? due : now();
    r.delivered = now();
    r.frame = frame32();
    r.lba = lba;
    return seq;
}

// Also clears the link to the timing record, so a later interrupt is not booked on the sector that
// was dropped.
void forget_held_dataready() {
    pending_dataready = 0;
    pending_present_due = 0;
    s_cd_timing_pending_seq = kNoSeq;
}

// ---- Interrupts ------------------------------------------------------------------------------

void raise_now() {
    // The one place where IRQ 2 is raised; the callers have checked the enable mask, the delay and
    // the latch. For an INT1 it also notes when the sector's interrupt became visible, the first
    // time only.
    event_ring_record(3, 2);
    psx_irq_raise(PSX_IRQ_CDROM, irq_flag);
    cdrom_intc_request_latched = 1;
    cdrom_intc_latched_generation = cdrom_irq_generation;
    trace_cdrom('F', 0, irq_flag, 0);
    if (irq_flag == 1) {
        if (CdromTimingRecord* r = timing_at(s_cd_timing_irq_seq)) {
            if (!(r->flags & CDROM_TIMING_EXPOSED)) {
                r->flags |= CDROM_TIMING_EXPOSED;
                r->exposed = now();
            }
        }
    }
}

// Called straight after a post, when the 5000-cycle delay is still running, so it normally raises
// nothing then. Its visible effect is the 'f' trace of a response the enable mask blocks; the
// actual raise comes from present_cdrom_irq() in a later cdrom_advance().
void fire_cdrom_irq() {
    if (irq_flag == 0) return;
    // The flag is a number, not a bit set, yet it is masked bit by bit: INT3 (binary 011) passes
    // with enable 0x01 or 0x02, INT5 (101) does not pass with 0x02 alone. A blocked response stays
    // posted and still has to be acknowledged.
    if ((irq_flag & irq_enable & 7) == 0) {
        trace_cdrom('f', 0, irq_flag, 0);
        return;
    }
    if (cdrom_irq_present_due != 0 && now() < cdrom_irq_present_due) return;
    if (cdrom_intc_request_latched) return;
    raise_now();
}

// The quiet twin of fire_cdrom_irq(), run on each service pass. A response blocked by the mask is
// raised here once the guest enables it.
void present_cdrom_irq() {
    if (irq_flag == 0 || (irq_flag & irq_enable & 7) == 0) return;
    if (cdrom_irq_present_due != 0 && now() < cdrom_irq_present_due) return;
    if (cdrom_intc_request_latched) return;
    raise_now();
}

void post_response(uint8_t n, const uint8_t* bytes, int count) {
    // Replaces the response FIFO, read or not, so callers check that irq_flag is 0 first. Clearing
    // the latch and setting the due time make the new response eligible for one raise, 5000 cycles
    // from now.
    count = clamp16(count);
    if (count > 0) std::memcpy(response_fifo, bytes, static_cast<size_t>(count));
    response_read = 0;
    response_count = count;
    irq_flag = n;
    event_ring_record_aux(10, 19, n);
    cdrom_irq_generation += 1;
    cdrom_intc_request_latched = 0;
    cdrom_irq_present_due = now() + kPresentDelay;
    trace_cdrom('I', 0, n, 0);
    fire_cdrom_irq();
}

inline void post_stat(uint8_t n) { post_response(n, &stat_reg, 1); }

// ---- Speed-scaled delays -----------------------------------------------------------------------

int32_t speed_delay(int32_t x) {
    // A positive divisor divides the real delay, a negative one gives the 500-cycle minimum, and 0
    // ignores x and spreads g_instant_max_per_frame sectors over a frame. 451,584 cycles become
    // 225,792 with divisor 2 and 17,640 with divisor 0 at rate 32.
    int32_t d;
    if (g_disc_speed_divisor != 0)
        d = g_disc_speed_divisor > 0 ? x / g_disc_speed_divisor : 500;
    else
        d = kFrameCycles / (g_instant_max_per_frame > 0 ? g_instant_max_per_frame : 1);
    // A lower bound for every scaled delay, so that even the fastest setting leaves the guest some
    // cycles between events.
    return d < 500 ? 500 : d;
}

bool warm_route_serving() { return s_warm_route_enabled && s_warm_route_active; }

// Bit 0x80 of the mode selects double speed.
int32_t period() { return (mode_reg & 0x80) ? kPeriod2x : kPeriod1x; }

// Period of the read stream: XA and filtered reads keep real timing.
int32_t accel_period(int32_t x) {
    // Mode bits 0x40 (XA audio) and 0x08 (file/channel filter) mark a stream that is played as it
    // arrives. Delivering it faster would push audio ahead of the SPU, so the unscaled period is
    // returned before any acceleration is considered.
    if (xa_stream_active || (mode_reg & 0x48)) return x;
    if (warm_route_serving()) {
        const int i = s_warm_route_active_index;
        if (i < 0 || i >= s_warm_routes_count) return 17640;
        const int32_t rate = s_warm_routes[i].rate > 0 ? s_warm_routes[i].rate : 1;
        // A route at rate 64 gives 564,480 / 64 = 8,820 cycles; at the highest rate, 4096, the
        // quotient of 137 is raised to 500.
        const int32_t d = kFrameCycles / rate;
        return d < 500 ? 500 : d;
    }
    return speed_delay(x);
}

// ---- Recurring sub-steps -------------------------------------------------------------------------

void stop_data_reading() {
    // Ends the stream but leaves the ring alone, so the guest can still take the sector it was
    // told about. The status bits are not touched either: each command clears those that suit it.
    reading = 0;
    read_cmd = 0;
    read_delay = 0;
    s_cd_timing_next_due = 0;
    forget_held_dataready();
}

void stop_cd_audio() {
    // The position (cdda_lba) is kept; the SPU's queued audio is separate and needs
    // spu_cd_audio_reset().
    cdda_playing = 0;
    cdda_track = 0;
    cdda_delay = 0;
    cdda_data_end_pending = 0;
}

void forget_xa_stream() {
    // 0xFF in file, channel and coding stands for "no stream yet", and the zeroed history makes
    // the next stream start from silence.
    xa_hist_l[0] = xa_hist_l[1] = 0;
    xa_hist_r[0] = xa_hist_r[1] = 0;
    xa_stream_file = xa_stream_channel = xa_stream_coding = 0xFF;
    xa_stream_active = 0;
}

void schedule_pending(uint8_t cmd, int32_t delay) {
    pending.cmd = cmd;
    // There is one slot for second responses. exec_command() has already cancelled an older one by
    // the time a command gets here.
    pending.due = now() + static_cast<uint64_t>(delay > 0 ? delay : 0);
    pending.active = 1;
    pending.phase = 1;
}

void empty_ring() {
    // The bytes stay in place; size 0 is what makes a slot unreadable.
    for (CdromSectorSlot& s : s_sector_ring) {
        s.size = 0;
        s.read_pos = 0;
    }
    s_ring_read = s_ring_write = 0;
}

void disarm_warm_routes() {
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
    s_warm_route_active = 0;
    s_warm_route_active_index = -1;
    s_warm_route_next = 0;
    s_warm_route_last_lba = -1;
}

// ---- XA and CD audio hand-off ----------------------------------------------------------------------

// Offered every sector of a read stream; 1 when it was consumed as XA audio
// (decoded, resampled to 44,100 Hz and pushed into the SPU's CD input).
// Sectors outside the file/channel filter and codings the decoder does not
// take (8-bit samples, reserved rates) are traced and left to the data
// routing of the caller.
int maybe_deliver_xa_audio(const uint8_t* raw_sector, int32_t lba, const uint8_t* header) {
    if (raw_sector == nullptr || header == nullptr) return 0;
    XaRouting rt{};
    rt.mode_reg = mode_reg;
    rt.muted = cd_muted;
    rt.filter_file = filter_file;
    rt.filter_channel = filter_channel;
    std::memcpy(rt.vol, cd_decode_vol, 4);
    // The decoder works on a copy of the stream state, which is copied back below. The state
    // itself lives in this controller, where the commands reset it and the snapshot saves it.
    XaStreamState st{};
    st.active = xa_stream_active;
    st.file = xa_stream_file;
    st.channel = xa_stream_channel;
    st.coding = xa_stream_coding;
    std::memcpy(st.hist_l, xa_hist_l, sizeof st.hist_l);
    std::memcpy(st.hist_r, xa_hist_r, sizeof st.hist_r);

    const int r = xa_deliver_sector(raw_sector, lba, header, rt, st);

    // Copied back whatever the result, so the decoder alone decides what a filtered or refused
    // sector changes.
    xa_stream_active = st.active;
    xa_stream_file = st.file;
    xa_stream_channel = st.channel;
    xa_stream_coding = st.coding;
    std::memcpy(xa_hist_l, st.hist_l, sizeof xa_hist_l);
    std::memcpy(xa_hist_r, st.hist_r, sizeof xa_hist_r);

    const uint32_t file = header[1], channel = header[2], coding = header[4];
    if (r > 0) {
        // Packed for the trace: file, channel and coding in the upper three bytes, and the
        // positive result divided by 32, cut to 8 bits, in the lowest.
        trace_cdrom('A', 0, file << 24 | channel << 16 | coding << 8 | ((static_cast<uint32_t>(r) >> 5) & 0xFF), 0);
        return 1;
    }
    if (r == XA_FILTERED)
        trace_cdrom('a', 0, file << 16 | channel << 8 | coding, 0);
    else if (r == XA_UNSUPPORTED)
        trace_cdrom('X', 0, file << 16 | channel << 8 | coding, 0);
    return 0;
}

// Red-book playback step: one 2352-byte sector (588 stereo frames) per
// single-speed sector period, whatever the read speed. With the report bit
// of the mode, every tenth frame number posts a position report (INT1);
// the end of the track posts INT4 and stops, unless playback runs on into
// the next audio track.
void process_cdda_stream(uint32_t elapsed) {
    if (cdda_playing) {
        // Worked out in 64 bits because a restored delay may be any 32-bit value.
        const int64_t d = static_cast<int64_t>(cdda_delay) - elapsed;
        cdda_delay = d < INT32_MIN ? INT32_MIN : static_cast<int32_t>(d);
        static uint8_t raw[2352];
        // One call can cover several sector periods, so it catches up in a loop; the limit of 16
        // bounds the work of a single call.
        for (int n = 0; n < 16 && cdda_playing && cdda_delay <= 0; ++n) {
            const int32_t lba = cdda_lba;
            // An unreadable sector is handed on as null and still takes its full period, so
            // playback keeps its pace and reaches the end of the track on time.
            const bool ok = iso_handle != nullptr && lba >= 0 &&
                            iso_read_cdda_sector(iso_handle, static_cast<uint32_t>(lba),
                                                 reinterpret_cast<char*>(raw), 2352);
            // Converts with mute and the volume matrix, pushes, and measures
            // the peak of the unmuted left channel for the report.
            const int peak = cdda_deliver_sector(ok ? raw : nullptr, cd_muted, cd_decode_vol);
            // A report is skipped, not queued, when another response is still posted: by the time
            // it could be shown, the position would be out of date.
            if ((mode_reg & 0x04) && irq_flag == 0) {
                const uint32_t start = iso_handle ? iso_cdda_track_start_lba(iso_handle, cdda_track) : 0;
                uint8_t rep[8];
                if (cdda_report_bytes(stat_reg, cdda_track, lba, start, static_cast<uint16_t>(peak), rep))
                    post_response(1, rep, 8);
            }
            cdda_sectors_played += 1;
            trace_cdrom('d', 0, static_cast<uint32_t>(lba), static_cast<uint8_t>(cdda_track));
            // Added, not assigned, so lateness does not build up: with 1,000 cycles left and 3,000
            // elapsed the delay is -2,000, and the next sector follows after 449,584 cycles
            // instead of 451,584.
            cdda_delay += kPeriod1x;
            if (cdda_lba < INT32_MAX) cdda_lba += 1;

            // Track end: the next track's pregap, or the lead-out after the
            // last track.
            const int tracks = iso_handle ? iso_cdda_track_count(iso_handle) : 0;
            const int64_t end = (cdda_track > 0 && cdda_track < tracks)
                                    ? static_cast<int64_t>(iso_cdda_track_pregap_lba(iso_handle, cdda_track + 1))
                                    : static_cast<int64_t>(iso_handle ? iso_cdda_sector_count(iso_handle) : 0);
            if (static_cast<int64_t>(cdda_lba) < end) continue;
            // Mode bit 0x02 (auto-pause) stops at the end of each track. Without it playback runs
            // on, but only into an audio track; a data track or the end of the disc ends it too.
            const bool next_ok = cdda_track > 0 && cdda_track < tracks && !(mode_reg & 0x02) &&
                                 iso_cdda_track_is_audio(iso_handle, cdda_track + 1);
            if (next_ok) {
                cdda_track += 1;
                continue;
            }
            cdda_playing = 0;
            cdda_track = 0;
            cdda_delay = 0;
            stat_reg &= 0x7F;
            // The end must not be lost as a report may be, so when a flag is posted it is
            // remembered and INT4 follows at the first call that finds the flag clear.
            if (irq_flag == 0)
                post_stat(4);
            else
                cdda_data_end_pending = 1;
        }
        // A backlog of more than 16 sectors is dropped.
        if (cdda_playing && cdda_delay <= 0) cdda_delay = kPeriod1x;
    }
    // Outside the playing branch on purpose: the owed INT4 is posted after cdda_playing has
    // already become 0.
    if (cdda_data_end_pending && irq_flag == 0) {
        cdda_data_end_pending = 0;
        post_stat(4);
    }
}

// ---- Lid ----------------------------------------------------------------------------------------------

const uint8_t kLidResponse[2] = {0x11, 0x08};

void post_lid_irq() {
    // Status 0x11 is shell open plus error. It replaces the whole status, so motor and activity
    // bits go as well.
    stat_reg = 0x11;
    post_response(5, kLidResponse, 2);
}

void begin_tray_open_cycle() {
    // Opening the lid ends everything that needs the disc: reads, CD audio, XA and the SPU's
    // queue. The image handle is not closed here. The lid closes by itself CDROM_LID_CYCLE cycles
    // later, in process_lid_state().
    stat_reg &= 0x7F;
    stop_data_reading();
    stop_cd_audio();
    forget_xa_stream();
    spu_cd_audio_reset();
    stat_reg = 0x11;
    forget_held_dataready();
    s_lid.open = 1;
    s_lid.shell_open_latched = 1;
    s_lid.close_at = now() + CDROM_LID_CYCLE;
    s_lid_irq_pending = 1;
    // With another response posted the INT5 waits; acknowledge() or process_lid_state() posts it
    // when the flag is clear.
    if (irq_flag == 0) {
        post_lid_irq();
        s_lid_irq_pending = 0;
    }
    trace_cdrom('O', 0, static_cast<uint32_t>(CDROM_LID_CYCLE), 0);
}

void process_lid_state() {
    if (s_lid_irq_pending) {
        // Returning here also holds back the closing below: the lid cannot close before the guest
        // has been told that it opened.
        if (irq_flag != 0) return;
        post_lid_irq();
        s_lid_irq_pending = 0;
    }
    if (s_lid.open && now() >= s_lid.close_at) {
        s_lid.open = 0;
        s_lid.close_at = 0;
        // Drops the error and activity bits and sets motor and shell open when a disc is in. The
        // shell bit stays on purpose, although the lid is closed: the next Getstat reports it once
        // and then clears it.
        stat_reg = static_cast<uint8_t>((stat_reg & 0x1E) | (iso_handle ? 0x12 : 0x10));
        trace_cdrom('w', 0, iso_handle ? 1 : 0, 0);
    }
}

// ---- Warm routes ----------------------------------------------------------------------------------------

void warm_route_mismatch() {
    // The guest left the recorded order, so the route is given up and reads return to the normal
    // speed until a Setloc hits an arm_lba again.
    ++s_warm_route_mismatches;
    if (s_warm_route_active) {
        s_warm_route_active = 0;
        s_warm_route_active_index = -1;
        s_warm_route_armed = 0;
        s_warm_route_armed_lba = -1;
        s_warm_route_next = 0;
        s_warm_route_last_lba = -1;
    } else {
        s_warm_route_armed = 0;
        s_warm_route_armed_lba = -1;
    }
}

void warm_route_on_setloc(int32_t r) {
    // Follows the guest's Setloc targets through three states: idle, armed (arm_lba was seen) and
    // active (the first entry followed). For arm_lba 100 and entries 500, 600, the targets 100,
    // 500, 600 arm it, activate it and advance it.
    if (!s_warm_route_configured || !s_warm_route_enabled) return;
    if (s_warm_routes_count == 0) {
        if (s_warm_route_active) {
            if (r != s_warm_route_last_lba) warm_route_mismatch();
        } else if (s_warm_route_armed) {
            warm_route_mismatch();
        }
        return;
    }
    // Looked at before anything else, so an arm_lba restarts a route even in the middle of an
    // active one, and no mismatch is counted.
    for (int i = 0; i < s_warm_routes_count; ++i) {
        if (s_warm_routes[i].arm_lba == r) {
            s_warm_route_armed = 1;
            s_warm_route_armed_lba = r;
            s_warm_route_active = 0;
            s_warm_route_active_index = -1;
            s_warm_route_next = 0;
            s_warm_route_last_lba = r;
            return;
        }
    }
    if (s_warm_route_active) {
        const int i = s_warm_route_active_index;
        if (i < 0 || i >= s_warm_routes_count) {
            if (r != s_warm_route_last_lba) warm_route_mismatch();
            return;
        }
        // Guests repeat a Setloc when they retry; the same target again neither advances the route
        // nor breaks it.
        if (r == s_warm_route_last_lba) return;
        const CdromWarmRoute& w = s_warm_routes[i];
        // After the last entry s_warm_route_next equals count, so the next different target falls
        // through to the mismatch and ends the route.
        if (s_warm_route_next >= 0 && s_warm_route_next < w.count && w.lbas[s_warm_route_next] == r) {
            s_warm_route_last_lba = r;
            s_warm_route_next += 1;
            return;
        }
        warm_route_mismatch();
        return;
    }
    // Several routes may share an arm_lba; their first entry tells them apart. The first
    // registered one that fits both is taken.
    if (s_warm_route_armed) {
        for (int i = 0; i < s_warm_routes_count; ++i) {
            if (s_warm_routes[i].arm_lba == s_warm_route_armed_lba && s_warm_routes[i].lbas[0] == r) {
                s_warm_route_active_index = i;
                ++s_warm_route_matches;
                s_warm_route_armed = 0;
                s_warm_route_armed_lba = -1;
                s_warm_route_active = 1;
                s_warm_route_next = 1;
                s_warm_route_last_lba = r;
                return;
            }
        }
        warm_route_mismatch();
    }
}

// ---- Sectors --------------------------------------------------------------------------------------------

void note_burst() {
    // Groups delivered sectors into bursts for the load detection and the statistics. A sector
    // within 30 frames of the last one extends the burst: after frame 100, frame 130 still joins
    // and frame 131 opens a new one. The sum is made in 64 bits so that it cannot wrap.
    const uint32_t f = frame32();
    const uint64_t ms = wall_ms();
    const bool warm = warm_route_serving();
    if (s_burst_count > 0) {
        CdromBurst& b = s_bursts[(s_burst_count - 1) % CDROM_BURST_RING];
        if (static_cast<uint64_t>(b.last_frame) + 30 >= f) {
            b.last_frame = f;
            b.last_ms = ms;
            b.sectors += 1;
            return;
        }
    }
    CdromBurst& b = s_bursts[s_burst_count % CDROM_BURST_RING];
    ++s_burst_count;
    b.first_frame = b.last_frame = f;
    b.first_ms = b.last_ms = ms;
    b.sectors = 1;
    int32_t rate = g_instant_max_per_frame;
    if (warm && s_warm_route_active_index >= 0 && s_warm_route_active_index < s_warm_routes_count)
        rate = s_warm_routes[s_warm_route_active_index].rate;
    // The burst keeps the speed settings of its first sector; a divisor of 0 together with the
    // route's own rate marks one begun by a warm route.
    b.rate = static_cast<uint32_t>(rate);
    b.speed_divisor = warm ? 0u : static_cast<uint32_t>(g_disc_speed_divisor);
}

// Next frame: 75 frames a second, 60 seconds a minute. Written so that
// out-of-range values (a restored state) cannot overflow.
void advance_read_position() {
    // 00:02:74 is followed by 00:03:00. A field already past its limit is treated as full and
    // carries over.
    if (read_sect < 74) {
        read_sect += 1;
        return;
    }
    read_sect = 0;
    if (read_sec < 59) {
        read_sec += 1;
        return;
    }
    read_sec = 0;
    if (read_min < INT32_MAX) read_min += 1;
}

// Reads the sector at (min, sec, sect) and routes it; 1 when it went into
// the ring as data.
int read_sector_at(int32_t min, int32_t sec, int32_t sect) {
    // Tries the raw sector first, because only that has the subheader needed for XA and the
    // whole-sector mode. If it cannot be had, the 2,048 user bytes are read alone, and if that
    // fails too the sector is zeros: the guest still gets a sector, on time.
    const int32_t lba = msf_to_lba(min, sec, sect);
    static uint8_t raw[2352];
    uint8_t user[2048];
    bool raw_ok = false;
    uint8_t hdr[5] = {0, 0, 0, 0, 0};  // header mode, file, channel, submode, coding
    if (iso_handle != nullptr && iso_read_raw_sector(iso_handle, static_cast<uint32_t>(lba),
                                                     reinterpret_cast<char*>(raw), 2352)) {
        raw_ok = true;
        // In a Mode 2 sector the user data starts after 12 sync, 4 header and 8 subheader bytes:
        // 24.
        std::memcpy(user, raw + 24, 2048);
        hdr[0] = raw[15];
        if (hdr[0] == 2) std::memcpy(hdr + 1, raw + 16, 4);
    } else if (iso_handle == nullptr ||
               !iso_read_sector(iso_handle, static_cast<uint32_t>(lba), reinterpret_cast<char*>(user), 2048)) {
        std::memset(user, 0, sizeof user);
    }

    const int consumed = raw_ok ? maybe_deliver_xa_audio(raw, lba, hdr) : 0;
    const uint8_t submode = hdr[3];
    // Submode bits: 0x80 end of file and 0x04 audio. Both together mark the last sector of an
    // audio file.
    const bool eof_audio = (submode & 0x84) == 0x84;
    // Submode 0x40 (real time) with 0x04 (audio): a sector meant for the decoder, not for the
    // guest.
    const bool realtime = hdr[0] == 2 && (submode & 0x44) == 0x44;
    const bool match = hdr[1] == filter_file && hdr[2] == filter_channel;
    const bool filt = (mode_reg & 0x08) != 0;
    bool data_end, deliver;
    // Audio that was played never reaches the data buffer. With the filter on, unplayed real-time
    // audio is withheld as well, since it belongs to another channel, and only the chosen
    // channel's end counts. With the filter off, what was not played is delivered as data.
    if (consumed) {
        data_end = filt ? (eof_audio && match) : eof_audio;
        deliver = false;
    } else if (filt) {
        data_end = eof_audio && match;
        deliver = !realtime;
    } else {
        data_end = eof_audio;
        deliver = true;
    }
    if (data_end) {
        xa_data_end_pending = 1;
        // Auto-pause ends the stream from inside the read, so the caller must look at `reading`
        // again before it schedules the next sector.
        if (mode_reg & 0x02) stop_data_reading();
    }

    int32_t size = 2048;
    if (deliver) {
        // The writer moves on first and then fills the slot. It never waits: after eight sectors
        // it comes round to the oldest slot, and if that was still unread the loss is counted in
        // s_ring_dropped.
        const int32_t w = (s_ring_write + 1) & (kRingSlots - 1);
        CdromSectorSlot& s = s_sector_ring[w];
        if (slot_unread(s)) ++s_ring_dropped;
        std::memset(s.data, 0, sizeof s.data);
        // Mode bit 0x20 selects the whole sector without sync, 2,340 bytes; otherwise the guest
        // gets the 2,048 user bytes.
        if (!(mode_reg & 0x20)) {
            std::memcpy(s.data, user, 2048);
            size = 2048;
        } else if (raw_ok) {
            std::memcpy(s.data, raw + 12, kSlotBytes);
            size = kSlotBytes;
        } else {
            // Whole sector wanted but only user data at hand: a header is built (BCD position,
            // mode 2), the 8 subheader bytes stay 0, and the data follows at its usual offset of
            // 12. That makes 12 + 2,048 = 2,060 bytes.
            bcd_msf(static_cast<int64_t>(lba) + 150, s.data);
            s.data[3] = 0x02;
            std::memcpy(s.data + 12, user, 2048);
            size = 2060;
        }
        s.size = size;
        s.read_pos = 0;
        // Only the write side moves here. The caller decides when the guest sees the slot by
        // setting s_ring_read, so the data does not change before its interrupt is arranged.
        s_ring_write = w;
        std::memcpy(last_sector_buffer, s.data, kSlotBytes);
        note_burst();
        if (warm_route_serving()) ++s_warm_route_sectors;
    } else {
        // A sector not delivered is kept here too, so the debug copy and the position commands
        // refer to the sector the drive passed last.
        std::memcpy(last_sector_buffer, user, 2048);
        std::memset(last_sector_buffer + 2048, 0, kSlotBytes - 2048);
    }

    // This position is also guest-visible: GetlocL reports it, Setloc measures its seek distance
    // from it, and Pause may use it for its delay.
    last_sector_lba = lba;
    last_sector_size = size;
    last_sector_frame = frame32();
    last_sector_mode = mode_reg;
    last_sector_have_raw = raw_ok ? 1 : 0;
    last_sector_raw_mode = hdr[0];
    last_sector_xa_file = hdr[1];
    last_sector_xa_channel = hdr[2];
    last_sector_xa_submode = hdr[3];
    last_sector_xa_coding = hdr[4];

    if (sector_history == nullptr)
        sector_history =
            static_cast<CdromSectorRecord*>(std::calloc(CDROM_SECTOR_HISTORY_RING, sizeof(CdromSectorRecord)));
    if (sector_history != nullptr) {
        CdromSectorRecord& h = sector_history[sector_history_seq % CDROM_SECTOR_HISTORY_RING];
        h.seq = sector_history_seq++;
        h.lba = lba;
        h.size = size;
        h.frame = last_sector_frame;
        h.mode_reg = mode_reg;
        h.raw_ok = raw_ok ? 1 : 0;
        h.header_mode = hdr[0];
        h.xa_file = hdr[1];
        h.xa_channel = hdr[2];
        h.xa_submode = hdr[3];
        h.xa_coding = hdr[4];
        h.delivered = deliver ? 1 : 0;
        h.consumed_audio = consumed ? 1 : 0;
        h.withheld = deliver ? 0 : 1;
        h.kept = 128;
        std::memcpy(h.bytes, deliver ? last_sector_buffer : user, 128);
    }
    if (deliver)
        trace_cdrom('S', 0, static_cast<uint32_t>(lba), 0);
    else
        trace_cdrom('s', 0, static_cast<uint32_t>(hdr[1]) << 24 | hdr[2] << 16 | hdr[3] << 8 | hdr[4], 0);
    return deliver ? 1 : 0;
}

void start_read_stream(uint8_t cmd) {
    // The data request, the old ring and any held INT1 are dropped first, so nothing of the former
    // stream can be taken for the new one.
    request_reg &= 0x7F;
    stop_cd_audio();
    empty_ring();
    stat_reg &= 0x7F;
    forget_held_dataready();
    // Only with XA switched on: old decoder state and queued samples would otherwise be heard in
    // front of the new stream.
    if (mode_reg & 0x40) {
        forget_xa_stream();
        spu_cd_audio_reset();
    }
    read_cmd = cmd;
    // The target is used up here and becomes the read position; a ReadN that follows without a new
    // Setloc then continues the stream.
    setloc_pending = 0;
    read_min = seek_min;
    read_sec = seek_sec;
    read_sect = seek_sect;
    // The first sector takes two periods, later ones take one. At unscaled double speed that is 2
    // * 225,792 = 451,584 cycles.
    read_delay = accel_period(2 * period());
    event_ring_record_aux(9, 18, static_cast<uint32_t>(read_delay));
    s_cd_timing_next_due = now() + static_cast<uint64_t>(read_delay);
    stat_reg |= 0x20;
    reading = 1;
    s_accel_block_accum = 0;
    ++s_cd_probe_read_start_count;
    s_cd_probe_read_start_cycles += static_cast<uint64_t>(read_delay);
    ++s_cd_timing_stream_starts;
    if (s_env_rb_bisect < 0) s_env_rb_bisect = env_switch_on("PSX_RB_CD_BISECT") ? 1 : 0;
    if (s_env_rb_bisect) {
        std::fprintf(stderr,
                     "korvantel: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                     "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                     static_cast<unsigned long long>(now()), interrupts_get_cycles_since_vblank(), read_delay,
                     mode_reg, g_disc_speed_divisor, cmd, read_pos_lba(), read_min, read_sec, read_sect, irq_flag,
                     cycles_until(cdrom_irq_present_due));
        std::fflush(stderr);
    }
}

int read_continues_current_stream() {
    // A ReadN during a running read changes nothing if no Setloc came since, or if its target is
    // where the stream stands already. Restarting instead would empty the ring under the guest and
    // cost the start delay again.
    if (!reading) return 0;
    if (setloc_pending && static_cast<int64_t>(s_setloc_lba) + 150 != static_cast<int64_t>(read_pos_lba()) + 150)
        return 0;
    setloc_pending = 0;
    return 1;
}

bool dma_running() { return dma_cdrom_transfer_active() != 0; }

// One pass of the read stream (device step 5).
void read_step(uint32_t elapsed) {
    // The guest counts as busy while an INT1 is held back or a flag is unacknowledged, except when
    // a DMA from the drive is running: then it is taking data already.
    const bool consumer_busy = pending_dataready || (irq_flag != 0 && !dma_running());
    // On a warm route the countdown simply stands still while the guest is busy, with no limit in
    // time, so the high rate cannot overrun it. cdrom_cycles_to_irq() leaves the read out of the
    // deadline in the same case.
    if (warm_route_serving() && consumer_busy) {
        ++s_warm_route_consumer_waits;
        s_warm_route_consumer_wait_cycles += elapsed;
        return;
    }
    // An accelerated plain data read waits for a busy guest too, but for at most about one
    // unscaled sector period in total; after that the sector comes as it would on a real drive.
    // XA, filtered and whole-sector reads (mode bits 0x68) and divisor 1 do not wait at all.
    if (!xa_stream_active && (mode_reg & 0x68) == 0 && g_disc_speed_divisor != 1 && consumer_busy &&
        s_accel_block_accum < period()) {
        ++s_accel_consumer_waits;
        s_accel_consumer_wait_cycles += elapsed;
        const int64_t acc = static_cast<int64_t>(s_accel_block_accum) + elapsed;
        s_accel_block_accum = acc > INT32_MAX ? INT32_MAX : static_cast<int32_t>(acc);
        return;
    }
    const int64_t rd = static_cast<int64_t>(read_delay) - elapsed;
    read_delay = rd < INT32_MIN ? INT32_MIN : static_cast<int32_t>(rd);
    if (read_delay > 0) return;

    // Opened before the sector is read, because reading advances the position the record has to
    // name.
    const uint64_t tseq = open_timing_record(s_cd_timing_next_due, read_pos_lba());
    CdromTimingRecord* tr = timing_at(tseq);
    // A flag is still posted, so the sector cannot be announced now. It is read all the same: the
    // disc does not stop turning for the guest.
    if (irq_flag != 0) {
        const int delivered = read_sector_at(read_min, read_sec, read_sect);
        advance_read_position();
        if (delivered) {
            s_ring_read = s_ring_write;
            // The running DMA goes on into the new slot, so no INT1 is arranged for this sector.
            if (dma_running()) {
                tr->flags |= CDROM_TIMING_DATA | CDROM_TIMING_DMA;
            } else {
                // One INT1 can be held. A newer sector takes its place, and the older one is
                // counted as lost, as it is never announced.
                if (pending_dataready) {
                    ++s_int1_lost;
                    trace_cdrom('P', 0, static_cast<uint32_t>(last_sector_lba), 0);
                    if (CdromTimingRecord* old = timing_at(s_cd_timing_pending_seq)) old->flags |= CDROM_TIMING_LOST;
                }
                pending_dataready = 1;
                // The status is captured now, since commands may change it before the interrupt is
                // shown.
                pending_dataready_stat = stat_reg;
                pending_dataready_slot = s_ring_write;
                s_cd_timing_pending_seq = tseq;
                ++s_int1_pended;
                tr->flags |= CDROM_TIMING_DATA | CDROM_TIMING_PENDED;
            }
        }
    } else {
        if (slot_unread(cur_slot())) trace_cdrom('O', 0, static_cast<uint32_t>(cur_slot().read_pos), 0);
        const int delivered = read_sector_at(read_min, read_sec, read_sect);
        advance_read_position();
        bool armed = false;
        // The end of the audio goes before data-ready: one response fits, and INT4 takes it.
        if (xa_data_end_pending) {
            xa_data_end_pending = 0;
            post_stat(4);
            armed = true;
        } else if (delivered) {
            // The slot becomes visible before INT1 is posted, so the guest's handler finds the
            // announced sector in it.
            s_ring_read = s_ring_write;
            s_cd_timing_irq_seq = tseq;
            post_stat(1);
            ++s_dataready_fires;
            armed = true;
        }
        if (armed && (tr = timing_at(tseq)) != nullptr) {
            tr->flags |= CDROM_TIMING_DATA | CDROM_TIMING_ARMED;
            tr->armed = now();
        }
    }
    if (!reading) return;  // an auto-pause ended the stream
    s_accel_block_accum = 0;
    // What is left of the countdown, usually 0 or a little below, is carried into the next period:
    // -1,000 + 225,792 = 224,792 cycles. If the stream is late by a full period or more it starts
    // a fresh one instead of sending a rush of sectors.
    const int64_t next = static_cast<int64_t>(read_delay) + accel_period(period());
    read_delay = next <= 0 ? accel_period(period()) : static_cast<int32_t>(next);
    s_cd_timing_next_due = now() + static_cast<uint64_t>(read_delay);
}

// ---- Commands -----------------------------------------------------------------------------------------------

int32_t pause_delay() {
    // Must be called before the stream is stopped, since it asks `reading` and the read and play
    // status bits (0xA0) whether the drive is busy. An idle drive answers after 5,000 cycles.
    int32_t pos;
    if (reading)
        pos = read_pos_lba();
    else if (stat_reg & 0xA0)
        pos = last_sector_lba;
    else
        return 5000;
    if (pos < 0) pos = 0;
    // The delay grows with the distance from the start of the disc and doubles at single speed.
    // One minute in (sector 4,500): 42,596 + 1,124,584 = 1,167,180 cycles at double speed and
    // 2,334,360 at single speed.
    int64_t r = static_cast<int64_t>(pos) * 42596 / 4500 + 1124584;
    if (!(mode_reg & 0x80)) r *= 2;
    return r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r);
}

void exec_command(uint8_t cmd) {
    trace_cdrom('C', 0, cmd, 0);
    event_ring_record_aux(9, 17, cmd);
    // A new command takes the drive over, and the second response of the former one is never sent.
    // Callers get here only with irq_flag 0.
    if (pending.active) {
        trace_cdrom('X', 0, pending.cmd, 0);
        pending.active = 0;
    }
    // Taken as a local copy so that the history entry at the end can still show the parameters
    // after the FIFO has been emptied.
    const int pc = clamp16(param_count);
    uint8_t params[16];
    std::memcpy(params, param_fifo, static_cast<size_t>(pc));
    response_read = response_count = 0;

    uint8_t resp[16];
    int rn = 0;
    uint8_t irq = 3;
    bool posted = false;
    // The error bits go into the response byte only; stat_reg stays as it was, so the next Getstat
    // does not report them. A negative `second` leaves the reason byte out.
    auto error_resp = [&](uint8_t stat_bits, int second) {
        resp[0] = static_cast<uint8_t>(stat_reg | stat_bits);
        rn = 1;
        if (second >= 0) resp[rn++] = static_cast<uint8_t>(second);
        irq = 5;
    };
    auto stat_resp = [&]() {
        resp[0] = stat_reg;
        rn = 1;
        irq = 3;
    };

    switch (cmd) {
    case 0x01: {  // Getstat
        if (iso_handle)
            stat_reg |= s_lid.open ? 0x10 : 0x02;
        else
            stat_reg |= 0x10;
        stat_resp();
        // The response above has already been built with the shell bit. Clearing it only
        // afterwards is what lets the guest see the bit exactly once after the lid has closed.
        if (!s_lid.open && s_lid.shell_open_latched) {
            s_lid.shell_open_latched = 0;
            stat_reg &= static_cast<uint8_t>(~0x10);
        }
        break;
    }
    case 0x02: {  // Setloc
        // With fewer than three parameters the old target stays, yet the command is acknowledged
        // as usual.
        if (pc >= 3) {
            const int32_t ref =
                last_sector_lba >= 0 ? last_sector_lba : msf_to_lba(seek_min, seek_sec, seek_sect);
            seek_min = bcd_to_bin(params[0]);
            seek_sec = bcd_to_bin(params[1]);
            seek_sect = bcd_to_bin(params[2]);
            s_setloc_lba = msf_to_lba(seek_min, seek_sec, seek_sect);
            setloc_pending = 1;
            // More than 16 sectors counts as a far seek and costs the next SeekL or SeekP the long
            // delay: from sector 1,000, target 1,016 is near and 1,017 is far.
            const int64_t dist = static_cast<int64_t>(ref) - s_setloc_lba;
            setloc_seek_far = (dist > 16 || dist < -16) ? 1 : 0;
            warm_route_on_setloc(s_setloc_lba);
        }
        stat_resp();
        break;
    }
    case 0x03: {  // Play
        if (!disc_ready()) {
            error_resp(0x01, -1);
            break;
        }
        const int tracks = iso_cdda_track_count(iso_handle);
        const uint8_t tp = pc >= 1 ? bcd_to_bin(params[0]) : 0;
        int track = 0;
        int32_t pos = 0;
        // No track number, or 0: play from the Setloc target, or from the stored seek position if
        // none is set. The track is the last one whose pregap starts at or before that position.
        if (tp == 0) {
            int64_t p = s_setloc_lba != -1 ? s_setloc_lba : msf_to_lba(seek_min, seek_sec, seek_sect);
            if (p < 0) p = 0;
            for (int i = 1; i <= tracks; ++i) {
                if (static_cast<uint32_t>(p) >= iso_cdda_track_pregap_lba(iso_handle, i))
                    track = i;
                else
                    break;
            }
            // The position is not in an audio track. The command still answers INT3 with the play
            // and motor bits set, but starts no audio.
            if (track == 0 || tracks <= 0 || track > tracks || !iso_cdda_track_is_audio(iso_handle, track)) {
                stop_data_reading();
                cdda_data_end_pending = 0;
                // Keeps only the bits in 0x1D, which drops reading, seeking and playing, then sets
                // play and motor on.
                stat_reg = static_cast<uint8_t>((stat_reg & 0x1D) | 0x82);
                stat_resp();
                break;
            }
            pos = static_cast<int32_t>(p);
        } else {
            if (tp > tracks || !iso_cdda_track_is_audio(iso_handle, tp)) {
                error_resp(0x01, 0x10);
                break;
            }
            // A named track starts at its first audible sector, not at its pregap.
            track = tp;
            pos = static_cast<int32_t>(iso_cdda_track_start_lba(iso_handle, tp));
        }
        stop_data_reading();
        spu_cd_audio_reset();
        cdda_data_end_pending = 0;
        cdda_playing = 1;
        cdda_track = track;
        cdda_lba = pos;
        // The first sector is played one period after the command.
        cdda_delay = kPeriod1x;
        stat_reg = static_cast<uint8_t>((stat_reg & 0x1D) | 0x82);
        stat_resp();
        break;
    }
    case 0x06:
    case 0x1B: {  // ReadN, ReadS
        if (!disc_ready()) {
            error_resp(0x01, 0x80);
            break;
        }
        // Checked after the disc but before anything is stopped, so a repeated read command leaves
        // the running stream untouched.
        if (read_continues_current_stream()) {
            stat_resp();
            break;
        }
        start_read_stream(cmd);
        stat_resp();
        break;
    }
    case 0x07: {  // MotorOn
        if (stat_reg & 0x02) {
            error_resp(0x01, 0x20);
            break;
        }
        stat_resp();
        // While XA is playing the delay is not scaled, in keeping with the read stream.
        const int32_t d = xa_stream_active ? 30000 : speed_delay(30000);
        schedule_pending(cmd, d);
        ++s_cd_probe_motor_count;
        s_cd_probe_motor_cycles += static_cast<uint64_t>(d);
        break;
    }
    case 0x08: {  // Stop
        stat_reg &= 0x7F;
        stop_data_reading();
        stop_cd_audio();
        forget_xa_stream();
        spu_cd_audio_reset();
        // Clears reading, seeking and playing for the first response; the motor bit goes only with
        // the second one, in process_pending().
        stat_reg &= 0x1F;
        stat_resp();
        const int32_t d = speed_delay(30000);
        schedule_pending(cmd, d);
        ++s_cd_probe_stop_count;
        s_cd_probe_stop_cycles += static_cast<uint64_t>(d);
        break;
    }
    case 0x09: {  // Pause
        // Taken first: the calls that follow clear the state this delay depends on.
        const int32_t d = pause_delay();
        stop_data_reading();
        stop_cd_audio();
        stat_reg &= 0x7F;
        forget_xa_stream();
        spu_cd_audio_reset();
        stat_reg &= 0x5F;
        stat_resp();
        schedule_pending(cmd, d);
        ++s_cd_probe_pause_count;
        s_cd_probe_pause_cycles += static_cast<uint64_t>(d);
        break;
    }
    case 0x0A: {  // Init
        stat_reg &= 0x7F;
        stop_data_reading();
        stop_cd_audio();
        spu_cd_audio_reset();
        forget_xa_stream();
        // Builds the status anew, without any activity or error bit. The second response always
        // takes 131,072 cycles, whatever the speed setting.
        stat_reg = disc_ready() ? 0x02 : 0x10;
        stat_resp();
        schedule_pending(cmd, 131072);
        break;
    }
    case 0x0B:  // Mute
        cd_muted = 1;
        stat_resp();
        break;
    case 0x0C:  // Demute
        cd_muted = 0;
        stat_resp();
        break;
    case 0x0D:  // Setfilter
        if (pc >= 2) {
            filter_file = params[0];
            filter_channel = params[1];
            // A new filter chooses another stream, so the decoder must not continue from the old
            // one's history.
            forget_xa_stream();
        }
        stat_resp();
        break;
    case 0x0E:  // Setmode
        if (pc >= 1) {
            mode_reg = params[0];
            // Switching XA off silences what is still queued; a mode that keeps the bit on leaves
            // a playing stream undisturbed.
            if (!(mode_reg & 0x40)) {
                forget_xa_stream();
                spu_cd_audio_reset();
            }
        }
        stat_resp();
        break;
    case 0x0F:  // Getparam
        resp[0] = stat_reg;
        resp[1] = mode_reg;
        resp[2] = 0;
        resp[3] = filter_file;
        resp[4] = filter_channel;
        rn = 5;
        break;
    case 0x10: {  // GetlocL
        // Reports the sector that was really read last. The read position itself has already moved
        // on to the next one, so it serves only when nothing has been read.
        if (last_sector_lba >= 0) {
            bcd_msf(static_cast<int64_t>(last_sector_lba) + 150, resp);
        } else {
            resp[0] = bin_to_bcd(read_min);
            resp[1] = bin_to_bcd(read_sec);
            resp[2] = bin_to_bcd(read_sect);
        }
        // Mode 0 means that no raw header was available; such a sector is reported as mode 2.
        resp[3] = last_sector_raw_mode ? last_sector_raw_mode : 2;
        resp[4] = last_sector_xa_file;
        resp[5] = last_sector_xa_channel;
        resp[6] = last_sector_xa_submode;
        resp[7] = last_sector_xa_coding;
        rn = 8;
        break;
    }
    case 0x11: {  // GetlocP
        int track = 1;
        int64_t pos = read_pos_lba();
        int64_t start = 0;
        // The position comes from the CD audio player while it runs, otherwise from the read
        // stream, which is treated as track 1 from sector 0.
        if (cdda_playing) {
            track = cdda_track;
            pos = cdda_lba;
            start = iso_handle ? iso_cdda_track_start_lba(iso_handle, track) : 0;
        }
        resp[0] = bin_to_bcd(track);
        resp[1] = 0x01;
        // Bytes 2 to 4 are the time within the track, held at 0 before its start, and bytes 5 to 7
        // the time on the disc with the 150-frame offset. At sector 16 of track 1 that gives 00 00
        // 16 and 00 02 16.
        bcd_msf(pos - start > 0 ? pos - start : 0, resp + 2);
        bcd_msf(pos + 150, resp + 5);
        rn = 8;
        break;
    }
    case 0x13: {  // GetTN
        resp[0] = stat_reg;
        resp[1] = 0x01;
        // Without a disc, or with an image that reports no tracks, one track is still answered.
        int n = iso_handle ? iso_cdda_track_count(iso_handle) : 1;
        resp[2] = bin_to_bcd(n < 1 ? 1 : n);
        rn = 3;
        break;
    }
    case 0x14: {  // GetTD
        if (!disc_ready()) {
            error_resp(0x01, 0x80);
            break;
        }
        uint32_t lba;
        // Track 0, 0xAA or no parameter asks for the end of the disc, any other number for a
        // track's start. Frames are worked out but not returned: the reply has only minutes and
        // seconds.
        if (pc < 1 || params[0] == 0xAA || bcd_to_bin(params[0]) == 0)
            lba = iso_cdda_sector_count(iso_handle);
        else
            lba = iso_cdda_track_start_lba(iso_handle, bcd_to_bin(params[0]));
        uint8_t msf[3];
        bcd_msf(static_cast<int64_t>(lba) + 150, msf);
        resp[0] = stat_reg;
        resp[1] = msf[0];
        resp[2] = msf[1];
        rn = 3;
        break;
    }
    case 0x15:
    case 0x16: {  // SeekL, SeekP
        if (!disc_ready()) {
            error_resp(0x05, -1);
            break;
        }
        stop_data_reading();
        forget_xa_stream();
        spu_cd_audio_reset();
        stop_cd_audio();
        // The seek moves the read position at once; only its report is delayed.
        read_min = seek_min;
        read_sec = seek_sec;
        read_sect = seek_sect;
        stat_reg = static_cast<uint8_t>((stat_reg & 0x7F) | 0x40);
        stat_resp();
        // A far seek takes four single-speed sector periods (4 * 451,584 = 1,806,336 cycles)
        // before scaling, a near one 2,048.
        const int32_t d = speed_delay(setloc_seek_far ? 1806336 : 2048);
        schedule_pending(cmd, d);
        ++s_cd_probe_seek_count;
        s_cd_probe_seek_cycles += static_cast<uint64_t>(d);
        break;
    }
    case 0x19:  // Test
        // Sub-function 0x20 has a four-byte reply of its own; others get the plain status.
        if (pc >= 1 && params[0] == 0x20) {
            resp[0] = 0x94;
            resp[1] = 0x09;
            resp[2] = 0x19;
            resp[3] = 0xC0;
            rn = 4;
        } else {
            stat_resp();
        }
        break;
    case 0x1A:  // GetID
        // This is only the acknowledgement. The identity bytes, or the error without a disc, are
        // made in process_pending() from the state at that time.
        stat_resp();
        schedule_pending(cmd, 33868);
        break;
    case 0x1E:  // ReadTOC
        stat_resp();
        schedule_pending(cmd, 30000000);
        break;
    default:
        error_resp(0x01, -1);
        break;
    }

    if (!posted) post_response(irq, resp, rn);
    // Every command uses up the whole FIFO, also bytes it did not need, so they cannot slip into
    // the next command.
    param_count = 0;
    fire_cdrom_irq();
    record_command_history('C', cmd, params, pc);
}

void process_pending() {
    // Sends the second response of the stored command. The caller has checked that it is due and
    // that irq_flag is 0. The slot is freed first, while pending.cmd keeps its value for the
    // switch and for diagnostics.
    pending.active = 0;
    pending.due = 0;
    response_read = response_count = 0;
    switch (pending.cmd) {
    case 0x07:
        stat_reg |= 0x02;
        post_stat(2);
        break;
    case 0x08:
        stat_reg &= 0x1D;
        post_stat(2);
        break;
    case 0x09:
        stat_reg &= 0xDF;
        post_stat(2);
        break;
    case 0x0A:
    case 0x1E:
        post_stat(2);
        break;
    case 0x15:
    case 0x16:
        // The target has been reached, so neither flag may influence a later read or seek.
        setloc_seek_far = 0;
        setloc_pending = 0;
        stat_reg = static_cast<uint8_t>((stat_reg & ~0x40) | 0x20);
        post_stat(2);
        break;
    case 0x1A:
        if (!disc_ready()) {
            // The disc may have gone since GetID was accepted, so it is tested here again. Status
            // bit 0x08 and reason 0x80 go into the INT5 response alone.
            const uint8_t r[2] = {static_cast<uint8_t>(stat_reg | 0x08), 0x80};
            post_response(5, r, 2);
        } else {
            // Licensed data disc; the last four bytes are its region's licence text.
            const uint8_t r[8] = {stat_reg, 0x00, 0x20, 0x00, static_cast<uint8_t>(s_licence[0]),
                                  static_cast<uint8_t>(s_licence[1]), static_cast<uint8_t>(s_licence[2]),
                                  static_cast<uint8_t>(s_licence[3])};
            post_response(2, r, 8);
        }
        break;
    case 0x06:
    case 0x1B:
        if (reading) {
            const int delivered = read_sector_at(read_min, read_sec, read_sect);
            advance_read_position();
            if (delivered) {
                s_ring_read = s_ring_write;
                post_stat(1);
            }
        }
        break;
    default:
        break;
    }
}

// Runs the queued command (after the flag went back to 0).
void run_queued() {
    // Puts the saved parameters back into the FIFO, where exec_command() looks for them. The entry
    // is cleared before the command runs, so the busy bit is gone by the time its response can be
    // read.
    const int n = clamp16(queued_cmd.param_count);
    std::memcpy(param_fifo, queued_cmd.params, static_cast<size_t>(n));
    param_count = n;
    const uint8_t cmd = queued_cmd.cmd;
    queued_cmd = QueuedCmd{};
    exec_command(cmd);
}

void command_write(uint8_t cmd) {
    // With no flag posted the command runs inside the port write, and its response is in the FIFO
    // at once; only the interrupt comes later.
    if (irq_flag == 0) {
        exec_command(cmd);
        return;
    }
    const int n = clamp16(param_count);
    queued_cmd.cmd = cmd;
    std::memcpy(queued_cmd.params, param_fifo, static_cast<size_t>(n));
    queued_cmd.param_count = n;
    queued_cmd.valid = 1;
    // Lets the guest fill in parameters for a further command while this one waits.
    param_count = 0;
    trace_cdrom('Q', 0, cmd, 0);
    record_command_history('Q', cmd, queued_cmd.params, n);
}

void acknowledge(uint8_t value) {
    const uint8_t before = irq_flag;
    // Each 1 bit clears the same bit of the flag: 0x07 takes INT3 to 0, while 0x01 leaves 2, and
    // the controller still counts as blocked.
    irq_flag &= static_cast<uint8_t>(~(value & 0x1F));
    if (before != 0 && irq_flag == 0) {
        cdrom_intc_request_latched = 0;
        // The order from here on is the order of precedence: lid interrupt, then a second response
        // that is due, then the queued command. Each one posts a flag, which makes the rest wait
        // for the next acknowledge.
        if (s_lid_irq_pending) {
            post_lid_irq();
            s_lid_irq_pending = 0;
        }
    }
    if (value & 0x40) param_count = 0;
    // The held INT1 is not posted here but tried 500 cycles later in cdrom_advance(), so the
    // guest's handler has time to finish.
    if (pending_dataready && pending_present_due == 0) pending_present_due = now() + 500;
    if (pending.active && now() >= pending.due) {
        // Still blocked, by a partial acknowledge or the lid interrupt just posted. The queued
        // command must not run either, as it would cancel the second response that is due.
        if (irq_flag != 0) return;
        process_pending();
    }
    if (queued_cmd.valid && irq_flag == 0) run_queued();
}

// ---- Snapshot cursor ------------------------------------------------------------------------------------------

struct pst_cursor {
    // Output position of the snapshot writer. With p null nothing is written and `count` just adds
    // up the bytes, so the same emit code both measures and writes.
    uint8_t* p;
    uint8_t* end;
    uint32_t count;
};

int pst_w_bytes(pst_cursor* c, const void* src, uint32_t len) {
    if (c->p == nullptr) {
        c->count += len;
        return 1;
    }
    if (c->end == nullptr || static_cast<uint32_t>(c->end - c->p) < len) return 0;
    std::memcpy(c->p, src, len);
    c->p += len;
    c->count += len;
    return 1;
}
int pst_w_u32(pst_cursor* c, uint32_t v) {
    // Stored byte by byte, lowest first, so the stream does not depend on the host's byte order or
    // on struct padding.
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
    return pst_w_bytes(c, b, 4);
}
int pst_w_u8(pst_cursor* c, uint8_t v) { return pst_w_bytes(c, &v, 1); }
int pst_w_u64(pst_cursor* c, uint64_t v) {
    return pst_w_u32(c, static_cast<uint32_t>(v)) & pst_w_u32(c, static_cast<uint32_t>(v >> 32));
}

struct pst_rcursor {
    // Input position of the snapshot reader. A read that does not fit returns 0 and leaves both
    // the destination and the position as they were.
    const uint8_t* p;
    const uint8_t* end;
};
int pst_r_bytes(pst_rcursor* c, void* dst, uint32_t len) {
    if (c->p == nullptr || static_cast<uint32_t>(c->end - c->p) < len) return 0;
    std::memcpy(dst, c->p, len);
    c->p += len;
    return 1;
}
int pst_r_u32(pst_rcursor* c, uint32_t* out) {
    uint8_t b[4];
    if (!pst_r_bytes(c, b, 4)) return 0;
    *out = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
    return 1;
}
int pst_r_u8(pst_rcursor* c, uint8_t* out) { return pst_r_bytes(c, out, 1); }

// Snapshot field image: everything the stream carries, in stream order.
struct SnapFields {
    // Filled by snapshot_parse() and checked before a single live variable changes. The `_in`
    // fields are distances in cycles, not absolute times.
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag;
    int32_t latched;
    uint32_t generation, latched_generation;
    int32_t present_in;
    uint8_t param_fifo[16];
    int32_t param_count;
    uint8_t response_fifo[16];
    int32_t response_read, response_count;
    uint8_t slot_data[kSlotBytes];
    int32_t slot_read_pos, slot_unread, slot_size;
    uint8_t last_buf[kSlotBytes];
    int32_t last_lba, last_size;
    uint32_t last_frame;
    uint8_t last_mode, last_have_raw, last_raw_mode, last_file, last_channel, last_submode, last_coding;
    uint8_t seek_min, seek_sec, seek_sect;
    int32_t setloc_lba, seek_far, reading, read_min, read_sec, read_sect;
    uint8_t mode_reg, read_cmd;
    int32_t read_delay;
    uint8_t filter_file, filter_channel, cd_muted;
    int32_t cdda_playing, cdda_track, cdda_lba, cdda_delay, cdda_end_pending, xa_end_pending;
    uint64_t cdda_played;
    int32_t hist_l0, hist_l1, hist_r0, hist_r1;
    uint8_t xa_file, xa_channel, xa_coding;
    int32_t xa_active, divisor, game_divisor, instant_rate;
    uint8_t pending_cmd;
    int32_t pending_active, pending_in, pending_phase;
    uint8_t queued_cmd;
    uint8_t queued_params[16];
    int32_t queued_count, queued_valid;
    uint8_t dataready, dataready_stat;
};

void snapshot_emit(pst_cursor* c) {
    // Every field is written without a condition, so the size is always the same; readers rely on
    // that to recognise a foreign record. Of the ring only the slot the guest sees is saved. Order
    // and widths must match snapshot_parse() exactly.
    const CdromSectorSlot& s = cur_slot();
    const uint8_t zeros[12] = {};
    pst_w_u8(c, index_reg);
    pst_w_u8(c, stat_reg);
    pst_w_u8(c, request_reg);
    pst_w_u8(c, irq_enable);
    pst_w_u8(c, irq_flag);
    pst_w_u32(c, static_cast<uint32_t>(cdrom_intc_request_latched));
    pst_w_u32(c, cdrom_irq_generation);
    pst_w_u32(c, cdrom_intc_latched_generation);
    // Deadlines are saved as cycles still to go, since the cycle counter may stand elsewhere when
    // the state is loaded.
    pst_w_u32(c, static_cast<uint32_t>(cycles_until(cdrom_irq_present_due)));
    pst_w_bytes(c, param_fifo, 16);
    pst_w_u32(c, static_cast<uint32_t>(param_count));
    pst_w_bytes(c, response_fifo, 16);
    pst_w_u32(c, static_cast<uint32_t>(response_read));
    pst_w_u32(c, static_cast<uint32_t>(response_count));
    pst_w_bytes(c, s.data, kSlotBytes);
    pst_w_u32(c, static_cast<uint32_t>(s.read_pos));
    pst_w_u32(c, slot_unread(s) ? 1u : 0u);
    pst_w_u32(c, static_cast<uint32_t>(s.size));
    pst_w_bytes(c, last_sector_buffer, kSlotBytes);
    pst_w_u32(c, static_cast<uint32_t>(last_sector_lba));
    pst_w_u32(c, static_cast<uint32_t>(last_sector_size));
    // These 12 bytes and the zero word after them carry nothing, but they hold a place in the
    // layout: the parser skips the same 16 bytes.
    pst_w_bytes(c, zeros, 12);
    pst_w_u32(c, 0);
    pst_w_u32(c, 0);  // last-sector frame
    pst_w_u8(c, last_sector_mode);
    pst_w_u8(c, last_sector_have_raw);
    pst_w_u8(c, last_sector_raw_mode);
    pst_w_u8(c, last_sector_xa_file);
    pst_w_u8(c, last_sector_xa_channel);
    pst_w_u8(c, last_sector_xa_submode);
    pst_w_u8(c, last_sector_xa_coding);
    pst_w_u8(c, seek_min);
    pst_w_u8(c, seek_sec);
    pst_w_u8(c, seek_sect);
    pst_w_u32(c, static_cast<uint32_t>(s_setloc_lba));
    pst_w_u32(c, static_cast<uint32_t>(setloc_seek_far));
    pst_w_u32(c, static_cast<uint32_t>(reading));
    pst_w_u32(c, static_cast<uint32_t>(read_min));
    pst_w_u32(c, static_cast<uint32_t>(read_sec));
    pst_w_u32(c, static_cast<uint32_t>(read_sect));
    pst_w_u8(c, mode_reg);
    pst_w_u8(c, read_cmd);
    pst_w_u32(c, static_cast<uint32_t>(read_delay));
    pst_w_u8(c, filter_file);
    pst_w_u8(c, filter_channel);
    pst_w_u8(c, cd_muted);
    pst_w_u32(c, static_cast<uint32_t>(cdda_playing));
    pst_w_u32(c, static_cast<uint32_t>(cdda_track));
    pst_w_u32(c, static_cast<uint32_t>(cdda_lba));
    pst_w_u32(c, static_cast<uint32_t>(cdda_delay));
    pst_w_u32(c, static_cast<uint32_t>(cdda_data_end_pending));
    pst_w_u32(c, static_cast<uint32_t>(xa_data_end_pending));
    pst_w_u64(c, cdda_sectors_played);
    pst_w_u32(c, static_cast<uint32_t>(xa_hist_l[0]));
    pst_w_u32(c, static_cast<uint32_t>(xa_hist_l[1]));
    pst_w_u32(c, static_cast<uint32_t>(xa_hist_r[0]));
    pst_w_u32(c, static_cast<uint32_t>(xa_hist_r[1]));
    pst_w_u8(c, xa_stream_file);
    pst_w_u8(c, xa_stream_channel);
    pst_w_u8(c, xa_stream_coding);
    pst_w_u32(c, static_cast<uint32_t>(xa_stream_active));
    pst_w_u32(c, static_cast<uint32_t>(g_disc_speed_divisor));
    pst_w_u32(c, static_cast<uint32_t>(g_game_divisor));
    pst_w_u32(c, static_cast<uint32_t>(g_instant_max_per_frame));
    pst_w_u8(c, pending.cmd);
    pst_w_u32(c, static_cast<uint32_t>(pending.active));
    pst_w_u32(c, static_cast<uint32_t>(pending.active ? cycles_until(pending.due) : 0));
    pst_w_u32(c, static_cast<uint32_t>(pending.phase));
    pst_w_u8(c, queued_cmd.cmd);
    pst_w_bytes(c, queued_cmd.params, 16);
    pst_w_u32(c, static_cast<uint32_t>(queued_cmd.param_count));
    pst_w_u32(c, static_cast<uint32_t>(queued_cmd.valid));
    pst_w_u8(c, pending_dataready);
    pst_w_u8(c, pending_dataready_stat);
}

void snapshot_parse(pst_rcursor* c, SnapFields& f) {
    // The results of the single reads are not looked at; callers compare the total size first and
    // hand in a zeroed structure.
    auto i32 = [&](int32_t& v) {
        uint32_t u = 0;
        pst_r_u32(c, &u);
        v = static_cast<int32_t>(u);
    };
    auto u32 = [&](uint32_t& v) { pst_r_u32(c, &v); };
    auto u8 = [&](uint8_t& v) { pst_r_u8(c, &v); };
    uint8_t skip[16];
    u8(f.index_reg);
    u8(f.stat_reg);
    u8(f.request_reg);
    u8(f.irq_enable);
    u8(f.irq_flag);
    i32(f.latched);
    u32(f.generation);
    u32(f.latched_generation);
    i32(f.present_in);
    pst_r_bytes(c, f.param_fifo, 16);
    i32(f.param_count);
    pst_r_bytes(c, f.response_fifo, 16);
    i32(f.response_read);
    i32(f.response_count);
    pst_r_bytes(c, f.slot_data, kSlotBytes);
    i32(f.slot_read_pos);
    i32(f.slot_unread);
    i32(f.slot_size);
    pst_r_bytes(c, f.last_buf, kSlotBytes);
    i32(f.last_lba);
    i32(f.last_size);
    // Skips the 16 filler bytes that snapshot_emit() writes as zeros.
    pst_r_bytes(c, skip, 12);
    pst_r_bytes(c, skip, 4);
    u32(f.last_frame);
    u8(f.last_mode);
    u8(f.last_have_raw);
    u8(f.last_raw_mode);
    u8(f.last_file);
    u8(f.last_channel);
    u8(f.last_submode);
    u8(f.last_coding);
    u8(f.seek_min);
    u8(f.seek_sec);
    u8(f.seek_sect);
    i32(f.setloc_lba);
    i32(f.seek_far);
    i32(f.reading);
    i32(f.read_min);
    i32(f.read_sec);
    i32(f.read_sect);
    u8(f.mode_reg);
    u8(f.read_cmd);
    i32(f.read_delay);
    u8(f.filter_file);
    u8(f.filter_channel);
    u8(f.cd_muted);
    i32(f.cdda_playing);
    i32(f.cdda_track);
    i32(f.cdda_lba);
    i32(f.cdda_delay);
    i32(f.cdda_end_pending);
    i32(f.xa_end_pending);
    // The 64-bit count is stored as two words, the low one first.
    uint32_t lo = 0, hi = 0;
    u32(lo);
    u32(hi);
    f.cdda_played = static_cast<uint64_t>(hi) << 32 | lo;
    i32(f.hist_l0);
    i32(f.hist_l1);
    i32(f.hist_r0);
    i32(f.hist_r1);
    u8(f.xa_file);
    u8(f.xa_channel);
    u8(f.xa_coding);
    i32(f.xa_active);
    i32(f.divisor);
    i32(f.game_divisor);
    i32(f.instant_rate);
    u8(f.pending_cmd);
    i32(f.pending_active);
    i32(f.pending_in);
    i32(f.pending_phase);
    u8(f.queued_cmd);
    pst_r_bytes(c, f.queued_params, 16);
    i32(f.queued_count);
    i32(f.queued_valid);
    u8(f.dataready);
    u8(f.dataready_stat);
}

}  // namespace

// ---- Globals ------------------------------------------------------------------------------------------------------

int32_t g_disc_speed_divisor = 1;
// The speed meant for the game itself. It has no effect until cdrom_notify_game_started() copies
// it to g_disc_speed_divisor, so the boot runs at its own speed.
int32_t g_game_divisor = 1;
// Sectors per 60 Hz frame, used where g_disc_speed_divisor is 0; kept within 1 to 4096.
int32_t g_instant_max_per_frame = 32;

// ---- Ports ------------------------------------------------------------------------------------------------------------

uint32_t cdrom_read(uint32_t phys) {
    uint8_t v = 0;
    switch (phys) {
    case 0x1F801800: {
        // The status byte: index in bits 0-1, then 0x08 parameter FIFO empty, 0x10 not full, 0x20
        // response bytes left, 0x40 sector data left, 0x80 command waiting. An idle controller
        // with index 0 and empty FIFOs reads 0x18.
        v = index_reg & 3;
        if (param_count == 0) v |= 0x08;
        if (param_count <= 15) v |= 0x10;
        if (response_read < response_count) v |= 0x20;
        if (request_reg & 0x80) {
            const CdromSectorSlot& s = cur_slot();
            if (slot_unread(s))
                v |= 0x40;
            else if (s_ring_read != s_ring_write)
                ++s_ring_starved;
        }
        if (queued_cmd.valid) v |= 0x80;
        break;
    }
    case 0x1F801801:
        // Reading past the end of the response gives 0 and does not move the position.
        if (response_read >= 0 && response_read < response_count && response_read < 16)
            v = response_fifo[response_read++];
        break;
    case 0x1F801802: {
        CdromSectorSlot& s = cur_slot();
        // Takes one byte and moves the position that DMA uses too. Without the request bit, or
        // with the slot used up, the port reads 0.
        if ((request_reg & 0x80) && slot_unread(s) && s.read_pos >= 0 && s.read_pos < kSlotBytes) {
            v = s.data[s.read_pos++];
        } else if ((request_reg & 0x80) && s_ring_read != s_ring_write) {
            ++s_ring_starved;
        }
        break;
    }
    case 0x1F801803:
        // The upper three bits of the flag register read as 1, so a posted INT3 reads 0xE3. Any
        // odd index shows the flag, any even one the enable mask.
        v = (index_reg & 1) ? static_cast<uint8_t>(irq_flag | 0xE0) : irq_enable;
        break;
    default:
        return 0;
    }
    trace_cdrom('R', phys, v, 1);
    return v;
}

void cdrom_write(uint32_t phys, uint32_t value) {
    if (phys < 0x1F801800 || phys > 0x1F801803) return;
    const uint8_t v = static_cast<uint8_t>(value);
    trace_cdrom('W', phys, v, 1);
    // The meaning of the other three ports depends on the index written earlier, so it is read
    // before the switch; a write to port 0 affects only later writes.
    const int idx = index_reg & 3;
    switch (phys) {
    case 0x1F801800:
        index_reg = v & 3;
        break;
    case 0x1F801801:
        if (idx == 0)
            command_write(v);
        else if (idx == 3)
            cd_pending_vol[3] = v;
        break;
    case 0x1F801802:
        if (idx == 0) {
            // A seventeenth parameter is ignored instead of overwriting an earlier one.
            if (param_count >= 0 && param_count <= 15) param_fifo[param_count++] = v;
        } else if (idx == 1) {
            irq_enable = v & 0x1F;
        } else if (idx == 2) {
            cd_pending_vol[0] = v;
        } else {
            cd_pending_vol[2] = v;
        }
        break;
    case 0x1F801803:
        if (idx == 0) {
            request_reg = v;
            // Taking the request back rewinds the current sector, so that the next request reads
            // it from its first byte.
            if (!(v & 0x80)) cur_slot().read_pos = 0;
        } else if (idx == 1) {
            acknowledge(v);
        } else if (idx == 2) {
            cd_pending_vol[1] = v;
        } else if (v & 0x20) {
            std::memcpy(cd_decode_vol, cd_pending_vol, 4);
        }
        break;
    }
    // Any of these writes can create an event or bring one closer, such as an acknowledge that
    // frees a queued command, so the deadline is checked again each time.
    pull_deadline();
}

// ---- Scheduler hooks -------------------------------------------------------------------------------------------------

uint32_t cdrom_cycles_to_irq(uint32_t mask) {
    // Tells the scheduler how many cycles may pass before cdrom_advance() has something to do: 0
    // for work due now, 0xFFFFFFFF for none. Bit 2 of the mask stands for IRQ 2. It must cover
    // every event cdrom_advance() handles, or that event is served late.
    if (!(mask & 4u)) return 0xFFFFFFFFu;
    const uint64_t t = now();
    auto dist = [t](uint64_t due) -> uint32_t {
        if (due <= t) return 0;
        const uint64_t d = due - t;
        return d > 0x7FFFFFFFull ? 0x7FFFFFFFu : static_cast<uint32_t>(d);
    };
    uint32_t r = 0xFFFFFFFFu;
    // A posted response that has already reached the interrupt controller
    // needs nothing more until the guest acknowledges it.
    if ((irq_flag & irq_enable & 7) && !cdrom_intc_request_latched) r = dist(cdrom_irq_present_due);
    if (pending.active) {
        // A second response that is overdue behind a posted flag sets no deadline: acknowledge()
        // sends it itself, and asking for service before that would only spin.
        if (pending.due > t) {
            const uint32_t d = dist(pending.due);
            if (d < r) r = d;
        } else if (irq_flag == 0) {
            r = 0;
        }
    }
    if (pending_present_due != 0) {
        if (pending_present_due <= t) return 0;
        const uint32_t d = dist(pending_present_due);
        if (d < r) r = d;
    }
    // Lid: a waiting lid interrupt and the closing time.
    if (s_lid_irq_pending && irq_flag == 0) return 0;
    if (s_lid.open && !s_lid_irq_pending) {
        const uint32_t d = dist(s_lid.close_at);
        if (d < r) r = d;
    }
    if (queued_cmd.valid && irq_flag == 0) return 0;
    // End-of-data interrupts held back while a flag was posted.
    if ((cdda_data_end_pending || xa_data_end_pending) && irq_flag == 0) return 0;
    // CD audio: the next red-book sector (and its report or end interrupt).
    if (cdda_playing) {
        if (cdda_delay <= 0) return 0;
        if (static_cast<uint32_t>(cdda_delay) < r) r = static_cast<uint32_t>(cdda_delay);
    }
    if (reading) {
        // The same test as in read_step(): on a warm route the countdown stands still while the
        // guest is busy, so it must not be offered as a deadline.
        const bool consumer_busy = pending_dataready || (irq_flag != 0 && !dma_running());
        if (warm_route_serving() && consumer_busy) return r;
        if (read_delay > 0 && static_cast<uint32_t>(read_delay) < r) r = static_cast<uint32_t>(read_delay);
        if (read_delay <= 0) r = 0;
    }
    return r;
}

namespace {
void pull_deadline() {
    // During a device walk the scheduler is already at work, so nothing is done. Otherwise the
    // deadline is only ever brought in, never put off, because other devices depend on it; work
    // due now is set one cycle ahead.
    if (psx_in_device_service) return;
    const uint32_t d = cdrom_cycles_to_irq(0xFFFFFFFFu);
    if (d == 0xFFFFFFFFu) return;
    const uint64_t due = psx_cycle_count + (d != 0 ? d : 1u);
    if (psx_next_service_cycle > due) psx_next_service_cycle = due;
}
}  // namespace

void cdrom_advance(uint32_t n) {
    // One service pass over `n` elapsed cycles. The order settles who gets the single response
    // slot when several events are due: lid first, then the second response, the queued command,
    // the held INT1, the read stream, CD audio and last the end of XA data.
    process_lid_state();
    present_cdrom_irq();
    bool pending_waits = false;
    if (pending.active && now() >= pending.due) {
        if (irq_flag != 0)
            pending_waits = true;
        else
            process_pending();
    }
    // A queued command waits behind a second response that is due but blocked, because running it
    // would cancel that response.
    if (!pending_waits && queued_cmd.valid && irq_flag == 0) run_queued();
    if (pending_present_due != 0 && now() >= pending_present_due) {
        // Cleared even if the flag is still posted and the INT1 cannot go out. It stays held in
        // that case, and the next acknowledge sets a new time.
        pending_present_due = 0;
        if (pending_dataready && irq_flag == 0) {
            // Points the guest at the slot that was filled when this interrupt was held back, so
            // the INT1 and the data belong together.
            s_ring_read = pending_dataready_slot & (kRingSlots - 1);
            pending_dataready = 0;
            post_response(1, &pending_dataready_stat, 1);
            if (CdromTimingRecord* r = timing_at(s_cd_timing_pending_seq)) {
                r->flags |= CDROM_TIMING_ARMED;
                r->armed = now();
            }
            s_cd_timing_irq_seq = s_cd_timing_pending_seq;
            s_cd_timing_pending_seq = kNoSeq;
            ++s_dataready_fires;
        }
    }
    if (reading) read_step(n);
    process_cdda_stream(n);
    if (xa_data_end_pending && irq_flag == 0) {
        xa_data_end_pending = 0;
        post_stat(4);
    }
    process_lid_state();
    present_cdrom_irq();
}

// About one millisecond at 33,868,800 cycles a second.
void cdrom_tick() { cdrom_advance(33868); }

// ---- DMA channel 3 -----------------------------------------------------------------------------------------------------

int cdrom_dma_ready() {
    // DMA moves whole words, so fewer than four bytes left count as not ready.
    if (!(request_reg & 0x80)) return 0;
    const CdromSectorSlot& s = cur_slot();
    if (slot_unread(s)) return (s.size - s.read_pos) >= 4 ? 1 : 0;
    if (s_ring_read != s_ring_write) ++s_ring_starved;
    return 0;
}

uint32_t cdrom_dma_read() {
    CdromSectorSlot& s = cur_slot();
    // Repeats the readiness test and checks the position against the buffer, so a transfer without
    // data reads 0 and moves nothing.
    if (!(request_reg & 0x80) || s.size <= 0 || s.read_pos < 0 || s.size - s.read_pos < 4 ||
        s.read_pos + 4 > kSlotBytes)
        return 0;
    const uint8_t* p = s.data + s.read_pos;
    const uint32_t w = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                       static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    s.read_pos += 4;
    if (s_env_dma_trace < 0) s_env_dma_trace = env_switch_on("PSX_CD_DMA_TRACE") ? 1 : 0;
    if (s_env_dma_trace) trace_cdrom('D', 0, w, 4);
    return w;
}

uint32_t cdrom_dma_sector_word_count() {
    const CdromSectorSlot& s = cur_slot();
    // Words in the whole current sector, whatever has been taken already, rounded up: 2,048 bytes
    // give 512, 2,340 give 585 and 2,060 give 515. With an empty slot the mode tells which size to
    // expect.
    if (s.size > 0) return static_cast<uint32_t>(s.size + 3) / 4;
    return (mode_reg & 0x20) ? 585u : 512u;
}

// ---- Reset -------------------------------------------------------------------------------------------------------------------

static void note_licence() {
    // Copies exactly four letters. Without a disc it falls back to "SCEA", so it has to run after
    // every change of iso_handle.
    std::memcpy(s_licence, iso_handle ? iso_licence_region(iso_handle) : "SCEA", 4);
}

void cdrom_init(const char* image_path) {
    // Brings the controller to its power-on state. Everything the former session could leave
    // running is cleared by hand, so a new state variable needs a line here as well.
    std::memset(param_fifo, 0, sizeof param_fifo);
    std::memset(response_fifo, 0, sizeof response_fifo);
    std::memset(s_sector_ring, 0, sizeof s_sector_ring);
    s_ring_read = s_ring_write = 0;
    std::memset(last_sector_buffer, 0, sizeof last_sector_buffer);
    last_sector_lba = -1;
    last_sector_size = 0;
    last_sector_frame = 0;
    last_sector_mode = last_sector_have_raw = last_sector_raw_mode = 0;
    last_sector_xa_file = last_sector_xa_channel = last_sector_xa_submode = last_sector_xa_coding = 0;
    // Starts at real speed; the game's own divisor is left alone and applies from
    // cdrom_notify_game_started().
    g_disc_speed_divisor = 1;
    s_lid = LidState{};
    s_lid_irq_pending = 0;
    index_reg = 0;
    request_reg = 0;
    irq_enable = 0x1F;
    irq_flag = 0;
    cdrom_intc_request_latched = 0;
    cdrom_irq_generation = cdrom_intc_latched_generation = 0;
    cdrom_irq_present_due = 0;
    pending_present_due = 0;
    param_count = response_read = response_count = 0;
    stop_data_reading();
    stop_cd_audio();
    xa_data_end_pending = 0;
    mode_reg = 0;
    filter_file = filter_channel = 0;
    cd_muted = 0;
    forget_xa_stream();
    spu_cd_audio_reset();
    queued_cmd = QueuedCmd{};
    pending = PendingResponse{};
    pending_dataready = 0;
    pending_dataready_stat = 0;
    pending_dataready_slot = 0;
    read_min = read_sec = read_sect = 0;
    seek_min = seek_sec = seek_sect = 0;
    s_setloc_lba = -1;
    setloc_seek_far = 0;
    setloc_pending = 0;
    s_accel_block_accum = 0;
    // Forgets all routes, so they have to be registered after this call.
    s_warm_routes_count = 0;
    s_warm_route_configured = s_warm_route_enabled = 0;
    disarm_warm_routes();
    s_warm_route_matches = s_warm_route_mismatches = s_warm_route_sectors = 0;
    s_warm_route_consumer_waits = s_warm_route_consumer_wait_cycles = 0;
    s_savestate_cd_boost_vblanks = 0;
    cdrom_debug_clear_sector_history();
    // A null path means a reset with the present disc, which stays mounted; otherwise the old
    // image is closed before the new one is opened.
    if (image_path != nullptr) {
        if (iso_handle != nullptr) iso_close(iso_handle);
        iso_handle = iso_open(image_path);
        note_licence();
    }
    stat_reg = iso_handle ? 0x02 : 0x10;
    // Cleared just before the entry below, which makes 'N' the first one of the new session.
    cdrom_debug_clear_trace();
    cdrom_debug_clear_command_history();
    trace_cdrom('N', 0, static_cast<uint32_t>(cdrom_has_disc()), 0);
    pull_deadline();
}

int cdrom_has_disc() { return disc_ready() ? 1 : 0; }

// ---- Lid and roster ------------------------------------------------------------------------------------------------------------

void debug_force_cd_reinsert() {
    begin_tray_open_cycle();
    pull_deadline();
}

void cdrom_disc_roster_set(const char* const* paths, int count, int selected) {
    s_disc_roster_count = 0;
    s_disc_selected = 0;
    // Null paths or a count of 0 leave an empty roster.
    if (paths == nullptr || count <= 0) return;
    const int n = count < CDROM_ROSTER_MAX ? count : CDROM_ROSTER_MAX;
    for (int i = 0; i < n; ++i) {
        const char* p = paths[i];
        // Skipped entries leave no gap: from {A, null, B}, B becomes disc 2. `selected` is
        // compared with the numbers that result, so it refers to the shortened list.
        if (p == nullptr) continue;
        const size_t len = strnlen(p, CDROM_ROSTER_PATH_MAX);
        // A path that does not fit is left out altogether, since a shortened one would name
        // another file.
        if (len >= static_cast<size_t>(CDROM_ROSTER_PATH_MAX)) continue;
        std::memcpy(s_disc_roster[s_disc_roster_count], p, len + 1);
        ++s_disc_roster_count;
    }
    if (selected > 0 && selected <= s_disc_roster_count) s_disc_selected = selected;
}

int cdrom_disc_roster_count() { return s_disc_roster_count; }

const char* cdrom_disc_roster_path(int n) {
    if (n < 1 || n > s_disc_roster_count) return nullptr;
    return s_disc_roster[n - 1];
}

int cdrom_disc_selected() { return s_disc_selected; }

int cdrom_disc_select(int n) {
    if (n < 1 || n > s_disc_roster_count || s_disc_roster[n - 1][0] == '\0') return 0;
    // The lid opens before the image is changed, so by the time the new disc is mounted the guest
    // is already told that none is ready. It meets the new disc after the lid has closed, as with
    // a swap by hand.
    begin_tray_open_cycle();
    pull_deadline();
    if (iso_handle != nullptr) iso_close(iso_handle);
    iso_handle = iso_open(s_disc_roster[n - 1]);
    note_licence();
    // The lid cycle goes on although the image could not be opened; when it ends, the drive
    // reports no disc.
    if (iso_handle == nullptr) {
        s_disc_selected = 0;
        return 0;
    }
    // Without this and the emptied ring the guest could go on reading a sector of the former disc.
    request_reg &= 0x7F;
    s_disc_selected = n;
    empty_ring();
    last_sector_lba = -1;
    last_sector_size = 0;
    s_setloc_lba = -1;
    disarm_warm_routes();
    // Only a roster of two or more discs gets a scope of its own, numbered by disc; otherwise 0 is
    // passed.
    savestate_set_disc_scope(s_disc_roster_count >= 2 ? n : 0);
    trace_cdrom('M', static_cast<uint32_t>(n), 1, 0);
    return 1;
}

int cdrom_mounted_sector_count() {
    return iso_handle ? static_cast<int>(iso_sector_count(iso_handle)) : 0;
}

int cdrom_mounted_track_count() { return iso_handle ? iso_track_count(iso_handle) : 0; }

// ---- Speed, warm routes, boost ----------------------------------------------------------------------------------------------------

void cdrom_set_speed(int divisor) { g_disc_speed_divisor = divisor; }
void cdrom_set_game_speed(int divisor) { g_game_divisor = divisor; }
void cdrom_notify_game_started() { g_disc_speed_divisor = g_game_divisor; }

void cdrom_set_instant_rate(int rate) {
    g_instant_max_per_frame = rate < 1 ? 1 : (rate > 4096 ? 4096 : rate);
}
int cdrom_get_instant_rate() { return g_instant_max_per_frame; }

void cdrom_register_warm_route(int arm_lba, const int32_t* lbas, int count, int rate) {
    // An unusable route, or one beyond the sixteenth, is ignored without a report. A count of at
    // least 1 is required because matching looks at the first entry.
    if (count < 1 || count > 64 || lbas == nullptr || arm_lba < 0 || s_warm_routes_count >= 16) return;
    CdromWarmRoute& w = s_warm_routes[s_warm_routes_count++];
    w.arm_lba = arm_lba;
    std::memset(w.lbas, 0, sizeof w.lbas);
    std::memcpy(w.lbas, lbas, static_cast<size_t>(count) * sizeof(int32_t));
    w.count = count;
    w.rate = rate < 1 ? 1 : (rate > 4096 ? 4096 : rate);
    s_warm_route_configured = 1;
    s_warm_route_enabled = 1;
    // Starts matching afresh, so a half-followed route is not continued after the table has
    // changed.
    disarm_warm_routes();
}

int cdrom_warm_route_set_enabled(int enabled) {
    s_warm_route_enabled = enabled != 0 ? 1 : 0;
    if (!s_warm_route_enabled) disarm_warm_routes();
    return s_warm_route_enabled;
}

int cdrom_warm_route_stats_json(char* buf, int size) {
    if (buf == nullptr || size <= 0) return size;
    int32_t arm = -1, entries = 0, rate = 0;
    const int ai = s_warm_route_active_index;
    // Describes the active route or, when none is active, the first one registered; with no routes
    // arm_lba is -1.
    if (s_warm_route_active && ai >= 0 && ai < s_warm_routes_count) {
        arm = s_warm_routes[ai].arm_lba;
        entries = s_warm_routes[ai].count;
        rate = s_warm_routes[ai].rate;
    } else if (s_warm_routes_count > 0) {
        arm = s_warm_routes[0].arm_lba;
        entries = s_warm_routes[0].count;
        rate = s_warm_routes[0].rate;
    }
    // Writes the members without the surrounding braces, for a caller that builds the object. As
    // usual with snprintf, the result is the full length needed, which may be more than was
    // written.
    return std::snprintf(
        buf, static_cast<size_t>(size),
        "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
        "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,\"mismatches\":%llu,"
        "\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
        s_warm_route_configured, s_warm_route_enabled, s_warm_route_armed, s_warm_route_active, s_warm_routes_count,
        s_warm_route_active ? s_warm_route_active_index : -1, arm, entries, s_warm_route_next, rate,
        static_cast<unsigned long long>(s_warm_route_matches), static_cast<unsigned long long>(s_warm_route_mismatches),
        static_cast<unsigned long long>(s_warm_route_sectors),
        static_cast<unsigned long long>(s_warm_route_consumer_waits),
        static_cast<unsigned long long>(s_warm_route_consumer_wait_cycles));
}

int cdrom_xa_stream_active() { return xa_stream_active; }
// Also true before the first XA sector has been decoded: a read with any of the mode bits 0x68
// (XA, whole sectors, filter) is taken for a film.
int cdrom_fmv_stream_pending() { return (xa_stream_active || (reading && (mode_reg & 0x68))) ? 1 : 0; }
int cdrom_data_read_active() { return (reading && !xa_stream_active) ? 1 : 0; }

int cdrom_load_in_progress() {
    // Streams do not count as loading. For other reads the answer stays true for 30 frames after
    // the last sector, which bridges the short gaps between the reads of one load.
    if (xa_stream_active) return 0;
    if (reading) return 1;
    if (s_burst_count == 0) return 0;
    const CdromBurst& b = s_bursts[(s_burst_count - 1) % CDROM_BURST_RING];
    return static_cast<uint64_t>(b.last_frame) + 30 >= frame32() ? 1 : 0;
}

int32_t cdrom_get_setloc_lba() { return s_setloc_lba; }
int cdrom_get_delivered_lba() { return last_sector_lba; }

namespace {
// The most cycles a drive delay may still have while the boost after a loaded state is on.
constexpr int32_t kBoostCap = 4096;
// Three seconds at 60 vblanks a second.
constexpr int32_t kBoostVblanks = 180;

void boost_clamps(bool probe) {
    const uint64_t t = now();
    // Delays are only shortened, never lengthened: a ReadTOC with most of its 30,000,000 cycles to
    // go answers after 4,096.
    if (pending.active && pending.due > t + kBoostCap) {
        if (probe)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", pending.cmd,
                         cycles_until(pending.due), kBoostCap);
        pending.due = t + kBoostCap;
    }
    // The next sector is not brought forward while the guest still takes
    // the one in the buffer (bytes left, or its interrupt not yet
    // acknowledged or held back): it would replace that sector under the
    // reader, and a load made in the middle of a read would not resume it.
    const bool sector_in_hand = slot_unread(cur_slot()) || pending_dataready || irq_flag != 0;
    if (reading && !xa_stream_active && read_delay > kBoostCap && !sector_in_hand) {
        if (probe) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", read_delay, kBoostCap);
        read_delay = kBoostCap;
        // Kept in step with read_delay, otherwise the timing records would count the sector as
        // early.
        s_cd_timing_next_due = t + kBoostCap;
    }
    if (irq_flag != 0 && cdrom_irq_present_due > t + kBoostCap) cdrom_irq_present_due = t + kBoostCap;
    // The scheduler's deadline was worked out for the old times.
    pull_deadline();
}
}  // namespace

void cdrom_accelerate_after_savestate() {
    const char* v = std::getenv("PSX_POST_LOAD_PROBE");
    const bool probe = v != nullptr && v[0] == '1';
    // Applied at once and then again at each vblank, because commands the guest issues after the
    // load start new long delays.
    s_savestate_cd_boost_vblanks = kBoostVblanks;
    boost_clamps(probe);
    if (probe)
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostVblanks,
                     kBoostCap);
}

void cdrom_savestate_boost_vblank() {
    if (s_savestate_cd_boost_vblanks <= 0) return;
    boost_clamps(false);
    s_savestate_cd_boost_vblanks -= 1;
}

int cdrom_savestate_cd_wait_active() {
    if (s_savestate_cd_boost_vblanks <= 0) return 0;
    // Tells whether the boosted guest is still waiting for the drive: a second response to come,
    // or a data read in progress. XA streams do not count.
    return ((pending.active && pending.due > now()) || (reading && !xa_stream_active)) ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining() { return s_savestate_cd_boost_vblanks; }

// ---- Snapshot ------------------------------------------------------------------------------------------------------------------------

uint32_t cdrom_snapshot_bytes() {
    // A dry run of the writer with a null cursor, so the size cannot drift from what is really
    // written.
    pst_cursor c{nullptr, nullptr, 0};
    snapshot_emit(&c);
    return c.count;
}

void cdrom_snapshot_write(uint8_t* buf) {
    // `buf` must have room for cdrom_snapshot_bytes() bytes; the size is not passed in, so it
    // cannot be checked here.
    const uint32_t n = cdrom_snapshot_bytes();
    if (buf == nullptr) return;
    pst_cursor c{buf, buf + n, 0};
    snapshot_emit(&c);
}

namespace {

// A damaged record must not drive the FIFO indexes out of their arrays.
bool snapshot_fields_ok(const SnapFields& f) {
    return !(f.param_count < 0 || f.param_count > 16 || f.response_count < 0 || f.response_count > 16 ||
             f.queued_count < 0 || f.queued_count > 16 || f.response_read < 0 || f.response_read > f.response_count);
}

}  // namespace

int cdrom_snapshot_validate(const uint8_t* buf, uint32_t size) {
    // Lets a caller test a record without changing the controller. The size has to match exactly,
    // as there is no version or length inside the stream.
    if (buf == nullptr || size != cdrom_snapshot_bytes()) return 0;
    static SnapFields f;  // large (two sector buffers): kept off the stack
    std::memset(&f, 0, sizeof f);
    pst_rcursor c{buf, buf + size};
    snapshot_parse(&c, f);
    return snapshot_fields_ok(f) ? 1 : 0;
}

int cdrom_snapshot_read(const uint8_t* buf, uint32_t size) {
    if (buf == nullptr || size != cdrom_snapshot_bytes()) return 0;
    static SnapFields f;  // large (two sector buffers): kept off the stack
    std::memset(&f, 0, sizeof f);
    pst_rcursor c{buf, buf + size};
    snapshot_parse(&c, f);
    // Refused before anything changes.
    if (!snapshot_fields_ok(f)) return 0;

    index_reg = f.index_reg & 3;
    stat_reg = f.stat_reg;
    request_reg = f.request_reg;
    irq_enable = f.irq_enable;
    irq_flag = f.irq_flag;
    cdrom_intc_request_latched = f.latched;
    cdrom_irq_generation = f.generation;
    cdrom_intc_latched_generation = f.latched_generation;
    std::memcpy(param_fifo, f.param_fifo, 16);
    param_count = f.param_count;
    std::memcpy(response_fifo, f.response_fifo, 16);
    response_read = f.response_read;
    response_count = f.response_count;

    // The saved slot always comes back as slot 0, whatever its number was, and the other slots are
    // empty; the held INT1 is pointed at slot 0 to match.
    for (CdromSectorSlot& s : s_sector_ring) {
        s.size = 0;
        s.read_pos = 0;
    }
    s_ring_read = s_ring_write = 0;
    CdromSectorSlot& s0 = s_sector_ring[0];
    std::memcpy(s0.data, f.slot_data, kSlotBytes);
    // A size or position outside the buffer makes the slot empty or sets it back to its start,
    // instead of refusing the record.
    s0.size = (f.slot_size < 0 || f.slot_size > kSlotBytes) ? 0 : f.slot_size;
    s0.read_pos = (f.slot_read_pos < 0 || f.slot_read_pos > s0.size) ? 0 : f.slot_read_pos;
    pending_dataready_slot = 0;
    // A held INT1 is not timed anew: it goes out after the guest's next acknowledge, which sets
    // this.
    pending_present_due = 0;

    std::memcpy(last_sector_buffer, f.last_buf, kSlotBytes);
    last_sector_lba = f.last_lba;
    last_sector_size = (f.last_size < 0 || f.last_size > kSlotBytes) ? 0 : f.last_size;
    last_sector_frame = f.last_frame;
    last_sector_mode = f.last_mode;
    last_sector_have_raw = f.last_have_raw;
    last_sector_raw_mode = f.last_raw_mode;
    last_sector_xa_file = f.last_file;
    last_sector_xa_channel = f.last_channel;
    last_sector_xa_submode = f.last_submode;
    last_sector_xa_coding = f.last_coding;
    seek_min = f.seek_min;
    seek_sec = f.seek_sec;
    seek_sect = f.seek_sect;
    s_setloc_lba = f.setloc_lba;
    setloc_seek_far = f.seek_far;
    reading = f.reading;
    read_min = f.read_min;
    read_sec = f.read_sec;
    read_sect = f.read_sect;
    mode_reg = f.mode_reg;
    read_cmd = f.read_cmd;
    read_delay = f.read_delay;
    filter_file = f.filter_file;
    filter_channel = f.filter_channel;
    cd_muted = f.cd_muted;
    cdda_playing = f.cdda_playing;
    cdda_track = f.cdda_track;
    cdda_lba = f.cdda_lba;
    cdda_delay = f.cdda_delay;
    cdda_data_end_pending = f.cdda_end_pending;
    xa_data_end_pending = f.xa_end_pending;
    cdda_sectors_played = f.cdda_played;
    xa_hist_l[0] = f.hist_l0;
    xa_hist_l[1] = f.hist_l1;
    xa_hist_r[0] = f.hist_r0;
    xa_hist_r[1] = f.hist_r1;
    xa_stream_file = f.xa_file;
    xa_stream_channel = f.xa_channel;
    xa_stream_coding = f.xa_coding;
    xa_stream_active = f.xa_active;
    g_disc_speed_divisor = f.divisor;
    g_game_divisor = f.game_divisor;
    // The rate is a divisor in speed_delay(), so it is brought into its range before use.
    g_instant_max_per_frame = f.instant_rate < 1 ? 1 : (f.instant_rate > 4096 ? 4096 : f.instant_rate);
    pending.cmd = f.pending_cmd;
    pending.active = f.pending_active;
    pending.phase = f.pending_phase;
    queued_cmd.cmd = f.queued_cmd;
    std::memcpy(queued_cmd.params, f.queued_params, 16);
    queued_cmd.param_count = f.queued_count;
    queued_cmd.valid = f.queued_valid;
    pending_dataready = f.dataready;
    pending_dataready_stat = f.dataready_stat;

    // Not part of the stream. With 0, a ReadN during a restored read continues it.
    setloc_pending = 0;
    const uint64_t t = now();
    // From here on the saved distances become absolute times again. An interrupt delay of 0 means
    // that the response may be raised at the next pass, if it was not raised already.
    cdrom_irq_present_due = f.present_in > 0 ? t + static_cast<uint64_t>(f.present_in) : 0;
    pending.due = pending.active ? t + static_cast<uint64_t>(f.pending_in > 0 ? f.pending_in : 0) : 0;
    if (!reading)
        s_cd_timing_next_due = 0;
    else if (read_delay > 0)
        s_cd_timing_next_due = t + static_cast<uint64_t>(read_delay);
    s_cd_timing_pending_seq = kNoSeq;
    s_accel_block_accum = 0;

    // The stream has no lid fields, so the lid is worked out from the status byte: shell and error
    // together (0x11) mean open, and a full lid cycle starts; the shell bit alone means closed but
    // not yet reported to the guest.
    s_lid = LidState{};
    s_lid_irq_pending = 0;
    if (iso_handle != nullptr) {
        if ((stat_reg & 0x11) == 0x11) {
            s_lid.open = 1;
            s_lid.shell_open_latched = 1;
            s_lid.close_at = t + CDROM_LID_CYCLE;
        } else if (stat_reg & 0x10) {
            s_lid.shell_open_latched = 1;
        }
    }
    pull_deadline();
    return 1;
}

int cdrom_resync_deadlines_after_restore() {
    // Works out the sector's due time again from read_delay, for use when the cycle counter has
    // been set after the snapshot was read.
    if (reading)
        s_cd_timing_next_due = read_delay > 0 ? now() + static_cast<uint64_t>(read_delay) : s_cd_timing_next_due;
    else
        s_cd_timing_next_due = 0;
    s_lid = LidState{};
    s_lid_irq_pending = 0;
    return 0;
}

// ---- Diagnostics ------------------------------------------------------------------------------------------------------------------------

uint64_t cdrom_debug_get_trace(const CdromTraceEntry** out) {
    // The pointer is null until the first entry has been written. The result is the total count;
    // the newest entry is at (count - 1) modulo the ring size.
    if (out) *out = cdrom_trace;
    return cdrom_trace_seq;
}
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out) {
    if (out) *out = command_history;
    return command_history_seq;
}
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out) {
    if (out) *out = sector_history;
    return sector_history_seq;
}
void cdrom_debug_clear_trace() {
    // Only the contents are cleared; the memory stays allocated, so pointers handed out earlier
    // remain valid.
    if (cdrom_trace) std::memset(cdrom_trace, 0, sizeof(CdromTraceEntry) * CDROM_TRACE_RING);
    cdrom_trace_seq = 0;
}
void cdrom_debug_clear_command_history() {
    if (command_history) std::memset(command_history, 0, sizeof(CdromCommandRecord) * CDROM_CMD_HISTORY_RING);
    command_history_seq = 0;
}
void cdrom_debug_clear_sector_history() {
    if (sector_history) std::memset(sector_history, 0, sizeof(CdromSectorRecord) * CDROM_SECTOR_HISTORY_RING);
    sector_history_seq = 0;
}

CdromDebugSnapshot* cdrom_debug_snapshot(CdromDebugSnapshot* out) {
    if (out == nullptr) return nullptr;
    // Only reads: unlike the guest's ports it moves no FIFO or sector position, so it can be
    // called at any moment.
    std::memset(out, 0, sizeof *out);
    const CdromSectorSlot& s = cur_slot();
    out->trace_seq = cdrom_trace_seq;
    out->index_reg = index_reg;
    out->stat_reg = stat_reg;
    out->request_reg = request_reg;
    out->irq_enable = irq_enable;
    out->irq_flag = irq_flag;
    out->mode_reg = mode_reg;
    out->seek_min = seek_min;
    out->seek_sec = seek_sec;
    out->seek_sect = seek_sect;
    out->pending_cmd = pending.cmd;
    out->queued_cmd = queued_cmd.cmd;
    out->queued_valid = queued_cmd.valid ? 1 : 0;
    out->queued_param_count = static_cast<uint8_t>(clamp16(queued_cmd.param_count));
    out->disc_present = cdrom_has_disc();
    out->param_count = param_count;
    out->response_read = response_read;
    out->response_count = response_count;
    out->read_pos = s.read_pos;
    out->slot_unread = slot_unread(s) ? 1 : 0;
    out->size = s.size;
    out->reading = reading;
    out->read_min = read_min;
    out->read_sec = read_sec;
    out->read_sect = read_sect;
    out->read_cmd = read_cmd;
    out->filter_file = filter_file;
    out->filter_channel = filter_channel;
    out->cd_muted = cd_muted;
    out->read_delay = read_delay;
    out->irq_present_in = cycles_until(cdrom_irq_present_due);
    out->pending_active = pending.active;
    out->pending_in = pending.active ? cycles_until(pending.due) : 0;
    out->pending_phase = pending.phase;
    out->speed_divisor = g_disc_speed_divisor;
    out->istat = i_stat;
    out->last_sector_lba = last_sector_lba;
    out->last_sector_size = last_sector_size;
    out->last_sector_frame = last_sector_frame;
    out->last_sector_mode = last_sector_mode;
    out->last_sector_have_raw = last_sector_have_raw;
    out->int1_pended = s_int1_pended;
    out->int1_lost = s_int1_lost;
    out->ring_starved = s_ring_starved;
    out->ring_dropped = s_ring_dropped;
    out->accel_consumer_waits = s_accel_consumer_waits;
    out->accel_consumer_wait_cycles = s_accel_consumer_wait_cycles;
    out->pending_dataready = pending_dataready;
    return out;
}

uint32_t cdrom_debug_copy_last_sector(uint32_t pos, uint32_t len, uint8_t* dst, CdromLastSectorInfo* info) {
    // `info` is filled even when no bytes can be copied, so it may be asked for alone with a null
    // `dst`.
    if (info != nullptr) {
        const CdromSectorSlot& s = cur_slot();
        info->slot_unread = slot_unread(s) ? 1 : 0;
        info->read_pos = s.read_pos;
        info->size = s.size;
        info->last_sector_lba = last_sector_lba;
        info->last_sector_size = last_sector_size;
        info->last_sector_frame = last_sector_frame;
        info->last_sector_mode = last_sector_mode;
        info->last_sector_have_raw = last_sector_have_raw;
    }
    const int32_t size = last_sector_size > kSlotBytes ? kSlotBytes : last_sector_size;
    if (dst == nullptr || size <= 0 || pos >= static_cast<uint32_t>(size)) return 0;
    // Cuts the copy at the end of the sector: 100 bytes from position 2,000 of a 2,048-byte sector
    // give 48.
    const uint32_t n = len < static_cast<uint32_t>(size) - pos ? len : static_cast<uint32_t>(size) - pos;
    std::memcpy(dst, last_sector_buffer + pos, n);
    return n;
}

int cdrom_get_bursts(CdromBurst* out, int n) {
    if (out == nullptr || n <= 0) return 0;
    uint32_t k = static_cast<uint32_t>(n);
    if (k > CDROM_BURST_RING) k = CDROM_BURST_RING;
    if (k > s_burst_count) k = s_burst_count;
    // Newest first: out[0] is the latest burst, which may still be growing.
    for (uint32_t i = 0; i < k; ++i) out[i] = s_bursts[(s_burst_count - 1 - i) % CDROM_BURST_RING];
    return static_cast<int>(k);
}

uint32_t cdrom_get_burst_total() { return s_burst_count; }
uint64_t cdrom_timing_total() { return s_cd_timing_total; }

int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out) {
    const CdromTimingRecord* r = timing_at(seq);
    if (r == nullptr || out == nullptr) return 0;
    *out = *r;
    return 1;
}

void cdrom_timing_reset() {
    // The records themselves are kept; the statistics merely start counting from here. Only the
    // command counters go back to 0.
    s_cd_timing_reset_seq = s_cd_timing_total;
    s_cd_timing_reset_cycle = now();
    s_cd_timing_stream_starts = 0;
    s_cd_probe_read_start_count = s_cd_probe_read_start_cycles = 0;
    s_cd_probe_pause_count = s_cd_probe_pause_cycles = 0;
    s_cd_probe_seek_count = s_cd_probe_seek_cycles = 0;
    s_cd_probe_motor_count = s_cd_probe_motor_cycles = 0;
    s_cd_probe_stop_count = s_cd_probe_stop_cycles = 0;
}

int cdrom_timing_stats_json(char* buf, int size) {
    if (buf == nullptr || size <= 0) return 0;
    using u64 = unsigned long long;
    const uint64_t total = s_cd_timing_total;
    const uint64_t reset = s_cd_timing_reset_seq <= total ? s_cd_timing_reset_seq : total;
    const uint64_t records = total - reset;
    // Records since the last reset that the ring no longer holds. The averages below cover the
    // newest CDROM_TIMING_RING records at most.
    const uint64_t dropped = records > CDROM_TIMING_RING ? records - CDROM_TIMING_RING : 0;
    const uint64_t first = total - (records > CDROM_TIMING_RING ? CDROM_TIMING_RING : records);
    uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0;
    uint64_t bins[5] = {0, 0, 0, 0, 0};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
    uint64_t pended = 0, lost = 0, dma = 0;
    uint64_t earliest_due = ~0ull, latest_delivery = 0;
    for (uint64_t q = first; q < total; ++q) {
        const CdromTimingRecord* r = timing_at(q);
        // Passes over sectors that were read but not delivered or announced, such as XA audio,
        // which have no meaning for the guest's timing.
        if (r == nullptr || !(r->flags & CDROM_TIMING_DATA)) continue;
        ++data;
        if (r->due < earliest_due) earliest_due = r->due;
        if (r->delivered > latest_delivery) latest_delivery = r->delivered;
        if (r->delivered < r->due) {
            ++early;
        } else {
            const uint64_t diff = r->delivered - r->due;
            if (diff == 0) {
                ++exact;
                // Lateness in cycles falls into five bins: exactly 0, 1 to 64, 65 to 1,024, 1,025
                // to 5,000, and more. Early sectors are counted apart and enter no bin.
                ++bins[0];
            } else {
                ++late;
                late_sum += diff;
                if (diff <= 64)
                    ++bins[1];
                else if (diff <= 1024)
                    ++bins[2];
                else if (diff <= 5000)
                    ++bins[3];
                else
                    ++bins[4];
            }
            if (diff > late_max) late_max = diff;
        }
        if (r->flags & CDROM_TIMING_ARMED) {
            ++armed;
            // From the arrival of the sector to the posting of its INT1; it is 0 unless the
            // interrupt was held back.
            const uint64_t d = r->armed >= r->delivered ? r->armed - r->delivered : 0;
            arm_sum += d;
            if (d > arm_max) arm_max = d;
        }
        if (r->flags & CDROM_TIMING_EXPOSED) {
            ++exposed;
            const uint64_t d = r->exposed >= r->delivered ? r->exposed - r->delivered : 0;
            exp_sum += d;
            if (d > exp_max) exp_max = d;
            // The interrupt became visible more than a whole single-speed sector period after the
            // data arrived.
            if (d > static_cast<uint64_t>(kPeriod1x)) ++exp_over;
        }
        if (r->flags & CDROM_TIMING_PENDED) ++pended;
        if (r->flags & CDROM_TIMING_LOST) ++lost;
        if (r->flags & CDROM_TIMING_DMA) ++dma;
    }
    const uint64_t span = data ? (latest_delivery >= earliest_due ? latest_delivery - earliest_due : 0) : 0;
    const uint64_t window = now() >= s_cd_timing_reset_cycle ? now() - s_cd_timing_reset_cycle : 0;
    // The sum of the delays planned for commands since the reset. It is an upper bound of the time
    // waited, since a cancelled command counts with its full delay.
    const uint64_t upper = s_cd_probe_read_start_cycles + s_cd_probe_pause_cycles + s_cd_probe_seek_cycles +
                           s_cd_probe_motor_cycles + s_cd_probe_stop_cycles;
    return std::snprintf(
        buf, static_cast<size_t>(size),
        "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
        "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
        "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
        "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,"
        "\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
        (u64)s_cd_timing_stream_starts, (u64)records, (u64)dropped, (u64)data, (u64)exact, (u64)early, (u64)late,
        (u64)(late ? late_sum / late : 0), (u64)late_max, (u64)bins[0], (u64)bins[1], (u64)bins[2], (u64)bins[3],
        (u64)bins[4], (u64)armed, (u64)(armed ? arm_sum / armed : 0), (u64)arm_max, (u64)exposed,
        (u64)(exposed ? exp_sum / exposed : 0), (u64)exp_max, (u64)exp_over, (u64)pended, (u64)lost, (u64)dma,
        (u64)span, (u64)window, (u64)s_cd_probe_read_start_count, (u64)s_cd_probe_read_start_cycles,
        (u64)s_cd_probe_pause_count, (u64)s_cd_probe_pause_cycles, (u64)s_cd_probe_seek_count,
        (u64)s_cd_probe_seek_cycles, (u64)s_cd_probe_motor_count, (u64)s_cd_probe_motor_cycles,
        (u64)s_cd_probe_stop_count, (u64)s_cd_probe_stop_cycles, (u64)upper);
}

// Counts the INT1 responses posted for stream sectors, both direct and held back; position reports
// of CD audio are not included.
uint64_t cdrom_get_dataready_fires() { return s_dataready_fires; }
