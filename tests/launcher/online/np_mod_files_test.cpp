// The lobby's mod files without a window: which files the local player
// still has to select for the host's mods, the labels of another
// player's missing-file keys, the snapshot's count of them, and the
// lobby's game-file picker.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "launcher/online/np_lobby.h"
#include "launcher/online/np_mod_files.h"
#include "launcher/ui/launcher_picker.h"
#include "tests/launcher/mods/fake_mods.h"
#include "tests/launcher/online/online_fixture.h"
#include "tests/support/launcher_harness.h"
#include "tests/support/scoped_temp_cwd.h"

using namespace modsfake;

namespace {

// Tests script two sides and call the lobby code on the model between them: g.e.lobby_mods is the
// host's plan as the engine reports it, and mods.resources, keyed "package/feature", is what the
// local provider says those features need. Both are edited between calls, so the code under test
// has to read them afresh.
class LobbyModFiles : public ::testing::Test {
protected:
    void SetUp() override { g.m.mod_provider = mods.provider(); }

    // "package/feature/resource label" of every missing file, in order.
    std::vector<std::string> missing()
    {
        // Flattening a record into one string lets a single comparison check ids, label, package
        // name and order together, e.g. "hud/big/font Game X disc (HUD pack)".
        std::vector<std::string> out;
        for (const LobbyMissingFile &f : lobby_local_missing_files(&g.m, &g.e.table))
            out.push_back(f.package_id + "/" + f.feature_id + "/" + f.resource.id + " " + f.resource.label + " (" +
                          f.package_name + ")");
        return out;
    }

    // Declared before the game, so the temporary folder is entered first and left last.
    ScopedTempCwd tmp;
    OnlineGame g;
    FakeMods mods;
};

}  // namespace

TEST_F(LobbyModFiles, MissingFilesFollowThePlanOnePerLabel)
{
    // The third argument marks a resource as required and the fourth is a path already stored.
    // From hud/big that leaves font alone: opt is not required and have has its path.
    mods.resources["hud/big"] = {resource("font", "Game X disc", true), resource("opt", "Extra art", false),
                                 resource("have", "Game Y disc", true, "/discs/y.cue")};
    mods.resources["hud/small"] = {resource("font2", "Game X disc", true), resource("pal", "Palette", true)};
    mods.resources["music/all"] = {resource("cd", "Soundtrack CD", true)};
    mods.resources["far/x"] = {resource("z", "Far file", true)};
    // The empty items in ",big,,small," must add nothing. The music entry has a required file at
    // the provider, yet is skipped because its installed flag is 0.
    g.e.lobby_mods = {scripted_lobby_mod("hud", "HUD pack", 1, ",big,,small,"),
                      scripted_lobby_mod("music", "Music", 0, "all"),  // not installed here
                      scripted_lobby_mod("far", "Far", 1, ""),         // the lobby uses none of its features
                      scripted_lobby_mod("far", "Far", 1, "x")};
    // font2 is absent because font already stands for the label "Game X disc"; one selection
    // prompt per label is enough.
    EXPECT_EQ(missing(), (std::vector<std::string>{"hud/big/font Game X disc (HUD pack)",
                                                   "hud/small/pal Palette (HUD pack)", "far/x/z Far file (Far)"}));

    // A stored path no longer counts; a fetch that fails skips its entry.
    mods.resources["hud/big"][0].exists = 1;
    // Now font2 takes the label's place. A stored file must not use up its label, or the copy
    // still missing in hud/small would go unreported.
    EXPECT_EQ(missing(), (std::vector<std::string>{"hud/small/font2 Game X disc (HUD pack)",
                                                   "hud/small/pal Palette (HUD pack)", "far/x/z Far file (Far)"}));
    // Index 0 is the hud entry. The far file must still be listed, so a failed fetch moves on to
    // the next entry instead of ending the walk.
    g.e.lobby_mod_get_fails = 0;
    EXPECT_EQ(missing(), (std::vector<std::string>{"far/x/z Far file (Far)"}));
    g.e.lobby_mod_get_fails = -1;

    // An engine that fills every byte of an entry: each text is read
    // within its width.
    NetplayLobbyMod full;
    // No text in the entry has a terminator now, so a plain C-string read would run on into the
    // next field. The two flags are then given real values.
    std::memset(&full, 'N', sizeof full);
    full.installed = 1;
    full.builtin = 0;
    // The key matches if the package id is cut at 95 characters and the feature text at 191. One
    // character more or less would find no resource and leave the list empty.
    mods.resources[std::string(95, 'N') + "/" + std::string(191, 'N')] = {resource("n", "Full file", true)};
    g.e.lobby_mods = {full};
    const std::vector<LobbyMissingFile> files = lobby_local_missing_files(&g.m, &g.e.table);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].package_name, std::string(63, 'N'));

    // Any missing operation, a missing provider or table: nothing.
    struct Case {
        const char *what;
        std::function<void()> take;
    } cases[] = {
        {"lobby_mod_count", [&] { g.e.table.lobby_mod_count = nullptr; }},
        {"lobby_mod_get", [&] { g.e.table.lobby_mod_get = nullptr; }},
        {"feature_resource_count", [&] { mods.table.feature_resource_count = nullptr; }},
        {"feature_resource_get", [&] { mods.table.feature_resource_get = nullptr; }},
        {"provider", [&] { g.m.mod_provider = nullptr; }},
    };
    // Both tables are saved by value and put back after the call, so a round lacks just the one
    // piece it takes. The provider pointer is attached again because the last case clears it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RecompLauncherCNetplayCallbacks saved = g.e.table;
        const RecompLauncherCModProvider saved_mods = mods.table;
        c.take();
        // The plan still holds the full entry, which gave one file above, so an empty answer comes
        // from the piece taken away.
        EXPECT_TRUE(missing().empty());
        g.e.table = saved;
        mods.table = saved_mods;
        g.m.mod_provider = mods.provider();
    }
    EXPECT_TRUE(lobby_local_missing_files(&g.m, nullptr).empty());
    EXPECT_TRUE(lobby_local_missing_files(nullptr, &g.e.table).empty());
}

TEST_F(LobbyModFiles, PeerKeysBecomeReadableLabels)
{
    // A peer sends keys, not labels; the readable text comes from the local provider's required
    // resources for the same feature.
    mods.resources["hud/big"] = {resource("a", "Game X disc", true), resource("b", "Extra art", false)};
    mods.resources["hud/dup"] = {resource("c", "Game X disc", true), resource("d", "Palette", true)};
    mods.resources["hud/optional"] = {resource("e", "Only optional", false)};
    struct Case {
        const char *keys;
        const char *labels;
    } cases[] = {
        {"", ""},
        {"hud/big", "Game X disc"},
        {"hud/big;hud/dup", "Game X disc, Palette"},
        {";;hud/none;;", "none"},               // no resources: the feature id
        {"hud/optional", "optional"},           // no required resource: the feature id
        {"noslash;hud/big", "Game X disc"},     // a key without a slash adds nothing
        {"noslash", ""},
        {"hud/big/deeper", "big/deeper"},       // split at the first slash
        {"a/x;b/x", "x"},                       // one label once
    };
    // For "hud/big;hud/dup" the first key gives "Game X disc", the second repeats it and adds
    // "Palette", so the result is "Game X disc, Palette".
    for (const Case &c : cases)
        EXPECT_EQ(lobby_files_labels(&g.m, c.keys), c.labels) << c.keys;
    EXPECT_EQ(lobby_files_labels(&g.m, nullptr), "");
    g.m.mod_provider = nullptr;
    EXPECT_EQ(lobby_files_labels(&g.m, "hud/big;hud/dup"), "big, dup") << "without a provider: feature ids";
    EXPECT_EQ(lobby_files_labels(nullptr, "hud/big"), "big");
}

TEST_F(LobbyModFiles, SnapshotCountsFilesAndNamesEachPackageOnce)
{
    mods.resources["hud/big"] = {resource("a", "Game X disc", true), resource("b", "Palette", true)};
    mods.resources["bgm/all"] = {resource("c", "Soundtrack", true)};
    // No lobby mod uses seat/f, so it stays out of the local count. It is there to give Bo's first
    // key a label, while seat/g has no resources and falls back to "g".
    mods.resources["seat/f"] = {resource("s", "Seat file", true)};
    g.e.lobby_mods = {scripted_lobby_mod("hud", "HUD pack", 1, "big"), scripted_lobby_mod("bgm", "Music", 1, "all")};
    g.e.is_host = 1;
    NetplayMember peer = scripted_member(1, "Bo");
    peer.mods_known = 1;
    peer.missing_mod_files = 1;
    scripted_text(peer.missing_files, "seat/f;seat/g");
    g.e.members = {scripted_member(0, "Ana", 1, 0, 1, 1), peer};
    LobbySnapshot s;
    np_lobby_snapshot(&g.m, &g.e.table, &s);
    // Two files from hud/big and one from bgm/all make 3, but the text names HUD pack once.
    EXPECT_EQ(s.local_missing_files, 3);
    EXPECT_STREQ(s.local_missing_files_text, "HUD pack, Music");
    EXPECT_STREQ(s.players_missing_files_text, "Bo (Seat file, g)");
    // Bo lacks files too; the local player's own missing files decide the message.
    EXPECT_STREQ(np_lobby_play_blocker(s), "Select the files this lobby's mods need first");
}

TEST_F(LobbyModFiles, GamePickerTitleAndPatterns)
{
    ScopedEnv no_dialogs("PATH", "/nonexistent");  // every pick goes to the built-in browser
    static const char *const game_patterns[] = {"*.cue", "*.chd"};
    const LauncherSystemProfile *psx = launcher_profile_psx();
    // The second case takes its expected patterns from this profile. With an empty list it could
    // not be told from the case that has no patterns.
    ASSERT_GT(psx->media_pattern_count, 0);
    struct Case {
        const char *noun;
        bool game_list;
        bool profile;
        const char *title;
        std::vector<std::string> patterns;
        std::string filter;
    } cases[] = {
        {"Disc", true, true, "Select Disc", {"*.cue", "*.chd"}, "Game discs"},
        {nullptr, false, true, "Select ROM",
         std::vector<std::string>(psx->media_patterns, psx->media_patterns + psx->media_pattern_count),
         psx->media_picker_label ? psx->media_picker_label : ""},
        {"", false, false, "Select ROM", {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        // Closes the previous round's picker, which would otherwise satisfy the open check below
        // even if nothing was opened.
        g_picker = BuiltinPickerState{};
        g.m.media_noun = c.noun;
        g.m.game_media_patterns = c.game_list ? game_patterns : nullptr;
        g.m.game_media_pattern_count = c.game_list ? 2 : 0;
        g.m.game_media_picker_label = c.game_list ? "Game discs" : nullptr;
        g.m.profile = c.profile ? psx : nullptr;
        lobby_pick_game_rom(&g.m);
        ASSERT_TRUE(g_picker.open);
        EXPECT_STREQ(g_picker.title, c.title);
        EXPECT_EQ(g_picker.patterns, c.patterns);
        EXPECT_EQ(g_picker.filter_label, c.filter);
    }
    // The picked file becomes the game file.
    std::ofstream("picked.cue", std::ios::binary) << std::string(2352 * 16, '\0');
    // Finishing the browser runs the pick left open by the last round, so this also covers a model
    // without profile or patterns.
    builtin_picker_finish("picked.cue");
    EXPECT_STREQ(g.m.game_file_path, "picked.cue");
    // The picker state is global and outlives the test.
    g_picker = BuiltinPickerState{};
}
