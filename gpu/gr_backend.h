// Renderer interface: the GPU core never draws by itself; every drawing
// command, VRAM transfer, drawing-state change and display read-out goes
// through the gr_ functions below, which forward to the active backend's
// constant operation table. The layer also tells the texture-replacement
// module which VRAM regions change and which texture regions are read.
//
// Conventions: integer arguments are 32-bit signed; a 15-bit colour is a
// u16 in the GPU pixel layout (red 0-4, green 5-9, blue 10-14, bit 15 the
// mask bit); a 24-bit colour is 0x00BBGGRR as in a GP0 command word;
// coordinates are absolute VRAM coordinates (drawing offset already added).
#pragma once

#include <cstdint>

#include "gpu/sw_uv_limits.h"

// A 15-bit colour as the 24-bit one whose channels cut back to it.
inline uint32_t gr_colour24(uint16_t c) {
    return (uint32_t)(c & 31) << 3 | (uint32_t)((c >> 5) & 31) << 11 | (uint32_t)((c >> 10) & 31) << 19;
}

struct gr_backend_table {
    const char* name;
    /*  1 */ void (*init)(uint16_t* vram);
    /*  2 */ void (*set_scale)(int scale);
    /*  3 */ int (*scale)();
    /*  4 */ void (*set_texture_filter)(int on);
    /*  5 */ int (*texture_filter)();
    /*  6 */ void (*set_semi_transparency)(int enabled, int mode);
    /*  7 */ void (*set_mask_bits)(int set_bit, int check_bit);
    /*  8 */ void (*set_texture_window)(uint32_t window);
    /*  9 */ void (*set_color_modulation)(int r, int g, int b, int raw);
    /* 10 */ void (*set_precise_triangle)(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                          int32_t x2, int32_t y2);  // optional
    /* 11 */ void (*set_perspective_triangle)(int valid, float q0, float q1, float q2);  // optional
    /* 12 */ void (*fill_rect)(int x, int y, int w, int h, uint16_t colour);
    /* 13 */ void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);
    /* 14 */ void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
    /* 15 */ void (*draw_gouraud_triangle)(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1,
                                           int x2, int y2, uint32_t c2);  // 24-bit colours
    /* 16 */ void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1,
                                            int v1, int x2, int y2, int u2, int v2, uint16_t clut_x,
                                            uint16_t clut_y, uint16_t texpage);
    /* 17 */ void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1,
                                                   int y1, int u1, int v1, uint32_t c1, int x2, int y2,
                                                   int u2, int v2, uint32_t c2, uint16_t clut_x,
                                                   uint16_t clut_y, uint16_t texpage, int raw);
    /* 18 */ void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t colour);
    /* 19 */ void (*draw_textured_rect)(int x, int y, int w, int h, int u0, int v0, uint16_t clut_x,
                                        uint16_t clut_y, uint16_t texpage);
    /* 20 */ void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1,
                                               int v1, uint16_t clut_x, uint16_t clut_y,
                                               uint16_t texpage);
    /* 21 */ void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t colour);
    /* 22 */ void (*draw_shaded_line)(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);  // 24-bit colours
    /* 23 */ int (*render_display)(uint32_t* dst, int pitch, int x, int y, int w, int h);
    /* 24 */ int (*render_display_hires)(uint32_t* dst, int pitch, int x, int y, int w, int h);
    /* 25 */ void (*vram_write)(int x, int y, uint16_t value);
    /* 26 */ uint16_t (*vram_read)(int x, int y);
    /* 27 */ void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* src);
    /* 28 */ void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* dst);
    /* 29 */ void (*set_draw_area)(int x1, int y1, int x2, int y2);
    /* 30 */ void (*get_draw_area)(int* x1, int* y1, int* x2, int* y2);
    /* 31 */ void (*set_draw_offset)(int x, int y);
    /* 32 */ void (*wide_configure)(int width, int extra);  // optional
    /* 33 */ void (*wide_set_view)(int enabled, int shift, int pad_left, int pad_right);  // optional
    /* 34 */ void (*wide_set_target)(int key);  // optional
    /* 35 */ void (*wide_disable_target)();     // optional
    /* 36 */ void (*wide_clear)(int key, int y, int h, uint16_t colour);  // optional
    /* 37 */ void (*wide_clear_margins)(int key, int y, int h, uint16_t colour, int sides);  // optional
    /* 38 */ int (*render_wide_display)(uint32_t* dst, int pitch, int key, int y, int h);  // optional
    /* 39 */ int (*wide_dump_full)(uint32_t* dst, int capacity, int* out_w, int* out_h, int key);  // optional
    /* 40 */ void (*set_depth_triangle)(int valid, float z0, float z1, float z2);  // optional
    /* 41 */ void (*hd_texture_note)(int kind, int a, int b, int c, int d, int e, int f);  // optional
    /* 42 */ void (*vram_upload_open)(int open);  // optional
    /* 43 */ void (*set_dither)(int on);  // optional; dithering of the following draws (GP0 E1h bit 9)
};

enum RendererBackendKind : int {
    RENDERER_BACKEND_SOFTWARE = 0,
    RENDERER_BACKEND_OPENGL = 1,
    RENDERER_BACKEND_VULKAN = 2,
};

// Texture-replacement events (slot 41 `kind`).
enum : int {
    GR_HD_REGION_CHANGED = 0,
    GR_HD_UPLOAD_STORED = 1,
    GR_HD_UPLOAD_BEGINS = 2,
    GR_HD_COPY_BEGINS = 3,
    GR_HD_COPY_ENDS = 4,
};

// Selection and set-up.
void gr_set_backend(int kind);
RendererBackendKind gr_backend();
void gr_refresh_backend();
void gr_init(uint16_t* vram);
int gr_wide_supported();
const gr_backend_table* gr_current_table();
// Tests: makes table the active backend, reported as kind.
void gr_set_backend_table_for_tests(const gr_backend_table* table, RendererBackendKind kind);

// Plain forwarders.
void gr_set_scale(int scale);
int gr_scale();
void gr_set_texture_filter(int on);
int gr_texture_filter();
void gr_set_mask_bits(int set_bit, int check_bit);
void gr_set_color_modulation(int r, int g, int b, int raw);
int gr_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void gr_set_draw_area(int x1, int y1, int x2, int y2);
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void gr_set_draw_offset(int x, int y);

// Forwarders that keep a copy for texture observation.
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_texture_window(uint32_t window);

// Forwarders to optional slots: nothing happens (result 0) without the slot.
void gr_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                             int32_t y2);
void gr_set_perspective_triangle(int valid, float q0, float q1, float q2);
void gr_set_depth_triangle(int valid, float z0, float z1, float z2);
void gr_wide_configure(int width, int extra);
void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void gr_wide_set_target(int key);
void gr_wide_disable_target();
void gr_wide_clear(int key, int y, int h, uint16_t colour);
void gr_wide_clear_margins(int key, int y, int h, uint16_t colour, int sides);
int gr_render_wide_display(uint32_t* dst, int pitch, int key, int y, int h);
int gr_wide_dump_full(uint32_t* dst, int capacity, int* out_w, int* out_h, int key);
void gr_vram_upload_set_open(int open);
void gr_set_dither(int on);

// Operations with texture-replacement duties.
void gr_fill_rect(int x, int y, int w, int h, uint32_t colour);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint32_t colour);
void gr_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                              uint32_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                               int y2, int u2, int v2, uint32_t clut_x, uint32_t clut_y,
                               uint32_t texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint32_t clut_x, uint32_t clut_y, uint32_t texpage,
                                      int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, uint32_t colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, uint32_t clut_x,
                           uint32_t clut_y, uint32_t texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint32_t clut_x, uint32_t clut_y, uint32_t texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, uint32_t colour);
void gr_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
void gr_vram_write(int x, int y, uint32_t value);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void gr_vram_upload_begin(int x, int y, int w, int h);
void gr_vram_upload_commit(int x, int y, int w, int h, const uint16_t* src);
