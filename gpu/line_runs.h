// A line's pixels as the console steps it: pixel by pixel for the software
// rasteriser, and as rectangles of whole pixels for a renderer that draws
// lines that way (so that every scale covers the S x S blocks of the same
// pixels).
//
// From (x0, y0) to (x1, y1) with both ends drawn: each step moves one pixel
// along the major axis and, when the error term says so, one along the
// minor axis (both comparisons use the error before either update). The
// end colours are 24-bit (0x00BBGGRR, as the command gives them); a shaded
// line takes each pixel's colour at its step k of n = max(dx, dy, 1) from
// them, rounded down, then cut to 5 bits; lines are not dithered. A flat
// line's 15-bit colour goes in widened (gr_colour24). Neighbouring
// pixels of one colour on one row or one column are joined into one
// rectangle.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "gpu/gr_backend.h"

namespace line_runs_detail {

inline int floor_div(int64_t a, int64_t n) {
    return (int)(a >= 0 ? a / n : -((-a + n - 1) / n));
}

}  // namespace line_runs_detail

// Calls plot(x, y, colour15) for each pixel of the line, in drawing order,
// both ends included. A line with a coordinate beyond +-2^20 draws nothing,
// as in the software rasteriser.
template <class Plot>
void line_pixels(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, Plot&& plot) {
    constexpr int kLimit = 1 << 20;
    for (int v : {x0, y0, x1, y1})
        if (v <= -kLimit || v >= kLimit) return;
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const int n = std::max({dx, dy, 1});
    const int r0 = c0 & 0xFF, g0 = (c0 >> 8) & 0xFF, b0 = (c0 >> 16) & 0xFF;
    const int dr = (int)(c1 & 0xFF) - r0, dg = (int)((c1 >> 8) & 0xFF) - g0, db = (int)((c1 >> 16) & 0xFF) - b0;
    const bool shaded = (c0 & 0xFFFFFF) != (c1 & 0xFFFFFF);
    const uint16_t flat = (uint16_t)((r0 >> 3) | (g0 >> 3) << 5 | (b0 >> 3) << 10);
    auto colour_at = [&](int k) -> uint16_t {
        if (!shaded) return flat;
        using line_runs_detail::floor_div;
        const int r = (r0 + floor_div((int64_t)k * dr, n)) >> 3, g = (g0 + floor_div((int64_t)k * dg, n)) >> 3,
                  b = (b0 + floor_div((int64_t)k * db, n)) >> 3;
        return (uint16_t)(r | (g << 5) | (b << 10));
    };
    int err = dx - dy, x = x0, y = y0;
    for (int k = 0;; ++k) {
        plot(x, y, colour_at(k));
        if (x == x1 && y == y1) break;
        const int e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// Calls emit(x_min, y_min, x_max, y_max, colour15) for each rectangle
// (inclusive pixel bounds), in drawing order. End colours are 24-bit.
template <class Emit>
void line_runs(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, Emit&& emit) {
    bool open = false;
    int rx0 = 0, ry0 = 0, rx1 = 0, ry1 = 0;  // the open rectangle
    uint16_t rc = 0;
    line_pixels(x0, y0, c0, x1, y1, c1, [&](int x, int y, uint16_t c) {
        if (open && c == rc && ry0 == ry1 && y == ry0 && (x == rx1 + 1 || x == rx0 - 1)) {
            rx0 = std::min(rx0, x);
            rx1 = std::max(rx1, x);
            return;
        }
        if (open && c == rc && rx0 == rx1 && x == rx0 && (y == ry1 + 1 || y == ry0 - 1)) {
            ry0 = std::min(ry0, y);
            ry1 = std::max(ry1, y);
            return;
        }
        if (open) emit(rx0, ry0, rx1, ry1, rc);
        open = true;
        rx0 = rx1 = x;
        ry0 = ry1 = y;
        rc = c;
    });
    if (open) emit(rx0, ry0, rx1, ry1, rc);
}
