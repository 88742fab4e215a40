#include "outputs.h"

#include <cstdio>

static bool write_all(const std::string &path, const void *data, size_t n)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, n, f) == n;
    return std::fclose(f) == 0 && ok;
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
