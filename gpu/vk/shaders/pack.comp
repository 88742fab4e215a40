#version 450
// Packs the scaled VRAM image back into 16-bit words of the raw mirror: the
// top-left scaled pixel of each block, mask bit from alpha.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0) uniform sampler2D u_vram;
layout(set = 0, binding = 1, r16ui) uniform writeonly uimage2D u_raw;
layout(push_constant) uniform Push {
    int scale;
    int x0;
    int y0;
} pc;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy) + ivec2(pc.x0, pc.y0);
    if (p.x >= 1024 || p.y >= 512) return;
    vec4 c = texelFetch(u_vram, p * pc.scale, 0);
    uint r5 = uint(c.r * 255.0 + 0.5) >> 3;
    uint g5 = uint(c.g * 255.0 + 0.5) >> 3;
    uint b5 = uint(c.b * 255.0 + 0.5) >> 3;
    uint word = r5 | (g5 << 5) | (b5 << 10);
    if (c.a >= 0.5) word |= 0x8000u;
    imageStore(u_raw, p, uvec4(word, 0u, 0u, 0u));
}
