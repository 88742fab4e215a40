// Reads the largest shown top-level window of an X display back, or closes
// it (kept apart from the test sources: Xlib's macros clash with the test
// framework's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WindowGrab {
    int w = 0, h = 0;
    std::vector<uint32_t> px;  // 0xRRGGBB, row-major; empty when none was read
    uint32_t at(int x, int y) const { return px[(size_t)y * (size_t)w + (size_t)x]; }
};

WindowGrab grab_largest_window(const std::string &display);

// Asks the largest shown top-level window to close, as a window manager's
// close button does (a WM_DELETE_WINDOW message). False when there is none.
bool close_largest_window(const std::string &display);
