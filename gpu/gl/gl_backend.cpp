// OpenGL renderer: the renderer-interface table: drawing entry points, state
// setters, VRAM transfers and display reads.
#include "gpu/gl/gl_state.h"

// Flush-site codes of this file: 800000 + the line.
#define KV_GL_SITE_BASE 800000

// Drawing state.
static int s_semi_en = 0, s_semi_mode = 0;
static int s_off_x = 0, s_off_y = 0;

// ---------------------------------------------------------------- drawing entry points

static inline int blend_arg() { return s_semi_en ? s_semi_mode : -1; }

// Whether the software rasteriser draws too; runs the 24-bit upload policy.
static inline bool dual_raster_decision(bool* gl_ok) {
    // The policy runs before s_depth24_skip_up is read below, so the decision uses the flag as the
    // policy leaves it.
    if (s_raster_ok) depth24_upload_policy();
    *gl_ok = s_raster_ok != 0;
    // Without the GL pipeline the software rasteriser is the only one left, so it has to draw.
    // Otherwise it draws along while uploads are skipped, or while one of the two authority flags
    // is set and neither a pass nor foreground drawing is active.
    if (!*gl_ok) return true;
    return s_depth24_skip_up || ((s_cpu_auth_dual || s_hd_native_authority) && !s_pass_active && !s_fg_drawing);
}

// Runs one software draw, with faithful authority forced on for its duration under
// s_hd_native_authority and the earlier value put back afterwards. The call is pasted into both
// branches but only one of them executes. The do/while shell makes it a single statement, so it
// can follow an if without braces.
#define SW_DRAW(call)                                          \
    do {                                                       \
        if (s_hd_native_authority) {                           \
            const int saved_ = sw_faithful_authority();        \
            sw_set_faithful_authority(1);                      \
            call;                                              \
            sw_set_faithful_authority(saved_);                 \
        } else {                                               \
            call;                                              \
        }                                                      \
    } while (0)

// The precise, perspective and depth values describe a single triangle. The triangle entry points
// drop them once GL has drawn, since a flag left set would apply them to the next, unrelated
// triangle.
static void clear_precision() {
    s_pc_valid = 0;
    s_pq_valid = 0;
    s_projected_uv_valid = 0;
    s_pz_valid = 0;
}

// Fills a VRAM rectangle that wraps at the edges, in the software copy when needed and then in
// both scaled surfaces. A refused write returns before either copy or the depth flags have
// changed.
static void glb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    if (s_pass_active && pass_refuse_write("fill", x, y, w, h)) return;
    if (s_depth_used) {
        // The depth clear is only requested here, not carried out. Reason 2 stands for a fill,
        // reason 1 for a changed drawing area (glb_set_draw_area).
        s_depth_need_clear = 1;
        s_depth_need_reason = 2;
    }
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    if (sw) SW_DRAW(sw_fill_rect(x, y, w, h, colour));
    if (!gl_ok || w < 1 || h < 1) return;
    // Draws and uploads issued before the fill have to land first; left queued, they would later
    // cover the filled area.
    flush_both_batches();
    flush_cpu_upload();
    // Accurate blending keeps 5-bit colours in 8-bit steps, so 31 becomes 248 / 255, about 0.973;
    // otherwise 31 maps to exactly 1.0.
    const float div = s_accurate_blend ? 255.0f : 31.0f, mul = s_accurate_blend ? 8.0f : 1.0f;
    const float r = (float)(colour & 31) * mul / div, g = (float)((colour >> 5) & 31) * mul / div,
                b = (float)((colour >> 10) & 31) * mul / div;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    // w1 and h1 are the parts before the right and bottom edges; what is left over restarts at 0.
    // With x = 1000 and w = 100, w1 is 24 and the other 76 columns begin at x = 0. A fill across
    // both edges takes four pieces, and the hiw surface gets the same four below.
    const int w1 = std::min(w, 1024 - x), h1 = std::min(h, 512 - y);
    bind_hr_target();
    fill_segment(x, y, w1, h1, r, g, b);
    if (w > w1) fill_segment(0, y, w - w1, h1, r, g, b);
    if (h > h1) fill_segment(x, 0, w1, h - h1, r, g, b);
    if (w > w1 && h > h1) fill_segment(0, 0, w - w1, h - h1, r, g, b);
    hiw_clear_rect(x, y, w1, h1, r, g, b);
    if (w > w1) hiw_clear_rect(0, y, w - w1, h1, r, g, b);
    if (h > h1) hiw_clear_rect(x, 0, w1, h - h1, r, g, b);
    if (w > w1 && h > h1) hiw_clear_rect(0, 0, w - w1, h - h1, r, g, b);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The GPU copy counts as newer than CPU memory only while the CPU side is not authoritative;
    // ensure_cpu() is what the read paths call before they use CPU memory.
    if (!cpu_authoritative()) s_gpu_dirty = 1;
    coh_record(2, x, y, x + w - 1, y + h - 1);
}

// CPU VRAM takes the copy itself while it is authoritative (or without a
// GPU pipeline); the scaled surface always does.
static void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (s_pass_active && pass_refuse_write("copy", dx, dy, w, h)) return;
    if (s_raster_ok) depth24_upload_policy();
    // The same condition as in dual_raster_decision, written out because the scaled surface is
    // copied here whether or not the software copy runs.
    const bool sw = !s_raster_ok || s_depth24_skip_up ||
                    ((s_cpu_auth_dual || s_hd_native_authority) && !s_pass_active && !s_fg_drawing);
    if (sw) SW_DRAW(sw_copy_rect(sx, sy, dx, dy, w, h));
    if (s_raster_ok) gpu_copy_rect(sx, sy, dx, dy, w, h);
}

// Colours 24-bit; a flat 15-bit colour goes in through gr_colour24.
static void geometry3(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2,
                      bool dither = false) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint32_t cs[3] = {c0, c1, c2};
    // blend_arg() passes -1 for opaque drawing and the blend mode 0 to 3 otherwise, so the mode
    // travels with each call instead of being looked up later.
    gpu_geometry(xs, ys, cs, 3, blend_arg(), dither);
}

// The textured triangle's colour mode: raw, or modulated and dithered when
// the drawing mode asks.
static int tex_mode(int raw) { return raw ? kTexRaw : (s_dither ? kTexDithered : kTexModulated); }

// The 15-bit colour is widened once and given to all three corners. The triangle goes in
// undithered, unlike the gouraud one, which follows s_dither.
static void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    if (sw) SW_DRAW(sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour));
    if (!gl_ok) return;
    const uint32_t c = gr_colour24(colour);
    geometry3(x0, y0, c, x1, y1, c, x2, y2, c);
    clear_precision();
}

static void glb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                                      uint32_t c2) {
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    if (sw) SW_DRAW(sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2));
    if (!gl_ok) return;
    geometry3(x0, y0, c0, x1, y1, c1, x2, y2, c2, s_dither != 0);
    clear_precision();
}

static void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                                       int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                                       uint16_t tpage) {
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    // The software draw normally comes first, but under s_hd_native_authority it follows the GL
    // draw. Without GL it has to be first in any case, because the later call sits inside the
    // gl_ok block.
    const bool sw_first = sw && (!gl_ok || !s_hd_native_authority);
    if (sw_first) SW_DRAW(sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, tpage));
    if (gl_ok) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        // One modulation colour serves all three corners. The reset value 128 becomes 128 / 255,
        // about 0.502.
        const float r = (float)s_mod_r / 255.0f, g = (float)s_mod_g / 255.0f, b = (float)s_mod_b / 255.0f;
        const float col[9] = {r, g, b, r, g, b, r, g, b};
        gpu_textured_triangle(xs, ys, us, vs, col, tpage, clut_x, clut_y, tex_mode(s_mod_raw), blend_arg(), nullptr);
        if (sw && !sw_first)
            SW_DRAW(sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, tpage));
    }
    clear_precision();
}

static void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                              int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                              uint16_t clut_x, uint16_t clut_y, uint16_t tpage, int raw) {
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    const bool sw_first = sw && (!gl_ok || !s_hd_native_authority);
    if (sw_first)
        SW_DRAW(sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                                 clut_y, tpage, raw));
    if (gl_ok) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const uint32_t cs[3] = {c0, c1, c2};
        float col[9];
        // Red is in the low byte, then green, then blue: 0x0080FF gives 1.0, 0.502 and 0.
        for (int i = 0; i < 3; ++i) {
            col[i * 3 + 0] = (float)(cs[i] & 0xFF) / 255.0f;
            col[i * 3 + 1] = (float)((cs[i] >> 8) & 0xFF) / 255.0f;
            col[i * 3 + 2] = (float)((cs[i] >> 16) & 0xFF) / 255.0f;
        }
        // The raw flag is this call's own argument; s_mod_raw and the modulation colour play no
        // part in a shaded triangle.
        gpu_textured_triangle(xs, ys, us, vs, col, tpage, clut_x, clut_y, tex_mode(raw), blend_arg(), nullptr);
        if (sw && !sw_first)
            SW_DRAW(sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                                     clut_x, clut_y, tpage, raw));
    }
    clear_precision();
}

static void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    if (sw) SW_DRAW(sw_draw_flat_rect(x, y, w, h, colour));
    if (!gl_ok || w < 1 || h < 1) return;
    // The width of the wide surface without its two margins. With g_wide_w = 428 and g_wide_off =
    // 54 it is 320, so a rectangle from g_wide_cur_base that is 320 wide counts as a backdrop,
    // while one 319 wide is drawn as two ordinary triangles. With no wide target, or no positive
    // span, the ordinary way is taken too.
    const int span = g_wide_w - 2 * g_wide_off;
    if (!g_wide_cur || span <= 0 || !(x <= g_wide_cur_base && x + w - g_wide_cur_base >= span)) {
        const uint32_t c = gr_colour24(colour);
        geometry3(x, y, c, x + w, y, c, x, y + h, c);
        geometry3(x + w, y, c, x, y + h, c, x + w, y + h, c);
        return;
    }
    // A backdrop across the whole display: drawn as usual into VRAM and
    // across the whole width of the wide surface.
    flush_both_batches();
    // Keeps the VRAM copy of the backdrop out of the wide surface, which gets its own full-width
    // quad below. Earlier primitives were flushed just before, so the flag does not affect them.
    s_wide_suppress = 1;
    const uint32_t c = gr_colour24(colour);
    geometry3(x, y, c, x + w, y, c, x, y + h, c);
    geometry3(x + w, y, c, x, y + h, c, x + w, y + h, c);
    // The two triangles may still be waiting in the flat batch. They have to be flushed while
    // s_wide_suppress is set, or they would be drawn later without it.
    if (s_fb_n) {
        NOTE_FLAT();
        flush_flat_batch_impl();
    }
    s_wide_suppress = 0;
    // Value 1 stops before the wide quad, 2 does all the setup but skips the draw call, and 3
    // leaves the framebuffer binding as it was.
    if (s_ws_ablate == 1) return;
    wide_stencil_ready();
    hiw_flush_queue();
    if (!s_mask_check) wst_add(wide_slot_of(g_wide_cur), 0, y, g_wide_w, y + h);
    const float mask = s_mask_set ? 1.0f : 0.0f;
    float v[6 * kFlatFloats];
    // Only the rows come from the rectangle; the columns always run from 0 to g_wide_w, so the
    // margins are covered as well.
    const float X0 = 0.0f, X1 = (float)g_wide_w, Y0 = (float)y, Y1 = (float)(y + h);
    const float pos[6][2] = {{X0, Y0}, {X1, Y0}, {X0, Y1}, {X1, Y0}, {X0, Y1}, {X1, Y1}};
    for (int i = 0; i < 6; ++i) {
        put_flat_vertex(v + i * kFlatFloats, pos[i][0], pos[i][1], colour, mask);
        if (blend_arg() == 3) v[i * kFlatFloats + 3] += 2.0f;  // B + F / 4 (see gpu_geometry)
    }
    const int O = s_out_scale;
    if (s_ws_ablate != 3) glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    glViewport(0, 0, O * g_wide_w, 512 * O);
    glEnable(GL_SCISSOR_TEST);
    // The drawing area still limits the rows, but not the columns. s_area_y2 is inclusive, hence
    // the + 1: 239 gives an end of 240. An inverted area becomes height 0, since GL rejects a
    // negative scissor size.
    const int r0 = std::clamp(s_area_y1, 0, 512), r1 = std::clamp(s_area_y2 + 1, 0, 512);
    glScissor(0, r0 * O, O * g_wide_w, std::max(0, r1 - r0) * O);
    blend_for(blend_arg());
    stencil_for(s_mask_set, s_mask_check);
    glUseProgram(s_geo_prog);
    if (s_hiw && s_geo_uShift >= 0) glUniform1f(s_geo_uShift, s_shift_hi);
    if (s_geo_uXoff >= 0) glUniform1f(s_geo_uXoff, 0.0f);
    // Half the width of the target, here the wide surface instead of the 1024-pixel VRAM.
    if (s_geo_uXhalf >= 0) glUniform1f(s_geo_uXhalf, (float)g_wide_w * 0.5f);
    glBindVertexArray(s_geo_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    // GL copies the vertices during this call, so the local array may go out of scope afterwards.
    glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    if (s_ws_ablate != 2) glDrawArrays(GL_TRIANGLES, 0, 6);
    // Uniforms stay with the program after the draw, so the shift and the half width of 512 are
    // put back for later draws into the VRAM surface, which is bound again below.
    if (s_hiw && s_geo_uShift >= 0) glUniform1f(s_geo_uShift, s_shift_hr);
    if (s_geo_uXhalf >= 0) glUniform1f(s_geo_uXhalf, 512.0f);
    glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    clean_state();
}

static void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                                   uint16_t tpage) {
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    const bool sw_first = sw && (!gl_ok || !s_hd_native_authority);
    if (sw_first) SW_DRAW(sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, tpage));
    if (gl_ok) {
        // The texture end is start plus size, one texel for each pixel. An empty rectangle is left
        // out on the GL side only; the software call is made regardless.
        if (w > 0 && h > 0) gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, tpage, blend_arg());
        if (sw && !sw_first) SW_DRAW(sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, tpage));
    }
}

// Works like the unscaled rectangle, except that the caller gives the end texels, so the texture
// may be stretched or shrunk to w x h.
static void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                          uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    const bool sw_first = sw && (!gl_ok || !s_hd_native_authority);
    if (sw_first) SW_DRAW(sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage));
    if (gl_ok) {
        if (w > 0 && h > 0) gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage, blend_arg());
        if (sw && !sw_first) SW_DRAW(sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage));
    }
}

static void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    if (sw) SW_DRAW(sw_draw_line(x0, y0, x1, y1, colour));
    if (!gl_ok) return;
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const uint32_t cs[2] = {gr_colour24(colour), gr_colour24(colour)};
    // A line goes through the same geometry call as triangles, with two vertices instead of three
    // and without dithering.
    gpu_geometry(xs, ys, cs, 2, blend_arg());
}

static void glb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    if (sw) SW_DRAW(sw_draw_shaded_line(x0, y0, c0, x1, y1, c1));
    if (!gl_ok) return;
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const uint32_t cs[2] = {c0, c1};
    gpu_geometry(xs, ys, cs, 2, blend_arg());
}

// ---------------------------------------------------------------- state setters

static void reset_draw_state() {
    s_semi_en = s_semi_mode = 0;
    s_mask_set = s_mask_check = 0;
    s_tw_mask_x = s_tw_mask_y = s_tw_off_x = s_tw_off_y = 0;
    s_mod_r = s_mod_g = s_mod_b = 128;
    s_mod_raw = 0;
    s_dither = 0;
    s_area_x1 = s_area_y1 = 0;
    // The bounds are inclusive, so 1023 and 511 cover the whole 1024 x 512 VRAM.
    s_area_x2 = 1023;
    s_area_y2 = 511;
    s_off_x = s_off_y = 0;
    clear_precision();
}

static void glb_init(uint16_t* vram) {
    // A reset while the pipeline runs: the CPU copy takes what the GPU drew,
    // then both GPU copies start again from it.
    if (s_raster_ok) {
        // This has to happen before s_vram and the drawing state are replaced, because the pending
        // work belongs to the old ones.
        ensure_cpu();
        flush_both_batches();
    }
    s_vram = vram;
    sw_renderer_init(vram);
    reset_draw_state();
    if (s_raster_ok) {
        // Earlier upload rectangles can be dropped, since the single one added next covers all of
        // VRAM.
        s_up_nrects = 0;
        up_add(0, 0, 1023, 511);
        s_pack_dirty.active = 0;
    }
}

// Only the request is stored, limited to 1 to 32, so 64 becomes 32. glb_scale reports s_out_scale,
// which this call does not change. The software renderer stays at scale 1.
static void glb_set_scale(int scale) {
    s_req_scale = std::clamp(scale, 1, 32);
    sw_renderer_set_scale(1);
}

static int glb_scale() { return s_out_scale; }

static void glb_set_texture_filter(int mode) {
    s_tex_filter = (mode >= 0 && mode <= 3) ? mode : 0;
    sw_set_texture_filter(mode != 0);
}

static int glb_texture_filter() { return s_tex_filter; }

// Needs no flush, because every draw hands over its own blend argument. Just the low two bits of
// the mode are kept, so 7 becomes 3.
static void glb_set_semi_transparency(int on, int mode) {
    s_semi_en = on;
    s_semi_mode = mode & 3;
    sw_set_semi_transparency(on, mode);
}

// Carried by each vertex of the draws it applies to, so the batches need
// no flush when it changes.
static void glb_set_dither(int on) {
    s_dither = on ? 1 : 0;
    sw_set_dither(on);
}

static void glb_set_mask_bits(int set, int check) {
    const int nc = check ? 1 : 0;
    if (nc != s_mask_check) {
        // Queued primitives were issued under the old mask test, so they are drawn before
        // s_mask_check changes. Setting the same value again costs no flush.
        FLUSH_BOTH_HERE();
        if (nc && s_raster_ok) {
            // The stencil is rebuilt only when it is stale, and pending uploads go in first so
            // that it reflects the mask bits they bring.
            flush_cpu_upload();
            if (!s_stencil_valid) rebuild_mask_stencils();
        }
    }
    s_mask_check = nc;
    s_mask_set = set ? 1 : 0;
    sw_set_mask_bits(set, check);
}

// Unpacks four 5-bit fields from the lowest bit up: mask x, mask y, offset x, offset y. For 0x823
// they are 3, 1, 2 and 0.
static void glb_set_texture_window(uint32_t bits) {
    s_tw_mask_x = (int)(bits & 31);
    s_tw_mask_y = (int)((bits >> 5) & 31);
    s_tw_off_x = (int)((bits >> 10) & 31);
    s_tw_off_y = (int)((bits >> 15) & 31);
    sw_set_texture_window(bits);
}

static void glb_set_color_modulation(int r, int g, int b, int raw) {
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw;
    sw_set_color_modulation(r, g, b, raw);
}

// The coordinates are 16.16 fixed point: 98304 / 65536 is 1.5. They serve the next triangle only,
// so the call has to come right before it. With valid at 0 the old numbers stay in place but are
// marked unusable.
static void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                     int32_t y2) {
    s_pc_valid = valid != 0;
    if (s_pc_valid) {
        s_pc_x[0] = (float)x0 / 65536.0f;
        s_pc_x[1] = (float)x1 / 65536.0f;
        s_pc_x[2] = (float)x2 / 65536.0f;
        s_pc_y[0] = (float)y0 / 65536.0f;
        s_pc_y[1] = (float)y1 / 65536.0f;
        s_pc_y[2] = (float)y2 / 65536.0f;
    }
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

static void glb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    // One value that is zero or negative disables the set for the whole triangle, as q is only
    // usable when positive at all three corners.
    s_pq_valid = valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    s_pq[0] = q0;
    s_pq[1] = q1;
    s_pq[2] = q2;
    sw_set_perspective_triangle(valid, q0, q1, q2);
}

// Follows the same rule as the perspective values, but has no software call: depth is given to the
// GL side alone.
static void glb_set_depth_triangle(int valid, float z0, float z1, float z2) {
    s_pz_valid = valid && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f;
    s_pz[0] = z0;
    s_pz[1] = z1;
    s_pz[2] = z2;
}

static void glb_set_draw_area(int x1, int y1, int x2, int y2) {
    // Depth is tied to the drawing area, so a real change of bounds requests a clear; setting the
    // same area again does not.
    if (s_depth_used && (x1 != s_area_x1 || y1 != s_area_y1 || x2 != s_area_x2 || y2 != s_area_y2)) {
        s_depth_need_clear = 1;
        s_depth_need_reason = 1;
    }
    // Batched primitives belong to the old area and have to be drawn before the bounds change.
    flush_both_batches();
    s_area_x1 = x1;
    s_area_y1 = y1;
    s_area_x2 = x2;
    s_area_y2 = y2;
    sw_set_draw_area(x1, y1, x2, y2);
}

// Reads the software renderer's copy, which glb_set_draw_area updates together with the GL one.
static void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }

static void glb_set_draw_offset(int x, int y) {
    flush_both_batches();
    s_off_x = x;
    s_off_y = y;
}

// ---------------------------------------------------------------- VRAM transfers and display

static void glb_vram_write(int x, int y, uint16_t pixel) {
    if (s_pass_active && pass_refuse_write("poke", x, y, 1, 1)) return;
    if (s_raster_ok) depth24_upload_policy();
    // The pixel goes into CPU memory, and a one-pixel rectangle is queued to carry it to the GPU.
    // Both corners are inclusive and wrapped, so x = 1024 queues column 0.
    sw_vram_write(x, y, pixel);
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

static uint16_t glb_vram_read(int x, int y) {
    if (s_raster_ok) depth24_upload_policy();
    // Pixels the GPU has drawn must be in CPU memory before it is read, or the caller would get
    // old contents. The outgoing transfer and both display reads do the same.
    ensure_cpu();
    return sw_vram_read(x, y);
}

static void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* words) {
    if (s_pass_active && pass_refuse_write("upload", x, y, w, h)) return;
    if (s_raster_ok) depth24_upload_policy();
    sw_vram_transfer_in(x, y, w, h, words);
    if (depth24_is_video_frame(x, y, w, h)) {
        // A frame of the video being shown: the scanned-out band never
        // reaches the GPU copies (it is blanked there when the video ends);
        // whatever of the block lies outside the band is uploaded as usual,
        // so no later read-back can carry stale GPU words over it.
        if (w >= 1024 && h >= 512) {
            // A block covering all of VRAM leaves nothing outside the band, so the skip is
            // cancelled and everything is uploaded.
            s_d24_skip_fb.active = 0;
            up_add_transfer(x, y, w, h);
        } else {
            up_add_transfer_outside_band(x, y, w, h);
        }
        depth24_mark_scanout_band();
    } else {
        up_add_transfer(x, y, w, h);
    }
    coh_record(9, x, y, x + w - 1, y + h - 1);
}

static void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
    if (s_raster_ok) depth24_upload_policy();
    ensure_cpu();
    sw_vram_transfer_out(x, y, w, h, out);
}

static int glb_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    if (s_raster_ok) depth24_upload_policy();
    ensure_cpu();
    return sw_render_display(dst, pitch, x, y, w, h);
}

// The software picture at output scale into rows `pitch` bytes apart; rows
// that do not start on a pixel boundary are drawn tight, then moved
// byte-wise into place.
int glr::sw_hires_any_pitch(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    if (pitch % 4 == 0) return sw_render_display_hires(dst, pitch, x, y, w, h);
    // Rows are drawn here without padding, because a pitch that is no multiple of 4 cannot be
    // stepped in whole 32-bit pixels.
    std::vector<uint32_t> tmp((size_t)w * (size_t)h);
    const int n = sw_render_display_hires(tmp.data(), w * 4, x, y, w, h);
    if (n <= 0) return n;
    // The result is used as a pixel count: 76800 at w = 320 means 240 rows to move. Zero or
    // negative results were passed on above without touching dst.
    const int rows = n / w;
    for (int r = 0; r < rows; ++r)
        std::memcpy(reinterpret_cast<uint8_t*>(dst) + (size_t)r * (size_t)pitch, tmp.data() + (size_t)r * w,
                    (size_t)w * 4);
    return n;
}

static int glb_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    if (s_raster_ok) depth24_upload_policy();
    ensure_cpu();
    return sw_hires_any_pitch(dst, pitch, x, y, w, h);
}

// The initialisers are positional, so their order has to match the fields of gr_backend_table; a
// misplaced entry with the same signature would still compile. The two null slots are operations
// this renderer does not provide.
const gr_backend_table GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_view,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
    glb_set_depth_triangle,
    nullptr,
    nullptr,
    glb_set_dither,
};
