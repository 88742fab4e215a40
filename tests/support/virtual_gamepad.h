// An SDL2 virtual gamepad with SDL's standard buttons and axes, for tests
// of the input layers. Returns the device index (negative on failure, with
// SDL_GetError set); the caller opens and detaches it.
#pragma once

#include <SDL.h>

#include <cstdint>

inline int attach_virtual_gamepad(const char *name, uint16_t product)
{
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.vendor_id = 0x1234;
    d.product_id = product;  // SDL2 names a gamepad after the first mapping of its model
    d.name = name;
    return SDL_JoystickAttachVirtualEx(&d);
}
