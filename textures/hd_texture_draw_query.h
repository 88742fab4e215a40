// The one small record every texture-replacement operation takes for a
// textured draw: page, colour depth, palette and the texel rectangle it
// samples after the texture window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/sw_uv_limits.h"

struct HdTextureDrawQuery {
    uint16_t texpage_x;  // VRAM words: (texpage bits 0-3) * 64
    uint16_t texpage_y;  // 0 or 256
    uint8_t depth;       // 0 4-bit, 1 8-bit, 2 15-bit
    uint8_t u_min, u_max, v_min, v_max;  // inclusive, texels of the depth, after the window
    uint16_t clut_x;  // VRAM words
    uint16_t clut_y;  // VRAM row
    const uint16_t* vram;
    uint64_t vram_words;  // 524,288
};

inline constexpr uint64_t HD_TEXTURE_VRAM_WORDS = 1024 * 512;

// Builds the query of a draw from what the GPU passes: the texpage
// attribute, the palette position, the draw's UV rectangle before the
// texture window (inclusive) and the texture-window word (GP0 E2 layout).
// Returns false when the draw gets no query: no VRAM, no rectangle, colour
// depth 3, or a rectangle outside 0..255 or inverted.
bool hd_texture_draw_query_build(const uint16_t* vram, uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                                 const UvLimits* uv, uint32_t texture_window, HdTextureDrawQuery* out);
