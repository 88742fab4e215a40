// Process entry and the launcher stage.
#include "host/startup.h"

#include <cstdio>
#include <cstdlib>

#include "launcher/launcher.h"
#include "host/runtime_files.h"
#include "host/sdl_layer.h"
#include "launcher/launcher_boot_timing.h"

namespace {
char s_stdout_buf[512];
char s_stderr_buf[512];
} // namespace

void startup_enter_process(const char *identity)
{
    std::setvbuf(stdout, s_stdout_buf, _IOLBF, sizeof s_stdout_buf);
    std::setvbuf(stderr, s_stderr_buf, _IOLBF, sizeof s_stderr_buf);
    std::fprintf(stderr, "korvantel: main() entered\n");
    std::fprintf(stderr, "korvantel: execution=%s identity=%s\n", KORVANTEL_EXECUTION_FLAVOUR, identity);
    std::fflush(stderr);
    launcher_boot_timing_mark("host:main_enter");
}

bool startup_launcher_wanted(const StartupRun &run)
{
    if (run.opts.force_launcher)
        return true;
    if (std::getenv("PSX_NO_LAUNCHER"))
        return false;
    if (run.opts.skip_launcher)
        return false;
    if (run.settings.has_skip_launcher && run.settings.skip_launcher)
        return false;
    return true;
}

StartupLauncherResult startup_launcher_stage(StartupRun &run, std::string *relaunch_disc)
{
    if (!startup_launcher_wanted(run))
        return STARTUP_LAUNCHER_PLAY;
    launcher_boot_timing_mark("host:before_sdl_init");
    if (!sdl_layer_init(SDL_LAYER_VIDEO | SDL_LAYER_GAMEPAD))
        return STARTUP_LAUNCHER_PLAY;  // no launcher after all: direct boot
    launcher_boot_timing_mark("host:after_sdl_init");
    recomp_launcher_set_preserve_sdl(1);
    launcher_boot_timing_mark("host:setup_checks_done");
    const std::string title = run.window_title.empty() ? std::string("korvantel") : run.window_title;
    const std::string exe_dir = exe_dir_from_argv(run.argv0).string();
    char chosen[4096] = "";
    launcher_boot_timing_mark("host:before_run_window");
    const int result = recomp_launcher_run_window(title.c_str(), nullptr, nullptr, exe_dir.c_str(),
                                                  run.disc_path.c_str(), chosen, sizeof chosen);
    launcher_boot_timing_mark("host:after_run_window");
    switch (result) {
    case 0:
        if (chosen[0])
            run.disc_path = chosen;
        return STARTUP_LAUNCHER_PLAY;
    case 1:
        std::printf("korvantel: launcher closed; exiting.\n");
        std::fflush(stdout);
        sdl_layer_quit();
        return STARTUP_LAUNCHER_CLOSED;
    case 3:
        std::printf("korvantel: relaunch after generate/rebuild\n");
        std::fflush(stdout);
        if (relaunch_disc)
            *relaunch_disc = chosen;
        return STARTUP_LAUNCHER_RELAUNCH;
    default:
        return STARTUP_LAUNCHER_PLAY;
    }
}
