// The lobby room's dialogs: Lobby Settings with its Room panel, Swap seats?
// and Game ROM needed, and Lobby Mods. The room page draws them every
// frame after its side panel.
#pragma once

#include <cstddef>

struct LauncherModel;
struct LauncherTheme;
struct LobbySnapshot;
struct RecompLauncherCNetplayCallbacks;

// Lobby Settings, Swap seats? and Game ROM needed.
void np_lobby_room_dialogs(LauncherModel *model, const LauncherTheme &theme, const RecompLauncherCNetplayCallbacks *table,
                           const LobbySnapshot &snapshot);
// Lobby Mods; true while it is open (the room then draws nothing more).
bool np_lobby_mods_dialog(LauncherModel *model, const LauncherTheme &theme, const RecompLauncherCNetplayCallbacks *table,
                          const LobbySnapshot &snapshot);
// The footer's Settings / Room Info button: the dialog pulls the engine's
// values afresh and opens.
void np_lobby_open_settings(LauncherModel *model);
// Leave Lobby: a Game ROM needed prompt put off with Later asks again in
// the next room.
void np_lobby_dialogs_reset();
