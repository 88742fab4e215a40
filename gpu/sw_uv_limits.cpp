/*
 * Turns the texture coordinates of a triangle or rectangle into an inclusive texel range per axis.
 * Both entry points take the plain minimum and maximum, let adjust drop an end that is not
 * sampled, then reduce the pair to 0..255 through block_test. The adjustment has to come first: a
 * span of 0..256 crosses a block boundary, but once shortened to 0..255 it stays inside one block.
 */
#include "gpu/sw_uv_limits.h"

#include <algorithm>

// Both ends in one 256-texel block: keep them (within the block); otherwise
// the primitive wraps around the page and may touch every texel.
static void block_test(int cmin, int cmax, int32_t* lo, int32_t* hi) {
    if ((cmin >> 8) == (cmax >> 8)) {
        *lo = cmin & 0xFF;
        *hi = cmax & 0xFF;
    } else {
        *lo = 0;
        *hi = 255;
    }
}

// The sign of s is the direction in which the coordinate grows: positive drops the top texel,
// negative the bottom one. A one-texel range stays, so the minimum cannot pass the maximum.
static void adjust(int64_t s, int* cmin, int* cmax) {
    if (s > 0 && *cmin < *cmax)
        --*cmax;
    else if (s < 0 && *cmin < *cmax)
        ++*cmin;
}

UvLimits uv_limits_triangle(const int x[3], const int y[3], const int u[3], const int v[3],
                            int skip_adjust) {
    int umin = std::min({u[0], u[1], u[2]}), umax = std::max({u[0], u[1], u[2]});
    int vmin = std::min({v[0], v[1], v[2]}), vmax = std::max({v[0], v[1], v[2]});
    if (!skip_adjust) {
        // 32-bit wrap-around arithmetic, as the hardware-facing code uses.
        auto mul = [](int a, int b) { return (int32_t)((uint32_t)a * (uint32_t)b); };
        auto sub = [](int a, int b) { return (int32_t)((uint32_t)a - (uint32_t)b); };
        // Twice the signed area. Zero means the vertices lie on one line, where no gradient exists
        // and the plain range stays.
        int32_t A = sub(mul(sub(y[2], y[0]), sub(x[1], x[0])), mul(sub(x[2], x[0]), sub(y[1], y[0])));
        if (A != 0) {
            const int* cs[2] = {u, v};
            int* mins[2] = {&umin, &vmin};
            int* maxs[2] = {&umax, &vmax};
            for (int k = 0; k < 2; ++k) {
                const int* c = cs[k];
                int32_t B = sub(sub(mul(sub(y[0], y[1]), c[2]), mul(sub(y[2], y[1]), c[0])),
                                mul(sub(y[0], y[2]), c[1]));
                int32_t C = (int32_t)((uint32_t)mul(sub(x[2], x[1]), c[0]) +
                                      (uint32_t)mul(sub(x[1], x[0]), c[2]) +
                                      (uint32_t)mul(sub(x[0], x[2]), c[1]));
                // B and C are A times the change of c per pixel in x and in y. When both are
                // non-zero, the plain range is kept.
                if (B != 0 && C != 0) continue;
                int64_t G = (B == 0) ? C : B;
                // Only the sign of G / A matters. With x = 0,16,0, y = 0,0,16 and u = 0,16,0, A
                // and B are 256 and C is 0, so u ends at 15.
                int64_t s = A > 0 ? G : -G;
                adjust(s, mins[k], maxs[k]);
            }
        }
    }
    UvLimits r;
    block_test(umin, umax, &r.u_min, &r.u_max);
    block_test(vmin, vmax, &r.v_min, &r.v_max);
    return r;
}

UvLimits uv_limits_rect(int u0, int u1, int v0, int v1) {
    int c0s[2] = {u0, v0}, c1s[2] = {u1, v1};
    int32_t lo[2], hi[2];
    for (int k = 0; k < 2; ++k) {
        int cmin = std::min(c0s[k], c1s[k]), cmax = std::max(c0s[k], c1s[k]);
        adjust((int64_t)c1s[k] - c0s[k], &cmin, &cmax);
        block_test(cmin, cmax, &lo[k], &hi[k]);
    }
    return UvLimits{lo[0], lo[1], hi[0], hi[1]};
}
