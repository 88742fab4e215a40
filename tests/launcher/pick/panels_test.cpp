// The panel registry, the Dashboard's grid at the width where it changes,
// and the game panel with its verdict block in real frames.
#include <gtest/gtest.h>

#include <string>

#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_picker.h"
#include "tests/launcher/pick/pick_fixture.h"
#include "tests/support/scoped_temp_cwd.h"

namespace {

// A disc with a region and no serial or header, checked for no game ID:
// only the region and the header are judged.
int verify_warn(const char *, RecompLauncherCDiscVerify *v)
{
    // The values pair with the labels GamePanelArtVerdictAndDiscChoice expects: checks[2] = 1
    // gives the region a "good" mark, checks[3] = 2 gives the header "Mismatch" with an
    // "attention" mark, and verdict 2 gives "Disc verified (warnings)". Entries not written here
    // keep what the caller put in them, and that test expects no mark for the serial and the game
    // ID.
    std::strcpy(v->region, "PAL");
    v->checks[2] = 1;
    v->checks[3] = 2;
    v->verdict = 2;
    return 1;
}

// Appends the dump as the last script step, so the JSON shows the state after the waits and clicks
// in `script`. The file lands in the current directory, so callers create a ScopedTempCwd first.
std::string dump_run(LauncherHarness &h, LauncherModel &m, const std::string &script, const char *name)
{
    const std::string dump = (fs::current_path() / name).string();
    h.run(m, script + "; dump " + dump);
    return harness_slurp(dump);
}

}  // namespace

TEST(LauncherPanels, RegistryLookups)
{
    const LauncherPanel *all = launcher_panels_all();
    int n = 0;
    // The table ends at an entry with a null id. The lookups below compare addresses, so
    // launcher_panel_find has to return the table's own entry and not a copy.
    while (all[n].id)
        ++n;
    EXPECT_EQ(n, 12);
    EXPECT_EQ(launcher_panel_find("controller_config"), &all[11]);
    EXPECT_EQ(launcher_panel_find("controller_config")->view, 2);
    EXPECT_EQ(launcher_panel_find("save")->slot, 2);
    EXPECT_EQ(launcher_panel_find("Game"), nullptr) << "ids are case-sensitive";
    EXPECT_EQ(launcher_panel_find("nope"), nullptr);
    EXPECT_EQ(launcher_panel_find(nullptr), nullptr);

    HarnessGame g;
    LauncherModel &m = g.m;
    EXPECT_EQ(launcher_panel_available(nullptr, &m), 0);
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("game"), &m), 1);
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("save"), &m), 1) << "memory cards";
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("system"), &m), 0) << "no BIOS choice";
    // Availability is worked out from the model at each call: raising this flag alone turns
    // "system" from 0 to 1, with no new launcher_model_init.
    m.bios_choice_offered = 1;
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("system"), &m), 1);
    // A composed list is null-terminated like the registry. An id is found only if it is in the
    // list, in the registry and available for the model; each null result below breaks one of
    // these conditions.
    const char *const list[] = {"game", "bogus", "tpak", "save", nullptr};
    EXPECT_EQ(find_composed(list, "game", &m), launcher_panel_find("game"));
    EXPECT_EQ(find_composed(list, "save", &m), launcher_panel_find("save"));
    EXPECT_EQ(find_composed(list, "bogus", &m), nullptr) << "not in the registry";
    EXPECT_EQ(find_composed(list, "tpak", &m), nullptr) << "not available";
    EXPECT_EQ(find_composed(list, "controller", &m), nullptr) << "not in the list";
    EXPECT_EQ(find_composed(nullptr, "game", &m), nullptr);
}

TEST(LauncherPanels, ArtHeightAndVerdictIconSizes)
{
    // Under 96 the art is dropped rather than squeezed, so 95.5 gives 0. From 96 to 368 it takes
    // exactly the room, and beyond that it stays at 368. A negative room also gives 0.
    const struct {
        float room, art;
    } cases[] = {{-10, 0}, {95.5f, 0}, {96, 96}, {200, 200}, {368, 368}, {369, 368}, {900, 368}};
    for (const auto &c : cases)
        EXPECT_EQ(game_panel_art_height(c.room), c.art) << c.room;
    // For size 20 the icon is 27 high, and its width follows the 64:32 ratio: 27 * 64 / 32 = 54. A
    // first member of 0 or a height of 0 gives a width of 27 instead, which also keeps the zero
    // height from being a divisor.
    const ImVec2 wide = verdict_icon_size(LauncherTexture{7, 64, 32}, 20.0f);
    EXPECT_FLOAT_EQ(wide.x, 54.0f);
    EXPECT_FLOAT_EQ(wide.y, 27.0f);
    const ImVec2 none = verdict_icon_size(LauncherTexture{0, 64, 32}, 20.0f);
    EXPECT_FLOAT_EQ(none.x, 27.0f);
    const ImVec2 flat = verdict_icon_size(LauncherTexture{7, 64, 0}, 20.0f);
    EXPECT_FLOAT_EQ(flat.x, 27.0f);
}

TEST(LauncherPanels, DashboardStacksBelow820AndUsesColumnsFrom820)
{
    ScopedTempCwd tmp;
    // The two widths lie on either side of the switch, so moving the breakpoint by one pixel fails
    // one of them. Each pass builds its own window and model, and no layout state carries over.
    for (const int width : {819, 820}) {
        LauncherHarness h(width, 760);
        ASSERT_TRUE(h.ok());
        HarnessGame g;
        const std::string j = dump_run(h, g.m, "wait 3", "dash.json");
        const DumpedWidget left = dumped_widget(j, "dash_l"), right = dumped_widget(j, "dash_r");
        const DumpedWidget game = dumped_widget(j, "game");
        ASSERT_TRUE(game.found) << width;
        if (width == 819) {
            // Stacked, the column regions do not exist at all, so the game panel is measured
            // directly.
            EXPECT_FALSE(left.found);
            EXPECT_FALSE(right.found);
            EXPECT_GT(game.x1 - game.x0, 600.0f) << "the whole page width";
        } else {
            ASSERT_TRUE(left.found);
            ASSERT_TRUE(right.found);
            // The left column is a fixed 400 wide and the right one starts 16 after it at the same
            // height. Wider windows therefore leave the extra width to the right of the left
            // column.
            EXPECT_FLOAT_EQ(left.x1 - left.x0, 400.0f);
            EXPECT_FLOAT_EQ(right.x0, left.x1 + 16.0f);
            EXPECT_FLOAT_EQ(right.y0, left.y0);
            EXPECT_LE(game.x1, left.x1);
        }
    }
}

TEST(LauncherPanels, ThreePlayersGiveTheControllerItsOwnRegion)
{
    ScopedTempCwd tmp;
    LauncherHarness h(1180, 760);
    ASSERT_TRUE(h.ok());
    HarnessGame g;
    g.info.max_players = 4;
    g.settings.multitap = 1;
    // The model is initialised again because the player limit and multitap were changed after
    // HarnessGame was built. The count is asserted before drawing, so a wrong model is not
    // mistaken for a wrong layout.
    launcher_model_init(&g.m, &g.settings, &g.info, "", "");
    ASSERT_EQ(launcher_model_visible_player_count(&g.m), 4);
    const std::string j = dump_run(h, g.m, "wait 3", "three.json");
    const DumpedWidget right = dumped_widget(j, "dash_r"), ctrl = dumped_widget(j, "dash_ctrl");
    ASSERT_TRUE(right.found);
    ASSERT_TRUE(ctrl.found);
    EXPECT_FLOAT_EQ(ctrl.y0, right.y0);
    // The controller region starts at the top of the right column and leaves 300 plus a gap of 16
    // below it, but is never under 100 high. A column of 700 gives 384; one of 400 would give 84
    // and so 100.
    const float expected = (right.y1 - right.y0) - 300.0f - 16.0f;
    EXPECT_NEAR(ctrl.y1 - ctrl.y0, expected > 100.0f ? expected : 100.0f, 0.5f);
    EXPECT_FALSE(g_save_fill_h) << "set only while the save panel draws";
}

TEST(LauncherPanels, OnlinePlayShowsTheTrackRowAndItsMessage)
{
    ScopedTempCwd tmp;
    LauncherHarness h(1180, 760);
    ASSERT_TRUE(h.ok());
    HarnessGame g;
    // The lambda captures nothing, so it converts to the plain function pointer the field takes.
    // It ignores the path, which is why ten filler bytes serve as game.cue below. It has to be set
    // before launcher_model_set_rom names the file.
    g.info.disc_verify = [](const char *, RecompLauncherCDiscVerify *v) {
        v->verdict = 2;
        v->toc_tracks = 3;
        std::strcpy(v->message, "The audio tracks differ from the set online players use.");
        return 1;
    };
    LauncherModel &m = g.m;
    make_file(fs::current_path() / "game.cue", 10);
    launcher_model_set_rom(&m, (fs::current_path() / "game.cue").string().c_str());
    std::string j = dump_run(h, m, "wait 3", "offline.json");
    EXPECT_FALSE(dumped_widget(j, "check_tracks").found) << "no online play here";
    // Only this flag changes between the two dumps. The file and its verify callback stay the
    // same, so the track row depends on online play and not on the track count being known.
    m.netplay = 1;
    j = dump_run(h, m, "wait 3", "online.json");
    EXPECT_EQ(dumped_widget(j, "check_tracks").label, "3");
    EXPECT_EQ(dumped_widget(j, "check_tracks_mark").label, "attention");
    EXPECT_EQ(dumped_widget(j, "verdict_message").label, "The audio tracks differ from the set online players use.");
}

TEST(LauncherPanels, GamePanelArtVerdictAndDiscChoice)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    const std::string no_dialogs = (here / "none").string();
    // This is a global, so it is cleared before use. The check further down that it is still false
    // then shows that a missing dialog program does not count as a failed one.
    g_native_picker_failed = false;
    {
        // A short window leaves no room for the art.
        LauncherHarness h(1180, 600);
        ASSERT_TRUE(h.ok());
        // PATH names a directory this test never creates, so neither desktop dialog can be found,
        // whatever the machine has installed.
        ScopedEnv path("PATH", no_dialogs.c_str());
        HarnessGame g;
        const std::string j = dump_run(h, g.m, "wait 3", "short.json");
        // The room left here is below the 96 that game_panel_art_height needs, so the art widget
        // is absent rather than drawn with zero height.
        EXPECT_FALSE(dumped_widget(j, "game_art").found) << g_game_visible_h;
        EXPECT_TRUE(dump_has_label(j, "No disc selected"));
        EXPECT_EQ(dumped_widget(j, "check_serial").label, "\xE2\x80\x94");
        EXPECT_FALSE(dumped_widget(j, "check_serial_mark").found) << "no marks without a file";
        EXPECT_TRUE(dump_has_label(j, "No desktop file picker (zenity/kdialog) found."));
        EXPECT_EQ(dumped_widget(j, "game_browse").label, "Browse For Disc");
    }
    LauncherHarness h(1180, 1000);
    ASSERT_TRUE(h.ok());
    ScopedEnv path("PATH", no_dialogs.c_str());
    // The roster keeps raw pointers into these strings, and g.info points at the roster. Both are
    // declared before g so that they outlive it.
    const std::string d1 = (here / "Game (Disc 1).cue").string(), d2 = (here / "Game (Disc 2).cue").string();
    make_file(d1, 10);
    make_file(d2, 10);
    RecompLauncherCDiscEntry roster[2] = {{1, d1.c_str()}, {2, d2.c_str()}};
    HarnessGame g;
    g.info.disc_roster = roster;
    g.info.disc_roster_count = 2;
    g.info.disc_verify = verify_warn;
    LauncherModel &m = g.m;
    launcher_model_init(&m, &g.settings, &g.info, "", d1.c_str());
    std::string j = dump_run(h, m, "wait 3", "tall.json");
    // The art takes the room left: the page height less the window padding
    // and the budget of a disc game with a roster and the fallback row.
    const DumpedWidget art = dumped_widget(j, "game_art");
    ASSERT_TRUE(art.found);
    // The deductions add up to 534, so a visible height of 734 would leave 200 for the art.
    // g_game_visible_h is a global filled in by drawing, so it is read before the next run changes
    // it.
    const float room = g_game_visible_h - 48.0f - 340.0f - 62.0f - 84.0f;
    EXPECT_GT(room, 96.0f);
    EXPECT_LT(room, 300.0f) << "narrower than the column";
    EXPECT_NEAR(art.y1 - art.y0, room, 0.5f);
    EXPECT_TRUE(dump_has_label(j, "Disc verified (warnings)"));
    EXPECT_EQ(dumped_widget(j, "verdict_icon").role, "warning");
    EXPECT_EQ(dumped_widget(j, "check_region").label, "PAL");
    EXPECT_EQ(dumped_widget(j, "check_region_mark").label, "good");
    EXPECT_EQ(dumped_widget(j, "check_serial").label, "\xE2\x80\x94");
    EXPECT_FALSE(dumped_widget(j, "check_serial_mark").found) << "nothing to judge: no mark";
    EXPECT_EQ(dumped_widget(j, "check_game_id").label, "\xE2\x80\x94");
    EXPECT_FALSE(dumped_widget(j, "check_game_id_mark").found);
    EXPECT_EQ(dumped_widget(j, "check_iso").label, "Mismatch");
    EXPECT_EQ(dumped_widget(j, "check_iso_mark").label, "attention");
    EXPECT_EQ(dumped_widget(j, "disc_selection").label, "Disc 1");
    EXPECT_EQ(dumped_widget(j, "game_browse").label, "Browse For Disc 1");
    EXPECT_EQ(dumped_widget(j, "game_browse_builtin").label, "Browse For Disc (built-in)");

    // Disc 2 from the combo: the game file, the Browse label and title.
    j = dump_run(h, m, "wait 2; click disc_selection; wait 2; click disc_entry_1; wait 3", "disc2.json");
    // Entry ids count from 0, so disc_entry_1 is Disc 2. The waits around the clicks let the
    // combo's list be drawn before an entry in it is clicked.
    EXPECT_STREQ(m.game_file_path, d2.c_str());
    EXPECT_EQ(dumped_widget(j, "game_browse").label, "Browse For Disc 2");
    EXPECT_EQ(dumped_widget(j, "game_browse_builtin").label, "Browse For Disc (built-in)");
    h.run(m, "wait 2; click game_browse; wait 2");
    ASSERT_TRUE(g_picker.open) << "no desktop dialog: the built-in browser";
    EXPECT_FALSE(g_native_picker_failed);
    EXPECT_STREQ(g_picker.title, "Select Disc 2");
    EXPECT_EQ(g_picker.filter_label, "PlayStation disc (*.cue, *.bin, *.iso, *.car, *.chd)");
    EXPECT_TRUE(builtin_picker_matches("Game.ISO")) << "an ISO image boots too";
    // Finishing with null is the cancel path. It also ends this picker before the next click opens
    // another.
    builtin_picker_finish(nullptr);
    EXPECT_STREQ(m.game_file_path, d2.c_str()) << "a cancel changes nothing";
    h.run(m, "wait 2; click game_browse_builtin; wait 2");
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select Disc");
    // The built-in button is not tied to a disc number, but the chosen path equals the first
    // roster entry, so the selection goes back to index 0.
    builtin_picker_finish(d1.c_str());
    EXPECT_STREQ(m.game_file_path, d1.c_str());
    EXPECT_EQ(launcher_model_disc_selected(&m), 0);

    // A refused path shows as the panel's message.
    const std::string longer = "/" + std::string(600, 'z');
    launcher_model_set_rom(&m, longer.c_str());
    j = dump_run(h, m, "wait 3", "message.json");
    EXPECT_EQ(dumped_widget(j, "game_message").label,
              "That path is too long for the launcher (more than 511 bytes).");
    EXPECT_EQ(dumped_widget(j, "game_message").role, "warning");
}
