// The present stage: turns the guest's displayed area into a picture in the
// window through the active presenter (OpenGL, Vulkan or the software SDL
// present), with blank frames while the display is off, black first frames
// of a new movie, 60 FPS smoothing, the optional frame blend and
// screenshots.
#pragma once

#include <cstdint>

struct GpuDisplayInfo;

extern int g_gl_fbo_present;  // OpenGL: present straight from its VRAM surfaces
extern int g_present_slow_count;
extern int g_video_depth24_trailing_margin;
// Set by the state-load notifications: show the next frame even when the
// display is still off.
extern bool s_force_present_after_load;

// Runs the present stage once; 1 when it ran to any of its ends.
int frame_present_stage();
// A 24-bit display as ARGB rows width pixels apart (output height rows).
void depth24_stage_scanout(const GpuDisplayInfo *info, uint32_t *dst, uint32_t width);
// After a state load: show the next frame even when the display is off
// (blank state cleared).
void frame_present_force_next();
// After a state load: no black cut-over frames are pending; with
// movie_tracking also the gap flag cleared and the previous-MDEC flag set.
void frame_present_movie_tracking_reset(bool movie_tracking, int prev_mdec);
// The software presenter's frozen picture: black, the last frame with its
// last rectangles (when one was shown), the OSD, present.
void frame_present_sw_hold_redraw();
// Forgets the per-episode present state (blank shown, movie cut-over) for a
// new boot.
void frame_present_reset();
// Shows the last picture again while netplay holds the frame (rate-limited).
void netplay_hold_last_present_tick();
