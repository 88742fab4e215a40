// The lobby's mod files as the room shows them: the files a player still
// has to select for the lobby's mods, in readable labels, and the ones the
// local player lacks.
#pragma once

#include <cstddef>

struct LauncherModel;
struct LauncherTheme;
struct RecompLauncherCNetplayCallbacks;

// Readable labels of a member's missing-files text (out: cap bytes).
void lobby_files_labels(const char *files, char *out, size_t cap);
// The packages whose files the local player still has to select: their
// count, with their names joined by ", " into out (cap bytes).
int lobby_local_missing_files(LauncherModel *model, char *out, size_t cap);
// The "Mod files needed" popup, drawn by the room once per frame.
void draw_lobby_mod_files_popup(LauncherModel *model, const LauncherTheme &theme,
                                const RecompLauncherCNetplayCallbacks *table, bool is_host);
// Opens the game-file picker from inside the lobby.
void lobby_pick_game_rom(LauncherModel *model);
