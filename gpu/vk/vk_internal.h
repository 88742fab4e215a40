// Vulkan renderer internals shared by the renderer's own files only: the
// commands fetched by name, the state more than one file works on (one
// backend per process; defined in vk_state.cpp) and the helpers the files
// lend each other. Each file keeps what only it uses as its own statics.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

#include "gpu/vk/vk_renderer.h"

// Create-info records are written as {sType} with the rest zeroed.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

// ---------------------------------------------------------------- commands
// Fetched by name in this order; the second field says whether the command
// is kept (0: only its presence is required).
#define KV_VK_GLOBAL_CMDS(X)                 \
    X(vkCreateInstance, 1)                   \
    X(vkEnumerateInstanceExtensionProperties, 0) \
    X(vkEnumerateInstanceLayerProperties, 0)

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

#define KV_VK_DECLARE(name, kept) extern PFN_##name p_##name;
KV_VK_GLOBAL_CMDS(KV_VK_DECLARE)
KV_VK_INSTANCE_CMDS(KV_VK_DECLARE)
KV_VK_DEVICE_CMDS(KV_VK_DECLARE)
#undef KV_VK_DECLARE
extern PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr;

// Destroys a device-level handle when it is set and forgets it.
#define KV_DESTROY(fn, h)                        \
    do {                                         \
        if (h) {                                 \
            p_##fn(s_dev, h, nullptr);           \
            h = VK_NULL_HANDLE;                  \
        }                                        \
    } while (0)

// ---------------------------------------------------------------- shared state
enum { BLIT_RING = 64, UP_MAX = 64, WIDE_SLOTS = 4 };

// Device, queue, present command buffers, frame synchronisation, swapchain.
extern VkPhysicalDevice s_phys;
extern VkPhysicalDeviceMemoryProperties s_memprops;
extern VkDevice s_dev;
extern VkQueue s_queue;
extern VkCommandBuffer s_cmd[2];
extern VkCommandPool s_work_pool;
extern int s_work_pending;
extern VkSemaphore s_sem_acquire[2];
extern VkSemaphore s_sem_render[2];
extern VkFence s_fence[2];
extern int s_frame_idx;
extern VkSwapchainKHR s_swapchain;
extern VkFormat s_sc_format;
extern VkExtent2D s_sc_extent;
extern uint32_t s_sc_count;
extern std::vector<VkImage> s_sc_images;

// Scaled VRAM, raw mirror, depth-stencil, copy scratch and upload images.
extern VkImage s_vram_img, s_raw_img, s_ds_img, s_scratch_img, s_up_img;
extern VkDeviceMemory s_vram_mem, s_raw_mem, s_ds_mem, s_scratch_mem, s_up_mem;
extern VkImageView s_vram_view, s_raw_view, s_ds_view, s_scratch_view, s_up_view;
extern VkImageLayout s_vram_layout, s_raw_layout, s_scratch_layout, s_up_layout;
extern VkFormat s_ds_format;

// The render pass over the scaled image and what the draws bind.
extern VkRenderPass s_rpass;
extern VkFramebuffer s_fbo;
extern VkSampler s_samp;
extern VkDescriptorSet s_ds_tex, s_ds_pack;
extern VkDescriptorSet s_ds_blit_ring[BLIT_RING];
extern VkPipelineLayout s_pl_geo, s_pl_tex, s_pl_blit, s_pl_pack;
extern VkPipeline s_pipe_pack;

// The two vertex buffers, mapped for life, and their drawn and queued counts.
// A vertex of the untextured batch (a GeoVertex or LineVertex) and of the
// textured batch (a TexVertex), and how many each buffer holds.
constexpr uint32_t kGeoVertexBytes = 52, kTexVertexBytes = 104;
constexpr uint32_t kGeoVertices = 65536, kTexVertices = 24576;
extern VkBuffer s_vbuf, s_tbuf;
extern void* s_vmap;
extern void* s_tmap;
extern uint32_t s_vbase, s_vcount, s_tbase, s_tcount;

// Settings and drawing state (the slots of vk_state.cpp set them).
extern int s_scale;
extern int s_present_mode_req;
extern int s_texfilter;
extern int s_da_x1, s_da_y1, s_da_x2, s_da_y2;
extern int s_semi_en, s_semi_mode;
extern int s_mask_set, s_mask_check;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
// Dithering of the following shaded and modulated draws (GP0 E1h bit 9),
// carried by their vertices.
extern int s_dither;
extern int s_pc_valid;
extern float s_pc_x[3], s_pc_y[3];
extern int s_pq_valid;
extern float s_pq[3];

// Native-wide configuration and the current target the batches mirror into.
extern int s_wide_w, s_wide_offset;
extern int s_wide_cur, s_wide_cur_base;

extern int s_ctx_ok;
extern int s_ready;
extern uint16_t* s_vram;

// GPU-side dirt: the scaled image holds what CPU VRAM has not received, and
// the rectangle (flag, x0, y0, x1, y1 inclusive) not yet packed.
extern int s_gpu_dirty;
extern int s_pack_dirty[5];

extern VkWorkCounters s_counters;

// ---------------------------------------------------------------- helpers
// Prints "korvantel: vulkan: msg" and answers 0 (vk_device.cpp).
int fail(const char* msg);

// The bias of passes onto the scaled image: half a scaled pixel less 1/64.
inline float pass_bias() { return 0.5f / (float)s_scale - 1.0f / 64.0f; }
// The drawing batches' bias: half a scaled pixel less 1/256 of a VRAM pixel
// (the vertex stages add the 1/256 back on y). Edges then fall on the
// pixels the console fills: a vertex pixel under an edge that slants down
// to the right stays out, as it does on the console. 1/256 rather than
// 1/64, the least step of the 8 sub-pixel bits GPUs commonly hold positions
// in (lavapipe does): the smaller shift only misjudges a pixel whose column
// lies less than 1/256 inside an edge, which edges over 256 rows tall alone
// can place (1/64 misjudged edges over 64 rows). At scale 1 the exact
// record's coverage test decides those pixels instead (exact_grow.glsl).
inline float draw_bias() { return 0.5f / (float)s_scale - 1.0f / 256.0f; }

// Grows an inclusive rectangle {flag, x0, y0, x1, y1}, or starts it.
inline void rect_grow(int* r, int x0, int y0, int x1, int y1) {
    if (!r[0]) {
        r[0] = 1, r[1] = x0, r[2] = y0, r[3] = x1, r[4] = y1;
        return;
    }
    r[1] = std::min(r[1], x0);
    r[2] = std::min(r[2], y0);
    r[3] = std::max(r[3], x1);
    r[4] = std::max(r[4], y1);
}

// The blend argument of the draws: the semi mode, or -1 when opaque.
inline int semi_arg() { return s_semi_en ? s_semi_mode : -1; }

// Stencil mode and reference of a batch from its mask keys: without the
// check the stencil records the mask bit the pixel gets; with it only
// pixels whose bit is clear are drawn (and set when the set bit is on).
inline void mask_rule(int check, int set, int* mode, uint32_t* ref) {
    if (!check) {
        *mode = 0;
        *ref = (uint32_t)(set != 0);
    } else {
        *mode = set ? 2 : 1;
        *ref = 0;
    }
}

// Microseconds since a performance-counter reading (vk_perf.cpp).
uint64_t elapsed_us(uint64_t t0);
// Closes the current performance record (vk_perf.cpp).
void perf_push();

// Bring-up and teardown (vk_device.cpp, vk_targets.cpp, vk_work.cpp,
// vk_transfer.cpp): each forgets the device state it keeps.
void targets_release();
void work_forget();
void mirror_forget();

// Bring-up makes its images at the scale last set (vk_state.cpp).
void scale_take_next();

// Objects (vk_targets.cpp). make_image_msgs prints its own three messages.
int make_image_msgs(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage,
                    VkImageAspectFlags aspect, VkImage* image, VkDeviceMemory* memory, VkImageView* view,
                    const char* create_msg, const char* no_memory_msg, const char* alloc_msg);
// A buffer of host-visible, host-coherent memory mapped whole; without
// messages (staging) nothing of a failed one is kept.
int host_buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer* buffer, VkDeviceMemory* memory,
                void** mapped, const char* buffer_msg, const char* memory_msg);
VkShaderModule make_module(const uint32_t* words, size_t bytes);
VkDescriptorSetLayout make_dsl(const VkDescriptorSetLayoutBinding* b, uint32_t n);
VkPipelineLayout make_pl(VkDescriptorSetLayout dsl, uint32_t push_bytes, VkShaderStageFlags stages);
// A graphics pipeline with the fixed state every pipeline of the renderer
// shares (triangle lists, one dynamic viewport and scissor, fill, no
// culling, one sample); the first n_dynamic of viewport, scissor and
// stencil reference are dynamic. Null on failure.
VkPipeline make_graphics_pipeline(VkShaderModule vs, VkShaderModule fs,
                                  const VkPipelineVertexInputStateCreateInfo* vin,
                                  const VkPipelineDepthStencilStateCreateInfo* ds,
                                  const VkPipelineColorBlendStateCreateInfo* blend, uint32_t n_dynamic,
                                  VkPipelineLayout layout, VkRenderPass pass, const VkSpecializationInfo* fs_spec = nullptr);
// Records: a colour image cleared to zero and moved to layout `after`; a
// depth-stencil image cleared to 0 and moved to its attachment layout.
void clear_colour_image(VkCommandBuffer cb, VkImage image, VkImageLayout* layout, VkImageLayout after);
void clear_ds_image(VkCommandBuffer cb, VkImage image);
// Records: an image whose contents do not matter moved to transfer-destination.
void undefined_to_transfer_dst(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect);

// Work and staging (vk_work.cpp).
void staging_destroy_all();
void pending_push(VkBuffer buffer, VkDeviceMemory memory);
VkDescriptorSet next_blit_set(VkImageView view);
// Copies a w x h rectangle at (x, y) of an image (texel bytes each) into a
// staging buffer, runs the work and waits; the image rests in layout
// `after`. 1 with the buffer mapped at *map, to give back with
// staging_release; 0 when nothing could be had.
int image_to_host(VkImage image, VkImageLayout* layout, VkImageLayout after, int x, int y, int w, int h,
                  int texel_bytes, VkBuffer* buf, VkDeviceMemory* mem, void** map);

// Passes and draws (vk_draw.cpp).
void full_viewport(VkCommandBuffer cb);
// The ordering barriers of a pass on a depth-stencil and a colour image.
void pass_barriers(VkCommandBuffer cb, VkImage ds, VkImage colour);
void colour_order_barrier(VkCommandBuffer cb, VkImage colour);
void begin_pass(VkCommandBuffer cb, VkFramebuffer fb, uint32_t width, uint32_t height);
// Both batches drawn, textured first.
void flush_batches();
// Merges an inclusive rectangle, cut to the drawing area, into the part of
// the scaled image the raw mirror does not hold yet.
void pack_dirty_add_clipped(int x0, int y0, int x1, int y1);

// Native-wide surfaces (vk_wide.cpp).
float wide_shift();
// The surface of a framebuffer: 1 with its image, view and layout.
int wide_surface(int fb_x, VkImage* image, VkImageView* view, VkImageLayout** layout);
