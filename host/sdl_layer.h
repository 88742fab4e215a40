// The program's one door to SDL. Start-up and the frontend call these
// instead of SDL directly, so the SDL version in use stays in host/.
#pragma once

#include <cstdint>

// Subsystems for sdl_layer_init, combined with '|'.
enum : uint32_t {
    SDL_LAYER_VIDEO = 1u << 0,
    SDL_LAYER_AUDIO = 1u << 1,
    SDL_LAYER_GAMEPAD = 1u << 2,  // game controllers (joysticks and events come with them)
    SDL_LAYER_EVENTS = 1u << 3,
};

// Starts the given SDL subsystems (SDL_Init). True on success; on failure
// sdl_layer_error() says why.
bool sdl_layer_init(uint32_t subsystems);

// SDL's text for the last failure.
const char *sdl_layer_error();

// Shuts every SDL subsystem down (SDL_Quit). Safe to call when SDL was
// never started.
void sdl_layer_quit();
