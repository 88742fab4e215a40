// OpenGL renderer: VRAM coherence between the CPU copy and the GPU surfaces:
// the coherence log, CPU uploads, pack, read-back and the 24-bit scan-out.
#include "gpu/gl/gl_state.h"

// Keeps the 1024x512 array of 16-bit VRAM words in main memory in step with its GPU copies: a
// scaled surface that receives draws, and an integer texture holding the raw words. CPU writes
// queue up as rectangles with inclusive corners, and flush_cpu_upload sends them to both copies.
// Drawn pixels go the other way: pack_flush turns them into raw words and ensure_cpu reads those
// back. The order is batched draws, queued uploads, pack, read-back, because a later step would
// otherwise miss or overwrite the work of an earlier one. While a 24-bit display shows,
// depth24_upload_policy switches to a mode in which the CPU copy rules, and repairs the GPU copies
// on the way out.
static int s_rt_up_diag_on = -1;

// ---------------------------------------------------------------- coherence log

// Sets (on) or clears the present-dirty bits of the tiles a VRAM rectangle
// touches, cut at the VRAM edges; 0 when that leaves nothing.
int glr::present_dirty_set(int x0, int y0, int x1, int y1, int on) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x0 > x1 || y0 > y1) return 0;
    // A tile is 16x16 words, so one 64-bit word holds a row of tiles. For x 20 to 40, b0 is 1 and
    // b1 is 2, giving 7 & ~1 = 6, which is bits 1 and 2. Column 63 is handled apart because
    // shifting a 64-bit value by 64 is undefined.
    const int b0 = x0 >> 4, b1 = x1 >> 4;
    const uint64_t bits = (b1 == 63 ? ~0ull : ((1ull << (b1 + 1)) - 1)) & ~((1ull << b0) - 1);
    for (int j = y0 >> 4; j <= (y1 >> 4); ++j)
        s_present_dirty[j] = on ? s_present_dirty[j] | bits : s_present_dirty[j] & ~bits;
    return 1;
}

void glr::present_dirty_mark(int x0, int y0, int x1, int y1) {
    if (present_dirty_set(x0, y0, x1, y1, 1)) ++s_probe_dirty_marks;
}

// The sequence number advances even when the ring could not be allocated, and the dirty marking
// below still happens then. Once 65536 events are stored, a new one overwrites the oldest.
void coh_record(int kind, int x0, int y0, int x1, int y1) {
    if (!s_coh_ring) s_coh_ring = static_cast<GlCoherenceEvent*>(std::calloc(65536, sizeof(GlCoherenceEvent)));
    const uint64_t n = s_coh_seq++;
    if (s_coh_ring) {
        GlCoherenceEvent& e = s_coh_ring[n & 65535];
        e.frame = (uint32_t)frame_now();
        e.kind = (uint8_t)kind;
        e.x0 = (int16_t)x0;
        e.y0 = (int16_t)y0;
        e.x1 = (int16_t)x1;
        e.y1 = (int16_t)y1;
    }
    // The pack (6) and the read-back (7) mark no tiles: they move existing content between copies
    // and do not change the picture.
    if (kind == 1 || kind == 2 || kind == 4 || kind == 5) present_dirty_mark(x0, y0, x1, y1);
}

void glr::invalidate_present_state() {
    stereo_invalidate();
    for (uint64_t& w : s_present_dirty) w = ~0ull;
    s_force_present_remaining = 8;
    s_last_present_path = -1;
    s_hold_kind = 0;
    interp_reset();
}

// Grows a scratch texture to at least the wanted size; 0 when the GPU
// refuses (reported once per scratch).
int glr::stage_tex_grow(GLuint tex, int* cw, int* ch, int ww, int wh, const char* label, int* logged) {
    // The size never shrinks and each side grows by itself: a 640x480 scratch asked for 320x512
    // becomes 640x512.
    if (*cw >= ww && *ch >= wh) return 1;
    const int nw = std::max(*cw, ww), nh = std::max(*ch, wh);
    bool ok = !(s_gl_max_dim > 0 && std::max(nw, nh) > s_gl_max_dim);
    if (ok) {
        // Errors left by earlier calls are drained first, so that the check below reports on this
        // allocation alone.
        drain_gl_errors();
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        if (glGetError() == GL_NO_ERROR) {
            glBindTexture(GL_TEXTURE_2D, 0);
            *cw = nw;
            *ch = nh;
            return 1;
        }
        // Allocates the old size again so that the texture matches *cw and *ch, which stay
        // unchanged. Its former contents are not kept.
        if (*cw > 0 && *ch > 0)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *cw, *ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        drain_gl_errors();
        ok = false;
    }
    if (!*logged) {
        std::printf("korvantel: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", label, nw, nh, s_gl_max_dim,
                    *cw, *ch);
        std::fflush(stdout);
        *logged = 1;
    }
    return 0;
}

// ---------------------------------------------------------------- uploads, pack, read-back

void glr::up_add(int x0, int y0, int x1, int y1) {
    // Corners are inclusive. A rectangle wholly outside VRAM ends up with its corners crossed and
    // is dropped.
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    if (x0 > x1 || y0 > y1) return;
    // The first queued rectangle that can absorb the new one ends the search. A grown entry is not
    // compared with the rest, so entries may overlap; those words are then uploaded twice, from
    // the same CPU copy.
    for (int i = 0; i < s_up_nrects; ++i) {
        GlDirtyRect& r = s_up_rects[i];
        if (x0 >= r.x0 && x1 <= r.x1 && y0 >= r.y0 && y1 <= r.y1) return;
        if (x0 <= r.x0 && x1 >= r.x1 && y0 <= r.y0 && y1 >= r.y1) {
            r = GlDirtyRect{x0, y0, x1, y1, 1};
            return;
        }
        // With equal rows and touching or overlapping columns the union is exactly a rectangle, so
        // no unwritten word is added: columns 0-63 and 64-127 become 0-127. The next test does the
        // same for equal columns.
        if (y0 == r.y0 && y1 == r.y1 && x0 <= r.x1 + 1 && x1 >= r.x0 - 1) {
            r.x0 = std::min(r.x0, x0);
            r.x1 = std::max(r.x1, x1);
            return;
        }
        if (x0 == r.x0 && x1 == r.x1 && y0 <= r.y1 + 1 && y1 >= r.y0 - 1) {
            r.y0 = std::min(r.y0, y0);
            r.y1 = std::max(r.y1, y1);
            return;
        }
    }
    if (s_up_nrects < 16) {
        s_up_rects[s_up_nrects++] = GlDirtyRect{x0, y0, x1, y1, 1};
        return;
    }
    // The flush empties the list, which makes room for the new entry.
    if (s_raster_ok) {
        flush_cpu_upload();
        s_up_rects[s_up_nrects++] = GlDirtyRect{x0, y0, x1, y1, 1};
        return;
    }
    // Without a working rasteriser nothing can be flushed, so the full list collapses into one
    // bounding box, which may also cover words nobody wrote.
    GlDirtyRect b{x0, y0, x1, y1, 1};
    for (int i = 0; i < 16; ++i) rect_grow(&b, s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1);
    s_up_rects[0] = b;
    s_up_nrects = 1;
}

// Transfers wrap at the VRAM edges, so a block becomes up to four rectangles. With x = 1000 and w
// = 100, w1 is 24: columns 1000-1023 are queued first, then 0-75.
void glr::up_add_transfer(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int w1 = std::min(w, 1024 - x), h1 = std::min(h, 512 - y);
    up_add(x, y, x + w1 - 1, y + h1 - 1);
    if (w > w1) up_add(0, y, w - w1 - 1, y + h1 - 1);
    if (h > h1) up_add(x, 0, x + w1 - 1, h - h1 - 1);
    if (w > w1 && h > h1) up_add(0, 0, w - w1 - 1, h - h1 - 1);
}

// Queues the parts of a block that lie outside the displayed 24-bit band.
static bool depth24_band(int* x0, int* y0, int* x1, int* y1);

static void up_add_outside(int x0, int y0, int x1, int y1, int bx0, int by0, int bx1, int by1) {
    if (x1 < bx0 || x0 > bx1 || y1 < by0 || y0 > by1) {
        up_add(x0, y0, x1, y1);
        return;
    }
    // The strips above and below the band take the full width, and the side strips take just the
    // rows shared with the band, so no word is queued twice.
    if (y0 < by0) up_add(x0, y0, x1, by0 - 1);
    if (y1 > by1) up_add(x0, by1 + 1, x1, y1);
    const int ry0 = std::max(y0, by0), ry1 = std::min(y1, by1);
    if (x0 < bx0) up_add(x0, ry0, bx0 - 1, ry1);
    if (x1 > bx1) up_add(bx1 + 1, ry0, x1, ry1);
}

// Splits at the VRAM edges like up_add_transfer, then cuts each piece against the band, since a
// wrapped piece may meet the band where the first does not.
void glr::up_add_transfer_outside_band(int x, int y, int w, int h) {
    int bx0, by0, bx1, by1;
    if (!depth24_band(&bx0, &by0, &bx1, &by1)) {
        up_add_transfer(x, y, w, h);
        return;
    }
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int w1 = std::min(w, 1024 - x), h1 = std::min(h, 512 - y);
    up_add_outside(x, y, x + w1 - 1, y + h1 - 1, bx0, by0, bx1, by1);
    if (w > w1) up_add_outside(0, y, w - w1 - 1, y + h1 - 1, bx0, by0, bx1, by1);
    if (h > h1) up_add_outside(x, 0, x + w1 - 1, h - h1 - 1, bx0, by0, bx1, by1);
    if (w > w1 && h > h1) up_add_outside(0, 0, w - w1 - 1, h - h1 - 1, bx0, by0, bx1, by1);
}

// Fills the buffer with two triangles in VRAM pixels but draws nothing; the caller issues the
// draw.
void glr::draw_vram_quad(float x0, float y0, float x1, float y1) {
    const float q[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
    glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof q, q, GL_STREAM_DRAW);
}

// The environment is read once, on the first call; -1 means not read yet. An unset or empty
// variable, or one starting with '0', leaves the timing off.
static bool rt_up_diag_on() {
    if (s_rt_up_diag_on < 0) {
        const char* e = std::getenv("PSX_RUNTIME_PERF_DIAG");
        s_rt_up_diag_on = (e && e[0] && e[0] != '0') ? 1 : 0;
    }
    return s_rt_up_diag_on == 1;
}

// The two passes of an upload's quad (blit program bound, the quad in its
// buffer; `pass` is the program's pass uniform): the words without bit 15
// with stencil 0, then those with it with stencil 1.
void glr::upload_quad_passes(GLint pass) {
    // The stencil reference is fixed for a whole draw, so writing two different values takes two
    // draws. GL_ALWAYS with GL_REPLACE stores the reference for each fragment the program lets
    // through.
    glStencilFunc(GL_ALWAYS, 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glUniform1i(pass, 1);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glStencilFunc(GL_ALWAYS, 1, 1);
    glUniform1i(pass, 2);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

void glr::flush_cpu_upload() {
    if (!s_raster_ok || s_up_nrects <= 0) return;
    const bool diag = rt_up_diag_on();
    uint64_t t0 = 0, t_conv = 0, t_up = 0;
    // Slots 0 to 2 count flushes, rectangles and words. Slots 3 to 5 add up performance-counter
    // ticks, not milliseconds, for conversion, texture upload and drawing.
    if (diag) {
        ++s_rt_up_diag[0];
        s_rt_up_diag[1] += (uint64_t)s_up_nrects;
    }
    // Batched draws came before these writes, so they must reach the surfaces first; drawn later,
    // they would cover the new words or sample them too early.
    flush_both_batches();
    hiw_flush_queue();
    // The list is copied and emptied before the work starts, so the loops below run on a fixed
    // set.
    GlDirtyRect rects[16];
    const int n = s_up_nrects;
    std::memcpy(rects, s_up_rects, sizeof(GlDirtyRect) * (size_t)n);
    s_up_nrects = 0;
    for (int i = 0; i < n; ++i) {
        const GlDirtyRect& r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        coh_record(1, r.x0, r.y0, r.x1, r.y1);
        if (diag) {
            s_rt_up_diag[2] += (uint64_t)w * (uint64_t)h;
            t0 = SDL_GetPerformanceCounter();
        }
        // Each 5-bit channel moves to the top of a byte and bit 15 becomes alpha: 0x801F turns
        // into 248, 0, 0, 255. Rows are packed tightly, w * 4 bytes each.
        uint8_t* o = s_conv;
        for (int yy = r.y0; yy <= r.y1; ++yy) {
            const uint16_t* row = s_vram + yy * 1024;
            for (int xx = r.x0; xx <= r.x1; ++xx) {
                const uint16_t p = row[xx];
                *o++ = (uint8_t)((p & 31) << 3);
                *o++ = (uint8_t)(((p >> 5) & 31) << 3);
                *o++ = (uint8_t)(((p >> 10) & 31) << 3);
                *o++ = (p & 0x8000) ? 255 : 0;
            }
        }
        if (diag) {
            const uint64_t t1 = SDL_GetPerformanceCounter();
            t_conv += t1 - t0;
            t0 = t1;
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, s_up_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
        glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        // The source is the VRAM array itself, so GL must step a whole 1024-word row even though
        // it takes w words from each.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        s_vram + r.y0 * 1024 + r.x0);
        // Back to the GL defaults, so that later uploads from tightly packed buffers are not read
        // with a VRAM stride.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (diag) t_up += SDL_GetPerformanceCounter() - t0;
    }
    if (diag) t0 = SDL_GetPerformanceCounter();
    const int S = s_hr_scale;
    bind_hr_target();
    glDisable(GL_BLEND);
    glUseProgram(s_blit_prog);
    glBindVertexArray(s_blit_vao);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_up_tex);
    glUniform1i(s_uBlitSrc, 0);
    glUniform1i(s_uBlitMaskset, 0);
    glUniform1i(s_uBlitSrcDiv, S);
    glUniform2i(s_uBlitSrcOff, 0, 0);
    if (s_uBlitShift >= 0) glUniform1f(s_uBlitShift, s_shift_hr);
    glEnable(GL_STENCIL_TEST);
    // Writes are limited to stencil bit 0, the copy of bit 15; the other bits keep their values.
    glStencilMask(1);
    for (int i = 0; i < n; ++i) {
        const GlDirtyRect& r = rects[i];
        // Inclusive corners need the + 1: columns 10-19 at scale 4 give a scissor starting at 40
        // and 40 wide.
        glScissor(r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
        draw_vram_quad((float)r.x0, (float)r.y0, (float)(r.x1 + 1), (float)(r.y1 + 1));
        upload_quad_passes(s_uBlitPass);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    clean_state();
    hiw_upload_rects(rects, n);
    if (diag) {
        s_rt_up_diag[3] += t_conv;
        s_rt_up_diag[4] += t_up;
        s_rt_up_diag[5] += SDL_GetPerformanceCounter() - t0;
    }
}

void glr::pack_flush() {
    // While s_fg_drawing is set the rectangle stays dirty, so a later call still packs it.
    if (!s_raster_ok || !s_pack_dirty.active || s_fg_drawing) return;
    hiw_flush_queue();
    const GlDirtyRect r = s_pack_dirty;
    s_pack_dirty.active = 0;
    coh_record(6, r.x0, r.y0, r.x1, r.y1);
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    // In this mode the raw texture takes its words from the CPU copy instead of from the drawn
    // surface. The default unpack alignment of 4 fits, as a VRAM row is 2048 bytes.
    if (s_hd_native_authority) {
        glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        s_vram + r.y0 * 1024 + r.x0);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    glViewport(0, 0, 1024, 512);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x0, r.y0, w, h);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glUseProgram(s_pack_prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    glUniform1i(s_uPackHr, 0);
    glUniform1i(s_uPackScale, s_hr_scale);
    // Three vertices without any attribute buffer: the program has to derive their positions
    // itself, and the scissor limits the result to the dirty rectangle.
    glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    clean_state();
}

static bool overlaps(const GlDirtyRect& r, int x0, int y0, int x1, int y1) {
    return r.active && x0 <= r.x1 && x1 >= r.x0 && y0 <= r.y1 && y1 >= r.y0;
}

// Called before a texture is sampled, so that drawn pixels not yet packed are not read as old
// words. A negative page_x skips the page test and leaves the palette test.
void glr::flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y) {
    if (!s_pack_dirty.active) return;
    bool hit = false;
    if (page_x >= 0) {
        // A page is 256 texels wide, which is 64 words at 4 bits, 128 at 8 bits and 256 at 16
        // bits. The palettes below take 16 or 256 words in one row; direct colour has none.
        const int W = depth == 0 ? 64 : depth == 1 ? 128 : 256;
        const int y1 = page_y == 0 ? 255 : 511;
        hit = overlaps(s_pack_dirty, page_x, page_y, page_x + W - 1, y1);
    }
    if (!hit && depth < 2) {
        const int n = depth == 0 ? 16 : 256;
        hit = overlaps(s_pack_dirty, clut_x, clut_y, clut_x + n - 1, clut_y);
    }
    if (!hit) return;
    // pack_flush does not flush the batches itself, so draws still waiting must reach the surface
    // first.
    flush_both_batches();
    pack_flush();
}

void glr::ensure_cpu() {
    if (!s_raster_ok || !s_gpu_dirty) return;
    // Here the CPU copy already counts as correct, so the GPU's claim is dropped without a
    // read-back, which would overwrite it.
    if (cpu_authoritative() || psx_netplay_active()) {
        s_gpu_dirty = 0;
        s_cpu_dirty.active = 0;
        return;
    }
    flush_both_batches();
    // CPU writes still queued must reach the raw texture before the read, or the read-back would
    // replace them with older words.
    flush_cpu_upload();
    if (s_pack_dirty.active && !s_fg_drawing) pack_flush();
    // Without a recorded rectangle the whole of VRAM is read.
    GlDirtyRect r = s_cpu_dirty.active ? s_cpu_dirty : GlDirtyRect{0, 0, 1023, 511, 1};
    r.x0 = std::clamp(r.x0, 0, 1023);
    r.x1 = std::clamp(r.x1, 0, 1023);
    r.y0 = std::clamp(r.y0, 0, 511);
    r.y1 = std::clamp(r.y1, 0, 511);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                 s_vram + r.y0 * 1024 + r.x0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    s_gpu_dirty = 0;
    s_cpu_dirty.active = 0;
    coh_record(7, r.x0, r.y0, r.x1, r.y1);
}

// Expects the high-resolution target bound and the scissor test enabled, since it sets neither.
// Alpha and stencil are both cleared to 0, so the filled words have bit 15 off.
void glr::fill_segment(int x, int y, int w, int h, float r, float g, float b) {
    const int S = s_hr_scale;
    glScissor(x * S, y * S, w * S, h * S);
    glClearColor(r, g, b, 0.0f);
    glClearStencil(0);
    glStencilMask(255);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    const int x1 = std::min(x + w - 1, 1023), y1 = std::min(y + h - 1, 511);
    rect_grow(&s_pack_dirty, x, y, x1, y1);
    if (!cpu_authoritative()) rect_grow(&s_cpu_dirty, x, y, x1, y1);
}

// ---------------------------------------------------------------- 24-bit scan-out

// The displayed band of a 24-bit display in VRAM words, cut at the VRAM
// edges; false when empty.
static bool depth24_band(int* x0, int* y0, int* x1, int* y1) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // A 24-bit pixel takes one and a half words, rounded up: a width of 320 gives 480 words, and
    // 321 gives 482.
    const int B = std::max(8, (int)((3 * info.width + 1) >> 1));
    const int D = std::max(1, (int)info.lines);
    *x0 = (int)(info.vram_x & 1023);
    *y0 = (int)(info.vram_y & 511);
    *x1 = std::min(*x0 + B - 1, 1023);
    *y1 = std::min(*y0 + D - 1, 511);
    return *x1 >= *x0 && *y1 >= *y0;
}

// Grows one rectangle over the bands shown during the 24-bit period, so that leaving it can clear
// them together.
void depth24_mark_scanout_band() {
    int x0, y0, x1, y1;
    if (depth24_band(&x0, &y0, &x1, &y1)) rect_grow(&s_d24_skip_fb, x0, y0, x1, y1);
}

// Whether a block write is a video frame shown by the 24-bit display.
bool glr::depth24_is_video_frame(int x, int y, int w, int h) {
    if (!s_depth24_skip_up || !gpu_display_is_depth24() || w <= 0 || h <= 0) return false;
    if (w <= 256 && h <= 256) return false;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int B = std::max(8, (int)((3 * info.width + 1) >> 1));
    const int D = std::max(1, (int)info.lines);
    const int bx = (int)(info.vram_x & 1023), by = (int)(info.vram_y & 511);
    const int wx = x & 1023, wy = y & 511;
    if (wx >= bx + B || wx + w <= bx || wy >= by + D || wy + h <= by) return false;
    // Accepts a block of nearly the display's height and at least three quarters of its width, or
    // one with at least half its area. For 320x240 (480 words by 240 lines) that means 232 to 256
    // rows and 360 words or more, or 57600 words in total.
    return (h >= D - 8 && h <= D + 16 && w >= ((3 * B) >> 2)) || (int64_t)w * h >= ((int64_t)B * D) >> 1;
}

int depth24_upload_policy() {
    // The render thread replays work recorded while a 15-bit display showed
    // (a 24-bit display keeps every operation on the emulation thread); the
    // display may have changed since, which must not reach its replay (nor
    // may the render thread read the emulated GPU's state at all).
    if (!rt_on_render_thread() && gpu_display_is_depth24()) {
        if (!s_depth24_skip_up) {
            // CPU VRAM becomes the only authority: it takes what the GPU
            // drew, and the GPU copies take the CPU writes still queued
            // (dropping them would leave stale words there for later
            // textured draws and read-backs).
            ensure_cpu();
            // Needed besides ensure_cpu, which returns before its own flush when the GPU has drawn
            // nothing new.
            flush_cpu_upload();
            s_d24_skip_fb.active = 0;
        }
        s_depth24_skip_up = 1;
        return 1;
    }
    // From here on the display is not 24-bit, or this is the render thread. The rest runs once, on
    // the call that leaves the skipping mode.
    if (!s_depth24_skip_up) return 0;
    s_depth24_skip_up = 0;
    if (s_raster_ok && s_d24_skip_fb.active) {
        const GlDirtyRect b = s_d24_skip_fb;
        flush_both_batches();
        hiw_flush_queue();
        const int S = s_hr_scale;
        const int bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
        glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
        glDisable(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
        glViewport(0, 0, 1024 * S, 512 * S);
        glEnable(GL_SCISSOR_TEST);
        glScissor(b.x0 * S, b.y0 * S, bw * S, bh * S);
        glClearColor(0, 0, 0, 0);
        glClearStencil(0);
        glStencilMask(255);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        hiw_clear_rect(b.x0, b.y0, bw, bh, 0.0f, 0.0f, 0.0f);
        if (s_raw_fbo) {
            // The raw texture holds unsigned integers, for which glClear is undefined, so the
            // integer clear call is used.
            const GLuint zero[4] = {0, 0, 0, 0};
            glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
            glViewport(0, 0, 1024, 512);
            glScissor(b.x0, b.y0, bw, bh);
            glClearBufferuiv(GL_COLOR, 0, zero);
        }
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const int x0 = std::clamp(b.x0, 0, 1023), y0 = std::clamp(b.y0, 0, 511);
        const int x1 = std::clamp(b.x1, 0, 1023), y1 = std::clamp(b.y1, 0, 511);
        rect_grow(&s_pack_dirty, x0, y0, x1, y1);
        // The cleared band now counts as GPU content, so the next ensure_cpu copies it over the
        // CPU words, unless the CPU copy is the authority.
        if (!s_cpu_auth_dual && !s_hd_native_authority) {
            rect_grow(&s_cpu_dirty, x0, y0, x1, y1);
            s_gpu_dirty = 1;
        }
        present_dirty_mark(x0, y0, x1, y1);
        s_d24_skip_fb.active = 0;
        // Queued uploads go out after the clear; sent earlier, they would be wiped wherever they
        // meet the band.
        flush_cpu_upload();
    } else if (s_raster_ok && s_up_nrects) {
        flush_cpu_upload();
    }
    gpu_depth24_upload_span_reset();
    invalidate_present_state();
    return 0;
}
