// The game window's icon: korvantel.png shipped beside the program. A
// missing or unreadable file leaves the default icon, silently.
#pragma once

struct SDL_Window;

// The icon's path (UTF-8), or "" when none was found. Searched on the first
// call only; later calls return the same text.
const char *psx_window_icon_path(const char *argv0);
// Loads the icon and sets it on the window; nothing for a null window.
// True when an icon was decoded and set.
bool psx_apply_window_icon(SDL_Window *window, const char *argv0);
