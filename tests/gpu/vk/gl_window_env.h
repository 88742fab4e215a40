// The OpenGL window of the tests that run all three renderers in one
// process, on the Xvfb of VkEnv (add this environment after VkEnv:
// environments are set up in the order they are added).
#pragma once

#include <cstdio>
#include <string>

#include "gpu/gl/gl_renderer.h"
#include "tests/gpu/vk/vk_script.h"
#include "tools/gl_render_demo/gpu_replay.h"

class GlWindowEnv : public ::testing::Environment {
public:
    void SetUp() override {
        if (!VkEnv::window) return;
        std::string err;
        window = gpu_replay::open_window(&err);
        if (!window) std::printf("no OpenGL window: %s\n", err.c_str());
    }
    void TearDown() override { gl_renderer_shutdown(); }
    static inline SDL_Window* window = nullptr;
};

// Brings the OpenGL backend up at a scale from cleared VRAM, the whole
// VRAM as drawing area. The Vulkan renderer is shut down on the way and
// comes up again at its next run.
inline bool gl_power_on(int scale) {
    psx_fatal_reset_latch();
    gr_set_backend_table_for_tests(nullptr, RENDERER_BACKEND_SOFTWARE);
    const bool up = gpu_replay::power_on(RENDERER_BACKEND_OPENGL, scale, GlWindowEnv::window);
    g_vk_up_scale = 0;
    if (!up) return false;
    whole_draw_area();
    return true;
}

#define REQUIRE_BOTH_GPUS()                                                                            \
    do {                                                                                               \
        if (!VkEnv::window || !GlWindowEnv::window) GTEST_SKIP() << "no Xvfb, llvmpipe or lavapipe"; \
    } while (0)
