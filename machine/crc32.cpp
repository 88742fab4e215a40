#include "machine/crc32.h"

#include <array>

namespace {

using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;

// Table 0 is the classic byte table; table k advances an entry of table k-1
// by one more zero byte, which lets eight input bytes be folded per step.
// The tables are built by the compiler, so they exist before any thread can
// touch them and need no lazy construction or guard.
constexpr Crc32Tables crc32_build_tables()
{
    Crc32Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    return t;
}

constexpr Crc32Tables s_table8 = crc32_build_tables();
constexpr const std::array<uint32_t, 256> &s_table = s_table8[0];

static_assert(s_table[1] == 0x77073096u, "CRC-32 byte table");

inline uint32_t crc32_load_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

uint32_t crc32_update(uint32_t crc, const void *data, size_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    if (len == 0 || p == nullptr)
        return crc;
    while (len >= 8) {
        const uint32_t lo = crc ^ crc32_load_le32(p);
        const uint32_t hi = crc32_load_le32(p + 4);
        crc = s_table8[7][lo & 0xFFu] ^ s_table8[6][(lo >> 8) & 0xFFu] ^
              s_table8[5][(lo >> 16) & 0xFFu] ^ s_table8[4][lo >> 24] ^
              s_table8[3][hi & 0xFFu] ^ s_table8[2][(hi >> 8) & 0xFFu] ^
              s_table8[1][(hi >> 16) & 0xFFu] ^ s_table8[0][hi >> 24];
        p += 8;
        len -= 8;
    }
    while (len--)
        crc = s_table[(crc ^ *p++) & 0xFFu] ^ (crc >> 8);
    return crc;
}

uint32_t crc32_compute(const void *data, size_t len)
{
    return ~crc32_update(0xFFFFFFFFu, data, len);
}
