// Scrolling 2D backdrops: layout, camera views, the host arena test, the
// column hooks (and the fixed-ring variant) and the ring refill and check.
#include "widescreen/ws_bg2d.h"

#include "config/game_config.h"
#include "gpu/gpu_ws_regs.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_state.h"
#include "host/frontend_state.h"
#include "machine/memory.h"
#include "widescreen/ws_tags.h"

namespace {

// Splits the extra width of a widened frame between the two sides of a tile-layer backdrop and
// enlarges the game's column arithmetic to match. ws_view_sample turns camera position and bounds
// into the shared ws_view, which ws_bg2d_layer_view adjusts for layers that scroll on their own.
// The hooks round that view up to 16-pixel columns, and the first column-count or start-column
// hook of a frame also samples the view and refills the rings. With a host arena set, the hooks
// stop widening and its packets carry their own view. Otherwise begin and end calls bracket a
// layer's packets for ws_view_packet.
const KorvantelV4::GameConfig &defaults()
{
    static const KorvantelV4::GameConfig g{};
    return g;
}

inline uint32_t frame_u32() { return (uint32_t)s_frame_count; }

uint32_t ws_view_min_addr = 0, ws_view_max_addr = 0, ws_view_active_addr = 0;
int ws_view_bounds_override = 0;
int32_t ws_view_bounds_min = 0, ws_view_bounds_max = 0;
WsView ws_view = {0, 0, 0, 0, 0};
uint32_t ws_view_frame = 0xFFFFFFFFu;
int ws_view_layer = -1;
uint32_t ws_view_independent_mask = 0;
// Packet source range [start, end) of one layer, with the view that applies to those packets;
// frame lets old ranges expire.
struct LayerView {
    uint32_t start, end, frame;
    WsView view;
};
LayerView ws_view_layers[8] = {};

int g_zarn_freshfix = 1;
uint32_t g_zarn_refill_frame = 0xFFFFFFFFu;
int g_zarn_refill_cols = 0;
uint32_t s_stage_init_frame = 0xFFFFFFFFu;

// Native-wide applies to this frame (the 4:3 test covers the scene
// predicate).
bool nw_live() { return ws_mode == 2 && gpu_ws_present_native_43() == 0; }
bool anchored() { return ws_view_anchor_complete() && nw_live() && ws_disp_w() <= 384; }
bool arena_on() { return g_bg2d_host_size != 0; }
// True for a stamp of this frame or the one before. 0xFFFFFFFF means never set and is tested
// apart, because at frame 0 the unsigned difference would be 1.
bool recent(uint32_t frame) { return frame != 0xFFFFFFFFu && frame_u32() - frame <= 1u; }

WsView symmetric()
{
    if (!nw_live())
        return WsView{0, 0, 0, 0, 0};
    const int e = ws_nw_configured_offset();
    return WsView{e, e, 0, 0, 0};
}

int32_t s16_at(uint32_t a) { return (int16_t)(psx_read_half(a) & 0xFFFFu); }
uint32_t u16_at(uint32_t a) { return psx_read_half(a) & 0xFFFFu; }
uint32_t u8_at(uint32_t a) { return psx_read_byte(a) & 0xFFu; }
// Remainder that is never negative: mod(-1, 64) is 63, the ring column left of column 0. A ring
// size of 0 yields 0 instead of a division by zero.
int mod(int v, int n) { return n > 0 ? ((v % n) + n) % n : 0; }

uint32_t layer_record(int i) { return (uint32_t)g_bg2d_layer_base + (uint32_t)(i * g_bg2d_layer_struct_stride); }

// Widening of the column hooks applies.
bool hooks_widen() { return !arena_on() && nw_live() && ws_disp_w() <= 384; }

// Whole extra columns per side, rounded up so that a partly visible column is drawn: 53 pixels
// need (53 + 15) / 16 = 4.
void columns(int *l, int *r)
{
    const WsView v = ws_bg2d_layer_view(ws_view_layer);
    *l = v.left > 0 ? (v.left + 15) / 16 : 0;
    *r = (v.right + 15) / 16;
}

void per_frame_step()
{
    const uint32_t f = frame_u32();
    if (f == g_zarn_refill_frame)
        return;
    // Stamped before the work, so later hooks in the same frame return at once. The view must be
    // sampled before the refill, which asks ws_bg2d_layer_view how many columns to rewrite.
    g_zarn_refill_frame = f;
    if (anchored())
        ws_view_sample();
    if (!arena_on() && g_zarn_freshfix && nw_live() && ws_disp_w() <= 384 && ws_nw_offset() > 0)
        ws_bg2d_refill_all();
}

// One layer's scroll with its parent's added.
void layer_scroll(int i, int32_t *sx, int32_t *sy)
{
    const uint32_t rec = layer_record(i);
    *sx = s16_at(rec + 10);
    *sy = s16_at(rec + 14);
    // Bit 7 of the parent byte means the layer has no parent. Only one level is added; the
    // parent's own parent isn't followed.
    const uint32_t parent = u8_at(rec + 82);
    if (g_bg2d_parent_links && !(parent & 0x80u) && (int)parent < g_bg2d_layer_count) {
        *sx += s16_at(layer_record((int)parent) + 10);
        *sy += s16_at(layer_record((int)parent) + 14);
    }
}

struct RowSpan {
    int32_t y0;
    int first_ring_row;
    int count;
};
// Rows start one tile above the scroll position, giving 18 rows; with sy below 16 there is no full
// row above and 17 are used. For sy = 40, y0 is 24 and the first ring row is 1.
RowSpan row_span(int32_t sy)
{
    const int32_t y0 = sy - 16 > 0 ? sy - 16 : 0;
    if (sy >= 16)
        return RowSpan{y0, (int)((y0 & 0x1FF) / 16), 18};
    return RowSpan{y0, 0, 17};
}

// The map column D of world x g in layer i, or -1 when nothing is drawn.
int map_column(int i, int32_t g, int32_t sx)
{
    const uint32_t rec = layer_record(i);
    const int c = (int)u8_at(rec + 77), last = (int)u8_at(rec + 78);
    if (g < c * 256)
        return -1;
    int d = g / 256;
    if (d > last) {
        if (sx >= (last + 1) * 256)
            return -1;
        // Past the last column but with the scroll still inside the layer, the map repeats from
        // its first column: with columns 2 to 5, column 6 becomes 2.
        d -= last - c + 1;
    }
    return d;
}

uint32_t ring_cell(int i, int row, int col)
{
    // Each layer owns 32 rows of g_bg2d_ring_cols halfwords, hence cols * 64 bytes from one layer
    // to the next.
    return (uint32_t)g_bg2d_ring_base + (uint32_t)(i * g_bg2d_ring_cols * 64) +
           (uint32_t)((row * g_bg2d_ring_cols + col) * 2);
}

// Walks the source cells of one column: fn(ring row, tile cell address).
template <class Fn>
void walk_column(int i, int32_t g, int d, const RowSpan &rows, uint32_t map_base, uint32_t tile_base, uint32_t width,
                 Fn fn)
{
    const uint32_t stride = u16_at((uint32_t)g_bg2d_layer_stride_addr);
    uint32_t screen_row = (uint32_t)rows.y0 / 256u;
    int k = (rows.y0 / 16) % 16;
    const uint32_t cell_col = (uint32_t)((g / 16) % 16);
    for (int j = 0; j < rows.count; ++j) {
        // The map byte picks a block of 16 x 16 halfword cells, 512 bytes long, in which a row
        // takes 32 bytes. k steps down the block, and after row 15 the walk moves to the next map
        // row.
        const uint32_t n = u8_at(map_base + (uint32_t)i * stride + screen_row * width + (uint32_t)d);
        fn((rows.first_ring_row + j) % 32, tile_base + n * 512u + (uint32_t)k * 32u + cell_col * 2u);
        if (++k == 16) {
            k = 0;
            ++screen_row;
        }
    }
}

WsView host_packet_view(uint32_t slot)
{
    const uint32_t p = slot + 4u;
    const uint32_t tag = psx_read_word(p + 24) & 0x7FFFFFFFu;
    const uint32_t xw = psx_read_word(p + 12);
    const int32_t x = tag == kWsHostArenaTag + 1u ? (int16_t)(xw & 0xFFFFu) : (int32_t)xw;
    const int32_t pl = (int32_t)psx_read_word(p + 16), pr = (int32_t)psx_read_word(p + 20);
    const int32_t e = nw_live() ? ws_nw_configured_offset() : 0;
    WsView v{};
    v.left = ws_mode == 2 ? x + e - pl : x - pl;
    // Left, right and both pads must add up to 2 * e, the whole extra width.
    v.right = 2 * e - v.left - pl - pr;
    v.shift = x;
    v.pad_left = pl;
    v.pad_right = pr;
    return v;
}

}  // namespace

int g_bg2d_layer_base = (int)defaults().bg2d_layer_base;
int g_bg2d_ring_base = (int)defaults().bg2d_ring_base;
int g_bg2d_map_size_addr = (int)defaults().bg2d_map_size_addr;
int g_bg2d_layer_stride_addr = (int)defaults().bg2d_layer_stride_addr;
int g_bg2d_ring_cols = (int)defaults().bg2d_ring_cols;
int g_bg2d_layer_count = (int)defaults().bg2d_layer_count;
int g_bg2d_layer_struct_stride = (int)defaults().bg2d_layer_struct_stride;
int g_bg2d_packet_cap = (int)defaults().bg2d_packet_cap;
int g_bg2d_parent_links = 1;
int g_bg2d_native_cols = 21;
uint32_t g_bg2d_host_base = 0, g_bg2d_host_size = 0, g_bg2d_host_generation = 0;

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, int ring_cols, int layer_count, int layer_struct_stride,
                           int packet_cap)
{
    g_bg2d_layer_base = (int)layer_base;
    g_bg2d_ring_base = (int)ring_base;
    g_bg2d_map_size_addr = (int)map_size_addr;
    g_bg2d_layer_stride_addr = (int)layer_stride_addr;
    g_bg2d_ring_cols = ring_cols;
    g_bg2d_layer_count = layer_count;
    g_bg2d_layer_struct_stride = layer_struct_stride;
    g_bg2d_packet_cap = packet_cap;
}

void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size)
{
    g_bg2d_host_base = base & 0x1FFFFFFFu;
    // A size of 0 switches arena mode off, and so does a base that isn't 32-byte aligned or room
    // for less than one slot. ws_bg2d_host_packet relies on this when it computes size - 32.
    g_bg2d_host_size = (size < 32 || (g_bg2d_host_base & 31u) != 0) ? 0 : size;
}

int gpu_ws_bg2d_set_parent_links(int on) { return g_bg2d_parent_links = on != 0 ? 1 : 0; }

int gpu_ws_set_view_anchor(uint32_t camera_addr, uint32_t min_addr, uint32_t max_addr, uint32_t active_addr)
{
    ws_view_camera_addr = camera_addr;
    ws_view_min_addr = min_addr;
    ws_view_max_addr = max_addr;
    ws_view_active_addr = active_addr;
    // New anchors drop the bounds override and invalidate the sampled view, so an override has to
    // be set after the anchor. Until the next sample ws_view_current returns the symmetric split.
    ws_view_bounds_override = 0;
    ws_view = WsView{0, 0, 0, 0, 0};
    ws_view_frame = 0xFFFFFFFFu;
    gr_wide_set_view(0, 0, 0, 0);
    return 0;
}

int gpu_ws_set_view_bounds_override(int on, int32_t min, int32_t max)
{
    ws_view_bounds_min = min;
    ws_view_bounds_max = max;
    ws_view_bounds_override = (on != 0 && max >= min) ? 1 : 0;
    return ws_view_bounds_override;
}

int ws_view_anchor_complete()
{
    return ws_view_camera_addr != 0 && ws_view_min_addr != 0 && ws_view_max_addr != 0 && ws_view_active_addr != 0;
}

void ws_view_sample()
{
    const int32_t max = ws_view_bounds_override ? ws_view_bounds_max : s16_at(ws_view_max_addr);
    const int32_t min = ws_view_bounds_override ? ws_view_bounds_min : s16_at(ws_view_min_addr);
    const int32_t cam = s16_at(ws_view_camera_addr);
    WsView v{0, 0, 0, 0, 0};
    if (nw_live()) {
        const int32_t e = ws_nw_configured_offset();
        if (e <= 0 || max < min || cam < min || cam > max) {
            v = WsView{e, e, 0, 0, 0};
        } else {
            const int32_t dl = cam - min, dr = max - cam;
            // Gives the left side up to e pixels, fewer when the camera is near min, and offers
            // the rest to the right; what the right can't use goes back left as far as dl allows.
            // With e = 53, bounds 0..1000 and camera 10, left is 10, right 96 and shift -43. With
            // bounds 0..60 and camera 20, left is 20, right 40 and the remaining 46 become two
            // pads of 23.
            const int32_t a = 2 * e - (e < dl ? e : dl);
            v.right = a < dr ? a : dr;
            v.left = 2 * e - v.right < dl ? 2 * e - v.right : dl;
            const int32_t pad = 2 * e - v.left - v.right;
            v.pad_left = pad / 2;
            v.pad_right = pad - v.pad_left;
            v.shift = v.left + v.pad_left - e;
        }
        if (u8_at(ws_view_active_addr) == 0)
            v = WsView{e, e, 0, 0, 0};
    }
    ws_view = v;
    ws_view_frame = frame_u32();
}

WsView ws_view_current()
{
    if (anchored() && recent(ws_view_frame))
        return ws_view;
    return symmetric();
}

uint32_t ws_bg2d_host_packet()
{
    const uint32_t size = g_bg2d_host_size;
    if (size == 0 || gp0_cmd_source_addr == 0xFFFFFFFFu)
        return 0;
    const uint32_t p = gp0_cmd_source_addr & 0x1FFFFFFFu;
    if (p < g_bg2d_host_base + 4u)
        return 0;
    // Command words begin 4 bytes into a slot, so a valid offset is a multiple of 32 with a full
    // slot behind it. The tag is read only after that test.
    const uint32_t o = p - 4u - g_bg2d_host_base;
    if ((o & 31u) != 0 || o > size - 32u)
        return 0;
    const uint32_t tag = psx_read_word(p + 24) & 0x7FFFFFFFu;
    return (tag == kWsHostArenaTag || tag == kWsHostArenaTag + 1u) ? p - 4u : 0;
}

WsView ws_view_packet()
{
    if (const uint32_t slot = ws_bg2d_host_packet())
        return host_packet_view(slot);
    if (anchored() && gp0_cmd_source_addr != 0xFFFFFFFFu) {
        const uint32_t a = gp0_cmd_source_addr & 0x1FFFFFFFu;
        // A layer still between its begin and end calls has an empty range and can't match.
        for (const LayerView &l : ws_view_layers)
            if (recent(l.frame) && a >= l.start && a < l.end)
                return l.view;
    }
    return ws_view_current();
}

void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi)
{
    ws_nw_left_hud_packet_lo = lo & 0x1FFFFFFFu;
    ws_nw_left_hud_packet_hi = hi & 0x1FFFFFFFu;
}

int ws_nw_left_hud_packet()
{
    const uint32_t s = gp0_cmd_source_addr, lo = ws_nw_left_hud_packet_lo, hi = ws_nw_left_hud_packet_hi;
    return (s != 0xFFFFFFFFu && lo < hi && (s & 0x1FFFFFFFu) >= lo && (s & 0x1FFFFFFFu) < hi) ? 1 : 0;
}

int ws_view_packet_unshifted()
{
    if (ws_mode != 2 || gpu_ws_present_native_43() != 0)
        return 0;
    int anchor = 0;
    if (!ws_nw_left_hud_packet() && !ws_explicit_hud_anchor(&anchor))
        return 0;
    return (g_bg2d_host_size != 0 && ws_packet_world_role()) ? 0 : 1;
}

WsView ws_bg2d_layer_view(int layer)
{
    WsView def = (anchored() && recent(ws_view_frame)) ? ws_view : symmetric();
    // A layer's own split needs a complete anchor, its bit in the mask and no parent (bit 7 set
    // below); the others follow the camera view.
    if (!anchored() || layer < 0 || layer > 7 || !(ws_view_independent_mask & (1u << layer)))
        return def;
    const uint32_t rec = layer_record(layer);
    if (!(u8_at(rec + 82) & 0x80u))
        return def;
    const int32_t e = ws_nw_configured_offset();
    const int32_t sx = s16_at(rec + 10);
    const int32_t lo = (int32_t)u8_at(rec + 77) * 256, hi = ((int32_t)u8_at(rec + 78) + 1) * 256;
    const int32_t w = ws_disp_w(), t = w + 2 * e;
    WsView v = def;
    if (hi - lo >= t && lo <= sx && sx + w <= hi) {
        // The layer covers the whole widened width, so only the split moves. With e = 53, width
        // 320, a layer of 0..1024 and sx = 690, b is 426 - 334 = 92, so left is 92 and right 14,
        // exactly what remains before 1024.
        const int32_t a = def.shift + e < sx - lo ? def.shift + e : sx - lo;
        const int32_t b = t - (hi - sx);
        v.left = a > b ? a : b;
        v.right = 2 * e - v.left;
        v.shift = v.left - e;
    } else if (hi - lo < t && arena_on() && u8_at(rec + 77) <= u8_at(rec + 78)) {
        // The layer is narrower than the widened view, so the uncovered width becomes two pads: a
        // 256-pixel layer in a 426-pixel view gets 85 on each side.
        const int32_t pad = t - (hi - lo);
        v.pad_left = pad / 2;
        v.pad_right = pad - v.pad_left;
        v.left = sx > lo ? sx - lo : 0;
        v.right = sx + w < hi ? hi - sx - w : 0;
        v.shift = v.pad_left + (sx - lo) - e;
    }
    return v;
}

void gpu_ws_bg2d_begin_view_layer(int layer, uint32_t start_addr, uint32_t independent_mask)
{
    if (arena_on() && layer == 0) {
        ++g_bg2d_host_generation;
        if (anchored())
            ws_view_sample();
    }
    if (anchored() && layer >= 0 && layer <= 7) {
        ws_view_layer = layer;
        ws_view_independent_mask = independent_mask;
        LayerView &l = ws_view_layers[layer];
        // The range stays empty until gpu_ws_bg2d_end_view_layer fills in end and the view, so the
        // two calls must be paired for each layer.
        l.start = l.end = start_addr & 0x1FFFFFFFu;
        l.frame = frame_u32();
    }
}

void gpu_ws_bg2d_end_view_layer(int layer, uint32_t end_addr)
{
    if (!anchored() || layer < 0 || layer > 7)
        return;
    ws_view_layers[layer].end = end_addr & 0x1FFFFFFFu;
    ws_view_layers[layer].view = ws_bg2d_layer_view(layer);
    ws_view_layer = -1;
}

int gpu_ws_bg2d_get_view(int layer, WsView *out)
{
    if (!out || !nw_live() || ws_disp_w() > 384)
        return 0;
    *out = ws_bg2d_layer_view(layer);
    return ws_disp_w();
}

// ---- Column hooks ------------------------------------------------------------------------

uint32_t psx_ws_bg2d_cols(uint32_t n)
{
    per_frame_step();
    g_bg2d_native_cols = (int)n;
    if (!hooks_widen())
        return n;
    int l, r;
    columns(&l, &r);
    return n + (uint32_t)(l + r);
}

uint32_t psx_ws_bg2d_startcol(uint32_t start, uint32_t mask)
{
    per_frame_step();
    if (!hooks_widen())
        return start & mask;
    int l, r;
    columns(&l, &r);
    // The start moves left by the extra columns and wraps in the ring: start 2 with l = 4 and mask
    // 0x3F gives 62.
    return (start - (uint32_t)l) & mask;
}

uint32_t psx_ws_bg2d_startx(uint32_t x)
{
    if (!hooks_widen())
        return x;
    int l, r;
    columns(&l, &r);
    // Must use the same column count as the start column, 16 pixels each, or tiles and their
    // positions drift apart.
    return x - 16u * (uint32_t)l;
}

uint32_t psx_ws_bg2d_stream_left(uint32_t x) { return psx_ws_bg2d_startx(x); }

uint32_t psx_ws_bg2d_stream_right(uint32_t x)
{
    if (!hooks_widen())
        return x;
    int l, r;
    columns(&l, &r);
    return x + 16u * (uint32_t)r;
}

static uint32_t undercap(uint32_t i, uint32_t cap)
{
    int l = 0, r = 0;
    if (hooks_widen())
        columns(&l, &r);
    // Extra columns need more packets, so the configured cap replaces the game's own while any
    // column is added.
    return l + r > 0 ? (i < (uint32_t)g_bg2d_packet_cap ? 1u : 0u) : (i < cap ? 1u : 0u);
}

uint32_t psx_ws_bg2d_undercap(uint32_t i, uint32_t cap) { return undercap(i, cap); }
uint32_t psx_ws_zarn_bg_cols(uint32_t n) { return psx_ws_bg2d_cols(n); }
uint32_t psx_ws_zarn_bg_startcol(uint32_t start) { return psx_ws_bg2d_startcol(start, 0x3Fu); }
uint32_t psx_ws_zarn_bg_startx(uint32_t x) { return psx_ws_bg2d_startx(x); }
uint32_t psx_ws_zarn_bg_stream_left(uint32_t x) { return psx_ws_bg2d_stream_left(x); }
uint32_t psx_ws_zarn_bg_stream_right(uint32_t x) { return psx_ws_bg2d_stream_right(x); }
uint32_t psx_ws_zarn_bg_undercap(uint32_t i) { return undercap(i, 1000u); }

// Can refill on each call, unlike the once-per-frame step, and hands the guest value back
// unchanged.
uint32_t psx_ws_zarn_bg_refill_all(uint32_t v)
{
    if (!arena_on() && g_zarn_freshfix && nw_live() && ws_disp_w() <= 384 && ws_nw_configured_offset() > 0)
        ws_bg2d_refill_all();
    return v;
}

void psx_ws_zarn_bg_stage_init()
{
    if (!ws_clear_reveal || ws_mode != 2 || arena_on() || s_stage_init_frame == frame_u32())
        return;
    s_stage_init_frame = frame_u32();
    for (uint32_t k = 0; k < ws_fb_n && k < 4; ++k)
        gr_wide_clear_margins((int)ws_fb_base[k], 0, 512, 0, 3);
}

uint32_t psx_ws_zarn_bg_bufbase(uint32_t v) { return v; }

int gpu_ws_zarn_set_freshfix(int on) { return g_zarn_freshfix = on != 0 ? 1 : 0; }
int gpu_ws_zarn_freshfix_get() { return g_zarn_freshfix; }
int gpu_ws_zarn_refill_cols() { return g_zarn_refill_cols; }

// ---- Ring refill and check -------------------------------------------------------------

void ws_bg2d_refill_all()
{
    g_zarn_refill_cols = 0;
    const uint32_t map_base = psx_read_word(0x1F800004u), tile_base = psx_read_word(0x1F800008u);
    const uint32_t width = u8_at((uint32_t)g_bg2d_map_size_addr);
    for (int i = 0; i < g_bg2d_layer_count; ++i) {
        int32_t sx, sy;
        layer_scroll(i, &sx, &sy);
        const WsView v = ws_bg2d_layer_view(i);
        // With 53 pixels on each side and 21 native columns, c runs from -4 to 24, which is 29
        // columns.
        const int c0 = -((v.left + 15) / 16), c1 = (v.right + 15) / 16 + g_bg2d_native_cols - 1;
        const RowSpan rows = row_span(sy);
        for (int c = c0; c <= c1; ++c) {
            const int32_t g = sx + 16 * c;
            // Left of world x 0 the map has no cells, so the ring cells are blanked; this happens
            // even when no map is loaded.
            if (g < 0) {
                const int col = mod(c + sx / 16, g_bg2d_ring_cols);
                for (int j = 0; j < rows.count; ++j)
                    psx_host_write_half(ring_cell(i, (rows.first_ring_row + j) % 32, col), 0);
                continue;
            }
            // Without a map, tiles or width there is no source, and existing cells are left as
            // they are.
            if (map_base == 0 || tile_base == 0 || width == 0)
                continue;
            ++g_zarn_refill_cols;
            const int d = map_column(i, g, sx);
            if (d < 0)
                continue;
            const int col = mod(g / 16, g_bg2d_ring_cols);
            walk_column(i, g, d, rows, map_base, tile_base, width, [&](int ring_row, uint32_t src) {
                psx_host_write_half(ring_cell(i, ring_row, col), u16_at(src));
            });
        }
    }
}

// Compares the native columns only and changes nothing in the ring. A missing map, tile base or
// width ends the loop at once with 0 compared, which is different from a match.
int gpu_ws_zarn_validate(int *mismatches)
{
    int compared = 0, differ = 0;
    const uint32_t map_base = psx_read_word(0x1F800004u), tile_base = psx_read_word(0x1F800008u);
    const uint32_t width = u8_at((uint32_t)g_bg2d_map_size_addr);
    for (int i = 0; i < g_bg2d_layer_count && map_base && tile_base && width; ++i) {
        int32_t sx, sy;
        layer_scroll(i, &sx, &sy);
        const RowSpan rows = row_span(sy);
        for (int c = 0; c < g_bg2d_native_cols; ++c) {
            const int32_t g = sx + 16 * c;
            const int d = g < 0 ? -1 : map_column(i, g, sx);
            if (d < 0)
                continue;
            const int col = mod(g / 16, g_bg2d_ring_cols);
            compared += rows.count;
            walk_column(i, g, d, rows, map_base, tile_base, width, [&](int ring_row, uint32_t src) {
                if (u16_at(ring_cell(i, ring_row, col)) != u16_at(src))
                    ++differ;
            });
        }
    }
    if (mismatches)
        *mismatches = differ;
    return compared;
}
