// OpenGL renderer internals shared by the renderer's own files: the program
// texts, the scale plan and the services the renderer's parts share.
#pragma once

#include <cstdint>

#include <GL/glcorearb.h>

struct SDL_Window;

// Program texts (GLSL 3.30).
extern const char* const kGlFullscreenUvVs;
extern const char* const kGlFullscreenVs;
extern const char* const kGlPresentFs;
extern const char* const kGlBlendFs;
extern const char* const kGlXrColorFs;
extern const char* const kGlRpDepthVs;
extern const char* const kGlRpDepthFs;
extern const char* const kGlRpWarpVs;
extern const char* const kGlRpWarpFs;
extern const char* const kGlRpFillFs;
extern const char* const kGlGeometryVs;
extern const char* const kGlGeometryFs;
extern const char* const kGlTexturedVs;
extern const char* const kGlTexturedFs;
extern const char* const kGlVramVs;
extern const char* const kGlVramWideVs;
extern const char* const kGlBlitFs;
extern const char* const kGlPackFs;
extern const char* const kGlStencilFs;
extern const char* const kGlPostAaFs;
extern const char* const kGlDynDownFs;
extern const char* const kGlDynSeedFs;
extern const char* const kGlDynRescaleFs;

// ---------------------------------------------------------------- scale plan
// What bring-up settles from the requested scale, the GPU's largest usable
// dimension (0 unknown) and the memory budget in bytes (0 none).
struct GlScalePlan {
    int hr_scale;      // full-VRAM surface scale
    int out_scale;     // displayed scale
    int hiw;           // high-resolution window mode
    int full_scale;    // what the full-VRAM surface alone could host
    int clamp_reason;  // bit 0 texture limit, bit 1 memory budget, bit 2 ceiling
};
// hiw_env: 1 forces window mode, 0 forbids it, -1 lets it start when it helps.
GlScalePlan gl_scale_plan(int requested, int max_dim, uint64_t budget, int hiw_env);
// Largest scale this GPU can host (the scale report's third field).
int gl_scale_hostable(int max_dim, uint64_t budget);
// PSX_GL_VRAM_BUDGET_MB text to bytes (null, empty or malformed: 2 GiB).
uint64_t gl_parse_budget_mb(const char* text);
// PSX_GL_MAX_DIM text: a positive integer, else 0.
int gl_parse_max_dim(const char* text);

// ---------------------------------------------------------------- coherence and 24-bit scan-out
// Runs first in every entry that touches VRAM: enters or leaves the state in
// which a 24-bit display is shown from CPU VRAM; 1 while in it.
int depth24_upload_policy();
// Adds the displayed 24-bit band to the area whose video frames GL skipped.
void depth24_mark_scanout_band();
// Appends a coherence event; kinds 1, 2, 4 and 5 mark present-dirty tiles.
void coh_record(int kind, int x0, int y0, int x1, int y1);

// Texels whose mask-bit stencil was rebuilt from alpha so far.
uint64_t gl_stencil_rebuild_texels();

// ---------------------------------------------------------------- present arithmetic
// The letterbox of a picture in a W x H window (y from the top): 4:3 when
// forced, else num:den (4:3 when either is not positive).
void gl_present_fit(int W, int H, int force_4_3, int num, int den, int* x, int* y, int* w, int* h);
// Whether a source shrunk into a window is drawn with the area resolve.
int gl_present_area_resolve(int S, float src_w, float src_h, int win_w, int win_h);
// The native-wide aspect a GPU of largest dimension M hosts at scale S.
int gl_wide_aspect_fit(int dw, int M, int S, int* num, int* den);
// Overlay scale k and margin for a drawable H pixels high.
void gl_osd_layout(int W, int H, int* k, int* margin);
// 1 when an overlay wants a present of an unchanged frame.
int ov_needs_present();
void gl_draw_osd_image(const uint32_t* pixels, int iw, int ih, int dw, int dh, int x, int y, int W, int H);

// ---------------------------------------------------------------- PGXP depth and seams
// 1 when a triangle of this blend argument is depth-tested, else 0.
int pgxp_tri_depth_mode(int blend);
// Before a depth-tested triangle: the mean depth, or 0 after a depth clear.
float depth_before_tri();
// Seam widening in VRAM pixels at the current output scale.
float pgxp_seam_width();
// Grows a triangle outward by w; b receives each new vertex's barycentric
// weights on the old triangle. 0 (nothing changed) when w <= 0 or degenerate.
int seam_expand(float x[3], float y[3], float w, float b[9]);
// Re-interpolates n consecutive values per vertex (vertices `stride` floats
// apart) at the widened vertices, weighted by p when given.
void seam_attr_n(const float b[9], float* a, int stride, const float* p, int n);
void seam_attr(const float b[9], float* a, int stride, const float* p);
// Re-interpolates the depths perspective-correctly (clamped to 1..65535).
void seam_sz(const float b[9], float z[3]);

// ---------------------------------------------------------------- native-wide surfaces
// Backdrop gate of a primitive (0 none, 1 backdrop, 2 textured edge).
int bd_prim_gate(const float* xs, const float* ys, int count, int skip_flat_backdrop);
// Before a batch flush: the current wide surface's pending stencil is
// rebuilt when the mask check will read it.
void wide_stencil_ready();
// A slot's pending stencil rectangle (half-open, wide columns and rows);
// 1 when it is not empty.
int gl_wide_pending_stencil(int slot, int out[4]);
// Wide stencil rebuild passes so far; VRAM pixels rebuilt and centres left
// pending through the pointers.
uint64_t gl_wide_stencil_counts(uint64_t* px, uint64_t* deferred);

// ---------------------------------------------------------------- window tiles
// Clears a VRAM rectangle in every tile it touches (colour, alpha 0,
// stencil 0).
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
// The tiles' column ranges [x0, x1) (up to cap); the tile count.
int gl_hiw_tiles(int* x0, int* x1, int cap);
// Tests: the environment switches are read again at the next bring-up.
void gl_env_reread_for_tests();

// The window draw queue (batches for the tiles and the native-wide
// surfaces, replayed together): replays and empties it.
void hiw_flush_queue();
// Entries queued and queue replays so far; entries waiting now.
void gl_hiw_queue_counts(uint64_t* cmds, uint64_t* flushes, int* pending);


// ---------------------------------------------------------------- render-thread services
// What the render-thread side (gl_render_thread.cpp) reads of the renderer.
struct GlRthView {
    SDL_Window* window;
    void* ctx;
    uint16_t* vram;  // the renderer's CPU VRAM
    int raster_ok, out_scale, alloc_scale, max_dim, ws_ablate, swap_interval;
    int hd_authority, cpu_auth_dual, depth24_skip_up, interp_enabled, pass_active;
    int area[4];  // GL drawing area x1, y1, x2, y2
};
// All but the drawing state (scales and area), which the render thread
// changes as it replays: any thread.
void gl_rth_view(GlRthView* out);
// The whole view, the drawing state too: only by the context's holder.
void gl_rth_view_drawing(GlRthView* out);
// Points the renderer's CPU VRAM at v.
void gl_rth_set_vram(uint16_t* v);
// The swap interval asked for (any thread).
int gl_rth_swap_interval();
// The native-wide surfaces as the recording side starts from: per slot the
// framebuffer x it serves or -1, the width (0 off), the margin and whether
// draws go to a surface now.
void gl_wide_mirror_source(int base[4], int* width, int* margin, int* cur);
// Dynamic resolution: applies a kind-36 record (level, then the display's
// disabled flag, VRAM x and y, width and lines) on the context holder.
void gl_dyn_apply_recorded(const int32_t words[6]);
// Tests: surface allocations of scale steps fail while on.
void gl_dynres_fail_allocs_for_tests(int on);
// Temporal blending's clock: the counter, its frequency (0: SDL's) and the
// present loop's sleep. Null members (or a null record) restore SDL's
// counter and the host sleep.
struct GlInterpClock {
    uint64_t (*now)();
    uint64_t freq;
    void (*sleep_us)(uint32_t);
};
void gl_interp_set_clock(const GlInterpClock* c);
// The due ticks of the last blending interval's presents (up to cap).
int gl_interp_last_present_ticks(uint64_t* out, int cap);
// Render-pass generation slots: 1 when `slot` holds at least n textures of
// w x h; the pass diagnostics' last stage.
int pass_gen_reserve(int slot, uint32_t n, int w, int h);
const char* gl_pass_diag_stage();
// The render-pass budget share in percent (PSX_RENDER_PASS_BUDGET, read once;
// reread forgets the value read).
int gl_pass_budget_percent(int reread);
// Present thread (gl_render_thread.cpp): while it runs, framebuffer 0 means
// the current slot's framebuffer and a swap queues the slot instead.
int gl_pt_on();
unsigned gl_pt_target_fbo();
void gl_pt_swap();

// ---------------------------------------------------------------- frame generation
// While a pair starts, the real frame's window swap keeps the picture
// (gl_fg_keep_real copies the W x H window image) instead of swapping.
int gl_fg_capture_real_active();
void gl_fg_keep_real(int W, int H);
// The window swap of a held real (0) or generated (1) frame, with the
// screenshot captures of an ordinary present.
void gl_fg_swap(int generated);
// Generation surfaces at the current scale (and native-wide width when
// wide); 1 when usable.
int gl_fg_surfaces(int wide);
// One generated frame of `list` at fraction x; 1 when presented.
int gl_fg_draw_generated(int list, int other, double x);
// The generation surface stands in for the full-VRAM surface while a
// generated frame is drawn (begin: 0 when it cannot; the VRAM rectangle
// x, y, w, h of the real surface is its background). A native-wide list
// (wide_w: the wide width it was recorded at, 0 for others) also needs that
// width now and the real wide surface of its buffer x, whose slot the wide
// generation surface then stands in for, with the rows y .. y + h - 1 of
// the real one as background. copy_real copies a rectangle of the real
// surfaces over them, objects_only keeps every object drawn for the wide
// surface (its centre is not copied from the scaled surface afterwards),
// wide_centre copies the 4:3 centre of the generation surface into the wide
// one where the fast mode leaves it there (as a real wide present does),
// present shows the rectangle (a native-wide list: the wide surface's rows)
// in the window and swaps, end puts the real surfaces back.
int gl_fg_target_begin(int x, int y, int w, int h, int wide_w);
void gl_fg_target_copy_real(int x, int y, int w, int h);
void gl_fg_target_objects_only(int on);
void gl_fg_target_wide_centre(int fb_x);
void gl_fg_target_flush();
void gl_fg_target_present(int x, int y, int w, int h, int linear, int force_4_3);
void gl_fg_target_end();
// The wide generation surface while it stands in (0 when none does): its
// framebuffer, the wide width and side margin in native pixels and the
// scale.
struct GlFgWideTarget {
    unsigned fbo;
    int width, margin, scale;
};
int gl_fg_target_wide(GlFgWideTarget* out);
// Tests: RGBA of a VRAM rectangle of the surface drawn to now (the
// generation surface between begin and end), bottom row first; the scale.
// read_wide: rows y .. y + h - 1 of the wide surface of fb_x, whole width.
int gl_fg_target_read(int x, int y, int w, int h, uint32_t* out);
int gl_fg_target_read_wide(int fb_x, int y, int h, uint32_t* out);
// Depth reprojection (method 1). take_scene keeps the buffer rectangle of
// the real scaled surface (wide: the wide surface's rows of buffer x) as
// the newer list's picture at the start of a pair; reproject paints the
// generation surface's rectangle (native pixels at dst; a native-wide
// list: the wide generation surface) from the picture of `list` warped to
// fraction x, 1 when it did (the replay then draws only the objects), 0 to
// fall back; view gives a view's projection (cx, cy, H, valid) and needle
// the moving flat elements of the last depth-id pass; free releases
// everything.
void gl_fg_rp_take_scene(int list, int x, int y, int w, int h, int wide);
int gl_fg_reproject(int list, int other, double x, int dst_x, int dst_y, int w, int h, int offset);
int gl_fg_rp_view(int v, float out[4]);
const uint8_t* gl_fg_rp_needle(int* n);
void gl_fg_rp_free();
struct GlFgRpStats {
    uint64_t scenes, depth_passes;
    uint32_t vertices;
    int debug, noprev;
};
void gl_fg_rp_stats(GlFgRpStats* out);
// Tests: called after each generated frame is drawn, before its present.
struct GlFgList;
void gl_fg_set_draw_probe(void (*probe)(const GlFgList* list, double x));
