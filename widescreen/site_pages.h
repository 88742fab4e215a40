// Pages of guest code that hold an interpreter site: one byte per 4 KiB page
// of the 8 MiB RAM window, indexed by address bits 12..22 (every segment of
// an address shares its byte, so a site matched by its physical address
// always finds its page marked; other pages sharing the byte only take the
// slower path for nothing).
//
// While widescreen sites or draw-distance clamps are live, the interpreter
// asks their hooks only on marked pages, and its decoded-block runner stays
// on everywhere else. The marks say where sites lie, not whether they are
// live (the two live flags say that). Emulation thread only.
#pragma once

#include <cstdint>

enum : uint8_t {
    PSX_SITE_PAGE_WS = 1,     // a widescreen site (every page while automatic hooks are on)
    PSX_SITE_PAGE_CLAMP = 2,  // a draw-distance clamp site
};

constexpr uint32_t kPsxSitePageCount = 2048;
extern uint8_t g_psx_site_pages[kPsxSitePageCount];

inline uint32_t psx_site_page(uint32_t addr) { return (addr >> 12) & (kPsxSitePageCount - 1); }

// A new set of marks for kind is built between begin and commit (mark and
// mark_all write to it); commit publishes it, writing only the bytes that
// change, so a page whose marks stay is never seen unmarked meanwhile.
void psx_site_pages_begin(uint8_t kind);
// Marks kind on the page of each address.
void psx_site_pages_mark(uint8_t kind, const uint32_t *addrs, int n);
// Marks kind on every page.
void psx_site_pages_mark_all(uint8_t kind);
void psx_site_pages_commit();
// Pages marked with kind (tests and diagnostics).
int psx_site_pages_count(uint8_t kind);
