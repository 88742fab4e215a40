// The vertex stages' side of the exact record (gpu/gr_exact.h, exact.glsl):
// at scale 1 a triangle with its record is drawn grown by a margin, so that
// the GPU reaches every pixel the software rasteriser covers whatever the
// triangle's size; the fragment stages keep exactly those (exact_covers).
// Without it the samples, 1/256 pixel right of the console's integer
// positions, misjudge a pixel whose column lies less than 1/256 pixel inside
// an edge, which only edges over 256 rows tall can place.
//
// The growth scales the triangle about its incentre until every edge has
// moved out by kExactGrowMargin pixels: a thin triangle is lengthened much
// more, but its area grows by at most the margin times its perimeter plus
// the square of that over four times its area, a few thousand pixels at
// the worst, which the fragment stage drops. Every plane the fragment
// stage samples comes from the record, so the float varyings of the moved
// vertices go unused; channels equal on all three vertices (the mask bit)
// keep their value.

const float kExactGrowMargin = 1.0 / 32.0;

vec2 exact_grown(ivec4 r0, vec2 pos) {
    const vec2 a = vec2((r0.x << 16) >> 16, r0.x >> 16);
    const vec2 b = vec2((r0.y << 16) >> 16, r0.y >> 16);
    const vec2 c = vec2((r0.z << 16) >> 16, r0.z >> 16);
    const float la = length(b - c), lb = length(c - a), lc = length(a - b), per = la + lb + lc;
    const vec2 ab = b - a, ac = c - a;
    const float area2 = abs(ab.x * ac.y - ab.y * ac.x);
    if (area2 == 0.0 || per == 0.0) return pos;
    const vec2 centre = (la * a + lb * b + lc * c) / per;
    const float r = area2 / per;
    return centre + (pos - centre) * ((r + kExactGrowMargin) / r);
}

bool exact_grows(ivec3 r1, float scale) { return scale == 1.0 && ((uint(r1.z) >> 24) & 1u) != 0u; }
