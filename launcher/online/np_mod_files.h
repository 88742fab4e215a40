// The lobby's mod files as the room shows them: the files a player still
// has to select for the lobby's mods, in readable labels, and the ones the
// local player lacks.
#pragma once

#include <cstddef>

struct LauncherModel;

// Readable labels of a member's missing-files text (out: cap bytes).
void lobby_files_labels(const char *files, char *out, size_t cap);
// The packages whose files the local player still has to select: their
// count, with their names joined by ", " into out (cap bytes).
int lobby_local_missing_files(LauncherModel *model, char *out, size_t cap);
