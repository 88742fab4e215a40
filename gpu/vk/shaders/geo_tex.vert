#version 450
#extension GL_GOOGLE_include_directive : require
// Textured primitives: the 76-byte vertex record of the textured batch.
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_col;
layout(location = 3) in vec2 in_page;
layout(location = 4) in vec2 in_clut;
layout(location = 5) in float in_depth;
layout(location = 6) in float in_raw;
layout(location = 7) in vec4 in_clamp;
layout(location = 8) in float in_q;
// The triangle record of exact texturing and shading (words 0-3, 4-6).
layout(location = 9) in ivec4 in_exact0;
layout(location = 10) in ivec3 in_exact1;

layout(location = 0) noperspective out vec2 v_uv;
layout(location = 7) out vec2 v_uv_persp;
layout(location = 1) noperspective out vec4 v_col;
layout(location = 8) flat out int v_persp;
layout(location = 2) flat out ivec2 v_page;
layout(location = 3) flat out ivec2 v_clut;
layout(location = 4) flat out int v_depth;
layout(location = 5) flat out int v_raw;
layout(location = 6) flat out ivec4 v_clamp;
// The record, and the target's x shift and scale.
layout(location = 9) flat out ivec4 v_exact0;
layout(location = 10) flat out ivec4 v_exact1;
// The triangle's place in the vertex buffer (its first vertex's).
layout(location = 11) flat out int v_prim;

layout(push_constant) uniform Push {
    float bias;
    float x_shift;
    float half_width;
    int semi_pass;
    int force_mask;
    int filter_on;
    ivec4 tex_window;
} pc;

#include "exact_grow.glsl"

void main() {
    v_uv = in_uv;
    v_prim = gl_VertexIndex / 3;
    v_uv_persp = in_uv;
    v_col = in_col;
    float q = in_q;
    v_persp = q > 0.0 ? 1 : 0;
    float s = q > 0.0 ? 1.0 / q : 1.0;
    v_page = ivec2(in_page + 0.5);
    v_clut = ivec2(in_clut + 0.5);
    v_depth = int(in_depth + 0.5);
    v_raw = int(in_raw + 0.5);
    v_clamp = ivec4(floor(in_clamp + 0.5));
    const float scale = 0.5 / (pc.bias + 1.0 / 256.0);
    // Filtered triangles carry no record.
    const vec2 pos = exact_grows(in_exact1, scale) ? exact_grown(in_exact0, in_pos) : in_pos;
    float x = (pos.x + pc.bias + pc.x_shift) / pc.half_width - 1.0;
    float y = (pos.y + pc.bias + 1.0 / 256.0) / 256.0 - 1.0;
    gl_Position = vec4(x * s, y * s, 0.0, s);
    v_exact0 = in_exact0;
    v_exact1 = ivec4(in_exact1, (int(pc.x_shift) & 0xFFFF) | max(int(scale + 0.5), 1) << 16);
}
