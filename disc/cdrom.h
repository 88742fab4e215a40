// CD-ROM controller: the four byte ports at 0x1F801800..0x1F801803, the
// drive's command set with its timing, read streams into an 8-slot sector
// ring (taken by the data port or DMA channel 3), the lid and the disc
// roster, read-speed knobs, the device snapshot and the diagnostic records.
//
// One controller per process; every function runs on the emulation thread.
// Times are values of the guest cycle counter (33,868,800 Hz).
#pragma once

#include <cstdint>

// ---- Ports and scheduler hooks (memory bus, scheduler, DMA) ---------------
uint32_t cdrom_read(uint32_t phys);               // a register byte; 0 off the ports
void cdrom_write(uint32_t phys, uint32_t value);  // low byte is written
uint32_t cdrom_cycles_to_irq(uint32_t mask);      // 0xFFFFFFFF: nothing pending
void cdrom_advance(uint32_t n);                   // device step up to psx_cycle_count
void cdrom_tick();                                // cdrom_advance(33868)
uint32_t cdrom_dma_sector_word_count();
int cdrom_dma_ready();
uint32_t cdrom_dma_read();

// Reset; opens the image when path is not null (a null path keeps the
// mounted image).
void cdrom_init(const char* image_path);
int cdrom_has_disc();  // an image is mounted and the lid is closed

// ---- Lid and disc roster ----------------------------------------------------
constexpr uint64_t CDROM_LID_CYCLE = 67737600u;  // two seconds
constexpr int CDROM_ROSTER_MAX = 8;
constexpr int CDROM_ROSTER_PATH_MAX = 1024;

void debug_force_cd_reinsert();
void cdrom_disc_roster_set(const char* const* paths, int count, int selected);
int cdrom_disc_roster_count();
const char* cdrom_disc_roster_path(int n);  // 1-based; null when out of range
int cdrom_disc_selected();
int cdrom_disc_select(int n);  // 1 when disc n is mounted (lid cycle started)
int cdrom_mounted_sector_count();
int cdrom_mounted_track_count();

// ---- Read speed, instant reads, warm routes, post-load boost ---------------
extern int32_t g_disc_speed_divisor;     // 1 real, n > 1 faster, 0 instant
extern int32_t g_game_divisor;           // applied from the game's start
extern int32_t g_instant_max_per_frame;  // sectors per 60 Hz frame, 1..4096

void cdrom_set_speed(int divisor);
void cdrom_set_game_speed(int divisor);
void cdrom_notify_game_started();
void cdrom_set_instant_rate(int rate);
int cdrom_get_instant_rate();
void cdrom_register_warm_route(int arm_lba, const int32_t* lbas, int count, int rate);
int cdrom_warm_route_set_enabled(int enabled);
int cdrom_warm_route_stats_json(char* buf, int size);
int cdrom_xa_stream_active();
int cdrom_fmv_stream_pending();
int cdrom_data_read_active();
int cdrom_load_in_progress();
int32_t cdrom_get_setloc_lba();
int cdrom_get_delivered_lba();
void cdrom_accelerate_after_savestate();
void cdrom_savestate_boost_vblank();
int cdrom_savestate_cd_wait_active();
int cdrom_savestate_boost_vblanks_remaining();

// ---- Snapshot (save-state section 11) ----------------------------------------
constexpr uint32_t CDROM_SNAPSHOT_BYTES = 4935;
uint32_t cdrom_snapshot_bytes();
void cdrom_snapshot_write(uint8_t* buf);  // buf holds cdrom_snapshot_bytes() bytes
int cdrom_snapshot_validate(const uint8_t* buf, uint32_t size);  // 1 when _read would take it; no change
int cdrom_snapshot_read(const uint8_t* buf, uint32_t size);  // 1 ok, 0 refused (unchanged)
int cdrom_resync_deadlines_after_restore();

// ---- Diagnostics ---------------------------------------------------------------
constexpr int CDROM_TRACE_RING = 65536;
constexpr int CDROM_CMD_HISTORY_RING = 8192;
constexpr int CDROM_SECTOR_HISTORY_RING = 8192;
constexpr int CDROM_BURST_RING = 128;
constexpr int CDROM_TIMING_RING = 4096;

struct CdromTraceEntry {
    uint64_t seq;
    uint32_t address;
    uint32_t value;
    uint32_t func;
    uint32_t store_pc;
    uint32_t frame;
    uint32_t istat;
    uint8_t kind;
    uint8_t width;
    uint8_t index_reg, stat_reg, irq_enable, irq_flag, param_count, response_read, response_count;
    uint8_t slot_unread, request_reg, mode_reg, pending_cmd, pending_active, reading, read_cmd;
    int32_t read_pos;
    int32_t size;
    int32_t pending_in;
    int32_t read_delay;
};

struct CdromCommandRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t func;
    uint32_t store_pc;
    uint32_t istat;
    uint8_t kind;
    uint8_t command;
    uint8_t param_count;
    uint8_t params[16];
    uint8_t stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
    uint8_t seek_min, seek_sec, seek_sect, read_min, read_sec, read_sect;
    uint8_t read_cmd, reading, pending_cmd, pending_active, queued_cmd, queued_valid;
    uint8_t response_count;
    uint8_t response[16];
};

struct CdromSectorRecord {
    uint64_t seq;
    int32_t lba;
    int32_t size;
    uint32_t frame;
    uint8_t mode_reg, raw_ok, header_mode, xa_file, xa_channel, xa_submode, xa_coding;
    uint8_t delivered, consumed_audio, withheld;
    uint16_t kept;
    uint8_t bytes[128];
};

struct CdromBurst {
    uint32_t first_frame;
    uint32_t last_frame;
    uint64_t first_ms;
    uint64_t last_ms;
    uint32_t sectors;
    uint32_t rate;
    uint32_t speed_divisor;
};

enum : uint8_t {
    CDROM_TIMING_DATA = 0x01,
    CDROM_TIMING_DMA = 0x02,
    CDROM_TIMING_PENDED = 0x04,
    CDROM_TIMING_LOST = 0x08,
    CDROM_TIMING_ARMED = 0x10,
    CDROM_TIMING_EXPOSED = 0x20,
};

struct CdromTimingRecord {
    uint64_t seq;
    uint64_t due;
    uint64_t delivered;
    uint64_t armed;
    uint64_t exposed;
    uint32_t frame;
    int32_t lba;
    uint8_t flags;
};

struct CdromDebugSnapshot {
    uint64_t trace_seq;
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
    uint8_t seek_min, seek_sec, seek_sect, pending_cmd, queued_cmd, queued_valid, queued_param_count;
    int32_t disc_present, param_count, response_read, response_count, read_pos, slot_unread, size;
    int32_t reading, read_min, read_sec, read_sect;
    uint8_t read_cmd, filter_file, filter_channel, cd_muted;
    int32_t read_delay, irq_present_in, pending_active, pending_in, pending_phase, speed_divisor;
    uint32_t istat;
    int32_t last_sector_lba, last_sector_size;
    uint32_t last_sector_frame;
    uint8_t last_sector_mode, last_sector_have_raw;
    uint64_t read_hold_cycles, read_hold_events;
    uint64_t int1_pended, int1_lost, ring_starved, ring_dropped;
    uint64_t accel_consumer_waits, accel_consumer_wait_cycles;
    uint8_t pending_dataready;
};

// Filled by cdrom_debug_copy_last_sector when its info pointer is not null.
struct CdromLastSectorInfo {
    uint32_t slot_unread;
    int32_t read_pos;
    int32_t size;
    int32_t last_sector_lba;
    int32_t last_sector_size;
    uint32_t last_sector_frame;
    uint8_t last_sector_mode;
    uint8_t last_sector_have_raw;
};

uint64_t cdrom_debug_get_trace(const CdromTraceEntry** out);
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out);
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out);
void cdrom_debug_clear_trace();
void cdrom_debug_clear_command_history();
void cdrom_debug_clear_sector_history();
CdromDebugSnapshot* cdrom_debug_snapshot(CdromDebugSnapshot* out);
uint32_t cdrom_debug_copy_last_sector(uint32_t pos, uint32_t len, uint8_t* dst, CdromLastSectorInfo* info);
int cdrom_get_bursts(CdromBurst* out, int n);
uint32_t cdrom_get_burst_total();
uint64_t cdrom_timing_total();
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out);
void cdrom_timing_reset();
int cdrom_timing_stats_json(char* buf, int size);
uint64_t cdrom_get_dataready_fires();

// Interrupt-overwrite counters: a new response interrupt replacing one the
// guest had not acknowledged (count, the first and the last such event).
extern uint32_t g_cd_overwrite_count;
extern uint32_t g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_first_frame;
extern uint32_t g_cd_overwrite_last_prev, g_cd_overwrite_last_new, g_cd_overwrite_last_frame;
