// Texts that may hold emoji (player and lobby names, chat lines) in the form
// the UI library draws: every emoji sequence becomes one character of
// plane 15, U+F0000 + n, whose colour picture is sprite n, registered by the
// font builder as a custom glyph. Sprites are only ever added, so a display
// text stays valid for the whole run. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct ImGuiInputTextCallbackData;
struct LauncherTheme;

struct EmojiSprite {
    std::string sequence;  // the typed UTF-8 bytes
    uint32_t code_point;   // U+F0000 + index
    int width, height;
    std::vector<uint8_t> pixels;  // width x height x 4, R G B A
    bool ready;                   // pixels present
    int rect_id;                  // the font atlas rect, -1 until registered
};

// Display code points: the private-use plane 15 (4 bytes in UTF-8).
constexpr uint32_t EMOJI_FIRST_CODE_POINT = 0xF0000;
constexpr size_t EMOJI_MAX_SPRITES = 1024;
constexpr size_t EMOJI_SPRITE_BYTE_BUDGET = 8388607;  // a new sprite only while at most this many bytes are held

// Shared with the font builder.
extern std::vector<EmojiSprite> g_emoji_sprites;
extern std::unordered_map<std::string, size_t> g_emoji_lookup;
extern int g_emoji_px;  // the size sprites render at; 0 before the first font build
extern size_t g_emoji_sprite_bytes;
extern bool g_emoji_atlas_dirty;

// Writes the display form of `text` into out (cap bytes, terminator
// included, cap > 0); returns the terminator's address.
char *emoji_display(const char *text, char *out, size_t cap);
// The typed form of a display text; out holds 1024 bytes.
void emoji_restore(const char *text, char *out);
// Text-input callback (edit events): keeps the field in display form and
// the cursor behind the same character. Returns 0.
int emoji_input_callback(ImGuiInputTextCallbackData *data);
// A two-letter country code as its flag, or "[XX]" in dim text when the
// sheet has none; then a 6-pixel gap on the same line.
void np_draw_country_flag(const LauncherTheme &theme, const char *code);

// Tests only: forgets every sprite, as a fresh process has none.
void emoji_sprites_reset_for_tests();
