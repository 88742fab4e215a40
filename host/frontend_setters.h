// Presentation switches for mods, main and the debug server, and the
// frontend's debug read-outs. Mod-facing setters check their arguments,
// print "korvantel: mod selected ..." (stdout) when they accept or
// "korvantel: mod rejected ..." (stderr) when they refuse, and return 1 or
// 0; their effect shows from the next VBlank unless stated otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "host/video_state.h"  // g_video_scanlines, g_video_scanline_strength

extern int g_video_renderer;              // 0 software, 1 OpenGL, 2 Vulkan
extern int g_mod_texfilter;               // -1 none chosen
extern int g_frame_interpolation_source;  // 0 every VBlank, 1 guest frame flips
extern std::string g_bezel_path;
// A mod's load-acceleration and disc-speed requests; -1 none.
extern int32_t g_mod_load_wall_multiplier;
extern int32_t g_mod_load_release_frames;
extern int32_t g_mod_disc_speed_divisor;
extern int32_t g_mod_disc_instant_rate;

int psx_smooth_60fps_set(int on);
int psx_video_set_scanlines(int on, float strength);
void psx_mod_set_texture_filter(uint32_t f);
int psx_mod_set_widescreen_hud_size(uint32_t s);
int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den);
int psx_mod_set_adaptive_display_aspect(uint32_t num, uint32_t den);
int psx_mod_set_native_vblank_rate(uint32_t fps);
int psx_mod_set_frame_interpolation(uint32_t fps);
int psx_mod_set_frame_interpolation_blend(uint32_t b);
int psx_mod_set_frame_interpolation_source(uint32_t s);
int psx_mod_set_auto_skip_fmv(uint32_t v);
int psx_mod_set_bezel_artwork(const char *path);
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
void psx_ws_set_native_wide(int on);
// Debug server: fixed aspects apply at once (renderers and the SDL logical
// size); adaptive ones as the mod setter.
int psx_debug_display_aspect(uint32_t num, uint32_t den, int adaptive);
// Resizes the game window; 0 without a window or outside 64..16384.
int psx_debug_window_size(uint32_t w, uint32_t h);

int psx_video_get_scanlines(float *strength);
// The internal resolution in force (environment, else a mod's request, else
// the configuration), the reference lines, the requested scale, the HiDPI
// flag and the window's size in points and pixels (0 without a window).
// Null pointers are skipped.
void psx_video_resolution_info(int *ir, int *ref_lines, int *requested_scale, int *hidpi, int *win_w, int *win_h,
                               int *px_w, int *px_h);
int psx_ws_get_native_wide();
// The movie-skip configuration; the path is the active configuration file's
// path or "(null)".
void debug_get_fmv_config(uint32_t *auto_skip, uint32_t *total_table, uint32_t *movie_id, uint32_t *no_xa_hold,
                          const char **config_path);
// Writes "unavailable (debug tools not built)" and returns 0.
int psx_debug_toggle_key(char *buf, int size);

// Netplay's split local viewport with game.toml's aspect choice: off (on
// false, no vertical split or no aspect choice), else on for the local
// port with the aspect: 16:9, 21:9, 16:9 adapting up to 21:9, or 21:9 when
// the current aspect is 21:9 and 16:9 otherwise.
void apply_netplay_local_viewport_aspect(bool on);
// Makes the software rasteriser authoritative for a netplay session: with
// OpenGL a dual raster (software at 1x, OpenGL presents at the user's
// scale), else the software renderer and its SDL present (Vulkan shut
// down first). Messages on stderr.
void psx_frontend_netplay_force_sw_gpu();
// The netplay presentation locks: OpenGL presents the session, the
// simulation draws at native scale, the software GPU is locked. Cleared
// by netplay_scale_locks_clear (the return to the lobby).
extern int s_netplay_gl_present, s_netplay_sim_native_scale, s_netplay_sw_gpu_locked;
void netplay_scale_locks_clear();
