// The on-screen display: short host messages, a status line, two
// diagnostic lines and the volume bar, rendered into small ARGB images
// (0xAARRGGBB, row-major, pitch = width * 4) with a built-in 8x8 font at
// twice its size. The OpenGL and Vulkan renderers poll
// host_osd_needs_present, fetch host_osd_image and host_osd_volume_image,
// composite them and call host_osd_present_done; the SDL present calls
// host_osd_draw_sdl. Also the master volume the audio pump applies.
// No lock: the emulation thread changes the state and presents.
#pragma once

#include <cstdint>

struct SDL_Renderer;
struct SDL_Texture;

// Shows a message for ms milliseconds (2,000 when ms <= 0); replaces the
// current one. Null or empty text is ignored. At most 63 characters.
void host_osd_push(const char *text, int ms);
// The message shown now ("" when none).
const char *host_osd_current_text();
// Non-empty text becomes the status line (returns its length); null or
// empty removes it (returns whether it was shown).
int host_osd_set_status(const char *text);
// The two diagnostic lines (null counts as empty). 0 when both are
// unchanged; else non-zero when either line is non-empty.
int host_osd_set_diagnostics(const char *line1, const char *line2);
// Shows the volume bar at pct (0..100) for ms (2,000 when ms <= 0).
void host_osd_show_volume(int pct, int ms);

int host_volume_get();
void host_volume_set(int v);         // clamped to 0..100, nothing shown
int host_volume_adjust(int delta);   // shows the bar for 2 s; returns the new volume

// Whether a renderer must draw the OSD layers this frame (also expires
// messages and the volume bar).
int host_osd_needs_present();
// 1 with the layer's cached image (rebuilt when changed), or 0 with null
// and zero sizes when it is not visible. Any pointer may be null.
int host_osd_image(uint32_t **pixels, int *w, int *h);
int host_osd_volume_image(uint32_t **pixels, int *w, int *h);
// After a renderer composited the layers: whether any is still visible.
int host_osd_present_done();

// Composites every layer (and the rewind strip and save-state menu) onto
// the SDL renderer's current target.
void host_osd_draw_sdl(SDL_Renderer *renderer);
// Draws an ARGB image through a cached streaming texture (recreated when
// missing, resized or made for another renderer) at (x, y), dw x dh (the
// image's size where <= 0).
void sdl_blit_argb(SDL_Renderer *renderer, SDL_Texture **tex, int *tw, int *th, const uint32_t *pixels, int w,
                   int h, int x, int y, int dw, int dh);

// The millisecond clock the expiries use (tests install their own; null
// restores SDL's tick count).
void host_osd_set_clock(uint32_t (*now_ms)());
