// Inclusive range of texels a textured primitive really samples. The right
// column and bottom row of a primitive are never drawn, so along an axis in
// which the texture coordinate changes in only one screen direction, the
// last texel is never reached.
#pragma once

#include <cstdint>

struct UvLimits {
    int32_t u_min;
    int32_t v_min;
    int32_t u_max;
    int32_t v_max;
};

// Triangle rule over integer vertices; `skip_adjust` leaves the plain
// minimum and maximum (used for perspective-correct triangles).
UvLimits uv_limits_triangle(const int x[3], const int y[3], const int u[3], const int v[3],
                            int skip_adjust);

// Rectangle rule over the texture span u0..u1, v0..v1.
UvLimits uv_limits_rect(int u0, int u1, int v0, int v1);
