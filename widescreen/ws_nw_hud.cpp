// Native-wide per-packet transforms: the HUD shift into the extra columns,
// the backdrop stretch, radial screen masks, the repeat reveal of tagged
// strips, the projective draw of polygons beyond the GPU's range, and the
// hand-back of the frame-decision state after a render pass.
#include <cmath>
#include <cstdint>

#include "gpu/gpu.h"
#include "gpu/gpu_ws_regs.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_state.h"
#include "host/frontend_state.h"
#include "machine/memory.h"
#include "machine/mod_arena.h"
#include "machine/pgxp.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_cull.h"
#include "widescreen/ws_hud.h"
#include "widescreen/ws_internal.h"
#include "widescreen/ws_sites.h"

// The OpenGL renderer's projective services, when it is linked in.
__attribute__((weak)) int gl_renderer_projective_supported();
// Being weak, this is null when no renderer defines it, and native_wide_projective_draw tests the
// pointer before the call.
__attribute__((weak)) void gl_renderer_draw_projected_triangle(const double v[3][8], int texpage, int clut_x,
                                                               int clut_y, int raw, int blend,
                                                               int texture_correction);

int ws_nw_backdrop = 0;
// With 0 the position rule in hud_shift covers only the packets ws_nw_left_hud_packet picks; with
// 1 it covers the others too.
int ws_nw_hud_corners = 0;
// With 0 tagged packets are left out of that rule when an anchor address is configured.
int ws_nw_hud_tag_rects = 0;

void gpu_ws_set_nw_backdrop(int on) { ws_nw_backdrop = on ? 1 : 0; }
void gpu_ws_set_nw_hud_corners(int on) { ws_nw_hud_corners = on ? 1 : 0; }
void gpu_ws_set_nw_hud_tag_rects(int on) { ws_nw_hud_tag_rects = on ? 1 : 0; }

namespace {

WsProjectiveRenderer s_projective_override = {nullptr, nullptr};

inline bool nw_active() { return ws_mode == 2 && gpu_ws_present_native_43() == 0; }
inline int sign_of(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }


// Round half away from zero of a double.
inline int round_away(double v) { return (int)(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

int display_lines()
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // A display that reports 0 lines counts as 240, so the centre stays usable.
    return d.lines ? (int)d.lines : 240;
}

// The bounding box of a quad's four vertices.
struct Box {
    int minx, maxx, miny, maxy;
};
Box bounds4(const int x[4], const int y[4])
{
    Box b{x[0], x[0], y[0], y[0]};
    for (int k = 1; k < 4; ++k) {
        b.minx = x[k] < b.minx ? x[k] : b.minx;
        b.maxx = x[k] > b.maxx ? x[k] : b.maxx;
        b.miny = y[k] < b.miny ? y[k] : b.miny;
        b.maxy = y[k] > b.maxy ? y[k] : b.maxy;
    }
    return b;
}

// Rounds towards minus infinity where C++ division truncates: -7 by 4 gives -2, not -1. The copy
// range of the repeat reveal needs this when a numerator is negative.
inline int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

}  // namespace

// Vertex order does not matter: each corner sets its own bit, and 15 needs all four. A repeated
// corner or a vertex off the corners leaves a bit unset, and a box without width or height fails
// at once.
int ws_axis_aligned_quad(const int x[4], const int y[4])
{
    const auto [minx, maxx, miny, maxy] = bounds4(x, y);
    if (minx == maxx || miny == maxy)
        return 0;
    int codes = 0;
    for (int k = 0; k < 4; ++k) {
        if (x[k] == minx && y[k] == miny)
            codes |= 1;
        else if (x[k] == maxx && y[k] == miny)
            codes |= 2;
        else if (x[k] == minx && y[k] == maxy)
            codes |= 4;
        else if (x[k] == maxx && y[k] == maxy)
            codes |= 8;
    }
    return codes == 15 ? 1 : 0;
}

namespace {

// The HUD shift; anchor_known: the caller found no explicit HUD anchor for
// this packet already.
int hud_shift(int x, int w, bool anchor_known)
{
    if (!nw_active())
        return 0;
    const WidescreenPrimitiveRole *role = ws_packet_role();
    if (g_bg2d_host_size != 0 && role && role->world)
        return 0;
    const int e = ws_nw_configured_offset();
    if (e <= 0)
        return 0;
    if (role && role->hud_side != 0)
        return role->hud_side * e;
    int a = 0;
    // An explicit anchor settles the matter: its sign picks the side, and an anchor of 0 gives no
    // shift instead of falling through to the position rule.
    if (!anchor_known && ws_explicit_hud_anchor(&a) == 1) {
        const int o = ws_nw_offset();
        return o <= 0 ? 0 : sign_of(a) * o;
    }
    if (!ws_nw_left_hud_packet() && ws_nw_hud_corners == 0)
        return 0;
    if (ws_anchor_addr != 0 && ws_nw_hud_tag_rects == 0 && psx_ws_prim_is_tagged() == 1)
        return 0;
    const int W = ws_disp_w(), dx = ws_disp_x();
    // Six times the element's centre, so that thirds compare without division. At display width
    // 320, x 8 with width 64 gives 240, below 640, and goes left; x 250 with width 60 gives 1680,
    // above 1280, and goes right; the middle third stays.
    const int64_t c = 3 * (2 * (int64_t)(x - dx) + w);
    if (c < 2 * (int64_t)W)
        return -e;
    if (c > 4 * (int64_t)W)
        return e;
    return 0;
}

}  // namespace

int ws_nw_hud_shift(int x, int w) { return hud_shift(x, w, false); }

void ws_nw_hud_shift_vertices(int *x, int n)
{
    int a = 0;
    const bool nw = nw_active();
    // An explicit anchor ends the search even when it leads to no shift.
    if (nw && ws_explicit_hud_anchor(&a) == 1) {
        const int o = ws_nw_offset();
        if (o > 0 && a != 0)
            for (int k = 0; k < n; ++k)
                x[k] += sign_of(a) * o;
        return;
    }
    if (ws_anchor_addr != 0)
        return;
    int lo = x[0], hi = x[0];
    for (int k = 1; k < n; ++k) {
        lo = x[k] < lo ? x[k] : lo;
        hi = x[k] > hi ? x[k] : hi;
    }
    const int s = hud_shift(lo, hi - lo, nw);
    if (s != 0)
        for (int k = 0; k < n; ++k)
            x[k] += s;
}

void ws_nw_backdrop_stretch_quad(int x[4], const int y[4])
{
    if (ws_nw_backdrop == 0 || !nw_active() || ws_explicit_hud_anchor(nullptr) == 1)
        return;
    const int x2 = 2 * ws_nw_offset();
    if (x2 <= 0)
        return;
    const int W = ws_disp_w(), dx = ws_disp_x();
    const auto [minx, maxx, miny, maxy] = bounds4(x, y);
    // The quad has to reach within 24 pixels of both display edges and be at least 64 lines high,
    // or it is left alone.
    if (W <= 0 || minx > dx + 24 || maxx < dx + W - 24 || maxy - miny <= 63)
        return;
    for (int k = 0; k < 4; ++k) {
        // Each vertex must lie within 24 pixels of a box edge on both axes, so slightly skewed
        // quads pass and other shapes do not.
        const bool xs = x[k] - minx <= 24 || maxx - x[k] <= 24;
        const bool ys = y[k] - miny <= 24 || maxy - y[k] <= 24;
        if (!xs || !ys)
            return;
    }
    const int c = dx + W / 2;
    for (int k = 0; k < 4; ++k) {
        const int d = x[k] - c;
        // Half the width with the sign of d rounds halves away from zero. At width 320 with 106
        // extra columns, x 0 becomes -53 and x 320 becomes 373.
        const int s = d >= 0 ? W / 2 : -(W / 2);
        x[k] = c + (d * (W + x2) + s) / W;
    }
}

int ws_nw_radial_mask_transform(int x[4], int y[4])
{
    if (!nw_active() || psx_ws_x_margin() <= 0 || gp0_cmd_source_addr == 0xFFFFFFFFu)
        return 0;
    float scale = 0.0f;
    if (!ws_radial_mask_tagged(&scale))
        return 0;
    const int W = ws_disp_w();
    const int H = display_lines();
    // An unusable scale or display still returns 1: the packet is a mask, only left unscaled.
    if (H < 0 || W <= 0 || !std::isfinite(scale) || scale < 1.0f || scale > 64.0f)
        return 1;
    const double s = (double)scale, hw = W * 0.5, hh = H * 0.5;
    for (int k = 0; k < 4; ++k) {
        // Scaling about the screen centre: at width 320 and scale 1.5, x 0 becomes -80 and x 320
        // becomes 400.
        x[k] = round_away((x[k] - hw) * s + hw);
        y[k] = round_away((y[k] - hh) * s + hh);
    }
    return 1;
}

void ws_repeat_textured_rect_reveal(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y)
{
    if (!nw_active())
        return;
    // Copies belong only beside a display buffer, so the left draw edge must match a viewport
    // target or one of the known bases.
    const int L = (int)draw_area_left, R = (int)draw_area_right;
    int target = 0;
    bool is_target = ws_local_viewport_draw_target(&target) || ws_display_viewport_draw_target(&target);
    for (uint32_t k = 0; !is_target && k < ws_fb_n && k < 4; ++k)
        is_target = (int)ws_fb_base[k] == L;
    if (!is_target)
        return;
    const int o = ws_nw_offset();
    const uint32_t s = gp0_cmd_source_addr;
    if (o <= 0 || s == 0xFFFFFFFFu)
        return;
    const int W = ws_disp_w();
    if (R < L || R - L + 1 != W)
        return;
    if ((s & 0x1FFFFFFFu) >= g_psx_ram_size || (s & 3u) != 0)
        return;
    uint32_t period = 0;
    if (!ws_repeat_rect_tagged(&period))
        return;
    const int64_t T = period;
    // These bounds keep the later arithmetic small and the source within 256 texels in u.
    if (T < 1 || T > 4096 || x < -8192 || x > 8192 || w == 0 || w > 256 || u + w > 256 || W <= 0 || W > 1024 ||
        L >= 1024 || o > 2048)
        return;
    // First and last copy that touch the widened span. With L 0, W 320, o 53, x 0, w 64 and period
    // 64 they are -1 and 5: copy -1 covers -64 to 0 and copy 5 covers 320 to 384, each partly in a
    // margin.
    const int64_t kmin = -floor_div((int64_t)o + x + w - L - 1, T);
    const int64_t kmax = floor_div((int64_t)L + W + o - x - 1, T);
    if (kmax < kmin || kmax - kmin >= 128)
        return;
    struct Span {
        int x0, width, u0;
    };
    Span spans[128];
    // First pass counts, second stores.
    int count = 0;
    // One copy can reach both margins when the display is narrower than w, so the number of spans
    // may pass 128 and is checked before anything is stored.
    for (int pass = 0; pass < 2; ++pass) {
        int n = 0;
        for (int64_t k = kmin; k <= kmax; ++k) {
            const int64_t j = x + k * T;
            const int64_t sides[2][2] = {{L - o, L}, {(int64_t)L + W, (int64_t)L + W + o}};
            for (const auto &side : sides) {
                const int64_t a = j > side[0] ? j : side[0];
                const int64_t b = j + w < side[1] ? j + w : side[1];
                if (b <= a)
                    continue;
                // Clipping on the left moves the texture start along: a copy cut from -64 to -53
                // starts 11 texels further in u.
                if (pass == 1)
                    spans[n] = Span{(int)a, (int)(b - a), (int)(u + (a - j))};
                ++n;
            }
        }
        if (pass == 0) {
            if (n > 128)
                return;
            count = n;
        }
    }
    const WsView view = ws_view_packet();
    const int x_lo = L - o - (view.shift > 0 ? view.shift : 0);
    const int x_hi = L + W - 1 + o - (view.shift < 0 ? view.shift : 0);
    const uint32_t mode = texpage_x | texpage_y << 4 | semi_transparency << 5 | texpage_colors << 7;
    for (int i = 0; i < count; ++i) {
        const Span &sp = spans[i];
        if (sp.width <= 0 || h == 0 || x_lo >= sp.x0 + sp.width || x_hi < sp.x0)
            continue;
        if (y + h <= (int)draw_area_top || y > (int)draw_area_bottom)
            continue;
        gr_draw_textured_rect(sp.x0, y, sp.width, h, sp.u0, v, (uint32_t)clut_x, (uint32_t)clut_y, mode);
    }
}

void ws_set_projective_renderer(const WsProjectiveRenderer *r)
{
    s_projective_override = r ? *r : WsProjectiveRenderer{nullptr, nullptr};
}

// Leaves the GPU state untouched whenever it returns 0, so the ordinary path can draw the packet.
// It takes over only if every vertex has a recorded projection and at least one of them needs it.
int native_wide_projective_draw()
{
    int (*supported)() = s_projective_override.supported ? s_projective_override.supported
                                                         : gl_renderer_projective_supported;
    auto draw = s_projective_override.draw ? s_projective_override.draw : gl_renderer_draw_projected_triangle;
    const uint32_t s = gp0_cmd_source_addr;
    // The renderer's own service answers only on the OpenGL backend.
    const bool backend_ok = s_projective_override.supported != nullptr || gr_backend() == RENDERER_BACKEND_OPENGL;
    if (!pgxp_projection_tracking() || !s_native_wide_projection_correction || !nw_active() ||
        ws_nw_configured_offset() <= 0 || !backend_ok || !supported || !draw || supported() == 0 ||
        s == 0xFFFFFFFFu)
        return 0;
    const uint32_t c = gp0_cmd_buf[0] >> 24;
    const int n = (c & 8) ? 4 : 3;
    const bool gouraud = (c & 0x10) != 0;
    double pv[4][8];
    bool needed = false;
    for (int i = 0; i < n; ++i) {
        // Flat polygons use two words a vertex, Gouraud ones three: positions sit at 1, 3, 5, 7 or
        // at 1, 4, 7, 10, with the texture word right after.
        const int pos = gouraud ? 1 + 3 * i : 1 + 2 * i;
        const uint32_t word = gp0_cmd_buf[pos];
        float rec[4];
        if (!pgxp_load_projection(s + 4u * (uint32_t)pos, word, rec))
            return 0;
        // Sign-extends the 11-bit fields: 0x7FF becomes -1. A value at either end, -1024 or 1023,
        // is treated as out of range.
        const int ix = (int32_t)(word << 21) >> 21, iy = (int32_t)((word >> 16) << 21) >> 21;
        if (rec[3] > rec[2] || ix == -1024 || ix == 1023 || iy == -1024 || iy == 1023)
            needed = true;
        const uint32_t tw = gp0_cmd_buf[pos + 1];
        const uint32_t col = gp0_cmd_buf[gouraud ? pos - 1 : 0];
        // The record is homogeneous, so the draw offset is scaled by rec[2] to come out whole
        // after the division.
        pv[i][0] = (double)rec[0] + (double)draw_offset_x * rec[2];
        pv[i][1] = (double)rec[1] + (double)draw_offset_y * rec[2];
        pv[i][2] = rec[2];
        pv[i][3] = (double)(tw & 0xFF);
        pv[i][4] = (double)((tw >> 8) & 0xFF);
        pv[i][5] = (double)(col & 0xFF) / 255.0;
        pv[i][6] = (double)((col >> 8) & 0xFF) / 255.0;
        pv[i][7] = (double)((col >> 16) & 0xFF) / 255.0;
    }
    if (!needed)
        return 0;
    // The second texture word carries the page. Since the GPU will not draw this polygon, its page
    // settings are stored here for the packets that follow.
    const uint32_t page = gp0_cmd_buf[gouraud ? 5 : 4] >> 16;
    texpage_x = page & 0xF;
    texpage_y = (page >> 4) & 1;
    semi_transparency = (page >> 5) & 3;
    texpage_colors = (page >> 7) & 3;
    const int blend = (c & 2) ? (int)semi_transparency : -1;
    const int raw = (int)(c & 1);
    const uint32_t clut = gp0_cmd_buf[2] >> 16;
    const int clut_x = (int)((clut & 0x3F) * 16), clut_y = (int)((clut >> 6) & 0x1FF);
    double tri[3][8];
    // The second triangle starts at vertex 2 so that it winds the same way as the first.
    const int first[3] = {0, 1, 2}, second[3] = {2, 1, 3};
    for (int t = 0; t < (n == 4 ? 2 : 1); ++t) {
        for (int k = 0; k < 3; ++k)
            for (int f = 0; f < 8; ++f)
                tri[k][f] = pv[t == 0 ? first[k] : second[k]][f];
        draw(tri, (int)(page & 0x1FF), clut_x, clut_y, raw, blend, (int)s_texture_correction_enabled);
    }
    return 1;
}

// ---- Presentation snapshot of the render-pass checkpoint ---------------------------------

namespace {

// One slot for the counters, stamps, latch and hold that the frame decision uses. A field added
// here has to be handled in both the save and the transfer.
struct PassPresentation {
    uint32_t gte_frame, gte_count, gte_prev_verts, last_gte_stamp, last_world3d_stamp, sust_world3d_stamp;
    uint32_t ovh_frame, ovh_count, ovh_prev, last_ovh_stamp, sust_ovh_stamp;
    WsSceneLatch scene_latch;
    WsBackdropCoverage bdx;
    uint32_t fmv_frame_cache;
    WsSceneHold scene_hold;
    int fmv_cached;
    bool valid;
};
PassPresentation s_pass_presentation;

}  // namespace

void ws_pass_presentation_save()
{
    PassPresentation &p = s_pass_presentation;
    p.gte_frame = ws_gte_frame;
    p.gte_count = ws_gte_count;
    p.gte_prev_verts = ws_gte_prev_verts;
    p.last_gte_stamp = ws_last_gte_stamp;
    p.last_world3d_stamp = ws_last_world3d_stamp;
    p.sust_world3d_stamp = ws_sust_world3d_stamp;
    p.ovh_frame = ws_ovh_frame;
    p.ovh_count = ws_ovh_count;
    p.ovh_prev = ws_ovh_prev;
    p.last_ovh_stamp = ws_last_ovh_stamp;
    p.sust_ovh_stamp = ws_sust_ovh_stamp;
    p.scene_latch = ws_scene_latch;
    p.bdx = ws_bdx;
    p.fmv_frame_cache = s_ws_fmv_frame_cache;
    p.scene_hold = s_ws_scene_hold;
    p.fmv_cached = s_ws_fmv_cached;
    p.valid = true;
}

void gpu_pass_scene_transfer()
{
    const PassPresentation &p = s_pass_presentation;
    // Before the first save there is nothing to copy back. A transfer leaves the snapshot valid,
    // so it can be repeated.
    if (!p.valid)
        return;
    ws_gte_frame = p.gte_frame;
    ws_gte_count = p.gte_count;
    ws_gte_prev_verts = p.gte_prev_verts;
    ws_last_gte_stamp = p.last_gte_stamp;
    ws_last_world3d_stamp = p.last_world3d_stamp;
    ws_sust_world3d_stamp = p.sust_world3d_stamp;
    ws_ovh_frame = p.ovh_frame;
    ws_ovh_count = p.ovh_count;
    ws_ovh_prev = p.ovh_prev;
    ws_last_ovh_stamp = p.last_ovh_stamp;
    ws_sust_ovh_stamp = p.sust_ovh_stamp;
    ws_scene_latch = p.scene_latch;
    ws_bdx = p.bdx;
    s_ws_fmv_frame_cache = p.fmv_frame_cache;
    s_ws_scene_hold = p.scene_hold;
    s_ws_fmv_cached = p.fmv_cached;
    // The latch and the hold are not among the values that end a kept answer by themselves, so the
    // count has to move.
    ws_frame_decision_changed();
}
