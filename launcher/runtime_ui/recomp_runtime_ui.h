// The in-game settings menu: a renderer-independent model of pages, nested
// folders and settings, driven by seven abstract input actions, with a timed
// status line, press-twice confirmations, a text-entry mode and a toast.
// The host describes its settings once as a flat item array; every value
// lives in the host and is read and written through the callbacks, so the
// menu owns no setting values. Every operation takes the menu first and does
// nothing (or returns 0 / null) for a null menu.
//
// Two renderers draw it: recomp_runtime_ui_render_argb8888 (below) into a
// 32-bit frame in memory, and recomp_runtime_ui_render_imgui
// (runtime_ui_imgui.h) inside a Dear ImGui frame.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int32_t {
    RECOMP_RUNTIME_UI_ITEM_TOGGLE = 0,
    RECOMP_RUNTIME_UI_ITEM_RANGE = 1,
    RECOMP_RUNTIME_UI_ITEM_CHOICE = 2,
    RECOMP_RUNTIME_UI_ITEM_ACTION = 3,
    RECOMP_RUNTIME_UI_ITEM_TEXT = 4,
};

enum : int {
    RECOMP_RUNTIME_UI_INPUT_MENU = 0,
    RECOMP_RUNTIME_UI_INPUT_BACK = 1,
    RECOMP_RUNTIME_UI_INPUT_UP = 2,
    RECOMP_RUNTIME_UI_INPUT_DOWN = 3,
    RECOMP_RUNTIME_UI_INPUT_LEFT = 4,
    RECOMP_RUNTIME_UI_INPUT_RIGHT = 5,
    RECOMP_RUNTIME_UI_INPUT_ACCEPT = 6,
};

// Layout flag: the touch layout of the Dear ImGui renderer.
constexpr uint32_t RECOMP_RUNTIME_UI_LAYOUT_TOUCH = 1u;

// Status line durations in drawn frames.
constexpr int RECOMP_RUNTIME_UI_STATUS_FRAMES = 180;
constexpr int RECOMP_RUNTIME_UI_SAVED_FRAMES = 90;
constexpr int RECOMP_RUNTIME_UI_MAX_DEPTH = 8;

// One setting or command. The path names the page and the folders it sits
// in ("Video/Advanced"); a missing or empty path means the page "Settings";
// a path starting or ending with a slash or holding an empty component is
// never shown.
struct RecompRuntimeUiItem {
    const char *key;    // stable identifier such as "display.fullscreen"
    const char *path;
    const char *label;
    const char *help;   // one line shown while the item is selected
    int32_t kind;       // RECOMP_RUNTIME_UI_ITEM_*; other values act as ranges
    int32_t min;
    int32_t max;
    int32_t step;       // below 1 counts as 1
    const char *const *choice_labels;
    size_t choice_count;            // 0: max - min + 1
    const int32_t *choice_values;   // null: choice i is min + i
};

// Copied whole into the menu; what it points to must outlive the menu.
// Every callback may be absent.
struct RecompRuntimeUiDesc {
    const char *title;     // "Settings" when absent
    const char *subtitle;
    const RecompRuntimeUiItem *items;
    size_t item_count;
    void *user;
    int (*get_value)(void *user, const RecompRuntimeUiItem *item, int *out);
    int (*set_value)(void *user, const RecompRuntimeUiItem *item, int value);
    int (*activate)(void *user, const RecompRuntimeUiItem *item);
    int (*is_enabled)(void *user, const RecompRuntimeUiItem *item);
    void (*on_changed)(void *user);
    void (*on_open_changed)(void *user, int open);
    int (*get_text)(void *user, const RecompRuntimeUiItem *item, char *buffer, size_t size);
    int (*set_text)(void *user, const RecompRuntimeUiItem *item, const char *text);
    const char *system_name;          // chooses the palette
    const char *select_button_name;   // "Select" when absent
    const char *back_button_name;     // "Back" when absent
    uint32_t layout_flags;            // RECOMP_RUNTIME_UI_LAYOUT_*
};

struct RecompRuntimeUi;

RecompRuntimeUi *recomp_runtime_ui_create(const RecompRuntimeUiDesc *desc);
void recomp_runtime_ui_destroy(RecompRuntimeUi *menu);

void recomp_runtime_ui_open(RecompRuntimeUi *menu);
void recomp_runtime_ui_close(RecompRuntimeUi *menu);
int recomp_runtime_ui_is_open(const RecompRuntimeUi *menu);
void recomp_runtime_ui_enter_section(RecompRuntimeUi *menu, size_t page);
void recomp_runtime_ui_leave_section(RecompRuntimeUi *menu);

// The current level ("Video > Advanced"); characters are added only while
// fewer than size - 4 have been written.
void recomp_runtime_ui_page_title(const RecompRuntimeUi *menu, char *out, size_t size);
size_t recomp_runtime_ui_page_entry_count(const RecompRuntimeUi *menu);
// The item of an item entry (name ""), or null with the folder's name.
const RecompRuntimeUiItem *recomp_runtime_ui_page_entry(const RecompRuntimeUi *menu, size_t index, char *name,
                                                        size_t size);
size_t recomp_runtime_ui_section_item_count(const RecompRuntimeUi *menu, size_t page);
const RecompRuntimeUiItem *recomp_runtime_ui_section_item(const RecompRuntimeUi *menu, size_t page, size_t n);
int recomp_runtime_ui_enter_folder(RecompRuntimeUi *menu, size_t index);
int recomp_runtime_ui_leave_folder(RecompRuntimeUi *menu);

int recomp_runtime_ui_item_enabled(const RecompRuntimeUi *menu, const RecompRuntimeUiItem *item);
int recomp_runtime_ui_current_value(const RecompRuntimeUi *menu, const RecompRuntimeUiItem *item, int *out);
void recomp_runtime_ui_adjust_current(RecompRuntimeUi *menu, int direction, int activate, int repeat);
// 1 when the event was consumed.
int recomp_runtime_ui_handle_input(RecompRuntimeUi *menu, int action, int pressed, int repeat);

void recomp_runtime_ui_current_text(const RecompRuntimeUi *menu, const RecompRuntimeUiItem *item, char *buffer,
                                    size_t size);
int recomp_runtime_ui_commit_text(RecompRuntimeUi *menu, const RecompRuntimeUiItem *item, const char *text);
int recomp_runtime_ui_wants_text_input(const RecompRuntimeUi *menu);

void recomp_runtime_ui_set_backdrop(RecompRuntimeUi *menu, float dim, float opacity);
void recomp_runtime_ui_set_status(RecompRuntimeUi *menu, const char *text);
// 1 when item is pending and its prompt still shows; else prompts and 0.
int recomp_runtime_ui_confirm(RecompRuntimeUi *menu, const RecompRuntimeUiItem *item, const char *prompt);
void recomp_runtime_ui_set_toast(RecompRuntimeUi *menu, const char *title, const char *body);
int recomp_runtime_ui_toast_visible(const RecompRuntimeUi *menu);

// Draws the menu (or, closed, only its toast) into 0xAARRGGBB pixels with
// rows of stride bytes; nothing for a stride below 4 x width.
void recomp_runtime_ui_render_argb8888(RecompRuntimeUi *menu, uint32_t *pixels, int width, int height, int stride);

// The standard catalogue of settings and commands: one feature bit per
// item (see recomp_runtime_settings.cpp), extra items appended behind.
struct RecompRuntimeUiStandardDesc {
    RecompRuntimeUiDesc desc;   // its items and item count are replaced
    uint64_t features;
    uint32_t view_modes;        // bit 1 "16:9 fixed", bit 2 "Adaptive"
    const char *view_native_label;
    const char *view_fixed_label;
    const char *view_adaptive_label;
    int32_t window_scale_max;       // 8 when not positive
    int32_t resolution_scale_max;   // 8 when not positive
    const RecompRuntimeUiItem *extra_items;
    size_t extra_count;
    int32_t state_slot_count;       // 10 when not positive
};

RecompRuntimeUi *recomp_runtime_ui_create_standard(const RecompRuntimeUiStandardDesc *config);
