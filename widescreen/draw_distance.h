// Draw-distance clamps: a guest register capped at a configured maximum
// just before a configured guest instruction runs. Start-up stores the
// [[draw_distance.clamp]] sites; the mod switch turns them live; the
// interpreter applies them while g_psx_draw_distance_clamp_live is set, on
// the pages that hold a site (widescreen/site_pages.h).
#pragma once

#include <cstdint>

struct PsxDrawDistanceSite {
    uint32_t pc;        // physical (address & 0x1FFFFFFF)
    uint32_t expected;  // the instruction word that must be at pc
    uint32_t reg;       // 1..31
    int32_t max;        // signed maximum
};
extern int g_psx_draw_distance_clamp_live;

// Stores up to 256 sites sorted by pc (a longer list is cut with a warning);
// returns the count stored.
int psx_draw_distance_set_clamp_sites(const PsxDrawDistanceSite *sites, int n);
// The site at pc whose expected word is insn, or null.
const PsxDrawDistanceSite *psx_draw_distance_clamp_find(uint32_t pc, uint32_t insn);
int psx_draw_distance_clamp_site_count();
// The mod switch; returns 1 when at least one site is stored.
int psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled();
