// ws_demo: runs a PS-X EXE headless (the runner's outputs in DIR) with a
// game.toml's widescreen settings, a display aspect and a widescreen mode,
// and writes DIR/ws_frames.csv: per frame the decision (1 = shown at 4:3),
// the native-wide extra columns per side E and the cull margin; and
// DIR/presented.png, the last frame as it is presented: the wide surface on
// a native-wide frame (the 4:3 picture between empty margins while no
// surface holds the display), the 4:3 picture stretched to the aspect on an
// X-squash frame, else the 4:3 picture; and DIR/ws_debug.jsonl, the
// widescreen debug snapshot of every frame (one JSON object a line).
//
//   ws_demo --exe PSXEXE --game-toml FILE [--aspect NUM:DEN] [--mode off|squash|native]
//           [--renderer software|opengl] [--projection-correction on|off] [--frames N] [--out DIR]
//
// --renderer opengl draws through the OpenGL renderer in a hidden window
// (a display is needed, e.g. Xvfb); the default is the software renderer.
// --projection-correction on turns native-wide projection correction on for
// the run, as the debug server's switch does. At the end it prints the
// vertices the correction moved and the oversize triangles it rescued.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws_regs.h"
#include "gpu/gr_backend.h"
#include "host/game_window.h"
#include "host/png_writer.h"
#include "gpu/ws_state.h"
#include "host/frontend_state.h"
#include "widescreen/ws_config_apply.h"
#include "widescreen/ws_debug.h"
#include "widescreen/ws_sites.h"

int psxrun_main(int argc, char **argv);
// The real gpu_set_vblank_callback (its C++ symbol, wrapped at link time).
extern "C" void __real__Z23gpu_set_vblank_callbackPFvvE(GpuVblankCallback fn);

namespace {

struct FrameRow {
    uint64_t frame;
    int present_43, extra, margin;
};

GpuVblankCallback s_inner = nullptr;
std::vector<FrameRow> *s_rows = new std::vector<FrameRow>;
std::vector<std::string> *s_debug = new std::vector<std::string>;
std::string *s_out = new std::string(".");
bool s_opengl = false, s_correction = false, s_started = false;
SDL_Window *s_window = nullptr;

// The renderer of the run, once the runner has powered the GPU on (the
// OpenGL context needs the GPU's VRAM); false when it cannot start.
bool start_renderer()
{
    if (s_correction)
        psx_mod_set_native_wide_projection_correction(1);
    if (!s_opengl)
        return true;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "ws_demo: SDL video: %s\n", SDL_GetError());
        return false;
    }
    configure_core_gl_context_attributes();
    s_window = SDL_CreateWindow("ws_demo", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!s_window) {
        std::fprintf(stderr, "ws_demo: window: %s\n", SDL_GetError());
        return false;
    }
    gl_renderer_set_swap_interval(0);
    if (gl_renderer_init_context(s_window) != 1 || gr_backend() != RENDERER_BACKEND_OPENGL) {
        std::fprintf(stderr, "ws_demo: the OpenGL renderer did not start\n");
        return false;
    }
    return true;
}

void on_vblank()
{
    s_rows->push_back(FrameRow{s_frame_count, gpu_ws_present_native_43(), ws_nw_configured_offset(), psx_ws_x_margin()});
    WidescreenDebugInfo d{};
    gpu_ws_get_debug(&d);
    char line[2048];
    const int n = ws_debug_json(d, line, sizeof line);
    s_debug->emplace_back(line, (size_t)n);
    if (s_inner)
        s_inner();
}

void write_presented();

bool s_rows_written = false;

// The frame table and the debug snapshots; with report, a file that cannot
// be written is said on stderr.
void write_tables(bool report)
{
    const std::string path = (std::filesystem::path(*s_out) / "ws_frames.csv").string();
    if (FILE *f = std::fopen(path.c_str(), "w")) {
        std::fprintf(f, "frame,present_43,extra,margin\n");
        for (const FrameRow &r : *s_rows)
            std::fprintf(f, "%llu,%d,%d,%d\n", (unsigned long long)r.frame, r.present_43, r.extra, r.margin);
        std::fclose(f);
    } else if (report) {
        std::fprintf(stderr, "ws_demo: cannot write %s\n", path.c_str());
    }
    const std::string dpath = (std::filesystem::path(*s_out) / "ws_debug.jsonl").string();
    if (FILE *d = std::fopen(dpath.c_str(), "w")) {
        for (const std::string &line : *s_debug)
            std::fprintf(d, "%s\n", line.c_str());
        std::fclose(d);
    } else if (report) {
        std::fprintf(stderr, "ws_demo: cannot write %s\n", dpath.c_str());
    }
}

// The frame table, the debug snapshots and the presented picture, once the
// runner has returned: the OpenGL work this takes (reading the picture
// back, which may compile the driver's shaders) must not run from an exit
// handler, when the driver's own exit handlers may already have stopped its
// shader and cache threads.
void write_rows()
{
    s_rows_written = true;
    if (s_opengl && gr_backend() == RENDERER_BACKEND_OPENGL)
        gl_renderer_sync_cpu();
    uint64_t moved = 0;
    gpu_ws_native_wide_projection_correction(&moved);
    std::printf("ws_demo: projection vertices %llu, oversize triangles %llu\n", (unsigned long long)moved,
                (unsigned long long)(s_opengl ? gl_renderer_wide_triangle_recovery_count() : 0));
    std::fflush(stdout);
    write_tables(true);
    write_presented();
}

// A runner that ends the process itself (a fatal stop) still leaves the
// frame table and the snapshots; without a picture, and without touching
// the graphics driver.
void write_rows_at_exit()
{
    if (s_rows_written)
        return;
    s_rows_written = true;
    write_tables(false);
}

// The last frame as presented, RGB rows of width *w.
std::vector<uint8_t> presented(uint32_t *w, uint32_t *h)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const uint32_t dw = info.width ? (info.width > 1024 ? 1024 : info.width) : 320;
    const uint32_t dh = info.lines ? (info.lines > 512 ? 512 : info.lines) : 240;
    std::vector<uint8_t> disp((size_t)dw * dh * 3, 0);
    if (!info.display_disabled)
        for (uint32_t y = 0; y < dh; ++y)
            for (uint32_t x = 0; x < dw; ++x) {
                uint8_t *px = &disp[((size_t)y * dw + x) * 3];
                gpu_display_pixel_rgb(&info, x, y, &px[0], &px[1], &px[2]);
            }
    *w = dw;
    *h = dh;
    if (ws_native_wide_active()) {
        const uint32_t e = (uint32_t)ws_nw_configured_offset();
        std::vector<uint32_t> surf((size_t)4096 * 512);
        int sw = 0, sh = 0;
        if (gr_wide_dump_full(surf.data(), (int)surf.size(), &sw, &sh, (int)display_area_x) > 0 && sh >= 512) {
            // The surface is one scale-1 row per VRAM line from the display's top.
            const uint32_t ww = (uint32_t)sw;
            std::vector<uint8_t> out((size_t)ww * dh * 3, 0);
            for (uint32_t y = 0; y < dh; ++y)
                for (uint32_t x = 0; x < ww; ++x) {
                    const uint32_t p = surf[(size_t)((display_area_y + y) & 511u) * ww + x];
                    uint8_t *o = &out[((size_t)y * ww + x) * 3];
                    o[0] = (uint8_t)(p >> 16);
                    o[1] = (uint8_t)(p >> 8);
                    o[2] = (uint8_t)p;
                }
            *w = ww;
            return out;
        }
        const uint32_t ww = dw + 2 * e;
        std::vector<uint8_t> out((size_t)ww * dh * 3, 0);
        for (uint32_t y = 0; y < dh; ++y)
            std::copy_n(&disp[(size_t)y * dw * 3], dw * 3, &out[((size_t)y * ww + e) * 3]);
        *w = ww;
        return out;
    }
    const int xnum = ws_xnum, xden = ws_xden;
    if (ws_mode == 1 && xnum != xden && xnum > 0 && gpu_ws_present_native_43() == 0) {
        const uint32_t ww = (uint32_t)(((uint64_t)dw * (uint64_t)xden + (uint64_t)xnum / 2) / (uint64_t)xnum);
        std::vector<uint8_t> out((size_t)ww * dh * 3, 0);
        for (uint32_t y = 0; y < dh; ++y)
            for (uint32_t x = 0; x < ww; ++x) {
                const uint32_t sx = (uint32_t)(((uint64_t)x * dw) / ww);
                std::copy_n(&disp[((size_t)y * dw + sx) * 3], 3, &out[((size_t)y * ww + x) * 3]);
            }
        *w = ww;
        return out;
    }
    return disp;
}

void write_presented()
{
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> rgb = presented(&w, &h);
    const std::string path = (std::filesystem::path(*s_out) / "presented.png").string();
    FILE *f = std::fopen(path.c_str(), "wb");
    const int ok = f && png_write_channels(f, rgb.data(), w, h);
    if (!f || std::fclose(f) != 0 || !ok)
        std::fprintf(stderr, "ws_demo: cannot write %s\n", path.c_str());
}

[[noreturn]] void usage(const std::string &why)
{
    std::fprintf(stderr,
                 "ws_demo: %s\nusage: ws_demo --exe PSXEXE --game-toml FILE [--aspect NUM:DEN] "
                 "[--mode off|squash|native] [--renderer software|opengl] [--projection-correction on|off] "
                 "[--frames N] [--out DIR]\n",
                 why.c_str());
    std::exit(2);
}

}  // namespace

// The runner installs its VBlank callback through here.
extern "C" void __wrap__Z23gpu_set_vblank_callbackPFvvE(GpuVblankCallback fn)
{
    if (fn && !s_started) {
        s_started = true;
        if (!start_renderer())
            std::_Exit(1);
        std::atexit(write_rows_at_exit);
    }
    s_inner = fn;
    __real__Z23gpu_set_vblank_callbackPFvvE(fn ? on_vblank : nullptr);
}

int main(int argc, char **argv)
{
    std::string exe, toml, frames = "300";
    int num = 16, den = 9, mode = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            usage(a + " needs a value");
        const std::string v = argv[++i];
        if (a == "--exe")
            exe = v;
        else if (a == "--game-toml")
            toml = v;
        else if (a == "--frames")
            frames = v;
        else if (a == "--out")
            *s_out = v;
        else if (a == "--aspect") {
            if (std::sscanf(v.c_str(), "%d:%d", &num, &den) != 2 || num <= 0 || den <= 0)
                usage("--aspect needs NUM:DEN");
        } else if (a == "--mode") {
            if (v == "off")
                mode = 0;
            else if (v == "squash")
                mode = 1;
            else if (v == "native")
                mode = 2;
            else
                usage("--mode is off, squash or native");
        } else if (a == "--renderer") {
            if (v != "software" && v != "opengl")
                usage("--renderer is software or opengl");
            s_opengl = v == "opengl";
        } else if (a == "--projection-correction") {
            if (v != "on" && v != "off")
                usage("--projection-correction is on or off");
            s_correction = v == "on";
        } else {
            usage("unknown option " + a);
        }
    }
    if (exe.empty() || toml.empty())
        usage("--exe and --game-toml are required");
    try {
        ws_apply_game_config(KorvantelV4::load_game_config(toml));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ws_demo: %s\n", e.what());
        return 1;
    }
    if (s_opengl)
        gr_set_backend(RENDERER_BACKEND_OPENGL);
    gpu_ws_configure(num, den, 0, 0, mode);
    std::vector<std::string> args = {"psxrun", "--exe", exe, "--frames", frames, "--out", *s_out};
    std::vector<char *> av;
    for (std::string &s : args)
        av.push_back(s.data());
    av.push_back(nullptr);
    const int rc = psxrun_main((int)args.size(), av.data());
    if (s_started)
        write_rows();
    return rc;
}
