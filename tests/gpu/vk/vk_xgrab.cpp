/*
 * Finds the X11 window behind an SDL window, lets the server catch up, and copies its image into
 * the caller's vector one pixel at a time.
 */
#include "tests/gpu/vk/vk_xgrab.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

bool vk_grab_window(SDL_Window* window, int* w, int* h, std::vector<uint32_t>* px) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    Display* d = info.info.x11.display;
    // Waits until the server has processed this connection's queued requests, so the image can't
    // predate them.
    XSync(d, False);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, info.info.x11.window, &a)) return false;
    XImage* img = XGetImage(d, info.info.x11.window, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    if (!img) return false;
    *w = a.width;
    *h = a.height;
    // The outputs change only from here on, after every failing return.
    px->assign((size_t)a.width * (size_t)a.height, 0);
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++)
            (*px)[(size_t)y * (size_t)a.width + (size_t)x] = (uint32_t)XGetPixel(img, x, y) & 0xFFFFFFu;
    XDestroyImage(img);
    return true;
}
