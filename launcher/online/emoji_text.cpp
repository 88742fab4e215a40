/*
 * Converts text between its typed form and the form ImGui draws, where one private code point
 * stands for a whole emoji sequence. Display scans for sequences and looks up or renders a sprite
 * for each; restore uses the code point as an index back to the typed bytes. The input callback
 * runs both in turn after an edit, and the country flag goes through the same path. All of it
 * shares the sprite list, whose order must not change while display texts exist.
 */
#include "launcher/online/emoji_text.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher/launcher_theme.h"
#include "launcher/online/emoji.h"

std::vector<EmojiSprite> g_emoji_sprites;
std::unordered_map<std::string, size_t> g_emoji_lookup;
int g_emoji_px = 0;
size_t g_emoji_sprite_bytes = 0;
bool g_emoji_atlas_dirty = false;

namespace {

constexpr size_t RESTORE_CAP = 1024;

// The display code point of a sequence, rendering it the first time it is
// seen; 0 when it has none (not ready, or the limits are reached).
uint32_t sprite_code_point(const char *seq, size_t len)
{
    const std::string key(seq, len);
    const auto it = g_emoji_lookup.find(key);
    // A sequence that failed to render is stored too, so it is found here and not rendered again
    // on later calls.
    if (it != g_emoji_lookup.end()) {
        const EmojiSprite &s = g_emoji_sprites[it->second];
        return s.ready ? s.code_point : 0;
    }
    if (g_emoji_sprites.size() >= EMOJI_MAX_SPRITES || g_emoji_sprite_bytes > EMOJI_SPRITE_BYTE_BUDGET)
        return 0;
    // The code point is the index the sprite is about to get, so nothing may be added to the list
    // before the push below. The sixth sprite gets U+F0005.
    EmojiSprite s{key, EMOJI_FIRST_CODE_POINT + (uint32_t)g_emoji_sprites.size(), 0, 0, {}, false, -1};
    RecompEmojiImage picture{};
    if (recomp_emoji_render(seq, len, g_emoji_px, &picture)) {
        const size_t bytes = (size_t)picture.width * (size_t)picture.height * 4;
        s.width = picture.width;
        s.height = picture.height;
        s.pixels.assign(picture.pixels, picture.pixels + bytes);
        s.ready = true;
        // The pixels have been copied into the vector by now, so the picture can go.
        recomp_emoji_free(&picture);
        g_emoji_atlas_dirty = true;
        g_emoji_sprite_bytes += bytes;
    }
    // The size before the push is the new sprite's index; swapping these two lines would make the
    // lookup point one too far.
    g_emoji_lookup.emplace(key, g_emoji_sprites.size());
    g_emoji_sprites.push_back(std::move(s));
    return g_emoji_sprites.back().ready ? g_emoji_sprites.back().code_point : 0;
}

// Length of the UTF-8 character at p (1 for malformed or cut bytes).
size_t utf8_char(const uint8_t *p, size_t n, uint32_t *cp)
{
    const uint8_t b = p[0];
    const size_t need = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (need == 0 || need > n) {
        *cp = 0xFFFD;
        return 1;
    }
    // The shift strips the length bits of the lead byte: 0xFF >> 3 leaves 1F for two bytes, >> 4
    // leaves 0F for three and >> 5 leaves 07 for four.
    uint32_t c = need == 1 ? b : b & (0xFFu >> (need + 1));
    for (size_t i = 1; i < need; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            *cp = 0xFFFD;
            return 1;
        }
        c = c << 6 | (p[i] & 0x3Fu);
    }
    *cp = c;
    return need;
}

}  // namespace

char *emoji_display(const char *text, char *out, size_t cap)
{
    // One byte is held back for the terminator, which is why cap must not be 0.
    const size_t limit = cap - 1;
    size_t w = 0;
    const auto copy = [&](const char *p, size_t n) {
        const size_t k = std::min(n, limit - w);
        std::memcpy(out + w, p, k);
        w += k;
    };
    const size_t len = text ? std::strlen(text) : 0;
    size_t i = 0;
    while (i < len && w < limit) {
        size_t s = 0, m = 0;
        if (!recomp_emoji_scan(text, len, i, &s, &m)) {
            copy(text + i, len - i);
            break;
        }
        copy(text + i, s - i);
        const uint32_t cp = g_emoji_px > 0 ? sprite_code_point(text + s, m) : 0;
        if (cp) {
            // With cap 10, a glyph at w = 5 fills bytes 5 to 8 and leaves byte 9 for the
            // terminator; at w = 6 it no longer fits.
            if (w + 4 >= cap)  // the glyph is dropped, never cut
                break;
            // Four-byte UTF-8 by hand: U+F0005 becomes F3 B0 80 85.
            out[w++] = (char)(0xF0 | cp >> 18);
            out[w++] = (char)(0x80 | (cp >> 12 & 0x3F));
            out[w++] = (char)(0x80 | (cp >> 6 & 0x3F));
            out[w++] = (char)(0x80 | (cp & 0x3F));
        } else {
            copy(text + s, m);
        }
        i = s + m;
    }
    out[w] = 0;
    return out + w;
}

void emoji_restore(const char *text, char *out)
{
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text ? text : "");
    size_t n = std::strlen(reinterpret_cast<const char *>(p));
    size_t w = 0;
    const size_t limit = RESTORE_CAP - 1;
    while (n && w < limit) {
        uint32_t cp = 0;
        const size_t l = utf8_char(p, n, &cp);
        const char *piece = reinterpret_cast<const char *>(p);
        size_t piece_len = l;
        if (l == 4 && cp >= EMOJI_FIRST_CODE_POINT && cp < EMOJI_FIRST_CODE_POINT + g_emoji_sprites.size()) {
            const std::string &seq = g_emoji_sprites[cp - EMOJI_FIRST_CODE_POINT].sequence;
            piece = seq.data();
            piece_len = seq.size();
        }
        if (piece_len > limit - w)
            break;
        std::memcpy(out + w, piece, piece_len);
        w += piece_len;
        p += l;
        n -= l;
    }
    out[w] = 0;
}

int emoji_input_callback(ImGuiInputTextCallbackData *data)
{
    if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit)
        return 0;
    char typed[RESTORE_CAP], display[RESTORE_CAP];
    // Going back to typed form first lets new characters join sequences that were already shown as
    // sprites.
    emoji_restore(data->Buf, typed);
    emoji_display(typed, display, sizeof display);
    const size_t display_len = std::strlen(display);
    // An unchanged text needs no edit, and one that would not fit the field is left as it is.
    if (std::strcmp(display, data->Buf) == 0 || display_len >= (size_t)data->BufSize)
        return 0;
    // The text before the cursor makes the same round trip, and its display length is the new
    // cursor. If "hi" and a 6-byte heart become "hi" and a sprite, the cursor moves from 8 to 6.
    const size_t keep = std::min<size_t>({(size_t)std::max(data->CursorPos, 0), (size_t)data->BufTextLen, 1023});
    char prefix[RESTORE_CAP];
    std::memcpy(prefix, data->Buf, keep);
    prefix[keep] = 0;
    emoji_restore(prefix, typed);
    char prefix_display[RESTORE_CAP];
    const int cursor = (int)(emoji_display(typed, prefix_display, sizeof prefix_display) - prefix_display);
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, display);
    // Set after the edits, because deleting and inserting move the cursor themselves.
    data->CursorPos = data->SelectionStart = data->SelectionEnd = cursor;
    return 0;
}

void np_draw_country_flag(const LauncherTheme &theme, const char *code)
{
    if (!code || !code[0] || !code[1])
        return;
    const char a = (char)(code[0] >= 'a' && code[0] <= 'z' ? code[0] - 32 : code[0]);
    const char b = (char)(code[1] >= 'a' && code[1] <= 'z' ? code[1] - 32 : code[1]);
    if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z')
        return;
    // A directwrite backend does not count as a source of flags, so with it the sheet must hold
    // the pair.
    const bool font_flags = recomp_emoji_backend_available() && std::strcmp(recomp_emoji_backend_name(), "directwrite") != 0;
    if (!font_flags && !recomp_emoji_flags_has(a, b)) {
        const LauncherColor &dim = theme.dim_text;
        ImGui::TextColored(ImVec4(dim.r, dim.g, dim.b, dim.a), "[%c%c]", a, b);
        ImGui::SameLine(0.0f, 6.0f);
        return;
    }
    // Builds the two regional indicators: F is 5 past A, so its last byte is A6 + 5 = AB.
    const char pair[9] = {'\xF0', '\x9F', '\x87', (char)(0xA6 + (a - 'A')),
                          '\xF0', '\x9F', '\x87', (char)(0xA6 + (b - 'A')), 0};
    char shown[32];
    emoji_display(pair, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    // Refers to the item drawn just before, so it has to stay between the text and SameLine.
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%c%c", a, b);
    ImGui::SameLine(0.0f, 6.0f);
}

void emoji_sprites_reset_for_tests()
{
    // List and lookup are emptied together, since the lookup holds indices into the list. The
    // render size is kept.
    g_emoji_sprites.clear();
    g_emoji_lookup.clear();
    g_emoji_sprite_bytes = 0;
    g_emoji_atlas_dirty = false;
}
