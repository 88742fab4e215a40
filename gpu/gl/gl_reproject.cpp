// OpenGL renderer: depth reprojection of generated frames.
#include "gpu/gl/gl_state.h"

// ---------------------------------------------------------------- depth reprojection
// Method 1 of frame generation: the newer real frame's picture (its
// last-scene image, kept at the start of each pair) is warped one grid
// cell per native pixel with the depth of its own triangles and the fitted
// camera. Triangles that move by themselves are left to the replay, small
// flat elements keep their pixels, flat elements that move are filled from
// the previous image.

static GLuint s_rp_ls_tex[2] = {0, 0}, s_rp_ls_fbo[2] = {0, 0};
// Width and height are in scaled pixels, S is the scale the picture was taken at, and li is the
// list it belongs to. An li of -1 marks a slot without a usable picture, whatever its texture
// still holds.
static int s_rp_ls_w[2] = {0, 0}, s_rp_ls_h[2] = {0, 0}, s_rp_ls_S[2] = {0, 0}, s_rp_ls_li[2] = {-1, -1};
// Slot written last; gl_fg_rp_take_scene writes into the other one, so the two latest pictures
// exist side by side.
static int s_rp_ls_new = 0;
static GLuint s_rp_ztex = 0, s_rp_zfbo = 0;
static int s_rp_zw = 0, s_rp_zh = 0;
// List, scene count and width that the depth-id texture was drawn for; -1 forces a new pass.
static int64_t s_rp_key = -1;
static uint64_t s_rp_scenes = 0, s_rp_zpasses = 0;
// CPU copy of the depth-id stream, five floats (20 bytes) per vertex: x, y, inverse depth, id,
// view. Capacity and count are in vertices, not bytes.
static float* s_rp_v = nullptr;
static int s_rp_vcap = 0, s_rp_vn = 0;
// s_rp_evao has no attributes enabled. It is bound for the warp and fill draws, which read no
// vertex buffer, because a core profile needs some vertex array bound to draw.
static GLuint s_rp_vbo = 0, s_rp_vao = 0, s_rp_evao = 0;
// One byte per primitive of the placed list, handed to fg_hud_match during the depth-id pass. A
// nonzero byte gives a flat or small-view triangle id 3 instead of 0 and keeps small source-less
// ones out of the id-0 areas.
static uint8_t* s_rp_needle = nullptr;
static int s_rp_needle_n = 0, s_rp_needle_cap = 0;
static GLuint s_rp_zprog = 0, s_rp_wprog = 0, s_rp_rprog = 0;
static GLint s_rp_z_uSize = -1;
static GLint s_rp_w_uSrc = -1, s_rp_w_uZ = -1, s_rp_w_uZsize = -1, s_rp_w_uZs = -1, s_rp_w_uGrid = -1,
             s_rp_w_uSize = -1, s_rp_w_uOx = -1, s_rp_w_uView = -1, s_rp_w_uM = -1, s_rp_w_uSrcOrg = -1,
             s_rp_w_uS = -1, s_rp_w_uDbg = -1;
static GLint s_rp_r_uSrc = -1, s_rp_r_uZ = -1, s_rp_r_uPrev = -1, s_rp_r_uHasPrev = -1, s_rp_r_uZsize = -1,
             s_rp_r_uOrg = -1, s_rp_r_uSrcOrg = -1, s_rp_r_uS = -1, s_rp_r_uDbg = -1;
static int s_rp_dbg = 0, s_rp_noprev = 0, s_rp_failed = 0;
// Per view: mean screen offset x and y, mean projection distance, and 1 when at least one vertex
// was measured. The wide view shift is not included here; it is added on a copy just before the
// warp.
static float s_rp_view[4][4];
// The wide view shift each view's camera-moving triangles were drawn with.
static float s_rp_vshift[4];

// GL names are deleted only while a context is current, but they are zeroed in either case, so a
// later context never sees names from an earlier one. The failure flag is cleared as well, which
// lets rp_resources try to build the programs again.
void gl_fg_rp_free() {
    if (s_ctx && SDL_GL_GetCurrentContext()) {
        for (int i = 0; i < 2; ++i) {
            if (s_rp_ls_fbo[i]) glDeleteFramebuffers(1, &s_rp_ls_fbo[i]);
            if (s_rp_ls_tex[i]) glDeleteTextures(1, &s_rp_ls_tex[i]);
        }
        if (s_rp_zfbo) glDeleteFramebuffers(1, &s_rp_zfbo);
        if (s_rp_ztex) glDeleteTextures(1, &s_rp_ztex);
        if (s_rp_vbo && p_glDeleteBuffers) p_glDeleteBuffers(1, &s_rp_vbo);
        if (p_glDeleteVertexArrays) {
            if (s_rp_vao) p_glDeleteVertexArrays(1, &s_rp_vao);
            if (s_rp_evao) p_glDeleteVertexArrays(1, &s_rp_evao);
        }
        if (p_glDeleteProgram) {
            if (s_rp_zprog) p_glDeleteProgram(s_rp_zprog);
            if (s_rp_wprog) p_glDeleteProgram(s_rp_wprog);
            if (s_rp_rprog) p_glDeleteProgram(s_rp_rprog);
        }
    }
    for (int i = 0; i < 2; ++i) {
        s_rp_ls_tex[i] = s_rp_ls_fbo[i] = 0;
        s_rp_ls_w[i] = s_rp_ls_h[i] = s_rp_ls_S[i] = 0;
        s_rp_ls_li[i] = -1;
    }
    s_rp_ztex = s_rp_zfbo = 0;
    s_rp_zw = s_rp_zh = 0;
    s_rp_key = -1;
    for (float& s : s_rp_vshift) s = 0.0f;
    s_rp_vbo = s_rp_vao = s_rp_evao = 0;
    s_rp_zprog = s_rp_wprog = s_rp_rprog = 0;
    s_rp_failed = 0;
    std::free(s_rp_v);
    s_rp_v = nullptr;
    s_rp_vcap = s_rp_vn = 0;
    std::free(s_rp_needle);
    s_rp_needle = nullptr;
    s_rp_needle_n = s_rp_needle_cap = 0;
}

// The three programs, the switches and the vertex layout; 0 when a program
// cannot be built (reprojection then stays off and frames use the 2-D
// method).
static int rp_resources() {
    // A failed build is remembered, so it is neither retried nor reported again for each frame
    // until gl_fg_rp_free runs.
    if (s_rp_failed) return 0;
    if (s_rp_zprog && s_rp_wprog && s_rp_rprog) return 1;
    s_rp_zprog = build_program_ex(kGlRpDepthVs, kGlRpDepthFs, 0);
    s_rp_wprog = build_program_ex(kGlRpWarpVs, kGlRpWarpFs, 0);
    s_rp_rprog = build_program_ex(kGlFullscreenVs, kGlRpFillFs, 0);
    // One missing program disables all three. Those that did build keep their handles, and
    // gl_fg_rp_free deletes them.
    if (!s_rp_zprog || !s_rp_wprog || !s_rp_rprog) {
        s_rp_failed = 1;
        std::printf("korvantel: depth reprojection unavailable (programs); frame generation uses the 2-D method\n");
        std::fflush(stdout);
        return 0;
    }
    s_rp_z_uSize = glGetUniformLocation(s_rp_zprog, "u_size");
    const GLuint w = s_rp_wprog, r = s_rp_rprog;
    s_rp_w_uSrc = glGetUniformLocation(w, "u_src");
    s_rp_w_uZ = glGetUniformLocation(w, "u_z");
    s_rp_w_uZsize = glGetUniformLocation(w, "u_zsize");
    s_rp_w_uZs = glGetUniformLocation(w, "u_zs");
    s_rp_w_uGrid = glGetUniformLocation(w, "u_grid");
    s_rp_w_uSize = glGetUniformLocation(w, "u_size");
    s_rp_w_uOx = glGetUniformLocation(w, "u_ox");
    s_rp_w_uView = glGetUniformLocation(w, "u_view");
    s_rp_w_uM = glGetUniformLocation(w, "u_M");
    s_rp_w_uSrcOrg = glGetUniformLocation(w, "u_srcorg");
    s_rp_w_uS = glGetUniformLocation(w, "u_S");
    s_rp_w_uDbg = glGetUniformLocation(w, "u_dbg");
    s_rp_r_uSrc = glGetUniformLocation(r, "u_src");
    s_rp_r_uZ = glGetUniformLocation(r, "u_z");
    s_rp_r_uPrev = glGetUniformLocation(r, "u_prev");
    s_rp_r_uHasPrev = glGetUniformLocation(r, "u_has_prev");
    s_rp_r_uZsize = glGetUniformLocation(r, "u_zsize");
    s_rp_r_uOrg = glGetUniformLocation(r, "u_org");
    s_rp_r_uSrcOrg = glGetUniformLocation(r, "u_srcorg");
    s_rp_r_uS = glGetUniformLocation(r, "u_S");
    s_rp_r_uDbg = glGetUniformLocation(r, "u_dbg");
    const char* d = std::getenv("PSX_RP_DEBUG");
    s_rp_dbg = d ? std::atoi(d) : 0;
    const char* np = std::getenv("PSX_RP_NOPREV");
    // On for a nonempty value that does not start with '0': "1" turns the previous picture off as
    // a fill source, "0" keeps it. Both switches are read once, when the programs are built, so a
    // later change has no effect until the resources are freed.
    s_rp_noprev = np && np[0] && np[0] != '0' ? 1 : 0;
    glGenVertexArrays(1, &s_rp_vao);
    glGenVertexArrays(1, &s_rp_evao);
    glGenBuffers(1, &s_rp_vbo);
    glBindVertexArray(s_rp_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
    // Stride 20 matches the five floats written by rp_push: attribute 0 takes x, y, inverse depth
    // and id, attribute 1 takes the view at byte 16. A change to the vertex format has to be made
    // here, in rp_push and in both size computations.
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, (const void*)0);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, (const void*)16);
    glEnableVertexAttribArray(1);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return 1;
}

// The newer list's picture at the start of a pair: the buffer rectangle
// (rows clipped to VRAM) of the real scaled surface into the older slot,
// which becomes the newest. A native-wide list's picture is its wide
// surface's rows, whole width, with the 4:3 centre from the scaled surface
// where the fast mode leaves it there.
void gl_fg_rp_take_scene(int list, int x, int y, int w, int h, int wide) {
    if (!s_ctx || !s_raster_ok || !gl_renderer_frame_generation() || w <= 0) return;
    // Rows are clipped but columns are not: a rectangle leaving the 1024 columns is refused. With
    // y = -8 and h = 240 the picture has 232 rows, and gl_fg_reproject accepts it only for a
    // height of 232, since it compares sizes exactly.
    const int y0 = std::max(y, 0), y1 = std::min(y + h, 512);
    if (y1 <= y0 || x < 0 || x + w > 1024) return;
    const int wslot = wide ? wide_slot_for_base(x) : -1;
    if (wide && wslot < 0) return;
    const int S = wslot >= 0 ? s_out_scale : s_hr_scale, slot = 1 - s_rp_ls_new;
    const int tw = (wslot >= 0 ? g_wide_w : w) * S, th = (y1 - y0) * S;
    // Invalidated before anything can fail, so an early return below cannot leave the slot
    // claiming a list whose picture it no longer holds.
    s_rp_ls_li[slot] = -1;
    if (!s_rp_ls_fbo[slot] || s_rp_ls_w[slot] != tw || s_rp_ls_h[slot] != th) {
        if (s_rp_ls_fbo[slot]) glDeleteFramebuffers(1, &s_rp_ls_fbo[slot]);
        if (s_rp_ls_tex[slot]) glDeleteTextures(1, &s_rp_ls_tex[slot]);
        s_rp_ls_fbo[slot] = 0;
        // The size stays 0 until the framebuffer exists, so a failed allocation is tried again at
        // the next call.
        s_rp_ls_w[slot] = s_rp_ls_h[slot] = 0;
        s_rp_ls_tex[slot] = make_texture(GL_RGBA8, tw, th, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!make_fbo(&s_rp_ls_fbo[slot], s_rp_ls_tex[slot], 0)) {
            glDeleteTextures(1, &s_rp_ls_tex[slot]);
            s_rp_ls_tex[slot] = 0;
            return;
        }
        s_rp_ls_w[slot] = tw;
        s_rp_ls_h[slot] = th;
        fg_cost_cold(gl_frame_gen_cost(), 3);
    }
    // Pending draws and uploads have to reach the surfaces before they are copied, or the picture
    // would lack the end of the scene.
    flush_both_batches();
    flush_cpu_upload();
    hiw_flush_queue();
    // A blit is cut by the scissor rectangle, so the test has to be off for the whole picture to
    // arrive.
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_rp_ls_fbo[slot]);
    if (wslot >= 0) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[wslot]);
        glBlitFramebuffer(0, y0 * S, tw, y1 * S, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        const int i = wide_inner();
        // The two surfaces can have different scales, so this blit may enlarge. With HS = 1, S =
        // 4, x = 0, an inner width of 320 and g_wide_off = 53, columns 0 to 320 land on 212 to
        // 1492. It has to follow the wide copy, whose centre it overwrites.
        if (wide_fast_plain() && i > 0) {
            const int HS = s_hr_scale, sx0 = x, sx1 = std::min(x + i, 1024), dx0 = g_wide_off;
            glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
            glBlitFramebuffer(sx0 * HS, y0 * HS, sx1 * HS, y1 * HS, dx0 * S, 0, (dx0 + sx1 - sx0) * S, th,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    } else {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        glBlitFramebuffer(x * S, y0 * S, (x + w) * S, y1 * S, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The slot becomes valid only after the copy. The scene counter is part of the depth-id key,
    // so each new picture also makes the old depth-id texture stale.
    s_rp_ls_S[slot] = S;
    s_rp_ls_li[slot] = list;
    s_rp_ls_new = slot;
    ++s_rp_scenes;
}

// Appends one vertex, doubling the buffer from 65536 vertices when it is full. On a failed realloc
// the old buffer and count stay intact and 0 travels up through rp_walk to rp_build_stream, which
// gives up the pass.
static int rp_push(float x, float y, float iz, float id, float view) {
    if (s_rp_vn + 1 > s_rp_vcap) {
        const int cap = s_rp_vcap ? s_rp_vcap * 2 : 65536;
        float* q = static_cast<float*>(std::realloc(s_rp_v, (size_t)cap * 20));
        if (!q) return 0;
        s_rp_v = q;
        s_rp_vcap = cap;
    }
    float* v = s_rp_v + (size_t)s_rp_vn * 5;
    v[0] = x, v[1] = y, v[2] = iz, v[3] = id, v[4] = view;
    ++s_rp_vn;
    return 1;
}

// Two triangles of id 0 over a rectangle in depth-id texels.
static int rp_push_quad(float x0, float y0, float x1, float y1) {
    return rp_push(x0, y0, 0, 0, 0) && rp_push(x1, y0, 0, 0, 0) && rp_push(x0, y1, 0, 0, 0) &&
           rp_push(x1, y0, 0, 0, 0) && rp_push(x1, y1, 0, 0, 0) && rp_push(x0, y1, 0, 0, 0);
}

// A list's rectangle record a = {x, y, w, h} in buffer pixels as an id-0
// quad; ox: the side offset, in native pixels.
static int rp_push_rect(const int32_t a[4], int bx, int by, float ox) {
    // The depth-id texture has two texels per native pixel, hence the factor 2. A rectangle at x =
    // 10, 16 wide, with bx = 0 and ox = 0 covers texels 20 to 52.
    return rp_push_quad(2.0f * ((float)(a[0] - bx) + ox), 2.0f * (float)(a[1] - by),
                        2.0f * ((float)(a[0] - bx + a[2]) + ox), 2.0f * (float)(a[1] - by + a[3]));
}

// An inverted rectangle counts as 0; without the clamps two negative sides would multiply to a
// positive area.
static float rp_area(const float a[4]) { return std::max(0.0f, a[2] - a[0]) * std::max(0.0f, a[3] - a[1]); }

static bool rp_is_rect(uint16_t k) { return k == RTK_FLAT_RECT || k == RTK_TEX_RECT || k == RTK_TEX_RECT_SCALED; }

// Walks a list's records: on_rect(a, x) for a rectangle record a = {x, y, w,
// h}, on_prim(p, prim, x) for a record with a primitive; others are skipped.
// x: the side offset ox plus the wide view shift the record was drawn with
// (a native-wide list's own; 0 otherwise). Stops with 0 at the first call
// that returns 0.
template <class OnRect, class OnPrim>
static int rp_walk(const GlFgList* l, float ox, OnRect&& on_rect, OnPrim&& on_prim) {
    int32_t shift = l->wide && l->start.view_on ? l->start.view_shift : 0;
    for (int32_t i = 0; i < l->nrec; ++i) {
        uint16_t kind = 0;
        uint32_t len = 0;
        const void* payload = gl_fg_list_record(l, i, &kind, nullptr, &len);
        // A view record changes the shift for the records after it, so order matters and the walk
        // cannot start in the middle of a list. In a list that is not native-wide the shift stays
        // 0.
        if (kind == RTK_WIDE_VIEW && len >= 8) {
            int32_t a[2];
            std::memcpy(a, payload, 8);
            shift = l->wide && a[0] ? a[1] : 0;
            continue;
        }
        const float x = ox + (float)shift;
        if (rp_is_rect(kind) && len >= 16) {
            int32_t a[4];
            std::memcpy(a, payload, 16);
            if (!on_rect(a, x)) return 0;
            continue;
        }
        // A record without a primitive has a negative or out-of-range index, or the list has no
        // map at all; such records are passed over without ending the walk.
        const int32_t p = l->prim_of_record ? l->prim_of_record[i] : -1;
        if (p < 0 || p >= l->prims.count) continue;
        if (!on_prim(p, l->prims.prims[p], x)) return 0;
    }
    return 1;
}

// A primitive's three screen vertices in depth-id texels with one inverse
// depth per vertex (iz null: 0), one id and one view.
static int rp_push_tri(const FgPrim& pr, float ox, const float* iz, float id, float view) {
    for (int k = 0; k < 3; ++k)
        if (!rp_push(2.0f * (pr.sx[k] + ox), 2.0f * pr.sy[k], iz ? iz[k] : 0.0f, id, view)) return 0;
    return 1;
}

// The id-0 areas of a list: small rectangles, triangles of small views and
// small source-less triangles (the placed list's moving flat elements
// excepted). ox: the side offset, in native pixels.
static int rp_keep_areas(const GlFgList* l, float ox, float largest, const uint8_t* needle) {
    const int bx = l->buffer[0], by = l->buffer[1];
    // Callbacks return true for "carry on", so a rectangle above 160 by 120 is skipped by
    // succeeding without a push. Only a failed push stops the walk.
    return rp_walk(
        l, ox, [&](const int32_t a[4], float x) { return a[2] > 160 || a[3] > 120 || rp_push_rect(a, bx, by, x); },
        [&](int32_t p, const FgPrim& pr, float x) {
            // A triangle counts as sourced when at least one of its vertices has a nonzero id.
            const bool sourced = pr.id[0] || pr.id[1] || pr.id[2];
            float x0 = pr.sx[0], x1 = pr.sx[0], y0 = pr.sy[0], y1 = pr.sy[0];
            for (int k = 1; k < 3; ++k) {
                x0 = std::min(x0, pr.sx[k]), x1 = std::max(x1, pr.sx[k]);
                y0 = std::min(y0, pr.sy[k]), y1 = std::max(y1, pr.sy[k]);
            }
            // The area is that of the view the triangle was drawn in, not of the triangle. With a
            // largest view of 320 by 240 (76800) the limit is 11520, so a 100 by 100 view (10000)
            // keeps its pixels.
            bool keep = rp_area(pr.area) < 0.15f * largest;
            // For small source-less triangles this replaces the view test, so a needle mark
            // excludes them even in a small view. Larger ones are still decided by the view area.
            if (!sourced && x1 - x0 <= 160.0f && y1 - y0 <= 120.0f) keep = !(needle && needle[p]);
            return !keep || rp_push_tri(pr, x, nullptr, 0.0f, 0.0f);
        });
}

// The depth-id stream of the placed list l (then the areas of both lists
// that keep their pixels); 0 when the stream could not grow. Each view's
// wide view shift is the one its first camera-moving triangle was drawn
// with.
static int rp_build_stream(const GlFgList* l, const GlFgList* o, const FgVertexState* st, const FgCamFit& fit,
                           float ox, float largest) {
    // The stream is drawn without a depth test, so push order is paint order: later triangles
    // overwrite earlier ones, as in the list itself.
    s_rp_vn = 0;
    bool shift_set[4] = {};
    for (float& s : s_rp_vshift) s = 0.0f;
    const int bx = l->buffer[0], by = l->buffer[1];
    const int ok = rp_walk(
        l, ox, [&](const int32_t a[4], float x) { return rp_push_rect(a, bx, by, x); },
        [&](int32_t p, const FgPrim& pr, float x) {
            const bool sourced = pr.id[0] || pr.id[1] || pr.id[2];
            const bool car = rp_is_car(&l->prims, &fit, st, p) != 0;
            const int v0 = st[3 * p].view;
            int moving = 0;
            bool same = true;
            for (int k = 0; k < 3; ++k) {
                const FgVertexState& s = st[3 * p + k];
                // State 2 counts as camera-moving only when the triangle is not a car. A depth
                // below 1 is refused, which also keeps the inverse depths computed below between 0
                // and 1.
                if ((s.state == 1 || (s.state == 2 && !car)) && pr.cam[3 * k + 2] >= 1.0f) ++moving;
                if (s.view != v0) same = false;
            }
            const bool view_ok = v0 >= 0 && v0 < 4 && v0 < fit.views && fit.view[v0].ok;
            const bool big = view_ok && rp_area(fit.view[v0].area) >= 0.15f * largest;
            // Id 1, the only one carrying depth, needs all three vertices camera-moving in one
            // fitted, large view. One vertex that differs sends the whole triangle to the ids
            // below.
            if (moving == 3 && same && view_ok && s_rp_view[v0][2] != 0.0f && big) {
                // The inverse of the depth is stored because it is linear across the screen, so
                // plain interpolation over the triangle gives the right value at each texel.
                const float iz[3] = {1.0f / pr.cam[2], 1.0f / pr.cam[5], 1.0f / pr.cam[8]};
                // x holds the side offset plus the shift of the moment, so subtracting ox leaves
                // the shift alone. The warp adds it to the view's offset.
                if (!shift_set[v0]) s_rp_vshift[v0] = x - ox, shift_set[v0] = true;
                return rp_push_tri(pr, x, iz, 1.0f, (float)v0);
            }
            // Source-less triangles and those of small fitted views get 3 when marked as needle,
            // otherwise 0. Sourced triangles without a usable view, or in a large view but not
            // wholly camera-moving, get 2.
            float id;
            if (!sourced)
                id = s_rp_needle && s_rp_needle[p] ? 3.0f : 0.0f;
            else if (!view_ok)
                id = 2.0f;
            else if (!big)
                id = s_rp_needle && s_rp_needle[p] ? 3.0f : 0.0f;
            else
                id = 2.0f;
            return rp_push_tri(pr, x, nullptr, id, 0.0f);
        });
    // Pushed last so that the kept areas lie over the 3-D triangles already in the stream.
    if (!ok || !rp_keep_areas(l, ox, largest, s_rp_needle)) return 0;
    // The other list may have a different side offset; the difference lines it up with the placed
    // one. With 53 here and 0 there, its areas move 53 native pixels right. The needle bytes are
    // indexed by the placed list's primitives, so they cannot be passed for this list.
    if (o && !rp_keep_areas(o, ox + (float)(l->wide_off - o->wide_off), largest, nullptr)) return 0;
    return 1;
}

// Returns 1 only for a view measured from vertices. For views 0 to 3 out is written even when the
// result is 0; for other values it is left untouched.
int gl_fg_rp_view(int v, float out[4]) {
    if (v < 0 || v > 3) return 0;
    std::memcpy(out, s_rp_view[v], sizeof s_rp_view[v]);
    return out[3] != 0.0f;
}

// The array still belongs to this code: the next depth-id pass may move it and gl_fg_rp_free
// releases it, so the pointer must not be kept.
const uint8_t* gl_fg_rp_needle(int* n) {
    if (n) *n = s_rp_needle_n;
    return s_rp_needle;
}

void gl_fg_rp_stats(GlFgRpStats* out) {
    if (!out) return;
    out->scenes = s_rp_scenes;
    out->depth_passes = s_rp_zpasses;
    // The size of the last stream built, unlike the two running totals above.
    out->vertices = (uint32_t)s_rp_vn;
    out->debug = s_rp_dbg;
    out->noprev = s_rp_noprev;
}

// Returns 1 when the frame was drawn and 0 when the caller has to use another method. It runs as
// copy, depth-id pass, warp, fill. A fallback after the copy leaves the newer picture in the
// target rectangle.
int gl_fg_reproject(int list, int other, double x, int dst_x, int dst_y, int w, int h, int offset) {
    const GlFgList* l = gl_fg_list(list);
    const GlFgList* o = gl_fg_list(other);
    GlFrameGenState& fs = *gl_frame_gen_state();
    GlFgPair pair;
    gl_fg_pair(&pair);
    // These refusals come before any GL state is saved or changed by the passes and are not
    // counted as fallbacks; the later ones go through fall_back.
    if (!l || !pair.states || !s_fgt.active || w <= 0 || h <= 0 || !rp_resources()) return 0;
    const FgCamFit& fit = fs.fit;
    // A native-wide list is warped into the wide generation surface.
    GlFgWideTarget wt{};
    const bool wide = l->wide && gl_fg_target_wide(&wt);
    const int S = wide ? wt.scale : s_hr_scale;
    const GLuint target = wide ? wt.fbo : s_hr_fbo;
    const uint64_t t0 = SDL_GetPerformanceCounter();
    const double freq = (double)SDL_GetPerformanceFrequency();
    // Per-view projection from the camera-moving vertices.
    double acc[4][4] = {};
    for (int32_t p = 0; p < l->prims.count; ++p) {
        const FgPrim& pr = l->prims.prims[p];
        for (int k = 0; k < 3; ++k) {
            const FgVertexState& s = pair.states[3 * p + k];
            const float Z = pr.cam[3 * k + 2], H = pr.h[k];
            // Only state 1 vertices in front of the camera are measured: a small Z would blow up
            // the division, and a distance of 0 or less (or NaN) carries no projection.
            if (s.state != 1 || s.view < 0 || s.view > 3 || Z < 1.0f || !(H > 0.0f)) continue;
            double* a = acc[s.view];
            // Screen position minus the projected camera position leaves the view's offset. With
            // sx = 200, camera x = 50, Z = 100 and H = 320 the projection gives 160, so this
            // vertex votes for 40. The mean over all vertices evens out their rounding.
            a[0] += pr.sx[k] - pr.cam[3 * k] * H / Z;
            a[1] += pr.sy[k] - pr.cam[3 * k + 1] * H / Z;
            a[2] += H;
            a[3] += 1.0;
        }
    }
    float largest = 0.0f;
    for (int v = 0; v < 4; ++v) {
        if (acc[v][3] > 0.0) {
            s_rp_view[v][0] = (float)(acc[v][0] / acc[v][3]);
            s_rp_view[v][1] = (float)(acc[v][1] / acc[v][3]);
            s_rp_view[v][2] = (float)(acc[v][2] / acc[v][3]);
            s_rp_view[v][3] = 1.0f;
        } else {
            // A view without measured vertices gets harmless numbers and a 0 in the last place,
            // which gl_fg_rp_view reports as not measured.
            s_rp_view[v][0] = s_rp_view[v][1] = 0.0f;
            s_rp_view[v][2] = 1.0f;
            s_rp_view[v][3] = 0.0f;
        }
        if (v < fit.views) largest = std::max(largest, rp_area(fit.view[v].area));
    }
    // Saved state.
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    GLboolean depth_mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
    GLint depth_func = GL_LESS;
    glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
    const GLenum caps[4] = {GL_SCISSOR_TEST, GL_BLEND, GL_STENCIL_TEST, GL_DEPTH_TEST};
    GLboolean was[4];
    for (int i = 0; i < 4; ++i) was[i] = glIsEnabled(caps[i]);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    auto restore = [&]() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(vp[0], vp[1], vp[2], vp[3]);
        glDepthMask(depth_mask);
        glDepthFunc((GLenum)depth_func);
        for (int i = 0; i < 4; ++i) (was[i] ? p_glEnable : p_glDisable)(caps[i]);
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindVertexArray(0);
        glUseProgram(0);
    };
    auto fall_back = [&]() {
        restore();
        gl_frame_gen_count(FGC_REPROJECT_FALLBACK);
        return 0;
    };
    // The placed list's picture, and the other list's as the previous one.
    int cur = -1, prev = -1;
    for (int i = 0; i < 2; ++i) {
        // A picture is usable only at exactly this scale and size, since the copy and the warp
        // address it texel by texel. A missing previous picture merely changes the fill; a missing
        // current one ends in the fallback.
        const bool fits = s_rp_ls_fbo[i] && s_rp_ls_S[i] == S && s_rp_ls_w[i] == w * S && s_rp_ls_h[i] == h * S;
        if (fits && s_rp_ls_li[i] == list) cur = i;
        if (fits && s_rp_ls_li[i] == other) prev = i;
    }
    if (cur < 0) return fall_back();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_rp_ls_fbo[cur]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
    glBlitFramebuffer(0, 0, w * S, h * S, dst_x * S, dst_y * S, (dst_x + w) * S, (dst_y + h) * S, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    // The depth-id pass, once per pair and size.
    const int zw = 2 * w, zh = 2 * h;
    // List 2, 10 scenes and w = 320 give (2 + 40) * 1024 + 320 = 43328. Values stay distinct for
    // lists 0 to 3 and widths below 1024. The other list and the offset are not in the key, so
    // they have to stay the same within a pair.
    const int64_t key = ((int64_t)list + 4 * (int64_t)s_rp_scenes) * 1024 + w;
    // On a match the texture, the needle bytes and s_rp_vshift of the earlier pass are reused;
    // only the camera at x changes between frames of one pair.
    if (key != s_rp_key || zw != s_rp_zw || zh != s_rp_zh) {
        if (!s_rp_zfbo || zw != s_rp_zw || zh != s_rp_zh) {
            if (s_rp_zfbo) glDeleteFramebuffers(1, &s_rp_zfbo);
            if (s_rp_ztex) glDeleteTextures(1, &s_rp_ztex);
            s_rp_zfbo = 0;
            // Zeroed first, so a failed allocation cannot match the size test next time.
            s_rp_zw = s_rp_zh = 0;
            s_rp_ztex = make_texture(GL_RGBA32F, zw, zh, GL_RGBA, GL_FLOAT);
            if (!make_fbo(&s_rp_zfbo, s_rp_ztex, 0)) {
                glDeleteTextures(1, &s_rp_ztex);
                s_rp_ztex = 0;
                return fall_back();
            }
            s_rp_zw = zw;
            s_rp_zh = zh;
            fg_cost_cold(gl_frame_gen_cost(), 3);
        }
        const int n = l->prims.count;
        if (n > s_rp_needle_cap) {
            uint8_t* q = static_cast<uint8_t*>(std::realloc(s_rp_needle, (size_t)n));
            if (!q) return fall_back();
            s_rp_needle = q;
            s_rp_needle_cap = n;
        }
        s_rp_needle_n = n;
        if (n > 0) {
            // Bytes from an earlier list are wiped first; without another list to compare with, no
            // primitive is marked.
            std::memset(s_rp_needle, 0, (size_t)n);
            if (o) fg_hud_match(&l->prims, &o->prims, 24.0f, s_rp_needle);
        }
        if (!rp_build_stream(l, o, pair.states, fit, (float)offset, largest)) return fall_back();
        glBindFramebuffer(GL_FRAMEBUFFER, s_rp_zfbo);
        glViewport(0, 0, zw, zh);
        // Without the depth test the last triangle wins, which the order of the stream relies on.
        glDisable(GL_DEPTH_TEST);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(s_rp_zprog);
        uni2f(s_rp_z_uSize, (float)zw, (float)zh);
        glBindVertexArray(s_rp_vao);
        glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)s_rp_vn * 20, s_rp_v, GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, s_rp_vn);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        // Stored only once the pass is drawn, so a failure above does not mark the texture as
        // current for this pair.
        s_rp_key = key;
        ++s_rp_zpasses;
        __atomic_store_n(&fs.rp_zn, (uint32_t)s_rp_vn, __ATOMIC_RELAXED);
        // Time spent on this thread issuing the work; nothing waits for the GPU, so its own time
        // is not covered. The figures are published with relaxed atomics and order no other data.
        const double tz = (double)(SDL_GetPerformanceCounter() - t0) * 1000.0 / freq;
        __atomic_store(&fs.rp_t_z, &tz, __ATOMIC_RELAXED);
    }
    const uint64_t t1 = SDL_GetPerformanceCounter();
    // The camera of each view at x.
    float M[12][4] = {};
    for (int v = 0; v < 4 && v < fit.views; ++v) {
        float m[9], t[3];
        if (!fg_view_affine(&fit, v, x, m, t)) continue;
        for (int r = 0; r < 3; ++r) {
            M[3 * v + r][0] = m[3 * r], M[3 * v + r][1] = m[3 * r + 1], M[3 * v + r][2] = m[3 * r + 2];
            M[3 * v + r][3] = t[r];
        }
    }
    // Warp.
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(dst_x * S, dst_y * S, w * S, h * S);
    // Limits the depth clears, here and after the warp, to the frame's rectangle; clearing ignores
    // the viewport. The depth mask has to be on too, because a clear obeys it.
    glEnable(GL_SCISSOR_TEST);
    glScissor(dst_x * S, dst_y * S, w * S, h * S);
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    // Warped cells can land on each other; with the buffer cleared to 1, the cell with the
    // smallest depth stays.
    glDepthFunc(GL_LESS);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, s_rp_ztex);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_rp_ls_tex[cur]);
    glUseProgram(s_rp_wprog);
    uni1i(s_rp_w_uSrc, 0);
    uni1i(s_rp_w_uZ, 1);
    uni2f(s_rp_w_uZsize, (float)zw, (float)zh);
    uni1f(s_rp_w_uZs, 2.0f);
    uni2f(s_rp_w_uGrid, (float)(w + 1), (float)(h + 1));
    uni2f(s_rp_w_uSize, (float)w, (float)h);
    uni2f(s_rp_w_uOx, (float)offset, 0.0f);
    // Each view's principal point on the picture: moved by the wide view
    // shift its triangles were drawn with.
    float view[4][4];
    // Shifted on a copy, so s_rp_view keeps the plain values that gl_fg_rp_view hands out.
    std::memcpy(view, s_rp_view, sizeof view);
    for (int v = 0; v < 4; ++v) view[v][0] += s_rp_vshift[v];
    if (s_rp_w_uView >= 0) glUniform4fv(s_rp_w_uView, 4, &view[0][0]);
    if (s_rp_w_uM >= 0) glUniform4fv(s_rp_w_uM, 12, &M[0][0]);
    uni2f(s_rp_w_uSrcOrg, 0.0f, 0.0f);
    uni1f(s_rp_w_uS, (float)S);
    uni1i(s_rp_w_uDbg, s_rp_dbg);
    glBindVertexArray(s_rp_evao);
    // Six vertices, two triangles, for each native pixel: 320 by 240 gives 460800. The grid size
    // above is one larger per axis because it counts corners.
    glDrawArrays(GL_TRIANGLES, 0, w * h * 6);
    // Fill.
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // Removes the warp's depths, so they cannot hide anything drawn into this rectangle
    // afterwards.
    glClear(GL_DEPTH_BUFFER_BIT);
    const int has_prev = prev >= 0 && !s_rp_noprev;
    glActiveTexture(GL_TEXTURE2);
    // Unit 2 gets a complete texture in both cases; u_has_prev tells the shader whether it is the
    // previous picture.
    glBindTexture(GL_TEXTURE_2D, has_prev ? s_rp_ls_tex[prev] : s_rp_ls_tex[cur]);
    glUseProgram(s_rp_rprog);
    uni1i(s_rp_r_uSrc, 0);
    uni1i(s_rp_r_uZ, 1);
    uni1i(s_rp_r_uPrev, 2);
    uni1i(s_rp_r_uHasPrev, has_prev);
    uni2f(s_rp_r_uZsize, (float)zw, (float)zh);
    uni2f(s_rp_r_uOrg, (float)(dst_x * S), (float)(dst_y * S));
    uni2f(s_rp_r_uSrcOrg, 0.0f, 0.0f);
    uni1f(s_rp_r_uS, (float)S);
    uni1i(s_rp_r_uDbg, s_rp_dbg);
    // One triangle covers the viewport, still with the empty vertex array bound for the warp.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    const double tw = (double)(SDL_GetPerformanceCounter() - t1) * 1000.0 / freq;
    __atomic_store(&fs.rp_t_w, &tw, __ATOMIC_RELAXED);
    restore();
    gl_frame_gen_count(FGC_REPROJECTED);
    return 1;
}
