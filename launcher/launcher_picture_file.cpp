/*
 * Reads one picture file into memory, checks it with the cheap tests first, and decodes it to RGBA
 * once they have passed. The outputs are cleared at the start, so a refusal leaves a null picture
 * and zero sizes. The header probe and the full decode work on the same buffer, so both see the
 * same bytes even if the file changes on disk meanwhile.
 */
#include "launcher/launcher_picture_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <stb/stb_image.h>

#include "platform/file.h"

namespace {

// An uncompressed TGA shorter than its header says.
bool tga_truncated(const std::vector<uint8_t> &f)
{
    // Judges uncompressed colour or grey images without a colour map; other data is left to the
    // decoder.
    if (f.size() < 18 || (f[2] != 2 && f[2] != 3) || f[1] != 0)
        return false;
    if ((f[0] == 0x89 && f[1] == 'P') || (f[0] == 0xFF && f[1] == 0xD8))
        return false;
    // Bits round up to whole bytes: 100 x 50 at 24 bits with no ID field needs 18 + 0 + 15000 =
    // 15018 bytes.
    const size_t w = f[12] | (f[13] << 8), h = f[14] | (f[15] << 8), bpp = f[16];
    return f.size() < 18 + (size_t)f[0] + w * h * ((bpp + 7) / 8);
}

}  // namespace

bool launcher_picture_file_decode(const char *path, uint8_t **rgba, int *width, int *height, std::string *why)
{
    *rgba = nullptr;
    *width = *height = 0;
    why->clear();
    if (!path || !path[0])
        return false;
    std::vector<uint8_t> file;
    const int err = platform_read_file(path, LAUNCHER_PICTURE_MAX_FILE_BYTES, &file);
    if (err == ENOENT)
        return false;
    const std::string name = std::string("picture ") + path;
    if (err == EFBIG) {
        *why = name + " is larger than " + std::to_string(LAUNCHER_PICTURE_MAX_FILE_BYTES >> 20) + " MiB";
        return false;
    }
    if (err != 0) {
        const char *kind = platform_non_regular_kind(path);
        *why = name + (kind && kind[0] ? std::string(" is ") + kind + ", not a file"
                                       : std::string(": ") + std::strerror(err));
        return false;
    }
    int w = 0, h = 0, n = 0;
    if (file.empty() || file.size() > 0x7FFFFFFF || tga_truncated(file) ||
        !stbi_info_from_memory(file.data(), (int)file.size(), &w, &h, &n) || w <= 0 || h <= 0) {
        *why = name + " is not a picture this launcher reads (PNG, TGA, JPEG) or is cut short";
        return false;
    }
    // The product is taken in 64 bits because two large int sides could overflow; 4096 x 2048 is
    // exactly the limit and passes.
    if ((uint64_t)w * (uint64_t)h > LAUNCHER_PICTURE_MAX_PIXELS) {
        *why = name + " is " + std::to_string(w) + " x " + std::to_string(h) + " pixels; a picture may have at most " +
               std::to_string(LAUNCHER_PICTURE_MAX_PIXELS) + " pixels";
        return false;
    }
    int dw = 0, dh = 0;
    uint8_t *px = stbi_load_from_memory(file.data(), (int)file.size(), &dw, &dh, &n, 4);
    if (!px || dw != w || dh != h) {
        stbi_image_free(px);
        *why = name + " cannot be decoded";
        return false;
    }
    *rgba = px;
    *width = w;
    *height = h;
    return true;
}
