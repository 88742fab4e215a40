// OpenGL renderer: temporal frame blending and the render-pass generation
// slots it presents.
#include "gpu/gl/gl_state.h"

// Captures guest frames into a small set of textures and presents them at a higher rate, pacing
// the caller while it does so. interp_present_frame runs the two halves in order: interp_capture
// stores the picture and may pick a rendered-ahead generation, then interp_present_source_interval
// promotes that pick and walks the schedule's ticks. At each tick pass_gen_present gets the first
// chance to draw, and the blend of the two captures is the fallback. Both halves share the capture
// count s_interp_valid, the current and previous indices and the slot state in s_pgen. Changes to
// the rates, the source or the suspension go through interp_reset, so old captures are not mixed
// with new ones.
static int s_interp_hold = 0, s_interp_blend_mode = 0;
static double s_interp_target_hz = 0.0, s_interp_host_hz = 0.0;
static int s_interp_diag = 0;
// The current and previous values are indices into s_interp_tex. The source size is kept apart
// from the capture size because a capture may be scaled down. An origin of -1 means no frame has
// been seen since the last reset.
static int s_interp_cur = 0, s_interp_prev = 0, s_interp_src_w = 0, s_interp_src_h = 0, s_interp_linear = 0,
           s_interp_force_4_3 = 0, s_interp_origin_x = -1, s_interp_origin_y = -1;
static FrameFlipTracker s_interp_flip{};
// The part of the blend that the next interval covers; 0 to 1 is a whole guest frame. The flip
// tracker narrows it when one picture lasts several intervals.
static double s_interp_phase_lo = 0.0, s_interp_phase_hi = 1.0;
static int s_interp_xr_gated = 0;
static uint64_t s_interp_captures = 0, s_interp_swaps = 0, s_interp_duplicates = 0;
// The slot from 0 to 2 that pass_gens_match picked, or -1 for none. It is consumed when the next
// interval begins.
static int s_pgen_promote = -1;
static uint64_t s_pdump_gen = 0;

// ---------------------------------------------------------------- temporal frame blending
// Above the guest frame rate each displayed guest frame is captured, and the
// following guest-frame window is presented several times, mixing the
// previous and the current capture with a weight that grows across the
// window. The window's end also paces the game. Render-pass generations
// (in-between frames rendered ahead) are shown instead when one matches.

uint64_t glr::interp_sdl_now() { return SDL_GetPerformanceCounter(); }
// Zero means SDL's counter frequency is used.
static uint64_t s_interp_freq_override = 0;
static void (*s_interp_sleep)(uint32_t) = psx_host_sleep_micros;
static uint64_t s_interp_last_ticks[16];
static int s_interp_last_n = 0;

uint64_t glr::interp_freq() {
    return s_interp_freq_override ? s_interp_freq_override : SDL_GetPerformanceFrequency();
}

// Replaces the clock, or restores the defaults for a null pointer or for each member left empty. A
// custom now and freq must use the same unit, since waits divide tick differences by interp_freq.
void gl_interp_set_clock(const GlInterpClock* c) {
    s_interp_now = c && c->now ? c->now : interp_sdl_now;
    s_interp_freq_override = c ? c->freq : 0;
    s_interp_sleep = c && c->sleep_us ? c->sleep_us : psx_host_sleep_micros;
}

int gl_interp_last_present_ticks(uint64_t* out, int cap) {
    const int n = std::min(cap, s_interp_last_n);
    for (int i = 0; i < n; ++i) out[i] = s_interp_last_ticks[i];
    return n;
}

// Invalidates the slots but keeps their textures, so pass_gen_reserve can reuse them at the same
// size.
void glr::pass_gens_forget() {
    for (GlPassGen& g : s_pgen) {
        g.valid = 0;
        g.shown = 0;
    }
    s_pgen_promote = -1;
}

// Keeps the textures and the running counters. The zeroed sizes make the next capture count as a
// rebuild, which reallocates the storage and starts again from no captures.
void glr::interp_reset() {
    s_interp_valid = 0;
    s_interp_w = s_interp_h = s_interp_src_w = s_interp_src_h = 0;
    s_interp_source_path = -1;
    frame_interpolation_schedule_reset(&s_interp_schedule);
    frame_flip_tracker_reset(&s_interp_flip);
    s_interp_origin_x = s_interp_origin_y = -1;
    s_interp_phase_lo = 0.0;
    s_interp_phase_hi = 1.0;
    pass_gens_forget();
}

// A change of the OpenXR session state resets the blend; 1 while a session
// runs.
static int interp_xr_check() {
    const int xr = psx_openxr_session_active() ? 1 : 0;
    // Only a change resets, so callers can ask at every tick without losing the captures.
    if (xr != s_interp_xr_gated) {
        s_interp_xr_gated = xr;
        interp_reset();
    }
    return xr;
}

// The capture size: the source, or in window mode the smaller letterbox of
// the window.
static void hiw_capture_size(int sw, int sh, int force_4_3, int* w, int* h) {
    *w = sw;
    *h = sh;
    if (!s_hiw || !s_window) return;
    int W = 0, H = 0;
    window_size(&W, &H);
    if (W <= 0 || H <= 0) return;
    int vx, vy, vw, vh;
    present_viewport(W, H, force_4_3, &vx, &vy, &vw, &vh);
    // The areas are compared in 64 bits so large sizes cannot overflow. With a 2560x1920 source
    // and a 1440x1080 viewport, 1555200 is less than 4915200, so the capture is 1440x1080. A
    // larger viewport keeps the source size.
    if ((int64_t)vw * vh < (int64_t)sw * sh) {
        *w = vw;
        *h = vh;
    }
}

// Draws one mix of two textures into the window, swaps, and books the time spent. Passing the same
// texture twice shows it unmixed. It relies on the capture state for size, filter and aspect, so
// callers check s_interp_valid first.
static int interp_present_pair(GLuint prev, GLuint cur, float weight, int mode) {
    const uint64_t t0 = s_interp_now();
    int W, H;
    window_size(&W, &H);
    int vx, vy, vw, vh;
    present_viewport(W, H, s_interp_force_4_3, &vx, &vy, &vw, &vh);
    // When the picture fills the whole window there is no border left to clear or decorate.
    const bool covers = vx <= 0 && vy <= 0 && vw >= W && vh >= H;
    if (!covers) clear_window(W, H);
    if (s_bezel_tex && !covers && W > 0 && H > 0) present_bezel(W, H);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glViewport(vx, vy, vw, vh);
    const GLint filt = s_interp_linear ? GL_LINEAR : GL_NEAREST;
    // Unit 0 holds the previous picture and unit 1 the current one, matching the sampler uniforms
    // set below.
    for (int unit = 0; unit < 2; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, unit ? cur : prev);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filt);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filt);
    }
    glUseProgram(s_interp_prog);
    uni1i(s_interp_uPrev, 0);
    uni1i(s_interp_uCurr, 1);
    uni1f(s_interp_uAlpha, weight);
    uni1i(s_interp_uBlendMode, mode);
    uni1f(s_interp_uGamma, s_present_gamma);
    uni4f(s_interp_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
    // Scanlines follow the source height rather than the capture height, so a reduced capture does
    // not change their count.
    present_set_scanline(s_interp_uScanline, s_interp_uScanStrength, s_interp_uScanLines, s_interp_uScanScale,
                         (float)s_interp_src_h, (float)s_interp_src_h, (float)vh);
    glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    // Unit 1 is released first so that unit 0 is left as the active one.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    pres_record(4, 0, 0, s_interp_w, s_interp_h, vx, vy, vw, vh);
    // Cleared before the swap so that a value read afterwards belongs to this present.
    s_dyn_last_swap_ticks = 0;
    gl_swap_with_osd();
    ++s_interp_swaps;
    const uint64_t t1 = s_interp_now();
    const uint64_t dt = t1 > t0 ? t1 - t0 : 0;
    s_present_ticks_accum += dt;
    s_present_cost_ema = render_pass_ema(s_present_cost_ema, (double)dt);
    if (s_dyn_on) {
        ++s_dyn_ledger.presents;
        // Only the time outside the swap is charged here: 900 ticks in total with 600 in the swap
        // adds 300. The test keeps the unsigned subtraction from wrapping.
        if (s_dyn_last_swap_ticks < dt) s_dyn_ledger.present_ticks += dt - s_dyn_last_swap_ticks;
    }
    return 1;
}

// Copies a generation's VRAM rectangle from its surface into a texture;
// leaves the read framebuffer bound to the surface.
void glr::pass_capture_into(GLuint tex, const GlPassGen& g) {
    hiw_flush_queue();
    const int S = s_out_scale;
    GLuint fbo = 0;
    if (g.source_path == 0) {
        fbo = s_hr_fbo;
    } else {
        // Any other path reads a wide surface, found by the base that equals the generation's x
        // origin. With no such surface the texture keeps its earlier content.
        for (int i = 0; i < kWideSlots; ++i)
            if (s_wide_fbo[i] && s_wide_base[i] == g.origin_x) fbo = s_wide_fbo[i];
        if (!fbo) return;
    }
    // A wide surface starts at its own base, so its x offset is 0. The main surface is addressed
    // by VRAM position: origin 320 at scale 4 starts at 1280.
    const int sx = g.source_path == 0 ? g.origin_x * S : 0;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The copy is limited to the capture size, which may be smaller than the scaled source.
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sx, g.origin_y * S, std::min(g.cap_w, g.src_w * S),
                        std::min(g.cap_h, g.src_h * S));
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Makes sure a slot owns at least n textures of the given size and returns 1 on success. Textures
// are added as needed and kept for later calls; a new size discards them all.
int pass_gen_reserve(int slot, uint32_t n, int w, int h) {
    if (slot < 0 || slot > 2 || w <= 0 || h <= 0) return 0;
    const uint64_t per = (uint64_t)w * (uint64_t)h * 12u;
    // The count is limited by memory as well as by 17. At 2560x1920, per is 58982400 and the limit
    // is 4, so a request for 5 fails; at 1280x960 the limit is the full 17.
    const uint64_t cap = std::min<uint64_t>(17, 268435456ull / per);
    if (n > cap) {
        s_pass_diag_stage = "generation_slot_cap";
        return 0;
    }
    if (s_pgen_alloc_w[slot] != w || s_pgen_alloc_h[slot] != h) {
        // Without a context the names cannot be deleted, so they are only forgotten.
        if (s_ctx)
            for (GLuint& t : s_pgen_tex[slot])
                if (t) glDeleteTextures(1, &t);
        for (GLuint& t : s_pgen_tex[slot]) t = 0;
        s_pgen_alloc_n[slot] = 0;
        s_pgen_alloc_w[slot] = w;
        s_pgen_alloc_h[slot] = h;
    } else if (s_pgen_alloc_n[slot] >= (int)n) {
        return 1;
    }
    while (s_pgen_alloc_n[slot] < (int)n) {
        // Errors left by earlier calls are drained first, so that one found below belongs to this
        // allocation. An old error is stored only if none has been recorded yet.
        GLenum e = glGetError();
        if (e != GL_NO_ERROR && !s_pass_diag_error) s_pass_diag_error = e;
        drain_gl_errors();
        s_pass_diag_stage = "generation_texture";
        GLuint t = 0;
        glGenTextures(1, &t);
        if (!t) {
            e = glGetError();
            if (e != GL_NO_ERROR) s_pass_diag_error = e;
            drain_gl_errors();
            // Textures made so far stay counted, so a later call continues from there.
            return 0;
        }
        glBindTexture(GL_TEXTURE_2D, t);
        tex_params_clamped(GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        e = glGetError();
        if (e != GL_NO_ERROR) s_pass_diag_error = e;
        drain_gl_errors();
        s_pgen_tex[slot][s_pgen_alloc_n[slot]++] = t;
        ++s_pass_allocs;
    }
    return 1;
}

const char* gl_pass_diag_stage() { return s_pass_diag_stage ? s_pass_diag_stage : ""; }

// Writes the slot's frames as PNG files named by generation number, frame index and position. The
// dump allowance drops by one per generation, not per image.
static void pass_dump_generation(int slot) {
    if (slot < 0 || slot > 2) return;
    const GlPassGen& g = s_pgen[slot];
    const int w = s_pgen_alloc_w[slot], h = s_pgen_alloc_h[slot];
    uint8_t* rgb = w > 0 && h > 0 ? static_cast<uint8_t*>(std::malloc((size_t)w * h * 3)) : nullptr;
    if (!rgb) return;
    // Rows of three-byte pixels need not be a multiple of four. At width 321 a row is 963 bytes,
    // and the default alignment would pad it to 964 and write past the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    for (uint32_t i = 0; i < g.frames && i < 17 && (int)i < s_pgen_alloc_n[slot]; ++i) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pgen_tex[slot][i], 0);
        glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        char path[512];
        std::snprintf(path, sizeof path, "%s/g%03llu_%02u_a%05u.png", s_pdump_dir, (unsigned long long)s_pdump_gen, i,
                      g.pos[i]);
        if (FILE* f = std::fopen(path, "wb")) {
            png_write_channels(f, rgb, (uint32_t)w, (uint32_t)h, 3);
            std::fclose(f);
        }
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    std::free(rgb);
    ++s_pdump_gen;
    if (s_pdump_left > 0) --s_pdump_left;
}

// Presents the promoted generation at this tick and returns 1, or returns 0 so that the caller
// falls back to the captures.
int glr::pass_gen_present(uint64_t tick) {
    if (s_pgen_cur < 0 || s_pgen_cur > 2) return 0;
    GlPassGen& g = s_pgen[s_pgen_cur];
    // A generation is usable only while it matches the path and size of the current capture;
    // otherwise the picture would jump between the two sources.
    if (!g.valid || !g.shown || g.span <= 0.0 || g.source_path != s_interp_source_path || g.cap_w != s_interp_w ||
        g.cap_h != s_interp_h)
        return 0;
    // Position within the generation: a base of 1000, a span of 2000 and a tick of 1500 give 0.25.
    const double t = ((double)tick - g.time_base) / g.span;
    uint32_t a = 0, b = 0;
    float weight = 0.0f;
    // When no frame can be selected for this position the generation is retired, so the remaining
    // ticks use the blend.
    if (!render_pass_gen_select_mode(g.pos, g.frames, t, s_interp_hold, &a, &b, &weight)) {
        ++s_pgen_expired;
        g.valid = 0;
        g.shown = 0;
        return 0;
    }
    if (!s_ctx || !s_interp_enabled) return 0;
    // The session check can reset the blend, so it has to come before the s_interp_valid test and
    // the draw.
    if (interp_xr_check() || s_interp_suspended || s_interp_valid == 0) return 0;
    interp_present_pair(s_pgen_tex[s_pgen_cur][a], s_pgen_tex[s_pgen_cur][b], weight, s_interp_blend_mode);
    ++s_pgen_presents;
    if (a != b) ++s_pgen_blends;
    if (t > 1.015625) ++s_pgen_late;
    return 1;
}

// Blocks until the tick, sleeping for the long part and polling the clock for the rest. A tick
// already past returns at once and adds no idle time.
static void interp_wait_until(uint64_t tick, uint64_t freq) {
    if (!tick || !freq) return;
    const uint64_t t0 = s_interp_now();
    uint64_t now = t0;
    while (now < tick) {
        const double rem_us = (double)(tick - now) * 1e6 / (double)freq;
        // Sleeping stops 200 microseconds early to leave room for a late wake-up: with 1000 left
        // it sleeps 800, then polls. At 300 or less it only polls.
        if (rem_us > 300.0) s_interp_sleep((uint32_t)(rem_us - 200.0));
        now = s_interp_now();
    }
    const uint64_t waited = now - t0;
    s_idle_ticks_accum += waited;
    if (s_dyn_on) s_dyn_ledger.idle_ticks += waited;
}

// Matches the valid, not yet shown generations against the frame about to
// be captured and picks the oldest match for promotion.
static void pass_gens_match(int ox, int oy, int cap_w, int cap_h, int path) {
    // Cycles per guest frame: 564480 at 60 Hz. The maximum guards against a rate of zero.
    const double per_vblank = 33868800.0 / std::max(s_interp_source_hz, 1.0);
    const uint64_t now = psx_cycle_count;
    int best = -1;
    for (int i = 0; i < 3; ++i) {
        GlPassGen& g = s_pgen[i];
        if (!g.valid || g.shown) continue;
        // A generation expires after four times its own length: with one period at 60 Hz, after
        // 2257920 cycles. A cycle counter that moved backwards also drops it, and testing that
        // first keeps the subtraction from wrapping.
        if (now < g.cycle || (double)(now - g.cycle) > 4.0 * std::max<uint32_t>(g.periods, 1) * per_vblank) {
            g.valid = 0;
            continue;
        }
        const int32_t a[5] = {g.origin_x, g.origin_y, g.source_path, g.cap_w, g.cap_h};
        const int32_t b[5] = {ox, oy, path, cap_w, cap_h};
        if (render_pass_gen_flip_matches(g.flip_expected, a, b) && (best < 0 || g.seq < s_pgen[best].seq)) best = i;
    }
    s_pgen_promote = best;
    // A new frame that no waiting generation matches also ends the one on display, since it no
    // longer follows the game; presentation returns to the captures.
    if (best < 0 && s_pgen_cur >= 0 && s_pgen_cur <= 2) {
        GlPassGen& shown = s_pgen[s_pgen_cur];
        if (shown.valid) ++s_pgen_unmatched;
        shown.valid = 0;
        shown.shown = 0;
    }
}

// Stores the picture as the newest capture and sets the phase for the coming interval. With the
// flip-aware source, a repeated picture only advances the phase and leaves both captures alone.
static int interp_capture(GLuint fbo, int x, int y, int w, int h, int S, int linear, int force_4_3, int path,
                          int ox, int oy, int changed) {
    const int sx = x * S, sy = y * S, sw = w * S, sh = h * S;
    int cw, ch;
    hiw_capture_size(sw, sh, force_4_3, &cw, &ch);
    // Any change of size, path or aspect starts over, because captures of different shape or
    // origin cannot be mixed.
    const int rebuild = cw != s_interp_w || ch != s_interp_h || sw != s_interp_src_w || sh != s_interp_src_h ||
                        path != s_interp_source_path || force_4_3 != s_interp_force_4_3;
    // Without the flip-aware source each call counts as a new frame with a full blend, and
    // generations are not matched.
    if (!s_interp_source) {
        s_interp_phase_lo = 0.0;
        s_interp_phase_hi = 1.0;
    } else {
        const int fresh = frame_flip_is_new_frame(rebuild, s_interp_valid == 0, changed, ox, oy, s_interp_origin_x,
                                                  s_interp_origin_y);
        // Stored only after the comparison above, which needs the previous origin.
        s_interp_origin_x = ox;
        s_interp_origin_y = oy;
        frame_flip_tracker_vblank(&s_interp_flip, fresh, &s_interp_phase_lo, &s_interp_phase_hi);
        if (!fresh) {
            ++s_interp_duplicates;
            return 1;
        }
        pass_gens_match(ox, oy, cw, ch, path);
    }
    if (rebuild) {
        s_interp_w = cw;
        s_interp_h = ch;
        s_interp_src_w = sw;
        s_interp_src_h = sh;
        s_interp_valid = 0;
        s_interp_cur = s_interp_prev = 0;
        for (GLuint t : s_interp_tex) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // The first capture goes to texture 0, the second to the other one, and later ones overwrite
    // the older of the pair. Three captures thus use 0, 1, 0, leaving 0 current and 1 previous.
    const int target = s_interp_valid == 0 ? 0 : s_interp_valid == 1 ? 1 - s_interp_cur : s_interp_prev;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    // Equal sizes allow a direct copy; otherwise a blit scales the picture into the smaller
    // texture.
    if (cw == sw && ch == sh) {
        glBindTexture(GL_TEXTURE_2D, s_interp_tex[target]);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sx, sy, sw, sh);
        glBindTexture(GL_TEXTURE_2D, 0);
    } else {
        if (!s_interp_fbo) glGenFramebuffers(1, &s_interp_fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_interp_fbo);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_interp_tex[target], 0);
        // A blit is clipped by the scissor box, so it must be off to fill the whole capture.
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(sx, sy, sx + sw, sy + sh, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, linear ? GL_LINEAR : GL_NEAREST);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (s_interp_valid >= 1) {
        // The old current index moves to previous before the new target replaces it below. After a
        // single capture both indices are 0, so the picture is mixed with itself.
        s_interp_prev = s_interp_cur;
        s_interp_valid = 2;
    } else {
        s_interp_valid = 1;
    }
    s_interp_cur = target;
    ++s_interp_captures;
    s_interp_linear = linear;
    s_interp_force_4_3 = force_4_3;
    s_interp_source_path = path;
    return 1;
}

// Presents one guest-frame window and returns when it ends. If the schedule does not start,
// nothing is drawn or waited for, and a pending promotion stays pending.
static void interp_present_source_interval() {
    const uint64_t freq = interp_freq();
    if (!frame_interpolation_schedule_begin_phase(&s_interp_schedule, s_interp_now(), freq, s_interp_source_hz,
                                                  s_interp_target_hz, s_interp_phase_lo, s_interp_phase_hi))
        return;
    ++s_intervals_since_plan;
    // Promotion happens once the window is known, because the generation's time base and span come
    // from it.
    if (s_pgen_promote >= 0) {
        if (s_pgen_cur >= 0 && s_pgen_cur <= 2) {
            s_pgen[s_pgen_cur].valid = 0;
            s_pgen[s_pgen_cur].shown = 0;
        }
        s_pgen_cur = s_pgen_promote;
        GlPassGen& g = s_pgen[s_pgen_cur];
        g.shown = 1;
        g.time_base = s_interp_schedule.window_start;
        // A generation may cover several guest frames: two periods with a window of 16000 ticks
        // give a span of 32000.
        g.span = (double)std::max<uint32_t>(g.periods,
                  1) * (s_interp_schedule.window_end - s_interp_schedule.window_start);
        s_pgen_promote = -1;
        // When no flip is expected, frame 0 is copied again from the surface as it stands now. The
        // read framebuffer is then unbound, as the copy leaves it bound.
        if (!g.flip_expected && s_pgen_alloc_n[s_pgen_cur] > 0) {
            pass_capture_into(s_pgen_tex[s_pgen_cur][0], g);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        }
        ++s_pgen_promotions;
        if (s_pdump_left > 0) pass_dump_generation(s_pgen_cur);
    }
    s_interp_last_n = 0;
    uint64_t tick = 0;
    float weight = 0.0f;
    while (frame_interpolation_schedule_next(&s_interp_schedule, s_interp_now(), &tick, &weight)) {
        interp_wait_until(tick, freq);
        latency_ring_mark(2);
        // Only the first 16 ticks are recorded; later ones are still presented.
        if (s_interp_last_n < 16) s_interp_last_ticks[s_interp_last_n++] = tick;
        if (!pass_gen_present(tick) && s_ctx && s_interp_enabled) {
            // Hold mode uses full weight, which shows the current capture alone.
            const float w = s_interp_hold ? 1.0f : weight;
            if (!interp_xr_check() && !s_interp_suspended && s_interp_valid > 0)
                interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur], w, s_interp_blend_mode);
        }
        latency_ring_mark(3);
    }
    // Waits out the rest of the window even when nothing was drawn, so the pace stays the same.
    interp_wait_until(frame_interpolation_schedule_end(&s_interp_schedule), freq);
    static uint64_t diag_t = 0, diag_swaps = 0, diag_caps = 0;
    const uint64_t now = s_interp_now();
    if (!diag_t) {
        diag_t = now;
        diag_swaps = s_interp_swaps;
        // Reports rates averaged since the last report, at least five seconds apart. With 300
        // captures and 600 swaps in 5 seconds it prints 60.00 and 120.00.
        diag_caps = s_interp_captures;
    } else if (s_interp_diag && freq && now - diag_t >= 5 * freq) {
        const double secs = (double)(now - diag_t) / (double)freq;
        std::printf("korvantel: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                    (double)(s_interp_captures - diag_caps) / secs, (double)(s_interp_swaps - diag_swaps) / secs);
        std::fflush(stdout);
        diag_t = now;
        diag_swaps = s_interp_swaps;
        diag_caps = s_interp_captures;
    }
}

// The present path's blending step: 1 when blending presented the frame.
int glr::interp_present_frame(GLuint fbo, int x, int y, int w, int h, int scale, int linear, int force_4_3,
                                int path, int ox, int oy, int changed) {
    if (!s_interp_enabled) return 0;
    // A return of 0 here means nothing was captured, presented or waited for, so the caller has to
    // do it.
    if (interp_xr_check() || s_interp_suspended || !fbo || w <= 0 || h <= 0) return 0;
    interp_capture(fbo, x, y, w, h, scale, linear, force_4_3, path, ox, oy, changed);
    // The held frame is the source picture, not a blend of two.
    if (!hold_capture_native_fbo(fbo, x, y, w, h, scale, force_4_3, linear)) hold_capture_drawable();
    interp_present_source_interval();
    return 1;
}

// Turns blending on or off and sets its rates and type. A type of 1 selects the adaptive mix, 2
// selects hold, and any other value the linear mix.
void gl_renderer_set_interpolation(int enable, double host_hz, int req_hz, double guest_hz, int type) {
    gl_rth_take_back("set_interpolation");
    // A positive request wins over the host rate, and the guest rate is the lower limit. A request
    // of 0 on a 144 Hz host gives 144; a request of 30 with a 60 Hz guest gives 60.
    double target = req_hz > 0 ? (double)req_hz : host_hz;
    target = std::max(target, guest_hz);
    int on = enable ? 1 : 0;
    // Written as a negated range so that a guest rate that is not a number also disables blending.
    // A target above 1000 turns it off as well.
    if (on && !(guest_hz >= 1.0 && guest_hz <= 1000.0 && guest_hz <= target && target <= 1000.0)) on = 0;
    const char* d = std::getenv("PSX_GL_INTERP_DIAG");
    s_interp_diag = d && d[0] && d[0] != '0' ? 1 : 0;
    // Repeating the same settings keeps the captures. While off, both rates are stored as 0, so
    // the comparison uses 0 for that case.
    if (on != s_interp_enabled || (on ? guest_hz : 0.0) != s_interp_source_hz ||
        (on ? target : 0.0) != s_interp_target_hz)
        interp_reset();
    s_interp_enabled = on;
    s_interp_host_hz = host_hz;
    s_interp_blend_mode = type == 1 ? 1 : 0;
    s_interp_hold = type == 2 ? 1 : 0;
    if (on) {
        s_interp_target_hz = target;
        s_interp_source_hz = guest_hz;
        std::printf("korvantel: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the "
                    "render thread (%s; no motion vectors)\n",
                    target, guest_hz,
                    type == 1   ? "change-adaptive blend"
                    : type == 2 ? "hold, in-between frames from render passes"
                                : "linear blend");
    } else {
        s_interp_target_hz = s_interp_source_hz = 0.0;
        std::printf("korvantel: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
    }
    std::fflush(stdout);
}

// Changes only how the pictures are mixed, so the captures stay valid and no reset is needed.
void gl_renderer_set_interpolation_blend(int type) {
    gl_rth_take_back("set_interpolation_blend");
    s_interp_blend_mode = type == 1 ? 1 : 0;
    s_interp_hold = type == 2 ? 1 : 0;
}

void gl_renderer_set_interpolation_suspended(bool suspended) {
    // While commands are being recorded the request becomes a recorded word, and the state here is
    // left unchanged by this call.
    if (gl_rth_recording() && gl_rth_record_word(RTK_INTERP_SUSPEND, suspended ? 1 : 0)) return;
    const int s = suspended ? 1 : 0;
    if (s != s_interp_suspended) interp_reset();
    s_interp_suspended = s;
}

// A source of 1 captures only new guest frames; any other value captures on each call. The switch
// resets because the phase and origins of one mode mean nothing in the other.
void gl_renderer_set_interpolation_source(int source) {
    gl_rth_take_back("set_interpolation_source");
    const int s = source == 1 ? 1 : 0;
    if (s != s_interp_source) interp_reset();
    s_interp_source = s;
    if (s && s_interp_enabled) {
        std::printf("korvantel: GL temporal blending follows guest frame flips (flip-aware source)\n");
        std::fflush(stdout);
    }
}

// Returns 1 while the blending path does the waiting. The answer can change between calls, and
// asking can itself reset the blend when the XR session state has changed.
int gl_renderer_interpolation_owns_cadence() {
    if (!s_ctx || !s_interp_enabled) return 0;
    if (interp_xr_check()) return 0;
    return s_interp_suspended ? 0 : 1;
}

// Each pointer may be null. held receives the number of usable captures, from 0 to 2, and
// presents_hz is the configured target, not a measured rate.
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* held, double* host_hz, double* presents_hz,
                                    uint64_t* swaps) {
    gl_rth_take_back("interpolation_diag");
    if (enabled) *enabled = s_interp_enabled;
    if (suspended) *suspended = s_interp_suspended;
    if (held) *held = s_interp_valid;
    if (host_hz) *host_hz = s_interp_host_hz;
    if (presents_hz) *presents_hz = s_interp_target_hz;
    if (swaps) *swaps = s_interp_swaps;
}

// Duplicates are counted only with the flip-aware source, and these totals survive a reset.
void gl_renderer_interpolation_source_diag(int* source, int* cadence, uint64_t* captures, uint64_t* duplicates) {
    gl_rth_take_back("interpolation_source_diag");
    if (source) *source = s_interp_source;
    if (cadence) *cadence = (int)s_interp_flip.cadence;
    if (captures) *captures = s_interp_captures;
    if (duplicates) *duplicates = s_interp_duplicates;
}
