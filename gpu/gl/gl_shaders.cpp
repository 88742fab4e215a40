// GLSL 3.30 texts of the OpenGL renderer's programs.
//
// VRAM-space stages take positions in console pixels and add u_shift
// (0.5/S - 1/256 for a target of scale S, see draw_shift), which puts the
// console's integer sampling grid just inside the target's pixel centres:
// a primitive covers the pixels the console covers and interpolated texture
// coordinates equal the console's at each pixel, except that an edge over
// 256 rows tall can pass between a pixel's integer position and its sample.
// At scale 1 a triangle with an exact record is grown and keeps the
// rasteriser's own pixels instead (ex_grown, ex_covers).
#include "gpu/gl/gl_internal.h"

const char* const kGlFullscreenUvVs = R"(#version 330
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The copy into an OpenXR swapchain texture: optional output gamma, then
// optional sRGB-to-linear conversion for a linear swapchain. The headset
// quad is opaque.
const char* const kGlXrColorFs = R"(#version 330
uniform sampler2D u_tex;
uniform float u_gamma;
uniform int u_linear;
in vec2 v_uv;
out vec4 frag;
void main() {
    vec3 c = texture(u_tex, v_uv).rgb;
    if (u_gamma != 1.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));
    if (u_linear != 0) c = mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
    frag = vec4(c, 1.0);
}
)";

const char* const kGlFullscreenVs = R"(#version 330
void main() {
    vec2 p = vec2(float((gl_VertexID * 2) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Shared tail of the present and blend stages: scanlines, then gamma.
#define KV_GL_POST_FUNCS                                                               \
    "uniform float u_gamma;\n"                                                         \
    "uniform int u_scanline;\n"                                                        \
    "uniform float u_scanline_strength;\n"                                             \
    "uniform float u_scanline_lines;\n"                                                \
    "uniform float u_scanline_scale;\n"                                                \
    "vec3 post(vec3 c, vec2 uv) {\n"                                                   \
    "    if (u_scanline != 0) {\n"                                                     \
    "        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"                  \
    "        if (gate > 0.0) {\n"                                                      \
    "            float p = fract(uv.y * u_scanline_lines);\n"                          \
    "            float beam = sin(3.14159265 * p);\n"                                  \
    "            c *= 1.0 - u_scanline_strength * gate * (1.0 - beam);\n"              \
    "        }\n"                                                                      \
    "    }\n"                                                                          \
    "    if (u_gamma > 0.0 && u_gamma != 1.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));\n" \
    "    return c;\n"                                                                  \
    "}\n"

const char* const kGlPresentFs = "#version 330\n"
    "uniform sampler2D u_tex;\n"
    "uniform vec4 u_uv_rect;\n"
    "uniform vec2 u_tex_size;\n"
    "uniform int u_sharp;\n"
    "uniform vec2 u_sharp_scale;\n"
    "uniform int u_chroma;\n"
    KV_GL_POST_FUNCS
    R"(in vec2 v_uv;
out vec4 frag;
vec2 rect_min() { return min(u_uv_rect.xy, u_uv_rect.zw); }
vec2 rect_max() { return max(u_uv_rect.xy, u_uv_rect.zw); }
vec4 sample_sharp(vec2 uv) {
    if (u_sharp == 1) {
        vec2 scale = max(u_sharp_scale, vec2(1.0));
        vec2 texel = uv * u_tex_size;
        vec2 tf = floor(texel);
        vec2 cd = texel - tf - 0.5;
        vec2 band = 0.5 - 0.5 / scale;
        vec2 f = (cd - clamp(cd, -band, band)) * scale + 0.5;
        vec2 q = clamp((tf + f) / u_tex_size, rect_min(), rect_max());
        return texture(u_tex, q);
    }
    if (u_sharp == 2) {
        vec2 sp = uv * u_tex_size;
        vec2 t1 = floor(sp - 0.5) + 0.5;
        vec2 f = sp - t1;
        vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
        vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
        vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
        vec2 w3 = f * f * (-0.5 + 0.5 * f);
        vec2 w12 = w1 + w2;
        vec2 t0 = (t1 - 1.0) / u_tex_size;
        vec2 t12 = (t1 + w2 / w12) / u_tex_size;
        vec2 t3 = (t1 + 2.0) / u_tex_size;
        vec4 c = vec4(0.0);
        c += texture(u_tex, vec2(t0.x, t0.y)) * w0.x * w0.y;
        c += texture(u_tex, vec2(t12.x, t0.y)) * w12.x * w0.y;
        c += texture(u_tex, vec2(t3.x, t0.y)) * w3.x * w0.y;
        c += texture(u_tex, vec2(t0.x, t12.y)) * w0.x * w12.y;
        c += texture(u_tex, vec2(t12.x, t12.y)) * w12.x * w12.y;
        c += texture(u_tex, vec2(t3.x, t12.y)) * w3.x * w12.y;
        c += texture(u_tex, vec2(t0.x, t3.y)) * w0.x * w3.y;
        c += texture(u_tex, vec2(t12.x, t3.y)) * w12.x * w3.y;
        c += texture(u_tex, vec2(t3.x, t3.y)) * w3.x * w3.y;
        return c;
    }
    if (u_sharp == 3) {
        vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));
        ivec2 n = ivec2(clamp(ceil(fp / 2.0), vec2(1.0), vec2(8.0)));
        vec2 stp = fp / vec2(n);
        vec2 first = uv * u_tex_size - fp / 2.0 + stp / 2.0;
        vec4 c = vec4(0.0);
        for (int j = 0; j < n.y; ++j)
            for (int i = 0; i < n.x; ++i) {
                vec2 q = clamp((first + stp * vec2(i, j)) / u_tex_size, rect_min(), rect_max());
                c += texture(u_tex, q);
            }
        return c / float(n.x * n.y);
    }
    return texture(u_tex, uv);
}
void main() {
    vec4 c = sample_sharp(v_uv);
    if (u_chroma != 0) {
        vec2 centre = (floor(v_uv * u_tex_size) + 0.5) / u_tex_size;
        vec3 cb = vec3(-0.168736, -0.331264, 0.5), cr = vec3(0.5, -0.418688, -0.081312);
        float sb = 0.0, sr = 0.0;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                float w = float((2 - abs(i)) * (2 - abs(j)));
                vec2 q = clamp(centre + vec2(i, j) / u_tex_size, rect_min(), rect_max());
                vec3 s = texture(u_tex, q).rgb;
                sb += w * dot(s, cb);
                sr += w * dot(s, cr);
            }
        sb /= 16.0;
        sr /= 16.0;
        float y = dot(c.rgb, vec3(0.299, 0.587, 0.114));
        c.rgb = clamp(vec3(y + 1.402 * sr, y - 0.344136 * sb - 0.714136 * sr, y + 1.772 * sb), 0.0, 1.0);
    }
    frag = vec4(post(c.rgb, v_uv), c.a);
}
)";

const char* const kGlBlendFs = "#version 330\n"
    "uniform sampler2D u_prev;\n"
    "uniform sampler2D u_curr;\n"
    "uniform float u_alpha;\n"
    "uniform int u_blend_mode;\n"
    "uniform vec4 u_uv_rect;\n"
    KV_GL_POST_FUNCS
    R"(in vec2 v_uv;
out vec4 frag;
void main() {
    vec4 p = texture(u_prev, v_uv), c = texture(u_curr, v_uv);
    float a = u_alpha;
    if (u_blend_mode == 1) {
        vec3 d = abs(p.rgb - c.rgb);
        float change = max(d.r, max(d.g, d.b));
        float safe = 1.0 - smoothstep(0.08, 0.20, change);
        a = mix(step(0.5, u_alpha), u_alpha, safe);
    }
    vec4 m = mix(p, c, a);
    frag = vec4(post(m.rgb, v_uv), m.a);
}
)";

// Native-wide x transform and PGXP depth shared by the drawing stages.
#define KV_GL_DRAW_VS_COMMON                                                                \
    "uniform float u_shift;\n"                                                              \
    "uniform float u_xoff;\n"                                                               \
    "uniform float u_xhalf;\n"                                                              \
    "uniform float u_xscale;\n"                                                             \
    "uniform float u_xcenter;\n"                                                            \
    "uniform float u_zbias;\n"                                                              \
    "float stretch_x(float x) {\n"                                                          \
    "    float c = u_xcenter;\n"                                                            \
    "    if (u_xscale < 0.0) {\n"                                                           \
    "        float s = -u_xscale, h = u_xhalf / s, l = c - h, r = c + h;\n"                 \
    "        if (x < l) return l + (x - l) * s;\n"                                          \
    "        if (x > r) return r + (x - r) * s;\n"                                          \
    "        return x;\n"                                                                   \
    "    }\n"                                                                               \
    "    return (x - c) * u_xscale + c;\n"                                                  \
    "}\n"                                                                                   \
    "float depth_of(float sz) {\n"                                                          \
    "    return 1.0 - 512.0 / (max(sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0), 1.0) + 256.0);\n" \
    "}\n"                                                                                   \
    "vec2 ndc_of(vec2 p) {\n"                                                               \
    "    return vec2((stretch_x(p.x) + u_shift + u_xoff) / u_xhalf - 1.0, (p.y + u_shift + 0.00390625) / 256.0 - 1.0);\n" \
    "}\n"

// The console's ordered dither: an offset from its 4x4 matrix by the VRAM
// pixel (target pixel over the scale S, so every sub-pixel of a native
// pixel takes the same offset) added to the 8-bit channels, clamped, then
// cut to 5 bits. The matrix, rows y = 0..3:
// -4 0 -3 1 / 2 -2 3 -1 / -3 1 -4 0 / 3 -1 2 -2, is worked out from the bits
// of x ^ y and y. S comes from u_shift = 0.5/S - 1/256.
#define KV_GL_DITHER_FUNCS                                                                  \
    "int draw_scale() { return max(int(floor(0.5 / (u_shift + 0.00390625) + 0.5)), 1); }\n" \
    "int dither_at(ivec2 p) {\n"                                                             \
    "    int t = p.x ^ p.y;\n"                                                               \
    "    return ((t & 1) << 2 | (p.y & 1) << 1 | ((t >> 1) & 1)) - 4;\n"                     \
    "}\n"                                                                                   \
    "vec3 dither5(vec3 k8) {\n"                                                             \
    "    ivec2 p = ivec2(floor(gl_FragCoord.xy / float(draw_scale())));\n"                   \
    "    float d = float(dither_at(p));\n"                                                   \
    "    return floor(clamp(k8 + d, 0.0, 255.0) / 8.0) * 8.0 / 255.0;\n"                    \
    "}\n"

// The triangle's exact shading record (gpu/gr_exact.h) as the vertex
// stages take it, in a_ex0 (words 0-3) and a_ex1 (words 4-6): ex_setup
// gives the triangle's positive area (0 when the record is off) and
// ex_plane(k) channel k's plane (a, b, c) over it, the numerator at pixel
// (x, y) being a * x + b * y + c, with the sampling offset folded into c
// when the record asks for it. All of it wraps in 32 bits.
//
// ex_grown: at scale 1, with exact colours, a triangle with a record is
// drawn grown by 1/32 pixel, so that the GPU reaches every pixel the
// software rasteriser covers whatever the triangle's size, and the
// fragment stage keeps exactly those (ex_covers). Without it the samples,
// 1/256 pixel right of the console's integer positions, misjudge a pixel
// whose column lies less than 1/256 pixel inside an edge, which only edges
// over 256 rows tall can place. The triangle is scaled about its incentre
// until every edge has moved out by the margin: a thin one is lengthened
// much more, but its area grows by at most the margin times its perimeter
// plus the square of that over four times its area, a few thousand pixels
// at the worst, which the fragment stage drops. Every plane the fragment
// stage samples then comes from the record, so the float varyings of the
// moved vertices go unused; those equal on all three vertices keep their
// value. Under the backdrop's x stretch, whose target columns are no whole
// console pixels, nothing is grown.
#define KV_GL_EXACT_VS                                                                      \
    "uniform int u_accurate;\n"                                                              \
    "ivec3 ex_kx, ex_ky, ex_kc;\n"                                                          \
    "int ex_sign;\n"                                                                         \
    "int ex_word(int j) { return j == 0 ? a_ex0.w : (j == 1 ? a_ex1.x : (j == 2 ? a_ex1.y : a_ex1.z)); }\n" \
    "int ex_byte(int j) { return (ex_word(j >> 2) >> ((j & 3) * 8)) & 255; }\n"            \
    "ivec2 ex_vertex(int w) { return ivec2((w << 16) >> 16, w >> 16); }\n"                   \
    "int ex_setup() {\n"                                                                     \
    "    if ((ex_byte(15) & 1) == 0) return 0;\n"                                            \
    "    ivec2 p0 = ex_vertex(a_ex0.x), p1 = ex_vertex(a_ex0.y), p2 = ex_vertex(a_ex0.z);\n"  \
    "    int A = (p1.x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p1.y - p0.y);\n"           \
    "    if (A == 0) return 0;\n"                                                            \
    "    ex_sign = A < 0 ? -1 : 1;\n"                                                        \
    "    ex_kx = ivec3(p1.y - p2.y, p2.y - p0.y, p0.y - p1.y);\n"                            \
    "    ex_ky = ivec3(p2.x - p1.x, p0.x - p2.x, p1.x - p0.x);\n"                            \
    "    ex_kc = ivec3(p1.x * p2.y - p2.x * p1.y, p2.x * p0.y - p0.x * p2.y, p0.x * p1.y - p1.x * p0.y);\n" \
    "    return A * ex_sign;\n"                                                              \
    "}\n"                                                                                   \
    "ivec3 ex_plane(int k) {\n"                                                              \
    "    ivec3 v = ivec3(ex_byte(3 * k), ex_byte(3 * k + 1), ex_byte(3 * k + 2));\n"         \
    "    ivec3 a = v * ex_kx, b = v * ex_ky, c = v * ex_kc;\n"                                \
    "    ivec3 p = ex_sign * ivec3(a.x + a.y + a.z, b.x + b.y + b.z, c.x + c.y + c.z);\n"    \
    "    if ((ex_byte(15) & 2) != 0) p.z += (p.x + 2 * p.y) >> 8;\n"                         \
    "    return p;\n"                                                                        \
    "}\n"                                                                                   \
    "vec2 ex_grown(vec2 pos) {\n"                                                            \
    "    if ((ex_byte(15) & 1) == 0 || u_accurate == 0 || u_xscale != 1.0) return pos;\n"    \
    "    if (max(int(floor(0.5 / (u_shift + 0.00390625) + 0.5)), 1) != 1) return pos;\n"    \
    "    vec2 a = vec2(ex_vertex(a_ex0.x)), b = vec2(ex_vertex(a_ex0.y)), c = vec2(ex_vertex(a_ex0.z));\n" \
    "    float la = length(b - c), lb = length(c - a), lc = length(a - b), per = la + lb + lc;\n" \
    "    float area2 = abs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));\n"        \
    "    if (area2 == 0.0) return pos;\n"                                                    \
    "    vec2 centre = (la * a + lb * b + lc * c) / per;\n"                                   \
    "    float r = area2 / per;\n"                                                           \
    "    return centre + (pos - centre) * ((r + 0.03125) / r);\n"                            \
    "}\n"

// A plane's value at console pixel q: the numerator over the positive area,
// rounded down (the magnitude divided unsigned, away from zero below 0).
// ex_pixel: whether the fragment is the top-left one of its console pixel
// at the target's scale S, the one that samples where the console does
// (its position lies 1/256 right of the pixel's integer position and on
// its row, see u_shift; the others lie whole 1/S steps further), and the
// pixel q. Those fragments take the exact planes, so that what is read
// back of a scaled surface (its top-left sub-pixels) equals scale 1; the
// others keep the float varyings. Both come from the fragment's own
// position: target pixel t is console pixel t / S less the surface's x
// offset u_xoff (whole pixels), as the vertex stage places VRAM on a
// target S times its size. An interpolated position would not do: on a
// long thin triangle (grown at scale 1 most of all) the GPU's rounding of
// the vertices to its sub-pixel grid tilts the interpolation enough to
// misplace it by pixels, and a fragment taken for a sub-pixel would skip
// the edge test. Only under the backdrop's x stretch, where target columns
// are no whole console pixels, is the interpolated position used.
// ex_was_grown: whether the vertex stage grew a triangle with a record
// (ex_grown), so that its fragment stage keeps the rasteriser's pixels.
// ex_covers: whether the software rasteriser covers console pixel q of the
// triangle whose packed vertices are vs (a_ex0.xyz). Its rows run from the
// top vertex's to the one above the bottom vertex's, each from the long
// edge (top to bottom) to the short one on that row, the column of the
// right one left out; an edge a-b (b below a) lies on row y at
// a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y) rounded up (ex_edge_x). That
// is what the walk's 32.32 steps, rounded away from zero and started
// 2048 / 2^32 short of the next column, come to on a triangle the console
// draws (under 512 rows): the fraction they add is below 2^-21, and a
// non-integer position lies at least 1/511 past a column.
#define KV_GL_EXACT_FS                                                                      \
    "uniform float u_xoff;\n"                                                                \
    "uniform float u_xscale;\n"                                                              \
    "bool ex_pixel(vec2 cpos, out ivec2 q) {\n"                                             \
    "    int s = draw_scale();\n"                                                            \
    "    if (u_xscale == 1.0) {\n"                                                           \
    "        ivec2 t = ivec2(floor(gl_FragCoord.xy));\n"                                     \
    "        q = ivec2(t.x / s - int(floor(u_xoff + 0.5)), t.y / s);\n"                      \
    "        return t.x % s == 0 && t.y % s == 0;\n"                                         \
    "    }\n"                                                                                \
    "    float e = 0.25 / float(s);\n"                                                       \
    "    vec2 p = cpos + e, f = p - floor(p);\n"                                             \
    "    q = ivec2(floor(p));\n"                                                             \
    "    return f.x < 2.0 * e && f.y < 2.0 * e;\n"                                           \
    "}\n"                                                                                   \
    "int ex_value(ivec3 p, ivec2 q, int area) {\n"                                           \
    "    int n = p.x * q.x + p.y * q.y + p.z;\n"                                             \
    "    if (n >= 0) return int(uint(n) / uint(area));\n"                                    \
    "    return -int((uint(-n) + uint(area) - 1u) / uint(area));\n"                          \
    "}\n"                                                                                   \
    "ivec2 ex_at(int w) { return ivec2((w << 16) >> 16, w >> 16); }\n"                        \
    "int ex_edge_x(ivec2 a, ivec2 b, int y) {\n"                                              \
    "    int n = (b.x - a.x) * (y - a.y);\n"                                                  \
    "    uint d = uint(b.y - a.y);\n"                                                         \
    "    if (n >= 0) return a.x + int((uint(n) + d - 1u) / d);\n"                             \
    "    return a.x - int(uint(-n) / d);\n"                                                   \
    "}\n"                                                                                    \
    "bool ex_was_grown() { return u_accurate != 0 && u_xscale == 1.0 && draw_scale() == 1; }\n" \
    "bool ex_covers(ivec3 vs, ivec2 q) {\n"                                                   \
    "    ivec2 t = ex_at(vs.x), m = ex_at(vs.y), b = ex_at(vs.z), s;\n"                       \
    "    if (m.y < t.y) { s = t; t = m; m = s; }\n"                                           \
    "    if (b.y < m.y) { s = m; m = b; b = s; }\n"                                           \
    "    if (m.y < t.y) { s = t; t = m; m = s; }\n"                                           \
    "    if (q.y < t.y || q.y >= b.y) return false;\n"                                        \
    "    int xl = ex_edge_x(t, b, q.y);\n"                                                    \
    "    int xs = q.y < m.y ? ex_edge_x(t, m, q.y) : ex_edge_x(m, b, q.y);\n"                 \
    "    return q.x >= min(xl, xs) && q.x < max(xl, xs);\n"                                   \
    "}\n"

const char* const kGlGeometryVs = "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec4 a_col;\n"
    "layout(location = 2) in ivec4 a_ex0;\n"
    "layout(location = 3) in ivec3 a_ex1;\n"
    KV_GL_DRAW_VS_COMMON
    KV_GL_EXACT_VS
    R"(noperspective out vec4 v_col;
smooth out vec3 v_pcol;
flat out int v_cp;
flat out int v_dither;
flat out int v_quarter;
noperspective out vec2 v_cpos;
flat out int v_earea;
flat out ivec3 v_er, v_eg, v_eb;
flat out ivec3 v_exy;
void main() {
    vec2 pos = ex_grown(a_pos);
    v_cpos = pos;
    v_exy = a_ex0.xyz;
    v_earea = ex_setup();
    v_er = v_earea > 0 ? ex_plane(2) : ivec3(0);
    v_eg = v_earea > 0 ? ex_plane(3) : ivec3(0);
    v_eb = v_earea > 0 ? ex_plane(4) : ivec3(0);
    float a = a_col.a;
    // Dithered triangles come with 2 added to red, primitives blended
    // B + F / 4 with 2 added to green.
    v_dither = a_col.r > 1.5 ? 1 : 0;
    v_quarter = a_col.g > 1.5 ? 1 : 0;
    vec3 rgb = a_col.rgb - vec3(2.0 * float(v_dither), 2.0 * float(v_quarter), 0.0);
    float m = 0.0, zn = 0.0, w = 1.0;
    int cp = 0;
    if (a < 0.0) {
        zn = 0.9999;
    } else {
        float code = floor(a / 2.0);
        m = a - 2.0 * code;
        cp = code >= 65536.0 ? 1 : 0;
        float sz = code - 65536.0 * float(cp);
        if (sz > 0.5) {
            zn = depth_of(sz);
            if (cp == 1) w = sz / 1024.0;
        }
    }
    v_col = vec4(rgb, m);
    v_pcol = rgb;
    v_cp = cp;
    gl_Position = vec4(ndc_of(pos) * w, zn * w, w);
}
)";

// Untextured primitives. With exact colours (u_accurate) the colour is cut
// to 5 bits as the console shades: at 8 bits, rounded down, dithered first
// when the triangle asks. A triangle with an exact record takes each
// channel from its plane at the console pixel (every fragment at scale 1,
// the top-left one of each pixel above, see ex_pixel); otherwise the colour is
// taken back from the sample, 1/256 pixel right of the console's integer
// position (and on its row), to that position.
const char* const kGlGeometryFs = R"(#version 330
noperspective in vec4 v_col;
smooth in vec3 v_pcol;
flat in int v_cp;
flat in int v_dither;
flat in int v_quarter;
noperspective in vec2 v_cpos;
flat in int v_earea;
flat in ivec3 v_er, v_eg, v_eb;
flat in ivec3 v_exy;
uniform float u_shift;
uniform int u_accurate;
out vec4 frag;
)" KV_GL_DITHER_FUNCS KV_GL_EXACT_FS R"(
void main() {
    if (v_cp == 1) {
        frag = vec4(v_pcol, v_col.a);
        return;
    }
    vec4 c = v_col;
    vec3 k = c.rgb * 255.0;
    k -= dFdx(k) * (0.001953125 / (u_shift + 0.00390625));
    ivec2 q;
    if (u_accurate != 0) {
        if (v_earea > 0 && ex_pixel(v_cpos, q)) {
            // At scale 1 the vertex stage grew the triangle: the
            // rasteriser's own pixels are kept.
            if (ex_was_grown() && !ex_covers(v_exy, q)) discard;
            ivec3 e = ivec3(ex_value(v_er, q, v_earea), ex_value(v_eg, q, v_earea), ex_value(v_eb, q, v_earea));
            ivec3 k8 = clamp(e, 0, 255);
            if (v_dither != 0) k8 = clamp(k8 + dither_at(q), 0, 255);
            c.rgb = vec3(k8 >> 3) * 8.0 / 255.0;
        } else {
            vec3 k8 = clamp(floor(k + 0.002), 0.0, 255.0);
            if (v_dither != 0)
                c.rgb = dither5(k8);
            else
                c.rgb = floor(k8 / 8.0) * 8.0 / 255.0;
        }
        // B + F / 4 (the fixed blend's constant quarter, 64/255) adds the
        // quarter rounded down to 5 bits, as the console does: one kept at
        // 8 bits would leave low bits in the target that a later blend over
        // the same pixel carries into its 5-bit result.
        if (v_quarter != 0) c.rgb = floor(floor(c.rgb * 31.875 + 0.5) / 4.0) / 8.0;
    }
    frag = c;
}
)";

const char* const kGlTexturedVs = "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec2 a_uv;\n"
    "layout(location = 2) in vec4 a_col;\n"
    "layout(location = 3) in vec2 a_tpage;\n"
    "layout(location = 4) in vec2 a_clut;\n"
    "layout(location = 5) in float a_depth;\n"
    "layout(location = 6) in float a_raw;\n"
    "layout(location = 7) in vec4 a_limits;\n"
    "layout(location = 8) in float a_semi;\n"
    "layout(location = 9) in float a_q;\n"
    "layout(location = 10) in float a_twin;\n"
    "layout(location = 11) in vec4 a_hd_source;\n"
    "layout(location = 12) in float a_hd_mode;\n"
    "layout(location = 13) in float a_filter;\n"
    "layout(location = 14) in ivec4 a_ex0;\n"
    "layout(location = 15) in ivec3 a_ex1;\n"
    KV_GL_DRAW_VS_COMMON
    KV_GL_EXACT_VS
    R"(noperspective out vec2 v_uv;
smooth out vec2 v_puv;
noperspective out vec3 v_col;
smooth out vec3 v_pcol;
flat out int v_persp;
flat out ivec2 v_tpage;
flat out ivec2 v_clut;
flat out int v_depth;
flat out int v_raw;
flat out ivec4 v_limits;
flat out int v_semi;
flat out int v_twin;
flat out vec4 v_hd_source;
flat out int v_hd_mode;
flat out int v_filter;
flat out int v_cp;
noperspective out vec2 v_cpos;
flat out int v_earea;
flat out ivec3 v_eu, v_ev, v_er, v_eg, v_eb;
flat out ivec3 v_exy;
int ri(float v) { return int(v + 0.5); }
void main() {
    vec2 pos = ex_grown(a_pos);
    v_cpos = pos;
    v_exy = a_ex0.xyz;
    v_earea = ex_setup();
    v_eu = v_earea > 0 ? ex_plane(0) : ivec3(0);
    v_ev = v_earea > 0 ? ex_plane(1) : ivec3(0);
    v_er = v_earea > 0 ? ex_plane(2) : ivec3(0);
    v_eg = v_earea > 0 ? ex_plane(3) : ivec3(0);
    v_eb = v_earea > 0 ? ex_plane(4) : ivec3(0);
    v_uv = a_uv;
    v_puv = a_uv;
    v_col = a_col.rgb;
    v_pcol = a_col.rgb;
    v_persp = a_q > 0.0 ? 1 : 0;
    v_tpage = ivec2(ri(a_tpage.x), ri(a_tpage.y));
    v_clut = ivec2(ri(a_clut.x), ri(a_clut.y));
    v_depth = ri(a_depth);
    v_raw = ri(a_raw);
    v_limits = ivec4(floor(a_limits + 0.5));
    v_semi = ri(a_semi);
    v_twin = ri(a_twin);
    v_hd_source = a_hd_source;
    v_hd_mode = ri(a_hd_mode);
    v_filter = ri(a_filter);
    float w = a_q > 0.0 ? 1.0 / a_q : 1.0;
    float pz = a_col.a < 0.0 ? -a_col.a : 0.0;
    int cp = pz >= 65536.0 ? 1 : 0;
    float sz = pz - 65536.0 * float(cp);
    float zn = 0.0;
    if (sz > 0.5) {
        zn = depth_of(sz);
        if (a_q <= 0.0 && cp == 1) w = sz / 1024.0;
    }
    v_cp = cp;
    gl_Position = vec4(ndc_of(pos) * w, zn * w, w);
}
)";

const char* const kGlTexturedFs = R"(#version 330
uniform usampler2D u_vram;
uniform usampler2D u_palette;
uniform sampler2D u_hd_texture;
uniform int u_semipass;
uniform int u_semimode;
uniform int u_maskset;
uniform int u_aniso;
uniform int u_accurate;
uniform float u_shift;
noperspective in vec2 v_uv;
smooth in vec2 v_puv;
noperspective in vec3 v_col;
smooth in vec3 v_pcol;
flat in int v_persp;
flat in ivec2 v_tpage;
flat in ivec2 v_clut;
flat in int v_depth;
flat in int v_raw;
flat in ivec4 v_limits;
flat in int v_semi;
flat in int v_twin;
flat in vec4 v_hd_source;
flat in int v_hd_mode;
flat in int v_filter;
flat in int v_cp;
noperspective in vec2 v_cpos;
flat in int v_earea;
flat in ivec3 v_eu, v_ev, v_er, v_eg, v_eb;
flat in ivec3 v_exy;
out vec4 frag;
out vec4 blend_factor;
)" KV_GL_DITHER_FUNCS KV_GL_EXACT_FS R"(

uint vram_at(int x, int y) {
    x &= 1023;
    y &= 511;
    ivec2 s = textureSize(u_vram, 0);
    if (x >= s.x || y >= s.y) return 0u;
    return texelFetch(u_vram, ivec2(x, y), 0).r;
}
uint clut_at(int x, int y) {
    x &= 1023;
    y &= 511;
    ivec2 s = textureSize(u_palette, 0);
    if (x >= s.x || y >= s.y) return 0u;
    return texelFetch(u_palette, ivec2(x, y), 0).r;
}
bool has_window() { return (v_twin & 1023) != 0; }
ivec2 windowed(ivec2 p) {
    p &= 255;
    int mx = v_twin & 31, my = (v_twin >> 5) & 31, ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;
    if (mx != 0 || my != 0) {
        p.x = (p.x & ~(mx * 8)) | ((ox & mx) * 8);
        p.y = (p.y & ~(my * 8)) | ((oy & my) * 8);
    } else {
        p = clamp(p, v_limits.xy, v_limits.zw);
    }
    return p;
}
uint fetch(ivec2 p) {
    p = windowed(p);
    if (v_depth == 0) {
        uint w = vram_at(v_tpage.x + p.x / 4, v_tpage.y + p.y);
        uint i = (w >> uint((p.x & 3) * 4)) & 15u;
        return clut_at(v_clut.x + int(i), v_clut.y);
    }
    if (v_depth == 1) {
        uint w = vram_at(v_tpage.x + p.x / 2, v_tpage.y + p.y);
        uint i = (w >> uint((p.x & 1) * 8)) & 255u;
        return clut_at(v_clut.x + int(i), v_clut.y);
    }
    return vram_at(v_tpage.x + p.x, v_tpage.y + p.y);
}
uint stable_texel(ivec2 p) {
    if (!has_window()) p = clamp(p, v_limits.xy, v_limits.zw);
    return fetch(p);
}
vec3 col5(uint w) {
    vec3 k = vec3(float(w & 31u), float((w >> 5) & 31u), float((w >> 10) & 31u));
    return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;
}
float stp_of(uint w) { return (w & 0x8000u) != 0u ? 1.0 : 0.0; }
vec4 stable_bilinear(vec2 uv, float stp) {
    vec2 p = uv - 0.5;
    vec2 f = fract(p);
    ivec2 b = ivec2(floor(p));
    vec4 s = vec4(0.0);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            uint w = stable_texel(b + ivec2(i, j));
            if (w == 0u || stp_of(w) != stp) continue;
            float wt = (i == 1 ? f.x : 1.0 - f.x) * (j == 1 ? f.y : 1.0 - f.y);
            s += vec4(col5(w), 1.0) * wt;
        }
    return s;
}
vec3 hd_texel(vec2 uv) {
    ivec2 p = windowed(ivec2(floor(uv)));
    vec2 t = (vec2(p) + fract(uv) - v_hd_source.xy) / max(v_hd_source.zw, vec2(1.0));
    ivec2 s = textureSize(u_hd_texture, 0);
    return texelFetch(u_hd_texture, clamp(ivec2(floor(t * vec2(s))), ivec2(0), s - 1), 0).rgb;
}
vec4 hd_rgba(vec2 uv) {
    ivec2 p = windowed(ivec2(floor(uv)));
    vec2 t = (vec2(p) + fract(uv) - v_hd_source.xy) / max(v_hd_source.zw, vec2(1.0));
    ivec2 s = textureSize(u_hd_texture, 0);
    return texelFetch(u_hd_texture, clamp(ivec2(floor(t * vec2(s))), ivec2(0), s - 1), 0);
}
vec3 lod_sample(vec2 uv, vec2 dx, vec2 dy, float stp, vec3 base) {
    float lx = length(dx), ly = length(dy);
    vec2 major_axis = lx >= ly ? dx : dy;
    float major = max(lx, ly), minor = max(min(lx, ly), 1.0);
    if (major <= 1.0) return base;
    int n = int(clamp(ceil(major / minor), 1.0, float(max(u_aniso, 1))));
    float box = max(minor, major / float(n));
    int k = int(clamp(ceil(box), 1.0, 8.0));
    while (k > 1 && n * k * k > 64) --k;
    vec2 bx = lx < 1e-6 ? vec2(box, 0.0) : normalize(dx) * box;
    vec2 by = ly < 1e-6 ? vec2(0.0, box) : normalize(dy) * box;
    vec3 sum = vec3(0.0);
    float cnt = 0.0;
    for (int t = 0; t < n; ++t) {
        vec2 c = uv + major_axis * ((float(t) + 0.5) / float(n) - 0.5);
        for (int i = 0; i < k; ++i)
            for (int j = 0; j < k; ++j) {
                vec2 q = c + bx * ((float(i) + 0.5) / float(k) - 0.5) + by * ((float(j) + 0.5) / float(k) - 0.5);
                uint w = stable_texel(ivec2(floor(q)));
                if (w == 0u || stp_of(w) != stp) continue;
                sum += col5(w);
                cnt += 1.0;
            }
    }
    return cnt > 0.0 ? sum / cnt : base;
}
float dist(uint a, uint b) {
    vec3 d = col5(a) - col5(b);
    float y = abs(dot(d, vec3(0.299, 0.587, 0.114)));
    float u = abs(dot(d, vec3(-0.169, -0.331, 0.5)));
    float v = abs(dot(d, vec3(0.5, -0.419, -0.081)));
    return 48.0 * y + 7.0 * u + 6.0 * v + (((a == 0u) != (b == 0u)) ? 64.0 : 0.0);
}
vec3 xbr_sample(vec2 uv, uint E, vec2 fw) {
    ivec2 e = ivec2(floor(uv));
    vec2 f = fract(uv);
    ivec2 s = ivec2(f.x < 0.5 ? -1 : 1, f.y < 0.5 ? -1 : 1);
    vec2 l = vec2(s.x < 0 ? 1.0 - f.x : f.x, s.y < 0 ? 1.0 - f.y : f.y);
    if (max(fw.x, fw.y) >= 0.5) return col5(E);
    uint F = stable_texel(e + ivec2(1, 0) * s), H = stable_texel(e + ivec2(0, 1) * s);
    if (E == F || E == H) return col5(E);
    uint I = stable_texel(e + ivec2(1, 1) * s), B = stable_texel(e + ivec2(0, -1) * s);
    uint C = stable_texel(e + ivec2(1, -1) * s), D = stable_texel(e + ivec2(-1, 0) * s);
    uint G = stable_texel(e + ivec2(-1, 1) * s), F4 = stable_texel(e + ivec2(2, 0) * s);
    uint I4 = stable_texel(e + ivec2(2, 1) * s), H5 = stable_texel(e + ivec2(0, 2) * s);
    uint I5 = stable_texel(e + ivec2(1, 2) * s);
    float we = dist(E, C) + dist(E, G) + dist(I, H5) + dist(I, F4) + 4.0 * dist(H, F);
    float wi = dist(H, D) + dist(H, I5) + dist(F, I4) + dist(F, B) + 4.0 * dist(E, I);
    if (!(we < wi)) return col5(E);
    uint P = dist(E, F) <= dist(E, H) ? F : H;
    if (P == 0u) return col5(E);
    float a = clamp((l.x + l.y - 1.5) / max(fw.x + fw.y, 0.001) + 0.5, 0.0, 1.0);
    return mix(col5(E), col5(P), a);
}
void main() {
    int mode = v_filter & 15;
    // A triangle with an exact record takes its texture coordinates and
    // colours from their planes at the console pixel eq (every fragment at
    // scale 1, the top-left one of each pixel above).
    ivec2 eq;
    bool exact = ex_pixel(v_cpos, eq) && v_earea > 0;
    vec2 uv = v_persp != 0 ? v_puv : v_uv;
    vec2 dx = dFdx(uv), dy = dFdy(uv);
    // Coverage samples rows exactly on the console's grid; texture
    // coordinates are taken 2/256 pixel lower (1/256 right of the integer
    // position they already are), where the software rasteriser samples its
    // texture planes, so that a coordinate counting down the rows never
    // lands exactly on a texel edge.
    uv += dy * (0.0078125 * 0.5 / (u_shift + 0.00390625));
    // Vertex colours are taken at the same point.
    vec3 mcol = v_cp != 0 ? v_pcol : v_col;
    mcol += dFdy(mcol) * (0.0078125 * 0.5 / (u_shift + 0.00390625));
    vec2 uv0 = uv;
    // At scale 1 with exact colours the vertex stage grew the triangle: the
    // rasteriser's own pixels are kept.
    if (exact && ex_was_grown() && !ex_covers(v_exy, eq)) discard;
    vec3 rgb;
    float stp;
    if (v_hd_mode != 0) {
        vec4 h = hd_rgba(uv);
        rgb = h.rgb;
        if (v_hd_mode == 1) {
            if (h.a == 0.0) discard;
            uint nw = fetch(ivec2(floor(uv)));
            if (nw == 0u) discard;
            stp = stp_of(nw);
        } else if (v_hd_mode == 2) {
            if (h.a < 128.0 / 255.0) discard;
            stp = 0.0;
        } else if (v_hd_mode == 4) {
            if (h.a == 0.0) discard;
            stp = h.a < 1.0 ? 1.0 : 0.0;
        } else {
            stp = h.a <= 242.0 / 255.0 ? 1.0 : 0.0;
            if (h == vec4(0.0) || (stp == 0.0 && rgb == vec3(0.0))) discard;
        }
    } else if (mode == 0) {
        ivec2 t = exact ? ivec2(ex_value(v_eu, eq, v_earea), ex_value(v_ev, eq, v_earea)) : ivec2(floor(uv));
        uint w = fetch(t);
        if (w == 0u) discard;
        rgb = col5(w);
        stp = stp_of(w);
    } else if (mode == 3) {
        uint w = stable_texel(ivec2(floor(uv)));
        if (w == 0u) discard;
        stp = stp_of(w);
        rgb = xbr_sample(uv, w, abs(dx) + abs(dy));
    } else if (mode == 2) {
        uv += u_shift;
        uint w = stable_texel(ivec2(floor(uv)));
        if (w == 0u) discard;
        stp = stp_of(w);
        vec2 sdx = dx * min(1.0, 8.0 / max(length(dx), 0.001));
        vec2 sdy = dy * min(1.0, 8.0 / max(length(dy), 0.001));
        int nx = int(clamp(ceil(length(dx)), 1.0, 4.0)), ny = int(clamp(ceil(length(dy)), 1.0, 4.0));
        vec4 sum = vec4(0.0);
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                sum += stable_bilinear(uv + sdx * ((float(x) + 0.5) / float(nx) - 0.5) +
                                       sdy * ((float(y) + 0.5) / float(ny) - 0.5), stp);
        rgb = sum.a > 0.00001 ? sum.rgb / sum.a : col5(w);
    } else {
        uv += u_shift;
        ivec2 i0 = ivec2(floor(uv));
        float fx = uv.x - float(i0.x) - 0.5, fy = uv.y - float(i0.y) - 0.5;
        int sx = fx < 0.0 ? -1 : 1, sy = fy < 0.0 ? -1 : 1;
        fx = abs(fx);
        fy = abs(fy);
        uint c00 = fetch(i0);
        if (c00 == 0u) discard;
        uint c10 = fetch(i0 + ivec2(sx, 0)), c01 = fetch(i0 + ivec2(0, sy)), c11 = fetch(i0 + ivec2(sx, sy));
        float w00 = (1.0 - fx) * (1.0 - fy);
        float w10 = c10 == 0u ? 0.0 : fx * (1.0 - fy);
        float w01 = c01 == 0u ? 0.0 : (1.0 - fx) * fy;
        float w11 = c11 == 0u ? 0.0 : fx * fy;
        float ws = w00 + w10 + w01 + w11;
        rgb = (col5(c00) * w00 + col5(c10) * w10 + col5(c01) * w01 + col5(c11) * w11) / ws;
        float sm = (stp_of(c00) * w00 + stp_of(c10) * w10 + stp_of(c01) * w01 + stp_of(c11) * w11) / ws;
        stp = sm >= 0.5 ? 1.0 : 0.0;
    }
    if ((v_filter & 16) != 0 && v_hd_mode == 0) rgb = lod_sample(uv0, dx, dy, stp, rgb);
    if (u_semipass == 1 && stp > 0.5) discard;
    if (u_semipass == 2 && stp < 0.5) discard;
    if (v_raw != 1) {
        // v_raw 0: modulated; 2: modulated and dithered.
        vec3 m = mcol;
        if (u_accurate != 0 && mode == 0 && v_hd_mode == 0 && (v_filter & 16) == 0) {
            // The console's modulation: 5-bit texel channel times the 8-bit
            // colour over 128, clamped (over 16 at 8 bits when dithered).
            vec3 k = floor(rgb * 31.875 + 0.5), m8 = floor(m * 255.0 + 0.01);
            if (exact)
                m8 = vec3(clamp(ivec3(ex_value(v_er, eq, v_earea), ex_value(v_eg, eq, v_earea),
                                      ex_value(v_eb, eq, v_earea)), 0, 255));
            if (exact && v_raw == 2)
                rgb = floor(clamp(floor(k * m8 / 16.0) + float(dither_at(eq)), 0.0, 255.0) / 8.0) * 8.0 / 255.0;
            else if (v_raw == 2)
                rgb = dither5(floor(k * m8 / 16.0));
            else
                rgb = min(floor(k * m8 / 128.0), vec3(31.0)) * 8.0 / 255.0;
        } else {
            rgb = clamp(rgb * m * 2.0, 0.0, 1.0);
            if (v_raw == 2) rgb = dither5(floor(rgb * 255.0 + 0.002));
        }
    }
    // B + F / 4 adds the quarter rounded down to 5 bits, as the console
    // does: a quarter kept at 8 bits would leave low bits in the target that
    // a later blend over the same pixel carries into its 5-bit result.
    float f = 0.0;
    bool quarter = u_accurate != 0 && stp > 0.5 && ((u_semimode == 4 && v_semi == 4) || (u_semimode == 3 && u_semipass == 2));
    if (quarter) rgb = floor(floor(rgb * 31.875 + 0.5) / 4.0) * 8.0 / 255.0;
    if (u_semimode == 4 && v_semi != 0 && stp > 0.5) {
        f = v_semi == 1 ? 0.5 : 1.0;
        if (v_semi == 1) rgb *= 0.5;
        else if (v_semi == 4 && !quarter) rgb *= 0.25;
    }
    // Under the constant quarter factor (64/255) of the fixed blend.
    if (quarter && u_semimode == 3) rgb *= 255.0 / 64.0;
    frag = vec4(rgb, (stp > 0.5 || u_maskset != 0) ? 1.0 : 0.0);
    blend_factor = vec4(0.0, 0.0, 0.0, f);
}
)";

const char* const kGlVramVs = R"(#version 330
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() {
    gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

const char* const kGlVramWideVs = R"(#version 330
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
void main() {
    gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

const char* const kGlBlitFs = R"(#version 330
uniform sampler2D u_src;
uniform int u_stp_pass;
uniform int u_maskset;
uniform int u_src_div;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy) / max(u_src_div, 1) + u_src_off;
    vec4 c = texelFetch(u_src, p, 0);
    bool stp = c.a >= 0.5;
    if (u_stp_pass == 1 && stp) discard;
    if (u_stp_pass == 2 && !stp) discard;
    frag = vec4(c.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);
}
)";

const char* const kGlPackFs = R"(#version 330
uniform sampler2D u_hr;
uniform int u_scale;
out uint o_pix;
void main() {
    vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);
    uvec3 k = uvec3(floor(c.rgb * 255.0 + 0.5)) >> 3u;
    o_pix = k.r | (k.g << 5u) | (k.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u);
}
)";

const char* const kGlStencilFs = R"(#version 330
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 frag;
void main() {
    vec4 c = texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0);
    if (c.a < 0.5) discard;
    frag = vec4(0.0);
}
)";

// Scale steps: the native snapshot takes the top-left sample of each S x S
// block; the seed enlarges the snapshot by nearest sampling; the rescale
// maps each destination sub-pixel onto the matching sub-pixel of the old
// scale.
const char* const kGlDynDownFs = R"(#version 330
uniform sampler2D u_hr;
uniform int u_s;
out vec4 frag;
void main() {
    frag = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0);
}
)";

const char* const kGlDynSeedFs = R"(#version 330
uniform sampler2D u_src;
uniform int u_s;
out vec4 frag;
void main() {
    frag = texelFetch(u_src, ivec2(gl_FragCoord.xy) / max(u_s, 1), 0);
}
)";

const char* const kGlDynRescaleFs = R"(#version 330
uniform sampler2D u_src;
uniform int u_old;
uniform int u_new;
uniform ivec2 u_off;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
    ivec2 d = ivec2(gl_FragCoord.xy) - u_off;
    ivec2 b = d / u_new;
    ivec2 r = d - b * u_new;
    frag = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);
}
)";

// Post anti-aliasing: a fast approximate edge filter over the presented
// game area (copied from the back buffer, row 0 at the bottom).
const char* const kGlPostAaFs = R"(#version 330
uniform sampler2D u_tex;
uniform vec2 u_rcp;
uniform int u_quality;
in vec2 v_uv;
out vec4 frag;
float luma_at(vec2 uv) { return dot(texture(u_tex, uv).rgb, vec3(0.299, 0.587, 0.114)); }
void main() {
    vec3 cM = texture(u_tex, v_uv).rgb;
    float lM = dot(cM, vec3(0.299, 0.587, 0.114));
    float lN = luma_at(v_uv + vec2(0.0, u_rcp.y));
    float lS = luma_at(v_uv - vec2(0.0, u_rcp.y));
    float lE = luma_at(v_uv + vec2(u_rcp.x, 0.0));
    float lW = luma_at(v_uv - vec2(u_rcp.x, 0.0));
    float lmax = max(lM, max(max(lN, lS), max(lE, lW)));
    float lmin = min(lM, min(min(lN, lS), min(lE, lW)));
    float range = lmax - lmin;
    float threshold = u_quality == 1 ? 0.0417 : 0.0625;
    if (range < max(threshold, 0.125 * lmax)) {
        frag = vec4(cM, 1.0);
        return;
    }
    float lNE = luma_at(v_uv + u_rcp);
    float lSW = luma_at(v_uv - u_rcp);
    float lNW = luma_at(v_uv + vec2(-u_rcp.x, u_rcp.y));
    float lSE = luma_at(v_uv + vec2(u_rcp.x, -u_rcp.y));
    float edge_h = abs(lNW + lNE - 2.0 * lN) + 2.0 * abs(lW + lE - 2.0 * lM) + abs(lSW + lSE - 2.0 * lS);
    float edge_v = abs(lNW + lSW - 2.0 * lW) + 2.0 * abs(lN + lS - 2.0 * lM) + abs(lNE + lSE - 2.0 * lE);
    bool horz = edge_h >= edge_v;
    float l1 = horz ? lS : lW;
    float l2 = horz ? lN : lE;
    float g1 = abs(l1 - lM), g2 = abs(l2 - lM);
    bool steep1 = g1 >= g2;
    float grad = 0.25 * max(g1, g2);
    float step_len = horz ? u_rcp.y : u_rcp.x;
    float local_avg;
    if (steep1) {
        step_len = -step_len;
        local_avg = 0.5 * (l1 + lM);
    } else {
        local_avg = 0.5 * (l2 + lM);
    }
    vec2 uv_edge = v_uv;
    if (horz) uv_edge.y += 0.5 * step_len; else uv_edge.x += 0.5 * step_len;
    vec2 off = horz ? vec2(u_rcp.x, 0.0) : vec2(0.0, u_rcp.y);
    vec2 uv1 = uv_edge - off, uv2 = uv_edge + off;
    float e1 = luma_at(uv1) - local_avg, e2 = luma_at(uv2) - local_avg;
    bool r1 = abs(e1) >= grad, r2 = abs(e2) >= grad;
    int steps = u_quality == 1 ? 12 : 8;
    for (int i = 2; i <= steps && !(r1 && r2); ++i) {
        float q = i <= 4 ? 1.5 : (i <= 7 ? 2.0 : 4.0);
        if (!r1) {
            uv1 -= off * q;
            e1 = luma_at(uv1) - local_avg;
            r1 = abs(e1) >= grad;
        }
        if (!r2) {
            uv2 += off * q;
            e2 = luma_at(uv2) - local_avg;
            r2 = abs(e2) >= grad;
        }
    }
    float d1 = horz ? v_uv.x - uv1.x : v_uv.y - uv1.y;
    float d2 = horz ? uv2.x - v_uv.x : uv2.y - v_uv.y;
    bool dir1 = d1 < d2;
    float dmin = min(d1, d2);
    float edge_len = max(d1 + d2, 1e-6);
    float pix_off = 0.5 - dmin / edge_len;
    bool centre_smaller = lM < local_avg;
    bool agrees = ((dir1 ? e1 : e2) < 0.0) != centre_smaller;
    float final_off = agrees ? pix_off : 0.0;
    float avg = (2.0 * (lN + lS + lE + lW) + lNE + lNW + lSE + lSW) / 12.0;
    float sub = clamp(abs(avg - lM) / range, 0.0, 1.0);
    float sub2 = (-2.0 * sub + 3.0) * sub * sub;
    final_off = max(final_off, sub2 * sub2 * 0.75);
    vec2 uv = v_uv;
    if (horz) uv.y += final_off * step_len; else uv.x += final_off * step_len;
    frag = vec4(texture(u_tex, uv).rgb, 1.0);
}
)";

// Depth reprojection: the depth-id pass writes (1/Z, id, view, 1) per
// texel; the warp moves the picture one grid cell per native pixel with the
// depth of its texels and the fitted camera; the fill takes the current or
// the previous picture where the ids say so.
const char* const kGlRpDepthVs = R"(#version 330
layout(location = 0) in vec4 a_p;
layout(location = 1) in float a_view;
uniform vec2 u_size;
out float v_iz;
flat out float v_id;
flat out float v_view;
void main() {
    v_iz = a_p.z;
    v_id = a_p.w;
    v_view = a_view;
    gl_Position = vec4(a_p.x / u_size.x * 2.0 - 1.0, a_p.y / u_size.y * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* const kGlRpDepthFs = R"(#version 330
in float v_iz;
flat in float v_id;
flat in float v_view;
out vec4 frag;
void main() { frag = vec4(v_iz, v_id, v_view, 1.0); }
)";

const char* const kGlRpWarpVs = R"(#version 330
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform vec2 u_grid;
uniform vec2 u_size;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
uniform vec2 u_srcorg;
out vec2 v_src;
flat out int v_bad;
vec4 zat(vec2 g) { return texelFetch(u_z, ivec2(clamp(g * u_zs, vec2(0.0), u_zsize - 1.0)), 0); }
void main() {
    const vec2 corner[6] = vec2[6](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 0.0), vec2(1.0, 1.0),
                                   vec2(0.0, 1.0));
    int cells = int(u_grid.x) - 1;
    int cell = gl_VertexID / 6;
    vec2 base = vec2(float(cell % cells), float(cell / cells));
    vec2 g = base + corner[gl_VertexID - cell * 6];
    vec4 z[4] = vec4[4](zat(base), zat(base + vec2(1.0, 0.0)), zat(base + vec2(0.0, 1.0)), zat(base + vec2(1.0)));
    bool bad = false;
    float zmin = 1e30, zmax = 0.0;
    for (int i = 0; i < 4; ++i) {
        if (abs(z[i].y - 1.0) > 0.5 || z[i].x <= 0.0 || abs(z[i].z - z[0].z) > 0.5) bad = true;
        float d = z[i].x > 0.0 ? 1.0 / z[i].x : 0.0;
        zmin = min(zmin, d);
        zmax = max(zmax, d);
    }
    if (zmax > zmin * 1.06 + 4.0) bad = true;
    v_bad = bad ? 1 : 0;
    v_src = g + u_srcorg;
    vec4 t = zat(g);
    if (bad || t.x <= 0.0) {
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        return;
    }
    int v = clamp(int(t.z + 0.5), 0, 3);
    vec4 vw = u_view[v];
    float Z = 1.0 / t.x;
    vec3 P = vec3((g - u_ox - vw.xy) * Z / vw.z, Z);
    vec3 Q = vec3(dot(u_M[3 * v].xyz, P) + u_M[3 * v].w, dot(u_M[3 * v + 1].xyz, P) + u_M[3 * v + 1].w,
                  dot(u_M[3 * v + 2].xyz, P) + u_M[3 * v + 2].w);
    Q.z = max(Q.z, max(16.0, 0.25 * Z));
    vec2 q = vw.z * Q.xy / Q.z + vw.xy + u_ox;
    gl_Position = vec4(q / u_size * 2.0 - 1.0, clamp(Q.z / 262144.0, 0.0, 1.0) * 2.0 - 1.0, 1.0);
}
)";

const char* const kGlRpWarpFs = R"(#version 330
uniform sampler2D u_src;
uniform float u_S;
uniform int u_dbg;
in vec2 v_src;
flat in int v_bad;
out vec4 frag;
void main() {
    if (v_bad != 0) discard;
    if (u_dbg == 1) {
        frag = vec4(fract(v_src / 32.0), 0.5, 1.0);
        return;
    }
    frag = texelFetch(u_src, ivec2(clamp(v_src * u_S, vec2(0.0), vec2(textureSize(u_src, 0)) - 1.0)), 0);
}
)";

const char* const kGlRpFillFs = R"(#version 330
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform int u_has_prev;
uniform vec2 u_zsize;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
out vec4 frag;
void main() {
    vec2 f = gl_FragCoord.xy - u_org;
    float id = texelFetch(u_z, ivec2(clamp(floor(f / u_S * 2.0), vec2(0.0), u_zsize - 1.0)), 0).y;
    if (u_dbg == 2) {
        float is1 = abs(id - 1.0) < 0.5 ? 1.0 : 0.0, is2 = abs(id - 2.0) < 0.5 ? 1.0 : 0.0;
        frag = vec4(1.0 - is1, is2, id > 2.5 ? 1.0 : (id < 0.5 ? 0.5 : 0.0), 1.0);
        return;
    }
    ivec2 s = ivec2(f + u_srcorg * u_S);
    if (id > 2.5) {
        frag = u_has_prev != 0 ? texelFetch(u_prev, s, 0) : texelFetch(u_src, s, 0);
        return;
    }
    if (id > 0.5) discard;
    frag = texelFetch(u_src, s, 0);
}
)";
