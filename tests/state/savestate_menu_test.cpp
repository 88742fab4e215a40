// The save-state menu image (TZ=UTC): its fixed bands, cards, icons and
// texts for the first and the last selection, thumbnails and dates read from
// the slot files, and when the image is marked for redrawing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "state/overlay_draw.h"
#include "state/savestate.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBand = 0xFF171B25u, kGold = 0xFFFFD24Du;

class Menu : public testing::Test {
protected:
    fs::path root;
    uint32_t *px = nullptr;
    int w = 0, h = 0;

    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        root = fs::path(KV_BINARY_DIR) / ("state_menu_" + std::to_string(getpid()));
        fs::remove_all(root);
        savestate_reset();
        savestate_configure(root.c_str(), 1, 0x80010000u, "", 0);
    }
    void TearDown() override
    {
        psx_savestate_menu_set_state(0, 0);
        savestate_reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    void open(int slot)
    {
        psx_savestate_menu_set_state(1, slot);
        ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
        ASSERT_EQ(w, 640);
        ASSERT_EQ(h, 480);
    }
    uint32_t at(int x, int y) const { return px[y * 640 + x]; }
    // Whether `text` is drawn at (x, y) in `colour`: every font pixel of it
    // and nothing else of that colour inside its box.
    bool shows(int x, int y, const char *text, uint32_t colour) const
    {
        const int n = (int)std::strlen(text);
        std::vector<uint32_t> want(8 * n * 8, 0);
        overlay_draw_text(OverlayImage{want.data(), 8 * n, 8}, 0, 0, text, colour);
        for (int yy = 0; yy < 8; ++yy)
            for (int xx = 0; xx < 8 * n; ++xx)
                if ((want[yy * 8 * n + xx] == colour) != (at(x + xx, y + yy) == colour))
                    return false;
        return true;
    }
    void write_slot(int slot, int thumb_width, uint32_t colour, time_t mtime)
    {
        char path[600];
        ASSERT_EQ(savestate_slot_path(slot, path, sizeof path), 1);
        std::ofstream(path) << "state";
        struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
        utimes(path, tv);
        std::string thumb = std::string(path).substr(0, std::strlen(path) - 4) + ".thumb";
        std::ofstream f(thumb, std::ios::binary);
        const uint32_t head[3] = {0x48545350u, (uint32_t)thumb_width, 96};
        f.write(reinterpret_cast<const char *>(head), sizeof head);
        std::vector<uint32_t> pixels(128 * 96, colour);
        f.write(reinterpret_cast<const char *>(pixels.data()), pixels.size() * 4);
    }
};

TEST_F(Menu, FirstSlotSelected)
{
    write_slot(0, 128, 0x00123456u, 1614834360);  // 2021-03-04 05:06 UTC
    write_slot(1, 127, 0xFF00FF00u, 1614834360);  // a thumbnail of the wrong width
    open(0);
    EXPECT_EQ(at(0, 0), kBand);
    EXPECT_EQ(at(639, 45), kBand);
    EXPECT_EQ(at(0, 46), 0xFF0F1118u);
    EXPECT_EQ(at(639, 479), kBand);
    EXPECT_TRUE(shows(24, 42, "01-03 / 12", 0xFF7F8796u));
    // the selected card and the next one
    EXPECT_EQ(at(28, 58), kGold);
    EXPECT_EQ(at(611, 165), kGold);
    EXPECT_EQ(at(30, 60), 0xFF2B2830u);
    EXPECT_EQ(at(28, 172), 0xFF303746u);
    EXPECT_EQ(at(30, 174), 0xFF191D27u);
    EXPECT_TRUE(shows(46, 76, "SLOT 01", kGold));
    EXPECT_TRUE(shows(46, 190, "SLOT 02", 0xFFE2E5EBu));
    EXPECT_TRUE(shows(524, 140, "SELECT", kGold));
    // slot 1: its thumbnail, opaque, and its date
    EXPECT_EQ(at(146, 61), 0xFF123456u);
    EXPECT_EQ(at(281, 162), 0xFF123456u);
    EXPECT_EQ(at(282, 162), 0xFF2B2830u);
    EXPECT_TRUE(shows(306, 100, "2021-03-04 05:06", 0xFFFFFFFFu));
    // slot 2: the empty picture box, its date still shown
    EXPECT_EQ(at(146, 175), 0xFF3A4352u);
    EXPECT_EQ(at(147, 176), 0xFF242A35u);
    EXPECT_TRUE(shows(197, 218, "NEW", 0xFF707887u));
    EXPECT_TRUE(shows(306, 214, "2021-03-04 05:06", 0xFFB2B8C2u));
    // slot 3 has no file
    EXPECT_TRUE(shows(306, 328, "NEW SLOT", 0xFFB2B8C2u));
    // footer icons
    EXPECT_EQ(at(41, 426), 0xFFD7DCE6u);
    EXPECT_EQ(at(34, 433), 0xFFD7DCE6u);
    EXPECT_EQ(at(34, 426), kBand);
    EXPECT_EQ(at(135, 427), 0xFF5FA8FFu);
    EXPECT_EQ(at(146, 438), 0xFF5FA8FFu);
    EXPECT_EQ(at(146, 427), 0xFF5FA8FFu);
    EXPECT_EQ(at(140, 427), kBand);
    EXPECT_EQ(at(233, 427), 0xFFFF7EB6u);
    EXPECT_EQ(at(234, 428), 0xFFFF7EB6u);
    EXPECT_EQ(at(235, 429), kBand);
    EXPECT_EQ(at(245, 439), 0xFFFF7EB6u);
    EXPECT_EQ(at(337, 425), 0xFFFF6B6Bu);
    EXPECT_EQ(at(337, 427), 0xFFFF6B6Bu);
    EXPECT_EQ(at(337, 428), kBand);
    EXPECT_EQ(at(337, 433), kBand);
    EXPECT_EQ(at(345, 433), 0xFFFF6B6Bu);
    EXPECT_TRUE(shows(56, 428, "SLOT", 0xFFE2E5EBu));
    EXPECT_TRUE(shows(352, 428, "BACK", 0xFFE2E5EBu));
    EXPECT_TRUE(shows(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", 0xFFB8BDC8u));
}

// Thumbnails that are no files: a FIFO (which would hold the game's thread
// for ever), a link to /dev/zero, a folder. The menu opens at once and
// draws their slots with the empty picture box; a real one beside them
// still shows.
TEST_F(Menu, ThumbnailsThatAreNoFilesLeaveTheBoxEmpty)
{
    write_slot(0, 128, 0x00123456u, 1614834360);
    for (int slot = 1; slot <= 3; ++slot) {
        write_slot(slot, 128, 0xFF00FF00u, 1614834360);
        char path[600];
        ASSERT_EQ(savestate_slot_path(slot, path, sizeof path), 1);
        const std::string thumb = std::string(path).substr(0, std::strlen(path) - 4) + ".thumb";
        fs::remove(thumb);
        if (slot == 1)
            ASSERT_EQ(mkfifo(thumb.c_str(), 0644), 0);
        else if (slot == 2)
            fs::create_symlink("/dev/zero", thumb);
        else
            fs::create_directory(thumb);
    }
    open(0);
    EXPECT_EQ(at(146, 61), 0xFF123456u);
    EXPECT_EQ(at(146, 175), 0xFF3A4352u);  // slot 2: the empty box
    EXPECT_EQ(at(147, 176), 0xFF242A35u);
    EXPECT_TRUE(shows(197, 218, "NEW", 0xFF707887u));
    EXPECT_EQ(at(146, 289), 0xFF3A4352u);  // slot 3
    EXPECT_EQ(at(147, 290), 0xFF242A35u);
}

TEST_F(Menu, LastSlotSelectedAndRedrawRules)
{
    psx_savestate_menu_set_state(1, 15);  // clamped
    open(11);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
    EXPECT_TRUE(shows(24, 42, "10-12 / 12", 0xFF7F8796u));
    EXPECT_TRUE(shows(46, 76, "SLOT 10", 0xFFE2E5EBu));
    EXPECT_EQ(at(28, 58), 0xFF303746u);
    EXPECT_EQ(at(28, 286), kGold);
    EXPECT_TRUE(shows(46, 304, "SLOT 12", kGold));
    EXPECT_TRUE(shows(524, 368, "SELECT", kGold));
    EXPECT_TRUE(shows(306, 328, "NEW SLOT", 0xFFFFFFFFu));

    EXPECT_EQ(psx_savestate_menu_dirty(), 0);
    psx_savestate_menu_set_state(1, 11);
    EXPECT_EQ(psx_savestate_menu_dirty(), 0);
    psx_savestate_menu_set_state(1, 10);
    EXPECT_EQ(psx_savestate_menu_dirty(), 1);
    ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    psx_savestate_menu_note_slots_changed();
    EXPECT_EQ(psx_savestate_menu_dirty(), 1);

    psx_savestate_menu_set_state(0, 10);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
    EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
}

TEST(OverlayFont, CoverageAndFallbacks)
{
    EXPECT_EQ(overlay_font_glyph('a'), overlay_font_glyph('A'));
    EXPECT_EQ(overlay_font_glyph('~'), overlay_font_glyph('?'));
    EXPECT_EQ(overlay_font_glyph('\n'), overlay_font_glyph('?'));
    for (char c = '!'; c <= 'Z'; ++c) {
        const uint8_t *g = overlay_font_glyph(c);
        int bits = 0;
        for (int r = 0; r < 8; ++r)
            bits += __builtin_popcount(g[r]);
        EXPECT_GT(bits, 0) << c;
    }
    // Clipped at every edge.
    uint32_t img[4 * 4] = {};
    overlay_draw_text(OverlayImage{img, 4, 4}, -3, -3, "WW", 0xFFFFFFFFu, 2);
    overlay_fill_rect(OverlayImage{img, 4, 4}, -10, 2, 10, 20, 0xFF000001u);
    EXPECT_EQ(img[15], 0xFF000001u);
}

}  // namespace
