// Resource picking through the built-in browser without a window: the
// request each resource makes (title, file or folder, patterns, filter
// text), the prompt chain over the required resources without a path, a
// cancel that ends it, a refused path that ends it quietly.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_mod_editors.h"
#include "launcher/ui/launcher_picker.h"
#include "tests/launcher/mods/fake_mods.h"
#include "tests/support/launcher_harness.h"

using namespace modsfake;

namespace {

class ModResources : public ::testing::Test {
protected:
    void SetUp() override
    {
        g.m.mod_provider = fake.provider();
        g_picker = BuiltinPickerState{};
        fake.features = {feature("p", "f", "F")};
    }
    void TearDown() override { g_picker = BuiltinPickerState{}; }
    std::vector<std::string> stored() const { return fake.calls_of("feature_resource_set_path"); }

    // No desktop dialog: every pick goes to the built-in browser.
    ScopedEnv no_dialogs{"PATH", "/nonexistent"};
    HarnessGame g;
    FakeMods fake;
};

}  // namespace

TEST_F(ModResources, EachResourceAsksInItsOwnWay)
{
    struct Case {
        RecompLauncherCModResource r;
        const char *description;
        int mode;
        std::vector<std::string> patterns;
        std::string filter;
    } cases[] = {
        {resource("a", "Art", true, "", "", ",*.png,,*.bin,"), "Pictures", PICK_OPEN_FILE, {"*.png", "*.bin"}, "Pictures"},
        {resource("d", "Data", true, "", "folder", "*.x"), "", PICK_FOLDER, {}, ""},
        {resource("e", "Else", true, "", "directory"), "", PICK_FOLDER, {}, ""},
        {resource("u", "Upper", true, "", "Folder", "*.iso"), "", PICK_OPEN_FILE, {"*.iso"}, ""},
    };
    for (Case &c : cases) {
        put(c.r.file_description, sizeof c.r.file_description, c.description);
        g_picker = BuiltinPickerState{};
        pick_mod_feature_resource(&g.m, "p", "f", c.r, ModResourcePicked());
        ASSERT_TRUE(g_picker.open) << c.r.id;
        EXPECT_STREQ(g_picker.title, c.r.label);
        EXPECT_EQ(g_picker.mode, c.mode) << c.r.format;
        if (c.mode != PICK_FOLDER) {
            EXPECT_EQ(g_picker.patterns, c.patterns);
            EXPECT_EQ(g_picker.filter_label, c.filter);
        }
    }
    // Without the provider's set-path function nothing opens and the
    // completion never runs.
    fake.table.feature_resource_set_path = nullptr;
    g_picker = BuiltinPickerState{};
    bool called = false;
    pick_mod_feature_resource(&g.m, "p", "f", cases[0].r, [&](const char *, bool) { called = true; });
    EXPECT_FALSE(g_picker.open);
    EXPECT_FALSE(called);
}

TEST_F(ModResources, PromptChainSkipsStoredAndOptionalResources)
{
    fake.resources["p/f"] = {resource("one", "First", true), resource("two", "Second", true, "/have/two"),
                             resource("opt", "Extra", false), resource("three", "Third", true)};
    prompt_missing_mod_resources(&g.m, "p", "f", 0);
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "First");
    builtin_picker_finish("/picked/one");
    EXPECT_STREQ(g.m.mod_message, "First verified. Changes apply on PLAY.");
    ASSERT_TRUE(g_picker.open) << "the next missing one at once";
    EXPECT_STREQ(g_picker.title, "Third");
    builtin_picker_finish("/picked/three");
    EXPECT_FALSE(g_picker.open);
    EXPECT_EQ(stored(), (std::vector<std::string>{"feature_resource_set_path p f one /picked/one",
                                                  "feature_resource_set_path p f three /picked/three"}));
    EXPECT_STREQ(g.m.mod_message, "Third verified. Changes apply on PLAY.");
}

TEST_F(ModResources, ACancelOrARefusalEndsTheChain)
{
    fake.resources["p/f"] = {resource("one", "First", true), resource("two", "Second", true)};
    prompt_missing_mod_resources(&g.m, "p", "f", 0);
    builtin_picker_finish(nullptr);
    EXPECT_FALSE(g_picker.open);
    EXPECT_TRUE(stored().empty());
    EXPECT_STREQ(g.m.mod_message, "First not selected. Select it under Files before PLAY.");

    // A refused path keeps the provider's words and asks nothing more.
    fake.failing["feature_resource_set_path p f one /bad/one"] = "selected resource path is not a file";
    prompt_missing_mod_resources(&g.m, "p", "f", 0);
    builtin_picker_finish("/bad/one");
    EXPECT_FALSE(g_picker.open);
    EXPECT_STREQ(g.m.mod_message, "selected resource path is not a file");

    // Started past the end, or without the resource reads: nothing.
    prompt_missing_mod_resources(&g.m, "p", "f", 2);
    EXPECT_FALSE(g_picker.open);
    fake.table.feature_resource_count = nullptr;
    prompt_missing_mod_resources(&g.m, "p", "f", 0);
    EXPECT_FALSE(g_picker.open);
}
