// The emoji scanner over a table of texts: where the first sequence starts
// and how long it is.
#include <gtest/gtest.h>

#include <string>

#include "launcher/online/emoji.h"

namespace {

// Encodes code points as UTF-8 and feeds the resulting byte strings to recomp_emoji_scan, row by
// row. Each row gives the byte to start from and the expected result, offset and length, so both
// u8 overloads must be right for the numbers to mean anything. Null arguments are checked after
// the table. A separate test pins what the renderer reports and returns when the host has no emoji
// font back end.
std::string u8(char32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += (char)c;
    } else if (c < 0x800) {
        s += (char)(0xC0 | c >> 6);
        s += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += (char)(0xE0 | c >> 12);
        s += (char)(0x80 | (c >> 6 & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    } else {
        // 0x1F600 becomes F0 9F 98 80: the top three bits go in the lead byte, then three groups
        // of six.
        s += (char)(0xF0 | c >> 18);
        s += (char)(0x80 | (c >> 12 & 0x3F));
        s += (char)(0x80 | (c >> 6 & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    }
    return s;
}

std::string u8(std::initializer_list<char32_t> cs)
{
    std::string s;
    for (char32_t c : cs)
        s += u8(c);
    return s;
}

// All positions are bytes, and at counts from the beginning of text, not from start: the second
// tone of a pair has start 4 and at 4.
struct Case {
    const char *name;
    std::string text;
    size_t start;
    int found;
    size_t at, len;
};

TEST(EmojiScan, SequencesOfTheTable)
{
    const std::string flag_tags = u8({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067, 0xE007F});
    // Lengths add up the encoded sizes: the family is 4+3+4+3+4 = 18, while a trailing joiner is
    // left out, giving 4 and not 7.
    const Case cases[] = {
        {"keycap", u8({'#', 0x20E3}), 0, 1, 0, 4},
        {"keycap with VS16", u8({'#', 0xFE0F, 0x20E3}), 0, 1, 0, 7},
        {"keycap base alone", "#", 0, 0, 0, 0},
        {"keycap base with VS16 only", u8({'#', 0xFE0F}), 0, 0, 0, 0},
        {"heart alone", u8(0x2764), 0, 0, 0, 0},
        {"heart with VS16", u8({0x2764, 0xFE0F}), 0, 1, 0, 6},
        {"heart with VS16 and tone", u8({0x2764, 0xFE0F, 0x1F3FB}), 0, 1, 0, 10},
        {"thumb with tone", u8({0x1F44D, 0x1F3FD}), 0, 1, 0, 8},
        {"tone pair: first", u8({0x1F3FD, 0x1F3FD}), 0, 1, 0, 4},
        {"tone pair: second", u8({0x1F3FD, 0x1F3FD}), 4, 1, 4, 4},
        {"three indicators: pair", u8({0x1F1E9, 0x1F1EA, 0x1F1EB}), 0, 1, 0, 8},
        {"three indicators: single", u8({0x1F1E9, 0x1F1EA, 0x1F1EB}), 8, 1, 8, 4},
        {"tag run with cancel", flag_tags, 0, 1, 0, flag_tags.size()},
        {"tag run without cancel", u8({0x1F3F4, 0xE0067, 0xE0062}), 0, 1, 0, 4},
        {"between letters", "ab" + u8(0x1F600) + "cd", 0, 1, 2, 4},
        {"family of joiners", u8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}), 0, 1, 0, 18},
        {"trailing joiner", u8({0x1F468, 0x200D}), 0, 1, 0, 4},
        {"joiner then nothing valid", u8({0x1F468, 0x200D, 'x'}), 0, 1, 0, 4},
        {"stray 0xFF first", "\xFF" + u8(0x1F600), 0, 1, 1, 4},
        {"cut at the end", std::string("\xF0\x9F\x98"), 0, 0, 0, 0},
        {"pair cut to one indicator", u8(0x1F1E9) + "\xF0\x9F\x87", 0, 1, 0, 4},
        {"heart cut before VS16", u8(0x2764) + "\xEF\xB8", 0, 0, 0, 0},
        {"plain text", "hello", 0, 0, 0, 0},
        {"start past the sequence", u8(0x1F600) + "x", 4, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // No row expects 99, so a scan that returns 1 without writing its outputs fails.
        size_t at = 99, len = 99;
        const int found = recomp_emoji_scan(c.text.data(), c.text.size(), c.start, &at, &len);
        EXPECT_EQ(found, c.found) << c.name;
        if (found && c.found) {
            EXPECT_EQ(at, c.at) << c.name;
            EXPECT_EQ(len, c.len) << c.name;
        }
    }
    size_t at = 0, len = 0;
    EXPECT_EQ(recomp_emoji_scan(nullptr, 4, 0, &at, &len), 0);
    const std::string smile = u8(0x1F600);
    // The text is valid here, so only the null offset pointer can cause the 0.
    EXPECT_EQ(recomp_emoji_scan(smile.data(), smile.size(), 0, nullptr, &len), 0);
}

TEST(EmojiScan, NoSystemFontRendererOnThisHost)
{
    EXPECT_STREQ(recomp_emoji_backend_name(), "none");
    EXPECT_EQ(recomp_emoji_backend_available(), 0);
    EXPECT_STREQ(recomp_emoji_freetype_name(), "none");
    // The nonzero size shows that a failed render clears the image.
    RecompEmojiImage img{3, 4, nullptr};
    const std::string smile = u8(0x1F600);
    EXPECT_EQ(recomp_emoji_render(smile.data(), smile.size(), 16, &img), 0);
    EXPECT_EQ(img.width, 0);
    EXPECT_EQ(img.pixels, nullptr);
    recomp_emoji_free(nullptr);
}

}  // namespace
