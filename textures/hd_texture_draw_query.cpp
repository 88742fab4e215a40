/*
 * Turns the raw GPU values of a textured draw into one HdTextureDrawQuery. The builder rejects
 * unusable input first, splits the texpage and texture-window words into fields, then passes each
 * UV axis through window_range. The record is copied out last, so a refused draw leaves the output
 * untouched.
 */
#include "textures/hd_texture_draw_query.h"

namespace {

// Smallest and largest of (c AND NOT mask) OR off over c in lo..hi.
void window_range(int lo, int hi, uint32_t mask, uint32_t off, uint8_t* out_min, uint8_t* out_max) {
    if (mask == 0) {
        *out_min = (uint8_t)lo;
        *out_max = (uint8_t)hi;
        return;
    }
    // Masking can reorder coordinates, so each one is tried: 6..9 with mask 8 and offset 8 becomes
    // 14, 15, 8, 9, giving 8..15, while the end points alone would give 14..9.
    int mn = 255, mx = 0;
    for (int c = lo; c <= hi; ++c) {
        const int w = (int)(((uint32_t)c & ~mask) | off);
        if (w < mn) mn = w;
        if (w > mx) mx = w;
    }
    *out_min = (uint8_t)mn;
    *out_max = (uint8_t)mx;
}

}  // namespace

bool hd_texture_draw_query_build(const uint16_t* vram, uint16_t texpage, uint16_t clut_x, uint16_t clut_y,
                                 const UvLimits* uv, uint32_t texture_window, HdTextureDrawQuery* out) {
    if (!out || !vram || !uv) return false;
    const uint8_t depth = (uint8_t)((texpage >> 7) & 3);
    if (depth == 3) return false;
    if (uv->u_min < 0 || uv->v_min < 0 || uv->u_max > 255 || uv->v_max > 255) return false;
    if (uv->u_min > uv->u_max || uv->v_min > uv->v_max) return false;

    const uint32_t mask_x = (texture_window & 0x1F) * 8, mask_y = ((texture_window >> 5) & 0x1F) * 8;
    const uint32_t off_x = ((texture_window >> 10) & 0x1F) * 8, off_y = ((texture_window >> 15) & 0x1F) * 8;
    HdTextureDrawQuery q{};
    q.texpage_x = (uint16_t)((texpage & 15) * 64);
    q.texpage_y = (uint16_t)(texpage & 0x10 ? 256 : 0);
    q.depth = depth;
    window_range(uv->u_min, uv->u_max, mask_x, off_x & mask_x, &q.u_min, &q.u_max);
    window_range(uv->v_min, uv->v_max, mask_y, off_y & mask_y, &q.v_min, &q.v_max);
    q.clut_x = clut_x;
    q.clut_y = clut_y;
    q.vram = vram;
    q.vram_words = HD_TEXTURE_VRAM_WORDS;
    *out = q;
    return true;
}
