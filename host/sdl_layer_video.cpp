/*
 * Answers display questions through SDL2 and adjusts or reads back a renderer, keeping no state of
 * its own between calls. Failure shows as -1, false or zeroed outputs rather than an error
 * message. The display index found for a window can be passed on to the two display queries, which
 * first check that SDL video is running.
 */
#include <SDL.h>

#include "host/sdl_layer.h"

// The 64-bit counter does not wrap after about 49 days as a 32-bit millisecond count would.
uint64_t sdl_layer_ticks_ms() { return SDL_GetTicks64(); }

int sdl_layer_window_display(SDL_Window *window)
{
    if (!window)
        return -1;
    const int d = SDL_GetWindowDisplayIndex(window);
    return d >= 0 ? d : -1;
}

void sdl_layer_display_refresh(int display, double *current_hz, double *max_hz)
{
    *current_hz = 0.0;
    *max_hz = 0.0;
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return;
    SDL_DisplayMode cur;
    // SDL gives a rate of 0 when it is unspecified, so both outputs then stay 0.0, meaning
    // unknown.
    if (SDL_GetCurrentDisplayMode(display, &cur) != 0 || cur.refresh_rate <= 0)
        return;
    // SDL2 reports whole hertz; an NTSC-style 59.94 Hz mode reads as 59 or
    // 60, either within the 2 % match of the guest rate.
    *current_hz = cur.refresh_rate;
    double best = *current_hz;
    const int n = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode m;
        // Only modes of the current size count: at 1920x1080 and 60 Hz, a 144 Hz mode of that size
        // gives 144, while one at 1280x720 is ignored.
        if (SDL_GetDisplayMode(display, i, &m) == 0 && m.w == cur.w && m.h == cur.h && m.refresh_rate > best)
            best = m.refresh_rate;
    }
    *max_hz = best;
}

bool sdl_layer_display_mode_height(int display, int *height, float *density)
{
    *height = 0;
    *density = 0.0f;
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return false;
    SDL_DisplayMode cur;
    // A negative index, such as the -1 for a window without a display, falls back to display 0.
    if (SDL_GetCurrentDisplayMode(display < 0 ? 0 : display, &cur) != 0)
        return false;
    *height = cur.h;
    // SDL2 modes are in physical pixels on this platform.
    *density = 1.0f;
    return cur.h > 0;
}

bool sdl_layer_set_render_logical_presentation(SDL_Renderer *renderer, int w, int h)
{
    // SDL2's logical size letterboxes, as the frontend wants.
    return renderer && SDL_RenderSetLogicalSize(renderer, w, h) == 0;
}

bool sdl_layer_set_render_vsync(SDL_Renderer *renderer, bool on)
{
    return renderer && SDL_RenderSetVSync(renderer, on ? 1 : 0) == 0;
}

bool sdl_layer_read_render_rgb(SDL_Renderer *renderer, std::vector<uint8_t> &rgb, int *width, int *height)
{
    if (!renderer)
        return false;
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(renderer, &w, &h) != 0 || w <= 0 || h <= 0)
        return false;
    // The whole target, not the logical viewport: reset it for the read.
    SDL_Rect viewport;
    SDL_RenderGetViewport(renderer, &viewport);
    float sx = 1.0f, sy = 1.0f;
    SDL_RenderGetScale(renderer, &sx, &sy);
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(renderer, &lw, &lh);
    SDL_RenderSetLogicalSize(renderer, 0, 0);
    SDL_RenderSetViewport(renderer, nullptr);
    SDL_RenderSetScale(renderer, 1.0f, 1.0f);
    rgb.assign((size_t)w * h * 3, 0);
    const int rc = SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), w * 3);
    // SDL derives viewport and scale from a logical size, so the saved pair is needed only when
    // none was set.
    if (lw > 0 && lh > 0)
        SDL_RenderSetLogicalSize(renderer, lw, lh);
    else {
        SDL_RenderSetViewport(renderer, &viewport);
        SDL_RenderSetScale(renderer, sx, sy);
    }
    // Checked only after the state is put back, so a failed read does not leave the renderer
    // reset; rgb has been resized by then, but width and height are untouched.
    if (rc != 0)
        return false;
    *width = w;
    *height = h;
    return true;
}
