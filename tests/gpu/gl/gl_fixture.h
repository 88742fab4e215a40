// OpenGL renderer tests: one private Xvfb server and one hidden SDL2 window
// (GL 3.3 core, double buffer, 8 stencil bits) per test program, and a
// runner that plays a GP0/GP1 script through the GPU on the software
// rasteriser or on the OpenGL backend and returns the VRAM it ends with.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "diag/psx_fatal.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "tests/support/xvfb.h"

struct GpuWord {
    int port;  // 0 GP0, 1 GP1
    uint32_t word;
};
using GpuScript = std::vector<GpuWord>;

class GlEnv : public ::testing::Environment {
public:
    void SetUp() override {
        xvfb_ = new XvfbServer();
        if (!xvfb_->ok()) return;
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        window = SDL_CreateWindow("korvantel-test", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    }
    void TearDown() override {
        // The window and SDL stay up until the process ends: unloading the
        // GL driver would leave its own allocations unreachable.
        gl_renderer_shutdown();
        delete xvfb_;
        xvfb_ = nullptr;
    }
    static inline SDL_Window* window = nullptr;

private:
    XvfbServer* xvfb_ = nullptr;
};

inline void gl_test_halt(const char* msg) { ADD_FAILURE() << "GPU halt: " << (msg ? msg : ""); }

// Powers the GPU on with the given backend; for OpenGL also brings the
// context up at the given scale. The drawing area is the whole VRAM.
inline bool gpu_power_on(int backend, int scale) {
    psx_fatal_reset_latch();
    gl_renderer_shutdown();
    gr_set_backend(backend);
    gr_set_scale(scale);
    sw_renderer_set_scale(1);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    gpu_set_vblank_callback(nullptr);
    if (backend == RENDERER_BACKEND_OPENGL && !gl_renderer_init_context(GlEnv::window)) return false;
    for (uint32_t w : {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u}) gpu_write_gp0(w);
    return true;
}

inline void play(const GpuScript& s) {
    for (const GpuWord& w : s) (w.port ? gpu_write_gp1 : gpu_write_gp0)(w.word);
}

inline std::vector<uint16_t> vram_copy() {
    const uint16_t* v = gpu_get_vram();
    return std::vector<uint16_t>(v, v + 1024 * 512);
}

// The script's VRAM on the software rasteriser.
inline std::vector<uint16_t> run_software(const GpuScript& s) {
    gpu_power_on(RENDERER_BACKEND_SOFTWARE, 1);
    play(s);
    return vram_copy();
}

// The script's VRAM on the OpenGL backend, read back from the GPU.
inline std::vector<uint16_t> run_opengl(const GpuScript& s, int scale) {
    if (!gpu_power_on(RENDERER_BACKEND_OPENGL, scale)) return {};
    play(s);
    gl_renderer_sync_cpu();
    return vram_copy();
}

inline bool gl_available() { return GlEnv::window != nullptr; }

// Words where the GL raw copy differs from CPU VRAM once queued uploads are
// flushed (nothing is read back first).
inline uint64_t gl_raw_mismatch() {
    gl_renderer_flush_cpu_uploads();
    uint64_t count = ~0ull;
    int32_t bounds[4];
    EXPECT_GE(gl_renderer_vram_diff(&count, bounds, nullptr, nullptr), 1);
    return count;
}

// Script helpers.
inline constexpr uint32_t xy(int x, int y) { return ((uint32_t)y & 0x7FF) << 16 | ((uint32_t)x & 0x7FF); }
inline constexpr uint16_t rgb15(int r, int g, int b) { return (uint16_t)(r | (g << 5) | (b << 10)); }
inline constexpr uint32_t c24(int r, int g, int b) {
    return (uint32_t)(r << 3) | (uint32_t)(g << 3) << 8 | (uint32_t)(b << 3) << 16;
}
inline void gp0(GpuScript& s, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) s.push_back({0, w});
}
// CPU-to-VRAM upload of w x h words (w * h even).
inline void upload(GpuScript& s, int x, int y, int w, int h, const std::vector<uint16_t>& px) {
    gp0(s, {0xA0000000u, xy(x, y), (uint32_t)h << 16 | (uint32_t)w});
    for (size_t i = 0; i + 1 < px.size(); i += 2) s.push_back({0, (uint32_t)px[i] | (uint32_t)px[i + 1] << 16});
    if (px.size() & 1) s.push_back({0, px.back()});
}
