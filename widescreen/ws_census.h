// The widescreen census: one record per drawing packet the GPU executes, in
// a ring of 2,097,152 records allocated zero-filled on the first append,
// written out as CSV on request.
#pragma once

#include <cstdint>

// Recording switch (1 at load); the GPU appends while it is set.
extern int ws_census_on;

int gpu_ws_census_set(int flag);
uint64_t gpu_ws_census_seq();
// Test seam: no ring, no records, recording on (the state at load).
void ws_census_reset_for_tests();
// Writes the records of frames first..last (oldest first) to path as CSV;
// the number of rows, 0 when no ring exists (no file is made), -1 when the
// file cannot be opened.
int gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char *path);
// One record: the packet's first vertex, its x range, the drawing area's
// left edge and the opcode; the frame, source address, camera halfwords and
// tag are taken here.
void ws_census_append(int32_t x, int32_t y, int32_t xmin, int32_t xmax, int32_t base_x, uint32_t op);
