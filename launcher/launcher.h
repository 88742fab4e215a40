// The launcher window as start-up sees it.
#pragma once

#include <cstddef>

struct RecompLauncherCSettings;  // every persistent user choice
struct RecompLauncherCGameInfo;  // title, system, disc roster and callbacks

// Shows the launcher: 0 play, 1 closed (exit), 2 no window, 3 relaunch the
// rebuilt program. On 0 and 3 the chosen disc path goes into out_path; on
// close the user's choices are copied back into settings.
int recomp_launcher_run_window(const char *title, RecompLauncherCSettings *settings, RecompLauncherCGameInfo *game_info,
                               const char *exe_dir_text, const char *disc_path_text, char *out_path, size_t out_size);

// 1 keeps SDL initialised when the launcher window closes.
void recomp_launcher_set_preserve_sdl(int keep);
