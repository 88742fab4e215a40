// The GPU core: GP0 packet assembly and command execution, GP1 and GPUSTAT,
// GPUREAD transfers, reset, the VBlank tick and the register snapshot. All
// drawing goes through the renderer interface; CPU-to-VRAM pixels are stored
// straight into the exact VRAM and handed to the renderer per rectangle.
#include "gpu/gpu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/interrupts.h"
#include "machine/sio.h"
#include "state/rollback.h"
#include "machine/memory.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_dispatch.h"
#include "machine/psx_video_timing.h"
#include "diag/psx_fatal.h"
#include "gpu/gpu_color_lut.h"
#include "gpu/gpu_vram.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "gpu/gpu_ws_regs.h"
#include "gpu/ws_state.h"
#include "widescreen/text_xlate.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_census.h"
#include "widescreen/ws_hud.h"
#include "widescreen/ws_tags.h"
#include "diag/debug_server.h"
#include "diag/trace_rings.h"
#include "render/render_pass.h"
#include "machine/gte_precision.h"
#include "machine/mod_arena.h"
#include "machine/pgxp.h"
#include "mods/mod_runtime.h"
#include "mods/mod_services.h"
#include "runtime/dirty_ram_interp.h"
#include "host/netplay.h"
#include "host/frontend_state.h"

// Neighbours that may not be linked in yet: weak references, used only when
// present.
__attribute__((weak)) uint16_t mod_texture_packet_bank(uint32_t packet_address, const uint32_t* words, int word_count);
__attribute__((weak)) int mod_texture_packet_precision(uint32_t packet_address, float scale[3], float offset[6]);
__attribute__((weak)) int gl_renderer_texture_banks_supported();
__attribute__((weak)) int gl_renderer_select_texture_bank(uint32_t id);
__attribute__((weak)) int gl_renderer_select_texture_bank_live_clut(uint32_t id);
__attribute__((weak)) void gl_renderer_note_wide_triangle_recovery(int rescued);
__attribute__((weak)) int gl_renderer_pgxp_render_wanted();
__attribute__((weak)) int gl_renderer_frame_generation();
__attribute__((weak)) void gl_renderer_fg_source(const uint32_t* hashes, const int32_t* view_xyz,
                                                 const int32_t* distances, const int32_t* xs, const int32_t* ys);

static uint64_t frame_now() { return s_frame_count; }

// The start columns of the last display areas that GP1(05h) selected, at most four, oldest first.
// A drawing area whose left edge equals one of them is taken to be a display buffer, which decides
// whether native-wide margins are cleared for it.
uint32_t ws_fb_base[4] = {0, 0, 0, 0};
uint32_t ws_fb_n = 0;

// ====================================================================== state

// Drawing environment (GP0 E1h-E6h).
uint32_t texpage_x, texpage_y, semi_transparency, texpage_colors;
static uint32_t dither_enabled, draw_to_display, texture_disable;
static uint32_t texture_window_value;
static uint32_t set_mask_bit, check_mask_bit;
// Right and bottom are inclusive: a shape is outside on the right only when the edge is less than
// its smallest x. The reset value of all zeros is therefore an area of one pixel, not an empty
// one.
uint32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
int32_t draw_offset_x, draw_offset_y;

// Display (GP1).
static uint32_t interlace_field, reverse_flag;
static uint32_t hres1, hres2;
uint32_t vres, video_mode, display_depth, vertical_interlace;
uint32_t display_disabled = 1;
static uint32_t irq1_flag, dma_direction, lcf;
uint32_t display_area_x, display_area_y;
static uint32_t h_display_x1 = 512, h_display_x2 = 3072, v_display_y1 = 16, v_display_y2 = 256;
// What GPUREAD returns while no VRAM-to-CPU transfer runs: the last transferred word or the last
// GP1(10h) answer, whichever came later.
static uint32_t gpuread_latch;
static uint32_t gpustat_poll_count;
static uint32_t s_power_on_video_mode;

// GP0 port.
static uint32_t gp0_state;
uint32_t gp0_cmd_buf[16];
static int32_t gp0_words_collected;
int32_t gp0_words_needed;
// The source is the guest address of the packet's first word, and 0xFFFFFFFF means that none is
// known. Lookups of precise vertices and of packet tags depend on it, so they are skipped for that
// value.
static uint32_t gp0_next_source_addr = 0xFFFFFFFFu;
uint32_t gp0_cmd_source_addr = 0xFFFFFFFFu;
uint32_t gp0_packet_serial = 0;
static uint64_t gp0_write_count;
// In a flat polyline: 0 no vertex yet, 1 one vertex, 2 at least two. In a shaded one: 0 waits for
// the first vertex, 1 for a colour, 2 for a vertex, 3 for a colour or the terminator. The snapshot
// check relies on these ranges.
static int32_t polyline_has_prev;
static uint16_t polyline_color, polyline_prev_c;
// A shaded polyline's 24-bit colours (the renderers shade at 8 bits) ride in
// the last two words of the command buffer, which no command reaches (12
// words at most) and a polyline leaves alone, so that the register snapshot
// keeps them.
static uint32_t& polyline_color24 = gp0_cmd_buf[15];
static uint32_t& polyline_prev_c24 = gp0_cmd_buf[14];
// GP1(09h) bit 0: GP0(E1h) bit 11 and a textured polygon's page bit 11 may
// disable textures. It rides in the word before them, for the same reason;
// a record written before it was kept there holds 0 in that word.
static uint32_t& s_texture_disable_allowed = gp0_cmd_buf[13];
static int32_t polyline_prev_x, polyline_prev_y;
static uint32_t polyline_semi_trans;
static uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
static uint32_t vram_write_remaining;
static uint16_t vram_write_pixels[1024 * 512];
static uint32_t vram_read_active;
static uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;

// 24-bit movie span.
static uint32_t s_d24_upload_x1;
// Number of presents still to hold back after the height of a 24-bit picture changed. While it is
// above 0, uploads do not extend the span in s_d24_upload_x1.
static int32_t s_d24_present_hold;
static uint32_t s_d24_prev_disp_h;

// Counters.
static uint32_t gp0_opcode_count[256];
static uint64_t gp0_nop_count, gp0_fill_count, gp0_copy_count, gp0_env_count, gp0_draw_count;
// The sentinels are inverted, minimum high and maximum low, so that the first GP0(E5h) of a frame
// sets both. The count tells a frame without such a command apart; its sentinels must not be read
// as a range.
int32_t g_doff_min_this = 0x7FFFFFFF, g_doff_max_this = -0x7FFFFFFF;
uint32_t g_doff_cnt_this = 0;
int32_t g_doff_min_last = 0, g_doff_max_last = 0;
uint32_t g_doff_cnt_last = 0;
uint64_t g_pollhack_vblank_count = 0;
uint32_t s_bg_phase_frame = 0xFFFFFFFFu;
uint32_t s_bg_phase_over;


// VBlank.
static GpuVblankCallback vblank_callback;
// With netplay active the VBlank only marks a present as pending, and gpu_vblank_flush_present
// carries it out later. The second flag keeps that flush from being entered again through the
// callback it runs.
static int32_t s_present_pending;
static int32_t s_flushing_present;

// Screen colour table.
static uint32_t s_screen_kind_cfg;
// Cleared when the screen kind changes; the next 15-bit pixel read then rebuilds the table through
// screen_lut_refresh.
static int s_screen_lut_init;
static ColorLut* s_screen_lut;

// Texture correction.
uint32_t s_texture_correction_enabled;
static uint64_t s_texcorr[5];  // seen, corrected, off, no source, no depth

// Shaded-quad capture.
static int sq_cap_armed;
static int sq_cap_count;
static GpuShadedQuadRecord sq_cap_buf[GPU_SHADED_QUAD_CAPTURE_MAX];

// Transfer logs.
struct A0Entry {
    uint16_t x, y, w, h;
    uint32_t words[4];
    uint32_t count;
    uint32_t func;
    uint32_t sp, ra, s1, s2;
    uint32_t a0, a1;
    uint32_t frame;
    uint8_t stack[40];
};
struct C0Entry {
    uint16_t x, y, w, h;
    uint32_t func;
    uint32_t sp, s1;
    uint32_t words[4];
    uint32_t count;
    uint32_t frame;
};
// The two logs differ in what they keep. The upload log holds the first 128 transfers and then
// stops, while the readback log is a ring that holds the latest 256. The capture slots name the
// entry that is still receiving words, -1 for none.
static A0Entry a0_history[128];
static uint32_t a0_history_count;
static int32_t a0_capture_slot = -1;
static C0Entry c0_history_fwd[256];
static uint64_t c0_history_count_fwd;
static int32_t c0_capture_slot_fwd = -1;

static uint16_t* vram_px() { return gpu_get_vram(); }

// ====================================================================== helpers

static inline uint16_t bgr555(uint32_t c) {
    // Keeps the upper five bits of each 8-bit component and leaves bit 15 clear. For 0xFF8040 red
    // 0x40 gives 8, green 0x80 gives 16 and blue 0xFF gives 31, together 0x7E08.
    return (uint16_t)(((c >> 3) & 31) | ((c >> 11) & 31) << 5 | ((c >> 19) & 31) << 10);
}

// Moves bit 10 into the sign position and back, which also discards whatever lies above it: 0x3FF
// gives 1023, 0x400 gives -1024 and 0x7FF gives -1.
static inline int32_t sext11(uint32_t v) { return (int32_t)(v << 21) >> 21; }

// Any widescreen transform may apply (a mode, or an X-squash ratio).
static inline bool ws_transforms_on() { return ws_mode != 0 || ws_xnum != ws_xden; }

// The widescreen transforms of a polygon's vertices, before the drawing
// offset: radial masks, screen tags, auto-UI items, the backdrop stretch and
// the HUD shift, in the order each polygon form takes them.
static void ws_polygon_transforms(uint32_t op, int32_t* xs, int32_t* ys) {
    const bool tex = op & 4, quad = op & 8, shade = op & 0x10;
    // A triangle can only be a part of an auto-UI item or of the HUD. The tag, radial mask and
    // backdrop steps work on four corners and are left to quads.
    if (!quad) {
        ws_auto_ui_transform_part(xs, ys);
        ws_nw_hud_shift_vertices(xs, 3);
        return;
    }
    // A radial mask has had its vertices placed by this call, so the later steps must not move
    // them again.
    if (!tex && ws_nw_radial_mask_transform(xs, ys)) return;
    if (tex && !shade) {
        int a = 0;
        // A flat textured quad is squeezed about the anchor of its own tag, and only when no
        // explicit HUD anchor claims it, the ratio is not 1 and a source address is known. The
        // other quads take the screen-tag path.
        if (ws_xnum != ws_xden && gpu_ws_present_native_43() == 0 && gp0_cmd_source_addr != 0xFFFFFFFFu &&
            ws_explicit_hud_anchor(nullptr) == 0 && ws_tagged_anchor(&a))
            for (int k = 0; k < 4; ++k) xs[k] = ws_squeeze_x(xs[k], a);
    } else {
        ws_screen_transform_quad(xs);
    }
    ws_auto_ui_transform_quad(xs, ys);
    if (!(tex && shade)) ws_nw_backdrop_stretch_quad(xs, ys);
    ws_nw_hud_shift_vertices(xs, 4);
}

// Packets whose vertex x is the full signed low halfword: host-built
// backdrop packets, and packets tagged as world geometry on a native-wide
// frame.
static int ws_wide_x_packet() {
    // Without this a vertex beyond the 11-bit range would wrap. The low halfword 0x0500 read as a
    // full signed value is 1280, while the 11-bit reading gives 1280 - 2048 = -768, on the
    // opposite side of the picture.
    if (g_bg2d_host_size != 0 && ws_bg2d_host_packet() != 0) return 1;
    return ws_mode == 2 && gp0_cmd_source_addr != 0xFFFFFFFFu && ws_packet_world_role() &&
           gpu_ws_present_native_43() == 0;
}

// Decided once per packet (and per poly-line) before its vertices are read.
static int s_ws_wide_x = 0;

// Reads x according to s_ws_wide_x, so that flag must have been settled for the current packet
// first; gp0_execute_command and polyline_start do it. The y coordinate keeps its 11 bits in both
// cases.
static int32_t parse_vertex(uint32_t word, int32_t* x, int32_t* y) {
    *x = s_ws_wide_x ? (int32_t)(int16_t)(word & 0xFFFFu) : sext11(word & 0x7FF);
    *y = sext11((word >> 16) & 0x7FF);
    return *x;
}

// Native-wide projection correction applies to this packet: correction on
// and a native-wide frame with extra columns.
static bool ws_projection_correction_frame() {
    return s_native_wide_projection_correction && ws_mode == 2 && gpu_ws_present_native_43() == 0 &&
           ws_nw_configured_offset() > 0;
}

// The precise 16.16 position of the vertex word at packet index idx, when
// the GTE left a valid one for it.
static bool precise_vertex_word(int idx, int32_t* px, int32_t* py) {
    // The lookup takes both the address key and the word itself, so a word that no longer matches
    // what the GTE left there is not given a foreign position.
    if (gp0_cmd_source_addr == 0xFFFFFFFFu) return false;
    const uint32_t key = psx_gpu_packet_key(gp0_cmd_source_addr + 4u * (uint32_t)idx);
    uint32_t z = 0;
    return gte_precision_load_word(key, gp0_cmd_buf[idx], px, py, &z) != 0;
}

// An oversize triangle of vertices i, 1, j that native-wide projection
// correction draws all the same: every vertex has a precise value on its
// own row, and each saturated x (-1024 or 1023) lies beyond its limit.
static int ws_rescue_oversize_triangle(const int32_t* xs, const int32_t* ys, int i, int j) {
    if (!ws_projection_correction_frame() || ws_nw_offset() <= 0) return 0;
    if (gr_backend() != RENDERER_BACKEND_OPENGL || gp0_cmd_source_addr == 0xFFFFFFFFu) return 0;
    const uint32_t cmd = gp0_cmd_buf[0];
    // Words per vertex: one for the position, one more with bit 26 (textured) and one more with
    // bit 28 (shaded). The position of vertex k is then word stride * k + 1; in a shaded textured
    // packet vertex 2 is at word 7.
    const int stride = 1 + (int)((cmd >> 26) & 1) + (int)((cmd >> 28) & 1);
    const int ks[3] = {i, 1, j};
    for (const int k : ks) {
        int32_t px = 0, py = 0;
        if (!precise_vertex_word(stride * k + 1, &px, &py)) return 0;
        // The precise y must fall on the packet's own row, and a y at either limit is refused
        // because it may have been saturated too. Only x is allowed to have been cut off.
        if ((py >> 16) != ys[k] || ys[k] == -1024 || ys[k] == 1023) return 0;
        // Bounds the precise x to just under 4096 pixels either way in 16.16 form, which leaves
        // room in 32 bits for the offsets added later.
        if (px < -0x0FFFFFFF || px > 0x0FFFFFFE) return 0;
        // 0x3FF0000 is 1023.0 in 16.16. A packet x of 1023 passes with a precise x of 1023.0 or
        // more, one of -1024 with a precise x below -1023.0; an x that was not cut off must equal
        // the whole part of the precise one.
        const bool ok = (xs[k] == -1024 && px < -0x3FF0000) || (xs[k] == 1023 && px >= 0x3FF0000) ||
                        xs[k] == (px >> 16);
        if (!ok) return 0;
    }
    return 1;
}

// Vertex 1 is fixed because it belongs to both halves of a quad, (0, 1, 2) and (2, 1, 3). Extents
// are measured between coordinates: x from -512 to 511 spans 1023 and passes, x from -512 to 512
// spans 1024 and is rejected unless the rescue allows it.
static int gpu_triangle_rejected(const int32_t* xs, const int32_t* ys, int i, int j) {
    const int32_t a = xs[i], b = xs[1], c = xs[j];
    const int32_t d = ys[i], e = ys[1], f = ys[j];
    const int32_t minx = a < b ? (a < c ? a : c) : (b < c ? b : c);
    const int32_t maxx = a > b ? (a > c ? a : c) : (b > c ? b : c);
    const int32_t miny = d < e ? (d < f ? d : f) : (e < f ? e : f);
    const int32_t maxy = d > e ? (d > f ? d : f) : (e > f ? e : f);
    if (maxx - minx < 1024 && maxy - miny < 512) return 0;
    return ws_rescue_oversize_triangle(xs, ys, i, j) ? 0 : 1;
}

// Every early rejection that uses these bounds has to see the widened area on a native-wide frame,
// or shapes lying wholly in the margins would be dropped before the renderer gets them.
static void draw_area_host_x_bounds(int32_t* left, int32_t* right) {
    *left = (int32_t)draw_area_left;
    *right = (int32_t)draw_area_right;
    if (ws_mode == 2) ws_widen_draw_bounds(left, right);
}

// Tests the bounding box and not the shape, so a triangle whose box merely touches the area is
// still handed on. Vertices and area edges are both inclusive here, hence the strict comparisons.
static int draw_area_out_vertices(const int32_t* xs, const int32_t* ys, int n) {
    int32_t minx = xs[0], maxx = xs[0], miny = ys[0], maxy = ys[0];
    for (int k = 1; k < n; ++k) {
        if (xs[k] < minx) minx = xs[k];
        if (xs[k] > maxx) maxx = xs[k];
        if (ys[k] < miny) miny = ys[k];
        if (ys[k] > maxy) maxy = ys[k];
    }
    int32_t left, right;
    draw_area_host_x_bounds(&left, &right);
    return right < minx || maxx < left || maxy < (int32_t)draw_area_top || (int32_t)draw_area_bottom < miny;
}

// A rectangle ends before x + w, so the left test is <= where the vertex test uses <. With the
// left edge at 0, x = -16 and w = 16 covers -16 to -1 and is outside. An empty rectangle counts as
// outside.
static int draw_area_out_rect(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return 1;
    int32_t left, right;
    draw_area_host_x_bounds(&left, &right);
    return x + w <= left || right < x || y + h <= (int32_t)draw_area_top || (int32_t)draw_area_bottom < y;
}

// Modulation and blending are renderer state that stays in force, so they must be set before the
// draw they belong to. The blend mode comes from the drawing mode, which a textured polygon's own
// page has already updated by then.
static void setup_textured_draw(uint32_t colour24, uint32_t semi, uint32_t raw) {
    gr_set_color_modulation(colour24 & 0xFF, (colour24 >> 8) & 0xFF, (colour24 >> 16) & 0xFF, (int)raw);
    gr_set_semi_transparency((int)semi, (int)semi_transparency);
}

// Frame-generation sources of a triangle's three vertex words: one record
// per vertex, chosen against the vertices that have exactly one (anchors),
// handed to the renderer with the final screen coordinates.
static void send_fg_sources(const int idx[3], const int32_t* fx, const int32_t* fy) {
    GteFgSource rec[3][2];
    int n[3];
    int first_anchor = -1;
    for (int k = 0; k < 3; ++k) {
        n[k] = gte_fg_source_lookup(gp0_cmd_buf[idx[k]], rec[k]);
        // A vertex with exactly one record is certain; the first of them is the depth reference
        // below. When no vertex is certain the loop that follows does not run, and the renderer
        // receives zero hashes for all three.
        if (n[k] == 1 && first_anchor < 0) first_anchor = k;
    }
    uint32_t hashes[3] = {0, 0, 0};
    int32_t view[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    int32_t dist[3] = {0, 0, 0};
    for (int k = 0; first_anchor >= 0 && k < 3; ++k) {
        const GteFgSource* pick = nullptr;
        if (n[k] == 1) {
            pick = &rec[k][0];
        } else if (n[k] == 2) {
            // An ambiguous vertex first takes the record whose site equals that of a certain
            // vertex, since the corners of one triangle usually come from one place in the game's
            // code.
            for (int a = 0; a < 3 && !pick; ++a) {
                if (n[a] != 1) continue;
                if (rec[a][0].site == rec[k][0].site)
                    pick = &rec[k][0];
                else if (rec[a][0].site == rec[k][1].site)
                    pick = &rec[k][1];
            }
            if (!pick) {
                // Failing that, the record nearest in depth to the first certain vertex wins. With
                // a reference depth of 1000 and candidates at 1200 and 900 the distances are 200
                // and 100, so the second is taken; a tie keeps the first.
                const int64_t az = rec[first_anchor][0].view_z;
                const int64_t d0 = rec[k][0].view_z - az, d1 = rec[k][1].view_z - az;
                pick = (d1 < 0 ? -d1 : d1) < (d0 < 0 ? -d0 : d0) ? &rec[k][1] : &rec[k][0];
            }
        }
        if (!pick) continue;
        hashes[k] = pick->hash;
        view[3 * k] = pick->view_x;
        view[3 * k + 1] = pick->view_y;
        view[3 * k + 2] = pick->view_z;
        dist[k] = pick->h;
    }
    if (gl_renderer_fg_source) gl_renderer_fg_source(hashes, view, dist, fx, fy);
}

// The renderer's precise, depth and perspective state for the next triangle
// (packet word indices i0-i2; xs, ys the final coordinates of all of the
// command's vertices). Without precise values the renderer draws with the
// integer coordinates.
static void prepare_precise_triangle(int i0, int i1, int i2, const int32_t* xs, const int32_t* ys) {
    const int idx[3] = {i0, i1, i2};
    const uint32_t cmd = gp0_cmd_buf[0];
    const int stride = 1 + (int)((cmd >> 26) & 1) + (int)((cmd >> 28) & 1);
    int32_t fx[3], fy[3];
    for (int k = 0; k < 3; ++k) {
        // Turns a packet word index back into a vertex number: with three words per vertex, word 7
        // gives (7 - 1) / 3 = 2. The arrays hold the coordinates after the widescreen transforms
        // and the drawing offset.
        fx[k] = xs[(idx[k] - 1) / stride];
        fy[k] = ys[(idx[k] - 1) / stride];
    }
    const bool correction = ws_projection_correction_frame();
    if (gr_backend() == RENDERER_BACKEND_OPENGL) {
        // A triangle drawn although its raw extent exceeds the console's
        // limits (rescued by native-wide projection correction).
        int rescued = 0;
        if (correction) {
            int32_t rx[3], ry[3];
            for (int k = 0; k < 3; ++k) {
                // The extent is measured on the packet's own coordinates, as the final ones have
                // been moved and may span more or less than the console would have seen.
                rx[k] = sext11(gp0_cmd_buf[idx[k]] & 0x7FF);
                ry[k] = sext11((gp0_cmd_buf[idx[k]] >> 16) & 0x7FF);
            }
            const int32_t minx = std::min({rx[0], rx[1], rx[2]}), maxx = std::max({rx[0], rx[1], rx[2]});
            const int32_t miny = std::min({ry[0], ry[1], ry[2]}), maxy = std::max({ry[0], ry[1], ry[2]});
            rescued = (maxx - minx > 1023 || maxy - miny > 511) ? 1 : 0;
        }
        if (gl_renderer_note_wide_triangle_recovery) gl_renderer_note_wide_triangle_recovery(rescued);
        const int fg = gl_renderer_frame_generation ? (gl_renderer_frame_generation() != 0) : 0;
        // The GTE collects frame-generation sources only while the renderer wants them, and the
        // switch follows the renderer at each triangle. After it is turned on, lookups find
        // nothing until the GTE has produced new vertices.
        if (fg != (gte_fg_source_enabled() != 0)) gte_fg_source_set(fg);
        if (gte_fg_source_enabled()) send_fg_sources(idx, fx, fy);
    }
    // These settings persist in the renderer from one triangle to the next. They are cleared first
    // so that a triangle without precise data does not inherit the weights or depths of the one
    // before.
    gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    const bool depths_wanted = gl_renderer_pgxp_render_wanted && gl_renderer_pgxp_render_wanted();
    if (depths_wanted) gr_set_depth_triangle(0, 0.0f, 0.0f, 0.0f);
    const bool geometry = gte_geometry_correction_enabled() != 0;
    if (!geometry && !correction) {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    int32_t px[3], py[3];
    uint32_t z[3];
    int found = 0, moved = 0;
    PGXPTriRecord detail{};
    for (int k = 0; k < 3; ++k) {
        const uint32_t word = gp0_cmd_buf[idx[k]];
        const int32_t u = sext11(word & 0x7FF), t = sext11((word >> 16) & 0x7FF);
        const uint32_t addr =
            gp0_cmd_source_addr == 0xFFFFFFFFu ? 0xFFFFFFFFu : gp0_cmd_source_addr + 4u * (uint32_t)idx[k];
        // Starts from the packet's whole pixels in 16.16, so a vertex without a precise value
        // still has a usable position beside its neighbours that have one. The unsigned shift
        // avoids shifting a negative number.
        px[k] = (int32_t)((uint32_t)u << 16);
        py[k] = (int32_t)((uint32_t)t << 16);
        z[k] = 0;
        if (geometry) {
            const int lookup = pgxp_get_precise_vertex(addr, word, u, t, &px[k], &py[k], &z[k]);
            if (lookup) ++found;
            detail.v[k] = PGXPTriVertex{(uint8_t)lookup, (uint8_t)idx[k], (int16_t)u,    (int16_t)t,
                                        word,            px[k],          py[k], (uint16_t)z[k]};
        }
        // A saturated x (the GTE's limits) takes the precise projected x
        // beyond it, on its own row.
        int32_t qx = 0, qy = 0;
        // 0x4000000 is 1024.0 in 16.16, so the precise x must lie clearly past the limit at which
        // the packet value stopped. A true 1023 or -1024 is left alone.
        if (correction && (u == -1024 || u == 1023) && precise_vertex_word(idx[k], &qx, &qy) && (qy >> 16) == t &&
            qx >= -0x0FFFFFFF && qx <= 0x0FFFFFFE && (u == 1023 ? qx > 0x4000000 : qx < -0x4000000)) {
            px[k] = qx;
            ++moved;
            ++s_native_wide_projection_vertices;
        }
        // Precise values are in the packet's space, so the same shift that the whole-pixel vertex
        // received is added. For a packet x of 10 and a final x of 170 that is 160 pixels, and
        // 10.25 becomes 170.25. Unsigned arithmetic keeps an overflow defined.
        px[k] = (int32_t)((uint32_t)px[k] + ((uint32_t)(fx[k] - u) << 16));
        py[k] = (int32_t)((uint32_t)py[k] + ((uint32_t)(fy[k] - t) << 16));
    }
    if (geometry) {
        pgxp_note_triangle(found);
        detail.frame = (uint32_t)frame_now();
        detail.address = gp0_cmd_source_addr;
        detail.opcode = (uint8_t)(cmd >> 24);
        detail.pass = g_psx_render_pass_active ? 1 : 0;
        pgxp_note_triangle_detail(&detail);
    }
    // Depths are of use only when all three are known, because 0 means missing. Without them the
    // positions alone are sent if at least one vertex was found or moved; otherwise precise
    // drawing is switched off for this triangle.
    if (depths_wanted && z[0] && z[1] && z[2]) {
        gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
        gr_set_depth_triangle(1, (float)z[0], (float)z[1], (float)z[2]);
    } else if (found || moved) {
        gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
    } else {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    }
}

// Perspective weights of the next textured triangle from the precise depths
// of its vertex words.
static void prepare_texture_triangle(int i0, int i1, int i2) {
    gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
    // Each textured triangle counts as seen and then ends in exactly one of the other four
    // counters, so those four add up to the first.
    ++s_texcorr[0];
    if (!s_texture_correction_enabled) {
        ++s_texcorr[2];
        return;
    }
    if (gp0_cmd_source_addr == 0xFFFFFFFFu) {
        ++s_texcorr[3];
        return;
    }
    const int idx[3] = {i0, i1, i2};
    float w[3];
    for (int k = 0; k < 3; ++k) {
        uint32_t z = 0;
        const uint32_t key = psx_gpu_packet_key(gp0_cmd_source_addr + 4u * (uint32_t)idx[k]);
        // One missing or zero depth gives up the correction for the whole triangle, since weights
        // for two corners alone would bend the texture. The zero test also protects the division
        // below.
        if (!gte_precision_load_word(key, gp0_cmd_buf[idx[k]], nullptr, nullptr, &z) || z == 0) {
            ++s_texcorr[4];
            return;
        }
        w[k] = 1.0f / (float)z;
    }
    ++s_texcorr[1];
    // Only the ratio of the weights matters, so they are scaled until the largest is 1. Depths of
    // 500, 1000 and 2000 give 1, 0.5 and 0.25.
    const float m = w[0] > w[1] ? (w[0] > w[2] ? w[0] : w[2]) : (w[1] > w[2] ? w[1] : w[2]);
    gr_set_perspective_triangle(1, w[0] / m, w[1] / m, w[2] / m);
}

// Rectangle packets carry no page of their own. This rebuilds one from the drawing mode, in the
// bit layout a textured polygon uses, so a page set by an earlier polygon also applies to the
// rectangles after it.
static uint16_t rect_texpage() {
    return (uint16_t)(texpage_x | texpage_y << 4 | semi_transparency << 5 | texpage_colors << 7);
}

// A textured polygon's page attribute (bits 16-31 of its second texture
// word) sets the drawing mode's page bits and, where GP1(09h) allows it,
// the texture-disable bit (bit 11); dithering and drawing to the display
// area stay GP0(E1h)'s.
static void set_texpage_from_poly(uint32_t page) {
    texpage_x = page & 0xF;
    texpage_y = (page >> 4) & 1;
    semi_transparency = (page >> 5) & 3;
    texpage_colors = (page >> 7) & 3;
    if (s_texture_disable_allowed & 1) texture_disable = (page >> 11) & 1;
}

[[noreturn]] static void gp0_halt(const char* fmt, uint32_t opcode, uint32_t word) {
    char msg[96];
    std::snprintf(msg, sizeof msg, fmt, opcode, word);
    psx_fatal_halt(msg);
}

// ====================================================================== transfers

static void gp0_commit_cpu_to_vram() {
    const uint32_t x = vram_write_x, y = vram_write_y;
    const uint32_t w = vram_write_w > 1024 ? 1024 : vram_write_w;
    const uint32_t h = vram_write_h > 512 ? 512 : vram_write_h;
    const uint16_t* v = vram_px();
    for (uint32_t r = 0; r < h; ++r) {
        // The pixels are taken back from VRAM and not from the incoming words, so that pixels
        // protected by the mask check reach the renderer with the values they kept, and bit 15 as
        // it was really stored.
        const uint16_t* src = v + (size_t)((y + r) & 0x1FF) * 1024;
        uint16_t* dst = vram_write_pixels + (size_t)r * w;
        // A rectangle may run off the right edge and continue at column 0 of the same row. With x
        // = 1020 and w = 8 it covers columns 1020 to 1023 and then 0 to 3, which a single copy
        // could not gather.
        if ((x & 0x3FF) + w <= 1024) {
            std::memcpy(dst, src + (x & 0x3FF), w * sizeof(uint16_t));
        } else {
            for (uint32_t c = 0; c < w; ++c) dst[c] = src[(x + c) & 0x3FF];
        }
    }
    gr_vram_upload_commit((int)x, (int)y, (int)w, (int)h, vram_write_pixels);
    // Only wide uploads count as rows of a 24-bit picture, and none do while a hold runs. The span
    // keeps the furthest right column written, which gpu_depth24_rgb_limit uses to stop the
    // picture before stale pixels.
    if ((display_depth & 1) && w >= 256 && s_d24_present_hold <= 0) {
        const uint32_t x1 = x + w > 1024 ? 1024 : x + w;
        if (x1 > s_d24_upload_x1) s_d24_upload_x1 = x1;
    }
    // The port becomes idle here, so the next GP0 word is read as a command again.
    gp0_state = 0;
    vram_write_remaining = 0;
    text_xlate_vram_upload((int)x, (int)y, (int)w, (int)h);
}

static void gp0_start_upload() {
    const uint32_t w1 = gp0_cmd_buf[1], w2 = gp0_cmd_buf[2];
    const uint32_t x = w1 & 0x3FF, y = (w1 >> 16) & 0x1FF;
    uint32_t w = w2 & 0x3FF, h = (w2 >> 16) & 0x1FF;
    // A size field of 0 stands for the full 1024 columns or 512 rows. The fields alone cannot hold
    // these values, so everything after this point can rely on a size of at least 1.
    if (w == 0) w = 1024;
    if (h == 0) h = 512;
    gr_vram_upload_begin((int)x, (int)y, (int)w, (int)h);
    a0_capture_slot = -1;
    if (a0_history_count < 128) {
        A0Entry& e = a0_history[a0_history_count];
        std::memset(&e, 0, sizeof e);
        e.x = (uint16_t)x;
        e.y = (uint16_t)y;
        e.w = (uint16_t)w;
        e.h = (uint16_t)h;
        e.func = g_debug_current_func_addr;
        if (const CPUState* c = debug_cpu_ptr) {
            e.sp = c->gpr[29];
            e.ra = c->gpr[31];
            e.s1 = c->gpr[17];
            e.s2 = c->gpr[18];
            e.a0 = c->gpr[4];
            e.a1 = c->gpr[5];
            const uint32_t base = e.sp & 0x1FFFFFFFu;
            // Copies up to ten words from the guest stack for the log, stopping at the end of RAM;
            // whatever is not read stays zero from the memset above.
            for (uint32_t k = 0; k < 10; ++k) {
                const uint32_t off = base + 4 * k;
                if (off + 4 > g_psx_ram_size) break;
                const uint32_t wv = psx_read_word(e.sp + 4 * k);
                std::memcpy(e.stack + 4 * k, &wv, 4);
            }
        }
        e.frame = (uint32_t)frame_now();
        a0_capture_slot = (int32_t)a0_history_count++;
    }
    vram_write_x = (uint16_t)x;
    vram_write_y = (uint16_t)y;
    vram_write_w = (uint16_t)w;
    vram_write_h = (uint16_t)h;
    vram_write_col = vram_write_row = 0;
    // Two pixels travel in each word and an odd total is rounded up: 3 x 3 is nine pixels in five
    // words, and the upper half of the fifth carries nothing.
    vram_write_remaining = (w * h + 1) / 2;
    gp0_state = 2;
}

static void gp0_upload_word(uint32_t word) {
    if (a0_capture_slot >= 0 && a0_capture_slot < 128) {
        A0Entry& e = a0_history[a0_capture_slot];
        if (e.count < 4) e.words[e.count] = word;
        ++e.count;
    }
    uint16_t* v = vram_px();
    for (int half = 0; half < 2; ++half) {
        const uint16_t pixel = (uint16_t)(half ? word >> 16 : word);
        const int col = (vram_write_x + vram_write_col) & 0x3FF;
        const int row = (vram_write_y + vram_write_row) & 0x1FF;
        // The mask check looks at the pixel already in VRAM, and a protected pixel still uses up
        // its place in the stream. That is why the cursor below advances whether or not the write
        // took place.
        if (!(check_mask_bit && (gr_vram_read(col, row) & 0x8000))) {
            v[(size_t)row * 1024 + col] = (uint16_t)(pixel | (set_mask_bit ? 0x8000 : 0));
            gpu_vram_dirty_mark_row(row);
        }
        if (++vram_write_col >= vram_write_w) {
            vram_write_col = 0;
            if (++vram_write_row >= vram_write_h) {
                // The last pixel ends the transfer at once. The return drops the spare upper half
                // of an odd-sized transfer, which would otherwise be written past the end of the
                // rectangle.
                gp0_commit_cpu_to_vram();
                return;
            }
        }
    }
    if (vram_write_remaining > 0 && --vram_write_remaining == 0) gp0_commit_cpu_to_vram();
}

static void gp0_start_readback() {
    const uint32_t w1 = gp0_cmd_buf[1], w2 = gp0_cmd_buf[2];
    uint32_t w = w2 & 0x3FF, h = (w2 >> 16) & 0x1FF;
    if (w == 0) w = 1024;
    if (h == 0) h = 512;
    vram_read_x = (uint16_t)(w1 & 0x3FF);
    vram_read_y = (uint16_t)((w1 >> 16) & 0x1FF);
    vram_read_w = (uint16_t)w;
    vram_read_h = (uint16_t)h;
    vram_read_col = vram_read_row = 0;
    vram_read_active = 1;
    // The ring overwrites its oldest entry once 256 readbacks have been logged, while the running
    // total continues to grow; c0_entry uses that total to find the oldest one.
    const uint32_t slot = (uint32_t)(c0_history_count_fwd % 256);
    C0Entry& e = c0_history_fwd[slot];
    std::memset(&e, 0, sizeof e);
    e.x = vram_read_x;
    e.y = vram_read_y;
    e.w = vram_read_w;
    e.h = vram_read_h;
    e.func = g_debug_current_func_addr;
    if (const CPUState* c = debug_cpu_ptr) {
        e.sp = c->gpr[29];
        e.s1 = c->gpr[17];
    }
    e.frame = (uint32_t)frame_now();
    ++c0_history_count_fwd;
    c0_capture_slot_fwd = (int32_t)slot;
}

uint32_t gpu_read_gpuread() {
    // Reading the port after the last pixel, or without a transfer, repeats the latch and changes
    // nothing.
    if (!vram_read_active) return gpuread_latch;
    uint32_t result = 0;
    // The first pixel goes into the low half. If the transfer ends there, the loop stops and the
    // upper half stays 0, so an odd total does not read a pixel beyond the rectangle.
    for (int half = 0; half < 2 && vram_read_active; ++half) {
        const uint32_t p = gr_vram_read((vram_read_x + vram_read_col) & 0x3FF, (vram_read_y + vram_read_row) & 0x1FF);
        result |= p << (16 * half);
        if (++vram_read_col >= vram_read_w) {
            vram_read_col = 0;
            if (++vram_read_row >= vram_read_h) vram_read_active = 0;
        }
    }
    if (c0_capture_slot_fwd >= 0 && c0_capture_slot_fwd < 256) {
        C0Entry& e = c0_history_fwd[c0_capture_slot_fwd];
        if (e.count < 4) e.words[e.count] = result;
        ++e.count;
        if (!vram_read_active) c0_capture_slot_fwd = -1;
    }
    gpuread_latch = result;
    return result;
}

// ====================================================================== polygons

// A mod's own screen positions (before the drawing offset) and perspective
// weights for a triangle drawn from a texture bank, when its packet has them.
static void mod_bank_precise_triangle() {
    float w[3], xy[6];
    // Runs after the GTE-based preparation and replaces its result when the mod has values for
    // this packet; when it has none, the earlier settings stay in force.
    if (!mod_texture_packet_precision || !mod_texture_packet_precision(gp0_cmd_source_addr, w, xy)) return;
    int32_t p[6];
    for (int k = 0; k < 6; ++k)
        p[k] = (int32_t)(((double)xy[k] + ((k & 1) ? draw_offset_y : draw_offset_x)) * 65536.0);
    gr_set_precise_triangle(1, p[0], p[1], p[2], p[3], p[4], p[5]);
    gr_set_perspective_triangle(1, w[0], w[1], w[2]);
}

static void draw_triangle_half(uint32_t op, const int idx[3], const int32_t* xs, const int32_t* ys, const int* us,
                               const int* vs, const uint32_t* cols, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage, int stride, uint16_t bank = 0) {
    const bool tex = op & 4, shade = op & 0x10;
    const int a = idx[0], b = idx[1], c = idx[2];
    // The order matters: the first call clears the perspective weights, the second may set them
    // from depths, and a texture bank may then override both positions and weights. Swapping the
    // first two would wipe the texture correction.
    prepare_precise_triangle(stride * a + 1, stride * b + 1, stride * c + 1, xs, ys);
    if (tex) prepare_texture_triangle(stride * a + 1, stride * b + 1, stride * c + 1);
    if (bank) mod_bank_precise_triangle();
    if (!tex && !shade) {
        // A flat triangle is given a 15-bit colour, already reduced. The shaded forms pass 24 bits
        // so that the renderer can interpolate before it reduces.
        gr_draw_flat_triangle(xs[a], ys[a], xs[b], ys[b], xs[c], ys[c], bgr555(cols[0]));
    } else if (!tex) {
        gr_draw_gouraud_triangle(xs[a], ys[a], cols[a] & 0xFFFFFF, xs[b], ys[b], cols[b] & 0xFFFFFF, xs[c], ys[c],
                                 cols[c] & 0xFFFFFF);
    } else if (!shade) {
        gr_draw_textured_triangle(xs[a], ys[a], us[a], vs[a], xs[b], ys[b], us[b], vs[b], xs[c], ys[c], us[c],
                                  vs[c], clut_x, clut_y, texpage);
    } else {
        gr_draw_shaded_textured_triangle(xs[a], ys[a], us[a], vs[a], cols[a], xs[b], ys[b], us[b], vs[b], cols[b],
                                         xs[c], ys[c], us[c], vs[c], cols[c], clut_x, clut_y, texpage,
                                         (int)(op & 1));
    }
}

// An axis-aligned textured quad whose four corners all have precise
// positions away from their whole pixels is drawn as its two triangles, so
// that the precise positions take effect; one with only some precise
// corners stays a sprite.
static bool sprite_has_precise_corners() {
    if ((!gte_geometry_correction_enabled() && !s_texture_correction_enabled) || gp0_cmd_source_addr == 0xFFFFFFFFu)
        return false;
    int precise = 0;
    for (int k = 0; k < 4; ++k) {
        // A flat textured quad has two words per vertex, so its positions are words 1, 3, 5 and 7.
        const int index = 2 * k + 1;
        const uint32_t word = gp0_cmd_buf[index];
        int32_t x, y;
        parse_vertex(word, &x, &y);
        // Of the probe's answers only 2 counts. The lookup goes by address and word, so it has to
        // use the packet's own coordinates and not the moved ones the caller holds.
        if (pgxp_probe_precise_vertex(gp0_cmd_source_addr + 4u * (uint32_t)index, word, x, y) == 2) ++precise;
    }
    if (precise == 4) {
        pgxp_note_rect_bypass(1);
        return true;
    }
    if (precise > 0) pgxp_note_rect_bypass(0);
    return false;
}

// Two vertex orders describe a rectangle: vertices 0 and 1 along a horizontal edge, or along a
// vertical one. The textured path in gp0_exec_polygon accepts the first form only, because its
// texture corners are taken in that order.
static int quad_is_axis_aligned(const int32_t* xs, const int32_t* ys) {
    return (xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3]) ||
           (xs[0] == xs[1] && xs[2] == xs[3] && ys[0] == ys[2] && ys[1] == ys[3]);
}

static int32_t ws_display_lines() {
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    // A display window with no visible lines would give a height of 0 and make ordinary quads look
    // as if they filled the screen, so 240 is used instead.
    return di.lines ? (int32_t)di.lines : 240;
}

// The bounding box of a quad's four vertices.
static void quad_bounds(const int32_t* xs, const int32_t* ys, int32_t* minx, int32_t* miny, int32_t* maxx,
                        int32_t* maxy) {
    *minx = *maxx = xs[0];
    *miny = *maxy = ys[0];
    for (int k = 1; k < 4; ++k) {
        if (xs[k] < *minx) *minx = xs[k];
        if (xs[k] > *maxx) *maxx = xs[k];
        if (ys[k] < *miny) *miny = ys[k];
        if (ys[k] > *maxy) *maxy = ys[k];
    }
}

// A tagged screen bar (a letterbox or side bar the game draws up to the 4:3
// edges) continued into the native-wide margins by extra rectangles. 1 when
// the quad is such a bar; the quad itself is drawn afterwards as usual.
static int ws_screen_bar_extend(const int32_t* xs, const int32_t* ys, uint16_t colour, uint32_t semi) {
    if (ws_mode != 2 || gpu_ws_present_native_43() != 0 || !ws_screen_mask_tagged()) return 0;
    const int32_t o = ws_nw_offset(), D = ws_disp_w(), H = ws_display_lines();
    int32_t piece[2][4];
    int pieces = 0;
    auto add = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
        piece[pieces][0] = x;
        piece[pieces][1] = y;
        piece[pieces][2] = w;
        piece[pieces][3] = h;
        ++pieces;
    };
    const int32_t x0 = xs[0], x1 = xs[1], x2 = xs[2], x3 = xs[3];
    const int32_t y0 = ys[0], y1 = ys[1], y2 = ys[2], y3 = ys[3];
    // A letterbox bar spans the full 4:3 width and touches the top or the bottom, but not both; a
    // quad that covers the whole height is not treated as horizontal here.
    const bool horizontal = x0 == x2 && x0 <= 0 && x1 == x3 && x1 >= D && y0 == y1 && y2 == y3 && y0 < y2 &&
                            ((y0 <= 0 && y2 < H) || (y0 >= 1 && y2 >= H));
    const bool full_height = y0 == 0 && y1 == 0 && y2 == H && y3 == H;
    const bool left_edge = full_height && x0 == x2 && x0 <= 0 && x0 < x1 && x0 < x3;
    const bool right_edge = full_height && x1 == x3 && x1 >= D && x0 < x1 && x2 < x1;
    if (horizontal) {
        // With a margin of 53 and a display width of 320, a bar from 0 to 320 gains the pieces -53
        // to 0 and 320 to 373. They meet the bar without overlapping it, so a semi-transparent bar
        // is not blended twice anywhere.
        if (-o < x0) add(-o, y0, o + x0, y2 - y0);
        if (x1 < D + o) add(x1, y0, D + o - x1, y2 - y0);
    } else if (left_edge || right_edge) {
        const bool left_piece = left_edge && -o < x0;
        if (left_piece) add(-o, 0, o + x0, H);
        if (!left_piece && right_edge && x1 < D + o) add(x1, 0, D + o - x1, H);
    } else {
        return 0;
    }
    // Set here because the pieces are drawn before the caller has set the blending for the quad
    // itself.
    if (pieces > 0) gr_set_semi_transparency((int)semi, (int)semi_transparency);
    for (int k = 0; k < pieces; ++k)
        gr_draw_flat_rect(piece[k][0] + draw_offset_x, piece[k][1] + draw_offset_y, piece[k][2], piece[k][3], colour);
    return 1;
}

// The widescreen part of a flat quad, before the drawing offset: radial
// masks, screen bars, screen tags and auto-UI items, the full-display quad
// (drawn here as one rectangle, widened over the native-wide margins), then
// the backdrop stretch and the HUD shift. 1 when the quad has been drawn.
static int ws_flat_quad_transforms(int32_t* xs, int32_t* ys, uint16_t colour, uint32_t semi) {
    // Returning 0 means the caller still has to draw the quad with the vertices as they are now.
    if (ws_nw_radial_mask_transform(xs, ys)) return 0;
    const int bar = ws_screen_bar_extend(xs, ys, colour, semi);
    ws_screen_transform_quad(xs);
    if (!bar) ws_auto_ui_transform_quad(xs, ys);
    if (ws_axis_aligned_quad(xs, ys)) {
        int32_t minx, miny, maxx, maxy;
        quad_bounds(xs, ys, &minx, &miny, &maxx, &maxy);
        // A flat quad that covers the whole display is a fade or a clear. With a margin of 53 on a
        // 320-wide display it is drawn from -53 to 373, 426 pixels wide, so that the margins fade
        // along with the picture.
        if (minx <= 0 && miny <= 0 && maxx >= ws_disp_w() && maxy >= ws_display_lines()) {
            const int32_t o = ws_mode == 2 ? ws_nw_offset() : 0;
            if (o > 0) {
                minx -= o;
                maxx += o;
            }
            gr_set_semi_transparency((int)semi, (int)semi_transparency);
            gr_draw_flat_rect(minx + draw_offset_x, miny + draw_offset_y, maxx - minx, maxy - miny, colour);
            return 1;
        }
    }
    // A screen bar has been continued into the margins by separate pieces. Stretching or shifting
    // it now would pull it away from them.
    if (bar) return 0;
    ws_nw_backdrop_stretch_quad(xs, ys);
    ws_nw_hud_shift_vertices(xs, 4);
    return 0;
}

// GP0(20h)-GP0(3Fh): flat, Gouraud, textured and shaded-textured triangles
// and quads. A quad is the two triangles (p0, p1, p2) and (p2, p1, p3).
static void gp0_exec_polygon(uint32_t op) {
    const bool tex = op & 4, quad = op & 8, shade = op & 0x10;
    const uint32_t semi = (op >> 1) & 1, raw = op & 1;
    const int n = quad ? 4 : 3;
    const int stride = 1 + (tex ? 1 : 0) + (shade ? 1 : 0);
    // The projective path gets the first chance at a textured polygon, and a non-zero result means
    // it has dealt with the packet. It runs before the page attribute is taken over below.
    if (tex && ws_mode == 2 && native_wide_projective_draw()) return;
    int32_t xs[4], ys[4];
    int us[4] = {0, 0, 0, 0}, vs[4] = {0, 0, 0, 0};
    uint32_t cols[4];
    for (int k = 0; k < n; ++k) {
        parse_vertex(gp0_cmd_buf[stride * k + 1], &xs[k], &ys[k]);
        // In a shaded packet each vertex has its own colour word just before its position, and the
        // one of vertex 0 is the command word. Otherwise all vertices share the command word's
        // colour. The mask removes the opcode byte.
        cols[k] = gp0_cmd_buf[shade ? stride * k : 0] & 0xFFFFFF;
        if (tex) {
            const uint32_t t = gp0_cmd_buf[stride * k + 2];
            us[k] = (int)(t & 0xFF);
            vs[k] = (int)((t >> 8) & 0xFF);
        }
    }
    uint16_t clut_x = 0, clut_y = 0, texpage = 0;
    if (tex) {
        // The palette position sits in the upper half of the first texture word: six bits of
        // column in steps of 16, then nine bits of row. 0x7A40 gives column 0 and row 489.
        const uint32_t clut = gp0_cmd_buf[2] >> 16;
        clut_x = (uint16_t)((clut & 0x3F) * 16);
        clut_y = (uint16_t)((clut >> 6) & 0x1FF);
        // The page attribute is in the texture word of the second vertex. It is stored before any
        // rejection, so a polygon that draws nothing still changes the page for the commands after
        // it.
        const uint32_t page = gp0_cmd_buf[stride + 2] >> 16;
        texpage = (uint16_t)(page & 0x1FF);
        set_texpage_from_poly(page);
    }
    if (ws_mode == 2 && quad && !tex && !shade && xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] &&
        ys[2] == ys[3] && ws_local_viewport_divider(xs[0], ys[0], xs[1], ys[2], bgr555(cols[0]), (int)semi)) {
        // The split-screen divider must not spread into the margins, so the wide target is off for
        // this one rectangle. The sync afterwards turns it back to what the drawing area calls
        // for; without it, later packets would miss the margins.
        gr_wide_disable_target();
        gr_set_semi_transparency(0, (int)semi_transparency);
        gr_draw_flat_rect(xs[0] + draw_offset_x, ys[0] + draw_offset_y, xs[1] - xs[0], ys[2] - ys[0],
                          bgr555(cols[0]));
        ws_nw_sync_target();
        return;
    }
    // The size limits apply to the packet's own coordinates, before transforms and offset can
    // change the extent. Each half of a quad is judged alone, so one may be drawn without the
    // other. A triangle has no second half, which counts as rejected.
    const int rej0 = gpu_triangle_rejected(xs, ys, 0, 2);
    const int rej1 = quad ? gpu_triangle_rejected(xs, ys, 2, 3) : 1;
    if (rej0 && rej1) return;
    if (ws_transforms_on()) {
        if (quad && !tex && !shade) {
            if (ws_flat_quad_transforms(xs, ys, bgr555(cols[0]), semi)) return;
        } else {
            ws_polygon_transforms(op, xs, ys);
        }
    }
    for (int k = 0; k < n; ++k) {
        xs[k] += draw_offset_x;
        ys[k] += draw_offset_y;
    }
    if (draw_area_out_vertices(xs, ys, n)) return;
    // A shaded textured triangle may draw from a mod's texture bank, and
    // then only where the OpenGL renderer takes the bank.
    const uint16_t bank =
        (op & 0x3C) == 0x34 && mod_texture_packet_bank ? mod_texture_packet_bank(gp0_cmd_source_addr, gp0_cmd_buf, 9) : 0;
    // A packet that names a bank is dropped entirely when the bank cannot be selected. Drawing it
    // from VRAM would show unrelated texels.
    if (bank != 0 && (gr_backend() != RENDERER_BACKEND_OPENGL || !gl_renderer_select_texture_bank ||
                      !gl_renderer_select_texture_bank(bank)))
        return;
    if (quad && shade && !tex && sq_cap_armed && sq_cap_count < GPU_SHADED_QUAD_CAPTURE_MAX) {
        GpuShadedQuadRecord& r = sq_cap_buf[sq_cap_count++];
        for (int k = 0; k < 4; ++k) {
            r.x[k] = xs[k];
            r.y[k] = ys[k];
            r.colour[k] = cols[k];
        }
    }
    if (tex && !shade)
        setup_textured_draw(gp0_cmd_buf[0] & 0xFFFFFF, semi, raw);
    else
        gr_set_semi_transparency((int)semi, (int)semi_transparency);

    // A semi-transparent axis-aligned quad is drawn as one rectangle, so no pixel along the shared
    // diagonal depends on which triangle owns it. The same quad without blending goes on to the
    // triangle path.
    if (quad && !tex && !shade && semi && quad_is_axis_aligned(xs, ys)) {
        int32_t minx, miny, maxx, maxy;
        quad_bounds(xs, ys, &minx, &miny, &maxx, &maxy);
        if (maxx > minx && maxy > miny) {
            gr_draw_flat_rect(minx, miny, maxx - minx, maxy - miny, bgr555(cols[0]));
            return;
        }
    }
    if (quad && tex && !shade && ys[0] == ys[1] && ys[2] == ys[3] && xs[0] == xs[2] && xs[1] == xs[3] &&
        us[0] == us[2] && us[1] == us[3] && vs[0] == vs[1] && vs[2] == vs[3] && !sprite_has_precise_corners()) {
        // Axis-aligned sprite: texture coordinates taken at the screen
        // corners, so a mirrored sprite keeps its mirroring.
        const int32_t width = xs[1] > xs[0] ? xs[1] - xs[0] : xs[0] - xs[1];
        const int32_t height = ys[2] > ys[0] ? ys[2] - ys[0] : ys[0] - ys[2];
        if (width != 0 && height != 0) {
            const int32_t left = xs[0] < xs[1] ? xs[0] : xs[1];
            const int32_t top = ys[0] < ys[2] ? ys[0] : ys[2];
            const int u_left = xs[0] <= xs[1] ? us[0] : us[1];
            const int u_right = xs[0] <= xs[1] ? us[1] : us[0];
            const int v_top = ys[0] <= ys[2] ? vs[0] : vs[2];
            const int v_bottom = ys[0] <= ys[2] ? vs[2] : vs[0];
            // A plain copy is possible only at one texel per pixel and without mirroring. A
            // 16-pixel sprite with u from 32 to 48 qualifies; with u from 48 to 32 the difference
            // is -16, so it takes the scaled form, which keeps the reversed direction.
            if (u_right - u_left == width && v_bottom - v_top == height)
                gr_draw_textured_rect(left, top, width, height, u_left, v_top, clut_x, clut_y, texpage);
            else
                gr_draw_textured_rect_scaled(left, top, width, height, u_left, v_top, u_right, v_bottom, clut_x,
                                             clut_y, texpage);
            return;
        }
    }
    static const int kHalf0[3] = {0, 1, 2};
    static const int kHalf1[3] = {2, 1, 3};
    if (!rej0) draw_triangle_half(op, kHalf0, xs, ys, us, vs, cols, clut_x, clut_y, texpage, stride, bank);
    // The bank is deselected at once so that later draws read VRAM again. The opcode mask above
    // lets only 34h to 37h use a bank, and these are triangles, so the second half never needs it.
    if (bank != 0) gl_renderer_select_texture_bank(0);
    if (quad && !rej1) draw_triangle_half(op, kHalf1, xs, ys, us, vs, cols, clut_x, clut_y, texpage, stride);
}

// ====================================================================== lines and rectangles

static void gp0_exec_line(uint32_t op) {
    const bool shade = op & 0x10;
    int32_t x0, y0, x1, y1;
    parse_vertex(gp0_cmd_buf[1], &x0, &y0);
    // In a shaded line the second colour occupies word 2 and moves the second position to word 3.
    parse_vertex(gp0_cmd_buf[shade ? 3 : 2], &x1, &y1);
    const int32_t dx = x1 - x0, dy = y1 - y0;
    // An oversized line is dropped whole, not clipped. The test is made on the packet's
    // coordinates, where the offset does not matter.
    if (dx > 1023 || dx < -1023 || dy > 511 || dy < -511) return;
    // The split-screen divider: a vertical line down the display's centre,
    // drawn with the wide target off.
    if (!shade && ws_mode == 2 && x0 == x1 &&
        ws_local_viewport_divider(x0, std::min(y0, y1), x0 + 1, std::max(y0, y1) + 1, bgr555(gp0_cmd_buf[0]),
                                  (int)((op >> 1) & 1))) {
        gr_wide_disable_target();
        gr_set_semi_transparency(0, (int)semi_transparency);
        gr_draw_line(x0 + draw_offset_x, y0 + draw_offset_y, x1 + draw_offset_x, y1 + draw_offset_y,
                     bgr555(gp0_cmd_buf[0]));
        ws_nw_sync_target();
        return;
    }
    if (ws_mode == 2) {
        // The HUD shift is given both ends together, so the line moves as a whole and keeps its
        // slope.
        int32_t lx[2] = {x0, x1};
        ws_nw_hud_shift_vertices(lx, 2);
        x0 = lx[0];
        x1 = lx[1];
    }
    x0 += draw_offset_x;
    x1 += draw_offset_x;
    y0 += draw_offset_y;
    y1 += draw_offset_y;
    int32_t left, right;
    draw_area_host_x_bounds(&left, &right);
    const int32_t minx = x0 < x1 ? x0 : x1, maxx = x0 < x1 ? x1 : x0;
    const int32_t miny = y0 < y1 ? y0 : y1, maxy = y0 < y1 ? y1 : y0;
    if (maxx < left || right < minx || maxy < (int32_t)draw_area_top || (int32_t)draw_area_bottom < miny) return;
    gr_set_semi_transparency((int)((op >> 1) & 1), (int)semi_transparency);
    if (shade)
        gr_draw_shaded_line(x0, y0, gp0_cmd_buf[0] & 0xFFFFFF, x1, y1, gp0_cmd_buf[2] & 0xFFFFFF);
    else
        gr_draw_line(x0, y0, x1, y1, bgr555(gp0_cmd_buf[0]));
}

// The X-squash of a variable-size rectangle before the drawing offset: a
// screen tag's anchor (flat) or a sprite tag's anchor (textured), else the
// auto-UI item, else (textured, with HUD sprites squashed) the thirds rule.
static void ws_rect_squash(int32_t* x, int32_t* y, int32_t* w, int32_t* h, bool textured) {
    // Without a ratio there is nothing to squash, and an empty rectangle has no centre to judge. A
    // picture presented as native 4:3 keeps its own proportions.
    if (ws_xnum == ws_xden || *w <= 0) return;
    if (ws_mode != 0 && gpu_ws_present_native_43() != 0) return;
    int a = 0;
    if (!textured) {
        if (const WidescreenPacketTag* tag = ws_screen_tag()) {
            *x = ws_squeeze_x(*x, tag->anchor_x);
            *w = ws_squeeze_w(*w);
            return;
        }
    } else if (gp0_cmd_source_addr != 0xFFFFFFFFu && ws_explicit_hud_anchor(nullptr) == 0 && ws_tagged_anchor(&a)) {
        *x = ws_squeeze_x(*x, a);
        *w = ws_squeeze_w(*w);
        return;
    }
    if (ws_auto_ui_transform_rect(x, y, w, h) || !textured || !ws_hud_sprt) return;
    const int dx = ws_disp_x(), dw = ws_disp_w();
    // Six times the centre, relative to the display's left edge, to stay in whole numbers. On a
    // 320-wide display x = 20 and w = 16 give 168, less than 640, so the left edge is the anchor;
    // x = 150 gives 948, between 640 and 1280, so the centre is.
    const int64_t c = 6 * (int64_t)(*x - dx) + 3 * (int64_t)*w;
    a = c < 2 * (int64_t)dw ? dx : (c > 4 * (int64_t)dw ? dx + dw : dx + dw / 2);
    *x = ws_squeeze_x(*x, a);
    *w = ws_squeeze_w(*w);
}

// A tagged reveal rectangle (one that blacks out the picture, e.g. behind a
// transition) clears the native-wide margins of the rows it covers when it
// draws into a known target.
static void ws_reveal_clear_margins(int32_t y, int32_t h) {
    if (ws_mode != 2 || gpu_ws_present_native_43() != 0 || h == 0) return;
    const uint32_t s = gp0_cmd_source_addr;
    // The tag is looked up through the packet's address, so the address must be known, aligned to
    // a word and inside RAM.
    if (s == 0xFFFFFFFFu || (s & 3u) != 0 || (s & 0x1FFFFFFFu) >= g_psx_ram_size || !ws_reveal_clear_tagged()) return;
    int target = 0;
    bool known = ws_local_viewport_draw_target(&target) != 0;
    // The target is first sought among the local viewports. The display viewport and the recorded
    // display buffers are tried only when no local viewport is configured; an unknown target is
    // left alone.
    if (!known && !ws_local_viewport_cfg) {
        known = ws_display_viewport_draw_target(&target) != 0;
        for (uint32_t k = 0; !known && k < ws_fb_n && k < 4; ++k)
            if (ws_fb_base[k] == draw_area_left) {
                target = (int)draw_area_left;
                known = true;
            }
    }
    if (!known) return;
    // The rows are brought to VRAM coordinates and cut to the drawing area, both ends inclusive,
    // so that the margins of a neighbouring buffer are not cleared. Nothing is left when the
    // rectangle lies outside.
    int32_t first = y + draw_offset_y, last = first + h - 1;
    if (first < (int32_t)draw_area_top) first = (int32_t)draw_area_top;
    if (last > (int32_t)draw_area_bottom) last = (int32_t)draw_area_bottom;
    if (last >= first) gr_wide_clear_margins(target, first, last - first + 1, 0, 3);
}

// C++ division rounds towards zero, which is wrong for positions left of the origin: -7 / 2 is -3,
// while the floor needed here is -4.
static int64_t floor_div64(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// X-squash of a tiled strip (a screen tag with a period): the rectangle is
// repeated every period across the guest range that the squash maps onto the
// display, each copy squeezed about the tag's anchor. 1 when drawn; 0 when
// the rectangle is no tiled strip or would need more than 128 copies.
static int ws_tiled_strip(int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, uint32_t clut, uint32_t op) {
    const WidescreenPacketTag* tag = ws_screen_tag();
    if (!tag || tag->period <= 0 || w == 0 || h == 0) return 0;
    // The packet may show just a part of its tile. Moving x back by u and starting at texel 0
    // gives the whole tile, so that copies one period apart join up.
    if (tag->tile_width > 0) {
        x -= u;
        u = 0;
        w = tag->tile_width;
    }
    const int64_t a = tag->anchor_x, T = tag->period, n = ws_xnum, d = ws_xden;
    if (n <= 0 || d <= 0) return 0;
    const int64_t dx = ws_disp_x(), W = ws_disp_w();
    // Guest x whose squeezed position is the display's left and right edge,
    // rounded outwards.
    const int64_t lo = a + floor_div64((dx - a) * d, n);
    // With anchor 160, display 0 to 320 and a ratio of 3 to 4, lo is 160 - 214 = -54 and hi is 160
    // + 214 = 374. Squeezed about the anchor, these land just outside the two edges, so no gap can
    // remain there.
    const int64_t hi = a - floor_div64(-(dx + W - a) * d, n);
    // First and last copy that touch the range. For x = 0, w = 64, a period of 64 and the range
    // -54 to 374 these are -1 and 5: seven copies, starting at -64 and ending at 384.
    const int64_t kmin = floor_div64(lo - x - w, T) + 1;
    const int64_t kmax = -floor_div64(-(hi - x), T) - 1;
    // A tiny period would flood the renderer. The caller then draws the rectangle once in the
    // ordinary way.
    if (kmax - kmin + 1 > 128) return 0;
    const uint32_t c = gp0_cmd_buf[0] & 0xFFFFFF;
    gr_set_color_modulation(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, (int)(op & 1));
    gr_set_semi_transparency((int)((op >> 1) & 1), (int)semi_transparency);
    int32_t left, right;
    draw_area_host_x_bounds(&left, &right);
    const int32_t sw = ws_squeeze_w(w), sy = y + draw_offset_y;
    for (int64_t k = kmin; k <= kmax; ++k) {
        const int32_t sx = ws_squeeze_x((int)(x + k * T), (int)a) + draw_offset_x;
        // Copies are culled one at a time, since the range was worked out for the display while
        // the drawing area may be narrower.
        if (sx + sw <= left || right < sx || sy + h <= (int32_t)draw_area_top || (int32_t)draw_area_bottom < sy)
            continue;
        gr_draw_textured_rect_scaled(sx, sy, sw, h, u, v, u + w, v + h, (clut & 0x3F) * 16, (clut >> 6) & 0x1FF,
                                     rect_texpage());
    }
    return 1;
}

static void gp0_exec_textured_rect() {
    const uint32_t op = gp0_cmd_buf[0] >> 24;
    int32_t x, y;
    parse_vertex(gp0_cmd_buf[1], &x, &y);
    const uint32_t t = gp0_cmd_buf[2];
    // Unlike the flat rectangle, the size is masked and not clamped, and a size of 0 draws nothing
    // instead of standing for the maximum.
    const int32_t w = (int32_t)(gp0_cmd_buf[3] & 0x3FF), h = (int32_t)((gp0_cmd_buf[3] >> 16) & 0x1FF);
    if (ws_mode == 2) ws_reveal_clear_margins(y, h);
    if (ws_mode == 1 && ws_tiled_strip(x, y, w, h, (int)(t & 0xFF), (int)((t >> 8) & 0xFF), t >> 16, op)) return;
    // The drawn size starts as the packet's size and changes only through the squash. The
    // comparison further down uses that to choose between the plain and the scaled draw, where the
    // texel range stays that of the packet.
    int32_t dw = w, dh = h;
    if (ws_transforms_on()) ws_rect_squash(&x, &y, &dw, &dh, true);
    if (ws_mode == 2) x += ws_nw_hud_shift(x, w);
    x += draw_offset_x;
    y += draw_offset_y;
    if (dw < 1 || dh < 1) return;
    int32_t left, right;
    draw_area_host_x_bounds(&left, &right);
    if (x + dw <= left || right < x || y + dh <= (int32_t)draw_area_top || (int32_t)draw_area_bottom < y) return;
    const uint32_t c = gp0_cmd_buf[0] & 0xFFFFFF;
    gr_set_color_modulation(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, (int)(op & 1));
    gr_set_semi_transparency((int)((op >> 1) & 1), (int)semi_transparency);
    const uint32_t clut = t >> 16;
    const int u = (int)(t & 0xFF), v = (int)((t >> 8) & 0xFF);
    if (dw == w && dh == h)
        gr_draw_textured_rect(x, y, w, h, u, v, (clut & 0x3F) * 16, (clut >> 6) & 0x1FF, rect_texpage());
    else
        gr_draw_textured_rect_scaled(x, y, dw, dh, u, v, u + w, v + h, (clut & 0x3F) * 16, (clut >> 6) & 0x1FF,
                                     rect_texpage());
    // The repeat gets x and y with the drawing offset already added, and comes last because it
    // follows up a rectangle that has been drawn.
    if (ws_mode == 2) ws_repeat_textured_rect_reveal(x, y, w, h, u, v, (int)((clut & 0x3F) * 16), (int)((clut >> 6) & 0x1FF));
}

// A 16 x 16 sprite of the backdrop host arena: its tag word may select a
// texture bank (tag + 1; the bank is the high half of the x word, drawn only
// where the OpenGL renderer takes it) and mirror it (bit 31).
static int ws_host_sprite(int32_t x, int32_t y, uint32_t colour, uint32_t semi, uint32_t raw) {
    const uint32_t slot = ws_bg2d_host_packet();
    // 0 tells the caller that this is no host packet and that it should draw the sprite itself. 1
    // means handled, even if nothing was drawn because the bank could not be selected.
    if (slot == 0) return 0;
    const uint32_t tag = psx_read_word(slot + 28);
    const uint32_t bank = (tag & 0x7FFFFFFFu) == kWsHostArenaTag + 1u ? psx_read_word(slot + 16) >> 16 : 0;
    if (bank != 0 && (gr_backend() != RENDERER_BACKEND_OPENGL || !gl_renderer_select_texture_bank_live_clut ||
                      !gl_renderer_select_texture_bank_live_clut(bank)))
        return 1;
    setup_textured_draw(colour, semi, raw);
    const uint32_t t = gp0_cmd_buf[2], clut = t >> 16;
    const int u = (int)(t & 0xFF), v = (int)((t >> 8) & 0xFF);
    if (tag & 0x80000000u)
        gr_draw_textured_rect_scaled(x, y, 16, 16, u + 15, v, u - 1, v + 16, (clut & 0x3F) * 16, (clut >> 6) & 0x1FF,
                                     rect_texpage());
    else
        gr_draw_textured_rect(x, y, 16, 16, u, v, (clut & 0x3F) * 16, (clut >> 6) & 0x1FF, rect_texpage());
    if (bank != 0 && gl_renderer_select_texture_bank) gl_renderer_select_texture_bank(0);
    return 1;
}

static void gp0_exec_rect(uint32_t op) {
    if (op >= 0x64 && op <= 0x67) {
        gp0_exec_textured_rect();
        return;
    }
    const bool tex = op & 4;
    const uint32_t semi = (op >> 1) & 1;
    const uint32_t colour = gp0_cmd_buf[0] & 0xFFFFFF;
    int32_t x, y;
    parse_vertex(gp0_cmd_buf[1], &x, &y);
    if (op <= 0x63) {
        // Sizes above the limit are clamped to 1023 x 511, not wrapped: a width of 1024 draws 1023
        // pixels where a mask would leave 0.
        const uint32_t sw = gp0_cmd_buf[2] & 0xFFFF, sh = gp0_cmd_buf[2] >> 16;
        const int32_t w = (int32_t)(sw > 1023 ? 1023 : sw), h = (int32_t)(sh > 511 ? 511 : sh);
        if (ws_mode == 2 && ws_local_viewport_divider(x, y, x + w, y + h, bgr555(colour), (int)semi)) {
            gr_wide_disable_target();
            gr_set_semi_transparency(0, (int)semi_transparency);
            gr_draw_flat_rect(x + draw_offset_x, y + draw_offset_y, w, h, bgr555(colour));
            ws_nw_sync_target();
            return;
        }
        int32_t fw = w, fh = h;
        if (ws_transforms_on()) {
            const int dx = ws_disp_x(), dwid = ws_disp_w(), o = ws_nw_offset();
            const int32_t lines = ws_display_lines();
            // A rectangle that covers the whole display, such as a fade, is widened by the margin
            // on both sides. With a display of 320 and a margin of 53 it becomes 426 wide and
            // starts 53 further left.
            if (o > 0 && x <= dx && x + fw >= dx + dwid && y <= 0 && y + fh >= lines) {
                x -= o;
                fw += 2 * o;
            }
            ws_rect_squash(&x, &y, &fw, &fh, false);
            if (ws_mode == 2) x += ws_nw_hud_shift(x, fw);
        }
        x += draw_offset_x;
        y += draw_offset_y;
        if (draw_area_out_rect(x, y, fw, fh)) return;
        gr_set_semi_transparency((int)semi, (int)semi_transparency);
        gr_draw_flat_rect(x, y, fw, fh, bgr555(colour));
        return;
    }
    // Bits 3 and 4 of the opcode pick the fixed size: 68h to 6Fh is one pixel, 70h to 77h is 8 x 8
    // and 78h to 7Fh is 16 x 16. The variable sizes have been dealt with above.
    const int32_t size = op < 0x70 ? 1 : (op < 0x78 ? 8 : 16);
    int32_t sw = size, sh = size;
    // Host-built backdrop tiles are already laid out for the wide picture, so the transforms must
    // not move them a second time.
    if (ws_transforms_on() && !(g_bg2d_host_size != 0 && ws_bg2d_host_packet() != 0)) {
        const int nw = ws_sprt_fixed_transform(&x, &y, size, &sh);
        if (nw > 0 && size != 1) sw = nw;
        // A single pixel stays a single pixel; the squash may change its position but not its
        // size.
        if (size == 1) sh = 1;
        if (ws_mode == 2) x += ws_nw_hud_shift(x, size);
    }
    x += draw_offset_x;
    y += draw_offset_y;
    if (!tex) {
        if (size == 1) {
            int32_t left, right;
            draw_area_host_x_bounds(&left, &right);
            if (x < left || x > right || y < (int32_t)draw_area_top || y > (int32_t)draw_area_bottom) return;
        } else if (size == 8 && draw_area_out_rect(x, y, sw, sh)) {
            return;
        }
        gr_set_semi_transparency((int)semi, (int)semi_transparency);
        gr_draw_flat_rect(x, y, sw, sh, bgr555(colour));
        return;
    }
    if (size != 1 && draw_area_out_rect(x, y, sw, sh)) return;
    // Only 16 x 16 textured sprites can come from the host arena, and the call sets the modulation
    // itself, which is why it precedes the ordinary set-up.
    if (size == 16 && ws_host_sprite(x, y, colour, semi, op & 1)) return;
    setup_textured_draw(colour, semi, op & 1);
    const uint32_t t = gp0_cmd_buf[2], clut = t >> 16;
    const int u = (int)(t & 0xFF), v = (int)((t >> 8) & 0xFF);
    if (sw == size && sh == size)
        gr_draw_textured_rect(x, y, size, size, u, v, (clut & 0x3F) * 16, (clut >> 6) & 0x1FF, rect_texpage());
    else
        gr_draw_textured_rect_scaled(x, y, sw, sh, u, v, u + size, v + size, (clut & 0x3F) * 16, (clut >> 6) & 0x1FF,
                                     rect_texpage());
}

// ====================================================================== dispatch

static void gp0_exec_environment(uint32_t op, uint32_t word) {
    switch (op) {
    case 0xE1:
        texpage_x = word & 0xF;
        texpage_y = (word >> 4) & 1;
        semi_transparency = (word >> 5) & 3;
        texpage_colors = (word >> 7) & 3;
        dither_enabled = (word >> 9) & 1;
        draw_to_display = (word >> 10) & 1;
        // Bit 11 has an effect only after GP1(09h) has allowed it; otherwise the flag is cleared,
        // not kept. GPUSTAT reports it as bit 15.
        texture_disable = s_texture_disable_allowed ? (word >> 11) & 1 : 0;
        gr_set_dither((int)dither_enabled);
        break;
    case 0xE2:
        texture_window_value = word & 0xFFFFF;
        gr_set_texture_window(texture_window_value);
        break;
    case 0xE3: {
        const uint32_t l = draw_area_left, t = draw_area_top;
        draw_area_left = word & 0x3FF;
        draw_area_top = (word >> 10) & 0x3FF;
        gpu_timeline_note(3, (int)draw_area_left, draw_area_top);
        gr_set_draw_area((int)draw_area_left, (int)draw_area_top, (int)draw_area_right, (int)draw_area_bottom);
        split_trace_note_draw_area();
        // The wide target follows the drawing area, so it is looked up again only when a corner
        // really moved. Games resend the same area often, and the comparison avoids the work.
        if (l != draw_area_left || t != draw_area_top) ws_nw_sync_target();
        break;
    }
    case 0xE4: {
        const uint32_t r = draw_area_right, b = draw_area_bottom;
        draw_area_right = word & 0x3FF;
        draw_area_bottom = (word >> 10) & 0x3FF;
        gr_set_draw_area((int)draw_area_left, (int)draw_area_top, (int)draw_area_right, (int)draw_area_bottom);
        split_trace_note_draw_area();
        if (r != draw_area_right || b != draw_area_bottom) ws_nw_sync_target();
        break;
    }
    case 0xE5:
        draw_offset_x = sext11(word & 0x7FF);
        // The y offset starts at bit 11, directly above the 11 bits of x. Both are signed, so
        // 0x7F0 means -16.
        draw_offset_y = sext11((word >> 11) & 0x7FF);
        if (draw_offset_y < g_doff_min_this) g_doff_min_this = draw_offset_y;
        if (draw_offset_y > g_doff_max_this) g_doff_max_this = draw_offset_y;
        ++g_doff_cnt_this;
        gr_set_draw_offset(draw_offset_x, draw_offset_y);
        break;
    case 0xE6:
        set_mask_bit = word & 1;
        check_mask_bit = (word >> 1) & 1;
        gr_set_mask_bits((int)set_mask_bit, (int)check_mask_bit);
        break;
    default: break;
    }
}

static void gp0_dispatch_command(uint8_t opcode) {
    const uint32_t op = opcode;
    const uint32_t w0 = gp0_cmd_buf[0];
    if (op == 0x02) {
        const uint16_t c = bgr555(w0);
        // A fill works in blocks of 16 columns: x is rounded down and the width rounded up, so a
        // width of 0x21 becomes 0x30 and 0x3FF becomes 0x400. It uses VRAM coordinates, without
        // the drawing offset.
        const int x = (int)(gp0_cmd_buf[1] & 0x3F0), y = (int)((gp0_cmd_buf[1] >> 16) & 0x1FF);
        const int w = (int)(((gp0_cmd_buf[2] & 0x3FF) + 15) & ~15u), h = (int)((gp0_cmd_buf[2] >> 16) & 0x1FF);
        gpu_timeline_note(9, (int)((uint32_t)x | (uint32_t)y << 16), (uint32_t)w | (uint32_t)h << 16);
        gr_fill_rect(x, y, w, h, c);
        if (ws_mode == 2) ws_fill_margins(x, y, h, c);
    } else if (op == 0x1F) {
        // Interrupt request: GPUSTAT bit 24 until GP1(02h); the line to the
        // interrupt controller rises with the bit.
        if (!irq1_flag) {
            irq1_flag = 1;
            psx_irq_raise(PSX_IRQ_GPU, 0);
        }
    } else if ((op >= 0x48 && op <= 0x4F) || (op >= 0x58 && op <= 0x5F)) {
        // The port streams polylines word by word and does not collect them as packets, so one
        // that arrives here means the port state is broken. Halting keeps the wrong packet from
        // being run.
        gp0_halt("GPU GP0 unimplemented command 0x%02X (word 0x%08X)", op, w0);
    } else if (op >= 0x20 && op <= 0x3F) {
        gp0_exec_polygon(op);
    } else if ((op >= 0x40 && op <= 0x47) || (op >= 0x50 && op <= 0x57)) {
        gp0_exec_line(op);
    } else if (op >= 0x60 && op <= 0x7F) {
        gp0_exec_rect(op);
    } else if (op >= 0x80 && op <= 0x9F) {
        const uint32_t s = gp0_cmd_buf[1], d = gp0_cmd_buf[2], sz = gp0_cmd_buf[3];
        int w = (int)(sz & 0x3FF), h = (int)((sz >> 16) & 0x1FF);
        // As for the transfers, 0 stands for the full width or height.
        if (w == 0) w = 1024;
        if (h == 0) h = 512;
        gr_copy_rect((int)(s & 0x3FF), (int)((s >> 16) & 0x1FF), (int)(d & 0x3FF), (int)((d >> 16) & 0x1FF), w, h);
    } else if (op >= 0xA0 && op <= 0xBF) {
        gp0_start_upload();
    } else if (op >= 0xC0 && op <= 0xDF) {
        gp0_start_readback();
    } else if (op >= 0xE1 && op <= 0xE6) {
        gp0_exec_environment(op, w0);
    }
    // 00, 01, 03-1E, E0, E7-EF, FF: nothing.
}

// Once-per-frame (or per host-arena generation) margin clears, indexed by
// the drawing area's top line.
static uint32_t s_ws_clear_frame[512];
static uint32_t s_ws_clear_generation[512];

// The native-wide view of the packet: the margins of its drawing area are
// cleared once, and the renderer receives the packet's view (none for a
// HUD-anchored packet unless it is host-arena world geometry).
static void ws_packet_view(uint32_t op, uint32_t frame) {
    const WsView cur = ws_view_current();
    // Whether the margins of this frame are in use at all. Without it the view is switched off in
    // the renderer and no margin is cleared.
    const bool live = ws_mode == 2 && gpu_ws_present_native_43() == 0 && ws_disp_w() <= 384;
    const bool arena = g_bg2d_host_size != 0;
    if (op >= 0x20 && op <= 0x7F && live && (arena || ws_view_anchor_complete()) && draw_area_top < 512) {
        bool fb = false;
        for (uint32_t k = 0; k < ws_fb_n && k < 4; ++k)
            if (ws_fb_base[k] == draw_area_left) fb = true;
        const uint32_t t = draw_area_top;
        const bool any = (cur.left | cur.right | cur.shift | cur.pad_left | cur.pad_right) != 0;
        // With host-built backdrops the clear is due once per arena generation, otherwise once per
        // frame and only if the view really shifts or pads something. Both records are kept per
        // top line, so two buffers at different heights are cleared independently.
        const bool due = arena ? s_ws_clear_generation[t] != g_bg2d_host_generation
                               : (s_ws_clear_frame[t] != frame + 1 && any);
        if (fb && due) {
            gr_wide_clear_margins((int)draw_area_left, (int)draw_area_top,
                                  (int)draw_area_bottom - (int)draw_area_top + 1, 0, 3);
            // The frame is stored plus one, so that the initial 0 cannot be mistaken for a clear
            // done in frame 0.
            s_ws_clear_frame[t] = frame + 1;
            s_ws_clear_generation[t] = g_bg2d_host_generation;
        }
    }
    WsView v = ws_view_packet();
    // A packet that must not move with the view keeps its place: the shift and both pads are
    // dropped, while the view itself stays on.
    if (ws_view_packet_unshifted()) v.shift = v.pad_left = v.pad_right = 0;
    gr_wide_set_view(ws_view_anchor_complete() && live ? 1 : 0, v.shift, v.pad_left, v.pad_right);
}

// A quad or rectangle of the split screen's shared UI: drawn once for each
// half while both halves are being drawn and the local-viewport gate
// passes, when the packet is an untagged auto-UI item that the prepass
// marked as shared.
static bool split_shared_ui_packet(uint32_t op) {
    const bool quad = op >= 0x28 && op <= 0x3F && (op & 8);
    if (!quad && !(op >= 0x60 && op <= 0x7F)) return false;
    if (!ws_local_viewport_cfg || ws_mode == 2 || !ws_split_recent_and_gated()) return false;
    // A tag says explicitly where a packet belongs, so tagged ones are not duplicated. A packet
    // without a source address cannot have a tag and goes on to the next test.
    if (gp0_cmd_source_addr != 0xFFFFFFFFu && psx_ws_prim_is_tagged()) return false;
    return ws_auto_ui_item() != nullptr && ws_auto_ui_centred_packet();
}

static void gp0_execute_command() {
    const uint8_t op = (uint8_t)(gp0_cmd_buf[0] >> 24);
    ++gp0_opcode_count[op];
    // The packet serial advances before anything looks at the packet, so results remembered for
    // the previous packet are not reused for this one.
    ++gp0_packet_serial;
    // Settled before the first parse_vertex of the packet, because the census, the notes and the
    // draw all read coordinates through this flag. Commands that do not draw get 0.
    s_ws_wide_x = op >= 0x20 && op <= 0x7F ? ws_wide_x_packet() : 0;
    const uint32_t frame = (uint32_t)frame_now();
    if (frame != s_bg_phase_frame) {
        s_bg_phase_frame = frame;
        s_bg_phase_over = 0;
    }
    // Opcodes 30h to 3Fh are the shaded polygons. The first of them in a frame marks the end of
    // its background phase and stamps the frame as one with 3D content.
    if (op >= 0x30 && op <= 0x3F) {
        s_bg_phase_over = 1;
        ws_last_3d_stamp = frame;
    }
    if (ws_view_camera_addr != 0 || g_bg2d_host_size != 0) ws_packet_view(op, frame);
    if (ws_census_on && op >= 0x20 && op <= 0x7F) {
        int32_t x, y, lo, hi;
        parse_vertex(gp0_cmd_buf[1], &x, &y);
        lo = hi = x;
        if (op <= 0x3F) {
            const int n = (op & 8) ? 4 : 3;
            const int stride = 1 + ((op & 4) ? 1 : 0) + ((op & 0x10) ? 1 : 0);
            for (int k = 1; k < n; ++k) {
                int32_t vx, vy;
                parse_vertex(gp0_cmd_buf[stride * k + 1], &vx, &vy);
                if (vx < lo) lo = vx;
                if (vx > hi) hi = vx;
            }
        }
        ws_census_append(x, y, lo, hi, (int32_t)draw_area_left, op);
    }
    if (op >= 0x20 && op <= 0x3F) {
        const int n = (op & 8) ? 4 : 3;
        const int stride = 1 + ((op & 4) ? 1 : 0) + ((op & 0x10) ? 1 : 0);
        int32_t xs[4], y;
        for (int k = 0; k < n; ++k) parse_vertex(gp0_cmd_buf[stride * k + 1], &xs[k], &y);
        ws_note_overhang(xs, n);
        // The overhang count may change this frame's decision.
        if (ws_mode == 2) s_ws_wide_x = ws_wide_x_packet();
    }
    if (ws_mode == 2 && op >= 0x20 && op <= 0x7F && ws_nw_configured_offset() > 0) {
        int32_t x, y;
        parse_vertex(gp0_cmd_buf[1], &x, &y);
        ws_bdx_note_packet(op, x, y);
        // So may the backdrop evaluation that the packet closed.
        s_ws_wide_x = ws_wide_x_packet();
    }
    if (op <= 0x01)
        ++gp0_nop_count;
    else if (op == 0x02)
        ++gp0_fill_count;
    else if (op >= 0x80 && op <= 0xDF)
        ++gp0_copy_count;
    else if (op >= 0xE1 && op <= 0xE6)
        ++gp0_env_count;
    else if (op >= 0x20 && op <= 0x7F)
        ++gp0_draw_count;
    if (split_shared_ui_packet(op)) {
        // The same packet is run twice, with the copy number telling the widescreen code which
        // half it is for, and -1 afterwards means that no such copy is being made. The counters
        // above have counted the packet once.
        ws_shared_ui_copy = 0;
        gp0_dispatch_command(op);
        ws_shared_ui_copy = 1;
        gp0_dispatch_command(op);
        ws_shared_ui_copy = -1;
        return;
    }
    gp0_dispatch_command(op);
}

int gp0_command_word_count(uint8_t op) {
    if (op <= 0x01) return 1;
    if (op == 0x02) return 3;
    if (op <= 0x1F) return 1;
    if (op <= 0x3F) {
        // The low two opcode bits choose blending and raw texture and do not change the length, so
        // one entry serves four opcodes. 2Ch gives entry 3, nine words: a command word plus two
        // for each of four vertices.
        static const int kPoly[8] = {4, 7, 5, 9, 6, 9, 8, 12};
        return kPoly[(op - 0x20) >> 2];
    }
    if (op <= 0x47) return 3;
    // -1 marks a polyline, whose length is known only when its terminator arrives. gpu_write_gp0
    // streams those instead of collecting them.
    if (op <= 0x4F) return -1;
    if (op <= 0x57) return 4;
    if (op <= 0x5F) return -1;
    if (op <= 0x7F) {
        static const int kRect[8] = {3, 4, 2, 3, 2, 3, 2, 3};
        return kRect[(op - 0x60) >> 2];
    }
    if (op <= 0x9F) return 4;
    if (op <= 0xDF) return 3;
    // E0h-FFh: one word each; E7h-FFh do nothing, as on the console.
    return 1;
}

int gpu_gp0_command_word_count(uint8_t opcode) { return gp0_command_word_count(opcode); }

// ====================================================================== GP0 port

static void polyline_start(uint32_t word) {
    const uint32_t op = word >> 24;
    ++gp0_packet_serial;
    s_ws_wide_x = ws_wide_x_packet();
    polyline_has_prev = 0;
    // The command word carries the first colour, so it serves as both the current and the previous
    // one until a shaded polyline brings the next.
    polyline_color = polyline_prev_c = bgr555(word);
    polyline_color24 = polyline_prev_c24 = word & 0xFFFFFF;
    polyline_semi_trans = (word >> 25) & 1;
    gr_set_semi_transparency((int)polyline_semi_trans, (int)semi_transparency);
    ++gp0_draw_count;
    ++gp0_opcode_count[op & 0xFF];
    // Bit 28 chooses between the shaded and the flat stream, each with its own meaning of
    // polyline_has_prev. From here on each word goes to that stream until its terminator.
    gp0_state = (word & (1u << 28)) ? 4 : 3;
}

// Only the top four bits of each half are compared, so 0x55555555 and 0x50005000 both end a
// polyline.
static inline bool polyline_terminator(uint32_t w) { return (w & 0xF000F000u) == 0x50005000u; }

static void polyline_vertex(uint32_t word, int32_t* x, int32_t* y) {
    parse_vertex(word, x, y);
    *x += draw_offset_x;
    *y += draw_offset_y;
}

// The offset has been added to both ends and cancels out, so this is the same limit as for a
// single line. A segment that is too long is skipped, yet its end still becomes the start of the
// next one.
static inline bool segment_fits(int32_t x, int32_t y) {
    const int32_t dx = x - polyline_prev_x, dy = y - polyline_prev_y;
    return dx < 1024 && dx > -1024 && dy < 512 && dy > -512;
}

static void polyline_mono_word(uint32_t word) {
    // The terminator is recognised only from the third vertex on. Earlier, a word with the same
    // pattern is a vertex, so a polyline has at least one segment.
    if (polyline_has_prev >= 2 && polyline_terminator(word)) {
        gp0_state = 0;
        return;
    }
    int32_t x, y;
    polyline_vertex(word, &x, &y);
    if (polyline_has_prev == 0) {
        polyline_has_prev = 1;
    } else {
        if (segment_fits(x, y)) gr_draw_line(polyline_prev_x, polyline_prev_y, x, y, polyline_color);
        polyline_has_prev = 2;
    }
    polyline_prev_x = x;
    polyline_prev_y = y;
}

static void polyline_shaded_word(uint32_t word) {
    // Phases 1 and 3 expect a colour. The terminator takes the place of a colour and is recognised
    // only in phase 3, after a segment. A stream runs vertex, colour, vertex, colour, vertex and
    // so on, the first colour having come with the command.
    if (polyline_has_prev == 1 || polyline_has_prev == 3) {
        if (polyline_has_prev == 3 && polyline_terminator(word)) {
            gp0_state = 0;
            return;
        }
        polyline_color = bgr555(word & 0xFFFFFF);
        polyline_color24 = word & 0xFFFFFF;
        polyline_has_prev = 2;
        return;
    }
    int32_t x, y;
    polyline_vertex(word, &x, &y);
    if (polyline_has_prev == 0) {
        polyline_prev_c = polyline_color;
        polyline_prev_c24 = polyline_color24;
        polyline_has_prev = 1;
    } else {
        if (segment_fits(x, y))
            gr_draw_shaded_line(polyline_prev_x, polyline_prev_y, polyline_prev_c24, x, y, polyline_color24);
        polyline_prev_c = polyline_color;
        polyline_prev_c24 = polyline_color24;
        polyline_has_prev = 3;
    }
    polyline_prev_x = x;
    polyline_prev_y = y;
}

// Set by whoever feeds the port, before the word it belongs to. It is taken over only with the
// first word of a collected packet, so later words do not change the packet's address.
void gpu_set_gp0_source(uint32_t addr) { gp0_next_source_addr = addr; }

static GpuPortObserver s_port_observer = nullptr;

void gpu_set_port_observer(GpuPortObserver fn) { s_port_observer = fn; }

void gpu_write_gp0(uint32_t word) {
    if (s_port_observer) s_port_observer(0, word);
    const int saved_phase = g_exec_phase;
    g_exec_phase = 4;
    ++gp0_write_count;
    // 0 expects a command, 1 collects a packet, 2 takes upload pixels, 3 and 4 stream a flat or a
    // shaded polyline. The same word means something different in each, so a lost or extra word
    // shifts everything that follows.
    switch (gp0_state) {
    case 0: {
        const int n = gp0_command_word_count((uint8_t)(word >> 24));
        if (n < 0) {
            polyline_start(word);
            break;
        }
        gp0_cmd_buf[0] = word;
        gp0_cmd_source_addr = gp0_next_source_addr;
        if (n == 1) {
            gp0_words_collected = gp0_words_needed = 1;
            gp0_execute_command();
        } else {
            gp0_state = 1;
            gp0_words_collected = 1;
            gp0_words_needed = n;
        }
        break;
    }
    case 1:
        if (gp0_words_collected < 0 || gp0_words_collected >= 16) {
            gp0_state = 0;  // cannot happen with a consistent port state
            break;
        }
        gp0_cmd_buf[gp0_words_collected++] = word;
        if (gp0_words_collected >= gp0_words_needed) {
            // Back to idle before the command runs, not after: an upload command sets the state to
            // 2 itself, and resetting it afterwards would make the port read pixels as commands.
            gp0_state = 0;
            gp0_execute_command();
        }
        break;
    case 2: gp0_upload_word(word); break;
    case 3: polyline_mono_word(word); break;
    case 4: polyline_shaded_word(word); break;
    default: gp0_state = 0; break;
    }
    g_exec_phase = saved_phase;
}

// ====================================================================== GP1, GPUSTAT, reset

static void gp1_display_area(uint32_t word) {
    display_area_x = word & 0x3FF;
    display_area_y = (word >> 10) & 0x1FF;
    gpu_timeline_note(2, (int)display_area_x, display_area_y);
    // A start column seen before changes nothing, so double buffering settles on two entries. A
    // fifth distinct one pushes out the oldest.
    for (uint32_t i = 0; i < ws_fb_n && i < 4; ++i)
        if (ws_fb_base[i] == display_area_x) return;
    if (ws_fb_n < 4) {
        ws_fb_base[ws_fb_n++] = display_area_x;
    } else {
        ws_fb_base[0] = ws_fb_base[1];
        ws_fb_base[1] = ws_fb_base[2];
        ws_fb_base[2] = ws_fb_base[3];
        ws_fb_base[3] = display_area_x;
    }
}

static void gp1_vertical_range(uint32_t word) {
    const uint32_t y1 = word & 0x3FF, y2 = (word >> 10) & 0x3FF;
    if (y1 < y2) {
        const uint32_t h = y2 - y1;
        // In 24-bit mode a new height means that the old picture no longer fits. The upload span
        // starts again from nothing and the next three presents are held, which gives the movie
        // time to fill the new area.
        if ((display_depth & 1) && s_d24_prev_disp_h != 0 && s_d24_prev_disp_h != h) {
            s_d24_upload_x1 = 0;
            s_d24_present_hold = 3;
        }
        v_display_y1 = y1;
        v_display_y2 = y2;
        s_d24_prev_disp_h = h;
    } else {
        // An empty or reversed range is stored as given, and gpu_get_display_info deals with it.
        // The remembered height stays that of the last valid range.
        if ((display_depth & 1) && s_d24_prev_disp_h != 0) {
            s_d24_upload_x1 = 0;
            s_d24_present_hold = 3;
        }
        v_display_y1 = y1;
        v_display_y2 = y2;
    }
}

static void gp1_display_mode(uint32_t word) {
    hres1 = word & 3;
    video_mode = (word >> 3) & 1;
    vres = (word >> 2) & 1;
    psx_video_timing_set_pal((int)video_mode);
    // The span is measured for the current depth only, so a switch between 15 and 24 bits discards
    // it.
    if (((word >> 4) & 1) != display_depth) s_d24_upload_x1 = 0;
    display_depth = (word >> 4) & 1;
    vertical_interlace = (word >> 5) & 1;
    // The field bit toggles just in interlaced mode, so it must not keep an odd value when that
    // mode ends.
    if (!vertical_interlace) interlace_field = 0;
    reverse_flag = (word >> 7) & 1;
    hres2 = (word >> 6) & 1;
}

static void gp1_info(uint32_t word) {
    switch (word & 0xF) {
    case 2: gpuread_latch = texture_window_value; break;
    case 3: gpuread_latch = draw_area_top << 10 | draw_area_left; break;
    case 4: gpuread_latch = draw_area_bottom << 10 | draw_area_right; break;
    case 5:
        // Both offsets are packed as 11 bits, as GP0(E5h) took them: an x of -16 reads back as
        // 0x7F0. The masks remove the sign bits above.
        gpuread_latch = (((uint32_t)draw_offset_y << 11) & 0x3FF800u) | ((uint32_t)draw_offset_x & 0x7FFu);
        break;
    case 7: gpuread_latch = 2; break;
    case 8: gpuread_latch = 0; break;
    // The remaining indices leave the latch as it was, so the port then repeats the previous
    // answer.
    default: break;
    }
}

void gpu_write_gp1(uint32_t word) {
    if (s_port_observer) s_port_observer(1, word);
    // The top two bits of the command byte are ignored, so 40h, 80h and C0h act like 00h.
    const uint32_t cmd = (word >> 24) & 0x3F;
    switch (cmd) {
    case 0x00: gpu_reset_state(0); break;
    case 0x01:
        // An upload cut short here does not reach its commit, so the renderer has to be told that
        // it is closed. The pixels already received stay in VRAM.
        if (gp0_state == 2) gr_vram_upload_set_open(0);
        gp0_state = 0;
        gp0_words_collected = gp0_words_needed = 0;
        vram_write_remaining = 0;
        break;
    case 0x02: irq1_flag = 0; break;
    case 0x03:
        // Only the step from on to off clears; repeating the command while the display is off does
        // nothing more.
        if ((word & 1) && !display_disabled) ws_display_off_clear();
        display_disabled = word & 1;
        break;
    case 0x04: dma_direction = word & 3; break;
    case 0x05: gp1_display_area(word); break;
    case 0x06:
        h_display_x1 = word & 0xFFF;
        h_display_x2 = (word >> 12) & 0xFFF;
        break;
    case 0x07: gp1_vertical_range(word); break;
    case 0x08: gp1_display_mode(word); break;
    case 0x09: s_texture_disable_allowed = word & 1; break;
    default:
        // 0Ah-0Fh and 20h-3Fh do nothing on the console.
        if (cmd >= 0x10 && cmd <= 0x1F) gp1_info(word);
        break;
    }
}

static int pollhack_enabled() {
    static int cached = -1;
    if (cached < 0) {
        const char* v = std::getenv("PSX_POLLHACK_VBLANK");
        cached = (v && v[0] == '1') ? 1 : 0;
    }
    return cached;
}

uint32_t gpu_read_gpustat() {
    // Counts reads since the last VBlank, which sets it back to 0. With the environment switch on,
    // the thousandth read raises a VBlank interrupt and flips the odd/even bit, so that a game
    // waiting in a tight loop gets on.
    if (++gpustat_poll_count >= 1000) {
        gpustat_poll_count = 0;
        if (pollhack_enabled()) {
            ++g_pollhack_vblank_count;
            lcf ^= 1;
            psx_irq_raise(PSX_IRQ_VBLANK, 0);
            event_ring_record_aux(10, 16, (uint32_t)-1);
        }
    }
    uint32_t s = 0;
    s |= texpage_x & 0xF;
    s |= (texpage_y & 1) << 4;
    s |= (semi_transparency & 3) << 5;
    s |= (texpage_colors & 3) << 7;
    s |= (dither_enabled & 1) << 9;
    s |= (draw_to_display & 1) << 10;
    s |= (set_mask_bit & 1) << 11;
    s |= (check_mask_bit & 1) << 12;
    s |= (interlace_field & 1) << 13;
    s |= (reverse_flag & 1) << 14;
    s |= (texture_disable & 1) << 15;
    s |= (hres2 & 1) << 16;
    s |= (hres1 & 3) << 17;
    s |= (vres & 1) << 19;
    s |= (video_mode & 1) << 20;
    s |= (display_depth & 1) << 21;
    s |= (vertical_interlace & 1) << 22;
    s |= (display_disabled & 1) << 23;
    s |= (irq1_flag & 1) << 24;
    s |= (dma_direction & 3) != 0 ? 1u << 25 : 0;
    // Bits 26 and 28 always read 1, ready for a command word and for a DMA block, because commands
    // are carried out within the port write and the port is never busy when it is read.
    s |= 1u << 26;
    s |= (vram_read_active & 1) << 27;
    s |= 1u << 28;
    s |= (dma_direction & 3) << 29;
    s |= (lcf & 1) << 31;
    return s;
}

void gpu_reset_state(int32_t clear_vram) {
    // GP1(00h) resets the registers with 0 and keeps the picture; gpu_init passes 1. After the
    // clear all rows are marked dirty, so that copies of VRAM elsewhere are refreshed.
    if (clear_vram) {
        std::memset(vram_px(), 0, (size_t)1024 * 512 * sizeof(uint16_t));
        gpu_vram_dirty_mark_all();
    }
    gr_init(vram_px());
    gp0_state = 0;
    gp0_words_collected = gp0_words_needed = 0;
    gp0_next_source_addr = gp0_cmd_source_addr = 0xFFFFFFFFu;
    // This also clears the three values that live in the last words of the buffer: the
    // texture-disable permission and the two polyline colours.
    std::memset(gp0_cmd_buf, 0, sizeof gp0_cmd_buf);
    ws_tags_clear_content();
    polyline_has_prev = 0;
    polyline_color = polyline_prev_c = 0;
    polyline_color24 = polyline_prev_c24 = 0;
    polyline_prev_x = polyline_prev_y = 0;
    polyline_semi_trans = 0;
    vram_write_x = vram_write_y = vram_write_w = vram_write_h = vram_write_col = vram_write_row = 0;
    vram_write_remaining = 0;
    vram_read_active = 0;
    vram_read_x = vram_read_y = vram_read_w = vram_read_h = vram_read_col = vram_read_row = 0;
    texpage_x = texpage_y = semi_transparency = texpage_colors = 0;
    dither_enabled = draw_to_display = 0;
    set_mask_bit = check_mask_bit = 0;
    interlace_field = reverse_flag = texture_disable = 0;
    s_texture_disable_allowed = 0;
    draw_area_left = draw_area_top = draw_area_right = draw_area_bottom = 0;
    draw_offset_x = draw_offset_y = 0;
    texture_window_value = 0;
    gr_set_dither(0);
    std::memset(&split_trace_this, 0, sizeof split_trace_this);
    std::memset(&split_trace_last, 0, sizeof split_trace_last);
    split_recent_display_w = split_recent_display_h = 0;
    split_recent_left_age = split_recent_right_age = 255;
    ws_frame_decision_reset(1);
    // The video mode register and the timing module are reset as a pair here, as they must agree;
    // gpu_init then puts the configured power-on mode back into both.
    hres2 = hres1 = vres = video_mode = 0;
    psx_video_timing_set_pal(0);
    display_depth = vertical_interlace = 0;
    display_disabled = 1;
    irq1_flag = dma_direction = lcf = 0;
    display_area_x = display_area_y = 0;
    h_display_x1 = 512;
    h_display_x2 = 3072;
    v_display_y1 = 16;
    v_display_y2 = 256;
    gpuread_latch = 0;
    gpustat_poll_count = 0;
    s_d24_upload_x1 = 0;
    s_d24_present_hold = 0;
    s_d24_prev_disp_h = 0;
}

void gpu_init() {
    gpu_reset_state(1);
    // Power-on: the command counters the debug server reports start again.
    std::memset(gp0_opcode_count, 0, sizeof gp0_opcode_count);
    gp0_nop_count = gp0_fill_count = gp0_copy_count = gp0_env_count = gp0_draw_count = 0;
    gp0_write_count = 0;
    // The reset has just chosen NTSC, so the configured mode is applied after it. In the other
    // order it would be lost.
    video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal((int)video_mode);
}

void gpu_set_power_on_video_mode(int32_t pal) {
    s_power_on_video_mode = pal != 0 ? 1 : 0;
    video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal((int)video_mode);
}

// ====================================================================== VBlank

void gpu_set_vblank_callback(GpuVblankCallback fn) { vblank_callback = fn; }

void gpu_vblank_tick() {
    // The odd/even bit flips on each VBlank. In interlaced mode the field bit is its opposite;
    // otherwise it keeps the 0 that the display mode command gave it.
    lcf ^= 1;
    if (vertical_interlace) interlace_field = (~lcf) & 1;
    gpu_timeline_note(1, (int)interlace_field, lcf);
    // A frame without any GP0(E5h) leaves the last known range in place, so that the readers do
    // not see the sentinels.
    if (g_doff_cnt_this != 0) {
        g_doff_cnt_last = g_doff_cnt_this;
        g_doff_min_last = g_doff_min_this;
        g_doff_max_last = g_doff_max_this;
    }
    g_doff_min_this = 0x7FFFFFFF;
    g_doff_max_this = -0x7FFFFFFF;
    g_doff_cnt_this = 0;
    split_trace_vblank();
    gpustat_poll_count = 0;
    mod_runtime_on_vblank();
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    if (vblank_callback) {
        if (!psx_netplay_active()) {
            vblank_callback();
        } else if (s_present_pending <= 0) {
            s_present_pending = 1;
        }
    }
}

// Resume points of the game at which a deferred present must wait for the
// guest to move on (an interrupt check there is not a safe present point).
static const uint32_t kPresentHoldPcs[2] = {0x8006CD54u, 0x800768C8u};

void gpu_vblank_flush_present() {
    // Refused while a flush is running, when nothing is owed, and inside a guest exception
    // handler. The present stays pending, so a later call can make up for it.
    if (s_flushing_present || s_present_pending <= 0 || psx_get_in_exception()) return;
    if (psx_netplay_active()) {
        if (sio_hold_present_for_card()) return;
        // The three sources are asked in turn, and the first that gives a non-zero address decides
        // where the guest stands.
        uint32_t at = psx_compiled_irq_resume_pc();
        if (at == 0) at = psx_last_irq_check_pc();
        if (at == 0) at = psx_netplay_rb_sticky_bb_pc();
        if (at == kPresentHoldPcs[0] || at == kPresentHoldPcs[1]) return;
    }
    s_flushing_present = 1;
    if (!vblank_callback) s_present_pending = 0;
    while (vblank_callback && s_present_pending > 0) {
        // Counted down before the callback runs, so a present that the callback itself arms is not
        // lost by the subtraction.
        --s_present_pending;
        vblank_callback();
    }
    s_flushing_present = 0;
}

void gpu_vblank_clear_deferred_present() {
    s_present_pending = 0;
    s_flushing_present = 0;
}

void gpu_vblank_release_present_flush_guard() { s_flushing_present = 0; }

// Returns the count from before, so the caller can tell whether a present was already owed. That
// count is not raised further.
int32_t gpu_vblank_arm_deferred_present() {
    const int32_t old = s_present_pending;
    if (old <= 0) s_present_pending = 1;
    return old;
}

int32_t gpu_vblank_present_pending() { return s_present_pending > 0 ? 1 : 0; }

// ====================================================================== display readout

uint32_t gpu_display_width() {
    // Kept while the registers it is computed from stay the same.
    static uint32_t kept_x1 = 0xFFFFFFFFu, kept_x2, kept_h1, kept_h2, kept_w;
    // The first call always computes, because the horizontal start command stores only 12 bits and
    // cannot match the initial 0xFFFFFFFF.
    if (h_display_x1 == kept_x1 && h_display_x2 == kept_x2 && hres1 == kept_h1 && hres2 == kept_h2) return kept_w;
    uint32_t divider, fallback;
    if (hres2 & 1) {
        divider = 7;
        fallback = 368;
    } else {
        static const uint32_t kDiv[4] = {10, 8, 5, 4}, kW[4] = {256, 320, 512, 640};
        divider = kDiv[hres1 & 3];
        fallback = kW[hres1 & 3];
    }
    uint32_t width = fallback;
    if (h_display_x1 < h_display_x2) {
        // Converts the range from video clocks to pixels and rounds to a multiple of four. The
        // defaults 512 to 3072 span 2560 clocks; a divider of 8 gives 320, then 322, then 320. The
        // result stays between 4 and 640.
        uint32_t w = ((h_display_x2 - h_display_x1) / divider + 2) & ~3u;
        if (w > 640) w = 640;
        width = w ? w : 4;
    }
    kept_x1 = h_display_x1;
    kept_x2 = h_display_x2;
    kept_h1 = hres1;
    kept_h2 = hres2;
    kept_w = width;
    return width;
}

void gpu_get_display_info(GpuDisplayInfo* out) {
    if (!out) return;
    GpuDisplayInfo d{};
    d.vram_x = display_area_x;
    d.vram_y = display_area_y;
    d.width = gpu_display_width();
    const bool pal = video_mode & 1;
    const int32_t win_start = pal ? 20 : 16, win_end = pal ? 308 : 256, centre_ref = pal ? 326 : 272;
    const uint32_t field_h = pal ? 288 : 240, frame_h = pal ? 576 : 480;
    const bool d24 = display_depth & 1, hi = vres & 1;
    const int32_t y1 = (int32_t)v_display_y1, y2 = (int32_t)v_display_y2;
    if (y1 >= y2) {
        // With no valid range the full height is reported for both values, 480 in the high
        // vertical mode and 240 otherwise.
        d.lines = d.output_height = hi ? 480 : 240;
    } else {
        const int32_t start = y1 < win_start ? win_start : (y1 > win_end ? win_end : y1);
        const int32_t end = y2 < win_end ? y2 : win_end;
        if (end <= start) {
            // The range lies wholly outside the visible window. A 15-bit picture then has no
            // height, while a 24-bit one keeps its frame with no lines in it.
            d.output_height = d24 ? (hi ? frame_h : field_h) : 0;
        } else {
            uint32_t lines = (uint32_t)(end - start);
            const uint32_t first = (uint32_t)(start - win_start);
            uint32_t skipped = win_start - y1 > 0 ? (uint32_t)(win_start - y1) : 0;
            // Half the distance between the picture's middle and the screen's. An NTSC range of 16
            // to 256 gives 0, and 32 to 224 gives (256 - 272) / 2 = -8.
            int32_t centre = (start + end - centre_ref) / 2;
            if (!d24) {
                if (hi) {
                    // The high vertical mode shows two VRAM rows per line, and VRAM has 512 rows,
                    // so a doubled PAL range is cut there.
                    lines = 2 * lines > 512 ? 512 : 2 * lines;
                    centre *= 2;
                }
                d.lines = d.output_height = lines;
                skipped = 0;
            } else if (!hi) {
                d.output_height = field_h;
                // A 24-bit picture is placed inside an output of full height instead of defining
                // the height. For NTSC 32 to 224 the output has 240 rows, the picture starts at
                // row 16 and has 192 lines; the rest is left empty.
                d.first_output_row = first < field_h ? first : field_h;
                d.lines = first >= field_h ? 0 : (field_h - d.first_output_row < lines ? field_h - d.first_output_row : lines);
            } else {
                d.output_height = frame_h;
                d.first_output_row = 2 * first < frame_h ? 2 * first : frame_h;
                d.lines = 2 * first >= frame_h ? 0
                                               : (frame_h - d.first_output_row < 2 * lines ? frame_h - d.first_output_row
                                                                                           : 2 * lines);
                skipped *= 2;
                centre *= 2;
            }
            d.skipped_lines = skipped;
            d.centre_offset = centre;
        }
    }
    d.depth24 = display_depth & 1;
    d.display_disabled = display_disabled;
    *out = d;
}

int gpu_display_is_depth24() { return (int)(display_depth & 1); }

void gpu_set_screen_kind(uint32_t kind) {
    if (kind > 3) kind = 0;
    if (kind != s_screen_kind_cfg) {
        s_screen_kind_cfg = kind;
        s_screen_lut_init = 0;
    }
}

static void screen_lut_refresh() {
    // The table is built on first use, since many runs never read a pixel this way. The
    // environment variable takes precedence over the configured kind, and a table that would
    // change nothing is dropped so that the plain conversion is used.
    if (s_screen_lut_init) return;
    s_screen_lut_init = 1;
    color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    int32_t kind = (int32_t)s_screen_kind_cfg;
    int32_t named;
    if (screen_kind_from_name(std::getenv("PSX_SCREEN"), &named)) kind = named;
    if (kind != 0) {
        const ColorLutParams p{kind, -1.0, 0};
        s_screen_lut = color_lut_create(&p);
        if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
            color_lut_destroy(s_screen_lut);
            s_screen_lut = nullptr;
        }
    }
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, uint32_t x, uint32_t y, uint8_t* r, uint8_t* g, uint8_t* b) {
    const uint16_t* row = vram_px() + (size_t)((info->vram_y + y) & 0x1FF) * 1024;
    if (info->depth24) {
        // A VRAM column is two bytes and a 24-bit pixel three, so with the display at column 16
        // pixel 2 starts at byte 32 + 6 = 38. A pixel that would cross the end of the 2048-byte
        // row is black; it does not wrap.
        const uint64_t off = 2ull * (info->vram_x & 0x3FF) + 3ull * x;
        if (off + 2 >= 2048) {
            *r = *g = *b = 0;
            return;
        }
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row);
        *r = bytes[off];
        *g = bytes[off + 1];
        *b = bytes[off + 2];
        return;
    }
    // 15-bit columns do wrap at 1024. Without a table five bits are shifted up, so full intensity
    // comes out as 248, not 255.
    const uint16_t p = row[(info->vram_x + x) & 0x3FF];
    screen_lut_refresh();
    if (s_screen_lut) {
        color_lut_map555(s_screen_lut, p, r, g, b);
        return;
    }
    *r = (uint8_t)((p & 31) << 3);
    *g = (uint8_t)(((p >> 5) & 31) << 3);
    *b = (uint8_t)(((p >> 10) & 31) << 3);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, uint32_t x, uint32_t y) {
    uint8_t r, g, b;
    gpu_display_pixel_rgb(info, x, y, &r, &g, &b);
    return 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | b;
}

void gpu_depth24_present_row(const GpuDisplayInfo* info, uint32_t row, uint32_t* dst, uint32_t width) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(vram_px() + (size_t)((info->vram_y + row) & 0x1FF) * 1024);
    const uint32_t x0 = info->vram_x & 0x3FF;
    // Whole pixels left in the row's 2048 bytes; at x0 = 1023 only two bytes
    // remain, so none.
    uint32_t n = x0 >= 1023 ? 0 : (2045 - 2 * x0) / 3 + 1;
    // From column 0 this allows 682 pixels, which use 2046 of the row's bytes. From column 1022
    // one pixel still fits in the last four bytes.
    if (n > width) n = width;
    for (uint32_t k = 0; k < n; ++k) {
        const uint8_t* p = bytes + 2 * x0 + 3 * k;
        dst[k] = 0xFF000000u | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    }
    // The caller expects a complete row, so what the VRAM row cannot supply is filled with opaque
    // black.
    for (uint32_t k = n; k < width; ++k) dst[k] = 0xFF000000u;
}

uint32_t gpu_depth24_rgb_limit(uint32_t vram_x, uint32_t width) {
    if (!(display_depth & 1) || width == 0) return width;
    const uint32_t x = vram_x & 0x3FF;
    if (x >= s_d24_upload_x1) return 0;
    // The span edge counts VRAM columns. With uploads up to column 480 and the display at 0 there
    // are 960 bytes, enough for 320 pixels; a rest of less than three bytes yields none.
    const uint32_t bytes = 2 * (s_d24_upload_x1 - x);
    if (bytes <= 2) return 0;
    return bytes / 3 < width ? bytes / 3 : width;
}

void gpu_depth24_upload_span_reset() { s_d24_upload_x1 = 0; }

// Call once per present: it uses up one of the held presents and returns 1 while there was one to
// use.
int32_t gpu_depth24_present_hold_tick() {
    if (s_d24_present_hold > 0) {
        --s_d24_present_hold;
        return 1;
    }
    return 0;
}

void gpu_depth24_on_savestate_loaded() { s_d24_present_hold = 0; }

// ====================================================================== register snapshot

// Fields of the register record, in record order (the command buffer sits
// between the two lists).
#define GPU_SNAP_FIELDS_A(F)                                                                                \
    F(texpage_x) F(texpage_y) F(semi_transparency) F(texpage_colors) F(dither_enabled) F(draw_to_display)  \
    F(texture_disable) F(texture_window_value) F(set_mask_bit) F(check_mask_bit) F(interlace_field)        \
    F(reverse_flag) F(draw_area_left) F(draw_area_top) F(draw_area_right) F(draw_area_bottom)              \
    F(draw_offset_x) F(draw_offset_y) F(hres1) F(hres2) F(vres) F(video_mode) F(display_depth)             \
    F(vertical_interlace) F(display_disabled) F(irq1_flag) F(dma_direction) F(lcf) F(display_area_x)       \
    F(display_area_y) F(h_display_x1) F(h_display_x2) F(v_display_y1) F(v_display_y2) F(gpuread_latch)     \
    F(gp0_state)
// One list serves capture, apply, write, read and text dump, so its order is the layout of the
// record. A field added or moved here changes existing records: a different size is refused, but a
// mere change of order would go unnoticed.
#define GPU_SNAP_FIELDS_B(F)                                                                                \
    F(gp0_words_collected) F(gp0_words_needed) F(gp0_next_source_addr) F(gp0_cmd_source_addr)             \
    F(polyline_color) F(polyline_prev_x) F(polyline_prev_y) F(polyline_prev_c) F(polyline_semi_trans)      \
    F(polyline_has_prev) F(vram_write_x) F(vram_write_y) F(vram_write_w) F(vram_write_h) F(vram_write_col) \
    F(vram_write_row) F(vram_write_remaining) F(vram_read_active) F(vram_read_x) F(vram_read_y)            \
    F(vram_read_w) F(vram_read_h) F(vram_read_col) F(vram_read_row)
#define GPU_SNAP_FIELDS_C(F) F(s_d24_upload_x1) F(s_d24_present_hold) F(s_d24_prev_disp_h)

namespace {

struct GpuRegisterSnapshot {
// Each member takes the type of the global with the same name, and that type selects whether two
// or four bytes are stored. Narrowing a global therefore changes the record.
#define GPU_SNAP_DECL(n) decltype(::n) n;
    GPU_SNAP_FIELDS_A(GPU_SNAP_DECL)
    uint32_t gp0_cmd_buf[16];
    GPU_SNAP_FIELDS_B(GPU_SNAP_DECL)
    GPU_SNAP_FIELDS_C(GPU_SNAP_DECL)
#undef GPU_SNAP_DECL
};

// Device snapshot cursor over a byte buffer (null buffer: count only).
struct SnapCursor {
    uint8_t* cur;
    const uint8_t* rcur;
    const uint8_t* end;
    uint32_t count;
};

int pst_w_bytes(SnapCursor* c, const void* src, uint32_t len) {
    // Without a buffer the cursor just adds up lengths. The size calculation thus runs the same
    // code as the real write and cannot drift away from it.
    if (!c->cur) {
        c->count += len;
        return 1;
    }
    // A write that does not fit stores nothing and fails, and the emit functions stop at the first
    // failure.
    if (!c->end || (size_t)(c->end - c->cur) < len) return 0;
    std::memcpy(c->cur, src, len);
    c->cur += len;
    c->count += len;
    return 1;
}

int pst_w_u32(SnapCursor* c, uint32_t v) {
    // Bytes are laid down one by one, low byte first, so the record does not depend on the host's
    // byte order or on padding in the structure.
    const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    return pst_w_bytes(c, b, 4);
}

int pst_w_u16(SnapCursor* c, uint16_t v) {
    const uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    return pst_w_bytes(c, b, 2);
}

int pst_r_u32(SnapCursor* c, uint32_t* out) {
    if (!c->rcur || (size_t)(c->end - c->rcur) < 4) return 0;
    *out = (uint32_t)c->rcur[0] | (uint32_t)c->rcur[1] << 8 | (uint32_t)c->rcur[2] << 16 | (uint32_t)c->rcur[3] << 24;
    c->rcur += 4;
    return 1;
}

int pst_r_u16(SnapCursor* c, uint16_t* out) {
    if (!c->rcur || (size_t)(c->end - c->rcur) < 2) return 0;
    *out = (uint16_t)(c->rcur[0] | c->rcur[1] << 8);
    c->rcur += 2;
    return 1;
}

// The overloads let the field macros treat every type alike. Signed values travel as their 32-bit
// pattern and come back unchanged.
int snap_w(SnapCursor* c, uint32_t v) { return pst_w_u32(c, v); }
int snap_w(SnapCursor* c, int32_t v) { return pst_w_u32(c, (uint32_t)v); }
int snap_w(SnapCursor* c, uint16_t v) { return pst_w_u16(c, v); }
int snap_r(SnapCursor* c, uint32_t* v) { return pst_r_u32(c, v); }
int snap_r(SnapCursor* c, int32_t* v) {
    uint32_t u;
    if (!pst_r_u32(c, &u)) return 0;
    *v = (int32_t)u;
    return 1;
}
int snap_r(SnapCursor* c, uint16_t* v) { return pst_r_u16(c, v); }

}  // namespace

static void gpu_snap_capture(GpuRegisterSnapshot& s) {
#define GPU_SNAP_CAP(n) s.n = n;
    GPU_SNAP_FIELDS_A(GPU_SNAP_CAP)
    GPU_SNAP_FIELDS_B(GPU_SNAP_CAP)
    GPU_SNAP_FIELDS_C(GPU_SNAP_CAP)
#undef GPU_SNAP_CAP
    std::memcpy(s.gp0_cmd_buf, gp0_cmd_buf, sizeof gp0_cmd_buf);
}

static void gpu_snap_apply(const GpuRegisterSnapshot& s) {
#define GPU_SNAP_APPLY(n) n = s.n;
    GPU_SNAP_FIELDS_A(GPU_SNAP_APPLY)
    GPU_SNAP_FIELDS_B(GPU_SNAP_APPLY)
    GPU_SNAP_FIELDS_C(GPU_SNAP_APPLY)
#undef GPU_SNAP_APPLY
    std::memcpy(gp0_cmd_buf, s.gp0_cmd_buf, sizeof gp0_cmd_buf);
}

static int gpu_snap_emit(SnapCursor* c, const GpuRegisterSnapshot& s) {
#define GPU_SNAP_EMIT(n) \
    if (!snap_w(c, s.n)) return 0;
    GPU_SNAP_FIELDS_A(GPU_SNAP_EMIT)
    for (uint32_t w : s.gp0_cmd_buf)
        if (!pst_w_u32(c, w)) return 0;
    GPU_SNAP_FIELDS_B(GPU_SNAP_EMIT)
    GPU_SNAP_FIELDS_C(GPU_SNAP_EMIT)
#undef GPU_SNAP_EMIT
    return 1;
}

static int gpu_snap_parse(SnapCursor* c, GpuRegisterSnapshot& s) {
#define GPU_SNAP_PARSE(n) \
    if (!snap_r(c, &s.n)) return 0;
    GPU_SNAP_FIELDS_A(GPU_SNAP_PARSE)
    for (uint32_t& w : s.gp0_cmd_buf)
        if (!pst_r_u32(c, &w)) return 0;
    GPU_SNAP_FIELDS_B(GPU_SNAP_PARSE)
    GPU_SNAP_FIELDS_C(GPU_SNAP_PARSE)
#undef GPU_SNAP_PARSE
    return 1;
}

// What makes a record one the writer never produces, that would index
// memory, break the port's invariants or hand the command switch a packet
// it cannot run; null when none. A packet being collected must start with
// a command the port collects in words (not a polyline, which it streams,
// nor a one-word command) and be as long as that command is.
static const char* gpu_snap_refusal(const GpuRegisterSnapshot& s, char* buf, size_t size) {
    auto say = [&](const char* fmt, auto... args) {
        std::snprintf(buf, size, fmt, args...);
        return buf;
    };
    if (s.gp0_state > 4) return say("GP0 port state %u (want 0..4)", s.gp0_state);
    // 16 is the size of the command buffer, into which the port writes at the collected index.
    if (s.gp0_words_collected < 0 || s.gp0_words_collected > 16 || s.gp0_words_needed < 0 ||
        s.gp0_words_needed > 16)
        return say("GP0 packet of %d of %d words (want 0..16)", s.gp0_words_collected, s.gp0_words_needed);
    if (s.gp0_state == 1) {
        const uint32_t op = s.gp0_cmd_buf[0] >> 24;
        const int n = gp0_command_word_count((uint8_t)op);
        if (n < 0)
            return say("GP0 packet being collected starts with polyline command 0x%02X, which the port streams",
                       op);
        // A wrong length would run the command early, with stale words, or collect past its end
        // and swallow the start of the next packet.
        if (n != s.gp0_words_needed)
            return say("GP0 packet being collected starts with command 0x%02X, which takes %d word%s, not %d", op,
                       n, n == 1 ? "" : "s", s.gp0_words_needed);
        if (s.gp0_words_collected < 1 || s.gp0_words_collected >= s.gp0_words_needed)
            return say("GP0 packet being collected holds %d of its %d words", s.gp0_words_collected,
                       s.gp0_words_needed);
    }
    // A flat stream has phases up to 2 and a shaded one up to 3. In the other states an old value
    // may remain, so only a negative one is refused there.
    if ((s.gp0_state == 3 && s.polyline_has_prev > 2) || (s.gp0_state == 4 && s.polyline_has_prev > 3) ||
        s.polyline_has_prev < 0)
        return say("polyline vertex phase %d in GP0 port state %u", s.polyline_has_prev, s.gp0_state);
    // After a finished transfer the row rests at the height, so equality is accepted while idle.
    // With an upload open the next pixel must still lie inside the rectangle, or the transfer
    // would run past its end.
    if (s.vram_write_w > 1024 || s.vram_write_h > 512 || s.vram_write_col > s.vram_write_w ||
        s.vram_write_row > s.vram_write_h ||
        (s.gp0_state == 2 && (s.vram_write_w == 0 || s.vram_write_h == 0 || s.vram_write_col >= s.vram_write_w ||
                              s.vram_write_row >= s.vram_write_h)))
        return say("CPU-to-VRAM transfer at %u,%u of %ux%u", s.vram_write_col, s.vram_write_row, s.vram_write_w,
                   s.vram_write_h);
    // The same rule for the other direction, where vram_read_active plays the part of the port
    // state.
    if (s.vram_read_active > 1 || s.vram_read_w > 1024 || s.vram_read_h > 512 || s.vram_read_col > s.vram_read_w ||
        s.vram_read_row > s.vram_read_h ||
        (s.vram_read_active && (s.vram_read_w == 0 || s.vram_read_h == 0 || s.vram_read_col >= s.vram_read_w ||
                                s.vram_read_row >= s.vram_read_h)))
        return say("VRAM-to-CPU transfer at %u,%u of %ux%u (active %u)", s.vram_read_col, s.vram_read_row,
                   s.vram_read_w, s.vram_read_h, s.vram_read_active);
    if (s.s_d24_upload_x1 > 1024) return say("24-bit span edge %u beyond the 1024-pixel row", s.s_d24_upload_x1);
    // Renderers size their clip rectangles from the drawing area.
    if ((s.draw_area_left | s.draw_area_top | s.draw_area_right | s.draw_area_bottom) > 0x3FF)
        return say("drawing area %u,%u-%u,%u beyond 10 bits", s.draw_area_left, s.draw_area_top, s.draw_area_right,
                   s.draw_area_bottom);
    return nullptr;
}

static uint32_t snapshot_size() {
    GpuRegisterSnapshot s;
    gpu_snap_capture(s);
    SnapCursor c{nullptr, nullptr, nullptr, 0};
    // Emits into a null cursor purely to count the bytes; the values captured do not affect the
    // result.
    gpu_snap_emit(&c, s);
    return c.count;
}

uint32_t gpu_snapshot_bytes() { return snapshot_size(); }

int32_t gpu_snapshot_write(uint8_t* buf) {
    // The buffer must hold at least gpu_snapshot_bytes(), as its end is derived from that size and
    // not passed in. A null buffer writes nothing and still reports success.
    const uint32_t size = snapshot_size();
    if (!buf) return 1;
    GpuRegisterSnapshot s;
    gpu_snap_capture(s);
    SnapCursor c{buf, nullptr, buf + size, 0};
    return gpu_snap_emit(&c, s);
}

static void resync_after_load() {
    // These modules keep copies of the registers that a plain assignment does not reach. An upload
    // that was open when the record was written has to be open in the renderer too, since its
    // remaining pixels will follow.
    psx_video_timing_set_pal((int)video_mode);
    gr_set_draw_area((int)draw_area_left, (int)draw_area_top, (int)draw_area_right, (int)draw_area_bottom);
    gr_vram_upload_set_open(gp0_state == 2 ? 1 : 0);
    gr_set_dither((int)dither_enabled);
}

const char* gpu_snapshot_refusal(const uint8_t* buf, uint32_t size, char* why, size_t why_size) {
    // A record of exactly the right size has enough bytes for each field, so the parse that
    // follows cannot run short.
    if (!buf || size != snapshot_size()) {
        std::snprintf(why, why_size, "register record of %u bytes (want %u)", buf ? size : 0u, snapshot_size());
        return why;
    }
    GpuRegisterSnapshot s;
    SnapCursor c{nullptr, buf, buf + size, 0};
    gpu_snap_parse(&c, s);
    return gpu_snap_refusal(s, why, why_size);
}

int32_t gpu_snapshot_read(const uint8_t* buf, uint32_t size) {
    if (size != snapshot_size() || !buf) return 0;
    GpuRegisterSnapshot s;
    SnapCursor c{nullptr, buf, buf + size, 0};
    char why[160];
    // The record is read into a local copy and checked before anything live is touched, so a
    // refused one leaves the GPU exactly as it was.
    if (!gpu_snap_parse(&c, s) || gpu_snap_refusal(s, why, sizeof why)) return 0;
    gpu_snap_apply(s);
    // The permission travels in the command buffer; a record written before
    // it did holds 0 there, and a texture-disable bit in it was let through
    // by GP1(09h) all the same.
    s_texture_disable_allowed = (s_texture_disable_allowed | texture_disable) & 1;
    resync_after_load();
    ws_frame_decision_reset(0);
    // Tags describe packets of the time before the load and would be applied to unrelated ones, so
    // they go. The wide target is synced last, once the loaded drawing area and the new frame
    // decision are in place.
    ws_tags_clear_content();
    ws_nw_sync_target();
    return 1;
}

// ====================================================================== render-pass checkpoints

static uint8_t s_pass_regs[512];
// 0 means that no checkpoint is held. A save sets it and a restore clears it, so each checkpoint
// can be restored once.
static uint32_t s_pass_regs_len;
static uint32_t s_pass_poll_count;
static int32_t s_pass_doff_min, s_pass_doff_max;
static uint32_t s_pass_doff_cnt;
static SplitTrace s_pass_split_this;

static uint32_t write_record(uint8_t* out, uint32_t cap) {
    const uint32_t size = snapshot_size();
    if (size > cap) return 0;
    GpuRegisterSnapshot s;
    gpu_snap_capture(s);
    SnapCursor c{out, nullptr, out + size, 0};
    return gpu_snap_emit(&c, s) ? size : 0;
}

// Saves the register record plus the values it leaves out: the status poll count, this frame's
// offset range and the split trace. An extra render pass changes them as well, and the game must
// not notice. Returns 0 and saves nothing when the record does not fit.
int32_t gpu_pass_checkpoint_save() {
    const uint32_t n = write_record(s_pass_regs, sizeof s_pass_regs);
    if (!n) return 0;
    s_pass_regs_len = n;
    s_pass_poll_count = gpustat_poll_count;
    s_pass_doff_min = g_doff_min_this;
    s_pass_doff_max = g_doff_max_this;
    s_pass_doff_cnt = g_doff_cnt_this;
    s_pass_split_this = split_trace_this;
    ws_tags_pass_save();
    ws_ui_pass_save();
    ws_pass_presentation_save();
    return 1;
}

void gpu_pass_checkpoint_restore() {
    if (s_pass_regs_len == 0) return;
    GpuRegisterSnapshot s;
    SnapCursor c{nullptr, s_pass_regs, s_pass_regs + s_pass_regs_len, 0};
    if (gpu_snap_parse(&c, s)) gpu_snap_apply(s);
    gpustat_poll_count = s_pass_poll_count;
    g_doff_min_this = s_pass_doff_min;
    g_doff_max_this = s_pass_doff_max;
    g_doff_cnt_this = s_pass_doff_cnt;
    split_trace_this = s_pass_split_this;
    ws_tags_pass_restore();
    ws_ui_pass_restore();
    // The pass has sent its own window, area, offset and mask settings to the renderer. All of
    // them are sent again from the restored registers; otherwise the game's next draw would use
    // the ones from the pass.
    gr_set_texture_window(texture_window_value);
    gr_set_draw_area((int)draw_area_left, (int)draw_area_top, (int)draw_area_right, (int)draw_area_bottom);
    gr_set_draw_offset(draw_offset_x, draw_offset_y);
    gr_set_mask_bits((int)set_mask_bit, (int)check_mask_bit);
    gr_set_dither((int)dither_enabled);
    s_pass_regs_len = 0;
    gpu_pass_scene_transfer();
    ws_nw_sync_target();
}

uint64_t gpu_pass_state_hash() {
    uint8_t buf[512];
    const uint32_t n = write_record(buf, sizeof buf);
    if (!n) return 0;
    uint64_t h = 0x14650FB0739D0383ull;
    // Mixes the record byte by byte, each step depending on all before it, so a difference in any
    // register or in their order changes the hash. The poll count is not part of the record and is
    // added separately. 0 is returned when no record could be written.
    for (uint32_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 0x100000001B3ull;
    h = (h ^ (uint64_t)gpustat_poll_count) * 0x100000001B3ull;
    return h;
}

// ====================================================================== diagnostics

void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* h1, uint32_t* h2) {
    if (x1) *x1 = h_display_x1;
    if (x2) *x2 = h_display_x2;
    if (y1) *y1 = v_display_y1;
    if (y2) *y2 = v_display_y2;
    if (h1) *h1 = hres1;
    if (h2) *h2 = hres2;
}

// Order: left, top, right, bottom, then the x and y of the drawing offset. The array must have
// room for six values.
void gpu_get_draw_area(int32_t out[6]) {
    out[0] = (int32_t)draw_area_left;
    out[1] = (int32_t)draw_area_top;
    out[2] = (int32_t)draw_area_right;
    out[3] = (int32_t)draw_area_bottom;
    out[4] = draw_offset_x;
    out[5] = draw_offset_y;
}

uint64_t gpu_get_gp0_count() { return gp0_write_count; }

void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
    if (nop) *nop = gp0_nop_count;
    if (fill) *fill = gp0_fill_count;
    if (draw) *draw = gp0_draw_count;
    if (env) *env = gp0_env_count;
    if (copy) *copy = gp0_copy_count;
}

uint32_t gpu_get_opcode_count(uint8_t opcode) { return gp0_opcode_count[opcode]; }

void gpu_stats_reset() {
    std::memset(gp0_opcode_count, 0, sizeof gp0_opcode_count);
    gp0_nop_count = gp0_fill_count = gp0_copy_count = gp0_env_count = gp0_draw_count = 0;
    gp0_write_count = 0;
}

void gpu_transfer_logs_reset_for_tests() {
    a0_history_count = 0;
    a0_capture_slot = -1;
    c0_history_count_fwd = 0;
    c0_capture_slot_fwd = -1;
}

// Reads through the renderer, like the port does. Coordinates outside VRAM give 0 instead of
// wrapping.
uint16_t gpu_vram_peek(uint32_t x, uint32_t y) { return (x < 1024 && y < 512) ? gr_vram_read((int)x, (int)y) : 0; }

uint32_t gpu_get_a0_count() { return a0_history_count; }

int gpu_get_a0_history(uint32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* word0,
                       uint32_t* word1, uint32_t* count) {
    // Index 0 is the first upload logged. Each output pointer may be null, and nothing is written
    // when the entry does not exist.
    if (i >= a0_history_count) return 0;
    const A0Entry& e = a0_history[i];
    if (x) *x = e.x;
    if (y) *y = e.y;
    if (w) *w = e.w;
    if (h) *h = e.h;
    if (word0) *word0 = e.words[0];
    if (word1) *word1 = e.words[1];
    if (count) *count = e.count;
    return 1;
}

int gpu_get_a0_extra(uint32_t i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint8_t* stack40) {
    if (i >= a0_history_count) return 0;
    const A0Entry& e = a0_history[i];
    if (func) *func = e.func;
    if (sp) *sp = e.sp;
    if (ra) *ra = e.ra;
    if (s1) *s1 = e.s1;
    if (stack40) std::memcpy(stack40, e.stack, sizeof e.stack);
    return 1;
}

int gpu_get_a0_src(uint32_t i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame) {
    if (i >= a0_history_count) return 0;
    const A0Entry& e = a0_history[i];
    if (s2) *s2 = e.s2;
    if (a0) *a0 = e.a0;
    if (a1) *a1 = e.a1;
    if (frame) *frame = e.frame;
    return 1;
}

uint64_t gpu_get_c0_total() { return c0_history_count_fwd; }
uint32_t gpu_get_c0_count() { return c0_history_count_fwd < 256 ? (uint32_t)c0_history_count_fwd : 256; }

static const C0Entry* c0_entry(uint32_t i) {
    if (i >= gpu_get_c0_count()) return nullptr;
    // Finds the i-th oldest entry that is still kept. After 300 readbacks index 0 is slot 300 %
    // 256 = 44, the entry that the next readback will overwrite.
    const uint64_t slot = c0_history_count_fwd > 256 ? (c0_history_count_fwd + i) % 256 : i;
    return &c0_history_fwd[slot];
}

int gpu_get_c0_history(uint32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* func, uint32_t* sp,
                       uint32_t* s1, uint32_t* word0, uint32_t* word1, uint32_t* count) {
    const C0Entry* e = c0_entry(i);
    if (!e) return 0;
    if (x) *x = e->x;
    if (y) *y = e->y;
    if (w) *w = e->w;
    if (h) *h = e->h;
    if (func) *func = e->func;
    if (sp) *sp = e->sp;
    if (s1) *s1 = e->s1;
    if (word0) *word0 = e->words[0];
    if (word1) *word1 = e->words[1];
    if (count) *count = e->count;
    return 1;
}

uint32_t gpu_get_c0_frame(uint32_t i) {
    const C0Entry* e = c0_entry(i);
    return e ? e->frame : 0;
}

void gpu_arm_shaded_quad_capture() {
    // Arming starts again from an empty buffer. Records are added as quads are drawn, until the
    // buffer is full or the result is fetched.
    sq_cap_armed = 1;
    sq_cap_count = 0;
}

int gpu_get_shaded_quad_capture(const GpuShadedQuadRecord** out) {
    // Fetching also ends the capture, so the records no longer change while the caller reads them.
    // The pointer leads into a static buffer that the next capture fills again.
    sq_cap_armed = 0;
    if (out) *out = sq_cap_buf;
    return sq_cap_count;
}

void gpu_pgxp_rederive_enable() {
    const int geometry = gte_geometry_correction_enabled();
    // Tracking is needed as long as one of its users is on: texture correction, the widescreen
    // terms or geometry correction. Asking all of them each time keeps one user from switching it
    // off for another.
    pgxp_set_enabled((s_texture_correction_enabled || ws_pgxp_terms() || geometry) ? 1 : 0);
}

void gpu_texture_correction_set(int flag) {
    s_texture_correction_enabled = flag != 0 ? 1 : 0;
    gpu_pgxp_rederive_enable();
}

uint32_t gpu_texture_correction_enabled() { return s_texture_correction_enabled; }
uint32_t gpu_texture_correction_hits() { return sw_perspective_triangle_count(); }

void gpu_texture_correction_stats(uint64_t* seen, uint64_t* corrected, uint64_t* off, uint64_t* no_source,
                                  uint64_t* no_depth) {
    if (seen) *seen = s_texcorr[0];
    if (corrected) *corrected = s_texcorr[1];
    if (off) *off = s_texcorr[2];
    if (no_source) *no_source = s_texcorr[3];
    if (no_depth) *no_depth = s_texcorr[4];
}

int psx_mod_texture_banks_supported() {
    // The function may be absent from the build, so its address is tested before the call, and the
    // answer is 0 for the other renderers.
    return gr_backend() == RENDERER_BACKEND_OPENGL && gl_renderer_texture_banks_supported &&
                   gl_renderer_texture_banks_supported()
               ? 1
               : 0;
}

void gpu_gp0_ring_set_frozen(int) {}
uint64_t gpu_gp0_ring_total() { return 0; }
uint32_t gpu_gp0_ring_capacity() { return 0; }
uint32_t gpu_gp0_ring_max_words() { return 12; }
uint32_t gpu_gp0_ring_dump_frame(uint64_t, uint32_t*, uint32_t) { return 0; }
void gpu_gp0_ring_frame_span(uint64_t* first, uint64_t* last) {
    if (first) *first = 0;
    if (last) *last = 0;
}

uint32_t gpu_cosim_snapshot_bytes() { return gpu_snapshot_bytes(); }
int32_t gpu_cosim_snapshot_write(uint8_t* buf) { return gpu_snapshot_write(buf); }

static unsigned long long dump_value(uint32_t v) { return v; }
static unsigned long long dump_value(uint16_t v) { return v; }
// Sign-extended to 64 bits first, so an offset of -1 is printed as ffffffffffffffff.
static unsigned long long dump_value(int32_t v) { return (unsigned long long)(long long)v; }

void gpu_cosim_dump(char* buf, uint32_t size) {
    if (!buf || size < 1) return;
    buf[0] = '\0';
    size_t used = 0;
    bool stop = false;
    auto put = [&](int n) {
        if (stop) return;
        if (n < 0) {
            buf[0] = '\0';
            stop = true;
            return;
        }
        // The test includes the terminating zero, which needs a byte of its own. An item that does
        // not fit is removed whole, so the text always ends after a complete name and value.
        if (used + (size_t)n >= size) {
            buf[used] = '\0';  // the item does not fit: the output ends before it
            stop = true;
            return;
        }
        used += (size_t)n;
    };
#define GPU_DUMP(n) \
    if (!stop) put(std::snprintf(buf + used, size - used, " %s %llx", #n, dump_value(n)));
    GPU_SNAP_FIELDS_A(GPU_DUMP)
    for (int i = 0; i < 16 && !stop; ++i) put(std::snprintf(buf + used, size - used, " gp0_cmd_buf%d %08x", i, gp0_cmd_buf[i]));
    GPU_SNAP_FIELDS_B(GPU_DUMP)
#undef GPU_DUMP
    if (!stop) put(std::snprintf(buf + used, size - used, "\n"));
}

uint16_t* gpu_get_vram_ptr() { return gpu_get_vram(); }
uint32_t gpu_get_vram_bytes() { return 1024u * 512u * 2u; }
