// The country-flag sheet: loading and refusals, letter codes, and flags
// scaled with the alpha-weighted area filter, against the pattern the
// sheet script draws.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "launcher/online/emoji.h"
#include "tests/launcher/online/flag_sheet_fixture.h"

namespace {

// The expected output pixel: the alpha-weighted mean of its source box.
SheetPixel expected(int row, int col, int x, int y, int cw, int ch, int W, int H)
{
    const double sx = (double)cw / W, sy = (double)ch / H;
    const int y0 = (int)(y * sy), x0 = (int)(x * sx);
    const int y1 = std::min(std::max((int)((y + 1) * sy), y0 + 1), ch);
    const int x1 = std::min(std::max((int)((x + 1) * sx), x0 + 1), cw);
    double sa = 0, sr = 0, sg = 0, sb = 0;
    int n = 0;
    for (int v = y0; v < y1; ++v)
        for (int u = x0; u < x1; ++u) {
            const SheetPixel p = sheet_pixel(col * cw + u, row * ch + v, cw, ch);
            const double al = p.a / 255.0;
            sa += al;
            sr += p.r * al;
            sg += p.g * al;
            sb += p.b * al;
            ++n;
        }
    if (n == 0 || sa <= 0)
        return SheetPixel{0, 0, 0, 0};
    return SheetPixel{(int)(sr / sa + 0.5), (int)(sg / sa + 0.5), (int)(sb / sa + 0.5), (int)(sa / n * 255 + 0.5)};
}

TEST(EmojiFlags, SheetLoadsAndFlagsScaleByAlphaWeightedArea)
{
    const std::string sheet = flag_sheet(2600, 1950);
    ASSERT_FALSE(sheet.empty());
    ASSERT_EQ(recomp_emoji_flags_load(sheet.c_str()), 1);
    EXPECT_EQ(recomp_emoji_flags_available(), 1);

    // D E: cell row 3, column 4 (100 x 75 pixels).
    ASSERT_FALSE(sheet_cell_empty(3, 4));
    RecompEmojiImage img{};
    ASSERT_EQ(recomp_emoji_flags_render('D', 'E', 24, &img), 1);
    EXPECT_EQ(img.width, 32);
    EXPECT_EQ(img.height, 24);
    // Every box mixes transparent and opaque pixels somewhere: an unweighted
    // mean would darken those edges, so exact equality shows the weighting.
    int mismatches = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            const SheetPixel e = expected(3, 4, x, y, 100, 75, 32, 24);
            const uint8_t *p = img.pixels + (y * 32 + x) * 4;
            if (p[0] != e.r || p[1] != e.g || p[2] != e.b || p[3] != e.a)
                ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);
    recomp_emoji_free(&img);
    EXPECT_EQ(img.pixels, nullptr);
    EXPECT_EQ(img.width, 0);

    // Upscaling (height 150 from 75 rows) takes one source pixel per box.
    ASSERT_EQ(recomp_emoji_flags_render('d', 'e', 150, &img), 1);
    EXPECT_EQ(img.width, 200);
    const SheetPixel src = sheet_pixel(4 * 100 + 10, 3 * 75 + 20, 100, 75);
    const uint8_t *p = img.pixels + (40 * 200 + 20) * 4;
    if (src.a) {
        EXPECT_EQ((int)p[0], src.r);
    }
    EXPECT_EQ((int)p[3], src.a);
    recomp_emoji_free(&img);
}

TEST(EmojiFlags, LettersCellsAndCodes)
{
    const std::string sheet = flag_sheet(2600, 1950);
    ASSERT_EQ(recomp_emoji_flags_load(sheet.c_str()), 1);
    EXPECT_EQ(recomp_emoji_flags_has('u', 's'), recomp_emoji_flags_has('U', 'S'));
    EXPECT_EQ(recomp_emoji_flags_has('U', 'S'), 1);  // (20 * 26 + 18) % 7 = 6
    EXPECT_EQ(recomp_emoji_flags_has('1', 'S'), 0);
    ASSERT_TRUE(sheet_cell_empty(0, 3));
    EXPECT_EQ(recomp_emoji_flags_has('A', 'D'), 0);  // every pixel transparent
    RecompEmojiImage img{};
    EXPECT_EQ(recomp_emoji_flags_render('A', 'D', 24, &img), 0);
    EXPECT_EQ(recomp_emoji_flags_render('D', 'E', 0, &img), 0);
    EXPECT_EQ(recomp_emoji_flags_render('D', '!', 24, &img), 0);

    char a = 0, b = 0;
    EXPECT_EQ(recomp_emoji_flags_code("\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8", 8, &a, &b), 1);
    EXPECT_EQ(a, 'U');
    EXPECT_EQ(b, 'S');
    EXPECT_EQ(recomp_emoji_flags_code("\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8x", 9, &a, &b), 0);
    EXPECT_EQ(recomp_emoji_flags_code("\xF0\x9F\x87\xBA\xF0\x9F\x87", 7, &a, &b), 0);
    EXPECT_EQ(recomp_emoji_flags_code("\xF0\x9F\x87\xA5\xF0\x9F\x87\xB8", 8, &a, &b), 0);
    EXPECT_EQ(recomp_emoji_flags_code("\xF0\x9F\x87\xA6\xF0\x9F\x87\xBF", 8, nullptr, nullptr), 1);

    // A flag pair renders through the sheet ahead of the (absent) font.
    ASSERT_EQ(recomp_emoji_render("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 8, 24, &img), 1);
    EXPECT_EQ(img.width, 32);
    recomp_emoji_free(&img);
}

TEST(EmojiFlags, BadSheetsAreRefusedAndThePreviousOneStays)
{
    const std::string good = flag_sheet(520, 390);  // 20 x 15 cells
    ASSERT_EQ(recomp_emoji_flags_load(good.c_str()), 1);
    const std::string wide = flag_sheet(2601, 26);
    const std::string cut = flag_sheet(520, 390, true);
    ASSERT_FALSE(wide.empty());
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(recomp_emoji_flags_load(wide.c_str()), 0);
    EXPECT_EQ(recomp_emoji_flags_load(cut.c_str()), 0);
    EXPECT_EQ(recomp_emoji_flags_load("/nonexistent/flags.png"), 0);
    EXPECT_EQ(recomp_emoji_flags_load(""), 0);
    EXPECT_EQ(recomp_emoji_flags_load(nullptr), 0);
    RecompEmojiImage img{};
    ASSERT_EQ(recomp_emoji_flags_render('D', 'E', 15, &img), 1);
    EXPECT_EQ(img.width, 20);  // still the 520 x 390 sheet's cells
    recomp_emoji_free(&img);
}

// The sheet the build draws from the colour emoji font and puts beside the
// program: 26 x 26 cells of 68 x 64, a cell for each flag the font has and
// empty cells for pairs that are no country; the US flag at 24 pixels
// carries its red, white and blue, and a cell's edges are not darkened.
TEST(EmojiFlags, TheShippedSheetHoldsTheCountriesFlags)
{
    const std::string shipped = std::string(KV_BINARY_DIR) + "/bin/assets/img/flags.png";
    ASSERT_EQ(recomp_emoji_flags_load(shipped.c_str()), 1) << shipped;
    const struct {
        const char *code;
        int has;
    } cells[] = {{"US", 1}, {"JP", 1}, {"DE", 1}, {"GB", 1}, {"BR", 1}, {"ZA", 1},
                 {"AA", 0}, {"ZZ", 0}, {"QQ", 0}, {"XY", 0}};
    for (const auto &c : cells)
        EXPECT_EQ(recomp_emoji_flags_has(c.code[0], c.code[1]), c.has) << c.code;
    RecompEmojiImage img{};
    ASSERT_EQ(recomp_emoji_flags_render('U', 'S', 24, &img), 1);
    EXPECT_EQ(img.width, 26);  // 68 x 64 cells
    EXPECT_EQ(img.height, 24);
    int red = 0, white = 0, blue = 0, dark_edge = 0;
    for (int i = 0; i < img.width * img.height; ++i) {
        const uint8_t *p = img.pixels + i * 4;
        if (p[3] == 0)
            continue;
        dark_edge += p[0] < 20 && p[1] < 20 && p[2] < 20;  // a partly covered pixel keeps its colour
        if (p[3] < 200)
            continue;
        red += p[0] > 150 && p[1] < 90 && p[2] < 90;
        white += p[0] > 200 && p[1] > 200 && p[2] > 200;
        blue += p[2] > 80 && p[0] < 90 && p[1] < 110;
    }
    EXPECT_GT(red, 30);
    EXPECT_GT(white, 30);
    EXPECT_GT(blue, 8);  // the canton, stars mixed in
    EXPECT_EQ(dark_edge, 0);
    recomp_emoji_free(&img);
    // The flag of a text that is exactly the pair comes from the sheet.
    ASSERT_EQ(recomp_emoji_render("\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8", 8, 24, &img), 1);
    EXPECT_EQ(img.width, 26);
    recomp_emoji_free(&img);
    recomp_emoji_flags_reset_for_tests();
}

}  // namespace
