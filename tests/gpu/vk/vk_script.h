// GP0 scripts played through the emulated GPU on the software rasteriser or
// on the Vulkan backend, and the VRAM each ends with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "diag/psx_fatal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "gpu/vk/vk_renderer.h"
#include "gpu/vk_backend.h"
#include "tests/gpu/vk/vk_fixture.h"

struct GpuWord {
    int port;  // 0 GP0, 1 GP1
    uint32_t word;
};
using GpuScript = std::vector<GpuWord>;

inline constexpr uint32_t xy(int x, int y) { return ((uint32_t)y & 0x7FF) << 16 | ((uint32_t)x & 0x7FF); }
inline constexpr uint16_t rgb15(int r, int g, int b) { return (uint16_t)(r | (g << 5) | (b << 10)); }
inline constexpr uint32_t c24(int r, int g, int b) {
    return (uint32_t)(r << 3) | (uint32_t)(g << 3) << 8 | (uint32_t)(b << 3) << 16;
}
inline void gp0(GpuScript& s, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) s.push_back({0, w});
}
// CPU-to-VRAM upload of w x h words.
inline void upload(GpuScript& s, int x, int y, int w, int h, const std::vector<uint16_t>& px) {
    gp0(s, {0xA0000000u, xy(x, y), (uint32_t)h << 16 | (uint32_t)w});
    for (size_t i = 0; i + 1 < px.size(); i += 2) s.push_back({0, (uint32_t)px[i] | (uint32_t)px[i + 1] << 16});
    if (px.size() & 1) s.push_back({0, px.back()});
}

inline void play(const GpuScript& s) {
    for (const GpuWord& w : s) (w.port ? gpu_write_gp1 : gpu_write_gp0)(w.word);
}

inline std::vector<uint16_t> vram_copy() {
    const uint16_t* v = gpu_get_vram();
    return std::vector<uint16_t>(v, v + 1024 * 512);
}

inline void whole_draw_area() {
    for (uint32_t w : {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u}) gpu_write_gp0(w);
}

// The GPU powered on with the software rasteriser at scale 1.
inline void software_power_on() {
    psx_fatal_reset_latch();
    gr_set_backend_table_for_tests(nullptr, RENDERER_BACKEND_SOFTWARE);
    sw_renderer_set_scale(1);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    gpu_set_vblank_callback(nullptr);
}

// The script's VRAM on the software rasteriser.
inline std::vector<uint16_t> run_software(const GpuScript& s) {
    software_power_on();
    whole_draw_area();
    play(s);
    return vram_copy();
}

// The Vulkan backend, brought up at a scale when it is not up at that
// scale already; every run starts from cleared VRAM on both sides.
inline int g_vk_up_scale = 0;
inline bool vk_power_on(int scale) {
    psx_fatal_reset_latch();
    gr_set_backend_table_for_tests(&VK_BACKEND, RENDERER_BACKEND_VULKAN);
    if (g_vk_up_scale != scale) {
        vk_renderer_shutdown();
        g_vk_up_scale = 0;
        VK_BACKEND.set_scale(scale);
        gpu_set_power_on_video_mode(0);
        gpu_init();
        if (!vk_renderer_init_context(VkEnv::window)) return false;
        g_vk_up_scale = scale;
    } else {
        gpu_set_power_on_video_mode(0);
        gpu_init();
        vk_renderer_restage_vram_after_savestate();
    }
    gpu_set_vblank_callback(nullptr);
    // Drawing state a previous test's primitives left behind: primitives
    // drawn through the backend directly take it as it stands.
    VK_BACKEND.set_mask_bits(0, 0);
    VK_BACKEND.set_semi_transparency(0, 0);
    whole_draw_area();
    return true;
}

inline void vk_power_off() {
    vk_renderer_shutdown();
    g_vk_up_scale = 0;
    gr_set_backend_table_for_tests(nullptr, RENDERER_BACKEND_SOFTWARE);
}

// The script's VRAM on the Vulkan backend, read back from the GPU.
inline std::vector<uint16_t> run_vulkan(const GpuScript& s, int scale) {
    if (!vk_power_on(scale)) return {};
    play(s);
    vk_renderer_sync_cpu();
    return vram_copy();
}

struct Diff {
    int count = 0, first_x = -1, first_y = -1;
    uint16_t a = 0, b = 0;
};

inline Diff diff(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, uint16_t mask = 0xFFFF) {
    Diff d;
    for (int i = 0; i < 1024 * 512; ++i)
        if ((a[i] & mask) != (b[i] & mask)) {
            if (d.count++ == 0) {
                d.first_x = i % 1024;
                d.first_y = i / 1024;
                d.a = a[i];
                d.b = b[i];
            }
        }
    return d;
}

inline std::string describe(const Diff& d) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d words differ, first at (%d, %d): %04X vs %04X", d.count, d.first_x,
                  d.first_y, d.a, d.b);
    return buf;
}

#define REQUIRE_VK()                                                                          \
    do {                                                                                      \
        if (!VkEnv::window) GTEST_SKIP() << "no lavapipe or X server for a Vulkan window";   \
    } while (0)
