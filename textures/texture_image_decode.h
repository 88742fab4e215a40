// Decoding of replacement texture images (PNG, JPEG, WebP) held in memory
// into tightly packed RGBA8 pixels. Pure: no files, no shared state, safe
// on any thread. Malformed, animated and oversized images are refused from
// their header, before any pixel memory is reserved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TextureImageProbe {
    int32_t width;
    uint32_t height;
    uint32_t format;  // 0 PNG, 1 JPEG, 2 WebP
};

struct DecodedTextureImage {
    int32_t width;
    uint32_t height;
    std::vector<uint8_t> pixels;  // width * height * 4 bytes, R G B A, rows top to bottom
};

// Largest encoded file and largest decoded picture (bytes), and the
// largest side in pixels.
inline constexpr uint64_t TEXTURE_IMAGE_MAX_ENCODED = 67108864;
inline constexpr uint64_t TEXTURE_IMAGE_MAX_DECODED = 67108864;
inline constexpr uint32_t TEXTURE_IMAGE_MAX_SIDE = 8192;

// Header check only. Zeroes probe and empties error first; on success probe
// holds width, height and format.
bool texture_image_probe(const uint8_t* data, uint64_t size, uint64_t budget, TextureImageProbe& probe,
                         std::string& error);

// Full decode. Releases what image held and empties error first; on failure
// image stays empty and error holds the reason.
bool texture_image_decode(const uint8_t* data, uint64_t size, uint64_t budget, DecodedTextureImage& image,
                          std::string& error);
