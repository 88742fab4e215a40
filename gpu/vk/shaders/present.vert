#version 450
// One triangle that covers the target; uv 0..1 over the visible part.
layout(location = 0) out vec2 v_uv;
void main() {
    int i = gl_VertexIndex;
    v_uv = vec2(float((i << 1) & 2), float(i & 2));
    gl_Position = vec4(v_uv * 2.0 - 1.0, 0.0, 1.0);
}
