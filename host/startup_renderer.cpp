// Renderer choice and the video switches at boot: the backend, the GPU, the
// environment's video overrides, the internal scale, the texture filter,
// the precise-geometry session, the OpenGL quality switches and one summary
// line per topic.
#include "host/startup_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config_values.h"
#include "gpu/gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/vk_backend.h"
#include "host/frame_present.h"
#include "host/frontend_setters.h"
#include "host/game_window.h"
#include "host/startup_options.h"
#include "host/vblank.h"
#include "host/video_state.h"
#include "machine/pgxp_session.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"
#include "textures/gpu_hd_textures.h"

namespace {

// The value goes through atof, so text that is no number reads as 0.0 and still counts as set. The
// range is left to the caller: quality_switches takes a scanline strength from 0 to 1 only.
bool env_real(const char *name, double *out)
{
    const char *v = std::getenv(name);
    if (!v)
        return false;
    *out = std::atof(v);
    return true;
}

// A line count or preset from the environment into *out, or the line
// telling that it was not understood.
void env_lines(const char *name, int *out)
{
    const char *v = std::getenv(name);
    if (!v)
        return;
    // Parsing goes into a local, so text that is not understood leaves the setting as it was.
    int32_t lines = 0;
    if (psx_ir_parse(v, &lines))
        *out = lines;
    else
        std::printf("korvantel: %s=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines)\n",
                    name, v);
}

// Indexed by backend number, both by choose_backend and by what gr_backend returns in
// settle_scale, so the order must stay 0 software, 1 OpenGL, 2 Vulkan.
const char *const k_backend_names[] = {"software", "opengl", "vulkan"};

// "native", "720p", ... as the presets label them, else "%d lines".
void target_label(int target, char *out, size_t size)
{
    // A target that equals a preset's value gets that preset's label. One that matches none, say
    // 900, becomes "900 lines".
    for (const PsxIrPreset &p : k_psx_ir_presets)
        if (p.value == target) {
            std::snprintf(out, size, "%s", p.label);
            return;
        }
    std::snprintf(out, size, "%d lines", target);
}

// The backend choice. -1 to go on, else the exit status.
int choose_backend(StartupRun &run)
{
    if (!run.net.enabled) {
        // Headless without a hidden OpenGL context draws in software whatever was asked for:
        // renderer 2 gives backend 0 there. Otherwise 1 and 2 stand, and any other value falls to
        // 0. run.renderer itself keeps the request.
        const int backend =
            (g_headless && !g_headless_opengl) ? 0 : run.renderer == 2 ? 2 : run.renderer == 1 ? 1 : 0;
        gr_set_backend(backend);
        std::printf("korvantel: renderer backend requested: %s%s\n", k_backend_names[backend],
                    g_headless_opengl                   ? " (hidden context)"
                    : (g_headless && run.renderer != 0) ? " (headless)"
                                                        : "");
        // The HD texture pack a mod opened draws through OpenGL alone.
        if (backend != 1 && gpu_hd_textures_active() && gpu_hd_textures_replacements_enabled())
            std::printf("korvantel: HD textures: the replacements need the OpenGL renderer (%s); the %s renderer "
                        "draws none\n",
                        g_headless ? "--headless-opengl" : "--renderer opengl", k_backend_names[backend]);
        return -1;
    }
    // A netplay session: the title's profile may demand a renderer; the
    // simulation draws at 1x, OpenGL may present it at its own quality.
    if (!psx_mod_netplay_renderer_allowed(run.renderer)) {
        std::fprintf(stderr, "korvantel: this title's netplay profile requires OpenGL retained textures; select "
                             "the OpenGL renderer\n");
        // An exit status of 0 or more makes startup_choose_renderer return before gpu_init.
        return 1;
    }
    // Cleared first, so that of the netplay paths only the OpenGL one below ends with dual raster
    // on. settle_scale reads this flag to decide whether the picture may be scaled.
    gl_renderer_set_cpu_auth_dual(0);
    if (run.renderer == 1) {
        g_gl_fbo_present = 1;
        gl_renderer_set_cpu_auth_dual(1);
        gr_set_backend(1);
        std::printf("korvantel: netplay \xE2\x80\x94 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO "
                    "readback)\n");
        std::printf("korvantel: renderer backend requested: opengl (netplay dual-raster)\n");
        return -1;
    }
    if (run.renderer == 2) {
        std::printf("korvantel: netplay \xE2\x80\x94 Vulkan present not yet CPU-auth; using software window (was "
                    "vulkan)\n");
        // The request itself is changed here, because startup_choose_renderer copies run.renderer
        // into g_video_renderer afterwards and must record software.
        run.renderer = 0;
    }
    gr_set_backend(0);
    std::printf("korvantel: renderer backend requested: software (netplay sim)\n");
    return -1;
}

// PSX_SUPERSAMPLE: digits (never above 100 while read), optionally a full
// stop and digits of which the first three count, optionally x or X;
// 1.000..4.000 in thousandths.
bool parse_supersample(const char *text, int *milli)
{
    // For example, "1.5x" gives whole 1 and frac 5, padded to 500, so 1500. "0.9" gives 900 and is
    // refused by the range check. *milli is written on success only.
    if (!text)
        return false;
    const char *p = text;
    int whole = 0;
    // At least one digit must come first, which refuses empty text, a sign, a leading space and
    // ".5".
    if (*p < '0' || *p > '9')
        return false;
    while (*p >= '0' && *p <= '9') {
        whole = whole * 10 + (*p - '0');
        // Stopping here keeps a long run of digits from overflowing int. The real limit of 4 is
        // checked at the end.
        if (whole > 100)
            return false;
        ++p;
    }
    int frac = 0, digits = 0;
    // The digits after the full stop may be missing: "2." reads as 2000.
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') {
            // Digits past the third are stepped over without rounding, so "2.3456" gives 2345 and
            // "4.0009" still passes as 4000.
            if (digits < 3) {
                frac = frac * 10 + (*p - '0');
                ++digits;
            }
            ++p;
        }
    }
    // Pads to thousandths, so that ".5" and ".500" after the whole part mean the same: 5 becomes
    // 50, then 500.
    while (digits < 3) {
        frac *= 10;
        ++digits;
    }
    if (*p == 'x' || *p == 'X')
        ++p;
    // Anything left after the one optional x refuses the whole text, a trailing space included.
    if (*p)
        return false;
    const int value = whole * 1000 + frac;
    if (value < 1000 || value > 4000)
        return false;
    *milli = value;
    return true;
}

// The environment's resolution switches (PSX_INTERNAL_RESOLUTION,
// PSX_SUPERSAMPLE, PSX_AA_MODE).
void resolution_overrides()
{
    // The environment's line count has a variable of its own and leaves g_video_internal_res, the
    // configured value, untouched.
    env_lines("PSX_INTERNAL_RESOLUTION", &g_video_internal_res_env);
    if (const char *v = std::getenv("PSX_SUPERSAMPLE")) {
        int milli = 0;
        if (parse_supersample(v, &milli))
            g_video_ss_milli = milli;
        else
            std::printf("korvantel: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", v);
    }
    if (const char *v = std::getenv("PSX_AA_MODE")) {
        // The names are matched exactly, in lower case. Any other text, the empty one included,
        // keeps the configured mode and prints the line below.
        if (!std::strcmp(v, "off"))
            g_video_post_aa = 0;
        else if (!std::strcmp(v, "fxaa"))
            g_video_post_aa = 1;
        else if (!std::strcmp(v, "fxaa_hq"))
            g_video_post_aa = 2;
        else
            std::printf("korvantel: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", v);
    }
    if (g_video_ss_milli != 1000)
        std::printf("korvantel: supersample %.3gx on the internal-resolution target\n", g_video_ss_milli / 1000.0);
}

// The internal scale: resolved from the line target, clamped to the
// renderer's maximum and handed to the backend before its context exists.
void settle_scale(const StartupRun &run)
{
    // Taken from the backend layer and not from run.renderer, since headless and netplay runs may
    // have set another backend than the one requested.
    const int backend = (int)gr_backend();
    const int limit = backend == RENDERER_BACKEND_OPENGL ? 32 : 4;
    // A target of 0 means that no line count is asked for, and the whole-number scale from the
    // configuration stands, raised to at least 1. Any other target replaces that scale with one
    // worked out from the lines, the reference height, the display and the supersample factor.
    const int target = video_line_target();
    if (target != 0)
        g_video_scale = (int)psx_resolve_internal_scale_ss(target, g_video_ref_lines,
                                                           (int32_t)psx_sdl_display_pixel_height(nullptr), limit,
                                                           g_video_ss_milli);
    else if (g_video_scale < 1)
        g_video_scale = 1;

    env_switch("PSX_DYNRES", &g_video_dynres_env);
    env_lines("PSX_DYNRES_MIN", &g_video_dynres_min_env);

    // Catches a scale that came straight from the configuration: 8 on Vulkan becomes 4, while
    // OpenGL keeps it.
    if (g_video_scale > limit) {
        std::printf("korvantel: supersampling %dx clamped to %dx (%s maximum)\n", g_video_scale, limit,
                    k_backend_names[backend]);
        g_video_scale = limit;
    }

    // Offline runs and OpenGL dual raster hand over the full scale. Any other netplay run draws at
    // 1x, and g_video_scale_applies = 0 records that the configured scale is not in force.
    if (!run.net.enabled) {
        gr_set_scale(g_video_scale);
        g_video_scale_applies = 1;
    } else if (backend == RENDERER_BACKEND_OPENGL && gl_renderer_cpu_auth_dual()) {
        gr_set_scale(g_video_scale);
        if (g_video_scale > 1)
            std::printf("korvantel: netplay GL present supersampling %dx (SW authority stays 1x)\n", g_video_scale);
        g_video_scale_applies = 1;
    } else {
        gr_set_scale(1);
        if (g_video_scale > 1)
            std::printf("korvantel: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n",
                        g_video_scale);
        g_video_scale_applies = 0;
    }
    // The request must be saved before the next line overwrites g_video_scale with what the
    // backend reports. In software netplay with 4x configured, the request stays 4 although the
    // backend was given 1.
    g_video_requested_scale = g_video_scale;
    g_video_scale = gr_scale();
}

// The precise-geometry session; whether a PGXP mod is in charge and the
// session's precise culling.
void arm_pgxp(const StartupRun &run, bool *mod, bool *culling)
{
    // Starts zeroed, so a field not filled in below reaches the session as zero.
    PgxpSessionConfig config{};
    config.geometry_correction = g_video_geometry_correction;
    config.perspective_texturing = g_video_perspective_texturing;
    config.cpu_mode = g_video_pgxp_cpu_mode;
    config.tolerance = g_video_pgxp_tolerance;
    // The two _set flags tell the session whether the tolerance and the position fallback were
    // given in the configuration or are mere defaults.
    config.tolerance_set = g_video_pgxp_tolerance_set;
    config.position_fallback = g_video_pgxp_position_fallback;
    config.position_fallback_set = g_video_pgxp_position_fallback_set;
    config.preserve_projection = g_video_pgxp_preserve_projection;
    config.mod_only = g_video_pgxp_mod_only;
    config.netplay = run.net.enabled ? 1 : 0;
    PgxpSessionFlags flags{};
    PgxpSessionReport report{};
    psx_pgxp_session_arm(&flags, &config, &report);
    // What the environment or a mod settled replaces the settings.
    g_video_geometry_correction = flags.geometry_correction ? 1 : 0;
    // These globals are written back because the summary lines in startup_choose_renderer report
    // from them, and must show what the session settled.
    g_video_perspective_texturing = flags.perspective_texturing ? 1 : 0;
    g_video_pgxp_cpu_mode = flags.cpu_mode ? 1 : 0;
    *mod = report.mod_request != 0;
    *culling = flags.culling != 0;
}

// The OpenGL renderer's quality switches and the render-thread settings,
// each after its environment override.
void quality_switches()
{
    // Scratch values for the overrides that need a check first. They are read only after the
    // helper has returned true, as it leaves them alone when the variable is not set.
    int n = 0;
    double r = 0.0;
    // The switch is written straight over the configured value and left alone when the variable is
    // not set, so the setter that follows gets the right one either way. A variable that is set
    // but empty turns the switch off.
    env_switch("PSX_PGXP_DEPTH", &g_video_pgxp_depth_buffer);
    env_switch("PSX_PGXP_COLOR", &g_video_pgxp_color_correction);
    env_atoi("PSX_PGXP_SEAM", &g_video_pgxp_seam);
    gl_renderer_set_pgxp_depth(g_video_pgxp_depth_buffer);
    env_switch("PSX_FMV_CHROMA", &g_video_fmv_chroma);
    gl_renderer_set_fmv_chroma_smoothing(g_video_fmv_chroma);
    env_atoi("PSX_TEXTURE_LOD", &g_video_texture_lod);
    env_atoi("PSX_ANISO", &g_video_aniso);
    gl_renderer_set_texture_lod(g_video_texture_lod, g_video_aniso);
    env_switch("PSX_ACCURATE_BLENDING", &g_video_accurate_blending);
    gl_renderer_set_accurate_blending(g_video_accurate_blending);
    gl_renderer_set_pgxp_color_perspective(g_video_pgxp_color_correction);
    gl_renderer_set_pgxp_seam(g_video_pgxp_seam);
    if (env_real("PSX_PGXP_DEPTH_THRESHOLD", &r))
        g_video_pgxp_depth_threshold = (float)r;
    gl_renderer_set_pgxp_depth_threshold(g_video_pgxp_depth_threshold);
    // Passed on only when the variable is set: this switch has no global here, and
    // startup_apply_video_defaults gives the renderer game.toml's value directly.
    if (env_switch("PSX_GL_TEXWIN_BATCH", &n))
        gl_renderer_set_texture_window_batching(n);
    env_switch("PSX_RENDER_THREAD", &g_render_thread);
    env_switch("PSX_PRESENT_THREAD", &g_present_thread);
    // A count below 1, which includes text that atoi reads as 0, becomes 3.
    if (env_atoi("PSX_PRESENT_THREAD_SLOTS", &n))
        g_present_thread_slots = n < 1 ? 3 : n;
    env_switch("PSX_FRAME_GEN", &g_frame_generation);
    // An unknown method keeps the configured one and is reported on stderr. An empty value is
    // passed over in silence.
    if (const char *v = std::getenv("PSX_FRAME_GEN_METHOD")) {
        if (!std::strcmp(v, "reprojection"))
            g_frame_generation_method = 1;
        else if (!std::strcmp(v, "redraw"))
            g_frame_generation_method = 0;
        else if (v[0])
            std::fprintf(stderr, "korvantel: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n", v);
    }
    if (env_atoi("PSX_RENDER_THREAD_FRAMES", &n))
        g_render_thread_frames = n < 1 ? 2 : n;
    env_switch("PSX_SCANLINES", &g_video_scanlines);
    // A strength outside 0 to 1, such as 1.5, leaves the configured one in place without a
    // message.
    if (env_real("PSX_SCANLINE_STRENGTH", &r) && r >= 0.0 && r <= 1.0)
        g_video_scanline_strength = (float)r;
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
}

}  // namespace

// Returns -1 to go on, else the exit status from choose_backend. The order matters: the backend
// comes first because the scale limit depends on it, the environment's resolution switches come
// before settle_scale, which reads them, and the summary lines come last because arm_pgxp and
// quality_switches may still change what they report.
int startup_choose_renderer(StartupRun &run)
{
    // A hidden OpenGL context is of use to the OpenGL renderer only, so it overrides the request
    // before choose_backend and the netplay profile check see it.
    if (g_headless_opengl)
        run.renderer = 1;
    if (const int status = choose_backend(run); status >= 0)
        return status;
    // Copied after choose_backend, which may have turned a netplay Vulkan request into software.
    g_video_renderer = run.renderer;
    gpu_init();

    resolution_overrides();
    settle_scale(run);

    int filter = 0;
    if (env_atoi("PSX_TEXTURE_FILTER", &filter))
        g_video_texfilter = filter;
    // A texture filter chosen by a mod, 0 or above, wins over both the configuration and the
    // environment. A negative value means that no mod chose one.
    gr_set_texture_filter(g_mod_texfilter >= 0 ? g_mod_texfilter : g_video_texfilter);

    bool pgxp_mod = false, culling = false;
    arm_pgxp(run, &pgxp_mod, &culling);
    quality_switches();

    // Summary lines. The scale asked for is what they report: the OpenGL
    // and Vulkan backends settle their own only once their context exists.
    const int scale = g_video_requested_scale;
    if (g_video_geometry_correction || g_video_perspective_texturing)
        std::printf("korvantel: geometry correction %s, perspective texturing %s%s%s%s\n",
                    g_video_geometry_correction ? "on" : "off", g_video_perspective_texturing ? "on" : "off",
                    culling ? ", precise culling" : "", pgxp_mod ? " (PGXP mod)" : "",
                    g_video_geometry_correction && scale < 2 ? " (needs [video] supersampling >= 2 to be visible)"
                                                             : "");

    gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    vk_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    // Compares the ratios by cross-multiplying, without division: 4:3 gives 12 and 12, 8:6 gives
    // 24 and 24, and 16:9 gives 48 and 36, which counts as widescreen.
    if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
        g_ws_engaged = false;
        std::printf("korvantel: widescreen %d:%d (%s%s%s; engages at game entry)\n", g_video_aspect_num,
                    g_video_aspect_den,
                    g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                    g_ws_anchor_addr ? " + sprite tags" : "", g_ws_hud_sprt ? " + HUD squash" : "");
    }
    gpu_set_screen_kind((uint32_t)g_video_screen);

    const int target = video_line_target();
    bool measured_later = false;
    if (target != 0) {
        char label[32];
        target_label(target, label, sizeof label);
        // With target -1 and no scale above 1 there is no useful factor to print yet, so the line
        // says that the measuring comes later instead of reporting 1x.
        measured_later = target == -1 && scale <= 1;
        if (measured_later)
            std::printf("korvantel: internal resolution %s (reference %d lines): measured when the game window "
                        "opens\n",
                        label, g_video_ref_lines);
        else
            std::printf("korvantel: internal resolution %s (reference %d lines): %dx requested\n", label,
                        g_video_ref_lines, scale);
    }
    if ((scale >= 2 && !measured_later) || g_video_texfilter)
        std::printf("korvantel: supersampling %dx (antialiasing %s, texture filter %s)\n", scale,
                    g_video_aa ? "on" : "off", g_video_texfilter ? "bilinear" : "nearest");
    // Kind 0 prints nothing. Kinds 1 and 2 have their own names, and any other value is reported
    // as trinitron.
    if (g_video_screen != 0)
        std::printf("korvantel: screen-colour model %s\n",
                    g_video_screen == 1 ? "crt" : g_video_screen == 2 ? "composite" : "trinitron");
    return -1;
}
