// Vulkan renderer: bring-up choices over capability records.
#include "gpu/vk/vk_choice.h"

#include <algorithm>

uint32_t vk_keep_instance_extensions(const char* const* names, uint32_t count, const char** out) {
    // Names past the sixteenth are dropped silently. Only the pointers are copied, so the strings
    // must outlive the use of out.
    const uint32_t n = std::min<uint32_t>(count, VK_MAX_INSTANCE_EXTENSIONS);
    for (uint32_t i = 0; i < n; i++) out[i] = names[i];
    return n;
}

int vk_device_family(const VkDeviceChoiceRecord& dev) {
    const uint32_t n = std::min<uint32_t>(dev.family_count, VK_MAX_QUEUE_FAMILIES);
    // The presenting flag has to belong to the same family as the graphics bit, because one queue
    // does both jobs.
    for (uint32_t f = 0; f < n; f++)
        if ((dev.family_flags[f] & VK_QUEUE_GRAPHICS_BIT) && dev.family_presents[f]) return (int)f;
    return -1;
}

int vk_choose_device(const VkDeviceChoiceRecord* devs, uint32_t count, uint32_t* family) {
    const uint32_t n = std::min<uint32_t>(count, VK_MAX_PHYSICAL_DEVICES);
    int best = -1, best_score = 0;
    uint32_t best_family = 0;
    for (uint32_t i = 0; i < n; i++) {
        const int f = vk_device_family(devs[i]);
        if (f < 0) continue;
        const int score = devs[i].type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
        // The strict comparison keeps the earlier device on a tie. Since best_score starts at 0, a
        // non-discrete device with score 1 is still taken when no discrete one qualifies.
        if (score > best_score) {
            best = (int)i;
            best_score = score;
            best_family = (uint32_t)f;
        }
    }
    // When no device qualifies, *family keeps whatever the caller had in it.
    if (best >= 0 && family) *family = best_family;
    return best;
}

int vk_choose_surface_format(const VkSurfaceFormatKHR* formats, uint32_t count, VkSurfaceFormatKHR* out) {
    const uint32_t n = std::min<uint32_t>(count, VK_MAX_SURFACE_FORMATS);
    if (n == 0) return 0;
    *out = formats[0];
    for (uint32_t i = 0; i < n; i++) {
        if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM &&
            formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
            *out = formats[i];
            break;
        }
    }
    return 1;
}

VkExtent2D vk_choose_extent(const VkSurfaceCapabilitiesKHR& caps, int window_w, int window_h) {
    if (caps.currentExtent.width != 0xFFFFFFFFu) return caps.currentExtent;
    // Negative window sizes become 0 rather than wrapping to huge unsigned values. The result is
    // not clamped to the surface's minimum and maximum extents.
    return VkExtent2D{(uint32_t)std::max(window_w, 0), (uint32_t)std::max(window_h, 0)};
}

uint32_t vk_choose_image_count(uint32_t min_count, uint32_t max_count) {
    uint32_t n = min_count + 1;
    // A maximum of 0 means that the surface sets no limit. A minimum of 2 gives 3 images with
    // maximum 0 or 3, but 2 with maximum 2.
    if (max_count != 0 && max_count < n) n = max_count;
    return n;
}

VkPresentModeKHR vk_choose_present_mode(int swap_interval, const VkPresentModeKHR* modes, uint32_t count) {
    const VkPresentModeKHR want = swap_interval != 0 ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
    const uint32_t n = std::min<uint32_t>(count, VK_MAX_PRESENT_MODES);
    for (uint32_t i = 0; i < n; i++)
        if (modes[i] == want) return want;
    // FIFO is the one mode that Vulkan requires every presentable surface to support, so it needs
    // no search.
    return VK_PRESENT_MODE_FIFO_KHR;
}

VkFormat vk_choose_ds_format(VkFormatFeatureFlags d24_optimal, VkFormatFeatureFlags d32_optimal) {
    if (d24_optimal & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return VK_FORMAT_D24_UNORM_S8_UINT;
    if (d32_optimal & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return VK_FORMAT_D32_SFLOAT_S8_UINT;
    return VK_FORMAT_D24_UNORM_S8_UINT;
}

int vk_find_memory_type(const VkPhysicalDeviceMemoryProperties& props, uint32_t type_bits,
                        VkMemoryPropertyFlags want) {
    // The bound of VK_MAX_MEMORY_TYPES, which is 32, also keeps the shift within the 32 bits of
    // type_bits.
    for (uint32_t i = 0; i < props.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; i++)
        if ((type_bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & want) == want) return (int)i;
    return -1;
}
