// The launcher's window platform on SDL2 and OpenGL 3.3.
#include "launcher/ui/launcher_platform.h"

#include "launcher/launcher_picture_file.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <stb/stb_image.h>

namespace {

using GenTexturesFn = void (*)(GLsizei, GLuint *);
using DeleteTexturesFn = void (*)(GLsizei, const GLuint *);
using BindTextureFn = void (*)(GLenum, GLuint);
using TexParameteriFn = void (*)(GLenum, GLenum, GLint);
using TexImage2DFn = void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *);
using PixelStoreiFn = void (*)(GLenum, GLint);
using ViewportFn = void (*)(GLint, GLint, GLsizei, GLsizei);
using ClearColorFn = void (*)(GLfloat, GLfloat, GLfloat, GLfloat);
using ClearFn = void (*)(GLbitfield);
using ReadPixelsFn = void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *);
using ReadBufferFn = void (*)(GLenum);

// Opens the launcher's SDL window with its OpenGL context, turns pictures into textures, and reads
// game controllers. GL functions are reached through a table of pointers that gl_ready fills on
// first use; it needs a current context, so launcher_platform_open comes before any texture, clear
// or read-back call. Pictures go from decode_keyed either to upload as a texture or to the caller
// as plain pixels. Controllers are opened by launcher_input_poll and kept in a shared list, which
// the button and rest queries search by instance id. Closing the platform empties the GL table,
// and launcher_input_shutdown releases the controllers.
struct GlCalls {
    bool loaded = false;
    GenTexturesFn gen_textures = nullptr;
    DeleteTexturesFn delete_textures = nullptr;
    BindTextureFn bind_texture = nullptr;
    TexParameteriFn tex_parameteri = nullptr;
    TexImage2DFn tex_image_2d = nullptr;
    PixelStoreiFn pixel_storei = nullptr;
    ViewportFn viewport = nullptr;
    ClearColorFn clear_color = nullptr;
    ClearFn clear = nullptr;
    ReadPixelsFn read_pixels = nullptr;
    ReadBufferFn read_buffer = nullptr;
};
// The pointers belong to the context that was current when they were loaded, so
// launcher_platform_close resets the table along with the context.
GlCalls s_gl;

template <typename F>
void load_one(F &fn, const char *name)
{
    fn = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

// Without a current context nothing is recorded, so calling too early does no lasting harm and a
// later call tries again.
bool gl_ready()
{
    if (s_gl.loaded)
        return s_gl.gen_textures != nullptr;
    if (!SDL_GL_GetCurrentContext())
        return false;
    load_one(s_gl.gen_textures, "glGenTextures");
    load_one(s_gl.delete_textures, "glDeleteTextures");
    load_one(s_gl.bind_texture, "glBindTexture");
    load_one(s_gl.tex_parameteri, "glTexParameteri");
    load_one(s_gl.tex_image_2d, "glTexImage2D");
    load_one(s_gl.pixel_storei, "glPixelStorei");
    load_one(s_gl.viewport, "glViewport");
    load_one(s_gl.clear_color, "glClearColor");
    load_one(s_gl.clear, "glClear");
    load_one(s_gl.read_pixels, "glReadPixels");
    load_one(s_gl.read_buffer, "glReadBuffer");
    s_gl.loaded = s_gl.gen_textures && s_gl.delete_textures && s_gl.bind_texture && s_gl.tex_parameteri &&
                  s_gl.tex_image_2d && s_gl.pixel_storei && s_gl.viewport && s_gl.clear_color && s_gl.clear &&
                  s_gl.read_pixels && s_gl.read_buffer;
    // A partly filled table is thrown away: callers test only this function's result and then call
    // any entry without a null check.
    if (!s_gl.loaded)
        s_gl = GlCalls{};
    return s_gl.loaded;
}

// Expects w * h * 4 bytes in tightly packed rows. An id of 0 in the result means failure, whether
// from bad input, no context or no texture name.
LauncherTexture upload(const unsigned char *rgba, int w, int h)
{
    LauncherTexture t{0, 0, 0};
    if (!rgba || w <= 0 || h <= 0 || !gl_ready())
        return t;
    GLuint id = 0;
    s_gl.gen_textures(1, &id);
    if (!id)
        return t;
    s_gl.bind_texture(GL_TEXTURE_2D, id);
    // Only level 0 is uploaded. GL's default minifying filter expects mipmaps, and without this
    // line the texture would be incomplete and not show its picture.
    s_gl.tex_parameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    s_gl.tex_parameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    s_gl.tex_parameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    s_gl.tex_parameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    s_gl.pixel_storei(GL_UNPACK_ALIGNMENT, 1);
    s_gl.tex_image_2d(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    s_gl.bind_texture(GL_TEXTURE_2D, 0);
    t.id = id;
    t.width = w;
    t.height = h;
    return t;
}

// A launcher picture decoded once (launcher_picture_file_decode), with the
// colour key applied; a refusal other than a missing file is said on stderr.
uint8_t *decode_keyed(const char *path, int tolerance, int *width, int *height)
{
    // The pixels belong to the caller, who frees them with stbi_image_free. On failure null is
    // returned and there is nothing to free.
    uint8_t *px = nullptr;
    std::string why;
    if (!launcher_picture_file_decode(path, &px, width, height, &why)) {
        if (!why.empty())
            std::fprintf(stderr, "[launcher] %s; not loaded\n", why.c_str());
        return nullptr;
    }
    if (tolerance != LAUNCHER_PICTURE_NO_KEY) {
        if (tolerance < 0)
            tolerance = 0;
        // Widened before multiplying, so that a large picture does not overflow int.
        const size_t count = (size_t)*width * (size_t)*height;
        uint8_t *p = px;
        // The first pixel, at the top left, is the key colour. Each channel may differ by up to
        // the tolerance: with key 255,0,255 and tolerance 8, the pixel 248,6,250 becomes
        // transparent, while 240,0,255 stays because its red is off by 15. Only alpha is changed.
        const int r0 = p[0], g0 = p[1], b0 = p[2];
        for (size_t i = 0; i < count; ++i, p += 4)
            if (std::abs(p[0] - r0) <= tolerance && std::abs(p[1] - g0) <= tolerance && std::abs(p[2] - b0) <= tolerance)
                p[3] = 0;
    }
    return px;
}

LauncherTexture load_keyed(const char *path, int tolerance)
{
    int w = 0, h = 0;
    uint8_t *px = decode_keyed(path, tolerance, &w, &h);
    if (!px)
        return LauncherTexture{0, 0, 0};
    const LauncherTexture t = upload(px, w, h);
    // GL has made its own copy by now, so the pixels can go whether or not the upload worked.
    stbi_image_free(px);
    return t;
}

// Pairs an open controller with its instance id. SDL's device index shifts as devices come and go,
// while the instance id stays the same for as long as a device is connected.
struct OpenPad {
    SDL_GameController *pad;
    SDL_JoystickID id;
};
// Owns the handles: launcher_input_poll adds them and launcher_input_shutdown closes them.
std::vector<OpenPad> s_pads;

SDL_GameController *find_pad(int32_t id)
{
    for (const OpenPad &p : s_pads)
        if (p.id == id)
            return p.pad;
    return nullptr;
}

}  // namespace

float launcher_platform_ui_scale(SDL_Window *window)
{
    if (const char *force = SDL_getenv("LNG_FORCE_SCALE")) {
        // Only values above 1 and up to 4 are taken. Text that is not a number reads as 0, so it
        // falls through to the display's DPI like any other value out of range.
        const float v = (float)std::atof(force);
        if (v > 1.0f && v <= 4.0f)
            return v;
    }
    float ddpi = 0, hdpi = 0, vdpi = 0;
    const int display = window ? SDL_GetWindowDisplayIndex(window) : 0;
    if (SDL_GetDisplayDPI(display < 0 ? 0 : display, &ddpi, &hdpi, &vdpi) != 0 || hdpi <= 0)
        return 1.0f;
    // 96 DPI counts as scale 1, so 144 DPI gives 1.5. Lower densities such as 72 are held at 1, so
    // the interface never shrinks.
    const float s = hdpi / 96.0f;
    return s > 1.0f ? s : 1.0f;
}

bool launcher_platform_open(LauncherPlatform *p, const char *title, int width, int height)
{
    std::memset(p, 0, sizeof *p);
    p->ui_scale = 1.0f;
    p->units_per_logical = 1.0f;
    // SDL reads these attributes when it creates the window and the context, so they have to be
    // set before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_Window *w = SDL_CreateWindow(title ? title : "Launcher", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                     height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!w) {
        std::fprintf(stderr, "[launcher] cannot open the launcher window: %s\n", SDL_GetError());
        return false;
    }
    SDL_GLContext ctx = SDL_GL_CreateContext(w);
    if (!ctx) {
        std::fprintf(stderr, "[launcher] cannot create the launcher's OpenGL 3.3 context: %s\n", SDL_GetError());
        // p->window has not been set yet, so this is the only place that can release the window on
        // this path; the caller gets p with null handles.
        SDL_DestroyWindow(w);
        return false;
    }
    SDL_GL_MakeCurrent(w, ctx);
    SDL_GL_SetSwapInterval(0);  // the loop paces itself on events
    p->window = w;
    p->gl_context = ctx;
    launcher_platform_refresh_metrics(p);
    return true;
}

void launcher_platform_close(LauncherPlatform *p)
{
    if (p->gl_context) {
        // The context is detached before it is deleted, and deleted before its window. Both
        // handles are then nulled, so a second close does nothing.
        SDL_GL_MakeCurrent(p->window, nullptr);
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(p->gl_context));
    }
    if (p->window)
        SDL_DestroyWindow(p->window);
    p->gl_context = nullptr;
    p->window = nullptr;
    s_gl = GlCalls{};
}

void launcher_platform_refresh_metrics(LauncherPlatform *p)
{
    if (!p || !p->window)
        return;
    // Window units and drawable pixels are asked for separately because they differ on some
    // high-DPI desktops. Call this again after a resize or a move to another display, or the sizes
    // here go stale.
    int ww = 0, wh = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(p->window, &ww, &wh);
    SDL_GL_GetDrawableSize(p->window, &pw, &ph);
    p->pixel_width = pw;
    p->pixel_height = ph;
    p->ui_scale = launcher_platform_ui_scale(p->window);
    // On X11 window units are pixels: the logical size is the window size
    // divided by the scale.
    const bool units_are_pixels = pw == ww;
    if (units_are_pixels && p->ui_scale > 1.0f) {
        p->logical_width = (int)(ww / p->ui_scale);
        p->logical_height = (int)(wh / p->ui_scale);
        // Computed from the truncated logical width rather than copied from the scale, so that
        // logical width times this value gives the window width back. 1920 units at scale 1.5 give
        // 1280 logical and a factor of 1.5; 1001 units give 667 and about 1.5007.
        p->units_per_logical = p->logical_width > 0 ? (float)ww / (float)p->logical_width : 1.0f;
    } else {
        p->logical_width = ww;
        p->logical_height = wh;
        p->units_per_logical = 1.0f;
    }
}

void launcher_platform_present(LauncherPlatform *p)
{
    if (p && p->window)
        SDL_GL_SwapWindow(p->window);
}

bool launcher_picture_decode(const char *path, int tolerance, std::vector<uint8_t> *rgba, int *width, int *height)
{
    // Outputs are reset first, so a failed decode leaves an empty vector and a size of 0 by 0. No
    // GL is involved, so this works without a window.
    rgba->clear();
    *width = *height = 0;
    int w = 0, h = 0;
    uint8_t *px = decode_keyed(path, tolerance, &w, &h);
    if (!px)
        return false;
    rgba->assign(px, px + (size_t)w * (size_t)h * 4);
    stbi_image_free(px);
    *width = w;
    *height = h;
    return true;
}

LauncherTexture launcher_texture_load(const char *path) { return load_keyed(path, LAUNCHER_PICTURE_NO_KEY); }

LauncherTexture launcher_texture_load_colorkey(const char *path, int tolerance)
{
    // A negative tolerance counts as 0, which clears only pixels that match the key colour
    // exactly.
    return load_keyed(path, tolerance < 0 ? 0 : tolerance);
}

void launcher_texture_free(LauncherTexture *t)
{
    if (!t)
        return;
    // Once the platform is closed the table is empty and no GL call is made; the texture went with
    // its context. Setting the id to 0 makes a second free harmless.
    if (t->id && s_gl.loaded) {
        GLuint id = t->id;
        s_gl.delete_textures(1, &id);
    }
    t->id = 0;
}

// Fills at most max entries, never more than eight, and returns how many. A controller is opened
// and logged the first time it is seen; later polls reuse its handle. Joysticks that SDL has no
// controller mapping for are passed over and take up no entry.
int launcher_input_poll(LauncherPadInfo *pads, int max, int motion)
{
    if (max > 8)
        max = 8;
    int filled = 0;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n && filled < max; ++i) {
        if (!SDL_IsGameController(i))
            continue;
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        SDL_GameController *pad = find_pad(id);
        if (!pad) {
            if (s_pads.size() >= 8 || !(pad = SDL_GameControllerOpen(i)))
                continue;
            s_pads.push_back({pad, id});
            char guid[40];
            SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
            // SDL allocates this string for the caller, hence the SDL_free below; the name from
            // SDL_GameControllerName stays SDL's own.
            char *mapping = SDL_GameControllerMapping(pad);
            const char *name = SDL_GameControllerName(pad);
            std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n", (unsigned)id,
                         name ? name : "Gamepad", guid, mapping ? mapping : "");
            SDL_free(mapping);
        }
#if SDL_VERSION_ATLEAST(2, 0, 14)
        // Set again on every poll, so a change of motion also reaches controllers that are already
        // open.
        if (SDL_GameControllerHasSensor(pad, SDL_SENSOR_GYRO))
            SDL_GameControllerSetSensorEnabled(pad, SDL_SENSOR_GYRO, motion ? SDL_TRUE : SDL_FALSE);
#endif
        LauncherPadInfo &out = pads[filled++];
        std::memset(&out, 0, sizeof out);
        out.instance_id = id;
        const char *name = SDL_GameControllerName(pad);
        std::snprintf(out.name, sizeof out.name, "%s", name && name[0] ? name : "Gamepad");
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), out.guid, sizeof out.guid);
    }
    return filled;
}

// Bit b stands for SDL's button number b: A (0) and Start (6) held together give 1 + 64 = 65. A
// controller that launcher_input_poll has not opened gives 0, the same as one with nothing
// pressed.
uint32_t launcher_input_gamepad_button_mask(int32_t id)
{
    SDL_GameController *pad = find_pad(id);
    if (!pad)
        return 0;
    uint32_t mask = 0;
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && b < 26; ++b)
        if (SDL_GameControllerGetButton(pad, (SDL_GameControllerButton)b))
            mask |= 1u << b;
    return mask;
}

// At rest means no button held and each axis within 7999 of centre, about a quarter of the full
// travel; 8000 already counts as moved. An id that is not open counts as at rest.
int launcher_input_gamepad_at_rest(int32_t id)
{
    SDL_GameController *pad = find_pad(id);
    if (!pad)
        return 1;
    if (launcher_input_gamepad_button_mask(id))
        return 0;
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX && a < 6; ++a) {
        const int v = SDL_GameControllerGetAxis(pad, (SDL_GameControllerAxis)a);
        if (v > 7999 || v < -7999)
            return 0;
    }
    return 1;
}

void launcher_input_shutdown()
{
    for (OpenPad &p : s_pads) {
#if SDL_VERSION_ATLEAST(2, 0, 14)
        // The sensor is switched off while the handle is still valid, before the close.
        if (SDL_GameControllerHasSensor(p.pad, SDL_SENSOR_GYRO))
            SDL_GameControllerSetSensorEnabled(p.pad, SDL_SENSOR_GYRO, SDL_FALSE);
#endif
        SDL_GameControllerClose(p.pad);
    }
    // Emptied so that no closed handle can be found again; a later poll opens the controllers
    // anew.
    s_pads.clear();
}

void launcher_gl_viewport_clear(int width, int height, float r, float g, float b, float a)
{
    if (!gl_ready())
        return;
    s_gl.viewport(0, 0, width, height);
    s_gl.clear_color(r, g, b, a);
    s_gl.clear(GL_COLOR_BUFFER_BIT);
}

// Copies the drawn frame into rgb, which must hold width * height * 3 bytes, top row first. Call
// it before launcher_platform_present, since the back buffer's content is undefined after a swap.
bool launcher_gl_read_rgb(int width, int height, uint8_t *rgb)
{
    if (!gl_ready() || width <= 0 || height <= 0)
        return false;
    std::vector<uint8_t> rows((size_t)width * height * 3);
    // GL pads rows to 4 bytes by default. A row 5 pixels wide is 15 bytes and would be written as
    // 16, shifting the picture and running past the end of rows.
    s_gl.pixel_storei(GL_PACK_ALIGNMENT, 1);
    s_gl.read_buffer(GL_BACK);
    s_gl.read_pixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    const size_t stride = (size_t)width * 3;
    // GL returns the bottom row first, so rows are copied in reverse: with height 3, output row 0
    // comes from row 2.
    for (int y = 0; y < height; ++y)
        std::memcpy(rgb + (size_t)y * stride, rows.data() + (size_t)(height - 1 - y) * stride, stride);
    return true;
}
