// The on-screen display: short messages for the player drawn over the
// picture. Stand-ins in host/frontend_seams.cpp until it is built.
#pragma once

struct SDL_Renderer;

void host_osd_push(const char *text, int duration_ms);
void host_osd_draw_sdl(SDL_Renderer *renderer);
