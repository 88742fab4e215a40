// The launcher's entry point: builds the model, the theme and the window
// platform, runs the window and turns its action into the host's result.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher.h"
#include "launcher/launcher_boot_timing.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_setup_jobs.h"
#include "launcher/online/netplay.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_platform.h"

namespace {

// When 1, SDL is left running on return; the host must set it before running the window.
int s_preserve_sdl = 0;
constexpr int kWindowWidth = 1180;
constexpr int kWindowHeight = 760;
constexpr size_t kLaunchRecordMax = 4096;

}  // namespace

extern "C" void recomp_launcher_set_preserve_sdl(int keep) { s_preserve_sdl = keep ? 1 : 0; }

extern "C" int recomp_launcher_run_window(const char *title, RecompLauncherCSettings *settings,
                                          RecompLauncherCGameInfo *game_info, const char *exe_dir_text,
                                          const char *disc_path_text, char *out_path, size_t out_size)
{
    // A netplay launch record is read once (bounded) and cleared; with a
    // netplay table the engine may take the match over without the window.
    if (const char *rec = SDL_getenv("RECOMP_NETPLAY_LAUNCH")) {
        // The copy must come before unsetenv, after which the pointer from SDL_getenv may no
        // longer be valid. Records over 4095 bytes are cut.
        char record[kLaunchRecordMax];
        std::snprintf(record, sizeof record, "%s", rec);
        unsetenv("RECOMP_NETPLAY_LAUNCH");
        if (game_info && game_info->netplay_enabled && game_info->netplay_callbacks) {
            const int r = np_take_launch_record(settings, game_info, record);
            // The engine's result is returned unchanged; with 0, the same value as Play, the disc
            // path is handed over too.
            if (r == 0 && out_path && out_size)
                std::snprintf(out_path, out_size, "%s", disc_path_text ? disc_path_text : "");
            return r;
        }
    }

    // Remembers whether this call started video, so that a failed window open stops only what was
    // started here.
    bool started_video = false;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
            std::fprintf(stderr, "[launcher] cannot start SDL video: %s\n", SDL_GetError());
            return 2;
        }
        started_video = true;
    }
    LauncherPlatform platform;
    if (!launcher_platform_open(&platform, title, kWindowWidth, kWindowHeight)) {
        if (started_video && !s_preserve_sdl)
            SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
        return 2;
    }
    launcher_boot_timing_mark("launcher:window_open");

    static LauncherModel model;  // large: kept off the stack
    launcher_model_init(&model, settings, game_info, exe_dir_text, disc_path_text);
    static const LauncherTheme theme = launcher_theme_psx();
    const int action = launcher_backend_run(&platform, &model, &theme);
    // Setup jobs are closed while the window platform and SDL still exist.
    launcher_setup_jobs_close();
    launcher_platform_close(&platform);
    // Shuts down the whole of SDL, even when the host had started it, unless the host asked to
    // keep it.
    if (!s_preserve_sdl)
        SDL_Quit();

    // The settings go back for each action, so changes survive a quit as well.
    if (settings)
        *settings = model.settings;
    switch (action) {
    case LAUNCHER_ACTION_PLAY:
    case LAUNCHER_ACTION_RELAUNCH:
        if (out_path && out_size)
            std::snprintf(out_path, out_size, "%s", launcher_model_effective_rom_path(&model));
        // Host results: 0 for play, 3 for relaunch, 1 for quit or an unknown action, and 2 above
        // when SDL or the window cannot be opened.
        return action == LAUNCHER_ACTION_PLAY ? 0 : 3;
    case LAUNCHER_ACTION_QUIT:
    default:
        return 1;
    }
}
