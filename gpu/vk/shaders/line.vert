#version 450
// Lines: a parallelogram around the segment, placed like the untextured
// primitives; the fragment stage keeps the pixels the console's stepping
// reaches. The sample's position in the target, in console pixels (a
// block of S x S target pixels each), goes down without perspective: at a
// target pixel's centre it lies inside the block, never on its edge. The
// shift into the target, the segment's ends and colours go down flat.
layout(location = 0) in vec2 in_pos;
layout(location = 1) in ivec4 in_ends;
layout(location = 2) in uvec2 in_col;
layout(location = 0) noperspective out vec2 v_pos;
layout(location = 1) flat out ivec4 v_ends;
layout(location = 2) flat out uvec2 v_col;
layout(location = 3) flat out float v_shift;
layout(push_constant) uniform Push {
    float bias;
    float x_shift;
    float half_width;
} pc;
void main() {
    gl_Position = vec4((in_pos.x + pc.bias + pc.x_shift) / pc.half_width - 1.0,
                       (in_pos.y + pc.bias + 1.0 / 256.0) / 256.0 - 1.0, 0.0, 1.0);
    v_pos = vec2(in_pos.x + pc.bias + pc.x_shift, in_pos.y + pc.bias + 1.0 / 256.0);
    v_shift = pc.x_shift;
    v_ends = in_ends;
    v_col = in_col;
}
