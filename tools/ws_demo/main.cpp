// ws_demo: runs a PS-X EXE headless (the runner's outputs in DIR) with a
// game.toml's widescreen settings, a display aspect and a widescreen mode,
// and writes DIR/ws_frames.csv: per frame the decision (1 = shown at 4:3),
// the native-wide extra columns per side E and the cull margin.
//
//   ws_demo --exe PSXEXE --game-toml FILE [--aspect NUM:DEN] [--mode off|squash|native]
//           [--frames N] [--out DIR]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "gpu/gpu.h"
#include "gpu/ws_state.h"
#include "host/frontend_state.h"
#include "widescreen/ws_config_apply.h"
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
std::string *s_out = new std::string(".");

void on_vblank()
{
    s_rows->push_back(FrameRow{s_frame_count, gpu_ws_present_native_43(), ws_nw_configured_offset(), psx_ws_x_margin()});
    if (s_inner)
        s_inner();
}

void write_rows()
{
    const std::string path = (std::filesystem::path(*s_out) / "ws_frames.csv").string();
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "ws_demo: cannot write %s\n", path.c_str());
        return;
    }
    std::fprintf(f, "frame,present_43,extra,margin\n");
    for (const FrameRow &r : *s_rows)
        std::fprintf(f, "%llu,%d,%d,%d\n", (unsigned long long)r.frame, r.present_43, r.extra, r.margin);
    std::fclose(f);
}

[[noreturn]] void usage(const std::string &why)
{
    std::fprintf(stderr,
                 "ws_demo: %s\nusage: ws_demo --exe PSXEXE --game-toml FILE [--aspect NUM:DEN] "
                 "[--mode off|squash|native] [--frames N] [--out DIR]\n",
                 why.c_str());
    std::exit(2);
}

}  // namespace

// The runner installs its VBlank callback through here.
extern "C" void __wrap__Z23gpu_set_vblank_callbackPFvvE(GpuVblankCallback fn)
{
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
    gpu_ws_configure(num, den, 0, 0, mode);
    std::atexit(write_rows);
    std::vector<std::string> args = {"psxrun", "--exe", exe, "--frames", frames, "--out", *s_out};
    std::vector<char *> av;
    for (std::string &s : args)
        av.push_back(s.data());
    av.push_back(nullptr);
    return psxrun_main((int)args.size(), av.data());
}
