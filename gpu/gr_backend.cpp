// Renderer interface dispatch layer.
#include "gpu/gr_backend.h"

#include <algorithm>
#include <cstdio>

#include "gpu/gl_backend.h"
#include "gpu/sw_renderer.h"
#include "gpu/vk_backend.h"
#include "textures/gpu_hd_textures.h"

// Never null: it starts at the software table, and each place that changes it either checks the
// new pointer or falls back to software. The forwarders call through it without a test.
static const gr_backend_table* g_b = &SW_BACKEND;
// The kind really in use, which differs from the requested one after a fallback.
static RendererBackendKind g_effective = RENDERER_BACKEND_SOFTWARE;
// These three mirror drawing state that also goes to the backend, because the texture module needs
// it when a draw is observed.
static int g_hd_semi = 0;
static uint32_t g_hd_texture_window = 0;
static int g_hd_perspective = 0;

// ---------------------------------------------------------------- selection

void gr_set_backend(int kind) {
    // Selection only swaps the table and the kind. It neither runs the table's init, which gr_init
    // does, nor carries over state such as scale or draw area from the previous backend.
    if (kind == RENDERER_BACKEND_OPENGL) {
        if (const gr_backend_table* t = gl_backend_get()) {
            g_b = t;
            g_effective = RENDERER_BACKEND_OPENGL;
            std::printf("korvantel: renderer = opengl (%s)\n", t->name);
            std::fflush(stdout);
            return;
        }
        std::printf("korvantel: renderer = opengl requested but unavailable — falling back to software\n");
        std::fflush(stdout);
    } else if (kind == RENDERER_BACKEND_VULKAN) {
        if (const gr_backend_table* t = vk_backend_get()) {
            g_b = t;
            g_effective = RENDERER_BACKEND_VULKAN;
            std::printf("korvantel: renderer = vulkan (%s)\n", t->name);
            std::fflush(stdout);
            return;
        }
        std::printf("korvantel: renderer = vulkan requested but unavailable — falling back to software\n");
        std::fflush(stdout);
    }
    // Reached for a software request, for an unknown kind and when the requested GPU backend
    // returned no table.
    g_b = &SW_BACKEND;
    g_effective = RENDERER_BACKEND_SOFTWARE;
}

RendererBackendKind gr_backend() { return g_effective; }

const gr_backend_table* gr_current_table() { return g_b; }

// A null table restores the software backend and ignores the kind passed with it.
void gr_set_backend_table_for_tests(const gr_backend_table* table, RendererBackendKind kind) {
    g_b = table ? table : &SW_BACKEND;
    g_effective = table ? kind : RENDERER_BACKEND_SOFTWARE;
}

void gr_refresh_backend() {
    if (g_effective != RENDERER_BACKEND_OPENGL) return;
    // Fetches the OpenGL table again, so that a changed one takes effect; if none is returned, the
    // current table stays in use.
    if (const gr_backend_table* t = gl_backend_get()) g_b = t;
}

// Acts on the backend selected at this moment, so selection comes first. The mirrors are zeroed
// here, and later setter calls bring them in step with the backend again.
void gr_init(uint16_t* vram) {
    gpu_hd_textures_set_vram(vram);
    g_b->init(vram);
    g_hd_texture_window = 0;
    g_hd_perspective = 0;
    g_hd_semi = 0;
}

// A backend declares widescreen support by filling in this optional entry; there is no separate
// flag.
int gr_wide_supported() { return g_b->render_wide_display ? 1 : 0; }

// ---------------------------------------------------------------- forwarders

void gr_set_scale(int scale) { g_b->set_scale(scale); }
int gr_scale() { return g_b->scale(); }
void gr_set_texture_filter(int on) { g_b->set_texture_filter(on); }
int gr_texture_filter() { return g_b->texture_filter(); }
void gr_set_mask_bits(int set_bit, int check_bit) { g_b->set_mask_bits(set_bit, check_bit); }
void gr_set_color_modulation(int r, int g, int b, int raw) { g_b->set_color_modulation(r, g, b, raw); }
int gr_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    return g_b->render_display(dst, pitch, x, y, w, h);
}
int gr_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    return g_b->render_display_hires(dst, pitch, x, y, w, h);
}
uint16_t gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    g_b->vram_transfer_out(x, y, w, h, dst);
}
void gr_set_draw_area(int x1, int y1, int x2, int y2) { g_b->set_draw_area(x1, y1, x2, y2); }
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2) { g_b->get_draw_area(x1, y1, x2, y2); }
void gr_set_draw_offset(int x, int y) { g_b->set_draw_offset(x, y); }

void gr_set_semi_transparency(int enabled, int mode) {
    g_b->set_semi_transparency(enabled, mode);
    // The blend mode is not mirrored, as observation passes on only whether blending is enabled.
    g_hd_semi = enabled;
}

void gr_set_texture_window(uint32_t window) {
    g_b->set_texture_window(window);
    g_hd_texture_window = window;
}

void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2) {
    // Optional table entries may be null. The call is then dropped, and functions that return a
    // value answer 0.
    if (g_b->set_precise_triangle) g_b->set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void gr_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    // Perspective counts only if all three values are positive: q of 1, 0.5 and 0 gives 0 even
    // with valid set. The backend still receives the arguments unchanged. The result serves the
    // next triangle and is cleared after it is drawn.
    g_hd_perspective = (valid != 0 && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f) ? 1 : 0;
    if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(valid, q0, q1, q2);
}

void gr_set_depth_triangle(int valid, float z0, float z1, float z2) {
    if (g_b->set_depth_triangle) g_b->set_depth_triangle(valid, z0, z1, z2);
}
void gr_wide_configure(int width, int extra) {
    if (g_b->wide_configure) g_b->wide_configure(width, extra);
}
void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    if (g_b->wide_set_view) g_b->wide_set_view(enabled, shift, pad_left, pad_right);
}
void gr_wide_set_target(int key) {
    if (g_b->wide_set_target) g_b->wide_set_target(key);
}
void gr_wide_disable_target() {
    if (g_b->wide_disable_target) g_b->wide_disable_target();
}
void gr_wide_clear(int key, int y, int h, uint16_t colour) {
    if (g_b->wide_clear) g_b->wide_clear(key, y, h, colour);
}
void gr_wide_clear_margins(int key, int y, int h, uint16_t colour, int sides) {
    if (g_b->wide_clear_margins) g_b->wide_clear_margins(key, y, h, colour, sides);
}
int gr_render_wide_display(uint32_t* dst, int pitch, int key, int y, int h) {
    return g_b->render_wide_display ? g_b->render_wide_display(dst, pitch, key, y, h) : 0;
}
int gr_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int key) {
    return g_b->wide_dump_full ? g_b->wide_dump_full(dst, capacity, out_w, out_h, key) : 0;
}
void gr_set_dither(int on) {
    if (g_b->set_dither) g_b->set_dither(on ? 1 : 0);
}
void gr_vram_upload_set_open(int open) {
    if (g_b->vram_upload_open) g_b->vram_upload_open(open ? 1 : 0);
}

// ------------------------------------------------- texture-replacement duties

// An event goes into the backend's own stream when it records one (so the
// module sees it in order with the drawing), else straight to the module.
static void hd_event(int kind, int a, int b, int c, int d, int e, int f) {
    // A backend that queues its drawing must place the event in the same queue. Telling the module
    // at once would put the change ahead of draws that are still waiting.
    if (g_b->hd_texture_note) {
        g_b->hd_texture_note(kind, a, b, c, d, e, f);
        return;
    }
    switch (kind) {
    case GR_HD_REGION_CHANGED: gpu_hd_textures_invalidate(a, b, c, d); break;
    case GR_HD_UPLOAD_STORED: gpu_hd_textures_track_upload(a, b, c, d); break;
    case GR_HD_UPLOAD_BEGINS: gpu_hd_textures_begin_upload(a, b, c, d); break;
    // Copy events carry the destination in a to d and the source in e and f, whereas the module
    // takes the source first.
    case GR_HD_COPY_BEGINS: gpu_hd_textures_begin_copy(e, f, a, b, c, d); break;
    case GR_HD_COPY_ENDS: gpu_hd_textures_end_copy(); break;
    default: break;
    }
}

// The Vulkan backend brings its GPU-side VRAM back into the exact VRAM on a
// read, so the module then sees current pixels.
static void vulkan_readback() {
    // The read is made for its side effect, so the pixel value is thrown away. Other backends skip
    // it.
    if (g_effective == RENDERER_BACKEND_VULKAN) (void)g_b->vram_read(0, 0);
}

// Reports the part of a drawn box that lies inside the drawing area, since pixels outside it are
// not touched. Both corners are inclusive: a box from x 300 to 339 with the area's right edge at
// 319 becomes 300 to 319, a width of 20. A box wholly outside reports nothing.
static void draw_invalidate(int x0, int y0, int x1, int y1) {
    int l, t, r, b;
    g_b->get_draw_area(&l, &t, &r, &b);
    x0 = std::max(x0, l);
    x1 = std::min(x1, r);
    y0 = std::max(y0, t);
    y1 = std::min(y1, b);
    if (x0 > x1 || y0 > y1) return;
    if (gpu_hd_textures_active()) hd_event(GR_HD_REGION_CHANGED, x0, y0, x1 - x0 + 1, y1 - y0 + 1, 0, 0);
}

static void triangle_invalidate(int x0, int y0, int x1, int y1, int x2, int y2) {
    if (!gpu_hd_textures_active()) return;
    // The bounding box stands for the triangle, so it may also report pixels the triangle does not
    // cover, but none inside the drawing area that it does cover are missed.
    draw_invalidate(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}),
                    std::max({y0, y1, y2}));
}

// Draws are observed from here for dumping only, and not with OpenGL selected. Testing this first
// spares the other cases the VRAM read.
static bool observing() {
    return g_effective != RENDERER_BACKEND_OPENGL && gpu_hd_textures_dump_enabled();
}

static void observe_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                             int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                             uint16_t texpage) {
    if (!observing()) return;
    // The readback has to come before the observation, or the module could look at texels that are
    // older than the GPU's.
    vulkan_readback();
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    UvLimits lim = uv_limits_triangle(xs, ys, us, vs, g_hd_perspective);
    gpu_hd_textures_observe_draw(texpage, clut_x, clut_y, &lim, g_hd_texture_window, g_hd_semi);
}

static void observe_rect(int u0, int u1, int v0, int v1, uint16_t clut_x, uint16_t clut_y,
                         uint16_t texpage) {
    if (!observing()) return;
    vulkan_readback();
    UvLimits lim = uv_limits_rect(u0, u1, v0, v1);
    gpu_hd_textures_observe_draw(texpage, clut_x, clut_y, &lim, g_hd_texture_window, g_hd_semi);
}

void gr_fill_rect(int x, int y, int w, int h, uint32_t colour) {
    g_b->fill_rect(x, y, w, h, (uint16_t)colour);
    // The rectangle is reported whole, without the clipping that draw_invalidate applies, because
    // a VRAM fill ignores the drawing area.
    if (gpu_hd_textures_active()) hd_event(GR_HD_REGION_CHANGED, x, y, w, h, 0, 0);
}

// Performs one copy and brackets it with begin and end events for the texture module. The caller
// must already have split overlapping copies where the order of rows matters, as the backend may
// copy the whole rectangle at once.
static void copy_rect_clean(int sx, int sy, int dx, int dy, int w, int h) {
    if (!gpu_hd_textures_active()) {
        g_b->copy_rect(sx, sy, dx, dy, w, h);
        return;
    }
    // A recording backend gets the begin note, the copy and the end note in its own stream, so the
    // module meets them in that order when the stream is played.
    if (g_b->hd_texture_note) {
        g_b->hd_texture_note(GR_HD_COPY_BEGINS, dx, dy, w, h, sx, sy);
        g_b->copy_rect(sx, sy, dx, dy, w, h);
        g_b->hd_texture_note(GR_HD_COPY_ENDS, 0, 0, 0, 0, 0, 0);
        return;
    }
    // Without a stream the module is called directly: the first readback lets it see the pixels
    // before the copy, the second the pixels after it.
    vulkan_readback();
    gpu_hd_textures_begin_copy(sx, sy, dx, dy, w, h);
    g_b->copy_rect(sx, sy, dx, dy, w, h);
    vulkan_readback();
    gpu_hd_textures_end_copy();
}

// The console copies row by row from the top, each row read whole before
// it is written: a destination that overlaps its source d rows further
// down reads rows the copy has already written. Copying in bands of d rows,
// each band whole, gives the same pixels with renderers that copy a
// rectangle at once.
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    // Distance from source to destination going down, wrapped at 512 rows. A copy 16 rows upward
    // gives 496, which is at least h for ordinary heights, so it takes the single-copy path.
    const int down = (dy - sy) & 0x1FF;
    // The column spans overlap when either start lies inside the other span, counted with the wrap
    // at 1024. If they do not meet, no written pixel is read again.
    const bool columns_meet = ((dx - sx) & 0x3FF) < w || ((sx - dx) & 0x3FF) < w;
    if (down == 0 || down >= h || !columns_meet) {
        copy_rect_clean(sx, sy, dx, dy, w, h);
        return;
    }
    // With sy 0, dy 16 and h 40, the bands start at n = 0, 16 and 32 and have 16, 16 and 8 rows.
    // The second band reads rows 16 to 31, which the first has just written, so the top 16 rows
    // repeat downward as on the console.
    for (int n = 0; n < h; n += down)
        copy_rect_clean(sx, (sy + n) & 0x1FF, dx, (dy + n) & 0x1FF, w, std::min(down, h - n));
}

void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint32_t colour) {
    g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, (uint16_t)colour);
    triangle_invalidate(x0, y0, x1, y1, x2, y2);
    // The perspective flag belongs to one triangle. Each triangle function clears it at the end,
    // textured or not, so it cannot leak into a later triangle that sets none.
    g_hd_perspective = 0;
}

void gr_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                              uint32_t c2) {
    g_b->draw_gouraud_triangle(x0, y0, c0 & 0xFFFFFF, x1, y1, c1 & 0xFFFFFF, x2, y2, c2 & 0xFFFFFF);
    triangle_invalidate(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                               int y2, int u2, int v2, uint32_t clut_x, uint32_t clut_y,
                               uint32_t texpage) {
    // Observation precedes the draw, because the draw may write over the very texels or palette it
    // reads, and because the perspective flag is cleared below.
    observe_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, (uint16_t)clut_x,
                     (uint16_t)clut_y, (uint16_t)texpage);
    g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, (uint16_t)clut_x,
                                (uint16_t)clut_y, (uint16_t)texpage);
    triangle_invalidate(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint32_t clut_x, uint32_t clut_y, uint32_t texpage,
                                      int raw) {
    observe_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, (uint16_t)clut_x,
                     (uint16_t)clut_y, (uint16_t)texpage);
    g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                       (uint16_t)clut_x, (uint16_t)clut_y, (uint16_t)texpage, raw);
    triangle_invalidate(x0, y0, x1, y1, x2, y2);
    g_hd_perspective = 0;
}

void gr_draw_flat_rect(int x, int y, int w, int h, uint32_t colour) {
    g_b->draw_flat_rect(x, y, w, h, (uint16_t)colour);
    // Sizes become inclusive corners: x 10 and w 16 cover 10 to 25. An empty rectangle is kept
    // out, having no last pixel to name.
    if (w > 0 && h > 0 && gpu_hd_textures_active()) draw_invalidate(x, y, x + w - 1, y + h - 1);
}

void gr_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, uint32_t clut_x,
                           uint32_t clut_y, uint32_t texpage) {
    // An unscaled rectangle advances one texel per pixel, so its texture range ends at u0 + w: u0
    // 32 and w 16 give 48. The scaled form below is handed its end coordinates instead.
    observe_rect(u0, u0 + w, v0, v0 + h, (uint16_t)clut_x, (uint16_t)clut_y, (uint16_t)texpage);
    g_b->draw_textured_rect(x, y, w, h, u0, v0, (uint16_t)clut_x, (uint16_t)clut_y, (uint16_t)texpage);
    if (w > 0 && h > 0 && gpu_hd_textures_active()) draw_invalidate(x, y, x + w - 1, y + h - 1);
}

void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint32_t clut_x, uint32_t clut_y, uint32_t texpage) {
    observe_rect(u0, u1, v0, v1, (uint16_t)clut_x, (uint16_t)clut_y, (uint16_t)texpage);
    g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, (uint16_t)clut_x, (uint16_t)clut_y,
                                   (uint16_t)texpage);
    if (w > 0 && h > 0 && gpu_hd_textures_active()) draw_invalidate(x, y, x + w - 1, y + h - 1);
}

void gr_draw_line(int x0, int y0, int x1, int y1, uint32_t colour) {
    g_b->draw_line(x0, y0, x1, y1, (uint16_t)colour);
    // A line is reported as the box around its end points, taken with min and max since the points
    // come in either order. A diagonal therefore reports far more than the pixels it sets.
    if (gpu_hd_textures_active())
        draw_invalidate(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gr_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    g_b->draw_shaded_line(x0, y0, c0 & 0xFFFFFF, x1, y1, c1 & 0xFFFFFF);
    if (gpu_hd_textures_active())
        draw_invalidate(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void gr_vram_write(int x, int y, uint32_t value) {
    g_b->vram_write(x, y, (uint16_t)value);
    if (gpu_hd_textures_active()) hd_event(GR_HD_REGION_CHANGED, x, y, 1, 1, 0, 0);
}

void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    g_b->vram_transfer_in(x, y, w, h, src);
    // Sent as a stored upload and not as a plain region change, so the module tracks the rectangle
    // as a possible texture source. It follows the transfer so that the new pixels are already in
    // place.
    if (gpu_hd_textures_active()) hd_event(GR_HD_UPLOAD_STORED, x, y, w, h, 0, 0);
}

// First half of an upload whose pixels arrive later; gr_vram_upload_commit is the second half. The
// open state is set even with texture replacement inactive, since it concerns the backend itself.
void gr_vram_upload_begin(int x, int y, int w, int h) {
    if (g_b->vram_upload_open) g_b->vram_upload_open(1);
    if (gpu_hd_textures_active()) hd_event(GR_HD_UPLOAD_BEGINS, x, y, w, h, 0, 0);
}

void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* src) {
    g_b->vram_transfer_in(x, y, w, h, src);
    if (gpu_hd_textures_active()) hd_event(GR_HD_UPLOAD_STORED, x, y, w, h, 0, 0);
    // Closing comes last, so that both the transfer and its event reach the backend while the
    // upload still counts as open.
    if (g_b->vram_upload_open) g_b->vram_upload_open(0);
}
