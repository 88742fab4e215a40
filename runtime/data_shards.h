// Data shards: recorded calls of guest functions (what a call read, what it
// wrote, the registers it left and the cycles it took), replayed when the
// same function is entered again with the same arguments over the same
// bytes. Shards live in ".dss" files in a cache folder, loaded per function
// on first use. The switch starts off; only the debug server turns it on.
#pragma once

#include <cstdint>

struct CPUState;

// Shard address space: RAM offsets 0..0x7FFFFF (RAM mask applied), then the
// scratchpad at 0x800000..0x8003FF.
constexpr uint32_t DS_SPACE_BYTES = 0x800400u;
constexpr uint32_t DS_SCRATCH_BASE = 0x800000u;
constexpr uint32_t DS_FILE_MAGIC = 0x31534450u;  // "PDS1"

// Non-zero while a call is being recorded; the memory front ends route
// accesses to the notes below while it is set.
extern int g_ds_recording;

// Sets the shard folder "<cache_dir>/<game_id>/datashards" and creates it;
// the shards held from the folder before are forgotten.
void ds_init(const char *cache_dir, const char *game_id);
void ds_set_enabled(int on);

// Entry hook: 1 when a shard was replayed (pc is then the return address
// and the function must not run), else 0 (a recording may be armed).
int psx_datashard_enter(CPUState *ctx, uint32_t key);
// Return hook: closes the recording of ctx's armed call.
void psx_datashard_ret(CPUState *ctx);

// Recording notes from the guest memory paths and the thread switch.
void ds_note_read(uint32_t addr, int width);
void ds_note_write(uint32_t addr, int width);
void ds_note_dma_write();
void ds_note_mmio();
void ds_note_thread_switch();

// Statistics as JSON members (no braces); returns the formatted length.
int ds_stats_json(char *buf, int size);

// The dormant interpreter control interface: empty operations.
int interp_init();
int interp_step(CPUState *ctx);
int interp_run(CPUState *ctx, uint32_t max_steps);
int interp_hit_breakpoint(uint32_t pc);
int interp_break_add(uint32_t pc);
void interp_break_remove(uint32_t pc);
void interp_break_clear_all();
void interp_trace_enable(int on);
int interp_trace_count();
int interp_trace_get(int index, uint32_t *pc);
