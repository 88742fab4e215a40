// OpenGL renderer: PGXP depth testing of triangles (the depth clear, the
// two-pass depth draw, the triangle log) and the seam width.
#include "gpu/gl/gl_state.h"

// Flush-site codes of this file: 200000 + the line.
#define KV_GL_SITE_BASE 200000

static float s_depth_last_avg = 0.0f;

// ---------------------------------------------------------------- PGXP depth and seams

static float s_pgxp_depth_near = 1024.0f;
static float s_pgxp_depth_tol = 0.02f;
static float s_pgxp_fine_px = 1.0f;
static FILE* s_pgxp_log = nullptr;

// An f32 from the environment; unset, empty or unparsable: the default.
static float env_f32(const char* name, float def) {
    const char* t = std::getenv(name);
    if (!t || !*t) return def;
    char* end = nullptr;
    const float v = std::strtof(t, &end);
    if (end == t || !std::isfinite(v)) return def;
    return v;
}

static void pgxp_env() {
    if (s_pgxp_env_read) return;
    s_pgxp_env_read = 1;
    s_pgxp_depth_near = env_f32("PSX_PGXP_DEPTH_NEAR", 1024.0f);
    s_pgxp_depth_tol = std::clamp(env_f32("PSX_PGXP_DEPTH_TOL", 0.02f), 0.0f, 0.5f);
    s_pgxp_fine_px = std::max(0.0f, env_f32("PSX_PGXP_SEAM_PX", 1.0f));
    const char* log = std::getenv("PSX_PGXP_TRI_LOG");
    // A longer path is not cut short into a different file: no log.
    if (log && *log && std::strlen(log) < sizeof s_pgxp_log_path) std::strcpy(s_pgxp_log_path, log);
}

// The triangle log while the file "<path>.on" exists; closed otherwise.
static FILE* pgxp_tri_log() {
    pgxp_env();
    if (!s_pgxp_log_path[0]) return nullptr;
    char on[sizeof s_pgxp_log_path + 4];
    std::snprintf(on, sizeof on, "%s.on", s_pgxp_log_path);
    struct stat st;
    if (stat(on, &st) != 0) {
        if (s_pgxp_log) {
            std::fclose(s_pgxp_log);
            s_pgxp_log = nullptr;
        }
        return nullptr;
    }
    if (!s_pgxp_log) s_pgxp_log = std::fopen(s_pgxp_log_path, "a");
    return s_pgxp_log;
}

void glr::pgxp_log_triangle(char letter, int mode, int blend, const float* x, const float* y, const float* z) {
    FILE* f = pgxp_tri_log();
    if (!f) return;
    std::fprintf(f, "%c %d %d %d", letter, mode, blend, s_pz_valid);
    for (int i = 0; i < 3; ++i) std::fprintf(f, " %.3f %.3f %.1f", x[i], y[i], z ? z[i] : 0.0f);
    std::fprintf(f, " area %d %d %d %d\n", s_area_x1, s_area_y1, s_area_x2, s_area_y2);
    std::fflush(f);
}

int pgxp_tri_depth_mode(int blend) {
    if (!s_pgxp_depth || blend >= 0 || !s_pc_valid || !s_pz_valid) return 0;
    pgxp_env();
    const float zmin = std::min({s_pz[0], s_pz[1], s_pz[2]});
    return zmin >= s_pgxp_depth_near ? 1 : 0;
}

float depth_before_tri() {
    const float avg = (s_pz[0] + s_pz[1] + s_pz[2]) * 0.33333334f;
    bool clear = s_depth_need_clear != 0;
    if (s_depth_used && s_pgxp_depth_threshold > 0.0f && avg - s_depth_last_avg >= s_pgxp_depth_threshold) {
        s_depth_need_reason = 3;
        clear = true;
    }
    if (!clear) {
        s_depth_last_avg = avg;
        ++s_depth_tris;
        s_depth_used = 1;
        return avg;
    }
    s_depth_last_avg = avg;
    s_depth_need_clear = 0;
    FLUSH_BOTH_HERE();
    // One quad over the drawing area and 1,024 columns either side (it also
    // covers native-wide margins), writing depth only.
    const float x0 = (float)(s_area_x1 - 1024), x1 = (float)(s_area_x2 + 1 + 1024);
    const float y0 = (float)s_area_y1, y1 = (float)(s_area_y2 + 1);
    const float quad[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x0, y1}, {x1, y1}};
    for (int i = 0; i < 6; ++i) {
        float* v = s_fb + i * kFlatFloats;
        v[0] = quad[i][0];
        v[1] = quad[i][1];
        v[2] = v[3] = v[4] = 0.0f;
        v[5] = -1.0f;
        std::memset(v + kFlatExact, 0, kExactWords * sizeof(float));
    }
    s_fb_n = 6;
    s_fb_mode = GL_TRIANGLES;
    s_fb_semi = -1;
    s_fb_mask = s_mask_set;
    s_fb_gate = 0;
    s_fb_depth = 2;
    NOTE_FLAT();
    flush_flat_batch_impl();
    ++s_depth_clears;
    ++s_depth_clear_reason[std::clamp(s_depth_need_reason, 0, 4)];
    if (FILE* f = pgxp_tri_log()) {
        std::fputs("C\n", f);
        std::fflush(f);
    }
    ++s_depth_tris;
    s_depth_used = 1;
    return 0.0f;
}

void glr::depth_apply_ex(int mode, GLint zbias) {
    if (mode == 2) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_ALWAYS);
        glDepthMask(GL_TRUE);
        glDisable(GL_STENCIL_TEST);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    } else if (mode == 1) {
        pgxp_env();
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_FALSE);
        if (zbias >= 0) glUniform1f(zbias, s_pgxp_depth_tol);
    }
}

void glr::depth_restore_ex(int mode, int textured, int n, GLint zbias) {
    if (mode == 1) {
        // Depth-only pass: the colour pass tested with the tolerance and
        // wrote no depth; this one writes the true depth.
        if (zbias >= 0) glUniform1f(zbias, 0.0f);
        GLint stencil_on = 0, blend_on = 0;
        glGetIntegerv(GL_STENCIL_TEST, &stencil_on);
        glGetIntegerv(GL_BLEND, &blend_on);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_BLEND);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDepthMask(GL_TRUE);
        if (textured && s_uSemipass >= 0) glUniform1i(s_uSemipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, n);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (stencil_on) glEnable(GL_STENCIL_TEST);
        if (blend_on) glEnable(GL_BLEND);
        glDepthMask(GL_TRUE);
        glDisable(GL_DEPTH_TEST);
    } else if (mode == 2) {
        glDepthMask(GL_TRUE);
        glDisable(GL_DEPTH_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    } else {
        glDepthMask(GL_TRUE);
        glDisable(GL_DEPTH_TEST);
    }
}

// Whether a depth-tested triangle overlaps the depth-tested triangles
// already in a batch of n vertices; grows the bounds otherwise.
bool glr::depth_box_hits(DepthBox* b, int n, const float* x, const float* y) {
    const float x0 = std::min({x[0], x[1], x[2]}) - 1.0f, x1 = std::max({x[0], x[1], x[2]}) + 1.0f;
    const float y0 = std::min({y[0], y[1], y[2]}) - 1.0f, y1 = std::max({y[0], y[1], y[2]}) + 1.0f;
    const bool valid = n > 0 && b->n == n;
    if (valid && x0 < b->x1 && x1 > b->x0 && y0 < b->y1 && y1 > b->y0) return true;
    if (valid) {
        b->x0 = std::min(b->x0, x0);
        b->y0 = std::min(b->y0, y0);
        b->x1 = std::max(b->x1, x1);
        b->y1 = std::max(b->y1, y1);
    } else {
        *b = DepthBox{x0, y0, x1, y1, 0};
    }
    b->n = n + 3;  // the batch's count once this triangle is queued
    return false;
}

float pgxp_seam_width() {
    if (s_out_scale <= 1) return 0.0f;
    if (s_pgxp_seam == 1) {
        pgxp_env();
        return s_pgxp_fine_px / (float)s_out_scale;
    }
    if (s_pgxp_seam == 2) return 0.5f;
    return 0.0f;
}
