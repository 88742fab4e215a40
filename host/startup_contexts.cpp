// The host side of boot: hints, SDL, input, audio, the game window, the
// graphics context with its software fallback, the present objects, the
// cadence line and the frame callback.
#include "host/startup_contexts.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "config/config_values.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/vk_backend.h"
#include "diag/trace_rings.h"
#include "host/audio_stream.h"
#include "host/dynres.h"
#include "host/frame_present.h"
#include "host/frontend_setters.h"
#include "host/frontend_state.h"
#include "host/game_window.h"
#include "host/host_paths.h"
#include "host/host_events.h"
#include "host/input_map.h"
#include "host/netplay.h"
#include "host/pad_sampling.h"
#include "host/present_cadence.h"
#include "host/runtime_files.h"
#include "host/sdl_layer.h"
#include "host/vblank.h"
#include "host/video_state.h"
#include "host/window_icon.h"
#include "audio/audio_trace.h"
#include "mods/mod_runtime.h"
#include "textures/texture_image_decode.h"

// Brings up the host side of a run, from SDL to the frame callback. startup_open_host_contexts
// takes one of three paths: no window, a hidden window with an OpenGL context, or the full window
// with input, audio and present objects. The opening steps share one convention, where -1 means go
// on and 0 or more is the exit status. Their results pass between steps through globals such as
// g_gl_active, g_vk_active and g_video_scale, so the order of calls matters. On the windowed path
// a graphics context that fails turns into the software backend; on the hidden path it ends the
// run.
SDL_Window *s_headless_gl_window = nullptr;

// Settles the width first and derives the height from it, so the aspect holds to within rounding.
// With win_w 0, 4:3 and bounds of 1920x1080, factor is 1080 / 360 = 3, the width 4 * 3 * 240 / 3 =
// 960 and the height 720.
StartupWindowSize startup_window_size(int win_w, int num, int den, int bounds_w, int bounds_h)
{
    // Both numbers are used as divisors below, so an unset aspect has to become a real one here.
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    // The floor of 640 holds for the requested width only; a display narrower than that still cuts
    // it further down.
    int width = win_w > 640 ? win_w : 640;
    if (bounds_w > 0 && bounds_h > 0) {
        if (win_w <= 0) {
            // Whole multiples of 240 lines, taking about two thirds of the display's height; under
            // 720 usable lines the factor stays at 2.
            const int factor = bounds_h >= 720 ? bounds_h / 360 : 2;
            width = num * factor * 240 / den;
            if (width < 640)
                width = 640;
        }
        if (width > bounds_w)
            width = bounds_w;
        // Compares the height this width would need with the display's, cross-multiplied in 64
        // bits so that neither rounding nor overflow can spoil it. A width of 1920 at 4:3 on 1040
        // usable lines gives 4160 < 5760, so it shrinks to 1386 and the height becomes 1039.
        if ((long long)bounds_h * num < (long long)den * width)
            width = bounds_h * num / den;
    } else if (win_w <= 0) {
        // With no display size known the window is built around 480 lines: 16:9 gives a width of
        // 853, and rounding down leaves a height of 479.
        width = num * 480 / den;
        if (width < 640)
            width = 640;
    }
    StartupWindowSize s;
    s.w = width;
    s.h = den * width / num;
    return s;
}

int startup_deadzone(int value, int fallback)
{
    // The fallback is returned without the clamp, so a caller has to pass one that is already in
    // range.
    if (value < 0)
        return fallback;
    return value > 32767 ? 32767 : value;
}

// The tests run from the strongest reason to the weakest, and the first match names the owner.
// Driver vsync is named only when the panel is within 2% of the guest rate: with G at 16.683 ms
// the guest runs at 59.94 Hz, so a 60 Hz panel passes (0.06 against a limit of about 1.2) and a
// 144 Hz panel gets the wall-clock line.
std::string startup_present_cadence_line(double P, int V, bool vsync_off_by_choice, double H, double G,
                                         bool vsync_disabled, bool netplay)
{
    char line[192];
    if (P <= 0.0) {
        std::snprintf(line, sizeof line, "korvantel: present cadence: uncapped (no pacer, no vsync)\n");
    } else if (V == 0 || vsync_off_by_choice) {
        // The refresh rate plays no part here, since vsync is already ruled out by the setting or
        // by a feature that needs it off.
        std::snprintf(line, sizeof line, "korvantel: present cadence: wall-clock pacer (%.4f ms/frame)\n", P);
    } else if (V != 2 && !vsync_disabled && !netplay && H > 0.0 && G > 0.0 &&
               std::fabs(H - 1000.0 / G) <= 0.02 * 1000.0 / G) {
        std::snprintf(line, sizeof line,
                      "korvantel: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n", H, P);
    } else if (H > 0.0) {
        std::snprintf(line, sizeof line,
                      "korvantel: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz "
                      "panel\n",
                      P, H);
    } else {
        std::snprintf(line, sizeof line,
                      "korvantel: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
                      "unknown)\n",
                      P);
    }
    return line;
}

// Reads the whole file into memory, decodes it and hands the pixels to the renderer. A failure at
// any step gives the same "not loaded" line, and the caller goes on without artwork.
std::string startup_load_bezel(const std::string &path, const char *argv0)
{
    const std::filesystem::path file = KorvantelV4::host_resolve(exe_dir_from_argv(argv0), path);
    // Only a regular file is read (a folder or a FIFO is refused up front).
    std::vector<uint8_t> bytes;
    bool read_ok = false;
    std::error_code ec;
    const uintmax_t size = std::filesystem::is_regular_file(file, ec) ? std::filesystem::file_size(file, ec) : 0;
    // A failed file_size sets ec and returns a huge value, so ec is tested as well as the range.
    // The upper limit is checked before the buffer is sized from it.
    if (!ec && size > 0 && size <= TEXTURE_IMAGE_MAX_ENCODED) {
        std::ifstream in(file, std::ios::binary);
        bytes.resize(size);
        // A file that shrank after its size was taken gives a short read, which counts as a
        // failure, so the decoder never sees a partly filled buffer.
        read_ok = in && in.read(reinterpret_cast<char *>(bytes.data()), (std::streamsize)size) &&
                  in.gcount() == (std::streamsize)size;
    }
    DecodedTextureImage image;
    std::string why;
    char line[1200];
    if (read_ok &&
        texture_image_decode(bytes.data(), bytes.size(), TEXTURE_IMAGE_MAX_DECODED, image, why)) {
        gl_renderer_set_bezel(image.pixels.data(), image.width, (int)image.height);
        std::snprintf(line, sizeof line, "korvantel: bezel artwork %dx%d from %s\n", image.width, (int)image.height,
                      file.c_str());
    } else {
        std::snprintf(line, sizeof line, "korvantel: bezel artwork not loaded: %s\n", file.c_str());
    }
    return line;
}

namespace {

// SDL hints take text, not numbers.
const char *flag(bool on) { return on ? "1" : "0"; }

// A headless run that validates OpenGL in a hidden window; no software
// fallback. -1 to go on, else the exit status.
int open_hidden_gl()
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "korvantel: hidden OpenGL SDL init failed: %s\n", SDL_GetError());
        return 1;
    }
    // SDL picks the window's pixel format from these attributes when it creates the window, so
    // they have to be set first.
    configure_core_gl_context_attributes();
    s_headless_gl_window = SDL_CreateWindow("korvantel hidden OpenGL validation", SDL_WINDOWPOS_UNDEFINED,
                                            SDL_WINDOWPOS_UNDEFINED, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!s_headless_gl_window) {
        std::fprintf(stderr, "korvantel: hidden OpenGL window failed: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    // Interval 0 keeps presents from waiting on a display that shows nothing of this window.
    gl_renderer_set_swap_interval(0);
    gl_renderer_set_post_aa((unsigned)g_video_post_aa);
    g_gl_active = gl_renderer_init_context(s_headless_gl_window) != 0;
    // Read back from SDL instead of assumed from the creation flags, because the run is refused if
    // the window turned out visible.
    const bool hidden = (SDL_GetWindowFlags(s_headless_gl_window) & SDL_WINDOW_HIDDEN) != 0;
    // All three must hold: the context came up, the backend is still OpenGL after the bring-up,
    // and the window is hidden.
    if (g_gl_active && gr_backend() == RENDERER_BACKEND_OPENGL && hidden) {
        // Takes the scale the renderer settled on, except in a netplay session, where the value
        // already set stays.
        if (!psx_netplay_active())
            g_video_scale = gr_scale();
        gl_renderer_set_interpolation(0, 0.0, 0, 59.94, 0);
        latency_ring_set_backend("opengl");
        latency_ring_set_present_mode(0);
        std::printf("korvantel: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n");
        return -1;
    }
    std::fprintf(stderr, "korvantel: hidden OpenGL validation unavailable; refusing fallback\n");
    // The context is shut down while its window still exists. Clearing the flag and the pointer
    // afterwards makes a later startup_close_hidden_gl do nothing.
    if (g_gl_active)
        gl_renderer_shutdown();
    g_gl_active = false;
    SDL_DestroyWindow(s_headless_gl_window);
    s_headless_gl_window = nullptr;
    SDL_Quit();
    return 1;
}

}  // namespace

void startup_close_hidden_gl()
{
    // Also covers a second call, since the pointer is cleared at the end of the first. SDL itself
    // is left running for the caller to quit.
    if (!s_headless_gl_window)
        return;
    // The context goes before the display: Mesa's worker threads are joined
    // when the display closes, and a context still alive on it can leave
    // that join waiting.
    if (g_gl_active)
        gl_renderer_shutdown();
    g_gl_active = false;
    SDL_DestroyWindow(s_headless_gl_window);
    s_headless_gl_window = nullptr;
}

namespace {

// Hints, then SDL's video and gamepads (kept when the launcher left them
// running). False after the failure line.
bool start_sdl()
{
    // The hints come before the early return below, so they are set even when SDL is already
    // running. The scale quality is read when a texture is created, which is still to come in
    // either case.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, flag(g_video_aa));
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_RAWINPUT, "0");
    // Enhanced controller reports (rumble and motion on PlayStation pads):
    // SDL3's hint, and SDL2's per-controller switches for the same thing.
    SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
    // A plain SDL_SetHint gives way to an environment variable of the same name; the override
    // priority does not.
    SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS4_RUMBLE, "1", SDL_HINT_OVERRIDE);
    SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS5_RUMBLE, "1", SDL_HINT_OVERRIDE);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");
    const Uint32 want = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER;
    // Both subsystems have to be up already; with only one of them running, the layer is asked for
    // both.
    if (SDL_WasInit(want) == want)
        return true;
    if (!sdl_layer_init(SDL_LAYER_VIDEO | SDL_LAYER_GAMEPAD)) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", sdl_layer_error());
        std::fprintf(stderr, "korvantel: --headless runs the game without a window (no sound or pads; the guest's "
                             "text on the terminal)\n");
        return false;
    }
    return true;
}

// input.ini and keybinds.ini, the dead zones, the players' gamepads.
void start_input(StartupRun &run)
{
    load_input_config(run.argv0);
    // The global value is settled first because it is the fallback for each player's own.
    controller_deadzone = startup_deadzone(run.global_deadzone, 3277);
    for (int p = 0; p < 2; ++p)
        g_players[p].deadzone = startup_deadzone(run.pad_deadzone[p], controller_deadzone);
    // Done after the loop, since the loop still needs the global value. With a global 4000 and
    // pads at 6000 and -1, the players get 6000 and 4000, and controller_deadzone ends at 6000.
    controller_deadzone = g_players[0].deadzone;
    // The gamepad the launcher picked for a player (its place among the
    // connected gamepads) is the one that player asks for first.
    int32_t ids[32];
    const int n = sdl_layer_gamepad_ids(ids, 32);
    for (int p = 0; p < 2; ++p) {
        const int slot = run.gamepad_slot[p];
        // A slot of -1 means no pick, and a slot at or past n points to a gamepad that has since
        // gone; both leave the preference as it was.
        if (g_players[p].source == PLAYER_SOURCE_GAMEPAD && slot >= 0 && slot < n)
            g_players[p].preferred_instance = ids[slot];
    }
    // Runs once the preferences are in place, so that they count when devices are given to the
    // players.
    refresh_player_devices();
    audio_trace_init();
}

// High pixel density when the scale applies and either the scale asked
// for is 2 or more or the target is the display.
bool want_hidpi()
{
    return g_video_scale_applies && (g_video_requested_scale >= 2 || video_line_target() == -1);
}

// The OpenGL context on the window, or the software present when it does
// not come up.
void open_gl(SDL_Window *window, const StartupRun &run)
{
    // A target of -1 follows the display, and its pixel height can be asked for only now that the
    // window exists. The scale is set before the context is created.
    if (video_line_target() == -1 && g_video_scale_applies) {
        const int scale = (int)psx_resolve_internal_scale_ss(-1, g_video_ref_lines,
                                                             (int32_t)psx_sdl_display_pixel_height(window), 32,
                                                             g_video_ss_milli);
        gr_set_scale(scale);
        g_video_requested_scale = scale;
        std::printf("korvantel: internal resolution Match display: %d px -> %dx requested\n",
                    (int)psx_sdl_display_pixel_height(window), scale);
    }
    gl_renderer_set_swap_interval(present_effective_swap_interval());
    // An environment value of 0 or more wins over the setting, so 0 there turns dynamic resolution
    // off even when settings.toml has it on.
    const bool dynres_wanted = (g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres) != 0;
    gl_renderer_set_dynamic_resolution(dynres_wanted && g_video_scale_applies ? 1 : 0);
    gl_renderer_set_post_aa((unsigned)g_video_post_aa);
    g_gl_active = gl_renderer_init_context(window) != 0;
    dynres_boot(g_gl_active, (int)psx_sdl_display_pixel_height(window));
    if (g_gl_active && !g_bezel_path.empty())
        std::fputs(startup_load_bezel(g_bezel_path, run.argv0).c_str(), stdout);
    if (g_gl_active) {
        // The renderer may settle on another scale than the one asked for, so the shared value is
        // read back from it.
        g_video_scale = gr_scale();
    } else {
        // The backend is switched before gr_scale is asked, so the value read belongs to the
        // software renderer.
        gr_set_backend(RENDERER_BACKEND_SOFTWARE);
        gl_renderer_set_cpu_auth_dual(0);
        g_gl_fbo_present = 0;
        g_video_scale = gr_scale();
    }
    // The guest rate comes from the frame period: 20 ms gives 50 Hz. Without a pacer the period is
    // 0, and the fixed 59.94 avoids dividing by it.
    gl_renderer_set_interpolation(g_frame_interpolation, g_host_refresh_hz, g_frame_interpolation_fps,
                                  g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : 59.94,
                                  g_frame_interpolation_blend);
    gl_renderer_set_interpolation_source(g_frame_interpolation_source);
}

// The software present's renderer and logical size, the staging buffer
// and (software present) the texture. -1 to go on, else 1.
int open_present(SDL_Window *window)
{
    // Software is whatever remains when neither context is up, including after a fallback, so the
    // backend first asked for does not matter here.
    const bool software = !g_gl_active && !g_vk_active;
    latency_ring_set_backend(g_vk_active ? "vulkan" : g_gl_active ? "opengl" : "software");
    latency_ring_set_present_mode(present_effective_swap_interval());
    const int s = g_video_scale > 0 ? g_video_scale : 1;
    if (software) {
        // SDL reads this hint when it creates a renderer, so it has to come first.
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        sdl_renderer = SDL_CreateRenderer(window, -1, 0);
        if (sdl_renderer && present_effective_swap_interval() != 0)
            sdl_layer_set_render_vsync(sdl_renderer, true);
        if (!sdl_renderer)
            sdl_renderer = SDL_CreateRenderer(window, -1, 0);
        if (!sdl_renderer) {
            std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return 1;
        }
        const int den = g_video_aspect_den > 0 ? g_video_aspect_den : 3;
        // The logical height is 480 lines per scale step and the width follows the aspect: 4:3 at
        // scale 2 gives 1280x960.
        g_logical_w = g_video_aspect_num * s * 480 / den;
        sdl_layer_set_render_logical_presentation(sdl_renderer, g_logical_w, s * 480);
    }
    // The staging buffer is made for every backend. 368640 is 640 * 576, and the factor stops at
    // 4, so scale 2 asks for 1474560 and scale 4 or more for 5898240.
    const uint64_t n = s < 4 ? (uint64_t)s : 4u;
    if (!ensure_sdl_pixel_buf_capacity(n * n * 368640u)) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", (int)n);
        return 1;
    }
    if (software && ensure_sdl_present_texture(s * 640, s * 576) != 0) {
        std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
        return 1;
    }
    return -1;
}

// The windowed run: SDL, input, audio, window, context, present objects.
int open_window(StartupRun &run)
{
    if (!start_sdl())
        return 1;
    start_input(run);
    sdl_audio_start(true, run.have_game ? run.game.runtime.buffer_ms : 180);

    // The OpenGL choice is fixed here, while vk can still be dropped if the window cannot be made.
    const bool gl = gr_backend() == RENDERER_BACKEND_OPENGL;
    bool vk = gr_backend() == RENDERER_BACKEND_VULKAN;
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (gl) {
        configure_core_gl_context_attributes();
        flags |= SDL_WINDOW_OPENGL;
        // High density can be asked for only at window creation, so the choice is recorded for
        // code that later needs to know it.
        if (want_hidpi()) {
            flags |= SDL_WINDOW_ALLOW_HIGHDPI;
            g_video_hidpi_window = 1;
        }
    } else if (vk) {
        flags |= SDL_WINDOW_VULKAN;
    }
    // Fullscreen is cleared as well, so that the fullscreen step further down does not act on a
    // window meant to stay hidden.
    if (g_hidden_window) {
        flags |= SDL_WINDOW_HIDDEN;
        g_fullscreen = 0;
    }
    // On failure the bounds are put back to zero, which startup_window_size takes as an unknown
    // display.
    SDL_Rect bounds{0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(0, &bounds) != 0)
        bounds = SDL_Rect{0, 0, 0, 0};
    const StartupWindowSize size =
        startup_window_size(g_video_win_w, g_video_aspect_num, g_video_aspect_den, bounds.w, bounds.h);
    // An explicit window title wins over the game's name, and the program's own name is the last
    // resort.
    const std::string title = !run.window_title.empty() ? run.window_title
                              : run.have_game && !run.game.name.empty() ? run.game.name
                                                                         : std::string("korvantel");
    sdl_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, size.w, size.h,
                                  flags);
    if (!sdl_window && vk) {
        // SDL makes a Vulkan window only when a Vulkan driver offers
        // surfaces; without one the game goes on in a plain window, drawn by
        // the software renderer, as after any other failed Vulkan bring-up.
        std::printf("korvantel: vulkan: SDL_CreateWindow failed (%s)\n", SDL_GetError());
        // Clearing vk keeps the Vulkan bring-up below from running on the plain window.
        vk = false;
        flags &= ~(Uint32)SDL_WINDOW_VULKAN;
        gr_set_backend(RENDERER_BACKEND_SOFTWARE);
        g_video_scale = gr_scale();
        sdl_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, size.w,
                                      size.h, flags);
    }
    if (!sdl_window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return 1;
    }
    psx_apply_window_icon(sdl_window, run.argv0);
    // A failed switch to fullscreen is only reported; the run goes on in the window.
    s_window_fullscreen = PsxWindowFullscreen{};
    if (psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, g_fullscreen) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", SDL_GetError());
    // Placed between window and context because open_gl reads g_host_refresh_hz and open_present
    // asks for the swap interval.
    refresh_host_display_cadence(1, 1);

    if (gl) {
        open_gl(sdl_window, run);
    } else if (vk) {
        vk_renderer_set_present_mode(present_effective_swap_interval());
        g_vk_active = vk_renderer_init_context(sdl_window) != 0;
        // On failure the software backend is chosen before the scale is read, as in open_gl;
        // open_present then sees no active context and builds the software present.
        if (!g_vk_active)
            gr_set_backend(RENDERER_BACKEND_SOFTWARE);
        g_video_scale = gr_scale();
    }
    // Names the present that came up, not the one requested; the size is the windowed one, even in
    // fullscreen.
    std::printf("korvantel: game window %dx%d, %s present\n", size.w, size.h,
                g_vk_active ? "vulkan" : g_gl_active ? "opengl" : "software");
    return open_present(sdl_window);
}

}  // namespace

// Both branches stop on a status of 0 or more and fall through on -1. The cadence line therefore
// appears only after the contexts are up and the values it reports are settled.
int startup_open_host_contexts(StartupRun &run)
{
    if (g_headless) {
        // Headless runs still go through the audio start, but with the stream off.
        sdl_audio_start(false, 0);
        if (!g_headless_opengl) {
            std::printf("korvantel: headless frontend enabled\n");
        } else if (const int status = open_hidden_gl(); status >= 0) {
            return status;
        }
    } else if (const int status = open_window(run); status >= 0) {
        return status;
    }
    // Frame interpolation and netplay's forced-off vsync count as a choice, so the line does not
    // blame the panel.
    const bool vsync_off_by_choice = g_frame_interpolation || g_netplay_vsync_forced_off;
    std::fputs(startup_present_cadence_line(g_frame_period_ms, g_video_vsync, vsync_off_by_choice, g_host_refresh_hz,
                                            g_guest_frame_period_ms, g_present_vsync_disabled != 0,
                                            psx_netplay_active() != 0)
                   .c_str(),
               stdout);
    std::fflush(stdout);
    // A netplay profile that needs retained texture banks cannot run
    // without them.
    if (run.net.enabled && psx_mod_netplay_requires_texture_banks() && !psx_mod_texture_banks_supported()) {
        std::fprintf(stderr, "korvantel: this title's netplay profile requires OpenGL retained texture banks; the "
                             "backend is unavailable\n");
        return 1;
    }
    // Installed last, so no frame reaches the present code before its window, context and buffers
    // exist; a start that failed above never installs it.
    gpu_set_vblank_callback(sdl_vblank_present);
    return -1;
}
