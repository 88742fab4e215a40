// Software rasteriser: state, texel access, pixel pipeline and primitives.
#include "gpu/sw_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "gpu/gpu_vram.h"
#include "gpu/line_runs.h"
#include "gpu/sw_internal.h"

using u16 = uint16_t;
using u32 = uint32_t;

// ------------------------------------------------------------------- state

static u16* g_vram = nullptr;
// Target pixels per VRAM pixel in the scaled copy, 1 to 4. sw_renderer_set_scale leaves it above 1
// only when the copy was allocated, so a scale of 2 or more implies that g_hr is not null.
static int g_scale = 1;
// Owned here: sw_renderer_set_scale allocates and frees it. Null means that there is no scaled
// copy, and code that mirrors a VRAM store tests it first.
static u16* g_hr = nullptr;
static int g_hr_w = 1024, g_hr_h = 512;
// The drawing area in VRAM pixels, both ends inclusive. A first corner beyond the second is stored
// as given; the draws then find empty spans and write nothing.
static int g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 0, g_clip_y2 = 0;
static int g_semi_trans_enabled = 0;
static int g_semi_trans_mode = 0;
static int g_mask_set_bit = 0, g_mask_check_bit = 0;
// Kept in the command's units of 8 texels. tex_setup turns them into the AND and OR masks that the
// texel loops use.
static uint8_t g_tw_mask_x = 0, g_tw_mask_y = 0, g_tw_off_x = 0, g_tw_off_y = 0;
static int g_mod_r = 0, g_mod_g = 0, g_mod_b = 0;  // modulation colour, 8-bit channels; 128 is neutral
static int g_raw_texture = 0;
// The caller's last request, kept apart from the effective g_texture_filter below so that
// sw_set_faithful_authority(0) can bring the filter back.
static int g_texture_filter_req = 0;
static int g_texture_filter = 0;
static int g_faithful_authority = 0;
static int g_precise_valid = 0;
static int32_t g_precise_x16[3] = {0, 0, 0}, g_precise_y16[3] = {0, 0, 0};
static int g_perspective_valid = 0;
static float g_perspective_q[3] = {0, 0, 0};
static u32 g_perspective_triangles = 0;
// Inclusive texel limits that tex_bilinear clamps its four samples to. The textured draw functions
// refresh them when the filter is on; the unfiltered triangle path works out limits of its own.
static UvLimits g_uv_lim = {0, 0, 255, 255};
static int s_dither = 0;
static int s_exact_steps = 0;  // planes stepped exactly, never in fixed point
static u32 s_fixed_triangles = 0;

// Coordinates beyond this magnitude cannot reach any target even at scale 4;
// primitives with such values are dropped so that no intermediate overflows.
static constexpr int64_t kCoordLimit = 1 << 20;

// Exclusive at both ends: 1048575 passes, 1048576 does not. Differences of accepted values stay
// below 2^21 and their products below 2^42, which leaves room for the scale factor in int and for
// the plane sums in 64 bits.
static inline bool coord_ok(int64_t v) { return v > -kCoordLimit && v < kCoordLimit; }

// Ordered dither offsets added to the 8-bit colour, indexed [y & 3][x & 3].
static const int8_t kDither[4][4] = {
    {-4, 0, -3, 1},
    {2, -2, 3, -1},
    {-3, 1, -4, 0},
    {3, -1, 2, -2},
};

// ------------------------------------------------------------ state access

void sw_renderer_init(u16* vram) {
    // The pointer is kept, not the contents, so the buffer has to outlive the drawing calls. Row
    // arithmetic throughout assumes 1024 x 512 pixels stored without padding. The scale, the
    // scaled copy and the wide surfaces are not touched here.
    g_vram = vram;
    g_clip_x1 = 0;
    g_clip_y1 = 0;
    g_clip_x2 = 1023;
    g_clip_y2 = 511;
    g_semi_trans_enabled = 0;
    g_semi_trans_mode = 0;
    g_mask_set_bit = 0;
    g_mask_check_bit = 0;
    g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
    // 128 is the neutral factor: modulate8 computes (31 * 128) >> 7 = 31, so texels pass unchanged
    // until a modulation colour is set.
    g_mod_r = g_mod_g = g_mod_b = 128;
    g_raw_texture = 0;
    g_texture_filter_req = 0;
    g_texture_filter = 0;
    s_dither = 0;
}

// Swaps the pointer alone. In contrast to sw_renderer_init, the clip rectangle, blending, mask,
// window and modulation settings survive, and the scaled copy keeps its pixels.
void sw_renderer_rebind_vram(u16* vram) { g_vram = vram; }

// Frees the old copy and the wide surfaces before the new scale takes effect, since both hold
// pixels laid out for the old one. Pointers handed out by sw_hires_pixels are invalid after this
// call. The new copy starts zeroed, not filled from VRAM. Scale 2 gives 2048 x 1024 pixels.
void sw_renderer_set_scale(int s) {
    std::free(g_hr);
    g_hr = nullptr;
    sw_wide_release_all();
    g_scale = std::clamp(s, 1, 4);
    g_hr_w = 1024;
    g_hr_h = 512;
    if (s > 1) {
        // The cast to size_t comes first so that the whole product is computed in that type. At
        // scale 4 the copy is 4096 x 2048 pixels of two bytes, 16 MiB.
        g_hr = static_cast<u16*>(std::calloc((size_t)1024 * g_scale * 512 * g_scale, sizeof(u16)));
        if (g_hr) {
            g_hr_w = 1024 * g_scale;
            g_hr_h = 512 * g_scale;
        } else {
            // Without memory the renderer carries on at scale 1, with the 1024 x 512 dimensions
            // set above, instead of failing. A caller learns of this through sw_renderer_scale.
            g_scale = 1;
        }
    }
}

int sw_renderer_scale() { return g_scale; }

// Switching on drops precise and perspective data already pending for the next triangle and holds
// the filter off. The setters test the flag too, so later calls cannot bring these back while it
// is on. Switching off restores the requested filter, but not the dropped triangle data.
void sw_set_faithful_authority(int on) {
    g_faithful_authority = on != 0;
    if (g_faithful_authority) {
        g_precise_valid = 0;
        g_perspective_valid = 0;
        g_texture_filter = 0;
    } else {
        g_texture_filter = g_texture_filter_req;
    }
}

int sw_faithful_authority() { return g_faithful_authority; }

void sw_set_texture_filter(int on) {
    g_texture_filter_req = on != 0;
    g_texture_filter = (on != 0 && !g_faithful_authority) ? 1 : 0;
}

int sw_texture_filter() { return g_texture_filter; }

void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2) {
    // Positions are 16.16 fixed-point VRAM coordinates. They are stored whatever valid says;
    // triangle_targets looks at g_precise_valid before it reads them.
    g_precise_x16[0] = x0;
    g_precise_y16[0] = y0;
    g_precise_x16[1] = x1;
    g_precise_y16[1] = y1;
    g_precise_x16[2] = x2;
    g_precise_y16[2] = y2;
    g_precise_valid = (valid != 0 && !g_faithful_authority) ? 1 : 0;
}

void sw_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    g_perspective_q[0] = q0;
    g_perspective_q[1] = q1;
    g_perspective_q[2] = q2;
    // The weights must be positive because the textured path divides by their interpolated value;
    // a NaN fails these comparisons as well. The counter also advances for valid weights that the
    // faithful mode then keeps from being used.
    if (valid != 0 && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f) {
        ++g_perspective_triangles;
        g_perspective_valid = g_faithful_authority ? 0 : 1;
    } else {
        g_perspective_valid = 0;
    }
}

u32 sw_perspective_triangle_count() { return g_perspective_triangles; }

void sw_set_semi_transparency(int enabled, int mode) {
    g_semi_trans_enabled = enabled;
    // Two bits, so that blend's switch covers the full range: 0 to 2 have their own case and 3
    // takes the default.
    g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set_bit, int check_bit) {
    g_mask_set_bit = set_bit;
    g_mask_check_bit = check_bit;
}

// Unpacks four 5-bit fields from bit 0 up: mask x, mask y, offset x, offset y. For w = 0x401 both
// the x mask and the x offset are 1; tex_setup makes and_u = ~8 and or_u = 8 of them, so texel
// column 3 is read from column 11.
void sw_set_texture_window(u32 w) {
    g_tw_mask_x = w & 0x1F;
    g_tw_mask_y = (w >> 5) & 0x1F;
    g_tw_off_x = (w >> 10) & 0x1F;
    g_tw_off_y = (w >> 15) & 0x1F;
}

void sw_set_color_modulation(int r, int g, int b, int raw) {
    // The cut to 8 bits is also what keeps the table look-ups of the span loops in range: a
    // channel plus 256 selects a row from 256 to 511 of SpanTables::mod.
    g_mod_r = r & 0xFF;
    g_mod_g = g & 0xFF;
    g_mod_b = b & 0xFF;
    g_raw_texture = raw;
}

void sw_set_draw_area(int x1, int y1, int x2, int y2) {
    // Clamping here means that a VRAM draw can use the clip rectangle as array bounds. The corners
    // are clamped one by one and are not put in order.
    g_clip_x1 = std::clamp(x1, 0, 1023);
    g_clip_y1 = std::clamp(y1, 0, 511);
    g_clip_x2 = std::clamp(x2, 0, 1023);
    g_clip_y2 = std::clamp(y2, 0, 511);
}

void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (x1) *x1 = g_clip_x1;
    if (y1) *y1 = g_clip_y1;
    if (x2) *x2 = g_clip_x2;
    if (y2) *y2 = g_clip_y2;
}

// Empty because positions reach this renderer with the offset already added; the function fills
// the operation table's slot.
void sw_set_draw_offset(int, int) {}

void sw_set_dither(int on) { s_dither = on != 0; }
void sw_set_exact_steps(int on) { s_exact_steps = on != 0; }
u32 sw_fixed_step_triangles() { return s_fixed_triangles; }
int sw_dither() { return s_dither; }

// Null while the scale is 1, when the width and height below still report 1024 and 512. Do not
// keep the pointer across sw_renderer_set_scale.
const u16* sw_hires_pixels() { return g_hr; }
int sw_hires_width() { return g_hr_w; }
int sw_hires_height() { return g_hr_h; }

UvLimits sw_uv_limits() { return g_uv_lim; }

// Reads g_perspective_valid, so it has to run before end_triangle clears that flag. The draw
// functions call it once with the VRAM positions, and the targets of that triangle then share the
// limits.
void sw_tri_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3]) {
    g_uv_lim = uv_limits_triangle(x, y, u, v, g_perspective_valid);
}

// ------------------------------------------------------------------ targets

static bool vram_target(RasterTarget* t) {
    if (!g_vram) return false;
    *t = RasterTarget{g_vram, 1024, 512, 1, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2};
    return true;
}

static bool hires_target(RasterTarget* t) {
    if (!g_hr) return false;
    // The far clip edge takes in the whole last VRAM pixel. At S = 2 a g_clip_x2 of 319 becomes 2
    // * 320 - 1 = 639, so both target columns of VRAM column 319 can be drawn; 2 * 319 would lose
    // one of them.
    const int S = g_scale;
    *t = RasterTarget{g_hr,         g_hr_w,       g_hr_h, S, S * g_clip_x1, S * g_clip_y1,
                      S * (g_clip_x2 + 1) - 1, S * (g_clip_y2 + 1) - 1};
    return true;
}

// The clip rectangle limited to the target itself.
struct Clip {
    // Inclusive bounds. When the clip and the target do not meet, the first bound exceeds the
    // second, which the span and row loops take as nothing to draw.
    int x1, y1, x2, y2;
};

// The loops index t.pixels without further checks, so coordinates have to pass through this
// rectangle first. It matters most for a target whose own clip could reach past its width or
// height.
static inline Clip clip_of(const RasterTarget& t) {
    return Clip{std::max(t.clip_x1, 0), std::max(t.clip_y1, 0), std::min(t.clip_x2, t.width - 1),
                std::min(t.clip_y2, t.height - 1)};
}

static inline void mark_row(const RasterTarget& t, int y) {
    // The dirty rows belong to the exact VRAM. Comparing the pixel pointer tells that target from
    // the scaled copy and the wide surfaces, whose rows are not reported.
    if (t.pixels == g_vram) gpu_vram_dirty_mark_row(y);
}

// Rounds a 16.16 coordinate times the scale, half away from zero.
static inline int precise_round(int S, int32_t c16) {
    // The product is 64-bit because a 16.16 value times 4 can leave 32 bits. At S = 1, 1.5
    // (0x18000) gives 2 and -1.5 gives -2; the negative branch rounds the magnitude and negates
    // it, so mirrored shapes round alike.
    int64_t t = (int64_t)S * c16;
    return t >= 0 ? (int)((t + 0x8000) >> 16) : (int)-((0x8000 - t) >> 16);
}

// ---------------------------------------------------------- pixel pipeline

static inline u16 blend(u16 b, u16 f) {
    // Works on the 5-bit channels and returns bit 15 clear, so the callers add the mask bit
    // afterwards. For a background channel of 20 and a foreground of 31, mode 0 gives 25, mode 1
    // gives 31, mode 2 gives 0 and mode 3 gives 20 + 7 = 27.
    int br = b & 31, bg = (b >> 5) & 31, bb = (b >> 10) & 31;
    int fr = f & 31, fg = (f >> 5) & 31, fb = (f >> 10) & 31;
    int r, g, bl;
    switch (g_semi_trans_mode) {
    case 0:
        r = (br + fr) >> 1;
        g = (bg + fg) >> 1;
        bl = (bb + fb) >> 1;
        break;
    case 1:
        r = std::min(31, br + fr);
        g = std::min(31, bg + fg);
        bl = std::min(31, bb + fb);
        break;
    case 2:
        r = std::max(0, br - fr);
        g = std::max(0, bg - fg);
        bl = std::max(0, bb - fb);
        break;
    default:
        r = std::min(31, br + (fr >> 2));
        g = std::min(31, bg + (fg >> 2));
        bl = std::min(31, bb + (fb >> 2));
        break;
    }
    return (u16)(r | (g << 5) | (bl << 10));
}

// Untextured pixel; 1 when stored.
static inline int put_plain(u16* p, u16 c) {
    const u16 d = *p;
    // Tested before anything else because a protected pixel keeps both its colour and its mask
    // bit. The result 0 lets the caller leave a row unmarked when nothing in it changed.
    if (g_mask_check_bit && (d & 0x8000)) return 0;
    if (g_semi_trans_enabled) c = blend(d, c);
    *p = (u16)(c | (g_mask_set_bit ? 0x8000 : 0));
    return 1;
}

// Textured pixel with texel T (non-zero) and the colour C derived from it.
// As on the console, the pixel's mask bit is the texel's STP bit, or set
// when the mask-set rule is on.
static inline int put_tex(u16* p, u16 T, u16 C) {
    const u16 d = *p;
    if (g_mask_check_bit && (d & 0x8000)) return 0;
    // Blending is decided texel by texel: with semi-transparency on, a texel whose STP bit is
    // clear is still stored opaque. C must arrive with bit 15 clear, or the OR below would set the
    // mask bit by itself.
    if (g_semi_trans_enabled && (T & 0x8000)) C = blend(d, C);
    *p = (u16)(C | (T & 0x8000) | (g_mask_set_bit ? 0x8000 : 0));
    return 1;
}

// A textured pixel on the span loops: put_tex, or without blending and mask
// test (Special false) the plain store.
template <bool Special>
static inline int store_texel(u16* p, u16 T, u16 C, u16 set) {
    // With Special false the target is not read at all. The caller supplies set, the mask bit
    // worked out once per span, in place of a test of the global at each pixel.
    if (Special) return put_tex(p, T, C);
    *p = (u16)(C | (T & 0x8000) | set);
    return 1;
}

// Texel channel times the 8-bit modulation colour over 128, clamped: 0x80
// leaves a texel unchanged.
static inline u16 modulate8(u16 T, int mr8, int mg8, int mb8) {
    // A 5-bit channel times an 8-bit colour, shifted by 7. Texel 20 with colour 192 gives 3840 >>
    // 7 = 30; with colour 255 it gives 39, which the minimum brings back to 31.
    int r = std::min(31, ((T & 31) * mr8) >> 7);
    int g = std::min(31, (((T >> 5) & 31) * mg8) >> 7);
    int b = std::min(31, (((T >> 10) & 31) * mb8) >> 7);
    return (u16)(r | (g << 5) | (b << 10));
}

// Modulation at 8 bits with the dither offset d, reduced to 5 bits.
static inline u16 modulate8_dither(u16 T, int mr8, int mg8, int mb8, int d) {
    // Shifting by 4 instead of 7 leaves three more bits, so the dither offset is added on the
    // 8-bit scale. Texel 20 with colour 128 gives 160: offset -4 makes 156 >> 3 = 19, offset 3
    // makes 163 >> 3 = 20.
    int r = std::clamp((((T & 31) * mr8) >> 4) + d, 0, 255) >> 3;
    int g = std::clamp(((((T >> 5) & 31) * mg8) >> 4) + d, 0, 255) >> 3;
    int b = std::clamp(((((T >> 10) & 31) * mb8) >> 4) + d, 0, 255) >> 3;
    return (u16)(r | (g << 5) | (b << 10));
}

// The division by the scale gives the S x S target pixels of one VRAM pixel the same offset, so
// the pattern keeps its VRAM size at higher scales. Positions must not be negative; the callers
// pass clipped ones.
static inline int dither_at(const RasterTarget& t, int x, int y) {
    const int S = t.scale;
    return kDither[(y / S) & 3][(x / S) & 3];
}

// ------------------------------------------------------------ texel access

struct TexCtx {
    const u16* vram;
    // The page origin in VRAM pixels, px a multiple of 64 and py either 0 or 256. Depth 0 holds
    // 4-bit indices, 1 holds 8-bit indices, and both 2 and 3 are read as 15-bit colour.
    int px, py, depth;
    int clut_base;  // CLUT row start (row * 1024)
    int clut_x;
    int and_u, or_u, and_v, or_v;  // texture window
};

// Takes a snapshot of the VRAM pointer and the texture window, so both must be set before the
// primitive is drawn. For texpage 0x85, px = 5 * 64 = 320, py = 0 and depth = 1.
static inline void tex_setup(TexCtx* t, u16 texpage, int clut_x, int clut_y) {
    t->vram = g_vram;
    t->px = (texpage & 0xF) * 64;
    t->py = ((texpage >> 4) & 1) * 256;
    t->depth = (texpage >> 7) & 3;
    t->clut_base = (clut_y & 0x1FF) * 1024;
    t->clut_x = clut_x;
    // A zero mask leaves the coordinate unchanged, so the window applies
    // unconditionally.
    t->and_u = ~(g_tw_mask_x * 8);
    // Offset bits outside the mask are dropped, because the AND above clears no more than the
    // masked coordinate bits and a stray offset bit would otherwise be forced on.
    t->or_u = (g_tw_off_x & g_tw_mask_x) * 8;
    t->and_v = ~(g_tw_mask_y * 8);
    t->or_v = (g_tw_off_y & g_tw_mask_y) * 8;
}

// Texel u (0-255 after the window) of a texture row whose page starts at
// column px, through the CLUT row for 4 and 8 bits (depth 3 reads 15-bit).
template <int Depth>
static inline u16 texel_of_row(const u16* row, int px, const u16* clut, int clut_x, int u) {
    // Four indices share a word, the lowest nibble first: u = 6 reads the word at px + 1 and
    // shifts it by 8. Word columns and CLUT columns both wrap at 1024, so a page or CLUT that
    // crosses the right edge continues at column 0 of the same row.
    if (Depth == 0) {
        const u16 w = row[(px + u / 4) & 0x3FF];
        return clut[(clut_x + ((w >> ((u & 3) * 4)) & 0xF)) & 0x3FF];
    }
    if (Depth == 1) {
        const u16 w = row[(px + u / 2) & 0x3FF];
        return clut[(clut_x + ((w >> ((u & 1) * 8)) & 0xFF)) & 0x3FF];
    }
    return row[(px + u) & 0x3FF];
}

// The window is applied before the page offset is added, since it works on coordinates inside the
// page. The depth is chosen here at each call; the span functions instead fix it once per
// primitive as a template argument.
static inline u16 tex_fetch(const TexCtx& t, int u, int v) {
    u = (u & t.and_u) | t.or_u;
    v = (v & t.and_v) | t.or_v;
    const u16* row = t.vram + (((v + t.py) & 0x1FF) << 10);
    const u16* clut = t.vram + t.clut_base;
    switch (t.depth) {
    case 0: return texel_of_row<0>(row, t.px, clut, t.clut_x, u);
    case 1: return texel_of_row<1>(row, t.px, clut, t.clut_x, u);
    default: return texel_of_row<2>(row, t.px, clut, t.clut_x, u);
    }
}

// Float to int toward zero without undefined behaviour on wild values.
static inline int ftoi(float f) {
    // The negated form also catches NaN, for which both comparisons are false. The bounds are
    // +-2^30, inside int's range, so the cast below is defined for whatever passes.
    if (!(f > -1073741824.0f && f < 1073741824.0f)) return 0;
    return (int)f;
}

// Texel centres lie at .5, so a fraction below one half blends with the left or upper neighbour
// and a larger one with the right or lower. For u = 10.25, fu = 64, the neighbour is column 9 and
// wu = 64: column 10 weighs 192 and column 9 weighs 64 of 256.
static u16 tex_bilinear(const TexCtx& t, float u, float v) {
    const float fu_floor = std::floor(u), fv_floor = std::floor(v);
    const int iu = ftoi(fu_floor), iv = ftoi(fv_floor);
    const int fu = ftoi((u - fu_floor) * 256.0f), fv = ftoi((v - fv_floor) * 256.0f);
    int nu, wu, nv, wv;
    if (fu < 128) {
        nu = iu - 1;
        wu = 128 - fu;
    } else {
        nu = iu + 1;
        wu = fu - 128;
    }
    if (fv < 128) {
        nv = iv - 1;
        wv = 128 - fv;
    } else {
        nv = iv + 1;
        wv = fv - 128;
    }
    wu = std::min(wu, 128);
    wv = std::min(wv, 128);
    int u0 = iu & 0xFF, u1 = nu & 0xFF, v0 = iv & 0xFF, v1 = nv & 0xFF;
    // With a window active the limits are skipped, because tex_fetch remaps the coordinates
    // afterwards and limits in unwindowed texels would cut off the repetition.
    if (g_tw_mask_x == 0 && g_tw_mask_y == 0) {
        // std::clamp needs a lower bound no greater than the upper one. The inner maximum makes
        // limits that arrive the wrong way round collapse to the lower value.
        u0 = std::clamp(u0, g_uv_lim.u_min, std::max(g_uv_lim.u_min, g_uv_lim.u_max));
        u1 = std::clamp(u1, g_uv_lim.u_min, std::max(g_uv_lim.u_min, g_uv_lim.u_max));
        v0 = std::clamp(v0, g_uv_lim.v_min, std::max(g_uv_lim.v_min, g_uv_lim.v_max));
        v1 = std::clamp(v1, g_uv_lim.v_min, std::max(g_uv_lim.v_min, g_uv_lim.v_max));
    }
    const u16 T[4] = {tex_fetch(t, u0, v0), tex_fetch(t, u1, v0), tex_fetch(t, u0, v1),
                      tex_fetch(t, u1, v1)};
    // The texel under the sample decides transparency, so filtering does not widen a cut-out
    // shape. It also keeps the divisions below defined: wu and wv are at most 128, so W[0] is at
    // least 128 * 128 = 16384 and L cannot be zero.
    if (T[0] == 0) return 0;
    int W[4] = {(256 - wu) * (256 - wv), wu * (256 - wv), (256 - wu) * wv, wu * wv};
    int64_t L = 0, sr = 0, sg = 0, sb = 0, sstp = 0;
    for (int i = 0; i < 4; ++i) {
        // A transparent neighbour loses its weight instead of counting as black, which would
        // darken the rim of a cut-out. The sums are then divided by the weight that is left, not
        // by 65536.
        if (T[i] == 0) W[i] = 0;
        L += W[i];
        sr += (int64_t)W[i] * (T[i] & 31);
        sg += (int64_t)W[i] * ((T[i] >> 5) & 31);
        sb += (int64_t)W[i] * ((T[i] >> 10) & 31);
        if (T[i] & 0x8000) sstp += W[i];
    }
    const int r = (int)(sr / L), g = (int)(sg / L), b = (int)(sb / L);
    // The STP bit cannot be averaged, so it goes to the side holding at least half of the
    // remaining weight. put_tex later uses it to decide on blending and on the stored mask bit.
    return (u16)(r | (g << 5) | (b << 10) | (2 * sstp >= L ? 0x8000 : 0));
}

// A single look-up outside the drawing loops. It uses the texture window in force at the time of
// the call, and returns 0 without VRAM, the same value as a transparent texel.
u16 texel_fetch(int u, int v, u16 texpage, int clut_x, int clut_y) {
    if (!g_vram) return 0;
    TexCtx t;
    tex_setup(&t, texpage, clut_x, clut_y);
    return tex_fetch(t, u & 0xFF, v & 0xFF);
}

u16 texel_fetch_bilinear(float u, float v, u16 texpage, int clut_x, int clut_y) {
    if (!g_vram) return 0;
    TexCtx t;
    tex_setup(&t, texpage, clut_x, clut_y);
    return tex_bilinear(t, u, v);
}

// Filter sample offset for a target of scale S.
static inline float filter_offset(int S) { return 0.5f / (float)std::max(1, S) - 0.015625f; }

// ---------------------------------------------------------------- triangles

// One edge walked from its upper vertex: x(y) is the upper 32 bits of
// step * (y - ya) + (xa << 32) + (2^32 - 2048), the step being the 32.32
// slope rounded away from zero.
struct Edge {
    int64_t step;
    int64_t acc;
};

// dy must be positive; walk_triangle builds an edge only when its second vertex lies strictly
// lower. Adding dy - 1 in the direction of dx before the truncating division rounds the slope away
// from zero. From (0, 0) to (1, 3) the step is 4294967298 / 3 = 1431655766.
static inline Edge edge_make(int xa, int ya, int xb, int yb, int ystart) {
    const int64_t dx = (int64_t)xb - xa, dy = (int64_t)yb - ya;
    const int64_t bias = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
    Edge e;
    e.step = (dx * 4294967296LL + bias) / dy;
    // Jumps straight to the first visible row, so rows above the clip cost nothing. The added
    // constant is just short of one column, which makes the later floor act as a ceiling: the edge
    // from (0, 0) to (1, 3) gives column 0 on row 0 and column 1 on row 1.
    e.acc = e.step * ((int64_t)ystart - ya) + (int64_t)xa * 4294967296LL + 0xFFFFF800LL;
    return e;
}

// The shift keeps the sign, so columns left of the target come out rounded down and not toward
// zero.
static inline int edge_x(const Edge& e) { return (int)(e.acc >> 32); }

// Vertex order by y (top, middle, bottom); ties keep argument order.
static inline void order3(const int ys[3], int o[3]) {
    o[0] = 0;
    o[1] = 1;
    o[2] = 2;
    // Three strict compare-and-swap steps sort three values. Since equal rows are not swapped,
    // vertices at the same height stay in the order given, and the same input yields the same
    // edges.
    if (ys[o[1]] < ys[o[0]]) std::swap(o[0], o[1]);
    if (ys[o[2]] < ys[o[1]]) std::swap(o[1], o[2]);
    if (ys[o[1]] < ys[o[0]]) std::swap(o[0], o[1]);
}

struct TriRow {
    int y;
    int x_long, x_short;
    bool upper;  // short edge is T->M

    // The row's covered columns [xs, xe) inside the clip; false when none.
    bool columns(const Clip& c, int& xs, int& xe) const {
        // The left column is included and the right one is not. Two triangles sharing a slanted
        // edge compute the same column for it on each row, so a pixel on the seam belongs to one
        // of them and blended pairs do not draw it twice.
        xs = std::max(std::min(x_long, x_short), c.x1);
        xe = std::min(std::max(x_long, x_short), c.x2 + 1);
        return xs < xe;
    }
};

// Walks the covered rows of a sorted triangle (T = 0, M = 1, B = 2) and
// calls row() for each row inside the clip rows.
template <class RowFn>
static void walk_triangle(const Clip& c, const int x[3], const int y[3], RowFn&& row) {
    for (int i = 0; i < 3; ++i)
        if (!coord_ok(x[i]) || !coord_ok(y[i])) return;
    // The vertices must already be sorted by y. The bottom row yB is left out, like the right
    // column of a span, so triangles stacked on a common horizontal edge do not overlap.
    const int yT = y[0], yM = y[1], yB = y[2];
    if (yT == yB) return;
    const int y0 = std::max(yT, c.y1), y1 = std::min(yB - 1, c.y2);
    if (y0 > y1) return;
    Edge L = edge_make(x[0], yT, x[2], yB, y0);
    Edge U{0, 0}, D{0, 0};
    // The short side is two edges that meet at M. Each is built only if it has rows to cover,
    // which avoids a division by zero for a flat top or bottom, and the lower one starts at M or
    // at the first visible row, whichever is lower.
    if (yM > yT && y0 < yM) U = edge_make(x[0], yT, x[1], yM, y0);
    if (yB > yM) D = edge_make(x[1], yM, x[2], yB, std::max(y0, yM));
    // An edge advances after it has been read, once for each row it serves. The long edge moves on
    // every row, the two short ones only in their own half, so a row must not be skipped inside
    // this loop.
    for (int yy = y0; yy <= y1; ++yy) {
        TriRow r;
        r.y = yy;
        r.x_long = edge_x(L);
        r.upper = yy < yM;
        if (r.upper) {
            r.x_short = edge_x(U);
            U.acc += U.step;
        } else {
            r.x_short = edge_x(D);
            D.acc += D.step;
        }
        L.acc += L.step;
        row(r);
    }
}

static void raster_flat_sorted(const RasterTarget& t, const int x[3], const int y[3], u16 colour) {
    const Clip c = clip_of(t);
    // Without blending and mask test the stored word does not depend on the target, so a span can
    // be filled with one value and counts as written. Otherwise put_plain decides pixel by pixel.
    const bool plain = !g_semi_trans_enabled && !g_mask_check_bit;
    const u16 out = (u16)(colour | (g_mask_set_bit ? 0x8000 : 0));
    walk_triangle(c, x, y, [&](const TriRow& r) {
        int xs, xe;
        if (!r.columns(c, xs, xe)) return;
        u16* p = t.pixels + (size_t)r.y * t.width;
        int wrote = 0;
        if (plain) {
            std::fill(p + xs, p + xe, out);
            wrote = 1;
        } else {
            for (int xx = xs; xx < xe; ++xx) wrote |= put_plain(p + xx, colour);
        }
        if (wrote) mark_row(t, r.y);
    });
}

void raster_flat_triangle(RasterTarget* t, int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
    if (!t || !t->pixels) return;
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    int o[3];
    order3(ys, o);
    // Sorts index numbers rather than coordinates, so x and y stay paired. A flat colour needs no
    // further attributes moved along.
    const int sx[3] = {xs[o[0]], xs[o[1]], xs[o[2]]}, sy[3] = {ys[o[0]], ys[o[1]], ys[o[2]]};
    raster_flat_sorted(*t, sx, sy, colour);
}

// A channel over a triangle as the console shades it: the plane through
// the three vertex values, evaluated at each pixel's integer position and
// rounded down, stepped along a row with an exact quotient and remainder.
struct PlaneChannel {
    int64_t a, b, c;  // numerator = a*x + b*y + c over the positive area
    int64_t qa, ra;   // a = qa*area + ra, 0 <= ra < area: the step along a row
};
struct PlaneStep {
    int64_t q, r, qa, ra, area;
    static int64_t floor_div(int64_t n, int64_t d) {
        const int64_t q = n / d;
        // C++ division cuts toward zero, so a negative quotient with a remainder is one too high:
        // -7 / 2 gives -3 where the floor is -4.
        return (n % d != 0 && (n < 0) != (d < 0)) ? q - 1 : q;
    }
    static void prepare(PlaneChannel* p, int64_t area) {
        // Splits the slope once per triangle, and start copies the result, so this has to come
        // first. A slope of -3 over an area of 2 becomes qa = -2 and ra = 1; keeping ra
        // non-negative is what lets next get by with a single carry.
        p->qa = floor_div(p->a, area);
        p->ra = p->a - p->qa * area;
    }
    void start(const PlaneChannel& p, int64_t area_, int x, int y) {
        area = area_;
        // Evaluates the plane anew at the first visible column of a row, so no error or state
        // passes from row to row. The remainder lands in 0..area - 1, which next relies on.
        const int64_t n = p.a * x + p.b * y + p.c;
        q = floor_div(n, area);
        r = n - q * area;
        qa = p.qa;
        ra = p.ra;
    }
    // Without a branch: the carry is data-dependent and would mispredict.
    void next() {
        // Both r and ra are below area, so their sum is below twice the area and one correction is
        // enough. With area 5, r = 3 and ra = 4 the sum 7 gives a carry and leaves 2. Negating the
        // carry gives a mask of all ones or zero.
        q += qa;
        r += ra;
        const int64_t carry = r >= area;
        q += carry;
        r -= area & -carry;
    }
};

// A plane in fixed point with f fraction bits: its value at pixel (x, y) is
// floor(n / area), n = a*x + b*y + c, and G = gc + x*ga + y*gb (stepped by
// ga along a row) with each of gc, ga, gb the rounded-up 2^f multiple of
// c, a, b over the area. G overestimates n * 2^f / area by less than
// 1 + x + y units (x, y >= 0), and n / area is a multiple of 1 / area, so
// while (1 + x + y) * area < 2^f the integer part of G is the exact floor.
// The sums wrap modulo 2^64, which leaves the 64 - f bits above the
// fraction exact: texture coordinates keep eight (f = 56, the coordinate is
// G's top byte), colours ten with a bias of 256 (f = 53, G's top bits are
// the colour plus 256 for colours in -256..511).
constexpr int kCoordBits = 56, kColourBits = 53;
struct PlaneFix {
    uint64_t gc, ga, gb;
    // Whether pixels up to (xmax, ymax) keep the floor exact with f bits.
    static bool fits(int64_t area, int xmax, int ymax, int f) {
        if (area <= 0 || area >= (int64_t{1} << 40) || xmax < 0 || ymax < 0 || xmax > (1 << 20) || ymax > (1 << 20))
            return false;
        // The product is compared in 128 bits with the fraction's size. A textured triangle
        // covering half of a 256 x 256 square has an area of 65536 * 256 = 2^24 after the sampling
        // factor; with pixels up to (1023, 511) the left side is 2^24 * 1536, far below 2^53.
        return (unsigned __int128)area * (uint64_t)((int64_t)xmax + ymax + 2) < ((unsigned __int128)1 << f);
    }
    static uint64_t ceil_scaled(int64_t v, int64_t area, int f) {
        // Rounding up keeps the stored value from falling below the true one, where an exact
        // integer would drop to the next lower. For example v = 1, area = 3 and f = 2 turn 4/3
        // into 2, and v = -1 turns -4/3 into -1.
        const __int128 n = (__int128)v * ((__int128)1 << f);
        const __int128 q = n / area;  // toward zero: the ceiling below zero
        return (uint64_t)(q + (n % area > 0 ? 1 : 0));
    }
    void setup(const PlaneChannel& p, int64_t area, int f, uint64_t bias) {
        gc = ceil_scaled(p.c, area, f) + bias;
        ga = ceil_scaled(p.a, area, f);
        gb = ceil_scaled(p.b, area, f);
    }
    // Negative slopes are held as their two's complement, so the wrapping products and sums still
    // give the right top bits. The spans call it once per row and then add ga for each column.
    uint64_t at(int x, int y) const { return gc + (uint64_t)x * ga + (uint64_t)y * gb; }
};

// The plane of values v[3] (0-255) at vertices (x[i], y[i]); false for a
// triangle without area or out of reach. *area comes back positive. With
// coordinates below 2^20 every term stays below 2^59, also after the
// sampling offset's factor 256.
static bool plane_of(const int x[3], const int y[3], const int v[3], PlaneChannel* p, int64_t* area) {
    for (int i = 0; i < 3; ++i)
        if (!coord_ok(x[i]) || !coord_ok(y[i])) return false;
    const int64_t x0 = x[0], y0 = y[0], x1 = x[1], y1 = y[1], x2 = x[2], y2 = y[2];
    // Twice the signed area; the sign tells which way round the vertices run. Zero means that they
    // lie on one line, where no plane is defined, and the callers then draw nothing.
    int64_t A = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    if (A == 0) return false;
    // Barycentric weights w_i = k_i + kx_i * x + ky_i * y, summing to A.
    const int64_t k[3] = {x1 * y2 - x2 * y1, x2 * y0 - x0 * y2, x0 * y1 - x1 * y0};
    const int64_t kx[3] = {y1 - y2, y2 - y0, y0 - y1}, ky[3] = {x2 - x1, x0 - x2, x1 - x0};
    // Turning both the area and the coefficients positive-side up lets the later steps assume a
    // positive divisor. For (0, 0), (4, 0), (0, 4) with values 0, 40, 0 the area is 16, a = 160, b
    // = 0 and c = 0, so the value at x = 1 is 160 / 16 = 10.
    const int64_t sign = A < 0 ? -1 : 1;
    p->a = p->b = p->c = 0;
    for (int i = 0; i < 3; ++i) {
        p->a += v[i] * kx[i] * sign;
        p->b += v[i] * ky[i] * sign;
        p->c += v[i] * k[i] * sign;
    }
    *area = A * sign;
    return true;
}

// 1 when the plane's value lies in [lo, hi) over columns x0..x1 and rows
// y0..y1 (its extremes are at the corners).
static bool plane_within(const PlaneChannel& p, int64_t area, int x0, int x1, int y0, int y1, int lo, int hi) {
    // Compares numerators with the bounds times the area, which avoids a division. The products
    // need 128 bits, since a slope already scaled by 256 is multiplied by a column here.
    const __int128 nlo = (__int128)area * lo, nhi = (__int128)area * hi;
    for (int i = 0; i < 4; ++i) {
        const __int128 n = (__int128)p.a * ((i & 1) ? x1 : x0) + (__int128)p.b * ((i & 2) ? y1 : y0) + p.c;
        if (n < nlo || n >= nhi) return false;
    }
    return true;
}

// 1 when the plane's value lies in [lo, hi) at every pixel the triangle
// (x[i], y[i]) covers: the edge walk covers pixels less than one column
// outside the exact edges, within the hull of the vertices moved two
// columns left and right, where the plane's extremes are.
static bool plane_within_triangle(const PlaneChannel& p, int64_t area, const int x[3], const int y[3], int lo,
                                  int hi) {
    const __int128 nlo = (__int128)area * lo, nhi = (__int128)area * hi;
    for (int i = 0; i < 6; ++i) {
        // Index bits above the lowest pick the vertex and the lowest one picks the side, which
        // gives the six corner points of the widened outline.
        const int64_t xx = (int64_t)x[i >> 1] + ((i & 1) ? 2 : -2);
        const __int128 n = (__int128)p.a * xx + (__int128)p.b * y[i >> 1] + p.c;
        if (n < nlo || n >= nhi) return false;
    }
    return true;
}

// Colour planes on the fixed-point spans stay within this range, where the
// span tables take them without a clamp.
constexpr int kColourLo = -256, kColourHi = 512;

// The span tables, indexed by a colour value plus 256 (-256..511).
struct SpanTables {
    uint8_t clamp8[768];           // the value clamped to 0..255
    uint8_t mod[768][32];          // modulate8's channel: [colour][texel channel]
    uint8_t shade[8][768];         // gouraud channel, [dither offset + 4][colour]
};
static SpanTables make_span_tables() {
    SpanTables t{};
    // Entry i stands for colour i - 256, so negative colours act as 0 and those above 255 as 255.
    // Colour 192 is row 448, where texel channel 20 gives 30, the result of modulate8. In shade,
    // colour 200 with offset -4 is 196 >> 3 = 24.
    for (int i = 0; i < 768; ++i) {
        const int c = std::clamp(i + kColourLo, 0, 255);
        t.clamp8[i] = (uint8_t)c;
        for (int k = 0; k < 32; ++k) t.mod[i][k] = (uint8_t)std::min(31, (k * c) >> 7);
        for (int d = 0; d < 8; ++d) t.shade[d][i] = (uint8_t)(std::clamp(c + d - 4, 0, 255) >> 3);
    }
    return t;
}
static const SpanTables s_span = make_span_tables();

// Fixed-point set-up of a triangle's planes (texture coordinates, then
// colours from first_colour on): false (step exactly) when the fraction
// bits do not cover the triangle or a colour could leave -256..511.
static bool fix_setup(const Clip& c, const int x[3], const int y[3], const PlaneChannel* pl, int n,
                      int first_colour, int64_t area, PlaneFix* fx) {
    // Refusing is harmless: the caller falls back to the exact steps, which give the same pixels.
    // The checks below that find no visible area also return false, and the exact path then draws
    // nothing.
    if (s_exact_steps) return false;
    // One column of margin each side covers the edge walk's rounding.
    const int x0 = std::max(std::min({x[0], x[1], x[2]}) - 1, c.x1);
    const int x1 = std::min(std::max({x[0], x[1], x[2]}) + 1, c.x2);
    const int y0 = std::max(y[0], c.y1), y1 = std::min(y[2] - 1, c.y2);
    if (x0 > x1 || y0 > y1 || x0 < 0 || y0 < 0) return false;
    // One test serves both formats. When there are colours, the smaller fraction of 53 bits is
    // tested, and an area that satisfies it satisfies the 56 bits of the coordinates too.
    if (!PlaneFix::fits(area, x1, y1, first_colour < n ? kColourBits : kCoordBits)) return false;
    // The bounding box is tried first. A narrow triangle with a steep colour slope can leave the
    // range at a corner of its box though not at a pixel it covers, so the outline test gets a
    // second say before the fast form is given up.
    for (int k = first_colour; k < n; ++k)
        if (!plane_within(pl[k], area, x0, x1, y0, y1, kColourLo, kColourHi) &&
            !plane_within_triangle(pl[k], area, x, y, kColourLo, kColourHi))
            return false;
    // Coordinates get no bias, as their integer part is the whole top byte. Colours get 256 added
    // to the integer part, so that a value of -1 becomes table row 255 and the shifted number can
    // be used as an index directly.
    for (int k = 0; k < n; ++k) {
        if (k < first_colour)
            fx[k].setup(pl[k], area, kCoordBits, 0);
        else
            fx[k].setup(pl[k], area, kColourBits, (uint64_t)-kColourLo << kColourBits);
    }
    ++s_fixed_triangles;
    return true;
}

// The dither offset of column x in a row of the matrix at scale S.
static inline int dither_col(const int8_t* row, int S, int x) { return row[(S == 1 ? x : x / S) & 3]; }

// One gouraud span in fixed point from the channels' starts g[3].
template <bool Dither, bool Special>
static int gouraud_span(u16* p, int xs, int xe, const uint64_t g[3], const uint64_t D[3], const int8_t* drow,
                        int S) {
    uint64_t g0 = g[0], g1 = g[1], g2 = g[2];
    const uint64_t d0 = D[0], d1 = D[1], d2 = D[2];
    const u16 set = g_mask_set_bit ? 0x8000 : 0;
    int wrote = 0;
    for (int xx = xs; xx < xe; ++xx) {
        // Row 4 of the table is dither offset 0, so the undithered form uses the same look-up. The
        // offsets run from -4 to 3, which are rows 0 to 7.
        const uint8_t* shade = s_span.shade[4 + (Dither ? dither_col(drow, S, xx) : 0)];
        // The top 11 bits are the colour plus 256. No clamp or bounds check follows, because
        // fix_setup accepted the triangle only if its colours stay within -256..511 at the covered
        // pixels.
        const int c0 = shade[g0 >> kColourBits];
        const int c1 = shade[g1 >> kColourBits];
        const int c2 = shade[g2 >> kColourBits];
        g0 += d0;
        g1 += d1;
        g2 += d2;
        const u16 C = (u16)(c0 | (c1 << 5) | (c2 << 10));
        if (Special) {
            wrote |= put_plain(p + xx, C);
        } else {
            p[xx] = (u16)(C | set);
            wrote = 1;
        }
    }
    return wrote;
}

using GouraudSpanFn = int (*)(u16*, int, int, const uint64_t*, const uint64_t*, const int8_t*, int);

// Gouraud: channels shaded at 8 bits from the 24-bit vertex colours, as
// the console's are, then dithered when asked and cut to 5.
static void raster_gouraud_sorted(const RasterTarget& t, const int x[3], const int y[3],
                                  const int col[3][3], bool dither) {
    const Clip c = clip_of(t);
    PlaneChannel pc[3];
    int64_t area = 0;
    for (int k = 0; k < 3; ++k) {
        const int v[3] = {col[0][k], col[1][k], col[2][k]};
        if (!plane_of(x, y, v, &pc[k], &area)) return;
    }
    for (auto& p : pc) PlaneStep::prepare(&p, area);
    PlaneFix fx[3];
    // The fast route: the span function is picked once per triangle from the dither and blending
    // settings, so its pixel loop holds none of these tests. If fix_setup refuses, the exact loop
    // further down does the same work with PlaneStep.
    if (fix_setup(c, x, y, pc, 3, 0, area, fx)) {
        const uint64_t D[3] = {fx[0].ga, fx[1].ga, fx[2].ga};
        const bool special = g_semi_trans_enabled || g_mask_check_bit;
        static constexpr GouraudSpanFn kSpan[2][2] = {{gouraud_span<false, false>, gouraud_span<false, true>},
                                                      {gouraud_span<true, false>, gouraud_span<true, true>}};
        const GouraudSpanFn span = kSpan[dither][special];
        const int S = std::max(1, t.scale);
        walk_triangle(c, x, y, [&](const TriRow& r) {
            int xs, xe;
            if (!r.columns(c, xs, xe)) return;
            uint64_t g[3];
            // Recomputed for each row at its own first column, because the left edge moves from
            // row to row and the clip may cut it.
            for (int k = 0; k < 3; ++k) g[k] = fx[k].at(xs, r.y);
            if (span(t.pixels + (size_t)r.y * t.width, xs, xe, g, D, kDither[(r.y / S) & 3], S))
                mark_row(t, r.y);
        });
        return;
    }
    walk_triangle(c, x, y, [&](const TriRow& r) {
        int xs, xe;
        if (!r.columns(c, xs, xe)) return;
        u16* p = t.pixels + (size_t)r.y * t.width;
        PlaneStep st[3];
        for (int k = 0; k < 3; ++k) st[k].start(pc[k], area, xs, r.y);
        int wrote = 0;
        for (int xx = xs; xx < xe; ++xx) {
            const int d = dither ? dither_at(t, xx, r.y) : 0;
            // The 64-bit quotient is clamped before it is narrowed to int, and the dither offset
            // is added to the clamped 8-bit value. These are the steps that make_span_tables
            // builds into shade, so both routes agree.
            const int ch0 = std::clamp((int)std::clamp<int64_t>(st[0].q, 0, 255) + d, 0, 255) >> 3;
            const int ch1 = std::clamp((int)std::clamp<int64_t>(st[1].q, 0, 255) + d, 0, 255) >> 3;
            const int ch2 = std::clamp((int)std::clamp<int64_t>(st[2].q, 0, 255) + d, 0, 255) >> 3;
            wrote |= put_plain(p + xx, (u16)(ch0 | (ch1 << 5) | (ch2 << 10)));
            for (auto& sk : st) sk.next();
        }
        if (wrote) mark_row(t, r.y);
    });
}

static void gouraud_entry(const RasterTarget& t, const int xs[3], const int ys[3], const u32 cv[3],
                          bool dither) {
    int o[3];
    order3(ys, o);
    const int sx[3] = {xs[o[0]], xs[o[1]], xs[o[2]]}, sy[3] = {ys[o[0]], ys[o[1]], ys[o[2]]};
    int col[3][3];
    for (int i = 0; i < 3; ++i) {
        // Colours go through the same index order as the positions; otherwise sorting by y would
        // attach them to the wrong corners.
        const u32 cc = cv[o[i]];
        col[i][0] = (int)(cc & 0xFF);
        col[i][1] = (int)((cc >> 8) & 0xFF);
        col[i][2] = (int)((cc >> 16) & 0xFF);
    }
    raster_gouraud_sorted(t, sx, sy, col, dither);
}

void raster_gouraud_triangle(RasterTarget* t, int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2,
                             int y2, u32 c2) {
    if (!t || !t->pixels) return;
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const u32 cv[3] = {c0, c1, c2};
    gouraud_entry(*t, xs, ys, cv, s_dither != 0);
}

// Textured triangles. Vertex attributes travel as floats.
struct TexVert {
    int x, y;
    // A float holds integers up to 2^24 exactly, so the affine path can cast the coordinates and
    // colours back to int without loss. q is used by the perspective branch alone.
    float u, v, q;
    float c[3];  // modulation colour, 8-bit channels
};

enum TexMode { TEX_FLAT = 0, TEX_SHADED = 1 };

// A textured pixel's colour: the texel without its STP bit when raw, else
// modulated by the 8-bit colour (dithered when asked).
static inline u16 textured_colour(const RasterTarget& t, u16 T, bool raw, int mr, int mg, int mb, bool dither, int x,
                                  int y) {
    if (raw) return (u16)(T & 0x7FFF);
    return dither ? modulate8_dither(T, mr, mg, mb, dither_at(t, x, y)) : modulate8(T, mr, mg, mb);
}

// Per-triangle constants of the fixed-point textured spans.
struct TexSpan {
    const u16* vram;
    const u16* clut;  // the CLUT's row
    int clut_x, px, py;
    int and_u, or_u, and_v, or_v;  // texture window
    int umin, umax, vmin, vmax;    // coordinate limits (the whole page without)
    int mr, mg, mb;                // flat modulation colour plus 256 (table rows)
    bool lanes;                    // the limits lie in 0..255 (the four-pixel form's 16-bit lanes)
    uint64_t D[5];  // steps of u, v and the shaded colour
};

// These values are indices into the second dimension of tex_span_for's table and are spelled as 0,
// 1, 2 in its macros, so the numbers and their order must be changed together there.
enum TexColour { TC_MODULATE = 0, TC_RAW = 1, TC_DITHER = 2 };

// One textured span in fixed point from the planes' starts g0 (u, v, then
// r, g, b when shaded): the per-pixel work of the exact path with the
// texture depth, colour rule and blending/mask test fixed.
// Whether columns a0..a1 (0..1023) meet the n columns from b, which wrap
// round the VRAM width.
static bool columns_meet(int a0, int a1, int b, int n) {
    // A range that runs past column 1023 is tested a second time, shifted left by 1024. With b =
    // 960 and n = 128 the shifted range is -64..63, which finds the part that wrapped to columns
    // 0..63.
    for (int start : {b, b - 1024})
        if (start <= a1 && start + n - 1 >= a0) return true;
    return false;
}

// Whether a triangle over the VRAM could store to a pixel its texture page
// or CLUT is read from.
static bool draws_over_texture(const Clip& c, const int x[3], const int y[3], const TexCtx& tc) {
    const int x0 = std::max(std::min({x[0], x[1], x[2]}) - 1, c.x1);
    const int x1 = std::min(std::max({x[0], x[1], x[2]}) + 1, c.x2);
    const int y0 = std::max(y[0], c.y1), y1 = std::min(y[2] - 1, c.y2);
    if (x0 > x1 || y0 > y1) return false;
    // A page is 256 texels wide, which takes 64 VRAM columns at 4 bits, 128 at 8 bits and 256 at
    // 15 bits. The test uses the triangle's bounding box, so it may report an overlap that does
    // not occur; that costs speed but not correctness.
    const int page_cols = tc.depth == 0 ? 64 : tc.depth == 1 ? 128 : 256;
    if (tc.py <= y1 && tc.py + 255 >= y0 && columns_meet(x0, x1, tc.px, page_cols)) return true;
    const int clut_row = tc.clut_base / 1024;
    return tc.depth < 2 && clut_row >= y0 && clut_row <= y1 &&
           columns_meet(x0, x1, tc.clut_x & 0x3FF, tc.depth == 0 ? 16 : 256);
}

// Four pixels of one plane, pixels 0-1 in G[0] and 2-3 in G[1], as 32-bit
// lanes: the integer part (G's bits from `bits` up).
template <int Bits>
static inline __m128i plane_lanes(const __m128i G[2]) {
    // The shift leaves each counter's integer part in the low half of its 64-bit lane. The
    // shuffles gather those halves and the unpack joins them, so the lanes come out in pixel order
    // 0, 1, 2, 3.
    const __m128i lo = _mm_shuffle_epi32(_mm_srli_epi64(G[0], Bits), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128i hi = _mm_shuffle_epi32(_mm_srli_epi64(G[1], Bits), _MM_SHUFFLE(2, 0, 2, 0));
    return _mm_unpacklo_epi64(lo, hi);
}

// tex_span's plain rules (modulated or raw, no blending or mask test) four
// pixels at a time over xs..xe - 1 (a multiple of four pixels), the same
// arithmetic in lanes: 16-bit products, minima and maxima act on whole
// 32-bit lanes whose upper halves are zero or all ones alike.
template <int Depth, bool Shaded, int Col, bool Window>
static int tex_span_x4(const TexSpan& s, u16* p, int xs, int xe, const uint64_t* g0) {
    constexpr int NP = Shaded ? 5 : 2;
    __m128i G[NP][2], D4[NP];
    for (int k = 0; k < NP; ++k) {
        const uint64_t d = s.D[k];
        // The intrinsic takes the high lane first, so pixel 0 sits in the low lane. The four
        // counters start at 0, 1, 2 and 3 steps from the span's start, and D4 then moves them by
        // four steps at a time.
        G[k][0] = _mm_set_epi64x((long long)(g0[k] + d), (long long)g0[k]);
        G[k][1] = _mm_set_epi64x((long long)(g0[k] + 3 * d), (long long)(g0[k] + 2 * d));
        D4[k] = _mm_set1_epi64x((long long)(4 * d));
    }
    const __m128i umin = _mm_set1_epi32(s.umin), umax = _mm_set1_epi32(s.umax);
    const __m128i vmin = _mm_set1_epi32(s.vmin), vmax = _mm_set1_epi32(s.vmax);
    const __m128i and_u = _mm_set1_epi32(s.and_u & 0xFF), or_u = _mm_set1_epi32(s.or_u);
    const __m128i and_v = _mm_set1_epi32(s.and_v & 0xFF), or_v = _mm_set1_epi32(s.or_v);
    const __m128i py = _mm_set1_epi32(s.py), px = _mm_set1_epi32(s.px);
    const __m128i m1ff = _mm_set1_epi32(0x1FF), m3ff = _mm_set1_epi32(0x3FF);
    const __m128i c31 = _mm_set1_epi32(31), zero = _mm_setzero_si128(), c255 = _mm_set1_epi32(255);
    const __m128i bias = _mm_set1_epi32(-kColourLo);
    // The span carries the flat colour as a table row, that is plus 256. The lanes multiply
    // instead of looking up, so the bias is taken off again.
    const __m128i fm_r = _mm_set1_epi32(s.mr + kColourLo), fm_g = _mm_set1_epi32(s.mg + kColourLo),
                  fm_b = _mm_set1_epi32(s.mb + kColourLo);
    const __m128i set = _mm_set1_epi32(g_mask_set_bit ? 0x8000 : 0);
    const u16* vram = s.vram;
    const u16* clut = s.clut;
    const int clut_x = s.clut_x;
    alignas(16) int32_t addr[4], shift[4];
    int wrote = 0;
    for (int x = xs; x < xe; x += 4) {
        __m128i u = plane_lanes<kCoordBits>(G[0]), v = plane_lanes<kCoordBits>(G[1]);
        __m128i mr = fm_r, mg = fm_g, mb = fm_b;
        if (Shaded) {
            auto colour = [&](const __m128i* Gc) {
                // Removes the bias of 256 and clamps to 0..255. A colour below zero fills the lane
                // with its sign, so both 16-bit halves are negative and the maximum with zero
                // clears the whole lane.
                const __m128i c = _mm_sub_epi32(plane_lanes<kColourBits>(Gc), bias);
                return _mm_min_epi16(_mm_max_epi16(c, zero), c255);
            };
            mr = colour(G[2]);
            mg = colour(G[3]);
            mb = colour(G[4]);
        }
        for (int k = 0; k < NP; ++k) {
            // The counters advance here, before the texels are fetched, because u, v and the
            // colours of these four pixels have already been taken out of them.
            G[k][0] = _mm_add_epi64(G[k][0], D4[k]);
            G[k][1] = _mm_add_epi64(G[k][1], D4[k]);
        }
        if (Window) {
            u = _mm_or_si128(_mm_and_si128(u, and_u), or_u);
            v = _mm_or_si128(_mm_and_si128(v, and_v), or_v);
        } else {
            // Correct only with limits inside 0..255, as the 16-bit comparison would treat the
            // halves of other values separately; TexSpan::lanes guards this form for that reason.
            u = _mm_min_epi16(_mm_max_epi16(u, umin), umax);
            v = _mm_min_epi16(_mm_max_epi16(v, vmin), vmax);
        }
        const __m128i row = _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(v, py), m1ff), 10);
        __m128i col = u;
        if (Depth == 0) {
            col = _mm_srli_epi32(u, 2);
            _mm_store_si128((__m128i*)shift, _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(3)), 2));
        } else if (Depth == 1) {
            col = _mm_srli_epi32(u, 1);
            _mm_store_si128((__m128i*)shift, _mm_slli_epi32(_mm_and_si128(u, _mm_set1_epi32(1)), 3));
        }
        _mm_store_si128((__m128i*)addr, _mm_add_epi32(row, _mm_and_si128(_mm_add_epi32(col, px), m3ff)));
        // Independent loads first, so that their latencies overlap.
        int t0 = vram[addr[0]], t1 = vram[addr[1]], t2 = vram[addr[2]], t3 = vram[addr[3]];
        // The indices were loaded as whole words; the shift and mask cut out each pixel's own
        // index and the CLUT column wraps at 1024. For 15-bit pages the words are the texels
        // already and shift is not read.
        if (Depth < 2) {
            const int m = Depth == 0 ? 0xF : 0xFF;
            t0 = clut[(clut_x + ((t0 >> shift[0]) & m)) & 0x3FF];
            t1 = clut[(clut_x + ((t1 >> shift[1]) & m)) & 0x3FF];
            t2 = clut[(clut_x + ((t2 >> shift[2]) & m)) & 0x3FF];
            t3 = clut[(clut_x + ((t3 >> shift[3]) & m)) & 0x3FF];
        }
        const __m128i T = _mm_setr_epi32(t0, t1, t2, t3);
        __m128i C;
        if (Col == TC_RAW) {
            C = _mm_and_si128(T, _mm_set1_epi32(0x7FFF));
        } else {
            const __m128i tr = _mm_and_si128(T, c31);
            const __m128i tg = _mm_and_si128(_mm_srli_epi32(T, 5), c31);
            const __m128i tb = _mm_and_si128(_mm_srli_epi32(T, 10), c31);
            // The largest product is 31 * 255 = 7905, which fits in 16 bits, so the low half
            // returned by the 16-bit multiply is the full result.
            const __m128i r = _mm_min_epi16(_mm_srli_epi32(_mm_mullo_epi16(tr, mr), 7), c31);
            const __m128i g = _mm_min_epi16(_mm_srli_epi32(_mm_mullo_epi16(tg, mg), 7), c31);
            const __m128i b = _mm_min_epi16(_mm_srli_epi32(_mm_mullo_epi16(tb, mb), 7), c31);
            C = _mm_or_si128(r, _mm_or_si128(_mm_slli_epi32(g, 5), _mm_slli_epi32(b, 10)));
        }
        // Transparent texels keep the target.
        u16* q = p + x;
        const __m128i keep = _mm_cmpeq_epi32(T, zero);
        // Loads exactly four target pixels, 8 bytes, and the store below writes the same 8, so
        // nothing beyond the span is read or written. A transparent pixel is written back with the
        // value just loaded.
        const __m128i dst = _mm_unpacklo_epi16(_mm_loadl_epi64((const __m128i*)q), zero);
        const __m128i outc = _mm_or_si128(_mm_or_si128(C, _mm_and_si128(T, _mm_set1_epi32(0x8000))), set);
        __m128i out = _mm_or_si128(_mm_and_si128(keep, dst), _mm_andnot_si128(keep, outc));
        out = _mm_srai_epi32(_mm_slli_epi32(out, 16), 16);  // sign-extended, so that the pack keeps bit 15
        // The pack saturates to signed 16 bits: without the sign extension a pixel of 0x8001 would
        // be taken as 32769 and stored as 0x7FFF.
        _mm_storel_epi64((__m128i*)q, _mm_packs_epi32(out, out));
        // The mask has all 16 bits set when the four texels are transparent; anything less means
        // that a pixel was drawn and the row must be marked.
        wrote |= _mm_movemask_epi8(keep) != 0xFFFF;
    }
    return wrote;
}

template <int Depth, bool Shaded, int Col, bool Special, bool Window>
static int tex_span(const TexSpan& s, u16* p, int xs, int xe, const uint64_t* g0, const int8_t* drow, int S) {
    constexpr int NP = Shaded ? 5 : 2;
    uint64_t g[NP];
    for (int k = 0; k < NP; ++k) g[k] = g0[k];
    const u16 set = g_mask_set_bit ? 0x8000 : 0;
    int wrote = 0;
    // Blending, the mask test and dithering stay with the pixel loop below, because the four-pixel
    // form has no code for them. The condition is decided at compile time, so those variants carry
    // no trace of the call.
    if constexpr (!Special && Col != TC_DITHER) {
        // The largest multiple of four that fits: a span of 11 pixels sends 8 through the lanes
        // and leaves 3 to the loop. The counters are then moved on by n4 steps so that the loop
        // resumes exactly where the lanes stopped.
        const int n4 = (xe - xs) & ~3;
        if (s.lanes && n4 > 0) {
            wrote = tex_span_x4<Depth, Shaded, Col, Window>(s, p, xs, xs + n4, g0);
            for (int k = 0; k < NP; ++k) g[k] += (uint64_t)n4 * s.D[k];
            xs += n4;
        }
    }
    for (int xx = xs; xx < xe; ++xx) {
        // The shift leaves the top byte of the counter, so a coordinate wraps at 256 without a
        // mask of its own.
        int tu = (int)(g[0] >> kCoordBits), tv = (int)(g[1] >> kCoordBits);
        // Colours as table rows: value + 256.
        int mr = s.mr, mg = s.mg, mb = s.mb;
        if (Shaded) {
            mr = (int)(g[2] >> kColourBits);
            mg = (int)(g[3] >> kColourBits);
            mb = (int)(g[4] >> kColourBits);
        }
        for (int k = 0; k < NP; ++k) g[k] += s.D[k];
        // A texture window and the coordinate limits never apply together.
        if (Window) {
            tu = (tu & s.and_u) | s.or_u;
            tv = (tv & s.and_v) | s.or_v;
        } else {
            tu = std::clamp(tu, s.umin, s.umax);
            tv = std::clamp(tv, s.vmin, s.vmax);
        }
        const u16 T = texel_of_row<Depth>(s.vram + (((tv + s.py) & 0x1FF) << 10), s.px, s.clut, s.clut_x, tu);
        // Only the word 0 is transparent. Black with the STP bit, 0x8000, is not zero and is
        // drawn. The counters have been stepped by now, so leaving early does not put the next
        // pixel out of place.
        if (T == 0) continue;
        u16 C;
        if (Col == TC_RAW) {
            C = (u16)(T & 0x7FFF);
        } else if (Col == TC_MODULATE) {
            C = (u16)(s_span.mod[mr][T & 31] | (s_span.mod[mg][(T >> 5) & 31] << 5) |
                      (s_span.mod[mb][(T >> 10) & 31] << 10));
        } else {
            C = modulate8_dither(T, s_span.clamp8[mr], s_span.clamp8[mg], s_span.clamp8[mb],
                                 dither_col(drow, S, xx));
        }
        wrote |= store_texel<Special>(p + xx, T, C, set);
    }
    return wrote;
}

using TexSpanFn = int (*)(const TexSpan&, u16*, int, int, const uint64_t*, const int8_t*, int);

template <bool Shaded>
static TexSpanFn tex_span_for(int depth, int col, bool special, bool window) {
// The nesting of the braces has to follow the index order depth, colour rule, special, window used
// in the return statement. A swap between the last two would still compile, as both are flags.
#define KV_TEX_SPANS_W(D, C, SP) {tex_span<D, Shaded, C, SP, false>, tex_span<D, Shaded, C, SP, true>}
#define KV_TEX_SPANS_C(D, C) {KV_TEX_SPANS_W(D, C, false), KV_TEX_SPANS_W(D, C, true)}
#define KV_TEX_SPANS(D) {KV_TEX_SPANS_C(D, 0), KV_TEX_SPANS_C(D, 1), KV_TEX_SPANS_C(D, 2)}
    static constexpr TexSpanFn kSpan[3][3][2][2] = {KV_TEX_SPANS(0), KV_TEX_SPANS(1), KV_TEX_SPANS(2)};
#undef KV_TEX_SPANS
#undef KV_TEX_SPANS_C
#undef KV_TEX_SPANS_W
    // Depth 3 shares the 15-bit functions of depth 2, in line with tex_fetch's default case.
    return kSpan[std::min(depth, 2)][col][special ? 1 : 0][window ? 1 : 0];
}

// Takes one of two routes. Perspective or filtering needs the float interpolation at the end;
// everything else runs on integer planes, in fixed point if fix_setup agrees and with exact steps
// if not. The vertices must be sorted by y, which tex_entry sees to.
template <bool Shaded>
static void raster_tex_sorted(const RasterTarget& t, const TexVert vs[3], const TexCtx& tc, bool raw,
                              bool persp, bool dither) {
    const Clip c = clip_of(t);
    const int x[3] = {vs[0].x, vs[1].x, vs[2].x}, y[3] = {vs[0].y, vs[1].y, vs[2].y};
    const int yT = y[0], yM = y[1], yB = y[2];
    const bool filter = g_texture_filter != 0;
    const float foff = filter_offset(t.scale);
    const int maxc = 255;
    const int fmr = g_mod_r, fmg = g_mod_g, fmb = g_mod_b;
    // Attributes per edge: u, v, q, uq, vq, r, g, b.
    constexpr int NA = 8;
    float A[3][NA];
    for (int i = 0; i < 3; ++i) {
        A[i][0] = vs[i].u;
        A[i][1] = vs[i].v;
        A[i][2] = vs[i].q;
        // Under perspective u and v do not change linearly across the screen, but u * q, v * q and
        // q do. The products are prepared here, interpolated like the rest and divided by q at
        // each pixel.
        A[i][3] = vs[i].u * vs[i].q;
        A[i][4] = vs[i].v * vs[i].q;
        A[i][5] = vs[i].c[0];
        A[i][6] = vs[i].c[1];
        A[i][7] = vs[i].c[2];
    }
    if (!persp && !filter) {
        // Affine: texture coordinates and colours from their planes, exactly,
        // sampled 1/256 pixel right of and 2/256 below each pixel's integer
        // position (where the hardware renderers sample), rounded down.
        constexpr int NP = Shaded ? 5 : 2;
        static constexpr int kAttr[5] = {0, 1, 5, 6, 7};
        PlaneChannel pl[NP];
        int64_t area = 0;
        for (int k = 0; k < NP; ++k) {
            const int v3[3] = {(int)A[0][kAttr[k]], (int)A[1][kAttr[k]], (int)A[2][kAttr[k]]};
            if (!plane_of(x, y, v3, &pl[k], &area)) return;
            // Moves the sampling point into the constant: 256 times the plane at (x + 1/256, y +
            // 2/256) is 256 * (a*x + b*y + c) + a + 2*b. With a = 160, b = c = 0 and area 16,
            // column 1 gives 41120 / 4096 and so 10.
            pl[k].c = pl[k].c * 256 + pl[k].a + 2 * pl[k].b;
            pl[k].a *= 256;
            pl[k].b *= 256;
        }
        // Scaled after the loop, not inside it, because plane_of writes the unscaled area again
        // for each channel. Numerators and area must carry the same factor before prepare divides
        // them.
        area *= 256;
        for (auto& p : pl) PlaneStep::prepare(&p, area);
        // Without a texture window, coordinates stay within the texels the
        // triangle spans, as on the hardware renderers: a pixel the fill rule
        // covers just outside the exact edge samples the edge's texel.
        const int us[3] = {(int)A[0][0], (int)A[1][0], (int)A[2][0]}, vs3[3] = {(int)A[0][1], (int)A[1][1], (int)A[2][1]};
        const UvLimits lim = uv_limits_triangle(x, y, us, vs3, 0);
        const bool limit = g_tw_mask_x == 0 && g_tw_mask_y == 0;
        TexSpan ts;
        PlaneFix fx[NP];
        if (fix_setup(c, x, y, pl, NP, 2, area, fx)) {
            for (int k = 0; k < NP; ++k) ts.D[k] = fx[k].ga;
            ts.vram = tc.vram;
            ts.clut = tc.vram + tc.clut_base;
            ts.clut_x = tc.clut_x;
            ts.px = tc.px;
            ts.py = tc.py;
            ts.and_u = tc.and_u;
            ts.or_u = tc.or_u;
            ts.and_v = tc.and_v;
            ts.or_v = tc.or_v;
            // With a window active the limits open to the whole page and the span variant chosen
            // below applies the window instead. The maximum keeps the upper limit from falling
            // below the lower one, which std::clamp requires.
            ts.umin = limit ? lim.u_min : 0;
            ts.umax = limit ? std::max(lim.u_min, lim.u_max) : 255;
            ts.vmin = limit ? lim.v_min : 0;
            ts.vmax = limit ? std::max(lim.v_min, lim.v_max) : 255;
            // Four pixels read their texels before any of them is stored, so
            // a triangle that could draw over its own texels or CLUT takes
            // the pixel-by-pixel form.
            ts.lanes = ts.umin >= 0 && ts.umin <= ts.umax && ts.umax <= 255 && ts.vmin >= 0 && ts.vmin <= ts.vmax &&
                       ts.vmax <= 255 && !(t.pixels == g_vram && draws_over_texture(c, x, y, tc));
            ts.mr = fmr - kColourLo;  // table rows
            ts.mg = fmg - kColourLo;
            ts.mb = fmb - kColourLo;
            // Raw texels take precedence over dithering, since dithering belongs to the modulation
            // step that raw drawing leaves out.
            const int col = raw ? TC_RAW : dither ? TC_DITHER : TC_MODULATE;
            const TexSpanFn span =
                tex_span_for<Shaded>(tc.depth, col, g_semi_trans_enabled || g_mask_check_bit, !limit);
            const int S = std::max(1, t.scale);
            walk_triangle(c, x, y, [&](const TriRow& r) {
                int xs, xe;
                if (!r.columns(c, xs, xe)) return;
                uint64_t g[NP];
                for (int k = 0; k < NP; ++k) g[k] = fx[k].at(xs, r.y);
                if (span(ts, t.pixels + (size_t)r.y * t.width, xs, xe, g, kDither[(r.y / S) & 3], S))
                    mark_row(t, r.y);
            });
            return;
        }
        // The exact route, taken when the fixed-point form was refused or switched off. It must
        // give the same pixels as the spans above, so a change to the sampling, limit or colour
        // rule on one side is needed on the other.
        walk_triangle(c, x, y, [&](const TriRow& r) {
            int xs, xe;
            if (!r.columns(c, xs, xe)) return;
            u16* p = t.pixels + (size_t)r.y * t.width;
            PlaneStep st[NP];
            for (int k = 0; k < NP; ++k) st[k].start(pl[k], area, xs, r.y);
            int wrote = 0;
            for (int xx = xs; xx < xe; ++xx) {
                int tu = (int)(st[0].q & 0xFF), tv = (int)(st[1].q & 0xFF);
                if (limit) {
                    tu = std::clamp(tu, lim.u_min, std::max(lim.u_min, lim.u_max));
                    tv = std::clamp(tv, lim.v_min, std::max(lim.v_min, lim.v_max));
                }
                const u16 T = tex_fetch(tc, tu, tv);
                if (T != 0) {
                    int mr = fmr, mg = fmg, mb = fmb;
                    if (Shaded) {
                        mr = (int)std::clamp<int64_t>(st[NP - 3].q, 0, maxc);
                        mg = (int)std::clamp<int64_t>(st[NP - 2].q, 0, maxc);
                        mb = (int)std::clamp<int64_t>(st[NP - 1].q, 0, maxc);
                    }
                    wrote |= put_tex(p + xx, T, textured_colour(t, T, raw, mr, mg, mb, dither, xx, r.y));
                }
                // Outside the test for a transparent texel on purpose: the planes have to advance
                // for a skipped pixel too, or the rest of the row would sample the wrong texels.
                for (auto& sk : st) sk.next();
            }
            if (wrote) mark_row(t, r.y);
        });
        return;
    }
    const int na = Shaded ? 8 : 5;
    walk_triangle(c, x, y, [&](const TriRow& r) {
        // The unclipped ends of the row are kept for the interpolation, so that cutting a triangle
        // at the clip edge does not slide its texture. Only the loop bounds are clipped.
        const int left = std::min(r.x_long, r.x_short), right = std::max(r.x_long, r.x_short);
        const int xs = std::max(left, c.x1), xe = std::min(right, c.x2 + 1);
        if (xs >= xe) return;
        float el[NA] = {}, es[NA] = {};
        // The divisors cannot be zero: walk_triangle returns early when yT equals yB, rows marked
        // upper exist only when yM lies below yT, and the other rows lie above yB and at or below
        // yM.
        const float F = (float)(r.y - yT) / (float)(yB - yT);
        for (int k = 0; k < na; ++k) el[k] = A[0][k] + (A[2][k] - A[0][k]) * F;
        if (r.upper) {
            const float G = (float)(r.y - yT) / (float)(yM - yT);
            for (int k = 0; k < na; ++k) es[k] = A[0][k] + (A[1][k] - A[0][k]) * G;
        } else {
            const float G = (float)(r.y - yM) / (float)(yB - yM);
            for (int k = 0; k < na; ++k) es[k] = A[1][k] + (A[2][k] - A[1][k]) * G;
        }
        // The long edge can be on either side of the triangle, so the two attribute sets are
        // assigned to left and right by comparing the columns on this row.
        const float* a = r.x_long <= r.x_short ? el : es;
        const float* b = r.x_long <= r.x_short ? es : el;
        float d[NA] = {};
        for (int k = 0; k < na; ++k) d[k] = b[k] - a[k];
        const float W = (float)std::max(1, right - left);
        u16* p = t.pixels + (size_t)r.y * t.width;
        int wrote = 0;
        for (int xx = xs; xx < xe; ++xx) {
            const float tt = (float)(xx - left) / W;
            float u = a[0] + d[0] * tt, v = a[1] + d[1] * tt;
            if (persp) {
                const float Q = a[2] + d[2] * tt;
                // A weight near zero would blow up the quotient, so the pixel keeps the affine
                // coordinates computed above. With u = 0, q = 1 on the left and u = 100, q = 0.5
                // on the right, the middle gives 25 / 0.75 = 33.3 where affine gives 50.
                if (Q > 1e-12f) {
                    u = (a[3] + d[3] * tt) / Q;
                    v = (a[4] + d[4] * tt) / Q;
                }
            }
            u16 T;
            if (filter)
                T = tex_bilinear(tc, u + foff, v + foff);
            else
                T = tex_fetch(tc, ftoi(u) & 0xFF, ftoi(v) & 0xFF);
            if (T == 0) continue;
            int mr = fmr, mg = fmg, mb = fmb;
            if (Shaded) {
                mr = std::clamp(ftoi(a[5] + d[5] * tt), 0, maxc);
                mg = std::clamp(ftoi(a[6] + d[6] * tt), 0, maxc);
                mb = std::clamp(ftoi(a[7] + d[7] * tt), 0, maxc);
            }
            wrote |= put_tex(p + xx, T, textured_colour(t, T, raw, mr, mg, mb, dither, xx, r.y));
        }
        if (wrote) mark_row(t, r.y);
    });
}

static void tex_entry(const RasterTarget& t, const TexVert in[3], u16 clut_x, u16 clut_y, u16 texpage,
                      bool shaded, bool raw, bool persp, bool dither) {
    // The target may be another surface, but texels and CLUT come from VRAM, so nothing can be
    // drawn without it.
    if (!g_vram) return;
    const int ys[3] = {in[0].y, in[1].y, in[2].y};
    int o[3];
    order3(ys, o);
    // Whole vertices are moved, so coordinates, weights and colours stay with their positions.
    const TexVert vs[3] = {in[o[0]], in[o[1]], in[o[2]]};
    TexCtx tc;
    tex_setup(&tc, texpage, clut_x, clut_y);
    // Equal weights map exactly as affine texturing does.
    if (persp && in[0].q == in[1].q && in[1].q == in[2].q) persp = false;
    if (shaded)
        raster_tex_sorted<true>(t, vs, tc, raw, persp, dither);
    else
        raster_tex_sorted<false>(t, vs, tc, raw, persp, dither);
}

void raster_textured_triangle(RasterTarget* t, int x0, int y0, int u0, int v0, int x1, int y1, int u1,
                              int v1, int x2, int y2, int u2, int v2, u16 clut_x, u16 clut_y,
                              u16 texpage, int perspective, float q0, float q1, float q2) {
    if (!t || !t->pixels) return;
    // The vertex colours are left at zero because the unshaded instantiation takes its modulation
    // from g_mod_r, g_mod_g and g_mod_b.
    const TexVert vs[3] = {{x0, y0, (float)u0, (float)v0, q0, {0, 0, 0}},
                           {x1, y1, (float)u1, (float)v1, q1, {0, 0, 0}},
                           {x2, y2, (float)u2, (float)v2, q2, {0, 0, 0}}};
    const bool dither = s_dither && !g_raw_texture;
    tex_entry(*t, vs, clut_x, clut_y, texpage, false, g_raw_texture != 0, perspective != 0, dither);
}

void raster_shaded_textured_triangle(RasterTarget* t, int x0, int y0, int u0, int v0, int r0, int g0,
                                     int b0, int x1, int y1, int u1, int v1, int r1, int g1, int b1,
                                     int x2, int y2, int u2, int v2, int r2, int g2, int b2, u16 clut_x,
                                     u16 clut_y, u16 texpage, int raw, int perspective, float q0,
                                     float q1, float q2) {
    if (!t || !t->pixels) return;
    const TexVert vs[3] = {{x0, y0, (float)u0, (float)v0, q0, {(float)r0, (float)g0, (float)b0}},
                           {x1, y1, (float)u1, (float)v1, q1, {(float)r1, (float)g1, (float)b1}},
                           {x2, y2, (float)u2, (float)v2, q2, {(float)r2, (float)g2, (float)b2}}};
    tex_entry(*t, vs, clut_x, clut_y, texpage, true, raw != 0, perspective != 0, false);
}

// Positions of the three vertices in each target, then the per-target draw.
template <class DrawFn>
static void triangle_targets(const int xs[3], const int ys[3], DrawFn&& draw) {
    RasterTarget t;
    // VRAM comes first and gets the integer positions even when precise ones are pending. What
    // later reads VRAM back therefore does not depend on the scale or on the sub-pixel data.
    if (vram_target(&t)) draw(t, xs, ys);
    if (hires_target(&t)) {
        const int S = g_scale;
        int sx[3], sy[3];
        for (int i = 0; i < 3; ++i) {
            if (g_precise_valid) {
                sx[i] = precise_round(S, g_precise_x16[i]);
                sy[i] = precise_round(S, g_precise_y16[i]);
            } else {
                // The limit is checked before the multiplication, so that the scaled position fits
                // in an int. Returning drops the wide target as well, whose integer branch applies
                // the same check.
                if (!coord_ok(xs[i]) || !coord_ok(ys[i])) return;
                sx[i] = xs[i] * S;
                sy[i] = ys[i] * S;
            }
        }
        draw(t, sx, sy);
    }
    int delta = 0;
    if (sw_wide_draw_target(&t, &delta)) {
        const int S = std::max(1, t.scale);
        int sx[3], sy[3];
        if (!coord_ok(delta)) return;
        // Sub-pixel vertices are placed as they are; integer ones of a
        // backdrop primitive are stretched about the display's centre.
        WideStretch st;
        // Precise positions rule out the stretch. Otherwise the mapping is fetched once, so the
        // three vertices of the triangle go through the same one.
        const bool stretch = !g_precise_valid && sw_wide_backdrop_stretch(&st);
        for (int i = 0; i < 3; ++i) {
            if (g_precise_valid) {
                sx[i] = S * delta + precise_round(S, g_precise_x16[i]);
                sy[i] = precise_round(S, g_precise_y16[i]);
            } else {
                if (!coord_ok(xs[i]) || !coord_ok(ys[i])) return;
                int64_t x = xs[i];
                if (stretch && !sw_wide_stretch_x(st, xs[i], &x)) return;
                // The shift is made in VRAM columns, before scaling: at delta = 53 and S = 2,
                // column 10 lands on surface column 126.
                sx[i] = (int)((x + delta) * S);
                sy[i] = ys[i] * S;
            }
        }
        draw(t, sx, sy);
    }
}

// Precise positions and weights apply to a single triangle. Each sw_draw_ triangle function ends
// here, also when it skipped a degenerate one, so leftover data cannot distort the next triangle.
static inline void end_triangle() {
    g_precise_valid = 0;
    g_perspective_valid = 0;
}

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    triangle_targets(xs, ys, [&](RasterTarget& t, const int* px, const int* py) {
        raster_flat_triangle(&t, px[0], py[0], px[1], py[1], px[2], py[2], colour);
    });
    end_triangle();
}

void sw_draw_gouraud_triangle(int x0, int y0, u32 c0, int x1, int y1, u32 c1, int x2, int y2, u32 c2) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    triangle_targets(xs, ys, [&](RasterTarget& t, const int* px, const int* py) {
        raster_gouraud_triangle(&t, px[0], py[0], c0, px[1], py[1], c1, px[2], py[2], c2);
    });
    end_triangle();
}

static bool degenerate(const int xs[3], const int ys[3]) {
    // Compares two cross products in 64 bits instead of dividing slopes. (0, 0), (2, 2), (4, 4)
    // gives 8 on both sides and is skipped. The integer positions decide, even when precise ones
    // are pending.
    return ((int64_t)ys[2] - ys[0]) * ((int64_t)xs[1] - xs[0]) ==
           ((int64_t)xs[2] - xs[0]) * ((int64_t)ys[1] - ys[0]);
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                               int y2, int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    if (!degenerate(xs, ys)) {
        if (g_texture_filter) {
            const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
            sw_tri_uv_limits(xs, ys, us, vs);
        }
        const int persp = g_perspective_valid;
        const float* q = g_perspective_q;
        triangle_targets(xs, ys, [&](RasterTarget& t, const int* px, const int* py) {
            raster_textured_triangle(&t, px[0], py[0], u0, v0, px[1], py[1], u1, v1, px[2], py[2], u2,
                                     v2, clut_x, clut_y, texpage, persp, q[0], q[1], q[2]);
        });
    }
    end_triangle();
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1,
                                      int v1, u32 c1, int x2, int y2, int u2, int v2, u32 c2,
                                      u16 clut_x, u16 clut_y, u16 texpage, int raw) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    if (!degenerate(xs, ys)) {
        if (g_texture_filter) {
            const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
            sw_tri_uv_limits(xs, ys, us, vs);
        }
        const bool dither = s_dither && !raw;
        const float* q = g_perspective_q;
        const bool persp = g_perspective_valid != 0;
        // Modulation works on the full 8-bit vertex colours, as the
        // console's does.
        auto chans = [](u32 cc, float out[3]) {
            // Shifts of 0, 8 and 16 take red, green and blue out of 0x00BBGGRR, in the order that
            // TexVert::c and the modulation code expect.
            for (int k = 0; k < 3; ++k) out[k] = (float)((cc >> (8 * k)) & 0xFF);
        };
        TexVert tv[3] = {{0, 0, (float)u0, (float)v0, q[0], {}},
                         {0, 0, (float)u1, (float)v1, q[1], {}},
                         {0, 0, (float)u2, (float)v2, q[2], {}}};
        chans(c0, tv[0].c);
        chans(c1, tv[1].c);
        chans(c2, tv[2].c);
        triangle_targets(xs, ys, [&](RasterTarget& t, const int* px, const int* py) {
            if (!t.pixels) return;
            // A fresh copy for each target, because the positions differ per target while
            // coordinates, weights and colours stay the same. The zeros in tv are placeholders for
            // these positions.
            TexVert v[3] = {tv[0], tv[1], tv[2]};
            for (int i = 0; i < 3; ++i) {
                v[i].x = px[i];
                v[i].y = py[i];
            }
            tex_entry(t, v, clut_x, clut_y, texpage, true, raw != 0, persp, dither);
        });
    }
    end_triangle();
}

// --------------------------------------------------------------- rectangles

// Columns/rows of a rectangle start..start+len-1 limited to lo..hi.
static inline bool span_clip(int64_t start, int64_t len, int lo, int hi, int* a, int* b) {
    // The arithmetic is 64-bit and the end is inclusive: start -5 with length 10 against lo = 0
    // gives 0..4. The outputs are written only on success, so callers must test the result before
    // using them.
    const int64_t s = std::max<int64_t>(start, lo), e = std::min<int64_t>(start + len - 1, hi);
    if (s > e) return false;
    *a = (int)s;
    *b = (int)e;
    return true;
}

void raster_flat_rect(RasterTarget* t, int64_t x, int64_t y, int64_t w, int64_t h, u16 colour) {
    if (!t || !t->pixels || w <= 0 || h <= 0) return;
    const Clip c = clip_of(*t);
    int xa, xb, ya, yb;
    if (!span_clip(x, w, c.x1, c.x2, &xa, &xb) || !span_clip(y, h, c.y1, c.y2, &ya, &yb)) return;
    const bool plain = !g_semi_trans_enabled && !g_mask_check_bit;
    const u16 out = (u16)(colour | (g_mask_set_bit ? 0x8000 : 0));
    for (int yy = ya; yy <= yb; ++yy) {
        u16* p = t->pixels + (size_t)yy * t->width;
        int wrote = 0;
        if (plain) {
            std::fill(p + xa, p + xb + 1, out);
            wrote = 1;
        } else {
            for (int xx = xa; xx <= xb; ++xx) wrote |= put_plain(p + xx, colour);
        }
        if (wrote) mark_row(*t, yy);
    }
}

static inline u16 rect_colour(u16 T) {
    // Rectangles are modulated without dither, whatever s_dither says, and rect_span uses the same
    // undithered table.
    return g_raw_texture ? (u16)(T & 0x7FFF) : modulate8(T, g_mod_r, g_mod_g, g_mod_b);
}

// One row of an unscaled textured rectangle from texel column u (sub of S
// pixels into it) on texel row v: tex_fetch, rect_colour and put_tex with
// the texture depth, colour rule and blending/mask test fixed.
template <int Depth, bool Raw, bool Special>
static int rect_span(const TexCtx& tc, u16* p, int xa, int xb, int u, int sub, int S, int v) {
    // The window is applied to v once, as the whole span lies on one texel row; u needs it again
    // at each texel.
    v = (v & tc.and_v) | tc.or_v;
    const u16* row = tc.vram + (((v + tc.py) & 0x1FF) << 10);
    const u16* clut = tc.vram + tc.clut_base;
    // One table row per channel for the constant modulation colour. Each row gives modulate8's
    // clamped result, so the loop has neither a multiplication nor a minimum.
    const uint8_t* mr = s_span.mod[g_mod_r - kColourLo];
    const uint8_t* mg = s_span.mod[g_mod_g - kColourLo];
    const uint8_t* mb = s_span.mod[g_mod_b - kColourLo];
    const u16 set = g_mask_set_bit ? 0x8000 : 0;
    int wrote = 0;
    for (int xx = xa; xx <= xb; ++xx) {
        const int tu = (u & tc.and_u) | tc.or_u;
        // Counts target pixels inside a texel in place of a division. The column tu was taken
        // before this step, so the change shows from the next pixel on. At S = 2 with u = 255 and
        // sub = 1, the next pixel starts texel 0.
        if (++sub == S) {
            sub = 0;
            u = (u + 1) & 0xFF;
        }
        const u16 T = texel_of_row<Depth>(row, tc.px, clut, tc.clut_x, tu);
        if (T == 0) continue;
        const u16 C = Raw ? (u16)(T & 0x7FFF) : (u16)(mr[T & 31] | (mg[(T >> 5) & 31] << 5) | (mb[(T >> 10) & 31] << 10));
        wrote |= store_texel<Special>(p + xx, T, C, set);
    }
    return wrote;
}

using RectSpanFn = int (*)(const TexCtx&, u16*, int, int, int, int, int, int);

static RectSpanFn rect_span_for(int depth, bool raw, bool special) {
#define KV_RECT_SPANS(D) {{rect_span<D, false, false>, rect_span<D, false, true>}, {rect_span<D, true, false>, rect_span<D, true, true>}}
    static constexpr RectSpanFn kSpan[3][2][2] = {KV_RECT_SPANS(0), KV_RECT_SPANS(1), KV_RECT_SPANS(2)};
#undef KV_RECT_SPANS
    return kSpan[std::min(depth, 2)][raw ? 1 : 0][special ? 1 : 0];
}

void raster_textured_rect(RasterTarget* t, int64_t x, int64_t y, int64_t w, int64_t h, int u0, int v0,
                          u16 clut_x, u16 clut_y, u16 texpage) {
    if (!t || !t->pixels || !g_vram || w <= 0 || h <= 0) return;
    const Clip c = clip_of(*t);
    int xa, xb, ya, yb;
    if (!span_clip(x, w, c.x1, c.x2, &xa, &xb) || !span_clip(y, h, c.y1, c.y2, &ya, &yb)) return;
    TexCtx tc;
    tex_setup(&tc, texpage, clut_x, clut_y);
    const int S = std::max(1, t->scale);
    const bool filter = g_texture_filter != 0;
    const float d = filter_offset(S);
    // Target pixels cut off at the left, from which the span's first texel and its position inside
    // that texel follow. With x = -6, S = 2 and a clip at 0, six pixels are gone and drawing
    // starts at texel u0 + 3 with sub = 0.
    const int64_t k0 = xa - x;
    const RectSpanFn span = rect_span_for(tc.depth, g_raw_texture != 0, g_semi_trans_enabled || g_mask_check_bit);
    for (int yy = ya; yy <= yb; ++yy) {
        const int64_t i = yy - y;
        // S target rows share one texel row. The mask makes the coordinate wrap at 256 inside the
        // page instead of running into the next one.
        const int v = (int)((v0 + i / S) & 0xFF);
        u16* p = t->pixels + (size_t)yy * t->width;
        int wrote = 0;
        if (filter) {
            for (int xx = xa; xx <= xb; ++xx) {
                const int64_t k = xx - x;
                const u16 T = tex_bilinear(tc, (float)u0 + (float)k / (float)S + d,
                                           (float)v0 + (float)i / (float)S + d);
                if (T == 0) continue;
                wrote |= put_tex(p + xx, T, rect_colour(T));
            }
        } else {
            // u = (u0 + k / S) & 0xFF, stepped: the texel advances every S pixels.
            wrote = span(tc, p, xa, xb, (int)((u0 + k0 / S) & 0xFF), (int)(k0 % S), S, v);
        }
        if (wrote) mark_row(*t, yy);
    }
}

void raster_textured_rect_scaled(RasterTarget* t, int64_t x, int64_t y, int64_t w, int64_t h, int u0,
                                 int v0, int u1, int v1, u16 clut_x, u16 clut_y, u16 texpage) {
    if (!t || !t->pixels || !g_vram || w <= 0 || h <= 0) return;
    const Clip c = clip_of(*t);
    int xa, xb, ya, yb;
    if (!span_clip(x, w, c.x1, c.x2, &xa, &xb) || !span_clip(y, h, c.y1, c.y2, &ya, &yb)) return;
    TexCtx tc;
    tex_setup(&tc, texpage, clut_x, clut_y);
    const bool filter = g_texture_filter != 0;
    const float d = filter_offset(t->scale);
    // 64-bit, because the difference is multiplied by a pixel offset before the division by the
    // size. It may be negative, which mirrors the texture. With u0 = 0, u1 = 16 and w = 64, pixel
    // 10 reads texel 160 / 64 = 2.
    const int64_t du = (int64_t)u1 - u0, dv = (int64_t)v1 - v0;
    for (int yy = ya; yy <= yb; ++yy) {
        const int64_t i = yy - y;
        const int v = (int)((v0 + (i * dv) / h) & 0xFF);
        const float vf = (float)dv * (float)i / (float)h + (float)v0 + d;
        u16* p = t->pixels + (size_t)yy * t->width;
        int wrote = 0;
        for (int xx = xa; xx <= xb; ++xx) {
            const int64_t j = xx - x;
            u16 T;
            if (filter)
                T = tex_bilinear(tc, (float)du * (float)j / (float)w + (float)u0 + d, vf);
            else
                T = tex_fetch(tc, (int)((u0 + (j * du) / w) & 0xFF), v);
            if (T == 0) continue;
            wrote |= put_tex(p + xx, T, rect_colour(T));
        }
        if (wrote) mark_row(*t, yy);
    }
}

// Bounding the size along with the position keeps x + w and the scaled extents far from overflow.
static inline bool rect_ok(int x, int y, int w, int h) {
    return coord_ok(x) && coord_ok(y) && coord_ok(w) && coord_ok(h);
}

void sw_draw_flat_rect(int x, int y, int w, int h, u16 colour) {
    if (!rect_ok(x, y, w, h)) return;
    RasterTarget t;
    if (vram_target(&t) && h > 0) raster_flat_rect(&t, x, y, w, h, colour);
    const int64_t S = g_scale;
    if (hires_target(&t)) raster_flat_rect(&t, x * S, y * S, w * S, h * S, colour);
    int delta = 0;
    if (sw_wide_draw_target(&t, &delta) && coord_ok(delta)) {
        const int64_t s = std::max(1, t.scale);
        WideStretch st;
        int64_t x1, x2;
        if (sw_wide_spans_display(x, w)) {
            // A rectangle over the whole display width (a clear or a fade)
            // covers the whole surface, margins included.
            raster_flat_rect(&t, 0, y * s, t.width, h * s, colour);
        } else if (sw_wide_backdrop_stretch(&st)) {
            // Both edges are mapped and the width is taken from the results, rather than scaling
            // the width itself. Backdrop pieces that touch in VRAM share a column, map it to the
            // same place and so still touch after rounding.
            if (sw_wide_stretch_x(st, x, &x1) && sw_wide_stretch_x(st, (int64_t)x + w, &x2))
                raster_flat_rect(&t, (x1 + delta) * s, y * s, (x2 - x1) * s, h * s, colour);
        } else {
            raster_flat_rect(&t, (x + (int64_t)delta) * s, y * s, w * s, h * s, colour);
        }
    }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, u16 clut_x, u16 clut_y,
                           u16 texpage) {
    if (!rect_ok(x, y, w, h)) return;
    // Set once from the unscaled size before the first target is drawn, so that filtering stops at
    // the same texels in VRAM, the scaled copy and the wide surface.
    if (g_texture_filter) g_uv_lim = uv_limits_rect(u0, u0 + w, v0, v0 + h);
    RasterTarget t;
    if (vram_target(&t)) raster_textured_rect(&t, x, y, w, h, u0, v0, clut_x, clut_y, texpage);
    const int64_t S = g_scale;
    if (hires_target(&t)) raster_textured_rect(&t, x * S, y * S, w * S, h * S, u0, v0, clut_x, clut_y, texpage);
    int delta = 0;
    if (sw_wide_draw_target(&t, &delta) && coord_ok(delta)) {
        const int64_t s = std::max(1, t.scale);
        WideStretch st;
        int64_t x1, x2;
        if (sw_wide_backdrop_stretch(&st)) {
            // A stretched backdrop sprite spreads its texels over the wider span.
            if (sw_wide_stretch_x(st, x, &x1) && sw_wide_stretch_x(st, (int64_t)x + w, &x2)) {
                const int64_t ww = (x2 - x1) * s, hh = h * s;
                // Rounding in the stretch can bring both edges onto one column, which leaves
                // nothing to draw.
                if (ww > 0 && hh > 0)
                    raster_textured_rect_scaled(&t, (x1 + delta) * s, y * s, ww, hh, u0, v0, u0 + w, v0 + h,
                                                clut_x, clut_y, texpage);
            }
        } else {
            raster_textured_rect(&t, (x + (int64_t)delta) * s, y * s, w * s, h * s, u0, v0, clut_x, clut_y,
                                 texpage);
        }
    }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  u16 clut_x, u16 clut_y, u16 texpage) {
    // Sizes below 1 are refused before the limits are touched; the rasteriser divides by the width
    // and height.
    if (w < 1 || h < 1 || !rect_ok(x, y, w, h)) return;
    if (g_texture_filter) g_uv_lim = uv_limits_rect(u0, u1, v0, v1);
    RasterTarget t;
    if (vram_target(&t))
        raster_textured_rect_scaled(&t, x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    const int64_t S = g_scale;
    if (hires_target(&t))
        raster_textured_rect_scaled(&t, x * S, y * S, w * S, h * S, u0, v0, u1, v1, clut_x, clut_y,
                                    texpage);
    int delta = 0;
    if (sw_wide_draw_target(&t, &delta) && coord_ok(delta)) {
        const int64_t s = std::max(1, t.scale);
        WideStretch st;
        int64_t x1, x2;
        if (sw_wide_backdrop_stretch(&st)) {
            if (sw_wide_stretch_x(st, x, &x1) && sw_wide_stretch_x(st, (int64_t)x + w, &x2)) {
                const int64_t ww = (x2 - x1) * s, hh = h * s;
                if (ww >= 1 && hh >= 1)
                    raster_textured_rect_scaled(&t, (x1 + delta) * s, y * s, ww, hh, u0, v0, u1, v1, clut_x,
                                                clut_y, texpage);
            }
        } else {
            raster_textured_rect_scaled(&t, (x + (int64_t)delta) * s, y * s, w * s, h * s, u0, v0, u1, v1,
                                        clut_x, clut_y, texpage);
        }
    }
}

// -------------------------------------------------------- fills and copies

void sw_fill_rect(int x, int y, int w, int h, u16 colour) {
    if (!g_vram) return;
    // A fill bypasses the pixel pipeline: clip rectangle, mask bits and semi-transparency have no
    // say here. Its position wraps into VRAM, and rows and columns running past the edge continue
    // on the other side.
    x &= 0x3FF;
    y &= 0x1FF;
    if (w > 0 && h > 0) {
        // Wider or taller than VRAM only rewrites the same pixels again.
        const int ww = std::min(w, 1024), hh = std::min(h, 512);
        for (int r = 0; r < hh; ++r) {
            u16* row = g_vram + (size_t)((y + r) & 0x1FF) * 1024;
            // A row that crosses the right edge is filled in two parts. With x = 1000 and ww =
            // 100, columns 1000..1023 come first and then 0..75.
            if (x + ww <= 1024) {
                std::fill(row + x, row + x + ww, colour);
            } else {
                std::fill(row + x, row + 1024, colour);
                std::fill(row, row + (x + ww - 1024), colour);
            }
        }
        gpu_vram_dirty_mark_rect(x, y, w, h);
        if (g_hr) {
            const int S = g_scale;
            const int rows = std::min(hh * S, g_hr_h), cols = std::min(ww * S, g_hr_w);
            for (int r = 0; r < rows; ++r) {
                u16* row = g_hr + (size_t)((y * S + r) % g_hr_h) * g_hr_w;
                for (int cc = 0; cc < cols; ++cc) row[(x * S + cc) % g_hr_w] = colour;
            }
        }
    }
}

// A copy ignores the clip rectangle and blending but follows both mask rules. Source and
// destination coordinates wrap separately, so either rectangle may cross a VRAM edge.
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!g_vram || w < 1 || h < 1) return;
    // The row buffer holds one VRAM row; a copy never moves more than VRAM.
    w = std::min(w, 1024);
    h = std::min(h, 512);
    static u16 s_row[1024];
    // Holds S rows of w * S pixels, with room for the largest case of 4 rows of 4 * 1024. Like
    // s_row it is static, so two copies must not run at the same time.
    static u16 s_hr_rows[4 * 4 * 1024];
    const int S = g_scale;
    const bool hr = g_hr != nullptr;
    const u16 set = g_mask_set_bit ? 0x8000 : 0;
    for (int n = 0; n < h; ++n) {
        const int srow = (sy + n) & 0x1FF;
        const u16* src = g_vram + (size_t)srow * 1024;
        // The source row is read in full before any destination pixel is written, so that a
        // sideways overlap within the row does not feed copied pixels back into the copy.
        for (int i = 0; i < w; ++i) s_row[i] = src[(sx + i) & 0x3FF];
        if (hr) {
            for (int j = 0; j < S; ++j) {
                const u16* hsrc = g_hr + (size_t)((srow * S + j) % g_hr_h) * g_hr_w;
                for (int i = 0; i < w; ++i)
                    for (int l = 0; l < S; ++l)
                        s_hr_rows[(j * w + i) * S + l] = hsrc[(((sx + i) & 0x3FF) * S + l) % g_hr_w];
            }
        }
        const int drow = (dy + n) & 0x1FF;
        u16* dst = g_vram + (size_t)drow * 1024;
        for (int i = 0; i < w; ++i) {
            const int dcol = (dx + i) & 0x3FF;
            // The exact VRAM pixel decides for its whole block: a protected pixel keeps its S x S
            // pixels in the scaled copy too, so the two stay in step. The copy carries the scaled
            // source pixels across, which preserves detail that VRAM does not hold.
            if (g_mask_check_bit && (dst[dcol] & 0x8000)) continue;
            dst[dcol] = (u16)(s_row[i] | set);
            if (hr) {
                for (int k = 0; k < S; ++k) {
                    u16* hdst = g_hr + (size_t)((drow * S + k) % g_hr_h) * g_hr_w;
                    for (int l = 0; l < S; ++l) {
                        const u16 pv = s_hr_rows[(k * w + i) * S + l];
                        hdst[(dcol * S + l) % g_hr_w] = (u16)(pv | set);
                    }
                }
            }
        }
        gpu_vram_dirty_mark_row(drow);
    }
}

// -------------------------------------------------------------------- lines

static inline void put_clipped(const RasterTarget& t, const Clip& c, int64_t x, int64_t y, u16 colour) {
    // Coordinates are 64-bit since the callers scale and shift them first. They are converted to
    // an index only after this test has shown that they lie within the target.
    if (x < c.x1 || x > c.x2 || y < c.y1 || y > c.y2) return;
    if (put_plain(t.pixels + (size_t)y * t.width + x, colour)) mark_row(t, (int)y);
}

static void plot_line_point(int x, int y, u16 colour, bool have_hr, const RasterTarget& hr,
                            const Clip& hc, bool have_wide, const RasterTarget& wt, const Clip& wc,
                            int delta) {
    // VRAM gets one pixel, while the scaled copy and the wide surface get the S x S block of that
    // pixel. A line therefore covers the same VRAM pixels at each scale, only larger. The wide
    // block is shifted by delta and takes no backdrop stretch.
    if (g_vram && x >= g_clip_x1 && x <= g_clip_x2 && y >= g_clip_y1 && y <= g_clip_y2 && x >= 0 &&
        x < 1024 && y >= 0 && y < 512) {
        if (put_plain(g_vram + (size_t)y * 1024 + x, colour)) gpu_vram_dirty_mark_row(y);
    }
    if (have_hr) {
        const int S = hr.scale;
        for (int j = 0; j < S; ++j)
            for (int i = 0; i < S; ++i) put_clipped(hr, hc, (int64_t)x * S + i, (int64_t)y * S + j, colour);
    }
    if (have_wide) {
        const int S = std::max(1, wt.scale);
        for (int j = 0; j < S; ++j)
            for (int i = 0; i < S; ++i)
                put_clipped(wt, wc, ((int64_t)x + delta) * S + i, (int64_t)y * S + j, colour);
    }
}

static void line_walk(int x0, int y0, u32 c0, int x1, int y1, u32 c1) {
    if (!coord_ok(x0) || !coord_ok(y0) || !coord_ok(x1) || !coord_ok(y1)) return;
    RasterTarget hr{}, wt{};
    const bool have_hr = hires_target(&hr);
    int delta = 0;
    const bool have_wide = sw_wide_draw_target(&wt, &delta) && coord_ok(delta);
    // A missing target is given an empty clip rectangle, so both clips have a defined value even
    // though the flags already keep plot_line_point away from that target.
    const Clip hc = have_hr ? clip_of(hr) : Clip{0, 0, -1, -1};
    const Clip wc = have_wide ? clip_of(wt) : Clip{0, 0, -1, -1};
    line_pixels(x0, y0, c0, x1, y1, c1, [&](int x, int y, u16 colour) {
        plot_line_point(x, y, colour, have_hr, hr, hc, have_wide, wt, wc, delta);
    });
}

void sw_draw_line(int x0, int y0, int x1, int y1, u16 colour) {
    // Widened to 24 bits because the line code takes that form; its cut to 5 bits gives the colour
    // back, as 31 << 3 = 248 and 248 >> 3 = 31. Equal end colours also select its flat case.
    line_walk(x0, y0, gr_colour24(colour), x1, y1, gr_colour24(colour));
}

void sw_draw_shaded_line(int x0, int y0, u32 c0, int x1, int y1, u32 c1) {
    line_walk(x0, y0, c0, x1, y1, c1);
}

// -------------------------------------------------------------- transfers

static inline void hr_block(int x, int y, u16 value) {
    // Needs a scaled copy; the callers test g_hr first. The whole block takes the one value, which
    // replaces any finer detail drawn there before.
    const int S = g_scale;
    for (int j = 0; j < S; ++j) {
        u16* row = g_hr + (size_t)((y * S + j) % g_hr_h) * g_hr_w;
        for (int i = 0; i < S; ++i) row[(x * S + i) % g_hr_w] = value;
    }
}

void sw_vram_write(int x, int y, u16 value) {
    if (!g_vram) return;
    // Coordinates wrap into VRAM. The value is stored as it is, without the mask rules, since this
    // is a raw access and not a draw.
    x &= 0x3FF;
    y &= 0x1FF;
    g_vram[(size_t)y * 1024 + x] = value;
    gpu_vram_dirty_mark_row(y);
    if (g_hr) hr_block(x, y, value);
}

u16 sw_vram_read(int x, int y) {
    if (!g_vram) return 0;
    return g_vram[(size_t)(y & 0x1FF) * 1024 + (x & 0x3FF)];
}

// Rebuilds the whole scaled copy from VRAM (each pixel an S x S block).
static void hr_rebuild() {
    // Widens each VRAM row once into the block's first row and then duplicates that row S - 1
    // times. Detail drawn at the higher scale is lost. Both g_vram and g_hr must be set.
    const int S = g_scale;
    for (int y = 0; y < 512; ++y) {
        const u16* src = g_vram + (size_t)y * 1024;
        u16* first = g_hr + (size_t)(y * S) * g_hr_w;
        for (int x = 0; x < 1024; ++x)
            for (int i = 0; i < S; ++i) first[x * S + i] = src[x];
        for (int j = 1; j < S; ++j)
            std::memcpy(g_hr + (size_t)(y * S + j) * g_hr_w, first, sizeof(u16) * g_hr_w);
    }
}

void sw_vram_transfer_in(int x, int y, int w, int h, const u16* src) {
    if (!src || !g_vram || w <= 0 || h <= 0) return;
    // A complete image needs no wrapping, so it is copied in one go. The dirty mark and the
    // rebuild of the scaled copy then cover everything at once.
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(g_vram, src, (size_t)1024 * 512 * sizeof(u16));
        gpu_vram_dirty_mark_all();
        if (g_hr && g_scale > 1) hr_rebuild();
        return;
    }
    const int xp = x & 0x3FF, yp = y & 0x1FF;
    // Whole rows can be copied only if the rectangle does not wrap at either edge and there is no
    // scaled copy to update. The comparison is 64-bit so that a huge width cannot overflow into
    // passing it.
    if (!g_hr && xp + (int64_t)w <= 1024 && yp + (int64_t)h <= 512) {
        for (int i = 0; i < h; ++i)
            std::memcpy(g_vram + (size_t)(yp + i) * 1024 + xp, src + (size_t)i * w, sizeof(u16) * w);
        gpu_vram_dirty_mark_rect(xp, yp, w, h);
        return;
    }
    for (int i = 0; i < h; ++i) {
        const int row = (y + i) & 0x1FF;
        u16* dst = g_vram + (size_t)row * 1024;
        for (int j = 0; j < w; ++j) {
            const int col = (xp + j) & 0x3FF;
            // The source is packed, w pixels to a row, whatever part of it wraps in VRAM. Repeated
            // destination pixels, possible when w or h exceeds VRAM, keep the value written last.
            const u16 value = src[(size_t)i * w + j];
            dst[col] = value;
            if (g_hr) hr_block(col, row, value);
        }
        gpu_vram_dirty_mark_row(row);
    }
}

void sw_vram_transfer_out(int x, int y, int w, int h, u16* dst) {
    if (!dst || !g_vram || w <= 0 || h <= 0) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(dst, g_vram, (size_t)1024 * 512 * sizeof(u16));
        return;
    }
    // Handles rectangles that cross an edge pixel by pixel with wrapped coordinates; the others
    // take the row copies below. Both fill dst with w pixels to a row, and the data comes from the
    // exact VRAM, not from the scaled copy.
    if ((x & 0x3FF) + (int64_t)w > 1024 || (y & 0x1FF) + (int64_t)h > 512) {
        for (int i = 0; i < h; ++i) {
            const u16* row = g_vram + (size_t)((y + i) & 0x1FF) * 1024;
            for (int j = 0; j < w; ++j) dst[(size_t)i * w + j] = row[(x + j) & 0x3FF];
        }
        return;
    }
    const int xp = x & 0x3FF, yp = y & 0x1FF;
    for (int i = 0; i < h; ++i)
        std::memcpy(dst + (size_t)i * w, g_vram + (size_t)(yp + i) * 1024 + xp, sizeof(u16) * w);
}

int sw_render_display(u32* dst, int pitch, int x, int y, int w, int h) {
    if (!dst || !g_vram || w <= 0 || h <= 0) return 0;
    for (int r = 0; r < h; ++r) {
        // The pitch counts bytes, not pixels, hence the detour through a byte pointer. It has to
        // be at least 4 * w for the rows not to overlap.
        u32* out = reinterpret_cast<u32*>(reinterpret_cast<uint8_t*>(dst) + (size_t)r * pitch);
        const u16* row = g_vram + (size_t)((y + r) & 0x1FF) * 1024;
        for (int c = 0; c < w; ++c) out[c] = sw_pixel_to_rgb32(row[(x + c) & 0x3FF]);
    }
    return w * h;
}

int sw_render_display_hires(u32* dst, int pitch, int x, int y, int w, int h) {
    // Without a scaled copy the picture comes out at its plain size. The result tells the cases
    // apart: w * h pixels here, w * h * S * S below, so the caller must not assume the larger
    // size.
    if (!g_hr || g_scale == 1) return sw_render_display(dst, pitch, x, y, w, h);
    const int S = g_scale;
    const int64_t ow = (int64_t)w * S, oh = (int64_t)h * S;
    if (!dst || ow <= 0 || oh <= 0) return 0;
    // The remainder in C++ keeps the sign of its operand, so the width is added and the remainder
    // taken again. For x = -1 and S = 2 that is -2, then 2046, the last pair of columns.
    const int64_t bx = (((int64_t)x * S) % g_hr_w + g_hr_w) % g_hr_w;
    const int64_t by = (((int64_t)y * S) % g_hr_h + g_hr_h) % g_hr_h;
    for (int64_t r = 0; r < oh; ++r) {
        u32* out = reinterpret_cast<u32*>(reinterpret_cast<uint8_t*>(dst) + (size_t)r * pitch);
        const u16* row = g_hr + (size_t)((by + r) % g_hr_h) * g_hr_w;
        for (int64_t c = 0; c < ow; ++c) out[c] = sw_pixel_to_rgb32(row[(bx + c) % g_hr_w]);
    }
    return (int)(ow * oh);
}

// ------------------------------------------------------------------- table

const gr_backend_table SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_view,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
    nullptr,
    nullptr,
    nullptr,
    sw_set_dither,
};
