// The video and session settings start-up settles before the machine runs:
// game.toml gives the defaults, settings.toml and the environment replace
// them. Settings read by a single frontend module live with that module
// (game_window.h, present_cadence.h, vblank.h, fast_forward.h, ...); these
// are the rest, read when the window, renderer and audio come up.
#pragma once

#include <cstdint>

extern int g_video_internal_res;      // internal resolution in lines (0 none, 1 native, -1 match display)
extern int g_video_internal_res_env;  // the same from PSX_INTERNAL_RESOLUTION
extern int g_video_ref_lines;         // reference lines for the internal resolution
extern int g_video_dynres;            // dynamic resolution wanted
extern int g_video_dynres_env;        // PSX_DYNRES override (negative: none)
extern int g_video_dynres_min;        // dynamic resolution floor in lines
extern int g_video_dynres_min_env;    // the same from PSX_DYNRES_MIN (0: none)
extern int g_video_requested_scale;  // internal scale asked for at start-up (0 before)
extern int g_video_scale_applies;    // that scale applies to this run (not a netplay simulation at 1x)
extern int g_video_hidpi_window;     // the window was made with high pixel density
extern int g_video_win_w;             // window width (0: from the display)
extern int g_video_post_aa;           // post-process antialiasing mode
extern int g_video_ss_milli;          // supersample factor in thousandths
extern int g_video_texfilter;         // 0 nearest, 1 bilinear, 3 xbr
extern int g_video_geometry_correction;
extern int g_video_perspective_texturing;
extern int g_video_pgxp_cpu_mode;
extern float g_video_pgxp_tolerance;
extern int g_video_pgxp_tolerance_set;
extern int g_video_pgxp_position_fallback;
extern int g_video_pgxp_position_fallback_set;
extern int g_video_pgxp_preserve_projection;
extern int g_video_pgxp_mod_only;
extern int g_video_pgxp_depth_buffer;
extern int g_video_pgxp_color_correction;
extern int g_video_pgxp_seam;
extern float g_video_pgxp_depth_threshold;
extern int g_video_fmv_chroma;
extern int g_video_texture_lod;
extern int g_video_aniso;
extern int g_video_accurate_blending;
extern int g_video_screen;  // 0 raw, 1 crt, 2 composite, 3 trinitron
extern int g_fullscreen;    // fullscreen mode chosen in the settings (0 none)
extern int g_turbo_audio_sink_config_enabled;
extern int g_turbo_audio_sink_enabled;
extern int g_audio_freq;       // requested audio device rate
extern uint8_t g_audio_spu_hq; // SPU float shadow wanted
extern int g_rewind_depth;     // rewind snapshots kept
extern int g_rewind_interval;  // frames between rewind snapshots
extern int g_ws_auto_ui_proportional_cfg;  // game.toml's auto-UI size is "proportional"
extern int g_video_scanlines;            // scanline overlay on
extern float g_video_scanline_strength;  // its strength, 0..1

// The internal-resolution target in lines: PSX_INTERNAL_RESOLUTION, else a
// mod's request, else the settings (0 none, 1 native, -1 match display).
int video_line_target();
