#version 450
#extension GL_GOOGLE_include_directive : require
// Textured primitives: texels fetched from the raw 16-bit VRAM mirror
// (4-bit and 8-bit CLUT pages, direct 15-bit), texture window or clamp box,
// nearest or bilinear, semi-transparency pass selection and modulation.
layout(location = 0) noperspective in vec2 v_uv;
layout(location = 7) in vec2 v_uv_persp;
layout(location = 1) noperspective in vec4 v_col;
layout(location = 8) flat in int v_persp;
layout(location = 2) flat in ivec2 v_page;
layout(location = 3) flat in ivec2 v_clut;
layout(location = 4) flat in int v_depth;
layout(location = 5) flat in int v_raw;
layout(location = 6) flat in ivec4 v_clamp;
layout(location = 9) flat in ivec4 v_exact0;
layout(location = 10) flat in ivec4 v_exact1;
layout(location = 11) flat in int v_prim;

layout(location = 0) out vec4 o_col;

layout(set = 0, binding = 0) uniform usampler2D u_raw;
// Set in the pipelines drawn while the drawing mode dithers.
layout(constant_id = 0) const bool kDither = false;
// Set in the pipelines that blend B + F / 4: the quarter goes out.
layout(constant_id = 1) const bool kQuarter = false;

layout(push_constant) uniform Push {
    float bias;
    float x_shift;
    float half_width;
    int semi_pass;
    int force_mask;
    int filter_on;
    ivec4 tex_window;
} pc;

#include "exact.glsl"

uint raw_word(int x, int y) {
    return texelFetch(u_raw, ivec2(x & 1023, y & 511), 0).r & 0xFFFFu;
}

uint texel(int u, int v) {
    u &= 255;
    v &= 255;
    int mx = pc.tex_window.x, my = pc.tex_window.y;
    if ((mx | my) != 0) {
        u = (u & ~(mx * 8)) | ((pc.tex_window.z & mx) * 8);
        v = (v & ~(my * 8)) | ((pc.tex_window.w & my) * 8);
    } else {
        u = clamp(u, v_clamp.x, v_clamp.z);
        v = clamp(v, v_clamp.y, v_clamp.w);
    }
    if (v_depth == 0) {
        uint w = raw_word(v_page.x + (u >> 2), v_page.y + v);
        uint idx = (w >> uint((u & 3) * 4)) & 15u;
        return raw_word(v_clut.x + int(idx), v_clut.y);
    }
    if (v_depth == 1) {
        uint w = raw_word(v_page.x + (u >> 1), v_page.y + v);
        uint idx = (w >> uint((u & 1) * 8)) & 255u;
        return raw_word(v_clut.x + int(idx), v_clut.y);
    }
    return raw_word(v_page.x + u, v_page.y + v);
}

// The console's ordered dither by VRAM pixel (every sub-pixel of a native
// pixel takes the same offset), added to 8-bit channels, clamped, then cut
// to 5 bits. The matrix, rows y = 0..3: -4 0 -3 1 / 2 -2 3 -1 / -3 1 -4 0 /
// 3 -1 2 -2, is worked out from the bits of x ^ y and y.
vec3 dither5(vec3 k8) {
    float s = floor(0.5 / (pc.bias + 1.0 / 256.0) + 0.5);
    ivec2 p = ivec2(floor(gl_FragCoord.xy / max(s, 1.0)));
    int t = p.x ^ p.y;
    float d = float(((t & 1) << 2 | (p.y & 1) << 1 | ((t >> 1) & 1)) - 4);
    return floor(clamp(k8 + d, 0.0, 255.0) / 8.0) * 8.0 / 255.0;
}

vec3 rgb_of(uint c) {
    return vec3(float(c & 31u), float((c >> 5) & 31u), float((c >> 10) & 31u)) * 8.0 / 255.0;
}

void main() {
    // Each triangle's own depth, whole steps of a 24-bit or float depth
    // buffer: an opaque batch's bit-15 pass finds, by depth, the triangle
    // that drew each pixel last (the depth test is off everywhere else).
    gl_FragDepth = float((v_prim & 8191) + 1) * (1.0 / 16384.0);
    vec2 uv = v_persp != 0 ? v_uv_persp : v_uv;
    // Coverage samples rows exactly on the console's grid; texture
    // coordinates are taken 2/256 pixel lower (1/256 right of the integer
    // position they already are), where the software rasteriser and the
    // OpenGL renderer sample them, so that a coordinate counting down the
    // rows never lands exactly on a texel edge.
    uv += dFdy(uv) * (0.0078125 * 0.5 / (pc.bias + 1.0 / 256.0));
    // Vertex colours are taken at the same point.
    vec3 mcol = v_col.rgb + dFdy(v_col.rgb) * (0.0078125 * 0.5 / (pc.bias + 1.0 / 256.0));
    // A triangle with its record takes its texture coordinates and colours
    // from the exact planes instead (every fragment at scale 1, the top-left
    // one of each console pixel above, see exact_pixel): whole texels (the
    // centre of the texel, as nearest sampling reads it) and 8-bit colours.
    ExactTri tri;
    ivec2 p;
    const uint flags = exact_flags(v_exact0, v_exact1);
    if (pc.filter_on == 0 && (flags & kExactOn) != 0u && exact_pixel(v_exact1.w, p) && exact_setup(v_exact0, tri)) {
        // At scale 1 the vertex stage grew the triangle: the rasteriser's
        // own pixels are kept.
        if (exact_scale(v_exact1.w) == 1 && !exact_covers(v_exact0, p)) discard;
        const bool offset = (flags & kExactSampleOffset) != 0u;
        ivec3 c;
        for (int k = 0; k < 3; k++) c[k] = exact_value(tri, exact_values(v_exact0, v_exact1, 2 + k), p, offset);
        uv = vec2(ivec2(exact_value(tri, exact_values(v_exact0, v_exact1, 0), p, offset),
                        exact_value(tri, exact_values(v_exact0, v_exact1, 1), p, offset)) & 255) + 0.5;
        mcol = vec3(clamp(c, ivec3(0), ivec3(255))) / 256.0;
    }
    vec3 rgb;
    int semi;
    if (pc.filter_on == 0) {
        uint c = texel(int(floor(uv.x)), int(floor(uv.y)));
        if (c == 0u) discard;
        rgb = rgb_of(c);
        semi = int((c >> 15) & 1u);
    } else {
        vec2 p = uv + pc.bias;
        int i = int(floor(p.x)), j = int(floor(p.y));
        float fx = p.x - float(i) - 0.5, fy = p.y - float(j) - 0.5;
        int sx = fx < 0.0 ? -1 : 1, sy = fy < 0.0 ? -1 : 1;
        float wx = abs(fx), wy = abs(fy);
        uint c00 = texel(i, j);
        if (c00 == 0u) discard;
        uint c10 = texel(i + sx, j);
        uint c01 = texel(i, j + sy);
        uint c11 = texel(i + sx, j + sy);
        float w00 = (1.0 - wx) * (1.0 - wy);
        float w10 = c10 == 0u ? 0.0 : wx * (1.0 - wy);
        float w01 = c01 == 0u ? 0.0 : (1.0 - wx) * wy;
        float w11 = c11 == 0u ? 0.0 : wx * wy;
        float sum = w00 + w10 + w01 + w11;
        rgb = (w00 * rgb_of(c00) + w10 * rgb_of(c10) + w01 * rgb_of(c01) + w11 * rgb_of(c11)) / sum;
        float sb = (w00 * float(c00 >> 15) + w10 * float(c10 >> 15) + w01 * float(c01 >> 15) +
                    w11 * float(c11 >> 15)) / sum;
        semi = sb >= 0.5 ? 1 : 0;
    }
    if ((pc.semi_pass == 1 && semi == 1) || (pc.semi_pass == 2 && semi == 0)) discard;
    // v_raw 0: modulated; 1: raw; 2: modulated and dithered.
    if (v_raw != 1) {
        if (pc.filter_on == 0) {
            // The console's modulation: 5-bit texel channel times the 8-bit
            // colour (stored as colour / 256) over 128, clamped (over 16 at
            // 8 bits when dithered).
            vec3 k = floor(rgb * 31.875 + 0.5), m8 = floor(mcol * 256.0 + 0.01);
            if (kDither && v_raw == 2)
                rgb = dither5(floor(k * m8 / 16.0));
            else
                rgb = min(floor(k * m8 / 128.0), vec3(31.0)) * 8.0 / 255.0;
        } else {
            rgb = clamp(rgb * mcol * 2.0, 0.0, 1.0);
            if (kDither && v_raw == 2) rgb = dither5(floor(rgb * 255.0 + 0.002));
        }
    }
    // The quarter of a 5-bit colour is cut to 5 bits; a filtered one keeps
    // its 8 bits.
    if (kQuarter) rgb = pc.filter_on == 0 ? floor(rgb * (255.0 / 32.0) + 0.01) * (8.0 / 255.0) : rgb * 0.25;
    o_col = vec4(rgb, (semi == 1 || pc.force_mask == 1) ? 1.0 : 0.0);
}
