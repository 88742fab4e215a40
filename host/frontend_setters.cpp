// Frontend setters and debug getters (see frontend_setters.h).
#include "host/frontend_setters.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "diag/trace_rings.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "gpu/vk_backend.h"
#include "gpu/ws_state.h"
#include "host/fast_forward.h"
#include "host/frame_present.h"
#include "host/frontend_state.h"
#include "host/netplay.h"
#include "host/startup_config.h"
#include "host/game_window.h"
#include "host/present_cadence.h"
#include "host/sdl_layer.h"
#include "host/smooth60.h"
#include "host/vblank.h"
#include "host/video_state.h"
#include "mods/mod_runtime.h"

int g_video_renderer = 1;
// -1 until a filter is accepted, then 0 to 2.
int g_mod_texfilter = -1;
int g_frame_interpolation_source = 0;
std::string g_bezel_path;
// In these four values -1 stands for no setting, because 0 is a value the setters accept.
int32_t g_mod_load_wall_multiplier = -1;
int32_t g_mod_load_release_frames = -1;
int32_t g_mod_disc_speed_divisor = -1;
int32_t g_mod_disc_instant_rate = -1;

namespace {

// Flushed at once so that the line also appears promptly when stdout goes to a file or pipe. The
// arguments go to printf unchecked and must match the format.
template <typename... A> void selected(const char *fmt, A... a)
{
    std::printf(fmt, a...);
    std::fflush(stdout);
}

template <typename... A> void rejected(const char *fmt, A... a)
{
    std::fprintf(stderr, fmt, a...);
    std::fflush(stderr);
}

// Both terms must be 1 to 99 and the ratio at least 4:3, compared by cross-multiplying: 16:9 gives
// 48 >= 36 and passes, 5:4 gives 15 >= 16 and fails. The lower bound of 1 also protects later
// divisions by den.
bool valid_aspect(uint32_t num, uint32_t den)
{
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && static_cast<uint64_t>(num) * 3 >= static_cast<uint64_t>(den) * 4;
}

}  // namespace

int psx_smooth_60fps_set(int on)
{
    g_smooth_60fps = on != 0;
    return on != 0;
}

// A strength outside 0 to 1, or NaN, keeps the stored one while the switch still changes, so a
// caller can pass -1 to turn scanlines on or off alone.
int psx_video_set_scanlines(int on, float strength)
{
    g_video_scanlines = on != 0;
    if (strength >= 0.0f && strength <= 1.0f)
        g_video_scanline_strength = strength;
    return gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
}

// Values of 3 and up are ignored without a message; a valid one is stored and also applied to the
// renderer at once.
void psx_mod_set_texture_filter(uint32_t f)
{
    if (f >= 3)
        return;
    g_mod_texfilter = static_cast<int>(f);
    gr_set_texture_filter(static_cast<int>(f));
}

int psx_mod_set_widescreen_hud_size(uint32_t s)
{
    if (s > 1)
        return 0;
    gpu_ws_set_auto_ui_proportional(static_cast<int32_t>(s));
    return 1;
}

// Stores the aspect and ends adaptive mode. The logical width and the live renderers are not
// touched here; psx_debug_display_aspect does that for a running window.
int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den)
{
    if (!valid_aspect(num, den)) {
        rejected("korvantel: mod rejected invalid display aspect %u:%u\n", num, den);
        return 0;
    }
    g_video_aspect_num = static_cast<int>(num);
    g_video_aspect_den = static_cast<int>(den);
    g_ws_adaptive_view = 0;
    selected("korvantel: mod selected fixed display aspect %u:%u\n", num, den);
    return 1;
}

// 0:0 means no upper limit and is stored as such; a single zero fails the check. The pair given is
// the widest allowed aspect, while the current g_video_aspect values stay as the starting one.
int psx_mod_set_adaptive_display_aspect(uint32_t num, uint32_t den)
{
    const bool none = num == 0 && den == 0;
    if (!none && !valid_aspect(num, den)) {
        rejected("korvantel: mod rejected invalid adaptive display aspect %u:%u\n", num, den);
        return 0;
    }
    g_ws_adaptive_view = 1;
    g_ws_adaptive_max_num = static_cast<int>(num);
    g_ws_adaptive_max_den = static_cast<int>(den);
    if (none)
        selected("korvantel: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect limit)\n",
                 g_video_aspect_num, g_video_aspect_den);
    else
        selected("korvantel: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                 g_video_aspect_num, g_video_aspect_den, num, den);
    return 1;
}

// Accepts 0 for uncapped, or 60 to 1000. The guest and host periods change together, so the game
// itself runs at the new rate: 120 gives 8.3333 ms per frame.
int psx_mod_set_native_vblank_rate(uint32_t fps)
{
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        rejected("korvantel: mod rejected invalid native VBlank rate %u FPS\n", fps);
        return 0;
    }
    g_mod_native_vblank_rate = true;
    if (fps > 0) {
        g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / fps;
        // At rates other than 60, vsync could hold presents to the display's refresh and defeat
        // the pacing, so it is switched off; at 60 the user's setting stays.
        if (fps != 60)
            g_video_vsync = 0;
        selected("korvantel: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps,
                 g_frame_period_ms);
    } else {
        g_guest_frame_period_ms = g_frame_period_ms = 0.0;
        g_video_vsync = 0;
        selected("korvantel: mod selected uncapped native guest VBlank pacing\n");
    }
    return 1;
}

// Unlike the VBlank rate setter, this leaves both frame periods alone, so more pictures are shown
// without the guest running faster. A rate of 0 follows the display's refresh.
int psx_mod_set_frame_interpolation(uint32_t fps)
{
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        rejected("korvantel: mod rejected invalid interpolated frame rate %u FPS\n", fps);
        return 0;
    }
    g_video_renderer = 1;
    g_video_vsync = 0;
    g_frame_interpolation = 1;
    g_frame_interpolation_fps = static_cast<int>(fps);
    if (fps > 0)
        selected("korvantel: mod selected presentation-only temporal blending at %u presents/s; guest timing remains "
                 "stock (no motion vectors)\n",
                 fps);
    else
        selected("korvantel: mod selected display-refresh presentation-only temporal blending; guest timing remains "
                 "stock (no motion vectors)\n");
    return 1;
}

int psx_mod_set_frame_interpolation_blend(uint32_t b)
{
    static const char *const names[] = {"linear crossfade", "motion-adaptive clarity",
                                        "hold (render passes supply in-between frames)"};
    // The bound also protects the names lookup below, which has three entries.
    if (b > 2) {
        rejected("korvantel: mod rejected invalid frame-interpolation blend %u\n", b);
        return 0;
    }
    g_frame_interpolation_blend = static_cast<int>(b);
    gl_renderer_set_interpolation_blend(static_cast<int>(b));
    selected("korvantel: frame-interpolation blend = %s\n", names[b]);
    return 1;
}

// Stores the choice without telling a renderer, unlike the blend setter, which applies its value
// at once.
int psx_mod_set_frame_interpolation_source(uint32_t s)
{
    if (s > 1) {
        rejected("korvantel: mod rejected invalid frame-interpolation source %u\n", s);
        return 0;
    }
    g_frame_interpolation_source = static_cast<int>(s);
    selected("korvantel: frame-interpolation source = %s\n", s ? "guest frame flips" : "every guest VBlank");
    return 1;
}

int psx_mod_set_auto_skip_fmv(uint32_t v)
{
    if (v > 1) {
        rejected("korvantel: mod rejected invalid auto-skip-FMV value %d\n", static_cast<int>(v));
        return 0;
    }
    g_auto_skip_fmv = static_cast<int>(v);
    selected("korvantel: mod %s automatic FMV skipping\n", v ? "enabled" : "disabled");
    return 1;
}

// The text is copied into a string, so the caller may release its buffer afterwards. Whether the
// file exists is not checked here.
int psx_mod_set_bezel_artwork(const char *path)
{
    if (!path || !path[0]) {
        rejected("korvantel: mod rejected empty bezel artwork path\n");
        return 0;
    }
    g_bezel_path = path;
    g_video_renderer = 1;
    selected("korvantel: mod selected bezel artwork %s\n", path);
    return 1;
}

// Both values are checked before either is stored, so a rejected call leaves the earlier pair
// whole.
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames)
{
    if (multiplier > 1024 || release_frames > 60) {
        rejected("korvantel: mod rejected load acceleration (multiplier %u, release frames %u)\n", multiplier,
                 release_frames);
        return 0;
    }
    g_mod_load_wall_multiplier = static_cast<int32_t>(multiplier);
    g_mod_load_release_frames = static_cast<int32_t>(release_frames);
    return 1;
}

// Two exclusive modes. A divisor of 1 to 1024 wins and the budget is ignored, so (2, 500) is
// accepted and resets the instant rate to -1. A divisor of 0 needs a budget of 1 to 256, so (0, 0)
// is rejected and changes nothing.
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget)
{
    if (divisor >= 1 && divisor <= 1024) {
        g_mod_disc_speed_divisor = static_cast<int32_t>(divisor);
        g_mod_disc_instant_rate = -1;
        return 1;
    }
    if (divisor == 0 && instant_budget >= 1 && instant_budget <= 256) {
        g_mod_disc_speed_divisor = 0;
        g_mod_disc_instant_rate = static_cast<int32_t>(instant_budget);
        return 1;
    }
    rejected("korvantel: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor, instant_budget);
    return 0;
}

// The switch and the mode reset come before the refresh, which has to work from the new setting.
void psx_ws_set_native_wide(int on)
{
    g_ws_native_wide = on != 0;
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

int psx_debug_display_aspect(uint32_t num, uint32_t den, int adaptive)
{
    // The adaptive case ends after storing its limits; the renderers and the logical size are
    // updated for a fixed aspect.
    if (adaptive)
        return psx_mod_set_adaptive_display_aspect(num, den);
    if (!psx_mod_set_fixed_display_aspect(num, den))
        return 0;
    gl_renderer_set_display_aspect(static_cast<int>(num), static_cast<int>(den));
    vk_renderer_set_display_aspect(static_cast<int>(num), static_cast<int>(den));
    // The width belonging to a height of 480 per scale step, rounded down: scale 2 at 16:9 gives
    // 1706. The 64-bit cast keeps the product from overflowing, and den is nonzero because the
    // setter above accepted it.
    g_logical_w = static_cast<int>(static_cast<int64_t>(g_video_scale) * num * 480 / den);
    if (sdl_renderer)
        sdl_layer_set_render_logical_presentation(sdl_renderer, g_logical_w, g_video_scale * 480);
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
    return 1;
}

// Fails without a window or outside 64 to 16384 per side. The upper bound also keeps the casts to
// int in range.
int psx_debug_window_size(uint32_t w, uint32_t h)
{
    if (!sdl_window || w < 64 || h < 64 || w > 16384 || h > 16384)
        return 0;
    SDL_SetWindowSize(sdl_window, static_cast<int>(w), static_cast<int>(h));
    return 1;
}

int psx_video_get_scanlines(float *strength)
{
    if (strength)
        *strength = g_video_scanline_strength;
    return g_video_scanlines;
}

int psx_ws_get_native_wide() { return g_ws_native_wide; }

// Any pointer may be null and is then skipped. Window size and pixel size are separate because
// they differ on high-DPI displays; without a window all four are 0.
void psx_video_resolution_info(int *ir, int *ref_lines, int *requested_scale, int *hidpi, int *win_w, int *win_h,
                               int *px_w, int *px_h)
{
    if (ir)
        *ir = video_line_target();
    if (ref_lines)
        *ref_lines = g_video_ref_lines;
    if (requested_scale)
        *requested_scale = g_video_requested_scale;
    if (hidpi)
        *hidpi = g_video_hidpi_window;
    int w = 0, h = 0, pw = 0, ph = 0;
    if (sdl_window) {
        SDL_GetWindowSize(sdl_window, &w, &h);
        SDL_GetWindowSizeInPixels(sdl_window, &pw, &ph);
    }
    for (auto [out, v] : {std::pair{win_w, w}, std::pair{win_h, h}, std::pair{px_w, pw}, std::pair{px_h, ph}})
        if (out)
            *out = v;
}

void debug_get_fmv_config(uint32_t *auto_skip, uint32_t *total_table, uint32_t *movie_id, uint32_t *no_xa_hold,
                          const char **config_path)
{
    if (auto_skip)
        *auto_skip = static_cast<uint32_t>(g_auto_skip_fmv);
    if (total_table)
        *total_table = g_fmv_skip_total_table;
    if (movie_id)
        *movie_id = g_fmv_skip_movie_id;
    if (no_xa_hold)
        *no_xa_hold = static_cast<uint32_t>(g_fmv_skip_no_xa_hold);
    if (config_path)
        *config_path = "(null)";
}

// The message is cut to the buffer and terminated; the result is 0 whether or not a buffer was
// given.
int psx_debug_toggle_key(char *buf, int size)
{
    if (buf && size > 0)
        std::snprintf(buf, static_cast<size_t>(size), "unavailable (debug tools not built)");
    return 0;
}

// ---- netplay presentation

int s_netplay_gl_present = 0, s_netplay_sim_native_scale = 0, s_netplay_sw_gpu_locked = 0;

// Clears the flags alone; the backend and scale chosen by psx_frontend_netplay_force_sw_gpu stay
// as they are.
void netplay_scale_locks_clear()
{
    s_netplay_gl_present = 0;
    s_netplay_sim_native_scale = 0;
    s_netplay_sw_gpu_locked = 0;
}

// Turning the viewport off leaves the display aspect as last set. Setting values other than 1 to 4
// turn the viewport on without changing the aspect.
void apply_netplay_local_viewport_aspect(bool on)
{
    if (!on || !g_netplay_local_viewport || g_netplay_local_viewport_aspect == 0) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_port() == 1 ? 1 : 0);
    switch (g_netplay_local_viewport_aspect) {
    case 1:
        psx_mod_set_fixed_display_aspect(16, 9);
        break;
    case 2:
        psx_mod_set_fixed_display_aspect(21, 9);
        break;
    case 3:
        // The order matters: the fixed setter supplies 16:9 as the starting aspect but ends
        // adaptive mode, so the adaptive call has to come second.
        psx_mod_set_fixed_display_aspect(16, 9);
        psx_mod_set_adaptive_display_aspect(21, 9);
        break;
    case 4:
        // Keeps 21:9 when it is already in force and otherwise falls back to 16:9.
        // Cross-multiplying accepts unreduced pairs too: 42:18 gives 378 on both sides.
        if (static_cast<int64_t>(g_video_aspect_num) * 9 == static_cast<int64_t>(g_video_aspect_den) * 21)
            psx_mod_set_fixed_display_aspect(21, 9);
        else
            psx_mod_set_fixed_display_aspect(16, 9);
        break;
    default:
        break;
    }
}

// Makes the software rasterizer the authority over VRAM. With OpenGL active, that renderer stays
// on for the scaled picture; otherwise Vulkan is shut down and the SDL software present takes over
// at scale 1.
void psx_frontend_netplay_force_sw_gpu()
{
    sw_set_faithful_authority(1);
    if (g_gl_active) {
        gr_set_backend(RENDERER_BACKEND_OPENGL);
        gl_renderer_set_cpu_auth_dual(1);
        const int scale = g_video_scale < 1 ? 1 : g_video_scale > 32 ? 32 : g_video_scale;
        gr_set_scale(scale);
        g_gl_fbo_present = 1;
        s_netplay_gl_present = s_netplay_sim_native_scale = s_netplay_sw_gpu_locked = 1;
        // Backend and scale are already set, so VRAM is staged again for the new set-up before the
        // old picture is invalidated.
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_invalidate_present();
        latency_ring_set_backend("opengl");
        std::fprintf(stderr, "korvantel: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n",
                     scale);
    } else {
        if (g_vk_active) {
            // The sync has to come before the shutdown, while the Vulkan renderer can still hand
            // its pixels to CPU memory.
            vk_renderer_sync_cpu();
            vk_renderer_shutdown();
            g_vk_active = false;
        }
        g_gl_fbo_present = 0;
        gr_set_backend(RENDERER_BACKEND_SOFTWARE);
        gr_set_scale(1);
        // The lock flag is set on success alone, so after a failure it does not claim that the
        // software path is ready.
        if (ensure_sw_sdl_present() == 0) {
            s_netplay_sw_gpu_locked = 1;
            latency_ring_set_backend("software");
            std::fprintf(stderr, "korvantel: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
        } else {
            std::fprintf(stderr, "korvantel: netplay SW GPU forced but present path failed (expect black/empty "
                                 "window \xE2\x80\x94 will retry)\n");
        }
    }
    std::fflush(stderr);
}
