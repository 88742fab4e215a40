#version 450
// Untextured primitives: the colour (5-bit channels as c << 3 / 255) taken back from
// the sample to the console's integer position, then cut to 5 bits as the
// console shades: at 8 bits, rounded down.
layout(location = 0) noperspective in vec4 v_col;
layout(location = 1) flat in vec2 v_back;
layout(location = 0) out vec4 o_col;
void main() {
    vec3 k = v_col.rgb * 255.0;
    k -= dFdx(k) * v_back.x + dFdy(k) * v_back.y;
    o_col = vec4(floor(clamp(floor(k + 0.002), 0.0, 255.0) / 8.0) * 8.0 / 255.0, v_col.a);
}
