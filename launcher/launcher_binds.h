// The launcher's binding stores as the window loop reaches them: the
// capture results of the binding editors, the pad sources and the binding
// files written before the game starts. Player numbers are 1-based.
#pragma once

#include <cstdint>

struct LauncherModel;
struct LauncherPadInfo;

void launcher_binds_set_camera(LauncherModel *model, int slot, int scancode);
void launcher_binds_set_hotkey(LauncherModel *model, int index, int scancode, int modifiers);
// kind 1 button (value = button), 2 axis (value = axis, direction -1/+1), 0 clears.
void launcher_binds_set_pad_button(LauncherModel *model, int player, int slot, int kind, int value, int direction);
void launcher_binds_set_button(LauncherModel *model, int player, int slot, int scancode);
void launcher_binds_set_button_slot(LauncherModel *model, int player, int slot, int sub, int scancode);
void launcher_binds_set_field(LauncherModel *model, int player, int slot, int sub, int kind, int value);
void launcher_binds_sync_psx_pad_sources(LauncherModel *model, const LauncherPadInfo *pads, int count);
void launcher_binds_hydrate_snes_pad_names(LauncherModel *model, const LauncherPadInfo *pads, int count);
void launcher_binds_prepare_psx_launch(LauncherModel *model, const LauncherPadInfo *pads, int count);

// Labels and the PlayStation pad profiles of input.ini.
void launcher_binds_refresh(LauncherModel *model);
void launcher_binds_hydrate_psx_pad_names(LauncherModel *model);
void launcher_binds_apply_psx_pad_profile(LauncherModel *model, int player);  // 0-based
void launcher_binds_rename_psx_gamepad(LauncherModel *model, int player, const char *name);
void launcher_binds_save_psx_gamepad(LauncherModel *model, int player);
void launcher_binds_save_psx_keyboard(LauncherModel *model, int player);
void launcher_binds_delete_psx_gamepad(LauncherModel *model, int player);
int launcher_binds_psx_known_count();
int launcher_binds_psx_known_at(int index, char *guid, int guid_size, char *name, int name_size);
int launcher_binds_psx_name_is_custom(const char *guid);
void launcher_binds_reset_player(LauncherModel *model, int player);
// The host shortcuts' keys back to the runtime's defaults, written to
// config.ini's [KeyMap]; the [KeyMap] hotkey index of shortcut slot 0..3
// (-1 for any other slot).
void launcher_binds_reset_shortcut_keys(LauncherModel *model);
int launcher_binds_shortcut_hotkey(int slot);
// Other consoles' stores: nothing for the PlayStation profile.
void launcher_binds_refresh_camera(LauncherModel *model);
void launcher_binds_reset_camera(LauncherModel *model);
void launcher_binds_set_zapper(LauncherModel *model, int mouse, int crosshair);
void launcher_binds_save_snes_gamepad(LauncherModel *model, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel *model, int player, const char *name);
void launcher_binds_delete_snes_gamepad(LauncherModel *model, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel *model, int player);
void launcher_binds_save_n64_gamepad(LauncherModel *model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel *model, int player, const char *name);
void launcher_binds_delete_n64_gamepad(LauncherModel *model, int player);

// Capture results and map-all steps of the model's capture state.
// A host shortcut's key (scancode, 0 unbinds) with the SDL modifiers held
// with it; the shortcuts kept in config.ini's [KeyMap] are written as the
// Hotkeys panel writes them (launcher_binds_set_hotkey).
void launcher_model_set_captured_key(LauncherModel *model, int key, int modifiers = 0);
void launcher_model_set_captured_pad(LauncherModel *model, int code);
void launcher_model_map_all_advance(LauncherModel *model);
int launcher_model_assist_pad_button_capture_binding(LauncherModel *model, int slot, int button);
