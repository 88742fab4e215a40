// Backdrop x sites: guest instructions that store a backdrop x coordinate,
// and the coordinate moved outwards when the picture is widened.
#include "gpu/ws_state.h"
#include "widescreen/site_pages.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_cull.h"
#include "widescreen/ws_internal.h"
#include "widescreen/ws_sites.h"

namespace {

uint32_t ws_backdrop_sites[16] = {};
int ws_backdrop_site_n = 0;

// Widening applies this frame (the 4:3 test covers the scene predicate).
bool widening() { return ws_mode == 2 && gpu_ws_present_native_43() == 0; }

// Rounded a * d / b (b > 0), halves away from zero.
int32_t scaled(int64_t a, int64_t d, int64_t b)
{
    const int64_t half = b / 2;
    return (int32_t)((a * d + (d >= 0 ? half : -half)) / b);
}

}  // namespace

int psx_ws_set_backdrop_sites(const uint32_t *pcs, int count)
{
    ws_backdrop_site_n = 0;
    if (pcs && count > 0) {
        const int n = count > 16 ? 16 : count;
        for (int k = 0; k < n; ++k)
            ws_backdrop_sites[k] = pcs[k] & 0x1FFFFFFFu;
        ws_backdrop_site_n = n;
    }
    ws_sites_refresh_live();
    return count;
}

int ws_backdrop_sites_configured() { return ws_backdrop_site_n > 0; }

void ws_backdrop_sites_mark_pages() { psx_site_pages_mark(PSX_SITE_PAGE_WS, ws_backdrop_sites, ws_backdrop_site_n); }

int psx_ws_is_backdrop_site(uint32_t pc)
{
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int k = 0; k < ws_backdrop_site_n; ++k)
        if (ws_backdrop_sites[k] == p)
            return 1;
    return 0;
}

int psx_ws_backdrop_x(int32_t x)
{
    x = (int16_t)(x & 0xFFFF);
    const int32_t w = ws_disp_w(), h = w / 2, c = ws_disp_x() + h;
    const int32_t d = x - c;
    if (widening()) {
        if (w <= 0)
            return x;
        return c + scaled(w + 2 * ws_nw_configured_offset(), d, w);
    }
    if (ws_xnum == ws_xden || (ws_mode != 0 && gpu_ws_present_native_43() != 0))
        return x;
    const int64_t num = ws_xnum, den = ws_xden;
    return c + (int32_t)((num * d + (d >= 0 ? den / 2 : -(den / 2))) / den);
}

