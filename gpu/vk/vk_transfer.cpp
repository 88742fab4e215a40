// Vulkan renderer: the VRAM mirror that keeps CPU VRAM, the raw 16-bit
// mirror and the scaled image coherent: the dirty-rectangle queue and its
// upload, the pack of GPU drawing into the raw mirror, the full read-back,
// the CPU-side write and read slots, VRAM copies and the restage after a
// state load.
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"
#include "gpu/sw_renderer.h"
#include "gpu/vk/vk_internal.h"
#include "gpu/vk_backend.h"
#include "host/netplay.h"

// The queue of CPU-side changes not yet uploaded: {valid, x0, y0, x1, y1}.
static int s_up_rects[UP_MAX][5];
static int s_up_nrects = 0;
// The last CPU-side write saw a 24-bit display; the band of VRAM that CPU
// VRAM alone holds (the displayed 24-bit picture and the frames not uploaded).
static int s_depth24_skip_up = 0;
static int s_d24_skip_fb[5] = {};

// ---------------------------------------------------------------- dirty queue
void up_add(int x0, int y0, int x1, int y1) {
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x0 > x1 || y0 > y1) return;
    for (int i = 0; i < s_up_nrects; i++) {
        int* r = s_up_rects[i];
        if (x0 >= r[1] && y0 >= r[2] && x1 <= r[3] && y1 <= r[4]) return;
        if (r[1] >= x0 && r[2] >= y0 && r[3] <= x1 && r[4] <= y1) {
            r[1] = x0, r[2] = y0, r[3] = x1, r[4] = y1;
            return;
        }
        if (y0 == r[2] && y1 == r[4] && x0 <= r[3] + 1 && r[1] - 1 <= x1) {
            r[1] = std::min(r[1], x0);
            r[3] = std::max(r[3], x1);
            return;
        }
        if (x0 == r[1] && x1 == r[3] && y0 <= r[4] + 1 && r[2] - 1 <= y1) {
            r[2] = std::min(r[2], y0);
            r[4] = std::max(r[4], y1);
            return;
        }
    }
    if (s_up_nrects == UP_MAX) {
        if (s_ready) {
            flush_cpu_upload();
        }
        if (s_up_nrects == UP_MAX) {  // not ready yet (or the flush kept the queue): one bounding rectangle
            int bx0 = x0, by0 = y0, bx1 = x1, by1 = y1;
            for (int i = 0; i < s_up_nrects; i++) {
                bx0 = std::min(bx0, s_up_rects[i][1]);
                by0 = std::min(by0, s_up_rects[i][2]);
                bx1 = std::max(bx1, s_up_rects[i][3]);
                by1 = std::max(by1, s_up_rects[i][4]);
            }
            s_up_nrects = 1;
            int* r = s_up_rects[0];
            r[0] = 1, r[1] = bx0, r[2] = by0, r[3] = bx1, r[4] = by1;
            return;
        }
    }
    int* r = s_up_rects[s_up_nrects++];
    r[0] = 1, r[1] = x0, r[2] = y0, r[3] = x1, r[4] = y1;
}

void up_add_transfer(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    const int x0 = x & 1023, y0 = y & 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int xe = x0 + w, ye = y0 + h;
    up_add(x0, y0, std::min(xe, 1024) - 1, std::min(ye, 512) - 1);
    if (xe > 1024) up_add(0, y0, xe - 1025, std::min(ye, 512) - 1);
    if (ye > 512) up_add(x0, 0, std::min(xe, 1024) - 1, ye - 513);
    if (xe > 1024 && ye > 512) up_add(0, 0, xe - 1025, ye - 513);
}

// Push block of the blit pipeline.
struct BlitPush {
    float bias;
    int32_t mode;
    int32_t force_mask;
    int32_t divisor;
    int32_t src_off[2];
    int32_t pad[2];
    int32_t dst[4];
};
static_assert(sizeof(BlitPush) == 48);

static void blit_draw(VkCommandBuffer cb, const BlitPush& push, int mode, int stencil_mode, uint32_t ref) {
    VkPipeline p = get_pipeline(2, 0, stencil_mode, 0);
    if (!p) return;
    BlitPush pc = push;
    pc.mode = mode;
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
    p_vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(pc), &pc);
    p_vkCmdDraw(cb, 6, 1, 0, 0);
}

static VkRect2D scaled_scissor(int x0, int y0, int x1, int y1) {
    const int S = s_scale;
    const int x = std::max(x0, 0), y = std::max(y0, 0);
    const int w = std::max(std::min(x1 + 1, 1024) - x, 0), h = std::max(std::min(y1 + 1, 512) - y, 0);
    return VkRect2D{{x * S, y * S}, {(uint32_t)(w * S), (uint32_t)(h * S)}};
}

void flush_cpu_upload() {
    if (s_up_nrects == 0 || !s_ready || !s_vram) return;
    int rects[UP_MAX][5];
    const int n = s_up_nrects;
    std::memcpy(rects, s_up_rects, sizeof(int) * 5 * (size_t)n);
    s_up_nrects = 0;
    flush_batches();
    VkCommandBuffer cb = work_begin();
    if (!cb) {  // nothing can be recorded: the rectangles stay queued
        for (int i = 0; i < n; i++) up_add(rects[i][1], rects[i][2], rects[i][3], rects[i][4]);
        return;
    }
    s_counters.upload++;

    size_t total = 0;
    for (int i = 0; i < n; i++) {
        const size_t w = (size_t)(rects[i][3] - rects[i][1] + 1), h = (size_t)(rects[i][4] - rects[i][2] + 1);
        total += (w * h + 1) & ~(size_t)1;
    }
    VkBuffer raw_buf = VK_NULL_HANDLE, rgba_buf = VK_NULL_HANDLE;
    VkDeviceMemory raw_mem = VK_NULL_HANDLE, rgba_mem = VK_NULL_HANDLE;
    void* raw_map = nullptr;
    void* rgba_map = nullptr;
    if (!make_staging(2 * total, &raw_buf, &raw_mem, &raw_map)) return;
    if (!make_staging(4 * total, &rgba_buf, &rgba_mem, &rgba_map)) {
        pending_push(raw_buf, raw_mem);
        return;
    }
    VkBufferImageCopy raw_regions[UP_MAX], rgba_regions[UP_MAX];
    size_t o = 0;
    uint16_t* raw = static_cast<uint16_t*>(raw_map);
    uint8_t* rgba = static_cast<uint8_t*>(rgba_map);
    for (int i = 0; i < n; i++) {
        const int x0 = rects[i][1], y0 = rects[i][2];
        const int w = rects[i][3] - x0 + 1, h = rects[i][4] - y0 + 1;
        for (int r = 0; r < h; r++) {
            const uint16_t* src = s_vram + (size_t)(y0 + r) * 1024 + x0;
            uint16_t* dr = raw + o + (size_t)r * w;
            uint8_t* dc = rgba + (o + (size_t)r * w) * 4;
            std::memcpy(dr, src, sizeof(uint16_t) * (size_t)w);
            for (int c = 0; c < w; c++) {
                const uint16_t v = src[c];
                dc[c * 4 + 0] = (uint8_t)((v & 31) << 3);
                dc[c * 4 + 1] = (uint8_t)(((v >> 5) & 31) << 3);
                dc[c * 4 + 2] = (uint8_t)(((v >> 10) & 31) << 3);
                dc[c * 4 + 3] = (v & 0x8000) ? 255 : 0;
            }
        }
        VkBufferImageCopy reg{};
        reg.bufferOffset = 2 * o;
        reg.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        reg.imageOffset = {x0, y0, 0};
        reg.imageExtent = {(uint32_t)w, (uint32_t)h, 1};
        raw_regions[i] = reg;
        reg.bufferOffset = 4 * o;
        rgba_regions[i] = reg;
        o += ((size_t)w * (size_t)h + 1) & ~(size_t)1;
    }
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cb, raw_buf, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, (uint32_t)n, raw_regions);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cb, rgba_buf, s_up_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, (uint32_t)n, rgba_regions);
    s_work_pending = 1;
    pending_push(raw_buf, raw_mem);
    pending_push(rgba_buf, rgba_mem);

    VkDescriptorSet set = next_blit_set(s_up_view);
    cb = work_begin();
    if (!cb) {  // the raw mirror has the words; the scaled image gets them next time
        for (int i = 0; i < n; i++) up_add(rects[i][1], rects[i][2], rects[i][3], rects[i][4]);
        return;
    }
    img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    full_viewport(cb);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
    for (int i = 0; i < n; i++) {
        const VkRect2D sc = scaled_scissor(rects[i][1], rects[i][2], rects[i][3], rects[i][4]);
        p_vkCmdSetScissor(cb, 0, 1, &sc);
        BlitPush push{};
        push.bias = pass_bias();
        push.force_mask = 0;
        push.divisor = s_scale;
        push.dst[0] = rects[i][1];
        push.dst[1] = rects[i][2];
        push.dst[2] = rects[i][3] + 1;
        push.dst[3] = rects[i][4] + 1;
        blit_draw(cb, push, 1, 0, 0);
        blit_draw(cb, push, 2, 0, 1);
        s_counters.blit++;
    }
    p_vkCmdEndRenderPass(cb);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
    s_gpu_dirty = 1;
}

void pack_flush() {
    if (!s_ready) return;
    VkCommandBuffer cb = work_begin();
    if (!cb) return;  // the rectangle stays marked
    const int x0 = s_pack_dirty[1], y0 = s_pack_dirty[2], x1 = s_pack_dirty[3], y1 = s_pack_dirty[4];
    s_pack_dirty[0] = 0;
    s_counters.pack++;
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_GENERAL);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pipe_pack);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pl_pack, 0, 1, &s_ds_pack, 0, nullptr);
    const int32_t push[3] = {s_scale, x0, y0};
    p_vkCmdPushConstants(cb, s_pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), push);
    p_vkCmdDispatch(cb, (uint32_t)(x1 - x0 + 8) / 8, (uint32_t)(y1 - y0 + 8) / 8, 1);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
}

// Copies the GPU's words over CPU VRAM, leaving a marked 24-bit scan-out
// band alone: that picture is presented from CPU VRAM and was never queued.
static void words_to_cpu(const uint16_t* src) {
    if (!s_d24_skip_fb[0]) {
        std::memcpy(s_vram, src, (size_t)1024 * 512 * sizeof(uint16_t));
        return;
    }
    const int bx0 = s_d24_skip_fb[1], by0 = s_d24_skip_fb[2], bx1 = s_d24_skip_fb[3], by1 = s_d24_skip_fb[4];
    for (int y = 0; y < 512; y++) {
        const uint16_t* s = src + (size_t)y * 1024;
        uint16_t* d = s_vram + (size_t)y * 1024;
        if (y < by0 || y > by1) {
            std::memcpy(d, s, 1024 * sizeof(uint16_t));
            continue;
        }
        std::memcpy(d, s, sizeof(uint16_t) * (size_t)bx0);
        if (bx1 < 1023) std::memcpy(d + bx1 + 1, s + bx1 + 1, sizeof(uint16_t) * (size_t)(1023 - bx1));
    }
}

void readback_vram() {
    if (!s_ready || !s_gpu_dirty || !s_vram) return;
    if (psx_netplay_active()) {
        s_gpu_dirty = 0;
        return;
    }
    flush_cpu_upload();
    flush_batches();
    rect_grow(s_pack_dirty, 0, 0, 1023, 511);
    pack_flush();
    VkBuffer buf = VK_NULL_HANDLE;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    void* map = nullptr;
    if (!image_to_host(s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0, 0, 1024, 512, 2, &buf,
                       &mem, &map))
        return;
    s_counters.readback++;
    words_to_cpu(static_cast<const uint16_t*>(map));
    staging_release(buf, mem);
    s_gpu_dirty = 0;
}

// ---------------------------------------------------------------- CPU-side writes
static void depth24_transitions() {
    const int d24 = gpu_display_is_depth24();
    if (d24 && !s_depth24_skip_up) {
        // Queued rectangles stay: a CLUT or texture written just before the
        // switch must still reach the GPU.
        s_d24_skip_fb[0] = 0;
        s_depth24_skip_up = 1;
    } else if (!d24 && s_depth24_skip_up) {
        s_d24_skip_fb[0] = 0;
        gpu_depth24_upload_span_reset();
        s_depth24_skip_up = 0;
    }
}

void vk_depth24_mark_scanout_band() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int x0 = (int)(info.vram_x & 1023), y0 = (int)(info.vram_y & 511);
    const int x1 = std::min(1023, x0 + std::max(8, (3 * (int)info.width + 1) >> 1) - 1);
    const int y1 = std::min(511, y0 + std::max(1, (int)info.lines) - 1);
    if (x0 > x1 || y0 > y1) return;
    rect_grow(s_d24_skip_fb, x0, y0, x1, y1);
}

void vkb_vram_write(int x, int y, uint16_t value) {
    sw_vram_write(x, y, value);
    if (!s_ctx_ok) return;
    depth24_transitions();
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

void vkb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    sw_fill_rect(x, y, w, h, colour);
    if (!s_ctx_ok) return;
    // The software fill wraps at column 1024 and row 512: queue the same pieces.
    up_add_transfer(x, y, w, h);
}

// A transfer that replaces the displayed picture of a 24-bit display.
static bool depth24_frame(int x, int y, int w, int h) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int span = std::max(((int)info.width * 3 + 1) >> 1, 8);
    const int dh = std::max((int)info.lines, 1);
    if (!(w > 256 || h > 256)) return false;
    const int x0 = x & 1023, dx = (int)(info.vram_x & 1023), y0 = y & 511, dy = (int)(info.vram_y & 511);
    if (!(dx < x0 + w && x0 < dx + span && dy < y0 + h && y0 < dy + dh)) return false;
    if (h >= dh - 8 && h <= dh + 16 && w >= (span * 3) >> 2) return true;
    return (int64_t)w * h >= ((int64_t)span * dh) >> 1;
}

// A frame that is not uploaded lives in CPU VRAM alone: the whole of it
// (the rows below the displayed lines too, and both pieces of one that
// wraps, as the bounding band) is kept from the next readback.
static void depth24_mark_frame(int x, int y, int w, int h) {
    const int x0 = x & 1023, y0 = y & 511;
    const bool wrap_x = x0 + w > 1024, wrap_y = y0 + h > 512;
    rect_grow(s_d24_skip_fb, wrap_x ? 0 : x0, wrap_y ? 0 : y0, wrap_x ? 1023 : x0 + w - 1,
              wrap_y ? 511 : y0 + h - 1);
}

void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    sw_vram_transfer_in(x, y, w, h, src);
    if (!s_ctx_ok) return;
    depth24_transitions();
    if (gpu_display_is_depth24() && w > 0 && h > 0 && depth24_frame(x, y, w, h)) {
        if (w > 1023 && h > 511) {
            up_add_transfer(x, y, w, h);
            s_d24_skip_fb[0] = 0;
        } else {
            depth24_mark_frame(x, y, w, h);
        }
        if (gpu_display_is_depth24()) vk_depth24_mark_scanout_band();
        return;
    }
    up_add_transfer(x, y, w, h);
}

// ---------------------------------------------------------------- reads
uint16_t vkb_vram_read(int x, int y) {
    if (s_ready && s_gpu_dirty) {
        if (!s_vram) return 0;
        readback_vram();
    }
    if (!s_vram) return 0;
    return s_vram[(size_t)(y & 511) * 1024 + (x & 1023)];
}

void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    if (s_ready && s_gpu_dirty && s_vram) readback_vram();
    if (w <= 0 || h <= 0 || !dst) return;
    if (!s_vram) {
        std::memset(dst, 0, sizeof(uint16_t) * (size_t)w * (size_t)h);
        return;
    }
    // Wraps at the VRAM edges as the software rasteriser's transfer does.
    sw_vram_transfer_out(x, y, w, h, dst);
}

void vk_renderer_sync_cpu() {
    if (!s_ctx_ok) return;
    readback_vram();
}

// ---------------------------------------------------------------- copies
// Both rectangles wrap at the VRAM edges as on the console: the copy is cut
// at every wrap point (up to three pieces an axis), and all source pieces
// are staged in the scratch, at their own places, before any destination
// piece is drawn. Overlaps that need the console's row order reach here in
// bands that do not overlap (the renderer interface cuts them).
void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!s_ctx_ok || w <= 0 || h <= 0) return;
    flush_cpu_upload();
    flush_batches();
    const GpuVramCopyPieces pc = gpu_vram_copy_pieces(sx, sy, dx, dy, w, h);
    sx = pc.sx, sy = pc.sy, dx = pc.dx, dy = pc.dy, w = pc.w, h = pc.h;
    const int nx = pc.nx, ny = pc.ny;
    const int *cx = pc.cx, *cy = pc.cy;
    const int S = s_scale;
    VkCommandBuffer cb = s_ready ? work_begin() : VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (cb) {
        s_counters.copy++;
        img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkImageCopy ic[9]{};
        uint32_t n = 0;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i, ++n) {
                const int px = (sx + cx[i]) & 1023, py = (sy + cy[j]) & 511;
                ic[n].srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
                ic[n].dstSubresource = ic[n].srcSubresource;
                ic[n].srcOffset = {px * S, py * S, 0};
                ic[n].dstOffset = ic[n].srcOffset;
                ic[n].extent = {(uint32_t)((cx[i + 1] - cx[i]) * S), (uint32_t)((cy[j + 1] - cy[j]) * S), 1};
            }
        p_vkCmdCopyImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s_scratch_img,
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, n, ic);
        s_counters.blit++;
        s_work_pending = 1;
        set = next_blit_set(s_scratch_view);
        cb = work_begin();
    }
    if (cb) {
        img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        begin_geo_pass(cb);
        full_viewport(cb);
        p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int px = (sx + cx[i]) & 1023, py = (sy + cy[j]) & 511;
                const int qx = (dx + cx[i]) & 1023, qy = (dy + cy[j]) & 511;
                const int pw = cx[i + 1] - cx[i], ph = cy[j + 1] - cy[j];
                const VkRect2D sc = scaled_scissor(qx, qy, qx + pw - 1, qy + ph - 1);
                p_vkCmdSetScissor(cb, 0, 1, &sc);
                BlitPush push{};
                push.bias = pass_bias();
                push.force_mask = s_mask_set;
                push.divisor = 1;
                push.src_off[0] = (px - qx) * S;
                push.src_off[1] = (py - qy) * S;
                push.dst[0] = qx;
                push.dst[1] = qy;
                push.dst[2] = qx + pw;
                push.dst[3] = qy + ph;
                if (!s_mask_check) {
                    blit_draw(cb, push, 1, 0, (uint32_t)s_mask_set);
                    blit_draw(cb, push, 2, 0, 1);
                } else {
                    blit_draw(cb, push, 1, s_mask_set ? 2 : 1, 0);
                    blit_draw(cb, push, 2, 2, 0);
                }
                rect_grow(s_pack_dirty, qx, qy, qx + pw - 1, qy + ph - 1);
            }
        p_vkCmdEndRenderPass(cb);
        img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        s_work_pending = 1;
        s_gpu_dirty = 1;
    }
    if (s_vram) {
        // CPU VRAM takes the same copy (wrapped, row by row, under the mask
        // bits).
        sw_set_mask_bits(s_mask_set, s_mask_check);
        sw_copy_rect(sx, sy, dx, dy, w, h);
        // No command buffer for the GPU copy: the destination goes up from
        // CPU VRAM instead, so the copy is not lost at the next readback.
        if (!cb && s_ready) up_add_transfer(dx, dy, w, h);
    }
}

// ---------------------------------------------------------------- state reload
void vk_renderer_restage_vram_after_savestate() {
    if (!s_ctx_ok || !s_vram) return;
    s_up_nrects = 0;
    s_d24_skip_fb[0] = 0;
    s_depth24_skip_up = 0;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    if (gpu_display_is_depth24()) {
        s_depth24_skip_up = 1;
        vk_depth24_mark_scanout_band();
    }
}

// ---------------------------------------------------------------- views
const VkWorkCounters* vk_work_counters() { return &s_counters; }
int vk_up_queue(int (*out)[5], int max) {
    const int n = std::min(s_up_nrects, max);
    for (int i = 0; i < n; i++) std::memcpy(out[i], s_up_rects[i], sizeof(int) * 5);
    return s_up_nrects;
}
int vk_gpu_dirty() { return s_gpu_dirty; }
int vk_d24_band(int out[4]) {
    if (!s_d24_skip_fb[0]) return 0;
    std::memcpy(out, s_d24_skip_fb + 1, sizeof(int) * 4);
    return 1;
}
int vk_ready() { return s_ready; }

int vk_read_scaled(int x, int y, int w, int h, uint8_t* rgba) {
    if (!s_ready || w <= 0 || h <= 0 || !rgba) return 0;
    flush_cpu_upload();
    flush_batches();
    VkBuffer buf = VK_NULL_HANDLE;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    void* map = nullptr;
    if (!image_to_host(s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, x, y, w, h, 4, &buf, &mem,
                       &map))
        return 0;
    std::memcpy(rgba, map, (size_t)w * (size_t)h * 4);
    staging_release(buf, mem);
    return 1;
}

// Forgets the dirty queue and the 24-bit band (teardown).
void mirror_forget() {
    s_up_nrects = 0;
    s_depth24_skip_up = 0;
    s_d24_skip_fb[0] = 0;
}
