/*
 * Turns the emulated display or raw VRAM into 24-bit RGB and writes the displayed frame as a PNG.
 * One path reads pixels through the GPU's own display conversion, so it follows the console's
 * picture; the other asks the renderer for its widened surface and drops the top byte of each
 * pixel. Both file writers gather the whole picture first, then open the output, encode and
 * commit, and report failure as a constant string, with null meaning success.
 */
#include "diag/wide_png.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_state.h"
#include "host/png_writer.h"
#include "platform/file.h"

void display_rgb(std::vector<uint8_t> &rgb, uint32_t *width, uint32_t *height)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // A reported size of zero falls back on each axis separately, so the picture is never empty: 0
    // x 480 becomes 320 x 480.
    uint32_t w = info.width ? info.width : 320, h = info.lines ? info.lines : 240;
    if (w > 1024)
        w = 1024;
    if (h > 512)
        h = 512;
    rgb.assign((size_t)w * h * 3, 0);
    if (!info.display_disabled && gpu_get_vram()) {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t *px = &rgb[((size_t)y * w + x) * 3];
                gpu_display_pixel_rgb(&info, x, y, &px[0], &px[1], &px[2]);
            }
    }
    *width = w;
    *height = h;
}

void vram_rgb(std::vector<uint8_t> &rgb)
{
    rgb.assign((size_t)1024 * 512 * 3, 0);
    const uint16_t *vram = gpu_get_vram();
    for (size_t i = 0; vram && i < (size_t)1024 * 512; ++i) {
        const uint16_t p = vram[i];
        // Red sits in the low five bits: 0x001F gives 248, 0, 0, and bit 15 is ignored.
        rgb[3 * i + 0] = (uint8_t)((p & 31) << 3);
        rgb[3 * i + 1] = (uint8_t)(((p >> 5) & 31) << 3);
        rgb[3 * i + 2] = (uint8_t)(((p >> 10) & 31) << 3);
    }
}

const char *write_display_png(const char *path, uint32_t *out_width, uint32_t *out_height)
{
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // Checked here because display_rgb reports no failure and would hand back a black picture.
    if (info.display_disabled || !gpu_get_vram())
        return "display disabled";
    std::vector<uint8_t> rgb;
    uint32_t w = 0, h = 0;
    display_rgb(rgb, &w, &h);
    if (!path)
        return "cannot open file";
    PlatformOutputFile out(path);
    if (!out.file())
        return "cannot open file";
    if (!png_write_channels(out.file(), rgb.data(), w, h) || !out.commit())
        return "png encode failed";
    if (out_width)
        *out_width = w;
    if (out_height)
        *out_height = h;
    return nullptr;
}

const char *write_wide_png(const char *path, int *out_width, int *out_height)
{
    const int32_t extra = ws_nw_extra();
    if (extra <= 0)
        return "native-wide not engaged (extra=0; need a wide game frame)";
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.display_disabled || d.width == 0 || d.lines == 0)
        return "display disabled";
    int scale = gr_scale();
    if (scale < 1)
        scale = 1;
    // A split screen's local viewport, when active, narrows the capture to
    // the local player's view (its base is the display's own x here).
    const int vp = gpu_ws_netplay_local_viewport_width();
    // With width 320, extra 106, scale 2 and 240 lines the image is 852 x 480.
    const uint64_t width = vp > 0 ? (uint64_t)vp : (uint64_t)d.width + (uint64_t)extra;
    const uint64_t w = width * (uint64_t)scale, h = (uint64_t)d.lines * (uint64_t)scale;
    // Sizes beyond the largest surface a renderer makes are refused rather
    // than allocated.
    if (w == 0 || h == 0 || w > 16384 || h > 16384)
        return "alloc failed";
    uint32_t *px = static_cast<uint32_t *>(std::calloc((size_t)(w * h), 4));
    if (!px)
        return "alloc failed";
    // The pitch is in bytes; the size limit above keeps it at 65,536 or less, within an int.
    if (gr_render_wide_display(px, (int)(w * 4), (int)d.vram_x, (int)d.vram_y, (int)d.lines) <= 0) {
        std::free(px);
        return "no wide surface for displayed buffer";
    }
    uint8_t *rgb = static_cast<uint8_t *>(std::malloc((size_t)(w * h * 3)));
    if (!rgb) {
        std::free(px);
        return "alloc failed";
    }
    for (uint64_t i = 0; i < w * h; ++i) {
        // Each pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x00102030
        // gives the bytes 10, 20, 30 in hex.
        rgb[i * 3 + 0] = (uint8_t)(px[i] >> 16);
        rgb[i * 3 + 1] = (uint8_t)(px[i] >> 8);
        rgb[i * 3 + 2] = (uint8_t)px[i];
    }
    std::free(px);
    if (!path) {
        std::free(rgb);
        return "cannot open file";
    }
    PlatformOutputFile out(path);
    if (!out.file()) {
        std::free(rgb);
        return "cannot open file";
    }
    const int ok = png_write_channels(out.file(), rgb, (uint32_t)w, (uint32_t)h);
    std::free(rgb);
    if (!ok || !out.commit())
        return "png encode failed";
    if (out_width)
        *out_width = (int)w;
    if (out_height)
        *out_height = (int)h;
    return nullptr;
}
