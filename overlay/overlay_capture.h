// Overlay capture: DMA transfers into RAM that may bring code.
#pragma once

#include <cstdint>

void overlay_capture_before_dma(uint32_t address, uint32_t bytes);
void overlay_capture_on_dma(uint32_t address, uint32_t bytes, const void *data);

// The shut-down of the background compiler and the capture writers, then
// one commit of the capture store, in this order.
void autocompile_shutdown();
void overlay_autocapture_shutdown();
void overlay_capture_wait_pending();
void overlay_capture_write_json();

// The per-frame auto-capture step (main thread).
void overlay_autocapture_tick();
// Auto-capture state: enabled, accepted compile requests and the dispatch
// delta of the last sample (null pointers are skipped).
void overlay_autocapture_get_status(int *enabled, uint32_t *triggers, uint64_t *last_delta);
// DMA blocks held in the capture table.
uint32_t overlay_capture_count();
// Non-zero while an overlay compile runs in the background.
int autocompile_busy();
