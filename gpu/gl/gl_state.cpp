// OpenGL renderer: the state its files share, defined once (declared in
// gl_state.h).
#include "gpu/gl/gl_state.h"

namespace glr {

SDL_Window* s_window = nullptr;
SDL_GLContext s_ctx = nullptr;
uint16_t* s_vram = nullptr;
// Scale and mode.
int s_req_scale = 1;
int s_out_scale = 1;
int s_hr_scale = 1;
int s_hr_alloc = 0;
int s_gl_max_dim = 0;
uint64_t s_vram_budget = 2147483648ull;
int s_hiw = 0;
int s_raster_ok = 0;
int s_alloc_scale = 0;
float s_shift_hr = 0.484375f;
float s_shift_hi = 0.484375f;
// Dynamic resolution.
int s_dyn_on = 0;
GlHostLedger s_dyn_ledger{};
uint64_t s_dyn_last_swap_ticks = 0;
// Temporal frame blending.
int s_interp_enabled = 0, s_interp_suspended = 0, s_interp_source = 0;
double s_interp_source_hz = 0.0;
GLuint s_interp_fbo = 0;
int s_interp_valid = 0, s_interp_w = 0, s_interp_h = 0, s_interp_source_path = -1;
FrameSchedule s_interp_schedule{};
GLint s_interp_uPrev = -1, s_interp_uCurr = -1, s_interp_uAlpha = -1, s_interp_uBlendMode = -1,
      s_interp_uGamma = -1, s_interp_uUvRect = -1, s_interp_uScanline = -1, s_interp_uScanStrength = -1,
      s_interp_uScanLines = -1, s_interp_uScanScale = -1;
// Accumulators the render-pass planning reads.
uint64_t s_intervals_since_plan = 0, s_idle_ticks_accum = 0, s_present_ticks_accum = 0;
double s_present_cost_ema = 0.0;
GlPassGen s_pgen[3] = {};
GLuint s_pgen_tex[3][17] = {};
int s_pgen_alloc_w[3] = {0, 0, 0}, s_pgen_alloc_h[3] = {0, 0, 0}, s_pgen_alloc_n[3] = {0, 0, 0};
int s_pgen_cur = 0;
uint64_t s_pgen_promotions = 0, s_pgen_presents = 0, s_pgen_blends = 0, s_pgen_late = 0,
         s_pgen_unmatched = 0, s_pgen_expired = 0;
char s_pdump_dir[401] = {0};
int s_pdump_left = 0;
const char* s_pass_diag_stage = "";
GLenum s_pass_diag_error = 0;
uint64_t s_pass_allocs = 0;
// GL objects.
GLuint s_present_tex = 0, s_interp_tex[2] = {0, 0};
int s_present_w = 0, s_present_h = 0;
GLuint s_up_tex = 0, s_raw_tex = 0, s_raw_fbo = 0;
GLuint s_hr_tex = 0, s_hr_rb = 0, s_hr_fbo = 0;
GLuint s_scratch_tex = 0, s_scratch_fbo = 0;
int s_scratch_w = 0, s_scratch_h = 0;
GLuint s_present_prog = 0, s_interp_prog = 0, s_geo_prog = 0, s_tex_prog = 0, s_blit_prog = 0,
       s_blit_hi_prog = 0, s_pack_prog = 0, s_stencil_prog = 0;
GLuint s_geo_vao = 0, s_geo_vbo = 0, s_tex_vao = 0, s_tex_vbo = 0, s_blit_vao = 0, s_blit_vbo = 0,
       s_empty_vao = 0, s_present_vao = 0;
GLenum s_last_fbo_status = 0;
uint8_t* s_conv = nullptr;
// Uniform locations.
GLint s_uSemipass = -1, s_uSemimode = -1, s_uMaskset = -1, s_uAniso = -1, s_uAccurate = -1;
GLint s_geo_uShift = -1, s_geo_uXoff = -1, s_geo_uXhalf = -1, s_geo_uXscale = -1,
      s_geo_uXcenter = -1, s_geo_uZbias = -1;
GLint s_tex_uShift = -1, s_tex_uXoff = -1, s_tex_uXhalf = -1, s_tex_uXscale = -1,
      s_tex_uXcenter = -1, s_tex_uZbias = -1;
GLint s_uBlitSrc = -1, s_uBlitPass = -1, s_uBlitMaskset = -1, s_uBlitSrcDiv = -1,
      s_uBlitSrcOff = -1, s_uBlitShift = -1;
GLint s_uPackHr = -1, s_uPackScale = -1;
GLint s_uStencilSrc = -1, s_uStencilOff = -1;
int s_mask_set = 0, s_mask_check = 0;
int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
int s_dither = 0;
int s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 1023, s_area_y2 = 511;
int s_tex_filter = 0;
int s_tex_lod = 0, s_tex_aniso = 1;
int s_accurate_blend = 1;
int s_twin_batching = 0;
int s_pc_valid = 0;
float s_pc_x[3], s_pc_y[3];
int s_pq_valid = 0;
float s_pq[3];
int s_pz_valid = 0;
float s_pz[3];
int s_projected_uv_valid = 0;
// Authority and mode flags kept by other parts of the renderer; off until
// those parts exist.
int s_cpu_auth_dual = 0;
int s_hd_native_authority = 0;
int s_depth24_skip_up = 0;
int s_pass_active = 0;  // a render-pass transaction is open
int s_fg_drawing = 0;
int s_stencil_valid = 1;
int s_depth_used = 0, s_depth_need_clear = 0, s_depth_need_reason = 0;
// Native-wide surfaces (four slots keyed by framebuffer x) and their view.
int g_wide_w = 0, g_wide_off = 0;
GLuint g_wide_cur = 0;
int g_wide_cur_base = 0;
GLuint s_wide_tex[4] = {0, 0, 0, 0}, s_wide_rb[4] = {0, 0, 0, 0}, s_wide_fbo[4] = {0, 0, 0, 0};
int s_wide_base[4] = {-1, -1, -1, -1}, s_wide_as[4] = {0, 0, 0, 0};
int s_dyn_wide_y0[4] = {0, 0, 0, 0}, s_dyn_wide_y1[4] = {0, 0, 0, 0};
int s_wst_x0[4] = {0, 0, 0, 0}, s_wst_y0[4] = {0, 0, 0, 0}, s_wst_x1[4] = {0, 0, 0, 0},
    s_wst_y1[4] = {0, 0, 0, 0};
int s_wide_stencil_full = -1;
int view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;
int s_wide_suppress = 0, s_wide_refused_logged = 0;
int s_wide_queue = -1;
uint64_t s_cw_fbo_creates = 0;
// Coherence.
GlDirtyRect s_pack_dirty = {0, 0, 0, 0, 0};
GlDirtyRect s_cpu_dirty = {0, 0, 0, 0, 0};
GlDirtyRect s_stencil_stale = {0, 0, 0, 0, 0};
int s_gpu_dirty = 0;
GlDirtyRect s_up_rects[16];
int s_up_nrects = 0;
int s_scratch_refused_logged = 0;
// 24-bit scan-out: the union of the displayed bands that received video
// frames the GPU copies never saw.
GlDirtyRect s_d24_skip_fb = {0, 0, 0, 0, 0};
// Coherence log (allocated with its first event) and present-dirty tiles:
// bit i of word j is the 16 x 16 tile at column 16i, row 16j.
GlCoherenceEvent* s_coh_ring = nullptr;
uint64_t s_coh_seq = 0;
uint64_t s_present_dirty[32];
uint64_t s_probe_dirty_marks = 0, s_probe_skip = 0, s_probe_swap = 0;
// Present settings.
int s_aspect_num = 4, s_aspect_den = 3;
float s_present_gamma = 1.0f;
GLuint s_bezel_tex = 0;
int s_ws_ablate = 0;
GLuint s_paa_prog = 0, s_paa_tex = 0;
int s_paa_tw = 0, s_paa_th = 0;
int s_present_crop_h[4] = {0, 0, 0, 0};
// Hold-last capture.
GLuint s_hold_tex = 0, s_hold_fbo = 0;
int s_hold_tw = 0, s_hold_th = 0;
// Overlays and swaps.
GLuint s_osd_tex = 0;
int s_osd_tw = 0, s_osd_th = 0;
uint64_t s_swaps_total = 0;
// Renderer settings outside the renderer interface.
int s_post_aa = 0;
uint64_t s_paa_passes = 0;
int s_wide_fast = 1;
int s_pgxp_depth = 0, s_pgxp_cpersp = 0, s_pgxp_seam = 0;
float s_pgxp_depth_threshold = 4096.0f;
uint64_t s_depth_tris = 0, s_depth_clears = 0, s_seam_tris = 0;
uint64_t s_depth_clear_reason[5] = {0, 0, 0, 0, 0};
uint64_t s_rt_up_diag[6] = {0, 0, 0, 0, 0, 0};
HdCacheEntry s_hd_cache[256];
uint64_t s_hd_cache_total = 0;
// The OpenXR native surface: the quad the layer shows the presented
// picture on, and the picture waiting to be mirrored (the last present's
// viewport in window pixels).
int s_native_surface_enabled = 0, s_native_surface_pending = 0;
int s_native_surface_rect[4] = {0, 0, 0, 0};
GLuint s_xr_color_prog = 0, s_xr_native_tex = 0;
int s_xr_native_w = 0, s_xr_native_h = 0;
// Present bookkeeping.
int s_last_present_path = -1;
int s_last_dx = 0, s_last_dy = 0, s_last_dw = 0, s_last_dh = 0;
int s_force_present_remaining = 0;
int s_hold_kind = 0;
float s_fb[kFbCap * kFlatFloats];
int s_fb_n = 0;
int s_fb_mode = GL_TRIANGLES;
int s_fb_semi = -1, s_fb_mask = 0, s_fb_gate = 0, s_fb_depth = 0;
float s_tb[kTbCap * kTexFloats];
int s_tb_n = 0;
int s_tb_semi = -1, s_tb_mask = 0, s_tb_gate = 0, s_tb_depth = 0;
// Mod texture banks: a texture per bank id made on first use, and the bank
// selected for the textured draws that follow (0: live VRAM).
GLuint s_bank_tex[65536];
GLuint s_selected_bank_tex = 0;
int s_selected_bank_live_clut = 0;
GLuint s_tb_hd_tex = 0;
// Statistics.
uint64_t s_batch_total = 0;
uint64_t s_batch_reason[8];
uint64_t s_scene_prims = 0, s_scene_prims_tex = 0;
BatchSite s_batch_sites[256];
// Environment values, read once.
int s_pgxp_env_read = 0;
char s_pgxp_log_path[400] = {0};
uint64_t s_stencil_rebuild_px = 0;
HiwTile s_hiw_t[4];
int s_hiw_n = 0;
int s_hiw_refused_logged = 0;
int s_fg_presenting = 0;
GlFgTarget s_fgt = {0, 0, 0, 0, {}, 0, 0, -1, 0, 0, 0, 0, {}, 0, 0, {}, 0};
GlStereoSlot s_stereo_pair[2]{};
int s_stereo_current = 0, s_stereo_valid = 0;
uint32_t s_stereo_mode = 0;
uint64_t s_stereo_presents = 0;

// The temporal blending's clock (gl_interp_set_clock replaces it).
uint64_t (*s_interp_now)() = interp_sdl_now;

}  // namespace glr
