// OpenGL 3.3 renderer: the "opengl" backend of the renderer interface.
//
// VRAM lives three times while it runs: the CPU copy the software
// rasteriser keeps (the answer to CPU reads), a 1x raw R16UI texture of the
// exact 16-bit words (what textured draws sample), and a scaled RGBA8
// surface at the internal scale S whose alpha and stencil hold the mask bit.
// Draws are batched into the scaled surface; the raw copy and the CPU copy
// are brought up to date on demand.
#pragma once

#include <cstdint>

struct SDL_Window;
struct gr_backend_table;

extern const gr_backend_table GL_BACKEND;

// ---------------------------------------------------------------- context
// Creates the GL context on the window (created by the caller with a 3.3
// core profile, double buffering and 8 stencil bits), builds the programs,
// settles the internal scale and allocates the surfaces. 1 ready; 0 failed
// (the context is gone and the caller uses the software renderer).
int gl_renderer_init_context(SDL_Window* window);
// Brings the CPU copy of VRAM up to date and releases every GL object, then
// the context. Safe without a context.
void gl_renderer_shutdown();
void gl_renderer_set_swap_interval(int interval);
// -2 without a context.
int gl_renderer_get_swap_interval();

struct GlScaleInfo {
    int32_t requested_scale;
    int32_t effective_scale;
    int32_t max_hostable_scale;
    int32_t max_dim;
    int32_t clamp_reason;
    int32_t alloc_retries;
    int32_t budget_mb;
    int32_t surface_w;
    int32_t surface_h;
    int32_t window_w;
    int32_t window_h;
    int32_t full_vram_scale;
    int32_t window_mode;
    int32_t tile_x0;
    int32_t tile_w;
    int32_t tile_w_scaled;
    int32_t tile_h_scaled;
    int32_t tile_grows;
    int32_t tile_count;
    int32_t tile_mem_mb;
    int32_t dynres_scale;
};
// Fills the record (nothing for null, result 0); the result is 1 while the
// pipeline is ready.
int gl_renderer_scale_info(GlScaleInfo* out);

// ---------------------------------------------------------------- coherence
// Reads what the GPU drew since the last read-back into the CPU copy.
void gl_renderer_sync_cpu();
// Pushes pending batches and queued CPU uploads to the GPU.
void gl_renderer_flush_cpu_uploads();
// After a state load: both GPU copies start again from the CPU copy.
void gl_renderer_restage_vram_after_savestate();
// Dual raster: every draw also runs in the software rasteriser, so the CPU
// copy is exact and never read back.
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual();
// HD-native authority: like dual raster, with the raw copy fed from CPU VRAM.
void gl_renderer_set_hd_texture_mode(int on);
// Mod texture banks: 1 when banks can be used now; selecting a bank id (low
// 16 bits; 0 deselects) makes following textured draws take their texels
// from it, with colour tables from the bank or (live_clut) from VRAM; 1
// selected or deselected, 0 refused.
int gl_renderer_texture_banks_supported();
int gl_renderer_select_texture_bank(uint32_t id);
int gl_renderer_select_texture_bank_live_clut(uint32_t id);
// Reads a VRAM rectangle of the raw copy (after packing what GL drew there)
// as tight rows of w words; 0 refused (no pipeline, outside 1024 x 512).
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* dst);
// The same; answered at once (there is no render thread to defer to).
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, uint16_t* dst);
// Compares the whole raw copy with CPU VRAM: the count of differing words,
// their bounds {min x, min y, max x, max y} (1024, 512, -1, -1 when none),
// up to 8 sample positions {x, y} and their words (CPU << 16 | GPU) taken
// every 977th difference. Returns samples + 1, 0 when it cannot run.
int gl_renderer_vram_diff(uint64_t* count, int32_t bounds[4], int32_t samples_xy[16], uint32_t values[8]);
// The scaled picture of a VRAM rectangle as BGRA rows of `pitch` bytes
// (falls back to the CPU copy at 1x); returns the pixels written.
int gl_renderer_capture_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h);
// The same at exactly w*S x h*S in tight rows, no fallback (0 instead).
int gl_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* dst, uint64_t capacity, int* out_w,
                                   int* out_h);
// GPU-dirty flag; queued uploads {count, x0, y0, x1, y1}; pack {pending, x0, y0, x1, y1}.
void gl_renderer_diag(int* gpu_dirty, int32_t upload[5], int32_t pack[5]);
// Primitives of the scene; `tex_share` their textured share.
uint64_t gl_renderer_perf_prim_split(double* tex_share);
// No aggregate is kept: 144 zero bytes and 0.
int gl_renderer_perf_aggregate(int unused, void* out);

// Coherence log: one event per upload, fill, copy, draw, pack, read-back,
// present, block write, peek or comparison, 65,536 kept.
struct GlCoherenceEvent {
    uint32_t frame;
    uint8_t kind;
    int16_t x0, y0, x1, y1;
};
static_assert(sizeof(GlCoherenceEvent) == 16, "coherence event layout");
uint64_t gl_renderer_coh_total();
int gl_renderer_coh_get(uint64_t index, GlCoherenceEvent* out);

// ---------------------------------------------------------------- present bookkeeping
// Forgets the last present: every tile dirty, the next eight presents forced.
void gl_renderer_invalidate_present();
// 1 when a 16 x 16 tile of the rectangle (clamped to VRAM) changed since it
// was last presented.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
// Hands out and zeroes the skipped, swapped and dirty-mark counters and
// gives the presents still forced; null pointers skip a value.
void gl_renderer_present_probe_take(uint64_t* skipped, uint64_t* swaps, uint64_t* marks, int* forced);
// Every buffer swap of the renderer so far.
uint64_t gl_renderer_swaps_total();
void gl_renderer_present_probe_reset();

// ---------------------------------------------------------------- settings and diagnostics
// Upload counters while PSX_RUNTIME_PERF_DIAG is set: flushes, rectangles,
// pixels, conversion, texture-upload and composite ticks.
void gl_renderer_runtime_diag(uint64_t out[6]);
// Post anti-aliasing: 0 off, 1 normal, 2 high quality (anything else 0).
int gl_renderer_set_post_aa(unsigned mode);
int gl_renderer_post_aa();
uint64_t gl_renderer_post_aa_passes();
uint64_t gl_renderer_post_aa_gpu_us();
int gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast();
// PGXP rendering features; each setter returns whether any is wanted.
int gl_renderer_pgxp_render_wanted();
int gl_renderer_set_pgxp_depth(int on);
int gl_renderer_get_pgxp_depth();
int gl_renderer_set_pgxp_color_perspective(int on);
int gl_renderer_get_pgxp_color_perspective();
int gl_renderer_set_pgxp_seam(int level);
int gl_renderer_get_pgxp_seam();
void gl_renderer_set_pgxp_depth_threshold(float value);
uint64_t gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]);
void gl_renderer_pgxp_render_stats(uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris);
void gl_renderer_note_wide_triangle_recovery(int flag);
uint64_t gl_renderer_wide_triangle_recovery_count();
// 1 when projected triangles can be drawn into the native-wide surface now:
// OpenGL usable, a wide surface current (on the emulation thread while the
// render thread runs, in the recorded mirror) and the GPU surfaces
// authoritative.
int gl_renderer_projective_supported();
// One textured triangle of three projected vertices {X, Y, W, u, v, r, g,
// b} (X/W, Y/W the VRAM position with the drawing offset, u, v texels 0..255,
// r, g, b 0..1), clipped to W >= 1 and one pixel beyond the drawing area
// and the current wide surface; texpage bits 0..8, CLUT position, raw and
// blend (-1 opaque) as for textured triangles, perspective the texture
// correction. Recorded instead while the render thread records.
void gl_renderer_draw_projected_triangle(const double v[3][8], int texpage, int clut_x, int clut_y, int raw, int blend,
                                         int perspective);
void gl_renderer_clear_hd_texture_cache();
int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, int* w, int* h);
// Batch total then the eight flush-reason counters (72 bytes); returns the total.
uint64_t gl_renderer_batch_diag(uint64_t out[9]);
// Flush sites of one table (0 textured, else untextured) in table order.
int gl_renderer_batch_sites(int table, int32_t* codes, uint64_t* counts, int capacity);
void gl_renderer_set_accurate_blending(int on);
int gl_renderer_accurate_blending();
int gl_renderer_set_texture_window_batching(int on);
int gl_renderer_get_texture_window_batching();
void gl_renderer_set_texture_lod(int on, int anisotropy);
int gl_renderer_texture_lod();
int gl_renderer_anisotropy();

// ---------------------------------------------------------------- batching
// The one path of every untextured primitive: 2 vertices (a line) or 3 (a
// triangle); colours are 15-bit; blend is the semi-transparency mode 0..3
// or -1 for opaque.
// `dither`: the console's ordered dither before the cut to 5 bits (shaded
// triangles under GP0 E1h bit 9).
// Colours 24-bit (0x00BBGGRR).
void gpu_geometry(const int* xs, const int* ys, const uint32_t* colours, int count, int blend, bool dither = false);
// The one path of every textured triangle. `col` holds r, g, b per vertex
// (0..1); `clamp` the inclusive texel rectangle {u_min, v_min, u_max, v_max}
// of rectangle halves, null for triangles. `raw` is the colour mode: one of
// the kTex values below.
enum : int { kTexModulated = 0, kTexRaw = 1, kTexDithered = 2 };
void gpu_textured_triangle(const int x[3], const int y[3], const int u[3], const int v[3],
                           const float col[9], uint32_t tpage, uint32_t clut_x, uint32_t clut_y,
                           int raw, int blend, const int* clamp);
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint32_t clut_x,
                       uint32_t clut_y, uint32_t tpage, int blend);

// Textured batch classes: low 32 bits the blend class (-1 opaque, a mode, or
// 4 for the shared class of modes 0, 1 and 3), high 32 bits the
// lone-primitive flag.
uint64_t gl_batch_classify(int blend, int mask_check, int bank_batchable);
uint64_t gl_batch_policy_lle(int blend, int mask_check, int bank_batchable);
uint64_t gl_batch_policy_hle(int blend, int mask_check, int bank_batchable);
const char* gl_batch_policy_name();

// ---------------------------------------------------------------- present (frontend)
// Temporal blending is not built: it never owns the cadence.
void gl_renderer_set_interpolation(int mode, double host_hz, int fps, double guest_hz, int blend);
int gl_renderer_interpolation_owns_cadence();
void gl_renderer_set_interpolation_suspended(bool suspended);
// Captures follow guest frame flips (1) or every present (0).
void gl_renderer_set_interpolation_source(int source);
// For the debug server; each pointer may be null.
void gl_renderer_interpolation_diag(int *enabled, int *suspended, int *held, double *host_hz, double *presents_hz,
                                    uint64_t *swaps);
void gl_renderer_interpolation_source_diag(int *source, int *cadence, uint64_t *captures, uint64_t *duplicates);
// Display aspect of the picture; either side <= 0 gives 4:3.
void gl_renderer_set_display_aspect(int num, int den);
// Narrows a native-wide aspect the GPU cannot host at the current scale;
// 1 when it changed num:den.
int gl_renderer_fit_wide_aspect(int display_width, int *num, int *den);
// The displayed VRAM rectangle from the scaled surface, letterboxed at the
// display aspect (or 4:3); skipped when nothing in it changed.
void gl_renderer_present_vram(int x, int y, int width, int height, bool smooth, bool keep_43);
// A native-wide surface; 0 when there is none for fb_x.
int gl_renderer_present_wide_fbo(int x, int y, int height, bool smooth);
// Filter of CPU-composed frames: 0 nearest, 1 linear, 2 sharp bilinear, 3 bicubic.
void gl_renderer_set_fmv_filter(int filter);
// Set before presenting a 24-bit frame (chroma smoothing applies to those).
bool gl_renderer_note_present_depth24(bool depth24);
// A CPU-composed image of 32-bit 0xAARRGGBB pixels; with 1 <= visible_w < w
// only the left visible_w columns are shown.
void gl_renderer_present(const uint32_t *pixels, int width, int height, bool smooth, bool keep_43, int visible_w);
void gl_renderer_present_blank();
// Draws the last captured frame again; 0 when nothing is held.
int gl_renderer_present_hold_last();

// Present settings.
int gl_renderer_set_scanlines(int on, float strength);
int gl_renderer_get_scanlines(float *strength);
// Output gamma 0.5..3 (non-finite 1, within 0.005 of 1 exactly 1); a change
// forces the next presents.
void gl_renderer_set_post_gamma(float gamma);
float gl_renderer_get_post_gamma();
int gl_renderer_set_fmv_chroma_smoothing(int on);
int gl_renderer_fmv_chroma_smoothing();
uint64_t gl_renderer_fmv_chroma_frames();
// RGBA8 artwork drawn under the picture; null or a size <= 0 removes it (1).
int gl_renderer_set_bezel(const uint8_t *rgba, int w, int h);
int gl_renderer_has_bezel();
void gl_renderer_set_ws_ablate(int mode);
int gl_renderer_get_ws_ablate();
uint64_t gl_renderer_perf_ticks();
uint64_t gl_renderer_perf_frequency();

// Present ring: one record per present, 4,096 kept.
struct GlPresentRecord {
    uint32_t frame;
    uint32_t ticks;
    uint8_t kind;  // 0 VRAM, 1 native-wide, 2 CPU image, 3 blank, 4 blended pair, 5 stereo pair
    uint8_t win_probe[3];
    int16_t gl_error;
    int16_t src[4];
    int16_t win[4];  // window pixels, origin bottom-left
    uint8_t src_probe[3];
    uint8_t src_probe_taken;
};
static_assert(sizeof(GlPresentRecord) == 36, "present record layout");
uint64_t gl_renderer_pres_total();
int gl_renderer_pres_get(uint64_t index, GlPresentRecord *out);
// Interpolation blend: 1 change-adaptive, 2 hold (render passes supply
// in-between frames), else linear.
void gl_renderer_set_interpolation_blend(int blend);
