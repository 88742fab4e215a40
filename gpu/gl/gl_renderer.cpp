// OpenGL renderer: context and internal scale, the drawing state, both draw
// batches, the drawing entry points, CPU uploads, pack and read-back.
#include "gpu/gl/gl_renderer.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "gpu/gl/gl_dynres.h"
#include "gpu/gl/gl_frame_gen.h"
#include "gpu/gl/gl_frame_gen_rt.h"
#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_render_pass.h"
#include "gpu/gl/gl_wide_settings.h"
#include "gpu/ws_state.h"
#include "widescreen/ws_backdrop.h"
#include "gpu/gl/gl_render_thread.h"
#include "render/render_thread.h"
#include "gpu/gl_backend.h"
#include "gpu/gr_backend.h"
#include "machine/psx_cycle_scale.h"
#include "machine/psx_cycles.h"
#include "machine/psx_video_timing.h"
#include "render/frame_pacer.h"
#include "render/frame_schedule.h"
#include "render/openxr.h"
#include "render/render_pass_plan.h"
#include "diag/trace_rings.h"
#include "gpu/gpu.h"
#include "gpu/sw_renderer.h"
#include "host/osd.h"
#include "host/png_writer.h"
#include "host/present_cadence.h"
#include "host/present_shot.h"
#include "state/rewind.h"
#include "state/savestate.h"
#include "textures/gpu_hd_textures.h"

// The mod runtime's texture banks and netplay profile; absent (no banks)
// from programs without the mod runtime.
extern __attribute__((weak)) const uint16_t* mod_texture_bank_pixels(uint16_t bank, int32_t* width, int32_t* height);
extern __attribute__((weak)) int mod_texture_bank_batchable(int bank_bound, int flag, uint32_t mode);
extern __attribute__((weak)) int psx_mod_netplay_requires_texture_banks();

// The host frame counter; absent from programs without the frontend.
extern __attribute__((weak)) uint64_t s_frame_count;
static inline uint64_t frame_now() { return &s_frame_count ? s_frame_count : 0; }

// ---------------------------------------------------------------- entry points

#define KV_GL_DECLARE(type, name, req) static type p_##name = nullptr;
KV_GL_FUNCS(KV_GL_DECLARE)
#undef KV_GL_DECLARE
// The real framebuffer binding; every binding goes through gl_bind_fb_redirect.
static PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw = nullptr;

#define glGetString p_glGetString
#define glGetIntegerv p_glGetIntegerv
#define glGetError p_glGetError
#define glEnable p_glEnable
#define glDisable p_glDisable
#define glViewport p_glViewport
#define glScissor p_glScissor
#define glClearColor p_glClearColor
#define glClearStencil p_glClearStencil
#define glClearDepth p_glClearDepth
#define glClear p_glClear
#define glStencilMask p_glStencilMask
#define glStencilFunc p_glStencilFunc
#define glStencilOp p_glStencilOp
#define glColorMask p_glColorMask
#define glDepthFunc p_glDepthFunc
#define glDepthMask p_glDepthMask
#define glDrawArrays p_glDrawArrays
#define glGenTextures p_glGenTextures
#define glDeleteTextures p_glDeleteTextures
#define glBindTexture p_glBindTexture
#define glTexParameteri p_glTexParameteri
#define glTexImage2D p_glTexImage2D
#define glTexSubImage2D p_glTexSubImage2D
#define glPixelStorei p_glPixelStorei
#define glReadPixels p_glReadPixels
#define glFinish p_glFinish
#define glLineWidth p_glLineWidth
#define glCreateShader p_glCreateShader
#define glShaderSource p_glShaderSource
#define glCompileShader p_glCompileShader
#define glGetShaderiv p_glGetShaderiv
#define glGetShaderInfoLog p_glGetShaderInfoLog
#define glDeleteShader p_glDeleteShader
#define glCreateProgram p_glCreateProgram
#define glAttachShader p_glAttachShader
#define glLinkProgram p_glLinkProgram
#define glGetProgramiv p_glGetProgramiv
#define glGetProgramInfoLog p_glGetProgramInfoLog
#define glUseProgram p_glUseProgram
#define glGetUniformLocation p_glGetUniformLocation
#define glUniform1i p_glUniform1i
#define glUniform1f p_glUniform1f
#define glUniform2i p_glUniform2i
#define glBlendColor p_glBlendColor
#define glBlendFuncSeparate p_glBlendFuncSeparate
#define glBlendEquationSeparate p_glBlendEquationSeparate
#define glGenVertexArrays p_glGenVertexArrays
#define glBindVertexArray p_glBindVertexArray
#define glActiveTexture p_glActiveTexture
#define glGenBuffers p_glGenBuffers
#define glBindBuffer p_glBindBuffer
#define glBufferData p_glBufferData
#define glVertexAttribPointer p_glVertexAttribPointer
#define glEnableVertexAttribArray p_glEnableVertexAttribArray
#define glBindFragDataLocationIndexed p_glBindFragDataLocationIndexed
#define glGenFramebuffers p_glGenFramebuffers
#define glBindFramebuffer p_glBindFramebuffer
#define glFramebufferTexture2D p_glFramebufferTexture2D
#define glCheckFramebufferStatus p_glCheckFramebufferStatus
#define glBlitFramebuffer p_glBlitFramebuffer
#define glGenRenderbuffers p_glGenRenderbuffers
#define glDeleteRenderbuffers p_glDeleteRenderbuffers
#define glDeleteFramebuffers p_glDeleteFramebuffers
#define glBindRenderbuffer p_glBindRenderbuffer
#define glRenderbufferStorage p_glRenderbufferStorage
#define glFramebufferRenderbuffer p_glFramebufferRenderbuffer
#define glClearBufferuiv p_glClearBufferuiv
#define glCopyTexSubImage2D p_glCopyTexSubImage2D
#define glReadBuffer p_glReadBuffer
#define glIsEnabled p_glIsEnabled
#define glGetBooleanv p_glGetBooleanv
#define glGetTexParameteriv p_glGetTexParameteriv
#define glFlush p_glFlush
#define glUniform2f p_glUniform2f
#define glUniform4f p_glUniform4f
#define glUniform4fv p_glUniform4fv
#define glDeleteBuffers p_glDeleteBuffers
#define glDeleteVertexArrays p_glDeleteVertexArrays

// ---------------------------------------------------------------- state

struct GlDirtyRect {
    int x0, y0, x1, y1, active;
};

static SDL_Window* s_window = nullptr;
static SDL_GLContext s_ctx = nullptr;
static uint16_t* s_vram = nullptr;

// Scale and mode.
static int s_req_scale = 1;
static int s_out_scale = 1;
static int s_hr_scale = 1;
static int s_hr_alloc = 0;
static int s_gl_max_dim = 0;
static uint64_t s_vram_budget = 2147483648ull;
static int s_scale_clamp_reason = 0;
static int s_scale_alloc_retries = 0;
static int s_hiw = 0;
static int s_swap_interval = 1;
static int s_raster_ok = 0;
static int s_alloc_scale = 0;
static float s_shift_hr = 0.484375f;
static float s_shift_hi = 0.484375f;
// Dynamic resolution.
static int s_dyn_on = 0;
static int s_dyn_pending = 0;
static int s_dyn_timing = -1;
static int s_dyn_fail_allocs = 0;
static GLuint s_dyn_tl_prog = 0, s_dyn_seed_prog = 0, s_dyn_rs_prog = 0;
static GLuint s_dyn_tl_tex = 0, s_dyn_tl_fbo = 0;
static GLint s_dyn_tl_uHr = -1, s_dyn_tl_uS = -1, s_dyn_seed_uSrc = -1, s_dyn_seed_uS = -1, s_dyn_rs_uSrc = -1,
             s_dyn_rs_uOld = -1, s_dyn_rs_uNew = -1, s_dyn_rs_uOff = -1, s_dyn_rs_uSrcOff = -1;
static int s_dyn_rth_disp[5] = {0, 0, 0, 0, 0};
static int s_dyn_rth_disp_valid = 0;
static GlDynresStats s_dyn_stats{};
static std::atomic<uint8_t> s_dyn_stats_lock{0};
static GlHostLedger s_dyn_ledger{};
static uint64_t s_dyn_last_swap_ticks = 0;

static void dyn_after_present();
static void dyn_bring_up();
static void dyn_forget_objects();

// Temporal frame blending.
static int s_interp_enabled = 0, s_interp_suspended = 0, s_interp_hold = 0, s_interp_blend_mode = 0,
           s_interp_source = 0;
static double s_interp_source_hz = 0.0, s_interp_target_hz = 0.0, s_interp_host_hz = 0.0;
static int s_interp_diag = 0;
static GLuint s_interp_fbo = 0;
static int s_interp_valid = 0, s_interp_cur = 0, s_interp_prev = 0, s_interp_w = 0, s_interp_h = 0,
           s_interp_src_w = 0, s_interp_src_h = 0, s_interp_linear = 0, s_interp_force_4_3 = 0,
           s_interp_source_path = -1, s_interp_origin_x = -1, s_interp_origin_y = -1;
static FrameFlipTracker s_interp_flip{};
static double s_interp_phase_lo = 0.0, s_interp_phase_hi = 1.0;
static FrameSchedule s_interp_schedule{};
static int s_interp_xr_gated = 0;
static uint64_t s_interp_captures = 0, s_interp_swaps = 0, s_interp_duplicates = 0;
static GLint s_interp_uPrev = -1, s_interp_uCurr = -1, s_interp_uAlpha = -1, s_interp_uBlendMode = -1,
             s_interp_uGamma = -1, s_interp_uUvRect = -1, s_interp_uScanline = -1, s_interp_uScanStrength = -1,
             s_interp_uScanLines = -1, s_interp_uScanScale = -1;
// Accumulators the render-pass planning reads.
static uint64_t s_intervals_since_plan = 0, s_idle_ticks_accum = 0, s_present_ticks_accum = 0, s_pass_ticks_accum = 0;
static double s_present_cost_ema = 0.0;
// Render-pass generations: up to 17 frames rendered ahead, in three slots.
struct GlPassGen {
    int32_t valid, shown;
    uint64_t seq, cycle;
    int32_t origin_x, origin_y, cap_w, cap_h, src_w, src_h, source_path;
    int32_t pass_x, pass_y, pass_w, pass_h;
    uint32_t frames;
    uint32_t pos[17];
    uint32_t periods;
    int32_t flip_expected;
    double time_base, span;
};
static GlPassGen s_pgen[3] = {};
static GLuint s_pgen_tex[3][17] = {};
static int s_pgen_alloc_w[3] = {0, 0, 0}, s_pgen_alloc_h[3] = {0, 0, 0}, s_pgen_alloc_n[3] = {0, 0, 0};
static int s_pgen_cur = 0, s_pgen_promote = -1;
static uint64_t s_pgen_promotions = 0, s_pgen_presents = 0, s_pgen_blends = 0, s_pgen_late = 0,
                s_pgen_unmatched = 0, s_pgen_expired = 0;
static char s_pdump_dir[401] = {0};
static uint64_t s_pdump_gen = 0;
static int s_pdump_left = 0;
static const char* s_pass_diag_stage = "";
static GLenum s_pass_diag_error = 0, s_pass_diag_error_before = 0;
static uint64_t s_pass_allocs = 0;
static void interp_reset();
static int interp_present_frame(GLuint fbo, int x, int y, int w, int h, int scale, int linear, int force_4_3,
                                int path, int ox, int oy, int changed);
static void pass_gens_forget();
static void pass_forget_objects();

// Environment switches, read once.
static int s_env_read = 0;
static int s_env_max_dim = 0;
static uint64_t s_env_budget = 2147483648ull;
static int s_env_hiw = -1;

// GL objects.
static GLuint s_present_tex = 0, s_interp_tex[2] = {0, 0};
static int s_present_w = 0, s_present_h = 0;
static GLuint s_up_tex = 0, s_raw_tex = 0, s_raw_fbo = 0;
static GLuint s_hr_tex = 0, s_hr_rb = 0, s_hr_fbo = 0;
static GLuint s_scratch_tex = 0, s_scratch_fbo = 0;
static int s_scratch_w = 0, s_scratch_h = 0;
static GLuint s_present_prog = 0, s_interp_prog = 0, s_geo_prog = 0, s_tex_prog = 0, s_blit_prog = 0,
              s_blit_hi_prog = 0, s_pack_prog = 0, s_stencil_prog = 0;
static GLuint s_geo_vao = 0, s_geo_vbo = 0, s_tex_vao = 0, s_tex_vbo = 0, s_blit_vao = 0, s_blit_vbo = 0,
              s_empty_vao = 0, s_present_vao = 0;
static GLenum s_last_fbo_status = 0;
static uint8_t* s_conv = nullptr;

// Uniform locations.
static GLint s_uVram = -1, s_uPalette = -1, s_uHdTexture = -1, s_uSemipass = -1, s_uSemimode = -1,
             s_uMaskset = -1, s_uAniso = -1, s_uAccurate = -1;
static GLint s_geo_uShift = -1, s_geo_uXoff = -1, s_geo_uXhalf = -1, s_geo_uXscale = -1,
             s_geo_uXcenter = -1, s_geo_uZbias = -1;
static GLint s_tex_uShift = -1, s_tex_uXoff = -1, s_tex_uXhalf = -1, s_tex_uXscale = -1,
             s_tex_uXcenter = -1, s_tex_uZbias = -1;
static GLint s_uBlitSrc = -1, s_uBlitPass = -1, s_uBlitMaskset = -1, s_uBlitSrcDiv = -1,
             s_uBlitSrcOff = -1, s_uBlitShift = -1;
static GLint s_uPackHr = -1, s_uPackScale = -1;
static GLint s_uStencilSrc = -1, s_uStencilOff = -1;

// Drawing state.
static int s_semi_en = 0, s_semi_mode = 0;
static int s_mask_set = 0, s_mask_check = 0;
static int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
static int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
static int s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 1023, s_area_y2 = 511;
static int s_off_x = 0, s_off_y = 0;
static int s_tex_filter = 0;
static int s_tex_lod = 0, s_tex_aniso = 1;
static int s_accurate_blend = 1;
static int s_twin_batching = 0;
static int s_pc_valid = 0;
static float s_pc_x[3], s_pc_y[3];
static int s_pq_valid = 0;
static float s_pq[3];
static int s_pz_valid = 0;
static float s_pz[3];
static int s_projected_uv_valid = 0;
static float s_projected_u[3], s_projected_v[3];

// Authority and mode flags kept by other parts of the renderer; off until
// those parts exist.
static int s_cpu_auth_dual = 0;
static int s_hd_native_authority = 0;
static int s_depth24_skip_up = 0;
static int s_pass_active = 0;  // a render-pass transaction is open
// 1 when a VRAM write may not proceed during a render pass.
static int pass_refuse_write(const char* op, int x, int y, int w, int h);
static int s_fg_drawing = 0;
static int s_stencil_valid = 1;
static int s_depth_used = 0, s_depth_need_clear = 0, s_depth_need_reason = 0;
static float s_depth_last_avg = 0.0f;

// Native-wide surfaces (four slots keyed by framebuffer x) and their view.
static int g_wide_w = 0, g_wide_off = 0;
static GLuint g_wide_cur = 0;
static int g_wide_cur_base = 0;
static GLuint s_wide_tex[4] = {0, 0, 0, 0}, s_wide_rb[4] = {0, 0, 0, 0}, s_wide_fbo[4] = {0, 0, 0, 0};
static int s_wide_base[4] = {-1, -1, -1, -1}, s_wide_as[4] = {0, 0, 0, 0};
static int s_dyn_wide_y0[4] = {0, 0, 0, 0}, s_dyn_wide_y1[4] = {0, 0, 0, 0};
static int s_wst_x0[4] = {0, 0, 0, 0}, s_wst_y0[4] = {0, 0, 0, 0}, s_wst_x1[4] = {0, 0, 0, 0},
           s_wst_y1[4] = {0, 0, 0, 0};
static uint64_t s_wst_rebuilds = 0, s_wst_px = 0, s_wst_deferred = 0;
static int s_wide_stencil_full = -1;
static int view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;
static int s_wide_suppress = 0, s_wide_refused_logged = 0, s_bd_gate = 0;
static uint64_t s_bdg_applied = 0;
static uint64_t s_cw_wide_cfgs = 0, s_cw_wide_sets = 0, s_cw_wide_clears = 0, s_cw_fbo_creates = 0;
static double s_cw_wide_ms = 0.0;

// Coherence.
static GlDirtyRect s_pack_dirty = {0, 0, 0, 0, 0};
static GlDirtyRect s_cpu_dirty = {0, 0, 0, 0, 0};
static GlDirtyRect s_stencil_stale = {0, 0, 0, 0, 0};
static int s_gpu_dirty = 0;
static GlDirtyRect s_up_rects[16];
static int s_up_nrects = 0;
static int s_scratch_refused_logged = 0;

// 24-bit scan-out: the union of the displayed bands that received video
// frames the GPU copies never saw.
static GlDirtyRect s_d24_skip_fb = {0, 0, 0, 0, 0};

// Coherence log (allocated with its first event) and present-dirty tiles:
// bit i of word j is the 16 x 16 tile at column 16i, row 16j.
static GlCoherenceEvent* s_coh_ring = nullptr;
static uint64_t s_coh_seq = 0;
static uint64_t s_present_dirty[32];
static uint64_t s_probe_dirty_marks = 0, s_probe_skip = 0, s_probe_swap = 0;

// Present settings.
static int s_aspect_num = 4, s_aspect_den = 3;
static int s_scanline_on = 0;
static float s_scanline_strength = 0.5f;
static float s_present_gamma = 1.0f;
static int s_fmv_chroma = 0;
static uint64_t s_fmv_chroma_frames = 0;
static int s_present_d24 = 0;
static int s_fmv_filter_cfg = 0;
static GLuint s_bezel_tex = 0;
static int s_ws_ablate = 0;

// Present programs and their uniform locations (-1 until looked up).
static GLint s_present_uTex = -1, s_present_uUvRect = -1, s_present_uTexSize = -1, s_present_uSharpScale = -1,
             s_present_uSharp = -1, s_present_uGamma = -1, s_present_uChroma = -1, s_present_uScanline = -1,
             s_present_uScanStrength = -1, s_present_uScanLines = -1, s_present_uScanScale = -1;
static GLuint s_paa_prog = 0, s_paa_tex = 0;
static int s_paa_tw = 0, s_paa_th = 0, s_paa_failed = 0;
static GLint s_paa_uTex = -1, s_paa_uRcp = -1, s_paa_uUvRect = -1, s_paa_uQuality = -1;
static GlPresentRecord* s_pres_ring = nullptr;
static uint64_t s_pres_seq = 0;
static int s_present_probe = -1;
static int s_present_crop_h[4] = {0, 0, 0, 0};

// Hold-last capture.
static GLuint s_hold_tex = 0, s_hold_fbo = 0;
static int s_hold_tw = 0, s_hold_th = 0, s_hold_linear = 0, s_hold_force_4_3 = 0;

// Overlays and swaps.
static GLuint s_osd_tex = 0;
static int s_osd_tw = 0, s_osd_th = 0;
static uint64_t s_swaps_total = 0;

// Renderer settings outside the renderer interface.
static int s_post_aa = 0;
static uint64_t s_paa_passes = 0;
static int s_wide_fast = 1;
static int s_pgxp_depth = 0, s_pgxp_cpersp = 0, s_pgxp_seam = 0, s_pgxp_render_wanted = 0;
static float s_pgxp_depth_threshold = 4096.0f;
static uint64_t s_depth_tris = 0, s_depth_clears = 0, s_seam_tris = 0;
static uint64_t s_depth_clear_reason[5] = {0, 0, 0, 0, 0};
static uint64_t s_wide_triangle_recovery_count = 0;
static int s_rt_up_diag_on = -1;
static uint64_t s_rt_up_diag[6] = {0, 0, 0, 0, 0, 0};

// Replacement-texture cache: textures of the texture packs by key and
// generation.
struct HdCacheEntry {
    uint64_t key, gen;
    uint64_t last_use;
    GLuint tex;  // 0: free entry
    uint64_t bytes;
    int w, h;
};
static HdCacheEntry s_hd_cache[256];
static uint64_t s_hd_cache_total = 0;
static uint64_t s_hd_cache_clock = 0;
static constexpr uint64_t kHdCacheBudget = 128ull << 20;

// The OpenXR native surface: the quad the layer shows the presented
// picture on, and the picture waiting to be mirrored (the last present's
// viewport in window pixels).
static int s_native_surface_enabled = 0, s_native_surface_pending = 0;
static double s_native_surface_distance = 0.0, s_native_surface_width = 0.0, s_native_surface_units = 0.0;
static int s_native_surface_rect[4] = {0, 0, 0, 0};
static GLuint s_xr_color_prog = 0, s_xr_native_tex = 0;
static GLint s_xr_uTex = -1, s_xr_uGamma = -1, s_xr_uLinear = -1, s_xr_uUvRect = -1;
static int s_xr_native_w = 0, s_xr_native_h = 0;
static uint64_t s_xr_begin_pair = 0;
static void openxr_mirror_submit();
static int stereo_present(int x, int y, int w, int h);

// Present bookkeeping.
static int s_last_present_path = -1;
static int s_last_dx = 0, s_last_dy = 0, s_last_dw = 0, s_last_dh = 0;
static int s_force_present_remaining = 0;
static int s_hold_kind = 0;

// Untextured batch.
static constexpr int kFbCap = 10920;
static float s_fb[kFbCap * 6];
static int s_fb_n = 0;
static int s_fb_mode = GL_TRIANGLES;
static int s_fb_semi = -1, s_fb_mask = 0, s_fb_gate = 0, s_fb_depth = 0;
static int s_fbl_n = 0;

// Textured batch.
static constexpr int kTbCap = 8190;
static constexpr int kTexFloats = 27;
static float s_tb[kTbCap * kTexFloats];
static int s_tb_n = 0;
static int s_tb_semi = -1, s_tb_mask = 0, s_tb_filter = 0, s_tb_gate = 0, s_tb_depth = 0;
// Bounds of the depth-tested triangles queued in each batch: the colour pass
// writes no depth, so triangles of one draw do not hide each other; one
// that overlaps those already queued starts a new draw.
struct DepthBox {
    float x0, y0, x1, y1;
    int n;  // the batch's vertex count the bounds describe
};
static DepthBox s_fb_zbox = {0, 0, 0, 0, -1}, s_tb_zbox = {0, 0, 0, 0, -1};
static int s_tb_twin[4] = {0, 0, 0, 0};
static GLuint s_tb_bank_tex = 0;
// Mod texture banks: a texture per bank id made on first use, and the bank
// selected for the textured draws that follow (0: live VRAM).
static GLuint s_bank_tex[65536];
static GLuint s_selected_bank_tex = 0;
static int s_selected_bank_live_clut = 0;
static int s_tb_bank_live_clut = 0;
static GLuint s_tb_hd_tex = 0;

// Statistics.
static uint64_t s_batch_total = 0;
static uint64_t s_batch_reason[8];
static uint64_t s_scene_prims = 0, s_scene_prims_tex = 0, s_bdg_prims = 0;
static uint64_t s_cw_batches = 0;
static int s_cw_flush_depth = 0;
static double s_cw_flush_ms = 0.0;

struct BatchSite {
    int32_t code;
    uint64_t count;
};
static BatchSite s_batch_sites[256];

// ---------------------------------------------------------------- helpers

static void batch_site_note_in(int table, int code) {
    BatchSite* t = s_batch_sites + (table ? 128 : 0);
    for (int i = 0; i < 128; ++i) {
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
// Site codes are the source lines of the flush calls.
#define NOTE_TEX() batch_site_note_in(0, __LINE__)
#define NOTE_FLAT() batch_site_note_in(1, __LINE__)

static void rect_grow(GlDirtyRect* r, int x0, int y0, int x1, int y1) {
    if (!r->active) {
        *r = GlDirtyRect{x0, y0, x1, y1, 1};
        return;
    }
    r->x0 = std::min(r->x0, x0);
    r->y0 = std::min(r->y0, y0);
    r->x1 = std::max(r->x1, x1);
    r->y1 = std::max(r->y1, y1);
}

static bool cpu_authoritative() { return s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up; }

static void drain_gl_errors() {
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

static void present_lookup_uniforms();

static void gl_bind_fb_redirect(GLenum target, GLuint fb) {
    // With the present thread the window's framebuffer is the current slot.
    if (fb == 0 && gl_pt_on()) fb = gl_pt_target_fbo();
    p_glBindFramebuffer_raw(target, fb);
}

static void clean_state() {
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

static GLuint build_program_ex(const char* vs, const char* fs, int dual_source) {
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
    if (dual_source) {
        glBindFragDataLocationIndexed(p, 0, 0, "frag");
        glBindFragDataLocationIndexed(p, 0, 1, "blend_factor");
    }
    glLinkProgram(p);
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

static int make_fbo(GLuint* fbo, GLuint tex, GLuint rb) {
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

static GLuint make_texture(GLint internal, int w, int h, GLenum format, GLenum type) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (w > 0 && h > 0) glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

static void use_draw_uniforms(GLuint prog, GLint shift, GLint xoff, GLint xhalf, GLint xscale, GLint xcenter,
                              GLint zbias) {
    glUseProgram(prog);
    if (shift >= 0) glUniform1f(shift, s_shift_hr);
    if (xoff >= 0) glUniform1f(xoff, 0.0f);
    if (xhalf >= 0) glUniform1f(xhalf, 512.0f);
    if (xscale >= 0) glUniform1f(xscale, 1.0f);
    if (xcenter >= 0) glUniform1f(xcenter, 0.0f);
    if (zbias >= 0) glUniform1f(zbias, 0.0f);
}

static void lod_apply_uniforms() {
    if (!s_tex_prog) return;
    if (s_uAniso < 0) s_uAniso = glGetUniformLocation(s_tex_prog, "u_aniso");
    GLint prev = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
    glUseProgram(s_tex_prog);
    if (s_uAniso >= 0) glUniform1i(s_uAniso, s_tex_aniso);
    glUseProgram((GLuint)prev);
}

static void accurate_apply_uniforms() {
    if (!s_tex_prog) return;
    if (s_uAccurate < 0) s_uAccurate = glGetUniformLocation(s_tex_prog, "u_accurate");
    GLint prev = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &prev);
    glUseProgram(s_tex_prog);
    if (s_uAccurate >= 0) glUniform1i(s_uAccurate, s_accurate_blend);
    glUseProgram((GLuint)prev);
}

// ---------------------------------------------------------------- blend and stencil

static void apply_psx_blend(int mode) {
    mode &= 3;
    glEnable(GL_BLEND);
    const float half = s_accurate_blend ? 128.0f / 255.0f : 0.5f;
    const float quarter = s_accurate_blend ? 64.0f / 255.0f : 0.25f;
    switch (mode) {
    case 0:
        glBlendColor(half, half, half, half);
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
        break;
    case 1:
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    case 2:
        glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
        glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        break;
    default:
        glBlendColor(quarter, quarter, quarter, quarter);
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
        break;
    }
}

static void blend_for(int semi) {
    if (semi < 0)
        glDisable(GL_BLEND);
    else
        apply_psx_blend(semi);
}

// Mask bits as stencil bit 0.
static void stencil_for(int set, int check) {
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (check) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, set ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, set ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

static void hr_begin() {
    int x1 = s_area_x1, y1 = s_area_y1, x2 = s_area_x2, y2 = s_area_y2;
    const int S = s_hr_scale;
    glScissor(x1 * S, y1 * S, std::max(0, x2 - x1 + 1) * S, std::max(0, y2 - y1 + 1) * S);
}

static void bind_hr_target() {
    glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * s_hr_scale, 512 * s_hr_scale);
    glEnable(GL_SCISSOR_TEST);
}

// ---------------------------------------------------------------- PGXP depth and seams

static void flush_flat_batch_impl();
static void flush_tex_batch_impl();

// Environment values, read once.
static int s_pgxp_env_read = 0;
static float s_pgxp_depth_near = 1024.0f;
static float s_pgxp_depth_tol = 0.02f;
static float s_pgxp_fine_px = 1.0f;
static char s_pgxp_log_path[400] = {0};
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

static void pgxp_log_triangle(char letter, int mode, int blend, const float* x, const float* y, const float* z) {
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
    if (s_fb_n) {
        NOTE_FLAT();
        flush_flat_batch_impl();
    }
    if (s_tb_n) {
        NOTE_TEX();
        flush_tex_batch_impl();
    }
    // One quad over the drawing area and 1,024 columns either side (it also
    // covers native-wide margins), writing depth only.
    const float x0 = (float)(s_area_x1 - 1024), x1 = (float)(s_area_x2 + 1 + 1024);
    const float y0 = (float)s_area_y1, y1 = (float)(s_area_y2 + 1);
    const float quad[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x0, y1}, {x1, y1}};
    for (int i = 0; i < 6; ++i) {
        float* v = s_fb + i * 6;
        v[0] = quad[i][0];
        v[1] = quad[i][1];
        v[2] = v[3] = v[4] = 0.0f;
        v[5] = -1.0f;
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

static void depth_apply_ex(int mode, GLint zbias) {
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

static void depth_restore_ex(int mode, int textured, int n, GLint zbias) {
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
static bool depth_box_hits(DepthBox* b, int n, const float* x, const float* y) {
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

// ---------------------------------------------------------------- batch flushes

static void wide_route_batch(int textured, int n, int mode);
static void hiw_draw_batch(int textured, int n, int mode);

static void flush_flat_batch_impl() {
    wide_stencil_ready();
    const int n = s_fb_n;
    s_fb_n = 0;
    s_fbl_n = 0;
    if (n <= 0 || !s_raster_ok) return;
    bind_hr_target();
    hr_begin();
    blend_for(s_fb_semi);
    stencil_for(s_fb_mask, s_mask_check);
    if (s_fb_mode == GL_LINES) glLineWidth((float)s_hr_scale);
    glUseProgram(s_geo_prog);
    glBindVertexArray(s_geo_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)n * 24, s_fb, GL_STREAM_DRAW);
    depth_apply_ex(s_fb_depth, s_geo_uZbias);
    glDrawArrays((GLenum)s_fb_mode, 0, n);
    depth_restore_ex(s_fb_depth, 0, n, s_geo_uZbias);
    hiw_draw_batch(0, n, s_fb_mode);
    wide_route_batch(0, n, s_fb_mode);
    if (s_fb_mode == GL_LINES) glLineWidth(1.0f);
    clean_state();
}

// Textured passes: semi-transparency and mask bits for one batch.
static void tex_draw_passes_ex(int n, int semi, int set, int check, int note) {
    if (s_uSemimode >= 0) glUniform1i(s_uSemimode, std::max(semi, 0));
    if (semi >= 0 && (check || semi != 4)) {
        glDisable(GL_BLEND);
        stencil_for(set, check);
        glUniform1i(s_uSemipass, 1);
        glDrawArrays(GL_TRIANGLES, 0, n);
        apply_psx_blend(semi);
        glEnable(GL_STENCIL_TEST);
        glStencilMask(1);
        if (check) {
            glStencilFunc(GL_EQUAL, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
        } else {
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        }
        glUniform1i(s_uSemipass, 2);
        glDrawArrays(GL_TRIANGLES, 0, n);
    } else if (semi == 4) {
        glEnable(GL_BLEND);
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (set) {
            glEnable(GL_STENCIL_TEST);
            glStencilMask(1);
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        } else {
            glDisable(GL_STENCIL_TEST);
            if (note) s_stencil_valid = 0;
        }
        glUniform1i(s_uSemipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, n);
    } else {
        glDisable(GL_BLEND);
        if (check) {
            stencil_for(set, 1);
            glUniform1i(s_uSemipass, 0);
            glDrawArrays(GL_TRIANGLES, 0, n);
            // Mark the stencil under STP texels.
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glStencilFunc(GL_EQUAL, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
            glUniform1i(s_uSemipass, 2);
            glDrawArrays(GL_TRIANGLES, 0, n);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        } else {
            stencil_for(set, 0);
            glUniform1i(s_uSemipass, 0);
            glDrawArrays(GL_TRIANGLES, 0, n);
            if (!set && (note & 1)) s_stencil_valid = 0;
        }
    }
}

static void bind_textured_resources(GLuint vram_tex, GLuint clut_tex, GLuint hd_tex) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, vram_tex);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, clut_tex);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, hd_tex);
    glActiveTexture(GL_TEXTURE0);
}

static void flush_tex_batch_impl() {
    wide_stencil_ready();
    const int n = s_tb_n;
    s_tb_n = 0;
    if (n <= 0 || !s_raster_ok) return;
    ++s_cw_batches;
    ++s_batch_total;
    static uint64_t freq = 0;
    if (!freq) freq = SDL_GetPerformanceFrequency() ? SDL_GetPerformanceFrequency() : 1;
    const uint64_t t0 = s_cw_flush_depth == 0 ? SDL_GetPerformanceCounter() : 0;
    ++s_cw_flush_depth;
    bind_hr_target();
    hr_begin();
    glUseProgram(s_tex_prog);
    if (s_tb_bank_tex)
        bind_textured_resources(s_tb_bank_tex, s_tb_bank_live_clut ? s_raw_tex : s_tb_bank_tex,
                                s_tb_hd_tex ? s_tb_hd_tex : s_up_tex);
    else
        bind_textured_resources(s_raw_tex, s_raw_tex, s_tb_hd_tex ? s_tb_hd_tex : s_up_tex);
    if (s_uMaskset >= 0) glUniform1i(s_uMaskset, s_tb_mask);
    glBindVertexArray(s_tex_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)n * kTexFloats * 4, s_tb, GL_STREAM_DRAW);
    depth_apply_ex(s_tb_depth, s_tex_uZbias);
    tex_draw_passes_ex(n, s_tb_semi, s_tb_mask, s_mask_check, 1);
    depth_restore_ex(s_tb_depth, 1, n, s_tex_uZbias);
    hiw_draw_batch(1, n, GL_TRIANGLES);
    wide_route_batch(1, n, GL_TRIANGLES);
    clean_state();
    for (int u = 0; u < 3; ++u) {
        glActiveTexture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    if (--s_cw_flush_depth == 0) s_cw_flush_ms += (double)(SDL_GetPerformanceCounter() - t0) * 1000.0 / (double)freq;
}

static void flush_both_batches() {
    if (s_fb_n) {
        NOTE_FLAT();
        flush_flat_batch_impl();
    }
    if (s_tb_n) {
        NOTE_TEX();
        flush_tex_batch_impl();
    }
}

// ---------------------------------------------------------------- coherence log

static void present_dirty_mark(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x0 > x1 || y0 > y1) return;
    const int b0 = x0 >> 4, b1 = x1 >> 4;
    const uint64_t bits = (b1 == 63 ? ~0ull : ((1ull << (b1 + 1)) - 1)) & ~((1ull << b0) - 1);
    for (int j = y0 >> 4; j <= (y1 >> 4); ++j) s_present_dirty[j] |= bits;
    ++s_probe_dirty_marks;
}

void coh_record(int kind, int x0, int y0, int x1, int y1) {
    if (!s_coh_ring) s_coh_ring = static_cast<GlCoherenceEvent*>(std::calloc(65536, sizeof(GlCoherenceEvent)));
    const uint64_t n = s_coh_seq++;
    if (s_coh_ring) {
        GlCoherenceEvent& e = s_coh_ring[n & 65535];
        e.frame = (uint32_t)frame_now();
        e.kind = (uint8_t)kind;
        e.x0 = (int16_t)x0;
        e.y0 = (int16_t)y0;
        e.x1 = (int16_t)x1;
        e.y1 = (int16_t)y1;
    }
    if (kind == 1 || kind == 2 || kind == 4 || kind == 5) present_dirty_mark(x0, y0, x1, y1);
}

// Forgets the last present: everything is redrawn by the next presents.
static void stereo_invalidate();

static void invalidate_present_state() {
    stereo_invalidate();
    for (uint64_t& w : s_present_dirty) w = ~0ull;
    s_force_present_remaining = 8;
    s_last_present_path = -1;
    s_hold_kind = 0;
    interp_reset();
}

// Grows a scratch texture to at least the wanted size; 0 when the GPU
// refuses (reported once per scratch).
static int stage_tex_grow(GLuint tex, int* cw, int* ch, int ww, int wh, const char* label, int* logged) {
    if (*cw >= ww && *ch >= wh) return 1;
    const int nw = std::max(*cw, ww), nh = std::max(*ch, wh);
    bool ok = !(s_gl_max_dim > 0 && std::max(nw, nh) > s_gl_max_dim);
    if (ok) {
        drain_gl_errors();
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        if (glGetError() == GL_NO_ERROR) {
            glBindTexture(GL_TEXTURE_2D, 0);
            *cw = nw;
            *ch = nh;
            return 1;
        }
        if (*cw > 0 && *ch > 0)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *cw, *ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        drain_gl_errors();
        ok = false;
    }
    if (!*logged) {
        std::printf("korvantel: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", label, nw, nh, s_gl_max_dim,
                    *cw, *ch);
        std::fflush(stdout);
        *logged = 1;
    }
    return 0;
}

// ---------------------------------------------------------------- uploads, pack, read-back

static void flush_cpu_upload();
static void hiw_upload_rects(const GlDirtyRect* rects, int n);
static void hiw_copy(int sx, int sy, int dx, int dy, const int* cx, int nx, const int* cy, int ny, int w, int h);

static void up_add(int x0, int y0, int x1, int y1) {
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    if (x0 > x1 || y0 > y1) return;
    for (int i = 0; i < s_up_nrects; ++i) {
        GlDirtyRect& r = s_up_rects[i];
        if (x0 >= r.x0 && x1 <= r.x1 && y0 >= r.y0 && y1 <= r.y1) return;
        if (x0 <= r.x0 && x1 >= r.x1 && y0 <= r.y0 && y1 >= r.y1) {
            r = GlDirtyRect{x0, y0, x1, y1, 1};
            return;
        }
        if (y0 == r.y0 && y1 == r.y1 && x0 <= r.x1 + 1 && x1 >= r.x0 - 1) {
            r.x0 = std::min(r.x0, x0);
            r.x1 = std::max(r.x1, x1);
            return;
        }
        if (x0 == r.x0 && x1 == r.x1 && y0 <= r.y1 + 1 && y1 >= r.y0 - 1) {
            r.y0 = std::min(r.y0, y0);
            r.y1 = std::max(r.y1, y1);
            return;
        }
    }
    if (s_up_nrects < 16) {
        s_up_rects[s_up_nrects++] = GlDirtyRect{x0, y0, x1, y1, 1};
        return;
    }
    if (s_raster_ok) {
        flush_cpu_upload();
        s_up_rects[s_up_nrects++] = GlDirtyRect{x0, y0, x1, y1, 1};
        return;
    }
    GlDirtyRect b{x0, y0, x1, y1, 1};
    for (int i = 0; i < 16; ++i) rect_grow(&b, s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1);
    s_up_rects[0] = b;
    s_up_nrects = 1;
}

static void up_add_transfer(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int w1 = std::min(w, 1024 - x), h1 = std::min(h, 512 - y);
    up_add(x, y, x + w1 - 1, y + h1 - 1);
    if (w > w1) up_add(0, y, w - w1 - 1, y + h1 - 1);
    if (h > h1) up_add(x, 0, x + w1 - 1, h - h1 - 1);
    if (w > w1 && h > h1) up_add(0, 0, w - w1 - 1, h - h1 - 1);
}

// Queues the parts of a block that lie outside the displayed 24-bit band.
static bool depth24_band(int* x0, int* y0, int* x1, int* y1);

static void up_add_outside(int x0, int y0, int x1, int y1, int bx0, int by0, int bx1, int by1) {
    if (x1 < bx0 || x0 > bx1 || y1 < by0 || y0 > by1) {
        up_add(x0, y0, x1, y1);
        return;
    }
    if (y0 < by0) up_add(x0, y0, x1, by0 - 1);
    if (y1 > by1) up_add(x0, by1 + 1, x1, y1);
    const int ry0 = std::max(y0, by0), ry1 = std::min(y1, by1);
    if (x0 < bx0) up_add(x0, ry0, bx0 - 1, ry1);
    if (x1 > bx1) up_add(bx1 + 1, ry0, x1, ry1);
}

static void up_add_transfer_outside_band(int x, int y, int w, int h) {
    int bx0, by0, bx1, by1;
    if (!depth24_band(&bx0, &by0, &bx1, &by1)) {
        up_add_transfer(x, y, w, h);
        return;
    }
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int w1 = std::min(w, 1024 - x), h1 = std::min(h, 512 - y);
    up_add_outside(x, y, x + w1 - 1, y + h1 - 1, bx0, by0, bx1, by1);
    if (w > w1) up_add_outside(0, y, w - w1 - 1, y + h1 - 1, bx0, by0, bx1, by1);
    if (h > h1) up_add_outside(x, 0, x + w1 - 1, h - h1 - 1, bx0, by0, bx1, by1);
    if (w > w1 && h > h1) up_add_outside(0, 0, w - w1 - 1, h - h1 - 1, bx0, by0, bx1, by1);
}

static void draw_vram_quad(float x0, float y0, float x1, float y1) {
    const float q[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
    glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof q, q, GL_STREAM_DRAW);
}

static bool rt_up_diag_on() {
    if (s_rt_up_diag_on < 0) {
        const char* e = std::getenv("PSX_RUNTIME_PERF_DIAG");
        s_rt_up_diag_on = (e && e[0] && e[0] != '0') ? 1 : 0;
    }
    return s_rt_up_diag_on == 1;
}

static void flush_cpu_upload() {
    if (!s_raster_ok || s_up_nrects <= 0) return;
    const bool diag = rt_up_diag_on();
    uint64_t t0 = 0, t_conv = 0, t_up = 0;
    if (diag) {
        ++s_rt_up_diag[0];
        s_rt_up_diag[1] += (uint64_t)s_up_nrects;
    }
    flush_both_batches();
    hiw_flush_queue();
    GlDirtyRect rects[16];
    const int n = s_up_nrects;
    std::memcpy(rects, s_up_rects, sizeof(GlDirtyRect) * (size_t)n);
    s_up_nrects = 0;
    for (int i = 0; i < n; ++i) {
        const GlDirtyRect& r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        coh_record(1, r.x0, r.y0, r.x1, r.y1);
        if (diag) {
            s_rt_up_diag[2] += (uint64_t)w * (uint64_t)h;
            t0 = SDL_GetPerformanceCounter();
        }
        uint8_t* o = s_conv;
        for (int yy = r.y0; yy <= r.y1; ++yy) {
            const uint16_t* row = s_vram + yy * 1024;
            for (int xx = r.x0; xx <= r.x1; ++xx) {
                const uint16_t p = row[xx];
                *o++ = (uint8_t)((p & 31) << 3);
                *o++ = (uint8_t)(((p >> 5) & 31) << 3);
                *o++ = (uint8_t)(((p >> 10) & 31) << 3);
                *o++ = (p & 0x8000) ? 255 : 0;
            }
        }
        if (diag) {
            const uint64_t t1 = SDL_GetPerformanceCounter();
            t_conv += t1 - t0;
            t0 = t1;
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, s_up_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
        glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        s_vram + r.y0 * 1024 + r.x0);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (diag) t_up += SDL_GetPerformanceCounter() - t0;
    }
    if (diag) t0 = SDL_GetPerformanceCounter();
    const int S = s_hr_scale;
    bind_hr_target();
    glDisable(GL_BLEND);
    glUseProgram(s_blit_prog);
    glBindVertexArray(s_blit_vao);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_up_tex);
    glUniform1i(s_uBlitSrc, 0);
    glUniform1i(s_uBlitMaskset, 0);
    glUniform1i(s_uBlitSrcDiv, S);
    glUniform2i(s_uBlitSrcOff, 0, 0);
    if (s_uBlitShift >= 0) glUniform1f(s_uBlitShift, s_shift_hr);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    for (int i = 0; i < n; ++i) {
        const GlDirtyRect& r = rects[i];
        glScissor(r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
        draw_vram_quad((float)r.x0, (float)r.y0, (float)(r.x1 + 1), (float)(r.y1 + 1));
        glStencilFunc(GL_ALWAYS, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        glUniform1i(s_uBlitPass, 1);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glStencilFunc(GL_ALWAYS, 1, 1);
        glUniform1i(s_uBlitPass, 2);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    clean_state();
    hiw_upload_rects(rects, n);
    if (diag) {
        s_rt_up_diag[3] += t_conv;
        s_rt_up_diag[4] += t_up;
        s_rt_up_diag[5] += SDL_GetPerformanceCounter() - t0;
    }
}

static void pack_flush() {
    if (!s_raster_ok || !s_pack_dirty.active || s_fg_drawing) return;
    hiw_flush_queue();
    const GlDirtyRect r = s_pack_dirty;
    s_pack_dirty.active = 0;
    coh_record(6, r.x0, r.y0, r.x1, r.y1);
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    if (s_hd_native_authority) {
        glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        s_vram + r.y0 * 1024 + r.x0);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    glViewport(0, 0, 1024, 512);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x0, r.y0, w, h);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glUseProgram(s_pack_prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    glUniform1i(s_uPackHr, 0);
    glUniform1i(s_uPackScale, s_hr_scale);
    glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    clean_state();
}

static bool overlaps(const GlDirtyRect& r, int x0, int y0, int x1, int y1) {
    return r.active && x0 <= r.x1 && x1 >= r.x0 && y0 <= r.y1 && y1 >= r.y0;
}

static void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y) {
    if (!s_pack_dirty.active) return;
    bool hit = false;
    if (page_x >= 0) {
        const int W = depth == 0 ? 64 : depth == 1 ? 128 : 256;
        const int y1 = page_y == 0 ? 255 : 511;
        hit = overlaps(s_pack_dirty, page_x, page_y, page_x + W - 1, y1);
    }
    if (!hit && depth < 2) {
        const int n = depth == 0 ? 16 : 256;
        hit = overlaps(s_pack_dirty, clut_x, clut_y, clut_x + n - 1, clut_y);
    }
    if (!hit) return;
    flush_both_batches();
    pack_flush();
}

static void ensure_cpu() {
    if (!s_raster_ok || !s_gpu_dirty) return;
    if (cpu_authoritative() || psx_netplay_active()) {
        s_gpu_dirty = 0;
        s_cpu_dirty.active = 0;
        return;
    }
    flush_both_batches();
    flush_cpu_upload();
    if (s_pack_dirty.active && !s_fg_drawing) pack_flush();
    GlDirtyRect r = s_cpu_dirty.active ? s_cpu_dirty : GlDirtyRect{0, 0, 1023, 511, 1};
    r.x0 = std::clamp(r.x0, 0, 1023);
    r.x1 = std::clamp(r.x1, 0, 1023);
    r.y0 = std::clamp(r.y0, 0, 511);
    r.y1 = std::clamp(r.y1, 0, 511);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                 s_vram + r.y0 * 1024 + r.x0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    s_gpu_dirty = 0;
    s_cpu_dirty.active = 0;
    coh_record(7, r.x0, r.y0, r.x1, r.y1);
}

static void fill_segment(int x, int y, int w, int h, float r, float g, float b) {
    const int S = s_hr_scale;
    glScissor(x * S, y * S, w * S, h * S);
    glClearColor(r, g, b, 0.0f);
    glClearStencil(0);
    glStencilMask(255);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    const int x1 = std::min(x + w - 1, 1023), y1 = std::min(y + h - 1, 511);
    rect_grow(&s_pack_dirty, x, y, x1, y1);
    if (!cpu_authoritative()) rect_grow(&s_cpu_dirty, x, y, x1, y1);
}

// ---------------------------------------------------------------- 24-bit scan-out

// The displayed band of a 24-bit display in VRAM words, cut at the VRAM
// edges; false when empty.
static bool depth24_band(int* x0, int* y0, int* x1, int* y1) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int B = std::max(8, (int)((3 * info.width + 1) >> 1));
    const int D = std::max(1, (int)info.lines);
    *x0 = (int)(info.vram_x & 1023);
    *y0 = (int)(info.vram_y & 511);
    *x1 = std::min(*x0 + B - 1, 1023);
    *y1 = std::min(*y0 + D - 1, 511);
    return *x1 >= *x0 && *y1 >= *y0;
}

void depth24_mark_scanout_band() {
    int x0, y0, x1, y1;
    if (depth24_band(&x0, &y0, &x1, &y1)) rect_grow(&s_d24_skip_fb, x0, y0, x1, y1);
}

// Whether a block write is a video frame shown by the 24-bit display.
static bool depth24_is_video_frame(int x, int y, int w, int h) {
    if (!s_depth24_skip_up || !gpu_display_is_depth24() || w <= 0 || h <= 0) return false;
    if (w <= 256 && h <= 256) return false;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int B = std::max(8, (int)((3 * info.width + 1) >> 1));
    const int D = std::max(1, (int)info.lines);
    const int bx = (int)(info.vram_x & 1023), by = (int)(info.vram_y & 511);
    const int wx = x & 1023, wy = y & 511;
    if (wx >= bx + B || wx + w <= bx || wy >= by + D || wy + h <= by) return false;
    return (h >= D - 8 && h <= D + 16 && w >= ((3 * B) >> 2)) || (int64_t)w * h >= ((int64_t)B * D) >> 1;
}

int depth24_upload_policy() {
    // The render thread replays work recorded while a 15-bit display showed
    // (a 24-bit display keeps every operation on the emulation thread); the
    // display may have changed since, which must not reach its replay.
    if (gpu_display_is_depth24() && !rt_on_render_thread()) {
        if (!s_depth24_skip_up) {
            // CPU VRAM becomes the only authority: it takes what the GPU
            // drew, and the GPU copies take the CPU writes still queued
            // (dropping them would leave stale words there for later
            // textured draws and read-backs).
            ensure_cpu();
            flush_cpu_upload();
            s_d24_skip_fb.active = 0;
        }
        s_depth24_skip_up = 1;
        return 1;
    }
    if (!s_depth24_skip_up) return 0;
    s_depth24_skip_up = 0;
    if (s_raster_ok && s_d24_skip_fb.active) {
        const GlDirtyRect b = s_d24_skip_fb;
        flush_both_batches();
        hiw_flush_queue();
        const int S = s_hr_scale;
        const int bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
        glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
        glDisable(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
        glViewport(0, 0, 1024 * S, 512 * S);
        glEnable(GL_SCISSOR_TEST);
        glScissor(b.x0 * S, b.y0 * S, bw * S, bh * S);
        glClearColor(0, 0, 0, 0);
        glClearStencil(0);
        glStencilMask(255);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        hiw_clear_rect(b.x0, b.y0, bw, bh, 0.0f, 0.0f, 0.0f);
        if (s_raw_fbo) {
            const GLuint zero[4] = {0, 0, 0, 0};
            glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
            glViewport(0, 0, 1024, 512);
            glScissor(b.x0, b.y0, bw, bh);
            glClearBufferuiv(GL_COLOR, 0, zero);
        }
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        const int x0 = std::clamp(b.x0, 0, 1023), y0 = std::clamp(b.y0, 0, 511);
        const int x1 = std::clamp(b.x1, 0, 1023), y1 = std::clamp(b.y1, 0, 511);
        rect_grow(&s_pack_dirty, x0, y0, x1, y1);
        if (!s_cpu_auth_dual && !s_hd_native_authority) {
            rect_grow(&s_cpu_dirty, x0, y0, x1, y1);
            s_gpu_dirty = 1;
        }
        present_dirty_mark(x0, y0, x1, y1);
        s_d24_skip_fb.active = 0;
        flush_cpu_upload();
    } else if (s_raster_ok && s_up_nrects) {
        flush_cpu_upload();
    }
    gpu_depth24_upload_span_reset();
    invalidate_present_state();
    return 0;
}

// ---------------------------------------------------------------- VRAM copy

// Cut points of one axis of a copy: where the source or the destination
// passes the VRAM edge. Returns the number of pieces; cuts[0] = 0 and
// cuts[n] = len.
static int copy_cuts(int src, int dst, int len, int edge, int cuts[4]) {
    int n = 0;
    cuts[n++] = 0;
    int a = edge - src, b = edge - dst;
    if (a > b) std::swap(a, b);
    if (a > 0 && a < len) cuts[n++] = a;
    if (b > 0 && b < len && b != a) cuts[n++] = b;
    cuts[n] = len;
    return n;
}

// The copy on the scaled surface. Both rectangles wrap at the VRAM edges
// as on the console; the copy is split at every wrap point and all source
// pieces are staged before any destination piece is written, so an
// overlapping copy moves the source's old contents.
static void gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (w < 1 || h < 1) return;
    flush_both_batches();
    flush_cpu_upload();
    if (!s_raster_ok) return;
    sx &= 1023;
    sy &= 511;
    dx &= 1023;
    dy &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int S = s_hr_scale;
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w * S, h * S, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return;
    int cx[4], cy[4];
    const int nx = copy_cuts(sx, dx, w, 1024, cx), ny = copy_cuts(sy, dy, h, 512, cy);
    // The tiles first: their pieces staged from the 1x surface must see it
    // before this copy changes it.
    hiw_copy(sx, sy, dx, dy, cx, nx, cy, ny, w, h);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int px = (sx + cx[i]) & 1023, py = (sy + cy[j]) & 511;
            const int pw = cx[i + 1] - cx[i], ph = cy[j + 1] - cy[j];
            glBlitFramebuffer(px * S, py * S, (px + pw) * S, (py + ph) * S, cx[i] * S, cy[j] * S,
                              (cx[i] + pw) * S, (cy[j] + ph) * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    bind_hr_target();
    glDisable(GL_BLEND);
    glUseProgram(s_blit_prog);
    glBindVertexArray(s_blit_vao);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    glUniform1i(s_uBlitSrc, 0);
    glUniform1i(s_uBlitMaskset, s_mask_set);
    glUniform1i(s_uBlitSrcDiv, 1);
    if (s_uBlitShift >= 0) glUniform1f(s_uBlitShift, s_shift_hr);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int qx = (dx + cx[i]) & 1023, qy = (dy + cy[j]) & 511;
            const int pw = cx[i + 1] - cx[i], ph = cy[j + 1] - cy[j];
            glScissor(qx * S, qy * S, pw * S, ph * S);
            glUniform2i(s_uBlitSrcOff, (cx[i] - qx) * S, (cy[j] - qy) * S);
            draw_vram_quad((float)qx, (float)qy, (float)(qx + pw), (float)(qy + ph));
            // Texels without bit 15, then texels with it; the stencil
            // keeps following bit 15 of what lands.
            glUniform1i(s_uBlitPass, 1);
            if (s_mask_check) {
                glStencilFunc(GL_EQUAL, 0, 1);
                glStencilOp(GL_KEEP, GL_KEEP, s_mask_set ? GL_INVERT : GL_KEEP);
            } else {
                glStencilFunc(GL_ALWAYS, s_mask_set ? 1 : 0, 1);
                glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            }
            glDrawArrays(GL_TRIANGLES, 0, 6);
            glUniform1i(s_uBlitPass, 2);
            if (s_mask_check) {
                glStencilFunc(GL_EQUAL, 0, 1);
                glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
            } else {
                glStencilFunc(GL_ALWAYS, 1, 1);
                glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            }
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
    glBindTexture(GL_TEXTURE_2D, 0);
    clean_state();
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int px = (sx + cx[i]) & 1023, py = (sy + cy[j]) & 511;
            const int qx = (dx + cx[i]) & 1023, qy = (dy + cy[j]) & 511;
            const int pw = cx[i + 1] - cx[i], ph = cy[j + 1] - cy[j];
            rect_grow(&s_pack_dirty, qx, qy, qx + pw - 1, qy + ph - 1);
            if (!cpu_authoritative()) {
                rect_grow(&s_cpu_dirty, qx, qy, qx + pw - 1, qy + ph - 1);
                s_gpu_dirty = 1;
            }
            coh_record(3, px, py, px + pw - 1, py + ph - 1);
            coh_record(4, qx, qy, qx + pw - 1, qy + ph - 1);
        }
}

// ---------------------------------------------------------------- mask-bit stencil rebuild

static uint64_t s_stencil_rebuild_px = 0;

// Draws the stencil program over the bound target: every texel whose copy
// in the scratch (at the fragment position minus `off`) has alpha >= 0.5
// gets stencil bit 0. The caller has bound the target and set the scissor.
static void stencil_from_scratch(int off_x, int off_y) {
    glStencilMask(1);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glDisable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glUseProgram(s_stencil_prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    glUniform1i(s_uStencilSrc, 0);
    glUniform2i(s_uStencilOff, off_x, off_y);
    glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// A whole target's stencil rebuilt from its alpha.
static void rebuild_target_stencil(GLuint fbo, int w, int h) {
    if (!fbo || w <= 0 || h <= 0) return;
    if (s_scratch_w < w || s_scratch_h < h) {
        const int nw = std::max(s_scratch_w, w), nh = std::max(s_scratch_h, h);
        glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        s_scratch_w = nw;
        s_scratch_h = nh;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    glDisable(GL_SCISSOR_TEST);
    stencil_from_scratch(0, 0);
    s_stencil_rebuild_px += (uint64_t)w * (uint64_t)h;
    glDisable(GL_STENCIL_TEST);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// A rectangle of a W x H target (texels), in tiles of at most 2048 x 2048.
static void rebuild_target_stencil_tiled(GLuint fbo, int W, int H, int x, int y, int w, int h) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, W), y1 = std::min(y + h, H);
    if (!fbo || x0 >= x1 || y0 >= y1) return;
    const int tw = std::min(2048, x1 - x0), th = std::min(2048, y1 - y0);
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, tw, th, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return;
    for (int ty = y0; ty < y1; ty += th) {
        for (int tx = x0; tx < x1; tx += tw) {
            const int cw = std::min(tw, x1 - tx), ch = std::min(th, y1 - ty);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
            glBlitFramebuffer(tx, ty, tx + cw, ty + ch, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            glViewport(0, 0, W, H);
            glEnable(GL_SCISSOR_TEST);
            glScissor(tx, ty, cw, ch);
            stencil_from_scratch(tx, ty);
            s_stencil_rebuild_px += (uint64_t)cw * (uint64_t)ch;
        }
    }
    glUniform2i(s_uStencilOff, 0, 0);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// ---------------------------------------------------------------- high-resolution window tiles
//
// In window mode the high-resolution surface stays at 1x and only the
// displayed columns get copies at the output scale: up to four tiles, each
// a run of whole 64-column groups over all 512 rows. Every batch drawn into
// the 1x surface is drawn again into each tile its drawing area touches.

struct HiwTile {
    int x0, x1;
    GLuint tex, fbo, rb;
};
static HiwTile s_hiw_t[4];
static int s_hiw_n = 0;
static uint64_t s_hiw_grows = 0;
static int s_hiw_refused_logged = 0;
static GLint s_bhi_uSrc = -1, s_bhi_uPass = -1, s_bhi_uMaskset = -1, s_bhi_uSrcDiv = -1, s_bhi_uSrcOff = -1,
             s_bhi_uShift = -1, s_bhi_uXoff = -1, s_bhi_uXhalf = -1;
static GLuint s_bhi_prog_seen = 0;

int gl_hiw_tiles(int* x0, int* x1, int cap) {
    for (int i = 0; i < s_hiw_n && i < cap; ++i) {
        if (x0) x0[i] = s_hiw_t[i].x0;
        if (x1) x1[i] = s_hiw_t[i].x1;
    }
    return s_hiw_n;
}

static void hiw_forget_all() {
    s_hiw_n = 0;
    for (HiwTile& t : s_hiw_t) t = HiwTile{0, 0, 0, 0, 0};
}

static void hiw_delete_tile(HiwTile& t) {
    if (t.fbo) glDeleteFramebuffers(1, &t.fbo);
    if (t.rb) glDeleteRenderbuffers(1, &t.rb);
    if (t.tex) glDeleteTextures(1, &t.tex);
    t = HiwTile{0, 0, 0, 0, 0};
}

// A new tile over columns [x0, x1) replacing the tiles of bit mask
// `replace`; its index, or -1 when it cannot be had.
static int hiw_alloc_tile(int x0, int x1, unsigned replace) {
    const int O = s_out_scale;
    int kept = 0;
    uint64_t cols = (uint64_t)(x1 - x0);
    for (int i = 0; i < s_hiw_n; ++i)
        if (!(replace & (1u << i))) {
            ++kept;
            cols += (uint64_t)(s_hiw_t[i].x1 - s_hiw_t[i].x0);
        }
    if (kept > 3 || x0 >= x1) return -1;
    if (s_gl_max_dim > 0 && s_gl_max_dim < std::max(O * (x1 - x0), 512 * O)) return -1;
    const uint64_t bytes = 4096ull * (uint64_t)O * (uint64_t)O * cols;
    if (s_vram_budget != 0 && s_vram_budget < bytes) return -1;
    const int tw = O * (x1 - x0), th = 512 * O;
    drain_gl_errors();
    HiwTile n{x0, x1, 0, 0, 0};
    n.tex = make_texture(GL_RGBA8, tw, th, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, &n.rb);
    glBindRenderbuffer(GL_RENDERBUFFER, n.rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, tw, th);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (glGetError() != GL_NO_ERROR || !make_fbo(&n.fbo, n.tex, n.rb)) {
        hiw_delete_tile(n);
        drain_gl_errors();
        return -1;
    }
    // Seed: the 1x columns scaled up, then every existing tile's overlap at
    // full resolution; depth cleared.
    glBindFramebuffer(GL_FRAMEBUFFER, n.fbo);
    glDisable(GL_SCISSOR_TEST);
    glClearDepth(1.0);
    glClearStencil(0);
    glStencilMask(255);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, n.fbo);
    glBlitFramebuffer(x0, 0, x1, 512, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile& t = s_hiw_t[i];
        const int a = std::max(x0, t.x0), b = std::min(x1, t.x1);
        if (a >= b) continue;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
        glBlitFramebuffer((a - t.x0) * O, 0, (b - t.x0) * O, th, (a - x0) * O, 0, (b - x0) * O, th,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (glGetError() != GL_NO_ERROR) {
        hiw_delete_tile(n);
        drain_gl_errors();
        return -1;
    }
    int k = 0;
    for (int i = 0; i < s_hiw_n; ++i) {
        if (replace & (1u << i)) {
            hiw_delete_tile(s_hiw_t[i]);
            continue;
        }
        s_hiw_t[k++] = s_hiw_t[i];
    }
    s_hiw_t[k] = n;
    s_hiw_n = k + 1;
    for (int i = s_hiw_n; i < 4; ++i) s_hiw_t[i] = HiwTile{0, 0, 0, 0, 0};
    ++s_hiw_grows;
    rebuild_target_stencil_tiled(n.fbo, tw, th, 0, 0, tw, th);
    const unsigned long long mib = (4096ull * (uint64_t)O * (uint64_t)O * (uint64_t)(x1 - x0)) >> 20;
    std::printf("korvantel: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, O, tw,
                th, mib, s_hiw_n, s_hiw_n == 1 ? "" : "s");
    std::fflush(stdout);
    return s_hiw_n - 1;
}

// The tile covering columns [a, b), made when needed; -1 when none fits.
static int hiw_ensure(int a, int b) {
    if (!s_hiw || !s_raster_ok) return -1;
    a = std::max(a, 0);
    b = std::min(b, 1024);
    if (a >= b) return -1;
    hiw_flush_queue();
    const int d = a & ~63, e = std::min(1024, (b + 63) & ~63);
    if (s_hiw_n == 0) {
        const int r = hiw_alloc_tile(d, e, 0);
        if (r >= 0) return r;
    } else {
        for (int i = 0; i < s_hiw_n; ++i)
            if (s_hiw_t[i].x0 <= a && b <= s_hiw_t[i].x1) return i;
        int lo = d, hi = e;
        for (int i = 0; i < s_hiw_n; ++i) {
            lo = std::min(lo, s_hiw_t[i].x0);
            hi = std::max(hi, s_hiw_t[i].x1);
        }
        int r = hiw_alloc_tile(lo, hi, (1u << s_hiw_n) - 1);
        if (r >= 0) return r;
        // Only the tiles the range overlaps (growing while the span does).
        lo = d;
        hi = e;
        unsigned mask = 0;
        for (bool grew = true; grew;) {
            grew = false;
            for (int i = 0; i < s_hiw_n; ++i)
                if (!(mask & (1u << i)) && s_hiw_t[i].x0 < hi && s_hiw_t[i].x1 > lo) {
                    mask |= 1u << i;
                    lo = std::min(lo, s_hiw_t[i].x0);
                    hi = std::max(hi, s_hiw_t[i].x1);
                    grew = true;
                }
        }
        r = hiw_alloc_tile(lo, hi, mask);
        if (r >= 0) return r;
        // Last, a tile of the range alone beside the others (draws reach
        // every tile they touch, so an overlap stays coherent).
        if (mask) {
            r = hiw_alloc_tile(d, e, 0);
            if (r >= 0) return r;
        }
    }
    if (!s_hiw_refused_logged) {
        std::printf("korvantel: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                    "%llu MiB budget); that display presents at 1x\n",
                    d, e, s_out_scale, s_hiw_n, s_hiw_n == 1 ? "" : "s", s_gl_max_dim,
                    (unsigned long long)(s_vram_budget >> 20));
        std::fflush(stdout);
        s_hiw_refused_logged = 1;
    }
    return -1;
}

// Binds tile i for drawing in VRAM coordinates with the program's
// uniforms; scissor to columns [c0, c1) and rows [r0, r1) (VRAM pixels).
static void hiw_bind_tile(int i, int c0, int c1, int r0, int r1, GLint sh, GLint xo, GLint xh) {
    const HiwTile& t = s_hiw_t[i];
    const int O = s_out_scale, w = t.x1 - t.x0;
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glViewport(0, 0, O * w, 512 * O);
    glEnable(GL_SCISSOR_TEST);
    glScissor((c0 - t.x0) * O, r0 * O, (c1 - c0) * O, (r1 - r0) * O);
    if (sh >= 0) glUniform1f(sh, s_shift_hi);
    if (xo >= 0) glUniform1f(xo, (float)-t.x0);
    if (xh >= 0) glUniform1f(xh, (float)w * 0.5f);
}

static void hiw_unbind(GLint sh, GLint xo, GLint xh) {
    if (sh >= 0) glUniform1f(sh, s_shift_hr);
    if (xo >= 0) glUniform1f(xo, 0.0f);
    if (xh >= 0) glUniform1f(xh, 512.0f);
    glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * s_hr_scale, 512 * s_hr_scale);
}

// Draws the batch just drawn into the 1x surface into every tile its
// drawing area touches (program, textures and vertices still bound).
static void hiw_draw_batch(int textured, int n, int mode) {
    if (!s_hiw || s_hiw_n == 0 || n <= 0) return;
    const int ax0 = std::max(s_area_x1, 0), ax1 = std::min(s_area_x2 + 1, 1024);
    const int ay0 = std::max(s_area_y1, 0), ay1 = std::min(s_area_y2 + 1, 512);
    if (ax0 >= ax1 || ay0 >= ay1) return;
    const GLint sh = textured ? s_tex_uShift : s_geo_uShift, xo = textured ? s_tex_uXoff : s_geo_uXoff,
                xh = textured ? s_tex_uXhalf : s_geo_uXhalf, zb = textured ? s_tex_uZbias : s_geo_uZbias;
    const int depth = textured ? s_tb_depth : s_fb_depth;
    bool drawn = false;
    for (int i = 0; i < s_hiw_n; ++i) {
        const int c0 = std::max(ax0, s_hiw_t[i].x0), c1 = std::min(ax1, s_hiw_t[i].x1);
        if (c0 >= c1) continue;
        hiw_bind_tile(i, c0, c1, ay0, ay1, sh, xo, xh);
        drawn = true;
        if (textured) {
            depth_apply_ex(depth, zb);
            tex_draw_passes_ex(n, s_tb_semi, s_tb_mask, s_mask_check, 0);
            depth_restore_ex(depth, 1, n, zb);
        } else {
            blend_for(s_fb_semi);
            stencil_for(s_fb_mask, s_mask_check);
            if (mode == GL_LINES) glLineWidth((float)s_out_scale);
            depth_apply_ex(depth, zb);
            glDrawArrays((GLenum)mode, 0, n);
            depth_restore_ex(depth, 0, n, zb);
        }
    }
    if (drawn) hiw_unbind(sh, xo, xh);
}

void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b) {
    if (!s_hiw || s_hiw_n == 0 || w <= 0 || h <= 0) return;
    hiw_flush_queue();
    const int O = s_out_scale;
    const int y0 = std::max(y, 0), y1 = std::min(y + h, 512);
    if (y0 >= y1) return;
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile& t = s_hiw_t[i];
        const int c0 = std::max(x, t.x0), c1 = std::min(x + w, t.x1);
        if (c0 >= c1) continue;
        glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        glEnable(GL_SCISSOR_TEST);
        glScissor((c0 - t.x0) * O, y0 * O, (c1 - c0) * O, (y1 - y0) * O);
        glClearColor(r, g, b, 0.0f);
        glClearStencil(0);
        glStencilMask(255);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The blit program for drawing into a tile: bound with its source on unit 0.
static void hiw_blit_begin(int i, GLuint src, int src_div, int off_x, int off_y, int mask_set) {
    if (s_bhi_prog_seen != s_blit_hi_prog) {
        s_bhi_prog_seen = s_blit_hi_prog;
        s_bhi_uSrc = glGetUniformLocation(s_blit_hi_prog, "u_src");
        s_bhi_uPass = glGetUniformLocation(s_blit_hi_prog, "u_stp_pass");
        s_bhi_uMaskset = glGetUniformLocation(s_blit_hi_prog, "u_maskset");
        s_bhi_uSrcDiv = glGetUniformLocation(s_blit_hi_prog, "u_src_div");
        s_bhi_uSrcOff = glGetUniformLocation(s_blit_hi_prog, "u_src_off");
        s_bhi_uShift = glGetUniformLocation(s_blit_hi_prog, "u_shift");
        s_bhi_uXoff = glGetUniformLocation(s_blit_hi_prog, "u_xoff");
        s_bhi_uXhalf = glGetUniformLocation(s_blit_hi_prog, "u_xhalf");
    }
    const HiwTile& t = s_hiw_t[i];
    const int O = s_out_scale;
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glViewport(0, 0, O * (t.x1 - t.x0), 512 * O);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glUseProgram(s_blit_hi_prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src);
    glUniform1i(s_bhi_uSrc, 0);
    glUniform1i(s_bhi_uMaskset, mask_set);
    glUniform1i(s_bhi_uSrcDiv, src_div);
    glUniform2i(s_bhi_uSrcOff, off_x, off_y);
    glUniform1f(s_bhi_uShift, s_shift_hi);
    glUniform1f(s_bhi_uXoff, (float)-t.x0);
    glUniform1f(s_bhi_uXhalf, (float)(t.x1 - t.x0) * 0.5f);
    glBindVertexArray(s_blit_vao);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
}

// CPU uploads into the tiles: the upload texture's words at the output
// scale, with their bit 15 into the stencil.
static void hiw_upload_rects(const GlDirtyRect* rects, int n) {
    if (!s_hiw || s_hiw_n == 0) return;
    const int O = s_out_scale;
    for (int t = 0; t < s_hiw_n; ++t) {
        const HiwTile& T = s_hiw_t[t];
        bool bound = false;
        for (int i = 0; i < n; ++i) {
            const GlDirtyRect& r = rects[i];
            const int c0 = std::max(r.x0, T.x0), c1 = std::min(r.x1 + 1, T.x1);
            if (c0 >= c1) continue;
            if (!bound) {
                hiw_blit_begin(t, s_up_tex, O, T.x0, 0, 0);
                bound = true;
            }
            glScissor((c0 - T.x0) * O, r.y0 * O, (c1 - c0) * O, (r.y1 - r.y0 + 1) * O);
            draw_vram_quad((float)c0, (float)r.y0, (float)c1, (float)(r.y1 + 1));
            glStencilFunc(GL_ALWAYS, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            glUniform1i(s_bhi_uPass, 1);
            glDrawArrays(GL_TRIANGLES, 0, 6);
            glStencilFunc(GL_ALWAYS, 1, 1);
            glUniform1i(s_bhi_uPass, 2);
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    clean_state();
}

// A copy into the tiles: every source piece is staged at the output scale
// (from a tile holding its columns, else the 1x surface scaled up) before
// any destination is written; then each tile takes the pieces it holds.
static void hiw_copy(int sx, int sy, int dx, int dy, const int* cx, int nx, const int* cy, int ny, int w, int h) {
    if (!s_hiw || s_hiw_n == 0) return;
    const int O = s_out_scale;
    bool any = false;
    for (int t = 0; t < s_hiw_n && !any; ++t)
        for (int i = 0; i < nx; ++i) {
            const int qx = (dx + cx[i]) & 1023, pw = cx[i + 1] - cx[i];
            if (qx < s_hiw_t[t].x1 && qx + pw > s_hiw_t[t].x0) any = true;
        }
    if (!any) return;
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w * O, h * O, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    glDisable(GL_SCISSOR_TEST);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int px = (sx + cx[i]) & 1023, py = (sy + cy[j]) & 511;
            const int pw = cx[i + 1] - cx[i], ph = cy[j + 1] - cy[j];
            int src = -1;
            for (int t = 0; t < s_hiw_n; ++t)
                if (s_hiw_t[t].x0 <= px && px + pw <= s_hiw_t[t].x1) src = t;
            if (src >= 0) {
                const HiwTile& T = s_hiw_t[src];
                glBindFramebuffer(GL_READ_FRAMEBUFFER, T.fbo);
                glBlitFramebuffer((px - T.x0) * O, py * O, (px - T.x0 + pw) * O, (py + ph) * O, cx[i] * O, cy[j] * O,
                                  (cx[i] + pw) * O, (cy[j] + ph) * O, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            } else {
                glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
                glBlitFramebuffer(px, py, px + pw, py + ph, cx[i] * O, cy[j] * O, (cx[i] + pw) * O, (cy[j] + ph) * O,
                                  GL_COLOR_BUFFER_BIT, GL_NEAREST);
            }
        }
    for (int t = 0; t < s_hiw_n; ++t) {
        const HiwTile& T = s_hiw_t[t];
        bool bound = false;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int qx = (dx + cx[i]) & 1023, qy = (dy + cy[j]) & 511;
                const int pw = cx[i + 1] - cx[i], ph = cy[j + 1] - cy[j];
                const int c0 = std::max(qx, T.x0), c1 = std::min(qx + pw, T.x1);
                if (c0 >= c1) continue;
                if (!bound) {
                    hiw_blit_begin(t, s_scratch_tex, 1, 0, 0, s_mask_set);
                    bound = true;
                }
                glScissor((c0 - T.x0) * O, qy * O, (c1 - c0) * O, ph * O);
                glUniform2i(s_bhi_uSrcOff, (cx[i] - (qx - T.x0)) * O, (cy[j] - qy) * O);
                draw_vram_quad((float)c0, (float)qy, (float)c1, (float)(qy + ph));
                glUniform1i(s_bhi_uPass, 1);
                if (s_mask_check) {
                    glStencilFunc(GL_EQUAL, 0, 1);
                    glStencilOp(GL_KEEP, GL_KEEP, s_mask_set ? GL_INVERT : GL_KEEP);
                } else {
                    glStencilFunc(GL_ALWAYS, s_mask_set ? 1 : 0, 1);
                    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
                }
                glDrawArrays(GL_TRIANGLES, 0, 6);
                glUniform1i(s_bhi_uPass, 2);
                if (s_mask_check) {
                    glStencilFunc(GL_EQUAL, 0, 1);
                    glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
                } else {
                    glStencilFunc(GL_ALWAYS, 1, 1);
                    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
                }
                glDrawArrays(GL_TRIANGLES, 0, 6);
            }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    clean_state();
}

// Stencil rebuild of the tiles over the stale columns.
static void hiw_rebuild_stencils(const GlDirtyRect& r) {
    if (!s_hiw || !r.active) return;
    const int O = s_out_scale;
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile& t = s_hiw_t[i];
        const int c0 = std::max(r.x0, t.x0), c1 = std::min(r.x1 + 1, t.x1);
        if (c0 >= c1) continue;
        rebuild_target_stencil_tiled(t.fbo, O * (t.x1 - t.x0), 512 * O, (c0 - t.x0) * O, r.y0 * O, (c1 - c0) * O,
                                     (r.y1 - r.y0 + 1) * O);
    }
}

// ---------------------------------------------------------------- native-wide surfaces
//
// In the native-wide mode every batch drawn into the high-resolution surface
// is drawn again into a wider surface belonging to the displayed
// framebuffer, shifted right by the margin. Up to four surfaces, keyed by
// the framebuffer's x in VRAM. Wide column c shows VRAM column
// c - g_wide_off - view_shift + g_wide_cur_base.

static constexpr int kWideSlots = 4;

static void wst_add(int i, int x0, int y0, int x1, int y1) {
    if (i < 0 || i >= kWideSlots) return;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, g_wide_w);
    y1 = std::min(y1, 512);
    if (x0 >= x1 || y0 >= y1) return;
    if (s_wst_x0[i] < s_wst_x1[i] && s_wst_y0[i] < s_wst_y1[i]) {
        s_wst_x0[i] = std::min(s_wst_x0[i], x0);
        s_wst_y0[i] = std::min(s_wst_y0[i], y0);
        s_wst_x1[i] = std::max(s_wst_x1[i], x1);
        s_wst_y1[i] = std::max(s_wst_y1[i], y1);
    } else {
        s_wst_x0[i] = x0;
        s_wst_y0[i] = y0;
        s_wst_x1[i] = x1;
        s_wst_y1[i] = y1;
    }
}

static inline void wst_empty(int i) { s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0; }

int gl_wide_pending_stencil(int slot, int out[4]) {
    if (slot < 0 || slot >= kWideSlots) return 0;
    out[0] = s_wst_x0[slot];
    out[1] = s_wst_y0[slot];
    out[2] = s_wst_x1[slot];
    out[3] = s_wst_y1[slot];
    return s_wst_x0[slot] < s_wst_x1[slot] && s_wst_y0[slot] < s_wst_y1[slot];
}

uint64_t gl_wide_stencil_counts(uint64_t* px, uint64_t* deferred) {
    if (px) *px = s_wst_px;
    if (deferred) *deferred = s_wst_deferred;
    return s_wst_rebuilds;
}

static int wide_slot_of(GLuint fbo) {
    if (!fbo) return -1;
    for (int i = 0; i < kWideSlots; ++i)
        if (s_wide_fbo[i] == fbo && s_wide_base[i] >= 0) return i;
    return -1;
}

static int wide_stencil_full() {
    if (s_wide_stencil_full < 0) {
        const char* t = std::getenv("PSX_GL_WIDE_STENCIL_FULL");
        s_wide_stencil_full = (t && t[0] == '1') ? 1 : 0;
    }
    return s_wide_stencil_full;
}

// The widescreen layer's display answers; on the render thread the values
// recorded with the work stand in for them.
static int ws_split_viewport() {
    if (rt_on_render_thread()) {
        int vw = 0;
        gl_rth_display_state(nullptr, &vw, nullptr);
        return vw > 0;
    }
    return gpu_ws_netplay_local_viewport_width() > 0;
}
static int ws_full_composite() {
    if (rt_on_render_thread()) {
        int full = 0;
        gl_rth_display_state(nullptr, nullptr, &full);
        return full != 0;
    }
    return gpu_ws_background_requires_full_composite() != 0;
}
static int ws_flat_backdrop() {
    if (rt_on_render_thread()) {
        int fb = 0;
        gl_rth_display_state(&fb, nullptr, nullptr);
        return fb != 0;
    }
    return gpu_ws_nw_flat_backdrop_enabled() != 0;
}
static int ws_prim_backdrop() {
    if (rt_on_render_thread()) {
        int valid = 0, bd = 0;
        gl_rth_prim_tag(&valid, nullptr, &bd);
        return valid ? bd : 0;
    }
    return psx_ws_prim_in_backdrop();
}
static int ws_prim_tagged() {
    if (rt_on_render_thread()) {
        int valid = 0, tagged = 0;
        gl_rth_prim_tag(&valid, &tagged, nullptr);
        return valid ? tagged : 0;
    }
    return psx_ws_prim_is_tagged();
}

// Fast mode with nothing that needs the centre redrawn.
static int wide_fast_plain() {
    return s_wide_fast && !ws_split_viewport() && !ws_full_composite() && !view_enabled;
}

static inline int wide_inner() { return g_wide_w - 2 * g_wide_off; }

static int wide_alloc_surface(int O, GLuint* tex, GLuint* rb, GLuint* fbo) {
    drain_gl_errors();
    *tex = make_texture(GL_RGBA8, O * g_wide_w, 512 * O, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, rb);
    glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, O * g_wide_w, 512 * O);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    bool ok = glGetError() == GL_NO_ERROR && make_fbo(fbo, *tex, *rb);
    if (ok) {
        glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 0);
        glClearStencil(0);
        glStencilMask(255);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ok = glGetError() == GL_NO_ERROR;
    }
    if (!ok) {
        if (*fbo) glDeleteFramebuffers(1, fbo);
        if (*rb) glDeleteRenderbuffers(1, rb);
        if (*tex) glDeleteTextures(1, tex);
        *fbo = *rb = *tex = 0;
        drain_gl_errors();
        return 0;
    }
    ++s_cw_fbo_creates;
    return 1;
}

static void wide_free_all() {
    if (s_ctx) hiw_flush_queue();
    for (int i = 0; i < kWideSlots; ++i) {
        if (s_ctx && s_raster_ok) {
            if (s_wide_fbo[i]) glDeleteFramebuffers(1, &s_wide_fbo[i]);
            if (s_wide_rb[i]) glDeleteRenderbuffers(1, &s_wide_rb[i]);
            if (s_wide_tex[i]) glDeleteTextures(1, &s_wide_tex[i]);
        }
        s_wide_fbo[i] = s_wide_rb[i] = s_wide_tex[i] = 0;
        s_wide_base[i] = -1;
        s_wide_as[i] = 0;
        wst_empty(i);
    }
    g_wide_cur = 0;
}

static GLuint wide_fbo_for(int fb_x) {
    if (g_wide_w <= 0) return 0;
    for (int i = 0; i < kWideSlots; ++i)
        if (s_wide_base[i] == fb_x && s_wide_fbo[i]) return s_wide_fbo[i];
    const int f = std::max(s_alloc_scale, s_out_scale);
    if (s_gl_max_dim > 0 && ((int64_t)s_gl_max_dim < (int64_t)g_wide_w * f || s_gl_max_dim < 512 * f)) {
        if (!s_wide_refused_logged) {
            std::printf("korvantel: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                        g_wide_w * f, 512 * f, f, s_gl_max_dim);
            std::fflush(stdout);
            s_wide_refused_logged = 1;
        }
        return 0;
    }
    for (int i = 0; i < kWideSlots; ++i) {
        if (s_wide_base[i] >= 0) continue;
        GLuint tex = 0, rb = 0, fbo = 0;
        if (!wide_alloc_surface(s_out_scale, &tex, &rb, &fbo)) return 0;
        s_wide_tex[i] = tex;
        s_wide_rb[i] = rb;
        s_wide_fbo[i] = fbo;
        s_wide_base[i] = fb_x;
        s_wide_as[i] = s_out_scale;
        s_dyn_wide_y0[i] = 0;
        s_dyn_wide_y1[i] = 0;
        wst_empty(i);
        return fbo;
    }
    return 0;
}

// Backdrop x-stretch of the current surface for a gate.
static void wide_bd_scale(int gate, float* scale, float* centre) {
    *scale = 1.0f;
    *centre = 0.0f;
    const int i = wide_inner();
    if (gate == 0 || !g_ws_bd_stretch_on || g_wide_w <= 0 || i <= 0) return;
    float s = g_ws_bd_stretch_pct > 0 ? (float)g_ws_bd_stretch_pct / 100.0f : (float)g_wide_w / (float)i;
    *centre = (float)g_wide_cur_base + (float)i * 0.5f;
    if (gate == 2) s = -(g_ws_tex_edge_pct > 0 ? (float)g_ws_tex_edge_pct / 100.0f : s);
    *scale = s;
    if (gate == 2 || s != 1.0f) ++s_bdg_applied;
}

// The programs' stretch of x, on the CPU (stencil boxes).
static float wide_stretch_x(float x, float scale, float centre) {
    if (scale < 0.0f) {
        const float s = -scale, h = ((float)g_wide_w * 0.5f) / s, l = centre - h, r = centre + h;
        if (x < l) return l + (x - l) * s;
        if (x > r) return r + (x - r) * s;
        return x;
    }
    return (x - centre) * scale + centre;
}

int bd_prim_gate(const float* xs, const float* ys, int count, int skip_flat_backdrop) {
    (void)ys;
    if (g_wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
    if (!skip_flat_backdrop && ws_flat_backdrop()) return 1;
    if (g_ws_bd_phase_mode) return ws_prim_backdrop();
    const int inner = wide_inner();
    if (inner <= 0 || ws_prim_tagged()) return 0;
    float lo = xs[0], hi = xs[0];
    for (int k = 1; k < count; ++k) {
        lo = std::min(lo, xs[k]);
        hi = std::max(hi, xs[k]);
    }
    const float t = (float)g_ws_bd_phase_thresh;
    return (lo >= (float)g_wide_cur_base - t && hi <= (float)(g_wide_cur_base + inner) + t) ? 1 : 0;
}

static int mirror_x_center_only(int xmin, int xmax) {
    return xmin >= g_wide_cur_base && xmax < g_wide_cur_base + wide_inner();
}

static void wide_target_begin(int M, GLint shift_loc, GLint xoff_loc, GLint xhalf_loc) {
    const int O = s_out_scale;
    if (s_ws_ablate != 3) glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    if (s_hiw && shift_loc >= 0) glUniform1f(shift_loc, s_shift_hi);
    glViewport(0, 0, O * g_wide_w, 512 * O);
    glEnable(GL_SCISSOR_TEST);
    const int y0 = std::clamp(s_area_y1, 0, 512), y1 = std::clamp(s_area_y2 + 1, 0, 512);
    glScissor(view_pad_left * O, y0 * O, std::max(0, g_wide_w - view_pad_left - view_pad_right) * O,
              std::max(0, y1 - y0) * O);
    if (xoff_loc >= 0) glUniform1f(xoff_loc, (float)M);
    if (xhalf_loc >= 0) glUniform1f(xhalf_loc, (float)g_wide_w * 0.5f);
}

static void wide_target_end(GLint shift_loc, GLint xoff_loc, GLint xhalf_loc) {
    if (s_hiw && shift_loc >= 0) glUniform1f(shift_loc, s_shift_hr);
    if (xoff_loc >= 0) glUniform1f(xoff_loc, 0.0f);
    if (xhalf_loc >= 0) glUniform1f(xhalf_loc, 512.0f);
    if (s_ws_ablate != 3) {
        glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
        glViewport(0, 0, 1024 * s_hr_scale, 512 * s_hr_scale);
    }
}

// The x and y range of a batch's vertices.
static void batch_box(const float* v, int n, int stride, float* x0, float* y0, float* x1, float* y1) {
    *x0 = *x1 = v[0];
    *y0 = *y1 = v[1];
    for (int k = 1; k < n; ++k) {
        const float* p = v + (size_t)k * stride;
        *x0 = std::min(*x0, p[0]);
        *x1 = std::max(*x1, p[0]);
        *y0 = std::min(*y0, p[1]);
        *y1 = std::max(*y1, p[1]);
    }
}

// Draws the batch just drawn into the high-resolution surface again into
// the current wide surface (the program, textures and vertex buffer are
// still bound). `mode` is the GL primitive of a flat batch.
static void wide_route_batch(int textured, int n, int mode) {
    if (!g_wide_cur || s_ws_ablate == 1 || n <= 0) return;
    if (!textured && s_wide_suppress) return;
    const float* v = textured ? s_tb : s_fb;
    const int stride = textured ? kTexFloats : 6;
    const int gate = textured ? s_tb_gate : s_fb_gate;
    const int M = g_wide_off + view_shift - g_wide_cur_base;
    float bx0, by0, bx1, by1;
    batch_box(v, n, stride, &bx0, &by0, &bx1, &by1);
    const bool fast_applies = textured ? (gate == 0 && s_wide_fast) : (!g_ws_bd_stretch_on && s_wide_fast);
    if (fast_applies && wide_fast_plain() &&
        mirror_x_center_only((int)std::floor(bx0), (int)std::ceil(bx1)))
        return;
    float scale, centre;
    wide_bd_scale(gate, &scale, &centre);
    const int slot = wide_slot_of(g_wide_cur);
    if (!s_mask_check && slot >= 0) {
        const float sx0 = wide_stretch_x(bx0, scale, centre), sx1 = wide_stretch_x(bx1, scale, centre);
        wst_add(slot, M + (int)std::floor(std::min(sx0, sx1)) - 2, (int)std::floor(by0) - 2,
                M + (int)std::ceil(std::max(sx0, sx1)) + 3, (int)std::ceil(by1) + 3);
    }
    const GLint sh = textured ? s_tex_uShift : s_geo_uShift, xo = textured ? s_tex_uXoff : s_geo_uXoff,
                xh = textured ? s_tex_uXhalf : s_geo_uXhalf, xs = textured ? s_tex_uXscale : s_geo_uXscale,
                xc = textured ? s_tex_uXcenter : s_geo_uXcenter, zb = textured ? s_tex_uZbias : s_geo_uZbias;
    const int depth = textured ? s_tb_depth : s_fb_depth;
    s_bd_gate = gate;
    wide_target_begin(M, sh, xo, xh);
    if (xs >= 0) glUniform1f(xs, scale);
    if (xc >= 0) glUniform1f(xc, centre);
    if (s_ws_ablate != 2) {
        if (textured) {
            depth_apply_ex(depth, zb);
            tex_draw_passes_ex(n, s_tb_semi, s_tb_mask, s_mask_check, 1);
            depth_restore_ex(depth, 1, n, zb);
        } else {
            blend_for(s_fb_semi);
            stencil_for(s_fb_mask, s_mask_check);
            if (mode == GL_LINES) glLineWidth((float)s_out_scale);
            depth_apply_ex(depth, zb);
            glDrawArrays((GLenum)mode, 0, n);
            depth_restore_ex(depth, 0, n, zb);
        }
    }
    if (xs >= 0) glUniform1f(xs, 1.0f);
    if (xc >= 0) glUniform1f(xc, 0.0f);
    wide_target_end(sh, xo, xh);
}

// Copies the 4:3 centre of the high-resolution surface into a wide surface
// (fast mode, before the surface is shown or read).
static void wide_blit_center(GLuint target, int fb_x) {
    const int i = wide_inner();
    if (!s_wide_fast || ws_split_viewport() || ws_full_composite() || view_enabled || g_wide_w < 1 || i <= 0 ||
        !target)
        return;
    wst_add(wide_slot_of(target), g_wide_off, 0, g_wide_w - g_wide_off, 512);
    const int S = s_hr_scale, O = s_out_scale;
    const int sx0 = std::clamp(fb_x, 0, 1024), sx1 = std::clamp(fb_x + i, 0, 1024);
    if (sx0 >= sx1) return;
    const int dx0 = g_wide_off + (sx0 - fb_x), dx1 = dx0 + (sx1 - sx0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(sx0 * S, 0, sx1 * S, 512 * S, dx0 * O, 0, dx1 * O, 512 * O, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // In window mode the tiles hold those columns at full resolution.
    for (int k = 0; s_hiw && k < s_hiw_n; ++k) {
        const HiwTile& t = s_hiw_t[k];
        const int a = std::max(sx0, t.x0), b = std::min(sx1, t.x1);
        if (a >= b) continue;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
        glBlitFramebuffer((a - t.x0) * O, 0, (b - t.x0) * O, 512 * O, (g_wide_off + a - fb_x) * O, 0,
                          (g_wide_off + b - fb_x) * O, 512 * O, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Rebuilds a slot's pending stencil rectangle: whole, or only its margins
// (the centre stays pending for the centre copy).
static void wst_rebuild(int i, int margins_only) {
    if (i < 0 || i >= kWideSlots || !s_wide_fbo[i]) return;
    int x0 = s_wst_x0[i], y0 = s_wst_y0[i], x1 = s_wst_x1[i], y1 = s_wst_y1[i];
    if (x0 >= x1 || y0 >= y1) return;
    const int m = g_wide_off, W = g_wide_w, O = s_out_scale;
    auto pass = [&](int a, int b) {
        if (a >= b) return;
        rebuild_target_stencil_tiled(s_wide_fbo[i], O * W, 512 * O, a * O, y0 * O, (b - a) * O, (y1 - y0) * O);
        ++s_wst_rebuilds;
        s_wst_px += (uint64_t)(b - a) * (uint64_t)(y1 - y0);
    };
    if (margins_only && m > 0 && m < W - m) {
        pass(x0, std::min(x1, m));
        pass(std::max(x0, W - m), x1);
        if (x1 > m && x0 < W - m) {
            s_wst_x0[i] = std::max(x0, m);
            s_wst_x1[i] = std::min(x1, W - m);
            ++s_wst_deferred;
        } else {
            wst_empty(i);
        }
        return;
    }
    pass(x0, x1);
    wst_empty(i);
}

void wide_stencil_ready() {
    if (!g_wide_cur || !s_mask_check || s_out_scale <= 1 || wide_stencil_full()) return;
    const int i = wide_slot_of(g_wide_cur);
    if (i < 0 || s_wst_x0[i] >= s_wst_x1[i] || s_wst_y0[i] >= s_wst_y1[i]) return;
    if (wide_fast_plain()) return;
    hiw_flush_queue();
    wst_rebuild(i, 0);
}

// Rebuilds every existing wide surface's stencil (part of the full
// rebuild).
static void wide_rebuild_all_stencils() {
    const int O = s_out_scale;
    for (int i = 0; i < kWideSlots; ++i) {
        if (!s_wide_fbo[i]) continue;
        if (O <= 1) {
            rebuild_target_stencil(s_wide_fbo[i], O * g_wide_w, 512 * O);
            ++s_wst_rebuilds;
            s_wst_px += (uint64_t)g_wide_w * 512u;
            wst_empty(i);
        } else if (wide_stencil_full()) {
            wst_add(i, 0, 0, g_wide_w, 512);
            wst_rebuild(i, 0);
        } else {
            wst_rebuild(i, wide_fast_plain());
        }
    }
}

void gl_wide_mirror_source(int base[4], int* width, int* margin, int* cur) {
    for (int i = 0; i < kWideSlots; ++i) base[i] = s_wide_fbo[i] ? s_wide_base[i] : -1;
    *width = g_wide_w;
    *margin = g_wide_off;
    *cur = g_wide_cur ? 1 : 0;
}

// ------------------------------------------------- renderer-interface slots 32-39

static double wide_ms_begin() { return (double)SDL_GetPerformanceCounter(); }
static void wide_ms_end(double t0) {
    static double freq = 0.0;
    if (freq <= 0.0) freq = SDL_GetPerformanceFrequency() ? (double)SDL_GetPerformanceFrequency() : 1.0;
    s_cw_wide_ms += ((double)SDL_GetPerformanceCounter() - t0) * 1000.0 / freq;
}

static void glb_wide_configure(int width, int margin) {
    if (!s_raster_ok) return;
    const double t0 = wide_ms_begin();
    ++s_cw_wide_cfgs;
    if (s_fb_n && s_fb_mode == GL_LINES) {
        NOTE_FLAT();
        flush_flat_batch_impl();
    }
    if (s_tb_n) {
        NOTE_TEX();
        flush_tex_batch_impl();
    }
    hiw_flush_queue();
    if (width <= 0) {
        wide_free_all();
        g_wide_w = g_wide_off = 0;
    } else {
        if (width != g_wide_w) {
            wide_free_all();
            s_wide_refused_logged = 0;
        }
        g_wide_w = width;
        g_wide_off = margin;
    }
    wide_ms_end(t0);
}

static void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    if (!enabled) shift = pad_left = pad_right = 0;
    const int en = enabled ? 1 : 0;
    if (en == view_enabled && shift == view_shift && pad_left == view_pad_left && pad_right == view_pad_right) return;
    flush_both_batches();
    view_enabled = en;
    view_shift = shift;
    view_pad_left = pad_left;
    view_pad_right = pad_right;
}

static void glb_wide_set_target(int fb_x) {
    if (!s_raster_ok) {
        g_wide_cur = 0;
        return;
    }
    const double t0 = wide_ms_begin();
    ++s_cw_wide_sets;
    flush_both_batches();
    g_wide_cur = wide_fbo_for(fb_x);
    g_wide_cur_base = fb_x;
    wide_ms_end(t0);
}

static void glb_wide_disable_target() {
    flush_both_batches();
    g_wide_cur = 0;
}

// Clears rows [y, y + h) of a surface over columns [cx0, cx1) (surface
// texels); colour and stencil from the 15-bit colour.
static void wide_clear_span(GLuint fbo, int y, int h, int cx0, int cx1, uint16_t colour) {
    const int O = s_out_scale;
    const int64_t r0 = std::max<int64_t>(0, (int64_t)y * O), r1 = std::min<int64_t>(512 * O, ((int64_t)y + h) * O);
    if (r0 >= r1 || cx0 >= cx1) return;
    const float div = s_accurate_blend ? 255.0f : 31.0f, mul = s_accurate_blend ? 8.0f : 1.0f;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(cx0, (int)r0, cx1 - cx0, (int)(r1 - r0));
    glClearColor((float)(colour & 31) * mul / div, (float)((colour >> 5) & 31) * mul / div,
                 (float)((colour >> 10) & 31) * mul / div, (colour & 0x8000) ? 1.0f : 0.0f);
    glClearStencil((colour & 0x8000) ? 1 : 0);
    glStencilMask(255);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glClearStencil(0);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

static void glb_wide_clear(int fb_x, int y, int h, uint16_t colour) {
    if (!s_raster_ok || s_ws_ablate == 1) return;
    const double t0 = wide_ms_begin();
    ++s_cw_wide_clears;
    if (s_tb_n) {
        NOTE_TEX();
        flush_tex_batch_impl();
    }
    hiw_flush_queue();
    const GLuint fbo = wide_fbo_for(fb_x);
    if (fbo) wide_clear_span(fbo, y, h, 0, s_out_scale * g_wide_w, colour);
    wide_ms_end(t0);
}

static void glb_wide_clear_margins(int fb_x, int y, int h, uint16_t colour, int sides) {
    if (!s_raster_ok || s_ws_ablate == 1) return;
    const double t0 = wide_ms_begin();
    ++s_cw_wide_clears;
    if (g_wide_off > 0) {
        flush_both_batches();
        hiw_flush_queue();
        const int O = s_out_scale, e = O * g_wide_off, W = O * g_wide_w;
        if (2 * e < W) {
            const GLuint fbo = wide_fbo_for(fb_x);
            if (fbo && (sides & 1)) wide_clear_span(fbo, y, h, 0, e, colour);
            if (fbo && (sides & 2)) wide_clear_span(fbo, y, h, W - e, W, colour);
        }
    }
    wide_ms_end(t0);
}

static int wide_slot_for_base(int fb_x) {
    if (g_wide_w <= 0) return -1;
    for (int i = 0; i < kWideSlots; ++i)
        if (s_wide_base[i] == fb_x && s_wide_fbo[i]) return i;
    return -1;
}

// Reads rows [r0, r1) (surface texels) of a wide surface, full width, into
// rows `pitch` bytes apart with alpha forced opaque; pixels written.
static int wide_read_rows(int slot, int r0, int r1, uint32_t* dst, int64_t pitch) {
    const int W = s_out_scale * g_wide_w;
    if (r0 >= r1 || W <= 0) return 0;
    GLint prev_pbo = 0, prev_len = 0, prev_align = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &prev_pbo);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &prev_len);
    glGetIntegerv(GL_PACK_ALIGNMENT, &prev_align);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    int written = 0;
    if (pitch % 4 == 0) {
        glPixelStorei(GL_PACK_ROW_LENGTH, (GLint)(pitch / 4));
        glReadPixels(0, r0, W, r1 - r0, GL_BGRA, GL_UNSIGNED_BYTE, dst);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        for (int r = 0; r < r1 - r0; ++r) {
            uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + (size_t)r * (size_t)pitch);
            for (int c = 0; c < W; ++c) row[c] |= 0xFF000000u;
        }
        written = W * (r1 - r0);
    } else {
        uint32_t* tmp = static_cast<uint32_t*>(std::malloc((size_t)W * 4));
        if (tmp) {
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            for (int r = r0; r < r1; ++r) {
                glReadPixels(0, r, W, 1, GL_BGRA, GL_UNSIGNED_BYTE, tmp);
                for (int c = 0; c < W; ++c) tmp[c] |= 0xFF000000u;
                std::memcpy(reinterpret_cast<uint8_t*>(dst) + (size_t)(r - r0) * (size_t)pitch, tmp, (size_t)W * 4);
            }
            std::free(tmp);
            written = W * (r1 - r0);
        }
    }
    glPixelStorei(GL_PACK_ROW_LENGTH, prev_len);
    glPixelStorei(GL_PACK_ALIGNMENT, prev_align);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)prev_pbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return written;
}

static int glb_render_wide_display(uint32_t* dst, int pitch, int fb_x, int y, int h) {
    if (!s_raster_ok || !s_ctx || g_wide_w <= 0 || !dst) return 0;
    const int slot = wide_slot_for_base(fb_x);
    if (slot < 0) return 0;
    const int O = s_out_scale;
    if ((int64_t)pitch < (int64_t)O * g_wide_w * 4) return 0;
    if (s_fb_n) {
        NOTE_FLAT();
        flush_flat_batch_impl();
    }
    if (s_tb_n) {
        NOTE_TEX();
        flush_tex_batch_impl();
    }
    flush_cpu_upload();
    hiw_flush_queue();
    wide_blit_center(s_wide_fbo[slot], fb_x);
    glFinish();
    const int r0 = std::max(0, y * O), r1 = std::min(512 * O, (y + std::max(h, 0)) * O);
    return wide_read_rows(slot, r0, r1, dst, pitch);
}

static int glb_wide_dump_full(uint32_t* dst, int max_pixels, int* out_w, int* out_h, int fb_x) {
    if (!s_raster_ok || !s_ctx || g_wide_w <= 0 || !dst) return 0;
    const int slot = wide_slot_for_base(fb_x);
    if (slot < 0) return 0;
    const int O = s_out_scale;
    const int w = O * g_wide_w;
    int h = 512 * O;
    // No capacity means nothing can be written.
    if (max_pixels <= 0) return 0;
    if ((int64_t)max_pixels < (int64_t)w * h) h = max_pixels / w;
    if (h < 1) return 0;
    if (s_tb_n) {
        NOTE_TEX();
        flush_tex_batch_impl();
    }
    flush_cpu_upload();
    hiw_flush_queue();
    wide_blit_center(s_wide_fbo[slot], fb_x);
    glFinish();
    const int n = wide_read_rows(slot, 0, h, dst, (int64_t)w * 4);
    if (n <= 0) return 0;
    if (out_w) *out_w = w;
    if (out_h) *out_h = h;
    return n;
}

// Brings stencil bit 0 back in line with bit 15 (alpha) wherever draws may
// have left it stale: the whole surface at output scale 1, else only the
// area drawn since the last rebuild.
static void rebuild_mask_stencils() {
    if (!s_raster_ok) return;
    hiw_flush_queue();
    const int S = s_hr_scale;
    if (s_out_scale <= 1) {
        rebuild_target_stencil(s_hr_fbo, 1024 * S, 512 * S);
    } else if (s_stencil_stale.active) {
        const GlDirtyRect r = s_stencil_stale;
        rebuild_target_stencil_tiled(s_hr_fbo, 1024 * S, 512 * S, r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S,
                                     (r.y1 - r.y0 + 1) * S);
        hiw_rebuild_stencils(r);
    }
    wide_rebuild_all_stencils();
    s_stencil_stale.active = 0;
    s_stencil_valid = 1;
}

uint64_t gl_stencil_rebuild_texels() { return s_stencil_rebuild_px; }

// ---------------------------------------------------------------- bookkeeping

// Dirty rectangles and counters of one primitive; the box is inclusive.
static void note_primitive(int xmin, int ymin, int xmax, int ymax) {
    ++s_scene_prims;
    ++s_bdg_prims;
    if (s_pc_valid) {
        ++xmax;
        ++ymax;
    }
    const int ax0 = std::max(xmin, s_area_x1), ay0 = std::max(ymin, s_area_y1);
    const int ax1 = std::min(xmax, s_area_x2), ay1 = std::min(ymax, s_area_y2);
    const int cx0 = std::max(ax0, 0), cy0 = std::max(ay0, 0), cx1 = std::min(ax1, 1023), cy1 = std::min(ay1, 511);
    if (cx0 <= cx1 && cy0 <= cy1) {
        rect_grow(&s_pack_dirty, cx0, cy0, cx1, cy1);
        if (s_out_scale > 1) rect_grow(&s_stencil_stale, cx0, cy0, cx1, cy1);
        if (!cpu_authoritative()) {
            rect_grow(&s_cpu_dirty, cx0, cy0, cx1, cy1);
            s_gpu_dirty = 1;
        }
    } else if (!cpu_authoritative()) {
        s_gpu_dirty = 1;
    }
    coh_record(5, ax0, ay0, ax1, ay1);
}

static inline float ch5(uint16_t c, int shift) { return (float)(((c >> shift) & 31) * 8) / 255.0f; }

static inline void put_flat_vertex(float* v, float x, float y, uint16_t c, float a) {
    v[0] = x;
    v[1] = y;
    v[2] = ch5(c, 0);
    v[3] = ch5(c, 5);
    v[4] = ch5(c, 10);
    v[5] = a;
}

// Two triangles covering a line's pixels.
static void line_to_quad(const float* A, const float* B, float* out) {
    const float x0 = A[0] + 0.5f, y0 = A[1] + 0.5f, x1 = B[0] + 0.5f, y1 = B[1] + 0.5f;
    const float dx = x1 - x0, dy = y1 - y0;
    float ex, ey, tx, ty;
    if (std::fabs(dx) >= std::fabs(dy)) {
        ex = dx < 0 ? -0.5f : 0.5f;
        ey = dx != 0 ? dy * ex / dx : 0.0f;
        tx = 0.0f;
        ty = 0.5f;
    } else {
        ey = dy < 0 ? -0.5f : 0.5f;
        ex = dx * ey / dy;
        tx = 0.5f;
        ty = 0.0f;
    }
    const float p0x = x0 - ex, p0y = y0 - ey, p1x = x1 + ex, p1y = y1 + ey;
    const float pos[6][2] = {{p0x - tx, p0y - ty}, {p1x - tx, p1y - ty}, {p0x + tx, p0y + ty},
                             {p1x - tx, p1y - ty}, {p0x + tx, p0y + ty}, {p1x + tx, p1y + ty}};
    const float* src[6] = {A, B, A, B, A, B};
    for (int i = 0; i < 6; ++i) {
        float* v = out + i * 6;
        v[0] = pos[i][0];
        v[1] = pos[i][1];
        std::memcpy(v + 2, src[i] + 2, 4 * sizeof(float));
    }
}

// ---------------------------------------------------------------- untextured primitives

void gpu_geometry(const int* xs, const int* ys, const uint16_t* colours, int count, int blend) {
    if (count != 2 && count != 3) return;
    if (s_tb_n) {
        NOTE_TEX();
        flush_tex_batch_impl();
    }
    if (s_raster_ok && s_up_nrects) flush_cpu_upload();
    int xmin = xs[0], xmax = xs[0], ymin = ys[0], ymax = ys[0];
    for (int i = 1; i < count; ++i) {
        xmin = std::min(xmin, xs[i]);
        xmax = std::max(xmax, xs[i]);
        ymin = std::min(ymin, ys[i]);
        ymax = std::max(ymax, ys[i]);
    }
    note_primitive(xmin, ymin, xmax, ymax);
    const float mask = s_mask_set ? 1.0f : 0.0f;
    float fx[3], fy[3];
    for (int i = 0; i < count; ++i) {
        fx[i] = (count == 3 && s_pc_valid) ? s_pc_x[i] : (float)xs[i];
        fy[i] = (count == 3 && s_pc_valid) ? s_pc_y[i] : (float)ys[i];
    }
    if (count == 3) {
        const int gate = bd_prim_gate(fx, fy, 3, 0);
        const int depth = pgxp_tri_depth_mode(blend);
        if (depth == 1) depth_before_tri();
        if (s_fb_n && (s_fb_mode != GL_TRIANGLES || blend != s_fb_semi || s_mask_set != s_fb_mask ||
                       gate != s_fb_gate || depth != s_fb_depth)) {
            NOTE_FLAT();
            flush_flat_batch_impl();
        }
        if (s_fb_n > 8187) {
            NOTE_FLAT();
            flush_flat_batch_impl();
        }
        if (depth == 1 && depth_box_hits(&s_fb_zbox, s_fb_n, fx, fy)) {
            NOTE_FLAT();
            flush_flat_batch_impl();
            depth_box_hits(&s_fb_zbox, 0, fx, fy);
        }
        s_fb_mode = GL_TRIANGLES;
        s_fb_semi = blend;
        s_fb_mask = s_mask_set;
        s_fb_gate = gate;
        s_fb_depth = depth;
        float* v = s_fb + s_fb_n * 6;
        for (int i = 0; i < 3; ++i) put_flat_vertex(v + i * 6, fx[i], fy[i], colours[i], mask);
        const bool has_z = s_pc_valid && s_pz_valid;
        float z[3] = {0.0f, 0.0f, 0.0f};
        if (has_z) {
            std::memcpy(z, s_pz, sizeof z);
            float b[9];
            if (depth == 1 && s_pgxp_seam > 0 && seam_expand(fx, fy, pgxp_seam_width(), b)) {
                ++s_seam_tris;
                const float rz[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
                seam_attr(b, v + 2, 6, s_pgxp_cpersp ? rz : nullptr);
                seam_sz(b, z);
                for (int i = 0; i < 3; ++i) {
                    v[i * 6 + 0] = fx[i];
                    v[i * 6 + 1] = fy[i];
                }
            }
            const float cp = s_pgxp_cpersp ? 65536.0f : 0.0f;
            for (int i = 0; i < 3; ++i)
                if (z[i] > 0.0f) v[i * 6 + 5] = mask + 2.0f * (z[i] + cp);
        }
        s_fb_n += 3;
        if (s_pgxp_log_path[0] || !s_pgxp_env_read) pgxp_log_triangle('G', depth, blend, fx, fy, has_z ? z : nullptr);
        return;
    }
    // Lines.
    float lv[2][6];
    put_flat_vertex(lv[0], (float)xs[0], (float)ys[0], colours[0], mask);
    put_flat_vertex(lv[1], (float)xs[1], (float)ys[1], colours[1], mask);
    const int gate = bd_prim_gate(fx, fy, 2, 0);
    if (s_out_scale > 1 && gate == 0) {
        float quad[36];
        line_to_quad(lv[0], lv[1], quad);
        if (s_fb_n && (s_fb_mode != GL_TRIANGLES || blend != s_fb_semi || s_mask_set != s_fb_mask ||
                       s_fb_gate != 0 || s_fb_depth != 0)) {
            NOTE_FLAT();
            flush_flat_batch_impl();
        }
        if (s_fb_n > 8184) {
            NOTE_FLAT();
            flush_flat_batch_impl();
        }
        s_fb_mode = GL_TRIANGLES;
        s_fb_semi = blend;
        s_fb_mask = s_mask_set;
        s_fb_gate = 0;
        s_fb_depth = 0;
        std::memcpy(s_fb + s_fb_n * 6, quad, sizeof quad);
        s_fb_n += 6;
        return;
    }
    // Drawn at once as a native line.
    if (s_fb_n) {
        NOTE_FLAT();
        flush_flat_batch_impl();
    }
    if (!s_raster_ok) return;
    wide_stencil_ready();
    bind_hr_target();
    hr_begin();
    blend_for(blend);
    stencil_for(s_mask_set, s_mask_check);
    glUseProgram(s_geo_prog);
    glBindVertexArray(s_geo_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    if (s_hr_scale > 1) {
        float quad[36];
        line_to_quad(lv[0], lv[1], quad);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    } else {
        glLineWidth((float)s_hr_scale);
        glBufferData(GL_ARRAY_BUFFER, sizeof lv, lv, GL_STREAM_DRAW);
        glDrawArrays(GL_LINES, 0, 2);
    }
    if (s_out_scale > 1) {
        float quad[36];
        line_to_quad(lv[0], lv[1], quad);
        std::memcpy(s_fb, quad, sizeof quad);
        s_fb_gate = gate;
        s_fb_semi = blend;
        s_fb_mask = s_mask_set;
        s_fb_depth = 0;
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
        hiw_draw_batch(0, 6, GL_TRIANGLES);
        wide_route_batch(0, 6, GL_TRIANGLES);
    } else {
        std::memcpy(s_fb, lv, sizeof lv);
        s_fb_gate = gate;
        s_fb_semi = blend;
        s_fb_mask = s_mask_set;
        s_fb_depth = 0;
        wide_route_batch(0, 2, GL_LINES);
    }
    glLineWidth(1.0f);
    clean_state();
}

// ---------------------------------------------------------------- textured primitives

// Inclusive span of an axis folded into one page, or the whole page when it
// crosses one.
static void page_limits(int cmin, int cmax, int* lo, int* hi) {
    if ((cmin >> 8) == (cmax >> 8)) {
        *lo = cmin & 255;
        *hi = cmax & 255;
    } else {
        *lo = 0;
        *hi = 255;
    }
}

// The replacement texture of a textured primitive: the texture-pack
// session's image for the draw, uploaded once and found again by key and
// generation. Fills src with the covered texel rectangle and the image kind;
// 0 when the primitive samples VRAM.
static GLuint hd_texture_for(uint32_t tpage, uint32_t clut_x, uint32_t clut_y, const int lim[4], int blend,
                             float src[5]) {
    const UvLimits uv{lim[0], lim[1], lim[2], lim[3]};
    const uint32_t twin = (uint32_t)(s_tw_mask_x | s_tw_mask_y << 5 | s_tw_off_x << 10 | s_tw_off_y << 15);
    GpuHdTextureImage img;
    if (!gpu_hd_textures_acquire_gl_draw((uint16_t)tpage, (int)clut_x, (int)clut_y, &uv, twin, blend >= 0, &img))
        return 0;
    GLuint tex = 0;
    HdCacheEntry* slot = nullptr;
    for (HdCacheEntry& e : s_hd_cache) {
        if (e.tex && e.key == img.key && e.gen == img.generation) {
            e.last_use = ++s_hd_cache_clock;
            gpu_hd_textures_note_applied();
            tex = e.tex;
            break;
        }
        if (!e.tex && !slot) slot = &e;
    }
    const uint64_t bytes = (uint64_t)img.height * (uint64_t)(uint32_t)img.stride;
    if (!tex && img.pixels && img.width && img.height && img.w > 0 && img.h > 0 &&
        img.stride == (int32_t)(img.width * 4) &&
        !(s_gl_max_dim > 0 && std::max(img.width, img.height) > (uint32_t)s_gl_max_dim) && bytes <= kHdCacheBudget &&
        s_ctx) {
        while (!slot || s_hd_cache_total + bytes > kHdCacheBudget) {
            HdCacheEntry* old = nullptr;
            for (HdCacheEntry& e : s_hd_cache)
                if (e.tex && (!old || e.last_use < old->last_use)) old = &e;
            if (!old) break;
            NOTE_TEX();
            flush_both_batches();
            hiw_flush_queue();
            glDeleteTextures(1, &old->tex);
            gpu_hd_textures_note_gl_cache(1);
            s_hd_cache_total -= old->bytes;
            *old = HdCacheEntry{};
            if (!slot) slot = old;
        }
        if (slot && s_hd_cache_total + bytes <= kHdCacheBudget) {
            drain_gl_errors();
            GLuint t = 0;
            glActiveTexture(GL_TEXTURE2);
            glGenTextures(1, &t);
            glBindTexture(GL_TEXTURE_2D, t);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)img.width, (GLsizei)img.height, 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, img.pixels);
            glActiveTexture(GL_TEXTURE0);
            if (glGetError() != GL_NO_ERROR) {
                glDeleteTextures(1, &t);
            } else {
                *slot = HdCacheEntry{img.key, img.generation, ++s_hd_cache_clock, t, bytes, (int)img.width,
                                     (int)img.height};
                s_hd_cache_total += bytes;
                gpu_hd_textures_note_gl_cache(0);
                gpu_hd_textures_note_applied();
                tex = t;
            }
        }
    }
    if (tex) {
        src[0] = (float)img.x;
        src[1] = (float)img.y;
        src[2] = (float)img.w;
        src[3] = (float)img.h;
        src[4] = (float)img.kind;
    }
    gpu_hd_textures_release_image(&img);
    return tex;
}

void gpu_textured_triangle(const int x[3], const int y[3], const int u_in[3], const int v_in[3],
                           const float col[9], uint32_t tpage, uint32_t clut_x, uint32_t clut_y, int raw,
                           int blend, const int* clamp) {
    int u[3] = {u_in[0], u_in[1], u_in[2]}, v[3] = {v_in[0], v_in[1], v_in[2]};
    // Filter code.
    const bool is3d = (s_pc_valid || s_pq_valid) && (!clamp || s_projected_uv_valid);
    int filter = 0;
    if (!s_selected_bank_tex) {
        if (is3d)
            filter = s_tex_filter + (s_tex_lod ? 16 : 0);
        else
            filter = s_tex_filter == 2 ? 0 : s_tex_filter;
    }
    // Texel limits and coordinate shifts.
    int lim[4];
    if (clamp) {
        std::memcpy(lim, clamp, sizeof lim);
    } else {
        int umin = std::min({u[0], u[1], u[2]}), umax = std::max({u[0], u[1], u[2]});
        int vmin = std::min({v[0], v[1], v[2]}), vmax = std::max({v[0], v[1], v[2]});
        int shift_u = 0, shift_v = 0;
        if (!s_pq_valid) {
            const int64_t A = (int64_t)(x[1] - x[0]) * (y[2] - y[0]) - (int64_t)(x[2] - x[0]) * (y[1] - y[0]);
            if (A != 0) {
                const int64_t dux = (int64_t)u[0] * (y[1] - y[2]) + (int64_t)u[1] * (y[2] - y[0]) +
                                    (int64_t)u[2] * (y[0] - y[1]);
                const int64_t duy = (int64_t)u[0] * (x[2] - x[1]) + (int64_t)u[1] * (x[0] - x[2]) +
                                    (int64_t)u[2] * (x[1] - x[0]);
                const int64_t dvx = (int64_t)v[0] * (y[1] - y[2]) + (int64_t)v[1] * (y[2] - y[0]) +
                                    (int64_t)v[2] * (y[0] - y[1]);
                const int64_t dvy = (int64_t)v[0] * (x[2] - x[1]) + (int64_t)v[1] * (x[0] - x[2]) +
                                    (int64_t)v[2] * (x[1] - x[0]);
                int64_t du = duy == 0 ? dux : (dux == 0 ? duy : 0);
                int64_t dv = dvx == 0 ? dvy : (dvy == 0 ? dvx : 0);
                if (A < 0) {
                    du = -du;
                    dv = -dv;
                }
                if (umin < umax) {
                    if (du > 0) --umax;
                    else if (du < 0) ++umin;
                }
                if (vmin < vmax) {
                    if (dv > 0) --vmax;
                    else if (dv < 0) ++vmin;
                }
                shift_u = du < 0 ? 1 : 0;
                shift_v = dv < 0 ? 1 : 0;
            }
        }
        page_limits(umin, umax, &lim[0], &lim[2]);
        page_limits(vmin, vmax, &lim[1], &lim[3]);
        for (int i = 0; i < 3; ++i) {
            u[i] += shift_u;
            v[i] += shift_v;
        }
    }
    // Source preparation.
    ++s_scene_prims_tex;
    const int page_x = (int)(tpage & 15) * 64, page_y = (int)((tpage >> 4) & 1) * 256;
    int depth = (int)((tpage >> 7) & 3);
    if (depth == 3) depth = 2;
    if (s_raster_ok && s_up_nrects) flush_cpu_upload();
    if (s_pack_dirty.active) {
        // A bank supplies the texels; only a live colour table is read from VRAM.
        if (!s_selected_bank_tex)
            flush_pack_if_sampling(page_x, page_y, depth, (int)clut_x, (int)clut_y);
        else if (s_selected_bank_live_clut)
            flush_pack_if_sampling(-1, page_y, depth, (int)clut_x, (int)clut_y);
    }
    float hd_src[5] = {0, 0, 0, 0, 0};
    const GLuint hd_tex =
        s_hd_native_authority && !s_selected_bank_tex ? hd_texture_for(tpage, clut_x, clut_y, lim, blend, hd_src) : 0;
    // Bookkeeping.
    note_primitive(std::min({x[0], x[1], x[2]}), std::min({y[0], y[1], y[2]}), std::max({x[0], x[1], x[2]}),
                   std::max({y[0], y[1], y[2]}));
    if (s_fb_n) {
        NOTE_FLAT();
        flush_flat_batch_impl();
    }
    // Batch decision.
    float fx[3], fy[3];
    for (int i = 0; i < 3; ++i) {
        fx[i] = s_pc_valid ? s_pc_x[i] : (float)x[i];
        fy[i] = s_pc_valid ? s_pc_y[i] : (float)y[i];
    }
    const int gate = bd_prim_gate(fx, fy, 3, 1);
    const int bank_batchable = mod_texture_bank_batchable
                                   ? mod_texture_bank_batchable(s_selected_bank_tex != 0, s_mask_check,
                                                                (uint32_t)(blend < 0 ? -1 : blend))
                                   : 0;
    const uint64_t cls = gl_batch_classify(blend, s_mask_check, bank_batchable);
    const int semi_class = (int)(int32_t)(uint32_t)cls;
    const int lone = (int)(cls >> 32);
    const int dmode = pgxp_tri_depth_mode(blend);
    if (dmode == 1) depth_before_tri();
    const int twin[4] = {s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y};
    if (s_tb_n) {
        int reason = -1;
        if (s_tb_bank_tex != s_selected_bank_tex || s_tb_bank_live_clut != s_selected_bank_live_clut ||
            s_tb_hd_tex != hd_tex || lone)
            reason = 0;
        else if (semi_class != s_tb_semi)
            reason = 1;
        else if (s_mask_set != s_tb_mask)
            reason = 2;
        else if (s_mask_check && filter != s_tb_filter)
            reason = 3;
        else if (gate != s_tb_gate)
            reason = 4;
        else if ((s_mask_check || !s_twin_batching) && std::memcmp(twin, s_tb_twin, sizeof twin) != 0)
            reason = 5;
        else if (dmode != s_tb_depth)
            reason = 7;
        if (reason >= 0) {
            ++s_batch_reason[reason];
            NOTE_TEX();
            flush_tex_batch_impl();
        }
        if (s_tb_n > 8187) {
            ++s_batch_reason[6];
            NOTE_TEX();
            flush_tex_batch_impl();
        }
        if (dmode == 1 && s_tb_n && depth_box_hits(&s_tb_zbox, s_tb_n, fx, fy)) {
            ++s_batch_reason[7];
            NOTE_TEX();
            flush_tex_batch_impl();
        }
    }
    if (dmode == 1 && !s_tb_n) depth_box_hits(&s_tb_zbox, 0, fx, fy);
    if (!s_tb_n) {
        s_tb_gate = gate;
        s_tb_semi = semi_class;
        s_tb_mask = s_mask_set;
        std::memcpy(s_tb_twin, twin, sizeof twin);
        s_tb_filter = filter;
        s_tb_depth = dmode;
        s_tb_bank_tex = s_selected_bank_tex;
        s_tb_bank_live_clut = s_selected_bank_live_clut;
        s_tb_hd_tex = hd_tex;
    }
    // Vertices.
    const float twin_word =
        (float)(s_tw_mask_x | s_tw_mask_y << 5 | s_tw_off_x << 10 | s_tw_off_y << 15);
    float* out = s_tb + s_tb_n * kTexFloats;
    for (int i = 0; i < 3; ++i) {
        float* o = out + i * kTexFloats;
        o[0] = fx[i];
        o[1] = fy[i];
        o[2] = s_projected_uv_valid ? s_projected_u[i] : (float)u[i];
        o[3] = s_projected_uv_valid ? s_projected_v[i] : (float)v[i];
        o[4] = col[i * 3 + 0];
        o[5] = col[i * 3 + 1];
        o[6] = col[i * 3 + 2];
        o[7] = 1.0f;
        o[8] = (float)page_x;
        o[9] = (float)page_y;
        o[10] = (float)clut_x;
        o[11] = (float)clut_y;
        o[12] = (float)depth;
        o[13] = raw ? 1.0f : 0.0f;
        o[14] = (float)lim[0];
        o[15] = (float)lim[1];
        o[16] = (float)lim[2];
        o[17] = (float)lim[3];
        o[18] = blend < 0 ? 0.0f : (float)(blend + 1);
        o[19] = s_pq_valid ? s_pq[i] : 0.0f;
        o[20] = twin_word;
        std::memcpy(o + 21, hd_src, sizeof hd_src);
        o[26] = (float)filter;
    }
    // PGXP depth and seams.
    const bool has_z = s_pc_valid && s_pz_valid;
    float z[3] = {0.0f, 0.0f, 0.0f};
    if (has_z) {
        std::memcpy(z, s_pz, sizeof z);
        float b[9];
        if (dmode == 1 && s_pgxp_seam > 0 && seam_expand(fx, fy, pgxp_seam_width(), b)) {
            ++s_seam_tris;
            const float* q = s_pq_valid ? s_pq : nullptr;
            const float rz[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
            seam_attr_n(b, out + 2, kTexFloats, q, 2);
            seam_attr(b, out + 4, kTexFloats, q ? q : (s_pgxp_cpersp ? rz : nullptr));
            if (q) {
                float nq[3];
                for (int k = 0; k < 3; ++k) {
                    const double v = (double)b[3 * k] * q[0] + (double)b[3 * k + 1] * q[1] + (double)b[3 * k + 2] * q[2];
                    nq[k] = v > 1e-9 ? (float)v : q[k];
                }
                for (int k = 0; k < 3; ++k) out[k * kTexFloats + 19] = nq[k];
            }
            seam_sz(b, z);
            for (int i = 0; i < 3; ++i) {
                out[i * kTexFloats + 0] = fx[i];
                out[i * kTexFloats + 1] = fy[i];
            }
        }
        const float cp = s_pgxp_cpersp ? 65536.0f : 0.0f;
        for (int i = 0; i < 3; ++i)
            if (z[i] > 0.0f && z[i] + cp > 0.0f) out[i * kTexFloats + 7] = -(z[i] + cp);
    }
    if (s_pgxp_log_path[0] || !s_pgxp_env_read) pgxp_log_triangle('T', dmode, blend, fx, fy, has_z ? z : nullptr);
    s_tb_n += 3;
    if (lone) {
        NOTE_TEX();
        flush_tex_batch_impl();
    }
}

void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint32_t clut_x,
                       uint32_t clut_y, uint32_t tpage, int blend) {
    int lim[4];
    const int us[2] = {u0, u1}, vs[2] = {v0, v1};
    int sh[2];
    for (int k = 0; k < 2; ++k) {
        const int a = k == 0 ? us[0] : vs[0], b = k == 0 ? us[1] : vs[1];
        int lo, hi;
        if (a < b) {
            lo = a;
            hi = b - 1;
        } else if (b < a) {
            lo = b + 1;
            hi = a;
        } else {
            lo = hi = a;
        }
        page_limits(lo, hi, &lim[k], &lim[k + 2]);
        sh[k] = b < a ? 1 : 0;
    }
    u0 += sh[0];
    u1 += sh[0];
    v0 += sh[1];
    v1 += sh[1];
    const float r = (float)s_mod_r / 255.0f, g = (float)s_mod_g / 255.0f, b = (float)s_mod_b / 255.0f;
    const float col[9] = {r, g, b, r, g, b, r, g, b};
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h}, ua[3] = {u0, u1, u0}, va[3] = {v0, v0, v1};
    gpu_textured_triangle(xa, ya, ua, va, col, tpage, clut_x, clut_y, s_mod_raw, blend, lim);
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h}, ub[3] = {u1, u0, u1}, vb[3] = {v0, v1, v1};
    gpu_textured_triangle(xb, yb, ub, vb, col, tpage, clut_x, clut_y, s_mod_raw, blend, lim);
}

// ---------------------------------------------------------------- drawing entry points

static inline int blend_arg() { return s_semi_en ? s_semi_mode : -1; }

// Whether the software rasteriser draws too; runs the 24-bit upload policy.
static inline bool dual_raster_decision(bool* gl_ok) {
    if (s_raster_ok) depth24_upload_policy();
    *gl_ok = s_raster_ok != 0;
    if (!*gl_ok) return true;
    return s_depth24_skip_up || ((s_cpu_auth_dual || s_hd_native_authority) && !s_pass_active && !s_fg_drawing);
}

#define SW_DRAW(call)                                          \
    do {                                                       \
        if (s_hd_native_authority) {                           \
            const int saved_ = sw_faithful_authority();        \
            sw_set_faithful_authority(1);                      \
            call;                                              \
            sw_set_faithful_authority(saved_);                 \
        } else {                                               \
            call;                                              \
        }                                                      \
    } while (0)

static void clear_precision() {
    s_pc_valid = 0;
    s_pq_valid = 0;
    s_projected_uv_valid = 0;
    s_pz_valid = 0;
}

static void glb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    if (s_pass_active && pass_refuse_write("fill", x, y, w, h)) return;
    if (s_depth_used) {
        s_depth_need_clear = 1;
        s_depth_need_reason = 2;
    }
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    if (sw) SW_DRAW(sw_fill_rect(x, y, w, h, colour));
    if (!gl_ok || w < 1 || h < 1) return;
    flush_both_batches();
    flush_cpu_upload();
    const float div = s_accurate_blend ? 255.0f : 31.0f, mul = s_accurate_blend ? 8.0f : 1.0f;
    const float r = (float)(colour & 31) * mul / div, g = (float)((colour >> 5) & 31) * mul / div,
                b = (float)((colour >> 10) & 31) * mul / div;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int w1 = std::min(w, 1024 - x), h1 = std::min(h, 512 - y);
    bind_hr_target();
    fill_segment(x, y, w1, h1, r, g, b);
    if (w > w1) fill_segment(0, y, w - w1, h1, r, g, b);
    if (h > h1) fill_segment(x, 0, w1, h - h1, r, g, b);
    if (w > w1 && h > h1) fill_segment(0, 0, w - w1, h - h1, r, g, b);
    hiw_clear_rect(x, y, w1, h1, r, g, b);
    if (w > w1) hiw_clear_rect(0, y, w - w1, h1, r, g, b);
    if (h > h1) hiw_clear_rect(x, 0, w1, h - h1, r, g, b);
    if (w > w1 && h > h1) hiw_clear_rect(0, 0, w - w1, h - h1, r, g, b);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!cpu_authoritative()) s_gpu_dirty = 1;
    coh_record(2, x, y, x + w - 1, y + h - 1);
}

// CPU VRAM takes the copy itself while it is authoritative (or without a
// GPU pipeline); the scaled surface always does.
static void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (s_pass_active && pass_refuse_write("copy", dx, dy, w, h)) return;
    if (s_raster_ok) depth24_upload_policy();
    const bool sw = !s_raster_ok || s_depth24_skip_up ||
                    ((s_cpu_auth_dual || s_hd_native_authority) && !s_pass_active && !s_fg_drawing);
    if (sw) SW_DRAW(sw_copy_rect(sx, sy, dx, dy, w, h));
    if (s_raster_ok) gpu_copy_rect(sx, sy, dx, dy, w, h);
}

static void geometry3(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cs[3] = {c0, c1, c2};
    gpu_geometry(xs, ys, cs, 3, blend_arg());
}

static void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    if (sw) SW_DRAW(sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour));
    if (!gl_ok) return;
    geometry3(x0, y0, colour, x1, y1, colour, x2, y2, colour);
    clear_precision();
}

static void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                      uint16_t c2) {
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    if (sw) SW_DRAW(sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2));
    if (!gl_ok) return;
    geometry3(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    clear_precision();
}

static void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                                       int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                                       uint16_t tpage) {
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    const bool sw_first = sw && (!gl_ok || !s_hd_native_authority);
    if (sw_first) SW_DRAW(sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, tpage));
    if (gl_ok) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const float r = (float)s_mod_r / 255.0f, g = (float)s_mod_g / 255.0f, b = (float)s_mod_b / 255.0f;
        const float col[9] = {r, g, b, r, g, b, r, g, b};
        gpu_textured_triangle(xs, ys, us, vs, col, tpage, clut_x, clut_y, s_mod_raw, blend_arg(), nullptr);
        if (sw && !sw_first)
            SW_DRAW(sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, tpage));
    }
    clear_precision();
}

static void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                              int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                              uint16_t clut_x, uint16_t clut_y, uint16_t tpage, int raw) {
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    const bool sw_first = sw && (!gl_ok || !s_hd_native_authority);
    if (sw_first)
        SW_DRAW(sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                                 clut_y, tpage, raw));
    if (gl_ok) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const uint32_t cs[3] = {c0, c1, c2};
        float col[9];
        for (int i = 0; i < 3; ++i) {
            col[i * 3 + 0] = (float)(cs[i] & 0xFF) / 255.0f;
            col[i * 3 + 1] = (float)((cs[i] >> 8) & 0xFF) / 255.0f;
            col[i * 3 + 2] = (float)((cs[i] >> 16) & 0xFF) / 255.0f;
        }
        gpu_textured_triangle(xs, ys, us, vs, col, tpage, clut_x, clut_y, raw, blend_arg(), nullptr);
        if (sw && !sw_first)
            SW_DRAW(sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                                     clut_x, clut_y, tpage, raw));
    }
    clear_precision();
}

static void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    if (sw) SW_DRAW(sw_draw_flat_rect(x, y, w, h, colour));
    if (!gl_ok || w < 1 || h < 1) return;
    const int span = g_wide_w - 2 * g_wide_off;
    if (!g_wide_cur || span <= 0 || !(x <= g_wide_cur_base && x + w - g_wide_cur_base >= span)) {
        geometry3(x, y, colour, x + w, y, colour, x, y + h, colour);
        geometry3(x + w, y, colour, x, y + h, colour, x + w, y + h, colour);
        return;
    }
    // A backdrop across the whole display: drawn as usual into VRAM and
    // across the whole width of the wide surface.
    flush_both_batches();
    s_wide_suppress = 1;
    geometry3(x, y, colour, x + w, y, colour, x, y + h, colour);
    geometry3(x + w, y, colour, x, y + h, colour, x + w, y + h, colour);
    if (s_fb_n) {
        NOTE_FLAT();
        flush_flat_batch_impl();
    }
    s_wide_suppress = 0;
    if (s_ws_ablate == 1) return;
    wide_stencil_ready();
    hiw_flush_queue();
    if (!s_mask_check) wst_add(wide_slot_of(g_wide_cur), 0, y, g_wide_w, y + h);
    const float mask = s_mask_set ? 1.0f : 0.0f;
    float v[36];
    const float X0 = 0.0f, X1 = (float)g_wide_w, Y0 = (float)y, Y1 = (float)(y + h);
    const float pos[6][2] = {{X0, Y0}, {X1, Y0}, {X0, Y1}, {X1, Y0}, {X0, Y1}, {X1, Y1}};
    for (int i = 0; i < 6; ++i) put_flat_vertex(v + i * 6, pos[i][0], pos[i][1], colour, mask);
    const int O = s_out_scale;
    if (s_ws_ablate != 3) glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    glViewport(0, 0, O * g_wide_w, 512 * O);
    glEnable(GL_SCISSOR_TEST);
    const int r0 = std::clamp(s_area_y1, 0, 512), r1 = std::clamp(s_area_y2 + 1, 0, 512);
    glScissor(0, r0 * O, O * g_wide_w, std::max(0, r1 - r0) * O);
    blend_for(blend_arg());
    stencil_for(s_mask_set, s_mask_check);
    glUseProgram(s_geo_prog);
    if (s_hiw && s_geo_uShift >= 0) glUniform1f(s_geo_uShift, s_shift_hi);
    if (s_geo_uXoff >= 0) glUniform1f(s_geo_uXoff, 0.0f);
    if (s_geo_uXhalf >= 0) glUniform1f(s_geo_uXhalf, (float)g_wide_w * 0.5f);
    glBindVertexArray(s_geo_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    if (s_ws_ablate != 2) glDrawArrays(GL_TRIANGLES, 0, 6);
    if (s_hiw && s_geo_uShift >= 0) glUniform1f(s_geo_uShift, s_shift_hr);
    if (s_geo_uXhalf >= 0) glUniform1f(s_geo_uXhalf, 512.0f);
    glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    clean_state();
}

static void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                                   uint16_t tpage) {
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    const bool sw_first = sw && (!gl_ok || !s_hd_native_authority);
    if (sw_first) SW_DRAW(sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, tpage));
    if (gl_ok) {
        if (w > 0 && h > 0) gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, tpage, blend_arg());
        if (sw && !sw_first) SW_DRAW(sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, tpage));
    }
}

static void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                          uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    const bool sw_first = sw && (!gl_ok || !s_hd_native_authority);
    if (sw_first) SW_DRAW(sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage));
    if (gl_ok) {
        if (w > 0 && h > 0) gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage, blend_arg());
        if (sw && !sw_first) SW_DRAW(sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage));
    }
}

static void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    if (sw) SW_DRAW(sw_draw_line(x0, y0, x1, y1, colour));
    if (!gl_ok) return;
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const uint16_t cs[2] = {colour, colour};
    gpu_geometry(xs, ys, cs, 2, blend_arg());
}

static void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    bool gl_ok;
    const bool sw = dual_raster_decision(&gl_ok);
    if (sw) SW_DRAW(sw_draw_shaded_line(x0, y0, c0, x1, y1, c1));
    if (!gl_ok) return;
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const uint16_t cs[2] = {c0, c1};
    gpu_geometry(xs, ys, cs, 2, blend_arg());
}

// ---------------------------------------------------------------- state setters

static void reset_draw_state() {
    s_semi_en = s_semi_mode = 0;
    s_mask_set = s_mask_check = 0;
    s_tw_mask_x = s_tw_mask_y = s_tw_off_x = s_tw_off_y = 0;
    s_mod_r = s_mod_g = s_mod_b = 128;
    s_mod_raw = 0;
    s_area_x1 = s_area_y1 = 0;
    s_area_x2 = 1023;
    s_area_y2 = 511;
    s_off_x = s_off_y = 0;
    clear_precision();
}

static void glb_init(uint16_t* vram) {
    // A reset while the pipeline runs: the CPU copy takes what the GPU drew,
    // then both GPU copies start again from it.
    if (s_raster_ok) {
        ensure_cpu();
        flush_both_batches();
    }
    s_vram = vram;
    sw_renderer_init(vram);
    reset_draw_state();
    if (s_raster_ok) {
        s_up_nrects = 0;
        up_add(0, 0, 1023, 511);
        s_pack_dirty.active = 0;
    }
}

static void glb_set_scale(int scale) {
    s_req_scale = std::clamp(scale, 1, 32);
    sw_renderer_set_scale(1);
}

static int glb_scale() { return s_out_scale; }

static void glb_set_texture_filter(int mode) {
    s_tex_filter = (mode >= 0 && mode <= 3) ? mode : 0;
    sw_set_texture_filter(mode != 0);
}

static int glb_texture_filter() { return s_tex_filter; }

static void glb_set_semi_transparency(int on, int mode) {
    s_semi_en = on;
    s_semi_mode = mode & 3;
    sw_set_semi_transparency(on, mode);
}

static void glb_set_mask_bits(int set, int check) {
    const int nc = check ? 1 : 0;
    if (nc != s_mask_check) {
        if (s_fb_n) {
            NOTE_FLAT();
            flush_flat_batch_impl();
        }
        if (s_tb_n) {
            NOTE_TEX();
            flush_tex_batch_impl();
        }
        if (nc && s_raster_ok) {
            flush_cpu_upload();
            if (!s_stencil_valid) rebuild_mask_stencils();
        }
    }
    s_mask_check = nc;
    s_mask_set = set ? 1 : 0;
    sw_set_mask_bits(set, check);
}

static void glb_set_texture_window(uint32_t bits) {
    s_tw_mask_x = (int)(bits & 31);
    s_tw_mask_y = (int)((bits >> 5) & 31);
    s_tw_off_x = (int)((bits >> 10) & 31);
    s_tw_off_y = (int)((bits >> 15) & 31);
    sw_set_texture_window(bits);
}

static void glb_set_color_modulation(int r, int g, int b, int raw) {
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw;
    sw_set_color_modulation(r, g, b, raw);
}

static void glb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                     int32_t y2) {
    s_pc_valid = valid != 0;
    if (s_pc_valid) {
        s_pc_x[0] = (float)x0 / 65536.0f;
        s_pc_x[1] = (float)x1 / 65536.0f;
        s_pc_x[2] = (float)x2 / 65536.0f;
        s_pc_y[0] = (float)y0 / 65536.0f;
        s_pc_y[1] = (float)y1 / 65536.0f;
        s_pc_y[2] = (float)y2 / 65536.0f;
    }
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

static void glb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    s_pq_valid = valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    s_pq[0] = q0;
    s_pq[1] = q1;
    s_pq[2] = q2;
    sw_set_perspective_triangle(valid, q0, q1, q2);
}

static void glb_set_depth_triangle(int valid, float z0, float z1, float z2) {
    s_pz_valid = valid && z0 > 0.0f && z1 > 0.0f && z2 > 0.0f;
    s_pz[0] = z0;
    s_pz[1] = z1;
    s_pz[2] = z2;
}

static void glb_set_draw_area(int x1, int y1, int x2, int y2) {
    if (s_depth_used && (x1 != s_area_x1 || y1 != s_area_y1 || x2 != s_area_x2 || y2 != s_area_y2)) {
        s_depth_need_clear = 1;
        s_depth_need_reason = 1;
    }
    flush_both_batches();
    s_area_x1 = x1;
    s_area_y1 = y1;
    s_area_x2 = x2;
    s_area_y2 = y2;
    sw_set_draw_area(x1, y1, x2, y2);
}

static void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }

static void glb_set_draw_offset(int x, int y) {
    flush_both_batches();
    s_off_x = x;
    s_off_y = y;
}

// ---------------------------------------------------------------- VRAM transfers and display

static void glb_vram_write(int x, int y, uint16_t pixel) {
    if (s_pass_active && pass_refuse_write("poke", x, y, 1, 1)) return;
    if (s_raster_ok) depth24_upload_policy();
    sw_vram_write(x, y, pixel);
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

static uint16_t glb_vram_read(int x, int y) {
    if (s_raster_ok) depth24_upload_policy();
    ensure_cpu();
    return sw_vram_read(x, y);
}

static void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* words) {
    if (s_pass_active && pass_refuse_write("upload", x, y, w, h)) return;
    if (s_raster_ok) depth24_upload_policy();
    sw_vram_transfer_in(x, y, w, h, words);
    if (depth24_is_video_frame(x, y, w, h)) {
        // A frame of the video being shown: the scanned-out band never
        // reaches the GPU copies (it is blanked there when the video ends);
        // whatever of the block lies outside the band is uploaded as usual,
        // so no later read-back can carry stale GPU words over it.
        if (w >= 1024 && h >= 512) {
            s_d24_skip_fb.active = 0;
            up_add_transfer(x, y, w, h);
        } else {
            up_add_transfer_outside_band(x, y, w, h);
        }
        depth24_mark_scanout_band();
    } else {
        up_add_transfer(x, y, w, h);
    }
    coh_record(9, x, y, x + w - 1, y + h - 1);
}

static void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
    if (s_raster_ok) depth24_upload_policy();
    ensure_cpu();
    sw_vram_transfer_out(x, y, w, h, out);
}

static int glb_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    if (s_raster_ok) depth24_upload_policy();
    ensure_cpu();
    return sw_render_display(dst, pitch, x, y, w, h);
}

// The software picture at output scale into rows `pitch` bytes apart; rows
// that do not start on a pixel boundary are drawn tight, then moved
// byte-wise into place.
static int sw_hires_any_pitch(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    if (pitch % 4 == 0) return sw_render_display_hires(dst, pitch, x, y, w, h);
    std::vector<uint32_t> tmp((size_t)w * (size_t)h);
    const int n = sw_render_display_hires(tmp.data(), w * 4, x, y, w, h);
    if (n <= 0) return n;
    const int rows = n / w;
    for (int r = 0; r < rows; ++r)
        std::memcpy(reinterpret_cast<uint8_t*>(dst) + (size_t)r * (size_t)pitch, tmp.data() + (size_t)r * w,
                    (size_t)w * 4);
    return n;
}

static int glb_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    if (s_raster_ok) depth24_upload_policy();
    ensure_cpu();
    return sw_hires_any_pitch(dst, pitch, x, y, w, h);
}

const gr_backend_table GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_view,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
    glb_set_depth_triangle,
    nullptr,
    nullptr,
};

// ---------------------------------------------------------------- render-thread services

void gl_rth_view(GlRthView* o) {
    o->window = s_window;
    o->ctx = s_ctx;
    o->vram = s_vram;
    o->raster_ok = s_raster_ok;
    o->out_scale = s_out_scale;
    o->alloc_scale = s_alloc_scale;
    o->max_dim = s_gl_max_dim;
    o->ws_ablate = s_ws_ablate;
    o->swap_interval = s_swap_interval;
    o->hd_authority = s_hd_native_authority;
    o->cpu_auth_dual = s_cpu_auth_dual;
    o->depth24_skip_up = s_depth24_skip_up;
    o->interp_enabled = s_interp_enabled;
    o->pass_active = s_pass_active;
    o->area[0] = s_area_x1;
    o->area[1] = s_area_y1;
    o->area[2] = s_area_x2;
    o->area[3] = s_area_y2;
}

void gl_rth_set_vram(uint16_t* v) { s_vram = v; }

// ---------------------------------------------------------------- scale policy

uint64_t gl_parse_budget_mb(const char* text) {
    const uint64_t def = 2147483648ull;
    if (!text || !*text) return def;
    uint64_t v = 0;
    const char* p = text;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return def;
        v = v * 10 + (uint64_t)(*p - '0');
        if (v > 16777216ull) {
            ++p;
            break;
        }
    }
    if (*p) return def;
    return v * 1048576ull;
}

int gl_parse_max_dim(const char* text) {
    if (!text || !*text) return 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end || v <= 0 || v > 1000000000L) return 0;
    return (int)v;
}

static bool fits(int n, int unit, int max_dim, uint64_t budget, uint64_t bytes_per_n2, int* reason) {
    bool ok = true;
    if (max_dim > 0 && (int64_t)unit * n > max_dim) {
        ok = false;
        if (reason) *reason |= 1;
    }
    if (budget != 0 && (uint64_t)n * (uint64_t)n * bytes_per_n2 > budget) {
        ok = false;
        if (reason) *reason |= 2;
    }
    return ok;
}

GlScalePlan gl_scale_plan(int requested, int max_dim, uint64_t budget, int hiw_env) {
    GlScalePlan p{1, 1, 0, 1, 0};
    int req = requested;
    if (req > 32) {
        p.clamp_reason |= 4;
        req = 32;
    }
    int S = 1;
    if (req > 1) {
        for (int s = req; s >= 2; --s) {
            if (fits(s, 1024, max_dim, budget, 4194304ull, &p.clamp_reason)) {
                S = s;
                break;
            }
        }
    }
    p.hr_scale = p.out_scale = p.full_scale = S;
    if (requested > 1) {
        int n = 0;
        for (int s = std::min(requested, 32); s >= 2; --s) {
            if (fits(s, 512, max_dim, budget, 1310720ull, nullptr)) {
                n = s;
                break;
            }
        }
        if (n && hiw_env != 0 && (hiw_env == 1 || n > p.out_scale)) {
            p.hiw = 1;
            p.out_scale = n;
            p.hr_scale = 1;
            p.clamp_reason = n < requested ? 1 : 0;
        }
    }
    return p;
}

int gl_scale_hostable(int M, uint64_t B) {
    auto largest = [&](bool use_dim) {
        int t = 1;
        for (int n = 32; n >= 1; --n) {
            if (use_dim && (int64_t)1024 * n > M) continue;
            if (B != 0 && (uint64_t)n * n * 4194304ull > B) continue;
            t = n;
            break;
        }
        return t;
    };
    if (M <= 0) return B != 0 ? largest(false) : 32;
    const int t = largest(true);
    if (t >= M / 512) return t;
    return M < 16896 ? M / 512 : 32;
}

// ---------------------------------------------------------------- context

static void read_env_once() {
    if (s_env_read) return;
    s_env_read = 1;
    s_env_max_dim = gl_parse_max_dim(std::getenv("PSX_GL_MAX_DIM"));
    s_env_budget = gl_parse_budget_mb(std::getenv("PSX_GL_VRAM_BUDGET_MB"));
    const char* h = std::getenv("PSX_GL_HIRES_WINDOW");
    s_env_hiw = (h && h[0] == '1') ? 1 : (h && h[0] == '0') ? 0 : -1;
}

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

static int alloc_hr_surface(int S) {
    drain_gl_errors();
    s_hr_tex = make_texture(GL_RGBA8, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE);
    const int sw = S <= 2 ? 1024 * S : 2048, sh = S <= 2 ? 512 * S : std::min(512 * S, 2048);
    s_scratch_tex = make_texture(GL_RGBA8, sw, sh, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, &s_hr_rb);
    glBindRenderbuffer(GL_RENDERBUFFER, s_hr_rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * S, 512 * S);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (glGetError() != GL_NO_ERROR) return 0;
    if (!make_fbo(&s_hr_fbo, s_hr_tex, s_hr_rb)) return 0;
    if (!make_fbo(&s_scratch_fbo, s_scratch_tex, 0)) return 0;
    if (glGetError() != GL_NO_ERROR) return 0;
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

static int fail_pipeline() {
    std::printf("korvantel: GL pipeline init failed — falling back to software renderer\n");
    std::fflush(stdout);
    destroy_context();
    s_raster_ok = 0;
    std::free(s_conv);
    s_conv = nullptr;
    return 0;
}

static void vertex_attrib(GLuint loc, int n, int stride, int offset) {
    glEnableVertexAttribArray(loc);
    glVertexAttribPointer(loc, n, GL_FLOAT, GL_FALSE, stride, (const void*)(intptr_t)offset);
}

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
    if (SDL_GL_SetSwapInterval(s_swap_interval) != 0 && s_swap_interval < 0) {
        SDL_GL_SetSwapInterval(1);
        s_swap_interval = 1;
    }
    // Entry points.
    bool missing = false;
#define KV_GL_LOAD(type, name, req)                                                   \
    p_##name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name));                  \
    if (!p_##name && req) {                                                           \
        std::printf("korvantel: GL entry point %s missing\n", #name);                 \
        missing = true;                                                               \
    }
    KV_GL_FUNCS(KV_GL_LOAD)
#undef KV_GL_LOAD
    if (!p_glGetString || !p_glEnable || !p_glDisable) return fail_pipeline();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    const GLubyte* ver = glGetString(GL_VERSION);
    std::printf("korvantel: OpenGL context created (%s)\n", ver ? (const char*)ver : "?");
    std::fflush(stdout);
    if (missing) return fail_pipeline();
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
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &vals[0]);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &vals[1]);
    GLint vp[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, vp);
    vals[2] = vp[0];
    vals[3] = vp[1];
    drain_gl_errors();
    s_gl_max_dim = 0;
    for (int v : vals)
        if (v > 0 && (s_gl_max_dim == 0 || v < s_gl_max_dim)) s_gl_max_dim = v;
    read_env_once();
    if (s_env_max_dim > 0 && (s_gl_max_dim == 0 || s_env_max_dim < s_gl_max_dim)) s_gl_max_dim = s_env_max_dim;
    s_vram_budget = s_env_budget;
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
    s_conv = static_cast<uint8_t*>(std::malloc(2097152));
    if (!s_conv) return fail_pipeline();
    s_up_tex = make_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    s_raw_tex = make_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    {
        const uint8_t z4[4] = {0, 0, 0, 0};
        const uint16_t z1 = 0;
        glBindTexture(GL_TEXTURE_2D, s_up_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, z4);
        glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &z1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        glFinish();
    }
    int S = s_hr_scale;
    for (;;) {
        if (alloc_hr_surface(S)) break;
        delete_hr_surface();
        if (S < 2) return fail_pipeline();
        std::printf("korvantel: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * S, 512 * S, S,
                    S - 1);
        std::fflush(stdout);
        ++s_scale_alloc_retries;
        --S;
        s_hr_scale = S;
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
    s_shift_hr = 0.5f / (float)s_hr_scale - 0.00390625f;
    s_shift_hi = 0.5f / (float)s_out_scale - 0.00390625f;
    use_draw_uniforms(s_geo_prog, s_geo_uShift, s_geo_uXoff, s_geo_uXhalf, s_geo_uXscale, s_geo_uXcenter, s_geo_uZbias);
    use_draw_uniforms(s_tex_prog, s_tex_uShift, s_tex_uXoff, s_tex_uXhalf, s_tex_uXscale, s_tex_uXcenter, s_tex_uZbias);
    if (s_uVram >= 0) glUniform1i(s_uVram, 0);
    if (s_uPalette >= 0) glUniform1i(s_uPalette, 1);
    if (s_uHdTexture >= 0) glUniform1i(s_uHdTexture, 2);
    glUseProgram(s_blit_prog);
    if (s_uBlitShift >= 0) glUniform1f(s_uBlitShift, s_shift_hr);
    glUseProgram(0);
    // Vertex arrays.
    glGenVertexArrays(1, &s_geo_vao);
    glGenBuffers(1, &s_geo_vbo);
    glBindVertexArray(s_geo_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    vertex_attrib(0, 2, 24, 0);
    vertex_attrib(1, 4, 24, 8);
    glGenVertexArrays(1, &s_tex_vao);
    glGenBuffers(1, &s_tex_vbo);
    glBindVertexArray(s_tex_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    static const int kTexAttr[14][2] = {{2, 0},  {2, 8},  {4, 16}, {2, 32}, {2, 40}, {1, 48}, {1, 52},
                                        {4, 56}, {1, 72}, {1, 76}, {1, 80}, {4, 84}, {1, 100}, {1, 104}};
    for (int i = 0; i < 14; ++i) vertex_attrib((GLuint)i, kTexAttr[i][0], 108, kTexAttr[i][1]);
    glGenVertexArrays(1, &s_blit_vao);
    glGenBuffers(1, &s_blit_vbo);
    glBindVertexArray(s_blit_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    vertex_attrib(0, 2, 8, 0);
    glGenVertexArrays(1, &s_empty_vao);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Clear the surface, reset coherence, queue the whole VRAM.
    glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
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
    s_fb_n = s_tb_n = s_fbl_n = 0;
    s_d24_skip_fb.active = 0;
    s_depth24_skip_up = 0;
    s_scratch_refused_logged = 0;
    up_add(0, 0, 1023, 511);
    invalidate_present_state();
    s_stencil_valid = 1;
    s_raster_ok = 1;
    dyn_bring_up();
    std::printf("korvantel: GL GPU pipeline ready (internal scale %dx%s, mask-bit stencil, texture window, GPU "
                "copy/upload)\n",
                s_out_scale, s_hiw ? " windowed" : "");
    std::printf("korvantel: GL textured batching = %s\n", gl_batch_policy_name());
    std::fflush(stdout);
    return 1;
}

void gl_renderer_shutdown() {
    gl_renderer_render_thread_stop();
    if (s_ctx) {
        SDL_GL_MakeCurrent(s_window, s_ctx);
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
    s_fb_n = s_tb_n = s_fbl_n = 0;
    s_up_nrects = 0;
    s_pack_dirty.active = s_cpu_dirty.active = 0;
    s_gpu_dirty = 0;
    // Objects went with the context.
    s_present_tex = s_interp_tex[0] = s_interp_tex[1] = 0;
    s_up_tex = s_raw_tex = s_raw_fbo = 0;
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
    hiw_forget_all();
    s_hiw_refused_logged = 0;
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

void gl_env_reread_for_tests() {
    s_env_read = 0;
    s_wide_stencil_full = -1;
}

void gl_renderer_set_swap_interval(int interval) {
    gl_rth_take_back("set_swap_interval");
    s_swap_interval = interval;
    if (!s_ctx) return;
    if (SDL_GL_SetSwapInterval(interval) != 0 && interval < 0) {
        SDL_GL_SetSwapInterval(1);
        s_swap_interval = 1;
    }
}

int gl_renderer_get_swap_interval() {
    gl_rth_take_back("get_swap_interval");
    if (!s_ctx) return -2;
    return SDL_GL_GetSwapInterval();
}

int gl_renderer_scale_info(GlScaleInfo* o) {
    gl_rth_take_back("scale_info");
    if (!o) return 0;
    std::memset(o, 0, sizeof *o);
    o->requested_scale = s_req_scale;
    o->effective_scale = s_raster_ok ? s_out_scale : 0;
    o->max_hostable_scale = gl_scale_hostable(s_gl_max_dim, s_vram_budget);
    o->max_dim = s_gl_max_dim;
    o->clamp_reason = s_scale_clamp_reason;
    o->alloc_retries = s_scale_alloc_retries;
    o->budget_mb = (int32_t)(s_vram_budget / 1048576ull);
    if (s_raster_ok) {
        o->surface_w = 1024 * s_hr_alloc;
        o->surface_h = 512 * s_hr_alloc;
        o->full_vram_scale = s_hr_scale;
        o->dynres_scale = s_alloc_scale;
    }
    if (s_ctx && s_window) SDL_GL_GetDrawableSize(s_window, &o->window_w, &o->window_h);
    o->window_mode = s_hiw;
    return s_raster_ok;
}

// ---------------------------------------------------------------- coherence and diagnostics

void gl_renderer_sync_cpu() {
    gl_rth_take_back("sync_cpu");
    ensure_cpu();
}

// Drops everything pending and queues the whole CPU copy for both GPU copies.
static void restage_all() {
    s_up_nrects = 0;
    s_d24_skip_fb.active = 0;
    s_depth24_skip_up = 0;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    s_pack_dirty.active = 0;
    s_cpu_dirty.active = 0;
    s_gpu_dirty = 0;
}

void gl_renderer_restage_vram_after_savestate() {
    gl_rth_take_back("restage_vram_after_savestate");
    if (!s_raster_ok || !s_vram) return;
    restage_all();
    if (gpu_display_is_depth24()) {
        s_depth24_skip_up = 1;
        depth24_mark_scanout_band();
    }
}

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
        ensure_cpu();
        s_hd_native_authority = 1;
        s_selected_bank_tex = 0;
        s_selected_bank_live_clut = 0;
    } else {
        const int d24 = s_depth24_skip_up;
        restage_all();
        s_depth24_skip_up = d24;
        s_hd_native_authority = 0;
    }
    s_gpu_dirty = 0;
    s_cpu_dirty.active = 0;
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* dst) {
    gl_rth_take_back("fbo_peek");
    if (!s_raster_ok || !s_ctx || !dst || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512)
        return 0;
    flush_both_batches();
    flush_cpu_upload();
    rect_grow(&s_pack_dirty, x, y, x + w - 1, y + h - 1);
    pack_flush();
    coh_record(10, x, y, x + w - 1, y + h - 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, dst);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 1;
}

int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* dst) {
    gl_rth_take_back("fbo_peek_deferred");
    return gl_renderer_fbo_peek(x, y, w, h, dst);
}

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
    int32_t b[4] = {1024, 512, -1, -1};
    int taken = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const uint16_t c = s_vram[y * 1024 + x], g = gpu[y * 1024 + x];
            if (c == g) continue;
            if (n % 977 == 0 && taken < 8) {
                if (samples_xy) {
                    samples_xy[taken * 2] = x;
                    samples_xy[taken * 2 + 1] = y;
                }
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

static bool hires_readable(int x, int y, int w, int h) {
    if (!s_raster_ok || !s_ctx || s_depth24_skip_up) return false;
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > 1024 || y + h > 512) return false;
    const int64_t S = s_out_scale;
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

static void read_hires(int x, int y, int w, int h, uint32_t* dst, int row_pixels) {
    const int S = s_out_scale;
    flush_both_batches();
    flush_cpu_upload();
    GLuint src_fbo = s_hr_fbo;
    if (s_hiw && s_hires_tile >= 0 && s_hires_tile < s_hiw_n) {
        src_fbo = s_hiw_t[s_hires_tile].fbo;
        x -= s_hiw_t[s_hires_tile].x0;
    }
    GLint prev_read = 0, prev_pbo = 0, prev_len = 0, prev_align = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev_read);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &prev_pbo);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &prev_len);
    glGetIntegerv(GL_PACK_ALIGNMENT, &prev_align);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, row_pixels);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x * S, y * S, w * S, h * S, GL_BGRA, GL_UNSIGNED_BYTE, dst);
    glPixelStorei(GL_PACK_ROW_LENGTH, prev_len);
    glPixelStorei(GL_PACK_ALIGNMENT, prev_align);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)prev_pbo);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)prev_read);
    for (int r = 0; r < h * S; ++r) {
        uint32_t* row = dst + (size_t)r * (size_t)row_pixels;
        for (int c = 0; c < w * S; ++c) row[c] |= 0xFF000000u;
    }
}

int gl_renderer_capture_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    gl_rth_take_back("capture_display_hires");
    const int64_t S = s_out_scale;
    if (!dst || w < 1 || h < 1 || (int64_t)pitch < (int64_t)w * S * 4) return 0;
    if (s_raster_ok) depth24_upload_policy();
    if (pitch % 4 == 0 && hires_readable(x, y, w, h)) {
        read_hires(x, y, w, h, dst, pitch / 4);
        return (int)(w * S * h * S);
    }
    ensure_cpu();
    return sw_hires_any_pitch(dst, pitch, x, y, w, h);
}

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

int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
    gl_rth_take_back("present_rect_dirty");
    if (!s_raster_ok) return 0;
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = (int)std::min<int64_t>((int64_t)x + w - 1, 1023), y1 = (int)std::min<int64_t>((int64_t)y + h - 1, 511);
    if (w <= 0 || h <= 0 || x0 > x1 || y0 > y1) return 0;
    const int b0 = x0 >> 4, b1 = x1 >> 4;
    const uint64_t bits = (b1 == 63 ? ~0ull : ((1ull << (b1 + 1)) - 1)) & ~((1ull << b0) - 1);
    for (int j = y0 >> 4; j <= (y1 >> 4); ++j)
        if (s_present_dirty[j] & bits) return 1;
    return 0;
}

uint64_t gl_renderer_swaps_total() { return __atomic_load_n(&s_swaps_total, __ATOMIC_RELAXED); }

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


// ---------------------------------------------------------------- settings and diagnostics

void gl_renderer_runtime_diag(uint64_t out[6]) {
    gl_rth_take_back("runtime_diag");
    if (out) std::memcpy(out, s_rt_up_diag, sizeof s_rt_up_diag);
}

int gl_renderer_set_post_aa(unsigned mode) {
    gl_rth_take_back("set_post_aa");
    s_post_aa = mode < 3 ? (int)mode : 0;
    return 1;
}

int gl_renderer_post_aa() {
    return s_post_aa;
}
uint64_t gl_renderer_post_aa_passes() {
    gl_rth_take_back("post_aa_passes");
    return s_paa_passes;
}
uint64_t gl_renderer_post_aa_gpu_us() {
    gl_rth_take_back("post_aa_gpu_us");
    return 0;
}

int gl_renderer_set_wide_fast(int on) {
    gl_rth_take_back("set_wide_fast");
    s_wide_fast = on ? 1 : 0;
    return s_wide_fast;
}

int gl_renderer_get_wide_fast() {
    return s_wide_fast;
}

static int pgxp_wanted() {
    s_pgxp_render_wanted = (s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam > 0) ? 1 : 0;
    return s_pgxp_render_wanted;
}

int gl_renderer_pgxp_render_wanted() {
    return s_pgxp_render_wanted;
}

int gl_renderer_set_pgxp_depth(int on) {
    gl_rth_take_back("set_pgxp_depth");
    s_depth_need_clear = 1;
    s_depth_need_reason = 0;
    s_pgxp_depth = on ? 1 : 0;
    s_pz_valid = 0;
    return pgxp_wanted();
}

int gl_renderer_get_pgxp_depth() {
    return s_pgxp_depth;
}

int gl_renderer_set_pgxp_color_perspective(int on) {
    gl_rth_take_back("set_pgxp_color_perspective");
    s_pgxp_cpersp = on ? 1 : 0;
    return pgxp_wanted();
}

int gl_renderer_get_pgxp_color_perspective() {
    return s_pgxp_cpersp;
}

int gl_renderer_set_pgxp_seam(int level) {
    gl_rth_take_back("set_pgxp_seam");
    s_pgxp_seam = std::clamp(level, 0, 2);
    return pgxp_wanted();
}

int gl_renderer_get_pgxp_seam() {
    return s_pgxp_seam;
}

void gl_renderer_set_pgxp_depth_threshold(float value) {
    gl_rth_take_back("set_pgxp_depth_threshold");
    s_pgxp_depth_threshold = value;
}

uint64_t gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) {
    gl_rth_take_back("pgxp_depth_clear_reasons");
    if (out) std::memcpy(out, s_depth_clear_reason, sizeof s_depth_clear_reason);
    return s_depth_clear_reason[4];
}

void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris) {
    gl_rth_take_back("pgxp_render_stats");
    if (depth_tris) *depth_tris = s_depth_tris;
    if (depth_clears) *depth_clears = s_depth_clears;
    if (seam_tris) *seam_tris = s_seam_tris;
}

// Native-wide surfaces are not built: no wide surface is ever current, so
// no triangle is recovered and nothing projected is supported.
void gl_renderer_note_wide_triangle_recovery(int flag) {
    if (gl_rth_recording()) {
        gl_rth_record_word(RTK_WIDE_RECOVERY, flag);
        return;
    }
    gl_rth_take_back("note_wide_triangle_recovery");
    (void)flag;
}
uint64_t gl_renderer_wide_triangle_recovery_count() {
    gl_rth_take_back("wide_triangle_recovery_count");
    return s_wide_triangle_recovery_count;
}

// ---------------------------------------------------------------- mod texture banks

static int banks_allowed() {
    if (!s_raster_ok || !s_ctx || s_hd_native_authority) return 0;
    if (!s_cpu_auth_dual) return 1;
    return psx_netplay_active() && psx_mod_netplay_requires_texture_banks &&
           psx_mod_netplay_requires_texture_banks();
}

int gl_renderer_texture_banks_supported() {
    gl_rth_take_back("texture_banks_supported");
    return banks_allowed();
}

static int select_bank(uint32_t id_in, int live_clut) {
    s_selected_bank_live_clut = 0;
    const uint16_t id = (uint16_t)(id_in & 0xFFFF);
    if (id == 0) {
        s_selected_bank_tex = 0;
        return 1;
    }
    // A refusal leaves live VRAM selected.
    s_selected_bank_tex = 0;
    if (!banks_allowed()) return 0;
    if (!s_bank_tex[id]) {
        int32_t w = 0, h = 0;
        const uint16_t* px = mod_texture_bank_pixels ? mod_texture_bank_pixels(id, &w, &h) : nullptr;
        if (!px || w <= 0 || h <= 0) return 0;
        if (s_gl_max_dim > 0 && std::max(w, h) > s_gl_max_dim) return 0;
        drain_gl_errors();
        GLint prev_align = 0, prev_len = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &prev_align);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &prev_len);
        GLuint t = 0;
        glActiveTexture(GL_TEXTURE0);
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, w, h, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, px);
        glPixelStorei(GL_UNPACK_ALIGNMENT, prev_align);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, prev_len);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (glGetError() != GL_NO_ERROR) {
            glDeleteTextures(1, &t);
            drain_gl_errors();
            return 0;
        }
        s_bank_tex[id] = t;
    }
    s_selected_bank_tex = s_bank_tex[id];
    s_selected_bank_live_clut = live_clut;
    return 1;
}

int gl_renderer_select_texture_bank(uint32_t id) {
    gl_rth_take_back("select_texture_bank");
    return select_bank(id, 0);
}

int gl_renderer_select_texture_bank_live_clut(uint32_t id) {
    gl_rth_take_back("select_texture_bank_live_clut");
    return select_bank(id, 1);
}

int gl_renderer_projective_supported() {
    gl_rth_take_back("projective_supported");
    return 0;
}

void gl_renderer_clear_hd_texture_cache() {
    gl_rth_take_back("clear_hd_texture_cache");
    if (s_raster_ok) {
        flush_both_batches();
        hiw_flush_queue();
    }
    for (HdCacheEntry& e : s_hd_cache)
        if (e.tex && s_ctx) glDeleteTextures(1, &e.tex);
    std::memset(s_hd_cache, 0, sizeof s_hd_cache);
    s_hd_cache_total = 0;
    s_tb_hd_tex = 0;
}

int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, int* w, int* h) {
    gl_rth_take_back("hd_texture_cached");
    for (const HdCacheEntry& e : s_hd_cache)
        if (e.tex && e.key == key && e.gen == generation) {
            if (w) *w = e.w;
            if (h) *h = e.h;
            return 1;
        }
    return 0;
}

// ---------------------------------------------------------------- present: drawing

static void present_lookup_uniforms() {
    const GLuint p = s_present_prog;
    s_present_uTex = glGetUniformLocation(p, "u_tex");
    s_present_uUvRect = glGetUniformLocation(p, "u_uv_rect");
    s_present_uTexSize = glGetUniformLocation(p, "u_tex_size");
    s_present_uSharpScale = glGetUniformLocation(p, "u_sharp_scale");
    s_present_uSharp = glGetUniformLocation(p, "u_sharp");
    s_present_uGamma = glGetUniformLocation(p, "u_gamma");
    s_present_uChroma = glGetUniformLocation(p, "u_chroma");
    s_present_uScanline = glGetUniformLocation(p, "u_scanline");
    s_present_uScanStrength = glGetUniformLocation(p, "u_scanline_strength");
    s_present_uScanLines = glGetUniformLocation(p, "u_scanline_lines");
    s_present_uScanScale = glGetUniformLocation(p, "u_scanline_scale");
}

static void uni1i(GLint loc, int v) {
    if (loc >= 0) glUniform1i(loc, v);
}
static void uni1f(GLint loc, float v) {
    if (loc >= 0) glUniform1f(loc, v);
}
static void uni2f(GLint loc, float a, float b) {
    if (loc >= 0) glUniform2f(loc, a, b);
}
static void uni4f(GLint loc, float a, float b, float c, float d) {
    if (loc >= 0) glUniform4f(loc, a, b, c, d);
}

// One beam per source line, fading in between 1 and 2 output pixels per line.
static void present_set_scanline(GLint on, GLint strength, GLint lines_loc, GLint scale_loc, float lines,
                                 float src_lines, float out_h) {
    if (on < 0) return;
    if (!s_scanline_on || lines <= 0.0f || src_lines <= 0.0f || out_h <= 0.0f) {
        glUniform1i(on, 0);
        return;
    }
    glUniform1i(on, 1);
    uni1f(strength, s_scanline_strength);
    uni1f(lines_loc, lines);
    uni1f(scale_loc, out_h / src_lines);
}

static void window_size(int* W, int* H) {
    *W = *H = 0;
    if (s_window) SDL_GL_GetDrawableSize(s_window, W, H);
}

// The letterbox viewport of a picture in a W x H window.
void gl_present_fit(int W, int H, int force_4_3, int num, int den, int* vx, int* vy, int* vw, int* vh) {
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    if (force_4_3) {
        const int v = W * 3 / 4;
        if (H < v) {
            *vw = H * 4 / 3;
            *vh = H;
            *vx = (W - *vw) / 2;
            *vy = 0;
        } else {
            *vw = W;
            *vh = v;
            *vx = 0;
            *vy = (H - v) >> 1;
        }
        return;
    }
    const int v = (int)((int64_t)W * den / num);
    if (H < v) {
        *vw = (int)((int64_t)num * H / den);
        *vh = H;
        *vx = (W - *vw) / 2;
        *vy = 0;
    } else {
        *vw = W;
        *vh = v;
        *vx = 0;
        *vy = (H - v) / 2;
    }
}

int gl_present_area_resolve(int S, float src_w, float src_h, int win_w, int win_h) {
    if (S <= 1 || win_w <= 0 || win_h <= 0 || src_w <= 0.0f || src_h <= 0.0f) return 0;
    return ((float)S * src_w / (float)win_w > 1.25f || (float)S * src_h / (float)win_h > 1.25f) ? 1 : 0;
}

// Draws a source rectangle (in source units; S texels per unit) into a
// window rectangle with the present program.
static void present_target_quad(GLuint tex, float tex_w, float tex_h, float sx, float sy, float sw, float sh,
                                int linear, int wx, int wy, int ww, int wh, int top_down, int apply_gamma, int S) {
    const int area = gl_present_area_resolve(S, sw, sh, ww, wh);
    if (area) linear = 1;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(wx, wy, ww, wh);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glUseProgram(s_present_prog);
    uni1i(s_present_uTex, 0);
    uni1f(s_present_uGamma, apply_gamma ? s_present_gamma : 1.0f);
    uni1i(s_present_uChroma, 0);
    if (area) {
        uni1i(s_present_uSharp, 3);
        uni2f(s_present_uTexSize, (float)S * tex_w, (float)S * tex_h);
        uni2f(s_present_uSharpScale, (float)ww / ((float)S * sw), (float)wh / ((float)S * sh));
    } else {
        uni1i(s_present_uSharp, 0);
    }
    if (top_down)
        present_set_scanline(s_present_uScanline, s_present_uScanStrength, s_present_uScanLines, s_present_uScanScale,
                             tex_h, sh, (float)wh);
    else
        present_set_scanline(s_present_uScanline, s_present_uScanStrength, s_present_uScanLines, s_present_uScanScale,
                             0.0f, 0.0f, (float)wh);
    const float r = S > 1 ? 0.5f / (float)S : 0.5f;
    const float l = (sx + r) / tex_w, rt = (sx + sw - r) / tex_w, t = (sy + r) / tex_h, b = (sy + sh - r) / tex_h;
    if (top_down)
        uni4f(s_present_uUvRect, l, t, rt, b);
    else
        uni4f(s_present_uUvRect, l, b, rt, t);
    glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Draws the bound texture unit 0 over the viewport with the present
// program and no effects, then unbinds.
static void draw_plain_texture() {
    glUseProgram(s_present_prog);
    uni1i(s_present_uTex, 0);
    uni1f(s_present_uGamma, 1.0f);
    uni1i(s_present_uSharp, 0);
    uni1i(s_present_uChroma, 0);
    uni1i(s_present_uScanline, 0);
    uni4f(s_present_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
    glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

static void present_bezel(int W, int H) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glViewport(0, 0, W, H);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    draw_plain_texture();
}

static void clear_window(int W, int H) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, W, H);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// ---------------------------------------------------------------- present: post AA and the record

static void post_aa_pass(int wx, int wy, int ww, int wh) {
    int W, H;
    window_size(&W, &H);
    const int x = std::max(wx, 0), y = std::max(wy, 0);
    const int w = wx + ww > W ? W - x : (wx < 0 ? ww + wx : ww);
    const int h = wy + wh > H ? H - y : (wy < 0 ? wh + wy : wh);
    if (w <= 2 || h <= 2) return;
    if (!s_paa_prog) {
        s_paa_prog = build_program_ex(kGlFullscreenUvVs, kGlPostAaFs, 0);
        if (!s_paa_prog) {
            s_paa_failed = 1;
            return;
        }
        s_paa_uTex = glGetUniformLocation(s_paa_prog, "u_tex");
        s_paa_uRcp = glGetUniformLocation(s_paa_prog, "u_rcp");
        s_paa_uUvRect = glGetUniformLocation(s_paa_prog, "u_uv_rect");
        s_paa_uQuality = glGetUniformLocation(s_paa_prog, "u_quality");
    }
    if (!s_paa_tex) {
        s_paa_tex = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
        glBindTexture(GL_TEXTURE_2D, s_paa_tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        s_paa_tw = s_paa_th = 0;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, s_paa_tex);
    if (s_paa_tw != w || s_paa_th != h) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        s_paa_tw = w;
        s_paa_th = h;
    }
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, w, h);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glViewport(x, y, w, h);
    glUseProgram(s_paa_prog);
    uni1i(s_paa_uTex, 0);
    uni2f(s_paa_uRcp, 1.0f / (float)w, 1.0f / (float)h);
    uni1i(s_paa_uQuality, s_post_aa == 2 ? 1 : 0);
    uni4f(s_paa_uUvRect, 0.0f, 1.0f, 1.0f, 0.0f);
    glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    ++s_paa_passes;
}

static void pres_record(int kind, int sx, int sy, int sw, int sh, int wx, int wy, int ww, int wh) {
    s_native_surface_pending = s_native_surface_enabled && kind <= 3;
    s_native_surface_rect[0] = wx;
    s_native_surface_rect[1] = wy;
    s_native_surface_rect[2] = ww;
    s_native_surface_rect[3] = wh;
    if (s_post_aa != 0 && (kind == 0 || kind == 1 || kind == 4) && s_ctx && !s_paa_failed)
        post_aa_pass(wx, wy, ww, wh);
    if (s_present_probe < 0) {
        const char* e = std::getenv("PSX_GL_PRESENT_PROBE");
        s_present_probe = (e && e[0] == '1') ? 1 : 0;
    }
    if (!s_pres_ring) s_pres_ring = static_cast<GlPresentRecord*>(std::calloc(4096, sizeof(GlPresentRecord)));
    const uint64_t n = s_pres_seq++;
    if (!s_pres_ring) return;
    GlPresentRecord& r = s_pres_ring[n & 4095];
    std::memset(&r, 0, sizeof r);
    r.frame = (uint32_t)frame_now();
    r.ticks = (uint32_t)SDL_GetTicks();
    r.kind = (uint8_t)kind;
    r.src[0] = (int16_t)sx;
    r.src[1] = (int16_t)sy;
    r.src[2] = (int16_t)sw;
    r.src[3] = (int16_t)sh;
    r.win[0] = (int16_t)wx;
    r.win[1] = (int16_t)wy;
    r.win[2] = (int16_t)ww;
    r.win[3] = (int16_t)wh;
    if (s_present_probe == 1 && s_ctx) {
        r.gl_error = (int16_t)glGetError();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadPixels(wx + ww / 2, wy + wh / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, r.win_probe);
        if (kind == 0 && sw > 0 && sh > 0 && s_hr_fbo) {
            const int S = s_hr_scale;
            glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
            glReadPixels(S * (sx + sw / 2), S * (sy + sh / 2), 1, 1, GL_RGB, GL_UNSIGNED_BYTE, r.src_probe);
            r.src_probe_taken = 1;
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
}

// ---------------------------------------------------------------- present: hold-last captures

static void hold_ensure_tex(int w, int h) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (!s_hold_tex) {
        s_hold_tex = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
        s_hold_tw = s_hold_th = 0;
    }
    if (w != s_hold_tw || h != s_hold_th) {
        glBindTexture(GL_TEXTURE_2D, s_hold_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        s_hold_tw = w;
        s_hold_th = h;
    }
    if (!s_hold_fbo) {
        glGenFramebuffers(1, &s_hold_fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, s_hold_fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_hold_tex, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

static void hold_capture_drawable() {
    int W, H;
    window_size(&W, &H);
    if (!s_ctx || W <= 0 || H <= 0) return;
    hold_ensure_tex(W, H);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold_kind = 1;
    s_hold_force_4_3 = 0;
    s_hold_linear = 0;
}

// The boundary of a present: per-frame drawing figures start again.
static void gl_perf_present_enter() {
    if (s_depth_used) {
        s_depth_need_clear = 1;
        s_depth_need_reason = 4;
    }
}

// ---------------------------------------------------------------- present: swap

static void gl_present_swap() {
    if (gl_pt_on()) {
        gl_pt_swap();
        return;
    }
    if (s_window) SDL_GL_SwapWindow(s_window);
}

static void gl_swap_now() {
    ++s_swaps_total;
    if (!s_dyn_on) {
        gl_present_swap();
        return;
    }
    const uint64_t t0 = SDL_GetPerformanceCounter();
    gl_present_swap();
    const uint64_t t1 = SDL_GetPerformanceCounter();
    s_dyn_last_swap_ticks = t1 > t0 ? t1 - t0 : 0;
    s_dyn_ledger.swap_ticks += s_dyn_last_swap_ticks;
    ++s_dyn_ledger.swaps;
}

static void gl_swap_with_osd();
int ov_needs_present();

// ---------------------------------------------------------------- present: paths

static void present_dirty_clear(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x0 > x1 || y0 > y1) return;
    const int b0 = x0 >> 4, b1 = x1 >> 4;
    const uint64_t bits = (b1 == 63 ? ~0ull : ((1ull << (b1 + 1)) - 1)) & ~((1ull << b0) - 1);
    for (int j = y0 >> 4; j <= (y1 >> 4); ++j) s_present_dirty[j] &= ~bits;
}

static void count_down_forced() {
    if (s_force_present_remaining > 0) --s_force_present_remaining;
}

static void present_begin_state() {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
}

// The letterbox in window coordinates (origin bottom-left).
static void present_viewport(int W, int H, int force_4_3, int* vx, int* vy, int* vw, int* vh) {
    int top;
    gl_present_fit(W, H, force_4_3, s_aspect_num, s_aspect_den, vx, &top, vw, vh);
    *vy = H - top - *vh;
}

static void present_swap_marked() {
    latency_ring_mark(2);
    gl_swap_with_osd();
    latency_ring_mark(3);
    ++s_probe_swap;
}

static void present_vram_impl(int x, int y, int w, int h, int linear, int force_4_3) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    s_present_crop_h[0] = h;
    s_present_crop_h[1] = w;
    s_present_crop_h[2] = y - (int)info.vram_y;
    s_present_crop_h[3] = x - (int)info.vram_x;
    if (!s_ctx || !s_raster_ok) return;
    flush_both_batches();
    flush_cpu_upload();
    if (stereo_present(x, y, w, h)) return;
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w - 1, 1023), y1 = std::min(y + h - 1, 511);
    if (x0 > x1 || y0 > y1) return;
    const int cw = x1 - x0 + 1, ch = y1 - y0 + 1;
    if (s_force_present_remaining == 0 && !s_native_surface_enabled && s_last_present_path == 0 && s_last_dx == x &&
        s_last_dy == y &&
        s_last_dw == w && s_last_dh == h && !gl_renderer_present_rect_dirty(x0, y0, cw, ch) && !ov_needs_present() &&
        !psx_present_vsync_owns_cadence() && !gl_renderer_interpolation_owns_cadence()) {
        ++s_probe_skip;
        gpu_timeline_note(7, 2, (uint32_t)(x & 0xFFFF) | (uint32_t)y << 16);
        return;
    }
    gl_perf_present_enter();
    int W, H;
    window_size(&W, &H);
    int vx, vy, vw, vh;
    present_viewport(W, H, force_4_3, &vx, &vy, &vw, &vh);
    present_begin_state();
    const bool covers = vx <= 0 && vy <= 0 && vw >= W && vh >= H;
    if (!covers) clear_window(W, H);
    // Window mode: the tile covering the columns at the output scale, else
    // the 1x surface; otherwise the whole VRAM at the surface scale.
    const int tile = s_hiw ? hiw_ensure(x0, x1 + 1) : -1;
    if (s_interp_enabled) {
        const int changed = gl_renderer_present_rect_dirty(x0, y0, cw, ch);
        const GLuint src = tile >= 0 ? s_hiw_t[tile].fbo : s_hr_fbo;
        const int sx = tile >= 0 ? x0 - s_hiw_t[tile].x0 : x0;
        const int S = tile >= 0 || !s_hiw ? s_out_scale : s_hr_scale;
        if (interp_present_frame(src, sx, y0, cw, ch, S, linear, force_4_3, 0, (int)info.vram_x, (int)info.vram_y,
                                 changed)) {
            present_dirty_clear(x0, y0, x1, y1);
            count_down_forced();
            s_last_dx = x;
            s_last_dy = y;
            s_last_dw = w;
            s_last_dh = h;
            s_last_present_path = 0;
            return;
        }
    }
    if (s_bezel_tex && !covers && W > 0 && H > 0) present_bezel(W, H);
    if (tile >= 0) {
        const HiwTile& t = s_hiw_t[tile];
        present_target_quad(t.tex, (float)(t.x1 - t.x0), 512.0f, (float)(x0 - t.x0), (float)y0, (float)cw, (float)ch,
                            linear, vx, vy, vw, vh, 1, 1, s_out_scale);
    } else {
        // A surface kept from a larger scale holds the picture in its
        // top-left part.
        const float k = (float)std::max(s_hr_alloc, s_hr_scale) / (float)s_hr_scale;
        present_target_quad(s_hr_tex, 1024.0f * k, 512.0f * k, (float)x0, (float)y0, (float)cw, (float)ch, linear, vx,
                            vy, vw, vh, 1, 1, s_hr_scale);
    }
    pres_record(0, x0, y0, cw, ch, vx, vy, vw, vh);
    gpu_timeline_note(6, 2, (uint32_t)(x & 0xFFFF) | (uint32_t)y << 16);
    hold_capture_drawable();
    present_swap_marked();
    present_dirty_clear(x0, y0, x1, y1);
    count_down_forced();
    s_last_dx = x;
    s_last_dy = y;
    s_last_dw = w;
    s_last_dh = h;
    s_last_present_path = 0;
    coh_record(8, x, y, x + w - 1, y + h - 1);
}

void gl_renderer_present_vram(int x, int y, int width, int height, bool smooth, bool keep_43) {
    if (gl_rth_recording()) {
        const int32_t a[6] = {x, y, width, height, smooth ? 1 : 0, keep_43 ? 1 : 0};
        if (rth_record_present(RTK_PRESENT_VRAM, 6, a)) return;
        gl_rth_take_back("present_oversize");
    }
    gl_rth_take_back("present_vram");
    present_vram_impl(x, y, width, height, smooth ? 1 : 0, keep_43 ? 1 : 0);
    dyn_after_present();
}

static int present_wide_fbo_impl(int fb_x, int y, int h, int linear) {
    if (!s_ctx || !s_raster_ok || g_wide_w <= 0) return 0;
    const int slot = wide_slot_for_base(fb_x);
    if (slot < 0) return 0;
    const int y0 = std::max(y, 0), y1 = std::min(y + h, 512);
    if (y0 < y1) {
        s_dyn_wide_y0[slot] = s_dyn_wide_y1[slot] > s_dyn_wide_y0[slot] ? std::min(s_dyn_wide_y0[slot], y0) : y0;
        s_dyn_wide_y1[slot] = std::max(s_dyn_wide_y1[slot], y1);
    }
    flush_both_batches();
    flush_cpu_upload();
    hiw_flush_queue();
    if (y0 >= y1) return 0;
    if (s_force_present_remaining == 0 && !s_native_surface_enabled && s_last_present_path == 1 && s_last_dx == fb_x && s_last_dy == y &&
        s_last_dw == g_wide_w && s_last_dh == h && !gl_renderer_present_rect_dirty(0, y0, 1024, y1 - y0) &&
        !ov_needs_present() && !psx_present_vsync_owns_cadence() && !gl_renderer_interpolation_owns_cadence()) {
        ++s_probe_skip;
        return 1;
    }
    gl_perf_present_enter();
    int W, H;
    window_size(&W, &H);
    int vx, vy, vw, vh;
    present_viewport(W, H, 0, &vx, &vy, &vw, &vh);
    wide_blit_center(s_wide_fbo[slot], fb_x);
    present_begin_state();
    const bool covers = vx <= 0 && vy <= 0 && vw >= W && vh >= H;
    if (!covers) clear_window(W, H);
    if (s_interp_enabled) {
        const int changed = gl_renderer_present_rect_dirty(0, y0, 1024, y1 - y0);
        if (interp_present_frame(s_wide_fbo[slot], 0, y0, g_wide_w, y1 - y0, s_out_scale, linear, 0, 1, fb_x, y,
                                 changed)) {
            present_dirty_clear(0, y0, 1023, y1 - 1);
            count_down_forced();
            s_last_dx = fb_x;
            s_last_dy = y;
            s_last_dw = g_wide_w;
            s_last_dh = h;
            s_last_present_path = 1;
            return 1;
        }
    }
    if (s_bezel_tex && !covers && W > 0 && H > 0) present_bezel(W, H);
    const float k = (float)std::max(s_wide_as[slot], s_out_scale) / (float)s_out_scale;
    present_target_quad(s_wide_tex[slot], (float)g_wide_w * k, 512.0f * k, 0.0f, (float)y0, (float)g_wide_w,
                        (float)(y1 - y0), linear, vx, vy, vw, vh, 1, 1, s_out_scale);
    pres_record(1, 0, y0, g_wide_w, y1 - y0, vx, vy, vw, vh);
    gpu_timeline_note(6, 2, (uint32_t)(fb_x & 0xFFFF) | (uint32_t)y << 16);
    hold_capture_drawable();
    present_swap_marked();
    present_dirty_clear(0, y0, 1023, y1 - 1);
    count_down_forced();
    s_last_dx = fb_x;
    s_last_dy = y;
    s_last_dw = g_wide_w;
    s_last_dh = h;
    s_last_present_path = 1;
    coh_record(8, 0, y, g_wide_w - 1, y + h - 1);
    return 1;
}

int gl_renderer_present_wide_fbo(int fb_x, int y, int height, bool smooth) {
    if (gl_rth_recording()) {
        if (!s_ctx || !s_raster_ok || !gl_rth_mirror_has_wide(fb_x)) return 0;
        const int32_t a[4] = {fb_x, y, height, smooth ? 1 : 0};
        if (rth_record_present(RTK_PRESENT_WIDE, 4, a)) return 1;
        gl_rth_take_back("present_oversize");
    }
    gl_rth_take_back("present_wide_fbo");
    const int shown = present_wide_fbo_impl(fb_x, y, height, smooth ? 1 : 0);
    dyn_after_present();
    return shown;
}

void gl_renderer_present(const uint32_t* pixels, int w, int h, bool use_filter, bool force_4_3, int visible_w) {
    gl_rth_take_back("present");
    if (!s_ctx || !s_present_prog) return;
    interp_reset();  // not a VRAM frame
    int W, H;
    window_size(&W, &H);
    present_begin_state();
    clear_window(W, H);
    int vx, top, vw, vh;
    gl_present_fit(W, H, force_4_3 ? 1 : 0, s_aspect_num, s_aspect_den, &vx, &top, &vw, &vh);
    if (h >= 1 && h <= 191) {
        const int nh = std::max(1, h * vh / 240);
        top += (vh - nh) / 2;
        vh = nh;
    }
    float right = 1.0f;
    if (w > 0 && visible_w >= 1 && visible_w < w) {
        vw = std::max(1, (int)((int64_t)visible_w * vw / w));
        right = (float)visible_w / (float)w;
    }
    const int vy = H - top - vh;
    const int sharp = use_filter ? s_fmv_filter_cfg - 1 : -1;
    const int linear = use_filter && s_fmv_filter_cfg != 0;
    if (pixels && w > 0 && h > 0) {
        glBindTexture(GL_TEXTURE_2D, s_present_tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        if (w != s_present_w || h != s_present_h) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
            s_present_w = w;
            s_present_h = h;
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(vx, vy, vw, vh);
        glUseProgram(s_present_prog);
        uni1i(s_present_uTex, 0);
        uni1f(s_present_uGamma, s_present_gamma);
        if (sharp >= 1) {
            uni1i(s_present_uSharp, sharp);
            uni2f(s_present_uTexSize, (float)w, (float)h);
            uni2f(s_present_uSharpScale, (float)vw / (float)w, (float)vh / (float)h);
        } else {
            uni1i(s_present_uSharp, 0);
        }
        present_set_scanline(s_present_uScanline, s_present_uScanStrength, s_present_uScanLines, s_present_uScanScale,
                             (float)h, (float)h, (float)vh);
        uni4f(s_present_uUvRect, 0.5f / (float)w, 0.5f / (float)h, right - 0.5f / (float)w, 1.0f - 0.5f / (float)h);
        const bool chroma = s_fmv_chroma && s_present_d24;
        if (chroma) {
            uni1i(s_present_uChroma, 1);
            uni2f(s_present_uTexSize, (float)w, (float)h);
            ++s_fmv_chroma_frames;
        } else {
            uni1i(s_present_uChroma, 0);
        }
        glBindVertexArray(s_present_vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        if (chroma) uni1i(s_present_uChroma, 0);
        glUseProgram(0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    pres_record(2, 0, 0, w, h, vx, vy, vw, vh);
    hold_capture_drawable();
    present_swap_marked();
    count_down_forced();
    s_last_present_path = 2;
}

void gl_renderer_present_blank() {
    gl_rth_take_back("present_blank");
    if (!s_ctx) return;
    interp_reset();
    int W, H;
    window_size(&W, &H);
    present_begin_state();
    clear_window(W, H);
    pres_record(3, 0, 0, 0, 0, 0, 0, W, H);
    hold_capture_drawable();
    present_swap_marked();
    count_down_forced();
    s_last_present_path = 3;
}

int gl_renderer_present_hold_last() {
    gl_rth_take_back("present_hold_last");
    if (!s_ctx || !s_window || !s_hold_kind || !s_hold_tex || !s_present_prog) return 0;
    int W, H;
    window_size(&W, &H);
    if (W <= 0 || H <= 0) return 0;
    present_begin_state();
    clear_window(W, H);
    const int tw = s_hold_tw, th = s_hold_th;
    if (s_hold_kind == 1) {
        int vx = 0, vy = 0, vw = W, vh = H;
        const int64_t a = (int64_t)tw * H, b = (int64_t)th * W;
        if (a < b) {
            vw = std::max(1, (int)((int64_t)tw * H / th));
            vx = (W - vw) / 2;
        } else if (a > b) {
            vh = std::max(1, (int)((int64_t)th * W / tw));
            vy = (H - vh) / 2;
        }
        present_target_quad(s_hold_tex, (float)tw, (float)th, 0.0f, 0.0f, (float)tw, (float)th, 0, vx, vy, vw, vh, 0,
                            0, 1);
    } else {
        int vx, vy, vw, vh;
        present_viewport(W, H, s_hold_force_4_3, &vx, &vy, &vw, &vh);
        present_target_quad(s_hold_tex, (float)tw, (float)th, 0.0f, 0.0f, (float)tw, (float)th, s_hold_linear, vx, vy,
                            vw, vh, 1, 1, 1);
        hold_capture_drawable();
    }
    gpu_timeline_note(6, 4, 0);
    present_swap_marked();
    return 1;
}

// ---------------------------------------------------------------- present: settings

void gl_renderer_set_display_aspect(int num, int den) {
    gl_rth_take_back("set_display_aspect");
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    s_aspect_num = num;
    s_aspect_den = den;
}

int gl_renderer_set_scanlines(int on, float strength) {
    gl_rth_take_back("set_scanlines");
    s_scanline_on = on ? 1 : 0;
    s_scanline_strength = std::isfinite(strength) ? std::clamp(strength, 0.0f, 1.0f) : 0.0f;
    return s_scanline_on;
}

int gl_renderer_get_scanlines(float* strength) {
    if (strength) *strength = s_scanline_strength;
    return s_scanline_on;
}

void gl_renderer_set_post_gamma(float g) {
    gl_rth_take_back("set_post_gamma");
    if (!std::isfinite(g)) g = 1.0f;
    g = std::clamp(g, 0.5f, 3.0f);
    if (std::fabs(g - 1.0f) <= 0.005f) g = 1.0f;
    if (g == s_present_gamma) return;
    s_last_present_path = -1;
    s_force_present_remaining = 2;
    s_hold_kind = 0;
    s_present_gamma = g;
    for (uint64_t& w : s_present_dirty) w = ~0ull;
}

float gl_renderer_get_post_gamma() {
    return s_present_gamma;
}

int gl_renderer_set_fmv_chroma_smoothing(int on) {
    gl_rth_take_back("set_fmv_chroma_smoothing");
    s_fmv_chroma = on ? 1 : 0;
    return s_fmv_chroma;
}

int gl_renderer_fmv_chroma_smoothing() {
    return s_fmv_chroma;
}
uint64_t gl_renderer_fmv_chroma_frames() {
    gl_rth_take_back("fmv_chroma_frames");
    return s_fmv_chroma_frames;
}

void gl_renderer_set_fmv_filter(int filter) {
    gl_rth_take_back("set_fmv_filter");
    if (filter >= 0 && filter <= 3) s_fmv_filter_cfg = filter;
}

bool gl_renderer_note_present_depth24(bool depth24) {
    gl_rth_take_back("note_present_depth24");
    s_present_d24 = depth24 ? 1 : 0;
    return depth24;
}

int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h) {
    gl_rth_take_back("set_bezel");
    if (s_bezel_tex && s_ctx) glDeleteTextures(1, &s_bezel_tex);
    s_bezel_tex = 0;
    if (!rgba || w <= 0 || h <= 0) return 1;
    if (!s_ctx || !s_raster_ok) return 0;
    glGenTextures(1, &s_bezel_tex);
    glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}

int gl_renderer_has_bezel() {
    return s_bezel_tex ? 1 : 0;
}

static int gcd_int(int a, int b) {
    while (b) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

int gl_renderer_fit_wide_aspect(int dw, int* num, int* den) {
    gl_rth_take_back("fit_wide_aspect");
    if (!s_raster_ok || s_gl_max_dim <= 0 || dw <= 0 || !num || !den || *num <= 0 || *den <= 0) return 0;
    return gl_wide_aspect_fit(dw, s_gl_max_dim, std::max({s_out_scale, s_alloc_scale, 1}), num, den);
}

int gl_wide_aspect_fit(int dw, int M, int S, int* num, int* den) {
    const int wmax = M < 512 * S ? 1 : M / S;
    const int64_t n3 = (int64_t)*num * 3, d4 = (int64_t)*den * 4;
    int64_t need = dw;
    if (d4 < n3) need = dw + 2 * ((d4 + (int64_t)dw * (n3 - d4)) / ((int64_t)*den * 8));
    if (wmax >= need) return 0;
    if (dw < wmax - 1) {
        const int a = (wmax - 1) * 4, b = dw * 3, g = gcd_int(a, b);
        *num = a / g;
        *den = b / g;
    } else {
        *num = 4;
        *den = 3;
    }
    return 1;
}

void gl_renderer_set_ws_ablate(int mode) {
    gl_rth_take_back("set_ws_ablate");
    s_ws_ablate = (mode >= 0 && mode <= 3) ? mode : 0;
}
int gl_renderer_get_ws_ablate() {
    return s_ws_ablate;
}

uint64_t gl_renderer_perf_ticks() {
    gl_rth_take_back("perf_ticks");
    return SDL_GetPerformanceCounter();
}
uint64_t gl_renderer_perf_frequency() {
    return SDL_GetPerformanceFrequency();
}

uint64_t gl_renderer_pres_total() {
    gl_rth_take_back("pres_total");
    return s_pres_seq;
}

int gl_renderer_pres_get(uint64_t index, GlPresentRecord* out) {
    gl_rth_take_back("pres_get");
    if (!out || index >= s_pres_seq || s_pres_seq - index > 4096 || !s_pres_ring) return 0;
    *out = s_pres_ring[index & 4095];
    return 1;
}

// ---------------------------------------------------------------- overlays, screenshots and the swap

int ov_needs_present() {
    if (rth_snapshot_valid()) return rth_snapshot_needs_present() ? 1 : 0;
    return host_osd_needs_present() ? 1 : 0;
}

// Overlay image i (0 text, 1 volume, 2 rewind, 3 save-state menu): from the
// recorded present while one replays on the render thread.
static int overlay_image(int i, uint32_t** px, int* w, int* h) {
    if (rth_snapshot_valid()) {
        const uint32_t* p = nullptr;
        const int got = rth_snapshot_image(i, &p, w, h);
        *px = const_cast<uint32_t*>(p);
        return got;
    }
    switch (i) {
        case 0: return host_osd_image(px, w, h);
        case 1: return host_osd_volume_image(px, w, h);
        case 2: return psx_rewind_overlay_image(px, w, h);
        default: return psx_savestate_menu_overlay_image(px, w, h);
    }
}

// Draws an ARGB image (row 0 at the top) opaque into a window rectangle
// given from the top-left; the rectangle is shortened at the window edges
// and the whole image is squeezed into what is left.
void gl_draw_osd_image(const uint32_t* pixels, int iw, int ih, int dw, int dh, int x, int y, int W, int H) {
    if (!pixels || iw <= 0 || ih <= 0 || dw <= 0 || dh <= 0 || W <= 0 || H <= 0 || !s_present_prog) return;
    if (!s_osd_tex) {
        s_osd_tex = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
        s_osd_tw = s_osd_th = 0;
    }
    glBindTexture(GL_TEXTURE_2D, s_osd_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (iw != s_osd_tw || ih != s_osd_th) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, iw, ih, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        s_osd_tw = iw;
        s_osd_th = ih;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, iw, ih, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    }
    if (x + dw > W) dw = W - x;
    if (y + dh > H) dh = H - y;
    if (dw <= 0 || dh <= 0) {
        glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glViewport(x, H - y - dh, dw, dh);
    draw_plain_texture();
}

void gl_osd_layout(int, int H, int* k, int* margin) {
    *k = H < 480 ? 1 : (H >= 4320 ? 8 : H / 480);
    *margin = 8 * *k;
}

static void draw_overlays(int W, int H) {
    int k, m;
    gl_osd_layout(W, H, &k, &m);
    uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (overlay_image(0, &px, &w, &h) && px && w > 0 && h > 0) gl_draw_osd_image(px, w, h, k * w, k * h, m, m, W, H);
    px = nullptr;
    w = h = 0;
    if (overlay_image(1, &px, &w, &h) && px && w > 0 && h > 0) {
        const int x = m + k * w >= W ? m : W - k * w - m;
        const int y = k * h < H ? (H - k * h) / 2 : m;
        gl_draw_osd_image(px, w, h, k * w, k * h, x, y, W, H);
    }
    px = nullptr;
    w = h = 0;
    if (overlay_image(2, &px, &w, &h) && px && w > 0 && h > 0) {
        const int t = (int64_t)H * h < 3840 ? h : (int)((int64_t)H * h / 480);
        const float slide = rth_snapshot_valid() ? rth_snapshot_slide() : psx_rewind_slide();
        const int y = H - (int)std::floor((float)t * slide + 0.5f);
        gl_draw_osd_image(px, w, h, W, t, 0, y, W, H);
    }
    px = nullptr;
    w = h = 0;
    if (overlay_image(3, &px, &w, &h) && px && w > 0 && h > 0)
        gl_draw_osd_image(px, w, h, W, H, 0, 0, W, H);
}

// Reads the back buffer as RGB rows, top row first.
static uint8_t* read_back_buffer_rgb(int W, int H) {
    const size_t row = (size_t)W * 3;
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(row * (size_t)H));
    if (!buf) return nullptr;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, buf);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    std::vector<uint8_t> tmp(row);
    for (int y = 0; y < H / 2; ++y) {
        uint8_t* a = buf + (size_t)y * row;
        uint8_t* b = buf + (size_t)(H - 1 - y) * row;
        std::memcpy(tmp.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp.data(), row);
    }
    return buf;
}

static int write_png(const char* path, const uint8_t* rgb, int W, int H) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    const int ok = png_write_channels(f, rgb, (uint32_t)W, (uint32_t)H);
    const int closed = std::fclose(f) == 0;
    return ok && closed ? 1 : 0;
}

// Screenshot bursts: PSX_PRESENT_SHOT_BURST frames from the present that
// takes a request on, each kept until the last is captured.
static int s_burst = -1, s_gen_only = -1;
static uint8_t** s_b_px = nullptr;
static char* s_b_kind = nullptr;
static uint64_t s_b_flip[240];
static char s_b_path[512];
static int s_b_w = 0, s_b_h = 0, s_b_i = 0;
static uint64_t s_fg_flips = 0;
static int s_fg_presenting = 0;

static void burst_end() {
    int ok = s_b_i == s_burst;
    for (int i = 0; i < s_b_i; ++i) {
        char name[600];
        std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", s_b_path, i, s_b_kind[i],
                      (unsigned long long)s_b_flip[i]);
        if (!write_png(name, s_b_px[i], s_b_w, s_b_h)) ok = 0;
        std::free(s_b_px[i]);
        s_b_px[i] = nullptr;
    }
    s_b_i = 0;
    present_shot_done(ok);
}

static bool burst_capture(int W, int H) {
    uint8_t* px = read_back_buffer_rgb(W, H);
    if (!px) return false;
    s_b_px[s_b_i] = px;
    s_b_kind[s_b_i] = s_fg_presenting ? 'g' : 'r';
    s_b_flip[s_b_i] = s_fg_flips;
    ++s_b_i;
    return true;
}

static void take_screenshots(int W, int H) {
    if (s_burst < 0) {
        const char* e = std::getenv("PSX_PRESENT_SHOT_BURST");
        const long v = e ? std::strtol(e, nullptr, 10) : 0;
        s_burst = (int)std::clamp(v, 0L, 240L);
        if (s_burst > 0) {
            s_b_px = static_cast<uint8_t**>(std::calloc((size_t)s_burst, sizeof(uint8_t*)));
            s_b_kind = static_cast<char*>(std::calloc((size_t)s_burst, 1));
            if (!s_b_px || !s_b_kind) {
                std::free(s_b_px);
                std::free(s_b_kind);
                s_b_px = nullptr;
                s_b_kind = nullptr;
                s_burst = 0;
            }
        }
        const char* g = std::getenv("PSX_PRESENT_SHOT_GENERATED");
        s_gen_only = (g && g[0] && g[0] != '0') ? 1 : 0;
    }
    if (s_burst > 0) {
        if (s_b_i > 0) {
            if (W != s_b_w || H != s_b_h) {
                burst_end();
                return;
            }
            if (!burst_capture(W, H) || s_b_i >= s_burst) burst_end();
            return;
        }
        char path[512];
        if (!present_shot_take(path, sizeof path)) return;
        if (W <= 0 || H <= 0) {
            present_shot_done(0);
            return;
        }
        s_b_w = W;
        s_b_h = H;
        std::snprintf(s_b_path, sizeof s_b_path, "%s", path);
        if (!burst_capture(W, H)) {
            present_shot_done(0);
            return;
        }
        if (s_b_i >= s_burst) burst_end();
        return;
    }
    if (s_gen_only == 1 && !s_fg_presenting) return;
    char path[512];
    if (!present_shot_take(path, sizeof path)) return;
    uint8_t* px = W > 0 && H > 0 ? read_back_buffer_rgb(W, H) : nullptr;
    int ok = 0;
    if (px) ok = write_png(path, px, W, H);
    std::free(px);
    present_shot_done(ok);
}

static void gl_swap_with_osd() {
    openxr_mirror_submit();
    s_native_surface_pending = 0;
    int W, H;
    window_size(&W, &H);
    if (s_present_prog && s_ctx && W >= 1 && H >= 1) draw_overlays(W, H);
    // A recorded present told the display when it was recorded.
    if (!rth_snapshot_valid()) host_osd_present_done();
    if (gl_fg_capture_real_active()) {
        gl_fg_keep_real(W, H);
        return;
    }
    take_screenshots(W, H);
    gl_swap_now();
}

void gl_fg_swap(int generated) {
    int W, H;
    window_size(&W, &H);
    s_fg_presenting = generated;
    take_screenshots(W, H);
    gl_swap_now();
    s_fg_presenting = 0;
}

// ---------------------------------------------------------------- frame generation
// A generated frame is drawn by the ordinary drawing functions into a
// surface of the full-VRAM layout standing in for the real one; the real
// surface, the present-dirty bits and the CPU-side bookkeeping come back
// unchanged afterwards.

static struct {
    int active;
    GLuint fbo, tex, rb;
    uint64_t dirty[32];
    int gpu_dirty, stencil_valid;
    // A native-wide list: the wide slot stood in for (-1 none), its own
    // surface, allocated scale and pending stencil rectangle; the wide
    // target, view and fast mode as they were.
    int wslot;
    GLuint wfbo, wtex, wrb;
    int was, wst[4];
    GLuint wide_cur;
    int wide_cur_base, view[4], wide_fast;
} s_fgt = {0, 0, 0, 0, {}, 0, 0, -1, 0, 0, 0, 0, {}, 0, 0, {}, 0};

static void fg_surface_drop(GLuint* tex, GLuint* rb, GLuint* fbo) {
    if (*fbo) glDeleteFramebuffers(1, fbo);
    if (*tex) glDeleteTextures(1, tex);
    if (*rb) glDeleteRenderbuffers(1, rb);
    *fbo = *tex = *rb = 0;
}

// A w x h colour surface with depth and stencil, cleared (colour 0,
// stencil 0, depth 1); 0 with nothing kept when it cannot be made.
static int fg_surface_make(int w, int h, GLuint* tex, GLuint* rb, GLuint* fbo) {
    drain_gl_errors();
    *tex = make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, rb);
    glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (glGetError() != GL_NO_ERROR || !make_fbo(fbo, *tex, *rb)) {
        fg_surface_drop(tex, rb, fbo);
        drain_gl_errors();
        return 0;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearStencil(0);
    glStencilMask(0xFF);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    fg_cost_cold(gl_frame_gen_cost(), 2);
    return 1;
}

int gl_fg_surfaces(int wide) {
    if (!s_ctx || !s_raster_ok || s_hiw) return 0;
    GlFrameGenState& f = *gl_frame_gen_state();
    const int A = std::max(s_hr_alloc, s_hr_scale);
    if (!f.hr_fbo || f.hr_scale != A) {
        fg_surface_drop(&f.hr_tex, &f.hr_rb, &f.hr_fbo);
        f.hr_scale = 0;
        if (!fg_surface_make(1024 * A, 512 * A, &f.hr_tex, &f.hr_rb, &f.hr_fbo)) return 0;
        f.hr_scale = A;
    }
    if (!wide) return 1;
    // The native-wide generation surface, laid out as the real ones.
    const int O = s_out_scale;
    if (g_wide_w <= 0) return 0;
    if (f.w_fbo && f.w_scale == O && f.w_width == g_wide_w) return 1;
    fg_surface_drop(&f.w_tex, &f.w_rb, &f.w_fbo);
    f.w_scale = f.w_width = 0;
    if (s_gl_max_dim > 0 && ((int64_t)s_gl_max_dim < (int64_t)g_wide_w * O || s_gl_max_dim < 512 * O)) return 0;
    if (!fg_surface_make(O * g_wide_w, 512 * O, &f.w_tex, &f.w_rb, &f.w_fbo)) return 0;
    f.w_scale = O;
    f.w_width = g_wide_w;
    return 1;
}

int gl_fg_target_begin(int x, int y, int w, int h, int wide_w) {
    GlFrameGenState& f = *gl_frame_gen_state();
    if (s_fgt.active || !s_ctx || !s_raster_ok || s_hiw || !f.hr_fbo ||
        f.hr_scale != std::max(s_hr_alloc, s_hr_scale))
        return 0;
    // A native-wide list needs the wide width it was recorded at and the
    // real wide surface of its buffer.
    const int slot = wide_w > 0 ? wide_slot_for_base(x) : -1;
    if (wide_w > 0 && (wide_w != g_wide_w || slot < 0 || !f.w_fbo || f.w_scale != s_out_scale ||
                       f.w_width != g_wide_w))
        return 0;
    flush_both_batches();
    flush_cpu_upload();
    const int S = s_hr_scale;
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, f.hr_fbo);
    glBlitFramebuffer(x * S, y * S, (x + w) * S, (y + h) * S, x * S, y * S, (x + w) * S, (y + h) * S,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    s_fgt.wslot = slot;
    s_fgt.wide_cur = g_wide_cur;
    s_fgt.wide_cur_base = g_wide_cur_base;
    s_fgt.view[0] = view_enabled, s_fgt.view[1] = view_shift, s_fgt.view[2] = view_pad_left,
    s_fgt.view[3] = view_pad_right;
    s_fgt.wide_fast = s_wide_fast;
    if (slot >= 0) {
        // The real wide surface's rows are the wide background.
        const int O = s_out_scale;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, f.w_fbo);
        glBlitFramebuffer(0, y * O, g_wide_w * O, (y + h) * O, 0, y * O, g_wide_w * O, (y + h) * O,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
        s_fgt.wfbo = s_wide_fbo[slot];
        s_fgt.wtex = s_wide_tex[slot];
        s_fgt.wrb = s_wide_rb[slot];
        s_fgt.was = s_wide_as[slot];
        s_fgt.wst[0] = s_wst_x0[slot], s_fgt.wst[1] = s_wst_y0[slot], s_fgt.wst[2] = s_wst_x1[slot],
        s_fgt.wst[3] = s_wst_y1[slot];
        s_wide_fbo[slot] = f.w_fbo;
        s_wide_tex[slot] = f.w_tex;
        s_wide_rb[slot] = f.w_rb;
        s_wide_as[slot] = O;
        if (g_wide_cur == s_fgt.wfbo) g_wide_cur = f.w_fbo;
        // Its stencil was not copied.
        wst_add(slot, 0, y, g_wide_w, y + h);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    std::memcpy(s_fgt.dirty, s_present_dirty, sizeof s_fgt.dirty);
    s_fgt.gpu_dirty = s_gpu_dirty;
    s_fgt.stencil_valid = s_stencil_valid;
    s_fgt.fbo = s_hr_fbo;
    s_fgt.tex = s_hr_tex;
    s_fgt.rb = s_hr_rb;
    s_hr_fbo = f.hr_fbo;
    s_hr_tex = f.hr_tex;
    s_hr_rb = f.hr_rb;
    s_stencil_valid = 0;
    s_fg_drawing = 1;
    s_fgt.active = 1;
    return 1;
}

int gl_fg_target_wide(GlFgWideTarget* out) {
    if (!s_fgt.active || s_fgt.wslot < 0) return 0;
    if (out) {
        out->fbo = s_wide_fbo[s_fgt.wslot];
        out->width = g_wide_w;
        out->margin = g_wide_off;
        out->scale = s_out_scale;
    }
    return 1;
}

void gl_fg_target_objects_only(int on) {
    if (!s_fgt.active) return;
    flush_both_batches();
    // Objects inside the 4:3 centre must reach the wide surface too: its
    // centre is not taken from the scaled surface afterwards.
    s_wide_fast = on ? 0 : s_fgt.wide_fast;
}

void gl_fg_target_copy_real(int x, int y, int w, int h) {
    if (!s_fgt.active || w <= 0 || h <= 0) return;
    flush_both_batches();
    glDisable(GL_SCISSOR_TEST);
    const int S = s_hr_scale;
    const int x0 = std::max(x, 0), x1 = std::min(x + w, 1024);
    if (x1 > x0) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s_fgt.fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hr_fbo);
        glBlitFramebuffer(x0 * S, y * S, x1 * S, (y + h) * S, x0 * S, y * S, x1 * S, (y + h) * S, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
    }
    if (s_fgt.wslot >= 0) {
        // The same columns of the wide surface (VRAM x lands at x + M).
        const int O = s_out_scale, M = g_wide_off + view_shift - s_wide_base[s_fgt.wslot];
        const int c0 = std::max(x + M, 0), c1 = std::min(x + w + M, g_wide_w);
        if (c1 > c0) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, s_fgt.wfbo);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_wide_fbo[s_fgt.wslot]);
            glBlitFramebuffer(c0 * O, y * O, c1 * O, (y + h) * O, c0 * O, y * O, c1 * O, (y + h) * O,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void gl_fg_target_flush() {
    if (s_fgt.active) flush_both_batches();
}

int gl_fg_target_read(int x, int y, int w, int h, uint32_t* out) {
    if (!s_ctx || w <= 0 || h <= 0) return 0;
    flush_both_batches();
    const int S = s_hr_scale;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x * S, y * S, w * S, h * S, GL_RGBA, GL_UNSIGNED_BYTE, out);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return S;
}

int gl_fg_target_read_wide(int fb_x, int y, int h, uint32_t* out) {
    if (!s_ctx || h <= 0 || g_wide_w <= 0) return 0;
    const int slot = wide_slot_for_base(fb_x);
    if (slot < 0) return 0;
    flush_both_batches();
    const int O = s_out_scale;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[slot]);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, y * O, g_wide_w * O, h * O, GL_RGBA, GL_UNSIGNED_BYTE, out);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return O;
}

void gl_fg_target_wide_centre(int fb_x) {
    if (!s_fgt.active || s_fgt.wslot < 0) return;
    flush_both_batches();
    wide_blit_center(s_wide_fbo[s_fgt.wslot], fb_x);
}

void gl_fg_target_present(int x, int y, int w, int h, int linear, int force_4_3) {
    if (!s_fgt.active) return;
    flush_both_batches();
    int W, H;
    window_size(&W, &H);
    const bool wide = s_fgt.wslot >= 0;
    int vx, vy, vw, vh;
    present_viewport(W, H, wide ? 0 : force_4_3, &vx, &vy, &vw, &vh);
    present_begin_state();
    const bool covers = vx <= 0 && vy <= 0 && vw >= W && vh >= H;
    if (!covers) clear_window(W, H);
    if (s_bezel_tex && !covers && W > 0 && H > 0) present_bezel(W, H);
    const int y0 = std::max(y, 0), ch = std::min(y + h, 512) - y0;
    if (wide) {
        if (ch > 0)
            present_target_quad(s_wide_tex[s_fgt.wslot], (float)g_wide_w, 512.0f, 0.0f, (float)y0, (float)g_wide_w,
                                (float)ch, linear, vx, vy, vw, vh, 1, 1, s_out_scale);
    } else {
        const int x0 = std::max(x, 0), cw = std::min(x + w, 1024) - x0;
        if (cw > 0 && ch > 0) {
            const float k = (float)std::max(s_hr_alloc, s_hr_scale) / (float)s_hr_scale;
            present_target_quad(s_hr_tex, 1024.0f * k, 512.0f * k, (float)x0, (float)y0, (float)cw, (float)ch, linear,
                                vx, vy, vw, vh, 1, 1, s_hr_scale);
        }
    }
    s_fg_presenting = 1;
    gl_swap_with_osd();
    s_fg_presenting = 0;
}

void gl_fg_target_end() {
    if (!s_fgt.active) return;
    flush_both_batches();
    s_hr_fbo = s_fgt.fbo;
    s_hr_tex = s_fgt.tex;
    s_hr_rb = s_fgt.rb;
    if (s_fgt.wslot >= 0) {
        const int i = s_fgt.wslot;
        s_wide_fbo[i] = s_fgt.wfbo;
        s_wide_tex[i] = s_fgt.wtex;
        s_wide_rb[i] = s_fgt.wrb;
        s_wide_as[i] = s_fgt.was;
        s_wst_x0[i] = s_fgt.wst[0], s_wst_y0[i] = s_fgt.wst[1], s_wst_x1[i] = s_fgt.wst[2],
        s_wst_y1[i] = s_fgt.wst[3];
        s_fgt.wslot = -1;
    }
    g_wide_cur = s_fgt.wide_cur;
    g_wide_cur_base = s_fgt.wide_cur_base;
    view_enabled = s_fgt.view[0], view_shift = s_fgt.view[1], view_pad_left = s_fgt.view[2],
    view_pad_right = s_fgt.view[3];
    s_wide_fast = s_fgt.wide_fast;
    std::memcpy(s_present_dirty, s_fgt.dirty, sizeof s_fgt.dirty);
    s_gpu_dirty = s_fgt.gpu_dirty;
    s_stencil_valid = s_fgt.stencil_valid;
    s_fg_drawing = 0;
    s_fgt.active = 0;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// ---------------------------------------------------------------- depth reprojection
// Method 1 of frame generation: the newer real frame's picture (its
// last-scene image, kept at the start of each pair) is warped one grid
// cell per native pixel with the depth of its own triangles and the fitted
// camera. Triangles that move by themselves are left to the replay, small
// flat elements keep their pixels, flat elements that move are filled from
// the previous image.

static GLuint s_rp_ls_tex[2] = {0, 0}, s_rp_ls_fbo[2] = {0, 0};
static int s_rp_ls_w[2] = {0, 0}, s_rp_ls_h[2] = {0, 0}, s_rp_ls_S[2] = {0, 0}, s_rp_ls_li[2] = {-1, -1};
static int s_rp_ls_new = 0;
static GLuint s_rp_ztex = 0, s_rp_zfbo = 0;
static int s_rp_zw = 0, s_rp_zh = 0;
static int64_t s_rp_key = -1;
static uint64_t s_rp_scenes = 0, s_rp_zpasses = 0;
static float* s_rp_v = nullptr;
static int s_rp_vcap = 0, s_rp_vn = 0;
static GLuint s_rp_vbo = 0, s_rp_vao = 0, s_rp_evao = 0;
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
static float s_rp_view[4][4];
// The wide view shift each view's camera-moving triangles were drawn with.
static float s_rp_vshift[4];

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
    if (s_rp_failed) return 0;
    if (s_rp_zprog && s_rp_wprog && s_rp_rprog) return 1;
    s_rp_zprog = build_program_ex(kGlRpDepthVs, kGlRpDepthFs, 0);
    s_rp_wprog = build_program_ex(kGlRpWarpVs, kGlRpWarpFs, 0);
    s_rp_rprog = build_program_ex(kGlFullscreenVs, kGlRpFillFs, 0);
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
    s_rp_noprev = np && np[0] && np[0] != '0' ? 1 : 0;
    glGenVertexArrays(1, &s_rp_vao);
    glGenVertexArrays(1, &s_rp_evao);
    glGenBuffers(1, &s_rp_vbo);
    glBindVertexArray(s_rp_vao);
    glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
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
    const int y0 = std::max(y, 0), y1 = std::min(y + h, 512);
    if (y1 <= y0 || x < 0 || x + w > 1024) return;
    const int wslot = wide ? wide_slot_for_base(x) : -1;
    if (wide && wslot < 0) return;
    const int S = wslot >= 0 ? s_out_scale : s_hr_scale, slot = 1 - s_rp_ls_new;
    const int tw = (wslot >= 0 ? g_wide_w : w) * S, th = (y1 - y0) * S;
    s_rp_ls_li[slot] = -1;
    if (!s_rp_ls_fbo[slot] || s_rp_ls_w[slot] != tw || s_rp_ls_h[slot] != th) {
        if (s_rp_ls_fbo[slot]) glDeleteFramebuffers(1, &s_rp_ls_fbo[slot]);
        if (s_rp_ls_tex[slot]) glDeleteTextures(1, &s_rp_ls_tex[slot]);
        s_rp_ls_fbo[slot] = 0;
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
    flush_both_batches();
    flush_cpu_upload();
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_rp_ls_fbo[slot]);
    if (wslot >= 0) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[wslot]);
        glBlitFramebuffer(0, y0 * S, tw, y1 * S, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        const int i = wide_inner();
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
    s_rp_ls_S[slot] = S;
    s_rp_ls_li[slot] = list;
    s_rp_ls_new = slot;
    ++s_rp_scenes;
}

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
    return rp_push_quad(2.0f * ((float)(a[0] - bx) + ox), 2.0f * (float)(a[1] - by),
                        2.0f * ((float)(a[0] - bx + a[2]) + ox), 2.0f * (float)(a[1] - by + a[3]));
}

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
    return rp_walk(
        l, ox, [&](const int32_t a[4], float x) { return a[2] > 160 || a[3] > 120 || rp_push_rect(a, bx, by, x); },
        [&](int32_t p, const FgPrim& pr, float x) {
            const bool sourced = pr.id[0] || pr.id[1] || pr.id[2];
            float x0 = pr.sx[0], x1 = pr.sx[0], y0 = pr.sy[0], y1 = pr.sy[0];
            for (int k = 1; k < 3; ++k) {
                x0 = std::min(x0, pr.sx[k]), x1 = std::max(x1, pr.sx[k]);
                y0 = std::min(y0, pr.sy[k]), y1 = std::max(y1, pr.sy[k]);
            }
            bool keep = rp_area(pr.area) < 0.15f * largest;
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
                if ((s.state == 1 || (s.state == 2 && !car)) && pr.cam[3 * k + 2] >= 1.0f) ++moving;
                if (s.view != v0) same = false;
            }
            const bool view_ok = v0 >= 0 && v0 < 4 && v0 < fit.views && fit.view[v0].ok;
            const bool big = view_ok && rp_area(fit.view[v0].area) >= 0.15f * largest;
            if (moving == 3 && same && view_ok && s_rp_view[v0][2] != 0.0f && big) {
                const float iz[3] = {1.0f / pr.cam[2], 1.0f / pr.cam[5], 1.0f / pr.cam[8]};
                if (!shift_set[v0]) s_rp_vshift[v0] = x - ox, shift_set[v0] = true;
                return rp_push_tri(pr, x, iz, 1.0f, (float)v0);
            }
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
    if (!ok || !rp_keep_areas(l, ox, largest, s_rp_needle)) return 0;
    if (o && !rp_keep_areas(o, ox + (float)(l->wide_off - o->wide_off), largest, nullptr)) return 0;
    return 1;
}

int gl_fg_rp_view(int v, float out[4]) {
    if (v < 0 || v > 3) return 0;
    std::memcpy(out, s_rp_view[v], sizeof s_rp_view[v]);
    return out[3] != 0.0f;
}

const uint8_t* gl_fg_rp_needle(int* n) {
    if (n) *n = s_rp_needle_n;
    return s_rp_needle;
}

void gl_fg_rp_stats(GlFgRpStats* out) {
    if (!out) return;
    out->scenes = s_rp_scenes;
    out->depth_passes = s_rp_zpasses;
    out->vertices = (uint32_t)s_rp_vn;
    out->debug = s_rp_dbg;
    out->noprev = s_rp_noprev;
}

int gl_fg_reproject(int list, int other, double x, int dst_x, int dst_y, int w, int h, int offset) {
    const GlFgList* l = gl_fg_list(list);
    const GlFgList* o = gl_fg_list(other);
    GlFrameGenState& fs = *gl_frame_gen_state();
    GlFgPair pair;
    gl_fg_pair(&pair);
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
            if (s.state != 1 || s.view < 0 || s.view > 3 || Z < 1.0f || !(H > 0.0f)) continue;
            double* a = acc[s.view];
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
    const int64_t key = ((int64_t)list + 4 * (int64_t)s_rp_scenes) * 1024 + w;
    if (key != s_rp_key || zw != s_rp_zw || zh != s_rp_zh) {
        if (!s_rp_zfbo || zw != s_rp_zw || zh != s_rp_zh) {
            if (s_rp_zfbo) glDeleteFramebuffers(1, &s_rp_zfbo);
            if (s_rp_ztex) glDeleteTextures(1, &s_rp_ztex);
            s_rp_zfbo = 0;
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
            std::memset(s_rp_needle, 0, (size_t)n);
            if (o) fg_hud_match(&l->prims, &o->prims, 24.0f, s_rp_needle);
        }
        if (!rp_build_stream(l, o, pair.states, fit, (float)offset, largest)) return fall_back();
        glBindFramebuffer(GL_FRAMEBUFFER, s_rp_zfbo);
        glViewport(0, 0, zw, zh);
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
        s_rp_key = key;
        ++s_rp_zpasses;
        __atomic_store_n(&fs.rp_zn, (uint32_t)s_rp_vn, __ATOMIC_RELAXED);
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
    glEnable(GL_SCISSOR_TEST);
    glScissor(dst_x * S, dst_y * S, w * S, h * S);
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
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
    std::memcpy(view, s_rp_view, sizeof view);
    for (int v = 0; v < 4; ++v) view[v][0] += s_rp_vshift[v];
    if (s_rp_w_uView >= 0) glUniform4fv(s_rp_w_uView, 4, &view[0][0]);
    if (s_rp_w_uM >= 0) glUniform4fv(s_rp_w_uM, 12, &M[0][0]);
    uni2f(s_rp_w_uSrcOrg, 0.0f, 0.0f);
    uni1f(s_rp_w_uS, (float)S);
    uni1i(s_rp_w_uDbg, s_rp_dbg);
    glBindVertexArray(s_rp_evao);
    glDrawArrays(GL_TRIANGLES, 0, w * h * 6);
    // Fill.
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glClear(GL_DEPTH_BUFFER_BIT);
    const int has_prev = prev >= 0 && !s_rp_noprev;
    glActiveTexture(GL_TEXTURE2);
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
    glDrawArrays(GL_TRIANGLES, 0, 3);
    const double tw = (double)(SDL_GetPerformanceCounter() - t1) * 1000.0 / freq;
    __atomic_store(&fs.rp_t_w, &tw, __ATOMIC_RELAXED);
    restore();
    gl_frame_gen_count(FGC_REPROJECTED);
    return 1;
}

// ---------------------------------------------------------------- dynamic resolution
// The internal scale changes while the game runs: the surface is replaced
// by one of the new scale, seeded from a 1x snapshot, and the displayed area
// and the drawing area are carried over sub-pixel for sub-pixel. Runs on
// the context holder only.


static void dyn_stats_lock() {
    while (s_dyn_stats_lock.exchange(1, std::memory_order_acquire) != 0) {
    }
}
static void dyn_stats_unlock() { s_dyn_stats_lock.store(0, std::memory_order_release); }

static void dyn_forget_objects() {
    s_dyn_tl_prog = s_dyn_seed_prog = s_dyn_rs_prog = 0;
    s_dyn_tl_tex = s_dyn_tl_fbo = 0;
    s_alloc_scale = 0;
    s_dyn_pending = 0;
}

static int dyn_resources() {
    if (!s_dyn_tl_prog) {
        s_dyn_tl_prog = build_program_ex(kGlFullscreenVs, kGlDynDownFs, 0);
        if (!s_dyn_tl_prog) return 0;
        s_dyn_tl_uHr = glGetUniformLocation(s_dyn_tl_prog, "u_hr");
        s_dyn_tl_uS = glGetUniformLocation(s_dyn_tl_prog, "u_s");
    }
    if (!s_dyn_seed_prog) {
        s_dyn_seed_prog = build_program_ex(kGlFullscreenVs, kGlDynSeedFs, 0);
        if (!s_dyn_seed_prog) return 0;
        s_dyn_seed_uSrc = glGetUniformLocation(s_dyn_seed_prog, "u_src");
        s_dyn_seed_uS = glGetUniformLocation(s_dyn_seed_prog, "u_s");
    }
    if (!s_dyn_rs_prog) {
        s_dyn_rs_prog = build_program_ex(kGlFullscreenVs, kGlDynRescaleFs, 0);
        if (!s_dyn_rs_prog) return 0;
        s_dyn_rs_uSrc = glGetUniformLocation(s_dyn_rs_prog, "u_src");
        s_dyn_rs_uOld = glGetUniformLocation(s_dyn_rs_prog, "u_old");
        s_dyn_rs_uNew = glGetUniformLocation(s_dyn_rs_prog, "u_new");
        s_dyn_rs_uOff = glGetUniformLocation(s_dyn_rs_prog, "u_off");
        s_dyn_rs_uSrcOff = glGetUniformLocation(s_dyn_rs_prog, "u_src_off");
    }
    if (!s_dyn_tl_fbo) {
        if (!s_dyn_tl_tex) s_dyn_tl_tex = make_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!make_fbo(&s_dyn_tl_fbo, s_dyn_tl_tex, 0)) {
            if (s_dyn_tl_fbo) glDeleteFramebuffers(1, &s_dyn_tl_fbo);
            glDeleteTextures(1, &s_dyn_tl_tex);
            s_dyn_tl_fbo = s_dyn_tl_tex = 0;
            return 0;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, s_dyn_tl_fbo);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    return 1;
}

static void dyn_pass_begin(GLuint prog, GLuint fbo, int x, int y, int w, int h, GLuint tex) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(x, y, w, h);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glUseProgram(prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glBindVertexArray(s_empty_vao);
}

static void dyn_pass_end() {
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Draws the native rectangle (x, y, w, h) at the new scale from `src`,
// whose copy of it starts at (sx, sy) old-scale pixels.
static void dyn_rescale_rect(GLuint src, int sx, int sy, int old_s, GLuint dst_fbo, int x, int y, int w, int h,
                             int new_s) {
    if (w <= 0 || h <= 0) return;
    dyn_pass_begin(s_dyn_rs_prog, dst_fbo, x * new_s, y * new_s, w * new_s, h * new_s, src);
    glUniform1i(s_dyn_rs_uSrc, 0);
    glUniform1i(s_dyn_rs_uOld, old_s);
    glUniform1i(s_dyn_rs_uNew, new_s);
    glUniform2i(s_dyn_rs_uOff, x * new_s, y * new_s);
    glUniform2i(s_dyn_rs_uSrcOff, sx, sy);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    dyn_pass_end();
}

// A colour texture with depth-stencil and framebuffer, cleared; 0 when the
// GPU refuses.
static int dyn_alloc_target(int w, int h, GLuint* tex, GLuint* rb, GLuint* fbo) {
    *tex = *rb = *fbo = 0;
    if (s_dyn_fail_allocs) return 0;
    if (s_gl_max_dim > 0 && std::max(w, h) > s_gl_max_dim) return 0;
    drain_gl_errors();
    *tex = make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, rb);
    glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    bool ok = glGetError() == GL_NO_ERROR && make_fbo(fbo, *tex, *rb);
    if (ok) {
        glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
        glDisable(GL_SCISSOR_TEST);
        glStencilMask(255);
        glClearStencil(0);
        glClearDepth(1.0);
        glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ok = glGetError() == GL_NO_ERROR;
    }
    if (!ok) {
        if (*fbo) glDeleteFramebuffers(1, fbo);
        if (*rb) glDeleteRenderbuffers(1, rb);
        if (*tex) glDeleteTextures(1, tex);
        *tex = *rb = *fbo = 0;
        drain_gl_errors();
        return 0;
    }
    return 1;
}

static double dyn_ms_since(uint64_t* t) {
    if (s_dyn_timing > 0) glFinish();
    const uint64_t now = SDL_GetPerformanceCounter();
    const double ms = 1000.0 * (double)(now - *t) / (double)std::max<uint64_t>(SDL_GetPerformanceFrequency(), 1);
    *t = now;
    return ms;
}

// The wide columns of a slot that are carried over: [x0[k], x1[k]).
static int dyn_wide_columns(int* x0, int* x1) {
    const int W = g_wide_w, m = g_wide_off;
    if (s_wide_fast && m > 0 && m < W - m && !view_enabled) {
        x0[0] = 0;
        x1[0] = m;
        x0[1] = W - m;
        x1[1] = W;
        return 2;
    }
    x0[0] = 0;
    x1[0] = W;
    return 1;
}

static void dyn_wide_step(int old_s, int new_s) {
    if (g_wide_w <= 0) return;
    for (int i = 0; i < kWideSlots; ++i) {
        if (!s_wide_fbo[i]) continue;
        int r0 = s_dyn_wide_y0[i], r1 = s_dyn_wide_y1[i];
        if (r0 >= r1) {
            r0 = 0;
            r1 = 512;
        }
        int cx0[2], cx1[2];
        const int nc = dyn_wide_columns(cx0, cx1);
        GLuint tex = 0, rb = 0, fbo = 0;
        if (dyn_alloc_target(new_s * g_wide_w, 512 * new_s, &tex, &rb, &fbo)) {
            for (int k = 0; k < nc; ++k)
                dyn_rescale_rect(s_wide_tex[i], cx0[k] * old_s, r0 * old_s, old_s, fbo, cx0[k], r0, cx1[k] - cx0[k],
                                 r1 - r0, new_s);
            if (g_wide_cur == s_wide_fbo[i]) g_wide_cur = fbo;
            glDeleteFramebuffers(1, &s_wide_fbo[i]);
            glDeleteRenderbuffers(1, &s_wide_rb[i]);
            glDeleteTextures(1, &s_wide_tex[i]);
            s_wide_tex[i] = tex;
            s_wide_rb[i] = rb;
            s_wide_fbo[i] = fbo;
            s_wide_as[i] = new_s;
            ++s_cw_fbo_creates;
            dyn_stats_lock();
            ++s_dyn_stats.wide_reallocs;
            dyn_stats_unlock();
        } else {
            // In place through the scratch, in bands that never overwrite
            // rows still to be read.
            int cols = 0;
            for (int k = 0; k < nc; ++k) cols += cx1[k] - cx0[k];
            const bool reuse = s_wide_as[i] >= new_s &&
                               stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, cols * old_s, 64 * old_s,
                                              "copy/stencil scratch", &s_scratch_refused_logged);
            if (!reuse) {
                if (g_wide_cur == s_wide_fbo[i]) g_wide_cur = 0;
                glDeleteFramebuffers(1, &s_wide_fbo[i]);
                glDeleteRenderbuffers(1, &s_wide_rb[i]);
                glDeleteTextures(1, &s_wide_tex[i]);
                s_wide_fbo[i] = s_wide_rb[i] = s_wide_tex[i] = 0;
                s_wide_base[i] = -1;
                s_wide_as[i] = 0;
                wst_empty(i);
                continue;
            }
            const int bands = (r1 - r0 + 63) / 64;
            for (int n = 0; n < bands; ++n) {
                const int b = new_s < old_s ? n : bands - 1 - n;
                const int y0 = r0 + b * 64, y1 = std::min(y0 + 64, r1);
                glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[i]);
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
                glDisable(GL_SCISSOR_TEST);
                int off = 0;
                for (int k = 0; k < nc; ++k) {
                    const int w = cx1[k] - cx0[k];
                    glBlitFramebuffer(cx0[k] * old_s, y0 * old_s, cx1[k] * old_s, y1 * old_s, off * old_s, 0,
                                      (off + w) * old_s, (y1 - y0) * old_s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
                    off += w;
                }
                glBindFramebuffer(GL_FRAMEBUFFER, 0);
                off = 0;
                for (int k = 0; k < nc; ++k) {
                    const int w = cx1[k] - cx0[k];
                    dyn_rescale_rect(s_scratch_tex, off * old_s, 0, old_s, s_wide_fbo[i], cx0[k], y0, w, y1 - y0,
                                     new_s);
                    off += w;
                }
            }
        }
        wst_add(i, 0, 0, g_wide_w, 512);
    }
}

static int dyn_apply(int level) {
    const int old_s = s_hr_scale;
    if (!s_alloc_scale || !s_raster_ok || !s_ctx || s_hiw) {
        dyn_stats_lock();
        ++s_dyn_stats.refused;
        dyn_stats_unlock();
        return 0;
    }
    const int new_s = std::clamp(level, 1, s_alloc_scale);
    if (new_s == old_s) return 1;
    if (s_pass_active) {
        dyn_stats_lock();
        ++s_dyn_stats.deferred;
        dyn_stats_unlock();
        s_dyn_pending = new_s;
        return 0;
    }
    if (s_dyn_timing < 0) {
        const char* e = std::getenv("PSX_DYNRES_TIMING");
        s_dyn_timing = (e && e[0] && e[0] != '0') ? 1 : 0;
    }
    const uint64_t t_start = SDL_GetPerformanceCounter();
    uint64_t t = t_start;
    // Drain.
    flush_both_batches();
    flush_cpu_upload();
    hiw_flush_queue();
    pack_flush();
    const double prep_ms = dyn_ms_since(&t);
    // Native snapshot.
    dyn_pass_begin(s_dyn_tl_prog, s_dyn_tl_fbo, 0, 0, 1024, 512, s_hr_tex);
    glUniform1i(s_dyn_tl_uHr, 0);
    glUniform1i(s_dyn_tl_uS, old_s);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    dyn_pass_end();
    // Kept rectangles: the displayed area, then the drawing area when it
    // is not inside it.
    int disp[5];
    if (s_dyn_rth_disp_valid) {
        std::memcpy(disp, s_dyn_rth_disp, sizeof disp);
    } else {
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        disp[0] = (int)info.display_disabled;
        disp[1] = (int)info.vram_x;
        disp[2] = (int)info.vram_y;
        disp[3] = (int)info.width;
        disp[4] = (int)info.lines;
    }
    int rx[2], ry[2], rw[2], rh[2], nr = 0;
    auto keep = [&](int x, int y, int w, int h) {
        const int x0 = std::max(x, 0), y0 = std::max(y, 0);
        const int x1 = std::min(x + w, 1024), y1 = std::min(y + h, 512);
        if (x0 >= x1 || y0 >= y1) return;
        if (s_gl_max_dim > 0 && std::max(x1 - x0, y1 - y0) * old_s > s_gl_max_dim) return;
        rx[nr] = x0;
        ry[nr] = y0;
        rw[nr] = x1 - x0;
        rh[nr] = y1 - y0;
        ++nr;
    };
    const bool disp_on = !disp[0] && disp[3] > 0 && disp[4] > 0;
    if (disp_on) keep(disp[1], disp[2], disp[3], disp[4]);
    const int ax = s_area_x1, ay = s_area_y1, aw = s_area_x2 - s_area_x1 + 1, ah = s_area_y2 - s_area_y1 + 1;
    if (aw > 0 && ah > 0) {
        const bool inside = nr > 0 && ax >= rx[0] && ay >= ry[0] && ax + aw <= rx[0] + rw[0] &&
                            ay + ah <= ry[0] + rh[0];
        if (!inside) keep(ax, ay, aw, ah);
    }
    int sum_w = 0, max_h = 0;
    for (int k = 0; k < nr; ++k) {
        sum_w += rw[k];
        max_h = std::max(max_h, rh[k]);
    }
    if (nr > 0 && !stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, sum_w * old_s, max_h * old_s,
                                  "copy/stencil scratch", &s_scratch_refused_logged))
        nr = 0;
    if (nr > 0) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
        glDisable(GL_SCISSOR_TEST);
        int off = 0;
        for (int k = 0; k < nr; ++k) {
            glBlitFramebuffer(rx[k] * old_s, ry[k] * old_s, (rx[k] + rw[k]) * old_s, (ry[k] + rh[k]) * old_s,
                              off * old_s, 0, (off + rw[k]) * old_s, rh[k] * old_s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            off += rw[k];
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    const double snap_ms = dyn_ms_since(&t);
    // New surface, or the current one when it is large enough.
    GLuint tex = 0, rb = 0, fbo = 0;
    if (dyn_alloc_target(1024 * new_s, 512 * new_s, &tex, &rb, &fbo)) {
        glDeleteFramebuffers(1, &s_hr_fbo);
        glDeleteRenderbuffers(1, &s_hr_rb);
        glDeleteTextures(1, &s_hr_tex);
        s_hr_tex = tex;
        s_hr_rb = rb;
        s_hr_fbo = fbo;
        s_hr_alloc = new_s;
        dyn_stats_lock();
        ++s_dyn_stats.hr_reallocs;
        dyn_stats_unlock();
    } else if (s_hr_alloc < new_s) {
        dyn_stats_lock();
        ++s_dyn_stats.refused;
        dyn_stats_unlock();
        std::printf("korvantel: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", old_s,
                    new_s);
        std::fflush(stdout);
        return 0;
    }
    // Seed the whole surface from the snapshot.
    dyn_pass_begin(s_dyn_seed_prog, s_hr_fbo, 0, 0, 1024 * new_s, 512 * new_s, s_dyn_tl_tex);
    glUniform1i(s_dyn_seed_uSrc, 0);
    glUniform1i(s_dyn_seed_uS, new_s);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    dyn_pass_end();
    const double reseed_ms = dyn_ms_since(&t);
    const double seed_ms = snap_ms + reseed_ms;
    // The kept rectangles back at full sub-pixel quality.
    for (int k = 0, off = 0; k < nr; off += rw[k], ++k)
        dyn_rescale_rect(s_scratch_tex, off * old_s, 0, old_s, s_hr_fbo, rx[k], ry[k], rw[k], rh[k], new_s);
    const double rects_ms = dyn_ms_since(&t);
    dyn_wide_step(old_s, new_s);
    // The scratch the copies and stencil rebuilds of the new scale need.
    const int sw = new_s < 3 ? 1024 * new_s : 2048, sh = new_s < 3 ? 512 * new_s : std::min(2048, 512 * new_s);
    stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, sw, sh, "copy/stencil scratch",
                   &s_scratch_refused_logged);
    const double wide_ms = dyn_ms_since(&t);
    // Install.
    s_hr_scale = s_out_scale = new_s;
    s_shift_hr = s_shift_hi = 0.5f / (float)new_s - 0.00390625f;
    glUseProgram(s_geo_prog);
    if (s_geo_uShift >= 0) glUniform1f(s_geo_uShift, s_shift_hr);
    glUseProgram(s_tex_prog);
    if (s_tex_uShift >= 0) glUniform1f(s_tex_uShift, s_shift_hr);
    glUseProgram(s_blit_prog);
    if (s_uBlitShift >= 0) glUniform1f(s_uBlitShift, s_shift_hr);
    glUseProgram(0);
    s_stencil_valid = 0;
    s_stencil_stale = {0, 0, 1023, 511, 1};
    if (s_mask_check) rebuild_mask_stencils();
    pass_gens_forget();
    for (uint64_t& w : s_present_dirty) w = ~0ull;
    clean_state();
    const double total_ms =
        1000.0 * (double)(SDL_GetPerformanceCounter() - t_start) /
        (double)std::max<uint64_t>(SDL_GetPerformanceFrequency(), 1);
    dyn_stats_lock();
    ++s_dyn_stats.steps;
    s_dyn_stats.last_from = old_s;
    s_dyn_stats.last_to = new_s;
    s_dyn_stats.last_ms = total_ms;
    s_dyn_stats.last_prep_ms = prep_ms;
    s_dyn_stats.last_seed_ms = seed_ms;
    s_dyn_stats.last_rects_ms = rects_ms;
    s_dyn_stats.last_wide_ms = wide_ms;
    s_dyn_stats.rects = nr;
    dyn_stats_unlock();
    if (s_dyn_timing > 0) {
        std::printf("korvantel: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, "
                    "rects back %.2f, wide %.2f)\n",
                    old_s, new_s, total_ms, prep_ms, snap_ms, reseed_ms, rects_ms, wide_ms);
        std::fflush(stdout);
    }
    return 1;
}

static void dyn_after_present() {
    if (!s_dyn_pending) return;
    const int level = s_dyn_pending;
    s_dyn_pending = 0;
    dyn_apply(level);
}

// Bring-up: the ceiling when dynamic resolution was asked for before the
// context came up.
static void dyn_bring_up() {
    dyn_forget_objects();
    if (!s_dyn_on || !s_ctx || s_hiw || s_cpu_auth_dual || s_hr_scale <= 1) return;
    if (dyn_resources()) {
        s_alloc_scale = s_hr_scale;
        std::printf("korvantel: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling "
                    "%dx)\n",
                    s_hr_scale, s_hr_scale);
    } else {
        std::printf("korvantel: GL dynamic resolution unavailable (step resources failed); the scale stays %dx\n",
                    s_hr_scale);
    }
    std::fflush(stdout);
}

void gl_dyn_apply_recorded(const int32_t words[6]) {
    std::memcpy(s_dyn_rth_disp, words + 1, sizeof s_dyn_rth_disp);
    s_dyn_rth_disp_valid = 1;
    dyn_apply(words[0]);
    s_dyn_rth_disp_valid = 0;
}

void gl_dynres_fail_allocs_for_tests(int on) { s_dyn_fail_allocs = on; }

void gl_renderer_set_dynamic_resolution(int on) {
    if (!s_ctx) {
        s_dyn_on = on;
        return;
    }
    gl_rth_take_back("set_dynamic_resolution");
    s_dyn_on = on;
    if (!s_raster_ok) return;
    if (on) {
        if (!s_alloc_scale && !s_hiw && !s_cpu_auth_dual && s_hr_scale > 1 && dyn_resources())
            s_alloc_scale = s_hr_scale;
    } else if (s_alloc_scale) {
        s_dyn_pending = s_alloc_scale == s_out_scale ? 0 : s_alloc_scale;
    }
}

int gl_renderer_dynamic_resolution_ceiling() {
    return s_dyn_on && s_raster_ok ? s_alloc_scale : 0;
}

int gl_renderer_request_internal_scale(int level) {
    if (!s_alloc_scale || !s_raster_ok) return 0;
    const int lv = std::clamp(level, 1, s_alloc_scale);
    if (gl_rth_record_scale(lv) >= 0) return 1;
    s_dyn_pending = lv == s_out_scale ? 0 : lv;
    return 1;
}

int gl_renderer_step_internal_scale_now(int level) {
    if (!s_alloc_scale || !s_raster_ok) return 0;
    const int lv = std::clamp(level, 1, s_alloc_scale);
    const int r = gl_rth_record_scale(lv);
    if (r >= 0) return r;
    s_dyn_pending = 0;
    if (!dyn_apply(lv)) return 0;
    return s_out_scale == lv ? 1 : 0;
}

void gl_renderer_dynres_stats(GlDynresStats* out) {
    if (!out) return;
    dyn_stats_lock();
    *out = s_dyn_stats;
    dyn_stats_unlock();
    out->reserved = 0;
    if (gl_rth_main_side()) {
        out->level = s_raster_ok ? gl_rth_recorded_scale() : 0;
        out->pending = 0;
    } else {
        out->level = s_raster_ok ? s_out_scale : 0;
        out->pending = s_dyn_pending;
    }
    out->ceiling = s_raster_ok && s_dyn_on ? s_alloc_scale : 0;
}

void gl_renderer_host_ledger(GlHostLedger* out) {
    if (out) *out = s_dyn_ledger;
}

// ---------------------------------------------------------------- temporal frame blending
// Above the guest frame rate each displayed guest frame is captured, and the
// following guest-frame window is presented several times, mixing the
// previous and the current capture with a weight that grows across the
// window. The window's end also paces the game. Render-pass generations
// (in-between frames rendered ahead) are shown instead when one matches.

static uint64_t interp_sdl_now() { return SDL_GetPerformanceCounter(); }
static uint64_t (*s_interp_now)() = interp_sdl_now;
static uint64_t s_interp_freq_override = 0;
static void (*s_interp_sleep)(uint32_t) = psx_host_sleep_micros;
static uint64_t s_interp_last_ticks[16];
static int s_interp_last_n = 0;

static uint64_t interp_freq() {
    return s_interp_freq_override ? s_interp_freq_override : SDL_GetPerformanceFrequency();
}

void gl_interp_set_clock(const GlInterpClock* c) {
    s_interp_now = c && c->now ? c->now : interp_sdl_now;
    s_interp_freq_override = c ? c->freq : 0;
    s_interp_sleep = c && c->sleep_us ? c->sleep_us : psx_host_sleep_micros;
}

int gl_interp_last_present_ticks(uint64_t* out, int cap) {
    const int n = std::min(cap, s_interp_last_n);
    for (int i = 0; i < n; ++i) out[i] = s_interp_last_ticks[i];
    return n;
}

static void pass_gens_forget() {
    for (GlPassGen& g : s_pgen) {
        g.valid = 0;
        g.shown = 0;
    }
    s_pgen_promote = -1;
}

static void interp_reset() {
    s_interp_valid = 0;
    s_interp_w = s_interp_h = s_interp_src_w = s_interp_src_h = 0;
    s_interp_source_path = -1;
    frame_interpolation_schedule_reset(&s_interp_schedule);
    frame_flip_tracker_reset(&s_interp_flip);
    s_interp_origin_x = s_interp_origin_y = -1;
    s_interp_phase_lo = 0.0;
    s_interp_phase_hi = 1.0;
    pass_gens_forget();
}

// A change of the OpenXR session state resets the blend; 1 while a session
// runs.
static int interp_xr_check() {
    const int xr = psx_openxr_session_active() ? 1 : 0;
    if (xr != s_interp_xr_gated) {
        s_interp_xr_gated = xr;
        interp_reset();
    }
    return xr;
}

// The capture size: the source, or in window mode the smaller letterbox of
// the window.
static void hiw_capture_size(int sw, int sh, int force_4_3, int* w, int* h) {
    *w = sw;
    *h = sh;
    if (!s_hiw || !s_window) return;
    int W = 0, H = 0;
    window_size(&W, &H);
    if (W <= 0 || H <= 0) return;
    int vx, vy, vw, vh;
    present_viewport(W, H, force_4_3, &vx, &vy, &vw, &vh);
    if ((int64_t)vw * vh < (int64_t)sw * sh) {
        *w = vw;
        *h = vh;
    }
}

static int interp_present_pair(GLuint prev, GLuint cur, float weight, int mode) {
    const uint64_t t0 = s_interp_now();
    int W, H;
    window_size(&W, &H);
    int vx, vy, vw, vh;
    present_viewport(W, H, s_interp_force_4_3, &vx, &vy, &vw, &vh);
    const bool covers = vx <= 0 && vy <= 0 && vw >= W && vh >= H;
    if (!covers) clear_window(W, H);
    if (s_bezel_tex && !covers && W > 0 && H > 0) present_bezel(W, H);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glViewport(vx, vy, vw, vh);
    const GLint filt = s_interp_linear ? GL_LINEAR : GL_NEAREST;
    for (int unit = 0; unit < 2; ++unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, unit ? cur : prev);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filt);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filt);
    }
    glUseProgram(s_interp_prog);
    uni1i(s_interp_uPrev, 0);
    uni1i(s_interp_uCurr, 1);
    uni1f(s_interp_uAlpha, weight);
    uni1i(s_interp_uBlendMode, mode);
    uni1f(s_interp_uGamma, s_present_gamma);
    uni4f(s_interp_uUvRect, 0.0f, 0.0f, 1.0f, 1.0f);
    present_set_scanline(s_interp_uScanline, s_interp_uScanStrength, s_interp_uScanLines, s_interp_uScanScale,
                         (float)s_interp_src_h, (float)s_interp_src_h, (float)vh);
    glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    pres_record(4, 0, 0, s_interp_w, s_interp_h, vx, vy, vw, vh);
    s_dyn_last_swap_ticks = 0;
    gl_swap_with_osd();
    ++s_interp_swaps;
    const uint64_t t1 = s_interp_now();
    const uint64_t dt = t1 > t0 ? t1 - t0 : 0;
    s_present_ticks_accum += dt;
    s_present_cost_ema = render_pass_ema(s_present_cost_ema, (double)dt);
    if (s_dyn_on) {
        ++s_dyn_ledger.presents;
        if (s_dyn_last_swap_ticks < dt) s_dyn_ledger.present_ticks += dt - s_dyn_last_swap_ticks;
    }
    return 1;
}

// Copies a generation's VRAM rectangle from its surface into a texture;
// leaves the read framebuffer bound to the surface.
static void pass_capture_into(GLuint tex, const GlPassGen& g) {
    hiw_flush_queue();
    const int S = s_out_scale;
    GLuint fbo = 0;
    if (g.source_path == 0) {
        fbo = s_hr_fbo;
    } else {
        for (int i = 0; i < kWideSlots; ++i)
            if (s_wide_fbo[i] && s_wide_base[i] == g.origin_x) fbo = s_wide_fbo[i];
        if (!fbo) return;
    }
    const int sx = g.source_path == 0 ? g.origin_x * S : 0;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindTexture(GL_TEXTURE_2D, tex);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sx, g.origin_y * S, std::min(g.cap_w, g.src_w * S),
                        std::min(g.cap_h, g.src_h * S));
    glBindTexture(GL_TEXTURE_2D, 0);
}

int pass_gen_reserve(int slot, uint32_t n, int w, int h) {
    if (slot < 0 || slot > 2 || w <= 0 || h <= 0) return 0;
    const uint64_t per = (uint64_t)w * (uint64_t)h * 12u;
    const uint64_t cap = std::min<uint64_t>(17, 268435456ull / per);
    if (n > cap) {
        s_pass_diag_stage = "generation_slot_cap";
        return 0;
    }
    if (s_pgen_alloc_w[slot] != w || s_pgen_alloc_h[slot] != h) {
        if (s_ctx)
            for (GLuint& t : s_pgen_tex[slot])
                if (t) glDeleteTextures(1, &t);
        for (GLuint& t : s_pgen_tex[slot]) t = 0;
        s_pgen_alloc_n[slot] = 0;
        s_pgen_alloc_w[slot] = w;
        s_pgen_alloc_h[slot] = h;
    } else if (s_pgen_alloc_n[slot] >= (int)n) {
        return 1;
    }
    while (s_pgen_alloc_n[slot] < (int)n) {
        GLenum e = glGetError();
        if (e != GL_NO_ERROR && !s_pass_diag_error) s_pass_diag_error = e;
        drain_gl_errors();
        s_pass_diag_stage = "generation_texture";
        GLuint t = 0;
        glGenTextures(1, &t);
        if (!t) {
            e = glGetError();
            if (e != GL_NO_ERROR) s_pass_diag_error = e;
            drain_gl_errors();
            return 0;
        }
        glBindTexture(GL_TEXTURE_2D, t);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        e = glGetError();
        if (e != GL_NO_ERROR) s_pass_diag_error = e;
        drain_gl_errors();
        s_pgen_tex[slot][s_pgen_alloc_n[slot]++] = t;
        ++s_pass_allocs;
    }
    return 1;
}

const char* gl_pass_diag_stage() { return s_pass_diag_stage ? s_pass_diag_stage : ""; }

static void pass_dump_generation(int slot) {
    if (slot < 0 || slot > 2) return;
    const GlPassGen& g = s_pgen[slot];
    const int w = s_pgen_alloc_w[slot], h = s_pgen_alloc_h[slot];
    uint8_t* rgb = w > 0 && h > 0 ? static_cast<uint8_t*>(std::malloc((size_t)w * h * 3)) : nullptr;
    if (!rgb) return;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    for (uint32_t i = 0; i < g.frames && i < 17 && (int)i < s_pgen_alloc_n[slot]; ++i) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pgen_tex[slot][i], 0);
        glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        char path[512];
        std::snprintf(path, sizeof path, "%s/g%03llu_%02u_a%05u.png", s_pdump_dir, (unsigned long long)s_pdump_gen, i,
                      g.pos[i]);
        if (FILE* f = std::fopen(path, "wb")) {
            png_write_channels(f, rgb, (uint32_t)w, (uint32_t)h, 3);
            std::fclose(f);
        }
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    std::free(rgb);
    ++s_pdump_gen;
    if (s_pdump_left > 0) --s_pdump_left;
}

static int pass_gen_present(uint64_t tick) {
    if (s_pgen_cur < 0 || s_pgen_cur > 2) return 0;
    GlPassGen& g = s_pgen[s_pgen_cur];
    if (!g.valid || !g.shown || g.span <= 0.0 || g.source_path != s_interp_source_path || g.cap_w != s_interp_w ||
        g.cap_h != s_interp_h)
        return 0;
    const double t = ((double)tick - g.time_base) / g.span;
    uint32_t a = 0, b = 0;
    float weight = 0.0f;
    if (!render_pass_gen_select_mode(g.pos, g.frames, t, s_interp_hold, &a, &b, &weight)) {
        ++s_pgen_expired;
        g.valid = 0;
        g.shown = 0;
        return 0;
    }
    if (!s_ctx || !s_interp_enabled) return 0;
    if (interp_xr_check() || s_interp_suspended || s_interp_valid == 0) return 0;
    interp_present_pair(s_pgen_tex[s_pgen_cur][a], s_pgen_tex[s_pgen_cur][b], weight, s_interp_blend_mode);
    ++s_pgen_presents;
    if (a != b) ++s_pgen_blends;
    if (t > 1.015625) ++s_pgen_late;
    return 1;
}

static void interp_wait_until(uint64_t tick, uint64_t freq) {
    if (!tick || !freq) return;
    const uint64_t t0 = s_interp_now();
    uint64_t now = t0;
    while (now < tick) {
        const double rem_us = (double)(tick - now) * 1e6 / (double)freq;
        if (rem_us > 300.0) s_interp_sleep((uint32_t)(rem_us - 200.0));
        now = s_interp_now();
    }
    const uint64_t waited = now - t0;
    s_idle_ticks_accum += waited;
    if (s_dyn_on) s_dyn_ledger.idle_ticks += waited;
}

// Matches the valid, not yet shown generations against the frame about to
// be captured and picks the oldest match for promotion.
static void pass_gens_match(int ox, int oy, int cap_w, int cap_h, int path) {
    const double per_vblank = 33868800.0 / std::max(s_interp_source_hz, 1.0);
    const uint64_t now = psx_cycle_count;
    int best = -1;
    for (int i = 0; i < 3; ++i) {
        GlPassGen& g = s_pgen[i];
        if (!g.valid || g.shown) continue;
        if (now < g.cycle || (double)(now - g.cycle) > 4.0 * std::max<uint32_t>(g.periods, 1) * per_vblank) {
            g.valid = 0;
            continue;
        }
        const int32_t a[5] = {g.origin_x, g.origin_y, g.source_path, g.cap_w, g.cap_h};
        const int32_t b[5] = {ox, oy, path, cap_w, cap_h};
        if (render_pass_gen_flip_matches(g.flip_expected, a, b) && (best < 0 || g.seq < s_pgen[best].seq)) best = i;
    }
    s_pgen_promote = best;
    if (best < 0 && s_pgen_cur >= 0 && s_pgen_cur <= 2) {
        GlPassGen& shown = s_pgen[s_pgen_cur];
        if (shown.valid) ++s_pgen_unmatched;
        shown.valid = 0;
        shown.shown = 0;
    }
}

static int interp_capture(GLuint fbo, int x, int y, int w, int h, int S, int linear, int force_4_3, int path,
                          int ox, int oy, int changed) {
    const int sx = x * S, sy = y * S, sw = w * S, sh = h * S;
    int cw, ch;
    hiw_capture_size(sw, sh, force_4_3, &cw, &ch);
    const int rebuild = cw != s_interp_w || ch != s_interp_h || sw != s_interp_src_w || sh != s_interp_src_h ||
                        path != s_interp_source_path || force_4_3 != s_interp_force_4_3;
    if (!s_interp_source) {
        s_interp_phase_lo = 0.0;
        s_interp_phase_hi = 1.0;
    } else {
        const int fresh = frame_flip_is_new_frame(rebuild, s_interp_valid == 0, changed, ox, oy, s_interp_origin_x,
                                                  s_interp_origin_y);
        s_interp_origin_x = ox;
        s_interp_origin_y = oy;
        frame_flip_tracker_vblank(&s_interp_flip, fresh, &s_interp_phase_lo, &s_interp_phase_hi);
        if (!fresh) {
            ++s_interp_duplicates;
            return 1;
        }
        pass_gens_match(ox, oy, cw, ch, path);
    }
    if (rebuild) {
        s_interp_w = cw;
        s_interp_h = ch;
        s_interp_src_w = sw;
        s_interp_src_h = sh;
        s_interp_valid = 0;
        s_interp_cur = s_interp_prev = 0;
        for (GLuint t : s_interp_tex) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    const int target = s_interp_valid == 0 ? 0 : s_interp_valid == 1 ? 1 - s_interp_cur : s_interp_prev;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    if (cw == sw && ch == sh) {
        glBindTexture(GL_TEXTURE_2D, s_interp_tex[target]);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sx, sy, sw, sh);
        glBindTexture(GL_TEXTURE_2D, 0);
    } else {
        if (!s_interp_fbo) glGenFramebuffers(1, &s_interp_fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_interp_fbo);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_interp_tex[target], 0);
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(sx, sy, sx + sw, sy + sh, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, linear ? GL_LINEAR : GL_NEAREST);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (s_interp_valid >= 1) {
        s_interp_prev = s_interp_cur;
        s_interp_valid = 2;
    } else {
        s_interp_valid = 1;
    }
    s_interp_cur = target;
    ++s_interp_captures;
    s_interp_linear = linear;
    s_interp_force_4_3 = force_4_3;
    s_interp_source_path = path;
    return 1;
}

static void interp_present_source_interval() {
    const uint64_t freq = interp_freq();
    if (!frame_interpolation_schedule_begin_phase(&s_interp_schedule, s_interp_now(), freq, s_interp_source_hz,
                                                  s_interp_target_hz, s_interp_phase_lo, s_interp_phase_hi))
        return;
    ++s_intervals_since_plan;
    if (s_pgen_promote >= 0) {
        if (s_pgen_cur >= 0 && s_pgen_cur <= 2) {
            s_pgen[s_pgen_cur].valid = 0;
            s_pgen[s_pgen_cur].shown = 0;
        }
        s_pgen_cur = s_pgen_promote;
        GlPassGen& g = s_pgen[s_pgen_cur];
        g.shown = 1;
        g.time_base = s_interp_schedule.window_start;
        g.span = (double)std::max<uint32_t>(g.periods, 1) * (s_interp_schedule.window_end - s_interp_schedule.window_start);
        s_pgen_promote = -1;
        if (!g.flip_expected && s_pgen_alloc_n[s_pgen_cur] > 0) {
            pass_capture_into(s_pgen_tex[s_pgen_cur][0], g);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        }
        ++s_pgen_promotions;
        if (s_pdump_left > 0) pass_dump_generation(s_pgen_cur);
    }
    s_interp_last_n = 0;
    uint64_t tick = 0;
    float weight = 0.0f;
    while (frame_interpolation_schedule_next(&s_interp_schedule, s_interp_now(), &tick, &weight)) {
        interp_wait_until(tick, freq);
        latency_ring_mark(2);
        if (s_interp_last_n < 16) s_interp_last_ticks[s_interp_last_n++] = tick;
        if (!pass_gen_present(tick) && s_ctx && s_interp_enabled) {
            const float w = s_interp_hold ? 1.0f : weight;
            if (!interp_xr_check() && !s_interp_suspended && s_interp_valid > 0)
                interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur], w, s_interp_blend_mode);
        }
        latency_ring_mark(3);
    }
    interp_wait_until(frame_interpolation_schedule_end(&s_interp_schedule), freq);
    static uint64_t diag_t = 0, diag_swaps = 0, diag_caps = 0;
    const uint64_t now = s_interp_now();
    if (!diag_t) {
        diag_t = now;
        diag_swaps = s_interp_swaps;
        diag_caps = s_interp_captures;
    } else if (s_interp_diag && freq && now - diag_t >= 5 * freq) {
        const double secs = (double)(now - diag_t) / (double)freq;
        std::printf("korvantel: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                    (double)(s_interp_captures - diag_caps) / secs, (double)(s_interp_swaps - diag_swaps) / secs);
        std::fflush(stdout);
        diag_t = now;
        diag_swaps = s_interp_swaps;
        diag_caps = s_interp_captures;
    }
}

// The present path's blending step: 1 when blending presented the frame.
static int interp_present_frame(GLuint fbo, int x, int y, int w, int h, int scale, int linear, int force_4_3,
                                int path, int ox, int oy, int changed) {
    if (!s_interp_enabled) return 0;
    if (interp_xr_check() || s_interp_suspended || !fbo || w <= 0 || h <= 0) return 0;
    interp_capture(fbo, x, y, w, h, scale, linear, force_4_3, path, ox, oy, changed);
    interp_present_source_interval();
    hold_capture_drawable();
    return 1;
}

void gl_renderer_set_interpolation(int enable, double host_hz, int req_hz, double guest_hz, int type) {
    gl_rth_take_back("set_interpolation");
    double target = req_hz > 0 ? (double)req_hz : host_hz;
    target = std::max(target, guest_hz);
    int on = enable ? 1 : 0;
    if (on && !(guest_hz >= 1.0 && guest_hz <= 1000.0 && guest_hz <= target && target <= 1000.0)) on = 0;
    const char* d = std::getenv("PSX_GL_INTERP_DIAG");
    s_interp_diag = d && d[0] && d[0] != '0' ? 1 : 0;
    if (on != s_interp_enabled || (on ? guest_hz : 0.0) != s_interp_source_hz ||
        (on ? target : 0.0) != s_interp_target_hz)
        interp_reset();
    s_interp_enabled = on;
    s_interp_host_hz = host_hz;
    s_interp_blend_mode = type == 1 ? 1 : 0;
    s_interp_hold = type == 2 ? 1 : 0;
    if (on) {
        s_interp_target_hz = target;
        s_interp_source_hz = guest_hz;
        std::printf("korvantel: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the "
                    "render thread (%s; no motion vectors)\n",
                    target, guest_hz,
                    type == 1   ? "change-adaptive blend"
                    : type == 2 ? "hold, in-between frames from render passes"
                                : "linear blend");
    } else {
        s_interp_target_hz = s_interp_source_hz = 0.0;
        std::printf("korvantel: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
    }
    std::fflush(stdout);
}

void gl_renderer_set_interpolation_blend(int type) {
    gl_rth_take_back("set_interpolation_blend");
    s_interp_blend_mode = type == 1 ? 1 : 0;
    s_interp_hold = type == 2 ? 1 : 0;
}

void gl_renderer_set_interpolation_suspended(bool suspended) {
    if (gl_rth_recording() && gl_rth_record_word(RTK_INTERP_SUSPEND, suspended ? 1 : 0)) return;
    const int s = suspended ? 1 : 0;
    if (s != s_interp_suspended) interp_reset();
    s_interp_suspended = s;
}

void gl_renderer_set_interpolation_source(int source) {
    gl_rth_take_back("set_interpolation_source");
    const int s = source == 1 ? 1 : 0;
    if (s != s_interp_source) interp_reset();
    s_interp_source = s;
    if (s && s_interp_enabled) {
        std::printf("korvantel: GL temporal blending follows guest frame flips (flip-aware source)\n");
        std::fflush(stdout);
    }
}

int gl_renderer_interpolation_owns_cadence() {
    if (!s_ctx || !s_interp_enabled) return 0;
    if (interp_xr_check()) return 0;
    return s_interp_suspended ? 0 : 1;
}

void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* held, double* host_hz, double* presents_hz,
                                    uint64_t* swaps) {
    gl_rth_take_back("interpolation_diag");
    if (enabled) *enabled = s_interp_enabled;
    if (suspended) *suspended = s_interp_suspended;
    if (held) *held = s_interp_valid;
    if (host_hz) *host_hz = s_interp_host_hz;
    if (presents_hz) *presents_hz = s_interp_target_hz;
    if (swaps) *swaps = s_interp_swaps;
}

void gl_renderer_interpolation_source_diag(int* source, int* cadence, uint64_t* captures, uint64_t* duplicates) {
    gl_rth_take_back("interpolation_source_diag");
    if (source) *source = s_interp_source;
    if (cadence) *cadence = (int)s_interp_flip.cadence;
    if (captures) *captures = s_interp_captures;
    if (duplicates) *duplicates = s_interp_duplicates;
}

// ---------------------------------------------------------------- render-pass refusal checks
// Whether a render pass, a stereo eye or a local view could run on this
// renderer now: 0 ready, 1 unavailable, 2 refused, 6 not ready yet.

static int s_pass_force_refuse = -1;  // PSX_RENDER_PASS_REFUSE, read once
static int s_pass_flip_shown = 0;

static int pass_force_refused() {
    if (s_pass_force_refuse < 0) {
        const char* v = std::getenv("PSX_RENDER_PASS_REFUSE");
        s_pass_force_refuse = v && v[0] && v[0] != '0' ? 1 : 0;
        if (s_pass_force_refuse)
            std::fprintf(stderr, "korvantel: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    }
    return s_pass_force_refuse;
}

int32_t gl_renderer_pass_force_refuse(int32_t on) {
    gl_rth_take_back("pass_force_refuse");
    s_pass_force_refuse = on != 0;
    return s_pass_force_refuse;
}

int32_t gl_renderer_pass_unavailable() {
    gl_rth_take_back("pass_unavailable");
    const int forced = pass_force_refused();
    if (!s_ctx || !s_raster_ok || !s_interp_enabled || s_interp_suspended || s_interp_source != 1 ||
        !(s_interp_source_hz > 0.0))
        return 1;
    if (s_hd_native_authority || (s_cpu_auth_dual && !render_pass_netplay_enabled()) || forced || s_hiw) return 2;
    if (s_interp_valid <= 0) return 6;
    return 0;
}

int32_t gl_renderer_pass_ready() { return gl_renderer_pass_unavailable() == 0; }

int32_t gl_renderer_stereo_unavailable() {
    gl_rth_take_back("stereo_unavailable");
    const int forced = pass_force_refused();
    if (!s_ctx || !s_raster_ok || !s_hr_fbo || gpu_display_is_depth24()) return 1;
    if (s_cpu_auth_dual || s_hd_native_authority || s_hiw || g_wide_w > 0 || forced) return 2;
    return 0;
}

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
static int s_pass_kind = 0;
static int s_pass_x = 0, s_pass_y = 0, s_pass_w = 0, s_pass_h = 0;
static uint64_t s_pass_allocs_begin = 0;
static uint64_t s_pass_leaks = 0;
static int s_pass_verify = -1;  // PSX_RENDER_PASS_VERIFY, read once
static GlPassBeginDiag s_pass_begin_diag{};
static GlPassPlanDiag s_pass_plan_diag{};
static int s_pgen_write = 0;
static uint64_t s_pgen_order = 0, s_pgen_early = 0;
static uint64_t s_local_commits = 0;
static RenderPassCostModel s_pass_cost{};
static int s_pass_cost_w = 0, s_pass_cost_h = 0;
static uint64_t s_pass_cost_rewarms = 0;
static int s_pass_budget_pct = 0;  // PSX_RENDER_PASS_BUDGET, read once

// The backup set, kept between transactions.
static int s_pb_valid = 0;
static int s_pb_x = 0, s_pb_y = 0, s_pb_w = 0, s_pb_h = 0, s_pb_scale = 0;
static GLuint s_pb_hr_tex = 0, s_pb_hr_rb = 0, s_pb_hr_fbo = 0;
static int s_pb_hr_w = 0, s_pb_hr_h = 0;
static GLuint s_pb_raw_tex = 0, s_pb_raw_fbo = 0;
static int s_pb_raw_w = 0, s_pb_raw_h = 0;
static GLuint s_pb_wide_src = 0, s_pb_wide_tex = 0, s_pb_wide_rb = 0, s_pb_wide_fbo = 0;
static int s_pb_wide_w = 0, s_pb_wide_h = 0;
static uint16_t* s_pb_cpu = nullptr;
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
    GLuint hr_tex, hr_rb, hr_fbo, raw_tex, raw_fbo;
    int hr_w, hr_h, raw_w, raw_h;
};
static RenderPassJournal s_pj_cpu{};
static GlPassJournalEntry s_pj[kRenderPassJournalEntries]{};
static uint64_t s_pj_total = 0;

// Verification copies.
static uint8_t *s_pv_hr = nullptr, *s_pv_raw = nullptr, *s_pv_hr2 = nullptr, *s_pv_raw2 = nullptr;
static uint64_t s_pv_hr_cap = 0, s_pv_raw_cap = 0, s_pv_hr2_cap = 0, s_pv_raw2_cap = 0;
static uint64_t s_pv_cpu_hash = 0;
static int s_pv_ok = 1;

static constexpr uint64_t kPassHashStart = 0x14650FB0739D0383ull;

// Stereo pairs: two slots, one presented and one staging.
struct GlStereoSlot {
    GLuint tex[2], fbo[2];
    int32_t w[2], h[2];
    int32_t x, y, rw, rh;
    uint32_t staged;
    uint64_t pair_id, guest_cycle;
    int32_t views[2][3];
};
static GlStereoSlot s_stereo_pair[2]{};
static int s_stereo_current = 0, s_stereo_valid = 0;
static uint32_t s_stereo_mode = 0;
static uint64_t s_stereo_presents = 0;
static char s_stereo_dump_dir[401] = {0};
static int s_stereo_dump_left = 0;
static GlStereoCapture s_stereo_captures[100];
static uint32_t s_stereo_capture_count = 0;

static inline GlStereoSlot& stereo_staging() { return s_stereo_pair[1 - s_stereo_current]; }

// Creates (or keeps, when the size is unchanged) a colour texture with an
// optional depth-stencil renderbuffer and its framebuffer.
static int pass_make_color_fbo(GLuint* tex, GLuint* rb, GLuint* fbo, int* cw, int* ch, int w, int h, GLint internal,
                               GLenum format, GLenum type) {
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

static void pass_blit(GLuint read, GLuint draw, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask) {
    hiw_flush_queue();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

static void pass_flush_pending() {
    if (!s_raster_ok) return;
    flush_both_batches();
    flush_cpu_upload();
}

static int pass_wide_slot_at(int x) {
    if (g_wide_w <= 0) return -1;
    for (int i = 0; i < kWideSlots; ++i)
        if (s_wide_fbo[i] && s_wide_base[i] == x) return i;
    return -1;
}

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

static int pass_grow(uint8_t** buf, uint64_t* cap, uint64_t need) {
    if (*cap >= need) return 1;
    std::free(*buf);
    *buf = static_cast<uint8_t*>(std::malloc((size_t)need));
    *cap = *buf ? need : 0;
    return *buf != nullptr;
}

// Reads the pass rectangle of the scaled and 1x surfaces.
static void pass_verify_read(uint8_t** hr, uint64_t* hr_cap, uint8_t** raw, uint64_t* raw_cap) {
    hiw_flush_queue();
    const int S = s_hr_scale;
    const uint64_t hn = (uint64_t)S * S * (uint64_t)s_pass_w * (uint64_t)s_pass_h * 4;
    const uint64_t rn = (uint64_t)s_pass_w * (uint64_t)s_pass_h * 2;
    if (!pass_grow(hr, hr_cap, hn) || !pass_grow(raw, raw_cap, rn)) return;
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
    if (n < 0 || n >= kRenderPassJournalEntries) return 0;
    const int S = s_hr_scale;
    GlPassJournalEntry& e = s_pj[n];
    if (!pass_make_color_fbo(&e.hr_tex, &e.hr_rb, &e.hr_fbo, &e.hr_w, &e.hr_h, w * S, h * S, GL_RGBA8, GL_RGBA,
                             GL_UNSIGNED_BYTE) ||
        !pass_make_color_fbo(&e.raw_tex, nullptr, &e.raw_fbo, &e.raw_w, &e.raw_h, w, h, GL_R16UI, GL_RED_INTEGER,
                             GL_UNSIGNED_SHORT))
        return 0;
    pass_flush_pending();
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
    if (s_pass_leaks < 8)
        std::fprintf(stderr, "korvantel: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", op, cx, cy, cw, ch,
                     s_pass_x, s_pass_y, s_pass_w, s_pass_h);
    ++s_pass_leaks;
    return 1;
}

// The write guard of every VRAM writer. A write that wraps around the VRAM
// edges is checked piece by piece; one refused piece drops all of it.
static int pass_refuse_write(const char* op, int x, int y, int w, int h) {
    if (!s_pass_active) return 0;
    if (w <= 0 || h <= 0) return 0;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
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
        const uint32_t in_use =
            (s_pgen[0].valid ? 1u : 0u) | (s_pgen[1].valid ? 2u : 0u) | (s_pgen[2].valid ? 4u : 0u);
        const uint64_t order[3] = {s_pgen[0].seq, s_pgen[1].seq, s_pgen[2].seq};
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
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512) return pass_begin_fail("rect_range");
    s_pass_allocs_begin = s_pass_allocs;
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
    if (s_interp_source_path == 1 && wide_slot >= 0) {
        cap.source_path = 1;
        cap.src_w = g_wide_w;
        cap.cap_w = g_wide_w * S;
        cap.cap_h = h * S;
    } else if (kind != 0) {
        cap.cap_w = w * S;
        cap.cap_h = h * S;
    } else {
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
    if (reuse && s_pb_valid && s_pb_x == x && s_pb_y == y && s_pb_w == w && s_pb_h == h && s_pb_scale == HS &&
        s_pb_wide_src == wide_src) {
        ++s_pb_reused;
    } else {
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
    if (s_pass_verify) {
        pass_verify_read(&s_pv_hr, &s_pv_hr_cap, &s_pv_raw, &s_pv_raw_cap);
        s_pv_cpu_hash = pass_vram_hash();
    }
    s_pass_local = kind == 2;
    s_pass_kind = kind;
    s_pj_cpu.count = 0;
    s_pass_active = 1;
    return 1;
}

// Rolls the transaction back. keep (a local view only) leaves the picture
// in the live surfaces: the colour stays, the stencil is restored and the
// rectangle is marked for present.
static void transaction_restore_ex(int keep) {
    if (!s_pass_active) return;
    pass_flush_pending();
    const int S = s_hr_scale;
    const int x = s_pass_x, y = s_pass_y, w = s_pass_w, h = s_pass_h;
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
    s_pb_valid = keep ? 0 : 1;
    if (s_pass_verify > 0) {
        if (keep) {
            s_pv_ok = 1;
        } else {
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

int32_t gl_renderer_local_view_begin(int32_t x, int32_t y, int32_t w, int32_t h) {
    gl_rth_take_back("local_view_begin");
    return transaction_begin(x, y, w, h, 0, 0, 0, 2);
}

void gl_renderer_pass_end(uint32_t phase, int32_t keep) {
    gl_rth_take_back("pass_end");
    if (!s_pass_active) return;
    pass_flush_pending();
    if (keep && phase && s_pass_kind == 0 && s_pgen_write >= 0 && s_pgen_write <= 2) {
        GlPassGen& g = s_pgen[s_pgen_write];
        if (g.valid && !g.shown && g.frames <= 16 && g.cap_w > 0 && g.cap_h > 0) {
            const uint64_t per = (uint64_t)g.cap_w * (uint64_t)g.cap_h * 12u;
            const uint32_t limit = (uint32_t)std::min<uint64_t>(17, 268435456ull / per);
            if (g.frames < limit && pass_gen_reserve(s_pgen_write, g.frames + 1, g.cap_w, g.cap_h)) {
                GLuint* tex = s_pgen_tex[s_pgen_write];
                uint32_t i = g.frames;
                const GLuint t = tex[i];
                pass_capture_record(t, g);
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
    if (eye < 0 || eye > 1) {
        transaction_restore_ex(0);
        return 0;
    }
    const int S = s_hr_scale;
    const uint64_t ew = (uint64_t)s_pass_w * (uint64_t)S, eh = (uint64_t)s_pass_h * (uint64_t)S;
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
    st.staged |= 1u << eye;
    transaction_restore_ex(0);
    return 1;
}

void gl_renderer_stereo_stage_reset() {
    gl_rth_take_back("stereo_stage_reset");
    stereo_staging().staged = 0;
}

void gl_renderer_stereo_reset() {
    gl_rth_take_back("stereo_reset");
    s_stereo_valid = 0;
    s_stereo_pair[0].staged = s_stereo_pair[1].staged = 0;
    s_stereo_mode = 0;
    s_stereo_dump_left = 0;
    s_stereo_capture_count = 0;
    s_stereo_presents = 0;
}

int32_t gl_renderer_stereo_set_presentation(uint32_t mode) {
    gl_rth_take_back("stereo_set_presentation");
    if (mode > 1) return 0;
    s_stereo_mode = mode;
    return 1;
}

// Writes a published pair as PNG files (left, right and side by side) and
// records it.
static void stereo_dump(const GlStereoSlot& p, uint64_t pair_id) {
    const int w = p.w[0], h = p.h[0];
    if (w <= 0 || h <= 0) return;
    uint8_t* eyes = static_cast<uint8_t*>(std::malloc((size_t)w * h * 3 * 2));
    uint8_t* sbs = static_cast<uint8_t*>(std::malloc((size_t)w * h * 3 * 2));
    if (eyes && sbs) {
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
    if (s_stereo_dump_left > 0) --s_stereo_dump_left;
}

int32_t gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]) {
    gl_rth_take_back("stereo_publish");
    const int staging = 1 - s_stereo_current;
    GlStereoSlot& st = s_stereo_pair[staging];
    if (st.staged != 3u || st.w[0] != st.w[1] || st.h[0] != st.h[1]) return 0;
    st.pair_id = pair_id;
    s_stereo_current = staging;
    st.guest_cycle = guest_cycle;
    s_stereo_valid = 1;
    if (views) std::memcpy(st.views, views, sizeof st.views);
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

// ---------------------------------------------------------------- stereo present

// The published pair no longer matches what VRAM shows.
static void stereo_invalidate() {
    s_stereo_valid = 0;
    s_stereo_pair[0].staged = s_stereo_pair[1].staged = 0;
}

// A fresh published pair shown side by side: the window is fitted to twice
// the display aspect, the left eye fills the left half and the right eye
// the right half. 1 when the pair was presented.
static int stereo_present(int x, int y, int w, int h) {
    if (!s_stereo_valid || s_stereo_mode != 1 || s_pass_active || w <= 0 || h <= 0) return 0;
    const GlStereoSlot& p = s_stereo_pair[s_stereo_current];
    const int S = s_hr_scale;
    if (!render_pass_stereo_pair_fresh(p.guest_cycle, psx_cycle_count, g_psx_vblank_cycles)) return 0;
    if (p.w[0] != w * S || p.h[0] != h * S || p.w[1] != p.w[0] || p.h[1] != p.h[0] || !p.tex[0] || !p.tex[1])
        return 0;
    if (gl_renderer_stereo_unavailable() != 0) return 0;
    gl_perf_present_enter();
    int W, H;
    window_size(&W, &H);
    int vx, top, vw, vh;
    gl_present_fit(W, H, 0, s_aspect_num > 0 && s_aspect_den > 0 ? s_aspect_num * 2 : 8,
                   s_aspect_num > 0 && s_aspect_den > 0 ? s_aspect_den : 3, &vx, &top, &vw, &vh);
    const int vy = H - top - vh;
    present_begin_state();
    if (!(vx <= 0 && vy <= 0 && vw >= W && vh >= H)) clear_window(W, H);
    const int lw = vw / 2;
    present_target_quad(p.tex[0], (float)w, (float)h, 0.0f, 0.0f, (float)w, (float)h, 1, vx, vy, lw, vh, 1, 1, S);
    present_target_quad(p.tex[1], (float)w, (float)h, 0.0f, 0.0f, (float)w, (float)h, 1, vx + lw, vy, vw - lw, vh, 1,
                        1, S);
    pres_record(5, x, y, w, h, vx, vy, vw, vh);
    hold_capture_drawable();
    present_swap_marked();
    ++s_stereo_presents;
    present_dirty_clear(std::max(x, 0), std::max(y, 0), std::min(x + w - 1, 1023), std::min(y + h - 1, 511));
    count_down_forced();
    s_last_present_path = 5;
    return 1;
}

// ---------------------------------------------------------------- OpenXR copies
// The copies an OpenXR layer asks for at the end of its frame: the
// presented picture (the native surface) or an eye of the current stereo
// pair into a swapchain texture. They run in the middle of a swap, so
// every binding and switch they touch is put back.

static int xr_color_prog() {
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
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    if (bound) {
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
        p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, (GLuint)st->draw_fb);
        glDeleteFramebuffers(1, &st->fbo);
        drain_gl_errors();
        return 0;
    }
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    return 1;
}

static void xr_copy_close(XrCopyState* st) {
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
static void openxr_mirror_submit() {
    if (!s_native_surface_enabled || !s_native_surface_pending || s_pass_active) return;
    s_native_surface_pending = 0;
    int W, H;
    window_size(&W, &H);
    const int* r = s_native_surface_rect;
    if (r[0] < 0 || r[1] < 0 || r[2] < 1 || r[3] < 1 || r[0] + r[2] > W || r[1] + r[3] > H) return;
    if (!psx_openxr_begin(512, 240, s_native_surface_units)) return;
    if (psx_openxr_quad(s_native_surface_distance, s_native_surface_width,
                        s_native_surface_width * (double)r[3] / (double)r[2])) {
        psx_openxr_native_metadata(frame_now());
        psx_openxr_end(1, openxr_copy_native);
    } else {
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
    const int flag = submit && s_stereo_valid && !s_pass_active && p.pair_id != s_xr_begin_pair;
    if (flag) psx_openxr_pair_metadata(p.pair_id, p.guest_cycle);
    return psx_openxr_end(flag ? 1 : 0, openxr_copy_eye);
}

uint32_t gl_renderer_pass_plan(uint32_t period, uint32_t lead, int32_t* phases, uint32_t max, uint32_t* wanted) {
    gl_rth_take_back("pass_plan");
    if (wanted) *wanted = 0;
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
        const uint64_t n = 268435456ull / (W * H * 12u);
        if (n <= 1) return 0;
        limit = (uint32_t)std::min<uint64_t>(n, 17) - 1;
    }
    const double freq = (double)interp_freq();
    const double source = freq / s_interp_source_hz;
    const bool cost_ok = s_pass_cost_w == (int)W && s_pass_cost_h == (int)H;
    RenderPassPlanRequest req{};
    req.next_display_time = s_interp_schedule.next_due;
    req.display_period = s_interp_schedule.present_period;
    req.guest_frame_start = s_interp_schedule.anchor + (double)lead * source;
    req.guest_frame_period = (double)period * source;
    req.cost_per_pass = cost_ok ? render_pass_cost_estimate(&s_pass_cost) : 0.0;
    const double spare = std::max(0.0, (double)idle + (double)pres - 2.0 * s_present_cost_ema);
    req.budget = render_pass_budget(spare, (double)pass_ticks, req.guest_frame_period, budget_pct / 100.0);
    req.max_passes = std::min(max, limit);
    int32_t planned[16];
    uint32_t cand = 0;
    uint32_t n = render_pass_plan_phases(&req, planned, &cand);
    if (cand && cost_ok && render_pass_cost_note_plan(&s_pass_cost)) {
        ++s_pass_cost_rewarms;
        req.cost_per_pass = 0.0;
        n = render_pass_plan_phases(&req, planned, &cand);
    }
    if (wanted) *wanted = cand;
    n = std::min(n, req.max_passes);
    for (uint32_t i = 0; i < n; ++i) phases[i] = planned[i];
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
    if (n == 0 && cand > 0 && !(req.budget > 0.0)) ++d.zero_credit_refusals;
    return n;
}

void gl_renderer_pass_plan_diag(GlPassPlanDiag* out) {
    gl_rth_take_back("pass_plan_diag");
    if (out) *out = s_pass_plan_diag;
}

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
    if (s_interp_w != s_pass_cost_w || s_interp_h != s_pass_cost_h) {
        s_pass_cost = RenderPassCostModel{};
        s_pass_cost_w = s_interp_w;
        s_pass_cost_h = s_interp_h;
    }
    render_pass_cost_add(&s_pass_cost, (double)ticks, s_pass_allocs != s_pass_allocs_begin);
    s_pass_ticks_accum += ticks;
    if (s_dyn_on) s_dyn_ledger.pass_ticks += ticks;
}

void gl_renderer_pass_service_presents() {
    gl_rth_take_back("pass_service_presents");
    if (s_pass_active || gl_renderer_pass_unavailable()) return;
    const double source = (double)interp_freq() / s_interp_source_hz;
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
        b += (uint64_t)s_pgen_alloc_n[i] * (uint64_t)s_pgen_alloc_w[i] * (uint64_t)s_pgen_alloc_h[i] * 4u;
    }
    if (bytes) *bytes = b;
    return n;
}

void gl_renderer_pass_diag(GlPassDiag* out) {
    gl_rth_take_back("pass_diag");
    if (!out) return;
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
    if (!g.valid) return 0;
    for (uint32_t i = 0; positions && i < max && i < g.frames; ++i) positions[i] = g.pos[i];
    return (int32_t)g.frames;
}

// The context went: every transaction object with it; an open transaction
// ends without a rollback.
static void pass_forget_objects() {
    s_pass_active = 0;
    s_pass_local = 0;
    s_pb_valid = 0;
    s_pb_hr_tex = s_pb_hr_rb = s_pb_hr_fbo = s_pb_raw_tex = s_pb_raw_fbo = 0;
    s_pb_wide_src = s_pb_wide_tex = s_pb_wide_rb = s_pb_wide_fbo = 0;
    s_pb_hr_w = s_pb_hr_h = s_pb_raw_w = s_pb_raw_h = s_pb_wide_w = s_pb_wide_h = 0;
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
