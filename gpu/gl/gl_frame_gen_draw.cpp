// Frame generation's graphics side on the render thread: the held real
// frame (captured at the window swap, shown later), the generation
// surfaces and the generated frames themselves.
#include <SDL.h>
#include <GL/glcorearb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gpu/gl/gl_frame_gen.h"
#include "gpu/gl/gl_frame_gen_rt.h"
#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_render_thread.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gr_backend.h"

namespace {

// Entry points that SDL_GL_GetProcAddress hands back, filled once by load(). The struct is static,
// so each pointer is null until then and stays null when a lookup fails. The methods that draw
// check load() before using one.
struct Fns {
    PFNGLGENFRAMEBUFFERSPROC gen_fbos;
    PFNGLDELETEFRAMEBUFFERSPROC del_fbos;
    PFNGLBINDFRAMEBUFFERPROC bind_fbo;
    PFNGLFRAMEBUFFERTEXTURE2DPROC fbo_tex;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC fbo_status;
    PFNGLBLITFRAMEBUFFERPROC blit;
    PFNGLGENTEXTURESPROC gen_tex;
    PFNGLDELETETEXTURESPROC del_tex;
    PFNGLBINDTEXTUREPROC bind_tex;
    PFNGLTEXIMAGE2DPROC tex_image;
    PFNGLTEXPARAMETERIPROC tex_param;
    PFNGLREADBUFFERPROC read_buffer;
    PFNGLDISABLEPROC disable;
    PFNGLCLEARCOLORPROC clear_color;
    PFNGLCLEARPROC clear;
    PFNGLVIEWPORTPROC viewport;
    PFNGLGENQUERIESPROC gen_queries;
    PFNGLBEGINQUERYPROC begin_query;
    PFNGLENDQUERYPROC end_query;
    PFNGLGETQUERYOBJECTIVPROC query_iv;
    PFNGLGETQUERYOBJECTUI64VPROC query_u64;
    bool loaded;
} g;

// Looks the entry points up on the first call and remembers that in loaded. A GL context should be
// current at that time, because on some platforms the addresses depend on it.
bool load() {
    if (g.loaded) return g.blit != nullptr;
// decltype casts the address to the field's own type, so the compiler cannot notice a name paired
// with the wrong field. Both halves of each line have to be kept in step by hand.
#define L(field, name) g.field = (decltype(g.field))SDL_GL_GetProcAddress(name)
    L(gen_fbos, "glGenFramebuffers");
    L(del_fbos, "glDeleteFramebuffers");
    L(bind_fbo, "glBindFramebuffer");
    L(fbo_tex, "glFramebufferTexture2D");
    L(fbo_status, "glCheckFramebufferStatus");
    L(blit, "glBlitFramebuffer");
    L(gen_tex, "glGenTextures");
    L(del_tex, "glDeleteTextures");
    L(bind_tex, "glBindTexture");
    L(tex_image, "glTexImage2D");
    L(tex_param, "glTexParameteri");
    L(read_buffer, "glReadBuffer");
    L(disable, "glDisable");
    L(clear_color, "glClearColor");
    L(clear, "glClear");
    L(viewport, "glViewport");
    L(gen_queries, "glGenQueries");
    L(begin_query, "glBeginQuery");
    L(end_query, "glEndQuery");
    L(query_iv, "glGetQueryObjectiv");
    L(query_u64, "glGetQueryObjectui64v");
#undef L
    g.loaded = true;
    return g.blit && g.gen_fbos && g.gen_tex && g.tex_image && g.fbo_tex && g.bind_fbo;
}

// Set to 1 only while op_present_capture runs a present, and read through
// gl_fg_capture_real_active. It lets code deep inside that present know that the finished picture
// is to be kept.
std::atomic<int> s_fg_capture_real{0};

// Framebuffer 0 is the window's own. gl_fg_keep_real reads from this target and op_present_real
// draws to it, so the held frame goes back to the place it came from.
GLuint window_fbo() { return gl_pt_on() ? gl_pt_target_fbo() : 0; }

// The size is in pixels, which on a high-DPI display is larger than the window size in points.
// Without a window both values are 0.
void window_px(int* W, int* H) {
    GlRthView v;
    gl_rth_view(&v);
    *W = *H = 0;
    if (v.window) SDL_GL_GetDrawableSize(v.window, W, H);
}

// The held real frame's texture and framebuffer at W x H.
bool real_surface(int W, int H) {
    GlFrameGenState& s = *gl_frame_gen_state();
    if (s.real_fbo && s.real_w == W && s.real_h == H) return true;
    if (!load()) return false;
    if (s.real_fbo) g.del_fbos(1, &s.real_fbo);
    if (s.real_tex) g.del_tex(1, &s.real_tex);
    s.real_fbo = s.real_tex = 0;
    // Cleared before anything new is made, so that after a failure no size matches and the next
    // call tries again instead of reusing a deleted surface.
    s.real_w = s.real_h = 0;
    g.gen_tex(1, &s.real_tex);
    g.bind_tex(GL_TEXTURE_2D, s.real_tex);
    g.tex_image(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The default minification filter expects mipmaps, and this texture has only level 0.
    g.tex_param(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    g.tex_param(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    g.bind_tex(GL_TEXTURE_2D, 0);
    g.gen_fbos(1, &s.real_fbo);
    g.bind_fbo(GL_FRAMEBUFFER, s.real_fbo);
    g.fbo_tex(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.real_tex, 0);
    // A texture or size the driver cannot render to shows up here. Both objects are then deleted
    // and the caller keeps no frame.
    const bool ok = g.fbo_status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    g.bind_fbo(GL_FRAMEBUFFER, 0);
    if (!ok) {
        g.del_fbos(1, &s.real_fbo);
        g.del_tex(1, &s.real_tex);
        s.real_fbo = s.real_tex = 0;
        return false;
    }
    s.real_w = W;
    s.real_h = H;
    return true;
}

void op_present(uint16_t kind, const void* payload) { rth_present_payload(kind, payload); }

// Runs an ordinary present with the capture flag raised. real_kept is cleared first and set again
// only by gl_fg_keep_real, so the result tells whether this very present left a held frame, not an
// earlier one.
int op_present_capture(uint16_t kind, const void* payload) {
    GlFrameGenState& s = *gl_frame_gen_state();
    s.real_kept = 0;
    s_fg_capture_real.store(1);
    rth_present_payload(kind, payload);
    s_fg_capture_real.store(0);
    return s.real_kept;
}

void op_present_real() {
    GlFrameGenState& s = *gl_frame_gen_state();
    // The held frame is shown once: real_kept drops to 0 below, and a second call returns here
    // without a swap.
    if (!s.real_kept || !s.real_fbo || !load()) return;
    int W, H;
    window_px(&W, &H);
    // The scissor rectangle would cut both the clear and the blit.
    g.disable(GL_SCISSOR_TEST);
    g.bind_fbo(GL_DRAW_FRAMEBUFFER, window_fbo());
    // The blit does not scale. If the frame was held at 1280x720 and the window is now 1920x1080,
    // it covers only the lower left 1280x720 pixels, so the rest is made black first.
    if (W != s.real_w || H != s.real_h) {
        g.viewport(0, 0, W, H);
        g.clear_color(0, 0, 0, 1);
        g.clear(GL_COLOR_BUFFER_BIT);
    }
    g.bind_fbo(GL_READ_FRAMEBUFFER, s.real_fbo);
    g.blit(0, 0, s.real_w, s.real_h, 0, 0, s.real_w, s.real_h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    g.bind_fbo(GL_FRAMEBUFFER, 0);
    s.real_kept = 0;
    gl_fg_swap(0);
}

int op_out_scale() {
    GlRthView v;
    gl_rth_view_drawing(&v);  // on the render thread, which holds the context
    return v.out_scale;
}

int op_surfaces(int wide) { return gl_fg_surfaces(wide); }

int op_draw(int list, int other, double x) { return gl_fg_draw_generated(list, other, x); }

// The last argument asks for the wide picture. An unknown list index gives a null list and counts
// as not wide.
void op_scene(int list, const int32_t rect[4]) {
    const GlFgList* l = gl_fg_list(list);
    gl_fg_rp_take_scene(list, rect[0], rect[1], rect[2], rect[3], l && l->wide);
}

// GPU time of generated frames: four GL_TIME_ELAPSED queries of the
// current context. Without timer queries, with PSX_DYNRES_GPU_TIMER=0, or
// while the render thread's own frame query runs (one elapsed-time query
// at a time), frames are timed by CPU only.
GLuint s_fgq[4] = {0, 0, 0, 0};
// The context the queries were made in. Query names belong to one context, so op_timer_begin makes
// new ones when it sees another.
void* s_fgq_ctx = nullptr;
// -1 before the first try, 0 when timing is off for this context, 1 when the four queries can be
// used.
int s_fgq_ok = -1;

// Starts timing into one of four slots and returns 1, or returns 0 and starts nothing. After a 1
// the caller has to call op_timer_end before another elapsed-time query begins, as GL permits one
// active query per target.
int op_timer_begin(int slot) {
    if (slot < 0 || slot > 3 || !load() || gl_rth_time_query_running()) return 0;
    GlRthView v;
    gl_rth_view(&v);
    if (s_fgq_ok < 0 || v.ctx != s_fgq_ctx) {
        // Read only when the queries are set up, so a change of the variable takes effect with the
        // next context. A value whose first character is 0 turns timing off.
        const char* env = std::getenv("PSX_DYNRES_GPU_TIMER");
        s_fgq_ok = g.gen_queries && g.begin_query && g.end_query && g.query_iv && g.query_u64 && v.ctx &&
                           !(env && env[0] == '0')
                       ? 1
                       : 0;
        if (s_fgq_ok) g.gen_queries(4, s_fgq);
        s_fgq_ctx = v.ctx;
    }
    if (!s_fgq_ok) return 0;
    g.begin_query(GL_TIME_ELAPSED, s_fgq[slot]);
    return 1;
}

// Called only after op_timer_begin returned 1, since ending a query that was not begun is a GL
// error.
void op_timer_end() {
    if (s_fgq_ok == 1) g.end_query(GL_TIME_ELAPSED);
}

// Returns 0 while the GPU has not finished, and the slot then stays in use; collect_gpu_times asks
// again on a later plan. GL gives elapsed time in nanoseconds, so no conversion is needed.
int op_timer_result(int slot, uint64_t* ns) {
    if (s_fgq_ok != 1 || slot < 0 || slot > 3) return 0;
    GLint avail = 0;
    g.query_iv(s_fgq[slot], GL_QUERY_RESULT_AVAILABLE, &avail);
    // Asking for GL_QUERY_RESULT before it is available would block the render thread until the
    // GPU caught up.
    if (!avail) return 0;
    GLuint64 r = 0;
    g.query_u64(s_fgq[slot], GL_QUERY_RESULT, &r);
    *ns = r;
    return 1;
}

// Only the width and margin are wanted here; the source rectangle and the current flag are thrown
// away.
void op_wide_size(int32_t* width, int32_t* margin) {
    int base[4], cur = 0, w = 0, m = 0;
    gl_wide_mirror_source(base, &w, &m, &cur);
    *width = w;
    *margin = m;
}

// The entries are matched to the fields of GlFgOps by position, so they must follow the order in
// which that struct declares them.
const GlFgOps kOps{op_present,      op_present_capture, op_draw,         op_present_real,
                   op_out_scale,    op_surfaces,        op_timer_begin,  op_timer_end,
                   op_timer_result, op_scene,           op_wide_size};

}  // namespace

const GlFgOps* gl_fg_renderer_ops() { return &kOps; }

int gl_fg_capture_real_active() { return s_fg_capture_real.load(std::memory_order_relaxed); }

// Copies the finished window picture into the held surface. It has to run before the buffers are
// swapped, because the back buffer's content is undefined afterwards. On an early return real_kept
// stays as it was, which is 0 inside op_present_capture.
void gl_fg_keep_real(int W, int H) {
    GlFrameGenState& s = *gl_frame_gen_state();
    if (W < 1 || H < 1 || !real_surface(W, H)) return;
    g.disable(GL_SCISSOR_TEST);
    const GLuint src = window_fbo();
    g.bind_fbo(GL_READ_FRAMEBUFFER, src);
    // GL_BACK names a buffer of the default framebuffer only; with a framebuffer object bound the
    // call would be an error.
    if (src == 0) g.read_buffer(GL_BACK);
    g.bind_fbo(GL_DRAW_FRAMEBUFFER, s.real_fbo);
    g.blit(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    g.bind_fbo(GL_FRAMEBUFFER, 0);
    // Set last, so that it stands for a completed copy.
    s.real_kept = 1;
}

// ---------------------------------------------------------------- generated frames

namespace {

// Called with the list and phase after a generated frame has been drawn and before its overlays
// and present. Null means no probe.
void (*s_probe)(const GlFgList*, double) = nullptr;

// The drawing state of d; with `wide` also its native-wide target (only the
// list's own buffer), view and display state.
void apply_state(const GlFgDrawState& d, int32_t wide_base = -1) {
    // Table entries that are tested before use are optional for a backend; the others are called
    // without a check and must be present.
    const gr_backend_table& B = GL_BACKEND;
    // With the default of -1 the wide view, wide target and display state are left alone, and only
    // the ordinary drawing state is set.
    if (wide_base >= 0) {
        if (B.wide_set_view) B.wide_set_view(d.view_on, d.view_shift, d.view_pad_l, d.view_pad_r);
        if (d.wide_target_on && d.wide_target == wide_base && B.wide_set_target)
            B.wide_set_target(d.wide_target);
        else if (B.wide_disable_target)
            B.wide_disable_target();
        gl_rth_set_display_state(d.flat_backdrop, d.viewport_w, d.bg_full);
    }
    B.set_semi_transparency(d.semi_on, d.semi_mode);
    B.set_mask_bits(d.mask_set, d.mask_check);
    if (B.set_dither) B.set_dither(d.dither);
    B.set_texture_window(d.texwin);
    B.set_color_modulation(d.mod_r, d.mod_g, d.mod_b, d.mod_raw);
    B.set_draw_area(d.area[0], d.area[1], d.area[2], d.area[3]);
    B.set_draw_offset(d.offset[0], d.offset[1]);
    // The per-triangle state is not part of d. Clearing it keeps the first triangle drawn from
    // picking up values that an earlier one left behind.
    B.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    if (B.set_perspective_triangle) B.set_perspective_triangle(0, 0, 0, 0);
    if (B.set_depth_triangle) B.set_depth_triangle(0, 0, 0, 0);
}

// The area holds inclusive corners and the buffer holds x, y, width, height. For a buffer {0, 0,
// 320, 240}, an area starting at row 239 meets it, while one starting at row 240 does not.
bool area_meets(const int32_t area[4], const int32_t buf[4]) {
    return area[2] >= buf[0] && area[0] < buf[0] + buf[2] && area[3] >= buf[1] && area[1] < buf[1] + buf[3];
}

// The triangle's placed vertices as draw-call integers; the exact ones go
// to the precise-vertex state when any is not whole.
bool placed_vertices(const float* xs, const float* ys, int32_t p, int bx, int by, int ix[3], int iy[3]) {
    // Coordinates in 16.16 fixed point. For x = 10.5 the draw call gets 11 and fx is 688128; since
    // 11 * 65536 is 720896, the vertex is not whole and the exact values are passed along.
    int32_t fx[3], fy[3];
    bool whole = true;
    for (int k = 0; k < 3; ++k) {
        const float x = xs[3 * p + k] + (float)bx, y = ys[3 * p + k] + (float)by;
        // The limit keeps the fixed-point values inside 32 bits: 30000 * 65536 is 1966080000,
        // below 2147483647. A triangle with a vertex beyond it, or with an infinite or NaN one, is
        // skipped by the caller.
        if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 30000.0f || std::fabs(y) > 30000.0f) return false;
        ix[k] = (int)std::lround(x);
        iy[k] = (int)std::lround(y);
        fx[k] = (int32_t)std::lround((double)x * 65536.0);
        fy[k] = (int32_t)std::lround((double)y * 65536.0);
        if (fx[k] != ix[k] * 65536 || fy[k] != iy[k] * 65536) whole = false;
    }
    // The precise state is set on both paths; a whole triangle would otherwise be drawn with the
    // exact vertices of the one before it.
    if (whole)
        GL_BACKEND.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    else
        GL_BACKEND.set_precise_triangle(1, fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]);
    return true;
}

// What the replay after a reprojected background draws: the moving flat
// elements at their matched positions and the small textured objects that
// move by themselves, at their interpolated camera-space positions.
struct ObjectsOnly {
    // Three entries per primitive, so those of primitive p start at 3 * p. They belong to
    // gl_fg_pair and come from the fit of the list being drawn.
    const FgVertexState* states;
    // One flag per primitive for the first needle_n primitives; it may be null, and then no
    // primitive without source ids is drawn.
    const uint8_t* needle;
    int needle_n;
    // 0 puts an object at its position from the vertex states, 1 at the position in the list
    // itself.
    double x;
    // One flag per view, set during the replay, so a fresh ObjectsOnly is needed for each
    // generated frame.
    bool opened[4];
};

// Whether an objects-only replay draws primitive p, and where (relative to
// the buffer).
bool object_position(const GlFgList* l, int32_t p, uint16_t kind, ObjectsOnly* obj, const float* xs, const float* ys,
                     float out_x[3], float out_y[3]) {
    const FgPrim& pr = l->prims.prims[p];
    // Zero ids mean that no source sample matched the triangle when it was recorded, so it has no
    // camera-space position to interpolate.
    const bool sourced = pr.id[0] || pr.id[1] || pr.id[2];
    if (!sourced) {
        if (!obj->needle || p >= obj->needle_n || !obj->needle[p] || !xs || !ys) return false;
        for (int k = 0; k < 3; ++k) out_x[k] = xs[3 * p + k], out_y[k] = ys[3 * p + k];
        return true;
    }
    const FgVertexState* st = obj->states + 3 * p;
    int view = -1;
    for (int k = 0; k < 3 && view < 0; ++k)
        if (st[k].view >= 0 && st[k].view < 4) view = st[k].view;
    if (view < 0) return false;
    // Sourced primitives of a view are passed over until one has a vertex with state 1. That
    // primitive opens the view but is not drawn itself, so the result depends on the order of the
    // list.
    if (!obj->opened[view]) {
        if (st[0].state == 1 || st[1].state == 1 || st[2].state == 1) obj->opened[view] = true;
        return false;
    }
    if (kind != RTK_TEX_TRI && kind != RTK_SHADED_TEX_TRI && kind != RTK_PROJECTED_TRI) return false;
    float x0 = pr.sx[0], x1 = pr.sx[0], y0 = pr.sy[0], y1 = pr.sy[0];
    for (int k = 1; k < 3; ++k) {
        x0 = std::min(x0, pr.sx[k]), x1 = std::max(x1, pr.sx[k]);
        y0 = std::min(y0, pr.sy[k]), y1 = std::max(y1, pr.sy[k]);
    }
    // Measured on the recorded screen box. A primitive 97 pixels wide or 65 high is too large to
    // count as a small object and is left to the reprojected background.
    if (x1 - x0 > 96.0f || y1 - y0 > 64.0f) return false;
    if (!rp_is_car(&l->prims, &gl_frame_gen_state()->fit, obj->states, p)) return false;
    float vw[4];
    if (!gl_fg_rp_view(view, vw)) return false;
    for (int k = 0; k < 3; ++k) {
        // Straight-line interpolation in camera space. With px = 100, a list position of 140 and f
        // = 0.25, X becomes 110.
        const double f = obj->x;
        const double X = st[k].px + (pr.cam[3 * k] - st[k].px) * f;
        const double Y = st[k].py + (pr.cam[3 * k + 1] - st[k].py) * f;
        const double Z = st[k].pz + (pr.cam[3 * k + 2] - st[k].pz) * f;
        // Keeps the division below away from zero and from points behind the camera; one such
        // vertex drops the whole triangle.
        if (Z < 1.0) return false;
        // Perspective projection with vw[2] as the scale and vw[0], vw[1] as the centre. With
        // scale 320, centre 160, X = 100 and Z = 400 the result is 240.
        out_x[k] = (float)(vw[2] * X / Z + vw[0]);
        out_y[k] = (float)(vw[2] * Y / Z + vw[1]);
    }
    return true;
}

void replay(const GlFgList* l, const float* xs, const float* ys, ObjectsOnly* obj) {
    const gr_backend_table& B = GL_BACKEND;
    const int32_t* buf = l->buffer;
    const int bx = buf[0], by = buf[1];
    // Follows the draw area as records pass, starting from the one in force when the list opened.
    // Rectangles and lines are tested against it because they have no entry in prim_of_record.
    int32_t area[4];
    std::memcpy(area, l->start.area, sizeof area);
    // Becomes true with the first triangle, rectangle or line. Fills before that point are left
    // out of the replay.
    bool drawn = false;
    // A wide clear {fb x, y, h, ...} of the list's own buffer rows.
    const auto own_rows = [&](const int32_t* a) { return a[0] == bx && a[1] < by + buf[3] && a[1] + a[2] > by; };
    for (int32_t i = 0; i < l->nrec; ++i) {
        uint16_t kind = 0, flags = 0;
        uint32_t len = 0;
        const void* payload = gl_fg_list_record(l, i, &kind, &flags, &len);
        // Records shorter than 24 integers leave zeros at the end, so the cases below can read
        // their operands without checking the length.
        int32_t a[24] = {};
        std::memcpy(a, payload, std::min<size_t>(len, sizeof a));
        gl_rth_set_record_tags(flags);
        switch (kind) {
            case RTK_SET_SEMI: B.set_semi_transparency(a[0], a[1]); break;
            case RTK_SET_MASK: B.set_mask_bits(a[0], a[1]); break;
            case RTK_SET_DITHER:
                if (B.set_dither) B.set_dither(a[0]);
                break;
            case RTK_SET_TEXWIN: B.set_texture_window((uint32_t)a[0]); break;
            case RTK_SET_MODULATION: B.set_color_modulation(a[0], a[1], a[2], a[3]); break;
            case RTK_SET_PERSPECTIVE:
                if (B.set_perspective_triangle) B.set_perspective_triangle(a[0], 0, 0, 0);
                break;
            case RTK_SET_AREA:
                std::memcpy(area, a, sizeof area);
                B.set_draw_area(a[0], a[1], a[2], a[3]);
                break;
            case RTK_SET_OFFSET: B.set_draw_offset(a[0], a[1]); break;
            case RTK_WIDE_VIEW:
                if (B.wide_set_view) B.wide_set_view(a[0], a[1], a[2], a[3]);
                break;
            case RTK_WIDE_TARGET:
                // Only the list's own wide surface is drawn to.
                if (a[0] == bx && B.wide_set_target)
                    B.wide_set_target(a[0]);
                else if (B.wide_disable_target)
                    B.wide_disable_target();
                break;
            case RTK_WIDE_DISABLE:
                if (B.wide_disable_target) B.wide_disable_target();
                break;
            case RTK_WIDE_CLEAR:
                // In an objects-only replay a clear would wipe out the reprojected background. The
                // row test leaves out clears of another buffer: for a buffer of rows 0 to 239, a
                // clear starting at row 240 fails it.
                if (!obj && own_rows(a) && B.wide_clear) B.wide_clear(a[0], a[1], a[2], (uint16_t)a[3]);
                break;
            case RTK_WIDE_CLEAR_MARGINS:
                if (!obj && own_rows(a) && B.wide_clear_margins)
                    B.wide_clear_margins(a[0], a[1], a[2], (uint16_t)a[3], a[4]);
                break;
            case RTK_DISPLAY_STATE: gl_rth_set_display_state(a[0], a[1], a[2]); break;
            case RTK_FILL: {
                if (!drawn || obj) break;
                // Cut to the list's buffer so that a larger fill does not reach the neighbouring
                // one. A fill of rows 200 to 299 over a 240-row buffer at row 0 becomes 40 rows
                // high.
                const int x0 = std::max(a[0], buf[0]), y0 = std::max(a[1], buf[1]);
                const int x1 = std::min(a[0] + a[2], buf[0] + buf[2]), y1 = std::min(a[1] + a[3], buf[1] + buf[3]);
                if (x1 > x0 && y1 > y0) B.fill_rect(x0, y0, x1 - x0, y1 - y0, (uint16_t)a[4]);
                break;
            }
            case RTK_FLAT_TRI:
            case RTK_GOURAUD_TRI:
            case RTK_TEX_TRI:
            case RTK_SHADED_TEX_TRI: {
                // -1 marks a triangle that list_close left out, because its draw area lies outside
                // the buffer or its record gave no primitive.
                const int32_t p = l->prim_of_record ? l->prim_of_record[i] : -1;
                if (p < 0) break;
                int x[3], y[3];
                if (obj) {
                    // ox and oy hold just this triangle, hence primitive index 0 in
                    // placed_vertices.
                    float ox[3], oy[3];
                    if (!object_position(l, p, kind, obj, xs, ys, ox, oy) || !placed_vertices(ox, oy, 0, bx, by, x, y))
                        break;
                } else if (xs && ys) {
                    if (!placed_vertices(xs, ys, p, bx, by, x, y)) break;
                } else {
                    // No placement is available, so the triangle is drawn where it was recorded.
                    // Primitive positions are relative to the buffer, so its origin is added back.
                    const FgPrim& pr = l->prims.prims[p];
                    for (int k = 0; k < 3; ++k)
                        x[k] = (int)std::lround(pr.sx[k] + (float)bx), y[k] = (int)std::lround(pr.sy[k] + (float)by);
                    B.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
                }
                // Only the positions are replaced. Colours, texture coordinates and the remaining
                // operands come from the record, at the same indices that tri_vertices reads.
                if (kind == RTK_FLAT_TRI)
                    B.draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], (uint16_t)a[6]);
                else if (kind == RTK_GOURAUD_TRI)
                    B.draw_gouraud_triangle(x[0], y[0], (uint32_t)a[2], x[1], y[1], (uint32_t)a[5], x[2], y[2],
                                            (uint32_t)a[8]);
                else if (kind == RTK_TEX_TRI)
                    B.draw_textured_triangle(x[0], y[0], a[2], a[3], x[1], y[1], a[6], a[7], x[2], y[2], a[10], a[11],
                                             (uint16_t)a[12], (uint16_t)a[13], (uint16_t)a[14]);
                else
                    B.draw_shaded_textured_triangle(x[0], y[0], a[2], a[3], (uint32_t)a[4], x[1], y[1], a[7], a[8],
                                                    (uint32_t)a[9], x[2], y[2], a[12], a[13], (uint32_t)a[14],
                                                    (uint16_t)a[15], (uint16_t)a[16], (uint16_t)a[17], a[18]);
                drawn = true;
                break;
            }
            case RTK_PROJECTED_TRI: {
                // Redrawn from a copy of its record at the new screen
                // positions; each vertex keeps its depth W.
                const int32_t p = l->prim_of_record ? l->prim_of_record[i] : -1;
                // 216 bytes are 24 doubles (192) and six 32-bit integers (24).
                if (p < 0 || len < 216) break;
                float px[3], py[3];
                if (obj) {
                    if (!object_position(l, p, kind, obj, xs, ys, px, py)) break;
                } else if (xs && ys) {
                    for (int k = 0; k < 3; ++k) px[k] = xs[3 * p + k], py[k] = ys[3 * p + k];
                } else {
                    const FgPrim& pr = l->prims.prims[p];
                    for (int k = 0; k < 3; ++k) px[k] = pr.sx[k], py[k] = pr.sy[k];
                }
                double v[3][8];
                int32_t g[6];
                // Copied out because a list record is aligned to four bytes only, which is too
                // little for reading doubles in place.
                std::memcpy(v, payload, sizeof v);
                std::memcpy(g, static_cast<const uint8_t*>(payload) + sizeof v, sizeof g);
                bool placed = true;
                for (int k = 0; k < 3 && placed; ++k) {
                    const double x = (double)px[k] + bx, y = (double)py[k] + by;
                    placed = std::isfinite(x) && std::isfinite(y);
                    // X and Y are stored multiplied by W, so that dividing by W gives the screen
                    // position. For x = 100 and W = 2, X is 200.
                    v[k][0] = x * v[k][2];
                    v[k][1] = y * v[k][2];
                }
                if (!placed) break;
                gl_renderer_draw_projected_triangle(v, g[0], g[1], g[2], g[3], g[4], g[5]);
                drawn = true;
                break;
            }
            case RTK_FLAT_RECT:
            case RTK_TEX_RECT:
            case RTK_TEX_RECT_SCALED:
            case RTK_LINE:
            case RTK_SHADED_LINE:
                // These kinds are redrawn at their recorded coordinates. They are dropped in an
                // objects-only replay, and also when the current draw area lies outside the
                // buffer.
                if (obj || !area_meets(area, buf)) break;
                if (kind == RTK_FLAT_RECT)
                    B.draw_flat_rect(a[0], a[1], a[2], a[3], (uint16_t)a[4]);
                else if (kind == RTK_TEX_RECT)
                    B.draw_textured_rect(a[0], a[1], a[2], a[3], a[4], a[5], (uint16_t)a[6], (uint16_t)a[7],
                                         (uint16_t)a[8]);
                else if (kind == RTK_TEX_RECT_SCALED)
                    B.draw_textured_rect_scaled(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], (uint16_t)a[8],
                                                (uint16_t)a[9], (uint16_t)a[10]);
                else if (kind == RTK_LINE)
                    B.draw_line(a[0], a[1], a[2], a[3], (uint16_t)a[4]);
                else
                    B.draw_shaded_line(a[0], a[1], (uint32_t)a[2], a[3], a[4], (uint32_t)a[5]);
                drawn = true;
                break;
            default: break;  // uploads and copies are not redrawn
        }
    }
    // The last record's tags would otherwise stay attached to whatever is drawn next.
    gl_rth_set_record_tags(0);
}

// The strips at the views' borders whose geometry moved inward come from
// the real picture (a native-wide list's buffer reaches into its margins).
void copy_margins(const GlFgList* l, const float* margin) {
    // The margins are four floats per view: left, top, right, bottom. They come from the
    // placement, so gl_fg_place must have succeeded for this frame.
    const FgCamFit& fit = gl_frame_gen_state()->fit;
    const int32_t* b = l->buffer;
    const int side = l->wide ? l->wide_off : 0;
    for (int v = 0; v < fit.views && v < 4; ++v) {
        const float* m = margin + 4 * v;
        const float* ar = fit.view[v].area;
        const int x1 = std::max(b[0] + (int)ar[0], b[0] - side), y1 = std::max(b[1] + (int)ar[1], b[1]);
        // View areas and these corners are inclusive, hence the -1 here and the +1 in the width
        // and height below.
        const int x2 = std::min(b[0] + (int)ar[2], b[0] + b[2] + side - 1),
                  y2 = std::min(b[1] + (int)ar[3], b[1] + b[3] - 1);
        if (x2 < x1 || y2 < y1) continue;
        // Widths are rounded up so that a partly uncovered pixel is copied too, and the top strip
        // gets one extra row. Margins of 2.3 left and 0.2 top give three columns and two rows.
        const int l_w = (int)std::ceil(std::max(m[0], 0.0f)), t_h = (int)std::ceil(std::max(m[1], 0.0f)) + 1;
        const int r_w = (int)std::ceil(std::max(m[2], 0.0f)), b_h = (int)std::ceil(std::max(m[3], 0.0f));
        const int w = x2 - x1 + 1, h = y2 - y1 + 1;
        if (m[0] > 0) gl_fg_target_copy_real(x1, y1, std::min(l_w, w), h);
        if (m[2] > 0) gl_fg_target_copy_real(x2 + 1 - std::min(r_w, w), y1, std::min(r_w, w), h);
        if (m[3] > 0) gl_fg_target_copy_real(x1, y2 + 1 - std::min(b_h, h), w, std::min(b_h, h));
        if (m[1] > 0) gl_fg_target_copy_real(x1, y1, w, std::min(t_h, h));
    }
}

}  // namespace

void gl_fg_set_draw_probe(void (*probe)(const GlFgList* list, double x)) { s_probe = probe; }

// Builds one in-between picture from a recorded list: begin the target, place the vertices, paint
// or replay, add overlays, present, then restore the live drawing state. It returns 0 before the
// target has begun, so a refusal leaves nothing to undo.
int gl_fg_draw_generated(int list, int other, double x) {
    const GlFgList* l = gl_fg_list(list);
    const GlFgList* o = gl_fg_list(other);
    const GlFrameGenState& s = *gl_frame_gen_state();
    if (!l || !o || !s.list_valid[list] || !s.list_valid[other]) return 0;
    // Rows are cut to the range 0 to 512. A buffer at row 300 with 240 rows keeps 212 of them.
    const int y0 = std::max(l->buffer[1], 0), y1 = std::min(l->buffer[1] + l->buffer[3], 512);
    const int oy0 = std::max(o->buffer[1], 0), oy1 = std::min(o->buffer[1] + o->buffer[3], 512);
    // Both lists need the same x, width and cut height, but may start at different rows. Buffers
    // {0, 0, 320, 240} and {0, 240, 320, 240} therefore go together.
    if (l->buffer[0] != o->buffer[0] || l->buffer[2] != o->buffer[2] || y1 - y0 != oy1 - oy0 || y1 <= y0) return 0;
    if (!gl_fg_surfaces(l->wide) ||
        !gl_fg_target_begin(l->buffer[0], y0, l->buffer[2], y1 - y0, l->wide ? l->wide_w : 0))
        return 0;
    // A native-wide list draws into the wide generation surface too, and is
    // warped there whole.
    GlFgWideTarget wt{};
    const bool wide = gl_fg_target_wide(&wt) != 0;
    float *xs = nullptr, *ys = nullptr;
    // A failed placement is no reason to give up the frame; the replay then uses the recorded
    // positions.
    if (!gl_fg_place(list, other, x, &xs, &ys)) xs = ys = nullptr;
    GlFgPair pair;
    gl_fg_pair(&pair);
    // Depth reprojection paints the background of the newer list; the
    // replay then draws only the objects.
    ObjectsOnly objects{};
    bool reprojected = false;
    // Needs the newer list, an accepted fit and its vertex states. In the wide case the columns
    // run from 0 over the whole wide target, otherwise over the buffer. It runs before the replay,
    // so the objects land on top of it.
    if (gl_renderer_frame_generation_method() == 1 && !pair.src_older && list == pair.pb && s.fit.ok && pair.states &&
        (wide ? gl_fg_reproject(list, other, x, 0, y0, wt.width, y1 - y0, wt.margin)
              : gl_fg_reproject(list, other, x, l->buffer[0], y0, l->buffer[2], y1 - y0, 0))) {
        reprojected = true;
        objects.states = pair.states;
        objects.needle = gl_fg_rp_needle(&objects.needle_n);
        objects.x = x;
    }
    apply_state(l->start, wide ? l->buffer[0] : -1);
    if (reprojected) gl_fg_target_objects_only(1);
    replay(l, xs, ys, reprojected ? &objects : nullptr);
    gl_fg_target_flush();
    if (reprojected) gl_fg_target_objects_only(0);
    // A reprojected frame skips this: copying strips of the real picture would cover parts of the
    // background it has just painted.
    if (xs && !reprojected) copy_margins(l, pair.margin);
    if (wide && !reprojected) gl_fg_target_wide_centre(l->buffer[0]);
    if (s_probe) s_probe(l, x);
    // The real frame's overlays, as its present recorded them.
    static const int32_t kNoOverlays[20] = {};
    // Null when no real frame is held or its payload is shorter than 80 bytes. The twenty zero
    // integers that stand in for it have that same size.
    const void* held = gl_fg_real_payload();
    rth_overlay_set(held ? held : kNoOverlays);
    gl_fg_target_present(l->buffer[0], l->buffer[1], l->buffer[2], l->buffer[3], l->linear, l->force_4_3);
    rth_overlay_clear();
    gl_fg_target_end();
    // The wide target and view come back with the real surfaces.
    GlFgDrawState cur;
    // The state as the live record stream left it, not the end of the replayed list. Real drawing
    // goes on from here, so it has to find what its own records last set.
    gl_fg_current_state(&cur);
    apply_state(cur);
    if (wide) gl_rth_set_display_state(cur.flat_backdrop, cur.viewport_w, cur.bg_full);
    return 1;
}
