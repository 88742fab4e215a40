#include "host/window_icon.h"

#include <SDL.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/paths.h"

namespace fs = std::filesystem;

static bool s_icon_searched = false;
static std::string s_icon_path;

static fs::path folder_of_absolute(const char *file)
{
    std::error_code ec;
    const fs::path abs = fs::absolute(fs::path(file), ec);
    if (ec)
        return {};
    return abs.parent_path();
}

const char *psx_window_icon_path(const char *argv0)
{
    if (s_icon_searched)
        return s_icon_path.c_str();
    s_icon_searched = true;
    fs::path base = platform_program_dir();
    if (base.empty()) {
        const char *appimage = std::getenv("APPIMAGE");
        if (appimage && *appimage)
            base = folder_of_absolute(appimage);
    }
    if (base.empty() && argv0 && *argv0)
        base = folder_of_absolute(argv0);
    if (base.empty()) {
        if (char *sdl_base = SDL_GetBasePath()) {
            base = sdl_base;
            SDL_free(sdl_base);
        }
    }
    if (base.empty())
        return s_icon_path.c_str();
    for (const fs::path &c : {base / "assets" / "korvantel.png", base / "korvantel.png",
                              base / ".." / "assets" / "korvantel.png"}) {
        std::error_code ec;
        if (fs::is_regular_file(c, ec)) {
            s_icon_path = c.string();
            break;
        }
    }
    return s_icon_path.c_str();
}

void psx_apply_window_icon(SDL_Window *window, const char *argv0)
{
    if (!window)
        return;
    const char *path = psx_window_icon_path(argv0);
    if (!path[0])
        return;
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    if (size <= 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return;
    }
    std::vector<uint8_t> bytes((size_t)size);
    const bool read_ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!read_ok)
        return;

    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()))
        return;
    img.format = PNG_FORMAT_RGBA;
    // Icons are small; refuse absurd sizes rather than allocate them.
    if (img.width == 0 || img.height == 0 || img.width > 4096 || img.height > 4096) {
        png_image_free(&img);
        return;
    }
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) {
        png_image_free(&img);
        return;
    }
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(px.data(), (int)img.width, (int)img.height, 32,
                                                        (int)img.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (s) {
        SDL_SetWindowIcon(window, s);
        SDL_FreeSurface(s);
    }
}
