// The Vulkan backend's operation table.
#include "gpu/vk_backend.h"

#include "gpu/gr_backend.h"
#include "gpu/vk/vk_renderer.h"

// Binds the renderer's functions to the backend interface by position alone, so the entries must
// follow the member order of gr_backend_table. The four null entries leave their operations unset
// and keep vkb_set_dither in its own place; moving or dropping one shifts everything after it.
const gr_backend_table VK_BACKEND = {
    "vulkan",
    vkb_init,
    vkb_set_scale,
    vkb_scale,
    vkb_set_texture_filter,
    vkb_texture_filter,
    vkb_set_semi_transparency,
    vkb_set_mask_bits,
    vkb_set_texture_window,
    vkb_set_color_modulation,
    vkb_set_precise_triangle,
    vkb_set_perspective_triangle,
    vkb_fill_rect,
    vkb_copy_rect,
    vkb_draw_flat_triangle,
    vkb_draw_gouraud_triangle,
    vkb_draw_textured_triangle,
    vkb_draw_shaded_textured_triangle,
    vkb_draw_flat_rect,
    vkb_draw_textured_rect,
    vkb_draw_textured_rect_scaled,
    vkb_draw_line,
    vkb_draw_shaded_line,
    vkb_render_display,
    vkb_render_display_hires,
    vkb_vram_write,
    vkb_vram_read,
    vkb_vram_transfer_in,
    vkb_vram_transfer_out,
    vkb_set_draw_area,
    vkb_get_draw_area,
    vkb_set_draw_offset,
    vkb_wide_configure,
    vkb_wide_set_view,
    vkb_wide_set_target,
    vkb_wide_disable_target,
    vkb_wide_clear,
    vkb_wide_clear_margins,
    vkb_render_wide_display,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    vkb_set_dither,
};

// The table is a constant with static storage, so the address holds for the whole run.
const gr_backend_table* vk_backend_get() { return &VK_BACKEND; }
