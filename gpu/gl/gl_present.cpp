// OpenGL renderer: presenting to the window (drawing, post AA, hold-last
// captures, the present paths and their settings).
#include "gpu/gl/gl_state.h"
#include "gpu/gl/gl_wide_settings.h"
#include "widescreen/ws_tags.h"

// Backdrop-stretch diagnostics of the last presented frame, published at
// each present's boundary (gl_perf_present_enter).
uint32_t g_bdg_applied = 0;
uint32_t g_bdg_prims = 0;
int g_bdg_cur = 0;
int g_bdg_base = 0;
int g_bdg_w = 0;
int g_bdg_off = 0;

static int s_scanline_on = 0;
static float s_scanline_strength = 0.5f;
static int s_fmv_chroma = 0;
static uint64_t s_fmv_chroma_frames = 0;
static int s_present_d24 = 0;
static int s_fmv_filter_cfg = 0;
// Present programs and their uniform locations (-1 until looked up).
static GLint s_present_uTex = -1, s_present_uUvRect = -1, s_present_uTexSize = -1, s_present_uSharpScale = -1,
             s_present_uSharp = -1, s_present_uGamma = -1, s_present_uChroma = -1, s_present_uScanline = -1,
             s_present_uScanStrength = -1, s_present_uScanLines = -1, s_present_uScanScale = -1;
static int s_paa_failed = 0;
static GLint s_paa_uTex = -1, s_paa_uRcp = -1, s_paa_uUvRect = -1, s_paa_uQuality = -1;
static GlPresentRecord* s_pres_ring = nullptr;
static uint64_t s_pres_seq = 0;
static int s_present_probe = -1;
static int s_hold_linear = 0, s_hold_force_4_3 = 0;

// ---------------------------------------------------------------- present: drawing

void glr::present_lookup_uniforms() {
    const GLuint p = s_present_prog;
    s_present_uTex = glGetUniformLocation(p, "u_tex");
    s_present_uUvRect = glGetUniformLocation(p, "u_uv_rect");
    s_present_uTexSize = glGetUniformLocation(p, "u_tex_size");
    s_present_uSharpScale = glGetUniformLocation(p, "u_sharp_scale");
    s_present_uSharp = glGetUniformLocation(p, "u_sharp");
    s_present_uGamma = glGetUniformLocation(p, "u_gamma");
    s_present_uChroma = glGetUniformLocation(p, "u_chroma");
    s_present_uScanline = glGetUniformLocation(p, "u_scanline");
    s_present_uScanStrength = glGetUniformLocation(p, "u_scanline_strength");
    s_present_uScanLines = glGetUniformLocation(p, "u_scanline_lines");
    s_present_uScanScale = glGetUniformLocation(p, "u_scanline_scale");
}

void glr::uni1i(GLint loc, int v) {
    if (loc >= 0) glUniform1i(loc, v);
}
void glr::uni1f(GLint loc, float v) {
    if (loc >= 0) glUniform1f(loc, v);
}
void glr::uni2f(GLint loc, float a, float b) {
    if (loc >= 0) glUniform2f(loc, a, b);
}
void glr::uni4f(GLint loc, float a, float b, float c, float d) {
    if (loc >= 0) glUniform4f(loc, a, b, c, d);
}

// One beam per source line, fading in between 1 and 2 output pixels per line.
void glr::present_set_scanline(GLint on, GLint strength, GLint lines_loc, GLint scale_loc, float lines,
                                 float src_lines, float out_h) {
    if (on < 0) return;
    if (!s_scanline_on || lines <= 0.0f || src_lines <= 0.0f || out_h <= 0.0f) {
        glUniform1i(on, 0);
        return;
    }
    glUniform1i(on, 1);
    uni1f(strength, s_scanline_strength);
    uni1f(lines_loc, lines);
    uni1f(scale_loc, out_h / src_lines);
}

void glr::window_size(int* W, int* H) {
    *W = *H = 0;
    if (s_window) SDL_GL_GetDrawableSize(s_window, W, H);
}

// The letterbox viewport of a picture in a W x H window.
void gl_present_fit(int W, int H, int force_4_3, int num, int den, int* vx, int* vy, int* vw, int* vh) {
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    if (force_4_3) {
        const int v = W * 3 / 4;
        if (H < v) {
            *vw = H * 4 / 3;
            *vh = H;
            *vx = (W - *vw) / 2;
            *vy = 0;
        } else {
            *vw = W;
            *vh = v;
            *vx = 0;
            *vy = (H - v) >> 1;
        }
        return;
    }
    const int v = (int)((int64_t)W * den / num);
    if (H < v) {
        *vw = (int)((int64_t)num * H / den);
        *vh = H;
        *vx = (W - *vw) / 2;
        *vy = 0;
    } else {
        *vw = W;
        *vh = v;
        *vx = 0;
        *vy = (H - v) / 2;
    }
}

int gl_present_area_resolve(int S, float src_w, float src_h, int win_w, int win_h) {
    if (S <= 1 || win_w <= 0 || win_h <= 0 || src_w <= 0.0f || src_h <= 0.0f) return 0;
    return ((float)S * src_w / (float)win_w > 1.25f || (float)S * src_h / (float)win_h > 1.25f) ? 1 : 0;
}

// Draws a source rectangle (in source units; S texels per unit) into a
// window rectangle with the present program.
void glr::present_target_quad(GLuint tex, float tex_w, float tex_h, float sx, float sy, float sw, float sh,
                                int linear, int wx, int wy, int ww, int wh, int top_down, int apply_gamma, int S) {
    const int area = gl_present_area_resolve(S, sw, sh, ww, wh);
    if (area) linear = 1;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(wx, wy, ww, wh);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glUseProgram(s_present_prog);
    uni1i(s_present_uTex, 0);
    uni1f(s_present_uGamma, apply_gamma ? s_present_gamma : 1.0f);
    uni1i(s_present_uChroma, 0);
    if (area) {
        uni1i(s_present_uSharp, 3);
        uni2f(s_present_uTexSize, (float)S * tex_w, (float)S * tex_h);
        uni2f(s_present_uSharpScale, (float)ww / ((float)S * sw), (float)wh / ((float)S * sh));
    } else {
        uni1i(s_present_uSharp, 0);
    }
    if (top_down)
        present_set_scanline(s_present_uScanline, s_present_uScanStrength, s_present_uScanLines, s_present_uScanScale,
                             tex_h, sh, (float)wh);
    else
        present_set_scanline(s_present_uScanline, s_present_uScanStrength, s_present_uScanLines, s_present_uScanScale,
                             0.0f, 0.0f, (float)wh);
    const float r = S > 1 ? 0.5f / (float)S : 0.5f;
    const float l = (sx + r) / tex_w, rt = (sx + sw - r) / tex_w, t = (sy + r) / tex_h, b = (sy + sh - r) / tex_h;
    if (top_down)
        uni4f(s_present_uUvRect, l, t, rt, b);
    else
        uni4f(s_present_uUvRect, l, b, rt, t);
    glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Draws the bound texture unit 0 over the viewport with the present
// program and no effects, then unbinds.
void glr::draw_plain_texture() {
    glUseProgram(s_present_prog);
    uni1i(s_present_uTex, 0);
    uni1f(s_present_uGamma, 1.0f);
    uni1i(s_present_uSharp, 0);
    uni1i(s_present_uChroma, 0);
    uni1i(s_present_uScanline, 0);
    uni4f(s_present_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
    glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void glr::present_bezel(int W, int H) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glViewport(0, 0, W, H);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    draw_plain_texture();
}

void glr::clear_window(int W, int H) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, W, H);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// ---------------------------------------------------------------- present: post AA and the record

static void post_aa_pass(int wx, int wy, int ww, int wh) {
    int W, H;
    window_size(&W, &H);
    const int x = std::max(wx, 0), y = std::max(wy, 0);
    const int w = wx + ww > W ? W - x : (wx < 0 ? ww + wx : ww);
    const int h = wy + wh > H ? H - y : (wy < 0 ? wh + wy : wh);
    if (w <= 2 || h <= 2) return;
    if (!s_paa_prog) {
        s_paa_prog = build_program_ex(kGlFullscreenUvVs, kGlPostAaFs, 0);
        if (!s_paa_prog) {
            s_paa_failed = 1;
            return;
        }
        s_paa_uTex = glGetUniformLocation(s_paa_prog, "u_tex");
        s_paa_uRcp = glGetUniformLocation(s_paa_prog, "u_rcp");
        s_paa_uUvRect = glGetUniformLocation(s_paa_prog, "u_uv_rect");
        s_paa_uQuality = glGetUniformLocation(s_paa_prog, "u_quality");
    }
    if (!s_paa_tex) {
        s_paa_tex = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
        glBindTexture(GL_TEXTURE_2D, s_paa_tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        s_paa_tw = s_paa_th = 0;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, s_paa_tex);
    if (s_paa_tw != w || s_paa_th != h) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        s_paa_tw = w;
        s_paa_th = h;
    }
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, w, h);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glViewport(x, y, w, h);
    glUseProgram(s_paa_prog);
    uni1i(s_paa_uTex, 0);
    uni2f(s_paa_uRcp, 1.0f / (float)w, 1.0f / (float)h);
    uni1i(s_paa_uQuality, s_post_aa == 2 ? 1 : 0);
    uni4f(s_paa_uUvRect, 0.0f, 1.0f, 1.0f, 0.0f);
    glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    ++s_paa_passes;
}

void glr::pres_record(int kind, int sx, int sy, int sw, int sh, int wx, int wy, int ww, int wh) {
    s_native_surface_pending = s_native_surface_enabled && kind <= 3;
    s_native_surface_rect[0] = wx;
    s_native_surface_rect[1] = wy;
    s_native_surface_rect[2] = ww;
    s_native_surface_rect[3] = wh;
    if (s_post_aa != 0 && (kind == 0 || kind == 1 || kind == 4) && s_ctx && !s_paa_failed)
        post_aa_pass(wx, wy, ww, wh);
    if (s_present_probe < 0) {
        const char* e = std::getenv("PSX_GL_PRESENT_PROBE");
        s_present_probe = (e && e[0] == '1') ? 1 : 0;
    }
    if (!s_pres_ring) s_pres_ring = static_cast<GlPresentRecord*>(std::calloc(4096, sizeof(GlPresentRecord)));
    const uint64_t n = s_pres_seq++;
    if (!s_pres_ring) return;
    GlPresentRecord& r = s_pres_ring[n & 4095];
    std::memset(&r, 0, sizeof r);
    r.frame = (uint32_t)frame_now();
    r.ticks = (uint32_t)SDL_GetTicks();
    r.kind = (uint8_t)kind;
    r.src[0] = (int16_t)sx;
    r.src[1] = (int16_t)sy;
    r.src[2] = (int16_t)sw;
    r.src[3] = (int16_t)sh;
    r.win[0] = (int16_t)wx;
    r.win[1] = (int16_t)wy;
    r.win[2] = (int16_t)ww;
    r.win[3] = (int16_t)wh;
    if (s_present_probe == 1 && s_ctx) {
        r.gl_error = (int16_t)glGetError();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadPixels(wx + ww / 2, wy + wh / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, r.win_probe);
        if (kind == 0 && sw > 0 && sh > 0 && s_hr_fbo) {
            const int S = s_hr_scale;
            glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
            glReadPixels(S * (sx + sw / 2), S * (sy + sh / 2), 1, 1, GL_RGB, GL_UNSIGNED_BYTE, r.src_probe);
            r.src_probe_taken = 1;
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
}

// ---------------------------------------------------------------- present: hold-last captures

static void hold_ensure_tex(int w, int h) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (!s_hold_tex) {
        s_hold_tex = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
        s_hold_tw = s_hold_th = 0;
    }
    if (w != s_hold_tw || h != s_hold_th) {
        glBindTexture(GL_TEXTURE_2D, s_hold_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        s_hold_tw = w;
        s_hold_th = h;
    }
    if (!s_hold_fbo) {
        glGenFramebuffers(1, &s_hold_fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, s_hold_fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_hold_tex, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

void glr::hold_capture_drawable() {
    int W, H;
    window_size(&W, &H);
    if (!s_ctx || W <= 0 || H <= 0) return;
    hold_ensure_tex(W, H);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold_kind = 1;
    s_hold_force_4_3 = 0;
    s_hold_linear = 0;
}

int glr::hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int scale, int force_4_3, int linear) {
    const int S = std::max(scale, 1);
    if (!s_ctx || !fbo || w <= 0 || h <= 0 || (int64_t)w * S > INT32_MAX / 2 || (int64_t)h * S > INT32_MAX / 2) return 0;
    const int tw = w * S, th = h * S;
    if (s_gl_max_dim > 0 && (tw > s_gl_max_dim || th > s_gl_max_dim)) return 0;
    drain_gl_errors();
    hold_ensure_tex(tw, th);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    glBlitFramebuffer(x * S, y * S, x * S + tw, y * S + th, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (glGetError() != GL_NO_ERROR) {
        drain_gl_errors();
        s_hold_kind = 0;
        return 0;
    }
    s_hold_kind = 2;
    s_hold_force_4_3 = force_4_3 ? 1 : 0;
    s_hold_linear = linear ? 1 : 0;
    return 1;
}

// The boundary of a present: per-frame drawing figures start again. The
// backdrop-gate figures of the frame are published for diagnostics.
void glr::gl_perf_present_enter() {
    g_bdg_prims = (uint32_t)std::min<uint64_t>(bdg_take_prims(), 0xFFFFFFFFu);
    g_bdg_applied = (uint32_t)std::min<uint64_t>(bdg_take_applied(), 0xFFFFFFFFu);
    g_bdg_cur = (int)g_wide_cur;
    g_bdg_base = g_wide_cur_base;
    g_bdg_w = g_wide_w;
    g_bdg_off = g_wide_off;
    if (s_depth_used) {
        s_depth_need_clear = 1;
        s_depth_need_reason = 4;
    }
    if (!rt_on_render_thread()) psx_ws_dbg_gate_frame_snapshot();
}

// ---------------------------------------------------------------- present: swap

static void gl_present_swap() {
    if (gl_pt_on()) {
        gl_pt_swap();
        return;
    }
    if (s_window) SDL_GL_SwapWindow(s_window);
}

void glr::gl_swap_now() {
    // The render thread's frame cost leaves the swap out (a vsync wait is
    // no rendering work).
    const uint64_t ns0 = rt_now_ns();
    __atomic_fetch_add(&s_swaps_total, 1, __ATOMIC_RELAXED);  // read on any thread
    if (!s_dyn_on) {
        gl_present_swap();
        gl_rth_note_swap_ns(rt_now_ns() - ns0);
        return;
    }
    const uint64_t t0 = SDL_GetPerformanceCounter();
    gl_present_swap();
    const uint64_t t1 = SDL_GetPerformanceCounter();
    gl_rth_note_swap_ns(rt_now_ns() - ns0);
    s_dyn_last_swap_ticks = t1 > t0 ? t1 - t0 : 0;
    s_dyn_ledger.swap_ticks += s_dyn_last_swap_ticks;
    ++s_dyn_ledger.swaps;
}

int ov_needs_present();

// ---------------------------------------------------------------- present: paths

void glr::present_dirty_clear(int x0, int y0, int x1, int y1) { present_dirty_set(x0, y0, x1, y1, 0); }

void glr::count_down_forced() {
    if (s_force_present_remaining > 0) --s_force_present_remaining;
}

// After a present of path `path` (0 VRAM, 1 native-wide): the presented
// VRAM rectangle x0..x1, y0..y1 is clean and the present's arguments are
// kept for the next one's skip test.
static void present_done(int x0, int y0, int x1, int y1, int path, int x, int y, int w, int h) {
    present_dirty_clear(x0, y0, x1, y1);
    count_down_forced();
    s_last_dx = x;
    s_last_dy = y;
    s_last_dw = w;
    s_last_dh = h;
    s_last_present_path = path;
}

void glr::present_begin_state() {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
}

// The letterbox in window coordinates (origin bottom-left).
void glr::present_viewport(int W, int H, int force_4_3, int* vx, int* vy, int* vw, int* vh) {
    int top;
    gl_present_fit(W, H, force_4_3, s_aspect_num, s_aspect_den, vx, &top, vw, vh);
    *vy = H - top - *vh;
}

void glr::present_swap_marked() {
    latency_ring_mark(2);
    gl_swap_with_osd();
    latency_ring_mark(3);
    ++s_probe_swap;
}

static void present_vram_impl(int x, int y, int w, int h, int linear, int force_4_3) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    s_present_crop_h[0] = h;
    s_present_crop_h[1] = w;
    s_present_crop_h[2] = y - (int)info.vram_y;
    s_present_crop_h[3] = x - (int)info.vram_x;
    if (!s_ctx || !s_raster_ok) return;
    flush_both_batches();
    flush_cpu_upload();
    if (stereo_present(x, y, w, h)) return;
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w - 1, 1023), y1 = std::min(y + h - 1, 511);
    if (x0 > x1 || y0 > y1) return;
    const int cw = x1 - x0 + 1, ch = y1 - y0 + 1;
    if (s_force_present_remaining == 0 && !s_native_surface_enabled && s_last_present_path == 0 && s_last_dx == x &&
        s_last_dy == y &&
        s_last_dw == w && s_last_dh == h && !gl_renderer_present_rect_dirty(x0, y0, cw, ch) && !ov_needs_present() &&
        !psx_present_vsync_owns_cadence() && !gl_renderer_interpolation_owns_cadence()) {
        ++s_probe_skip;
        gl_rth_timeline_note(7, 2, (uint32_t)(x & 0xFFFF) | (uint32_t)y << 16);
        return;
    }
    gl_perf_present_enter();
    int W, H;
    window_size(&W, &H);
    int vx, vy, vw, vh;
    present_viewport(W, H, force_4_3, &vx, &vy, &vw, &vh);
    present_begin_state();
    const bool covers = vx <= 0 && vy <= 0 && vw >= W && vh >= H;
    if (!covers) clear_window(W, H);
    // Window mode: the tile covering the columns at the output scale, else
    // the 1x surface; otherwise the whole VRAM at the surface scale.
    const int tile = s_hiw ? hiw_ensure(x0, x1 + 1) : -1;
    if (s_hiw) hiw_note_shown(x0, x1 + 1);
    if (s_interp_enabled) {
        const int changed = gl_renderer_present_rect_dirty(x0, y0, cw, ch);
        const GLuint src = tile >= 0 ? s_hiw_t[tile].fbo : s_hr_fbo;
        const int sx = tile >= 0 ? x0 - s_hiw_t[tile].x0 : x0;
        const int S = tile >= 0 || !s_hiw ? s_out_scale : s_hr_scale;
        if (interp_present_frame(src, sx, y0, cw, ch, S, linear, force_4_3, 0, (int)info.vram_x, (int)info.vram_y,
                                 changed)) {
            present_done(x0, y0, x1, y1, 0, x, y, w, h);
            return;
        }
    }
    if (s_bezel_tex && !covers && W > 0 && H > 0) present_bezel(W, H);
    if (tile >= 0) {
        const HiwTile& t = s_hiw_t[tile];
        present_target_quad(t.tex, (float)(t.x1 - t.x0), 512.0f, (float)(x0 - t.x0), (float)y0, (float)cw, (float)ch,
                            linear, vx, vy, vw, vh, 1, 1, s_out_scale);
    } else {
        // A surface kept from a larger scale holds the picture in its
        // top-left part.
        const float k = (float)std::max(s_hr_alloc, s_hr_scale) / (float)s_hr_scale;
        present_target_quad(s_hr_tex, 1024.0f * k, 512.0f * k, (float)x0, (float)y0, (float)cw, (float)ch, linear, vx,
                            vy, vw, vh, 1, 1, s_hr_scale);
    }
    pres_record(0, x0, y0, cw, ch, vx, vy, vw, vh);
    gl_rth_timeline_note(6, 2, (uint32_t)(x & 0xFFFF) | (uint32_t)y << 16);
    hold_capture_drawable();
    present_swap_marked();
    present_done(x0, y0, x1, y1, 0, x, y, w, h);
    coh_record(8, x, y, x + w - 1, y + h - 1);
}

void gl_renderer_present_vram(int x, int y, int width, int height, bool smooth, bool keep_43) {
    if (gl_rth_recording()) {
        const int32_t a[6] = {x, y, width, height, smooth ? 1 : 0, keep_43 ? 1 : 0};
        if (rth_record_present(RTK_PRESENT_VRAM, 6, a)) return;
        gl_rth_take_back("present_oversize");
    }
    gl_rth_take_back("present_vram");
    present_vram_impl(x, y, width, height, smooth ? 1 : 0, keep_43 ? 1 : 0);
    dyn_after_present();
}

static int present_wide_fbo_impl(int fb_x, int y, int h, int linear) {
    if (!s_ctx || !s_raster_ok || g_wide_w <= 0) return 0;
    const int slot = wide_slot_for_base(fb_x);
    if (slot < 0) return 0;
    const int y0 = std::max(y, 0), y1 = std::min(y + h, 512);
    if (y0 < y1) {
        s_dyn_wide_y0[slot] = s_dyn_wide_y1[slot] > s_dyn_wide_y0[slot] ? std::min(s_dyn_wide_y0[slot], y0) : y0;
        s_dyn_wide_y1[slot] = std::max(s_dyn_wide_y1[slot], y1);
    }
    flush_both_batches();
    flush_cpu_upload();
    hiw_flush_queue();
    if (y0 >= y1) return 0;
    if (s_force_present_remaining == 0 && !s_native_surface_enabled && s_last_present_path == 1 && s_last_dx == fb_x && s_last_dy == y &&
        s_last_dw == g_wide_w && s_last_dh == h && !gl_renderer_present_rect_dirty(0, y0, 1024, y1 - y0) &&
        !ov_needs_present() && !psx_present_vsync_owns_cadence() && !gl_renderer_interpolation_owns_cadence()) {
        ++s_probe_skip;
        gl_rth_timeline_note(7, 1, (uint32_t)(fb_x & 0xFFFF) | (uint32_t)y << 16);
        return 1;
    }
    gl_perf_present_enter();
    int W, H;
    window_size(&W, &H);
    int vx, vy, vw, vh;
    present_viewport(W, H, 0, &vx, &vy, &vw, &vh);
    wide_blit_center(s_wide_fbo[slot], fb_x);
    present_begin_state();
    const bool covers = vx <= 0 && vy <= 0 && vw >= W && vh >= H;
    if (!covers) clear_window(W, H);
    if (s_interp_enabled) {
        const int changed = gl_renderer_present_rect_dirty(0, y0, 1024, y1 - y0);
        if (interp_present_frame(s_wide_fbo[slot], 0, y0, g_wide_w, y1 - y0, s_out_scale, linear, 0, 1, fb_x, y,
                                 changed)) {
            present_done(0, y0, 1023, y1 - 1, 1, fb_x, y, g_wide_w, h);
            return 1;
        }
    }
    if (s_bezel_tex && !covers && W > 0 && H > 0) present_bezel(W, H);
    const float k = (float)std::max(s_wide_as[slot], s_out_scale) / (float)s_out_scale;
    present_target_quad(s_wide_tex[slot], (float)g_wide_w * k, 512.0f * k, 0.0f, (float)y0, (float)g_wide_w,
                        (float)(y1 - y0), linear, vx, vy, vw, vh, 1, 1, s_out_scale);
    pres_record(1, 0, y0, g_wide_w, y1 - y0, vx, vy, vw, vh);
    gl_rth_timeline_note(6, 1, (uint32_t)(fb_x & 0xFFFF) | (uint32_t)y << 16);
    hold_capture_drawable();
    present_swap_marked();
    present_done(0, y0, 1023, y1 - 1, 1, fb_x, y, g_wide_w, h);
    coh_record(8, 0, y, g_wide_w - 1, y + h - 1);
    return 1;
}

int gl_renderer_present_wide_fbo(int fb_x, int y, int height, bool smooth) {
    if (gl_rth_recording()) {
        if (!s_ctx || !s_raster_ok || !gl_rth_mirror_has_wide(fb_x)) return 0;
        const int32_t a[4] = {fb_x, y, height, smooth ? 1 : 0};
        if (rth_record_present(RTK_PRESENT_WIDE, 4, a)) return 1;
        gl_rth_take_back("present_oversize");
    }
    gl_rth_take_back("present_wide_fbo");
    const int shown = present_wide_fbo_impl(fb_x, y, height, smooth ? 1 : 0);
    dyn_after_present();
    return shown;
}

void gl_renderer_present(const uint32_t* pixels, int w, int h, bool use_filter, bool force_4_3, int visible_w) {
    gl_rth_take_back("present");
    if (!s_ctx || !s_present_prog) return;
    interp_reset();  // not a VRAM frame
    int W, H;
    window_size(&W, &H);
    present_begin_state();
    clear_window(W, H);
    int vx, top, vw, vh;
    gl_present_fit(W, H, force_4_3 ? 1 : 0, s_aspect_num, s_aspect_den, &vx, &top, &vw, &vh);
    if (h >= 1 && h <= 191) {
        const int nh = std::max(1, h * vh / 240);
        top += (vh - nh) / 2;
        vh = nh;
    }
    float right = 1.0f;
    if (w > 0 && visible_w >= 1 && visible_w < w) {
        vw = std::max(1, (int)((int64_t)visible_w * vw / w));
        right = (float)visible_w / (float)w;
    }
    const int vy = H - top - vh;
    const int sharp = use_filter ? s_fmv_filter_cfg - 1 : -1;
    const int linear = use_filter && s_fmv_filter_cfg != 0;
    if (pixels && w > 0 && h > 0) {
        glBindTexture(GL_TEXTURE_2D, s_present_tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        if (w != s_present_w || h != s_present_h) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
            s_present_w = w;
            s_present_h = h;
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(vx, vy, vw, vh);
        glUseProgram(s_present_prog);
        uni1i(s_present_uTex, 0);
        uni1f(s_present_uGamma, s_present_gamma);
        if (sharp >= 1) {
            uni1i(s_present_uSharp, sharp);
            uni2f(s_present_uTexSize, (float)w, (float)h);
            uni2f(s_present_uSharpScale, (float)vw / (float)w, (float)vh / (float)h);
        } else {
            uni1i(s_present_uSharp, 0);
        }
        present_set_scanline(s_present_uScanline, s_present_uScanStrength, s_present_uScanLines, s_present_uScanScale,
                             (float)h, (float)h, (float)vh);
        uni4f(s_present_uUvRect, 0.5f / (float)w, 0.5f / (float)h, right - 0.5f / (float)w, 1.0f - 0.5f / (float)h);
        const bool chroma = s_fmv_chroma && s_present_d24;
        if (chroma) {
            uni1i(s_present_uChroma, 1);
            uni2f(s_present_uTexSize, (float)w, (float)h);
            ++s_fmv_chroma_frames;
        } else {
            uni1i(s_present_uChroma, 0);
        }
        glBindVertexArray(s_present_vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        if (chroma) uni1i(s_present_uChroma, 0);
        glUseProgram(0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    pres_record(2, 0, 0, w, h, vx, vy, vw, vh);
    hold_capture_drawable();
    present_swap_marked();
    count_down_forced();
    s_last_present_path = 2;
}

void gl_renderer_present_blank() {
    gl_rth_take_back("present_blank");
    if (!s_ctx) return;
    interp_reset();
    int W, H;
    window_size(&W, &H);
    present_begin_state();
    clear_window(W, H);
    pres_record(3, 0, 0, 0, 0, 0, 0, W, H);
    hold_capture_drawable();
    present_swap_marked();
    count_down_forced();
    s_last_present_path = 3;
}

int gl_renderer_present_hold_last() {
    gl_rth_take_back("present_hold_last");
    if (!s_ctx || !s_window || !s_hold_kind || !s_hold_tex || !s_present_prog) return 0;
    int W, H;
    window_size(&W, &H);
    if (W <= 0 || H <= 0) return 0;
    present_begin_state();
    clear_window(W, H);
    const int tw = s_hold_tw, th = s_hold_th;
    if (s_hold_kind == 1) {
        int vx = 0, vy = 0, vw = W, vh = H;
        const int64_t a = (int64_t)tw * H, b = (int64_t)th * W;
        if (a < b) {
            vw = std::max(1, (int)((int64_t)tw * H / th));
            vx = (W - vw) / 2;
        } else if (a > b) {
            vh = std::max(1, (int)((int64_t)th * W / tw));
            vy = (H - vh) / 2;
        }
        present_target_quad(s_hold_tex, (float)tw, (float)th, 0.0f, 0.0f, (float)tw, (float)th, 0, vx, vy, vw, vh, 0,
                            0, 1);
    } else {
        int vx, vy, vw, vh;
        present_viewport(W, H, s_hold_force_4_3, &vx, &vy, &vw, &vh);
        present_target_quad(s_hold_tex, (float)tw, (float)th, 0.0f, 0.0f, (float)tw, (float)th, s_hold_linear, vx, vy,
                            vw, vh, 1, 1, 1);
        hold_capture_drawable();
    }
    gl_rth_timeline_note(6, 4, 0);
    present_swap_marked();
    return 1;
}

// ---------------------------------------------------------------- present: settings

void gl_renderer_set_display_aspect(int num, int den) {
    gl_rth_take_back("set_display_aspect");
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    s_aspect_num = num;
    s_aspect_den = den;
}

int gl_renderer_set_scanlines(int on, float strength) {
    gl_rth_take_back("set_scanlines");
    s_scanline_on = on ? 1 : 0;
    s_scanline_strength = std::isfinite(strength) ? std::clamp(strength, 0.0f, 1.0f) : 0.0f;
    return s_scanline_on;
}

int gl_renderer_get_scanlines(float* strength) {
    if (strength) *strength = s_scanline_strength;
    return s_scanline_on;
}

void gl_renderer_set_post_gamma(float g) {
    gl_rth_take_back("set_post_gamma");
    if (!std::isfinite(g)) g = 1.0f;
    g = std::clamp(g, 0.5f, 3.0f);
    if (std::fabs(g - 1.0f) <= 0.005f) g = 1.0f;
    if (g == s_present_gamma) return;
    s_last_present_path = -1;
    s_force_present_remaining = 2;
    s_hold_kind = 0;
    s_present_gamma = g;
    for (uint64_t& w : s_present_dirty) w = ~0ull;
}

float gl_renderer_get_post_gamma() {
    return s_present_gamma;
}

int gl_renderer_set_fmv_chroma_smoothing(int on) {
    gl_rth_take_back("set_fmv_chroma_smoothing");
    s_fmv_chroma = on ? 1 : 0;
    return s_fmv_chroma;
}

int gl_renderer_fmv_chroma_smoothing() {
    return s_fmv_chroma;
}
uint64_t gl_renderer_fmv_chroma_frames() {
    gl_rth_take_back("fmv_chroma_frames");
    return s_fmv_chroma_frames;
}

void gl_renderer_set_fmv_filter(int filter) {
    gl_rth_take_back("set_fmv_filter");
    if (filter >= 0 && filter <= 3) s_fmv_filter_cfg = filter;
}

bool gl_renderer_note_present_depth24(bool depth24) {
    gl_rth_take_back("note_present_depth24");
    s_present_d24 = depth24 ? 1 : 0;
    return depth24;
}

int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h) {
    gl_rth_take_back("set_bezel");
    if (s_bezel_tex && s_ctx) glDeleteTextures(1, &s_bezel_tex);
    s_bezel_tex = 0;
    if (!rgba || w <= 0 || h <= 0) return 1;
    if (!s_ctx || !s_raster_ok) return 0;
    glGenTextures(1, &s_bezel_tex);
    glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    tex_params_clamped(GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}

int gl_renderer_has_bezel() {
    return s_bezel_tex ? 1 : 0;
}

static int gcd_int(int a, int b) {
    while (b) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

int gl_renderer_fit_wide_aspect(int dw, int* num, int* den) {
    gl_rth_take_back("fit_wide_aspect");
    if (!s_raster_ok || s_gl_max_dim <= 0 || dw <= 0 || !num || !den || *num <= 0 || *den <= 0) return 0;
    return gl_wide_aspect_fit(dw, s_gl_max_dim, std::max({s_out_scale, s_alloc_scale, 1}), num, den);
}

int gl_wide_aspect_fit(int dw, int M, int S, int* num, int* den) {
    const int wmax = M < 512 * S ? 1 : M / S;
    const int64_t n3 = (int64_t)*num * 3, d4 = (int64_t)*den * 4;
    int64_t need = dw;
    if (d4 < n3) need = dw + 2 * ((d4 + (int64_t)dw * (n3 - d4)) / ((int64_t)*den * 8));
    if (wmax >= need) return 0;
    if (dw < wmax - 1) {
        const int a = (wmax - 1) * 4, b = dw * 3, g = gcd_int(a, b);
        *num = a / g;
        *den = b / g;
    } else {
        *num = 4;
        *den = 3;
    }
    return 1;
}

void gl_renderer_set_ws_ablate(int mode) {
    gl_rth_take_back("set_ws_ablate");
    s_ws_ablate = (mode >= 0 && mode <= 3) ? mode : 0;
}
int gl_renderer_get_ws_ablate() {
    return s_ws_ablate;
}

uint64_t gl_renderer_perf_ticks() {
    gl_rth_take_back("perf_ticks");
    return SDL_GetPerformanceCounter();
}
uint64_t gl_renderer_perf_frequency() {
    return SDL_GetPerformanceFrequency();
}

uint64_t gl_renderer_pres_total() {
    gl_rth_take_back("pres_total");
    return s_pres_seq;
}

int gl_renderer_pres_get(uint64_t index, GlPresentRecord* out) {
    gl_rth_take_back("pres_get");
    if (!out || index >= s_pres_seq || s_pres_seq - index > 4096 || !s_pres_ring) return 0;
    *out = s_pres_ring[index & 4095];
    return 1;
}
