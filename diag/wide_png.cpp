#include "diag/wide_png.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_state.h"
#include "host/png_writer.h"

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
    const uint64_t width = vp > 0 ? (uint64_t)vp : (uint64_t)d.width + (uint64_t)extra;
    const uint64_t w = width * (uint64_t)scale, h = (uint64_t)d.lines * (uint64_t)scale;
    // Sizes beyond the largest surface a renderer makes are refused rather
    // than allocated.
    if (w == 0 || h == 0 || w > 16384 || h > 16384)
        return "alloc failed";
    uint32_t *px = static_cast<uint32_t *>(std::calloc((size_t)(w * h), 4));
    if (!px)
        return "alloc failed";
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
        rgb[i * 3 + 0] = (uint8_t)(px[i] >> 16);
        rgb[i * 3 + 1] = (uint8_t)(px[i] >> 8);
        rgb[i * 3 + 2] = (uint8_t)px[i];
    }
    std::free(px);
    FILE *f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) {
        std::free(rgb);
        return "cannot open file";
    }
    const int ok = png_write_channels(f, rgb, (uint32_t)w, (uint32_t)h);
    const bool closed = std::fclose(f) == 0;
    std::free(rgb);
    if (!ok || !closed)
        return "png encode failed";
    if (out_width)
        *out_width = (int)w;
    if (out_height)
        *out_height = (int)h;
    return nullptr;
}
