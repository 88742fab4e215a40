// SDL start and stop.
#include "host/sdl_layer.h"

#include <SDL.h>

bool sdl_layer_init(uint32_t subsystems)
{
    Uint32 flags = 0;
    if (subsystems & SDL_LAYER_VIDEO)
        flags |= SDL_INIT_VIDEO;
    if (subsystems & SDL_LAYER_AUDIO)
        flags |= SDL_INIT_AUDIO;
    if (subsystems & SDL_LAYER_GAMEPAD)
        flags |= SDL_INIT_GAMECONTROLLER;
    if (subsystems & SDL_LAYER_EVENTS)
        flags |= SDL_INIT_EVENTS;
    return SDL_Init(flags) == 0;
}

const char *sdl_layer_error() { return SDL_GetError(); }

void sdl_layer_quit() { SDL_Quit(); }
