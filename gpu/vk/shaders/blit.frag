#version 450
// Copies texels of the source image into the scaled VRAM image, selecting
// them by their mask bit (alpha).
layout(location = 0) out vec4 o_col;
layout(set = 0, binding = 0) uniform sampler2D u_src;
layout(push_constant) uniform Push {
    float bias;
    int mode;
    int force_mask;
    int divisor;
    ivec2 src_off;
    ivec4 dst;
} pc;
void main() {
    ivec2 t = ivec2(gl_FragCoord.xy) / pc.divisor + pc.src_off;
    vec4 c = texelFetch(u_src, t, 0);
    bool m = c.a >= 0.5;
    if (pc.mode == 1 && m) discard;
    if (pc.mode == 2 && !m) discard;
    o_col = vec4(c.rgb, (m || pc.force_mask != 0) ? 1.0 : 0.0);
}
