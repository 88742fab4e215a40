// gl_render_demo: replays a GPU port recording made by psxrun --record-gpu
// through any of the three renderers at a given scale and writes VRAM as PNG.
//
//   gl_render_demo --in RECORDING [--renderer software|opengl|vulkan] [--scale N]
//                  [--out DIR] [--every N] [--scaled 1]
//
// Writes DIR/vram_fNNNNNN.png (1024 x 512, VRAM as the CPU reads it back)
// after every N-th frame (default: only the last) and for the last frame;
// with --scaled 1 also DIR/scaled_fNNNNNN.png (1024 x 512 times the scale),
// the scaled picture the renderer presents from.
// The OpenGL and Vulkan renderers need a display (DISPLAY, e.g. Xvfb). Exit 0 on
// success, 1 with the reason on stderr.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gpu_replay.h"
#include "host/png_writer.h"

namespace fs = std::filesystem;

static int usage() {
    std::fprintf(stderr,
                 "usage: gl_render_demo --in RECORDING [--renderer software|opengl|vulkan] [--scale N] [--out DIR] "
                 "[--every N] [--scaled 1]\n");
    return 1;
}

int main(int argc, char** argv) {
    std::string in, out = ".", renderer = "opengl";
    int scale = 1;
    long every = 0;
    bool scaled = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string v = argv[++i];
        char* end = nullptr;
        if (a == "--in") {
            in = v;
        } else if (a == "--out") {
            out = v;
        } else if (a == "--renderer") {
            renderer = v;
            if (v != "software" && v != "opengl" && v != "vulkan") return usage();
        } else if (a == "--scale") {
            const long n = std::strtol(v.c_str(), &end, 10);
            if (*end || n < 1 || n > 32) return usage();
            scale = (int)n;
        } else if (a == "--scaled") {
            if (v != "0" && v != "1") return usage();
            scaled = v == "1";
        } else if (a == "--every") {
            every = std::strtol(v.c_str(), &end, 10);
            if (*end || every < 1) return usage();
        } else {
            return usage();
        }
    }
    if (in.empty()) return usage();
    std::vector<gpu_record::Record> recs;
    std::string err;
    if (!gpu_record::load(in, &recs, &err)) {
        std::fprintf(stderr, "gl_render_demo: %s\n", err.c_str());
        return 1;
    }
    std::error_code ec;
    fs::create_directories(out, ec);
    const bool gl = renderer == "opengl", vk = renderer == "vulkan";
    SDL_Window* window = nullptr;
    if ((gl || vk) && !(window = gpu_replay::open_window(&err, vk))) {
        std::fprintf(stderr, "gl_render_demo: %s\n", err.c_str());
        return 1;
    }
    const int backend = gl ? RENDERER_BACKEND_OPENGL : vk ? RENDERER_BACKEND_VULKAN : RENDERER_BACKEND_SOFTWARE;
    if (!gpu_replay::power_on(backend, scale, window)) {
        std::fprintf(stderr, "gl_render_demo: the %s renderer did not start\n", vk ? "Vulkan" : "OpenGL");
        return 1;
    }
    size_t pos = 0;
    uint32_t frame = 0, last_written = 0;
    auto write = [&](uint32_t f) {
        if (gl) gl_renderer_sync_cpu();
        if (vk) vk_renderer_sync_cpu();
        auto png = [&](const char* kind, const std::vector<uint8_t>& rgb, int s) {
            char name[32];
            std::snprintf(name, sizeof name, "%s_f%06u.png", kind, f);
            bool ok = false;
            if (!rgb.empty())
                if (FILE* file = std::fopen((fs::path(out) / name).string().c_str(), "wb")) {
                    ok = png_write_channels(file, rgb.data(), 1024 * (uint32_t)s, 512 * (uint32_t)s) == 1;
                    ok = std::fclose(file) == 0 && ok;
                }
            if (!ok) {
                std::fprintf(stderr, "gl_render_demo: cannot write %s\n", name);
                std::exit(1);
            }
        };
        png("vram", gpu_replay::vram_rgb(), 1);
        if (scaled) png("scaled", gpu_replay::scaled_rgb(backend, scale), scale);
        last_written = f;
    };
    while (gpu_replay::play_frame(recs, &pos, &frame))
        if (every > 0 && frame % (uint32_t)every == 0) write(frame);
    if (last_written != frame || frame == 0) write(frame);
    gl_renderer_shutdown();
    vk_renderer_shutdown();
    return 0;
}
