// The model's game file and disc roster on real files.
#include <gtest/gtest.h>

#include <string>

#include "tests/launcher/pick/pick_fixture.h"
#include "tests/support/scoped_temp_cwd.h"

namespace {

// Runs the launcher model on real files: what choosing a game file sets on it, and how a disc
// roster and the chosen file follow each other. The host's disc check is replaced by verify_ok,
// which accepts any path, so the files only need a name and a size. Setting a path may trigger
// that check, and this shared counter shows whether it ran; since it is never reset, tests compare
// it with an earlier reading.
int s_verify_calls = 0;
// Ignores the path, so even a missing file gets a verdict of 1.
int verify_ok(const char *, RecompLauncherCDiscVerify *v)
{
    ++s_verify_calls;
    std::strcpy(v->serial, "SLUS_000.01");
    std::strcpy(v->region, "NTSC-U");
    v->identified = 1;
    v->verdict = 1;
    return 1;
}

// A game whose roster holds `count` discs numbered from 1, expected at
// the given paths (null: unknown).
struct RosterGame {
    // The game info points at this array, so the two live in one struct; a copy would still point
    // at the original's roster. It has room for at most 8 discs.
    RecompLauncherCDiscEntry roster[8] = {};
    HarnessGame g;
    RosterGame(int count, const char *const *expected = nullptr)
    {
        for (int i = 0; i < count; ++i)
            roster[i] = {i + 1, expected ? expected[i] : nullptr};
        g.info.disc_roster = roster;
        g.info.disc_roster_count = count;
        g.info.disc_verify = verify_ok;
        // Runs the initialisation with the roster and the check already in the info, so the model
        // starts out knowing its discs.
        launcher_model_init(&g.m, &g.settings, &g.info, "", "");
    }
};

}  // namespace

TEST(LauncherGameFile, SizeLabelDisplayNameAndVerdict)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    // 1048576 bytes are exactly 1 MB, and times 8 bits that makes 8 Mbit.
    make_file(here / "one.bin", 1048576);
    make_file(here / "empty.bin", 0);
    HarnessGame g;
    LauncherModel &m = g.m;
    g.info.disc_verify = verify_ok;
    const struct {
        std::string path;
        const char *size;
    } cases[] = {{(here / "one.bin").string(), "1.00 MB (8 Mbit)"},
                 {(here / "empty.bin").string(), "--"},
                 {(here / "missing.bin").string(), "--"}};
    for (const auto &c : cases) {
        launcher_model_set_rom(&m, c.path.c_str());
        EXPECT_STREQ(m.size_label, c.size) << c.path;
        // Chosen means that a path was set, not that it can be opened: this holds for the missing
        // file too.
        EXPECT_TRUE(m.game_file_chosen);
    }
    // The loop leaves its last case, the missing file, as the current choice.
    EXPECT_STREQ(m.display_name, "missing.bin");
    EXPECT_STREQ(m.disc_serial, "SLUS_000.01");
    EXPECT_EQ(m.disc_verdict, 1u);
    EXPECT_TRUE(launcher_model_rom_verified(&m));
    // A backslash separates folders here even on Linux, so a Windows path still shows only its
    // file name.
    launcher_model_set_rom(&m, "C:\\Games\\Disc One.cue");
    EXPECT_STREQ(m.display_name, "Disc One.cue");
    const std::string name(200, 'n');
    launcher_model_set_rom(&m, (here / name).string().c_str());
    // The name for display is cut from 200 to 127 letters, while the path itself is within the
    // limit.
    EXPECT_EQ(std::string(m.display_name), std::string(127, 'n'));
    launcher_model_set_rom(&m, nullptr);
    EXPECT_FALSE(m.game_file_chosen);
    EXPECT_STREQ(m.display_name, "(none)");
    EXPECT_STREQ(m.size_label, "--");
    // Clearing the choice also takes back the verdict of the file before it.
    EXPECT_EQ(m.disc_verdict, 0u);
    EXPECT_FALSE(launcher_model_rom_verified(&m));

    // A path longer than the launcher keeps is refused; the choice stays.
    launcher_model_set_rom(&m, (here / "one.bin").string().c_str());
    // 1 + 599 + 4 = 604 bytes.
    const std::string longer = "/" + std::string(599, 'p') + ".cue";
    launcher_model_set_rom(&m, longer.c_str());
    EXPECT_EQ(std::string(m.game_file_path), (here / "one.bin").string());
    EXPECT_STREQ(m.setup_error, "That path is too long for the launcher (more than 511 bytes).");
    launcher_model_set_rom(&m, (here / "one.bin").string().c_str());
    EXPECT_STREQ(m.setup_error, "") << "a new game file empties the message";
}

TEST(LauncherGameFile, RosterSelectionAndPaths)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    const std::string d1 = (here / "expected1.cue").string(), d2 = (here / "expected2.cue").string();
    // Only the first expected file is created, so disc 1 is ready and disc 2 has a path but no
    // file.
    make_file(d1, 10);
    const char *expected[] = {d1.c_str(), d2.c_str(), nullptr};
    RosterGame r(3, expected);
    LauncherModel &m = r.g.m;
    EXPECT_EQ(launcher_model_disc_count(&m), 3);
    EXPECT_EQ(launcher_model_disc_selected(&m), 0);
    // Indexes count from 0 and disc numbers from 1, so index 2 is disc 3. Index 3 is past the end
    // and gives 0, which is no disc's number.
    EXPECT_EQ(launcher_model_disc_number(&m, 2), 3);
    EXPECT_EQ(launcher_model_disc_number(&m, 3), 0);
    EXPECT_STREQ(launcher_model_disc_label(&m, 1), "Disc 2");
    EXPECT_STREQ(launcher_model_disc_label(&m, -1), "");
    EXPECT_STREQ(launcher_model_disc_path(&m, 1), d2.c_str());
    EXPECT_STREQ(launcher_model_disc_path(&m, 2), "");
    EXPECT_STREQ(launcher_model_disc_suggested_name(&m, 1), "expected2.cue");
    EXPECT_STREQ(launcher_model_disc_suggested_name(&m, 2), "");
    EXPECT_TRUE(launcher_model_disc_ready(&m, 0));
    EXPECT_FALSE(launcher_model_disc_ready(&m, 1));
    EXPECT_EQ(launcher_model_discs_ready_count(&m), 1);

    // Choosing a disc makes its path the game file; again changes nothing.
    launcher_model_select_disc(&m, 1);
    EXPECT_EQ(launcher_model_disc_selected(&m), 1);
    // The settings keep the disc's number, so index 1 is stored as 2.
    EXPECT_EQ(m.settings.disc_index, 2);
    EXPECT_STREQ(m.game_file_path, d2.c_str());
    const int calls = s_verify_calls;
    launcher_model_select_disc(&m, 1);
    // Selecting the same disc again must not run the disc check a second time.
    EXPECT_EQ(s_verify_calls, calls);

    // A path set for the selected disc becomes the game file; for another
    // disc it does not.
    const std::string mine = (here / "mine2.cue").string();
    make_file(mine, 10);
    launcher_model_set_disc_path(&m, 1, mine.c_str());
    EXPECT_STREQ(m.game_file_path, mine.c_str());
    EXPECT_TRUE(launcher_model_disc_ready(&m, 1));
    const std::string third = (here / "mine3.cue").string();
    launcher_model_set_disc_path(&m, 2, third.c_str());
    EXPECT_STREQ(m.game_file_path, mine.c_str());
    // The path is stored although no such file exists; readiness is a separate question.
    EXPECT_STREQ(launcher_model_disc_path(&m, 2), third.c_str());
    // The game file selects the disc it belongs to; another file becomes
    // the selected disc's own path.
    launcher_model_set_rom(&m, d1.c_str());
    // The selection moves from index 1 back to 0, because the path equals the one expected for
    // disc 1.
    EXPECT_EQ(launcher_model_disc_selected(&m), 0);
    const std::string other = (here / "other.cue").string();
    launcher_model_set_rom(&m, other.c_str());
    // No disc has this path, so the selection stays and disc 1 takes it over in place of its
    // expected file.
    EXPECT_EQ(launcher_model_disc_selected(&m), 0);
    EXPECT_STREQ(launcher_model_disc_path(&m, 0), other.c_str());
    // A path too long for a disc is refused.
    const std::string longer = "/" + std::string(520, 'q');
    launcher_model_set_disc_path(&m, 2, longer.c_str());
    EXPECT_STREQ(launcher_model_disc_path(&m, 2), third.c_str());
    EXPECT_STREQ(m.setup_error, "That path is too long for the launcher (more than 511 bytes).");

    // The settings' 1-based disc index picks the selection at start.
    r.g.settings.disc_index = 3;
    // The index 3 in the settings becomes selection 2.
    launcher_model_init(&m, &r.g.settings, &r.g.info, "", "");
    EXPECT_EQ(launcher_model_disc_selected(&m), 2);
    HarnessGame single;
    // Without a roster the selection is -1, since 0 would mean the first disc.
    EXPECT_EQ(launcher_model_disc_selected(&single.m), -1);
    EXPECT_EQ(launcher_model_disc_count(&single.m), 0);
    EXPECT_EQ(launcher_model_disc_count(nullptr), 0);
}

TEST(LauncherGameFile, SiblingDiscsAreFoundByTheirNumbers)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    // Two sets lie in one folder, so a search must follow the rest of the name and not just the
    // number.
    for (const char *f : {"Game (Disc 1).cue", "Game (Disc 2).cue", "Game (Disc 3).cue", "Other CD1.bin",
                          "Other CD2.bin"})
        make_file(here / f, 10);
    {
        // No expected paths are given, so all four slots start empty.
        RosterGame r(4);
        LauncherModel &m = r.g.m;
        EXPECT_EQ(launcher_model_autofill_sibling_discs(&m), 0) << "no disc located yet";
        launcher_model_set_disc_path(&m, 0, (here / "Game (Disc 1).cue").string().c_str());
        // Discs 2 and 3 are filled; the result counts the new paths only, not the disc that was
        // already there.
        EXPECT_EQ(launcher_model_autofill_sibling_discs(&m), 2);
        EXPECT_EQ(std::string(launcher_model_disc_path(&m, 1)), (here / "Game (Disc 2).cue").string());
        EXPECT_EQ(std::string(launcher_model_disc_path(&m, 2)), (here / "Game (Disc 3).cue").string());
        EXPECT_STREQ(launcher_model_disc_path(&m, 3), "") << "a missing Disc 4 is not filled";
        EXPECT_EQ(launcher_model_discs_ready_count(&m), 3);
        // Three slots are taken and the file for the fourth is still missing, so a second call
        // finds nothing to add.
        EXPECT_EQ(launcher_model_autofill_sibling_discs(&m), 0) << "filled slots stay";
    }
    {
        // "cd" in any letter case; the located disc need not be the first.
        RosterGame r(2);
        LauncherModel &m = r.g.m;
        // Index 1 is disc 2, so the search has to work backwards to CD1.
        launcher_model_set_disc_path(&m, 1, (here / "Other CD2.bin").string().c_str());
        EXPECT_EQ(launcher_model_autofill_sibling_discs(&m), 1);
        EXPECT_EQ(std::string(launcher_model_disc_path(&m, 0)), (here / "Other CD1.bin").string());
    }
}
