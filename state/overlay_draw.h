// Drawing into the overlays' ARGB images (u32 0xAARRGGBB, row-major): the
// 8 x 8 bitmap font and clipped rectangles, shared by the save-state menu
// and the rewind strip.
#pragma once

#include <cstdint>

struct OverlayImage {
    uint32_t *px;
    int w, h;
};

// One glyph per character from space to 'Z', eight rows from the top, bit 0
// the leftmost pixel. Lower-case letters use the upper-case glyphs; any
// other character the question mark.
const uint8_t *overlay_font_glyph(char c);
// Text at (x, y), each font pixel a scale x scale block; characters advance
// 8 x scale pixels. Pixels outside the image are dropped.
void overlay_draw_text(const OverlayImage &img, int x, int y, const char *text, uint32_t colour, int scale = 1);
void overlay_put(const OverlayImage &img, int x, int y, uint32_t colour);
// Rectangles over x0..x1 and y0..y1 inclusive, clipped to the image.
void overlay_fill_rect(const OverlayImage &img, int x0, int y0, int x1, int y1, uint32_t colour);
void overlay_outline_rect(const OverlayImage &img, int x0, int y0, int x1, int y1, uint32_t colour);
// Every pixel within radius r of (cx, cy) (dx² + dy² ≤ r²).
void overlay_fill_disc(const OverlayImage &img, int cx, int cy, int r, uint32_t colour);
