// Vulkan renderer: the operation table it offers the renderer interface.
#pragma once

#include <cstdint>

struct gr_backend_table;

// Null in a build without the Vulkan renderer.
const gr_backend_table* vk_backend_get();

// Present side of the Vulkan renderer, called by the frontend.
void vk_renderer_set_present_mode(int mode);
void vk_renderer_set_display_aspect(int num, int den);
void vk_renderer_present_vram(int x, int y, int width, int height, bool smooth, bool keep_43);
int vk_renderer_present_wide(int x, int y, int height, bool smooth);
void vk_renderer_present_cpu(const uint32_t *pixels, int width, int height, int flags, bool four_three);
void vk_renderer_present_blank();
