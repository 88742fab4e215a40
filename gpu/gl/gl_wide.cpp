// OpenGL renderer: native-wide surfaces (the displayed framebuffer drawn
// again into a wider surface) and the renderer-interface slots that drive them.
#include "gpu/gl/gl_state.h"

// Flush-site codes of this file: 700000 + the line.
#define KV_GL_SITE_BASE 700000

static uint64_t s_wst_rebuilds = 0, s_wst_px = 0, s_wst_deferred = 0;
static int s_bd_gate = 0;
static uint64_t s_bdg_applied = 0;
static uint64_t s_cw_wide_cfgs = 0, s_cw_wide_sets = 0, s_cw_wide_clears = 0;
static double s_cw_wide_ms = 0.0;

// ---------------------------------------------------------------- native-wide surfaces
//
// In the native-wide mode every batch drawn into the high-resolution surface
// is drawn again into a wider surface belonging to the displayed
// framebuffer, shifted right by the margin. Up to four surfaces, keyed by
// the framebuffer's x in VRAM. Wide column c shows VRAM column
// c - g_wide_off - view_shift + g_wide_cur_base.

void glr::wst_add(int i, int x0, int y0, int x1, int y1) {
    if (i < 0 || i >= kWideSlots) return;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, g_wide_w);
    y1 = std::min(y1, 512);
    if (x0 >= x1 || y0 >= y1) return;
    if (s_wst_x0[i] < s_wst_x1[i] && s_wst_y0[i] < s_wst_y1[i]) {
        s_wst_x0[i] = std::min(s_wst_x0[i], x0);
        s_wst_y0[i] = std::min(s_wst_y0[i], y0);
        s_wst_x1[i] = std::max(s_wst_x1[i], x1);
        s_wst_y1[i] = std::max(s_wst_y1[i], y1);
    } else {
        s_wst_x0[i] = x0;
        s_wst_y0[i] = y0;
        s_wst_x1[i] = x1;
        s_wst_y1[i] = y1;
    }
}

int gl_wide_pending_stencil(int slot, int out[4]) {
    if (slot < 0 || slot >= kWideSlots) return 0;
    out[0] = s_wst_x0[slot];
    out[1] = s_wst_y0[slot];
    out[2] = s_wst_x1[slot];
    out[3] = s_wst_y1[slot];
    return s_wst_x0[slot] < s_wst_x1[slot] && s_wst_y0[slot] < s_wst_y1[slot];
}

uint64_t gl_wide_stencil_counts(uint64_t* px, uint64_t* deferred) {
    if (px) *px = s_wst_px;
    if (deferred) *deferred = s_wst_deferred;
    return s_wst_rebuilds;
}

int glr::wide_slot_of(GLuint fbo) {
    if (!fbo) return -1;
    for (int i = 0; i < kWideSlots; ++i)
        if (s_wide_fbo[i] == fbo && s_wide_base[i] >= 0) return i;
    return -1;
}

static int wide_stencil_full() {
    if (s_wide_stencil_full < 0) {
        const char* t = std::getenv("PSX_GL_WIDE_STENCIL_FULL");
        s_wide_stencil_full = (t && t[0] == '1') ? 1 : 0;
    }
    return s_wide_stencil_full;
}

// The widescreen layer's display answers; on the render thread the values
// recorded with the work stand in for them.
static int ws_split_viewport() {
    if (rt_on_render_thread()) {
        int vw = 0;
        gl_rth_display_state(nullptr, &vw, nullptr);
        return vw > 0;
    }
    return gpu_ws_netplay_local_viewport_width() > 0;
}
static int ws_full_composite() {
    if (rt_on_render_thread()) {
        int full = 0;
        gl_rth_display_state(nullptr, nullptr, &full);
        return full != 0;
    }
    return gpu_ws_background_requires_full_composite() != 0;
}
static int ws_flat_backdrop() {
    if (rt_on_render_thread()) {
        int fb = 0;
        gl_rth_display_state(&fb, nullptr, nullptr);
        return fb != 0;
    }
    return gpu_ws_nw_flat_backdrop_enabled() != 0;
}
static int ws_prim_backdrop() {
    if (rt_on_render_thread()) {
        int valid = 0, bd = 0;
        gl_rth_prim_tag(&valid, nullptr, &bd);
        return valid ? bd : 0;
    }
    return psx_ws_prim_in_backdrop();
}
static int ws_prim_tagged() {
    if (rt_on_render_thread()) {
        int valid = 0, tagged = 0;
        gl_rth_prim_tag(&valid, &tagged, nullptr);
        return valid ? tagged : 0;
    }
    return psx_ws_prim_is_tagged();
}

// Fast mode with nothing that needs the centre redrawn.
int glr::wide_fast_plain() {
    return s_wide_fast && !ws_split_viewport() && !ws_full_composite() && !view_enabled;
}

static int wide_alloc_surface(int O, GLuint* tex, GLuint* rb, GLuint* fbo) {
    if (!surface_make(O * g_wide_w, 512 * O, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, tex,
                      rb, fbo))
        return 0;
    ++s_cw_fbo_creates;
    return 1;
}

static void wide_free_all() {
    if (s_ctx) hiw_flush_queue();
    for (int i = 0; i < kWideSlots; ++i) {
        if (s_ctx && s_raster_ok) {
            if (s_wide_fbo[i]) glDeleteFramebuffers(1, &s_wide_fbo[i]);
            if (s_wide_rb[i]) glDeleteRenderbuffers(1, &s_wide_rb[i]);
            if (s_wide_tex[i]) glDeleteTextures(1, &s_wide_tex[i]);
        }
        s_wide_fbo[i] = s_wide_rb[i] = s_wide_tex[i] = 0;
        s_wide_base[i] = -1;
        s_wide_as[i] = 0;
        wst_empty(i);
    }
    g_wide_cur = 0;
}

static GLuint wide_fbo_for(int fb_x) {
    if (g_wide_w <= 0) return 0;
    for (int i = 0; i < kWideSlots; ++i)
        if (s_wide_base[i] == fb_x && s_wide_fbo[i]) return s_wide_fbo[i];
    const int f = std::max(s_alloc_scale, s_out_scale);
    if (s_gl_max_dim > 0 && ((int64_t)s_gl_max_dim < (int64_t)g_wide_w * f || s_gl_max_dim < 512 * f)) {
        if (!s_wide_refused_logged) {
            std::printf("korvantel: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                        g_wide_w * f, 512 * f, f, s_gl_max_dim);
            std::fflush(stdout);
            s_wide_refused_logged = 1;
        }
        return 0;
    }
    for (int i = 0; i < kWideSlots; ++i) {
        if (s_wide_base[i] >= 0) continue;
        GLuint tex = 0, rb = 0, fbo = 0;
        if (!wide_alloc_surface(s_out_scale, &tex, &rb, &fbo)) return 0;
        s_wide_tex[i] = tex;
        s_wide_rb[i] = rb;
        s_wide_fbo[i] = fbo;
        s_wide_base[i] = fb_x;
        s_wide_as[i] = s_out_scale;
        s_dyn_wide_y0[i] = 0;
        s_dyn_wide_y1[i] = 0;
        wst_empty(i);
        return fbo;
    }
    return 0;
}

// Backdrop x-stretch of the current surface for a gate: scale about a
// centre; a negative scale stretches only what lies outside the central
// window of half-width u_xhalf / |scale|. False when nothing is stretched.
static bool wide_bd_pair(int gate, float* scale, float* centre) {
    *scale = 1.0f;
    *centre = 0.0f;
    const int i = wide_inner();
    if (gate == 0 || !g_ws_bd_stretch_on || g_wide_w <= 0 || i <= 0) return false;
    float s = g_ws_bd_stretch_pct > 0 ? (float)g_ws_bd_stretch_pct / 100.0f : (float)g_wide_w / (float)i;
    *centre = (float)g_wide_cur_base + (float)i * 0.5f;
    if (gate == 2) s = -(g_ws_tex_edge_pct > 0 ? (float)g_ws_tex_edge_pct / 100.0f : s);
    *scale = s;
    return true;
}

uint64_t glr::bdg_take_applied() {
    const uint64_t n = s_bdg_applied;
    s_bdg_applied = 0;
    return n;
}

// The same, counted among the stretches applied.
static void wide_bd_scale(int gate, float* scale, float* centre) {
    if (wide_bd_pair(gate, scale, centre) && (gate == 2 || *scale != 1.0f)) ++s_bdg_applied;
}

// The stretch of the gate in use loaded into a program's uniforms.
static void wide_set_bd_scale(GLint xscale_loc, GLint xcenter_loc) {
    float scale, centre;
    wide_bd_pair(s_bd_gate, &scale, &centre);
    if (xscale_loc >= 0) glUniform1f(xscale_loc, scale);
    if (xcenter_loc >= 0) glUniform1f(xcenter_loc, centre);
}

// The programs' stretch of x, on the CPU (stencil boxes).
static float wide_stretch_x(float x, float scale, float centre) {
    if (scale < 0.0f) {
        const float s = -scale, h = ((float)g_wide_w * 0.5f) / s, l = centre - h, r = centre + h;
        if (x < l) return l + (x - l) * s;
        if (x > r) return r + (x - r) * s;
        return x;
    }
    return (x - centre) * scale + centre;
}

int bd_prim_gate(const float* xs, const float* ys, int count, int skip_flat_backdrop) {
    (void)ys;
    if (g_wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
    if (!skip_flat_backdrop && ws_flat_backdrop()) return 1;
    if (g_ws_bd_phase_mode) return ws_prim_backdrop();
    const int inner = wide_inner();
    if (inner <= 0 || ws_prim_tagged()) return 0;
    float lo = xs[0], hi = xs[0];
    for (int k = 1; k < count; ++k) {
        lo = std::min(lo, xs[k]);
        hi = std::max(hi, xs[k]);
    }
    const float t = (float)g_ws_bd_phase_thresh;
    return (lo >= (float)g_wide_cur_base - t && hi <= (float)(g_wide_cur_base + inner) + t) ? 1 : 0;
}

static int mirror_x_center_only(int xmin, int xmax) {
    return xmin >= g_wide_cur_base && xmax < g_wide_cur_base + wide_inner();
}

// The wide scissor of a draw in VRAM pixels: the columns between the view's
// pads, the drawing area's rows cut to an active render pass's rows (the
// pass puts back the wide surface's rows it covers, no others).
static void wide_scissor(WideRoute* w) {
    int a1 = s_area_y1, a2 = s_area_y2;
    pass_clip(nullptr, &a1, nullptr, &a2);
    const int y0 = std::clamp(a1, 0, 512), y1 = std::clamp(a2 + 1, 0, 512);
    w->sx = view_pad_left;
    w->sy = y0;
    w->sw = std::max(0, g_wide_w - view_pad_left - view_pad_right);
    w->sh = std::max(0, y1 - y0);
}

static void wide_target_begin(const WideRoute& w, GLint shift_loc, GLint xoff_loc, GLint xhalf_loc) {
    const int O = s_out_scale;
    if (s_ws_ablate != 3) glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    if (s_hiw && shift_loc >= 0) glUniform1f(shift_loc, s_shift_hi);
    glViewport(0, 0, O * g_wide_w, 512 * O);
    glEnable(GL_SCISSOR_TEST);
    glScissor(w.sx * O, w.sy * O, w.sw * O, w.sh * O);
    if (xoff_loc >= 0) glUniform1f(xoff_loc, (float)w.xoff);
    if (xhalf_loc >= 0) glUniform1f(xhalf_loc, (float)g_wide_w * 0.5f);
}

static void wide_target_end(GLint shift_loc, GLint xoff_loc, GLint xhalf_loc) {
    if (s_hiw && shift_loc >= 0) glUniform1f(shift_loc, s_shift_hr);
    if (xoff_loc >= 0) glUniform1f(xoff_loc, 0.0f);
    if (xhalf_loc >= 0) glUniform1f(xhalf_loc, 512.0f);
    if (s_ws_ablate != 3) {
        glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
        glViewport(0, 0, 1024 * s_hr_scale, 512 * s_hr_scale);
    }
}

// The x and y range of a batch's vertices.
static void batch_box(const float* v, int n, int stride, float* x0, float* y0, float* x1, float* y1) {
    *x0 = *x1 = v[0];
    *y0 = *y1 = v[1];
    for (int k = 1; k < n; ++k) {
        const float* p = v + (size_t)k * stride;
        *x0 = std::min(*x0, p[0]);
        *x1 = std::max(*x1, p[0]);
        *y0 = std::min(*y0, p[1]);
        *y1 = std::max(*y1, p[1]);
    }
}

// Whether the batch just drawn into the high-resolution surface goes to the
// current wide surface too, and how (x offset, backdrop stretch, scissor);
// its box joins the surface's pending stencil rectangle. 0 when it does not:
// no wide target, an ablation, the flat-rectangle draw, or in fast mode a
// batch inside the 4:3 centre (the centre copy brings that in).
int glr::wide_route_prepare(int textured, int n, WideRoute* w) {
    if (!g_wide_cur || s_ws_ablate == 1 || n <= 0) return 0;
    if (!textured && s_wide_suppress) return 0;
    const float* v = textured ? s_tb : s_fb;
    const int stride = textured ? kTexFloats : kFlatFloats;
    const int gate = textured ? s_tb_gate : s_fb_gate;
    const int M = g_wide_off + view_shift - g_wide_cur_base;
    float bx0, by0, bx1, by1;
    batch_box(v, n, stride, &bx0, &by0, &bx1, &by1);
    const bool fast_applies = textured ? (gate == 0 && s_wide_fast) : (!g_ws_bd_stretch_on && s_wide_fast);
    if (fast_applies && wide_fast_plain() && mirror_x_center_only((int)std::floor(bx0), (int)std::ceil(bx1)))
        return 0;
    w->gate = gate;
    w->xoff = M;
    wide_bd_scale(gate, &w->scale, &w->centre);
    wide_scissor(w);
    const int slot = wide_slot_of(g_wide_cur);
    if (!s_mask_check && slot >= 0) {
        const float sx0 = wide_stretch_x(bx0, w->scale, w->centre), sx1 = wide_stretch_x(bx1, w->scale, w->centre);
        wst_add(slot, M + (int)std::floor(std::min(sx0, sx1)) - 2, (int)std::floor(by0) - 2,
                M + (int)std::ceil(std::max(sx0, sx1)) + 3, (int)std::ceil(by1) + 3);
    }
    return 1;
}

// Draws the batch into the current wide surface at once (program, textures
// and vertices bound). `mode` is the GL primitive of a flat batch.
void glr::wide_draw_now(int textured, int n, int mode, const WideRoute& w) {
    const GLint sh = textured ? s_tex_uShift : s_geo_uShift, xo = textured ? s_tex_uXoff : s_geo_uXoff,
                xh = textured ? s_tex_uXhalf : s_geo_uXhalf, xs = textured ? s_tex_uXscale : s_geo_uXscale,
                xc = textured ? s_tex_uXcenter : s_geo_uXcenter, zb = textured ? s_tex_uZbias : s_geo_uZbias;
    s_bd_gate = w.gate;
    wide_target_begin(w, sh, xo, xh);
    wide_set_bd_scale(xs, xc);
    if (s_ws_ablate != 2) redraw_batch(textured, n, mode, zb, 1);
    if (xs >= 0) glUniform1f(xs, 1.0f);
    if (xc >= 0) glUniform1f(xc, 0.0f);
    wide_target_end(sh, xo, xh);
}

// Copies the 4:3 centre of the high-resolution surface into a wide surface
// (fast mode, before the surface is shown or read).
void glr::wide_blit_center(GLuint target, int fb_x) {
    const int i = wide_inner();
    if (!s_wide_fast || ws_split_viewport() || ws_full_composite() || view_enabled || g_wide_w < 1 || i <= 0 ||
        !target)
        return;
    wst_add(wide_slot_of(target), g_wide_off, 0, g_wide_w - g_wide_off, 512);
    const int S = s_hr_scale, O = s_out_scale;
    const int sx0 = std::clamp(fb_x, 0, 1024), sx1 = std::clamp(fb_x + i, 0, 1024);
    if (sx0 >= sx1) return;
    const int dx0 = g_wide_off + (sx0 - fb_x), dx1 = dx0 + (sx1 - sx0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(sx0 * S, 0, sx1 * S, 512 * S, dx0 * O, 0, dx1 * O, 512 * O, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // In window mode the tiles hold those columns at full resolution.
    for (int k = 0; s_hiw && k < s_hiw_n; ++k) {
        const HiwTile& t = s_hiw_t[k];
        const int a = std::max(sx0, t.x0), b = std::min(sx1, t.x1);
        if (a >= b) continue;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
        glBlitFramebuffer((a - t.x0) * O, 0, (b - t.x0) * O, 512 * O, (g_wide_off + a - fb_x) * O, 0,
                          (g_wide_off + b - fb_x) * O, 512 * O, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Rebuilds a slot's pending stencil rectangle: whole, or only its margins
// (the centre stays pending for the centre copy).
static void wst_rebuild(int i, int margins_only) {
    if (i < 0 || i >= kWideSlots || !s_wide_fbo[i]) return;
    int x0 = s_wst_x0[i], y0 = s_wst_y0[i], x1 = s_wst_x1[i], y1 = s_wst_y1[i];
    if (x0 >= x1 || y0 >= y1) return;
    const int m = g_wide_off, W = g_wide_w, O = s_out_scale;
    auto pass = [&](int a, int b) {
        if (a >= b) return;
        rebuild_target_stencil_tiled(s_wide_fbo[i], O * W, 512 * O, a * O, y0 * O, (b - a) * O, (y1 - y0) * O);
        ++s_wst_rebuilds;
        s_wst_px += (uint64_t)(b - a) * (uint64_t)(y1 - y0);
    };
    if (margins_only && m > 0 && m < W - m) {
        pass(x0, std::min(x1, m));
        pass(std::max(x0, W - m), x1);
        if (x1 > m && x0 < W - m) {
            s_wst_x0[i] = std::max(x0, m);
            s_wst_x1[i] = std::min(x1, W - m);
            ++s_wst_deferred;
        } else {
            wst_empty(i);
        }
        return;
    }
    pass(x0, x1);
    wst_empty(i);
}

void wide_stencil_ready() {
    if (!g_wide_cur || !s_mask_check || s_out_scale <= 1 || wide_stencil_full()) return;
    const int i = wide_slot_of(g_wide_cur);
    if (i < 0 || s_wst_x0[i] >= s_wst_x1[i] || s_wst_y0[i] >= s_wst_y1[i]) return;
    if (wide_fast_plain()) return;
    hiw_flush_queue();
    wst_rebuild(i, 0);
}

// Rebuilds every existing wide surface's stencil (part of the full
// rebuild).
static void wide_rebuild_all_stencils() {
    const int O = s_out_scale;
    for (int i = 0; i < kWideSlots; ++i) {
        if (!s_wide_fbo[i]) continue;
        if (O <= 1) {
            rebuild_target_stencil(s_wide_fbo[i], O * g_wide_w, 512 * O);
            ++s_wst_rebuilds;
            s_wst_px += (uint64_t)g_wide_w * 512u;
            wst_empty(i);
        } else if (wide_stencil_full()) {
            wst_add(i, 0, 0, g_wide_w, 512);
            wst_rebuild(i, 0);
        } else {
            wst_rebuild(i, wide_fast_plain());
        }
    }
}

void gl_wide_mirror_source(int base[4], int* width, int* margin, int* cur) {
    for (int i = 0; i < kWideSlots; ++i) base[i] = s_wide_fbo[i] ? s_wide_base[i] : -1;
    *width = g_wide_w;
    *margin = g_wide_off;
    *cur = g_wide_cur ? 1 : 0;
}

// ------------------------------------------------- renderer-interface slots 32-39

static double wide_ms_begin() { return (double)SDL_GetPerformanceCounter(); }
static void wide_ms_end(double t0) {
    static double freq = 0.0;
    if (freq <= 0.0) freq = SDL_GetPerformanceFrequency() ? (double)SDL_GetPerformanceFrequency() : 1.0;
    s_cw_wide_ms += ((double)SDL_GetPerformanceCounter() - t0) * 1000.0 / freq;
}

void glr::glb_wide_configure(int width, int margin) {
    if (!s_raster_ok) return;
    const double t0 = wide_ms_begin();
    ++s_cw_wide_cfgs;
    if (s_fb_n) {
        NOTE_FLAT();
        flush_flat_batch_impl();
    }
    if (s_tb_n) {
        NOTE_TEX();
        flush_tex_batch_impl();
    }
    hiw_flush_queue();
    if (width <= 0) {
        wide_free_all();
        g_wide_w = g_wide_off = 0;
    } else {
        if (width != g_wide_w) {
            wide_free_all();
            s_wide_refused_logged = 0;
        }
        g_wide_w = width;
        g_wide_off = margin;
    }
    wide_ms_end(t0);
}

void glr::glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    if (!enabled) shift = pad_left = pad_right = 0;
    const int en = enabled ? 1 : 0;
    if (en == view_enabled && shift == view_shift && pad_left == view_pad_left && pad_right == view_pad_right) return;
    flush_both_batches();
    view_enabled = en;
    view_shift = shift;
    view_pad_left = pad_left;
    view_pad_right = pad_right;
}

void glr::glb_wide_set_target(int fb_x) {
    if (!s_raster_ok) {
        g_wide_cur = 0;
        return;
    }
    const double t0 = wide_ms_begin();
    ++s_cw_wide_sets;
    flush_both_batches();
    g_wide_cur = wide_fbo_for(fb_x);
    g_wide_cur_base = fb_x;
    wide_ms_end(t0);
}

void glr::glb_wide_disable_target() {
    flush_both_batches();
    g_wide_cur = 0;
}

// Clears rows [y, y + h) of a surface over columns [cx0, cx1) (surface
// texels); colour and stencil from the 15-bit colour.
static void wide_clear_span(GLuint fbo, int y, int h, int cx0, int cx1, uint16_t colour) {
    const int O = s_out_scale;
    const int64_t r0 = std::max<int64_t>(0, (int64_t)y * O), r1 = std::min<int64_t>(512 * O, ((int64_t)y + h) * O);
    if (r0 >= r1 || cx0 >= cx1) return;
    const float div = s_accurate_blend ? 255.0f : 31.0f, mul = s_accurate_blend ? 8.0f : 1.0f;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(cx0, (int)r0, cx1 - cx0, (int)(r1 - r0));
    glClearColor((float)(colour & 31) * mul / div, (float)((colour >> 5) & 31) * mul / div,
                 (float)((colour >> 10) & 31) * mul / div, (colour & 0x8000) ? 1.0f : 0.0f);
    glClearStencil((colour & 0x8000) ? 1 : 0);
    glStencilMask(255);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glClearStencil(0);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void glr::glb_wide_clear(int fb_x, int y, int h, uint16_t colour) {
    if (!s_raster_ok || s_ws_ablate == 1) return;
    const double t0 = wide_ms_begin();
    ++s_cw_wide_clears;
    if (s_tb_n) {
        NOTE_TEX();
        flush_tex_batch_impl();
    }
    hiw_flush_queue();
    const GLuint fbo = wide_fbo_for(fb_x);
    if (fbo) wide_clear_span(fbo, y, h, 0, s_out_scale * g_wide_w, colour);
    wide_ms_end(t0);
}

void glr::glb_wide_clear_margins(int fb_x, int y, int h, uint16_t colour, int sides) {
    if (!s_raster_ok || s_ws_ablate == 1) return;
    const double t0 = wide_ms_begin();
    ++s_cw_wide_clears;
    if (g_wide_off > 0) {
        flush_both_batches();
        hiw_flush_queue();
        const int O = s_out_scale, e = O * g_wide_off, W = O * g_wide_w;
        if (2 * e < W) {
            const GLuint fbo = wide_fbo_for(fb_x);
            if (fbo && (sides & 1)) wide_clear_span(fbo, y, h, 0, e, colour);
            if (fbo && (sides & 2)) wide_clear_span(fbo, y, h, W - e, W, colour);
        }
    }
    wide_ms_end(t0);
}

int glr::wide_slot_for_base(int fb_x) {
    if (g_wide_w <= 0) return -1;
    for (int i = 0; i < kWideSlots; ++i)
        if (s_wide_base[i] == fb_x && s_wide_fbo[i]) return i;
    return -1;
}

// Reads rows [r0, r1) (surface texels) of a wide surface, full width, into
// rows `pitch` bytes apart with alpha forced opaque; pixels written.
static int wide_read_rows(int slot, int r0, int r1, uint32_t* dst, int64_t pitch) {
    const int W = s_out_scale * g_wide_w;
    if (r0 >= r1 || W <= 0) return 0;
    GLint prev_pbo = 0, prev_len = 0, prev_align = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &prev_pbo);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &prev_len);
    glGetIntegerv(GL_PACK_ALIGNMENT, &prev_align);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    int written = 0;
    if (pitch % 4 == 0) {
        glPixelStorei(GL_PACK_ROW_LENGTH, (GLint)(pitch / 4));
        glReadPixels(0, r0, W, r1 - r0, GL_BGRA, GL_UNSIGNED_BYTE, dst);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        for (int r = 0; r < r1 - r0; ++r) {
            uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + (size_t)r * (size_t)pitch);
            for (int c = 0; c < W; ++c) row[c] |= 0xFF000000u;
        }
        written = W * (r1 - r0);
    } else {
        uint32_t* tmp = static_cast<uint32_t*>(std::malloc((size_t)W * 4));
        if (tmp) {
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            for (int r = r0; r < r1; ++r) {
                glReadPixels(0, r, W, 1, GL_BGRA, GL_UNSIGNED_BYTE, tmp);
                for (int c = 0; c < W; ++c) tmp[c] |= 0xFF000000u;
                std::memcpy(reinterpret_cast<uint8_t*>(dst) + (size_t)(r - r0) * (size_t)pitch, tmp, (size_t)W * 4);
            }
            std::free(tmp);
            written = W * (r1 - r0);
        }
    }
    glPixelStorei(GL_PACK_ROW_LENGTH, prev_len);
    glPixelStorei(GL_PACK_ALIGNMENT, prev_align);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)prev_pbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return written;
}

// Before a slot's rows are read: queued uploads and window draws done, the
// centre copied in, the GPU finished.
static void wide_settle_for_read(int slot, int fb_x) {
    flush_cpu_upload();
    hiw_flush_queue();
    wide_blit_center(s_wide_fbo[slot], fb_x);
    glFinish();
}

int glr::glb_render_wide_display(uint32_t* dst, int pitch, int fb_x, int y, int h) {
    if (!s_raster_ok || !s_ctx || g_wide_w <= 0 || !dst) return 0;
    const int slot = wide_slot_for_base(fb_x);
    if (slot < 0) return 0;
    const int O = s_out_scale;
    if ((int64_t)pitch < (int64_t)O * g_wide_w * 4) return 0;
    FLUSH_BOTH_HERE();
    wide_settle_for_read(slot, fb_x);
    const int r0 = std::max(0, y * O), r1 = std::min(512 * O, (y + std::max(h, 0)) * O);
    return wide_read_rows(slot, r0, r1, dst, pitch);
}

int glr::glb_wide_dump_full(uint32_t* dst, int max_pixels, int* out_w, int* out_h, int fb_x) {
    if (!s_raster_ok || !s_ctx || g_wide_w <= 0 || !dst) return 0;
    const int slot = wide_slot_for_base(fb_x);
    if (slot < 0) return 0;
    const int O = s_out_scale;
    const int w = O * g_wide_w;
    int h = 512 * O;
    // No capacity means nothing can be written.
    if (max_pixels <= 0) return 0;
    if ((int64_t)max_pixels < (int64_t)w * h) h = max_pixels / w;
    if (h < 1) return 0;
    if (s_tb_n) {
        NOTE_TEX();
        flush_tex_batch_impl();
    }
    wide_settle_for_read(slot, fb_x);
    const int n = wide_read_rows(slot, 0, h, dst, (int64_t)w * 4);
    if (n <= 0) return 0;
    if (out_w) *out_w = w;
    if (out_h) *out_h = h;
    return n;
}

// Brings stencil bit 0 back in line with bit 15 (alpha) wherever draws may
// have left it stale: the whole surface at output scale 1, else only the
// area drawn since the last rebuild.
void glr::rebuild_mask_stencils() {
    if (!s_raster_ok) return;
    hiw_flush_queue();
    const int S = s_hr_scale;
    if (s_out_scale <= 1) {
        rebuild_target_stencil(s_hr_fbo, 1024 * S, 512 * S);
    } else if (s_stencil_stale.active) {
        const GlDirtyRect r = s_stencil_stale;
        rebuild_target_stencil_tiled(s_hr_fbo, 1024 * S, 512 * S, r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S,
                                     (r.y1 - r.y0 + 1) * S);
        hiw_rebuild_stencils(r);
    }
    wide_rebuild_all_stencils();
    s_stencil_stale.active = 0;
    s_stencil_valid = 1;
}

uint64_t gl_stencil_rebuild_texels() { return s_stencil_rebuild_px; }
