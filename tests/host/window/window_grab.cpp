/*
 * Finds the largest viewable direct child of the root window on a named X display, then either
 * copies its pixels or sends it a close request. Both entry functions open a connection of their
 * own, leave the choice of window to the same helper and close the connection before returning. A
 * display that cannot be opened, or one with no viewable child, gives an empty grab or false.
 */
#include "tests/host/window/window_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The largest viewable child of the root window and its size, or 0.
Window largest_window(Display *d, int &bw, int &bh)
{
    Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr, best = 0;
    unsigned n = 0;
    long best_area = 0;
    if (XQueryTree(d, root, &root, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable)
                continue;
            const long area = (long)a.width * a.height;
            // Strictly greater: of two windows with the same area, the one listed first stays. bw
            // and bh are set nowhere else, so callers start them at 0.
            if (area > best_area) {
                best_area = area;
                best = kids[i];
                bw = a.width;
                bh = a.height;
            }
        }
        XFree(kids);
    }
    return best;
}

}  // namespace

bool close_largest_window(const std::string &display)
{
    Display *d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    int w = 0, h = 0;
    const Window win = largest_window(d, w, h);
    if (win) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = win;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        // Format 32 makes Xlib take the data as longs, hence data.l below.
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, win, False, NoEventMask, &e);
        XSync(d, False);
    }
    XCloseDisplay(d);
    return win != 0;
}

WindowGrab grab_largest_window(const std::string &display)
{
    WindowGrab g;
    Display *d = XOpenDisplay(display.c_str());
    if (!d)
        return g;
    int bw = 0, bh = 0;
    const Window best = largest_window(d, bw, bh);
    if (best) {
        if (XImage *img = XGetImage(d, best, 0, 0, (unsigned)bw, (unsigned)bh, AllPlanes, ZPixmap)) {
            g.w = bw;
            g.h = bh;
            g.px.resize((size_t)bw * (size_t)bh);
            // XGetPixel hides the image's byte order and row padding.
            for (int y = 0; y < bh; ++y)
                for (int x = 0; x < bw; ++x)
                    g.px[(size_t)y * (size_t)bw + (size_t)x] = (uint32_t)XGetPixel(img, x, y) & 0xFFFFFFu;
            XDestroyImage(img);
        }
    }
    XCloseDisplay(d);
    return g;
}
