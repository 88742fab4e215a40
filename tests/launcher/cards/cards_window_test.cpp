// The save, System and identity panels in real frames: New and Browse
// through the built-in browser (no desktop dialog on PATH), the slot
// layouts at the widths where they change, the tall layout, a disabled
// card, and the BIOS row of the System panel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_picker.h"
#include "tests/launcher/cards/cards_fixture.h"
#include "tests/support/png_read.h"
#include "tests/support/scoped_temp_cwd.h"

namespace {

// Drives the real launcher window with scripted clicks and typed text, then checks the model's
// settings, the files on disk and the widgets recorded in a JSON dump of the frame. dump_run
// appends the dump step to the given script, so the text it returns describes the window after
// those steps, and dumped_widget looks widgets up in it by id. The picker state is the global
// g_picker and outlasts a single run, so one run can open the browser and a later one can confirm
// or cancel it. Tests that use the browser start the harness first and construct BrowserOnly
// afterwards, because that replaces PATH.
std::string dump_run(LauncherHarness &h, LauncherModel &m, const std::string &script, const char *name)
{
    // The name resolves against the current folder, which each test has already switched with
    // ScopedTempCwd, so a dump lands among that test's own files.
    const std::string dump = (fs::current_path() / name).string();
    h.run(m, script + "; dump " + dump);
    return harness_slurp(dump);
}

float width_of(const DumpedWidget &w) { return w.x1 - w.x0; }

// No desktop dialog programs; the built-in browser starts in HOME.
struct BrowserOnly {
    ScopedEnv path;
    ScopedEnv home;
    // PATH names a "no-dialogs" folder that no test creates, so a lookup of a dialog program finds
    // nothing. HOME is the test's folder, which is why the scripts can type bare names such as
    // fresh.mcd.
    explicit BrowserOnly(const fs::path &dir)
        : path("PATH", (dir / "no-dialogs").c_str()), home("HOME", dir.c_str())
    {
        // This flag is a global, so a value left by an earlier test in the same process would
        // otherwise carry over into this one.
        g_native_picker_failed = false;
    }
};

}  // namespace

TEST(LauncherCardsWindow, NewCardThroughTheBuiltInBrowser)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    LauncherHarness h(1180, 900);
    ASSERT_TRUE(h.ok());
    BrowserOnly only(here);  // after the X server started from PATH
    CardGame g;
    LauncherModel &m = g.m;
    // A PS1 card image is 16 blocks of 8192 bytes, 131072 in all. The first block holds the
    // directory, which leaves the 15 blocks that the count label shows.
    std::vector<uint8_t> blank(131072);
    memcard_format(blank.data());
    // The blank image is the expected content for both halves of the test: the newly created card
    // and the overwritten one must hash the same as this file.
    write_bytes(here / "reference.img", blank);

    h.run(m, "wait 2; click card_new_0; wait 3; text fresh.mcd; wait 2; click builtin_picker_confirm; wait 3");
    ASSERT_TRUE(fs::exists(here / "fresh.mcd"));
    EXPECT_EQ(fs::file_size(here / "fresh.mcd"), 131072u);
    EXPECT_EQ(sha256_of(here / "fresh.mcd"), sha256_of(here / "reference.img"));
    EXPECT_STREQ(m.settings.card_path[0], (here / "fresh.mcd").c_str());
    std::string j = dump_run(h, m, "wait 2", "after_new.json");
    EXPECT_EQ(dumped_widget(j, "card_name_0").label, "fresh.mcd");
    EXPECT_EQ(dumped_widget(j, "card_count_0").label, "0 / 15");

    // Over a card with saves: the first press only arms Overwrite.
    write_bytes(here / "saves.mcd", card_image({1, 2, 3}));
    const std::string before = sha256_of(here / "saves.mcd");
    // The dump belongs to the same run as the first press, so it catches the button after its
    // label has changed but before anything is written.
    j = dump_run(h, m, "wait 2; click card_new_1; wait 3; text saves.mcd; wait 2; click builtin_picker_confirm; wait 3",
                 "armed.json");
    EXPECT_EQ(sha256_of(here / "saves.mcd"), before) << "nothing replaced yet";
    EXPECT_EQ(dumped_widget(j, "builtin_picker_confirm").label, "Overwrite");
    EXPECT_TRUE(g_picker.open);
    // The browser is still open from the previous run, so a single further press confirms the
    // overwrite.
    h.run(m, "wait 2; click builtin_picker_confirm; wait 3");
    EXPECT_EQ(sha256_of(here / "saves.mcd"), sha256_of(here / "reference.img"));
    EXPECT_STREQ(m.settings.card_path[1], (here / "saves.mcd").c_str());
    EXPECT_FALSE(g_picker.open);
}

// New with a disc chosen: the browser offers a free card name beside the
// slot's card, never the disc; a file that is not a card is replaced only
// after the extra question is answered with Replace.
TEST(LauncherCardsWindow, NewNeverOffersTheDiscAndAsksBeforeReplacingOtherFiles)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    fs::create_directories(here / "cards");
    write_bytes(here / "cards" / "card1.mcd", card_image({1, 2}));
    {
        std::ofstream(here / "demo.cue") << "FILE \"demo.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    }
    const std::string disc = sha256_of(here / "demo.cue");
    const std::string card1 = sha256_of(here / "cards" / "card1.mcd");
    LauncherHarness h(1180, 900);
    ASSERT_TRUE(h.ok());
    BrowserOnly only(here);
    // Slot 1 starts on a card that exists, while card2.mcd is named but not created; the two
    // offers checked below depend on that difference.
    CardGame g((here / "cards" / "card1.mcd").c_str(), (here / "cards" / "card2.mcd").c_str());
    LauncherModel &m = g.m;
    // The chosen disc is set directly in the model, so that the browser has a disc path it could
    // wrongly offer.
    std::snprintf(m.game_file_path, sizeof m.game_file_path, "%s", (here / "demo.cue").c_str());

    // The default buttons take the offered name.
    std::string j = dump_run(h, m, "wait 2; click card_new_0; wait 3", "offer.json");
    // card1.mcd is taken, so the offer moves on to card1-2.mcd in the same folder.
    EXPECT_EQ(std::string(g_picker.name), (here / "cards" / "card1-2.mcd").string());
    EXPECT_EQ(std::string(g_picker.folder), (here / "cards").string());
    h.run(m, "wait 1; click builtin_picker_confirm; wait 3");
    EXPECT_FALSE(g_picker.open);
    EXPECT_EQ(fs::file_size(here / "cards" / "card1-2.mcd"), 131072u);
    EXPECT_STREQ(m.settings.card_path[0], (here / "cards" / "card1-2.mcd").c_str());
    // Creating the new card must leave both existing files, the disc and the old card, byte for
    // byte as they were.
    EXPECT_EQ(sha256_of(here / "demo.cue"), disc);
    EXPECT_EQ(sha256_of(here / "cards" / "card1.mcd"), card1);

    // Slot 2's card does not exist yet: its own name is offered.
    h.run(m, "wait 2; click card_new_1; wait 3");
    EXPECT_EQ(std::string(g_picker.name), (here / "cards" / "card2.mcd").string());
    h.run(m, "wait 1; click builtin_picker_cancel; wait 2");

    // Typed onto the disc: the browser's warning, then the card question; Cancel keeps the disc.
    const std::string typed = "text " + (here / "demo.cue").string();
    // Two confirm presses are needed: the first brings up the browser's own warning, the second
    // accepts it and leads to the separate question about a file that is not a card.
    h.run(m, "wait 2; click card_new_1; wait 3; " + typed + "; wait 2; click builtin_picker_confirm; wait 2; "
             "click builtin_picker_confirm; wait 3");
    // The question is held in the model, so it is still open in this later run and can be read
    // from its dump.
    j = dump_run(h, m, "wait 1", "question.json");
    EXPECT_TRUE(m.card_replace_open);
    EXPECT_EQ(dumped_widget(j, "card_replace_path").label, (here / "demo.cue").string());
    h.run(m, "wait 2; click card_replace_cancel; wait 3");
    EXPECT_FALSE(m.card_replace_open);
    EXPECT_EQ(sha256_of(here / "demo.cue"), disc);
    // Cancelling also keeps the slot's setting, even though its card2.mcd still does not exist.
    EXPECT_STREQ(m.settings.card_path[1], (here / "cards" / "card2.mcd").c_str());

    // Answered with Replace, the file becomes a blank card.
    h.run(m, "wait 2; click card_new_1; wait 3; " + typed + "; wait 2; click builtin_picker_confirm; wait 2; "
             "click builtin_picker_confirm; wait 3; click card_replace; wait 3");
    // The cue text was far shorter than 131072 bytes, so this size shows that the content was
    // replaced and not just the setting.
    EXPECT_EQ(fs::file_size(here / "demo.cue"), 131072u);
    EXPECT_STREQ(m.settings.card_path[1], (here / "demo.cue").c_str());
}

TEST(LauncherCardsWindow, NewOverAFolderKeepsEverythingAndShowsTheError)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    write_bytes(here / "mine.mcd", card_image({1}));
    fs::create_directories(here / "sub");
    LauncherHarness h(1180, 900);
    ASSERT_TRUE(h.ok());
    BrowserOnly only(here);
    CardGame g((here / "mine.mcd").c_str());
    LauncherModel &m = g.m;
    // Taken after all the setup, so that any file added or removed by the failed attempt shows up
    // as a difference.
    const std::string listing = tree_listing(here);
    h.run(m, "wait 2; click card_new_0; wait 3; text sub; wait 2; click builtin_picker_confirm; wait 2; "
             "click builtin_picker_confirm; wait 3");
    // This comparison has to come before the next dump_run, which writes error.json into the same
    // folder.
    EXPECT_EQ(tree_listing(here), listing);
    EXPECT_STREQ(m.settings.card_path[0], (here / "mine.mcd").c_str());
    const std::string j = dump_run(h, m, "wait 2", "error.json");
    const DumpedWidget msg = dumped_widget(j, "game_message");
    EXPECT_EQ(msg.label, "Could not create a memory card at " + (here / "sub").string() + ".");
    EXPECT_EQ(msg.role, "warning");
    EXPECT_EQ(dumped_widget(j, "card_count_0").label, "1 / 15");

    // Root is not held back by the permission bits, so the read-only folder would not refuse the
    // write and the check would mean nothing.
    if (geteuid() != 0) {
        fs::create_directories(here / "ro");
        // The execute bit stays on so that the folder can still be entered and its names looked
        // up; only creating a file in it is refused.
        fs::permissions(here / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        h.run(m, "wait 2; click card_new_0; wait 3; text ro/x.mcd; wait 2; click builtin_picker_confirm; wait 3");
        EXPECT_FALSE(fs::exists(here / "ro" / "x.mcd"));
        EXPECT_STREQ(m.settings.card_path[0], (here / "mine.mcd").c_str());
        // The checks above are EXPECT and do not end the test, so the rights are restored even
        // when one fails and the folder's content stays deletable.
        fs::permissions(here / "ro", fs::perms::owner_all);
    }
}

TEST(LauncherCardsWindow, BrowseToACardShowsItsBlocks)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    write_bytes(here / "two.mcd", card_image({1, 2}));
    // Blocks 1 and 15 are the two ends of the range and map to cells 0 and 14 of the bar, which
    // catches a bar that is shifted by one.
    write_bytes(here / "ends.mcd", card_image({1, 15}));
    LauncherHarness h(1180, 900);
    ASSERT_TRUE(h.ok());
    BrowserOnly only(here);
    CardGame g("", (here / "ends.mcd").c_str());
    LauncherModel &m = g.m;
    m.settings.card_enabled[1] = -1;
    const std::string card = (here / "two.mcd").string();
    // A file's row in the browser has its full path as widget id, so the script clicks the path
    // itself.
    h.run(m, "wait 2; click card_browse_0; wait 3; click " + card + "; wait 2; click builtin_picker_confirm; wait 3");
    EXPECT_STREQ(m.settings.card_path[0], card.c_str());
    const std::string shot = (here / "cards.png").string();
    const std::string j = dump_run(h, m, "wait 2; shot " + shot, "two.json");
    EXPECT_EQ(dumped_widget(j, "card_count_0").label, "2 / 15");
    EXPECT_EQ(dumped_widget(j, "card_name_0").label, "two.mcd");
    EXPECT_EQ(dumped_widget(j, "card_name_0").role, "accent");
    // The disabled second card: bits 0 and 14, its name dim, its bar faded.
    EXPECT_EQ(dumped_widget(j, "card_count_1").label, "2 / 15");
    EXPECT_EQ(dumped_widget(j, "card_name_1").role, "dim_text");
    PngRgb img;
    ASSERT_TRUE(png_read_rgb(shot, img));
    const DumpedWidget bar0 = dumped_widget(j, "card_bar_0"), bar1 = dumped_widget(j, "card_bar_1");
    // The bar is 15 cells with 14 gaps of 4 units, and 14 * 4 = 56. A bar 281 units wide would
    // give cells of (281 - 56) / 15 = 15 units.
    const float cell = (width_of(bar0) - 56.0f) / 15.0f;
    // Samples the middle of cell i. With 15-unit cells, cell 2 is read at 2 * 19 + 7.5 = 45.5
    // units from the bar's left edge. Widget positions are in logical units, so they are scaled to
    // the size of the screenshot before the pixel is read and packed as 0xRRGGBB.
    const auto pixel = [&](const DumpedWidget &bar, int i) {
        const int x = (int)(bar.x0 + i * (cell + 4.0f) + cell / 2.0f), y = (int)((bar.y0 + bar.y1) / 2.0f);
        const uint8_t *p = img.at((uint32_t)(x * (int)img.width / h.platform().logical_width),
                                  (uint32_t)(y * (int)img.height / h.platform().logical_height));
        return ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
    };
    const LauncherTheme th = launcher_theme_psx();
    // Theme channels run from 0 to 1; adding 0.5 before the cast rounds to the nearest byte, so
    // 0.5 becomes 128 and not 127.
    const uint32_t accent = ((uint32_t)(th.accent.r * 255 + 0.5f) << 16) | ((uint32_t)(th.accent.g * 255 + 0.5f) << 8) |
                            (uint32_t)(th.accent.b * 255 + 0.5f);
    // Compares the three channels one by one, and a single channel off by more than tol is enough
    // to fail. A negated check therefore asks for one clearly different channel, not three.
    const auto near = [](uint32_t a, uint32_t b, int tol) {
        for (int s = 0; s < 24; s += 8)
            if (std::abs((int)((a >> s) & 0xFF) - (int)((b >> s) & 0xFF)) > tol)
                return false;
        return true;
    };
    // The tolerance of 3 leaves room for rounding in the drawing, while the negated checks below
    // use 20 or 40 so that a slight difference does not count as another colour.
    EXPECT_TRUE(near(pixel(bar0, 0), accent, 3)) << std::hex << pixel(bar0, 0);
    EXPECT_TRUE(near(pixel(bar0, 1), accent, 3));
    EXPECT_FALSE(near(pixel(bar0, 2), accent, 40)) << "an empty cell";
    EXPECT_FALSE(near(pixel(bar1, 0), accent, 20)) << "faded to 0.4";
    EXPECT_FALSE(near(pixel(bar1, 14), accent, 20));
    // The faded colour is not known exactly, so a filled cell is told from an empty one by
    // comparing the two neighbours.
    EXPECT_FALSE(near(pixel(bar1, 0), pixel(bar1, 1), 20)) << "the first cell filled, the second not";

    // A disabled card's buttons still work.
    h.run(m, "wait 2; click card_browse_1; wait 3");
    EXPECT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select memory card image");
    EXPECT_EQ(g_picker.filter_label, "PS1 memory card (.mcd .mcr .mc)");
    // Finishing with no path acts as a cancel, and it also keeps the global picker from staying
    // open for a later test.
    builtin_picker_finish(nullptr);
    EXPECT_STREQ(m.settings.card_path[1], (here / "ends.mcd").c_str()) << "a cancel changes nothing";
}

TEST(LauncherCardsWindow, SlotsShareARowFrom608)
{
    ScopedTempCwd tmp;
    const LauncherPanel *save = launcher_panel_find("save");
    ASSERT_NE(save, nullptr);
    // Below 820 the panels stack at the page's full width, which the game
    // panel shows; a first run finds the window width for each target. The
    // window is high enough for the stacked page, so that no run has the
    // page's scroll bar (which would take its width from the panels).
    float base = 0.0f;
    {
        LauncherHarness h(700, 2000);
        ASSERT_TRUE(h.ok());
        HarnessGame g;
        const std::string j = dump_run(h, g.m, "wait 3", "base.json");
        base = width_of(dumped_widget(j, "game"));
        ASSERT_GT(base, 500.0f);
    }
    // Two 300-unit slots and the gap of 8 need exactly 608. At 560 they no longer fit and stack at
    // full width, and at 250 a single slot is narrower than 300 and shrinks to the space.
    const struct {
        float avail;
        bool same_row;
        float width;
    } cases[] = {{608, true, 300}, {560, false, 300}, {250, false, 250}};
    for (const auto &c : cases) {
        // Panel width is taken to follow window width one to one. If the 700-wide window gave a
        // base of 660, a target of 608 would need 700 + 608 - 660 = 648.
        LauncherHarness h((int)(700 + c.avail - base), 2000);
        ASSERT_TRUE(h.ok());
        HarnessGame g;
        const std::string j = dump_run(h, g.m, "wait 3", "slots.json");
        // Confirms that assumption first; otherwise a wrong panel width would show up as a
        // misleading slot failure.
        ASSERT_FLOAT_EQ(width_of(dumped_widget(j, "game")), c.avail);
        const DumpedWidget a = dumped_widget(j, "mcc0"), b = dumped_widget(j, "mcc1");
        ASSERT_TRUE(a.found && b.found) << c.avail;
        EXPECT_FLOAT_EQ(width_of(a), c.width) << c.avail;
        EXPECT_FLOAT_EQ(width_of(b), c.width) << c.avail;
        if (c.same_row) {
            EXPECT_FLOAT_EQ(b.y0, a.y0);
            EXPECT_FLOAT_EQ(b.x0, a.x1 + 8.0f);
        } else {
            EXPECT_FLOAT_EQ(b.x0, a.x0);
            EXPECT_FLOAT_EQ(b.y0, a.y1 + 8.0f);
        }
        // The normal layout's picture box.
        EXPECT_FLOAT_EQ(dumped_widget(j, "card_picture_0").y1 - dumped_widget(j, "card_picture_0").y0, 108.0f);
    }
    // The same cases go straight to the layout function, so a failure here points to the
    // arithmetic and not to the window.
    for (const auto &c : cases) {
        const SaveSlotLayout l = save_panel_layout(c.avail, 8.0f, 2);
        EXPECT_EQ(l.per_row, c.same_row ? 2 : 1);
        EXPECT_FLOAT_EQ(l.slot_width, c.width);
    }
    // A lone slot keeps its 300 units and does not stretch, although 700 would hold two.
    EXPECT_FLOAT_EQ(save_panel_layout(700, 8.0f, 1).slot_width, 300.0f);
    EXPECT_EQ(save_panel_layout(700, 8.0f, 1).per_row, 1);
}

TEST(LauncherCardsWindow, TallLayoutWithLittleHeightKeepsA92Box)
{
    ScopedTempCwd tmp;
    EXPECT_FLOAT_EQ(memcard_picture_box(true, 300, 150).y, 92.0f);
    EXPECT_FLOAT_EQ(memcard_picture_box(true, 300, 150).x, 83.02f);
    EXPECT_FLOAT_EQ(memcard_picture_box(true, 300, 500).y, 166.21622f);
    EXPECT_FLOAT_EQ(memcard_picture_box(true, 400, 500).y, 200.0f);
    // Even a 10 by 10 area gives 108, the height measured in the normal layout's window above:
    // without the tall layout the box does not shrink with the space.
    EXPECT_FLOAT_EQ(memcard_picture_box(false, 10, 10).y, 108.0f);
    // Three players give the save panel a fixed-height region (tall layout);
    // a short window leaves it little height.
    bool seen = false;
    // The slot height for a given window is not computed here but searched for in steps of 10,
    // stopping at the first window that falls in the wanted range.
    for (int height = 470; height <= 560 && !seen; height += 10) {
        LauncherHarness h(1180, height);
        ASSERT_TRUE(h.ok());
        HarnessGame g;
        g.info.max_players = 4;
        g.settings.multitap = 1;
        // The model was set up before the player count and multitap were changed, so it is
        // initialised again to take them in.
        launcher_model_init(&g.m, &g.settings, &g.info, "", "");
        const std::string j = dump_run(h, g.m, "wait 4", "tall.json");
        const DumpedWidget outer = dumped_widget(j, "mcc0"), pic = dumped_widget(j, "card_picture_0");
        // Only slots above 180 and up to 200 units are of interest; other window heights are
        // skipped without a check.
        if (!outer.found || outer.y1 - outer.y0 <= 180.0f || outer.y1 - outer.y0 > 200.0f)
            continue;
        seen = true;
        EXPECT_FLOAT_EQ(pic.y1 - pic.y0, 92.0f) << height;
    }
    // Without this, a layout change that moved every height out of the range would let the test
    // pass with nothing checked.
    EXPECT_TRUE(seen) << "no window height gave the save panel 181..200 units";
}

TEST(LauncherCardsWindow, SystemPanelAndIdentity)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    LauncherHarness h(1180, 900);
    ASSERT_TRUE(h.ok());
    BrowserOnly only(here);  // after the X server started from PATH
    HarnessGame g;
    g.info.bios_choice = 1;
    g.info.identity_offered = 1;
    g.info.identity_note = "Shown to other players.";
    launcher_model_init(&g.m, &g.settings, &g.info, "", "");
    LauncherModel &m = g.m;

    // No BIOS file: "OpenBIOS" in dim text, "Use OpenBIOS" disabled.
    std::string j = dump_run(h, m, "view 1; wait 3; click use_openbios; wait 2", "system.json");
    EXPECT_EQ(dumped_widget(j, "bios_text").label, "OpenBIOS");
    EXPECT_EQ(dumped_widget(j, "bios_text").role, "dim_text");
    EXPECT_FALSE(dumped_widget(j, "use_openbios").enabled);
    EXPECT_EQ(dumped_widget(j, "tooltip_use_openbios").label, "OpenBIOS is already selected.");
    EXPECT_FALSE(dumped_widget(j, "fmv_optimize").found) << "no FMV hook";

    // A chosen file: its path, and "Use OpenBIOS" returns to the built-in one.
    std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "%s", "/bios/scph1001.bin");
    j = dump_run(h, m, "view 1; wait 3", "chosen.json");
    EXPECT_EQ(dumped_widget(j, "bios_text").label, "/bios/scph1001.bin");
    ASSERT_TRUE(dumped_widget(j, "use_openbios").enabled);
    h.run(m, "view 1; wait 3; click use_openbios; wait 2");
    EXPECT_STREQ(m.settings.bios_path, "");
    h.run(m, "view 1; wait 3; click bios_browse; wait 3");
    EXPECT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select BIOS file");
    builtin_picker_finish(nullptr);

    // A game naming its BIOS: the named layout.
    m.required_bios_name = "SCPH1001.BIN";
    // These fields are set by hand because the model is not initialised again after the name is
    // given.
    m.bios_usable = 0;
    m.bios_status[0] = '\0';
    j = dump_run(h, m, "view 1; wait 3", "named.json");
    EXPECT_EQ(dumped_widget(j, "bios_text").label, "Not selected");
    EXPECT_EQ(dumped_widget(j, "bios_status").label, "SCPH1001.BIN required");
    EXPECT_EQ(dumped_widget(j, "bios_status").role, "warning");
    EXPECT_EQ(dumped_widget(j, "bios_browse").label, "Select BIOS...");
    EXPECT_FALSE(dumped_widget(j, "bios_clear").found);
    m.required_bios_name = nullptr;

    // The identity panel: a 70-character name is cut at 63.
    const std::string name70(70, 'n');
    // The name is typed in pieces of 30, 30 and 10 characters. The field keeps 63, so the first
    // two pieces fit whole and only three characters of the last one remain.
    j = dump_run(h, m, "view 0; wait 3; click identity_name; wait 2; text " + name70.substr(0, 30) + "; text " +
                           name70.substr(30, 30) + "; text " + name70.substr(60) + "; wait 3",
                 "identity.json");
    EXPECT_EQ(std::string(m.settings.player_name), std::string(63, 'n'));
    EXPECT_EQ(dumped_widget(j, "identity_note").label, "Shown to other players.");
}
