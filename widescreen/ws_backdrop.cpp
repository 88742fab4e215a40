// The per-frame coverage score of the native-wide extra columns with its
// 4:3 veto, and the renderers' backdrop queries with their settings.
#include "widescreen/ws_backdrop.h"

#include <cstring>

#include "gpu/gl/gl_wide_settings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws_regs.h"
#include "gpu/ws_state.h"
#include "host/frontend_state.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_internal.h"
#include "widescreen/ws_tags.h"

namespace {

int ws_nw_flat_backdrop = 0;

inline uint32_t frame_u32() { return (uint32_t)s_frame_count; }
inline bool fresh(uint32_t stamp) { return frame_u32() - stamp <= 2u; }

// C++ division truncates toward zero, which would misplace coordinates left of the grid:
// floor_div(-3, 8) is -1, not 0.
int64_t floor_div(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }

// Opens a new frame's grid. A frame number that went backwards discards the whole record; a
// collection still open, because no polygon or line closed it, is evaluated before its data is
// overwritten. Results of the last evaluation stay.
void start_collection(uint32_t f)
{
    WsBackdropCoverage &r = ws_bdx;
    if (r.active && (int32_t)(f - r.frame) < 0)
        ws_bdx_reset();
    else if (r.active && r.dirty)
        ws_bdx_evaluate();
    const int32_t w = ws_disp_w(), e = ws_nw_configured_offset();
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int32_t h = d.lines > 0 ? (int32_t)d.lines : 240;
    r.frame = f;
    r.active = 1;
    r.dirty = 1;
    r.disp_w = w;
    r.lines = h;
    r.extra = e;
    const int64_t tw = (int64_t)w + 2 * (int64_t)e;
    // Columns are 8 pixels wide and start at the left extra edge: width 320 with 53 extra gives
    // 426 pixels and 54 columns from x -53. A wider surface is cut to 1024 centred columns, the
    // size of col_rows.
    if (tw <= 8192) {
        r.grid_x0 = -e;
        r.cols = (int32_t)ceil_div(tw, 8);
    } else {
        r.grid_x0 = (w - 8192) / 2;
        r.cols = 1024;
    }
    if (h > 0) {
        // The row height is chosen so that at most 32 rows result, one bit each in a col_rows
        // word: 240 lines give 30 rows of 8.
        r.row_h = (h + 31) / 32;
        r.rows = (int32_t)ceil_div(h, r.row_h);
    } else {
        r.row_h = 1;
        r.rows = 0;
    }
    r.rect_count = 0;
    // Reversed limits, so the first rectangle sets both.
    r.min_x = 0x7FFFFFFF;
    r.max_x = (int32_t)0x80000000u;
    std::memset(r.col_rows, 0, sizeof r.col_rows);
}

uint32_t popcount(uint32_t v) { return (uint32_t)__builtin_popcount(v); }

}  // namespace

int g_ws_bd_phase_mode = 1;
WsBackdropCoverage ws_bdx = {};
int ws_nw_phase_backdrop = 0;
int ws_nw_textured_edges = 0;

void gpu_ws_set_nw_flat_backdrop(int on) { ws_nw_flat_backdrop = on != 0 ? 1 : 0; }
void gpu_ws_set_nw_phase_backdrop(int on) { ws_nw_phase_backdrop = on != 0 ? 1 : 0; }

void gpu_ws_set_nw_textured_edges(int on, int pct)
{
    ws_nw_textured_edges = on != 0 ? 1 : 0;
    g_ws_tex_edge_pct = pct;
}

int gpu_ws_nw_flat_backdrop_enabled() { return ws_nw_flat_backdrop; }

int gpu_ws_background_requires_full_composite()
{
    // True only for a configured aspect wider than 4:3; 16:9 gives 48 > 36. The 64-bit products
    // cannot overflow.
    return (ws_background_tags_in_use() && ws_mode == 2 && (int64_t)ws_cfg_num * 3 > (int64_t)ws_cfg_den * 4) ? 1
                                                                                                               : 0;
}

int gpu_ws_background_stretch_active()
{
    const uint32_t f = frame_u32(), t = ws_background_tag_last_frame();
    // f >= t is tested first because the unsigned difference would wrap if the tag's frame were
    // ahead.
    return (ws_background_tags_in_use() && ws_native_wide_active() && f >= t && f - t <= 2) ? 1 : 0;
}

// Clears the published copy in ws_bd_reveal too, so an old veto does not outlive the record.
void ws_bdx_reset()
{
    std::memset(&ws_bdx, 0, sizeof ws_bdx);
    ws_bd_reveal = WsBackdropReveal{0, 0, 0};
}

void ws_bdx_note_packet(uint32_t op, int32_t x, int32_t y)
{
    WsBackdropCoverage &r = ws_bdx;
    const uint32_t f = frame_u32();
    if (!(r.active && r.frame == f))
        start_collection(f);
    if (op >= 0x20 && op <= 0x5F) {
        // The first polygon or line closes the collection; rectangles later in the same frame are
        // ignored.
        if (r.dirty) {
            r.dirty = 0;
            ws_bdx_evaluate();
        }
        return;
    }
    // Of the rectangle commands 0x60..0x7F, only those with the texture bit count.
    if (op < 0x60 || op > 0x7F || !(op & 4))
        return;
    // Packets that are tagged, already backdrop or drawn by the host say nothing about how far the
    // game's own tiles reach.
    if ((gp0_cmd_source_addr != 0xFFFFFFFFu && psx_ws_prim_is_tagged()) || psx_ws_prim_in_backdrop() || ws_bg2d_host_packet() || !r.active || !r.dirty)
        return;
    int32_t w, h;
    // Bits 3 and 4 of the command give the size; only code 0 carries a size word, the fourth word
    // of a textured rectangle.
    switch ((op >> 3) & 3) {
    case 0:
        w = (int32_t)(gp0_cmd_buf[3] & 0x3FFu);
        h = (int32_t)((gp0_cmd_buf[3] >> 16) & 0x1FFu);
        break;
    case 1: w = h = 1; break;
    case 2: w = h = 8; break;
    default: w = h = 16; break;
    }
    if (w <= 0 || h <= 0)
        return;
    ++r.rect_count;
    if (x < r.min_x)
        r.min_x = x;
    if (x + w > r.max_x)
        r.max_x = x + w;
    // A column counts as covered when the rectangle holds its pixel 4, so small gaps do not spoil
    // it. A 16-pixel rectangle at the grid's start gives c0 0 and c1 2, with c1 exclusive.
    int64_t c0 = floor_div((int64_t)x - r.grid_x0 + 3, 8), c1 = floor_div((int64_t)x + w - r.grid_x0 + 3, 8);
    c0 = c0 < 0 ? 0 : c0;
    c1 = c1 > r.cols ? r.cols : c1;
    const int64_t half = r.row_h / 2;
    // Rows are sampled the same way at their middle line. Clamping to r.rows also keeps the shift
    // below within 32 bits.
    int64_t r0 = ceil_div((int64_t)y - half, r.row_h), r1 = ceil_div((int64_t)y + h - half, r.row_h);
    r0 = r0 < 0 ? 0 : r0;
    r1 = r1 > r.rows ? r.rows : r1;
    if (c0 >= c1 || r0 >= r1)
        return;
    uint32_t bits = 0;
    for (int64_t k = r0; k < r1; ++k)
        bits |= 1u << k;
    for (int64_t c = c0; c < c1; ++c)
        r.col_rows[c] |= bits;
}

// Scores the collected grid: first the original picture between the extra columns, then the extra
// columns themselves. Without rectangles or extra width it returns and leaves the previous results
// in place.
void ws_bdx_evaluate()
{
    WsBackdropCoverage &r = ws_bdx;
    if (!r.active || r.rect_count == 0 || r.extra <= 0 || r.disp_w <= 0 || r.lines <= 0)
        return;
    const uint32_t f = r.frame;
    // Bounds of the original picture in columns: with width 320 and 53 extra they are 7 and 47, so
    // 40 columns.
    const int64_t vs = floor_div(3 - (int64_t)r.grid_x0, 8), ve = floor_div((int64_t)r.disp_w - r.grid_x0 + 3, 8);
    const int64_t a = vs > 0 ? vs : 0, b = ve < r.cols ? ve : r.cols;
    r.eval_frame = f;
    r.rects = r.rect_count;
    r.x[0] = r.min_x;
    r.x[1] = r.max_x;
    r.reveal = r.extra;
    ++r.evaluations;
    const uint64_t cells = a < b ? (uint64_t)(b - a) * (uint64_t)r.rows : 0;
    if (cells == 0) {
        r.full = r.short_ = 0;
        r.canon_pct = r.left_pct = r.right_pct = 0;
        return;
    }
    const uint32_t mask = r.rows >= 32 ? 0xFFFFFFFFu : ((1u << r.rows) - 1u);
    uint64_t covered = 0;
    uint32_t row_count[32] = {};
    for (int64_t c = a; c < b; ++c) {
        const uint32_t bits = r.col_rows[c] & mask;
        covered += popcount(bits);
        for (int k = 0; k < 32; ++k)
            if (bits & (1u << k))
                ++row_count[k];
    }
    r.canon_pct = (uint32_t)(covered * 100u / cells);
    // With less than 90 percent of the original picture covered, the rectangles do not form a full
    // backdrop, and the sides are not judged. Comparing products avoids the truncation in
    // canon_pct.
    if (covered * 100u < cells * 90u) {
        r.full = r.short_ = 0;
        r.left_pct = r.right_pct = 0;
        return;
    }
    r.full = 1;
    r.short_ = 0;
    uint32_t full_rows = 0;
    int n = 0;
    // Only rows at least 90 percent filled in the original picture are expected to continue into
    // the sides; the others are left out of both side counts.
    for (int k = 0; k < r.rows && k < 32; ++k)
        if ((uint64_t)row_count[k] * 100u >= (uint64_t)(b - a) * 90u) {
            full_rows |= 1u << k;
            ++n;
        }
    uint64_t side_cells[2] = {0, 0}, side_cov[2] = {0, 0};
    const int64_t left_end = vs >= 1 ? (vs < r.cols ? vs : r.cols) : 0;
    for (int64_t c = 0; c < left_end; ++c) {
        side_cells[0] += (uint64_t)n;
        side_cov[0] += popcount(r.col_rows[c] & full_rows);
    }
    for (int64_t c = b; c < r.cols; ++c) {
        side_cells[1] += (uint64_t)n;
        side_cov[1] += popcount(r.col_rows[c] & full_rows);
    }
    // A side with nothing to cover counts as complete.
    r.left_pct = side_cells[0] ? (uint32_t)(side_cov[0] * 100u / side_cells[0]) : 100u;
    r.right_pct = side_cells[1] ? (uint32_t)(side_cov[1] * 100u / side_cells[1]) : 100u;
    const int32_t lo = r.min_x < r.grid_x0 ? r.min_x : r.grid_x0;
    const int64_t grid_hi = (int64_t)r.grid_x0 + 8 * (int64_t)r.cols;
    const int64_t hi = r.max_x > grid_hi ? r.max_x : grid_hi;
    // One missing side cell is enough. The lo and hi tests matter only when the grid was cut to
    // 1024 columns, since an uncut grid spans both extra edges by itself.
    const bool is_short = side_cov[0] < side_cells[0] || side_cov[1] < side_cells[1] || lo > -r.extra ||
                          hi < (int64_t)r.disp_w + r.extra;
    if (!is_short)
        return;
    r.short_ = 1;
    ++r.short_frames;
    // A single short frame raises no veto; a second one within 6 frames does. had_short is needed
    // because last_short is 0 both before any short frame and after one in frame 0.
    if (r.had_short && f - r.last_short <= 6u) {
        r.veto = 1;
        r.veto_frame = f;
    }
    r.had_short = 1;
    r.last_short = f;
    ws_bd_reveal = WsBackdropReveal{(uint32_t)r.veto, r.veto_frame, r.last_short};
}
