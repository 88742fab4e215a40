// A line's pixels as the console steps it: pixel by pixel for the software
// rasteriser, and as rectangles of whole pixels for a renderer that draws
// lines that way (so that every scale covers the S x S blocks of the same
// pixels).
//
// From (x0, y0) to (x1, y1) with both ends drawn: each step moves one pixel
// along the major axis and, when the error term says so, one along the
// minor axis (both comparisons use the error before either update). A
// shaded line takes each pixel's colour from the 8-bit end colours (the
// 5-bit ones widened) at its step k of n = max(dx, dy, 1), rounded down,
// then cut to 5 bits; lines are not dithered. Neighbouring pixels of one
// colour on one row or one column are joined into one rectangle.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace line_runs_detail {

inline int floor_div(int64_t a, int64_t n) {
    return (int)(a >= 0 ? a / n : -((-a + n - 1) / n));
}

}  // namespace line_runs_detail

// Calls plot(x, y, colour15) for each pixel of the line, in drawing order,
// both ends included. A line with a coordinate beyond +-2^20 draws nothing,
// as in the software rasteriser.
template <class Plot>
void line_pixels(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, Plot&& plot) {
    constexpr int kLimit = 1 << 20;
    for (int v : {x0, y0, x1, y1})
        if (v <= -kLimit || v >= kLimit) return;
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    const int n = std::max({dx, dy, 1});
    const int r0 = (c0 & 31) << 3, g0 = ((c0 >> 5) & 31) << 3, b0 = ((c0 >> 10) & 31) << 3;
    const int dr = ((c1 & 31) << 3) - r0, dg = (((c1 >> 5) & 31) << 3) - g0, db = (((c1 >> 10) & 31) << 3) - b0;
    const bool shaded = c0 != c1;
    auto colour_at = [&](int k) -> uint16_t {
        if (!shaded) return c0;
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
// (inclusive pixel bounds), in drawing order. Colours are 15-bit.
template <class Emit>
void line_runs(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, Emit&& emit) {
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
