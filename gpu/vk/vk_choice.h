// Vulkan renderer: the choices bring-up makes from what the driver reports
// (instance extensions, physical device and queue family, surface format,
// swapchain extent, image count and present mode, depth-stencil format,
// memory types). Pure functions over capability records, so every rule can
// be checked without a device.
#pragma once

#include <cstdint>

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

enum : uint32_t {
    VK_MAX_INSTANCE_EXTENSIONS = 16,
    VK_MAX_PHYSICAL_DEVICES = 8,
    VK_MAX_QUEUE_FAMILIES = 16,
    VK_MAX_SURFACE_FORMATS = 16,
    VK_MAX_PRESENT_MODES = 8,
    VK_MAX_SWAPCHAIN_IMAGES = 8,
};

// At most 16 of the window system's instance extensions are enabled: the
// first ones are copied into out (16 entries), their count returned.
uint32_t vk_keep_instance_extensions(const char* const* names, uint32_t count, const char** out);

// One physical device as the choice sees it: its type and, per queue
// family (at most 16), the family's flags and whether it can present to
// the window's surface.
struct VkDeviceChoiceRecord {
    VkPhysicalDeviceType type;
    uint32_t family_count;
    VkQueueFlags family_flags[VK_MAX_QUEUE_FAMILIES];
    int family_presents[VK_MAX_QUEUE_FAMILIES];
};

// The first family of a device with the graphics bit that presents, or -1.
int vk_device_family(const VkDeviceChoiceRecord& dev);
// Among the first eight devices, the one with a graphics+present family,
// a discrete GPU before any other, the first enumerated among equals.
// Returns its index (family through *family) or -1 when none qualifies.
int vk_choose_device(const VkDeviceChoiceRecord* devs, uint32_t count, uint32_t* family);

// B8G8R8A8_UNORM with sRGB-nonlinear colour space when offered, else the
// first format reported. Returns 0 when the surface reports none.
int vk_choose_surface_format(const VkSurfaceFormatKHR* formats, uint32_t count, VkSurfaceFormatKHR* out);

// The surface's current extent, or the window's pixel size when the surface
// leaves it to the swapchain (width 0xFFFFFFFF).
VkExtent2D vk_choose_extent(const VkSurfaceCapabilitiesKHR& caps, int window_w, int window_h);

// One image more than the minimum, no more than a non-zero maximum.
uint32_t vk_choose_image_count(uint32_t min_count, uint32_t max_count);

// MAILBOX for a non-zero swap interval, IMMEDIATE for 0, when the surface
// offers it (among its first eight modes); FIFO otherwise.
VkPresentModeKHR vk_choose_present_mode(int swap_interval, const VkPresentModeKHR* modes, uint32_t count);

// D24_UNORM_S8_UINT or D32_SFLOAT_S8_UINT, the first whose optimal-tiling
// features allow a depth-stencil attachment; D24_UNORM_S8_UINT when neither.
VkFormat vk_choose_ds_format(VkFormatFeatureFlags d24_optimal, VkFormatFeatureFlags d32_optimal);

// The lowest memory type allowed by type_bits whose flags include all of
// want, or -1.
int vk_find_memory_type(const VkPhysicalDeviceMemoryProperties& props, uint32_t type_bits,
                        VkMemoryPropertyFlags want);
