// The controller pages' branches for other consoles, reached with test
// profiles in real frames: the Transfer Pak card and the Dashboard's pak
// panel, the solar sensor panel, the generic binding table with its auto
// map, the snes and n64 profile buttons, the mouse, motion and Zapper
// sections, the nes source list, and the Assist Tools page. The model's
// cartridge functions keep their guards for the PlayStation profile.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/launcher/controller/controller_fixture.h"

namespace {

const char *const kPakDashboard[] = {"game", "controller", "tpak", nullptr};
const char *const kSolarSettings[] = {"video", "audio", "solar", "hotkeys", nullptr};

int inspect_cart(const char *path, char *title, size_t title_size, char *desc, size_t desc_size, char *id,
                 size_t id_size, int32_t *color)
{
    if (!std::strstr(path, "yellow"))
        return 0;
    std::snprintf(title, title_size, "POCKET MONSTERS");
    std::snprintf(desc, desc_size, "Battery save");
    std::snprintf(id, id_size, "APSJ");
    *color = 3;
    return 1;
}

// A four-player cartridge console with controller paks.
struct CartGame : ControllerGame {
    LauncherSystemProfile profile = *launcher_profile_psx();
    explicit CartGame(const char *id = "n64") : ControllerGame(4)
    {
        profile.id = id;
        profile.controller_paks = 1;
        profile.pad_bindings = 1;
        profile.dashboard_panels = kPakDashboard;
        profile.settings_panels = kSolarSettings;
        m.profile = &profile;
        m.pak_port_limit = 4;
        m.tpak_inspect = inspect_cart;
    }
};

}  // namespace

TEST(OtherConsolesModel, GuardsHoldForThePlayStation)
{
    ControllerGame g;
    LauncherModel &m = g.m;
    EXPECT_EQ(launcher_model_pak_ports(&m), 0);
    launcher_model_set_tpak_rom(&m, 0, "/carts/yellow.gb");
    launcher_model_toggle_tpak(&m, 0);
    EXPECT_EQ(m.tpak_rom[0][0], '\0');
    EXPECT_EQ(launcher_model_tpak_enabled(&m, 0), 0);
    launcher_model_set_solar_full_sun(&m, 500);
    launcher_model_set_solar_zip(&m, "12345");
    EXPECT_EQ(m.solar_full_sun, 0);
    EXPECT_EQ(m.solar_zip[0], '\0');
    launcher_model_toggle_zapper_mouse(&m);
    EXPECT_EQ(m.zapper_mouse, 0);
    EXPECT_TRUE(launcher_model_prepare_rom_patch(&m));
    EXPECT_FALSE(avail_tpak(&m));
    EXPECT_FALSE(avail_solar(&m));

    CartGame c;
    LauncherModel &n = c.m;
    EXPECT_EQ(launcher_model_pak_ports(&n), 4) << "four players";
    n.pak_port_limit = 1;
    EXPECT_EQ(launcher_model_pak_ports(&n), 1) << "the game's port count";
    n.pak_port_limit = 4;
    n.solar_offered = 1;
    const struct {
        int in, out;
    } sun[] = {{0, 300}, {299, 300}, {900, 900}, {5000, 1200}};
    for (const auto &s : sun) {
        launcher_model_set_solar_full_sun(&n, s.in);
        EXPECT_EQ(n.solar_full_sun, s.out) << s.in;
    }
    launcher_model_set_solar_manual_step(&n, 11);
    EXPECT_EQ(n.solar_level, 8);
    launcher_model_set_solar_zip(&n, "  94043 and far too long  ");
    EXPECT_STREQ(n.solar_zip, "94043 and far t");
    launcher_model_set_solar_country(&n, " us ");
    EXPECT_STREQ(n.solar_country, "us");
    // Pick callbacks: a cancel changes nothing; a cartridge is inspected.
    pak_pick_cartridge_done(&n, 1, nullptr);
    EXPECT_EQ(n.tpak_rom[1][0], '\0');
    pak_pick_cartridge_done(&n, 1, "/carts/yellow.gbc");
    EXPECT_STREQ(n.tpak_title[1], "POCKET MONSTERS");
    EXPECT_EQ(n.tpak_color[1], 3);
    EXPECT_EQ(launcher_model_tpak_enabled(&n, 1), 1) << "a configured cartridge plugs the pak in";
    pak_pick_save_done(&n, 1, nullptr);
    EXPECT_EQ(n.tpak_save[1][0], '\0');
    pak_pick_save_done(&n, 1, "/saves/yellow.srm");
    EXPECT_STREQ(n.tpak_save[1], "/saves/yellow.srm");
    launcher_model_toggle_tpak(&n, 1);
    EXPECT_EQ(launcher_model_tpak_enabled(&n, 1), 0);
}

// The Controller view's pak section: the card shows the inspected
// cartridge; "Remove" clears it and keeps the Transfer Pak plugged in.
TEST(OtherConsolesFrames, TransferPakRemoveKeepsThePak)
{
    WindowRun w(1180, 1150);
    ASSERT_TRUE(w.ok());
    CartGame c;
    LauncherModel &m = c.m;
    launcher_model_set_tpak_rom(&m, 0, "/carts/yellow.gb");
    launcher_model_open_config(&m, 0);
    std::string json = w.run(m, "wait 2");
    EXPECT_TRUE(dumped_widget(json, "cfg_pak").found);
    EXPECT_EQ(dumped_widget(json, "pakkind0").label, "Transfer Pak");
    EXPECT_EQ(dumped_widget(json, "tpak_title0").label, "POCKET MONSTERS");
    EXPECT_EQ(dumped_widget(json, "tpak_save_line0").label, "Battery save  \xC2\xB7  ID APSJ");
    EXPECT_EQ(dumped_widget(json, "tpak_cart_picture0").label, "3");
    EXPECT_EQ(dumped_widget(json, "tpak_insert0").label, "Change cartridge...");
    json = w.run(m, "wait 1; click tpak_remove0; wait 2");
    EXPECT_EQ(m.tpak_rom[0][0], '\0');
    EXPECT_EQ(launcher_model_tpak_enabled(&m, 0), 1);
    EXPECT_EQ(dumped_widget(json, "tpak_title0").label, "Empty");
    EXPECT_EQ(dumped_widget(json, "tpak_save_line0").label, "No cartridge");
    EXPECT_EQ(dumped_widget(json, "tpak_insert0").label, "Insert cartridge...");
    EXPECT_FALSE(dumped_widget(json, "tpak_remove0").found);
    // Choosing "None" unplugs it; the section stays with its picker only.
    json = w.run(m, "wait 1; click pakkind0; wait 2; click pakkind0_0; wait 2");
    EXPECT_EQ(launcher_model_tpak_enabled(&m, 0), 0);
    EXPECT_FALSE(dumped_widget(json, "tpak_insert0").found);
    // The Dashboard's pak panel lists the ports with a pak when the game
    // hides its controller panel; with none left it is not listed.
    m.controller_panel_hidden = 1;
    launcher_model_toggle_tpak(&m, 1);
    EXPECT_TRUE(avail_tpak(&m));
    json = w.run(m, "view 0; wait 2");
    EXPECT_EQ(dumped_widget(json, "pak1").label, "PLAYER 2 - TRANSFER PAK");
    EXPECT_FALSE(dumped_widget(json, "pak0").found);
    EXPECT_FALSE(dumped_widget(json, "ptab0").found) << "the controller panel is hidden";
    launcher_model_toggle_tpak(&m, 1);
    EXPECT_FALSE(avail_tpak(&m));
}

// The solar panel: full sun 0 shows 900; the fixed source shows the level
// slider; an edited postal code is stored trimmed.
TEST(OtherConsolesFrames, SolarPanel)
{
    WindowRun w(1180, 1150);
    ASSERT_TRUE(w.ok());
    CartGame c;
    LauncherModel &m = c.m;
    m.solar_offered = 1;
    std::string json = w.run(m, "view 1; wait 2");
    EXPECT_EQ(dumped_widget(json, "solarfullsun").label, "900");
    EXPECT_EQ(dumped_widget(json, "solar_live").label, "Live \xE2\x9C\x93");
    EXPECT_TRUE(dumped_widget(json, "solar_zip_edit").found);
    EXPECT_EQ(dumped_with_prefix(json, "hk_").size(), 12u) << "eleven rows with the solar hotkeys and the columns";
    json = w.run(m, "view 1; wait 4; click solar_zip_edit; wait 2; click solarzip; wait 2; text 8001; wait 1; key Return; wait 2");
    EXPECT_STREQ(m.solar_zip, "8001");
    json = w.run(m, "view 1; wait 2; click solar_fixed; wait 2");
    EXPECT_EQ(m.solar_source, 1);
    EXPECT_EQ(dumped_widget(json, "solarlevel").label, "0 / 8");
    EXPECT_EQ(dumped_widget(json, "solar_fixed").label, "Fixed \xE2\x9C\x93");
}

// The generic table with one slot per button: the auto map starts one
// capture after another and Escape ends it.
TEST(OtherConsolesFrames, GenericTableAutoMap)
{
    WindowRun w(1180, 1150);
    ASSERT_TRUE(w.ok());
    CartGame c("snes");
    LauncherModel &m = c.m;
    launcher_model_set_source(&m, 0, 1, 0, nullptr, nullptr);
    launcher_model_open_config(&m, 0);
    std::string json = w.run(m, "wait 2");
    EXPECT_EQ(dumped_widget(json, "binds_title").label, "INPUT BINDINGS - PLAYER 1");
    EXPECT_EQ(dumped_with_prefix(json, "gen_").size(), 24u);
    EXPECT_TRUE(dumped_widget(json, "snes_save").found);
    EXPECT_FALSE(dumped_widget(json, "snes_save").enabled) << "a keyboard player has no pad profile";
    EXPECT_FALSE(dumped_widget(json, "pad_6").found);
    json = w.run(m, "wait 1; click automap; wait 3");
    EXPECT_TRUE(m.capture_active);
    EXPECT_EQ(m.capture_slot, 0);
    EXPECT_EQ(s_automap_i, 1);
    EXPECT_EQ(dumped_widget(json, "automap_status").label, "Auto Map 1/24 - press Up");
    EXPECT_TRUE(dumped_widget(json, "automap_cancel").found);
    EXPECT_EQ(dumped_widget(json, "gen_0_0").label, "[ press a key... ]");
    json = w.run(m, "wait 1; key A; wait 3");
    EXPECT_EQ(m.capture_slot, 1);
    EXPECT_EQ(s_automap_i, 2);
    json = w.run(m, "wait 1; key Escape; wait 3");
    EXPECT_EQ(s_automap_i, -1);
    EXPECT_FALSE(m.capture_active);
    EXPECT_TRUE(dumped_widget(json, "automap").found);
}

// Mouse and motion sections, the Zapper, and the n64 buttons.
TEST(OtherConsolesFrames, MouseMotionZapperAndN64Buttons)
{
    WindowRun w(1180, 1600);
    ASSERT_TRUE(w.ok());
    CartGame c("n64");
    LauncherModel &m = c.m;
    m.mouse_offered = 1;
    m.motion_offered = 1;
    m.zapper_offered = 1;
    m.pak_port_limit = 0;
    launcher_model_set_source(&m, 0, 1, 0, nullptr, nullptr);
    launcher_model_open_config(&m, 0);
    std::string json = w.run(m, "wait 4; click zapper_mouse; wait 2");
    EXPECT_TRUE(dumped_widget(json, "cfg_mouse").found);
    EXPECT_TRUE(dumped_widget(json, "cfg_motion").found);
    EXPECT_FALSE(dumped_widget(json, "cfg_pak").found);
    EXPECT_EQ(dumped_widget(json, "mbtn0").label, "None");
    EXPECT_EQ(dumped_widget(json, "gyro_pad").label, "No gyro controller detected");
    EXPECT_EQ(dumped_widget(json, "zapper_title").label, "ZAPPER (LIGHT GUN)");
    EXPECT_EQ(m.zapper_mouse, 1);
    EXPECT_TRUE(dumped_widget(json, "n64_save").found);
    EXPECT_TRUE(dumped_widget(json, "n64_delete").found);
    // Player 2 on the keyboard: no mouse (player 1 only has the mouse
    // source) and no motion section.
    launcher_model_open_config(&m, 1);
    launcher_model_set_source(&m, 1, 1, 0, nullptr, nullptr);
    json = w.run(m, "wait 2");
    EXPECT_TRUE(dumped_widget(json, "cfg_mouse").found);
    EXPECT_FALSE(dumped_widget(json, "cfg_motion").found);
}

// The Assist Tools page: switch, the launcher's disclosure text, the speed
// row only for a real range, and the shortcut table.
TEST(OtherConsolesFrames, AssistToolsPage)
{
    WindowRun w(1180, 1150);
    ASSERT_TRUE(w.ok());
    ControllerGame g;
    LauncherModel &m = g.m;
    std::string json = w.run(m, "view 5; wait 2; click assist_enabled; wait 2");
    EXPECT_EQ(m.assist_enabled, 1);
    EXPECT_EQ(dumped_widget(json, "assist_disclosure").label,
              "This optional host mode enables game-specific convenience features. The game window should disclose "
              "when it is active.");
    EXPECT_FALSE(dumped_widget(json, "assist_fast_forward_speed").found) << "equal minimum and maximum";
    EXPECT_EQ(dumped_widget(json, "assist_binds_columns").label, "2");
    EXPECT_EQ(dumped_widget(json, "sc_reset").label, "Reset Host Shortcuts");
    m.fast_forward_max = 8;
    m.fast_forward_speed = 4;
    m.shortcuts_are_assist = 1;
    json = w.run(m, "view 5; wait 2; click sc_key_1; wait 2");
    EXPECT_EQ(dumped_widget(json, "assist_fast_forward_speed").label, "4x");
    EXPECT_EQ(dumped_widget(json, "sc_title").label, "ASSIST CONTROLS");
    EXPECT_EQ(dumped_widget(json, "sc_key_1").label, "[ press a key... ]");
    EXPECT_EQ(dumped_widget(json, "sc_reset").label, "Reset Assist Controls");
    launcher_model_cancel_capture(&m);
}

// The nes source list: one entry per polled pad, "(no gamepad connected)"
// without any.
TEST(OtherConsolesFrames, NesSourceList)
{
    WindowRun w;
    ASSERT_TRUE(w.ok());
    CartGame c("nes");
    LauncherModel &m = c.m;
    c.profile.controller_paks = 0;
    std::string json = w.run(m, "wait 2; click src0; wait 2");
    const DumpedWidget none = dumped_widget(json, "src0_nopad");
    EXPECT_EQ(none.label, "(no gamepad connected)");
    EXPECT_FALSE(none.enabled);
    EXPECT_TRUE(dumped_widget(json, "src0_kb").found);
}
