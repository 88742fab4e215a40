// OpenGL renderer: render-pass transactions (surfaces rendered ahead and put
// back), their refusal checks, planning and diagnostics.
#include "gpu/gl/gl_state.h"

// Grows in gl_renderer_pass_note_cost and is zeroed by gl_renderer_pass_plan, so a plan sees the
// ticks of the passes that were noted since the previous plan call.
static uint64_t s_pass_ticks_accum = 0;
// An error that was already pending when pass_make_color_fbo was entered. It is kept apart from
// s_pass_diag_error so that a failed begin can tell an earlier error from one raised by creating
// the surface.
static GLenum s_pass_diag_error_before = 0;

// ---------------------------------------------------------------- render-pass refusal checks
// Whether a render pass, a stereo eye or a local view could run on this
// renderer now: 0 ready, 1 unavailable, 2 refused, 6 not ready yet.

static int s_pass_force_refuse = -1;  // PSX_RENDER_PASS_REFUSE, read once
// Copied into flip_expected of a generation when transaction_begin opens one, so a later change
// affects new generations and not the one already open.
static int s_pass_flip_shown = 0;

// A value of -1 means the environment has not been read yet. Unset, empty or starting with '0'
// gives 0, anything else gives 1; "0x1" therefore counts as off.
static int pass_force_refused() {
    if (s_pass_force_refuse < 0) {
        const char* v = std::getenv("PSX_RENDER_PASS_REFUSE");
        s_pass_force_refuse = v && v[0] && v[0] != '0' ? 1 : 0;
        if (s_pass_force_refuse)
            std::fprintf(stderr, "korvantel: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    }
    return s_pass_force_refuse;
}

// Stores 0 or 1, which also replaces the -1 marker. A call before the first check therefore keeps
// PSX_RENDER_PASS_REFUSE from being read later.
int32_t gl_renderer_pass_force_refuse(int32_t on) {
    gl_rth_take_back("pass_force_refuse");
    s_pass_force_refuse = on != 0;
    return s_pass_force_refuse;
}

// The codes are tested in the order 1, 2, 6, so a renderer that is both missing a context and
// refused reports 1. Writing the rate test as !(hz > 0.0) rejects NaN as well as zero, which the
// planner needs because it divides by that rate.
int32_t gl_renderer_pass_unavailable() {
    gl_rth_take_back("pass_unavailable");
    const int forced = pass_force_refused();
    if (!s_ctx || !s_raster_ok || !s_interp_enabled || s_interp_suspended || s_interp_source != 1 ||
        !(s_interp_source_hz > 0.0))
        return 1;
    // Dual CPU authority refuses a pass unless render_pass_netplay_enabled() lifts that one
    // condition. The other three conditions refuse in either case.
    if (s_hd_native_authority || (s_cpu_auth_dual && !render_pass_netplay_enabled()) || forced || s_hiw) return 2;
    if (s_interp_valid <= 0) return 6;
    return 0;
}

int32_t gl_renderer_pass_ready() { return gl_renderer_pass_unavailable() == 0; }

// Needs the scaled surface but no running interpolation, unlike a pass. An active native-wide
// width refuses stereo.
int32_t gl_renderer_stereo_unavailable() {
    gl_rth_take_back("stereo_unavailable");
    const int forced = pass_force_refused();
    if (!s_ctx || !s_raster_ok || !s_hr_fbo || gpu_display_is_depth24()) return 1;
    if (s_cpu_auth_dual || s_hd_native_authority || s_hiw || g_wide_w > 0 || forced) return 2;
    return 0;
}

// The dual CPU authority test is the reverse of the stereo one: a local view is refused when the
// flag is off, a stereo eye when it is on. The two can therefore not both report 0 in the same
// state.
int32_t gl_renderer_local_view_unavailable() {
    const int forced = pass_force_refused();
    if (!s_ctx || !s_raster_ok || !s_hr_fbo || gpu_display_is_depth24()) return 1;
    if (!s_cpu_auth_dual || s_hiw || forced) return 2;
    return 0;
}

void gl_renderer_pass_set_flip_shown(int32_t flip) {
    gl_rth_take_back("pass_set_flip_shown");
    s_pass_flip_shown = flip != 0;
}

int32_t gl_renderer_pass_flip_shown() { return s_pass_flip_shown; }

// ---------------------------------------------------------------- render-pass surface transactions
// A transaction backs up the pass rectangle of every VRAM copy (the scaled
// surface with its stencil, the raw 1x surface, the native-wide surface
// based at the pass's x and CPU VRAM) together with the coherence and
// present bookkeeping, journals writes outside the rectangle while the pass
// draws, captures the kept picture and puts everything back.

static int s_pass_local = 0;
// The kind given to transaction_begin: 0 pass, 1 stereo eye, 2 local view. gl_renderer_pass_end
// reads it so that frames are added to a generation for kind 0 alone.
static int s_pass_kind = 0;
// Set by a successful begin and left in place after the end. The guard, the clip and the
// verification reads all take the rectangle from here.
static int s_pass_x = 0, s_pass_y = 0, s_pass_w = 0, s_pass_h = 0;
// The value of s_pass_allocs when the transaction began. gl_renderer_pass_note_cost compares the
// two to tell whether surfaces were created since then.
static uint64_t s_pass_allocs_begin = 0;
static uint64_t s_pass_leaks = 0;
static int s_pass_verify = -1;  // PSX_RENDER_PASS_VERIFY, read once
static GlPassBeginDiag s_pass_begin_diag{};
static GlPassPlanDiag s_pass_plan_diag{};
// Index of the generation slot (0 to 2) that the current or last pass writes. It moves when a
// begin asks for a new generation.
static int s_pgen_write = 0;
static uint64_t s_pgen_order = 0, s_pgen_early = 0;
static uint64_t s_local_commits = 0;
static RenderPassCostModel s_pass_cost{};
// The capture size the cost samples were measured at. When the interpolation size differs, the
// planner ignores the model and the next noted cost starts a new one.
static int s_pass_cost_w = 0, s_pass_cost_h = 0;
static uint64_t s_pass_cost_rewarms = 0;
static int s_pass_budget_pct = 0;  // PSX_RENDER_PASS_BUDGET, read once

// The backup set, kept between transactions.
static int s_pb_valid = 0;
// The rectangle and scale the backup was taken at. Together with s_pb_wide_src they are the key
// that a reusing begin must match.
static int s_pb_x = 0, s_pb_y = 0, s_pb_w = 0, s_pb_h = 0, s_pb_scale = 0;
static GLuint s_pb_hr_tex = 0, s_pb_hr_rb = 0, s_pb_hr_fbo = 0;
static int s_pb_hr_w = 0, s_pb_hr_h = 0;
static GLuint s_pb_raw_tex = 0, s_pb_raw_fbo = 0;
static int s_pb_raw_w = 0, s_pb_raw_h = 0;
// s_pb_wide_src is the live framebuffer the wide backup was read from, and 0 when no wide slot was
// based at the pass's x. The restore writes back to it, so the other three names are the copy.
static GLuint s_pb_wide_src = 0, s_pb_wide_tex = 0, s_pb_wide_rb = 0, s_pb_wide_fbo = 0;
static int s_pb_wide_w = 0, s_pb_wide_h = 0;
static uint16_t* s_pb_cpu = nullptr;
// Counted in 16-bit pixels, whereas the s_pv_* capacities below are counted in bytes.
static uint64_t s_pb_cpu_cap = 0;
static GlDirtyRect s_pb_cpu_dirty{}, s_pb_pack_dirty{}, s_pb_up_rects[16]{};
static int s_pb_up_n = 0;
static uint64_t s_pb_present_dirty[32]{};
static int s_pb_gpu_dirty = 0, s_pb_stencil_valid = 1, s_pb_force_present = 0, s_pb_last_path = -1;
static int s_pb_last_dx = 0, s_pb_last_dy = 0, s_pb_last_dw = 0, s_pb_last_dh = 0;
static uint64_t s_pb_reused = 0;

// The journal of writes outside the rectangle: CPU words and, per entry,
// the scaled (with stencil) and 1x copies of the same rectangle.
struct GlPassJournalEntry {
    // The sizes let pass_make_color_fbo keep an entry's surfaces when a later transaction journals
    // a rectangle of the same size at the same index.
    GLuint hr_tex, hr_rb, hr_fbo, raw_tex, raw_fbo;
    int hr_w, hr_h, raw_w, raw_h;
};
// Its count is the number of entries in use and is the index the next entry takes in s_pj too.
// Setting it to 0 empties the journal while the GL objects in s_pj stay for reuse.
static RenderPassJournal s_pj_cpu{};
static GlPassJournalEntry s_pj[kRenderPassJournalEntries]{};
static uint64_t s_pj_total = 0;

// Verification copies.
static uint8_t *s_pv_hr = nullptr, *s_pv_raw = nullptr, *s_pv_hr2 = nullptr, *s_pv_raw2 = nullptr;
static uint64_t s_pv_hr_cap = 0, s_pv_raw_cap = 0, s_pv_hr2_cap = 0, s_pv_raw2_cap = 0;
static uint64_t s_pv_cpu_hash = 0;
// Starts at 1, so gl_renderer_pass_verify_vram reports a match until a verified rollback finds a
// difference, and also while verification is off.
static int s_pv_ok = 1;

static constexpr uint64_t kPassHashStart = 0x14650FB0739D0383ull;

static char s_stereo_dump_dir[401] = {0};
static int s_stereo_dump_left = 0;
static GlStereoCapture s_stereo_captures[100];
static uint32_t s_stereo_capture_count = 0;

// The half of the pair that is not being shown. Eyes are captured here, so the published pair
// stays intact until gl_renderer_stereo_publish swaps the two indices.
static inline GlStereoSlot& stereo_staging() { return s_stereo_pair[1 - s_stereo_current]; }

// Creates (or keeps, when the size is unchanged) a colour texture with an
// optional depth-stencil renderbuffer and its framebuffer.
static int pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* cw, int* ch, int w, int h, GLint internal,
                               GLenum format, GLenum type) {
    // Same size means no GL work at all and no count in s_pass_allocs; the old contents stay, so
    // callers must overwrite them.
    if (*fbo && *cw == w && *ch == h) return 1;
    GLenum e = glGetError();
    if (e != GL_NO_ERROR) s_pass_diag_error_before = e;
    drain_gl_errors();
    if (*fbo) glDeleteFramebuffers(1, fbo);
    if (*tex) glDeleteTextures(1, tex);
    if (rb && *rb) glDeleteRenderbuffers(1, rb);
    *fbo = *tex = 0;
    if (rb) *rb = 0;
    *cw = *ch = 0;
    // Counted before the size check, so an attempt that fails also marks the transaction as one
    // that allocated.
    ++s_pass_allocs;
    if (w <= 0 || h <= 0 || (s_gl_max_dim > 0 && std::max(w, h) > s_gl_max_dim)) return 0;
    *tex = make_texture(internal, w, h, format, type);
    if (rb) {
        glGenRenderbuffers(1, rb);
        glBindRenderbuffer(GL_RENDERBUFFER, *rb);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    e = glGetError();
    const int ok = *tex && e == GL_NO_ERROR && make_fbo(fbo, *tex, rb ? *rb : 0);
    if (e != GL_NO_ERROR) s_pass_diag_error = e;
    drain_gl_errors();
    // A failure leaves all names and both sizes at 0. The next call then cannot take the early
    // return and tries to create the surface again.
    if (!ok) {
        if (*fbo) glDeleteFramebuffers(1, fbo);
        if (*tex) glDeleteTextures(1, tex);
        if (rb && *rb) glDeleteRenderbuffers(1, rb);
        *fbo = *tex = 0;
        if (rb) *rb = 0;
        return 0;
    }
    *cw = w;
    *ch = h;
    return 1;
}

// Source and destination have the same size. GL_NEAREST is required because a mask with the
// stencil bit does not accept linear filtering. The scissor is switched off because it would cut
// the copy, and it stays off afterwards, with both framebuffer bindings at 0.
static void pass_blit(GLuint read, GLuint draw, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask) {
    hiw_flush_queue();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// Puts queued draws and uploads into the surfaces. Run before a snapshot, it makes the copy
// include them; run before a rollback, it keeps them from landing on the restored picture.
static void pass_flush_pending() {
    if (!s_raster_ok) return;
    flush_both_batches();
    flush_cpu_upload();
    hiw_flush_queue();
}

// Finds the wide surface whose base is exactly x; a surface that merely covers x does not match.
// Returns -1 when wide rendering is off or no slot fits.
static int pass_wide_slot_at(int x) {
    if (g_wide_w <= 0) return -1;
    for (int i = 0; i < kWideSlots; ++i)
        if (s_wide_fbo[i] && s_wide_base[i] == x) return i;
    return -1;
}

// Hashes the whole 1024x512 VRAM and not just the pass rectangle, so a stray write elsewhere shows
// up too. It takes four 16-bit words per step, 131072 steps in all, and the result depends on
// their order.
static uint64_t pass_vram_hash() {
    if (!s_vram) return 0;
    uint64_t h = kPassHashStart;
    for (int i = 0; i < 1024 * 512 / 4; ++i) {
        uint64_t w;
        std::memcpy(&w, s_vram + (size_t)i * 4, 8);
        h = (h ^ w) * 0x100000001B3ull;
    }
    return h;
}

// Grows without keeping the old contents. When the allocation fails, the buffer is null and the
// capacity 0, so a later call starts afresh.
static int pass_grow(uint8_t** buf, uint64_t* cap, uint64_t need) {
    if (*cap >= need) return 1;
    std::free(*buf);
    *buf = static_cast<uint8_t*>(std::malloc((size_t)need));
    *cap = *buf ? need : 0;
    return *buf != nullptr;
}

// Reads the pass rectangle of the scaled and 1x surfaces.
static void pass_verify_read(uint8_t** hr, uint64_t* hr_cap, uint8_t** raw, uint64_t* raw_cap) {
    // Queued work has to reach the surfaces first, or the bytes read would miss it.
    hiw_flush_queue();
    const int S = s_hr_scale;
    // Four bytes per scaled pixel and two per raw pixel. A 320x240 rectangle at scale 2 needs
    // 2*2*320*240*4 = 1228800 bytes scaled and 153600 raw.
    const uint64_t hn = (uint64_t)S * S * (uint64_t)s_pass_w * (uint64_t)s_pass_h * 4;
    const uint64_t rn = (uint64_t)s_pass_w * (uint64_t)s_pass_h * 2;
    if (!pass_grow(hr, hr_cap, hn) || !pass_grow(raw, raw_cap, rn)) return;
    // Rows are packed without padding to fit the sizes above. With the usual alignment of 4, a raw
    // row of 321 pixels (642 bytes) would be written as 644 and overrun the buffer. The setting
    // goes back to 4 below.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadPixels(s_pass_x * S, s_pass_y * S, s_pass_w * S, s_pass_h * S, GL_RGBA, GL_UNSIGNED_BYTE, *hr);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glReadPixels(s_pass_x, s_pass_y, s_pass_w, s_pass_h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, *raw);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

// Journals one clipped rectangle outside the pass; 1 when the write may
// proceed.
static int pass_journal(int x, int y, int w, int h) {
    const int n = s_pj_cpu.count;
    // A full journal refuses the write, because what it overwrites could no longer be put back.
    if (n < 0 || n >= kRenderPassJournalEntries) return 0;
    const int S = s_hr_scale;
    GlPassJournalEntry& e = s_pj[n];
    if (!pass_make_color_fbo(&e.hr_tex, &e.hr_rb, &e.hr_fbo, &e.hr_w, &e.hr_h, w * S, h * S, GL_RGBA8, GL_RGBA,
                             GL_UNSIGNED_BYTE) ||
        !pass_make_color_fbo(&e.raw_tex, nullptr, &e.raw_fbo, &e.raw_w, &e.raw_h, w, h, GL_R16UI, GL_RED_INTEGER,
                             GL_UNSIGNED_SHORT))
        return 0;
    // Pending draws and uploads must land before the old contents are copied, since they belong to
    // the state being saved.
    pass_flush_pending();
    // The CPU words must go to the same index as the surfaces prepared above, because the rollback
    // pairs s_pj_cpu and s_pj by index. Any other result refuses the write.
    if (render_pass_journal_add(&s_pj_cpu, s_vram, 1024, x, y, w, h) != n) return 0;
    pass_blit(s_hr_fbo, e.hr_fbo, x * S, y * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    pass_blit(s_raw_fbo, e.raw_fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
    ++s_pj_total;
    return 1;
}

// One piece of a write that does not wrap around VRAM.
static int pass_refuse_piece(const char* op, int x, int y, int w, int h) {
    int cx = x, cy = y, cw = w, ch = h;
    const int v = render_pass_vram_policy(&s_pj_cpu, s_pass_x, s_pass_y, s_pass_w, s_pass_h, 1024, 512, 1, &cx, &cy,
                                          &cw, &ch);
    if (v == 0) return 0;
    if (v == 1 && pass_journal(cx, cy, cw, ch)) return 0;
    // The first eight refusals are printed; later ones are still counted in s_pass_leaks.
    if (s_pass_leaks < 8)
        std::fprintf(stderr, "korvantel: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", op, cx, cy, cw, ch,
                     s_pass_x, s_pass_y, s_pass_w, s_pass_h);
    ++s_pass_leaks;
    return 1;
}

void glr::pass_clip(int* x1, int* y1, int* x2, int* y2) {
    // Bounds are inclusive, hence the -1 on the far edges: a pass at x 320 with width 320 keeps
    // 320 to 639. A range wholly outside comes back with its start beyond its end, which means
    // empty. The x pair may be null to clip rows alone; the y pair must be given.
    if (!s_pass_active) return;
    if (x1 && x2) {
        *x1 = std::max(*x1, s_pass_x);
        *x2 = std::min(*x2, s_pass_x + s_pass_w - 1);
    }
    *y1 = std::max(*y1, s_pass_y);
    *y2 = std::min(*y2, s_pass_y + s_pass_h - 1);
}

// The write guard of every VRAM writer. A write that wraps around the VRAM
// edges is checked piece by piece; one refused piece drops all of it.
int glr::pass_refuse_write(const char* op, int x, int y, int w, int h) {
    // Outside a transaction nothing is refused or journaled. During one, letting a write through
    // may copy its old contents first, so the call has to come before the write.
    if (!s_pass_active) return 0;
    if (w <= 0 || h <= 0) return 0;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    // w1 and h1 are the part before the edge. With x 1000 and w 100, w1 is 24 and the other 76
    // columns are checked from x 0. With y 500 and h 20, h1 is 12 and 8 rows go to y 0. Wrapping
    // both ways gives four pieces.
    const int w1 = std::min(w, 1024 - x), h1 = std::min(h, 512 - y);
    if (pass_refuse_piece(op, x, y, w1, h1)) return 1;
    if (w > w1 && pass_refuse_piece(op, 0, y, w - w1, h1)) return 1;
    if (h > h1 && pass_refuse_piece(op, x, 0, w1, h - h1)) return 1;
    if (w > w1 && h > h1 && pass_refuse_piece(op, 0, 0, w - w1, h - h1)) return 1;
    return 0;
}

// Captures the picture a record names into a texture (the read framebuffer
// is unbound afterwards).
static void pass_capture_record(GLuint tex, const GlPassGen& g) {
    pass_capture_into(tex, g);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// Copies the coherence and present bookkeeping into the backup set (0) or
// back out of it (1).
template <class T>
static void pass_mirror(int restore, T* live, T* copy, size_t n = 1) {
    if (restore)
        std::memcpy(live, copy, sizeof(T) * n);
    else
        std::memcpy(copy, live, sizeof(T) * n);
}

// One list serves both directions, so a saved field cannot be missed on the way back. State that
// drawing in a pass can change and that must not outlast it belongs here. The counts 16 and 32 are
// the lengths of the backup arrays.
static void pass_bookkeeping(int restore) {
    pass_mirror(restore, &s_cpu_dirty, &s_pb_cpu_dirty);
    pass_mirror(restore, &s_pack_dirty, &s_pb_pack_dirty);
    pass_mirror(restore, s_up_rects, s_pb_up_rects, 16);
    pass_mirror(restore, &s_up_nrects, &s_pb_up_n);
    pass_mirror(restore, s_present_dirty, s_pb_present_dirty, 32);
    pass_mirror(restore, &s_gpu_dirty, &s_pb_gpu_dirty);
    pass_mirror(restore, &s_stencil_valid, &s_pb_stencil_valid);
    pass_mirror(restore, &s_force_present_remaining, &s_pb_force_present);
    pass_mirror(restore, &s_last_present_path, &s_pb_last_path);
    pass_mirror(restore, &s_last_dx, &s_pb_last_dx);
    pass_mirror(restore, &s_last_dy, &s_pb_last_dy);
    pass_mirror(restore, &s_last_dw, &s_pb_last_dw);
    pass_mirror(restore, &s_last_dh, &s_pb_last_dh);
}

// Fills the diagnostics and returns 0 so callers can return it directly. A framebuffer status is
// reported just when a backup stage had been reached; before that the last status may belong to
// something else.
static int pass_begin_fail(const char* reason) {
    GlPassBeginDiag& d = s_pass_begin_diag;
    d.reason = reason;
    d.resource = s_pass_diag_stage;
    d.gl_error_before = (uint32_t)s_pass_diag_error_before;
    d.gl_error = (uint32_t)s_pass_diag_error;
    d.fbo_status = s_pass_diag_stage ? (uint32_t)s_last_fbo_status : 0u;
    return 0;
}

// Opens a transaction: kind 0 a pass, 1 a stereo eye, 2 a local view.
static int transaction_begin(int x, int y, int w, int h, int generation, int period, int reuse, int kind) {
    s_pass_begin_diag = GlPassBeginDiag{};
    // The readiness check comes first, but its code is acted on only after the diagnostics are
    // filled, so a refused begin still reports scales, capture size and generation state.
    const int code = kind == 0   ? gl_renderer_pass_unavailable()
                     : kind == 1 ? gl_renderer_stereo_unavailable()
                                 : gl_renderer_local_view_unavailable();
    GlPassBeginDiag& d = s_pass_begin_diag;
    d.status = code;
    d.ready = code == 0;
    d.backend = s_ctx ? 1 : 0;
    d.pass_active = s_pass_active;
    d.open_gen = generation;
    d.hr_scale = s_hr_scale;
    d.out_scale = s_out_scale;
    d.source_path = s_interp_source_path;
    d.capture_w = s_interp_w;
    d.capture_h = s_interp_h;
    s_pass_diag_stage = nullptr;
    s_pass_diag_error = s_pass_diag_error_before = 0;
    if (kind == 0 && generation) {
        // One bit per slot that holds a valid generation, for example 5 when slots 0 and 2 are
        // valid. The sequence numbers give the chooser their age.
        const uint32_t in_use =
            (s_pgen[0].valid ? 1u : 0u) | (s_pgen[1].valid ? 2u : 0u) | (s_pgen[2].valid ? 4u : 0u);
        const uint64_t order[3] = {s_pgen[0].seq, s_pgen[1].seq, s_pgen[2].seq};
        // A negative answer from the chooser becomes slot 0.
        s_pgen_write = std::max(0, render_pass_generation_write(s_pgen_cur, in_use, order, 3));
    }
    if (kind == 0) {
        const GlPassGen& gw = s_pgen[std::clamp(s_pgen_write, 0, 2)];
        d.generation = s_pgen_write;
        d.valid = gw.valid;
        d.promoted = gw.shown;
        d.generation_rect[0] = gw.pass_x;
        d.generation_rect[1] = gw.pass_y;
        d.generation_rect[2] = gw.pass_w;
        d.generation_rect[3] = gw.pass_h;
    }
    if (code != 0) return pass_begin_fail("gl_status");
    if (s_pass_active) return pass_begin_fail("gl_active");
    // A pass rectangle must lie inside VRAM without wrapping, because the backup copies and the
    // row arithmetic below treat it as one block.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512) return pass_begin_fail("rect_range");
    s_pass_allocs_begin = s_pass_allocs;
    // Done while s_pass_active is still 0, so work queued before the pass goes into the live
    // surfaces and into the backup as ordinary state.
    pass_flush_pending();

    // Capture geometry.
    const int S = s_out_scale;
    const int wide_slot = pass_wide_slot_at(x);
    GlPassGen cap{};
    cap.origin_x = x;
    cap.origin_y = y;
    cap.src_w = w;
    cap.src_h = h;
    cap.pass_x = x;
    cap.pass_y = y;
    cap.pass_w = w;
    cap.pass_h = h;
    // On the wide path the capture spans the full wide width, not the w of the pass; the height
    // still follows the pass.
    if (s_interp_source_path == 1 && wide_slot >= 0) {
        cap.source_path = 1;
        cap.src_w = g_wide_w;
        cap.cap_w = g_wide_w * S;
        cap.cap_h = h * S;
    } else if (kind != 0) {
        cap.cap_w = w * S;
        cap.cap_h = h * S;
    } else {
        // The crop is stored as height, width, y offset, x offset, with the offsets relative to
        // the pass rectangle. It must fit inside: for a 240-line pass, 224 lines at offset 8 end
        // at 232 and fit, while offset 20 would end at 244 and fails the begin.
        const int ch = s_present_crop_h[0], cw = s_present_crop_h[1];
        if (cw > 0 && ch > 0) {
            const int cx = x + s_present_crop_h[3], cy = y + s_present_crop_h[2];
            if (cx < x || cy < y || cx + cw > x + w || cy + ch > y + h) return pass_begin_fail("present_crop");
            cap.origin_x = cx;
            cap.origin_y = cy;
            cap.src_w = cw;
            cap.src_h = ch;
        }
        cap.cap_w = cap.src_w * S;
        cap.cap_h = cap.src_h * S;
    }
    d.surface_w = (uint32_t)cap.cap_w;
    d.surface_h = (uint32_t)cap.cap_h;
    d.wide = cap.source_path == 1;
    if (kind == 1) {
        GlStereoSlot& st = stereo_staging();
        st.x = x;
        st.y = y;
        st.rw = w;
        st.rh = h;
    }

    // Generation.
    if (kind == 0) {
        GlPassGen& g = s_pgen[s_pgen_write];
        // A new generation starts with the picture as it is now, stored as frame 0 at position 0
        // before the pass draws anything. Its capture size must equal the interpolation size.
        if (generation) {
            if (cap.cap_w != s_interp_w || cap.cap_h != s_interp_h) return pass_begin_fail("capture_size");
            if (!pass_gen_reserve(s_pgen_write, 1, cap.cap_w, cap.cap_h)) return pass_begin_fail("generation_reserve");
            g = cap;
            g.shown = 0;
            g.seq = ++s_pgen_order;
            g.cycle = psx_cycle_count;
            g.periods = (uint32_t)std::max(period, 1);
            g.flip_expected = s_pass_flip_shown;
            g.pos[0] = 0;
            pass_capture_record(s_pgen_tex[s_pgen_write][0], g);
            g.frames = 1;
            g.valid = 1;
        } else if (!g.valid || g.shown || g.pass_x != x || g.pass_y != y || g.pass_w != w || g.pass_h != h) {
            return pass_begin_fail("generation_state");
        }
    }

    // Backups.
    const int HS = s_hr_scale;
    const GLuint wide_src = wide_slot >= 0 ? s_wide_fbo[wide_slot] : 0;
    // Reuse skips the copies altogether. The caller asks for it, and the key proves only that the
    // backup has the same place, scale and wide source. The caller must know that the live
    // contents have not changed since the last rollback.
    if (reuse && s_pb_valid && s_pb_x == x && s_pb_y == y && s_pb_w == w && s_pb_h == h && s_pb_scale == HS &&
        s_pb_wide_src == wide_src) {
        ++s_pb_reused;
    } else {
        // Cleared before the surfaces are touched, so a failure halfway cannot leave a partly
        // rewritten backup marked as reusable. A full rollback sets it again.
        s_pb_valid = 0;
        s_pass_diag_stage = "backup_hr";
        if (!pass_make_color_fbo(&s_pb_hr_tex, &s_pb_hr_rb, &s_pb_hr_fbo, &s_pb_hr_w, &s_pb_hr_h, w * HS, h * HS,
                                 GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
            return pass_begin_fail("backup_hr");
        }
        s_pass_diag_stage = "backup_raw";
        if (!pass_make_color_fbo(&s_pb_raw_tex, nullptr, &s_pb_raw_fbo, &s_pb_raw_w, &s_pb_raw_h, w, h, GL_R16UI,
                                 GL_RED_INTEGER, GL_UNSIGNED_SHORT)) {
            return pass_begin_fail("backup_raw");
        }
        pass_blit(s_hr_fbo, s_pb_hr_fbo, x * HS, y * HS, 0, 0, w * HS, h * HS,
                  GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        pass_blit(s_raw_fbo, s_pb_raw_fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
        s_pb_wide_src = 0;
        if (wide_src) {
            s_pass_diag_stage = "backup_wide";
            if (!pass_make_color_fbo(&s_pb_wide_tex, &s_pb_wide_rb, &s_pb_wide_fbo, &s_pb_wide_w, &s_pb_wide_h,
                                     g_wide_w * HS, h * HS, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
                return pass_begin_fail("backup_wide");
            }
            // Wide surfaces have their own x origin, so columns start at 0, but they share the
            // VRAM rows, so y is still scaled in.
            pass_blit(wide_src, s_pb_wide_fbo, 0, y * HS, 0, 0, g_wide_w * HS, h * HS,
                      GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            s_pb_wide_src = wide_src;
        }
        const uint64_t px = (uint64_t)w * (uint64_t)h;
        if (s_pb_cpu_cap < px) {
            std::free(s_pb_cpu);
            s_pb_cpu = static_cast<uint16_t*>(std::malloc((size_t)px * 2));
            s_pb_cpu_cap = s_pb_cpu ? px : 0;
            if (!s_pb_cpu) return pass_begin_fail("backup_cpu");
        }
        // Backup rows are packed at w words, while VRAM rows are 1024 words apart.
        if (s_vram)
            for (int r = 0; r < h; ++r)
                std::memcpy(s_pb_cpu + (size_t)r * w, s_vram + (size_t)(y + r) * 1024 + x, (size_t)w * 2);
        pass_bookkeeping(0);
        s_pb_x = x;
        s_pb_y = y;
        s_pb_w = w;
        s_pb_h = h;
        s_pb_scale = HS;
    }

    s_pass_x = x;
    s_pass_y = y;
    s_pass_w = w;
    s_pass_h = h;
    if (s_pass_verify < 0) {
        const char* v = std::getenv("PSX_RENDER_PASS_VERIFY");
        s_pass_verify = v && v[0] && v[0] != '0' ? 1 : 0;
    }
    // Must follow the assignment of s_pass_x to s_pass_h, because the read takes its rectangle
    // from them.
    if (s_pass_verify) {
        pass_verify_read(&s_pv_hr, &s_pv_hr_cap, &s_pv_raw, &s_pv_raw_cap);
        s_pv_cpu_hash = pass_vram_hash();
    }
    s_pass_local = kind == 2;
    s_pass_kind = kind;
    s_pj_cpu.count = 0;
    // Set last. From here on the write guard and the clip take effect, and each failure above
    // returns with no transaction open.
    s_pass_active = 1;
    return 1;
}

// Rolls the transaction back. keep (a local view only) leaves the picture
// in the live surfaces: the colour stays, the stencil is restored and the
// rectangle is marked for present.
static void transaction_restore_ex(int keep) {
    // A second end of the same transaction does nothing.
    if (!s_pass_active) return;
    // The transaction is still active here, so the last draws of the pass land now and are then
    // overwritten by the rollback.
    pass_flush_pending();
    const int S = s_hr_scale;
    const int x = s_pass_x, y = s_pass_y, w = s_pass_w, h = s_pass_h;
    // Entries are undone newest first, so where two overlap the older contents win. This also
    // happens with keep: writes outside the rectangle are undone even when the picture stays.
    for (int i = s_pj_cpu.count - 1; i >= 0; --i) {
        const GlPassJournalEntry& e = s_pj[i];
        pass_blit(e.hr_fbo, s_hr_fbo, 0, 0, s_pj_cpu.x[i] * S, s_pj_cpu.y[i] * S, s_pj_cpu.w[i] * S, s_pj_cpu.h[i] * S,
                  GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        pass_blit(e.raw_fbo, s_raw_fbo, 0, 0, s_pj_cpu.x[i], s_pj_cpu.y[i], s_pj_cpu.w[i], s_pj_cpu.h[i],
                  GL_COLOR_BUFFER_BIT);
    }
    if (s_vram) render_pass_journal_rollback(&s_pj_cpu, s_vram, 1024);
    s_pj_cpu.count = 0;
    pass_blit(s_pb_hr_fbo, s_hr_fbo, 0, 0, x * S, y * S, w * S, h * S,
              keep ? GL_STENCIL_BUFFER_BIT : GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (!keep) pass_blit(s_pb_raw_fbo, s_raw_fbo, 0, 0, x, y, w, h, GL_COLOR_BUFFER_BIT);
    const int ws = pass_wide_slot_at(x);
    // The wide copy goes back only if the slot still exists with the same framebuffer and width as
    // when it was saved. Otherwise the copy would go into a surface of another shape.
    if (s_pb_wide_src && ws >= 0 && s_wide_fbo[ws] == s_pb_wide_src && s_pb_wide_w == g_wide_w * S) {
        pass_blit(s_pb_wide_fbo, s_pb_wide_src, 0, 0, 0, y * S, g_wide_w * S, h * S,
                  GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        wst_add(ws, 0, y, g_wide_w, y + h);
    }
    if (keep) {
        // The picture stays: the CPU copy and the raw surface follow it.
        pass_bookkeeping(1);
        rect_grow(&s_pack_dirty, x, y, x + w - 1, y + h - 1);
        rect_grow(&s_cpu_dirty, x, y, x + w - 1, y + h - 1);
        s_gpu_dirty = 1;
        present_dirty_mark(x, y, x + w - 1, y + h - 1);
    } else {
        if (s_vram && s_pb_cpu)
            for (int r = 0; r < h; ++r)
                std::memcpy(s_vram + (size_t)(y + r) * 1024 + x, s_pb_cpu + (size_t)r * w, (size_t)w * 2);
        pass_bookkeeping(1);
    }
    s_pass_active = 0;
    s_pass_local = 0;
    // After a full rollback the backup equals the live rectangle, so the next begin may reuse it.
    // After keep the live picture differs from it, so a fresh copy is needed.
    s_pb_valid = keep ? 0 : 1;
    if (s_pass_verify > 0) {
        if (keep) {
            s_pv_ok = 1;
        } else {
            // The second read goes into its own buffers and is compared byte by byte with the one
            // from the begin. Buffers that are absent count as a mismatch, so a failed allocation
            // does not pass as a match.
            pass_verify_read(&s_pv_hr2, &s_pv_hr2_cap, &s_pv_raw2, &s_pv_raw2_cap);
            const uint64_t hn = (uint64_t)S * S * (uint64_t)w * (uint64_t)h * 4, rn = (uint64_t)w * (uint64_t)h * 2;
            s_pv_ok = s_pv_hr && s_pv_hr2 && s_pv_raw && s_pv_raw2 && s_pv_hr_cap >= hn && s_pv_hr2_cap >= hn &&
                      std::memcmp(s_pv_hr, s_pv_hr2, (size_t)hn) == 0 && std::memcmp(s_pv_raw, s_pv_raw2, (size_t)rn) == 0 &&
                      pass_vram_hash() == s_pv_cpu_hash;
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

int32_t gl_renderer_pass_begin(int32_t x, int32_t y, int32_t w, int32_t h, int32_t generation, int32_t period,
                               int32_t reuse) {
    gl_rth_take_back("pass_begin");
    return transaction_begin(x, y, w, h, generation, period, reuse, 0);
}

int32_t gl_renderer_stereo_begin(int32_t x, int32_t y, int32_t w, int32_t h, int32_t reuse) {
    return transaction_begin(x, y, w, h, 0, 0, reuse, 1);
}

// Passes reuse as 0, so a local view takes a fresh backup each time.
int32_t gl_renderer_local_view_begin(int32_t x, int32_t y, int32_t w, int32_t h) {
    gl_rth_take_back("local_view_begin");
    return transaction_begin(x, y, w, h, 0, 0, 0, 2);
}

void gl_renderer_pass_end(uint32_t phase, int32_t keep) {
    gl_rth_take_back("pass_end");
    if (!s_pass_active) return;
    pass_flush_pending();
    // Phase 0 is the position of the frame captured at the begin, so a pass with phase 0 is rolled
    // back without adding a frame.
    if (keep && phase && s_pass_kind == 0 && s_pgen_write >= 0 && s_pgen_write <= 2) {
        GlPassGen& g = s_pgen[s_pgen_write];
        if (g.valid && !g.shown && g.frames <= 16 && g.cap_w > 0 && g.cap_h > 0) {
            // Twelve bytes per pixel are four bytes for each of the three generations, so the
            // limit keeps them within 256 MiB together. A 2560x1920 capture gives 58982400 bytes
            // per frame and a limit of 4 frames, the base frame included; smaller captures stop at
            // 17.
            const uint64_t per = (uint64_t)g.cap_w * (uint64_t)g.cap_h * 12u;
            const uint32_t limit = (uint32_t)std::min<uint64_t>(17, 268435456ull / per);
            if (g.frames < limit && pass_gen_reserve(s_pgen_write, g.frames + 1, g.cap_w, g.cap_h)) {
                GLuint* tex = s_pgen_tex[s_pgen_write];
                uint32_t i = g.frames;
                const GLuint t = tex[i];
                // The capture has to come before the restore below, which removes the drawn
                // picture.
                pass_capture_record(t, g);
                // Keeps positions ascending by moving texture names, without copying pictures.
                // With positions 0, 300, 700 and a new phase 500, the 700 moves to index 3 and 500
                // goes to index 2. Stopping at i = 1 keeps the base frame first.
                while (i > 1 && g.pos[i - 1] > phase) {
                    tex[i] = tex[i - 1];
                    g.pos[i] = g.pos[i - 1];
                    --i;
                }
                tex[i] = t;
                g.pos[i] = phase;
                ++g.frames;
            }
        }
    }
    transaction_restore_ex(0);
}

int32_t gl_renderer_local_view_end(int32_t keep) {
    gl_rth_take_back("local_view_end");
    if (!s_pass_active || !s_pass_local) return 0;
    pass_flush_pending();
    // Here keep leaves the drawn picture in the live surfaces. In the other two end calls keep
    // stores a copy and the surfaces are rolled back regardless.
    transaction_restore_ex(keep != 0);
    if (keep) ++s_local_commits;
    return 1;
}

int32_t gl_renderer_stereo_end(int32_t eye, int32_t keep) {
    gl_rth_take_back("stereo_end");
    if (!s_pass_active) return 0;
    pass_flush_pending();
    if (!keep) {
        transaction_restore_ex(0);
        return 1;
    }
    // The eye number is checked only when the picture is to be kept. This and the failures below
    // still roll back, so the transaction is closed whatever the result.
    if (eye < 0 || eye > 1) {
        transaction_restore_ex(0);
        return 0;
    }
    const int S = s_hr_scale;
    const uint64_t ew = (uint64_t)s_pass_w * (uint64_t)S, eh = (uint64_t)s_pass_h * (uint64_t)S;
    // Sixteen bytes per pixel are four bytes for two eyes in two slots, held to 256 MiB. That
    // allows 16777216 pixels per eye: 640x480 at scale 4 has 4915200 and fits, at scale 8 it has
    // 19660800 and is turned down.
    if (ew * eh * 16 > 268435456ull) {
        transaction_restore_ex(0);
        return 0;
    }
    GlStereoSlot& st = stereo_staging();
    if (!pass_make_color_fbo(&st.tex[eye], nullptr, &st.fbo[eye], &st.w[eye], &st.h[eye], (int)ew, (int)eh, GL_RGBA8,
                             GL_RGBA, GL_UNSIGNED_BYTE)) {
        transaction_restore_ex(0);
        return 0;
    }
    // Older errors are cleared so that the check after the capture reports the capture alone.
    drain_gl_errors();
    GlPassGen g{};
    g.origin_x = s_pass_x;
    g.origin_y = s_pass_y;
    g.src_w = s_pass_w;
    g.src_h = s_pass_h;
    g.cap_w = (int)ew;
    g.cap_h = (int)eh;
    pass_capture_record(st.tex[eye], g);
    if (glGetError() != GL_NO_ERROR) {
        drain_gl_errors();
        transaction_restore_ex(0);
        return 0;
    }
    // Bit 0 is eye 0 and bit 1 is eye 1, set once the capture has succeeded. Publishing needs
    // both, a value of 3.
    st.staged |= 1u << eye;
    transaction_restore_ex(0);
    return 1;
}

void gl_renderer_stereo_stage_reset() {
    gl_rth_take_back("stereo_stage_reset");
    // Publishing is refused until both eyes have been captured again. The textures and their sizes
    // stay for reuse.
    stereo_staging().staged = 0;
}

// Ends the stereo state without freeing GL objects. With no valid pair and no staged eyes, both
// eyes must be captured and published before there is a pair again.
void gl_renderer_stereo_reset() {
    gl_rth_take_back("stereo_reset");
    s_stereo_valid = 0;
    s_stereo_pair[0].staged = s_stereo_pair[1].staged = 0;
    s_stereo_mode = 0;
    s_stereo_dump_left = 0;
    s_stereo_capture_count = 0;
    s_stereo_presents = 0;
}

// Modes are 0 and 1; a larger value returns 0 and leaves the current mode alone.
int32_t gl_renderer_stereo_set_presentation(uint32_t mode) {
    gl_rth_take_back("stereo_set_presentation");
    if (mode > 1) return 0;
    s_stereo_mode = mode;
    return 1;
}

// Writes a published pair as PNG files (left, right and side by side) and
// records it.
static void stereo_dump(const GlStereoSlot& p, uint64_t pair_id) {
    // The left eye's size serves for both eyes, which holds because gl_renderer_stereo_publish has
    // compared the sizes.
    const int w = p.w[0], h = p.h[0];
    if (w <= 0 || h <= 0) return;
    uint8_t* eyes = static_cast<uint8_t*>(std::malloc((size_t)w * h * 3 * 2));
    uint8_t* sbs = static_cast<uint8_t*>(std::malloc((size_t)w * h * 3 * 2));
    if (eyes && sbs) {
        // Three-byte pixels give rows that need not be a multiple of 4, so padding must be off for
        // the buffer size to be right.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        for (int e = 0; e < 2; ++e) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, p.fbo[e]);
            glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, eyes + (size_t)e * w * h * 3);
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        char path[512];
        for (int e = 0; e < 2; ++e) {
            std::snprintf(path, sizeof path, "%s/p%06llu_%s.png", s_stereo_dump_dir, (unsigned long long)pair_id,
                          e ? "right" : "left");
            if (FILE* f = std::fopen(path, "wb")) {
                png_write_channels(f, eyes + (size_t)e * w * h * 3, (uint32_t)w, (uint32_t)h, 3);
                std::fclose(f);
            }
        }
        const size_t row = (size_t)w * 3;
        for (int r = 0; r < h; ++r) {
            // An output row is two eye rows long. At width 320 an eye row is 960 bytes, so the
            // left eye fills bytes 0 to 959 and the right eye 960 to 1919 of each 1920-byte row.
            std::memcpy(sbs + (size_t)r * row * 2, eyes + (size_t)r * row, row);
            std::memcpy(sbs + (size_t)r * row * 2 + row, eyes + (size_t)w * h * 3 + (size_t)r * row, row);
        }
        std::snprintf(path, sizeof path, "%s/p%06llu_sbs.png", s_stereo_dump_dir, (unsigned long long)pair_id);
        if (FILE* f = std::fopen(path, "wb")) {
            png_write_channels(f, sbs, (uint32_t)w * 2, (uint32_t)h, 3);
            std::fclose(f);
        }
        if (s_stereo_capture_count < 100) {
            GlStereoCapture& c = s_stereo_captures[s_stereo_capture_count++];
            c.pair_id = pair_id;
            c.guest_cycle = p.guest_cycle;
            c.width = (uint32_t)w;
            c.height = (uint32_t)h;
            std::memcpy(c.views, p.views, sizeof c.views);
        }
    }
    std::free(eyes);
    std::free(sbs);
    // Counts down even when a buffer could not be allocated, so an armed dump ends after the
    // requested number of published pairs.
    if (s_stereo_dump_left > 0) --s_stereo_dump_left;
}

int32_t gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]) {
    gl_rth_take_back("stereo_publish");
    const int staging = 1 - s_stereo_current;
    GlStereoSlot& st = s_stereo_pair[staging];
    // A missing eye or eyes of different size leave the shown pair in place and return 0.
    if (st.staged != 3u || st.w[0] != st.w[1] || st.h[0] != st.h[1]) return 0;
    st.pair_id = pair_id;
    s_stereo_current = staging;
    st.guest_cycle = guest_cycle;
    s_stereo_valid = 1;
    if (views) std::memcpy(st.views, views, sizeof st.views);
    // Runs during the publish itself, after the slot's id, cycle and views are filled in, because
    // the record copies them.
    if (s_stereo_dump_left > 0) stereo_dump(st, pair_id);
    return 1;
}

void gl_renderer_stereo_diag(GlStereoDiag* out) {
    gl_rth_take_back("stereo_diag");
    if (!out) return;
    const GlStereoSlot& cur = s_stereo_pair[s_stereo_current];
    *out = GlStereoDiag{cur.pair_id,     cur.guest_cycle,        s_stereo_presents,       (uint32_t)s_stereo_valid,
                        stereo_staging().staged, s_stereo_mode, (uint32_t)cur.w[0], (uint32_t)cur.h[0]};
}

void gl_renderer_stereo_dump_arm(const char* dir, int32_t count) {
    gl_rth_take_back("stereo_dump_arm");
    // Arming discards the earlier records and allows at most 100 pairs, the length of
    // s_stereo_captures. A null or empty directory or a count below 1 disarms and keeps the
    // records already made.
    if (dir && dir[0] && count > 0) {
        std::snprintf(s_stereo_dump_dir, sizeof s_stereo_dump_dir, "%s", dir);
        s_stereo_capture_count = 0;
        s_stereo_dump_left = std::min(count, 100);
    } else {
        s_stereo_dump_left = 0;
    }
}

uint32_t gl_renderer_stereo_capture_records(GlStereoCapture* out, uint32_t max) {
    gl_rth_take_back("stereo_capture_records");
    if (!out) return 0;
    const uint32_t n = std::min(max, s_stereo_capture_count);
    std::memcpy(out, s_stereo_captures, sizeof(GlStereoCapture) * n);
    return n;
}

// Turns the time left over since the last plan into a list of phases worth rendering. The return
// value is the number written to phases; wanted receives how many candidates there were, and stays
// 0 on an early return.
uint32_t gl_renderer_pass_plan(uint32_t period, uint32_t lead, int32_t* phases, uint32_t max, uint32_t* wanted) {
    gl_rth_take_back("pass_plan");
    if (wanted) *wanted = 0;
    // The counters are read and zeroed before the refusal checks, so time gathered while passes
    // were unavailable is not credited to a later plan.
    const uint64_t idle = s_idle_ticks_accum, pass_ticks = s_pass_ticks_accum, pres = s_present_ticks_accum,
                   intervals = s_intervals_since_plan;
    s_idle_ticks_accum = s_pass_ticks_accum = s_present_ticks_accum = s_intervals_since_plan = 0;
    if (gl_renderer_pass_unavailable() || !intervals || !phases || !max || !(s_interp_schedule.present_period > 0.0) ||
        !(s_interp_schedule.anchor > 0.0))
        return 0;
    const int budget_pct = gl_pass_budget_percent(0);
    const uint64_t W = (uint64_t)std::max(s_interp_w, 0), H = (uint64_t)std::max(s_interp_h, 0);
    uint32_t limit = 16;
    if (W * H > 0) {
        // The same 12 bytes per pixel and 256 MiB as in gl_renderer_pass_end, less one for the
        // base frame. A 2560x1920 capture gives n = 4 and so 3 passes; 1280x960 gives 18, cut to
        // 17, and so 16 passes, which is the size of planned.
        const uint64_t n = 268435456ull / (W * H * 12u);
        if (n <= 1) return 0;
        limit = (uint32_t)std::min<uint64_t>(n, 17) - 1;
    }
    const double freq = (double)interp_freq();
    // Length of one source frame in clock ticks: at 60 Hz and a clock of 10000000 ticks per second
    // it is about 166667. lead and period count in these frames.
    const double source = freq / s_interp_source_hz;
    const bool cost_ok = s_pass_cost_w == (int)W && s_pass_cost_h == (int)H;
    RenderPassPlanRequest req{};
    req.next_display_time = s_interp_schedule.next_due;
    req.display_period = s_interp_schedule.present_period;
    req.guest_frame_start = s_interp_schedule.anchor + (double)lead * source;
    req.guest_frame_period = (double)period * source;
    // A cost of 0 stands for unknown, used when the model was measured at another capture size.
    req.cost_per_pass = cost_ok ? render_pass_cost_estimate(&s_pass_cost) : 0.0;
    // Twice the average present cost is held back for presenting, and the result is kept from
    // going below zero.
    const double spare = std::max(0.0, (double)idle + (double)pres - 2.0 * s_present_cost_ema);
    req.budget = render_pass_budget(spare, (double)pass_ticks, req.guest_frame_period, budget_pct / 100.0);
    req.max_passes = std::min(max, limit);
    int32_t planned[16];
    uint32_t cand = 0;
    uint32_t n = render_pass_plan_phases(&req, planned, &cand);
    // When there are candidates and the model asks for it, the plan is made again with an unknown
    // cost, so that new passes can supply new measurements.
    if (cand && cost_ok && render_pass_cost_note_plan(&s_pass_cost)) {
        ++s_pass_cost_rewarms;
        req.cost_per_pass = 0.0;
        n = render_pass_plan_phases(&req, planned, &cand);
    }
    if (wanted) *wanted = cand;
    n = std::min(n, req.max_passes);
    for (uint32_t i = 0; i < n; ++i) phases[i] = planned[i];
    // Converts ticks to milliseconds for the diagnostics below; the planning above works in ticks.
    const double ms = freq > 0.0 ? 1000.0 / freq : 0.0;
    GlPassPlanDiag& d = s_pass_plan_diag;
    ++d.plans;
    d.frame = frame_now();
    d.idle_ms = (double)idle * ms;
    d.present_ms = (double)pres * ms;
    d.prior_pass_ms = (double)pass_ticks * ms;
    d.present_reserve_ms = 2.0 * s_present_cost_ema * ms;
    d.spare_ms = spare * ms;
    d.frame_ms = req.guest_frame_period * ms;
    d.cost_ms = req.cost_per_pass * ms;
    d.budget_ms = req.budget * ms;
    d.wanted = cand;
    d.planned = n;
    // Counts plans that had candidates but were stopped by an empty budget, apart from plans with
    // nothing to do.
    if (n == 0 && cand > 0 && !(req.budget > 0.0)) ++d.zero_credit_refusals;
    return n;
}

void gl_renderer_pass_plan_diag(GlPassPlanDiag* out) {
    gl_rth_take_back("pass_plan_diag");
    if (out) *out = s_pass_plan_diag;
}

// Percentage of time passes may use. 0 means not read yet, and a nonzero reread forces a new look
// at the environment. The whole text must be a number from 5 to 100: "50" gives 50, while "50%",
// "4" and an empty value give 80.
int gl_pass_budget_percent(int reread) {
    if (reread) s_pass_budget_pct = 0;
    if (s_pass_budget_pct == 0) {
        s_pass_budget_pct = 80;
        if (const char* v = std::getenv("PSX_RENDER_PASS_BUDGET")) {
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (end != v && *end == '\0' && n >= 5 && n <= 100) s_pass_budget_pct = (int)n;
        }
    }
    return s_pass_budget_pct;
}

void gl_renderer_pass_note_cost(uint64_t ticks) {
    gl_rth_take_back("pass_note_cost");
    // Samples from another capture size would mislead the planner, so the model starts empty when
    // the size changes.
    if (s_interp_w != s_pass_cost_w || s_interp_h != s_pass_cost_h) {
        s_pass_cost = RenderPassCostModel{};
        s_pass_cost_w = s_interp_w;
        s_pass_cost_h = s_interp_h;
    }
    // The last argument tells the model that surfaces were created since the transaction began, so
    // this sample includes work that a pass with reused surfaces would not have.
    render_pass_cost_add(&s_pass_cost, (double)ticks, s_pass_allocs != s_pass_allocs_begin);
    s_pass_ticks_accum += ticks;
    if (s_dyn_on) s_dyn_ledger.pass_ticks += ticks;
}

void gl_renderer_pass_service_presents() {
    gl_rth_take_back("pass_service_presents");
    // An open transaction means the live surfaces hold a picture that is about to be rolled back,
    // so nothing is presented then.
    if (s_pass_active || gl_renderer_pass_unavailable()) return;
    const double source = (double)interp_freq() / s_interp_source_hz;
    // Presents what is due up to one source frame beyond the current window. The schedule advances
    // only after a picture was shown, so a tick that could not be served remains due. The bound of
    // 64 ends the loop even if the schedule keeps reporting due ticks.
    for (int guard = 0; guard < 64; ++guard) {
        uint64_t tick = 0;
        if (!frame_interpolation_schedule_due(&s_interp_schedule, s_interp_now(), s_interp_schedule.window_end + source,
                                              &tick))
            break;
        latency_ring_mark(2);
        const int shown = pass_gen_present(tick);
        latency_ring_mark(3);
        if (!shown) break;
        frame_interpolation_schedule_consume(&s_interp_schedule);
        ++s_pgen_early;
    }
}

void gl_renderer_pass_begin_diag(GlPassBeginDiag* out) {
    gl_rth_take_back("pass_begin_diag");
    if (out) *out = s_pass_begin_diag;
}

uint64_t gl_renderer_pass_leaks() {
    gl_rth_take_back("pass_leaks");
    return s_pass_leaks;
}

int32_t gl_renderer_pass_verify_vram() {
    gl_rth_take_back("pass_verify_vram");
    return s_pv_ok;
}

uint64_t gl_renderer_pass_journaled() {
    gl_rth_take_back("pass_journaled");
    return s_pj_total;
}

uint64_t gl_renderer_pass_backups_reused() {
    gl_rth_take_back("pass_backups_reused");
    return s_pb_reused;
}

uint32_t gl_renderer_pass_image_textures(uint64_t* bytes) {
    gl_rth_take_back("pass_image_textures");
    uint32_t n = 0;
    uint64_t b = 0;
    for (int i = 0; i < 3; ++i) {
        n += (uint32_t)s_pgen_alloc_n[i];
        // Four bytes per pixel for each allocated texture, whether or not its generation holds
        // frames.
        b += (uint64_t)s_pgen_alloc_n[i] * (uint64_t)s_pgen_alloc_w[i] * (uint64_t)s_pgen_alloc_h[i] * 4u;
    }
    if (bytes) *bytes = b;
    return n;
}

void gl_renderer_pass_diag(GlPassDiag* out) {
    gl_rth_take_back("pass_diag");
    if (!out) return;
    // The estimate is in ticks and is reported in microseconds; a clock rate of 0 gives 0 rather
    // than a division by zero.
    const double f = (double)interp_freq();
    const double est = render_pass_cost_estimate(&s_pass_cost);
    *out = GlPassDiag{s_pgen_promotions,
                      s_pgen_presents,
                      s_pgen_blends,
                      s_pgen_expired,
                      s_pgen_unmatched,
                      s_pgen_early,
                      f > 0.0 ? (uint64_t)(est * 1e6 / f) : 0,
                      (s_pgen_cur >= 0 && s_pgen_cur <= 2) ? (uint64_t)s_pgen[s_pgen_cur].frames : 0,
                      s_pgen_late,
                      s_pass_cost_rewarms};
}

void gl_renderer_pass_dump_arm(const char* dir, int32_t count) {
    gl_rth_take_back("pass_dump_arm");
    if (dir && dir[0] && count > 0) {
        std::snprintf(s_pdump_dir, sizeof s_pdump_dir, "%s", dir);
        s_pdump_left = count;
    } else {
        s_pdump_left = 0;
    }
}

int32_t gl_renderer_pass_generation_frames(uint32_t* positions, uint32_t max) {
    gl_rth_take_back("pass_generation_frames");
    const GlPassGen& g = s_pgen[std::clamp(s_pgen_write, 0, 2)];
    // Returns the full frame count even if positions is null or max is smaller, so a caller can
    // ask for the count first. Position 0 belongs to the base frame.
    if (!g.valid) return 0;
    for (uint32_t i = 0; positions && i < max && i < g.frames; ++i) positions[i] = g.pos[i];
    return (int32_t)g.frames;
}

// The context went: every transaction object with it; an open transaction
// ends without a rollback.
void glr::pass_forget_objects() {
    s_pass_active = 0;
    s_pass_local = 0;
    s_pb_valid = 0;
    // The names are dropped without delete calls, because they belonged to the context that is
    // gone. The sizes must be zeroed with them, or pass_make_color_fbo could take stale values for
    // a surface it may keep.
    s_pb_hr_tex = s_pb_hr_rb = s_pb_hr_fbo = s_pb_raw_tex = s_pb_raw_fbo = 0;
    s_pb_wide_src = s_pb_wide_tex = s_pb_wide_rb = s_pb_wide_fbo = 0;
    s_pb_hr_w = s_pb_hr_h = s_pb_raw_w = s_pb_raw_h = s_pb_wide_w = s_pb_wide_h = 0;
    // Clears the names and sizes of all journal entries, including those beyond the current count
    // that were kept for reuse.
    std::memset(s_pj, 0, sizeof s_pj);
    s_pj_cpu.count = 0;
    for (GlStereoSlot& p : s_stereo_pair) {
        for (int e = 0; e < 2; ++e) {
            p.tex[e] = p.fbo[e] = 0;
            p.w[e] = p.h[e] = 0;
        }
        p.staged = 0;
    }
    s_stereo_valid = 0;
}
