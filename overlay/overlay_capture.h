// Overlay capture: DMA transfers into RAM that may bring code, the capture
// store that turns the interpreter's execution evidence into files for the
// overlay compile tool chain, and the auto-capture policy that decides when
// a snapshot is taken and handed to the compiler.
#pragma once

#include <cstdint>

void overlay_capture_before_dma(uint32_t address, uint32_t bytes);
void overlay_capture_on_dma(uint32_t address, uint32_t bytes, const void *data);

// ---- Store configuration (the overlay set-up worker) ----
// Store file path; null or empty selects "overlay_captures.json". Refuses
// paths longer than 767 characters (0). Starts the preserve writer.
int overlay_capture_set_path(const char *path);
void overlay_capture_set_enabled(int enabled);
// After set_path: the addendum lives beside the store file.
void overlay_capture_configure_history(int enabled, const char *persist_dir, const char *game_id);
// "<dir>/overlay_captures.json" ("." for null); both are the same.
void overlay_capture_set_out_dir(const char *dir);
void overlay_capture_init(const char *dir);

// The shut-down of the background compiler and the capture writers, then
// one commit of the capture store, in this order.
void autocompile_shutdown();
void overlay_autocapture_shutdown();
void overlay_capture_wait_pending();
void overlay_capture_write_json();

// The per-frame auto-capture step (main thread).
void overlay_autocapture_tick();
void overlay_autocapture_set_enabled(int on);
// Auto-capture state: enabled, accepted compile requests and the dispatch
// delta of the last sample (null pointers are skipped).
void overlay_autocapture_get_status(int *enabled, uint32_t *triggers, uint64_t *last_delta);
uint64_t overlay_autocapture_last_insns_delta();
void overlay_autocapture_get_futility(uint32_t *backoff, uint32_t *futile);
// Name of the gate that ended the last tick ("none", "write-join", ...).
const char *overlay_autocapture_gate_name();
uint64_t overlay_autocapture_ms_since_sample();
void overlay_autocapture_get_gates(int *capture_active, int *write_state, int *job_pending, uint32_t *job_attempts,
                                   int *provider_pending, uint32_t *provider_attempts);
// DMA blocks held in the capture table.
uint32_t overlay_capture_count();
// CRC-32 of [addr, addr + size) rebuilt from the DMA blocks that start in it.
uint32_t overlay_capture_get_region_crc(uint32_t addr, uint32_t size);
// Non-zero while an overlay compile runs in the background.
int autocompile_busy();
