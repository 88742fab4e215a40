// bench_gl: the built-in demo disc's GPU work, recorded by the headless
// runner, replayed through the software rasteriser and through the OpenGL
// renderer at scales 1 and 4 (Mesa llvmpipe when no GPU is present); prints
// frames per second of each, one run. Each frame ends with a read of the
// displayed area, as a present would. Then the OpenGL renderer at scale 1
// presenting every frame into the window, with the render thread off and on
// (the present replayed on the render thread), blended presents per second
// at 120 Hz, and dynamic-resolution steps between 4x and 2x in ms. Then the
// demo drawn a second time into a native-wide surface at scale 2 (every
// batch, the fast mode off), with the window draw queue off and on
// (PSX_GL_WIDE_QUEUE). Starts its own Xvfb when DISPLAY is not set.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu/gl/gl_dynres.h"
#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_render_thread.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gl/gl_wide_settings.h"
#include "platform/process.h"
#include "tests/support/xvfb.h"
#include "tools/gl_render_demo/gpu_replay.h"

// Presents the displayed VRAM area as the frontend does.
static void present_display() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    gl_renderer_present_vram((int)info.vram_x, (int)info.vram_y, (int)info.width, (int)info.lines, false, true);
}

int main(int argc, char** argv) {
    const std::string bin = KV_BINARY_DIR;
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;
    const std::string out = bin + "/bench_gl";
    std::string so, se;
    const int rc = platform_process_run({bin + "/bin/psxrun", "--disc", bin + "/demo/demo.cue", "--frames",
                                         std::to_string(frames), "--out", out, "--record-gpu", out + "/demo.gpurec"},
                                        nullptr, &so, &se);
    std::vector<gpu_record::Record> recs;
    std::string err;
    if (rc != 0 || !gpu_record::load(out + "/demo.gpurec", &recs, &err)) {
        std::fprintf(stderr, "bench_gl: recording failed: %s%s\n", se.c_str(), err.c_str());
        return 1;
    }
    XvfbServer* xvfb = nullptr;
    if (!std::getenv("DISPLAY")) xvfb = new XvfbServer();
    SDL_Window* window = gpu_replay::open_window(&err);
    if (!window) {
        std::fprintf(stderr, "bench_gl: %s\n", err.c_str());
        delete xvfb;
        return 1;
    }
    struct Run {
        const char* name;
        int backend, scale;
    } runs[] = {{"software", RENDERER_BACKEND_SOFTWARE, 1},
                {"opengl 1x", RENDERER_BACKEND_OPENGL, 1},
                {"opengl 4x", RENDERER_BACKEND_OPENGL, 4}};
    std::vector<uint32_t> px;
    int status = 0;
    std::printf("bench_gl: %d demo frames, %zu GPU port words\n", frames, recs.size());
    for (const Run& r : runs) {
        if (!gpu_replay::power_on(r.backend, r.scale, window)) {
            std::printf("%-10s  OpenGL did not start\n", r.name);
            status = 1;
            continue;
        }
        size_t pos = 0;
        uint32_t frame = 0;
        int n = 0;
        const auto t0 = std::chrono::steady_clock::now();
        while (gpu_replay::play_frame(recs, &pos, &frame)) {
            gpu_replay::read_display(&px);
            ++n;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%-10s  %6d frames  %8.3f s  %9.1f frames/s\n", r.name, n, s, s > 0 ? n / s : 0.0);
        std::fflush(stdout);
    }
    // Native-wide: 424 columns for the demo's 320 (52 each side), the
    // surface of the framebuffer displayed last, read each frame.
    for (const char* queue : {"0", "1"}) {
        const char* name = queue[0] == '1' ? "opengl 2x wide, queued" : "opengl 2x wide, at once";
        setenv("PSX_GL_WIDE_QUEUE", queue, 1);
        gl_env_reread_for_tests();
        if (!gpu_replay::power_on(RENDERER_BACKEND_OPENGL, 2, window)) {
            std::printf("%-24s  OpenGL did not start\n", name);
            status = 1;
            continue;
        }
        gl_renderer_set_wide_fast(0);
        g_ws_bd_stretch_on = 0;
        gr_wide_configure(424, 52);
        std::vector<uint32_t> wide((size_t)424 * 2 * 512 * 2);
        size_t pos = 0;
        uint32_t frame = 0;
        int n = 0;
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        const auto t0 = std::chrono::steady_clock::now();
        for (;;) {
            gr_wide_set_target((int)info.vram_x);
            if (!gpu_replay::play_frame(recs, &pos, &frame)) break;
            gpu_get_display_info(&info);
            gr_render_wide_display(wide.data(), 424 * 2 * 4, (int)info.vram_x, (int)info.vram_y, (int)info.lines);
            ++n;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%-24s  %6d frames  %8.3f s  %9.1f frames/s\n", name, n, s, s > 0 ? n / s : 0.0);
        std::fflush(stdout);
        gr_wide_configure(0, 0);
        gl_renderer_set_wide_fast(1);
        g_ws_bd_stretch_on = 1;
    }
    unsetenv("PSX_GL_WIDE_QUEUE");
    gl_env_reread_for_tests();
    for (int thread = 0; thread < 2; ++thread) {
        const char* name = thread ? "present, render thread" : "present, direct";
        if (!gpu_replay::power_on(RENDERER_BACKEND_OPENGL, 1, window) ||
            (thread && !gl_renderer_render_thread_start(2))) {
            std::printf("%-24s  did not start\n", name);
            status = 1;
            continue;
        }
        size_t pos = 0;
        uint32_t frame = 0;
        int n = 0;
        const auto t0 = std::chrono::steady_clock::now();
        while (gpu_replay::play_frame(recs, &pos, &frame)) {
            present_display();
            gl_renderer_render_thread_frame_boundary();
            ++n;
        }
        gl_renderer_sync_cpu();  // everything drawn and read back
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%-24s  %6d frames  %8.3f s  %9.1f frames/s\n", name, n, s, s > 0 ? n / s : 0.0);
        std::fflush(stdout);
    }
    // Blended presents at 120 Hz from 59.94 guest frames/s, on a counter
    // that never makes the present loop wait: the presents the GPU keeps up
    // with per second.
    if (gpu_replay::power_on(RENDERER_BACKEND_OPENGL, 1, window)) {
        static uint64_t fake = 1;
        const GlInterpClock clock = {[] { return fake += 10000; }, 10000000, [](uint32_t us) { fake += us * 10ull; }};
        gl_interp_set_clock(&clock);
        gl_renderer_set_interpolation(1, 120.0, 120, 59.94, 0);
        size_t pos = 0;
        uint32_t frame = 0;
        const uint64_t before = gl_renderer_pres_total();
        const auto t0 = std::chrono::steady_clock::now();
        while (gpu_replay::play_frame(recs, &pos, &frame)) {
            present_display();
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const uint64_t n = gl_renderer_pres_total() - before;
        std::printf("blended presents at 120 Hz  %6llu presents  %8.3f s  %9.1f presents/s\n", (unsigned long long)n, s,
                    s > 0 ? (double)n / s : 0.0);
        gl_renderer_set_interpolation(0, 120.0, 0, 59.94, 0);
        gl_interp_set_clock(nullptr);
    }
    // Dynamic-resolution steps on the demo's last frame, against one guest
    // frame (16.7 ms).
    gl_renderer_shutdown();
    gl_renderer_set_dynamic_resolution(1);
    if (gpu_replay::power_on(RENDERER_BACKEND_OPENGL, 4, window) && gl_renderer_dynamic_resolution_ceiling() == 4) {
        size_t pos = 0;
        uint32_t frame = 0;
        while (gpu_replay::play_frame(recs, &pos, &frame)) {
        }
        double down = 0, up = 0;
        constexpr int kSteps = 10;
        for (int i = 0; i < kSteps; ++i)
            for (int to : {2, 4}) {
                const auto t0 = std::chrono::steady_clock::now();
                gl_renderer_step_internal_scale_now(to);
                uint16_t word = 0;
                gl_renderer_fbo_peek(0, 0, 1, 1, &word);  // waits for the GPU
                const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                (to == 2 ? down : up) += ms;
            }
        std::printf("dynamic resolution 4x -> 2x  %8.2f ms a step (guest frame 16.7 ms)\n", down / kSteps);
        std::printf("dynamic resolution 2x -> 4x  %8.2f ms a step (guest frame 16.7 ms)\n", up / kSteps);
    } else {
        std::printf("dynamic resolution steps     did not start\n");
        status = 1;
    }
    gl_renderer_set_dynamic_resolution(0);
    gl_renderer_shutdown();
    SDL_DestroyWindow(window);
    SDL_Quit();
    delete xvfb;
    return status;
}
