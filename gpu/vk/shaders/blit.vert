#version 450
// A destination rectangle of the 1024-wide VRAM image as six vertices.
layout(push_constant) uniform Push {
    float bias;
    int mode;
    int force_mask;
    int divisor;
    ivec2 src_off;
    ivec4 dst;
} pc;
const vec2 k_corner[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(0, 1), vec2(1, 1));
void main() {
    vec2 c = k_corner[gl_VertexIndex];
    float x = mix(float(pc.dst.x), float(pc.dst.z), c.x);
    float y = mix(float(pc.dst.y), float(pc.dst.w), c.y);
    gl_Position = vec4((x + pc.bias) / 512.0 - 1.0, (y + pc.bias) / 256.0 - 1.0, 0.0, 1.0);
}
