// Vulkan renderer: the render targets over the scaled VRAM image (images,
// render pass, framebuffer, sampler, descriptor objects, pipeline layouts,
// shader modules, the pack pipeline, the mapped vertex buffers) and the
// graphics pipelines, built on first use and kept.
#include "gpu/vk/vk_choice.h"
#include "gpu/vk/vk_internal.h"
#include "gpu/vk/vk_shaders.h"

// Creates the Vulkan objects the renderer draws with and later releases them.
// create_render_targets runs once the device and the VRAM image exist: it builds the fixed
// objects, records the first clears, and finally sets s_ready and queues the whole of VRAM for
// upload. Graphics pipelines are left to get_pipeline, which builds one per combination of draw
// state from the shader modules, layouts and render pass kept here, and caches it. Handles live in
// file statics and shared renderer globals, so a creation that stops halfway leaves its earlier
// handles there for targets_release to destroy.
static VkDescriptorSetLayout s_dsl_tex = VK_NULL_HANDLE, s_dsl_blit = VK_NULL_HANDLE, s_dsl_pack = VK_NULL_HANDLE;
static VkDescriptorPool s_dpool = VK_NULL_HANDLE;
// These modules outlive setup because get_pipeline may need them at any later draw that asks for a
// new combination of state.
static VkShaderModule s_mod_geo_v = VK_NULL_HANDLE, s_mod_geo_f = VK_NULL_HANDLE, s_mod_tex_v = VK_NULL_HANDLE,
                      s_mod_tex_f = VK_NULL_HANDLE, s_mod_blit_v = VK_NULL_HANDLE, s_mod_blit_f = VK_NULL_HANDLE,
                      s_mod_line_v = VK_NULL_HANDLE, s_mod_line_f = VK_NULL_HANDLE;
// One slot for each index get_pipeline can compute: 480 for each of the three depth values, 3 *
// 480 = 1440. A new value for any argument there changes the strides and this size together.
enum { PIPE_CACHE = 1440 };
// A null entry means not built yet, so the zero initialisation matters.
static VkPipeline s_pipe_cache[PIPE_CACHE] = {};
static VkDeviceMemory s_vbuf_mem = VK_NULL_HANDLE, s_tbuf_mem = VK_NULL_HANDLE;

// ---------------------------------------------------------------- render targets
int make_image_msgs(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage,
                    VkImageAspectFlags aspect, VkImage* image, VkDeviceMemory* memory, VkImageView* view,
                    const char* create_msg, const char* no_memory_msg, const char* alloc_msg) {
    // Creates the image, then its memory, then the optional view, and returns 1 when all succeed.
    // A later failure leaves the earlier handles in the caller's variables instead of destroying
    // them, so those variables must be ones that get released. The three messages let callers tell
    // the failing step apart.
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
    // The contents start undefined, so an image must be cleared or written before anything reads
    // it, and its first layout transition has to start from UNDEFINED.
    ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (p_vkCreateImage(s_dev, &ii, nullptr, image) != VK_SUCCESS) {
        *image = VK_NULL_HANDLE;
        return fail(create_msg);
    }
    VkMemoryRequirements req{};
    p_vkGetImageMemoryRequirements(s_dev, *image, &req);
    // The type must be allowed by the image's own memoryTypeBits and also be device local. A
    // negative result means no type meets both.
    const int mt = vk_find_memory_type(s_memprops, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (mt < 0) return fail(no_memory_msg);
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = (uint32_t)mt;
    if (p_vkAllocateMemory(s_dev, &mai, nullptr, memory) != VK_SUCCESS) {
        *memory = VK_NULL_HANDLE;
        return fail(alloc_msg);
    }
    p_vkBindImageMemory(s_dev, *image, *memory, 0);
    // A null view pointer asks for image and memory only; aspect is then unused.
    if (!view) return 1;
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = *image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {aspect, 0, 1, 0, 1};
    if (p_vkCreateImageView(s_dev, &vi, nullptr, view) != VK_SUCCESS) {
        *view = VK_NULL_HANDLE;
        return fail("image view failed");
    }
    return 1;
}

int make_image(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage,
               VkImageAspectFlags aspect, VkImage* image, VkDeviceMemory* memory, VkImageView* view) {
    return make_image_msgs(format, width, height, usage, aspect, image, memory, view, "image create failed",
                           "image memory alloc failed", "image memory alloc failed");
}

// A buffer with host-visible, host-coherent memory mapped whole; usage
// is a vertex buffer (the render targets) or transfer (staging).
int host_buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer* buffer, VkDeviceMemory* memory,
                void** mapped, const char* buffer_msg, const char* memory_msg) {
    // buffer_msg selects between two failure policies. With a message, the failure is reported and
    // the handles made so far stay with the caller. With null, the function fails silently, undoes
    // its own work and returns 0 with the handles null, so the caller can carry on without the
    // buffer.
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
    // Coherent memory lets the CPU write through the mapped pointer without flushing ranges by
    // hand; a type that is only host visible would need vkFlushMappedMemoryRanges.
    const int mt = vk_find_memory_type(s_memprops, req.memoryTypeBits,
                                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mai.allocationSize = req.size;
    // The clamp only keeps the cast meaningful when mt is -1. The test below checks mt first, so
    // type 0 is never allocated from in that case.
    mai.memoryTypeIndex = (uint32_t)std::max(mt, 0);
    if (mt < 0 || p_vkAllocateMemory(s_dev, &mai, nullptr, memory) != VK_SUCCESS) {
        *memory = VK_NULL_HANDLE;
        if (!buffer_msg) {  // staging: nothing of it is kept
            p_vkDestroyBuffer(s_dev, *buffer, nullptr);
            *buffer = VK_NULL_HANDLE;
            return 0;
        }
        return fail(memory_msg);
    }
    p_vkBindBufferMemory(s_dev, *buffer, *memory, 0);
    // The mapping is left open for the life of the memory. Mapped is put back to null on failure,
    // so a non-null pointer means the buffer can be written.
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

// Vertex buffers pass both messages, so a failure here is reported and partial handles are left
// for targets_release.
int create_buffer_mapped(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
    return host_buffer(size, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, buffer, memory, mapped, "vertex buffer failed",
                       "vertex buffer memory failed");
}

// The size is in bytes although the code is passed as 32-bit words. Returns null on failure
// without reporting it; the caller does that.
VkShaderModule make_module(const uint32_t* words, size_t bytes) {
    VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    ci.codeSize = bytes;
    ci.pCode = words;
    VkShaderModule m = VK_NULL_HANDLE;
    if (p_vkCreateShaderModule(s_dev, &ci, nullptr, &m) != VK_SUCCESS) m = VK_NULL_HANDLE;
    return m;
}

VkDescriptorSetLayout make_dsl(const VkDescriptorSetLayoutBinding* b, uint32_t n) {
    VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    ci.bindingCount = n;
    ci.pBindings = b;
    VkDescriptorSetLayout l = VK_NULL_HANDLE;
    if (p_vkCreateDescriptorSetLayout(s_dev, &ci, nullptr, &l) != VK_SUCCESS) l = VK_NULL_HANDLE;
    return l;
}

// A null dsl gives a layout with no descriptor sets, as the untextured pipelines use. The push
// constants are a single range from offset 0, and vkCmdPushConstants must name the same stages for
// it.
VkPipelineLayout make_pl(VkDescriptorSetLayout dsl, uint32_t push_bytes, VkShaderStageFlags stages) {
    VkPushConstantRange r{stages, 0, push_bytes};
    VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    ci.setLayoutCount = dsl ? 1 : 0;
    ci.pSetLayouts = dsl ? &dsl : nullptr;
    ci.pushConstantRangeCount = 1;
    ci.pPushConstantRanges = &r;
    VkPipelineLayout l = VK_NULL_HANDLE;
    if (p_vkCreatePipelineLayout(s_dev, &ci, nullptr, &l) != VK_SUCCESS) l = VK_NULL_HANDLE;
    return l;
}

// Clears to all zero bits and leaves the image in the layout its next user needs. The layout
// pointer is the image's tracked state and goes through both transitions, so it has to be right on
// entry.
void clear_colour_image(VkCommandBuffer cb, VkImage image, VkImageLayout* layout, VkImageLayout after) {
    img_to(cb, image, layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange colour_range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdClearColorImage(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &colour_range);
    img_to(cb, image, layout, after);
}

// Starting from UNDEFINED lets the driver discard the old contents, and the empty source scope
// waits for no earlier work. This therefore fits only images about to be overwritten whole that no
// earlier command still uses.
void undefined_to_transfer_dst(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = 0;
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {aspect, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                           nullptr, 1, &b);
}

// Sets depth to 0.0 and stencil to 0, then leaves the image in the layout the render pass expects
// on entry. The render pass loads stencil, so without this clear the first masked draw would test
// undefined bits.
void clear_ds_image(VkCommandBuffer cb, VkImage image) {
    // Both aspects go through the barriers together, as a combined depth-stencil format requires
    // unless separate layouts are enabled.
    const VkImageSubresourceRange ds_range{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    undefined_to_transfer_dst(cb, image, ds_range.aspectMask);
    const VkClearDepthStencilValue ds_zero{0.0f, 0};
    p_vkCmdClearDepthStencilImage(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &ds_zero, 1, &ds_range);
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = ds_range;
    // The clear's writes are made visible to the depth and stencil tests, so the first draw cannot
    // read values from before the clear.
    b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    b.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, 0, 0,
                           nullptr, 0, nullptr, 1, &b);
}

// Needs the device, the memory properties, s_scale and s_vram_img set up beforehand. Each step
// stops at the first failure and cleans up nothing itself; targets_release covers whatever was
// made. Returns 1 only when everything exists.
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
    // This 16-bit integer copy stays at 1024 x 512 whatever the scale. The pack compute stage
    // writes it as a storage image and the textured stage samples it, hence both usages.
    if (!make_image(VK_FORMAT_R16_UINT, 1024, 512,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_STORAGE_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_raw_img, &s_raw_mem, &s_raw_view))
        return 0;
    s_raw_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkFormatProperties d24{}, d32{};
    p_vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_D24_UNORM_S8_UINT, &d24);
    p_vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_D32_SFLOAT_S8_UINT, &d32);
    // Both candidates carry stencil, which the masking in get_pipeline depends on. The choice
    // rests on the optimal-tiling features because make_image always uses that tiling.
    s_ds_format = vk_choose_ds_format(d24.optimalTilingFeatures, d32.optimalTilingFeatures);
    // Depth-stencil must match the scaled colour image, since the two share a framebuffer. With a
    // scale of 2 that is 2048 x 1024.
    if (!make_image(s_ds_format, 1024 * S, 512 * S,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_ds_img, &s_ds_mem, &s_ds_view))
        return 0;
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024 * S, 512 * S,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                    &s_scratch_img, &s_scratch_mem, &s_scratch_view))
        return 0;
    // The tracked layout has to agree with the initialLayout given at creation, or the first
    // transition would name the wrong old layout. The scratch and upload images are not cleared
    // here, so they stay undefined until written.
    s_scratch_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024, 512, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_up_img, &s_up_mem, &s_up_view))
        return 0;
    s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;

    // Only the raw and depth-stencil images are cleared: one may be sampled and the other loaded
    // before anything has drawn to them.
    VkCommandBuffer cb = work_begin();
    if (!cb) return fail("work command buffer failed");
    clear_colour_image(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    clear_ds_image(cb, s_ds_img);
    s_work_pending = 1;

    VkAttachmentDescription att[2] = {};
    att[0].format = VK_FORMAT_R8G8B8A8_UNORM;
    att[0].samples = VK_SAMPLE_COUNT_1_BIT;
    // Colour is loaded and stored because VRAM persists from one pass to the next; clearing or not
    // caring would lose earlier drawing.
    att[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Initial and final layouts are equal, so the pass makes no transition of its own. Code that
    // moves the VRAM image elsewhere, for instance to be read by the pack stage, must bring it
    // back before the next pass begins.
    att[0].initialLayout = att[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    att[1].format = s_ds_format;
    att[1].samples = VK_SAMPLE_COUNT_1_BIT;
    // Depth does not survive a pass, while stencil does. Draws that write depth and the draws that
    // later compare against it (depth 1 and 2 in get_pipeline) must therefore share one render
    // pass instance.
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
    // The order follows the attachment indices: view 0 is colour, view 1 is depth-stencil.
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
    // Nearest filtering is required for the raw image, as integer formats such as R16_UINT cannot
    // be filtered linearly.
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
    // The 66 sets are one for textures, one for packing and up to 64 for the blit ring, each
    // holding one combined sampler, so BLIT_RING cannot grow past 64 without raising both numbers.
    // Only the pack set uses a storage image.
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
    VkDescriptorSetLayout blit_layouts[BLIT_RING];
    // Vulkan takes one layout per set allocated, even when they are all the same.
    for (VkDescriptorSetLayout& l : blit_layouts) l = s_dsl_blit;
    dai.descriptorSetCount = BLIT_RING;
    dai.pSetLayouts = blit_layouts;
    if (p_vkAllocateDescriptorSets(s_dev, &dai, s_ds_blit_ring) != VK_SUCCESS) return fail("blit set alloc");
    // These layouts are promises about the image at draw or dispatch time; writing them performs
    // no transition. The raw image must be in GENERAL while packing writes it and in
    // SHADER_READ_ONLY_OPTIMAL when textures sample it.
    const VkDescriptorImageInfo tex_img{s_samp, s_raw_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkDescriptorImageInfo pack_src{s_samp, s_vram_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    const VkDescriptorImageInfo pack_dst{VK_NULL_HANDLE, s_raw_view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet w[3] = {};
    // The shared defaults describe a combined sampler at binding 0; only the third write overrides
    // both. The blit ring's sets are not written here and need an image before use.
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

    // The byte counts must cover the push constant blocks of the shaders. The largest, 48, is well
    // within the 128 bytes every Vulkan device offers.
    if (!(s_pl_geo = make_pl(VK_NULL_HANDLE, 12, VK_SHADER_STAGE_VERTEX_BIT))) return fail("pl geo");
    if (!(s_pl_tex = make_pl(s_dsl_tex, 48, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT)))
        return fail("pl tex");
    if (!(s_pl_blit = make_pl(s_dsl_blit, 48, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT)))
        return fail("pl blit");
    if (!(s_pl_pack = make_pl(s_dsl_pack, 12, VK_SHADER_STAGE_COMPUTE_BIT))) return fail("pl pack");

    s_mod_geo_v = make_module(spv_geo_vert, spv_geo_vert_size);
    s_mod_geo_f = make_module(spv_geo_frag, spv_geo_frag_size);
    s_mod_tex_v = make_module(spv_geo_tex_vert, spv_geo_tex_vert_size);
    s_mod_tex_f = make_module(spv_geo_tex_frag, spv_geo_tex_frag_size);
    s_mod_blit_v = make_module(spv_blit_vert, spv_blit_vert_size);
    s_mod_blit_f = make_module(spv_blit_frag, spv_blit_frag_size);
    // Checked together because the modules that did succeed are already in their statics and will
    // be released from there.
    if (!s_mod_geo_v || !s_mod_geo_f || !s_mod_tex_v || !s_mod_tex_f || !s_mod_blit_v || !s_mod_blit_f)
        return fail("shader module failed");
    VkShaderModule pack_mod = make_module(spv_pack_comp, spv_pack_comp_size);
    if (!pack_mod) return fail("pack module failed");
    VkComputePipelineCreateInfo cpi{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    cpi.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_COMPUTE_BIT,
                 pack_mod, "main", nullptr};
    cpi.layout = s_pl_pack;
    const VkResult pr = p_vkCreateComputePipelines(s_dev, VK_NULL_HANDLE, 1, &cpi, nullptr, &s_pipe_pack);
    // A module is needed only while its pipeline is being created. Destroying it before the result
    // is checked frees it on success and failure alike.
    p_vkDestroyShaderModule(s_dev, pack_mod, nullptr);
    if (pr != VK_SUCCESS) {
        s_pipe_pack = VK_NULL_HANDLE;
        return fail("pack pipeline failed");
    }
    s_mod_line_v = make_module(spv_line_vert, spv_line_vert_size);
    s_mod_line_f = make_module(spv_line_frag, spv_line_frag_size);
    if (!s_mod_line_v || !s_mod_line_f) return fail("line module failed");

    // The cast comes first so that the product is computed in 64 bits.
    if (!create_buffer_mapped((VkDeviceSize)kGeoVertices * kGeoVertexBytes, &s_vbuf, &s_vbuf_mem, &s_vmap)) return 0;
    if (!create_buffer_mapped((VkDeviceSize)kTexVertices * kTexVertexBytes, &s_tbuf, &s_tbuf_mem, &s_tmap)) return 0;

    vk_gpu_sync_internal();
    // Set only after every object above exists, and before the first upload is queued and flushed.
    s_ready = 1;
    // The corners are inclusive, so 0 to 1023 by 0 to 511 covers all 1024 x 512 pixels.
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    return 1;
}

// Holds the state common to every graphics pipeline: triangle lists, no culling, one sample. The
// caller supplies what varies. Returns null on failure and leaves the reporting to the caller.
VkPipeline make_graphics_pipeline(VkShaderModule vs, VkShaderModule fs,
                                  const VkPipelineVertexInputStateCreateInfo* vin,
                                  const VkPipelineDepthStencilStateCreateInfo* ds,
                                  const VkPipelineColorBlendStateCreateInfo* blend, uint32_t n_dynamic,
                                  VkPipelineLayout layout, VkRenderPass pass, const VkSpecializationInfo* fs_spec) {
    VkPipelineShaderStageCreateInfo stages[2] = {};
    for (VkPipelineShaderStageCreateInfo& st : stages) {
        st.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        st.pName = "main";
    }
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vs;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fs;
    stages[1].pSpecializationInfo = fs_spec;
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Only the counts are given, so viewport and scissor must be dynamic: n_dynamic has to be at
    // least 2, and both must be set on the command buffer before drawing.
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    const VkDynamicState dyn[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                   VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    // Takes the first n_dynamic entries of dyn, so their order matters. With 2 the stencil
    // reference comes from ds; with 3 it must be set while recording.
    dy.dynamicStateCount = std::min<uint32_t>(n_dynamic, 3);
    dy.pDynamicStates = dyn;
    VkGraphicsPipelineCreateInfo gpi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    gpi.stageCount = 2;
    gpi.pStages = stages;
    gpi.pVertexInputState = vin;
    gpi.pInputAssemblyState = &ia;
    gpi.pViewportState = &vp;
    gpi.pRasterizationState = &rs;
    gpi.pMultisampleState = &ms;
    gpi.pDepthStencilState = ds;
    gpi.pColorBlendState = blend;
    gpi.pDynamicState = &dy;
    gpi.layout = layout;
    gpi.renderPass = pass;
    gpi.subpass = 0;
    VkPipeline p = VK_NULL_HANDLE;
    if (p_vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &gpi, nullptr, &p) != VK_SUCCESS) return VK_NULL_HANDLE;
    return p;
}

// Returns the pipeline for one combination of state, building it on first request. Kind picks the
// shaders: 0 plain geometry, 1 textured, 2 blit, 3 line. Semi is the blend mode, 0 being opaque.
// The range check keeps the cache index in bounds, and depth is accepted for textured draws only.
// Callers must handle null, which means bad arguments, no device or a failed creation.
VkPipeline get_pipeline(int kind, int semi, int stencil_mode, int colour_off, int dither, int depth) {
    if (kind < 0 || kind > 3 || semi < 0 || semi > 4 || stencil_mode < 0 || stencil_mode > 2 || colour_off < 0 ||
        colour_off > 1 || dither < 0 || dither > 1 || depth < 0 || depth > 2 || (depth && kind != 1) || !s_dev)
        return VK_NULL_HANDLE;
    // A mixed-radix index in which each stride is at least the span of the terms before it, so no
    // two combinations collide. For instance kind 1, semi 4, stencil_mode 1, dither 1, depth 2
    // with colour on gives 0 + 2 + 24 + 60 + 240 + 960 = 1286.
    const int index = colour_off + 2 * stencil_mode + 6 * semi + 60 * kind + 240 * dither + 480 * depth;
    if (s_pipe_cache[index]) return s_pipe_cache[index];

    VkShaderModule vs = VK_NULL_HANDLE, fs = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkVertexInputBindingDescription bind{0, 0, VK_VERTEX_INPUT_RATE_VERTEX};
    // Textured vertices fill all 11 entries; a further attribute needs a larger array, as attr
    // does not check.
    VkVertexInputAttributeDescription attrs[11] = {};
    uint32_t nattrs = 0;
    auto attr = [&](uint32_t loc, VkFormat f, uint32_t off) { attrs[nattrs++] = {loc, 0, f, off}; };
    if (kind == 0) {
        vs = s_mod_geo_v;
        fs = s_mod_geo_f;
        layout = s_pl_geo;
        bind.stride = kGeoVertexBytes;
        // Offsets are packed without gaps: 8 bytes of position, 16, 16, then 12, ending at byte
        // 52. The code that fills the vertex buffer and the shader's input types must agree with
        // this table, float with float and integer with integer.
        attr(0, VK_FORMAT_R32G32_SFLOAT, 0);
        attr(1, VK_FORMAT_R32G32B32A32_SFLOAT, 8);
        attr(2, VK_FORMAT_R32G32B32A32_SINT, 24);
        attr(3, VK_FORMAT_R32G32B32_SINT, 40);
    } else if (kind == 1) {
        vs = s_mod_tex_v;
        fs = s_mod_tex_f;
        layout = s_pl_tex;
        bind.stride = kTexVertexBytes;
        // The same packing for textured vertices, whose last attribute starts at 92 and ends at
        // 104. Inserting a field shifts every offset after it.
        attr(0, VK_FORMAT_R32G32_SFLOAT, 0);
        attr(1, VK_FORMAT_R32G32_SFLOAT, 8);
        attr(2, VK_FORMAT_R32G32B32A32_SFLOAT, 16);
        attr(3, VK_FORMAT_R32G32_SFLOAT, 32);
        attr(4, VK_FORMAT_R32G32_SFLOAT, 40);
        attr(5, VK_FORMAT_R32_SFLOAT, 48);
        attr(6, VK_FORMAT_R32_SFLOAT, 52);
        attr(7, VK_FORMAT_R32G32B32A32_SFLOAT, 56);
        attr(8, VK_FORMAT_R32_SFLOAT, 72);
        attr(9, VK_FORMAT_R32G32B32A32_SINT, 76);
        attr(10, VK_FORMAT_R32G32B32_SINT, 92);
    } else if (kind == 3) {
        vs = s_mod_line_v;
        fs = s_mod_line_f;
        layout = s_pl_geo;
        bind.stride = kGeoVertexBytes;
        // Lines keep the plain geometry stride and pipeline layout but read the bytes differently:
        // only the first 24 of each vertex are used, with four 16-bit integers at offset 8.
        attr(0, VK_FORMAT_R32G32_SFLOAT, 0);
        attr(1, VK_FORMAT_R16G16B16A16_SINT, 8);
        attr(2, VK_FORMAT_R32G32_UINT, 16);
    } else {
        vs = s_mod_blit_v;
        fs = s_mod_blit_f;
        layout = s_pl_blit;
    }
    VkPipelineVertexInputStateCreateInfo vin{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    // A blit reads no vertex buffer, so its vertex input state stays empty and nothing needs to be
    // bound for it.
    if (kind != 2) {
        vin.vertexBindingDescriptionCount = 1;
        vin.pVertexBindingDescriptions = &bind;
        vin.vertexAttributeDescriptionCount = nattrs;
        vin.pVertexAttributeDescriptions = attrs;
    }
    VkStencilOpState so{};
    so.failOp = VK_STENCIL_OP_KEEP;
    so.depthFailOp = VK_STENCIL_OP_KEEP;
    // Only stencil bit 0 takes part, in both the comparison and the write. The reference below is
    // a placeholder, since it is dynamic state.
    so.compareMask = 1;
    so.writeMask = 1;
    so.reference = 0;
    // Mode 0 writes the reference bit wherever it draws. Modes 1 and 2 draw only where the stored
    // bit equals the reference; 1 leaves it alone and 2 flips it. With reference 0, a mode 2 draw
    // turns a 0 into 1, so a second fragment on that pixel is rejected.
    if (stencil_mode == 0) {
        so.compareOp = VK_COMPARE_OP_ALWAYS;
        so.passOp = VK_STENCIL_OP_REPLACE;
    } else {
        so.compareOp = VK_COMPARE_OP_EQUAL;
        so.passOp = stencil_mode == 1 ? VK_STENCIL_OP_KEEP : VK_STENCIL_OP_INVERT;
    }
    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    if (depth) {
        // The test is on even for depth 1, where it always passes, because Vulkan writes no depth
        // while the test is disabled. Depth 2 then passes only fragments whose depth equals the
        // stored value exactly, so both draws must compute identical depths.
        ds.depthTestEnable = VK_TRUE;
        ds.depthWriteEnable = depth == 1 ? VK_TRUE : VK_FALSE;
        ds.depthCompareOp = depth == 1 ? VK_COMPARE_OP_ALWAYS : VK_COMPARE_OP_EQUAL;
    }
    // Enabled in every mode, since mode 0 needs it for its write. Front and back share the state
    // because nothing is culled and triangles of either winding arrive.
    ds.stencilTestEnable = VK_TRUE;
    ds.front = so;
    ds.back = so;
    VkPipelineColorBlendAttachmentState cba{};
    // With colour off, a draw still updates stencil and, if asked, depth.
    cba.colorWriteMask = colour_off ? 0
                                    : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                          VK_COLOR_COMPONENT_A_BIT;
    float constant = 1.0f;
    if (semi != 0) {
        cba.blendEnable = VK_TRUE;
        // The source alpha replaces the stored one in every blend mode; only the colour channels
        // are mixed.
        cba.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        cba.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        cba.alphaBlendOp = VK_BLEND_OP_ADD;
        cba.colorBlendOp = VK_BLEND_OP_ADD;
        switch (semi) {
        case 1:
            // Half of each side, through the blend constant: F = 200 over B = 100 gives 100 + 50 =
            // 150.
            cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
            constant = 0.5f;
            break;
        case 2: cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE; break;
        case 3:
            cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
            // Reverse subtract is destination minus source, B - F. The UNORM target clamps at
            // zero, so B = 100 with F = 200 gives 0 and does not wrap.
            cba.colorBlendOp = VK_BLEND_OP_REVERSE_SUBTRACT;
            break;
        default:
            // B + F / 4: the fragment stages give the quarter, cut to 5
            // bits as the console does, so the sum keeps whole 5-bit steps
            // (a quarter blended at 8 bits would leave remainders that a
            // later draw over the pixel carries into its result).
            cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
            break;
        }
    }
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &cba;
    // The constants are baked into the pipeline, as they are not among its dynamic states. Only
    // mode 1 reads them.
    for (float& c : cb.blendConstants) c = constant;
    // The fragment stage's constants: 0 the dithering variant of a drawing
    // stage (so the other variant carries no dithering code), 1 the quarter
    // of B + F / 4.
    const VkBool32 constants[2] = {dither ? VK_TRUE : VK_FALSE, semi == 4 ? VK_TRUE : VK_FALSE};
    // Each entry is constant id, byte offset, size: id 0 at byte 0 and id 1 at byte 4. All kinds
    // receive both, as Vulkan ignores an id that the shader does not declare.
    const VkSpecializationMapEntry entries[2] = {{0, 0, sizeof(VkBool32)}, {1, sizeof(VkBool32), sizeof(VkBool32)}};
    const VkSpecializationInfo spec{2, entries, sizeof constants, constants};
    VkPipeline p = make_graphics_pipeline(vs, fs, &vin, &ds, &cb, 3, layout, s_rpass, &spec);
    if (!p) {
        // The slot stays null after a failure, so the next request for the same state tries again.
        fail("graphics pipeline create failed");
        return VK_NULL_HANDLE;
    }
    s_pipe_cache[index] = p;
    return p;
}

// Everything the render targets made, in shutdown order: the pipelines,
// shader modules, layouts, descriptor objects, sampler, framebuffer and
// render pass; the image views, the vertex buffers and the images.
void targets_release() {
    // The GPU must have finished with all of these before the call, since Vulkan forbids
    // destroying objects that pending commands use.
    for (VkPipeline& p : s_pipe_cache) KV_DESTROY(vkDestroyPipeline, p);
    KV_DESTROY(vkDestroyPipeline, s_pipe_pack);
    KV_DESTROY(vkDestroyShaderModule, s_mod_geo_v);
    KV_DESTROY(vkDestroyShaderModule, s_mod_geo_f);
    KV_DESTROY(vkDestroyShaderModule, s_mod_tex_v);
    KV_DESTROY(vkDestroyShaderModule, s_mod_tex_f);
    KV_DESTROY(vkDestroyShaderModule, s_mod_blit_v);
    KV_DESTROY(vkDestroyShaderModule, s_mod_blit_f);
    KV_DESTROY(vkDestroyShaderModule, s_mod_line_v);
    KV_DESTROY(vkDestroyShaderModule, s_mod_line_f);
    KV_DESTROY(vkDestroyPipelineLayout, s_pl_geo);
    KV_DESTROY(vkDestroyPipelineLayout, s_pl_tex);
    KV_DESTROY(vkDestroyPipelineLayout, s_pl_blit);
    KV_DESTROY(vkDestroyPipelineLayout, s_pl_pack);
    // Destroying the pool frees every descriptor set taken from it, so the sets have no release of
    // their own.
    KV_DESTROY(vkDestroyDescriptorPool, s_dpool);
    KV_DESTROY(vkDestroyDescriptorSetLayout, s_dsl_tex);
    KV_DESTROY(vkDestroyDescriptorSetLayout, s_dsl_pack);
    KV_DESTROY(vkDestroyDescriptorSetLayout, s_dsl_blit);
    KV_DESTROY(vkDestroySampler, s_samp);
    KV_DESTROY(vkDestroyFramebuffer, s_fbo);
    KV_DESTROY(vkDestroyRenderPass, s_rpass);
    // Views go before the images they look into, and after the framebuffer that refers to them.
    KV_DESTROY(vkDestroyImageView, s_vram_view);
    KV_DESTROY(vkDestroyImageView, s_raw_view);
    KV_DESTROY(vkDestroyImageView, s_ds_view);
    KV_DESTROY(vkDestroyImageView, s_scratch_view);
    KV_DESTROY(vkDestroyImageView, s_up_view);
    // Each buffer goes before the memory bound to it. Freeing the memory also ends its mapping, so
    // s_vmap and s_tmap must not be written through after this.
    KV_DESTROY(vkDestroyBuffer, s_vbuf);
    KV_DESTROY(vkFreeMemory, s_vbuf_mem);
    KV_DESTROY(vkDestroyBuffer, s_tbuf);
    KV_DESTROY(vkFreeMemory, s_tbuf_mem);
    // The VRAM image is released here although create_render_targets only adds a view to it and
    // does not create it.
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
}
