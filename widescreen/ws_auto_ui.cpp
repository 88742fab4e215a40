// X-squash transforms of the packet now executing: prepass items squeezed
// (or scaled proportionally) about their group's anchor, explicit HUD
// anchors, sprite anchors and fixed-size sprites, and the screen tags that
// squeeze a quad about the tag's anchor or map it into a stretched span.
#include <cmath>
#include <cstdint>

#include "gpu/gpu.h"
#include "gpu/gpu_ws_regs.h"
#include "gpu/ws_state.h"
#include "machine/mod_arena.h"
#include "widescreen/ws_hud.h"

namespace {

// The frame squeezes: X-squash configured, and with a mode set, neither the
// native-scene predicate nor the 4:3 fallback applies.
bool squash_live()
{
    if (ws_xnum == ws_xden)
        return false;
    if (ws_mode == 0)
        return true;
    if (s_ws_native_scene_predicate && s_ws_native_scene_predicate() != 0)
        return false;
    return gpu_ws_present_native_43() == 0;
}

// Falls back to 240 lines while the display reports none.
int display_lines()
{
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return d.lines ? (int)d.lines : 240;
}

uint64_t current_hash() { return ws_current_packet_hash(); }

// Halves go away from zero (2.5 to 3, -2.5 to -3), so points mirrored about an anchor stay
// mirrored after scaling.
inline int round_away(double v) { return (int)(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }

// The proportional scale s (> 0) when it applies, else 0.
double proportional_scale()
{
    const int n = ws_xnum, d = ws_xden;
    if (!ws_auto_ui_proportional || ws_mode == 2 || d <= 0)
        return 0.0;
    // q compares the squeeze with 3/4. A ratio of 3/4 gives q = 1 and no proportional scaling; a
    // ratio of 1/2 gives q = 0.667 and s of about 0.816.
    const double q = (4.0 / 3.0) * (double)n / (double)d;
    return q < 1.0 ? std::sqrt(q) : 0.0;
}

// x takes both the squeeze and s, y only s. With ratio 1/2, s 0.816 and anchor 0, the point (100,
// 100) goes to (41, 82).
inline int scale_x(int x, int a, double s) { return a + round_away((x - a) * ((double)ws_xnum / ws_xden) * s); }
inline int scale_y(int y, int b, double s) { return b + round_away((y - b) * s); }

// Negative, zero and positive anchors pick the left edge, centre and right edge of the display,
// the x that ws_squeeze_x leaves in place.
int explicit_fixed_point(int anchor)
{
    const int dx = ws_disp_x(), W = ws_disp_w();
    return anchor < 0 ? dx : (anchor == 0 ? dx + W / 2 : dx + W);
}

// Moves UI centred on the display to the middle of its left or right half: for a width of 320 the
// shift is -80 for copy 0, +80 for copy 1 and 0 otherwise.
inline int shared_copy_shift()
{
    const int W = ws_disp_w();
    if (ws_shared_ui_copy == 0)
        return W / 4 - W / 2;
    if (ws_shared_ui_copy == 1)
        return 3 * W / 4 - W / 2;
    return 0;
}

// Steps 1-5 of the item transforms: 1 with the fixed point of an explicit
// anchor, 2 with an item, 0 for nothing.
int item_transform_begin(const int *x, const int *y, int n, bool rect, int *fixed,
                         const WidescreenUiItem **item)
{
    // An explicit anchor is tried first and wins over tags, the size test and prepass items.
    int a = 0;
    if (squash_live() && ws_explicit_hud_anchor(&a) == 1) {
        *fixed = explicit_fixed_point(a);
        return 1;
    }
    if (ws_xnum == ws_xden)
        return 0;
    // Tagged packets are left out here, as the tag supplies its own anchor or span.
    if (ws_mode != 0 && gp0_cmd_source_addr != 0xFFFFFFFFu && psx_ws_prim_is_tagged())
        return 0;
    if (rect || (n == 4 && ws_axis_aligned_quad(x, y))) {
        int minx = x[0], maxx = x[0], miny = y[0], maxy = y[0];
        for (int k = 1; k < n; ++k) {
            minx = x[k] < minx ? x[k] : minx;
            maxx = x[k] > maxx ? x[k] : maxx;
            miny = y[k] < miny ? y[k] : miny;
            maxy = y[k] > maxy ? y[k] : maxy;
        }
        const int dx = ws_disp_x(), W = ws_disp_w(), H = display_lines();
        // A shape that covers the display, or is both wider than half and taller than a quarter of
        // it, is not treated as UI. At 320x240 that means more than 160 wide and more than 60
        // high. Triangles and skewed quads skip this test.
        if ((minx <= dx && maxx >= dx + W && miny <= 0 && maxy >= H) || (maxx - minx > W / 2 && maxy - miny > H / 4))
            return 0;
    }
    *item = ws_auto_ui_item();
    return *item ? 2 : 0;
}

void transform_vertices(int *x, int *y, int n)
{
    int fixed = 0;
    const WidescreenUiItem *item = nullptr;
    const int what = item_transform_begin(x, y, n, false, &fixed, &item);
    if (what == 1) {
        for (int k = 0; k < n; ++k)
            x[k] = ws_squeeze_x(x[k], fixed);
        return;
    }
    if (what != 2)
        return;
    const double s = proportional_scale();
    for (int k = 0; k < n; ++k) {
        if (s > 0.0) {
            x[k] = scale_x(x[k], item->anchor_x, s);
            y[k] = scale_y(y[k], item->anchor_y, s);
        } else {
            x[k] = ws_squeeze_x(x[k], item->anchor_x);
        }
        // The shift comes after the squeeze, so it is not scaled, and explicit anchors return
        // earlier without it.
        x[k] += shared_copy_shift();
    }
    ++ws_auto_ui_transform_count;
}

}  // namespace

// Squeezes x toward a, rounding to nearest with halves away from a. With ratio 3/4 and a 160, x
// 100 becomes 115 and x 260 becomes 235. A denominator of zero or less leaves x unchanged.
int ws_squeeze_x(int x, int a)
{
    const int64_t n = ws_xnum, d = ws_xden;
    if (d <= 0)
        return x;
    const int64_t half = d / 2, diff = (int64_t)x - a;
    return (int)(a + (diff * n + (diff >= 0 ? half : -half)) / d);
}

// Never returns less than 1 with a valid ratio, so a one-pixel sprite does not vanish: width 1 at
// ratio 1/4 would round to 0.
int ws_squeeze_w(int w)
{
    const int64_t n = ws_xnum, d = ws_xden;
    if (d <= 0)
        return w;
    const int64_t r = ((int64_t)w * n + d / 2) / d;
    return r < 1 ? 1 : (int)r;
}

// Finds the prepass item recorded for the executing packet, or null. The source key alone is not
// enough, because packet memory can be rewritten after the prepass; word count and hash must match
// too. The first item with the key decides, and a mismatch is reported as stale.
const WidescreenUiItem *ws_auto_ui_item()
{
    if (!ws_auto_ui_squash || ws_xnum == ws_xden)
        return nullptr;
    if (ws_mode != 0 && !squash_live())
        return nullptr;
    const uint32_t s = gp0_cmd_source_addr;
    if (s == 0xFFFFFFFFu)
        return nullptr;
    const uint32_t key = psx_gpu_packet_key(s);
    const WsUiPrepassView v = ws_ui_prepass_view();
    for (uint32_t i = 0; i < v.item_count; ++i) {
        const WidescreenUiItem &it = v.items[i];
        if (it.src != key)
            continue;
        if (it.word_count == (uint32_t)gp0_words_needed && it.hash == current_hash()) {
            ++ws_auto_ui_candidate_count;
            return &it;
        }
        ws_ui_prepass_stale(1, key);
        return nullptr;
    }
    return nullptr;
}

// Applies the same match as ws_auto_ui_item but touches no counters and reports nothing stale, so
// it can be asked freely.
int ws_auto_ui_centred_packet()
{
    const uint32_t s = gp0_cmd_source_addr;
    if (s == 0xFFFFFFFFu)
        return 0;
    const WsUiPrepassView v = ws_ui_prepass_view();
    if (v.item_count == 0)
        return 0;
    const uint32_t key = psx_gpu_packet_key(s);
    for (uint32_t i = 0; i < v.item_count; ++i) {
        const WidescreenUiItem &it = v.items[i];
        if (it.src == key)
            return it.centred && it.word_count == (uint32_t)gp0_words_needed && it.hash == current_hash() ? 1 : 0;
    }
    return 0;
}

void ws_auto_ui_transform_part(int x[3], int y[3]) { transform_vertices(x, y, 3); }
void ws_auto_ui_transform_quad(int x[4], int y[4]) { transform_vertices(x, y, 4); }

// Treats the rectangle as two corners. Returns 1 when it was transformed, and 0 with the arguments
// untouched.
int ws_auto_ui_transform_rect(int *x, int *y, int *w, int *h)
{
    const int xs[2] = {*x, *x + *w}, ys[2] = {*y, *y + *h};
    int fixed = 0;
    const WidescreenUiItem *item = nullptr;
    const int what = item_transform_begin(xs, ys, 2, true, &fixed, &item);
    if (what == 1) {
        *x = ws_squeeze_x(*x, fixed);
        *w = ws_squeeze_w(*w);
        return 1;
    }
    if (what != 2)
        return 0;
    const double s = proportional_scale();
    if (s > 0.0) {
        // Both edges are scaled and the width taken from their difference, so rectangles that
        // share an edge and an anchor still meet after rounding.
        const int l = scale_x(xs[0], item->anchor_x, s), r = scale_x(xs[1], item->anchor_x, s);
        const int t = scale_y(ys[0], item->anchor_y, s), b = scale_y(ys[1], item->anchor_y, s);
        *x = l;
        *y = t;
        *w = r - l < 1 ? 1 : r - l;
        *h = b - t < 1 ? 1 : b - t;
    } else {
        *x = ws_squeeze_x(*x, item->anchor_x);
        *w = ws_squeeze_w(*w);
    }
    *x += shared_copy_shift();
    ++ws_auto_ui_transform_count;
    return 1;
}

// Returns the new width, or 0 when the sprite stays as it is. The order is sprite tag, then
// explicit anchor or prepass item, then, if ws_hud_sprt is on, an anchor guessed from position.
int ws_sprt_fixed_transform(int *x, int *y, int w, int *h)
{
    if (ws_xnum == ws_xden)
        return 0;
    if (ws_mode != 0 && !squash_live())
        return 0;
    const bool sourced = gp0_cmd_source_addr != 0xFFFFFFFFu;
    const bool wide_frame = ws_mode == 0 || gpu_ws_present_native_43() == 0;
    int a = 0;
    // Checked before the tag, whose branch would return before ws_auto_ui_transform_rect could
    // apply the explicit anchor.
    const bool explicit_anchor = sourced && wide_frame && ws_explicit_hud_anchor(nullptr) == 1;
    if (!explicit_anchor && sourced && ws_tagged_anchor(&a)) {
        *x = ws_squeeze_x(*x, a);
        return ws_squeeze_w(w);
    }
    int nw = w;
    if (ws_auto_ui_transform_rect(x, y, &nw, h))
        return nw;
    if (!ws_hud_sprt)
        return 0;
    const int dx = ws_disp_x(), W = ws_disp_w();
    // c is six times the sprite centre, which allows a test against thirds of the display without
    // division. At width 320, a 16-pixel sprite at offset 20 gives 168, below 640, so it anchors
    // left.
    const int64_t c = 3 * (2 * (int64_t)(*x - dx) + w);
    const int anchor = c < 2 * (int64_t)W ? dx : (c > 4 * (int64_t)W ? dx + W : dx + W / 2);
    *x = ws_squeeze_x(*x, anchor);
    return ws_squeeze_w(w);
}

const WidescreenPacketTag *ws_screen_tag()
{
    if (ws_mode != 1 || ws_xnum == ws_xden || !squash_live() || gp0_cmd_source_addr == 0xFFFFFFFFu)
        return nullptr;
    // Tags are looked up by the address one word before the command word.
    return ws_screen_tag_lookup(gp0_cmd_source_addr - 4u);
}

void ws_screen_transform_quad(int x[4])
{
    const WidescreenPacketTag *t = ws_screen_tag();
    if (!t)
        return;
    // An empty span means a plain squeeze about the tag's anchor; it also keeps the division below
    // from meeting a zero span.
    if (t->stretch_x1 <= t->stretch_x0) {
        for (int k = 0; k < 4; ++k)
            x[k] = ws_squeeze_x(x[k], t->anchor_x);
        return;
    }
    // Each end of the span is squeezed about its own anchor, then x is mapped linearly between the
    // results. At ratio 3/4 a span of 40..280 with anchors 0 and 320 becomes 30..290, and x 160
    // stays at 160.
    const int64_t L = ws_squeeze_x(t->stretch_x0, t->stretch_anchor0);
    const int64_t R = ws_squeeze_x(t->stretch_x1, t->stretch_anchor1);
    const int64_t span = (int64_t)t->stretch_x1 - t->stretch_x0;
    for (int k = 0; k < 4; ++k) {
        const int64_t p = ((int64_t)x[k] - t->stretch_x0) * (R - L);
        const int64_t r = p >= 0 ? span >> 1 : -(span / 2);
        x[k] = (int)(L + (p + r) / span);
    }
}
