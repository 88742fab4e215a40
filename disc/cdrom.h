// CD-ROM controller ports (0x1F801800..0x1F801803) and its scheduler hooks.
#pragma once

#include <cstdint>

uint32_t cdrom_read(uint32_t phys);
void cdrom_write(uint32_t phys, uint32_t value);
uint32_t cdrom_cycles_to_irq(uint32_t mask);
void cdrom_advance(uint32_t n);
uint32_t cdrom_dma_sector_word_count();
int cdrom_dma_ready();
uint32_t cdrom_dma_read();
int32_t cdrom_get_setloc_lba();
int cdrom_load_in_progress();
void cdrom_notify_game_started();
