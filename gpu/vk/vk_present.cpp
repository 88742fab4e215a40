// Vulkan renderer: the present of a frame into the swapchain: the present
// pass (or a blit when it cannot be built) from the scaled VRAM image, a
// native-wide surface or a CPU image, the overlays copied on top, the
// submit and the queue present; and the CPU-side display reads.
#include <cstring>

#include "gpu/sw_renderer.h"
#include "gpu/vk/vk_internal.h"
#include "gpu/vk/vk_shaders.h"
#include "gpu/vk_backend.h"
#include "host/osd.h"
#include "state/rewind.h"
#include "state/savestate.h"

// Present pass: device-level objects made once, swapchain-level ones per
// swapchain, views and framebuffers per swapchain image on first use.
enum { PP_IMAGES = 8 };
static VkShaderModule s_pp_vs = VK_NULL_HANDLE, s_pp_fs = VK_NULL_HANDLE;
// The two samplers differ just in filter, nearest and linear; pp_draw picks one per frame from its
// linear argument, so a filter change needs no new pipeline.
static VkSampler s_pp_near = VK_NULL_HANDLE, s_pp_lin = VK_NULL_HANDLE;
static VkDescriptorSetLayout s_pp_dsl = VK_NULL_HANDLE;
static VkDescriptorPool s_pp_pool = VK_NULL_HANDLE;
// One set per frame slot. A set is rewritten after the fence of its slot has been waited for, when
// the GPU no longer reads it.
static VkDescriptorSet s_pp_ds[2] = {};
static VkPipelineLayout s_pp_pl = VK_NULL_HANDLE;
static VkRenderPass s_pp_rp = VK_NULL_HANDLE;
static VkPipeline s_pp_pipe = VK_NULL_HANDLE;
// Indexed by swapchain image index. pp_draw refuses an index past the end of these arrays, and
// that frame then takes the blit.
static VkImageView s_pp_views[PP_IMAGES] = {};
static VkFramebuffer s_pp_fbs[PP_IMAGES] = {};
// Latched by pp_ready after a failed build, so that the build is not tried again for each frame;
// pp_release_device_objects clears it.
static int s_pp_failed = 0;

// Overlay staging buffer (only grows) and the CPU-image cache.
static VkBuffer s_osd_buf = VK_NULL_HANDLE;
static VkDeviceMemory s_osd_mem = VK_NULL_HANDLE;
static void* s_osd_map = nullptr;
// Bytes asked for when the buffer was made. copy_overlays compares the total of a frame with it,
// and 0 forces a new buffer.
static uint64_t s_osd_cap = 0;
static VkImage s_cpres_img = VK_NULL_HANDLE;
static VkDeviceMemory s_cpres_imem = VK_NULL_HANDLE;
// Follows the image through img_to as commands are recorded. It has to return to UNDEFINED
// whenever the image is made anew, or the next barrier would name a layout the new image does not
// have.
static VkImageLayout s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
static VkBuffer s_cpres_buf = VK_NULL_HANDLE;
static VkDeviceMemory s_cpres_mem = VK_NULL_HANDLE;
static void* s_cpres_map = nullptr;
// Size the cached image and its staging buffer were made for; 0 by 0 means there is no cache,
// which no valid picture size matches.
static int s_cpres_w = 0, s_cpres_h = 0;

static int s_aspect_num = 4, s_aspect_den = 3;

// Writes the corners x0, y0, x1, y1 of the largest num:den rectangle centred in ew by eh. For 1920
// by 1080 at 4:3 the full width would need 1440 rows, so the height decides: W is 1440 and the
// result is 240, 0, 1680, 1080.
void vk_fit_rect(int ew, int eh, int num, int den, int out[4]) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    // Multiplied in 64 bits so that a large extent times the ratio cannot overflow before the
    // division.
    const int H = (int)((int64_t)ew * den / num);
    if (eh >= H) {
        out[0] = 0;
        out[2] = ew;
        out[1] = (eh - H) >> 1;
        out[3] = out[1] + H;
    } else {
        const int W = (int)((int64_t)num * eh / den);
        out[0] = (ew - W) / 2;
        out[2] = out[0] + W;
        out[1] = 0;
        out[3] = eh;
    }
}

// A ratio with a zero or negative part falls back to 4:3, so the stored pair can be divided by
// without a further test.
void vk_renderer_set_display_aspect(int num, int den) {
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

// Drops what depends on the swapchain format, extent or images. The GPU must be done with them:
// acquire_present waits for the device before it calls this. Framebuffers go before the views they
// refer to.
void pp_release_swapchain() {
    if (!s_dev) return;
    for (int i = 0; i < PP_IMAGES; i++) {
        KV_DESTROY(vkDestroyFramebuffer, s_pp_fbs[i]);
        KV_DESTROY(vkDestroyImageView, s_pp_views[i]);
    }
    KV_DESTROY(vkDestroyPipeline, s_pp_pipe);
    KV_DESTROY(vkDestroyRenderPass, s_pp_rp);
}

void pp_release_device_objects() {
    // Cleared before the device test, so the next bring-up tries the present pass again even when
    // there is nothing to destroy.
    s_pp_failed = 0;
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
    // The pipeline layout is made last, so its presence stands for the whole group. After a
    // partial failure the handles already made are kept, and a further call goes on from the
    // missing one.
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
        // The same create record serves both samplers; the filters are the fields that change.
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
        // One combined image sampler for each of the two sets allocated below.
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
            // A live pool is taken to mean that both sets exist, so the pool cannot stay when
            // their allocation fails.
            KV_DESTROY(vkDestroyDescriptorPool, s_pp_pool);
            return 0;
        }
    }
    // Sixteen bytes are the four floats u0, v0, u1, v1 that pp_draw pushes to the fragment stage.
    s_pp_pl = make_pl(s_pp_dsl, 16, VK_SHADER_STAGE_FRAGMENT_BIT);
    return s_pp_pl ? 1 : 0;
}

static int pp_init_swapchain_objects() {
    // The pipeline comes last here too. The render pass may survive a failed pipeline build and is
    // then reused.
    if (s_pp_pipe) return 1;
    if (!s_pp_rp) {
        VkAttachmentDescription att{};
        att.format = s_sc_format;
        att.samples = VK_SAMPLE_COUNT_1_BIT;
        // The clear covers the whole swapchain image, which is what paints the black bars around
        // the fitted picture.
        att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        // The pass leaves the image as the clear and blit path does, ready for the overlay copies
        // and for the one barrier finish_present records.
        att.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        VkSubpassDescription sub{};
        sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        sub.colorAttachmentCount = 1;
        sub.pColorAttachments = &ref;
        VkSubpassDependency dep[2] = {};
        dep[0].srcSubpass = VK_SUBPASS_EXTERNAL;
        dep[0].dstSubpass = 0;
        // The same stage is among those the submit waits on for the acquire semaphore, so the
        // layout change at the start of the pass comes after the image is really available.
        dep[0].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dep[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dep[0].srcAccessMask = 0;
        dep[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        dep[1].srcSubpass = 0;
        dep[1].dstSubpass = VK_SUBPASS_EXTERNAL;
        dep[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        // Makes the drawn picture visible to the overlay copies that follow in the transfer stage.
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
    // Left without bindings: pp_draw binds no vertex buffer and draws three vertices that the
    // vertex stage has to place by itself.
    VkPipelineVertexInputStateCreateInfo vin{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineColorBlendAttachmentState cba{};
    cba.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &cba;
    s_pp_pipe = make_graphics_pipeline(s_pp_vs, s_pp_fs, &vin, nullptr, &cb, 2, s_pp_pl, s_pp_rp);
    return s_pp_pipe ? 1 : 0;
}

// Records the present pass for one swapchain image and returns 1. The failing returns all come
// before the first recorded command, so the caller can still record the blit into the same buffer.
static int pp_draw(VkCommandBuffer cmd, uint32_t index, int slot, VkImageView source, int linear, const int dst[4],
                   float u0, float v0, float u1, float v1) {
    if (index >= PP_IMAGES || index >= s_sc_count) return 0;
    // Views and framebuffers are made at the first use of each image and kept until
    // pp_release_swapchain; a view that outlived a failed framebuffer is reused.
    if (!s_pp_fbs[index]) {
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
    // The caller must already have moved the source to the shader-read layout named here.
    const VkDescriptorImageInfo ii{linear ? s_pp_lin : s_pp_near, source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = s_pp_ds[slot];
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &ii;
    p_vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
    VkClearValue clear{};
    // Opaque black; the other channels are zero from the initialiser.
    clear.color.float32[3] = 1.0f;
    VkRenderPassBeginInfo rb{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rb.renderPass = s_pp_rp;
    rb.framebuffer = s_pp_fbs[index];
    rb.renderArea = {{0, 0}, s_sc_extent};
    rb.clearValueCount = 1;
    rb.pClearValues = &clear;
    p_vkCmdBeginRenderPass(cmd, &rb, VK_SUBPASS_CONTENTS_INLINE);
    // The viewport maps the drawn triangle onto the fit rectangle, and the equal scissor below
    // cuts off what reaches past it, so the bars keep the clear colour.
    const VkViewport vp{(float)dst[0], (float)dst[1], (float)(dst[2] - dst[0]), (float)(dst[3] - dst[1]), 0.0f, 1.0f};
    p_vkCmdSetViewport(cmd, 0, 1, &vp);
    const VkRect2D sc{{dst[0], dst[1]}, {(uint32_t)(dst[2] - dst[0]), (uint32_t)(dst[3] - dst[1])}};
    p_vkCmdSetScissor(cmd, 0, 1, &sc);
    p_vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pipe);
    p_vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pl, 0, 1, &s_pp_ds[slot], 0, nullptr);
    const float rect[4] = {u0, v0, u1, v1};
    p_vkCmdPushConstants(cmd, s_pp_pl, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof rect, rect);
    p_vkCmdDraw(cmd, 3, 1, 0, 0);
    p_vkCmdEndRenderPass(cmd);
    return 1;
}

// Tries the present pass once; after a failure to build it every present
// takes the blit.
static int pp_ready() {
    if (s_pp_failed) return 0;
    if (pp_init_device_objects() && pp_init_swapchain_objects()) return 1;
    s_pp_failed = 1;
    std::printf("korvantel: vulkan: present pass unavailable, using blit\n");
    std::fflush(stdout);
    return 0;
}

// Opens a frame: picks the slot, waits until its last submit is done, acquires an image and starts
// its command buffer. A return of 0 means nothing is being recorded and the frame is to be
// skipped.
static int acquire_present(VkImage* image, VkCommandBuffer* cmd, uint32_t* index, int* slot) {
    if (!s_dev) return 0;
    // No swapchain since a failed rebuild: try again, skip the frame on failure.
    if (!s_swapchain && !create_swapchain()) return 0;
    *slot = s_frame_idx & 1;
    // The command buffer, descriptor set and semaphores of this slot may still be in use by the
    // frame two presents ago.
    p_vkWaitForFences(s_dev, 1, &s_fence[*slot], VK_TRUE, UINT64_MAX);
    const uint64_t t0 = SDL_GetPerformanceCounter();
    const VkResult r =
        p_vkAcquireNextImageKHR(s_dev, s_swapchain, UINT64_MAX, s_sem_acquire[*slot], VK_NULL_HANDLE, index);
    s_counters.acquire_us += elapsed_us(t0);
    if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
        if (*index >= s_sc_images.size()) return 0;
        // Reset after the acquire has succeeded. Were it reset earlier, a skipped frame would
        // leave an unsignalled fence with no submit behind it, and the next wait on this slot
        // would not return.
        p_vkResetFences(s_dev, 1, &s_fence[*slot]);
        p_vkResetCommandBuffer(s_cmd[*slot], 0);
        VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        p_vkBeginCommandBuffer(s_cmd[*slot], &bi);
        *image = s_sc_images[*index];
        *cmd = s_cmd[*slot];
        return 1;
    }
    // The surface changed, for instance in size. Everything built on the old images goes first,
    // then the swapchain, and a new one is made for the next present; this frame is dropped.
    if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        p_vkDeviceWaitIdle(s_dev);
        pp_release_swapchain();
        KV_DESTROY(vkDestroySwapchainKHR, s_swapchain);
        create_swapchain();
    }
    return 0;
}

// The start of a frame without the present pass: the image becomes a transfer target and turns
// black, so the blit needs to cover just the fit rectangle.
static void swapchain_barrier_clear(VkCommandBuffer cmd, VkImage image) {
    undefined_to_transfer_dst(cmd, image, VK_IMAGE_ASPECT_COLOR_BIT);
    VkClearColorValue black{};
    black.float32[3] = 1.0f;
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
}

static void blit_to(VkCommandBuffer cmd, VkImage src, VkImage dst, int sx0, int sy0, int sx1, int sy1,
                    const int rect[4], int linear) {
    VkImageBlit region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.srcOffsets[0] = {sx0, sy0, 0};
    // A 2D image is one layer deep in z, hence the 0 to 1 span in both offset pairs.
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
    // Pixels cut off at the left and top. With x -10 and w 100 on a wide enough frame, sx is 10,
    // cw is 90, and the copy lands at column 0.
    const int sx = std::max(0, -x), sy = std::max(0, -y);
    const int cw = std::min(x + w, ew) - std::max(x, 0), ch = std::min(y + h, eh) - std::max(y, 0);
    // The whole overlay is stored even when part of it is cut off; copy_overlays has reserved its
    // full size at offset.
    std::memcpy(static_cast<uint8_t*>(s_osd_map) + offset, pixels, (size_t)w * (size_t)h * 4);
    if (cw <= 0 || ch <= 0) return;
    VkBufferImageCopy reg{};
    reg.bufferOffset = offset + ((size_t)sy * (size_t)w + (size_t)sx) * 4;
    // Rows in the buffer keep the full width of the overlay, so a cropped copy still steps from
    // row to row correctly.
    reg.bufferRowLength = (uint32_t)w;
    reg.bufferImageHeight = (uint32_t)h;
    reg.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    reg.imageOffset = {std::max(x, 0), std::max(y, 0), 0};
    reg.imageExtent = {(uint32_t)cw, (uint32_t)ch, 1};
    p_vkCmdCopyBufferToImage(cmd, s_osd_buf, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &reg);
}

void osd_staging_free() {
    if (s_osd_buf) staging_destroy(s_osd_buf, s_osd_mem);
    s_osd_buf = VK_NULL_HANDLE;
    s_osd_mem = VK_NULL_HANDLE;
    s_osd_map = nullptr;
    s_osd_cap = 0;
}

static void copy_overlays(VkCommandBuffer cmd, VkImage image) {
    uint32_t* px[4] = {};
    int w[4] = {}, h[4] = {};
    bool present[4] = {};
    present[0] = host_osd_image(&px[0], &w[0], &h[0]) && px[0];
    present[1] = host_osd_volume_image(&px[1], &w[1], &h[1]) && px[1];
    present[2] = psx_rewind_overlay_image(&px[2], &w[2], &h[2]) && px[2];
    present[3] = psx_savestate_menu_overlay_image(&px[3], &w[3], &h[3]) && px[3];
    // The order of the four also is the stacking order: they are copied in turn, so the save-state
    // menu covers the others.
    if (!(present[0] || present[1] || present[2] || present[3])) return;
    // Pixels are copied as raw bytes with no conversion, so a swapchain with another channel order
    // shows no overlays.
    if (s_sc_format != VK_FORMAT_B8G8R8A8_UNORM && s_sc_format != VK_FORMAT_B8G8R8A8_SRGB) return;
    size_t offs[4] = {}, total = 0;
    for (int i = 0; i < 4; i++) {
        // The overlays lie back to back in one buffer. An absent one takes no room and shares its
        // offset with the next.
        offs[i] = total;
        if (present[i] && w[i] > 0 && h[i] > 0) total += (size_t)w[i] * (size_t)h[i] * 4;
    }
    if (total == 0) return;
    if (s_osd_cap < total) {
        // An earlier frame may still be copying from the old buffer, so the queue has to drain
        // before that is freed.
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
    // Eight pixels from the right edge and centred in height: a 40 pixel wide bar on a 1280 pixel
    // frame starts at 1232. On a frame too small for that it starts at 8.
    if (present[1])
        vk_osd_copy_rect(cmd, image, px[1], w[1], h[1], ew > w[1] + 8 ? ew - w[1] - 8 : 8,
                         eh > h[1] ? (eh - h[1]) >> 1 : 8, offs[1]);
    // Slides up from the bottom edge. With h 100 on 720 rows, a slide of 0.5 gives y 670 and shows
    // the upper half; at 0 it lies wholly below the frame and nothing is copied.
    if (present[2])
        vk_osd_copy_rect(cmd, image, px[2], w[2], h[2], ew > w[2] ? (ew - w[2]) >> 1 : 0,
                         eh - (int)((float)h[2] * psx_rewind_slide() + 0.5f), offs[2]);
    if (present[3])
        vk_osd_copy_rect(cmd, image, px[3], w[3], h[3], ew > w[3] ? (ew - w[3]) >> 1 : 0,
                         eh > h[3] ? (eh - h[3]) >> 1 : 0, offs[3]);
}

// Ends the frame begun by acquire_present. The image must be in the transfer destination layout,
// which both the pass and the clear leave it in.
static void finish_present(VkCommandBuffer cmd, VkImage image, uint32_t index, int slot) {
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
    // The blit path first touches the image in the transfer stage, the present pass in colour
    // output; waiting in both covers either path.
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
    // The fence signals when this frame is done; acquire_present waits on it before it reuses the
    // slot.
    p_vkQueueSubmit(s_queue, 1, &si, s_fence[slot]);
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &s_sem_render[slot];
    pi.swapchainCount = 1;
    pi.pSwapchains = &s_swapchain;
    pi.pImageIndices = &index;
    const uint64_t t0 = SDL_GetPerformanceCounter();
    p_vkQueuePresentKHR(s_queue, &pi);
    s_counters.present_us += elapsed_us(t0);
    // Moves on to the other slot. Skipped frames do not get here and so use the same slot again.
    s_frame_idx++;
}

// Submits the batched drawing and the open work buffer ahead of the frame's own command buffer,
// which samples or copies what they produce.
static void present_flush() {
    flush_batches();
    vk_gpu_sync_internal();
}

// Presents the rectangle uv (normalised) of a source image, which is blit
// from the pixels src (x0, y0, x1, y1) when the present pass is missing,
// into the fit rectangle of num:den; the source rests in layout `rest`.
static int present_image(VkImage source, VkImageView view, VkImageLayout* layout, VkImageLayout rest, bool linear,
                         int num, int den, const float uv[4], const int src[4]) {
    // Queued CPU writes have to be in the source image before the batches are submitted and the
    // picture is taken.
    flush_cpu_upload();
    present_flush();
    VkImage image = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    uint32_t index = 0;
    int slot = 0;
    // Still 1: the request counts as handled although this frame is skipped.
    if (!acquire_present(&image, &cmd, &index, &slot)) return 1;
    int rect[4];
    vk_fit_rect((int)s_sc_extent.width, (int)s_sc_extent.height, num, den, rect);
    img_to(cmd, source, layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    int drawn = 0;
    if (pp_ready()) drawn = pp_draw(cmd, index, slot, view, linear, rect, uv[0], uv[1], uv[2], uv[3]);
    // The blit needs its own clear and a transfer-source layout, since the present pass recorded
    // nothing.
    if (!drawn) {
        swapchain_barrier_clear(cmd, image);
        img_to(cmd, source, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        blit_to(cmd, source, image, src[0], src[1], src[2], src[3], rect, linear);
    }
    // Puts the source back where the next drawing or copy expects to find it.
    img_to(cmd, source, layout, rest);
    finish_present(cmd, image, index, slot);
    perf_push();
    return 1;
}

int vk_renderer_present_vram(int x, int y, int w, int h, bool linear, bool force_4_3) {
    if (!s_ctx_ok) return 0;
    const int S = s_scale;
    // Texture coordinates are fractions of the 1024 by 512 VRAM and so do not depend on the scale,
    // while the blit corners do. For y 240 and h 240 at scale 2, v runs from 0.46875 to 0.9375 and
    // the blit rows from 480 to 960.
    const float uv[4] = {(float)x / 1024.0f, (float)y / 512.0f, (float)(x + w) / 1024.0f, (float)(y + h) / 512.0f};
    const int src[4] = {x * S, y * S, (x + w) * S, (y + h) * S};
    return present_image(s_vram_img, s_vram_view, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, linear,
                         force_4_3 ? 4 : s_aspect_num, force_4_3 ? 3 : s_aspect_den, uv, src);
}

int vk_renderer_present_wide(int fb_x, int y, int h, bool linear) {
    if (!s_ctx_ok || !s_ready || s_wide_w <= 0) return 0;
    VkImage wide = VK_NULL_HANDLE;
    VkImageView wide_view = VK_NULL_HANDLE;
    VkImageLayout* wide_layout = nullptr;
    if (!wide_surface(fb_x, &wide, &wide_view, &wide_layout)) return 0;
    // The 4:3 part of the surface lies between two margins. For a width of 426 and an offset of 53
    // it is 320, and the ratio passed on is 1704:960, about 1.775.
    int content = s_wide_w - 2 * s_wide_offset;
    if (content <= 0) content = s_wide_w;
    const int S = s_scale;
    const float uv[4] = {0.0f, (float)y / 512.0f, 1.0f, (float)(y + h) / 512.0f};
    // A blit may not read outside its source image, so the rows are cut to the surface.
    const int src[4] = {0, std::max(0, y * S), s_wide_w * S, std::min(512 * S, (y + h) * S)};
    return present_image(wide, wide_view, wide_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, linear,
                         s_wide_w * 4, content * 3, uv, src);
}

void cpres_cache_free() {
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
        vk_renderer_present_blank();
        return;
    }
    present_flush();
    // The image and buffer are kept for pictures of the same size. On a change the queue is
    // drained first, as the old pair may still be in use.
    if (w != s_cpres_w || h != s_cpres_h) {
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
            cpres_cache_free();
            vk_renderer_present_blank();
            return;
        }
        // The size is recorded once both objects exist; after a failure it stays 0 by 0 and the
        // next call builds them again.
        s_cpres_w = w;
        s_cpres_h = h;
        s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    }
    std::memcpy(s_cpres_map, pixels, (size_t)w * (size_t)h * 4);
    VkImage image = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    uint32_t index = 0;
    int slot = 0;
    if (!acquire_present(&image, &cmd, &index, &slot)) return;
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
    // Applied after the fit, so a short picture keeps the width and loses height.
    vk_cpu_rows(h, rect);
    blit_to(cmd, s_cpres_img, image, 0, 0, w, h, rect, linear);
    finish_present(cmd, image, index, slot);
    // The one staging buffer is overwritten by the next call, so the copy out of it has to be
    // finished before this returns.
    p_vkQueueWaitIdle(s_queue);
    perf_push();
}

// An image of fewer than 240 lines shows at the height it would have as
// part of a 240-line screen, centred in the fit rectangle.
void vk_cpu_rows(int h, int rect[4]) {
    if (h < 1 || h > 239) return;
    const int A = rect[3] - rect[1];
    // At least one row stays visible. For h 120 in a 960 row rectangle s is 480, and the picture
    // moves down by 240.
    const int s = (int64_t)h * A < 240 ? 1 : (int)((int64_t)h * A / 240);
    rect[1] += (A - s) / 2;
    rect[3] = rect[1] + s;
}

// A black frame with the overlays still on top; also the way out for CPU pictures that cannot be
// shown.
void vk_renderer_present_blank() {
    if (!s_ctx_ok) return;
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

int vkb_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    // The software renderer reads CPU VRAM, so what the GPU drew has to be brought back first.
    readback_vram();
    return sw_render_display(dst, pitch, x, y, w, h);
}

int vkb_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h) {
    readback_vram();
    return sw_render_display_hires(dst, pitch, x, y, w, h);
}

