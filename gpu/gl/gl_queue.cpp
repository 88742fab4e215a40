// OpenGL renderer: the window draw queue. Batches bound for the window
// tiles and for the native-wide surfaces are collected here after they are
// drawn into the high-resolution surface, and replayed together: into every
// tile their drawing area touches, then into their wide surface, in queue
// order. Every operation that reads or rewrites a surface flushes the queue
// first (hiw_flush_queue).
#include "gpu/gl/gl_state.h"

namespace {

// One flushed batch. Vertices keep their batch layout in s_hq_v: kTexFloats
// floats per textured vertex, kFlatFloats per untextured one.
struct HqEntry {
    uint8_t kind;  // 1 textured, 2 untextured
    int8_t semi;   // -1 opaque, else the batch's semi value
    uint8_t mask_set, mask_check;
    GLuint vram_tex, clut_tex, hd_tex;  // textured only
    int32_t ax1, ay1, ax2, ay2;         // the drawing area when queued
    uint64_t voff;                      // in floats into s_hq_v
    int32_t n;
    GLuint wide;  // framebuffer of a native-wide surface; 0 = tiles only
    int32_t wide_xoff;
    float xscale, xcenter;
    int32_t wsx, wsy, wsw, wsh;  // wide scissor, VRAM pixels
    uint8_t depth;
};

constexpr int kKindTex = 1, kKindFlat = 2;

HqEntry* s_hq = nullptr;
int s_hq_n = 0, s_hq_cap = 0;
float* s_hq_v = nullptr;
uint64_t s_hq_vn = 0, s_hq_vcap = 0;
int s_hq_depth_cur = 0;
uint64_t s_hq_cmds = 0, s_hq_flushes = 0;

bool hq_grow(uint64_t floats) {
    if (s_hq_n == s_hq_cap) {
        const int cap = s_hq_cap ? s_hq_cap * 2 : 256;
        void* p = std::realloc(s_hq, sizeof(HqEntry) * (size_t)cap);
        if (!p) return false;
        s_hq = static_cast<HqEntry*>(p);
        s_hq_cap = cap;
    }
    const uint64_t need = s_hq_vn + floats;
    if (need > s_hq_vcap) {
        uint64_t cap = s_hq_vcap;
        if (!cap) {
            cap = 65536;
            if (need > cap)
                for (cap = 131072; cap < need; cap *= 2) {
                }
        } else {
            while (cap < need) cap *= 2;
        }
        void* p = std::realloc(s_hq_v, sizeof(float) * (size_t)cap);
        if (!p) return false;
        s_hq_v = static_cast<float*>(p);
        s_hq_vcap = cap;
    }
    return true;
}

bool tiles_on() { return s_hiw && s_hiw_n > 0; }

// Whether the drawing area's columns touch a tile.
bool area_touches_tile() {
    if (s_area_y2 < s_area_y1) return false;
    for (int i = 0; i < s_hiw_n; ++i)
        if (s_area_x1 < s_hiw_t[i].x1 && s_area_x2 + 1 > s_hiw_t[i].x0) return true;
    return false;
}

// Draws one entry into the bound target (scissor and position uniforms
// already set); `prog` is the program bound so far, updated.
void draw_entry(const HqEntry& e, GLuint* prog) {
    const float* v = s_hq_v + e.voff;
    if (e.kind == kKindTex) {
        if (*prog != s_tex_prog) {
            glUseProgram(s_tex_prog);
            glBindVertexArray(s_tex_vao);
            glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
            *prog = s_tex_prog;
        }
        bind_batch_textures(e.vram_tex, e.clut_tex, e.hd_tex);
        if (s_uMaskset >= 0) glUniform1i(s_uMaskset, e.mask_set);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)e.n * kTexFloats * 4, v, GL_STREAM_DRAW);
        depth_apply_ex(e.depth, s_tex_uZbias);
        tex_draw_passes_ex(e.n, e.semi, e.mask_set, e.mask_check, 0);
        depth_restore_ex(e.depth, 1, e.n, s_tex_uZbias);
    } else {
        if (*prog != s_geo_prog) {
            glUseProgram(s_geo_prog);
            glBindVertexArray(s_geo_vao);
            glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
            *prog = s_geo_prog;
        }
        blend_for(e.semi);
        stencil_for(e.mask_set, e.mask_check);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)e.n * kFlatFloats * 4, v, GL_STREAM_DRAW);
        depth_apply_ex(e.depth, s_geo_uZbias);
        glDrawArrays(GL_TRIANGLES, 0, e.n);
        depth_restore_ex(e.depth, 0, e.n, s_geo_uZbias);
    }
}

// The position uniforms of both draw programs.
void both_programs(float shift, float xoff, float xhalf) {
    glUseProgram(s_geo_prog);
    if (s_geo_uShift >= 0) glUniform1f(s_geo_uShift, shift);
    if (s_geo_uXoff >= 0) glUniform1f(s_geo_uXoff, xoff);
    if (s_geo_uXhalf >= 0) glUniform1f(s_geo_uXhalf, xhalf);
    glUseProgram(s_tex_prog);
    if (s_tex_uShift >= 0) glUniform1f(s_tex_uShift, shift);
    if (s_tex_uXoff >= 0) glUniform1f(s_tex_uXoff, xoff);
    if (s_tex_uXhalf >= 0) glUniform1f(s_tex_uXhalf, xhalf);
}

void both_stretch(float scale, float centre) {
    glUseProgram(s_geo_prog);
    if (s_geo_uXscale >= 0) glUniform1f(s_geo_uXscale, scale);
    if (s_geo_uXcenter >= 0) glUniform1f(s_geo_uXcenter, centre);
    glUseProgram(s_tex_prog);
    if (s_tex_uXscale >= 0) glUniform1f(s_tex_uXscale, scale);
    if (s_tex_uXcenter >= 0) glUniform1f(s_tex_uXcenter, centre);
}

void unbind_textures() {
    for (int u = 0; u < 3; ++u) {
        glActiveTexture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
}

// Replays the wide entries into their surfaces and empties the queue.
void hiw_flush_tail() {
    const int O = s_out_scale;
    GLuint target = 0, prog = 0;
    bool drawn = false;
    for (int k = 0; k < s_hq_n; ++k) {
        const HqEntry& e = s_hq[k];
        if (!e.wide) continue;
        if (e.wide != target) {
            target = e.wide;
            glBindFramebuffer(GL_FRAMEBUFFER, target);
            glViewport(0, 0, O * g_wide_w, 512 * O);
            glEnable(GL_SCISSOR_TEST);
            both_programs(s_shift_hi, 0.0f, (float)g_wide_w * 0.5f);
            prog = s_tex_prog;
            glBindVertexArray(s_tex_vao);
            glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
        }
        glScissor(e.wsx * O, e.wsy * O, e.wsw * O, e.wsh * O);
        const GLint xo = e.kind == kKindTex ? s_tex_uXoff : s_geo_uXoff;
        const GLint xs = e.kind == kKindTex ? s_tex_uXscale : s_geo_uXscale;
        const GLint xc = e.kind == kKindTex ? s_tex_uXcenter : s_geo_uXcenter;
        const GLuint want = e.kind == kKindTex ? s_tex_prog : s_geo_prog;
        if (prog != want) {
            glUseProgram(want);
            glBindVertexArray(e.kind == kKindTex ? s_tex_vao : s_geo_vao);
            glBindBuffer(GL_ARRAY_BUFFER, e.kind == kKindTex ? s_tex_vbo : s_geo_vbo);
            prog = want;
        }
        if (xo >= 0) glUniform1f(xo, (float)e.wide_xoff);
        if (xs >= 0) glUniform1f(xs, e.xscale);
        if (xc >= 0) glUniform1f(xc, e.xcenter);
        draw_entry(e, &prog);
        drawn = true;
    }
    if (s_hq_n > 0 && s_geo_prog && s_tex_prog) {
        if (drawn) both_stretch(1.0f, 0.0f);
        both_programs(s_shift_hr, 0.0f, 512.0f);
    }
    if (drawn) unbind_textures();
    clean_state();
    if (!s_hiw && s_hr_fbo) {
        glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
        glViewport(0, 0, 1024 * s_hr_scale, 512 * s_hr_scale);
    }
    s_hq_n = 0;
    s_hq_vn = 0;
}

// Replays every entry into every tile it touches, in queue order.
void hiw_flush_tiles() {
    const int O = s_out_scale;
    bool any = false;
    for (int t = 0; t < s_hiw_n; ++t) {
        const HiwTile& T = s_hiw_t[t];
        const int w = T.x1 - T.x0;
        bool bound = false;
        GLuint prog = 0;
        for (int k = 0; k < s_hq_n; ++k) {
            const HqEntry& e = s_hq[k];
            const int c0 = std::max(e.ax1, T.x0), c1 = std::min(e.ax2 + 1, T.x1);
            const int r0 = std::max(e.ay1, 0), r1 = std::min(e.ay2 + 1, 512);
            if (c0 >= c1 || r0 >= r1) continue;
            if (!bound) {
                glBindFramebuffer(GL_FRAMEBUFFER, T.fbo);
                glViewport(0, 0, O * w, 512 * O);
                glEnable(GL_SCISSOR_TEST);
                both_programs(s_shift_hi, (float)-T.x0, (float)w * 0.5f);
                prog = s_tex_prog;
                glBindVertexArray(s_tex_vao);
                glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
                bound = any = true;
            }
            glScissor((c0 - T.x0) * O, r0 * O, (c1 - c0) * O, (r1 - r0) * O);
            draw_entry(e, &prog);
        }
    }
    if (any) unbind_textures();
}

HqEntry* hiw_enqueue(int kind, const float* v, int n, int k) {
    const uint64_t floats = (uint64_t)n * (uint64_t)k;
    if (n <= 0 || !hq_grow(floats)) return nullptr;
    std::memcpy(s_hq_v + s_hq_vn, v, sizeof(float) * (size_t)floats);
    HqEntry& e = s_hq[s_hq_n++];
    std::memset(&e, 0, sizeof e);
    e.kind = (uint8_t)kind;
    e.mask_check = (uint8_t)(s_mask_check ? 1 : 0);
    e.ax1 = s_area_x1;
    e.ay1 = s_area_y1;
    e.ax2 = s_area_x2;
    e.ay2 = s_area_y2;
    e.voff = s_hq_vn;
    e.n = n;
    e.depth = (uint8_t)s_hq_depth_cur;
    s_hq_vn += floats;
    ++s_hq_cmds;
    return &e;
}

HqEntry* hiw_wide_set(HqEntry* e, const WideRoute& w) {
    e->wide = g_wide_cur;
    e->wide_xoff = w.xoff;
    e->xscale = w.scale;
    e->xcenter = w.centre;
    e->wsx = w.sx;
    e->wsy = w.sy;
    e->wsw = w.sw;
    e->wsh = w.sh;
    return e;
}

// The untextured batch s_fb[0, n) queued as triangles, for the tiles and,
// with `wide`, for the current wide surface; the entry or null (no room).
HqEntry* hiw_enqueue_geo(int n, const WideRoute* wide) {
    s_hq_depth_cur = s_fb_depth;
    HqEntry* e = hiw_enqueue(kKindFlat, s_fb, n, kFlatFloats);
    if (!e) return nullptr;
    e->semi = (int8_t)s_fb_semi;
    e->mask_set = (uint8_t)(s_fb_mask ? 1 : 0);
    return wide ? hiw_wide_set(e, *wide) : e;
}

// The textured batch s_tb[0, n) with the textures it samples.
HqEntry* hiw_enqueue_tex(int n, const BatchTextures& tex, const WideRoute* wide) {
    s_hq_depth_cur = s_tb_depth;
    HqEntry* e = hiw_enqueue(kKindTex, s_tb, n, kTexFloats);
    if (!e) return nullptr;
    e->semi = (int8_t)s_tb_semi;
    e->mask_set = (uint8_t)(s_tb_mask ? 1 : 0);
    e->vram_tex = tex.vram;
    e->clut_tex = tex.clut;
    e->hd_tex = tex.hd;
    return wide ? hiw_wide_set(e, *wide) : e;
}

// The batch bound again for drawing after a flush of the queue changed
// the program, buffers and textures.
void batch_rebind(int textured, int n, const BatchTextures& tex) {
    if (textured) {
        glUseProgram(s_tex_prog);
        bind_batch_textures(tex.vram, tex.clut, tex.hd);
        if (s_uMaskset >= 0) glUniform1i(s_uMaskset, s_tb_mask);
        glBindVertexArray(s_tex_vao);
        glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)n * kTexFloats * 4, s_tb, GL_STREAM_DRAW);
    } else {
        glUseProgram(s_geo_prog);
        glBindVertexArray(s_geo_vao);
        glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)n * kFlatFloats * 4, s_fb, GL_STREAM_DRAW);
    }
}

}  // namespace

// ---------------------------------------------------------------- the switch

int glr::wide_queue_on() {
    if (s_wide_queue < 0) {
        const char* t = std::getenv("PSX_GL_WIDE_QUEUE");
        s_wide_queue = (t && t[0] == '0') ? 0 : 1;
    }
    return s_wide_queue;
}

// ---------------------------------------------------------------- flushing

void hiw_flush_queue() {
    if (s_hq_n <= 0) return;
    ++s_hq_flushes;
    if (!s_raster_ok || !s_ctx) {
        glr::hiw_queue_forget();
        return;
    }
    if (tiles_on()) hiw_flush_tiles();
    hiw_flush_tail();
}

void glr::hiw_queue_forget() {
    s_hq_n = 0;
    s_hq_vn = 0;
}

void gl_hiw_queue_counts(uint64_t* cmds, uint64_t* flushes, int* pending) {
    if (cmds) *cmds = s_hq_cmds;
    if (flushes) *flushes = s_hq_flushes;
    if (pending) *pending = s_hq_n;
}

// ---------------------------------------------------------------- routing a flushed batch

// After a batch is drawn into the high-resolution surface (program,
// textures and vertices still bound): the window tiles its drawing area
// touches and its wide surface get it. Triangle batches bound for the wide
// surface are queued in window mode and, outside it, while PSX_GL_WIDE_QUEUE
// is on; a lines batch and the debug ablations are drawn at once.
void glr::batch_route(int textured, int n, int mode, const BatchTextures& tex) {
    if (n <= 0) return;
    WideRoute w;
    const int wide = wide_route_prepare(textured, n, &w);
    const bool tiles = tiles_on() && area_touches_tile() && mode == GL_TRIANGLES;
    const bool queue_wide = wide && s_ws_ablate == 0 && mode == GL_TRIANGLES && (tiles_on() || wide_queue_on());
    if (tiles || queue_wide) {
        const WideRoute* wr = queue_wide ? &w : nullptr;
        if (textured ? hiw_enqueue_tex(n, tex, wr) : hiw_enqueue_geo(n, wr)) {
            if (!wide || queue_wide) return;
            // Drawn at once into the wide surface: after what is queued.
            hiw_flush_queue();
            batch_rebind(textured, n, tex);
            wide_draw_now(textured, n, mode, w);
            return;
        }
        // No room: what is queued first, then this batch at once.
        hiw_flush_queue();
        batch_rebind(textured, n, tex);
        if (tiles) hiw_draw_batch(textured, n, mode);
        if (wide) wide_draw_now(textured, n, mode, w);
        return;
    }
    if (!wide) return;
    if (s_hq_n) {
        hiw_flush_queue();
        batch_rebind(textured, n, tex);
    }
    wide_draw_now(textured, n, mode, w);
}
