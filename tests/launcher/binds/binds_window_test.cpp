// A binding capture in the real launcher window: a key pressed while the
// controller editor waits ends up in keybinds.ini.
#include <gtest/gtest.h>

#include "host/keybinds.h"
#include "tests/launcher/binds/binds_fixture.h"
#include "tests/support/launcher_harness.h"

TEST(LauncherBindsWindow, ACapturedKeyReachesTheRuntimesKeyboardFile)
{
    LauncherHarness h;
    ASSERT_TRUE(h.ok());
    BindsGame g;
    LauncherModel &m = g.m;
    launcher_model_open_config(&m, 1);
    launcher_model_begin_capture_slot(&m, POS_CROSS, 1);
    EXPECT_EQ(h.run(m, "wait 2; key K; wait 2"), 2);
    EXPECT_FALSE(m.capture_active);
    EXPECT_STREQ(m.alt_label[1][POS_CROSS], "K");
    // Map-all over the window: three keys land on the first three rows.
    launcher_model_begin_map_all(&m);
    EXPECT_EQ(h.run(m, "wait 1; key I; wait 1; key O; wait 1; key P; wait 2"), 2);
    EXPECT_TRUE(m.map_all);
    EXPECT_EQ(m.map_all_step, 3);
    for (int p = 1; p <= KEYBINDS_PLAYERS; ++p)
        psx_keybinds_reset_player(p);
    psx_keybinds_init_path(g.keybinds.c_str());
    EXPECT_EQ(psx_keybinds_get_button_alt(2, 4), SDL_SCANCODE_K);
    EXPECT_EQ(psx_keybinds_get_button(2, 0), SDL_SCANCODE_I);
    EXPECT_EQ(psx_keybinds_get_button(2, 1), SDL_SCANCODE_O);
    EXPECT_EQ(psx_keybinds_get_button(2, 2), SDL_SCANCODE_P);
    for (int p = 1; p <= KEYBINDS_PLAYERS; ++p)
        psx_keybinds_reset_player(p);
}
