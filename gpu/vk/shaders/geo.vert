#version 450
#extension GL_GOOGLE_include_directive : require
// Untextured primitives: VRAM pixel positions to clip space, colour with
// the mask bit in alpha passed through without perspective.
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec4 in_col;
// The triangle record of exact shading (words 0-3, 4-6).
layout(location = 2) in ivec4 in_exact0;
layout(location = 3) in ivec3 in_exact1;
layout(location = 0) noperspective out vec4 v_col;
// From the sample back to the console's integer position, in target
// pixels: the sample lies 1/256 console pixel right of it, on its row.
layout(location = 1) flat out vec2 v_back;
// The target's scale for a dithered triangle (its alpha comes with 2
// added), 0 for other primitives.
layout(location = 2) flat out int v_dither_scale;
// The record, and the target's x shift and scale.
layout(location = 3) flat out ivec4 v_exact0;
layout(location = 4) flat out ivec4 v_exact1;
layout(push_constant) uniform Push {
    float bias;
    float x_shift;
    float half_width;
} pc;
#include "exact_grow.glsl"
void main() {
    float scale = 0.5 / (pc.bias + 1.0 / 256.0);
    const vec2 pos = exact_grows(in_exact1, scale) ? exact_grown(in_exact0, in_pos) : in_pos;
    gl_Position = vec4((pos.x + pc.bias + pc.x_shift) / pc.half_width - 1.0,
                       (pos.y + pc.bias + 1.0 / 256.0) / 256.0 - 1.0, 0.0, 1.0);
    bool dither = in_col.a > 1.5;
    v_col = vec4(in_col.rgb, dither ? in_col.a - 2.0 : in_col.a);
    v_back = vec2(scale / 256.0, 0.0);
    v_dither_scale = dither ? max(int(scale + 0.5), 1) : 0;
    v_exact0 = in_exact0;
    v_exact1 = ivec4(in_exact1, (int(pc.x_shift) & 0xFFFF) | max(int(scale + 0.5), 1) << 16);
}
