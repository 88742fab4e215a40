#include "outputs.h"

#include <cstdio>
#include <zlib.h>

static void put_be32(std::vector<uint8_t> &v, uint32_t x)
{
    v.push_back((uint8_t)(x >> 24));
    v.push_back((uint8_t)(x >> 16));
    v.push_back((uint8_t)(x >> 8));
    v.push_back((uint8_t)x);
}

static void put_chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data)
{
    put_be32(out, (uint32_t)data.size());
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uint32_t crc = (uint32_t)crc32(0, out.data() + start, (uInt)(out.size() - start));
    put_be32(out, crc);
}

static bool write_all(const std::string &path, const void *data, size_t n)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
}

bool psxrun_write_png(const std::string &path, uint32_t width, uint32_t height, const std::vector<uint8_t> &rgb)
{
    if (width == 0 || height == 0 || rgb.size() != (size_t)width * height * 3)
        return false;
    std::vector<uint8_t> raw;
    raw.reserve((size_t)(width * 3 + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        const uint8_t *row = rgb.data() + (size_t)y * width * 3;
        raw.insert(raw.end(), row, row + (size_t)width * 3);
    }
    uLongf zlen = compressBound((uLong)raw.size());
    std::vector<uint8_t> z(zlen);
    if (compress2(z.data(), &zlen, raw.data(), (uLong)raw.size(), 6) != Z_OK)
        return false;
    z.resize(zlen);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter set, no interlace
    put_chunk(out, "IHDR", ihdr);
    put_chunk(out, "IDAT", z);
    put_chunk(out, "IEND", {});
    return write_all(path, out.data(), out.size());
}

static void put_le(std::vector<uint8_t> &v, uint32_t x, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        v.push_back((uint8_t)(x >> (8 * i)));
}

bool psxrun_write_wav(const std::string &path, uint32_t rate, const std::vector<int16_t> &stereo)
{
    const uint64_t data_bytes = (uint64_t)stereo.size() * 2;
    if (data_bytes > 0xFFFFFFFFull - 36)
        return false;
    std::vector<uint8_t> h;
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    put_le(h, (uint32_t)(36 + data_bytes), 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(h, 16, 4);
    put_le(h, 1, 2);  // PCM
    put_le(h, 2, 2);  // stereo
    put_le(h, rate, 4);
    put_le(h, rate * 4, 4);
    put_le(h, 4, 2);
    put_le(h, 16, 2);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put_le(h, (uint32_t)data_bytes, 4);
    for (int16_t s : stereo)
        put_le(h, (uint16_t)s, 2);
    return write_all(path, h.data(), h.size());
}

std::string psxrun_json_string(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char ch : s) {
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (ch < 0x20 || ch >= 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", ch);
                out += buf;
            } else {
                out += (char)ch;
            }
        }
    }
    return out + "\"";
}
