// DMA controller (ports 0x1F801080..0x1F8010FF) and the current-transfer
// globals the memory bus reads to tell DMA accesses from CPU accesses.
#pragma once

#include <cstdint>

extern int g_dma_exec_depth;        // > 0 while DMA code moves words
extern int g_dma_cur_ch;            // -1 when no transfer runs
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc; // guest pc that started the transfer

void dma_init();
uint32_t dma_read(uint32_t phys);
void dma_write(uint32_t phys, uint32_t value);
void dma_write_masked(uint32_t phys, uint32_t value, uint32_t lane_mask);
uint32_t dma_cycles_to_internal_event();
void dma_advance(uint32_t n);
int dma_cdrom_transfer_active();
uint32_t dma_cycles_to_deliverable_irq(uint32_t mask);
int dma_gpu_linked_list_active();
