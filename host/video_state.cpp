/*
 * Holds the initial values of the shared video, audio and rewind settings as plain globals, and
 * merges the three sources of the internal resolution into one line target.
 */
#include "host/video_state.h"

#include "mods/mod_runtime.h"

int g_video_internal_res = 0;
int g_video_internal_res_env = 0;
int g_video_ref_lines = 240;
int g_video_dynres = 0;
// Starts at -1, not 0, so that an override of 0 can be told apart from no override.
int g_video_dynres_env = -1;
int g_video_requested_scale = 0;
int g_video_scale_applies = 1;
int g_video_hidpi_window = 0;
int g_video_dynres_min = 720;
int g_video_dynres_min_env = 0;
int g_video_win_w = 0;
int g_video_post_aa = 0;
// 1000 thousandths is a factor of 1.0.
int g_video_ss_milli = 1000;
int g_video_texfilter = 0;
int g_video_geometry_correction = 0;
int g_video_perspective_texturing = 0;
int g_video_pgxp_cpu_mode = 0;
float g_video_pgxp_tolerance = 0.5f;
int g_video_pgxp_tolerance_set = 0;
int g_video_pgxp_position_fallback = 1;
int g_video_pgxp_position_fallback_set = 0;
int g_video_pgxp_preserve_projection = 0;
int g_video_pgxp_mod_only = 0;
int g_video_pgxp_depth_buffer = 0;
int g_video_pgxp_color_correction = 0;
int g_video_pgxp_seam = 0;
float g_video_pgxp_depth_threshold = 4096.0f;
int g_video_fmv_chroma = 0;
int g_video_texture_lod = 0;
int g_video_aniso = 1;
int g_video_accurate_blending = 1;
int g_video_screen = 0;
int g_fullscreen = 0;
int g_turbo_audio_sink_config_enabled = 0;
int g_turbo_audio_sink_enabled = 0;
int g_audio_freq = 44100;
uint8_t g_audio_spu_hq = 0;
int g_rewind_depth = 50;
int g_rewind_interval = 15;
int g_ws_auto_ui_proportional_cfg = 0;
int g_video_scanlines = 0;
float g_video_scanline_strength = 0.5f;

int video_line_target()
{
    // Any nonzero value wins here, -1 included, since 0 means "not set" at each step. With the
    // environment at 0, a mod asking for 480 and settings of 720, the result is 480.
    if (g_video_internal_res_env != 0)
        return g_video_internal_res_env;
    const int mod = psx_mod_internal_resolution_request();
    return mod != 0 ? mod : g_video_internal_res;
}
