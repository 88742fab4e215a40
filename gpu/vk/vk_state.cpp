// Vulkan renderer: the state its files share, defined once here, and the
// drawing-state slots of the backend table that set it.
#include "gpu/sw_renderer.h"
#include "gpu/vk/vk_internal.h"
#include "gpu/vk_backend.h"

// ---------------------------------------------------------------- state
#define KV_VK_DEFINE(name, kept) PFN_##name p_##name = nullptr;
// Defines the renderer's shared globals, beginning with null Vulkan command pointers, and the
// slots that record drawing state in them. Most slots only normalise their arguments and store
// them, so they need no device and the values wait for whichever code reads them later. Changing
// the draw area also flushes the batches, and the scale takes effect at once only while no VRAM
// image exists. Initialisation and the perspective slot also pass their arguments on to the
// software renderer.
KV_VK_GLOBAL_CMDS(KV_VK_DEFINE)
KV_VK_INSTANCE_CMDS(KV_VK_DEFINE)
KV_VK_DEVICE_CMDS(KV_VK_DEFINE)
#undef KV_VK_DEFINE
PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr = nullptr;

VkPhysicalDevice s_phys = VK_NULL_HANDLE;
VkPhysicalDeviceMemoryProperties s_memprops{};
VkDevice s_dev = VK_NULL_HANDLE;
VkQueue s_queue = VK_NULL_HANDLE;
VkCommandBuffer s_cmd[2] = {};
VkCommandPool s_work_pool = VK_NULL_HANDLE;
int s_work_pending = 0;
VkSemaphore s_sem_acquire[2] = {};
VkSemaphore s_sem_render[2] = {};
VkFence s_fence[2] = {};
int s_frame_idx = 0;
VkSwapchainKHR s_swapchain = VK_NULL_HANDLE;
VkFormat s_sc_format = VK_FORMAT_UNDEFINED;
VkExtent2D s_sc_extent{};
uint32_t s_sc_count = 0;
std::vector<VkImage> s_sc_images;

VkImage s_vram_img = VK_NULL_HANDLE, s_raw_img = VK_NULL_HANDLE, s_ds_img = VK_NULL_HANDLE,
        s_scratch_img = VK_NULL_HANDLE, s_up_img = VK_NULL_HANDLE;
VkDeviceMemory s_vram_mem = VK_NULL_HANDLE, s_raw_mem = VK_NULL_HANDLE, s_ds_mem = VK_NULL_HANDLE,
               s_scratch_mem = VK_NULL_HANDLE, s_up_mem = VK_NULL_HANDLE;
VkImageView s_vram_view = VK_NULL_HANDLE, s_raw_view = VK_NULL_HANDLE, s_ds_view = VK_NULL_HANDLE,
            s_scratch_view = VK_NULL_HANDLE, s_up_view = VK_NULL_HANDLE;
// A newly created image starts in the undefined layout, so these must return to that value
// whenever their images are recreated; img_to takes such a tracker by pointer.
VkImageLayout s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED, s_raw_layout = VK_IMAGE_LAYOUT_UNDEFINED,
              s_scratch_layout = VK_IMAGE_LAYOUT_UNDEFINED, s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;
VkFormat s_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;

VkRenderPass s_rpass = VK_NULL_HANDLE;
VkFramebuffer s_fbo = VK_NULL_HANDLE;
VkSampler s_samp = VK_NULL_HANDLE;
VkDescriptorSet s_ds_tex = VK_NULL_HANDLE, s_ds_pack = VK_NULL_HANDLE;
VkDescriptorSet s_ds_blit_ring[BLIT_RING] = {};
VkPipelineLayout s_pl_geo = VK_NULL_HANDLE, s_pl_tex = VK_NULL_HANDLE, s_pl_blit = VK_NULL_HANDLE,
                 s_pl_pack = VK_NULL_HANDLE;
VkPipeline s_pipe_pack = VK_NULL_HANDLE;

VkBuffer s_vbuf = VK_NULL_HANDLE, s_tbuf = VK_NULL_HANDLE;
void* s_vmap = nullptr;
void* s_tmap = nullptr;
uint32_t s_vbase = 0, s_vcount = 0, s_tbase = 0, s_tcount = 0;

int s_scale = 1;
int s_present_mode_req = 1;
int s_texfilter = 0;
// The second corner is the last pixel, not one past it: 0..1023 by 0..511 covers 1024 x 512.
int s_da_x1 = 0, s_da_y1 = 0, s_da_x2 = 1023, s_da_y2 = 511;
int s_semi_en = 0, s_semi_mode = 0;
int s_mask_set = 0, s_mask_check = 0;
int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
int s_dither = 0;
int s_pc_valid = 0;
float s_pc_x[3] = {}, s_pc_y[3] = {};
int s_pq_valid = 0;
float s_pq[3] = {};

int s_wide_w = 0, s_wide_offset = 0;
// -1 lies outside the four slots, so no native-wide surface is current at start.
int s_wide_cur = -1, s_wide_cur_base = 0;

int s_ctx_ok = 0;
int s_ready = 0;
uint16_t* s_vram = nullptr;

int s_gpu_dirty = 0;
int s_pack_dirty[5] = {};

VkWorkCounters s_counters = {};

// ---------------------------------------------------------------- drawing state slots
void vkb_init(uint16_t* vram) {
    // The pointer is borrowed, and the software renderer receives the same one, so both work on a
    // single array. Of the drawing state set here, only dithering is reset; the rest keeps its
    // values.
    s_vram = vram;
    s_dither = 0;
    sw_renderer_init(vram);
}

// The scale the images are made at. Set while they exist, it is kept for
// the next bring-up: the passes must go on using the images' own scale.
static int s_scale_next = 1;

void vkb_set_scale(int scale) {
    // An out-of-range scale is ignored, not clamped, so the previous request stands.
    if (scale < 1 || scale > 4) return;
    s_scale_next = scale;
    // With images at scale 1, a request for 3 leaves vkb_scale() at 1 until scale_take_next()
    // runs.
    if (!s_vram_img) s_scale = scale;
}
void scale_take_next() { s_scale = s_scale_next; }
int vkb_scale() { return s_scale; }
void vkb_set_texture_filter(int on) { s_texfilter = on != 0; }
int vkb_texture_filter() { return s_texfilter; }
void vkb_set_semi_transparency(int enabled, int mode) {
    s_semi_en = enabled != 0;
    // Keeps the low two bits, so the mode stays in 0..3; 5 becomes 1.
    s_semi_mode = mode & 3;
}
void vkb_set_mask_bits(int set_bit, int check_bit) {
    s_mask_set = set_bit != 0;
    s_mask_check = check_bit != 0;
}
void vkb_set_texture_window(uint32_t window) {
    // Four 5-bit fields, lowest first; bits above 19 are dropped. 0x0C43 gives mask x 3, mask y 2,
    // offset x 3 and offset y 0.
    s_tw_mask_x = (int)(window & 31);
    s_tw_mask_y = (int)((window >> 5) & 31);
    s_tw_off_x = (int)((window >> 10) & 31);
    s_tw_off_y = (int)((window >> 15) & 31);
}
void vkb_set_color_modulation(int r, int g, int b, int raw) {
    // Components are stored unclamped; only the raw flag is reduced to 0 or 1.
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw != 0;
}
void vkb_set_dither(int on) { s_dither = on != 0; }
void vkb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                              int32_t y2) {
    s_pc_valid = valid != 0;
    // An invalid call leaves the previous corners in place, so s_pc_valid must be tested before
    // they are read.
    if (!s_pc_valid) return;
    // Coordinates are 16.16 fixed point: 0x18000 becomes 1.5.
    s_pc_x[0] = (float)x0 / 65536.0f;
    s_pc_x[1] = (float)x1 / 65536.0f;
    s_pc_x[2] = (float)x2 / 65536.0f;
    s_pc_y[0] = (float)y0 / 65536.0f;
    s_pc_y[1] = (float)y1 / 65536.0f;
    s_pc_y[2] = (float)y2 / 65536.0f;
}
void vkb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    // One zero, negative or NaN value turns perspective off for the whole triangle, though the
    // three values are still stored.
    s_pq_valid = valid != 0 && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    s_pq[0] = q0;
    s_pq[1] = q1;
    s_pq[2] = q2;
    // Receives the caller's own flag, not the one narrowed by the sign test above.
    sw_set_perspective_triangle(valid, q0, q1, q2);
}
void vkb_set_draw_area(int x1, int y1, int x2, int y2) {
    // Must precede the stores, so primitives queued under the old rectangle are flushed while it
    // is still set. An unchanged rectangle skips the flush and lets the batches keep growing.
    if (x1 != s_da_x1 || y1 != s_da_y1 || x2 != s_da_x2 || y2 != s_da_y2) flush_batches();
    s_da_x1 = x1;
    s_da_y1 = y1;
    s_da_x2 = x2;
    s_da_y2 = y2;
}
void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    // Each output is optional; a null pointer is skipped.
    if (x1) *x1 = s_da_x1;
    if (y1) *y1 = s_da_y1;
    if (x2) *x2 = s_da_x2;
    if (y2) *y2 = s_da_y2;
}
// Stores nothing, so the state here holds no draw offset.
void vkb_set_draw_offset(int, int) {}

// Only records the request; the existing swapchain is not touched here.
void vk_renderer_set_present_mode(int swap_interval) { s_present_mode_req = swap_interval; }

