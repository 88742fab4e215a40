// Seam widening of depth-tested triangles: each edge moves outward by a
// fraction of a pixel so neighbouring polygons that meet at sub-pixel
// positions leave no gaps at high output scales; the vertex attributes are
// then re-interpolated at the moved vertices.
#include <algorithm>
#include <cmath>

#include "gpu/gl/gl_internal.h"

int seam_expand(float x[3], float y[3], float w, float b[9]) {
    if (!(w > 0.0f)) return 0;
    const double x0 = x[0], y0 = y[0], x1 = x[1], y1 = y[1], x2 = x[2], y2 = y[2];
    const double e = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
    if (std::fabs(e) < 1e-4) return 0;
    const double px[3] = {x0, x1, x2}, py[3] = {y0, y1, y2};
    // Outward unit normals of the edges 0->1, 1->2 and 2->0.
    const double f = e > 0.0 ? -1.0 : 1.0;
    double nx[3], ny[3];
    for (int k = 0; k < 3; ++k) {
        const int a = k, c = (k + 1) % 3;
        const double dx = px[c] - px[a], dy = py[c] - py[a];
        const double len = std::sqrt(dx * dx + dy * dy);
        if (len < 1e-5) return 0;
        nx[k] = f * -dy / len;
        ny[k] = f * dx / len;
    }
    double qx[3], qy[3];
    for (int k = 0; k < 3; ++k) {
        // Vertex k lies on edge k-1 (ending there) and edge k (starting there).
        const int p = (k + 2) % 3;
        const double sx = nx[p] + nx[k], sy = ny[p] + ny[k];
        const double dot = 1.0 + nx[p] * nx[k] + ny[p] * ny[k];
        double dx = 0.0, dy = 0.0;
        if (dot >= 0.25) {
            dx = sx / dot;
            dy = sy / dot;
        } else {
            const double len = std::sqrt(sx * sx + sy * sy);
            if (len > 1e-6) {
                dx = sx * 2.0 / len;
                dy = sy * 2.0 / len;
            }
        }
        qx[k] = px[k] + w * dx;
        qy[k] = py[k] + w * dy;
    }
    for (int k = 0; k < 3; ++k) {
        // Barycentric weights of the new vertex on the old triangle.
        const double l1 = ((qx[k] - x0) * (y2 - y0) - (qy[k] - y0) * (x2 - x0)) / e;
        const double l2 = ((x1 - x0) * (qy[k] - y0) - (y1 - y0) * (qx[k] - x0)) / e;
        b[3 * k + 0] = (float)(1.0 - l1 - l2);
        b[3 * k + 1] = (float)l1;
        b[3 * k + 2] = (float)l2;
    }
    for (int k = 0; k < 3; ++k) {
        x[k] = (float)qx[k];
        y[k] = (float)qy[k];
    }
    return 1;
}

void seam_attr_n(const float b[9], float* a, int stride, const float* p, int n) {
    float old[3][4];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < n; ++j) old[i][j] = a[i * stride + j];
    for (int k = 0; k < 3; ++k) {
        const float* bk = b + 3 * k;
        double sum = 0.0;
        if (p) sum = (double)bk[0] * p[0] + (double)bk[1] * p[1] + (double)bk[2] * p[2];
        for (int j = 0; j < n; ++j) {
            double v;
            if (p && sum > 1e-12)
                v = ((double)bk[0] * p[0] * old[0][j] + (double)bk[1] * p[1] * old[1][j] +
                     (double)bk[2] * p[2] * old[2][j]) /
                    sum;
            else
                v = (double)bk[0] * old[0][j] + (double)bk[1] * old[1][j] + (double)bk[2] * old[2][j];
            a[k * stride + j] = (float)v;
        }
    }
}

void seam_attr(const float b[9], float* a, int stride, const float* p) { seam_attr_n(b, a, stride, p, 3); }

void seam_sz(const float b[9], float z[3]) {
    const float old[3] = {z[0], z[1], z[2]};
    for (int k = 0; k < 3; ++k) {
        double s = 0.0;
        for (int i = 0; i < 3; ++i)
            if (old[i] != 0.0f) s += (double)b[3 * k + i] / old[i];
        if (s <= 1e-9) continue;
        z[k] = (float)std::clamp(1.0 / s, 1.0, 65535.0);
    }
}
