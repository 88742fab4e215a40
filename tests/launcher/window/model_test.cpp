// The launcher model's views, actions and confirmations, the BIOS and
// game-file status the footer reads, and the pictures' decoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/online/netplay_callbacks.h"
#include "launcher/ui/launcher_platform.h"
#include "tests/support/scoped_temp_cwd.h"

namespace fs = std::filesystem;

namespace {

// Each callback is kept as an (active, view) pair in call order. Tests clear the list after
// launcher_model_init, so that only their own view changes are compared.
std::vector<std::pair<int, int>> s_activity;
void activity(int active, int view) { s_activity.push_back({active, view}); }

// Knobs for the BIOS check below. They are shared by the whole program, so a test that changes one
// has to put it back.
int s_bios_ok = 1, s_bios_prepare = 0;
// Returning 1 says the check gave an answer; whether the image is usable is in out->ok. An empty
// path stands for the built-in image and never needs preparing.
int verify_bios(const char *path, RecompLauncherCBiosVerify *out)
{
    out->ok = s_bios_ok;
    out->needs_prepare = path[0] ? s_bios_prepare : 0;  // the built-in image is always in the program
    std::snprintf(out->message, sizeof out->message, "%s", s_bios_ok ? "fine" : "Not a BIOS image");
    return 1;
}
// The disc check's next answer. The tests show 1 and 2 allowing PLAY and 3 refusing it.
uint32_t s_verdict = 1;
// Answers without looking at the path, so a file that does not exist gets the same verdict as a
// real one, and the model has to notice the missing file itself.
int verify_disc(const char *, RecompLauncherCDiscVerify *out)
{
    out->verdict = s_verdict;
    out->identified = 1;
    std::snprintf(out->serial, sizeof out->serial, "SLUS_000.01");
    return 1;
}

}  // namespace

TEST(LauncherModelViews, OnlineActivityIsSignalledOnceEachWay)
{
    RecompLauncherCGameInfo info{};
    // A table of null callbacks is enough to turn online play on; the null table pointer used
    // further down turns it off even though netplay_enabled is still 1.
    const RecompLauncherCNetplayCallbacks table{};  // an engine that answers nothing
    info.netplay_enabled = 1;
    info.netplay_callbacks = &table;
    info.online_activity = activity;
    RecompLauncherCSettings s{};
    LauncherModel m;
    launcher_model_init(&m, &s, &info, "", "");
    s_activity.clear();
    launcher_model_set_view(&m, 3);
    m.entered_online = 1;
    launcher_model_set_view(&m, 1);  // leaving view 3 clears the entered flag
    EXPECT_EQ(m.entered_online, 0);
    launcher_model_set_view(&m, 0);
    launcher_model_set_view(&m, 0);  // already signalled off
    launcher_model_set_view(&m, 10);  // ignored
    EXPECT_EQ(m.view, 0);
    // View 3 signals on. Moving to view 1 signals nothing, view 0 signals off, and neither the
    // second change to 0 nor the ignored view 10 adds a pair.
    const std::vector<std::pair<int, int>> want = {{1, 3}, {0, 0}};
    EXPECT_EQ(s_activity, want);

    info.netplay_callbacks = nullptr;  // no table: no online play
    launcher_model_init(&m, &s, &info, "", "");
    s_activity.clear();
    launcher_model_set_view(&m, 8);
    launcher_model_set_view(&m, 0);
    EXPECT_TRUE(s_activity.empty());
    EXPECT_FALSE(m.netplay);
}

TEST(LauncherModelViews, ConfirmationsClearTheirDialogAndRecordTheChoice)
{
    RecompLauncherCGameInfo info{};
    RecompLauncherCSettings s{};
    // The settings given to init become the defaults: after the change to 90 below, restoring has
    // to bring back 40.
    s.volume = 40;
    LauncherModel m;
    launcher_model_init(&m, &s, &info, "", "");
    // Turning the option on only opens the dialog, and the setting changes when it is confirmed.
    // Turning it off needs no confirmation.
    launcher_model_request_skip_toggle(&m);
    EXPECT_TRUE(m.skip_confirm_open);
    EXPECT_EQ(m.settings.skip_launcher, 0);
    launcher_model_skip_confirm(&m);
    EXPECT_FALSE(m.skip_confirm_open);
    EXPECT_EQ(m.settings.skip_launcher, 1);
    launcher_model_request_skip_toggle(&m);  // on -> off at once
    EXPECT_FALSE(m.skip_confirm_open);
    EXPECT_EQ(m.settings.skip_launcher, 0);

    m.settings.volume = 90;
    std::snprintf(m.settings.bios_path, sizeof m.settings.bios_path, "/bios/scph.bin");
    launcher_model_request_restore_defaults(&m);
    EXPECT_TRUE(m.restore_confirm_open);
    launcher_model_restore_defaults(&m);
    EXPECT_FALSE(m.restore_confirm_open);
    EXPECT_EQ(m.settings.volume, 40);
    EXPECT_STREQ(m.settings.bios_path, "/bios/scph.bin");  // the chosen BIOS stays

    // The player index is clamped to 0 to 7, so 12 opens the last player and -3 the first.
    launcher_model_open_config(&m, 12);
    EXPECT_EQ(m.view, 2);
    EXPECT_EQ(m.current_player, 7);
    launcher_model_open_config(&m, -3);
    EXPECT_EQ(m.current_player, 0);

    // A null key gives an empty string, so the result can be used as text without a check.
    EXPECT_STREQ(launcher_i18n_text(nullptr), "");
    EXPECT_STREQ(launcher_i18n_text("PLAY"), "PLAY");
    EXPECT_STREQ(launcher_hotkey_name(0), "Fullscreen");
    EXPECT_STREQ(launcher_hotkey_name(17), "Fast-forward toggle");
    // Names exist for 0 to 17; an index just outside either end gives a placeholder instead of
    // reading beyond the list.
    EXPECT_STREQ(launcher_hotkey_name(18), "?");
    EXPECT_STREQ(launcher_hotkey_name(-1), "?");
}

TEST(LauncherModelViews, PlayNeedsAUsableDiscAndBios)
{
    ScopedTempCwd tmp;
    const std::string disc = (fs::current_path() / "Game (USA).cue").string();
    // Exactly 3 * 1048576 bytes, which makes the label 3.00 MB, or 24 Mbit at eight bits to the
    // byte.
    std::ofstream(disc) << std::string(3 * 1048576, 'x');
    RecompLauncherCGameInfo info{};
    info.bios_choice = 1;
    info.bios_verify = verify_bios;
    info.disc_verify = verify_disc;
    RecompLauncherCSettings s{};
    LauncherModel m;
    // Set before init, because init already asks for the verdict of the disc it is given.
    s_verdict = 1;
    launcher_model_init(&m, &s, &info, "", disc.c_str());
    EXPECT_STREQ(m.display_name, "Game (USA).cue");
    EXPECT_STREQ(m.size_label, "3.00 MB (24 Mbit)");
    EXPECT_STREQ(m.disc_serial, "SLUS_000.01");
    EXPECT_TRUE(launcher_model_can_launch(&m));  // the built-in BIOS
    EXPECT_FALSE(launcher_model_bios_blocks_play(&m));

    s_verdict = 3;  // rejected
    // Choosing the same path again makes the model ask for a new verdict; changing the variable
    // alone would not reach it.
    launcher_model_set_rom(&m, disc.c_str());
    EXPECT_FALSE(launcher_model_can_launch(&m));
    s_verdict = 2;
    launcher_model_set_rom(&m, disc.c_str());
    EXPECT_TRUE(launcher_model_can_launch(&m));
    launcher_model_set_rom(&m, (fs::current_path() / "missing.cue").c_str());
    EXPECT_STREQ(m.size_label, "--");
    // The verdict is still 2 here, which allowed PLAY a moment ago, so it is the missing file that
    // blocks it.
    EXPECT_FALSE(launcher_model_can_launch(&m));
    launcher_model_set_rom(&m, nullptr);
    EXPECT_STREQ(m.display_name, "(none)");
    EXPECT_FALSE(m.game_file_chosen);
    launcher_model_set_rom(&m, disc.c_str());

    // A retail BIOS that must be built into the program first: the pick
    // asks to confirm, and once chosen it blocks PLAY (which explains).
    s_bios_prepare = 1;
    launcher_model_request_bios_path(&m, "/bios/retail.bin");
    EXPECT_TRUE(m.bios_confirm_open);
    // Until the dialog is accepted the old choice stays in force, so dismissing it could not leave
    // an unprepared BIOS selected.
    EXPECT_STREQ(m.settings.bios_path, "");
    launcher_model_bios_confirm_accept(&m);
    EXPECT_FALSE(m.bios_confirm_open);
    EXPECT_STREQ(m.settings.bios_path, "/bios/retail.bin");
    EXPECT_TRUE(launcher_model_bios_blocks_play(&m));
    EXPECT_FALSE(launcher_model_can_launch(&m));
    launcher_model_bios_play_prompt(&m);
    EXPECT_TRUE(m.bios_play_open);
    // Going back to the built-in image empties the path, and as that image needs no preparing,
    // PLAY is available again.
    launcher_model_bios_play_use_openbios(&m);
    EXPECT_FALSE(m.bios_play_open);
    EXPECT_STREQ(m.settings.bios_path, "");
    EXPECT_TRUE(launcher_model_can_launch(&m));

    // An image that is no BIOS keeps the previous choice.
    s_bios_ok = 0;
    s_bios_prepare = 0;
    launcher_model_request_bios_path(&m, "/bios/junk.bin");
    EXPECT_TRUE(m.bios_pick_rejected);
    // The verifier's own message is shown to explain the refusal.
    EXPECT_STREQ(m.bios_status, "Not a BIOS image");
    EXPECT_STREQ(m.settings.bios_path, "");
    // Put back for tests that may run later in this program.
    s_bios_ok = 1;
}

TEST(LauncherPictures, DecodeKeysTheBackgroundAndRefusesATruncatedFile)
{
    ScopedTempCwd tmp;
    // A 3 x 2 true-colour TGA, origin top left, 24 bits.
    std::string tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, 24, 0x20};
    // Stored as blue, green, red. Against the first pixel, the second differs by 24, 24 and 0 and
    // still counts as background. The fifth differs by 26 in blue and the last by 30 in red, so
    // both stay opaque.
    const unsigned char bgr[6][3] = {{10, 20, 30}, {34, 44, 30}, {200, 0, 0}, {10, 20, 30}, {36, 20, 30}, {0, 0, 0}};
    for (const auto &p : bgr)
        tga.append(reinterpret_cast<const char *>(p), 3);
    std::ofstream("pic.tga", std::ios::binary) << tga;
    // 24 bytes are the 18-byte header and two of the six pixels, so the header promises more data
    // than the file holds.
    std::ofstream("cut.tga", std::ios::binary) << tga.substr(0, 24);
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(launcher_picture_decode("pic.tga", 24, &px, &w, &h));
    ASSERT_EQ(w, 3);
    ASSERT_EQ(h, 2);
    // Within 24 of the top-left pixel on each channel: transparent.
    const int alpha[6] = {0, 0, 255, 0, 255, 255};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(px[i * 4 + 3], alpha[i]) << i;
    // The file starts a pixel with blue while the decoded buffer is red, green, blue, alpha, so
    // 200 must have moved from the first byte to the third.
    EXPECT_EQ(px[2 * 4 + 2], 200);  // blue stays blue
    ASSERT_TRUE(launcher_picture_decode("pic.tga", -5, &px, &w, &h));  // negative: exact matches only
    EXPECT_EQ(px[0 * 4 + 3], 0);
    EXPECT_EQ(px[3 * 4 + 3], 0);
    // This pixel was transparent with a tolerance of 24 but is not an exact match, so it stays
    // opaque now.
    EXPECT_EQ(px[1 * 4 + 3], 255);
    ASSERT_TRUE(launcher_picture_decode("pic.tga", LAUNCHER_PICTURE_NO_KEY, &px, &w, &h));
    EXPECT_EQ(px[3], 255);
    EXPECT_FALSE(launcher_picture_decode("cut.tga", LAUNCHER_PICTURE_NO_KEY, &px, &w, &h));
    EXPECT_FALSE(launcher_picture_decode("missing.tga", LAUNCHER_PICTURE_NO_KEY, &px, &w, &h));
    // The buffer still held the last good picture before the two failed calls, so a failure has to
    // empty it rather than leave old pixels behind.
    EXPECT_TRUE(px.empty());
    // Without a GL context nothing is uploaded: a zero texture.
    const LauncherTexture t = launcher_texture_load("pic.tga");
    EXPECT_EQ(t.id, 0u);
}
