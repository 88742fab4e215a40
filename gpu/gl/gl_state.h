// OpenGL renderer: what its files share (the renderer's own header, included
// by no other part of the system): the state, defined once in gl_state.cpp,
// and the helpers one file offers the others.
#pragma once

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
#include "gpu/gr_exact.h"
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
#include "gpu/gl/gl_funcs.h"

// Flush-site codes (batch diagnostics): the file's base plus the line.
#define NOTE_TEX() batch_site_note_in(0, KV_GL_SITE_BASE + __LINE__)
#define NOTE_FLAT() batch_site_note_in(1, KV_GL_SITE_BASE + __LINE__)
#define FLUSH_BOTH_HERE() flush_both_batches_at(KV_GL_SITE_BASE + __LINE__)

// The mod runtime's texture banks and netplay profile; absent (no banks)
// from programs without the mod runtime.
extern __attribute__((weak)) const uint16_t* mod_texture_bank_pixels(uint16_t bank, int32_t* width, int32_t* height);

extern __attribute__((weak)) int mod_texture_bank_batchable(int bank_bound, int flag, uint32_t mode);

extern __attribute__((weak)) int psx_mod_netplay_requires_texture_banks();

// The host frame counter; absent from programs without the frontend.
extern __attribute__((weak)) uint64_t s_frame_count;

// Everything below is the renderer's own: its names stay out of the rest of
// the program (the Vulkan renderer has parts of the same names).
namespace glr {

struct GlDirtyRect {
    int x0, y0, x1, y1, active;
};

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

// Replacement-texture cache: textures of the texture packs by key and
// generation.
struct HdCacheEntry {
    uint64_t key, gen;
    uint64_t last_use;
    GLuint tex;  // 0: free entry
    uint64_t bytes;
    int w, h;
};

// Untextured batch.
static constexpr int kFbCap = 8190;

// Textured batch.
static constexpr int kTbCap = 8190;

// Vertex layouts: an untextured vertex is position, colour and alpha
// (6 floats), a textured one 27 floats; each ends with its triangle's exact
// shading record (gpu/gr_exact.h, 7 words carried bit for bit in float
// slots and read as integers: nothing does float arithmetic on them).
static constexpr int kExactWords = 7;
static constexpr int kFlatExact = 6;
static constexpr int kFlatFloats = kFlatExact + kExactWords;
static constexpr int kTexExact = 27;
static constexpr int kTexFloats = kTexExact + kExactWords;

// Bounds of the depth-tested triangles queued in each batch: the colour pass
// writes no depth, so triangles of one draw do not hide each other; one
// that overlaps those already queued starts a new draw.
struct DepthBox {
    float x0, y0, x1, y1;
    int n;  // the batch's vertex count the bounds describe
};

struct BatchSite {
    int32_t code;
    uint64_t count;
};

struct HiwTile {
    int x0, x1;
    GLuint tex, fbo, rb;
};

static constexpr int kWideSlots = 4;

struct GlFgTarget {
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
};

// Stereo pairs: two slots, one presented and one staging.
struct GlStereoSlot {
    GLuint tex[2], fbo[2];
    int32_t w[2], h[2];
    int32_t x, y, rw, rh;
    uint32_t staged;
    uint64_t pair_id, guest_cycle;
    int32_t views[2][3];
};

// ---------------------------------------------------------------- state
extern SDL_Window* s_window;
extern SDL_GLContext s_ctx;
extern uint16_t* s_vram;
// Scale and mode.
extern int s_req_scale;
extern int s_out_scale;
extern int s_hr_scale;
extern int s_hr_alloc;
extern int s_gl_max_dim;
extern uint64_t s_vram_budget;
extern int s_hiw;
extern int s_raster_ok;
extern int s_alloc_scale;
extern float s_shift_hr;
extern float s_shift_hi;
// u_shift of the drawing stages at scale S: half a scaled pixel less 1/256
// of a VRAM pixel, so every sample lies 1/256 right of the console's
// integer position (the stages add the 1/256 back on y). 1/256 rather than
// 1/64, the least step of the 8 sub-pixel bits GPUs commonly hold positions
// in (llvmpipe does): the smaller shift only misjudges a pixel whose column
// lies less than 1/256 inside an edge, which edges over 256 rows tall alone
// can place (1/64 misjudged edges over 64 rows). At scale 1 the exact
// record's coverage test decides those pixels instead.
inline float draw_shift(int scale) { return 0.5f / (float)scale - 0.00390625f; }
// Dynamic resolution.
extern int s_dyn_on;
extern GlHostLedger s_dyn_ledger;
extern uint64_t s_dyn_last_swap_ticks;
// Temporal frame blending.
extern int s_interp_enabled, s_interp_suspended, s_interp_source;
extern double s_interp_source_hz;
extern GLuint s_interp_fbo;
extern int s_interp_valid, s_interp_w, s_interp_h, s_interp_source_path;
extern FrameSchedule s_interp_schedule;
extern GLint s_interp_uPrev, s_interp_uCurr, s_interp_uAlpha, s_interp_uBlendMode, s_interp_uGamma, s_interp_uUvRect,
             s_interp_uScanline, s_interp_uScanStrength, s_interp_uScanLines, s_interp_uScanScale;
// Accumulators the render-pass planning reads.
extern uint64_t s_intervals_since_plan, s_idle_ticks_accum, s_present_ticks_accum;
extern double s_present_cost_ema;
extern GlPassGen s_pgen[3];
extern GLuint s_pgen_tex[3][17];
extern int s_pgen_alloc_w[3], s_pgen_alloc_h[3], s_pgen_alloc_n[3];
extern int s_pgen_cur;
extern uint64_t s_pgen_promotions, s_pgen_presents, s_pgen_blends, s_pgen_late, s_pgen_unmatched, s_pgen_expired;
extern char s_pdump_dir[401];
extern int s_pdump_left;
extern const char* s_pass_diag_stage;
extern GLenum s_pass_diag_error;
extern uint64_t s_pass_allocs;
// GL objects.
extern GLuint s_present_tex, s_interp_tex[2];
extern int s_present_w, s_present_h;
extern GLuint s_up_tex, s_raw_tex, s_raw_fbo;
extern GLuint s_hr_tex, s_hr_rb, s_hr_fbo;
extern GLuint s_scratch_tex, s_scratch_fbo;
extern int s_scratch_w, s_scratch_h;
extern GLuint s_present_prog, s_interp_prog, s_geo_prog, s_tex_prog, s_blit_prog, s_blit_hi_prog, s_pack_prog,
              s_stencil_prog;
extern GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao, s_present_vao;
extern GLenum s_last_fbo_status;
extern uint8_t* s_conv;
// Uniform locations.
extern GLint s_uSemipass, s_uSemimode, s_uMaskset, s_uAniso, s_uAccurate;
extern GLint s_geo_uShift, s_geo_uXoff, s_geo_uXhalf, s_geo_uXscale, s_geo_uXcenter, s_geo_uZbias;
extern GLint s_tex_uShift, s_tex_uXoff, s_tex_uXhalf, s_tex_uXscale, s_tex_uXcenter, s_tex_uZbias;
extern GLint s_uBlitSrc, s_uBlitPass, s_uBlitMaskset, s_uBlitSrcDiv, s_uBlitSrcOff, s_uBlitShift;
extern GLint s_uPackHr, s_uPackScale;
extern GLint s_uStencilSrc, s_uStencilOff;
extern int s_mask_set, s_mask_check;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
// Dithering of the following shaded and modulated draws (GP0 E1h bit 9).
extern int s_dither;
extern int s_area_x1, s_area_y1, s_area_x2, s_area_y2;
extern int s_tex_filter;
extern int s_tex_lod, s_tex_aniso;
extern int s_accurate_blend;
extern int s_twin_batching;
extern int s_pc_valid;
extern float s_pc_x[3], s_pc_y[3];
extern int s_pq_valid;
extern float s_pq[3];
extern int s_pz_valid;
extern float s_pz[3];
extern int s_projected_uv_valid;
// Authority and mode flags kept by other parts of the renderer; off until
// those parts exist.
extern int s_cpu_auth_dual;
extern int s_hd_native_authority;
extern int s_depth24_skip_up;
extern int s_pass_active;
extern int s_fg_drawing;
extern int s_stencil_valid;
extern int s_depth_used, s_depth_need_clear, s_depth_need_reason;
// Native-wide surfaces (four slots keyed by framebuffer x) and their view.
extern int g_wide_w, g_wide_off;
extern GLuint g_wide_cur;
extern int g_wide_cur_base;
extern GLuint s_wide_tex[4], s_wide_rb[4], s_wide_fbo[4];
extern int s_wide_base[4], s_wide_as[4];
extern int s_dyn_wide_y0[4], s_dyn_wide_y1[4];
extern int s_wst_x0[4], s_wst_y0[4], s_wst_x1[4], s_wst_y1[4];
extern int s_wide_stencil_full;
extern int view_enabled, view_shift, view_pad_left, view_pad_right;
extern int s_wide_suppress, s_wide_refused_logged;
// PSX_GL_WIDE_QUEUE (read once; -1 not read yet): triangle batches for the
// wide surface go through the window draw queue.
extern int s_wide_queue;
extern uint64_t s_cw_fbo_creates;
// Coherence.
extern GlDirtyRect s_pack_dirty;
extern GlDirtyRect s_cpu_dirty;
extern GlDirtyRect s_stencil_stale;
extern int s_gpu_dirty;
extern GlDirtyRect s_up_rects[16];
extern int s_up_nrects;
extern int s_scratch_refused_logged;
// 24-bit scan-out: the union of the displayed bands that received video
// frames the GPU copies never saw.
extern GlDirtyRect s_d24_skip_fb;
// Coherence log (allocated with its first event) and present-dirty tiles:
// bit i of word j is the 16 x 16 tile at column 16i, row 16j.
extern GlCoherenceEvent* s_coh_ring;
extern uint64_t s_coh_seq;
extern uint64_t s_present_dirty[32];
extern uint64_t s_probe_dirty_marks, s_probe_skip, s_probe_swap;
// Present settings.
extern int s_aspect_num, s_aspect_den;
extern float s_present_gamma;
extern GLuint s_bezel_tex;
extern int s_ws_ablate;
extern GLuint s_paa_prog, s_paa_tex;
extern int s_paa_tw, s_paa_th;
extern int s_present_crop_h[4];
// Hold-last capture.
extern GLuint s_hold_tex, s_hold_fbo;
extern int s_hold_tw, s_hold_th;
// Overlays and swaps.
extern GLuint s_osd_tex;
extern int s_osd_tw, s_osd_th;
extern uint64_t s_swaps_total;
// Renderer settings outside the renderer interface.
extern int s_post_aa;
extern uint64_t s_paa_passes;
extern int s_wide_fast;
extern int s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam;
extern float s_pgxp_depth_threshold;
extern uint64_t s_depth_tris, s_depth_clears, s_seam_tris;
extern uint64_t s_depth_clear_reason[5];
extern uint64_t s_rt_up_diag[6];
extern HdCacheEntry s_hd_cache[256];
extern uint64_t s_hd_cache_total;
// The OpenXR native surface: the quad the layer shows the presented
// picture on, and the picture waiting to be mirrored (the last present's
// viewport in window pixels).
extern int s_native_surface_enabled, s_native_surface_pending;
extern int s_native_surface_rect[4];
extern GLuint s_xr_color_prog, s_xr_native_tex;
extern int s_xr_native_w, s_xr_native_h;
// Present bookkeeping.
extern int s_last_present_path;
extern int s_last_dx, s_last_dy, s_last_dw, s_last_dh;
extern int s_force_present_remaining;
extern int s_hold_kind;
extern float s_fb[kFbCap * kFlatFloats];
extern int s_fb_n;
extern int s_fb_mode;
extern int s_fb_semi, s_fb_mask, s_fb_gate, s_fb_depth;
extern float s_tb[kTbCap * kTexFloats];
extern int s_tb_n;
extern int s_tb_semi, s_tb_mask, s_tb_gate, s_tb_depth;
// Mod texture banks: a texture per bank id made on first use, and the bank
// selected for the textured draws that follow (0: live VRAM).
extern GLuint s_bank_tex[65536];
extern GLuint s_selected_bank_tex;
extern int s_selected_bank_live_clut;
extern GLuint s_tb_hd_tex;
// Statistics.
extern uint64_t s_batch_total;
extern uint64_t s_batch_reason[8];
extern uint64_t s_scene_prims, s_scene_prims_tex;
extern BatchSite s_batch_sites[256];
extern int s_pgxp_env_read;
extern char s_pgxp_log_path[400];
extern uint64_t s_stencil_rebuild_px;
extern HiwTile s_hiw_t[4];
extern int s_hiw_n;
extern int s_hiw_refused_logged;
extern int s_fg_presenting;
extern GlFgTarget s_fgt;
extern GlStereoSlot s_stereo_pair[2];
extern int s_stereo_current, s_stereo_valid;
extern uint32_t s_stereo_mode;
extern uint64_t s_stereo_presents;
extern uint64_t (*s_interp_now)();

// ---------------------------------------------------------------- gl_programs.cpp
void batch_site_note_in(int table, int code);
void rect_grow(GlDirtyRect* r, int x0, int y0, int x1, int y1);
bool cpu_authoritative();
void drain_gl_errors();
void gl_bind_fb_redirect(GLenum target, GLuint fb);
void clean_state();
GLuint build_program_ex(const char* vs, const char* fs, int dual_source);
int make_fbo(GLuint* fbo, GLuint tex, GLuint rb);
void tex_params_clamped(GLint filter);
GLuint make_texture(GLint internal, int w, int h, GLenum format, GLenum type);
int surface_make(int w, int h, GLbitfield clear, GLuint* tex, GLuint* rb, GLuint* fbo);
void surface_drop(GLuint* tex, GLuint* rb, GLuint* fbo);
void use_draw_uniforms(GLuint prog, GLint shift, GLint xoff, GLint xhalf, GLint xscale, GLint xcenter, GLint zbias);
void lod_apply_uniforms();
void accurate_apply_uniforms();
// The attribute layout of the bound vertex array over the bound buffer: the
// textured batch's (1) or the untextured one's (0).
void batch_vertex_layout(int textured);
void apply_psx_blend(int mode);
void blend_for(int semi);
void stencil_for(int set, int check);
void hr_begin();
void bind_hr_target();

// ---------------------------------------------------------------- gl_pgxp_depth.cpp
void pgxp_log_triangle(char letter, int mode, int blend, const float* x, const float* y, const float* z);
void depth_apply_ex(int mode, GLint zbias);
void depth_restore_ex(int mode, int textured, int n, GLint zbias);
bool depth_box_hits(DepthBox* b, int n, const float* x, const float* y);

// ---------------------------------------------------------------- gl_batches.cpp
void flush_flat_batch_impl();
void tex_draw_passes_ex(int n, int semi, int set, int check, int note);
void redraw_batch(int textured, int n, int mode, GLint zb, int note);
void bind_batch_textures(GLuint vram, GLuint clut, GLuint hd);
void flush_tex_batch_impl();
void flush_both_batches_at(int site);
void flush_both_batches();

// ---------------------------------------------------------------- gl_vram.cpp
int present_dirty_set(int x0, int y0, int x1, int y1, int on);
void present_dirty_mark(int x0, int y0, int x1, int y1);
void invalidate_present_state();
int stage_tex_grow(GLuint tex, int* cw, int* ch, int ww, int wh, const char* label, int* logged);
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void up_add_transfer_outside_band(int x, int y, int w, int h);
void draw_vram_quad(float x0, float y0, float x1, float y1);
void upload_quad_passes(GLint pass);
void flush_cpu_upload();
void pack_flush();
void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y);
void ensure_cpu();
void fill_segment(int x, int y, int w, int h, float r, float g, float b);
bool depth24_is_video_frame(int x, int y, int w, int h);

// ---------------------------------------------------------------- gl_copies.cpp
void copy_quad_passes(GLint pass);
void gpu_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void rebuild_target_stencil(GLuint fbo, int w, int h);
void rebuild_target_stencil_tiled(GLuint fbo, int W, int H, int x, int y, int w, int h);

// ---------------------------------------------------------------- gl_queue.cpp
// The textures a textured batch samples (units 0, 1, 2).
struct BatchTextures {
    GLuint vram, clut, hd;
};
// How a batch is drawn into the current wide surface: backdrop gate, x
// offset into the surface, stretch, and the scissor in VRAM pixels.
struct WideRoute {
    int gate, xoff;
    float scale, centre;
    int sx, sy, sw, sh;
};
int wide_queue_on();
void batch_route(int textured, int n, int mode, const BatchTextures& tex);
void hiw_queue_forget();

// ---------------------------------------------------------------- gl_tiles.cpp
void hiw_forget_all();
// The columns [x0, x1) a present last showed (the reported tile covers them).
void hiw_note_shown(int x0, int x1);
// Fills the tile fields of the scale report.
void hiw_report(GlScaleInfo* o);
int hiw_ensure(int a, int b);
void hiw_draw_batch(int textured, int n, int mode);
void hiw_upload_rects(const GlDirtyRect* rects, int n);
void hiw_copy(int sx, int sy, int dx, int dy, const int* cx, int nx, const int* cy, int ny, int w, int h);
void hiw_rebuild_stencils(const GlDirtyRect& r);

// ---------------------------------------------------------------- gl_wide.cpp
void wst_add(int i, int x0, int y0, int x1, int y1);
int wide_slot_of(GLuint fbo);
int wide_fast_plain();
int wide_route_prepare(int textured, int n, WideRoute* w);
void wide_draw_now(int textured, int n, int mode, const WideRoute& w);
void wide_blit_center(GLuint target, int fb_x);
void glb_wide_configure(int width, int margin);
void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void glb_wide_set_target(int fb_x);
void glb_wide_disable_target();
void glb_wide_clear(int fb_x, int y, int h, uint16_t colour);
void glb_wide_clear_margins(int fb_x, int y, int h, uint16_t colour, int sides);
int wide_slot_for_base(int fb_x);
int glb_render_wide_display(uint32_t* dst, int pitch, int fb_x, int y, int h);
int glb_wide_dump_full(uint32_t* dst, int max_pixels, int* out_w, int* out_h, int fb_x);
void rebuild_mask_stencils();

// ---------------------------------------------------------------- gl_backend.cpp
int sw_hires_any_pitch(uint32_t* dst, int pitch, int x, int y, int w, int h);

// ---------------------------------------------------------------- gl_present.cpp
void present_lookup_uniforms();
void uni1i(GLint loc, int v);
void uni1f(GLint loc, float v);
void uni2f(GLint loc, float a, float b);
void uni4f(GLint loc, float a, float b, float c, float d);
void present_set_scanline(GLint on, GLint strength, GLint lines_loc, GLint scale_loc, float lines, float src_lines,
                          float out_h);
void window_size(int* W, int* H);
void present_target_quad(GLuint tex, float tex_w, float tex_h, float sx, float sy, float sw, float sh, int linear,
                         int wx, int wy, int ww, int wh, int top_down, int apply_gamma, int S);
void draw_plain_texture();
void present_bezel(int W, int H);
void clear_window(int W, int H);
void pres_record(int kind, int sx, int sy, int sw, int sh, int wx, int wy, int ww, int wh);
void hold_capture_drawable();
// The rectangle (x, y, w, h) at `scale` of framebuffer fbo into the
// hold-last texture as a native picture (kind 2), remembering force_4_3 and
// linear; 1 when captured.
int hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int scale, int force_4_3, int linear);
void gl_perf_present_enter();
// The backdrop-gate counts of the frame so far (primitives tested,
// stretches applied), zeroed by the call.
uint64_t bdg_take_prims();
uint64_t bdg_take_applied();
void gl_swap_now();
void present_dirty_clear(int x0, int y0, int x1, int y1);
void count_down_forced();
void present_begin_state();
void present_viewport(int W, int H, int force_4_3, int* vx, int* vy, int* vw, int* vh);
void present_swap_marked();

// ---------------------------------------------------------------- gl_overlays.cpp
void gl_swap_with_osd();

// ---------------------------------------------------------------- gl_dynres.cpp
void dyn_forget_objects();
void dyn_after_present();
void dyn_bring_up();

// ---------------------------------------------------------------- gl_blend.cpp
uint64_t interp_sdl_now();
uint64_t interp_freq();
void pass_gens_forget();
void interp_reset();
void pass_capture_into(GLuint tex, const GlPassGen& g);
int pass_gen_present(uint64_t tick);
int interp_present_frame(GLuint fbo, int x, int y, int w, int h, int scale, int linear, int force_4_3, int path, int ox,
                         int oy, int changed);

// ---------------------------------------------------------------- gl_render_pass.cpp
int pass_refuse_write(const char* op, int x, int y, int w, int h);
// While a render pass is active, cuts an inclusive rectangle (x1..x2,
// y1..y2; x null: rows only) to the pass rectangle; unchanged otherwise.
void pass_clip(int* x1, int* y1, int* x2, int* y2);
void pass_forget_objects();

// ---------------------------------------------------------------- gl_stereo.cpp
void stereo_invalidate();
int stereo_present(int x, int y, int w, int h);

// ---------------------------------------------------------------- gl_xr.cpp
void openxr_mirror_submit();

// The host frame the GL work in hand belongs to: the frame counter on the
// emulation thread, the frame handed over with the records on the render
// thread (the counter is the emulation thread's own).
inline uint64_t frame_now() {
    if (rt_on_render_thread()) return gl_rth_guest_frame();
    return &s_frame_count ? s_frame_count : 0;
}

inline void wst_empty(int i) { s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0; }

inline int wide_inner() { return g_wide_w - 2 * g_wide_off; }

inline float ch5(uint16_t c, int shift) { return (float)(((c >> shift) & 31) * 8) / 255.0f; }

// A triangle's exact shading record onto its three vertices, `stride`
// floats apart, at float `at` of each.
inline void put_exact(float* v, int stride, int at, const GrExactTri& t) {
    for (int i = 0; i < 3; ++i) std::memcpy(v + (size_t)i * stride + at, t.w, sizeof t.w);
}

// An untextured vertex with a 24-bit colour (0x00BBGGRR), each channel over
// 255, and no exact record.
inline void put_vertex24(float* v, float x, float y, uint32_t c, float a) {
    v[0] = x;
    v[1] = y;
    v[2] = (float)(c & 0xFF) / 255.0f;
    v[3] = (float)((c >> 8) & 0xFF) / 255.0f;
    v[4] = (float)((c >> 16) & 0xFF) / 255.0f;
    v[5] = a;
    std::memset(v + kFlatExact, 0, kExactWords * sizeof(float));
}

inline void put_flat_vertex(float* v, float x, float y, uint16_t c, float a) {
    v[0] = x;
    v[1] = y;
    v[2] = ch5(c, 0);
    v[3] = ch5(c, 5);
    v[4] = ch5(c, 10);
    v[5] = a;
    std::memset(v + kFlatExact, 0, kExactWords * sizeof(float));
}

}  // namespace glr

using namespace glr;
