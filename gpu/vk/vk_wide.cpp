// Vulkan renderer: native-wide surfaces, up to four wider drawing surfaces
// keyed by the VRAM x of the framebuffer they widen, into which every
// flushed batch is drawn a second time; their slots (configure, view,
// target, clears, read-out) and the pass the batches open on them.
#include "gpu/vk/vk_internal.h"

// Slots are parallel arrays sharing one index, and a slot counts as in use when its colour image
// exists. Selecting a target finds or builds the surface for a framebuffer x and leaves its index
// in s_wide_cur, which the pass setup and the shift calculation then rely on. Geometry, view and
// target are read when batches are drawn, not when they are queued, so each setter flushes before
// it changes them. Clears may build a surface, while lookups and the read-out use only existing
// ones. Everything is sized in VRAM units times s_scale and is 512 VRAM rows high, so rows match
// those of VRAM.
static VkImage s_wide_img[WIDE_SLOTS] = {}, s_wide_ds_img[WIDE_SLOTS] = {};
static VkDeviceMemory s_wide_mem[WIDE_SLOTS] = {}, s_wide_ds_mem[WIDE_SLOTS] = {};
static VkImageView s_wide_view[WIDE_SLOTS] = {}, s_wide_ds_view[WIDE_SLOTS] = {};
static VkFramebuffer s_wide_fb[WIDE_SLOTS] = {};
static VkImageLayout s_wide_layout[WIDE_SLOTS] = {};
// -1 marks a slot that widens no framebuffer; the other values are VRAM x positions as the caller
// passed them.
static int s_wide_base[WIDE_SLOTS] = {-1, -1, -1, -1};
static int s_view_enabled = 0, s_view_shift = 0, s_view_pad_left = 0, s_view_pad_right = 0;

void wide_free_all() {
    bool any = false;
    for (int i = 0; i < WIDE_SLOTS; i++) any = any || s_wide_img[i];
    // The work command buffer may still hold passes on the surfaces that
    // were never submitted: they run and finish before anything goes.
    if (any && s_dev) vk_gpu_sync_internal();
    for (int i = 0; i < WIDE_SLOTS; i++) {
        if (s_dev) {
            KV_DESTROY(vkDestroyFramebuffer, s_wide_fb[i]);
            KV_DESTROY(vkDestroyImageView, s_wide_view[i]);
            KV_DESTROY(vkDestroyImage, s_wide_img[i]);
            KV_DESTROY(vkFreeMemory, s_wide_mem[i]);
            KV_DESTROY(vkDestroyImageView, s_wide_ds_view[i]);
            KV_DESTROY(vkDestroyImage, s_wide_ds_img[i]);
            KV_DESTROY(vkFreeMemory, s_wide_ds_mem[i]);
        }
        s_wide_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
        s_wide_base[i] = -1;
    }
    // The current index would otherwise name a slot whose images are gone; drawing to a surface
    // needs a new vkb_wide_set_target call.
    s_wide_cur = -1;
}

static int wide_find(int fb_x) {
    // The image test comes first, so an empty slot cannot match whatever its base holds.
    for (int i = 0; i < WIDE_SLOTS; i++)
        if (s_wide_img[i] && s_wide_base[i] == fb_x) return i;
    return -1;
}

// The slot of a framebuffer's surface, made when missing; -1 when none can
// be had (four in use, or the images or framebuffer cannot be made).
static int wide_surf_for(int fb_x) {
    if (s_wide_w <= 0 || !s_ready) return -1;
    const int found = wide_find(fb_x);
    if (found >= 0) return found;
    int i = 0;
    while (i < WIDE_SLOTS && s_wide_img[i]) i++;
    if (i == WIDE_SLOTS) return -1;
    const uint32_t W = (uint32_t)(s_wide_w * s_scale), H = 512u * (uint32_t)s_scale;
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_wide_img[i], &s_wide_mem[i], &s_wide_view[i]))
        return -1;
    if (!make_image(s_ds_format, W, H, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_wide_ds_img[i], &s_wide_ds_mem[i],
                    &s_wide_ds_view[i]))
        return -1;
    // Colour is attachment 0 and depth/stencil attachment 1, the order the render pass s_rpass has
    // to agree with.
    VkImageView views[2] = {s_wide_view[i], s_wide_ds_view[i]};
    VkFramebufferCreateInfo fbi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fbi.renderPass = s_rpass;
    fbi.attachmentCount = 2;
    fbi.pAttachments = views;
    fbi.width = W;
    fbi.height = H;
    fbi.layers = 1;
    if (p_vkCreateFramebuffer(s_dev, &fbi, nullptr, &s_wide_fb[i]) != VK_SUCCESS) {
        // A failed create leaves no usable handle, so the slot is put back to null for
        // wide_free_all.
        s_wide_fb[i] = VK_NULL_HANDLE;
        return -1;
    }
    VkCommandBuffer cb = work_begin();
    if (!cb) return -1;
    // A new image has undefined contents, so both are cleared here before any pass draws on them
    // or a read-out copies them.
    s_wide_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
    clear_colour_image(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    clear_ds_image(cb, s_wide_ds_img[i]);
    s_work_pending = 1;
    // The key is written last, after every step has succeeded, so a lookup by framebuffer x finds
    // only a finished surface.
    s_wide_base[i] = fb_x;
    return i;
}

static void wide_begin_rpass(VkCommandBuffer cb, int i) {
    begin_pass(cb, s_wide_fb[i], (uint32_t)(s_wide_w * s_scale), 512u * (uint32_t)s_scale);
}

// Requires s_wide_cur to be a valid slot, since it is used as an index unchecked. The render pass
// is left open for the caller to draw in and end.
void wide_pass_begin(VkCommandBuffer cb) {
    const int i = s_wide_cur;
    const int S = s_scale;
    s_counters.wide++;
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    pass_barriers(cb, s_wide_ds_img[i], s_wide_img[i]);
    wide_begin_rpass(cb, i);
    const VkViewport vp{0.0f, 0.0f, (float)(s_wide_w * S), 512.0f * (float)S, 0.0f, 1.0f};
    p_vkCmdSetViewport(cb, 0, 1, &vp);
    // Rows follow the drawing area, whose bottom row is inclusive, but columns follow the view
    // pads instead, because the surface is wider than that area. With width 400, pads 10 and 20
    // and scale 2, the scissor starts at x 20 and is 740 wide.
    const int y0 = std::max(0, s_da_y1);
    const int h = std::max(0, std::min(s_da_y2, 511) - y0 + 1);
    const int w = std::max(0, s_wide_w - s_view_pad_left - s_view_pad_right);
    const VkRect2D sc{{std::max(0, s_view_pad_left) * S, y0 * S}, {(uint32_t)(w * S), (uint32_t)(h * S)}};
    p_vkCmdSetScissor(cb, 0, 1, &sc);
}

void vkb_wide_configure(int width, int offset) {
    if (!s_ready || (width == s_wide_w && offset == s_wide_offset)) return;
    flush_batches();
    if (width <= 0) {
        wide_free_all();
        s_wide_w = 0;
        s_wide_offset = 0;
        return;
    }
    // A new width needs new images, while a change of offset alone keeps the surfaces and their
    // pixels.
    if (width != s_wide_w) wide_free_all();
    s_wide_w = width;
    s_wide_offset = offset;
}

void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    // A disabled view is reduced to zeros, so repeated disabling with different arguments compares
    // equal and costs no flush.
    if (!enabled) shift = pad_left = pad_right = 0;
    enabled = enabled != 0;
    if (enabled == s_view_enabled && shift == s_view_shift && pad_left == s_view_pad_left &&
        pad_right == s_view_pad_right)
        return;
    flush_batches();
    s_view_enabled = enabled;
    s_view_shift = shift;
    s_view_pad_left = pad_left;
    s_view_pad_right = pad_right;
}

void vkb_wide_set_target(int fb_x) {
    if (!s_ready) {
        s_wide_cur = -1;
        return;
    }
    // The sign test guards the array index. It also means that a target whose surface could not be
    // had is tried again on the next call.
    if (s_wide_cur < 0 || s_wide_base[s_wide_cur] != fb_x) {
        flush_batches();
        s_wide_cur = wide_surf_for(fb_x);
    }
    s_wide_cur_base = fb_x;
}

void vkb_wide_disable_target() {
    if (s_wide_cur < 0) return;
    flush_batches();
    s_wide_cur = -1;
}

// Row clears (sides 0) and margin clears (bit 0 left, bit 1 right).
static void wide_clear_rows(int fb_x, int y, int h, uint16_t colour, bool margins, int sides) {
    if (!s_ready || s_wide_w <= 0) return;
    if (margins && s_wide_offset <= 0) return;
    const int S = s_scale, W = s_wide_w * S, M = s_wide_offset * S;
    // Margins that meet or overlap leave no picture between them, so nothing is cleared.
    if (margins && 2 * M >= W) return;
    // Batches queued before the clear must land under it, not over it.
    flush_batches();
    const int i = wide_surf_for(fb_x);
    if (i < 0) return;
    s_counters.wclr++;
    // Rows are clipped to the surface: y -4, h 10 at scale 2 gives scaled rows 0 up to but not
    // including 12.
    const int y0 = std::max(0, y * S), y1 = std::min((y + h) * S, 512 * S);
    if (y1 <= y0) return;
    VkCommandBuffer cb = work_begin();
    if (!cb) return;
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    colour_order_barrier(cb, s_wide_img[i]);
    wide_begin_rpass(cb, i);
    VkClearAttachment ca[2] = {};
    ca[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    ca[0].colorAttachment = 0;
    // Each 5-bit channel is shifted to 8 bits as in the CPU upload, so 31 becomes 248/255 and not
    // 1.0. Bit 15 goes to both alpha and stencil, which must agree because stencil carries the
    // mask bit for later tests.
    ca[0].clearValue.color.float32[0] = (float)((colour & 31) << 3) / 255.0f;
    ca[0].clearValue.color.float32[1] = (float)(((colour >> 5) & 31) << 3) / 255.0f;
    ca[0].clearValue.color.float32[2] = (float)(((colour >> 10) & 31) << 3) / 255.0f;
    ca[0].clearValue.color.float32[3] = (colour & 0x8000) ? 1.0f : 0.0f;
    ca[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    ca[1].clearValue.depthStencil.stencil = (colour >> 15) & 1u;
    VkClearRect rects[2] = {};
    uint32_t nr = 0;
    // Clear rectangles ignore the scissor, so they carry their own limits. For width 400, offset
    // 40 and scale 2, the margins are columns 0 to 79 and 720 to 799.
    if (!margins) rects[nr++] = {{{0, y0}, {(uint32_t)W, (uint32_t)(y1 - y0)}}, 0, 1};
    if (margins && (sides & 1)) rects[nr++] = {{{0, y0}, {(uint32_t)M, (uint32_t)(y1 - y0)}}, 0, 1};
    if (margins && (sides & 2)) rects[nr++] = {{{W - M, y0}, {(uint32_t)M, (uint32_t)(y1 - y0)}}, 0, 1};
    if (nr) p_vkCmdClearAttachments(cb, 2, ca, nr, rects);
    p_vkCmdEndRenderPass(cb);
    s_work_pending = 1;
}

void vkb_wide_clear(int fb_x, int y, int h, uint16_t colour) { wide_clear_rows(fb_x, y, h, colour, false, 0); }

void vkb_wide_clear_margins(int fb_x, int y, int h, uint16_t colour, int sides) {
    wide_clear_rows(fb_x, y, h, colour, true, sides);
}

// The layout is handed out by pointer so that a caller's transitions stay recorded in the slot.
int wide_surface(int fb_x, VkImage* image, VkImageView* view, VkImageLayout** layout) {
    const int i = wide_find(fb_x);
    if (i < 0) return 0;
    *image = s_wide_img[i];
    *view = s_wide_view[i];
    *layout = &s_wide_layout[i];
    return 1;
}

// Offset that takes a VRAM column to a surface column: with base 320, offset 40 and view shift 0
// it is -280, so column 320 lands on 40.
float wide_shift() { return (float)(s_view_shift + s_wide_offset - s_wide_cur_base); }

// Returns the number of scaled pixels written, or 0 when there is nothing to read. The pitch is in
// bytes, and dst must have room for s_wide_w * s_scale pixels in each scaled row.
int vkb_render_wide_display(uint32_t* dst, int pitch, int fb_x, int y, int h) {
    if (!s_ready || s_wide_w <= 0 || !dst) return 0;
    const int i = wide_find(fb_x);
    if (i < 0) return 0;
    flush_cpu_upload();
    flush_batches();
    const int S = s_scale;
    const int y0 = std::max(0, y * S);
    int rows = h * S;
    // The read stops at the bottom of the surface: y 500, h 20 at scale 2 starts at row 1000 and
    // gives 24 rows, not 40.
    if (rows + y0 > 512 * S) rows = 512 * S - y0;
    if (rows <= 0) return 0;
    const int W = s_wide_w * S;
    if (W < 1) return 0;
    VkBuffer buf = VK_NULL_HANDLE;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    void* map = nullptr;
    if (!image_to_host(s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0, y0, W, rows, 4,
                       &buf, &mem, &map))
        return 0;
    const uint8_t* src = static_cast<const uint8_t*>(map);
    for (int r = 0; r < rows; r++) {
        // Rows are tightly packed in the staging buffer, so only the destination steps by pitch.
        // Bytes F8 00 10 become 0xFFF80010, with the stored mask alpha replaced by opaque.
        uint32_t* d = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + (size_t)r * (size_t)pitch);
        const uint8_t* s = src + (size_t)r * (size_t)W * 4;
        for (int c = 0; c < W; c++)
            d[c] = 0xFF000000u | (uint32_t)s[c * 4] << 16 | (uint32_t)s[c * 4 + 1] << 8 | (uint32_t)s[c * 4 + 2];
    }
    staging_release(buf, mem);
    return rows * W;
}

// Tests: the native-wide state.
int vk_wide_state(int* width, int* offset, int* cur, int bases[4]) {
    // Any output pointer may be null; the return value is the number of slots holding an image.
    if (width) *width = s_wide_w;
    if (offset) *offset = s_wide_offset;
    if (cur) *cur = s_wide_cur;
    int n = 0;
    for (int i = 0; i < WIDE_SLOTS; i++) {
        if (bases) bases[i] = s_wide_img[i] ? s_wide_base[i] : -1;
        n += s_wide_img[i] ? 1 : 0;
    }
    return n;
}

