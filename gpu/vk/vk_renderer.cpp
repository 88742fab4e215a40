// Vulkan renderer: bring-up and shutdown through SDL2's Vulkan loader, the
// render targets and pipelines over the scaled VRAM image, and the VRAM
// mirror that keeps CPU VRAM, the raw 16-bit mirror and the scaled image
// coherent. Everything runs on the emulation thread.
#include "gpu/vk/vk_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/sw_renderer.h"
#include "gpu/vk/vk_choice.h"
#include "gpu/vk/vk_shaders.h"
#include "gpu/vk_backend.h"
#include "host/netplay.h"
#include "host/osd.h"
#include "state/rewind.h"
#include "state/savestate.h"

// Create-info records are written as {sType} with the rest zeroed.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// ---------------------------------------------------------------- commands
// Fetched by name in this order; the second field says whether the command
// is kept (0: only its presence is required).
#define KV_VK_GLOBAL_CMDS(X)                 \
    X(vkCreateInstance, 1)                   \
    X(vkEnumerateInstanceExtensionProperties, 0) \
    X(vkEnumerateInstanceLayerProperties, 0)

// These need a live instance and are fetched right after it is made. The surface queries are among
// them because the device choice depends on them.
#define KV_VK_INSTANCE_CMDS(X)                    \
    X(vkDestroyInstance, 1)                       \
    X(vkEnumeratePhysicalDevices, 1)              \
    X(vkGetPhysicalDeviceProperties, 1)           \
    X(vkGetPhysicalDeviceQueueFamilyProperties, 1) \
    X(vkGetPhysicalDeviceMemoryProperties, 1)     \
    X(vkGetPhysicalDeviceFormatProperties, 1)     \
    X(vkGetPhysicalDeviceSurfaceSupportKHR, 1)    \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR, 1) \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR, 1)    \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR, 1) \
    X(vkCreateDevice, 1)                          \
    X(vkDestroySurfaceKHR, 1)                     \
    X(vkGetDeviceProcAddr, 1)

// Fetched from the device itself. One list serves three uses: declaring the pointers, filling them
// and clearing them at teardown, so a new command needs one line here and nothing else.
#define KV_VK_DEVICE_CMDS(X)             \
    X(vkDestroyDevice, 1)                \
    X(vkGetDeviceQueue, 1)               \
    X(vkDeviceWaitIdle, 1)               \
    X(vkQueueWaitIdle, 1)                \
    X(vkCreateSwapchainKHR, 1)           \
    X(vkDestroySwapchainKHR, 1)          \
    X(vkGetSwapchainImagesKHR, 1)        \
    X(vkAcquireNextImageKHR, 1)          \
    X(vkQueuePresentKHR, 1)              \
    X(vkCreateImageView, 1)              \
    X(vkDestroyImageView, 1)             \
    X(vkCreateImage, 1)                  \
    X(vkDestroyImage, 1)                 \
    X(vkGetImageMemoryRequirements, 1)   \
    X(vkBindImageMemory, 1)              \
    X(vkCreateBuffer, 1)                 \
    X(vkDestroyBuffer, 1)                \
    X(vkGetBufferMemoryRequirements, 1)  \
    X(vkBindBufferMemory, 1)             \
    X(vkAllocateMemory, 1)               \
    X(vkFreeMemory, 1)                   \
    X(vkMapMemory, 1)                    \
    X(vkUnmapMemory, 1)                  \
    X(vkCreateCommandPool, 1)            \
    X(vkDestroyCommandPool, 1)           \
    X(vkResetCommandPool, 1)             \
    X(vkAllocateCommandBuffers, 1)       \
    X(vkFreeCommandBuffers, 0)           \
    X(vkBeginCommandBuffer, 1)           \
    X(vkEndCommandBuffer, 1)             \
    X(vkResetCommandBuffer, 1)           \
    X(vkQueueSubmit, 1)                  \
    X(vkCreateSemaphore, 1)              \
    X(vkDestroySemaphore, 1)             \
    X(vkCreateFence, 1)                  \
    X(vkDestroyFence, 1)                 \
    X(vkWaitForFences, 1)                \
    X(vkResetFences, 1)                  \
    X(vkCmdPipelineBarrier, 1)           \
    X(vkCmdClearColorImage, 1)           \
    X(vkCmdClearDepthStencilImage, 1)    \
    X(vkCmdCopyBufferToImage, 1)         \
    X(vkCmdCopyImageToBuffer, 1)         \
    X(vkCmdBlitImage, 1)                 \
    X(vkCmdCopyImage, 1)                 \
    X(vkCreateRenderPass, 1)             \
    X(vkDestroyRenderPass, 1)            \
    X(vkCreateFramebuffer, 1)            \
    X(vkDestroyFramebuffer, 1)           \
    X(vkCreateShaderModule, 1)           \
    X(vkDestroyShaderModule, 1)          \
    X(vkCreatePipelineLayout, 1)         \
    X(vkDestroyPipelineLayout, 1)        \
    X(vkCreateGraphicsPipelines, 1)      \
    X(vkCreateComputePipelines, 1)       \
    X(vkDestroyPipeline, 1)              \
    X(vkCreateDescriptorSetLayout, 1)    \
    X(vkDestroyDescriptorSetLayout, 1)   \
    X(vkCreateDescriptorPool, 1)         \
    X(vkDestroyDescriptorPool, 1)        \
    X(vkAllocateDescriptorSets, 1)       \
    X(vkUpdateDescriptorSets, 1)         \
    X(vkCreateSampler, 1)                \
    X(vkDestroySampler, 1)               \
    X(vkCmdBeginRenderPass, 1)           \
    X(vkCmdEndRenderPass, 1)             \
    X(vkCmdBindPipeline, 1)              \
    X(vkCmdBindVertexBuffers, 1)         \
    X(vkCmdBindDescriptorSets, 1)        \
    X(vkCmdPushConstants, 1)             \
    X(vkCmdSetViewport, 1)               \
    X(vkCmdSetScissor, 1)                \
    X(vkCmdSetStencilReference, 1)       \
    X(vkCmdDispatch, 1)                  \
    X(vkCmdDraw, 1)                      \
    X(vkCmdClearAttachments, 1)

// Each name gets a pointer, also those whose second field is 0; such a pointer stays null, and the
// attribute quiets the warning about it.
#define KV_VK_DECLARE(name, kept) [[maybe_unused]] static PFN_##name p_##name = nullptr;
KV_VK_GLOBAL_CMDS(KV_VK_DECLARE)
KV_VK_INSTANCE_CMDS(KV_VK_DECLARE)
KV_VK_DEVICE_CMDS(KV_VK_DECLARE)
#undef KV_VK_DECLARE

static PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr = nullptr;

// Thin wrappers give the SDL calls plain function types that fit the VkSdlLoader table.
static int sdl_load_library(const char* path) { return SDL_Vulkan_LoadLibrary(path); }
static void* sdl_get_instance_proc_addr() { return SDL_Vulkan_GetVkGetInstanceProcAddr(); }
static SDL_bool sdl_get_instance_extensions(SDL_Window* w, unsigned int* n, const char** names) {
    return SDL_Vulkan_GetInstanceExtensions(w, n, names);
}
static SDL_bool sdl_create_surface(SDL_Window* w, VkInstance inst, VkSurfaceKHR* s) {
    return SDL_Vulkan_CreateSurface(w, inst, s);
}
static void sdl_unload_library() { SDL_Vulkan_UnloadLibrary(); }

// Bring-up and teardown reach SDL's Vulkan loader through this table, so replacing an entry
// redirects them both.
static VkSdlLoader s_sdl = {sdl_load_library, sdl_get_instance_proc_addr, sdl_get_instance_extensions,
                            sdl_create_surface, sdl_unload_library};
// When set, it is called for each fetched command and may replace the pointer, or null it to make
// the command count as missing.
static VkFetchHook s_fetch_hook = nullptr;

// Hands out the live table, not a copy; a change takes effect at the next call made through it.
VkSdlLoader* vk_sdl_loader() { return &s_sdl; }
void vk_set_fetch_hook(VkFetchHook hook) { s_fetch_hook = hook; }

// Sits between the fetch and the null test of the bring-up macros, so what the hook leaves in fn
// decides whether bring-up goes on.
static PFN_vkVoidFunction fetched(const char* name, PFN_vkVoidFunction fn) {
    if (s_fetch_hook) s_fetch_hook(name, &fn);
    return fn;
}

// ---------------------------------------------------------------- state
static SDL_Window* s_win = nullptr;
// Set once the loader library is in, so that teardown unloads it once for each successful load.
static int s_library_loaded = 0;
static VkInstance s_instance = VK_NULL_HANDLE;
static VkSurfaceKHR s_surface = VK_NULL_HANDLE;
static VkPhysicalDevice s_phys = VK_NULL_HANDLE;
// One family serves both drawing and presenting, which is why the images and the swapchain can be
// exclusive to it.
static uint32_t s_qfam = 0;
// Read once when the device is picked; each memory allocation searches it for a fitting type.
static VkPhysicalDeviceMemoryProperties s_memprops{};
static VkDevice s_dev = VK_NULL_HANDLE;
static VkQueue s_queue = VK_NULL_HANDLE;

// The frame command buffers are reset one by one, so their pool is created with the flag that
// allows it. The work pool below is reset as a whole.
static VkCommandPool s_cmd_pool = VK_NULL_HANDLE;
static VkCommandBuffer s_cmd[2] = {};
static VkCommandPool s_work_pool = VK_NULL_HANDLE;
// The open command buffer that uploads, drawing and copies are recorded into, or null. Commands
// pile up in it until vk_gpu_sync_internal submits them.
static VkCommandBuffer s_work_cb = VK_NULL_HANDLE;
// Set by whoever records into the work buffer. Without it a sync submits but does not wait, so
// staging memory would be released while the GPU still reads it.
static int s_work_pending = 0;

static VkSemaphore s_sem_acquire[2] = {};
static VkSemaphore s_sem_render[2] = {};
// Signalled when the last frame of the slot is done; waiting on it limits the presents in flight
// to two.
static VkFence s_fence[2] = {};
// Counts finished presents; its lowest bit picks the slot.
[[maybe_unused]] static int s_frame_idx = 0;

static VkSwapchainKHR s_swapchain = VK_NULL_HANDLE;
static VkFormat s_sc_format = VK_FORMAT_UNDEFINED;
static VkExtent2D s_sc_extent{};
static uint32_t s_sc_count = 0;
// Owned by the swapchain, so they are forgotten rather than destroyed.
static std::vector<VkImage> s_sc_images;

// Scaled VRAM, raw mirror, depth-stencil, copy scratch and upload images.
static VkImage s_vram_img = VK_NULL_HANDLE, s_raw_img = VK_NULL_HANDLE, s_ds_img = VK_NULL_HANDLE,
               s_scratch_img = VK_NULL_HANDLE, s_up_img = VK_NULL_HANDLE;
static VkDeviceMemory s_vram_mem = VK_NULL_HANDLE, s_raw_mem = VK_NULL_HANDLE, s_ds_mem = VK_NULL_HANDLE,
                      s_scratch_mem = VK_NULL_HANDLE, s_up_mem = VK_NULL_HANDLE;
static VkImageView s_vram_view = VK_NULL_HANDLE, s_raw_view = VK_NULL_HANDLE, s_ds_view = VK_NULL_HANDLE,
                   s_scratch_view = VK_NULL_HANDLE, s_up_view = VK_NULL_HANDLE;
// Layout of each colour image as of the last recorded command. The depth-stencil image has no
// entry: after its first clear it stays in the attachment layout.
static VkImageLayout s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED, s_raw_layout = VK_IMAGE_LAYOUT_UNDEFINED,
                     s_scratch_layout = VK_IMAGE_LAYOUT_UNDEFINED, s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;
// Replaced at bring-up by what the device supports. The wide surfaces use the same format, as they
// share the render pass.
static VkFormat s_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;

static VkRenderPass s_rpass = VK_NULL_HANDLE;
static VkFramebuffer s_fbo = VK_NULL_HANDLE;
static VkSampler s_samp = VK_NULL_HANDLE;
static VkDescriptorSetLayout s_dsl_tex = VK_NULL_HANDLE, s_dsl_blit = VK_NULL_HANDLE, s_dsl_pack = VK_NULL_HANDLE;
static VkDescriptorPool s_dpool = VK_NULL_HANDLE;
static VkDescriptorSet s_ds_tex = VK_NULL_HANDLE, s_ds_pack = VK_NULL_HANDLE;
enum { BLIT_RING = 64 };
// A set may not be rewritten while recorded commands still refer to it, so each blit takes the
// next one. The ring starts over after a sync.
static VkDescriptorSet s_ds_blit_ring[BLIT_RING] = {};
static int s_ds_blit_idx = 0;
static VkPipelineLayout s_pl_geo = VK_NULL_HANDLE, s_pl_tex = VK_NULL_HANDLE, s_pl_blit = VK_NULL_HANDLE,
                        s_pl_pack = VK_NULL_HANDLE;
static VkShaderModule s_mod_geo_v = VK_NULL_HANDLE, s_mod_geo_f = VK_NULL_HANDLE, s_mod_tex_v = VK_NULL_HANDLE,
                      s_mod_tex_f = VK_NULL_HANDLE, s_mod_blit_v = VK_NULL_HANDLE, s_mod_blit_f = VK_NULL_HANDLE;
static VkPipeline s_pipe_pack = VK_NULL_HANDLE;
// Upper bound of the index get_pipeline computes; its largest value is 1 + 4 + 24 + 120, or 149.
enum { PIPE_CACHE = 180 };
static VkPipeline s_pipe_cache[PIPE_CACHE] = {};

// Vertex buffers of the untextured and the textured batch, mapped for as long as they exist.
static VkBuffer s_vbuf = VK_NULL_HANDLE, s_tbuf = VK_NULL_HANDLE;
static VkDeviceMemory s_vbuf_mem = VK_NULL_HANDLE, s_tbuf_mem = VK_NULL_HANDLE;
static void* s_vmap = nullptr;
static void* s_tmap = nullptr;
// For each buffer, base is the first vertex of the open batch and count the vertices queued in it.
// A flush adds count to base instead of reusing the space, because the recorded draw has not run
// yet.
static uint32_t s_vbase = 0, s_vcount = 0, s_tbase = 0, s_tcount = 0;

// Settings and drawing state.
static int s_scale = 1;
// Read when a swapchain is made; a change alone does not touch the current one.
static int s_present_mode_req = 1;
static int s_texfilter = 0;
// Both corners are inclusive, so the defaults cover all of VRAM.
static int s_da_x1 = 0, s_da_y1 = 0, s_da_x2 = 1023, s_da_y2 = 511;
static int s_semi_en = 0, s_semi_mode = 0;
static int s_mask_set = 0, s_mask_check = 0;
static int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
// 128 leaves a texel as it is; see mod_f for the conversion.
static int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
// Precise corners for the next triangle. The triangle draws clear the flag once they have run, so
// the values do not leak into the one after.
static int s_pc_valid = 0;
static float s_pc_x[3] = {}, s_pc_y[3] = {};
// Perspective factors, with the same one-triangle life as the precise corners.
static int s_pq_valid = 0;
static float s_pq[3] = {};

// Untextured and textured batch keys (-2: no batch was ever started).
static int s_geo_semi = -2, s_geo_mask = 0, s_geo_check = 0;
// Used flag, then x0, y0, x1, y1 inclusive: the area the open untextured batch touches. It is
// merged into the pack area at the flush.
static int s_geo_bbox[5] = {};
// Keeps the next untextured flush off the wide surface; for a full-width fill, which gets a wide
// draw of its own.
static int s_geo_mirror_suppress = 0;
static int s_tb_semi = -2, s_tb_mask = 0, s_tb_check = 0, s_tb_filter = 0;
// Texture window of the batch in the order mask x, mask y, offset x, offset y, as the push block
// has it.
static int s_tb_twin[4] = {};

// Native-wide surfaces: up to four, keyed by the VRAM x of their framebuffer.
enum { WIDE_SLOTS = 4 };
// Width of a wide surface in VRAM pixels and the margin on each side of its 4:3 part; a width of 0
// means the surfaces are off.
static int s_wide_w = 0, s_wide_offset = 0;
static VkImage s_wide_img[WIDE_SLOTS] = {}, s_wide_ds_img[WIDE_SLOTS] = {};
static VkDeviceMemory s_wide_mem[WIDE_SLOTS] = {}, s_wide_ds_mem[WIDE_SLOTS] = {};
static VkImageView s_wide_view[WIDE_SLOTS] = {}, s_wide_ds_view[WIDE_SLOTS] = {};
static VkFramebuffer s_wide_fb[WIDE_SLOTS] = {};
static VkImageLayout s_wide_layout[WIDE_SLOTS] = {};
// -1 marks a slot with no framebuffer. A lookup also asks for an image, so a negative key cannot
// match an empty slot.
static int s_wide_base[WIDE_SLOTS] = {-1, -1, -1, -1};
// Slot that drawing is mirrored to, or -1, and the VRAM x its framebuffer starts at.
static int s_wide_cur = -1, s_wide_cur_base = 0;
static int s_view_enabled = 0, s_view_shift = 0, s_view_pad_left = 0, s_view_pad_right = 0;

// Present pass: device-level objects made once, swapchain-level ones per
// swapchain, views and framebuffers per swapchain image on first use.
enum { PP_IMAGES = 8 };
static VkShaderModule s_pp_vs = VK_NULL_HANDLE, s_pp_fs = VK_NULL_HANDLE;
static VkSampler s_pp_near = VK_NULL_HANDLE, s_pp_lin = VK_NULL_HANDLE;
static VkDescriptorSetLayout s_pp_dsl = VK_NULL_HANDLE;
static VkDescriptorPool s_pp_pool = VK_NULL_HANDLE;
// Two sets for the two frame slots; the wait on a slot's fence makes its set free to rewrite.
static VkDescriptorSet s_pp_ds[2] = {};
static VkPipelineLayout s_pp_pl = VK_NULL_HANDLE;
static VkRenderPass s_pp_rp = VK_NULL_HANDLE;
static VkPipeline s_pp_pipe = VK_NULL_HANDLE;
static VkImageView s_pp_views[PP_IMAGES] = {};
static VkFramebuffer s_pp_fbs[PP_IMAGES] = {};
// Set after a failed build of the pass; reset_device_state clears it for the next device.
static int s_pp_failed = 0;

// Overlay staging buffer (only grows) and the CPU-image cache.
static VkBuffer s_osd_buf = VK_NULL_HANDLE;
static VkDeviceMemory s_osd_mem = VK_NULL_HANDLE;
static void* s_osd_map = nullptr;
// Size the overlay buffer was requested with. A frame that needs less keeps the larger buffer.
static uint64_t s_osd_cap = 0;
static VkImage s_cpres_img = VK_NULL_HANDLE;
static VkDeviceMemory s_cpres_imem = VK_NULL_HANDLE;
static VkImageLayout s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
static VkBuffer s_cpres_buf = VK_NULL_HANDLE;
static VkDeviceMemory s_cpres_mem = VK_NULL_HANDLE;
static void* s_cpres_map = nullptr;
// Both stay 0 until the buffer and the image exist, so a failed build is tried again at the next
// picture.
static int s_cpres_w = 0, s_cpres_h = 0;

static int s_aspect_num = 4, s_aspect_den = 3;

// Set when the whole bring-up is done; s_ready comes earlier, as soon as the render targets can
// take the first upload. Entry points that present or queue CPU writes test this one, drawing
// tests s_ready.
static int s_ctx_ok = 0;
static int s_ready = 0;
// The caller's 1024 by 512 words, handed over in vkb_init and shared with the software renderer;
// teardown leaves the pointer alone.
static uint16_t* s_vram = nullptr;

// Mirror state.
enum { UP_MAX = 64 };
// Regions of CPU VRAM the GPU has not seen: a used flag, then x0, y0, x1, y1, all inclusive.
static int s_up_rects[UP_MAX][5];
static int s_up_nrects = 0;
// The GPU may hold pixels CPU VRAM lacks. Reads of CPU VRAM test it first, and readback_vram
// clears it.
static int s_gpu_dirty = 0;
// Area drawn into the scaled image that the raw 16-bit mirror does not have yet. Textures are
// sampled from the mirror, so this is checked before a page in that area is used.
static int s_pack_dirty[5] = {};
// The display depth as last seen, so that depth24_transitions can tell a switch from a steady
// state.
static int s_depth24_skip_up = 0;
// Part of CPU VRAM that holds a 24-bit picture the GPU was never sent; a readback copies around
// it.
static int s_d24_skip_fb[5] = {};

// A mapped transfer buffer kept for reuse. Making one means an allocation and a mapping, which
// would be costly for each small upload.
struct StagingSlot {
    VkBuffer buf;
    VkDeviceMemory mem;
    // The size it was requested with; a slot serves requests up to this.
    uint64_t cap;
    void* map;
    // Set from make_staging until staging_release. Buffers the GPU still reads stay in use through
    // the pending list.
    int in_use;
};
enum { STAGING_SLOTS = 16, PENDING_MAX = 1024 };
static StagingSlot s_staging_cache[STAGING_SLOTS] = {};
// Buffers named by recorded commands that have not finished; the next sync gives them back.
static VkBuffer s_pending_buf[PENDING_MAX] = {};
static VkDeviceMemory s_pending_mem[PENDING_MAX] = {};
static int s_pending_n = 0;

static VkWorkCounters s_counters = {};

// Offset for the blit passes: half a scaled pixel less 1/64 of a VRAM pixel. At scale 1 that is
// 0.484375, at scale 4 it is 0.109375.
static float pass_bias() { return 0.5f / (float)s_scale - 1.0f / 64.0f; }
// The drawing batches' bias: half a scaled pixel less 1/256 of a VRAM pixel
// (the vertex stages add the 1/256 back on y). Edges then fall on the
// pixels the console fills: a vertex pixel under an edge that slants down
// to the right stays out, as it does on the console.
static float draw_bias() { return 0.5f / (float)s_scale - 1.0f / 256.0f; }

// Prints and returns 0, so a failing step can report and leave in one statement. Bring-up also
// prints its success line through it and adds 1.
static int fail(const char* msg) {
    std::printf("korvantel: vulkan: %s\n", msg);
    std::fflush(stdout);
    return 0;
}

// ---------------------------------------------------------------- drawing state slots
void vkb_init(uint16_t* vram) {
    // Both renderers work on the same words: CPU writes go through the software one, and GPU
    // results are copied back into the array.
    s_vram = vram;
    sw_renderer_init(vram);
}

void vkb_set_scale(int scale) {
    // Other values are ignored and the old scale stays. Images are sized from it at bring-up, so
    // it has to be set before vk_renderer_init_context.
    if (scale >= 1 && scale <= 4) s_scale = scale;
}
int vkb_scale() { return s_scale; }
void vkb_set_texture_filter(int on) { s_texfilter = on != 0; }
int vkb_texture_filter() { return s_texfilter; }
void vkb_set_semi_transparency(int enabled, int mode) {
    s_semi_en = enabled != 0;
    // Two bits give the four blend modes; get_pipeline takes them shifted up by one, as 0 there
    // means opaque.
    s_semi_mode = mode & 3;
}
void vkb_set_mask_bits(int set_bit, int check_bit) {
    s_mask_set = set_bit != 0;
    s_mask_check = check_bit != 0;
}
void vkb_set_texture_window(uint32_t window) {
    // Four fields of five bits each. A window of 2083 is 3 + 32 + 2048: mask x 3, mask y 1, offset
    // x 2 and offset y 0.
    s_tw_mask_x = (int)(window & 31);
    s_tw_mask_y = (int)((window >> 5) & 31);
    s_tw_off_x = (int)((window >> 10) & 31);
    s_tw_off_y = (int)((window >> 15) & 31);
}
void vkb_set_color_modulation(int r, int g, int b, int raw) {
    // Stored as given; mod_f keeps the low eight bits when a draw uses them.
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw != 0;
}
void vkb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                              int32_t y2) {
    s_pc_valid = valid != 0;
    // The old corners may stay behind, since they are not read while the flag is off.
    if (!s_pc_valid) return;
    // The input is 16.16 fixed point: 688128 becomes 10.5.
    s_pc_x[0] = (float)x0 / 65536.0f;
    s_pc_x[1] = (float)x1 / 65536.0f;
    s_pc_x[2] = (float)x2 / 65536.0f;
    s_pc_y[0] = (float)y0 / 65536.0f;
    s_pc_y[1] = (float)y1 / 65536.0f;
    s_pc_y[2] = (float)y2 / 65536.0f;
}
void vkb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    // One factor that is not positive turns perspective off for the whole triangle. The software
    // renderer gets the caller's own flag and decides for itself.
    s_pq_valid = valid != 0 && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    s_pq[0] = q0;
    s_pq[1] = q1;
    s_pq[2] = q2;
    sw_set_perspective_triangle(valid, q0, q1, q2);
}
void vkb_set_draw_area(int x1, int y1, int x2, int y2) {
    if (x1 != s_da_x1 || y1 != s_da_y1 || x2 != s_da_x2 || y2 != s_da_y2) {
        // The scissor is taken from the drawing area when a batch is flushed, not when a vertex is
        // queued. Queued primitives must therefore go out before the area changes, or they would
        // be cut to the new one. At most one of the two batches holds vertices, so the order of
        // these calls does not matter.
        flush_tex_batch();
        flush_geometry();
    }
    s_da_x1 = x1;
    s_da_y1 = y1;
    s_da_x2 = x2;
    s_da_y2 = y2;
}
void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    // A caller may pass null for values it does not want.
    if (x1) *x1 = s_da_x1;
    if (y1) *y1 = s_da_y1;
    if (x2) *x2 = s_da_x2;
    if (y2) *y2 = s_da_y2;
}
// Offsets are not applied here: vertices are used at the coordinates the draw calls bring.
void vkb_set_draw_offset(int, int) {}

// Kept for create_swapchain, so it takes effect when the next swapchain is made.
void vk_renderer_set_present_mode(int swap_interval) { s_present_mode_req = swap_interval; }

// ---------------------------------------------------------------- teardown
#define KV_DESTROY(fn, h)                        \
    do {                                         \
        if (h) {                                 \
            p_##fn(s_dev, h, nullptr);           \
            h = VK_NULL_HANDLE;                  \
        }                                        \
    } while (0)

// Forgets every handle and per-device state, so a later bring-up starts
// as the first did. The drawing state and the settings stay.
static void reset_device_state() {
    // Handles are only forgotten here, so they must have been destroyed before; teardown calls
    // this after the device and the instance are gone.
    s_instance = VK_NULL_HANDLE;
    s_surface = VK_NULL_HANDLE;
    s_phys = VK_NULL_HANDLE;
    s_qfam = 0;
    s_memprops = {};
    s_dev = VK_NULL_HANDLE;
    s_queue = VK_NULL_HANDLE;
    s_cmd_pool = s_work_pool = VK_NULL_HANDLE;
    s_cmd[0] = s_cmd[1] = VK_NULL_HANDLE;
    s_work_cb = VK_NULL_HANDLE;
    s_work_pending = 0;
    s_frame_idx = 0;
    s_sc_count = 0;
    s_sc_images.clear();
    // New images start undefined; an old value here would make img_to skip or misname their first
    // transition.
    s_vram_layout = s_raw_layout = s_scratch_layout = s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    s_ds_blit_idx = 0;
    for (VkDescriptorSet& d : s_ds_blit_ring) d = VK_NULL_HANDLE;
    s_ds_tex = s_ds_pack = VK_NULL_HANDLE;
    s_vmap = s_tmap = nullptr;
    // Queued vertices are dropped with the buffers that held them.
    s_vbase = s_vcount = s_tbase = s_tcount = 0;
    s_up_nrects = 0;
    s_gpu_dirty = 0;
    // Clearing the flag is enough, as the four coordinates are ignored while it is 0.
    s_pack_dirty[0] = 0;
    s_depth24_skip_up = 0;
    s_d24_skip_fb[0] = 0;
    s_pending_n = 0;
    // The buffers were destroyed before this; an entry left here would be handed out as a live
    // one.
    for (StagingSlot& s : s_staging_cache) s = StagingSlot{};
    s_pp_failed = 0;
    s_ctx_ok = 0;
    s_ready = 0;
}

// Releases everything bring-up made, in shutdown order; also the path of a
// bring-up that fails part-way.
static void teardown() {
    if (s_dev) {
        // The device may exist without its commands when bring-up stopped while fetching them. In
        // that state no other object has been made, so the null handles keep the destroy calls
        // below from running.
        if (p_vkDeviceWaitIdle) p_vkDeviceWaitIdle(s_dev);
        pp_release_swapchain();
        pp_release_device_objects();
        // Runs what is still recorded and gives the pending staging buffers back, so the loop
        // below finds the cached ones and nothing refers to the objects destroyed after it.
        vk_gpu_sync_internal();
        // These two own staging buffers that may sit in cache slots. They free them through
        // staging_destroy, which also empties the slot, so the loop after them does not free a
        // buffer twice.
        cpres_cache_free();
        osd_staging_free();
        for (StagingSlot& s : s_staging_cache)
            if (s.buf) staging_destroy(s.buf, s.mem);
        wide_free_all();
        // The cache is filled on demand, so most entries may be null; KV_DESTROY passes over
        // those.
        for (VkPipeline& p : s_pipe_cache) KV_DESTROY(vkDestroyPipeline, p);
        KV_DESTROY(vkDestroyPipeline, s_pipe_pack);
        KV_DESTROY(vkDestroyShaderModule, s_mod_geo_v);
        KV_DESTROY(vkDestroyShaderModule, s_mod_geo_f);
        KV_DESTROY(vkDestroyShaderModule, s_mod_tex_v);
        KV_DESTROY(vkDestroyShaderModule, s_mod_tex_f);
        KV_DESTROY(vkDestroyShaderModule, s_mod_blit_v);
        KV_DESTROY(vkDestroyShaderModule, s_mod_blit_f);
        KV_DESTROY(vkDestroyPipelineLayout, s_pl_geo);
        KV_DESTROY(vkDestroyPipelineLayout, s_pl_tex);
        KV_DESTROY(vkDestroyPipelineLayout, s_pl_blit);
        KV_DESTROY(vkDestroyPipelineLayout, s_pl_pack);
        // Destroying the pool frees the sets in it, so they need no calls of their own.
        KV_DESTROY(vkDestroyDescriptorPool, s_dpool);
        KV_DESTROY(vkDestroyDescriptorSetLayout, s_dsl_tex);
        KV_DESTROY(vkDestroyDescriptorSetLayout, s_dsl_pack);
        KV_DESTROY(vkDestroyDescriptorSetLayout, s_dsl_blit);
        KV_DESTROY(vkDestroySampler, s_samp);
        // From here on users go before what they use: the framebuffer before the pass and views,
        // views before images, images before their memory.
        KV_DESTROY(vkDestroyFramebuffer, s_fbo);
        KV_DESTROY(vkDestroyRenderPass, s_rpass);
        KV_DESTROY(vkDestroyImageView, s_vram_view);
        KV_DESTROY(vkDestroyImageView, s_raw_view);
        KV_DESTROY(vkDestroyImageView, s_ds_view);
        KV_DESTROY(vkDestroyImageView, s_scratch_view);
        KV_DESTROY(vkDestroyImageView, s_up_view);
        KV_DESTROY(vkDestroyBuffer, s_vbuf);
        KV_DESTROY(vkFreeMemory, s_vbuf_mem);
        KV_DESTROY(vkDestroyBuffer, s_tbuf);
        KV_DESTROY(vkFreeMemory, s_tbuf_mem);
        KV_DESTROY(vkDestroyImage, s_vram_img);
        KV_DESTROY(vkFreeMemory, s_vram_mem);
        KV_DESTROY(vkDestroyImage, s_raw_img);
        KV_DESTROY(vkFreeMemory, s_raw_mem);
        KV_DESTROY(vkDestroyImage, s_ds_img);
        KV_DESTROY(vkFreeMemory, s_ds_mem);
        KV_DESTROY(vkDestroyImage, s_scratch_img);
        KV_DESTROY(vkFreeMemory, s_scratch_mem);
        KV_DESTROY(vkDestroyImage, s_up_img);
        KV_DESTROY(vkFreeMemory, s_up_mem);
        for (int i = 0; i < 2; i++) {
            KV_DESTROY(vkDestroySemaphore, s_sem_acquire[i]);
            KV_DESTROY(vkDestroySemaphore, s_sem_render[i]);
            KV_DESTROY(vkDestroyFence, s_fence[i]);
        }
        pp_release_swapchain();
        // After the views on its images, and before the device.
        KV_DESTROY(vkDestroySwapchainKHR, s_swapchain);
        // Takes the command buffers allocated from it along.
        KV_DESTROY(vkDestroyCommandPool, s_work_pool);
        KV_DESTROY(vkDestroyCommandPool, s_cmd_pool);
        // A device whose commands could not all be fetched is still ours.
        PFN_vkDestroyDevice destroy_device =
            p_vkDestroyDevice ? p_vkDestroyDevice
                              : (PFN_vkDestroyDevice)p_vkGetDeviceProcAddr(s_dev, "vkDestroyDevice");
        if (destroy_device) destroy_device(s_dev, nullptr);
        s_dev = VK_NULL_HANDLE;
    }
    // The surface belongs to the instance and has to go first; the swapchain on it is already
    // gone.
    if (s_surface && s_instance && p_vkDestroySurfaceKHR) p_vkDestroySurfaceKHR(s_instance, s_surface, nullptr);
    if (s_instance) {
        PFN_vkDestroyInstance destroy_instance =
            p_vkDestroyInstance ? p_vkDestroyInstance
                                : (PFN_vkDestroyInstance)p_vkGetInstanceProcAddr(s_instance, "vkDestroyInstance");
        // The pointer may be missing when fetching the instance commands failed; the instance is
        // then destroyed through a direct lookup.
        if (destroy_instance) destroy_instance(s_instance, nullptr);
    }
    // After the device and the instance, since the code above still needs their handles.
    reset_device_state();
    if (s_library_loaded) {
        // Last of the Vulkan steps: the functions called above live in this library.
        s_sdl.unload_library();
        s_library_loaded = 0;
    }
#define KV_VK_FORGET(name, kept) p_##name = nullptr;
    // Pointers into an unloaded library must not be called; nulling them also makes the next
    // bring-up start from nothing.
    KV_VK_GLOBAL_CMDS(KV_VK_FORGET)
    KV_VK_INSTANCE_CMDS(KV_VK_FORGET)
    KV_VK_DEVICE_CMDS(KV_VK_FORGET)
#undef KV_VK_FORGET
    p_vkGetInstanceProcAddr = nullptr;
    s_win = nullptr;
}

void vk_renderer_shutdown() {
    // A bring-up that failed has already torn itself down, so without a device there is nothing to
    // release.
    if (!s_dev) return;
    teardown();
}

// ---------------------------------------------------------------- device and swapchain
int pick_device() {
    // Gathers type, queue families and present support of each device into plain records and
    // leaves the decision to vk_choose_device, which works on those records alone. The surface
    // must exist, as present support is asked for it.
    uint32_t n = 0;
    p_vkEnumeratePhysicalDevices(s_instance, &n, nullptr);
    if (n == 0) return fail("no Vulkan physical devices");
    // The arrays have a fixed size, so devices past it are not looked at; the second call then
    // fills at most that many.
    n = std::min<uint32_t>(n, VK_MAX_PHYSICAL_DEVICES);
    VkPhysicalDevice devs[VK_MAX_PHYSICAL_DEVICES] = {};
    p_vkEnumeratePhysicalDevices(s_instance, &n, devs);
    VkDeviceChoiceRecord rec[VK_MAX_PHYSICAL_DEVICES] = {};
    VkPhysicalDeviceProperties props[VK_MAX_PHYSICAL_DEVICES] = {};
    for (uint32_t i = 0; i < n; i++) {
        p_vkGetPhysicalDeviceProperties(devs[i], &props[i]);
        rec[i].type = props[i].deviceType;
        VkQueueFamilyProperties fams[VK_MAX_QUEUE_FAMILIES] = {};
        uint32_t nf = 0;
        p_vkGetPhysicalDeviceQueueFamilyProperties(devs[i], &nf, nullptr);
        // Clamped for the same reason as the devices, as the record also has room for a fixed
        // number of families.
        nf = std::min<uint32_t>(nf, VK_MAX_QUEUE_FAMILIES);
        p_vkGetPhysicalDeviceQueueFamilyProperties(devs[i], &nf, fams);
        rec[i].family_count = nf;
        for (uint32_t f = 0; f < nf; f++) {
            rec[i].family_flags[f] = fams[f].queueFlags;
            // A family that cannot draw is recorded with its flags but not asked about presenting.
            if (!(fams[f].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
            VkBool32 ok = VK_FALSE;
            p_vkGetPhysicalDeviceSurfaceSupportKHR(devs[i], f, s_surface, &ok);
            rec[i].family_presents[f] = ok == VK_TRUE;
            if (ok == VK_TRUE) break;  // the first such family is the device's candidate
        }
    }
    uint32_t fam = 0;
    const int pick = vk_choose_device(rec, n, &fam);
    if (pick < 0) return fail("no graphics+present queue family");
    s_phys = devs[pick];
    s_qfam = fam;
    // Must be known before the first allocation, since vk_find_memory_type searches it.
    p_vkGetPhysicalDeviceMemoryProperties(s_phys, &s_memprops);
    std::printf("korvantel: vulkan: device = %s\n", props[pick].deviceName);
    std::fflush(stdout);
    return 1;
}

// Makes a swapchain for the current window size and the requested present mode, and records its
// format, extent and images for the present code. Called at bring-up, and by acquire_present when
// the old one is gone.
int create_swapchain() {
    VkSurfaceCapabilitiesKHR caps{};
    p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, s_surface, &caps);
    VkSurfaceFormatKHR formats[VK_MAX_SURFACE_FORMATS] = {};
    // In: room in the array. Out: how many formats were written.
    uint32_t nf = VK_MAX_SURFACE_FORMATS;
    p_vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, s_surface, &nf, formats);
    VkSurfaceFormatKHR fmt{};
    if (!vk_choose_surface_format(formats, nf, &fmt)) return fail("no surface formats");
    s_sc_format = fmt.format;
    int ww = 0, wh = 0;
    // The window's own size in pixels is an input for the extent choice; without a window it stays
    // 0 by 0.
    if (s_win) SDL_GetWindowSizeInPixels(s_win, &ww, &wh);
    s_sc_extent = vk_choose_extent(caps, ww, wh);
    const uint32_t count = vk_choose_image_count(caps.minImageCount, caps.maxImageCount);
    VkPresentModeKHR modes[VK_MAX_PRESENT_MODES] = {};
    uint32_t nm = VK_MAX_PRESENT_MODES;
    p_vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &nm, modes);
    const VkPresentModeKHR mode = vk_choose_present_mode(s_present_mode_req, modes, nm);

    VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    ci.surface = s_surface;
    ci.minImageCount = count;
    ci.imageFormat = fmt.format;
    ci.imageColorSpace = fmt.colorSpace;
    ci.imageExtent = s_sc_extent;
    ci.imageArrayLayers = 1;
    // Colour attachment for the present pass; transfer destination for the clear, the blit and the
    // overlay copies.
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    ci.presentMode = mode;
    ci.clipped = VK_TRUE;
    // None is passed on, because acquire_present destroys the old swapchain before it comes here.
    ci.oldSwapchain = VK_NULL_HANDLE;
    if (p_vkCreateSwapchainKHR(s_dev, &ci, nullptr, &s_swapchain) != VK_SUCCESS) {
        // Null tells acquire_present to try again at the next frame.
        s_swapchain = VK_NULL_HANDLE;
        return fail("vkCreateSwapchainKHR failed");
    }
    // Every image the driver made is fetched, so any index that acquisition
    // returns names one; the present pass builds views for the first eight.
    uint32_t ni = 0;
    p_vkGetSwapchainImagesKHR(s_dev, s_swapchain, &ni, nullptr);
    s_sc_images.assign(ni, VK_NULL_HANDLE);
    if (ni) p_vkGetSwapchainImagesKHR(s_dev, s_swapchain, &ni, s_sc_images.data());
    // The second call may report fewer images than the first, so the list is cut to what was
    // really written.
    s_sc_images.resize(ni);
    s_sc_count = ni;
    return 1;
}

// ---------------------------------------------------------------- bring-up
static int bring_up_fail(const char* msg) {
    // Reports first, then releases whatever the earlier steps made, so a failed bring-up leaves
    // the state of a renderer that was never started.
    fail(msg);
    teardown();
    return 0;
}

// Missing-command lines name the command.
static int missing(const char* name) {
    std::printf("korvantel: vulkan: missing %s\n", name);
    std::fflush(stdout);
    teardown();
    return 0;
}

// Each step needs the one before: library, instance, surface, device, queue, pools, swapchain,
// synchronisation objects, VRAM image and render targets. Returns 1 when all of it stands; on a
// failure everything is torn down again and the result is 0.
int vk_renderer_init_context(SDL_Window* window) {
    // A second call starts over. Either sign of an earlier bring-up is enough, as it may have
    // loaded the library without making an instance.
    if (s_instance || s_library_loaded) teardown();
    s_win = window;
    // Null lets SDL pick the loader library itself.
    if (s_sdl.load_library(nullptr) != 0) return bring_up_fail("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
    s_library_loaded = 1;
    p_vkGetInstanceProcAddr = (PFN_vkGetInstanceProcAddr)s_sdl.get_instance_proc_addr();
    if (!p_vkGetInstanceProcAddr) return bring_up_fail("no vkGetInstanceProcAddr from SDL");

// The return inside the macro leaves the whole bring-up at the first absent command, after missing
// has reported its name and torn down. The pointer is stored when the second field is 1.
#define KV_FETCH_GLOBAL(name, kept)                                                          \
    {                                                                                        \
        PFN_vkVoidFunction f = fetched(#name, p_vkGetInstanceProcAddr(VK_NULL_HANDLE, #name)); \
        if (!f) return missing(#name);                                                       \
        if (kept) p_##name = (PFN_##name)f;                                                  \
    }
    // These three exist without an instance, hence the null handle in the lookup.
    KV_VK_GLOBAL_CMDS(KV_FETCH_GLOBAL)
#undef KV_FETCH_GLOBAL

    unsigned int ext_count = 0;
    if (!s_sdl.get_instance_extensions(s_win, &ext_count, nullptr))
        return bring_up_fail("SDL_Vulkan_GetInstanceExtensions failed");
    // The first call gave the number, the second fills the names; SDL owns the strings.
    std::vector<const char*> all_ext(ext_count);
    if (ext_count && !s_sdl.get_instance_extensions(s_win, &ext_count, all_ext.data()))
        return bring_up_fail("SDL_Vulkan_GetInstanceExtensions failed");
    const char* ext[VK_MAX_INSTANCE_EXTENSIONS] = {};
    const uint32_t n_ext = vk_keep_instance_extensions(all_ext.data(), ext_count, ext);

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "korvantel";
    app.applicationVersion = 0;
    app.pEngineName = nullptr;
    app.engineVersion = 0;
    // Names the highest API version this code is written for.
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = n_ext;
    ici.ppEnabledExtensionNames = ext;
    if (p_vkCreateInstance(&ici, nullptr, &s_instance) != VK_SUCCESS) {
        s_instance = VK_NULL_HANDLE;
        return bring_up_fail("vkCreateInstance failed");
    }

// The same pattern with the instance. The last command of the list, vkGetDeviceProcAddr, is what
// the device commands are then fetched through.
#define KV_FETCH_INSTANCE(name, kept)                                                   \
    {                                                                                   \
        PFN_vkVoidFunction f = fetched(#name, p_vkGetInstanceProcAddr(s_instance, #name)); \
        if (!f) return missing(#name);                                                  \
        if (kept) p_##name = (PFN_##name)f;                                             \
    }
    KV_VK_INSTANCE_CMDS(KV_FETCH_INSTANCE)
#undef KV_FETCH_INSTANCE

    if (!s_sdl.create_surface(s_win, s_instance, &s_surface)) {
        // Nulled so that teardown does not destroy a surface that was not made.
        s_surface = VK_NULL_HANDLE;
        return bring_up_fail("SDL_Vulkan_CreateSurface failed");
    }
    if (!pick_device()) {
        // pick_device has already printed its reason, so just the release is left to do.
        teardown();
        return 0;
    }

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueFamilyIndex = s_qfam;
    // A single queue does drawing, transfers, compute and presenting, so the order of submits is
    // the order of work and waiting for the queue to go idle waits for all of it.
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    const char* dev_ext[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = 1;
    dci.ppEnabledExtensionNames = dev_ext;
    if (p_vkCreateDevice(s_phys, &dci, nullptr, &s_dev) != VK_SUCCESS) {
        s_dev = VK_NULL_HANDLE;
        return bring_up_fail("vkCreateDevice failed");
    }

// Fetching through the device gives pointers for this very device; they are of no use after it is
// destroyed.
#define KV_FETCH_DEVICE(name, kept)                                                \
    {                                                                              \
        PFN_vkVoidFunction f = fetched(#name, p_vkGetDeviceProcAddr(s_dev, #name)); \
        if (!f) return missing(#name);                                             \
        if (kept) p_##name = (PFN_##name)f;                                        \
    }
    KV_VK_DEVICE_CMDS(KV_FETCH_DEVICE)
#undef KV_FETCH_DEVICE

    p_vkGetDeviceQueue(s_dev, s_qfam, 0, &s_queue);

    VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // acquire_present resets one frame buffer while the other may still be in flight.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pci.queueFamilyIndex = s_qfam;
    if (p_vkCreateCommandPool(s_dev, &pci, nullptr, &s_cmd_pool) != VK_SUCCESS) {
        s_cmd_pool = VK_NULL_HANDLE;
        return bring_up_fail("vkCreateCommandPool failed");
    }
    // Work buffers live for one submit, and their pool is reset as a whole after the queue has
    // gone idle.
    pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    if (p_vkCreateCommandPool(s_dev, &pci, nullptr, &s_work_pool) != VK_SUCCESS) {
        s_work_pool = VK_NULL_HANDLE;
        return bring_up_fail("vkCreateCommandPool(work) failed");
    }

    // Reports its own failures. It needs the device commands fetched above.
    if (!create_swapchain()) {
        teardown();
        return 0;
    }

    VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    cai.commandPool = s_cmd_pool;
    cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    // One for each frame slot.
    cai.commandBufferCount = 2;
    if (p_vkAllocateCommandBuffers(s_dev, &cai, s_cmd) != VK_SUCCESS) {
        s_cmd[0] = s_cmd[1] = VK_NULL_HANDLE;
        return bring_up_fail("vkAllocateCommandBuffers failed");
    }

    for (int i = 0; i < 2; i++) {
        VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        // Created signalled: the first present of each slot waits on its fence before anything was
        // submitted with it.
        fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        if (p_vkCreateSemaphore(s_dev, &sci, nullptr, &s_sem_acquire[i]) != VK_SUCCESS) s_sem_acquire[i] = VK_NULL_HANDLE;
        if (p_vkCreateSemaphore(s_dev, &sci, nullptr, &s_sem_render[i]) != VK_SUCCESS) s_sem_render[i] = VK_NULL_HANDLE;
        if (p_vkCreateFence(s_dev, &fci, nullptr, &s_fence[i]) != VK_SUCCESS) s_fence[i] = VK_NULL_HANDLE;
        if (!s_sem_acquire[i] || !s_sem_render[i] || !s_fence[i]) return bring_up_fail("sync object creation failed");
    }

    const uint32_t S = (uint32_t)s_scale;
    VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = VK_FORMAT_R8G8B8A8_UNORM;
    // All of VRAM, S by S image pixels for each of its pixels; at scale 4 that is 4096 by 2048.
    ii.extent = {1024 * S, 512 * S, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Copied from for reads and rectangle copies, sampled by the present pass and the pack shader,
    // drawn to as an attachment, and cleared as a transfer target.
    ii.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (p_vkCreateImage(s_dev, &ii, nullptr, &s_vram_img) != VK_SUCCESS) {
        s_vram_img = VK_NULL_HANDLE;
        return bring_up_fail("vram image create failed");
    }
    s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkMemoryRequirements req{};
    p_vkGetImageMemoryRequirements(s_dev, s_vram_img, &req);
    const int mt = vk_find_memory_type(s_memprops, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    // The image exists by now, and teardown frees it on this way out.
    if (mt < 0) return bring_up_fail("no device-local memory");
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = (uint32_t)mt;
    if (p_vkAllocateMemory(s_dev, &mai, nullptr, &s_vram_mem) != VK_SUCCESS) {
        s_vram_mem = VK_NULL_HANDLE;
        return bring_up_fail("vram memory alloc failed");
    }
    p_vkBindImageMemory(s_dev, s_vram_img, s_vram_mem, 0);

    // The first recorded work: VRAM starts as zeros, the state the stencil clear in
    // create_render_targets matches.
    VkCommandBuffer cb = work_begin();
    if (!cb) return bring_up_fail("work command buffer failed");
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange colour_range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour_range);
    // The VRAM image rests in this layout between passes: uploads, flushes, packs and copies all
    // bring it back here.
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;

    if (!create_render_targets()) {
        teardown();
        return 0;
    }
    // From here on CPU writes are queued and presents are accepted.
    s_ctx_ok = 1;
    // Goes through the printing helper, whose 0 plus 1 gives the success value.
    return fail("instance/device/swapchain/VRAM + raw mirror/pipelines ready") + 1;
}

// ---------------------------------------------------------------- render targets
int make_image(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage,
               VkImageAspectFlags aspect, VkImage* image, VkDeviceMemory* memory, VkImageView* view) {
    // Makes a single-level 2D image with device-local memory and, when view is not null, a view on
    // it. What was made before a failing step stays in the caller's handles, so the caller or
    // teardown has to free it.
    VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ii.imageType = VK_IMAGE_TYPE_2D;
    ii.format = format;
    ii.extent = {width, height, 1};
    ii.mipLevels = 1;
    ii.arrayLayers = 1;
    ii.samples = VK_SAMPLE_COUNT_1_BIT;
    ii.tiling = VK_IMAGE_TILING_OPTIMAL;
    ii.usage = usage;
    ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (p_vkCreateImage(s_dev, &ii, nullptr, image) != VK_SUCCESS) {
        *image = VK_NULL_HANDLE;
        return fail("image create failed");
    }
    VkMemoryRequirements req{};
    p_vkGetImageMemoryRequirements(s_dev, *image, &req);
    // Such images are reached by copies and shaders alone, so the memory need not be visible to
    // the CPU.
    const int mt = vk_find_memory_type(s_memprops, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (mt < 0) return fail("image memory alloc failed");
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = (uint32_t)mt;
    if (p_vkAllocateMemory(s_dev, &mai, nullptr, memory) != VK_SUCCESS) {
        *memory = VK_NULL_HANDLE;
        return fail("image memory alloc failed");
    }
    p_vkBindImageMemory(s_dev, *image, *memory, 0);
    // An image that is just copied and blitted, like the one for CPU pictures, needs no view.
    if (!view) return 1;
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = *image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    // Colour for most images; the depth-stencil ones pass both of their aspects.
    vi.subresourceRange = {aspect, 0, 1, 0, 1};
    if (p_vkCreateImageView(s_dev, &vi, nullptr, view) != VK_SUCCESS) {
        *view = VK_NULL_HANDLE;
        return fail("image view failed");
    }
    return 1;
}

// A buffer with host-visible, host-coherent memory mapped whole; usage
// is a vertex buffer (the render targets) or transfer (staging).
static int host_buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer* buffer, VkDeviceMemory* memory,
                       void** mapped, const char* buffer_msg, const char* memory_msg) {
    // A null buffer_msg selects the staging manner: failures are silent and leave nothing behind.
    // With messages the failure is printed, and what was made stays in the handles for teardown.
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = size;
    bi.usage = usage;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    *memory = VK_NULL_HANDLE;
    *mapped = nullptr;
    if (p_vkCreateBuffer(s_dev, &bi, nullptr, buffer) != VK_SUCCESS) {
        *buffer = VK_NULL_HANDLE;
        return buffer_msg ? fail(buffer_msg) : 0;
    }
    VkMemoryRequirements req{};
    p_vkGetBufferMemoryRequirements(s_dev, *buffer, &req);
    // Coherent memory lets the CPU write through the mapping, and read GPU results from it,
    // without flush or invalidate calls.
    const int mt = vk_find_memory_type(s_memprops, req.memoryTypeBits,
                                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mai.allocationSize = req.size;
    // Just keeps a -1 out of the unsigned field; the test below stops before an allocation in that
    // case.
    mai.memoryTypeIndex = (uint32_t)std::max(mt, 0);
    if (mt < 0 || p_vkAllocateMemory(s_dev, &mai, nullptr, memory) != VK_SUCCESS) {
        *memory = VK_NULL_HANDLE;
        if (!buffer_msg) {  // staging: nothing of it is kept
            p_vkDestroyBuffer(s_dev, *buffer, nullptr);
            *buffer = VK_NULL_HANDLE;
            return 0;
        }
        // The buffer handle is kept on purpose here: it is one of the globals teardown destroys.
        return fail(memory_msg);
    }
    p_vkBindBufferMemory(s_dev, *buffer, *memory, 0);
    // The mapping covers the requested size and stays until the buffer is destroyed.
    if (p_vkMapMemory(s_dev, *memory, 0, size, 0, mapped) != VK_SUCCESS || !*mapped) {
        *mapped = nullptr;
        if (!buffer_msg) {
            p_vkDestroyBuffer(s_dev, *buffer, nullptr);
            p_vkFreeMemory(s_dev, *memory, nullptr);
            *buffer = VK_NULL_HANDLE;
            *memory = VK_NULL_HANDLE;
            return 0;
        }
        return fail(memory_msg);
    }
    return 1;
}

// For the two vertex buffers, whose failures end bring-up and are therefore reported.
int create_buffer_mapped(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
    return host_buffer(size, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, buffer, memory, mapped, "vertex buffer failed",
                       "vertex buffer memory failed");
}

static VkShaderModule make_module(const uint32_t* words, size_t bytes) {
    VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // The size counts bytes although the code is passed as 32-bit words.
    ci.codeSize = bytes;
    ci.pCode = words;
    VkShaderModule m = VK_NULL_HANDLE;
    if (p_vkCreateShaderModule(s_dev, &ci, nullptr, &m) != VK_SUCCESS) m = VK_NULL_HANDLE;
    return m;
}

// Null on failure, with no message; the caller knows which layout it wanted.
static VkDescriptorSetLayout make_dsl(const VkDescriptorSetLayoutBinding* b, uint32_t n) {
    VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    ci.bindingCount = n;
    ci.pBindings = b;
    VkDescriptorSetLayout l = VK_NULL_HANDLE;
    if (p_vkCreateDescriptorSetLayout(s_dev, &ci, nullptr, &l) != VK_SUCCESS) l = VK_NULL_HANDLE;
    return l;
}

static VkPipelineLayout make_pl(VkDescriptorSetLayout dsl, uint32_t push_bytes, VkShaderStageFlags stages) {
    // One push range from offset 0. The stages given here must be named again, exactly, in each
    // vkCmdPushConstants on this layout.
    VkPushConstantRange r{stages, 0, push_bytes};
    VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    // The untextured pipeline reads no image and passes a null set layout, which gives a layout
    // without sets.
    ci.setLayoutCount = dsl ? 1 : 0;
    ci.pSetLayouts = dsl ? &dsl : nullptr;
    ci.pushConstantRangeCount = 1;
    ci.pPushConstantRanges = &r;
    VkPipelineLayout l = VK_NULL_HANDLE;
    if (p_vkCreatePipelineLayout(s_dev, &ci, nullptr, &l) != VK_SUCCESS) l = VK_NULL_HANDLE;
    return l;
}

// Makes everything the drawing needs on top of the VRAM image: the mirrors, pass, descriptors,
// pipeline layouts, shaders and vertex buffers, and ends with a first upload of all of CPU VRAM.
// On a failure it returns 0 and leaves the release to the caller.
int create_render_targets() {
    const uint32_t S = (uint32_t)s_scale;
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = s_vram_img;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = VK_FORMAT_R8G8B8A8_UNORM;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (p_vkCreateImageView(s_dev, &vi, nullptr, &s_vram_view) != VK_SUCCESS) {
        s_vram_view = VK_NULL_HANDLE;
        return fail("vram image view failed");
    }
    // The raw mirror: one texel per VRAM word, not scaled. The textured shaders sample it, and the
    // pack shader writes it as a storage image.
    if (!make_image(VK_FORMAT_R16_UINT, 1024, 512,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_STORAGE_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_raw_img, &s_raw_mem, &s_raw_view))
        return 0;
    s_raw_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkFormatProperties d24{}, d32{};
    p_vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_D24_UNORM_S8_UINT, &d24);
    p_vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_D32_SFLOAT_S8_UINT, &d32);
    // One of the two formats with eight stencil bits, by what the device can do with optimal
    // tiling.
    s_ds_format = vk_choose_ds_format(d24.optimalTilingFeatures, d32.optimalTilingFeatures);
    // Just the stencil is used: its lowest bit holds the mask bit of each scaled pixel.
    if (!make_image(s_ds_format, 1024 * S, 512 * S,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_ds_img, &s_ds_mem, &s_ds_view))
        return 0;
    // A rectangle copy goes through this image, since a pass cannot sample the image it draws
    // into.
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024 * S, 512 * S,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                    &s_scratch_img, &s_scratch_mem, &s_scratch_view))
        return 0;
    s_scratch_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    // Takes CPU words as colours at native size; a pass then spreads them over the scaled image.
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024, 512, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_up_img, &s_up_mem, &s_up_view))
        return 0;
    s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;

    VkCommandBuffer cb = work_begin();
    if (!cb) return fail("work command buffer failed");
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange colour_range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour_range);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    const VkImageSubresourceRange ds_range{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    // Written out by hand, as img_to handles the colour aspect only.
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = 0;
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = s_ds_img;
    b.subresourceRange = ds_range;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &b);
    // Stencil 0 says that no pixel has its mask bit set, which agrees with the zeroed colours.
    const VkClearDepthStencilValue ds_zero{0.0f, 0};
    p_vkCmdClearDepthStencilImage(cb, s_ds_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &ds_zero, 1, &ds_range);
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    // The layout the passes expect; the image stays in it from here on.
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, 0, 0,
                           nullptr, 0, nullptr, 1, &b);
    s_work_pending = 1;

    VkAttachmentDescription att[2] = {};
    att[0].format = VK_FORMAT_R8G8B8A8_UNORM;
    att[0].samples = VK_SAMPLE_COUNT_1_BIT;
    // Drawing adds to what VRAM already holds, so the colours are loaded and not cleared.
    att[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // The same layout before and after: the pass changes none, and callers bring the image there
    // with img_to.
    att[0].initialLayout = att[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    att[1].format = s_ds_format;
    att[1].samples = VK_SAMPLE_COUNT_1_BIT;
    // Depth carries no data between passes, unlike the stencil below, which has to be kept.
    att[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[1].initialLayout = att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    VkAttachmentReference cref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference dref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &cref;
    sub.pDepthStencilAttachment = &dref;
    VkRenderPassCreateInfo rpi{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    rpi.attachmentCount = 2;
    rpi.pAttachments = att;
    rpi.subpassCount = 1;
    rpi.pSubpasses = &sub;
    if (p_vkCreateRenderPass(s_dev, &rpi, nullptr, &s_rpass) != VK_SUCCESS) {
        s_rpass = VK_NULL_HANDLE;
        return fail("render pass failed");
    }
    // The pass is shared with the wide surfaces; each target has its own framebuffer in this
    // attachment order.
    VkImageView fb_views[2] = {s_vram_view, s_ds_view};
    VkFramebufferCreateInfo fbi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fbi.renderPass = s_rpass;
    fbi.attachmentCount = 2;
    fbi.pAttachments = fb_views;
    fbi.width = 1024 * S;
    fbi.height = 512 * S;
    fbi.layers = 1;
    if (p_vkCreateFramebuffer(s_dev, &fbi, nullptr, &s_fbo) != VK_SUCCESS) {
        s_fbo = VK_NULL_HANDLE;
        return fail("framebuffer failed");
    }
    VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    // Texel values must arrive unmixed: the mirror holds words and palette indices, not colours
    // that could be averaged.
    si.magFilter = si.minFilter = VK_FILTER_NEAREST;
    si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    si.minLod = si.maxLod = 0.0f;
    if (p_vkCreateSampler(s_dev, &si, nullptr, &s_samp) != VK_SUCCESS) {
        s_samp = VK_NULL_HANDLE;
        return fail("sampler failed");
    }

    const VkDescriptorSetLayoutBinding frag_tex{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                                VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    if (!(s_dsl_tex = make_dsl(&frag_tex, 1))) return fail("dsl tex");
    if (!(s_dsl_blit = make_dsl(&frag_tex, 1))) return fail("dsl blit");
    const VkDescriptorSetLayoutBinding pack_b[2] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
    if (!(s_dsl_pack = make_dsl(pack_b, 2))) return fail("dsl pack");
    // 66 sets: one for textures, one for the pack shader and the 64 of the blit ring. Each has one
    // sampled image, and the pack set has the storage image as well.
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 66},
                                           {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
    VkDescriptorPoolCreateInfo dpi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    dpi.maxSets = 66;
    dpi.poolSizeCount = 2;
    dpi.pPoolSizes = sizes;
    if (p_vkCreateDescriptorPool(s_dev, &dpi, nullptr, &s_dpool) != VK_SUCCESS) {
        s_dpool = VK_NULL_HANDLE;
        return fail("desc pool");
    }
    VkDescriptorSetAllocateInfo dai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    dai.descriptorPool = s_dpool;
    dai.descriptorSetCount = 1;
    dai.pSetLayouts = &s_dsl_tex;
    if (p_vkAllocateDescriptorSets(s_dev, &dai, &s_ds_tex) != VK_SUCCESS) return fail("desc set alloc");
    dai.pSetLayouts = &s_dsl_pack;
    if (p_vkAllocateDescriptorSets(s_dev, &dai, &s_ds_pack) != VK_SUCCESS) return fail("desc set alloc");
    // The allocation wants one layout per set, so the same one is repeated.
    VkDescriptorSetLayout blit_layouts[BLIT_RING];
    for (VkDescriptorSetLayout& l : blit_layouts) l = s_dsl_blit;
    dai.descriptorSetCount = BLIT_RING;
    dai.pSetLayouts = blit_layouts;
    if (p_vkAllocateDescriptorSets(s_dev, &dai, s_ds_blit_ring) != VK_SUCCESS) return fail("blit set alloc");
    // The texture and pack sets are written here once. They name images that live as long as the
    // device, so they need no ring.
    const VkDescriptorImageInfo tex_img{s_samp, s_raw_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkDescriptorImageInfo pack_src{s_samp, s_vram_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    // Storage images are accessed in the general layout; pack_flush moves the mirror there for the
    // dispatch.
    const VkDescriptorImageInfo pack_dst{VK_NULL_HANDLE, s_raw_view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet w[3] = {};
    for (VkWriteDescriptorSet& x : w) {
        x.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        x.descriptorCount = 1;
        x.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    }
    w[0].dstSet = s_ds_tex;
    w[0].pImageInfo = &tex_img;
    w[1].dstSet = s_ds_pack;
    w[1].pImageInfo = &pack_src;
    w[2].dstSet = s_ds_pack;
    w[2].dstBinding = 1;
    w[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    w[2].pImageInfo = &pack_dst;
    p_vkUpdateDescriptorSets(s_dev, 3, w, 0, nullptr);

    // The push sizes are those of the blocks: 12 bytes for GeoPush, 48 each for TexPush and
    // BlitPush, 12 for the three integers of the pack shader.
    if (!(s_pl_geo = make_pl(VK_NULL_HANDLE, 12, VK_SHADER_STAGE_VERTEX_BIT))) return fail("pl geo");
    if (!(s_pl_tex = make_pl(s_dsl_tex, 48, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT)))
        return fail("pl tex");
    if (!(s_pl_blit = make_pl(s_dsl_blit, 48, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT)))
        return fail("pl blit");
    if (!(s_pl_pack = make_pl(s_dsl_pack, 12, VK_SHADER_STAGE_COMPUTE_BIT))) return fail("pl pack");

    // These modules are kept, because get_pipeline builds pipelines from them later on demand.
    s_mod_geo_v = make_module(spv_geo_vert, spv_geo_vert_size);
    s_mod_geo_f = make_module(spv_geo_frag, spv_geo_frag_size);
    s_mod_tex_v = make_module(spv_geo_tex_vert, spv_geo_tex_vert_size);
    s_mod_tex_f = make_module(spv_geo_tex_frag, spv_geo_tex_frag_size);
    s_mod_blit_v = make_module(spv_blit_vert, spv_blit_vert_size);
    s_mod_blit_f = make_module(spv_blit_frag, spv_blit_frag_size);
    if (!s_mod_geo_v || !s_mod_geo_f || !s_mod_tex_v || !s_mod_tex_f || !s_mod_blit_v || !s_mod_blit_f)
        return fail("shader module failed");
    VkShaderModule pack_mod = make_module(spv_pack_comp, spv_pack_comp_size);
    if (!pack_mod) return fail("pack module failed");
    VkComputePipelineCreateInfo cpi{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    cpi.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT,
                 pack_mod, "main", nullptr};
    cpi.layout = s_pl_pack;
    const VkResult pr = p_vkCreateComputePipelines(s_dev, VK_NULL_HANDLE, 1, &cpi, nullptr, &s_pipe_pack);
    // The one compute pipeline exists by now or has failed; either way its module is no longer
    // needed.
    p_vkDestroyShaderModule(s_dev, pack_mod, nullptr);
    if (pr != VK_SUCCESS) {
        s_pipe_pack = VK_NULL_HANDLE;
        return fail("pack pipeline failed");
    }

    // 0x180000 bytes are GEO_MAX times 24: 65536 untextured vertices.
    if (!create_buffer_mapped(0x180000, &s_vbuf, &s_vbuf_mem, &s_vmap)) return 0;
    // 0x1C8000 bytes are TEX_MAX times 76: 24576 textured vertices.
    if (!create_buffer_mapped(0x1C8000, &s_tbuf, &s_tbuf_mem, &s_tmap)) return 0;

    // Submits the clears and waits, so the first upload starts on images with known content.
    vk_gpu_sync_internal();
    // Has to come before the upload below, which returns at once while this is 0.
    s_ready = 1;
    // Whatever CPU VRAM holds at this point reaches both the mirror and the scaled image.
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    return 1;
}

VkPipeline get_pipeline(int kind, int semi, int stencil_mode, int colour_off) {
    // kind is 0 for untextured, 1 for textured and 2 for blits; semi is 0 for opaque or the blend
    // mode plus one. Arguments out of range give null, which the callers take as a draw to leave
    // out.
    if (kind < 0 || kind > 2 || semi < 0 || semi > 4 || stencil_mode < 0 || stencil_mode > 2 || colour_off < 0 ||
        colour_off > 1 || !s_dev)
        return VK_NULL_HANDLE;
    // A mixed-radix index: kind 1, semi 2, stencil mode 1 and colours on give 0 + 2 + 12 + 60, or
    // 74.
    const int index = colour_off + 2 * stencil_mode + 6 * semi + 60 * kind;
    if (s_pipe_cache[index]) return s_pipe_cache[index];

    VkPipelineShaderStageCreateInfo stages[2] = {};
    for (VkPipelineShaderStageCreateInfo& st : stages) {
        st.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        st.pName = "main";
    }
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkVertexInputBindingDescription bind{0, 0, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attrs[9] = {};
    uint32_t nattrs = 0;
    // Locations, formats and offsets must agree with the vertex structs and with the shader
    // inputs.
    auto attr = [&](uint32_t loc, VkFormat f, uint32_t off) { attrs[nattrs++] = {loc, 0, f, off}; };
    if (kind == 0) {
        stages[0].module = s_mod_geo_v;
        stages[1].module = s_mod_geo_f;
        layout = s_pl_geo;
        // GeoVertex: position at 0, then colour and mask together as one four-part value at 8.
        bind.stride = 24;
        attr(0, VK_FORMAT_R32G32_SFLOAT, 0);
        attr(1, VK_FORMAT_R32G32B32A32_SFLOAT, 8);
    } else if (kind == 1) {
        stages[0].module = s_mod_tex_v;
        stages[1].module = s_mod_tex_f;
        layout = s_pl_tex;
        // TexVertex: position, texture coordinates, colour, page, CLUT, depth, raw flag, clamp
        // rectangle, and q at byte 72.
        bind.stride = 76;
        attr(0, VK_FORMAT_R32G32_SFLOAT, 0);
        attr(1, VK_FORMAT_R32G32_SFLOAT, 8);
        attr(2, VK_FORMAT_R32G32B32A32_SFLOAT, 16);
        attr(3, VK_FORMAT_R32G32_SFLOAT, 32);
        attr(4, VK_FORMAT_R32G32_SFLOAT, 40);
        attr(5, VK_FORMAT_R32_SFLOAT, 48);
        attr(6, VK_FORMAT_R32_SFLOAT, 52);
        attr(7, VK_FORMAT_R32G32B32A32_SFLOAT, 56);
        attr(8, VK_FORMAT_R32_SFLOAT, 72);
    } else {
        // No vertex input: the blit gets its target rectangle in the push block and draws six
        // vertices without a buffer.
        stages[0].module = s_mod_blit_v;
        stages[1].module = s_mod_blit_f;
        layout = s_pl_blit;
    }
    VkPipelineVertexInputStateCreateInfo vin{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    if (kind != 2) {
        vin.vertexBindingDescriptionCount = 1;
        vin.pVertexBindingDescriptions = &bind;
        vin.vertexAttributeDescriptionCount = nattrs;
        vin.pVertexAttributeDescriptions = attrs;
    }
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Viewport and scissor are set while recording, so just their number is fixed here; one
    // pipeline serves VRAM and wide surfaces of any size.
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    // Triangles arrive in either winding and must all be drawn.
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkStencilOpState so{};
    so.failOp = VK_STENCIL_OP_KEEP;
    so.depthFailOp = VK_STENCIL_OP_KEEP;
    // The mask bit is stencil bit 0; the other seven bits are neither compared nor written.
    so.compareMask = 1;
    so.writeMask = 1;
    so.reference = 0;
    // Mode 0 draws everywhere and stores the reference as the new mask bit.
    if (stencil_mode == 0) {
        so.compareOp = VK_COMPARE_OP_ALWAYS;
        so.passOp = VK_STENCIL_OP_REPLACE;
    } else {
        so.compareOp = VK_COMPARE_OP_EQUAL;
        // Modes 1 and 2 draw where the stencil equals the reference, which callers give as 0.
        // Since the reference cannot also carry a 1 to store, mode 2 sets the bit by inverting the
        // 0 it has just matched.
        so.passOp = stencil_mode == 1 ? VK_STENCIL_OP_KEEP : VK_STENCIL_OP_INVERT;
    }
    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    ds.stencilTestEnable = VK_TRUE;
    ds.front = so;
    ds.back = so;
    VkPipelineColorBlendAttachmentState cba{};
    // With colours off a draw changes the stencil alone; used to record the mask bits of opaque
    // texels.
    cba.colorWriteMask = colour_off ? 0
                                    : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                          VK_COLOR_COMPONENT_A_BIT;
    float constant = 1.0f;
    if (semi != 0) {
        cba.blendEnable = VK_TRUE;
        // Alpha takes the source value without blending, since it carries the mask bit rather than
        // an opacity.
        cba.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        cba.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        cba.alphaBlendOp = VK_BLEND_OP_ADD;
        cba.colorBlendOp = VK_BLEND_OP_ADD;
        switch (semi) {
        case 1:
            // Mode 0: half the background plus half the new colour, through a constant of 0.5.
            cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
            constant = 0.5f;
            break;
        case 2: cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE; break;
        case 3:
            cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
            // Background minus new colour; the reversed form takes the source from the
            // destination.
            cba.colorBlendOp = VK_BLEND_OP_REVERSE_SUBTRACT;
            break;
        default:
            // The background in full plus a quarter of the new colour.
            cba.srcColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
            cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
            constant = 0.25f;
            break;
        }
    }
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &cba;
    for (float& c : cb.blendConstants) c = constant;
    const VkDynamicState dyn[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                   VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dy.dynamicStateCount = 3;
    dy.pDynamicStates = dyn;
    VkGraphicsPipelineCreateInfo gpi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    gpi.stageCount = 2;
    gpi.pStages = stages;
    gpi.pVertexInputState = &vin;
    gpi.pInputAssemblyState = &ia;
    gpi.pViewportState = &vp;
    gpi.pRasterizationState = &rs;
    gpi.pMultisampleState = &ms;
    gpi.pDepthStencilState = &ds;
    gpi.pColorBlendState = &cb;
    gpi.pDynamicState = &dy;
    gpi.layout = layout;
    // Made against the VRAM pass and also used on the wide surfaces, which are drawn with the same
    // pass.
    gpi.renderPass = s_rpass;
    gpi.subpass = 0;
    VkPipeline p = VK_NULL_HANDLE;
    if (p_vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &gpi, nullptr, &p) != VK_SUCCESS || !p) {
        // A failure is not cached, so the next draw with the same keys tries again.
        fail("graphics pipeline create failed");
        return VK_NULL_HANDLE;
    }
    s_pipe_cache[index] = p;
    return p;
}

// ---------------------------------------------------------------- layouts and work
static void layout_side(VkImageLayout l, VkPipelineStageFlags* stage, VkAccessFlags* access) {
    // Stage and access that go with a layout. img_to asks twice, for the side that must finish and
    // for the side that has to wait.
    switch (l) {
    case VK_IMAGE_LAYOUT_GENERAL:
        *stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        *access = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        break;
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        *stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        *access = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        break;
    // All stages, because both fragment and compute shaders read images in this layout.
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
        *stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        *access = VK_ACCESS_SHADER_READ_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        *stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        *access = VK_ACCESS_TRANSFER_READ_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        *stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        *access = VK_ACCESS_TRANSFER_WRITE_BIT;
        break;
    default:  // undefined, depth-stencil attachment or read-only, anything else
        *stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
        *access = 0;
        break;
    }
}

void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* layout, VkImageLayout target) {
    // No barrier is recorded when the layout stays the same. Passes that follow each other in one
    // layout need their own ordering, which begin_geo_pass and wide_barriers add.
    if (*layout == target) return;
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    VkPipelineStageFlags src_stage, dst_stage;
    layout_side(*layout, &src_stage, &b.srcAccessMask);
    layout_side(target, &dst_stage, &b.dstAccessMask);
    b.oldLayout = *layout;
    b.newLayout = target;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
    *layout = target;
}

VkCommandBuffer work_begin() {
    // Counts the requests for a work buffer, not the buffers made.
    s_counters.oneshot++;
    // Uploads, draws and copies thus share one buffer and run in the order they were recorded. Any
    // call that can sync closes that buffer, so a caller has to ask again afterwards instead of
    // going on with its old handle.
    if (s_work_cb) return s_work_cb;
    if (!s_dev || !s_work_pool) return VK_NULL_HANDLE;
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = s_work_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    // Null makes callers leave their work undone or queue it again; none of them records into it.
    if (p_vkAllocateCommandBuffers(s_dev, &ai, &cb) != VK_SUCCESS || !cb) return VK_NULL_HANDLE;
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (p_vkBeginCommandBuffer(cb, &bi) != VK_SUCCESS) {
        // Given back with the pool's next reset.
        p_vkResetCommandPool(s_dev, s_work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
        return VK_NULL_HANDLE;
    }
    s_work_cb = cb;
    return cb;
}

// Submits the open work buffer, waits when something was recorded, and then takes back everything
// that was tied to unfinished work: staging buffers, blit sets and used vertex space. It does not
// flush the batches; their queued vertices survive.
void vk_gpu_sync_internal() {
    s_counters.sync++;
    if (!s_dev) return;
    if (s_work_cb) {
        p_vkEndCommandBuffer(s_work_cb);
        VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        si.commandBufferCount = 1;
        si.pCommandBuffers = &s_work_cb;
        // Needs no fence, as the wait below is for the whole queue.
        p_vkQueueSubmit(s_queue, 1, &si, VK_NULL_HANDLE);
        s_counters.submit++;
        s_work_cb = VK_NULL_HANDLE;
    }
    if (s_work_pending) {
        const uint64_t t0 = SDL_GetPerformanceCounter();
        // Skipped when nothing is pending, which keeps a sync without work cheap.
        p_vkQueueWaitIdle(s_queue);
        const uint64_t freq = SDL_GetPerformanceFrequency();
        s_counters.wait_us += freq ? (SDL_GetPerformanceCounter() - t0) * 1000000ull / freq : 0;
        // Allowed now that the buffers of this pool have finished.
        p_vkResetCommandPool(s_dev, s_work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
        s_work_pending = 0;
    }
    // The GPU has read or filled them by now, so they may be handed out again.
    for (int i = 0; i < s_pending_n; i++) staging_release(s_pending_buf[i], s_pending_mem[i]);
    s_pending_n = 0;
    // No recorded command refers to a ring set any more.
    s_ds_blit_idx = 0;
    if (s_vmap) {
        // Vertices of the open batch move to the front, and the space of the drawn ones is free
        // again. With base 60000 and count 300, 7200 bytes move from byte 1440000 to 0; the two
        // ranges may overlap, hence memmove.
        if (s_vbase && s_vcount)
            std::memmove(s_vmap, (uint8_t*)s_vmap + (size_t)s_vbase * 24, (size_t)s_vcount * 24);
        s_vbase = 0;
    }
    if (s_tmap) {
        if (s_tbase && s_tcount)
            std::memmove(s_tmap, (uint8_t*)s_tmap + (size_t)s_tbase * 76, (size_t)s_tcount * 76);
        // The count stays, so the batch goes on from its new place.
        s_tbase = 0;
    }
}

// ---------------------------------------------------------------- staging
int make_staging(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
    // Looks for the smallest free buffer that is large enough: with free ones of 2 and 4
    // megabytes, a request for 1 takes the one of 2.
    int best = -1;
    for (int i = 0; i < STAGING_SLOTS; i++) {
        const StagingSlot& s = s_staging_cache[i];
        if (!s.buf || s.in_use || s.cap < size) continue;
        if (best < 0 || s.cap < s_staging_cache[best].cap) best = i;
    }
    if (best >= 0) {
        StagingSlot& s = s_staging_cache[best];
        s.in_use = 1;
        *buffer = s.buf;
        *memory = s.mem;
        *mapped = s.map;
        return 1;
    }
    // A cached buffer can be served without this test; a new one needs the device.
    if (!s_dev) return 0;
    if (!host_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, buffer, memory,
                     mapped, nullptr, nullptr))
        return 0;
    // Counts real allocations, so a steady run that is served from the cache adds nothing.
    s_counters.alloc++;
    s_counters.alloc_kb += size >> 10;
    for (StagingSlot& s : s_staging_cache) {
        if (s.buf) continue;
        // Goes into the first empty slot, already in use. When all sixteen are taken the buffer
        // works as well, but it is destroyed on release instead of kept.
        s = StagingSlot{*buffer, *memory, (uint64_t)size, *mapped, 1};
        break;
    }
    return 1;
}

void staging_release(VkBuffer buffer, VkDeviceMemory memory) {
    // Gives a buffer back once the GPU is done with it. A cached one is just marked free and stays
    // mapped; one without a slot is destroyed.
    for (StagingSlot& s : s_staging_cache) {
        if (s.buf == buffer && s.mem == memory) {
            s.in_use = 0;
            return;
        }
    }
    p_vkUnmapMemory(s_dev, memory);
    p_vkDestroyBuffer(s_dev, buffer, nullptr);
    p_vkFreeMemory(s_dev, memory, nullptr);
}

void staging_destroy(VkBuffer buffer, VkDeviceMemory memory) {
    // For good, also for a cached buffer; its slot is emptied so that it can take another one.
    for (StagingSlot& s : s_staging_cache) {
        if (s.buf == buffer && s.mem == memory) {
            if (s.map) p_vkUnmapMemory(s_dev, memory);
            p_vkDestroyBuffer(s_dev, buffer, nullptr);
            p_vkFreeMemory(s_dev, memory, nullptr);
            s = StagingSlot{};
            return;
        }
    }
    p_vkUnmapMemory(s_dev, memory);
    p_vkDestroyBuffer(s_dev, buffer, nullptr);
    p_vkFreeMemory(s_dev, memory, nullptr);
}

static void pending_push(VkBuffer buffer, VkDeviceMemory memory) {
    // A full list is emptied by a sync, which also closes the open work buffer. The buffer pushed
    // here has to be covered by that or a later submit.
    if (s_pending_n == PENDING_MAX) vk_gpu_sync_internal();
    s_pending_buf[s_pending_n] = buffer;
    s_pending_mem[s_pending_n] = memory;
    s_pending_n++;
}

static VkDescriptorSet next_blit_set(VkImageView view) {
    // All 64 sets may be named by recorded commands; the sync frees them and closes the work
    // buffer. Callers therefore fetch the command buffer again after this call.
    if (s_ds_blit_idx >= BLIT_RING) vk_gpu_sync_internal();
    VkDescriptorSet set = s_ds_blit_ring[s_ds_blit_idx++];
    // Blit sources are read in this layout, so the caller has to move the image there before the
    // draw.
    const VkDescriptorImageInfo ii{s_samp, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &ii;
    p_vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
    return set;
}

// ---------------------------------------------------------------- dirty queue
void up_add(int x0, int y0, int x1, int y1) {
    // Queues an inclusive rectangle of CPU VRAM for upload, joining it with a queued one where the
    // union is exactly a rectangle. The far edges are cut to VRAM and an empty result is dropped;
    // the near edges must not be negative.
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x0 > x1 || y0 > y1) return;
    for (int i = 0; i < s_up_nrects; i++) {
        int* r = s_up_rects[i];
        // Already covered by a queued one.
        if (x0 >= r[1] && y0 >= r[2] && x1 <= r[3] && y1 <= r[4]) return;
        // Covers a queued one, which is widened to the new size.
        if (r[1] >= x0 && r[2] >= y0 && r[3] <= x1 && r[4] <= y1) {
            r[1] = x0, r[2] = y0, r[3] = x1, r[4] = y1;
            return;
        }
        // Same rows and touching or overlapping columns: 0 to 15 followed by 16 to 31 becomes 0 to
        // 31. This keeps pixel-by-pixel writes along a row in a single entry.
        if (y0 == r[2] && y1 == r[4] && x0 <= r[3] + 1 && r[1] - 1 <= x1) {
            r[1] = std::min(r[1], x0);
            r[3] = std::max(r[3], x1);
            return;
        }
        // The same for equal columns, as when a picture comes in strips from top to bottom.
        if (x0 == r[1] && x1 == r[3] && y0 <= r[4] + 1 && r[2] - 1 <= y1) {
            r[2] = std::min(r[2], y0);
            r[4] = std::max(r[4], y1);
            return;
        }
    }
    if (s_up_nrects == UP_MAX) {
        // Room is made by uploading what is queued; before the render targets stand that is not
        // possible.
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
            // The bounding rectangle may take in words that did not change. Sending those again
            // does no harm to the CPU data, and no queued write is lost.
            r[0] = 1, r[1] = bx0, r[2] = by0, r[3] = bx1, r[4] = by1;
            return;
        }
    }
    int* r = s_up_rects[s_up_nrects++];
    r[0] = 1, r[1] = x0, r[2] = y0, r[3] = x1, r[4] = y1;
}

// Splits a transfer that runs over the right or bottom edge into the pieces it wraps to, four at
// most.
void up_add_transfer(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    const int x0 = x & 1023, y0 = y & 511;
    // More than one full turn would only cover the same words again.
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int xe = x0 + w, ye = y0 + h;
    up_add(x0, y0, std::min(xe, 1024) - 1, std::min(ye, 512) - 1);
    // With x 1000 and w 100, the first piece is columns 1000 to 1023 and this one is 0 to 75.
    if (xe > 1024) up_add(0, y0, xe - 1025, std::min(ye, 512) - 1);
    if (ye > 512) up_add(x0, 0, std::min(xe, 1024) - 1, ye - 513);
    // The corner piece exists when both directions wrap.
    if (xe > 1024 && ye > 512) up_add(0, 0, xe - 1025, ye - 513);
}

// ---------------------------------------------------------------- passes
void begin_geo_pass(VkCommandBuffer cb) {
    // Both attachments keep their layout from pass to pass, so no layout change orders them. These
    // barriers make the writes of the last pass visible to the blending and stencil tests of this
    // one.
    VkImageMemoryBarrier b[2] = {};
    for (VkImageMemoryBarrier& x : b) {
        x.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        x.srcQueueFamilyIndex = x.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    }
    b[0].image = s_ds_img;
    b[0].oldLayout = b[0].newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    b[0].srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b[0].dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b[0].subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                           VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, 0, 0,
                           nullptr, 0, nullptr, 1, &b[0]);
    b[1].image = s_vram_img;
    b[1].oldLayout = b[1].newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    b[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b[1].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b[1].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1, &b[1]);
    // No clear values, as the attachments are loaded. The caller has to have moved the VRAM image
    // to the attachment layout, and it ends the pass.
    VkRenderPassBeginInfo rb{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rb.renderPass = s_rpass;
    rb.framebuffer = s_fbo;
    rb.renderArea = {{0, 0}, {1024u * (uint32_t)s_scale, 512u * (uint32_t)s_scale}};
    p_vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
}

static void full_viewport(VkCommandBuffer cb) {
    // Covers the whole image, so positions stay in VRAM pixels and the scissor alone decides what
    // is drawn.
    const VkViewport vp{0.0f, 0.0f, 1024.0f * (float)s_scale, 512.0f * (float)s_scale, 0.0f, 1.0f};
    p_vkCmdSetViewport(cb, 0, 1, &vp);
}

// Push block of the blit pipeline.
struct BlitPush {
    float bias;
    // Tells the two draws of a blit apart in the shader.
    int32_t mode;
    // The mask-set state for copies; uploads pass 0, as the words bring their own bit 15.
    int32_t force_mask;
    // Scaled pixels per source texel: the scale for an upload, whose image has native size, and 1
    // for a copy from the scaled scratch image.
    int32_t divisor;
    // Added to the target position to get the source position, in scaled pixels.
    int32_t src_off[2];
    int32_t pad[2];
    // Target corners in VRAM pixels; the right and bottom ones are exclusive.
    int32_t dst[4];
};
// The block must fill the 48 bytes of the pipeline layout, and its fields must lie where the
// shader reads them.
static_assert(sizeof(BlitPush) == 48);

static void blit_draw(VkCommandBuffer cb, const BlitPush& push, int mode, int stencil_mode, uint32_t ref) {
    VkPipeline p = get_pipeline(2, 0, stencil_mode, 0);
    // Without a pipeline this draw is left out; the pass around it remains valid.
    if (!p) return;
    BlitPush pc = push;
    pc.mode = mode;
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
    p_vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(pc), &pc);
    // Two triangles, placed by the vertex stage from the rectangle in the push block.
    p_vkCmdDraw(cb, 6, 1, 0, 0);
}

static VkRect2D scaled_scissor(int x0, int y0, int x1, int y1) {
    const int S = s_scale;
    // Corners come in inclusive VRAM pixels and are cut to VRAM: 0 to 15 both ways at scale 2
    // gives a 32 by 32 scissor at the origin. A rectangle wholly outside gives an empty one.
    const int x = std::max(x0, 0), y = std::max(y0, 0);
    const int w = std::max(std::min(x1 + 1, 1024) - x, 0), h = std::max(std::min(y1 + 1, 512) - y, 0);
    return VkRect2D{{x * S, y * S}, {(uint32_t)(w * S), (uint32_t)(h * S)}};
}

void flush_cpu_upload() {
    // Sends the queued rectangles to the raw mirror as words and to the scaled image as colours.
    // Does nothing before the targets are ready, so early writes stay queued.
    if (s_up_nrects == 0 || !s_ready || !s_vram) return;
    int rects[UP_MAX][5];
    const int n = s_up_nrects;
    // Worked on as a copy with the queue already emptied, so the failure paths can queue the same
    // rectangles again through up_add.
    std::memcpy(rects, s_up_rects, sizeof(int) * 5 * (size_t)n);
    s_up_nrects = 0;
    // Batched primitives came before these writes. Flushing them first keeps them under the new
    // pixels and lets them sample the mirror as it was.
    flush_tex_batch();
    flush_geometry();
    VkCommandBuffer cb = work_begin();
    if (!cb) {  // nothing can be recorded: the rectangles stay queued
        for (int i = 0; i < n; i++) up_add(rects[i][1], rects[i][2], rects[i][3], rects[i][4]);
        return;
    }
    s_counters.upload++;

    size_t total = 0;
    for (int i = 0; i < n; i++) {
        const size_t w = (size_t)(rects[i][3] - rects[i][1] + 1), h = (size_t)(rects[i][4] - rects[i][2] + 1);
        // Each rectangle is rounded up to an even number of words, so the offsets into the raw
        // buffer stay multiples of four bytes: 3 words take the room of 4.
        total += (w * h + 1) & ~(size_t)1;
    }
    VkBuffer raw_buf = VK_NULL_HANDLE, rgba_buf = VK_NULL_HANDLE;
    VkDeviceMemory raw_mem = VK_NULL_HANDLE, rgba_mem = VK_NULL_HANDLE;
    void* raw_map = nullptr;
    void* rgba_map = nullptr;
    if (!make_staging(2 * total, &raw_buf, &raw_mem, &raw_map)) return;
    if (!make_staging(4 * total, &rgba_buf, &rgba_mem, &rgba_map)) {
        // The raw buffer is handed to the pending list and freed with the others at the next sync.
        pending_push(raw_buf, raw_mem);
        return;
    }
    VkBufferImageCopy raw_regions[UP_MAX], rgba_regions[UP_MAX];
    // Running offset in words; twice that is the byte offset in the raw buffer, four times that in
    // the colour one.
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
                // Five bits move to the top of a byte, so 31 becomes 248, and bit 15 becomes the
                // alpha. The word 0x801F gives 248, 0, 0, 255.
                dc[c * 4 + 0] = (uint8_t)((v & 31) << 3);
                dc[c * 4 + 1] = (uint8_t)(((v >> 5) & 31) << 3);
                dc[c * 4 + 2] = (uint8_t)(((v >> 10) & 31) << 3);
                dc[c * 4 + 3] = (v & 0x8000) ? 255 : 0;
            }
        }
        VkBufferImageCopy reg{};
        reg.bufferOffset = 2 * o;
        // The row length stays 0, which means the rows lie directly behind each other.
        reg.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        reg.imageOffset = {x0, y0, 0};
        reg.imageExtent = {(uint32_t)w, (uint32_t)h, 1};
        raw_regions[i] = reg;
        reg.bufferOffset = 4 * o;
        rgba_regions[i] = reg;
        // Must round the same way as the size computed above, or the last rectangles would run
        // past the buffer.
        o += ((size_t)w * (size_t)h + 1) & ~(size_t)1;
    }
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cb, raw_buf, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, (uint32_t)n, raw_regions);
    // Back to the sampled layout, in which the texture set reads the mirror.
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cb, rgba_buf, s_up_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, (uint32_t)n, rgba_regions);
    s_work_pending = 1;
    // The recorded copies read these until the GPU has run them, so they cannot be released here.
    pending_push(raw_buf, raw_mem);
    pending_push(rgba_buf, rgba_mem);

    VkDescriptorSet set = next_blit_set(s_up_view);
    // Either push above or the set may have caused a sync, after which the old handle is closed.
    cb = work_begin();
    if (!cb) {  // the raw mirror has the words; the scaled image gets them next time
        for (int i = 0; i < n; i++) up_add(rects[i][1], rects[i][2], rects[i][3], rects[i][4]);
        return;
    }
    img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // The source has to be readable and the target drawable before the pass begins, as no layout
    // may change inside it.
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_geo_pass(cb);
    full_viewport(cb);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
    for (int i = 0; i < n; i++) {
        const VkRect2D sc = scaled_scissor(rects[i][1], rects[i][2], rects[i][3], rects[i][4]);
        // The scissor cuts each draw to its own rectangle, so neighbours that did not change keep
        // what the GPU drew there.
        p_vkCmdSetScissor(cb, 0, 1, &sc);
        BlitPush push{};
        push.bias = pass_bias();
        push.force_mask = 0;
        push.divisor = s_scale;
        push.dst[0] = rects[i][1];
        push.dst[1] = rects[i][2];
        push.dst[2] = rects[i][3] + 1;
        push.dst[3] = rects[i][4] + 1;
        // The first draw stores stencil 0 over the rectangle; the second, with reference 1, stores
        // a 1 wherever its mode lets a fragment through. Together they bring the mask bits in step
        // with the new words.
        blit_draw(cb, push, 1, 0, 0);
        blit_draw(cb, push, 2, 0, 1);
        s_counters.blit++;
    }
    p_vkCmdEndRenderPass(cb);
    // Back to the resting layout of the VRAM image.
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
    s_gpu_dirty = 1;
}

void pack_flush() {
    // Turns the dirty part of the scaled image back into 16-bit words in the raw mirror, with a
    // compute shader. The caller has to have checked that an area is marked, and has to have
    // flushed the batches whose pixels it wants.
    if (!s_ready) return;
    VkCommandBuffer cb = work_begin();
    if (!cb) return;  // the rectangle stays marked
    const int x0 = s_pack_dirty[1], y0 = s_pack_dirty[2], x1 = s_pack_dirty[3], y1 = s_pack_dirty[4];
    // Cleared once the command buffer is certain, so a failure above loses nothing.
    s_pack_dirty[0] = 0;
    s_counters.pack++;
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // The layout the pack set was written with for its storage image.
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_GENERAL);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pipe_pack);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pl_pack, 0, 1, &s_ds_pack, 0, nullptr);
    // The shader gets the scale and the origin of the area; its extent is given by the number of
    // groups.
    const int32_t push[3] = {s_scale, x0, y0};
    p_vkCmdPushConstants(cb, s_pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), push);
    // Groups of eight by eight, rounded up. For columns 0 to 15 it is 23 / 8, two groups; for 0 to
    // 16 it is 24 / 8, three.
    p_vkCmdDispatch(cb, (uint32_t)(x1 - x0 + 8) / 8, (uint32_t)(y1 - y0 + 8) / 8, 1);
    // Textures are sampled in this layout, and the barrier makes the shader's writes visible to
    // them.
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
}

static void pack_grow(int x0, int y0, int x1, int y1) {
    // The first area after a pack replaces the stale coordinates; later ones grow the box. One box
    // is kept, so two distant draws also mark what lies between them.
    if (!s_pack_dirty[0]) {
        s_pack_dirty[0] = 1, s_pack_dirty[1] = x0, s_pack_dirty[2] = y0, s_pack_dirty[3] = x1, s_pack_dirty[4] = y1;
        return;
    }
    s_pack_dirty[1] = std::min(s_pack_dirty[1], x0);
    s_pack_dirty[2] = std::min(s_pack_dirty[2], y0);
    s_pack_dirty[3] = std::max(s_pack_dirty[3], x1);
    s_pack_dirty[4] = std::max(s_pack_dirty[4], y1);
}

// Copies the GPU's words over CPU VRAM, leaving a marked 24-bit scan-out
// band alone: that picture is presented from CPU VRAM and was never queued.
static void words_to_cpu(const uint16_t* src) {
    if (!s_d24_skip_fb[0]) {
        // All 1024 by 512 words, one megabyte.
        std::memcpy(s_vram, src, (size_t)1024 * 512 * sizeof(uint16_t));
        return;
    }
    const int bx0 = s_d24_skip_fb[1], by0 = s_d24_skip_fb[2], bx1 = s_d24_skip_fb[3], by1 = s_d24_skip_fb[4];
    for (int y = 0; y < 512; y++) {
        const uint16_t* s = src + (size_t)y * 1024;
        uint16_t* d = s_vram + (size_t)y * 1024;
        // Rows above or below the band are copied whole.
        if (y < by0 || y > by1) {
            std::memcpy(d, s, 1024 * sizeof(uint16_t));
            continue;
        }
        // Inside the band just the words left and right of it are taken. For columns 0 to 479 none
        // are copied on the left and 544 on the right, from column 480 on.
        std::memcpy(d, s, sizeof(uint16_t) * (size_t)bx0);
        if (bx1 < 1023) std::memcpy(d + bx1 + 1, s + bx1 + 1, sizeof(uint16_t) * (size_t)(1023 - bx1));
    }
}

void readback_vram() {
    // Brings CPU VRAM up to date with the GPU: flush, pack into the mirror, copy to a staging
    // buffer, wait, copy out. Returns at once while the GPU holds nothing new.
    if (!s_ready || !s_gpu_dirty || !s_vram) return;
    if (psx_netplay_active()) {
        // During netplay CPU VRAM is left as it is. With the flag cleared, readers use it without
        // asking again until the next GPU draw.
        s_gpu_dirty = 0;
        return;
    }
    // CPU writes still queued must go up first; otherwise the older words of the mirror would
    // overwrite them in CPU VRAM below.
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    // The whole of VRAM is packed, not just the marked area, so the copy that follows holds the
    // scaled image everywhere.
    pack_grow(0, 0, 1023, 511);
    pack_flush();
    VkBuffer buf = VK_NULL_HANDLE;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    void* map = nullptr;
    // Room for the full mirror at two bytes per word. On a failure the flag stays set, and the
    // next reader tries again.
    if (!make_staging(0x100000, &buf, &mem, &map)) return;
    VkCommandBuffer cb = work_begin();
    if (!cb) {
        staging_release(buf, mem);
        return;
    }
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy reg{};
    reg.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    reg.imageExtent = {1024, 512, 1};
    p_vkCmdCopyImageToBuffer(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &reg);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    s_work_pending = 1;
    // The mapped memory holds the result once the GPU has finished, so the wait comes before the
    // copy.
    vk_gpu_sync_internal();
    s_counters.readback++;
    words_to_cpu(static_cast<const uint16_t*>(map));
    staging_release(buf, mem);
    // Last, so that a return before this point leaves CPU VRAM marked as behind.
    s_gpu_dirty = 0;
}

// ---------------------------------------------------------------- CPU-side writes
static void depth24_transitions() {
    // Reacts to the display switching into or out of 24-bit mode. It is called from the CPU write
    // paths, so a switch is noticed at the next write after it.
    const int d24 = gpu_display_is_depth24();
    if (d24 && !s_depth24_skip_up) {
        // Queued rectangles stay: a CLUT or texture written just before the
        // switch must still reach the GPU.
        s_d24_skip_fb[0] = 0;
        s_depth24_skip_up = 1;
    } else if (!d24 && s_depth24_skip_up) {
        // Back in 15-bit mode the band has no meaning any more, and readbacks cover all of VRAM
        // again.
        s_d24_skip_fb[0] = 0;
        gpu_depth24_upload_span_reset();
        s_depth24_skip_up = 0;
    }
}

void vk_depth24_mark_scanout_band() {
    // Adds the displayed area to the band that readbacks leave alone.
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int x0 = (int)(info.vram_x & 1023), y0 = (int)(info.vram_y & 511);
    // A 24-bit pixel takes one and a half VRAM words: a width of 320 gives 961 >> 1, so 480 words.
    // The span is at least 8 words and is cut at the right edge.
    const int x1 = std::min(1023, x0 + std::max(8, (3 * (int)info.width + 1) >> 1) - 1);
    const int y1 = std::min(511, y0 + std::max(1, (int)info.lines) - 1);
    if (x0 > x1 || y0 > y1) return;
    if (!s_d24_skip_fb[0]) {
        s_d24_skip_fb[0] = 1, s_d24_skip_fb[1] = x0, s_d24_skip_fb[2] = y0, s_d24_skip_fb[3] = x1, s_d24_skip_fb[4] = y1;
        return;
    }
    // Grown, not replaced, so with two buffers shown in turn both stay covered.
    s_d24_skip_fb[1] = std::min(s_d24_skip_fb[1], x0);
    s_d24_skip_fb[2] = std::min(s_d24_skip_fb[2], y0);
    s_d24_skip_fb[3] = std::max(s_d24_skip_fb[3], x1);
    s_d24_skip_fb[4] = std::max(s_d24_skip_fb[4], y1);
}

void vkb_vram_write(int x, int y, uint16_t value) {
    // The software renderer makes the write itself; what follows just arranges for the GPU to get
    // it.
    sw_vram_write(x, y, value);
    if (!s_ctx_ok) return;
    depth24_transitions();
    // Coordinates wrap as VRAM addresses do. Writes next to each other join in up_add.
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
    // Display width in words, computed as in the scan-out band.
    const int span = std::max(((int)info.width * 3 + 1) >> 1, 8);
    const int dh = std::max((int)info.lines, 1);
    // Small transfers are taken for textures or palettes and always go to the GPU.
    if (!(w > 256 || h > 256)) return false;
    const int x0 = x & 1023, dx = (int)(info.vram_x & 1023), y0 = y & 511, dy = (int)(info.vram_y & 511);
    // Must overlap the displayed area in both directions.
    if (!(dx < x0 + w && x0 < dx + span && dy < y0 + h && y0 < dy + dh)) return false;
    // About as high as the display and at least three quarters as wide. For 320 by 240 the span is
    // 480 words, so h from 232 to 256 and w from 360 on pass.
    if (h >= dh - 8 && h <= dh + 16 && w >= (span * 3) >> 2) return true;
    // Otherwise half the displayed area is enough, here 57600 of 115200 words.
    return (int64_t)w * h >= ((int64_t)span * dh) >> 1;
}

void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    sw_vram_transfer_in(x, y, w, h, src);
    if (!s_ctx_ok) return;
    depth24_transitions();
    // Such a picture is shown from CPU VRAM. Reading its bytes as 15-bit colours on the GPU would
    // be of no use, so it is not queued, and the band keeps readbacks from overwriting it.
    if (gpu_display_is_depth24() && w > 0 && h > 0 && depth24_frame(x, y, w, h)) {
        // A transfer of all of VRAM also brings textures and palettes, so it goes to the GPU even
        // when it holds a 24-bit picture.
        if (w > 1023 && h > 511) {
            up_add_transfer(x, y, w, h);
            s_d24_skip_fb[0] = 0;
        }
        if (gpu_display_is_depth24()) vk_depth24_mark_scanout_band();
        return;
    }
    // The ordinary case: queued in wrapped pieces and sent at the next flush.
    up_add_transfer(x, y, w, h);
}

// ---------------------------------------------------------------- reads
uint16_t vkb_vram_read(int x, int y) {
    // A single word can cost a full readback, but the flag is clear after it, so a run of reads
    // pays once.
    if (s_ready && s_gpu_dirty) {
        if (!s_vram) return 0;
        readback_vram();
    }
    if (!s_vram) return 0;
    return s_vram[(size_t)(y & 511) * 1024 + (x & 1023)];
}

void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    // The rows are taken from CPU VRAM, so newer GPU pixels have to come down first.
    if (s_ready && s_gpu_dirty && s_vram) readback_vram();
    if (w <= 0 || h <= 0 || !dst) return;
    if (!s_vram) {
        // Without VRAM the caller still gets defined data.
        std::memset(dst, 0, sizeof(uint16_t) * (size_t)w * (size_t)h);
        return;
    }
    // Wraps at the VRAM edges as the software rasteriser's transfer does.
    sw_vram_transfer_out(x, y, w, h, dst);
}

void vk_renderer_sync_cpu() {
    // For callers about to read CPU VRAM directly.
    if (!s_ctx_ok) return;
    readback_vram();
}

// ---------------------------------------------------------------- copies
void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    // Copies a rectangle inside VRAM under the mask rules, on the scaled image so that the detail
    // is kept, and in CPU VRAM as well.
    if (!s_ctx_ok || w <= 0 || h <= 0) return;
    // The source must hold everything written and drawn before the copy.
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    // The rectangle is cut where source or destination meets the VRAM edge; it does not wrap.
    if (sx + w > 1024) w = 1024 - sx;
    if (dx + w > 1024) w = 1024 - dx;
    if (sy + h > 512) h = 512 - sy;
    if (dy + h > 512) h = 512 - dy;
    if (w <= 0 || h <= 0) return;
    const int S = s_scale;
    VkCommandBuffer cb = s_ready ? work_begin() : VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (cb) {
        s_counters.copy++;
        img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        // Source and destination may overlap and lie in the same image, so the source is put aside
        // first.
        img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkImageCopy ic{};
        ic.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        ic.dstSubresource = ic.srcSubresource;
        // Kept at its own place in the scratch image, which has the size of the VRAM image.
        ic.srcOffset = {sx * S, sy * S, 0};
        ic.dstOffset = ic.srcOffset;
        ic.extent = {(uint32_t)(w * S), (uint32_t)(h * S), 1};
        p_vkCmdCopyImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s_scratch_img,
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &ic);
        s_counters.blit++;
        s_work_pending = 1;
        set = next_blit_set(s_scratch_view);
        // The set may have forced a sync, so the buffer is fetched again. If that fails, the pass
        // below is left out and the destination is sent up from CPU VRAM.
        cb = work_begin();
    }
    if (cb) {
        img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        begin_geo_pass(cb);
        full_viewport(cb);
        const VkRect2D sc = scaled_scissor(dx, dy, dx + w - 1, dy + h - 1);
        p_vkCmdSetScissor(cb, 0, 1, &sc);
        p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
        BlitPush push{};
        push.bias = pass_bias();
        push.force_mask = s_mask_set;
        // The scratch image already has scaled pixels, one for each target pixel.
        push.divisor = 1;
        // From target to source: with sx 64, dx 0 and scale 2, each target column reads 128
        // columns further right.
        push.src_off[0] = (sx - dx) * S;
        push.src_off[1] = (sy - dy) * S;
        push.dst[0] = dx;
        push.dst[1] = dy;
        push.dst[2] = dx + w;
        push.dst[3] = dy + h;
        // Without the check the stencil is first set to the forced bit everywhere, and the second
        // draw then raises it where it lets a fragment through.
        if (!s_mask_check) {
            blit_draw(cb, push, 1, 0, (uint32_t)s_mask_set);
            blit_draw(cb, push, 2, 0, 1);
        } else {
            // With the check both draws touch just pixels whose bit is clear. The first keeps or
            // raises the bit as the set state asks, the second raises it for what is left.
            blit_draw(cb, push, 1, s_mask_set ? 2 : 1, 0);
            blit_draw(cb, push, 2, 2, 0);
        }
        p_vkCmdEndRenderPass(cb);
        img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        s_work_pending = 1;
        // The mirror does not have the copied pixels yet; a texture taken from there makes them be
        // packed first.
        pack_grow(dx, dy, dx + w - 1, dy + h - 1);
        s_gpu_dirty = 1;
    }
    // CPU VRAM makes the same move, without looking at the mask bits; the GPU result replaces it
    // at the next readback.
    if (s_vram) {
        // Row by row, each row as a whole (a rightward overlap does not smear).
        for (int i = 0; i < h; i++)
            std::memmove(s_vram + (size_t)(dy + i) * 1024 + dx, s_vram + (size_t)(sy + i) * 1024 + sx,
                         sizeof(uint16_t) * (size_t)w);
        // No command buffer for the GPU copy: the destination goes up from
        // CPU VRAM instead, so the copy is not lost at the next readback.
        if (!cb && s_ready) up_add(dx, dy, dx + w - 1, dy + h - 1);
    }
}

// ---------------------------------------------------------------- state reload
void vk_renderer_restage_vram_after_savestate() {
    // A loaded state replaces CPU VRAM as a whole, so the GPU side is rebuilt from it.
    if (!s_ctx_ok || !s_vram) return;
    // Rectangles queued before the load are covered by the full upload.
    s_up_nrects = 0;
    s_d24_skip_fb[0] = 0;
    s_depth24_skip_up = 0;
    up_add(0, 0, 1023, 511);
    // Sent at once, so nothing can draw on or read back the old picture.
    flush_cpu_upload();
    if (gpu_display_is_depth24()) {
        // The flag is set by hand, as the state may load straight into 24-bit mode without a
        // switch being seen; the band then protects the loaded picture.
        s_depth24_skip_up = 1;
        vk_depth24_mark_scanout_band();
    }
}

// ---------------------------------------------------------------- views
const VkWorkCounters* vk_work_counters() { return &s_counters; }
int vk_up_queue(int (*out)[5], int max) {
    // Copies at most max entries but returns the number queued: with 10 queued and max 4, four are
    // written and 10 comes back.
    const int n = std::min(s_up_nrects, max);
    for (int i = 0; i < n; i++) std::memcpy(out[i], s_up_rects[i], sizeof(int) * 5);
    return s_up_nrects;
}
int vk_gpu_dirty() { return s_gpu_dirty; }
int vk_d24_band(int out[4]) {
    // 0 leaves out untouched when no band is marked.
    if (!s_d24_skip_fb[0]) return 0;
    std::memcpy(out, s_d24_skip_fb + 1, sizeof(int) * 4);
    return 1;
}
int vk_ready() { return s_ready; }

int vk_read_scaled(int x, int y, int w, int h, uint8_t* rgba) {
    if (!s_ready || w <= 0 || h <= 0 || !rgba) return 0;
    // Coordinates are in scaled pixels and must lie inside the image; they are not cut. The
    // pending work goes first so that the result shows all drawing up to now.
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    const VkDeviceSize size = (VkDeviceSize)w * (VkDeviceSize)h * 4;
    VkBuffer buf = VK_NULL_HANDLE;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    void* map = nullptr;
    if (!make_staging(size, &buf, &mem, &map)) return 0;
    VkCommandBuffer cb = work_begin();
    if (!cb) {
        staging_release(buf, mem);
        return 0;
    }
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy reg{};
    reg.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    reg.imageOffset = {x, y, 0};
    reg.imageExtent = {(uint32_t)w, (uint32_t)h, 1};
    // The image is left in the source layout, which is where it rests anyway.
    p_vkCmdCopyImageToBuffer(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &reg);
    s_work_pending = 1;
    // Runs the copy and waits for it, after which the mapping can be read.
    vk_gpu_sync_internal();
    std::memcpy(rgba, map, (size_t)size);
    staging_release(buf, mem);
    return 1;
}

// ---------------------------------------------------------------- drawing: shared
// The blend argument of the draws: the semi mode, or -1 when opaque.
static int semi_arg() { return s_semi_en ? s_semi_mode : -1; }

// Stencil mode and reference of a batch from its mask keys: without the
// check the stencil records the mask bit the pixel gets; with it only
// pixels whose bit is clear are drawn (and set when the set bit is on).
static void mask_rule(int check, int set, int* mode, uint32_t* ref) {
    // With the check on, the reference is the value compared with, 0 for a clear bit, so the bit
    // to set cannot travel in it and the mode says so instead.
    if (!check) {
        *mode = 0;
        *ref = (uint32_t)(set != 0);
    } else {
        *mode = set ? 2 : 1;
        *ref = 0;
    }
}

void set_vp_scissor(VkCommandBuffer cb) {
    // The viewport spans all of VRAM and the scissor is the drawing area, cut to VRAM. Read at
    // flush time, hence the flush in vkb_set_draw_area.
    full_viewport(cb);
    const int S = s_scale;
    const int x0 = std::max(0, s_da_x1), y0 = std::max(0, s_da_y1);
    // Inclusive corners give a size with 1 added; an inverted area ends up empty.
    const int w = std::max(0, std::min(s_da_x2, 1023) - x0 + 1), h = std::max(0, std::min(s_da_y2, 511) - y0 + 1);
    const VkRect2D sc{{x0 * S, y0 * S}, {(uint32_t)(w * S), (uint32_t)(h * S)}};
    p_vkCmdSetScissor(cb, 0, 1, &sc);
}

static void rect_grow(int* r, int x0, int y0, int x1, int y1) {
    // The first element is the used flag; while it is 0 the other four are stale.
    if (!r[0]) {
        r[0] = 1, r[1] = x0, r[2] = y0, r[3] = x1, r[4] = y1;
        return;
    }
    r[1] = std::min(r[1], x0);
    r[2] = std::min(r[2], y0);
    r[3] = std::max(r[3], x1);
    r[4] = std::max(r[4], y1);
}

// Merges an inclusive rectangle, cut to the drawing area, into the part of
// the scaled image the raw mirror does not hold yet.
static void pack_dirty_add_clipped(int x0, int y0, int x1, int y1) {
    // Pixels outside the drawing area are cut by the scissor, so they need no pack. Nothing is
    // marked when the cut leaves nothing.
    x0 = std::max(x0, s_da_x1);
    y0 = std::max(y0, s_da_y1);
    x1 = std::min(x1, s_da_x2);
    y1 = std::min(y1, s_da_y2);
    if (x0 <= x1 && y0 <= y1) rect_grow(s_pack_dirty, x0, y0, x1, y1);
}

// x shift of a pass on the current native-wide surface.
static float wide_shift() { return (float)(s_view_shift + s_wide_offset - s_wide_cur_base); }

// ---------------------------------------------------------------- drawing: untextured batch
struct GeoVertex {
    // Position in VRAM pixels, colour from 0 to 1, and the mask bit as 0 or 1, which ends up in
    // the alpha of the pixel.
    float x, y, r, g, b, mask;
};
// This size is also written out as the stride of the pipeline and in the move done by a sync.
static_assert(sizeof(GeoVertex) == 24);
// Capacities in vertices; the two buffers are sized to exactly these.
enum { GEO_MAX = 65536, TEX_MAX = 24576 };

struct GeoPush {
    // half_width is half the target width in VRAM pixels: 512 for VRAM itself, half the surface
    // for a wide one. x_shift moves VRAM positions onto that surface.
    float bias, x_shift, half_width;
};

static void colour15(uint16_t c, float out[3]) {
    // Five bits to 0 to 1, with 31 reaching exactly 1; bit 15 is not looked at.
    out[0] = (float)(c & 31) / 31.0f;
    out[1] = (float)((c >> 5) & 31) / 31.0f;
    out[2] = (float)((c >> 10) & 31) / 31.0f;
}

// Every untextured draw starts here: CPU-side changes and queued textured
// primitives go first, and a change of blend or mask keys ends the batch.
static void geo_key_check() {
    // The order matters: the upload flushes both batches when something is queued, and after the
    // second call the textured batch is empty, so the new primitive lands on top of both.
    flush_cpu_upload();
    flush_tex_batch();
    const int semi = semi_arg();
    if (s_vcount && (semi != s_geo_semi || s_mask_set != s_geo_mask || s_mask_check != s_geo_check))
        flush_geometry();
    if (!s_vcount) {
        // An empty batch takes over the current state; the flush later draws with these keys and
        // not with the settings of that moment.
        s_geo_semi = semi;
        s_geo_mask = s_mask_set;
        s_geo_check = s_mask_check;
    }
}

static void geo_room(uint32_t n) {
    // Makes room for n more vertices. With base 65000, count 534 and n 3 the buffer is too short
    // by one; the flush moves base to 65534, which is still too far, and the sync then sets it to
    // 0.
    if (s_vbase + s_vcount + n > GEO_MAX) {
        flush_geometry();
        if (s_vbase + n > GEO_MAX) vk_gpu_sync_internal();
    }
}

static void geo_put(float x, float y, const float c[3]) {
    // Writes straight into the mapped buffer. geo_room must have been called for it.
    GeoVertex* v = static_cast<GeoVertex*>(s_vmap) + s_vbase + s_vcount;
    *v = GeoVertex{x, y, c[0], c[1], c[2], s_geo_mask ? 1.0f : 0.0f};
    s_vcount++;
    // The box takes whole pixels around a fractional corner, so the marked area is never smaller
    // than the triangle.
    const int fx = (int)std::floor(x), cx = (int)std::ceil(x), fy = (int)std::floor(y), cy = (int)std::ceil(y);
    if (cx >= fx && cy >= fy) rect_grow(s_geo_bbox, fx, fy, cx, cy);
}

static void geo_triangle(const int x[3], const int y[3], const float c[3][3]) {
    geo_key_check();
    // Without render targets nothing is queued, but the one-shot flags below are still used up.
    if (s_ready) {
        geo_room(3);
        for (int i = 0; i < 3; i++) {
            // Precise corners replace the integer ones when they were given for this triangle.
            const float px = s_pc_valid ? s_pc_x[i] : (float)x[i];
            const float py = s_pc_valid ? s_pc_y[i] : (float)y[i];
            geo_put(px, py, c[i]);
        }
    }
    // They belonged to this triangle alone.
    s_pc_valid = 0;
    s_pq_valid = 0;
}

void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    float c[3][3];
    // The colour is unpacked once and repeated for the three corners.
    colour15(colour, c[0]);
    std::memcpy(c[1], c[0], sizeof c[0]);
    std::memcpy(c[2], c[0], sizeof c[0]);
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    geo_triangle(x, y, c);
}

void vkb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2) {
    float c[3][3];
    // One colour per corner; the rasteriser blends between them.
    colour15(c0, c[0]);
    colour15(c1, c[1]);
    colour15(c2, c[2]);
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    geo_triangle(x, y, c);
}

// A line as a quad half a pixel wide on each side of the segment.
static void line_quad(int x0, int y0, int x1, int y1, const float c0[3], const float c1[3]) {
    // The offset is the segment's normal scaled to length 0.5. For a line from 0, 0 to 10, 0 it is
    // 0, 0.5, and the quad covers y from -0.5 to 0.5 around it.
    const float dx = (float)(x1 - x0), dy = (float)(y1 - y0);
    const float len2 = dx * dx + dy * dy;
    float ox = 0.5f, oy = 0.5f;
    // Keeps a segment without length from dividing by zero.
    if (len2 > 1e-4f) {
        const float s = 0.5f / std::sqrt(len2);
        ox = -dy * s;
        oy = dx * s;
    }
    // Room for both triangles at once, so the smaller requests below do not split the quad over
    // two batches.
    geo_room(6);
    if (!s_ready) return;
    const float ax = (float)x0 + ox, ay = (float)y0 + oy, bx = (float)x1 + ox, by = (float)y1 + oy;
    const float cx = (float)x1 - ox, cy = (float)y1 - oy, ex = (float)x0 - ox, ey = (float)y0 - oy;
    geo_room(3);
    // Two triangles that share the diagonal from a to c; each end keeps its own colour.
    geo_put(ax, ay, c0);
    geo_put(bx, by, c1);
    geo_put(cx, cy, c1);
    geo_room(3);
    geo_put(ax, ay, c0);
    geo_put(cx, cy, c1);
    geo_put(ex, ey, c0);
}

void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    float c[3];
    colour15(colour, c);
    // Called here, as line_quad itself does not look at the blend or mask keys.
    geo_key_check();
    line_quad(x0, y0, x1, y1, c, c);
}

void vkb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    float a[3], b[3];
    colour15(c0, a);
    colour15(c1, b);
    geo_key_check();
    line_quad(x0, y0, x1, y1, a, b);
}

void wide_pass_begin(VkCommandBuffer cb);

void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    // A rectangle over the whole 4:3 content of the current native-wide
    // surface (a background fill) fills the surface's full width instead.
    bool full = false;
    if (s_wide_cur >= 0) {
        // Width of the 4:3 part between the margins.
        const int content = s_wide_w - 2 * s_wide_offset;
        // With a surface of 426, an offset of 53 and a framebuffer at 0, a rectangle from x 0 with
        // w 320 just covers the 320 pixels of content.
        full = x <= s_wide_cur_base && content > 0 && content <= x + w - s_wide_cur_base;
        if (full) {
            // What is queued already must still be mirrored to the surface, and below this fill,
            // so it goes before the suppress flag is set.
            flush_tex_batch();
            flush_geometry();
        }
    }
    geo_key_check();
    // The mirrored copy would leave the margins bare; a separate draw over the whole width
    // replaces it.
    if (full) s_geo_mirror_suppress = 1;
    float c[3];
    colour15(colour, c);
    if (s_ready) {
        const float fx0 = (float)x, fy0 = (float)y, fx1 = (float)(x + w), fy1 = (float)(y + h);
        geo_room(3);
        // In VRAM the rectangle is drawn as given, in both cases.
        geo_put(fx0, fy0, c);
        geo_put(fx1, fy0, c);
        geo_put(fx1, fy1, c);
        geo_room(3);
        geo_put(fx0, fy0, c);
        geo_put(fx1, fy1, c);
        geo_put(fx0, fy1, c);
    }
    if (!full) return;
    // Read before the flush, while it still describes this rectangle.
    const int semi = semi_arg();
    // Draws the VRAM part without its mirror and clears the suppress flag.
    flush_geometry();
    if (s_wide_cur < 0 || !s_ready) return;
    geo_room(6);
    // The six vertices go behind the drawn ones without being part of a batch, and s_vbase steps
    // over them so that later vertices do not overwrite them before the GPU has read them.
    const uint32_t first = s_vbase + s_vcount;
    GeoVertex* v = static_cast<GeoVertex*>(s_vmap) + first;
    const float W = (float)s_wide_w, m = s_mask_set ? 1.0f : 0.0f;
    const float fy0 = (float)y, fy1 = (float)(y + h);
    // From edge to edge of the surface, already in its own coordinates, so the push block has no
    // shift.
    const float px[6] = {0, W, W, 0, W, 0}, py[6] = {fy0, fy0, fy1, fy0, fy1, fy1};
    for (int i = 0; i < 6; i++) v[i] = GeoVertex{px[i], py[i], c[0], c[1], c[2], m};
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
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
    // Half the surface width maps 0 to s_wide_w onto the full target.
    const GeoPush push{draw_bias(), 0.0f, (float)s_wide_w * 0.5f};
    p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
    const VkDeviceSize off = 0;
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &off);
    p_vkCmdDraw(cb, 6, 1, first, 0);
    p_vkCmdEndRenderPass(cb);
    s_work_pending = 1;
}

void flush_geometry() {
    // Draws the queued untextured vertices into VRAM and, when a wide surface is current, once
    // more onto that.
    if (!s_vcount || !s_ready) return;
    const uint32_t count = s_vcount, base = s_vbase;
    // The batch is closed before anything is recorded, and its vertices stay where they are until
    // the next sync.
    s_vcount = 0;
    s_vbase = base + count;
    s_counters.geo++;
    // -1 for opaque becomes 0, and modes 0 to 3 become 1 to 4, as get_pipeline numbers them.
    const int blend = s_geo_semi < 0 ? 0 : s_geo_semi + 1;
    int mode = 0;
    uint32_t ref = 0;
    // The keys of the batch are used, since the current settings may already belong to the next
    // primitive.
    mask_rule(s_geo_check, s_geo_mask, &mode, &ref);
    VkCommandBuffer cb = work_begin();
    VkPipeline pipe = cb ? get_pipeline(0, blend, mode, 0) : VK_NULL_HANDLE;
    if (pipe) {
        img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        begin_geo_pass(cb);
        set_vp_scissor(cb);
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
        GeoPush push{draw_bias(), 0.0f, 512.0f};
        p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
        const VkDeviceSize off = 0;
        p_vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &off);
        p_vkCmdDraw(cb, count, 1, base, 0);
        p_vkCmdEndRenderPass(cb);
        // The same vertices and pipeline serve the second pass; just the push block and the target
        // differ.
        if (s_wide_cur >= 0 && !s_geo_mirror_suppress) {
            wide_pass_begin(cb);
            p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
            p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
            push = GeoPush{draw_bias(), wide_shift(), (float)s_wide_w * 0.5f};
            p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
            p_vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &off);
            p_vkCmdDraw(cb, count, 1, base, 0);
            p_vkCmdEndRenderPass(cb);
        }
        // After the wide pass, which does not touch the VRAM image.
        img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        s_work_pending = 1;
    }
    // Holds for one flush.
    s_geo_mirror_suppress = 0;
    if (s_geo_bbox[0]) {
        // Marked at the flush, which is early enough: a textured triangle flushes this batch
        // before it looks at the pack area.
        pack_dirty_add_clipped(s_geo_bbox[1], s_geo_bbox[2], s_geo_bbox[3], s_geo_bbox[4]);
        s_geo_bbox[0] = 0;
    }
    s_gpu_dirty = 1;
}

// ---------------------------------------------------------------- drawing: textured batch
struct TexVertex {
    // Everything a triangle needs to find its texels travels with its vertices, so primitives with
    // different pages, palettes and depths can share one batch. A q of 0 means no perspective.
    float x, y, u, v, r, g, b, a, page_x, page_y, clut_x, clut_y, depth, raw, clamp[4], q;
};
// Must equal the stride in get_pipeline and the factor in the move of a sync.
static_assert(sizeof(TexVertex) == 76);

struct TexPush {
    float bias, x_shift, half_width;
    // pass tells the shader which texels to draw: 0 all, 1 the opaque ones of a blended batch, 2
    // those with bit 15.
    int32_t pass, force_mask, filter, pad[2];
    int32_t window[4];
};
// The size of the push range of the textured pipeline layout.
static_assert(sizeof(TexPush) == 48);

// The clamp range of one axis from its extremes: the range when both ends
// lie in one 256-texel span, else the whole span.
static void clamp_axis(int lo, int hi, int* out_lo, int* out_hi) {
    // 10 to 73 stays as it is, while 250 to 260 crosses into the next span; the coordinates wrap
    // there, so no narrower range would be right.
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
    // a is the gradient along x and b along y, both multiplied by D. Exactly one of them set means
    // an axis-aligned mapping, as in sprites.
    if ((a != 0) != (b != 0)) {
        *g = a != 0 ? a : b;
        // Dividing by a negative D would turn the sign, so the sign is turned here without the
        // division.
        if (d < 0) *g = -*g;
        return 1;
    }
    // Constant over the triangle: a direction of 0, for which no range is changed.
    if (a == 0 && b == 0) {
        *g = 0;
        return 1;
    }
    return 0;
}

// The far texel row and column are never sampled: the clamp rectangle of a
// triangle, with the coordinates moved by one texel when they run backwards.
void vk_uv_limits(const int x[3], const int y[3], int u[3], int v[3], int perspective, int clamp[4]) {
    int umin = std::min({u[0], u[1], u[2]}), umax = std::max({u[0], u[1], u[2]});
    int vmin = std::min({v[0], v[1], v[2]}), vmax = std::max({v[0], v[1], v[2]});
    // Twice the signed area. It is 0 for corners on one line, where no gradient exists.
    const int64_t D = (int64_t)(x[1] - x[0]) * (y[2] - y[0]) - (int64_t)(x[2] - x[0]) * (y[1] - y[0]);
    // With perspective the coordinate is not linear on the screen, so the range is left at the
    // extremes.
    if (!perspective && D != 0) {
        auto adjust = [&](int* c, int* mn, int* mx) {
            // A and B are the numerators of the plane equation through the three corners, in 64
            // bits; D is the common denominator.
            const int64_t A = (int64_t)c[0] * (y[1] - y[2]) + (int64_t)c[1] * (y[2] - y[0]) + (int64_t)c[2] * (y[0] - y[1]);
            const int64_t B = (int64_t)c[0] * (x[2] - x[1]) + (int64_t)c[1] * (x[0] - x[2]) + (int64_t)c[2] * (x[1] - x[0]);
            int64_t g = 0;
            // A rotated mapping has no single direction, so its range stays unchanged.
            if (!uv_direction(A, B, D, &g)) return;
            // For 16 pixels from u 0 to 16 the last texel sampled is 15, so the range becomes 0 to
            // 15 and filtering cannot pull in a neighbour.
            if (g > 0 && *mn < *mx) *mx -= 1;
            // Run backwards it is the low end that is not reached: 16 down to 0 gives the range 1
            // to 16.
            if (g < 0 && *mn < *mx) *mn += 1;
            // Moves the coordinates with the range, so the first pixel of a mirrored picture falls
            // inside it.
            if (g < 0)
                for (int i = 0; i < 3; i++) c[i] += 1;
        };
        adjust(u, &umin, &umax);
        adjust(v, &vmin, &vmax);
    }
    // Stored as u low, v low, u high, v high.
    clamp_axis(umin, umax, &clamp[0], &clamp[2]);
    clamp_axis(vmin, vmax, &clamp[1], &clamp[3]);
}

static bool tex_key_equal() {
    // Just opaque batches are ever extended. A blended batch draws its opaque texels before its
    // blended ones, so joining overlapping triangles in it would change their order.
    return s_tb_semi == -1 && s_tb_mask == s_mask_set && s_tb_check == s_mask_check && s_tb_filter == s_texfilter &&
           s_tb_twin[0] == s_tw_mask_x && s_tb_twin[1] == s_tw_mask_y && s_tb_twin[2] == s_tw_off_x &&
           s_tb_twin[3] == s_tw_off_y;
}

static void gpu_textured_triangle(const int x[3], const int y[3], const int u_in[3], const int v_in[3],
                                  const float colour[9], uint16_t tpage, uint16_t clut_x, uint16_t clut_y, int raw,
                                  int semi, const int* clamp_in) {
    // Copied, because vk_uv_limits may move them by one texel.
    int u[3] = {u_in[0], u_in[1], u_in[2]}, v[3] = {v_in[0], v_in[1], v_in[2]};
    int clamp[4];
    // Rectangles bring limits worked out for both their triangles together, with the coordinates
    // already moved.
    if (clamp_in)
        std::memcpy(clamp, clamp_in, sizeof clamp);
    else
        vk_uv_limits(x, y, u, v, s_pq_valid, clamp);
    // Bits 0 to 3 give the page column in steps of 64 words, bit 4 the lower half. For 0x105 that
    // is column 320, row 0, and a depth of 2.
    const int page_x = (tpage & 15) * 64, page_y = (tpage & 16) ? 256 : 0;
    int depth = (tpage >> 7) & 3;
    // The fourth value is handled like the 16-bit depth.
    if (depth == 3) depth = 2;

    // Both come before the overlap test: the flush adds its area to the pack box, and the upload
    // brings the newest CPU texels.
    flush_geometry();
    flush_cpu_upload();
    // The page or CLUT about to be sampled may hold pixels the GPU drew:
    // they reach the raw mirror first.
    if (s_pack_dirty[0]) {
        const int dx0 = s_pack_dirty[1], dy0 = s_pack_dirty[2], dx1 = s_pack_dirty[3], dy1 = s_pack_dirty[4];
        // 256 texels take 64 words at 4 bits, 128 at 8 bits and 256 at 16 bits.
        const int W = depth == 0 ? 64 : depth == 1 ? 128 : 256;
        bool overlap = page_x + W > dx0 && page_x <= dx1 && page_y + 255 >= dy0 && page_y <= dy1;
        if (!overlap && depth < 2) {
            // A palette is one row of 16 or 256 words; the 16-bit depth has none.
            const int C = depth == 0 ? 16 : 256;
            overlap = clut_x + C > dx0 && clut_x <= dx1 && dy0 <= clut_y && clut_y <= dy1;
        }
        if (overlap) {
            // Queued triangles may be the ones that drew into this area, so they are rendered
            // before the area is packed. They also have to sample the mirror as it was before.
            flush_tex_batch();
            if (s_ready && s_pack_dirty[0]) pack_flush();
        }
    }
    // A blended triangle starts a batch of its own, whatever is queued before it.
    if (s_tcount && (semi >= 0 || !tex_key_equal())) flush_tex_batch();
    // First a flush, then, when the remaining space is still too short, a sync that moves the
    // batch start to 0.
    if (s_tbase + s_tcount + 3 > TEX_MAX) {
        flush_tex_batch();
        if (s_tbase + 3 > TEX_MAX) vk_gpu_sync_internal();
    }
    if (!s_tcount) {
        // The first triangle of a batch fixes its keys; the vertices themselves carry the rest.
        s_tb_semi = semi;
        s_tb_mask = s_mask_set;
        s_tb_check = s_mask_check;
        s_tb_filter = s_texfilter;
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
        t.u = (float)u[i];
        t.v = (float)v[i];
        t.r = colour[i * 3 + 0];
        t.g = colour[i * 3 + 1];
        t.b = colour[i * 3 + 2];
        t.a = 1.0f;
        t.page_x = (float)page_x;
        t.page_y = (float)page_y;
        t.clut_x = (float)clut_x;
        t.clut_y = (float)clut_y;
        t.depth = (float)depth;
        // Raw texels are drawn without the colour.
        t.raw = raw ? 1.0f : 0.0f;
        for (int k = 0; k < 4; k++) t.clamp[k] = (float)clamp[k];
        // 0 switches the vertex to plain interpolation.
        t.q = s_pq_valid ? s_pq[i] : 0.0f;
    }
    s_tcount += 3;
    int x0 = std::min({x[0], x[1], x[2]}), x1 = std::max({x[0], x[1], x[2]});
    int y0 = std::min({y[0], y[1], y[2]}), y1 = std::max({y[0], y[1], y[2]});
    // Precise corners have a fraction beyond the integer ones, so the box gets one more pixel on
    // the far sides.
    if (s_pc_valid) {
        x1++;
        y1++;
    }
    // Marked when queued and not at the flush as for untextured draws, so the very next triangle
    // that samples this area already finds the overlap.
    pack_dirty_add_clipped(x0, y0, x1, y1);
    s_gpu_dirty = 1;
}

// A modulation byte as the textured fragment stage reads it: it doubles
// the value, so 0x80 must arrive as exactly one half (the console computes
// texel * m / 128).
static float mod_f(uint32_t m) { return (float)(m & 255) / 256.0f; }

static void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                              uint16_t clut_y, uint16_t tpage, int semi) {
    // One colour for all corners, taken from the current modulation setting.
    const float c[3] = {mod_f((uint32_t)s_mod_r), mod_f((uint32_t)s_mod_g), mod_f((uint32_t)s_mod_b)};
    const float colour[9] = {c[0], c[1], c[2], c[0], c[1], c[2], c[0], c[1], c[2]};
    // The same rule as in vk_uv_limits, applied to a whole edge: the far end is left out, the low
    // or the high one by direction.
    auto range = [](int a0, int a1, int* lo_out, int* hi_out) {
        int lo = std::min(a0, a1), hi = std::max(a0, a1);
        if (a1 - a0 > 0 && lo < hi)
            hi -= 1;
        else if (a1 - a0 < 0 && lo < hi)
            lo += 1;
        clamp_axis(lo, hi, lo_out, hi_out);
    };
    int clamp[4];
    // Taken from the unmoved coordinates, so this has to come before the steps below.
    range(u0, u1, &clamp[0], &clamp[2]);
    range(v0, v1, &clamp[1], &clamp[3]);
    // Backwards coordinates start one texel higher, to stay inside the range just computed.
    if (u0 > u1) u0++, u1++;
    if (v0 > v1) v0++, v1++;
    if (s_ready) {
        // Upper left triangle; the other half follows and shares the edge from top right to bottom
        // left. Both get the same clamp, so no seam shows between them.
        const int xs[3] = {x, x + w, x}, ys[3] = {y, y, y + h}, us[3] = {u0, u1, u0}, vs[3] = {v0, v0, v1};
        gpu_textured_triangle(xs, ys, us, vs, colour, tpage, clut_x, clut_y, s_mod_raw, semi, clamp);
    }
    // 0
    if (s_ready) {
        const int xs[3] = {x + w, x, x + w}, ys[3] = {y, y + h, y + h}, us[3] = {u1, u0, u1}, vs[3] = {v0, v1, v1};
        gpu_textured_triangle(xs, ys, us, vs, colour, tpage, clut_x, clut_y, s_mod_raw, semi, clamp);
    }
}

void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    // The modulation colour is the same at all corners, and the null clamp lets the limits be
    // worked out from this triangle.
    if (s_ready) {
        const float r = mod_f((uint32_t)s_mod_r), g = mod_f((uint32_t)s_mod_g), b = mod_f((uint32_t)s_mod_b);
        const float colour[9] = {r, g, b, r, g, b, r, g, b};
        const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
        gpu_textured_triangle(x, y, u, v, colour, texpage, clut_x, clut_y, s_mod_raw, semi_arg(), nullptr);
    }
    // Cleared also when nothing was drawn, so a triangle after bring-up does not pick up old
    // corners.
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
            // Packed with red in the low byte, then green, then blue.
            colour[i * 3 + 0] = mod_f(cs[i]);
            colour[i * 3 + 1] = mod_f(cs[i] >> 8);
            colour[i * 3 + 2] = mod_f(cs[i] >> 16);
        }
        const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
        // The raw flag comes from the call here and not from the modulation setting.
        gpu_textured_triangle(x, y, u, v, colour, texpage, clut_x, clut_y, raw, semi_arg(), nullptr);
    }
    s_pc_valid = 0;
    s_pq_valid = 0;
}

void vkb_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage) {
    if (w <= 0 || h <= 0) return;
    // One texel per pixel: the far coordinates are the near ones plus the size.
    gpu_textured_rect(x, y, w, h, u0, v0, u0 + w, v0 + h, clut_x, clut_y, texpage, semi_arg());
}

void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage) {
    if (w <= 0 || h <= 0) return;
    // The far coordinates are free here; values below the near ones mirror the picture.
    gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage, semi_arg());
}

// Both draws of a textured batch on the pass begun on cb: every texel (or,
// semi-transparent, the opaque ones) first, then the texels with bit 15,
// whose pixels get the mask bit in the stencil too.
static void tex_draws(VkCommandBuffer cb, TexPush push, uint32_t count, uint32_t base) {
    // The batch keys choose both pipelines: the first draw is unblended in either case.
    const int blend = s_tb_semi < 0 ? 0 : s_tb_semi + 1;
    int mode = 0;
    uint32_t ref = 0;
    mask_rule(s_tb_check, s_tb_mask, &mode, &ref);
    const VkShaderStageFlags stages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    VkPipeline first = get_pipeline(1, 0, mode, 0);
    // For an opaque batch the second draw writes no colour and just puts bit 15 of the texels into
    // the stencil. For a blended one it draws those texels, blended, and records their bit.
    VkPipeline second = s_tb_semi < 0 ? get_pipeline(1, 0, s_tb_check ? 2 : 0, 1)
                                      : get_pipeline(1, blend, s_tb_check ? 2 : 0, 0);
    // Without the check a 1 is stored directly; with it the reference is the 0 to compare with,
    // and the inverting mode sets the bit.
    const uint32_t second_ref = s_tb_check ? 0 : 1;
    // A pipeline that could not be made leaves out its draw, not the other one.
    if (first) {
        push.pass = s_tb_semi < 0 ? 0 : 1;
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, first);
        p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
        p_vkCmdPushConstants(cb, s_pl_tex, stages, 0, sizeof push, &push);
        p_vkCmdDraw(cb, count, 1, base, 0);
    }
    if (second) {
        push.pass = 2;
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, second);
        p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, second_ref);
        p_vkCmdPushConstants(cb, s_pl_tex, stages, 0, sizeof push, &push);
        p_vkCmdDraw(cb, count, 1, base, 0);
    }
}

void flush_tex_batch() {
    // Draws the queued textured vertices, in two draws per target, into VRAM and onto the current
    // wide surface.
    if (!s_tcount || !s_ready) return;
    const uint32_t count = s_tcount, base = s_tbase;
    // Closed first, as in the untextured flush; the drawn vertices keep their space until a sync.
    s_tcount = 0;
    s_tbase = base + count;
    s_counters.tex++;
    VkCommandBuffer cb = work_begin();
    if (!cb) return;
    // The mirror is sampled during the pass, so it has to be readable before that begins.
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
    // The window of the batch, not the current one, which may have changed since.
    std::memcpy(push.window, s_tb_twin, sizeof push.window);
    tex_draws(cb, push, count, base);
    p_vkCmdEndRenderPass(cb);
    // The texture set and vertex buffer are bound again for the second pass, and just the shift
    // and the half width change in the push block.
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

// ---------------------------------------------------------------- native-wide surfaces
static void flush_batches() {
    // At most one of them has vertices, since each kind of draw flushes the other.
    flush_tex_batch();
    flush_geometry();
}

void wide_free_all() {
    // Destroys all surfaces and leaves no current one. Used when the width changes, when the
    // feature goes off and at teardown.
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
        // Also done without a device, so the slots read as empty in any case.
        s_wide_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
        s_wide_base[i] = -1;
    }
    s_wide_cur = -1;
}

// The slot of a framebuffer's surface, made when missing; -1 when none can
// be had (four in use, or the images or framebuffer cannot be made).
static int wide_surf_for(int fb_x) {
    // Looks the surface up by the VRAM x of its framebuffer and makes it on the first request. The
    // batches should be flushed before, since a new target must not receive older primitives.
    if (s_wide_w <= 0 || !s_ready) return -1;
    for (int i = 0; i < WIDE_SLOTS; i++)
        if (s_wide_img[i] && s_wide_base[i] == fb_x) return i;
    int i = 0;
    while (i < WIDE_SLOTS && s_wide_img[i]) i++;
    // All slots are taken; none is reused for another framebuffer, and drawing goes on in VRAM
    // alone.
    if (i == WIDE_SLOTS) return -1;
    // As wide as configured and as high as VRAM, so rows have the same number in both.
    const uint32_t W = (uint32_t)(s_wide_w * s_scale), H = 512u * (uint32_t)s_scale;
    // The same colour format as VRAM, as pipelines and render pass are shared.
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_wide_img[i], &s_wide_mem[i], &s_wide_view[i]))
        return -1;
    if (!make_image(s_ds_format, W, H, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_wide_ds_img[i], &s_wide_ds_mem[i],
                    &s_wide_ds_view[i]))
        return -1;
    VkImageView views[2] = {s_wide_view[i], s_wide_ds_view[i]};
    VkFramebufferCreateInfo fbi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fbi.renderPass = s_rpass;
    fbi.attachmentCount = 2;
    fbi.pAttachments = views;
    fbi.width = W;
    fbi.height = H;
    fbi.layers = 1;
    if (p_vkCreateFramebuffer(s_dev, &fbi, nullptr, &s_wide_fb[i]) != VK_SUCCESS) {
        s_wide_fb[i] = VK_NULL_HANDLE;
        return -1;
    }
    VkCommandBuffer cb = work_begin();
    if (!cb) return -1;
    // Both images start cleared, black with no mask bits, and in the layouts the pass expects.
    s_wide_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange colour_range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, s_wide_img[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour_range);
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    const VkImageSubresourceRange ds_range{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    // By hand again, for the depth and stencil aspects.
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = s_wide_ds_img[i];
    b.subresourceRange = ds_range;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &b);
    const VkClearDepthStencilValue ds_zero{0.0f, 0};
    p_vkCmdClearDepthStencilImage(cb, s_wide_ds_img[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &ds_zero, 1, &ds_range);
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, 0, 0,
                           nullptr, 0, nullptr, 1, &b);
    s_work_pending = 1;
    // Set at the end, so a lookup finds the slot under its key once the surface is complete.
    s_wide_base[i] = fb_x;
    return i;
}

// The same ordering barriers as the geometry pass, on surface i.
static void wide_barriers(VkCommandBuffer cb, int i) {
    VkImageMemoryBarrier b[2] = {};
    for (VkImageMemoryBarrier& x : b) {
        x.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        x.srcQueueFamilyIndex = x.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    }
    // The current surface can be drawn many times in a row without a layout change, so the order
    // between those passes has to come from here.
    b[0].image = s_wide_ds_img[i];
    b[0].oldLayout = b[0].newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    b[0].srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b[0].dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b[0].subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                           VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, 0, 0,
                           nullptr, 0, nullptr, 1, &b[0]);
    b[1].image = s_wide_img[i];
    b[1].oldLayout = b[1].newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    b[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b[1].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b[1].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1, &b[1]);
}

static void wide_begin_rpass(VkCommandBuffer cb, int i) {
    VkRenderPassBeginInfo rb{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rb.renderPass = s_rpass;
    rb.framebuffer = s_wide_fb[i];
    // Covers the whole surface; clears use this directly, without the viewport and scissor of a
    // drawing pass.
    rb.renderArea = {{0, 0}, {(uint32_t)(s_wide_w * s_scale), 512u * (uint32_t)s_scale}};
    p_vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
}

void wide_pass_begin(VkCommandBuffer cb) {
    // The caller has to have a current surface and must end the pass itself.
    const int i = s_wide_cur;
    const int S = s_scale;
    s_counters.wide++;
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    wide_barriers(cb, i);
    wide_begin_rpass(cb, i);
    const VkViewport vp{0.0f, 0.0f, (float)(s_wide_w * S), 512.0f * (float)S, 0.0f, 1.0f};
    p_vkCmdSetViewport(cb, 0, 1, &vp);
    // Rows are cut to the drawing area as in VRAM. Columns are not: the surface shows more than
    // the drawing area allows, so just the view's side paddings limit it.
    const int y0 = std::max(0, s_da_y1);
    const int h = std::max(0, std::min(s_da_y2, 511) - y0 + 1);
    const int w = std::max(0, s_wide_w - s_view_pad_left - s_view_pad_right);
    const VkRect2D sc{{std::max(0, s_view_pad_left) * S, y0 * S}, {(uint32_t)(w * S), (uint32_t)(h * S)}};
    p_vkCmdSetScissor(cb, 0, 1, &sc);
}

void vkb_wide_configure(int width, int offset) {
    // Unchanged values return early, so this can be called for each frame without dropping the
    // surfaces.
    if (!s_ready || (width == s_wide_w && offset == s_wide_offset)) return;
    // Queued primitives belong to the old configuration and go out while its surfaces still exist.
    flush_batches();
    if (width <= 0) {
        wide_free_all();
        s_wide_w = 0;
        s_wide_offset = 0;
        return;
    }
    // A new width needs new images. A changed offset just moves what is drawn from now on.
    if (width != s_wide_w) wide_free_all();
    s_wide_w = width;
    s_wide_offset = offset;
}

void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    // Turned off, the values are all 0, so a disabled view with other numbers compares as
    // unchanged.
    if (!enabled) shift = pad_left = pad_right = 0;
    enabled = enabled != 0;
    if (enabled == s_view_enabled && shift == s_view_shift && pad_left == s_view_pad_left &&
        pad_right == s_view_pad_right)
        return;
    // Shift and paddings are read at the flush, so queued vertices must be drawn before they
    // change.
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
    // A repeated call with the same framebuffer keeps the batch open.
    if (s_wide_cur < 0 || s_wide_base[s_wide_cur] != fb_x) {
        flush_batches();
        // May be -1; drawing then goes to VRAM alone until a later call finds a surface.
        s_wide_cur = wide_surf_for(fb_x);
    }
    // The shift of the mirrored passes is taken from this, so that VRAM x fb_x lands at the offset
    // of the surface.
    s_wide_cur_base = fb_x;
}

void vkb_wide_disable_target() {
    if (s_wide_cur < 0) return;
    // Before the target is dropped, so that what is queued still reaches it.
    flush_batches();
    s_wide_cur = -1;
}

// Row clears (sides 0) and margin clears (bit 0 left, bit 1 right).
static void wide_clear_rows(int fb_x, int y, int h, uint16_t colour, bool margins, int sides) {
    if (!s_ready || s_wide_w <= 0) return;
    // Without an offset there are no margins to clear.
    if (margins && s_wide_offset <= 0) return;
    const int S = s_scale, W = s_wide_w * S, M = s_wide_offset * S;
    // Margins that meet or overlap leave no content between them, and nothing is cleared.
    if (margins && 2 * M >= W) return;
    // Older primitives go first, or they would later be drawn over the cleared rows.
    flush_batches();
    const int i = wide_surf_for(fb_x);
    if (i < 0) return;
    s_counters.wclr++;
    // In scaled rows, cut to the surface; nothing is left of a range outside it.
    const int y0 = std::max(0, y * S), y1 = std::min((y + h) * S, 512 * S);
    if (y1 <= y0) return;
    VkCommandBuffer cb = work_begin();
    if (!cb) return;
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    // Orders the clear after the drawing before it, as no layout change does that here.
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.image = s_wide_img[i];
    b.oldLayout = b.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    b.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
    wide_begin_rpass(cb, i);
    // Colour and stencil are cleared in one command inside the pass. A plain image clear would
    // need other layouts for both.
    VkClearAttachment ca[2] = {};
    ca[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    ca[0].colorAttachment = 0;
    ca[0].clearValue.color.float32[0] = (float)(colour & 31) / 31.0f;
    ca[0].clearValue.color.float32[1] = (float)((colour >> 5) & 31) / 31.0f;
    ca[0].clearValue.color.float32[2] = (float)((colour >> 10) & 31) / 31.0f;
    ca[0].clearValue.color.float32[3] = (colour & 0x8000) ? 1.0f : 0.0f;
    ca[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    // Bit 15 of the colour is also the mask bit of the cleared pixels.
    ca[1].clearValue.depthStencil.stencil = (colour >> 15) & 1u;
    VkClearRect rects[2] = {};
    uint32_t nr = 0;
    if (!margins) rects[nr++] = {{{0, y0}, {(uint32_t)W, (uint32_t)(y1 - y0)}}, 0, 1};
    if (margins && (sides & 1)) rects[nr++] = {{{0, y0}, {(uint32_t)M, (uint32_t)(y1 - y0)}}, 0, 1};
    // For a width of 426 and an offset of 53 at scale 2 the right margin starts at column 746 and
    // is 106 wide.
    if (margins && (sides & 2)) rects[nr++] = {{{W - M, y0}, {(uint32_t)M, (uint32_t)(y1 - y0)}}, 0, 1};
    if (nr) p_vkCmdClearAttachments(cb, 2, ca, nr, rects);
    p_vkCmdEndRenderPass(cb);
    s_work_pending = 1;
}

// The whole width of the rows.
void vkb_wide_clear(int fb_x, int y, int h, uint16_t colour) { wide_clear_rows(fb_x, y, h, colour, false, 0); }

void vkb_wide_clear_margins(int fb_x, int y, int h, uint16_t colour, int sides) {
    wide_clear_rows(fb_x, y, h, colour, true, sides);
}

static int wide_find(int fb_x) {
    // Unlike wide_surf_for it makes nothing: reading a surface nobody drew to gives no picture.
    for (int i = 0; i < WIDE_SLOTS; i++)
        if (s_wide_img[i] && s_wide_base[i] == fb_x) return i;
    return -1;
}

int vkb_render_wide_display(uint32_t* dst, int pitch, int fb_x, int y, int h) {
    // Copies rows of a surface into dst as 32-bit pixels at the scaled size and returns their
    // number, 0 when there is nothing to show.
    if (!s_ready || s_wide_w <= 0 || !dst) return 0;
    const int i = wide_find(fb_x);
    if (i < 0) return 0;
    // The surface also gets what is still queued.
    flush_cpu_upload();
    flush_batches();
    const int S = s_scale;
    const int y0 = std::max(0, y * S);
    int rows = h * S;
    // Cut at the bottom of the surface.
    if (rows + y0 > 512 * S) rows = 512 * S - y0;
    if (rows <= 0) return 0;
    const int W = s_wide_w * S;
    if (W < 1) return 0;
    VkBuffer buf = VK_NULL_HANDLE;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    void* map = nullptr;
    if (!make_staging((VkDeviceSize)rows * (VkDeviceSize)W * 4, &buf, &mem, &map)) return 0;
    VkCommandBuffer cb = work_begin();
    if (!cb) {
        staging_release(buf, mem);
        return 0;
    }
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy reg{};
    reg.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    reg.imageOffset = {0, y0, 0};
    reg.imageExtent = {(uint32_t)W, (uint32_t)rows, 1};
    p_vkCmdCopyImageToBuffer(cb, s_wide_img[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &reg);
    // Back to the layout drawing expects.
    img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    s_work_pending = 1;
    // The copy has to be finished before the mapping is read.
    vk_gpu_sync_internal();
    const uint8_t* src = static_cast<const uint8_t*>(map);
    for (int r = 0; r < rows; r++) {
        // pitch counts bytes, so the row is stepped in bytes and then taken as pixels.
        uint32_t* d = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + (size_t)r * (size_t)pitch);
        const uint8_t* s = src + (size_t)r * (size_t)W * 4;
        // Red, green and blue bytes become one word with red highest and a full alpha: 10, 20, 30
        // in hexadecimal give 0xFF102030. The mask bit in the alpha is dropped.
        for (int c = 0; c < W; c++)
            d[c] = 0xFF000000u | (uint32_t)s[c * 4] << 16 | (uint32_t)s[c * 4 + 1] << 8 | (uint32_t)s[c * 4 + 2];
    }
    staging_release(buf, mem);
    return rows * W;
}

// Tests: the native-wide state.
int vk_wide_state(int* width, int* offset, int* cur, int bases[4]) {
    // Pointers may be null for values not wanted; the result is the number of slots that have an
    // image.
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

// ---------------------------------------------------------------- performance records
struct VkPerfRecord {
    uint32_t f;
    // Raw ticks of the performance counter, not microseconds as in the fields below.
    uint64_t qpc;
    uint32_t wait_us, acquire_us, present_us, alloc, alloc_kb, oneshot, submit, sync, pack, blit, upload, copy, geo,
        tex, wide, wclr;
};
// A power of two, so the slot is a plain mask of the count: record 300 lies in slot 44.
enum { PERF_RING = 256 };
static VkPerfRecord s_perf_ring[PERF_RING] = {};
// Counts all records pushed and is not wrapped; it gives both the next slot and how many records
// exist.
static uint32_t s_perf_head = 0;
static uint32_t s_present_idx = 0;
static VkWorkCounters s_perf_mark = {};  // the counters when the last record was pushed

static uint64_t elapsed_us(uint64_t t0) {
    // Whole microseconds since t0, or 0 when the timer reports no frequency to divide by.
    const uint64_t freq = SDL_GetPerformanceFrequency();
    return freq ? (SDL_GetPerformanceCounter() - t0) * 1000000ull / freq : 0;
}

// Closes the current record (what the counters grew by since the last
// push) into the ring of the last 256 presents.
static void perf_push() {
    const VkWorkCounters& c = s_counters;
    const VkWorkCounters& m = s_perf_mark;
    VkPerfRecord r{};
    r.f = s_present_idx++;
    r.qpc = SDL_GetPerformanceCounter();
    // Each field is the growth since the last record, so it also covers work done between two
    // presents.
    r.wait_us = (uint32_t)(c.wait_us - m.wait_us);
    r.acquire_us = (uint32_t)(c.acquire_us - m.acquire_us);
    r.present_us = (uint32_t)(c.present_us - m.present_us);
    r.alloc = (uint32_t)(c.alloc - m.alloc);
    r.alloc_kb = (uint32_t)(c.alloc_kb - m.alloc_kb);
    r.oneshot = (uint32_t)(c.oneshot - m.oneshot);
    r.submit = (uint32_t)(c.submit - m.submit);
    r.sync = (uint32_t)(c.sync - m.sync);
    r.pack = (uint32_t)(c.pack - m.pack);
    r.blit = (uint32_t)(c.blit - m.blit);
    r.upload = (uint32_t)(c.upload - m.upload);
    r.copy = (uint32_t)(c.copy - m.copy);
    r.geo = (uint32_t)(c.geo - m.geo);
    r.tex = (uint32_t)(c.tex - m.tex);
    r.wide = (uint32_t)(c.wide - m.wide);
    r.wclr = (uint32_t)(c.wclr - m.wclr);
    // Overwrites the oldest record once the ring is full.
    s_perf_ring[s_perf_head & (PERF_RING - 1)] = r;
    s_perf_head++;
    // Starts the next interval at the very values this record ended with, so nothing is counted
    // twice or left out.
    s_perf_mark = c;
}

// Appends formatted text at len when all of it and one more character
// (the closing bracket) fit; else leaves the buffer as it was. The new
// length, or -1 when it did not fit.
static int append(char* buf, int size, int len, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
static int append(char* buf, int size, int len, const char* fmt, ...) {
    // No room for even one character besides the bracket.
    if (len >= size - 1) return -1;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, (size_t)(size - len), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the text would have had, so a cut-off record is noticed here;
    // the terminator put back at len removes its beginning.
    if (n < 0 || len + n >= size - 1) {
        buf[len] = 0;
        return -1;
    }
    return len + n;
}

// Writes up to max of the newest records, the oldest of them first, as a JSON array, and returns
// its length without the terminator. A buffer too short for all gets as many whole records as fit.
int vk_perf_json(char* buf, int size, uint32_t max) {
    if (!buf || size <= 0) return 0;
    buf[0] = 0;
    if (size < 3) return 0;  // not even "[]" fits
    const uint32_t head = s_perf_head;
    uint32_t n = max > head ? head : max;
    int len = append(buf, size, 0, "[");
    if (n > 0) {
        // Older records have been overwritten. With head 300 and max 10 the loop runs over records
        // 290 to 299, in slots 34 to 43.
        n = std::min<uint32_t>(n, PERF_RING);
        const uint32_t first = head - n;
        for (uint32_t i = 0; i < n; i++) {
            const VkPerfRecord& r = s_perf_ring[(first + i) & (PERF_RING - 1)];
            // A record that would not leave room for the bracket is left out.
            const int next = append(buf, size, len,
                         "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,"
                         "\"alloc_kb\":%u,\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,"
                         "\"upload\":%u,\"copy\":%u,\"geo\":%u,\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
                         i ? "," : "", r.f, (unsigned long long)r.qpc, r.wait_us, r.acquire_us, r.present_us,
                         r.alloc, r.alloc_kb, r.oneshot, r.submit, r.sync, r.pack, r.blit, r.upload, r.copy, r.geo,
                         r.tex, r.wide, r.wclr);
            if (next < 0) break;
            len = next;
            // Stops early when fewer than about 256 characters are left, rather than formatting a
            // record that is likely not to fit.
            if (len >= size - 256) break;
        }
    }
    // Both characters have room, because append leaves one free in addition to the terminator.
    buf[len] = ']';
    buf[len + 1] = 0;
    return len + 1;
}

// ---------------------------------------------------------------- present
void vk_fit_rect(int ew, int eh, int num, int den, int out[4]) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    // Height the full width would need. For 1280 by 1024 at 16:9 it is 720, which fits, and the
    // picture lies in rows 152 to 872.
    const int H = (int)((int64_t)ew * den / num);
    if (eh >= H) {
        out[0] = 0;
        out[2] = ew;
        out[1] = (eh - H) >> 1;
        out[3] = out[1] + H;
    } else {
        // The full width would be too high, so the full height is used and the bars go to the
        // sides.
        const int W = (int)((int64_t)num * eh / den);
        out[0] = (ew - W) / 2;
        out[2] = out[0] + W;
        out[1] = 0;
        out[3] = eh;
    }
}

void vk_renderer_set_display_aspect(int num, int den) {
    // An unusable ratio selects 4:3; the stored parts are thus both positive.
    if (num <= 0 || den <= 0) {
        s_aspect_num = 4;
        s_aspect_den = 3;
        return;
    }
    s_aspect_num = num;
    s_aspect_den = den;
}

void vk_display_aspect(int* num, int* den) {
    *num = s_aspect_num;
    *den = s_aspect_den;
}

void pp_release_swapchain() {
    // Called with the device idle, before the swapchain is destroyed or replaced; the next present
    // builds these objects again for the new format and size.
    if (!s_dev) return;
    for (int i = 0; i < PP_IMAGES; i++) {
        KV_DESTROY(vkDestroyFramebuffer, s_pp_fbs[i]);
        KV_DESTROY(vkDestroyImageView, s_pp_views[i]);
    }
    KV_DESTROY(vkDestroyPipeline, s_pp_pipe);
    KV_DESTROY(vkDestroyRenderPass, s_pp_rp);
}

void pp_release_device_objects() {
    // Leaves the failure latch alone; that one is cleared with the rest of the device state.
    if (!s_dev) return;
    KV_DESTROY(vkDestroyPipelineLayout, s_pp_pl);
    KV_DESTROY(vkDestroyDescriptorPool, s_pp_pool);  // frees both sets
    s_pp_ds[0] = s_pp_ds[1] = VK_NULL_HANDLE;
    KV_DESTROY(vkDestroyDescriptorSetLayout, s_pp_dsl);
    KV_DESTROY(vkDestroySampler, s_pp_near);
    KV_DESTROY(vkDestroySampler, s_pp_lin);
    KV_DESTROY(vkDestroyShaderModule, s_pp_vs);
    KV_DESTROY(vkDestroyShaderModule, s_pp_fs);
}

static int pp_init_device_objects() {
    // The layout is the last object made, so testing it covers them all, and a call after a
    // failure makes just what is missing.
    if (s_pp_pl) return 1;
    if (!s_pp_vs) s_pp_vs = make_module(spv_present_vert, spv_present_vert_size);
    if (!s_pp_fs) s_pp_fs = make_module(spv_present_frag, spv_present_frag_size);
    if (!s_pp_vs || !s_pp_fs) return 0;
    VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    si.minLod = si.maxLod = 0.0f;
    if (!s_pp_near) {
        si.magFilter = si.minFilter = VK_FILTER_NEAREST;
        if (p_vkCreateSampler(s_dev, &si, nullptr, &s_pp_near) != VK_SUCCESS) {
            s_pp_near = VK_NULL_HANDLE;
            return 0;
        }
    }
    if (!s_pp_lin) {
        si.magFilter = si.minFilter = VK_FILTER_LINEAR;
        if (p_vkCreateSampler(s_dev, &si, nullptr, &s_pp_lin) != VK_SUCCESS) {
            s_pp_lin = VK_NULL_HANDLE;
            return 0;
        }
    }
    if (!s_pp_dsl) {
        const VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                             VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
        if (!(s_pp_dsl = make_dsl(&b, 1))) return 0;
    }
    if (!s_pp_pool) {
        const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2};
        VkDescriptorPoolCreateInfo dpi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        dpi.maxSets = 2;
        dpi.poolSizeCount = 1;
        dpi.pPoolSizes = &size;
        if (p_vkCreateDescriptorPool(s_dev, &dpi, nullptr, &s_pp_pool) != VK_SUCCESS) {
            s_pp_pool = VK_NULL_HANDLE;
            return 0;
        }
        const VkDescriptorSetLayout layouts[2] = {s_pp_dsl, s_pp_dsl};
        VkDescriptorSetAllocateInfo dai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        dai.descriptorPool = s_pp_pool;
        dai.descriptorSetCount = 2;
        dai.pSetLayouts = layouts;
        if (p_vkAllocateDescriptorSets(s_dev, &dai, s_pp_ds) != VK_SUCCESS) {
            s_pp_ds[0] = s_pp_ds[1] = VK_NULL_HANDLE;
            // The pool test above would otherwise skip the allocation next time and leave null
            // sets.
            KV_DESTROY(vkDestroyDescriptorPool, s_pp_pool);
            return 0;
        }
    }
    // Room for the rectangle of texture coordinates, four floats.
    s_pp_pl = make_pl(s_pp_dsl, 16, VK_SHADER_STAGE_FRAGMENT_BIT);
    return s_pp_pl ? 1 : 0;
}

static int pp_init_swapchain_objects() {
    if (s_pp_pipe) return 1;
    if (!s_pp_rp) {
        VkAttachmentDescription att{};
        att.format = s_sc_format;
        att.samples = VK_SAMPLE_COUNT_1_BIT;
        // Paints the bars, as the draw itself covers just the fit rectangle.
        att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        // Overlays are copied into the image after the pass, and the blit path ends in the same
        // layout.
        att.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        VkSubpassDescription sub{};
        sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        sub.colorAttachmentCount = 1;
        sub.pColorAttachments = &ref;
        VkSubpassDependency dep[2] = {};
        dep[0].srcSubpass = VK_SUBPASS_EXTERNAL;
        dep[0].dstSubpass = 0;
        // Ties the start of the pass to the stage in which the submit waits for the acquired
        // image.
        dep[0].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dep[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dep[0].srcAccessMask = 0;
        dep[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        dep[1].srcSubpass = 0;
        dep[1].dstSubpass = VK_SUBPASS_EXTERNAL;
        dep[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        // The overlay copies have to wait for the drawing.
        dep[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
        dep[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        dep[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
        VkRenderPassCreateInfo rpi{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
        rpi.attachmentCount = 1;
        rpi.pAttachments = &att;
        rpi.subpassCount = 1;
        rpi.pSubpasses = &sub;
        rpi.dependencyCount = 2;
        rpi.pDependencies = dep;
        if (p_vkCreateRenderPass(s_dev, &rpi, nullptr, &s_pp_rp) != VK_SUCCESS) {
            s_pp_rp = VK_NULL_HANDLE;
            return 0;
        }
    }
    VkPipelineShaderStageCreateInfo stages[2] = {};
    for (VkPipelineShaderStageCreateInfo& st : stages) {
        st.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        st.pName = "main";
    }
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = s_pp_vs;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = s_pp_fs;
    // Stays empty, since no vertex buffer is bound for the present.
    VkPipelineVertexInputStateCreateInfo vin{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState cba{};
    cba.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &cba;
    // Window size and fit rectangle come in while recording, so an aspect change does not need a
    // new pipeline.
    const VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dy.dynamicStateCount = 2;
    dy.pDynamicStates = dyn;
    VkGraphicsPipelineCreateInfo gpi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    gpi.stageCount = 2;
    gpi.pStages = stages;
    gpi.pVertexInputState = &vin;
    gpi.pInputAssemblyState = &ia;
    gpi.pViewportState = &vp;
    gpi.pRasterizationState = &rs;
    gpi.pMultisampleState = &ms;
    // There is no depth-stencil state, because this pass has a colour attachment alone.
    gpi.pColorBlendState = &cb;
    gpi.pDynamicState = &dy;
    gpi.layout = s_pp_pl;
    gpi.renderPass = s_pp_rp;
    gpi.subpass = 0;
    if (p_vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &gpi, nullptr, &s_pp_pipe) != VK_SUCCESS) {
        s_pp_pipe = VK_NULL_HANDLE;
        return 0;
    }
    return s_pp_pipe ? 1 : 0;
}

static int pp_draw(VkCommandBuffer cmd, uint32_t index, int slot, VkImageView source, int linear, const int dst[4],
                   float u0, float v0, float u1, float v1) {
    // More images than the arrays hold, or an index past the swapchain, go to the blit.
    if (index >= PP_IMAGES || index >= s_sc_count) return 0;
    if (!s_pp_fbs[index]) {
        // Tested apart from the framebuffer, so a view made before a failed framebuffer is not
        // made twice.
        if (!s_pp_views[index]) {
            VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
            vi.image = s_sc_images[index];
            vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
            vi.format = s_sc_format;
            vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            if (p_vkCreateImageView(s_dev, &vi, nullptr, &s_pp_views[index]) != VK_SUCCESS) {
                s_pp_views[index] = VK_NULL_HANDLE;
                return 0;
            }
        }
        VkFramebufferCreateInfo fbi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
        fbi.renderPass = s_pp_rp;
        fbi.attachmentCount = 1;
        fbi.pAttachments = &s_pp_views[index];
        fbi.width = s_sc_extent.width;
        fbi.height = s_sc_extent.height;
        fbi.layers = 1;
        if (p_vkCreateFramebuffer(s_dev, &fbi, nullptr, &s_pp_fbs[index]) != VK_SUCCESS) {
            s_pp_fbs[index] = VK_NULL_HANDLE;
            return 0;
        }
    }
    const VkDescriptorImageInfo ii{linear ? s_pp_lin : s_pp_near, source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    // Rewriting is allowed here because acquire_present has waited for the last frame of this
    // slot.
    w.dstSet = s_pp_ds[slot];
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &ii;
    p_vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
    VkClearValue clear{};
    clear.color.float32[3] = 1.0f;
    VkRenderPassBeginInfo rb{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rb.renderPass = s_pp_rp;
    rb.framebuffer = s_pp_fbs[index];
    rb.renderArea = {{0, 0}, s_sc_extent};
    rb.clearValueCount = 1;
    rb.pClearValues = &clear;
    p_vkCmdBeginRenderPass(cmd, &rb, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport vp{(float)dst[0], (float)dst[1], (float)(dst[2] - dst[0]), (float)(dst[3] - dst[1]), 0.0f, 1.0f};
    p_vkCmdSetViewport(cmd, 0, 1, &vp);
    // Keeps the triangle, which may reach beyond the rectangle, out of the bars.
    const VkRect2D sc{{dst[0], dst[1]}, {(uint32_t)(dst[2] - dst[0]), (uint32_t)(dst[3] - dst[1])}};
    p_vkCmdSetScissor(cmd, 0, 1, &sc);
    p_vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pipe);
    p_vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pl, 0, 1, &s_pp_ds[slot], 0, nullptr);
    const float rect[4] = {u0, v0, u1, v1};
    // The fragment stage gets the part of the source to show.
    p_vkCmdPushConstants(cmd, s_pp_pl, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof rect, rect);
    p_vkCmdDraw(cmd, 3, 1, 0, 0);
    p_vkCmdEndRenderPass(cmd);
    return 1;
}

// Tries the present pass once; after a failure to build it every present
// takes the blit.
static int pp_ready() {
    // Asked at each present; after success both calls below return at their first test.
    if (s_pp_failed) return 0;
    if (pp_init_device_objects() && pp_init_swapchain_objects()) return 1;
    s_pp_failed = 1;
    std::printf("korvantel: vulkan: present pass unavailable, using blit\n");
    std::fflush(stdout);
    return 0;
}

static int acquire_present(VkImage* image, VkCommandBuffer* cmd, uint32_t* index, int* slot) {
    if (!s_dev) return 0;
    // No swapchain since a failed rebuild: try again, skip the frame on failure.
    if (!s_swapchain && !create_swapchain()) return 0;
    *slot = s_frame_idx & 1;
    // Two frames may be in flight; this waits for the older one, whose command buffer and set are
    // about to be reused.
    p_vkWaitForFences(s_dev, 1, &s_fence[*slot], VK_TRUE, UINT64_MAX);
    const uint64_t t0 = SDL_GetPerformanceCounter();
    const VkResult r =
        p_vkAcquireNextImageKHR(s_dev, s_swapchain, UINT64_MAX, s_sem_acquire[*slot], VK_NULL_HANDLE, index);
    s_counters.acquire_us += elapsed_us(t0);
    if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
        if (*index >= s_sc_images.size()) return 0;
        // Not before the acquire has succeeded: a skipped frame submits nothing that would signal
        // the fence again.
        p_vkResetFences(s_dev, 1, &s_fence[*slot]);
        p_vkResetCommandBuffer(s_cmd[*slot], 0);
        VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        p_vkBeginCommandBuffer(s_cmd[*slot], &bi);
        *image = s_sc_images[*index];
        *cmd = s_cmd[*slot];
        return 1;
    }
    // The image is not usable any more. The device is drained, the old objects go in order of
    // dependence, and the next present finds a new swapchain.
    if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        p_vkDeviceWaitIdle(s_dev);
        pp_release_swapchain();
        KV_DESTROY(vkDestroySwapchainKHR, s_swapchain);
        create_swapchain();
    }
    return 0;
}

static void swapchain_barrier_clear(VkCommandBuffer cmd, VkImage image) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = 0;
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // The old content is not wanted, as the whole image is cleared next.
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &b);
    VkClearColorValue black{};
    black.float32[3] = 1.0f;
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
}

static void blit_to(VkCommandBuffer cmd, VkImage src, VkImage dst, int sx0, int sy0, int sx1, int sy1,
                    const int rect[4], int linear) {
    VkImageBlit region{};
    // The same layer and level serve source and target.
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.srcOffsets[0] = {sx0, sy0, 0};
    region.srcOffsets[1] = {sx1, sy1, 1};
    region.dstSubresource = region.srcSubresource;
    region.dstOffsets[0] = {rect[0], rect[1], 0};
    region.dstOffsets[1] = {rect[2], rect[3], 1};
    p_vkCmdBlitImage(cmd, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                     &region, linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
}

// Copies one overlay into the frame at (x, y), cut at all four edges of
// the swapchain image; its bytes go into the overlay buffer at offset.
static void vk_osd_copy_rect(VkCommandBuffer cmd, VkImage image, const uint32_t* pixels, int w, int h, int x, int y,
                             size_t offset) {
    if (w <= 0 || h <= 0 || !pixels) return;
    const int ew = (int)s_sc_extent.width, eh = (int)s_sc_extent.height;
    // Columns and rows of the overlay that lie before the frame's edge; the buffer offset below
    // skips them.
    const int sx = std::max(0, -x), sy = std::max(0, -y);
    const int cw = std::min(x + w, ew) - std::max(x, 0), ch = std::min(y + h, eh) - std::max(y, 0);
    std::memcpy(static_cast<uint8_t*>(s_osd_map) + offset, pixels, (size_t)w * (size_t)h * 4);
    // Wholly outside the frame, as a panel that has not slid in yet.
    if (cw <= 0 || ch <= 0) return;
    VkBufferImageCopy reg{};
    reg.bufferOffset = offset + ((size_t)sy * (size_t)w + (size_t)sx) * 4;
    // Needed because the copied part can be narrower than the stored rows.
    reg.bufferRowLength = (uint32_t)w;
    reg.bufferImageHeight = (uint32_t)h;
    reg.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    reg.imageOffset = {std::max(x, 0), std::max(y, 0), 0};
    reg.imageExtent = {(uint32_t)cw, (uint32_t)ch, 1};
    p_vkCmdCopyBufferToImage(cmd, s_osd_buf, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &reg);
}

void osd_staging_free() {
    if (s_osd_buf) staging_destroy(s_osd_buf, s_osd_mem);
    // Forgotten together with the capacity, so the next overlay makes a new buffer.
    s_osd_buf = VK_NULL_HANDLE;
    s_osd_mem = VK_NULL_HANDLE;
    s_osd_map = nullptr;
    s_osd_cap = 0;
}

static void copy_overlays(VkCommandBuffer cmd, VkImage image) {
    uint32_t* px[4] = {};
    int w[4] = {}, h[4] = {};
    bool present[4] = {};
    // Indices 0 to 3 are the message display, the volume bar, the rewind strip and the save-state
    // menu; the later ones cover the earlier ones.
    present[0] = host_osd_image(&px[0], &w[0], &h[0]) && px[0];
    present[1] = host_osd_volume_image(&px[1], &w[1], &h[1]) && px[1];
    present[2] = psx_rewind_overlay_image(&px[2], &w[2], &h[2]) && px[2];
    present[3] = psx_savestate_menu_overlay_image(&px[3], &w[3], &h[3]) && px[3];
    if (!(present[0] || present[1] || present[2] || present[3])) return;
    // No conversion is done on the way, so the channel order of the swapchain has to be that of
    // the overlays.
    if (s_sc_format != VK_FORMAT_B8G8R8A8_UNORM && s_sc_format != VK_FORMAT_B8G8R8A8_SRGB) return;
    size_t offs[4] = {}, total = 0;
    for (int i = 0; i < 4; i++) {
        // Start of each overlay within the shared buffer.
        offs[i] = total;
        if (present[i] && w[i] > 0 && h[i] > 0) total += (size_t)w[i] * (size_t)h[i] * 4;
    }
    if (total == 0) return;
    // Grows to the largest total seen. The queue is drained first because the old buffer may still
    // be read.
    if (s_osd_cap < total) {
        p_vkQueueWaitIdle(s_queue);
        osd_staging_free();
        if (!make_staging(total, &s_osd_buf, &s_osd_mem, &s_osd_map)) {
            s_osd_buf = VK_NULL_HANDLE;
            s_osd_mem = VK_NULL_HANDLE;
            s_osd_map = nullptr;
            return;
        }
        s_osd_cap = total;
    }
    const int ew = (int)s_sc_extent.width, eh = (int)s_sc_extent.height;
    if (present[0]) vk_osd_copy_rect(cmd, image, px[0], w[0], h[0], 8, 8, offs[0]);
    if (present[1])
        vk_osd_copy_rect(cmd, image, px[1], w[1], h[1], ew > w[1] + 8 ? ew - w[1] - 8 : 8,
                         eh > h[1] ? (eh - h[1]) >> 1 : 8, offs[1]);
    // The slide gives the visible share of the height, rounded to a pixel; the rest hangs below
    // the frame and is cut off.
    if (present[2])
        vk_osd_copy_rect(cmd, image, px[2], w[2], h[2], ew > w[2] ? (ew - w[2]) >> 1 : 0,
                         eh - (int)((float)h[2] * psx_rewind_slide() + 0.5f), offs[2]);
    if (present[3])
        vk_osd_copy_rect(cmd, image, px[3], w[3], h[3], ew > w[3] ? (ew - w[3]) >> 1 : 0,
                         eh > h[3] ? (eh - h[3]) >> 1 : 0, offs[3]);
}

static void finish_present(VkCommandBuffer cmd, VkImage image, uint32_t index, int slot) {
    // Recorded after the picture, in the same layout, so the overlays lie on top whichever path
    // drew it.
    copy_overlays(cmd, image);
    host_osd_present_done();
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = 0;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr,
                           0, nullptr, 1, &b);
    p_vkEndCommandBuffer(cmd);
    // Covers both ways the frame can first touch the image, by a clear or by the pass.
    const VkPipelineStageFlags wait_stage =
        VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &s_sem_acquire[slot];
    si.pWaitDstStageMask = &wait_stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &s_sem_render[slot];
    // Comes after the work submitted by present_flush on the same queue.
    p_vkQueueSubmit(s_queue, 1, &si, s_fence[slot]);
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    // The image is shown once rendering has signalled this.
    pi.pWaitSemaphores = &s_sem_render[slot];
    pi.swapchainCount = 1;
    pi.pSwapchains = &s_swapchain;
    pi.pImageIndices = &index;
    const uint64_t t0 = SDL_GetPerformanceCounter();
    p_vkQueuePresentKHR(s_queue, &pi);
    s_counters.present_us += elapsed_us(t0);
    // Selects the other slot for the next frame.
    s_frame_idx++;
}

static void present_flush() {
    // The batches are recorded into the work buffer first, and the sync then submits that; the
    // other way round they would miss this frame.
    flush_tex_batch();
    flush_geometry();
    vk_gpu_sync_internal();
}

int vk_renderer_present_vram(int x, int y, int w, int h, bool linear, bool force_4_3) {
    if (!s_ctx_ok) return 0;
    // CPU writes go into the image before the picture is taken from it.
    flush_cpu_upload();
    present_flush();
    VkImage image = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    uint32_t index = 0;
    int slot = 0;
    // A skipped frame is reported as handled, so the caller does not try another path.
    if (!acquire_present(&image, &cmd, &index, &slot)) return 1;
    int rect[4];
    vk_fit_rect((int)s_sc_extent.width, (int)s_sc_extent.height, force_4_3 ? 4 : s_aspect_num,
                force_4_3 ? 3 : s_aspect_den, rect);
    img_to(cmd, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    int drawn = 0;
    if (pp_ready())
        drawn = pp_draw(cmd, index, slot, s_vram_view, linear, rect, (float)x / 1024.0f, (float)y / 512.0f,
                        (float)(x + w) / 1024.0f, (float)(y + h) / 512.0f);
    // Both the resting layout and the one the blit below reads from.
    img_to(cmd, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    if (!drawn) {
        const int S = s_scale;
        swapchain_barrier_clear(cmd, image);
        // Source corners are in scaled pixels, unlike the normalised ones given to the pass.
        blit_to(cmd, s_vram_img, image, x * S, y * S, (x + w) * S, (y + h) * S, rect, linear);
    }
    finish_present(cmd, image, index, slot);
    perf_push();
    return 1;
}

int vk_renderer_present_wide(int fb_x, int y, int h, bool linear) {
    if (!s_ctx_ok || !s_ready || s_wide_w <= 0) return 0;
    const int i = wide_find(fb_x);
    // A framebuffer without a surface has no wide picture; 0 tells the caller so before anything
    // is submitted.
    if (i < 0) return 0;
    flush_cpu_upload();
    present_flush();
    VkImage image = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    uint32_t index = 0;
    int slot = 0;
    if (!acquire_present(&image, &cmd, &index, &slot)) return 1;
    // The ratio is measured on the content between the margins, so the middle keeps its 4:3 shape
    // and the margins add to the width.
    int content = s_wide_w - 2 * s_wide_offset;
    if (content <= 0) content = s_wide_w;
    int rect[4];
    vk_fit_rect((int)s_sc_extent.width, (int)s_sc_extent.height, s_wide_w * 4, content * 3, rect);
    img_to(cmd, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    int drawn = 0;
    if (pp_ready())
        drawn = pp_draw(cmd, index, slot, s_wide_view[i], linear, rect, 0.0f, (float)y / 512.0f, 1.0f,
                        (float)(y + h) / 512.0f);
    if (!drawn) {
        const int S = s_scale;
        swapchain_barrier_clear(cmd, image);
        // From the sampled layout to the one a blit reads.
        img_to(cmd, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        blit_to(cmd, s_wide_img[i], image, 0, std::max(0, y * S), s_wide_w * S, std::min(512 * S, (y + h) * S), rect,
                linear);
    }
    // Surfaces rest in the attachment layout, ready for the next mirrored draw.
    img_to(cmd, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    finish_present(cmd, image, index, slot);
    perf_push();
    return 1;
}

void cpres_cache_free() {
    // Without a device the handles are just forgotten.
    if (s_dev) {
        KV_DESTROY(vkDestroyImage, s_cpres_img);
        KV_DESTROY(vkFreeMemory, s_cpres_imem);
        if (s_cpres_buf) staging_destroy(s_cpres_buf, s_cpres_mem);
    }
    s_cpres_img = VK_NULL_HANDLE;
    s_cpres_imem = VK_NULL_HANDLE;
    s_cpres_buf = VK_NULL_HANDLE;
    s_cpres_mem = VK_NULL_HANDLE;
    s_cpres_map = nullptr;
    s_cpres_w = s_cpres_h = 0;
    s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
}

void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int linear, bool force_4_3) {
    if (!s_ctx_ok || !pixels || w <= 0 || h <= 0) {
        // Nothing usable to show still gives a frame, a black one with the overlays.
        vk_renderer_present_blank();
        return;
    }
    present_flush();
    if (w != s_cpres_w || h != s_cpres_h) {
        // The previous picture may still be read from the old image.
        p_vkQueueWaitIdle(s_queue);
        cpres_cache_free();
        if (!make_staging((VkDeviceSize)w * (VkDeviceSize)h * 4, &s_cpres_buf, &s_cpres_mem, &s_cpres_map)) {
            s_cpres_buf = VK_NULL_HANDLE;
            s_cpres_mem = VK_NULL_HANDLE;
            s_cpres_map = nullptr;
            vk_renderer_present_blank();
            return;
        }
        if (!make_image(VK_FORMAT_B8G8R8A8_UNORM, (uint32_t)w, (uint32_t)h,
                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                        &s_cpres_img, &s_cpres_imem, nullptr)) {
            // Frees the staging buffer that was already made for this size.
            cpres_cache_free();
            vk_renderer_present_blank();
            return;
        }
        s_cpres_w = w;
        s_cpres_h = h;
        s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    }
    // The earlier copy has finished, as each successful call ends with a wait for the queue.
    std::memcpy(s_cpres_map, pixels, (size_t)w * (size_t)h * 4);
    VkImage image = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    uint32_t index = 0;
    int slot = 0;
    if (!acquire_present(&image, &cmd, &index, &slot)) return;
    // The content is replaced as a whole at each call, so nothing of the last picture is needed.
    img_to(cmd, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy reg{};
    reg.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    reg.imageExtent = {(uint32_t)w, (uint32_t)h, 1};
    p_vkCmdCopyBufferToImage(cmd, s_cpres_buf, s_cpres_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &reg);
    img_to(cmd, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    swapchain_barrier_clear(cmd, image);
    int rect[4];
    vk_fit_rect((int)s_sc_extent.width, (int)s_sc_extent.height, force_4_3 ? 4 : s_aspect_num,
                force_4_3 ? 3 : s_aspect_den, rect);
    vk_cpu_rows(h, rect);
    blit_to(cmd, s_cpres_img, image, 0, 0, w, h, rect, linear);
    finish_present(cmd, image, index, slot);
    // Lets the next call write into the same staging buffer.
    p_vkQueueWaitIdle(s_queue);
    perf_push();
}

// An image of fewer than 240 lines shows at the height it would have as
// part of a 240-line screen, centred in the fit rectangle.
void vk_cpu_rows(int h, int rect[4]) {
    // From 240 lines on, the picture fills the rectangle, and a height below 1 is left alone.
    if (h < 1 || h > 239) return;
    const int A = rect[3] - rect[1];
    // 64 bits hold the product, and a result below one row is raised to one. For h 180 in 1080
    // rows s is 810, and the picture starts 135 rows lower.
    const int s = (int64_t)h * A < 240 ? 1 : (int)((int64_t)h * A / 240);
    rect[1] += (A - s) / 2;
    rect[3] = rect[1] + s;
}

void vk_renderer_present_blank() {
    if (!s_ctx_ok) return;
    // Pending work is submitted here as well, so it does not pile up while the screen is blank.
    present_flush();
    VkImage image = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    uint32_t index = 0;
    int slot = 0;
    if (!acquire_present(&image, &cmd, &index, &slot)) return;
    swapchain_barrier_clear(cmd, image);
    finish_present(cmd, image, index, slot);
    perf_push();
}

static void display_readback() {
    // Prepares CPU VRAM for the software display reads below, with the same conditions as
    // readback_vram itself.
    if (!s_ready || !s_gpu_dirty || !s_vram) return;
    if (psx_netplay_active()) {
        // Under netplay the display is made from CPU VRAM as it stands.
        s_gpu_dirty = 0;
        return;
    }
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    readback_vram();
}

int vkb_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    // The software renderer produces the picture, so both display reads work the same with or
    // without a device.
    display_readback();
    return sw_render_display(dst, pitch, x, y, w, h);
}

int vkb_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    display_readback();
    return sw_render_display_hires(dst, pitch, x, y, w, h);
}

void vk_batch_state(uint32_t* vbase, uint32_t* vcount, uint32_t* tbase, uint32_t* tcount) {
    *vbase = s_vbase;
    *vcount = s_vcount;
    *tbase = s_tbase;
    *tcount = s_tcount;
}

const float* vk_tex_pending(int* count) {
    *count = (int)s_tcount;
    // Start of the queued textured vertices, 19 floats each, in the mapped buffer itself. The
    // pointer names the open batch until a flush or a sync moves its start.
    return s_tmap ? reinterpret_cast<const float*>(static_cast<const TexVertex*>(s_tmap) + s_tbase) : nullptr;
}
