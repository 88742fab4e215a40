// PNG reading for tests: any PNG that libpng accepts, decoded to 8-bit RGB
// rows packed top to bottom.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct PngRgb {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3 bytes
    const uint8_t *at(uint32_t x, uint32_t y) const { return &rgb[((size_t)y * width + x) * 3]; }
};

// False (and out emptied) when libpng cannot decode the file.
inline bool png_read_rgb(const std::string &path, PngRgb &out)
{
    out = PngRgb{};
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    img.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) {
        png_image_free(&img);
        return false;
    }
    out.width = img.width;
    out.height = img.height;
    out.rgb = std::move(px);
    return true;
}
