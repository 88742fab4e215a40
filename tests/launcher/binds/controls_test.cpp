// The model's controls and captures: map-all, capture slots, input sources
// and pad modes, the multitap, assist codes and clamps.
#include <gtest/gtest.h>

#include "tests/launcher/binds/binds_fixture.h"

// Drives the launcher model through its plain functions, with no window, and checks the fields
// they leave in LauncherModel. Tests build a BindsGame, which holds the model `m` and the game
// description `info`. The model goes on reading `info` after setup, so changing it between two
// calls changes what the next call allows. Statement order matters inside a test: a capture,
// source or mode set by one call is often the starting state for the next check. The cases sit
// mostly on range edges, to pin down which input is ignored and which is clamped.
TEST(LauncherControls, MapAllWalksTheBindOrderAndEndsAtStepZero)
{
    for (bool gamepad : {false, true}) {
        BindsGame g;
        LauncherModel &m = g.m;
        // The pad has to be assigned before map-all begins, because the walk captures from the
        // device the player uses. capture_gamepad must then match `gamepad` on all 24 steps.
        if (gamepad)
            g.pad_player(0, "03000000aabbccdd0000000000000000");
        launcher_model_begin_map_all(&m);
        for (int step = 0; step < 24; ++step) {
            ASSERT_TRUE(m.capture_active) << step;
            EXPECT_TRUE(m.map_all);
            EXPECT_EQ(m.map_all_step, step);
            EXPECT_EQ(m.capture_slot, kPsxGamepadBindOrder[step]);
            EXPECT_EQ(m.capture_sub, 0);
            EXPECT_EQ((bool)m.capture_gamepad, gamepad);
            // The first step starts at once; later pad steps wait for the pad to rest.
            EXPECT_EQ((bool)m.capture_wait_rest, gamepad && step > 0) << step;
            // No binding is stored here, so the step counter is tested alone. The call made at
            // step 23 ends the walk and puts the step back to 0.
            launcher_model_map_all_advance(&m);
        }
        EXPECT_FALSE(m.capture_active);
        EXPECT_FALSE(m.map_all);
        EXPECT_FALSE(m.capture_wait_rest);
        EXPECT_FALSE(m.capture_gamepad);
        EXPECT_EQ(m.map_all_step, 0);
        launcher_model_map_all_advance(&m);  // nothing without map-all
        EXPECT_FALSE(m.capture_active);
    }
    // Three numberings meet here: position 8 in the bind order gives row 6 of pad_buttons, and
    // that row's own index is 4.
    EXPECT_EQ(kPsxGamepadBindOrder[8], 6);  // column two starts with Cross
    EXPECT_STREQ(launcher_profile_psx()->pad_buttons[6].name, "Cross");
    EXPECT_EQ(launcher_profile_psx()->pad_buttons[6].index, 4);
}

TEST(LauncherControls, CaptureSlotsAndOtherCaptures)
{
    BindsGame g;
    LauncherModel &m = g.m;
    // Set by hand, to show that a refused slot leaves another running capture alone while an
    // accepted slot ends it.
    m.hk_capture = 1;
    launcher_model_begin_capture_slot(&m, 24, 0);  // out of range: nothing
    EXPECT_FALSE(m.capture_active);
    EXPECT_TRUE(m.hk_capture);
    // Slot 23 is the last valid one. Sub-slot 5 is out of range and falls back to 0, whereas 1 is
    // kept below.
    launcher_model_begin_capture_slot(&m, 23, 5);
    EXPECT_TRUE(m.capture_active);
    EXPECT_EQ(m.capture_slot, 23);
    EXPECT_EQ(m.capture_sub, 0);
    EXPECT_TRUE(m.capture_mouse);
    EXPECT_FALSE(m.hk_capture);
    launcher_model_begin_capture_slot(&m, 3, 1);
    EXPECT_EQ(m.capture_sub, 1);
    launcher_model_begin_pad_capture(&m, -1);  // out of range: only marks the running capture
    EXPECT_TRUE(m.capture_gamepad);
    EXPECT_EQ(m.capture_slot, 3);
    // Starting one kind of capture ends the other, so a key press has a single destination.
    launcher_model_begin_hk_capture(&m, 17);
    EXPECT_FALSE(m.capture_active);
    EXPECT_TRUE(m.hk_capture);
    EXPECT_EQ(m.hk_index, 17);
    // Index 12 is refused and the hotkey capture survives; 11 is accepted and replaces it.
    launcher_model_begin_camera_capture(&m, 12);
    EXPECT_TRUE(m.hk_capture);
    launcher_model_begin_camera_capture(&m, 11);
    EXPECT_FALSE(m.hk_capture);
    EXPECT_TRUE(m.camera_capture);
    // Assist captures need a shortcut table.
    launcher_model_begin_assist_capture(&m, 0, 1);
    EXPECT_FALSE(m.capture_active);
    const char *labels[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
    g.info.hotkey_labels = labels;
    g.info.hotkey_count = 4;
    // With four shortcuts, slot 4 is one past the end and starts nothing; slot 3 is the last.
    launcher_model_begin_assist_capture(&m, 4, 1);
    EXPECT_FALSE(m.capture_active);
    launcher_model_begin_assist_capture(&m, 3, 1);
    EXPECT_TRUE(m.capture_active && m.capture_assist && m.capture_gamepad);
    EXPECT_EQ(m.capture_slot, 3);
    launcher_model_set_captured_pad(&m, 1008);
    EXPECT_EQ(m.settings.fast_forward_toggle_pad, 1008);
    launcher_model_set_captured_key(&m, SDL_SCANCODE_H);  // not a keyboard capture
    EXPECT_NE(m.shortcut_key[3], SDL_SCANCODE_H);
    // The last argument picks the device: 0 waits for a key and 1 for a pad. The same key that was
    // ignored above is therefore stored now.
    launcher_model_begin_assist_capture(&m, 1, 0);
    launcher_model_set_captured_key(&m, SDL_SCANCODE_H);
    EXPECT_EQ(m.shortcut_key[1], SDL_SCANCODE_H);
    EXPECT_STREQ(m.hk_label[15], "H");  // written as the runtime's SaveStateMenu key
}

TEST(LauncherControls, AssistPadCodes)
{
    BindsGame g;
    g.info.direct_shortcut = 2;  // shortcut 1 takes single-button chords
    struct {
        // For slot 0 the code is the button number plus one, so button 3 gives 4. For slot 1 it is
        // 1000 plus the button's bit, so button 3 gives 1000 + 8. Buttons 32 and -1 are out of
        // range and give 0.
        int slot, button, code;
    } cases[] = {{1, 3, 1000 + 8}, {1, 0, 1001}, {0, 3, 4}, {0, 0, 1}, {0, 32, 0}, {1, 32, 0}, {0, -1, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(&g.m, c.slot, c.button), c.code)
            << c.slot << " " << c.button;
}

TEST(LauncherControls, SourcesPadModesAndClamps)
{
    BindsGame g;
    LauncherModel &m = g.m;
    struct {
        int source, stored, pad_mode;
        const char *label;
    } cases[] = {{-1, 0, 0, "None"}, {0, 0, 0, "None"}, {1, 1, 2, "Keyboard"}, {2, 2, 1, "Pad A"}, {3, 2, 1, "Pad A"}};
    for (const auto &c : cases) {
        // Cleared for each case so the previous case's mode cannot pass for this one's. Only
        // "None" is expected to still read 0.
        m.settings.pad_mode[1] = 0;
        launcher_model_set_source(&m, 1, c.source, 7, "Pad A", "guid-a");
        EXPECT_EQ(m.settings.player_source[1], c.stored) << c.source;
        EXPECT_EQ(m.settings.pad_mode[1], c.pad_mode) << c.source;
        EXPECT_STREQ(launcher_model_player_src_label(&m, 1), c.label) << c.source;
        // The same id and guid are passed in every case, but they are kept only for a pad source.
        // Otherwise the guid is empty and the id is -1.
        EXPECT_STREQ(m.settings.gamepad_name[1], c.stored == 2 ? "guid-a" : "");
        EXPECT_EQ(m.player_pad_id[1], c.stored == 2 ? 7 : -1);
    }
    launcher_model_set_source(&m, 9, 2, 3, nullptr, nullptr);  // player 8; no name: "Gamepad"
    EXPECT_STREQ(m.pad_name[7], "Gamepad");
    EXPECT_STREQ(launcher_model_player_src_label(&m, 7), "Gamepad");
    // A pad that only has the generic name is labelled by its guid, if it has one.
    launcher_model_set_source(&m, 7, 2, 3, "Gamepad", "0123abcd");
    EXPECT_STREQ(launcher_model_player_src_label(&m, 7), "0123abcd");

    launcher_model_set_source(&m, 0, 1, -1, nullptr, nullptr);
    launcher_model_set_pad_mode(&m, 0, 1);  // a keyboard player stays on the d-pad
    EXPECT_EQ(m.settings.pad_mode[0], 2);
    launcher_model_set_source(&m, 0, 2, 1, "P", "g");
    // Modes are clamped to 1..2. Player 2 still has the pad source from the last case above, so
    // the keyboard rule does not force the mode.
    for (auto [mode, want] : {std::pair{-4, 1}, {2, 2}, {9, 2}, {0, 1}}) {
        launcher_model_set_pad_mode(&m, 5, mode);  // player index clamped to player 2
        EXPECT_EQ(m.settings.pad_mode[1], want) << mode;
    }
    g.info.pad_mode_offered = 0;
    launcher_model_set_pad_mode(&m, 0, 2);
    EXPECT_EQ(m.settings.pad_mode[0], 1);

    // Here the player index is clamped to 0..7 and the percentage to 0..100, so 12 and 140 become
    // player index 7 and 100.
    launcher_model_set_deadzone(&m, 12, 140);
    EXPECT_EQ(m.settings.player_deadzone_pct[7], 100);
    launcher_model_set_deadzone(&m, -3, -1);
    EXPECT_EQ(m.settings.player_deadzone_pct[0], 0);
    launcher_model_set_mouse_sensitivity(&m, 2.0f);
    EXPECT_FLOAT_EQ(m.mouse_sensitivity, 0.5f);
    launcher_model_set_mouse_sensitivity(&m, 0.0f);
    EXPECT_FLOAT_EQ(m.mouse_sensitivity, 0.01f);
    launcher_model_set_gyro_sensitivity(&m, 9.0f);  // no motion input offered
    EXPECT_FLOAT_EQ(m.gyro_sensitivity, 1.0f);
    m.motion_offered = 1;
    launcher_model_set_gyro_sensitivity(&m, 9.0f);
    EXPECT_FLOAT_EQ(m.gyro_sensitivity, 4.0f);
    // A negative bind is stored as -1, whatever its value.
    launcher_model_set_mouse_bind(&m, 2, -7);
    EXPECT_EQ(m.mouse_bind[2], -1);
    launcher_model_set_mouse_bind(&m, 1, 5);
    EXPECT_EQ(m.mouse_bind[1], 5);
    EXPECT_EQ(launcher_model_active_button_count(&m, 0), 24);
    EXPECT_EQ(launcher_model_pak_ports(&m), 0);
}

TEST(LauncherControls, VisiblePlayersFollowTheMultitap)
{
    EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);
    // Without the multitap at most two players show, with it at most eight, and never fewer than
    // one: 12 players give 2, then 8. Up to two players, toggling changes nothing.
    for (auto [players, tap_off, tap_on] : {std::tuple{0, 1, 1}, {1, 1, 1}, {2, 2, 2}, {4, 2, 4}, {12, 2, 8}}) {
        BindsGame g(players);
        EXPECT_EQ(launcher_model_visible_player_count(&g.m), tap_off) << players;
        EXPECT_EQ(launcher_model_multitap_available(&g.m), players > 2);
        g.m.current_player = 1;
        launcher_model_toggle_multitap(&g.m);
        EXPECT_EQ(launcher_model_visible_player_count(&g.m), tap_on) << players;
        if (players > 2) {
            // Index 3 is visible only while the multitap is on. Switching it off leaves indices 0
            // and 1, so the selection is pulled back to 1.
            g.m.current_player = 3;
            launcher_model_toggle_multitap(&g.m);  // off again: back below the visible count
            EXPECT_FALSE(launcher_model_multitap_enabled(&g.m));
            EXPECT_EQ(g.m.current_player, 1);
        }
    }
    BindsGame g(4);
    EXPECT_TRUE(launcher_model_multitap_analog_available(&g.m));
    launcher_model_toggle_multitap_analog(&g.m);
    EXPECT_TRUE(launcher_model_multitap_analog_enabled(&g.m));
    // Availability is worked out on each call, so it is lost at once even though the analog option
    // was just enabled.
    g.info.pad_mode_offered = 0;
    g.info.default_pad_mode = 2;
    EXPECT_FALSE(launcher_model_multitap_analog_available(&g.m));
}
