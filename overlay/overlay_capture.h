// Overlay capture: DMA transfers into RAM that may bring code.
#pragma once

#include <cstdint>

void overlay_capture_before_dma(uint32_t address, uint32_t bytes);
void overlay_capture_on_dma(uint32_t address, uint32_t bytes, const void *data);
