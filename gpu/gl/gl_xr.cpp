// OpenGL renderer: OpenXR copies and the mod entry points of OpenXR.
#include "gpu/gl/gl_state.h"

// Stored together by psx_mod_openxr_native_surface after its range checks and read by
// openxr_mirror_submit: distance and width shape the quad, units goes to the frame begin. A
// distance of 0.0 is how a mod turns the mirror off.
static double s_native_surface_distance = 0.0, s_native_surface_width = 0.0, s_native_surface_units = 0.0;
static GLint s_xr_uTex = -1, s_xr_uGamma = -1, s_xr_uLinear = -1, s_xr_uUvRect = -1;
static uint64_t s_xr_begin_pair = 0;

// ---------------------------------------------------------------- OpenXR copies
// The copies an OpenXR layer asks for at the end of its frame: the
// presented picture (the native surface) or an eye of the current stereo
// pair into a swapchain texture. They run in the middle of a swap, so
// every binding and switch they touch is put back.

static int xr_color_prog() {
    // Built on the first copy that needs it and kept. A failed build leaves 0 here, so the next
    // copy tries again, and the uniform locations are looked up only once a program exists.
    if (s_xr_color_prog) return 1;
    s_xr_color_prog = build_program_ex(kGlFullscreenUvVs, kGlXrColorFs, 0);
    if (!s_xr_color_prog) return 0;
    s_xr_uTex = glGetUniformLocation(s_xr_color_prog, "u_tex");
    s_xr_uGamma = glGetUniformLocation(s_xr_color_prog, "u_gamma");
    s_xr_uLinear = glGetUniformLocation(s_xr_color_prog, "u_linear");
    s_xr_uUvRect = glGetUniformLocation(s_xr_color_prog, "u_uv_rect");
    return 1;
}

// Draws tex over (0, 0, w, h) of the bound draw framebuffer. flip: the
// source stores its top row first.
static int openxr_color_draw(GLuint tex, int w, int h, int flip, float gamma, int linear) {
    GLint prog = 0, vao = 0, vp[4] = {0, 0, 0, 0}, unit = GL_TEXTURE0, bound = 0, minf = GL_NEAREST,
          magf = GL_NEAREST;
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_VIEWPORT, vp);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    // The draw samples unit 0, so the binding to save is that of unit 0 and not of the unit active
    // on entry. The restore runs the other way round: the binding goes back while unit 0 is still
    // active, then the old unit is selected.
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    if (bound) {
        // Filters belong to the texture object, not to the binding. They matter when the bound
        // texture is tex itself: it is set to linear below and gets its own filters back at the
        // end. A different bound texture is simply rewritten with the values it had.
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minf);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magf);
    }
    const GLenum caps[4] = {GL_BLEND, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE};
    GLboolean was[4];
    for (int i = 0; i < 4; ++i) {
        was[i] = glIsEnabled(caps[i]);
        glDisable(caps[i]);
    }
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, w, h);
    glUseProgram(s_xr_color_prog);
    uni1i(s_xr_uTex, 0);
    uni1f(s_xr_uGamma, gamma);
    uni1i(s_xr_uLinear, linear);
    if (flip)
        uni4f(s_xr_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
    else
        uni4f(s_xr_uUvRect, 0.0f, 1.0f, 1.0f, 0.0f);
    glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // Back as it was.
    glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
    if (bound) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minf);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magf);
    }
    glActiveTexture((GLenum)unit);
    glBindVertexArray((GLuint)vao);
    glUseProgram((GLuint)prog);
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    for (int i = 0; i < 4; ++i)
        if (was[i]) glEnable(caps[i]);
    return 1;
}

// What a copy saves and puts back around its temporary framebuffer.
struct XrCopyState {
    GLboolean scissor, srgb;
    GLint read_fb, draw_fb, read_buf;
    GLuint fbo;
};

// Saves the state and attaches target to a temporary draw framebuffer; 0
// (with everything put back) when that framebuffer is incomplete.
static int xr_copy_open(XrCopyState* st, GLuint target) {
    st->scissor = glIsEnabled(GL_SCISSOR_TEST);
    st->srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &st->read_fb);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &st->draw_fb);
    glGetIntegerv(GL_READ_BUFFER, &st->read_buf);
    st->fbo = 0;
    glGenFramebuffers(1, &st->fbo);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, st->fbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        // Scissor and sRGB writes have not been switched off yet at this point, so the draw
        // binding and the temporary framebuffer are all there is to undo. The errors are drained
        // so that a later check does not take them for its own.
        p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, (GLuint)st->draw_fb);
        glDeleteFramebuffers(1, &st->fbo);
        drain_gl_errors();
        return 0;
    }
    // The scissor box clips blits as well as draws, so a leftover one would crop the copy. With
    // sRGB writes on, OpenGL would convert the values written to an sRGB attachment, where the
    // copies here store them as they are.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    return 1;
}

static void xr_copy_close(XrCopyState* st) {
    // The read buffer selection is a property of the framebuffer bound for reading, so the old
    // framebuffer has to be bound before its selection is put back.
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, (GLuint)st->read_fb);
    glReadBuffer((GLenum)st->read_buf);
    p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, (GLuint)st->draw_fb);
    glDeleteFramebuffers(1, &st->fbo);
    if (st->scissor) glEnable(GL_SCISSOR_TEST);
    if (st->srgb) glEnable(GL_FRAMEBUFFER_SRGB);
}

// The presented picture (the native-surface rectangle of the window) into
// target. The eye argument is not used.
static int32_t openxr_copy_native(uint32_t, uint32_t target, int32_t w, int32_t h) {
    if (!s_ctx || w <= 0 || h <= 0) return 0;
    OpenXrStats xs{};
    psx_openxr_stats(&xs);
    XrCopyState st;
    if (!xr_copy_open(&st, (GLuint)target)) return 0;
    // The window: the present thread's slot when that thread runs.
    const int pt = gl_pt_on();
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, pt ? gl_pt_target_fbo() : 0);
    glReadBuffer(pt ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    drain_gl_errors();
    const int* r = s_native_surface_rect;
    int ok = 1;
    // An sRGB swapchain takes the window's values by a plain scaled blit. For another format the
    // picture goes through a texture of the rectangle's size, so that the colour program can draw
    // it with gamma 1.0 and u_linear set.
    if (xs.swapchain_format == GL_SRGB8_ALPHA8) {
        glBlitFramebuffer(r[0], r[1], r[0] + r[2], r[1] + r[3], 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    } else {
        if (!s_xr_native_tex) s_xr_native_tex = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
        glBindTexture(GL_TEXTURE_2D, s_xr_native_tex);
        if (s_xr_native_w != r[2] || s_xr_native_h != r[3]) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, r[2], r[3], 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            s_xr_native_w = r[2];
            s_xr_native_h = r[3];
        }
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, r[0], r[1], r[2], r[3]);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (!xr_color_prog()) {
            glFlush();
            xr_copy_close(&st);
            return 0;
        }
        openxr_color_draw(s_xr_native_tex, w, h, 0, 1.0f, 1);
    }
    glFlush();
    // Errors were drained before the copy, so what is found here comes from the copy and makes it
    // report 0. The loop is bounded because a context that keeps returning errors would otherwise
    // hang the swap.
    for (int i = 0; i < 64; ++i) {
        if (glGetError() == GL_NO_ERROR) break;
        ok = 0;
    }
    xr_copy_close(&st);
    return ok;
}

// An eye of the current stereo pair into target.
static int32_t openxr_copy_eye(uint32_t eye, uint32_t target, int32_t w, int32_t h) {
    if (!s_ctx || eye > 1 || w <= 0 || h <= 0) return 0;
    const GlStereoSlot& p = s_stereo_pair[s_stereo_current];
    if (!p.fbo[eye] || !p.tex[eye]) return 0;
    OpenXrStats xs{};
    psx_openxr_stats(&xs);
    XrCopyState st;
    if (!xr_copy_open(&st, (GLuint)target)) return 0;
    const int srgb = xs.swapchain_format == GL_SRGB8_ALPHA8;
    int ok = 1;
    // The blit cannot apply a gamma, so it serves just the case of an sRGB target with gamma
    // exactly 1.0. Otherwise the colour program draws the eye, with u_linear 0 for an sRGB target
    // and 1 for the rest.
    if (srgb && s_present_gamma == 1.0f) {
        // The eye stores its top row first: read it upside down.
        p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, p.fbo[eye]);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glBlitFramebuffer(0, p.h[eye], p.w[eye], 0, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    } else if (!xr_color_prog()) {
        ok = 0;
    } else {
        openxr_color_draw(p.tex[eye], w, h, 1, s_present_gamma, srgb ? 0 : 1);
    }
    glFlush();
    xr_copy_close(&st);
    return ok;
}

// The mirror of the presented picture, first step of every swap: a frame
// with the native-surface quad and the copy of the picture.
void glr::openxr_mirror_submit() {
    if (!s_native_surface_enabled || !s_native_surface_pending || s_pass_active) return;
    // Cleared before the remaining checks, so a picture refused below is dropped and not tried
    // again at the next swap.
    s_native_surface_pending = 0;
    int W, H;
    window_size(&W, &H);
    const int* r = s_native_surface_rect;
    // The rectangle must be non-empty and lie wholly inside the window. This also keeps r[2] from
    // being 0 where the quad's height is derived: a 1280 x 960 rectangle with a width of 2.0 gives
    // 2.0 * 960 / 1280 = 1.5.
    if (r[0] < 0 || r[1] < 0 || r[2] < 1 || r[3] < 1 || r[0] + r[2] > W || r[1] + r[3] > H) return;
    if (!psx_openxr_begin(512, 240, s_native_surface_units)) return;
    if (psx_openxr_quad(s_native_surface_distance, s_native_surface_width,
                        s_native_surface_width * (double)r[3] / (double)r[2])) {
        psx_openxr_native_metadata(frame_now());
        psx_openxr_end(1, openxr_copy_native);
    } else {
        // Once the begin has succeeded the frame has to be ended on either path; without a quad it
        // ends with nothing to submit and no copy callback.
        psx_openxr_end(0, nullptr);
    }
}

// ---------------------------------------------------------------- OpenXR mod entry points

static int xr_frame_open() {
    OpenXrStats xs{};
    psx_openxr_stats(&xs);
    return xs.frame_open != 0;
}

int32_t psx_mod_openxr_enable(int32_t enable) {
    gl_rth_take_back("openxr_enable");
    if (xr_frame_open() || s_pass_active) return 0;
    return psx_openxr_enable(enable);
}

uint64_t psx_mod_openxr_recenter() {
    gl_rth_take_back("openxr_recenter");
    return psx_openxr_recenter();
}

int32_t psx_mod_openxr_quad(double distance, double width, double height) {
    gl_rth_take_back("openxr_quad");
    if (s_pass_active) return 0;
    return psx_openxr_quad(distance, width, height);
}

// A distance of 0.0 disables the mirror, and then width and units need only be finite. Otherwise
// all three must be in range, or the old settings stay untouched. The pending flag is dropped, so
// the mirror waits for the next presented picture.
int32_t psx_mod_openxr_native_surface(double distance, double width, double units) {
    gl_rth_take_back("openxr_native_surface");
    OpenXrStats xs{};
    psx_openxr_stats(&xs);
    if (xs.frame_open || s_pass_active || !xs.compiled) return 0;
    if (!std::isfinite(distance) || !std::isfinite(width) || !std::isfinite(units)) return 0;
    if (distance != 0.0 &&
        !(distance >= 0.25 && distance <= 20.0 && width > 0.0 && width <= 10.0 && units >= 1.0 && units <= 65536.0))
        return 0;
    s_native_surface_distance = distance;
    s_native_surface_width = width;
    s_native_surface_units = units;
    s_native_surface_pending = 0;
    s_native_surface_enabled = distance != 0.0;
    return 1;
}

int32_t psx_mod_openxr_begin(uint32_t width, uint32_t height, double units) {
    gl_rth_take_back("openxr_begin");
    if (s_native_surface_enabled || s_pass_active || gl_renderer_stereo_unavailable() != 0) return 0;
    if (width < 1 || width > 1024 || height < 1 || height > 512) return 0;
    // Remembers which stereo pair was current when the mod's frame began, 0 for none, so that the
    // end can tell a newly drawn pair from an old one.
    s_xr_begin_pair = s_stereo_valid ? s_stereo_pair[s_stereo_current].pair_id : 0;
    return psx_openxr_begin(width, height, units);
}

int32_t psx_mod_openxr_view(uint32_t eye, VrView* out) {
    gl_rth_take_back("openxr_view");
    return psx_openxr_view(eye, out);
}

int32_t psx_mod_openxr_input(OpenXrInputSnapshot* out) {
    gl_rth_take_back("openxr_input");
    if (s_pass_active) return 0;
    return psx_openxr_input(out);
}

int32_t psx_mod_openxr_hands(OpenXrHands* out) {
    gl_rth_take_back("openxr_hands");
    return psx_openxr_hands(out);
}

int32_t psx_mod_openxr_end(int32_t submit) {
    gl_rth_take_back("openxr_end");
    const GlStereoSlot& p = s_stereo_pair[s_stereo_current];
    // Only a pair drawn since the begin is submitted. If the begin saw pair 41 and 41 is still
    // current, the frame ends with 0; if 42 is current, its metadata is passed on first and
    // openxr_copy_eye supplies the eyes.
    const int flag = submit && s_stereo_valid && !s_pass_active && p.pair_id != s_xr_begin_pair;
    if (flag) psx_openxr_pair_metadata(p.pair_id, p.guest_cycle);
    return psx_openxr_end(flag ? 1 : 0, openxr_copy_eye);
}
