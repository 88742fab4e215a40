// Frame generation on the render thread: recording, frame lists, planning on
// a present, the held real frame and the timed tick.
#include "gpu/gl/gl_frame_gen_rt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gl/gl_frame_gen.h"
#include "gpu/gl/gl_render_thread.h"
#include "render/render_thread.h"
#include "textures/gpu_hd_textures.h"

namespace {

// Two lists are the newer and older ones, one is being recorded, and the fourth gives room for a
// pending pair to outlive one rotation. See rotate() for how they are taken.
constexpr int kLists = 4;
// In nanoseconds. Generation counts as recent for this long after the last generated frame.
constexpr uint64_t kHalfSecond = 500000000ull;

GlFgList s_fg_l[kLists];
// Indices into s_fg_l: the list closed last and the one closed before it.
int s_fg_newer = 1, s_fg_older = 0;
// The lists of the pending pair, older and newer; -1 when there is none. rotate() keeps away from
// them, because the tick still replays one of them.
int s_fg_pa = -1, s_fg_pb = -1;
// 1 when the fit chose the older list for redrawing. The tick then swaps the two lists and turns
// the phase round.
int s_fg_src_older = 0;

// Registered display buffers (x, y, w, h).
int32_t s_fg_buf[4][4];
// Entries 0 to s_fg_nbuf - 1 are in use, in the order they were registered.
int s_fg_nbuf = 0;

// The drawing state as the records pass, and the native-wide settings.
GlFgDrawState s_trk{};
int32_t s_wide_w = 0, s_wide_off = 0;

// Source sample of the next triangle, and the precise vertices.
FgSourceSample s_fg_src;
// Valid for the next triangle only; gl_fg_exec clears it, and s_precise_valid with it, after each
// triangle.
int s_fg_src_valid = 0;
int s_precise_valid = 0;
// x and y of three vertices in 16.16 fixed point.
int32_t s_precise[6];

FgRawPrim* s_fg_raw = nullptr;
int32_t s_fg_nraw = 0, s_fg_rawcap = 0;

// Three states per primitive of the redrawn list. fit_pair writes them and the ticks read them
// until the next fit.
FgVertexState* s_fg_verts = nullptr;
int32_t s_fg_verts_cap = 0;
// One shared pair of position arrays: fit_pair's trial and each gl_fg_place overwrite them.
float *s_fg_px = nullptr, *s_fg_py = nullptr;
int32_t s_fg_pos_cap = 0;
// Left, top, right and bottom for each of four views.
float s_fg_margin[16];

// Flip tracking.
int s_fg_last_dx = 0, s_fg_last_dy = 0;
// Presents since the last flip, counting the current one.
int s_fg_vblanks = 0;

// Pair cadence (ns of the ring's clock).
int s_fg_pending = 0;
// s_fg_k is the number of the next generated frame, starting at 1. While it is at most s_fg_n
// there are frames left; at s_fg_n + 1 the real frame is due.
int s_fg_n = 0, s_fg_k = 0;
uint64_t s_fg_t0 = 0, s_fg_flip_ns = 0, s_fg_step_ns = 0, s_fg_due = 0;
uint64_t s_fg_last_gen_ns = 0;
uint64_t s_fg_bp_events0 = 0;
uint64_t s_fg_bp_ns_last = 0;
double s_fg_fit_s = 0.0;

// GPU-timed generated frames waiting for their query results: slots
// s_fg_qt .. s_fg_qh - 1 (mod 4) with their CPU times.
uint64_t s_fg_q_cpu[4] = {0, 0, 0, 0};
// Both counters only go up and are reduced mod 4 on use, so s_fg_qh - s_fg_qt is the number of
// waiting slots even after they wrap.
uint32_t s_fg_qh = 0, s_fg_qt = 0;

// The held real frame's present payload (overlays of generated frames).
uint8_t* s_fg_real_p = nullptr;
size_t s_fg_real_cap = 0, s_fg_real_len = 0;
uint16_t s_fg_real_kind = 0;
int s_fg_have_real = 0;

// Real-frame cost: render-thread time between presents, less idle time and
// generation's own time.
uint64_t s_real_t_last = 0, s_real_idle_last = 0, s_real_swap_last = 0, s_real_own = 0;
int s_real_have = 0;

// Guest pace (emulation thread).
FgPace s_fg_pace{};
// Raised on the emulation thread by gl_fg_frame_boundary and taken back to 0 by the next plan.
std::atomic<int> s_fg_late{0};

char s_size_why[96];

const GlFgOps* s_ops = nullptr;
const GlFgOps* ops();

GlFrameGenState& st() { return *gl_frame_gen_state(); }

// A relaxed atomic store: a reader on another thread gets a whole value, but no ordering with the
// other figures.
void store_int(int* p, int v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }
void store_d(double* p, double v) { __atomic_store(p, &v, __ATOMIC_RELAXED); }

// The ring's clock (the host's monotonic clock unless a test set its own),
// so that every cost and swap time measured here comes from one clock.
uint64_t cpu_now() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Doubles the capacity until it fits: with first = 4096 and need = 5000 it becomes 8192. On
// failure the old block and capacity stay valid. Elements already stored are kept, but pointers
// into the old block are not.
bool grow(void** p, int32_t* cap, int32_t need, size_t elem, int32_t first) {
    if (need <= *cap) return true;
    int32_t c = *cap ? *cap : first;
    while (c < need) {
        // Stops the doubling before the 32-bit capacity could overflow.
        if (c > (1 << 28)) return false;
        c *= 2;
    }
    void* q = std::realloc(*p, (size_t)c * elem);
    if (!q) return false;
    *p = q;
    *cap = c;
    return true;
}

// The range tests rely on the record kinds for triangles, rectangles and lines having consecutive
// values.
bool is_tri(uint16_t k) { return (k >= RTK_FLAT_TRI && k <= RTK_SHADED_TEX_TRI) || k == RTK_PROJECTED_TRI; }
bool is_draw(uint16_t k) { return (k >= RTK_FLAT_TRI && k <= RTK_SHADED_LINE) || k == RTK_PROJECTED_TRI; }

// Kinds that go into a list. They are given by number, so renumbering the record kinds changes
// what is kept. replay() ignores any recorded kind that it has no case for.
bool recorded_kind(uint16_t k) {
    return (k >= 1 && k <= 7) || (k >= 9 && k <= 17) || k == 20 || k == 21 || (k >= 23 && k <= 28) || k == 33 ||
           k == 39 || k == RTK_SET_DITHER;
}

// Mirrors the state records as they pass. list_open_at copies the mirror, so a new list can be
// replayed without the records that came before it.
void track_state(uint16_t kind, const int32_t* a) {
    switch (kind) {
        case RTK_SET_SEMI: s_trk.semi_on = a[0], s_trk.semi_mode = a[1]; break;
        case RTK_SET_MASK: s_trk.mask_set = a[0], s_trk.mask_check = a[1]; break;
        case RTK_SET_DITHER: s_trk.dither = a[0]; break;
        case RTK_SET_TEXWIN: s_trk.texwin = (uint32_t)a[0]; break;
        case RTK_SET_MODULATION:
            s_trk.mod_r = a[0], s_trk.mod_g = a[1], s_trk.mod_b = a[2], s_trk.mod_raw = a[3];
            break;
        case RTK_SET_AREA: std::memcpy(s_trk.area, a, 16); break;
        case RTK_SET_OFFSET: s_trk.offset[0] = a[0], s_trk.offset[1] = a[1]; break;
        case RTK_WIDE_CONFIGURE: s_wide_w = a[0], s_wide_off = a[1]; break;
        case RTK_WIDE_VIEW:
            s_trk.view_on = a[0], s_trk.view_shift = a[1], s_trk.view_pad_l = a[2], s_trk.view_pad_r = a[3];
            break;
        case RTK_WIDE_TARGET: s_trk.wide_target_on = 1, s_trk.wide_target = a[0]; break;
        case RTK_WIDE_DISABLE: s_trk.wide_target_on = 0; break;
        case RTK_DISPLAY_STATE:
            s_trk.flat_backdrop = a[0], s_trk.viewport_w = a[1], s_trk.bg_full = a[2];
            break;
        case RTK_SET_PRECISE:
            s_precise_valid = a[0] != 0;
            std::memcpy(s_precise, a + 1, sizeof s_precise);
            break;
        default: break;
    }
}

// Screen vertices (X/W, Y/W) and the attribute hash of a projected
// triangle record: three vertices {X, Y, W, u, v, r, g, b} as doubles, then
// texture page, CLUT x, CLUT y, raw flag, blend mode and perspective flag.
bool projected_vertices(const void* payload, uint32_t len, float xs[3], float ys[3], uint32_t* hash) {
    if (len < 216) return false;
    double v[3][8];
    int32_t g[6];
    std::memcpy(v, payload, sizeof v);
    std::memcpy(g, static_cast<const uint8_t*>(payload) + sizeof v, sizeof g);
    uint32_t w[8];
    for (int k = 0; k < 3; ++k) {
        // The comparison is written as a negation so that a NaN depth is refused as well as zero
        // and negative ones.
        if (!std::isfinite(v[k][0]) || !std::isfinite(v[k][1]) || !(v[k][2] > 0.0) || !std::isfinite(v[k][3]) ||
            !std::isfinite(v[k][4]))
            return false;
        xs[k] = (float)(v[k][0] / v[k][2]);
        ys[k] = (float)(v[k][1] / v[k][2]);
        // Texture coordinates are hashed in sixteenths. The clamp to 4095 gives at most 65520,
        // which fits in 16 bits; u = 10.3 becomes 164.
        const double fu = std::floor(16.0 * std::clamp(v[k][3], 0.0, 4095.0));
        const double fv = std::floor(16.0 * std::clamp(v[k][4], 0.0, 4095.0));
        w[k] = (uint32_t)fu | (uint32_t)fv << 16;
    }
    // The first constant differs from the 9 to 12 that tri_vertices uses, so the kind of triangle
    // takes part in the hash.
    w[3] = 28, w[4] = (uint32_t)g[0], w[5] = (uint32_t)g[1], w[6] = (uint32_t)g[2], w[7] = (uint32_t)g[3];
    *hash = fg_hash(kFgHashBasis, w, 8);
    return true;
}

// Screen vertices and the attribute hash of a triangle record.
bool tri_vertices(uint16_t kind, const int32_t* a, float xs[3], float ys[3], uint32_t* hash) {
    // The hash covers what stays the same when a triangle moves. Positions are left out, and so
    // are the vertex colours of the shaded kinds, since a change of either should not stop a
    // match.
    int ix[3], iy[3];
    uint32_t w[8];
    size_t n = 0;
    auto uv = [&](int u, int v) { return (uint32_t)(u & 0xFFFF) | ((uint32_t)v << 16); };
    switch (kind) {
        case RTK_FLAT_TRI:
            for (int k = 0; k < 3; ++k) ix[k] = a[2 * k], iy[k] = a[2 * k + 1];
            w[0] = 9, w[1] = (uint32_t)a[6], n = 2;
            break;
        case RTK_GOURAUD_TRI:
            for (int k = 0; k < 3; ++k) ix[k] = a[3 * k], iy[k] = a[3 * k + 1];
            w[0] = 10, n = 1;
            break;
        case RTK_TEX_TRI:
            for (int k = 0; k < 3; ++k) ix[k] = a[4 * k], iy[k] = a[4 * k + 1];
            w[0] = uv(a[2], a[3]), w[1] = uv(a[6], a[7]), w[2] = uv(a[10], a[11]);
            w[3] = 11, w[4] = (uint32_t)a[12], w[5] = (uint32_t)a[13], w[6] = (uint32_t)a[14], n = 7;
            break;
        case RTK_SHADED_TEX_TRI:
            for (int k = 0; k < 3; ++k) ix[k] = a[5 * k], iy[k] = a[5 * k + 1];
            w[0] = uv(a[2], a[3]), w[1] = uv(a[7], a[8]), w[2] = uv(a[12], a[13]);
            w[3] = 12, w[4] = (uint32_t)a[15], w[5] = (uint32_t)a[16], w[6] = (uint32_t)a[17], w[7] = (uint32_t)a[18];
            n = 8;
            break;
        default: return false;  // projected triangles: projected_vertices
    }
    *hash = fg_hash(kFgHashBasis, w, n);
    for (int k = 0; k < 3; ++k) xs[k] = (float)ix[k], ys[k] = (float)iy[k];
    // The precise vertices replace the rounded ones of the draw call, so motion of less than a
    // pixel is kept: 688128 / 65536 is 10.5 where the record has a whole number.
    if (s_precise_valid)
        for (int k = 0; k < 3; ++k) xs[k] = (float)s_precise[2 * k] / 65536.0f, ys[k] = (float)s_precise[2 * k + 1] / 65536.0f;
    return true;
}

void raw_prim(uint16_t kind, const int32_t* a, const void* payload, uint32_t len, int32_t rec) {
    // Starts as zeros, so a triangle without a matching source sample keeps ids of 0, which later
    // code reads as unsourced.
    FgRawPrim r{};
    if (kind == RTK_PROJECTED_TRI ? !projected_vertices(payload, len, r.sx, r.sy, &r.hash)
                                  : !tri_vertices(kind, a, r.sx, r.sy, &r.hash))
        return;
    r.rec = rec;
    std::memcpy(r.area, s_trk.area, sizeof r.area);
    // The sample is used only if all three vertices lie within 1.5 pixels of the triangle's.
    // Otherwise it was meant for another triangle and would give this one false camera positions.
    bool near = s_fg_src_valid != 0;
    for (int k = 0; near && k < 3; ++k)
        near = std::fabs(r.sx[k] - (float)s_fg_src.xy[2 * k]) <= 1.5f &&
               std::fabs(r.sy[k] - (float)s_fg_src.xy[2 * k + 1]) <= 1.5f;
    if (near) {
        for (int k = 0; k < 3; ++k) {
            r.id[k] = s_fg_src.id[k];
            r.h[k] = (float)s_fg_src.h[k];
        }
        for (int i = 0; i < 9; ++i) r.cam[i] = (float)s_fg_src.cam[i];
    }
    // If memory runs out the primitive is dropped, and its record keeps -1 in prim_of_record.
    if (!grow((void**)&s_fg_raw, &s_fg_rawcap, s_fg_nraw + 1, sizeof(FgRawPrim), 4096)) return;
    s_fg_raw[s_fg_nraw++] = r;
}

void list_append(GlFgList& l, const RtRecordHeader* h, const void* payload) {
    const size_t len = h->payload_len;
    // An entry is eight bytes of header and the payload padded to a multiple of four. A payload of
    // 10 bytes takes 20.
    const size_t need = l.used + 8 + ((len + 3) & ~size_t(3));
    if (need > l.cap) {
        size_t c = l.cap ? l.cap : (1u << 20);
        while (c < need) c *= 2;
        void* q = std::realloc(l.records, c);
        if (!q) return;
        l.records = (uint8_t*)q;
        l.cap = c;
    }
    // On this and the earlier failure nrec does not change, which is how gl_fg_exec finds out that
    // nothing was added.
    if (!grow((void**)&l.offsets, &l.offcap, l.nrec + 1, 4, 8192)) return;
    const uint32_t w[2] = {(uint32_t)h->kind | ((uint32_t)h->flags << 16), (uint32_t)len};
    std::memcpy(l.records + l.used, w, 8);
    std::memcpy(l.records + l.used + 8, payload, len);
    // The padding is written as zeros instead of leaving whatever the block held before.
    if (len & 3) std::memset(l.records + l.used + 8 + len, 0, 4 - (len & 3));
    l.offsets[l.nrec++] = (uint32_t)l.used;
    l.used = need;
}

void wide_size(int32_t* width, int32_t* margin) {
    *width = s_wide_w;
    *margin = s_wide_off;
    // The recorded settings serve as a fallback; a renderer that has the operation overwrites
    // both.
    if (ops()->wide_size) ops()->wide_size(width, margin);
}

// Empties a list for recording but keeps its storage. It is marked invalid until list_close
// accepts it. The raw primitives and the pending samples are shared by all lists, so they start
// again as well.
void list_open_at(int i) {
    GlFgList& l = s_fg_l[i];
    l.used = 0;
    l.nrec = 0;
    fg_prims_reset(&l.prims);
    l.start = s_trk;
    st().list_valid[i] = 0;
    s_fg_nraw = 0;
    s_precise_valid = 0;
    s_fg_src_valid = 0;
}

// The list closes: its primitives are the raw records inside its buffer.
void list_close(int i) {
    GlFgList& l = s_fg_l[i];
    GlFrameGenState& s = st();
    int valid = 1;
    const int cb = s.cur_buf;
    // When no buffer is current the list keeps the rectangle it already has.
    if (cb >= 0 && cb < s_fg_nbuf) std::memcpy(l.buffer, s_fg_buf[cb], sizeof l.buffer);
    wide_size(&l.wide_w, &l.wide_off);
    l.out_scale = ops()->out_scale ? ops()->out_scale() : 0;
    if (!grow((void**)&l.prim_of_record, &l.pocap, l.nrec > 0 ? l.nrec : 1, 4, 8192)) valid = 0;
    if (valid) {
        // Each record begins without a primitive; the loop below fills in those that get one.
        for (int32_t r = 0; r < l.nrec; ++r) l.prim_of_record[r] = -1;
        const int32_t bx = l.buffer[0], by = l.buffer[1], bw = l.buffer[2], bh = l.buffer[3];
        for (int32_t j = 0; j < s_fg_nraw && valid; ++j) {
            const FgRawPrim& r = s_fg_raw[j];
            // A triangle whose draw area does not touch this buffer belongs to other drawing, for
            // example into texture memory, and is not matched or redrawn.
            if (r.area[2] < bx || r.area[0] >= bx + bw || r.area[3] < by || r.area[1] >= by + bh) continue;
            FgPrim p;
            fg_prim_make(&r, bx, by, &p);
            if (!fg_prims_add(&l.prims, &p)) {
                valid = 0;
                break;
            }
            // Relies on fg_prims_add putting the new primitive at the end.
            if (r.rec >= 0 && r.rec < l.nrec) l.prim_of_record[r.rec] = l.prims.count - 1;
        }
    }
    // A list whose recording began partway through a picture cannot be replayed as a whole one.
    if (s.partial) valid = 0;
    s.list_valid[i] = valid;
}

// A pending pair ends: the frames left are flushed and the real frame shown.
void end_pair(bool count_flushed);

// Closes the current list, makes it the newer one and opens a free one. Say the pair is lists 0
// and 1 and list 2 closes: list 3 is free. When list 3 closes too, 2 and 3 are older and newer, 0
// and 1 are the pair, and none is left, so the pair is ended early and list 0 is taken.
void rotate() {
    GlFrameGenState& s = st();
    list_close(s.cur);
    s_fg_older = s_fg_newer;
    s_fg_newer = s.cur;
    auto pick = [&](bool avoid_pair) {
        for (int i = 0; i < kLists; ++i)
            if (i != s_fg_newer && i != s_fg_older && (!avoid_pair || (i != s_fg_pa && i != s_fg_pb))) return i;
        return -1;
    };
    int next = pick(true);
    if (next < 0) {
        end_pair(true);
        // Always finds one now, because only two of the four lists are excluded.
        next = pick(false);
    }
    s.cur = next;
    s.partial = 0;
    list_open_at(next);
}

// The right and bottom edges are exclusive. The first registered match wins, and -1 means the
// point is in no display buffer.
int buffer_of(int32_t x, int32_t y) {
    for (int b = 0; b < s_fg_nbuf; ++b) {
        const int32_t* r = s_fg_buf[b];
        if (x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3]) return b;
    }
    return -1;
}

// A draw or fill into another display buffer is the sign that a new picture begins. Points outside
// the registered buffers change nothing, so drawing elsewhere does not split a list.
void note_buffer_point(int32_t x, int32_t y) {
    GlFrameGenState& s = st();
    const int b = buffer_of(x, y);
    if (b < 0 || b == s.cur_buf) return;
    if (s.cur_buf < 0) {
        // No buffer was current, as after a present. The list is opened again so that it starts at
        // this draw; state records seen since then are not lost, as their effect is in s_trk.
        list_open_at(s.cur);
        s.partial = 0;
    } else {
        rotate();
    }
    s.cur_buf = b;
}

void present_real_now() {
    // The swap on the ring's clock, as the renderer's own swap times are.
    const uint64_t t0 = rt_now_ns();
    if (ops()->present_real) ops()->present_real();
    const double swap = (double)(rt_now_ns() - t0) * 1e-9;
    GlFrameGenState& s = st();
    // Running average with a weight of one tenth: an average of 10 ms and a new swap of 20 ms give
    // 11 ms. The first sample is taken as it is.
    store_d(&s.swap_ema, s.swap_ema > 0 ? 0.9 * s.swap_ema + 0.1 * swap : swap);
    store_int(&s.real_kept, 0);
    s_fg_have_real = 0;
    gl_frame_gen_count(FGC_REAL);
    // Moves the shared due time on, so the next pair can carry on in the same rhythm.
    s_fg_due = fg_next_due(s_fg_due, rt_now_ns(), s_fg_step_ns);
}

// Ends the pending pair and shows the held frame if there is one. The flushed count goes up by one
// however many frames were left. Without a pending pair this does nothing, so callers need not
// check.
void end_pair(bool count_flushed) {
    if (!s_fg_pending) return;
    if (count_flushed && s_fg_n >= s_fg_k) gl_frame_gen_count(FGC_FLUSHED);
    s_fg_pending = 0;
    if (s_fg_have_real) present_real_now();
    s_fg_pa = s_fg_pb = -1;
}

bool ensure_positions(int32_t prims) {
    // Room for at least one triangle, so the arrays are not null after success.
    const int32_t need = prims * 3 > 0 ? prims * 3 : 3;
    if (need <= s_fg_pos_cap) return true;
    float* x = (float*)std::realloc(s_fg_px, (size_t)need * sizeof(float));
    if (!x) return false;
    s_fg_px = x;
    float* y = (float*)std::realloc(s_fg_py, (size_t)need * sizeof(float));
    if (!y) return false;
    s_fg_py = y;
    // Both arrays share this capacity. It is raised only after both have grown, so a failure in
    // between leaves the smaller, still correct value.
    s_fg_pos_cap = need;
    return true;
}

bool ensure_states(int32_t prims) {
    return grow((void**)&s_fg_verts, &s_fg_verts_cap, prims * 3 > 0 ? prims * 3 : 3, sizeof(FgVertexState), 3072);
}

// The view with the most source points: its translation tells whether the
// camera moved forward.
int busiest_view(const FgCamFit& f) {
    // On a tie the lower view wins, and with no more than one view the result is 0.
    int best = 0;
    for (int v = 1; v < f.views; ++v)
        if (f.view[v].sources > f.view[best].sources) best = v;
    return best;
}

// The camera fit for a plan of n frames: 1 when accepted.
bool fit_pair(int n) {
    // Fits the camera between the two lists and chooses which one is redrawn. s.fit, s_fg_verts
    // and s_fg_src_older are left describing that choice, and the ticks depend on all three until
    // the next fit.
    GlFrameGenState& s = st();
    GlFgList& older = s_fg_l[s_fg_older];
    GlFgList& newer = s_fg_l[s_fg_newer];
    const int32_t most = older.prims.count > newer.prims.count ? older.prims.count : newer.prims.count;
    FgCamFit& fit = s.fit;
    if (!ensure_states(most) || !ensure_positions(most)) {
        fit.ok = 0;
        fit.message = "out of memory";
        return false;
    }
    FgCamConfig cfg;
    fg_cam_defaults(&cfg);
    const uint64_t t0 = cpu_now();
    int ok;
    const GlFgList* redrawn;
    if (gl_renderer_frame_generation_method() == 1) {
        // Method 1 fits in one direction only and redraws the newer list, with looser limits.
        cfg.min_inlier_ratio = 0.3f;
        cfg.allow_partial = 1;
        cfg.depth_mode = 1;
        ok = fg_cam_fit(&older.prims, &newer.prims, &cfg, &fit, s_fg_verts);
        s_fg_src_older = 0;
        redrawn = &newer;
    } else {
        // The older list is tried first and kept if the busiest view has a positive z translation.
        // Otherwise the fit is done again the other way round, which overwrites the first fit and
        // its states.
        ok = fg_cam_fit(&newer.prims, &older.prims, &cfg, &fit, s_fg_verts);
        if (ok && fit.views > 0 && fit.view[busiest_view(fit)].translation[2] > 0.0) {
            s_fg_src_older = 1;
            redrawn = &older;
        } else {
            ok = fg_cam_fit(&older.prims, &newer.prims, &cfg, &fit, s_fg_verts);
            s_fg_src_older = 0;
            redrawn = &newer;
        }
    }
    // A view spanning the whole buffer reaches into the wide margins too. With a 320-pixel buffer
    // and a margin of 53, an area from 0 to 319 becomes -53 to 372. Narrower views keep their
    // borders.
    if (redrawn->wide)
        for (int v = 0; v < fit.views; ++v)
            if (fit.view[v].area[0] <= 0 && fit.view[v].area[2] >= (float)(redrawn->buffer[2] - 1)) {
                fit.view[v].area[0] -= (float)redrawn->wide_off;
                fit.view[v].area[2] += (float)redrawn->wide_off;
            }
    store_d(&s.match_ms, (double)(cpu_now() - t0) * 1e-6);
    store_int((int*)&s.fit_pairs_view0, (int)fit.view[0].pairs);
    if (ok) {
        // A trial placement at 1 / (n + 1), so 0.5 for one frame and 0.25 for three. It is done
        // for the near_clamped result; the positions are computed again on each tick.
        fg_cam_place(&redrawn->prims, &fit, s_fg_verts, 1.0 / (n + 1), s_fg_px, s_fg_py, nullptr);
        if (fit.near_clamped) {
            fit.ok = 0;
            fit.message = "camera passes through geometry";
            ok = 0;
        }
    }
    if (ok) return true;
    gl_frame_gen_count(FGC_REJECTED);
    s.reject_why = fit.message;
    // In forced mode a rejected fit still counts and names its reason, but the pair goes ahead.
    return gl_frame_gen_forced() != 0;
}

// Leaves the reason in noplan_why, or null for a match, and plan() tests that pointer afterwards.
// The buffers may be at different places, since two buffers shown in turn normally are; only their
// sizes have to agree.
bool lists_match(const GlFgList& o, const GlFgList& n) {
    GlFrameGenState& s = st();
    const char* why = nullptr;
    if (!s.list_valid[s_fg_older]) {
        why = "older list invalid";
    } else if (!s.list_valid[s_fg_newer]) {
        why = "newer list invalid";
    } else if (o.buffer[2] != n.buffer[2] || o.buffer[3] != n.buffer[3]) {
        // The text lives in a static buffer because noplan_why keeps pointing to it after this
        // returns.
        std::snprintf(s_size_why, sizeof s_size_why, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", o.buffer[2],
                      o.buffer[3], o.buffer[0], o.buffer[1], n.buffer[2], n.buffer[3], n.buffer[0], n.buffer[1]);
        why = s_size_why;
    } else if (o.wide_w != n.wide_w) {
        why = "wide width changed";
    } else if (n.out_scale <= 0 || o.out_scale <= 0) {
        why = "no scale";
    }
    s.noplan_why = why;
    return why == nullptr;
}

// The real frame's cost: the time from the last present to this one, on the
// ring's clock, less the render thread's idle time, its swaps (a vsync wait
// is no rendering work; the held frame's swap comes into the plan once, as
// the average swap) and the generated frames drawn in between.
void take_real_cost(uint64_t now) {
    const uint64_t idle = rt_render_idle_ns(), swaps = gl_rth_swap_total_ns();
    if (s_real_have) {
        // For 20 ms between presents with 6 ms idle, 3 ms in swaps and 1 ms of generation, the
        // cost is 10 ms. The difference is signed and a negative one counts as zero.
        const int64_t c = (int64_t)(now - s_real_t_last) - (int64_t)(idle - s_real_idle_last) -
                          (int64_t)(swaps - s_real_swap_last) - (int64_t)s_real_own;
        const double sec = c > 0 ? (double)c * 1e-9 : 0.0;
        GlFrameGenState& s = st();
        store_d(&s.real_ema, s.real_ema > 0 ? 0.9 * s.real_ema + 0.1 * sec : sec);
    }
    // The first present only sets the starting points, as there is no interval to measure yet.
    s_real_have = 1;
    s_real_t_last = now;
    s_real_idle_last = idle;
    s_real_swap_last = swaps;
    s_real_own = 0;
}

// One generated frame's cost sample: the larger of its CPU and GPU times.
void add_gen_cost(uint64_t cpu_ns, uint64_t gpu_ns, int timed) {
    GlFrameGenState& s = st();
    const uint64_t ns = cpu_ns > gpu_ns ? cpu_ns : gpu_ns;
    fg_cost_add(gl_frame_gen_cost(), (double)ns * 1e-9, s_fg_fit_s);
    gl_frame_gen_measured(ns);
    store_d(&s.gen_cpu_ms, (double)cpu_ns * 1e-6);
    // An untimed frame leaves the last GPU figure standing.
    if (timed) store_d(&s.gen_gpu_ms, (double)gpu_ns * 1e-6);
}

// Finished GPU timings of earlier generated frames, oldest first.
void collect_gpu_times() {
    const GlFgOps* o = ops();
    while (s_fg_qt != s_fg_qh && o->timer_result) {
        uint64_t gpu = 0;
        // Stops at the first unfinished query, so the samples stay in order. The slots freed here
        // can be used for timing again.
        if (!o->timer_result((int)(s_fg_qt & 3), &gpu)) break;
        add_gen_cost(s_fg_q_cpu[s_fg_qt & 3], gpu, 1);
        ++s_fg_qt;
    }
}

// Frames to generate for this present (0: show the real frame as usual).
int plan(uint64_t now, int stale, bool newer_ok, int* dropped) {
    // Works through the reasons to hold back, then the time available, then the lists, and fits
    // the camera last, once a frame count is known. Each refusal returns 0 and sets last_n to 0.
    GlFrameGenState& s = st();
    const double now_s = (double)now * 1e-9;
    const bool reproject = gl_renderer_frame_generation_method() == 1;
    const bool recent = s_fg_last_gen_ns && now - s_fg_last_gen_ns < kHalfSecond;
    *dropped = 0;
    // The exchange takes the late flag and clears it in one step, so a mark set meanwhile by the
    // emulation thread is kept for the next plan.
    if (s_fg_late.exchange(0)) {
        if ((reproject && s.gen_cpu_ms < 3.0) || !recent)
            gl_frame_gen_count(FGC_IGNORED_LATE);
        else
            gl_frame_gen_trip("guest late", s_fg_pending ? s_fg_n : s.last_n);
    }
    if (const char* why = gl_frame_gen_take_hold_reason()) s.hold_why = why;
    double guest = gl_frame_gen_guest_hz();
    // Also covers a rate that is not known yet and keeps the divisions below away from zero.
    if (guest <= 1.0) guest = 59.94;
    // Seconds between flips: two presents per flip at 60 Hz give 33.3 ms.
    const double a = s.flip_vb / guest;
    // The producer's own counters are not for this thread: only the
    // throttled time, which is kept for any thread.
    const uint64_t bp_ns = rt_backpressure_ns();
    const uint64_t bp = bp_ns - s_fg_bp_ns_last;
    s_fg_bp_ns_last = bp_ns;
    bool skip_behind = false;
    // Being throttled for more than a quarter of the flip interval counts as trouble, which is
    // about 8.3 ms for two presents at 60 Hz. It is held against generation only if a frame was
    // generated within the last half second.
    if ((double)bp * 1e-9 > s.flip_vb * 0.25 / guest) {
        if (recent)
            gl_frame_gen_trip("queue backed up", s_fg_pending ? s_fg_n : s.last_n);
        else
            gl_frame_gen_count(FGC_IGNORED_BP), skip_behind = true;
    } else if (bp > 0) {
        gl_frame_gen_count(FGC_IGNORED_BP);
    }
    if (!skip_behind && recent && stale) {
        store_int((int*)&s.trip_behind, (int)s.trip_behind + 1);
        fg_ceiling_trip(gl_frame_gen_ceiling(), s_fg_pending ? s_fg_n : s.last_n, now_s);
    }
    FgBreaker* brk = gl_frame_gen_breaker();
    const double refresh = gl_frame_gen_refresh_hz();
    const int slots = fg_slots(a, refresh);
    store_int(&s.last_slots, slots);
    // real_ema is a cost per present, so it is multiplied by the presents in one flip; the held
    // frame's swap is added once.
    const double real = s.flip_vb * s.real_ema + s.swap_ema;
    // The time left for one generated frame in 85 percent of the interval. With 33.3 ms, a real
    // cost of 9 ms and 1 ms per swap it is about 18.3 ms.
    s_fg_fit_s = 0.85 * a - real - s.swap_ema;
    // Has to follow the line above, because each collected sample is judged against s_fg_fit_s.
    collect_gpu_times();

    const GlFgList& o = s_fg_l[s_fg_older];
    const GlFgList& nw = s_fg_l[s_fg_newer];
    // Without generation surfaces (native-wide lists, window tiles) no pair
    // starts: the real frame is not held for frames that cannot be drawn.
    bool surfaces = false;
    if (!newer_ok)
        s.noplan_why = "newer list is another buffer";
    else if (lists_match(o, nw))
        surfaces = !ops()->surfaces || ops()->surfaces(nw.wide);
    // lists_match must have run by now: without it noplan_why would still hold the result of an
    // earlier plan.
    const bool usable = newer_ok && s.noplan_why == nullptr && surfaces;
    int n = 0;
    if (!usable) {
        store_int(&s.last_n, 0);
        gl_frame_gen_count(FGC_NOT_PLANNED);
        return 0;
    }
    if (gl_frame_gen_forced()) {
        // One display slot is kept for the real frame, and at least one frame is generated.
        // Breaker, holds and cost are not consulted in forced mode.
        n = slots - 1 > 1 ? slots - 1 : 1;
    } else {
        // Here open means that generation may run; a false value is counted as FGC_NP_BREAKER
        // below.
        const bool open = fg_breaker_open(brk, now_s) != 0;
        const bool held = now < gl_frame_gen_hold_until();
        if (open && !held && !stale) {
            FgCostModel* cost = gl_frame_gen_cost();
            cost->spike_clamp = reproject ? 1 : 0;
            const double est = fg_cost_estimate(cost, now_s, s_fg_fit_s);
            // With no estimate yet the cost is passed as 0 instead of as a bare swap.
            const double gen = est > 0 ? est + s.swap_ema : 0.0;
            const int cap = fg_ceiling_get(gl_frame_gen_ceiling(), now_s);
            n = fg_plan(a, fg_plan_hz(a, refresh), real, gen, 0.85, cap);
        }
        if (!open || held || stale || n <= 0) {
            gl_frame_gen_count(FGC_NOT_PLANNED);
            // Only the first reason that applies is counted: breaker, then stale, then held. Lack
            // of room is what remains.
            gl_frame_gen_count(!open ? FGC_NP_BREAKER : stale ? FGC_NP_STALE : held ? FGC_NP_HELD : FGC_NP_ROOM);
            if (stale) *dropped = 1;
            store_int(&s.last_n, 0);
            return 0;
        }
    }
    if (!fit_pair(n)) {
        store_int(&s.last_n, 0);
        return 0;
    }
    store_int(&s.last_n, n);
    return n;
}

// Holds the real frame and sets the clock for the generated ones. The lists, fit and vertex states
// must already describe this pair, because the first tick runs before this returns.
void start_pair(const RtRecordHeader* h, const void* payload, int n, uint64_t now) {
    GlFrameGenState& s = st();
    if (h->payload_len > s_fg_real_cap) {
        void* q = std::realloc(s_fg_real_p, h->payload_len);
        if (q) s_fg_real_p = (uint8_t*)q, s_fg_real_cap = h->payload_len;
    }
    s_fg_real_len = 0;
    // If the buffer could not grow, the length stays 0 and gl_fg_real_payload gives null, so
    // generated frames go without overlays instead of reading a cut-off payload.
    if (h->payload_len <= s_fg_real_cap) {
        std::memcpy(s_fg_real_p, payload, h->payload_len);
        s_fg_real_len = h->payload_len;
    }
    s_fg_real_kind = h->kind;
    s_fg_have_real = ops()->present_capture ? ops()->present_capture(h->kind, payload) : 0;
    store_int(&s.real_kept, s_fg_have_real);
    if (gl_renderer_frame_generation_method() == 1 && ops()->scene) ops()->scene(s_fg_newer, s_fg_l[s_fg_newer].buffer);
    double guest = gl_frame_gen_guest_hz();
    if (guest <= 1.0) guest = 59.94;
    const double a = s.flip_vb / guest;
    s_fg_k = 1;
    s_fg_pa = s_fg_older;
    s_fg_pb = s_fg_newer;
    s_fg_n = n;
    s_fg_t0 = now;
    s_fg_flip_ns = (uint64_t)std::llround(a * 1e9);
    s_fg_step_ns = (uint64_t)std::llround(fg_step_s(a, gl_frame_gen_refresh_hz(), n) * 1e9);
    // A due time less than or equal to one step ahead is kept, so pairs follow each other evenly.
    // At 100 ms with a step of 8 ms, a due time of 105 ms stays; one of 120 ms, or one in the
    // past, becomes now.
    if (!(s_fg_due >= now && s_fg_due <= now + s_fg_step_ns)) s_fg_due = now;
    // The ticks compare against this count to notice throttling that begins during the pair.
    s_fg_bp_events0 = rt_backpressure_events();
    s_fg_pending = 1;
    const uint64_t next = gl_fg_tick(now);
    if (next) rt_tick_at(next);
}

// Handles one present record and returns 1 when the picture is dealt with here, or 0 when it
// should be shown as usual.
int present(const RtRecordHeader* h, const void* payload, int stale) {
    GlFrameGenState& s = st();
    const uint64_t now = rt_now_ns();
    // gl_fg_exec has checked that there are 80 bytes. The operands read here start at the twelfth
    // integer.
    int32_t hw[20];
    std::memcpy(hw, payload, 80);
    const int32_t* a = hw + 11;
    int32_t rect[4];
    int linear, force43 = 0;
    if (h->kind == RTK_PRESENT_VRAM) {
        rect[0] = a[0], rect[1] = a[1], rect[2] = a[2], rect[3] = a[3];
        linear = a[4] != 0;
        force43 = a[5] != 0;
    } else {
        int32_t ww = 0, off = 0;
        wide_size(&ww, &off);
        // The width without its two margins: 426 with margins of 53 gives 320.
        const int32_t w = ww - 2 * off;
        rect[0] = a[0], rect[1] = a[1], rect[2] = w > 0 ? w : 320, rect[3] = a[2];
        linear = a[3] != 0;
    }
    take_real_cost(now);
    // After a break the closed lists can no longer be paired, and the current one has a gap, so it
    // is marked partial and will be refused when it closes.
    if (s.broken) {
        s.broken = 0;
        for (int i = 0; i < kLists; ++i)
            if (i != s.cur) s.list_valid[i] = 0;
        s.have_last = 0;
        s.partial = 1;
    }
    // Registration.
    bool known = false;
    for (int b = 0; b < s_fg_nbuf && !known; ++b) {
        if (std::memcmp(s_fg_buf[b], rect, 16) == 0) {
            known = true;
        } else if (s_fg_buf[b][0] == rect[0] && s_fg_buf[b][1] == rect[1]) {
            // The same origin with another size is the same buffer after a mode change, so it is
            // updated in place instead of using another entry.
            std::memcpy(s_fg_buf[b], rect, 16);
            known = true;
        }
    }
    if (!known) {
        if (s_fg_nbuf == 4) {
            // Drops the oldest entry. The remaining ones move down by one, so cur_buf would point
            // at the wrong buffer and is reset.
            std::memmove(s_fg_buf[0], s_fg_buf[1], 3 * 16);
            s_fg_nbuf = 3;
            s.cur_buf = -1;
        }
        std::memcpy(s_fg_buf[s_fg_nbuf++], rect, 16);
    }
    // Flips and duplicates.
    ++s_fg_vblanks;
    // The same origin as last time means no new picture. While a pair is pending the present is
    // swallowed, because showing the picture now would put it ahead of its generated frames.
    if (s.have_last && rect[0] == s_fg_last_dx && rect[1] == s_fg_last_dy) {
        gl_frame_gen_count(FGC_DUPS);
        return s_fg_pending ? 1 : 0;
    }
    gl_frame_gen_count(FGC_FLIPS);
    // A new flip ends the old pair first, so its real frame is shown before anything of the new
    // one.
    end_pair(true);
    // Presents per flip, at most 4. A flip, one repeat and another flip give 2.
    store_int(&s.flip_vb, s.have_last ? (s_fg_vblanks < 4 ? s_fg_vblanks : 4) : 1);
    s_fg_vblanks = 0;
    s.have_last = 1;
    s_fg_last_dx = rect[0];
    s_fg_last_dy = rect[1];
    // The displayed buffer's list is complete.
    if (s.cur_buf >= 0 && s.cur_buf < s_fg_nbuf && std::memcmp(s_fg_buf[s.cur_buf], rect, 16) == 0) {
        // Drawing for this picture is over, so its list becomes the newer one right here and does
        // not wait for a draw into another buffer.
        rotate();
        s.cur_buf = -1;
    }
    GlFgList& nl = s_fg_l[s_fg_newer];
    // An invalid list passes on purpose: lists_match will refuse it and name the better reason.
    const bool newer_ok = !s.list_valid[s_fg_newer] || (nl.buffer[0] == rect[0] && nl.buffer[1] == rect[1]);
    if (newer_ok) {
        nl.wide = h->kind == RTK_PRESENT_WIDE;
        nl.linear = linear;
        nl.force_4_3 = force43;
    }
    int dropped = 0;
    const int n = plan(now, stale, newer_ok, &dropped);
    if (n <= 0) return 0;
    start_pair(h, payload, n, now);
    return 1;
}

// No operations at all, for use without a renderer. This is why most callers test an entry before
// calling it.
GlFgOps s_null_ops{};

}  // namespace

// The renderer's operations (gl_frame_gen_draw.cpp).
const GlFgOps* gl_fg_renderer_ops();

namespace {
// Operations set through gl_fg_set_ops come before the renderer's own. The result is not null,
// though single entries may be.
const GlFgOps* ops() {
    if (s_ops) return s_ops;
    const GlFgOps* r = gl_fg_renderer_ops();
    return r ? r : &s_null_ops;
}
}  // namespace

void gl_fg_set_ops(const GlFgOps* o) { s_ops = o; }

void gl_fg_reset_cadence_for_tests() {
    // The lists keep their storage; which of them is newer, older or in a
    // pair, and the display buffers presented so far, start again.
    for (int i = 0; i < kLists; ++i) {
        GlFgList& l = s_fg_l[i];
        l.used = 0;
        l.nrec = 0;
        fg_prims_reset(&l.prims);
        l.start = GlFgDrawState{};
        l.wide = 0;
        std::memset(l.buffer, 0, sizeof l.buffer);
        l.wide_w = l.wide_off = l.out_scale = 0;
        l.linear = l.force_4_3 = 0;
    }
    s_fg_newer = 1;
    s_fg_older = 0;
    s_fg_pa = s_fg_pb = -1;
    s_fg_src_older = 0;
    std::memset(s_fg_buf, 0, sizeof s_fg_buf);
    s_fg_nbuf = 0;
    s_wide_w = s_wide_off = 0;
    s_fg_src_valid = 0;
    s_precise_valid = 0;
    s_fg_nraw = 0;
    s_size_why[0] = '\0';
    s_trk = GlFgDrawState{};
    s_fg_last_dx = s_fg_last_dy = 0;
    s_fg_vblanks = 0;
    s_fg_pending = 0;
    s_fg_n = s_fg_k = 0;
    s_fg_t0 = s_fg_flip_ns = s_fg_step_ns = s_fg_due = 0;
    s_fg_last_gen_ns = 0;
    s_fg_bp_events0 = s_fg_bp_ns_last = 0;
    s_fg_fit_s = 0.0;
    for (uint64_t& c : s_fg_q_cpu) c = 0;
    s_fg_qh = s_fg_qt = 0;
    s_fg_real_len = 0;
    s_fg_real_kind = 0;
    s_fg_have_real = 0;
    s_real_t_last = s_real_idle_last = s_real_swap_last = s_real_own = 0;
    s_real_have = 0;
    s_fg_pace = FgPace{};
    s_fg_late.store(0);
}

const GlFgList* gl_fg_list(int i) { return i >= 0 && i < kLists ? &s_fg_l[i] : nullptr; }

// Returns a pointer into the list's own storage, aligned to four bytes. It holds only until the
// list is reopened or grows, since growing may move the block.
const void* gl_fg_list_record(const GlFgList* l, int32_t i, uint16_t* kind, uint16_t* flags, uint32_t* len) {
    if (!l || i < 0 || i >= l->nrec) return nullptr;
    uint32_t w[2];
    std::memcpy(w, l->records + l->offsets[i], 8);
    if (kind) *kind = (uint16_t)(w[0] & 0xFFFF);
    if (flags) *flags = (uint16_t)(w[0] >> 16);
    if (len) *len = w[1];
    return l->records + l->offsets[i] + 8;
}

// Starts over: a pending pair and its held frame are dropped without being shown, unlike in
// end_pair, and waiting GPU timings are forgotten.
void gl_fg_list_open() {
    list_open_at(st().cur);
    s_fg_qh = s_fg_qt = 0;
    s_fg_pending = 0;
    s_fg_have_real = 0;
    s_fg_pa = s_fg_pb = -1;
}

int gl_fg_pending() { return s_fg_pending; }

void gl_fg_current_state(GlFgDrawState* out) { *out = s_trk; }

// The 80 bytes are the part that present() reads, so a shorter payload is not handed out.
const void* gl_fg_real_payload() { return s_fg_have_real && s_fg_real_len >= 80 ? s_fg_real_p : nullptr; }

// Takes effect at the next present, which throws away the closed lists.
void gl_fg_mark_broken() { st().broken = 1; }

void gl_fg_pair(GlFgPair* out) {
    out->pa = s_fg_pa;
    out->pb = s_fg_pb;
    out->src_older = s_fg_src_older;
    out->n = s_fg_n;
    out->k = s_fg_k;
    out->states = s_fg_verts;
    out->margin = s_fg_margin;
}

// Positions one list at phase x and hands out the shared arrays, which the next call overwrites.
// The fit and states must come from fit_pair with this same list as the redrawn one.
int gl_fg_place(int list, int other, double x, float** xs, float** ys) {
    const GlFgList* l = gl_fg_list(list);
    if (!l || !ensure_positions(l->prims.count)) return 0;
    (void)other;
    fg_cam_place(&l->prims, &st().fit, s_fg_verts, x, s_fg_px, s_fg_py, s_fg_margin);
    const GlFgList* o = gl_fg_list(other);
    // Runs after the camera placement because it changes positions in the arrays that placement
    // has just filled.
    if (o) fg_hud_lerp(&l->prims, &o->prims, 1.0 - x, s_fg_px, s_fg_py, 24.0f);
    *xs = s_fg_px;
    *ys = s_fg_py;
    return 1;
}

// Sees each record before it is carried out. 1 means it is used up here; 0 lets it go on to the
// normal path, as all drawing and state records do.
int gl_fg_exec(const RtRecordHeader* h, const void* payload, int stale) {
    const uint16_t kind = h->kind;
    if (kind == RTK_FG_SOURCE) {
        if (h->payload_len >= sizeof s_fg_src) {
            std::memcpy(&s_fg_src, payload, sizeof s_fg_src);
            s_fg_src_valid = 1;
            GlFrameGenState& s = st();
            store_int((int*)&s.src_seen, (int)s.src_seen + 1);
        }
        return 1;
    }
    if (kind == RTK_PRESENT_VRAM || kind == RTK_PRESENT_WIDE) return h->payload_len >= 80 ? present(h, payload, stale) : 0;
    int32_t a[24] = {};
    std::memcpy(a, payload, h->payload_len < sizeof a ? h->payload_len : sizeof a);
    GlFrameGenState& s = st();
    // A fill carries its own position, while a draw goes where the draw area points. This comes
    // before the record is appended, so the draw that enters a new buffer becomes the first record
    // of the new list.
    if (kind == RTK_FILL)
        note_buffer_point(a[0], a[1]);
    else if (is_draw(kind))
        note_buffer_point(s_trk.area[0], s_trk.area[1]);
    track_state(kind, a);
    if (recorded_kind(kind)) {
        GlFgList& l = s_fg_l[s.cur];
        const int32_t before = l.nrec;
        list_append(l, h, payload);
        // Only if the record was really stored, as the primitive refers to it by index.
        if (is_tri(kind) && l.nrec > before) raw_prim(kind, a, payload, h->payload_len, before);
    }
    // A sample describes the one triangle that follows it, so it is dropped even when that
    // triangle was not recorded.
    if (is_tri(kind)) {
        s_fg_src_valid = 0;
        s_precise_valid = 0;
    }
    return 0;
}

// Does at most one step of the pending pair and returns the time of the next, or 0 when the pair
// is over. With one planned frame the first due tick draws it and the second shows the real frame.
uint64_t gl_fg_tick(uint64_t now) {
    if (!s_fg_pending) return 0;
    const bool forced = gl_frame_gen_forced() != 0;
    if (!forced) {
        const int64_t queued = rt_frames_ahead();
        const bool new_bp = rt_backpressure_events() != s_fg_bp_events0;
        const bool remain = s_fg_n >= s_fg_k;
        // Finished frames are already waiting, so more in-between pictures would only add delay.
        if (queued >= 1) {
            // With two or more waiting, no throttling and recent generation, the backlog is put
            // down to generation and the frame ceiling is lowered.
            if (!new_bp && queued > 1 && s_fg_last_gen_ns && now - s_fg_last_gen_ns < kHalfSecond) {
                GlFrameGenState& s = st();
                store_int((int*)&s.trip_behind, (int)s.trip_behind + 1);
                fg_ceiling_trip(gl_frame_gen_ceiling(), s_fg_n, (double)now * 1e-9);
            }
            if (remain) gl_frame_gen_count(new_bp ? FGC_END_BP : FGC_END_AHEAD);
            end_pair(true);
            return 0;
        }
        if (new_bp && remain) {
            gl_frame_gen_count(FGC_END_BP);
            end_pair(true);
            return 0;
        }
    }
    // Woken too early: nothing is done and the same due time is returned.
    if (now < s_fg_due) return s_fg_due;
    if (s_fg_n < s_fg_k) {
        end_pair(false);
        return 0;
    }
    const double x = fg_clock_phase((double)(now - s_fg_t0) * 1e-9, (double)s_fg_step_ns * 1e-9,
                                    (double)s_fg_flip_ns * 1e-9);
    // No position between the two pictures is left at this time, so the remaining frames are given
    // up and the real one is shown.
    if (x == 0.0) {
        gl_frame_gen_count(FGC_FLUSHED);
        gl_frame_gen_count(FGC_END_PHASE);
        end_pair(false);
        return 0;
    }
    const GlFgOps* o = ops();
    // The generated frame is no part of the real frame's cost.
    gl_rth_frame_cost_pause();
    const uint64_t c0 = cpu_now(), r0 = rt_now_ns(), sw0 = gl_rth_swap_total_ns();
    // The phase runs from the older picture to the newer, but placement counts towards the redrawn
    // list. At a phase of 0.25 with the older list redrawn, fx is 0.75.
    const int list = s_fg_src_older ? s_fg_pa : s_fg_pb;
    const int other = s_fg_src_older ? s_fg_pb : s_fg_pa;
    const double fx = s_fg_src_older ? 1.0 - x : x;
    // With all four slots still waiting for results the frame is timed by CPU only, so a running
    // query is not overwritten.
    const int timed = o->timer_begin && o->timer_end && o->timer_result && s_fg_qh - s_fg_qt < 4 &&
                      o->timer_begin((int)(s_fg_qh & 3));
    // A synthesised frame's draws are no texture uploads to dump.
    gpu_hd_textures_suppress_dumps(1);
    const int shown = o->draw ? o->draw(list, other, fx) : 0;
    gpu_hd_textures_suppress_dumps(0);
    if (timed) o->timer_end();
    // The frame's own cost leaves its swap out (a vsync wait is no
    // generation work); the swap is in the swap total already.
    const uint64_t swapped = gl_rth_swap_total_ns() - sw0, spent = cpu_now() - c0;
    const uint64_t cost = spent > swapped ? spent - swapped : 0;
    rthf_resume();
    // Swaps are left out because take_real_cost already subtracts the swap total; counting them
    // here too would subtract them twice.
    const int64_t own = (int64_t)(rt_now_ns() - r0) - (int64_t)swapped;
    if (own > 0) s_real_own += (uint64_t)own;
    if (shown) {
        gl_frame_gen_count(FGC_GENERATED);
        s_fg_last_gen_ns = now;
        if (timed)
            s_fg_q_cpu[s_fg_qh++ & 3] = cost;  // sampled once its GPU time is in
        else
            add_gen_cost(cost, 0, 0);
    }
    // Moves on even if nothing was drawn, so a pair whose frames fail still reaches its real
    // frame.
    ++s_fg_k;
    s_fg_due = fg_next_due(s_fg_due, now, s_fg_step_ns);
    return s_fg_due;
}

uint64_t gl_fg_tick_cb(void*, uint64_t now) { return gl_renderer_frame_generation() ? gl_fg_tick(now) : 0; }

void gl_fg_handover() {
    // While the render thread runs, only that thread may go on, since the pair and the lists are
    // its state.
    if (!rt_on_render_thread() && rt_running()) return;
    end_pair(true);
    st().broken = 1;
}

// Runs on the emulation thread and only raises s_fg_late; the render thread judges it at the next
// plan. The limits passed are one and two guest frame times.
void gl_fg_frame_boundary() {
    const double g = gl_frame_gen_guest_hz();
    if (!gl_renderer_frame_generation() || g <= 1.0) return;
    if (fg_pace_note(&s_fg_pace, (double)rt_now_ns() * 1e-9, 1.0 / g, 2.0 / g)) s_fg_late.store(1);
}

void gl_renderer_fg_source(const uint32_t* ids, const int32_t* pos, const int32_t* h, const int32_t* xs,
                           const int32_t* ys) {
    // Nothing is written unless the record can reach the render thread and be used there.
    if (!gl_renderer_frame_generation() || !gl_renderer_render_thread_active() || !gl_rth_recording()) return;
    if (!ids || !pos || !h || !xs || !ys) return;
    FgSourceSample smp;
    for (int k = 0; k < 3; ++k) {
        smp.id[k] = ids[k];
        smp.xy[2 * k] = xs[k];
        smp.xy[2 * k + 1] = ys[k];
        smp.h[k] = h[k];
    }
    // pos must hold as many integers as cam, x, y and z for each of the three vertices.
    std::memcpy(smp.cam, pos, sizeof smp.cam);
    // Has to go into the ring before its triangle, because the next triangle takes the sample. If
    // no room is given, that triangle simply has no source.
    void* p = rt_cmd_begin(RTK_FG_SOURCE, 0, sizeof smp);
    if (!p) return;
    std::memcpy(p, &smp, sizeof smp);
    rt_cmd_commit();
}
