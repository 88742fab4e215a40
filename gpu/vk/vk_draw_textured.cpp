// Vulkan renderer: the textured batch (textured and shaded textured
// triangles, sprites and scaled sprites) that samples the raw mirror, with
// the clamp rectangle that keeps the far texel row and column unsampled.
#include <cstring>

#include "gpu/gr_exact.h"
#include "gpu/vk/vk_internal.h"

enum { TEX_MAX = kTexVertices };

// Textured batch key (-2: no batch was ever started).
static int s_tb_semi = -2, s_tb_mask = 0, s_tb_check = 0, s_tb_filter = 0, s_tb_dither = 0;
static int s_tb_twin[4] = {};

// Runs of an opaque batch that checks the mask without setting it: a
// triangle whose box meets the boxes of its run's triangles starts a new
// run, so that the pixels an earlier one marks hold the later one off.
// s_tb_run_end: each closed run's end, in vertices from the batch's start;
// s_tb_run_box: the boxes of the open run (x0, y0, x1, y1, inclusive).
static uint32_t s_tb_run_end[TEX_MAX / 3];
static uint32_t s_tb_runs = 0;
static int s_tb_run_box[4] = {};
// Set while the second half of a sprite is queued: it shares no pixel with
// the first and stays in its run.
static bool s_tb_sprite_half = false;

// `exact`: the triangle's record for exact texturing and shading (off on
// sprites).
struct TexVertex {
    float x, y, u, v, r, g, b, a, page_x, page_y, clut_x, clut_y, depth, raw, clamp[4], q;
    GrExactTri exact;
};
static_assert(sizeof(TexVertex) == kTexVertexBytes);

struct TexPush {
    float bias, x_shift, half_width;
    int32_t pass, force_mask, filter, pad[2];
    int32_t window[4];
};
static_assert(sizeof(TexPush) == 48);

// The clamp range of one axis from its extremes: the range when both ends
// lie in one 256-texel span, else the whole span.
static void clamp_axis(int lo, int hi, int* out_lo, int* out_hi) {
    if ((lo >> 8) == (hi >> 8)) {
        *out_lo = lo & 255;
        *out_hi = hi & 255;
    } else {
        *out_lo = 0;
        *out_hi = 255;
    }
}

// Direction of a coordinate along the screen axes from its gradients
// scaled by D: 1 when it has one (in *g), 0 when it runs along both.
static int uv_direction(int64_t a, int64_t b, int64_t d, int64_t* g) {
    if ((a != 0) != (b != 0)) {
        *g = a != 0 ? a : b;
        if (d < 0) *g = -*g;
        return 1;
    }
    if (a == 0 && b == 0) {
        *g = 0;
        return 1;
    }
    return 0;
}

// The far texel row and column are never sampled: the clamp rectangle of a
// triangle (u min, v min, u max, v max), whose first texel along an axis
// where the coordinate runs backwards is left out instead of the last. The
// coordinates stay as given: sampled 1/256 pixel right of and 2/256 below
// the console's integer position, as the rasteriser samples its planes, a
// coordinate that runs backwards already lands in the texel before.
static void vk_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3], int perspective,
                         int clamp[4]) {
    int umin = std::min({u[0], u[1], u[2]}), umax = std::max({u[0], u[1], u[2]});
    int vmin = std::min({v[0], v[1], v[2]}), vmax = std::max({v[0], v[1], v[2]});
    const int64_t D = (int64_t)(x[1] - x[0]) * (y[2] - y[0]) - (int64_t)(x[2] - x[0]) * (y[1] - y[0]);
    if (!perspective && D != 0) {
        auto adjust = [&](const int* c, int* mn, int* mx) {
            const int64_t A = (int64_t)c[0] * (y[1] - y[2]) + (int64_t)c[1] * (y[2] - y[0]) + (int64_t)c[2] * (y[0] - y[1]);
            const int64_t B = (int64_t)c[0] * (x[2] - x[1]) + (int64_t)c[1] * (x[0] - x[2]) + (int64_t)c[2] * (x[1] - x[0]);
            int64_t g = 0;
            if (!uv_direction(A, B, D, &g)) return;
            if (g > 0 && *mn < *mx) *mx -= 1;
            if (g < 0 && *mn < *mx) *mn += 1;
        };
        adjust(u, &umin, &umax);
        adjust(v, &vmin, &vmax);
    }
    clamp_axis(umin, umax, &clamp[0], &clamp[2]);
    clamp_axis(vmin, vmax, &clamp[1], &clamp[3]);
}

static bool tex_key_equal() {
    return s_tb_semi == -1 && s_tb_mask == s_mask_set && s_tb_check == s_mask_check && s_tb_filter == s_texfilter &&
           s_tb_dither == s_dither &&
           s_tb_twin[0] == s_tw_mask_x && s_tb_twin[1] == s_tw_mask_y && s_tb_twin[2] == s_tw_off_x &&
           s_tb_twin[3] == s_tw_off_y;
}

// A textured triangle; with its 24-bit vertex colours `rgb` (the flat
// modulation colour on all three when not shaded) it carries its record for
// exact texturing and shading, unless its vertices are sub-pixel positions,
// it is drawn with perspective or filtered.
static void gpu_textured_triangle(const int x[3], const int y[3], const int u_in[3], const int v_in[3],
                                  const float colour[9], uint16_t tpage, uint16_t clut_x, uint16_t clut_y, int raw,
                                  int semi, const int* clamp_in, float du = 0.0f, float dv = 0.0f,
                                  bool dither = false, const uint32_t* rgb = nullptr) {
    const int *u = u_in, *v = v_in;
    GrExactTri exact{};
    if (rgb && !s_pc_valid && !s_pq_valid && !s_texfilter)
        exact = gr_exact_pack_rgb(x, y, rgb, u_in, v_in, kGrExactSampleOffset);
    int clamp[4];
    if (clamp_in)
        std::memcpy(clamp, clamp_in, sizeof clamp);
    else
        vk_uv_limits(x, y, u, v, s_pq_valid, clamp);
    const int page_x = (tpage & 15) * 64, page_y = (tpage & 16) ? 256 : 0;
    int depth = (tpage >> 7) & 3;
    if (depth == 3) depth = 2;

    flush_geometry();
    flush_cpu_upload();
    // The page or CLUT about to be sampled may hold pixels the GPU drew:
    // they reach the raw mirror first.
    if (s_pack_dirty[0]) {
        const int dx0 = s_pack_dirty[1], dy0 = s_pack_dirty[2], dx1 = s_pack_dirty[3], dy1 = s_pack_dirty[4];
        const int W = depth == 0 ? 64 : depth == 1 ? 128 : 256;
        bool overlap = page_x + W > dx0 && page_x <= dx1 && page_y + 255 >= dy0 && page_y <= dy1;
        if (!overlap && depth < 2) {
            const int C = depth == 0 ? 16 : 256;
            overlap = clut_x + C > dx0 && clut_x <= dx1 && dy0 <= clut_y && clut_y <= dy1;
        }
        if (overlap) {
            flush_tex_batch();
            if (s_ready && s_pack_dirty[0]) pack_flush();
        }
    }
    if (s_tcount && (semi >= 0 || !tex_key_equal())) flush_tex_batch();
    if (s_tbase + s_tcount + 3 > TEX_MAX) {
        flush_tex_batch();
        if (s_tbase + 3 > TEX_MAX) vk_gpu_sync_internal();
    }
    int x0 = std::min({x[0], x[1], x[2]}), x1 = std::max({x[0], x[1], x[2]});
    int y0 = std::min({y[0], y[1], y[2]}), y1 = std::max({y[0], y[1], y[2]});
    if (s_pc_valid) {
        x1++;
        y1++;
    }
    if (!s_tcount) {
        s_tb_runs = 0;
        s_tb_run_box[0] = x0;
        s_tb_run_box[1] = y0;
        s_tb_run_box[2] = x1;
        s_tb_run_box[3] = y1;
    } else if (s_mask_check && !s_mask_set) {
        int* b = s_tb_run_box;
        if (!s_tb_sprite_half && x0 <= b[2] && b[0] <= x1 && y0 <= b[3] && b[1] <= y1) {
            s_tb_run_end[s_tb_runs++] = s_tcount;
            b[0] = x0, b[1] = y0, b[2] = x1, b[3] = y1;
        } else {
            b[0] = std::min(b[0], x0), b[1] = std::min(b[1], y0);
            b[2] = std::max(b[2], x1), b[3] = std::max(b[3], y1);
        }
    }
    if (!s_tcount) {
        s_tb_semi = semi;
        s_tb_mask = s_mask_set;
        s_tb_check = s_mask_check;
        s_tb_filter = s_texfilter;
        s_tb_dither = s_dither;
        s_tb_twin[0] = s_tw_mask_x;
        s_tb_twin[1] = s_tw_mask_y;
        s_tb_twin[2] = s_tw_off_x;
        s_tb_twin[3] = s_tw_off_y;
    }
    TexVertex* out = static_cast<TexVertex*>(s_tmap) + s_tbase + s_tcount;
    for (int i = 0; i < 3; i++) {
        TexVertex& t = out[i];
        t.x = s_pc_valid ? s_pc_x[i] : (float)x[i];
        t.y = s_pc_valid ? s_pc_y[i] : (float)y[i];
        t.u = (float)u[i] + du;
        t.v = (float)v[i] + dv;
        t.r = colour[i * 3 + 0];
        t.g = colour[i * 3 + 1];
        t.b = colour[i * 3 + 2];
        t.a = 1.0f;
        t.page_x = (float)page_x;
        t.page_y = (float)page_y;
        t.clut_x = (float)clut_x;
        t.clut_y = (float)clut_y;
        t.depth = (float)depth;
        t.raw = raw ? 1.0f : (dither ? 2.0f : 0.0f);
        for (int k = 0; k < 4; k++) t.clamp[k] = (float)clamp[k];
        t.q = s_pq_valid ? s_pq[i] : 0.0f;
        t.exact = exact;
    }
    s_tcount += 3;
    pack_dirty_add_clipped(x0, y0, x1, y1);
    s_gpu_dirty = 1;
}

// A modulation byte as the textured fragment stage reads it: it doubles
// the value, so 0x80 must arrive as exactly one half (the console computes
// texel * m / 128).
static float mod_f(uint32_t m) { return (float)(m & 255) / 256.0f; }

static void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                              uint16_t clut_y, uint16_t tpage, int semi) {
    const float c[3] = {mod_f((uint32_t)s_mod_r), mod_f((uint32_t)s_mod_g), mod_f((uint32_t)s_mod_b)};
    const float colour[9] = {c[0], c[1], c[2], c[0], c[1], c[2], c[0], c[1], c[2]};
    auto range = [](int a0, int a1, int* lo_out, int* hi_out) {
        int lo = std::min(a0, a1), hi = std::max(a0, a1);
        if (a1 - a0 > 0 && lo < hi)
            hi -= 1;
        else if (a1 - a0 < 0 && lo < hi)
            lo += 1;
        clamp_axis(lo, hi, lo_out, hi_out);
    };
    int clamp[4];
    range(u0, u1, &clamp[0], &clamp[2]);
    range(v0, v1, &clamp[1], &clamp[3]);
    if (u0 > u1) u0++, u1++;
    if (v0 > v1) v0++, v1++;
    // Along an unscaled axis every pixel takes exactly one texel. Unmoved,
    // the coordinate at a pixel's sample point would fall on the edge
    // between two texels (1/256 inside it across, right on it down), so
    // rounding in the interpolation could pick the texel before. Moved by
    // the sample point's distance from the middle of its pixel's span, it
    // lands half a scaled pixel inside the texel. Bilinear filtering
    // centres its own samples and takes the coordinates as they are.
    float du = 0.0f, dv = 0.0f;
    if (!s_texfilter) {
        const float half = 0.5f / (float)s_scale;
        if (u1 - u0 == w) du = draw_bias();
        if (u0 - u1 == w) du = -draw_bias();
        if (v1 - v0 == h) dv = half;
        if (v0 - v1 == h) dv = -half;
    }
    if (s_ready) {
        const int xs[3] = {x, x + w, x}, ys[3] = {y, y, y + h}, us[3] = {u0, u1, u0}, vs[3] = {v0, v0, v1};
        gpu_textured_triangle(xs, ys, us, vs, colour, tpage, clut_x, clut_y, s_mod_raw, semi, clamp, du, dv);
    }
    if (s_ready) {
        const int xs[3] = {x + w, x, x + w}, ys[3] = {y, y + h, y + h}, us[3] = {u1, u0, u1}, vs[3] = {v0, v1, v1};
        s_tb_sprite_half = true;
        gpu_textured_triangle(xs, ys, us, vs, colour, tpage, clut_x, clut_y, s_mod_raw, semi, clamp, du, dv);
        s_tb_sprite_half = false;
    }
}

void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    if (s_ready) {
        const float r = mod_f((uint32_t)s_mod_r), g = mod_f((uint32_t)s_mod_g), b = mod_f((uint32_t)s_mod_b);
        const float colour[9] = {r, g, b, r, g, b, r, g, b};
        const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
        const uint32_t m = (uint32_t)(s_mod_r & 255) | (uint32_t)(s_mod_g & 255) << 8 | (uint32_t)(s_mod_b & 255) << 16;
        const uint32_t rgb[3] = {m, m, m};
        gpu_textured_triangle(x, y, u, v, colour, texpage, clut_x, clut_y, s_mod_raw, semi_arg(), nullptr, 0.0f, 0.0f,
                              s_dither != 0, rgb);
    }
    s_pc_valid = 0;
    s_pq_valid = 0;
}

void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw) {
    if (s_ready) {
        float colour[9];
        const uint32_t cs[3] = {c0, c1, c2};
        for (int i = 0; i < 3; i++) {
            colour[i * 3 + 0] = mod_f(cs[i]);
            colour[i * 3 + 1] = mod_f(cs[i] >> 8);
            colour[i * 3 + 2] = mod_f(cs[i] >> 16);
        }
        const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
        gpu_textured_triangle(x, y, u, v, colour, texpage, clut_x, clut_y, raw, semi_arg(), nullptr, 0.0f, 0.0f,
                              s_dither != 0, cs);
    }
    s_pc_valid = 0;
    s_pq_valid = 0;
}

void vkb_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage) {
    if (w <= 0 || h <= 0) return;
    gpu_textured_rect(x, y, w, h, u0, v0, u0 + w, v0 + h, clut_x, clut_y, texpage, semi_arg());
}

void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage) {
    if (w <= 0 || h <= 0) return;
    gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage, semi_arg());
}

static void tex_draw(VkCommandBuffer cb, VkPipeline pipe, uint32_t ref, TexPush push, int pass, uint32_t count,
                     uint32_t base) {
    push.pass = pass;
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
    p_vkCmdPushConstants(cb, s_pl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push,
                         &push);
    p_vkCmdDraw(cb, count, 1, base, 0);
}

// The draws of a textured batch on the pass begun on cb: every texel (or,
// semi-transparent, the opaque ones) first, then the texels with bit 15,
// whose pixels get the mask bit in the stencil too. A pixel's stencil bit
// is the mask bit of the texel drawn there last:
// - setting the mask, the first draw marks every pixel it writes;
// - opaque without the mask check, the first draw leaves each pixel the
//   depth of the triangle that wrote it last, and the second marks only
//   where that triangle's texel has bit 15;
// - opaque under the mask check, the draws go run by run (no two triangles
//   of a run share a pixel), so a later run finds the marks of the earlier.
// A semi-transparent batch holds one triangle.
static void tex_draws(VkCommandBuffer cb, TexPush push, uint32_t count, uint32_t base) {
    const int blend = s_tb_semi < 0 ? 0 : s_tb_semi + 1;
    int mode = 0;
    uint32_t ref = 0;
    mask_rule(s_tb_check, s_tb_mask, &mode, &ref);
    const uint32_t second_ref = s_tb_check ? 0 : 1;
    if (s_tb_semi >= 0) {
        VkPipeline first = get_pipeline(1, 0, mode, 0, s_tb_dither);
        VkPipeline second = get_pipeline(1, blend, s_tb_check ? 2 : 0, 0, s_tb_dither);
        if (first) tex_draw(cb, first, ref, push, 1, count, base);
        if (second) tex_draw(cb, second, second_ref, push, 2, count, base);
        return;
    }
    if (s_tb_mask) {
        VkPipeline first = get_pipeline(1, 0, mode, 0, s_tb_dither);
        if (first) tex_draw(cb, first, ref, push, 0, count, base);
        return;
    }
    if (!s_tb_check) {
        VkPipeline first = get_pipeline(1, 0, mode, 0, s_tb_dither, 1);
        VkPipeline second = get_pipeline(1, 0, 0, 1, s_tb_dither, 2);
        if (first) tex_draw(cb, first, ref, push, 0, count, base);
        if (second) tex_draw(cb, second, second_ref, push, 2, count, base);
        return;
    }
    VkPipeline first = get_pipeline(1, 0, mode, 0, s_tb_dither);
    VkPipeline second = get_pipeline(1, 0, 2, 1, s_tb_dither);
    uint32_t start = 0;
    for (uint32_t r = 0; r <= s_tb_runs; ++r) {
        const uint32_t end = r < s_tb_runs ? s_tb_run_end[r] : count;
        if (first) tex_draw(cb, first, ref, push, 0, end - start, base + start);
        if (second) tex_draw(cb, second, second_ref, push, 2, end - start, base + start);
        start = end;
    }
}

void flush_tex_batch() {
    if (!s_tcount || !s_ready) return;
    const uint32_t count = s_tcount, base = s_tbase;
    s_tcount = 0;
    s_tbase = base + count;
    s_counters.tex++;
    VkCommandBuffer cb = work_begin();
    if (!cb) return;
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    set_vp_scissor(cb);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, 1, &s_ds_tex, 0, nullptr);
    const VkDeviceSize off = 0;
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s_tbuf, &off);
    TexPush push{};
    push.bias = draw_bias();
    push.x_shift = 0.0f;
    push.half_width = 512.0f;
    push.force_mask = s_tb_mask;
    push.filter = s_tb_filter;
    std::memcpy(push.window, s_tb_twin, sizeof push.window);
    tex_draws(cb, push, count, base);
    p_vkCmdEndRenderPass(cb);
    if (s_wide_cur >= 0) {
        wide_pass_begin(cb);
        p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, 1, &s_ds_tex, 0, nullptr);
        p_vkCmdBindVertexBuffers(cb, 0, 1, &s_tbuf, &off);
        push.x_shift = wide_shift();
        push.half_width = (float)s_wide_w * 0.5f;
        tex_draws(cb, push, count, base);
        p_vkCmdEndRenderPass(cb);
    }
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
    s_gpu_dirty = 1;
}

void vk_batch_state(uint32_t* vbase, uint32_t* vcount, uint32_t* tbase, uint32_t* tcount) {
    *vbase = s_vbase;
    *vcount = s_vcount;
    *tbase = s_tbase;
    *tcount = s_tcount;
}

const float* vk_tex_pending(int* count) {
    *count = (int)s_tcount;
    return s_tmap ? reinterpret_cast<const float*>(static_cast<const TexVertex*>(s_tmap) + s_tbase) : nullptr;
}
