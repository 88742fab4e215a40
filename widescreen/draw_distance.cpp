// Draw-distance clamp sites: a sorted table searched on the interpreter's
// per-instruction path while the clamp is live (on the pages that hold a
// site only).
#include "widescreen/draw_distance.h"
#include "widescreen/site_pages.h"

#include <algorithm>
#include <cstdio>

// Sites are copied in, reduced to physical addresses and sorted, so that a lookup can
// binary-search them by pc. The live flag is derived from the switch and the site count, and both
// setters go through refresh_live, which keeps the flag and the page marks in step with the table.
int g_psx_draw_distance_clamp_live = 0;
int g_psx_draw_distance_clamp = 0;

namespace {

constexpr int kCap = 256;
PsxDrawDistanceSite s_sites[kCap];
int s_site_count = 0;

void refresh_live()
{
    g_psx_draw_distance_clamp_live = (g_psx_draw_distance_clamp && s_site_count > 0) ? 1 : 0;
    psx_site_pages_begin(PSX_SITE_PAGE_CLAMP);
    // The marks follow the stored sites even while the switch is off.
    for (int k = 0; k < s_site_count; ++k)
        psx_site_pages_mark(PSX_SITE_PAGE_CLAMP, &s_sites[k].pc, 1);
    psx_site_pages_commit();
}

}  // namespace

int psx_draw_distance_set_clamp_sites(const PsxDrawDistanceSite *sites, int n)
{
    if (!sites || n < 0) {
        s_site_count = 0;
        refresh_live();
        return 0;
    }
    if (n > kCap) {
        std::fprintf(stderr, "korvantel: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", n, kCap);
        n = kCap;
    }
    for (int k = 0; k < n; ++k) {
        s_sites[k] = sites[k];
        // Segment bits go before the sort, so 0x80012340 and 0xA0012340 both become 0x00012340,
        // the form the lookup compares.
        s_sites[k].pc &= 0x1FFFFFFFu;
    }
    std::sort(s_sites, s_sites + n,
              [](const PsxDrawDistanceSite &a, const PsxDrawDistanceSite &b) { return a.pc < b.pc; });
    s_site_count = n;
    refresh_live();
    return n;
}

const PsxDrawDistanceSite *psx_draw_distance_clamp_find(uint32_t pc, uint32_t insn)
{
    const uint32_t p = pc & 0x1FFFFFFFu;
    const PsxDrawDistanceSite *end = s_sites + s_site_count;
    const PsxDrawDistanceSite *it =
        std::lower_bound(static_cast<const PsxDrawDistanceSite *>(s_sites), end, p, [](const PsxDrawDistanceSite &s, uint32_t v) { return s.pc < v; });
    // A matching address is not enough: while other code occupies it the word differs and no clamp
    // is returned.
    if (it == end || it->pc != p || it->expected != insn)
        return nullptr;
    return it;
}

int psx_draw_distance_clamp_site_count() { return s_site_count; }

int psx_mod_set_draw_distance_clamp(int on)
{
    g_psx_draw_distance_clamp = on != 0 ? 1 : 0;
    refresh_live();
    return s_site_count > 0 ? 1 : 0;
}

int psx_mod_draw_distance_clamp_enabled() { return g_psx_draw_distance_clamp; }
