// The one PNG writer of the program: 8-bit RGB, one IDAT of stored
// (uncompressed) deflate blocks. Screenshots, the OpenGL renderer's dumps
// and the headless runner's frames all go through it.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes an 8-bit RGB PNG of width x height from tightly packed rows (three
// bytes per pixel, top row first) to a file opened with mode "wb". 1 when
// the file reports no error afterwards; 0 when memory runs out or the image
// is too large for one IDAT chunk (the file may then hold a partial PNG).
// Width and height must be at least 1.
int png_write_channels(FILE *file, const uint8_t *rgb, uint32_t width, uint32_t height);
