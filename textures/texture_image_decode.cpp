/*
 * Checks an encoded image held in memory and expands it to RGBA8 with libwebp or stb_image. Both
 * public calls go through check_header, which recognises the format from its leading bytes and
 * settles the size; the probe stops there, while the decode allocates and fills the pixels from
 * that result. No state outlives a call. Decoder and allocation failures come back as false with
 * error text, so the decode hands over a whole picture or none.
 */
#include "textures/texture_image_decode.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include <stb/stb_image.h>
#include <webp/decode.h>

namespace {

enum : uint32_t { FMT_PNG = 0, FMT_JPEG = 1, FMT_WEBP = 2 };

const uint8_t k_png_sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Identification and header check shared by probe and decode. Returns the
// failure text, or nullptr with probe filled.
const char* check_header(const uint8_t* data, uint64_t size, uint64_t budget, TextureImageProbe& probe) {
    if (!data || size == 0) return "texture image is empty";
    if (size > TEXTURE_IMAGE_MAX_ENCODED) return "texture image exceeds 64 MiB encoded limit";
    uint32_t fmt;
    // Each length test stands before the bytes it covers are read, so a short buffer falls through
    // to the refusal.
    if (size >= 8 && std::memcmp(data, k_png_sig, 8) == 0)
        fmt = FMT_PNG;
    else if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8)
        fmt = FMT_JPEG;
    else if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        fmt = FMT_WEBP;
    else
        return "texture image must be PNG, JPEG, or WebP";

    int64_t w = 0, h = 0;
    if (fmt == FMT_WEBP) {
        WebPBitstreamFeatures f;
        if (WebPGetFeaturesInternal(data, (size_t)size, &f, WEBP_DECODER_ABI_VERSION) != VP8_STATUS_OK)
            return "malformed WebP texture image header";
        if (f.has_animation) return "animated WebP texture images are unsupported";
        w = f.width;
        h = f.height;
    } else {
        // A PNG's size stands in its first chunk: a picture too large for
        // the decoder is told as such, not as a malformed header.
        if (fmt == FMT_PNG && size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
            const auto be32 = [&](uint64_t at) {
                return (uint32_t)data[at] << 24 | (uint32_t)data[at + 1] << 16 | (uint32_t)data[at + 2] << 8 |
                       data[at + 3];
            };
            if (be32(16) > TEXTURE_IMAGE_MAX_SIDE || be32(20) > TEXTURE_IMAGE_MAX_SIDE)
                return "texture image dimensions exceed 8192 pixels per side";
        }
        int iw = 0, ih = 0, comp = 0;
        // The cast to int cannot overflow: size is at most 67108864 by now.
        if (!stbi_info_from_memory(data, (int)size, &iw, &ih, &comp))
            return fmt == FMT_PNG ? "malformed PNG texture image header" : "malformed JPEG texture image header";
        w = iw;
        h = ih;
    }
    if (w < 1 || h < 1 || w > TEXTURE_IMAGE_MAX_SIDE || h > TEXTURE_IMAGE_MAX_SIDE)
        return "texture image dimensions exceed 8192 pixels per side";
    // The product is taken in 64 bits. 4096 x 4096 x 4 is exactly 67108864 and passes if budget
    // allows it, while 8192 x 8192, within the side limit, needs 268435456 and is refused here.
    if ((uint64_t)w * (uint64_t)h * 4 > std::min(budget, TEXTURE_IMAGE_MAX_DECODED))
        return "texture image exceeds decoded RGBA budget (maximum 64 MiB)";
    probe.width = (int32_t)w;
    probe.height = (uint32_t)h;
    probe.format = fmt;
    return nullptr;
}

}  // namespace

bool texture_image_probe(const uint8_t* data, uint64_t size, uint64_t budget, TextureImageProbe& probe,
                         std::string& error) {
    probe = TextureImageProbe{};
    error.clear();
    TextureImageProbe p{};
    if (const char* msg = check_header(data, size, budget, p)) {
        error = msg;
        return false;
    }
    probe = p;
    return true;
}

bool texture_image_decode(const uint8_t* data, uint64_t size, uint64_t budget, DecodedTextureImage& image,
                          std::string& error) {
    // Swapping with an empty vector gives the old allocation back, where clear() would keep its
    // capacity.
    std::vector<uint8_t>().swap(image.pixels);
    image.width = 0;
    image.height = 0;
    error.clear();
    TextureImageProbe p{};
    if (const char* msg = check_header(data, size, budget, p)) {
        error = msg;
        return false;
    }
    const size_t bytes = (size_t)p.width * p.height * 4;
    std::vector<uint8_t> px;
    try {
        if (p.format == FMT_WEBP) {
            px.assign(bytes, 0);
            if (!WebPDecodeRGBAInto(data, (size_t)size, px.data(), bytes, p.width * 4)) {
                error = "malformed WebP texture image payload";
                return false;
            }
        } else {
            int w = 0, h = 0, comp = 0;
            stbi_uc* out = stbi_load_from_memory(data, (int)size, &w, &h, &comp, 4);
            if (!out) {
                error = "malformed PNG/JPEG texture image payload";
                return false;
            }
            // The copy below reads a length worked out from the header, so a smaller decoded
            // picture would be read past its end.
            if (w != p.width || (uint32_t)h != p.height) {
                stbi_image_free(out);
                error = "texture dimensions changed during decode";
                return false;
            }
            // out is a raw stb_image allocation that unwinding does not free, so the inner catch
            // releases it before the outer handlers turn the exception into error text.
            try {
                px.assign(out, out + bytes);
            } catch (...) {
                stbi_image_free(out);
                throw;
            }
            stbi_image_free(out);
        }
    } catch (const std::bad_alloc&) {
        error = "texture image allocation failed";
        return false;
    } catch (const std::length_error&) {
        error = "texture image allocation failed";
        return false;
    }
    // image is filled only once every failure path has returned, and the move hands over the
    // buffer without copying it.
    image.width = p.width;
    image.height = p.height;
    image.pixels = std::move(px);
    return true;
}
