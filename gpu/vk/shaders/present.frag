#version 450
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_col;
layout(set = 0, binding = 0) uniform sampler2D u_src;
layout(push_constant) uniform Push {
    vec4 rect;
} pc;
void main() {
    o_col = vec4(texture(u_src, mix(pc.rect.xy, pc.rect.zw, v_uv)).rgb, 1.0);
}
