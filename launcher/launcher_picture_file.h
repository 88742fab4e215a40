// The launcher's picture files (box art, controller pictures, icons, the
// flag sheet) read and decoded within bounds: a picture beside the program
// may be anything a user put there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The most pixels a launcher picture may have: a box art or controller
// picture needs no more than a few megapixels (32 MiB decoded).
constexpr size_t LAUNCHER_PICTURE_MAX_PIXELS = 8u << 20;
// The most bytes a launcher picture file may have.
constexpr size_t LAUNCHER_PICTURE_MAX_FILE_BYTES = 64u << 20;

// Decodes the picture at `path` (PNG, TGA, JPEG) once, to 8-bit RGBA rows
// top to bottom, into *rgba (released with stbi_image_free). The file is
// read through the bounded regular-file reader (a FIFO or device is refused
// without waiting on it, a file above LAUNCHER_PICTURE_MAX_FILE_BYTES is
// refused unread), and the size its header gives is checked against
// LAUNCHER_PICTURE_MAX_PIXELS before any pixel is decoded. An uncompressed
// TGA shorter than its header says is refused (the decoder would fill the
// missing rows with zeros).
//
// Returns true with *rgba, *width and *height set; false otherwise, with
// *why empty for a file that is not there and a one-line reason naming the
// file for every other refusal.
bool launcher_picture_file_decode(const char *path, uint8_t **rgba, int *width, int *height, std::string *why);
