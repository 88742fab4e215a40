// Split-screen local viewport: detection of a two-player vertical split
// from the game's drawing-area changes, the local half as a viewport of its
// own (base x, half width, widened width), the draw targets the renderer
// hand-over uses, the divider strip, and the X-squash width fix.
#include <cstdint>

#include "gpu/gpu.h"
#include "gpu/gpu_ws_regs.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_state.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_cull.h"
#include "machine/memory.h"
#include "widescreen/ws_internal.h"
#include "widescreen/ws_hud.h"
#include "widescreen/ws_sites.h"

namespace {

// Without an address or values there is no gate and the answer is yes. Otherwise the guest word
// must equal one of the listed values.
bool gate_passes()
{
    if (ws_local_viewport_state_addr == 0 || ws_local_viewport_state_value_count == 0)
        return true;
    const uint32_t w = psx_read_word(ws_local_viewport_state_addr);
    for (int k = 0; k < ws_local_viewport_state_value_count; ++k)
        if (ws_local_viewport_state_values[k] == w)
            return true;
    return false;
}

// Ages count vblanks since each half was last drawn, so a game may skip up to eight without losing
// the split. One half alone is never enough.
bool both_recent() { return split_recent_left_age <= 8 && split_recent_right_age <= 8; }

// Cross-multiplied in 64 bits to avoid division: 16:9 gives 48 > 36, while 4:3 gives 12 > 12 and
// fails.
bool wider_than_43() { return (int64_t)ws_cfg_num * 3 > (int64_t)ws_cfg_den * 4; }

// The split geometry of the display now shown: e = max(W/2, T) - W/2.
struct SplitGeometry {
    int ok;  // display checks passed
    int w, half, lines;
    int64_t t, e;
};

// On a failed check ok stays 0 and t and e stay zero, so callers must test ok first. Odd widths
// are refused because they have no exact half.
SplitGeometry split_geometry()
{
    SplitGeometry g{};
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    g.w = (int)d.width;
    g.half = g.w / 2;
    g.lines = (int)d.lines;
    if (d.depth24 || d.display_disabled || g.w <= 1 || (g.w & 1) || g.lines == 0)
        return g;
    const int64_t num = ws_cfg_num, den = ws_cfg_den;
    // Rounded to nearest. For W = 320 at 16:9 this is (15360 + 18) / 36 = 427, so with a half of
    // 160 the extra e becomes 267.
    g.t = (3 * num * g.w + 2 * den) / (4 * den);
    g.e = (g.t > g.half ? g.t : g.half) - g.half;
    g.ok = 1;
    return g;
}

// The split layout is in effect (configuration, mode, aspect, halves, gate).
bool split_layout_on()
{
    return ws_local_viewport_cfg && ws_mode == 2 && wider_than_43() && both_recent() && gate_passes();
}

inline int64_t even_toward_zero(int64_t v) { return v - v % 2; }

// Any output may be null. A return before the geometry is accepted leaves them all untouched, but
// the final test comes after the writes, so a return of 0 can still come with filled outputs.
// ws_local_viewport_draw_target depends on that.
int layout_live(int *base_x, int *half, int *wide_width, int *extra, int *lines)
{
    if (!split_layout_on())
        return 0;
    const SplitGeometry g = split_geometry();
    if (!g.ok)
        return 0;
    // The extra is made even so that it splits equally over both sides: 267 becomes 266, giving a
    // wide width of 426 and 133 per side.
    const int64_t wide = g.half + even_toward_zero(g.e);
    if (base_x)
        *base_x = (int)display_area_x + (ws_local_viewport_slot == 1 ? g.half : 0);
    if (half)
        *half = g.half;
    if (wide_width)
        *wide_width = (int)wide;
    if (extra)
        *extra = (int)(g.e / 2);
    if (lines)
        *lines = g.lines;
    return (g.e > 1 && wide > g.half) ? 1 : 0;
}

int viewport_width_live()
{
    int wide = 0;
    return layout_live(nullptr, nullptr, &wide, nullptr, nullptr) ? wide : 0;
}

int display_width_raw() { return (int)gpu_display_width(); }

}  // namespace

int ws_split_recent_and_gated() { return (both_recent() && gate_passes()) ? 1 : 0; }
int ws_split_halves_recent() { return both_recent() ? 1 : 0; }
int ws_split_gate_passes() { return gate_passes() ? 1 : 0; }

// Unlike layout_live, this tests neither the mode nor the aspect, and it writes half only when the
// result is non-zero.
int64_t ws_split_extra(int *half)
{
    if (!ws_local_viewport_cfg || !both_recent() || !gate_passes())
        return 0;
    const SplitGeometry g = split_geometry();
    if (!g.ok || g.e <= 1)
        return 0;
    if (half)
        *half = g.half;
    return g.e;
}

void gpu_ws_set_netplay_local_viewport(int enabled, int local_slot)
{
    ws_frame_decision_changed();
    ws_local_viewport_cfg = enabled != 0 ? 1 : 0;
    ws_local_viewport_slot = local_slot == 1 ? 1 : 0;
    ws_nw_sync_target();
    // The switch must be stored before this, since viewport_width_live reads it. The latch is a
    // lone value that orders no other data, so relaxed access suffices.
    ws_local_viewport_width_latched.store(viewport_width_live(), std::memory_order_relaxed);
}

void gpu_ws_set_local_viewport_native_wide(int on)
{
    ws_local_viewport_native = on != 0 ? 1 : 0;
    ws_frame_decision_changed();
}

// A null or empty list removes the gate. Values past the sixteenth are dropped.
void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t *values, int count)
{
    ws_frame_decision_changed();
    if (!values || count <= 0) {
        ws_local_viewport_state_addr = 0;
        ws_local_viewport_state_value_count = 0;
        return;
    }
    if (count > 16)
        count = 16;
    ws_local_viewport_state_addr = addr;
    for (int k = 0; k < count; ++k)
        ws_local_viewport_state_values[k] = values[k];
    ws_local_viewport_state_value_count = count;
}

void gpu_ws_set_local_viewport_width_sites(const uint32_t *pcs, int count)
{
    if (!pcs || count < 0)
        count = 0;
    if (count > 16)
        count = 16;
    for (int k = 0; k < count; ++k)
        ws_local_width_sites[k] = pcs[k] & 0x1FFFFFFFu;
    ws_local_width_count = count;
    ws_sites_refresh_live();
}

// Works out the displayed size from the CRTC ranges, drops displays that can't carry a split, then
// marks which half the current drawing area covers. The marks gather in split_trace_this until
// split_trace_vblank takes them.
void split_trace_note_draw_area()
{
    uint32_t x1, x2, y1, y2, h1, h2;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &h1, &h2);
    int base, divider;
    if (h2 & 1) {
        base = 368;
        divider = 7;
    } else {
        static const int kW[4] = {256, 320, 512, 640}, kDiv[4] = {10, 8, 5, 4};
        base = kW[h1 & 3];
        divider = kDiv[h1 & 3];
    }
    int unclamped = base;
    if (x1 < x2) {
        // Rounds to a multiple of four pixels. A range of 2560 with divider 8 gives 320 + 2 = 322,
        // masked to 320. An empty or reversed range keeps the mode's base width.
        unclamped = (int)(((x2 - x1) / (uint32_t)divider + 2) & ~3u);
        if (unclamped == 0)
            unclamped = 4;
    }
    const int w = unclamped > 640 ? 640 : unclamped;
    int h;
    if (y1 >= y2) {
        h = 240;
    } else {
        const bool pal = video_mode & 1;
        const int lo = pal ? 20 : 16, hi = pal ? 308 : 256;
        const int a = (int)y1 > lo ? (int)y1 : lo;
        const int b = (int)y2 < hi ? (int)y2 : hi;
        h = b - a > 0 ? b - a : 0;
    }
    if (vres & 1)
        h *= 2;
    if (display_depth & 1)
        return;
    if (unclamped < 256 || h <= 127 || (w & 1))
        return;
    if (display_disabled)
        return;
    const int hv = h < 512 ? h : 512;
    // The displayed rectangle must lie wholly inside the 1024 by 512 video memory.
    if ((int)display_area_x + w > 1024 || (int)display_area_y + hv > 512)
        return;
    if (!(draw_area_left < draw_area_right && draw_area_top < draw_area_bottom))
        return;
    const int dax = (int)display_area_x;
    const int mid = dax + w / 2;
    // Games inset or overlap their halves slightly, so edges may be off by 1/32 of the width, or
    // by 8 pixels on displays narrower than 288.
    const int tol = unclamped > 287 ? w / 32 : 8;
    // Halves noted under another display size say nothing about this one, so a change of size
    // within the frame discards them.
    if ((split_trace_this.display_w || split_trace_this.display_h) &&
        (split_trace_this.display_w != w || split_trace_this.display_h != h)) {
        split_trace_this.left_drawn = 0;
        split_trace_this.right_drawn = 0;
    }
    split_trace_this.display_w = (uint16_t)w;
    split_trace_this.display_h = (uint16_t)h;
    const int l = (int)draw_area_left, r = (int)draw_area_right;
    // For a 320 wide display at x 0 the tolerance is 10: the left half must start at 10 or less
    // and end between 149 and 169. The right half must start between 150 and 170 and reach at
    // least 309.
    if (l <= dax + tol && r >= mid - 1 - tol && r <= mid - 1 + tol)
        split_trace_this.left_drawn = 1;
    if (l >= mid - tol && l <= mid + tol && r >= dax + w - 1 - tol)
        split_trace_this.right_drawn = 1;
}

void split_trace_vblank()
{
    split_trace_last = split_trace_this;
    // Ages are voided before this frame's marks are applied, so halves seen at the old size can't
    // count, while those drawn at the new size still do. A frame that noted no size only ages the
    // halves.
    if ((split_trace_this.display_w || split_trace_this.display_h) &&
        (split_trace_this.display_w != split_recent_display_w || split_trace_this.display_h != split_recent_display_h)) {
        split_recent_left_age = split_recent_right_age = 255;
        split_recent_display_w = split_trace_this.display_w;
        split_recent_display_h = split_trace_this.display_h;
    }
    if (split_trace_this.left_drawn)
        split_recent_left_age = 0;
    else if (split_recent_left_age != 255)
        ++split_recent_left_age;
    if (split_trace_this.right_drawn)
        split_recent_right_age = 0;
    else if (split_recent_right_age != 255)
        ++split_recent_right_age;
    split_trace_this = SplitTrace{0, 0, 0, 0};
    // Latched last, because the width depends on the ages just updated.
    ws_local_viewport_width_latched.store(viewport_width_live(), std::memory_order_relaxed);
}

int gpu_last_frame_vertical_split_screen() { return (both_recent() && gate_passes()) ? 1 : 0; }

void gpu_vertical_split_debug(int *active, int *left_age, int *right_age)
{
    if (active)
        *active = gpu_last_frame_vertical_split_screen();
    if (left_age)
        *left_age = split_recent_left_age;
    if (right_age)
        *right_age = split_recent_right_age;
}

int ws_local_viewport_layout(int *base_x, int *half, int *wide_width, int *extra)
{
    return layout_live(base_x, half, wide_width, extra, nullptr);
}

// A result of 0 means either no live layout or a half that starts at x 0; layout_live's return
// value tells them apart.
int ws_disp_x()
{
    int x = 0;
    return layout_live(&x, nullptr, nullptr, nullptr, nullptr) ? x : 0;
}

int gpu_ws_netplay_local_viewport_base_x() { return ws_disp_x(); }

// Falls back from the local half to the whole display, and to 320 while the display width is still
// zero, so callers never get a zero width.
int ws_disp_w()
{
    int half = 0;
    if (layout_live(nullptr, &half, nullptr, nullptr, nullptr))
        return half;
    const int w = display_width_raw();
    return w ? w : 320;
}

int32_t gpu_ws_display_width() { return ws_disp_w(); }

int gpu_ws_netplay_local_viewport_width() { return ws_local_viewport_width_latched.load(std::memory_order_relaxed); }

int gpu_ws_configured_x_reveal() { return ws_nw_configured_offset(); }

int psx_ws_is_local_viewport_width_site(uint32_t pc)
{
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int k = 0; k < ws_local_width_count; ++k)
        if (ws_local_width_sites[k] == p)
            return 1;
    return 0;
}

uint32_t psx_ws_local_viewport_width(uint32_t v)
{
    if (!ws_local_viewport_cfg || ws_mode != 1 || !both_recent() || !gate_passes())
        return v;
    // Only a positive value that is exactly half the display width is a split viewport width.
    // Anything else passes through unchanged.
    if ((int32_t)v <= 0 || 2 * (int64_t)(int32_t)v != display_width_raw())
        return v;
    const int64_t xnum = ws_xnum, xden = ws_xden;
    // Undoes the X squash, rounding up so that no column is lost. With a ratio of 3/4, 160 becomes
    // (640 + 2) / 3 = 214.
    return (uint32_t)(((int64_t)(int32_t)v * xden + xnum - 1) / xnum);
}

int ws_display_viewport_draw_target(int *x)
{
    if (ws_mode != 2 || gpu_ws_present_native_43() != 0)
        return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.depth24 || d.display_disabled || d.lines == 0)
        return 0;
    const int64_t dax = display_area_x, day = display_area_y;
    const int64_t h = d.lines < 512 ? d.lines : 512;
    // The drawing area need only overlap the display, not lie inside it. Its right and bottom
    // edges are inclusive, hence >= there and < for the left and top.
    if (!((int64_t)draw_area_right >= dax && (int64_t)draw_area_left < dax + d.width))
        return 0;
    if (!((int64_t)draw_area_bottom >= day && (int64_t)draw_area_top < day + h))
        return 0;
    if (x)
        *x = (int)display_area_x;
    return 1;
}

int ws_local_viewport_draw_target(int *x)
{
    if (!split_layout_on())
        return 0;
    int base = 0, half = 0, lines = 0;
    // The return value is ignored on purpose of the outputs: zero half or lines shows that the
    // geometry was refused, while a half without usable extra width still counts as a target.
    layout_live(&base, &half, nullptr, nullptr, &lines);
    if (half <= 0 || lines < 1)
        return 0;
    if (!(base <= (int)draw_area_right && (int)draw_area_left < base + half && draw_area_top <= draw_area_bottom))
        return 0;
    if (x)
        *x = base;
    return 1;
}

// Accepts only an opaque black strip that spans the full height and stays within one pixel of the
// centre, so 159 to 161 on a 320 wide display at x 0.
int ws_local_viewport_divider(int x0, int y0, int x1, int y1, int colour15, int semi_transparent)
{
    if (colour15 != 0 || semi_transparent)
        return 0;
    if (ws_mode != 2 || gpu_ws_present_native_43() != 0)
        return 0;
    int lines = 0;
    if (!layout_live(nullptr, nullptr, nullptr, nullptr, &lines))
        return 0;
    const int centre = (int)display_area_x + display_width_raw() / 2;
    if (!(x0 + draw_offset_x >= centre - 1 && x1 + draw_offset_x <= centre + 1))
        return 0;
    return (x0 < x1 && y0 <= 0 && y1 >= lines) ? 1 : 0;
}

// Bounds are only ever pushed outwards; a caller's wider bounds stay as they are.
void ws_widen_draw_bounds(int32_t *left, int32_t *right)
{
    if (ws_mode != 2 || gpu_ws_present_native_43() != 0)
        return;
    const int32_t dal = (int32_t)draw_area_left;
    int32_t o = 0;
    int t = 0;
    bool fb = false;
    for (uint32_t k = 0; k < ws_fb_n && k < 4; ++k)
        if ((int32_t)ws_fb_base[k] == dal)
            fb = true;
    // The split half is tested first because it takes the configured offset. A half can also start
    // at a known framebuffer base, which would otherwise select the general offset.
    if (ws_local_viewport_draw_target(&t))
        o = ws_nw_configured_offset();
    else if (fb || ws_display_viewport_draw_target(&t))
        o = ws_nw_offset();
    else
        return;
    if (o <= 0)
        return;
    // The packet view's shift moves the drawing: widen by it on its side.
    const int32_t a = (ws_view_camera_addr != 0 || g_bg2d_host_size != 0) ? ws_view_packet().shift : 0;
    // With the area at 0, offset 53 and width 320, the bounds are -53 and 372. A shift of 8 moves
    // the left one to -61; a shift of -8 moves the right one to 380.
    const int32_t l = dal - o - (a > 0 ? a : 0);
    const int32_t r = o + ws_disp_w() + dal - (a < 0 ? a : 0) - 1;
    if (l < *left)
        *left = l;
    if (r > *right)
        *right = r;
}

// The fill must start exactly at a framebuffer base or at the local half's base. Other fills leave
// the wide margins alone.
void ws_fill_margins(int x, int y, int h, uint16_t colour)
{
    if (ws_mode != 2 || gpu_ws_present_native_43() != 0)
        return;
    bool hit = false;
    for (uint32_t k = 0; k < ws_fb_n && k < 4; ++k)
        if ((int)ws_fb_base[k] == x)
            hit = true;
    int t = 0;
    if (!hit && ws_local_viewport_draw_target(&t) && t == x)
        hit = true;
    if (hit)
        gr_wide_clear(x, y, h, colour);
}

// Goes by mode 2 alone and doesn't ask gpu_ws_present_native_43, so margins are cleared even for
// frames presented at 4:3.
void ws_display_off_clear()
{
    if (!ws_clear_reveal || ws_mode != 2 || ws_fb_n == 0)
        return;
    for (uint32_t k = 0; k < ws_fb_n && k < 4; ++k)
        gr_wide_clear_margins((int)ws_fb_base[k], 0, 512, 0, 3);
}
