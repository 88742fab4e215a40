// Row access for the frame filters: rows of 32-bit pixels start every
// stride bytes, which need not keep 4-byte alignment, so pixels are moved
// with memcpy (plain loads where the target allows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint8_t *frame_row(uint32_t *pixels, int y, size_t stride)
{
    return reinterpret_cast<uint8_t *>(pixels) + (size_t)y * stride;
}
inline uint32_t frame_load(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void frame_store(uint8_t *p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}
