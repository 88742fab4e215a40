// The on-screen display: short messages for the player drawn over the
// picture. Stand-ins in host/frontend_seams.cpp until it is built.
#pragma once

#include <cstdint>

struct SDL_Renderer;

void host_osd_push(const char *text, int duration_ms);
void host_osd_draw_sdl(SDL_Renderer *renderer);

// Layers the hardware presenters composite themselves: whether one must be
// drawn now, the message image and the 32 x 240 volume bar (ARGB, 1 while
// shown), and the report after compositing (1 while a layer stays visible).
int host_osd_needs_present();
int host_osd_image(uint32_t **pixels, int *w, int *h);
int host_osd_volume_image(uint32_t **pixels, int *w, int *h);
int host_osd_present_done();
// The status line (null or empty removes it) and the master volume step
// keys (percent points).
int host_osd_set_status(const char *text);
void host_volume_adjust(int delta);
// The master volume the audio pump applies, 0..100.
int host_volume_get();
void host_volume_set(int v);  // clamped to 0..100
