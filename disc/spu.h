// SPU register ports (0x1F801C00..0x1F801FFF).
#pragma once

#include <cstdint>

uint32_t spu_read(uint32_t phys);
void spu_write(uint32_t phys, uint32_t value);
uint32_t spu_ctrl_read();
// The DMA calls carry no address, just one 32-bit word each.
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read();
