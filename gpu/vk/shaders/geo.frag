#version 450
#extension GL_GOOGLE_include_directive : require
// Untextured primitives: the colour (5-bit channels as c << 3 / 255) taken back from
// the sample to the console's integer position, then cut to 5 bits as the
// console shades: at 8 bits, rounded down, dithered first when the
// triangle asks. A triangle with its record takes its 8-bit channels from
// the exact planes instead (every fragment at scale 1, the top-left one of
// each console pixel above, see exact_pixel).
layout(location = 0) noperspective in vec4 v_col;
layout(location = 1) flat in vec2 v_back;
layout(location = 2) flat in int v_dither_scale;
layout(location = 3) flat in ivec4 v_exact0;
layout(location = 4) flat in ivec4 v_exact1;
layout(location = 0) out vec4 o_col;
// Set in the pipelines drawn while the drawing mode dithers.
layout(constant_id = 0) const bool kDither = false;
// Set in the pipelines that blend B + F / 4: the quarter goes out.
layout(constant_id = 1) const bool kQuarter = false;
#include "exact.glsl"
void main() {
    // The derivatives are taken in uniform control flow: the fragments of a
    // quad above scale 1 go both ways below.
    vec3 k = v_col.rgb * 255.0;
    k -= dFdx(k) * v_back.x + dFdy(k) * v_back.y;
    vec3 k8 = clamp(floor(k + 0.002), 0.0, 255.0);
    ExactTri tri;
    const uint flags = exact_flags(v_exact0, v_exact1);
    ivec2 p;
    if ((flags & kExactOn) != 0u && exact_pixel(v_exact1.w, p) && exact_setup(v_exact0, tri)) {
        // At scale 1 the vertex stage grew the triangle: the rasteriser's
        // own pixels are kept.
        if (exact_scale(v_exact1.w) == 1 && !exact_covers(v_exact0, p)) discard;
        const bool offset = (flags & kExactSampleOffset) != 0u;
        ivec3 c;
        for (int i = 0; i < 3; i++) c[i] = exact_value(tri, exact_values(v_exact0, v_exact1, 2 + i), p, offset);
        k8 = vec3(clamp(c, ivec3(0), ivec3(255)));
    }
    if (kDither && v_dither_scale > 0) {
        // The console's ordered dither by VRAM pixel (every sub-pixel of a
        // native pixel takes the same offset); the matrix, rows y = 0..3:
        // -4 0 -3 1 / 2 -2 3 -1 / -3 1 -4 0 / 3 -1 2 -2, from the bits of
        // x ^ y and y.
        ivec2 p = ivec2(floor(gl_FragCoord.xy / float(v_dither_scale)));
        int t = p.x ^ p.y;
        k8 = clamp(k8 + float(((t & 1) << 2 | (p.y & 1) << 1 | ((t >> 1) & 1)) - 4), 0.0, 255.0);
    }
    o_col = vec4(floor(k8 / (kQuarter ? 32.0 : 8.0)) * 8.0 / 255.0, v_col.a);
}
