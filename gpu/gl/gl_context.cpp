// OpenGL renderer: the context, the loaded entry points, bring-up and
// shutdown, and what the render thread reads of the renderer.
#include "gpu/gl/gl_state.h"

namespace glr {
// Brings the OpenGL renderer up on a window and takes it down again. Bring-up runs in a fixed
// order: context, entry points, present programs, size limits and scale plan, drawing programs,
// the scaled VRAM surface, uniforms, vertex arrays and a first clear. s_raster_ok turns 1 only
// near the end, and a pipeline failure before that deletes the context and returns 0 through
// fail_pipeline. Shutdown stops the render thread, releases what needs a live context, then resets
// the shared names and flags so that a later bring-up starts from nothing. The remaining functions
// copy or adjust this shared state for other code.
#define KV_GL_DEFINE(type, name, req) type p_##name = nullptr;
// KV_GL_FUNCS is one list expanded twice: here it defines a null pointer per entry, and in
// gl_renderer_init_context it loads them. An entry added to the list gets both.
KV_GL_FUNCS(KV_GL_DEFINE)
#undef KV_GL_DEFINE
PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw = nullptr;
}  // namespace glr

// Bit set from the scale plan: 1 texture limit, 2 memory budget, 4 ceiling. Several can be set at
// once, so 3 prints both of the first two reasons.
static int s_scale_clamp_reason = 0;
// Counts failed surface allocations in the latest bring-up; each one lowered the VRAM surface
// scale by one.
static int s_scale_alloc_retries = 0;
// Atomic: the present thread reads it for its own context's swaps.
static std::atomic<int> s_swap_interval{1};
// Environment switches, read once.
static int s_env_read = 0;
// Zero or less leaves the GPU's own limit in force.
static int s_env_max_dim = 0;
// In bytes: 2048 MiB, until read_env_once stores the parsed value.
static uint64_t s_env_budget = 2147483648ull;
// Three states: 1 and 0 are explicit choices, -1 means the environment made none.
static int s_env_hiw = -1;
// -1 is also what GL returns for a uniform the linked program lacks, so each is tested before it
// is set.
static GLint s_uVram = -1, s_uPalette = -1, s_uHdTexture = -1;

// ---------------------------------------------------------------- render-thread services

void gl_rth_view(GlRthView* o) {
    o->window = s_window;
    o->ctx = s_ctx;
    o->vram = s_vram;
    o->raster_ok = s_raster_ok;
    // Scales and area are zeroed here and filled only by gl_rth_view_drawing; a plain view carries
    // no drawing state.
    o->out_scale = o->alloc_scale = 0;
    o->max_dim = s_gl_max_dim;
    o->ws_ablate = s_ws_ablate;
    // Relaxed order is enough because the number stands alone: no other data is published through
    // it.
    o->swap_interval = s_swap_interval.load(std::memory_order_relaxed);
    o->hd_authority = s_hd_native_authority;
    o->cpu_auth_dual = s_cpu_auth_dual;
    o->depth24_skip_up = s_depth24_skip_up;
    o->interp_enabled = s_interp_enabled;
    o->pass_active = s_pass_active;
    o->area[0] = o->area[1] = o->area[2] = o->area[3] = 0;
}

// The base view has to be taken first, since it zeroes the very fields written after it.
void gl_rth_view_drawing(GlRthView* o) {
    gl_rth_view(o);
    o->out_scale = s_out_scale;
    o->alloc_scale = s_alloc_scale;
    o->area[0] = s_area_x1;
    o->area[1] = s_area_y1;
    o->area[2] = s_area_x2;
    o->area[3] = s_area_y2;
}

// Keeps the pointer only. The memory stays with its owner and is not freed in shutdown.
void gl_rth_set_vram(uint16_t* v) { s_vram = v; }

int gl_rth_swap_interval() { return s_swap_interval.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------- context

static void read_env_once() {
    if (s_env_read) return;
    // Later bring-ups reuse the parsed values, so a changed environment has no effect until
    // gl_env_reread_for_tests clears this flag.
    s_env_read = 1;
    s_env_max_dim = gl_parse_max_dim(std::getenv("PSX_GL_MAX_DIM"));
    s_env_budget = gl_parse_budget_mb(std::getenv("PSX_GL_VRAM_BUDGET_MB"));
    const char* h = std::getenv("PSX_GL_HIRES_WINDOW");
    // Only the first character counts: "1" and "10" give 1, "0" gives 0, while unset, empty or
    // "yes" gives -1.
    s_env_hiw = (h && h[0] == '1') ? 1 : (h && h[0] == '0') ? 0 : -1;
}

// Works on a half-built surface: a name still zero was never created and is skipped. Zeroing the
// names afterwards lets alloc_hr_surface start again, and keeps a second call from deleting
// anything twice.
static void delete_hr_surface() {
    if (s_hr_fbo) glDeleteFramebuffers(1, &s_hr_fbo);
    if (s_scratch_fbo) glDeleteFramebuffers(1, &s_scratch_fbo);
    if (s_hr_tex) glDeleteTextures(1, &s_hr_tex);
    if (s_scratch_tex) glDeleteTextures(1, &s_scratch_tex);
    if (s_hr_rb) glDeleteRenderbuffers(1, &s_hr_rb);
    s_hr_fbo = s_scratch_fbo = s_hr_tex = s_scratch_tex = s_hr_rb = 0;
    s_scratch_w = s_scratch_h = 0;
    s_hr_alloc = 0;
}

// Builds the VRAM surface at scale S with its depth-stencil buffer and the scratch texture used
// for staging. On failure it returns 0 and leaves behind what it had made, so the caller must run
// delete_hr_surface before trying again.
static int alloc_hr_surface(int S) {
    // Errors left by earlier calls would otherwise be read below as a failed allocation.
    drain_gl_errors();
    s_hr_tex = make_texture(GL_RGBA8, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE);
    // The scratch matches the surface up to 2x and then stops growing at 2048 x 2048. S = 2 gives
    // 2048 x 1024, S = 3 gives 2048 x 1536, and S = 4 or more gives 2048 x 2048.
    const int sw = S <= 2 ? 1024 * S : 2048, sh = S <= 2 ? 512 * S : std::min(512 * S, 2048);
    s_scratch_tex = make_texture(GL_RGBA8, sw, sh, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, &s_hr_rb);
    glBindRenderbuffer(GL_RENDERBUFFER, s_hr_rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * S, 512 * S);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // Storage calls return nothing; running out of memory shows only in the GL error flag.
    if (glGetError() != GL_NO_ERROR) return 0;
    if (!make_fbo(&s_hr_fbo, s_hr_tex, s_hr_rb)) return 0;
    if (!make_fbo(&s_scratch_fbo, s_scratch_tex, 0)) return 0;
    if (glGetError() != GL_NO_ERROR) return 0;
    // Recorded only once everything succeeded, so the sizes never describe a scratch that was not
    // completed.
    s_scratch_w = sw;
    s_scratch_h = sh;
    return 1;
}

static void destroy_context() {
    if (s_ctx) {
        SDL_GL_DeleteContext(s_ctx);
        s_ctx = nullptr;
    }
}

// Common exit for bring-up failures once the context is current. It always returns 0, so callers
// can return its result directly. s_conv may still be null here, which free accepts.
static int fail_pipeline() {
    std::printf("korvantel: GL pipeline init failed — falling back to software renderer\n");
    std::fflush(stdout);
    destroy_context();
    s_raster_ok = 0;
    std::free(s_conv);
    s_conv = nullptr;
    return 0;
}

// The vertex array and its buffer must both be bound before the call: GL stores the bound buffer
// with the attribute. The offset counts bytes into that buffer and is cast only because the API
// takes a pointer.
static void vertex_attrib(GLuint loc, int n, int stride, int offset) {
    glEnableVertexAttribArray(loc);
    glVertexAttribPointer(loc, n, GL_FLOAT, GL_FALSE, stride, (const void*)(intptr_t)offset);
}

// Returns 1 with the context current on the calling thread, or 0 with no context kept. A null
// window takes the same path as a failed creation.
int gl_renderer_init_context(SDL_Window* window) {
    gl_rth_take_back("init_context");
    s_present_w = s_present_h = 0;
    s_window = window;
    s_raster_ok = 0;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    s_ctx = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!s_ctx) {
        std::printf("korvantel: GL context creation failed (%s)\n", window ? SDL_GetError() : "no window");
        std::fflush(stdout);
        return 0;
    }
    if (SDL_GL_MakeCurrent(window, s_ctx) != 0) {
        std::printf("korvantel: MakeCurrent failed (%s)\n", SDL_GetError());
        std::fflush(stdout);
        destroy_context();
        return 0;
    }
    // A negative interval asks for adaptive sync, which a driver may refuse. Plain sync (1) then
    // replaces it, and the stored value follows so that readers see what was asked for last. A
    // refused 0 or 1 is left as it is.
    if (SDL_GL_SetSwapInterval(s_swap_interval.load()) != 0 && s_swap_interval.load() < 0) {
        SDL_GL_SetSwapInterval(1);
        s_swap_interval.store(1);
    }
    // Entry points.
    bool missing = false;
#define KV_GL_LOAD(type, name, req)                                                   \
    p_##name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name));                  \
    if (!p_##name && req) {                                                           \
        std::printf("korvantel: GL entry point %s missing\n", #name);                 \
        missing = true;                                                               \
    }
    // Runs with the context current, because on some platforms the addresses depend on it. A
    // missing required entry only sets a flag, so the log names all of them and not just the
    // first.
    KV_GL_FUNCS(KV_GL_LOAD)
#undef KV_GL_LOAD
    if (!p_glGetString || !p_glEnable || !p_glDisable) return fail_pipeline();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    const GLubyte* ver = glGetString(GL_VERSION);
    std::printf("korvantel: OpenGL context created (%s)\n", ver ? (const char*)ver : "?");
    std::fflush(stdout);
    // Checked after the version line, so that the log also tells which driver lacked the entries.
    if (missing) return fail_pipeline();
    // The raw pointer must hold the driver's function and never the redirect itself, so it is
    // saved only when the two differ.
    if (p_glBindFramebuffer != gl_bind_fb_redirect) {
        p_glBindFramebuffer_raw = p_glBindFramebuffer;
        p_glBindFramebuffer = gl_bind_fb_redirect;
    }
    // Present staging, present and blend programs.
    s_present_tex = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
    s_present_prog = build_program_ex(kGlFullscreenUvVs, kGlPresentFs, 0);
    s_interp_prog = build_program_ex(kGlFullscreenUvVs, kGlBlendFs, 0);
    if (!s_present_prog || !s_interp_prog) return fail_pipeline();
    present_lookup_uniforms();
    s_interp_uPrev = glGetUniformLocation(s_interp_prog, "u_prev");
    s_interp_uCurr = glGetUniformLocation(s_interp_prog, "u_curr");
    s_interp_uAlpha = glGetUniformLocation(s_interp_prog, "u_alpha");
    s_interp_uBlendMode = glGetUniformLocation(s_interp_prog, "u_blend_mode");
    s_interp_uGamma = glGetUniformLocation(s_interp_prog, "u_gamma");
    s_interp_uUvRect = glGetUniformLocation(s_interp_prog, "u_uv_rect");
    s_interp_uScanline = glGetUniformLocation(s_interp_prog, "u_scanline");
    s_interp_uScanStrength = glGetUniformLocation(s_interp_prog, "u_scanline_strength");
    s_interp_uScanLines = glGetUniformLocation(s_interp_prog, "u_scanline_lines");
    s_interp_uScanScale = glGetUniformLocation(s_interp_prog, "u_scanline_scale");
    glGenVertexArrays(1, &s_present_vao);
    s_interp_tex[0] = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
    s_interp_tex[1] = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
    // Limits and scale.
    GLint vals[4] = {0, 0, 0, 0};
    // The VRAM surface is a texture, shares a framebuffer with a renderbuffer and is drawn through
    // a viewport, so all four limits bind it.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &vals[0]);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &vals[1]);
    GLint vp[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
    vals[2] = vp[0];
    vals[3] = vp[1];
    drain_gl_errors();
    s_gl_max_dim = 0;
    // Takes the smallest positive limit; a query that left 0 is ignored. With 16384, 16384, 32768
    // and 32768 the result is 16384, and 0 means no limit was reported.
    for (int v : vals)
        if (v > 0 && (s_gl_max_dim == 0 || v < s_gl_max_dim)) s_gl_max_dim = v;
    read_env_once();
    // The switch can only lower a reported limit: against 16384, 8192 wins and 32768 is ignored.
    // It stands alone when the GPU reported none.
    if (s_env_max_dim > 0 && (s_gl_max_dim == 0 || s_env_max_dim < s_gl_max_dim)) s_gl_max_dim = s_env_max_dim;
    s_vram_budget = s_env_budget;
    // Two scales come back: hr_scale for the full VRAM surface and out_scale for the displayed
    // area. The windowed plan keeps them apart.
    const GlScalePlan plan = gl_scale_plan(s_req_scale, s_gl_max_dim, s_vram_budget, s_env_hiw);
    s_hr_scale = plan.hr_scale;
    s_out_scale = plan.out_scale;
    s_hiw = plan.hiw;
    s_scale_clamp_reason = plan.clamp_reason;
    const unsigned long long budget_mb = (unsigned long long)(s_vram_budget / 1048576ull);
    if (plan.hiw) {
        std::printf("korvantel: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, "
                    "budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)\n",
                    s_req_scale, plan.full_scale, s_gl_max_dim, budget_mb, plan.out_scale);
    } else if (s_out_scale != s_req_scale) {
        std::printf("korvantel: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n",
                    s_req_scale, s_out_scale, (s_scale_clamp_reason & 1) ? "texture limit " : "",
                    (s_scale_clamp_reason & 2) ? "memory budget " : "", (s_scale_clamp_reason & 4) ? "ceiling " : "",
                    s_gl_max_dim, budget_mb);
    }
    std::fflush(stdout);
    // Drawing programs.
    s_scale_alloc_retries = 0;
    s_geo_prog = build_program_ex(kGlGeometryVs, kGlGeometryFs, 0);
    s_tex_prog = build_program_ex(kGlTexturedVs, kGlTexturedFs, 1);
    s_blit_prog = build_program_ex(kGlVramVs, kGlBlitFs, 0);
    s_blit_hi_prog = build_program_ex(kGlVramWideVs, kGlBlitFs, 0);
    s_pack_prog = build_program_ex(kGlFullscreenVs, kGlPackFs, 0);
    s_stencil_prog = build_program_ex(kGlFullscreenVs, kGlStencilFs, 0);
    if (!s_geo_prog || !s_tex_prog || !s_blit_prog || !s_blit_hi_prog || !s_pack_prog || !s_stencil_prog)
        return fail_pipeline();
    // 2097152 bytes equals 1024 x 512 texels of 4 bytes, the size of s_up_tex below.
    s_conv = static_cast<uint8_t*>(std::malloc(2097152));
    if (!s_conv) return fail_pipeline();
    s_up_tex = make_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    // An integer format keeps the 16-bit words unchanged, where a normalized one would turn them
    // into fractions.
    s_raw_tex = make_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    {
        const uint8_t z4[4] = {0, 0, 0, 0};
        const uint16_t z1 = 0;
        glBindTexture(GL_TEXTURE_2D, s_up_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, z4);
        glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        // Rows of 16-bit texels are multiples of 2 bytes, not always of 4. The setting belongs to
        // the context, so GL's default of 4 is put back right after.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &z1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        glFinish();
    }
    int S = s_hr_scale;
    // Steps down until an allocation fits. If 4x (4096 x 2048) fails, 3x (3072 x 1536) is tried
    // next; a failure at 1x ends bring-up.
    for (;;) {
        if (alloc_hr_surface(S)) break;
        // Has to precede the retry: it gives back the memory of the partial attempt and clears its
        // names.
        delete_hr_surface();
        if (S < 2) return fail_pipeline();
        std::printf("korvantel: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * S, 512 * S, S,
                    S - 1);
        std::fflush(stdout);
        ++s_scale_alloc_retries;
        --S;
        s_hr_scale = S;
        // Without the window mode the displayed area comes from this surface, so its scale must
        // drop too. In window mode out_scale is independent and stays.
        if (!s_hiw) s_out_scale = S;
    }
    s_hr_alloc = S;
    if (!make_fbo(&s_raw_fbo, s_raw_tex, 0)) return fail_pipeline();
    // Uniform locations.
    s_uVram = glGetUniformLocation(s_tex_prog, "u_vram");
    s_uPalette = glGetUniformLocation(s_tex_prog, "u_palette");
    s_uHdTexture = glGetUniformLocation(s_tex_prog, "u_hd_texture");
    s_uSemipass = glGetUniformLocation(s_tex_prog, "u_semipass");
    s_uSemimode = glGetUniformLocation(s_tex_prog, "u_semimode");
    s_uMaskset = glGetUniformLocation(s_tex_prog, "u_maskset");
    s_geo_uShift = glGetUniformLocation(s_geo_prog, "u_shift");
    s_geo_uXoff = glGetUniformLocation(s_geo_prog, "u_xoff");
    s_geo_uXhalf = glGetUniformLocation(s_geo_prog, "u_xhalf");
    s_geo_uXscale = glGetUniformLocation(s_geo_prog, "u_xscale");
    s_geo_uXcenter = glGetUniformLocation(s_geo_prog, "u_xcenter");
    s_geo_uZbias = glGetUniformLocation(s_geo_prog, "u_zbias");
    s_tex_uShift = glGetUniformLocation(s_tex_prog, "u_shift");
    s_tex_uXoff = glGetUniformLocation(s_tex_prog, "u_xoff");
    s_tex_uXhalf = glGetUniformLocation(s_tex_prog, "u_xhalf");
    s_tex_uXscale = glGetUniformLocation(s_tex_prog, "u_xscale");
    s_tex_uXcenter = glGetUniformLocation(s_tex_prog, "u_xcenter");
    s_tex_uZbias = glGetUniformLocation(s_tex_prog, "u_zbias");
    s_uBlitSrc = glGetUniformLocation(s_blit_prog, "u_src");
    s_uBlitPass = glGetUniformLocation(s_blit_prog, "u_stp_pass");
    s_uBlitMaskset = glGetUniformLocation(s_blit_prog, "u_maskset");
    s_uBlitSrcDiv = glGetUniformLocation(s_blit_prog, "u_src_div");
    s_uBlitSrcOff = glGetUniformLocation(s_blit_prog, "u_src_off");
    s_uBlitShift = glGetUniformLocation(s_blit_prog, "u_shift");
    s_uPackHr = glGetUniformLocation(s_pack_prog, "u_hr");
    s_uPackScale = glGetUniformLocation(s_pack_prog, "u_scale");
    s_uStencilSrc = glGetUniformLocation(s_stencil_prog, "u_src");
    s_uStencilOff = glGetUniformLocation(s_stencil_prog, "u_off");
    s_uAniso = -1;
    s_uAccurate = -1;
    lod_apply_uniforms();
    accurate_apply_uniforms();
    // Must follow the allocation loop, which may have lowered either scale.
    s_shift_hr = draw_shift(s_hr_scale);
    s_shift_hi = draw_shift(s_out_scale);
    use_draw_uniforms(s_geo_prog, s_geo_uShift, s_geo_uXoff, s_geo_uXhalf, s_geo_uXscale, s_geo_uXcenter, s_geo_uZbias);
    use_draw_uniforms(s_tex_prog, s_tex_uShift, s_tex_uXoff, s_tex_uXhalf, s_tex_uXscale, s_tex_uXcenter, s_tex_uZbias);
    // Texture units for the textured program's samplers. glUniform1i acts on the program in use,
    // so this depends on the call just above having left s_tex_prog bound.
    if (s_uVram >= 0) glUniform1i(s_uVram, 0);
    if (s_uPalette >= 0) glUniform1i(s_uPalette, 1);
    if (s_uHdTexture >= 0) glUniform1i(s_uHdTexture, 2);
    glUseProgram(s_blit_prog);
    if (s_uBlitShift >= 0) glUniform1f(s_uBlitShift, s_shift_hr);
    glUseProgram(0);
    // Vertex arrays.
    glGenVertexArrays(1, &s_geo_vao);
    glGenBuffers(1, &s_geo_vbo);
    // The array is bound before the layout is described, since the layout is recorded in whichever
    // array is bound.
    glBindVertexArray(s_geo_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    batch_vertex_layout(0);
    glGenVertexArrays(1, &s_tex_vao);
    glGenBuffers(1, &s_tex_vbo);
    glBindVertexArray(s_tex_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    batch_vertex_layout(1);
    glGenVertexArrays(1, &s_blit_vao);
    glGenBuffers(1, &s_blit_vbo);
    glBindVertexArray(s_blit_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    // Location 0 is a pair of floats, x and y, packed at 8 bytes per vertex.
    vertex_attrib(0, 2, 8, 0);
    // Has no attributes. Core profiles refuse to draw without a bound vertex array, even when the
    // shader makes its own positions, as in the stencil rebuild.
    glGenVertexArrays(1, &s_empty_vao);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Clear the surface, reset coherence, queue the whole VRAM.
    glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    // glClear respects the scissor and the stencil mask, so both are opened first or parts of the
    // surface would keep undefined contents.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    glStencilMask(255);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_pack_dirty.active = 0;
    s_stencil_stale.active = 0;
    s_cpu_dirty.active = 0;
    s_gpu_dirty = 0;
    s_up_nrects = 0;
    s_fb_n = s_tb_n = 0;
    s_d24_skip_fb.active = 0;
    s_depth24_skip_up = 0;
    s_scratch_refused_logged = 0;
    // Corners are inclusive: 0..1023 by 0..511 is the whole 1024 x 512 VRAM, so the cleared
    // surface gets its contents from CPU memory at the next upload.
    up_add(0, 0, 1023, 511);
    invalidate_present_state();
    // True at once: the clear left alpha 0 and stencil 0 everywhere, so the mask bit agrees with
    // the colour.
    s_stencil_valid = 1;
    // Set after the last step that can fail, because other code, such as gpu_copy_rect, takes it
    // as permission to draw.
    s_raster_ok = 1;
    dyn_bring_up();
    std::printf("korvantel: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
                "copy/upload)\n",
                s_out_scale, s_hiw ? " windowed" : "");
    std::printf("korvantel: GL textured batching = %s\n", gl_batch_policy_name());
    std::fflush(stdout);
    return 1;
}

// Can be called without a context: the GL part is skipped and the resets still run. The thread is
// stopped before the context is made current here, as a context can be current on only one thread
// at a time.
void gl_renderer_shutdown() {
    gl_renderer_render_thread_stop();
    if (s_ctx) {
        SDL_GL_MakeCurrent(s_window, s_ctx);
        // Must run while the context still exists, before anything is deleted.
        ensure_cpu();
        for (int id = 1; id < 65536; ++id)
            if (s_bank_tex[id]) glDeleteTextures(1, &s_bank_tex[id]);
        for (HdCacheEntry& e : s_hd_cache)
            if (e.tex) glDeleteTextures(1, &e.tex);
        if (s_xr_color_prog && p_glDeleteProgram) p_glDeleteProgram(s_xr_color_prog);
        if (s_xr_native_tex) glDeleteTextures(1, &s_xr_native_tex);
        destroy_context();
    }
    psx_openxr_shutdown();
    s_xr_color_prog = s_xr_native_tex = 0;
    s_xr_native_w = s_xr_native_h = 0;
    s_native_surface_pending = 0;
    std::memset(s_hd_cache, 0, sizeof s_hd_cache);
    s_hd_cache_total = 0;
    s_tb_hd_tex = 0;
    std::free(s_conv);
    s_conv = nullptr;
    s_raster_ok = 0;
    s_present_w = s_present_h = 0;
    s_depth24_skip_up = 0;
    s_fb_n = s_tb_n = 0;
    s_up_nrects = 0;
    s_pack_dirty.active = s_cpu_dirty.active = 0;
    s_gpu_dirty = 0;
    // Objects went with the context.
    s_present_tex = s_interp_tex[0] = s_interp_tex[1] = 0;
    s_up_tex = s_raw_tex = s_raw_fbo = 0;
    // A stale name would be harmful after a new bring-up: delete_hr_surface tests for nonzero, and
    // the new context may have given the same number to another object.
    s_hr_tex = s_hr_rb = s_hr_fbo = s_scratch_tex = s_scratch_fbo = 0;
    s_scratch_w = s_scratch_h = 0;
    s_hr_alloc = 0;
    s_present_prog = s_interp_prog = s_geo_prog = s_tex_prog = s_blit_prog = s_blit_hi_prog = s_pack_prog =
        s_stencil_prog = 0;
    s_geo_vao = s_geo_vbo = s_tex_vao = s_tex_vbo = s_blit_vao = s_blit_vbo = s_empty_vao = s_present_vao = 0;
    s_uAniso = s_uAccurate = -1;
    s_hold_tex = s_hold_fbo = s_paa_tex = s_paa_prog = s_osd_tex = s_bezel_tex = 0;
    s_hold_tw = s_hold_th = s_paa_tw = s_paa_th = s_osd_tw = s_osd_th = 0;
    s_hold_kind = 0;
    for (int i = 0; i < 4; ++i) {
        s_wide_tex[i] = s_wide_rb[i] = s_wide_fbo[i] = 0;
        s_wide_base[i] = -1;
        s_wide_as[i] = 0;
        s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0;
    }
    g_wide_cur = 0;
    s_wide_refused_logged = 0;
    hiw_queue_forget();
    hiw_forget_all();
    s_hiw_refused_logged = 0;
    // The textures were deleted above while the context lived; this only forgets their names.
    std::memset(s_bank_tex, 0, sizeof s_bank_tex);
    s_selected_bank_tex = 0;
    s_selected_bank_live_clut = 0;
    dyn_forget_objects();
    s_interp_fbo = 0;
    std::memset(s_pgen_tex, 0, sizeof s_pgen_tex);
    for (int i = 0; i < 3; ++i) s_pgen_alloc_w[i] = s_pgen_alloc_h[i] = s_pgen_alloc_n[i] = 0;
    pass_forget_objects();
    gl_fg_rp_free();
    interp_reset();
}

// Takes effect in steps: the next gl_renderer_init_context parses the environment again, and until
// then the limits in force do not change.
void gl_env_reread_for_tests() {
    s_env_read = 0;
    s_wide_stencil_full = -1;
    s_wide_queue = -1;
}

void gl_renderer_set_swap_interval(int interval) {
    gl_rth_take_back("set_swap_interval");
    // Stored before the context test, so an interval chosen early is applied when the context is
    // created.
    s_swap_interval.store(interval);
    if (!s_ctx) return;
    // Same fallback as in bring-up: a refused -1 ends as 1 in both SDL and the stored value.
    if (SDL_GL_SetSwapInterval(interval) != 0 && interval < 0) {
        SDL_GL_SetSwapInterval(1);
        s_swap_interval.store(1);
    }
}

int gl_renderer_get_swap_interval() {
    gl_rth_take_back("get_swap_interval");
    // -2 keeps "no context" apart from -1, which SDL itself returns for adaptive sync. Unlike
    // gl_rth_swap_interval, this asks SDL and not the stored value.
    if (!s_ctx) return -2;
    return SDL_GL_GetSwapInterval();
}

// Returns s_raster_ok, or 0 for a null pointer. The structure is zeroed first, so fields that do
// not apply read as 0.
int gl_renderer_scale_info(GlScaleInfo* o) {
    gl_rth_take_back("scale_info");
    if (!o) return 0;
    std::memset(o, 0, sizeof *o);
    o->requested_scale = s_req_scale;
    // 0 tells the reader that no pipeline is running, even though a plan may have set s_out_scale.
    o->effective_scale = s_raster_ok ? s_out_scale : 0;
    o->max_hostable_scale = gl_scale_hostable(s_gl_max_dim, s_vram_budget);
    o->max_dim = s_gl_max_dim;
    o->clamp_reason = s_scale_clamp_reason;
    o->alloc_retries = s_scale_alloc_retries;
    o->budget_mb = (int32_t)(s_vram_budget / 1048576ull);
    if (s_raster_ok) {
        // Uses the scale really allocated: 4 gives 4096 x 2048.
        o->surface_w = 1024 * s_hr_alloc;
        o->surface_h = 512 * s_hr_alloc;
        o->full_vram_scale = s_hr_scale;
        o->dynres_scale = s_alloc_scale;
    }
    // The drawable size is in pixels and can exceed the window size on high-density displays. It
    // needs only a context, not a working pipeline.
    if (s_ctx && s_window) SDL_GL_GetDrawableSize(s_window, &o->window_w, &o->window_h);
    o->window_mode = s_hiw;
    if (s_hiw) hiw_report(o);
    return s_raster_ok;
}
