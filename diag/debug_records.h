// Recording hooks of the debug server and the rings they fill: unknown
// dispatches (kept whether or not the server runs; the crash report reads
// them), the dispatch and BIOS-call rings, the RAM read watch of one frame,
// the FMV-quiet switch, the capture mark, and argument parsers shared by
// commands.
#pragma once

#include <cstdint>

#include "diag/trace_rings.h"

// ---- Unknown dispatches ------------------------------------------------------

struct UnknownDispatchEntry {
    uint64_t seq;    // running number (0 for the first)
    uint32_t addr;   // dispatch target as requested
    uint32_t phys;   // its physical address (the summary key)
    uint32_t ra;
    uint32_t a0, a1;
    uint32_t frame;  // host frame counter at the time
};
constexpr uint32_t kUnknownRingSize = 65536;
constexpr uint32_t kUnknownUniqueSlots = 1024;

// Copy of the ring entry at seq modulo 65,536 (valid when its seq matches).
UnknownDispatchEntry crash_trace_unknown_get(uint32_t seq);
uint64_t crash_trace_unknown_seq_get();
uint32_t crash_trace_unknown_unique_count();
// Count of a physical address in the summary table (0 when not there).
uint64_t crash_trace_unknown_unique_lookup(uint32_t phys);

// The summary's largest nonzero count (the lowest slot wins a tie): its
// physical address and count, the count then set to 0. 0 when none is left.
int crash_trace_unknown_take_max(uint32_t *phys, uint64_t *count);
// Builds the summary again from the records still in the ring.
void crash_trace_unknown_rebuild();

// The dispatch ring is never written: the sequence stays 0.
uint32_t crash_trace_dispatch_ring_get(uint32_t seq);
uint64_t crash_trace_dispatch_seq_get();

// ---- BIOS calls --------------------------------------------------------------

struct BiosCallEntry {
    uint64_t seq;
    uint32_t table, index, func;
    uint32_t a0, a1, a2, a3;
    uint32_t ra;
    uint32_t current_func;
    uint32_t frame;
    uint8_t in_exc;
};
struct BiosCallUnique {
    uint32_t table, index;
    uint64_t count;
};
BiosCallUnique *psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1,
                                    uint32_t a2, uint32_t a3, uint32_t ra);
BiosCallEntry psx_bioscall_get(uint32_t seq);
uint64_t psx_bioscall_seq_get();
uint32_t psx_bioscall_unique_count();
constexpr uint32_t kBiosCallSummarySlots = 2048;
// Summary slot i in slot order (count 0: empty).
BiosCallUnique psx_bioscall_unique_slot(uint32_t i);

// Test seam: the unknown-dispatch and BIOS-call rings and their summaries
// empty again, as at load.
void debug_records_reset_for_tests();

// ---- Empty hooks -------------------------------------------------------------

void debug_server_log_sio_write(uint32_t a, uint32_t b, uint32_t c);
void debug_server_cyc_observe();
// Stores addr as the last function entered.
void debug_server_log_call_entry_fn(uint32_t addr);

// ---- RAM read watch ----------------------------------------------------------

struct DebugRecRecord {
    uint8_t kind;  // 0 "ramw", 1 "spw", 2 "mmiow", 3 "mmior", 4 "ramr"
    uint32_t addr;
    uint32_t val;
    uint32_t pc;
    uint32_t ra;
    uint64_t cyc;  // guest cycle
};
constexpr uint32_t kDebugRecCapacity = 400000;
void debug_server_trace_ram_read_watch(uint32_t addr, uint32_t value);
// Server start sets the window and the frame (frame -1: none) and the
// record buffer (null until the server starts).
void debug_rec_configure(DebugRecRecord *buffer, int64_t frame, uint32_t lo, uint32_t hi);
// Arms the recording for one frame (-1: none) and empties the buffer.
void debug_rec_arm_frame(int64_t frame);
int64_t debug_rec_frame();
uint32_t debug_rec_count();
uint32_t debug_rec_overflow();
const DebugRecRecord *debug_rec_buffer();

// ---- FMV quiet ---------------------------------------------------------------

int debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet();

// ---- Capture mark ------------------------------------------------------------

// Takes a capture mark unless the rings are frozen; returns the frozen flag
// as it was before the call.
int debug_server_capture_mark();
// Clears the frozen flag and unfreezes the GP0 ring, the present-image ring
// and the GPU timeline.
void debug_server_capture_release();
struct DebugCaptureState {
    uint64_t mark_count;
    uint64_t mark_frame;
    const char *wide_path;
    int wide_ok;
    int frozen;
};
DebugCaptureState debug_server_capture_state();

// ---- Argument parsers --------------------------------------------------------

// Window arguments of the function entry and exit dumps ("seq_lo", "seq_hi",
// "addr_lo", "addr_hi", "count" clamped to 1..2,048).
void fn_dump_parse(const char *line, uint64_t total, uint64_t *seq_lo, uint64_t *seq_hi, uint32_t *addr_lo,
                   uint32_t *addr_hi, int *count);

// The PC probe's address list (at most 16 distinct physical addresses).
constexpr int kPcProbeSlots = 16;
void pc_probe_parse_list(const char *text);
int pc_probe_count();
uint32_t pc_probe_addr(int index);
void pc_probe_clear();

// The (empty) call-entry stack profile as JSON; bytes written.
int ce_profile_json(char *buf, int size);

// ---- Guest cycle profile -----------------------------------------------------

// Installs the cycle-sample hook with the period from PSX_GCP_PERIOD
// (base prefix; 4,096 when unset or empty); returns the period.
int guest_cycle_profile_install();
// Samples taken and the samples counted for one function entry address.
uint64_t guest_cycle_profile_total();
uint64_t guest_cycle_profile_count(uint32_t fn);
