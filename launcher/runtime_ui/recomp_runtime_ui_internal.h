// The menu's record, shared by the model, its builders and its renderers.
#pragma once

#include "launcher/runtime_ui/recomp_runtime_ui.h"

struct RecompRuntimeUi {
    RecompRuntimeUiDesc desc;
    char **pages;           // owned copies, in order of first appearance
    size_t page_count;
    size_t page;
    size_t selection;
    int open;
    int in_section;         // 0: the page list has the focus
    char folder[192];       // folder path inside the page, "" at its root
    int depth;
    size_t folder_stack[RECOMP_RUNTIME_UI_MAX_DEPTH];
    int status_timer;
    char status[48];
    // Owned when the standard builder made the menu.
    RecompRuntimeUiItem *owned_items;
    const char **owned_view_labels;
    int32_t *owned_view_values;
    const char **owned_prompts;   // per item, like the items
    const RecompRuntimeUiItem *pending;
    int text_edit;
    char edit[128];
    float dim;
    float opacity;
    char toast_title[96];
    char toast_body[320];
};

// Copies with truncation, always terminated (nothing for size 0).
void runtime_ui_copy(char *dst, size_t size, const char *src);
// Status text with its own timer; the pending confirmation is cleared.
void runtime_ui_status(RecompRuntimeUi *menu, const char *text, int frames);
// The selected entry's item, or null for a folder or nothing.
const RecompRuntimeUiItem *runtime_ui_selected_item(const RecompRuntimeUi *menu);
// The choice index of a value (through the value list, or value - min),
// -1 when it matches no choice.
long runtime_ui_choice_index(const RecompRuntimeUiItem *item, int value);
size_t runtime_ui_choice_count(const RecompRuntimeUiItem *item);

// Palette index for a system name: 0 default, 1 PS, 2 GBA, 3 GBC, 4 GB,
// 5 GE, 6 NDS, 7 N64, 8 NES. Only the leading letters are looked at.
int runtime_ui_palette_index(const char *system_name);
