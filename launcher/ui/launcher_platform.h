// The launcher's window platform: its own SDL window with an OpenGL 3.3
// core context, pictures as GL textures, and gamepad polling. SDL itself
// is started by the host before the launcher runs and stays up after it.
#pragma once

#include <cstdint>
#include <vector>

struct SDL_Window;

struct LauncherPlatform {
    SDL_Window *window;         // null when there is none
    void *gl_context;           // SDL_GLContext
    int logical_width, logical_height;
    int pixel_width, pixel_height;  // for the GL viewport
    float ui_scale;                 // display scale, or LNG_FORCE_SCALE when 1 < v <= 4
    float units_per_logical;        // window units per logical unit
    uint8_t quit_requested;
};

struct LauncherTexture {
    unsigned id;  // GL texture, 0 none
    int width, height;
};

struct LauncherPadInfo {
    int32_t instance_id;
    char name[64];
    char guid[40];
};

// The UI scale for a window: LNG_FORCE_SCALE when it lies in (1, 4], else
// the display's DPI / 96 (1 when unknown or below 1).
float launcher_platform_ui_scale(SDL_Window *window);
// Opens the resizable launcher window (width x height pixels) with an
// OpenGL 3.3 core context and fills the record. False, with one line on
// stderr, when either cannot be made (the record stays without a window).
bool launcher_platform_open(LauncherPlatform *platform, const char *title, int width, int height);
// Destroys the context and the window (never SDL itself).
void launcher_platform_close(LauncherPlatform *platform);
void launcher_platform_refresh_metrics(LauncherPlatform *platform);
void launcher_platform_present(LauncherPlatform *platform);

// Decodes a picture (PNG, TGA, JPEG) to RGBA rows, top to bottom. With a
// tolerance other than LAUNCHER_PICTURE_NO_KEY, pixels within it of the
// top-left pixel on each of R, G and B become transparent (negative counts
// as 0). False, with `rgba` emptied, for a missing, undecodable or
// truncated file, and for one the bounds of launcher_picture_file_decode
// refuse (not a regular file, too large a file, too many pixels): those
// refusals, and every one but a missing file, are said on stderr.
constexpr int LAUNCHER_PICTURE_NO_KEY = -0x7FFFFFFF - 1;
bool launcher_picture_decode(const char *path, int tolerance, std::vector<uint8_t> *rgba, int *width, int *height);

// Pictures as GL textures (linear filtering, edge clamping); all zero when
// the picture cannot be decoded or there is no GL context.
LauncherTexture launcher_texture_load(const char *path);
// As above; pixels within `tolerance` of the top-left pixel on each of
// R, G and B become transparent (negative counts as 0).
LauncherTexture launcher_texture_load_colorkey(const char *path, int tolerance);
void launcher_texture_free(LauncherTexture *texture);

// Gamepads: opens and keeps up to 8 (max clamped to 8), fills one record
// each, returns how many.
int launcher_input_poll(LauncherPadInfo *pads, int max, int motion);
int launcher_input_gamepad_at_rest(int32_t instance_id);
uint32_t launcher_input_gamepad_button_mask(int32_t instance_id);
void launcher_input_shutdown();

// The few GL calls the launcher makes itself (loaded through SDL once a
// context exists).
void launcher_gl_viewport_clear(int width, int height, float r, float g, float b, float a);
// Reads the back buffer's RGB rows top to bottom (width x height x 3).
bool launcher_gl_read_rgb(int width, int height, uint8_t *rgb);
