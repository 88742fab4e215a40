// GPU ports. Not implemented yet: GPUREAD and GPUSTAT read 0, GP0/GP1 words
// are dropped and the VBLANK tick only raises IRQ 0.
#include "gpu/gpu.h"

#include "core/interrupts.h"

uint32_t gpu_read_gpuread() { return 0; }
uint32_t gpu_read_gpustat() { return 0; }
void gpu_set_gp0_source(uint32_t) {}
void gpu_write_gp0(uint32_t) {}
void gpu_write_gp1(uint32_t) {}
void gpu_vblank_tick() { psx_irq_raise(PSX_IRQ_VBLANK, 0); }
