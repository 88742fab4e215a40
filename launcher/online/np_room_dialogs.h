// The lobby room's dialogs: Lobby Settings with its Room panel, Swap seats?
// and Game ROM needed, and Lobby Mods. The room page draws them every
// frame after its side panel.
#pragma once

#include <cstddef>

struct LauncherModel;
struct LauncherTheme;
struct LobbySnapshot;
struct RecompLauncherCNetplayCallbacks;

// The Room panel at the top of Lobby Settings: the room's addresses (LAN
// and public address with the port, or the lobby server and the relay).
void draw_lobby_room_panel(LauncherModel *model, const LauncherTheme &theme,
                           const RecompLauncherCNetplayCallbacks *table);
// A read-only text box whose text can be selected and copied (dim text on
// a darkened control background); the caller sets the width.
void np_copyable_readonly_input(const char *id, char *text, size_t size, const LauncherTheme &theme);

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
// the next room, and seat requests there are asked again at once.
void np_lobby_dialogs_reset();
// After "Keep my seat" seat requests are declined by themselves for 30
// seconds: the whole seconds left plus 1 while that lasts, else 0 (the
// room shows "Declining seat requests for another %d s.").
int np_lobby_swap_decline_seconds();
