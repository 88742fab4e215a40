// OpenGL renderer: the generation surfaces that stand in for the real ones
// while a generated frame is drawn.
#include "gpu/gl/gl_state.h"

// ---------------------------------------------------------------- frame generation
// A generated frame is drawn by the ordinary drawing functions into a
// surface of the full-VRAM layout standing in for the real one; the real
// surface, the present-dirty bits and the CPU-side bookkeeping come back
// unchanged afterwards.

// Batches and the window draw queue drawn, before a surface is read,
// copied or swapped.
static void settle_surfaces() {
    // Callers settle before they exchange surface names or blit, since pending work belongs to the
    // surface in place when it was queued.
    flush_both_batches();
    hiw_flush_queue();
}

// A w x h colour surface with depth and stencil, cleared (colour 0,
// stencil 0, depth 1); 0 with nothing kept when it cannot be made.
static int fg_surface_make(int w, int h, GLuint* tex, GLuint* rb, GLuint* fbo) {
    if (!surface_make(w, h, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, tex, rb, fbo))
        return 0;
    // Reported only after a successful creation, so a failed attempt does not touch the cost
    // model.
    fg_cost_cold(gl_frame_gen_cost(), 2);
    return 1;
}

int gl_fg_surfaces(int wide) {
    if (!s_ctx || !s_raster_ok || s_hiw) return 0;
    GlFrameGenState& f = *gl_frame_gen_state();
    // The surface follows the allocated scale when that is larger than the drawn one. With
    // s_hr_alloc 4 and s_hr_scale 2 it is 4096 x 2048, and drawing fills the 2048 x 1024 corner.
    const int A = std::max(s_hr_alloc, s_hr_scale);
    if (!f.hr_fbo || f.hr_scale != A) {
        surface_drop(&f.hr_tex, &f.hr_rb, &f.hr_fbo);
        // Stays 0 if the creation below fails, so gl_fg_target_begin refuses and the next call
        // tries again.
        f.hr_scale = 0;
        if (!fg_surface_make(1024 * A, 512 * A, &f.hr_tex, &f.hr_rb, &f.hr_fbo)) return 0;
        f.hr_scale = A;
    }
    if (!wide) return 1;
    // The native-wide generation surface, laid out as the real ones.
    const int O = s_out_scale;
    if (g_wide_w <= 0) return 0;
    if (f.w_fbo && f.w_scale == O && f.w_width == g_wide_w) return 1;
    surface_drop(&f.w_tex, &f.w_rb, &f.w_fbo);
    f.w_scale = f.w_width = 0;
    // Either side over the limit refuses the wide surface, while the scaled one made above is
    // kept. With a limit of 4096 and O = 8, the height 4096 still fits, but a width of 640 would
    // need 5120. The width product is taken in 64 bits so that it cannot wrap.
    if (s_gl_max_dim > 0 && ((int64_t)s_gl_max_dim < (int64_t)g_wide_w * O || s_gl_max_dim < 512 * O)) return 0;
    if (!fg_surface_make(O * g_wide_w, 512 * O, &f.w_tex, &f.w_rb, &f.w_fbo)) return 0;
    f.w_scale = O;
    f.w_width = g_wide_w;
    return 1;
}

int gl_fg_target_begin(int x, int y, int w, int h, int wide_w) {
    GlFrameGenState& f = *gl_frame_gen_state();
    if (s_fgt.active || !s_ctx || !s_raster_ok || s_hiw || !f.hr_fbo ||
        f.hr_scale != std::max(s_hr_alloc, s_hr_scale))
        return 0;
    // A native-wide list needs the wide width it was recorded at and the
    // real wide surface of its buffer.
    const int slot = wide_w > 0 ? wide_slot_for_base(x) : -1;
    if (wide_w > 0 && (wide_w != g_wide_w || slot < 0 || !f.w_fbo || f.w_scale != s_out_scale ||
                       f.w_width != g_wide_w))
        return 0;
    // Earlier drawing has to reach the real surface while s_hr_fbo still names it; the copy below
    // then includes it.
    settle_surfaces();
    flush_cpu_upload();
    const int S = s_hr_scale;
    // A blit is clipped by the scissor test, so a leftover rectangle would cut the copy.
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, f.hr_fbo);
    // Only colour is copied, at the same place in both surfaces. The stencil stays behind, hence
    // s_stencil_valid = 0 below.
    glBlitFramebuffer(x * S, y * S, (x + w) * S, (y + h) * S, x * S, y * S, (x + w) * S, (y + h) * S,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    s_fgt.wslot = slot;
    s_fgt.wide_cur = g_wide_cur;
    s_fgt.wide_cur_base = g_wide_cur_base;
    s_fgt.view[0] = view_enabled, s_fgt.view[1] = view_shift, s_fgt.view[2] = view_pad_left,
    s_fgt.view[3] = view_pad_right;
    // Besides being restored at the end, this is the value gl_fg_target_objects_only(0) goes back
    // to.
    s_fgt.wide_fast = s_wide_fast;
    if (slot >= 0) {
        // The real wide surface's rows are the wide background.
        const int O = s_out_scale;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, f.w_fbo);
        glBlitFramebuffer(0, y * O, g_wide_w * O, (y + h) * O, 0, y * O, g_wide_w * O, (y + h) * O,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
        s_fgt.wfbo = s_wide_fbo[slot];
        s_fgt.wtex = s_wide_tex[slot];
        s_fgt.wrb = s_wide_rb[slot];
        s_fgt.was = s_wide_as[slot];
        // Saved before wst_add widens the slot's rectangle for the generation surface.
        s_fgt.wst[0] = s_wst_x0[slot], s_fgt.wst[1] = s_wst_y0[slot], s_fgt.wst[2] = s_wst_x1[slot],
        s_fgt.wst[3] = s_wst_y1[slot];
        // The slot itself now names the generation surface, so code that looks a wide surface up
        // by slot draws there without knowing of the exchange.
        s_wide_fbo[slot] = f.w_fbo;
        s_wide_tex[slot] = f.w_tex;
        s_wide_rb[slot] = f.w_rb;
        s_wide_as[slot] = O;
        // g_wide_cur holds a framebuffer name, not a slot. If it names this slot's real surface it
        // must move too, or wide drawing would still go to the real one.
        if (g_wide_cur == s_fgt.wfbo) g_wide_cur = f.w_fbo;
        // Its stencil was not copied.
        wst_add(slot, 0, y, g_wide_w, y + h);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The state saved here is put back by gl_fg_target_end, which drops whatever the generated
    // frame marks in the meantime.
    std::memcpy(s_fgt.dirty, s_present_dirty, sizeof s_fgt.dirty);
    s_fgt.gpu_dirty = s_gpu_dirty;
    s_fgt.stencil_valid = s_stencil_valid;
    s_fgt.fbo = s_hr_fbo;
    s_fgt.tex = s_hr_tex;
    s_fgt.rb = s_hr_rb;
    s_hr_fbo = f.hr_fbo;
    s_hr_tex = f.hr_tex;
    s_hr_rb = f.hr_rb;
    s_stencil_valid = 0;
    s_fg_drawing = 1;
    s_fgt.active = 1;
    return 1;
}

int gl_fg_target_wide(GlFgWideTarget* out) {
    if (!s_fgt.active || s_fgt.wslot < 0) return 0;
    if (out) {
        out->fbo = s_wide_fbo[s_fgt.wslot];
        out->width = g_wide_w;
        out->margin = g_wide_off;
        out->scale = s_out_scale;
    }
    return 1;
}

void gl_fg_target_objects_only(int on) {
    if (!s_fgt.active) return;
    // Primitives queued under the old setting are drawn before it changes.
    settle_surfaces();
    // Objects inside the 4:3 centre must reach the wide surface too: its
    // centre is not taken from the scaled surface afterwards.
    s_wide_fast = on ? 0 : s_fgt.wide_fast;
}

void gl_fg_target_copy_real(int x, int y, int w, int h) {
    if (!s_fgt.active || w <= 0 || h <= 0) return;
    settle_surfaces();
    glDisable(GL_SCISSOR_TEST);
    const int S = s_hr_scale;
    // Columns outside VRAM are cut off: x = -8 with w = 40 copies columns 0 to 32.
    const int x0 = std::max(x, 0), x1 = std::min(x + w, 1024);
    if (x1 > x0) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s_fgt.fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hr_fbo);
        glBlitFramebuffer(x0 * S, y * S, x1 * S, (y + h) * S, x0 * S, y * S, x1 * S, (y + h) * S, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
    }
    if (s_fgt.wslot >= 0) {
        // The same columns of the wide surface (VRAM x lands at x + M).
        const int O = s_out_scale, M = g_wide_off + view_shift - s_wide_base[s_fgt.wslot];
        // Starts from the unclamped x, so columns left of VRAM can still fill the wide margin.
        // With g_wide_off 54, view_shift 0 and a base of 0, M is 54 and x = -54 lands in column 0.
        const int c0 = std::max(x + M, 0), c1 = std::min(x + w + M, g_wide_w);
        if (c1 > c0) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, s_fgt.wfbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_wide_fbo[s_fgt.wslot]);
            glBlitFramebuffer(c0 * O, y * O, c1 * O, (y + h) * O, c0 * O, y * O, c1 * O, (y + h) * O,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void gl_fg_target_flush() {
    if (s_fgt.active) settle_surfaces();
}

int gl_fg_target_read(int x, int y, int w, int h, uint32_t* out) {
    if (!s_ctx || w <= 0 || h <= 0) return 0;
    settle_surfaces();
    const int S = s_hr_scale;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x * S, y * S, w * S, h * S, GL_RGBA, GL_UNSIGNED_BYTE, out);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return S;
}

// Reads whole rows of the wide surface, g_wide_w * O pixels each for h * O rows. While a target is
// active, its slot yields the generation surface.
int gl_fg_target_read_wide(int fb_x, int y, int h, uint32_t* out) {
    if (!s_ctx || h <= 0 || g_wide_w <= 0) return 0;
    const int slot = wide_slot_for_base(fb_x);
    if (slot < 0) return 0;
    settle_surfaces();
    const int O = s_out_scale;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, y * O, g_wide_w * O, h * O, GL_RGBA, GL_UNSIGNED_BYTE, out);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return O;
}

void gl_fg_target_wide_centre(int fb_x) {
    if (!s_fgt.active || s_fgt.wslot < 0) return;
    // The centre is taken from finished drawing, so pending primitives go first.
    settle_surfaces();
    wide_blit_center(s_wide_fbo[s_fgt.wslot], fb_x);
}

void gl_fg_target_present(int x, int y, int w, int h, int linear, int force_4_3) {
    if (!s_fgt.active) return;
    settle_surfaces();
    int W, H;
    window_size(&W, &H);
    const bool wide = s_fgt.wslot >= 0;
    int vx, vy, vw, vh;
    // A wide picture ignores force_4_3.
    present_viewport(W, H, wide ? 0 : force_4_3, &vx, &vy, &vw, &vh);
    present_begin_state();
    const bool covers = vx <= 0 && vy <= 0 && vw >= W && vh >= H;
    // The window is cleared, and the bezel drawn, only where the picture leaves a border.
    if (!covers) clear_window(W, H);
    if (s_bezel_tex && !covers && W > 0 && H > 0) present_bezel(W, H);
    // Rows are cut to VRAM: y = 300 with h = 240 shows 212 rows, and y = -8 shows 232 from row 0.
    const int y0 = std::max(y, 0), ch = std::min(y + h, 512) - y0;
    if (wide) {
        if (ch > 0)
            present_target_quad(s_wide_tex[s_fgt.wslot], (float)g_wide_w, 512.0f, 0.0f, (float)y0, (float)g_wide_w,
                                (float)ch, linear, vx, vy, vw, vh, 1, 1, s_out_scale);
    } else {
        const int x0 = std::max(x, 0), cw = std::min(x + w, 1024) - x0;
        if (cw > 0 && ch > 0) {
            // The texture has the allocated size but the picture fills only the part at
            // s_hr_scale, so its size in VRAM units grows by k. With 4 allocated and 2 drawn, k is
            // 2: x = 320 of 2048 units is texel 640 of 4096, which is 320 * 2.
            const float k = (float)std::max(s_hr_alloc, s_hr_scale) / (float)s_hr_scale;
            present_target_quad(s_hr_tex, 1024.0f * k, 512.0f * k, (float)x0, (float)y0, (float)cw, (float)ch, linear,
                                vx, vy, vw, vh, 1, 1, s_hr_scale);
        }
    }
    // Raised only around the swap, so the swap path can tell a generated frame from a real one.
    s_fg_presenting = 1;
    gl_swap_with_osd();
    s_fg_presenting = 0;
}

void gl_fg_target_end() {
    if (!s_fgt.active) return;
    // Must come before the names return, or leftovers of the generated frame would be drawn into
    // the real surface.
    settle_surfaces();
    s_hr_fbo = s_fgt.fbo;
    s_hr_tex = s_fgt.tex;
    s_hr_rb = s_fgt.rb;
    if (s_fgt.wslot >= 0) {
        const int i = s_fgt.wslot;
        s_wide_fbo[i] = s_fgt.wfbo;
        s_wide_tex[i] = s_fgt.wtex;
        s_wide_rb[i] = s_fgt.wrb;
        s_wide_as[i] = s_fgt.was;
        s_wst_x0[i] = s_fgt.wst[0], s_wst_y0[i] = s_fgt.wst[1], s_wst_x1[i] = s_fgt.wst[2],
        s_wst_y1[i] = s_fgt.wst[3];
        // With no slot left, the wide functions that test it refuse until the next begin.
        s_fgt.wslot = -1;
    }
    // Outside the slot test because begin saves these for narrow targets too.
    g_wide_cur = s_fgt.wide_cur;
    g_wide_cur_base = s_fgt.wide_cur_base;
    view_enabled = s_fgt.view[0], view_shift = s_fgt.view[1], view_pad_left = s_fgt.view[2],
    view_pad_right = s_fgt.view[3];
    s_wide_fast = s_fgt.wide_fast;
    // The real surface was not drawn to, so the marks made since begin say nothing about it and
    // are dropped.
    std::memcpy(s_present_dirty, s_fgt.dirty, sizeof s_fgt.dirty);
    s_gpu_dirty = s_fgt.gpu_dirty;
    s_stencil_valid = s_fgt.stencil_valid;
    s_fg_drawing = 0;
    s_fgt.active = 0;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
