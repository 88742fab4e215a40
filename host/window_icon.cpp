/*
 * Finds the icon's PNG near the program, decodes it to RGBA pixels and hands them to SDL as the
 * window's icon. The search tries several sources for a base folder, then three places relative to
 * it, and keeps its result in two statics for the rest of the run. Applying the icon asks for that
 * path, reads the whole file into memory, checks its dimensions and only then decodes it. Every
 * failure ends in an empty path or false, without a message.
 */
#include "host/window_icon.h"

#include <SDL.h>
#include <stb/stb_image.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/paths.h"
#include "platform/file.h"

namespace fs = std::filesystem;

// Set before the search starts, so a search that finds nothing is not repeated either.
static bool s_icon_searched = false;
static std::string s_icon_path;

static fs::path folder_of_absolute(const char *file)
{
    // The error_code form reports a failure through ec instead of throwing; the caller then sees
    // an empty folder and tries its next source.
    std::error_code ec;
    const fs::path abs = fs::absolute(fs::path(file), ec);
    if (ec)
        return {};
    return abs.parent_path();
}

// Only the first call's argv0 counts. The returned pointer belongs to the static string, so
// callers must not free it.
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
        // SDL allocates this string, so it is copied into base before it is freed.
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

bool psx_apply_window_icon(SDL_Window *window, const char *argv0)
{
    if (!window)
        return false;
    const char *path = psx_window_icon_path(argv0);
    if (!path[0])
        return false;
    FILE *f = platform_fopen_regular(path);
    if (!f)
        return false;
    // Stays -1 when the seek fails, so the test below rejects that case together with an empty
    // file.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    if (size <= 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return false;
    }
    std::vector<uint8_t> bytes((size_t)size);
    const bool read_ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!read_ok)
        return false;

    // Icons are small; refuse absurd sizes rather than decode them.
    int w = 0, h = 0, comp = 0;
    // Reads only the image header, so the size limits apply before any pixels are allocated. At
    // 4096 x 4096 the decoded image takes 64 MiB.
    if (bytes.size() > (size_t)INT32_MAX ||
        !stbi_info_from_memory(bytes.data(), (int)bytes.size(), &w, &h, &comp) || w <= 0 || h <= 0 ||
        w > 4096 || h > 4096)
        return false;
    stbi_uc *px = stbi_load_from_memory(bytes.data(), (int)bytes.size(), &w, &h, &comp, 4);
    if (!px)
        return false;
    // The surface borrows px instead of copying it, so px must outlive the surface and is freed
    // last. Four bytes per pixel make the row pitch w * 4.
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(px, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
    const bool set = s != nullptr;
    if (set) {
        SDL_SetWindowIcon(window, s);
        SDL_FreeSurface(s);
    }
    stbi_image_free(px);
    return set;
}
