/*
 * Loads a picture holding a 26 by 26 grid of flags and cuts single flags out of it at a requested
 * height. The first letter of a country code picks the row and the second the column. Loading
 * fills the file-wide sheet, the cell size and a table of cells with visible pixels; lookups and
 * rendering read that state and answer 0 while no sheet is loaded. The UTF-8 parser needs no
 * sheet.
 */
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_picture_file.h"
#include "launcher/online/emoji.h"

namespace {

uint8_t *s_sheet = nullptr;  // 8-bit RGBA, rows top to bottom
int s_sheet_w = 0;
int s_cell_w = 0, s_cell_h = 0;
uint8_t s_present[26 * 26];

int letter_index(int c)
{
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    return -1;
}

// One pixel with non-zero alpha is enough, so a fully transparent cell means the pair has no flag.
bool cell_has_alpha(int row, int col)
{
    for (int y = 0; y < s_cell_h; ++y) {
        const uint8_t *px = s_sheet + ((size_t)(row * s_cell_h + y) * s_sheet_w + (size_t)col * s_cell_w) * 4;
        for (int x = 0; x < s_cell_w; ++x)
            if (px[x * 4 + 3] != 0)
                return true;
    }
    return false;
}

}  // namespace

int recomp_emoji_flags_load(const char *path)
{
    if (!path || !*path)
        return 0;
    // Through the bounded picture reader: a FIFO at the name is refused,
    // not waited on, and a sheet of too many pixels is never decoded.
    int w = 0, h = 0;
    uint8_t *pixels = nullptr;
    std::string why;
    if (!launcher_picture_file_decode(path, &pixels, &w, &h, &why)) {
        if (!why.empty())
            std::fprintf(stderr, "[rui] flag sheet: %s\n", why.c_str());
        return 0;
    }
    // Zero would pass the remainder tests, so the lower bound rules it out. A sheet of 1664 by
    // 1248 gives cells of 64 by 48.
    if (w <= 25 || h <= 25 || w % 26 != 0 || h % 26 != 0) {
        stbi_image_free(pixels);
        return 0;
    }
    // The old sheet is released only after the new one has passed its checks, so a failed load
    // leaves the earlier flags in use.
    stbi_image_free(s_sheet);
    s_sheet = pixels;
    s_sheet_w = w;
    s_cell_w = w / 26;
    s_cell_h = h / 26;
    std::memset(s_present, 0, sizeof s_present);
    for (int r = 0; r < 26; ++r)
        for (int c = 0; c < 26; ++c)
            s_present[r * 26 + c] = cell_has_alpha(r, c) ? 1 : 0;
    return 1;
}

int recomp_emoji_flags_available() { return s_sheet ? 1 : 0; }

void recomp_emoji_flags_reset_for_tests()
{
    stbi_image_free(s_sheet);
    s_sheet = nullptr;
    s_sheet_w = s_cell_w = s_cell_h = 0;
    std::memset(s_present, 0, sizeof s_present);
}

int recomp_emoji_flags_has(int a, int b)
{
    const int r = letter_index(a), c = letter_index(b);
    if (!s_sheet || r < 0 || c < 0)
        return 0;
    return s_present[r * 26 + c];
}

// Accepts exactly two regional indicators, each F0 9F 87 and then A6 to BF for A to Z. Last bytes
// A9 and AA lie 3 and 4 past A6, giving D and E. Either output may be null.
int recomp_emoji_flags_code(const char *utf8, size_t len, char *a, char *b)
{
    if (!utf8 || len != 8)
        return 0;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(utf8);
    for (int half = 0; half < 2; ++half) {
        const uint8_t *q = p + half * 4;
        if (q[0] != 0xF0 || q[1] != 0x9F || q[2] != 0x87 || q[3] < 0xA6 || q[3] > 0xBF)
            return 0;
    }
    if (a)
        *a = (char)('A' + (p[3] - 0xA6));
    if (b)
        *b = (char)('A' + (p[7] - 0xA6));
    return 1;
}

// One cell scaled to `height` rows with an area filter whose colours are
// weighted by alpha, so transparent pixels do not darken the edges.
int recomp_emoji_flags_render(int a, int b, int height, RecompEmojiImage *out)
{
    if (!out)
        return 0;
    *out = RecompEmojiImage{};
    const int row = letter_index(a), col = letter_index(b);
    if (row < 0 || col < 0 || !s_sheet || !s_present[row * 26 + col] || height <= 0)
        return 0;
    // Keeps the cell's proportions, rounded to the nearest pixel: a 64 by 48 cell at height 16
    // gives 21.33, so 21 columns.
    const int W = (int)((double)s_cell_w * height / s_cell_h + 0.5);
    if (W <= 0)
        return 0;
    uint8_t *pixels = static_cast<uint8_t *>(std::malloc((size_t)W * (size_t)height * 4));
    if (!pixels)
        return 0;
    const double sx = (double)s_cell_w / W, sy = (double)s_cell_h / height;
    for (int y = 0; y < height; ++y) {
        const int y0 = (int)(y * sy);
        int y1 = (int)((y + 1) * sy);
        // When enlarging, a span can round to nothing, so it is widened to one source row. With 16
        // rows drawn as 32, output rows 0 and 1 both read source row 0.
        if (y1 < y0 + 1)
            y1 = y0 + 1;
        if (y1 > s_cell_h)
            y1 = s_cell_h;
        for (int x = 0; x < W; ++x) {
            const int x0 = (int)(x * sx);
            int x1 = (int)((x + 1) * sx);
            if (x1 < x0 + 1)
                x1 = x0 + 1;
            if (x1 > s_cell_w)
                x1 = s_cell_w;
            double sa = 0, sr = 0, sg = 0, sb = 0;
            int count = 0;
            for (int v = y0; v < y1; ++v) {
                const uint8_t *src =
                    s_sheet + ((size_t)(row * s_cell_h + v) * s_sheet_w + (size_t)col * s_cell_w + x0) * 4;
                for (int u = x0; u < x1; ++u, src += 4) {
                    const double al = src[3] / 255.0;
                    sa += al;
                    sr += src[0] * al;
                    sg += src[1] * al;
                    sb += src[2] * al;
                    ++count;
                }
            }
            uint8_t *o = pixels + ((size_t)y * W + x) * 4;
            if (count == 0 || sa <= 0) {
                o[0] = o[1] = o[2] = o[3] = 0;
                continue;
            }
            // Dividing by the alpha sum gives straight, not premultiplied, colour. An opaque red
            // of 200 beside a transparent pixel stays 200, with alpha 128.
            o[0] = (uint8_t)(int)(sr / sa + 0.5);
            o[1] = (uint8_t)(int)(sg / sa + 0.5);
            o[2] = (uint8_t)(int)(sb / sa + 0.5);
            o[3] = (uint8_t)(int)(sa / count * 255 + 0.5);
        }
    }
    // The malloc buffer now belongs to the caller, who releases it with recomp_emoji_free.
    out->width = W;
    out->height = height;
    out->pixels = pixels;
    return 1;
}
