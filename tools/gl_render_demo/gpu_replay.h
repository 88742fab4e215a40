// Replays a GPU port recording (tools/psxrun/gpu_record.h) through the GPU
// on the software rasteriser, the OpenGL backend or the Vulkan backend, the
// latter two in a hidden SDL2 window (OpenGL: GL 3.3 core, double buffer,
// 8 stencil bits).
#pragma once

#include "diag/wide_png.h"

#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "gpu/vk/vk_renderer.h"
#include "gpu/vk_backend.h"
#include "tools/psxrun/gpu_record.h"

namespace gpu_replay {

// The hidden window; null with a message when there is no display or GL
// (or, with vulkan set, a window made for Vulkan use).
inline SDL_Window* open_window(std::string* err, bool vulkan = false) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        *err = std::string("SDL video: ") + SDL_GetError();
        return nullptr;
    }
    if (vulkan) {
        SDL_Window* w = SDL_CreateWindow("korvantel", 0, 0, 640, 480, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
        if (!w) *err = std::string("window: ") + SDL_GetError();
        return w;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_Window* w = SDL_CreateWindow("korvantel", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!w) *err = std::string("window: ") + SDL_GetError();
    return w;
}

// Powers the GPU on with the backend; for OpenGL or Vulkan brings the
// renderer up at the scale on the window (the software rasteriser beside
// them stays at 1x), the software rasteriser alone draws its scaled
// picture too. False when it cannot start.
inline bool power_on(int backend, int scale, SDL_Window* window) {
    gl_renderer_shutdown();
    vk_renderer_shutdown();
    gr_set_backend(backend);
    gr_set_scale(scale);
    sw_renderer_set_scale(backend == RENDERER_BACKEND_SOFTWARE ? scale : 1);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    gpu_set_vblank_callback(nullptr);
    if (backend == RENDERER_BACKEND_OPENGL) return gl_renderer_init_context(window) == 1;
    if (backend == RENDERER_BACKEND_VULKAN) return vk_renderer_init_context(window) == 1;
    return true;
}

// Reads the displayed area the way a present does (the OpenGL backend reads
// its drawing back first); returns the pixel count.
inline int read_display(std::vector<uint32_t>* px) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int w = info.width ? (int)info.width : 320, h = info.lines ? (int)info.lines : 240;
    px->resize((size_t)w * (size_t)h);
    return gr_render_display(px->data(), w * 4, (int)info.vram_x, (int)info.vram_y, w, h);
}

// Plays the records up to the end of one frame from *pos; false at the end.
inline bool play_frame(const std::vector<gpu_record::Record>& recs, size_t* pos, uint32_t* frame) {
    while (*pos < recs.size()) {
        const gpu_record::Record r = recs[(*pos)++];
        if (r.tag == gpu_record::kGp0)
            gpu_write_gp0(r.value);
        else if (r.tag == gpu_record::kGp1)
            gpu_write_gp1(r.value);
        else {
            *frame = r.value;
            return true;
        }
    }
    return false;
}

// The renderer's scaled picture of VRAM, 1024 * S x 512 * S (S its scale),
// as 24-bit RGB rows of 5-bit channels widened as vram_rgb widens them:
// the surface OpenGL and Vulkan draw into and present from, the software
// rasteriser's picture at its scale. Empty when it cannot be read.
inline std::vector<uint8_t> scaled_rgb(int backend, int scale) {
    const size_t w = 1024 * (size_t)scale, h = 512 * (size_t)scale, n = w * h;
    std::vector<uint32_t> argb;
    std::vector<uint8_t> rgba, rgb(n * 3);
    if (backend == RENDERER_BACKEND_VULKAN) {
        rgba.resize(n * 4);
        if (!vk_read_scaled(0, 0, (int)w, (int)h, rgba.data())) return {};
    } else {
        argb.resize(n);
        int ow = 0, oh = 0;
        const int got = backend == RENDERER_BACKEND_OPENGL
                            ? gl_renderer_read_display_hires(0, 0, 1024, 512, argb.data(), n, &ow, &oh)
                            : sw_render_display_hires(argb.data(), (int)w * 4, 0, 0, 1024, 512);
        if ((size_t)got != n) return {};
    }
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const uint32_t k = rgba.empty() ? argb[i] >> (16 - 8 * c) : rgba[i * 4 + (size_t)c];
            rgb[i * 3 + (size_t)c] = (uint8_t)(k & 0xF8);
        }
    return rgb;
}

// VRAM as 24-bit RGB rows (5-bit channels widened).
inline std::vector<uint8_t> vram_rgb() {
    std::vector<uint8_t> rgb;
    ::vram_rgb(rgb);
    return rgb;
}

}  // namespace gpu_replay
