// The video, audio and pacing state as game.toml, settings.toml and the
// environment settle it at start-up.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "config/runtime_config.h"
#include "config/user_settings.h"
#include "gpu/gl/gl_renderer.h"
#include "host/fast_forward.h"
#include "host/frame_present.h"
#include "host/game_window.h"
#include "host/present_cadence.h"
#include "host/smooth60.h"
#include "host/startup_config.h"
#include "host/startup_options.h"
#include "host/vblank.h"
#include "host/video_state.h"

// Lays down game.toml's values as the bottom layer, almost all of them unconditionally, so it has
// to run before the other two functions here or it would wipe out their work.
// startup_apply_video_settings then replaces only what settings.toml really contains, as its has_
// flags tell. startup_apply_pacing_settings comes after that, because it resets values the earlier
// layers may have set, and it ends with the environment's pacing switches. The three share the
// globals that startup_choose_renderer later reads and overrides from further environment
// variables.
void startup_apply_video_defaults(const KorvantelV4::RuntimeConfig &rt)
{
    g_video_scale = rt.supersampling;
    g_video_depth24_trailing_margin = rt.depth24_trailing_margin;
    g_video_internal_res = rt.internal_resolution;
    g_video_ref_lines = rt.resolution_reference_lines;
    g_video_dynres = rt.dynamic_resolution ? 1 : 0;
    g_video_dynres_min = rt.dynamic_resolution_min;
    // A width of 0 or less means that none was given, and the window keeps its built-in width.
    if (rt.window_width > 0)
        g_video_win_w = rt.window_width;
    g_video_aa = rt.antialiasing;
    g_video_post_aa = rt.antialiasing_mode;
    g_video_ss_milli = rt.supersample;
    g_video_texfilter = rt.texture_filtering;
    g_video_fmv_filter = rt.fmv_filter;
    g_video_geometry_correction = rt.geometry_correction ? 1 : 0;
    g_video_perspective_texturing = rt.perspective_texturing ? 1 : 0;
    g_video_pgxp_cpu_mode = rt.pgxp_cpu_mode ? 1 : 0;
    g_video_pgxp_tolerance = (float)rt.pgxp_tolerance;
    // Kept beside the value so that arm_pgxp can tell the session whether the tolerance was
    // written in game.toml or is just the default.
    g_video_pgxp_tolerance_set = rt.has_pgxp_tolerance ? 1 : 0;
    g_video_pgxp_position_fallback = rt.pgxp_position_fallback ? 1 : 0;
    g_video_pgxp_position_fallback_set = rt.has_pgxp_position_fallback ? 1 : 0;
    g_video_pgxp_preserve_projection = rt.pgxp_preserve_projection ? 1 : 0;
    g_video_pgxp_mod_only = rt.pgxp_mod_only ? 1 : 0;
    g_video_pgxp_depth_buffer = rt.pgxp_depth_buffer ? 1 : 0;
    g_video_pgxp_color_correction = rt.pgxp_color_correction ? 1 : 0;
    g_video_pgxp_seam = rt.pgxp_seam;
    g_video_pgxp_depth_threshold = (float)rt.pgxp_depth_threshold;
    g_video_fmv_chroma = rt.fmv_chroma_smoothing ? 1 : 0;
    g_video_texture_lod = rt.texture_lod;
    g_video_aniso = rt.anisotropic_filtering;
    g_video_accurate_blending = rt.accurate_blending ? 1 : 0;
    g_video_screen = rt.crt_filter;
    g_video_scanlines = rt.scanlines ? 1 : 0;
    g_video_scanline_strength = (float)rt.scanline_strength;
    g_video_aspect_num = rt.aspect_w;
    g_video_aspect_den = rt.aspect_h;
    g_low_latency_input = rt.low_latency_input ? 1 : 0;
    // Goes straight to the renderer, as no global holds it here. PSX_GL_TEXWIN_BATCH can replace
    // it later in quality_switches.
    gl_renderer_set_texture_window_batching(rt.texture_window_batching ? 1 : 0);
    g_render_thread = rt.render_thread ? 1 : 0;
    g_frame_generation = rt.frame_generation ? 1 : 0;
    g_frame_generation_method = rt.frame_generation_method;
    g_present_thread = rt.present_thread ? 1 : 0;
    g_video_vsync = rt.vsync;
    g_frame_interpolation = rt.frame_interpolation ? 1 : 0;
    g_frame_interpolation_fps = rt.frame_interpolation_fps;
    g_fmv_skip_total_table = rt.fmv_skip_total_table;
    g_fmv_skip_movie_id = rt.fmv_skip_movie_id;
    g_fmv_skip_no_xa = rt.fmv_skip_no_xa ? 1 : 0;
    g_fmv_skip_no_xa_hold = rt.fmv_skip_no_xa_hold;
    // 0 means not given and keeps the value already there. The number is narrowed to 16 bits.
    if (rt.fmv_skip_end_total != 0)
        g_fmv_skip_end_total = (uint16_t)rt.fmv_skip_end_total;
}

void startup_apply_video_settings(const KorvantelV4::UserSettings &s, StartupRun &run)
{
    // A line target other than 0 beats the plain scale in settle_scale, so the user's scale has to
    // clear the one from game.toml. With 1080 lines there and supersampling 4 here, the target
    // becomes 0 and 4x counts.
    if (s.has_supersampling) {
        g_video_internal_res = 0;
        g_video_scale = s.supersampling;
    }
    // Comes after the supersampling step on purpose: when settings.toml has both, the line target
    // is put back and wins over the scale.
    if (s.has_internal_resolution)
        g_video_internal_res = s.internal_resolution;
    if (s.has_dynamic_resolution)
        g_video_dynres = s.dynamic_resolution ? 1 : 0;
    if (s.has_dynamic_resolution_min)
        g_video_dynres_min = s.dynamic_resolution_min;
    if (s.has_window_width)
        g_video_win_w = s.window_width;
    if (s.has_antialiasing)
        g_video_aa = s.antialiasing;
    if (s.has_texture_filtering)
        g_video_texfilter = s.texture_filtering;
    if (s.has_fmv_filter)
        g_video_fmv_filter = s.fmv_filter;
    if (s.has_geometry_correction)
        g_video_geometry_correction = s.geometry_correction ? 1 : 0;
    if (s.has_perspective_texturing)
        g_video_perspective_texturing = s.perspective_texturing ? 1 : 0;
    if (s.has_crt_filter)
        g_video_screen = s.crt_filter;
    if (s.has_scanlines)
        g_video_scanlines = s.scanlines ? 1 : 0;
    if (s.has_scanline_strength)
        g_video_scanline_strength = (float)s.scanline_strength;
    // The limits are those of startup_parse_fov_scale. A value such as 0, 8.5 or NaN is reported
    // and run.fov_scale keeps what it had.
    if (s.has_fov_scale) {
        if (std::isfinite(s.fov_scale) && s.fov_scale > 0.0 && s.fov_scale <= 8.0)
            run.fov_scale = s.fov_scale;
        else
            std::fprintf(stderr, "korvantel: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n",
                         s.fov_scale);
    }
    // Read after settings.toml, so a valid environment value wins. The whole text must be a
    // number: "1.2" is taken, "1.2x" is refused with a message.
    if (const char *v = std::getenv("PSX_GTE_FOV_SCALE")) {
        if (!startup_parse_fov_scale(v, &run.fov_scale))
            std::fprintf(stderr, "korvantel: PSX_GTE_FOV_SCALE=\"%s\" ignored (must be a number > 0 and <= 8)\n", v);
    }
    // Copied once both sources have had their say. A later change to run.fov_scale would not reach
    // the global by itself.
    g_fov_scale = run.fov_scale;
    // This value does not last: startup_apply_pacing_settings clears it again and prints a line
    // saying so.
    if (s.has_auto_skip_fmv)
        g_auto_skip_fmv = s.auto_skip_fmv ? 1 : 0;
    // Only prints the notice. g_turbo_loads_enabled is not touched by the stale key.
    if (s.has_turbo_loads && s.turbo_loads)
        std::printf("korvantel: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the "
                    "\"Fast Loading (host pacing)\" mod instead. The stale key is dropped on the next settings "
                    "save.\n");
    // The boot choices are kept in the run and not in globals, unlike the video values around
    // them.
    if (s.has_fast_boot)
        run.fast_boot = s.fast_boot;
    if (s.has_bios_hle)
        run.bios_hle = s.bios_hle;
    if (s.has_fullscreen)
        g_fullscreen = s.fullscreen;
    // Both halves are replaced together, so the ratio never mixes a width from settings.toml with
    // a height from game.toml.
    if (s.has_aspect_ratio) {
        g_video_aspect_num = s.aspect_ratio_num;
        g_video_aspect_den = s.aspect_ratio_den;
    }
    if (s.has_frequency)
        g_audio_freq = s.frequency;
    if (s.has_spu_hq)
        g_audio_spu_hq = s.spu_hq ? 1 : 0;
    if (s.has_rewind)
        g_rewind_enabled = s.rewind ? 1 : 0;
    if (s.has_rewind_depth)
        g_rewind_depth = s.rewind_depth;
    if (s.has_rewind_interval)
        g_rewind_interval = s.rewind_interval;
}

// Works in three steps whose order counts: the user's settings, then the reset of what only mods
// may turn on, then the environment. A variable read in the last step can therefore still turn on
// frame interpolation that the reset has just switched off.
void startup_apply_pacing_settings(const KorvantelV4::UserSettings &s)
{
    if (s.has_low_latency_input)
        g_low_latency_input = s.low_latency_input ? 1 : 0;
    if (s.has_render_thread)
        g_render_thread = s.render_thread ? 1 : 0;
    if (s.has_present_thread)
        g_present_thread = s.present_thread ? 1 : 0;
    if (s.has_frame_generation)
        g_frame_generation = s.frame_generation ? 1 : 0;
    if (s.has_vsync)
        g_video_vsync = s.vsync;
    if (s.has_frame_interpolation)
        g_frame_interpolation = s.frame_interpolation ? 1 : 0;
    if (s.has_frame_interpolation_fps)
        g_frame_interpolation_fps = s.frame_interpolation_fps;

    // Skipping movies, load acceleration, frame interpolation and
    // widescreen are mods' to give for this title, whatever asked for them.
    if (g_auto_skip_fmv) {
        std::printf("korvantel: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
        // Clears the flag whichever layer set it, settings.toml included.
        g_auto_skip_fmv = 0;
    }
    if (g_turbo_loads_enabled) {
        std::printf("korvantel: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
        g_turbo_loads_enabled = 0;
    }
    // Either value alone is enough to trigger the reset, so a frame rate left over from game.toml
    // or settings.toml goes even when interpolation itself is off.
    if (g_frame_interpolation || g_frame_interpolation_fps) {
        std::printf("korvantel: Frame interpolation is mod-owned for this title; ignoring the legacy Settings "
                    "value\n");
        g_frame_interpolation = 0;
        g_frame_interpolation_fps = 0;
    }
    // The pair is compared as it stands, so 8:6 is rewritten to 4:3 just as 16:9 is, although its
    // shape is the same.
    if (g_video_aspect_num != 4 || g_video_aspect_den != 3) {
        std::printf("korvantel: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n",
                    g_video_aspect_num, g_video_aspect_den);
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
    }

    int v = 0;
    // Read as a number, unlike the env_switch variables: "yes" gives 0 and turns it off, while 1
    // or any other number but 0 turns it on.
    if (env_atoi("PSX_LOW_LATENCY_INPUT", &v))
        g_low_latency_input = v != 0 ? 1 : 0;
    // Kept as the number given and not reduced to 0 or 1 like the switches around it.
    if (env_atoi("PSX_VSYNC", &v))
        g_video_vsync = v;
    if (env_atoi("PSX_SMOOTH_60FPS", &v))
        g_smooth_60fps = v != 0 ? 1 : 0;
    if (env_atoi("PSX_FRAME_INTERPOLATION", &v))
        g_frame_interpolation = v != 0 ? 1 : 0;
    // Accepts 0 or a rate of at least 90. With 60 the rate stays at the 0 left by the reset above,
    // and no message is printed. Setting a rate does not switch interpolation on by itself.
    if (env_atoi("PSX_FRAME_INTERPOLATION_FPS", &v) && (v == 0 || v >= 90))
        g_frame_interpolation_fps = v;
}
