// The on-screen display (see osd.h).
#include "host/osd.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "host/sdl_layer.h"
#include "state/rewind.h"
#include "state/savestate.h"

namespace {

// The public-domain 8x8 basic glyphs, printable ASCII from 0x20: one byte
// per row, top row first, bit 0 the leftmost pixel.
const uint8_t FONT8X8[95][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // 0x20
    {0x18, 0x3C, 0x3C, 0x18, 0x18, 0x00, 0x18, 0x00},  // 0x21
    {0x36, 0x36, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // 0x22
    {0x36, 0x36, 0x7F, 0x36, 0x7F, 0x36, 0x36, 0x00},  // 0x23
    {0x0C, 0x3E, 0x03, 0x1E, 0x30, 0x1F, 0x0C, 0x00},  // 0x24
    {0x00, 0x63, 0x33, 0x18, 0x0C, 0x66, 0x63, 0x00},  // 0x25
    {0x1C, 0x36, 0x1C, 0x6E, 0x3B, 0x33, 0x6E, 0x00},  // 0x26
    {0x06, 0x06, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00},  // 0x27
    {0x18, 0x0C, 0x06, 0x06, 0x06, 0x0C, 0x18, 0x00},  // 0x28
    {0x06, 0x0C, 0x18, 0x18, 0x18, 0x0C, 0x06, 0x00},  // 0x29
    {0x00, 0x66, 0x3C, 0xFF, 0x3C, 0x66, 0x00, 0x00},  // 0x2A
    {0x00, 0x0C, 0x0C, 0x3F, 0x0C, 0x0C, 0x00, 0x00},  // 0x2B
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x06},  // 0x2C
    {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00},  // 0x2D
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x00},  // 0x2E
    {0x60, 0x30, 0x18, 0x0C, 0x06, 0x03, 0x01, 0x00},  // 0x2F
    {0x3E, 0x63, 0x73, 0x7B, 0x6F, 0x67, 0x3E, 0x00},  // 0x30
    {0x0C, 0x0E, 0x0C, 0x0C, 0x0C, 0x0C, 0x3F, 0x00},  // 0x31
    {0x1E, 0x33, 0x30, 0x1C, 0x06, 0x33, 0x3F, 0x00},  // 0x32
    {0x1E, 0x33, 0x30, 0x1C, 0x30, 0x33, 0x1E, 0x00},  // 0x33
    {0x38, 0x3C, 0x36, 0x33, 0x7F, 0x30, 0x78, 0x00},  // 0x34
    {0x3F, 0x03, 0x1F, 0x30, 0x30, 0x33, 0x1E, 0x00},  // 0x35
    {0x1C, 0x06, 0x03, 0x1F, 0x33, 0x33, 0x1E, 0x00},  // 0x36
    {0x3F, 0x33, 0x30, 0x18, 0x0C, 0x0C, 0x0C, 0x00},  // 0x37
    {0x1E, 0x33, 0x33, 0x1E, 0x33, 0x33, 0x1E, 0x00},  // 0x38
    {0x1E, 0x33, 0x33, 0x3E, 0x30, 0x18, 0x0E, 0x00},  // 0x39
    {0x00, 0x0C, 0x0C, 0x00, 0x00, 0x0C, 0x0C, 0x00},  // 0x3A
    {0x00, 0x0C, 0x0C, 0x00, 0x00, 0x0C, 0x0C, 0x06},  // 0x3B
    {0x18, 0x0C, 0x06, 0x03, 0x06, 0x0C, 0x18, 0x00},  // 0x3C
    {0x00, 0x00, 0x3F, 0x00, 0x00, 0x3F, 0x00, 0x00},  // 0x3D
    {0x06, 0x0C, 0x18, 0x30, 0x18, 0x0C, 0x06, 0x00},  // 0x3E
    {0x1E, 0x33, 0x30, 0x18, 0x0C, 0x00, 0x0C, 0x00},  // 0x3F
    {0x3E, 0x63, 0x7B, 0x7B, 0x7B, 0x03, 0x1E, 0x00},  // 0x40
    {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00},  // 0x41
    {0x3F, 0x66, 0x66, 0x3E, 0x66, 0x66, 0x3F, 0x00},  // 0x42
    {0x3C, 0x66, 0x03, 0x03, 0x03, 0x66, 0x3C, 0x00},  // 0x43
    {0x1F, 0x36, 0x66, 0x66, 0x66, 0x36, 0x1F, 0x00},  // 0x44
    {0x7F, 0x46, 0x16, 0x1E, 0x16, 0x46, 0x7F, 0x00},  // 0x45
    {0x7F, 0x46, 0x16, 0x1E, 0x16, 0x06, 0x0F, 0x00},  // 0x46
    {0x3C, 0x66, 0x03, 0x03, 0x73, 0x66, 0x7C, 0x00},  // 0x47
    {0x33, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x33, 0x00},  // 0x48
    {0x1E, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x1E, 0x00},  // 0x49
    {0x78, 0x30, 0x30, 0x30, 0x33, 0x33, 0x1E, 0x00},  // 0x4A
    {0x67, 0x66, 0x36, 0x1E, 0x36, 0x66, 0x67, 0x00},  // 0x4B
    {0x0F, 0x06, 0x06, 0x06, 0x46, 0x66, 0x7F, 0x00},  // 0x4C
    {0x63, 0x77, 0x7F, 0x7F, 0x6B, 0x63, 0x63, 0x00},  // 0x4D
    {0x63, 0x67, 0x6F, 0x7B, 0x73, 0x63, 0x63, 0x00},  // 0x4E
    {0x1C, 0x36, 0x63, 0x63, 0x63, 0x36, 0x1C, 0x00},  // 0x4F
    {0x3F, 0x66, 0x66, 0x3E, 0x06, 0x06, 0x0F, 0x00},  // 0x50
    {0x1E, 0x33, 0x33, 0x33, 0x3B, 0x1E, 0x38, 0x00},  // 0x51
    {0x3F, 0x66, 0x66, 0x3E, 0x36, 0x66, 0x67, 0x00},  // 0x52
    {0x1E, 0x33, 0x07, 0x0E, 0x38, 0x33, 0x1E, 0x00},  // 0x53
    {0x3F, 0x2D, 0x0C, 0x0C, 0x0C, 0x0C, 0x1E, 0x00},  // 0x54
    {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x3F, 0x00},  // 0x55
    {0x33, 0x33, 0x33, 0x33, 0x33, 0x1E, 0x0C, 0x00},  // 0x56
    {0x63, 0x63, 0x63, 0x6B, 0x7F, 0x77, 0x63, 0x00},  // 0x57
    {0x63, 0x63, 0x36, 0x1C, 0x1C, 0x36, 0x63, 0x00},  // 0x58
    {0x33, 0x33, 0x33, 0x1E, 0x0C, 0x0C, 0x1E, 0x00},  // 0x59
    {0x7F, 0x63, 0x31, 0x18, 0x4C, 0x66, 0x7F, 0x00},  // 0x5A
    {0x1E, 0x06, 0x06, 0x06, 0x06, 0x06, 0x1E, 0x00},  // 0x5B
    {0x03, 0x06, 0x0C, 0x18, 0x30, 0x60, 0x40, 0x00},  // 0x5C
    {0x1E, 0x18, 0x18, 0x18, 0x18, 0x18, 0x1E, 0x00},  // 0x5D
    {0x08, 0x1C, 0x36, 0x63, 0x00, 0x00, 0x00, 0x00},  // 0x5E
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF},  // 0x5F
    {0x0C, 0x0C, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00},  // 0x60
    {0x00, 0x00, 0x1E, 0x30, 0x3E, 0x33, 0x6E, 0x00},  // 0x61
    {0x07, 0x06, 0x06, 0x3E, 0x66, 0x66, 0x3B, 0x00},  // 0x62
    {0x00, 0x00, 0x1E, 0x33, 0x03, 0x33, 0x1E, 0x00},  // 0x63
    {0x38, 0x30, 0x30, 0x3E, 0x33, 0x33, 0x6E, 0x00},  // 0x64
    {0x00, 0x00, 0x1E, 0x33, 0x3F, 0x03, 0x1E, 0x00},  // 0x65
    {0x1C, 0x36, 0x06, 0x0F, 0x06, 0x06, 0x0F, 0x00},  // 0x66
    {0x00, 0x00, 0x6E, 0x33, 0x33, 0x3E, 0x30, 0x1F},  // 0x67
    {0x07, 0x06, 0x36, 0x6E, 0x66, 0x66, 0x67, 0x00},  // 0x68
    {0x0C, 0x00, 0x0E, 0x0C, 0x0C, 0x0C, 0x1E, 0x00},  // 0x69
    {0x30, 0x00, 0x30, 0x30, 0x30, 0x33, 0x33, 0x1E},  // 0x6A
    {0x07, 0x06, 0x66, 0x36, 0x1E, 0x36, 0x67, 0x00},  // 0x6B
    {0x0E, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x1E, 0x00},  // 0x6C
    {0x00, 0x00, 0x33, 0x7F, 0x7F, 0x6B, 0x63, 0x00},  // 0x6D
    {0x00, 0x00, 0x1F, 0x33, 0x33, 0x33, 0x33, 0x00},  // 0x6E
    {0x00, 0x00, 0x1E, 0x33, 0x33, 0x33, 0x1E, 0x00},  // 0x6F
    {0x00, 0x00, 0x3B, 0x66, 0x66, 0x3E, 0x06, 0x0F},  // 0x70
    {0x00, 0x00, 0x6E, 0x33, 0x33, 0x3E, 0x30, 0x78},  // 0x71
    {0x00, 0x00, 0x3B, 0x6E, 0x66, 0x06, 0x0F, 0x00},  // 0x72
    {0x00, 0x00, 0x3E, 0x03, 0x1E, 0x30, 0x1F, 0x00},  // 0x73
    {0x08, 0x0C, 0x3E, 0x0C, 0x0C, 0x2C, 0x18, 0x00},  // 0x74
    {0x00, 0x00, 0x33, 0x33, 0x33, 0x33, 0x6E, 0x00},  // 0x75
    {0x00, 0x00, 0x33, 0x33, 0x33, 0x1E, 0x0C, 0x00},  // 0x76
    {0x00, 0x00, 0x63, 0x6B, 0x7F, 0x7F, 0x36, 0x00},  // 0x77
    {0x00, 0x00, 0x63, 0x36, 0x1C, 0x36, 0x63, 0x00},  // 0x78
    {0x00, 0x00, 0x33, 0x33, 0x33, 0x3E, 0x30, 0x1F},  // 0x79
    {0x00, 0x00, 0x3F, 0x19, 0x0C, 0x26, 0x3F, 0x00},  // 0x7A
    {0x38, 0x0C, 0x0C, 0x07, 0x0C, 0x0C, 0x38, 0x00},  // 0x7B
    {0x18, 0x18, 0x18, 0x00, 0x18, 0x18, 0x18, 0x00},  // 0x7C
    {0x07, 0x0C, 0x0C, 0x38, 0x0C, 0x0C, 0x07, 0x00},  // 0x7D
    {0x6E, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // 0x7E
};

// Glyphs beyond ASCII that the program's own messages use, by code point.
struct ExtraGlyph {
    // The decoded Unicode code point, not the UTF-8 bytes found in the text.
    uint32_t code;
    // Same row and bit order as FONT8X8, so build_text_image draws both kinds of glyph with one
    // loop.
    uint8_t rows[8];
};
// next_glyph searches this table in order; an entry here is all a further character needs to be
// drawn.
const ExtraGlyph EXTRA_GLYPHS[] = {
    {0x2014, {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00}},  // em dash
};

// The glyph of the character starting at text[*i] (UTF-8; a byte that
// starts no complete sequence counts as one character), moving *i past it.
// Characters without a glyph are drawn as "?".
const uint8_t *next_glyph(const char *text, size_t len, size_t *i)
{
    const uint8_t *unknown = FONT8X8['?' - 0x20];
    const auto c = static_cast<unsigned char>(text[*i]);
    // Moving on before any test means each call uses up at least one byte, so the loops in
    // build_text_image always end.
    ++*i;
    if (c >= 0x20 && c <= 0x7E)
        return FONT8X8[c - 0x20];
    // The lead byte gives the number of bytes to follow: C2 to DF one, E0 to EF two, F0 to F4
    // three. Stray continuation bytes, other lead bytes and control characters give 0 and are
    // drawn as "?".
    int more = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? (c <= 0xEF ? 2 : 0) : c >= 0xC2 ? 1 : 0;
    if (more == 0)
        return unknown;
    // Keeps the payload bits of the lead byte: five, four or three for one, two or three following
    // bytes. The em dash E2 80 94 starts as 2, becomes 0x80 and ends as 0x2014.
    uint32_t code = c & (0x3Fu >> more);
    // A separate index, so that a broken sequence leaves *i just past its lead byte. E2 followed
    // by "A" is then drawn as "?" and "A", and the letter is not swallowed.
    size_t k = *i;
    for (int n = 0; n < more; ++n, ++k) {
        if (k >= len || (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80)
            return unknown;
        code = (code << 6) | (static_cast<unsigned char>(text[k]) & 0x3Fu);
    }
    *i = k;
    for (const ExtraGlyph &g : EXTRA_GLYPHS)
        if (g.code == code)
            return g.rows;
    return unknown;
}

// Colours are 0xAARRGGBB, matching the ARGB8888 textures. Alpha is full in all four, so blending
// leaves these images opaque.
constexpr uint32_t kBackground = 0xFF202020u;
constexpr uint32_t kGlyph = 0xFFFFFFFFu;
constexpr uint32_t kBarFrame = 0xFFE0E0E0u;
constexpr uint32_t kBarFill = 0xFFFFFFFFu;
// Counts bytes, not characters: the 64-byte buffers less their terminator.
constexpr int kTextMax = 63;
constexpr int kLineChars = 64;
// One line for the message or status and two for the diagnostics.
constexpr int kMaxLines = 3;
// Each glyph is drawn at double size, 16 pixels wide, with a margin of 4 on either side. s_img is
// sized for this maximum and never has to grow.
constexpr int kImgMaxW = kLineChars * 16 + 8;  // 1032
constexpr int kImgMaxH = kMaxLines * 16 + 8;   // 56
constexpr int kVolW = 32;
constexpr int kVolH = 240;

// There is one message at a time; a new push replaces the old text and its expiry time.
char s_msg[64];
int s_active = 0;
uint32_t s_expire_ms = 0;
// The status has no expiry. It stays until it is cleared and is hidden while a message is active.
char s_status_msg[64];
int s_status_active = 0;
char s_diagnostic_msg[2][64];
int s_diagnostic_active = 0;
// The level the bar shows, kept apart from s_volume, the actual setting: host_osd_show_volume
// changes only this one.
int s_vol_pct = 100;
int s_vol_active = 0;
uint32_t s_vol_expire_ms = 0;
int s_volume = 100;
// All start at 1 so that the first request for an image builds it.
int s_img_dirty = 1, s_status_dirty = 1, s_diagnostic_dirty = 1, s_vol_dirty = 1;
// Set when something disappears, to ask for one more frame that no longer shows it; dropped once a
// frame has gone out with nothing visible.
int s_needs_clear = 0;

// Rows are packed at the current s_img_w, not at kImgMaxW, so the pixels only make sense together
// with the size reported alongside them.
uint32_t s_img[kImgMaxW * kImgMaxH];
int s_img_w = 0, s_img_h = 0;
uint32_t s_vol_img[kVolW * kVolH];
const int s_vol_w = kVolW, s_vol_h = kVolH;

// The renderer that the textures below belong to; host_osd_draw_sdl updates it when the renderer
// changes.
SDL_Renderer *s_sdl_ren = nullptr;
SDL_Texture *s_sdl_tex = nullptr, *s_sdl_vol_tex = nullptr, *s_sdl_rw_tex = nullptr, *s_sdl_ssm_tex = nullptr;
int s_sdl_tex_w = 0, s_sdl_tex_h = 0, s_sdl_vol_tex_w = 0, s_sdl_vol_tex_h = 0;
int s_sdl_rw_tex_w = 0, s_sdl_rw_tex_h = 0, s_sdl_ssm_tex_w = 0, s_sdl_ssm_tex_h = 0;

// Cut to 32 bits, the count wraps after about 49 days, which expired() allows for.
uint32_t sdl_ticks32() { return static_cast<uint32_t>(sdl_layer_ticks_ms()); }
uint32_t (*s_now)() = sdl_ticks32;

// The signed difference survives the wrap: with at 0xFFFFFFF0 and now 0x10 it is 32, so the time
// has passed. This holds while the two lie less than 2^31 ms apart. Equal times count as expired.
bool expired(uint32_t now, uint32_t at) { return static_cast<int32_t>(now - at) >= 0; }

void copy_text(char (&dst)[64], const char *src)
{
    size_t n = 0;
    if (src)
        while (n < kTextMax && src[n])
            ++n;
    // A cut never splits a multi-byte character.
    if (src && n == kTextMax && src[n])
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80)
            --n;
    // A null src leaves n at 0 and gives an empty text, which host_osd_set_diagnostics uses for a
    // missing line.
    std::memcpy(dst, src ? src : "", n);
    dst[n] = 0;
}

// The message expiry: deactivates a message whose time has passed.
void expire_message()
{
    if (s_active && expired(s_now(), s_expire_ms)) {
        s_active = 0;
        s_msg[0] = 0;
        s_needs_clear = 1;
        // A status hidden by the message may now come into view, so the shared text image has to
        // be rebuilt.
        s_img_dirty = 1;
    }
}

// The volume bar expiry: true when the bar just went.
bool expire_volume()
{
    if (s_vol_active && expired(s_now(), s_vol_expire_ms)) {
        s_vol_active = 0;
        s_needs_clear = 1;
        s_vol_dirty = 1;
        return true;
    }
    return false;
}

// Looks at the flags only, not at the clock, so expiry must have run first for the answer to be
// current.
bool any_visible() { return s_active || s_status_active || s_diagnostic_active || s_vol_active; }

// Joins the texts with line breaks, then goes over them twice: once to measure the image, once to
// draw it. Both passes use next_glyph, so they agree on what counts as one character.
void build_text_image(const char *top)
{
    // Three texts of 63 bytes, two line breaks and the terminator make 192 bytes, so texts from
    // the 64-byte buffers fit uncut.
    char text[195];
    size_t len = 0;
    const char *parts[3] = {top, s_diagnostic_active ? s_diagnostic_msg[0] : "",
                            s_diagnostic_active ? s_diagnostic_msg[1] : ""};
    for (const char *p : parts) {
        if (!p || !p[0])
            continue;
        // The break goes only between texts that are present, so diagnostics without a message
        // start on the first line.
        if (len > 0 && len < sizeof text - 1)
            text[len++] = '\n';
        for (size_t i = 0; p[i] && len < sizeof text - 1; ++i)
            text[len++] = p[i];
    }
    text[len] = 0;

    int lines = 1, longest = 0, cur = 0;
    for (size_t i = 0; i < len;) {
        if (text[i] == '\n') {
            ++i;
            ++lines;
            cur = 0;
            continue;
        }
        next_glyph(text, len, &i);
        if (cur < kLineChars) {
            ++cur;
            longest = std::max(longest, cur);
        }
    }
    // Five characters on one line give an image 88 wide and 24 high. Messages may hold line breaks
    // of their own, so the line count is limited here to what s_img can take.
    s_img_h = std::min(lines, kMaxLines) * 16 + 8;
    s_img_w = std::min(longest * 16 + 8, kImgMaxW);
    std::fill(s_img, s_img + s_img_w * s_img_h, kBackground);

    int line = 0, col = 0;
    for (size_t i = 0; i < len;) {
        if (text[i] == '\n') {
            ++i;
            if (++line >= kMaxLines)
                break;
            col = 0;
            continue;
        }
        const uint8_t *g = next_glyph(text, len, &i);
        if (col >= kLineChars)
            continue;
        for (int by = 0; by < 8; ++by)
            for (int bx = 0; bx < 8; ++bx) {
                if (!((g[by] >> bx) & 1))
                    continue;
                // Each font pixel becomes a 2 by 2 block. Column 1 with bx 3 starts at x = 16 + 4
                // + 6 = 26.
                const int x0 = col * 16 + 4 + 2 * bx, y0 = line * 16 + 4 + 2 * by;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const int x = x0 + dx, y = y0 + dy;
                        if (x < s_img_w && y < s_img_h)
                            s_img[y * s_img_w + x] = kGlyph;
                    }
            }
        ++col;
    }
}

void build_volume_image()
{
    std::fill(s_vol_img, s_vol_img + kVolW * kVolH, kBackground);
    for (int y = 0; y < kVolH; ++y)
        for (int x = 0; x < kVolW; ++x)
            if (y < 4 || y >= kVolH - 4 || x < 4 || x >= kVolW - 4)
                s_vol_img[y * kVolW + x] = kBarFrame;
    // The frame takes 4 rows at each end, leaving 232 for the bar; adding 50 rounds to the nearest
    // row. At 50 percent n is 116.
    const int n = (std::clamp(s_vol_pct, 0, 100) * 232 + 50) / 100;
    // The bar grows upwards from row 235, the last one above the lower frame; 116 rows fill 120 to
    // 235.
    for (int y = 236 - n; y < 236; ++y)
        for (int x = 4; x < 28; ++x)
            s_vol_img[y * kVolW + x] = kBarFill;
}

// Every output is optional. The pixels handed out are static memory that stays with the display
// and changes at the next rebuild, so callers must not free them.
void set_out(uint32_t **pixels, int *w, int *h, uint32_t *p, int pw, int ph)
{
    if (pixels)
        *pixels = p;
    if (w)
        *w = pw;
    if (h)
        *h = ph;
}

}  // namespace

// Null brings back the SDL clock. Expiry times already stored are not converted, so a running
// message or bar is then measured against the new clock.
void host_osd_set_clock(uint32_t (*now_ms)()) { s_now = now_ms ? now_ms : sdl_ticks32; }

void host_osd_push(const char *text, int ms)
{
    if (!text || !text[0])
        return;
    copy_text(s_msg, text);
    s_active = 1;
    // A visible message already makes host_osd_needs_present answer 1, and its expiry sets the
    // flag again.
    s_needs_clear = 0;
    // A zero or negative duration means two seconds.
    s_expire_ms = s_now() + static_cast<uint32_t>(ms > 0 ? ms : 2000);
    s_img_dirty = 1;
}

// Returns the live buffer, whose contents change with the next push, and does not run the expiry
// itself.
const char *host_osd_current_text() { return s_active ? s_msg : ""; }

// Clearing returns whether a status was showing; setting returns the number of bytes kept, 63 for
// 100 ASCII characters.
int host_osd_set_status(const char *text)
{
    if (!text || !text[0]) {
        const int was = s_status_active;
        if (was) {
            s_needs_clear = 1;
            s_status_dirty = 1;
        }
        s_status_active = 0;
        s_status_msg[0] = 0;
        return was;
    }
    copy_text(s_status_msg, text);
    s_status_active = 1;
    s_status_dirty = 1;
    return static_cast<int>(std::strlen(s_status_msg));
}

int host_osd_set_diagnostics(const char *line1, const char *line2)
{
    char a[64], b[64];
    copy_text(a, line1);
    copy_text(b, line2);
    // Both sides are compared after cutting, so repeating the same lines costs no rebuild. The
    // result is then 0 even if the diagnostics are showing.
    if (std::strcmp(a, s_diagnostic_msg[0]) == 0 && std::strcmp(b, s_diagnostic_msg[1]) == 0)
        return 0;
    std::memcpy(s_diagnostic_msg[0], a, sizeof a);
    std::memcpy(s_diagnostic_msg[1], b, sizeof b);
    s_diagnostic_dirty = 1;
    const int on = a[0] || b[0];
    // Only the change from shown to hidden needs a clearing frame.
    if (!on && s_diagnostic_active)
        s_needs_clear = 1;
    s_diagnostic_active = on;
    return on;
}

void host_osd_show_volume(int pct, int ms)
{
    s_vol_pct = std::clamp(pct, 0, 100);
    s_vol_active = 1;
    s_vol_expire_ms = s_now() + static_cast<uint32_t>(ms > 0 ? ms : 2000);
    s_vol_dirty = 1;
}

int host_volume_get() { return s_volume; }

void host_volume_set(int v) { s_volume = std::clamp(v, 0, 100); }

int host_volume_adjust(int delta)
{
    // The sum is made in 64 bits, so even an extreme delta cannot overflow before the clamp: 95
    // plus 10 gives 100.
    s_volume = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(s_volume) + delta, 0, 100));
    host_osd_show_volume(s_volume, 2000);
    return s_volume;
}

int host_osd_needs_present()
{
    // While either overlay wants frames the answer is settled, and the expiry checks wait for a
    // later call.
    if (psx_rewind_needs_present() || psx_savestate_menu_needs_present())
        return 1;
    expire_message();
    if (s_active || s_status_active || s_diagnostic_active)
        return 1;
    // If the message expired just above, the flag is already set and this same call asks for the
    // clearing frame.
    if (!s_vol_active)
        return s_needs_clear;
    // The answer is 1 even when the bar has just gone, since that frame is the one that removes
    // it.
    expire_volume();
    return 1;
}

int host_osd_image(uint32_t **pixels, int *w, int *h)
{
    expire_message();
    // An active message takes the top line from the status; the diagnostics follow below whichever
    // is shown.
    const char *top = s_active ? s_msg : (s_status_active ? s_status_msg : nullptr);
    if (!top && !s_diagnostic_active) {
        set_out(pixels, w, h, nullptr, 0, 0);
        return 0;
    }
    // Message, status and diagnostics share one image, so a change to any of them rebuilds it and
    // one build settles all three flags.
    if (s_img_dirty || s_status_dirty || s_diagnostic_dirty) {
        build_text_image(top ? top : "");
        s_img_dirty = s_status_dirty = s_diagnostic_dirty = 0;
    }
    set_out(pixels, w, h, s_img, s_img_w, s_img_h);
    return 1;
}

int host_osd_volume_image(uint32_t **pixels, int *w, int *h)
{
    expire_volume();
    if (!s_vol_active) {
        set_out(pixels, w, h, nullptr, 0, 0);
        return 0;
    }
    // The image is built when asked for, not when the level changes, so several quick volume steps
    // cost one build.
    if (s_vol_dirty) {
        build_volume_image();
        s_vol_dirty = 0;
    }
    set_out(pixels, w, h, s_vol_img, s_vol_w, s_vol_h);
    return 1;
}

int host_osd_present_done()
{
    // To be called after a frame has been presented. Without this reset host_osd_needs_present
    // would keep asking for frames after everything had gone.
    const int visible = any_visible();
    if (!visible)
        s_needs_clear = 0;
    return visible;
}

void sdl_blit_argb(SDL_Renderer *renderer, SDL_Texture **tex, int *tw, int *th, const uint32_t *pixels, int w,
                   int h, int x, int y, int dw, int dh)
{
    if (!renderer || !tex || !pixels || w <= 0 || h <= 0)
        return;
    // A texture has a fixed size, so a text image of another width or height needs a new one;
    // otherwise the old one is filled again.
    if (!*tex || *tw != w || *th != h || renderer != s_sdl_ren) {
        if (*tex)
            SDL_DestroyTexture(*tex);
        *tex = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        *tw = *th = 0;
        // *tex stays null after a failed creation, so the next call tries again.
        if (!*tex)
            return;
        SDL_SetTextureBlendMode(*tex, SDL_BLENDMODE_BLEND);
        *tw = w;
        *th = h;
    }
    void *dst = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(*tex, nullptr, &dst, &pitch) != 0)
        return;
    // SDL's pitch may be larger than w * 4, so the rows are copied one by one.
    for (int row = 0; row < h; ++row)
        std::memcpy(static_cast<uint8_t *>(dst) + static_cast<size_t>(row) * pitch, pixels + static_cast<size_t>(row) * w,
                    static_cast<size_t>(w) * 4);
    SDL_UnlockTexture(*tex);
    // A target size of zero or less falls back to the image's own size.
    const SDL_Rect r{x, y, dw > 0 ? dw : w, dh > 0 ? dh : h};
    SDL_RenderCopy(renderer, *tex, nullptr, &r);
}

void host_osd_draw_sdl(SDL_Renderer *renderer)
{
    if (!renderer)
        return;
    // Textures made for another renderer are no use: forget them (their
    // renderer destroyed them with itself).
    if (renderer != s_sdl_ren) {
        // The stored sizes can stay, because a null texture alone makes sdl_blit_argb create a new
        // one.
        s_sdl_tex = s_sdl_vol_tex = s_sdl_rw_tex = s_sdl_ssm_tex = nullptr;
        s_sdl_ren = renderer;
    }
    int W = 0, H = 0;
    // SDL reports 0 by 0 when no logical size is set; the output size is then used, and 640 by 480
    // if that fails too.
    SDL_RenderGetLogicalSize(renderer, &W, &H);
    if (W <= 0 || H <= 0)
        SDL_GetRendererOutputSize(renderer, &W, &H);
    if (W <= 0)
        W = 640;
    if (H <= 0)
        H = 480;
    int s = 1, m = 8;
    if (H >= 480) {
        // Whole-number scaling keeps the pixels even: a height of 1080 gives s 2 and m 16. The
        // limit of 8 is reached at 3840.
        s = std::min(H / 480, 8);
        m = 8 * s;
    }
    uint32_t *px = nullptr;
    int w = 0, h = 0;
    if (host_osd_image(&px, &w, &h))
        sdl_blit_argb(renderer, &s_sdl_tex, &s_sdl_tex_w, &s_sdl_tex_h, px, w, h, m, m, s * w, s * h);
    if (host_osd_volume_image(&px, &w, &h)) {
        // The bar sits at the right edge, centred vertically: for 1920 by 1080, x is 1840 and y is
        // 300. Where it does not fit, the margin is used as its position.
        const int x = m + s * 32 < W ? W - s * 32 - m : m;
        const int y = s * 240 < H ? (H - s * 240) / 2 : m;
        sdl_blit_argb(renderer, &s_sdl_vol_tex, &s_sdl_vol_tex_w, &s_sdl_vol_tex_h, px, w, h, x, y, s * 32, s * 240);
    }
    // The two image calls above have already run the expiry, so this frame was drawn without
    // whatever has gone.
    if (!any_visible())
        s_needs_clear = 0;
    if (psx_rewind_overlay_image(&px, &w, &h) && px && w > 0 && h > 0) {
        // Scales the strip's height from a 480-line screen: h 96 at H 1080 gives 216. Below 3840
        // the result would be under 8 pixels, so h is used as it is.
        const int64_t scaled = static_cast<int64_t>(h) * H;
        const int t = scaled < 3840 ? h : static_cast<int>(scaled / 480);
        // A slide of 0 puts the strip just below the screen, and 1 brings it fully into view at
        // the bottom.
        const int y = H - static_cast<int>(t * psx_rewind_slide() + 0.5f);
        sdl_blit_argb(renderer, &s_sdl_rw_tex, &s_sdl_rw_tex_w, &s_sdl_rw_tex_h, px, w, h, 0, y, W, t);
    }
    // Drawn last and stretched over the whole target, so the menu lies on top of everything else.
    if (psx_savestate_menu_overlay_image(&px, &w, &h) && px && w > 0 && h > 0)
        sdl_blit_argb(renderer, &s_sdl_ssm_tex, &s_sdl_ssm_tex_w, &s_sdl_ssm_tex_h, px, w, h, 0, 0, W, H);
}
