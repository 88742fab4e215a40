// The launcher's pages are composed from panels: a fixed registry names
// every panel with its page, column slot, availability test and draw
// function; the system profile lists, per page, the panel ids it wants.
#pragma once

#include <imgui.h>

#include "launcher/ui/launcher_platform.h"

struct LauncherModel;
struct LauncherTheme;

using LauncherPanelAvailableFn = bool (*)(const LauncherModel *model);
using LauncherPanelDrawFn = void (*)(LauncherModel *model, const LauncherTheme *theme);

struct LauncherPanel {
    const char *id;  // null ends the registry
    int view;        // 0 Dashboard, 1 Settings, 2 Controller
    int slot;        // column role within the page
    LauncherPanelAvailableFn available;  // null: always
    LauncherPanelDrawFn draw;
};

// The first registry row (the table ends at the row whose id is null).
const LauncherPanel *launcher_panels_all();
// The row with exactly this id, or null (also for a null id).
const LauncherPanel *launcher_panel_find(const char *id);
// 0 for no row; 1 without an availability test; else the test's answer.
int launcher_panel_available(const LauncherPanel *row, const LauncherModel *model);
// The row for `id` when the profile's list names it, the registry has it
// and it is available for the model; else null.
const LauncherPanel *find_composed(const char *const *list, const char *id, const LauncherModel *model);

// Layout results the Dashboard's panels read: the page window's height at
// the last Dashboard draw; the game panel may fill a fixed-height column;
// the save panel is drawn in its compact form.
extern float g_game_visible_h;
extern bool g_game_fill_h;
extern bool g_save_fill_h;

// The registry's draw functions and availability tests.
void panel_game_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_controller_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_identity_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_save_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_tpak_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_video_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_audio_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_input_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_system_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_solar_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_hotkeys_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_controller_config_draw(LauncherModel *model, const LauncherTheme *theme);
bool avail_identity(const LauncherModel *model);
bool avail_save(const LauncherModel *model);
bool avail_tpak(const LauncherModel *model);
bool avail_input(const LauncherModel *model);
bool avail_system(const LauncherModel *model);
bool avail_solar(const LauncherModel *model);

// ---- The game panel and its disc verdict block.
void draw_game_panel(LauncherModel *model, const LauncherTheme &theme, bool fill);
void draw_verdict_block(LauncherModel *model, const LauncherTheme &theme, float width);
// The box-art height for the room left in the panel's column: none below
// 96, the room itself up to 368, 368 above.
float game_panel_art_height(float room);
// The drawn size of a verdict icon at a text line height: 1.35 lines high,
// as wide as the picture's aspect gives (square without a picture).
ImVec2 verdict_icon_size(const LauncherTexture &icon, float line_height);

// ---- The save panel (memory cards).
struct SaveSlotLayout {
    float slot_width = 300.0f;
    int per_row = 1;
};
// Slot width and slots per row for an available width, the gap between
// slots and the card count (1, else 2).
SaveSlotLayout save_panel_layout(float avail, float gap, int cards);
// The card picture's box: 97.46 x 108 normally; in the tall layout sized
// from the slot's room, 92 high at least and 200 at most (37:41).
ImVec2 memcard_picture_box(bool tall, float avail_w, float avail_h);
void draw_memcard_slot(LauncherModel *model, const LauncherTheme &theme, int slot);
void draw_save_row(LauncherModel *model, const LauncherTheme &theme);

// ---- The System panel's body (BIOS choice, FMV optimize).
void draw_system_controls(LauncherModel *model, const LauncherTheme &theme);
