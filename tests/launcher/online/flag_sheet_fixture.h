// Flag sheets written by make_flag_sheet.py (PNG through Python's zlib) and
// the pattern the script draws, for the flag and text-display tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/process.h"

struct SheetPixel {
    int r, g, b, a;
};

// The script's pixel (x, y) of a sheet whose cells are cw x ch.
inline SheetPixel sheet_pixel(int x, int y, int cw, int ch)
{
    const int row = y / ch, col = x / cw;
    int a = (7 * x + 11 * y) % 5 == 0 ? 0 : (x + 2 * y) & 255;
    if ((26 * row + col) % 7 == 3)
        a = 0;
    return SheetPixel{(3 * x + y) & 255, (x + 5 * y) & 255, (x ^ y) & 255, a};
}

// Whether the script leaves the cell of letters (row, col) empty.
inline bool sheet_cell_empty(int row, int col) { return (26 * row + col) % 7 == 3; }

// A private folder for the process's sheets, removed at exit.
struct SheetFolder {
    std::string dir;
    SheetFolder()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kv-flags-XXXXXX").string();
        if (mkdtemp(tmpl.data()))
            dir = tmpl;
    }
    ~SheetFolder()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
};

// Writes a sheet of w x h (once per size); returns its path, empty when the
// script failed.
inline std::string flag_sheet(int w, int h, bool truncate = false)
{
    static SheetFolder folder;
    const std::string path = folder.dir + "/" + std::to_string(w) + "x" + std::to_string(h) +
                             (truncate ? "-cut" : "") + ".png";
    if (std::filesystem::exists(path))
        return path;
    std::vector<std::string> argv = {KV_PYTHON, KV_MAKE_FLAG_SHEET, std::to_string(w), std::to_string(h), path};
    if (truncate)
        argv.push_back("--truncate");
    std::string so, se, error;
    if (platform_process_run(argv, nullptr, &so, &se, {}, &error) != 0)
        return std::string();
    return path;
}
