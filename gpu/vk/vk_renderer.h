// Vulkan renderer operations shared by the renderer's own files and its
// tests: the backend's slot functions, the VRAM mirror's operations, the
// render targets and pipelines, the batches, the native-wide surfaces and
// the present pass (what only the renderer's files share is in
// vk_internal.h).
#pragma once

#include <cstdint>

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan.h>

#include <SDL.h>
#include <SDL_vulkan.h>

// ---------------------------------------------------------------- slots
void vkb_init(uint16_t* vram);
void vkb_set_scale(int scale);
int vkb_scale();
void vkb_set_texture_filter(int on);
int vkb_texture_filter();
void vkb_set_semi_transparency(int enabled, int mode);
void vkb_set_mask_bits(int set_bit, int check_bit);
void vkb_set_texture_window(uint32_t window);
void vkb_set_color_modulation(int r, int g, int b, int raw);
void vkb_set_dither(int on);
void vkb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                              int32_t y2);
void vkb_set_perspective_triangle(int valid, float q0, float q1, float q2);
void vkb_fill_rect(int x, int y, int w, int h, uint16_t colour);
void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void vkb_draw_gouraud_triangle(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2,
                               uint32_t c2);
void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                                int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                       int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                       uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw);
void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void vkb_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage);
void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                   uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void vkb_draw_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1);
int vkb_render_display(uint32_t* dst, int pitch, int x, int y, int w, int h);
int vkb_render_display_hires(uint32_t* dst, int pitch, int x, int y, int w, int h);
void vkb_vram_write(int x, int y, uint16_t value);
uint16_t vkb_vram_read(int x, int y);
void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void vkb_set_draw_area(int x1, int y1, int x2, int y2);
void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void vkb_set_draw_offset(int x, int y);
void vkb_wide_configure(int width, int extra);
void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void vkb_wide_set_target(int key);
void vkb_wide_disable_target();
void vkb_wide_clear(int key, int y, int h, uint16_t colour);
void vkb_wide_clear_margins(int key, int y, int h, uint16_t colour, int sides);
int vkb_render_wide_display(uint32_t* dst, int pitch, int key, int y, int h);

// ---------------------------------------------------------------- bring-up
int pick_device();
int create_swapchain();

// ---------------------------------------------------------------- targets
int make_image(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage,
               VkImageAspectFlags aspect, VkImage* image, VkDeviceMemory* memory, VkImageView* view);
int create_buffer_mapped(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped);
int create_render_targets();
// `dither`: the variant whose fragment stage dithers the primitives that
// ask (kinds 0 and 1). `depth` (textured kind only): 0 no depth test, 1 the
// fragment's depth always written, 2 only fragments whose depth equals the
// stored one pass (nothing written).
VkPipeline get_pipeline(int kind, int semi, int stencil_mode, int colour_off, int dither = 0, int depth = 0);

// ---------------------------------------------------------------- mirror
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void mirror_forget();  // the queue emptied (teardown; tests without a device)
void flush_cpu_upload();
void pack_flush();
void readback_vram();
VkCommandBuffer work_begin();  // null when no command buffer can be had
void vk_gpu_sync_internal();
int make_staging(VkDeviceSize size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped);
void staging_release(VkBuffer buffer, VkDeviceMemory memory);
void staging_destroy(VkBuffer buffer, VkDeviceMemory memory);
void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* layout, VkImageLayout target);
void begin_geo_pass(VkCommandBuffer cb);
void set_vp_scissor(VkCommandBuffer cb);
void wide_pass_begin(VkCommandBuffer cb);  // the current native-wide surface must exist

// ---------------------------------------------------------------- pure helpers
// Rectangle (x0, y0, x1, y1) of an ew x eh swapchain image that keeps the
// aspect num:den (4:3 when either is not positive), centred.
void vk_fit_rect(int ew, int eh, int num, int den, int out[4]);
// A CPU image of 1..239 lines: its rows inside the fit rectangle.
void vk_cpu_rows(int h, int rect[4]);
void vk_depth24_mark_scanout_band();

// Work counters since start-up (each performance record holds what they
// grew by during its frame).
struct VkWorkCounters {
    uint64_t oneshot, submit, sync, wait_us, alloc, alloc_kb, pack, blit, upload, copy, readback;
    uint64_t geo, tex, wide, wclr, acquire_us, present_us;
};
const VkWorkCounters* vk_work_counters();

// Views for tests: the dirty queue, the GPU-side dirt and the 24-bit band.
int vk_up_queue(int (*out)[5], int max);
int vk_gpu_dirty();
int vk_d24_band(int out[4]);  // 1 with the band when it is marked
int vk_ready();
// The native-wide width, offset and current slot, and the base of each
// slot's surface (-1 when free); the result is the number of surfaces.
int vk_wide_state(int* width, int* offset, int* cur, int bases[4]);
void vk_display_aspect(int* num, int* den);
// The two batches: drawn and queued vertices of each buffer.
void vk_batch_state(uint32_t* vbase, uint32_t* vcount, uint32_t* tbase, uint32_t* tcount);
// The queued textured vertex records (19 floats each), *count of them.
const float* vk_tex_pending(int* count);
// Tests: RGBA8 pixels of a rectangle of the scaled VRAM image (scaled
// coordinates), after the pending work has run. 1 on success.
int vk_read_scaled(int x, int y, int w, int h, uint8_t* rgba);

// Tests: the SDL entry points bring-up goes through, and a hook that sees
// (and may replace or null) every Vulkan command as it is fetched by name.
struct VkSdlLoader {
    int (*load_library)(const char* path);
    void* (*get_instance_proc_addr)();
    SDL_bool (*get_instance_extensions)(SDL_Window* window, unsigned int* count, const char** names);
    SDL_bool (*create_surface)(SDL_Window* window, VkInstance instance, VkSurfaceKHR* surface);
    void (*unload_library)();
};
VkSdlLoader* vk_sdl_loader();
using VkFetchHook = void (*)(const char* name, PFN_vkVoidFunction* fn);
void vk_set_fetch_hook(VkFetchHook hook);

// ---------------------------------------------------------------- later parts
void flush_geometry();
void flush_tex_batch();
void wide_free_all();
void pp_release_swapchain();
void pp_release_device_objects();
void cpres_cache_free();
void osd_staging_free();
