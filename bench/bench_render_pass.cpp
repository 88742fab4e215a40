// Render passes: a kept pass over 2 MiB of guest RAM (checkpoint, callback,
// rollback; the renderer's half is a stand-in that accepts every pass), the
// allocations a steady stream of passes makes (the counter "allocs" must be
// 0), and guest reads outside passes, RAM and I/O, whose cost the pass gates
// must leave as it was; and the same kept transaction with the OpenGL
// renderer's half on llvmpipe (a private Xvfb): one stereo eye of 320 x 240
// at scale 2, whose backups, capture and restore run for real.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "gpu/gl/gl_render_pass.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "tests/support/xvfb.h"
#include "bench/bench_machine.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/psx_ram_geometry.h"
#include "machine/timers.h"
#include "render/render_pass.h"
#include "runtime/psx_cpu_state.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (its public interface).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

namespace {

// The renderer's half: the OpenGL renderer's operations, but ready for
// passes and with nothing to back up.
RenderPassBackend ready_backend() {
    RenderPassBackend b{gl_renderer_pass_unavailable, gl_renderer_stereo_unavailable, gl_renderer_local_view_unavailable,
                        gl_renderer_pass_begin, gl_renderer_stereo_begin, gl_renderer_local_view_begin,
                        gl_renderer_pass_end, gl_renderer_local_view_end, gl_renderer_stereo_end,
                        gl_renderer_stereo_reset, gl_renderer_stereo_stage_reset, gl_renderer_stereo_publish,
                        gl_renderer_stereo_set_presentation, gl_renderer_pass_set_flip_shown,
                        gl_renderer_pass_begin_diag, gl_renderer_pass_leaks, gl_renderer_pass_verify_vram,
                        gl_renderer_pass_note_cost, gl_renderer_pass_service_presents, gl_renderer_pass_plan};
    b.pass_unavailable = [] { return 0; };
    b.pass_begin = [](int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 1; };
    b.pass_end = [](uint32_t, int32_t) {};
    return b;
}
const RenderPassBackend kReady = ready_backend();

uint64_t g_allocs = 0;
#if defined(__SANITIZE_ADDRESS__)
void on_malloc(const volatile void *, size_t) { ++g_allocs; }
void on_free(const volatile void *) {}
#endif

CPUState *bench_cpu() {
    static CPUState ctx{};
    static bool ready = false;
    if (!ready) {
        bench_machine_boot(ctx, "bench_render_pass");
        render_pass_set_backend(&kReady);
        render_pass_reset_session();
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
#endif
        ready = true;
    }
    return &ctx;
}

// Stores a few words and keeps the picture.
int32_t draw(CPUState *cpu, void *, uint32_t) {
    for (uint32_t k = 0; k < 64; ++k) cpu->mem.mem_write32(0x80100000u + 4 * k, k);
    return 1;
}

void BM_KeptPass2MiB(benchmark::State &state) {
    CPUState *ctx = bench_cpu();
    const RenderPassRequest req{16, 0x8000, 0, 0, 320, 240};
    render_transaction(ctx, &req, draw, nullptr, RENDER_PASS_KIND_PASS);  // first pass sizes the buffers
    // Steady passes: counted apart from the timing loop, whose own
    // bookkeeping may allocate.
    const uint64_t allocs0 = g_allocs;
    for (int k = 0; k < 100; ++k) render_transaction(ctx, &req, draw, nullptr, RENDER_PASS_KIND_PASS);
    const uint64_t steady_allocs = g_allocs - allocs0;
    int64_t kept = 0;
    for (auto _ : state) kept += render_transaction(ctx, &req, draw, nullptr, RENDER_PASS_KIND_PASS);
    RenderPassStats s;
    render_pass_get_stats(&s);
    state.counters["kept"] = (double)kept / (double)state.iterations();
    state.counters["last_ms"] = s.last_pass_ms;
    state.counters["restore_ms"] = s.avg_restore_ms;
    state.counters["allocs"] = (double)steady_allocs;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeptPass2MiB)->Unit(benchmark::kMillisecond);

// The OpenGL renderer on a hidden window of a private X server, scale 2, a
// 320 x 240 display; false without one.
bool opengl_up() {
    static int up = -1;
    if (up >= 0) return up == 1;
    up = 0;
    static XvfbServer xvfb;  // stopped at exit
    if (!xvfb.ok() || SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_Window *w = SDL_CreateWindow("bench_render_pass", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!w) return false;
    gr_set_backend(RENDERER_BACKEND_OPENGL);
    gr_set_scale(2);
    gpu_set_power_on_video_mode(0);
    gpu_init();
    gpu_set_vblank_callback(nullptr);
    if (!gl_renderer_init_context(w)) return false;
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 8u * 320u) << 12);
    gpu_write_gp1(0x07000000u | 16u | 256u << 10);
    gpu_write_gp1(0x08000001u);
    up = gl_renderer_stereo_unavailable() == 0 ? 1 : 0;
    return up == 1;
}

void BM_KeptEyeOpenGl2MiB(benchmark::State &state) {
    CPUState *ctx = bench_cpu();
    if (!opengl_up()) {
        state.SkipWithError("no X server or OpenGL 3.3");
        return;
    }
    render_pass_set_backend(nullptr);
    render_pass_reset_session();
    const RenderPassRequest req{16, 0x8000, 0, 0, 320, 240};
    render_transaction(ctx, &req, draw, nullptr, 0);  // sizes the backups and the eye texture
    const uint64_t allocs0 = g_allocs;
    for (int k = 0; k < 20; ++k) render_transaction(ctx, &req, draw, nullptr, 0);
    const uint64_t steady_allocs = g_allocs - allocs0;
    int64_t kept = 0;
    for (auto _ : state) kept += render_transaction(ctx, &req, draw, nullptr, 0);
    RenderPassStats s;
    render_pass_get_stats(&s);
    state.counters["kept"] = (double)kept / (double)state.iterations();
    state.counters["last_ms"] = s.last_pass_ms;
    state.counters["begin_ms"] = s.avg_begin_ms;
    state.counters["end_ms"] = s.avg_end_ms;
    state.counters["restore_ms"] = s.avg_restore_ms;
    state.counters["allocs"] = (double)steady_allocs;  // the GL driver's own included
    state.SetItemsProcessed(state.iterations());
    render_pass_set_backend(&kReady);
    render_pass_reset_session();
}
BENCHMARK(BM_KeptEyeOpenGl2MiB)->Unit(benchmark::kMillisecond);

void BM_RamReadOutsidePass(benchmark::State &state) {
    CPUState *ctx = bench_cpu();
    uint32_t addr = 0x80010000u, sum = 0;
    for (auto _ : state) {
        sum += ctx->mem.mem_read32(addr);
        addr = 0x80010000u + ((addr + 4) & 0xFFFFu);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RamReadOutsidePass);

void BM_IoReadOutsidePass(benchmark::State &state) {
    CPUState *ctx = bench_cpu();
    uint32_t sum = 0;
    for (auto _ : state) sum += ctx->mem.mem_read32(0x1F801074u);  // I_MASK
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IoReadOutsidePass);

}  // namespace
