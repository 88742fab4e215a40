// bench_vk: the Vulkan VRAM mirror's two whole-VRAM paths at scales 1 and
// 4: an upload of all of CPU VRAM into the raw mirror and the scaled image
// (recorded, submitted and finished), and a full readback (pack of the
// scaled image, copy of the raw mirror, CPU VRAM replaced). Prints the mean
// and best time of each in milliseconds; fails when the words read back
// differ from those uploaded. Starts its own Xvfb when DISPLAY is not set
// and uses lavapipe unless the loader's driver variable says otherwise.
#include <SDL.h>
#include <glob.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gpu/gr_backend.h"
#include "gpu/vk/vk_renderer.h"
#include "gpu/vk_backend.h"
#include "tests/support/xvfb.h"

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    if (!std::getenv("VK_ICD_FILENAMES") && !std::getenv("VK_DRIVER_FILES")) {
        glob_t g{};
        if (glob("/usr/share/vulkan/icd.d/lvp_icd.*.json", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
            setenv("VK_ICD_FILENAMES", g.gl_pathv[0], 1);
        globfree(&g);
    }
    XvfbServer* xvfb = nullptr;
    if (!std::getenv("DISPLAY")) xvfb = new XvfbServer();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "bench_vk: %s\n", SDL_GetError());
        delete xvfb;
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("bench_vk", 0, 0, 640, 480, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
    if (!window) {
        std::fprintf(stderr, "bench_vk: %s\n", SDL_GetError());
        delete xvfb;
        return 1;
    }
    std::vector<uint16_t> vram(1024 * 512), words(1024 * 512);
    std::mt19937 rng(7);
    for (uint16_t& w : words) w = (uint16_t)rng();
    int status = 0;
    std::printf("bench_vk: %d rounds of each, ms (target at scale 1: under 16.7)\n", rounds);
    for (const int scale : {1, 4}) {
        VK_BACKEND.set_scale(scale);
        VK_BACKEND.init(vram.data());
        if (!vk_renderer_init_context(window)) {
            std::printf("scale %d: Vulkan did not start\n", scale);
            status = 1;
            continue;
        }
        vk_renderer_sync_cpu();
        double up_sum = 0, up_best = 1e9, rb_sum = 0, rb_best = 1e9;
        bool same = true;
        for (int r = 0; r < rounds; r++) {
            auto t0 = std::chrono::steady_clock::now();
            VK_BACKEND.vram_transfer_in(0, 0, 1024, 512, words.data());
            flush_cpu_upload();
            vk_gpu_sync_internal();
            const double up = ms_since(t0);
            std::fill(vram.begin(), vram.end(), 0);
            t0 = std::chrono::steady_clock::now();
            (void)VK_BACKEND.vram_read(0, 0);
            const double rb = ms_since(t0);
            same = same && vram == words;
            up_sum += up;
            up_best = std::min(up_best, up);
            rb_sum += rb;
            rb_best = std::min(rb_best, rb);
        }
        std::printf("scale %d  upload   mean %7.2f  best %7.2f\n", scale, up_sum / rounds, up_best);
        std::printf("scale %d  readback mean %7.2f  best %7.2f%s\n", scale, rb_sum / rounds, rb_best,
                    same ? "" : "  WORDS DIFFER");
        if (!same) status = 1;
        vk_renderer_shutdown();
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    delete xvfb;
    return status;
}
