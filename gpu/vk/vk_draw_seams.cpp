// Inert stand-ins for the Vulkan renderer's drawing batches and native-wide
// surfaces while they are not built: the draw slots queue nothing and the
// batch flushes have nothing to flush. Weak: the real definition replaces
// each at link time and deletes its line here.
#include "gpu/vk/vk_renderer.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void vkb_draw_flat_triangle(int, int, int, int, int, int, uint16_t) {}
KV_WEAK void vkb_draw_gouraud_triangle(int, int, uint16_t, int, int, uint16_t, int, int, uint16_t) {}
KV_WEAK void vkb_draw_textured_triangle(int, int, int, int, int, int, int, int, int, int, int, int, uint16_t,
                                        uint16_t, uint16_t) {}
KV_WEAK void vkb_draw_shaded_textured_triangle(int, int, int, int, uint32_t, int, int, int, int, uint32_t, int, int,
                                               int, int, uint32_t, uint16_t, uint16_t, uint16_t, int) {}
KV_WEAK void vkb_draw_flat_rect(int, int, int, int, uint16_t) {}
KV_WEAK void vkb_draw_textured_rect(int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
KV_WEAK void vkb_draw_textured_rect_scaled(int, int, int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
KV_WEAK void vkb_draw_line(int, int, int, int, uint16_t) {}
KV_WEAK void vkb_draw_shaded_line(int, int, uint16_t, int, int, uint16_t) {}
KV_WEAK void vkb_wide_configure(int, int) {}
KV_WEAK void vkb_wide_set_view(int, int, int, int) {}
KV_WEAK void vkb_wide_set_target(int) {}
KV_WEAK void vkb_wide_disable_target() {}
KV_WEAK void vkb_wide_clear(int, int, int, uint16_t) {}
KV_WEAK void vkb_wide_clear_margins(int, int, int, uint16_t, int) {}
KV_WEAK int vkb_render_wide_display(uint32_t*, int, int, int, int) { return 0; }
KV_WEAK void flush_geometry() {}
KV_WEAK void flush_tex_batch() {}
KV_WEAK void wide_free_all() {}
