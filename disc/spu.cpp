// SPU. Not implemented yet: registers read 0 and writes are ignored.
#include "disc/spu.h"

uint32_t spu_read(uint32_t) { return 0; }
void spu_write(uint32_t, uint32_t) {}
uint32_t spu_ctrl_read() { return 0; }
void spu_dma_write(uint32_t) {}
uint32_t spu_dma_read() { return 0; }
