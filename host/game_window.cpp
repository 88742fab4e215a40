/*
 * Creates and frees the objects of the software present, switches the window between windowed and
 * fullscreen, and passes the display aspect on to the projection code. The present's renderer,
 * texture and pixel buffer are made on demand and kept in globals until sw_present_release drops
 * them together. The fullscreen switch keeps the windowed geometry in the caller's state record
 * for the way back. Once engaged, the projection refresh reapplies the aspect only when it differs
 * from the last one applied.
 */
#include "host/game_window.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "runtime/fntrace.h"
#include "machine/gte_projection.h"
#include "machine/psx_cycle_scale.h"
#include "diag/trace_rings.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/vk_backend.h"
#include "gpu/ws_state.h"
#include "host/audio_stream.h"
#include "host/dynres.h"
#include "host/frame_diag.h"
#include "host/host_input.h"
#include "host/osd.h"
#include "host/post_load_probe.h"
#include "host/present_cadence.h"
#include "host/sdl_layer.h"

SDL_Window *sdl_window = nullptr;
SDL_Renderer *sdl_renderer = nullptr;
SDL_Texture *sdl_texture = nullptr;
int sdl_texture_width = 0, sdl_texture_height = 0;
uint32_t *sdl_pixel_buf = nullptr;
uint64_t sdl_pixel_buf_capacity = 0;

int g_video_scale = 1;
int g_video_aspect_num = 4;
int g_video_aspect_den = 3;
bool g_video_aa = true;
int g_video_fmv_filter = 0;
int g_logical_w = 640;

bool g_ws_engaged = true;
int g_ws_projection_mode = -1;
int g_ws_projection_num = 4, g_ws_projection_den = 3;
int g_ws_native_wide = 1;
uint32_t g_ws_anchor_addr = 0;
bool g_ws_hud_sprt = false;
double g_fov_scale = 1.0;

PsxWindowFullscreen s_window_fullscreen{};

void configure_core_gl_context_attributes()
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

uint32_t display_pixel_height_from(int mode_height, float density)
{
    if (mode_height <= 0)
        return 0;
    const double d = density > 0.0f ? density : 1.0;
    // Rounds to the nearest pixel: 1439 at density 1.5 is 2158.5 and becomes 2159.
    return (uint32_t)(mode_height * d + 0.5);
}

uint32_t psx_sdl_display_pixel_height(SDL_Window *window)
{
    int h = 0;
    float density = 0.0f;
    if (!sdl_layer_display_mode_height(sdl_layer_window_display(window), &h, &density))
        return 0;
    return display_pixel_height_from(h, density);
}

bool ensure_sdl_pixel_buf_capacity(uint64_t pixels)
{
    if (sdl_pixel_buf && sdl_pixel_buf_capacity >= pixels)
        return true;
    // The bound keeps the byte count from wrapping. On failure realloc leaves the old block alone,
    // so the buffer and its capacity still belong together.
    void *p = pixels <= SIZE_MAX / 4 ? std::realloc(sdl_pixel_buf, (size_t)pixels * 4) : nullptr;
    if (!p) {
        std::fprintf(stderr, "korvantel: failed to allocate %zu present pixels\n", (size_t)pixels);
        return false;
    }
    sdl_pixel_buf = static_cast<uint32_t *>(p);
    sdl_pixel_buf_capacity = pixels;
    return true;
}

int ensure_sdl_present_texture(int w, int h)
{
    if (sdl_texture && sdl_texture_width >= w && sdl_texture_height >= h)
        return 0;
    // Each side grows on its own and never shrinks: a 640 x 576 texture asked for 1280 x 480
    // becomes 1280 x 576.
    const int nw = w > sdl_texture_width ? w : sdl_texture_width;
    const int nh = h > sdl_texture_height ? h : sdl_texture_height;
    // The replacement is created before the old texture goes, so a failure leaves the old one
    // usable.
    SDL_Texture *t = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, nw, nh);
    if (!t) {
        std::fprintf(stderr, "korvantel: SDL_CreateTexture %dx%d failed: %s\n", nw, nh, SDL_GetError());
        return -1;
    }
    SDL_SetTextureScaleMode(t, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    if (sdl_texture)
        SDL_DestroyTexture(sdl_texture);
    sdl_texture = t;
    sdl_texture_width = nw;
    sdl_texture_height = nh;
    return 0;
}

int ensure_sw_sdl_present()
{
    if (!sdl_window)
        return -1;
    // The netplay software locks (scale 1, 640 x 576) apply only while
    // netplay runs, which this build never does.
    const int L = g_video_scale > 0 ? g_video_scale : 1;
    if (!sdl_renderer) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        SDL_Renderer *r = SDL_CreateRenderer(sdl_window, -1, 0);
        if (!r)
            r = SDL_CreateRenderer(sdl_window, -1, 0);
        if (!r) {
            std::fprintf(stderr, "korvantel: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return -1;
        }
        sdl_renderer = r;
        if (!g_netplay_vsync_forced_off && !psx_netplay_active() && !g_frame_interpolation &&
            g_frame_period_ms > 0.0 && present_vsync_owns_cadence() && g_video_vsync != 0)
            sdl_layer_set_render_vsync(r, true);
        // At scale 2 and 16:9 this is 2 * 16 * 480 / 9 = 1706, with a logical height of 960.
        g_logical_w = L * g_video_aspect_num * 480 / (g_video_aspect_den > 0 ? g_video_aspect_den : 3);
        if (g_logical_w < 1)
            g_logical_w = 640;
        sdl_layer_set_render_logical_presentation(r, g_logical_w, L * 480);
    }
    if (!sdl_texture && ensure_sdl_present_texture(L * 640, L * 576) != 0) {
        std::fprintf(stderr, "korvantel: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
        return -1;
    }
    if (!sdl_pixel_buf) {
        // 368640 is 640 x 576. The staging buffer stops growing at scale 4: scale 3 gives 3317760
        // pixels, scale 4 and above 5898240.
        const uint64_t k = L < 4 ? L : 4;
        if (sdl_pixel_buf_capacity < k * k * 368640 && !ensure_sdl_pixel_buf_capacity(k * k * 368640)) {
            std::fprintf(stderr, "korvantel: netplay SW present: staging alloc failed\n");
            return -1;
        }
    }
    return 0;
}

void sw_present_release()
{
    // The texture goes first because destroying the renderer also frees its textures. The cleared
    // pointers and sizes make the ensure functions build everything anew.
    if (sdl_texture)
        SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer)
        SDL_DestroyRenderer(sdl_renderer);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    sdl_texture_width = sdl_texture_height = 0;
    std::free(sdl_pixel_buf);
    sdl_pixel_buf = nullptr;
    sdl_pixel_buf_capacity = 0;
}

namespace {

// The windowed frame, size and place kept when fullscreen was entered.
void restore_windowed_geometry(SDL_Window *window, const PsxWindowFullscreen *state)
{
    // Comes first so that the size and position apply to a normal window, not a maximized or
    // minimized one.
    SDL_RestoreWindow(window);
    SDL_SetWindowBordered(window, state->bordered ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(window, state->resizable ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowSize(window, state->w, state->h);
    SDL_SetWindowPosition(window, state->x, state->y);
}

}  // namespace

int psx_window_fullscreen_set(SDL_Window *window, PsxWindowFullscreen *state, int mode)
{
    if (!window || !state || mode < 0 || mode > 2)
        return -1;
    if (mode == state->mode)
        return 0;
    // Saved only when leaving windowed mode: going from borderless to exclusive and back to
    // windowed still returns to the original place, not to the display's bounds.
    if (state->mode == 0) {
        const uint32_t flags = SDL_GetWindowFlags(window);
        state->maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
        state->bordered = (flags & SDL_WINDOW_BORDERLESS) == 0;
        state->resizable = (flags & SDL_WINDOW_RESIZABLE) != 0;
        state->cursor_visible = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
        // A maximized window is restored first, so that the geometry read next is its normal one.
        if (state->maximized)
            SDL_RestoreWindow(window);
        SDL_GetWindowPosition(window, &state->x, &state->y);
        SDL_GetWindowSize(window, &state->w, &state->h);
    }
    const int display = SDL_GetWindowDisplayIndex(window);
    if (mode == 1) {
        SDL_Rect b;
        if (display < 0 || SDL_GetDisplayBounds(display, &b) != 0)
            return -1;
        if (SDL_SetWindowFullscreen(window, 0) != 0)
            return -1;
        SDL_RestoreWindow(window);
        SDL_SetWindowBordered(window, SDL_FALSE);
        SDL_SetWindowResizable(window, SDL_FALSE);
        SDL_SetWindowPosition(window, b.x, b.y);
        SDL_SetWindowSize(window, b.w, b.h);
        state->mode = 1;
        SDL_ShowCursor(SDL_DISABLE);
        return 0;
    }
    if (mode == 2) {
        SDL_DisplayMode desk, closest;
        if (display < 0 || SDL_GetDesktopDisplayMode(display, &desk) != 0 ||
            !SDL_GetClosestDisplayMode(display, &desk, &closest))
            return -1;
        if (SDL_SetWindowFullscreen(window, 0) != 0 || SDL_SetWindowDisplayMode(window, &closest) != 0)
            return -1;
        // Coming from borderless, this gives the window back its frame and size before exclusive
        // mode takes over.
        restore_windowed_geometry(window, state);
        if (SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0)
            return -1;
        state->mode = 2;
        SDL_ShowCursor(SDL_DISABLE);
        return 0;
    }
    if (SDL_SetWindowFullscreen(window, 0) != 0)
        return -1;
    restore_windowed_geometry(window, state);
    // Maximized last, so that un-maximizing later leads back to the saved size.
    if (state->maximized)
        SDL_MaximizeWindow(window);
    state->mode = 0;
    SDL_ShowCursor(state->cursor_visible ? SDL_ENABLE : SDL_DISABLE);
    return 0;
}

void refresh_widescreen_projection()
{
    // Before the game starts the picture is held at 4:3. The mode of -1 makes the first refresh
    // after re-engaging recompute; nothing in this function engages again.
    if (g_ws_engaged && !fntrace_is_game_started()) {
        g_ws_engaged = false;
        g_ws_projection_mode = -1;
        gte_set_display_aspect(4, 3);
        gpu_ws_configure(4, 3, g_ws_anchor_addr, 0, 0);
    }
    // The scale becomes a fraction: 1.25 gives 1000 / 1250. A tiny scale is held at a denominator
    // of 1, and zero or a negative one counts as no scaling. This runs before the return below, so
    // it applies while widescreen is disengaged too.
    if (g_fov_scale > 0.0 && g_fov_scale != 1.0) {
        const int den = (int)std::floor(g_fov_scale * 1000.0 + 0.5);
        gte_set_fov_scale(1000, den > 1 ? den : 1);
    } else {
        gte_set_fov_scale(1, 1);
    }
    if (!g_ws_engaged)
        return;
    const int num = g_video_aspect_num, den = g_video_aspect_den;
    int mode;
    // Cross-multiplying recognises 4:3 in other forms, so 640:480 counts too (1920 on both sides).
    if (num * 3 == den * 4)
        mode = 0;
    else if (g_ws_native_wide)
        mode = 2;
    else if (gpu_ws_local_view_only())
        mode = 0;
    else
        mode = 1;
    // The anchor address and g_ws_hud_sprt are not compared; after changing only those, set
    // g_ws_projection_mode to -1 to have them applied.
    if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den)
        return;
    g_ws_projection_mode = mode;
    g_ws_projection_num = num;
    g_ws_projection_den = den;
    // Only mode 1 changes the GTE's aspect. Mode 2 leaves it at 4:3 and hands the real aspect to
    // the GPU side alone.
    if (mode == 1)
        gte_set_display_aspect(num, den);
    else
        gte_set_display_aspect(4, 3);
    gpu_ws_configure(num, den, g_ws_anchor_addr, g_ws_hud_sprt, mode);
}
