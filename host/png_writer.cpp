#include "host/png_writer.h"

#include <cstdlib>
#include <cstring>

#include "machine/crc32.h"

namespace {

constexpr uint32_t kStoredBlockMax = 65535;
constexpr uint32_t kAdlerMod = 65521;
constexpr uint32_t kAdlerChunk = 5552;

uint8_t *put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
    return p + 4;
}

// One chunk: length, type, data, CRC-32 of type and data.
void write_chunk(FILE *f, const char type[4], const uint8_t *data, uint32_t len)
{
    uint8_t head[8];
    put_be32(head, len);
    std::memcpy(head + 4, type, 4);
    uint32_t crc = crc32_update(0xFFFFFFFFu, type, 4);
    if (len)
        crc = crc32_update(crc, data, len);
    uint8_t tail[4];
    put_be32(tail, ~crc);
    std::fwrite(head, 1, 8, f);
    if (len)
        std::fwrite(data, 1, len, f);
    std::fwrite(tail, 1, 4, f);
}

}  // namespace

int png_write_channels(FILE *file, const uint8_t *rgb, uint32_t width, uint32_t height, int channels)
{
    if (channels != 3 && channels != 4)
        return 0;
    // S bytes of image data: per row a filter byte (0, None) and the pixel bytes.
    const uint64_t row = (uint64_t)width * (uint32_t)channels + 1;
    const uint64_t s = row * height;
    const uint64_t blocks = s == 0 ? 1 : (s + kStoredBlockMax - 1) / kStoredBlockMax;
    const uint64_t zlen = 2 + s + 5 * blocks + 4;
    // A chunk length is at most 2^31 - 1; larger images cannot be one IDAT.
    if (zlen > 0x7FFFFFFFull)
        return 0;
    uint8_t *z = static_cast<uint8_t *>(std::malloc((size_t)(s + 5 * blocks + 6)));
    if (!z)
        return 0;

    uint8_t *p = z;
    *p++ = 0x78;  // deflate, 32 KiB window
    *p++ = 0x01;  // fastest level, no dictionary; 0x7801 % 31 == 0
    uint32_t a = 1, b = 0, since_reduce = 0;
    uint64_t left = s;
    uint32_t y = 0, x = 0;  // position in the virtual row stream (x = 0 is the filter byte)
    while (true) {
        const uint32_t len = left > kStoredBlockMax ? kStoredBlockMax : (uint32_t)left;
        left -= len;
        *p++ = left == 0 ? 1 : 0;
        *p++ = (uint8_t)len;
        *p++ = (uint8_t)(len >> 8);
        *p++ = (uint8_t)~len;
        *p++ = (uint8_t)(~len >> 8);
        uint32_t n = len;
        while (n) {
            if (x == 0) {
                *p++ = 0;
                b += a;
                ++x;
                --n;
                if (++since_reduce == kAdlerChunk) {
                    a %= kAdlerMod;
                    b %= kAdlerMod;
                    since_reduce = 0;
                }
                continue;
            }
            const uint64_t in_row = row - x;
            const uint32_t take = in_row < n ? (uint32_t)in_row : n;
            const uint8_t *src = rgb + (uint64_t)y * (row - 1) + (x - 1);
            std::memcpy(p, src, take);
            for (uint32_t i = 0; i < take; ++i) {
                a += src[i];
                b += a;
                if (++since_reduce == kAdlerChunk) {
                    a %= kAdlerMod;
                    b %= kAdlerMod;
                    since_reduce = 0;
                }
            }
            p += take;
            n -= take;
            x += take;
            if (x == row) {
                x = 0;
                ++y;
            }
        }
        if (left == 0)
            break;
    }
    a %= kAdlerMod;
    b %= kAdlerMod;
    p = put_be32(p, b << 16 | a);

    static const uint8_t sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::fwrite(sig, 1, 8, file);
    uint8_t ihdr[13];
    put_be32(ihdr, width);
    put_be32(ihdr + 4, height);
    ihdr[8] = 8;   // bit depth
    ihdr[9] = channels == 4 ? 6 : 2;  // truecolour RGBA or RGB
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering (every row uses None)
    ihdr[12] = 0;  // no interlace
    write_chunk(file, "IHDR", ihdr, 13);
    write_chunk(file, "IDAT", z, (uint32_t)(p - z));
    write_chunk(file, "IEND", nullptr, 0);
    std::free(z);
    return std::ferror(file) ? 0 : 1;
}
