// OpenGL renderer: shared helpers, program building, GL objects, and the
// console's blend and mask-bit stencil state.
#include "gpu/gl/gl_state.h"

// ---------------------------------------------------------------- helpers

void glr::batch_site_note_in(int table, int code) {
    // Two open-addressed tables of 128 slots lie back to back in one array, and any nonzero
    // `table` picks the second.
    BatchSite* t = s_batch_sites + (table ? 128 : 0);
    for (int i = 0; i < 128; ++i) {
        // Linear probing with wrap-around: code 130 starts at slot 2, and a start at 127 goes on
        // to slot 0. A stored code of 0 marks a free slot and ends the search. When all 128 slots
        // hold other codes, the note is dropped.
        BatchSite& e = t[(code + i) & 127];
        if (e.code == code) {
            ++e.count;
            return;
        }
        if (e.code == 0) {
            e.code = code;
            e.count = 1;
            return;
        }
    }
}

// Grows the rectangle to the union of both. An inactive one is overwritten outright, so its stale
// corners can't widen the result: active 10..20 joined with 5..12 gives 5..20, inactive gives
// 5..12.
void glr::rect_grow(GlDirtyRect* r, int x0, int y0, int x1, int y1) {
    if (!r->active) {
        *r = GlDirtyRect{x0, y0, x1, y1, 1};
        return;
    }
    r->x0 = std::min(r->x0, x0);
    r->y0 = std::min(r->y0, y0);
    r->x1 = std::max(r->x1, x1);
    r->y1 = std::max(r->y1, y1);
}

bool glr::cpu_authoritative() { return s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up; }

void glr::drain_gl_errors() {
    // Bounded because a lost context can report an error on every call, which would spin forever.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

void glr::gl_bind_fb_redirect(GLenum target, GLuint fb) {
    // With the present thread the window's framebuffer is the current slot.
    if (fb == 0 && gl_pt_on()) fb = gl_pt_target_fbo();
    p_glBindFramebuffer_raw(target, fb);
}

void glr::clean_state() {
    glDisable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// ---------------------------------------------------------------- programs

static GLuint compile_shader(GLenum type, const char* src) {
    // Returns 0 on failure, with the driver's log printed and the shader object already freed, so
    // callers have nothing to release.
    GLuint s = glCreateShader(type);
    if (!s) return 0;
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1025] = {0};
        glGetShaderInfoLog(s, 1024, nullptr, log);
        std::printf("korvantel: GL shader compile failed: %s\n", log);
        std::fflush(stdout);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

GLuint glr::build_program_ex(const char* vs, const char* fs, int dual_source) {
    GLuint v = compile_shader(GL_VERTEX_SHADER, vs);
    if (!v) return 0;
    GLuint f = compile_shader(GL_FRAGMENT_SHADER, fs);
    if (!f) {
        glDeleteShader(v);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    // Both outputs share colour number 0 and differ in index, which makes `blend_factor` the
    // second source for blending. Bindings take effect at link time, so they must precede
    // glLinkProgram.
    if (dual_source) {
        glBindFragDataLocationIndexed(p, 0, 0, "frag");
        glBindFragDataLocationIndexed(p, 0, 1, "blend_factor");
    }
    glLinkProgram(p);
    // Deleting attached shaders just flags them; they live until the program lets go of them, so
    // this is right whether or not the link succeeded.
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1025] = {0};
        glGetProgramInfoLog(p, 1024, nullptr, log);
        std::printf("korvantel: GL program link failed: %s\n", log);
        std::fflush(stdout);
        if (p_glDeleteProgram) p_glDeleteProgram(p);
        return 0;
    }
    return p;
}

// On failure the framebuffer name stays in *fbo for the caller to delete, as surface_make does
// through surface_drop. The status is kept in s_last_fbo_status, and framebuffer 0 is bound on
// return either way.
int glr::make_fbo(GLuint* fbo, GLuint tex, GLuint rb) {
    glGenFramebuffers(1, fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    if (rb) glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    s_last_fbo_status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (s_last_fbo_status != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("korvantel: GL FBO incomplete (0x%X)\n", (unsigned)s_last_fbo_status);
        std::fflush(stdout);
        return 0;
    }
    return 1;
}

// The bound 2D texture's filter (both ways), its edges clamped.
void glr::tex_params_clamped(GLint filter) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

GLuint glr::make_texture(GLint internal, int w, int h, GLenum format, GLenum type) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    // GL's default minifying filter expects mipmaps, and a texture with a single level would be
    // incomplete under it.
    tex_params_clamped(GL_NEAREST);
    // A zero or negative size yields a texture name without storage.
    if (w > 0 && h > 0) glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// A w x h colour texture with a depth-stencil renderbuffer and framebuffer,
// cleared by `clear` (colour 0, stencil 0, depth 1); 0 with nothing kept
// when the GPU refuses.
int glr::surface_make(int w, int h, GLbitfield clear, GLuint* tex, GLuint* rb, GLuint* fbo) {
    // Errors left over from earlier calls would otherwise be taken for a failed allocation below.
    drain_gl_errors();
    *tex = make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, rb);
    glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // The error check catches refused storage and then skips make_fbo, leaving *fbo unwritten.
    // Callers should therefore pass it in as 0, since surface_drop deletes whatever name it finds
    // there.
    bool ok = glGetError() == GL_NO_ERROR && make_fbo(fbo, *tex, *rb);
    if (ok) {
        glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
        // glClear obeys the scissor box and the stencil write mask. stencil_for leaves that mask
        // at 1, so it is opened to all 8 bits here.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 0);
        glClearStencil(0);
        glStencilMask(255);
        glClearDepth(1.0);
        glClear(clear);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ok = glGetError() == GL_NO_ERROR;
    }
    if (!ok) {
        surface_drop(tex, rb, fbo);
        drain_gl_errors();
        return 0;
    }
    return 1;
}

// Zero names are skipped and all three end as 0, so a half-built surface can be dropped, and
// dropping twice does no harm.
void glr::surface_drop(GLuint* tex, GLuint* rb, GLuint* fbo) {
    if (*fbo) glDeleteFramebuffers(1, fbo);
    if (*tex) glDeleteTextures(1, tex);
    if (*rb) glDeleteRenderbuffers(1, rb);
    *fbo = *tex = *rb = 0;
}

void glr::use_draw_uniforms(GLuint prog, GLint shift, GLint xoff, GLint xhalf, GLint xscale, GLint xcenter,
                              GLint zbias) {
    // The neutral placement for the 1024-wide surface: half-width 512, no offset, stretch 1 about
    // centre 0. A negative location means the program lacks that uniform. The program stays bound
    // for the draw that follows.
    glUseProgram(prog);
    if (shift >= 0) glUniform1f(shift, s_shift_hr);
    if (xoff >= 0) glUniform1f(xoff, 0.0f);
    if (xhalf >= 0) glUniform1f(xhalf, 512.0f);
    if (xscale >= 0) glUniform1f(xscale, 1.0f);
    if (xcenter >= 0) glUniform1f(xcenter, 0.0f);
    if (zbias >= 0) glUniform1f(zbias, 0.0f);
}

// Sets an int uniform of the textured program (its location looked up once
// into *loc), keeping the current program.
static void tex_prog_uniform1i(GLint* loc, const char* name, int value) {
    if (!s_tex_prog) return;
    // The cached location holds just for the program it was looked up in. A uniform that isn't
    // found stays negative and is looked up again on the next call.
    if (*loc < 0) *loc = glGetUniformLocation(s_tex_prog, name);
    GLint prev = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
    // glUniform1i writes to the current program, hence the switch and the restore afterwards.
    glUseProgram(s_tex_prog);
    if (*loc >= 0) glUniform1i(*loc, value);
    glUseProgram((GLuint)prev);
}

void glr::lod_apply_uniforms() { tex_prog_uniform1i(&s_uAniso, "u_aniso", s_tex_aniso); }

void glr::accurate_apply_uniforms() {
    tex_prog_uniform1i(&s_uAccurate, "u_accurate", s_accurate_blend);
    if (!s_geo_prog) return;
    GLint prev = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
    glUseProgram(s_geo_prog);
    const GLint loc = glGetUniformLocation(s_geo_prog, "u_accurate");
    if (loc >= 0) glUniform1i(loc, s_accurate_blend);
    glUseProgram((GLuint)prev);
}

// Float attributes (location, components, float offset) of each batch
// layout, then the exact record as two integer attributes at the next two
// locations: words 0-3 and 4-6.
void glr::batch_vertex_layout(int textured) {
    // The vertex array and vertex buffer must already be bound, as the pointers are recorded
    // against both. Offsets count floats and become bytes below: textured attribute 7 starts at 14
    // * 4 = 56.
    static const int kGeo[2][3] = {{0, 2, 0}, {1, 4, 2}};
    static const int kTex[14][3] = {{0, 2, 0},   {1, 2, 2},   {2, 4, 4},   {3, 2, 8},   {4, 2, 10},
                                    {5, 1, 12},  {6, 1, 13},  {7, 4, 14},  {8, 1, 18},  {9, 1, 19},
                                    {10, 1, 20}, {11, 4, 21}, {12, 1, 25}, {13, 1, 26}};
    const int(*attr)[3] = textured ? kTex : kGeo;
    const int n = textured ? 14 : 2, floats = textured ? kTexFloats : kFlatFloats;
    const int exact = textured ? kTexExact : kFlatExact;
    const GLsizei stride = (GLsizei)(floats * 4);
    for (int i = 0; i < n; ++i) {
        glEnableVertexAttribArray((GLuint)attr[i][0]);
        glVertexAttribPointer((GLuint)attr[i][0], attr[i][1], GL_FLOAT, GL_FALSE, stride,
                              (const void*)(intptr_t)(attr[i][2] * 4));
    }
    for (int k = 0; k < 2; ++k) {
        glEnableVertexAttribArray((GLuint)(n + k));
        // The integer variant passes the words through without conversion to float. Textured
        // batches put them at locations 14 and 15, which uses up the 16 attributes GL guarantees;
        // untextured ones use 2 and 3.
        glVertexAttribIPointer((GLuint)(n + k), k == 0 ? 4 : 3, GL_INT, stride,
                               (const void*)(intptr_t)((exact + 4 * k) * 4));
    }
}

// ---------------------------------------------------------------- blend and stencil

void glr::apply_psx_blend(int mode) {
    // The mask would turn -1 into mode 3, so opaque batches have to go through blend_for, which
    // tests the sign first.
    mode &= 3;
    glEnable(GL_BLEND);
    // The accurate factors are whole steps of an 8-bit channel, 128 and 64 of 255, slightly above
    // a half and a quarter (about 0.502 and 0.251).
    const float half = s_accurate_blend ? 128.0f / 255.0f : 0.5f;
    const float quarter = s_accurate_blend ? 64.0f / 255.0f : 0.25f;
    switch (mode) {
    case 0:
        glBlendColor(half, half, half, half);
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // Half the background plus half the new colour: 200 over 100 gives about 150. In every
        // mode the alpha factors ONE and ZERO store the source alpha unblended.
        glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
        break;
    case 1:
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    case 2:
        // Reverse subtract is background minus source, clamped at 0 in a normalised target: 100
        // minus 150 gives 0. Alpha keeps the add equation so that it is still simply replaced.
        glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
        glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    default:
        glBlendColor(quarter, quarter, quarter, quarter);
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // The background stays whole and a quarter of the source is added: 200 over 100 gives
        // about 150.
        glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
        break;
    }
}

void glr::blend_for(int semi) {
    if (semi < 0)
        glDisable(GL_BLEND);
    else
        apply_psx_blend(semi);
}

// Mask bits as stencil bit 0.
void glr::stencil_for(int set, int check) {
    glEnable(GL_STENCIL_TEST);
    // The write mask outlasts this call and also limits later stencil clears.
    glStencilMask(1);
    if (check) {
        glStencilFunc(GL_EQUAL, 0, 1);
        // Pixels pass where the bit is 0. The reference value is 0 too, so GL_REPLACE could not
        // set the bit; inverting turns 0 into 1. An overlapping triangle later in the same draw is
        // then rejected there.
        glStencilOp(GL_KEEP, GL_KEEP, set ? GL_INVERT : GL_KEEP);
    } else {
        // Without the check every pixel passes and takes the reference value, so an unset mask
        // actively clears the bit.
        glStencilFunc(GL_ALWAYS, set ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void glr::hr_begin() {
    int x1 = s_area_x1, y1 = s_area_y1, x2 = s_area_x2, y2 = s_area_y2;
    pass_clip(&x1, &y1, &x2, &y2);
    const int S = s_hr_scale;
    // The area's corners are inclusive, hence the + 1: columns 0 to 319 at scale 4 give a width of
    // 1280. An inverted area becomes an empty box, since glScissor rejects negative sizes. This
    // sets the box alone; bind_hr_target enables the test.
    glScissor(x1 * S, y1 * S, std::max(0, x2 - x1 + 1) * S, std::max(0, y2 - y1 + 1) * S);
}

void glr::bind_hr_target() {
    glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    // The viewport covers the whole 1024 x 512 surface at the current scale, 2048 x 1024 at scale
    // 2.
    glViewport(0, 0, 1024 * s_hr_scale, 512 * s_hr_scale);
    glEnable(GL_SCISSOR_TEST);
}
