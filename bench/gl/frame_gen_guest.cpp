// bench_gl_frame_gen_guest: frame generation driven by a guest program. The
// headless runner runs a PS-X EXE (by default rtpt_cube, a cube projected
// with the GTE's RTPT under a moving camera) on the OpenGL renderer through
// the render thread, paced at 60 guest frames per second for a 144 Hz
// display with generation forced on; each VBlank presents the displayed
// buffer. The GTE's projections reach the frame lists as the GPU's vertex
// sources, so the camera fit follows the guest's own camera. Prints the
// generated frames per guest frame (two at 144 Hz when the machine keeps
// up) and the report's counters. Starts its own Xvfb when DISPLAY is not
// set.
//
//   bench_gl_frame_gen_guest [--exe PSXEXE] [--frames N] [--scale S] [--out DIR]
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
#include "gpu/gpu.h"

int psxrun_main(int argc, char** argv);
// The real gpu_set_vblank_callback (its C++ symbol, wrapped at link time).
extern "C" void __real__Z23gpu_set_vblank_callbackPFvvE(GpuVblankCallback fn);

namespace {

GpuVblankCallback s_inner = nullptr;
int s_guest_frames = 0;
bool s_started = false;
std::chrono::steady_clock::time_point s_t0;
uint64_t s_gen0 = 0, s_real0 = 0;

// Every guest VBlank: the displayed buffer goes to the window, the frame
// ends, and the guest waits for its 1/60 s.
void on_vblank() {
    if (!s_started) {
        s_started = gl_renderer_render_thread_start(2) != 0;
        gl_renderer_set_frame_generation_method(0);
        gl_renderer_set_frame_generation(1);
        gl_renderer_frame_gen_counts(&s_gen0, &s_real0);
        s_t0 = std::chrono::steady_clock::now();
    }
    gl_renderer_frame_gen_configure(144.0, 60.0);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    gl_renderer_present_vram((int)info.vram_x, (int)info.vram_y, info.width ? (int)info.width : 320,
                             info.lines ? (int)info.lines : 240, false, true);
    gl_renderer_render_thread_frame_boundary();
    ++s_guest_frames;
    std::this_thread::sleep_until(s_t0 + std::chrono::nanoseconds(16666667) * s_guest_frames);
    if (s_inner) s_inner();
}

}  // namespace

// The runner installs its VBlank callback through here.
extern "C" void __wrap__Z23gpu_set_vblank_callbackPFvvE(GpuVblankCallback fn) {
    s_inner = fn;
    __real__Z23gpu_set_vblank_callbackPFvvE(fn ? on_vblank : nullptr);
}

int main(int argc, char** argv) {
    std::string exe = std::string(KV_BINARY_DIR) + "/bench/gl/fg_rtpt_cube.exe", frames = "600", out = ".";
    int scale = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--exe")
            exe = v;
        else if (a == "--frames")
            frames = v;
        else if (a == "--scale")
            scale = std::max(1, std::atoi(v.c_str()));
        else if (a == "--out")
            out = v;
    }
    XvfbServer* xvfb = nullptr;
    SDL_Window* window = fg_bench::open_window("bench_gl_frame_gen_guest", &xvfb);
    if (!window) return 1;
    setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    int status = 0;
    if (!gpu_replay::power_on(RENDERER_BACKEND_OPENGL, scale, window)) {
        std::printf("bench_gl_frame_gen_guest: OpenGL did not start\n");
        status = 1;
    } else {
        std::vector<std::string> args = {"psxrun", "--exe", exe, "--frames", frames, "--out", out};
        std::vector<char*> av;
        for (std::string& s : args) av.push_back(s.data());
        status = psxrun_main((int)av.size(), av.data());
        gl_renderer_render_thread_sync("bench");
        uint64_t gen = 0, real = 0;
        gl_renderer_frame_gen_counts(&gen, &real);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - s_t0).count();
        const int n = s_guest_frames > 0 ? s_guest_frames : 1;
        std::printf("bench_gl_frame_gen_guest: %d guest frames of %s in %.3f s at 60 for 144 Hz, scale %d\n",
                    s_guest_frames, exe.c_str(), s, scale);
        std::printf("generated frames        %8llu  (%.2f a guest frame; 2 at 144 Hz)\n",
                    (unsigned long long)(gen - s_gen0), (double)(gen - s_gen0) / n);
        std::printf("real frames             %8llu  (%.0f pairs cut short, %.0f fits rejected)\n",
                    (unsigned long long)(real - s_real0), fg_bench::member("flushed"), fg_bench::member("rejected"));
        std::printf("report                  generated %.0f  sourced triangles %.0f  fitted pairs %.0f  fit ok %.0f\n",
                    fg_bench::member("generated"), fg_bench::member("src_triangles"), fg_bench::member("pairs"),
                    fg_bench::member("verdict_ok"));
        std::printf("real frame              %8.3f ms CPU  %8.3f ms GPU;  generated %8.3f ms CPU  %8.3f ms GPU\n",
                    fg_bench::member("real_cpu_ms"), fg_bench::member("real_gpu_ms"), fg_bench::member("gen_cpu_ms"),
                    fg_bench::member("gen_gpu_ms"));
    }
    return fg_bench::finish(status, window, xvfb);
}
