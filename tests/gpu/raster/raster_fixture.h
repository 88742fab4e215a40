#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "gpu/gpu_vram.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"

// Software backend at scale 1 over a cleared VRAM with the reset drawing
// state (drawing area = whole VRAM, no blending, no mask rules).
class RasterTest : public ::testing::Test {
protected:
    void SetUp() override {
        gr_set_backend(RENDERER_BACKEND_SOFTWARE);
        sw_renderer_set_scale(1);
        sw_set_faithful_authority(0);
        vram = gpu_get_vram();
        std::memset(vram, 0, 1024 * 512 * sizeof(uint16_t));
        gr_init(vram);
    }
    void TearDown() override { sw_renderer_set_scale(1); }

    uint16_t& px(int x, int y) { return vram[(y & 511) * 1024 + (x & 1023)]; }

    uint16_t* vram = nullptr;
};

inline uint16_t rgb15(int r, int g, int b) { return (uint16_t)(r | (g << 5) | (b << 10)); }
