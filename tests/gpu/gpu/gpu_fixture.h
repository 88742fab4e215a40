#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "machine/interrupts.h"
#include "diag/psx_fatal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "gpu/ws_state.h"

struct GpuHalt : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void gpu_test_throwing_halt(const char* msg) { throw GpuHalt(msg ? msg : ""); }

// A powered-on GPU on the software rasteriser with cleared VRAM, the
// drawing area set to the whole VRAM and no drawing offset.
class GpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_fatal_reset_latch();
        psx_fatal_set_handler(gpu_test_throwing_halt);
        gr_set_backend(RENDERER_BACKEND_SOFTWARE);
        sw_renderer_set_scale(1);
        gpu_set_power_on_video_mode(0);
        gpu_init();
        gpu_set_vblank_callback(nullptr);
        vram = gpu_get_vram();
        gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
    }
    void TearDown() override {
        psx_fatal_set_handler(nullptr);
        psx_fatal_reset_latch();
    }

    static void gp0(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) gpu_write_gp0(w);
    }
    uint16_t& px(int x, int y) { return vram[(y & 511) * 1024 + (x & 1023)]; }

    // Halt message of the word sequence, or "" when nothing halted.
    static std::string halt_of(std::initializer_list<uint32_t> words, bool gp1 = false) {
        try {
            for (uint32_t w : words) gp1 ? gpu_write_gp1(w) : gpu_write_gp0(w);
        } catch (const GpuHalt& e) {
            psx_fatal_reset_latch();
            return e.what();
        }
        return "";
    }

    uint16_t* vram = nullptr;
};

inline constexpr uint16_t rgb15(int r, int g, int b) { return (uint16_t)(r | (g << 5) | (b << 10)); }
// 24-bit command colour whose BGR555 conversion is rgb15(r, g, b).
inline constexpr uint32_t c24(int r, int g, int b) {
    return (uint32_t)(r << 3) | (uint32_t)(g << 3) << 8 | (uint32_t)(b << 3) << 16;
}
inline constexpr uint32_t xy(int x, int y) { return ((uint32_t)y & 0x7FF) << 16 | ((uint32_t)x & 0x7FF); }
