// Inert stand-ins for the Vulkan renderer's present side while it is not
// built. Weak: the real definition replaces each at link time and deletes
// its line here.
#include "gpu/vk_backend.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void vk_renderer_set_present_mode(int) {}
KV_WEAK void vk_renderer_set_display_aspect(int, int) {}
KV_WEAK void vk_renderer_present_vram(int, int, int, int, bool, bool) {}
KV_WEAK int vk_renderer_present_wide(int, int, int, bool) { return 0; }
KV_WEAK void vk_renderer_present_cpu(const uint32_t *, int, int, int, bool) {}
KV_WEAK void vk_renderer_present_blank() {}
