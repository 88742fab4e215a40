// Stand-ins for the lobby mod files and the room dialogs until they are
// built: the labels are the engine's own text, no local file is missing,
// and no dialog is drawn.
#include <cstring>

#include "launcher/online/np_mod_files.h"

__attribute__((weak)) void lobby_files_labels(const char *files, char *out, size_t cap)
{
    if (!cap)
        return;
    const size_t n = files ? strnlen(files, cap - 1) : 0;
    std::memcpy(out, files ? files : "", n);
    out[n] = '\0';
}

__attribute__((weak)) int lobby_local_missing_files(LauncherModel *, char *out, size_t cap)
{
    if (cap)
        out[0] = '\0';
    return 0;
}

#include "launcher/online/np_room_dialogs.h"
#include "launcher/launcher_model.h"

__attribute__((weak)) void np_lobby_room_dialogs(LauncherModel *, const LauncherTheme &,
                                                 const RecompLauncherCNetplayCallbacks *, const LobbySnapshot &)
{
}

__attribute__((weak)) bool np_lobby_mods_dialog(LauncherModel *, const LauncherTheme &,
                                                const RecompLauncherCNetplayCallbacks *, const LobbySnapshot &)
{
    return false;
}

__attribute__((weak)) void np_lobby_open_settings(LauncherModel *model) { model->np.lobby_settings_open = 1; }

__attribute__((weak)) void np_lobby_dialogs_reset() {}

__attribute__((weak)) void draw_lobby_mod_files_popup(LauncherModel *, const LauncherTheme &,
                                                      const RecompLauncherCNetplayCallbacks *, bool)
{
}

__attribute__((weak)) void lobby_pick_game_rom(LauncherModel *) {}
