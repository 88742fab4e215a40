// Draw-distance clamp sites: the register of the site and its maximum.
#pragma once

#include <cstdint>

struct PsxDrawDistanceSite {
    uint32_t reg;
    int32_t max;
};
extern int g_psx_draw_distance_clamp_live;
const PsxDrawDistanceSite *psx_draw_distance_clamp_find(uint32_t pc, uint32_t insn);
