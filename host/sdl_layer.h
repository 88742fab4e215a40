// The program's one door to SDL. Start-up and the frontend call these
// instead of SDL directly, so the SDL version in use stays in host/.
#pragma once

#include <cstdint>
#include <vector>

// Subsystems for sdl_layer_init, combined with '|'.
enum : uint32_t {
    SDL_LAYER_VIDEO = 1u << 0,
    SDL_LAYER_AUDIO = 1u << 1,
    SDL_LAYER_GAMEPAD = 1u << 2,  // game controllers (joysticks and events come with them)
    SDL_LAYER_EVENTS = 1u << 3,
};

// Starts the given SDL subsystems (SDL_Init). True on success; on failure
// sdl_layer_error() says why.
bool sdl_layer_init(uint32_t subsystems);

// SDL's text for the last failure.
const char *sdl_layer_error();

// Shuts every SDL subsystem down (SDL_Quit). Safe to call when SDL was
// never started.
void sdl_layer_quit();

struct SDL_Window;
struct SDL_Renderer;

// ---- Window, renderer, display and time (host/sdl_layer_video.cpp).
// The behaviour the frontend expects (64-bit ticks, logical presentation,
// fractional refresh rates, pixel density, window read-back) on SDL2.

// Milliseconds since SDL's time base, 64-bit.
uint64_t sdl_layer_ticks_ms();
// The display the window is on; -1 when unknown (no window, no video).
int sdl_layer_window_display(SDL_Window *window);
// The refresh rate of the display's current mode and the highest refresh
// among its fullscreen modes with the current width and height (at least
// the current one). Both 0 when unknown.
void sdl_layer_display_refresh(int display, double *current_hz, double *max_hz);
// Current mode height of the display (desktop pixels) and its pixel
// density (physical pixels per desktop pixel; 0 when unknown). False when
// nothing is known.
bool sdl_layer_display_mode_height(int display, int *height, float *density);
// Presents a logical w x h picture scaled to the output, letterboxed.
bool sdl_layer_set_render_logical_presentation(SDL_Renderer *renderer, int w, int h);
bool sdl_layer_set_render_vsync(SDL_Renderer *renderer, bool on);
// Reads the whole render target back as packed RGB24 rows.
bool sdl_layer_read_render_rgb(SDL_Renderer *renderer, std::vector<uint8_t> &rgb, int *width, int *height);
