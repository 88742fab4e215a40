// The setup wizard in real frames: its headers for a build that only needs
// its media confirmed, one that needs a BIOS rebuild and one that must
// generate its sources; the track-image warning; the automatic finish; the
// tool-chain page; a three-disc set made by tools/mkdisc located from its
// first disc and confirmed into disc.cfg.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>

#include "launcher/launcher_setup_jobs.h"
#include "launcher/ui/launcher_picker.h"
#include "platform/process.h"
#include "tests/support/launcher_harness.h"
#include "tests/support/scoped_temp_cwd.h"

namespace fs = std::filesystem;

namespace {

// Accepts every path without opening it, so the small files written by touch() count as playable
// discs.
int accept_disc(const char *, RecompLauncherCDiscVerify *v)
{
    v->verdict = 1;
    v->identified = 1;
    return 1;
}

// An empty path is fine as it is, while any other is not ok but can be prepared:
// "/bios/retail.bin" gives ok 0 and needs_prepare 1. The file is never opened, so it need not
// exist.
int retail_verify(const char *path, RecompLauncherCBiosVerify *v)
{
    std::memset(v, 0, sizeof *v);
    v->ok = !path[0];
    v->needs_prepare = path[0] != 0;
    return 1;
}

int no_op(const char *, char *, size_t, RecompLauncherProgressFn, void *) { return 1; }

// A rebuild that reports when it has run (the job ends right after).
std::atomic<bool> g_rebuilt{false};
int noting_rebuild(const char *, char *, size_t, RecompLauncherProgressFn, void *)
{
    g_rebuilt = true;
    return 1;
}

// Runs the script, dumps the last frame and returns the JSON. The file goes to the working folder,
// so callers keep a ScopedTempCwd alive.
std::string dump_run(LauncherHarness &h, LauncherModel &m, const std::string &script, const char *name)
{
    const std::string dump = (fs::current_path() / name).string();
    h.run(m, script + "; dump " + dump);
    return harness_slurp(dump);
}

// Searches the raw JSON with both quotes included, so only a whole label matches: "Confirm" does
// not find "Confirm Disc".
bool has_label(const std::string &j, const std::string &label)
{
    return j.find("\"label\":\"" + label + "\"") != std::string::npos;
}

void touch(const fs::path &p) { std::ofstream(p) << "FILE x"; }

// The hooks are filled in before launcher_model_init, which is given the address of info. A test
// that changes info afterwards runs the init again and then sets setup_wizard_open again.
struct WizardGame : HarnessGame {
    explicit WizardGame(bool sources_missing = false, const char *disc = "")
    {
        info.setup_generate = no_op;
        info.setup_sources_missing = sources_missing;
        info.disc_verify = accept_disc;
        launcher_model_init(&m, &settings, &info, "", disc);
        m.setup_wizard_open = 1;
    }
};

}  // namespace

TEST(LauncherSetupWizard, HeadersTrackImageWarningAndAutomaticFinish)
{
    ScopedTempCwd tmp;
    LauncherHarness h(1180, 900);
    ASSERT_TRUE(h.ok());
    // The two names mark the edges of the warning: the capitals in ".BIN" must still match, and
    // ".bin2" must not match just because it begins with ".bin".
    touch("Game.BIN");
    touch("x.bin2");
    {
        WizardGame g;
        const std::string j = dump_run(h, g.m, "wait 3", "confirm.json");
        EXPECT_TRUE(has_label(j, "Confirm Disc")) << "hooks and generated sources: confirm only";
        EXPECT_TRUE(dumped_widget(j, "setup_confirm").found);
        EXPECT_FALSE(dumped_widget(j, "setup_confirm").enabled) << "no disc yet";
    }
    {
        WizardGame g(true);
        std::string j = dump_run(h, g.m, "wait 3", "required.json");
        EXPECT_TRUE(has_label(j, "Setup required"));
        EXPECT_EQ(dumped_widget(j, "wizard_note").label,
                  "Test Game needs a playable Disc before you can launch. Pick your file below (you must legally own "
                  "this dump).");
        EXPECT_TRUE(dumped_widget(j, "setup_generate").found) << "the generate step";
        EXPECT_FALSE(dumped_widget(j, "setup_confirm").found) << "automatic finish: no confirm button";

        // The disc is now there, but the sources are still missing, so this alone must not close
        // the wizard.
        launcher_model_set_rom(&g.m, (fs::current_path() / "Game.BIN").c_str());
        j = dump_run(h, g.m, "wait 3", "bin.json");
        EXPECT_EQ(dumped_widget(j, "track_image_warning").label,
                  "You picked a track image (.BIN). Prefer the matching .cue in the same folder so multitrack discs "
                  "are handled correctly.");
        EXPECT_TRUE(g.m.setup_wizard_open) << "sources still missing";
        launcher_model_set_rom(&g.m, (fs::current_path() / "x.bin2").c_str());
        j = dump_run(h, g.m, "wait 3", "bin2.json");
        EXPECT_FALSE(dumped_widget(j, "track_image_warning").found);

        // Once generated, setup finishes by itself.
        g.m.sources_generated = 1;
        h.run(g.m, "wait 3");
        EXPECT_FALSE(g.m.setup_wizard_open);
    }
    {
        WizardGame g;
        g.info.bios_choice = 1;
        g.info.bios_verify = retail_verify;
        g.info.prepare_disc = nullptr;
        launcher_model_init(&g.m, &g.settings, &g.info, "", "");
        g.m.setup_wizard_open = 1;
        // Choosing a BIOS takes two steps, the request and its acceptance. retail_verify asks for
        // preparation of this path, and that is what makes a rebuild necessary.
        launcher_model_request_bios_path(&g.m, "/bios/retail.bin");
        launcher_model_bios_confirm_accept(&g.m);
        ASSERT_TRUE(launcher_model_setup_needs_bios_regen(&g.m));
        // No disc is set, so the button is disabled. The click is there to bring the pointer onto
        // it, and the dump then holds the tooltip with the reason.
        const std::string j = dump_run(h, g.m, "wait 3; click setup_regen; wait 2", "regen.json");
        EXPECT_TRUE(has_label(j, "Rebuild required for this BIOS"));
        EXPECT_FALSE(dumped_widget(j, "setup_regen").enabled);
        EXPECT_EQ(dumped_widget(j, "tooltip_setup_regen").label, "Select a disc image first");
        EXPECT_TRUE(dumped_widget(j, "setup_regen_openbios").found);
    }
}

// A rebuild that ends in a relaunch keeps the wizard open although setup
// could now finish by itself.
TEST(LauncherSetupWizard, AutomaticFinishHeldDuringARelaunch)
{
    ScopedTempCwd tmp;
    LauncherHarness h(1180, 900);
    ASSERT_TRUE(h.ok());
    touch("game.cue");
    const std::string cue = (fs::current_path() / "game.cue").string();
    {
        WizardGame g(true, cue.c_str());
        g.info.setup_rebuild = noting_rebuild;
        launcher_model_init(&g.m, &g.settings, &g.info, "", cue.c_str());
        g.m.setup_wizard_open = 1;
        // The flag is global and would keep the value of an earlier run, which would end the wait
        // below too soon.
        g_rebuilt = false;
        launcher_model_start_prepare_disc(&g.m, cue.c_str());
        ASSERT_TRUE(g.m.job_busy);
        // No frame is drawn while this waits, so the end of the job is first seen by the run
        // below. The hook sets its flag just before it returns, so the job itself may still be
        // finishing.
        while (!g_rebuilt)
            std::this_thread::yield();
        EXPECT_EQ(h.run(g.m, "wait 10"), LAUNCHER_ACTION_RELAUNCH);
        EXPECT_FALSE(g.m.job_busy);
        EXPECT_TRUE(g.m.sources_generated);
        // This check gives the next one its meaning: nothing is missing any more, so only the
        // relaunch can be what keeps the wizard open.
        EXPECT_TRUE(launcher_model_can_finish_setup(&g.m)) << "setup could finish";
        EXPECT_TRUE(g.m.setup_wizard_open) << "but the relaunch holds the automatic finish";
        // Called while g still exists, because the job was started on its model.
        launcher_setup_jobs_close();
    }
}

TEST(LauncherSetupWizard, ToolchainPageAdvancesOnlyWithADownloadOrAZip)
{
    ScopedTempCwd tmp;
    LauncherHarness h(1180, 900);
    ASSERT_TRUE(h.ok());
    WizardGame g;
    // The state is written straight into the model, so the page is tested without any download.
    // With automatic download off and no ZIP chosen, Next has nothing to go on with.
    g.m.toolchain_applies = 1;
    g.m.toolchain_auto_download = false;
    // The click must have no effect: the dump taken after it still shows the "Build tools" page,
    // now with the tooltip.
    std::string j = dump_run(h, g.m, "wait 3; click tc_next; wait 2", "tc.json");
    EXPECT_TRUE(has_label(j, "Build tools"));
    EXPECT_FALSE(dumped_widget(j, "tc_next").enabled);
    EXPECT_EQ(dumped_widget(j, "tooltip_tc_next").label, "Enable automatic download or select a toolchain zip");
    EXPECT_EQ(dumped_widget(j, "tc_zip_path").label, "(none selected)");

    // An update on offer can be skipped for the session.
    g.m.toolchain_ready = 1;
    g.m.toolchain_update_available = 1;
    std::snprintf(g.m.toolchain_installed_version, sizeof g.m.toolchain_installed_version, "v1-2");
    std::snprintf(g.m.toolchain_latest_version, sizeof g.m.toolchain_latest_version, "v1-3");
    j = dump_run(h, g.m, "wait 3", "update.json");
    EXPECT_TRUE(has_label(j, "Toolchain update"));
    EXPECT_TRUE(has_label(j, "Installed: v1-2   Latest: v1-3"));
    j = dump_run(h, g.m, "wait 2; click tc_skip; wait 3", "skipped.json");
    EXPECT_TRUE(g.m.toolchain_passed);
    EXPECT_TRUE(has_label(j, "Confirm Disc")) << "the media page";
    EXPECT_TRUE(has_label(j, "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc."));
    // Going back has to undo both marks, the passed page and the skipped update.
    h.run(g.m, "wait 2; click wizard_back; wait 2");
    EXPECT_FALSE(g.m.toolchain_passed);
    EXPECT_FALSE(g.m.toolchain_update_skipped);
}

TEST(LauncherSetupWizard, ThreeDiscSetFromTheFirstDisc)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    LauncherHarness h(1180, 1000);
    ASSERT_TRUE(h.ok());
    fs::create_directories(here / "src");
    std::ofstream(here / "src" / "README.TXT") << "disc";
    // The three names differ only in the disc number, which is what lets the other two be found
    // from the first. mkdisc is given the .bin path; the check of d1 below makes sure that a .cue
    // was written beside it.
    for (int n = 1; n <= 3; ++n) {
        const std::string bin = (here / ("Game (Disc " + std::to_string(n) + ").bin")).string();
        std::string err;
        ASSERT_EQ(platform_process_run({KV_PYTHON, KV_MKDISC, "--root", (here / "src").string(), "-o", bin}, nullptr,
                                       nullptr, &err),
                  0)
            << err;
    }
    const std::string d1 = (here / "Game (Disc 1).cue").string();
    ASSERT_TRUE(fs::exists(d1));
    // The program's remembered files are beside it; the working folder's
    // files of the same names are the player's.
    const fs::path prog = here / "prog";
    fs::create_directories(prog);
    std::ofstream(prog / "bios.cfg") << "/old/bios.bin\n";
    std::ofstream(here / "bios.cfg") << "/players/bios.bin\n";
    std::ofstream(here / "rom.cfg") << "/players/rom.bin\n";
    // The roster keeps plain pointers into these strings, so they must live as long as the model
    // uses it. The folder /expected is not created: the paths only supply the names that are
    // suggested.
    const std::string e1 = "/expected/Game (Disc 1).cue", e2 = "/expected/Game (Disc 2).cue",
                      e3 = "/expected/Game (Disc 3).cue";
    RecompLauncherCDiscEntry roster[3] = {{1, e1.c_str()}, {2, e2.c_str()}, {3, e3.c_str()}};
    WizardGame g;
    g.info.disc_roster = roster;
    g.info.disc_roster_count = 3;
    // Run again because the roster was added after the constructor's init, this time with the
    // program's own folder, where the remembered files belong.
    launcher_model_init(&g.m, &g.settings, &g.info, prog.c_str(), "");
    LauncherModel &m = g.m;
    m.setup_wizard_open = 1;
    // The folder does not exist, so no dialog program can be found through PATH and the built-in
    // picker is used, which the script can click. The global flag below is reset so that an
    // earlier test cannot influence the choice.
    ScopedEnv path("PATH", (here / "no-dialogs").c_str());
    ScopedEnv home("HOME", here.c_str());
    g_native_picker_failed = false;

    std::string j = dump_run(h, m, "wait 3", "roster.json");
    EXPECT_TRUE(has_label(j, "0 of 3 located"));
    // Widgets count from 0 and discs from 1, so setup_disc_1 is the row of disc 2.
    EXPECT_EQ(dumped_widget(j, "setup_disc_1").label, "Game (Disc 2).cue") << "the suggested name";
    // The search starts from a disc that is already located, and there is none yet.
    EXPECT_FALSE(dumped_widget(j, "Find other discs").enabled);

    // In the built-in picker a file's widget is named by its full path, so the click uses d1
    // itself and a second click confirms the choice.
    h.run(m, "wait 2; click setup_disc_0_browse; wait 3; click " + d1 + "; wait 2; click builtin_picker_confirm; wait 3");
    ASSERT_STREQ(launcher_model_disc_path(&m, 0), d1.c_str());
    j = dump_run(h, m, "wait 2; click Find other discs; wait 3", "found.json");
    EXPECT_STREQ(m.setup_status, "Located 2 more disc image(s).");
    EXPECT_TRUE(has_label(j, "3 of 3 located"));
    EXPECT_TRUE(has_label(j, "Located 2 more disc image(s)."));

    ASSERT_TRUE(launcher_model_can_finish_setup(&m));
    // This build has its sources, so setup does not finish by itself as it does when they are
    // missing; the button has to be pressed.
    h.run(m, "wait 2; click setup_confirm; wait 3");
    EXPECT_FALSE(m.setup_wizard_open);
    // One full path per line in the order of the roster, including the two discs that the search
    // found.
    EXPECT_EQ(harness_slurp((prog / "disc.cfg").string()),
              d1 + "\n" + (here / "Game (Disc 2).cue").string() + "\n" + (here / "Game (Disc 3).cue").string() +
                  "\n");
    // No BIOS was chosen in this setup, so the old remembered one must go from the program's
    // folder. The files in the working folder must stay as they were, and no disc.cfg may appear
    // there.
    EXPECT_FALSE(fs::exists(prog / "bios.cfg"));
    EXPECT_FALSE(fs::exists(here / "disc.cfg"));
    EXPECT_EQ(harness_slurp((here / "bios.cfg").string()), "/players/bios.bin\n");
    EXPECT_EQ(harness_slurp((here / "rom.cfg").string()), "/players/rom.bin\n");
}

namespace {

// A generator that fails once the frame that shows its progress has been
// dumped (bounded wait, no sleep).
std::string g_progress_dump;
int failing_generate(const char *, char *err, size_t cap, RecompLauncherProgressFn, void *)
{
    // The limit lets a dump that never appears end in failed checks and not in a test that hangs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(g_progress_dump) && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    // This text has to reach the wizard unchanged as wizard_error; the return value 0 is what
    // marks the failure.
    std::snprintf(err, cap, "%s", "generator exit 2");
    return 0;
}

}  // namespace

// The wizard's popup closed by something other than finishing (here for the
// progress dialog of a job started from it) opens again on the next frame
// while setup is still open, with the job's error.
TEST(LauncherSetupWizard, AClosedPopupReopens)
{
    ScopedTempCwd tmp;
    LauncherHarness h(1180, 900);
    ASSERT_TRUE(h.ok());
    touch("game.cue");
    const std::string cue = (fs::current_path() / "game.cue").string();
    g_progress_dump = (fs::current_path() / "progress.json").string();
    WizardGame g(true, cue.c_str());
    g.info.setup_generate = failing_generate;
    launcher_model_init(&g.m, &g.settings, &g.info, "", cue.c_str());
    g.m.setup_wizard_open = 1;
    const std::string again = (fs::current_path() / "again.json").string();
    // Generate asks for the disc in the built-in browser, then runs.
    h.run(g.m, "wait 3; click setup_generate; wait 2; click " + cue +
                   "; wait 1; click builtin_picker_confirm; wait 2; dump " + g_progress_dump + "; wait 12; dump " +
                   again);
    const std::string during = harness_slurp(g_progress_dump);
    EXPECT_TRUE(dumped_widget(during, "setup_bar").found) << "the progress dialog replaced the wizard";
    EXPECT_FALSE(dumped_widget(during, "setup_generate").found) << "the wizard's popup is closed";
    const std::string after = harness_slurp(again);
    EXPECT_FALSE(g.m.job_busy);
    EXPECT_TRUE(g.m.setup_wizard_open);
    EXPECT_TRUE(has_label(after, "Setup required")) << "the popup is open again";
    EXPECT_TRUE(dumped_widget(after, "setup_generate").found);
    EXPECT_EQ(dumped_widget(after, "wizard_error").label, "generator exit 2");
    launcher_setup_jobs_close();
}

// The disc step links to redumper only when there is an address to open:
// a build that names none (this one, unless KORVANTEL_REDUMPER_URL is set)
// draws no link that would do nothing.
TEST(LauncherSetupWizard, RedumperLinkOnlyWithAnAddress)
{
    ScopedTempCwd tmp;
    LauncherHarness h;
    ASSERT_TRUE(h.ok());
    // The .invalid domain is reserved and never resolves, and the link is only looked for, never
    // clicked.
    for (const char *url : {"", "https://example.invalid/redumper"}) {
        WizardGame g;
        g.info.redumper_url = url;
        launcher_model_init(&g.m, &g.settings, &g.info, "", "");
        g.m.setup_wizard_open = 1;
        const std::string j = dump_run(h, g.m, "wait 3", "wizard.json");
        // Checked first, so that a link that is not found cannot simply mean that the wizard was
        // not drawn.
        ASSERT_TRUE(dumped_widget(j, "setup_wizard").found) << j;
        const DumpedWidget link = dumped_widget(j, "redumper");
        // Holds in both directions: no link for the empty address, and a link for the other.
        EXPECT_EQ(link.found, url[0] != 0) << url;
        if (url[0])
            EXPECT_EQ(link.label, "Open redumper");
    }
}
