// Native-wide surfaces of the software rasteriser.
//
// In the native-wide widescreen mode the game keeps drawing its 4:3 frame
// into VRAM while every primitive is drawn a second time into a wider
// off-screen surface that extends the display area by extra columns on both
// sides. Up to four surfaces exist, each keyed by the VRAM x of the display
// area it extends (double-buffered games flip between two or more). The
// exact VRAM is never touched here.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu/gl/gl_wide_settings.h"
#include "gpu/sw_internal.h"
#include "gpu/sw_renderer.h"
#include "widescreen/ws_backdrop.h"

using u16 = uint16_t;
using u32 = uint32_t;

static constexpr int kSurfaces = 4;
// A surface wider than this many VRAM columns cannot be had (as when its
// allocation fails): no display shows more than a few times VRAM's width.
static constexpr int kMaxWideColumns = 4096;
// Stretched columns beyond this magnitude cannot reach a surface; such a
// primitive is left out of the wide surface so no coordinate overflows.
static constexpr double kStretchLimit = (double)(1 << 20);

static int g_wide_w = 0;
static int g_wide_off = 0;
static u16* g_wide_surf[kSurfaces] = {nullptr, nullptr, nullptr, nullptr};
static int g_wide_base[kSurfaces] = {0, 0, 0, 0};
static u16* g_wide_cur = nullptr;
static int g_wide_cur_base = 0;
static int view_enabled = 0;
static int view_shift = 0;
static int view_pad_left = 0, view_pad_right = 0;

static inline int scale_now() { return std::max(1, sw_renderer_scale()); }

void sw_wide_release_all() {
    for (int i = 0; i < kSurfaces; ++i) {
        std::free(g_wide_surf[i]);
        g_wide_surf[i] = nullptr;
        g_wide_base[i] = -1;
    }
    g_wide_cur = nullptr;
}

// Finds the surface keyed `key`, or creates one in the first free slot.
static u16* wide_surf_for(int key) {
    if (g_wide_w <= 0) return nullptr;
    for (int i = 0; i < kSurfaces; ++i)
        if (g_wide_surf[i] && g_wide_base[i] == key) return g_wide_surf[i];
    if (g_wide_w > kMaxWideColumns) return nullptr;
    for (int i = 0; i < kSurfaces; ++i) {
        if (g_wide_surf[i]) continue;
        const size_t S = (size_t)scale_now();
        u16* p = static_cast<u16*>(std::calloc((size_t)g_wide_w * S * 512 * S, sizeof(u16)));
        if (!p) return nullptr;
        g_wide_surf[i] = p;
        g_wide_base[i] = key;
        return p;
    }
    return nullptr;
}

// Looks a surface up without creating one (display output and dump).
static const u16* wide_surf_find(int key) {
    if (g_wide_w <= 0) return nullptr;
    for (int i = 0; i < kSurfaces; ++i)
        if (g_wide_surf[i] && g_wide_base[i] == key) return g_wide_surf[i];
    return nullptr;
}

void sw_wide_configure(int width, int extra) {
    if (width <= 0) {
        sw_wide_release_all();
        g_wide_w = 0;
        g_wide_off = 0;
        return;
    }
    if (width == g_wide_w) {
        g_wide_off = extra;
        return;
    }
    sw_wide_release_all();
    g_wide_w = width;
    g_wide_off = extra;
}

void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    view_enabled = enabled;
    if (enabled) {
        view_shift = shift;
        view_pad_left = pad_left;
        view_pad_right = pad_right;
    } else {
        view_shift = view_pad_left = view_pad_right = 0;
    }
}

void sw_wide_set_target(int key) {
    g_wide_cur = wide_surf_for(key);
    g_wide_cur_base = key;
}

void sw_wide_disable_target() { g_wide_cur = nullptr; }

int sw_wide_width() { return g_wide_w; }

int sw_wide_draw_target(RasterTarget* out, int* delta) {
    if (!g_wide_cur || g_wide_w <= 0) return 0;
    const int S = scale_now();
    int x1, y1, x2, y2;
    sw_get_draw_area(&x1, &y1, &x2, &y2);
    const int64_t W = (int64_t)g_wide_w * S;
    const int64_t left = (int64_t)S * view_pad_left;
    const int64_t right = (int64_t)S * ((int64_t)g_wide_w - view_pad_right) - 1;
    *out = RasterTarget{g_wide_cur,
                        (int)W,
                        512 * S,
                        S,
                        (int)std::clamp<int64_t>(left, 0, W),
                        S * y1,
                        (int)std::clamp<int64_t>(right, -1, W - 1),
                        S * (y2 + 1) - 1};
    const int64_t d = (int64_t)view_shift + g_wide_off - g_wide_cur_base;
    if (d <= -(int64_t)(1 << 20) || d >= (int64_t)(1 << 20)) return 0;
    *delta = (int)d;
    return 1;
}

// ------------------------------------------------------------- placement

int sw_wide_backdrop_stretch(WideStretch* out) {
    if (!g_ws_bd_stretch_on || g_wide_w <= 0) return 0;
    const int64_t m = (int64_t)g_wide_w - 2 * (int64_t)g_wide_off;
    if (m <= 0) return 0;
    if (!psx_ws_prim_in_backdrop()) return 0;
    out->k = g_ws_bd_stretch_pct > 0 ? (double)g_ws_bd_stretch_pct / 100.0 : (double)g_wide_w / (double)m;
    out->c = (double)g_wide_cur_base + (double)m * 0.5;
    return 1;
}

int sw_wide_stretch_x(const WideStretch& s, int64_t x, int64_t* out) {
    const double xp = ((double)x - s.c) * s.k + s.c;
    const double r = xp < 0 ? std::trunc(xp - 0.5) : std::trunc(xp + 0.5);
    if (!(r > -kStretchLimit && r < kStretchLimit)) return 0;
    *out = (int64_t)r;
    return 1;
}

int sw_wide_spans_display(int64_t x, int64_t w) {
    if (g_wide_w <= 0) return 0;
    const int64_t m = (int64_t)g_wide_w - 2 * (int64_t)g_wide_off;
    return m > 0 && x <= g_wide_cur_base && x + w - g_wide_cur_base >= m;
}

// ------------------------------------------------------------------ tiles

void sw_wide_emit_tile(int y_base, int x, int y, int u, int v, u16 clut_x, u16 clut_y, u16 texpage,
                       u32 colour, int semi, int mode, int raw) {
    RasterTarget t;
    int delta = 0;
    if (!sw_wide_draw_target(&t, &delta)) return;
    sw_set_color_modulation((int)(colour & 0xFF), (int)((colour >> 8) & 0xFF), (int)((colour >> 16) & 0xFF),
                            raw != 0);
    sw_set_semi_transparency(semi != 0, mode);
    const int64_t lim = 1 << 20;
    if (x <= -lim || x >= lim || y <= -lim || y >= lim || y_base <= -lim || y_base >= lim) return;
    const int64_t S = t.scale;
    t.clip_x1 = 0;
    t.clip_x2 = t.width - 1;
    t.clip_y1 = (int)(y_base * S);
    t.clip_y2 = (int)((y_base + 240) * S - 1);
    raster_textured_rect(&t, ((int64_t)x + delta) * S, y * S, 16 * S, 16 * S, u, v, clut_x, clut_y, texpage);
}

// ------------------------------------------------------------------ clears

// Rows of a clear in surface pixels: [*r0, *r1).
static bool clear_rows(int y, int h, int S, int64_t* r0, int64_t* r1) {
    *r0 = std::max<int64_t>(0, (int64_t)y * S);
    *r1 = std::min<int64_t>((int64_t)512 * S, ((int64_t)y + h) * S);
    return *r0 < *r1;
}

void sw_wide_clear(int key, int y, int h, u16 colour) {
    u16* surf = wide_surf_for(key);
    if (!surf) return;
    const int S = scale_now();
    const size_t W = (size_t)g_wide_w * S;
    int64_t r0, r1;
    if (!clear_rows(y, h, S, &r0, &r1)) return;
    std::fill(surf + (size_t)r0 * W, surf + (size_t)r1 * W, colour);
}

void sw_wide_clear_margins(int key, int y, int h, u16 colour, int sides) {
    const int S = scale_now();
    const int64_t e = (int64_t)S * g_wide_off, W = (int64_t)S * g_wide_w;
    if (e <= 0 || 2 * e >= W) return;
    u16* surf = wide_surf_for(key);
    if (!surf) return;
    int64_t r0, r1;
    if (!clear_rows(y, h, S, &r0, &r1)) return;
    for (int64_t r = r0; r < r1; ++r) {
        u16* row = surf + (size_t)r * W;
        if (sides & 1) std::fill(row, row + e, colour);
        if (sides & 2) std::fill(row + (W - e), row + W, colour);
    }
}

// ------------------------------------------------------------------ output

int sw_render_wide_display(u32* dst, int pitch, int key, int y, int h) {
    const u16* surf = wide_surf_find(key);
    if (!surf || !dst) return 0;
    const int S = scale_now();
    const int64_t W = (int64_t)g_wide_w * S, H = (int64_t)512 * S, oh = (int64_t)h * S;
    if (oh <= 0) return 0;
    for (int64_t r = 0; r < oh; ++r) {
        const int64_t sr = std::clamp<int64_t>((int64_t)y * S + r, 0, H - 1);
        const u16* row = surf + (size_t)sr * W;
        u32* out = reinterpret_cast<u32*>(reinterpret_cast<uint8_t*>(dst) + (size_t)r * pitch);
        for (int64_t c = 0; c < W; ++c) out[c] = sw_pixel_to_rgb32(row[c]);
    }
    return (int)(W * oh);
}

int sw_wide_dump_full(u32* dst, int capacity, int* out_w, int* out_h, int key) {
    const u16* surf = wide_surf_find(key);
    if (!surf) return 0;
    const int S = scale_now();
    const int64_t W = (int64_t)g_wide_w * S, H = (int64_t)512 * S;
    if (!dst || (int64_t)capacity < W * H) return 0;
    for (int64_t i = 0; i < W * H; ++i) dst[i] = sw_pixel_to_rgb32(surf[i]);
    if (out_w) *out_w = (int)W;
    if (out_h) *out_h = (int)H;
    return (int)(W * H);
}
