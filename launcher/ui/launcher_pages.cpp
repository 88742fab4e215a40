// The launcher's pages and their dialogs whose content is not drawn yet:
// each body keeps its place in the frame and draws nothing (the Mods
// packages page shows the mod message, the one line every mod action and
// the launch commit leave).
#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_ui_internal.h"

void draw_controller_view(LauncherModel *, const LauncherTheme &) {}
void draw_assist_tools(LauncherModel *, const LauncherTheme &) {}
void draw_lobby(LauncherModel *, const LauncherTheme &) {}
void draw_mod_features(LauncherModel *, const LauncherTheme &) {}
void draw_lobby_footer(LauncherModel *, const LauncherTheme &, float, float, float) {}

void draw_mod_packages(LauncherModel *m, const LauncherTheme &th)
{
    if (m->mod_message[0])
        ui_text_role("warning", th.warning, m->mod_message);
}
