// Reads a window's pixels back from the X server (kept apart from the test
// sources: Xlib's macros clash with the test framework's names).
#pragma once

#include <cstdint>
#include <vector>

struct SDL_Window;

// The window's pixels as 0xRRGGBB, row-major; false when it cannot be read.
bool vk_grab_window(SDL_Window* window, int* w, int* h, std::vector<uint32_t>* px);
