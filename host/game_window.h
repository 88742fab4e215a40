// The game window and the software present's SDL objects, the windowed /
// borderless / exclusive fullscreen switch, the display's physical pixel
// height, and the widescreen projection that follows the display aspect.
#pragma once

#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

extern SDL_Window *sdl_window;
extern SDL_Renderer *sdl_renderer;    // null until the software present needs it
extern SDL_Texture *sdl_texture;      // streaming ARGB8888, only grows
extern int sdl_texture_width, sdl_texture_height;
extern uint32_t *sdl_pixel_buf;       // the CPU image, 0xAARRGGBB
extern uint64_t sdl_pixel_buf_capacity;  // pixels

// Settings of the run that the window and present read (start-up sets them).
extern int g_video_scale;       // internal scale of the software present
extern int g_video_aspect_num;  // display aspect
extern int g_video_aspect_den;
extern bool g_video_aa;         // smooth output filtering
extern int g_video_fmv_filter;
extern int g_logical_w;         // logical presentation width (height: scale x 480)

// Widescreen projection state.
extern bool g_ws_engaged;
extern int g_ws_projection_mode;  // -1 = recompute
extern int g_ws_projection_num, g_ws_projection_den;
extern int g_ws_native_wide;
extern uint32_t g_ws_anchor_addr;
extern bool g_ws_hud_sprt;
extern double g_fov_scale;

struct PsxWindowFullscreen {
    int32_t mode;  // 0 windowed, 1 borderless covering the display, 2 exclusive
    int32_t x, y, w, h;  // windowed geometry saved when leaving mode 0
    uint8_t maximized, bordered, resizable, cursor_visible;
};
extern PsxWindowFullscreen s_window_fullscreen;

// Core profile 3.3, double buffering and an 8-bit stencil, before the
// window is created.
void configure_core_gl_context_attributes();
// 0 on success or when already in that mode; -1 on failure, a bad mode or
// no window (the mode then stays as it was).
int psx_window_fullscreen_set(SDL_Window *window, PsxWindowFullscreen *state, int mode);
// Physical pixel height of the window's display (the primary display
// without a window): mode height x density, rounded; 0 when unknown.
uint32_t psx_sdl_display_pixel_height(SDL_Window *window);
// The same rule on given values (density not positive counts as 1).
uint32_t display_pixel_height_from(int mode_height, float density);

bool ensure_sdl_pixel_buf_capacity(uint64_t pixels);
// 0 when the texture holds w x h (grown as needed); -1 on failure.
int ensure_sdl_present_texture(int w, int h);
// Renderer, texture and pixel buffer of the software present; 0 or -1.
int ensure_sw_sdl_present();
// Re-derives the GTE's and the GPU's widescreen projection from the
// display aspect.
void refresh_widescreen_projection();
// Releases the software present's SDL objects and the pixel buffer (the
// window itself belongs to start-up).
void sw_present_release();
