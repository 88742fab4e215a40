// Data-shard recording: guest accesses noted while a recording runs.
#pragma once

#include <cstdint>

extern int g_ds_recording;
void ds_note_read(uint32_t addr, int width);
void ds_note_write(uint32_t addr, int width);
void ds_note_dma_write();
