// A texture-pack folder with a VRAM of random texels bound to the session;
// the session ends with each test.
#pragma once

#include <random>
#include <vector>

#include "duck_fixture.h"
#include "textures/gpu_hd_textures.h"

class HdSessionDir : public DuckPackDir {
protected:
    void SetUp() override {
        DuckPackDir::SetUp();
        std::mt19937 gen(9);
        for (uint16_t& w : vram) w = (uint16_t)(gen() & 0x7FFF);
        gpu_hd_textures_bind_vram(vram.data());
    }
    void TearDown() override {
        gpu_hd_textures_shutdown();
        gpu_hd_textures_bind_vram(nullptr);
        DuckPackDir::TearDown();
    }

    std::vector<uint16_t> vram = std::vector<uint16_t>(524288);
};
