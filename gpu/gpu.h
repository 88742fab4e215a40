// GPU port functions the memory bus and the VBLANK source call.
#pragma once

#include <cstdint>

uint32_t gpu_read_gpuread();
uint32_t gpu_read_gpustat();
void gpu_set_gp0_source(uint32_t guest_address);
void gpu_write_gp0(uint32_t word);
void gpu_write_gp1(uint32_t value);
void gpu_vblank_tick();
