// OpenGL renderer: coherence services and diagnostics (CPU sync, restaging,
// surface peeks, high-resolution captures, batch and present probes).
#include "gpu/gl/gl_state.h"

// ---------------------------------------------------------------- coherence and diagnostics

void gl_renderer_sync_cpu() {
    // Takes control back first, as nearly every entry point here does, then lets ensure_cpu bring
    // s_vram up to date.
    gl_rth_take_back("sync_cpu");
    ensure_cpu();
}

// Drops everything pending and queues the whole CPU copy for both GPU copies.
static void restage_all() {
    // Throws away the queued upload rectangles so that the full-VRAM one added below is the only
    // one flushed. Rectangles are inclusive, hence 1023 and 511.
    s_up_nrects = 0;
    s_d24_skip_fb.active = 0;
    s_depth24_skip_up = 0;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    // After the full upload the CPU and GPU copies hold the same pixels, so marks left from before
    // must go. A stale one would trigger a transfer for content that no longer exists.
    s_pack_dirty.active = 0;
    s_cpu_dirty.active = 0;
    s_gpu_dirty = 0;
}

// Makes the GPU copies follow a VRAM that was replaced from outside. The replacement textures are
// restaged before the readiness check, so that part also runs when there is no raster context.
void gl_renderer_restage_vram_after_savestate() {
    gl_rth_take_back("restage_vram_after_savestate");
    // Uploads that had replacements are recorded again over the restored
    // VRAM, so their replacements keep showing.
    gpu_hd_textures_restage();
    if (!s_raster_ok || !s_vram) return;
    restage_all();
    // restage_all has just cleared s_depth24_skip_up, so the 24-bit display state has to be set
    // again after it, not before.
    if (gpu_display_is_depth24()) {
        s_depth24_skip_up = 1;
        depth24_mark_scanout_band();
    }
}

// Turning the mode on drops both dirty marks without flushing or reading back, so neither side
// counts as ahead afterwards. Turning it off leaves the marks as they are.
void gl_renderer_set_cpu_auth_dual(int on) {
    gl_rth_take_back("set_cpu_auth_dual");
    s_cpu_auth_dual = on ? 1 : 0;
    if (s_cpu_auth_dual) {
        s_gpu_dirty = 0;
        s_cpu_dirty.active = 0;
    }
}

int gl_renderer_cpu_auth_dual() {
    return s_cpu_auth_dual;
}

// Switches between the two texture modes. A repeated call with the same value does nothing, and
// without a raster context only the flag is stored. Otherwise all queued work is finished under
// the old mode before the flag changes.
void gl_renderer_set_hd_texture_mode(int on) {
    gl_rth_take_back("set_hd_texture_mode");
    on = on ? 1 : 0;
    if (on == s_hd_native_authority) return;
    // Frames recorded under the other mode would not replay as they were
    // drawn.
    gl_fg_mark_broken();
    if (!s_raster_ok) {
        s_hd_native_authority = on;
        return;
    }
    flush_both_batches();
    flush_cpu_upload();
    hiw_flush_queue();
    if (on) {
        // The CPU copy is completed while the old mode is still in force. Once the flag is set,
        // the dirty marks that would ask for a readback are cleared below.
        ensure_cpu();
        s_hd_native_authority = 1;
        s_selected_bank_tex = 0;
        s_selected_bank_live_clut = 0;
    } else {
        gpu_hd_textures_restage();
        // restage_all clears the 24-bit skip flag as a side effect, so its value is kept across
        // the call.
        const int d24 = s_depth24_skip_up;
        restage_all();
        s_depth24_skip_up = d24;
        s_hd_native_authority = 0;
    }
    s_gpu_dirty = 0;
    s_cpu_dirty.active = 0;
}

// Copies a VRAM rectangle from the raw 16-bit GPU surface into dst, which needs room for w * h
// values. Returns 1 on success and 0 for a missing context, a null dst or a rectangle that leaves
// the 1024x512 area.
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* dst) {
    gl_rth_take_back("fbo_peek");
    if (!s_raster_ok || !s_ctx || !dst || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512)
        return 0;
    flush_both_batches();
    flush_cpu_upload();
    // Adding the rectangle to the pack region and flushing refreshes the raw surface there, so the
    // read below sees draws made just before this call.
    rect_grow(&s_pack_dirty, x, y, x + w - 1, y + h - 1);
    pack_flush();
    coh_record(10, x, y, x + w - 1, y + h - 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    // Rows are packed to 2 bytes because an odd width would otherwise be padded: 3 pixels take 6
    // bytes, but an alignment of 4 would advance 8 and overrun dst.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, dst);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 1;
}

// Reads at once through gl_renderer_fbo_peek, so dst is already filled on return.
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* dst) {
    gl_rth_take_back("fbo_peek_deferred");
    return gl_renderer_fbo_peek(x, y, w, h, dst);
}

// Compares the CPU copy with the GPU copy over all of VRAM, without reconciling them. Returns 0
// when it could not run, otherwise the number of samples plus one, so 1 means no difference and 9
// is the highest result. Each output pointer may be null.
int gl_renderer_vram_diff(uint64_t* count, int32_t bounds[4], int32_t samples_xy[16], uint32_t values[8]) {
    gl_rth_take_back("vram_diff");
    if (!s_raster_ok || !s_ctx || !s_vram) return 0;
    uint16_t* gpu = static_cast<uint16_t*>(std::malloc(1024 * 512 * sizeof(uint16_t)));
    if (!gpu) return 0;
    flush_both_batches();
    flush_cpu_upload();
    rect_grow(&s_pack_dirty, 0, 0, 1023, 511);
    pack_flush();
    coh_record(11, 0, 0, 1023, 511);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, gpu);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    uint64_t n = 0;
    // The box starts inverted so the first difference sets all four edges. With no difference the
    // caller gets 1024, 512, -1, -1.
    int32_t b[4] = {1024, 512, -1, -1};
    int taken = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const uint16_t c = s_vram[y * 1024 + x], g = gpu[y * 1024 + x];
            if (c == g) continue;
            // Samples are spread out by taking differences 0, 977, 1954 and so on up to 6839,
            // eight at most, rather than the first eight neighbours.
            if (n % 977 == 0 && taken < 8) {
                if (samples_xy) {
                    samples_xy[taken * 2] = x;
                    samples_xy[taken * 2 + 1] = y;
                }
                // The CPU value goes in the high half and the GPU value in the low half: 0x1234
                // against 0x5678 is stored as 0x12345678.
                if (values) values[taken] = (uint32_t)c << 16 | g;
                ++taken;
            }
            ++n;
            b[0] = std::min(b[0], x);
            b[1] = std::min(b[1], y);
            b[2] = std::max(b[2], x);
            b[3] = std::max(b[3], y);
        }
    std::free(gpu);
    if (count) *count = n;
    if (bounds) std::memcpy(bounds, b, sizeof b);
    return taken + 1;
}

// The scaled surface can answer a capture of this rectangle directly.
// The surface holding VRAM columns at the output scale: the
// high-resolution surface, or in window mode the tile covering them (-1
// tile: none fits). 
static int s_hires_tile = -1;

// Besides answering, this chooses the tile that read_hires will use, so it must be called right
// before it with the same rectangle. It refuses while 24-bit uploads are being skipped.
static bool hires_readable(int x, int y, int w, int h) {
    if (!s_raster_ok || !s_ctx || s_depth24_skip_up) return false;
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > 1024 || y + h > 512) return false;
    const int64_t S = s_out_scale;
    // Keeps the pixel count within int, the type in which the callers return it. The product is
    // formed in 64 bits so the test itself cannot overflow.
    if ((int64_t)w * S * (int64_t)h * S > INT32_MAX) return false;
    s_hires_tile = -1;
    if (s_hiw) {
        flush_both_batches();
        flush_cpu_upload();
        s_hires_tile = hiw_ensure(x, x + w);
        if (s_hires_tile < 0) return false;
    }
    return true;
}

// Reads the rectangle at output scale as BGRA bytes. The caller must have had a yes from
// hires_readable, and row_pixels is the distance between rows of dst in pixels.
static void read_hires(int x, int y, int w, int h, uint32_t* dst, int row_pixels) {
    const int S = s_out_scale;
    flush_both_batches();
    flush_cpu_upload();
    GLuint src_fbo = s_hr_fbo;
    if (s_hiw && s_hires_tile >= 0 && s_hires_tile < s_hiw_n) {
        src_fbo = s_hiw_t[s_hires_tile].fbo;
        // A tile begins at its own VRAM column, so x becomes relative to it. A tile starting at
        // 256 holds column 300 at 44.
        x -= s_hiw_t[s_hires_tile].x0;
    }
    // The pack state and bindings are saved and put back, so a capture leaves them as it found
    // them.
    GLint prev_read = 0, prev_pbo = 0, prev_len = 0, prev_align = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev_read);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &prev_pbo);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &prev_len);
    glGetIntegerv(GL_PACK_ALIGNMENT, &prev_align);
    // With a pack buffer bound, dst would be taken as an offset into that buffer instead of a
    // client address.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, row_pixels);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x * S, y * S, w * S, h * S, GL_BGRA, GL_UNSIGNED_BYTE, dst);
    glPixelStorei(GL_PACK_ROW_LENGTH, prev_len);
    glPixelStorei(GL_PACK_ALIGNMENT, prev_align);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)prev_pbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)prev_read);
    // Forces every captured pixel opaque, whatever alpha the surface holds.
    for (int r = 0; r < h * S; ++r) {
        uint32_t* row = dst + (size_t)r * (size_t)row_pixels;
        for (int c = 0; c < w * S; ++c) row[c] |= 0xFF000000u;
    }
}

// pitch is in bytes and must cover a scaled row: 320 columns at 4x need 5120. Returns the number
// of pixels written on the GPU path, or the software result when the surface cannot answer.
int gl_renderer_capture_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    gl_rth_take_back("capture_display_hires");
    const int64_t S = s_out_scale;
    if (!dst || w < 1 || h < 1 || (int64_t)pitch < (int64_t)w * S * 4) return 0;
    // Runs before hires_readable because that function tests s_depth24_skip_up.
    if (s_raster_ok) depth24_upload_policy();
    // The row length given to OpenGL counts whole pixels, so a pitch that is not a multiple of 4
    // takes the software path.
    if (pitch % 4 == 0 && hires_readable(x, y, w, h)) {
        read_hires(x, y, w, h, dst, pitch / 4);
        return (int)(w * S * h * S);
    }
    ensure_cpu();
    return sw_hires_any_pitch(dst, pitch, x, y, w, h);
}

// Unlike the capture above, this has no software fallback and writes rows without gaps. capacity
// counts pixels: 320x240 at 4x needs 1228800. The output sizes are set only on success.
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* dst, uint64_t capacity, int* out_w,
                                   int* out_h) {
    gl_rth_take_back("read_display_hires");
    if (!dst || w < 1 || h < 1) return 0;
    if (s_raster_ok) depth24_upload_policy();
    if (!hires_readable(x, y, w, h)) return 0;
    const int S = s_out_scale;
    if (capacity < (uint64_t)w * S * (uint64_t)h * S) return 0;
    read_hires(x, y, w, h, dst, w * S);
    if (out_w) *out_w = w * S;
    if (out_h) *out_h = h * S;
    return w * S * h * S;
}

void gl_renderer_diag(int* gpu_dirty, int32_t upload[5], int32_t pack[5]) {
    gl_rth_take_back("diag");
    if (gpu_dirty) *gpu_dirty = s_gpu_dirty;
    if (upload) {
        std::memset(upload, 0, 5 * sizeof(int32_t));
        upload[0] = s_up_nrects;
        if (s_up_nrects > 0) {
            // Merges the queued rectangles into a local copy, so reporting leaves the upload queue
            // untouched. The box stays zero when nothing is queued.
            GlDirtyRect b = s_up_rects[0];
            for (int i = 1; i < s_up_nrects; ++i)
                rect_grow(&b, s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1);
            upload[1] = b.x0;
            upload[2] = b.y0;
            upload[3] = b.x1;
            upload[4] = b.y1;
        }
    }
    if (pack) {
        pack[0] = s_pack_dirty.active;
        pack[1] = s_pack_dirty.x0;
        pack[2] = s_pack_dirty.y0;
        pack[3] = s_pack_dirty.x1;
        pack[4] = s_pack_dirty.y1;
    }
}

uint64_t gl_renderer_perf_prim_split(double* tex_share) {
    gl_rth_take_back("perf_prim_split");
    if (tex_share) *tex_share = s_scene_prims ? (double)s_scene_prims_tex / (double)s_scene_prims : 0.0;
    return s_scene_prims;
}

int gl_renderer_perf_aggregate(int, void* out) {
    gl_rth_take_back("perf_aggregate");
    if (out) std::memset(out, 0, 144);
    return 0;
}

void gl_renderer_invalidate_present() {
    gl_rth_take_back("invalidate_present");
    invalidate_present_state();
}

// Tells whether a rectangle touches any dirty cell. Cells are 16x16 pixels, with one 64-bit word
// for each band of 16 lines and one bit for each 16 columns.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
    gl_rth_take_back("present_rect_dirty");
    if (!s_raster_ok) return 0;
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = (int)std::min<int64_t>((int64_t)x + w - 1, 1023), y1 = (int)std::min<int64_t>((int64_t)y + h - 1, 511);
    if (w <= 0 || h <= 0 || x0 > x1 || y0 > y1) return 0;
    const int b0 = x0 >> 4, b1 = x1 >> 4;
    // Builds a mask of bits b0 to b1. Columns 100 to 227 give bits 6 to 14, or 0x7FC0. Bit 63 has
    // its own case because shifting a 64-bit value by 64 is undefined.
    const uint64_t bits = (b1 == 63 ? ~0ull : ((1ull << (b1 + 1)) - 1)) & ~((1ull << b0) - 1);
    for (int j = y0 >> 4; j <= (y1 >> 4); ++j)
        if (s_present_dirty[j] & bits) return 1;
    return 0;
}

uint64_t gl_renderer_swaps_total() { return __atomic_load_n(&s_swaps_total, __ATOMIC_RELAXED); }

// Reading also restarts the three counters, so successive calls report separate intervals. The
// forced count is only reported.
void gl_renderer_present_probe_take(uint64_t* skipped, uint64_t* swaps, uint64_t* marks, int* forced) {
    gl_rth_take_back("present_probe_take");
    if (skipped) *skipped = s_probe_skip;
    if (swaps) *swaps = s_probe_swap;
    if (marks) *marks = s_probe_dirty_marks;
    if (forced) *forced = s_force_present_remaining;
    s_probe_skip = s_probe_swap = s_probe_dirty_marks = 0;
}

void gl_renderer_present_probe_reset() {
    gl_rth_take_back("present_probe_reset");
    s_probe_skip = s_probe_swap = s_probe_dirty_marks = 0;
}

uint64_t gl_renderer_coh_total() {
    gl_rth_take_back("coh_total");
    return s_coh_seq;
}

int gl_renderer_coh_get(uint64_t index, GlCoherenceEvent* out) {
    gl_rth_take_back("coh_get");
    // The ring keeps the last 65536 events. With 70000 recorded, indices 4464 to 69999 can still
    // be read and older ones have been overwritten.
    if (!out || index >= s_coh_seq || s_coh_seq - index > 65536 || !s_coh_ring) return 0;
    *out = s_coh_ring[index & 65535];
    return 1;
}

void gl_renderer_flush_cpu_uploads() {
    gl_rth_take_back("flush_cpu_uploads");
    if (!s_raster_ok) return;
    flush_both_batches();
    flush_cpu_upload();
}

uint64_t gl_renderer_batch_diag(uint64_t out[9]) {
    gl_rth_take_back("batch_diag");
    if (out) {
        out[0] = s_batch_total;
        for (int i = 0; i < 8; ++i) out[1 + i] = s_batch_reason[i];
    }
    return s_batch_total;
}

int gl_renderer_batch_sites(int table, int32_t* codes, uint64_t* counts, int capacity) {
    gl_rth_take_back("batch_sites");
    if (capacity < 1) return 0;
    // The two tables of 128 slots lie one after the other, and any nonzero table number selects
    // the second. Slots with code 0 are empty and skipped, so the output has no gaps.
    const BatchSite* t = s_batch_sites + (table ? 128 : 0);
    int n = 0;
    for (int i = 0; i < 128 && n < capacity; ++i) {
        if (t[i].code == 0) continue;
        if (codes) codes[n] = t[i].code;
        if (counts) counts[n] = t[i].count;
        ++n;
    }
    return n;
}

void gl_renderer_set_accurate_blending(int on) {
    gl_rth_take_back("set_accurate_blending");
    if (s_ctx && s_raster_ok) {
        // Queued primitives were submitted under the old setting, so they are drawn before the
        // flag and uniforms change.
        flush_both_batches();
        hiw_flush_queue();
    }
    s_accurate_blend = on ? 1 : 0;
    if (s_ctx && s_tex_prog) accurate_apply_uniforms();
}

int gl_renderer_accurate_blending() {
    return s_accurate_blend;
}

int gl_renderer_set_texture_window_batching(int on) {
    gl_rth_take_back("set_texture_window_batching");
    s_twin_batching = on ? 1 : 0;
    return s_twin_batching;
}

int gl_renderer_get_texture_window_batching() {
    return s_twin_batching;
}

void gl_renderer_set_texture_lod(int on, int anisotropy) {
    gl_rth_take_back("set_texture_lod");
    anisotropy = std::clamp(anisotropy, 1, 16);
    if (s_ctx && s_raster_ok) {
        // As with blending, pending work is drawn with the old filter settings first.
        flush_both_batches();
        hiw_flush_queue();
    }
    s_tex_lod = on ? 1 : 0;
    s_tex_aniso = anisotropy;
    if (s_ctx && s_tex_prog) lod_apply_uniforms();
}

int gl_renderer_texture_lod() {
    return s_tex_lod;
}
int gl_renderer_anisotropy() {
    return s_tex_aniso;
}
