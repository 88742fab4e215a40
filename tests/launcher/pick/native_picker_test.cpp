// The desktop dialogs through stand-in zenity and kdialog programs: what
// they are given, what their answers become, and the game panel's Browse
// button in real frames with a disc built by the project's disc tool.
#include <gtest/gtest.h>

#include <fstream>

#include <string>
#include <vector>

#include "host/launcher_callbacks.h"
#include "host/launcher_profile.h"
#include "launcher/launcher_native_picker.h"
#include "launcher/ui/launcher_picker.h"
#include "platform/process.h"
#include "tests/launcher/pick/pick_fixture.h"
#include "tests/support/scoped_temp_cwd.h"

namespace {

std::vector<std::string> s_boxes;
void record_box(const char *title, const char *text) { s_boxes.push_back(std::string(title) + "|" + text); }

// Catches warning boxes for as long as it lives. The list is emptied at the start, so the counts
// in a test do not depend on the tests before it.
struct BoxSink {
    BoxSink()
    {
        s_boxes.clear();
        launcher_warning_set_box_sink(record_box);
    }
    ~BoxSink() { launcher_warning_set_box_sink(nullptr); }
};

// The whole text the panel must pass: a label that lists the endings, then a bar and the patterns
// in zenity's form.
const char kFilter[] = "PlayStation disc (*.cue, *.bin, *.iso, *.car, *.chd) | *.cue *.bin *.iso *.car *.chd";

// A small disc image (raw sectors and cue sheet) from the project's tool,
// booting a PS-X EXE of one sector of text (the BIOS would start it).
std::string make_disc(const fs::path &dir)
{
    make_file(dir / "src" / "README.TXT", 100);
    // 4096 bytes: a header of 2048 and one sector of 2048 for the text.
    std::string exe(4096, '\0');
    exe.replace(0, 8, "PS-X EXE");
    // The start address and the load address, both 0x80010000 in little-endian order. The explicit
    // length of 4 is needed because a string built from the literal alone would end at its first
    // zero byte.
    for (const int at : {0x10, 0x18})
        exe.replace(at, 4, std::string("\x00\x00\x01\x80", 4));
    // The text size in little-endian order: 0x800, or 2048 bytes.
    exe.replace(0x1C, 4, std::string("\x00\x08\x00\x00", 4));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool reads it.
    std::ofstream(dir / "boot.exe", std::ios::binary) << exe;
    const std::string bin = (dir / "game.bin").string();
    std::string err;
    const int rc = platform_process_run({KV_PYTHON, KV_MKDISC, "--root", (dir / "src").string(), "--boot",
                                         (dir / "boot.exe").string(), "-o", bin},
                                        nullptr, nullptr, &err);
    EXPECT_EQ(rc, 0) << err;
    // The tool is told only the name of the .bin; the cue sheet is expected beside it.
    return (dir / "game.cue").string();
}

}  // namespace

TEST(LauncherDesktopPicker, TheGamePanelBrowsesThroughTheDesktopDialog)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    const std::string cue = make_disc(here);
    StandinDialog zenity(here / "bin", "zenity");
    ScopedEnv path("PATH", ((here / "bin").string() + ":/usr/bin:/bin").c_str());
    LauncherHarness h;
    ASSERT_TRUE(h.ok());
    HarnessGame g;
    LauncherModel &m = g.m;
    // The host's real check runs here, which is why this test needs a properly built disc.
    g.info.disc_verify = ae_disc_verify;
    g_native_picker_failed = false;
    ASSERT_TRUE(launcher_native_file_picker_available());

    // Picked: the disc becomes the game file and the host verifies it.
    zenity.answer(cue, 0);
    const std::string d1 = (here / "picked.json").string();
    EXPECT_EQ(h.run(m, "wait 2; click game_browse; wait 3; dump " + d1), 2);
    EXPECT_STREQ(m.game_file_path, cue.c_str());
    const std::string j1 = harness_slurp(d1);
    EXPECT_TRUE(dump_has_label(j1, "Disc verified")) << j1;
    EXPECT_TRUE(dump_has_label(j1, "game.cue")) << j1;
    EXPECT_FALSE(dump_has_label(j1, "No desktop file picker (zenity/kdialog) found."));
    const std::vector<std::string> argv = zenity.argv();
    EXPECT_TRUE(has_arg(argv, "--file-selection"));
    EXPECT_TRUE(has_arg(argv, "--title=Select Disc"));
    EXPECT_TRUE(has_arg(argv, std::string("--file-filter=") + kFilter));
    // Opening a disc must not ask for a save dialog.
    EXPECT_FALSE(has_arg(argv, "--save"));

    // Cancelled: nothing changes.
    zenity.answer("", 1);
    EXPECT_EQ(h.run(m, "wait 2; click game_browse; wait 3"), 2);
    // Shows that the unchanged path comes from a cancelled dialog and not from a click that
    // missed.
    EXPECT_TRUE(zenity.ran());
    EXPECT_STREQ(m.game_file_path, cue.c_str());
    // A cancel is an answer, not a failure, so the desktop dialog stays in use.
    EXPECT_FALSE(g_native_picker_failed);
    EXPECT_FALSE(g_picker.open);

    // A dialog that fails opens the built-in browser at once; from then on
    // the panel offers the built-in button.
    zenity.answer("", 255);
    // The exit code 255 is neither a choice nor a cancel, so it counts as a dialog that could not
    // run.
    const std::string d2 = (here / "failed.json").string();
    EXPECT_EQ(h.run(m, "wait 2; click game_browse; wait 3; dump " + d2), 2);
    EXPECT_TRUE(g_native_picker_failed);
    EXPECT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select Disc");
    EXPECT_STREQ(g_picker.name, cue.c_str()) << "starts from the chosen game file";
    const std::string j2 = harness_slurp(d2);
    EXPECT_TRUE(dump_has_label(j2, "The desktop file picker could not run.")) << j2;
    EXPECT_TRUE(dump_has_label(j2, "Browse For Disc (built-in)")) << j2;
    EXPECT_TRUE(dump_has_label(j2, "Use selected file")) << j2;
    EXPECT_STREQ(m.game_file_path, cue.c_str());
    // Ends the open request while the model and the window still exist.
    builtin_picker_finish(nullptr);
    g_native_picker_failed = false;
}

TEST(LauncherDesktopPicker, AnswersArgumentsAndRefusals)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    StandinDialog zenity(here / "bin", "zenity");
    ScopedEnv path("PATH", (here / "bin").string().c_str());
    ScopedEnv display("DISPLAY", ":77");
    BoxSink boxes;
    const char *cue[] = {"*.cue"};
    char out[512];

    // Title and filter reach the dialog as whole arguments, quotes intact.
    zenity.answer("/discs/My \"Game\".CUE", 0);
    // The answer ends in ".CUE" and passes "*.cue", so the launcher's own check of the type
    // ignores letter case.
    EXPECT_EQ(launcher_try_pick_file("Pick \"this\" 'one'", cue, 1, "Cue sheet \"x\"", out, sizeof out), 1);
    EXPECT_STREQ(out, "/discs/My \"Game\".CUE");
    // Comparing the whole list shows that no shell split the texts or took their quotes away.
    EXPECT_EQ(zenity.argv(), (std::vector<std::string>{"--file-selection", "--title=Pick \"this\" 'one'",
                                                        "--file-filter=Cue sheet \"x\" | *.cue"}));

    // A file of another type is refused through the warning box.
    zenity.answer("/discs/game.iso", 0);
    // Old text in the buffer shows that a refusal empties it, so a caller cannot mistake a
    // leftover for a new choice.
    std::strcpy(out, "old");
    EXPECT_EQ(launcher_try_pick_file(nullptr, cue, 1, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    ASSERT_EQ(s_boxes.size(), 1u);
    // No title was given, so the dialog and the warning box both use the default.
    EXPECT_EQ(s_boxes[0], "Select file|That file type is not allowed for this picker.\nPlease choose a file matching "
                          "the filter (for PlayStation discs, select the .cue sheet).");
    EXPECT_TRUE(has_arg(zenity.argv(), "--title=Select file"));
    // Without a description the pattern itself serves as the label.
    EXPECT_TRUE(has_arg(zenity.argv(), "--file-filter=*.cue | *.cue"));

    // A path longer than the launcher keeps is refused, never cut.
    const std::string longer = "/" + std::string(599, 'p') + ".cue";
    zenity.answer(longer, 0);
    // A refusal returns 0 like a cancel, so it does not count as a dialog that failed.
    EXPECT_EQ(launcher_try_pick_file("Select Disc", cue, 1, nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    ASSERT_EQ(s_boxes.size(), 2u);
    EXPECT_EQ(s_boxes[1], "Select Disc|That path is too long for the launcher (more than 511 bytes).");
    // 1 + 506 + 4 = 511 bytes, which with the terminator fill the 512-byte buffer exactly.
    const std::string fits = "/" + std::string(506, 'p') + ".cue";  // 511 bytes
    zenity.answer(fits, 0);
    EXPECT_EQ(launcher_try_pick_file("Select Disc", cue, 1, nullptr, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), fits);

    // Save and folder dialogs; their defaults; a cancel; an error.
    zenity.answer("/saves/new.mcd", 0);
    EXPECT_EQ(launcher_try_pick_save_file(nullptr, cue, 1, nullptr, out, sizeof out), 1);
    EXPECT_EQ(zenity.argv(), (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                                        "--title=Save file", "--file-filter=*.cue | *.cue"}));
    zenity.answer("/games", 0);
    EXPECT_EQ(launcher_try_pick_folder(nullptr, out, sizeof out), 1);
    EXPECT_STREQ(out, "/games");
    EXPECT_EQ(zenity.argv(), (std::vector<std::string>{"--file-selection", "--directory", "--title=Select folder"}));
    zenity.answer("", 1);
    EXPECT_EQ(launcher_try_pick_folder("Pick", out, sizeof out), 0);
    zenity.answer("", 5);
    // -1 tells the caller that no dialog gave an answer, and 0 that the user gave none.
    EXPECT_EQ(launcher_try_pick_folder("Pick", out, sizeof out), -1);
    // Without a buffer to write to, the call fails instead of dropping a choice.
    EXPECT_EQ(launcher_try_pick_folder("Pick", nullptr, 16), -1);
    EXPECT_EQ(launcher_try_pick_folder("Pick", out, 0), -1);
    // Still the two refusals from above: cancels and failures show no box.
    EXPECT_EQ(s_boxes.size(), 2u);
}

TEST(LauncherDesktopPicker, KdialogAndAvailability)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    // The null in the middle is skipped without ending the list, so "*.mcr" still reaches the
    // dialog.
    const char *pats[] = {"*.mcd", nullptr, "*.mcr"};
    char out[512];
    {
        // This folder is never created, so neither program can be found.
        ScopedEnv path("PATH", (here / "none").string().c_str());
        ScopedEnv display("DISPLAY", ":77");
        EXPECT_FALSE(launcher_native_file_picker_available());
        EXPECT_EQ(launcher_try_pick_file(nullptr, pats, 3, nullptr, out, sizeof out), -1);
    }
    StandinDialog kdialog(here / "kde", "kdialog");
    ScopedEnv path("PATH", (here / "kde").string().c_str());
    {
        ScopedEnv display("DISPLAY", nullptr);
        // Both variables have to go, as either one counts as a display.
        ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
        EXPECT_FALSE(launcher_native_file_picker_available()) << "no display";
    }
    ScopedEnv display("DISPLAY", nullptr);
    // A Wayland display alone is enough.
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_TRUE(launcher_native_file_picker_available());
    kdialog.answer("/cards/a.MCR", 0);
    EXPECT_EQ(launcher_try_pick_file("Select memory card image", pats, 3, "PS1 memory card", out, sizeof out), 1);
    EXPECT_STREQ(out, "/cards/a.MCR");
    // kdialog takes a start folder, and its filter has the patterns before the bar and the label
    // after it, the reverse of zenity's.
    EXPECT_EQ(kdialog.argv(), (std::vector<std::string>{"--title", "Select memory card image", "--getopenfilename",
                                                         ".", "*.mcd *.mcr|PS1 memory card"}));
    kdialog.answer("/cards", 0);
    EXPECT_EQ(launcher_try_pick_folder(nullptr, out, sizeof out), 1);
    EXPECT_EQ(kdialog.argv(), (std::vector<std::string>{"--title", "Select folder", "--getexistingdirectory", "."}));
}

TEST(LauncherDesktopPicker, UiPickRoutesAnswersAndFailures)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    StandinDialog zenity(here / "bin", "zenity");
    ScopedEnv display("DISPLAY", ":77");
    g_native_picker_failed = false;
    std::vector<std::string> got;
    // Each request gets its own copy of this callback, and all of them write to the one list.
    auto cb = [&](const char *p) { got.push_back(p ? p : "(null)"); };
    {
        // No desktop dialog: the built-in browser, without the failed flag.
        ScopedEnv path("PATH", (here / "none").string().c_str());
        // A missing dialog program is not a failed one: the browser opens, but the flag stays
        // clear so that a dialog can still be used later.
        ui_pick_file(nullptr, "Select memory card image", {"*.mcd"}, "PS1 memory card (.mcd .mcr .mc)", cb);
        EXPECT_TRUE(g_picker.open);
        EXPECT_FALSE(g_native_picker_failed);
        EXPECT_STREQ(g_picker.title, "Select memory card image");
        EXPECT_EQ(g_picker.filter_label, "PS1 memory card (.mcd .mcr .mc)");
        builtin_picker_finish(nullptr);
        EXPECT_EQ(got, (std::vector<std::string>{"(null)"}));
    }
    ScopedEnv path("PATH", (here / "bin").string().c_str());
    zenity.answer("/games", 0);
    // The answer arrives before the call returns, so the next prepared answer cannot reach this
    // request.
    ui_pick_folder(nullptr, "Pick a folder", cb);
    zenity.answer("", 1);
    ui_pick_folder(nullptr, "Pick a folder", cb);
    EXPECT_EQ(got, (std::vector<std::string>{"(null)", "/games", "(null)"}));
    EXPECT_FALSE(g_picker.open);
    // An empty title reaches the dialog as its default.
    zenity.answer("", 1);
    PickRequest r;
    r.mode = PICK_SAVE_FILE;
    // This request has no callback; a cancel must cope with that.
    ui_pick(nullptr, std::move(r));
    EXPECT_TRUE(has_arg(zenity.argv(), "--title=Save file"));
    // A failing dialog and an unknown mode: the built-in browser and the flag.
    zenity.answer("", 3);
    ui_pick_folder(nullptr, "Pick a folder", cb);
    EXPECT_TRUE(g_native_picker_failed);
    EXPECT_TRUE(g_picker.open);
    EXPECT_EQ(g_picker.mode, PICK_FOLDER);
    // The callback moved to the browser with the request, so the browser's answer goes where the
    // dialog's would have gone.
    builtin_picker_finish("/x");
    // Cleared so that the next case has to set it by itself.
    g_native_picker_failed = false;
    PickRequest odd;
    // 7 is none of the modes used for opening, saving or folders. No dialog fits it, and the
    // browser gives it the title for opening a file.
    odd.mode = 7;
    ui_pick(nullptr, std::move(odd));
    EXPECT_TRUE(g_native_picker_failed);
    EXPECT_STREQ(g_picker.title, "Select file");
    builtin_picker_finish(nullptr);
    // The last request had no callback, so it adds no fifth entry.
    EXPECT_EQ(got, (std::vector<std::string>{"(null)", "/games", "(null)", "/x"}));
    g_native_picker_failed = false;
}

TEST(LauncherPickRequests, GameFileAndBiosRequests)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    make_file(here / "hint.cue", 10);
    fs::create_directories(here / "folder.cue");
    HarnessGame g;
    LauncherModel &m = g.m;
    const char *pats[] = {"*.cue", nullptr, "*.chd"};
    {
        // The hint exists but is a folder, and only a file can serve as a start.
        ScopedEnv hint("RECOMP_DISC_HINT", (here / "folder.cue").string().c_str());
        PickRequest r = rom_pick_request(&m, "", pats, 3, nullptr, true);
        EXPECT_EQ(r.title, "Select game file");
        EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.cue", "*.chd"}));
        EXPECT_EQ(r.start_path, "") << "a folder hint is no start";
        EXPECT_TRUE(r.embed);
        // The request comes without a callback; the caller adds what should happen with the path.
        EXPECT_FALSE(r.on_pick);
    }
    ScopedEnv hint("RECOMP_DISC_HINT", (here / "hint.cue").string().c_str());
    EXPECT_EQ(rom_pick_request(&m, "Select Disc", pats, 3, "Disc", false).start_path, (here / "hint.cue").string());
    make_file(here / "game.cue", 10);
    launcher_model_set_rom(&m, (here / "game.cue").string().c_str());
    // The chosen game file goes before the hint, which is still set. The null pattern list is
    // accepted although the count says 5.
    EXPECT_EQ(rom_pick_request(&m, nullptr, nullptr, 5, nullptr, false).start_path, (here / "game.cue").string());

    // The BIOS request, through the built-in browser (no desktop dialog).
    ScopedEnv path("PATH", (here / "none").string().c_str());
    EXPECT_EQ(named_bios_picker_title(&m), nullptr);
    m.required_bios_name = "SCPH1001.BIN";
    EXPECT_STREQ(named_bios_picker_title(&m), "Select SCPH1001.BIN");
    request_bios_picker(&m, nullptr, false);
    // The model requires a named BIOS by now, but a request without a title still gets the general
    // one; the caller has to pass the named title itself.
    EXPECT_STREQ(g_picker.title, "Select BIOS file");
    EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
    EXPECT_EQ(g_picker.filter_label, "BIOS image (.bin .rom)");
    make_file(here / "bios" / "scph.bin", 16);
    // Finishing stands for a confirm: the request's own callback stores the path in the settings.
    builtin_picker_finish((here / "bios" / "scph.bin").string().c_str());
    EXPECT_EQ(std::string(m.settings.bios_path), (here / "bios" / "scph.bin").string());
    request_bios_picker(&m, "Select SCPH1001.BIN", true);
    EXPECT_TRUE(g_picker.embedded);
    EXPECT_EQ(std::string(g_picker.folder), (here / "bios").string()) << "starts at the current BIOS";
    // The request starts from the path just stored, so the current file is already named.
    EXPECT_EQ(std::string(g_picker.name), (here / "bios" / "scph.bin").string());
    builtin_picker_finish(nullptr);
    EXPECT_EQ(std::string(m.settings.bios_path), (here / "bios" / "scph.bin").string()) << "cancel keeps it";
}
