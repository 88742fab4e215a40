// Inert stand-ins for the Vulkan renderer's present side while it is not
// built. Weak: the real definition replaces each at link time and deletes
// its line here.
#include "gpu/vk/vk_renderer.h"
#include "gpu/vk_backend.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void vk_renderer_set_display_aspect(int, int) {}
KV_WEAK void vk_renderer_present_vram(int, int, int, int, bool, bool) {}
KV_WEAK int vk_renderer_present_wide(int, int, int, bool) { return 0; }
KV_WEAK void vk_renderer_present_cpu(const uint32_t *, int, int, int, bool) {}
KV_WEAK void vk_renderer_present_blank() {}
KV_WEAK int vkb_render_display(uint32_t*, int, int, int, int, int) { return 0; }
KV_WEAK int vkb_render_display_hires(uint32_t*, int, int, int, int, int) { return 0; }
KV_WEAK void pp_release_swapchain() {}
KV_WEAK void pp_release_device_objects() {}
KV_WEAK void cpres_cache_free() {}
KV_WEAK void osd_staging_free() {}
