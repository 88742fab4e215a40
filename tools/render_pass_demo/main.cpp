// render_pass_demo: a guest routine draws a square that moves 8 pixels to
// the right every guest frame on a 320 x 240 display. The OpenGL renderer
// blends in hold mode at 120 presents per second from 59.94 guest frames,
// following guest flips; after every guest frame the demo plans that
// frame's render passes, and each pass moves the square to its in-between
// position with a motion set on the position word and runs the routine
// again. Promoted generations are dumped as DIR/gGGG_FF_aPPPPP.png (frame
// FF at phase PPPPP of the generation's span) and the render-pass counters
// are written to DIR/stats.txt, one "key value" a line. The presenter runs
// on a virtual clock that advances by what it waits (and a little per
// reading), so every run plans the same phases on any machine.
//
//   render_pass_demo --out DIR [--frames N] [--scale S]
//
// Needs an X display with OpenGL 3.3 (Xvfb with Mesa will do).
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "diag/psx_fatal.h"
#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_render_pass.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/psx_ram_geometry.h"
#include "machine/timers.h"
#include "render/motion_set.h"
#include "render/render_pass.h"
#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/psx_cpu_state.h"
#include "square_routine.h"

namespace {

constexpr uint32_t kCode = 0x80010000u;  // the routine
constexpr uint32_t kData = 0x80020000u;  // the square's x position
constexpr uint32_t kCodeEnd = kCode + sizeof kSquareRoutine;

struct Demo {
    CPUState cpu{};
    MotionSet *motion = nullptr;
    uint64_t pass_draws = 0;
};

// The virtual clock, in nanoseconds.
uint64_t s_clock_ns = 1000000000ull;
uint64_t clock_now() { return s_clock_ns += 20000; }
void clock_sleep(uint32_t us) { s_clock_ns += (uint64_t)us * 1000u; }
const GlInterpClock kClock{clock_now, 1000000000ull, clock_sleep};

// The OpenGL renderer's half, but each pass is noted at a fixed cost of
// 1 ms on the virtual clock: the planner weighs the cost against the
// presenter's waits, which that clock counts, so both must be on it.
void note_virtual_cost(uint64_t) { gl_renderer_pass_note_cost(kClock.freq / 1000u); }
RenderPassBackend demo_backend() {
    return RenderPassBackend{gl_renderer_pass_unavailable,  gl_renderer_stereo_unavailable,
                             gl_renderer_local_view_unavailable, gl_renderer_pass_begin,
                             gl_renderer_stereo_begin,      gl_renderer_local_view_begin,
                             gl_renderer_pass_end,          gl_renderer_local_view_end,
                             gl_renderer_stereo_end,        gl_renderer_stereo_reset,
                             gl_renderer_stereo_stage_reset, gl_renderer_stereo_publish,
                             gl_renderer_stereo_set_presentation, gl_renderer_pass_set_flip_shown,
                             gl_renderer_pass_begin_diag,   gl_renderer_pass_leaks,
                             gl_renderer_pass_verify_vram,  note_virtual_cost,
                             gl_renderer_pass_service_presents, gl_renderer_pass_plan};
}
const RenderPassBackend kDemoBackend = demo_backend();

void ram_write_word(uint32_t addr, uint32_t value) { std::memcpy(g_psx_ram + (addr & g_psx_ram_mask), &value, 4); }

// Runs the routine to its return.
int draw_square(CPUState *cpu) {
    cpu->gpr[4] = kData;
    cpu->gpr[31] = kCodeEnd;
    return dirty_ram_run_span(cpu, kCode, kCodeEnd, 10000);
}

// A pass: the square at the phase's in-between position. The generation
// opened after guest frame f is shown from frame f + 1 on (its first image
// is taken again when it is promoted), so phase p stands for f + 1 + p; the
// square moves at a constant speed, so the motion set's pair (f - 1, f)
// extrapolates there exactly.
int32_t pass_draw(CPUState *cpu, void *user, uint32_t phase) {
    Demo *d = static_cast<Demo *>(user);
    psx_motion_apply(d->motion, 2.0 + (double)phase / 65536.0);
    if (!psx_mod_run_guest_span(cpu, kCode, kCodeEnd)) return 0;
    ++d->pass_draws;
    return 1;
}

bool boot_machine(Demo *d, const std::string &dir) {
    const std::string rom = dir + "/render_pass_demo_rom." + std::to_string(getpid()) + ".bin";
    {
        std::vector<uint8_t> blank(0x80000, 0);
        FILE *f = std::fopen(rom.c_str(), "wb");
        if (!f) return false;
        std::fwrite(blank.data(), 1, blank.size(), f);
        std::fclose(f);
    }
    psx_ram_reset_size_request();
    memory_init(rom.c_str());
    std::remove(rom.c_str());
    d->cpu.ld_pending_reg = PSX_LD_NONE;
    d->cpu.ld_last = PSX_LD_NONE;
    memory_install_ops(&d->cpu);
    memory_set_sr_ptr(&d->cpu.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&d->cpu.cop0[PSX_COP0_CAUSE]);
    psx_cycles_reset_for_boot();
    timers_init();
    interrupts_init();
    std::memcpy(g_psx_ram + (kCode & g_psx_ram_mask), kSquareRoutine, sizeof kSquareRoutine);
    dirty_ram_mark_executable_range(kCode & g_psx_ram_mask, (uint32_t)sizeof kSquareRoutine);
    return true;
}

void display_320x240() {
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 8u * 320u) << 12);
    gpu_write_gp1(0x07000000u | 16u | 256u << 10);
    gpu_write_gp1(0x08000001u);
    for (uint32_t w : {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u}) gpu_write_gp0(w);
}

void write_stats(const std::string &path, int frames, const Demo &d) {
    RenderPassStats s{};
    render_pass_get_stats(&s);
    GlPassDiag g{};
    gl_renderer_pass_diag(&g);
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) return;
    std::fprintf(f, "frames %d\n", frames);
    std::fprintf(f, "plans %llu\nplanned %llu\npasses %llu\npass_draws %llu\n", (unsigned long long)s.plans,
                 (unsigned long long)s.planned, (unsigned long long)s.passes, (unsigned long long)d.pass_draws);
    std::fprintf(f, "aborted %llu\nwatchdog %llu\nvram_leaks %llu\ndevice_reads %llu\nbegin_refused %llu\n",
                 (unsigned long long)s.aborted, (unsigned long long)s.watchdog, (unsigned long long)s.vram_leaks,
                 (unsigned long long)s.device_reads, (unsigned long long)s.begin_refused);
    std::fprintf(f, "verify_mismatch %llu\ndisabled %d\n", (unsigned long long)s.verify_mismatch, s.disabled);
    std::fprintf(f, "promotions %llu\npass_presents %llu\njournaled %llu\nleaks %llu\n",
                 (unsigned long long)g.promotions, (unsigned long long)g.pass_presents,
                 (unsigned long long)gl_renderer_pass_journaled(), (unsigned long long)gl_renderer_pass_leaks());
    if (s.last_failure.reason) std::fprintf(f, "last_failure %s\n", s.last_failure.reason);
    std::fclose(f);
}

[[noreturn]] void halt(const char *msg) {
    std::fprintf(stderr, "render_pass_demo: halted: %s\n", msg ? msg : "");
    std::exit(3);
}

}  // namespace

int main(int argc, char **argv) {
    std::string out = ".";
    int frames = 24, scale = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else if (a == "--frames" && i + 1 < argc) {
            frames = std::atoi(argv[++i]);
        } else if (a == "--scale" && i + 1 < argc) {
            scale = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: render_pass_demo --out DIR [--frames N] [--scale S]\n");
            return 2;
        }
    }
    if (frames < 2 || frames > 600 || scale < 1 || scale > 8) {
        std::fprintf(stderr, "render_pass_demo: --frames takes 2..600 and --scale 1..8\n");
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    psx_fatal_set_handler(halt);

    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "render_pass_demo: no video: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_Window *window =
        SDL_CreateWindow("render_pass_demo", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) {
        std::fprintf(stderr, "render_pass_demo: no window: %s\n", SDL_GetError());
        return 1;
    }

    Demo *d = new Demo;
    if (!boot_machine(d, out)) {
        std::fprintf(stderr, "render_pass_demo: cannot write in %s\n", out.c_str());
        return 1;
    }
    gr_set_backend(RENDERER_BACKEND_OPENGL);
    gr_set_scale(scale);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    gpu_set_vblank_callback(nullptr);
    if (!gl_renderer_init_context(window)) {
        std::fprintf(stderr, "render_pass_demo: no OpenGL 3.3 context\n");
        return 1;
    }
    display_320x240();
    gl_interp_set_clock(&kClock);
    gl_renderer_set_interpolation(1, 60.0, 120, 59.94, 2);
    gl_renderer_set_interpolation_source(1);
    render_pass_set_backend(&kDemoBackend);
    render_pass_reset_session();
    gl_renderer_pass_dump_arm(out.c_str(), frames);
    d->motion = psx_motion_set_create(8);

    const RenderPassFrameRequest req{sizeof(RenderPassFrameRequest), 1, 0, 0, 0, 320, 240};
    const MotionLimits limits{64.0, 0.0};
    for (int f = 0; f < frames; ++f) {
        ram_write_word(kData, 16u + 8u * (uint32_t)f);
        psx_motion_begin(d->motion, (uint32_t)f);
        psx_motion_track(d->motion, MOTION_WORD, kData, 1);
        psx_motion_prepare(d->motion, &limits, nullptr);
        if (draw_square(&d->cpu) != 1) {
            std::fprintf(stderr, "render_pass_demo: the guest routine did not return\n");
            return 1;
        }
        gl_renderer_present_vram(0, 0, 320, 240, false, false);
        psx_mod_render_pass_frame(&d->cpu, &req, pass_draw, d);
    }
    write_stats(out + "/stats.txt", frames, *d);
    std::printf("render_pass_demo: %d frames, %llu in-between frames drawn; %s/stats.txt\n", frames,
                (unsigned long long)d->pass_draws, out.c_str());
    gl_interp_set_clock(nullptr);
    render_pass_set_backend(nullptr);
    gl_renderer_shutdown();
    psx_motion_set_destroy(d->motion);
    delete d;
    return 0;
}
