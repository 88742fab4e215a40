// OpenGL renderer: the untextured and textured draw batches, how primitives
// are queued into them and how they are flushed to the scaled surface.
#include "gpu/gl/gl_state.h"
#include "gpu/line_runs.h"

// Flush-site codes of this file: 300000 + the line.
#define KV_GL_SITE_BASE 300000

// Texture coordinates of the current projected triangle before they are cut to integers.
// gpu_textured_triangle takes them in place of its integer arguments while s_projected_uv_valid is
// set.
static float s_projected_u[3], s_projected_v[3];
// Counts uses of the replacement cache; the entry with the smallest stamp is the first to be
// evicted.
static uint64_t s_hd_cache_clock = 0;
// 128 MiB of pixel data. A 2048 by 2048 RGBA image takes 16 MiB, so eight of them fill the budget
// exactly.
static constexpr uint64_t kHdCacheBudget = 128ull << 20;

// The s_tb_ values below are the state the queued textured batch was opened with.
// gpu_textured_triangle compares a new triangle with them and flushes on a mismatch, and the flush
// draws with them, so they may change only while the batch is empty.
static int s_tb_filter = 0;
static DepthBox s_fb_zbox = {0, 0, 0, 0, -1}, s_tb_zbox = {0, 0, 0, 0, -1};
static int s_tb_twin[4] = {0, 0, 0, 0};
static GLuint s_tb_bank_tex = 0;
static int s_tb_bank_live_clut = 0;
static uint64_t s_bdg_prims = 0;
static uint64_t s_cw_batches = 0;
// Flush nesting depth: the time of an inner flush is already part of the outer one and must not be
// added twice.
static int s_cw_flush_depth = 0;
static double s_cw_flush_ms = 0.0;
// An opaque batch under the mask check without the mask set draws its
// texels and then marks the bit-15 ones: a triangle whose box meets the
// batch's box (x0, y0, x1, y1, inclusive) would not be held off by the
// marks of the earlier ones, so it starts a batch of its own. The second
// half of a sprite shares no pixel with the first.
static int s_tb_box[4] = {0, 0, 0, 0};
// Set by gpu_textured_rect around its second triangle, to keep it in the batch of the first.
static bool s_tb_sprite_half = false;

// ---------------------------------------------------------------- batch flushes

void glr::flush_flat_batch_impl() {
    wide_stencil_ready();
    // The count is taken and cleared before the early return, so vertices queued without a working
    // raster path are dropped and not left to pile up. The s_fb_ key stays as it was, because
    // redraw_batch reads it after the count is gone.
    const int n = s_fb_n;
    s_fb_n = 0;
    if (n <= 0 || !s_raster_ok) return;
    bind_hr_target();
    hr_begin();
    blend_for(s_fb_semi);
    stencil_for(s_fb_mask, s_mask_check);
    glUseProgram(s_geo_prog);
    glBindVertexArray(s_geo_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)n * kFlatFloats * 4, s_fb, GL_STREAM_DRAW);
    depth_apply_ex(s_fb_depth, s_geo_uZbias);
    glDrawArrays((GLenum)s_fb_mode, 0, n);
    depth_restore_ex(s_fb_depth, 0, n, s_geo_uZbias);
    batch_route(0, n, s_fb_mode, BatchTextures{0, 0, 0});
    clean_state();
}

// Textured passes: semi-transparency and mask bits for one batch.
void glr::tex_draw_passes_ex(int n, int semi, int set, int check, int note) {
    // semi is the batch class: -1 opaque, 0 to 3 a single blend mode, 4 the mixed class. The
    // shader gets 0 in place of -1.
    if (s_uSemimode >= 0) glUniform1i(s_uSemimode, std::max(semi, 0));
    // Two passes over the same vertices: the first unblended, the second (s_uSemipass 2) blending
    // the STP texels. Class 4 comes here only under the mask check, since its single pass below
    // has no stencil test against marked pixels.
    if (semi >= 0 && (check || semi != 4)) {
        glDisable(GL_BLEND);
        stencil_for(set, check);
        glUniform1i(s_uSemipass, 1);
        glDrawArrays(GL_TRIANGLES, 0, n);
        apply_psx_blend(semi);
        glEnable(GL_STENCIL_TEST);
        glStencilMask(1);
        if (check) {
            // Only unmarked pixels pass, and INVERT turns their 0 into 1. A later triangle of the
            // same draw then fails on that pixel, as it must when the texel just written there set
            // the mask bit.
            glStencilFunc(GL_EQUAL, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
        } else {
            // Without the check nothing is held off, but the STP texels still carry the mask bit,
            // so their pixels are marked 1.
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        }
        glUniform1i(s_uSemipass, 2);
        glDrawArrays(GL_TRIANGLES, 0, n);
    } else if (semi == 4) {
        glEnable(GL_BLEND);
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // Dual-source blending: the result is the first output plus the target times the second
        // output's alpha. An alpha of 0 replaces the target, 0.5 keeps half of it and 1 adds to
        // it, so each vertex can bring its own mode and one draw call serves them all. Target
        // alpha is simply overwritten.
        glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (set) {
            glEnable(GL_STENCIL_TEST);
            glStencilMask(1);
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        } else {
            glDisable(GL_STENCIL_TEST);
            // The colours were written with the stencil off, so it no longer agrees with the mask
            // bits of the surface and is marked as out of date.
            if (note) s_stencil_valid = 0;
        }
        glUniform1i(s_uSemipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, n);
    } else {
        glDisable(GL_BLEND);
        if (check) {
            // Colour and marks go in separate passes here: the stencil cannot tell an STP texel
            // from another within one draw, so the second pass repeats the triangles for the STP
            // ones alone.
            stencil_for(set, 1);
            glUniform1i(s_uSemipass, 0);
            glDrawArrays(GL_TRIANGLES, 0, n);
            // Mark the stencil under STP texels.
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glStencilFunc(GL_EQUAL, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
            glUniform1i(s_uSemipass, 2);
            glDrawArrays(GL_TRIANGLES, 0, n);
            // Colour writes come back on at once; left off, the draws that follow would change
            // nothing but the stencil.
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        } else {
            stencil_for(set, 0);
            glUniform1i(s_uSemipass, 0);
            glDrawArrays(GL_TRIANGLES, 0, n);
            if (!set && (note & 1)) s_stencil_valid = 0;
        }
    }
}

// Draws the batch just flushed again into another bound target at the
// output scale (a window tile, a native-wide surface): program, textures
// and vertices still bound; zb is the program's depth-bias uniform, note as
// for tex_draw_passes_ex.
void glr::redraw_batch(int textured, int n, int mode, GLint zb, int note) {
    // Works from the key of the batch just flushed, so it has to run before the next primitive
    // writes a new one.
    const int depth = textured ? s_tb_depth : s_fb_depth;
    if (textured) {
        depth_apply_ex(depth, zb);
        tex_draw_passes_ex(n, s_tb_semi, s_tb_mask, s_mask_check, note);
        depth_restore_ex(depth, 1, n, zb);
    } else {
        blend_for(s_fb_semi);
        stencil_for(s_fb_mask, s_mask_check);
        depth_apply_ex(depth, zb);
        glDrawArrays((GLenum)mode, 0, n);
        depth_restore_ex(depth, 0, n, zb);
    }
}

// Unit 0 holds the texels, unit 1 the colour table and unit 2 the replacement image. Unit 0 is
// active again on return, which later binds that name no unit rely on.
void glr::bind_batch_textures(GLuint vram_tex, GLuint clut_tex, GLuint hd_tex) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, vram_tex);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, clut_tex);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, hd_tex);
    glActiveTexture(GL_TEXTURE0);
}

void glr::flush_tex_batch_impl() {
    wide_stencil_ready();
    const int n = s_tb_n;
    // Cleared before any drawing: a nested flush finds an empty batch and does not draw these
    // vertices again.
    s_tb_n = 0;
    if (n <= 0 || !s_raster_ok) return;
    ++s_cw_batches;
    ++s_batch_total;
    static uint64_t freq = 0;
    // A frequency of 0 is replaced by 1, as it divides the elapsed ticks below.
    if (!freq) freq = SDL_GetPerformanceFrequency() ? SDL_GetPerformanceFrequency() : 1;
    const uint64_t t0 = s_cw_flush_depth == 0 ? SDL_GetPerformanceCounter() : 0;
    ++s_cw_flush_depth;
    bind_hr_target();
    hr_begin();
    glUseProgram(s_tex_prog);
    // A bank supplies texels and colour table both, unless its live flag is set: then the texels
    // come from the bank and the table from VRAM. Without a bank both come from VRAM. Unit 2 falls
    // back to s_up_tex when the batch has no replacement image.
    const BatchTextures tex =
        s_tb_bank_tex ? BatchTextures{s_tb_bank_tex, s_tb_bank_live_clut ? s_raw_tex : s_tb_bank_tex,
                                      s_tb_hd_tex ? s_tb_hd_tex : s_up_tex}
                      : BatchTextures{s_raw_tex, s_raw_tex, s_tb_hd_tex ? s_tb_hd_tex : s_up_tex};
    bind_batch_textures(tex.vram, tex.clut, tex.hd);
    if (s_uMaskset >= 0) glUniform1i(s_uMaskset, s_tb_mask);
    glBindVertexArray(s_tex_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)n * kTexFloats * 4, s_tb, GL_STREAM_DRAW);
    depth_apply_ex(s_tb_depth, s_tex_uZbias);
    tex_draw_passes_ex(n, s_tb_semi, s_tb_mask, s_mask_check, 1);
    depth_restore_ex(s_tb_depth, 1, n, s_tex_uZbias);
    batch_route(1, n, GL_TRIANGLES, tex);
    clean_state();
    for (int u = 0; u < 3; ++u) {
        glActiveTexture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    // Only the outermost flush adds its time; for a nested one t0 is 0 and goes unused.
    if (--s_cw_flush_depth == 0) s_cw_flush_ms += (double)(SDL_GetPerformanceCounter() - t0) * 1000.0 / (double)freq;
}

// Both batches flushed, the untextured one first; `site` is noted in each
// table as where.
void glr::flush_both_batches_at(int site) {
    // Each queueing path flushes the other kind of batch before it adds to its own, which keeps
    // textured and untextured primitives in the order they were sent.
    if (s_fb_n) {
        batch_site_note_in(1, site);
        flush_flat_batch_impl();
    }
    if (s_tb_n) {
        batch_site_note_in(0, site);
        flush_tex_batch_impl();
    }
}

void glr::flush_both_batches() { FLUSH_BOTH_HERE(); }

uint64_t glr::bdg_take_prims() {
    const uint64_t n = s_bdg_prims;
    s_bdg_prims = 0;
    return n;
}

// ---------------------------------------------------------------- bookkeeping

// Dirty rectangles and counters of one primitive; the box is inclusive.
static void note_primitive(int xmin, int ymin, int xmax, int ymax) {
    ++s_scene_prims;
    ++s_bdg_prims;
    // Precise positions can lie a fraction past the integer ones: a vertex at 10.6 has integer
    // position 10 but touches pixels up to 11, so the box grows by one to the right and below.
    if (s_pc_valid) {
        ++xmax;
        ++ymax;
    }
    const int ax0 = std::max(xmin, s_area_x1), ay0 = std::max(ymin, s_area_y1);
    const int ax1 = std::min(xmax, s_area_x2), ay1 = std::min(ymax, s_area_y2);
    // The box is cut to the drawing area first and then to VRAM, 1024 by 512, so the dirty
    // rectangles never leave columns 0 to 1023 and rows 0 to 511.
    const int cx0 = std::max(ax0, 0), cy0 = std::max(ay0, 0), cx1 = std::min(ax1, 1023), cy1 = std::min(ay1, 511);
    if (cx0 <= cx1 && cy0 <= cy1) {
        rect_grow(&s_pack_dirty, cx0, cy0, cx1, cy1);
        if (s_out_scale > 1) rect_grow(&s_stencil_stale, cx0, cy0, cx1, cy1);
        // With the CPU copy authoritative the GPU has nothing to hand back, so no readback area is
        // recorded.
        if (!cpu_authoritative()) {
            rect_grow(&s_cpu_dirty, cx0, cy0, cx1, cy1);
            s_gpu_dirty = 1;
        }
    } else if (!cpu_authoritative()) {
        // Nothing of the box lies in VRAM here, so there is no rectangle to grow, but the GPU side
        // still counts as changed.
        s_gpu_dirty = 1;
    }
    coh_record(5, ax0, ay0, ax1, ay1);
}

// A line's rectangles of whole pixels (gpu/line_runs.h) as two triangles
// each: six vertices for `emit`, marked for a B + F / 4 blend (2 more green)
// when `quarter`.
template <class Emit>
static void line_quads(const int* xs, const int* ys, const uint32_t* cs, float mask, bool quarter, Emit&& emit) {
    line_runs(xs[0], ys[0], cs[0], xs[1], ys[1], cs[1], [&](int x0, int y0, int x1, int y1, uint16_t c) {
        float q[6 * kFlatFloats];
        // Runs are inclusive and quads end on the far pixel edge, hence the added 1: a run from 5
        // to 5 spans 5.0 to 6.0, one whole pixel.
        const float X0 = (float)x0, Y0 = (float)y0, X1 = (float)x1 + 1.0f, Y1 = (float)y1 + 1.0f;
        const float pos[6][2] = {{X0, Y0}, {X1, Y0}, {X0, Y1}, {X1, Y0}, {X0, Y1}, {X1, Y1}};
        for (int i = 0; i < 6; ++i) {
            put_flat_vertex(q + i * kFlatFloats, pos[i][0], pos[i][1], c, mask);
            // Colour components lie within 0 to 1, so an added 2 can be told apart and taken off
            // again.
            if (quarter) q[i * kFlatFloats + 3] += 2.0f;
        }
        emit(q);
    });
}

// ---------------------------------------------------------------- untextured primitives

// The untextured batch keyed for a line of GL primitive `mode` (no gate, no
// depth): flushed first when its key differs, and again when `full`.
static void line_batch_key(int mode, int blend, bool full) {
    // The flush must come before the assignments below, because it draws with the old key.
    if (s_fb_n && (s_fb_mode != mode || blend != s_fb_semi || s_mask_set != s_fb_mask || s_fb_gate != 0 ||
                   s_fb_depth != 0)) {
        NOTE_FLAT();
        flush_flat_batch_impl();
    }
    if (s_fb_n && full) {
        NOTE_FLAT();
        flush_flat_batch_impl();
    }
    s_fb_mode = mode;
    s_fb_semi = blend;
    s_fb_mask = s_mask_set;
    s_fb_gate = 0;
    s_fb_depth = 0;
}

void gpu_geometry(const int* xs, const int* ys, const uint32_t* colours, int count, int blend, bool dither) {
    if (count != 2 && count != 3) return;
    // Textured triangles queued earlier lie under this primitive, so they are drawn first. Pending
    // CPU uploads follow for the same reason: done later, they would cover it.
    if (s_tb_n) {
        NOTE_TEX();
        flush_tex_batch_impl();
    }
    if (s_raster_ok && s_up_nrects) flush_cpu_upload();
    int xmin = xs[0], xmax = xs[0], ymin = ys[0], ymax = ys[0];
    for (int i = 1; i < count; ++i) {
        xmin = std::min(xmin, xs[i]);
        xmax = std::max(xmax, xs[i]);
        ymin = std::min(ymin, ys[i]);
        ymax = std::max(ymax, ys[i]);
    }
    note_primitive(xmin, ymin, xmax, ymax);
    const float mask = s_mask_set ? 1.0f : 0.0f;
    float fx[3], fy[3];
    for (int i = 0; i < count; ++i) {
        // Precise positions are used for triangles alone; lines keep their integer ends, because
        // line_runs steps whole pixels.
        fx[i] = (count == 3 && s_pc_valid) ? s_pc_x[i] : (float)xs[i];
        fy[i] = (count == 3 && s_pc_valid) ? s_pc_y[i] : (float)ys[i];
    }
    if (count == 3) {
        const int gate = bd_prim_gate(fx, fy, 3, 0);
        const int depth = pgxp_tri_depth_mode(blend);
        if (depth == 1) depth_before_tri();
        // One draw call has one blend, mask, gate and depth state, so a triangle that differs in
        // any of them closes the batch.
        if (s_fb_n && (s_fb_mode != GL_TRIANGLES || blend != s_fb_semi || s_mask_set != s_fb_mask ||
                       gate != s_fb_gate || depth != s_fb_depth)) {
            NOTE_FLAT();
            flush_flat_batch_impl();
        }
        // A triangle is added at 8187 vertices at most, which makes 8190, a multiple of both 3 and
        // 6, so triangles and line quads can share the buffer.
        if (s_fb_n > 8187) {
            NOTE_FLAT();
            flush_flat_batch_impl();
        }
        // A hit on the box of the queued triangles ends the batch. The second call, with a count
        // of 0, starts the box over from this triangle.
        if (depth == 1 && depth_box_hits(&s_fb_zbox, s_fb_n, fx, fy)) {
            NOTE_FLAT();
            flush_flat_batch_impl();
            depth_box_hits(&s_fb_zbox, 0, fx, fy);
        }
        s_fb_mode = GL_TRIANGLES;
        s_fb_semi = blend;
        s_fb_mask = s_mask_set;
        s_fb_gate = gate;
        s_fb_depth = depth;
        float* v = s_fb + s_fb_n * kFlatFloats;
        for (int i = 0; i < 3; ++i) put_vertex24(v + i * kFlatFloats, fx[i], fy[i], colours[i], mask);
        // On the console's integer vertices the colours come from their
        // exact planes.
        if (!s_pc_valid) put_exact(v, kFlatFloats, kFlatExact, gr_exact_pack_rgb(xs, ys, colours, nullptr, nullptr, 0));
        const bool has_z = s_pc_valid && s_pz_valid;
        float z[3] = {0.0f, 0.0f, 0.0f};
        if (has_z) {
            std::memcpy(z, s_pz, sizeof z);
            float b[9];
            // seam_expand moves the corners in fx and fy outward and gives three weights per
            // corner in b. Colours and depths are then taken again at the new corners; left alone,
            // the old values would be stretched over the larger triangle.
            if (depth == 1 && s_pgxp_seam > 0 && seam_expand(fx, fy, pgxp_seam_width(), b)) {
                ++s_seam_tris;
                // Reciprocals of the depths as they were before seam_sz recalculates them, used
                // when colours are perspective correct.
                const float rz[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
                seam_attr(b, v + 2, kFlatFloats, s_pgxp_cpersp ? rz : nullptr);
                seam_sz(b, z);
                for (int i = 0; i < 3; ++i) {
                    v[i * kFlatFloats + 0] = fx[i];
                    v[i * kFlatFloats + 1] = fy[i];
                }
            }
            // One float carries mask, depth and the perspective colour flag. With mask 1 and z 100
            // it is 1 + 2 * 100 = 201, and with the flag 1 + 2 * 65636 = 131273. A z of 0 or less
            // leaves the plain mask value.
            const float cp = s_pgxp_cpersp ? 65536.0f : 0.0f;
            for (int i = 0; i < 3; ++i)
                if (z[i] > 0.0f) v[i * kFlatFloats + 5] = mask + 2.0f * (z[i] + cp);
        }
        // A dithered triangle's vertices carry 2 more red; the geometry
        // stage takes it off again and dithers.
        if (dither)
            for (int i = 0; i < 3; ++i) v[i * kFlatFloats + 2] += 2.0f;
        // A B + F / 4 blend's, 2 more green.
        if (blend == 3)
            for (int i = 0; i < 3; ++i) v[i * kFlatFloats + 3] += 2.0f;
        s_fb_n += 3;
        if (s_pgxp_log_path[0] || !s_pgxp_env_read) pgxp_log_triangle('G', depth, blend, fx, fy, has_z ? z : nullptr);
        return;
    }
    // Lines, as the rectangles of their stepped pixels: queued in the
    // batch, or drawn at once when the backdrop gate asks for it.
    const int gate = bd_prim_gate(fx, fy, 2, 0);
    if (gate == 0) {
        line_batch_key(GL_TRIANGLES, blend, false);
        line_quads(xs, ys, colours, mask, blend == 3, [](const float* quad) {
            // A long line may fill the buffer part way. The flush leaves the key untouched, so the
            // remaining quads carry on in an equal batch; 8184 + 6 is again 8190.
            if (s_fb_n > 8184) {
                NOTE_FLAT();
                flush_flat_batch_impl();
            }
            std::memcpy(s_fb + s_fb_n * kFlatFloats, quad, 6 * kFlatFloats * sizeof(float));
            s_fb_n += 6;
        });
        return;
    }
    // The gated path borrows s_fb as scratch space, which would overwrite vertices still queued
    // there.
    if (s_fb_n) {
        NOTE_FLAT();
        flush_flat_batch_impl();
    }
    if (!s_raster_ok) return;
    // Through s_fb (the batch stays empty), in as many draws as it takes.
    s_fb_gate = gate;
    // Nothing is queued under this key, but redraw_batch reads blend, mask and depth from it if
    // the line is drawn again into another target.
    s_fb_semi = blend;
    s_fb_mask = s_mask_set;
    s_fb_depth = 0;
    int n = 0;
    // The steps of flush_flat_batch_impl with a local count and no depth. Resetting n lets the
    // quads start again at the front of s_fb.
    auto draw = [&n, blend] {
        wide_stencil_ready();
        bind_hr_target();
        hr_begin();
        blend_for(blend);
        stencil_for(s_mask_set, s_mask_check);
        glUseProgram(s_geo_prog);
        glBindVertexArray(s_geo_vao);
        glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)n * kFlatFloats * 4, s_fb, GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, n);
        batch_route(0, n, GL_TRIANGLES, BatchTextures{0, 0, 0});
        clean_state();
        n = 0;
    };
    line_quads(xs, ys, colours, mask, blend == 3, [&n, &draw](const float* quad) {
        // Draws what is there when six more vertices would not fit.
        if (n > kFbCap - 6) draw();
        std::memcpy(s_fb + n * kFlatFloats, quad, 6 * kFlatFloats * sizeof(float));
        n += 6;
    });
    // Draws the rest, which the capacity test in the callback has left over.
    draw();
}

// ---------------------------------------------------------------- textured primitives

// Inclusive span of an axis folded into one page, or the whole page when it
// crosses one.
static void page_limits(int cmin, int cmax, int* lo, int* hi) {
    // Pages are 256 texels wide: 260 to 270 lies in one page and becomes 4 to 14, while 250 to 260
    // crosses into the next and opens the whole 0 to 255.
    if ((cmin >> 8) == (cmax >> 8)) {
        *lo = cmin & 255;
        *hi = cmax & 255;
    } else {
        *lo = 0;
        *hi = 255;
    }
}

// The replacement texture of a textured primitive: the texture-pack
// session's image for the draw, uploaded once and found again by key and
// generation. Fills src with the covered texel rectangle and the image kind;
// 0 when the primitive samples VRAM.
static GLuint hd_texture_for(uint32_t tpage, uint32_t clut_x, uint32_t clut_y, const int lim[4], int blend,
                             float src[5]) {
    const UvLimits uv{lim[0], lim[1], lim[2], lim[3]};
    // The four texture window fields take five bits each: mask_x 3 and off_y 2 give 3 + 2 * 32768
    // = 65539.
    const uint32_t twin = (uint32_t)(s_tw_mask_x | s_tw_mask_y << 5 | s_tw_off_x << 10 | s_tw_off_y << 15);
    GpuHdTextureImage img;
    // Once acquired, the image has to be released. There is no early return after this point, so
    // the release at the end is reached whether the upload happened or not.
    if (!gpu_hd_textures_acquire_gl_draw((uint16_t)tpage, (int)clut_x, (int)clut_y, &uv, twin, blend >= 0, &img))
        return 0;
    GLuint tex = 0;
    HdCacheEntry* slot = nullptr;
    for (HdCacheEntry& e : s_hd_cache) {
        // Key and generation must both match. A changed image therefore misses and is uploaded to
        // another slot, while its old copy ages until it is evicted.
        if (e.tex && e.key == img.key && e.gen == img.generation) {
            e.last_use = ++s_hd_cache_clock;
            gpu_hd_textures_note_applied();
            tex = e.tex;
            break;
        }
        if (!e.tex && !slot) slot = &e;
    }
    const uint64_t bytes = (uint64_t)img.height * (uint64_t)(uint32_t)img.stride;
    // Takes only images with tightly packed RGBA rows, within the texture size limit and the
    // budget. One larger than the whole budget is turned away here, before it could empty the
    // cache for nothing.
    if (!tex && img.pixels && img.width && img.height && img.w > 0 && img.h > 0 &&
        img.stride == (int32_t)(img.width * 4) &&
        !(s_gl_max_dim > 0 && std::max(img.width, img.height) > (uint32_t)s_gl_max_dim) && bytes <= kHdCacheBudget &&
        s_ctx) {
        // Evicts the least recently used entries until there is both a slot and room: with 120 MiB
        // held, a 16 MiB image needs the total brought down to 112 MiB or less.
        while (!slot || s_hd_cache_total + bytes > kHdCacheBudget) {
            HdCacheEntry* old = nullptr;
            for (HdCacheEntry& e : s_hd_cache)
                if (e.tex && (!old || e.last_use < old->last_use)) old = &e;
            if (!old) break;
            NOTE_TEX();
            // Queued triangles may sample the texture about to go, so they are drawn before it is
            // deleted.
            flush_both_batches();
            hiw_flush_queue();
            glDeleteTextures(1, &old->tex);
            gpu_hd_textures_note_gl_cache(1);
            s_hd_cache_total -= old->bytes;
            *old = HdCacheEntry{};
            // The first slot emptied takes the new image if none was free; further evictions only
            // make room.
            if (!slot) slot = old;
        }
        if (slot && s_hd_cache_total + bytes <= kHdCacheBudget) {
            drain_gl_errors();
            GLuint t = 0;
            glActiveTexture(GL_TEXTURE2);
            glGenTextures(1, &t);
            glBindTexture(GL_TEXTURE_2D, t);
            tex_params_clamped(GL_NEAREST);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)img.width, (GLsizei)img.height, 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, img.pixels);
            glActiveTexture(GL_TEXTURE0);
            // A failed upload leaves tex at 0 and the slot untouched, so the triangle falls back
            // to its VRAM texels.
            if (glGetError() != GL_NO_ERROR) {
                glDeleteTextures(1, &t);
            } else {
                *slot = HdCacheEntry{img.key, img.generation, ++s_hd_cache_clock, t, bytes, (int)img.width,
                                     (int)img.height};
                s_hd_cache_total += bytes;
                gpu_hd_textures_note_gl_cache(0);
                gpu_hd_textures_note_applied();
                tex = t;
            }
        }
    }
    // src is written only together with a texture; otherwise the caller's zeros stand.
    if (tex) {
        src[0] = (float)img.x;
        src[1] = (float)img.y;
        src[2] = (float)img.w;
        src[3] = (float)img.h;
        src[4] = (float)img.kind;
    }
    gpu_hd_textures_release_image(&img);
    return tex;
}

void gpu_textured_triangle(const int x[3], const int y[3], const int u_in[3], const int v_in[3],
                           const float col[9], uint32_t tpage, uint32_t clut_x, uint32_t clut_y, int raw,
                           int blend, const int* clamp) {
    const int *u = u_in, *v = v_in;
    // Filter code.
    const bool is3d = (s_pc_valid || s_pq_valid) && (!clamp || s_projected_uv_valid);
    // Texture banks are sampled unfiltered. 3D triangles take the setting, plus 16 for level of
    // detail, so setting 2 gives 18; for 2D ones setting 2 is turned off and the others stay. A
    // clamp marks a sprite as 2D, except for projected triangles, which pass one too.
    int filter = 0;
    if (!s_selected_bank_tex) {
        if (is3d)
            filter = s_tex_filter + (s_tex_lod ? 16 : 0);
        else
            filter = s_tex_filter == 2 ? 0 : s_tex_filter;
    }
    // Texel limits. The far texel row and column are never sampled; along
    // an axis where the coordinate runs backwards the first one is left out
    // instead. The coordinates stay as given: sampled 1/256 pixel right of
    // and 2/256 below the console's integer position, as the rasteriser
    // samples its planes, a coordinate that runs backwards already lands in
    // the texel before (moving it by one would have every sub-pixel of a
    // scaled target but the top-left one take the next texel).
    int lim[4];
    if (clamp) {
        std::memcpy(lim, clamp, sizeof lim);
    } else {
        int umin = std::min({u[0], u[1], u[2]}), umax = std::max({u[0], u[1], u[2]});
        int vmin = std::min({v[0], v[1], v[2]}), vmax = std::max({v[0], v[1], v[2]});
        // With perspective weights the texture steps vary over the triangle, so the sign test
        // below would not hold and the full range is kept.
        if (!s_pq_valid) {
            // A is twice the signed area, and the sums below are the texture steps per pixel
            // multiplied by A. Only their signs are used, so no division is needed; 64 bits keep
            // the products from overflowing.
            const int64_t A = (int64_t)(x[1] - x[0]) * (y[2] - y[0]) - (int64_t)(x[2] - x[0]) * (y[1] - y[0]);
            if (A != 0) {
                const int64_t dux = (int64_t)u[0] * (y[1] - y[2]) + (int64_t)u[1] * (y[2] - y[0]) +
                                    (int64_t)u[2] * (y[0] - y[1]);
                const int64_t duy = (int64_t)u[0] * (x[2] - x[1]) + (int64_t)u[1] * (x[0] - x[2]) +
                                    (int64_t)u[2] * (x[1] - x[0]);
                const int64_t dvx = (int64_t)v[0] * (y[1] - y[2]) + (int64_t)v[1] * (y[2] - y[0]) +
                                    (int64_t)v[2] * (y[0] - y[1]);
                const int64_t dvy = (int64_t)v[0] * (x[2] - x[1]) + (int64_t)v[1] * (x[0] - x[2]) +
                                    (int64_t)v[2] * (x[1] - x[0]);
                // A direction counts only when the coordinate follows a single screen axis; a
                // rotated or skewed mapping gives 0 and keeps its full range. With corners (0,0),
                // (16,0), (0,16) and u 0, 16, 0, A and dux are both 256 and duy is 0: u runs
                // forwards and its limits become 0 to 15. With u 16, 0, 16 dux is -256, and they
                // become 1 to 16.
                int64_t du = duy == 0 ? dux : (dux == 0 ? duy : 0);
                int64_t dv = dvx == 0 ? dvy : (dvy == 0 ? dvx : 0);
                // The other winding makes A negative and flips the signs of the steps, so they are
                // turned back.
                if (A < 0) {
                    du = -du;
                    dv = -dv;
                }
                // A constant coordinate has just one texel, and trimming it would leave an empty
                // range.
                if (umin < umax) {
                    if (du > 0) --umax;
                    else if (du < 0) ++umin;
                }
                if (vmin < vmax) {
                    if (dv > 0) --vmax;
                    else if (dv < 0) ++vmin;
                }
            }
        }
        page_limits(umin, umax, &lim[0], &lim[2]);
        page_limits(vmin, vmax, &lim[1], &lim[3]);
    }
    // Source preparation.
    ++s_scene_prims_tex;
    // The low four bits give the page column in steps of 64, bit 4 the row in steps of 256, bits 7
    // and 8 the colour depth, where 3 is treated as 2. A tpage of 0x115 means column 320, row 256,
    // depth 2.
    const int page_x = (int)(tpage & 15) * 64, page_y = (int)((tpage >> 4) & 1) * 256;
    int depth = (int)((tpage >> 7) & 3);
    if (depth == 3) depth = 2;
    if (s_raster_ok && s_up_nrects) flush_cpu_upload();
    // Texels or colour table may lie where earlier primitives have drawn. This is tested before
    // note_primitive adds the triangle's own box, so that only earlier drawing counts.
    if (s_pack_dirty.active) {
        // A bank supplies the texels; only a live colour table is read from VRAM.
        if (!s_selected_bank_tex)
            flush_pack_if_sampling(page_x, page_y, depth, (int)clut_x, (int)clut_y);
        else if (s_selected_bank_live_clut)
            flush_pack_if_sampling(-1, page_y, depth, (int)clut_x, (int)clut_y);
    }
    float hd_src[5] = {0, 0, 0, 0, 0};
    const GLuint hd_tex =
        s_hd_native_authority && !s_selected_bank_tex ? hd_texture_for(tpage, clut_x, clut_y, lim, blend, hd_src) : 0;
    // Bookkeeping.
    note_primitive(std::min({x[0], x[1], x[2]}), std::min({y[0], y[1], y[2]}), std::max({x[0], x[1], x[2]}),
                   std::max({y[0], y[1], y[2]}));
    if (s_fb_n) {
        NOTE_FLAT();
        flush_flat_batch_impl();
    }
    // Batch decision.
    float fx[3], fy[3];
    for (int i = 0; i < 3; ++i) {
        fx[i] = s_pc_valid ? s_pc_x[i] : (float)x[i];
        fy[i] = s_pc_valid ? s_pc_y[i] : (float)y[i];
    }
    const int gate = bd_prim_gate(fx, fy, 3, 1);
    // Without the mod hook the primitive counts as not batchable.
    const int bank_batchable = mod_texture_bank_batchable
                                   ? mod_texture_bank_batchable(s_selected_bank_tex != 0, s_mask_check,
                                                                (uint32_t)(blend < 0 ? -1 : blend))
                                   : 0;
    const uint64_t cls = gl_batch_classify(blend, s_mask_check, bank_batchable);
    // The low 32 bits are a signed class and bit 32 asks for a batch of its own: 0xFFFFFFFF
    // unpacks to class -1, not lone, and 0x100000004 to class 4, lone.
    const int semi_class = (int)(int32_t)(uint32_t)cls;
    const int lone = (int)(cls >> 32);
    const int dmode = pgxp_tri_depth_mode(blend);
    if (dmode == 1) depth_before_tri();
    const int twin[4] = {s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y};
    if (s_tb_n) {
        // The first difference found picks the counter, and -1 means the triangle may join. Filter
        // and texture window travel in each vertex, so a difference there need not end a batch:
        // the filter matters only under the mask check, the window there or with window batching
        // off.
        int reason = -1;
        if (s_tb_bank_tex != s_selected_bank_tex || s_tb_bank_live_clut != s_selected_bank_live_clut ||
            s_tb_hd_tex != hd_tex || lone)
            reason = 0;
        else if (semi_class != s_tb_semi)
            reason = 1;
        else if (s_mask_set != s_tb_mask)
            reason = 2;
        else if (s_mask_check && filter != s_tb_filter)
            reason = 3;
        else if (gate != s_tb_gate)
            reason = 4;
        else if ((s_mask_check || !s_twin_batching) && std::memcmp(twin, s_tb_twin, sizeof twin) != 0)
            reason = 5;
        else if (dmode != s_tb_depth)
            reason = 7;
        if (reason >= 0) {
            ++s_batch_reason[reason];
            NOTE_TEX();
            flush_tex_batch_impl();
        }
        if (s_tb_n > 8187) {
            ++s_batch_reason[6];
            NOTE_TEX();
            flush_tex_batch_impl();
        }
        // Tested after the flushes above, as an emptied batch has nothing left to overlap.
        if (dmode == 1 && s_tb_n && depth_box_hits(&s_tb_zbox, s_tb_n, fx, fy)) {
            ++s_batch_reason[7];
            NOTE_TEX();
            flush_tex_batch_impl();
        }
    }
    {
        int b[4] = {std::min({x[0], x[1], x[2]}), std::min({y[0], y[1], y[2]}), std::max({x[0], x[1], x[2]}),
                    std::max({y[0], y[1], y[2]})};
        if (s_pc_valid) ++b[2], ++b[3];
        // Touching boxes count as meeting: a 16 pixel sprite at 0 has corners at 0 and 16, so a
        // neighbour starting at 16 begins a new batch.
        if (s_tb_n && semi_class < 0 && s_mask_check && !s_mask_set && !s_tb_sprite_half && b[0] <= s_tb_box[2] &&
            s_tb_box[0] <= b[2] && b[1] <= s_tb_box[3] && s_tb_box[1] <= b[3]) {
            ++s_batch_reason[2];
            NOTE_TEX();
            flush_tex_batch_impl();
        }
        if (!s_tb_n) {
            std::memcpy(s_tb_box, b, sizeof b);
        } else {
            s_tb_box[0] = std::min(s_tb_box[0], b[0]), s_tb_box[1] = std::min(s_tb_box[1], b[1]);
            s_tb_box[2] = std::max(s_tb_box[2], b[2]), s_tb_box[3] = std::max(s_tb_box[3], b[3]);
        }
    }
    // A flush above, whatever its reason, leaves the depth box of the old batch behind, so the
    // first triangle of a new one starts it over.
    if (dmode == 1 && !s_tb_n) depth_box_hits(&s_tb_zbox, 0, fx, fy);
    // The key is written by the first triangle alone. Filter and window may differ in those that
    // join later, and the stored ones stay those of the first.
    if (!s_tb_n) {
        s_tb_gate = gate;
        s_tb_semi = semi_class;
        s_tb_mask = s_mask_set;
        std::memcpy(s_tb_twin, twin, sizeof twin);
        s_tb_filter = filter;
        s_tb_depth = dmode;
        s_tb_bank_tex = s_selected_bank_tex;
        s_tb_bank_live_clut = s_selected_bank_live_clut;
        s_tb_hd_tex = hd_tex;
    }
    // Vertices.
    const float twin_word =
        (float)(s_tw_mask_x | s_tw_mask_y << 5 | s_tw_off_x << 10 | s_tw_off_y << 15);
    float* out = s_tb + s_tb_n * kTexFloats;
    for (int i = 0; i < 3; ++i) {
        float* o = out + i * kTexFloats;
        o[0] = fx[i];
        o[1] = fy[i];
        o[2] = s_projected_uv_valid ? s_projected_u[i] : (float)u[i];
        o[3] = s_projected_uv_valid ? s_projected_v[i] : (float)v[i];
        o[4] = col[i * 3 + 0];
        o[5] = col[i * 3 + 1];
        o[6] = col[i * 3 + 2];
        // A positive value stands for no depth; the depth step further down replaces it with a
        // negative one.
        o[7] = 1.0f;
        o[8] = (float)page_x;
        o[9] = (float)page_y;
        o[10] = (float)clut_x;
        o[11] = (float)clut_y;
        o[12] = (float)depth;
        o[13] = (float)(raw == kTexDithered ? kTexDithered : raw ? kTexRaw : kTexModulated);
        // kTexDithered is passed on as it is, any other nonzero value means raw, and 0 means
        // modulated.
        o[14] = (float)lim[0];
        o[15] = (float)lim[1];
        o[16] = (float)lim[2];
        o[17] = (float)lim[3];
        // Shifted by one so that 0 can mean opaque: blend 0 is stored as 1, blend 3 as 4. In the
        // mixed class this is where a triangle keeps its own mode.
        o[18] = blend < 0 ? 0.0f : (float)(blend + 1);
        o[19] = s_pq_valid ? s_pq[i] : 0.0f;
        // The packed window takes 20 bits, which a float holds exactly.
        o[20] = twin_word;
        std::memcpy(o + 21, hd_src, sizeof hd_src);
        o[26] = (float)filter;
    }
    // PGXP depth and seams.
    const bool has_z = s_pc_valid && s_pz_valid;
    float z[3] = {0.0f, 0.0f, 0.0f};
    if (has_z) {
        std::memcpy(z, s_pz, sizeof z);
        float b[9];
        // As for untextured triangles, the corners move outward and their attributes must follow,
        // here the texture coordinates and the perspective weights too.
        if (dmode == 1 && s_pgxp_seam > 0 && seam_expand(fx, fy, pgxp_seam_width(), b)) {
            ++s_seam_tris;
            const float* q = s_pq_valid ? s_pq : nullptr;
            const float rz[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
            seam_attr_n(b, out + 2, kTexFloats, q, 2);
            // Colours use the texture's perspective weights when there are any, otherwise the
            // reciprocal depths if perspective colours are on, otherwise plain interpolation.
            seam_attr(b, out + 4, kTexFloats, q ? q : (s_pgxp_cpersp ? rz : nullptr));
            if (q) {
                float nq[3];
                for (int k = 0; k < 3; ++k) {
                    // The weight is itself linear on screen, so it is taken at the new corner
                    // directly. A corner pushed so far that it falls to 1e-9 or less keeps its old
                    // one, as the weight has to stay positive.
                    const double v = (double)b[3 * k] * q[0] + (double)b[3 * k + 1] * q[1] + (double)b[3 * k + 2] * q[2];
                    nq[k] = v > 1e-9 ? (float)v : q[k];
                }
                for (int k = 0; k < 3; ++k) out[k * kTexFloats + 19] = nq[k];
            }
            seam_sz(b, z);
            for (int i = 0; i < 3; ++i) {
                out[i * kTexFloats + 0] = fx[i];
                out[i * kTexFloats + 1] = fy[i];
            }
        }
        // The sign marks a depth and the offset perspective colours: z 100 is stored as -100, or
        // as -65636 with the flag.
        const float cp = s_pgxp_cpersp ? 65536.0f : 0.0f;
        for (int i = 0; i < 3; ++i)
            if (z[i] > 0.0f && z[i] + cp > 0.0f) out[i * kTexFloats + 7] = -(z[i] + cp);
    }
    // A triangle on the console's integer vertices with affine, unfiltered
    // VRAM texels takes its texture coordinates and colours from their
    // exact planes.
    GrExactTri exact{};
    if (!clamp && !s_pc_valid && !s_pq_valid && !s_projected_uv_valid && filter == 0 && !hd_tex) {
        int ch[5][3];
        for (int i = 0; i < 3; ++i) {
            ch[0][i] = u_in[i] & 0xFF;
            ch[1][i] = v_in[i] & 0xFF;
            // Back from the 0 to 1 range to 8-bit levels, rounded to the nearest: 0.5 becomes 128.
            for (int k = 0; k < 3; ++k) ch[2 + k][i] = (int)std::lround(std::clamp(col[i * 3 + k], 0.0f, 1.0f) * 255.0f);
        }
        exact = gr_exact_pack(x, y, ch, kGrExactSampleOffset);
    }
    // Written for every triangle, as zeros when the exact planes do not apply, so no values from
    // an earlier batch remain in the reused buffer.
    put_exact(out, kTexFloats, kTexExact, exact);
    if (s_pgxp_log_path[0] || !s_pgxp_env_read) pgxp_log_triangle('T', dmode, blend, fx, fy, has_z ? z : nullptr);
    s_tb_n += 3;
    // Reason 0 has already flushed whatever was queued before a lone triangle, and this flush
    // keeps later ones out of its batch.
    if (lone) {
        NOTE_TEX();
        flush_tex_batch_impl();
    }
}

void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint32_t clut_x,
                       uint32_t clut_y, uint32_t tpage, int blend) {
    int lim[4];
    const int us[2] = {u0, u1}, vs[2] = {v0, v1};
    int sh[2];
    for (int k = 0; k < 2; ++k) {
        // The end coordinate is exclusive in either direction: 0 to 16 covers texels 0 to 15, and
        // so does 15 down to -1. Equal ends cover the one texel.
        const int a = k == 0 ? us[0] : vs[0], b = k == 0 ? us[1] : vs[1];
        int lo, hi;
        if (a < b) {
            lo = a;
            hi = b - 1;
        } else if (b < a) {
            lo = b + 1;
            hi = a;
        } else {
            lo = hi = a;
        }
        page_limits(lo, hi, &lim[k], &lim[k + 2]);
        // A backward axis is moved up by one, so 15 to -1 becomes 16 to 0. Sampling slightly
        // inside the first pixel then gives just under 16, which is texel 15 as wanted.
        sh[k] = b < a ? 1 : 0;
    }
    u0 += sh[0];
    u1 += sh[0];
    v0 += sh[1];
    v1 += sh[1];
    const float r = (float)s_mod_r / 255.0f, g = (float)s_mod_g / 255.0f, b = (float)s_mod_b / 255.0f;
    const float col[9] = {r, g, b, r, g, b, r, g, b};
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h}, ua[3] = {u0, u1, u0}, va[3] = {v0, v0, v1};
    // Both halves get the same limits, worked out once from the whole sprite, so they agree along
    // the diagonal they share.
    gpu_textured_triangle(xa, ya, ua, va, col, tpage, clut_x, clut_y, s_mod_raw, blend, lim);
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h}, ub[3] = {u1, u0, u1}, vb[3] = {v0, v1, v1};
    // Only the second half is exempt from the box test; the first still has to be held against
    // earlier triangles.
    s_tb_sprite_half = true;
    gpu_textured_triangle(xb, yb, ub, vb, col, tpage, clut_x, clut_y, s_mod_raw, blend, lim);
    s_tb_sprite_half = false;
}

// ---------------------------------------------------------------- projected triangles
// A native-wide 3D piece the widescreen layer sends in homogeneous
// coordinates {X, Y, W, u, v, r, g, b}: clipped against the near plane and
// the span of the drawing area and the current wide surface, then drawn as
// a fan of textured triangles with precise positions, perspective weights
// and projected texture coordinates.

namespace {

struct ProjVertex {
    double f[8];
};
// Each of the five planes adds at most one corner to a convex polygon, so a triangle ends with at
// most 8.
constexpr int kProjCap = 16;

// Keeps the part of an n-vertex polygon where d >= 0 (every value
// interpolated linearly at a crossing); the new vertex count.
template <class D>
int clip_polygon(ProjVertex* poly, int n, D d) {
    ProjVertex out[kProjCap];
    int m = 0;
    // One step can add two vertices, a kept corner and a crossing, so the loop stops while there
    // is still room for both.
    for (int i = 0; i < n && m + 2 <= kProjCap; ++i) {
        const ProjVertex& a = poly[i];
        const ProjVertex& b = poly[(i + 1) % n];
        const double da = d(a), db = d(b);
        if (da >= 0.0) out[m++] = a;
        if ((da >= 0.0) != (db >= 0.0)) {
            // The signs differ here, so da - db cannot be 0. With da 3 and db -1 the crossing lies
            // at t = 0.75 of the way from a to b.
            const double t = da / (da - db);
            for (int k = 0; k < 8; ++k) out[m].f[k] = a.f[k] + t * (b.f[k] - a.f[k]);
            ++m;
        }
    }
    std::copy(out, out + m, poly);
    return m;
}

}  // namespace

void gl_renderer_draw_projected_triangle(const double v[3][8], int texpage, int clut_x, int clut_y, int raw, int blend,
                                         int texture_correction) {
    if (gl_rth_recording()) {
        const int32_t args[6] = {texpage, (int32_t)(uint16_t)clut_x, (int32_t)(uint16_t)clut_y, raw, blend,
                                 texture_correction};
        // Once recorded, the triangle is not drawn here. If the recorder refuses it, the context
        // is taken back and drawing goes on directly.
        if (gl_rth_record_projected(v, args)) return;
        gl_rth_take_back("projected_oversize");
    }
    if (!s_raster_ok) return;
    depth24_upload_policy();
    ProjVertex poly[kProjCap];
    double umin = 255.0, umax = 0.0, vmin = 255.0, vmax = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 8; ++k) {
            // A single infinite or undefined value drops the whole triangle before it can reach
            // the clipping or the casts to integer.
            if (!std::isfinite(v[i][k])) return;  // nothing sensible to draw
            poly[i].f[k] = v[i][k];
        }
    for (int i = 0; i < 3; ++i) {
        umin = std::min(umin, v[i][3]);
        umax = std::max(umax, v[i][3]);
        vmin = std::min(vmin, v[i][4]);
        vmax = std::max(vmax, v[i][4]);
    }
    // Near plane, then the columns of the drawing area and the current wide
    // surface, then its rows.
    double L = (double)s_area_x1, R = (double)(s_area_x2 + 1);
    if (g_wide_cur && g_wide_w > 0) {
        const int left = g_wide_cur_base - view_shift - g_wide_off;
        L = std::min(L, (double)left);
        R = std::max(R, (double)(left + g_wide_w));
    }
    const double T = (double)s_area_y1, B = (double)(s_area_y2 + 1);
    int n = 3;
    // The near plane comes first: with W at 1 or more, the tests below can multiply by W in place
    // of dividing, and 1 / W is never a division by 0.
    n = clip_polygon(poly, n, [](const ProjVertex& p) { return p.f[2] - 1.0; });
    // X >= (L - 1) * W is the same as X / W >= L - 1, which keeps one pixel of margin outside the
    // edge. With L 0 and W 4, an X of -4 lies exactly on the limit and stays.
    if (n >= 3) n = clip_polygon(poly, n, [L](const ProjVertex& p) { return p.f[0] - (L - 1.0) * p.f[2]; });
    if (n >= 3) n = clip_polygon(poly, n, [R](const ProjVertex& p) { return (R + 1.0) * p.f[2] - p.f[0]; });
    if (n >= 3) n = clip_polygon(poly, n, [T](const ProjVertex& p) { return p.f[1] - (T - 1.0) * p.f[2]; });
    if (n >= 3) n = clip_polygon(poly, n, [B](const ProjVertex& p) { return (B + 1.0) * p.f[2] - p.f[1]; });
    // The whole triangle's texels bound every piece.
    const int lim[4] = {std::clamp((int)umin, 0, 255), std::clamp((int)vmin, 0, 255), std::clamp((int)umax, 0, 255),
                        std::clamp((int)vmax, 0, 255)};
    // A polygon of n corners gives n - 2 triangles around the first; with fewer than 3 left
    // nothing is drawn.
    for (int i = 1; i + 1 < n; ++i) {
        const ProjVertex* t[3] = {&poly[0], &poly[i], &poly[i + 1]};
        int xs[3], ys[3], us[3], vs[3];
        float col[9];
        for (int k = 0; k < 3; ++k) {
            const double iw = 1.0 / t[k]->f[2];
            const double px = t[k]->f[0] * iw, py = t[k]->f[1] * iw;
            s_pc_x[k] = (float)px;
            s_pc_y[k] = (float)py;
            s_pq[k] = (float)iw;
            s_projected_u[k] = (float)t[k]->f[3];
            s_projected_v[k] = (float)t[k]->f[4];
            // The integer positions serve the bookkeeping boxes, while the precise ones go to the
            // vertices. The clamp keeps the cast within the range of int.
            xs[k] = (int)std::floor(std::clamp(px, -65536.0, 65536.0));
            ys[k] = (int)std::floor(std::clamp(py, -65536.0, 65536.0));
            us[k] = (int)t[k]->f[3];
            vs[k] = (int)t[k]->f[4];
            for (int c = 0; c < 3; ++c) col[3 * k + c] = (float)t[k]->f[5 + c];
        }
        // These flags tell gpu_textured_triangle which of the shared arrays to read. They are set
        // again for each piece, with depth off because no s_pz values are supplied here. Without
        // texture correction the weight stays out and the coordinates are interpolated linearly on
        // screen.
        s_pc_valid = 1;
        s_pq_valid = texture_correction ? 1 : 0;
        s_projected_uv_valid = 1;
        s_pz_valid = 0;
        gpu_textured_triangle(xs, ys, us, vs, col, (uint32_t)texpage & 0x1FF, (uint32_t)clut_x, (uint32_t)clut_y, raw,
                              blend, lim);
    }
    // Cleared at the end, or the next ordinary triangle would be drawn with the positions and
    // texture coordinates of this one.
    s_pc_valid = s_pq_valid = s_projected_uv_valid = s_pz_valid = 0;
}
