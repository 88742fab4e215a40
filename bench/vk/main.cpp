// bench_vk: the Vulkan VRAM mirror's two whole-VRAM paths at scales 1 and
// 4: an upload of all of CPU VRAM into the raw mirror and the scaled image
// (recorded, submitted and finished), and a full readback (pack of the
// scaled image, copy of the raw mirror, CPU VRAM replaced). Prints the mean
// and best time of each in milliseconds; fails when the words read back
// differ from those uploaded. Then frames of lines (see lines()). Then the
// demo disc's GPU work, recorded by the
// headless runner, replayed through the software rasteriser, OpenGL and
// Vulkan at scales 1 and 2 with a read of the displayed area per frame (as
// the software present does), and through Vulkan at scale 1 presenting
// every frame into the window: frames per second of each, one run. Starts
// its own Xvfb when DISPLAY is not set and uses lavapipe unless the
// loader's driver variable says otherwise.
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
#include "platform/process.h"
#include "tests/support/xvfb.h"
#include "tools/gl_render_demo/gpu_replay.h"

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// The demo disc's frames through each renderer; 1 when one did not start.
int corpus(int frames, SDL_Window* vk_window) {
    const std::string bin = KV_BINARY_DIR;
    const std::string out = bin + "/bench_vk";
    std::string so, se, err;
    const int rc = platform_process_run({bin + "/bin/psxrun", "--disc", bin + "/demo/demo.cue", "--frames",
                                         std::to_string(frames), "--out", out, "--record-gpu", out + "/demo.gpurec"},
                                        nullptr, &so, &se);
    std::vector<gpu_record::Record> recs;
    if (rc != 0 || !gpu_record::load(out + "/demo.gpurec", &recs, &err)) {
        std::fprintf(stderr, "bench_vk: recording failed: %s%s\n", se.c_str(), err.c_str());
        return 1;
    }
    SDL_Window* gl_window = gpu_replay::open_window(&err);
    struct Run {
        const char* name;
        int backend, scale;
        bool present;
    } runs[] = {{"software", RENDERER_BACKEND_SOFTWARE, 1, false}, {"opengl 1x", RENDERER_BACKEND_OPENGL, 1, false},
                {"opengl 2x", RENDERER_BACKEND_OPENGL, 2, false},  {"vulkan 1x", RENDERER_BACKEND_VULKAN, 1, false},
                {"vulkan 2x", RENDERER_BACKEND_VULKAN, 2, false},  {"vulkan 1x present", RENDERER_BACKEND_VULKAN, 1, true}};
    std::printf("bench_vk: %d demo frames, %zu GPU port words\n", frames, recs.size());
    int status = 0;
    std::vector<uint32_t> px;
    for (const Run& r : runs) {
        SDL_Window* w = r.backend == RENDERER_BACKEND_OPENGL ? gl_window : vk_window;
        if (r.backend != RENDERER_BACKEND_SOFTWARE && (!w || !gpu_replay::power_on(r.backend, r.scale, w))) {
            std::printf("%-18s  did not start\n", r.name);
            status = 1;
            continue;
        }
        if (r.backend == RENDERER_BACKEND_SOFTWARE) gpu_replay::power_on(r.backend, r.scale, nullptr);
        size_t pos = 0;
        uint32_t frame = 0;
        int n = 0;
        const auto t0 = std::chrono::steady_clock::now();
        while (gpu_replay::play_frame(recs, &pos, &frame)) {
            if (r.present) {
                GpuDisplayInfo info{};
                gpu_get_display_info(&info);
                vk_renderer_present_vram((int)info.vram_x, (int)info.vram_y, (int)info.width, (int)info.lines, false,
                                         true);
            } else {
                gpu_replay::read_display(&px);
            }
            ++n;
        }
        const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%-18s  %6d frames  %8.3f s  %9.1f frames/s\n", r.name, n, sec, sec > 0 ? n / sec : 0.0);
        std::fflush(stdout);
    }
    gl_renderer_shutdown();
    vk_renderer_shutdown();
    if (gl_window) SDL_DestroyWindow(gl_window);
    return status;
}

// Frames of 1,000 lines each (flat and shaded in turn, every slope, up to
// 200 pixels along each axis) with a read of VRAM at each frame's end, on
// Vulkan at scales 1 and 2: the best of three runs of 100 frames, in
// milliseconds per frame.
int lines(SDL_Window* window) {
    std::vector<uint16_t> vram(1024 * 512);
    int status = 0;
    for (const int scale : {1, 2}) {
        VK_BACKEND.set_scale(scale);
        VK_BACKEND.init(vram.data());
        if (!vk_renderer_init_context(window)) {
            std::printf("lines at scale %d: Vulkan did not start\n", scale);
            status = 1;
            continue;
        }
        vk_renderer_sync_cpu();
        std::mt19937 rng(11);
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            const auto t0 = std::chrono::steady_clock::now();
            for (int frame = 0; frame < 100; ++frame) {
                for (int i = 0; i < 1000; ++i) {
                    const int x0 = (int)(rng() % 640), y0 = (int)(rng() % 480);
                    const int x1 = std::min(1023, x0 + (int)(rng() % 200)), y1 = std::max(0, y0 - (int)(rng() % 200));
                    const uint16_t c0 = (uint16_t)(rng() & 0x7FFF), c1 = (uint16_t)(rng() & 0x7FFF);
                    if (i & 1)
                        VK_BACKEND.draw_shaded_line(x0, y0, c0, x1, y1, c1);
                    else
                        VK_BACKEND.draw_line(x0, y0, x1, y1, c0);
                }
                (void)VK_BACKEND.vram_read(0, 0);
            }
            best = std::min(best, ms_since(t0) / 100.0);
        }
        std::printf("lines at scale %d: 1000 lines and a read per frame, best %.2f ms per frame\n", scale, best);
        vk_renderer_shutdown();
    }
    return status;
}

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 600;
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
    if (lines(window)) status = 1;
    vk_renderer_set_present_mode(0);
    if (corpus(frames, window)) status = 1;
    SDL_DestroyWindow(window);
    SDL_Quit();
    delete xvfb;
    return status;
}
