// Vulkan renderer tests: a private Xvfb server, Mesa's lavapipe chosen
// through the Vulkan loader's driver variable, and one hidden SDL2 window
// made for Vulkan use per test program.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>
#include <dlfcn.h>
#include <glob.h>

#include <cstdlib>
#include <string>

#include "tests/support/xvfb.h"

// The lavapipe driver manifest, or "" when it is not installed.
inline std::string vk_lavapipe_icd() {
    glob_t g{};
    std::string path;
    if (glob("/usr/share/vulkan/icd.d/lvp_icd.*.json", 0, nullptr, &g) == 0 && g.gl_pathc > 0) path = g.gl_pathv[0];
    globfree(&g);
    return path;
}

class VkEnv : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string icd = vk_lavapipe_icd();
        if (icd.empty()) return;
        setenv("VK_ICD_FILENAMES", icd.c_str(), 1);
        // Keep the loader and the driver loaded for the life of the process,
        // so the leak checker can name their allocations at exit.
        for (const char* lib : {"libvulkan.so.1", "libvulkan_lvp.so"}) dlopen(lib, RTLD_LAZY | RTLD_NODELETE);
        xvfb_ = new XvfbServer();
        if (!xvfb_->ok()) return;
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
        window = SDL_CreateWindow("korvantel-test", 0, 0, 640, 480, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
    }
    void TearDown() override {
        delete xvfb_;
        xvfb_ = nullptr;
    }
    static inline SDL_Window* window = nullptr;

private:
    XvfbServer* xvfb_ = nullptr;
};
