// The Mods view over the real mod runtime on a temporary mods folder,
// through the launcher's entry point under a private X server: a package
// archive written with Python's zipfile installs through Install, its
// feature is switched on and PLAY commits it (the entry point returns 0);
// a truncated copy is refused with the runtime's text and the list stays;
// a second run switches the feature off and removes the package.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "launcher/launcher.h"
#include "launcher/launcher_mod_provider.h"
#include "mods/mod_runtime.h"
#include "tests/support/launcher_harness.h"
#include "tests/support/scoped_temp_cwd.h"

namespace fs = std::filesystem;

namespace {

const char *kManifest = "format_version = 9\nid = \"tint\"\nversion = \"1.0.0\"\nname = \"Tint\"\n"
                        "author = \"Ann\"\ndescription = \"Warmer colours\"\n"
                        "[[target]]\ngame_id = \"GAME\"\n"
                        "[[feature]]\nid = \"warm\"\nname = \"Warm colours\"\n";

struct EntryRun {
    int result = -1;
    std::string dump;
};

// One launcher run through the entry point with the real provider.
EntryRun run_launcher(const fs::path &disc, const std::string &script)
{
    EntryRun r;
    XvfbServer x;
    EXPECT_TRUE(x.ok());
    EXPECT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0);
    RecompLauncherCGameInfo info{};
    info.title = "Mods";
    info.media_noun = "Disc";
    info.mod_provider = KorvantelV4::mod_runtime_launcher_provider();
    RecompLauncherCSettings settings{};
    const std::string dump = (fs::current_path() / "mods.json").string();
    fs::remove(dump);
    ScopedEnv s("LNG_SCRIPT", ("wait 2; view 4; wait 2; " + script + "; dump " + dump).c_str());
    ScopedEnv no_dialogs("PATH", "/nonexistent");
    char out[1024] = {};
    recomp_launcher_set_preserve_sdl(1);
    r.result = recomp_launcher_run_window("Mods", &settings, &info, ".", disc.string().c_str(), out, sizeof out);
    SDL_Quit();
    r.dump = harness_slurp(dump);
    return r;
}

int feature_enabled(const RecompLauncherCModProvider *p, const char *package, const char *feature)
{
    for (int i = 0; i < p->feature_count(p->context); ++i) {
        RecompLauncherCModFeature f{};
        if (p->feature_get(p->context, i, &f) && !std::strcmp(f.package_id, package) && !std::strcmp(f.id, feature))
            return (int)f.enabled;
    }
    return -1;
}

// The hello disc copied into `here`; gives its cue sheet.
fs::path copy_hello_disc(const fs::path &here)
{
    for (const char *f : {"hello_disc.cue", "hello_disc.bin"})
        fs::copy_file(std::string(KV_BINARY_DIR) + "/guest/" + f, here / f);
    return here / "hello_disc.cue";
}

}  // namespace

TEST(ModsProgram, InstallSwitchOnPlayThenRefuseAndRemove)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    const fs::path disc = copy_hello_disc(here);
    std::ofstream(here / "manifest.toml") << kManifest;
    // The archives in the mods folder beside the program (here "."), where
    // the Install browser opens.
    const fs::path mods = here / "mods";
    fs::create_directories(mods);
    const fs::path archive = mods / "tint.psxmod";
    ASSERT_EQ(std::system((std::string(KV_PYTHON) + " " + KV_MAKE_PSXMOD + " '" + archive.string() + "' '" +
                           (here / "manifest.toml").string() + "' readme.txt=hello")
                              .c_str()),
              0);
    // The same archive cut in half: its central directory is gone.
    const std::string bytes = harness_slurp(archive.string());
    const fs::path truncated = mods / "cut.psxmod";
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);

    std::string error;
    ASSERT_TRUE(KorvantelV4::mod_runtime_initialize(mods, "GAME", 0x80010000, fs::path(), &error)) << error;
    const RecompLauncherCModProvider *p = KorvantelV4::mod_runtime_launcher_provider();
    ASSERT_EQ(p->package_count(p->context), 0);

    // Install through the Install button and the built-in browser, switch
    // the feature on, PLAY. The browser opens in the mods folder with no
    // file named (never on the disc, which lies in the program folder).
    const std::string browser = (here / "browser.json").string();
    EntryRun r = run_launcher(disc, "click mod_install; wait 2; dump " + browser + "; click " + archive.string() +
                                        "; wait 1; click builtin_picker_confirm; wait 2; click mods_features; wait 2; "
                                        "click enable_tint.warm; wait 2; click play; wait 3");
    const std::string listed = harness_slurp(browser);
    EXPECT_TRUE(dumped_widget(listed, archive.string()).found) << listed;
    EXPECT_FALSE(dumped_widget(listed, disc.string()).found) << listed;
    EXPECT_EQ(listed.find("hello_disc"), std::string::npos) << listed;
    EXPECT_EQ(r.result, 0) << "PLAY committed and started the game";
    EXPECT_EQ(p->package_count(p->context), 1);
    EXPECT_EQ(feature_enabled(p, "tint", "warm"), 1);
    EXPECT_TRUE(fs::is_regular_file(mods / "installed" / "tint" / "1.0.0" / "manifest.toml"));
    const std::string state = harness_slurp((mods / "state.toml").string());
    EXPECT_NE(state.find("tint"), std::string::npos) << state;
    EXPECT_NE(state.find("warm"), std::string::npos) << state;

    // A truncated copy is refused in the runtime's words; the list stays.
    r = run_launcher(disc, "click mod_install; wait 2; click " + truncated.string() +
                               "; wait 1; click builtin_picker_confirm; wait 2");
    EXPECT_EQ(r.result, 1) << "closed without PLAY";
    EXPECT_EQ(p->package_count(p->context), 1);
    EXPECT_EQ(r.dump.find("Package installed"), std::string::npos);
    const DumpedWidget row = dumped_widget(r.dump, "mod_package_tint");
    EXPECT_TRUE(row.found) << r.dump;
    EXPECT_NE(r.dump.find("\"role\":\"warning\""), std::string::npos) << "the refusal is shown";
    EXPECT_STRNE(p->error(p->context), "");

    // The second run switches the feature off and removes the package.
    r = run_launcher(disc, "click mods_features; wait 2; click enable_tint.warm; wait 2; click mods_packages; "
                           "wait 2; click mod_remove; wait 2; click mod_remove_confirm; wait 2");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(p->package_count(p->context), 0);
    EXPECT_FALSE(fs::exists(mods / "installed" / "tint" / "1.0.0"));
    EXPECT_NE(r.dump.find("No matching packages."), std::string::npos);
}

// A second version of an installed package: the package's pane keeps its
// Remove button beside the version choice, inside the pane, and it removes
// the version shown.
TEST(ModsProgram, ASecondVersionKeepsTheRemoveButton)
{
    ScopedTempCwd tmp;
    const fs::path here = fs::current_path();
    const fs::path disc = copy_hello_disc(here);
    const fs::path mods = here / "mods";
    fs::create_directories(mods);
    std::string error;
    ASSERT_TRUE(KorvantelV4::mod_runtime_initialize(mods, "GAME", 0x80010000, fs::path(), &error)) << error;
    const RecompLauncherCModProvider *p = KorvantelV4::mod_runtime_launcher_provider();
    // Both installed through the Install button, from the mods folder,
    // the first one shown with its Remove button before the second comes.
    std::string script = "click mods_packages; wait 2";
    for (const char *version : {"1.0.0", "1.1.0"}) {
        std::string manifest = kManifest;
        manifest.replace(manifest.find("1.0.0"), 5, version);
        std::ofstream(here / "manifest.toml") << manifest;
        const fs::path archive = mods / (std::string("tint-") + version + ".psxmod");
        ASSERT_EQ(std::system((std::string(KV_PYTHON) + " " + KV_MAKE_PSXMOD + " '" + archive.string() + "' '" +
                               (here / "manifest.toml").string() + "'")
                                  .c_str()),
                  0);
        script += "; click mod_install; wait 2; click " + archive.string() + "; wait 1; click builtin_picker_confirm; wait 2";
    }
    const EntryRun r = run_launcher(disc, script);
    ASSERT_EQ(p->version_count(p->context, "tint"), 2);
    const DumpedWidget version = dumped_widget(r.dump, "mod_version"), remove = dumped_widget(r.dump, "mod_remove");
    ASSERT_TRUE(version.found) << r.dump;
    ASSERT_TRUE(remove.found) << r.dump;
    const DumpedWidget list = dumped_widget(r.dump, "mod_list"), detail = dumped_widget(r.dump, "mod_detail");
    ASSERT_TRUE(list.found) << r.dump;
    ASSERT_TRUE(detail.found) << r.dump;
    // The package's row in the list, the version choice and Remove in the
    // pane beside it.
    const DumpedWidget row = dumped_widget(r.dump, "mod_package_tint");
    ASSERT_TRUE(row.found) << r.dump;
    EXPECT_GE(row.x0, list.x0);
    EXPECT_LE(row.x1, list.x1);
    EXPECT_EQ(row.label, "Tint\\u000a1.1.0") << "the version installed last is the one in use";
    EXPECT_GE(version.x0, list.x1);
    EXPECT_GE(remove.x0, version.x1);
    EXPECT_GE(remove.x0, detail.x0);
    EXPECT_LE(remove.x1, detail.x1) << r.dump;
    EXPECT_GT(remove.x1 - remove.x0, 10.0f);
    EXPECT_LE(remove.x1, 1180.0f) << r.dump;  // inside the window

    const EntryRun removed = run_launcher(disc, "click mods_packages; wait 2; click mod_package_tint; wait 2; "
                                                "click mod_remove; wait 2; click mod_remove_confirm; wait 2");
    EXPECT_EQ(p->version_count(p->context, "tint"), 1);
    EXPECT_FALSE(fs::exists(mods / "installed" / "tint" / "1.1.0"));
    EXPECT_TRUE(fs::exists(mods / "installed" / "tint" / "1.0.0"));
    // The version left is listed in the same run.
    EXPECT_EQ(dumped_widget(removed.dump, "mod_package_tint").label, "Tint\\u000a1.0.0") << removed.dump;
}

// Removing a version in the orders a player meets, each in one launcher
// run over packages installed through the Install button: the list shows
// what is left at once, the selection stays on the package while a
// version of it is installed (else it goes to the package before), and the
// message says what was removed and what is in use now.
TEST(ModsProgram, RemovingAVersionKeepsTheListAndTheSelectionOnWhatIsInstalled)
{
    const std::string choose_tint = "click mod_package_tint; wait 2";
    const std::string rollback = "click mod_version; wait 2; click mod_version_0; wait 2";
    const std::string remove = "click mod_remove; wait 2; click mod_remove_confirm; wait 2";
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> installs;  // id, version in install order
        std::string steps;
        const char *tint_left;   // the version of tint listed after the removal, "" when it is gone
        const char *selected;    // the row shown selected
        const char *message;
        int tint_versions;       // installed versions of tint left
    } cases[] = {
        {"rollback, then remove the version rolled back to",
         {{"tint", "1.0.0"}, {"tint", "1.1.0"}},
         choose_tint + "; " + rollback + "; " + remove,
         "1.1.0", "mod_package_tint", "Removed Tint 1.0.0; 1.1.0 is selected now.", 1},
        {"remove the newest, the one in use",
         {{"tint", "1.0.0"}, {"tint", "1.1.0"}},
         choose_tint + "; " + remove,
         "1.0.0", "mod_package_tint", "Removed Tint 1.1.0; 1.0.0 is selected now.", 1},
        {"remove the only version",
         {{"tint", "1.0.0"}},
         remove,
         "", "", "Removed Tint 1.0.0.", 0},
        {"rollback and remove with another package listed before it",
         {{"alpha", "1.0.0"}, {"tint", "1.0.0"}, {"tint", "1.1.0"}},
         choose_tint + "; " + rollback + "; " + remove,
         "1.1.0", "mod_package_tint", "Removed Tint 1.0.0; 1.1.0 is selected now.", 1},
        {"remove the last version of the package after another",
         {{"alpha", "1.0.0"}, {"tint", "1.0.0"}},
         choose_tint + "; " + remove,
         "", "mod_package_alpha", "Removed Tint 1.0.0.", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTempCwd tmp;
        const fs::path here = fs::current_path();
        const fs::path disc = copy_hello_disc(here);
        const fs::path mods = here / "mods";
        fs::create_directories(mods);
        std::string error;
        ASSERT_TRUE(KorvantelV4::mod_runtime_initialize(mods, "GAME", 0x80010000, fs::path(), &error)) << error;
        const RecompLauncherCModProvider *p = KorvantelV4::mod_runtime_launcher_provider();
        std::string script = "click mods_packages; wait 2";
        for (const auto &[id, version] : c.installs) {
            std::string manifest = kManifest;
            manifest.replace(manifest.find("1.0.0"), 5, version);
            if (id != "tint") {
                manifest.replace(manifest.find("\"tint\""), 6, "\"" + id + "\"");
                manifest.replace(manifest.find("\"Tint\""), 6, "\"Alpha\"");
            }
            std::ofstream(here / "manifest.toml", std::ios::trunc) << manifest;
            const fs::path archive = mods / (id + "-" + version + ".psxmod");
            ASSERT_EQ(std::system((std::string(KV_PYTHON) + " " + KV_MAKE_PSXMOD + " '" + archive.string() + "' '" +
                                   (here / "manifest.toml").string() + "'")
                                      .c_str()),
                      0);
            script += "; click mod_install; wait 2; click " + archive.string() +
                      "; wait 1; click builtin_picker_confirm; wait 2";
        }
        const EntryRun r = run_launcher(disc, script + "; " + c.steps);
        EXPECT_EQ(r.result, 1) << "closed without PLAY";
        EXPECT_EQ(p->version_count(p->context, "tint"), c.tint_versions);
        EXPECT_NE(r.dump.find(std::string("\"mod_message\":\"") + c.message + "\""), std::string::npos) << r.dump;
        const DumpedWidget tint = dumped_widget(r.dump, "mod_package_tint");
        if (c.tint_left[0]) {
            ASSERT_TRUE(tint.found) << r.dump;
            EXPECT_EQ(tint.label, std::string("Tint\\u000a") + c.tint_left);
            EXPECT_EQ(dumped_widget(r.dump, "mod_version").found, false) << "one version left: no version choice";
            EXPECT_EQ(dumped_widget(r.dump, "mod_remove").found, true) << "the version left can go too";
        } else {
            EXPECT_FALSE(tint.found) << r.dump;
        }
        const bool alpha = c.installs.front().first == "alpha";
        EXPECT_EQ(dumped_widget(r.dump, "mod_package_alpha").found, alpha) << r.dump;
        if (c.selected[0]) {
            EXPECT_EQ(dumped_widget(r.dump, c.selected).role, "selected") << r.dump;
        } else {
            EXPECT_NE(r.dump.find("No matching packages."), std::string::npos) << r.dump;
            EXPECT_NE(r.dump.find("Install or select a package to configure it."), std::string::npos) << r.dump;
        }
        if (alpha && std::string(c.selected) != "mod_package_alpha")
            EXPECT_EQ(dumped_widget(r.dump, "mod_package_alpha").role, "control") << r.dump;
        // What the list showed is what the runtime has: every installed
        // version's folder, and no other.
        for (const auto &[id, version] : c.installs) {
            const bool left = id != "tint" || version == c.tint_left;
            EXPECT_EQ(fs::exists(mods / "installed" / id / version), left) << id << " " << version;
        }
    }
}
