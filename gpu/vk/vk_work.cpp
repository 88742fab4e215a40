// Vulkan renderer: the plumbing every GPU path shares: image layout
// transitions, the one-shot work command buffer with its synchronisation
// point, the staging-buffer cache with the list of buffers in flight, the
// ring of blit descriptor sets and the copy of an image into host memory.
#include <cstring>

#include "gpu/vk/vk_internal.h"

// Collects GPU work in one command buffer that work_begin opens on first use and hands to later
// callers until vk_gpu_sync_internal submits it. Code that records into it sets s_work_pending,
// which makes the sync wait for the queue before it resets the pool. After that step the pending
// staging buffers go back through staging_release and the blit descriptor ring starts again at its
// first set. image_to_host runs the whole path in one call.
static VkCommandBuffer s_work_cb = VK_NULL_HANDLE;
static int s_ds_blit_idx = 0;

// A null buf marks an empty slot. A filled slot keeps its buffer and its mapping between uses;
// in_use alone tells whether a caller holds it.
struct StagingSlot {
    VkBuffer buf;
    VkDeviceMemory mem;
    uint64_t cap;
    void* map;
    int in_use;
};
enum { STAGING_SLOTS = 16, PENDING_MAX = 1024 };
static StagingSlot s_staging_cache[STAGING_SLOTS] = {};
static VkBuffer s_pending_buf[PENDING_MAX] = {};
static VkDeviceMemory s_pending_mem[PENDING_MAX] = {};
static int s_pending_n = 0;

// ---------------------------------------------------------------- layouts and work
static void layout_side(VkImageLayout l, VkPipelineStageFlags* stage, VkAccessFlags* access) {
    // The same table serves both ends of a barrier. Going from colour attachment to transfer
    // source, for instance, waits for attachment output and its writes before transfer reads
    // start.
    switch (l) {
    case VK_IMAGE_LAYOUT_GENERAL:
        *stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        *access = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        break;
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        *stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        *access = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        break;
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
    // An image already in the target layout gets no barrier, so this call does not order two uses
    // in the same layout.
    if (*layout == target) return;
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    VkPipelineStageFlags src_stage, dst_stage;
    layout_side(*layout, &src_stage, &b.srcAccessMask);
    layout_side(target, &dst_stage, &b.dstAccessMask);
    b.oldLayout = *layout;
    b.newLayout = target;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    // Covers the first mip level and array layer only; *layout says nothing about others.
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    p_vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
    *layout = target;
}

VkCommandBuffer work_begin() {
    s_counters.oneshot++;
    // Callers share the open buffer, so their commands land in one submission in the order
    // recorded.
    if (s_work_cb) return s_work_cb;
    if (!s_dev || !s_work_pool) return VK_NULL_HANDLE;
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = s_work_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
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

void vk_gpu_sync_internal() {
    s_counters.sync++;
    if (!s_dev) return;
    if (s_work_cb) {
        p_vkEndCommandBuffer(s_work_cb);
        VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        si.commandBufferCount = 1;
        si.pCommandBuffers = &s_work_cb;
        p_vkQueueSubmit(s_queue, 1, &si, VK_NULL_HANDLE);
        s_counters.submit++;
        s_work_cb = VK_NULL_HANDLE;
    }
    // Set by the code that recorded work. Resetting the pool requires that no command buffer from
    // it is still executing, so the wait comes first.
    if (s_work_pending) {
        const uint64_t t0 = SDL_GetPerformanceCounter();
        p_vkQueueWaitIdle(s_queue);
        s_counters.wait_us += elapsed_us(t0);
        p_vkResetCommandPool(s_dev, s_work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
        s_work_pending = 0;
    }
    // Buffers go back after the wait because a released cache slot can be handed out and
    // overwritten at once.
    for (int i = 0; i < s_pending_n; i++) staging_release(s_pending_buf[i], s_pending_mem[i]);
    s_pending_n = 0;
    s_ds_blit_idx = 0;
    if (s_vmap) {
        // Moves the live vertices to the front and keeps their count: with s_vbase 300 and
        // s_vcount 12, vertices 300 to 311 become 0 to 11. The ranges overlap when the count
        // exceeds the base, hence memmove.
        if (s_vbase && s_vcount)
            std::memmove(s_vmap, (uint8_t*)s_vmap + (size_t)s_vbase * kGeoVertexBytes,
                         (size_t)s_vcount * kGeoVertexBytes);
        s_vbase = 0;
    }
    if (s_tmap) {
        if (s_tbase && s_tcount)
            std::memmove(s_tmap, (uint8_t*)s_tmap + (size_t)s_tbase * kTexVertexBytes,
                         (size_t)s_tcount * kTexVertexBytes);
        s_tbase = 0;
    }
}

// ---------------------------------------------------------------- staging
int make_staging(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
    // Best fit: the smallest free slot that is large enough. With free slots of 64, 256 and 1024
    // KB, a request for 100 KB takes the 256 KB one. The contents left by the previous user
    // remain.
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
    if (!s_dev) return 0;
    if (!host_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, buffer, memory,
                     mapped, nullptr, nullptr))
        return 0;
    s_counters.alloc++;
    s_counters.alloc_kb += size >> 10;
    // The new buffer takes the first empty slot, already marked in use. With all 16 filled it
    // stays outside the cache, and staging_release then frees it.
    for (StagingSlot& s : s_staging_cache) {
        if (s.buf) continue;
        s = StagingSlot{*buffer, *memory, (uint64_t)size, *mapped, 1};
        break;
    }
    return 1;
}

static void buffer_free(VkBuffer buffer, VkDeviceMemory memory, bool unmap) {
    if (unmap) p_vkUnmapMemory(s_dev, memory);
    p_vkDestroyBuffer(s_dev, buffer, nullptr);
    p_vkFreeMemory(s_dev, memory, nullptr);
}

static StagingSlot* staging_slot(VkBuffer buffer, VkDeviceMemory memory) {
    for (StagingSlot& s : s_staging_cache)
        if (s.buf == buffer && s.mem == memory) return &s;
    return nullptr;
}

// For buffers the GPU no longer uses; one that recorded commands still refer to goes through
// pending_push.
void staging_release(VkBuffer buffer, VkDeviceMemory memory) {
    if (StagingSlot* s = staging_slot(buffer, memory)) {
        s->in_use = 0;
        return;
    }
    buffer_free(buffer, memory, true);
}

void staging_destroy(VkBuffer buffer, VkDeviceMemory memory) {
    if (StagingSlot* s = staging_slot(buffer, memory)) {
        buffer_free(buffer, memory, s->map != nullptr);
        *s = StagingSlot{};
        return;
    }
    buffer_free(buffer, memory, true);
}

void staging_destroy_all() {
    for (StagingSlot& s : s_staging_cache)
        if (s.buf) staging_destroy(s.buf, s.mem);
}

void pending_push(VkBuffer buffer, VkDeviceMemory memory) {
    // With 1024 entries held, a sync empties the list first; the buffer pushed now is stored
    // afterwards and waits for the next sync.
    if (s_pending_n == PENDING_MAX) vk_gpu_sync_internal();
    s_pending_buf[s_pending_n] = buffer;
    s_pending_mem[s_pending_n] = memory;
    s_pending_n++;
}

VkDescriptorSet next_blit_set(VkImageView view) {
    // A set must not be rewritten while submitted commands may still read it, so a used-up ring
    // forces a sync. That also closes the open command buffer, so a handle taken from work_begin
    // earlier may be stale afterwards.
    if (s_ds_blit_idx >= BLIT_RING) vk_gpu_sync_internal();
    VkDescriptorSet set = s_ds_blit_ring[s_ds_blit_idx++];
    const VkDescriptorImageInfo ii{s_samp, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &ii;
    p_vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
    return set;
}

int image_to_host(VkImage image, VkImageLayout* layout, VkImageLayout after, int x, int y, int w, int h,
                  int texel_bytes, VkBuffer* buf, VkDeviceMemory* mem, void** map) {
    // Rows are tightly packed: 64 by 32 texels of 4 bytes need 8192 bytes, and row 1 starts at
    // byte 256. On success the caller holds the buffer and has to give it back.
    if (!make_staging((VkDeviceSize)w * (VkDeviceSize)h * (VkDeviceSize)texel_bytes, buf, mem, map)) return 0;
    VkCommandBuffer cb = work_begin();
    if (!cb) {
        staging_release(*buf, *mem);
        return 0;
    }
    img_to(cb, image, layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy reg{};
    reg.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    reg.imageOffset = {x, y, 0};
    reg.imageExtent = {(uint32_t)w, (uint32_t)h, 1};
    p_vkCmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, *buf, 1, &reg);
    img_to(cb, image, layout, after);
    // Without this flag the sync would submit the copy and return before it finished.
    s_work_pending = 1;
    vk_gpu_sync_internal();
    return 1;
}

// Forgets the work command buffer, the staging cache and the pending list
// (teardown has released what they held).
void work_forget() {
    s_work_cb = VK_NULL_HANDLE;
    s_work_pending = 0;
    s_ds_blit_idx = 0;
    s_pending_n = 0;
    for (StagingSlot& s : s_staging_cache) s = StagingSlot{};
}
