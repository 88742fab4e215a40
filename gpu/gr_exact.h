// A triangle as the hardware renderers' fragment stages take it to shade
// and texture it the way the software rasteriser does: each channel is the
// plane through the three vertex values, evaluated in integers at the
// pixel's integer position and rounded down, instead of a float varying.
//
// The record is seven 32-bit words, the same on all three vertices of the
// triangle (so the provoking-vertex convention does not matter):
//   w[0..2]  vertex i as x | y << 16 (16-bit two's complement each),
//            in the console's absolute VRAM coordinates;
//   w[3..6]  15 channel bytes, byte k * 3 + i (little-endian over the
//            words) being channel k at vertex i, channels u, v, r, g, b;
//   byte 15  (the top byte of w[6]) the flags below.
//
// Evaluation at pixel (x, y), channel k with vertex values v0, v1, v2,
// everything in wrapping 32-bit integer arithmetic:
//   A      = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0),  s = sign(A)
//   kx     = (y1 - y2, y2 - y0, y0 - y1),  ky = (x2 - x1, x0 - x2, x1 - x0)
//   kc     = (x1 * y2 - x2 * y1, x2 * y0 - x0 * y2, x0 * y1 - x1 * y0)
//   a      = s * sum(v_i * kx_i),  b = s * sum(v_i * ky_i),  c = s * sum(v_i * kc_i)
//   n      = a * x + b * y + c, plus (a + 2 * b) >> 8 (arithmetic) with
//            kGrExactSampleOffset (the textured rule: sampled 1/256 pixel
//            right of and 2/256 below the integer position)
//   value  = floor(n / |A|)  (n is negative to the left of a zero crossing:
//            divide its magnitude unsigned and round away from zero)
// The products wrap, but n itself is the channel value times |A| at a
// pixel next to the triangle, and a triangle the console draws spans less
// than 1024 x 512 pixels, so n and the extra term stay exact.
#pragma once

#include <cstdint>

constexpr uint32_t kGrExactOn = 1;            // the record holds integer vertices
constexpr uint32_t kGrExactSampleOffset = 2;  // textured sampling point (see above)

struct GrExactTri {
    int32_t w[7];
};

// The record of a triangle with integer vertices (x[i], y[i]) and channel
// values ch[k][i] (k = 0..4: u, v, r, g, b; 0-255). Vertices outside 16
// bits, or a triangle larger than the console draws, leave the record off
// (flags 0): the fragment stage then takes its float varyings.
inline GrExactTri gr_exact_pack(const int x[3], const int y[3], const int ch[5][3], uint32_t flags) {
    GrExactTri t{};
    int xmin = x[0], xmax = x[0], ymin = y[0], ymax = y[0];
    for (int i = 1; i < 3; ++i) {
        xmin = x[i] < xmin ? x[i] : xmin;
        xmax = x[i] > xmax ? x[i] : xmax;
        ymin = y[i] < ymin ? y[i] : ymin;
        ymax = y[i] > ymax ? y[i] : ymax;
    }
    const bool fits = xmin >= -32768 && xmax < 32768 && ymin >= -32768 && ymax < 32768 && xmax - xmin < 1024 &&
                      ymax - ymin < 512;
    for (int i = 0; i < 3; ++i) t.w[i] = (int32_t)(((uint32_t)x[i] & 0xFFFF) | ((uint32_t)y[i] & 0xFFFF) << 16);
    uint8_t b[16] = {};
    for (int k = 0; k < 5; ++k)
        for (int i = 0; i < 3; ++i) b[k * 3 + i] = (uint8_t)ch[k][i];
    b[15] = (uint8_t)(fits ? (flags | kGrExactOn) : 0);
    for (int j = 0; j < 4; ++j)
        t.w[3 + j] = (int32_t)((uint32_t)b[j * 4] | (uint32_t)b[j * 4 + 1] << 8 | (uint32_t)b[j * 4 + 2] << 16 |
                               (uint32_t)b[j * 4 + 3] << 24);
    return t;
}

// The record of a triangle with 24-bit vertex colours rgb[i] (0x00BBGGRR)
// and, when textured, texture coordinates u[i], v[i] (their low 8 bits;
// null for an untextured triangle).
inline GrExactTri gr_exact_pack_rgb(const int x[3], const int y[3], const uint32_t rgb[3], const int* u,
                                    const int* v, uint32_t flags) {
    int ch[5][3] = {};
    for (int i = 0; i < 3; ++i) {
        ch[0][i] = u ? u[i] & 0xFF : 0;
        ch[1][i] = v ? v[i] & 0xFF : 0;
        for (int k = 0; k < 3; ++k) ch[2 + k][i] = (int)((rgb[i] >> (8 * k)) & 0xFF);
    }
    return gr_exact_pack(x, y, ch, flags);
}
