#include "host/vblank.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "runtime/bios_hle.h"
#include "runtime/fntrace.h"
#include "machine/mdec.h"
#include "machine/psx_cycle_scale.h"
#include "runtime/psx_runloop.h"
#include "machine/sio.h"
#include "disc/cdrom.h"
#include "render/frame_pacer.h"
#include "gpu/gpu.h"
#include "host/fast_forward.h"
#include "host/frame_present.h"
#include "diag/crash_trace.h"
#include "diag/trace_rings.h"
#include "gpu/gl/gl_frame_gen.h"
#include "gpu/gl/gl_render_thread.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gr_backend.h"
#include "gpu/vk_backend.h"
#include "gpu/ws_state.h"
#include "host/audio_stream.h"
#include "host/dynres.h"
#include "host/frame_diag.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "host/host_input.h"
#include "host/savestate_menu.h"
#include "host/vblank_input.h"
#include "state/rewind.h"
#include "state/rollback.h"
#include "host/osd.h"
#include "host/post_load_probe.h"
#include "host/frontend_state.h"
#include "host/game_window.h"
#include "host/present_cadence.h"
#include "host/sdl_layer.h"
#include "host/startup_run.h"
#include "platform/clock.h"

int g_low_latency_input = 1;
int g_render_thread = 0;
int g_render_thread_frames = 2;
int g_present_thread = 0;
int g_present_thread_slots = 3;
int g_frame_generation = 0;
int g_frame_generation_method = 0;
int g_offline_pad_count = 1;
int g_ws_adaptive_view = 0;
int g_ws_adaptive_max_num = 16;
int g_ws_adaptive_max_den = 9;
int g_hotkey_pad_rewind = 1272;
int g_hotkey_pad_save_state_menu = 2040;
int g_hotkey_pad_fast_forward = 1528;
int g_hotkey_pad_fast_forward_toggle = 0;
uint32_t g_direct_shortcut_allowed = 0;
int g_rewind_enabled = 0;
uint64_t g_frame_report_wait_ticks = 0;

static FramePacer s_frame_pacer{};
static std::vector<void (*)()> s_mod_frame_hooks;
static VblankOutcome s_last{};

FramePacer *frontend_frame_pacer() { return &s_frame_pacer; }
VblankOutcome frontend_last_vblank() { return s_last; }

void mod_register_frame_hook(void (*hook)())
{
    if (hook)
        s_mod_frame_hooks.push_back(hook);
}

bool adaptive_display_aspect(int w, int h, int max_num, int max_den, int *num, int *den)
{
    if (w <= 0 || h <= 0)
        return false;
    if ((int64_t)(w - 1) * 3 > (int64_t)4 * h) {
        if (max_num > 0 && max_den > 0 && (int64_t)w * max_den >= (int64_t)h * max_num) {
            *num = max_num;
            *den = max_den;
        } else {
            const int g = std::gcd(w, h);
            *num = w / g;
            *den = h / g;
        }
    } else {
        *num = 4;
        *den = 3;
    }
    return true;
}

// The pacing wait of a presented VBlank, unless the OpenGL interpolation
// owns the cadence.
static bool pace_frame()
{
    const bool interp_owns = g_frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence();
    if (interp_owns || g_frame_period_ms <= 0.0)
        return false;
    const uint64_t t0 = platform_clock_ns();
    const uint64_t c0 = SDL_GetPerformanceCounter();
    frame_pacer_wait(&s_frame_pacer, g_frame_period_ms);
    g_frame_report_wait_ticks += platform_clock_ns() - t0;
    const uint64_t waited = SDL_GetPerformanceCounter() - c0;
    runtime_perf_add_pacer(waited);
    dynres_note_pacer_wait(waited);
    latency_ring_mark(1);
    return true;
}

static VblankOutcome vblank_body()
{
    VblankOutcome out{};
    // An interrupt or termination signal ends the run here, on this thread.
    startup_end_process_on_signal();
    psx_scheduler_top_level_resume_clear();
    ++s_frame_count;
    freeze_heartbeat_publish();
    frame_diag_vblank();
    // Capture first, then the compile provider: a capture the tick asks
    // for can be compiled and a finished shard published in the same frame.
    const CodeProvider *provider = code_provider_active();
    void (*poll)() = provider ? provider->poll_main : nullptr;
    if (runtime_perf_on()) {
        const uint64_t c0 = SDL_GetPerformanceCounter();
        overlay_autocapture_tick();
        const uint64_t c1 = SDL_GetPerformanceCounter();
        runtime_perf_add_autocapture(c1 - c0);
        if (poll) {
            poll();
            runtime_perf_add_provider_poll(SDL_GetPerformanceCounter() - c1);
        }
    } else {
        overlay_autocapture_tick();
        if (poll)
            poll();
    }

    psx_local_mouse_begin(sdl_window, local_mouse_live(0));
    vblank_claim_p1_buttons();

    if (!g_headless) {
        psx_local_mouse_begin(sdl_window, local_mouse_live(0));
        if (!drain_host_events())
            return out;
        vblank_pad_hotkeys();
        // Rewind counts the frame and animates its strip (its slide out
        // after a close runs here, outside the pause loop).
        psx_rewind_note_frame();
        psx_rewind_present_tick(SDL_GetTicks());
        if (savestate_menu_open)
            savestate_menu_host_pause_loop();
        if (psx_rewind_is_open())
            rewind_host_pause_loop();
    }

    // Pads into the serial port (no netplay in this build).
    mod_controller_source_begin_frame();
    vblank_sample_pads();
    controller_rumble_step();

    latency_ring_frame_begin();
    cdrom_savestate_boost_vblank();

    // Load acceleration and movie skipping.
    const int loading = fntrace_is_game_started() && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active());
    const int accelerated = load_acceleration_step(loading, psx_netplay_active());
    const int turbo = psx_bios_hle_boot_turbo_active() || accelerated;
    out.turbo = turbo;
    load_transition_note(cdrom_data_read_active(), loading, turbo, load_acceleration_run());
    int movie_skip = 0;
    if (g_auto_skip_fmv && !psx_netplay_active())
        movie_skip = movie_skip_step(mdec_get_decode_count(), cdrom_xa_stream_active());

    sdl_audio_update(movie_skip, turbo);
    fast_forward_set_presentation(movie_skip ? 1 : turbo);
    for (void (*hook)() : s_mod_frame_hooks)
        hook();

    // Adaptive display aspect.
    if (g_ws_adaptive_view && sdl_window) {
        int w = 0, h = 0, num = 4, den = 3;
        SDL_GetWindowSize(sdl_window, &w, &h);
        if (adaptive_display_aspect(w, h, g_ws_adaptive_max_num, g_ws_adaptive_max_den, &num, &den)) {
            if (g_ws_native_wide && num * 3 > den * 4)
                gl_renderer_fit_wide_aspect(gpu_ws_display_width(), &num, &den);
            if (num != g_video_aspect_num || den != g_video_aspect_den) {
                g_video_aspect_num = num;
                g_video_aspect_den = den;
                gl_renderer_set_display_aspect(num, den);
                vk_renderer_set_display_aspect(num, den);
                if (sdl_renderer) {
                    g_logical_w = g_video_scale * num * 480 / den;
                    sdl_layer_set_render_logical_presentation(sdl_renderer, g_logical_w, g_video_scale * 480);
                }
                refresh_widescreen_projection();
            }
        }
    }
    // Widescreen upkeep.
    if (g_ws_engaged) {
        refresh_widescreen_projection();
    } else if (fntrace_is_game_started()) {
        g_ws_engaged = true;
        g_ws_projection_mode = -1;
        refresh_widescreen_projection();
    }

    if (g_headless) {
        out.skipped = 1;
        return out;
    }
    if (sdl_window)
        refresh_host_display_cadence(0, 0);
    uint8_t keys[512];
    psx_keybinds_host_keys(sdl_layer_keyboard_state(), keys);

    // Manual fast-forward.
    const bool focus = !sdl_window || (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS);
    const int held = (focus && host_keymap_down(HOST_KEY_TURBO, keys, (int)sdl_layer_mod_state())) || g_manual_turbo_latched ||
                     (g_hotkey_pad_fast_forward && (g_direct_shortcut_allowed & 4u) &&
                      hotkey_shortcut_down(2, g_hotkey_pad_fast_forward));
    int paced = 0;
    if (!manual_fast_forward_step(&s_frame_pacer, g_frame_period_ms, held, &paced)) {
        out.paced = paced;
        out.skipped = 1;
        return out;
    }
    if (turbo && !turbo_present_step(&s_frame_pacer, g_frame_period_ms, &paced)) {
        out.paced = paced;
        out.skipped = 1;
        return out;
    }
    if (movie_skip && !movie_skip_present_step()) {
        out.paced = paced;
        out.skipped = 1;
        return out;
    }
    if (!paced && pace_frame())
        paced = 1;
    out.paced = paced;

    // Late input after the wait.
    if (g_low_latency_input && !psx_selfcheck_input_locked()) {
        sdl_layer_gamepads_update();
        if (psx_local_mouse_installed()) {
            psx_local_mouse_begin(sdl_window, local_mouse_live(0));
            if (!drain_host_events())
                return out;
            if (savestate_menu_open)
                savestate_menu_host_pause_loop();
            if (psx_rewind_is_open())
                rewind_host_pause_loop();
            psx_local_mouse_begin(sdl_window, local_mouse_live(0));
        } else {
            sdl_layer_pump_events();
        }
        vblank_sample_pads();
        latency_ring_restamp_input();
    }
    if (!gpu_depth24_present_hold_tick())
        out.presented = frame_present_stage();
    return out;
}

// Runs at an exit past the ordinary shut-down (which stops the render and
// present threads itself; here a fatal stop from inside the run): the
// threads make no more GL calls, and nothing drains queued GL work, since
// the driver's own exit handlers may already have stopped its threads.
static void render_thread_at_exit()
{
    gl_renderer_render_thread_quit_at_exit();
}

// The render thread: started on the first VBlank that asks for it, then one
// frame boundary after every frame's present.
static void render_thread_vblank()
{
    static bool s_render_thread_tried = false;
    if (!s_render_thread_tried) {
        s_render_thread_tried = true;
        gl_renderer_set_present_thread(g_present_thread, g_present_thread_slots);
        if (g_gl_active && gr_backend() == RENDERER_BACKEND_OPENGL &&
            gl_renderer_render_thread_start(g_render_thread_frames)) {
            static bool s_exit_handler = false;
            if (!s_exit_handler) {
                s_exit_handler = true;
                std::atexit(render_thread_at_exit);
            }
            std::printf("korvantel: render thread on (OpenGL, %d frame(s) in flight)\n", g_render_thread_frames);
            if (g_frame_generation) {
                gl_renderer_set_frame_generation_method(g_frame_generation_method);
                gl_renderer_set_frame_generation(1);
                std::printf("korvantel: Smooth motion (frame generation) on (render thread, from surplus only)\n");
            }
        } else {
            std::printf("korvantel: render thread requested but not started (needs the OpenGL backend without "
                        "netplay, frame interpolation or a 24-bit display)\n");
            if (g_frame_generation)
                std::printf("korvantel: Smooth motion (frame generation) needs the render thread; off\n");
        }
        std::fflush(stdout);
    }
    gl_renderer_render_thread_frame_boundary();
    if (g_frame_generation) {
        // The display's rate: its highest under VRR when known.
        const double refresh =
            g_video_vsync == 2 && g_host_refresh_max_hz > 0.0 ? g_host_refresh_max_hz : g_host_refresh_hz;
        gl_renderer_frame_gen_configure(refresh, g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0);
    }
}

void sdl_vblank_present()
{
    sync_guest_cadence_to_video_standard();
    s_last = vblank_body();
    // The self-check's frame end once the pads are applied (no window with
    // more than two local pads and no multitap), then its present-time load.
    psx_selfcheck_finish_frame(g_offline_pad_count > 2 && !sio_get_multitap() ? 1 : 0);
    psx_selfcheck_flush_load();
    runtime_perf_body_end(SDL_GetPerformanceCounter());
    if (g_render_thread)
        render_thread_vblank();
    post_load_probe_on_vblank(s_last.turbo, s_last.presented);
    dynres_tick();
    // A netplay frame waits for the session to admit the next tick (the
    // facade never reports a session in this build).
    if (psx_netplay_active() && !psx_return_to_lobby_requested()) {
        netplay_barrier_admit(-1);
        psx_netplay_rb_flush_resume();
    }
}
