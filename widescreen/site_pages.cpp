// The page marks of interpreter sites (see site_pages.h).
#include "widescreen/site_pages.h"

// A change is staged in s_next, a copy of the table, so the calls must run as begin, then marks,
// then commit.
uint8_t g_psx_site_pages[kPsxSitePageCount] = {};

namespace {
uint8_t s_next[kPsxSitePageCount];
}

void psx_site_pages_begin(uint8_t kind)
{
    // Other kinds keep their bits: clearing kind 2 on a page that holds 3 leaves 1.
    for (uint32_t k = 0; k < kPsxSitePageCount; ++k)
        s_next[k] = (uint8_t)(g_psx_site_pages[k] & ~kind);
}

void psx_site_pages_mark(uint8_t kind, const uint32_t *addrs, int n)
{
    for (int k = 0; addrs && k < n; ++k)
        s_next[psx_site_page(addrs[k])] |= kind;
}

void psx_site_pages_mark_all(uint8_t kind)
{
    for (uint8_t &p : s_next)
        p |= kind;
}

void psx_site_pages_commit()
{
    for (uint32_t k = 0; k < kPsxSitePageCount; ++k)
        if (g_psx_site_pages[k] != s_next[k])
            g_psx_site_pages[k] = s_next[k];
}

int psx_site_pages_count(uint8_t kind)
{
    int n = 0;
    for (uint8_t p : g_psx_site_pages)
        n += (p & kind) ? 1 : 0;
    return n;
}
