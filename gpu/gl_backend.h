// OpenGL renderer: the operation table it offers the renderer interface.
#pragma once

#include <cstdint>

struct gr_backend_table;

// The render-thread table while the render thread runs, else the table that
// draws on the calling thread (gpu/gl/gl_renderer.cpp).
const gr_backend_table* gl_backend_get();

// Present side of the OpenGL renderer, called by the frontend.
void gl_renderer_set_swap_interval(int interval);
void gl_renderer_set_interpolation(int mode, double host_hz, int fps, double guest_hz, int blend);
int gl_renderer_interpolation_owns_cadence();
void gl_renderer_set_display_aspect(int num, int den);
void gl_renderer_fit_wide_aspect(int display_width, int *num, int *den);
void gl_renderer_flush_cpu_uploads();
void gl_renderer_set_interpolation_suspended(bool suspended);
void gl_renderer_present_vram(int x, int y, int width, int height, bool smooth, bool keep_43);
int gl_renderer_present_wide_fbo(int x, int y, int height, bool smooth);
void gl_renderer_sync_cpu();
void gl_renderer_set_fmv_filter(int filter);
void gl_renderer_note_present_depth24(bool depth24);
void gl_renderer_present(const uint32_t *pixels, int width, int height, bool smooth, bool keep_43, int flags);
void gl_renderer_present_blank();
