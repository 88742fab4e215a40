// game.toml and settings.toml applied at start-up.
#pragma once

#include "host/startup.h"

// Loads game.toml when one is in use (opts.game_config_path) and applies
// it. -1 to go on; 1 when it cannot be loaded.
int startup_apply_game_config(StartupRun &run);

// settings.toml (beside the program), the writable-state folder
// (--memcard-dir) and the mod runtime. -1 to go on; 1 when the
// --memcard-dir folder cannot be created.
int startup_apply_user_settings(StartupRun &run);
