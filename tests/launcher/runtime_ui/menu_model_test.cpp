// The in-game menu's model: pages and folders from paths, the focus and
// the seven input actions, value changes, press-twice actions, texts, the
// status line and the toast.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/runtime_ui/recomp_runtime_ui.h"
#include "launcher/runtime_ui/recomp_runtime_ui_internal.h"
#include "tests/launcher/runtime_ui/menu_host.h"

using Names = std::vector<std::string>;

namespace {

// A key going down; repeat = 1 marks one that the held key generated.
int press(RecompRuntimeUi *m, int action, int repeat = 0)
{
    return recomp_runtime_ui_handle_input(m, action, 1, repeat);
}

std::vector<std::string> page_names(const RecompRuntimeUi *m)
{
    return std::vector<std::string>(m->pages, m->pages + m->page_count);
}

}  // namespace

TEST(RuntimeUiModel, PagesAndFoldersFollowThePaths)
{
    // The order is mixed on purpose. Pages appear in the order of their first item, and items of
    // the same path are gathered although others stand between them. A null or empty path goes to
    // the page "Settings".
    const RecompRuntimeUiItem items[] = {
        menu_item("v1", "Video"),           menu_item("adv1", "Video/Advanced"), menu_item("v2", "Video"),
        menu_item("more", "Video/Advanced/More"), menu_item("ax1", "A/X"),      menu_item("ax2", "A/X"),
        menu_item("bad1", "A//X"),          menu_item("bad2", "/A"),             menu_item("bad3", "A/"),
        menu_item("nopath", nullptr),       menu_item("empty", ""),              menu_item("adv2", "Video/Advanced"),
    };
    MenuHost host;
    const RecompRuntimeUiDesc d = host.desc(items, std::size(items));
    MenuPtr m(recomp_runtime_ui_create(&d));
    ASSERT_TRUE(m.m);
    EXPECT_EQ(page_names(m), (Names{"Video", "A", "Settings"}));

    recomp_runtime_ui_enter_section(m, 0);
    // The folder stands where its first item, adv1, was listed: between v1 and v2. The deeper
    // "More" does not show at this level.
    EXPECT_EQ(menu_entries(m), (Names{"v1", "[Advanced]", "v2"}));
    EXPECT_EQ(menu_title(m), "Video");
    // The argument is the index of an entry on the current level, counting items and folders
    // alike.
    ASSERT_EQ(recomp_runtime_ui_enter_folder(m, 1), 1);
    EXPECT_EQ(menu_entries(m), (Names{"adv1", "[More]", "adv2"}));
    EXPECT_EQ(menu_title(m), "Video > Advanced");
    EXPECT_EQ(recomp_runtime_ui_enter_folder(m, 0), 0) << "an item is no folder";
    ASSERT_EQ(recomp_runtime_ui_enter_folder(m, 1), 1);
    EXPECT_EQ(menu_entries(m), (Names{"more"}));
    EXPECT_EQ(menu_title(m), "Video > Advanced > More");
    EXPECT_EQ(recomp_runtime_ui_leave_folder(m), 1);
    EXPECT_EQ(m.m->selection, 1u) << "the folder's entry is selected again";
    EXPECT_EQ(recomp_runtime_ui_leave_folder(m), 1);
    EXPECT_EQ(recomp_runtime_ui_leave_folder(m), 0) << "already at the page root";

    recomp_runtime_ui_enter_section(m, 1);
    EXPECT_EQ(menu_entries(m), (Names{"[X]"})) << "A//X, /A and A/ are never shown";
    recomp_runtime_ui_enter_section(m, 2);
    EXPECT_EQ(menu_entries(m), (Names{"nopath", "empty"}));

    // Root items of a page by exact path; folder contents are not counted.
    EXPECT_EQ(recomp_runtime_ui_section_item_count(m, 0), 2u);
    EXPECT_STREQ(recomp_runtime_ui_section_item(m, 0, 1)->key, "v2");
    EXPECT_EQ(recomp_runtime_ui_section_item(m, 0, 2), nullptr);
    EXPECT_EQ(recomp_runtime_ui_section_item_count(m, 9), 0u);

    // Starts with some text, so the empty string below proves that a bad index clears the name.
    char name[8] = "x";
    EXPECT_EQ(recomp_runtime_ui_page_entry(m, 99, name, sizeof name), nullptr);
    EXPECT_STREQ(name, "");
}

TEST(RuntimeUiModel, CreateRefusesAndNullMenusDoNothing)
{
    MenuHost host;
    const RecompRuntimeUiItem it = menu_item("a", "A");
    // Three refusals: a count of zero, a null item list with a count of one, and no descriptor at
    // all.
    RecompRuntimeUiDesc d = host.desc(&it, 0);
    EXPECT_EQ(recomp_runtime_ui_create(&d), nullptr);
    d = host.desc(nullptr, 1);
    EXPECT_EQ(recomp_runtime_ui_create(&d), nullptr);
    EXPECT_EQ(recomp_runtime_ui_create(nullptr), nullptr);

    RecompRuntimeUi *none = nullptr;
    recomp_runtime_ui_destroy(none);
    recomp_runtime_ui_open(none);
    recomp_runtime_ui_close(none);
    recomp_runtime_ui_adjust_current(none, 1, 1, 0);
    recomp_runtime_ui_set_toast(none, "a", "b");
    recomp_runtime_ui_render_argb8888(none, nullptr, 1, 1, 4);
    // Without a menu the buffer is not even emptied, so the old text must survive.
    char t[4] = "xx";
    recomp_runtime_ui_page_title(none, t, sizeof t);
    EXPECT_STREQ(t, "xx");
    EXPECT_EQ(recomp_runtime_ui_handle_input(none, RECOMP_RUNTIME_UI_INPUT_MENU, 1, 0), 0);
    EXPECT_EQ(recomp_runtime_ui_is_open(none), 0);
    EXPECT_EQ(recomp_runtime_ui_page_entry_count(none), 0u);
    EXPECT_EQ(recomp_runtime_ui_toast_visible(none), 0);
    EXPECT_EQ(recomp_runtime_ui_confirm(none, &it, nullptr), 0);
}

TEST(RuntimeUiModel, PageTitleKeepsFourBytesSpare)
{
    const RecompRuntimeUiItem it = menu_item("a", "Video/Advanced");
    MenuHost host;
    const RecompRuntimeUiDesc d = host.desc(&it, 1);
    MenuPtr m(recomp_runtime_ui_create(&d));
    recomp_runtime_ui_enter_section(m, 0);
    ASSERT_EQ(recomp_runtime_ui_enter_folder(m, 0), 1);
    // At most size - 4 characters are written: 5 leaves one, 9 leaves five and 12 leaves eight,
    // which ends just behind the separator. Sizes 3 and 4 leave none but still get a terminator.
    struct Case {
        size_t size;
        const char *want;  // null: nothing written at all
    } cases[] = {{0, nullptr}, {3, ""}, {4, ""}, {5, "V"}, {9, "Video"}, {12, "Video > "}, {64, "Video > Advanced"}};
    for (const Case &c : cases) {
        // An exact-size heap buffer so the sanitizer sees any overrun.
        std::vector<char> *guard = new std::vector<char>(c.size ? c.size : 1, '#');
        char *buf = c.size ? guard->data() : nullptr;
        char probe = '#';
        // For size 0 a real address is passed, so a stray terminator would land in probe and be
        // seen.
        recomp_runtime_ui_page_title(m, c.size ? buf : &probe, c.size);
        if (c.want) {
            EXPECT_STREQ(buf, c.want) << "size " << c.size;
        } else {
            EXPECT_EQ(probe, '#') << "size 0 writes nothing";
        }
        delete guard;
    }
}

TEST(RuntimeUiModel, NavigationWrapsAndBackClimbsOut)
{
    // Page A has three entries, a1, a2 and the folder F at index 2; with B and C there are three
    // pages. The wrapping checks depend on both counts.
    const RecompRuntimeUiItem items[] = {menu_item("a1", "A"), menu_item("a2", "A"), menu_item("a3", "A/F"),
                                         menu_item("b1", "B"), menu_item("c1", "C")};
    MenuHost host;
    const RecompRuntimeUiDesc d = host.desc(items, std::size(items));
    MenuPtr m(recomp_runtime_ui_create(&d));

    EXPECT_EQ(press(m, RECOMP_RUNTIME_UI_INPUT_UP), 0) << "closed: only Menu is taken";
    EXPECT_EQ(recomp_runtime_ui_handle_input(m, RECOMP_RUNTIME_UI_INPUT_MENU, 1, 1), 0) << "a repeat does not open";
    EXPECT_EQ(press(m, RECOMP_RUNTIME_UI_INPUT_MENU), 1);
    EXPECT_EQ(recomp_runtime_ui_is_open(m), 1);
    EXPECT_EQ(host.open_calls, (std::vector<int>{1}));

    EXPECT_EQ(press(m, RECOMP_RUNTIME_UI_INPUT_UP), 1);
    EXPECT_EQ(m.m->page, 2u) << "Up on the first page selects the last";
    press(m, RECOMP_RUNTIME_UI_INPUT_DOWN);
    EXPECT_EQ(m.m->page, 0u);
    EXPECT_EQ(recomp_runtime_ui_handle_input(m, RECOMP_RUNTIME_UI_INPUT_DOWN, 0, 0), 1) << "releases are consumed";
    // 7 lies outside the seven actions: an open menu takes the input but does nothing with it.
    EXPECT_EQ(press(m, 7), 1);
    EXPECT_EQ(m.m->page, 0u);

    press(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(m.m->in_section, 1);
    press(m, RECOMP_RUNTIME_UI_INPUT_UP);
    EXPECT_EQ(m.m->selection, 2u) << "the folder F is the last entry";
    // Moving the focus accepts repeats, so a held key keeps scrolling, unlike Accept and Menu.
    press(m, RECOMP_RUNTIME_UI_INPUT_DOWN, 1);
    EXPECT_EQ(m.m->selection, 0u) << "Down on the last entry selects the first";
    // Wraps from the first entry back to the folder F, for the Accept checks that follow.
    press(m, RECOMP_RUNTIME_UI_INPUT_UP);
    press(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1);
    EXPECT_EQ(m.m->depth, 0) << "a repeated Accept opens no folder";
    press(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(std::string(m.m->folder), "F");
    press(m, RECOMP_RUNTIME_UI_INPUT_BACK);
    EXPECT_EQ(std::string(m.m->folder), "");
    // Leaving the folder selects its own entry again rather than the first one.
    EXPECT_EQ(m.m->selection, 2u);
    press(m, RECOMP_RUNTIME_UI_INPUT_BACK);
    EXPECT_EQ(m.m->in_section, 0) << "Back at the page root leaves the page";
    EXPECT_EQ(m.m->selection, 0u);
    press(m, RECOMP_RUNTIME_UI_INPUT_BACK);
    EXPECT_EQ(recomp_runtime_ui_is_open(m), 0) << "Back on the page list closes";
    EXPECT_EQ(host.open_calls, (std::vector<int>{1, 0}));

    // The page survives closing; the focus is reset on opening.
    press(m, RECOMP_RUNTIME_UI_INPUT_MENU);
    // Page 0 was current when the menu closed, so this moves to page 1, the value expected after
    // the next opening.
    press(m, RECOMP_RUNTIME_UI_INPUT_DOWN);
    press(m, RECOMP_RUNTIME_UI_INPUT_MENU);
    recomp_runtime_ui_open(m);
    EXPECT_EQ(m.m->page, 1u);
    EXPECT_EQ(m.m->in_section, 0);
    // Already open, so the host must not hear of it; the list below still has a single 1 at its
    // end.
    recomp_runtime_ui_open(m);
    EXPECT_EQ(host.open_calls, (std::vector<int>{1, 0, 1, 0, 1})) << "opening an open menu calls nothing";
}

TEST(RuntimeUiModel, TheNinthFolderIsRefused)
{
    // Nine nested folders: L1/L2/.../L9 holding one item.
    const RecompRuntimeUiItem items[] = {menu_item("deep", "P/L1/L2/L3/L4/L5/L6/L7/L8/L9"), menu_item("top", "P")};
    MenuHost host;
    const RecompRuntimeUiDesc d = host.desc(items, std::size(items));
    MenuPtr m(recomp_runtime_ui_create(&d));
    recomp_runtime_ui_open(m);
    press(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
    for (int level = 1; level <= 8; ++level) {
        // The item "deep" is listed first, so the folder leading to it is entry 0 on each level
        // and Accept enters it without moving the focus.
        ASSERT_EQ(menu_entries(m)[0], "[L" + std::to_string(level) + "]");
        press(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
        ASSERT_EQ(m.m->depth, level);
    }
    EXPECT_EQ(menu_entries(m), (Names{"[L9]"}));
    // Eight levels are the limit. Both the direct call and the Accept below must leave depth and
    // path unchanged.
    EXPECT_EQ(recomp_runtime_ui_enter_folder(m, 0), 0);
    press(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(m.m->depth, 8);
    EXPECT_EQ(std::string(m.m->folder), "L1/L2/L3/L4/L5/L6/L7/L8");
    // Eight times Back undoes the eight folders; only one more would leave the page, which is why
    // in_section is still 1 below.
    for (int level = 8; level > 0; --level)
        press(m, RECOMP_RUNTIME_UI_INPUT_BACK);
    EXPECT_EQ(m.m->depth, 0);
    EXPECT_EQ(m.m->selection, 0u) << "back on the entry of L1";
    EXPECT_EQ(m.m->in_section, 1);
}

TEST(RuntimeUiModel, OverlongFolderPathsAreRefused)
{
    // 95 + 1 + 95 = 191 characters fit; one more level does not.
    const std::string a(95, 'a'), b(95, 'b');
    const std::string ok_path = "P/" + a + "/" + b + "/c";
    const RecompRuntimeUiItem items[] = {menu_item("x", ok_path.c_str())};
    MenuHost host;
    const RecompRuntimeUiDesc d = host.desc(items, 1);
    MenuPtr m(recomp_runtime_ui_create(&d));
    recomp_runtime_ui_enter_section(m, 0);
    ASSERT_EQ(recomp_runtime_ui_enter_folder(m, 0), 1);
    ASSERT_EQ(recomp_runtime_ui_enter_folder(m, 0), 1);
    EXPECT_EQ(std::string(m.m->folder).size(), 191u);
    EXPECT_EQ(recomp_runtime_ui_enter_folder(m, 0), 0);
    // The refused folder must not count as a level.
    EXPECT_EQ(m.m->depth, 2);
}

TEST(RuntimeUiModel, ValueChanges)
{
    // choice has labels but no values, so it runs over the indices 0 to 2; listed runs over the
    // values 0 and 2 and never stores the 1 between them.
    static const char *const kLabels3[] = {"x", "y", "z"};
    static const int32_t kValues[] = {0, 2};
    RecompRuntimeUiItem range = menu_item("range", "P", RECOMP_RUNTIME_UI_ITEM_RANGE, 0, 100, 10);
    RecompRuntimeUiItem choice = menu_item("choice", "P", RECOMP_RUNTIME_UI_ITEM_CHOICE, 0, 0, 1);
    choice.choice_count = 3;
    choice.choice_labels = kLabels3;
    RecompRuntimeUiItem listed = menu_item("listed", "P", RECOMP_RUNTIME_UI_ITEM_CHOICE, 0, 2, 1);
    listed.choice_values = kValues;
    listed.choice_count = 2;
    RecompRuntimeUiItem toggle = menu_item("toggle", "P");
    // A step of 0 counts as 1: Left takes 0 to -1, and Right at the maximum of 5 stays there.
    RecompRuntimeUiItem odd = menu_item("odd", "P", 42, -5, 5, 0);  // other kinds step like ranges
    const RecompRuntimeUiItem items[] = {range, choice, listed, toggle, odd};
    MenuHost host;
    const RecompRuntimeUiDesc d = host.desc(items, std::size(items));
    MenuPtr m(recomp_runtime_ui_create(&d));
    recomp_runtime_ui_open(m);
    press(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT);

    // Ranges stop at their limits: 95 + 10 is cut to 100. Choices go round: Right from 2 gives 0,
    // Left from 0 gives 2. For a toggle any value but 0 counts as on, so 7 turns into 0. A repeat
    // moves a range from 50 to 60 but leaves a toggle alone. Accept on a range steps up like
    // Right.
    struct Case {
        size_t entry;
        int start;
        int action;
        int repeat;
        int want;
    } cases[] = {
        {0, 95, RECOMP_RUNTIME_UI_INPUT_RIGHT, 0, 100}, {0, 95, RECOMP_RUNTIME_UI_INPUT_LEFT, 0, 85},
        {0, 100, RECOMP_RUNTIME_UI_INPUT_RIGHT, 1, 100}, {0, 50, RECOMP_RUNTIME_UI_INPUT_RIGHT, 1, 60},
        {0, 50, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 0, 60},  {1, 2, RECOMP_RUNTIME_UI_INPUT_RIGHT, 0, 0},
        {1, 0, RECOMP_RUNTIME_UI_INPUT_LEFT, 0, 2},      {2, 1, RECOMP_RUNTIME_UI_INPUT_RIGHT, 0, 2},
        {2, 2, RECOMP_RUNTIME_UI_INPUT_RIGHT, 0, 0},     {2, 0, RECOMP_RUNTIME_UI_INPUT_LEFT, 0, 2},
        {3, 0, RECOMP_RUNTIME_UI_INPUT_LEFT, 0, 1},      {3, 1, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 0, 0},
        {3, 7, RECOMP_RUNTIME_UI_INPUT_RIGHT, 0, 0},     {3, 0, RECOMP_RUNTIME_UI_INPUT_RIGHT, 1, 0},
        {4, 0, RECOMP_RUNTIME_UI_INPUT_LEFT, 0, -1},     {4, 5, RECOMP_RUNTIME_UI_INPUT_RIGHT, 0, 5},
    };
    for (const Case &c : cases) {
        // Sets the focus directly, so a case does not depend on where the previous one ended.
        m.m->selection = c.entry;
        const RecompRuntimeUiItem *it = recomp_runtime_ui_page_entry(m, c.entry, nullptr, 0);
        // The start value goes straight into the host, past the menu, so it neither counts as a
        // change nor passes the limits.
        host.values[it->key] = c.start;
        const int changed = host.changed;
        press(m, c.action, c.repeat);
        EXPECT_EQ(host.values[it->key], c.want) << it->key << " from " << c.start << " action " << c.action;
        const bool moved = c.want != c.start;
        // The counter runs on through all cases, so only the difference counts: one call when the
        // value moved, none when it stayed the same.
        EXPECT_EQ(host.changed - changed, moved ? 1 : 0) << it->key;
        if (moved) {
            EXPECT_STREQ(m.m->status, "Saved");
            EXPECT_EQ(m.m->status_timer, 90);
        }
        // Cleared so that the "Saved" of one case cannot be taken for that of the next.
        m.m->status_timer = 0;
    }

    // A refused value shows nothing; a failed read changes nothing; a
    // disabled item does not move.
    m.m->selection = 0;
    host.values["range"] = 10;
    // The host turns the new value down, so neither "Saved" nor a timer may appear.
    host.refuse_set = true;
    press(m, RECOMP_RUNTIME_UI_INPUT_RIGHT);
    EXPECT_EQ(m.m->status_timer, 0);
    host.refuse_set = false;
    // Without the current value there is nothing to step from, so nothing is stored and 10
    // remains.
    host.fail_get = true;
    press(m, RECOMP_RUNTIME_UI_INPUT_RIGHT);
    EXPECT_EQ(host.values["range"], 10);
    host.fail_get = false;
    host.disabled["range"] = true;
    EXPECT_EQ(recomp_runtime_ui_item_enabled(m, &items[0]), 0);
    press(m, RECOMP_RUNTIME_UI_INPUT_RIGHT);
    EXPECT_EQ(host.values["range"], 10);
}

TEST(RuntimeUiModel, PressTwiceActions)
{
    RecompRuntimeUiItem quit = menu_item("system.quit", "System", RECOMP_RUNTIME_UI_ITEM_ACTION, 0, 0, 0);
    RecompRuntimeUiItem plain = menu_item("system.reset", "System", RECOMP_RUNTIME_UI_ITEM_ACTION, 0, 0, 0);
    RecompRuntimeUiStandardDesc cfg{};
    MenuHost host;
    // The first extra has the same key as the standard quit item, to show that the prompt belongs
    // to the item and not to the key.
    const RecompRuntimeUiItem extras[] = {quit, plain};
    cfg.desc = host.desc(nullptr, 0);
    cfg.features = 1ull << 18;  // the standard "Quit game", press twice
    cfg.extra_items = extras;
    cfg.extra_count = 2;
    MenuPtr m(recomp_runtime_ui_create_standard(&cfg));
    ASSERT_TRUE(m.m);
    recomp_runtime_ui_open(m);
    press(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
    // Standard items come before the extra ones, so index 0 is the item with the prompt and index
    // 1 the host's copy.
    ASSERT_EQ(menu_entries(m), (Names{"system.quit", "system.quit", "system.reset"}));

    press(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_TRUE(host.activated.empty());
    EXPECT_STREQ(m.m->status, "Press again to quit");
    EXPECT_EQ(m.m->status_timer, 180);
    // The repeat neither runs the action nor drops the pending confirmation: the next real press
    // still confirms.
    press(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1);
    EXPECT_TRUE(host.activated.empty()) << "a repeat does not confirm";
    press(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(host.activated, (Names{"system.quit"}));
    EXPECT_STREQ(m.m->status, "Done");
    EXPECT_EQ(m.m->status_timer, 90);
    EXPECT_EQ(m.m->pending, nullptr);

    // After the prompt's time runs out the next Accept prompts again.
    press(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
    // Stands for the 180 frames that would have to be drawn for the prompt to run out.
    m.m->status_timer = 0;
    press(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
    // Still the one call from before, so the expired prompt was not taken as confirmed.
    EXPECT_EQ(host.activated.size(), 1u);
    EXPECT_STREQ(m.m->status, "Press again to quit");

    // The host's own copy of the key (no prompt of its own) runs at once; a
    // failed action shows no "Done".
    m.m->selection = 1;
    m.m->status_timer = 0;
    // The host records the call and then reports failure, so the count rises to 2 while the status
    // stays silent.
    host.activate_result = 0;
    press(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(host.activated.size(), 2u);
    EXPECT_EQ(m.m->status_timer, 0);
    host.activate_result = 1;

    // Menu cancels a pending confirmation and closes.
    m.m->selection = 0;
    press(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
    ASSERT_NE(m.m->pending, nullptr);
    // Closing clears the pending item together with the prompt's text and timer, so a later Accept
    // starts from the prompt again.
    press(m, RECOMP_RUNTIME_UI_INPUT_MENU);
    EXPECT_EQ(recomp_runtime_ui_is_open(m), 0);
    EXPECT_EQ(m.m->pending, nullptr);
    EXPECT_STREQ(m.m->status, "");
    EXPECT_EQ(m.m->status_timer, 0);
}

TEST(RuntimeUiModel, ConfirmStatusTextsAndToast)
{
    const RecompRuntimeUiItem items[] = {menu_item("a", "P"), menu_item(nullptr, "P"), menu_item("", "P")};
    MenuHost host;
    const RecompRuntimeUiDesc d = host.desc(items, std::size(items));
    MenuPtr m(recomp_runtime_ui_create(&d));

    // The first call for an item stores it as pending, shows the prompt and returns 0; a second
    // call while the prompt is up returns 1. A null prompt shows the default text.
    EXPECT_EQ(recomp_runtime_ui_confirm(m, &items[0], nullptr), 0);
    EXPECT_STREQ(m.m->status, "Press again to confirm");
    // This call confirms, so its own prompt text plays no part.
    EXPECT_EQ(recomp_runtime_ui_confirm(m, &items[0], "x"), 1);
    EXPECT_EQ(recomp_runtime_ui_confirm(m, &items[1], "sure?"), 0);
    EXPECT_EQ(recomp_runtime_ui_confirm(m, &items[2], "sure?"), 1) << "a missing key equals an empty one";
    // Makes a confirmation pending again, for the next status to replace.
    recomp_runtime_ui_confirm(m, &items[0], nullptr);
    recomp_runtime_ui_set_status(m, "Other");
    EXPECT_EQ(m.m->pending, nullptr) << "another status replaces the confirmation";
    EXPECT_EQ(m.m->status_timer, 180);
    // A null text ends the status at once.
    recomp_runtime_ui_set_status(m, nullptr);
    EXPECT_EQ(m.m->status_timer, 0);
    recomp_runtime_ui_set_status(m, "A status text far longer than the forty-eight bytes it keeps");
    // 47 characters and the terminator.
    EXPECT_EQ(std::string(m.m->status).size(), 47u);

    EXPECT_EQ(recomp_runtime_ui_toast_visible(m), 0);
    // A title or a body alone is enough for a toast; when both are null or empty it disappears.
    recomp_runtime_ui_set_toast(m, nullptr, "body");
    EXPECT_EQ(recomp_runtime_ui_toast_visible(m), 1);
    recomp_runtime_ui_set_toast(m, "", nullptr);
    EXPECT_EQ(recomp_runtime_ui_toast_visible(m), 0);

    // Both settings are limited to 0..1, so 2 becomes 1 and -1 becomes 0.
    recomp_runtime_ui_set_backdrop(m, 2.0f, -1.0f);
    EXPECT_EQ(m.m->dim, 1.0f);
    EXPECT_EQ(m.m->opacity, 0.0f);
}

TEST(RuntimeUiModel, TextItems)
{
    const RecompRuntimeUiItem items[] = {menu_item("name", "P", RECOMP_RUNTIME_UI_ITEM_TEXT)};
    MenuHost host;
    host.texts["name"] = "Alice";
    const RecompRuntimeUiDesc d = host.desc(items, 1);
    MenuPtr m(recomp_runtime_ui_create(&d));
    recomp_runtime_ui_open(m);
    press(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(recomp_runtime_ui_wants_text_input(m), 0);
    // The first Accept entered the page; this one starts editing and loads the host's text into
    // the edit buffer.
    press(m, RECOMP_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(recomp_runtime_ui_wants_text_input(m), 1);
    EXPECT_STREQ(m.m->edit, "Alice");

    char buf[4];
    recomp_runtime_ui_current_text(m, &items[0], buf, sizeof buf);
    EXPECT_STREQ(buf, "Ali") << "cut to the buffer, always terminated";
    // A null text is refused and counts as no change, which the total of 1 below confirms.
    EXPECT_EQ(recomp_runtime_ui_commit_text(m, &items[0], nullptr), 0);
    EXPECT_EQ(recomp_runtime_ui_commit_text(m, &items[0], "Bob"), 1);
    EXPECT_EQ(host.texts["name"], "Bob");
    EXPECT_STREQ(m.m->status, "Saved");
    EXPECT_EQ(host.changed, 1);
    host.refuse_set = true;
    m.m->status_timer = 0;
    EXPECT_EQ(recomp_runtime_ui_commit_text(m, &items[0], "Eve"), 0);
    EXPECT_EQ(m.m->status_timer, 0);

    // The host now knows no text for the key and its read fails. buf still holds "Ali" at this
    // point, so the empty result shows that the menu clears it.
    host.texts.erase("name");
    recomp_runtime_ui_current_text(m, &items[0], buf, sizeof buf);
    EXPECT_STREQ(buf, "") << "a failed read leaves the buffer empty";
    press(m, RECOMP_RUNTIME_UI_INPUT_MENU);
    EXPECT_EQ(recomp_runtime_ui_wants_text_input(m), 0);
}

TEST(RuntimeUiModel, DestroyWhileOpenReportsTheClose)
{
    const RecompRuntimeUiItem it = menu_item("a", "A");
    MenuHost host;
    const RecompRuntimeUiDesc d = host.desc(&it, 1);
    // A plain pointer instead of MenuPtr, because the menu has to be gone before the check while
    // the host is still there to be read.
    RecompRuntimeUi *m = recomp_runtime_ui_create(&d);
    recomp_runtime_ui_open(m);
    // Destroying an open menu sends the host the closing call, the 0 after the 1, so a host that
    // pauses the game on opening hears of the end.
    recomp_runtime_ui_destroy(m);
    EXPECT_EQ(host.open_calls, (std::vector<int>{1, 0}));
}
