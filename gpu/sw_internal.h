// Internals shared by the software rasteriser's files.
#pragma once

#include <cstdint>

// One drawing target: the exact VRAM, the scaled copy or a wide surface.
// A pixel (x, y) is written only inside the target and its clip rectangle.
struct RasterTarget {
    uint16_t* pixels;
    int width;   // pixels per row, also the row stride
    int height;  // rows
    int scale;   // target pixels per VRAM pixel along each axis
    int clip_x1, clip_y1, clip_x2, clip_y2;  // inclusive, target pixels
};

// Wide surfaces: the current wide target of a draw, if any, with the column
// shift delta (a VRAM column x lands on surface column (x + delta) * scale).
int sw_wide_draw_target(RasterTarget* out, int* delta);
// Releases every wide surface (scale change).
void sw_wide_release_all();

// Backdrop stretch: the game's scrolling backdrop is widened about the
// display's centre so that it covers the extra columns too. A VRAM column x
// becomes (x - c) * k + c, rounded half away from zero.
struct WideStretch {
    double k;  // factor
    double c;  // centre column
};
// 1 and the mapping when the primitive now drawn into the wide target is
// stretched (the setting is on, a surface is configured and the widescreen
// layer names the primitive part of the backdrop).
int sw_wide_backdrop_stretch(WideStretch* out);
// Maps one column; 0 when the result is too far out to reach any surface.
int sw_wide_stretch_x(const WideStretch& s, int64_t x, int64_t* out);
// 1 when a rectangle over columns x..x + w - 1 spans the whole display
// width of the current wide target (it then fills the whole surface width).
int sw_wide_spans_display(int64_t x, int64_t w);

// 1: triangles step their colour and texture planes exactly in 64-bit
// quotient and remainder on every span, never in the fixed-point form that
// the span loops use when a triangle's size allows (both give the same
// pixels; the exact form is the reference the fast one is checked against).
void sw_set_exact_steps(int on);
// Triangles (per target) drawn with fixed-point spans so far.
uint32_t sw_fixed_step_triangles();

// Per-target rasterisers (positions in target pixels).
void raster_flat_triangle(RasterTarget* t, int x0, int y0, int x1, int y1, int x2, int y2,
                          uint16_t colour);
// Colours 24-bit (0x00BBGGRR).
void raster_gouraud_triangle(RasterTarget* t, int x0, int y0, uint32_t c0, int x1, int y1,
                             uint32_t c1, int x2, int y2, uint32_t c2);
void raster_textured_triangle(RasterTarget* t, int x0, int y0, int u0, int v0, int x1, int y1,
                              int u1, int v1, int x2, int y2, int u2, int v2, uint16_t clut_x,
                              uint16_t clut_y, uint16_t texpage, int perspective, float q0, float q1,
                              float q2);
// r, g, b per vertex are the 8-bit channels of the command colours.
void raster_shaded_textured_triangle(RasterTarget* t, int x0, int y0, int u0, int v0, int r0, int g0,
                                     int b0, int x1, int y1, int u1, int v1, int r1, int g1, int b1,
                                     int x2, int y2, int u2, int v2, int r2, int g2, int b2,
                                     uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw,
                                     int perspective, float q0, float q1, float q2);
void raster_flat_rect(RasterTarget* t, int64_t x, int64_t y, int64_t w, int64_t h, uint16_t colour);
void raster_textured_rect(RasterTarget* t, int64_t x, int64_t y, int64_t w, int64_t h, int u0, int v0,
                          uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void raster_textured_rect_scaled(RasterTarget* t, int64_t x, int64_t y, int64_t w, int64_t h, int u0,
                                 int v0, int u1, int v1, uint16_t clut_x, uint16_t clut_y,
                                 uint16_t texpage);
