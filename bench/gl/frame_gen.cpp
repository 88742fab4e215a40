// bench_gl_frame_gen: frame generation on the OpenGL renderer at scale 2
// (Mesa llvmpipe when no GPU is present). A cube of flat faces whose
// vertices carry GTE sources is drawn by a guest paced at 60 frames per
// second for a display of 144 Hz, through the render thread with
// generation forced on: prints the generated frames per guest frame (two
// at 144 Hz when the machine keeps up), then, with guest frames 100 ms
// apart, the cost of one generated frame (CPU, GPU and the cost model's
// average). Starts its own Xvfb when DISPLAY is not set.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/gl/fg_bench.h"
#include "gpu/gl/gl_frame_gen.h"
#include "gpu/gl/gl_render_thread.h"
#include "gpu/gl/gl_renderer.h"
#include "tests/support/fg_cube.h"

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(4, std::atoi(argv[1])) : 240;
    XvfbServer* xvfb = nullptr;
    SDL_Window* window = fg_bench::open_window("bench_gl_frame_gen", &xvfb);
    if (!window) return 1;
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    int status = 0;
    if (!gpu_replay::power_on(RENDERER_BACKEND_OPENGL, 2, window) || !gl_renderer_render_thread_start(2)) {
        std::printf("bench_gl_frame_gen: OpenGL or the render thread did not start\n");
        status = 1;
    } else {
        gl_renderer_set_frame_generation_method(0);
        gl_renderer_set_frame_generation(1);
        gl_renderer_frame_gen_configure(144.0, 60.0);
        // Real time: the guest at 60 frames per second.
        uint64_t gen0 = 0, real0 = 0;
        gl_renderer_frame_gen_counts(&gen0, &real0);
        const double cut0 = fg_bench::member("flushed");
        const auto period = std::chrono::nanoseconds(16666667);
        auto t0 = std::chrono::steady_clock::now();
        int f = 0;
        for (; f < frames; ++f) {
            const int by = (f & 1) ? 240 : 0;
            fg_cube::draw((double)f, by, true);
            gl_renderer_present_vram(0, by, 320, 240, false, true);
            gl_renderer_render_thread_frame_boundary();
            std::this_thread::sleep_until(t0 + period * (f + 1));
        }
        uint64_t gen = 0, real = 0;
        gl_renderer_frame_gen_counts(&gen, &real);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("bench_gl_frame_gen: %d guest frames in %.3f s at 60 for 144 Hz, scale 2\n", frames, s);
        std::printf("generated frames        %8llu  (%.2f a guest frame; 2 at 144 Hz)\n",
                    (unsigned long long)(gen - gen0), (double)(gen - gen0) / frames);
        std::printf("real frames             %8llu  (%.0f pairs cut short: the guest frame after was already queued)\n",
                    (unsigned long long)(real - real0), fg_bench::member("flushed") - cut0);
        std::printf("real frame              %8.3f ms CPU  %8.3f ms GPU\n", fg_bench::member("real_cpu_ms"),
                    fg_bench::member("real_gpu_ms"));
        // The cost of one generated frame: guest frames far apart, so that
        // every pair runs out its time.
        gl_renderer_frame_gen_counts(&gen0, &real0);
        const int slow = frames / 4 > 8 ? frames / 4 : 8;
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < slow; ++i, ++f) {
            const int by = (f & 1) ? 240 : 0;
            fg_cube::draw((double)f, by, true);
            gl_renderer_present_vram(0, by, 320, 240, false, true);
            gl_renderer_render_thread_frame_boundary();
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds(100) * (i + 1));
        }
        gl_renderer_frame_gen_counts(&gen, &real);
        std::printf("one generated frame     %8.3f ms CPU  %8.3f ms GPU  %8.3f ms cost average (%llu frames)\n",
                    fg_bench::member("gen_cpu_ms"), fg_bench::member("gen_gpu_ms"), fg_bench::member("gen_ms"),
                    (unsigned long long)(gen - gen0));
    }
    return fg_bench::finish(status, window, xvfb);
}
