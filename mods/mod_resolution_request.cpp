// The internal render height a mod asks for (0: no request); the video
// set-up reads it. Kept apart from the built-in plug-ins so that reading it
// does not link them in.
#include "mods/mod_builtins.h"
#include "mods/mod_runtime.h"

namespace {
uint32_t s_internal_resolution = 0;
} // namespace

int psx_mod_set_internal_resolution(uint32_t lines)
{
    if (lines != 0 && (lines < 120 || lines > 8192))
        return 0;
    s_internal_resolution = lines;
    return 1;
}

int psx_mod_internal_resolution_request() { return (int)s_internal_resolution; }

void psx_mod_internal_resolution_reset() { s_internal_resolution = 0; }
