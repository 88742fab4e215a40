// The one PNG writer of the program: 8-bit RGB or RGBA, one IDAT of stored
// (uncompressed) deflate blocks. Screenshots, the OpenGL renderer's dumps,
// the headless runner's frames and texture dumps all go through it.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes an 8-bit PNG of width x height from tightly packed rows (channels
// bytes per pixel: 3 for RGB, 4 for RGBA; top row first) to a file opened
// with mode "wb". 1 when the file reports no error afterwards; 0 when memory
// runs out, channels is neither 3 nor 4, or the image is too large for one
// IDAT chunk (the file may then hold a partial PNG). Width and height must
// be at least 1.
int png_write_channels(FILE *file, const uint8_t *pixels, uint32_t width, uint32_t height, int channels = 3);
