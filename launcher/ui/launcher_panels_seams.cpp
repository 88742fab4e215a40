// Stand-ins for the panels not drawn yet: each draws nothing, and the
// optional ones report themselves unavailable until their own code
// replaces them.
#include "launcher/ui/launcher_panels.h"

__attribute__((weak)) void panel_controller_draw(LauncherModel *, const LauncherTheme *) {}
__attribute__((weak)) void panel_tpak_draw(LauncherModel *, const LauncherTheme *) {}
__attribute__((weak)) void panel_input_draw(LauncherModel *, const LauncherTheme *) {}
__attribute__((weak)) void panel_solar_draw(LauncherModel *, const LauncherTheme *) {}
__attribute__((weak)) void panel_hotkeys_draw(LauncherModel *, const LauncherTheme *) {}
__attribute__((weak)) void panel_controller_config_draw(LauncherModel *, const LauncherTheme *) {}
__attribute__((weak)) bool avail_tpak(const LauncherModel *) { return false; }
__attribute__((weak)) bool avail_input(const LauncherModel *) { return false; }
__attribute__((weak)) bool avail_solar(const LauncherModel *) { return false; }
