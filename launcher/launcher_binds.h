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

// Capture results and map-all steps of the model's capture state.
void launcher_model_set_captured_key(LauncherModel *model, int key);
void launcher_model_set_captured_pad(LauncherModel *model, int code);
void launcher_model_map_all_advance(LauncherModel *model);
int launcher_model_assist_pad_button_capture_binding(LauncherModel *model, int slot, int button);
