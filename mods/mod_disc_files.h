// Files of the game disc as the game will see them: taken from the plan's
// derived image when it has one, with the committed plan's sector writes
// and overlays applied, looked up by walking the (patched) directory
// records. Every call opens a private reader on the image and closes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
// 1 with the file's first sector and byte size; 0 otherwise (both 0).
int psx_mod_disc_file_extent(const char *path, uint32_t *out_lba, uint32_t *out_size);
// With out null and capacity 0 a size query; else the whole file into out.
// 1 with the size stored; 0 otherwise (size 0).
int psx_mod_read_disc_file(const char *path, uint8_t *out, uint32_t capacity, uint32_t *out_size);
}

namespace KorvantelV4 {
// The file's whole 2048-byte sectors into out (the bytes after its end are
// the rest of its last sector), its first sector and byte size. max_size 0
// means the largest disc file (737,280,000 bytes). On failure out is empty
// and error (when given) reads "<path>: <reason>".
bool mod_runtime_read_disc_file_sectors(const std::string &path, uint32_t max_size, std::vector<uint8_t> &out,
                                        uint32_t &out_lba, uint32_t &out_size, std::string *error);
} // namespace KorvantelV4
