// The launcher's controller pages: the Controller view, the Dashboard's
// player cards and their input sources, the host shortcut tables and the
// Assist Tools page, the hotkeys panel and the cartridge consoles' pak and
// sensor panels. Drawn on the UI thread from the model; captures started
// here are completed by the window loop's capture routing.
#pragma once

#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;
struct LauncherColor;

// ---- Pad binding codes: 0 or less nothing; 1..99 a gamepad button + 1;
// 100..999 an axis direction (axis = code / 2 - 50, odd positive); 1000 and
// above a chord (bit i of code - 1000: button i held).
// The text of a code ("(unbound)", SDL's strings with the launcher's
// names for select, l1, r1, l3 and r3, "axis" or "button" without one).
void settings_pad_label(int code, char *out, size_t size);
const char *settings_pad_button_label(int button);
// The text a shortcut table shows for a code: "select + <label>" for a
// single button or axis on the PlayStation profile, else the label.
void shortcut_pad_text(const LauncherModel *model, int code, char *out, size_t size);

// A line of text in a theme colour, recorded under `id`.
void controls_text(const char *role, const LauncherColor &colour, const char *text, const char *id);

// ---- Player cards and the source list.
void draw_player_panel(LauncherModel *model, const LauncherTheme &theme, int player, float width);
// The items of an open source combo; applies the choice.
void draw_source_selectables(LauncherModel *model, int player);
// One entry of the source list (at most 32 are built per call).
struct LauncherSourceEntry {
    char guid[40];
    char name[64];
    int32_t id;  // -1: not connected
    bool connected;
};
constexpr int kLauncherSourceListMax = 32;
// Builds the gamepad entries of player's source list from the binding
// store's known pads and the polled ones; returns how many.
int launcher_source_list(const LauncherModel *model, int player, LauncherSourceEntry *out, int cap);
// The Dashboard tab of the player card (corrected when players vanish).
int launcher_player_tab();

// ---- The Controller view.
void draw_controller_config_view(LauncherModel *model, const LauncherTheme &theme);
// The slider range of a stored deadzone: 0..50, or 0..100 above 50.
int deadzone_slider_max(int stored);
// Names of the other buttons bound to the same key as button b's slot
// (sub 0 primary, 1 alternate) of player p, joined by ", " and cut before
// the 160-byte text would overflow; empty when there are none.
void shared_key_list(const LauncherModel *model, int player, int button, int sub, char *out, size_t size);
// How many of player p's 48 key labels equal `label`.
int key_label_uses(const LauncherModel *model, int player, const char *label);
// The generic tables' auto map: the step (-1 off) and its player.
extern int s_automap_i;
extern int s_automap_player;

// ---- Host shortcuts and the Assist Tools page.
bool assist_pad_column_available(const LauncherModel *model);
void draw_assist_pad_chord_hint(const LauncherModel *model, const LauncherTheme &theme);
// The host shortcut section of the Controller view.
void draw_shortcut_section(LauncherModel *model, const LauncherTheme &theme);

// ---- Hotkeys panel.
// Bit i shows hotkey i.
uint32_t hotkeys_visible_mask(const LauncherModel *model);
// Columns of the hotkeys table at an available width (1..3).
int hotkeys_columns(float available_width);

// ---- Cartridge consoles: pak cards and the solar sensor.
struct PakKind {
    int kind;
    const char *label;
    void (*body)(LauncherModel *model, const LauncherTheme &theme, int port);
};
extern const PakKind kPakKinds[2];
void pak_kind_picker(LauncherModel *model, int port, float width);
void draw_pak_card(LauncherModel *model, const LauncherTheme &theme, int port, float width);
void pak_body_transfer(LauncherModel *model, const LauncherTheme &theme, int port);
// The pickers' completion callbacks (null path: cancelled, nothing
// changes).
void pak_pick_cartridge_done(LauncherModel *model, int port, const char *path);
void pak_pick_save_done(LauncherModel *model, int port, const char *path);
void rom_patch_pick_done(LauncherModel *model, const char *path);
