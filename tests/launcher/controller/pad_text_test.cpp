// The tables behind the controller pages: the texts of pad binding codes
// (SDL2's own gamepad strings), the shortcut tables' controller column,
// the deadzone slider's range, the list of buttons sharing a key, the
// hotkeys panel's rows and columns, and the source list built from the
// binding store's known pads.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/launcher/controller/controller_fixture.h"

namespace {

// Returns the label through a 96-byte buffer, so a text read this way has at most 95 characters
// before the terminator.
std::string pad_text(int code)
{
    char out[96];
    settings_pad_label(code, out, sizeof out);
    return out;
}

}  // namespace

TEST(PadCodeText, SingleButtonsAxesAndChords)
{
    // Codes 1 to 99 hold a button index plus one. From 100 up, an axis code is 100 + 2 * axis,
    // plus 1 for the positive end: 111 is axis 5 pushed up. From 1000 up, the rest is a bit mask
    // of buttons: 1272 - 1000 = 272 = bits 4 and 8, select and r3. An empty mask, 1000 itself,
    // reads as unbound.
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {0, "(unbound)"},       {-7, "(unbound)"},  {1, "a"},           {5, "select"},       {8, "l3"},
        {9, "r3"},              {10, "l1"},         {11, "r1"},         {101, "leftx+"},     {100, "leftx-"},
        {111, "righttrigger+"}, {150, "axis-"},     {1272, "select + r3"}, {1000, "(unbound)"},
        {1000 + 3, "a + b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pad_text(c.code), c.text) << "code " << c.code;
    // Buttons SDL has no string for fall back to "button".
    EXPECT_STREQ(settings_pad_button_label(40), "button");
    EXPECT_STREQ(settings_pad_button_label(-1), "button");
    // Every button held: the joined text stops at 95 characters and ends
    // on a whole label.
    const std::string all = pad_text(1000 + 0x3FFFFF);
    EXPECT_LE(all.size(), 95u);
    // rfind with position 0 matches only at the start, so this is a prefix test; names follow bit
    // order from the lowest bit.
    EXPECT_EQ(all.rfind("a + b + x", 0), 0u) << all;
    // A small caller buffer is cut, not overrun.
    char tiny[6];
    // Six bytes leave room for five characters and the terminator, so "select + r3" is cut inside
    // its first name.
    settings_pad_label(1272, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "selec");
}

TEST(PadCodeText, ShortcutsPrefixSelectOnlyForSingleInputs)
{
    ControllerGame g;
    // Button and axis codes below 1000 get the prefix, even 999, an odd code and so a positive
    // axis end. A chord already names all its buttons and an unbound shortcut has none to press,
    // so both stay bare.
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {10, "select + l1"}, {1, "select + a"}, {999, "select + axis+"}, {101, "select + leftx+"},
        {1272, "select + r3"}, {1000 + 2048 + 4096, "dpup + dpdown"}, {0, "(unbound)"},
    };
    for (const auto &c : cases) {
        char out[112];
        shortcut_pad_text(&g.m, c.code, out, sizeof out);
        EXPECT_STREQ(out, c.text) << "code " << c.code;
    }
    // Other consoles never prefix.
    LauncherSystemProfile other = *launcher_profile_psx();
    // The copy differs from the PlayStation profile in its id alone; every other field stays
    // equal.
    other.id = "snes";
    g.m.profile = &other;
    char out[112];
    shortcut_pad_text(&g.m, 10, out, sizeof out);
    EXPECT_STREQ(out, "l1");
}

TEST(AssistPadColumn, ShownForPlayerOnesConnectedGamepad)
{
    ControllerGame g;
    LauncherModel &m = g.m;
    LauncherSystemProfile other = *launcher_profile_psx();
    other.id = "n64";
    LauncherPadInfo pad{};
    pad.instance_id = 0;
    std::snprintf(pad.guid, sizeof pad.guid, "%s", "0300aaaa");
    // The polled pad has instance id 0 and GUID 0300aaaa. Id 0 is a real pad, while -1 leaves the
    // match to the GUID, which ignores letter case. The first row shows the column with a keyboard
    // player and no pads, because the check applies to the PlayStation profile only.
    const struct {
        const char *what;
        bool other_profile;
        int source;
        const char *guid;
        int32_t id;
        int pads;
        bool want;
    } cases[] = {
        {"another console", true, 1, "", -1, 0, true},
        {"keyboard", false, 1, "", -1, 1, false},
        {"gamepad, nothing polled", false, 2, "0300aaaa", -1, 0, false},
        {"gamepad found by its id", false, 2, "", 0, 1, true},
        {"gamepad found by its GUID", false, 2, "0300AAAA", -1, 1, true},
        {"gamepad unplugged", false, 2, "0300bbbb", -1, 1, false},
    };
    for (const auto &c : cases) {
        m.profile = c.other_profile ? &other : launcher_profile_psx();
        m.settings.player_source[0] = c.source;
        std::snprintf(m.settings.gamepad_name[0], sizeof m.settings.gamepad_name[0], "%s", c.guid);
        m.player_pad_id[0] = c.id;
        // The entry is filled even when the count is 0, so the "nothing polled" row proves that
        // entries past g_pad_count are ignored although the GUID matches.
        g_pads[0] = pad;
        g_pad_count = c.pads;
        EXPECT_EQ(assist_pad_column_available(&m), c.want) << c.what;
    }
    EXPECT_TRUE(assist_pad_column_available(nullptr));
    // The pad list is global, so the count goes back to 0 to keep this pad out of later tests.
    g_pad_count = 0;
}

TEST(ControllerTables, DeadzoneRangeAndSharedKeys)
{
    // The slider ends at 50 until the stored value exceeds it; 51 already widens the range to 100,
    // so the value still fits.
    const int dz[][2] = {{75, 100}, {40, 50}, {50, 50}, {51, 100}, {0, 50}, {100, 100}};
    for (const auto &c : dz)
        EXPECT_EQ(deadzone_slider_max(c[0]), c[1]) << c[0];

    ControllerGame g;
    LauncherModel &m = g.m;
    // Each button starts with a key of its own, F1 to F24, so the only sharing is what the next
    // lines add.
    for (int b = 0; b < 24; ++b) {
        std::snprintf(m.key_label[0][b], 32, "F%d", b + 1);
        m.alt_label[0][b][0] = '\0';
    }
    std::snprintf(m.key_label[0][POS_CROSS], 32, "K");
    std::snprintf(m.alt_label[0][POS_CIRCLE], 32, "K");
    // Main and alternate labels count alike: Cross has K in the first column and Circle in the
    // second.
    EXPECT_EQ(key_label_uses(&m, 0, "K"), 2);
    char list[160];
    // The arguments after the player are the button and its column, 0 main or 1 alternate. The
    // cell asked about is left out of its own list.
    shared_key_list(&m, 0, POS_CROSS, 0, list, sizeof list);
    EXPECT_STREQ(list, "Circle");
    shared_key_list(&m, 0, POS_CIRCLE, 1, list, sizeof list);
    EXPECT_STREQ(list, "Cross");
    shared_key_list(&m, 0, POS_SQUARE, 0, list, sizeof list);
    EXPECT_STREQ(list, "") << "F8 is bound once";

    // One key on every slot: the list stops before 160 characters, on a
    // whole name.
    for (int b = 0; b < 24; ++b) {
        std::snprintf(m.key_label[0][b], 32, "J");
        std::snprintf(m.alt_label[0][b], 32, "J");
    }
    // Up still appears when its main cell is asked about, because its alternate cell holds J too.
    // A button with J in both columns is named once.
    shared_key_list(&m, 0, 0, 0, list, sizeof list);
    const std::string s = list;
    EXPECT_LT(s.size(), 160u);
    EXPECT_GT(s.size(), 120u);
    EXPECT_EQ(s.rfind("Up, Down, Left, Right, Triangle", 0), 0u) << s;
    EXPECT_NE(s.back(), ' ');
    std::string full;
    for (int b = 0; b < 24; ++b)
        full += std::string(full.empty() ? "" : ", ") + m.profile->pad_buttons[b].name;
    EXPECT_EQ(full.rfind(s, 0), 0u);
    // The two characters after the cut must be a separator, which also proves that the full list
    // is longer than what fitted.
    EXPECT_EQ(full.compare(s.size(), 2, ", "), 0) << "cut between two names";
}

TEST(HotkeysPanel, VisibleSetAndColumns)
{
    // The pairs straddle both thresholds, 560 and 840; the result never drops below one column or
    // rises above three.
    const struct {
        float width;
        int cols;
    } widths[] = {{0, 1}, {559, 1}, {560, 2}, {839, 2}, {840, 3}, {5000, 3}};
    for (const auto &c : widths)
        EXPECT_EQ(hotkeys_columns(c.width), c.cols) << c.width;

    ControllerGame g;
    LauncherModel &m = g.m;
    EXPECT_EQ(hotkeys_visible_mask(&m), 0x2C391u);
    EXPECT_EQ(__builtin_popcount(hotkeys_visible_mask(&m)), 8);
    m.solar_offered = 1;
    // 0x3800 is bits 11 to 13, the three solar rows, which raise the count from 8 to 11.
    EXPECT_EQ(hotkeys_visible_mask(&m), 0x2C391u | 0x3800u);
    m.open_launcher_offered = 1;
    EXPECT_EQ(hotkeys_visible_mask(&m), 0x2C391u | 0x3800u | 0x10000u);
    m.profile = nullptr;
    // Both offers are cleared so that the mask for a missing profile, bits 0 to 10, shows without
    // the optional rows.
    m.solar_offered = m.open_launcher_offered = 0;
    EXPECT_EQ(hotkeys_visible_mask(&m), 0x7FFu);
}

TEST(SourceList, KnownPadsThenThePlayersThenPolledOnesUpToThirtyTwo)
{
    ControllerGame g;
    LauncherModel &m = g.m;
    {
        std::ofstream f(g.input);
        f << "[gamepads]\n";
        f << "03000000aaaa.name = Blue Pad\n03000000aaaa.custom = 1\n";
        f << "03000000bbbb.name = Gamepad\n";
        // With the two pads above this makes 42 known devices, ten more than the list can hold.
        for (int i = 0; i < 40; ++i)
            f << "0400" << i << ".name = Pad " << i << "\n";
    }
    // The store is read again only after the block has closed the stream, so the whole text is on
    // disk by then.
    launcher_binds_refresh(&m);
    LauncherPadInfo pads[2]{};
    // This pad shares its GUID with the known Blue Pad, so it marks that entry connected and gives
    // it id 7 instead of adding another.
    pads[0].instance_id = 7;
    std::snprintf(pads[0].name, sizeof pads[0].name, "SDL Name");
    std::snprintf(pads[0].guid, sizeof pads[0].guid, "03000000aaaa");
    pads[1].instance_id = 8;
    std::snprintf(pads[1].name, sizeof pads[1].name, "Gamepad");
    std::snprintf(pads[1].guid, sizeof pads[1].guid, "05000000cccc");
    for (int i = 0; i < 2; ++i)
        g_pads[i] = pads[i];
    g_pad_count = 2;

    LauncherSourceEntry list[kLauncherSourceListMax];
    const int n = launcher_source_list(&m, 0, list, kLauncherSourceListMax);
    EXPECT_EQ(n, 32) << "the list silently drops devices beyond 32";
    EXPECT_STREQ(list[0].name, "Blue Pad") << "a custom name stays";
    EXPECT_TRUE(list[0].connected);
    EXPECT_EQ(list[0].id, 7);
    EXPECT_STREQ(list[1].name, "Controller") << "\"Gamepad\" reads as Controller";
    EXPECT_FALSE(list[1].connected);

    // Few known pads: the player's own remembered pad, then polled ones.
    {
        // Opening the stream truncates the file, which drops the forty extra pads.
        std::ofstream f(g.input);
        f << "[gamepads]\n03000000aaaa.name = Blue Pad\n";
    }
    launcher_binds_refresh(&m);
    g.pad_player(1, "06000000dddd");
    std::snprintf(m.pad_name[1], sizeof m.pad_name[1], "Old Pad");
    // No polled pad has id 3 (they are 7 and 8), so the remembered entry keeps this id but counts
    // as disconnected.
    m.player_pad_id[1] = 3;
    const int k = launcher_source_list(&m, 1, list, kLauncherSourceListMax);
    // One known pad, the player's own and one polled pad make three; the polled 03000000aaaa is
    // already listed as known.
    ASSERT_EQ(k, 3);
    EXPECT_STREQ(list[1].guid, "06000000dddd");
    EXPECT_STREQ(list[1].name, "Old Pad");
    EXPECT_FALSE(list[1].connected);
    EXPECT_EQ(list[1].id, 3);
    EXPECT_STREQ(list[2].guid, "05000000cccc");
    EXPECT_STREQ(list[2].name, "Controller");
    EXPECT_TRUE(list[2].connected);
    g_pad_count = 0;
}
