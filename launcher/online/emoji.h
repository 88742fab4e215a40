// Emoji sequences in UTF-8 text (names, chat lines) and their colour
// pictures: the scanner that finds each sequence, the renderer back ends
// (the system font on Windows; flags from the launcher's own sheet first),
// and the country-flag sheet. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// A rendered picture: width x height pixels, rows top to bottom, R G B A
// bytes with straight alpha. Owned by the caller; released with
// recomp_emoji_free.
struct RecompEmojiImage {
    int32_t width;
    int32_t height;
    uint8_t *pixels;
};

// The first emoji sequence at or after byte `start`: 1 with its byte offset
// and length, else 0 (also for a null text or out pointer).
int recomp_emoji_scan(const char *text, size_t len, size_t start, size_t *out_start, size_t *out_len);

const char *recomp_emoji_backend_name();  // "directwrite" or "none"
int recomp_emoji_backend_available();

// 1 with a picture of the sequence at `px` pixels, else 0 with `out` zeroed.
int recomp_emoji_render(const char *utf8, size_t len, int px, RecompEmojiImage *out);
void recomp_emoji_free(RecompEmojiImage *img);

// The system-font renderers. There is no DirectWrite on this host and the
// FreeType entry points render nothing: both answer 0.
int recomp_emoji_render_win32(const char *utf8, size_t len, int px, RecompEmojiImage *out);
int recomp_emoji_render_freetype(const char *utf8, size_t len, int px, RecompEmojiImage *out);
const char *recomp_emoji_freetype_name();  // "none"

// The country-flag sheet: 26 x 26 equal cells, the cell of row r and column
// c holding the flag of letters (A + r, A + c).
int recomp_emoji_flags_load(const char *path);
int recomp_emoji_flags_available();
// Test seam: no sheet loaded (as at start).
void recomp_emoji_flags_reset_for_tests();
int recomp_emoji_flags_has(int a, int b);
// 1 when the text is exactly one pair of regional indicators (8 bytes), with
// the letters "A".."Z" stored through the non-null pointers.
int recomp_emoji_flags_code(const char *utf8, size_t len, char *a, char *b);
int recomp_emoji_flags_render(int a, int b, int height, RecompEmojiImage *out);
