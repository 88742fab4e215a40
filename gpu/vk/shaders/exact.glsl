// The triangle record of gpu/gr_exact.h in the fragment stages: a channel's
// plane through its three vertex values, evaluated in integers at the
// console pixel the fragment stands for and rounded down, the way the
// software rasteriser shades and textures. The record comes down flat as
// r0 = words 0-3 and r1 = words 4-6 (r1.w is the vertex stage's own: the
// target's integer x shift in its low 16 bits, the target's scale above).
//
// Everything wraps in 32 bits; the value times the area stays exact next to
// the triangle (it spans less than 1024 x 512 pixels). Integer division
// takes magnitudes, unsigned, rounded away from zero below zero.

const uint kExactOn = 1u;
const uint kExactSampleOffset = 2u;

struct ExactTri {
    ivec3 kx, ky, kc;  // barycentric weights k + kx * x + ky * y, signed so their sum is |area|
    uint area;         // |area|, non-zero
};

uint exact_flags(ivec4 r0, ivec4 r1) { return (uint(r1.z) >> 24) & 255u; }

ivec2 exact_vertex(int w) { return ivec2((w << 16) >> 16, w >> 16); }

// The triangle's weights from its integer vertices; false without area.
bool exact_setup(ivec4 r0, out ExactTri t) {
    const ivec2 p0 = exact_vertex(r0.x), p1 = exact_vertex(r0.y), p2 = exact_vertex(r0.z);
    const int x0 = p0.x, y0 = p0.y, x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y;
    const int a = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    const int s = a < 0 ? -1 : 1;
    t.kx = s * ivec3(y1 - y2, y2 - y0, y0 - y1);
    t.ky = s * ivec3(x2 - x1, x0 - x2, x1 - x0);
    t.kc = s * ivec3(x1 * y2 - x2 * y1, x2 * y0 - x0 * y2, x0 * y1 - x1 * y0);
    t.area = uint(a * s);
    return a != 0;
}

// Channel k's vertex values (k = 0..4: u, v, r, g, b).
ivec3 exact_values(ivec4 r0, ivec4 r1, int k) {
    int words[4] = int[4](r0.w, r1.x, r1.y, r1.z);
    ivec3 v;
    for (int i = 0; i < 3; i++) {
        const int j = k * 3 + i;
        v[i] = int((uint(words[j >> 2]) >> uint((j & 3) * 8)) & 255u);
    }
    return v;
}

// floor(n / area) for the plane of values v at pixel p; `offset` samples it
// 1/256 pixel right of and 2/256 below p, as textured triangles are.
int exact_value(ExactTri t, ivec3 v, ivec2 p, bool offset) {
    const int a = v.x * t.kx.x + v.y * t.kx.y + v.z * t.kx.z;
    const int b = v.x * t.ky.x + v.y * t.ky.y + v.z * t.ky.z;
    const int c = v.x * t.kc.x + v.y * t.kc.y + v.z * t.kc.z;
    int n = a * p.x + b * p.y + c;
    if (offset) n += (a + 2 * b) >> 8;
    if (n >= 0) return int(uint(n) / t.area);
    return -int((uint(-n) + t.area - 1u) / t.area);
}

// The target's scale from r1.w.
int exact_scale(int target) { return max(target >> 16, 1); }

// The console pixel p of this fragment, and whether the fragment is the
// top-left one of that pixel at the target's scale: the one whose sample
// lies where the console samples (1/256 right of the pixel's integer
// position, on its row), so that what is read back of a scaled surface
// (its top-left sub-pixels) equals scale 1. `target` is r1.w.
bool exact_pixel(int target, out ivec2 p) {
    const int shift = (target << 16) >> 16, scale = exact_scale(target);
    const ivec2 t = ivec2(floor(gl_FragCoord.xy));
    p = t / scale - ivec2(shift, 0);
    return t.x % scale == 0 && t.y % scale == 0;
}

// Where the software rasteriser's walk puts edge a-b (b below a) on row y:
// a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y) rounded up. That is what its
// 32.32 steps, rounded away from zero and started 2048 / 2^32 short of the
// next column, come to on a triangle the console draws (under 512 rows):
// the fraction they add is below 2^-21, a non-integer position lies at
// least 1/511 past a column.
int exact_edge_x(ivec2 a, ivec2 b, int y) {
    const int n = (b.x - a.x) * (y - a.y);
    const uint d = uint(b.y - a.y);
    if (n >= 0) return a.x + int((uint(n) + d - 1u) / d);
    return a.x - int(uint(-n) / d);
}

// Whether the software rasteriser covers console pixel p: its rows run from
// the top vertex's to the one above the bottom vertex's, each from the
// long edge (top to bottom) to the short one on that row, the column of
// the right one left out.
bool exact_covers(ivec4 r0, ivec2 p) {
    ivec2 t = exact_vertex(r0.x), m = exact_vertex(r0.y), b = exact_vertex(r0.z), s;
    if (m.y < t.y) s = t, t = m, m = s;
    if (b.y < m.y) s = m, m = b, b = s;
    if (m.y < t.y) s = t, t = m, m = s;
    if (p.y < t.y || p.y >= b.y) return false;
    const int xl = exact_edge_x(t, b, p.y);
    const int xs = p.y < m.y ? exact_edge_x(t, m, p.y) : exact_edge_x(m, b, p.y);
    return p.x >= min(xl, xs) && p.x < max(xl, xs);
}
