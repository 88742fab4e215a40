// OpenGL renderer: dynamic resolution (stepping the internal scale while
// running).
#include "gpu/gl/gl_state.h"

// The level waiting to be applied after a present, or 0 when none is. A newer request replaces an
// older one.
static int s_dyn_pending = 0;
// -1 until the environment variable has been read in dyn_apply, then 0 or 1.
static int s_dyn_timing = -1;
static int s_dyn_fail_allocs = 0;
static GLuint s_dyn_tl_prog = 0, s_dyn_seed_prog = 0, s_dyn_rs_prog = 0;
static GLuint s_dyn_tl_tex = 0, s_dyn_tl_fbo = 0;
static GLint s_dyn_tl_uHr = -1, s_dyn_tl_uS = -1, s_dyn_seed_uSrc = -1, s_dyn_seed_uS = -1, s_dyn_rs_uSrc = -1,
             s_dyn_rs_uOld = -1, s_dyn_rs_uNew = -1, s_dyn_rs_uOff = -1, s_dyn_rs_uSrcOff = -1;
// Display area that came with a recorded step: disabled flag, x, y, width, lines. It counts only
// while gl_dyn_apply_recorded runs.
static int s_dyn_rth_disp[5] = {0, 0, 0, 0, 0};
static int s_dyn_rth_disp_valid = 0;
static GlDynresStats s_dyn_stats{};
// Guards s_dyn_stats, which dyn_apply updates and gl_renderer_dynres_stats copies, possibly from
// another thread.
static std::atomic<uint8_t> s_dyn_stats_lock{0};

// ---------------------------------------------------------------- dynamic resolution
// The internal scale changes while the game runs: the surface is replaced
// by one of the new scale, seeded from a 1x snapshot, and the displayed area
// and the drawing area are carried over sub-pixel for sub-pixel. Runs on
// the context holder only.

static void dyn_stats_lock() {
    while (s_dyn_stats_lock.exchange(1, std::memory_order_acquire) != 0) {
    }
}
static void dyn_stats_unlock() { s_dyn_stats_lock.store(0, std::memory_order_release); }

// Zeroes the names without deleting the objects, for use when the context that owned them no
// longer counts. Clearing s_alloc_scale makes scale requests fail until the resources exist again.
void glr::dyn_forget_objects() {
    s_dyn_tl_prog = s_dyn_seed_prog = s_dyn_rs_prog = 0;
    s_dyn_tl_tex = s_dyn_tl_fbo = 0;
    s_alloc_scale = 0;
    s_dyn_pending = 0;
}

// Creates whatever is still missing and returns 1 when all of it exists. Each part is guarded by
// its own name, so a call after a failure resumes with the missing part and keeps the finished
// ones.
static int dyn_resources() {
    if (!s_dyn_tl_prog) {
        s_dyn_tl_prog = build_program_ex(kGlFullscreenVs, kGlDynDownFs, 0);
        if (!s_dyn_tl_prog) return 0;
        s_dyn_tl_uHr = glGetUniformLocation(s_dyn_tl_prog, "u_hr");
        s_dyn_tl_uS = glGetUniformLocation(s_dyn_tl_prog, "u_s");
    }
    if (!s_dyn_seed_prog) {
        s_dyn_seed_prog = build_program_ex(kGlFullscreenVs, kGlDynSeedFs, 0);
        if (!s_dyn_seed_prog) return 0;
        s_dyn_seed_uSrc = glGetUniformLocation(s_dyn_seed_prog, "u_src");
        s_dyn_seed_uS = glGetUniformLocation(s_dyn_seed_prog, "u_s");
    }
    if (!s_dyn_rs_prog) {
        s_dyn_rs_prog = build_program_ex(kGlFullscreenVs, kGlDynRescaleFs, 0);
        if (!s_dyn_rs_prog) return 0;
        s_dyn_rs_uSrc = glGetUniformLocation(s_dyn_rs_prog, "u_src");
        s_dyn_rs_uOld = glGetUniformLocation(s_dyn_rs_prog, "u_old");
        s_dyn_rs_uNew = glGetUniformLocation(s_dyn_rs_prog, "u_new");
        s_dyn_rs_uOff = glGetUniformLocation(s_dyn_rs_prog, "u_off");
        s_dyn_rs_uSrcOff = glGetUniformLocation(s_dyn_rs_prog, "u_src_off");
    }
    if (!s_dyn_tl_fbo) {
        if (!s_dyn_tl_tex) s_dyn_tl_tex = make_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!make_fbo(&s_dyn_tl_fbo, s_dyn_tl_tex, 0)) {
            // Both names are dropped on failure so a later call starts this pair afresh.
            if (s_dyn_tl_fbo) glDeleteFramebuffers(1, &s_dyn_tl_fbo);
            glDeleteTextures(1, &s_dyn_tl_tex);
            s_dyn_tl_fbo = s_dyn_tl_tex = 0;
            return 0;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, s_dyn_tl_fbo);
        // Scissor and colour mask also limit glClear, so both are opened before the snapshot
        // texture is cleared.
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    return 1;
}

// Sets up a full-rectangle draw: the viewport confines the triangle to the target area, and every
// test or blend that could drop or mix a pixel is off. The vertex array has no attributes, but
// core OpenGL needs one bound to draw.
static void dyn_pass_begin(GLuint prog, GLuint fbo, int x, int y, int w, int h, GLuint tex) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(x, y, w, h);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glUseProgram(prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glBindVertexArray(s_empty_vao);
}

static void dyn_pass_end() {
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Draws the native rectangle (x, y, w, h) at the new scale from `src`,
// whose copy of it starts at (sx, sy) old-scale pixels.
static void dyn_rescale_rect(GLuint src, int sx, int sy, int old_s, GLuint dst_fbo, int x, int y, int w, int h,
                             int new_s) {
    // Destination values are native and get multiplied by new_s, while sx and sy are already in
    // old-scale pixels. Native x 320 at 3x lands on pixel 960.
    if (w <= 0 || h <= 0) return;
    dyn_pass_begin(s_dyn_rs_prog, dst_fbo, x * new_s, y * new_s, w * new_s, h * new_s, src);
    glUniform1i(s_dyn_rs_uSrc, 0);
    glUniform1i(s_dyn_rs_uOld, old_s);
    glUniform1i(s_dyn_rs_uNew, new_s);
    glUniform2i(s_dyn_rs_uOff, x * new_s, y * new_s);
    glUniform2i(s_dyn_rs_uSrcOff, sx, sy);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    dyn_pass_end();
}

// A colour texture with depth-stencil and framebuffer, cleared; 0 when the
// GPU refuses.
static int dyn_alloc_target(int w, int h, GLuint* tex, GLuint* rb, GLuint* fbo) {
    *tex = *rb = *fbo = 0;
    // Lets tests force the paths that work without new memory.
    if (s_dyn_fail_allocs) return 0;
    // A limit of 0 means it is not known and is not checked. With a limit of 16384, a 1024-column
    // surface fits up to 16x.
    if (s_gl_max_dim > 0 && std::max(w, h) > s_gl_max_dim) return 0;
    return surface_make(w, h, GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, tex, rb, fbo);
}

// Returns the time since *t and moves *t to now, so consecutive calls time consecutive stages.
// Only with timing on does it wait for the GPU; otherwise the figure is mostly the CPU cost of
// issuing the commands.
static double dyn_ms_since(uint64_t* t) {
    if (s_dyn_timing > 0) glFinish();
    const uint64_t now = SDL_GetPerformanceCounter();
    const double ms = 1000.0 * (double)(now - *t) / (double)std::max<uint64_t>(SDL_GetPerformanceFrequency(), 1);
    *t = now;
    return ms;
}

// The wide columns of a slot that are carried over: [x0[k], x1[k]).
static int dyn_wide_columns(int* x0, int* x1) {
    const int W = g_wide_w, m = g_wide_off;
    // When only the side margins matter, the middle is left out. A width of 426 with an offset of
    // 53 gives [0, 53) and [373, 426). The test m < W - m keeps the two ranges from meeting.
    if (s_wide_fast && m > 0 && m < W - m && !view_enabled) {
        x0[0] = 0;
        x1[0] = m;
        x0[1] = W - m;
        x1[1] = W;
        return 2;
    }
    x0[0] = 0;
    x1[0] = W;
    return 1;
}

// Carries each existing wide slot to the new scale, preferably into a fresh target. Without memory
// for one it rescales in place, and if that is impossible too it drops the slot.
static void dyn_wide_step(int old_s, int new_s) {
    if (g_wide_w <= 0) return;
    for (int i = 0; i < kWideSlots; ++i) {
        if (!s_wide_fbo[i]) continue;
        int r0 = s_dyn_wide_y0[i], r1 = s_dyn_wide_y1[i];
        // An empty row range means no usable record of what was drawn, so all 512 rows are
        // carried.
        if (r0 >= r1) {
            r0 = 0;
            r1 = 512;
        }
        int cx0[2], cx1[2];
        const int nc = dyn_wide_columns(cx0, cx1);
        GLuint tex = 0, rb = 0, fbo = 0;
        if (dyn_alloc_target(new_s * g_wide_w, 512 * new_s, &tex, &rb, &fbo)) {
            for (int k = 0; k < nc; ++k)
                dyn_rescale_rect(s_wide_tex[i], cx0[k] * old_s, r0 * old_s, old_s, fbo, cx0[k], r0, cx1[k] - cx0[k],
                                 r1 - r0, new_s);
            // The current target may be this very framebuffer, so it has to follow the swap before
            // the old name is deleted. The old texture must live until here because the rescale
            // above reads from it.
            if (g_wide_cur == s_wide_fbo[i]) g_wide_cur = fbo;
            glDeleteFramebuffers(1, &s_wide_fbo[i]);
            glDeleteRenderbuffers(1, &s_wide_rb[i]);
            glDeleteTextures(1, &s_wide_tex[i]);
            s_wide_tex[i] = tex;
            s_wide_rb[i] = rb;
            s_wide_fbo[i] = fbo;
            s_wide_as[i] = new_s;
            ++s_cw_fbo_creates;
            dyn_stats_lock();
            ++s_dyn_stats.wide_reallocs;
            dyn_stats_unlock();
        } else {
            // In place through the scratch, in bands that never overwrite
            // rows still to be read.
            int cols = 0;
            for (int k = 0; k < nc; ++k) cols += cx1[k] - cx0[k];
            // Working in place needs a slot already allocated for at least new_s and a scratch
            // that holds one 64-row band of the kept columns at the old scale.
            const bool reuse = s_wide_as[i] >= new_s &&
                               stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, cols * old_s, 64 * old_s,
                                              "copy/stencil scratch", &s_scratch_refused_logged);
            if (!reuse) {
                // Nothing can hold the picture at the new scale, so the slot is released and
                // marked unassigned. g_wide_cur is cleared so it does not name a deleted
                // framebuffer.
                if (g_wide_cur == s_wide_fbo[i]) g_wide_cur = 0;
                glDeleteFramebuffers(1, &s_wide_fbo[i]);
                glDeleteRenderbuffers(1, &s_wide_rb[i]);
                glDeleteTextures(1, &s_wide_tex[i]);
                s_wide_fbo[i] = s_wide_rb[i] = s_wide_tex[i] = 0;
                s_wide_base[i] = -1;
                s_wide_as[i] = 0;
                wst_empty(i);
                continue;
            }
            // Rounds up, so 240 rows make four bands and the last has 48.
            const int bands = (r1 - r0 + 63) / 64;
            for (int n = 0; n < bands; ++n) {
                // Shrinking goes top down and growing goes bottom up. From 2x to 3x with r0 at 0,
                // band 0 writes pixel rows 0 to 191, which would destroy band 1's source at 128 to
                // 255 if it ran first.
                const int b = new_s < old_s ? n : bands - 1 - n;
                const int y0 = r0 + b * 64, y1 = std::min(y0 + 64, r1);
                glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[i]);
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
                glDisable(GL_SCISSOR_TEST);
                int off = 0;
                // All kept columns of the band are packed side by side into the scratch before any
                // is written back, since a grown left column could cover the source of the right
                // one.
                for (int k = 0; k < nc; ++k) {
                    const int w = cx1[k] - cx0[k];
                    glBlitFramebuffer(cx0[k] * old_s, y0 * old_s, cx1[k] * old_s, y1 * old_s, off * old_s, 0,
                                      (off + w) * old_s, (y1 - y0) * old_s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
                    off += w;
                }
                glBindFramebuffer(GL_FRAMEBUFFER, 0);
                off = 0;
                for (int k = 0; k < nc; ++k) {
                    const int w = cx1[k] - cx0[k];
                    dyn_rescale_rect(s_scratch_tex, off * old_s, 0, old_s, s_wide_fbo[i], cx0[k], y0, w, y1 - y0,
                                     new_s);
                    off += w;
                }
            }
        }
        wst_add(i, 0, 0, g_wide_w, 512);
    }
}

// Performs one step: drain, snapshot, save the kept rectangles, replace the surface, seed it,
// restore the rectangles, then install the scale. Returns 1 when the requested scale, limited to 1
// through the ceiling, is in force and 0 when the step was refused or put off.
static int dyn_apply(int level) {
    const int old_s = s_hr_scale;
    if (!s_alloc_scale || !s_raster_ok || !s_ctx || s_hiw) {
        dyn_stats_lock();
        ++s_dyn_stats.refused;
        dyn_stats_unlock();
        return 0;
    }
    const int new_s = std::clamp(level, 1, s_alloc_scale);
    if (new_s == old_s) return 1;
    // The surface cannot be swapped under an open pass. The level is left pending and
    // dyn_after_present tries it again.
    if (s_pass_active) {
        dyn_stats_lock();
        ++s_dyn_stats.deferred;
        dyn_stats_unlock();
        s_dyn_pending = new_s;
        return 0;
    }
    if (s_dyn_timing < 0) {
        const char* e = std::getenv("PSX_DYNRES_TIMING");
        s_dyn_timing = (e && e[0] && e[0] != '0') ? 1 : 0;
    }
    const uint64_t t_start = SDL_GetPerformanceCounter();
    uint64_t t = t_start;
    // Drain.
    flush_both_batches();
    flush_cpu_upload();
    hiw_flush_queue();
    // Work queued so far belongs to the old scale, so it must all be in the old surface before the
    // snapshot is taken.
    pack_flush();
    const double prep_ms = dyn_ms_since(&t);
    // Native snapshot.
    dyn_pass_begin(s_dyn_tl_prog, s_dyn_tl_fbo, 0, 0, 1024, 512, s_hr_tex);
    glUniform1i(s_dyn_tl_uHr, 0);
    glUniform1i(s_dyn_tl_uS, old_s);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    dyn_pass_end();
    // Kept rectangles: the displayed area, then the drawing area when it
    // is not inside it.
    int disp[5];
    // A recorded step uses the display area stored with it, because the live display registers may
    // describe a different moment.
    if (s_dyn_rth_disp_valid) {
        std::memcpy(disp, s_dyn_rth_disp, sizeof disp);
    } else {
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        disp[0] = (int)info.display_disabled;
        disp[1] = (int)info.vram_x;
        disp[2] = (int)info.vram_y;
        disp[3] = (int)info.width;
        disp[4] = (int)info.lines;
    }
    // Room for two is enough because keep is called at most twice, once for the display and once
    // for the drawing area.
    int rx[2], ry[2], rw[2], rh[2], nr = 0;
    auto keep = [&](int x, int y, int w, int h) {
        // Clips to VRAM, so x 1000 with width 64 keeps 24 columns. An area that is empty or too
        // large for a texture is left out and gets only the seeded 1x content.
        const int x0 = std::max(x, 0), y0 = std::max(y, 0);
        const int x1 = std::min(x + w, 1024), y1 = std::min(y + h, 512);
        if (x0 >= x1 || y0 >= y1) return;
        if (s_gl_max_dim > 0 && std::max(x1 - x0, y1 - y0) * old_s > s_gl_max_dim) return;
        rx[nr] = x0;
        ry[nr] = y0;
        rw[nr] = x1 - x0;
        rh[nr] = y1 - y0;
        ++nr;
    };
    const bool disp_on = !disp[0] && disp[3] > 0 && disp[4] > 0;
    if (disp_on) keep(disp[1], disp[2], disp[3], disp[4]);
    // The area's corners are inclusive, so the sizes need the extra one: 0 to 319 is 320 wide.
    const int ax = s_area_x1, ay = s_area_y1, aw = s_area_x2 - s_area_x1 + 1, ah = s_area_y2 - s_area_y1 + 1;
    if (aw > 0 && ah > 0) {
        // Compares with entry 0, which can only be the display at this point. The check on nr
        // matters because the display may be off or may have been left out.
        const bool inside = nr > 0 && ax >= rx[0] && ay >= ry[0] && ax + aw <= rx[0] + rw[0] &&
                            ay + ah <= ry[0] + rh[0];
        if (!inside) keep(ax, ay, aw, ah);
    }
    // The rectangles sit side by side in the scratch: widths add up and the tallest sets the
    // height. Sizes 320x240 and 320x256 at 4x need 2560x1024.
    int sum_w = 0, max_h = 0;
    for (int k = 0; k < nr; ++k) {
        sum_w += rw[k];
        max_h = std::max(max_h, rh[k]);
    }
    if (nr > 0 && !stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, sum_w * old_s, max_h * old_s,
                                  "copy/stencil scratch", &s_scratch_refused_logged))
        nr = 0;
    if (nr > 0) {
        // Source and destination sizes are equal, so this is an exact copy. It has to happen
        // before the old surface is deleted.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
        glDisable(GL_SCISSOR_TEST);
        int off = 0;
        for (int k = 0; k < nr; ++k) {
            glBlitFramebuffer(rx[k] * old_s, ry[k] * old_s, (rx[k] + rw[k]) * old_s, (ry[k] + rh[k]) * old_s,
                              off * old_s, 0, (off + rw[k]) * old_s, rh[k] * old_s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            off += rw[k];
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    const double snap_ms = dyn_ms_since(&t);
    // New surface, or the current one when it is large enough.
    GLuint tex = 0, rb = 0, fbo = 0;
    if (dyn_alloc_target(1024 * new_s, 512 * new_s, &tex, &rb, &fbo)) {
        // The old objects go only once the new ones exist, so a failed allocation leaves a working
        // surface.
        glDeleteFramebuffers(1, &s_hr_fbo);
        glDeleteRenderbuffers(1, &s_hr_rb);
        glDeleteTextures(1, &s_hr_tex);
        s_hr_tex = tex;
        s_hr_rb = rb;
        s_hr_fbo = fbo;
        s_hr_alloc = new_s;
        dyn_stats_lock();
        ++s_dyn_stats.hr_reallocs;
        dyn_stats_unlock();
    } else if (s_hr_alloc < new_s) {
        // A step up with no room for it ends here. The surface and s_hr_scale are still the old
        // ones, so drawing goes on at the old scale. A step down passes this branch and uses a
        // corner of the larger surface, such as 2048x1024 of one allocated at 4x.
        dyn_stats_lock();
        ++s_dyn_stats.refused;
        dyn_stats_unlock();
        std::printf("korvantel: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", old_s,
                    new_s);
        std::fflush(stdout);
        return 0;
    }
    // Seed the whole surface from the snapshot.
    dyn_pass_begin(s_dyn_seed_prog, s_hr_fbo, 0, 0, 1024 * new_s, 512 * new_s, s_dyn_tl_tex);
    glUniform1i(s_dyn_seed_uSrc, 0);
    // The snapshot gives every pixel a value at the new scale, including areas outside the kept
    // rectangles.
    glUniform1i(s_dyn_seed_uS, new_s);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    dyn_pass_end();
    const double reseed_ms = dyn_ms_since(&t);
    // The reported seed time joins the snapshot stage with the reseed stage, which also includes
    // allocating the surface.
    const double seed_ms = snap_ms + reseed_ms;
    // The kept rectangles back at full sub-pixel quality.
    for (int k = 0, off = 0; k < nr; off += rw[k], ++k)
        dyn_rescale_rect(s_scratch_tex, off * old_s, 0, old_s, s_hr_fbo, rx[k], ry[k], rw[k], rh[k], new_s);
    const double rects_ms = dyn_ms_since(&t);
    dyn_wide_step(old_s, new_s);
    // The scratch the copies and stencil rebuilds of the new scale need.
    const int sw = new_s < 3 ? 1024 * new_s : 2048, sh = new_s < 3 ? 512 * new_s : std::min(2048, 512 * new_s);
    // Asks for 2048x1024 at 2x, 2048x1536 at 3x and 2048x2048 from 4x up.
    stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, sw, sh, "copy/stencil scratch",
                   &s_scratch_refused_logged);
    const double wide_ms = dyn_ms_since(&t);
    // Install.
    s_hr_scale = s_out_scale = new_s;
    s_shift_hr = s_shift_hi = draw_shift(new_s);
    // Uniforms belong to a program, so each program is bound in turn to receive the new shift. A
    // location of -1 means the shader has no such active uniform.
    glUseProgram(s_geo_prog);
    if (s_geo_uShift >= 0) glUniform1f(s_geo_uShift, s_shift_hr);
    glUseProgram(s_tex_prog);
    if (s_tex_uShift >= 0) glUniform1f(s_tex_uShift, s_shift_hr);
    glUseProgram(s_blit_prog);
    if (s_uBlitShift >= 0) glUniform1f(s_uBlitShift, s_shift_hr);
    glUseProgram(0);
    // Only colour was carried over, so the stencil no longer matches it. All of VRAM is marked
    // stale, and the rebuild is done now only if mask checking is on.
    s_stencil_valid = 0;
    s_stencil_stale = {0, 0, 1023, 511, 1};
    if (s_mask_check) rebuild_mask_stencils();
    pass_gens_forget();
    // Every cell is marked dirty, so the next present does not treat the rescaled picture as
    // unchanged.
    for (uint64_t& w : s_present_dirty) w = ~0ull;
    clean_state();
    const double total_ms =
        1000.0 * (double)(SDL_GetPerformanceCounter() - t_start) /
        (double)std::max<uint64_t>(SDL_GetPerformanceFrequency(), 1);
    // One lock covers the whole group, so a reader cannot pair the levels of one step with the
    // times of another.
    dyn_stats_lock();
    ++s_dyn_stats.steps;
    s_dyn_stats.last_from = old_s;
    s_dyn_stats.last_to = new_s;
    s_dyn_stats.last_ms = total_ms;
    s_dyn_stats.last_prep_ms = prep_ms;
    s_dyn_stats.last_seed_ms = seed_ms;
    s_dyn_stats.last_rects_ms = rects_ms;
    s_dyn_stats.last_wide_ms = wide_ms;
    s_dyn_stats.rects = nr;
    dyn_stats_unlock();
    if (s_dyn_timing > 0) {
        std::printf("korvantel: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, "
                    "rects back %.2f, wide %.2f)\n",
                    old_s, new_s, total_ms, prep_ms, snap_ms, reseed_ms, rects_ms, wide_ms);
        std::fflush(stdout);
    }
    return 1;
}

void glr::dyn_after_present() {
    if (!s_dyn_pending) return;
    const int level = s_dyn_pending;
    // Cleared before the call because dyn_apply sets it again when it has to defer. Clearing
    // afterwards would lose that request.
    s_dyn_pending = 0;
    dyn_apply(level);
}

// Bring-up: the ceiling when dynamic resolution was asked for before the
// context came up.
void glr::dyn_bring_up() {
    dyn_forget_objects();
    // At 1x there is no lower level to step to, so nothing is allocated. Window mode and
    // CPU-authoritative mode also keep a fixed scale.
    if (!s_dyn_on || !s_ctx || s_hiw || s_cpu_auth_dual || s_hr_scale <= 1) return;
    if (dyn_resources()) {
        // The scale at start becomes the ceiling, and later requests are clamped to it.
        s_alloc_scale = s_hr_scale;
        std::printf("korvantel: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling "
                    "%dx)\n",
                    s_hr_scale, s_hr_scale);
    } else {
        std::printf("korvantel: GL dynamic resolution unavailable (step resources failed); the scale stays %dx\n",
                    s_hr_scale);
    }
    std::fflush(stdout);
}

// words[0] is the level and words[1] to words[5] are the display area in the order of
// s_dyn_rth_disp. The valid flag is dropped afterwards, so later steps use the live display again.
void gl_dyn_apply_recorded(const int32_t words[6]) {
    std::memcpy(s_dyn_rth_disp, words + 1, sizeof s_dyn_rth_disp);
    s_dyn_rth_disp_valid = 1;
    dyn_apply(words[0]);
    s_dyn_rth_disp_valid = 0;
}

void gl_dynres_fail_allocs_for_tests(int on) { s_dyn_fail_allocs = on; }

void gl_renderer_set_dynamic_resolution(int on) {
    // Before a context exists the wish is only stored, and dyn_bring_up acts on it later.
    if (!s_ctx) {
        s_dyn_on = on;
        return;
    }
    gl_rth_take_back("set_dynamic_resolution");
    s_dyn_on = on;
    if (!s_raster_ok) return;
    if (on) {
        if (!s_alloc_scale && !s_hiw && !s_cpu_auth_dual && s_hr_scale > 1 && dyn_resources())
            s_alloc_scale = s_hr_scale;
    } else if (s_alloc_scale) {
        // Switching off does not drop the ceiling. It queues a return to it after the next
        // present, or cancels a pending step when the scale is already there.
        s_dyn_pending = s_alloc_scale == s_out_scale ? 0 : s_alloc_scale;
    }
}

int gl_renderer_dynamic_resolution_ceiling() {
    return s_dyn_on && s_raster_ok ? s_alloc_scale : 0;
}

// Returns 1 when the request was accepted, which does not mean the scale has changed. Out-of-range
// levels are clamped, so 9 with a ceiling of 4 asks for 4.
int gl_renderer_request_internal_scale(int level) {
    if (!s_alloc_scale || !s_raster_ok) return 0;
    const int lv = std::clamp(level, 1, s_alloc_scale);
    // A result of 0 or more means the request went into the recording; a negative one means it
    // must be handled here.
    if (gl_rth_record_scale(lv) >= 0) return 1;
    // Asking for the current scale cancels an earlier request that has not run yet.
    s_dyn_pending = lv == s_out_scale ? 0 : lv;
    return 1;
}

int gl_renderer_step_internal_scale_now(int level) {
    if (!s_alloc_scale || !s_raster_ok) return 0;
    const int lv = std::clamp(level, 1, s_alloc_scale);
    const int r = gl_rth_record_scale(lv);
    if (r >= 0) return r;
    // Drops an older request so that it cannot undo this step after the next present. It comes
    // first because dyn_apply may leave a new one pending.
    s_dyn_pending = 0;
    if (!dyn_apply(lv)) return 0;
    return s_out_scale == lv ? 1 : 0;
}

// Copies the counters under the lock, then fills in the live fields. The side that records frames
// sees the recorded scale and no pending level; otherwise the renderer's own values are given.
void gl_renderer_dynres_stats(GlDynresStats* out) {
    if (!out) return;
    dyn_stats_lock();
    *out = s_dyn_stats;
    dyn_stats_unlock();
    out->reserved = 0;
    if (gl_rth_main_side()) {
        out->level = s_raster_ok ? gl_rth_recorded_scale() : 0;
        out->pending = 0;
    } else {
        out->level = s_raster_ok ? s_out_scale : 0;
        out->pending = s_dyn_pending;
    }
    out->ceiling = s_raster_ok && s_dyn_on ? s_alloc_scale : 0;
}

void gl_renderer_host_ledger(GlHostLedger* out) {
    if (out) *out = s_dyn_ledger;
}
