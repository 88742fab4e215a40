// The in-game menu drawn straight into a 32-bit 0xAARRGGBB frame in memory:
// solid fills, blends and outlines clipped to the surface and a built-in
// 5x7 upper-case font, so a host can lay the menu over a game frame without
// a graphics library. Layout numbers are multiples of a scale chosen from
// the surface height.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "launcher/runtime_ui/recomp_runtime_ui.h"
#include "launcher/runtime_ui/recomp_runtime_ui_internal.h"

namespace {

// A glyph from seven rows of five columns, '#' lit; row r is bits 5r..5r+4,
// the leftmost column bit 4 of its row.
constexpr uint64_t glyph(const char *r0, const char *r1, const char *r2, const char *r3, const char *r4,
                         const char *r5, const char *r6)
{
    // Row 3 filled with "#####" sets bits 15 to 19, which is 0xF8000. Seven rows of five need 35
    // bits, hence the 64-bit type and the cast before the shift.
    const char *rows[7] = {r0, r1, r2, r3, r4, r5, r6};
    uint64_t v = 0;
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 5; ++c)
            if (rows[r][c] == '#')
                v |= (uint64_t)1 << (5 * r + (4 - c));
    return v;
}

// Stands in for shapes the table lacks and for characters outside it, so unsupported text stays
// visible as a gap marker.
constexpr uint64_t kQuestion = glyph(".###.", "#...#", "...#.", "..#..", "..#..", ".....", "..#..");

// Characters 32..95; those without a shape of their own show '?'.
constexpr uint64_t kFont[64] = {
    glyph(".....", ".....", ".....", ".....", ".....", ".....", "....."),  // space
    glyph("..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."),  // !
    kQuestion,                                                              // "
    glyph(".#.#.", ".#.#.", "#####", ".#.#.", "#####", ".#.#.", ".#.#."),  // #
    kQuestion,                                                              // $
    glyph("##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##"),  // %
    kQuestion,                                                              // &
    glyph("..#..", "..#..", ".#...", ".....", ".....", ".....", "....."),  // '
    glyph("...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."),  // (
    glyph(".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."),  // )
    kQuestion,                                                              // *
    glyph(".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."),  // +
    glyph(".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."),  // ,
    glyph(".....", ".....", ".....", "#####", ".....", ".....", "....."),  // -
    glyph(".....", ".....", ".....", ".....", ".....", ".##..", ".##.."),  // .
    glyph(".....", "....#", "...#.", "..#..", ".#...", "#....", "....."),  // /
    glyph(".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."),  // 0
    glyph("..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."),  // 1
    glyph(".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"),  // 2
    glyph("#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."),  // 3
    glyph("...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."),  // 4
    glyph("#####", "#....", "####.", "....#", "....#", "#...#", ".###."),  // 5
    glyph("..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."),  // 6
    glyph("#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."),  // 7
    glyph(".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."),  // 8
    glyph(".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."),  // 9
    glyph(".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."),  // :
    kQuestion,                                                              // ;
    glyph("...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."),  // <
    glyph(".....", ".....", "#####", ".....", "#####", ".....", "....."),  // =
    glyph(".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."),  // >
    kQuestion,                                                              // ?
    kQuestion,                                                              // @
    glyph(".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"),  // A
    glyph("####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."),  // B
    glyph(".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."),  // C
    glyph("###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."),  // D
    glyph("#####", "#....", "#....", "####.", "#....", "#....", "#####"),  // E
    glyph("#####", "#....", "#....", "####.", "#....", "#....", "#...."),  // F
    glyph(".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"),  // G
    glyph("#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"),  // H
    glyph(".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."),  // I
    glyph("..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."),  // J
    glyph("#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"),  // K
    glyph("#....", "#....", "#....", "#....", "#....", "#....", "#####"),  // L
    glyph("#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"),  // M
    glyph("#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"),  // N
    glyph(".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."),  // O
    glyph("####.", "#...#", "#...#", "####.", "#....", "#....", "#...."),  // P
    glyph(".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"),  // Q
    glyph("####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"),  // R
    glyph(".####", "#....", "#....", ".###.", "....#", "....#", "####."),  // S
    glyph("#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."),  // T
    glyph("#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."),  // U
    glyph("#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."),  // V
    glyph("#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."),  // W
    glyph("#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"),  // X
    glyph("#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."),  // Y
    glyph("#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"),  // Z
    glyph(".###.", ".#...", ".#...", ".#...", ".#...", ".#...", ".###."),  // [
    kQuestion,                                                              // backslash
    glyph(".###.", "...#.", "...#.", "...#.", "...#.", "...#.", ".###."),  // ]
    kQuestion,                                                              // ^
    glyph(".....", ".....", ".....", ".....", ".....", ".....", "#####"),  // _
};
// These pin the bit order at compile time: if glyph changed its layout without glyph_of's reader
// in draw_text following, characters would come out mirrored or scrambled.
static_assert(kFont['A' - 32] == 0x4631FC62EULL);
static_assert(kFont['?' - 32] == 0x100420A2EULL);
static_assert(kFont['-' - 32] == 0xF8000ULL);

// Colours are 0xRRGGBB without alpha; rect supplies the opaque alpha byte. The table order must
// match the numbers returned by runtime_ui_palette_index.
struct Palette {
    // line is for the separators, highlight for the bar behind the marked row, accent for frame,
    // title and live values, panel for the background, muted for ordinary text and bright for the
    // marked label.
    uint32_t line, highlight, accent, panel, muted, bright;
};
// default, PS, GBA, GBC, GB, GE, NDS, N64, NES
constexpr Palette kPalettes[9] = {
    {0x2B3550, 0x242F46, 0x9A5CFF, 0x131A28, 0x8690A8, 0xEBEDF6},
    {0x283147, 0x202C45, 0x2D7CFF, 0x121725, 0x7D89A2, 0xE8EBF5},
    {0x342F52, 0x292545, 0x766CF0, 0x17152A, 0x8582A4, 0xEBEAF4},
    {0x3B2943, 0x2D1F34, 0x9A5CFF, 0x1A121D, 0x97899E, 0xEEEAF0},
    {0x2D381F, 0x232C18, 0x9A5CFF, 0x141A0F, 0x8A9279, 0xE9ECDF},
    {0x25344B, 0x1F2C43, 0x16A1E6, 0x111725, 0x7E8AA3, 0xE9ECF5},
    {0x343B44, 0x212A30, 0x5392EC, 0x13151A, 0x8E97A2, 0xEBEFF4},
    {0x34363B, 0x2C2E34, 0x3473DF, 0x181A1D, 0x898E97, 0xECEDF0},
    {0x33373C, 0x2C2F36, 0xE43127, 0x181B1E, 0x898E95, 0xEBEBED},
};

struct ToastPalette {
    // Red, green and blue as fractions from 0 to 1, converted by float_rgb when drawn.
    float background[3], accent[3], text[3];
};
// Indexed by the same palette number as kPalettes, so a new system needs a row in both tables.
constexpr ToastPalette kToastPalettes[9] = {
    {{0.078f, 0.102f, 0.157f}, {0.604f, 0.361f, 1.0f}, {0.925f, 0.933f, 0.965f}},
    {{0.071f, 0.094f, 0.149f}, {0.18f, 0.49f, 1.0f}, {0.91f, 0.925f, 0.961f}},
    {{0.094f, 0.086f, 0.165f}, {0.463f, 0.427f, 0.945f}, {0.922f, 0.918f, 0.957f}},
    {{0.102f, 0.071f, 0.114f}, {0.604f, 0.361f, 1.0f}, {0.937f, 0.918f, 0.945f}},
    {{0.082f, 0.102f, 0.059f}, {0.604f, 0.361f, 1.0f}, {0.914f, 0.929f, 0.878f}},
    {{0.067f, 0.094f, 0.149f}, {0.09f, 0.635f, 0.902f}, {0.914f, 0.929f, 0.961f}},
    {{0.075f, 0.086f, 0.102f}, {0.329f, 0.573f, 0.929f}, {0.925f, 0.941f, 0.957f}},
    {{0.098f, 0.102f, 0.114f}, {0.204f, 0.451f, 0.878f}, {0.929f, 0.933f, 0.945f}},
    {{0.098f, 0.106f, 0.118f}, {0.898f, 0.196f, 0.153f}, {0.925f, 0.925f, 0.933f}},
};

uint32_t float_rgb(const float c[3])
{
    // Components are truncated, not rounded: 0.604, 0.361 and 1.0 give 154, 92 and 255, which is
    // 0x9A5CFF. Inputs must lie within 0 to 1, or one channel would spill into the next.
    return ((uint32_t)(c[0] * 255.0f) << 16) | ((uint32_t)(c[1] * 255.0f) << 8) | (uint32_t)(c[2] * 255.0f);
}

// Rows start every stride bytes (not necessarily 4-byte aligned), so
// pixels are moved with memcpy.
struct Surface {
    // Borrowed from the caller for the length of one render call.
    uint32_t *pixels;
    int width, height;
    size_t stride;
    uint8_t *at(int x, int y) const
    {
        // Computed in bytes and in size_t, so large frames do not overflow int. There is no bounds
        // check; rect passes only coordinates it has already clipped.
        return reinterpret_cast<uint8_t *>(pixels) + (size_t)y * stride + 4 * (size_t)x;
    }
};

void rect(const Surface &s, int x, int y, int w, int h, uint32_t rgb, int alpha)
{
    // All drawing ends in this function, so clipping here covers text and outlines too. A box at x
    // = -3 with width 10 fills columns 0 to 6.
    int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    // The far edges are added in 64 bits, so a large position plus size cannot wrap around.
    const int64_t xe = (int64_t)x + w, ye = (int64_t)y + h;
    const int x1 = xe > s.width ? s.width : (int)xe, y1 = ye > s.height ? s.height : (int)ye;
    // Also covers zero or negative sizes, which arise when the surface is too narrow for the
    // layout.
    if (x0 >= x1 || y0 >= y1)
        return;
    const uint32_t cr = (rgb >> 16) & 0xFF, cg = (rgb >> 8) & 0xFF, cb = rgb & 0xFF;
    const uint32_t a = alpha < 0 ? 0 : alpha > 255 ? 255 : (uint32_t)alpha, ia = 255 - a;
    for (int yy = y0; yy < y1; ++yy) {
        for (int xx = x0; xx < x1; ++xx) {
            uint8_t *p = s.at(xx, yy);
            // Opaque pixels are written without reading the old ones.
            if (a == 255) {
                const uint32_t v = 0xFF000000u | (rgb & 0xFFFFFF);
                std::memcpy(p, &v, 4);
                continue;
            }
            uint32_t o;
            std::memcpy(&o, p, 4);
            // Each channel is a weighted mean that rounds down: 200 over 100 at alpha 128 gives
            // (25600 + 12700) / 255 = 150.
            const uint32_t r = (cr * a + ((o >> 16) & 0xFF) * ia) / 255;
            const uint32_t g = (cg * a + ((o >> 8) & 0xFF) * ia) / 255;
            const uint32_t b = (cb * a + (o & 0xFF) * ia) / 255;
            // The result is opaque whatever alpha the frame held before.
            const uint32_t v = 0xFF000000u | (r << 16) | (g << 8) | b;
            std::memcpy(p, &v, 4);
        }
    }
}

void outline(const Surface &s, int x, int y, int w, int h, int t, uint32_t rgb)
{
    // The four bars lie inside the box, so the outline does not enlarge it. The corners are
    // painted twice, which is harmless because the bars are opaque.
    rect(s, x, y, w, t, rgb, 255);
    rect(s, x, y + h - t, w, t, rgb, 255);
    rect(s, x, y, t, h, rgb, 255);
    rect(s, x + w - t, y, t, h, rgb, 255);
}

int text_width(const char *t, size_t len, int scale)
{
    int n = 0;
    // The length is tested before the character, so a piece of a longer string can be measured.
    // Bytes from 128 up take no space, just as draw_text skips them; the two must agree or
    // right-aligned text would shift.
    for (size_t i = 0; i < len && t[i]; ++i)
        if ((unsigned char)t[i] < 128)
            ++n;
    // Five columns and one of spacing per character: "ABC" at scale 2 measures 36, including the
    // gap after the C.
    return n * 6 * scale;
}
int text_width(const char *t, int scale)
{
    // SIZE_MAX leaves the terminator as the only end.
    return text_width(t, SIZE_MAX, scale);
}

uint64_t glyph_of(unsigned char c)
{
    // The font has no lower case, so letters are folded first: 'a' becomes 'A' and lands at index
    // 33.
    if (c >= 'a' && c <= 'z')
        c = (unsigned char)(c - 'a' + 'A');
    if (c < 32 || c > 95)
        return kQuestion;
    return kFont[c - 32];
}

void draw_text(const Surface &s, int x, int y, int scale, uint32_t rgb, const char *text, size_t len, int clip_x)
{
    for (size_t i = 0; i < len && text[i]; ++i) {
        const unsigned char c = (unsigned char)text[i];
        if (c >= 128)
            continue;
        // Text stops at the first glyph that does not fit whole, so none is cut in half. At scale
        // 1 with clip_x 100, a glyph at x = 95 is drawn and one at 96 ends the text. The spacing
        // column may cross the limit.
        if (x + 5 * scale > clip_x)
            return;
        // Bits are read in the order glyph packed them, and each lit one becomes a scale by scale
        // square.
        const uint64_t g = glyph_of(c);
        for (int r = 0; r < 7; ++r)
            for (int col = 0; col < 5; ++col)
                if (g & ((uint64_t)1 << (5 * r + (4 - col))))
                    rect(s, x + col * scale, y + r * scale, scale, scale, rgb, 255);
        x += 6 * scale;
    }
}
void draw_text(const Surface &s, int x, int y, int scale, uint32_t rgb, const char *text, int clip_x)
{
    draw_text(s, x, y, scale, rgb, text, SIZE_MAX, clip_x);
}

void render_toast_argb(const RecompRuntimeUi *m, const Surface &s, int sc)
{
    const ToastPalette &tp = kToastPalettes[runtime_ui_palette_index(m->desc.system_name)];
    // Points into the toast strings without copying; the length is needed because body lines end
    // at a newline, not a terminator.
    struct Line {
        const char *text;
        size_t len;
    } lines[8];
    int count = 0;
    const bool has_title = m->toast_title[0] != '\0';
    if (has_title)
        lines[count++] = {m->toast_title, std::strlen(m->toast_title)};
    const char *rest = m->toast_body;
    // At most eight lines, the title included; further body text is dropped. An empty line in the
    // middle keeps its row, while a newline at the very end adds none.
    while (count < 8 && *rest) {
        const char *nl = std::strchr(rest, '\n');
        const size_t n = nl ? (size_t)(nl - rest) : std::strlen(rest);
        lines[count++] = {rest, n};
        // Steps over the newline only if there was one, so the last line stops on the terminator
        // and ends the loop.
        rest += n + (nl ? 1 : 0);
    }
    if (count == 0)
        return;
    int widest = 0;
    for (int i = 0; i < count; ++i) {
        const int w = text_width(lines[i].text, lines[i].len, sc);
        widest = w > widest ? w : widest;
    }
    // Four units of padding on either side of the widest line. On a narrow surface the box is
    // limited and draw_text cuts the longer lines.
    int bw = widest + 8 * sc;
    if (bw > s.width - 2 * sc)
        bw = s.width - 2 * sc;
    // Nine units per line, seven of glyph and two of gap, plus six for the vertical margins.
    const int bh = 9 * sc * count + 6 * sc;
    const int bx = (s.width - bw) / 2, by = 4 * sc;
    // Opacity affects only the background fill; frame and text stay opaque and readable.
    rect(s, bx, by, bw, bh, float_rgb(tp.background), (int)(230.0f * m->opacity));
    outline(s, bx, by, bw, bh, sc == 1 ? 1 : sc / 2, float_rgb(tp.accent));
    for (int i = 0; i < count; ++i) {
        // The first line takes the accent colour only when it is a title; a toast with just a body
        // uses the text colour throughout.
        const uint32_t colour = (i == 0 && has_title) ? float_rgb(tp.accent) : float_rgb(tp.text);
        draw_text(s, bx + 4 * sc, 8 * sc + 9 * sc * i, sc, colour, lines[i].text, lines[i].len, bx + bw - 4 * sc);
    }
}

// The value text of an item row.
void value_text(const RecompRuntimeUi *m, const RecompRuntimeUiItem *item, char *out, size_t size)
{
    // Actions have no value, so they are handled before the host is asked for one.
    if (item->kind == RECOMP_RUNTIME_UI_ITEM_ACTION) {
        runtime_ui_copy(out, size, ">");
        return;
    }
    int value = 0;
    // A host without get_value, or one that reports failure, shows as "?".
    if (!recomp_runtime_ui_current_value(m, item, &value)) {
        runtime_ui_copy(out, size, "?");
        return;
    }
    if (item->kind == RECOMP_RUNTIME_UI_ITEM_TOGGLE) {
        runtime_ui_copy(out, size, value ? "On" : "Off");
    } else if (item->kind == RECOMP_RUNTIME_UI_ITEM_CHOICE && item->choice_labels) {
        // A value outside the choices yields -1, and a choice may lack a label; both show "?" and
        // neither is used as a string.
        const long i = runtime_ui_choice_index(item, value);
        runtime_ui_copy(out, size, (i >= 0 && item->choice_labels[i]) ? item->choice_labels[i] : "?");
    } else {
        // Also reached by a choice without labels, which shows its raw number.
        std::snprintf(out, size, "%d", value);
    }
}

constexpr const char *kHint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
constexpr const char *kFolderHint = "ENTER OPEN  ESC BACK";

}  // namespace

void recomp_runtime_ui_render_argb8888(RecompRuntimeUi *menu, uint32_t *pixels, int width, int height, int stride)
{
    // The 64-bit product keeps a very large width from overflowing the stride test. Stride may
    // exceed the row size, so padded frames work.
    if (!menu || !pixels || width <= 0 || height <= 0 || stride < 0 || (int64_t)stride < 4 * (int64_t)width)
        return;
    const Surface s{pixels, width, height, (size_t)stride};
    // The layout is designed for 224 lines and grows in whole steps: 480 lines give scale 2, 1080
    // give 4. Smaller surfaces stay at 1 and are clipped.
    const int sc = height < 224 ? 1 : height / 224;
    // A closed menu leaves the frame untouched apart from a toast, and its status timer does not
    // run.
    if (!menu->open) {
        if (recomp_runtime_ui_toast_visible(menu))
            render_toast_argb(menu, s, sc);
        return;
    }
    const Palette &pal = kPalettes[runtime_ui_palette_index(menu->desc.system_name)];

    // Scaled so that the dim value set at creation, 150/255, gives an alpha of about 130; a dim of
    // 1.0 gives about 221.
    int dim_alpha = (int)(130.0f * menu->dim / (150.0f / 255.0f));
    if (dim_alpha > 255)
        dim_alpha = 255;
    rect(s, 0, 0, width, height, 0x000000, dim_alpha);

    // At 640 by 480 the scale is 2, so the panel is the smaller of 488 and 616, giving 488 with px
    // = 76. Narrow surfaces keep six units free on each side.
    const int pw = 244 * sc < width - 12 * sc ? 244 * sc : width - 12 * sc;
    const int px = (width - pw) / 2;
    // The right text margin; values, subtitle and status are aligned to it.
    const int right = px + pw - 8 * sc;
    // Only the panel fill follows the opacity setting.
    rect(s, px, 6 * sc, pw, height - 12 * sc, pal.panel, (int)(238.0f * menu->opacity));
    outline(s, px, 6 * sc, pw, height - 12 * sc, sc, pal.accent);

    const char *title = (menu->desc.title && menu->desc.title[0]) ? menu->desc.title : "Settings";
    draw_text(s, px + 8 * sc, 14 * sc, sc, pal.accent, title, right);
    char sub[256];
    sub[0] = '\0';
    // The host's subtitle wins; without one, the line shows the path while inside a folder.
    if (menu->desc.subtitle && menu->desc.subtitle[0])
        runtime_ui_copy(sub, sizeof sub, menu->desc.subtitle);
    else if (menu->in_section && menu->depth > 0)
        recomp_runtime_ui_page_title(menu, sub, sizeof sub);
    int shift = 0;
    if (sub[0]) {
        const int sw = text_width(sub, sc);
        int sy = 14 * sc;
        // If title and subtitle do not fit side by side with a gap of four units, the subtitle
        // moves to a line of its own. At scale 1 on a 244-wide panel, 48 + 180 + 4 exceeds 228, so
        // it moves.
        if (text_width(title, sc) + sw + 4 * sc > pw - 16 * sc) {
            shift = 10 * sc;
            sy += shift;
        }
        int sx = right - sw;
        // A subtitle wider than the panel starts at the left margin and loses its end, not its
        // beginning.
        if (sx < px + 8 * sc)
            sx = px + 8 * sc;
        draw_text(s, sx, sy, sc, pal.muted, sub, right);
    }

    rect(s, px + 8 * sc, 30 * sc + shift, pw - 16 * sc, sc, pal.line, 255);

    // shift moves the separator and the list down together, so a second header line costs list
    // space and not overlap.
    const int first = 38 * sc + shift;
    const int pitch = 15 * sc;
    // What remains between the header and the footer area: at height 224 this is (224 - 34 - 38) /
    // 15 = 10 rows, or 9 with the header shifted. At least one row is kept so the marked entry is
    // still drawn.
    int rows = (height - 34 * sc - first) / pitch;
    if (rows < 1)
        rows = 1;
    // One loop serves both levels; only the count, the marked index and the source of the names
    // differ.
    const bool on_pages = !menu->in_section;
    const size_t count = on_pages ? menu->page_count : recomp_runtime_ui_page_entry_count(menu);
    const size_t marked = on_pages ? menu->page : menu->selection;
    // Scrolls just far enough to keep the marked row last in view: with 10 rows, entry 12 gives
    // start 3 and shows 3 to 12. The comparison comes first because the subtraction is unsigned.
    const size_t start = marked < (size_t)rows ? 0 : marked - (size_t)rows + 1;
    char name[192];
    char value[128];
    for (size_t i = start; i < count && i < start + (size_t)rows; ++i) {
        const int y = first + (int)(i - start) * pitch;
        const bool mark = i == marked;
        // Drawn before the text, which would otherwise be covered by the bar.
        if (mark)
            rect(s, px + 4 * sc, y - 3 * sc, pw - 8 * sc, 15 * sc, pal.highlight, 255);
        const RecompRuntimeUiItem *item = nullptr;
        if (on_pages)
            runtime_ui_copy(name, sizeof name, menu->pages[i]);
        else
            item = recomp_runtime_ui_page_entry(menu, i, name, sizeof name);
        // No item means a page or a folder; name was filled above in either case, and the arrow
        // shows that it can be entered.
        if (!item) {
            draw_text(s, px + 8 * sc, y, sc, mark ? pal.bright : pal.muted, name, px + pw - 20 * sc);
            draw_text(s, px + pw - 13 * sc, y, sc, mark ? pal.accent : pal.muted, ">", px + pw);
            continue;
        }
        value_text(menu, item, value, sizeof value);
        // The value is placed first and the label gets what is left, so a long label is cut before
        // it reaches the value.
        const int vx = right - text_width(value, sc);
        // A disabled entry still gets the highlight bar, but its text stays muted. The host is
        // asked only about the marked row.
        const bool lit = mark && recomp_runtime_ui_item_enabled(menu, item);
        draw_text(s, px + 8 * sc, y, sc, lit ? pal.bright : pal.muted, item->label ? item->label : "", vx - 8 * sc);
        draw_text(s, vx, y, sc, lit ? pal.accent : pal.muted, value, px + pw);
    }

    rect(s, px + 8 * sc, height - 38 * sc, pw - 16 * sc, sc, pal.line, 255);
    const char *hint = kHint;
    if (!on_pages) {
        // Used only to receive a folder name that is then ignored, so its small size does not
        // matter.
        char folder[4];
        const RecompRuntimeUiItem *sel =
            menu->selection < count ? recomp_runtime_ui_page_entry(menu, menu->selection, folder, sizeof folder) : nullptr;
        // The selected item's help replaces the general hint; a folder gets its own, and an item
        // without help keeps the general one.
        if (sel && sel->help && sel->help[0])
            hint = sel->help;
        else if (!sel && menu->selection < count)
            hint = kFolderHint;
    }
    draw_text(s, px + 8 * sc, height - 31 * sc, sc, pal.muted, hint, right);

    // The timer counts drawn frames, so each render call shortens the message, and with it the
    // time left to answer a confirmation prompt. This is why the menu is not const here.
    if (menu->status_timer > 0) {
        draw_text(s, right - text_width(menu->status, sc), height - 18 * sc, sc, pal.accent, menu->status, px + pw);
        --menu->status_timer;
    }
    // Drawn last so that it lies on top of the panel.
    if (recomp_runtime_ui_toast_visible(menu))
        render_toast_argb(menu, s, sc);
}
