// The built-in file browser on temporary trees: its start folder, its
// listing and sorting in real frames, its three modes' confirmations and
// messages, and the life of a request's callback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/ui/launcher_picker.h"
#include "tests/launcher/pick/pick_fixture.h"
#include "tests/support/scoped_temp_cwd.h"

namespace {

// Opens requests on the built-in browser, drives it with scripted clicks and keys, and checks both
// the dumped widgets and the global g_picker. Because g_picker keeps its state between runs, a
// test can write its folder or name buffer directly and let the next run act on it. Answers are
// gathered in Calls, where a null path is recorded as "(null)". The callback holds a pointer to
// its Calls, so that object must outlive the request, and a request still open at the end of a
// test is finished there.
struct Calls {
    std::vector<std::string> got;
    PickCallback callback()
    {
        return [this](const char *p) {
            // Checked on each call, because a callback may open another request and must not find
            // the old one still open.
            EXPECT_FALSE(g_picker.open) << "the browser is closed before its callback runs";
            got.push_back(p ? p : "(null)");
        };
    }
};

// The title and on_pick stay unset; tests that need them fill them in before the request is moved
// into the browser.
PickRequest request(int mode, const std::string &start, std::vector<std::string> patterns = {},
                    const std::string &label = "")
{
    PickRequest r;
    r.mode = mode;
    r.start_path = start;
    r.patterns = std::move(patterns);
    r.filter_label = label;
    return r;
}

// Keeps one window and one model over several runs, so a test can look at g_picker between two
// scripts.
struct BrowserRun {
    LauncherHarness h;
    HarnessGame g;
    int n = 0;
    // Runs the window with the script, then a dump; returns the dump.
    std::string run(const std::string &script)
    {
        // The counter gives each run its own dump file, so a later run never reads an older dump.
        // The files land in the working folder, which the tests make temporary first.
        const std::string dump = (fs::current_path() / ("b" + std::to_string(n++) + ".json")).string();
        // The modal settles its size and place over its first frames.
        h.run(g.m, "wait 3; " + script + "; wait 1; dump " + dump);
        return harness_slurp(dump);
    }
};

// Gives the top edge of a row, so a smaller value means a row higher in the list. It uses EXPECT
// because ASSERT needs a function that returns void.
float row_y(const std::string &json, const std::string &id)
{
    const DumpedWidget w = dumped_widget(json, id);
    EXPECT_TRUE(w.found) << id;
    return w.y0;
}

}  // namespace

// The expected order is A, b, c, a.cue, B.cue: folders first, then files, each without regard to
// letter case. By byte value "B.cue" would come before "a.cue".
TEST(LauncherBuiltinPicker, ListsSortsAndFiltersInRealFrames)
{
    ScopedTempCwd tmp;
    const fs::path t = fs::current_path() / "tree";
    for (const char *d : {"b", "A", "c"})
        fs::create_directories(t / d);
    for (const char *f : {"a.cue", "B.cue", "disc.img", "Disc.CUE.bak"})
        make_file(t / f, 4);
    // The byte 0xFF occurs in no valid UTF-8 text, yet Linux allows it in a file name.
    make_file(t / "bad\xFF.cue", 4);
    BrowserRun b;
    ASSERT_TRUE(b.h.ok());
    Calls calls;
    PickRequest r = request(PICK_OPEN_FILE, t.string(), {"*.cue"}, "Cue sheets");
    r.title = "Select Disc";
    r.on_pick = calls.callback();
    open_builtin_picker(&b.g.m, std::move(r));
    const std::string j = b.run("wait 2");
    EXPECT_TRUE(dump_has_label(j, "Select Disc"));
    EXPECT_TRUE(dump_has_label(j, "Showing: Cue sheets"));
    EXPECT_TRUE(dump_has_label(j, "[Folder] A"));
    // Rows are looked up by their full path, while the label shows only the name.
    EXPECT_LT(row_y(j, (t / "A").string()), row_y(j, (t / "b").string()));
    EXPECT_LT(row_y(j, (t / "b").string()), row_y(j, (t / "c").string()));
    EXPECT_LT(row_y(j, (t / "c").string()), row_y(j, (t / "a.cue").string()));
    EXPECT_LT(row_y(j, (t / "a.cue").string()), row_y(j, (t / "B.cue").string()));
    EXPECT_FALSE(dumped_widget(j, (t / "disc.img").string()).found);
    // The pattern has to match the end of the name; a ".CUE" in the middle is not enough.
    EXPECT_FALSE(dumped_widget(j, (t / "Disc.CUE.bak").string()).found);
    // A name that is not UTF-8 shows a replacement mark and still selects.
    const DumpedWidget bad = dumped_widget(j, (t / "bad\xFF.cue").string());
    ASSERT_TRUE(bad.found);
    // The bytes EF BF BD are U+FFFD, put in place of the one bad byte.
    EXPECT_EQ(bad.label, "bad\xEF\xBF\xBD.cue");

    // A click on a file names it; on a folder lists it; Up goes back.
    b.run("click " + (t / "bad\xFF.cue").string() + "; wait 2");
    // The name keeps the original bytes, not the label's replacement mark, since the changed text
    // would name no existing file.
    EXPECT_EQ(std::string(g_picker.name), (t / "bad\xFF.cue").string());
    b.run("click [Folder] A; wait 2");
    EXPECT_EQ(std::string(g_picker.folder), (t / "A").string());
    // Entering a folder drops the earlier choice, so a confirm cannot deliver a file picked
    // elsewhere.
    EXPECT_STREQ(g_picker.name, "");
    b.run("click builtin_picker_up; wait 2");
    EXPECT_EQ(std::string(g_picker.folder), t.string());
    b.run("click " + (t / "a.cue").string() + "; wait 2; click builtin_picker_confirm; wait 2");
    EXPECT_FALSE(g_picker.open);
    // One entry for the whole test: browsing folders and selecting rows delivered nothing before
    // the confirm.
    EXPECT_EQ(calls.got, (std::vector<std::string>{(t / "a.cue").string()}));
}

TEST(LauncherBuiltinPicker, FoldersUpHomeAndMessages)
{
    ScopedTempCwd tmp;
    const fs::path t = fs::current_path() / "tree";
    fs::create_directories(t / "sub");
    make_file(t / "x.bin", 4);
    // Points HOME into the tree, so that the Home button has a known target.
    ScopedEnv home("HOME", t.string().c_str());
    BrowserRun b;
    ASSERT_TRUE(b.h.ok());
    Calls calls;
    // The start path is a file, so folder mode has to list the folder that holds it.
    PickRequest r = request(PICK_FOLDER, (t / "x.bin").string());
    r.on_pick = calls.callback();
    open_builtin_picker(&b.g.m, std::move(r));
    EXPECT_STREQ(g_picker.title, "Select folder");
    EXPECT_EQ(std::string(g_picker.folder), t.string());
    EXPECT_STREQ(g_picker.name, "") << "folder mode names no file";
    std::string j = b.run("wait 2");
    EXPECT_TRUE(dumped_widget(j, (t / "sub").string()).found);
    EXPECT_FALSE(dumped_widget(j, (t / "x.bin").string()).found) << "folders only";
    EXPECT_FALSE(dumped_widget(j, "builtin_picker_selected").found);
    EXPECT_EQ(dumped_widget(j, "builtin_picker_confirm").label, "Use this folder");

    // Up on the root stays there; Home goes to HOME.
    std::strcpy(g_picker.folder, "/");
    // The folder buffer was changed behind the browser's back; Up then works from the new text,
    // and the root is its own parent.
    b.run("click builtin_picker_up; wait 2");
    EXPECT_STREQ(g_picker.folder, "/");
    b.run("click builtin_picker_home; wait 2");
    EXPECT_EQ(std::string(g_picker.folder), t.string());

    // A missing folder: listed as nothing with its message; Enter in the
    // box and a confirm say why.
    std::strcpy(g_picker.folder, (t / "gone").string().c_str());
    // Waiting is enough for the listing to follow the changed buffer; no click is needed.
    j = b.run("wait 2");
    EXPECT_TRUE(dump_has_label(j, "Unable to open this folder."));
    // The click gives the box the focus, so that Return goes to it. Its message differs from the
    // one for the confirm button below, which shows which path ran.
    b.run("click builtin_picker_directory; wait 1; key Return; wait 2");
    EXPECT_STREQ(g_picker.status, "That folder does not exist or cannot be opened.");
    b.run("click builtin_picker_confirm; wait 2");
    EXPECT_STREQ(g_picker.status, "Open an existing folder first.");
    // A folder that may not be read lists nothing and says nothing.
    if (geteuid() != 0) {
        // Root may read a folder whatever its permission bits say, so this case is only run as
        // another user.
        fs::create_directories(t / "locked");
        fs::permissions(t / "locked", fs::perms::none);
        std::strcpy(g_picker.folder, (t / "locked").string().c_str());
        // Empties the message left by the refused confirm; otherwise the check below would see the
        // old text.
        g_picker.status[0] = '\0';
        j = b.run("wait 2");
        EXPECT_STREQ(g_picker.status, "");
        // Gives access back before anything else has to walk the tree.
        fs::permissions(t / "locked", fs::perms::owner_all);
    }
    std::strcpy(g_picker.folder, t.string().c_str());
    b.run("click [Folder] sub; wait 2");
    EXPECT_STREQ(g_picker.status, "") << "a row click clears the message";
    b.run("click builtin_picker_confirm; wait 2");
    // The confirm on the missing folder must have delivered nothing, or the list would hold two
    // entries.
    EXPECT_EQ(calls.got, (std::vector<std::string>{(t / "sub").string()}));
}

// Saving over an existing file takes two presses: the first only arms the button and asks. An edit
// in between disarms it, so the second press can never replace a file whose name was touched after
// the question.
TEST(LauncherBuiltinPicker, SaveModeArmsOverwriteAndEditsRearm)
{
    ScopedTempCwd tmp;
    const fs::path t = fs::current_path() / "cards";
    make_file(t / "out.mcd", 4);
    BrowserRun b;
    ASSERT_TRUE(b.h.ok());
    Calls calls;
    PickRequest r = request(PICK_SAVE_FILE, t.string(), {"*.mcd"});
    r.on_pick = calls.callback();
    open_builtin_picker(&b.g.m, std::move(r));
    EXPECT_STREQ(g_picker.title, "Save file");
    // A bare name is taken from the listed folder in this mode, so this one means cards/out.mcd,
    // which exists.
    std::strcpy(g_picker.name, "out.mcd");
    std::string j = b.run("wait 2; click builtin_picker_confirm; wait 2");
    EXPECT_TRUE(g_picker.overwrite_armed);
    EXPECT_STREQ(g_picker.status, "That file already exists. Press Overwrite to replace it.");
    EXPECT_EQ(dumped_widget(j, "builtin_picker_confirm").label, "Overwrite");
    // An edit of the name asks again.
    j = b.run("click builtin_picker_selected; wait 1; key End; wait 1; key Backspace; wait 1; text d; wait 2");
    // Backspace removes the "d" and typing puts it back. The name ends as it began, so the edit
    // itself disarms, not a different text.
    EXPECT_STREQ(g_picker.name, "out.mcd");
    EXPECT_FALSE(g_picker.overwrite_armed);
    EXPECT_EQ(dumped_widget(j, "builtin_picker_confirm").label, "Save here");
    EXPECT_TRUE(dump_has_label(j, "That file already exists. Press Overwrite to replace it.")) << "edits keep it";
    b.run("click builtin_picker_confirm; wait 2");
    EXPECT_TRUE(g_picker.overwrite_armed);
    // Two confirms so far, and both only armed the button.
    EXPECT_TRUE(calls.got.empty());

    // Refusals that keep the browser open.
    std::strcpy(g_picker.name, "/no/such/folder/out.mcd");
    // The name carries its own folder, and that folder is checked rather than the listed one,
    // which does exist.
    b.run("click builtin_picker_confirm; wait 2");
    EXPECT_STREQ(g_picker.status, "That folder does not exist.");
    std::strcpy(g_picker.name, "");
    b.run("click builtin_picker_confirm; wait 2");
    EXPECT_STREQ(g_picker.status, "Type a file name to save as.");
    // 700 bytes are over the 511-byte limit for a path. The name buffer has to hold them with
    // their terminator, 701 bytes, for the copy below.
    const std::string longer(700, 'n');
    std::strcpy(g_picker.name, longer.c_str());
    b.run("click builtin_picker_confirm; wait 2");
    EXPECT_STREQ(g_picker.status, "That path is too long for the launcher (more than 511 bytes).");
    EXPECT_TRUE(g_picker.open);
    EXPECT_TRUE(calls.got.empty());

    // A new name in the listed folder is delivered at once.
    std::strcpy(g_picker.name, "new.mcd");
    b.run("click builtin_picker_confirm; wait 2");
    // A single entry also shows that none of the refusals above reached the callback.
    EXPECT_EQ(calls.got, (std::vector<std::string>{(t / "new.mcd").string()}));
}

// Unlike save mode, open mode does not join a bare name to the listed folder: "t.cue" exists there
// and is refused, while "w.cue" is found in the working folder.
TEST(LauncherBuiltinPicker, OpenModeTakesABareNameFromTheWorkingFolder)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    make_file(here / "w.cue", 4);
    make_file(here / "listed" / "t.cue", 4);
    make_file(here / "listed" / "t.img", 4);
    BrowserRun b;
    ASSERT_TRUE(b.h.ok());
    Calls calls;
    PickRequest r = request(PICK_OPEN_FILE, (here / "listed").string(), {"*.cue"}, "Cue sheets");
    r.on_pick = calls.callback();
    // The browser opens without a model too.
    open_builtin_picker(nullptr, std::move(r));
    std::strcpy(g_picker.name, "t.cue");
    b.run("wait 2; click builtin_picker_confirm; wait 2");
    EXPECT_STREQ(g_picker.status, "Select an existing file matching: Cue sheets");
    // This file exists, so only the pattern can be the reason for the refusal.
    std::strcpy(g_picker.name, (here / "listed" / "t.img").string().c_str());
    b.run("click builtin_picker_confirm; wait 2");
    EXPECT_STREQ(g_picker.status, "Select an existing file matching: Cue sheets") << "a file the patterns reject";
    // The patterns stay in force; without a label the message just has nothing to name them by.
    g_picker.filter_label.clear();
    b.run("click builtin_picker_confirm; wait 2");
    EXPECT_STREQ(g_picker.status, "Select an existing file of the right type.");
    std::strcpy(g_picker.name, "w.cue");
    b.run("click builtin_picker_confirm; wait 2");
    // The path is delivered as typed, not made absolute.
    EXPECT_EQ(calls.got, (std::vector<std::string>{"w.cue"}));
}

TEST(LauncherBuiltinPicker, StartFolderChainAndTitles)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    make_file(here / "games" / "game.cue", 4);
    make_file(here / "app" / "Game.AppImage", 4);
    fs::create_directories(here / "home");
    // A folder with a disc sheet's ending, used to check that the name alone does not make it a
    // game file.
    fs::create_directories(here / "dir.cue");
    HarnessGame g;
    LauncherModel &m = g.m;
    ScopedEnv app("RECOMP_APPIMAGE_PATH", (here / "app" / "Game.AppImage").string().c_str());
    ScopedEnv home("HOME", (here / "home").string().c_str());
    // Joins folder and name into one text, so each check covers both. Each call replaces the
    // request before it; these have no callback to lose.
    const auto open = [&](int mode, const std::string &start, LauncherModel *model) {
        open_builtin_picker(model, request(mode, start));
        return std::string(g_picker.folder) + "|" + g_picker.name;
    };
    const std::string game = (here / "games" / "game.cue").string();
    // The start path: a file names itself (not in folder mode), a folder is listed.
    EXPECT_EQ(open(PICK_OPEN_FILE, game, nullptr), (here / "games").string() + "|" + game);
    EXPECT_EQ(open(PICK_SAVE_FILE, game, nullptr), (here / "games").string() + "|" + game);
    // The same file gives the same folder, but in folder mode no name.
    EXPECT_EQ(open(PICK_FOLDER, game, nullptr), (here / "games").string() + "|");
    EXPECT_EQ(open(PICK_OPEN_FILE, (here / "home").string(), nullptr), (here / "home").string() + "|");
    // A missing start path: the chosen game file, then the program's
    // folder, then HOME, then the working folder.
    launcher_model_set_rom(&m, game.c_str());
    // The name is filled from the fallback as well, not only the folder.
    EXPECT_EQ(open(PICK_OPEN_FILE, "/missing/x.cue", &m), (here / "games").string() + "|" + game);
    launcher_model_set_rom(&m, (here / "dir.cue").string().c_str());
    EXPECT_EQ(open(PICK_OPEN_FILE, "", &m), (here / "app").string() + "|") << "a folder is no game file";
    {
        // A null value removes the variable for the rest of this block. The guards are undone in
        // reverse order, so HOME gets its earlier value back even though it is set twice here.
        ScopedEnv no_app("RECOMP_APPIMAGE_PATH", nullptr);
        EXPECT_EQ(open(PICK_OPEN_FILE, "", &m), (here / "home").string() + "|");
        // A HOME that names a missing folder is passed over like one that is not set.
        ScopedEnv gone_home("HOME", (here / "nohome").string().c_str());
        EXPECT_EQ(open(PICK_OPEN_FILE, "", &m), here.string() + "|");
        ScopedEnv no_home("HOME", nullptr);
        EXPECT_EQ(open(PICK_OPEN_FILE, "", nullptr), here.string() + "|");
    }
    EXPECT_TRUE(g_picker.focus_name);
    // Titles by mode when the request has none.
    EXPECT_STREQ((open(PICK_SAVE_FILE, "", nullptr), g_picker.title), "Save file");
    // The comma operator opens the request first and only then reads the title it set.
    EXPECT_STREQ((open(PICK_FOLDER, "", nullptr), g_picker.title), "Select folder");
    EXPECT_STREQ((open(PICK_OPEN_FILE, "", nullptr), g_picker.title), "Select file");
    PickRequest r = request(PICK_OPEN_FILE, "");
    r.title = std::string(120, 't');
    open_builtin_picker(nullptr, std::move(r));
    // 120 letters are cut to 95; the title is shortened, where a path that is too long is refused.
    EXPECT_EQ(std::string(g_picker.title), std::string(95, 't'));
    // Leaves no open browser behind in the shared g_picker.
    builtin_picker_finish(nullptr);
}

TEST(LauncherBuiltinPicker, ASecondRequestDropsTheFirstCallback)
{
    ScopedTempCwd tmp;
    BrowserRun b;
    ASSERT_TRUE(b.h.ok());
    int first = 0;
    // The count tells how many owners are left: this variable and the copy inside the callback
    // make 2. When the browser destroys the callback it falls to 1.
    auto alive = std::make_shared<int>(0);
    PickRequest one = request(PICK_OPEN_FILE, "");
    one.on_pick = [&first, alive](const char *) { ++first; };
    open_builtin_picker(nullptr, std::move(one));
    EXPECT_EQ(alive.use_count(), 2);
    Calls calls;
    PickRequest two = request(PICK_FOLDER, "");
    two.on_pick = calls.callback();
    open_builtin_picker(nullptr, std::move(two));
    EXPECT_EQ(alive.use_count(), 1) << "the first callback is destroyed";
    b.run("wait 2; click builtin_picker_cancel; wait 2");
    // The replaced request is dropped without an answer; it does not even get a null for a cancel.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(calls.got, (std::vector<std::string>{"(null)"}));
    EXPECT_FALSE(g_picker.open);

    // A callback that opens a new request leaves that one open.
    Calls later;
    PickRequest chain = request(PICK_FOLDER, "");
    // Runs while the browser is finishing the first request. That request must be taken out of
    // g_picker before the call, or the clean-up would close the one opened here.
    chain.on_pick = [&later](const char *) {
        PickRequest next = request(PICK_SAVE_FILE, "");
        next.on_pick = later.callback();
        open_builtin_picker(nullptr, std::move(next));
    };
    open_builtin_picker(nullptr, std::move(chain));
    const std::string j = b.run("wait 2; click builtin_picker_cancel; wait 3");
    EXPECT_TRUE(g_picker.open);
    EXPECT_EQ(g_picker.mode, PICK_SAVE_FILE);
    EXPECT_EQ(dumped_widget(j, "builtin_picker_confirm").label, "Save here");
    // Finishing answers the second request, and must happen while its Calls object still exists.
    builtin_picker_finish(nullptr);
    EXPECT_EQ(later.got, (std::vector<std::string>{"(null)"}));
}
