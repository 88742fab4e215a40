// Vulkan renderer: the geometry pass over the scaled VRAM image and the
// untextured batch (flat and Gouraud triangles, flat rectangles, lines),
// drawn into VRAM and mirrored into the current native-wide surface.
#include <cmath>
#include <cstring>

#include "gpu/gr_exact.h"
#include "gpu/line_runs.h"
#include "gpu/vk/vk_internal.h"

// Untextured batch key (-2: no batch was ever started; lines and the other
// primitives batch apart; dithering picks the pipeline), the queued
// vertices' bounds and the flag that keeps the next flush out of the wide
// surface.
static int s_geo_semi = -2, s_geo_mask = 0, s_geo_check = 0, s_geo_line = 0, s_geo_dither = 0;
static int s_geo_bbox[5] = {};
static int s_geo_mirror_suppress = 0;

// ---------------------------------------------------------------- passes
void full_viewport(VkCommandBuffer cb) {
    const VkViewport vp{0.0f, 0.0f, 1024.0f * (float)s_scale, 512.0f * (float)s_scale, 0.0f, 1.0f};
    p_vkCmdSetViewport(cb, 0, 1, &vp);
}

void colour_order_barrier(VkCommandBuffer cb, VkImage colour) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = colour;
    b.oldLayout = b.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    b.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Each pass comes after the previous one: blending and the stencil test
// read what earlier passes wrote.
void pass_barriers(VkCommandBuffer cb, VkImage ds, VkImage colour) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = ds;
    b.oldLayout = b.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    b.srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                           VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, 0, 0,
                           nullptr, 0, nullptr, 1, &b);
    colour_order_barrier(cb, colour);
}

void begin_pass(VkCommandBuffer cb, VkFramebuffer fb, uint32_t width, uint32_t height) {
    VkRenderPassBeginInfo rb{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rb.renderPass = s_rpass;
    rb.framebuffer = fb;
    rb.renderArea = {{0, 0}, {width, height}};
    p_vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
}

void begin_geo_pass(VkCommandBuffer cb) {
    pass_barriers(cb, s_ds_img, s_vram_img);
    begin_pass(cb, s_fbo, 1024u * (uint32_t)s_scale, 512u * (uint32_t)s_scale);
}

void flush_batches() {
    flush_tex_batch();
    flush_geometry();
}

// ---------------------------------------------------------------- drawing: shared
void set_vp_scissor(VkCommandBuffer cb) {
    full_viewport(cb);
    const int S = s_scale;
    const int x0 = std::max(0, s_da_x1), y0 = std::max(0, s_da_y1);
    const int w = std::max(0, std::min(s_da_x2, 1023) - x0 + 1), h = std::max(0, std::min(s_da_y2, 511) - y0 + 1);
    const VkRect2D sc{{x0 * S, y0 * S}, {(uint32_t)(w * S), (uint32_t)(h * S)}};
    p_vkCmdSetScissor(cb, 0, 1, &sc);
}

// Merges an inclusive rectangle, cut to the drawing area, into the part of
// the scaled image the raw mirror does not hold yet.
void pack_dirty_add_clipped(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, s_da_x1);
    y0 = std::max(y0, s_da_y1);
    x1 = std::min(x1, s_da_x2);
    y1 = std::min(y1, s_da_y2);
    if (x0 <= x1 && y0 <= y1) rect_grow(s_pack_dirty, x0, y0, x1, y1);
}

// ---------------------------------------------------------------- drawing: untextured batch
// `mask`: the mask bit, plus 2 on the vertices of a dithered triangle;
// `exact`: the triangle's record for exact shading (off on other
// primitives).
struct GeoVertex {
    float x, y, r, g, b, mask;
    GrExactTri exact;
};
static_assert(sizeof(GeoVertex) == kGeoVertexBytes);
// A corner of a line's parallelogram: its position, the line's two ends,
// its colours c0 | c1 << 16 and the mask bit. Same size as GeoVertex, so
// both share the vertex buffer.
struct LineVertex {
    float x, y;
    int16_t ends[4];
    uint32_t colour0;       // 24-bit colour of the first end
    uint32_t mask_colour1;  // bit 0 the mask bit, bits 8-31 the second end's colour
    int32_t unused[7];
};
static_assert(sizeof(LineVertex) == sizeof(GeoVertex));
enum { GEO_MAX = kGeoVertices };

struct GeoPush {
    float bias, x_shift, half_width;
};

// One draw of a vertex range on the pass begun on cb, which it ends.
static void geo_draw(VkCommandBuffer cb, VkPipeline pipe, uint32_t ref, const GeoPush& push, uint32_t count,
                     uint32_t first) {
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
    p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
    const VkDeviceSize off = 0;
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &off);
    p_vkCmdDraw(cb, count, 1, first, 0);
    p_vkCmdEndRenderPass(cb);
}

// 5-bit channels as 8-bit values c << 3, the way uploads store them, so
// that blending in the 8-bit image gives the console's 5-bit results.
static void colour15(uint16_t c, float out[3]) {
    out[0] = (float)((c & 31) << 3) / 255.0f;
    out[1] = (float)(((c >> 5) & 31) << 3) / 255.0f;
    out[2] = (float)(((c >> 10) & 31) << 3) / 255.0f;
}

// A 24-bit colour's channels over 255 (gouraud vertices shade at 8 bits).
static void colour24(uint32_t c, float out[3]) {
    out[0] = (float)(c & 0xFF) / 255.0f;
    out[1] = (float)((c >> 8) & 0xFF) / 255.0f;
    out[2] = (float)((c >> 16) & 0xFF) / 255.0f;
}

// Every untextured draw starts here: CPU-side changes and queued textured
// primitives go first, and a change of blend or mask keys, or between lines
// and the other primitives, ends the batch.
static void geo_key_check(int line = 0) {
    flush_cpu_upload();
    flush_tex_batch();
    const int semi = semi_arg();
    if (s_vcount && (semi != s_geo_semi || s_mask_set != s_geo_mask || s_mask_check != s_geo_check ||
                     line != s_geo_line || s_dither != s_geo_dither))
        flush_geometry();
    if (!s_vcount) {
        s_geo_semi = semi;
        s_geo_mask = s_mask_set;
        s_geo_check = s_mask_check;
        s_geo_line = line;
        s_geo_dither = s_dither;
    }
}

static void geo_room(uint32_t n) {
    if (s_vbase + s_vcount + n > GEO_MAX) {
        flush_geometry();
        if (s_vbase + n > GEO_MAX) vk_gpu_sync_internal();
    }
}

// Counts a queued vertex at (x, y) into the batch and its bounds.
static void geo_note(float x, float y) {
    s_vcount++;
    const int fx = (int)std::floor(x), cx = (int)std::ceil(x), fy = (int)std::floor(y), cy = (int)std::ceil(y);
    if (cx >= fx && cy >= fy) rect_grow(s_geo_bbox, fx, fy, cx, cy);
    // A queued draw already makes CPU VRAM stale: a read before the flush
    // must read back (the read flushes the batch first).
    s_gpu_dirty = 1;
}

static void geo_put(float x, float y, const float c[3], bool dither = false, const GrExactTri& exact = {}) {
    GeoVertex* v = static_cast<GeoVertex*>(s_vmap) + s_vbase + s_vcount;
    *v = GeoVertex{x, y, c[0], c[1], c[2], (s_geo_mask ? 1.0f : 0.0f) + (dither ? 2.0f : 0.0f), exact};
    geo_note(x, y);
}

static void geo_tri(float x0, float y0, const float c0[3], float x1, float y1, const float c1[3], float x2, float y2,
                    const float c2[3]) {
    geo_room(3);
    geo_put(x0, y0, c0);
    geo_put(x1, y1, c1);
    geo_put(x2, y2, c2);
}

// A triangle; with its 24-bit vertex colours `rgb` it carries its record
// for exact shading and coverage, unless its vertices are sub-pixel
// positions.
static void geo_triangle(const int x[3], const int y[3], const float c[3][3], bool dither = false,
                         const uint32_t* rgb = nullptr) {
    geo_key_check();
    if (s_ready) {
        geo_room(3);
        GrExactTri exact{};
        if (rgb && !s_pc_valid) exact = gr_exact_pack_rgb(x, y, rgb, nullptr, nullptr, 0);
        for (int i = 0; i < 3; i++) {
            const float px = s_pc_valid ? s_pc_x[i] : (float)x[i];
            const float py = s_pc_valid ? s_pc_y[i] : (float)y[i];
            geo_put(px, py, c[i], dither, exact);
        }
    }
    s_pc_valid = 0;
    s_pq_valid = 0;
}

void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    float c[3][3];
    colour15(colour, c[0]);
    std::memcpy(c[1], c[0], sizeof c[0]);
    std::memcpy(c[2], c[0], sizeof c[0]);
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    // Its 5-bit channels as 8-bit ones: their planes give them back.
    const uint32_t c8 = (uint32_t)(colour & 31) << 3 | (uint32_t)((colour >> 5) & 31) << 11 |
                        (uint32_t)((colour >> 10) & 31) << 19;
    const uint32_t rgb[3] = {c8, c8, c8};
    geo_triangle(x, y, c, false, rgb);
}

void vkb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                               uint32_t c2) {
    float c[3][3];
    colour24(c0, c[0]);
    colour24(c1, c[1]);
    colour24(c2, c[2]);
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    const uint32_t rgb[3] = {c0, c1, c2};
    geo_triangle(x, y, c, s_dither != 0, rgb);
}

// A line as a parallelogram around it, just wide enough for the blocks of
// the pixels the stepping reaches. The centres of the target pixels in the
// S x S block of pixel (x, y) sit, in VRAM coordinates, at x + 1/256 + i/S,
// y + j/S (i, j < S: the placement bias of the vertex stage), so within
// h = 1/2 - 1/2S of (x + 1/256 + h, y + h) along each axis; the stepping
// keeps those points of its pixels within half a pixel of the segment
// through the ends' points across the major axis, so every target centre
// of theirs lies within 1/2 + h (1 + slope) of it across the major axis and
// within h of the ends along it. A quarter of a target pixel more is kept
// as margin. The fragment stage (line.frag) keeps exactly those pixels with
// their colours. Only coordinates within 8,192 of the origin are drawn
// (the GPU core never sends a line longer than 1,023 x 511); beyond them
// the fragment stage's arithmetic would overflow.
static void line_queue(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    for (int v : {x0, y0, x1, y1})
        if (v < -8192 || v > 8191) return;
    geo_room(6);
    if (!s_ready) return;
    const int dx = x1 - x0, dy = y1 - y0, major = std::max({std::abs(dx), std::abs(dy), 1});
    const bool xmajor = std::abs(dx) >= std::abs(dy);
    const float S = (float)s_scale, h = 0.5f - 0.5f / S, margin = 0.25f / S;
    const float slope = (float)std::min(std::abs(dx), std::abs(dy)) / (float)major;
    const float along = h + margin, across = 0.5f + h * (1.0f + slope) + margin;
    // Along the segment, `along` of the major axis (a; a single pixel takes
    // the x axis), and across the major axis (c).
    const float ax = dx || dy ? along * (float)dx / (float)major : along, ay = along * (float)dy / (float)major;
    const float cx = xmajor ? 0.0f : across, cy = xmajor ? across : 0.0f;
    // The ends' points: the centres of their blocks' target-pixel centres.
    const float ox = 0.5f / S - draw_bias() + h, oy = ox - 1.0f / 256.0f;
    const float px0 = (float)x0 + ox - ax, py0 = (float)y0 + oy - ay;
    const float px1 = (float)x1 + ox + ax, py1 = (float)y1 + oy + ay;
    const float corner[4][2] = {
        {px0 - cx, py0 - cy}, {px1 - cx, py1 - cy}, {px1 + cx, py1 + cy}, {px0 + cx, py0 + cy}};
    const LineVertex proto{0.0f,
                           0.0f,
                           {(int16_t)x0, (int16_t)y0, (int16_t)x1, (int16_t)y1},
                           c0 & 0xFFFFFFu,
                           (s_geo_mask ? 1u : 0u) | (c1 & 0xFFFFFFu) << 8,
                           {}};
    for (int i : {0, 1, 2, 0, 2, 3}) {
        LineVertex* v = reinterpret_cast<LineVertex*>(static_cast<GeoVertex*>(s_vmap) + s_vbase + s_vcount);
        *v = proto;
        v->x = corner[i][0];
        v->y = corner[i][1];
        geo_note(v->x, v->y);
    }
}

void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    geo_key_check(1);
    line_queue(x0, y0, gr_colour24(colour), x1, y1, gr_colour24(colour));
}

void vkb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    geo_key_check(1);
    line_queue(x0, y0, c0, x1, y1, c1);
}

void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    // A rectangle over the whole 4:3 content of the current native-wide
    // surface (a background fill) fills the surface's full width instead.
    bool full = false;
    if (s_wide_cur >= 0) {
        const int content = s_wide_w - 2 * s_wide_offset;
        full = x <= s_wide_cur_base && content > 0 && content <= x + w - s_wide_cur_base;
        if (full) flush_batches();
    }
    geo_key_check();
    if (full) s_geo_mirror_suppress = 1;
    float c[3];
    colour15(colour, c);
    if (s_ready) {
        const float fx0 = (float)x, fy0 = (float)y, fx1 = (float)(x + w), fy1 = (float)(y + h);
        geo_tri(fx0, fy0, c, fx1, fy0, c, fx1, fy1, c);
        geo_tri(fx0, fy0, c, fx1, fy1, c, fx0, fy1, c);
    }
    if (!full) return;
    const int semi = semi_arg();
    flush_geometry();
    if (s_wide_cur < 0 || !s_ready) return;
    geo_room(6);
    const uint32_t first = s_vbase + s_vcount;
    GeoVertex* v = static_cast<GeoVertex*>(s_vmap) + first;
    const float W = (float)s_wide_w, m = s_mask_set ? 1.0f : 0.0f;
    const float fy0 = (float)y, fy1 = (float)(y + h);
    const float px[6] = {0, W, W, 0, W, 0}, py[6] = {fy0, fy0, fy1, fy0, fy1, fy1};
    for (int i = 0; i < 6; i++) v[i] = GeoVertex{px[i], py[i], c[0], c[1], c[2], m, {}};
    s_vbase += 6;
    s_vcount = 0;
    VkCommandBuffer cb = work_begin();
    if (!cb) return;
    int mode = 0;
    uint32_t ref = 0;
    mask_rule(s_mask_check, s_mask_set, &mode, &ref);
    VkPipeline pipe = get_pipeline(0, semi < 0 ? 0 : semi + 1, mode, 0);
    if (!pipe) return;
    wide_pass_begin(cb);
    geo_draw(cb, pipe, ref, GeoPush{draw_bias(), 0.0f, (float)s_wide_w * 0.5f}, 6, first);
    s_work_pending = 1;
}

void flush_geometry() {
    if (!s_vcount || !s_ready) return;
    const uint32_t count = s_vcount, base = s_vbase;
    s_vcount = 0;
    s_vbase = base + count;
    s_counters.geo++;
    const int blend = s_geo_semi < 0 ? 0 : s_geo_semi + 1;
    int mode = 0;
    uint32_t ref = 0;
    mask_rule(s_geo_check, s_geo_mask, &mode, &ref);
    VkCommandBuffer cb = work_begin();
    VkPipeline pipe = cb ? get_pipeline(s_geo_line ? 3 : 0, blend, mode, 0, s_geo_line ? 0 : s_geo_dither)
                         : VK_NULL_HANDLE;
    if (pipe) {
        img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        begin_geo_pass(cb);
        set_vp_scissor(cb);
        geo_draw(cb, pipe, ref, GeoPush{draw_bias(), 0.0f, 512.0f}, count, base);
        if (s_wide_cur >= 0 && !s_geo_mirror_suppress) {
            wide_pass_begin(cb);
            geo_draw(cb, pipe, ref, GeoPush{draw_bias(), wide_shift(), (float)s_wide_w * 0.5f}, count, base);
        }
        img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        s_work_pending = 1;
    }
    s_geo_mirror_suppress = 0;
    if (s_geo_bbox[0]) {
        pack_dirty_add_clipped(s_geo_bbox[1], s_geo_bbox[2], s_geo_bbox[3], s_geo_bbox[4]);
        s_geo_bbox[0] = 0;
    }
    s_gpu_dirty = 1;
}

