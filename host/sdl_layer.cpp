// SDL start and stop.
#include "host/sdl_layer.h"

#include <SDL.h>

#include <string>

#include "host/codegen_host.h"

namespace {

// SDL's own video drivers that show nothing: SDL falls back on them when
// no display can be reached.
bool invisible_video_driver(const char *name)
{
    return name && (SDL_strcasecmp(name, "offscreen") == 0 || SDL_strcasecmp(name, "dummy") == 0);
}

// The user named this driver in SDL_VIDEODRIVER (a comma-separated list).
bool driver_chosen_by_user(const char *name)
{
    const char *list = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (!list)
        return false;
    const std::string text = list;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos)
            end = text.size();
        if (SDL_strcasecmp(text.substr(at, end - at).c_str(), name) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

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
    const int started = SDL_Init(flags);
    // A program started by a relaunch has its own display connection now
    // (or none to wait for): the one that started it may end.
    korvantel_codegen_host_relaunch_settled();
    if (started != 0)
        return false;
    // Without a display SDL 2 does not fail but picks a driver whose
    // windows nobody sees; unless the user asked for it, that is no display.
    const char *driver = (flags & SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    if (invisible_video_driver(driver) && !driver_chosen_by_user(driver)) {
        const std::string name = driver;
        SDL_QuitSubSystem(flags);
        SDL_SetError("no display to open a window on (SDL offers only its invisible \"%s\" video driver; "
                     "set SDL_VIDEODRIVER=%s to use it anyway)",
                     name.c_str(), name.c_str());
        return false;
    }
    return true;
}

const char *sdl_layer_error() { return SDL_GetError(); }

void sdl_layer_quit() { SDL_Quit(); }
