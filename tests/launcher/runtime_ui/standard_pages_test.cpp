// The standard catalogue: which items each feature bit adds, their ranges
// and choices, prompts of the press-twice commands, and extra items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/runtime_ui/recomp_runtime_ui.h"
#include "launcher/runtime_ui/recomp_runtime_ui_internal.h"
#include "tests/launcher/runtime_ui/menu_host.h"

using Names = std::vector<std::string>;

namespace {

// Builds menus from a mask of feature bits and checks them through the menu's internal tables.
// bits() makes a zeroed configuration, Built joins it to a test host and creates the menu, and the
// tests then read items and pages or send input. Item values and activated commands live in the
// host, so tests seed and read them there, not in the menu. A mask that adds nothing leaves Built
// with a null menu, so menu.m has to be checked before find() or any item access.
struct Built {
    // Declared before the menu so that it is destroyed after it: the menu is created from this
    // host's description.
    MenuHost host;
    MenuPtr menu{nullptr};
    // Taken by value because the host's description is written into it. The caller's configuration
    // stays as it was and can be changed and used for another menu.
    explicit Built(RecompRuntimeUiStandardDesc cfg)
    {
        cfg.desc = host.desc(nullptr, 0);
        menu.m = recomp_runtime_ui_create_standard(&cfg);
    }
    // Compares key text, not pointers. The result points into the menu's own table, so it lives
    // only as long as this Built; null means that no item has the key.
    const RecompRuntimeUiItem *find(const char *key) const
    {
        for (size_t i = 0; i < menu.m->desc.item_count; ++i)
            if (std::string(menu.m->desc.items[i].key) == key)
                return &menu.m->desc.items[i];
        return nullptr;
    }
};

RecompRuntimeUiStandardDesc bits(uint64_t features)
{
    // The zeros matter: a limit left at 0 selects the built-in default.
    RecompRuntimeUiStandardDesc c{};
    c.features = features;
    return c;
}

}  // namespace

TEST(RuntimeUiStandard, PressTwiceSystemCommands)
{
    Built b(bits((1ull << 17) | (1ull << 18)));
    ASSERT_TRUE(b.menu.m);
    ASSERT_EQ(b.menu.m->page_count, 1u);
    EXPECT_STREQ(b.menu.m->pages[0], "System");
    recomp_runtime_ui_open(b.menu);
    // Opening leaves the menu on its page list. This accept enters System, and only then are the
    // two commands the current entries.
    recomp_runtime_ui_handle_input(b.menu, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_EQ(menu_entries(b.menu), (Names{"system.return_to_launcher", "system.quit"}));
    const char *prompts[] = {"Press again for the launcher", "Press again to quit"};
    for (size_t i = 0; i < 2; ++i) {
        // The selection is written directly, so the second pass relies on the menu still taking
        // input after the first command has fired.
        b.menu.m->selection = i;
        recomp_runtime_ui_handle_input(b.menu, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
        EXPECT_STREQ(b.menu.m->status, prompts[i]);
        // The list keeps earlier activations: in the second pass it already holds one entry, and
        // the first press must leave it at one.
        EXPECT_EQ(b.host.activated.size(), i) << "the first press only prompts";
        recomp_runtime_ui_handle_input(b.menu, RECOMP_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
        ASSERT_EQ(b.host.activated.size(), i + 1);
        EXPECT_EQ(b.host.activated[i], b.menu.m->desc.items[i].key);
    }
    EXPECT_EQ(b.menu.m->desc.items[0].kind, RECOMP_RUNTIME_UI_ITEM_ACTION);
    EXPECT_STREQ(b.menu.m->desc.items[1].help, "Close the game. Press twice.");
}

TEST(RuntimeUiStandard, RangeLimitsFromTheConfiguration)
{
    // Zero and negative limits give the defaults 8, 8 and 10. Positive ones are used as they
    // stand, so 4, 2 and 3 become the maxima.
    struct Case {
        int32_t window_max, res_max, slots;
        int32_t want_window, want_res, want_slots;
    } cases[] = {{0, -3, -1, 8, 8, 10}, {4, 2, 3, 4, 2, 3}};
    for (const Case &c : cases) {
        RecompRuntimeUiStandardDesc cfg = bits((1ull << 1) | (1ull << 7) | (1ull << 21));
        cfg.window_scale_max = c.window_max;
        cfg.resolution_scale_max = c.res_max;
        cfg.state_slot_count = c.slots;
        Built b(cfg);
        ASSERT_TRUE(b.menu.m);
        const RecompRuntimeUiItem *w = b.find("display.window_scale");
        const RecompRuntimeUiItem *r = b.find("graphics.resolution_scale");
        const RecompRuntimeUiItem *s = b.find("system.state_slot");
        ASSERT_TRUE(w && r && s);
        EXPECT_EQ(w->min, 1);
        EXPECT_EQ(w->max, c.want_window);
        EXPECT_EQ(r->max, c.want_res);
        EXPECT_EQ(s->min, 1);
        EXPECT_EQ(s->max, c.want_slots);
        EXPECT_EQ(s->step, 1);
    }
}

TEST(RuntimeUiStandard, BackdropItemsAndPageOrder)
{
    // One bit may add two items, which is why bits 0 to 21, 22 in number, give 23 items below. Bit
    // 19 fills Display while bits 17 and 18 fill System, yet Display comes first: order does not
    // follow bit numbers.
    Built dim(bits(1ull << 19));
    ASSERT_TRUE(dim.menu.m);
    ASSERT_EQ(dim.menu.m->page_count, 1u);
    EXPECT_STREQ(dim.menu.m->pages[0], "Display");
    ASSERT_EQ(dim.menu.m->desc.item_count, 2u);
    EXPECT_STREQ(dim.menu.m->desc.items[0].label, "Game dimming");
    EXPECT_STREQ(dim.menu.m->desc.items[1].label, "Menu opacity");
    EXPECT_EQ(dim.menu.m->desc.items[1].max, 100);
    EXPECT_EQ(dim.menu.m->desc.items[1].step, 10);

    // Every bit: 23 items on four pages in the catalogue's order; bits 22
    // and above add nothing.
    Built all(bits(~0ull));
    ASSERT_TRUE(all.menu.m);
    EXPECT_EQ(all.menu.m->desc.item_count, 23u);
    EXPECT_EQ(std::vector<std::string>(all.menu.m->pages, all.menu.m->pages + 4),
              (Names{"Display", "Graphics", "Audio", "System"}));
    EXPECT_STREQ(all.menu.m->desc.items[4].key, "display.menu_dim");
    EXPECT_STREQ(all.menu.m->desc.items[9].key, "graphics.fmv_filter");
    EXPECT_STREQ(all.menu.m->desc.items[16].key, "system.state_slot");
    EXPECT_EQ(all.find("audio.volume")->step, 5);

    EXPECT_EQ(recomp_runtime_ui_create_standard(nullptr), nullptr);
    // The mask is not zero, but bit 40 names no item, so the result is null and not an empty menu.
    Built none(bits(1ull << 40));
    EXPECT_EQ(none.menu.m, nullptr) << "nothing to build";
}

TEST(RuntimeUiStandard, ExtraItemsAloneBuildAMenu)
{
    // A slash in the section text nests: both extras share the one page "Mine", and the second
    // sits behind the entry "[Deep]".
    const RecompRuntimeUiItem extras[] = {menu_item("mine.a", "Mine"), menu_item("mine.b", "Mine/Deep")};
    RecompRuntimeUiStandardDesc cfg = bits(1ull << 10);
    cfg.extra_items = extras;
    cfg.extra_count = 2;
    Built with(cfg);
    ASSERT_TRUE(with.menu.m);
    EXPECT_EQ(std::vector<std::string>(with.menu.m->pages, with.menu.m->pages + with.menu.m->page_count),
              (Names{"Audio", "Mine"}));
    cfg.features = 0;
    Built only(cfg);
    ASSERT_TRUE(only.menu.m);
    EXPECT_EQ(only.menu.m->desc.item_count, 2u);
    EXPECT_NE(only.menu.m->desc.items, extras) << "the menu keeps its own copy";
    recomp_runtime_ui_enter_section(only.menu, 0);
    EXPECT_EQ(menu_entries(only.menu), (Names{"mine.a", "[Deep]"}));
}

TEST(RuntimeUiStandard, ViewModeChoices)
{
    // Bit n of the mask offers value n, and Native is there even for mask 0. Mask 4 gives the
    // values 0 and 2, so a choice's index is not its value.
    struct Case {
        uint32_t modes;
        const char *fixed_label;
        Names labels;
        std::vector<int32_t> values;
    } cases[] = {
        {0, nullptr, {"Native"}, {0}},
        {4, nullptr, {"Native", "Adaptive"}, {0, 2}},
        {6, "Wide", {"Native", "Wide", "Adaptive"}, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        RecompRuntimeUiStandardDesc cfg = bits(1ull << 2);
        cfg.view_modes = c.modes;
        cfg.view_fixed_label = c.fixed_label;
        Built b(cfg);
        ASSERT_TRUE(b.menu.m);
        const RecompRuntimeUiItem *v = b.find("display.view_mode");
        ASSERT_TRUE(v);
        EXPECT_EQ(v->kind, RECOMP_RUNTIME_UI_ITEM_CHOICE);
        EXPECT_EQ(v->min, 0);
        // The range stays 0 to 2 even when Native is the only choice; choice_values tells which
        // values are offered.
        EXPECT_EQ(v->max, 2);
        ASSERT_EQ(v->choice_count, c.labels.size());
        for (size_t i = 0; i < c.labels.size(); ++i) {
            EXPECT_EQ(v->choice_labels[i], c.labels[i]);
            EXPECT_EQ(v->choice_values[i], c.values[i]);
        }
        // Right from Native steps to the next offered mode.
        recomp_runtime_ui_enter_section(b.menu, 0);
        // The step starts from the host's value. With mask 4 it goes from 0 straight to 2, and
        // with Native alone it stays at 0.
        b.host.values["display.view_mode"] = 0;
        recomp_runtime_ui_adjust_current(b.menu, 1, 0, 0);
        EXPECT_EQ(b.host.values["display.view_mode"], c.values.size() > 1 ? c.values[1] : 0);
    }
}
