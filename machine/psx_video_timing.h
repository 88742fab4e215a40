// Video timing of the two standards: guest cycles per frame and per scanline.
// The GPU chooses the standard; the VBLANK source and root counter 1's HBLANK
// clock read the constants.
#pragma once

#include <cstdint>

extern uint32_t g_psx_vblank_cycles;    // 564,480 NTSC, 677,376 PAL
extern uint32_t g_psx_hblank_cycles;    // 2,146 NTSC, 2,157 PAL
extern uint32_t g_psx_lines_per_frame;  // 263 NTSC, 314 PAL

// Returns 1 when the standard changed (the generation is then bumped).
int psx_video_timing_set_pal(int pal);
int psx_video_timing_is_pal();
uint32_t psx_video_timing_generation();
