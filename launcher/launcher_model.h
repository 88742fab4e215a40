// The launcher's state record, as far as the launcher core keeps it today:
// the working copy of the settings record and the chosen game file, and the
// writer of the setup sidecar files.
#pragma once

#include <cstdint>

#include "launcher/launcher.h"

struct LauncherModel {
    RecompLauncherCSettings settings;  // working copy the launcher edits
    uint8_t disc_media;                // 1: the game file is a disc image (disc.cfg), else a ROM (rom.cfg)
    char game_file_path[512];          // the chosen game file (UTF-8, empty: none)
    int32_t disc_roster_count;         // discs of a multi-disc roster in disc_paths
    char disc_paths[8][512];
    char exe_dir[512];                 // the program folder
    char project_root[512];            // the project root, empty when unknown
};

// Writes the setup sidecars rom.cfg, disc.cfg and bios.cfg: each gets its
// value followed by "\n" (disc.cfg one path per line for a roster of more
// than one disc); an empty value removes the file instead. With disc media
// rom.cfg has no value; without it disc.cfg has none. The files go to the
// current folder, the program folder and the project root when one is
// known (each folder once). Returns 1 when every write or removal
// succeeded, else 0 (the others are still done).
int lm_persist_setup_sidecars(const LauncherModel *model);
