// Vulkan renderer: the operation table it offers the renderer interface,
// bring-up on a window and shutdown, and the host's VRAM synchronisation.
#pragma once

#include <cstdint>

struct gr_backend_table;
struct SDL_Window;

// The Vulkan backend's table (name "vulkan").
extern const gr_backend_table VK_BACKEND;

// The table start-up selects (never null). Start-up brings the renderer up
// on its window first (vk_renderer_init_context).
const gr_backend_table* vk_backend_get();

// Bring-up on a window made for Vulkan use: 1 when every step succeeded,
// 0 after one "korvantel: vulkan: ..." line (everything made is released).
int vk_renderer_init_context(SDL_Window* window);
// Releases everything; nothing without a device. A later bring-up may follow.
void vk_renderer_shutdown();
// Brings CPU VRAM up to date with the GPU (debug dumps, screenshots, before
// a switch to the software GPU).
void vk_renderer_sync_cpu();
// Rebuilds both GPU copies of VRAM from CPU VRAM after a state load.
void vk_renderer_restage_vram_after_savestate();

// Present side of the Vulkan renderer, called by the frontend.
void vk_renderer_set_present_mode(int mode);
void vk_renderer_set_display_aspect(int num, int den);
// 0 when the renderer is not brought up, else 1 (also for a skipped frame).
int vk_renderer_present_vram(int x, int y, int width, int height, bool smooth, bool keep_43);
int vk_renderer_present_wide(int x, int y, int height, bool smooth);
void vk_renderer_present_cpu(const uint32_t *pixels, int width, int height, int flags, bool four_three);
void vk_renderer_present_blank();

// The newest min(max, pushed, 256) per-present performance records as a
// JSON array, oldest first; the text (its closing bracket included) stays
// inside buf, and the result is its length.
int vk_perf_json(char* buf, int size, uint32_t max);
// Tests: no record and no present counted, as in a fresh process.
void vk_perf_reset_for_tests();
