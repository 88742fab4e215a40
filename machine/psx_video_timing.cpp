/*
 * Switches the three timing constants as one set between NTSC and PAL; the generation moves only
 * on a real change, so a reader can compare it to notice one.
 */
#include "machine/psx_video_timing.h"

uint32_t g_psx_vblank_cycles = 564480u;
uint32_t g_psx_hblank_cycles = 2146u;
uint32_t g_psx_lines_per_frame = 263u;

static bool s_pal = false;
static uint32_t s_generation = 0;

int psx_video_timing_set_pal(int pal) {
    const bool want = pal != 0;
    if (want == s_pal) return 0;
    s_pal = want;
    ++s_generation;
    g_psx_vblank_cycles = want ? 677376u : 564480u;
    g_psx_hblank_cycles = want ? 2157u : 2146u;
    g_psx_lines_per_frame = want ? 314u : 263u;
    return 1;
}

int psx_video_timing_is_pal() { return s_pal ? 1 : 0; }
uint32_t psx_video_timing_generation() { return s_generation; }
