// Software rasteriser: the "software" backend of the renderer interface and
// the exact 1x renderer that the hardware backends keep beside their own
// drawing, so the VRAM the emulated CPU reads back is always produced by the
// same integer algorithms. Optionally it also keeps a scaled copy of VRAM
// (internal resolution 2x to 4x) that every primitive is drawn into.
#pragma once

#include <cstdint>

#include "gpu/gr_backend.h"
#include "gpu/sw_uv_limits.h"

extern const gr_backend_table SW_BACKEND;

// State and drawing targets.
void sw_renderer_init(uint16_t* vram);
void sw_renderer_rebind_vram(uint16_t* vram);
void sw_renderer_set_scale(int s);
int sw_renderer_scale();
void sw_set_faithful_authority(int on);
int sw_faithful_authority();
void sw_set_texture_filter(int on);
int sw_texture_filter();
void sw_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2);
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2);
uint32_t sw_perspective_triangle_count();
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_bit, int check_bit);
void sw_set_texture_window(uint32_t w);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void sw_set_draw_offset(int x, int y);

// Dithering of shaded and texture-modulated primitives (GP0 E1h bit 9): the
// console adds a 4x4 ordered offset to the 8-bit colour before reducing it
// to 5 bits. Off by default; flat colours, raw textures, rectangles and
// lines are never dithered.
void sw_set_dither(int on);
int sw_dither();

// The scaled copy of VRAM (null at scale 1) and its size in pixels.
const uint16_t* sw_hires_pixels();
int sw_hires_width();
int sw_hires_height();

// Texture limits of the current filtered draw.
void sw_tri_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3]);
UvLimits sw_uv_limits();

// Texel access: integer coordinates 0-255; CLUT position in VRAM pixels.
uint16_t texel_fetch(int u, int v, uint16_t texpage, int clut_x, int clut_y);
uint16_t texel_fetch_bilinear(float u, float v, uint16_t texpage, int clut_x, int clut_y);

// Primitives (coordinates absolute in VRAM, drawing offset already added).
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
// Gouraud triangles and shaded lines take 24-bit colours (0x00BBGGRR).
void sw_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                              uint32_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                               int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage,
                                      int raw);
void sw_fill_rect(int x, int y, int w, int h, uint16_t colour);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, uint16_t clut_x,
                           uint16_t clut_y, uint16_t texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void sw_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);

// Transfers and display output.
void sw_vram_write(int x, int y, uint16_t value);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
int sw_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h);

// One 15-bit pixel as 0xFFRRGGBB.
inline uint32_t sw_pixel_to_rgb32(uint16_t p) {
    uint32_t r = p & 0x1F, g = (p >> 5) & 0x1F, b = (p >> 10) & 0x1F;
    r = (r << 3) | (r >> 2);
    g = (g << 3) | (g >> 2);
    b = (b << 3) | (b >> 2);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Native-wide surfaces (the widescreen layer drives them).
void sw_wide_configure(int width, int extra);
void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void sw_wide_set_target(int key);
void sw_wide_disable_target();
void sw_wide_clear(int key, int y, int h, uint16_t colour);
void sw_wide_clear_margins(int key, int y, int h, uint16_t colour, int sides);
int sw_render_wide_display(uint32_t* dst, int pitch, int key, int y, int h);
int sw_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int key);
int sw_wide_width();
// One 16 x 16 textured tile into the current wide surface, rows limited to
// y_base..y_base + 239; colour is 24-bit (0x00BBGGRR). The modulation, raw
// and semi-transparency settings it is given stay set afterwards.
void sw_wide_emit_tile(int y_base, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage, uint32_t colour, int semi, int mode, int raw);
