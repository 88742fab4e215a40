// The guest run, the exit trace and the shut-down.
#include "host/startup_run.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <SDL.h>

#include "diag/crash_trace.h"
#include "diag/debug_server.h"
#include "diag/psx_fatal.h"
#include "gpu/gl/gl_render_thread.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/sw_renderer.h"
#include "gpu/vk_backend.h"
#include "host/audio_stream.h"
#include "host/fast_forward.h"
#include "host/frontend_state.h"
#include "host/frontend_setters.h"
#include "host/game_window.h"
#include "host/host_events.h"
#include "host/lobby.h"
#include "host/netplay.h"
#include "host/netplay_input.h"
#include "host/present_cadence.h"
#include "host/startup_contexts.h"
#include "host/local_mouse.h"
#include "host/sdl_layer.h"
#include "machine/interrupts.h"
#include "machine/memcard.h"
#include "mods/mod_netplay.h"
#include "overlay/overlay_capture.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/fntrace.h"
#include "runtime/precise_slice.h"
#include "runtime/psx_runloop.h"
#include "runtime/run_counts.h"
#include "runtime/traps.h"
#include "state/rewind.h"
#include "platform/file.h"
#include "platform/process.h"

bool startup_write_exit_trace(CPUState &cpu, const char *path)
{
    FILE *f = platform_fopen_output(path);
    if (!f)
        return false;
    const uint64_t seq = g_fntrace_seq;
    std::fprintf(f,
                 "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n"
                 "  \"fntrace_seq\": %llu,\n  \"tail\": [\n",
                 cpu.pc, cpu.gpr[31], cpu.gpr[29], (unsigned long long)seq);
    const uint64_t n = g_fntrace_ring ? (seq < 128 ? seq : 128) : 0;
    for (uint64_t k = 0; k < n; ++k) {
        const uint64_t s = seq - n + k;
        const PsxFntraceEntry &e = g_fntrace_ring[s & (PSX_FNTRACE_RING_SIZE - 1)];
        std::fprintf(f,
                     "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                     "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                     (unsigned long long)s, e.frame, e.addr, e.ra, e.sp, e.a0, e.a1, k + 1 < n ? "," : "");
    }
    std::fprintf(f, "  ],\n  \"stack\": [\n");
    const uint32_t base = (cpu.gpr[29] - 64u) & ~3u;
    for (uint32_t i = 0; i < 40; ++i) {
        const uint32_t addr = base + 4u * i;
        const uint32_t val = cpu.mem.mem_read32 ? cpu.mem.mem_read32(addr) : 0u;
        std::fprintf(f, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, val, i < 39 ? "," : "");
    }
    std::fprintf(f, "  ]\n}\n");
    return std::fclose(f) == 0;
}

void shutdown_runtime()
{
    psx_local_mouse_clear();
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    autocompile_shutdown();
    overlay_autocapture_shutdown();
    overlay_capture_wait_pending();
    overlay_capture_write_json();
    sdl_audio_shutdown();
    player_devices_close_all();
    debug_server_shutdown();
}

namespace {

bool returning_to_lobby() { return psx_return_to_lobby_requested() && g_netplay_from_lobby; }

// The way back to the lobby after a session from the lobby ended (in this
// build: its netplay start failed): everything the session opened goes,
// the lobby forgets the launch, and main ends with status 0.
int startup_return_to_lobby()
{
    if (g_netplay_vsync_forced_off) {
        g_netplay_vsync_forced_off = 0;
        apply_present_cadence();
    }
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    sdl_audio_shutdown();
    player_devices_close_all();
    gl_renderer_render_thread_stop();
    startup_close_hidden_gl();
    if (g_vk_active)
        vk_renderer_shutdown();
    if (g_gl_active)
        gl_renderer_shutdown();
    g_gl_active = g_vk_active = false;
    sw_present_release();
    if (sdl_window)
        SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    netplay_scale_locks_clear();
    gl_renderer_set_cpu_auth_dual(0);
    sw_set_faithful_authority(0);
    psx_lobby_set_ready(0);
    psx_lobby_clear_launch_pending();
    psx_clear_return_to_lobby();
    KorvantelV4::mod_runtime_end_netplay();
    psx_lobby_disconnect();
    sdl_layer_quit();
    std::fflush(stdout);
    return 0;
}

// A running session: both peers are admitted at tick 0 before the guest
// starts, and the run is set up for lockstep (no vsync wait, no idle
// skipping, no movie skipping). Returns false when the session ended
// during the wait and the run goes back to the lobby.
bool startup_netplay_pre_roll()
{
    if (!psx_netplay_active())
        return true;
    sdl_layer_pump_events();
    sdl_layer_flush_quit_events();
    std::printf("korvantel: netplay waiting for peer START + tick-0 admit\xE2\x80\xA6\n");
    std::fflush(stdout);
    netplay_barrier_admit(-1);
    if (psx_return_to_lobby_requested())
        return false;
    g_netplay_vsync_forced_off = 1;
    apply_present_cadence();
    if (g_idle_skip_enabled > 0) {
        g_idle_skip_enabled = 0;
        std::printf("korvantel: netplay \xE2\x80\x94 idle_skip forced off\n");
        std::fflush(stdout);
    }
    g_auto_skip_fmv = 0;
    std::printf("korvantel: netplay lockstep armed (sim_tick=%u, vsync off)\n", (unsigned)psx_netplay_sim_tick());
    std::fflush(stdout);
    return true;
}

}  // namespace

namespace {

// The exit line saying how much of the run was translated code: calls into
// the BIOS module's translated code and into the game's (two separate
// counts), then the instructions the interpreter ran, and how many of them
// came from the game's text.
void print_run_counts()
{
    const PsxRunCounts counts = psx_run_counts();
    std::printf("korvantel runtime: translated calls: BIOS %llu, game %llu; interpreted instructions: %llu, of them "
                "the game's %llu\n",
                (unsigned long long)counts.translated_calls, (unsigned long long)counts.translated_game_calls,
                (unsigned long long)counts.interpreted_instructions,
                (unsigned long long)counts.interpreted_game_instructions);
}

}  // namespace

int startup_run_guest(StartupRun &run)
{
    if (!startup_netplay_pre_roll())
        return startup_return_to_lobby();
    if (returning_to_lobby())
        return startup_return_to_lobby();
    psx_scheduler_run(&run.cpu);
    if (returning_to_lobby())
        return startup_return_to_lobby();
    startup_write_exit_trace(run.cpu, "psx_cps_exit_trace.json");
    char fault[192];
    if (psx_flow_end_fault(fault, sizeof fault))
        trap_crash(fault);
    const char *halt = std::getenv("PSX_EXIT_HALT");
    if (halt && halt[0] && halt[0] != '0')
        psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
    std::printf("korvantel runtime: execution completed, PC=0x%08X\n", run.cpu.pc);
    print_run_counts();
    char slice_diag[256];
    psx_precise_slice_diag_line(slice_diag, sizeof slice_diag);
    std::printf("korvantel runtime: %s\n", slice_diag);
    std::fflush(stdout);
    psx_crash_trace_soft_exit_began();
    shutdown_runtime();
    startup_close_host();
    // A signal that came while the guest finished still names the status.
    const int sig = psx_crash_trace_soft_exit_signal();
    return sig ? 128 + sig : 0;
}

void startup_close_host()
{
    // The render thread draws (generated frames too) until it is stopped:
    // it must not outlive the display.
    gl_renderer_render_thread_stop();
    startup_close_hidden_gl();
    if (g_gl_active)
        gl_renderer_shutdown();
    if (g_vk_active)
        vk_renderer_shutdown();
    g_gl_active = g_vk_active = false;
    sw_present_release();
    if (sdl_window)
        SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    sdl_layer_quit();
}

void startup_end_process(int status)
{
    // Every end of the run says how much of it was translated.
    print_run_counts();
    psx_crash_trace_soft_exit_began();
    shutdown_runtime();
    startup_close_host();
    std::fflush(stdout);
    std::exit(status);
}

void startup_end_process_on_signal()
{
    if (const int sig = psx_crash_trace_soft_exit_signal()) {
        startup_end_process(128 + sig);
    }
    // Output piped into a reader that has stopped reading (SIGPIPE itself
    // is ignored): the run ends as a broken pipe would have ended it, but
    // through the shut-down, with its report.
    if (platform_output_reader_gone(stdout) || platform_output_reader_gone(stderr)) {
        psx_crash_trace_set_exit_origin("SIGPIPE");
        startup_end_process(128 + SIGPIPE);
    }
}
