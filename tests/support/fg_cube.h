// A cube of flat faces for frame-generation tests and benches: its
// vertices carry GTE sources as the GPU's precise set-up sends them, and
// the camera turns a little about y and backs away between guest frames,
// so the in-between camera is a rigid motion the fit can follow.
#pragma once

#include <cmath>
#include <cstdint>

#include "gpu/gl/gl_frame_gen.h"
#include "gpu/gr_backend.h"

namespace fg_cube {

constexpr double kH = 600.0;
constexpr int kGrid = 4;  // quads per face side

struct V3 {
    double x, y, z;
};

inline V3 rot_y(const V3& p, double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {c * p.x + s * p.z, p.y, -s * p.x + c * p.z};
}

// The cube in camera space at time s (frames): P(s) = R(s d) P(0) + s t.
// Backing away keeps the picture of the later frame inside the earlier
// one's, so the background copied from the real frame shows nowhere but at
// the edges.
inline V3 cube_at(const V3& model, double s) {
    const V3 p0 = rot_y(model, 0.6);
    const V3 base{p0.x + 60.0, p0.y - 40.0, p0.z + 3000.0};
    const V3 r = rot_y(base, 0.004 * s);
    return {r.x, r.y, r.z + 150.0 * s};
}

struct Screen {
    int x, y;
};
inline Screen project(const V3& c, int by, double cx) {
    return {(int)std::lround(kH * c.x / c.z + cx), (int)std::lround(kH * c.y / c.z + 120.0) + by};
}

// One guest frame of the cube at time s into the 320 x 240 buffer at
// (0, by): the background, then the faces turned to the camera, each
// triangle preceded by its GTE sources when `sources`. cx: the screen x of
// the projection centre (the cube is drawn about 12 pixels right of it).
inline void draw(double s, int by, bool sources, double cx = 160.0) {
    gr_set_draw_area(0, by, 319, by + 239);
    gr_set_draw_offset(0, by);
    gr_fill_rect(0, by, 320, 240, 0x00404040u);
    static const uint32_t colours[6] = {0x0000C0u, 0x00C000u, 0xC00000u, 0x00C0C0u, 0xC000C0u, 0xC0C000u};
    for (int face = 0; face < 6; ++face) {
        const int axis = face / 2;
        const double side = (face & 1) ? 400.0 : -400.0;
        auto corner = [&](int i, int j) {
            const double u = -400.0 + 800.0 * i / kGrid, v = -400.0 + 800.0 * j / kGrid;
            return axis == 0 ? V3{side, u, v} : axis == 1 ? V3{u, side, v} : V3{u, v, side};
        };
        // Facing test on the centre's normal.
        const V3 n = axis == 0 ? V3{side, 0, 0} : axis == 1 ? V3{0, side, 0} : V3{0, 0, side};
        const V3 cc = cube_at(n, s), c0 = cube_at({0, 0, 0}, s);
        const V3 nn{cc.x - c0.x, cc.y - c0.y, cc.z - c0.z};
        if (nn.x * cc.x + nn.y * cc.y + nn.z * cc.z >= 0) continue;
        for (int i = 0; i < kGrid; ++i)
            for (int j = 0; j < kGrid; ++j) {
                const int q[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
                for (int t = 0; t < 2; ++t) {
                    const int* idx[3] = {q[0], q[1 + t], q[2 + t]};
                    uint32_t ids[3];
                    int32_t pos[9], h[3], xs[3], ys[3];
                    for (int k = 0; k < 3; ++k) {
                        const V3 c = cube_at(corner(idx[k][0], idx[k][1]), s);
                        const Screen p = project(c, by, cx);
                        ids[k] = (uint32_t)(face * 100 + idx[k][0] * 10 + idx[k][1] + 1);
                        pos[3 * k] = (int32_t)std::lround(c.x);
                        pos[3 * k + 1] = (int32_t)std::lround(c.y);
                        pos[3 * k + 2] = (int32_t)std::lround(c.z);
                        h[k] = (int32_t)kH;
                        xs[k] = p.x;
                        ys[k] = p.y;
                    }
                    if (sources) gl_renderer_fg_source(ids, pos, h, xs, ys);
                    gr_draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], colours[face]);
                }
            }
    }
}

}  // namespace fg_cube
