#version 450
// Lines stepped the console's way from (x0, y0) to (x1, y1), both ends
// drawn. Along the major axis (x when |dx| >= |dy|) step k = 0..L moves one
// pixel; the minor axis has moved floor((2kD + L) / 2L) pixels by then
// (D the minor length), which is where the error term of the stepping puts
// it (a single pixel, L = 0, has k = 0 and the minor offset 0). A sample whose console pixel is not that one is discarded. Shaded
// lines take step k's colour from the 24-bit end colours, k * (c1 - c0) / L
// rounded down, then cut to 5 bits; no dithering. v_col.x is the first
// end's colour, v_col.y the mask bit (bit 0) and the second end's colour
// (bits 8-31).
layout(location = 0) noperspective in vec2 v_pos;
layout(location = 1) flat in ivec4 v_ends;
layout(location = 2) flat in uvec2 v_col;
layout(location = 3) flat in float v_shift;
layout(location = 0) out vec4 o_col;
// Set in the pipelines that blend B + F / 4: the quarter goes out.
layout(constant_id = 1) const bool kQuarter = false;

ivec3 channels(uint c) {
    return ivec3(int(c & 255u), int((c >> 8) & 255u), int((c >> 16) & 255u));
}

// p / n rounded down for n > 0, through a float division (exact for the
// line's small products) with a step of correction either way.
int floor_div(int p, int n) {
    int q = int(floor(float(p) / float(n)));
    q -= q * n > p ? 1 : 0;
    q += (q + 1) * n <= p ? 1 : 0;
    return q;
}

void main() {
    ivec2 p = ivec2(floor(vec2(v_pos.x - v_shift, v_pos.y)));
    ivec2 a = v_ends.xy, b = v_ends.zw;
    ivec2 d = abs(b - a);
    ivec2 s = ivec2(a.x < b.x ? 1 : -1, a.y < b.y ? 1 : -1);
    ivec2 run = (p - a) * s;
    bool xmajor = d.x >= d.y;
    int L = xmajor ? d.x : d.y, D = xmajor ? d.y : d.x;
    int k = xmajor ? run.x : run.y, minor = xmajor ? run.y : run.x;
    // minor = floor((2kD + L) / 2L), without dividing.
    int t = 2 * k * D + L, u = 2 * max(L, 1) * minor;
    if (k < 0 || k > L || t < u || t >= u + 2 * max(L, 1)) discard;
    ivec3 c = channels(v_col.x);
    uint c1 = v_col.y >> 8;
    if (c1 != (v_col.x & 0xFFFFFFu)) {
        ivec3 e = channels(c1) - c;
        int n = max(L, 1);
        c += ivec3(floor_div(k * e.r, n), floor_div(k * e.g, n), floor_div(k * e.b, n));
    }
    o_col = vec4(vec3((c >> (kQuarter ? 5 : 3)) << 3) / 255.0, float(v_col.y & 1u));
}
