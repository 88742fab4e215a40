// The host side of boot: SDL with its hints, the gamepads and input files,
// the audio stream, the game window, the chosen renderer's graphics context
// (software present when it does not come up), the present objects and the
// frame callback. Headless runs skip the window; a headless OpenGL run
// validates a hidden OpenGL context instead.
#pragma once

#include <string>

#include "host/startup.h"

struct SDL_Window;

// The hidden window of a headless OpenGL run, or null.
extern SDL_Window *s_headless_gl_window;

// The game window's size for the window-width setting win_w (0 or less:
// chosen from the display), the display aspect num:den and the primary
// display's usable bounds (both positive when known).
struct StartupWindowSize {
    int w = 0, h = 0;
};
StartupWindowSize startup_window_size(int win_w, int num, int den, int bounds_w, int bounds_h);

// A dead zone clamped to 0..32767; a negative value (unset) gives fallback.
int startup_deadzone(int value, int fallback);

// The one line naming who owns the present cadence: frame period P ms
// (0 or less: no pacer), vsync setting V, vsync off by choice, host
// refresh H Hz (0 unknown), guest frame period G ms, vsync disabled after
// slow presents, a running netplay session.
std::string startup_present_cadence_line(double P, int V, bool vsync_off_by_choice, double H, double G,
                                         bool vsync_disabled, bool netplay);

// Loads bezel artwork (path resolved against the program's folder) into
// the OpenGL renderer; the line telling what came of it.
std::string startup_load_bezel(const std::string &path, const char *argv0);

// Opens everything above, in order, and installs the frame callback.
// -1 to go on; 1 when a fatal step failed (its line is on stderr).
int startup_open_host_contexts(StartupRun &run);
// Shuts the hidden validation context down before SDL quits (no-op without
// one).
void startup_close_hidden_gl();
