// The launcher's pages and their dialogs whose content is not drawn yet:
// each body keeps its place in the frame and draws nothing.
#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_ui_internal.h"

void draw_lobby(LauncherModel *, const LauncherTheme &) {}
void draw_lobby_footer(LauncherModel *, const LauncherTheme &, float, float, float) {}
