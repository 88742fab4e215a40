// The on-screen display: text and volume images, expiry and erase on a
// fake clock, the setters' results, and frames composited by the SDL path
// on a software renderer at two logical sizes.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "host/osd.h"
#include "state/rewind.h"

namespace {

uint32_t g_now = 1000;
uint32_t fake_clock() { return g_now; }

struct Image {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

Image text_image()
{
    uint32_t *p = nullptr;
    Image im;
    if (host_osd_image(&p, &im.w, &im.h))
        im.px.assign(p, p + im.w * im.h);
    return im;
}

Image volume_image()
{
    uint32_t *p = nullptr;
    Image im;
    if (host_osd_volume_image(&p, &im.w, &im.h))
        im.px.assign(p, p + im.w * im.h);
    return im;
}

constexpr uint32_t kBg = 0xFF202020u, kWhite = 0xFFFFFFFFu, kFrame = 0xFFE0E0E0u;

class Osd : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_osd_set_clock(fake_clock);
        // Clear every layer from earlier tests.
        host_osd_set_status(nullptr);
        host_osd_set_diagnostics(nullptr, nullptr);
        g_now += 100000;
        host_osd_needs_present();
        host_osd_present_done();
        host_osd_needs_present();
        host_osd_present_done();
        host_volume_set(100);
    }
    void TearDown() override { host_osd_set_clock(nullptr); }
};

TEST_F(Osd, TextImageGeometry)
{
    struct Case {
        std::string msg, status, diag1, diag2;
        int w, h;
    } cases[] = {
        {"x", "", "", "", 24, 24},
        {std::string(100, 'm'), "", "", "", 63 * 16 + 8, 24},  // cut to 63 characters
        {"a\nb\nc\nd", "", "", "", 24, 56},                    // three lines at most
        {"", "ab", "cde", "", 56, 40},                         // status, then diagnostics
        {"msg", "status", "", "z", 56, 40},                    // the message hides the status
        {"", "", "", "diag", 72, 24},
        {"\n\n", "", "", "", 8, 56},                           // empty lines count
    };
    for (const Case &c : cases) {
        SetUp();
        if (!c.status.empty())
            host_osd_set_status(c.status.c_str());
        host_osd_set_diagnostics(c.diag1.c_str(), c.diag2.c_str());
        if (!c.msg.empty())
            host_osd_push(c.msg.c_str(), 0);
        const Image im = text_image();
        EXPECT_EQ(im.w, c.w) << c.msg << "|" << c.status;
        EXPECT_EQ(im.h, c.h) << c.msg << "|" << c.status;
    }
    SetUp();
    uint32_t *p = reinterpret_cast<uint32_t *>(1);
    int w = 5, h = 5;
    EXPECT_EQ(host_osd_image(&p, &w, &h), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST_F(Osd, GlyphsAreDrawnTwiceTheirSizeAndUnknownBytesAsQuestionMarks)
{
    host_osd_push("A\nA", 0);
    const Image im = text_image();
    // 'A' row 0 sets bits 2 and 3: columns 8..11 of rows 4..5 at double size.
    for (int x = 4; x < 20; ++x)
        EXPECT_EQ(im.at(x, 4), (x >= 8 && x < 12) ? kWhite : kBg) << x;
    EXPECT_EQ(im.at(8, 5), kWhite);
    EXPECT_EQ(im.at(4, 6), kBg);           // row 1 (0x1E): bits 1..4
    EXPECT_EQ(im.at(14, 6), kBg);
    EXPECT_EQ(im.at(6, 6), kWhite);
    EXPECT_EQ(im.at(8, 4 + 16), kWhite);   // the second line, 16 pixels lower
    EXPECT_EQ(im.at(0, 0), kBg);
    EXPECT_EQ(im.at(8, 18), kBg);          // row 7 of the glyph is empty

    host_osd_push("\x80", 0);
    const Image unknown = text_image();
    host_osd_push("?", 0);
    EXPECT_EQ(text_image().px, unknown.px);
    host_osd_push("\x1F", 0);
    EXPECT_EQ(text_image().px, unknown.px);
    host_osd_push("~", 0);
    EXPECT_NE(text_image().px, unknown.px);
}

TEST_F(Osd, MessageExpiresThenAsksForOneMorePresentToErase)
{
    EXPECT_EQ(host_osd_needs_present(), 0);
    host_osd_push("x", 0);  // 2,000 ms
    EXPECT_EQ(host_osd_needs_present(), 1);
    g_now += 1999;
    EXPECT_EQ(host_osd_needs_present(), 1);
    EXPECT_EQ(host_osd_present_done(), 1);
    g_now += 1;
    EXPECT_EQ(host_osd_needs_present(), 1) << "erase";
    EXPECT_EQ(text_image().w, 0);
    EXPECT_EQ(host_osd_present_done(), 0);
    EXPECT_EQ(host_osd_needs_present(), 0);

    host_osd_push("y", 250);
    g_now += 249;
    EXPECT_EQ(text_image().w, 24);
    g_now += 1;
    EXPECT_EQ(text_image().w, 0);
    host_osd_push("", 100);  // ignored
    host_osd_push(nullptr, 100);
    EXPECT_EQ(text_image().w, 0);

    // The clock wrapping around 2^32 does not end a message early.
    g_now = 0xFFFFFF00u;
    host_osd_push("z", 1000);
    g_now = 0x100u;
    EXPECT_EQ(text_image().w, 24);
}

TEST_F(Osd, StatusAndDiagnosticsSetters)
{
    EXPECT_EQ(host_osd_set_status("Game 60 FPS"), 11);
    EXPECT_EQ(host_osd_set_status(std::string(80, 's').c_str()), 63);
    EXPECT_EQ(host_osd_set_status(""), 1);
    EXPECT_EQ(host_osd_needs_present(), 1) << "erase the status line";
    EXPECT_EQ(host_osd_present_done(), 0);
    EXPECT_EQ(host_osd_set_status(nullptr), 0);

    EXPECT_NE(host_osd_set_diagnostics("one", nullptr), 0);
    const Image first = text_image();
    EXPECT_EQ(host_osd_set_diagnostics("one", ""), 0) << "unchanged";
    EXPECT_EQ(host_osd_set_diagnostics("one", "two"), 1);
    EXPECT_EQ(text_image().h, 40);
    EXPECT_EQ(host_osd_set_diagnostics(nullptr, nullptr), 0);
    EXPECT_EQ(host_osd_needs_present(), 1);
    host_osd_present_done();
    EXPECT_EQ(host_osd_needs_present(), 0);
    EXPECT_EQ(first.h, 24);
}

TEST_F(Osd, VolumeBarRowsAndExpiry)
{
    struct Case {
        int pct, first_white_row;
    } cases[] = {{0, 236}, {1, 234}, {50, 120}, {100, 4}, {150, 4}, {-3, 236}};
    for (const Case &c : cases) {
        host_osd_show_volume(c.pct, 0);
        const Image im = volume_image();
        ASSERT_EQ(im.w, 32);
        ASSERT_EQ(im.h, 240);
        for (int y = 0; y < 240; ++y) {
            const bool frame = y < 4 || y >= 236;
            EXPECT_EQ(im.at(0, y), kFrame) << y;
            EXPECT_EQ(im.at(31, y), kFrame) << y;
            const uint32_t want = frame ? kFrame : (y >= c.first_white_row ? kWhite : kBg);
            EXPECT_EQ(im.at(4, y), want) << c.pct << " row " << y;
            EXPECT_EQ(im.at(27, y), want) << c.pct << " row " << y;
        }
    }
    g_now += 1999;
    EXPECT_EQ(host_osd_needs_present(), 1);
    g_now += 1;
    EXPECT_EQ(host_osd_needs_present(), 1) << "one more present to erase";
    EXPECT_EQ(volume_image().w, 0);
    EXPECT_EQ(host_osd_present_done(), 0);
    EXPECT_EQ(host_osd_needs_present(), 0);

    host_volume_set(95);
    EXPECT_EQ(host_volume_adjust(10), 100);
    EXPECT_EQ(host_volume_adjust(-150), 0);
    EXPECT_EQ(host_volume_get(), 0);
    EXPECT_EQ(volume_image().at(4, 235), kBg) << "the bar shows the new volume";
    host_volume_set(250);
    EXPECT_EQ(host_volume_get(), 100);
}

// Composites onto a software renderer of w x h with that logical size and
// returns the pixels (0x00RRGGBB).
std::vector<uint32_t> compose(int w, int h)
{
    SDL_Surface *surf = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer *ren = SDL_CreateSoftwareRenderer(surf);
    EXPECT_NE(ren, nullptr) << SDL_GetError();
    SDL_RenderSetLogicalSize(ren, w, h);
    SDL_SetRenderDrawColor(ren, 0, 0, 0, 255);
    SDL_RenderClear(ren);
    host_osd_draw_sdl(ren);
    SDL_RenderPresent(ren);
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[static_cast<size_t>(y) * w + x] =
                static_cast<const uint32_t *>(surf->pixels)[static_cast<size_t>(y) * (surf->pitch / 4) + x] & 0xFFFFFFu;
    SDL_DestroyRenderer(ren);
    SDL_FreeSurface(surf);
    return px;
}

TEST_F(Osd, SdlCompositeScalesWithTheLogicalHeight)
{
    struct Case {
        int w, h, scale, margin;
    } cases[] = {{640, 360, 1, 8}, {640, 480, 1, 8}, {1440, 1080, 2, 16}};
    for (const Case &c : cases) {
        host_osd_push("Hi", 0);  // 40 x 24
        host_osd_show_volume(100, 0);
        const auto px = compose(c.w, c.h);
        auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * c.w + x]; };
        const int s = c.scale, m = c.margin;
        EXPECT_EQ(at(m, m), 0x202020u) << c.h;
        EXPECT_EQ(at(m + 40 * s - 1, m + 24 * s - 1), 0x202020u) << c.h;
        EXPECT_EQ(at(m - 1, m), 0u) << c.h;
        EXPECT_EQ(at(m + 40 * s, m), 0u) << c.h;
        EXPECT_EQ(at(m, m + 24 * s), 0u) << c.h;
        // 'H' row 0 (0x33) sets columns 0, 1, 4, 5: x = 4 + 2 * bx.
        EXPECT_EQ(at(m + 4 * s, m + 4 * s), 0xFFFFFFu) << c.h;
        EXPECT_EQ(at(m + 8 * s, m + 4 * s), 0x202020u) << c.h;
        // The volume bar: right edge less the margin, centred vertically
        // (or at the margin when it does not fit).
        const int vx = c.w - s * 32 - m;
        const int vy = s * 240 < c.h ? (c.h - s * 240) / 2 : m;
        EXPECT_EQ(at(vx, vy), 0xE0E0E0u) << c.h;
        EXPECT_EQ(at(vx - 1, vy), 0u) << c.h;
        EXPECT_EQ(at(vx + 4 * s, vy + 4 * s), 0xFFFFFFu) << c.h;
        EXPECT_EQ(at(vx + s * 32 - 1, vy), 0xE0E0E0u) << c.h;
        if (vy > 0) {
            EXPECT_EQ(at(vx, vy - 1), 0u) << c.h;
        }
    }
}

}  // namespace

// The program's own messages draw every character they use: the rewind
// hotkey's refusal carries an em dash, drawn as one dash the width of a
// cell (not as "?" per byte). Bytes that start no complete UTF-8 sequence
// are one "?" each.
TEST_F(Osd, MessagesDrawTheirNonAsciiCharacters)
{
    psx_rewind_toggle();  // rewind was never set up: refused with the message
    const std::string text = host_osd_current_text();
    ASSERT_EQ(text, "Rewind is off \xE2\x80\x94 enable it in Settings");
    const Image im = text_image();
    EXPECT_EQ(im.w, 37 * 16 + 8);  // characters, not bytes
    const int col = 14;
    for (int y = 4; y < 20; ++y)
        for (int x = col * 16 + 4; x < col * 16 + 20; ++x)
            EXPECT_EQ(im.at(x, y), (y == 10 || y == 11) ? kWhite : kBg) << x << "," << y;

    struct Case {
        const char *text, *same_as;
    } cases[] = {
        {"a\xE2\x80\x94" "b", "a-b"},  // compared below as different from the hyphen
        {"\xE2\x80", "??"},
        {"\xE2\x80z", "??z"},
        {"\xC3\xA9", "?"},              // a character the font lacks: one "?"
        {"\xF0\x9F\x98\x80", "?"},
        {"\xFF", "?"},
    };
    for (const Case &c : cases) {
        host_osd_push(c.text, 0);
        const Image got = text_image();
        host_osd_push(c.same_as, 0);
        const Image want = text_image();
        EXPECT_EQ(got.w, want.w) << c.text;
        if (std::string(c.same_as) == "a-b")
            EXPECT_NE(got.px, want.px);
        else
            EXPECT_EQ(got.px, want.px) << c.text;
    }

    // A cut at 63 bytes never leaves half a character behind.
    const std::string long_text = std::string(62, 'x') + "\xE2\x80\x94";
    host_osd_push(long_text.c_str(), 0);
    EXPECT_EQ(std::string(host_osd_current_text()), std::string(62, 'x'));
}
