// Small PNG files for the texture tests, written from the PNG format with
// zlib: any colour type and bit depth from raw scanlines, a palette when
// asked, or a signature and IHDR alone (a header that declares a size
// without carrying its pixels).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace png_make {

inline void be32(std::vector<uint8_t>& o, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) o.push_back((uint8_t)(v >> s));
}

inline void chunk(std::vector<uint8_t>& o, const char* type, const std::vector<uint8_t>& data) {
    be32(o, (uint32_t)data.size());
    const size_t start = o.size();
    o.insert(o.end(), type, type + 4);
    o.insert(o.end(), data.begin(), data.end());
    be32(o, (uint32_t)crc32(0, o.data() + start, (uInt)(o.size() - start)));
}

inline std::vector<uint8_t> ihdr_file(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour) {
    std::vector<uint8_t> o = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ih;
    be32(ih, w);
    be32(ih, h);
    ih.insert(ih.end(), {depth, colour, 0, 0, 0});
    chunk(o, "IHDR", ih);
    return o;
}

// A PNG from scanlines without their filter bytes (filter 0 is added).
inline std::vector<uint8_t> encode(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour,
                                   const std::vector<uint8_t>& rows, size_t row_bytes,
                                   const std::vector<uint8_t>& plte = {}) {
    std::vector<uint8_t> o = ihdr_file(w, h, depth, colour);
    if (!plte.empty()) chunk(o, "PLTE", plte);
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rows.begin() + y * row_bytes, rows.begin() + (y + 1) * row_bytes);
    }
    uLongf n = compressBound((uLong)raw.size());
    std::vector<uint8_t> z(n);
    compress2(z.data(), &n, raw.data(), (uLong)raw.size(), 9);
    z.resize(n);
    chunk(o, "IDAT", z);
    chunk(o, "IEND", {});
    return o;
}

// An RGBA8 PNG of the given pixels.
inline std::vector<uint8_t> rgba(uint32_t w, uint32_t h, const std::vector<uint8_t>& px) {
    return encode(w, h, 8, 6, px, (size_t)w * 4);
}

inline bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace png_make
