// OpenGL renderer: high-resolution window tiles (the displayed columns kept
// at the output scale while the full-VRAM surface stays at 1x).
#include "gpu/gl/gl_state.h"

// ---------------------------------------------------------------- high-resolution window tiles
//
// In window mode the high-resolution surface stays at 1x and only the
// displayed columns get copies at the output scale: up to four tiles, each
// a run of whole 64-column groups over all 512 rows. Every batch drawn into
// the 1x surface is drawn again into each tile its drawing area touches.

static uint64_t s_hiw_grows = 0;
static int s_hiw_shown_x0 = 0, s_hiw_shown_x1 = 0;  // the last displayed columns [x0, x1)
static GLint s_bhi_uSrc = -1, s_bhi_uPass = -1, s_bhi_uMaskset = -1, s_bhi_uSrcDiv = -1, s_bhi_uSrcOff = -1,
             s_bhi_uShift = -1, s_bhi_uXoff = -1, s_bhi_uXhalf = -1;
static GLuint s_bhi_prog_seen = 0;

int gl_hiw_tiles(int* x0, int* x1, int cap) {
    for (int i = 0; i < s_hiw_n && i < cap; ++i) {
        if (x0) x0[i] = s_hiw_t[i].x0;
        if (x1) x1[i] = s_hiw_t[i].x1;
    }
    return s_hiw_n;
}

void glr::hiw_forget_all() {
    s_hiw_n = 0;
    for (HiwTile& t : s_hiw_t) t = HiwTile{0, 0, 0, 0, 0};
    s_hiw_grows = 0;
    s_hiw_shown_x0 = s_hiw_shown_x1 = 0;
}

void glr::hiw_note_shown(int x0, int x1) {
    s_hiw_shown_x0 = x0;
    s_hiw_shown_x1 = x1;
}

void glr::hiw_report(GlScaleInfo* o) {
    if (!s_hiw_n) return;
    int k = 0;
    for (int i = 0; i < s_hiw_n; ++i)
        if (s_hiw_shown_x0 < s_hiw_shown_x1 && s_hiw_t[i].x0 <= s_hiw_shown_x0 && s_hiw_shown_x1 <= s_hiw_t[i].x1) {
            k = i;
            break;
        }
    const int S = std::max(1, s_out_scale);
    const HiwTile& t = s_hiw_t[k];
    o->tile_x0 = t.x0;
    o->tile_w = t.x1 - t.x0;
    o->tile_w_scaled = o->tile_w * s_out_scale;
    o->tile_h_scaled = 512 * s_out_scale;
    o->tile_grows = (int32_t)std::min<uint64_t>(s_hiw_grows, INT32_MAX);
    o->tile_count = s_hiw_n;
    uint64_t bytes = 0;
    for (int i = 0; i < s_hiw_n; ++i) bytes += (uint64_t)S * (uint64_t)S * (uint64_t)(s_hiw_t[i].x1 - s_hiw_t[i].x0) * 4096u;
    o->tile_mem_mb = (int32_t)(bytes >> 20);
}

static void hiw_delete_tile(HiwTile& t) {
    if (t.fbo) glDeleteFramebuffers(1, &t.fbo);
    if (t.rb) glDeleteRenderbuffers(1, &t.rb);
    if (t.tex) glDeleteTextures(1, &t.tex);
    t = HiwTile{0, 0, 0, 0, 0};
}

// A new tile over columns [x0, x1) replacing the tiles of bit mask
// `replace`; its index, or -1 when it cannot be had.
static int hiw_alloc_tile(int x0, int x1, unsigned replace) {
    const int O = s_out_scale;
    int kept = 0;
    uint64_t cols = (uint64_t)(x1 - x0);
    for (int i = 0; i < s_hiw_n; ++i)
        if (!(replace & (1u << i))) {
            ++kept;
            cols += (uint64_t)(s_hiw_t[i].x1 - s_hiw_t[i].x0);
        }
    if (kept > 3 || x0 >= x1) return -1;
    if (s_gl_max_dim > 0 && s_gl_max_dim < std::max(O * (x1 - x0), 512 * O)) return -1;
    const uint64_t bytes = 4096ull * (uint64_t)O * (uint64_t)O * cols;
    if (s_vram_budget != 0 && s_vram_budget < bytes) return -1;
    const int tw = O * (x1 - x0), th = 512 * O;
    // Depth and stencil cleared; seeded with the 1x columns scaled up, then
    // every existing tile's overlap at full resolution.
    HiwTile n{x0, x1, 0, 0, 0};
    if (!surface_make(tw, th, GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, &n.tex, &n.rb, &n.fbo)) return -1;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, n.fbo);
    glBlitFramebuffer(x0, 0, x1, 512, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile& t = s_hiw_t[i];
        const int a = std::max(x0, t.x0), b = std::min(x1, t.x1);
        if (a >= b) continue;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
        glBlitFramebuffer((a - t.x0) * O, 0, (b - t.x0) * O, th, (a - x0) * O, 0, (b - x0) * O, th,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (glGetError() != GL_NO_ERROR) {
        hiw_delete_tile(n);
        drain_gl_errors();
        return -1;
    }
    int k = 0;
    for (int i = 0; i < s_hiw_n; ++i) {
        if (replace & (1u << i)) {
            hiw_delete_tile(s_hiw_t[i]);
            continue;
        }
        s_hiw_t[k++] = s_hiw_t[i];
    }
    s_hiw_t[k] = n;
    s_hiw_n = k + 1;
    for (int i = s_hiw_n; i < 4; ++i) s_hiw_t[i] = HiwTile{0, 0, 0, 0, 0};
    ++s_hiw_grows;
    rebuild_target_stencil_tiled(n.fbo, tw, th, 0, 0, tw, th);
    const unsigned long long mib = (4096ull * (uint64_t)O * (uint64_t)O * (uint64_t)(x1 - x0)) >> 20;
    std::printf("korvantel: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, O, tw,
                th, mib, s_hiw_n, s_hiw_n == 1 ? "" : "s");
    std::fflush(stdout);
    return s_hiw_n - 1;
}

// The tile covering columns [a, b), made when needed; -1 when none fits.
int glr::hiw_ensure(int a, int b) {
    if (!s_hiw || !s_raster_ok) return -1;
    a = std::max(a, 0);
    b = std::min(b, 1024);
    if (a >= b) return -1;
    hiw_flush_queue();
    const int d = a & ~63, e = std::min(1024, (b + 63) & ~63);
    if (s_hiw_n == 0) {
        const int r = hiw_alloc_tile(d, e, 0);
        if (r >= 0) return r;
    } else {
        for (int i = 0; i < s_hiw_n; ++i)
            if (s_hiw_t[i].x0 <= a && b <= s_hiw_t[i].x1) return i;
        int lo = d, hi = e;
        for (int i = 0; i < s_hiw_n; ++i) {
            lo = std::min(lo, s_hiw_t[i].x0);
            hi = std::max(hi, s_hiw_t[i].x1);
        }
        int r = hiw_alloc_tile(lo, hi, (1u << s_hiw_n) - 1);
        if (r >= 0) return r;
        // Only the tiles the range overlaps (growing while the span does).
        lo = d;
        hi = e;
        unsigned mask = 0;
        for (bool grew = true; grew;) {
            grew = false;
            for (int i = 0; i < s_hiw_n; ++i)
                if (!(mask & (1u << i)) && s_hiw_t[i].x0 < hi && s_hiw_t[i].x1 > lo) {
                    mask |= 1u << i;
                    lo = std::min(lo, s_hiw_t[i].x0);
                    hi = std::max(hi, s_hiw_t[i].x1);
                    grew = true;
                }
        }
        r = hiw_alloc_tile(lo, hi, mask);
        if (r >= 0) return r;
        // Last, a tile of the range alone beside the others (draws reach
        // every tile they touch, so an overlap stays coherent).
        if (mask) {
            r = hiw_alloc_tile(d, e, 0);
            if (r >= 0) return r;
        }
    }
    if (!s_hiw_refused_logged) {
        std::printf("korvantel: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                    "%llu MiB budget); that display presents at 1x\n",
                    d, e, s_out_scale, s_hiw_n, s_hiw_n == 1 ? "" : "s", s_gl_max_dim,
                    (unsigned long long)(s_vram_budget >> 20));
        std::fflush(stdout);
        s_hiw_refused_logged = 1;
    }
    return -1;
}

// Binds tile i for drawing in VRAM coordinates with the program's
// uniforms; scissor to columns [c0, c1) and rows [r0, r1) (VRAM pixels).
static void hiw_bind_tile(int i, int c0, int c1, int r0, int r1, GLint sh, GLint xo, GLint xh) {
    const HiwTile& t = s_hiw_t[i];
    const int O = s_out_scale, w = t.x1 - t.x0;
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glViewport(0, 0, O * w, 512 * O);
    glEnable(GL_SCISSOR_TEST);
    glScissor((c0 - t.x0) * O, r0 * O, (c1 - c0) * O, (r1 - r0) * O);
    if (sh >= 0) glUniform1f(sh, s_shift_hi);
    if (xo >= 0) glUniform1f(xo, (float)-t.x0);
    if (xh >= 0) glUniform1f(xh, (float)w * 0.5f);
}

static void hiw_unbind(GLint sh, GLint xo, GLint xh) {
    if (sh >= 0) glUniform1f(sh, s_shift_hr);
    if (xo >= 0) glUniform1f(xo, 0.0f);
    if (xh >= 0) glUniform1f(xh, 512.0f);
    glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * s_hr_scale, 512 * s_hr_scale);
}

// Draws the batch just drawn into the 1x surface into every tile its
// drawing area touches (program, textures and vertices still bound).
void glr::hiw_draw_batch(int textured, int n, int mode) {
    if (!s_hiw || s_hiw_n == 0 || n <= 0) return;
    const int ax0 = std::max(s_area_x1, 0), ax1 = std::min(s_area_x2 + 1, 1024);
    const int ay0 = std::max(s_area_y1, 0), ay1 = std::min(s_area_y2 + 1, 512);
    if (ax0 >= ax1 || ay0 >= ay1) return;
    const GLint sh = textured ? s_tex_uShift : s_geo_uShift, xo = textured ? s_tex_uXoff : s_geo_uXoff,
                xh = textured ? s_tex_uXhalf : s_geo_uXhalf, zb = textured ? s_tex_uZbias : s_geo_uZbias;
    bool drawn = false;
    for (int i = 0; i < s_hiw_n; ++i) {
        const int c0 = std::max(ax0, s_hiw_t[i].x0), c1 = std::min(ax1, s_hiw_t[i].x1);
        if (c0 >= c1) continue;
        hiw_bind_tile(i, c0, c1, ay0, ay1, sh, xo, xh);
        drawn = true;
        redraw_batch(textured, n, mode, zb, 0);
    }
    if (drawn) hiw_unbind(sh, xo, xh);
}

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b) {
    if (!s_hiw || s_hiw_n == 0 || w <= 0 || h <= 0) return;
    hiw_flush_queue();
    const int O = s_out_scale;
    const int y0 = std::max(y, 0), y1 = std::min(y + h, 512);
    if (y0 >= y1) return;
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile& t = s_hiw_t[i];
        const int c0 = std::max(x, t.x0), c1 = std::min(x + w, t.x1);
        if (c0 >= c1) continue;
        glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        glEnable(GL_SCISSOR_TEST);
        glScissor((c0 - t.x0) * O, y0 * O, (c1 - c0) * O, (y1 - y0) * O);
        glClearColor(r, g, b, 0.0f);
        glClearStencil(0);
        glStencilMask(255);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The blit program for drawing into a tile: bound with its source on unit 0.
static void hiw_blit_begin(int i, GLuint src, int src_div, int off_x, int off_y, int mask_set) {
    if (s_bhi_prog_seen != s_blit_hi_prog) {
        s_bhi_prog_seen = s_blit_hi_prog;
        s_bhi_uSrc = glGetUniformLocation(s_blit_hi_prog, "u_src");
        s_bhi_uPass = glGetUniformLocation(s_blit_hi_prog, "u_stp_pass");
        s_bhi_uMaskset = glGetUniformLocation(s_blit_hi_prog, "u_maskset");
        s_bhi_uSrcDiv = glGetUniformLocation(s_blit_hi_prog, "u_src_div");
        s_bhi_uSrcOff = glGetUniformLocation(s_blit_hi_prog, "u_src_off");
        s_bhi_uShift = glGetUniformLocation(s_blit_hi_prog, "u_shift");
        s_bhi_uXoff = glGetUniformLocation(s_blit_hi_prog, "u_xoff");
        s_bhi_uXhalf = glGetUniformLocation(s_blit_hi_prog, "u_xhalf");
    }
    const HiwTile& t = s_hiw_t[i];
    const int O = s_out_scale;
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glViewport(0, 0, O * (t.x1 - t.x0), 512 * O);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glUseProgram(s_blit_hi_prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src);
    glUniform1i(s_bhi_uSrc, 0);
    glUniform1i(s_bhi_uMaskset, mask_set);
    glUniform1i(s_bhi_uSrcDiv, src_div);
    glUniform2i(s_bhi_uSrcOff, off_x, off_y);
    glUniform1f(s_bhi_uShift, s_shift_hi);
    glUniform1f(s_bhi_uXoff, (float)-t.x0);
    glUniform1f(s_bhi_uXhalf, (float)(t.x1 - t.x0) * 0.5f);
    glBindVertexArray(s_blit_vao);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
}

// CPU uploads into the tiles: the upload texture's words at the output
// scale, with their bit 15 into the stencil.
void glr::hiw_upload_rects(const GlDirtyRect* rects, int n) {
    if (!s_hiw || s_hiw_n == 0) return;
    const int O = s_out_scale;
    for (int t = 0; t < s_hiw_n; ++t) {
        const HiwTile& T = s_hiw_t[t];
        bool bound = false;
        for (int i = 0; i < n; ++i) {
            const GlDirtyRect& r = rects[i];
            const int c0 = std::max(r.x0, T.x0), c1 = std::min(r.x1 + 1, T.x1);
            if (c0 >= c1) continue;
            if (!bound) {
                hiw_blit_begin(t, s_up_tex, O, T.x0, 0, 0);
                bound = true;
            }
            glScissor((c0 - T.x0) * O, r.y0 * O, (c1 - c0) * O, (r.y1 - r.y0 + 1) * O);
            draw_vram_quad((float)c0, (float)r.y0, (float)c1, (float)(r.y1 + 1));
            upload_quad_passes(s_bhi_uPass);
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    clean_state();
}

// A copy into the tiles: every source piece is staged at the output scale
// (from a tile holding its columns, else the 1x surface scaled up) before
// any destination is written; then each tile takes the pieces it holds.
void glr::hiw_copy(int sx, int sy, int dx, int dy, const int* cx, int nx, const int* cy, int ny, int w, int h) {
    if (!s_hiw || s_hiw_n == 0) return;
    const int O = s_out_scale;
    bool any = false;
    for (int t = 0; t < s_hiw_n && !any; ++t)
        for (int i = 0; i < nx; ++i) {
            const int qx = (dx + cx[i]) & 1023, pw = cx[i + 1] - cx[i];
            if (qx < s_hiw_t[t].x1 && qx + pw > s_hiw_t[t].x0) any = true;
        }
    if (!any) return;
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w * O, h * O, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    glDisable(GL_SCISSOR_TEST);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int px = (sx + cx[i]) & 1023, py = (sy + cy[j]) & 511;
            const int pw = cx[i + 1] - cx[i], ph = cy[j + 1] - cy[j];
            int src = -1;
            for (int t = 0; t < s_hiw_n; ++t)
                if (s_hiw_t[t].x0 <= px && px + pw <= s_hiw_t[t].x1) src = t;
            if (src >= 0) {
                const HiwTile& T = s_hiw_t[src];
                glBindFramebuffer(GL_READ_FRAMEBUFFER, T.fbo);
                glBlitFramebuffer((px - T.x0) * O, py * O, (px - T.x0 + pw) * O, (py + ph) * O, cx[i] * O, cy[j] * O,
                                  (cx[i] + pw) * O, (cy[j] + ph) * O, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            } else {
                glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
                glBlitFramebuffer(px, py, px + pw, py + ph, cx[i] * O, cy[j] * O, (cx[i] + pw) * O, (cy[j] + ph) * O,
                                  GL_COLOR_BUFFER_BIT, GL_NEAREST);
            }
        }
    for (int t = 0; t < s_hiw_n; ++t) {
        const HiwTile& T = s_hiw_t[t];
        bool bound = false;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int qx = (dx + cx[i]) & 1023, qy = (dy + cy[j]) & 511;
                const int pw = cx[i + 1] - cx[i], ph = cy[j + 1] - cy[j];
                const int c0 = std::max(qx, T.x0), c1 = std::min(qx + pw, T.x1);
                if (c0 >= c1) continue;
                if (!bound) {
                    hiw_blit_begin(t, s_scratch_tex, 1, 0, 0, s_mask_set);
                    bound = true;
                }
                glScissor((c0 - T.x0) * O, qy * O, (c1 - c0) * O, ph * O);
                glUniform2i(s_bhi_uSrcOff, (cx[i] - (qx - T.x0)) * O, (cy[j] - qy) * O);
                draw_vram_quad((float)c0, (float)qy, (float)c1, (float)(qy + ph));
                copy_quad_passes(s_bhi_uPass);
            }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    clean_state();
}

// Stencil rebuild of the tiles over the stale columns.
void glr::hiw_rebuild_stencils(const GlDirtyRect& r) {
    if (!s_hiw || !r.active) return;
    const int O = s_out_scale;
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile& t = s_hiw_t[i];
        const int c0 = std::max(r.x0, t.x0), c1 = std::min(r.x1 + 1, t.x1);
        if (c0 >= c1) continue;
        rebuild_target_stencil_tiled(t.fbo, O * (t.x1 - t.x0), 512 * O, (c0 - t.x0) * O, r.y0 * O, (c1 - c0) * O,
                                     (r.y1 - r.y0 + 1) * O);
    }
}
