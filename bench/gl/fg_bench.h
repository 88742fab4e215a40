// Shared by the frame-generation benches: a numeric member of the
// generation report, the hidden OpenGL window (on an Xvfb of its own when
// DISPLAY is not set) and the end of a run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gl/gl_frame_gen.h"
#include "gpu/gl/gl_render_thread.h"
#include "gpu/gl/gl_renderer.h"
#include "tests/support/xvfb.h"
#include "tools/gl_render_demo/gpu_replay.h"

namespace fg_bench {

inline double member(const char* key) {
    std::vector<char> buf(8192);
    gl_renderer_frame_gen_json(buf.data(), (int)buf.size());
    const std::string k = std::string("\"") + key + "\":";
    const char* p = std::strstr(buf.data(), k.c_str());
    return p ? std::atof(p + k.size()) : -1.0;
}

// The window, or null after printing why (the Xvfb, if one was started,
// is then stopped and *xvfb left null).
inline SDL_Window* open_window(const char* program, XvfbServer** xvfb) {
    *xvfb = std::getenv("DISPLAY") ? nullptr : new XvfbServer();
    std::string err;
    SDL_Window* window = gpu_replay::open_window(&err);
    if (!window) {
        std::fprintf(stderr, "%s: %s\n", program, err.c_str());
        delete *xvfb;
        *xvfb = nullptr;
    }
    return window;
}

// The end of a run: the render thread (when it runs) and generation stop,
// the renderer and the window close, the Xvfb (if any) stops; status is
// returned.
inline int finish(int status, SDL_Window* window, XvfbServer* xvfb) {
    if (gl_renderer_render_thread_active()) {
        gl_renderer_render_thread_sync("bench");
        gl_renderer_render_thread_stop();
    }
    gl_renderer_set_frame_generation(0);
    unsetenv("PSX_FRAME_GEN_FORCE");
    gl_renderer_shutdown();
    SDL_DestroyWindow(window);
    SDL_Quit();
    delete xvfb;
    return status;
}

}  // namespace fg_bench
