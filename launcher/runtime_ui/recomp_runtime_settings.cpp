// The standard catalogue of in-game settings and commands: the host sets
// one feature bit per setting it supports and may append items of its own.
// Pages come out in the order Display, Graphics, Audio, System.
#include <cstdlib>
#include <cstring>

#include "launcher/runtime_ui/recomp_runtime_ui.h"
#include "launcher/runtime_ui/recomp_runtime_ui_internal.h"

namespace {

// A row's max and label count must follow its array: three labels go with the range 0 to 2 and the
// count 3.
const char *const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
const char *const kTextureFilterChoices[] = {"Nearest", "Linear"};
const char *const kFmvFilterChoices[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// Tells the create function which bound or choice list to fill in for a row; kFixed leaves the row
// as the table has it.
enum Limit { kFixed, kWindowScale, kResolutionScale, kStateSlots, kViewMode };

// One catalogue row: the feature bit, the item (max taken from the
// configuration for the open-ended ranges) and a press-twice prompt.
struct Standard {
    // Position in the 64-bit feature mask. Rows may share one: bit 19 brings in both menu_dim and
    // menu_opacity.
    int bit;
    RecompRuntimeUiItem item;
    Limit limit;
    // Null for a row without one. The prompt array is allocated only when bit 17 or 18 is set, so
    // a prompt on a row with another bit needs that condition widened too.
    const char *prompt;
};

constexpr int32_t TOGGLE = RECOMP_RUNTIME_UI_ITEM_TOGGLE, RANGE = RECOMP_RUNTIME_UI_ITEM_RANGE,
                  CHOICE = RECOMP_RUNTIME_UI_ITEM_CHOICE, ACTION = RECOMP_RUNTIME_UI_ITEM_ACTION;

// Items are emitted in row order, whatever their bit numbers, so moving a row moves it in the
// menu. The rows with min 1 and max 0 get their real max from the configuration or a default while
// the list is built.
const Standard kStandard[] = {
    {0, {"display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", CHOICE, 0, 2, 1,
         kFullscreenChoices, 3, nullptr}, kFixed, nullptr},
    {1, {"display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", RANGE, 1, 0,
         1, nullptr, 0, nullptr}, kWindowScale, nullptr},
    {2, {"display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.", CHOICE,
         0, 2, 1, nullptr, 0, nullptr}, kViewMode, nullptr},
    {3, {"display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.", TOGGLE, 0,
         1, 1, nullptr, 0, nullptr}, kFixed, nullptr},
    {19, {"display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", RANGE, 0, 100,
          10, nullptr, 0, nullptr}, kFixed, nullptr},
    {19, {"display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", RANGE, 0, 100,
          10, nullptr, 0, nullptr}, kFixed, nullptr},
    {4, {"graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.",
         TOGGLE, 0, 1, 1, nullptr, 0, nullptr}, kFixed, nullptr},
    {5, {"graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", TOGGLE, 0, 1, 1,
         nullptr, 0, nullptr}, kFixed, nullptr},
    {6, {"graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.", CHOICE, 0,
         1, 1, kTextureFilterChoices, 2, nullptr}, kFixed, nullptr},
    {16, {"graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.", CHOICE,
          0, 3, 1, kFmvFilterChoices, 4, nullptr}, kFixed, nullptr},
    {7, {"graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.",
         RANGE, 1, 0, 1, nullptr, 0, nullptr}, kResolutionScale, nullptr},
    {8, {"graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.",
         TOGGLE, 0, 1, 1, nullptr, 0, nullptr}, kFixed, nullptr},
    {9, {"graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", TOGGLE, 0, 1, 1,
         nullptr, 0, nullptr}, kFixed, nullptr},
    {10, {"audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", TOGGLE, 0, 1, 1, nullptr, 0,
          nullptr}, kFixed, nullptr},
    {11, {"audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", RANGE, 0, 100, 5, nullptr, 0, nullptr},
     kFixed, nullptr},
    {12, {"system.resume", "System", "Resume game", "Close settings and return to the game.", ACTION, 0, 0, 0,
          nullptr, 0, nullptr}, kFixed, nullptr},
    {21, {"system.state_slot", "System", "State slot", "The slot Save state and Load state use.", RANGE, 1, 0, 1,
          nullptr, 0, nullptr}, kStateSlots, nullptr},
    {13, {"system.save_state", "System", "Save state", "Save the current state.", ACTION, 0, 0, 0, nullptr, 0,
          nullptr}, kFixed, nullptr},
    {14, {"system.load_state", "System", "Load state", "Load the current state slot.", ACTION, 0, 0, 0, nullptr, 0,
          nullptr}, kFixed, nullptr},
    {20, {"system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.", TOGGLE, 0, 1, 1,
          nullptr, 0, nullptr}, kFixed, nullptr},
    {15, {"system.reset", "System", "Reset game", "Reset the emulated machine.", ACTION, 0, 0, 0, nullptr, 0,
          nullptr}, kFixed, nullptr},
    {17, {"system.return_to_launcher", "System", "Return to launcher",
          "Close the game, open the launcher. Press twice.", ACTION, 0, 0, 0, nullptr, 0, nullptr}, kFixed,
     "Press again for the launcher"},
    {18, {"system.quit", "System", "Quit game", "Close the game. Press twice.", ACTION, 0, 0, 0, nullptr, 0, nullptr},
     kFixed, "Press again to quit"},
};

bool has_bit(uint64_t features, int bit)
{
    return (features >> bit) & 1u;
}

}  // namespace

// Works in two passes over the table: the first counts the enabled rows to size the arrays, the
// second fills them in. The menu is then created from the finished list and takes over the arrays.
// Null comes back for a null configuration, an empty list, a failed allocation or a failed menu
// creation, with nothing left allocated here.
RecompRuntimeUi *recomp_runtime_ui_create_standard(const RecompRuntimeUiStandardDesc *config)
{
    if (!config)
        return nullptr;
    const uint64_t f = config->features;
    // A count without an item pointer is ignored.
    size_t room = config->extra_items ? config->extra_count : 0;
    // This must apply the same test as the filling loop, or the items would overrun the array.
    // Bits 0 and 19 with two extra items give 1 + 2 + 2 = 5.
    for (const Standard &s : kStandard)
        room += has_bit(f, s.bit) ? 1 : 0;
    if (room == 0)
        return nullptr;

    // Zeroed memory matters for the prompts below: they run parallel to the items, and entries
    // that are not set, those of the extra items included, stay null.
    RecompRuntimeUiItem *items = static_cast<RecompRuntimeUiItem *>(std::calloc(room, sizeof *items));
    const char **prompts = nullptr;
    const char **view_labels = nullptr;
    int32_t *view_values = nullptr;
    bool ok = items != nullptr;
    if (ok && (has_bit(f, 17) || has_bit(f, 18))) {
        prompts = static_cast<const char **>(std::calloc(room, sizeof *prompts));
        ok = prompts != nullptr;
    }
    if (ok && has_bit(f, 2)) {
        // Three entries cover the largest list: native, fixed and adaptive.
        view_labels = static_cast<const char **>(std::calloc(3, sizeof *view_labels));
        view_values = static_cast<int32_t *>(std::calloc(3, sizeof *view_values));
        ok = view_labels && view_values;
    }
    // Works after a failure at any of the allocations, since the pointers start as null and free
    // ignores null.
    auto free_all = [&] {
        std::free(items);
        std::free(prompts);
        std::free(view_labels);
        std::free(view_values);
    };
    if (!ok) {
        free_all();
        return nullptr;
    }

    size_t n = 0;
    for (const Standard &s : kStandard) {
        if (!has_bit(f, s.bit))
            continue;
        // A copy, because the table is const and shared by all menus while the limits differ by
        // configuration.
        RecompRuntimeUiItem it = s.item;
        switch (s.limit) {
        case kWindowScale:
            // Zero or a negative value counts as not configured and gives 8.
            it.max = config->window_scale_max > 0 ? config->window_scale_max : 8;
            break;
        case kResolutionScale:
            it.max = config->resolution_scale_max > 0 ? config->resolution_scale_max : 8;
            break;
        case kStateSlots:
            it.max = config->state_slot_count > 0 ? config->state_slot_count : 10;
            break;
        // Builds a list without gaps, so a position can differ from its mode value. With
        // view_modes 4 the labels are Native and Adaptive, the values 0 and 2, and the count 2.
        // Native is offered whatever the mask says. The arrays exist here because this row is
        // reached only with bit 2 set.
        case kViewMode: {
            size_t c = 0;
            view_labels[c] = config->view_native_label ? config->view_native_label : "Native";
            view_values[c++] = 0;
            if (config->view_modes & 2u) {
                view_labels[c] = config->view_fixed_label ? config->view_fixed_label : "16:9 fixed";
                view_values[c++] = 1;
            }
            if (config->view_modes & 4u) {
                view_labels[c] = config->view_adaptive_label ? config->view_adaptive_label : "Adaptive";
                view_values[c++] = 2;
            }
            // The item points into these arrays, so they must live as long as the item does.
            it.choice_labels = view_labels;
            it.choice_values = view_values;
            it.choice_count = c;
            break;
        }
        case kFixed:
            break;
        }
        // Has to come before n advances, so that the prompt lands at its item's index.
        if (s.prompt)
            prompts[n] = s.prompt;
        items[n++] = it;
    }
    // Fills the rest of the array exactly, as room is n plus the extra count. The copy is shallow:
    // strings and choice arrays that the host's items point to must stay valid for as long as the
    // menu uses them.
    if (config->extra_items && config->extra_count)
        std::memcpy(items + n, config->extra_items, config->extra_count * sizeof *items);

    // The host's other settings pass through, but an item list set in its own desc is replaced by
    // the one built here.
    RecompRuntimeUiDesc desc = config->desc;
    desc.items = items;
    desc.item_count = room;
    RecompRuntimeUi *menu = recomp_runtime_ui_create(&desc);
    if (!menu) {
        // Ownership has not passed to a menu yet, so the arrays are released here.
        free_all();
        return nullptr;
    }
    // From here on the menu owns the four arrays. They come from calloc and so must be released
    // with free; the prompt and view arrays are null when their features are off.
    menu->owned_items = items;
    menu->owned_prompts = prompts;
    menu->owned_view_labels = view_labels;
    menu->owned_view_values = view_values;
    return menu;
}
