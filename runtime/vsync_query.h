// High-level emulation of a game's VSync query routine: a gate in front of
// the translated routine, its switches, the event-horizon call sites and the
// statistics. A call that passes every gate is replayed on the host (the
// routine's effects and charges) and, while the CD-ROM loads and the caller
// is a horizon site, the clock first jumps to the next device event.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

constexpr int PSX_VSYNC_QUERY_MAX_SITES = 48;

// Names the routine and the guest words it polls (start-up, from the game's
// [load_accel.vsync_query]).
void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
// Called by the game dispatcher before it runs the function at pc: 1 when
// the call was handled (the caller must not run it), else 0.
int psx_vsync_query_hle_try(CPUState *ctx, uint32_t pc);
// The same gates without the address test.
int psx_vsync_query_hle_enter(CPUState *ctx);

int psx_vsync_query_hle_set_enabled(int on);
int psx_vsync_query_hle_set_horizon_enabled(int on);
int psx_vsync_query_hle_set_extra_horizon_enabled(int on);
int psx_vsync_query_hle_set_horizon_any(int on);

// Return addresses of the routine's callers that may skip to the next event
// while the CD-ROM loads; 0 and duplicates are ignored, at most 48 each.
void psx_vsync_query_hle_add_event_horizon_site(uint32_t addr);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t addr);

// Statistics as JSON members without braces, snprintf semantics.
int psx_vsync_query_hle_stats_json(char *buf, size_t size);
// Hits and cycles skipped over both site lists (null outputs are skipped).
void psx_vsync_query_hle_horizon_totals(uint64_t *hits, uint64_t *cycles);

// Puts the configuration, switches, site lists and statistics back to their
// load-time values (tests).
void psx_vsync_query_hle_reset();
