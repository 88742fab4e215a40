// Diagnostic trace rings: the event ring, the device interrupt-source
// trace, the GPU timeline, the present-image ring, the parity trace, the
// card-data write watch and card-read summary, the input-to-present latency
// ring, the segment-miss records and the instruction log freeze.
//
// Every ring is a fixed array allocated on first use with a u64 count of
// records ever written; record n sits in slot n modulo the capacity and
// stores n, so a reader takes a slot only when it holds the sequence asked
// for. Recording runs on the emulation thread and takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Event ring (65,536 records) ---------------------------------------------

struct EventRingEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t pc, func;   // guest pc (registered CPU state) and running function
    uint32_t i_stat, i_mask;
    uint32_t value;      // aux
    uint16_t kind;
    uint8_t context;     // 1 native, 2 overlay load, 3 interpreter
    uint8_t overlay;     // overlay load in progress
    uint8_t arg;
};
constexpr uint32_t kEventRingSize = 65536;
void event_ring_record(int kind, int arg);
void event_ring_record_aux(int kind, int arg, uint32_t value);
void event_ring_clear();
uint64_t event_ring_total();
// 1 with the record of sequence seq when it is still in the ring.
int event_ring_get(uint64_t seq, EventRingEntry *out);
const char *event_ring_kind_name(int kind);
// {"total":N,"events":[...]} with the newest n events (256 when n <= 0),
// stopping within 600 bytes of the buffer's end; the text's length.
int event_ring_dump_json(char *buf, int size, int n);
// The newest 65,536 events as a JSON array in the file ("event_ring.json"
// when path is null); entries written, -1 when the file cannot be opened.
int event_ring_dump_file(const char *path);

// ---- Device interrupt-source trace (1,048,576 events) -------------------------

struct DeviceTraceEvent {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t source;
    uint32_t detail;
};
// Records one raise while the trace is armed (1), else returns 0 at once.
int device_trace_note(int line, int detail);
void device_trace_arm(int on);
int device_trace_is_armed();
void device_trace_reset();
uint64_t device_trace_total();
// The newest min(count, total, 1,048,576) events, oldest first.
uint32_t device_trace_get(DeviceTraceEvent *out, uint32_t count);
const char *device_source_str(uint32_t source);

// ---- GPU timeline (32,768 events) ----------------------------------------------

struct GpuTimelineEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    int32_t a;
    uint32_t b;
    uint8_t kind;
};
// Kinds: 1 vblank, 2 disp_start, 3 draw_area, 4 ll_start, 5 ll_end,
// 6 present, 7 present_skip, 8 disp_capture, 9 fill.
void gpu_timeline_note(int kind, int a, uint32_t b);
// The same with the guest cycle and frame given (a note made elsewhere and
// written in later by the timeline's own thread).
void gpu_timeline_note_at(int kind, int a, uint32_t b, uint64_t cycle, uint32_t frame);
int gpu_timeline_set_frozen(int frozen);
int gpu_timeline_frozen();
uint64_t gpu_timeline_total();
int gpu_timeline_get(uint64_t seq, GpuTimelineEntry *out);
const char *gpu_timeline_kind_name(int kind);
// {"total":N,"events":[...]} of the newest n events, stopping within 600
// bytes of the end.
int gpu_timeline_dump_json(char *buf, int size, int n);

// ---- Present-image ring (600 slots) ---------------------------------------------

// Nothing pushes images in this build; the slots keep frame and size.
void present_image_ring_push(uint32_t frame, uint32_t width, uint32_t height, const uint16_t *pixels);
void present_image_ring_push_argb(uint32_t frame, uint32_t width, uint32_t height, const uint32_t *pixels);
int present_image_ring_set_frozen(int frozen);
int present_image_ring_frozen();
void present_image_ring_sequence_span(uint32_t *oldest_seq, uint32_t *newest_seq);
void present_image_ring_span(uint32_t *oldest_frame, uint32_t *newest_frame, int *count);

// ---- Parity trace (131,072 entries) ---------------------------------------------

struct ParityTraceEntry {
    uint64_t seq;
    uint32_t frame;
    uint64_t cycle;
    uint32_t kind;
    uint32_t cur_tcb, pc, ra, sp, epc, state, target;
    uint32_t w[6], wwpc[6];
    uint64_t wwcy[6];
    uint32_t wwf[6], wwt[6];
};
// Armed and not frozen: non-zero. The hot callers test this flag only.
extern int g_parity_trace_live;
int parity_trace_is_armed();
int parity_trace_is_frozen();
void parity_trace_arm(int on);
void parity_trace_reset();
// The current-thread pointer's address, the trigger word (a store to it
// freezes the trace), the offset of the state field in a thread block, a
// reserved word (0) and up to six watched guest addresses.
void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t tcb_field_offset, uint32_t reserved,
                         const uint32_t *watch, int count);
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         uint32_t (*read_word)(void *user, uint32_t addr), void *user);
// A RAM store at offset (width bytes) by writer_pc: noted when it overlaps a
// watched word while the trace is live.
void parity_trace_note_write(uint32_t offset, int width, uint32_t writer_pc);
uint64_t parity_trace_total();
uint32_t parity_trace_get(ParityTraceEntry *out, uint32_t count);
const char *parity_kind_str(uint32_t kind);

// ---- Card-data write watch (4,096 records) and card-read summary (32) ---------

struct CardDataWrite {
    uint64_t seq, cyc;
    uint32_t addr, value, store_pc, func;
    uint16_t width;
    uint8_t mc_state, mc_idx, slot;
};
// Armed: non-zero. The bus tests this flag only.
extern int g_card_data_watch_armed;
void card_data_writes_arm(uint8_t byte, uint8_t card_state, uint8_t data_index, uint8_t slot);
// 1 when the store hit the armed byte (recorded, watch disarmed), else 0.
int card_data_writes_check(uint32_t offset, uint32_t value, int width);
unsigned card_data_writes_get(CardDataWrite **ring, uint64_t *total_seq, int *write_index);
void card_data_writes_reset();

struct CardReadSummary {
    uint64_t seq, cyc;
    uint16_t sector;
    uint8_t slot, cmd, checksum, data_idx;
    uint32_t current_func, last_store_pc, dest_ram;
    uint8_t data[16];
};
void card_read_summary_record(uint8_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum, uint8_t data_idx,
                              const uint8_t *data);
unsigned card_read_summary_get(CardReadSummary **out);
void card_read_summary_reset();

// ---- Input-to-present latency (4,096 records) ------------------------------------

void latency_ring_frame_begin();
// Marks 1 paced, 2 swap begin, 3 swap end; others ignored.
void latency_ring_mark(int stage);
void latency_ring_set_present_mode(int mode);
void latency_ring_set_backend(const char *name);
void latency_ring_restamp_input();
int latency_ring_summary_json(char *buffer, int size, int window);
int latency_ring_dump_json(char *buffer, int size, int count);

// ---- Unknown dispatches (diag/debug_records.h reads them) -------------------

void psx_unknown_dispatch_record(uint32_t addr, uint32_t key, uint32_t ra, uint32_t a0, uint32_t a1);

// ---- Segment misses (4,096 records, 1,024 counted pcs) ------------------------

struct SegmentMissEntry {
    uint64_t seq;
    uint32_t pc, home, ra, sp;
    uint32_t frame;
    int32_t kind;  // 1 bios, else game
};
// A dispatch to target that is no function entry while a segment alias of
// it is: recorded as a game miss with the alias as home.
void psx_segment_miss_note(uint32_t target, int (*is_entry)(uint32_t), uint32_t ra, uint32_t sp, uint64_t frame);
void psx_segment_miss_record_kind(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint64_t frame, int kind);
uint64_t psx_segment_miss_total();
int psx_segment_miss_unique();
SegmentMissEntry psx_segment_miss_get(unsigned seq);
const char *psx_segment_miss_kind_name(int kind);
// Distinct (pc, home) pairs by descending count, at most max.
unsigned psx_segment_miss_summary(uint32_t *pc, uint32_t *home, uint64_t *count, int *kind, unsigned max);

// ---- Instruction log freeze ---------------------------------------------------

extern int g_insn_log_frozen;
extern uint32_t g_insn_freeze_addr;
extern uint32_t g_insn_freeze_count;
extern uint32_t g_insn_freeze_nth;
// The freeze target: reaching it snapshots the registers (valid, pc,
// instruction word, current thread and the 32 general registers).
extern uint32_t g_insn_freeze_on_target;
extern uint32_t g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb;
extern uint32_t g_freeze_snap_gpr[32];
// The address window of the interpreter's instruction log.
extern uint32_t g_insn_gate_lo, g_insn_gate_hi;

// ---- Register watches of the interpreter ----------------------------------------

// A load that puts the watched value into ra: the registers at that load.
extern uint32_t g_ra_load_watch;
extern uint32_t g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra,
    g_ra_load_snap_srcaddr;
extern uint32_t g_ra_load_snap_gpr[32];
// The first write of a value in [lo, hi) other than excl into s3.
extern uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl, g_s3_smear_valid, g_s3_smear_pc, g_s3_smear_insn,
    g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame;

// ---- Starvation watchdog (keeps no state) ----------------------------------------

void starvation_ring_reset();

// Test seam: every ring here empty, unarmed and unfrozen, as at load.
void trace_rings_reset_for_tests();
