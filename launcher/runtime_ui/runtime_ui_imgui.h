// The in-game menu as one Dear ImGui window inside the host's current
// frame (between its frame begin and end), in a normal layout for keyboard
// and pad or a touch layout with larger targets, coloured by the system
// theme of the menu's system name. Adds text editing and mouse or touch use
// to what the software renderer offers.
#pragma once

#include "launcher/launcher_theme.h"
#include "launcher/runtime_ui/recomp_runtime_ui.h"

// Overwrites every field of theme with the palette for the system name
// ("PS…", "GBA…", "GBC…", "GB…", "GE…", "NDS…", "N64…", "NES…", else the
// default) and returns theme.
LauncherTheme *launcher_theme_by_name(LauncherTheme *theme, const char *name);

// Draws nothing without a menu or a current ImGui context; a closed menu
// draws only a visible toast.
void recomp_runtime_ui_render_imgui(RecompRuntimeUi *menu);
