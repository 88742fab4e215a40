// The Mods pages in real frames under a private X server, over the
// recording provider: "Disable all" and its rollback, feature switches and
// their failures, groups and search, the option editors, the Files section
// with its prompt chain through the built-in browser, the packages page of
// a provider without feature operations, and the load-failure list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_mod_editors.h"
#include "launcher/ui/launcher_picker.h"
#include "launcher/ui/launcher_script.h"
#include "tests/launcher/mods/fake_mods.h"
#include "tests/support/launcher_harness.h"
#include "tests/support/scoped_temp_cwd.h"

using namespace modsfake;

namespace {

// The first widget with this id in the last frame, or nullptr. Tests use nullptr to prove that
// something was not drawn, and look a widget up again after each run() because the pointer goes
// into the list of the last frame.
const LauncherWidget *widget(const std::string &id)
{
    for (const LauncherWidget &w : launcher_widgets_last())
        if (w.id == id)
            return &w;
    return nullptr;
}

// Texts of the last frame drawn in a role, in drawing order.
std::vector<std::string> texts(const std::string &role)
{
    std::vector<std::string> out;
    // The id test keeps out buttons and rows that are drawn in the same role but carry an id of
    // their own.
    for (const LauncherWidget &w : launcher_widgets_last())
        if (w.role == role && w.id == "text")
            out.push_back(w.label);
    return out;
}

// Compares the whole label, whatever the widget's id or role: a part of a longer label does not
// count as shown.
bool shown(const std::string &label)
{
    for (const LauncherWidget &w : launcher_widgets_last())
        if (w.label == label)
            return true;
    return false;
}

// The model, the fake provider and the picker keep their state between the run() calls of one
// test, so a test can stop, check, and go on with a second script. Recorded calls and the last
// message stay as well, which is why tests clear them before checking a new step.
class ModsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no script runs without a working
        // window.
        ASSERT_TRUE(h.ok());
        // Tests change fake.table and the fake's lists after this line and expect the launcher to
        // see it.
        g.m.mod_provider = fake.provider();
        g.m.mods_tab = 0;
        // The picker is global state: a browser left open by one test would still be open in the
        // next.
        g_picker = BuiltinPickerState{};
    }
    // The hooks and the failure source are set through free functions, so they would outlast the
    // fixture, while the tests build them as locals of the test body.
    void TearDown() override
    {
        g_picker = BuiltinPickerState{};
        launcher_mods_set_desktop_hooks(nullptr);
        launcher_mods_set_load_failures(nullptr);
    }
    // Shows the Mods view and runs the steps.
    void run(const std::string &steps)
    {
        // The waits before and after the steps let the view be drawn before the first click and
        // let the effect of the last step reach the frame that widget(), texts() and shown() read.
        g.m.view = LAUNCHER_VIEW_MODS;
        h.run(g.m, "wait 2; " + steps + "; wait 2");
    }

    // Members are built from top to bottom, so the temporary folder is current before the harness
    // starts and is left only after everything below it is gone.
    ScopedTempCwd tmp;
    LauncherHarness h{1180, 900};
    // No desktop dialog: every pick goes to the built-in browser.
    ScopedEnv no_dialogs{"PATH", "/nonexistent"};
    HarnessGame g;
    FakeMods fake;
};

}  // namespace

// Covers the rollback: when one feature refuses, those already switched off are switched on again,
// last one first, and the provider's text is reported.
TEST_F(ModsWindow, DisableAllSwitchesBackOnInReverseOrderAfterARefusal)
{
    // With this set, the feature "h", whose last argument marks it hidden, is neither listed nor
    // touched by "Disable all".
    fake.table.hide_hidden_features = 1;
    fake.features = {feature("p", "a", "A", "", true), feature("p", "b", "B", "", true),
                     feature("p", "h", "Hidden", "", true, true), feature("p", "c", "C", "", true),
                     feature("p", "d", "D", "", true)};
    // The key is the exact text of the recorded call and the value is the error it gives, so only
    // switching c off fails; switching it on would not.
    fake.failing["feature_enable p c 0"] = "c is locked";
    run("click mod_disable_all");
    // a and b go off, c refuses, then b and a come back on. d is never reached, and h does not
    // appear because it is concealed.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"feature_enable p a 0", "feature_enable p b 0",
                                                    "feature_enable p c 0", "feature_enable p b 1",
                                                    "feature_enable p a 1"}));
    EXPECT_STREQ(g.m.mod_message, "c is locked");
    EXPECT_EQ(texts("warning"), std::vector<std::string>{"c is locked"});
    EXPECT_EQ(widget("enable_p.a")->label, "on");
    EXPECT_EQ(widget("enable_p.b")->label, "on");
    EXPECT_EQ(widget("enable_p.h"), nullptr) << "a concealed feature is not listed";

    // Once it succeeds only the listed features are off; the concealed one
    // keeps its state.
    fake.failing.clear();
    // Without this the five calls of the refused attempt would be counted below.
    fake.calls.clear();
    run("click mod_disable_all");
    // One call each for a, b, c and d. Index 2 in the next check is h, still enabled.
    EXPECT_EQ(fake.calls.size(), 4u);
    EXPECT_TRUE(fake.features[2].enabled);
    EXPECT_EQ(widget("enable_p.d")->label, "off") << "shown in the same frame";
    EXPECT_STREQ(g.m.mod_message, "All mod features disabled. Changes apply on PLAY.");
}

TEST_F(ModsWindow, WithoutFeaturesOnlyTheMessage)
{
    // An index past the end of an empty list; drawing the page has to bring it back to 0, checked
    // at the end of this block.
    g.m.mod_selected_feature = 5;
    run("click mod_disable_all");
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_STREQ(g.m.mod_message, "All mod features disabled. Changes apply on PLAY.");
    EXPECT_TRUE(shown("No mod features installed."));
    EXPECT_TRUE(shown("Install or select a feature to configure it."));
    EXPECT_EQ(g.m.mod_selected_feature, 0);

    // A failed snapshot fetch changes nothing.
    fake.features = {feature("p", "a", "A", "", true), feature("p", "b", "B", "", true)};
    // Both features are enabled, yet not even the first may be switched off: the features are read
    // before any switch is sent, so a failed read leaves nothing to roll back.
    fake.failing_feature_get = 1;
    fake.error = "catalogue busy";
    run("click mod_disable_all");
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_STREQ(g.m.mod_message, "catalogue busy");
}

// The provider's own text is shown when there is one; an empty text and a null pointer both fall
// back to the general message.
TEST_F(ModsWindow, AFailedSwitchShowsTheProviderText)
{
    struct Case {
        const char *error;
        bool null_text;
        const char *want;
    } cases[] = {{"needs the second disc", false, "needs the second disc"},
                 {"", false, "The mod operation failed."},
                 {"", true, "The mod operation failed."}};
    // The feature starts switched off, so the click asks for "feature_enable p a 1", the call that
    // each case makes fail.
    fake.features = {feature("p", "a", "A")};
    for (const Case &c : cases) {
        fake.failing["feature_enable p a 1"] = c.error;
        fake.failing_error_null = c.null_text;
        // Cleared because the last two cases want the same text: a message left from the case
        // before would otherwise pass.
        g.m.mod_message[0] = '\0';
        run("click enable_p.a");
        EXPECT_STREQ(g.m.mod_message, c.want);
        EXPECT_EQ(widget("enable_p.a")->label, "off");
    }
    fake.failing.clear();
    run("click enable_p.a");
    EXPECT_EQ(widget("enable_p.a")->label, "on");
    EXPECT_FALSE(g_picker.open) << "no resources: no prompt";
}

TEST_F(ModsWindow, GroupsSearchAndSelection)
{
    // The third feature has no group and is listed under "General". The headings do not follow the
    // order of the features.
    fake.features = {feature("p", "v", "Vsync", "Video"), feature("p", "s", "Sound", "Audio"),
                     feature("p", "g", "Plain", "")};
    // Channel 1 is drawn as "EXP" and is found by a search for "experimental", though neither word
    // is in the feature's name.
    fake.features[1].channel = 1;
    g.m.mod_selected_feature = 0;
    run("click group_Video");
    std::vector<std::string> groups;
    // On a group heading, enabled means open: "Video-" is a closed group, and the rows under it
    // are not drawn at all.
    for (const LauncherWidget &w : launcher_widgets_last())
        if (w.id.rfind("group_", 0) == 0)
            groups.push_back(w.label + (w.enabled ? "+" : "-"));
    EXPECT_EQ(groups, (std::vector<std::string>{"General+", "Audio+", "Video-"})) << "the click closed Video";
    EXPECT_EQ(widget("feature_p.v"), nullptr);
    EXPECT_TRUE(shown("EXP"));

    // A search opens every group again.
    const std::string closed = (std::filesystem::current_path() / "closed.json").string();
    // The groups start open in a new run, so this click closes Video once more. The dump in
    // mid-script records that closed state, since the last frame already shows the group opened by
    // the search.
    run("click group_Video; wait 1; dump " + closed + "; click mod_feature_search; text vs");
    EXPECT_FALSE(dumped_widget(harness_slurp(closed), "group_Video").enabled);
    EXPECT_STREQ(g.m.mod_search, "vs");
    EXPECT_TRUE(widget("group_Video")->enabled);
    EXPECT_NE(widget("feature_p.v"), nullptr);
    // Capitals find small letters; the channel title is searchable.
    std::strcpy(g.m.mod_search, "EXPERIMENTAL");
    run("wait 1");
    EXPECT_NE(widget("feature_p.s"), nullptr);
    EXPECT_EQ(widget("feature_p.g"), nullptr);
    EXPECT_EQ(g.m.mod_selected_feature, 0) << "a listed selection stays";
    std::strcpy(g.m.mod_search, "zzz");
    run("wait 1");
    EXPECT_TRUE(shown("No matching features."));
    g.m.mod_search[0] = '\0';
    run("click feature_p.g");
    // The selection is an index in the provider's order, not in the drawn one: Plain stands first
    // on the page, under General, but is third in fake.features.
    EXPECT_EQ(g.m.mod_selected_feature, 2);
    EXPECT_TRUE(shown("From p pack"));
}

// The third argument of option() picks the editor: 0 is a switch, 1 a choice, 2 an integer with
// minimum, maximum and step, 3 a text field. Values travel as strings in all four.
TEST_F(ModsWindow, OptionEditors)
{
    fake.features = {feature("p", "f", "F", "", true)};
    // Has to match the number of options stored under "p/f" below; it is set by hand here.
    fake.features[0].option_count = 6;
    RecompLauncherCModOption boolean = option("flag", "Flag", 0, "false");
    RecompLauncherCModOption locked = option("locked", "Locked", 0, "false");
    locked.disabled = 1;
    RecompLauncherCModOption mode = option("mode", "Mode", 1, "b");
    mode.choice_count = 2;
    RecompLauncherCModOption level = option("level", "Level", 2, "57", 0, 100, 10);
    // Broken on purpose in two ways: the value is not a number and the step is negative.
    RecompLauncherCModOption loose = option("loose", "Loose", 2, "abc", 5, 100, -4);
    RecompLauncherCModOption name = option("name", "Name", 3, "Ann");
    fake.options["p/f"] = {boolean, locked, mode, level, loose, name};
    RecompLauncherCModChoice a{}, b{};
    put(a.value, sizeof a.value, "a");
    put(a.label, sizeof a.label, "Alpha");
    put(b.value, sizeof b.value, "b");
    // The second choice keeps an empty label, so its value "b" has to stand in for it.
    fake.choices["p/f/mode"] = {a, b};

    run("click opt_flag; wait 1; click opt_locked");
    EXPECT_EQ(fake.calls, std::vector<std::string>{"feature_set_option p f flag true"})
        << "a disabled option never calls feature_set_option";
    EXPECT_FALSE(widget("opt_locked")->enabled);
    EXPECT_EQ(widget("opt_mode")->label, "b") << "no label: the value";
    EXPECT_EQ(widget("opt_level")->label, "57") << "shown as it is until committed";
    EXPECT_EQ(widget("opt_loose")->label, "5") << "not a number: the minimum";
    EXPECT_EQ(widget("opt_name")->label, "Ann");

    // Choices: the label, else the raw value.
    run("click opt_mode; wait 1; click opt_mode_choice_0");
    EXPECT_EQ(fake.calls.back(), "feature_set_option p f mode a");
    EXPECT_EQ(widget("opt_mode")->label, "Alpha");
    // Index 2 is "mode". The new value "z" belongs to neither choice, so there is no label to show
    // and the raw value appears.
    fake.options["p/f"][2].value[0] = 'z';
    run("wait 1");
    EXPECT_EQ(widget("opt_mode")->label, "z");

    // Integers snap onto the grid from the minimum when committed; an edit
    // in progress survives later frames.
    fake.calls.clear();
    // Without Return the edit is not committed: the field shows 42, but nothing is sent to the
    // provider.
    run("click opt_level; text 42; wait 3");
    EXPECT_EQ(widget("opt_level")->label, "42");
    EXPECT_TRUE(fake.calls.empty());
    struct Commit {
        const char *typed, *sent;
    } commits[] = {{"57", "50"}, {"250", "100"}};
    // Values go down to the grid, not to the nearest step: with minimum 0 and step 10, 57 is sent
    // as 50, not 60. 250 is held to the maximum of 100.
    for (const Commit &c : commits) {
        run(std::string("click opt_level; text ") + c.typed + "; wait 1; key Return");
        EXPECT_EQ(fake.calls.back(), std::string("feature_set_option p f level ") + c.sent);
        EXPECT_EQ(widget("opt_level")->label, c.sent);
    }
    // Starting from the minimum 5, steps of 1 reach 57 exactly (5 + 52), so it is sent unchanged.
    run("click opt_loose; text 57; wait 1; key Return");
    EXPECT_EQ(fake.calls.back(), "feature_set_option p f loose 57") << "a negative step acts as 1";

    // The text editor sends on leaving the field after an edit.
    run("click opt_name; key End; text e; wait 1; key Return");
    // The End key puts the cursor behind "Ann", so the typed letter is added instead of replacing
    // the name.
    EXPECT_EQ(fake.calls.back(), "feature_set_option p f name Anne");

    // A refused value shows the provider's text.
    fake.failing["feature_set_option p f flag false"] = "flag is fixed";
    // The first click of this test left the flag at "true", so this one asks for "false", the call
    // that is set to fail.
    run("click opt_flag");
    EXPECT_STREQ(g.m.mod_message, "flag is fixed");
}

TEST_F(ModsWindow, SwitchingOnPromptsForEachMissingFile)
{
    // Both resources are required and have no path, so switching the feature on asks for them one
    // after the other. The kind "folder" turns the second prompt into a folder choice.
    fake.features = {feature("p", "f", "F")};
    fake.resources["p/f"] = {resource("one", "First", true, "", "", "*.bin"),
                             resource("two", "Second", true, "", "folder")};
    // The script ends with the browser still open. Its state lives in g_picker, so the next run()
    // answers the same prompt.
    run("click enable_p.f");
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "First");
    EXPECT_EQ(g_picker.mode, PICK_OPEN_FILE);
    const std::string first = (std::filesystem::current_path() / "first.bin").string();
    std::ofstream(first) << "data";
    run("click builtin_picker_selected; text " + first + "; wait 1; click builtin_picker_confirm");
    // calls_of keeps only the calls of this name, so the switch itself does not get in the way of
    // the comparison.
    EXPECT_EQ(fake.calls_of("feature_resource_set_path"),
              std::vector<std::string>{"feature_resource_set_path p f one " + first});
    EXPECT_STREQ(g.m.mod_message, "First verified. Changes apply on PLAY.");
    ASSERT_TRUE(g_picker.open) << "the second file is asked for at once";
    EXPECT_STREQ(g_picker.title, "Second");
    EXPECT_EQ(g_picker.mode, PICK_FOLDER);
    // Cancelling ends the chain and leaves a message that names the file still missing.
    run("click builtin_picker_cancel");
    EXPECT_STREQ(g.m.mod_message, "Second not selected. Select it under Files before PLAY.");
    EXPECT_FALSE(g_picker.open);
}

// Clear is offered only for an optional resource that has a path, and Open only for a folder; the
// pick button reads "Change" with a path and "Select" without one.
TEST_F(ModsWindow, FilesSection)
{
    fake.features = {feature("p", "f", "F", "", true)};
    fake.resources["p/f"] = {resource("req", "Required", true, "/games/a.bin"),
                             resource("opt", "Optional", false, "C:\\Games\\Data\\art.png"),
                             resource("dir", "Pack", false, "/games/pack", "folder"),
                             resource("none", "Nothing", false)};
    // A path is set but its target is marked missing: the status text then has to appear as a
    // warning.
    fake.resources["p/f"][0].exists = 0;
    put(fake.resources["p/f"][0].status, 256, "Selected path is missing");
    run("wait 1");
    EXPECT_EQ(widget("res_req_clear"), nullptr) << "a required resource is never cleared";
    EXPECT_EQ(widget("res_none_clear"), nullptr) << "nothing to clear";
    EXPECT_NE(widget("res_opt_clear"), nullptr);
    EXPECT_EQ(widget("res_opt_open"), nullptr) << "files have no Open folder";
    EXPECT_EQ(widget("res_dir_pick")->label, "Change folder");
    EXPECT_EQ(widget("res_none_pick")->label, "Select file");
    // A path with backslashes is cut down to its file name too, even though the test runs under X.
    EXPECT_TRUE(shown("art.png"));
    const std::vector<std::string> warnings = texts("warning");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Selected path is missing"), warnings.end());
    EXPECT_TRUE(shown("Nothing (optional)"));

    run("click res_opt_clear");
    // Clearing is the ordinary set-path call with an empty path, hence the space at the end of the
    // expected text.
    EXPECT_EQ(fake.calls.back(), "feature_resource_set_path p f opt ");
    EXPECT_STREQ(g.m.mod_message, "Optional selection cleared. Changes apply on PLAY.");

    // "Open folder": the conversion's verdict, then the opener's.
    static std::string s_error, s_opened;
    // Static because the hook lambdas below capture nothing and can reach only variables of static
    // storage.
    static bool s_convert, s_open;
    ModDesktopHooks hooks{};
    hooks.directory_url = [](const char *folder, std::string &url, std::string &error) {
        url = s_convert ? std::string("file://") + folder : "";
        error = s_convert ? "" : s_error;
        return s_convert;
    };
    hooks.open_url = [](const char *url, std::string &error) {
        s_opened = url;
        error = s_error;
        return s_open;
    };
    launcher_mods_set_desktop_hooks(&hooks);
    // A failed conversion without a text leaves the message alone, and with a text it is reported.
    // A failed opener always reports, with a general sentence when it gives no reason.
    struct Case {
        bool convert, open;
        const char *error, *want;
    } cases[] = {{false, false, "", "unchanged"},
                 {false, false, "No such folder", "Could not open folder: No such folder"},
                 {true, false, "", "Could not open folder: The system folder opener failed."},
                 {true, false, "no browser", "Could not open folder: no browser"},
                 {true, true, "", "Pack opened."}};
    for (const Case &c : cases) {
        s_convert = c.convert;
        s_open = c.open;
        s_error = c.error;
        // A marker that lets the first case prove that nothing was written.
        std::strcpy(g.m.mod_message, "unchanged");
        run("click res_dir_open");
        EXPECT_STREQ(g.m.mod_message, c.want);
    }
    EXPECT_EQ(s_opened, "file:///games/pack");
}

TEST_F(ModsWindow, PackagesPageWithoutFeatureOperations)
{
    fake.table.feature_count = nullptr;  // the package-level editing of older providers
    fake.packages = {package("a", "Alpha"), package("b", "Beta", "2.0.0"), package("c", "Gamma"),
                     package("d", "Delta")};
    RecompLauncherCModPackage &d = fake.packages[3];
    // The author text names Ann first, while the links are stored with Bea first. The drawn line
    // has to follow the text.
    put(d.author, sizeof d.author, "Ann and Bea");
    put(d.author_links[0].name, 64, "Bea");
    put(d.author_links[0].url, 256, "https://b.invalid");
    put(d.author_links[1].name, 64, "Ann");
    put(d.author_links[1].url, 256, "https://a.invalid");
    d.author_link_count = 2;
    put(d.source_url, sizeof d.source_url, "https://d.invalid");
    d.removable = 1;
    d.option_count = 2;
    d.enabled = 1;
    // Options of a package are stored under its id alone, those of a feature under
    // "package/feature" as in the tests above.
    fake.options["d"] = {option("loud", "Loud", 0, "true"), option("size", "Size", 2, "4", 0, 9, 1)};
    put(fake.options["d"][1].group, 96, "Display");
    RecompLauncherCModVersion v1{}, v2{};
    put(v1.version, sizeof v1.version, "1.0.0");
    v1.selected = 1;
    put(v2.version, sizeof v2.version, "0.9.0");
    fake.versions["d"] = {v1, v2};
    g.m.mod_selected_package = 3;
    g.m.mods_tab = 0;

    run("click mod_package_enabled; wait 1; click opt_loud");
    EXPECT_EQ(g.m.mods_tab, 1) << "without feature operations the packages page is forced";
    // The package starts enabled and "loud" starts true, so each click sends the opposite value,
    // by calls that name no feature.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"enable d 0", "set_option d loud false"}));
    EXPECT_EQ(widget("mod_package_a")->label, "Alpha\n1.0.0  [disabled]");
    // The author line: "by: ", the first name linked, the text between, the
    // second name linked.
    std::vector<std::string> line;
    // Collects the pieces in drawing order, from "by: " up to the last linked name.
    bool in_line = false;
    for (const LauncherWidget &w : launcher_widgets_last()) {
        if (w.label == "by: ")
            in_line = true;
        else if (in_line && (w.role == "link" || w.role == "dim_text"))
            line.push_back(w.role + ":" + w.label);
        // The id carries the index of the link in the provider's list, so author_link_0 is Bea,
        // drawn last. The check comes after the push so that her link is still collected.
        if (in_line && w.id == "author_link_0")
            break;
    }
    EXPECT_EQ(line, (std::vector<std::string>{"link:Ann", "dim_text: and ", "link:Bea"}));
    EXPECT_EQ(widget("mod_source")->label, "Project page");
    EXPECT_TRUE(shown("Display"));

    // Rollback through the version combo.
    run("click mod_version; wait 1; click mod_version_1");
    // Only the call matters here: the removals below still aim at 1.0.0, the version the fake goes
    // on showing.
    EXPECT_EQ(fake.calls.back(), "select d 0.9.0");

    // A refusal keeps the selection and shows why. Removing the version
    // shown while another one is installed keeps the package selected with
    // the version left; removing its last version at index 3 selects index 2.
    const char *remove = "click mod_remove; wait 1; click mod_remove_confirm";
    // The same script runs three times: refused, then removing 1.0.0, then removing 0.9.0.
    fake.failing["remove d 1.0.0"] = "in use";
    run(remove);
    EXPECT_STREQ(g.m.mod_message, "in use");
    EXPECT_EQ(g.m.mod_selected_package, 3);
    fake.failing.clear();
    run(remove);
    EXPECT_EQ(fake.calls.back(), "remove d 1.0.0");
    EXPECT_EQ(g.m.mod_selected_package, 3);
    EXPECT_STREQ(g.m.mod_message, "Removed Delta 1.0.0; 0.9.0 is selected now.");
    ASSERT_NE(widget("mod_package_d"), nullptr);
    EXPECT_EQ(widget("mod_package_d")->label, "Delta\n0.9.0  [disabled]");
    EXPECT_EQ(widget("mod_package_d")->role, "selected");
    EXPECT_EQ(widget("mod_package_c")->role, "control");
    EXPECT_EQ(widget("mod_version"), nullptr) << "one version left: no version choice";
    run(remove);
    EXPECT_EQ(fake.calls.back(), "remove d 0.9.0");
    // With index 3 gone, the selection steps back to Gamma, the last package left.
    EXPECT_EQ(g.m.mod_selected_package, 2);
    EXPECT_STREQ(g.m.mod_message, "Removed Delta 0.9.0.");
    EXPECT_EQ(widget("mod_package_d"), nullptr);
    EXPECT_EQ(widget("mod_package_c")->role, "selected");

    // The search hides rows without moving the selection.
    std::strcpy(g.m.mod_search, "zzz");
    run("wait 1");
    EXPECT_TRUE(shown("No matching packages."));
    EXPECT_EQ(g.m.mod_selected_package, 2);
    // This is the name in the pane, not a row: a row's label also holds the version, and the
    // search hides the rows.
    EXPECT_TRUE(shown("Gamma"));
}

TEST_F(ModsWindow, InstallCancelledAndRefused)
{
    fake.packages = {package("a", "Alpha")};
    // A marker: opening the browser and cancelling it must not overwrite an earlier message.
    std::strcpy(g.m.mod_message, "earlier");
    g.m.mods_tab = 1;
    run("click mod_install");
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Install Mod Package");
    EXPECT_EQ(g_picker.patterns, std::vector<std::string>{"*.psxmod"});
    EXPECT_EQ(g_picker.filter_label, "Korvantel mod package (.psxmod)");
    EXPECT_EQ(widget("mod_install")->label, "Install .psxmod");
    // Where packages are kept (no mods folder beside this program: the
    // program folder), with no file named.
    EXPECT_STREQ(g_picker.name, "");
    const std::filesystem::path program = g.m.exe_dir[0] ? g.m.exe_dir : ".";
    // "mods" is appended and taken off again so that the result has no trailing slash: normalising
    // "/tmp/x/." alone gives "/tmp/x/", which is not equal to "/tmp/x" as a path.
    EXPECT_EQ(std::filesystem::path(g_picker.folder), std::filesystem::absolute(program / "mods").lexically_normal().parent_path());
    run("click builtin_picker_cancel");
    EXPECT_STREQ(g.m.mod_message, "earlier") << "a cancel leaves the message";
    EXPECT_TRUE(fake.calls.empty());

    const std::string bad = (std::filesystem::current_path() / "bad.psxmod").string();
    std::ofstream(bad) << "not a zip";
    // The refusal comes from this entry, matched by the full path in the call, not from the file's
    // content.
    fake.failing["install " + bad] = "archive is damaged";
    run("click mod_install; wait 1; click builtin_picker_selected; text " + bad + "; wait 1; "
        "click builtin_picker_confirm");
    EXPECT_EQ(fake.calls, std::vector<std::string>{"install " + bad});
    EXPECT_STREQ(g.m.mod_message, "archive is damaged");
    EXPECT_NE(widget("mod_package_a"), nullptr);
}

TEST_F(ModsWindow, LoadFailureList)
{
    // Static so that the lambdas without captures can read it.
    static std::vector<RecompLauncherCModDiagnostic> s_failures;
    s_failures.assign(3, RecompLauncherCModDiagnostic{});  // three at every run of the case
    put(s_failures[0].message, 512, "broken: manifest.toml line 3");
    put(s_failures[0].code, 192, "manifest.parse");
    put(s_failures[2].message, 512, "other: unknown format");
    ModLoadFailureSource src{};
    // The heading takes its number from count, while the rows come from get. The entry that get
    // does not fill is therefore still counted: the heading says 3 but two messages are listed.
    src.count = [](void *) { return (int)s_failures.size(); };
    src.get = [](void *, int i, RecompLauncherCModDiagnostic *out) {
        if (i == 1)
            return 0;  // not filled: skipped
        *out = s_failures[(size_t)i];
        return 1;
    };
    launcher_mods_set_load_failures(&src);
    run("wait 1");
    EXPECT_EQ(widget("mod_load_failures")->label, "3 mod packages could not be loaded");
    const std::vector<std::string> warnings = texts("warning");
    EXPECT_EQ(warnings, (std::vector<std::string>{"broken: manifest.toml line 3", "other: unknown format"}));
    // The code is drawn beside the message but not as a warning, so it is missing from the list
    // above.
    EXPECT_TRUE(shown("manifest.parse"));
    // The source is not set again: the next run has to ask it anew, and the heading changes to the
    // singular.
    s_failures.resize(1);
    run("wait 1");
    EXPECT_EQ(widget("mod_load_failures")->label, "1 mod package could not be loaded");
}
