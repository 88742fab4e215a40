/*
 * Finds emoji sequences in UTF-8 text and routes each one to a source of pictures. The scan walks
 * the text character by character, measures one element at a time and glues elements together
 * across zero-width joiners. Rendering tries the flag sheet first and then the system font, whose
 * availability is probed once and remembered. Pictures are handed out as malloc buffers that the
 * free function here releases.
 */
#include "launcher/online/emoji.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Range {
    uint32_t lo, hi;
};

// Code points that start a sequence on their own.
constexpr Range k_default[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Code points that are emoji only when U+FE0F follows.
constexpr Range k_with_fe0f[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2692},   {0x2694, 0x2697},   {0x2699, 0x2699},
    {0x269B, 0x269C},   {0x26A0, 0x26A0},   {0x26A2, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CD},
    {0x26CF, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},   {0x26E9, 0x26E9},   {0x26EB, 0x26F1},
    {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},   {0x270C, 0x270D},
    {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},   {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},   {0x2763, 0x2764},
    {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},   {0x303D, 0x303D},
    {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202},
    {0x1F237, 0x1F237},
};

constexpr uint32_t VS16 = 0xFE0F, KEYCAP = 0x20E3, ZWJ = 0x200D, CANCEL_TAG = 0xE007F;

// Linear search with both ends of each range included; the array length is deduced, so a table can
// grow without other edits.
template <size_t N>
bool in(const Range (&set)[N], uint32_t c)
{
    for (const Range &r : set)
        if (c >= r.lo && c <= r.hi)
            return true;
    return false;
}

bool is_regional(uint32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool is_tone(uint32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
// Stops one short of CANCEL_TAG, so a run of tags ends at the terminator instead of swallowing it.
bool is_tag(uint32_t c) { return c >= 0xE0020 && c <= 0xE007E; }
bool is_keycap_base(uint32_t c) { return c == '#' || c == '*' || (c >= '0' && c <= '9'); }
bool is_cont(uint8_t b) { return (b & 0xC0) == 0x80; }

// One code point at p (n > 0 bytes available); U+FFFD of length 1 when the
// bytes are not a whole sequence. Overlong forms and surrogates decode as
// they stand.
uint32_t decode(const uint8_t *p, size_t n, size_t *len)
{
    const uint8_t b = p[0];
    size_t need = 0;
    uint32_t c = 0;
    if (b < 0x80) {
        *len = 1;
        return b;
    }
    // The lead byte gives the length and the top bits, then each continuation byte adds six. E2 9D
    // A4 goes 2, 9D, 2764, so it decodes as U+2764.
    if ((b & 0xE0) == 0xC0) {
        need = 2;
        c = b & 0x1Fu;
    } else if ((b & 0xF0) == 0xE0) {
        need = 3;
        c = b & 0x0Fu;
    } else if ((b & 0xF8) == 0xF0) {
        need = 4;
        c = b & 0x07u;
    } else {
        *len = 1;
        return 0xFFFD;
    }
    // Checked before the loop, so a character cut off by the end of the text is not read past its
    // last byte.
    if (need > n) {
        *len = 1;
        return 0xFFFD;
    }
    for (size_t i = 1; i < need; ++i) {
        if (!is_cont(p[i])) {
            *len = 1;
            return 0xFFFD;
        }
        c = c << 6 | (p[i] & 0x3Fu);
    }
    *len = need;
    return c;
}

// The code point at p + pos, or none (false) at the end.
bool peek(const uint8_t *p, size_t n, size_t pos, uint32_t *c, size_t *len)
{
    if (pos >= n)
        return false;
    *c = decode(p + pos, n - pos, len);
    return true;
}

// The byte length of the emoji element at p, 0 when none starts there.
size_t scan_element(const uint8_t *p, size_t n)
{
    size_t l = 0, l2 = 0;
    const uint32_t c = decode(p, n, &l);
    size_t pos = l;
    uint32_t next = 0;
    // Digits, # and * are ordinary text unless the keycap mark follows, with or without U+FE0F
    // between. The digit 1 with both marks is 1 + 3 + 3 = 7 bytes; alone it returns 0.
    if (is_keycap_base(c)) {
        if (peek(p, n, pos, &next, &l2) && next == VS16)
            pos += l2;
        if (peek(p, n, pos, &next, &l2) && next == KEYCAP)
            return pos + l2;
        return 0;
    }
    // Indicators are taken in pairs from the left, so three in a row give one element of 8 bytes
    // and then a lone one of 4.
    if (is_regional(c)) {
        if (peek(p, n, pos, &next, &l2) && is_regional(next))
            return pos + l2;
        return pos;
    }
    if (in(k_default, c)) {
        if (peek(p, n, pos, &next, &l2) && next == VS16)
            pos += l2;
        // A skin tone standing alone is an element itself and takes no second tone or tags.
        if (is_tone(c))
            return pos;
        if (peek(p, n, pos, &next, &l2) && is_tone(next))
            pos += l2;
        // Tags count only when the run is closed by CANCEL_TAG; otherwise pos stays in front of
        // them. A black flag with five tags and the terminator is 4 + 20 + 4 = 28 bytes.
        if (peek(p, n, pos, &next, &l2) && is_tag(next)) {
            size_t q = pos + l2;
            while (peek(p, n, q, &next, &l2) && is_tag(next))
                q += l2;
            if (peek(p, n, q, &next, &l2) && next == CANCEL_TAG)
                pos = q + l2;
        }
        return pos;
    }
    if (in(k_with_fe0f, c)) {
        // Without the selector these characters are left as plain text, so a bare U+2764 is no
        // emoji while U+2764 U+FE0F is one of 6 bytes.
        if (!peek(p, n, pos, &next, &l2) || next != VS16)
            return 0;
        pos += l2;
        if (peek(p, n, pos, &next, &l2) && is_tone(next))
            pos += l2;
        return pos;
    }
    return 0;
}

// How far the scan steps over a character that starts no sequence: the
// whole character when its lead byte and the continuation bytes that fit
// are well formed, else one byte.
size_t char_step(const uint8_t *p, size_t n)
{
    const uint8_t b = p[0];
    const size_t need = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    if (need == 1)
        return 1;
    const size_t have = need < n ? need : n;
    for (size_t i = 1; i < have; ++i)
        if (!is_cont(p[i]))
            return 1;
    return have;
}

bool s_probed = false;
int s_backend = 0;  // 1: the system font renders

// A trial render decides whether the system font works. The flag is set first, so a failed trial
// is not repeated, and the image is freed whatever the result.
void probe()
{
    if (s_probed)
        return;
    s_probed = true;
    RecompEmojiImage test{};
    s_backend = recomp_emoji_render_win32("\xF0\x9F\x98\x80", 4, 16, &test) ? 1 : 0;
    recomp_emoji_free(&test);
}

}  // namespace

// Reports the first sequence at or after start as an offset from the beginning of text. It returns
// 0 and leaves the outputs alone when there is none, also when start is at or past len.
int recomp_emoji_scan(const char *text, size_t len, size_t start, size_t *out_start, size_t *out_len)
{
    if (!text || !out_start || !out_len)
        return 0;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    size_t i = start;
    while (i < len) {
        size_t total = scan_element(p + i, len - i);
        if (total) {
            for (;;) {
                uint32_t c = 0;
                size_t l = 0;
                const size_t j = i + total;
                if (!peek(p, len, j, &c, &l) || c != ZWJ)
                    break;
                // The bound keeps scan_element from being called with no bytes. A joiner with no
                // emoji after it stays outside the sequence; U+2764 U+FE0F, a joiner and U+1F525
                // make 6 + 3 + 4 = 13 bytes.
                const size_t more = j + l < len ? scan_element(p + j + l, len - j - l) : 0;
                if (!more)
                    break;
                total += l + more;
            }
            *out_start = i;
            *out_len = total;
            return 1;
        }
        i += char_step(p + i, len - i);
    }
    return 0;
}

const char *recomp_emoji_backend_name()
{
    probe();
    return s_backend == 1 ? "directwrite" : "none";
}

int recomp_emoji_backend_available()
{
    probe();
    return s_backend;
}

int recomp_emoji_render(const char *utf8, size_t len, int px, RecompEmojiImage *out)
{
    if (!utf8 || len == 0 || px <= 0 || !out)
        return 0;
    *out = RecompEmojiImage{};
    char a = 0, b = 0;
    // Flags come from the sheet even when a system font is present; a pair the sheet lacks falls
    // through to the backend.
    if (recomp_emoji_flags_code(utf8, len, &a, &b) && recomp_emoji_flags_has(a, b))
        return recomp_emoji_flags_render(a, b, px, out);
    probe();
    if (s_backend != 1)
        return 0;
    return recomp_emoji_render_win32(utf8, len, px, out);
}

void recomp_emoji_free(RecompEmojiImage *img)
{
    if (!img)
        return;
    // Clearing the fields afterwards makes a second call harmless, as free accepts null. Pixels
    // must therefore come from malloc.
    std::free(img->pixels);
    img->pixels = nullptr;
    img->width = 0;
    img->height = 0;
}

// Clears the image and reports no picture, so the probe settles on no backend.
int recomp_emoji_render_win32(const char *, size_t, int, RecompEmojiImage *out)
{
    if (out)
        *out = RecompEmojiImage{};
    return 0;
}

int recomp_emoji_render_freetype(const char *, size_t, int, RecompEmojiImage *out)
{
    if (out)
        *out = RecompEmojiImage{};
    return 0;
}

const char *recomp_emoji_freetype_name() { return "none"; }
