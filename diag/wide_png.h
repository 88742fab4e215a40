// Captures the displayed frame into an RGB PNG (the program's one PNG
// writer, host/png_writer.h): as the console outputs it, or at native-wide
// width from the renderer's wide surface.
#pragma once

#include <cstdint>
#include <vector>

// The displayed area as the console outputs it: 24-bit RGB read from VRAM,
// rows top first, black while the display is off; the display's size
// (320 x 240 when it reports none), at most 1024 x 512.
void display_rgb(std::vector<uint8_t> &rgb, uint32_t *width, uint32_t *height);
// All of VRAM (1024 x 512) as 24-bit RGB, each 5-bit channel widened as the
// display widens it (shifted left by three): the one rule of every picture
// of 15-bit VRAM the tools write, so pictures of the same VRAM compare equal.
void vram_rgb(std::vector<uint8_t> &rgb);
// That picture as a PNG file. Null on success (the size stored through the
// non-null pointers), else "display disabled", "cannot open file" or "png
// encode failed".
const char *write_display_png(const char *path, uint32_t *out_width, uint32_t *out_height);

// Null on success (the image size stored through the non-null pointers),
// else the reason: "native-wide not engaged (extra=0; need a wide game
// frame)", "display disabled", "alloc failed", "no wide surface for
// displayed buffer", "cannot open file", "png encode failed". Nothing is
// opened before the surface has been read.
const char *write_wide_png(const char *path, int *out_width, int *out_height);
