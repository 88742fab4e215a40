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

// ---------------------------------------------------------------- settings and diagnostics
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
void gpu_geometry(const int* xs, const int* ys, const uint16_t* colours, int count, int blend);
// The one path of every textured triangle. `col` holds r, g, b per vertex
// (0..1); `clamp` the inclusive texel rectangle {u_min, v_min, u_max, v_max}
// of rectangle halves, null for triangles.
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
